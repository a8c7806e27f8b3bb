// The ASIC names and the dump's rate lines on a stepped clock.
#include <gtest/gtest.h>

#include <string>

#include "ceMemprobe.h"
#include "korvidOps.h"

namespace {

std::string out;

class KorvidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out.clear();
        DialogueSettings s = ce_dialogue_settings();
        s.consoleWrite = [](const char *t, size_t n) { out.append(t, n); };
        s.exitProgram = [](int) {};
        dialogue_start(s);
    }
};

TEST_F(KorvidTest, Names)
{
    struct Case {
        uint32_t kind, board;
        const char *kindName, *boardName;
    } cases[] = {
        {0x6, 0, "KELVAR", "Reserved/Legacy"},   {0xC, 15, "QUORL", "Tamber-1"},
        {0xC, 1, "QUORL", "Tamber-2"},           {0x2800, 16, "PLOMA", "Tamber-1"},
        {0x12900, 32, "UMBREL2", "Umbrel-32"},   {0x1138, 1, "PEXAL", "Umbrel-32"},
        {0x2900, 4, "UMBREL", "Unknown"},        {0x1131, 0, "CASKEL", "Unknown"},
        {0x2701, 0, "Unknown", "Unknown ASIC!"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(asic_kind_name(c.kind), c.kindName) << std::hex << c.kind;
        EXPECT_STREQ(asic_board_name(c.kind, c.board), c.boardName) << std::hex << c.kind << " " << c.board;
    }
    EXPECT_STREQ(asic_memerr_text(0), "");
    EXPECT_STREQ(asic_memerr_text(4), "insufficient mem installed!");
    EXPECT_STREQ(asic_memerr_text(5), "unknown error!");
    EXPECT_STREQ(asic_memerr_text(0xFFFFFFFFu), "unknown error!");
}

TEST_F(KorvidTest, RateLinesOnASteppedClock)
{
    struct Case {
        uint32_t total;
        xfertime start, end;
        const char *lines;
    } cases[] = {
        {3u << 20,
         {100, 0},
         {101, 500000},
         " Transferred 3145728 bytes in 1.500 seconds\n Rate: 2097152.00 (2.00 MB/sec)\n"},
        // The microseconds went back: a second is borrowed.
        {3u << 20,
         {100, 900000},
         {102, 400000},
         " Transferred 3145728 bytes in 1.500 seconds\n Rate: 2097152.00 (2.00 MB/sec)\n"},
        {3u << 30,
         {0, 0},
         {1, 0},
         " Transferred 3221225472 bytes in 1.000 seconds\n Rate: 3221225472.00 (3.00 GB/sec)\n"},
        {2048, {0, 0}, {2, 0}, " Transferred 2048 bytes in 2.000 seconds\n Rate:    1024.00 (1024.00  B/sec)\n"},
        {4096, {0, 0}, {1, 0}, " Transferred 4096 bytes in 1.000 seconds\n Rate:    4096.00 (4.00 KB/sec)\n"},
        // No time went by: no rate rather than a division by zero.
        {4096, {5, 7}, {5, 7}, " Transferred 4096 bytes in 0.000 seconds\n Rate:       0.00 (0.00  B/sec)\n"},
    };
    for (const Case &c : cases) {
        out.clear();
        korvid_print_rate(c.total, c.start, c.end);
        EXPECT_EQ(out, c.lines);
    }
}

} // namespace
