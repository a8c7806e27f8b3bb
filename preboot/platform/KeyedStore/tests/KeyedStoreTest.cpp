// The keyed store: unknown keys, short and long buffers, replacement, keys that share a bucket.
#include <gtest/gtest.h>
#include <string.h>

#include "KeyedStore.h"
#include "PbTestEnv.h"

namespace {

class KeyedStore : public pbtest::UefiTest {
protected:
    // The base set-up runs first, as the install needs boot services. Each install allocates new
    // buckets, so a test starts with an empty store.
    void SetUp() override
    {
        pbtest::UefiTest::SetUp();
        ASSERT_EQ(EFI_SUCCESS, KeyedStoreInstall());
        ks = &gKeyedStore;
    }
    // Room may be at most 64, the size of the local buffer. The result is cut at the size Get
    // reports, so too large a size would bring '#' characters into the comparison.
    std::string get(const char16_t *key, UINT32 room, UINT32 *size)
    {
        char buf[64];
        memset(buf, '#', sizeof buf);
        *size = room;
        EXPECT_EQ(EFI_SUCCESS, ks->Get(ks, key, buf, size));
        return std::string(buf, buf + *size);
    }
    KEYED_STORE_PROTOCOL *ks = nullptr;
};

TEST_F(KeyedStore, GetAndSet)
{
    UINT32 size = 0;
    EXPECT_EQ("", get(u"none", 10, &size));
    EXPECT_EQ(0u, size) << "an unknown key";
    ASSERT_EQ(EFI_SUCCESS, ks->Set(ks, u"alpha", "12345678", 8));
    EXPECT_EQ("1234", get(u"alpha", 4, &size)) << "a short buffer";
    EXPECT_EQ(4u, size);
    EXPECT_EQ("12345678", get(u"alpha", 40, &size));
    EXPECT_EQ(8u, size);
    // The new value is longer than the old, so it cannot just be written over it.
    ASSERT_EQ(EFI_SUCCESS, ks->Set(ks, u"alpha", "a much longer value", 19));
    EXPECT_EQ("a much longer value", get(u"alpha", 40, &size)) << "replaced whole";
    // "ab" and "ba" share a bucket
    ASSERT_EQ(EFI_SUCCESS, ks->Set(ks, u"ab", "1", 1));
    ASSERT_EQ(EFI_SUCCESS, ks->Set(ks, u"ba", "2", 1));
    EXPECT_EQ("1", get(u"ab", 8, &size));
    EXPECT_EQ("2", get(u"ba", 8, &size));
    // The comparison must go on to the terminator, or "a" would match "ab".
    EXPECT_EQ("", get(u"a", 8, &size)) << "a prefix is another key";
    char b[4];
    EXPECT_EQ(EFI_INVALID_PARAMETER, ks->Get(ks, nullptr, b, &size));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ks->Get(ks, u"ab", nullptr, &size));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ks->Get(ks, u"ab", b, nullptr));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ks->Set(ks, u"ab", nullptr, 1));
}

} // namespace
