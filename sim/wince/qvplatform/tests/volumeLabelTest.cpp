// ReadDOSVolumeLabel on partitions of an sfdisk image formatted by mkfs.fat and mkfs.exfat.
#include "QvPlatformOS.h"
#include "ceTestKit.h"
#include "storemgr.h"

using namespace cetest;

namespace {

class VolumeLabels : public Fixture {};

TEST_F(VolumeLabels, FatAndExFatLabels)
{
    std::string img = runFolder() + "/labels.img";
    std::string ex = runFolder() + "/ex.img";
    // Partition sizes are in 512-byte sectors but mkfs.fat counts KiB, so 81920 sectors are given
    // as 40960 and 20480 as 10240. The exFAT volume is made in a 10 MiB file of its own, exactly
    // 20480 sectors, and dd copies it to sector 104448; conv=notrunc keeps the rest of the image.
    // The fourth partition is left unformatted.
    ASSERT_EQ(shell("rm -f '" + img + "' '" + ex + "' && truncate -s 160M '" + img +
                    "' && printf 'label: dos\\n"
                    "start=2048, size=81920, type=c\\nstart=83968, size=20480, type=6\\nstart=104448, size=20480, "
                    "type=7\\nstart=124928, size=20480, type=7\\n' | sfdisk -q '" +
                    img + "' && mkfs.fat -F 32 --offset 2048 -n MACHINEDATA '" + img +
                    "' 40960 && mkfs.fat -F 16 "
                    "--offset 83968 -n 'LOGS' '" +
                    img + "' 10240 && truncate -s 10M '" + ex +
                    "' && mkfs.exfat -L "
                    "MachineData '" +
                    ex + "' && dd if='" + ex + "' of='" + img +
                    "' bs=512 seek=104448 conv=notrunc >/dev/null 2>&1 >/dev/null"),
              0);
    // Registers the image as a disk under the name that OpenStore is given next, so it has to be
    // written first.
    ASSERT_TRUE(writeFile(statePath("stores.list"), "DSK1:\tlabels.img\tDisk\t0x1\t0\n"));
    HANDLE store = OpenStore(u"DSK1:");
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    struct Case {
        const char16_t *part;
        DWORD result;
        const char *label;
    } cases[] = {{u"Part00", 0, "MACHINEDATA"},
                 {u"Part01", 0, "LOGS"},
                 {u"Part02", 0, "MachineData"},
                 {u"Part03", DWORD(ERROR_UNRECOGNIZED_VOLUME), ""}};
    for (auto &c : cases) {
        HANDLE part = OpenPartition(store, c.part);
        ASSERT_NE(part, INVALID_HANDLE_VALUE);
        char label[260];
        EXPECT_EQ(ReadDOSVolumeLabel(part, 512, label, sizeof label), c.result) << CeSimUtf8(c.part);
        // Holds for the failing case as well: the label is emptied before the first sector is
        // read.
        EXPECT_STREQ(label, c.label);
        // Five bytes leave room for four characters: "MACHINEDATA" is cut to "MACH" and the call
        // still succeeds, while "LOGS" just fits.
        char small[5];
        if (c.result == 0) {
            EXPECT_EQ(ReadDOSVolumeLabel(part, 512, small, sizeof small), 0u);
            EXPECT_EQ(std::string(small), std::string(c.label).substr(0, 4));
        }
        // The partition is readable, so the refusal comes from the sector size alone.
        EXPECT_EQ(ReadDOSVolumeLabel(part, 4096, label, sizeof label), DWORD(ERROR_INVALID_PARAMETER));
        CloseHandle(part);
    }
    CloseHandle(store);
}

} // namespace
