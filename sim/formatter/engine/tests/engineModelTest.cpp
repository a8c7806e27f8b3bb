// The engine model on a stepped clock: warming up, reservations and pages, trays, problem
// replies, dropped packets, the line check, pushes and bad script lines.
#include <gtest/gtest.h>

#include <vector>

#include "engineModel.h"

using engine::EngineModel;
using engine::oddParityOf;

namespace {

// Time moves only when a test adds to now. It starts above 0 because a page's start time of 0
// marks one that is reserved but not started.
struct Stepped {
    uint32_t now = 5000;
    EngineModel::Clock clock()
    {
        // The lambda holds a pointer to this object, so models built from it see each change of
        // now, and the Stepped must outlive them.
        return [this] { return now; };
    }
};

// Register 0 gives 0x0000, which has no one bits, so 0x0001 is sent; register 1 gives 0x0002,
// already odd, and stays.
uint16_t sr(unsigned n) { return oddParityOf(uint16_t(n * 2)); }

TEST(EngineModel, WarmsUpThenReady)
{
    Stepped t;
    EngineModel m(t.clock());
    ASSERT_TRUE(m.load("ready-after 3000\n"));
    EXPECT_EQ(m.answerWord(sr(0)), 0x0000);
    EXPECT_EQ(m.answerWord(sr(1)), 0x1000);
    EXPECT_EQ(m.answerWord(sr(10)), 0x2000);
    // SR15 steps at each third of the 3000 ms: 0x0200 from 0, 0x0300 from 1000, 0x0400 from 2000.
    // At exactly 3000 the model is ready.
    EXPECT_EQ(m.answerWord(sr(15)), 0x0200);
    t.now += 1000;
    EXPECT_EQ(m.answerWord(sr(15)), 0x0300);
    t.now += 1000;
    EXPECT_EQ(m.answerWord(sr(15)), 0x0400);
    t.now += 1000;
    EXPECT_EQ(m.answerWord(sr(0)), 0x4000);
    EXPECT_EQ(m.answerWord(sr(1)), 0x0000);

    EngineModel never(t.clock());
    // Warming up overrides a scripted SR0, so 0x4001 does not show however far the clock moves,
    // and SR15 stays at its first step.
    ASSERT_TRUE(never.load("never-ready\nsr 0 0x4001 # not used while warming\n"));
    t.now += 100000;
    EXPECT_EQ(never.answerWord(sr(0)), 0x0000);
    EXPECT_EQ(never.answerWord(sr(15)), 0x0200);
}

TEST(EngineModel, ReservationsAndPages)
{
    Stepped t;
    EngineModel m(t.clock());
    ASSERT_TRUE(m.load("page 2000\n"));
    // The word goes out as 0x2003, since 0x2002 has two one bits; the reply comes back without the
    // parity bit.
    EXPECT_EQ(m.answerWord(oddParityOf(0x2002)), 0x2002); // id 1
    EXPECT_EQ(m.answerWord(oddParityOf(0x2004)), 0x2004); // id 2
    EXPECT_EQ(m.answerWord(oddParityOf(0x2002)), engine::kProblemReply); // id 1 still held
    // SR80 has one bit per held id: 1 << 1 for id 1 plus 1 << 2 for id 2 makes 0x0006.
    EXPECT_EQ(m.status(80), 0x0006);
    EXPECT_EQ(m.answerWord(oddParityOf(0x6000)), 0x6000); // starts page 1
    EXPECT_EQ(m.status(3) & 0x2000, 0x2000);
    t.now += 500;
    // The SR3 bit drops while the page is still in the engine; its id stays held until the full
    // 2000 ms have passed.
    EXPECT_EQ(m.status(3) & 0x2000, 0);
    t.now += 1500;
    EXPECT_EQ(m.status(80), 0x0004);
    EXPECT_EQ(m.answerWord(oddParityOf(0x6000)), 0x6000);
    EXPECT_EQ(m.answerWord(oddParityOf(0x6000)), engine::kProblemReply); // nothing reserved
}

TEST(EngineModel, TraysAndProblems)
{
    Stepped t;
    EngineModel m(t.clock());
    // The count for 0x54 takes in commands of that code only, so the two tray words before them do
    // not use it up.
    ASSERT_TRUE(m.load("sr 40 0\nsr 41 0x0002\nproblem 0x54 2\n"));
    EXPECT_EQ(m.answerWord(oddParityOf(0x2422)), engine::kProblemReply); // tray 2 empty
    EXPECT_EQ(m.answerWord(0x2432), 0x2432);
    EXPECT_EQ(m.answerWord(oddParityOf(0x5482)), 0x5482);
    EXPECT_EQ(m.answerWord(oddParityOf(0x5482)), engine::kProblemReply); // the second EEC9
    EXPECT_EQ(m.answerWord(oddParityOf(0x5482)), 0x5482);
}

TEST(EngineModel, PacketsDropsLineTestAndPushes)
{
    Stepped t;
    EngineModel m(t.clock());
    ASSERT_TRUE(m.load("drop 2\npush 100 0x00 0xc8 0x00 0x02\n"));
    std::vector<uint8_t> reply;
    // Words travel high byte first: 0x0001 asks for SR0 and 0x0092 for SR73 (73 x 2 = 0x92, three
    // one bits).
    const uint8_t twoWords[] = {0x00, 0x01, 0x00, 0x92};
    ASSERT_TRUE(m.answer(twoWords, 4, &reply));
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x40, 0x00, 0x01, 0x05}));
    EXPECT_FALSE(m.answer(twoWords, 4, &reply));
    EXPECT_TRUE(m.answer(twoWords, 4, &reply));
    // A dropped packet still counts.
    EXPECT_EQ(m.packets(), 3u);
    EXPECT_TRUE(m.duePushes().empty());
    t.now += 100;
    EXPECT_EQ(m.duePushes(), (std::vector<std::vector<uint8_t>>{{0x00, 0xc8, 0x00, 0x02}}));
    EXPECT_TRUE(m.duePushes().empty());

    EngineModel line(t.clock());
    ASSERT_TRUE(line.load("linetest on\n"));
    const uint8_t odd[] = {0, 1, 0xFE};
    ASSERT_TRUE(line.answer(odd, 3, &reply));
    // The line check works on single bytes, so an odd length is fine, and 0xFE + 3 wraps to 1.
    EXPECT_EQ(reply, (std::vector<uint8_t>{3, 4, 1}));

    EngineModel quiet(t.clock());
    ASSERT_TRUE(quiet.load("silent"));
    EXPECT_FALSE(quiet.answer(twoWords, 4, &reply));
}

TEST(EngineModel, BadScriptLines)
{
    Stepped t;
    for (const char *bad : {"sr 1024 0", "sr 1 0x10000", "drop 0", "linetest maybe", "push 1 256", "nonsense",
                            "problem 0x100", "ready-after"}) {
        EngineModel m(t.clock());
        std::string error;
        EXPECT_FALSE(m.load(std::string("# fine\n\n") + bad + "\n", &error)) << bad;
        // The comment and the blank line count too, which makes the bad line the third.
        EXPECT_EQ(error, std::string("engine script line 3: ") + bad);
    }
    EXPECT_EQ(oddParityOf(0x24FF), 0x24FE);
    EXPECT_EQ(oddParityOf(0x2202), 0x2202);
}

} // namespace

namespace {

TEST(EngineModel, BusStateResetDownloadAndSignals)
{
    Stepped t;
    EngineModel m(t.clock());
    ASSERT_TRUE(m.load("bus-state-after 2000\nsignal-dead 0x8\n"));
    EXPECT_EQ(m.stateBits(0x20), 0u);
    t.now += 2000;
    EXPECT_EQ(m.stateBits(0x20), 0x20u);
    EXPECT_TRUE(m.resetComm());
    EXPECT_EQ(m.commResets(), 1u);
    // 0x0009 goes out, and the dead signal 0x8 is missing from what returns.
    EXPECT_EQ(m.loopBack(0x0009), 0x0001u);
    // A transfer word needs the channel open; cancel closes it again.
    EXPECT_EQ(m.downloadWord(0xD223), 0xA000);
    EXPECT_EQ(m.downloadWord(0x4101), 0x4100);
    EXPECT_EQ(m.downloadWord(0xD223), 0xD223);
    EXPECT_EQ(m.downloadWord(0x0001), 0x0001);
    EXPECT_EQ(m.downloadWord(0xD2C0), 0xD2C0);
    EXPECT_EQ(m.downloadWord(0x0001), 0x4000); // SR0 once the channel is closed
    // The refused transfer word and the one sent after the cancel are recorded as well.
    EXPECT_EQ(m.downloads().size(), 6u);
    // A reset closes the channel too.
    m.downloadWord(0x4101);
    m.resetComm();
    EXPECT_EQ(m.downloadWord(0xD223), 0xA000);
}

TEST(EngineModel, RefusedDownloadAndSilentReset)
{
    Stepped t;
    EngineModel m(t.clock());
    ASSERT_TRUE(m.load("download-refused\nsilent\n"));
    // Silence does not stop the download channel from replying; here it shows in the reset, which
    // fails.
    EXPECT_EQ(m.downloadWord(0x4101), 0xA000);
    EXPECT_EQ(m.downloadWord(0xD223), 0xA000);
    EXPECT_FALSE(m.resetComm());
    std::string error;
    EXPECT_FALSE(m.load("signal-dead\n", &error));
    EXPECT_EQ(error, "engine script line 1: signal-dead");
}

} // namespace

namespace {

TEST(EngineModel, LinkMessagesRatesAndReplies)
{
    Stepped t;
    EngineModel m(t.clock());
    EXPECT_TRUE(m.linkRate(1000000));
    EXPECT_TRUE(m.linkRate(500000));
    EXPECT_FALSE(m.linkRate(9600));
    // link-rates replaces the default rates, while repeated link-reply lines for one id add up in
    // script order.
    ASSERT_TRUE(m.load("link-rates 9600\nlink-refuse 0x2410\nlink-reply 0x240E 1 2 3\nlink-reply 0x240E 4\n"));
    EXPECT_TRUE(m.linkRate(9600));
    EXPECT_FALSE(m.linkRate(1000000));
    std::vector<std::vector<uint8_t>> replies;
    EXPECT_FALSE(m.linkMessage({0x2410, 4, 0, {0, 0, 0, 0}}, &replies));
    ASSERT_TRUE(m.linkMessage({0x240E, 4, 5, {1}}, &replies));
    EXPECT_EQ(replies, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
    ASSERT_EQ(m.linkMessages().size(), 1u); // the refused one is not kept
    EXPECT_EQ(m.linkMessages()[0].b, 5);
    EXPECT_FALSE(m.load("link-reply 0x240E 256\n"));
    EXPECT_FALSE(m.load("link-rates\n"));
}

} // namespace
