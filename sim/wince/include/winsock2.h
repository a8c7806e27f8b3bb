// Winsock's start and end as the CE programs call them; the sockets themselves are the host's.
#pragma once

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

#ifdef __cplusplus
extern "C" {
#endif
// 0, or WSAVERNOTSUPPORTED for a version below 1.1. Every start is counted.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// 0, or -1 (WSANOTINITIALISED as the last error) with no start left.
int WSACleanup(void);
#ifdef __cplusplus
}
#endif
