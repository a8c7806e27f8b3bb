/* IdeInit: the IDE controller initialisation of the formatter's add-in SATA controller. */
#ifndef IDE_INIT_H
#define IDE_INIT_H

#include "PbLib.h"
#include "UefiIdeInit.h"
#include "UefiPciIo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDE_INIT_VENDOR 0x1095u
#define IDE_INIT_DEVICE 0x3512u
#define IDE_INIT_SIGNATURE 0x74617365u /* "esat" */

typedef struct {
    UINT32 Signature;
    EFI_IDE_CONTROLLER_INIT_PROTOCOL Init;
    EFI_PCI_IO_PROTOCOL *PciIo;
    EFI_ATA_COLLECTIVE_MODE Disqualified;
    UINT16 Identify[256];
    UINT32 Submitted;
} IDE_INIT_PRIVATE;

/* The PIO and UDMA modes of a disk's identification, limited by the disqualified modes. */
VOID IdeInitModes(const UINT16 *Identify, const EFI_ATA_COLLECTIVE_MODE *Disqualified, EFI_ATA_COLLECTIVE_MODE *Modes);
/* Programs the controller's timing registers through BAR 5. */
EFI_STATUS IdeInitProgram(EFI_PCI_IO_PROTOCOL *PciIo);

EFI_STATUS IdeInitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
