#include <gtest/gtest.h>

#include <string.h>

#include "Fat32Format.h"
#include "MbrPartitioner.h"
#include "PbTestEnv.h"
#include "Protocol/FsFormat.h"

using namespace pbtest;

namespace {

EFI_GUID kBlockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kPartitioner = MBR_PARTITIONER_PROTOCOL_GUID;
EFI_GUID kTypeA = {0x7CA6C160, 0xD2CF, 0x4E87, {0xB0, 0x9D, 0x67, 0xD0, 0x55, 0xF2, 0xB6, 0x6A}};
EFI_GUID kTypeB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

MBR_ENTRY used(UINT32 start, UINT32 blocks)
{
    MBR_ENTRY e = {};
    e.Type = 0x0C;
    e.StartLba = start;
    e.Blocks = blocks;
    return e;
}

TEST(MbrPlace, Table)
{
    struct Case {
        const char *what;
        MBR_ENTRY table[4];
        UINT64 lastBlock, blocks;
        UINT32 policy;
        EFI_STATUS status;
        UINT64 start;
    } cases[] = {
        {"empty disk, lowest fit", {}, 0x3FFFFF, 206848, MBR_POLICY_NORMAL, EFI_SUCCESS, 2048},
        {"empty disk, highest fit ends inside the last unit",
         {},
         0x3FFFFF,
         2048,
         MBR_POLICY_HIGH,
         EFI_SUCCESS,
         0x3FF000},
        {"a gap whose aligned start leaves no room is passed over",
         {used(2048, 2048), used(6144, 2048)},
         0x3FFFFF,
         2048,
         MBR_POLICY_NORMAL,
         EFI_SUCCESS,
         10240},
        {"the gap below the first partition", {used(8192, 2048)}, 0x3FFFFF, 4096, MBR_POLICY_LOW, EFI_SUCCESS, 2048},
        {"highest fit between two partitions when the top is taken",
         {used(2048, 2048), used(0x3FF000, 0xFFF)},
         0x3FFFFF,
         2048,
         MBR_POLICY_HIGH,
         EFI_SUCCESS,
         6144},
        {"too big for the disk", {}, 0x3FFFF, 0x40000, MBR_POLICY_NORMAL, EFI_OUT_OF_RESOURCES, 0},
        {"past 2^32 blocks",
         {used(2048, 0xFFFFE000u)},
         0x1FFFFFFFFull,
         4096,
         MBR_POLICY_NORMAL,
         EFI_OUT_OF_RESOURCES,
         0},
    };
    for (const auto &c : cases) {
        UINT64 start = 0;
        EXPECT_EQ(c.status, MbrPlace(c.table, c.lastBlock, c.blocks, c.policy, &start)) << c.what;
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(c.start, start) << c.what;
        }
    }
}

TEST(MbrChs, Table)
{
    struct Case {
        UINT32 lba;
        UINT8 chs[3];
    } cases[] = {
        {0, {0, 1, 0}},
        {62, {0, 63, 0}},
        {63, {1, 1, 0}},
        {2048, {32, 33, 0}},
        {16065 * 300 + 63 * 7 + 5, {7, 6 | ((300 >> 2) & 0xC0), 300 & 0xFF}},
        {16065u * 1024u, {254, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        UINT8 chs[3];
        MbrEncodeChs(c.lba, chs);
        EXPECT_EQ(0, memcmp(chs, c.chs, 3)) << c.lba;
    }
}

class Partitioner : public UefiTest {
protected:
    MBR_PARTITIONER_PROTOCOL *p = &gMbrPartitioner;
    std::string img;
    EFI_HANDLE disk = nullptr;

    void newDisk(unsigned long long bytes = 2ull << 30)
    {
        img = makeImage(tmp, "disk" + std::to_string(n_++), bytes);
        disk = attach(img);
    }
    std::string sfdisk()
    {
        int st = 0;
        std::string out = run("sfdisk -d " + quote(img), &st);
        EXPECT_EQ(0, st) << out;
        return out;
    }
    std::vector<EFI_HANDLE> partitions()
    {
        UINT32 n = 0;
        EFI_HANDLE *h = nullptr;
        std::vector<EFI_HANDLE> v;
        if (!EFI_ERROR(p->ListPartitions(p, disk, &n, &h)))
            v.assign(h, h + n);
        PbFree(h);
        return v;
    }
    EFI_BLOCK_IO_PROTOCOL *bio(EFI_HANDLE h)
    {
        EFI_BLOCK_IO_PROTOCOL *b = nullptr;
        gBS->HandleProtocol(h, &kBlockIo, (VOID **)&b);
        return b;
    }

private:
    int n_ = 0;
};

TEST_F(Partitioner, InitializeDiskLeavesAnEmptyTable)
{
    newDisk(256ull << 20);
    int st = 0;
    std::string out = run("printf 'label: dos\\nstart=2048, size=300000, type=c\\n' | sfdisk -q " + quote(img), &st);
    ASSERT_EQ(0, st) << out;
    out = run("mkfs.fat -F 32 -n OLD --offset 2048 " + quote(img) + " 150000", &st);
    ASSERT_EQ(0, st) << out;
    writeFile(img, (256ull << 20) - 512, std::vector<unsigned char>(512, 0x5A));
    gBS->ConnectController(disk, nullptr, nullptr, TRUE);
    ASSERT_EQ(1u, partitions().size());
    ASSERT_EQ(1u, volumes().size()) << "the old volume is mounted";
    EFI_FILE_PROTOCOL *root = openRoot(volumes()[0]);
    ASSERT_NE(nullptr, root);

    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    EXPECT_TRUE(partitions().empty());
    EXPECT_TRUE(volumes().empty());
    UINTN n = 0;
    EXPECT_EQ(EFI_NO_MEDIA, root->Read(root, &n, nullptr)) << "files of the old volume fail";
    root->Close(root);
    std::vector<unsigned char> mbr = readFile(img, 0, 512);
    EXPECT_EQ(0x55, mbr[510]);
    EXPECT_EQ(0xAA, mbr[511]);
    EXPECT_TRUE(std::all_of(mbr.begin(), mbr.begin() + 510, [](unsigned char b) { return b == 0; }));
    std::vector<unsigned char> tail = readFile(img, (256ull << 20) - 64 * 512, 64 * 512);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](unsigned char b) { return b == 0; }));
    out = sfdisk();
    EXPECT_EQ(std::string::npos, out.find("start=")) << out;
}

TEST_F(Partitioner, CreateAndDescribe)
{
    newDisk();
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    EFI_HANDLE part = nullptr;
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 104857600, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &part));
    ASSERT_NE(nullptr, part);
    EXPECT_TRUE(bio(part)->Media->LogicalPartition);
    EXPECT_EQ(206847u, bio(part)->Media->LastBlock);
    UINT64 s = 0, e = 0;
    ASSERT_EQ(EFI_SUCCESS, p->GetPartitionRange(p, part, &s, &e));
    EXPECT_EQ(2048u, s);
    EXPECT_EQ(2048u + 206848u, e);
    UINT8 info[2];
    UINT32 kind = 9;
    ASSERT_EQ(EFI_SUCCESS, p->GetPartitionInfo(p, part, info, &kind));
    EXPECT_EQ(0, info[0]);
    EXPECT_EQ(0x0C, info[1]);
    EXPECT_EQ(0u, kind);
    UINT32 sig = 0x6C657671; // "qvel"
    ASSERT_EQ(EFI_SUCCESS, p->SetDiskSignature(p, disk, &sig));
    UINT32 back = 0;
    ASSERT_EQ(EFI_SUCCESS, p->GetDiskSignature(p, disk, &back));
    EXPECT_EQ(sig, back);
    UINT8 set[2] = {1, 0x83};
    ASSERT_EQ(EFI_SUCCESS, p->SetPartitionInfo(p, part, set));
    std::string out = sfdisk();
    EXPECT_NE(std::string::npos, out.find("label-id: 0x6c657671")) << out;
    EXPECT_NE(std::string::npos, out.find("start=        2048, size=      206848, type=83, bootable")) << out;
    // the table's CHS fields agree with the LBA fields
    std::vector<unsigned char> mbr = readFile(img, 446, 16);
    UINT8 chs[3];
    MbrEncodeChs(2048, chs);
    EXPECT_EQ(0, memcmp(&mbr[1], chs, 3));
    MbrEncodeChs(2048 + 206848 - 1, chs);
    EXPECT_EQ(0, memcmp(&mbr[5], chs, 3));
}

TEST_F(Partitioner, EntryChoiceAndRefusals)
{
    newDisk();
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(EFI_UNSUPPORTED, p->CreatePartition(p, disk, 1 << 20, 1, MBR_POLICY_NORMAL, &h)) << "extended";
    EXPECT_EQ(EFI_UNSUPPORTED, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, 3, &h)) << "policy 3";
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &h));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_LOW, &h))
        << "policy 2 wants entry 0";
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_HIGH, &h));
    EXPECT_EQ(0x3FF000u - 2048u, readFile(img, 446 + 16 + 8, 1)[0] | (readFile(img, 446 + 16 + 9, 1)[0] << 8) |
                                     (readFile(img, 446 + 16 + 10, 1)[0] << 16))
        << "policy 1 takes entry 1 near the end";
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &h));
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &h));
    EXPECT_EQ(4u, partitions().size());
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, p->CreatePartition(p, disk, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &h));

    // a partition is no disk, a handle without Block I/O is none, a disk without a table is refused
    EFI_HANDLE part = partitions()[0];
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->InitializeDisk(p, part));
    UINT32 sig;
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->GetDiskSignature(p, part, &sig));
    EXPECT_EQ(EFI_NOT_FOUND, p->GetDiskSignature(p, UefiSimCoreImage(), &sig));
    UINT8 info[2];
    UINT32 kind;
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->GetPartitionInfo(p, disk, info, &kind));
    std::string blank = makeImage(tmp, "blank", 64 << 20);
    EFI_HANDLE other = attach(blank);
    EXPECT_EQ(EFI_UNSUPPORTED, p->GetDiskSignature(p, other, &sig));
    EXPECT_EQ(EFI_UNSUPPORTED, p->CreatePartition(p, other, 1 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &h));
}

TEST_F(Partitioner, BootCode)
{
    newDisk(64 << 20);
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    UINT8 buf[512];
    UINT32 size = 439;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, p->ReadBootCode(p, disk, &size, buf));
    EXPECT_EQ(440u, size);
    size = 440;
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->ReadBootCode(p, disk, &size, nullptr));
    UINT8 code[441];
    for (int i = 0; i < 441; ++i)
        code[i] = (UINT8)(i * 7 + 1);
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->WriteBootCode(p, disk, 441, code));
    UINT32 sig = 0x12345678;
    ASSERT_EQ(EFI_SUCCESS, p->SetDiskSignature(p, disk, &sig));
    ASSERT_EQ(EFI_SUCCESS, p->WriteBootCode(p, disk, 440, code));
    ASSERT_EQ(EFI_SUCCESS, p->WriteBootCode(p, disk, 10, buf + 100)) << "a shorter code replaces the first bytes only";
    size = 512;
    ASSERT_EQ(EFI_SUCCESS, p->ReadBootCode(p, disk, &size, buf));
    EXPECT_EQ(440u, size);
    std::vector<unsigned char> mbr = readFile(img, 0, 512);
    EXPECT_EQ(0, memcmp(buf, mbr.data(), 440));
    EXPECT_EQ(0, memcmp(buf + 10, code + 10, 430));
    UINT32 back = 0;
    p->GetDiskSignature(p, disk, &back);
    EXPECT_EQ(sig, back) << "the signature stays";
}

TEST_F(Partitioner, TypeGuids)
{
    newDisk();
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    EFI_HANDLE plain = nullptr, tagged = nullptr, found = nullptr;
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 50 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &plain));
    ASSERT_EQ(EFI_SUCCESS,
              p->CreatePartitionWithGuid(p, disk, 50 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &kTypeA, &tagged));
    ASSERT_NE(nullptr, tagged);
    EFI_GUID g;
    EXPECT_EQ(EFI_NOT_FOUND, p->GetPartitionGuid(p, plain, &g));
    ASSERT_EQ(EFI_SUCCESS, p->GetPartitionGuid(p, tagged, &g));
    EXPECT_EQ(0, memcmp(&g, &kTypeA, sizeof g));
    ASSERT_EQ(EFI_SUCCESS, p->FindPartitionByGuid(p, disk, &kTypeA, &found));
    EXPECT_EQ(tagged, found);
    EXPECT_EQ(EFI_NOT_FOUND, p->FindPartitionByGuid(p, disk, &kTypeB, &found));
    // the record in the partition's last block, with its CRC
    UINT64 s, e;
    p->GetPartitionRange(p, tagged, &s, &e);
    EXPECT_EQ((UINT64)(50 << 20) / 512 + 2 + 2048 - ((50 << 20) / 512 + 2) % 2048, e - s)
        << "one block more for the record";
    std::vector<unsigned char> rec = readFile(img, (e - 1) * 512, 512);
    EXPECT_EQ(0, memcmp(rec.data(), "PARTGUID", 8));
    EXPECT_EQ(40, rec[12]);
    rec[30] ^= 1; // damage the GUID: the CRC no longer holds
    writeFile(img, (e - 1) * 512, rec);
    EXPECT_EQ(EFI_NOT_FOUND, p->GetPartitionGuid(p, tagged, &g));
    EXPECT_EQ(EFI_NOT_FOUND, p->FindPartitionByGuid(p, disk, &kTypeA, &found));
}

TEST_F(Partitioner, DeletePartition)
{
    newDisk();
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    EFI_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 10 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &a));
    ASSERT_EQ(EFI_SUCCESS, p->CreatePartition(p, disk, 10 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &b));
    ASSERT_EQ(EFI_SUCCESS, p->DeletePartition(p, a));
    std::vector<EFI_HANDLE> left = partitions();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(b, left[0]);
    std::vector<unsigned char> e0 = readFile(img, 446, 16);
    EXPECT_TRUE(std::all_of(e0.begin(), e0.end(), [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->DeletePartition(p, disk));
}

TEST_F(Partitioner, ExtendedSize)
{
    newDisk();
    ASSERT_EQ(EFI_SUCCESS, p->InitializeDisk(p, disk));
    std::vector<unsigned char> e = {0, 0, 0, 0, 0x0F, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0};
    writeFile(img, 446 + 16 * 2, e);
    ASSERT_EQ(EFI_SUCCESS, p->SetExtendedPartitionSize(p, disk, 5000000, 512));
    std::vector<unsigned char> got = readFile(img, 446 + 16 * 2 + 12, 4);
    UINT32 blocks = got[0] | (got[1] << 8) | (got[2] << 16) | ((UINT32)got[3] << 24);
    EXPECT_EQ(5000000u / 2048u * 2048u, blocks);
    EXPECT_EQ(EFI_INVALID_PARAMETER, p->SetExtendedPartitionSize(p, disk, 5000000, 0));
}

TEST_F(Partitioner, FindByLabel)
{
    newDisk(256ull << 20);
    int st = 0;
    std::string out =
        run("printf 'label: dos\\nstart=2048, size=8192, type=1\\nstart=10240, size=40960, type=6\\n"
            "start=51200, size=204800, type=c\\n' | sfdisk -q " +
                quote(img),
            &st);
    ASSERT_EQ(0, st) << out;
    out = run("mkfs.fat -F 12 -n SMALL12 --offset 2048 " + quote(img) +
                  " 4096 && mkfs.fat -F 16 -n DATA16 --offset 10240 " + quote(img) + " 20480",
              &st);
    ASSERT_EQ(0, st) << out;
    gBS->DisconnectController(disk, nullptr, nullptr);
    gBS->ConnectController(disk, nullptr, nullptr, TRUE);
    std::vector<EFI_HANDLE> parts = partitions();
    ASSERT_EQ(3u, parts.size());
    ASSERT_EQ(EFI_SUCCESS, Fat32FormatDevice(bio(parts[2]), FS_TYPE_FAT32, "PREBOOT"));
    struct Case {
        const char *label;
        int index; // -1: not found
    } cases[] = {
        {"SMALL12    ", 0}, {"data16     ", 1}, {"PREBOOT    ", 2},   {"preboot    ", 2},
        {"PREBOOT", -1},    {"DATA16", -1},     {"PREBOOT     ", -1}, {"", -1},
    };
    for (const auto &c : cases) {
        EFI_HANDLE h = nullptr;
        UINT64 aux = 99;
        EFI_STATUS s = p->FindPartitionByLabel(p, disk, const_cast<CHAR8 *>(c.label), &h, &aux);
        if (c.index < 0) {
            EXPECT_EQ(EFI_NOT_FOUND, s) << c.label;
        } else {
            EXPECT_EQ(EFI_SUCCESS, s) << c.label;
            EXPECT_EQ(parts[c.index], h) << c.label;
            EXPECT_EQ(0u, aux);
        }
    }
}

// An exFAT volume made by hand: the label is in the root directory's 0x83 entry.
TEST_F(Partitioner, FindByExfatLabel)
{
    newDisk(64 << 20);
    int st = 0;
    std::string out = run("printf 'label: dos\\nstart=2048, size=20480, type=7\\n' | sfdisk -q " + quote(img), &st);
    ASSERT_EQ(0, st) << out;
    const unsigned long long part = 2048ull * 512;
    std::vector<unsigned char> boot(512, 0);
    boot[0] = 0xEB;
    boot[1] = 0x76;
    boot[2] = 0x90;
    memcpy(&boot[3], "EXFAT   ", 8);
    auto put32 = [&](size_t at, UINT32 v) {
        for (int i = 0; i < 4; ++i)
            boot[at + i] = (UINT8)(v >> (8 * i));
    };
    put32(80, 24); // FAT at sector 24
    put32(84, 8); // FAT length
    put32(88, 64); // cluster heap at sector 64
    put32(92, 100); // clusters
    put32(96, 4); // root directory cluster
    boot[108] = 9; // 512-byte sectors
    boot[109] = 3; // 8 sectors per cluster
    boot[110] = 1;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    // bytes 11 to 63 must stay zero: the OEM name above ends at 10
    writeFile(img, part, boot);
    std::vector<unsigned char> fat(512, 0);
    for (int i = 0; i < 4; ++i)
        fat[4 * 4 + i] = 0xFF; // cluster 4 ends its chain
    writeFile(img, part + 24 * 512, fat);
    struct Case {
        std::vector<unsigned char> entry;
        const char *label;
    } cases[] = {
        {{0x83, 5, 'E', 0, 'X', 0, 'V', 0, 'O', 0, 'L', 0}, "EXVOL"},
        {{0x83, 3, 'a', 'b', 'c', 'd'}, "ab"}, // the high byte is not zero: the bytes as they stand
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> dir(4096, 0);
        dir[0] = 0x81; // an allocation bitmap entry comes first
        memcpy(&dir[32], c.entry.data(), c.entry.size());
        writeFile(img, part + (64 + (4 - 2) * 8) * 512ull, dir);
        gBS->DisconnectController(disk, nullptr, nullptr);
        gBS->ConnectController(disk, nullptr, nullptr, TRUE);
        EFI_HANDLE h = nullptr;
        EXPECT_EQ(EFI_SUCCESS, p->FindPartitionByLabel(p, disk, const_cast<CHAR8 *>(c.label), &h, nullptr)) << c.label;
        EXPECT_EQ(EFI_NOT_FOUND, p->FindPartitionByLabel(p, disk, const_cast<CHAR8 *>("OTHER"), &h, nullptr));
    }
}

TEST_F(Partitioner, ThroughTheModule)
{
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
    ASSERT_EQ(EFI_SUCCESS, entry);
    MBR_PARTITIONER_PROTOCOL *m = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kPartitioner, nullptr, (VOID **)&m));
    EXPECT_NE(&gMbrPartitioner, m) << "the module's own table";
    EXPECT_EQ(MBR_PARTITIONER_REVISION, m->Revision);
    newDisk(128 << 20);
    ASSERT_EQ(EFI_SUCCESS, m->InitializeDisk(m, disk));
    EFI_HANDLE part = nullptr;
    ASSERT_EQ(EFI_SUCCESS, m->CreatePartition(m, disk, 10 << 20, MBR_KIND_PRIMARY, MBR_POLICY_NORMAL, &part));
    EXPECT_NE(nullptr, part);
    EXPECT_NE(std::string::npos, sfdisk().find("type=c"));
}

} // namespace
