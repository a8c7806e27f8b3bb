// The formatter's partition layout: TarskParts.
#include <string.h>

#include <string>

#include "Diskwarden.h"

namespace {

struct LayoutEntry {
    const WCHAR *name;
    // Read for the first seven entries, 2324 MB together; the 0 of the last two is not passed on.
    DWORD sizeMb;
};

// Created in this order; Extensible and Reserve are sized from the free area.
const LayoutEntry kLayout[] = {
    {u"Core", 300},      {u"MachineData", 200}, {u"DataModel1", 100}, {u"DataModel2", 100}, {u"CtbData", 300},
    {u"Interrupt", 300}, {u"Customer", 1024},   {u"Extensible", 0},   {u"Reserve", 0},
};
constexpr DWORD kClusterBytes = 16 * 1024;

// Steps 2 to 6 for one created partition: 0 to go on, 1 to stop (the store is closed by the caller).
int finishPartition(const WCHAR *disk, HANDLE store, const WCHAR *name, DWORD bytesPerSector)
{
    DwPrint(u"Created partition %s\r\n", name);
    // A failed format is printed and the label steps are still tried; their results decide the
    // return value.
    int r = FormatPartFs(disk, name, kClusterBytes, DWORD(FsKind::ExFat));
    if (r)
        DwPrint(u"Format partition FAILED: %s: %d\r\n", name, r);
    HANDLE part = OpenPartition(store, name);
    if (part == INVALID_HANDLE_VALUE) {
        DwPrint(u"Couldn't open the partition: %s on storage device: %s\r\n", name, disk);
        return 1;
    }
    // One byte more than the conversion may fill, and zeroed, so the strlen below finds an end
    // even for a 32-byte label.
    char label[33] = {};
    WideCharToMultiByte(CP_ACP, 0, name, -1, label, 32, nullptr, nullptr);
    if (VolumeLabel(part, bytesPerSector, label, DWORD(strlen(label)), LabelMode::Write)) {
        DwPrint(u"Writing volume label failed for: %s \r\n", name);
        CloseHandle(part);
        return 1;
    }
    char back[33] = {};
    if (VolumeLabel(part, bytesPerSector, back, sizeof back, LabelMode::Read)) {
        DwPrint(u"Reading volume label failed for: %s \r\n", name);
        CloseHandle(part);
        return 1;
    }
    CloseHandle(part);
    return 0;
}

} // namespace

int TarskParts(const WCHAR *, int argc, WCHAR **argv)
{
    // The command returns 0 on each path, failures included, so its printed lines are what tells
    // them apart.
    if (argc < 3) {
        DwPrint(u"TarskParts <Disk Name>\r\n");
        DwPrint(u"\tTarskParts DSK1: \r\n");
        return 0;
    }
    const WCHAR *disk = argv[2];
    for (int i = 0; i < 8; ++i)
        DwPrint(u"PartName[%d]: %s\r\n", i, kLayout[i].name);
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Couldn't open the storage device: %s\r\n", disk);
        return 0;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    if (!GetStoreInfo(store, &si)) {
        DwPrint(u"ERR: Could not get information for disk.\r\n");
        CloseHandle(store);
        return 0;
    }
    static DwPartition parts[kDwMaxPartitions];
    DWORD count = 0;
    // Old partitions are removed only when at least three are found. The loop walks the list taken
    // beforehand, so deleting doesn't disturb it; Fat32 ones are kept, and a failed deletion
    // doesn't stop the rest.
    if (EnumeratePartitions(disk, parts, kDwMaxPartitions, &count) == 0 && count >= 3) {
        for (DWORD i = 0; i < count; ++i) {
            if (parts[i].kind == DWORD(FsKind::Fat32))
                continue;
            if (DeletePartByName(disk, parts[i].info.szPartitionName) == 0)
                DwPrint(u"Deleted partition: %s\r\n", parts[i].info.szPartitionName);
            else
                DwPrint(u"Failed to delete partition Partition %s\r\n", parts[i].info.szPartitionName);
        }
    }
    for (int i = 0; i < 7; ++i) {
        if (MyCreatePartition(disk, nullptr, kLayout[i].name, kLayout[i].sizeMb, true)) {
            DwPrint(u"Create Partition FAILED: %s \r\n", kLayout[i].name);
            CloseHandle(store);
            return 0;
        }
        if (finishPartition(disk, store, kLayout[i].name, si.dwBytesPerSector)) {
            CloseHandle(store);
            return 0;
        }
    }
    // Asked again because the seven new partitions changed the largest free area.
    si.cbSize = sizeof si;
    if (!GetStoreInfo(store, &si)) {
        DwPrint(u"ERR: Could not get information for disk.\r\n");
        CloseHandle(store);
        return 0;
    }
    uint64_t biggest = uint64_t(si.snBiggestPartCreatable);
    uint32_t reserve = TarskReserve(biggest);
    // The largest area less the reserve goes to Extensible; the logical partition after it
    // needs its own 1 MiB of table and alignment.
    const uint64_t overhead = 2048;
    // Tested before the unsigned subtraction, which would otherwise wrap. In sectors, with 10000
    // free and a reserve of 4000, 10000 > 6048 and Extensible gets 3952; with 6048 free it is
    // skipped and Reserve still follows.
    if (biggest > uint64_t(reserve) + overhead &&
        MyCreatePartitionSectors(disk, nullptr, kLayout[7].name, biggest - reserve - overhead, true) == 0) {
        if (finishPartition(disk, store, kLayout[7].name, si.dwBytesPerSector)) {
            CloseHandle(store);
            return 0;
        }
    }
    // Reserve takes what is left: each refusal makes the request 16 sectors smaller. From 40 it
    // tries 40, 24 and 8, then gives up, the test against 16 keeping the unsigned value from
    // passing below zero.
    for (;;) {
        if (MyCreatePartitionSectors(disk, nullptr, kLayout[8].name, reserve, true) == 0)
            break;
        if (reserve <= 16) {
            DwPrint(u"Not enough disk space for : %s \r\n", kLayout[8].name);
            CloseHandle(store);
            return 0;
        }
        reserve -= 16;
    }
    // The last step, so its result changes nothing: the store is closed either way.
    finishPartition(disk, store, kLayout[8].name, si.dwBytesPerSector);
    CloseHandle(store);
    return 0;
}
