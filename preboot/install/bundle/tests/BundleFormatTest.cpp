#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "BundleFormat.h"

namespace {

std::vector<UINT8> bytesOf(const void *p, size_t n)
{
    const UINT8 *b = static_cast<const UINT8 *>(p);
    return std::vector<UINT8>(b, b + n);
}

UINT32 le32(const std::vector<UINT8> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((UINT32)b[at + 3] << 24);
}
UINT64 le64(const std::vector<UINT8> &b, size_t at) { return le32(b, at) | ((UINT64)le32(b, at + 4) << 32); }

BundleHeader header(UINT32 paks = 2, UINT8 type = 0, UINT8 flags = 1)
{
    BundleHeader h;
    memset(&h, 0, sizeof h);
    h.Magic = BUNDLE_MAGIC;
    h.Version = BUNDLE_VERSION;
    h.HeaderSize = BUNDLE_HEADER_SIZE;
    h.PakCount = paks;
    h.BundleType = type;
    h.FingerprintFlags = flags;
    strcpy(h.ProductId, "6D6670-0005");
    BundleHeaderSeal(&h, nullptr);
    return h;
}

TEST(BundleCrc, StandardValueAndPieces)
{
    const char *check = "123456789";
    EXPECT_EQ(0xCBF43926u, BundleCrc32Update(0, check, 9));
    EXPECT_EQ(0u, BundleCrc32Update(0, nullptr, 0)) << "the CRC of no bytes";
    UINT32 c = 0;
    for (int i = 0; i < 9; ++i)
        c = BundleCrc32Update(c, check + i, 1);
    EXPECT_EQ(0xCBF43926u, c) << "in pieces";
}

// The CRC bit by bit, as the polynomial defines it.
static UINT32 bitwiseCrc(const UINT8 *p, size_t n)
{
    UINT32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Every length and start, whole and split at every place of a step.
TEST(BundleCrc, AnyLengthStartAndSplit)
{
    std::vector<UINT8> data(4096 + 37);
    UINT32 seed = 12345;
    for (UINT8 &b : data)
        b = (UINT8)((seed = seed * 1103515245u + 12345u) >> 16);
    for (size_t start = 0; start < 9; ++start)
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 4096u})
            EXPECT_EQ(bitwiseCrc(&data[start], n), BundleCrc32Update(0, &data[start], n)) << start << " " << n;
    UINT32 whole = bitwiseCrc(data.data(), data.size());
    for (size_t cut = 0; cut <= 17; ++cut) {
        UINT32 c = BundleCrc32Update(0, data.data(), cut);
        EXPECT_EQ(whole, BundleCrc32Update(c, &data[cut], data.size() - cut)) << "split at " << cut;
    }
}

// Every field sits at its offset, and the bytes read back into the same record.
TEST(BundleHeaderLayout, RoundTripByteForByte)
{
    BundleHeader h = header(3, 3, 2);
    h.PakTableCrc32 = 0xA1B2C3D4;
    h.Reserved1[0] = 0x11;
    h.Reserved2[262] = 0x22;
    h.ProductId[sizeof h.ProductId - 1] = 0x33;
    BundleHeaderSeal(&h, nullptr);
    std::vector<UINT8> b = bytesOf(&h, sizeof h);
    ASSERT_EQ(2345u, b.size());
    struct Field {
        size_t offset;
        UINT32 value;
    } fields[] = {{0, 0x6C646269}, {4, 0x00010001}, {8, 2345}, {12, h.HdrCrc32}, {16, 3}, {20, 0xA1B2C3D4}};
    for (const auto &f : fields)
        EXPECT_EQ(f.value, le32(b, f.offset)) << f.offset;
    EXPECT_EQ(0, memcmp(b.data(), "ibdl", 4));
    EXPECT_EQ(0x11, b[24]);
    EXPECT_EQ(3, b[800]);
    EXPECT_EQ(2, b[801]);
    EXPECT_EQ(0x22, b[802 + 262]);
    EXPECT_EQ(0, memcmp(&b[1065], "6D6670-0005", 12));
    EXPECT_EQ(0x33, b[2344]);
    BundleHeader back;
    memcpy(&back, b.data(), b.size());
    EXPECT_EQ(b, bytesOf(&back, sizeof back));
    // the CRC is taken with its own field as zero
    std::vector<UINT8> z = b;
    memset(&z[12], 0, 4);
    EXPECT_EQ(BundleCrc32Update(0, z.data(), z.size()), h.HdrCrc32);
}

TEST(BundleHeaderCheck, Table)
{
    struct Case {
        const char *what;
        BundleHeader h;
        void (*damage)(BundleHeader &);
        bool reseal;
        EFI_STATUS status;
    } cases[] = {
        {"a good header", header(), nullptr, false, EFI_SUCCESS},
        {"109 paks", header(109), nullptr, false, EFI_SUCCESS},
        {"110 paks", header(110), nullptr, false, EFI_UNSUPPORTED},
        {"no paks", header(0), nullptr, false, EFI_UNSUPPORTED},
        {"supplementary", header(1, 3), nullptr, false, EFI_SUCCESS},
        {"HeaderSize 2344", header(), [](BundleHeader &h) { h.HeaderSize = 2344; }, true, EFI_UNSUPPORTED},
        {"HeaderSize 2346", header(), [](BundleHeader &h) { h.HeaderSize = 2346; }, true, EFI_UNSUPPORTED},
        {"another magic", header(), [](BundleHeader &h) { h.Magic = PAK_MAGIC; }, true, EFI_UNSUPPORTED},
        {"another version", header(), [](BundleHeader &h) { h.Version = 0x00010002; }, true, EFI_UNSUPPORTED},
        {"a wrong CRC", header(), [](BundleHeader &h) { h.ProductId[0] ^= 1; }, false, EFI_UNSUPPORTED},
        {"a product id without its end", header(),
         [](BundleHeader &h) { memset(h.ProductId, 'A', sizeof h.ProductId); }, true, EFI_UNSUPPORTED},
    };
    for (auto &c : cases) {
        if (c.damage)
            c.damage(c.h);
        if (c.reseal)
            BundleHeaderSeal(&c.h, nullptr);
        EXPECT_EQ(c.status, BundleHeaderCheck(&c.h, sizeof c.h)) << c.what;
    }
    BundleHeader h = header();
    EXPECT_EQ(EFI_UNSUPPORTED, BundleHeaderCheck(&h, sizeof h - 1)) << "short";
    for (int type = 0; type < 256; ++type) {
        BundleHeader t = header(1, (UINT8)type);
        EXPECT_EQ(type == 0 || type == 3 ? EFI_SUCCESS : EFI_UNSUPPORTED, BundleHeaderCheck(&t, sizeof t)) << type;
    }
}

TEST(BundleFingerprints, Flags)
{
    struct Case {
        UINT8 flags;
        BOOLEAN sha1, sha256;
    } cases[] = {{0x00, 1, 0}, {0x01, 0, 0}, {0x02, 1, 1}, {0x03, 0, 1}, {0xFC, 1, 0}, {0xFF, 0, 1}};
    for (const auto &c : cases) {
        BOOLEAN a = 9, b = 9;
        BundleFingerprintBlocks(c.flags, &a, &b);
        EXPECT_EQ(c.sha1, a) << (int)c.flags;
        EXPECT_EQ(c.sha256, b) << (int)c.flags;
    }
}

TEST(BundlePakTable, Layout)
{
    BundlePakEntry t[2] = {{0x1122334455667788ull, 0x99}, {4096, 0x100000000ull}};
    std::vector<UINT8> b = bytesOf(t, sizeof t);
    ASSERT_EQ(32u, b.size());
    EXPECT_EQ(0x1122334455667788ull, le64(b, 0));
    EXPECT_EQ(0x99u, le64(b, 8));
    EXPECT_EQ(4096u, le64(b, 16));
    EXPECT_EQ(0x100000000ull, le64(b, 24));
    BundleHeader h = header(2);
    BundleHeaderSeal(&h, t);
    EXPECT_EQ(BundleCrc32Update(0, b.data(), b.size()), h.PakTableCrc32);
    EXPECT_EQ(EFI_SUCCESS, BundleHeaderCheck(&h, sizeof h));
}

std::vector<UINT8> pakHeader(UINT32 size, const char *g = "Grp", const char *p = "Main", const char *d = "1.0")
{
    std::vector<UINT8> b(size, 0);
    PakHeader h;
    memset(&h, 0, sizeof h);
    h.Magic = PAK_MAGIC;
    h.Version = PAK_VERSION;
    h.HeaderSize = size;
    h.FileCount = 1;
    h.Revision[0] = 0x01020304;
    h.Revision[1] = 0x05060708;
    strncpy(h.Datecode, d, sizeof h.Datecode);
    strncpy(h.GroupName, g, sizeof h.GroupName);
    strncpy(h.PakName, p, sizeof h.PakName);
    h.InstallerGuid = {0x3463711A, 0x3C9E, 0x4575, {0xA4, 0xFF, 0xC6, 0x27, 0x0C, 0xD2, 0x6E, 0xC2}};
    memcpy(b.data(), &h, sizeof h);
    if (size > sizeof h)
        b[size - 1] = 0xEE; // reserved bytes stay with the header
    PakHeader *ph = reinterpret_cast<PakHeader *>(b.data());
    PakHeaderSeal(ph, nullptr);
    return b;
}

TEST(PakHeaderLayout, RoundTripByteForByte)
{
    std::vector<UINT8> b = pakHeader(1085);
    struct Field {
        size_t offset;
        UINT32 value;
    } fields[] = {{0, 0x676B7069},  {4, 0x00030001},  {8, 1085},        {16, 1},
                  {24, 0x01020304}, {28, 0x05060708}, {800, 0x3463711A}};
    for (const auto &f : fields)
        EXPECT_EQ(f.value, le32(b, f.offset)) << f.offset;
    EXPECT_EQ(0, memcmp(b.data(), "ipkg", 4));
    EXPECT_STREQ("1.0", reinterpret_cast<const char *>(&b[32]));
    EXPECT_STREQ("Grp", reinterpret_cast<const char *>(&b[288]));
    EXPECT_STREQ("Main", reinterpret_cast<const char *>(&b[544]));
    EXPECT_EQ(0xEE, b[1084]);
    std::vector<UINT8> z = b;
    memset(&z[12], 0, 4);
    EXPECT_EQ(BundleCrc32Update(0, z.data(), z.size()), le32(b, 12)) << "over all HeaderSize bytes";
    PakHeader back;
    memcpy(&back, b.data(), sizeof back);
    EXPECT_EQ(std::vector<UINT8>(b.begin(), b.begin() + 816), bytesOf(&back, sizeof back));
    CHAR8 path[64];
    ASSERT_EQ(EFI_SUCCESS, PakPackagePath(&back, path, sizeof path));
    EXPECT_STREQ("Grp\\Main\\1.0", path);
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, PakPackagePath(&back, path, 12));
}

TEST(PakFileEntryLayout, RoundTripByteForByte)
{
    PakFileEntry e;
    memset(&e, 0, sizeof e);
    strcpy(e.FileName, "nk.bin");
    e.DataOffset = 0x0000000123456789ull;
    e.DataSize = 0;
    e.DataCrc32 = BundleCrc32Update(0, nullptr, 0);
    std::vector<UINT8> b = bytesOf(&e, sizeof e);
    ASSERT_EQ(276u, b.size());
    EXPECT_STREQ("nk.bin", reinterpret_cast<const char *>(b.data()));
    EXPECT_EQ(0x0000000123456789ull, le64(b, 256));
    EXPECT_EQ(0u, le64(b, 264));
    EXPECT_EQ(0u, le32(b, 272)) << "an empty file's CRC is 0";
    PakFileEntry back;
    memcpy(&back, b.data(), b.size());
    EXPECT_EQ(b, bytesOf(&back, sizeof back));
}

TEST(PakHeaderCheck, Table)
{
    struct Case {
        const char *what;
        std::vector<UINT8> bytes;
        EFI_STATUS status;
    } cases[] = {
        {"816 bytes", pakHeader(816), EFI_SUCCESS},
        {"with reserved bytes", pakHeader(1085), EFI_SUCCESS},
        {"a group with a backslash", pakHeader(816, "G\\x"), EFI_UNSUPPORTED},
        {"an empty pak name", pakHeader(816, "G", ""), EFI_UNSUPPORTED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, PakHeaderCheck(c.bytes.data(), c.bytes.size())) << c.what;
    std::vector<UINT8> small = pakHeader(816);
    reinterpret_cast<PakHeader *>(small.data())->HeaderSize = 815;
    PakHeaderSeal(reinterpret_cast<PakHeader *>(small.data()), nullptr);
    EXPECT_EQ(EFI_UNSUPPORTED, PakHeaderCheck(small.data(), small.size())) << "below 816";
    std::vector<UINT8> noEnd = pakHeader(816);
    memset(&noEnd[288], 'A', 256);
    PakHeaderSeal(reinterpret_cast<PakHeader *>(noEnd.data()), nullptr);
    EXPECT_EQ(EFI_UNSUPPORTED, PakHeaderCheck(noEnd.data(), noEnd.size())) << "a name without its NUL";
    std::vector<UINT8> crc = pakHeader(1085);
    crc[1000] ^= 1;
    EXPECT_EQ(EFI_UNSUPPORTED, PakHeaderCheck(crc.data(), crc.size())) << "reserved bytes are under the CRC";
    std::vector<UINT8> big = pakHeader(1085);
    EXPECT_EQ(EFI_UNSUPPORTED, PakHeaderCheck(big.data(), 1000)) << "HeaderSize beyond the bytes given";
}

} // namespace
