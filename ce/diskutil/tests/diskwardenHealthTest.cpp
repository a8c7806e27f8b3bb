// The health and driver commands on stores whose driver file gives the disk driver's answers:
// life-time values, the vendor records, SMART attributes, usage counters, timers, activity
// switches and power states; the driver file's lines parsed by a table.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "pm.h"

using namespace cetest;

namespace {

std::string run(std::vector<std::u16string> words)
{
    words.insert(words.begin(), u"Diskwarden");
    std::vector<WCHAR *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    return captured([&] { DiskwardenMain(int(argv.size()), argv.data()); });
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct StoreSetup {
    std::string device, model, driver; // driver: the driver file's text, "-" for none
};

class Health : public Fixture {
protected:
    void stores(const std::vector<StoreSetup> &setups)
    {
        std::string list;
        int n = 0;
        for (auto &s : setups) {
            std::string img = "health" + std::to_string(n++) + ".img";
            std::string host = runFolder() + "/" + img;
            ASSERT_EQ(shell("rm -f '" + host + "'*; truncate -s 1M '" + host + "'"), 0);
            if (s.driver != "-") {
                ASSERT_TRUE(writeFile(host + ".driver", s.driver));
            }
            list += s.device + "\t" + img + "\tStore" + std::to_string(n) + "\t0x1\t0\t" + s.model + "\tSN" +
                    std::to_string(n) + "\n";
        }
        ASSERT_TRUE(writeFile(statePath("stores.list"), list));
    }
    std::string driverFile(int n) { return readFile(runFolder() + "/health" + std::to_string(n) + ".img.driver"); }
    void TearDown() override
    {
        writeFile(statePath("stores.list"), "");
        Fixture::TearDown();
    }
};

TEST_F(Health, ReportsByKindAndVendor)
{
    struct Case {
        const char *what;
        StoreSetup store;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"no first life-time value: no life-time lines, still the vendor report",
         {"DSK1:", "Micron", "kind 3\nlifetime2 4\nbadblock be16 3 258 40\nerasecount be16 1 900 77\n"},
         {"Micron: Initial Bad Block: 3, Later Bad Block: 258, Total Spares: 40\r\n",
          "Micron: MIN Block Erase Count: 1, MAX Block Erase Count: 900, AVG Block Erase Count: 77\r\n",
          ":00 03 01 02 00 28 00 00:", ":00 01 03 84 00 4d 00 00:"},
         {"life time used", "Undefined value"}},
        {"an unknown vendor: the life-time lines and no vendor report",
         {"DSK1:", "Acme Flash 64GB", "kind 3\nlifetime1 2\nlifetime2 11\nreserve 1\nbadblock be16 1 2 3\n"},
         {"10% -20%device life time used\r\n*******  EXCEEDED device life time \r\nNormal usage"
          "Unsupported vendor: Acme Flas\r\n"},
         {"Micron:"}},
        {"reserved values",
         {"DSK1:", "Acme", "kind 3\nlifetime1 0\nlifetime2 12\nreserve 9\n"},
         {"Undefined value 0x0\r\nReserved value of 12\r\nReserved value of 9\r\nUnsupported vendor: Acme\r\n"},
         {}},
        {"a Toshiba status it does not know: the header and that line only",
         {"DSK1:", "Toshiba", "kind 3\nbadblock status 0x80 3 10 20\n"},
         {"\tToshiba Health Information\r\n--> Unknown Toshiba Status: 0x80\r\n"},
         {"Reserved Block", "Total Judgment"}},
        {"a Toshiba record with status OK",
         {"DSK1:", "Toshiba", "kind 3\nbadblock status 0xA0 3 10 20\n"},
         {"\t    Health Status OK\r\n\r\n\t    Reserved Block: 10, AVG Write/Erase Count: 20\r\n"
          "\t 4.41   Total Judgment: LightUsage <35% useful life\r\n"
          "\t 4.5   Total Judgment: NewDevice, 20% - 30% used"},
         {"%%"}},
        {"a Toshiba judgment out of both tables",
         {"DSK1:", "Toshiba", "kind 3\nbadblock status 0xE0 13 0 0\n"},
         {"ERROR, data maybe incorrect", "Total Judgment: Invalid Value", "Total Judgment: Unknown TotalJudgement"},
         {}},
        {"an SK Hynix record",
         {"DSK1:", "SK Hynix",
          "kind 3\nlifetime1 1\nlifetime2 10\nreserve 3\nbadblock le32 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"},
         {"0% - 10% device life time used\r\n90% - 100%  device life time used\r\n"
          "*********   Urgent health issue\r\nSKHynix Smart Report\r\n  Factory Bad Blocks CE0: 1, CE1: 2, CE2: 3, "
          "CE3: 4\r\n"
          "  Runtime Bad Blocks CE0: 5, CE1: 6, CE2: 7, CE3: 8\r\n"
          "  SLC:  Reserved Blocks: 9, MaxErase: 10, MinErase: 11, AvgErase: 12\r\n"
          "  MLC:  Reserved Blocks: 13, MaxErase: 14, MinErase: 15, AvgErase: 16\r\n"
          "  Reserved Blocks SLC+MLC 17\r\n"},
         {}},
        {"a vendor record the driver refuses ends that report",
         {"DSK1:", "Micron", "kind 3\nerasecount be16 1 2 3\n"},
         {"GetMicronHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n"},
         {"MIN Block Erase"}},
        {"SMART attributes of another kind of drive",
         {"DSK1:", "Disk",
          "smart 194 100 100 0x00000A0B0023\nsmart 170 100 100 0x000500000007\nsmart 202 1 1 12\n"
          "smart 241 1 1 0x123456789ABC\nsmart 173 1 1 0x000300020001\nsmart 77 1 1 4242\n"},
         {"\r\n  S.M.A.R.T. Health Information\r\nHDD Temp = 35 c\r\n"
          "Early Bad Blocks = 7, Later Bad Blocks = 5\r\nLife Used      = %12\r\n"
          "Host Sectors Written = 20015998343868\r\n"
          "-- QV    - Min WL = 1, Max WL = 2, Avg WL =3\r\n-- SMART - Max Erase Count = 1, Average Erase Count = "
          "2\r\n"},
         {"4242"}},
        {"a store whose driver serves no private requests gets only its heading and identity",
         {"DSK1:", "Disk", "-"},
         {"store: Store1   Dev: DSK1:\r\nSerial Number: SN1\r\nModel  Number: Disk\r\n"},
         {"S.M.A.R.T."}},
    };
    for (auto &c : cases) {
        stores({c.store});
        std::string out = run({u"GetHealth"});
        for (auto &p : c.present)
            EXPECT_TRUE(has(out, p)) << c.what << ": missing " << p << "\n" << out;
        for (auto &a : c.absent)
            EXPECT_FALSE(has(out, a)) << c.what << ": has " << a << "\n" << out;
    }
    stores({});
    EXPECT_EQ(run({u"GetHealth"}), "\r\nNo drives found\r\n");
}

TEST_F(Health, DriverFileLinesParsedByTable)
{
    struct Case {
        const char *driver;
        bool served;
        uint8_t byte1;
    } cases[] = {
        {"badblock be16 1 2 3\n", true, 1},
        {"badblock be16 1 2\n", false, 0},
        {"badblock be16 1 2 3 4\n", false, 0},
        {"badblock be16 1 x 3\n", false, 0},
        {"badblock be16 -1 2 3\n", false, 0},
        {"badblock be16 99999999999999999999999 2 3\n", false, 0},
        {"badblock le32 1 2 3\n", false, 0},
        {"badblock status 1 2 3 4\n", true, 0},
        {"badblocks be16 1 2 3\n", false, 0},
        {"", false, 0},
        {"kind 3\r\nbadblock be16 5 2 3\r\n", true, 5},
    };
    for (auto &c : cases) {
        stores({{"DSK1:", "Disk", c.driver}});
        HANDLE dev = CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(dev, INVALID_HANDLE_VALUE);
        uint8_t rec[512];
        DWORD got = 0;
        BOOL ok = DeviceIoControl(dev, 0x71FC4, rec, sizeof rec, rec, sizeof rec, &got, nullptr);
        EXPECT_EQ(ok != FALSE, c.served) << c.driver;
        if (ok) {
            EXPECT_EQ(got, 512u);
            EXPECT_EQ(rec[1], c.byte1) << c.driver;
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED)) << c.driver;
        }
        // A short buffer is refused.
        EXPECT_FALSE(DeviceIoControl(dev, 0x71FC4, rec, 100, rec, 100, &got, nullptr));
        CloseHandle(dev);
    }
    // A line longer than the driver reads is dropped, the next one still counts.
    stores({{"DSK1:", "Disk", "badblock be16 7 7 7" + std::string(5000, ' ') + "1\nkind 3\n"}});
    HANDLE dev = CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    uint8_t rec[512];
    DWORD got = 0, kind = 0;
    EXPECT_FALSE(DeviceIoControl(dev, 0x71FC4, rec, sizeof rec, rec, sizeof rec, &got, nullptr));
    EXPECT_TRUE(DeviceIoControl(dev, 0x71FA8, &kind, 4, &kind, 4, &got, nullptr));
    EXPECT_EQ(kind, 3u);
    CloseHandle(dev);
}

TEST_F(Health, UsageCountersReadAndCleared)
{
    stores({{"DSK1:", "Disk", "reads 1 2 3 4 5 6 7 8 36\nwrites 10 0 0 0 0 0 0 900 910\n"}, {"DSK2:", "Other", "-"}});
    std::string out = run({u"DiskUsage", u"Get"});
    EXPECT_TRUE(has(out,
                    "store: Store1   Dev: DSK1:\r\nNumber of Reads: 36, Writes: 910\r\n"
                    "                      Reads      Writes\r\n"
                    "512Byte transfers:        1          10\r\n"
                    " <   4K transfers:        2           0\r\n"))
        << out;
    EXPECT_TRUE(has(out, " > 128K transfers:        8         900\r\n")) << out;
    EXPECT_TRUE(has(out, "store: Store2   Dev: DSK2:\r\n")) << out;
    EXPECT_EQ(out.find("Number of Reads"), out.rfind("Number of Reads")) << "the store without a driver is skipped";
    EXPECT_EQ(run({u"DiskUsage", u"clear"}),
              "******************************\r\nstore: Store1   Dev: DSK1:\r\n"
              "******************************\r\nstore: Store2   Dev: DSK2:\r\n");
    out = run({u"DiskUsage", u"Get"});
    EXPECT_TRUE(has(out, "Number of Reads: 0, Writes: 0\r\n")) << out;
    EXPECT_TRUE(has(out, " > 128K transfers:        0           0\r\n")) << out;
    EXPECT_TRUE(has(run({u"DiskUsage"}), "DiskUsage <Get> or <Clear>\r\n"));
}

TEST_F(Health, TimersSentToEveryStore)
{
    stores({{"DSK1:", "Disk", "kind 1\n"}, {"DSK2:", "Disk", "kind 1\n"}});
    EXPECT_EQ(run({u"DiskTimers", u"1W", u"120"}), "DiskTimers 1W  \r\n");
    EXPECT_EQ(run({u"DiskTimers", u"A1W", u"5"}), "DiskTimers A1W \r\n");
    EXPECT_EQ(run({u"DiskTimers", u"fb", u"2"}), "");
    for (int i = 0; i < 2; ++i) {
        std::string f = driverFile(i);
        EXPECT_TRUE(has(f, "timer 1W 120\n") && has(f, "timer A1W 5000\n") && has(f, "timer fb 2000\n")) << f;
    }
    EXPECT_EQ(run({u"DiskTimers", u"1W", u"30"}), "DiskTimers 1W  \r\n");
    EXPECT_TRUE(has(driverFile(0), "kind 1\ntimer 1W 30\n")) << "a timer's line is replaced";
    const char *usage = "DiskTimers <1W or A1W> <time in seconds>  \r\nDiskTimers 1W 120 \r\n";
    EXPECT_EQ(run({u"DiskTimers", u"2W", u"5"}), usage);
    EXPECT_EQ(run({u"DiskTimers", u"1W"}), usage);
    EXPECT_EQ(run({u"DiskTimers", u"A1W", u"4294968"}), usage) << "milliseconds past 32 bits";
    EXPECT_EQ(run({u"DiskTimers", u"1W", u"ten"}), usage);
}

TEST_F(Health, ActivitySwitches)
{
    stores({{"DSK1:", "Disk", "kind 1\n"}, {"DSK2:", "Disk", "-"}});
    run({u"FSAccess", u"-o", u"enable", u"-e"});
    EXPECT_TRUE(has(driverFile(0), "fsactivity on\n")) << driverFile(0);
    run({u"FSAccess", u"-o", u"disable"});
    EXPECT_TRUE(has(driverFile(0), "fsactivity off\n")) << driverFile(0);
    EXPECT_EQ(run({u"EnableRWData", u"DSK1:", u"E"}), "");
    EXPECT_TRUE(has(driverFile(0), "sectoractivity on\n"));
    EXPECT_EQ(run({u"EnableRWData", u"DSK1:", u"x"}), "");
    EXPECT_TRUE(has(driverFile(0), "sectoractivity off\n"));
    EXPECT_EQ(run({u"EnableRWData", u"DSK2:", u"e"}), "Ioctl failed!!\r\n");
    EXPECT_EQ(run({u"EnableRWData", u"DSK9:", u"e"}), "Open device DSK9: failed\r\n");
    EXPECT_EQ(readFile(runFolder() + "/health1.img.driver"), "") << "no driver file is made";
    EXPECT_NE(access((runFolder() + "/health1.img.driver.lock").c_str(), F_OK), 0);
}

TEST_F(Health, DriverReportsAndSmartData)
{
    stores({{"DSK1:", "Disk", "smart 9 1 1 77\nreads 0 0 0 0 0 0 0 0 5\n"}, {"DSK2:", "Disk", "-"}});
    EXPECT_EQ(run({u"SmartData", u"DSK1:"}), "ioctrl returned: 1, 0\r\n");
    EXPECT_EQ(run({u"SmartData", u"DSK2:"}), "ioctrl returned: 0, 50\r\n");
    EXPECT_EQ(run({u"DiskStats", u"DSK1:"}), "");
    std::string log = readFile(statePath("debug.log"));
    EXPECT_TRUE(has(log, "disk driver: SMART attributes 9/1")) << log;
    EXPECT_TRUE(has(log, "disk driver: reads 5, writes 0")) << log;
    EXPECT_EQ(run({u"SmartData"}), "SmartData <disk name>  \r\nSmartData DSK1: \r\n");
    EXPECT_EQ(run({u"DiskStats", u"DSK7:"}), "\r\nCouldn't open the storage device: DSK7:\r\n");
}

TEST_F(Health, PowerStates)
{
    stores({{"DSK1:", "Disk", "-"}});
    EXPECT_EQ(run({u"PowerSave", u"DSK1:", u"get"}), "Disk PowerSave is D0\n");
    struct Case {
        const char16_t *level;
        const char *out;
        CEDEVICE_POWER_STATE state;
    } cases[] = {
        {u"2", "Set PowerSave is set to: 0x2\n", D3},         {u"1", "Set PowerSave is set to: 0x1\n", D0},
        {u"4", "Set PowerSave is set to: 0x4\n", D4},         {u"6", " -- Power save level is 0 - 5: 6\r\n", D4},
        {u"5", "Set PowerSave is set to: 0x5\n", D0},         {u"3", "Set PowerSave is set to: 0x3\n", D3},
        {u"-1", "Set PowerSave is set to: 0xffffffff\n", D0},
    };
    std::u16string name = u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\\DSK1:";
    for (auto &c : cases) {
        EXPECT_EQ(run({u"PowerSave", u"DSK1:", u"set", c.level}), c.out);
        CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
        EXPECT_EQ(GetDevicePower(&name[0], POWER_NAME, &s), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(s, c.state) << c.out;
    }
    EXPECT_EQ(readFile(runFolder() + "/health0.img.driver"), "") << "power states make no driver file";
    ASSERT_EQ(SetDevicePower(&name[0], POWER_NAME, D3), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(run({u"PowerSave", u"DSK1:", u"get"}), "Disk PowerSave is D4\n");
    EXPECT_EQ(run({u"PowerSave", u"DSK1:", u"set"}), " -- Need to specify a power save level\r\n");
    EXPECT_EQ(run({u"PowerSave", u"DSK5:", u"get"}), "PowerSave FAILED: Store: DSK5:\n");
    EXPECT_EQ(run({u"PowerSave", u"DSK5:", u"set", u"1"}), "PowerSave FAILED: Store: DSK5:\n");
    std::u16string other = u"{00000000-8AB4-43c8-A14A-EA4963FAA715}\\DSK1:";
    EXPECT_EQ(SetDevicePower(&other[0], POWER_NAME, D0), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SetDevicePower(&name[0], 0, D0), DWORD(ERROR_INVALID_PARAMETER));
}

// A store DSK1: of 48 MiB with one FAT32 partition, "Part00".
void fatStore(const std::string &name)
{
    std::string img = runFolder() + "/" + name;
    ASSERT_EQ(shell("rm -f '" + img + "' '" + img + ".parts' && truncate -s 48M '" + img +
                    "' && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q '" + img +
                    "' && mkfs.fat -F 32 --offset 2048 '" + img + "' 40960 >/dev/null 2>&1"),
              0);
    writeFile(statePath("stores.list"), "DSK1:\t" + name + "\tSpin\t0x1\t0\n");
}

TEST_F(Health, SpinDownUpCycles)
{
    std::string img = runFolder() + "/spin.img";
    fatStore("spin.img");
    // The 30 s waits on a fast clock.
    double rate = CeSimClockRate();
    CeSimSetClockRate(1e7);
    auto l = lines(run({u"SpinDownUp", u"DSK1:", u"\\Part00"}));
    CeSimSetClockRate(rate);
    ASSERT_EQ(l.size(), 200u + 3u);
    EXPECT_EQ(l[0], "Loop: 0, waiting for disk to spin-down");
    EXPECT_EQ(l[1], "Disk PowerSave is D3");
    // Each cycle's write woke the disk: the next query finds D0 and asks for D3 again.
    for (int cycle = 1; cycle < 100; ++cycle)
        EXPECT_EQ(l[2 * cycle + 1], "Disk PowerSave is D0") << cycle;
    EXPECT_EQ(l[198], "Loop: 99, waiting for disk to spin-down");
    EXPECT_EQ(l[201], "CmdForceDiskSpinDownUp returned 1");
    EXPECT_EQ(shell("mdir -i '" + img + "@@1M' :: | grep -q '51200.*DefaultFile'"), 0) << "100 writes of 512 bytes";
    EXPECT_EQ(run({u"PowerSave", u"DSK1:", u"get"}), "Disk PowerSave is D0\n") << "the last write woke it";
    EXPECT_EQ(lines(run({u"SpinDownUp", u"DSK1:", u"\\NoSuch"}))[0],
              "File Open failed for \\NoSuch\\DefaultFile, error: 3");
    EXPECT_EQ(run({u"SpinDownUp", u"DSK1:"}),
              "\r\nSpinDownUp <dsk name> <Path name to partition>\r\n\r\nSpinDownUp DSK1: \\customer\r\n");
}

TEST_F(Health, DelayTimesWithTheMicrosecondCounter)
{
    fatStore("delay.img");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\ZNT");
    EXPECT_EQ(run({u"DelayPerformance", u"DSK1:", u"Part00"}),
              "Cannot open ZNT1: driver\r\nCommandTimingPerformance: Unable to map timer: 2\r\n"
              "DelayPerformance test FAILED\r\n");
    HKEY key = nullptr;
    DWORD how = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\ZNT", 0, nullptr, 0, 0, nullptr, &key, &how),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The counter counts down in microseconds of the platform clock.
    HANDLE timer = CreateFileW(u"ZNT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(timer, INVALID_HANDLE_VALUE);
    uint32_t record[4] = {1, 0, 0, 0};
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(timer, 0x1B2010, record, sizeof record, nullptr, 0, &got, nullptr));
    record[0] = 2;
    ASSERT_TRUE(DeviceIoControl(timer, 0x1B2010, record, sizeof record, nullptr, 0, &got, nullptr));
    CloseHandle(timer);
    auto counter = reinterpret_cast<const volatile uint32_t *>(uintptr_t(record[1]) + 0x864);
    uint32_t first = *counter;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 3) {}
    uint32_t second = *counter;
    EXPECT_GE(uint32_t(first - second), 2000u);
    EXPECT_LT(uint32_t(first - second), 60u * 1000 * 1000) << "counting down";
    EXPECT_EQ(reinterpret_cast<const volatile uint32_t *>(uintptr_t(record[1]))[0], 0u);

    double rate = CeSimClockRate();
    CeSimSetClockRate(1e6);
    auto l = lines(run({u"DelayPerformance", u"DSK1:", u"Part00"}));
    CeSimSetClockRate(rate);
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[0], "Starting command timing with delay test");
    const char *delays[] = {"0", "400", "800", "1200", "1600"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l[1 + i].rfind(std::string(" dwDelayTime: ") + delays[i] + " ms, Average Cmd time: ", 0), 0u)
            << l[1 + i];
    EXPECT_NE(GetFileAttributesW(u"\\Part00\\FlushFile"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(run({u"DelayPerformance", u"DSK1:", u"Nope"}),
              "CommandTimingPerformance: OpenPartition: Nope, FAILED: 2\r\nDelayPerformance test FAILED\r\n");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\ZNT");
}

TEST_F(Health, RawThroughputAndIoRates)
{
    fatStore("perf.img");
    std::string img = runFolder() + "/perf.img", before = readFile(img);
    // Two passes of 30 MB each way in place of 100.
    DwLoads saved = DwFileLoads();
    DwFileLoads().rawPasses = 2;
    auto l = lines(run({u"RawPerformance", u"DSK1:", u"Part00"}));
    ASSERT_EQ(l.size(), 2u);
    unsigned long long lowR = 0, highR = 0, lowW = 0, highW = 0;
    ASSERT_EQ(sscanf(l[0].c_str(), "Raw Read: MinBPS: %llu, MaxBps: %llu", &lowR, &highR), 2) << l[0];
    ASSERT_EQ(sscanf(l[1].c_str(), "Raw Write: MinBPS: %llu, MaxBps: %llu", &lowW, &highW), 2) << l[1];
    EXPECT_TRUE(lowR > 0 && lowR <= highR && lowW > 0 && lowW <= highW);
    EXPECT_TRUE(readFile(img) == before) << "the data read is what is written back";
    EXPECT_EQ(run({u"RawPerformance", u"DSK1:", u"Nope"}), "\r\nRawPerformance returned 2\r\n\r\n");
    EXPECT_EQ(run({u"RawPerformance", u"DSK2:", u"Part00"}), "\r\nCould not open drive DSK2:\r\n\r\n");

    // The partition's 96256 sectors: the 8 KB requests end at sector 80000, the 16 KB ones reach its end.
    l = lines(run({u"RawIops", u"DSK1:", u"Part00"}), "\n");
    ASSERT_EQ(l.size(), 19u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l[3 * i], "Transfer Size is " + std::to_string(512 << i) + " bytes");
        EXPECT_EQ(l[3 * i + 1].rfind("Read IO's:   5000 IOs in ", 0), 0u) << l[3 * i + 1];
        EXPECT_EQ(l[3 * i + 2].rfind("Write IO's:   5000 IOs in ", 0), 0u) << l[3 * i + 2];
    }
    EXPECT_EQ(l[15], "Transfer Size is 16384 bytes");
    EXPECT_EQ(l[16], "Read number: 3008 FAILED: 87\r");
    EXPECT_EQ(l[17], "RawPerformance returned 87\r");

    // A small load: 100 requests of each size stay inside the partition, all ten sizes run.
    DwFileLoads().rawRequests = 100;
    l = lines(run({u"RawIops", u"DSK1:", u"Part00"}), "\n");
    ASSERT_EQ(l.size(), 30u) << "no result line for success";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(l[3 * i], "Transfer Size is " + std::to_string(512 << i) + " bytes");
        EXPECT_EQ(l[3 * i + 1].rfind("Read IO's:   100 IOs in ", 0), 0u) << l[3 * i + 1];
        EXPECT_EQ(l[3 * i + 2].rfind("Write IO's:   100 IOs in ", 0), 0u) << l[3 * i + 2];
    }
    DwFileLoads() = saved;
    EXPECT_EQ(run({u"RawIops", u"DSK1:", u"Nope"}),
              "RawIops: OpenPartition Nope FAILED: 2\r\n\r\nRawPerformance returned 2\r\n\r\n");
    EXPECT_EQ(run({u"RawIops", u"DSK1:"}), "RawIops <disk name> <path to partition>\r\nRawIops DSK1: \\Customer \r\n");
}

} // namespace
