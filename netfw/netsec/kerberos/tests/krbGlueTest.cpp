// The tracked allocator of "krbMem": its counters, foreign blocks, and what realloc copies.
#include <string.h>

#include <gtest/gtest.h>

#include "krbLib.h"

namespace {

TEST(KrbGlue, TrackedAllocator)
{
    ASSERT_EQ(usrKerberosInit(), 0);
    ASSERT_EQ(usrKerberosInit(), 0) << "once";
    ASSERT_NE(krbMemPartIdGet(), nullptr);
    KrbMemUsage before, now;
    krbGetMemUsage(&before);
    char *a = (char *)krbMalloc(100);
    ASSERT_NE(a, nullptr);
    krbGetMemUsage(&now);
    // Each block is charged 20 bytes beyond its request: 100 gives 120 here, and 1000 gives 1020
    // later.
    EXPECT_EQ(now.curMemUsage - before.curMemUsage, 120u);
    EXPECT_EQ(now.memCounter - before.memCounter, 1u);
    char foreign[8];
    // The return value is 0 for a stack array too, so only the unchanged counters show that it was
    // ignored.
    EXPECT_EQ(krbFree(foreign), 0);
    KrbMemUsage same;
    krbGetMemUsage(&same);
    EXPECT_EQ(memcmp(&same, &now, sizeof now), 0) << "a foreign block changes nothing";
    for (int i = 0; i < 100; i++)
        a[i] = (char)i;
    char *small = (char *)krbRealloc(a, 10);
    ASSERT_NE(small, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(small[i], (char)i);
    char *big = (char *)krbRealloc(small, 1000);
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(big[i], (char)i);
    // krbRealloc has given back both earlier blocks, so only big is charged.
    krbGetMemUsage(&now);
    EXPECT_EQ(now.curMemUsage - before.curMemUsage, 1020u);
    EXPECT_GE(now.maxMemUsage, before.curMemUsage + 1020u);
    char *zeros = (char *)krbCalloc(16, 4);
    ASSERT_NE(zeros, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(zeros[i], 0);
    char *copy = krbStrDup("card@LAB.TEST");
    EXPECT_STREQ(copy, "card@LAB.TEST");
    // 0x10000 times 0x10000 is 2 to the power 32, which is 0 in 32 bits; a wrapped product would
    // ask for an empty block.
    EXPECT_EQ(krbCalloc(0x10000, 0x10000), nullptr) << "the product overflows";
    EXPECT_EQ(krbMalloc(200000), nullptr) << "beyond the partition";
    // a and small went with their reallocations and must not be freed here.
    EXPECT_EQ(krbFree(big), 0);
    EXPECT_EQ(krbFree(zeros), 0);
    EXPECT_EQ(krbFree(copy), 0);
    krbGetMemUsage(&now);
    EXPECT_EQ(now.curMemUsage, before.curMemUsage);
    EXPECT_EQ(now.memCounter, before.memCounter);
}

TEST(KrbGlue, CacheCallback)
{
    EXPECT_STREQ(krbDefaultCache(), "MEMORY:/krb/krb5cc");
    krbUsrCacheRtnSet([]() -> const char * { return "MEMORY:other"; });
    EXPECT_STREQ(krbDefaultCache(), "MEMORY:other");
    // Null brings back the default name. The setting outlives the test, so it must be undone here.
    krbUsrCacheRtnSet(nullptr);
    EXPECT_STREQ(krbDefaultCache(), "MEMORY:/krb/krb5cc");
}

} // namespace
