// Command latency after idle delays, timed with the timer driver's microsecond counter.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kIoctlMapTimer = 0x1B2010;
constexpr DWORD kCounterOffset = 0x864;
constexpr DWORD kFlushBytes = 10 * 1024 * 1024;
constexpr DWORD kReadSectors = 48;
constexpr int kReadsPerDelay = 426;
constexpr DWORD kDelays[] = {0, 400, 800, 1200, 1600};

// The mapped counter register; null (and the lines) when the timer driver cannot map it.
const volatile uint32_t *mapCounter()
{
    HANDLE timer = DwOpenDevice(u"ZNT1:");
    if (timer == INVALID_HANDLE_VALUE) {
        DwPrint(u"Cannot open ZNT1: driver\r\n");
        return nullptr;
    }
    uint32_t record[4] = {2, 0, 0, 0};
    DWORD got = 0;
    const volatile uint32_t *counter = nullptr;
    if (!DeviceIoControl(timer, kIoctlMapTimer, record, sizeof record, nullptr, 0, &got, nullptr) || !record[1])
        DwPrint(u"IOCTL_USER_MAP_TIMER failed!\n");
    else
        counter = reinterpret_cast<const volatile uint32_t *>(uintptr_t(record[1]) + kCounterOffset);
    CloseHandle(timer);
    return counter;
}

// Writes the flush file: 10 MB of zeros; false (and a line) when it cannot.
bool writeFlushFile(const std::u16string &path, const std::vector<uint8_t> &zeros)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_NO_BUFFERING, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DwPrint(u"CommandTimingPerformance: File Create failed, error: %d\r\n", int(GetLastError()));
        return false;
    }
    DWORD put = 0;
    bool ok = WriteFile(f, zeros.data(), kFlushBytes, &put, nullptr) && put == kFlushBytes;
    if (!ok)
        DwPrint(u"Write Failed, error: %d\r\n", int(GetLastError()));
    CloseHandle(f);
    return ok;
}

// Reads the flush file through, to replace what the disk holds in its cache.
bool readFlushFile(const std::u16string &path, std::vector<uint8_t> &buffer)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    DWORD got = 0;
    bool ok = f != INVALID_HANDLE_VALUE && ReadFile(f, buffer.data(), kFlushBytes, &got, nullptr) && got == kFlushBytes;
    if (!ok)
        DwPrint(u"Read Failed, error: %d\r\n", int(GetLastError()));
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    return ok;
}

int delayTimes(HANDLE part, const volatile uint32_t *counter, const std::u16string &flush, std::vector<uint8_t> &buffer)
{
    static uint8_t sectors[kReadSectors * kDwBytesPerSector];
    for (DWORD delay : kDelays) {
        uint64_t sum = 0;
        for (int i = 0; i < kReadsPerDelay; ++i) {
            Sleep(delay);
            uint32_t before = *counter;
            if (ReadSectors(part, 0, kReadSectors, sectors, sizeof sectors) != 0) {
                DwPrint(u"ReadSectors command failed\r\n");
                return 0;
            }
            uint32_t after = *counter;
            sum += uint32_t(before - after);
        }
        DwPrint(u" dwDelayTime: %d ms, Average Cmd time: %lu us\r\n", int(delay),
                (unsigned long)(sum / kReadsPerDelay));
        if (!readFlushFile(flush, buffer))
            return 0;
    }
    return 1;
}

} // namespace

int DelayPerformance(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <Disk Name> <Partition Name>\r\n", word);
        DwPrint(u"\t%s DSK1: Customer\r\n", word);
        return 0;
    }
    int result = 0;
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"CommandTimingPerformance: unable to open store\r\n");
        DwPrint(u"%s test FAILED\r\n", word);
        return 0;
    }
    HANDLE part = OpenPartition(store, argv[3]);
    const volatile uint32_t *counter = nullptr;
    if (part == INVALID_HANDLE_VALUE) {
        DwPrint(u"CommandTimingPerformance: OpenPartition: %s, FAILED: %d\r\n", argv[3], int(GetLastError()));
    } else if (!(counter = mapCounter())) {
        DwPrint(u"CommandTimingPerformance: Unable to map timer: %d\r\n", int(GetLastError()));
    } else {
        std::u16string flush = std::u16string(u"\\") + argv[3] + u"\\FlushFile";
        std::vector<uint8_t> buffer;
        try {
            buffer.assign(kFlushBytes, 0);
        } catch (const std::bad_alloc &) {
            DwPrint(u"CommandTimingPerformance: Create/Read memory allocation FAILED\r\n");
        }
        if (!buffer.empty() && writeFlushFile(flush, buffer)) {
            DwPrint(u"Starting command timing with delay test\r\n");
            result = delayTimes(part, counter, flush, buffer);
        }
    }
    if (part != INVALID_HANDLE_VALUE)
        CloseHandle(part);
    CloseHandle(store);
    if (!result)
        DwPrint(u"%s test FAILED\r\n", word);
    return result;
}
