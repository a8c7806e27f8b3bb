// Store and partition commands.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "fatutil.h"

namespace {

// "DSK1:Parent" -> disk "DSK1:" and the parent partition "Parent" (empty when none).
void splitDisk(const WCHAR *arg, std::u16string *disk, std::u16string *parent)
{
    std::u16string a = arg;
    size_t colon = a.find(u':');
    if (colon != std::u16string::npos && colon + 1 < a.size()) {
        *parent = a.substr(colon + 1);
        *disk = a.substr(0, colon + 1);
    } else {
        *disk = a;
        parent->clear();
    }
}

std::u16string lower(const WCHAR *s)
{
    std::u16string out;
    for (; *s; ++s)
        out += *s >= u'A' && *s <= u'Z' ? char16_t(*s + 32) : *s;
    return out;
}

DWORD megabytes(SECTORNUM sectors) { return DWORD((uint64_t(sectors) * kDwBytesPerSector) >> 20); }

int mountWorker(const WCHAR *disk)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    if (!GetStoreInfo(store, &si)) {
        int e = int(GetLastError());
        CloseHandle(store);
        return e;
    }
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    HANDLE f = FindFirstPartition(store, &pi);
    if (f == INVALID_HANDLE_VALUE) {
        DwPrint(u"Couldn't find the first partition to mount... EXISTING\r\n");
        CloseHandle(store);
        return 0;
    }
    int result = 1, mounted = 0;
    do {
        HANDLE part = OpenPartition(store, pi.szPartitionName);
        if (part == INVALID_HANDLE_VALUE) {
            DwPrint(u"Couldn't open partition: [%s] \r\n", pi.szPartitionName);
            pi.cbSize = sizeof pi;
            continue;
        }
        if (pi.dwAttributes & PARTITION_ATTRIBUTE_MOUNTED) {
            DwPrint(u"%s is already mounted at: [%s]\r\n", pi.szPartitionName, pi.szVolumeName);
            CloseHandle(part);
            pi.cbSize = sizeof pi;
            continue;
        }
        char label[33] = {};
        std::u16string name = pi.szPartitionName;
        if (VolumeLabel(part, si.dwBytesPerSector, label, 32, LabelMode::Read) == 0 && label[0]) {
            WCHAR wide[33] = {};
            MultiByteToWideChar(CP_ACP, 0, label, -1, wide, 33);
            size_t n = wcslen(wide);
            while (n > 2 && wide[n - 1] == u' ')
                wide[--n] = 0;
            if (RenamePartition(part, wide))
                name = wide;
        }
        if (!MountPartition(part)) {
            DwPrint(u"Couldn't Mount partition: [%S] \r\n", label);
            result = 0;
            CloseHandle(part);
            pi.cbSize = sizeof pi;
            continue;
        }
        CloseHandle(part);
        part = OpenPartition(store, name.c_str());
        if (part == INVALID_HANDLE_VALUE) {
            DwPrint(u"Could not open partition: [%s]: %d \r\n", name.c_str(), int(GetLastError()));
            pi.cbSize = sizeof pi;
            continue;
        }
        PARTINFO now;
        now.cbSize = sizeof now;
        GetPartitionInfo(part, &now);
        DwPrint(u"  Mounted partition: %d, at [%s]\r\n", mounted++, now.szVolumeName);
        CloseHandle(part);
        pi.cbSize = sizeof pi;
    } while (FindNextPartition(f, &pi));
    FindClosePartition(f);
    CloseHandle(store);
    return result;
}

} // namespace

int ListStores(const WCHAR *, int, WCHAR **)
{
    STOREINFO stores[kDwMaxStores];
    DWORD count = 0;
    int r = EnumerateStores(stores, kDwMaxStores, &count);
    if (r == 14)
        DwPrint(u"\r\nMore than %d drives found. Only first %d listed\r\n\r\n", 8, 8);
    if (count == 0) {
        DwPrint(u"\r\nNo drives found\r\n\r\n");
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        STOREINFO &s = stores[i];
        DwPrint(u"\r\n******************************\r\nstore: %s   Dev: %s", s.szStoreName, s.szDeviceName);
        DwPrint(u"   dwDeviceClass           %x\r\n", unsigned(s.dwDeviceClass));
        DwPrint(u"   dwDeviceType            %x\r\n", unsigned(s.dwDeviceType));
        DwPrint(u"   StoreageID              %x\r\n", unsigned(s.sdi.cbSize));
        DwPrint(u"   dwDeviceFlags           %x\r\n", unsigned(s.dwDeviceFlags));
        DwPrint(u"   snNumSectors            %lld\r\n", (long long)s.snNumSectors);
        DwPrint(u"   dwBytesPerSector        %d\r\n", int(s.dwBytesPerSector));
        DwPrint(u"   snFreeSectors           %d\r\n", int(uint32_t(s.snFreeSectors)));
        DwPrint(u"   snBiggestPartCreatable  %d\r\n", int(uint32_t(s.snBiggestPartCreatable)));
        DwPrint(u"   dwAttributes            %d\r\n", int(s.dwAttributes));
        DwPrint(u"   dwPartitionCount        %d\r\n", int(s.dwPartitionCount));
        DwPrint(u"   dwMountCount            %d\r\n\r\n", int(s.dwMountCount));
        PrintStorageId(s.szDeviceName);
    }
    return 0;
}

int ListParts(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"ListPartitions <Disk Name>\r\n");
        DwPrint(u"\tListPartitions DSK1: \r\n");
        return 0;
    }
    static DwPartition parts[kDwMaxPartitions];
    DWORD count = 0;
    int r = EnumeratePartitions(argv[2], parts, kDwMaxPartitions, &count);
    if (r == 15) {
        DwPrint(u"\r\nCould not open drive %s\r\n\r\n", argv[2]);
        return 15;
    }
    if (r == 14)
        DwPrint(u"\r\nMore than %d partitions found. Only first %d listed\r\n\r\n", 32, 32);
    for (DWORD i = 0; i < count; ++i) {
        PARTINFO &p = parts[i].info;
        DWORD mb = megabytes(p.snNumSectors);
        std::u16string path = std::u16string(u"\\") + p.szPartitionName;
        ULONGLONG freeBytes = 0, total = 0, totalFree = 0;
        if (!GetDiskFreeSpaceExW(path.c_str(), &freeBytes, &total, &totalFree)) {
            DwPrint(u"ListParts: get disk free spaced FAILED: %s\r\n", path.c_str());
            totalFree = 0;
        }
        int freeMb = int(totalFree >> 20);
        if (mb >= 10)
            DwPrint(u"Part: %-11s Fmt:%s Size: %4d MB FreeSpace: %6d MB\r\n\tFS: %s  Vol: %s\r\n", p.szPartitionName,
                    FsKindName(parts[i].kind), int(mb), freeMb, p.szFileSys, p.szVolumeName);
        else
            DwPrint(u"Part: %-11s Fmt:%s Size: %6d KB FreeSpace: %6d MB\r\n\tFS: %s  Vol: %s\r\n", p.szPartitionName,
                    FsKindName(parts[i].kind), int(uint64_t(p.snNumSectors) * 512 / 1024), freeMb, p.szFileSys,
                    p.szVolumeName);
    }
    DwPrint(u"\r\n");
    return r;
}

int ShowMount(const WCHAR *, int, WCHAR **)
{
    STOREINFO stores[kDwMaxStores];
    DWORD count = 0;
    if (EnumerateStores(stores, kDwMaxStores, &count) == 14)
        DwPrint(u"\r\nMore than %d drives found. Only first %d listed\r\n\r\n", 8, 8);
    static DwPartition parts[kDwMaxPartitions];
    for (DWORD i = 0; i < count; ++i) {
        DwPrint(u"\r\n******************************\r\nstore: %s   Dev: %s\r\n", stores[i].szStoreName,
                stores[i].szDeviceName);
        DwPrint(u"  Mounted Partitions:\r\n");
        DWORD n = 0;
        int r = EnumeratePartitions(stores[i].szDeviceName, parts, kDwMaxPartitions, &n);
        if (r == 15)
            DwPrint(u"\r\nCould not open drive %s\r\n\r\n", stores[i].szDeviceName);
        if (r == 14)
            DwPrint(u"\r\nMore than %d partitions found. Only first %d listed\r\n\r\n", 32, 32);
        int printed = 0;
        for (DWORD k = 0; k < n; ++k) {
            PARTINFO &p = parts[k].info;
            if (!(p.dwAttributes & PARTITION_ATTRIBUTE_MOUNTED))
                continue;
            DWORD mb = megabytes(p.snNumSectors);
            if (mb >= 10)
                DwPrint(u"    %-11s  FS Type: %s  Size: %6d MB\r\n\t\t NumSectors: %lld, Bytes: %lld\r\n",
                        p.szPartitionName, FsKindName(parts[k].kind), int(mb), (long long)p.snNumSectors,
                        (long long)(p.snNumSectors * 512));
            else
                DwPrint(u"    %-11s  FS Type: %s  Size: %8d KB\r\n", p.szPartitionName, FsKindName(parts[k].kind),
                        int(uint64_t(p.snNumSectors) * 512 / 1024));
            ++printed;
        }
        if (!printed)
            DwPrint(u"    No mounted partitions for this device\r\n");
    }
    return 0;
}

int Mount(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <Disk name> \r\n", word);
        DwPrint(u"\r\n%s DSK1: \r\n", word);
        return 0;
    }
    int r = mountWorker(argv[2]);
    if (r == 15)
        DwPrint(u"\r\nCould not open drive %s\r\n\r\n", argv[2]);
    else
        DwPrint(u"\r\nRemountPartition returned %d\r\n\r\n", r);
    return r;
}

int RemountPart(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <Disk name> <partition name>\r\n", word);
        DwPrint(u"\r\n%s DSK1: Customer\r\n", word);
        return 0;
    }
    int r;
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Store Open failed for %s, error: %d\r\n", argv[2], int(GetLastError()));
        r = 15;
    } else {
        HANDLE part = OpenPartition(store, argv[3]);
        if (part == INVALID_HANDLE_VALUE) {
            r = int(GetLastError());
            DwPrint(u"Part Open failed for %s, error: %d\r\n", argv[3], r);
        } else {
            if (DismountPartition(part)) {
                Sleep(0);
                r = MountPartition(part) ? 1 : int(GetLastError());
            } else {
                r = int(GetLastError());
            }
            CloseHandle(part);
        }
        CloseHandle(store);
    }
    DwReportResult(r, argv[2], u"RemountPartition");
    return r;
}

int RenamePart(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 5) {
        DwPrint(u"%s <disk name> <old partition name> <new partition name>\r\n", word);
        DwPrint(u"%s DSK1: Customer NewName\r\n", word);
        return 0;
    }
    int r = NamePartition(argv[2], argv[3], argv[4], 0);
    DwReportResult(r, argv[2], u"NamePartition");
    return r;
}

int FormatStoreCmd(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"%s <disk name>\r\n", word);
        DwPrint(u"%s DSK1:\r\n", word);
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"OpenStore %s FAILED\r\n", argv[2]);
        return 15;
    }
    DismountStore(store);
    if (FormatStore(store))
        DwPrint(u"FormatStore Success on %s\r\n", argv[2]);
    else
        DwPrint(u"FormatStore Failed on %s: %d\r\n", argv[2], int(GetLastError()));
    CloseHandle(store);
    return 0;
}

int CreatePart(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 5) {
        DwPrint(u"\r\n%s <disk name> <part name> <size in MBytes> <type: Std | Extended>\r\n", word);
        DwPrint(u"\r\n%s DSK1: NewPart 1000 Std\r\n", word);
        return 0;
    }
    std::u16string disk, parent;
    splitDisk(argv[2], &disk, &parent);
    DWORD size = DWORD(wcstoul(argv[4], nullptr, 10));
    bool extended = argc == 6 && lower(argv[5]) == u"ext";
    int r = MyCreatePartition(disk.c_str(), parent.c_str(), argv[3], size, extended);
    if (r == 0)
        DwPrint(u"\r\nPartition Created.\r\n\r\n");
    else
        DwReportResult(r, disk.c_str(), u"CreatePartition");
    return r;
}

int DeletePart(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <Disk name> <partition name>\r\n", word);
        DwPrint(u"\r\n%s DSK1: Customer\r\n", word);
        return 0;
    }
    int r = DeletePartByName(argv[2], argv[3]);
    if (r == 0)
        DwPrint(u"\r\nPartition Deleted.\r\n\r\n");
    else
        DwReportResult(r, argv[2], u"DeletePartition");
    return r;
}

int FormatPart(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 6) {
        DwPrint(u"FormatPart <Disk Name>  <Part Name>  <Format Type exfat/fat> <Cluster Size in KB>\r\n");
        DwPrint(u"\tFormatPart DSK1: Customer exfat 16\r\n");
        return 0;
    }
    std::u16string disk, parent;
    splitDisk(argv[2], &disk, &parent);
    DWORD kind = lower(argv[4]) == u"exfat" ? DWORD(FsKind::ExFat) : DWORD(FsKind::Fat32);
    DWORD cluster = DWORD(wcstoul(argv[5], nullptr, 10)) * 1024;
    int r = FormatPartFs(disk.c_str(), argv[3], cluster, kind);
    DwReportResult(r, disk.c_str(), u"FormatPartition");
    return r;
}

int BlankLabel(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"%s <disk name> <partition name> \r\n", word);
        DwPrint(u"%s DSK1: Customer\r\n", word);
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Couldn't open the storage device: %s\r\n", argv[2]);
        return 0;
    }
    HANDLE part = OpenPartition(store, argv[3]);
    if (part == INVALID_HANDLE_VALUE) {
        DwPrint(u"Couldn't open the partition: %s on storage device: %s\r\n", argv[3], argv[2]);
        CloseHandle(store);
        return 0;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    int r = 0;
    if (!GetStoreInfo(store, &si)) {
        DwPrint(u"ERR: Could not get information for disk.\r\n");
    } else {
        char empty[1] = {};
        r = VolumeLabel(part, si.dwBytesPerSector, empty, 0, LabelMode::Write);
        if (r == 0)
            DwPrint(u"\r\nRemoved volume label from partition: %s\r\n", argv[3]);
        else if (r == 15)
            DwPrint(u"\r\nCould not open drive %s\r\n\r\n", argv[2]);
    }
    CloseHandle(part);
    CloseHandle(store);
    return r;
}

namespace {
struct StoreSectors : DwSectors {
    explicit StoreSectors(HANDLE s) : h(s) {}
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
} // namespace

int ReadOnly(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\nMarkReadOnly <Disk name> <partition name>\r\n");
        (void)word;
        return 0;
    }
    int r;
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Store Open failed for %s, error: %d\r\n", argv[2], int(GetLastError()));
        r = 15;
    } else {
        int number = -1, n = 0;
        PARTINFO pi;
        pi.cbSize = sizeof pi;
        HANDLE f = FindFirstPartition(store, &pi);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                DwPrint(u"\tPartition: %s,  num: %d\r\n", pi.szPartitionName, n);
                if (!_wcsicmp(pi.szPartitionName, argv[3])) {
                    number = n;
                    break;
                }
                ++n;
                pi.cbSize = sizeof pi;
            } while (FindNextPartition(f, &pi));
            FindClosePartition(f);
        }
        STOREINFO si;
        si.cbSize = sizeof si;
        if (number < 0) {
            DwPrint(u"\tDidn't find Partition num: %d\r\n", n);
            DwPrint(u"Unable to find partition: %s\r\n", argv[3]);
            r = 1;
        } else if (!GetStoreInfo(store, &si)) {
            r = int(GetLastError());
        } else {
            DwPrint(u"\tFound Partition num: %d\r\n", number);
            StoreSectors io(store);
            r = MarkReadOnlyOn(io, number);
        }
        CloseHandle(store);
    }
    if (r == 15)
        DwPrint(u"\r\nCould not open Partition %s\r\n\r\n", argv[3]);
    else if (r)
        DwPrint(u"\r\nCmdMarkReadOnly returned %d\r\n\r\n", r);
    return r;
}

int ScanPartition(const WCHAR *, int argc, WCHAR **argv)
{
    const WCHAR *disk = argc >= 4 ? argv[2] : u"DSK1:";
    const WCHAR *name = argc >= 4 ? argv[3] : u"core";
    int r = 0;
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Store Open failed for %s, error: %d\r\n", disk, int(GetLastError()));
        r = 15;
    } else {
        HANDLE part = OpenPartition(store, name);
        if (part == INVALID_HANDLE_VALUE) {
            r = int(GetLastError());
            DwPrint(u"Part Open failed for %s, error: %d\r\n", name, r);
        } else {
            HMODULE lib = LoadLibraryW(u"fatutil.dll");
            if (!lib) {
                r = int(GetLastError());
                DwPrint(u"ERR: Can't find fatutil.dll!\r\n");
            } else {
                auto scan =
                    reinterpret_cast<PFN_SCANVOLUMEEX>(reinterpret_cast<void *>(GetProcAddressW(lib, u"ScanVolumeEx")));
                if (!scan) {
                    r = int(GetLastError());
                    DwPrint(u"ERR: Can't find function ScanVolumeEx in fatutil.dll!\r\n");
                } else {
                    bool dismounted = DismountPartition(part);
                    SCAN_PARAMS sp;
                    memset(&sp, 0, sizeof sp);
                    sp.cbSize = sizeof sp;
                    sp.dwFlags = dismounted ? 0 : 4;
                    sp.dwFatToUse = 1;
                    r = int(scan(part, &sp));
                    if (dismounted)
                        MountPartition(part);
                    if (r) {
                        DwPrint(u"ScanPartition of %s FAILED, error: %d\r\n", name, r);
                    } else {
                        DwPrint(u"ScanPartition: lost clusters:       %u\r\n", unsigned(sp.dwLostClusters));
                        DwPrint(u"ScanPartition: invalid clusters:    %u\r\n", unsigned(sp.dwInvalidClusters));
                        DwPrint(u"ScanPartition: lost chains:         %u\r\n", unsigned(sp.dwLostChains));
                        DwPrint(u"ScanPartition: invalid directories: %u\r\n", unsigned(sp.dwInvalidDirs));
                        DwPrint(u"ScanPartition: invalid files:       %u\r\n", unsigned(sp.dwInvalidFiles));
                        DwPrint(u"ScanPartition: total errors:        %u\r\n", unsigned(sp.dwTotalErrors));
                        DwPrint(u"ScanPartition: percent fragmented:  %u%%\r\n", unsigned(sp.dwPercentFrag));
                        DwPrint(u"ScanPartition: all fats consistent: %s\r\n", sp.fConsistentFats ? u"TRUE" : u"FALSE");
                        DwPrint(u"ScanPartition: errors not fixed:    %s\r\n", sp.fErrorsNotFixed ? u"TRUE" : u"FALSE");
                    }
                }
                FreeLibrary(lib);
            }
            CloseHandle(part);
        }
        CloseHandle(store);
    }
    if (r == 15)
        DwPrint(u"\r\nCould not open Partition %s\r\n\r\n", name);
    else if (r)
        DwPrint(u"\r\nScanPartition returned %d\r\n\r\n", r);
    return r;
}
