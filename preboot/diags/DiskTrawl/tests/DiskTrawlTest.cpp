// DiskTrawl loaded as a driver on the stand-in with ATA drives behind the pass-through: discovery
// and the Block I/O link, estimates, the SMART check, the self-tests on the virtual clock, the raw
// read with an injected read error, refused options and empty selections, and the optimized read
// over volumes made by the system's own mkfs.fat, mkfs.ext3 and mkntfs.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "PbTestEnv.h"
#include "Protocol/Udm.h"
#include "UefiSimAta.h"

using namespace pbtest;

namespace {

std::string g_log;
std::vector<UINT32> g_percents;
int g_cancelAfter = -1; // progress reports before the manager asks for a cancel
UINT64 g_advance = 0; // virtual time each progress report takes

std::string narrow(const CHAR16 *s)
{
    std::string o;
    for (; s && *s; ++s)
        o += (char)*s;
    return o;
}
EFI_STATUS EFIAPI mgrProgress(UINT32 Percent, UINT32, UINT32 *Action)
{
    g_percents.push_back(Percent);
    UefiSimAdvance(g_advance);
    *Action = g_cancelAfter >= 0 && (int)g_percents.size() > g_cancelAfter ? UDM_ACTION_CANCEL : UDM_ACTION_CONTINUE;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrValue(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI mgrLog(const CHAR16 *Text)
{
    g_log += narrow(Text);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrFormatted(const CHAR8 *Format, va_list Args)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, Format, Args);
    g_log += buf;
    return EFI_SUCCESS;
}
UDM_MANAGER_PROTOCOL g_manager = {mgrProgress, mgrValue, mgrLog, mgrFormatted};

const UefiSimAtaSlot kSlots[] = {UefiSimAtaPrimaryMaster, UefiSimAtaPrimarySlave, UefiSimAtaSecondaryMaster,
                                 UefiSimAtaAddInMaster};

class DiskTrawl : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        g_log.clear();
        g_percents.clear();
        g_cancelAfter = -1;
        g_advance = 0;
    }
    // Drives at the first slots, each of Bytes (the same size for all, so that only the device
    // path tells their Block I/O apart).
    void drives(std::vector<UefiSimAtaSetup> setups, UINT64 bytes = 1 << 20)
    {
        for (size_t i = 0; i < setups.size(); ++i) {
            std::string image = makeImage(tmp, "disk" + std::to_string(i) + ".img", bytes);
            EFI_HANDLE h = nullptr;
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, kSlots[i], setups[i], &h, nullptr));
            disks.push_back(h);
        }
    }
    void load()
    {
        EFI_HANDLE h = nullptr;
        EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr));
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKTRAWL_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        EFI_GUID t = UDM_TEST_MODULE_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&t, nullptr, (VOID **)&mod));
    }
    // Runs a request: its result and error code as "result/0xcode".
    std::string run(const std::u16string &options)
    {
        g_log.clear();
        g_percents.clear();
        UINT32 result = 0, error = 0;
        EXPECT_EQ(EFI_SUCCESS, mod->UdmExecuteTest(0, (CHAR16 *)options.c_str(), &result, &error));
        char t[32];
        snprintf(t, sizeof t, "%u/0x%x", result, error);
        return t;
    }
    UINT32 estimate(const std::u16string &options)
    {
        UINT32 s = 0xDEAD;
        EXPECT_EQ(EFI_SUCCESS, mod->UdmGetTestRunTime(0, (CHAR16 *)options.c_str(), &s));
        return s;
    }
    bool logHas(const std::string &text) { return g_log.find(text) != std::string::npos; }
    size_t count(UINT8 op, size_t disk)
    {
        std::vector<UINT8> c = UefiSimAtaCommands(disks[disk]);
        return (size_t)std::count(c.begin(), c.end(), op);
    }
    UDM_TEST_MODULE_PROTOCOL *mod = nullptr;
    std::vector<EFI_HANDLE> disks;
};

TEST_F(DiskTrawl, DiscoveryLinksEachDriveToItsOwnBlockIo)
{
    UefiSimAtaSetup a, b, c;
    a.Model = "First Disk";
    b.Serial = "SN-B";
    drives({a, b, c});
    load();
    EXPECT_EQ("1/0x0", run(u"-test=smart -drives=-1"));
    EXPECT_TRUE(count(0xB0, 0) && count(0xB0, 1) && count(0xB0, 2));
    mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=smart", nullptr); // discovery ran once
    g_log.clear();
    UefiSimAtaReadErrorAt(disks[1], 5);
    // three drives of one size: each read goes to its own disk
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=1"));
    EXPECT_EQ("3/0x3f2", run(u"-test=raw -drives=2"));
    EXPECT_TRUE(logHas("ReadBlocks() Failed on Drive(1). (CurrentLBA = 0,")) << g_log;
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=3"));
}

// Each board revision with its disk where the board has it (the chipset's primary master, or the
// SATA port behind the ASIC's PCI Express side): the drive is found, its SMART check passes and
// the raw read goes to its own Block I/O (a read error there fails the drive).
TEST_F(DiskTrawl, EveryRevisionFindsItsBoardsDisk)
{
    for (UINT32 rev = 0; rev < 16; ++rev) {
        SCOPED_TRACE(rev);
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        std::string image = makeImage(tmp, "rev" + std::to_string(rev) + ".img", 1 << 20);
        EFI_HANDLE disk = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaBootSlot(rev), UefiSimAtaSetup(), &disk, nullptr));
        load();
        EXPECT_EQ("1/0x0", run(u"-test=smart -drives=1"));
        UefiSimAtaReadErrorAt(disk, 100);
        EXPECT_EQ("3/0x3f1", run(u"-test=raw -drives=-1"));
        EXPECT_TRUE(logHas("ReadBlocks() Failed on Drive(0). (CurrentLBA = 0,")) << g_log;
    }
}

TEST_F(DiskTrawl, DiscoveryLines)
{
    UefiSimAtaSetup a;
    a.Model = "  Padded Model ";
    drives({a, a});
    UefiSimAtaSetup noSmart;
    noSmart.SmartSelfTest = false;
    std::string image = makeImage(tmp, "add.img", 1 << 20);
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaAddInMaster, noSmart, nullptr, nullptr));
    load();
    run(u"-test=smart -drives=3");
    // discovery reports to the log of the first request
    EXPECT_TRUE(logHas("Found 2 handles supporting EFI_ATA_PASS_THRU_PROTOCOL.")) << g_log;
    EXPECT_TRUE(logHas("ATA device is present at Port 0 PortMultiplierPort 1.")) << g_log;
    EXPECT_TRUE(logHas("Drive 0 Model Padded Model\n")) << g_log;
    EXPECT_TRUE(logHas("Drive 1 LastLBA 2047")) << g_log;
    EXPECT_TRUE(logHas("Drive 2 SMART Not Supported")) << g_log;
    EXPECT_TRUE(logHas("SMART is not supported on drive 2")) << g_log;
}

TEST_F(DiskTrawl, Estimates)
{
    UefiSimAtaSetup two, big;
    two.ShortSelfTestMinutes = 2;
    two.ExtendedSelfTestMinutes = 20;
    big.ShortSelfTestMinutes = 1;
    big.ExtendedSelfTestMinutes = 300; // beyond byte 373: 0xFF there, the minutes in 375 and 376
    drives({two, big});
    load();
    EXPECT_EQ(0u, estimate(u"-test=smart -drives=-1"));
    EXPECT_EQ(121u, estimate(u"-test=short -drives=1"));
    EXPECT_EQ(121u, estimate(u"-test=short -drives=-1"));
    EXPECT_EQ(1201u, estimate(u"-test=long -drives=1"));
    EXPECT_EQ(18001u, estimate(u"-test=long -drives=-1"));
    EXPECT_EQ(18001u, estimate(u"-test=raw -drives=2"));
    EXPECT_EQ(0u, estimate(u"-test=short -drives=0"));
    EXPECT_EQ(0xDEADu, estimate(u"-version"));
    UINT32 s = 0;
    EXPECT_EQ(EFI_INVALID_PARAMETER, mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=nosuch", &s));
}

TEST_F(DiskTrawl, ShortSelfTestPollsOnTheVirtualClock)
{
    drives({UefiSimAtaSetup()});
    load();
    UINT64 before = UefiSimNow();
    EXPECT_EQ("1/0x0", run(u"-test=short -drives=1"));
    UINT64 spent = (UefiSimNow() - before) / 10000000ull;
    EXPECT_GE(spent, 120u);
    EXPECT_LE(spent, 140u); // polled every 12 s
    EXPECT_TRUE(logHas("Drive 0 Returned Short DST Status 15 Percentage")) << g_log;
    ASSERT_FALSE(g_percents.empty());
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_GT(g_percents.back(), 50u);
    // the smart data is read at most once per poll interval, not on every 5 s round
    EXPECT_LE(count(0xB0, 0), 1 + 1 + 11 + 1u);
}

TEST_F(DiskTrawl, SelfTestFailuresAndCancel)
{
    UefiSimAtaSetup good, readFail, aborted;
    readFail.SelfTestOutcome = 7;
    aborted.SelfTestOutcome = 2;
    drives({good, readFail, aborted});
    load();
    EXPECT_EQ("3/0x304", run(u"-test=short -drives=1,2"));
    EXPECT_TRUE(
        logHas("Drive 1 DST Description: The previous self-test completed having the read element of the "
               "test failed"))
        << g_log;
    EXPECT_EQ("8/0x0", run(u"-test=short -drives=3"));
    // a long test over a drive with a read error fails its read element
    UefiSimAtaReadErrorAt(disks[0], 100);
    EXPECT_EQ("3/0x305", run(u"-test=long -drives=1"));

    g_cancelAfter = 2;
    EXPECT_EQ("2/0x0", run(u"-test=short -drives=1"));
    // the cancel aborted the drive's test: a new one starts at once
    g_cancelAfter = -1;
    EXPECT_EQ("1/0x0", run(u"-test=short -drives=1"));
}

TEST_F(DiskTrawl, SelfTestStartRefusals)
{
    UefiSimAtaSetup off, noTest;
    off.SmartEnabled = false;
    noTest.SmartSelfTest = false;
    drives({off, noTest});
    load();
    EXPECT_EQ("7/0x0", run(u"-test=short -drives=1"));
    EXPECT_TRUE(logHas("Warning: Failed to start DST, SMART is disabled on drive 0")) << g_log;
    EXPECT_EQ("5/0x0", run(u"-test=long -drives=2"));
}

TEST_F(DiskTrawl, SmartCheckNarrowsTheKeptMask)
{
    UefiSimAtaSetup ok, bad, worn;
    bad.SmartThresholdExceeded = true;
    worn.Smart.push_back({5, 0x33, 10, 10, {0}, 36}); // at its threshold
    drives({bad, ok, ok, worn});
    load();
    EXPECT_EQ("3/0x301", run(u"-test=smart -drives=-1"));
    EXPECT_EQ("3/0x30a", run(u"-test=smart -drives=2-4"));
    EXPECT_EQ("1/0x0", run(u"-test=smart -drives=2-3"));
    // -test=Long names the long test but runs the SMART check; the kept mask is drive index 3
    size_t before = count(0xB0, 3);
    EXPECT_EQ("3/0x30a", run(u"-test=smart -drives=4"));
    EXPECT_EQ("3/0x30a", run(u"-test=Long"));
    EXPECT_EQ(before + 2, count(0xB0, 3));
}

TEST_F(DiskTrawl, RawReadAndItsErrors)
{
    drives({UefiSimAtaSetup(), UefiSimAtaSetup()}, 3 << 20);
    load();
    EXPECT_EQ("1/0x0", run(u"-test=raw -drives=-1"));
    EXPECT_TRUE(logHas("Running RawIo DST on drives 0x00000003")) << g_log;
    UefiSimAtaReadErrorAt(disks[0], 1000);
    EXPECT_EQ("3/0x3f1", run(u"-test=raw -drives=-1"));
    EXPECT_TRUE(logHas("ReadBlocks() Failed on Drive(0). (CurrentLBA = 768,")) << g_log;
    g_cancelAfter = 0;
    EXPECT_EQ("2/0x0", run(u"-test=raw -drives=2"));
}

TEST_F(DiskTrawl, RefusalsAndEmptySelections)
{
    drives({UefiSimAtaSetup()});
    load();
    EXPECT_EQ("8/0x0", run(u"-debug=1"));
    EXPECT_EQ("4/0x0", run(u"-version"));
    EXPECT_EQ("8/0x0", run(u"-test=smart -bogus"));
    EXPECT_EQ("8/0x0", run(u"-test=nosuch"));
    EXPECT_EQ("8/0x0", run(u"-test=smart -drives=65"));
    EXPECT_TRUE(logHas("Invalid Test Index")) << g_log;
    EXPECT_EQ("8/0x0", run(u"-test=raw -drives=33"));
    EXPECT_EQ("3/0x0", run(u"-test=smart -drives=0"));
    size_t smart = count(0xB0, 0);
    EXPECT_EQ("5/0x0", run(u"-test=short -drives="));
    EXPECT_EQ("5/0x0", run(u"-test=long -drives=2"));
    EXPECT_EQ("5/0x0", run(u"-test=raw -drives=0"));
    EXPECT_TRUE(logHas("No drive is selected.")) << g_log;
    EXPECT_EQ(smart, count(0xB0, 0)) << "no self-test was started";
}

TEST_F(DiskTrawl, ThroughTheDispatcher)
{
    UefiSimAtaSetup bad;
    bad.SmartThresholdExceeded = true;
    drives({bad});
    EFI_STATUS entry = EFI_DEVICE_ERROR;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DIAGRUN2_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKTRAWL_MODULE, TRUE, nullptr, &entry));
    EFI_GUID g = UDM_DISPATCHER_PROTOCOL_GUID;
    UDM_DISPATCHER_PROTOCOL *d = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&d));
    UINT32 result = 0, error = 0;
    // type 4, the SMART check, with "-drives=" and the number of pass-through controllers (1)
    ASSERT_EQ(EFI_SUCCESS, d->RunTest(d, (const CHAR16 *)u"Disk", 4, &result, &error));
    EXPECT_EQ(3u, result);
    EXPECT_EQ(0x301u, error);
}

TEST_F(DiskTrawl, NoDrives)
{
    load();
    EXPECT_EQ("5/0x0", run(u"-test=smart"));
    EXPECT_EQ(0u, estimate(u"-test=short"));
}

// A disk of a FAT32 (0x0C), an EXT3 (4 KiB blocks) and an NTFS (4 KiB clusters) partition, with
// files written by mcopy, debugfs and ntfscp, and an extended partition of three logical ones.
// Built once; each test takes a sparse copy. The tools' own counts go to a side file.
const UINT64 kFatStart = 2048, kFatSize = 69632, kExtStart = 71680, kExtSize = 32768, kNtfsStart = 104448,
             kNtfsSize = 16384, kExtendedStart = 120832;

struct Expected {
    UINT64 fatUsed, fatFree, extUsed, extFree, ntfsUsedClusters;
};

std::string g_volumes;
Expected g_expected;

std::string shell(const std::string &command)
{
    int status = -1;
    std::string out = pbtest::run(command, &status);
    EXPECT_EQ(0, status) << command << "\n" << out;
    return out;
}

UINT64 field(const std::string &text, const std::string &key)
{
    size_t at = text.find(key);
    EXPECT_NE(std::string::npos, at) << key;
    return at == std::string::npos ? 0 : strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

const std::string &volumes(const TempDir &dir)
{
    if (!g_volumes.empty())
        return g_volumes;
    static TempDir keep;
    std::string d = keep.path(), disk = d + "/volumes.img", fat = d + "/fat.img", ext = d + "/ext.img",
                ntfs = d + "/ntfs.img", data = d + "/data.bin";
    (void)dir;
    shell("head -c 300000 /dev/urandom > " + data + " && echo hello > " + d + "/a.txt");
    shell("truncate -s " + std::to_string(kFatSize * 512) + " " + fat + " && mkfs.fat -F 32 -s 1 " + fat +
          " >/dev/null && mcopy -i " + fat + " " + data + " " + d + "/a.txt ::/");
    shell("truncate -s " + std::to_string(kExtSize * 512) + " " + ext + " && mkfs.ext3 -q -F -b 4096 " + ext +
          " && debugfs -w -R 'write " + data + " data.bin' " + ext + " >/dev/null 2>&1");
    shell("truncate -s " + std::to_string(kNtfsSize * 512) + " " + ntfs +
          " && mkntfs -q -F -f -c 4096 -s 512 -p 0 "
          "-H 0 -S 0 " +
          ntfs + " >/dev/null 2>&1 && ntfscp -f " + ntfs + " " + data + " data.bin >/dev/null 2>&1");
    std::string minfo = shell("minfo -i " + fat + " ::"), mdir = shell("mdir -i " + fat + " ::");
    UINT64 clusters = (field(minfo, "big size: ") - field(minfo, "reserved (boot) sectors: ") -
                       field(minfo, "fats: ") * field(minfo, "Big fatlen=")) /
                      field(minfo, "cluster size: ");
    std::string freeText = mdir.substr(0, mdir.find(" bytes free"));
    freeText = freeText.substr(freeText.find_last_of("\n") + 1);
    freeText.erase(std::remove(freeText.begin(), freeText.end(), ' '), freeText.end());
    UINT64 fatFree = strtoull(freeText.c_str(), nullptr, 10) / (512 * field(minfo, "cluster size: "));
    std::string dump = shell("dumpe2fs -h " + ext + " 2>/dev/null");
    UINT64 blocks = field(dump, "Block count:"), freeBlocks = field(dump, "Free blocks:");
    std::string info = shell("ntfsinfo -m -f " + ntfs + " 2>/dev/null");
    UINT64 ntfsClusters = field(info, "Volume Size in Clusters: "), ntfsFree = field(info, "Free Clusters: ");
    g_expected = {clusters - fatFree, fatFree, (blocks - freeBlocks) * 8 / 256, freeBlocks * 8 / 256,
                  ntfsClusters - ntfsFree};
    shell("truncate -s 64M " + disk + " && printf 'label: dos\\nstart=" + std::to_string(kFatStart) +
          ", size=" + std::to_string(kFatSize) + ", type=c\\nstart=" + std::to_string(kExtStart) +
          ", size=" + std::to_string(kExtSize) + ", type=83\\nstart=" + std::to_string(kNtfsStart) +
          ", size=" + std::to_string(kNtfsSize) + ", type=7\\nstart=" + std::to_string(kExtendedStart) +
          ", type=5\\nsize=1024, type=b\\nsize=1024, type=b\\nsize=1024, type=b\\n' | sfdisk -q " + disk +
          " >/dev/null");
    auto place = [&](const std::string &img, UINT64 start) {
        shell("dd if=" + img + " of=" + disk + " bs=512 seek=" + std::to_string(start) +
              " conv=notrunc,sparse status=none");
    };
    place(fat, kFatStart);
    place(ext, kExtStart);
    place(ntfs, kNtfsStart);
    g_volumes = disk;
    return g_volumes;
}

class DiskOptimized : public DiskTrawl {
protected:
    void SetUp() override
    {
        DiskTrawl::SetUp();
        image = tmp.file("disk.img");
        shell("cp --sparse=always " + volumes(tmp) + " " + image);
    }
    void attachAndLoad()
    {
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaPrimaryMaster, UefiSimAtaSetup(), &disk, nullptr));
        disks.push_back(disk);
        load();
    }
    void patch(UINT64 offset, std::vector<unsigned char> bytes) { writeFile(image, offset, bytes); }
    std::string image;
    EFI_HANDLE disk = nullptr;
};

TEST_F(DiskOptimized, CountsMatchTheFileSystemTools)
{
    attachAndLoad();
    EXPECT_EQ(600u, estimate(u"-test=optimized -drives=1"));
    std::string discovery = g_log;
    // FAT32, EXT3, NTFS and the three logical partitions, with absolute starts
    EXPECT_NE(std::string::npos, discovery.find("Found 6 Partitions on Drive 0")) << discovery;
    char line[128];
    snprintf(line, sizeof line, "FAT32 Clusters Used %llu, Free %llu", (unsigned long long)g_expected.fatUsed,
             (unsigned long long)g_expected.fatFree);
    EXPECT_NE(std::string::npos, discovery.find(line)) << line << "\n" << discovery;
    snprintf(line, sizeof line, "EXT3 Blocks Used %llu, Free %llu", (unsigned long long)g_expected.extUsed,
             (unsigned long long)g_expected.extFree);
    EXPECT_NE(std::string::npos, discovery.find(line)) << line << "\n" << discovery;
    // NTFS blocks of 32 clusters: at least one used cluster each, all used clusters covered
    UINT64 ntfsUsed = field(discovery, "NTFS Blocks Used ");
    EXPECT_GE(ntfsUsed * 32, g_expected.ntfsUsedClusters);
    EXPECT_LE(ntfsUsed, g_expected.ntfsUsedClusters);
    EXPECT_GT(ntfsUsed, 0u);

    EXPECT_EQ("1/0x0", run(u"-test=optimized -drives=1"));
    snprintf(line, sizeof line, "(FAT32) Clusters: Read=%llu Skipped=%llu", (unsigned long long)g_expected.fatUsed,
             (unsigned long long)g_expected.fatFree);
    EXPECT_TRUE(logHas(line)) << line << "\n" << g_log;
    snprintf(line, sizeof line, "(NTFS) Blocks (256 Sectors per block): Read=%llu", (unsigned long long)ntfsUsed);
    EXPECT_TRUE(logHas(line)) << line << "\n" << g_log;
    // every 128 KiB unit of the EXT3 volume is read or skipped; at least its used blocks are read
    UINT64 extRead = field(g_log, "(EXT3) Blocks (256 Sectors per block): Read=");
    EXPECT_GE(extRead, g_expected.extUsed);
    EXPECT_TRUE(logHas("Total=" + std::to_string(kExtSize / 256) + "\n")) << g_log;
    if (getenv("DISKTRAWL_SHOW"))
        printf("%s%s", discovery.c_str(), g_log.c_str());
}

TEST_F(DiskOptimized, ReadErrorInsideAVolume)
{
    attachAndLoad();
    estimate(u"-test=optimized");
    // the first cluster of the FAT32 root directory (cluster 2)
    UefiSimAtaReadErrorAt(disk, kFatStart + 32 + 2 * 536);
    EXPECT_EQ("3/0x307", run(u"-test=optimized -drives=1"));
    EXPECT_TRUE(logHas("FAILED(3) on Drive(0) Partition(0).")) << g_log;
    EXPECT_TRUE(logHas("(FAT32) Clusters: Read=")) << g_log;
}

TEST_F(DiskOptimized, BadFatHeadFailsTheRead)
{
    UINT64 fat1 = (kFatStart + 32) * 512;
    patch(fat1, {0xF0, 0xFF, 0xFF, 0x0F});
    attachAndLoad();
    EXPECT_EQ("3/0x307", run(u"-test=optimized -drives=1"));
    EXPECT_TRUE(logHas("FAT1 error, FAT1 Head = 0xffffff0, 0xfffffff")) << g_log;
}

TEST_F(DiskOptimized, ZeroGeometryPassesTheVolumeOver)
{
    patch(kFatStart * 512 + 13, {0}); // sectors per cluster
    patch(kExtStart * 512 + 1024 + 32, {0, 0, 0, 0}); // blocks per group
    patch(kNtfsStart * 512 + 11, {0, 0}); // bytes per sector
    attachAndLoad();
    EXPECT_EQ(1u, estimate(u"-test=optimized -drives=1")) << "nothing left to read";
    EXPECT_NE(std::string::npos, g_log.find("FAT32 geometry unusable")) << g_log;
    EXPECT_NE(std::string::npos, g_log.find("EXT3 geometry unusable")) << g_log;
    EXPECT_NE(std::string::npos, g_log.find("NTFS geometry unusable")) << g_log;
    EXPECT_EQ("5/0x0", run(u"-test=optimized -drives=1"));
}

TEST_F(DiskOptimized, BudgetAndCancel)
{
    attachAndLoad();
    g_advance = 100ull * 10000000; // each report takes 100 s
    EXPECT_EQ("7/0x0", run(u"-test=optimized -drives=1"));
    EXPECT_TRUE(logHas("Optimized DST Reached maximum time.")) << g_log;
    EXPECT_TRUE(logHas("(FAT32) Clusters: Read=")) << g_log;
    g_advance = 20ull * 10000000; // the first check inside the FAT32 walk reports, and is cancelled
    g_cancelAfter = 1;
    EXPECT_EQ("2/0x0", run(u"-test=optimized -drives=1"));
    EXPECT_TRUE(logHas("(EXT3) Blocks")) << g_log;
}

} // namespace
