/* The connection of TcpStream and its records. */
#ifndef TCP_STREAM_INTERNAL_H
#define TCP_STREAM_INTERNAL_H

#include "Protocol/TcpStream.h"
#include "UefiTcp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TCP_STREAM_SIGNATURE 0x43637354u /* "TscC" */
#define TS_RECORDS 4u
#define TS_RECORD_SIZE 0x10000u

typedef enum { TsFree = 0, TsPosted, TsFilled } TS_RECORD_STATE;

typedef struct {
    struct _TCP_STREAM_CONNECTION *Conn;
    EFI_TCP4_IO_TOKEN Io;
    EFI_TCP4_RECEIVE_DATA Rx;
    UINT8 *Buffer;
    UINT32 Request; /* bytes asked of TCP4 */
    UINT32 Have; /* bytes it delivered */
    UINT32 Offset; /* bytes of them handed on */
    EFI_STATUS Status;
    TS_RECORD_STATE State;
    UINT64 Sequence; /* posting order: filled records are delivered in it */
} TS_RX_RECORD;

typedef struct TS_RX_ENTRY {
    struct TS_RX_ENTRY *Next;
    TCP_STREAM_TOKEN *Token;
    UINT32 Need; /* bytes still wanted */
} TS_RX_ENTRY;

typedef struct TS_TX_ENTRY {
    struct TS_TX_ENTRY *Next;
    TCP_STREAM_TOKEN *Token;
    UINT32 Left; /* bytes not yet handed to TCP4 */
    UINT32 InFlight; /* bytes handed and not yet confirmed */
} TS_TX_ENTRY;

typedef struct {
    struct _TCP_STREAM_CONNECTION *Conn;
    EFI_TCP4_IO_TOKEN Io;
    EFI_TCP4_TRANSMIT_DATA Tx;
    TS_TX_ENTRY *Entry;
    UINT32 Piece;
    BOOLEAN Busy;
} TS_TX_RECORD;

struct _TCP_STREAM_CONNECTION {
    UINT32 Signature;
    UINT16 Port;
    struct _TCP_STREAM_CONNECTION *NextLive;
    EFI_HANDLE Nic;
    EFI_SERVICE_BINDING_PROTOCOL *Sb;
    EFI_HANDLE ListenChild, DataChild;
    EFI_TCP4_PROTOCOL *Listener, *Data;
    EFI_TCP4_LISTEN_TOKEN ListenToken;
    EFI_TCP4_CLOSE_TOKEN CloseToken;
    volatile BOOLEAN Connected, Closed;
    EFI_TCP4_CONFIG_DATA Config;
    EFI_TCP4_OPTION Option;
    /* receive side */
    TS_RX_RECORD Rx[TS_RECORDS];
    TS_RX_ENTRY *RxHead, *RxTail, *RxSpare;
    UINT32 Wanted; /* bytes the queued tokens still want */
    UINT32 PostedBytes; /* bytes asked of TCP4 and not yet returned */
    UINT64 NextSequence;
    UINT64 Received, Delivered;
    EFI_STATUS LastPostStatus, InactivityStatus;
    EFI_STATUS Ended; /* the error that ended the connection's receiving */
    /* transmit side */
    TS_TX_RECORD Tx[TS_RECORDS];
    TS_TX_ENTRY *TxHead, *TxTail, *TxSpare;
    EFI_EVENT Guard; /* the inactivity timer */
};

EFI_STATUS TcpStreamInstall(VOID);
extern TCP_STREAM_PROTOCOL gTcpStream;

#ifdef __cplusplus
}
#endif

#endif
