/* The FTP client's TCP connection records over the platform's TCP4: the control connection
   (active), the data listener (passive, port chosen by the stack) and the accepted data
   connection. Every wait polls the instance and ends at its time-out (virtual time). */
#ifndef FTP_CONN_H
#define FTP_CONN_H

#include "UefiTcp.h"

#define FTP_IO_SIZE 1500u

typedef struct {
    UINT32 ReceiveBufferSize, SendBufferSize, MaxSynBackLog, ConnectionTimeout, DataRetries, FinTimeout;
    UINT32 KeepAliveProbes, KeepAliveTime, KeepAliveInterval;
    UINT32 EnableNagle, EnableTimeStamp, EnableWindowScaling, EnableSelectiveAck, EnablePathMtuDiscovery;
    UINT32 TypeOfService, TimeToLive;
} FTP_TCP_SETTINGS;

typedef struct {
    EFI_HANDLE Nic, Child;
    EFI_SERVICE_BINDING_PROTOCOL *Binding;
    EFI_TCP4_PROTOCOL *Tcp;
    BOOLEAN Own; /* the child was made by CreateChild (an accepted one is destroyed too) */
} FTP_CONN;

/* An active connection to Address:Port; EFI_SUCCESS once connected, within the connection
   time-out. */
EFI_STATUS FtpConnOpen(const FTP_TCP_SETTINGS *S, const UINT8 Address[4], UINT16 Port, FTP_CONN *C);
/* A passive listener on a port the stack chooses; *Port is that port. */
EFI_STATUS FtpConnListen(const FTP_TCP_SETTINGS *S, FTP_CONN *C, UINT16 *Port);
/* The next connection on the listener from Peer only (others are dropped), within Seconds. */
EFI_STATUS FtpConnAccept(FTP_CONN *Listener, const UINT8 Peer[4], UINT32 Seconds, FTP_CONN *C);
/* Sends all of Size bytes. */
EFI_STATUS FtpConnSend(FTP_CONN *C, const VOID *Data, UINTN Size);
/* Up to Size bytes (at least one), within Seconds; EFI_CONNECTION_FIN at the peer's close. */
EFI_STATUS FtpConnReceive(FTP_CONN *C, VOID *Data, UINTN Size, UINT32 Seconds, UINTN *Got);
/* The connection's own address. */
EFI_STATUS FtpConnLocal(FTP_CONN *C, UINT8 Address[4]);
/* Closes (a reset with Abort) and destroys the child. */
EFI_STATUS FtpConnClose(FTP_CONN *C, BOOLEAN Abort);

#endif
