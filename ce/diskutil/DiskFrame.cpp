// The command frame: the table, help, console output, enumerations and the shared helpers.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

FILE *g_out;
uint32_t g_seed;

SG_REQ g_request; // the program's one sector request

void writeConsole(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    FILE *f = g_out ? g_out : stdout;
    fwrite(out.data(), 1, out.size(), f);
    fflush(f);
}

int ioctlSectors(HANDLE h, DWORD code, DWORD start, DWORD count, const void *buffer, DWORD length)
{
    g_request.sr_start = start;
    g_request.sr_num_sec = count;
    g_request.sr_num_sg = 1;
    g_request.sr_status = 0;
    g_request.sr_callback = nullptr;
    g_request.sr_sglist[0].sb_buf = static_cast<BYTE *>(const_cast<void *>(buffer));
    uint64_t max = uint64_t(count) * kDwBytesPerSector;
    g_request.sr_sglist[0].sb_len = DWORD(length > max ? max : length);
    DWORD got = 0;
    if (!DeviceIoControl(h, code, &g_request, sizeof g_request, nullptr, 0, &got, nullptr))
        return int(GetLastError());
    return 0;
}

} // namespace

const DwCommand g_dwCommands[] = {
    {u"ListStores", ListStores, u"Lists the storage devices."},
    {u"ListParts", ListParts, u"Lists the partitions on a device."},
    {u"Mount", Mount, u"Mounts all partitions on a disk"},
    {u"RemountPart", RemountPart, u"Remounts a partition."},
    {u"RenamePart", RenamePart, u"Renames a partition."},
    {u"FormatStore", FormatStoreCmd, u"Formats a store"},
    {u"CreatePart", CreatePart, u"Creates a partition."},
    {u"DeletePart", DeletePart, u"Deletes a partition."},
    {u"FormatPart", FormatPart, u"Format a partition."},
    {u"RawPerformance", RawPerformance, u"Raw performance to a disk"},
    {u"FilePerformance", FilePerformance, u"File system performance"},
    {u"DelayPerformance", DelayPerformance, u"Times the performance of read commands with a delay between commands"},
    {u"FilePerf", FilePerf, u"File system performance with specified buffer and file attributes"},
    {u"PowerSave", PowerSave, u"Enter/Exit Disk Powersave mode"},
    {u"FillPartition", FillPartition, u"Fill the specified partition with data files"},
    {u"ScanPartition", ScanPartition, u"Scan the specified partition using ScanVolumeEX"},
    {u"RawWrite", RawWrite, u"Raw write to the partition"},
    {u"RawRead", RawRead, u"Raw read of a disk or partition"},
    {u"ReadOnly", ReadOnly, u"Mark partition Read-Only"},
    {u"OddFile", OddFile, u"Odd byte file access"},
    {u"CreateFiles", CreateFiles, u"Create different files in partition"},
    {u"ShowMount", ShowMount, u"Show all mounted points"},
    {u"NonSeq", NonSeq, u"Non Sequential Error Rate Test"},
    {u"DumpPCIeInfo", DumpPCIeInfo, u"Dump PCIe Bus Monitor and Registers"},
    {u"EnableRWData", EnableRWData, u"Output sector activity"},
    {u"SecureErase", SecureErase, u"Securely erase file"},
    {u"RandWriteReadTest", RandWriteReadTest,
     u"File random write then read test. Input partition to write file, file name, and seed (0 means random seeed)"},
    {u"SeqWriteReadTest", SeqWriteReadTest,
     u"File sequential write then read test. Input partition to write file, file name"},
    {u"FileAccessTest", FileAccessTest,
     u"Writes then reads 32MB file using FILE_END and FILE_CURRENT methods. Input partition to write file, file name"},
    {u"TimedTest", TimedTest, u"Writes/Reads data to the boot device for the requested amount of time"},
    {u"FileCompare", FileCompare,
     u"Writes/Reads data on the requested directory/partition.  Using all createfile methods"},
    {u"CopyFile", CopyFile, u"Copies the file from source to destination name"},
    {u"DebugTest", DebugTest, u"Debug test"},
    {u"MonoPrint", MonoPrint, u"Writes/Reads emulating a mono print job"},
    {u"MonoCopy", MonoCopy, u"Writes/Reads emulating a mono copy job"},
    {u"MultipleFiles", MultipleFiles, u"Write/Read different files on mulitple threads"},
    {u"Iops", Iops, u"I/O per second"},
    {u"RawIops", RawIops, u"Raw I/O per second"},
    {u"UIPerf", UIPerf, u"UI File performance"},
    {u"BlankLabel", BlankLabel, u"Change partition label to be 0's"},
    {u"SpinDownUp", SpinDownUp, u"Force the disk to spin-down and spin-up"},
    {u"DiskVariables", DiskVariables, u"Output Disk/Encryption related variables"},
    {u"DumpVariables", DumpVariables, u"Dump requested nvram variable"},
    {u"SetVariable", SetVariable, u"Set the nvram variable to the value specified"},
    {u"OddFileBuffers", OddFileBuffers,
     u"Tests aligned and unaligned read/write operations on files with different file attributes"},
    {u"CompareTwoFiles", CompareTwoFiles,
     u"Compares the contents of two files and prints equal if they are binary equal"},
    {u"SmartData", SmartData, u"Display the S.M.A.R.T data for the device"},
    {u"TarskParts", TarskParts, u"Delete and recreate the Tarsk partitions"},
    {u"DiskStats", DiskStats, u"Display disk usage statistics"},
    {u"DiskTimers", DiskTimers, u"Change Storage devices 1W or A1W timers"},
    {u"Writeall", Writeall, u"Write to all blocks on device, read verify"},
    {u"GetHealth", GetHealth, u"Get health information for all storage devices"},
    {u"FileSimulation", FileSimulation, u"File access simulation"},
    {u"DiskUsage", DiskUsage, u"Disk usage information"},
    {u"FSAccess", FSAccess, u"Enable/Disable Disk access information"},
    {u"Help", Help, u"Prints this message.\r\n"},
};
const int g_dwCommandCount = int(sizeof g_dwCommands / sizeof g_dwCommands[0]);
static_assert(sizeof g_dwCommands / sizeof g_dwCommands[0] == 56, "the command table");

void DwSetOutput(FILE *out) { g_out = out; }

void DwPrint(const WCHAR *format, ...)
{
    std::vector<WCHAR> buf(1024);
    for (;;) {
        va_list ap;
        va_start(ap, format);
        int n = _vsnwprintf(buf.data(), buf.size(), format, ap);
        va_end(ap);
        if (n >= 0 || buf.size() >= (1u << 20))
            break;
        buf.resize(buf.size() * 4);
    }
    writeConsole(buf.data());
}

int ConsoleOut(const WCHAR *format, ...)
{
    WCHAR buf[256];
    va_list ap;
    va_start(ap, format);
    int n = _vsnwprintf(buf, 256, format, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    DwPrint(u"%s", buf);
    return 0;
}

int DiskwardenMain(int argc, WCHAR **argv)
{
    if (argc < 2) {
        Help(u"Help", argc, argv);
        return 0;
    }
    for (int i = 0; i < g_dwCommandCount; ++i)
        if (!wcscmp(g_dwCommands[i].word, argv[1])) {
            g_dwCommands[i].run(argv[1], argc, argv);
            return 0;
        }
    Help(u"Help", argc, argv);
    return 0;
}

int Help(const WCHAR *, int, WCHAR **)
{
    for (int i = 0; i < g_dwCommandCount; ++i) {
        size_t n = wcslen(g_dwCommands[i].word);
        const WCHAR *f = n <= 6 ? u"%s \t\t\t%s\r\n" : n <= 14 ? u"%s \t\t%s\r\n" : u"%s \t%s\r\n";
        DwPrint(f, g_dwCommands[i].word, g_dwCommands[i].help);
    }
    return 1;
}

int EnumerateStores(STOREINFO *stores, DWORD capacity, DWORD *count)
{
    *count = 0;
    STOREINFO si;
    si.cbSize = sizeof si;
    HANDLE f = FindFirstStore(&si);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    int result = 0;
    for (;;) {
        if (*count == capacity) {
            result = 14;
            break;
        }
        stores[(*count)++] = si;
        si.cbSize = sizeof si;
        if (!FindNextStore(f, &si))
            break;
    }
    FindCloseStore(f);
    return result;
}

int EnumeratePartitions(const WCHAR *disk, DwPartition *parts, DWORD capacity, DWORD *count)
{
    *count = 0;
    HANDLE store = OpenStore(disk);
    if (store == INVALID_HANDLE_VALUE)
        return 15;
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    HANDLE f = FindFirstPartition(store, &pi);
    if (f == INVALID_HANDLE_VALUE) {
        CloseHandle(store);
        return 0;
    }
    int result = 0;
    for (;;) {
        if (*count == capacity) {
            result = 14;
            break;
        }
        DwPartition &d = parts[(*count)++];
        d.info = pi;
        d.kind = 0;
        d.fats = 0;
        HANDLE part = OpenPartition(store, pi.szPartitionName);
        STOREINFO si;
        si.cbSize = sizeof si;
        if (part != INVALID_HANDLE_VALUE) {
            if (GetStoreInfo(store, &si) && si.dwBytesPerSector >= 512 && si.dwBytesPerSector <= 4096) {
                std::vector<uint8_t> sector(si.dwBytesPerSector);
                if (ReadSectors(part, 0, 1, sector.data(), DWORD(sector.size())) == 0)
                    d.kind = ClassifyBootSector(sector.data(), DWORD(sector.size()), &d.fats);
            }
            CloseHandle(part);
        }
        pi.cbSize = sizeof pi;
        if (!FindNextPartition(f, &pi))
            break;
    }
    FindClosePartition(f);
    CloseHandle(store);
    return result;
}

bool DwStorageText(HANDLE h, std::u16string *model, std::u16string *serial)
{
    uint8_t buf[512] = {};
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_GET_STORAGEID, buf, sizeof buf, buf, sizeof buf, &got, nullptr))
        return false;
    if (got > sizeof buf)
        got = sizeof buf;
    STORAGE_IDENTIFICATION id;
    memcpy(&id, buf, sizeof id);
    // Identify text: byte pairs swapped, up to its zero byte and never past its bound.
    auto text = [&](DWORD from, DWORD bound) {
        std::u16string out;
        std::string raw;
        for (DWORD i = from; i < bound && i < got; ++i)
            raw += char(buf[i]);
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            std::swap(raw[i], raw[i + 1]);
        for (char c : raw) {
            if (!c)
                break;
            out += char16_t(uint8_t(c));
        }
        return out;
    };
    *serial = id.dwSerialNumOffset < got ? text(id.dwSerialNumOffset, got) : u"";
    DWORD modelEnd = id.dwSerialNumOffset > id.dwManufactureIDOffset ? id.dwSerialNumOffset : got;
    *model = id.dwManufactureIDOffset < got ? text(id.dwManufactureIDOffset, modelEnd) : u"";
    return true;
}

HANDLE DwOpenDevice(const WCHAR *device)
{
    return CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool DwDeviceKind(HANDLE device, DWORD *kind)
{
    constexpr DWORD kIoctlDeviceKind = 0x71FA8;
    DWORD got = 0;
    *kind = 0;
    return DeviceIoControl(device, kIoctlDeviceKind, kind, 4, kind, 4, &got, nullptr) != FALSE;
}

void DwEachDriverDevice(const STOREINFO *stores, DWORD count, const std::function<void(const STOREINFO &, HANDLE)> &use,
                        const std::function<void(const STOREINFO &)> &before)
{
    for (DWORD i = 0; i < count; ++i) {
        if (before)
            before(stores[i]);
        HANDLE dev = DwOpenDevice(stores[i].szDeviceName);
        if (dev == INVALID_HANDLE_VALUE) {
            DwPrint(u"File Open failed for %s, error: %d\r\n", stores[i].szDeviceName, int(GetLastError()));
            continue;
        }
        DWORD kind = 0;
        if (DwDeviceKind(dev, &kind))
            use(stores[i], dev);
        CloseHandle(dev);
    }
}

DWORD DwDriverStores(STOREINFO *stores)
{
    DWORD count = 0;
    if (EnumerateStores(stores, kDwMaxStores, &count) == 14)
        DwPrint(u"--- More than %d drives found. Only first %d listed\r\n", int(kDwMaxStores), int(kDwMaxStores));
    if (!count)
        DwPrint(u"--- No drives found\r\n");
    return count;
}

void PrintStorageId(const WCHAR *device)
{
    HANDLE h = DwOpenDevice(device);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", device, int(GetLastError()));
        return;
    }
    std::u16string model, serial;
    bool ok = DwStorageText(h, &model, &serial);
    CloseHandle(h);
    if (!ok) {
        DwPrint(u"DeviceIOControl with IOCTL_DISK_GET_STORAGEID, failed for %s\r\n", device);
        return;
    }
    DwPrint(u"Serial Number: %s\r\n", serial.c_str());
    DwPrint(u"Model  Number: %s\r\n", model.c_str());
}

int ReadSectors(HANDLE h, DWORD start, DWORD count, void *buffer, DWORD length)
{
    return ioctlSectors(h, IOCTL_DISK_READ, start, count, buffer, length);
}

int WriteSectors(HANDLE h, DWORD start, DWORD count, const void *buffer, DWORD length)
{
    return ioctlSectors(h, IOCTL_DISK_WRITE, start, count, buffer, length);
}

void FillRandomRuns(uint8_t *buffer, DWORD length)
{
    DWORD at = 0;
    while (at < length) {
        DWORD run = DWORD(rand() % 512) + 1;
        if (run > length - at)
            run = length - at;
        memset(buffer + at, uint8_t(run), run);
        at += run;
    }
}

void FillPattern(uint8_t *buffer, DWORD length, const uint8_t *pattern, DWORD patternLength)
{
    if (!patternLength)
        return;
    for (DWORD at = 0; at < length; at += patternLength)
        memcpy(buffer + at, pattern, length - at < patternLength ? length - at : patternLength);
}

void FillPairs(uint8_t *buffer, DWORD length, uint32_t first, uint32_t second)
{
    for (DWORD i = 0; i < length / 8; ++i) {
        memcpy(buffer + 8 * i, &first, 4);
        memcpy(buffer + 8 * i + 4, &second, 4);
    }
}

void SetPseudoRandomSeed(uint32_t seed) { g_seed = seed; }

uint32_t NextPseudoRandom()
{
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed & 0x7FFFFF;
}

void ShuffleIndices(uint32_t *values, DWORD count)
{
    while (count > 1) {
        uint32_t v;
        do
            v = NextPseudoRandom();
        while (v > 0x7FFFFE - (0x7FFFFF % count));
        uint32_t i = v % count;
        uint32_t t = values[i];
        values[i] = values[count - 1];
        values[count - 1] = t;
        --count;
    }
}

int CompareBuffers(const uint8_t *written, const uint8_t *read, DWORD length)
{
    if (!memcmp(written, read, length))
        return 0;
    DwPrint(u"Compare of read and write FAILED: %d\n", int(length));
    DWORD at = 0;
    while (written[at] == read[at])
        ++at;
    DwPrint(u"\tFailed comparing buffers at: %d\n", int(at));
    DwPrint(u"\tCurrent Word-> Written: 0x%x, Read: 0x%x\n", written[at], read[at]);
    if (at + 1 < length)
        DwPrint(u"\tNext Word-> Written: 0x%x, Read: 0x%x\n", written[at + 1], read[at + 1]);
    if (at > 0)
        DwPrint(u"\tPrevious Word-> Written: 0x%x, Read: 0x%x\n", written[at - 1], read[at - 1]);
    return at == 0 ? -1 : int(at);
}

void DwReportResult(int result, const WCHAR *disk, const WCHAR *label)
{
    if (result == 15)
        DwPrint(u"\r\nCould not open drive %s\r\n\r\n", disk);
    else if (result)
        DwPrint(u"\r\n%s returned %d\r\n\r\n", label, result);
}

bool DwDecimal(const WCHAR *text, uint32_t *value)
{
    if (!text)
        return false;
    bool negative = *text == u'-';
    const WCHAR *p = text + (negative ? 1 : 0);
    uint64_t v = 0;
    if (!*p)
        return false;
    for (; *p; ++p) {
        if (*p < u'0' || *p > u'9')
            return false;
        v = v * 10 + uint64_t(*p - u'0');
        if (v > (negative ? 0x80000000ull : 0xFFFFFFFFull))
            return false;
    }
    *value = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return true;
}

void HexDump(const uint8_t *buffer, DWORD length)
{
    static const WCHAR stars[] = u"***************************************************\r\n";
    for (DWORD s = 0; s < length / 512; ++s) {
        DwPrint(u"%s", stars);
        DwPrint(u"Address :+0 +1 +2 +3 +4 +5 +6 +7:+8 +9 +a +b +c +d +e +f\r\n");
        for (int line = 0; line < 32; ++line) {
            const uint8_t *p = buffer + s * 512 + line * 16;
            std::u16string out;
            WCHAR num[32];
            _snwprintf(num, 32, u"\n%08lx:", (unsigned long)(uintptr_t)p);
            out += num;
            for (int i = 0; i < 16; ++i) {
                _snwprintf(num, 32, i == 7 ? u"%02x:" : u"%02x ", p[i]);
                out += num;
            }
            char text[18];
            int k = 0;
            for (int i = 0; i < 16; ++i) {
                text[k++] = p[i] >= 0x20 && p[i] <= 0x79 ? char(p[i]) : '.';
                if (i == 7)
                    text[k++] = ' ';
            }
            text[k] = 0;
            DwPrint(u"%s%S", out.c_str(), text);
        }
        DwPrint(u"\r\n");
        DwPrint(u"%s", stars);
    }
}
