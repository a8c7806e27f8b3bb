// The FTP reply reader fed in random chunks: lines, codes, multi-line replies, cut lines and the
// connection's end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FtpReply.h"

namespace {

struct Reply {
    std::vector<std::string> lines;
    UINT32 code;
};

// Every reply of Stream, the bytes fed in chunks of 1 to MaxChunk.
std::vector<Reply> readAll(const std::string &stream, std::mt19937 &rng, size_t maxChunk)
{
    FTP_REPLY_READER r;
    FtpReplyInit(&r);
    std::vector<Reply> out;
    Reply cur{{}, 0};
    CHAR8 line[FTP_LINE_MAX];
    size_t at = 0;
    auto take = [&](BOOLEAN atEnd) {
        while (FtpReplyLine(&r, atEnd, line) == EFI_SUCCESS) {
            if (cur.lines.empty())
                cur.code = FtpReplyCode(line);
            cur.lines.push_back(line);
            if (FtpReplyEnds(&r, line)) {
                out.push_back(cur);
                cur = {{}, 0};
            }
        }
    };
    while (at < stream.size()) {
        size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % maxChunk);
        at += FtpReplyFeed(&r, (const UINT8 *)stream.data() + at, n);
        take(FALSE);
    }
    take(TRUE);
    if (!cur.lines.empty())
        out.push_back(cur); // a reply the connection's end cut short
    return out;
}

TEST(FtpReply, TableInRandomChunks)
{
    const std::string longLine = "200 " + std::string(3000, 'x');
    struct Case {
        std::string stream;
        std::vector<Reply> want;
    } cases[] = {
        {"220 ready\r\n", {{{"220 ready"}, 220}}},
        {"220-a\r\n   inner line\r\n220-b\r\n220 end\r\n331 pw\r\n",
         {{{"220-a", "   inner line", "220-b", "220 end"}, 220}, {{"331 pw"}, 331}}},
        // a continuation line whose fourth character is no "-" does not end the reply
        {"211-Features\r\n MDTM\r\n SIZE\r\n211 End\r\n", {{{"211-Features", " MDTM", " SIZE", "211 End"}, 211}}},
        {"150 ok\n226 done", {{{"150 ok"}, 150}, {{"226 done"}, 226}}},
        {"220-never closed\r\nmore\r\n", {{{"220-never closed", "more"}, 220}}},
        {"22 short\r\nabc\r\n\r\n", {{{"22 short"}, 0}, {{"abc"}, 0}, {{""}, 0}}},
        {std::string("250 a\x01\x7f\tb\r\n", 11), {{{"250 a..\tb"}, 250}}},
        {longLine + "\r\n226 next\r\n", {{{longLine.substr(0, FTP_LINE_MAX - 1)}, 200}, {{"226 next"}, 226}}},
    };
    std::mt19937 rng(138);
    for (const Case &c : cases)
        for (size_t chunk : {1, 3, 17, 700, 4000}) {
            std::vector<Reply> got = readAll(c.stream, rng, chunk);
            ASSERT_EQ(c.want.size(), got.size()) << c.stream.substr(0, 60) << " chunk " << chunk;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(c.want[i].lines, got[i].lines) << c.stream.substr(0, 60) << " chunk " << chunk;
                EXPECT_EQ(c.want[i].code, got[i].code) << c.stream.substr(0, 60);
            }
        }
}

TEST(FtpReply, RingIsBounded)
{
    FTP_REPLY_READER r;
    FtpReplyInit(&r);
    std::string big(5000, 'y');
    EXPECT_EQ(FTP_RING_SIZE, FtpReplyFeed(&r, (const UINT8 *)big.data(), big.size()));
    EXPECT_EQ(0u, FtpReplyRoom(&r));
    CHAR8 line[FTP_LINE_MAX];
    EXPECT_EQ(EFI_SUCCESS, FtpReplyLine(&r, FALSE, line)) << "a full ring gives its bytes";
    EXPECT_EQ(FTP_LINE_MAX - 1, strlen(line));
    EXPECT_EQ(FTP_RING_SIZE, FtpReplyRoom(&r));
    EXPECT_EQ(EFI_NOT_READY, FtpReplyLine(&r, FALSE, line));
    EXPECT_EQ(EFI_END_OF_FILE, FtpReplyLine(&r, TRUE, line));
}

} // namespace
