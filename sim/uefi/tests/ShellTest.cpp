// The shell stand-in's pieces that the commands lean on: collation, file arguments, device names.
#include <gtest/gtest.h>

#include <string.h>

#include "UefiSim.h"
#include "UefiSimShell.h"

namespace {

// Checks the collation protocol's pattern matching and FAT name conversion against small tables,
// then the shell's handling of command lines. The fixture starts the core and looks up the
// collation protocol before each test. The shell test reads results from the captured console,
// which it empties between commands.
EFI_GUID kCollation = EFI_UNICODE_COLLATION_PROTOCOL_GUID;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        st = UefiSimStart();
        ASSERT_EQ(EFI_SUCCESS, st->BootServices->LocateProtocol(&kCollation, nullptr, (VOID **)&uc));
    }
    void TearDown() override { UefiSimStop(); }
    EFI_SYSTEM_TABLE *st = nullptr;
    EFI_UNICODE_COLLATION_PROTOCOL *uc = nullptr;
};

TEST_F(ShellTest, MetaiMatch)
{
    struct Case {
        const char16_t *s, *p;
        bool match;
    } cases[] = {{u"Boot0001", u"boot*", true},
                 {u"Log07", u"LOG??", true},
                 {u"Log7", u"Log??", false},
                 {u"abc", u"a[a-c]c", true},
                 {u"adc", u"a[a-c]c", false},
                 {u"x", u"*", true},
                 {u"", u"*", true},
                 {u"abc", u"*c", true},
                 {u"abc", u"*b", false}};
    for (const auto &c : cases)
        EXPECT_EQ(c.match, uc->MetaiMatch(uc, (CHAR16 *)c.s, (CHAR16 *)c.p) == TRUE) << (int)c.match;
}

TEST_F(ShellTest, StrToFat)
{
    // The last field is the return value: a+b reports a replaced character, but the dot in v1.2 is
    // dropped without being reported.
    struct Case {
        const char16_t *s;
        const char *fat;
        bool replaced;
    } cases[] = {{u"Service", "SERVICE    ", false},
                 {u"averyverylongname", "AVERYVERYLO", false},
                 {u"a+b", "A_B        ", true},
                 {u"v1.2", "V12        ", false}};
    for (const auto &c : cases) {
        CHAR8 fat[12];
        // The buffer is filled with spaces first and terminated by hand, so short names compare as
        // padded 11-character strings.
        memset(fat, ' ', 11);
        fat[11] = 0;
        EXPECT_EQ(c.replaced, uc->StrToFat(uc, (CHAR16 *)c.s, 11, fat) == TRUE);
        EXPECT_STREQ(c.fat, fat);
    }
}

TEST_F(ShellTest, CommandsAndErrors)
{
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    EXPECT_EQ(EFI_ALREADY_STARTED, UefiSimShellStart());
    // Throws away what starting the shell printed, so the next check sees the output of its own
    // command.
    UefiSimTakeConsole();
    EXPECT_EQ(EFI_NOT_FOUND, UefiSimShellLine("frobnicate"));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("'frobnicate' is not recognized"));
    EXPECT_EQ(EFI_SUCCESS, UefiSimShellLine("echo \"two words\" three"));
    // The quotes group words and are not printed.
    EXPECT_EQ("two words three\n", UefiSimTakeConsole());
    EXPECT_EQ(EFI_SUCCESS, UefiSimShellLine(""));
}

} // namespace
