// Health reports: life-time estimates and vendor wear records of managed flash, SMART attributes
// of other drives, and the SMART and statistics reports the driver prints itself.
#include <string.h>

#include "Diskwarden.h"

namespace {

constexpr DWORD kIoctlSmart = 0x71F90;
constexpr DWORD kIoctlStatistics = 0x71FA4;
constexpr DWORD kIoctlLifeTimeA = 0x71FB8;
constexpr DWORD kIoctlLifeTimeB = 0x71FBC;
constexpr DWORD kIoctlReserveState = 0x71FC0;
constexpr DWORD kIoctlVendorBadBlock = 0x71FC4;
constexpr DWORD kIoctlVendorEraseCount = 0x71FC8;
constexpr DWORD kManagedFlash = 3;
constexpr DWORD kRecord = 512;
// Put into the answer before a life-time request; finding it still there afterwards means the
// driver gave no value.
constexpr DWORD kUntouched = 0xDEADBEEF;
constexpr int kSmartSlots = 30;

const WCHAR *const kLifeTime[] = {
    u"Undefined value 0x0\r\n",
    u"0% - 10% device life time used\r\n",
    u"10% -20%device life time used\r\n",
    u"20% -30% device life time used\r\n",
    u"30% - 40% device life time used\r\n",
    u"40% - 50% device life time used\r\n",
    u"50% - 60% device life time used\r\n",
    u"60% - 70%device life time used\r\n",
    u"70% - 80% device life time used\r\n",
    u"80% - 90% device life time used\r\n",
    u"90% - 100%  device life time used\r\n",
    u"*******  EXCEEDED device life time \r\n",
};
const WCHAR *const kReserveState[] = {
    u"Undefined value 0x0\r\n",
    u"Normal usage",
    u"Consumed 80% of reserved block\r\n",
    u"*********   Urgent health issue\r\n",
};
// These texts are passed to DwPrint as the format itself, hence the doubled percent signs. Here a
// lower value means more wear, the reverse of kJudgment45.
const WCHAR *const kJudgment441[] = {
    u"EOL",
    u"Near EOL <95%% useful life",
    u"HeavyUsage <70%% useful life",
    u"LightUsage <35%% useful life",
    u"NewDevice <10%% useful life",
};
// Also used directly as formats. Value 0 has no text, so the null entry must stay behind the lower
// bound of 1 that toshibaReport tests.
const WCHAR *const kJudgment45[] = {
    nullptr,
    u"NewDevice, 0%% - 10%% used",
    u"NewDevice, 10%% - 20%% used",
    u"NewDevice, 20%% - 30%% used",
    u"Light Usage, 30%% - 40%% used",
    u"Light Usage, 40%% - 50%% used",
    u"Light Usage, 50%% - 60%% used",
    u"Heavy Usage, 60%% - 70%% used",
    u"Heavy Usage, 70%% - 80%% used",
    u"Near end of life, 80%% - 90%% used",
    u"Near end of life, 90%% - 100%% used",
    u"End of life, 100%% used",
    u"End of life, device is unusable",
};

// The life-time and reserve texts are shown as they stand (their "%" is no conversion).
template <size_t N> void printFromTable(const WCHAR *const (&table)[N], DWORD value)
{
    // N is the table's own length, so a text added to a table widens the range by itself; with the
    // 12 life-time texts, 11 is the last value shown and 12 prints as reserved.
    if (value < N)
        DwPrint(u"%s", table[value]);
    else
        DwPrint(u"Reserved value of %d\r\n", int(value));
}

// A vendor request; it counts as failed when the low byte of its return value is 0.
bool vendorRecord(HANDLE dev, DWORD code, uint8_t *rec)
{
    // The caller's buffer is both input and output. Clearing it makes bytes the driver leaves
    // alone read as 0 and keeps the first record out of the second when micronReport reuses its
    // buffer.
    memset(rec, 0, kRecord);
    DWORD got = 0;
    BOOL r = DeviceIoControl(dev, code, rec, kRecord, rec, kRecord, &got, nullptr);
    return (r & 0xFF) != 0;
}

// High byte first: bytes 0x01 0x2C give 300.
int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
// Low byte first, for up to 8 bytes: starting at the top byte and shifting, 0x10 0x27 gives
// 0x2710, or 10000.
uint64_t le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Two requests fill the same buffer in turn, so the first record has to be printed and dumped
// before the second is asked for. Returns 1, or an error code after a failed request, which skips
// the remaining part.
int micronReport(HANDLE dev)
{
    uint8_t rec[kRecord];
    if (!vendorRecord(dev, kIoctlVendorBadBlock, rec)) {
        DwPrint(u"GetMicronHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return int(GetLastError());
    }
    DwPrint(u"Micron: Initial Bad Block: %d, Later Bad Block: %d, Total Spares: %d\r\n", be16(rec), be16(rec + 2),
            be16(rec + 4));
    HexDump(rec, kRecord);
    if (!vendorRecord(dev, kIoctlVendorEraseCount, rec)) {
        DwPrint(u"GetMicronHealthInfo with IOCTL_DISK_VENDOR_ERASE_COUNT, failed\r\n");
        return int(GetLastError());
    }
    DwPrint(u"Micron: MIN Block Erase Count: %d, MAX Block Erase Count: %d, AVG Block Erase Count: %d\r\n", be16(rec),
            be16(rec + 2), be16(rec + 4));
    HexDump(rec, kRecord);
    return 1;
}

int toshibaReport(HANDLE dev)
{
    uint8_t rec[kRecord];
    if (!vendorRecord(dev, kIoctlVendorBadBlock, rec)) {
        DwPrint(u"GetToshibaHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return int(GetLastError());
    }
    DwPrint(u"\tToshiba Health Information\r\n");
    // Byte 3 gates the rest: 0xA0 and 0xE0 both go on to the counts and the judgment, while
    // another value ends the report with its code and still returns 1.
    if (rec[3] == 0xA0) {
        DwPrint(u"\t    Health Status OK\r\n");
    } else if (rec[3] == 0xE0) {
        DwPrint(u"\t    Health Status ERROR, data maybe incorrect\r\n");
    } else {
        DwPrint(u"--> Unknown Toshiba Status: 0x%02x\r\n", int(rec[3]));
        return 1;
    }
    DwPrint(u"\r\n\t    Reserved Block: %d, AVG Write/Erase Count: %d\r\n", int(rec[5]), int(rec[6]));
    // One byte is looked up in both scales, which read it differently: 4 prints NewDevice under
    // 4.41 and Light Usage, 30% - 40% under 4.5, while 0 prints EOL and then the unknown text.
    DWORD judgment = rec[4];
    DwPrint(u"\t 4.41   Total Judgment: ");
    DwPrint(judgment < 5 ? kJudgment441[judgment] : u"Invalid Value");
    DwPrint(u"\r\n\t 4.5   Total Judgment: ");
    DwPrint(judgment >= 1 && judgment <= 12 ? kJudgment45[judgment] : u"Unknown TotalJudgement");
    return 1;
}

int skHynixReport(HANDLE dev)
{
    uint8_t rec[kRecord];
    if (!vendorRecord(dev, kIoctlVendorBadBlock, rec)) {
        DwPrint(u"GetSKHynixHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return int(GetLastError());
    }
    // The record starts with 17 four-byte numbers, low byte first, in bytes 0 to 67; v[16], the
    // combined reserve, comes from bytes 64 to 67.
    int v[17];
    for (int i = 0; i < 17; ++i)
        v[i] = int(le(rec + 4 * i, 4));
    DwPrint(u"SKHynix Smart Report\r\n");
    DwPrint(u"  Factory Bad Blocks CE0: %d, CE1: %d, CE2: %d, CE3: %d\r\n", v[0], v[1], v[2], v[3]);
    DwPrint(u"  Runtime Bad Blocks CE0: %d, CE1: %d, CE2: %d, CE3: %d\r\n", v[4], v[5], v[6], v[7]);
    DwPrint(u"  SLC:  Reserved Blocks: %d, MaxErase: %d, MinErase: %d, AvgErase: %d\r\n", v[8], v[9], v[10], v[11]);
    DwPrint(u"  MLC:  Reserved Blocks: %d, MaxErase: %d, MinErase: %d, AvgErase: %d\r\n", v[12], v[13], v[14], v[15]);
    DwPrint(u"  Reserved Blocks SLC+MLC %d\r\n", v[16]);
    return 1;
}

// The vendors whose health records are known, by the identification's manufacturer text.
struct Vendor {
    const WCHAR *name;
    int (*report)(HANDLE dev);
};
const Vendor kVendors[] = {
    {u"Micron", micronReport},
    {u"SK Hynix", skHynixReport},
    {u"Toshiba", toshibaReport},
};

// SMART attribute lines: each identifier's texts and the raw bytes (first, count) they show.
enum class Raw { B16, B32, B48 };
struct SmartLine {
    uint8_t id;
    const WCHAR *text;
    // Has to agree with the text: B48 is passed as a 64-bit value and needs %lld, the other two
    // are passed as int and need %d.
    Raw raw;
};
// Identifiers 170, 173, 186 and 234 are absent because smartAttribute prints them itself, from
// several parts of the raw bytes.
const SmartLine kSmartLines[] = {
    {9, u"Power on hours = %d\r\n", Raw::B16},
    {10, u"Spin Retry Count = %d\r\n", Raw::B16},
    {12, u"Power on/off cycles = %d\r\n", Raw::B32},
    {168, u"SATA Phy Error Count = %d\r\n", Raw::B32},
    {171, u"Program Erase Count = %d\r\n", Raw::B16},
    {172, u"Erase Fail Count = %d\r\n", Raw::B16},
    {175, u"Extended Self-Test Time = %d\r\n", Raw::B32},
    {182, u"Non-OP Shock Sensor = %d\r\n", Raw::B16},
    {191, u"OP Shock Sensor = %d\r\n", Raw::B16},
    {192, u"Emergency Retract = %d, Max (20,000)\r\n", Raw::B16},
    {193, u"Load/Unloads = %d, Max (600,000)\r\n", Raw::B32},
    {194, u"HDD Temp = %d c\r\n", Raw::B16},
    {202, u"Life Used      = %%%d\r\n", Raw::B16},
    {230, u"Total write/erase count = %d\r\n", Raw::B32},
    {231, u"Life Remaining = %%%d\r\n", Raw::B16},
    {232, u"Available reserve space = %d\r\n", Raw::B32},
    {235, u"Flash Sectors Written = %lld\r\n", Raw::B48},
    {240, u"Attribute 0xF0 = %lld\r\n", Raw::B48},
    {241, u"Host Sectors Written = %lld\r\n", Raw::B48},
    {242, u"Host Sectors Read = %lld\r\n", Raw::B48},
};

void smartAttribute(const uint8_t *e)
{
    // The attribute's number is byte 0 of its slot, and the six raw bytes are bytes 5 to 10, low
    // byte first.
    const uint8_t *raw = e + 5;
    int w0 = int(le(raw, 2)), w1 = int(le(raw + 2, 2)), w2 = int(le(raw + 4, 2));
    switch (e[0]) {
    case 170: DwPrint(u"Early Bad Blocks = %d, Later Bad Blocks = %d\r\n", w0, w2); return;
    case 173:
        // The same raw words are shown under two readings: 10, 50, 30 prints as minimum 10,
        // maximum 50, average 30, and then as maximum 10, average 50.
        DwPrint(u"-- QV    - Min WL = %d, Max WL = %d, Avg WL =%d\r\n", w0, w1, w2);
        DwPrint(u"-- SMART - Max Erase Count = %d, Average Erase Count = %d\r\n", w0, w1);
        return;
    case 186: DwPrint(u"OP Vibration Errors = %d,Seek Errors = %d\r\n", w0, w1); return;
    case 234:
        DwPrint(u"-- Write/erase cycles for binary cache blocks = %d\r\n", int(le(raw, 4)));
        DwPrint(u"-- SMART Flash Sectors Read = %lld\r\n", (long long)le(raw, 6));
        return;
    default: break;
    }
    // An identifier found neither above nor in the table prints nothing, which also passes over
    // slots whose number is 0.
    for (const SmartLine &l : kSmartLines) {
        if (l.id != e[0])
            continue;
        if (l.raw == Raw::B48)
            DwPrint(l.text, (long long)le(raw, 6));
        else
            DwPrint(l.text, int(le(raw, l.raw == Raw::B16 ? 2 : 4)));
    }
}

void smartReport(HANDLE dev)
{
    uint8_t table[kRecord] = {};
    // The input 3 goes with an output buffer for the table, whereas driverReport sends 1 to the
    // same code and takes no output.
    DWORD select = 3, got = 0;
    if (!DeviceIoControl(dev, kIoctlSmart, &select, 4, table, kRecord, &got, nullptr))
        return;
    DwPrint(u"\r\n  S.M.A.R.T. Health Information\r\n");
    // Slots start at byte 2 and take 12 bytes each: slot 5 is at 62, and the last of the 30 ends
    // at byte 361, inside the 512-byte table.
    for (int i = 0; i < kSmartSlots; ++i)
        smartAttribute(table + 2 + 12 * i);
}

DWORD lifeTimeValue(HANDLE dev, DWORD code)
{
    // The answer comes back in the DWORD passed as the input buffer. The call's result is not
    // looked at; the caller recognises a missing answer by the preset value.
    DWORD value = kUntouched, got = 0;
    DeviceIoControl(dev, code, &value, 4, nullptr, 0, &got, nullptr);
    return value;
}

void managedFlashReport(HANDLE dev)
{
    std::u16string model, serial;
    if (!DwStorageText(dev, &model, &serial)) {
        DwPrint(u"DeviceIOControl with IOCTL_DISK_GET_STORAGEID, failed\r\n");
        model.clear();
    }
    // Padding has to go before the comparison: Micron followed by 14 spaces shrinks to 6
    // characters and matches its entry.
    while (!model.empty() && (model.back() == u' ' || model.back() == u'\0'))
        model.pop_back();
    if (model.size() > 9)
        model.resize(9);
    DWORD first = lifeTimeValue(dev, kIoctlLifeTimeA);
    DWORD second = lifeTimeValue(dev, kIoctlLifeTimeB);
    DWORD reserve = lifeTimeValue(dev, kIoctlReserveState);
    if (first != kUntouched) {
        printFromTable(kLifeTime, first);
        printFromTable(kLifeTime, second);
        printFromTable(kReserveState, reserve);
    }
    for (const Vendor &v : kVendors)
        if (model == v.name) {
            v.report(dev);
            return;
        }
    DwPrint(u"Unsupported vendor: %s\r\n", model.c_str());
}

// SmartData and DiskStats: one request with the input 1 and no output, for the driver's own report.
int driverReport(const WCHAR *word, int argc, WCHAR **argv, DWORD code, bool resultLine)
{
    // Returns -1 for a missing disk name, 0 when the disk can't be opened and 1 once the request
    // was made, whether or not the driver accepted it.
    if (argc < 3) {
        DwPrint(u"%s <disk name>  \r\n", word);
        DwPrint(u"%s DSK1: \r\n", word);
        return -1;
    }
    HANDLE dev = DwOpenDevice(argv[2]);
    if (dev == INVALID_HANDLE_VALUE) {
        DwPrint(u"\r\nCouldn't open the storage device: %s\r\n", argv[2]);
        return 0;
    }
    DWORD select = 1, got = 0;
    BOOL r = DeviceIoControl(dev, code, &select, 4, nullptr, 0, &got, nullptr);
    // The last error is read before CloseHandle can change it.
    if (resultLine)
        DwPrint(u"ioctrl returned: %d, %d\r\n", int(r), int(GetLastError()));
    CloseHandle(dev);
    return 1;
}

} // namespace

int GetHealth(const WCHAR *, int, WCHAR **)
{
    STOREINFO stores[kDwMaxStores];
    DWORD count = 0;
    // Result 14 is handled as more stores than the array holds: the message is printed and the
    // stores that fitted are still reported.
    if (EnumerateStores(stores, kDwMaxStores, &count) == 14)
        DwPrint(u"\r\nMore than %d drives found. Only first %d listed\r\n\r\n", int(kDwMaxStores), int(kDwMaxStores));
    if (!count) {
        DwPrint(u"\r\nNo drives found\r\n");
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        DwPrint(u"******************************\r\nstore: %s   Dev: %s\r\n", stores[i].szStoreName,
                stores[i].szDeviceName);
        PrintStorageId(stores[i].szDeviceName);
        HANDLE dev = DwOpenDevice(stores[i].szDeviceName);
        if (dev == INVALID_HANDLE_VALUE) {
            DwPrint(u"File Open failed for %s, error: %d\r\n", stores[i].szDeviceName, int(GetLastError()));
            continue;
        }
        DWORD kind = 0;
        // If the kind can't be read, neither report runs and the loop goes on after closing the
        // handle.
        if (DwDeviceKind(dev, &kind)) {
            if (kind == kManagedFlash)
                managedFlashReport(dev);
            else
                smartReport(dev);
        }
        CloseHandle(dev);
    }
    return 1;
}

int SmartData(const WCHAR *word, int argc, WCHAR **argv) { return driverReport(word, argc, argv, kIoctlSmart, true); }

int DiskStats(const WCHAR *word, int argc, WCHAR **argv)
{
    return driverReport(word, argc, argv, kIoctlStatistics, false);
}
