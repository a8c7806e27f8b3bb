// The disk driver's private switches: the file-system activity filter (the FSFilter variable and
// the per-device activity output), the sector activity output and the PCIe bus monitor dump.
#include "Diskwarden.h"

namespace {

constexpr DWORD kIoctlActivityOn = 0x71FE4;
constexpr DWORD kIoctlActivityOff = 0x72000;
constexpr DWORD kIoctlSectorActivityOn = 0x1ACC;
constexpr DWORD kIoctlSectorActivityOff = 0x5691;
constexpr DWORD kFsFilterAttributes = 7;

enum class Output { Unchanged, On, Off };

WCHAR lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; }

void fsAccessUsage()
{
    DwPrint(u"ShowFSAccess \r\n Enable/Disable file system activity display, fist time enable requires a reboot\r\n");
    DwPrint(u"ShowFSAccess <-e/-d> <-f/-s> <-o enable/disable output>\r\n");
    DwPrint(u"  -e   enable file system activity driver install for all partitions\r\n");
    DwPrint(u"  -d   disable file system activity driver install\r\n");
    DwPrint(u"  -s   enable file system simulation data output\r\n");
    DwPrint(u"  -o <disable/enable> output to serial port\r\n");
    DwPrint(
        u"To enable the File system activity filter and show all file system activity from boot:\r\n   "
        u"ShowFSAccess -e -o enable\r\n");
    DwPrint(
        u"To enable the File system activity filter and disable activity output from boot:\r\n   ShowFSAccess "
        u"-e\r\n");
    DwPrint(u"To disable the File system activity filter:\r\n   ShowFSAccess -d\r\n");
    DwPrint(u"To enable the File system activity filter for simulation output:\r\n   ShowFSAccess -s\r\n");
}

void writeFilter(uint32_t value)
{
    if (!WriteUefiVariable(u"FSFilter", &kDwPlatformVendor, kFsFilterAttributes, 4, &value))
        DwPrint(u"Enable Filtering FAILED\r\n");
}

} // namespace

int FSAccess(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 3) {
        fsAccessUsage();
        return 0;
    }
    enum class Mode { None, Enable, Disable } mode = Mode::None;
    bool simulation = false, fromBoot = false;
    Output output = Output::Unchanged;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] != u'-')
            continue;
        switch (lower(argv[i][1])) {
        case u'd': mode = Mode::Disable; break;
        case u'e': mode = Mode::Enable; break;
        case u's': simulation = true; break;
        case u'o':
            if (i + 1 < argc && !_wcsicmp(argv[i + 1], u"enable")) {
                if (mode == Mode::Enable)
                    fromBoot = true;
                else
                    output = Output::On;
            } else if (i + 1 < argc && !_wcsicmp(argv[i + 1], u"disable")) {
                output = Output::Off;
            } else {
                DwPrint(u"ERROR: use  -o <disable/enable> output to serial port\r\n");
                return 0;
            }
            ++i;
            break;
        default: break;
        }
    }
    STOREINFO stores[kDwMaxStores];
    DWORD count = DwDriverStores(stores);
    if (!count)
        return 0;
    if (mode == Mode::Enable)
        writeFilter(fromBoot ? 2 : 1);
    else if (mode == Mode::Disable)
        writeFilter(0);
    if (simulation)
        writeFilter(4);
    DwEachDriverDevice(stores, count, [&](const STOREINFO &store, HANDLE dev) {
        DWORD got = 0;
        uint8_t done = 0;
        if (output == Output::On && !DeviceIoControl(dev, kIoctlActivityOn, nullptr, 0, &done, 1, &got, nullptr))
            DwPrint(u"%s, Dev: %s, doesn't support filtering\r\n", store.szStoreName, store.szDeviceName);
        if (output == Output::Off && !DeviceIoControl(dev, kIoctlActivityOff, nullptr, 0, &done, 1, &got, nullptr))
            DwPrint(u"%s, Dev: %s, couldn't disable filtering\r\n", store.szStoreName, store.szDeviceName);
    });
    return 0;
}

int DumpPCIeInfo(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 3) {
        DwPrint(u"DumpPCIeInfo <Disk Name>\r\n");
        DwPrint(u"\tDumpPCIeInfo DSK1: \r\n");
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Open device %s failed\r\n", argv[2]);
        return 15;
    }
    // The driver has no bus-monitor request.
    DwPrint(u"Ioctl failed!!\r\n");
    CloseHandle(store);
    return 0;
}

int EnableRWData(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"CmdEnableRWData <Disk Name> <e or d>\r\n");
        DwPrint(u"\t to enable dumping read/write activity\r\n\tCmdEnableRWData DSK1: e\r\n");
        return 0;
    }
    DWORD code = argv[3][0] == u'e' || argv[3][0] == u'E' ? kIoctlSectorActivityOn : kIoctlSectorActivityOff;
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Open device %s failed\r\n", argv[2]);
        return 15;
    }
    uint8_t done = 0;
    DWORD got = 0;
    BOOL r = DeviceIoControl(store, code, nullptr, 0, &done, 1, &got, nullptr);
    if (!r)
        DwPrint(u"Ioctl failed!!\r\n");
    CloseHandle(store);
    return int(r);
}
