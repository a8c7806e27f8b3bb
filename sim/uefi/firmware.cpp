// Firmware in the flash: the image builder, the volumes found in the flash with their block
// protocol, and the file protocol of the firmware file system volumes.
#include <stdarg.h>

#include "boardInternal.h"

const EFI_GUID UefiSimRegionDescriptor = {0x408BA553, 0xA82F, 0x4765, {0x8D, 0x7D, 0x6B, 0x82, 0x52, 0x6C, 0x22, 0xFC}};
const EFI_GUID UefiSimRegionMain = {0xC8FC7C6D, 0x37EE, 0x46AA, {0xA5, 0x80, 0x92, 0x20, 0x8B, 0xEC, 0xE9, 0x3F}};
const EFI_GUID UefiSimRegionRecovery = {0x9369E102, 0x23FC, 0x4F08, {0x8D, 0xBE, 0x09, 0x2F, 0x48, 0x3F, 0x4B, 0x2A}};
const EFI_GUID UefiSimRegionNvram = {0x0EBFB783, 0x8A7D, 0x4F71, {0xB1, 0x75, 0x47, 0x7C, 0xE2, 0x84, 0x18, 0xF7}};
const EFI_GUID UefiSimRegionDmi = {0x7573CA75, 0x76FD, 0x4821, {0x90, 0x11, 0x77, 0xFD, 0x6E, 0x29, 0x32, 0x86}};
const EFI_GUID UefiSimRegionFtw = {0x410E3627, 0xC3B3, 0x4588, {0x81, 0xEF, 0x52, 0x23, 0x68, 0x5D, 0x76, 0x9F}};
const EFI_GUID UefiSimFlashMapFile = {0x5B5D13CB, 0x66AB, 0x4C16, {0xA6, 0x58, 0x80, 0x42, 0x09, 0xA1, 0x92, 0xD8}};
const EFI_GUID UefiSimVarStoreVolume = {0x967840EA, 0xAAEA, 0x40CC, {0xB3, 0xBB, 0x22, 0xD5, 0x27, 0xEE, 0x41, 0x32}};

namespace uefisim {
namespace {

// The firmware's own code: a file of bytes that follow the version text, so that two versions
// differ in their code blocks.
const EFI_GUID kCodeFile = {0x3B1A6C2E, 0x57D0, 0x4E11, {0x9A, 0x42, 0x6B, 0x0C, 0x71, 0x5E, 0x13, 0x88}};
const EFI_GUID kFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const UINT32 kMapHeader = 136;

void put32(std::vector<UINT8> &v, size_t at, UINT32 x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = (UINT8)(x >> (8 * i));
}

UINT32 get32(const UINT8 *p) { return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24; }
UINT32 get24(const UINT8 *p) { return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16; }

void fillPattern(UINT8 *p, size_t n, const std::string &seedText)
{
    UINT32 x = 2166136261u;
    for (char c : seedText)
        x = (x ^ (UINT8)c) * 16777619u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = (UINT8)(x >> 16);
    }
}

std::vector<UINT8> volumeHeader(const EFI_GUID &fs, UINT32 blockSize, UINT32 blocks)
{
    std::vector<UINT8> h(72, 0);
    memcpy(h.data() + 16, &fs, 16);
    UINT64 len = (UINT64)blockSize * blocks;
    memcpy(h.data() + 32, &len, 8);
    put32(h, 40, EFI_FVH_SIGNATURE);
    put32(h, 44, 0x0004FEFF);
    h[48] = 72;
    h[55] = 2;
    put32(h, 56, blocks);
    put32(h, 60, blockSize);
    UINT16 sum = 0;
    for (size_t i = 0; i < h.size(); i += 2)
        sum = (UINT16)(sum + (h[i] | h[i + 1] << 8));
    UINT16 check = (UINT16)(0x10000 - sum);
    h[50] = (UINT8)check;
    h[51] = (UINT8)(check >> 8);
    return h;
}

void appendFile(std::vector<UINT8> &fv, size_t &at, const EFI_GUID &name, UINT8 type, UINT8 sectionType,
                const std::vector<UINT8> &data)
{
    at = (at + 7) & ~(size_t)7;
    UINT32 size = 24 + 4 + (UINT32)data.size();
    if (at + size > fv.size())
        return;
    UINT8 *p = fv.data() + at;
    memcpy(p, &name, 16);
    p[16] = 0x55;
    p[17] = 0xAA;
    p[18] = type;
    p[19] = 0;
    p[20] = (UINT8)size;
    p[21] = (UINT8)(size >> 8);
    p[22] = (UINT8)(size >> 16);
    p[23] = EFI_FILE_STATE_VALID;
    UINT32 ssize = 4 + (UINT32)data.size();
    p[24] = (UINT8)ssize;
    p[25] = (UINT8)(ssize >> 8);
    p[26] = (UINT8)(ssize >> 16);
    p[27] = sectionType;
    memcpy(p + 28, data.data(), data.size());
    at += size;
}

// ---- Volumes in the flash ----

struct Volume {
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL fvb;
    EFI_FIRMWARE_VOLUME2_PROTOCOL fv;
    UINT32 offset, length, blockSize, blocks;
    EFI_GUID fs;
    EFI_HANDLE handle;
    UINT8 path[28]; // memory-mapped node (the volume's bytes below 4 GiB), end node
};

std::vector<Volume *> g_volumes;

Volume *fromFvb(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *p)
{
    for (Volume *v : g_volumes)
        if (&v->fvb == p)
            return v;
    return nullptr;
}

Volume *fromFv(EFI_FIRMWARE_VOLUME2_PROTOCOL *p)
{
    for (Volume *v : g_volumes)
        if (&v->fv == p)
            return v;
    return nullptr;
}

EFI_STATUS EFIAPI fvbGetAttributes(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, UINT32 *Attributes)
{
    if (!fromFvb(This) || !Attributes)
        return EFI_INVALID_PARAMETER;
    *Attributes = 0x0004FEFF;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fvbSetAttributes(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *, UINT32 *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI fvbGetPhysicalAddress(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_PHYSICAL_ADDRESS *Address)
{
    Volume *v = fromFvb(This);
    if (!v || !Address)
        return EFI_INVALID_PARAMETER;
    *Address = 0x100000000ull - boardChip().size() + v->offset; // the flash sits below 4 GiB
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fvbGetBlockSize(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN *BlockSize,
                                  UINTN *NumberOfBlocks)
{
    Volume *v = fromFvb(This);
    if (!v || !BlockSize || !NumberOfBlocks)
        return EFI_INVALID_PARAMETER;
    if (Lba >= v->blocks)
        return EFI_INVALID_PARAMETER;
    *BlockSize = v->blockSize;
    *NumberOfBlocks = (UINTN)(v->blocks - Lba);
    return EFI_SUCCESS;
}

// Checks a transfer inside one block; cuts *NumBytes to the block's end (EFI_BAD_BUFFER_SIZE).
// False when nothing may move.
bool fvbRange(Volume *v, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes, UINT8 *Buffer, UINT32 *at, EFI_STATUS *s)
{
    *s = EFI_SUCCESS;
    if (!v || !NumBytes || !Buffer) {
        *s = EFI_INVALID_PARAMETER;
        return false;
    }
    if (Lba >= v->blocks || Offset >= v->blockSize) {
        *s = EFI_BAD_BUFFER_SIZE;
        return false;
    }
    if ((UINT64)Offset + *NumBytes > v->blockSize) {
        *NumBytes = v->blockSize - Offset;
        *s = EFI_BAD_BUFFER_SIZE;
    }
    *at = v->offset + (UINT32)Lba * v->blockSize + (UINT32)Offset;
    return true;
}

EFI_STATUS EFIAPI fvbRead(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes,
                          UINT8 *Buffer)
{
    UINT32 at = 0;
    EFI_STATUS s;
    if (!fvbRange(fromFvb(This), Lba, Offset, NumBytes, Buffer, &at, &s))
        return s;
    boardChip().read(at, (UINT32)*NumBytes, Buffer);
    return s;
}

EFI_STATUS EFIAPI fvbWrite(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, EFI_LBA Lba, UINTN Offset, UINTN *NumBytes,
                           UINT8 *Buffer)
{
    UINT32 at = 0;
    EFI_STATUS s;
    if (!fvbRange(fromFvb(This), Lba, Offset, NumBytes, Buffer, &at, &s))
        return s;
    FlashChip &chip = boardChip();
    if (chip.isCut()) {
        *NumBytes = 0;
        return EFI_DEVICE_ERROR;
    }
    UINT32 done = chip.program(at, (UINT32)*NumBytes, Buffer);
    UefiSimAdvance(10 + (UINT64)done / 4); // programming takes time
    if (done < *NumBytes) {
        *NumBytes = done;
        return EFI_DEVICE_ERROR;
    }
    return s;
}

EFI_STATUS EFIAPI fvbEraseBlocks(EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *This, ...)
{
    Volume *v = fromFvb(This);
    if (!v)
        return EFI_INVALID_PARAMETER;
    std::vector<std::pair<UINT64, UINT64>> runs;
    va_list ap;
    va_start(ap, This);
    for (int i = 0; i < 64; ++i) {
        EFI_LBA lba = va_arg(ap, EFI_LBA);
        if (lba == EFI_LBA_LIST_TERMINATOR)
            break;
        UINTN n = va_arg(ap, UINTN);
        runs.push_back({lba, n});
    }
    va_end(ap);
    for (auto &r : runs)
        if (r.second == 0 || r.first >= v->blocks || r.second > v->blocks - r.first)
            return EFI_INVALID_PARAMETER;
    FlashChip &chip = boardChip();
    for (auto &r : runs)
        for (UINT64 b = r.first; b < r.first + r.second; ++b) {
            if (chip.isCut() || !chip.erase(v->offset + (UINT32)b * v->blockSize, v->blockSize))
                return EFI_DEVICE_ERROR;
            UefiSimAdvance(v->blockSize / 4);
        }
    return EFI_SUCCESS;
}

// Files of a volume: the offset of the first file, or of the one after 'from'.
bool fileAt(const Volume *v, UINT32 at, UINT32 *size)
{
    const UINT8 *m = boardChip().array() + v->offset;
    if ((UINT64)at + 24 > v->length)
        return false;
    static const UINT8 blank[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(m + at, blank, 16) == 0)
        return false;
    *size = get24(m + at + 20);
    return *size >= 24 && (UINT64)at + *size <= v->length;
}

UINT32 firstFile(const Volume *v)
{
    const UINT8 *m = boardChip().array() + v->offset;
    UINT32 h = m[48] | m[49] << 8;
    return (h + 7) & ~7u;
}

// Finds a valid file by name; its data (sections) offset and size.
bool findFile(const Volume *v, const EFI_GUID *name, UINT32 *dataAt, UINT32 *dataSize, UINT8 *type)
{
    const UINT8 *m = boardChip().array() + v->offset;
    for (UINT32 at = firstFile(v), size = 0; fileAt(v, at, &size); at = (at + size + 7) & ~7u) {
        if (m[at + 23] == EFI_FILE_STATE_VALID && memcmp(m + at, name, 16) == 0) {
            *dataAt = at + 24;
            *dataSize = size - 24;
            *type = m[at + 18];
            return true;
        }
    }
    return false;
}

EFI_STATUS giveBuffer(const UINT8 *src, UINT32 n, VOID **Buffer, UINTN *BufferSize)
{
    if (!*Buffer) {
        if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, n ? n : 1, Buffer)))
            return EFI_OUT_OF_RESOURCES;
        memcpy(*Buffer, src, n);
        *BufferSize = n;
        return EFI_SUCCESS;
    }
    UINTN give = *BufferSize < n ? *BufferSize : n;
    memcpy(*Buffer, src, give);
    EFI_STATUS s = give < n ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
    *BufferSize = n;
    return s;
}

EFI_STATUS EFIAPI fvGetVolumeAttributes(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT64 *Attributes)
{
    if (!fromFv(This) || !Attributes)
        return EFI_INVALID_PARAMETER;
    *Attributes = 0x4FEFF;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fvSetVolumeAttributes(EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI fvReadFile(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                             UINTN *BufferSize, UINT8 *FoundType, UINT32 *FileAttributes, UINT32 *AuthenticationStatus)
{
    Volume *v = fromFv(This);
    if (!v || !NameGuid || !FoundType || !FileAttributes || !AuthenticationStatus)
        return EFI_INVALID_PARAMETER;
    UINT32 at = 0, size = 0;
    UINT8 type = 0;
    if (!findFile(v, NameGuid, &at, &size, &type))
        return EFI_NOT_FOUND;
    *FoundType = type;
    *FileAttributes = 0;
    *AuthenticationStatus = 0;
    if (!Buffer) {
        if (!BufferSize)
            return EFI_INVALID_PARAMETER;
        *BufferSize = size;
        return EFI_SUCCESS;
    }
    if (!BufferSize)
        return EFI_INVALID_PARAMETER;
    return giveBuffer(boardChip().array() + v->offset + at, size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI fvReadSection(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, UINT8 SectionType,
                                UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus)
{
    Volume *v = fromFv(This);
    if (!v || !NameGuid || !Buffer || !BufferSize || !AuthenticationStatus)
        return EFI_INVALID_PARAMETER;
    UINT32 at = 0, size = 0;
    UINT8 type = 0;
    if (!findFile(v, NameGuid, &at, &size, &type))
        return EFI_NOT_FOUND;
    const UINT8 *m = boardChip().array() + v->offset + at;
    UINTN seen = 0;
    for (UINT32 s = 0; s + 4 <= size;) {
        UINT32 ssize = get24(m + s);
        if (ssize < 4 || (UINT64)s + ssize > size)
            break;
        if (m[s + 3] == SectionType && seen++ == SectionInstance) {
            *AuthenticationStatus = 0;
            return giveBuffer(m + s + 4, ssize - 4, Buffer, BufferSize);
        }
        s = (s + ssize + 3) & ~3u;
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fvWriteFile(EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, VOID *) { return EFI_WRITE_PROTECTED; }

EFI_STATUS EFIAPI fvGetNextFile(EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, UINT8 *FileType, EFI_GUID *NameGuid,
                                UINT32 *Attributes, UINTN *Size)
{
    Volume *v = fromFv(This);
    if (!v || !Key || !FileType || !NameGuid || !Attributes || !Size)
        return EFI_INVALID_PARAMETER;
    UINT32 next;
    memcpy(&next, Key, 4);
    const UINT8 *m = boardChip().array() + v->offset;
    UINT32 at = next ? next : firstFile(v), size = 0;
    for (; fileAt(v, at, &size); at = (at + size + 7) & ~7u) {
        if (m[at + 23] != EFI_FILE_STATE_VALID || (*FileType && m[at + 18] != *FileType))
            continue;
        memcpy(NameGuid, m + at, 16);
        *FileType = m[at + 18];
        *Attributes = 0;
        *Size = size - 24;
        UINT32 after = (at + size + 7) & ~7u;
        memcpy(Key, &after, 4);
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fvGetInfo(EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI fvSetInfo(EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *)
{
    return EFI_UNSUPPORTED;
}

bool validHeader(const UINT8 *m, UINT32 at, UINT32 chipSize, UINT32 *length, UINT32 *blockSize, UINT32 *blocks)
{
    if (get32(m + at + 40) != EFI_FVH_SIGNATURE)
        return false;
    UINT32 hlen = m[at + 48] | m[at + 49] << 8;
    if (hlen < 72 || hlen > 0x1000 || (hlen & 1))
        return false;
    UINT16 sum = 0;
    for (UINT32 i = 0; i < hlen; i += 2)
        sum = (UINT16)(sum + (m[at + i] | m[at + i + 1] << 8));
    if (sum)
        return false;
    UINT64 len;
    memcpy(&len, m + at + 32, 8);
    *blocks = get32(m + at + 56);
    *blockSize = get32(m + at + 60);
    if (!len || len > chipSize - at || (UINT64)*blocks * *blockSize != len || *blockSize < 512)
        return false;
    *length = (UINT32)len;
    return true;
}

void addVolume(UINT32 at, UINT32 length, UINT32 blockSize, UINT32 blocks)
{
    auto *v = new Volume;
    memset(v, 0, sizeof *v);
    v->offset = at;
    v->length = length;
    v->blockSize = blockSize;
    v->blocks = blocks;
    memcpy(&v->fs, boardChip().array() + at + 16, 16);
    v->fvb.GetAttributes = fvbGetAttributes;
    v->fvb.SetAttributes = fvbSetAttributes;
    v->fvb.GetPhysicalAddress = fvbGetPhysicalAddress;
    v->fvb.GetBlockSize = fvbGetBlockSize;
    v->fvb.Read = fvbRead;
    v->fvb.Write = fvbWrite;
    v->fvb.EraseBlocks = fvbEraseBlocks;
    v->fv.GetVolumeAttributes = fvGetVolumeAttributes;
    v->fv.SetVolumeAttributes = fvSetVolumeAttributes;
    v->fv.ReadFile = fvReadFile;
    v->fv.ReadSection = fvReadSection;
    v->fv.WriteFile = fvWriteFile;
    v->fv.GetNextFile = fvGetNextFile;
    v->fv.GetInfo = fvGetInfo;
    v->fv.SetInfo = fvSetInfo;
    v->fv.KeySize = 4;
    g_volumes.push_back(v);
    EFI_GUID fvbGuid = EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID, fvGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
    gBS->InstallProtocolInterface(&v->handle, &fvbGuid, EFI_NATIVE_INTERFACE, &v->fvb);
    UINT64 start = 0x100000000ull - boardChip().size() + at, end = start + length - 1;
    const UINT8 node[4] = {HARDWARE_DEVICE_PATH, 3, 24, 0};
    const UINT32 memoryType = 11; // memory-mapped I/O
    memcpy(v->path, node, 4);
    memcpy(v->path + 4, &memoryType, 4);
    memcpy(v->path + 8, &start, 8);
    memcpy(v->path + 16, &end, 8);
    const UINT8 endNode[4] = {END_DEVICE_PATH_TYPE, 0xFF, 4, 0};
    memcpy(v->path + 24, endNode, 4);
    EFI_GUID dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    gBS->InstallProtocolInterface(&v->handle, &dpGuid, EFI_NATIVE_INTERFACE, v->path);
    if (guidEq(&v->fs, &kFfs2))
        gBS->InstallProtocolInterface(&v->handle, &fvGuid, EFI_NATIVE_INTERFACE, &v->fv);
}

// The NVRAM region that the flash map of the firmware names, if any.
bool nvramRegion(UINT32 *offset, UINT32 *size)
{
    for (Volume *v : g_volumes) {
        if (!guidEq(&v->fs, &kFfs2))
            continue;
        UINT32 at = 0, n = 0;
        UINT8 type = 0;
        if (!findFile(v, &UefiSimFlashMapFile, &at, &n, &type) || n < 4 + kMapHeader)
            continue;
        const UINT8 *map = boardChip().array() + v->offset + at + 4;
        UINT32 mapSize = n - 4;
        UINT32 table = get32(map + 8), count = get32(map + 28), base = get32(map + 16);
        for (UINT32 i = 0; i < count && (UINT64)table + 32 * (UINT64)(i + 1) <= mapSize; ++i) {
            const UINT8 *r = map + table + 32 * i;
            if (memcmp(r + 16, &UefiSimRegionNvram, 16) != 0)
                continue;
            UINT64 off = (UINT64)base + get32(r), sz = get32(r + 4);
            if (off + sz > boardChip().size() || sz < 0x2000 || (off & 0xFFF))
                return false;
            *offset = (UINT32)off;
            *size = (UINT32)sz;
            return true;
        }
    }
    return false;
}

} // namespace

bool flashNvRegion(UINT32 *Offset, UINT32 *Size) { return nvramRegion(Offset, Size); }

std::vector<UINT8> defaultFirmware() { return UefiSimBuildFirmware(UefiSimFirmware()); }

void volumesInit()
{
    volumesReset();
    FlashChip &chip = boardChip();
    const UINT8 *m = chip.array();
    for (UINT32 at = 0; at + 0x1000 <= chip.size();) {
        UINT32 length = 0, blockSize = 0, blocks = 0;
        if (validHeader(m, at, chip.size(), &length, &blockSize, &blocks)) {
            addVolume(at, length, blockSize, blocks);
            at += (length + 0xFFF) & ~0xFFFu;
        } else {
            at += 0x1000;
        }
    }
    UINT32 nvAt = 0, nvSize = 0;
    if (!nvramRegion(&nvAt, &nvSize))
        return;
    for (Volume *v : g_volumes)
        if (v->offset == nvAt)
            return;
    // The NVRAM volume's header is gone (a cut while the store rewrote it): a fresh one.
    UINT32 block = (nvSize % 0x10000) == 0 ? 0x10000 : 0x1000;
    std::vector<UINT8> h = volumeHeader(UefiSimVarStoreVolume, block, nvSize / block);
    if (!chip.erase(nvAt, block) || chip.program(nvAt, (UINT32)h.size(), h.data()) != h.size())
        return;
    addVolume(nvAt, nvSize, block, nvSize / block);
}

void volumesReset()
{
    for (Volume *v : g_volumes)
        delete v; // the handles went with the core
    g_volumes.clear();
}

} // namespace uefisim

using namespace uefisim;

std::vector<UefiSimRegion> UefiSimFirmware::DefaultRegions()
{
    return {
        {0x000000, 0x010000, 0x04, UefiSimRegionDescriptor}, {0x010000, 0x040000, 0x02, UefiSimRegionNvram},
        {0x050000, 0x010000, 0x08, UefiSimRegionFtw},        {0x060000, 0x0F0000, 0x00, UefiSimRegionMain},
        {0x150000, 0x010000, 0x10, UefiSimRegionDmi},        {0x160000, 0x0A0000, 0x00, UefiSimRegionRecovery},
    };
}

std::vector<UINT8> UefiSimFlashMap(const UefiSimFirmware &f)
{
    std::vector<UINT8> m(kMapHeader + 32 * f.Regions.size(), 0);
    UINT32 end = 0;
    for (auto &r : f.Regions)
        end = r.Offset + r.Size > end ? r.Offset + r.Size : end;
    put32(m, 0, f.Signature);
    put32(m, 4, f.Revision);
    put32(m, 8, kMapHeader);
    put32(m, 12, f.Schema);
    put32(m, 16, 0);
    put32(m, 20, end);
    put32(m, 24, f.EraseBlock);
    put32(m, 28, (UINT32)f.Regions.size());
    memcpy(m.data() + 40, f.Version.c_str(), f.Version.size() < 63 ? f.Version.size() : 63);
    memcpy(m.data() + 104, f.Datecode.c_str(), f.Datecode.size() < 31 ? f.Datecode.size() : 31);
    for (size_t i = 0; i < f.Regions.size(); ++i) {
        size_t at = kMapHeader + 32 * i;
        put32(m, at, f.Regions[i].Offset);
        put32(m, at + 4, f.Regions[i].Size);
        put32(m, at + 8, f.Regions[i].Flags);
        memcpy(m.data() + at + 16, &f.Regions[i].Type, 16);
    }
    return m;
}

std::vector<UINT8> UefiSimBuildFirmware(const UefiSimFirmware &f)
{
    UINT32 end = 0;
    for (auto &r : f.Regions)
        end = r.Offset + r.Size > end ? r.Offset + r.Size : end;
    std::vector<UINT8> img(end, 0xFF);
    for (auto &r : f.Regions) {
        UINT8 *p = img.data() + r.Offset;
        if (guidEq(&r.Type, &UefiSimRegionNvram)) {
            UINT32 block = f.NvBlock ? f.NvBlock : 0x10000;
            std::vector<UINT8> h = volumeHeader(UefiSimVarStoreVolume, block, r.Size / block);
            memcpy(p, h.data(), h.size());
        } else if (guidEq(&r.Type, &UefiSimRegionMain)) {
            std::vector<UINT8> fv(r.Size, 0xFF);
            std::vector<UINT8> h = volumeHeader(kFfs2, 0x1000, r.Size / 0x1000);
            memcpy(fv.data(), h.data(), h.size());
            size_t at = h.size();
            appendFile(fv, at, UefiSimFlashMapFile, EFI_FV_FILETYPE_RAW, EFI_SECTION_RAW, UefiSimFlashMap(f));
            std::vector<UINT8> code(0x20000);
            fillPattern(code.data(), code.size(), "code " + f.Version);
            appendFile(fv, at, kCodeFile, EFI_FV_FILETYPE_FREEFORM, EFI_SECTION_RAW, code);
            for (auto &file : f.Files)
                appendFile(fv, at, file.Name, file.Type, file.SectionType, file.Data);
            memcpy(p, fv.data(), fv.size());
        } else if (guidEq(&r.Type, &UefiSimRegionRecovery)) {
            fillPattern(p, r.Size, "recovery " + f.Version);
        } else if (guidEq(&r.Type, &UefiSimRegionDescriptor)) {
            fillPattern(p, 0x1000, "descriptor");
        }
    }
    return img;
}

namespace {

bool readWhole(const std::string &path, std::vector<UINT8> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    UINT8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

bool parseGuid(const char *t, EFI_GUID *g)
{
    unsigned d1, d2, d3, b[8];
    if (sscanf(t, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
               &b[6], &b[7]) != 11)
        return false;
    g->Data1 = d1;
    g->Data2 = (UINT16)d2;
    g->Data3 = (UINT16)d3;
    for (int i = 0; i < 8; ++i)
        g->Data4[i] = (UINT8)b[i];
    return true;
}

} // namespace

std::vector<UefiSimFile> UefiSimFirmwareFiles(const std::string &Dir)
{
    std::vector<UefiSimFile> files;
    FILE *list = fopen((Dir + "/files.txt").c_str(), "r");
    if (!list)
        return files;
    char guid[64], name[512];
    unsigned type = 0;
    while (fscanf(list, "%63s %u %511s", guid, &type, name) == 3) {
        UefiSimFile f;
        if (!parseGuid(guid, &f.Name) || !readWhole(Dir + "/" + name, &f.Data))
            continue;
        f.Type = EFI_FV_FILETYPE_RAW;
        f.SectionType = (UINT8)type;
        files.push_back(f);
    }
    fclose(list);
    return files;
}

bool UefiSimFirmwareImage(const EFI_GUID &Name, const std::string &Path, UefiSimFile *File)
{
    File->Name = Name;
    File->Type = 0x09; // an application
    File->SectionType = 0x10; // PE32
    return readWhole(Path, &File->Data);
}
