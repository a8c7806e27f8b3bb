/* TcpStream: one TCP server connection at a time on the preferred network interface
   (FimTcpDownload). Open listens on a port; WaitForConnect waits for one peer (ESC or F10 on the
   console: EFI_ABORTED), after which the port refuses further peers; ReceiveAsync and Transmit
   queue caller tokens that complete, with their event signalled, when all their bytes were
   delivered or sent or the connection failed; Poll drives the network stack (callers loop on it
   while they wait); Close ends the connection and frees it. Every operation checks that the
   connection is one Open gave and Close has not ended (EFI_INVALID_PARAMETER otherwise).
   A receive token's Length is the bytes wanted on entry and counts the bytes delivered; when the
   peer closes cleanly a token holding part of its bytes completes with success, the next one
   with EFI_CONNECTION_FIN; a reset gives EFI_CONNECTION_RESET, and 30 s without a segment while
   receives are queued gives EFI_TIMEOUT (the connection is then closed). */
#ifndef PROTOCOL_TCP_STREAM_H
#define PROTOCOL_TCP_STREAM_H

#include "UefiTcp.h" /* the connection statuses */

// clang-format off
#define TCP_STREAM_PROTOCOL_GUID {0x59728642, 0xE72C, 0x4E7A, {0x89, 0xBA, 0x37, 0xBE, 0x29, 0xE7, 0xF8, 0xA0}}
// clang-format on
#define TCP_STREAM_REVISION 0x00010001u

typedef struct {
    EFI_STATUS Status; /* written at completion */
    EFI_EVENT Event; /* signalled at completion */
    UINT32 Length; /* receive: bytes wanted, then bytes delivered; transmit: bytes to send */
    VOID *Data;
} TCP_STREAM_TOKEN;

typedef struct _TCP_STREAM_CONNECTION TCP_STREAM_CONNECTION;

typedef struct _TCP_STREAM_PROTOCOL TCP_STREAM_PROTOCOL;
struct _TCP_STREAM_PROTOCOL {
    UINT32 Revision;
    /* Address (4 bytes, may be null) receives the station's IPv4 address. */
    EFI_STATUS(EFIAPI *Open)
    (TCP_STREAM_PROTOCOL *This, UINT16 Port, TCP_STREAM_CONNECTION **Connection, UINT8 *Address);
    EFI_STATUS(EFIAPI *WaitForConnect)(TCP_STREAM_CONNECTION *Connection);
    EFI_STATUS(EFIAPI *ReceiveAsync)(TCP_STREAM_CONNECTION *Connection, TCP_STREAM_TOKEN *Token);
    EFI_STATUS(EFIAPI *Transmit)(TCP_STREAM_CONNECTION *Connection, TCP_STREAM_TOKEN *Token);
    EFI_STATUS(EFIAPI *Poll)(TCP_STREAM_CONNECTION *Connection);
    EFI_STATUS(EFIAPI *Close)(TCP_STREAM_CONNECTION *Connection);
};

#endif
