// The memory test's options over tables of texts: the blocks they choose, the element lists
// they build and the texts they refuse.
#include <gtest/gtest.h>

#include <string.h>

#include "MemTrawl.h"
#include "PbTestEnv.h"

using namespace pbtest;

namespace {

// The list holds nothing but its null entry, so the descriptor names no tests.
const UDM_TEST_DESCRIPTOR kNoTests[] = {{nullptr, nullptr, nullptr}};
UDM_DIAGNOSTIC_DESCRIPTOR gDesc = {"Memory", "MemTrawl.efi", {0}, kNoTests};

class MemOptions : public UefiTest {
protected:
    // gUdm and gMem are globals that outlive a test, so the fields used here are set each time.
    // ProcessorCount is where the default of four processors in ShortBlock comes from, and the
    // last call throws away console text from before.
    void SetUp() override
    {
        UefiTest::SetUp();
        memset(&gUdm, 0, sizeof gUdm);
        gUdm.Echo = TRUE;
        gUdm.Descriptor = &gDesc;
        gMem.ProcessorCount = 4;
        UefiSimTakeConsole();
    }
    // The defaults are loaded again on each call, so one text's choices do not carry over to the
    // next. The result stays in p for the test to look at.
    MEM_OPTIONS_OUTCOME apply(const std::u16string &text, UINT32 parm = 0)
    {
        MemLoadDefaults(parm, &p);
        return MemApplyOptions((const CHAR16 *)text.c_str(), &p);
    }
    // Turns the flag array into test numbers, which count from 1: a flag at index 8 is test 9.
    std::vector<UINT32> enabled(const UINT8 *e, UINT32 n)
    {
        std::vector<UINT32> v;
        for (UINT32 i = 0; i < n; ++i)
            if (e[i])
                v.push_back(i + 1);
        return v;
    }
    MEMORY_TEST_PARAMETERS p;
};

TEST_F(MemOptions, ShortBlock)
{
    ASSERT_EQ(MemOptionsRun, apply(u"-test=short"));
    EXPECT_EQ(std::vector<UINT32>{1}, enabled(p.March, MEM_MARCH_TESTS));
    EXPECT_EQ((std::vector<UINT32>{9, 10, 11, 12, 13, 14, 15}), enabled(p.Random, MEM_RANDOM_TESTS));
    EXPECT_EQ(34u, enabled(p.Pattern, MEM_PATTERN_TESTS).size());
    EXPECT_EQ(0x100000u, p.Start);
    EXPECT_EQ(0u, p.End);
    EXPECT_EQ(4u, p.Processors);
    EXPECT_EQ(0, p.Span);
    MEM_ELEMENT_LIST list;
    ASSERT_EQ(EFI_SUCCESS, MemBuildList(&p, &list));
    // 1 march, 7 random-address and 34 pattern tests make 42 elements, so index 0 is the march, 1
    // to 7 are random-address and 8 is the first pattern.
    ASSERT_EQ(42u, list.Count);
    EXPECT_EQ(MemMarchElement, list.Elements[0].Function);
    EXPECT_EQ(MemRandomElement, list.Elements[1].Function) << "march, then random-address, then patterns";
    EXPECT_EQ(MemPatternElement, list.Elements[8].Function);
    MemFreeList(&list);

    ASSERT_EQ(MemOptionsRun, apply(u"-test=long"));
    EXPECT_EQ((std::vector<UINT32>{1, 3, 5, 6}), enabled(p.March, MEM_MARCH_TESTS));
    EXPECT_EQ(119u, enabled(p.Pattern, MEM_PATTERN_TESTS).size());
    EXPECT_EQ(12u, enabled(p.Random, MEM_RANDOM_TESTS).size());
}

TEST_F(MemOptions, Table)
{
    struct Case {
        const char16_t *text;
        MEM_OPTIONS_OUTCOME outcome;
        const char *message; // on the console, or null
    } cases[] = {
        {u"", MemOptionsRefused, "Usage: Memory <test>"},
        {u"-debug=0", MemOptionsRefused, "Usage: Memory <test>"},
        {u"-test=custom -march=2-4,7", MemOptionsRun, nullptr},
        {u"-march=1", MemOptionsRefused, "Must use -subtest=custom before -march option"},
        {u"-test=Custom -march=1", MemOptionsRefused, "Must use -subtest=custom before -march option"},
        {u"-test=custom -march=5-5", MemOptionsRefused, nullptr},
        {u"-test=custom -march=13", MemOptionsRefused, nullptr},
        {u"-test=custom -dpatt=366,1-3 -raddr=", MemOptionsRun, nullptr},
        {u"-test=short -start=0x100000000", MemOptionsRefused, "should be below maximum value"},
        {u"-test=short -start=-5", MemOptionsRefused, "should be below maximum value"},
        {u"-test=short -bogus", MemOptionsRefused, "unsupported command line option: bogus"},
        {u"-test=short -p=1 -m=span", MemOptionsRun, nullptr},
        {u"-test=short --help", MemOptionsHelpOnly, nullptr},
        {u"-version", MemOptionsHelpOnly, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        // Set for each text, so that an option which turns echo off cannot silence the texts after
        // it.
        gUdm.Echo = TRUE;
        // Drops what the last text printed; otherwise its message could satisfy this one's check.
        UefiSimTakeConsole();
        EXPECT_EQ(c.outcome, apply(c.text));
        std::string out = UefiSimTakeConsole();
        // Rows with a null message compare the outcome alone, even when something was printed.
        if (c.message) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
    }
}

TEST_F(MemOptions, CustomLists)
{
    ASSERT_EQ(MemOptionsRun, apply(u"-test=custom -march=2-4,7"));
    EXPECT_EQ((std::vector<UINT32>{2, 3, 4, 7}), enabled(p.March, MEM_MARCH_TESTS));
    EXPECT_TRUE(enabled(p.Pattern, MEM_PATTERN_TESTS).empty());
    EXPECT_TRUE(enabled(p.Random, MEM_RANDOM_TESTS).empty());
    EXPECT_EQ(0u, p.Start) << "custom clears the block";
    // The numbers may come in any order, since they only set flags: 366,1-3 reads back as 1, 2, 3,
    // 366. A trailing h marks hexadecimal as 0x does, so 1Fh is 31.
    ASSERT_EQ(MemOptionsRun, apply(u"-test=custom -dpatt=366,1-3 -raddr=30 -p=1 -m=span -start=1Fh -end=0x2000"));
    EXPECT_EQ((std::vector<UINT32>{1, 2, 3, 366}), enabled(p.Pattern, MEM_PATTERN_TESTS));
    EXPECT_EQ(std::vector<UINT32>{30}, enabled(p.Random, MEM_RANDOM_TESTS));
    EXPECT_EQ(1u, p.Processors);
    EXPECT_EQ(1, p.Span);
    EXPECT_EQ(31u, p.Start);
    EXPECT_EQ(0x2000u, p.End);
}

// The rows fix how odd lists are read. A range must rise, so 5-5 and 4-2 are refused, as are 0 and
// numbers above the table's size. A letter between commas is passed over, 3- marks nothing and
// still succeeds, and a blank ends the list, so 1 9 marks only 1.
TEST(MemIndexList, Table)
{
    struct Case {
        const char *text;
        bool ok;
        std::vector<UINT32> marked;
    } cases[] = {
        {"", true, {}},
        {"2-4,7", true, {2, 3, 4, 7}},
        {"12", true, {12}},
        {"1,x,3", true, {1, 3}},
        {"5-5", false, {}},
        {"13", false, {}},
        {"0", false, {}},
        {"4-2", false, {}},
        {"3-", true, {}},
        {"1 9", true, {1}},
        {"99999999999", false, {}},
    };
    for (const Case &c : cases) {
        // Cleared for each row, as MemIndexList is expected to set flags for the chosen tests and
        // the rest must read as 0.
        UINT8 e[MEM_MARCH_TESTS] = {};
        EXPECT_EQ(c.ok, (bool)MemIndexList(c.text, e, MEM_MARCH_TESTS)) << c.text;
        // The marks of a refused list are not compared, only the refusal.
        if (!c.ok)
            continue;
        std::vector<UINT32> got;
        for (UINT32 i = 0; i < MEM_MARCH_TESTS; ++i)
            if (e[i])
                got.push_back(i + 1);
        EXPECT_EQ(c.marked, got) << c.text;
    }
}

} // namespace
