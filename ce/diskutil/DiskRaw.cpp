// Raw disk tests below the file system: reads and writes of a block range, the non-sequential
// error rate test and the write-and-verify pass over a whole device.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kSector = kDwBytesPerSector;

// Bytes per second over `ms` milliseconds (0 counts as 1), the division first.
unsigned long rate(uint64_t bytes, DWORD ms) { return (unsigned long)(bytes / (ms ? ms : 1) * 1000); }

// The store's sector count as the tests address it: sector numbers stay below 2^32.
DWORD addressable(const STOREINFO &si)
{
    uint64_t n = uint64_t(si.snNumSectors);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(n);
}

bool isNone(const WCHAR *partition) { return !_wcsicmp(partition, u"none"); }

// The block range of RawRead and RawWrite: count and first as typed, the count cut to the
// store's end. False (and a line) when the first block lies at or past the end.
bool blockRange(const WCHAR *word, const STOREINFO &si, DWORD first, DWORD *count)
{
    DWORD total = addressable(si);
    DwPrint(u"numBlocksOnDisk: %ld, read to: %ld\r\n", long(total), long(first + *count));
    if (first >= total) {
        DwPrint(u"%s: block %lu is past the end of the store (%lu blocks)\r\n", word, (unsigned long)first,
                (unsigned long)total);
        return false;
    }
    if (*count > total - first)
        *count = total - first;
    return true;
}

// The two numbers of RawRead and RawWrite; false when one is no 32-bit number.
bool blockArguments(WCHAR **argv, DWORD *count, DWORD *first)
{
    uint32_t c, f;
    if (!DwDecimal(argv[4], &c) || !DwDecimal(argv[5], &f))
        return false;
    *count = c;
    *first = f;
    return true;
}

// One sector buffer of `length` bytes, or none when memory is short.
bool allocate(std::vector<uint8_t> *buffer, size_t length)
{
    try {
        buffer->assign(length, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The store of RawRead and RawWrite, its block range and a zeroed buffer for it; 0 or the
// command's result (with its line).
int openRange(const WCHAR *word, const WCHAR *disk, DWORD first, DWORD *count, HANDLE *store, std::vector<uint8_t> *buf)
{
    *store = OpenStore(disk);
    if (*store == INVALID_HANDLE_VALUE) {
        DwPrint(u"%s: ERROR_INVALID_DRIVE\r\n", word);
        return 15;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    int r = 0;
    if (!GetStoreInfo(*store, &si)) {
        r = int(GetLastError());
        DwPrint(u"GetStoreInfo FAILED\r\n");
    } else if (!blockRange(word, si, first, count)) {
        r = ERROR_INVALID_PARAMETER;
    } else if (!allocate(buf, size_t(*count) * kSector)) {
        DwPrint(u"%s: Out of memory\r\n", word);
        r = 14;
    }
    if (r)
        CloseHandle(*store);
    return r;
}

int rawRead(const WCHAR *disk, const WCHAR *partition, DWORD count, DWORD first)
{
    HANDLE store;
    std::vector<uint8_t> buf;
    if (int r = openRange(u"RawRead", disk, first, &count, &store, &buf))
        return r;
    int r = 0;
    DWORD start = GetTickCount();
    if (!isNone(partition)) {
        HANDLE part = OpenPartition(store, partition);
        if (part == INVALID_HANDLE_VALUE) {
            r = int(GetLastError());
            DwPrint(u"RawRead: OpenPartition: %s, FAILED\r\n", partition);
            CloseHandle(store);
            return r;
        }
        r = ReadSectors(part, first, count, buf.data(), DWORD(buf.size()));
        CloseHandle(part);
    } else {
        r = ReadSectors(store, first, count, buf.data(), DWORD(buf.size()));
        if (r) {
            DwPrint(u"Read failed!!!, reading 1 block at a time, error: %d\r\n", r);
            for (DWORD i = 0; i < count; ++i) {
                r = ReadSectors(store, first + i, 1, buf.data(), kSector);
                if (r) {
                    DwPrint(u"Read failed at LBA: %ld\r\n", long(first + i));
                    break;
                }
            }
        }
    }
    DWORD elapsed = GetTickCount() - start;
    if (r)
        DwPrint(u"Read Failed FAILED\r\n");
    HexDump(buf.data(), DWORD(buf.size()));
    DwPrint(u"Raw Read BPS: %lu\r\n", rate(uint64_t(count) * kSector, elapsed));
    CloseHandle(store);
    return r;
}

int rawWrite(const WCHAR *disk, const WCHAR *partition, DWORD count, DWORD first)
{
    DwPrint(u"RawWrite\r\n");
    HANDLE store;
    std::vector<uint8_t> buf;
    if (int r = openRange(u"RawWrite", disk, first, &count, &store, &buf))
        return r;
    int r = 0;
    DWORD start = GetTickCount();
    if (!isNone(partition)) {
        HANDLE part = OpenPartition(store, partition);
        if (part == INVALID_HANDLE_VALUE) {
            r = int(GetLastError());
            DwPrint(u"RawWrite: OpenPartition: %s, FAILED\r\n", partition);
            DwPrint(u"Raw Write BPS: %lu\r\n", 0ul);
            CloseHandle(store);
            return r;
        }
        bool dismounted = DismountPartition(part);
        r = WriteSectors(part, first, count, buf.data(), DWORD(buf.size()));
        if (dismounted)
            MountPartition(part);
        if (r)
            DwPrint(u"Write FAILED\r\n");
        CloseHandle(part);
    } else {
        r = WriteSectors(store, first, count, buf.data(), DWORD(buf.size()));
        DwPrint(u"Raw Write: %d\r\n", r);
        if (r)
            DwPrint(u"Raw Write to store FAILED\r\n");
    }
    DWORD elapsed = GetTickCount() - start;
    DwPrint(u"Raw Write BPS: %lu\r\n", r ? 0ul : rate(uint64_t(count) * kSector, elapsed));
    CloseHandle(store);
    return r;
}

// The store's sector count and its device open for sector requests; 0, 15 or an error value.
int openDevice(const WCHAR *disk, DWORD *total, HANDLE *device, bool storeLine)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE) {
        if (storeLine)
            DwPrint(u"OpenStore %s FAILED\r\n", disk);
        return 15;
    }
    STOREINFO si;
    si.cbSize = sizeof si;
    if (!GetStoreInfo(store, &si)) {
        int e = int(GetLastError());
        DwPrint(u"GetStoreInfo FAILED\r\n");
        CloseHandle(store);
        return e;
    }
    CloseHandle(store);
    *total = addressable(si);
    *device = DwOpenDevice(disk);
    if (*device == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Create failed for %s, error: %d\r\n", disk, int(GetLastError()));
        return 15;
    }
    return 0;
}

bool allocatePair(std::vector<uint8_t> *write, std::vector<uint8_t> *read, size_t length)
{
    if (!allocate(write, length)) {
        DwPrint(u"Allocation failedfor write buffer\r\n");
        return false;
    }
    if (!allocate(read, length)) {
        DwPrint(u"Allocation failed for read buffer\r\n");
        return false;
    }
    return true;
}

int nonSeq(const WCHAR *disk)
{
    DWORD total = 0;
    HANDLE dev;
    int r = openDevice(disk, &total, &dev, false);
    if (r)
        return r;
    std::vector<uint8_t> wbuf, rbuf;
    if (!allocatePair(&wbuf, &rbuf, kSector)) {
        CloseHandle(dev);
        return 14;
    }
    DwPrint(u"    Loop number: %d of %d\r\n", 1, 1);
    static const WCHAR *const phases[2] = {u"Write", u"Read/Compare"};
    for (int phase = 0; phase < 2 && !r; ++phase) {
        DwPrint(u"\tStart Non Sequential Error Rate Test - %s phase.\r\n", phases[phase]);
        srand(0);
        DWORD block = total;
        for (DWORD steps = 1; block > 0 && !r; ++steps) {
            DWORD step = DWORD(rand() % 17) + 1;
            if (step > block)
                step = block;
            block -= step;
            if (steps % 100 == 0)
                DwPrint(u"\tTesting block number: %ld\r\n", long(block));
            if (phase == 0) {
                FillRandomRuns(wbuf.data(), kSector);
                r = WriteSectors(dev, block, 1, wbuf.data(), kSector);
            } else {
                r = ReadSectors(dev, block, 1, rbuf.data(), kSector);
            }
            if (r) {
                DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", phase ? u"Read" : u"Write", int(kSector), r);
                DwPrint(u"blockNum: %ld, bytesPerBlock: %ld\n", long(block), long(kSector));
                break;
            }
            if (phase == 1) {
                FillRandomRuns(wbuf.data(), kSector);
                if (memcmp(wbuf.data(), rbuf.data(), kSector)) {
                    DwPrint(u"Data compare ERROR, block %ld\r\n", long(block));
                    r = ERROR_INVALID_DATA;
                }
            }
        }
    }
    CloseHandle(dev);
    if (r)
        DwPrint(u"Non Sequential Error Rate Test FAILED.  Errno: %d\r\n", r);
    else
        DwPrint(u"Non Sequential Error Rate Test PASSED.\r\n");
    return r;
}

// Dismounts the mounted partitions of a store: the whole device is about to be overwritten.
void dismountAll(const WCHAR *disk)
{
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE)
        return;
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    HANDLE f = FindFirstPartition(store, &pi);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            if (pi.dwAttributes & PARTITION_ATTRIBUTE_MOUNTED) {
                HANDLE part = OpenPartition(store, pi.szPartitionName);
                if (part != INVALID_HANDLE_VALUE) {
                    DismountPartition(part);
                    CloseHandle(part);
                }
            }
            pi.cbSize = sizeof pi;
        } while (FindNextPartition(f, &pi));
        FindClosePartition(f);
    }
    CloseHandle(store);
}

int writeAll(const WCHAR *disk, DWORD bufferBytes)
{
    DWORD total = 0;
    HANDLE dev;
    int r = openDevice(disk, &total, &dev, true);
    if (r)
        return r;
    std::vector<uint8_t> wbuf, rbuf;
    if (!allocatePair(&wbuf, &rbuf, bufferBytes)) {
        CloseHandle(dev);
        return 14;
    }
    dismountAll(disk);
    DWORD perBuffer = bufferBytes / kSector;
    DWORD buffers = total / perBuffer;
    for (DWORD k = 0; k < buffers && !r; ++k) {
        DWORD sector = k * perBuffer;
        memset(wbuf.data(), int(k % 256), wbuf.size());
        if (k % 400 == 0)
            DwPrint(u"\tWriting block number: %ld of %ld\r\n", long(sector), long(total));
        if ((r = WriteSectors(dev, sector, perBuffer, wbuf.data(), bufferBytes)))
            DwPrint(u"Write number: %d FAILED, %d\r\n", int(sector), r);
    }
    for (DWORD k = 0; k < buffers && !r; ++k) {
        DWORD sector = k * perBuffer;
        if (k % 100 == 0)
            DwPrint(u"\tReading block number: %ld of %ld\r\n", long(sector), long(total));
        if ((r = ReadSectors(dev, sector, perBuffer, rbuf.data(), bufferBytes))) {
            DwPrint(u"Read number: %d FAILED, %d\r\n", int(sector), r);
            break;
        }
        memset(wbuf.data(), int(k % 256), wbuf.size());
        if (memcmp(wbuf.data(), rbuf.data(), size_t(perBuffer) * kSector)) {
            DwPrint(u"Data compare ERROR, block %ld\r\n", long(sector));
            break;
        }
    }
    CloseHandle(dev);
    return r;
}

} // namespace

int RawRead(const WCHAR *word, int argc, WCHAR **argv)
{
    DWORD count, first;
    if (argc < 6 || !blockArguments(argv, &count, &first)) {
        DwPrint(u"\r\n%s <disk name> <Partition Name/none> <num blocks to read> <Offset in blocks>\r\n", word);
        DwPrint(u"\t%s DSK1: PREBOOT 5 0\r\n", word);
        return 0;
    }
    int r = rawRead(argv[2], argv[3], count, first);
    DwReportResult(r, argv[2], u"Raw Read");
    return r;
}

int RawWrite(const WCHAR *word, int argc, WCHAR **argv)
{
    DWORD count, first;
    if (argc < 6 || !blockArguments(argv, &count, &first)) {
        DwPrint(u"\r\n%s <disk name> <Partition Name/none> <num blocks to write> <Offset in blocks>\r\n", word);
        return 0;
    }
    int r = rawWrite(argv[2], argv[3], count, first);
    DwReportResult(r, argv[2], u"RawWrite");
    return r;
}

int NonSeq(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"\r\n%s <Disk name> \r\n", word);
        DwPrint(u"\r\n%s DSK1: \r\n", word);
        return 0;
    }
    int r = nonSeq(argv[2]);
    DwReportResult(r, argv[2], u"NonSeq");
    return r;
}

int Writeall(const WCHAR *word, int argc, WCHAR **argv)
{
    uint32_t bytes = 4096;
    if (argc < 4 || (argc >= 5 && (!DwDecimal(argv[4], &bytes) || bytes < kSector))) {
        DwPrint(u"%s <disk name> <path to partition> [buffer size]\r\n", word);
        DwPrint(u"%s DSK1: \\Customer \r\n", word);
        DwPrint(u"%s DSK1: \\Customer 4096\r\n", word);
        return 0;
    }
    int r = writeAll(argv[2], bytes);
    DwReportResult(r, argv[2], u"RawPerformance");
    return r;
}
