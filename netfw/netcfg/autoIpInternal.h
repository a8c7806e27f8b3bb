// Auto IP inside the configuration core: the address generator, the state machine's steps,
// the captured records and the ARP rules the filter tasks apply (outside input, bounded).
#ifndef AUTO_IP_INTERNAL_H
#define AUTO_IP_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kAutoIpLegacyAddress = 0xC00000C0u; // 192.0.0.192, host order
constexpr size_t kArpPacketSize = 28;

// ---------------------------------------------------------------- the generator

// The generator's next value (0 to 0x7FFF); state moves on.
int autoIpRand(uint32_t *state);
// The seed from a 6-byte MAC address: its last four bytes, big-endian.
uint32_t autoIpSeed(const uint8_t mac[6]);
// A new link-local address (network order) other than stored (network order).
uint32_t autoIpNewAddress(uint32_t *state, uint32_t stored);
// 1 when address (network order) lies in 169.254.0.0/16.
bool autoIpLinkLocal(uint32_t address);

// ---------------------------------------------------------------- the state machine

enum class AutoIpAction { None, Probe, Announce, Configure, Legacy };

struct AutoIpRun {
    int state = 0;
    int tries = 0;
    bool delay = false;
    bool reuse = true;
    int source = 2;
    uint32_t claim = 0; // network order
    uint32_t stored = 0; // the last claimed address (key 0xa001201a), network order
    volatile int conflicts = 0;
    uint32_t randState = 0;
};

struct AutoIpStep {
    AutoIpAction action;
    int ticks; // the timer to start before the action; -1: none
};

// One step of the run on a semaphore give: what to send or configure and the timer before it.
// rnd is the delays' random source (the C library's rand on the card).
AutoIpStep autoIpStep(AutoIpRun &run, int ticksPerSecond, int (*rnd)());

// The step of a run whose ARP watch is not bound: no conflict could have been heard, so an
// address it would take is not taken but probed again after retrySeconds; other steps pass.
AutoIpStep autoIpUnwatched(AutoIpRun &run, AutoIpStep step, int ticksPerSecond, int retrySeconds);

// ---------------------------------------------------------------- frames

// The 28-byte ARP probe (announce false: sender 0.0.0.0) or announcement for claim.
void autoIpArpPacket(uint8_t packet[kArpPacketSize], const uint8_t mac[6], uint32_t claim, bool announce);

// One record of a packet-filter read: the frame type and the bytes behind the link header.
struct AutoIpRecord {
    uint32_t frameType;
    const uint8_t *data;
    size_t length;
};
// Walks the records of a read of length bytes from *at; false when no whole record is left.
bool autoIpNextRecord(const uint8_t *buffer, size_t length, size_t *at, AutoIpRecord *record);

// 1 when the ARP payload counts as a conflict for claim (network order): a sender of the
// claim's link-local address, or a probe (sender 0.0.0.0) for it; frames of the card's own
// MAC never count.
bool autoIpArpConflict(const uint8_t *arp, size_t length, uint32_t claim, const uint8_t mac[6]);

enum class SenseSource { None, LinkLocal, Routable };
// The kind of source of an IPv4 (0x0800) or ARP (0x0806) frame's payload.
SenseSource autoIpSenseSource(const AutoIpRecord &record);
// The default address sensing chose from its counts: 2 (legacy) when more routable sources than
// link-local ones were heard, else 1 (Auto IP; equal counts too).
uint32_t autoIpSensedKind(int routable, int linkLocal);

// ---------------------------------------------------------------- the card

// True when the card has no interface of its own (the host's stack serves it).
bool netcfgHostMode();
// Seeds the generator from the MAC address, resets the sensing counters and starts sensing
// when it is enabled.
void autoIpStartSense();

#endif
