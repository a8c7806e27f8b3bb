// The storage manager over disk images that sfdisk and mkfs.fat made: the search order of MBR
// and EBR tables, names and mount state, creation and deletion read back by sfdisk, sector
// requests and their bounds, chains that loop; a write waking a disk that sleeps.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "ceTestKit.h"
#include "pm.h"
#include "storemgr.h"

using namespace cetest;

namespace {

// Every test gets a fresh 64 MiB image made by outside tools and opened as the store DSK1:. The
// code under test reads and changes the tables, parts() shows its view and dump() shows what
// sfdisk makes of the same bytes, so a mistake shared by its reader and writer would still be
// seen.
class Storage : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        image = runFolder() + "/disk.img";
        // A side file left beside the image would carry over to the new disk of the same name.
        unlink((image + ".parts").c_str());
        // In sectors of 512 bytes, 64M is 131072. The FAT partition takes 2048 to 22527, the
        // extended one the rest from 22528, with logical ones at 24576 and 36864. mkfs.fat counts
        // in KiB, so its 10240 is the first partition's 20480 sectors.
        ASSERT_EQ(shell("rm -f '" + image + "' && truncate -s 64M '" + image +
                        "' && printf 'label: dos\\nstart=2048, size=20480, type=c\\nstart=22528, type=5\\n"
                        "start=24576, size=10240, type=7\\nstart=36864, size=10240, type=7\\n' | sfdisk -q '" +
                        image + "' && mkfs.fat -F 32 --offset 2048 -n PREBOOT '" + image + "' 10240 >/dev/null 2>&1"),
                  0);
        // Ties the device name to the image and must be there before the store is opened.
        ASSERT_TRUE(writeFile(statePath("stores.list"), "DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tModel X\tSN1\n"));
        store = OpenStore(u"dsk1:");
        ASSERT_NE(store, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(store);
        Fixture::TearDown();
    }
    // An empty result stands for a disk without partitions and for a failed search alike. The
    // first find already fills pi, so the loop stores before it asks for the next one.
    std::vector<PARTINFO> parts()
    {
        std::vector<PARTINFO> out;
        PARTINFO pi;
        pi.cbSize = sizeof pi;
        HANDLE f = FindFirstPartition(store, &pi);
        if (f == INVALID_HANDLE_VALUE)
            return out;
        do
            out.push_back(pi);
        while (FindNextPartition(f, &pi));
        FindClosePartition(f);
        return out;
    }
    // "start size type" of each partition sfdisk reads.
    std::string dump()
    {
        std::string out = runFolder() + "/dump.txt";
        // Only lines with a start, size and type pass the sed filter, so headers and error texts
        // vanish and an empty table gives an empty string. Logical partitions come in the order of
        // the chain, not of their place on the disk.
        shell("sfdisk --dump '" + image +
              "' 2>&1 | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\), "
              "type=\\([0-9a-f]*\\).*/\\1 \\2 \\3/p' > '" +
              out + "'");
        return readFile(out);
    }
    std::string image;
    HANDLE store = INVALID_HANDLE_VALUE;
};

TEST_F(Storage, ListsTheTableInSearchOrder)
{
    auto p = parts();
    // The extended partition is a container and is not counted.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(std::u16string(p[0].szPartitionName), u"Part00");
    EXPECT_EQ(std::u16string(p[0].szFileSys), u"FATFS");
    EXPECT_EQ(std::u16string(p[0].szVolumeName), u"\\Part00");
    EXPECT_EQ(p[0].snNumSectors, 20480);
    EXPECT_EQ(p[0].bPartType, 0x0C);
    EXPECT_EQ(std::u16string(p[2].szPartitionName), u"Part02");
    EXPECT_EQ(p[2].bPartType, 0x07);
    STOREINFO si;
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store, &si));
    // 64 MiB divided by 512.
    EXPECT_EQ(si.snNumSectors, 131072);
    EXPECT_EQ(si.dwPartitionCount, 3u);
    EXPECT_EQ(si.dwMountCount, 3u);
    // The last logical partition ends at 36864 + 10240 = 47104. Of the 83968 sectors after it,
    // 2048 go to the gap before the new data, which leaves 81920.
    EXPECT_EQ(si.snBiggestPartCreatable, 131072 - 47104 - 2048);
    // A structure size other than the real one is refused, which is why callers set cbSize first.
    si.cbSize = 100;
    EXPECT_FALSE(GetStoreInfo(store, &si));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Storage, SectorRequestsAreRelativeAndBounded)
{
    HANDLE part = OpenPartition(store, u"part00");
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    uint8_t buf[1024] = {}, want[512];
    // One sector from sector 0 into one buffer. The buffer may be larger than the sectors asked
    // for.
    SG_REQ r{0, 1, 1, 0, nullptr, {{buf, sizeof buf}}};
    ASSERT_TRUE(DeviceIoControl(part, IOCTL_DISK_READ, &r, sizeof r, nullptr, 0, nullptr, nullptr));
    int fd = open(image.c_str(), O_RDONLY);
    // Sector 0 of the partition is sector 2048 of the image, read here past the storage code.
    ASSERT_EQ(pread(fd, want, 512, 2048 * 512), 512);
    close(fd);
    EXPECT_EQ(memcmp(buf, want, 512), 0);
    struct Case {
        // The partition has 20480 sectors. In turn: a start just past the end, a second sector
        // past the end, two buffers claimed where the request holds one, and 1000 bytes for two
        // sectors that need 1024.
        DWORD start, count, sg, len;
    } bad[] = {{20480, 1, 1, 512}, {20479, 2, 1, 1024}, {0, 1, 2, 512}, {0, 2, 1, 1000}};
    for (auto &c : bad) {
        SG_REQ q{c.start, c.count, c.sg, 0, nullptr, {{buf, c.len}}};
        EXPECT_FALSE(DeviceIoControl(part, IOCTL_DISK_WRITE, &q, sizeof q, nullptr, 0, nullptr, nullptr)) << c.start;
        // The error is also written back into the request, where it was 0.
        EXPECT_EQ(q.sr_status, DWORD(ERROR_INVALID_PARAMETER));
    }
    // The request itself is good, but the length given is shorter than the structure.
    EXPECT_FALSE(DeviceIoControl(part, IOCTL_DISK_READ, &r, 27, nullptr, 0, nullptr, nullptr));
    CloseHandle(part);
    // The device name opens the store: its sector 0 is the MBR.
    HANDLE dev = CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeviceIoControl(dev, IOCTL_DISK_READ, &r, sizeof r, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(buf[510], 0x55);
    // The table starts at byte 446 with entries of 16 bytes, and the type is byte 4 of an entry:
    // this is the second entry, the extended partition.
    EXPECT_EQ(buf[446 + 16 + 4], 0x05);
    CloseHandle(dev);
}

TEST_F(Storage, AWriteWakesASleepingDisk)
{
    std::u16string name = u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\\DSK1:";
    auto state = [&] {
        CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
        EXPECT_EQ(GetDevicePower(&name[0], POWER_FORCE, &s), DWORD(ERROR_SUCCESS));
        return s;
    };
    HANDLE part = OpenPartition(store, u"Part01");
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    uint8_t buf[512] = {};
    SG_REQ r{0, 1, 1, 0, nullptr, {{buf, sizeof buf}}};
    // True only if the file opened and all 4 bytes were written.
    auto file = [](const char16_t *path) {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
        DWORD put = 0;
        bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, "wake", 4, &put, nullptr) && put == 4;
        CloseHandle(h);
        return ok;
    };
    // Writes by sector or through a file wake the disk from D3 and D4 to D0. A read leaves D3
    // alone, and D1 and D2 stay as they are even after a write.
    struct Case {
        CEDEVICE_POWER_STATE asleep;
        const char *how;
        CEDEVICE_POWER_STATE after;
    } cases[] = {{D3, "read", D3}, {D3, "sector", D0}, {D4, "sector", D0}, {D3, "file", D0},
                 {D4, "file", D0}, {D2, "sector", D2}, {D1, "file", D1}};
    for (auto &c : cases) {
        // Sets the state anew for each case, so no case depends on the one before.
        ASSERT_EQ(SetDevicePower(&name[0], POWER_NAME, c.asleep), DWORD(ERROR_SUCCESS));
        std::string how = c.how;
        if (how == "read") {
            EXPECT_TRUE(DeviceIoControl(part, IOCTL_DISK_READ, &r, sizeof r, nullptr, 0, nullptr, nullptr));
            EXPECT_TRUE(file(u"\\Nowhere\\x.txt") == false) << "a file that fails to open writes nothing";
        } else if (how == "sector") {
            EXPECT_TRUE(DeviceIoControl(part, IOCTL_DISK_WRITE, &r, sizeof r, nullptr, 0, nullptr, nullptr));
        } else {
            // Goes to Part00, while the sector requests use Part01: the power state belongs to the
            // disk, not to a partition.
            EXPECT_TRUE(file(u"\\Part00\\wake.txt"));
        }
        EXPECT_EQ(state(), c.after) << "D" << int(c.asleep) << " after a " << how;
    }
    ASSERT_EQ(SetDevicePower(&name[0], POWER_NAME, D0), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(access((image + ".power").c_str(), F_OK), -1) << "D0 keeps no state";
    EXPECT_EQ(state(), D0);
    CloseHandle(part);
}

TEST_F(Storage, CreatesDeletesAndNamesAsSfdiskReadsThem)
{
    // Placed at 47104 + 2048 = 49152. The type asked for is 0x05, yet sfdisk reads the logical
    // partition as type c.
    ASSERT_TRUE(CreatePartitionEx(store, u"Core", 0x05, 4096));
    EXPECT_FALSE(CreatePartitionEx(store, u"CORE", 0x05, 4096));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The name has 32 characters, one too many.
    EXPECT_FALSE(CreatePartition(store, u"ThisNameIsLongerThanThirtyOneChr", 4096));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    EXPECT_FALSE(CreatePartitionEx(store, u"Huge", 0x05, 200000));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    // Shows as well that the three refused calls changed nothing on the disk.
    EXPECT_EQ(dump(), "2048 20480 c\n22528 108544 5\n24576 10240 7\n36864 10240 7\n49152 4096 c\n");
    auto p = parts();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(std::u16string(p[3].szPartitionName), u"Core");
    // Creation does not mount, unlike the partitions found when the store was opened.
    EXPECT_EQ(p[3].dwAttributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);
    // Delete the chain's head and a middle record; the others stay where they are.
    ASSERT_TRUE(DeletePartition(store, u"Part01"));
    EXPECT_EQ(dump(), "2048 20480 c\n22528 108544 5\n36864 10240 7\n49152 4096 c\n");
    // The name still fits although Part01 is gone: names stay with their partitions and are not
    // counted anew.
    ASSERT_TRUE(DeletePartition(store, u"part02"));
    EXPECT_EQ(dump(), "2048 20480 c\n22528 108544 5\n49152 4096 c\n");
    p = parts();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(std::u16string(p[1].szPartitionName), u"Core");
    // A new logical partition fills the first free area again, before Core (whose entry the
    // chain's head now holds), and is linked after it.
    ASSERT_TRUE(CreatePartitionEx(store, u"Early", 0x05, 2048));
    // The data starts at 22528 + 2 * 2048 = 26624, below Core, but is listed last because sfdisk
    // follows the links.
    EXPECT_EQ(dump(), "2048 20480 c\n22528 108544 5\n49152 4096 c\n26624 2048 c\n");
    HANDLE part = OpenPartition(store, u"Early");
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(RenamePartition(part, u"Later"));
    // Core exists, and names are compared without regard to case here too.
    EXPECT_FALSE(RenamePartition(part, u"core"));
    ASSERT_TRUE(MountPartition(part));
    EXPECT_FALSE(MountPartition(part));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    ASSERT_TRUE(GetPartitionInfo(part, &pi));
    // The volume takes the name the partition had when it was mounted, after the rename.
    EXPECT_EQ(std::u16string(pi.szVolumeName), u"\\Later");
    CloseHandle(part);
    ASSERT_TRUE(DeletePartition(store, u"Later"));
    ASSERT_TRUE(DeletePartition(store, u"Core"));
    // The extended partition stays in the MBR even with no logical one left in it.
    EXPECT_EQ(dump(), "2048 20480 c\n22528 108544 5\n");
    // A primary partition in a free MBR slot once the extended one is gone.
    ASSERT_TRUE(FormatStore(store));
    EXPECT_EQ(dump(), "");
    ASSERT_TRUE(CreatePartition(store, u"Whole", 8192));
    // With an empty table the first free place is sector 2048, and a call without a type gives
    // type c.
    EXPECT_EQ(dump(), "2048 8192 c\n");
}

TEST_F(Storage, LoopingChainEnds)
{
    // The second record links back to the first.
    int fd = open(image.c_str(), O_RDWR);
    uint8_t rec[512];
    // The second logical partition starts at 36864 and its table lies 2048 sectors before, at
    // 34816.
    ASSERT_EQ(pread(fd, rec, 512, 34816ll * 512), 512);
    // The link is the second entry, at 446 + 16 = 462, and its start is the 4 bytes from offset 8.
    // It counts from the start of the extended partition, so 0 means sector 22528.
    rec[462 + 8] = 0; // link start 0: the chain's head again
    rec[462 + 9] = 0;
    rec[462 + 10] = 0;
    rec[462 + 11] = 0;
    rec[462 + 4] = 5;
    // A sector count other than 0, so that the entry does not look empty.
    rec[462 + 12] = 1;
    ASSERT_EQ(pwrite(fd, rec, 512, 34816ll * 512), 512);
    close(fd);
    // Each partition is listed once, so the walk noticed that it was back at a table it had
    // already read.
    EXPECT_EQ(parts().size(), 3u);
}

} // namespace
