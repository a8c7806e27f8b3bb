// The DHCPv4 client's own records: the option set, the lease, the message builder's input.
#ifndef DHCPC_INTERNAL_H
#define DHCPC_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "dhcpcLib.h"

struct DhcpcOptionSet {
    uint32_t bytes; // the running byte count of the field to build
    uint8_t registered[32];
    uint8_t length[256];
    uint8_t *value[256];
};

struct DhcpcLease {
    int valid;
    int slot;
    int wait;
    void *leaseSem;
    int validLease;
    const uint8_t *message; // the IP header of the message being handled, or null
    int messageLength; // bytes from message on
    int fromSocket; // the message came in on the UDP socket (no IP header)
    uint32_t messageSource; // its sender's address then
    int kind; // 0 DHCP, 1 BOOTP
    int prevState, state;
    int timerState; // the state that armed the timer
    void *timer;
    uint32_t requestTime;
    uint32_t exchangeStart;
    uint32_t timeout;
    int count;
    DhcpcCacheRtn cache;
    uint32_t maxMsgSize;
    uint32_t offerWait;
    uint32_t requestedAddress;
    uint32_t requestCount;
    uint8_t requestList[255];
    DhcpcOptionSet *options;
    uint8_t *field;
    uint32_t fieldLength;
    uint32_t clientIdLength;
    uint8_t clientId[255];
    char ifName[16];
    int ifUnit;
    int bpfFd;
    uint32_t bpfBufferSize;
    uint8_t *bpfBuffer;
    int mtu;
    int arpOff;
    uint8_t htype, hlen;
    uint8_t haddr[16];
    uint32_t xid;
    int verifyReason;
    DhcpParam *params; // the current lease or held offer
    uint32_t lastDestination; // of the built message: 255.255.255.255 or the server
    int lastLength; // of the built message's DHCP part, 0: none
};

// What one message carries beside the lease's own fields.
struct DhcpMsgPlan {
    uint8_t type;
    uint32_t ciaddr;
    uint32_t source; // the IP source
    uint32_t giaddr;
    uint32_t requested; // option 50, 0: none
    uint32_t server; // option 54, 0: none
    uint32_t destination; // IP destination
    int withParams; // 57, 55 and the option field
    int withClientId; // 61 when registered
    const char *text; // option 56, or null
    uint32_t xid;
    uint32_t secs;
    int pad; // fill the DHCP part to 300 bytes
};

// Builds the IPv4 header, the UDP header and the message into buffer (size bytes): the
// length of the DHCP message (behind DHCP_IPUDP bytes of headers), or -1 when it does not fit.
int dhcpBuildMessage(const DhcpcLease *lease, const DhcpMsgPlan *plan, uint8_t *buffer, size_t size,
                     uint16_t clientPort, uint16_t serverPort);
// The messages the client sends.
enum {
    DHCP_FORM_DISCOVER,
    DHCP_FORM_SELECT, // REQUEST after an offer
    DHCP_FORM_REBOOT,
    DHCP_FORM_VERIFY,
    DHCP_FORM_RENEW,
    DHCP_FORM_REBIND,
    DHCP_FORM_DECLINE_CONFLICT,
    DHCP_FORM_DECLINE_MISMATCH,
    DHCP_FORM_RELEASE
};
// Builds the message of a form from the lease and the record (the offer, the lease, or the
// declined reply): the length of its DHCP part, or -1 when a required address is missing or
// it does not fit; destination gets the IP destination (255.255.255.255: broadcast).
int dhcpMakeMessage(const DhcpcLease *lease, int form, const DhcpParam *param, uint32_t xid, uint32_t secs,
                    uint8_t *buffer, size_t size, uint16_t clientPort, uint16_t serverPort, uint32_t *destination);
// Refreshes the secs field and both checksums of a built packet.
void dhcpRefreshMessage(uint8_t *buffer, uint32_t messageLength, uint16_t secs);
// The Internet checksum of length bytes, folded, not complemented, added to sum.
uint32_t dhcpSum(const uint8_t *data, size_t length, uint32_t sum);
uint16_t dhcpFold(uint32_t sum);

// A packet from a capture: where the DHCP message starts and its length; -1 when the packet
// has no DHCP part (a fragment, lengths outside the capture, an IP length below 268).
int align_msg(const uint8_t *ip, size_t captured, const uint8_t **message, int *length);

// The receive filter of a lease: program into insns (at most count), the instruction count.
int dhcpcFilterBuild(void *insns, int count, uint16_t clientPort, uint32_t xid);
int dhcpcArpFilterBuild(void *insns, int count, uint32_t address);

// The policy's calls as connected (dhcpcPolicyConnect): every member is set, to a refusal
// where nothing is connected.
extern DhcpcPolicy dhcpcPolicyCalls;

// Texts of the log lines of the lease-time adjustment (the client routes them on).
void dhcpcLog(const char *text);

#endif
