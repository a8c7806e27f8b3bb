/* The preboot telnet console (TelnetConsole): TELNET_ENABLED_PROTOCOL, a marker that switches the
   server on for the network handle carrying it, and TELNET_SERVER_PROTOCOL on the server's
   listening TCP4 child. A client's connection signals the connect event group. */
#ifndef PROTOCOL_TELNET_H
#define PROTOCOL_TELNET_H

#include "Uefi.h"

// clang-format off
#define TELNET_ENABLED_PROTOCOL_GUID {0xCF30150D, 0x73A5, 0x402E, {0x83, 0x80, 0x46, 0x5D, 0x6C, 0xBE, 0x3F, 0x0C}}
#define TELNET_SERVER_PROTOCOL_GUID {0x6D3569D4, 0x85E5, 0x4943, {0xAE, 0x46, 0xEE, 0x67, 0xA6, 0xE1, 0xAB, 0x5A}}
#define TELNET_CONNECT_EVENT_GROUP_GUID {0x7A1D9AC0, 0x2384, 0x44A1, {0x8F, 0x1A, 0x9C, 0x88, 0x25, 0x61, 0x54, 0x87}}
// clang-format on

#define TELNET_SERVER_REVISION 0x10000u
#define TELNET_PORT 23

/* Terminal types. */
#define TELNET_TERM_PC_ANSI 0
#define TELNET_TERM_VT100 1
#define TELNET_TERM_VT100_PLUS 2
#define TELNET_TERM_VT_UTF8 3

#define TELNET_OPTION_TERMINAL_TYPE 24

typedef struct _TELNET_SERVER_PROTOCOL TELNET_SERVER_PROTOCOL;
struct _TELNET_SERVER_PROTOCOL {
    UINT32 Revision;
    VOID *Reserved;
    UINT8 TerminalType;
    /* Option 24 only (else EFI_UNSUPPORTED); a Value above 3 is EFI_INVALID_PARAMETER. */
    EFI_STATUS(EFIAPI *SetOption)(TELNET_SERVER_PROTOCOL *This, UINT8 Option, UINT8 Value);
};

#endif
