// The SNTP answer checks: only the asked server's answer to our request sets the time.
#include <string.h>

#include <gtest/gtest.h>

#include "krbLib.h"
#include "vslBytes.h"

namespace {

// Builds one request, answers it with made-up messages and checks what the parser returns, the
// time it gives and the count of refusals. An answer belongs to a request only when it carries
// back the request's transmit time, so each one is made from the request.
struct Answer {
    unsigned char bytes[SNTP_MESSAGE];
};

Answer answerTo(const unsigned char request[SNTP_MESSAGE], unsigned char first, uint32_t seconds, uint32_t fraction)
{
    Answer a;
    memset(a.bytes, 0, sizeof a.bytes);
    a.bytes[0] = first;
    // Bytes 40 to 47 of the request, its transmit time, come back as the originate time at 24 to
    // 31.
    memcpy(a.bytes + 24, request + 40, 8);
    putBe32(a.bytes + 40, seconds);
    putBe32(a.bytes + 44, fraction);
    return a;
}

TEST(SntpMessage, RequestAndAnswers)
{
    unsigned char request[SNTP_MESSAGE];
    sntpRequestBuild(request, 0xE0000001u, 0x12345678u);
    // 0x0B is leap 0, version 1, mode 3 (client).
    EXPECT_EQ(request[0], 0x0B);
    EXPECT_EQ(getBe32(request + 40), 0xE0000001u);
    // The seconds from 1900, where NTP time starts, to 1970.
    const uint32_t t1970 = 2208988800u;
    // The first byte packs leap (2 bits), version (3) and mode (3): 0x24 is version 4, mode 4, and
    // 0xE4 is the same with leap 3. A fraction of 0x80000000 is half a second, 500000000 ns.
    struct Case {
        const char *name;
        unsigned char first;
        uint32_t seconds, fraction;
        int result;
        uint32_t outSeconds, outNs;
    } cases[] = {
        {"v4 server", 0x24, t1970 + 1000, 0x80000000u, 0, 1000, 500000000},
        {"v1 server", 0x0C, t1970 + 5, 0, 0, 5, 0},
        {"1970", 0x24, t1970, 0, 0, 0, 0},
        {"before 1970 wraps", 0x24, t1970 - 1, 0, 0, 0xFFFFFFFFu, 0},
        {"leap 3", 0xE4, t1970 + 1000, 0, SNTPC_E_UNSYNCHRONISED, 0, 0},
        {"seconds 0", 0x24, 0, 0, SNTPC_E_UNSYNCHRONISED, 0, 0},
        {"version 0", 0x04, t1970 + 1000, 0, SNTPC_E_VERSION, 0, 0},
        {"version 5", 0x2C, t1970 + 1000, 0, SNTPC_E_VERSION, 0, 0},
        {"client mode", 0x23, t1970 + 1000, 0, 1, 0, 0},
        {"broadcast mode", 0x25, t1970 + 1000, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        Answer a = answerTo(request, c.first, c.seconds, c.fraction);
        SntpcTime out = {7, 7};
        uint32_t before = sntpcRefusedCount();
        EXPECT_EQ(sntpReplyParse(a.bytes, sizeof a.bytes, request, &out), c.result) << c.name;
        EXPECT_EQ(sntpcRefusedCount() - before, c.result == 0 ? 0u : 1u) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(out.seconds, c.outSeconds) << c.name;
            EXPECT_EQ(out.nanoseconds, c.outNs) << c.name;
        }
    }
    Answer forged = answerTo(request, 0x24, t1970 + 1000, 0);
    // Byte 31 is the last of the echoed time, so a single wrong bit there is enough for a refusal.
    forged.bytes[31] ^= 1; // not our transmit time
    SntpcTime out;
    EXPECT_EQ(sntpReplyParse(forged.bytes, sizeof forged.bytes, request, &out), 1);
    Answer good = answerTo(request, 0x24, t1970 + 1000, 0);
    // 47 bytes leave out the last byte of the transmit time.
    EXPECT_EQ(sntpReplyParse(good.bytes, 47, request, &out), 1) << "short";
}

} // namespace
