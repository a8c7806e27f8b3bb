/* Transfer modes from the identification data, and the controller's timing. */
#include <string.h>

#include "IdeInit.h"

static UINT32 highestUdma(UINT16 Word88)
{
    UINT32 bits = (UINT32)(Word88 >> 1) & 0x1Fu, mode = 0;
    for (UINT32 i = 0; i < 5; i++)
        if (bits & (1u << i))
            mode = i + 1;
    return mode;
}

VOID IdeInitModes(const UINT16 *Id, const EFI_ATA_COLLECTIVE_MODE *Bad, EFI_ATA_COLLECTIVE_MODE *Modes)
{
    memset(Modes, 0, sizeof *Modes);
    UINT32 cycle, mode;
    if (Id[53] & 0x0002) {
        cycle = Id[68];
        mode = (Id[64] & 0x0002) ? 4 : 3;
    } else {
        cycle = Id[67];
        mode = Id[51];
    }
    UINT32 limit = cycle > 240 ? 0 : cycle > 180 ? 2 : cycle > 120 ? 3 : 4;
    if (mode > limit)
        mode = limit;
    Modes->PioMode.Valid = TRUE;
    if (Bad && Bad->PioMode.Valid) {
        if (Bad->PioMode.Mode < 2)
            Modes->PioMode.Valid = FALSE;
        else if (mode > Bad->PioMode.Mode - 1)
            mode = Bad->PioMode.Mode - 1;
    }
    Modes->PioMode.Mode = mode < 1 ? 1 : mode;
    if (Id[53] & 0x0004) {
        UINT32 udma = highestUdma(Id[88]);
        Modes->UdmaMode.Valid = TRUE;
        if (Bad && Bad->UdmaMode.Valid) {
            if (Bad->UdmaMode.Mode == 0)
                Modes->UdmaMode.Valid = FALSE;
            else if (udma > Bad->UdmaMode.Mode - 1)
                udma = Bad->UdmaMode.Mode - 1;
        }
        Modes->UdmaMode.Mode = udma;
    }
}

EFI_STATUS IdeInitProgram(EFI_PCI_IO_PROTOCOL *PciIo)
{
    UINT32 v = 0;
    EFI_STATUS s = PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, 5, 0x144, 1, &v);
    if (EFI_ERROR(s))
        return s;
    v |= 1u << 19;
    s = PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, 5, 0x144, 1, &v);
    if (!EFI_ERROR(s))
        s = PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, 5, 0x14C, 1, &v);
    if (EFI_ERROR(s))
        return s;
    v &= 0xFCu; /* bits 2 to 7 */
    s = PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, 5, 0x14C, 1, &v);
    if (EFI_ERROR(s))
        return s;
    PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, 5, 0x14C, 1, &v);
    PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, 5, 0x140, 1, &v);
    return EFI_SUCCESS;
}

_Static_assert(sizeof(IDE_INIT_PRIVATE) == 596, "private record");
_Static_assert(sizeof(EFI_ATA_COLLECTIVE_MODE) == 44, "mode record");
