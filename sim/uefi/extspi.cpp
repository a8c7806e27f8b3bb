// The extended SPI flash protocol over the board's flash part and the add-in flash card (a second
// flash file), and the flash-map hand-off block that names the NVRAM region.
#include <string.h>

#include "UefiSpiFlash.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

// Exposes up to two flash chips through one SPI protocol, with the board's part as device 0 and an
// optional card as device 1. Each operation resolves its chip through device and checks its
// arguments; successful erases and attempted programming also advance the virtual clock.
// extSpiInit publishes the protocol and a HOB list describing the NVRAM region. Attaching a card
// only raises g_table.Count, which callers see through the published Devices pointer.
const UINT32 kBlockSizes[2] = {0x1000, 0x10000};
const UINT64 kEraseTime = 10; // 1 us of virtual time per KiB erased or programmed

FlashChip g_card;
SPI_FLASH_DEVICE_TABLE g_table;
EXTENDED_SPI_FLASH_PROTOCOL g_proto;
EFI_HANDLE g_handle = nullptr;
std::vector<UINT8> g_hobs;
char g_maker[] = "Generic";

FlashChip *device(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device)
{
    // Count is 1 until a card is attached, which keeps device 1 out of reach. The present check
    // also covers a board chip that is not open.
    if (This != &g_proto || Device >= g_table.Count)
        return nullptr;
    FlashChip *c = Device == 0 ? &boardChip() : &g_card;
    return c->present() ? c : nullptr;
}

// The sum is made in 64 bits because 32 would wrap: offset 0xFFFFF000 plus 0x2000 would come out
// as 0x1000 and pass. A zero length at the very end is allowed.
bool inside(FlashChip *c, UINT32 Offset, UINT32 Length) { return (UINT64)Offset + Length <= c->size(); }

EFI_STATUS EFIAPI readId(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Length, UINT8 *Buffer)
{
    FlashChip *c = device(This, Device);
    if (!c)
        return EFI_NOT_FOUND;
    // A JEDEC ID is 3 bytes: one for the manufacturer and two for the device.
    if (!Buffer || Length > 3)
        return EFI_INVALID_PARAMETER;
    memcpy(Buffer, c->options().Jedec, Length);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getCapabilities(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 *Size,
                                  UINT32 *BlockSizeCount, UINT32 *BlockSizes, CHAR8 **Manufacturer)
{
    FlashChip *c = device(This, Device);
    if (!c)
        return EFI_NOT_FOUND;
    if (Size)
        *Size = c->size();
    if (BlockSizeCount) {
        // BlockSizeCount carries the array's room in and the needed count out. A caller can pass
        // 0, get EFI_BUFFER_TOO_SMALL with 2, then call again with room for two. Size is already
        // filled in on that first call, Manufacturer is not.
        UINT32 room = *BlockSizeCount;
        *BlockSizeCount = 2;
        if (room < 2 || !BlockSizes)
            return EFI_BUFFER_TOO_SMALL;
        memcpy(BlockSizes, kBlockSizes, sizeof kBlockSizes);
    }
    if (Manufacturer)
        *Manufacturer = (CHAR8 *)g_maker;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI readFlash(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length,
                            VOID *Buffer)
{
    FlashChip *c = device(This, Device);
    if (!c)
        return EFI_NOT_FOUND;
    if (!Buffer || !inside(c, Offset, Length))
        return EFI_INVALID_PARAMETER;
    c->read(Offset, Length, (UINT8 *)Buffer);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI writeFlash(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length,
                             VOID *Buffer)
{
    FlashChip *c = device(This, Device);
    if (!c)
        return EFI_NOT_FOUND;
    if (!Buffer || !inside(c, Offset, Length))
        return EFI_INVALID_PARAMETER;
    if (c->isCut())
        return EFI_DEVICE_ERROR;
    // Programming may stop early. The time is charged for the bytes that were done, and a short
    // count is reported as a device error. A full 4096 bytes cost 10 * (4 + 1) = 50 ticks, or 5
    // us.
    UINT32 done = c->program(Offset, Length, (const UINT8 *)Buffer);
    UefiSimAdvance(kEraseTime * (done / 1024 + 1));
    return done == Length ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI eraseFlash(EXTENDED_SPI_FLASH_PROTOCOL *This, UINT32 Device, UINT32 Offset, UINT32 Length)
{
    FlashChip *c = device(This, Device);
    if (!c)
        return EFI_NOT_FOUND;
    // Offset and length must both be multiples of 4 KiB, the smaller of the two block sizes
    // reported; multiples of 64 KiB pass as well.
    if (!inside(c, Offset, Length) || (Offset & 0xFFF) || (Length & 0xFFF))
        return EFI_INVALID_PARAMETER;
    if (c->isCut() || !c->erase(Offset, Length))
        return EFI_DEVICE_ERROR;
    UefiSimAdvance(kEraseTime * (Length / 1024 + 1));
    return EFI_SUCCESS;
}

// Appends the value in the host's byte order, which is the order the HOB reader sees when it maps
// structures over the bytes.
void put16(std::vector<UINT8> &v, UINT16 x) { v.insert(v.end(), (UINT8 *)&x, (UINT8 *)&x + 2); }
void put32(std::vector<UINT8> &v, UINT32 x) { v.insert(v.end(), (UINT8 *)&x, (UINT8 *)&x + 4); }

// One GUID extension HOB with the NVRAM entry, then the end HOB.
void buildHobs()
{
    g_hobs.clear();
    UINT32 nvAt = 0, nvSize = 0;
    if (flashNvRegion(&nvAt, &nvSize)) {
        const EFI_GUID g = SPI_FLASH_MAP_HOB_GUID;
        put16(g_hobs, EFI_HOB_TYPE_GUID_EXTENSION);
        // The length covers the 8-byte header, the 16-byte GUID and the entry. The three values
        // written after the GUID must fill exactly one SPI_FLASH_MAP_ENTRY, or a walker stepping
        // by this length would miss the end HOB.
        put16(g_hobs, (UINT16)(8 + 16 + sizeof(SPI_FLASH_MAP_ENTRY)));
        put32(g_hobs, 0);
        g_hobs.insert(g_hobs.end(), (const UINT8 *)&g, (const UINT8 *)&g + 16);
        put32(g_hobs, SPI_FLASH_REGION_NV);
        put32(g_hobs, nvAt);
        put32(g_hobs, nvSize);
    }
    // Written even when there is no NVRAM region, so the list is never empty and still ends
    // properly.
    put16(g_hobs, EFI_HOB_TYPE_END_OF_HOB_LIST);
    put16(g_hobs, 8);
    put32(g_hobs, 0);
}

} // namespace

void extSpiInit()
{
    g_table = {1, 0, 0};
    g_proto = {};
    g_proto.Revision = 1;
    g_proto.Devices = &g_table;
    g_proto.ReadId = readId;
    g_proto.GetCapabilities = getCapabilities;
    g_proto.Read = readFlash;
    g_proto.Write = writeFlash;
    g_proto.Erase = eraseFlash;
    g_handle = nullptr;
    EFI_GUID guid = EXTENDED_SPI_FLASH_PROTOCOL_GUID;
    gBS->InstallProtocolInterface(&g_handle, &guid, EFI_NATIVE_INTERFACE, &g_proto);
    // The list must be complete before its address is published below. Appending to g_hobs
    // afterwards could move the buffer and leave the configuration table pointing at freed memory.
    buildHobs();
    EFI_GUID hobList = EFI_HOB_LIST_GUID;
    gBS->InstallConfigurationTable(&hobList, g_hobs.data());
}

void extSpiReset()
{
    // Closing the card and setting the table back to one device go together, so that a later
    // attach can start again.
    g_card.close();
    g_table = {1, 0, 0};
    g_handle = nullptr;
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimAttachFlashCard(const std::string &Path, const UefiSimFlashOptions &Options)
{
    // The card is always device 1, so the board's chip must be there first as device 0.
    if (!boardChip().present())
        return EFI_NOT_READY;
    if (g_card.present())
        return EFI_ALREADY_STARTED;
    EFI_STATUS s = g_card.open(Path, Options);
    if (EFI_ERROR(s))
        return s;
    // Raised only after the open succeeded; a failed attach leaves the protocol with one device.
    g_table.Count = 2;
    return EFI_SUCCESS;
}

// extSpiInit and extSpiReset overwrite the whole table, so a choice made before either of them is
// lost.
void UefiSimSpiBootDevice(UINT32 Device) { g_table.BootDevice = Device; }

std::vector<UINT8> UefiSimFlashCardContents()
{
    if (!g_card.present())
        return {};
    // Returns a copy, so the result stays usable after the card is written again or closed.
    return std::vector<UINT8>(g_card.array(), g_card.array() + g_card.size());
}
