// disktest in the shell: the password records and the service's operations, as typed.
#include <gtest/gtest.h>

#include <string>

#include "DriveLock.h"
#include "PbTestEnv.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UefiSimAta.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

// Runs the shell with the disk security module and an image attached as the primary master.
// SetUp() can be called again in mid-test to restart on the same image.
class DisktestCmd : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        EFI_STATUS entry = EFI_NOT_STARTED;
        // Both results matter: the first says that the module was loaded, entry what its own entry
        // point returned.
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKSECURITY_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        if (image.empty()) { // a restart keeps the image
            // 8 MiB is 16384 sectors of 512 bytes, numbered 0 to 16383. Sector 0 is filled with A5
            // so that a read of it can be recognised in the printed dump.
            image = makeImage(tmp, "disk.img", 8 * 1024 * 1024);
            writeFile(image, 0, std::vector<unsigned char>(512, 0xA5));
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(image, UefiSimAtaPrimaryMaster, UefiSimAtaSetup(), &disk, nullptr));
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    // Empties the console before the line and reads it after, so out holds this line's text alone.
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    // The default of 0xFFFFFFFF marks a missing variable, so it can't be mistaken for a stored 0
    // or 1.
    UINT32 u32(const CHAR16 *name, PV_VENDOR vendor)
    {
        UINT32 v = 0xFFFFFFFFu;
        PvGetU32(name, vendor, 0xFFFFFFFFu, &v);
        return v;
    }
    std::string image;
    EFI_HANDLE disk = nullptr;
};

// What disktest prints for a missing, incomplete or unknown sub-command, with EFI_SUCCESS as the
// status.
const char *kHelp = "Help text was removed to save space\nTo be restored later\n";

TEST_F(DisktestCmd, SubCommandsAsTyped)
{
    // The rows run in order and build on each other: getnvpw fails until setnvpw has stored a
    // password, and gds fails until "blk0 unlock" has run. Sub-commands are taken in either case
    // (SETNVPW, GDS), but the operation after blk0 is not: "Lock" prints the help and "lock" is
    // carried out. The long password has 33 characters, one over the limit.
    struct {
        const char *line;
        EFI_STATUS want;
        const char *out; // null: not checked
    } rows[] = {
        {"disktest", EFI_SUCCESS, kHelp},
        {"disktest SETNVPW", EFI_SUCCESS, "Deleting DriveLock variable\n"},
        {"disktest getnvpw", EFI_NOT_FOUND, "Failed to get NVRAM variable! DriveLock: 0x8000000E\n"},
        {"disktest setnvpw s3cret", EFI_SUCCESS, ""},
        {"disktest getnvpw", EFI_SUCCESS, "DriveLock: password stored\nICB DriveLock: not stored\n"},
        {"disktest setnvpw 123456789012345678901234567890123", EFI_INVALID_PARAMETER,
         "Password longer than 32 characters\n"},
        {"disktest getsnvpw", EFI_NOT_FOUND, "Failed to get gVRAM variable! Secondary DriveLock: 0x8000000E\n"},
        {"disktest setsnvpw", EFI_SUCCESS, "Deleting NewDriveLock variable\n"},
        {"disktest sdc 2 5", EFI_SUCCESS, ""},
        {"disktest sdc 2", EFI_SUCCESS, ""},
        {"disktest sdc", EFI_SUCCESS, kHelp},
        {"disktest sdc 3 1", EFI_INVALID_PARAMETER, "Failed to set setDiskCommand NVRAM variable: 0x80000002\n"},
        {"disktest autolock 1", EFI_SUCCESS, ""},
        {"disktest setautolock 2", EFI_INVALID_PARAMETER,
         "Invalid autolock setting: 2\nFailed to set AutoLock NVRAM variable: 0x80000002\n"},
        {"disktest setfsdb 4294967300", EFI_SUCCESS, ""},
        {"disktest fips140 1", EFI_SUCCESS, ""},
        {"disktest fips140", EFI_SUCCESS, "Device has FIPS 140 certification\n"},
        {"disktest fips140 1 2", EFI_SUCCESS, kHelp},
        {"disktest gds", EFI_NOT_FOUND,
         "Secure Disk Status NVRAM doesn't exist\nFailed to set DiskStatus NVRAM variable: 0x8000000E\n"},
        {"disktest blk0 unlock", EFI_SUCCESS, nullptr},
        {"disktest GDS", EFI_SUCCESS, "eSecureDiskUnLockedPasswordPresent: FDE was notLocked, Password present\n"},
        {"disktest blk0 Lock", EFI_SUCCESS, kHelp},
        {"disktest blk0 rd 0 1", EFI_SUCCESS, nullptr},
        {"disktest blk0 rd 16384 1", EFI_INVALID_PARAMETER, nullptr},
        {"disktest blk0 sdiu", EFI_SUCCESS, ""},
        {"disktest blk0 lock", EFI_SUCCESS, ""},
        {"disktest blk0 frozen", EFI_SUCCESS, "Security Freeze Lock was set SUCCESSFULLY\n"},
    };
    for (auto &r : rows) {
        std::string out;
        EXPECT_EQ(r.want, sh(r.line, &out)) << r.line;
        if (r.out) {
            EXPECT_EQ(r.out, out) << r.line;
        }
    }
    // "sdc 2 5" stored a 5 here and the later "sdc 2" replaced it with 0. The refused "sdc 3 1"
    // didn't put its 1 in.
    EXPECT_EQ(0u, u32(u"TertiaryDiskCommand", PvDiskCommandVendor)) << "one number: the second is 0";
    // The 1 from "autolock 1" is still there, so the refused 2 was not stored.
    EXPECT_EQ(1u, u32(u"DiskAutoLock", PvDiskAutoLockVendor));
    // 4294967300 is 2^32 + 4, which leaves 4 in 32 bits.
    EXPECT_EQ(4u, u32(u"FSDB", PvDriveLockVendor)) << "the low 32 bits of the number";
    EXPECT_TRUE(UefiSimAtaStateOf(disk).Enabled);
    std::string out;
    // The table left the text of the reads unchecked, so both are run again here for their output.
    sh("disktest blk0 rd 0 1", &out);
    EXPECT_NE(std::string::npos, out.find("readSectors starting at: 0 for 1 sectors\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Row 0:   a5a5a5a5")) << out;
    // 16384 is the first sector past the end of the 8 MiB image.
    sh("disktest blk0 rd 16384 1", &out);
    EXPECT_EQ("readSectors starting at: 16384 for 1 sectors\nError: Invalid Parameter (80000002)\n", out);
}

TEST_F(DisktestCmd, DriveLockIsHiddenFromTheOs)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("disktest setnvpw s3cret", &out));
    UINT8 pw[32];
    // Reads the password through the library first, which shows that the command stored a record
    // the library accepts. The raw variable is looked at after that.
    ASSERT_EQ(EFI_SUCCESS, DriveLockRead(DriveLockRuntime, u"DriveLock", pw));
    EFI_GUID g;
    PvVendorGuid(PvDriveLockVendor, &g);
    UINT32 attributes = 0;
    UINT8 data[32];
    UINTN size = sizeof data;
    ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)u"DriveLock", &g, &attributes, &size, data));
    // 3 is non-volatile (1) + boot service access (2). Without the runtime bit (4) the variable
    // can't be read once boot services have ended.
    EXPECT_EQ(3u, attributes) << "non-volatile, boot services only";
    EXPECT_NE(0, memcmp(data, "s3cret", 6)) << "kept scrambled";
}

} // namespace

namespace {

TEST_F(DisktestCmd, PartcleanKeepsTheFirstPartitionOrStartsAFreshTable)
{
    EFI_STATUS entry = EFI_NOT_STARTED;
    // Both modules are loaded before the disk is connected, so that their drivers are there when
    // the controller is.
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKRULES_MODULE, TRUE, nullptr, &entry));
    int st = 0;
    std::string out;
    // the disk at the primary master becomes the boot disk
    gBS->ConnectController(disk, nullptr, nullptr, FALSE);
    EXPECT_EQ(EFI_SUCCESS, sh("disktest partclean", &out));
    EXPECT_EQ(kHelp, out);
    EXPECT_EQ(EFI_SUCCESS, sh("disktest partclean 0", &out)) << out;
    EXPECT_EQ("Disks partitions have been cleared\n", out);
    // grep -c exits with a non-zero status when no line matches, so a status other than 0 means
    // that the dump lists no partition.
    run("sfdisk -d " + quote(image) + " | grep -c 'start='", &st);
    EXPECT_NE(0, st) << "a fresh table without partitions";
    // The simulator lets go of the image before sfdisk changes it from the host, and SetUp() then
    // starts again on the new table.
    UefiSimStop();
    // Two partitions side by side: the first covers sectors 2048 to 6143, the second starts at
    // 6144.
    run("printf 'start=2048, size=4096, type=c\\nstart=6144, size=4096, type=c\\n' | sfdisk -q " + quote(image), &st);
    ASSERT_EQ(0, st);
    SetUp();
    // The restart begins without these modules, since SetUp() loads only the disk security one.
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DISKRULES_MODULE, TRUE, nullptr, &entry));
    gBS->ConnectController(disk, nullptr, nullptr, FALSE);
    EXPECT_EQ(EFI_SUCCESS, sh("disktest partclean 1", &out)) << out;
    std::string dump = run("sfdisk -d " + quote(image) + " | grep start=", &st);
    // The first partition must keep its start, size and type, while the one at 6144 must be gone.
    EXPECT_NE(std::string::npos, dump.find("start=        2048, size=        4096, type=c")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("start=        6144")) << dump;
}

} // namespace
