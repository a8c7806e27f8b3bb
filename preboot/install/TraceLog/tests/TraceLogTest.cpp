/*
 * Exercises the trace ring through its protocol table in a simulated UEFI environment whose clock
 * and priority level the tests set themselves. Each test that traces starts a fresh ring with
 * TraceLogStart, writes lines, then drains them as one string and compares the text. The cases
 * cover time and level formatting, the cut of long lines, the loss of the oldest lines in a small
 * ring, and the level names.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "PbTestEnv.h"
#include "TraceLog.h"

using namespace pbtest;

namespace {

class TraceLogTest : public UefiTest {
protected:
    // The returned buffer carries no terminator, so the string is built from its size.
    std::string take()
    {
        UINTN size = 0;
        VOID *buf = nullptr;
        EXPECT_EQ(EFI_SUCCESS, gTrace.GetTraceLog(&size, &buf));
        std::string s(static_cast<char *>(buf), size);
        PbFree(buf);
        return s;
    }
};

TEST_F(TraceLogTest, LinesWithTimeAndLevel)
{
    ASSERT_EQ(EFI_SUCCESS, TraceLogStart(1 << 20));
    UefiSimAdvance(12345678); // the first line is time zero whenever it comes
    gTrace.Trace((CHAR8 *)"first %d", 1);
    // The simulated counter runs at 10 ticks per microsecond.
    UefiSimAdvance(25000000); // 2.5 s
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    gTrace.Trace((CHAR8 *)"from a callback");
    gBS->RestoreTPL(old);
    // Level 17 has no name of its own, so the numeric form is expected.
    old = gBS->RaiseTPL(TPL_NOTIFY + 1);
    gTrace.Trace((CHAR8 *)"at 17");
    gBS->RestoreTPL(old);
    EXPECT_EQ(
        "  0.000000  APPLN  first 1\n"
        "  2.500000  CLBCK  from a callback\n"
        "  2.500000  TPL17  at 17\n",
        take());
    EXPECT_EQ("", take()) << "taking the log empties the ring";
    EXPECT_EQ(0u, TraceRingUsed());
}

TEST_F(TraceLogTest, LongLinesAreCut)
{
    ASSERT_EQ(EFI_SUCCESS, TraceLogStart(1 << 20));
    std::string big(300, 'x');
    gTrace.Trace((CHAR8 *)"%s", big.c_str());
    std::string log = take();
    EXPECT_EQ("  0.000000  APPLN  " + std::string(255, 'x') + "\n", log);
}

TEST_F(TraceLogTest, AFullRingDropsTheOldestLines)
{
    ASSERT_EQ(EFI_SUCCESS, TraceLogStart(4096));
    // Each record takes 4 + 12 + 8 = 24 bytes, so 170 of them (4080 bytes) fit in 4096 with one
    // byte left free.
    for (int i = 0; i < 500; ++i)
        gTrace.Trace((CHAR8 *)"line %03d", i);
    EXPECT_LT(TraceRingUsed(), 4096u);
    std::string log = take();
    EXPECT_EQ(std::string::npos, log.find("line 000"));
    EXPECT_NE(std::string::npos, log.find("line 499\n"));
    // whole lines only, newest last, without gaps
    size_t first = log.find("line ");
    // Numbers must run on from the first survivor, so a lost or split record in the middle would
    // show.
    int from = atoi(log.c_str() + first + 5), lines = 0;
    for (size_t at = 0; (at = log.find("line ", at)) != std::string::npos; at += 5, ++lines)
        EXPECT_EQ(from + lines, atoi(log.c_str() + at + 5));
    EXPECT_EQ(500, from + lines);
    EXPECT_GT(lines, 100);
}

TEST_F(TraceLogTest, LevelNames)
{
    struct Case {
        UINTN tpl;
        const char *name;
    } cases[] = {{0, "TPL00"},  {4, "APPLN"},  {5, "TPL05"},  {8, "CLBCK"},  {16, "NOTFY"},
                 {30, "TPL30"}, {31, "HIGHL"}, {32, "UNKWN"}, {999, "UNKWN"}};
    for (const auto &c : cases) {
        CHAR8 buf[6];
        EXPECT_STREQ(c.name, TraceLevelName(c.tpl, buf)) << c.tpl;
    }
}

} // namespace
