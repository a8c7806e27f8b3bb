/*
 * MAC-level sockets: the socket family 42 ("MAC"), datagram sockets that send and receive
 * whole link-layer frames of one Ethernet type or one IEEE 802.2 SAP on the Ethernet
 * interface through the ordinary socket calls.
 */
#ifndef MAC_SOCK_H
#define MAC_SOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AF_MAC 42
/* The SAP that stands for SNAP. */
#define MAC_SAP_SNAP 170

/* Socket address (16 bytes): the MAC address, the Ethernet type (network order; for SNAP the
 * SNAP type) and the 802.2 SAP (0: Ethernet II). */
struct sockaddr_mac {
    uint8_t smac_len; /* 16 */
    uint8_t smac_family; /* AF_MAC */
    uint8_t smac_addr[6];
    uint8_t smac_type[2];
    uint8_t smac_sap;
    uint8_t smac_zero[5];
};

/* Control requests on a socket: the largest payload (int out); a multicast address (6 bytes)
 * added to or deleted from the interface. */
#define MAC_IOC_MAX_PAYLOAD ((int)0xC0047301u)
#define MAC_IOC_ADD_MULTI ((int)0xC0047302u)
#define MAC_IOC_DEL_MULTI ((int)0xC0047303u)

/* The frames a socket may have waiting to go out. */
#define MAC_SEND_QUEUE 20

/* Registers the family (the stack's start-up): 0. */
int zvNetProtoInit(void);
int netmac_init(void);

/* What a received frame is, from its first bytes (head: headLength of them, at most 22 read)
 * and its whole length: the link header's length, the frame's length once trimmed to its
 * 802.3 length field, the type (Ethernet II, or the SNAP header's) or 0, the SAPs (0 for
 * Ethernet II) and the source. 0, or -1 for a frame that is no complete frame of its kind. */
typedef struct MacFrameInfo {
    int headerLength;
    int frameLength;
    uint16_t type;
    uint8_t dsap, ssap;
    uint8_t source[6];
    int ieee8023;
} MacFrameInfo;
int macFrameParse(const uint8_t *head, int headLength, int frameLength, MacFrameInfo *info);

#ifdef __cplusplus
}
#endif
#endif
