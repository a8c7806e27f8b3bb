// A key change (DiskTest lock) cut by a power loss at every point: each changed byte of the flash
// variable writes, each EEPROM byte of the bound store's copy, and after each command the drive
// took. The lock runs in a child that ends where the power goes; the next boot must open the drive
// from a stored record and leave both stores holding the drive's password.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DriveLockCrypto.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "UefiSimAsic.h"
#include "UefiSimAta.h"
#include "UefiSimBoard.h"

using namespace pbtest;

namespace {

const int kCutExit = 71; // not ctest's skip code

std::vector<UINT8> pw32(const std::string &s)
{
    std::vector<UINT8> p(32, 0);
    memcpy(p.data(), s.data(), std::min<size_t>(32, s.size()));
    return p;
}

struct Rig {
    BoardBoot board;
    EFI_HANDLE disk = nullptr, controller = nullptr;
    std::string image() const { return board.dir() + "/disk.img"; }
    void boot(bool unlockDriver)
    {
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({SPIFLASH_MODULE, VARSTORE_MODULE, ASICBUS_MODULE, VARSTOREBOUND_MODULE});
        connectAll();
        UefiSimAtaSetup setup;
        setup.Serial = "CUT1";
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image(), UefiSimAtaPrimaryMaster, setup, &disk, &controller));
        if (unlockDriver) {
            ASSERT_EQ(EFI_SUCCESS, DriveLockCryptoEntry(UefiSimCoreImage(), gST));
            gBS->ConnectController(controller, nullptr, nullptr, FALSE);
        }
    }
    // A drive locked with "old", both stores holding it, the new key waiting in NewDriveLock.
    void prepare()
    {
        std::string master((const char *)masterBytes().data(), 32);
        FILE *f = fopen(image().c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fclose(f);
        ASSERT_EQ(0, truncate(image().c_str(), 4 << 20));
        UefiSimAtaPreset(image(), "old", master);
        boot(true);
        ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"DriveLock", pw32("old").data()));
        ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockBound, u"DriveLock", pw32("old").data()));
        EFI_GUID platform = PV_PLATFORM_VENDOR_GUID;
        UINT8 flags[2] = {1, 1};
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"SaveRecoverFlags", &platform, 7, 2, flags));
        ASSERT_EQ(EFI_SUCCESS, DsSetU32(u"SecureDiskStatus", PvDiskStatusVendor, 2));
        ASSERT_EQ(EFI_SUCCESS, DriveLockWrite(DriveLockRuntime, u"NewDriveLock", pw32("new").data()));
        board.stop();
    }
    // The run folder of another rig (flash, EEPROM, disk and its side file) copied here.
    void copyFrom(const Rig &other)
    {
        int st = 0;
        run("cp -a " + quote(other.board.dir()) + "/. " + quote(board.dir()), &st);
        ASSERT_EQ(0, st);
    }
    static std::vector<UINT8> masterBytes()
    {
        UINT8 m[32];
        DriveLockFdeMaster(m);
        return std::vector<UINT8>(m, m + 32);
    }
    EFI_STATUS lock()
    {
        DISK_TEST_ARGS args = {8, 0, 0, 0};
        return gDiskTest.Execute(&gDiskTest, disk, controller, DISK_TEST_LOCK, &args);
    }
};

enum CutKind { CutNone, CutFlash, CutEeprom, CutDrive };

// Runs the key change in a child; the child reports the bytes and commands it used when uncut.
int keyChange(Rig &rig, CutKind kind, long at, long counts[3])
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rig.boot(true);
        long f0 = UefiSimFlashBytesChanged(), e0 = UefiSimEepromBytesWritten();
        size_t c0 = UefiSimAtaCommands(rig.disk).size();
        if (kind == CutFlash)
            UefiSimFlashCutAfter(at, kCutExit);
        if (kind == CutEeprom)
            UefiSimEepromCutAfter(at, kCutExit);
        if (kind == CutDrive)
            UefiSimAtaPowerCutAfter(rig.disk, (int)at, kCutExit);
        EFI_STATUS s = rig.lock();
        long out[3] = {UefiSimFlashBytesChanged() - f0, UefiSimEepromBytesWritten() - e0,
                       (long)(UefiSimAtaCommands(rig.disk).size() - c0)};
        if (write(fds[1], out, sizeof out) != (ssize_t)sizeof out)
            _exit(3);
        _exit(EFI_ERROR(s) ? 2 : 0);
    }
    close(fds[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    long in[3] = {0, 0, 0};
    if (read(fds[0], in, sizeof in) == (ssize_t)sizeof in && counts)
        memcpy(counts, in, sizeof in);
    close(fds[0]);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(KeyChangePowerCut, EveryCutPointLeavesARecordThatOpensTheDrive)
{
    long counts[3] = {0, 0, 0};
    Rig prepared;
    prepared.prepare();
    {
        Rig rig;
        rig.copyFrom(prepared);
        ASSERT_EQ(0, keyChange(rig, CutNone, 0, counts));
    }
    ASSERT_GT(counts[0], 0);
    ASSERT_GT(counts[1], 0);
    ASSERT_GE(counts[2], 3);
    struct {
        CutKind kind;
        long points;
        long first;
    } kinds[] = {{CutFlash, counts[0], 0}, {CutEeprom, counts[1], 0}, {CutDrive, counts[2], 1}};
    int cuts = 0;
    for (auto &k : kinds) {
        for (long at = k.first; at < k.points + k.first; at++) {
            SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " at " << at);
            Rig rig;
            rig.copyFrom(prepared);
            int rc = keyChange(rig, k.kind, at, nullptr);
            ASSERT_TRUE(rc == kCutExit || rc == 0 || rc == 2) << rc;
            cuts += rc == kCutExit;
            rig.boot(true); // power comes back
            UefiSimAtaState st = UefiSimAtaStateOf(rig.disk);
            ASSERT_FALSE(st.Locked) << "opened from a stored record";
            UINT8 runtime[32], bound[32];
            ASSERT_EQ(EFI_SUCCESS, DriveLockRead(DriveLockRuntime, u"DriveLock", runtime));
            ASSERT_EQ(EFI_SUCCESS, DriveLockRead(DriveLockBound, u"DriveLock", bound));
            EXPECT_EQ(0, memcmp(runtime, bound, 32)) << "the stores agree";
            EXPECT_EQ(st.User, std::string((const char *)runtime, 32)) << "and hold the drive's password";
            rig.board.stop();
        }
    }
    EXPECT_GT(cuts, 0);
    RecordProperty("cuts", cuts);
}

} // namespace
