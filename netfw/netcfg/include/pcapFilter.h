/* The packet capture's frame filter and ring sizing, apart from the capture's state: what a
 * frame of the wire (or a loopback packet) is matched by. Reads stay within the length given. */
#ifndef PCAP_FILTER_H
#define PCAP_FILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The filter's settings: port 0 and all-zero addresses are unset. */
typedef struct PcapFilter {
    int on;
    uint16_t port;
    uint8_t ipv4[4];
    uint8_t ipv6[16];
    uint8_t mac[6];
} PcapFilter;

/* Whether the frame passes (every frame while the filter is off). family 0: an Ethernet frame;
 * otherwise a loopback packet led by its 32-bit family word (28 IPv6, else IPv4). An Ethernet
 * frame whose type field reads below 1501 (an 802.3 frame) adds one to *ieee8023 when given. */
int pcapFilterMatch(const PcapFilter *filter, const uint8_t *frame, int length, int family, int *ieee8023);

/* The packets a ring may hold: requested, or as many slots of packetSize + 16 bytes as fit in
 * 60 percent of freeBytes (freeBytes / 10 * 6) when the request needs more. */
int pcapRingPackets(int requested, int packetSize, uint32_t freeBytes);

#ifdef __cplusplus
}
#endif
#endif
