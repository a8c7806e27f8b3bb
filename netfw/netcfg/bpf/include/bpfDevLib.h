/* The packet-filter and RARP devices of the address clients, and the frame and header checks
 * they share with the stack's RARP input.
 *
 * Packet-filter devices ("/bpf/NAME", opened as "/bpf/NAME0"): read, write and ioctl reach
 * the stack's unit (bpfLib.h); the subclasses' writes take the descriptors below, with the
 * packet's length as the write's length (at most the interface MTU). "/dev/rarp": one open
 * at a time; write(name, name length) sends a RARP request on that interface, read(buffer of
 * at least 8 bytes) gives the new address in bytes 0 to 3 and the server in 4 to 7. */
#ifndef BPF_DEV_LIB_H
#define BPF_DEV_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "bpfLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vxwBpfArp write: an ARP packet, sent as a broadcast frame of type 0x0806. */
typedef struct BpfArpSend {
    char ifName[16];
    const uint8_t *packet;
} BpfArpSend;
/* vxwBpfDhcp write: an IPv4 packet to a link destination, marked broadcast when asked. */
typedef struct BpfDhcpSend {
    char ifName[16];
    uint8_t linkDestination[6];
    uint16_t spare;
    const uint8_t *packet;
    uint32_t broadcast;
} BpfDhcpSend;
/* vxwBpfBootp write: an IPv4 packet, sent to the link broadcast address. */
typedef struct BpfBootpSend {
    char ifName[16];
    const uint8_t *packet;
} BpfBootpSend;

/* vxwBpfBootp controls. */
#define BPF_BOOTP_HEADER_CHECK 0xC0044301u
#define BPF_BOOTP_IS_BROADCAST 0xC0044302u
#define BPF_BOOTP_HEADER_BUILD 0xC0044303u
typedef struct BpfHeaderCheck {
    const uint8_t *header;
    uint32_t length; /* bytes of the packet at header */
    uint32_t protocol;
} BpfHeaderCheck;
typedef struct BpfBroadcastQuery {
    uint32_t address; /* network order */
    char ifName[16];
} BpfBroadcastQuery;
typedef struct BpfHeaderBuild {
    uint32_t protocol;
    uint32_t source; /* network order */
    uint32_t destination; /* network order */
    uint8_t *header; /* 20 bytes */
    uint32_t length; /* the datagram's payload length */
} BpfHeaderBuild;

/* ---- devices */
void *vxwCreateBpfDevice(const char *name, int units, int bufferSize);
void *vxwCreateBootpBpfDevice(const char *name);
void *vxwCreateDhcpBpfDevice(const char *name);
void *vxwCreateArpBpfDevice(const char *name);
void *vxwCreateRarpDevice(const char *name);
void vxwDeleteBpfDevice(void *device);
void vxwDeleteBootpBpfDevice(void *device);
void vxwDeleteDhcpBpfDevice(void *device);
void vxwDeleteArpBpfDevice(void *device);
void vxwDeleteRarpDevice(void *device);
/* Devices of the packet filter that exist (the driver is installed while there are any). */
int vxwBpfDeviceCount(void);

/* The packet-filter records: null with errno BPF_ENODRV without the driver, RTOS_EINVAL for
 * fewer than 1 unit, RTOS_ENOMEM. */
typedef struct ZvBpfRecord ZvBpfRecord;
ZvBpfRecord *zvBpfDevCreate(const char *name, int units, int bufferSize);
void zvBpfDevDelete(ZvBpfRecord *record);
int zvBpfUnits(const ZvBpfRecord *record);
int zvBpfBufferSize(const ZvBpfRecord *record);

/* The stack's RARP input: every received RARP frame (the buffer is taken over). */
void tcpRevarpRcv(NetBuf *buffer);

/* ---- frames and headers */
#define RARP_PACKET_SIZE 28
/* The 28-byte RARP request of a 6-byte hardware address. */
void rarpRequestBuild(uint8_t packet[RARP_PACKET_SIZE], const uint8_t mac[6], int ifType);
/* 1 when frame (length bytes behind the link header) is a RARP frame the card keeps: hardware
 * type 1, long enough for its own lengths, protocol 0x0800 or 0x1000, target hardware address
 * mac. */
int rarpReplyAccepted(const uint8_t *frame, size_t length, const uint8_t mac[6]);
/* A kept frame's answer: 0 with the new address and the server (4 bytes each, as they stand
 * in the frame) for a reply (operation 4) of 6-byte hardware and 4-byte protocol addresses
 * whose new address is not 0.0.0.0; -1 otherwise. */
int rarpReplyAddresses(const uint8_t *frame, size_t length, uint8_t address[4], uint8_t server[4]);
/* 0 when the length bytes at header begin with a sound IPv4 header of the given protocol (0:
 * any): version 4, a header length of 20 to 60 bytes within the packet, a total length within
 * it, and a right checksum; -1 otherwise. */
int ipHeaderCheck(const uint8_t *header, size_t length, uint32_t protocol);
/* The 20-byte header of a datagram of payload bytes (0, or -1 when too long). */
int ipHeaderBuild(uint8_t header[20], uint32_t protocol, uint32_t source, uint32_t destination, uint32_t payload);

#ifdef __cplusplus
}
#endif
#endif
