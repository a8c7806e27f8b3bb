/* UDP_LOG_PROTOCOL (UdpService): short text messages as UDP datagrams to the local subnet's
   directed broadcast address, port 514, the text alone (no syslog header). */
#ifndef PROTOCOL_UDP_LOG_H
#define PROTOCOL_UDP_LOG_H

#include "Uefi.h"

// clang-format off
#define UDP_LOG_PROTOCOL_GUID {0x6B27F74C, 0x74D7, 0x478B, {0xBD, 0x53, 0xCC, 0x00, 0xDA, 0x56, 0x01, 0x9F}}
// clang-format on

#define UDP_LOG_REVISION 0x10000u
#define UDP_LOG_PORT 514
#define UDP_LOG_MAX_BYTES 254u

typedef struct _UDP_LOG_PROTOCOL UDP_LOG_PROTOCOL;
struct _UDP_LOG_PROTOCOL {
    UINT32 Revision;
    /* Sets the network side up when it is not yet; always EFI_SUCCESS. */
    EFI_STATUS(EFIAPI *Open)(UDP_LOG_PROTOCOL *This);
    /* Formats with the platform's print conventions ("%a", "%s" wide, "%r", "%g", ...) and sends
       the first 254 bytes; nothing before a successful Open. Always EFI_SUCCESS. */
    EFI_STATUS(EFIAPI *Print)(UDP_LOG_PROTOCOL *This, const CHAR8 *Format, ...);
};

#endif
