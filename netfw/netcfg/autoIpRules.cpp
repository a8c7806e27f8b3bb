// Auto IP's rules without tasks or devices: the generator, the run's steps, the ARP packet,
// the captured records and what counts as a conflict or a source.
#include <arpa/inet.h>
#include <string.h>

#include "autoIpInternal.h"
#include "vslBytes.h"

namespace {

constexpr uint32_t kLinkLocalNet = 0xA9FE0000u;
constexpr size_t kArpSenderIp = 14, kArpTargetIp = 24, kArpSenderMac = 8;

uint32_t hostOrder(const uint8_t *p) { return getBe32(p); }

int randomDelay(int ticksPerSecond, int (*rnd)())
{
    int low = 134 * ticksPerSecond / 100, high = 15 * ticksPerSecond / 10;
    return low + (int)((unsigned)rnd() % (unsigned)(high - low + 1));
}

int shortDelay(int ticksPerSecond, int (*rnd)()) { return (int)((unsigned)rnd() % (unsigned)(ticksPerSecond + 1)); }

AutoIpStep conflict(AutoIpRun &run, int ticksPerSecond, int (*rnd)())
{
    run.tries++;
    run.delay = true;
    run.state = 1;
    return {AutoIpAction::None, shortDelay(ticksPerSecond, rnd)};
}

} // namespace

int autoIpRand(uint32_t *state)
{
    *state = *state * 1103515245u + 12345u;
    return (int)((int32_t)*state / 65536) & 0x7FFF;
}

uint32_t autoIpSeed(const uint8_t mac[6]) { return hostOrder(mac + 2); }

bool autoIpLinkLocal(uint32_t address) { return (ntohl(address) & 0xFFFF0000u) == kLinkLocalNet; }

uint32_t autoIpNewAddress(uint32_t *state, uint32_t stored)
{
    for (;;) {
        int a = autoIpRand(state);
        int b = autoIpRand(state);
        uint32_t address = htonl(kLinkLocalNet | (uint32_t)(1 + a % 254) << 8 | (uint32_t)(b & 255));
        if (address != stored)
            return address;
    }
}

AutoIpStep autoIpStep(AutoIpRun &run, int ticksPerSecond, int (*rnd)())
{
    switch (run.state) {
    case 0:
        if (autoIpLinkLocal(run.stored) && run.source != 1) {
            run.claim = run.stored;
            run.reuse = false;
        } else {
            run.reuse = true;
        }
        run.tries++;
        run.state = 1;
        return {AutoIpAction::None, shortDelay(ticksPerSecond, rnd)};
    case 1:
        if (!run.reuse)
            run.reuse = true;
        else
            run.claim = autoIpNewAddress(&run.randState, run.stored);
        run.conflicts = 0;
        if (run.delay && run.tries > 10) {
            run.delay = false;
            return {AutoIpAction::None, 60 * ticksPerSecond};
        }
        run.delay = false;
        run.state = 2;
        return {AutoIpAction::Probe, randomDelay(ticksPerSecond, rnd)};
    case 2:
    case 3:
        if (run.conflicts != 0)
            return conflict(run, ticksPerSecond, rnd);
        run.state++;
        return {AutoIpAction::Probe, run.state == 3 ? randomDelay(ticksPerSecond, rnd) : 2 * ticksPerSecond};
    case 4:
        if (run.conflicts != 0)
            return conflict(run, ticksPerSecond, rnd);
        run.state = 5;
        return {AutoIpAction::Announce, ticksPerSecond};
    case 5:
        if (run.conflicts != 0)
            return conflict(run, ticksPerSecond, rnd);
        run.tries = 0;
        run.conflicts = 0;
        run.state = 0;
        return {AutoIpAction::Configure, -1};
    default: run.tries = 0; return {AutoIpAction::Legacy, -1};
    }
}

AutoIpStep autoIpUnwatched(AutoIpRun &run, AutoIpStep step, int ticksPerSecond, int retrySeconds)
{
    if (step.action != AutoIpAction::Configure)
        return step;
    run.state = 1;
    run.reuse = false; // the same claim again
    return {AutoIpAction::None, retrySeconds * ticksPerSecond};
}

void autoIpArpPacket(uint8_t packet[kArpPacketSize], const uint8_t mac[6], uint32_t claim, bool announce)
{
    memset(packet, 0, kArpPacketSize);
    putBe16(packet, 1);
    putBe16(packet + 2, 0x0800);
    packet[4] = 6;
    packet[5] = 4;
    putBe16(packet + 6, 1);
    memcpy(packet + kArpSenderMac, mac, 6);
    if (announce)
        memcpy(packet + kArpSenderIp, &claim, 4);
    memcpy(packet + kArpTargetIp, &claim, 4);
}

bool autoIpNextRecord(const uint8_t *buffer, size_t length, size_t *at, AutoIpRecord *record)
{
    constexpr size_t kHeader = 28;
    size_t from = *at;
    if (from >= length || length - from < kHeader)
        return false;
    const uint8_t *h = buffer + from;
    uint32_t capture, headerLength, linkLength, frameType;
    memcpy(&capture, h + 8, 4);
    memcpy(&headerLength, h + 16, 4);
    memcpy(&linkLength, h + 20, 4);
    memcpy(&frameType, h + 24, 4);
    size_t room = length - from;
    if (headerLength < kHeader || headerLength > room || capture > room - headerLength || linkLength > capture)
        return false;
    record->frameType = frameType & 0xFFFF;
    record->data = h + headerLength + linkLength;
    record->length = capture - linkLength;
    size_t next = ((size_t)headerLength + capture + 3u) & ~(size_t)3u;
    *at = next > room ? length : from + next;
    return true;
}

bool autoIpArpConflict(const uint8_t *arp, size_t length, uint32_t claim, const uint8_t mac[6])
{
    if (claim == 0 || length < kArpPacketSize || memcmp(arp + kArpSenderMac, mac, 6) == 0)
        return false;
    uint32_t sender = hostOrder(arp + kArpSenderIp), target = hostOrder(arp + kArpTargetIp);
    uint32_t low = ntohl(claim) & 0xFFFFu;
    if ((sender & 0xFFFF0000u) == kLinkLocalNet && (sender & 0xFFFFu) == low)
        return true;
    return (target & 0xFFFF0000u) == kLinkLocalNet && (target & 0xFFFFu) == low && sender == 0;
}

SenseSource autoIpSenseSource(const AutoIpRecord &record)
{
    uint32_t source;
    if (record.frameType == 0x0800 && record.length >= 20)
        source = hostOrder(record.data + 12);
    else if (record.frameType == 0x0806 && record.length >= kArpPacketSize)
        source = hostOrder(record.data + kArpSenderIp);
    else
        return SenseSource::None;
    if ((source & 0xFFFF0000u) == kLinkLocalNet)
        return SenseSource::LinkLocal;
    if ((source & 0xFFFF0000u) == 0 || source == kAutoIpLegacyAddress)
        return SenseSource::None;
    return SenseSource::Routable;
}

uint32_t autoIpSensedKind(int routable, int linkLocal) { return routable > linkLocal ? 2u : 1u; }
