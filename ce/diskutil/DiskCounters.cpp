// The driver's disk timers and its usage counters, for every store.
#include "Diskwarden.h"

namespace {

constexpr DWORD kIoctlTimerFb = 0x71FAC;
constexpr DWORD kIoctlTimer1W = 0x71FB0;
constexpr DWORD kIoctlTimerA1W = 0x71FB4;
constexpr DWORD kIoctlReadUsage = 0x71FD0;
constexpr DWORD kIoctlWriteUsage = 0x71FD4;
constexpr DWORD kIoctlClearUsage = 0x71FD8;

const WCHAR *const kUsageRows[] = {
    u"512Byte transfers: %8d    %8d\r\n", u" <   4K transfers: %8d    %8d\r\n", u" <   8K transfers: %8d    %8d\r\n",
    u" <  16K transfers: %8d    %8d\r\n", u" <  32K transfers: %8d    %8d\r\n", u" <  64K transfers: %8d    %8d\r\n",
    u" < 128K transfers: %8d    %8d\r\n", u" > 128K transfers: %8d    %8d\r\n",
};

void timersUsage(const WCHAR *word)
{
    DwPrint(u"%s <1W or A1W> <time in seconds>  \r\n", word);
    DwPrint(u"%s 1W 120 \r\n", word);
}

void usageOf(const STOREINFO &s, HANDLE dev)
{
    DWORD reads[9] = {}, writes[9] = {}, got = 0;
    bool ok = true;
    if (!DeviceIoControl(dev, kIoctlReadUsage, reads, sizeof reads, reads, sizeof reads, &got, nullptr)) {
        DwPrint(u"Dev: %s, Failed to get Read Usage: %d\r\n", s.szDeviceName, int(GetLastError()));
        ok = false;
    }
    if (!DeviceIoControl(dev, kIoctlWriteUsage, writes, sizeof writes, writes, sizeof writes, &got, nullptr)) {
        DwPrint(u"Dev: %s, Failed to get Write Usage: %d\r\n", s.szDeviceName, int(GetLastError()));
        ok = false;
    }
    if (!ok)
        return;
    DwPrint(u"Number of Reads: %d, Writes: %d\r\n", int(reads[8]), int(writes[8]));
    DwPrint(u"                      Reads      Writes\r\n");
    for (int i = 0; i < 8; ++i)
        DwPrint(kUsageRows[i], int(reads[i]), int(writes[i]));
}

} // namespace

int DiskTimers(const WCHAR *word, int argc, WCHAR **argv)
{
    uint32_t time = 0;
    if (argc != 4 && argc != 5) {
        timersUsage(word);
        return 0;
    }
    DWORD code = 0, value = 0;
    // The millisecond timers take at most 4294967 seconds.
    if (!DwDecimal(argv[3], &time) || (_wcsicmp(argv[2], u"1W") && time > 0xFFFFFFFFu / 1000)) {
        timersUsage(word);
        return 0;
    }
    if (!_wcsicmp(argv[2], u"1W")) {
        DwPrint(u"%s 1W  \r\n", word);
        code = kIoctlTimer1W;
        value = time;
    } else if (!_wcsicmp(argv[2], u"A1W")) {
        DwPrint(u"%s A1W \r\n", word);
        code = kIoctlTimerA1W;
        value = time * 1000;
    } else if (!_wcsicmp(argv[2], u"fb")) {
        code = kIoctlTimerFb;
        value = time * 1000;
    } else {
        timersUsage(word);
        return 0;
    }
    STOREINFO stores[kDwMaxStores];
    DWORD count = 0;
    if (EnumerateStores(stores, kDwMaxStores, &count) == 14)
        DwPrint(u"\r\nMore than %d drives found. Only first %d used\r\n", int(kDwMaxStores), int(kDwMaxStores));
    if (!count) {
        DwPrint(u"\r\n-- No drives found\r\n");
        return 1;
    }
    for (DWORD i = 0; i < count; ++i) {
        HANDLE dev = DwOpenDevice(stores[i].szDeviceName);
        if (dev == INVALID_HANDLE_VALUE) {
            DwPrint(u"Could not open disk %s, error: %d\r\n", stores[i].szDeviceName, int(GetLastError()));
            continue;
        }
        DWORD got = 0;
        DeviceIoControl(dev, code, &value, 4, nullptr, 0, &got, nullptr);
        CloseHandle(dev);
    }
    return 1;
}

int DiskUsage(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"%s <Get> or <Clear>\r\n", word);
        DwPrint(u"Get or Clear the disk usage information\r\n");
        return 0;
    }
    bool clear = !_wcsicmp(argv[2], u"clear");
    STOREINFO stores[kDwMaxStores];
    DWORD count = DwDriverStores(stores);
    if (!count)
        return 0;
    DwEachDriverDevice(
        stores, count,
        [&](const STOREINFO &store, HANDLE dev) {
            DWORD got = 0;
            uint8_t done = 0;
            if (!clear)
                usageOf(store, dev);
            else if (!DeviceIoControl(dev, kIoctlClearUsage, nullptr, 0, &done, 1, &got, nullptr))
                DwPrint(u"%s, Dev: %s, doesn't support disk monitoring\r\n", store.szStoreName, store.szDeviceName);
        },
        [](const STOREINFO &store) {
            DwPrint(u"******************************\r\nstore: %s   Dev: %s\r\n", store.szStoreName,
                    store.szDeviceName);
        });
    return 1;
}
