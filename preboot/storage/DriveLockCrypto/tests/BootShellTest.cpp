// The drive lock through `./run preboot --shell`: locked with disktest in one start, open at the
// next, its FAT volume intact.
#include <stdio.h>

#include "PbTestEnv.h"
#include "PrebootVars.h"
#include "UefiSimBoard.h"

using namespace pbtest;

namespace {

int boot(TempDir &tmp, const std::string &script, std::string *out)
{
    FILE *f = fopen(tmp.file("script").c_str(), "wb");
    if (!f)
        return -1;
    fwrite(script.data(), 1, script.size(), f);
    fclose(f);
    int st = 0;
    *out =
        run(std::string(PREBOOT_BOOT) + " --root " + quote(tmp.file("root")) + " --shell " + quote(tmp.file("script")),
            &st);
    return st;
}

TEST(DriveLockBoot, LockedInOneStartOpensAtTheNext)
{
    TempDir tmp;
    int st = 0;
    std::string disk = tmp.file("root/preboot/disk.img");
    run("mkdir -p " + quote(tmp.file("root/preboot")) + " && truncate -s 64M " + quote(disk) +
            " && printf 'start=2048, type=c\\n' | sfdisk -q " + quote(disk) + " && mkfs.fat -F 32 --offset 2048 " +
            quote(disk) + " 64512 >/dev/null",
        &st);
    ASSERT_EQ(0, st);
    std::string out;
    ASSERT_EQ(0, boot(tmp, "disktest setnvpw s3cret\ndisktest blk0 unlock\ndisktest blk0 lock\n", &out)) << out;
    std::vector<unsigned char> side = readFile(disk + ".security", 0, 5);
    ASSERT_EQ(5u, side.size());
    EXPECT_EQ(1, side[4]) << "security enabled on the drive";
    // the OS side does not see the record
    EFI_RUNTIME_SERVICES *rt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(tmp.file("root"), {SPIFLASH_MODULE, VARSTORE_MODULE}, &rt));
    EFI_GUID vendor = PV_DRIVE_LOCK_VENDOR_GUID;
    UINT8 data[64];
    UINTN size = sizeof data;
    EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable((CHAR16 *)u"DriveLock", &vendor, nullptr, &size, data));
    UefiSimRuntimeStop();
    ASSERT_EQ(0, boot(tmp, "disktest blk0 diskinfo\ndisktest blk0 rd 2048 1\n", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("currentSecuritySetting.e.securityLocked is  : 0x00")) << out;
    EXPECT_NE(std::string::npos, out.find("currentSecuritySetting.e.securityEnabled is  : 0x01")) << out;
    EXPECT_NE(std::string::npos, out.find("Row 0:   eb")) << "the volume's boot sector reads: " << out;
    EXPECT_EQ(std::string::npos, out.find("Error:")) << out;
    run("dd if=" + quote(disk) + " of=" + quote(tmp.file("vol")) + " bs=512 skip=2048 status=none && fsck.fat -n " +
            quote(tmp.file("vol")),
        &st);
    EXPECT_EQ(0, st);
}

} // namespace
