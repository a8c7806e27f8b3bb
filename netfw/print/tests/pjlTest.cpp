// The PJL reply scanners against tables of replies: complete, unterminated, split and mixed.
// Every input sits in a heap block of exactly its length, so a read past (buffer, length) is an
// address-checker failure.
#include <errno.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pjl.h"
#include "vslPeriph.h"

namespace {

const char FF = '\f';

// The bytes of a case in a block of their own size (no terminator).
struct Exact {
    explicit Exact(const std::string &text) : length((int)text.size()), bytes(new char[text.size()])
    {
        memcpy(bytes.get(), text.data(), text.size());
    }
    const char *data() const { return bytes.get(); }
    // The offset of a position into the block; -1 for null.
    long offset(const char *position) const { return position == nullptr ? -1 : position - bytes.get(); }
    int length;
    std::unique_ptr<char[]> bytes;
};

// The firmware heap's allocated words: the scratch copies of the name scanners come back on
// every path.
class HeapBalance {
public:
    HeapBalance()
    {
        pjlParseForEOJName("@PJL USTATUS JOB\f", 17, "x"); // the heap exists from here on
        before = memory_info_GetWordsAllocated();
    }
    ~HeapBalance() { EXPECT_EQ(memory_info_GetWordsAllocated(), before) << "scratch copies freed"; }

private:
    uint32_t before;
};

std::string endReport(const std::string &name)
{
    return "@PJL USTATUS JOB\r\nEND\r\nNAME=\"" + name + "\"\r\nPAGES=1\r\n\f";
}

TEST(PjlScanners, ParseForString)
{
    struct Case {
        std::string buffer;
        const char *text;
        long at; // -1: not found
    } cases[] = {
        {"NAME=\"x\"", "NAME=", 0}, {"abc NAME=", "NAME=", 4}, // ends exactly at the buffer's end
        {"abc NAME", "NAME=", -1}, // would end one byte past it
        {"NAM", "NAME=", -1}, // text longer than the buffer
        {"xxID=1 ID=2", "ID=", 2},  {"", "A", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer);
        Exact b(c.buffer);
        const char *at = b.data();
        EXPECT_EQ(pjlParseForString(b.data(), c.text, b.length, &at), 0);
        EXPECT_EQ(b.offset(at), c.at);
    }
}

TEST(PjlScanners, ParseForKeyword)
{
    struct Case {
        const char *what;
        std::string buffer;
        const char *keyword;
        int result;
        long at;
    } cases[] = {
        {"a report still open", "@PJL USTATUS JOB\r\nEND\r\n", "@PJL USTATUS JOB", -1, 0},
        {"the same report ended", "@PJL USTATUS JOB\r\nEND\r\n\f", "@PJL USTATUS JOB", 0, 0},
        {"plain data and a form feed", "\fsome plain data", "@PJL USTATUS JOB", 0, -1},
        {"after a complete other response", "@PJL INFO STATUS\r\nCODE=10001\r\n\f@PJL USTATUS JOB\r\nEND\r\n\f",
         "@PJL USTATUS JOB", 0, 31},
        {"no match, a response left open", "@PJL INFO STATUS\r\nCODE=1", "@PJL USTATUS JOB", -1, 0},
        {"no match, the last open line", "@PJL ECHO A\r\n\f@PJL INFO ID\r\n", "@PJL USTATUS JOB", -1, 14},
        {"no match, all responses ended", "@PJL ECHO A\r\n\f@PJL INFO ID\r\n\f", "@PJL USTATUS JOB", 0, -1},
        {"keyword cut by the buffer's end", "@PJL USTATUS JO", "@PJL USTATUS JOB", -1, 0},
        {"keyword longer than the buffer", "@PJL", "@PJL USTATUS JOB", 0, -1},
        {"plain keyword, form feed after it", "@PJL USTATUS JOB\r\nID=7\r\n\f", "ID=", 0, 18},
        {"plain keyword, no form feed", "@PJL USTATUS JOB\r\nID=7\r\n", "ID=", -1, 18},
        {"plain keyword, form feed before it with no response open", "\fID=7", "ID=", 0, 1},
        {"plain keyword, form feed before a response that is open", "\f@PJL X ID=7", "ID=", -1, 8},
        {"empty buffer", "", "@PJL ECHO", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.buffer);
        const char *at = b.data();
        errno = 0;
        EXPECT_EQ(pjlParseForKeyword(b.data(), c.keyword, b.length, &at), c.result);
        EXPECT_EQ(b.offset(at), c.at);
        EXPECT_EQ(errno, c.result < 0 ? S_pjl_INCOMPLETE : 0);
    }
}

TEST(PjlScanners, IsValidKeywordNeedsTheWholeKeyword)
{
    struct Case {
        std::string at;
        int remaining;
        int result;
        int kind;
    } cases[] = {
        {"@PJL USTATUS JOB", 16, 1, PJL_KIND_USTATUS_JOB},
        {"@PJL USTATUS JOB", 15, 0, PJL_KIND_NONE},
        {"@PJL INFO PAGECOUNT", 19, 1, PJL_KIND_INFO_PAGECOUNT},
        {"@PJL TBNAME=", 12, 1, PJL_KIND_TBNAME},
        {"@PJL ECHO", 9, 1, PJL_KIND_ECHO},
        {"@PJL INFO STATUS", 16, 0, PJL_KIND_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at + " " + std::to_string(c.remaining));
        Exact b(c.at);
        const char *at = b.data();
        int kind = -1;
        EXPECT_EQ(isValidKeyword(at, &kind, c.remaining), c.result);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(PjlScanners, ParseForAnyKeyword)
{
    struct Case {
        const char *what;
        std::string buffer;
        int result;
        long at;
        int kind;
    } cases[] = {
        {"a job report", endReport("A"), 0, 0, PJL_KIND_USTATUS_JOB},
        {"a page count", "@PJL INFO PAGECOUNT\r\n5\r\n\f", 0, 0, PJL_KIND_INFO_PAGECOUNT},
        {"a tray name", "@PJL TBNAME=\"x\"\r\n\f", 0, 0, PJL_KIND_TBNAME},
        {"an echo", "@PJL ECHO 1234\r\n\f", 0, 0, PJL_KIND_ECHO},
        {"an unrecognised response is skipped", "@PJL INFO STATUS\r\nCODE=10001\r\n\f@PJL ECHO x\r\n\f", 0, 31,
         PJL_KIND_ECHO},
        {"a recognised response still open", "junk@PJL ECHO 12", -1, 4, PJL_KIND_ECHO},
        {"an open unrecognised line", "@PJL INFO STATUS\r\n", -1, 0, PJL_KIND_NONE},
        {"a form feed and plain data", "\fplain data here", 0, -1, PJL_KIND_NONE},
        {"eight bytes: only the open-line check", "@PJL ECH", -1, 0, PJL_KIND_NONE},
        {"eight bytes, nothing open", "\f1234567", 0, -1, PJL_KIND_NONE},
        {"nine bytes: the echo keyword", "@PJL ECHO", -1, 0, PJL_KIND_ECHO},
        {"a keyword not at a response start", "x@PJLECHO\f", 0, -1, PJL_KIND_NONE},
        {"empty", "", 0, -1, PJL_KIND_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.buffer);
        const char *at = b.data();
        int kind = -1;
        errno = 0;
        EXPECT_EQ(pjlParseForAnyKeyword(b.data(), b.length, &at, &kind), c.result);
        EXPECT_EQ(b.offset(at), c.at);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(errno, c.result < 0 ? S_pjl_INCOMPLETE : 0);
    }
}

TEST(PjlScanners, ParseForSetOutbin)
{
    struct Case {
        std::string buffer;
        int result;
        long at;
        int length;
    } cases[] = {
        {"@PJL SET OUTBIN=UPPER\r\n@PJL ENTER", 1, 0, 23},
        {"x\r\n@PJL SET OUTBIN=LOWER\n", 1, 3, 22},
        {"@PJL SET OUTBIN=LOWER", 1, 0, 21}, // no line feed: up to the buffer's end
        {"@PJL SET OUTBI", 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffer);
        Exact b(c.buffer);
        const char *at = b.data();
        int length = -1;
        EXPECT_EQ(pjlParseForSETOutbin(b.data(), b.length, &at, &length), c.result);
        EXPECT_EQ(b.offset(at), c.at);
        EXPECT_EQ(length, c.length);
    }
}

TEST(PjlScanners, ParseForInfoPagecount)
{
    const uint32_t kept = 777;
    struct Case {
        const char *what;
        std::string buffer;
        int result;
        uint32_t total, colour;
        long next; // -1: not set
    } cases[] = {
        {"a total on the next line", "@PJL INFO PAGECOUNT\r\n517\r\n\f", 1, 517, 0, 27},
        {"named counts", "@PJL INFO PAGECOUNT\r\nPAGECOUNT=99\r\nCOLOR=7\r\n\f", 1, 99, 7, 45},
        {"two bare lines", "@PJL INFO PAGECOUNT\r\n120\r\n35\r\n\f", 1, 120, 35, 31},
        {"hexadecimal and octal", "@PJL INFO PAGECOUNT\r\nPAGECOUNT=0x1F\r\nCOLOR=017\r\n\f", 1, 31, 15, 49},
        {"a named colour count only", "@PJL INFO PAGECOUNT\r\nx\r\nCOLOR=4\r\n\f", 1, kept, 4, 34},
        {"no counts: the caller's values stay", "@PJL INFO PAGECOUNT\r\n?\r\n\f", 1, kept, kept, 25},
        {"the keyword line ends in the form feed", "@PJL INFO PAGECOUNT\f", 0, 0, 0, 20},
        {"counts of the next reply are not read", "@PJL INFO PAGECOUNT\r\n5\r\n\fPAGECOUNT=99\nCOLOR=3", 1, 5, 0, 25},
        {"a number cut by the form feed", "@PJL INFO PAGECOUNT\r\nPAGECOUNT=12\f34", 1, 12, 0, 34},
        {"still open", "@PJL INFO PAGECOUNT\r\n517\r\n", -1, 0, 0, -1},
        {"no reply", "@PJL ECHO 1\r\n\f", 0, 0, 0, -1},
        {"a huge count saturates", "@PJL INFO PAGECOUNT\r\n99999999999999999999\r\n\f", 1, 0xFFFFFFFFu, 0, 44},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.buffer);
        uint32_t total = kept, colour = kept;
        const char *next = nullptr;
        EXPECT_EQ(pjlParseForINFOPagecnt(b.data(), b.length, &total, &colour, &next), c.result);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(b.offset(next), c.next);
    }
}

TEST(PjlScanners, ParseForEojName)
{
    struct Case {
        const char *what;
        std::string buffer;
        int result;
    } cases[] = {
        {"the phantom job's end", endReport("PJL TEST"), 1},
        {"a character more", endReport("PJL TEST1"), 0},
        {"only the first word", endReport("PJL"), 0},
        {"behind another response", "@PJL ECHO 1\r\n\f" + endReport("PJL TEST"), 1},
        {"the start, not the end", "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"PJL TEST\"\r\n\f", 0},
        {"no NAME", "@PJL USTATUS JOB\r\nEND\r\n\f", 0},
        {"the closing quote behind the form feed",
         "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TEST\r\n\f\"@PJL ECHO\"\r\n\f", 0},
        {"the opening quote behind the form feed", "@PJL USTATUS JOB\r\nEND\r\nNAME=\f\"PJL TEST\"", 0},
        {"still open", "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TEST\"\r\n", -1},
        {"none", "\fdata", 0},
    };
    HeapBalance heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.buffer);
        errno = 0;
        EXPECT_EQ(pjlParseForEOJName(b.data(), b.length, "PJL TEST"), c.result);
        EXPECT_EQ(errno, c.result < 0 ? S_pjl_INCOMPLETE : 0);
    }
}

TEST(PjlScanners, ParseForAnyEojName)
{
    const char kGuard = '#';
    struct Case {
        const char *what;
        std::string buffer;
        int size;
        int result;
        int error;
        const char *name; // what the name buffer holds after the call
        int nameLength; // -1: not set
        long next;
    } cases[] = {
        {"fits with room", endReport("PJL TEST"), 32, 1, 0, "PJL TEST", 9, 49},
        {"fits exactly", endReport("PJL TEST"), 9, 1, 0, "PJL TEST", 9, 49},
        {"one byte short", endReport("PJL TEST"), 8, -1, S_pjl_NAME_TOO_LONG, "", 9, -1},
        {"an empty name", endReport(""), 1, 1, 0, "", 1, 41},
        {"no room at all", endReport("A"), 0, -1, S_pjl_NAME_TOO_LONG, "", 2, -1},
        {"still open", "@PJL USTATUS JOB\r\nEND\r\n", 32, -1, S_pjl_INCOMPLETE, "", -1, -1},
        {"no end", "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"A\"\r\n\f", 32, 0, 0, "", -1, -1},
        {"none", "@PJL ECHO\r\n\f", 32, 0, 0, "", -1, -1},
    };
    HeapBalance heap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exact b(c.buffer);
        std::vector<char> name(64, kGuard);
        name[0] = '\0';
        int nameLength = -1;
        const char *next = b.data();
        errno = 0;
        EXPECT_EQ(pjlParseForAnyEOJName(b.data(), b.length, name.data(), c.size, &nameLength, &next), c.result);
        EXPECT_EQ(errno, c.error);
        EXPECT_STREQ(name.data(), c.name);
        EXPECT_EQ(nameLength, c.nameLength);
        EXPECT_EQ(b.offset(next), c.next);
        size_t used = c.result == 1 ? strlen(c.name) + 1 : 1;
        for (size_t k = used; k < name.size(); k++)
            ASSERT_EQ(name[k], kGuard) << "byte " << k << " of a buffer of " << c.size;
    }
}

TEST(PjlScanners, StrToUlStaysInItsRange)
{
    struct Case {
        std::string text;
        int length; // bytes the parser may read
        uint32_t value;
        int stop;
    } cases[] = {
        {"42", 2, 42, 2},
        {"  42", 4, 42, 4},
        {"0x1F", 4, 31, 4},
        {"0x", 2, 0, 1},
        {"0xg", 3, 0, 1},
        {"017", 3, 15, 3},
        {"09", 2, 0, 1},
        {"-1", 2, 0xFFFFFFFFu, 2},
        {"4294967295", 10, 4294967295u, 10},
        {"4294967296", 10, 0xFFFFFFFFu, 10},
        {"123", 1, 1, 1},
        {"", 0, 0, 0},
        {"x1", 2, 0, 0},
        {"0x1F", 3, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.length));
        Exact b(c.text.substr(0, (size_t)c.length));
        const char *stop = nullptr;
        EXPECT_EQ(pjlStrToUl(b.data(), b.data() + b.length, &stop), c.value);
        EXPECT_EQ(b.offset(stop), c.stop);
    }
}

// A back channel's replies arrive in pieces: a reader that keeps what is still open finds the
// same replies, with the same job names, however the stream is cut.
TEST(PjlScanners, RepliesCutAtRandom)
{
    const std::string stream = std::string("@PJL INFO STATUS\r\nCODE=10001\r\n\f") + endReport("JOB ONE") +
                               "garbage between\f" + "@PJL INFO PAGECOUNT\r\n517\r\n\f" + "@PJL ECHO 42\r\n\f" +
                               endReport("JOB TWO") + "@PJL TBNAME=\"Tray 2\"\r\n\f";
    const std::vector<std::string> wanted = {"1:JOB ONE", "2:517", "4", "1:JOB TWO", "3"};
    std::mt19937 random(38);
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        std::string pending;
        std::vector<std::string> found;
        size_t at = 0;
        while (at < stream.size()) {
            size_t n = 1 + random() % 24;
            pending += stream.substr(at, n);
            at += n;
            for (;;) {
                Exact b(pending);
                const char *reply = nullptr;
                int kind = 0;
                int r = pjlParseForAnyKeyword(b.data(), b.length, &reply, &kind);
                if (r < 0) {
                    pending.erase(0, (size_t)b.offset(reply));
                    break;
                }
                if (reply == nullptr) {
                    // Nothing open: keep only a tail that may still become "@PJL ".
                    size_t keep = 0;
                    for (size_t k = 1; k < 5 && k <= pending.size(); k++)
                        if (std::string("@PJL ").compare(0, k, pending, pending.size() - k, k) == 0)
                            keep = k;
                    pending.erase(0, pending.size() - keep);
                    break;
                }
                const char *ff = pjlFindByte(reply, b.data() + b.length, FF);
                ASSERT_NE(ff, nullptr);
                int replyLength = (int)(ff - reply) + 1;
                std::string item = std::to_string(kind);
                if (kind == PJL_KIND_USTATUS_JOB) {
                    char name[16];
                    int nameLength = 0;
                    const char *next = nullptr;
                    EXPECT_EQ(pjlParseForAnyEOJName(reply, replyLength, name, sizeof name, &nameLength, &next), 1);
                    EXPECT_EQ(next, ff);
                    item += std::string(":") + name;
                } else if (kind == PJL_KIND_INFO_PAGECOUNT) {
                    uint32_t total = 0, colour = 0;
                    const char *next = nullptr;
                    EXPECT_EQ(pjlParseForINFOPagecnt(reply, replyLength, &total, &colour, &next), 1);
                    EXPECT_EQ(next, ff + 1);
                    item += ":" + std::to_string(total);
                }
                found.push_back(item);
                pending.erase(0, (size_t)(b.offset(ff) + 1));
            }
        }
        ASSERT_EQ(found, wanted);
    }
}

} // namespace
