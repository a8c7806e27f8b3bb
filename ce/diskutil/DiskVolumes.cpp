// Volumes: the boot-sector classifier, volume labels, renames, formats, creation and deletion.
#include <string.h>

#include <set>
#include <vector>

#include "Diskwarden.h"
#include "fatutil.h"

namespace {

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Writes a FAT boot sector with a new 11-byte label, and the FAT32 backup copy with it (a
// volume whose two boot sectors differ fails its check).
int writeBootLabel(DwSectors &io, uint8_t *boot, DWORD kind, const char *label11)
{
    memcpy(&boot[kind == DWORD(FsKind::Fat32) ? 71 : 43], label11, 11);
    int r = io.write(0, 1, boot);
    uint32_t backup = le16(boot + 50), reserved = le16(boot + 14);
    if (!r && kind == DWORD(FsKind::Fat32) && backup > 0 && backup < reserved && backup != 0xFFFF) {
        std::vector<uint8_t> copy(512);
        if (io.read(backup, 1, copy.data()) == 0 && ClassifyBootSector(copy.data(), 512, nullptr) == kind) {
            memcpy(&copy[71], label11, 11);
            r = io.write(backup, 1, copy.data());
        }
    }
    return r;
}

struct HandleSectors : DwSectors {
    explicit HandleSectors(HANDLE part) : h(part) {}
    int read(DWORD sector, DWORD count, uint8_t *buffer) override
    {
        return ReadSectors(h, sector, count, buffer, count * kDwBytesPerSector);
    }
    int write(DWORD sector, DWORD count, const uint8_t *buffer) override
    {
        return WriteSectors(h, sector, count, buffer, count * kDwBytesPerSector);
    }
    HANDLE h;
};

// The root directory's places of a FAT or exFAT volume.
struct Geometry {
    DWORD kind = 0;
    uint32_t sectorBytes = 512;
    uint32_t clusterSectors = 0;
    uint64_t dataStart = 0; // FAT32/exFAT: sector of cluster 2; FAT12/16: the root's sector
    uint32_t rootCluster = 0;
    uint32_t fatStart = 0;
    uint64_t clusters = 0;
};

// False (with a line) when the boot sector's fields cannot place the root directory.
bool geometry(const uint8_t *b, DWORD kind, Geometry *g)
{
    g->kind = kind;
    if (kind == DWORD(FsKind::ExFat)) {
        g->sectorBytes = 1u << (b[108] & 31);
        g->clusterSectors = b[109] < 25 ? 1u << b[109] : 0;
        g->dataStart = le32(b + 88);
        g->rootCluster = le32(b + 96);
        g->fatStart = le32(b + 80);
        g->clusters = le32(b + 92);
    } else {
        uint32_t reserved = le16(b + 14), fats = b[16], fat16 = le16(b + 22);
        g->clusterSectors = b[13];
        g->fatStart = reserved;
        if (kind == DWORD(FsKind::Fat32)) {
            uint32_t fatSize = le32(b + 36), total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
            g->dataStart = reserved + uint64_t(fats) * fatSize;
            g->rootCluster = le32(b + 44);
            g->clusters = g->clusterSectors && total > g->dataStart ? (total - g->dataStart) / g->clusterSectors : 0;
            if (fatSize == 0)
                g->clusters = 0;
        } else {
            g->dataStart = reserved + uint64_t(fats) * fat16;
            g->clusters = fat16 ? 1 : 0;
        }
    }
    if (g->clusterSectors == 0 || g->clusters == 0 || g->fatStart == 0 || g->dataStart == 0 ||
        (kind != DWORD(FsKind::Fat12) && kind != DWORD(FsKind::Fat16) &&
         (g->rootCluster < 2 || g->rootCluster - 2 >= g->clusters)) ||
        uint64_t(g->clusterSectors) * 512 > (32u << 20)) {
        DwPrint(u"VolumeLabel: the boot sector gives no root directory\r\n");
        return false;
    }
    return true;
}

// The next cluster of a chain from the FAT; the last pair of sectors read serves again. 0 at
// the chain's end or a bad entry.
struct FatWalk {
    DwSectors &io;
    const Geometry &g;
    uint64_t pair = UINT64_MAX;
    std::vector<uint8_t> buf = std::vector<uint8_t>(1024);
    uint64_t steps = 0;

    uint32_t next(uint32_t cluster, int *error)
    {
        if (++steps > g.clusters) {
            DwPrint(u"VolumeLabel: the cluster chain does not end\r\n");
            return 0;
        }
        uint64_t byte = uint64_t(cluster) * 4, sector = g.fatStart + byte / 512;
        if (pair == UINT64_MAX || sector < pair || sector >= pair + 2) {
            if (sector > 0xFFFFFFFEull) {
                return 0;
            }
            int r = io.read(DWORD(sector), 2, buf.data());
            if (r) {
                *error = r;
                return 0;
            }
            pair = sector;
        }
        uint32_t v = le32(&buf[(sector - pair) * 512 + byte % 512]) & 0x0FFFFFFF;
        if (v >= 0x0FFFFFF8 || v == 0)
            return 0;
        if (v == 1 || v == 0x0FFFFFF7 || v - 2 >= g.clusters) {
            DwPrint(u"VolumeLabel: bad cluster %u in the root directory's chain\r\n", unsigned(v));
            return 0;
        }
        return v;
    }
};

} // namespace

DWORD ClassifyBootSector(const uint8_t *b, DWORD length, DWORD *fats)
{
    if (length != 512 || b[510] != 0x55 || b[511] != 0xAA || (b[0] != 0xEB && b[0] != 0xE9 && b[0] != 0x90))
        return 0;
    bool zero = true;
    for (int i = 11; i < 64; ++i)
        zero = zero && !b[i];
    if (zero && b[108] == 9 && le32(b + 92) && (b[110] == 1 || b[110] == 2) && le32(b + 84)) {
        if (fats)
            *fats = b[110];
        return DWORD(FsKind::ExFat);
    }
    uint32_t bps = le16(b + 11), spc = b[13], reserved = le16(b + 14), nfats = b[16], rootEntries = le16(b + 17);
    uint32_t total16 = le16(b + 19), fat16 = le16(b + 22), total32 = le32(b + 32), fat32 = le32(b + 36);
    if (bps != 512 || nfats < 1 || spc == 0 || (!total16 && !total32))
        return 0;
    if (fats)
        *fats = nfats;
    if (fat16) {
        // Data clusters decide, as the FAT rules have it (not total sectors per cluster).
        uint64_t total = total16 ? total16 : total32;
        uint64_t meta = reserved + uint64_t(nfats) * fat16 + (rootEntries * 32 + 511) / 512;
        uint64_t clusters = total > meta ? (total - meta) / spc : 0;
        return clusters < 4085 ? DWORD(FsKind::Fat12) : DWORD(FsKind::Fat16);
    }
    if (fat32 && le16(b + 42) == 0)
        return DWORD(FsKind::Fat32);
    return 0;
}

const WCHAR *FsKindName(DWORD kind)
{
    switch (FsKind(kind)) {
    case FsKind::Fat12: return u"FAT12";
    case FsKind::Fat16: return u"FAT16";
    case FsKind::Fat32: return u"FAT32";
    case FsKind::ExFat: return u"ExFAT";
    default: return u"Unknown";
    }
}

int VolumeLabelOn(DwSectors &io, DWORD bytesPerSector, char *text, DWORD length, LabelMode mode)
{
    if (bytesPerSector != 512)
        return 87;
    std::vector<uint8_t> boot(512);
    int r = io.read(0, 1, boot.data());
    if (r)
        return r;
    DWORD kind = ClassifyBootSector(boot.data(), 512, nullptr);
    if (kind < 1 || kind > 4)
        return 11;
    bool exfat = kind == DWORD(FsKind::ExFat);
    size_t textLen = mode == LabelMode::Write ? length : 0;
    if (mode == LabelMode::Write && textLen > 11)
        return 87;
    if (mode == LabelMode::Read && length)
        text[0] = 0;
    Geometry g;
    if (!geometry(boot.data(), kind, &g))
        return 11;
    if (g.sectorBytes != 512)
        return 11;
    bool fixedRoot = kind == DWORD(FsKind::Fat12) || kind == DWORD(FsKind::Fat16);
    FatWalk walk{io, g};
    uint32_t cluster = g.rootCluster;
    std::vector<uint8_t> unit(size_t(g.clusterSectors) * 512);
    for (;;) {
        uint64_t sector = fixedRoot ? g.dataStart : g.dataStart + uint64_t(cluster - 2) * g.clusterSectors;
        if (sector + g.clusterSectors > 0xFFFFFFFFull)
            return 11;
        r = io.read(DWORD(sector), g.clusterSectors, unit.data());
        if (r)
            return r;
        for (size_t i = 0; i + 32 <= unit.size(); i += 32) {
            uint8_t *e = &unit[i];
            if (e[0] == 0) {
                if (mode == LabelMode::Read || textLen == 0)
                    return 0;
                // No label yet: the first unused entry becomes one.
                memset(e, 0, 32);
                if (exfat) {
                    e[0] = 0x83;
                    e[1] = uint8_t(textLen);
                    for (size_t c = 0; c < textLen; ++c)
                        e[2 + 2 * c] = uint8_t(text[c]);
                } else {
                    memset(e, ' ', 11);
                    memcpy(e, text, textLen);
                    e[11] = 0x08;
                }
                return io.write(DWORD(sector), g.clusterSectors, unit.data());
            }
            bool label = exfat ? e[0] == 0x83 : (e[0] != 0xE5 && e[11] != 0x0F && (e[11] & 0x08));
            if (!label)
                continue;
            if (mode == LabelMode::Read) {
                DWORD n = 0;
                if (exfat) {
                    // The low bytes of the label's characters ('?' for one above 0xFF).
                    unsigned count = e[1] > 11 ? 11 : e[1];
                    for (unsigned c = 0; c < count && n + 1 < length; ++c)
                        text[n++] = e[3 + 2 * c] ? '?' : char(e[2 + 2 * c]);
                } else {
                    for (int c = 0; c < 11 && n + 1 < length; ++c)
                        text[n++] = char(e[c]);
                }
                if (length)
                    text[n] = 0;
                return 0;
            }
            if (exfat) {
                if (textLen == 0) {
                    memset(e + 2, 0, 22);
                } else {
                    e[1] = uint8_t(textLen);
                    memset(e + 2, 0, 22);
                    for (size_t c = 0; c < textLen; ++c)
                        e[2 + 2 * c] = uint8_t(text[c]);
                }
            } else if (textLen == 0) {
                // Zeros would end the directory here and hide what follows: the entry is
                // deleted instead, and the boot sector says "NO NAME" as a volume without a
                // label does.
                memset(e, 0, 11);
                e[0] = 0xE5;
                r = io.write(DWORD(sector), g.clusterSectors, unit.data());
                if (r)
                    return r;
                return writeBootLabel(io, boot.data(), kind, "NO NAME    ");
            } else {
                memset(e, ' ', 11);
                memcpy(e, text, textLen);
            }
            return io.write(DWORD(sector), g.clusterSectors, unit.data());
        }
        if (fixedRoot)
            return 0;
        int err = 0;
        cluster = walk.next(cluster, &err);
        if (err)
            return err;
        if (!cluster)
            return 0;
    }
}

int VolumeLabel(HANDLE partition, DWORD bytesPerSector, char *text, DWORD length, LabelMode mode)
{
    HandleSectors io(partition);
    return VolumeLabelOn(io, bytesPerSector, text, length, mode);
}

int NamePartition(const WCHAR *disk, const WCHAR *partition, const WCHAR *newName, int force)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE)
        return 15;
    HANDLE part = OpenPartition(store, partition);
    if (part == INVALID_HANDLE_VALUE) {
        int e = int(GetLastError());
        CloseHandle(store);
        return e;
    }
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    int result = 0;
    if (!GetPartitionInfo(part, &pi)) {
        result = int(GetLastError());
    } else {
        BYTE t = pi.bPartType;
        bool fat = t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0E || t == 0x0B || t == 0x0C;
        if (!fat && !force) {
            result = 11;
        } else {
            STOREINFO si;
            si.cbSize = sizeof si;
            GetStoreInfo(store, &si);
            std::vector<uint8_t> sector(si.dwBytesPerSector >= 512 && si.dwBytesPerSector <= 4096 ? si.dwBytesPerSector
                                                                                                  : 512);
            bool dismounted = DismountPartition(part);
            result = ReadSectors(part, 0, 1, sector.data(), DWORD(sector.size()));
            if (!result) {
                DWORD kind = ClassifyBootSector(sector.data(), 512, nullptr);
                if (kind >= 1 && kind <= 3 && sector.size() == 512) {
                    char label[12] = {};
                    WideCharToMultiByte(CP_ACP, 0, newName, int(wcsnlen(newName, 11)), label, 11, nullptr, nullptr);
                    size_t n = strnlen(label, 11);
                    char padded[12] = "           ";
                    memcpy(padded, label, n);
                    HandleSectors io(part);
                    result = writeBootLabel(io, sector.data(), kind, padded);
                    // The root directory's label says the same, as the volume's check wants.
                    if (!result && n)
                        result = VolumeLabelOn(io, 512, label, DWORD(n), LabelMode::Write);
                }
            }
            if (!RenamePartition(part, newName) && !result)
                result = int(GetLastError());
            if (dismounted) {
                Sleep(0);
                // A failure before stays the result: the mount's success does not hide it.
                int mounted = MountPartition(part) ? 1 : int(GetLastError());
                if (!result)
                    result = mounted;
            }
        }
    }
    CloseHandle(part);
    CloseHandle(store);
    return result;
}

int FormatPartFs(const WCHAR *disk, const WCHAR *partition, DWORD clusterBytes, DWORD kind)
{
    HMODULE lib = LoadLibraryW(u"fatutil.dll");
    if (!lib) {
        int e = int(GetLastError());
        DwPrint(u"ERR: Can't find fatutil.dll!\r\n");
        return e;
    }
    auto format =
        reinterpret_cast<PFN_FORMATVOLUMEEX>(reinterpret_cast<void *>(GetProcAddressW(lib, u"FormatVolumeEx")));
    if (!format) {
        int e = int(GetLastError());
        DwPrint(u"ERR: Can't find function FormatVolumeEx in fatutil.dll!\r\n");
        FreeLibrary(lib);
        return e;
    }
    FORMAT_PARAMS fp;
    memset(&fp, 0, sizeof fp);
    fp.cbSize = sizeof fp;
    fp.dwClusterSize = clusterBytes;
    fp.dwRootEntries = 512;
    switch (FsKind(kind)) {
    case FsKind::ExFat: fp.dwFlags = FATUTIL_FORMAT_EXFAT, fp.dwFatVersion = 64, fp.dwNumFats = 1; break;
    case FsKind::TFat: fp.dwFlags = FATUTIL_FORMAT_TFAT, fp.dwFatVersion = 32, fp.dwNumFats = 2; break;
    default: fp.dwFlags = 0, fp.dwFatVersion = 32, fp.dwNumFats = 1; break;
    }
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        FreeLibrary(lib);
        return 15;
    }
    HANDLE part = OpenPartition(store, partition);
    if (part == INVALID_HANDLE_VALUE) {
        int e = int(GetLastError());
        CloseHandle(store);
        FreeLibrary(lib);
        return e;
    }
    if (!DismountPartition(part))
        DwPrint(u"   DismountPartition FAILED!!!!  err: %d\r\n", int(GetLastError()));
    DwPrint(u"Formatting Volume: \r\n");
    DWORD r = format(part, &fp);
    CloseHandle(part);
    CloseHandle(store);
    int result = 0;
    if (r != 0) {
        SetLastError(r);
        DwPrint(u"ERR: Could not FormatParition \"%s\", err %d.\r\n", disk, int(r));
        DwPrint(u"   dwFatVersion          %d\r\n", int(fp.dwFatVersionOut));
        DwPrint(u"   dwNumFats             %d\r\n", int(fp.dwNumFatsOut));
        DwPrint(u"   dwReservedSectors     %d\r\n", int(fp.dwReservedSectors));
        DwPrint(u"   dwRootSectors         %d\r\n", int(fp.dwRootSectors));
        DwPrint(u"   dwTotalSectors        %d\r\n", int(fp.dwTotalSectors));
        DwPrint(u"   dwSectorsPerFat       %d\r\n", int(fp.dwSectorsPerFat));
        DwPrint(u"   dwTotalSectors        %d\r\n\r\n", int(fp.dwTotalSectors2));
        result = int(r);
    } else {
        int n = NamePartition(disk, partition, partition, 0);
        (void)n; // exFAT carries no boot-sector label: 11 is expected there
    }
    FreeLibrary(lib);
    return result;
}

int MyCreatePartitionSectors(const WCHAR *disk, const WCHAR *parent, const WCHAR *name, uint64_t sectors, bool extended)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    DwPrint(u"MyCreatePartition: Store: %s, PartName: %s, Size: %d\r\n", disk, name, int(sectors * 512 / 1048576));
    STOREINFO si;
    si.cbSize = sizeof si;
    if (!GetStoreInfo(store, &si)) {
        int e = int(GetLastError());
        DwPrint(u"GetStoreInfo FAILED\r\n");
        CloseHandle(store);
        return e;
    }
    HANDLE target = store, parentHandle = INVALID_HANDLE_VALUE;
    if (parent && *parent) {
        parentHandle = OpenPartition(store, parent);
        if (parentHandle == INVALID_HANDLE_VALUE)
            DwPrint(u"OpenPartition %s FAILED: %d\r\n", parent, int(GetLastError()));
        // Partitions are made in the store's table either way.
    }
    BOOL ok = extended ? CreatePartitionEx(target, name, 0x05, SECTORNUM(sectors))
                       : CreatePartition(target, name, SECTORNUM(sectors));
    int result = 0;
    if (!ok) {
        result = int(GetLastError());
        DwPrint(u"CreatePartition %s FAILED: %d\r\n", name, result);
    }
    if (parentHandle != INVALID_HANDLE_VALUE)
        CloseHandle(parentHandle);
    CloseHandle(store);
    return result;
}

int MyCreatePartition(const WCHAR *disk, const WCHAR *parent, const WCHAR *name, DWORD sizeMb, bool extended)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    bool ok = GetStoreInfo(store, &si);
    DWORD e = GetLastError();
    CloseHandle(store);
    if (!ok || si.dwBytesPerSector == 0) {
        DwPrint(u"MyCreatePartition: Store: %s, PartName: %s, Size: %d\r\n", disk, name, int(sizeMb));
        DwPrint(u"GetStoreInfo FAILED\r\n");
        return int(e ? e : ERROR_INVALID_PARAMETER);
    }
    return MyCreatePartitionSectors(disk, parent, name, uint64_t(sizeMb) * 1048576 / si.dwBytesPerSector, extended);
}

int DeletePartByName(const WCHAR *disk, const WCHAR *partition)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    HANDLE part = OpenPartition(store, partition);
    if (part == INVALID_HANDLE_VALUE) {
        int e = int(GetLastError());
        DwPrint(u"OpenPartition %s FAILED\r\n", partition);
        CloseHandle(store);
        return e;
    }
    DismountPartition(part);
    CloseHandle(part);
    int result = DeletePartition(store, partition) ? 0 : int(GetLastError());
    CloseHandle(store);
    return result;
}

static void printEntry(const uint8_t *e, bool ebr, int number)
{
    if (ebr)
        DwPrint(u"\t>Part_BootInd: 0x%x\n", e[0]);
    else
        DwPrint(u"\t>Parition: %d, Part_BootInd: 0x%x\n", number, e[0]);
    DwPrint(u"\t Part_FirstHead: 0x%x\n", e[1]);
    DwPrint(u"\t Part_FirstSector: 0x%x\n", e[2]);
    DwPrint(u"\t Part_FirstTrack: 0x%x\n", e[3]);
    DwPrint(u"\t Part_FileSystem: 0x%x\n", e[4]);
    DwPrint(u"\t Part_LastHead: 0x%x\n", e[5]);
    DwPrint(u"\t Part_LastSector: 0x%x\n", e[6]);
    DwPrint(u"\t Part_LastTrack: 0x%x\n", e[7]);
    DwPrint(u"\t Part_StartSector: 0x%x\n", le32(e + 8));
    DwPrint(u"\t Part_TotalSectors: 0x%x\n", le32(e + 12));
}

int MarkReadOnlyOn(DwSectors &io, int number)
{
    uint8_t mbr[512];
    int r = io.read(0, 1, mbr);
    if (r)
        return r;
    int counted = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t *e = mbr + 446 + 16 * i;
        printEntry(e, false, counted);
        if (e[4] == 0x05 || e[4] == 0x0F) {
            uint32_t ext = le32(e + 8);
            DwPrint(u"--> Extended partition: StartSector: 0x%0x\n", unsigned(ext));
            uint32_t rec = ext;
            std::set<uint32_t> seen;
            uint8_t ebr[512];
            uint32_t total = le32(e + 12);
            while (total != 0) {
                if (!seen.insert(rec).second || seen.size() > 128) {
                    DwPrint(u"--> EBR chain loops back to 0x%0x, walk ended\n", unsigned(rec));
                    break;
                }
                if (io.read(rec, 1, ebr) != 0)
                    break;
                const uint8_t *first = ebr + 446, *link = ebr + 462;
                DwPrint(u"--> 1st EBR: %d, StartSector: 0x%0x, Size: %ld MB\n", counted, unsigned(rec),
                        long(uint64_t(le32(first + 12)) * 512 / 1048576));
                printEntry(first, true, counted);
                if (first[4] == 0) {
                    // An empty record (the chain's head once its partition went) is none.
                } else if (counted == number) {
                    DwPrint(u"\tFound the requested Partition\r\n");
                    ebr[446] |= 0x02;
                    r = io.write(rec, 1, ebr);
                    if (r)
                        return r;
                    DwPrint(u"\t Wrote the EBR updated with Read-Only\r\n");
                    return 0;
                } else {
                    ++counted;
                }
                total = link[4] == 0x05 || link[4] == 0x0F ? le32(link + 12) : 0;
                rec = ext + le32(link + 8);
            }
            continue;
        }
        if (e[4] == 0)
            continue; // empty entries are no partition of the search order
        if (counted == number) {
            e[0] |= 0x02;
            r = io.write(0, 1, mbr);
            if (r)
                return r;
            DwPrint(u"\t Wrote the MBR updated with Read-Only\r\n");
            return 0;
        }
        ++counted;
    }
    return 0;
}

uint32_t TarskReserve(uint64_t biggest)
{
    uint32_t quarter = uint32_t(biggest / 4);
    if (quarter < 921600)
        return 921600;
    if (quarter > 0x400000)
        return 0x400000;
    return quarter;
}
