/* PREFERRED_NET_PROTOCOL: which network interface (its Simple Network Protocol handle) the
   preboot network services use. GetPreferred succeeds whenever an interface exists;
   SetPreferred(null) deletes the stored choice. */
#ifndef PREFERRED_NET_H
#define PREFERRED_NET_H

#include "Uefi.h"

// clang-format off
#define PREFERRED_NET_PROTOCOL_GUID {0x44E79706, 0x2A1C, 0x422C, {0x9A, 0x91, 0x3F, 0x40, 0x93, 0xF8, 0xDD, 0xBD}}
// clang-format on
#define PREFERRED_NET_REVISION 0x00010001u

typedef struct _PREFERRED_NET_PROTOCOL PREFERRED_NET_PROTOCOL;
struct _PREFERRED_NET_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *GetPreferred)(PREFERRED_NET_PROTOCOL *This, EFI_HANDLE *Handle);
    EFI_STATUS(EFIAPI *SetPreferred)(PREFERRED_NET_PROTOCOL *This, EFI_HANDLE Handle);
};

#endif
