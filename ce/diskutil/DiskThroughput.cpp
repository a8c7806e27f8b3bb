// Raw throughput and raw I/O rates of a partition through the sector requests.
#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kPassSectors = 0x3000; // 6 MB
constexpr int kPassReads = 5;
constexpr uint64_t kPassBytes = uint64_t(kPassSectors) * kDwBytesPerSector * kPassReads;
constexpr DWORD kIopsBuffer = 512 * 1024;
constexpr DWORD kIopsAlign = 4096;
constexpr DWORD kIopsLargest = 256 * 1024;

void usage(const WCHAR *word)
{
    DwPrint(u"%s <disk name> <path to partition>\r\n", word);
    DwPrint(u"%s DSK1: \\Customer \r\n", word);
}

// The store and its dismounted partition; 0, or the command's result.
int openDismounted(const WCHAR *disk, const WCHAR *partition, HANDLE *store, HANDLE *part, bool iops)
{
    *part = INVALID_HANDLE_VALUE;
    *store = OpenStore(disk);
    if (*store == INVALID_HANDLE_VALUE) {
        if (iops)
            DwPrint(u"RawIops: OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    *part = OpenPartition(*store, partition);
    if (*part == INVALID_HANDLE_VALUE) {
        int e = int(GetLastError());
        if (iops)
            DwPrint(u"RawIops: OpenPartition %s FAILED: %d\r\n", partition, e);
        CloseHandle(*store);
        return e;
    }
    DismountPartition(*part);
    return 0;
}

// One pass of RawPerformance; 0 or the failing request's error.
int throughputPass(HANDLE part, std::vector<uint8_t> &buf, bool write)
{
    uint64_t lowest = 999999999, highest = 0;
    DWORD passes = DwFileLoads().rawPasses;
    for (DWORD pass = 0; pass < passes; ++pass) {
        DWORD start = GetTickCount();
        for (int i = 0; i < kPassReads; ++i) {
            int r = write ? WriteSectors(part, 0, kPassSectors, buf.data(), DWORD(buf.size()))
                          : ReadSectors(part, 0, kPassSectors, buf.data(), DWORD(buf.size()));
            if (r) {
                DwPrint(write ? u"Write number: %d FAILED\r\n" : u"Read number: %d FAILED", i);
                return r;
            }
        }
        uint64_t bps = DwRate(kPassBytes, GetTickCount() - start);
        lowest = bps < lowest ? bps : lowest;
        highest = bps > highest ? bps : highest;
    }
    DwPrint(write ? u"Raw Write: MinBPS: %lld, MaxBps: %lld\r\n" : u"Raw Read: MinBPS: %lld, MaxBps: %lld\r\n",
            (long long)lowest, (long long)highest);
    return 0;
}

// The requests of one size (5000, or the registry's load); 0 or the failing request's error.
int iopsPass(HANDLE part, uint8_t *buf, DWORD size, bool write)
{
    DWORD sectors = size / kDwBytesPerSector;
    DWORD requests = DwFileLoads().rawRequests;
    DWORD start = GetTickCount();
    for (DWORD i = 0; i < requests; ++i) {
        uint64_t at = uint64_t(i) * sectors;
        // Sector numbers are 32-bit: a request beyond them is past any partition's end.
        int r = at > 0xFFFFFFFFu ? int(ERROR_INVALID_PARAMETER)
                : write          ? WriteSectors(part, DWORD(at), sectors, buf, size)
                                 : ReadSectors(part, DWORD(at), sectors, buf, size);
        if (r) {
            DwPrint(write ? u"Write number: %d FAILED, %d\r\n" : u"Read number: %d FAILED: %d", int(i), r);
            return r;
        }
    }
    DWORD ms = GetTickCount() - start;
    double iops = requests / (double(ms ? ms : 1) / 1000);
    DwPrint(write ? u"Write IO's:   %d IOs in %d ms, IOPS: %f, %d\n" : u"Read IO's:   %d IOs in %d ms, IOPS: %f, %d\n",
            int(requests), int(ms), iops, int(iops));
    return 0;
}

} // namespace

int RawPerformance(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        usage(word);
        return 0;
    }
    HANDLE store, part;
    int r = openDismounted(argv[2], argv[3], &store, &part, false);
    if (!r) {
        std::vector<uint8_t> buf;
        try {
            buf.assign(size_t(kPassSectors) * kDwBytesPerSector, 0);
        } catch (const std::bad_alloc &) {
            r = 14;
        }
        if (!r)
            r = throughputPass(part, buf, false);
        if (!r)
            r = throughputPass(part, buf, true);
        CloseHandle(part);
        CloseHandle(store);
    }
    DwReportResult(r, argv[2], u"RawPerformance");
    return r;
}

int RawIops(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        usage(word);
        return 0;
    }
    HANDLE store, part;
    int r = openDismounted(argv[2], argv[3], &store, &part, true);
    if (!r) {
        std::vector<uint8_t> buf;
        try {
            buf.assign(kIopsBuffer, 0);
        } catch (const std::bad_alloc &) {
            DwPrint(u"Low memory, FAILURE\n");
            r = 14;
        }
        if (!r) {
            uintptr_t at = (uintptr_t(buf.data()) + kIopsAlign - 1) & ~uintptr_t(kIopsAlign - 1);
            uint8_t *aligned = buf.data() + (at - uintptr_t(buf.data()));
            if (at - uintptr_t(buf.data()) >= kIopsAlign || at + kIopsLargest > uintptr_t(buf.data()) + buf.size()) {
                DwPrint(u"Memory error, could not align memory: buffer: 0x%08x\r\n", unsigned(uintptr_t(buf.data())));
                aligned = nullptr;
            }
            for (DWORD size = kDwBytesPerSector; aligned && !r && size <= kIopsLargest; size *= 2) {
                DwPrint(u"Transfer Size is %d bytes\n", int(size));
                r = iopsPass(part, aligned, size, false);
                if (!r)
                    r = iopsPass(part, aligned, size, true);
            }
        }
        CloseHandle(part);
        CloseHandle(store);
    }
    DwReportResult(r, argv[2], u"RawPerformance");
    return r;
}
