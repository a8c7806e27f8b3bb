// The parameter model: lengths, in-place and replacing sets, short reads, composite
// parameters and who deletes a meta description.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "tmLib.h"

namespace {

// Exercises the parameter objects that hold a session's recorded values, without a session or the
// data manager. cTcpParam::create turns a meta description into a parameter filled with the
// initial value; tcpSet and tcpGet then copy values in and out under length checks. The two
// counting descriptions add one to a caller's counter when destroyed, which shows whether a
// parameter deletes the description it was given.
struct CountingDmMeta : cDmMetaParam {
    CountingDmMeta(int *c, uint32_t length) : cDmMetaParam(0x08770001, 0, length, 0), count(c) {}
    ~CountingDmMeta() override { (*count)++; }
    int *count;
};

struct CountingMeta : cTcpMetaParam {
    CountingMeta(int *c, const void *init, uint32_t length, uint32_t objs)
        : cTcpMetaParam(0x10770009, init, length, objs), count(c)
    {}
    ~CountingMeta() override { (*count)++; }
    int *count;
};

// 4096 bytes is the limit of a recorded value whatever length the description gives, here 8. A
// refused set of 4097 leaves the earlier value and its length of 5 in place.
TEST(TmParam, LengthLimitOfARecordedValue)
{
    cDmMetaParam *meta = new cDmMetaParam(0x10770005, 2, 8, 0);
    cTcpParam *p = cTcpParam::create(meta, 0);
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> big(4097, 0x5a);
    EXPECT_EQ(p->tcpSet(big.data(), 4096), 0);
    EXPECT_EQ(p->getCurrentLength(), 4096u);
    EXPECT_EQ(p->tcpSet("short", 5), 0);
    EXPECT_EQ((uint32_t)p->tcpSet(big.data(), 4097), TM_S_LENGTH);
    EXPECT_EQ(p->getCurrentLength(), 5u);
    EXPECT_EQ(memcmp(p->getValue(), "short", 5), 0);
    delete p;
}

// A pointer from getValue can be kept only across sets of the same length; going from 4 to 8 bytes
// replaces the value, so the pointer has to be fetched again.
TEST(TmParam, SameLengthCopiesInPlaceOtherLengthReplaces)
{
    cTcpParam *p = cTcpParam::create(new cDmMetaParam(0x10770005, 2, 4, 0), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getCurrentLength(), 4u);
    const void *before = p->getValue();
    EXPECT_EQ(p->tcpSet("abcd", 4), 0);
    EXPECT_EQ(p->getValue(), before);
    EXPECT_EQ(p->tcpSet("abcdefgh", 8), 0);
    EXPECT_EQ(p->getCurrentLength(), 8u);
    EXPECT_EQ(memcmp(p->getValue(), "abcdefgh", 8), 0);
    // The copy stays terminated past its length.
    EXPECT_EQ(p->tcpSet("xyz", 3), 0);
    EXPECT_STREQ((const char *)p->getValue(), "xyz");
    delete p;
}

// A read with 5 bytes of room for a 6-byte value copies nothing. With 10 it copies 6, and the '#'
// left behind them show that it stops there.
TEST(TmParam, ReadsNeedRoomForTheWholeValue)
{
    cTcpParam *p = cTcpParam::create(new cDmMetaParam(0x10770005, 2, 6, 0), 0);
    ASSERT_EQ(p->tcpSet("123456", 6), 0);
    char buffer[10];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ((uint32_t)p->tcpGet(buffer, 5), TM_S_LENGTH);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(p->tcpGet(buffer, 10), 0);
    EXPECT_EQ(memcmp(buffer, "123456##", 8), 0);
    delete p;
}

TEST(TmParam, PlainParameterIndexesToItself)
{
    cTcpParam *p = cTcpParam::create(new cDmMetaParam(0x08770001, 0, 4, 0), 3);
    EXPECT_EQ((*p)[5], p);
    EXPECT_EQ(p->getIndex(), 3u);
    cTcpParam unindexed(new cDmMetaParam(0x08770001, 0, 4, 0));
    EXPECT_EQ(unindexed.getIndex(), TCP_PARAM_NO_INDEX);
    EXPECT_EQ(unindexed.getValue(), nullptr);
    delete p;
}

// A cDmMetaParam belongs to its parameter, so it must come from new. A cTcpMetaParam stays with
// the caller, who has to delete it after the parameter or may keep it on the stack.
TEST(TmParam, OnlyASessionDescriptionDiesWithItsParameter)
{
    int dmDeleted = 0, metaDeleted = 0;
    delete cTcpParam::create(new CountingDmMeta(&dmDeleted, 4), 0);
    EXPECT_EQ(dmDeleted, 1);
    uint32_t init = 7;
    CountingMeta *meta = new CountingMeta(&metaDeleted, &init, 4, 1);
    delete cTcpParam::create(meta, 0);
    EXPECT_EQ(metaDeleted, 0);
    delete meta;
    EXPECT_EQ(metaDeleted, 1);
}

TEST(TmParam, CompositeHoldsOneElementPerObject)
{
    int deleted = 0;
    uint32_t init = 0x01020304;
    CountingMeta meta(&deleted, &init, 4, 3);
    EXPECT_EQ(meta.isa(), 2);
    EXPECT_TRUE(meta.validRange(nullptr));
    EXPECT_TRUE(meta.validLength(100000));
    // Three objects and no index give a composite with elements 0 to 2, each starting with the
    // initial value.
    cTcpParam *c = cTcpParam::create(&meta);
    ASSERT_NE(c, nullptr);
    for (unsigned i = 0; i < 3; i++) {
        cTcpParam *e = (*c)[i];
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e, c);
        EXPECT_EQ(e->getIndex(), i);
        uint32_t v = 0;
        EXPECT_EQ(e->tcpGet(&v, 4), 0);
        EXPECT_EQ(v, init);
    }
    EXPECT_EQ(c->getValue(), nullptr); // the base part has no value of its own
    delete c;
    EXPECT_EQ(deleted, 0);
    // A description of one object gives a plain parameter.
    CountingMeta single(&deleted, &init, 4, 1);
    cTcpParam *p = cTcpParam::create(&single);
    EXPECT_EQ((*p)[2], p);
    delete p;
}

TEST(TmParam, DescriptionsAnswerTheirFields)
{
    cDmMetaParam dm(0x18770004, 1, 12, 1);
    EXPECT_EQ(dm.getKey(), 0x18770004u);
    EXPECT_EQ(dm.getDataType(), 1u);
    EXPECT_EQ(dm.getMultiBit(), 1u);
    EXPECT_EQ(dm.getLength(), 12u);
    EXPECT_EQ(dm.getMaxLength(), 12u);
    EXPECT_EQ(dm.getNumObjs(), 1u);
    EXPECT_EQ(dm.isa(), 1);
    EXPECT_TRUE(dm.validLength(4096));
    EXPECT_FALSE(dm.validLength(4097));
    const uint8_t *zero = (const uint8_t *)dm.getInitValue();
    ASSERT_NE(zero, nullptr);
    // 13 bytes are checked for a length of 12, because the initial value has a terminator behind
    // it.
    for (int i = 0; i <= 12; i++)
        EXPECT_EQ(zero[i], 0);
    cTcpParams none;
    EXPECT_EQ(none.getParamsConfigurator(), (uint32_t)eCfgInternal);
    cTcpParams web(eCfgWeb | eCfgReadWrite);
    EXPECT_EQ(web.getParamsConfigurator(), (uint32_t)(eCfgWeb | eCfgReadWrite));
}

} // namespace
