// The two hash services as drivers on the board: the published test vectors, the host's
// sha1sum and sha256sum on random data, and the selector rules.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "PbBoard.h"
#include "Protocol/HashService.h"
#include "Sha1.h"

using namespace pbtest;

namespace {

EFI_GUID kHash = HASH_SERVICE_PROTOCOL_GUID;

// High nibble first, as the host tools print it: the byte 0xA9 becomes "a9".
std::string hex(const UINT8 *d, size_t n)
{
    static const char *x = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += x[d[i] >> 4];
        s += x[d[i] & 15];
    }
    return s;
}

class HashServices : public ::testing::Test {
protected:
    // Loads both drivers and finds their interfaces. An ASSERT here leaves only this helper, not
    // the test that called it.
    void boot()
    {
        board.boot({SHA1_MODULE, SHA256_MODULE});
        ASSERT_EQ((std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS}), board.entries);
        UINTN n = 0;
        EFI_HANDLE *hs = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(ByProtocol, &kHash, nullptr, &n, &hs));
        ASSERT_EQ(2u, n) << "each on its own handle";
        // The order of the handles is not relied on: the digest size, 20 or not, tells which
        // service a handle carries.
        for (UINTN i = 0; i < n; ++i) {
            HASH_SERVICE_PROTOCOL *h = nullptr;
            ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(hs[i], &kHash, (VOID **)&h));
            (h->GetDigestSize() == 20 ? sha1 : sha256) = h;
        }
        // The handle buffer belongs to the caller of LocateHandleBuffer; the interfaces found
        // through it stay valid.
        gBS->FreePool(hs);
        ASSERT_TRUE(sha1 && sha256);
    }
    std::string digest(HASH_SERVICE_PROTOCOL *h, const std::string &data)
    {
        // Sized for the longer digest. SHA-1 fills 20 bytes, and only GetDigestSize bytes are
        // turned into text, so the unset rest is not read.
        UINT8 d[32];
        EXPECT_EQ(EFI_SUCCESS, h->Hash(h, data.size(), data.data(), d));
        return hex(d, h->GetDigestSize());
    }
    BoardBoot board;
    HASH_SERVICE_PROTOCOL *sha1 = nullptr, *sha256 = nullptr;
};

TEST_F(HashServices, PublishedVectors)
{
    // The lengths are 0, 3, 56 and 1000000 bytes. The empty one takes the zero-length path, and 56
    // bytes no longer leave room for the padding in the first block.
    struct Case {
        std::string data, sha1, sha256;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    boot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(c.sha1, digest(sha1, c.data));
        EXPECT_EQ(c.sha256, digest(sha256, c.data));
    }
}

TEST_F(HashServices, AgreeWithTheHostToolsOnRandomData)
{
    // the host's digests first (the tools run before the core starts); the padding's edges at
    // 55, 56 and 64 bytes
    std::mt19937 rng(132);
    // Holds the sample files, which must exist while the host tools read them.
    TempDir tmp;
    struct Sample {
        std::string data, sha1, sha256;
    };
    std::vector<Sample> samples;
    // A block is 64 bytes and the padding needs at least 9 (the 0x80 byte and an 8-byte length).
    // So 55 bytes just fit one block, 56 spill into a second, and 64 fill a block before any
    // padding.
    for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u, 4097u}) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = (unsigned char)rng();
        std::string f = tmp.file("r" + std::to_string(size));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tools open it.
        std::ofstream(f, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
        int st = 0;
        // The tools print the digest and then the file name; 40 and 64 characters keep just the
        // hex digits of 20 and 32 bytes.
        samples.push_back({std::string(data.begin(), data.end()), run("sha1sum " + quote(f), &st).substr(0, 40),
                           run("sha256sum " + quote(f), &st).substr(0, 64)});
    }
    boot();
    for (const Sample &s : samples) {
        EXPECT_EQ(s.sha1, digest(sha1, s.data)) << s.data.size();
        EXPECT_EQ(s.sha256, digest(sha256, s.data)) << s.data.size();
    }
}

TEST_F(HashServices, SelectorsSizesAndSuffixes)
{
    boot();
    UINT32 size = 0;
    EXPECT_EQ(EFI_SUCCESS, sha1->GetHashSize(sha1, HASH_SELECTOR_SHA1, &size));
    EXPECT_EQ(20u, size);
    // Reset so that the 20 expected below can only come from the refused call.
    size = 0;
    EXPECT_EQ(EFI_UNSUPPORTED, sha1->GetHashSize(sha1, HASH_SELECTOR_SHA256, &size));
    EXPECT_EQ(20u, size) << "the size is written before the selector is checked";
    // The size still holds 20 here, so reading 32 afterwards proves that this refused call wrote
    // it.
    EXPECT_EQ(EFI_UNSUPPORTED, sha256->GetHashSize(sha256, HASH_SELECTOR_SHA1, &size));
    EXPECT_EQ(32u, size);
    EXPECT_EQ(EFI_SUCCESS, sha256->GetHashSize(sha256, HASH_SELECTOR_SHA256, &size));
    EXPECT_EQ(nullptr, sha1->GetNameSuffix());
    CHAR16 *suffix = sha256->GetNameSuffix();
    ASSERT_NE(nullptr, suffix);
    EXPECT_EQ(std::u16string(u"_256"), std::u16string((char16_t *)suffix));
    // The suffix was allocated for this call, so the test frees it.
    gBS->FreePool(suffix);
    UINT8 d[32];
    EXPECT_EQ(EFI_INVALID_PARAMETER, sha1->Hash(sha1, 4, nullptr, d));
}

} // namespace
