// Telnet wire bytes to console lines: the lines a byte stream gives and the refusals sent back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tcpTelnet.h"

namespace {

struct Result {
    std::vector<std::string> lines;
    std::string replies;
};

Result feed(const std::string &wire)
{
    TelnetLineReader r;
    telnetLineReaderInit(&r);
    Result out;
    for (unsigned char c : wire) {
        unsigned char reply[3];
        int n = 0;
        if (telnetLineReaderFeed(&r, c, reply, &n)) {
            out.lines.push_back(r.line);
            r.length = 0;
        }
        out.replies.append((const char *)reply, (size_t)n);
    }
    return out;
}

std::string b(std::initializer_list<int> bytes)
{
    std::string s;
    for (int c : bytes)
        s += (char)c;
    return s;
}

TEST(TelnetLine, WireBytesGiveLinesAndRefusals)
{
    const std::string longLine(300, 'x');
    struct Case {
        const char *name;
        std::string wire;
        std::vector<std::string> lines;
        std::string replies;
    } cases[] = {
        {"CR LF ends one line", "ip 1.2.3.4\r\n", {"ip 1.2.3.4"}, ""},
        {"CR NUL ends one line", b({'a', 13, 0, 'b', 13, 0}), {"a", "b"}, ""},
        {"LF alone ends a line", "one\ntwo\n", {"one", "two"}, ""},
        {"an empty line is a line", "\r\n\r\n", {"", ""}, ""},
        {"backspace and delete take back", b({'a', 'b', 8, 'c', 127, 'd', 13, 10}), {"ad"}, ""},
        {"IAC IAC is one data byte", b({'a', 255, 255, 'b', 13, 10}), {std::string("a\xff" "b")}, ""},
        {"WILL is refused with DONT", b({255, 251, 24, 'x', 10}), {"x"}, b({255, 254, 24})},
        {"DO is refused with WONT", b({255, 253, 3, 'x', 10}), {"x"}, b({255, 252, 3})},
        {"DO ECHO is kept", b({255, 253, 1, 'x', 10}), {"x"}, ""},
        {"WONT and DONT need no answer", b({255, 252, 1, 255, 254, 1, 'x', 10}), {"x"}, ""},
        {"a subnegotiation is skipped", b({255, 250, 24, 0, 'V', 'T', 255, 240, 'o', 'k', 10}), {"ok"}, ""},
        {"IAC IAC inside a subnegotiation", b({255, 250, 31, 255, 255, 0, 255, 240, 'z', 10}), {"z"}, ""},
        {"other commands are skipped", b({255, 241, 'a', 255, 244, 'b', 10}), {"ab"}, ""},
        {"a long line is cut", longLine + "\r\n", {std::string(QVL_LINE_MAX, 'x')}, ""},
        {"an unended line gives nothing", "partial", {}, ""},
    };
    for (const Case &c : cases) {
        Result r = feed(c.wire);
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.replies, c.replies) << c.name;
    }
}

// The negotiation a telnet client sends on connecting, then a typed line in character mode.
TEST(TelnetLine, ClientOpeningThenCharacterMode)
{
    std::string wire = b({255, 253, 3, 255, 251, 24, 255, 251, 31, 255, 251, 32, 255, 251, 33, 255, 251, 34,
                          255, 251, 39, 255, 253, 5, 255, 251, 35});
    wire += "s";
    wire += "ave";
    wire += b({13, 0});
    Result r = feed(wire);
    EXPECT_EQ(r.lines, std::vector<std::string>{"save"});
    EXPECT_EQ(r.replies, b({255, 252, 3, 255, 254, 24, 255, 254, 31, 255, 254, 32, 255, 254, 33, 255, 254, 34,
                            255, 254, 39, 255, 252, 5, 255, 254, 35}));
}

}  // namespace
