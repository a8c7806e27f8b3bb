// The command frame and the volume routines: help and its tab rule, console limits, the hex
// dump, the boot-sector classifier at the FAT cluster limits, labels of FAT32 and exFAT images
// made by mkfs, cluster chains and EBR chains that loop, the layout's reserve, enumerations of
// 8 and 9 stores and of 32 and 33 partitions.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Diskwarden.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "memoryDisk.h"

using namespace cetest;

namespace {

// The command must create vol.img in the run folder itself, since the path read back is fixed here
// and not taken from `make`. The old file goes first because mkfs.fat -C refuses to overwrite an
// existing one.
MemoryDisk imageOf(const std::string &make)
{
    std::string path = runFolder() + "/vol.img";
    unlink(path.c_str());
    EXPECT_EQ(shell(make + " >/dev/null 2>&1"), 0) << make;
    MemoryDisk d;
    // Opening at the end makes tellg give the file's size, so the buffer is sized before the read
    // starts again from 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    d.bytes.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(d.bytes.data()), std::streamsize(d.bytes.size()));
    return d;
}

// No command and an unknown command must print the same help. The tabs bring each checked
// description to column 24 at 8-column stops: "ListStores " is 11 characters and takes two tabs,
// "Mount " is 6 and takes three, "RandWriteReadTest " is 18 and takes one.
TEST(Frame, HelpListsEveryCommandWithItsTabs)
{
    std::vector<WCHAR *> argv;
    std::u16string prog = u"Diskwarden", word = u"NoSuchWord";
    argv.push_back(&prog[0]);
    std::string none = captured([&] { DiskwardenMain(1, argv.data()); });
    argv.push_back(&word[0]);
    std::string unknown = captured([&] { DiskwardenMain(2, argv.data()); });
    EXPECT_EQ(none, unknown);
    auto l = lines(none);
    // Help's own text ends in a line break: one empty line after it.
    ASSERT_EQ(l.size(), 57u);
    EXPECT_EQ(l[0], "ListStores \t\tLists the storage devices.");
    EXPECT_EQ(l[2], "Mount \t\t\tMounts all partitions on a disk");
    EXPECT_EQ(l[49], "DiskTimers \t\tChange Storage devices 1W or A1W timers");
    EXPECT_EQ(l[26].substr(0, 19), "RandWriteReadTest \t");
    EXPECT_EQ(l[55], "Help \t\t\tPrints this message.");
    EXPECT_EQ(l[56], "");
}

// Text of 255 characters is printed whole. One character more prints nothing and returns -1, so a
// caller never sees a truncated line.
TEST(Frame, ConsoleOutPrintsNothingPastItsBuffer)
{
    std::u16string fits(255, u'x'), over(256, u'x');
    int r = 0;
    EXPECT_EQ(captured([&] { r = ConsoleOut(u"%s", fits.c_str()); }), std::string(255, 'x'));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(captured([&] { r = ConsoleOut(u"%s", over.c_str()); }), "");
    EXPECT_EQ(r, -1);
}

TEST(Frame, HexDumpOfOneSectorAndABit)
{
    // 1000 bytes are one whole sector and 488 bytes more. The 32 lines expected below cover 512
    // bytes, so the partial sector must add no full data lines.
    std::vector<uint8_t> buf(1000);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(0x70 + i % 16);
    auto text = captured([&] { HexDump(buf.data(), DWORD(buf.size())); });
    std::string stars(51, '*');
    EXPECT_EQ(text.substr(0, 53), stars + "\r\n");
    EXPECT_EQ(text.substr(text.size() - 53), stars + "\r\n");
    auto l = lines(text, "\n");
    // The header, 32 lines of 16 bytes, the tail.
    int dataLines = 0;
    // The colon at index 8 and the bytes from index 9 fit an address of exactly eight hex digits.
    // In the text column the bytes 0x7a to 0x7f, 'z' among them, are expected as dots.
    for (auto &s : l)
        if (s.size() > 9 && s[8] == ':' &&
            s.find("70 71 72 73 74 75 76 77:78 79 7a 7b 7c 7d 7e 7f pqrstuvw xy......") == 9)
            ++dataLines;
    EXPECT_EQ(dataLines, 32);
    char first[32];
    snprintf(first, sizeof first, "%08lx:", (unsigned long)(uintptr_t)buf.data());
    EXPECT_NE(text.find(std::string("\n") + first), std::string::npos);
}

// A FAT12/16 boot sector whose geometry gives `clusters` data clusters.
std::vector<uint8_t> fatSector(uint32_t clusters, uint16_t fatSize16)
{
    std::vector<uint8_t> b(512);
    b[0] = 0xEB;
    b[11] = 0x00, b[12] = 0x02; // 512 bytes a sector
    b[13] = 1;
    b[14] = 1; // reserved
    b[16] = 2;
    b[17] = 0x00, b[18] = 0x02; // 512 root entries: 32 sectors
    // With one sector per cluster, the data sectors equal the clusters. For 4084 clusters and
    // 16-sector FATs the total is 1 + 32 + 32 + 4084 = 4149, stored as 0x35, 0x10. The field has
    // 16 bits, so the total must stay below 65536.
    uint32_t total = 1 + 2 * fatSize16 + 32 + clusters;
    b[19] = uint8_t(total), b[20] = uint8_t(total >> 8);
    b[22] = uint8_t(fatSize16), b[23] = uint8_t(fatSize16 >> 8);
    b[510] = 0x55, b[511] = 0xAA;
    return b;
}

// Kind 1 is FAT12 and kind 2 is FAT16; the split lies at 4085 data clusters, so 4084 is the last
// count that gives 1. Kind 0 means the sector is not recognised.
TEST(Volumes, ClassifierSplitsFatByDataClusters)
{
    struct Case {
        uint32_t clusters;
        DWORD kind;
    } cases[] = {{4084, 1}, {4085, 2}, {4086, 2}, {1, 1}};
    for (auto &c : cases) {
        auto b = fatSector(c.clusters, 16);
        DWORD fats = 0;
        EXPECT_EQ(ClassifyBootSector(b.data(), 512, &fats), c.kind) << c.clusters;
        EXPECT_EQ(fats, 2u);
    }
    // Three reasons for kind 0, each tried alone on an otherwise valid sector: zero sectors per
    // cluster, which cannot serve as a divisor for the cluster count, a broken 0x55 0xAA
    // signature, and a length under 512. The FAT count pointer may be null.
    auto b = fatSector(4085, 16);
    b[13] = 0;
    EXPECT_EQ(ClassifyBootSector(b.data(), 512, nullptr), 0u);
    b = fatSector(4085, 16);
    b[511] = 0;
    EXPECT_EQ(ClassifyBootSector(b.data(), 512, nullptr), 0u);
    EXPECT_EQ(ClassifyBootSector(fatSector(4085, 16).data(), 511, nullptr), 0u);
}

TEST(Volumes, ClassifierAgreesWithBlkidAtTheClusterLimits)
{
    // mkfs.fat with 1-sector clusters: sizes around 4085 and 65525 clusters.
    struct Case {
        // 2040 KiB is 4080 sectors, under 4085 clusters before any overhead. 33000 KiB is 66000
        // sectors, but two FATs of about 256 sectors and the root directory bring the clusters
        // back under 65525, so it can still be FAT16.
        int fatBits, kib;
    } cases[] = {{12, 2040}, {16, 2100}, {16, 32000}, {16, 33000}, {32, 40000}};
    std::string path = runFolder() + "/vol.img";
    for (auto &c : cases) {
        std::string make =
            "mkfs.fat -C -F " + std::to_string(c.fatBits) + " -s 1 '" + path + "' " + std::to_string(c.kib);
        unlink(path.c_str());
        if (shell(make + " >/dev/null 2>&1") != 0)
            continue; // mkfs.fat refuses some sizes for a FAT width
        std::string version = runFolder() + "/version.txt";
        shell("blkid -p -o value -s VERSION '" + path + "' > '" + version + "'");
        std::string v = readFile(version);
        // blkid's version text is mapped to the classifier's kinds. Anything else, an empty answer
        // included, expects 0.
        DWORD want = v.find("FAT12") == 0 ? 1 : v.find("FAT16") == 0 ? 2 : v.find("FAT32") == 0 ? 3 : 0;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b(512);
        in.read(reinterpret_cast<char *>(b.data()), 512);
        EXPECT_EQ(ClassifyBootSector(b.data(), 512, nullptr), want) << make << " blkid " << v;
    }
}

TEST(Volumes, LabelsOfFat32AndExFat)
{
    std::string path = runFolder() + "/vol.img";
    MemoryDisk fat = imageOf("mkfs.fat -C -F 32 -n PREBOOT '" + path + "' 40000");
    char label[32];
    ASSERT_EQ(VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read), 0);
    // A FAT label comes back at its full 11 characters, padded with spaces; the exFAT label
    // further down comes back without padding.
    EXPECT_STREQ(label, "PREBOOT    ");
    auto before = fat.bytes;
    char twelve[] = "ABCDEFGHIJKL";
    // Twelve characters are one over the limit of 11. The write must fail with 87
    // (ERROR_INVALID_PARAMETER) before it touches the disk, which the comparison with the saved
    // copy shows.
    EXPECT_EQ(VolumeLabelOn(fat, 512, twelve, 12, LabelMode::Write), 87);
    EXPECT_TRUE(fat.bytes == before);
    char name[] = "CORE";
    ASSERT_EQ(VolumeLabelOn(fat, 512, name, 4, LabelMode::Write), 0);
    ASSERT_EQ(VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read), 0);
    EXPECT_STREQ(label, "CORE       ");
    // A blank label removes the entry without ending the directory there: an entry after it
    // stays in reach.
    size_t rootAt = 0;
    // Directory entries are 32 bytes and aligned, with the attribute byte at offset 11, where 0x08
    // marks a volume label. Checking both keeps the same text elsewhere in the image from
    // matching. Offset 0 lies in the boot sector, so rootAt can use 0 for "not found".
    for (size_t i = 0; i + 11 < fat.bytes.size(); i += 32)
        if (!memcmp(&fat.bytes[i], "CORE       ", 11) && fat.bytes[i + 11] == 0x08) {
            rootAt = i;
            break;
        }
    ASSERT_NE(rootAt, 0u);
    // The next 32-byte slot gets a second label entry: 11 name characters, then the attribute
    // 0x08.
    memcpy(&fat.bytes[rootAt + 32], "LATER      \x08", 12);
    ASSERT_EQ(VolumeLabelOn(fat, 512, nullptr, 0, LabelMode::Write), 0);
    // 0xE5 marks a deleted entry, which a reader steps over. A first byte of 0 would mean the end
    // of the directory and hide LATER from the read that follows.
    EXPECT_EQ(fat.bytes[rootAt], 0xE5);
    ASSERT_EQ(VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read), 0);
    EXPECT_STREQ(label, "LATER      ");

    MemoryDisk ex = imageOf("truncate -s 8M '" + path + "' && mkfs.exfat -L Ab '" + path + "'");
    ASSERT_EQ(VolumeLabelOn(ex, 512, label, sizeof label, LabelMode::Read), 0);
    EXPECT_STREQ(label, "Ab");
    // Eleven characters is the longest label accepted, and it replaces a shorter one, so the
    // stored length has to grow from 2 to 11 with the text.
    char longer[] = "MachineData";
    ASSERT_EQ(VolumeLabelOn(ex, 512, longer, 11, LabelMode::Write), 0);
    ASSERT_EQ(VolumeLabelOn(ex, 512, label, sizeof label, LabelMode::Read), 0);
    EXPECT_STREQ(label, "MachineData");
    EXPECT_EQ(VolumeLabelOn(ex, 512, twelve, 12, LabelMode::Write), 87);
}

TEST(Volumes, RootChainThatLoopsEndsWithALine)
{
    std::string path = runFolder() + "/vol.img";
    MemoryDisk fat = imageOf("mkfs.fat -C -F 32 '" + path + "' 40000");
    // No label entry; the root cluster (2) points to itself in the FAT.
    uint32_t reserved = fat.bytes[14] | fat.bytes[15] << 8;
    // The FAT starts right after the reserved sectors and has 4 bytes per cluster, so cluster 2 is
    // 8 bytes in. With 32 reserved sectors that is 32 * 512 + 8 = 16392. Just this first FAT is
    // changed; the second copy keeps its old chain.
    size_t entry = size_t(reserved) * 512 + 2 * 4;
    fat.bytes[entry] = 2, fat.bytes[entry + 1] = 0, fat.bytes[entry + 2] = 0, fat.bytes[entry + 3] = 0;
    // Fill the root cluster with deleted entries, so the walk must go on.
    uint32_t spc = fat.bytes[13], fats = fat.bytes[16];
    uint32_t fatSize = fat.bytes[36] | fat.bytes[37] << 8 | fat.bytes[38] << 16;
    // The data area begins after all FAT copies, and its first cluster is number 2, the root here.
    size_t root = (reserved + size_t(fats) * fatSize) * 512;
    for (size_t i = 0; i < spc * 512; i += 32)
        fat.bytes[root + i] = 0xE5;
    char label[32];
    int r = -1;
    auto text = captured([&] { r = VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read); });
    // A looping chain counts as a volume without a label: the call succeeds with an empty string,
    // and the printed line is the sign of the damage.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(text, "VolumeLabel: the cluster chain does not end\r\n");
    EXPECT_STREQ(label, "");
    // A chain into a reserved value ends too.
    fat.bytes[entry] = 0xF7, fat.bytes[entry + 1] = 0xFF, fat.bytes[entry + 2] = 0xFF, fat.bytes[entry + 3] = 0x0F;
    // The bytes F7 FF FF 0F are 0x0FFFFFF7, or 268435447, FAT32's bad-cluster mark. It lies one
    // below the end-of-chain values, so it must not be taken for a normal end.
    text = captured([&] { r = VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read); });
    EXPECT_EQ(text, "VolumeLabel: bad cluster 268435447 in the root directory's chain\r\n");
    // Zero geometry: a line, no scan.
    fat.bytes[13] = 0;
    fat.bytes[36] = fat.bytes[37] = fat.bytes[38] = fat.bytes[39] = 0;
    text = captured([&] { r = VolumeLabelOn(fat, 512, label, sizeof label, LabelMode::Read); });
    EXPECT_EQ(r, 11);
}

TEST(Volumes, ReadOnlyWalkEndsOnALoopingChain)
{
    MemoryDisk d;
    d.bytes.assign(64 * 512, 0);
    // Writes slot i of the partition table at byte 446 of a sector: type at 4, start at 8, sector
    // count at 12, then the signature that makes the sector a valid MBR or EBR.
    auto entry = [&](size_t sector, int i, uint8_t type, uint32_t start, uint32_t count) {
        uint8_t *e = &d.bytes[sector * 512 + 446 + 16 * i];
        e[4] = type;
        memcpy(e + 8, &start, 4);
        memcpy(e + 12, &count, 4);
        d.bytes[sector * 512 + 510] = 0x55;
        d.bytes[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x0C, 2, 8);
    // The extended partition starts at sector 16. Links between EBRs count from there, so a link
    // of 8 leads to 16 + 8 = 24 and a link of 0 leads back to 16. A logical partition's own start
    // counts from its EBR instead.
    entry(0, 1, 0x05, 16, 48);
    entry(16, 0, 0x07, 1, 4);
    entry(16, 1, 0x05, 8, 8); // next record at 24
    entry(24, 0, 0x07, 1, 4);
    entry(24, 1, 0x05, 0, 8); // back to 16
    int r = -1;
    // Index 9 is beyond the three partitions, so the walk follows the chain until it returns to
    // 0x10. It must then stop, return 0 and write nothing.
    auto text = captured([&] { r = MarkReadOnlyOn(d, 9); });
    EXPECT_EQ(r, 0);
    EXPECT_NE(text.find("--> EBR chain loops back to 0x10, walk ended\n"), std::string::npos);
    EXPECT_EQ(d.writes, 0);
    // Index 0 is the MBR's own partition and index 2 is the logical one described at sector 24
    // (0x18). Marking sets the first byte of the slot to 0x02 in the sector that holds the entry,
    // the EBR here and the MBR for index 0.
    text = captured([&] { r = MarkReadOnlyOn(d, 2); });
    EXPECT_NE(text.find("--> 1st EBR: 2, StartSector: 0x18"), std::string::npos);
    EXPECT_EQ(d.bytes[24 * 512 + 446], 0x02);
    text = captured([&] { r = MarkReadOnlyOn(d, 0); });
    EXPECT_NE(text.find("Wrote the MBR updated with Read-Only"), std::string::npos);
    EXPECT_EQ(d.bytes[446], 0x02);
}

// The reserve is a quarter of the biggest value, held between 921600 and 4194304. 2000000 / 4 =
// 500000 rises to the floor and 40000000 / 4 = 10000000 drops to the ceiling, while 3686404 / 4 =
// 921601 is the first step above the floor.
TEST(Layout, Reserve)
{
    struct Case {
        uint64_t biggest;
        uint32_t reserve;
    } cases[] = {{10000000, 2500000}, {2000000, 921600}, {40000000, 4194304},
                 {0, 921600},         {3686400, 921600}, {3686404, 921601}};
    for (auto &c : cases)
        EXPECT_EQ(TarskReserve(c.biggest), c.reserve) << c.biggest;
}

TEST(Frame, ShuffleIsAPermutation)
{
    SetPseudoRandomSeed(7);
    std::vector<uint32_t> v(1000);
    for (uint32_t i = 0; i < v.size(); ++i)
        v[i] = i;
    ShuffleIndices(v.data(), DWORD(v.size()));
    auto s = v;
    // Sorted values must equal their positions, so a lost or doubled index shows up. An untouched
    // array would pass this too, hence the check on v[0] below, which the fixed seed makes
    // repeatable.
    std::sort(s.begin(), s.end());
    for (uint32_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], i);
    EXPECT_NE(v[0], 0u);
    SetPseudoRandomSeed(0);
    EXPECT_EQ(NextPseudoRandom(), 12345u);
}

class Enumerations : public Fixture {};

TEST_F(Enumerations, EightAndNineStores)
{
    shell("truncate -s 1M '" + runFolder() + "/small.img'");
    for (int n : {8, 9}) {
        std::string list;
        for (int i = 1; i <= n; ++i)
            list += "DSK" + std::to_string(i) + ":\tsmall.img\tStore " + std::to_string(i) + "\t0x1\t0\n";
        writeFile(statePath("stores.list"), list);
        STOREINFO stores[8];
        DWORD count = 0;
        // The ninth store does not fit: the call returns 14 (ERROR_OUTOFMEMORY), yet the eight
        // slots are filled and the count says 8.
        EXPECT_EQ(EnumerateStores(stores, 8, &count), n == 8 ? 0 : 14);
        EXPECT_EQ(count, 8u);
        EXPECT_EQ(std::u16string(stores[7].szDeviceName), u"DSK8:");
    }
    writeFile(statePath("stores.list"), "");
    STOREINFO stores[8];
    // The count starts at 5 so that a call leaving it untouched on an empty list would be noticed.
    DWORD count = 5;
    EXPECT_EQ(EnumerateStores(stores, 8, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(Enumerations, ThirtyTwoAndThirtyThreePartitions)
{
    std::string img = runFolder() + "/many.img";
    for (int n : {32, 33}) {
        // The extended partition comes first and the n others go inside it as logical ones. The
        // doubled backslashes leave a literal \n for the shell's printf to turn into line breaks.
        std::string script = "label: dos\\nstart=2048, type=5\\n";
        for (int i = 0; i < n; ++i)
            script += "size=2048, type=7\\n";
        ASSERT_EQ(shell("rm -f '" + img + "' '" + img + ".parts' && truncate -s 160M '" + img + "' && printf '" +
                        script + "' | sfdisk -q '" + img + "'"),
                  0);
        writeFile(statePath("stores.list"), "DSK1:\tmany.img\tMany\t0x1\t0\n");
        static DwPartition parts[32];
        DWORD count = 0;
        EXPECT_EQ(EnumeratePartitions(u"DSK1:", parts, 32, &count), n == 32 ? 0 : 14);
        // With n = 32 the call succeeds with a count of 32, so the extended partition itself is
        // not listed. Names number from 0, which makes the last slot Part31.
        EXPECT_EQ(count, 32u);
        EXPECT_EQ(std::u16string(parts[31].info.szPartitionName), u"Part31");
    }
    static DwPartition parts[32];
    DWORD count = 0;
    // A store missing from the list gives 15 (ERROR_INVALID_DRIVE), distinct from the 14 for too
    // many partitions.
    EXPECT_EQ(EnumeratePartitions(u"DSK9:", parts, 32, &count), 15);
}

} // namespace
