// Unlock at boot on the stand-in's ATA drives: the records it tries, the status it leaves, the
// mirror between the stores, and a key change cut at every command the drive takes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DriveLockCrypto.h"
#include "PbTestEnv.h"
#include "PrebootVars.h"
#include "Protocol/IcbVariable.h"
#include "PvAccess.h"
#include "UefiSimAta.h"

using namespace pbtest;

namespace {

// The bound store as a map that outlives a power cycle of the core.
std::map<std::u16string, std::vector<UINT8>> g_bound;
bool g_boundPresent = true;

EFI_STATUS EFIAPI boundGet(CHAR16 *Name, EFI_GUID *, UINT32 *Attributes, UINTN *Size, VOID *Data)
{
    auto it = g_bound.find(std::u16string((const char16_t *)Name));
    if (it == g_bound.end())
        return EFI_NOT_FOUND;
    if (*Size < it->second.size()) {
        *Size = it->second.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    *Size = it->second.size();
    memcpy(Data, it->second.data(), *Size);
    if (Attributes)
        *Attributes = 3;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI boundNext(UINTN *, CHAR16 *, EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI boundSet(CHAR16 *Name, EFI_GUID *, UINT32 Attributes, UINTN Size, VOID *Data)
{
    std::u16string n((const char16_t *)Name);
    if (!Size || !Attributes) {
        return g_bound.erase(n) ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    g_bound[n].assign((UINT8 *)Data, (UINT8 *)Data + Size);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI boundQuery(UINT32, UINT64 *, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }
ICB_VARIABLE_PROTOCOL g_icb = {boundGet, boundNext, boundSet, boundQuery};

std::vector<UINT8> pw32(const std::string &s)
{
    std::vector<UINT8> p(32, 0);
    memcpy(p.data(), s.data(), std::min<size_t>(32, s.size()));
    return p;
}

std::string masterText()
{
    UINT8 m[32];
    DriveLockFdeMaster(m);
    return std::string((const char *)m, 32);
}

struct Drive {
    UefiSimAtaSlot slot;
    bool fde;
    const char *user; // the password the drive is locked with; null: open
    const char *serial;
};

class BootUnlock : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        g_bound.clear();
        g_boundPresent = true;
    }
    void TearDown() override
    {
        records.clear();
        UefiTest::TearDown();
    }
    // A power-on: a fresh core with the variables kept (Carry; else those the test set in
    // records), the drives attached and the driver run.
    void boot(const std::vector<Drive> &drives, bool preset, bool carry = true)
    {
        if (carry)
            saveRecords();
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        restoreRecords();
        if (g_boundPresent) {
            EFI_HANDLE h = nullptr;
            EFI_GUID icb = ICB_VARIABLE_PROTOCOL_GUID;
            ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &icb, EFI_NATIVE_INTERFACE, &g_icb));
        }
        disks.clear();
        for (auto &d : drives) {
            std::string image = tmp.file(std::string(d.serial) + ".img");
            if (preset) {
                makeImage(tmp, std::string(d.serial) + ".img", 4 * 1024 * 1024);
                if (d.user)
                    UefiSimAtaPreset(image, d.user, masterText());
            }
            UefiSimAtaSetup setup;
            setup.Fde = d.fde;
            setup.Serial = d.serial;
            EFI_HANDLE disk = nullptr;
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, d.slot, setup, &disk, &controller));
            disks.push_back(disk);
        }
        ASSERT_EQ(EFI_SUCCESS, DriveLockCryptoEntry(UefiSimCoreImage(), gST));
        UefiSimTakeConsole();
        gBS->ConnectController(controller, nullptr, nullptr, FALSE);
        out = UefiSimTakeConsole();
    }
    void saveRecords()
    {
        if (!gRT)
            return;
        records.clear();
        const CHAR16 *names[] = {u"DriveLock", u"NewDriveLock"};
        for (auto n : names) {
            UINT8 pw[32];
            if (!EFI_ERROR(DriveLockRead(DriveLockRuntime, n, pw)))
                records[n] = std::vector<UINT8>(pw, pw + 32);
        }
        UINT8 flags[2];
        UINTN size = 2;
        EFI_GUID g;
        PvVendorGuid(PvPlatformVendor, &g);
        if (!EFI_ERROR(gRT->GetVariable((CHAR16 *)u"SaveRecoverFlags", &g, nullptr, &size, flags)))
            saveRecover = {flags[0], flags[1]};
    }
    void restoreRecords()
    {
        for (auto &r : records)
            DriveLockWrite(DriveLockRuntime, (const CHAR16 *)r.first.c_str(), r.second.data());
        if (!saveRecover.empty()) {
            EFI_GUID g;
            PvVendorGuid(PvPlatformVendor, &g);
            gRT->SetVariable((CHAR16 *)u"SaveRecoverFlags", &g, 7, 2, saveRecover.data());
        }
    }
    void setFlags(UINT8 mirror, UINT8 useBound) { saveRecover = {mirror, useBound}; }
    void setRuntime(const char *name, const std::string &p)
    {
        saveRecords();
        records[std::u16string((const char16_t *)(name[0] == 'N' ? u"NewDriveLock" : u"DriveLock"))] = pw32(p);
    }
    void setBound(const std::string &p)
    {
        std::vector<UINT8> s = pw32(p);
        for (auto &b : s)
            b ^= ZVK_DRIVE_LOCK_SCRAMBLE;
        g_bound[u"DriveLock"] = s;
    }
    std::vector<UINT8> bound()
    {
        auto it = g_bound.find(u"DriveLock");
        if (it == g_bound.end())
            return {};
        std::vector<UINT8> p = it->second;
        for (auto &b : p)
            b ^= ZVK_DRIVE_LOCK_SCRAMBLE;
        return p;
    }
    std::vector<UINT8> runtime(const CHAR16 *name)
    {
        UINT8 pw[32];
        if (EFI_ERROR(DriveLockRead(DriveLockRuntime, name, pw)))
            return {};
        return std::vector<UINT8>(pw, pw + 32);
    }
    int statusOf(const char *serial)
    {
        EFI_GUID g;
        PvVendorGuid(PvDiskStatusVendor, &g);
        std::u16string name = u16(serial);
        UINT32 v = 0;
        UINTN size = 4;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)name.c_str(), &g, nullptr, &size, &v)))
            return -1;
        return (int)v;
    }
    bool readable(size_t i)
    {
        EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
        std::vector<UINT8> b(512);
        return !EFI_ERROR(DsBlockIo(disks[i], &bio)) &&
               !EFI_ERROR(bio->ReadBlocks(bio, bio->Media->MediaId, 0, 512, b.data()));
    }
    std::map<std::u16string, std::vector<UINT8>> records;
    std::vector<UINT8> saveRecover;
    std::vector<EFI_HANDLE> disks;
    EFI_HANDLE controller = nullptr;
    std::string out;
};

TEST_F(BootUnlock, ANonFdeDiskLockedWithTheMasterPasswordIsOpenedAndDisabled)
{
    boot({{UefiSimAtaPrimaryMaster, false, nullptr, "M1"}}, true);
    // lock it with the master password as user password, as an erase cut short leaves it
    UefiSimStop();
    UefiSimAtaPreset(tmp.file("M1.img"), masterText(), masterText());
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
    boot({{UefiSimAtaPrimaryMaster, false, nullptr, "M1"}}, false);
    EXPECT_TRUE(readable(0));
    EXPECT_FALSE(UefiSimAtaStateOf(disks[0]).Enabled);
    EXPECT_EQ(6, statusOf("M1"));
}

TEST_F(BootUnlock, RecordsTriedAndMirrored)
{
    struct {
        const char *name;
        UINT8 mirror, useBound;
        const char *runtime, *pending, *bound; // null: none
        bool opens;
        int status;
        const char *runtimeAfter, *boundAfter; // null: none
    } rows[] = {
        {"runtime, mirrored", 1, 0, "key", nullptr, nullptr, true, 2, "key", "key"},
        {"runtime, not mirrored", 0, 0, "key", nullptr, nullptr, true, 2, "key", nullptr},
        {"bound rescues, copied back", 1, 1, "wrong", nullptr, "key", true, 2, "key", "key"},
        {"bound not used", 1, 0, "wrong", nullptr, "key", false, 1, "wrong", "key"},
        {"pending key change", 0, 0, "old", "key", "old", true, 2, "key", "key"},
        {"nothing stored", 1, 1, nullptr, nullptr, nullptr, false, 0, nullptr, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        records.clear();
        g_bound.clear();
        setFlags(r.mirror, r.useBound);
        if (r.runtime)
            records[u"DriveLock"] = pw32(r.runtime);
        if (r.pending)
            records[u"NewDriveLock"] = pw32(r.pending);
        if (r.bound)
            setBound(r.bound);
        boot({{UefiSimAtaPrimaryMaster, true, "key", "R1"}}, true, false);
        EXPECT_EQ(r.opens, readable(0));
        EXPECT_EQ(r.status, statusOf("R1"));
        EXPECT_EQ(r.runtimeAfter ? pw32(r.runtimeAfter) : std::vector<UINT8>(), runtime(u"DriveLock"));
        EXPECT_EQ(r.boundAfter ? pw32(r.boundAfter) : std::vector<UINT8>(), bound());
        if (r.opens) {
            EXPECT_EQ(std::vector<UINT8>(), runtime(u"NewDriveLock"));
        }
    }
}

TEST_F(BootUnlock, BothDevicesAreExamined)
{
    records[u"DriveLock"] = pw32("key");
    boot({{UefiSimAtaPrimarySlave, true, "key", "S1"}}, true, false);
    EXPECT_NE(std::string::npos, out.find(">> Can't find master disk!\n")) << out;
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(2, statusOf("S1"));

    // a master that stays locked does not keep the slave shut
    boot({{UefiSimAtaPrimaryMaster, true, "other", "M2"}, {UefiSimAtaPrimarySlave, true, "key", "S2"}}, true);
    EXPECT_FALSE(readable(0));
    EXPECT_TRUE(readable(1));
    EXPECT_EQ(1, statusOf("M2"));
    EXPECT_EQ(2, statusOf("S2"));
    EFI_GUID g;
    PvVendorGuid(PvDiskStatusVendor, &g);
    UINT32 count = 0;
    UINTN size = 4;
    ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)u"LockedDevices", &g, nullptr, &size, &count));
    EXPECT_EQ(1u, count);
}

// The boot disk of the board revisions without one on the chipset: behind the ASIC's PCI
// Express port (a controller of its own), opened with the record and locked again through
// DiskTest, and the next boot opens it.
TEST_F(BootUnlock, TheDiskBehindTheAsicPortOpensAndLocks)
{
    records[u"DriveLock"] = pw32("key");
    boot({{UefiSimAtaAsicPcie, true, "key", "P1"}}, true, false);
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(2, statusOf("P1"));
    ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 2));
    ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"NewDriveLock", pw32("new").data()));
    DISK_TEST_ARGS args = {8, 0, 0, 0};
    ASSERT_EQ(EFI_SUCCESS, gDiskTest.Execute(&gDiskTest, disks[0], controller, DISK_TEST_LOCK, &args));
    EXPECT_EQ(pw32("new"), runtime(u"DriveLock"));
    boot({{UefiSimAtaAsicPcie, true, "new", "P1"}}, false);
    EXPECT_TRUE(UefiSimAtaStateOf(disks[0]).Enabled);
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(2, statusOf("P1"));
}

// A key change (DiskTest lock) cut after each command the drive takes: the next boot opens the
// drive from a stored record and leaves the stores agreeing.
TEST_F(BootUnlock, KeyChangeCutAtEveryDriveCommandStillOpensAtTheNextBoot)
{
    for (int cut = 1; cut <= 3; cut++) {
        SCOPED_TRACE(cut);
        records.clear();
        g_bound.clear();
        setFlags(1, 1);
        records[u"DriveLock"] = pw32("old");
        setBound("old");
        boot({{UefiSimAtaPrimaryMaster, true, "old", "K1"}}, true, false);
        ASSERT_TRUE(readable(0));
        ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 2));
        ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"NewDriveLock", pw32("new").data()));
        UefiSimAtaPowerCutAfter(disks[0], cut); // IDENTIFY, SET master, SET user
        DISK_TEST_ARGS args = {8, 0, 0, 0};
        EFI_STATUS s = gDiskTest.Execute(&gDiskTest, disks[0], controller, DISK_TEST_LOCK, &args);
        EXPECT_TRUE(EFI_ERROR(s));
        boot({{UefiSimAtaPrimaryMaster, true, "old", "K1"}}, false);
        EXPECT_TRUE(readable(0));
        EXPECT_EQ(2, statusOf("K1"));
        std::vector<UINT8> now = runtime(u"DriveLock");
        EXPECT_EQ(bound(), now) << "the stores agree";
        EXPECT_EQ(UefiSimAtaStateOf(disks[0]).User, std::string((const char *)now.data(), 32));
    }
}

} // namespace
