// The telnet command parser: a table of client streams with the data and the replies they give,
// each fed whole and in random chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Protocol/Telnet.h"
#include "TelnetParser.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Out {
    Bytes data, replies;
    std::vector<int> events;
    std::string terminal;
    size_t room = SIZE_MAX; // data bytes taken before Data refuses
};

BOOLEAN data(VOID *c, UINT8 b)
{
    Out *o = static_cast<Out *>(c);
    if (o->data.size() >= o->room)
        return FALSE;
    o->data.push_back(b);
    return TRUE;
}
VOID replyTo(VOID *c, const UINT8 *b, UINTN n)
{
    Out *o = static_cast<Out *>(c);
    o->replies.insert(o->replies.end(), b, b + n);
}
VOID event(VOID *c, UINT8 cmd) { static_cast<Out *>(c)->events.push_back(cmd); }
VOID terminal(VOID *c, const CHAR8 *name) { static_cast<Out *>(c)->terminal = name; }

// Feeds the stream in chunks of 1 to Max bytes (Max 0: whole).
Out feed(const Bytes &in, unsigned seed, size_t max, UINT8 type = TELNET_TERM_PC_ANSI, TELNET_PARSER *keep = nullptr)
{
    TELNET_PARSER local;
    TELNET_PARSER *p = keep ? keep : &local;
    if (!keep)
        TelnetParserInit(p);
    Out o;
    TELNET_SINK sink = {&o, data, replyTo, event, terminal};
    std::mt19937 r(seed);
    size_t at = 0;
    while (at < in.size()) {
        size_t n = max ? 1 + r() % max : in.size();
        if (n > in.size() - at)
            n = in.size() - at;
        EXPECT_EQ(n, TelnetParse(p, type, in.data() + at, n, &sink));
        at += n;
    }
    return o;
}

const unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct Case {
    const char *name;
    Bytes in, data, replies;
    std::vector<int> events;
};

const Case kCases[] = {
    {"plain data", {'a', 'b', 0, 'c'}, {'a', 'b', 0, 'c'}, {}, {}},
    {"IAC IAC is one data 0xFF", {'x', IAC, IAC, 'y'}, {'x', 0xFF, 'y'}, {}, {}},
    {"DO 99 is refused with WONT", {IAC, DO, 99}, {}, {IAC, WONT, 99}, {}},
    {"WILL 99 is refused with DONT", {IAC, WILL, 99}, {}, {IAC, DONT, 99}, {}},
    {"DONT and WONT of an unknown option", {IAC, DONT, 99, IAC, WONT, 98}, {}, {IAC, WONT, 99, IAC, DONT, 98}, {}},
    {"WILL NAWS is agreed, DO NAWS then enables it silently",
     {IAC, WILL, 31, IAC, DO, 31, IAC, WILL, 31},
     {},
     {IAC, DO, 31},
     {}},
    {"DO ECHO is answered WILL ECHO", {IAC, DO, 1}, {}, {IAC, WILL, 1}, {}},
    {"WILL TERMINAL-TYPE is agreed and the type asked for",
     {IAC, WILL, 24},
     {},
     {IAC, DO, 24, IAC, SB, 24, 1, IAC, SE},
     {}},
    {"WONT clears the request: the next WILL is agreed again",
     {IAC, WILL, 0, IAC, WONT, 0, IAC, DO, 0},
     {},
     {IAC, DO, 0, IAC, WILL, 0},
     {}},
    {"AYT is answered NOP", {IAC, 246}, {}, {IAC, 241}, {}},
    {"NOP, DM, EL, GA and a lone SE are ignored",
     {IAC, 241, IAC, 242, IAC, 248, IAC, 249, IAC, SE, 'k'},
     {'k'},
     {},
     {}},
    {"EC, IP, BREAK and AO are handed on", {IAC, 247, IAC, 244, IAC, 243, IAC, 245}, {}, {}, {247, 244, 243, 245}},
    {"NAWS from the client is skipped", {IAC, SB, 31, 0, 80, 0, 24, IAC, SE, 'z'}, {'z'}, {}, {}},
    {"a subnegotiation with IAC IAC inside is skipped whole", {IAC, SB, 31, IAC, IAC, 1, IAC, SE, 'q'}, {'q'}, {}, {}},
    {"a subnegotiation longer than the buffer is skipped", {}, {'e'}, {}, {}},
    {"STATUS SEND lists the enabled options",
     {IAC, WILL, 5, IAC, DO, 5, IAC, WILL, 31, IAC, DO, 31, IAC, SB, 5, 1, IAC, SE},
     {},
     {IAC, DO, 5, IAC, DO, 31, IAC, SB, 5, 0, DO, 5, DO, 31, IAC, SE},
     {}},
    {"NAWS SEND while NAWS is enabled gives 80 by 25",
     {IAC, DO, 31, IAC, WILL, 31, IAC, SB, 31, 1, IAC, SE},
     {},
     {IAC, WILL, 31, IAC, SB, 31, 0, 0, 80, 0, 25, IAC, SE},
     {}},
    {"NAWS SEND while NAWS is off gives nothing", {IAC, SB, 31, 1, IAC, SE}, {}, {}, {}},
    {"TERMINAL-TYPE SEND while enabled names the server's type",
     {IAC, DO, 24, IAC, WILL, 24, IAC, SB, 24, 1, IAC, SE},
     {},
     {IAC, WILL, 24, IAC, SB, 24, 0, 'P', 'C', ' ', 'A', 'n', 's', 'i', IAC, SE},
     {}},
};

Bytes longSubnegotiation()
{
    Bytes b = {IAC, SB, 24, 0};
    b.insert(b.end(), 5000, 'A');
    b.insert(b.end(), {IAC, SE, 'e'});
    return b;
}

TEST(TelnetParser, CasesWholeAndInRandomChunks)
{
    for (const Case &c : kCases) {
        Bytes in = c.in.empty() ? longSubnegotiation() : c.in;
        for (unsigned seed = 0; seed < 20; ++seed) {
            Out o = feed(in, seed, seed ? 1 + seed % 5 : 0);
            EXPECT_EQ(c.data, o.data) << c.name << " seed " << seed;
            EXPECT_EQ(c.replies, o.replies) << c.name << " seed " << seed;
            EXPECT_EQ(c.events, o.events) << c.name << " seed " << seed;
            EXPECT_EQ("", o.terminal) << c.name;
        }
    }
}

TEST(TelnetParser, OptionTableStartsAsTheTemplate)
{
    TELNET_PARSER p;
    TelnetParserInit(&p);
    const UINT8 order[] = {0, 1, 3, 5, 6, 24, 31, 34, TELNET_OPT_END};
    for (size_t i = 0; i < sizeof order; ++i) {
        EXPECT_EQ(order[i], p.Options[i].Option);
        EXPECT_EQ(0, p.Options[i].Enabled);
        EXPECT_EQ(order[i] == 3 ? TELNET_DO : TELNET_NOP, p.Options[i].Agreed) << (int)order[i];
        EXPECT_EQ(TELNET_NOP, p.Options[i].Received);
    }
    EXPECT_EQ(nullptr, TelnetOption(&p, 99));
    Bytes in = {IAC, WILL, 31, IAC, DO, 31};
    feed(in, 1, 2, TELNET_TERM_PC_ANSI, &p);
    EXPECT_EQ(1, TelnetOption(&p, 31)->Enabled);
    EXPECT_EQ(TELNET_DO, TelnetOption(&p, 31)->Agreed);
    feed({IAC, DONT, 31}, 1, 0, TELNET_TERM_PC_ANSI, &p);
    EXPECT_EQ(0, TelnetOption(&p, 31)->Enabled);
}

TEST(TelnetParser, ClientTerminalNameIsReportedInAnyChunking)
{
    Bytes in = {IAC, SB, 24, 0, 'V', 'T', '1', '0', '0', IAC, SE, 'a'};
    for (unsigned seed = 0; seed < 10; ++seed) {
        Out o = feed(in, seed, seed % 4);
        EXPECT_EQ("VT100", o.terminal);
        EXPECT_EQ(Bytes{'a'}, o.data);
    }
    struct {
        const char *name;
        int type;
    } names[] = {{"VT100", TELNET_TERM_VT100},
                 {"vt100", TELNET_TERM_VT100},
                 {"VT100+", TELNET_TERM_VT100_PLUS},
                 {"VT-UTF8", TELNET_TERM_VT_UTF8},
                 {"XTERM-256COLOR", TELNET_TERM_VT_UTF8},
                 {"ANSI", TELNET_TERM_PC_ANSI},
                 {"VT1000", 0xFF},
                 {"DUMB", 0xFF}};
    for (auto &n : names)
        EXPECT_EQ(n.type, TelnetTerminalForName(n.name)) << n.name;
    const char *server[] = {"PC Ansi", "VT100", "VT100Plus", "VTUTF8"};
    for (UINT8 t = 0; t < 4; ++t)
        EXPECT_STREQ(server[t], TelnetTerminalName(t));
}

TEST(TelnetParser, FullInputStopsTheParserWithoutLosingBytes)
{
    Bytes in = {'a', IAC, IAC, 'b', IAC, DO, 99, 'c'};
    TELNET_PARSER p;
    TelnetParserInit(&p);
    Out o;
    TELNET_SINK sink = {&o, data, replyTo, event, terminal};
    Bytes got;
    size_t at = 0;
    for (int round = 0; round < 50 && at < in.size(); ++round) {
        o.room = o.data.size() + 1; // one data byte per round
        at += TelnetParse(&p, 0, in.data() + at, in.size() - at, &sink);
    }
    EXPECT_EQ(in.size(), at);
    EXPECT_EQ((Bytes{'a', 0xFF, 'b', 'c'}), o.data);
    EXPECT_EQ((Bytes{IAC, WONT, 99}), o.replies);
}

} // namespace
