// The card's registration with the printer, byte for byte, against the formatter's scripted
// answers: the configuration-page registration, then menu levels 5, 3, 2 and 1 until one is
// accepted. The registration runs once per start of the card, so ctest runs each row of the
// table in a process of its own (--gtest_filter=Rows/Registration.Table/N).
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardFixture.h"

namespace {

using namespace card;

struct Sent {
    uint8_t code, parameter, byte24;
    uint32_t left; // word 28: the registrations left
};

struct Row {
    const char *what;
    uint16_t protocolVersion;
    uint8_t configAnswer;
    std::vector<uint8_t> menuAnswers;
    std::vector<Sent> sent;
    uint32_t generation; // 0x080B005B, 0: not written
    uint32_t level;
};

const Row kRows[] = {
    {"the printer takes level 5", 0x111, 0, {}, {{0, 0, 0x50, 1}, {1, 5, 0x50, 4}}, 5, 5},
    {"levels 5 and 3 refused, 2 taken",
     0x111,
     0,
     {1, 1, 0},
     {{0, 0, 0x50, 1}, {1, 5, 0x50, 4}, {1, 3, 0x50, 3}, {1, 2, 0x50, 2}},
     2,
     2},
    {"every level refused: the last one goes as 0",
     0x111,
     0,
     {1, 1, 1, 1},
     {{0, 0, 0x50, 1}, {1, 5, 0x50, 4}, {1, 3, 0x50, 3}, {1, 2, 0x50, 2}, {1, 0, 0x50, 1}},
     0,
     0},
    {"protocol version 0: one registration, as 0", 0, 0, {}, {{0, 0, 0x50, 1}, {1, 0, 0x50, 1}}, 1, 1},
    {"configuration pages refused", 0x111, 1, {2}, {{0, 0, 0x50, 1}, {1, 5, 0x50, 4}, {1, 3, 0x50, 3}}, 3, 3},
};

class Registration : public ::testing::TestWithParam<size_t> {};

TEST_P(Registration, Table)
{
    static bool up;
    if (up)
        GTEST_SKIP() << "one row per process";
    up = true;
    const Row &row = kRows[GetParam()];
    SCOPED_TRACE(row.what);
    Formatter::Options options;
    options.protocolVersion = row.protocolVersion;
    options.configPageAnswer = row.configAnswer;
    options.menuAnswers = row.menuAnswers;
    ASSERT_TRUE(bringUp(options));
    EXPECT_EQ(IioMgrPtr->registrationState(), 3u);
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 4; })) << "every packet back on the queue";
    std::vector<Received> requests = peer->cardRequests();
    ASSERT_EQ(requests.size(), row.sent.size());
    for (size_t k = 0; k < requests.size(); k++) {
        SCOPED_TRACE(k);
        const formatter::Header &h = requests[k].header;
        EXPECT_EQ(h.type(), 3);
        EXPECT_EQ(h.bytes[5], 0);
        EXPECT_EQ(h.bytes[6], row.sent[k].parameter);
        EXPECT_EQ(h.bytes[7], row.sent[k].code);
        EXPECT_EQ(h.length(), 0u);
        EXPECT_EQ(h.half(20), 0);
        EXPECT_EQ(h.channel(), 0);
        EXPECT_EQ(h.bytes[24], row.sent[k].byte24);
        EXPECT_EQ(h.bytes[25], 0);
        EXPECT_EQ(h.half(26), 0);
        EXPECT_EQ(h.word(28), row.sent[k].left);
    }
    uint32_t generation = 0xDEAD;
    ASSERT_GE(dmGetUint32(cKeyBpMenuGeneration, &generation, 0), 0);
    EXPECT_EQ(generation, row.generation);
    EXPECT_EQ(IioMgrPtr->menuRegistrationLevel(), row.level);
    EXPECT_EQ(IioMgrPtr->menuRegistrationsLeft(), 0u);

    // At the standard levels (1 and 2) a menu request whose byte 24 or 25 is 0 gets both from
    // the printer's identify block (bytes 11 and 10); otherwise it reaches the reader as sent.
    struct Fill {
        uint8_t byte24, byte25, want24, want25;
    } fills[] = {{0, 0, 0x11, 0x22}, {7, 0, 0x11, 0x22}, {0, 8, 0x11, 0x22}, {7, 8, 7, 8}};
    bool standard = row.level == 1 || row.level == 2;
    int fd = openJob("menu.0");
    for (const Fill &f : fills) {
        SCOPED_TRACE(f.byte24 * 100 + f.byte25);
        uint32_t tag = peer->postRequest(7, 1, "m", 1, 0, 0, 0, f.byte24, f.byte25);
        ASSERT_TRUE(ready(fd, false));
        uint8_t block[64];
        ASSERT_EQ(zvk_read(fd, block, sizeof block), 33);
        EXPECT_EQ(block[24], standard ? f.want24 : f.byte24);
        EXPECT_EQ(block[25], standard ? f.want25 : f.byte25);
        uint8_t answer[32];
        memcpy(answer, block, 32);
        memset(answer + 12, 0, 4);
        ASSERT_EQ(zvk_write(fd, answer, 32), 32);
        Received r;
        EXPECT_TRUE(peer->waitAnswer(tag, &r, 3000));
    }
    EXPECT_EQ(zvk_close(fd), 0);
    Holdings h;
    EXPECT_TRUE(quiet(&h)) << h.text();
}

INSTANTIATE_TEST_SUITE_P(Rows, Registration, ::testing::Range<size_t>(0, sizeof kRows / sizeof kRows[0]));

} // namespace
