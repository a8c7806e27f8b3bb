// qvTools::string and its formatting helpers.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qvString.h"

using qvTools::string;

namespace {

// Pins down the visible behaviour of qvTools::string: exact capacities, range handling, assignment
// and the limits of the formatting helpers. The capacity figures follow from one rule, length plus
// terminator but at least 32, so a change of growth policy shows up here first. Much of the rest
// uses values at or just past a limit.
TEST(QvString, ExactGrowth)
{
    string s;
    EXPECT_EQ(s.capacity(), 32);
    EXPECT_EQ(s.length(), 0);
    // 40 characters and the terminator need 41 bytes; the next character adds exactly one more.
    s += std::string(40, 'a').c_str();
    EXPECT_EQ(s.capacity(), 41);
    s += 'b';
    EXPECT_EQ(s.capacity(), 42);
    EXPECT_EQ(s.length(), 41);
    EXPECT_EQ(string("abc").capacity(), 32);
    EXPECT_EQ(string(std::string(50, 'x').c_str()).capacity(), 51);
    // A negative count is treated as 0, which still gets the minimum block.
    EXPECT_EQ(string(-3, 'x').capacity(), 32);
    EXPECT_STREQ(string(3, 'x').c_str(), "xxx");
    string r("hello");
    r.reserve(100);
    EXPECT_EQ(r.capacity(), 100);
    r.reserve(2);
    EXPECT_EQ(r.capacity(), 32) << "reserve can shrink, never below 32 or the text";
    EXPECT_STREQ(r.c_str(), "hello");
}

TEST(QvString, SubstrEraseFind)
{
    string s("abcde");
    // Covers a count past the end, a negative start, a start at the end, a zero count, an inner
    // part and the last character.
    struct {
        int position, n;
        const char *want;
    } subs[] = {{2, 100, "cde"}, {-3, 2, "ab"}, {5, 1, ""}, {1, 0, ""}, {1, 3, "bcd"}, {4, 1, "e"}};
    for (auto &c : subs)
        EXPECT_STREQ(s.substr(c.position, c.n).c_str(), c.want) << c.position << "," << c.n;
    // -1 and 6 lie just outside the valid range 0 to 5, so the text must stay whole.
    for (int bad : {-1, 6}) {
        string t("abcde");
        t.erase(bad);
        EXPECT_STREQ(t.c_str(), "abcde") << bad;
    }
    string t("abcde");
    // Position 5 equals the length: it is accepted and cuts nothing.
    t.erase(5);
    EXPECT_STREQ(t.c_str(), "abcde");
    t.erase(2);
    EXPECT_STREQ(t.c_str(), "ab");
    t.erase(0);
    EXPECT_EQ(t.length(), 0);
    EXPECT_EQ(string("a").find(string("ab")), -1);
    EXPECT_EQ(s.find(string("cd")), 2);
    EXPECT_EQ(s.find(string("")), 0);
    EXPECT_EQ(s.find('e'), 4);
    EXPECT_EQ(s.find('z'), -1);
}

TEST(QvString, AssignmentAndAppending)
{
    string s("abc");
    s = 'x';
    EXPECT_STREQ(s.c_str(), "x");
    // Assigning a zero character empties the string instead of storing a character.
    s = '\0';
    EXPECT_EQ(s.length(), 0);
    s.assign("abcdef", 3);
    EXPECT_STREQ(s.c_str(), "abc");
    s.assign("ab", 10);
    EXPECT_STREQ(s.c_str(), "ab");
    s.assign("abc", 0);
    EXPECT_EQ(s.length(), 0);
    string self("ab");
    // Growing may free the source buffer; this checks that self-appending still reads the right
    // text.
    self += self;
    EXPECT_STREQ(self.c_str(), "abab");
    self = self;
    EXPECT_STREQ(self.c_str(), "abab");
    // Assigning a part of the string's own long text.
    string big(std::string(100, 'q').c_str());
    string small;
    small = big;
    EXPECT_EQ(small.length(), 100);
    EXPECT_STREQ((string("a") + string("b")).c_str(), "ab");
    EXPECT_STREQ((string("a") + 'c').c_str(), "ac");
    EXPECT_STREQ(('c' + string("a")).c_str(), "ca");
    EXPECT_TRUE(string("a") < string("b"));
    EXPECT_TRUE(string("b") >= string("b"));
    EXPECT_TRUE(string("b") != string("c"));
    EXPECT_TRUE(string("") == string());
}

TEST(QvString, Formatting)
{
    string s("n=");
    s.format("%d/%s", 7, "x");
    EXPECT_STREQ(s.c_str(), "n=7/x");
    string longer;
    // 2000 characters meet the 1024-byte buffer of format, which leaves 1023 and the terminator.
    longer.format("%s", std::string(2000, 'z').c_str());
    EXPECT_EQ(longer.length(), 1023);
    string a;
    EXPECT_EQ(qvTools::appendfmt(a, 5, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(a.c_str(), "abcde");
    string b;
    qvTools::appendfmt(b, "v%u", 4294967295u);
    EXPECT_STREQ(b.c_str(), "v4294967295");
    string c;
    qvTools::appendfmt(c, "%u.%u", 1u, 2u);
    EXPECT_STREQ(c.c_str(), "1.2");
    string d;
    qvTools::appendfmt(d, "[%s]", "text");
    EXPECT_STREQ(d.c_str(), "[text]");
    // The format has 4 characters and the text 2, so six of the twenty padded characters are
    // appended, all spaces.
    qvTools::appendfmt(d, "%20s", "ab");
    EXPECT_STREQ(d.c_str(), "[text]      ") << "at most strlen(format) + strlen(text) characters";
    string e;
    qvTools::appendquote(e, "name=", string("va\"l"));
    EXPECT_STREQ(e.c_str(), "name=\"va\"l\"");
    // The enclosing quotes change along with the inner one, and the length stays the same.
    qvTools::replaceDoubleQuotes(e);
    EXPECT_STREQ(e.c_str(), "name='va'l'");
}

} // namespace
