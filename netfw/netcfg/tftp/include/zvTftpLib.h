/* The TFTP client (RFC 1350) over IPv4 and IPX. zvTftpXfer runs one transfer on
 * "tZvTftpTask" and hands the caller the client ends of two loopback TCP connections: the
 * file's bytes (received for "get", to be written for "put") and an error text when the
 * transfer fails. Transfers run one at a time; a caller waits for the running one to end.
 *
 * The packet readers and writers and the netascii conversion (tftpPacket.cpp) make no
 * platform calls. */
#ifndef ZV_TFTP_LIB_H
#define ZV_TFTP_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* errno */
#define S_zvTftp_INVALID_ARGUMENT 0x4B0001
#define S_zvTftp_INVALID_DESCRIPTOR 0x4B0002
#define S_zvTftp_INVALID_COMMAND 0x4B0003
#define S_zvTftp_INVALID_MODE 0x4B0004
#define S_zvTftp_UNKNOWN_HOST 0x4B0005
#define S_zvTftp_NOT_CONNECTED 0x4B0006
#define S_zvTftp_TIMED_OUT 0x4B0007
#define S_zvTftp_ERROR 0x4B0008 /* also: refused for a running transfer; + the server's code */

#define TFTP_KIND_IPX 1
#define TFTP_KIND_IPV4 2
#define TFTP_PORT 69
#define TFTP_SEGSIZE 512
#define TFTP_FILE_MAX 127 /* a file name is shorter than 128 characters */

enum { TFTP_RRQ = 1, TFTP_WRQ = 2, TFTP_DATA = 3, TFTP_ACK = 4, TFTP_ERROR = 5 };

/* The peer record of the caller. */
typedef struct ZvTftpPeer {
    uint32_t pacing; /* MSG_Q_ID, 0: none */
    uint32_t kind; /* TFTP_KIND_* */
    union {
        char name[128]; /* IPv4: host name or dotted address */
        struct {
            uint8_t network[4];
            uint8_t node[6];
        } ipx;
    } u;
} ZvTftpPeer;

typedef struct ZvTftpDesc ZvTftpDesc;

/* Settings. */
extern int zvTftpTimeout; /* seconds per exchange */
extern int zvTftpReXmit; /* seconds between sends */
extern int zvTftpTaskPriority, zvTftpTaskOptions, zvTftpTaskStackSize;
extern volatile int zvTftpAbort;
extern int zvTftpCurrPriority;

/* 0, or -1 with errno. command "get" or "put"; port 0: 69; timeout: seconds per exchange;
 * pacing > 0: each received block waits for a message of the peer's pacing queue. */
int zvTftpXfer(const ZvTftpPeer *peer, int port, const char *file, const char *command, const char *mode, int *dataFd,
               int *errorFd, int priority, int timeout, int pacing);
ZvTftpDesc *zvTftpInit(int kind);
int zvTftpPeerSet(ZvTftpDesc *desc, const ZvTftpPeer *peer, int port);
int zvTftpModeSet(ZvTftpDesc *desc, const char *mode);
/* server 1: the server's side of a transfer the peer asked for (starts with ACK 0). */
int zvTftpGet(ZvTftpDesc *desc, const char *file, int fd, int server, int pacing);
int zvTftpPut(ZvTftpDesc *desc, const char *file, int fd, int server);
int zvTftpQuit(ZvTftpDesc *desc);
int zvTftpCopy(const ZvTftpPeer *peer, int port, const char *file, const char *command, const char *mode, int fd,
               int pacing);
int zvConnectOverLoopback(int *clientFd, int *serverFd);

/* ---- packets (no platform calls) */
#define TFTP_PACKET_MAX (4 + TFTP_SEGSIZE)
#define TFTP_REQUEST_MAX 600
/* The request: opcode, the file name (cut to 513 characters), 0, the mode, 0. Its length, or
 * 0 when it does not fit size. */
size_t tftpRequestBuild(uint8_t *out, size_t size, int opcode, const char *file, const char *mode);
size_t tftpAckBuild(uint8_t out[4], uint16_t block);
/* ERROR: the message cut to 511 characters; length = message length + 5. */
size_t tftpErrorBuild(uint8_t *out, size_t size, int code, const char *message);

typedef struct TftpPacket {
    int opcode; /* 0 when too short to have one */
    uint16_t block; /* DATA, ACK; the code of an ERROR */
    const uint8_t *data; /* DATA: the payload */
    size_t length;
    char message[TFTP_SEGSIZE]; /* ERROR: the text, cut and terminated */
} TftpPacket;
/* Reads n bytes of a datagram: 0, or -1 when it is not a TFTP packet of a known opcode with
 * its fixed fields. */
int tftpPacketRead(const uint8_t *datagram, size_t n, TftpPacket *packet);

/* "ascii" and "netascii": "netascii"; "binary", "image" and "octet": "octet"; else null. */
const char *tftpModeWire(const char *mode);
/* The text of an error code 0 to 7; null for another. */
const char *tftpErrorText(int code);
/* The ERROR code for an errno value of the firmware. */
int tftpErrorCode(int error);

/* netascii in: CR LF -> LF, CR NUL -> CR, CR x -> CR x; a CR at a block's end waits for the
 * next block. out holds at least n + 1 bytes; returns the bytes written. */
typedef struct NetasciiIn {
    int heldCr;
} NetasciiIn;
size_t netasciiDecode(NetasciiIn *state, const uint8_t *in, size_t n, uint8_t *out);
/* At the end of the last block: the CR still held, if any (0 or 1 byte). */
size_t netasciiFinish(NetasciiIn *state, uint8_t *out);
/* netascii out: LF -> CR LF, CR -> CR NUL; one byte to one or two. */
size_t netasciiEncodeByte(uint8_t c, uint8_t out[2]);

#ifdef __cplusplus
}
#endif
#endif
