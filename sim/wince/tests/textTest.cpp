// The platform's printf conversions, the bounded calls, the code pages and the wide strings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ceSim.h"
#include "windows.h"

namespace {

struct WideCase {
    const char *what;
    std::u16string expected;
    std::function<int(WCHAR *)> run;
};

std::string show(const std::u16string &s) { return CeSimUtf8(s); }

TEST(CeText, WideFormatsGiveThePlatformsOutput)
{
    const WideCase cases[] = {
        {"%s is wide", u"abc", [](WCHAR *b) { return wsprintfW(b, u"%s", u"abc"); }},
        {"%S is narrow", u"abc", [](WCHAR *b) { return wsprintfW(b, u"%S", "abc"); }},
        {"%hs is narrow", u"n", [](WCHAR *b) { return wsprintfW(b, u"%hs", "n"); }},
        {"%ls is wide", u"w", [](WCHAR *b) { return wsprintfW(b, u"%ls", u"w"); }},
        {"%ws is wide", u"w", [](WCHAR *b) { return wsprintfW(b, u"%ws", u"w"); }},
        {"%c is wide", u"\u0416", [](WCHAR *b) { return wsprintfW(b, u"%c", u'\u0416'); }},
        {"%C is narrow", u"n", [](WCHAR *b) { return wsprintfW(b, u"%C", 'n'); }},
        {"%S through the code page", u"\u20ac\u00e9", [](WCHAR *b) { return wsprintfW(b, u"%S", "\x80\xe9"); }},
        {"%I64d", u"-5000000000", [](WCHAR *b) { return wsprintfW(b, u"%I64d", -5000000000LL); }},
        {"%I64u", u"18446744073709551615", [](WCHAR *b) { return wsprintfW(b, u"%I64u", ~0ULL); }},
        {"%I64X", u"123456789ABCDEF", [](WCHAR *b) { return wsprintfW(b, u"%I64X", 0x123456789ABCDEFULL); }},
        {"%lld then %d", u"-1 7", [](WCHAR *b) { return wsprintfW(b, u"%lld %d", -1LL, 7); }},
        {"%I32d", u"-3", [](WCHAR *b) { return wsprintfW(b, u"%I32d", -3); }},
        {"%8.8x", u"00330303", [](WCHAR *b) { return wsprintfW(b, u"%8.8x", 0x330303u); }},
        {"%08X", u"000000FF", [](WCHAR *b) { return wsprintfW(b, u"%08X", 255u); }},
        {"%x of a status", u"80000005", [](WCHAR *b) { return wsprintfW(b, u"%x", 0x80000005u); }},
        {"%u of -2", u"4294967294", [](WCHAR *b) { return wsprintfW(b, u"%u", 0xFFFFFFFEu); }},
        {"%d of -2", u"-2", [](WCHAR *b) { return wsprintfW(b, u"%d", -2); }},
        {"%lu", u"4000000000", [](WCHAR *b) { return wsprintfW(b, u"%lu", 4000000000UL); }},
        {"%hd wraps", u"4464", [](WCHAR *b) { return wsprintfW(b, u"%hd", 70000); }},
        {"%-5d|", u"42   |", [](WCHAR *b) { return wsprintfW(b, u"%-5d|", 42); }},
        {"%+d", u"+5", [](WCHAR *b) { return wsprintfW(b, u"%+d", 5); }},
        {"% d", u" 5", [](WCHAR *b) { return wsprintfW(b, u"% d", 5); }},
        {"%#x", u"0xff", [](WCHAR *b) { return wsprintfW(b, u"%#x", 255u); }},
        {"%#o", u"017", [](WCHAR *b) { return wsprintfW(b, u"%#o", 15u); }},
        {"%05d of a negative", u"-0042", [](WCHAR *b) { return wsprintfW(b, u"%05d", -42); }},
        {"%.3d", u"007", [](WCHAR *b) { return wsprintfW(b, u"%.3d", 7); }},
        {"%*d", u"   9", [](WCHAR *b) { return wsprintfW(b, u"%*d", 4, 9); }},
        {"%p", u"00001234", [](WCHAR *b) { return wsprintfW(b, u"%p", reinterpret_cast<void *>(0x1234)); }},
        {"%s of null", u"(null)", [](WCHAR *b) { return wsprintfW(b, u"%s", static_cast<WCHAR *>(nullptr)); }},
        {"%.3s", u"abc", [](WCHAR *b) { return wsprintfW(b, u"%.3s", u"abcdef"); }},
        {"%5s", u"   ab", [](WCHAR *b) { return wsprintfW(b, u"%5s", u"ab"); }},
        {"%%", u"100%", [](WCHAR *b) { return wsprintfW(b, u"%d%%", 100); }},
        {"%.2f", u"3.14", [](WCHAR *b) { return _snwprintf(b, 64, u"%.2f", 3.14159); }},
        {"%n stores nothing", u"ab5",
         [](WCHAR *b) {
             int n = 77;
             int r = wsprintfW(b, u"a%nb%d", &n, 5);
             return n == 77 ? r : -100;
         }},
        {"checkpoint", u"BOOT CHECKPOINT: START APP: \\x 0x00330303\r\n",
         [](WCHAR *b) { return wsprintfW(b, u"BOOT CHECKPOINT: %s\r\n", u"START APP: \\x 0x00330303"); }},
    };
    for (auto &c : cases) {
        WCHAR buf[2048];
        int r = c.run(buf);
        EXPECT_EQ(show(buf), show(c.expected)) << c.what;
        EXPECT_EQ(r, int(c.expected.size())) << c.what;
    }
}

struct NarrowCase {
    const char *what;
    std::string expected;
    std::function<int(char *)> run;
};

TEST(CeText, NarrowFormatsGiveThePlatformsOutput)
{
    const NarrowCase cases[] = {
        {"%s is narrow", "abc", [](char *b) { return _snprintf(b, 256, "%s", "abc"); }},
        {"%S is wide", "Executing process...\\a.exe -x",
         [](char *b) { return _snprintf(b, 256, "Executing process...%S %S", u"\\a.exe", u"-x"); }},
        {"%S through the code page", "\xe9?", [](char *b) { return _snprintf(b, 256, "%S", u"\u00e9\u0416"); }},
        {"%ls", "w", [](char *b) { return _snprintf(b, 256, "%ls", u"w"); }},
        {"%hs", "n", [](char *b) { return _snprintf(b, 256, "%hs", "n"); }},
        {"%C is wide", "x", [](char *b) { return _snprintf(b, 256, "%C", u'x'); }},
        {"%8.8x", "fffffffe", [](char *b) { return _snprintf(b, 256, "%8.8x", 0xFFFFFFFEu); }},
        {"%I64x", "ffffffffff", [](char *b) { return _snprintf(b, 256, "%I64x", 0xFFFFFFFFFFULL); }},
        {"%08d", "00000042", [](char *b) { return _snprintf(b, 256, "%08d", 42); }},
        {"%hd", "-1", [](char *b) { return _snprintf(b, 256, "%hd", 0xFFFF); }},
    };
    for (auto &c : cases) {
        char buf[512];
        int r = c.run(buf);
        EXPECT_EQ(std::string(buf), c.expected) << c.what;
        EXPECT_EQ(r, int(c.expected.size())) << c.what;
    }
}

TEST(CeText, BoundedCallsAlwaysTerminate)
{
    WCHAR w[8];
    for (auto &c : w)
        c = u'#';
    EXPECT_EQ(_snwprintf(w, 4, u"%s", u"abcdef"), -1);
    EXPECT_EQ(show(w), "abc");
    EXPECT_EQ(w[4], u'#') << "wrote past the count";
    EXPECT_EQ(_snwprintf(w, 4, u"%s", u"abc"), 3);
    EXPECT_EQ(show(w), "abc");
    EXPECT_EQ(_snwprintf(w, 4, u"%s", u"abcd"), -1) << "no room for the terminator is a truncation";
    EXPECT_EQ(show(w), "abc");
    char n[6];
    EXPECT_EQ(_snprintf(n, sizeof n, "%d", 1234567), -1);
    EXPECT_EQ(std::string(n), "12345");
    // wsprintfW stops at the platform's 1024 characters.
    std::u16string big(3000, u'x');
    std::u16string out(4000, u'#');
    EXPECT_EQ(wsprintfW(&out[0], u"%s", big.c_str()), 1023);
    EXPECT_EQ(out[1023], u'\0');
    EXPECT_EQ(out[1024], u'#');
}

TEST(CeText, CodePagesConvertBothWays)
{
    WCHAR w[16];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                  "\x80\x9f"
                                  "a",
                                  -1, w, 16),
              4);
    EXPECT_EQ(w[0], 0x20AC);
    EXPECT_EQ(w[1], 0x0178);
    EXPECT_EQ(w[2], u'a');
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9\xf0\x9f\x98\x80", 6, w, 16), 3) << "a surrogate pair";
    EXPECT_EQ(w[0], 0xE9);
    EXPECT_EQ(w[1], 0xD83D);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, nullptr, 0), 6) << "size query";
    char m[16];
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ac\u0416x", -1, m, 16, nullptr, &used), 4);
    EXPECT_EQ(std::string(m), "\x80?x");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, m, 16, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(m), "\xc3\xa9");
    // Bad UTF-8 and unpaired surrogates come out as U+FFFD.
    EXPECT_EQ(CeSimUtf16("a\xff"
                         "b"),
              std::u16string(u"a\ufffdb"));
    EXPECT_EQ(CeSimUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(CeText, WideStringCalls)
{
    EXPECT_EQ(_wcsicmp(u"Development", u"DEVELOPMENT"), 0);
    EXPECT_EQ(_wcsicmp(u"\u00c4rger", u"\u00e4RGER"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
    EXPECT_EQ(_wcsnicmp(u"QvShellX", u"qvshellY", 7), 0);
    EXPECT_NE(wcscmp(u"a", u"A"), 0);
    WCHAR b[16] = u"ab";
    wcscat(b, u"cd");
    wcsncat(b, u"efgh", 2);
    EXPECT_EQ(show(b), "abcdef");
    EXPECT_EQ(wcslen(b), 6u);
    EXPECT_EQ(wcsrchr(b, u'c') - b, 2);
    EXPECT_EQ(wcsstr(b, u"de") - b, 3);
    EXPECT_EQ(wcschr(b, u'z'), nullptr);
    WCHAR *end;
    EXPECT_EQ(wcstoul(u"0x00330303 rest", &end, 0), 0x330303ul);
    EXPECT_EQ(show(end), " rest");
    EXPECT_EQ(wcstol(u"-2", nullptr, 0), -2);
    EXPECT_EQ(_wtoi(u"  17x"), 17);
}

} // namespace
