// The proxy's control packets and the route requests cut from the byte stream: tables of
// streams fed in random chunks, the packets and refusals they give.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spiPacket.h"

namespace {

std::string packet(uint8_t command, const std::string &data, int64_t length = -2)
{
    uint32_t l = length == -2 ? (uint32_t)data.size() : (uint32_t)length;
    std::string p(1, (char)command);
    p += (char)(l >> 24);
    p += (char)(l >> 16);
    p += (char)(l >> 8);
    p += (char)l;
    return p + data;
}

struct Seen {
    std::vector<std::string> packets; // "command:data"
    bool refused = false;
    size_t pending = 0;
};

// Feeds the stream in chunks of random sizes (the seed chooses them).
Seen feed(const std::string &stream, unsigned seed)
{
    std::mt19937 rng(seed);
    SpiPacketReader reader;
    Seen seen;
    size_t at = 0;
    while (at < stream.size() && !seen.refused) {
        size_t chunk = seed == 0 ? stream.size() : 1 + rng() % 40;
        chunk = std::min(chunk, stream.size() - at);
        const uint8_t *p = (const uint8_t *)stream.data() + at;
        size_t rest = chunk;
        while (rest > 0) {
            size_t used = 0;
            SpiPacketStatus s = reader.take(p, rest, &used);
            if (s == SpiPacketStatus::Refused) {
                seen.refused = true;
                break;
            }
            if (s == SpiPacketStatus::Packet)
                seen.packets.push_back(std::to_string(reader.command()) + ":" +
                                       std::string((const char *)reader.data(), reader.dataLength()));
            p += used;
            rest -= used;
        }
        at += chunk;
    }
    seen.pending = reader.pending();
    return seen;
}

TEST(ProxyPackets, StreamsInRandomChunks)
{
    std::string big(SPI_PACKET_DATA_MAX, 'x');
    struct Case {
        const char *name;
        std::string stream;
        std::vector<std::string> packets;
        bool refused;
        size_t pending;
    } cases[] = {
        {"one packet", packet(1, "host.example"), {"1:host.example"}, false, 0},
        {"empty data", packet(101, ""), {"101:"}, false, 0},
        {"two coalesced", packet(3, "443") + packet(101, ""), {"3:443", "101:"}, false, 0},
        {"a packet and the start of the next",
         packet(3, "443") + packet(2, "10.0.0.1").substr(0, 3),
         {"3:443"},
         false,
         3},
        {"head only", packet(1, "abc").substr(0, 4), {}, false, 4},
        {"largest data", packet(11, big), {"11:" + big}, false, 0},
        {"one byte too long", packet(11, "", SPI_PACKET_DATA_MAX + 1), {}, true, 0},
        {"negative length", packet(11, "", 0x80000000ll), {}, true, 0},
        {"refused after a good one", packet(17, "") + packet(1, "", 0xffffffffll), {"17:"}, true, 0},
        {"zero bytes kept in data", packet(6, std::string("a\0b", 3)), {"6:" + std::string("a\0b", 3)}, false, 0},
    };
    for (const Case &c : cases)
        for (unsigned seed : {0u, 1u, 2u, 3u, 4u, 5u}) {
            Seen seen = feed(c.stream, seed);
            EXPECT_EQ(seen.packets, c.packets) << c.name << " seed " << seed;
            EXPECT_EQ(seen.refused, c.refused) << c.name << " seed " << seed;
            if (!c.refused) {
                EXPECT_EQ(seen.pending, c.pending) << c.name << " seed " << seed;
            }
        }
}

TEST(ProxyPackets, Length)
{
    const uint8_t a[4] = {0, 0, 0x53, 0x03}, b[4] = {0x80, 0, 0, 0}, c[4] = {0x7f, 0xff, 0xff, 0xff};
    EXPECT_EQ(getLength(a), 21251);
    EXPECT_EQ(getLength(b), -1);
    EXPECT_EQ(getLength(c), 0x7fffffff);
}

TEST(RouteRequests, Check)
{
    struct Case {
        std::string bytes;
        bool final;
        RouteRequestStatus status;
        int answer; // Answer: the byte; Request: the command
    } cases[] = {
        {packet(2, "10.0.0.1"), false, RouteRequestStatus::Request, 2},
        {packet(1, "printer.lan"), true, RouteRequestStatus::Request, 1},
        {packet(2, "10.0.0.1").substr(0, 7), false, RouteRequestStatus::Incomplete, 0},
        {packet(2, "10.0.0.1").substr(0, 7), true, RouteRequestStatus::Answer, 11},
        {"abc", false, RouteRequestStatus::Incomplete, 0},
        {"abc", true, RouteRequestStatus::Answer, 0},
        {packet(2, "10.0.0.1") + "x", false, RouteRequestStatus::Answer, 11},
        {packet(1, "", 1496), false, RouteRequestStatus::Answer, 11}, // can never fit
        {packet(1, "", 0x80000001ll), false, RouteRequestStatus::Answer, 11},
        {packet(200, ""), false, RouteRequestStatus::Request, 200},
    };
    for (const Case &c : cases) {
        RouteRequest r;
        RouteRequestStatus s = routeRequestCheck((const uint8_t *)c.bytes.data(), c.bytes.size(), c.final, &r);
        EXPECT_EQ(s, c.status) << c.bytes.size() << " bytes";
        if (s == RouteRequestStatus::Answer) {
            EXPECT_EQ(r.answer, c.answer);
        }
        if (s == RouteRequestStatus::Request) {
            EXPECT_EQ(r.command, c.answer);
        }
    }
}

} // namespace
