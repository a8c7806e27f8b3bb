/* MFG_MODE_PROTOCOL (BoardIdentity): uses up one boot of the manufacturing-mode allowance. */
#ifndef PROTOCOL_MFG_MODE_H
#define PROTOCOL_MFG_MODE_H

#include "Uefi.h"

// clang-format off
#define MFG_MODE_PROTOCOL_GUID {0x5DBC092A, 0xA7F0, 0x4D04, {0xAA, 0x95, 0xE8, 0x37, 0xCB, 0x24, 0x77, 0x46}}
// clang-format on
#define MFG_MODE_PROTOCOL_REVISION 0x00010000u

typedef struct _MFG_MODE_PROTOCOL MFG_MODE_PROTOCOL;
struct _MFG_MODE_PROTOCOL {
    UINT32 Revision;
    /* *Active = 1 when MfgMode held a count above 0 (which drops by one); a count of 0 is
       deleted. Success in every case but a null Active. */
    EFI_STATUS(EFIAPI *ConsumeMfgMode)(MFG_MODE_PROTOCOL *This, UINT32 *Active);
};

#endif
