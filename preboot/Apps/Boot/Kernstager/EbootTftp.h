/* The network download's packets, apart from the network: the BOOTME announcement, the TFTP
   write server's receive handler (one bound host, 16-bit block numbers that wrap) and the
   host's service-admin packet. The handler works on the bytes of one datagram and says what to
   send back; the loader does the sending and the timers. */
#ifndef EBOOT_TFTP_H
#define EBOOT_TFTP_H

#include "NkImage.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EBOOT_PORT 980u
#define EBOOT_BOOTME_SIZE 64u
#define EBOOT_MIN_BLOCK 512u
#define EBOOT_MAX_DATAGRAM 65535u
#define EBOOT_REPLY_MAX 64u

#define TFTP_OPCODE_WRQ 2u
#define TFTP_OPCODE_DATA 3u
#define TFTP_OPCODE_ACK 4u
#define TFTP_OPCODE_ERROR 5u

typedef struct {
    UINT8 *Buffer;
    UINT64 BufferSize;
    UINT64 Received;
    BOOLEAN Bound; /* a host's write request was taken */
    UINT32 HostAddress;
    UINT16 HostPort;
    UINT16 Block; /* last accepted block */
    UINT32 BlockSize; /* 0 until the first data block */
    BOOLEAN Finished;
    EFI_STATUS Result; /* when finished */
} TFTP_RECEIVER;

typedef enum {
    TftpIgnore, /* nothing to send */
    TftpBindHost, /* the first write request: stop BOOTME, take the sender as the only remote, send Reply */
    TftpSendReply, /* send Reply to the sender */
    TftpDone, /* finished (Result); send Reply when ReplyLength is not 0 */
} TFTP_ACTION;

typedef struct {
    UINT8 Bytes[EBOOT_REPLY_MAX];
    UINTN Length;
} TFTP_REPLY;

VOID TftpReceiverInit(TFTP_RECEIVER *Rx, UINT8 *Buffer, UINT64 BufferSize);
/* One datagram of Length bytes from Address:Port (host byte order). */
TFTP_ACTION TftpReceiveCompleteHandler(TFTP_RECEIVER *Rx, UINT32 Address, UINT16 Port, const UINT8 *Data, UINTN Length,
                                       TFTP_REPLY *Reply);

/* The 64-byte BOOTME frame; Address in network order as the interface reports it. */
VOID EbootBuildBootMe(UINT8 Frame[EBOOT_BOOTME_SIZE], const UINT8 Mac[6], const UINT8 Address[4], UINT8 Sequence);

typedef enum {
    SvcKeepWaiting, /* not a service-admin packet */
    SvcJump, /* jump command or KITL configuration: copied into the record */
    SvcOther, /* another service-admin command: the wait ends */
} SVC_RESULT;
SVC_RESULT EbootSvcAdmin(const UINT8 *Data, UINTN Length, NK_NET_RECORD *Net);

#ifdef __cplusplus
}
#endif

#endif
