// Winsock's start and end as the CE programs call them; the sockets themselves are the host's.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "windows.h"

typedef struct WSAData {
    WORD wVersion, wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets, iMaxUdpDg;
    char *lpVendorInfo;
} WSADATA, *LPWSADATA;

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L

// ---- sockets ----
// socket, connect, bind, listen, accept, send, recv, sendto, recvfrom, select, shutdown,
// inet_addr, gethostbyname, htons, htonl are the host's calls under the same names, with the
// host's records (sockaddr_in, fd_set, timeval, hostent). What Winsock does apart is here:
// a socket is a SOCKET (INVALID_SOCKET on failure), a failed call's error is read with
// WSAGetLastError in Winsock's numbers, sockets are closed with closesocket and made
// non-blocking with ioctlsocket. A send to a peer that has gone fails (WSAECONNRESET) and
// never ends the process once WSAStartup ran.
typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAENOTSOCK 10038L
#define WSAEMSGSIZE 10040L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETUNREACH 10051L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTUNREACH 10065L

#ifdef __cplusplus
extern "C" {
#endif
// The error of the calling thread's last failed socket call, in Winsock's numbers (host
// errors without a Winsock number: 10000 + the host's number).
int WSAGetLastError(void);
// 0, or SOCKET_ERROR (WSAENOTSOCK for what is not a socket).
int closesocket(SOCKET s);
// FIONBIO with *argp non-zero: non-blocking; 0: blocking. FIONREAD: bytes waiting. Other
// commands: SOCKET_ERROR with WSAEINVAL.
int ioctlsocket(SOCKET s, long cmd, unsigned long *argp);
// 0, or WSAVERNOTSUPPORTED for a version below 1.1. Every start is counted.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// 0, or -1 (WSANOTINITIALISED as the last error) with no start left.
int WSACleanup(void);
#ifdef __cplusplus
}
#endif
