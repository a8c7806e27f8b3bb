#include "ClockDither.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/SmbusHc.h"
#include "PvAccess.h"
#include "UefiPlatform.h"

#define LPC_CONFIG 0xE00F8000ull /* bus 0, device 31, function 0 in the configuration window */
#define LPC_GPIO_BASE (LPC_CONFIG + 0x48)
#define LPC_BIOS_CONTROL (LPC_CONFIG + 0xDC)
#define LPC_RCBA (LPC_CONFIG + 0xF0)
#define GCS_OFFSET 0x3410u
#define GCS_BOOT_LPC 0x00000C00u
#define FLASH_BASE 0xFFF00000ull

static EFI_CPU_IO_PROTOCOL *g_io;

VOID ClockDitherBlock(UINT8 *Block, UINT32 Strap, BOOLEAN DitherOff, BOOLEAN LpcFlash)
{
    Block[2] &= (UINT8)~0x20;
    Block[1] &= (UINT8)~0x44;
    switch (Strap) {
    case 0: Block[0] &= (UINT8)~0x82; break;
    case 4: Block[0] &= (UINT8)~0x06; break;
    case 5: Block[0] &= (UINT8)~0x86; break;
    case 7: Block[0] &= (UINT8)~0x08; break;
    default: break;
    }
    if (DitherOff)
        Block[1] &= (UINT8)~0x01;
    else
        Block[1] |= 0x01;
    if (!LpcFlash)
        Block[2] &= (UINT8)~0x98;
}

static UINT8 mem8(UINT64 a)
{
    UINT8 v = 0xFF;
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint8, a, 1, &v);
    return v;
}

static VOID setMem8(UINT64 a, UINT8 v) { g_io->Mem.Write(g_io, EfiCpuIoWidthUint8, a, 1, &v); }

static UINT32 strap(VOID)
{
    UINT32 base = 0, level = 0;
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, LPC_GPIO_BASE, 1, &base);
    g_io->Io.Read(g_io, EfiCpuIoWidthUint32, (UINT16)(base & 0xFFFEu) + 0x0Cu, 1, &level);
    return (level >> 2) & 0xF;
}

static UINT16 jedecId(VOID)
{
    UINT8 bios = mem8(LPC_BIOS_CONTROL);
    setMem8(LPC_BIOS_CONTROL, (UINT8)(bios | 0x01));
    setMem8(FLASH_BASE + 0x5555, 0xAA);
    setMem8(FLASH_BASE + 0x2AAA, 0x55);
    setMem8(FLASH_BASE + 0x5555, 0x90);
    UINT16 id = (UINT16)(mem8(FLASH_BASE) << 8 | mem8(FLASH_BASE + 1));
    setMem8(FLASH_BASE, 0xF0); /* back to reading the array: 0x90 would leave the part in its id mode */
    setMem8(LPC_BIOS_CONTROL, (UINT8)(mem8(LPC_BIOS_CONTROL) & ~0x01));
    return id;
}

static BOOLEAN lpcFlashPresent(VOID)
{
    UINT32 rcba = 0;
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, LPC_RCBA, 1, &rcba);
    UINT64 gcsAt = (UINT64)(rcba & ~1u) + GCS_OFFSET;
    UINT8 b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = mem8(gcsAt + (UINT64)i);
    UINT32 gcs = (UINT32)b[0] | (UINT32)b[1] << 8 | (UINT32)b[2] << 16 | (UINT32)b[3] << 24;
    if ((gcs & GCS_BOOT_LPC) == GCS_BOOT_LPC)
        return TRUE; /* the board boots from an LPC flash */
    UINT32 lpc = gcs | GCS_BOOT_LPC;
    for (int i = 0; i < 4; ++i)
        setMem8(gcsAt + (UINT64)i, (UINT8)(lpc >> (8 * i)));
    UINT16 id = jedecId();
    for (int i = 0; i < 4; ++i)
        setMem8(gcsAt + (UINT64)i, b[i]);
    return id != 0xFFFF;
}

EFI_STATUS ClockDitherRun(VOID)
{
    static EFI_GUID cpuGuid = EFI_CPU_IO_PROTOCOL_GUID, smbusGuid = EFI_SMBUS_HC_PROTOCOL_GUID;
    EFI_SMBUS_HC_PROTOCOL *smbus = NULL;
    UINT32 off = 0;
    BOOLEAN ditherOff = !EFI_ERROR(PvGetU32(u"clkditherdisable", PvPlatformVendor, 0, &off)) && off != 0;
    EFI_STATUS s = gBS->LocateProtocol(&smbusGuid, NULL, (VOID **)&smbus);
    if (EFI_ERROR(s))
        return s;
    /* without the chipset's registers neither the board nor the boot flash is known: nothing
       is switched off on a guess */
    if (EFI_ERROR(gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&g_io)))
        return EFI_NOT_FOUND;
    UINT32 board = strap();
    EFI_SMBUS_DEVICE_ADDRESS part = {CLOCK_PART_ADDRESS};
    UINT8 block[32];
    memset(block, 0, sizeof block);
    UINTN n = CLOCK_BLOCK_READ;
    smbus->Execute(smbus, part, 0, EfiSmbusReadBlock, FALSE, &n, block);
    if (block[6] != 0x1D && block[6] != 0x06)
        return EFI_UNSUPPORTED;
    ClockDitherBlock(block, board, ditherOff, lpcFlashPresent());
    n = CLOCK_BLOCK_WRITE;
    smbus->Execute(smbus, part, 0, EfiSmbusWriteBlock, FALSE, &n, block);
    n = CLOCK_BLOCK_READ;
    smbus->Execute(smbus, part, 0, EfiSmbusReadBlock, FALSE, &n, block);
    return EFI_SUCCESS;
}
