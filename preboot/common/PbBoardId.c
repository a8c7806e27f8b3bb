/* The board id from the board's straps. */
#include "PbLib.h"
#include "UefiPlatform.h"

UINT32 PbBoardId(VOID)
{
    static EFI_GUID cpuIoGuid = EFI_CPU_IO_PROTOCOL_GUID;
    EFI_CPU_IO_PROTOCOL *io = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&cpuIoGuid, NULL, (VOID **)&io)))
        return 0x100;
    UINT32 base = 0, level = 0;
    io->Mem.Read(io, EfiCpuIoWidthUint32, 0xE0000000ull + (31u << 15) + 0x48, 1, &base);
    io->Io.Read(io, EfiCpuIoWidthUint32, (base & ~1u) + 0x0C, 1, &level);
    return 0x100 | ((level >> 2) & 0xF);
}
