/*
 * The network stack's packet filter, its interface output and RARP input, and the interface
 * record, as the card's address clients use them.
 *
 * Driver: bpfDrv installs it (0; installing twice is 0), bpfDrvRemove removes it (0; -1 with
 * errno RTOS_EBUSY while devices exist). bpfDevCreate makes a device of units units (at least
 * 1) whose units buffer bufferSize bytes each (0: BPF_DEFAULT_BUFFER); null with errno
 * BPF_ENODRV when the driver is not installed, RTOS_EINVAL for bad sizes. bpfDevDelete frees
 * a device whose units are all closed (0, else -1 with RTOS_EBUSY).
 *
 * Units: bpfOpen(device, unit) gives the unit (null: the number is out of range or the unit is
 * open, errno RTOS_ENXIO / RTOS_EBUSY). A unit is bound to an interface with BIOCSETIF
 * (only "umac0", the card's attached device; in host mode, with no device, the bind fails with
 * RTOS_ENXIO); it then captures the frames the interface receives (never the ones it sends),
 * each run through the unit's program by the host kernel (a packet socket of the device with
 * the program attached). bpfRead(unit, buffer, length) needs a bound unit and a length of at
 * least the unit's buffer size; it waits until one frame is there (for ever), then returns as
 * many records as fit the unit's buffer size, each a BpfRecordHeader followed by the captured
 * bytes, padded to 4 bytes. A frame whose record does not fit waits for the next read. 0 after
 * a flush or detach has nothing to return; -1 with errno. bpfWrite sends a whole Ethernet
 * frame on the bound interface (at most the MTU + 14 bytes): the length, or -1. bpfClose
 * detaches and frees the unit: 0.
 *
 * bpfIoctl(unit, code, argument): the codes below (argument a pointer to the value), plus
 * SEL_FIOSELECT / SEL_FIOUNSELECT with a SEL_WAKEUP_NODE: a waiting frame wakes the node at
 * once, else the node is woken when a frame arrives. 0, or -1 with RTOS_EINVAL (a bad program
 * or code) or RTOS_ENXIO.
 *
 * Interface output (netIfOutput): one Ethernet frame of type type to destination dst (6 bytes)
 * from the interface's own address, with payload length bytes (at most the MTU); 0 or -1.
 * netRarpInputSet: from then on every RARP frame (type 0x8035) the interface receives reaches
 * input as a NetBuf on the stack's input task "tNetRarp" (the input owns the buffer and frees
 * it with netBufFree); null stops it. ifunit fills the record of an interface: 0, or -1 for an
 * unknown interface (in host mode every one).
 */
#ifndef BPF_LIB_H
#define BPF_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BPF_DEFAULT_BUFFER 4096
#define BPF_ENODRV 0xC0001
#define BPF_PROGRAM_MAX 512

/* Filter programs: the classic instruction set. */
typedef struct BpfInsn {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
} BpfInsn;
typedef struct BpfProgram {
    uint32_t length;
    BpfInsn *instructions;
} BpfProgram;

/* The record header: 28 bytes, the fields at the offsets the readers use. */
typedef struct BpfRecordHeader {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t captureLength; /* 8: bytes that follow the header */
    uint32_t frameLength; /* 12: the frame's length on the wire */
    uint32_t headerLength; /* 16: this header's length */
    uint32_t linkHeaderLength; /* 20: 14 */
    uint32_t frameType; /* 24: the Ethernet type, host order */
} BpfRecordHeader;
#define BPF_WORDALIGN(x) (((x) + 3u) & ~3u)

/* Control codes. */
#define BIOCGBLEN 0x40044266u /* uint32_t: the buffer size */
#define BIOCSBLEN 0xC0044266u /* uint32_t: set it (before the bind), read back */
#define BIOCSETF 0x80084267u /* BpfProgram */
#define BIOCFLUSH 0x20004268u /* no argument: drop what waits */
#define BIOCSETIF 0x8020426Cu /* char[16]: the interface name */
#define BIOCIMMEDIATE 0x80044270u /* uint32_t */
#define BIOCDETACH 0x20004272u /* no argument: leave the interface */

typedef struct BpfDev BpfDev;
typedef struct BpfUnit BpfUnit;

int bpfDrv(void);
int bpfDrvRemove(void);
int bpfDrvInstalled(void);
BpfDev *bpfDevCreate(const char *name, int units, int bufferSize);
int bpfDevDelete(BpfDev *device);
int bpfDevBufferSize(const BpfDev *device);
BpfUnit *bpfOpen(BpfDev *device, int unit);
int bpfRead(BpfUnit *unit, void *buffer, size_t length);
int bpfWrite(BpfUnit *unit, const void *frame, size_t length);
int bpfIoctl(BpfUnit *unit, unsigned int code, void *argument);
int bpfClose(BpfUnit *unit);

/* A network buffer: what one received frame carries behind its link header, and where it
 * came from. */
typedef struct NetBuf {
    char ifName[16];
    uint32_t length;
    uint8_t data[1536];
} NetBuf;
NetBuf *netBufAlloc(void);
void netBufFree(NetBuf *buffer);

/* The interface record. */
#define IFF_UP_FLAG 0x1
#define IFF_BROADCAST_FLAG 0x2
#define IFF_RUNNING_FLAG 0x40
typedef struct NetIfRecord {
    char name[16]; /* "umac0" */
    char driver[8]; /* "umac" */
    int unit;
    int type; /* 6: Ethernet */
    uint8_t mac[6];
    int mtu;
    int flags;
    uint32_t address; /* network order, 0 when none */
} NetIfRecord;
int ifunit(const char *name, NetIfRecord *record);

int netIfOutput(const char *ifName, uint16_t type, const uint8_t *dst, const void *payload, size_t length);
int netRarpInputSet(void (*input)(NetBuf *buffer));

#ifdef __cplusplus
}
#endif
#endif
