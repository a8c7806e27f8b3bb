#include <gtest/gtest.h>

#include <string.h>

#include "Fat32Format.h"
#include "PbTestEnv.h"
#include "Protocol/FsFormat.h"

using namespace pbtest;

namespace {

EFI_GUID kBlockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kFsFormat = FS_FORMAT_PROTOCOL_GUID;
EFI_GUID kFsInfo = EFI_FILE_SYSTEM_INFO_ID;

UINT32 le32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((UINT32)b[at + 3] << 24);
}
UINT32 le16(const std::vector<unsigned char> &b, size_t at) { return b[at] | (b[at + 1] << 8); }

// fsck.fat in check-only mode finds nothing to mend: it exits 0, and besides its version and
// summary lines it may say only that a fresh volume's FSInfo leaves the free count unknown
// (0xFFFFFFFF), which is no damage.
void expectClean(const std::string &img)
{
    int st = 0;
    std::string out = run("fsck.fat -n " + quote(img), &st);
    EXPECT_EQ(st, 0) << out;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        bool known = line.rfind("fsck.fat ", 0) == 0 || line.rfind(img + ": ", 0) == 0 ||
                     line.rfind("Free cluster summary uninitialized (should be ", 0) == 0;
        EXPECT_TRUE(known) << "fsck.fat: " << line << "\n" << out;
    }
}

struct GeometryCase {
    const char *what;
    UINT64 lastBlock;
    EFI_STATUS status;
    UINT32 perCluster, perFat;
};

const GeometryCase kGeometry[] = {
    {"32 MiB cannot reach 65525 clusters", 65535, EFI_INVALID_PARAMETER, 0, 0},
    {"64 MiB: 1 sector per cluster", 131071, EFI_SUCCESS, 1, 1016},
    {"1 GiB: 16 sectors per cluster (32 would give 65502 clusters)", 2097151, EFI_SUCCESS, 16, 1024},
    {"the repository's 500,000,000 bytes", 978943, EFI_SUCCESS, 8, 956},
    {"2^32 - 1 sectors: 128 sectors per cluster", 0xFFFFFFFEull, EFI_SUCCESS, 128, 262128},
    {"2^32 sectors: the low 32 bits are 0", 0xFFFFFFFFull, EFI_INVALID_PARAMETER, 0, 0},
    {"only the low 32 bits of a larger device count", 0x100000000ull + 131071, EFI_SUCCESS, 1, 1016},
};

TEST(Fat32Geometry, Table)
{
    for (const auto &c : kGeometry) {
        FAT32_GEOMETRY g = {};
        EXPECT_EQ(c.status, Fat32Geometry(c.lastBlock, &g)) << c.what;
        if (c.status != EFI_SUCCESS)
            continue;
        EXPECT_EQ(c.perCluster, g.SectorsPerCluster) << c.what;
        EXPECT_EQ(c.perFat, g.SectorsPerFat) << c.what;
        EXPECT_GE(g.Clusters, FAT32_MIN_CLUSTERS) << c.what;
        // the FAT holds an entry for every cluster
        EXPECT_GE((UINT64)g.SectorsPerFat * 128, (UINT64)g.Clusters + 2) << c.what;
    }
}

class Fat32Format : public UefiTest {
protected:
    EFI_BLOCK_IO_PROTOCOL *blockIo(EFI_HANDLE disk)
    {
        EFI_BLOCK_IO_PROTOCOL *b = nullptr;
        EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(disk, &kBlockIo, (VOID **)&b));
        return b;
    }
};

TEST_F(Fat32Format, RefusesBeforeWriting)
{
    struct Case {
        const char *what;
        unsigned long long bytes;
        UINT32 blockSize;
        UINT32 type;
        EFI_STATUS status;
    } cases[] = {
        {"4 KiB blocks", 256ull << 20, 4096, FS_TYPE_FAT32, EFI_UNSUPPORTED},
        {"another file-system type", 256ull << 20, 512, 2, EFI_UNSUPPORTED},
        {"32 MiB", 32ull << 20, 512, FS_TYPE_FAT32, EFI_INVALID_PARAMETER},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string img = makeImage(tmp, "r" + std::to_string(n++), c.bytes);
        EFI_HANDLE disk = attach(img, c.blockSize);
        EXPECT_EQ(c.status, Fat32FormatDevice(blockIo(disk), c.type, "X")) << c.what;
        std::vector<unsigned char> head = readFile(img, 0, 64 * 1024);
        EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](unsigned char b) { return b == 0; })) << c.what;
    }
}

TEST_F(Fat32Format, BootRegionFields)
{
    EFI_TIME t = {};
    t.Year = 2023;
    t.Month = 7;
    t.Day = 14;
    t.Hour = 13;
    t.Minute = 45;
    t.Second = 31;
    UefiSimSetTime(t);
    std::string img = makeImage(tmp, "disk", 64ull << 20);
    EFI_HANDLE disk = attach(img);
    ASSERT_EQ(EFI_SUCCESS, Fat32FormatDevice(blockIo(disk), FS_TYPE_FAT32, "ELEVENCHARS"));
    std::vector<unsigned char> b = readFile(img, 0, 8 * 512);
    EXPECT_EQ(0, memcmp(&b[0], "\xEB\x58\x90Lumivar ", 11));
    EXPECT_EQ(512u, le16(b, 11));
    EXPECT_EQ(1u, b[13]);
    EXPECT_EQ(40u, le16(b, 14));
    EXPECT_EQ(2u, b[16]);
    EXPECT_EQ(0u, le16(b, 17));
    EXPECT_EQ(0u, le16(b, 19));
    EXPECT_EQ(0xF8u, b[21]);
    EXPECT_EQ(0u, le16(b, 22));
    EXPECT_EQ(63u, le16(b, 24));
    EXPECT_EQ(255u, le16(b, 26));
    EXPECT_EQ(0u, le32(b, 28));
    EXPECT_EQ(131072u, le32(b, 32));
    EXPECT_EQ(1016u, le32(b, 36));
    EXPECT_EQ(2u, le32(b, 44));
    EXPECT_EQ(1u, le16(b, 48));
    EXPECT_EQ(6u, le16(b, 50));
    EXPECT_EQ(0x29u, b[66]);
    UINT32 date = ((2023 - 1980) << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | 15;
    EXPECT_EQ((date << 16) | time, le32(b, 67));
    EXPECT_EQ(0, memcmp(&b[71], "ELEVENCHARS", 11));
    EXPECT_EQ(0, memcmp(&b[82], "FAT32   ", 8));
    EXPECT_EQ(0xAA55u, le16(b, 510));
    // FSInfo at 1 and 7, the third sector at 2, the backup boot sector at 6
    for (int s : {1, 7}) {
        EXPECT_EQ(0x41615252u, le32(b, s * 512));
        EXPECT_EQ(0x61417272u, le32(b, s * 512 + 484));
        EXPECT_EQ(0xFFFFFFFFu, le32(b, s * 512 + 488));
        EXPECT_EQ(2u + 16u, le32(b, s * 512 + 492)) << "next free just after the 16 root clusters";
        EXPECT_EQ(0xAA550000u, le32(b, s * 512 + 508));
    }
    EXPECT_EQ(0xAA550000u, le32(b, 2 * 512 + 508));
    EXPECT_EQ(0, memcmp(&b[0], &b[6 * 512], 512));
    // a shorter label is padded with blanks in both places
    ASSERT_EQ(EFI_SUCCESS, Fat32FormatDevice(blockIo(disk), FS_TYPE_FAT32, "PREBOOT"));
    std::vector<unsigned char> b2 = readFile(img, 0, 512);
    EXPECT_EQ(0, memcmp(&b2[71], "PREBOOT    ", 11));
    EXPECT_EQ(0, memcmp(readFile(img, (40 + 2 * 1016) * 512, 11).data(), "PREBOOT    ", 11));
    ASSERT_EQ(EFI_SUCCESS, Fat32FormatDevice(blockIo(disk), FS_TYPE_FAT32, "ELEVENCHARS"));
    // FAT: media entry, end mark, then the root directory's chain
    std::vector<unsigned char> fat = readFile(img, 40 * 512, 20 * 4);
    EXPECT_EQ(0x0FFFFFF8u, le32(fat, 0));
    EXPECT_EQ(0x0FFFFFFFu, le32(fat, 4));
    for (UINT32 c = 2; c < 17; ++c)
        EXPECT_EQ(c + 1, le32(fat, c * 4));
    EXPECT_EQ(0x0FFFFFFFu, le32(fat, 17 * 4));
    EXPECT_EQ(0u, le32(fat, 18 * 4));
    EXPECT_EQ(fat, readFile(img, (40 + 1016) * 512, 20 * 4)) << "second FAT";
    // the root directory holds the label only
    std::vector<unsigned char> root = readFile(img, (40 + 2 * 1016) * 512, 64);
    EXPECT_EQ(0, memcmp(&root[0], "ELEVENCHARS", 11)) << "11 characters fill the field";
    EXPECT_EQ(0x08u, root[11]);
    EXPECT_EQ(time, le16(root, 22));
    EXPECT_EQ(date, le16(root, 24));
    EXPECT_EQ(0u, root[32]);
}

TEST_F(Fat32Format, HostToolsAcceptTheVolume)
{
    struct Case {
        const char *label;
        const char *shown;
    } cases[] = {{"PREBOOT", "PREBOOT"}, {nullptr, "KORVANISSYS"}};
    for (const auto &c : cases) {
        std::string img = makeImage(tmp, std::string("v") + c.shown, 300ull << 20);
        EFI_HANDLE disk = attach(img);
        ASSERT_EQ(EFI_SUCCESS, Fat32FormatDevice(blockIo(disk), FS_TYPE_FAT32, c.label));
        expectClean(img);
        int st = 0;
        std::string out = run("mdir -i " + quote(img) + " ::", &st);
        EXPECT_EQ(0, st) << out;
        EXPECT_NE(std::string::npos, out.find(std::string("Volume in drive : is ") + c.shown)) << out;
        // the stand-in's FAT driver mounts it too and reports the label
        gBS->ConnectController(disk, nullptr, nullptr, TRUE);
        EFI_FILE_PROTOCOL *root = openRoot(disk);
        ASSERT_NE(nullptr, root);
        alignas(8) UINT8 buf[256];
        UINTN n = sizeof buf;
        ASSERT_EQ(EFI_SUCCESS, root->GetInfo(root, &kFsInfo, &n, buf));
        auto *fi = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf);
        EXPECT_EQ(u16(c.shown), std::u16string(fi->VolumeLabel));
        EXPECT_GT(fi->FreeSpace, 290ull << 20);
        root->Close(root);
    }
}

TEST_F(Fat32Format, AFailingWriteEndsTheFormat)
{
    std::string img = makeImage(tmp, "disk", 64ull << 20);
    EFI_HANDLE disk = attach(img);
    UefiSimFailWritesAfter(disk, 3);
    EXPECT_EQ(EFI_DEVICE_ERROR, Fat32FormatDevice(blockIo(disk), FS_TYPE_FAT32, "X"));
    std::vector<unsigned char> boot = readFile(img, 0, 512);
    EXPECT_NE(0xAAu, boot[511]) << "the boot sector is written last";
}

TEST_F(Fat32Format, ThroughTheModule)
{
    EFI_HANDLE image = nullptr;
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(FAT32_MODULE, TRUE, &image, &entry));
    ASSERT_EQ(EFI_SUCCESS, entry);
    FS_FORMAT_PROTOCOL *fmt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kFsFormat, nullptr, (VOID **)&fmt));
    EXPECT_EQ(FS_FORMAT_REVISION, fmt->Revision);
    EXPECT_EQ(EFI_SUCCESS, fmt->IsSupported(fmt, FS_TYPE_FAT32));
    EXPECT_EQ(EFI_UNSUPPORTED, fmt->IsSupported(fmt, 0));
    EXPECT_EQ(EFI_UNSUPPORTED, fmt->IsSupported(fmt, 2));
    std::string img = makeImage(tmp, "disk", 64ull << 20);
    EFI_HANDLE disk = attach(img);
    CHAR8 label[] = "MODULE";
    EXPECT_EQ(EFI_SUCCESS, fmt->Format(fmt, blockIo(disk), FS_TYPE_FAT32, label));
    expectClean(img);
}

} // namespace
