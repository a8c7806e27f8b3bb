// The option language: the tokenizer over tables of texts, numbers, booleans and debug levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UdmText.h"

namespace {

struct Opt {
    std::string name;
    bool hasValue;
    std::string value;
    int ret;
};

std::vector<Opt> tokenize(const std::string &s)
{
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    CHAR8 *cursor = buf.data(), *name = nullptr, *value = nullptr;
    std::vector<Opt> out;
    for (int guard = 0; guard < 100; ++guard) {
        int r = UdmNextOption(&cursor, &name, &value);
        if (r == UDM_OPTION_NONE)
            break;
        out.push_back({name, value != nullptr, value ? value : "", r});
        if (r == UDM_OPTION_LAST)
            break;
    }
    return out;
}

TEST(UdmNextOption, Table)
{
    struct Case {
        std::string text;
        std::vector<Opt> want;
    } cases[] = {
        {"", {}},
        {"no options here", {}},
        {"-test=short", {{"test", true, "short", 2}}},
        {"-TEST=Short -p=1", {{"test", true, "Short", 1}, {"p", true, "1", 2}}},
        {"--help", {{"-help", false, "", 1}}},
        {"-help=short", {{"help", true, "short", 2}}},
        {"-test=foo -help", {{"test", true, "foo", 1}, {"help", false, "", 1}}},
        {"-v -catalog", {{"v", false, "", 1}, {"catalog", false, "", 1}}},
        {"-m=\"normal\"", {{"m", true, "normal", 1}}}, // the closing quote is its terminator
        {"-m=\"a b  c\" -p=all", {{"m", true, "a b  c", 1}, {"p", true, "all", 2}}},
        {"-m=\"unclosed value", {{"m", true, "unclosed value", 2}}},
        {"-debug=LOG ", {{"debug", true, "LOG", 1}}},
        {"-start= -end=5", {{"start", true, "", 1}, {"end", true, "5", 2}}},
        {"x-y", {{"y", false, "", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Opt> got = tokenize(c.text);
        ASSERT_EQ(c.want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.want[i].name, got[i].name);
            EXPECT_EQ(c.want[i].hasValue, got[i].hasValue);
            EXPECT_EQ(c.want[i].value, got[i].value);
            EXPECT_EQ(c.want[i].ret, got[i].ret);
        }
    }
}

TEST(UdmNextOption, QuotedAndPlainValuesAreTheSame)
{
    EXPECT_EQ(tokenize("-m=normal")[0].value, tokenize("-m=\"normal\"")[0].value);
}

TEST(UdmParseNumber, Table)
{
    struct Case {
        const char *text;
        bool forceHex;
        INT64 want;
        size_t stop; // characters read
    } cases[] = {
        {"0x1F", false, 31, 4},        {"1Fh", false, 31, 2},
        {"31", false, 31, 2},          {"1F", false, 1, 2},
        {"1F2", false, 12, 3},         {"-5", false, -5, 2},
        {"1F", true, 31, 2},           {"", false, 0, 0},
        {"  +42", false, 42, 5},       {"--7", false, 7, 3},
        {"12 34", false, 12, 2},       {"1Fh2", false, 1, 2},
        {"1Fh 2", false, 31, 2},       {"0X1F", false, 0, 1},
        {"ff", false, 0, 2},           {"4294967295", false, -1, 10},
        {"0x100000000", false, 0, 11}, {"0x80000000", false, -2147483648ll, 10},
        {"7-3", false, 7, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const CHAR8 *end = nullptr;
        EXPECT_EQ(c.want, UdmParseNumber(c.text, &end, c.forceHex ? TRUE : FALSE));
        EXPECT_EQ(c.stop, (size_t)(end - c.text));
    }
    EXPECT_EQ(0, UdmParseNumber(nullptr, nullptr, FALSE));
}

TEST(UdmParseNumber, ReadsAtMost101Characters)
{
    std::string s(100, '0');
    s += "12";
    EXPECT_EQ(1, UdmParseNumber(s.c_str(), nullptr, FALSE));
}

TEST(UdmNumberFits32, Table)
{
    struct Case {
        const char *text;
        bool fits;
    } cases[] = {{"0xFFFFFFFF", true},
                 {"4294967295", true},
                 {"0x100000000", false},
                 {"4294967296", false},
                 {"-5", false},
                 {"-0", true},
                 {"", true},
                 {"123456789012345678901", false}};
    for (const Case &c : cases)
        EXPECT_EQ(c.fits, (bool)UdmNumberFits32(c.text)) << c.text;
}

TEST(UdmBooleanText, Table)
{
    struct Case {
        const char *text;
        int want;
    } cases[] = {{nullptr, 0}, {"", 0},    {"false", 0},  {"0", 0},  {"No", 0},    {"TRUE", 1},
                 {"1", 1},     {"yes", 1}, {"maybe", -1}, {"2", -1}, {"truee", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.want, UdmBooleanText(c.text));
    }
}

TEST(UdmDebugLevelText, Table)
{
    struct Case {
        const char *text;
        UINT32 want;
    } cases[] = {{nullptr, 2}, {"", 2},    {"off", 0}, {"FALSE", 0}, {"no", 0},   {"0", 0},
                 {"LOG", 1},   {"log", 1}, {"1", 1},   {"on", 2},    {"debug", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.want, UdmDebugLevelText(c.text));
    }
}

TEST(UdmNarrow, CutsAndReplacesOutsideAscii)
{
    CHAR8 out[5];
    UdmNarrow(u"ab\u00e9cdef", out, sizeof out);
    EXPECT_STREQ("ab?c", out);
    UdmNarrow(nullptr, out, sizeof out);
    EXPECT_STREQ("", out);
}

} // namespace
