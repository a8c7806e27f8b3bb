// Start of the data manager: the cold reset requested through its keys, the wipe, the reset
// state machine, and the auxiliary operations.
#include <arpa/inet.h>

#include <thread>

#include "dmTestSupport.h"
#include "dmKeys33.h"

namespace {

constexpr uint32_t kPers = 0x88790001; // persistent
constexpr uint32_t kAlwaysPers = 0x89790002; // always persistent
constexpr uint32_t kPlain = 0x08790003;
constexpr uint32_t kPlainIp = 0x20790004;
constexpr uint32_t kPlainStr = 0x18790005;

uint32_t pers, alwaysPers;

class DmStartTest : public DmFixture {
protected:
    void createPersistent()
    {
        ASSERT_EQ(dmCreateUint32(kPers, dmGetDefault, dmSetDefault, nullptr, 1, &pers, 1), 0);
        ASSERT_EQ(dmCreateUint32(kAlwaysPers, dmGetDefault, dmSetDefault, nullptr, 1, &alwaysPers, 1), 0);
        ASSERT_EQ(dmSetUint32(kPers, 50, 0), 0);
        ASSERT_EQ(dmSetUint32(kAlwaysPers, 60, 0), 0);
    }
    // Ends this run and starts the next one from what it saved.
    void restart(uint32_t runMode)
    {
        Dm::pToMe->persKeyTable->save();
        ASSERT_EQ(dmShutdown(), 0);
        Printed quiet;
        ASSERT_EQ(dmInit(DM_START_COLD, runMode), 0);
    }
    static uint32_t get(uint32_t key)
    {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(dmGetUint32(key, &v, 0), 4) << std::hex << key;
        return v;
    }
    // Whether the key has an object in its table, created or only read from the image.
    static bool known(uint32_t key) { return dmCheckPersKey(key) == -1; }
};

TEST_F(DmStartTest, SecondInitFailsAndLeavesTheFirst)
{
    Dm *first = Dm::pToMe;
    errnoSet(0);
    EXPECT_EQ(dmInit(DM_START_COLD, 4), -1);
    EXPECT_EQ(errnoGet(), S_dm_ALREADY_INITIALIZED);
    EXPECT_EQ(Dm::pToMe, first);
    EXPECT_EQ(get(cKeyDmReset), 0u);
}

TEST_F(DmStartTest, PersistentValuesComeBackOnlyWhenCreatedAgain)
{
    createPersistent();
    restart(4);
    EXPECT_TRUE(known(kPers)) << "read from the image";
    EXPECT_EQ(errnoGet(), S_dm_KEY_EXISTS);
    EXPECT_FALSE(known(0x88790077)) << "never seen";
    uint32_t length = 0, count = 0;
    EXPECT_EQ(dmGetParsKeyInfo(kPers, &length, &count), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(count, 1u);
    uint32_t v;
    EXPECT_EQ(dmGetUint32(kPers, &v, 0), -1) << "not created yet";
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    EXPECT_EQ(dmSetUint32(kPers, 1, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    pers = 0;
    ASSERT_EQ(dmCreateUint32(kPers, dmGetDefault, dmSetDefault, nullptr, 1, &pers, 1), 0);
    EXPECT_EQ(pers, 50u) << "the stored value, not the default";
}

TEST_F(DmStartTest, ColdResetRequestedThroughTheKey)
{
    struct Case {
        uint32_t runMode;
        bool resets;
    } cases[] = {{4, true}, {2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.runMode);
        dmShutdown();
        dmTestStoreClear();
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
        createPersistent();
        ASSERT_EQ(dmSetUint32(cKeyDmColdReset, DM_COLD_RESET_REQUEST, 0), 1 - 1) << "nobody watches";
        restart(c.runMode);
        EXPECT_EQ(get(cKeyDmColdReset), c.resets ? 0u : DM_COLD_RESET_REQUEST);
        EXPECT_EQ(get(cKeyDmReset), c.resets ? 1u : 0u);
        EXPECT_EQ(dmStartType(), c.resets ? DM_START_COLD_RESET : DM_START_COLD);
        EXPECT_EQ(known(kPers), !c.resets) << "persistent objects are dropped";
        EXPECT_TRUE(known(kAlwaysPers)) << "always-persistent objects stay without wipe";
        EXPECT_EQ(get(cKeyDmColdResetWipe), 0u);
    }
}

TEST_F(DmStartTest, WipeDropsAlsoAlwaysPersistentObjects)
{
    createPersistent();
    {
        Printed quiet;
        ASSERT_EQ(dmSetUint32(cKeyDmColdResetWipe, 1, 0), 0);
    }
    ASSERT_EQ(dmSetUint32(cKeyDmColdReset, DM_COLD_RESET_REQUEST, 0), 0);
    restart(4);
    EXPECT_FALSE(known(kPers));
    EXPECT_FALSE(known(kAlwaysPers));
    EXPECT_EQ(get(cKeyDmColdResetWipe), 0u) << "created again with its default";
    EXPECT_EQ(dmSetUint32(cKeyDmColdReset, 0, 0), -1) << "no object until the next start";
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    EXPECT_EQ(get(cKeyDmReset), 1u);
}

TEST_F(DmStartTest, ResetStateMachine)
{
    struct Step {
        uint32_t value;
        int result; // of the set: -1 refused, 0 otherwise
        uint32_t state;
    };
    struct Case {
        const char *what;
        uint32_t runMode;
        std::vector<Step> steps;
        bool resets;
    } cases[] = {
        {"0 -> 2", 4, {{2, 0, 2}}, false},
        {"0 -> 1 -> 2", 4, {{1, 0, 1}, {2, 0, 2}}, true},
        {"0 -> 1 -> 2 in run mode 2", 2, {{1, 0, 1}, {2, 0, 2}}, false},
        {"2 refuses 0 and 1", 4, {{2, 0, 2}, {0, -1, 2}, {1, -1, 2}}, false},
        {"1 refuses 0", 4, {{1, 0, 1}, {0, -1, 1}}, false},
        {"3 is refused by validation", 4, {{3, -1, 0}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dmShutdown();
        dmTestStoreClear();
        ASSERT_EQ(dmInit(DM_START_COLD, c.runMode), 0);
        createPersistent();
        for (const Step &s : c.steps) {
            int r;
            {
                Printed quiet;
                r = dmSetUint32(cKeyDmReset, s.value, 0);
            }
            EXPECT_EQ(r == -1 ? -1 : 0, s.result) << "set " << s.value;
            EXPECT_EQ(get(cKeyDmReset), s.state) << "after " << s.value;
        }
        EXPECT_EQ(known(kPers), !c.resets);
        EXPECT_EQ(dmStartType(), c.resets ? DM_START_COLD_RESET : DM_START_COLD);
    }
    // Validation refuses 3 with its own code.
    EXPECT_EQ(dmSetUint32(cKeyDmReset, 3, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_VALUE);
    // A start that reset already does not reset again at 2.
    dmShutdown();
    dmTestStoreClear();
    ASSERT_EQ(dmInit(DM_START_COLD_RESET, 4), 0);
    EXPECT_EQ(get(cKeyDmReset), 1u);
    createPersistent();
    EXPECT_GE(dmSetUint32(cKeyDmReset, 2, 0), 0);
    EXPECT_TRUE(known(kPers));
}

TEST_F(DmStartTest, TextConversions)
{
    uint32_t u = 0, ip = 0;
    char s[32] = "";
    ASSERT_EQ(dmCreateUint32(kPlain, dmGetDefault, dmSetDefault, nullptr, 4294967295u, &u, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(kPlainIp, dmGetDefault, dmSetDefault, nullptr, 0, &ip, 1), 0);
    ASSERT_EQ(dmCreateString(kPlainStr, dmGetDefault, dmSetDefault, nullptr, "", 32, s, 1), 0);

    struct SetCase {
        uint32_t key;
        const char *text;
        uint32_t index;
        int code; // 0: accepted
    } sets[] = {
        {kPlain, "x12", 0, S_dm_BAD_PARAM},     {kPlain, "", 0, S_dm_BAD_PARAM},
        {kPlain, nullptr, 0, S_dm_BAD_PARAM},   {kPlain, "12", 1, S_dm_BAD_PARAM},
        {0x10790009, "1", 0, S_dm_UNSUPPORTED}, {kPlain, "12", 0, 0},
        {kPlainIp, "10.1.2.3", 0, 0},           {kPlainStr, "name", 0, 0},
    };
    for (const SetCase &c : sets) {
        errnoSet(0);
        int r = dmSetFromString(c.key, c.text, c.index);
        EXPECT_EQ(r == -1, c.code != 0) << (c.text ? c.text : "(null)");
        if (c.code != 0) {
            EXPECT_EQ(errnoGet(), c.code) << (c.text ? c.text : "(null)");
        }
    }
    EXPECT_EQ(u, 12u);
    EXPECT_EQ(ip, (uint32_t)inet_addr("10.1.2.3"));
    EXPECT_STREQ(s, "name");

    ASSERT_EQ(dmSetUint32(kPlain, 4294967295u, 0), 0);
    char out[32];
    EXPECT_EQ(dmGetToString(kPlain, out, 10, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_LEN);
    EXPECT_EQ(dmGetToString(kPlain, out, 11, 0), 0);
    EXPECT_STREQ(out, "4294967295");
    EXPECT_EQ(dmGetToString(kPlainIp, out, 15, 0), -1);
    EXPECT_EQ(dmGetToString(kPlainIp, out, 16, 0), 0);
    EXPECT_STREQ(out, "10.1.2.3");
    EXPECT_EQ(dmGetToString(kPlainStr, out, sizeof out, 0), 5);
    EXPECT_STREQ(out, "name");
    EXPECT_EQ(dmGetUint32Or(kPlain, 7, 0), 4294967295u);
    EXPECT_EQ(dmGetUint32Or(0x08790077, 7, 0), 7u);
}

TEST_F(DmStartTest, DefaultCallbacksAndArrays)
{
    uint32_t one = 0;
    errnoSet(0);
    EXPECT_EQ(dmCreateUint32(kPlain, dmGetDefault, dmSetDefault, nullptr, 3, &one, 2), -1)
        << "the plain callbacks serve index 0 only";
    EXPECT_EQ(errnoGet(), S_dm_BAD_INDEX);
    EXPECT_EQ(dmGetDefault(nullptr, &one, kPlain, 4, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_PARAM);

    uint32_t words[3] = {};
    ASSERT_EQ(dmCreateUint32(kPlain, dmGetDefaultArray, dmSetDefaultArray, nullptr, 3, words, 3), 0);
    EXPECT_EQ(dmSetUint32(kPlain, 9, 2), 0);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[2], 9u);
    char texts[2][8] = {};
    ASSERT_EQ(dmCreateString(kPlainStr, dmGetDefaultArray, dmSetDefaultArray, nullptr, "d", 8, texts, 2), 0);
    EXPECT_STREQ(texts[1], "d") << "every index takes the default in its own slot";
    char persTexts[3][8] = {};
    ASSERT_EQ(dmCreateString(0x98790006, dmGetDefaultArray, dmSetDefaultArray, nullptr, "p", 8, persTexts, 3), 0);
    for (auto &t : persTexts)
        EXPECT_STREQ(t, "p") << "a persistent object's defaults go to their own slots";
    EXPECT_EQ(dmSetString(kPlainStr, "second", 1), 0);
    EXPECT_STREQ(texts[0], "d");
    EXPECT_STREQ(texts[1], "second");
    char out[8];
    EXPECT_EQ(dmGetString(kPlainStr, out, 8, 1), 7);
    EXPECT_STREQ(out, "second");
    EXPECT_EQ(dmKeyMaxSize(kPlainStr), 8);
    EXPECT_EQ(dmNumObjects(kPlainStr), 2);
    uint32_t length = 0;
    EXPECT_EQ(dmGetLength(kPlainStr, &length, 1), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(dmGetLength(kPlainStr, &length, 2), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_INDEX);
}

TEST_F(DmStartTest, ForcedReleaseFreesALockLeftHeld)
{
    std::thread holder([] { Dm::pToMe->lock(); }); // ends without giving the lock back
    holder.join();
    EXPECT_EQ(dmSemMGiveForce(), 0);
    uint32_t v = 0;
    EXPECT_EQ(dmGetUint32(cKeyDmReset, &v, 0), 4) << "the lock can be taken again";
    dmShutdown();
    EXPECT_EQ(dmSemMGiveForce(), -1);
    EXPECT_EQ(errnoGet(), S_dm_NOT_INITIALIZED);
}

} // namespace
