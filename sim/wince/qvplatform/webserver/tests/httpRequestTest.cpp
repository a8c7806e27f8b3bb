// Request heads fed whole and in random pieces; request lines and targets as tables.
#include <gtest/gtest.h>

#include <random>

#include "httpRequest.h"

namespace {

using qvweb::HeadState;

struct HeadCase {
    std::string bytes;
    HeadState state;
};

TEST(HttpRequest, HeadsInRandomPieces)
{
    // The last two cases pass the limit in different ways: a request line of over 9000 bytes, and
    // exactly 8192 bytes with no end mark, the first size refused without one.
    const HeadCase cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", HeadState::Complete},
        {"GET / HTTP/1.1\nHost: x\n\n", HeadState::Complete},
        {"GET / HTTP/1.0\r\nHost: x\r\n", HeadState::Incomplete},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n", HeadState::TooLong},
        {std::string(8192, 'x'), HeadState::TooLong},
    };
    // The fixed seed makes a failing split come back on the next run.
    std::mt19937 rng(7);
    for (const HeadCase &c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::string got;
            HeadState st = HeadState::Incomplete;
            size_t at = 0;
            // Stops at the first settled state, as a reader of a socket would, so a state reported
            // too early shows up as a wrong result.
            while (at < c.bytes.size() && st == HeadState::Incomplete) {
                // Pieces of 1 to 64 bytes can cut the end mark at any point; substr shortens the
                // last one.
                size_t n = 1 + rng() % 64;
                got += c.bytes.substr(at, n);
                at += n;
                st = qvweb::headState(got);
            }
            // Compared as int so that a failure prints numbers for the two states.
            EXPECT_EQ(int(st), int(c.state)) << c.bytes.substr(0, 40);
        }
    }
}

TEST(HttpRequest, RequestLines)
{
    // The refused lines each break one rule: a lower-case method, a target without its slash, a
    // version without the dot, an empty target, a missing version and empty input.
    struct Case {
        const char *head;
        bool ok;
        const char *method, *target;
    } cases[] = {
        {"GET /a.html HTTP/1.0\r\n\r\n", true, "GET", "/a.html"},
        {"HEAD / HTTP/1.1\r\n\r\n", true, "HEAD", "/"},
        {"get / HTTP/1.0\r\n\r\n", false, "", ""},
        {"GET a.html HTTP/1.0\r\n\r\n", false, "", ""},
        {"GET / HTTP/10\r\n\r\n", false, "", ""},
        {"GET  / HTTP/1.0\r\n\r\n", false, "", ""},
        {"GET /\r\n\r\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        qvweb::Request r;
        EXPECT_EQ(qvweb::parseRequest(c.head, &r), c.ok) << c.head;
        // The fields are compared only for accepted lines, because a refused one may leave them
        // partly filled.
        if (c.ok) {
            EXPECT_EQ(r.method, c.method);
            EXPECT_EQ(r.target, c.target);
        }
    }
}

TEST(HttpRequest, TargetsStayInTheFolder)
{
    // The targets that climb out do so plainly, with encoded dots and with encoded backslashes, so
    // a check made before decoding would fail here. The paths use backslashes because the result
    // is a CE path.
    struct Case {
        const char *target;
        bool ok;
        const char *path;
    } cases[] = {
        {"/", true, "index.html"},
        {"/a/b.html?x=1", true, "a\\b.html"},
        {"/a/", true, "a\\index.html"},
        {"/./a//b", true, "a\\b"},
        {"/%41.html", true, "A.html"},
        {"/../x", false, ""},
        {"/a/%2e%2e/%2e%2e/x", false, ""},
        {"/a%00b", false, ""},
        {"/a%2", false, ""},
        {"/a%5c..%5cb", false, ""},
    };
    for (const auto &c : cases) {
        std::string p;
        EXPECT_EQ(qvweb::targetPath(c.target, &p), c.ok) << c.target;
        if (c.ok) {
            EXPECT_EQ(p, c.path) << c.target;
        }
    }
}

} // namespace
