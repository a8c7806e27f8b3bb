/* spi: the SPI flash devices through the platform's extended SPI flash protocol: list, erase and
   clone one device onto another. */
#include <string.h>

#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiSpiFlash.h"

static EFI_GUID gSpiGuid = EXTENDED_SPI_FLASH_PROTOCOL_GUID;
static EFI_GUID gHobListGuid = EFI_HOB_LIST_GUID;
static EFI_GUID gFlashMapGuid = SPI_FLASH_MAP_HOB_GUID;

#define SPI_MAX_BLOCK_SIZES 16u
#define SPI_NV_HEADER_AT 72u
#define SPI_MAX_HOBS 4096u

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage:\n%s <cmd> [parms]\n", Name);
    ShellPrint(u" cmd is one of the following:\n");
    ShellPrint(u"                 list - list devices\n");
    ShellPrint(u"              recover - recover onboard flash using flash card\n");
    ShellPrint(u"                clone - clone onboard flash image to flash card\n");
    ShellPrint(u"  copy <src> to <dst> - clone contents of flash from src to dst device\n");
    ShellPrint(u"          erase <dst> - erase the flash device\n");
    return EFI_SUCCESS;
}

/* The size and the largest erase block size of a device. */
static EFI_STATUS largestBlock(EXTENDED_SPI_FLASH_PROTOCOL *P, UINT32 Device, UINT32 *Size, UINT32 *Block)
{
    UINT32 sizes[SPI_MAX_BLOCK_SIZES], count = SPI_MAX_BLOCK_SIZES;
    EFI_STATUS s = P->GetCapabilities(P, Device, Size, &count, sizes, NULL);
    if (EFI_ERROR(s))
        return s;
    *Block = 0;
    for (UINT32 i = 0; i < count && i < SPI_MAX_BLOCK_SIZES; ++i)
        if (sizes[i] > *Block)
            *Block = sizes[i];
    return *Block ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

static EFI_STATUS spiList(EXTENDED_SPI_FLASH_PROTOCOL *P)
{
    ShellPrint(u"Dev  ID        Size   Manufacturer  Boot  Location  Erase Block Sizes\n");
    ShellPrint(u"---  --------  -----  ------------  ----  --------  --------------------\n");
    for (UINT32 d = 0; d < P->Devices->Count; ++d) {
        UINT8 id[3];
        if (EFI_ERROR(P->ReadId(P, d, 3, id))) {
            ShellPrint(u"%3d  <not found>\n", d);
            continue;
        }
        ShellPrint(u"%3d  %02x %02x %02x  ", d, id[0], id[1], id[2]);
        UINT32 size = 0, sizes[SPI_MAX_BLOCK_SIZES], count = SPI_MAX_BLOCK_SIZES;
        CHAR8 *maker = NULL;
        if (!EFI_ERROR(P->GetCapabilities(P, d, &size, &count, sizes, &maker))) {
            ShellPrint(u"%2d MB  %12a  ", size >> 20, maker ? maker : (CHAR8 *)"");
            ShellPrint(d == P->Devices->BootDevice ? u"    X  " : u"       ");
            ShellPrint(d == P->Devices->OnboardDevice ? u" onboard  " : u"  add-in  ");
            for (UINT32 i = 0; i < count && i < SPI_MAX_BLOCK_SIZES; ++i)
                ShellPrint(u"%dK ", sizes[i] / 1024);
        }
        ShellPrint(u"\n");
    }
    return EFI_SUCCESS;
}

/* The device that is not the on-board one and answers. */
static EFI_STATUS findCard(EXTENDED_SPI_FLASH_PROTOCOL *P, UINT32 *Card)
{
    for (UINT32 d = 0; d < P->Devices->Count; ++d) {
        UINT8 id[3];
        if (d != P->Devices->OnboardDevice && !EFI_ERROR(P->ReadId(P, d, 3, id))) {
            *Card = d;
            return EFI_SUCCESS;
        }
    }
    ShellPrint(u"SPI Flash card not found\n");
    return EFI_NOT_FOUND;
}

/* The NV region's offset from the flash-map hand-off block. */
static EFI_STATUS nvRegion(UINT32 *Offset)
{
    const UINT8 *hob = NULL;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &gHobListGuid))
            hob = gST->ConfigurationTable[i].VendorTable;
    if (!hob)
        return EFI_NOT_FOUND;
    for (UINTN n = 0; n < SPI_MAX_HOBS; ++n) {
        EFI_HOB_GENERIC_HEADER h;
        memcpy(&h, hob, sizeof h);
        if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h.HobLength < sizeof h)
            break;
        if (h.HobType == EFI_HOB_TYPE_GUID_EXTENSION && h.HobLength >= sizeof h + sizeof(EFI_GUID) &&
            PbGuidEq((const EFI_GUID *)(hob + sizeof h), &gFlashMapGuid)) {
            UINTN entries = (h.HobLength - sizeof h - sizeof(EFI_GUID)) / sizeof(SPI_FLASH_MAP_ENTRY);
            for (UINTN e = 0; e < entries; ++e) {
                SPI_FLASH_MAP_ENTRY m;
                memcpy(&m, hob + sizeof h + sizeof(EFI_GUID) + e * sizeof m, sizeof m);
                if (m.RegionId == SPI_FLASH_REGION_NV) {
                    *Offset = m.Offset;
                    return EFI_SUCCESS;
                }
            }
        }
        hob += h.HobLength;
    }
    return EFI_NOT_FOUND;
}

static VOID verifyError(UINT32 At, UINT8 Want, UINT8 Got)
{
    ShellPrint(u"\nVerify ERROR at flash offset 0x%07x\n", At);
    ShellPrint(u"Expected 0x%02x but got 0x%02x\n", Want, Got);
}

static EFI_STATUS cloneBlocks(EXTENDED_SPI_FLASH_PROTOCOL *P, UINT32 Src, UINT32 Dst, UINT32 Length, UINT32 Block,
                              UINT8 *Data, UINT8 *Back)
{
    for (UINT32 off = 0; off < Length; off += Block) {
        UINT32 n = Length - off < Block ? Length - off : Block;
        ShellPrint(u"Block 0x%07x  ", off);
        ShellPrint(u"Read... ");
        EFI_STATUS s = P->Read(P, Src, off, n, Data);
        if (!EFI_ERROR(s)) {
            ShellPrint(u"Erase ...");
            s = P->Erase(P, Dst, off, n);
        }
        if (!EFI_ERROR(s)) {
            ShellPrint(u"Write ...");
            s = P->Write(P, Dst, off, n, Data);
        }
        if (!EFI_ERROR(s)) {
            ShellPrint(u"Verify ...");
            s = P->Read(P, Dst, off, n, Back);
        }
        if (EFI_ERROR(s))
            return s;
        for (UINT32 i = 0; i < n; ++i)
            if (Back[i] != Data[i]) {
                verifyError(off + i, Data[i], Back[i]);
                return EFI_DEVICE_ERROR;
            }
        ShellPrint(u"\n");
    }
    return EFI_SUCCESS;
}

static EFI_STATUS spiClone(EXTENDED_SPI_FLASH_PROTOCOL *P, UINT32 Src, UINT32 Dst)
{
    ShellPrint(u"Cloning device %d to %d\n", Src, Dst);
    UINT32 srcSize = 0, dstSize = 0, block = 0;
    EFI_STATUS s = P->GetCapabilities(P, Src, &srcSize, NULL, NULL, NULL);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Cannot get source flash capabilities: %r (0x%x)\n", s, s);
        return s;
    }
    s = largestBlock(P, Dst, &dstSize, &block);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Cannot get dest flash capabilities: %r (0x%x)\n", s, s);
        return s;
    }
    ShellPrint(u"Using %d KB block size\n", block / 1024);
    UINT8 *data = PbAlloc(block), *back = PbAlloc(block);
    if (!data || !back) {
        PbFree(data);
        PbFree(back);
        return EFI_OUT_OF_RESOURCES;
    }
    s = cloneBlocks(P, Src, Dst, srcSize < dstSize ? srcSize : dstSize, block, data, back);
    if (!EFI_ERROR(s) && Src == P->Devices->BootDevice) {
        ShellPrint(u"Clearing destination NVRAM...");
        UINT32 nv = 0;
        s = nvRegion(&nv);
        if (!EFI_ERROR(s)) {
            UINT8 zero[4] = {0, 0, 0, 0};
            s = P->Write(P, Dst, nv + SPI_NV_HEADER_AT, sizeof zero, zero);
        }
        ShellPrint(u"\n");
    }
    PbFree(data);
    PbFree(back);
    return s;
}

static EFI_STATUS spiErase(EXTENDED_SPI_FLASH_PROTOCOL *P, UINT32 Dev)
{
    ShellPrint(u"Erasing device %d\n", Dev);
    UINT32 size = 0, block = 0;
    EFI_STATUS s = largestBlock(P, Dev, &size, &block);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Cannot get flash capabilities: %r (0x%x)\n", s, s);
        return s;
    }
    ShellPrint(u"Using %d KB block size\n", block / 1024);
    UINT8 *back = PbAlloc(block);
    if (!back)
        return EFI_OUT_OF_RESOURCES;
    for (UINT32 off = 0; off < size && !EFI_ERROR(s); off += block) {
        UINT32 n = size - off < block ? size - off : block;
        ShellPrint(u"Block 0x%07x  ", off);
        ShellPrint(u"Erase ...");
        s = P->Erase(P, Dev, off, n);
        if (!EFI_ERROR(s)) {
            ShellPrint(u"Verify ...");
            s = P->Read(P, Dev, off, n, back);
        }
        for (UINT32 i = 0; !EFI_ERROR(s) && i < n; ++i)
            if (back[i] != 0xFF) {
                verifyError(off + i, 0xFF, back[i]);
                s = EFI_DEVICE_ERROR;
            }
        if (!EFI_ERROR(s))
            ShellPrint(u"\n");
    }
    PbFree(back);
    return s;
}

SHELL_CMD(CmdSpi)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    EXTENDED_SPI_FLASH_PROTOCOL *p = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gSpiGuid, NULL, (VOID **)&p)) || !p) {
        ShellPrint(u"Unable to locate extended spi flash protocol\n");
        return EFI_NOT_FOUND;
    }
    if (argc < 2)
        return usage(argv[0]);
    const CHAR16 *cmd = argv[1];
    UINT32 count = p->Devices->Count, card = 0;
    if (ShellCmdSame(cmd, u"list"))
        return spiList(p);
    if (ShellCmdSame(cmd, u"recover") || ShellCmdSame(cmd, u"clone")) {
        EFI_STATUS s = findCard(p, &card);
        if (EFI_ERROR(s))
            return s;
        UINT32 onboard = p->Devices->OnboardDevice;
        return ShellCmdSame(cmd, u"recover") ? spiClone(p, card, onboard) : spiClone(p, onboard, card);
    }
    if (ShellCmdSame(cmd, u"copy") && argc == 5 && ShellCmdSame(argv[3], u"to")) {
        UINT32 src = ShellCmdDecimal(argv[2]), dst = ShellCmdDecimal(argv[4]);
        if (src >= count || dst >= count)
            return EFI_INVALID_PARAMETER;
        return spiClone(p, src, dst);
    }
    if (ShellCmdSame(cmd, u"erase") && argc == 3) {
        UINT32 dst = ShellCmdDecimal(argv[2]);
        if (dst >= count)
            return EFI_INVALID_PARAMETER;
        return spiErase(p, dst);
    }
    return usage(argv[0]);
}
