// The terminal emulation: output bytes by terminal type, the cursor, the escape sequences, and
// key decoding by terminal type fed whole and in random chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Protocol/Telnet.h"
#include "TelnetTerminal.h"

namespace {

std::string mapped(UINT8 type, CHAR16 c, bool *unknown = nullptr)
{
    UINT8 b[3];
    BOOLEAN u;
    UINTN n = TelnetMapChar(type, c, b, &u);
    if (unknown)
        *unknown = u;
    return std::string(reinterpret_cast<char *>(b), n);
}

TEST(TelnetTerminal, OutputBytesByTerminalType)
{
    struct {
        CHAR16 c;
        const char *pcAnsi, *vt100, *utf8;
    } rows[] = {
        {0x2554, "\xC9", "/", "\xE2\x95\x94"},
        {0x2500, "\xC4", "-", "\xE2\x94\x80"},
        {0x2551, "\xBA", "|", "\xE2\x95\x91"},
        {0x2588, "\xDB", "*", "\xE2\x96\x88"},
        {0x2191, "\x18", "^", "\xE2\x86\x91"},
        {0x25BC, "\x1F", "v", "\xE2\x96\xBC"},
        {'A', "A", "A", "A"},
        {0x1B, "\x1B", "\x1B", "\x1B"},
        {0x0D, "\r", "\r", "\r"},
        {0x00E9, "?", "?", "\xC3\xA9"},
    };
    for (auto &r : rows) {
        EXPECT_EQ(r.pcAnsi, mapped(TELNET_TERM_PC_ANSI, r.c)) << std::hex << (int)r.c;
        EXPECT_EQ(r.pcAnsi, mapped(TELNET_TERM_VT100_PLUS, r.c)) << std::hex << (int)r.c;
        EXPECT_EQ(r.vt100, mapped(TELNET_TERM_VT100, r.c)) << std::hex << (int)r.c;
        EXPECT_EQ(r.utf8, mapped(TELNET_TERM_VT_UTF8, r.c)) << std::hex << (int)r.c;
    }
    bool unknown = false;
    EXPECT_EQ("?", mapped(TELNET_TERM_VT100, 0x2601, &unknown));
    EXPECT_TRUE(unknown);
    mapped(TELNET_TERM_VT100, 0x2554, &unknown);
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(TelnetCharSupported(TELNET_TERM_PC_ANSI, 0x2554));
    EXPECT_FALSE(TelnetCharSupported(TELNET_TERM_PC_ANSI, 0x00E9));
    EXPECT_FALSE(TelnetCharSupported(TELNET_TERM_PC_ANSI, 0x2301)); // in neither block
    EXPECT_TRUE(TelnetCharSupported(TELNET_TERM_VT_UTF8, 0x00E9));
    EXPECT_FALSE(TelnetCharSupported(4, 'a'));
}

TEST(TelnetTerminal, CursorFollowsTheText)
{
    INT32 col = 0, row = 0;
    for (int i = 0; i < 81; ++i)
        TelnetCursorStep(&col, &row, 'x');
    EXPECT_EQ(1, col);
    EXPECT_EQ(1, row);
    TelnetCursorStep(&col, &row, 8);
    TelnetCursorStep(&col, &row, 8);
    EXPECT_EQ(0, col);
    row = 24;
    TelnetCursorStep(&col, &row, 10);
    EXPECT_EQ(24, row);
    col = 79;
    TelnetCursorStep(&col, &row, 'x');
    EXPECT_EQ(0, col);
    EXPECT_EQ(24, row);
    col = 40;
    TelnetCursorStep(&col, &row, 13);
    EXPECT_EQ(0, col);
}

TEST(TelnetTerminal, EscapeSequences)
{
    UINT8 b[32];
    struct {
        UINTN attr;
        const char *want;
    } attrs[] = {{0x1F, "\033[1m\033[37m\033[44m"},
                 {0x07, "\033[0m\033[37m\033[40m"},
                 {0x4E, "\033[1m\033[33m\033[41m"},
                 {0x00, "\033[0m\033[30m\033[40m"},
                 {0x72, "\033[0m\033[32m\033[47m"}};
    for (auto &a : attrs) {
        UINTN n = TelnetAttributeSequence(a.attr, b);
        EXPECT_EQ(14u, n);
        EXPECT_EQ(a.want, std::string(reinterpret_cast<char *>(b), n)) << a.attr;
    }
    UINTN n = TelnetCursorSequence(79, 24, b);
    EXPECT_EQ("\033[25;80H", std::string(reinterpret_cast<char *>(b), n));
    n = TelnetCursorSequence(0, 0, b);
    EXPECT_EQ("\033[01;01H", std::string(reinterpret_cast<char *>(b), n));
}

using Keys = std::vector<std::pair<int, int>>; // scan code, character

VOID collect(VOID *c, const EFI_INPUT_KEY *k) { static_cast<Keys *>(c)->push_back({k->ScanCode, k->UnicodeChar}); }

Keys decode(UINT8 type, const std::string &in, unsigned seed, size_t max)
{
    TELNET_KEY_DECODER d;
    TelnetKeyDecoderInit(&d, type);
    Keys k;
    std::mt19937 r(seed);
    size_t at = 0;
    while (at < in.size()) {
        size_t n = max ? 1 + r() % max : in.size();
        if (n > in.size() - at)
            n = in.size() - at;
        TelnetDecodeKeys(&d, reinterpret_cast<const UINT8 *>(in.data()) + at, n, collect, &k);
        at += n;
    }
    TelnetFlushKeys(&d, collect, &k);
    return k;
}

const int ESC = 23;

struct KeyCase {
    UINT8 type;
    const char *in;
    Keys want;
};

const KeyCase kKeys[] = {
    {TELNET_TERM_PC_ANSI, "\033[A", {{1, 0}}},
    {TELNET_TERM_PC_ANSI, "\033", {{ESC, 0}}},
    {TELNET_TERM_PC_ANSI,
     "\033[@\033[L\033[B\033[C\033[D\033[F\033[G\033[H\033[I\033[X",
     {{7, 0}, {7, 0}, {2, 0}, {3, 0}, {4, 0}, {6, 0}, {10, 0}, {5, 0}, {9, 0}, {8, 0}}},
    {TELNET_TERM_PC_ANSI, "\033[M\033[V", {{11, 0}, {20, 0}}},
    {TELNET_TERM_PC_ANSI, "\033[Z", {{ESC, 0}, {0, '['}, {0, 'Z'}}},
    {TELNET_TERM_PC_ANSI, "\033x", {{ESC, 0}, {0, 'x'}}},
    {TELNET_TERM_PC_ANSI, "\033\033[A", {{ESC, 0}, {1, 0}}},
    {TELNET_TERM_PC_ANSI,
     "a\x7f"
     "b",
     {{0, 'a'}, {8, 0}, {0, 'b'}}},
    {TELNET_TERM_PC_ANSI, "1\r\n2\r\0003\r", {{0, '1'}, {0, '\r'}, {0, '2'}, {0, '\r'}, {0, '3'}, {0, '\r'}}},
    {TELNET_TERM_PC_ANSI, "\x08\x09", {{0, 8}, {0, 9}}},
    {TELNET_TERM_PC_ANSI, "a\nb\n\nc", {{0, 'a'}, {0, '\r'}, {0, 'b'}, {0, '\r'}, {0, '\r'}, {0, 'c'}}},
    {TELNET_TERM_VT100,
     "\033[/\033[U\033[?\033[V\033[K\033[P\033[H",
     {{10, 0}, {10, 0}, {9, 0}, {9, 0}, {6, 0}, {8, 0}, {5, 0}}},
    {TELNET_TERM_VT100,
     "\033OP\033OQ\033Ow\033Ox\033Ot\033Ou\033Oq\033Or\033Op\033OM",
     {{11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0}}},
    {TELNET_TERM_VT100, "\033[A\033Oz", {{1, 0}, {ESC, 0}, {0, 'O'}, {0, 'z'}}},
    {TELNET_TERM_PC_ANSI, "\033OP", {{ESC, 0}, {0, 'O'}, {0, 'P'}}},
    {TELNET_TERM_VT100_PLUS,
     "\033+\033-\033/\033?\033h\033k\0331\0339\0330",
     {{7, 0}, {8, 0}, {10, 0}, {9, 0}, {5, 0}, {6, 0}, {11, 0}, {19, 0}, {20, 0}}},
    {TELNET_TERM_VT100_PLUS,
     "\033[A\033[B\033[C\033[D\033[H",
     {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {ESC, 0}, {0, '['}, {0, 'H'}}},
    {TELNET_TERM_VT_UTF8, "\033[B\0335", {{2, 0}, {15, 0}}},
    {TELNET_TERM_VT_UTF8,
     "\xC3\xA9\xE2\x95\x94"
     "a",
     {{0, 0xE9}, {0, 0x2554}, {0, 'a'}}},
    {TELNET_TERM_VT_UTF8,
     "\x80\xC3"
     "a\xFF"
     "b\xE2\x95",
     {{0, 'a'}, {0, 'b'}}},
    {TELNET_TERM_VT100_PLUS, "\xC3\xA9", {{0, 0xC3}, {0, 0xA9}}},
};

TEST(TelnetTerminal, KeysByTerminalTypeWholeAndInRandomChunks)
{
    for (const KeyCase &c : kKeys) {
        std::string in(c.in, c.in + strlen(c.in));
        if (in == "1\r\n2\r")
            in = std::string(
                "1\r\n2\r\0"
                "3\r",
                8);
        for (unsigned seed = 0; seed < 20; ++seed)
            EXPECT_EQ(c.want, decode(c.type, in, seed, seed % 4))
                << c.in << " type " << (int)c.type << " seed " << seed;
    }
}

TEST(TelnetTerminal, LoneEscapeWaitsForTheNextBytes)
{
    TELNET_KEY_DECODER d;
    TelnetKeyDecoderInit(&d, TELNET_TERM_PC_ANSI);
    Keys k;
    TelnetDecodeKeys(&d, reinterpret_cast<const UINT8 *>("\033"), 1, collect, &k);
    EXPECT_TRUE(k.empty());
    EXPECT_TRUE(TelnetKeysPending(&d));
    TelnetDecodeKeys(&d, reinterpret_cast<const UINT8 *>("[B"), 2, collect, &k);
    EXPECT_EQ((Keys{{2, 0}}), k);
    EXPECT_FALSE(TelnetKeysPending(&d));
    TelnetDecodeKeys(&d, reinterpret_cast<const UINT8 *>("\033["), 2, collect, &k);
    TelnetFlushKeys(&d, collect, &k);
    EXPECT_EQ((Keys{{2, 0}, {ESC, 0}, {0, '['}}), k);
}

} // namespace
