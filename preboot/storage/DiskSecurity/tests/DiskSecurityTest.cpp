// The disk security service on the stand-in's ATA drives: unlock, lock, freeze, erase, settings,
// partition reset and the reports, on real image files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiskReports.h"
#include "DiskSecurity.h"
#include "PbTestEnv.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "Protocol/DiskPolicy.h"
#include "UefiSimAta.h"

using namespace pbtest;

namespace {

const UINT64 kMiB = 1024 * 1024;

std::vector<UINT8> pw32(const std::string &s)
{
    std::vector<UINT8> p(32, 0);
    memcpy(p.data(), s.data(), std::min<size_t>(32, s.size()));
    return p;
}

class DiskSecurityTest : public UefiTest {
protected:
    void attachAta(UINT64 bytes, const UefiSimAtaSetup &setup = UefiSimAtaSetup(),
                   UefiSimAtaSlot slot = UefiSimAtaPrimaryMaster)
    {
        if (image.empty())
            image = makeImage(tmp, "disk.img", bytes);
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, slot, setup, &disk, &controller));
    }
    // A new power-on of the same drive: a fresh core keeps the image, its side file and the
    // drive-lock records (the board's store, which the core alone does not keep).
    void powerCycle(const UefiSimAtaSetup &setup = UefiSimAtaSetup())
    {
        UINT8 lock[32], next[32];
        bool hasLock = !EFI_ERROR(DriveLockRead(DriveLockRuntime, u"DriveLock", lock));
        bool hasNext = !EFI_ERROR(DriveLockRead(DriveLockRuntime, u"NewDriveLock", next));
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        if (hasLock) {
            ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"DriveLock", lock));
        }
        if (hasNext) {
            ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"NewDriveLock", next));
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaPrimaryMaster, setup, &disk, &controller));
    }
    EFI_STATUS exec(UINT32 command, UINT32 a1 = 0, UINT32 a2 = 0, bool withDisk = true)
    {
        DISK_TEST_ARGS args = {8, 0, a1, a2};
        UefiSimTakeConsole();
        EFI_STATUS s =
            gDiskTest.Execute(&gDiskTest, withDisk ? disk : nullptr, withDisk ? controller : nullptr, command, &args);
        out = UefiSimTakeConsole();
        return s;
    }
    void setDriveLock(const std::string &password)
    {
        ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"DriveLock", pw32(password).data()));
    }
    // 32 zero bytes kept as a record (what the bound store and old stores hold for "no password")
    void setZeroRecord()
    {
        EFI_GUID g;
        PvVendorGuid(PvDriveLockVendor, &g);
        UINT8 zero[32] = {};
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"DriveLock", &g, 3, 32, zero));
    }
    bool u32(const CHAR16 *name, PV_VENDOR vendor, UINT32 *v) { return !EFI_ERROR(DsGetU32(name, vendor, v)); }
    bool readable()
    {
        EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
        if (EFI_ERROR(DsBlockIo(disk, &bio)))
            return false;
        std::vector<UINT8> b(512);
        return !EFI_ERROR(bio->ReadBlocks(bio, bio->Media->MediaId, 0, 512, b.data()));
    }
    bool allZero()
    {
        int status = 0;
        run("cmp -n $(stat -c %s " + quote(image) + ") " + quote(image) + " /dev/zero", &status);
        return status == 0;
    }
    std::string image, out;
    EFI_HANDLE disk = nullptr, controller = nullptr;
};

TEST_F(DiskSecurityTest, UnknownCommandsAndBadArgumentsAreRefused)
{
    attachAta(8 * kMiB);
    struct {
        UINT32 command, a1, a2;
        EFI_STATUS want;
    } rows[] = {
        {5, 0, 0, EFI_INVALID_PARAMETER},
        {6, 0, 0, EFI_INVALID_PARAMETER},
        {9, 3, 0, EFI_INVALID_PARAMETER},
        {9, 0, 6, EFI_INVALID_PARAMETER},
        {9, 2, 5, EFI_SUCCESS},
        {12, 2, 0, EFI_INVALID_PARAMETER},
        {12, 1, 0, EFI_SUCCESS},
        {18, 0x80000000u, 0, EFI_INVALID_PARAMETER},
        {22, 2, 0, EFI_INVALID_PARAMETER},
        {0x10000u + 5, 0, 0, EFI_INVALID_PARAMETER},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.want, exec(r.command, r.a1, r.a2, false)) << r.command << " " << r.a1 << " " << r.a2;
    UINT32 v = 0;
    EXPECT_TRUE(u32(u"TertiaryDiskCommand", PvDiskCommandVendor, &v));
    EXPECT_EQ(5u, v);
    EXPECT_TRUE(u32(u"DiskAutoLock", PvDiskAutoLockVendor, &v));
    EXPECT_EQ(1u, v);
    EXPECT_FALSE(u32(u"SecureDiskCommand", PvDiskCommandVendor, &v));
    exec(12, 7, 0, false);
    EXPECT_EQ("Invalid autolock setting: 7\n", out);
}

struct UnlockRow {
    const char *name;
    bool fde;
    const char *drive; // user password the drive is locked with (null: security off)
    const char *driveLock; // DriveLock (null: none, "": 32 zero bytes)
    bool freeze;
    EFI_STATUS want;
    int status; // -1: nothing recorded
    bool readableAfter;
};

class UnlockTable : public DiskSecurityTest, public ::testing::WithParamInterface<UnlockRow> {};

TEST_P(UnlockTable, RecordsTheStatus)
{
    const UnlockRow &r = GetParam();
    UefiSimAtaSetup setup;
    setup.Fde = r.fde;
    image = makeImage(tmp, "disk.img", 8 * kMiB);
    if (r.drive)
        UefiSimAtaPreset(image, r.drive, "");
    attachAta(0, setup);
    if (r.driveLock && *r.driveLock)
        setDriveLock(r.driveLock);
    else if (r.driveLock)
        setZeroRecord();
    if (r.freeze) {
        ASSERT_EQ(EFI_SUCCESS, exec(DISK_TEST_FREEZE));
    }
    EXPECT_EQ(r.want, exec(DISK_TEST_UNLOCK));
    UINT32 status = 99;
    bool recorded = u32(u"SecureDiskStatus", PvDiskStatusVendor, &status);
    if (r.status < 0) {
        EXPECT_FALSE(recorded);
    } else {
        EXPECT_EQ((UINT32)r.status, status);
    }
    EXPECT_EQ(r.readableAfter, readable());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, UnlockTable,
    ::testing::Values(UnlockRow{"LockedRight", true, "secret", "secret", false, EFI_SUCCESS, 2, true},
                      UnlockRow{"LockedWrong", true, "secret", "other", false, EFI_DEVICE_ERROR, 1, false},
                      UnlockRow{"LockedEmpty", true, "secret", "", false, EFI_LOAD_ERROR, 0, false},
                      UnlockRow{"LockedNoRecord", true, "secret", nullptr, false, EFI_INVALID_PARAMETER, -1, false},
                      UnlockRow{"OpenPresent", true, nullptr, "secret", false, EFI_SUCCESS, 3, true},
                      UnlockRow{"OpenEmpty", true, nullptr, "", false, EFI_SUCCESS, 4, true},
                      UnlockRow{"FrozenOpenPresent", true, nullptr, "secret", true, EFI_SUCCESS, 3, true},
                      UnlockRow{"FrozenOpenEmpty", true, nullptr, "", true, EFI_SUCCESS, 4, true},
                      UnlockRow{"NotFdePresent", false, nullptr, "secret", false, EFI_SUCCESS, 5, true},
                      UnlockRow{"NotFdeEmpty", false, nullptr, "", false, EFI_SUCCESS, 6, true}),
    [](const ::testing::TestParamInfo<UnlockRow> &i) { return std::string(i.param.name); });

TEST_F(DiskSecurityTest, LockedDriveUnlocksAfterAPowerCycleAndTheKeyChangeLeavesOneRecord)
{
    attachAta(8 * kMiB);
    setDriveLock("first key");
    ASSERT_EQ(EFI_SUCCESS, exec(DISK_TEST_UNLOCK)); // not locked yet: status 3 lets the lock set it
    ASSERT_EQ(EFI_SUCCESS, exec(DISK_TEST_LOCK));
    UefiSimAtaState st = UefiSimAtaStateOf(disk);
    EXPECT_TRUE(st.Enabled);
    EXPECT_EQ(std::string((const char *)pw32("first key").data(), 32), st.User);
    UINT8 master[32];
    DriveLockFdeMaster(master);
    EXPECT_EQ(std::string((const char *)master, 32), st.Master);
    UINT8 got[32];
    EXPECT_EQ(EFI_NOT_FOUND, DriveLockRead(DriveLockRuntime, u"NewDriveLock", got));

    powerCycle();
    EXPECT_FALSE(readable()) << "a locked drive refuses reads";
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_UNLOCK));
    UINT32 status = 0;
    EXPECT_TRUE(u32(u"SecureDiskStatus", PvDiskStatusVendor, &status));
    EXPECT_EQ(2u, status);
    EXPECT_TRUE(readable());

    // a key change: the new password waits in NewDriveLock, then replaces DriveLock
    ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"NewDriveLock", pw32("second key").data()));
    ASSERT_EQ(EFI_SUCCESS, exec(DISK_TEST_LOCK));
    ASSERT_EQ(EFI_SUCCESS, DriveLockRead(DriveLockRuntime, u"DriveLock", got));
    EXPECT_EQ(pw32("second key"), std::vector<UINT8>(got, got + 32));
    EXPECT_EQ(EFI_NOT_FOUND, DriveLockRead(DriveLockRuntime, u"NewDriveLock", got));
    powerCycle();
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_UNLOCK));
    EXPECT_TRUE(readable());
}

TEST_F(DiskSecurityTest, LockIsRefusedWhileTheStatusForbidsIt)
{
    attachAta(8 * kMiB);
    setDriveLock("key");
    ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 1));
    UINT64 before = UefiSimNow();
    EXPECT_EQ(EFI_ACCESS_DENIED, exec(DISK_TEST_LOCK));
    EXPECT_GE(UefiSimNow() - before, 10000000ull) << "one second of virtual time";
    EXPECT_FALSE(UefiSimAtaStateOf(disk).Enabled);
    ASSERT_EQ(EFI_SUCCESS, DriveLockDelete(DriveLockRuntime, u"DriveLock"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, exec(DISK_TEST_LOCK));
}

TEST_F(DiskSecurityTest, SecureEraseZeroesTheImage)
{
    struct {
        const char *name;
        bool fde, crypto;
        UINT8 failOp; // 0: none
        bool manual;
    } rows[] = {
        {"normal", true, false, 0, false},
        {"crypto", true, true, 0, false},
        {"erase unit refused", true, false, ATA_SECURITY_ERASE_UNIT, true},
        {"prepare refused", false, false, ATA_SECURITY_ERASE_PREPARE, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        image = makeImage(tmp, std::string(r.name) + ".img", 4 * kMiB + 512 * 3);
        writeFile(image, 0, std::vector<unsigned char>(4096, 0xA5));
        writeFile(image, 4 * kMiB + 512 * 2, std::vector<unsigned char>(512, 0x5A));
        UefiSimAtaSetup setup;
        setup.Fde = r.fde;
        attachAta(0, setup);
        if (r.failOp)
            UefiSimAtaFailCommand(disk, r.failOp, 1);
        ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 4));
        setDriveLock("kept until erased");
        EXPECT_EQ(EFI_SUCCESS, exec(r.crypto ? DISK_TEST_CRYPTO_ERASE : DISK_TEST_ATA_ERASE)) << out;
        EXPECT_TRUE(allZero());
        EXPECT_EQ(r.manual, out.find("DoAtaSecureErase: Doing a Manual overwrite erase") != std::string::npos) << out;
        EXPECT_FALSE(UefiSimAtaStateOf(disk).Locked);
        UINT8 got[32];
        EXPECT_EQ(r.fde && !r.manual ? EFI_NOT_FOUND : EFI_SUCCESS, DriveLockRead(DriveLockRuntime, u"DriveLock", got));
        image.clear();
    }
}

TEST_F(DiskSecurityTest, EraseRefusalsLeaveTheDiskAsItWas)
{
    UefiSimAtaSetup plain;
    plain.Fde = false;
    attachAta(4 * kMiB, plain);
    writeFile(image, 0, std::vector<unsigned char>(512, 0xA5));
    EXPECT_EQ(EFI_INVALID_PARAMETER, exec(DISK_TEST_CRYPTO_ERASE));
    EXPECT_EQ("", out);
    ASSERT_EQ(EFI_SUCCESS, exec(DISK_TEST_FREEZE));
    EXPECT_EQ("Security Freeze Lock was set SUCCESSFULLY\n", out);
    EXPECT_EQ(EFI_WRITE_PROTECTED, exec(DISK_TEST_ATA_ERASE));
    EXPECT_NE(std::string::npos, out.find("Frozen Mode is turned on")) << out;
    EXPECT_FALSE(allZero());
}

TEST_F(DiskSecurityTest, EraseWaitsForTheBusyDriveWithinTwiceItsEstimate)
{
    UefiSimAtaSetup setup;
    setup.EraseTime = 1; // 2 minutes
    setup.BusySecondsAfterErase = 100000; // never done in time
    attachAta(4 * kMiB, setup);
    ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 4));
    UINT64 before = UefiSimNow();
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_ATA_ERASE));
    UINT64 waited = (UefiSimNow() - before) / 10000000ull;
    EXPECT_GE(waited, 240u);
    EXPECT_LE(waited, 240u + 15u);
}

TEST_F(DiskSecurityTest, FipsMarkAndEraseAbilities)
{
    struct {
        UINT32 hints, value, want;
    } rows[] = {{0x06, 1, 0x0E}, {0x0F, 0, 0x07}};
    for (auto &r : rows) {
        ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"PrimaryDriveHints", PvDiskStatusVendor, r.hints));
        EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_SET_FIPS, r.value, 0, false));
        UINT32 v = 0;
        EXPECT_TRUE(u32(u"PrimaryDriveHints", PvDiskStatusVendor, &v));
        EXPECT_EQ(r.want, v);
    }
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_PRINT_HINTS, 0, 0, false));
    EXPECT_EQ(
        "Device supports Secure file erase\nDevice supports Hardware assisted disk erase (like ATA Erase)\n"
        "Device supports crypto erase/unlock\n",
        out);
    ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"PrimaryDriveHints", PvDiskStatusVendor, 0));
    exec(DISK_TEST_PRINT_HINTS, 0, 0, false);
    EXPECT_EQ("Device doesn't support any secure erase modes\n", out);
}

TEST_F(DiskSecurityTest, StatusTextsAndDiskInUse)
{
    attachAta(4 * kMiB);
    EXPECT_EQ(EFI_NOT_FOUND, exec(DISK_TEST_PRINT_STATUS, 0, 0, false));
    EXPECT_EQ("Secure Disk Status NVRAM doesn't exist\n", out);
    struct {
        UINT32 v;
        const char *text;
    } rows[] = {{2, "eSecureDiskLockedPasswordCorrect: FDE was Locked, Password is correct \n"},
                {12, " No disk installed, Password is Null:PASS\n"},
                {15, "FAIL: Unsupported value found for disk status: 15\n"}};
    for (auto &r : rows) {
        DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, r.v);
        EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_PRINT_STATUS, 0, 0, false));
        EXPECT_EQ(r.text, out);
    }
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_DISK_IN_USE));
    EFI_GUID g;
    PvVendorGuid(PvDiskStatusVendor, &g);
    CHAR16 text[32];
    UINTN size = sizeof text;
    ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)u"DiskInUse", &g, nullptr, &size, text));
    EXPECT_EQ(std::u16string(u"ZVK-DISK-0001"), std::u16string(text, size / 2));
}

} // namespace

namespace {

// The expected text of a report; DISKSECURITY_RECORD=1 writes what the report printed instead.
std::string fixture(const std::string &name, const std::string &printed)
{
    std::string path = std::string(DISKSECURITY_FIXTURES) + "/" + name;
    if (getenv("DISKSECURITY_RECORD")) {
        FILE *f = fopen(path.c_str(), "wb");
        if (f) {
            fwrite(printed.data(), 1, printed.size(), f);
            fclose(f);
        }
    }
    int status = 0;
    return run("cat " + quote(path), &status);
}

TEST_F(DiskSecurityTest, SectorDumpOfALargeBlockPrintsEverySection)
{
    image = makeImage(tmp, "big.img", 64 * 4096);
    std::vector<unsigned char> block(4096, 0);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (unsigned char)(i % 7 == 0 ? 0x0A : i % 5 == 0 ? 0xC3 : 0);
    writeFile(image, 4096, block);
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(image, 4096, &disk));
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_SECTOR_DUMP, 1, 1));
    EXPECT_EQ(fixture("dump4096.txt", out), out);
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_SECTOR_DUMP, 1, 0));
    EXPECT_EQ("", out);
    EXPECT_EQ(EFI_INVALID_PARAMETER, exec(DISK_TEST_SECTOR_DUMP, 64, 1));
}

TEST_F(DiskSecurityTest, IdentificationReportWithSmartAttributes)
{
    UefiSimAtaSetup setup;
    setup.Serial = "  SN 42";
    setup.Smart = {
        {9, 0x32, 99, 98, {0x10, 0x27, 0, 0, 0, 0}}, {6, 0x32, 100, 100, {1, 0, 0, 0, 0, 0}},
        {192, 0x32, 97, 96, {5, 0, 0, 0, 0, 0}},     {190, 0x22, 70, 60, {30, 0, 20, 40, 0, 0}},
        {187, 0x32, 100, 100, {1, 0, 2, 0, 3, 0}},
    };
    attachAta(8 * kMiB, setup);
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_DISK_INFO));
    EXPECT_EQ(fixture("diskinfo.txt", out), out);
    UefiSimAtaFailCommand(disk, ATA_IDENTIFY_DEVICE, 1);
    EXPECT_EQ(EFI_DEVICE_ERROR, exec(DISK_TEST_DISK_INFO));
    EXPECT_EQ("AtaError=: Status: 51, ErrorRegister: 04\nCheckErrorStatus()-- 04 : Error : Abort\n", out);
}

TEST_F(DiskSecurityTest, SmartReaderStaysWithinShortAnswers)
{
    std::vector<UINT8> smart(2 + 12 * 2, 0);
    smart[2] = 192;
    smart[5] = 50;
    smart[14] = 9;
    UefiSimTakeConsole();
    DrPrintSmart(smart.data(), smart.size() - 1); // the second entry is cut: not read
    EXPECT_EQ("******************    SMART DATA     *****************\nEmergency Retract Current = 50, ",
              UefiSimTakeConsole());
}

TEST_F(DiskSecurityTest, WholeDiskReadTakesTheShortLastPiece)
{
    image = makeImage(tmp, "odd.img", 11 * kMiB + 4096);
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(image, 4096, &disk));
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_READ_ALL));
    EXPECT_EQ("", out);
}

TEST_F(DiskSecurityTest, ThroughputTestLeavesTheImageAsItWas)
{
    attachAta(240 * kMiB);
    std::vector<unsigned char> data(kMiB);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 131 + 7);
    for (UINT64 at = 120 * kMiB - 512; at < 222 * kMiB; at += 7 * kMiB)
        writeFile(image, at, data);
    int status = 0;
    run("cp --sparse=always " + quote(image) + " " + quote(image + ".before"), &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_THROUGHPUT));
    EXPECT_NE(std::string::npos, out.find("Performance: BlockSize: 512, Number of Blocks: 491519\n")) << out;
    EXPECT_NE(std::string::npos, out.find("for 104857600 bytes\n")) << out;
    run("cmp " + quote(image) + " " + quote(image + ".before"), &status);
    EXPECT_EQ(0, status);
}

TEST_F(DiskSecurityTest, PartitionResetKeepsTheFirstOrStartsAFreshTable)
{
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    struct {
        UINT32 keep;
        const char *table;
        int wantParts;
    } rows[] = {
        {1, "start=2048, size=4096, type=c\nstart=6144, size=4096, type=c\nstart=10240, size=4096, type=83\n", 1},
        {1, "start=2048, size=4096, type=c\n", 1},
        {0, "start=2048, size=4096, type=c\nstart=6144, size=4096, type=c\n", 0},
    };
    int n = 0;
    for (auto &r : rows) {
        SCOPED_TRACE(r.table);
        std::string img = makeImage(tmp, "p" + std::to_string(n++) + ".img", 16 * kMiB);
        int status = 0;
        run("printf '" + std::string(r.table) + "' | sfdisk -q " + quote(img), &status);
        ASSERT_EQ(0, status);
        UefiSimAtaSetup setup;
        setup.Serial = "P" + std::to_string(n);
        image = img;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img,
                                                    n == 1   ? UefiSimAtaPrimaryMaster
                                                    : n == 2 ? UefiSimAtaPrimarySlave
                                                             : UefiSimAtaSecondaryMaster,
                                                    setup, &disk, &controller));
        EFI_GUID policy = DISK_POLICY_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&disk, &policy, EFI_NATIVE_INTERFACE, nullptr));
        DsSetU32(u"FSDB", PvDriveLockVendor, 3);
        EXPECT_EQ(EFI_SUCCESS, exec(DISK_TEST_PARTITION_RESET, r.keep, 0, false)) << out;
        UINT32 fsdb = 9;
        EXPECT_TRUE(u32(u"FSDB", PvDriveLockVendor, &fsdb));
        EXPECT_EQ(0u, fsdb);
        std::string dump = run("sfdisk -d " + quote(img) + " | grep -c 'start='", &status);
        EXPECT_EQ(r.wantParts, atoi(dump.c_str())) << dump;
        if (r.keep == 1) {
            EXPECT_NE(std::string::npos,
                      run("sfdisk -d " + quote(img), &status).find("start=        2048, size=        4096, type=c"));
        }
        ASSERT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(disk, &policy, nullptr));
    }
    EXPECT_EQ(EFI_NOT_FOUND, exec(DISK_TEST_PARTITION_RESET, 1, 0, false));
    EXPECT_EQ("PartClean:  No boot disk found\n", out);
}

} // namespace

namespace {

TEST_F(DiskSecurityTest, EraseAllErasesEverySlotAndClearsTheDiskVariables)
{
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    struct {
        UefiSimAtaSlot slot;
        bool fde;
        const char *lockedWith; // null: open
    } drives[] = {{UefiSimAtaPrimaryMaster, true, nullptr},
                  {UefiSimAtaSecondaryMaster, false, nullptr},
                  {UefiSimAtaAddInMaster, false, "not ours"}};
    std::vector<std::string> images;
    std::vector<EFI_HANDLE> handles;
    for (auto &d : drives) {
        std::string img = makeImage(tmp, "all" + std::to_string(images.size()) + ".img", 4 * kMiB);
        writeFile(img, 512 * 5, std::vector<unsigned char>(512, 0x77));
        if (d.lockedWith)
            UefiSimAtaPreset(img, d.lockedWith, "neither");
        UefiSimAtaSetup setup;
        setup.Fde = d.fde;
        setup.Serial = "ALL" + std::to_string(images.size());
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img, d.slot, setup, &h, nullptr));
        images.push_back(img);
        handles.push_back(h);
    }
    EFI_GUID policy = DISK_POLICY_PROTOCOL_GUID;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&handles[0], &policy, EFI_NATIVE_INTERFACE, nullptr));
    setDriveLock("gone after");
    DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 2);
    DsSetU32(u"TertiaryDiskStatus", PvDiskStatusVendor, 9);
    DsSetU32(u"PrimaryDriveHints", PvDiskStatusVendor, 7);
    EXPECT_EQ(EFI_DEVICE_ERROR, exec(DISK_TEST_ERASE_ALL, 0, 0, false)) << "the locked disk's failure is answered";
    for (size_t i = 0; i < 2; i++) // block 0 holds the fresh table
        EXPECT_EQ(std::vector<unsigned char>(512, 0), readFile(images[i], 512 * 5, 512))
            << images[i] << " erased, the non-FDE disk too";
    EXPECT_EQ(std::vector<unsigned char>(512, 0x77), readFile(images[2], 512 * 5, 512)) << "locked: left as it was";
    UINT32 v = 0;
    EXPECT_FALSE(u32(u"SecureDiskStatus", PvDiskStatusVendor, &v));
    EXPECT_FALSE(u32(u"PrimaryDriveHints", PvDiskStatusVendor, &v));
    EXPECT_TRUE(u32(u"TertiaryDiskStatus", PvDiskStatusVendor, &v));
    UINT8 pw[32];
    EXPECT_EQ(EFI_NOT_FOUND, DriveLockRead(DriveLockRuntime, u"DriveLock", pw));
}

} // namespace
