// The DNS UPDATE messages byte for byte, the reverse zones, the names refused before a message
// is built, and the response header's bounds.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddnsLib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// inet_addr gives the address in network order, the order the builders take, so its bytes lie in
// memory as they go on the wire.
uint32_t ip(const char *text) { return inet_addr(text); }

// Appends a length byte and the text, with no terminator: the caller ends the name itself, with a
// 0 byte or a compression pointer.
void label(Bytes &b, const std::string &s)
{
    b.push_back((uint8_t)s.size());
    b.insert(b.end(), s.begin(), s.end());
}
void u16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

// 0x2800 is a request (QR clear) with opcode 5, UPDATE. The four counts say one zone, no
// prerequisites, one update and no additional records.
Bytes header(uint16_t id) { return {(uint8_t)(id >> 8), (uint8_t)id, 0x28, 0x00, 0, 1, 0, 0, 0, 1, 0, 0}; }

TEST(DdnsMessages, ForwardRecordOfTheExample)
{
    Bytes want = header(0x1234);
    label(want, "example");
    label(want, "com");
    want.push_back(0);
    u16(want, 6); // SOA
    u16(want, 1);
    label(want, "printer1");
    // A compression pointer to offset 12, the first byte after the header, where the zone name
    // example.com starts. The record's owner therefore spells out just the host's label.
    u16(want, 0xC00C);
    u16(want, 1); // A
    u16(want, 1);
    // TTL 15 in four bytes, data length 4, then the address.
    want.insert(want.end(), {0, 0, 0, 15, 0, 4, 192, 168, 1, 20});
    uint8_t out[DDNS_MESSAGE_MAX];
    size_t n = ddnsForwardBuild(out, sizeof out, 0x1234, "printer1", "example.com", ip("192.168.1.20"));
    EXPECT_EQ(Bytes(out, out + n), want);
}

TEST(DdnsMessages, ReverseRecordOfTheExample)
{
    Bytes want = header(0xBEEF);
    for (const char *l : {"1", "168", "192", "in-addr", "arpa"})
        label(want, l);
    want.push_back(0);
    u16(want, 6);
    u16(want, 1);
    // Unlike the forward message, the owner name is written out in full here, with no pointer back
    // to the zone name.
    for (const char *l : {"20", "1", "168", "192", "in-addr", "arpa"})
        label(want, l);
    want.push_back(0);
    u16(want, 12); // PTR
    u16(want, 1);
    want.insert(want.end(), {0, 0, 0, 15});
    // The length of the PTR target in wire form: 9 for printer1, 8 for example, 4 for com and 1
    // for the root make 22.
    u16(want, 22);
    label(want, "printer1");
    label(want, "example");
    label(want, "com");
    want.push_back(0);
    uint8_t out[DDNS_MESSAGE_MAX];
    size_t n =
        ddnsReverseBuild(out, sizeof out, 0xBEEF, "printer1", "example.com", ip("192.168.1.20"), ip("255.255.255.0"));
    EXPECT_EQ(Bytes(out, out + n), want);
}

TEST(DdnsMessages, ReverseZones)
{
    struct {
        const char *address, *mask, *zone;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "1.168.192.in-addr.arpa"},
        {"10.0.5.7", "255.255.255.0", "5.0.10.in-addr.arpa"},
        {"10.0.5.7", "255.255.0.0", "0.10.in-addr.arpa"},
        {"10.0.5.7", "255.0.0.0", "10.in-addr.arpa"},
        {"10.0.5.7", "255.255.240.0", "0.10.in-addr.arpa"},
        {"10.20.30.40", "255.255.255.255", "40.30.20.10.in-addr.arpa"},
    };
    for (const auto &c : cases) {
        char zone[64];
        ASSERT_EQ(ddnsReverseZone(zone, sizeof zone, ip(c.address), ip(c.mask)), 0) << c.address << "/" << c.mask;
        EXPECT_STREQ(zone, c.zone);
    }
    char zone[64];
    EXPECT_EQ(ddnsReverseZone(zone, sizeof zone, ip("10.0.5.7"), ip("128.0.0.0")), -1) << "no whole octet";
    // The name needs 20 bytes with its terminator, so 8 must be refused rather than cut.
    EXPECT_EQ(ddnsReverseZone(zone, 8, ip("10.0.5.7"), ip("255.255.255.0")), -1) << "buffer too small";
    // The zone of the message is the same one.
    uint8_t out[DDNS_MESSAGE_MAX];
    size_t n = ddnsReverseBuild(out, sizeof out, 1, "p", "d.e", ip("10.0.5.7"), ip("255.255.255.0"));
    // 19 bytes from offset 12 take in the labels 5, 0, 10 and in-addr (15 bytes), then the length
    // 4 and "arp"; the last letter of arpa is the byte after them.
    Bytes zoneWire(out + 12, out + 12 + 19);
    Bytes want;
    for (const char *l : {"5", "0", "10", "in-addr"})
        label(want, l);
    want.insert(want.end(), {4, 'a', 'r', 'p'});
    ASSERT_GT(n, 31u);
    EXPECT_EQ(zoneWire, want);
}

TEST(DdnsMessages, NamesCheckedBeforeAMessage)
{
    std::string l63(63, 'a'), l64(64, 'a');
    // Four labels of 63, each with its dot, make 256 characters. The first 250 are labels of 63,
    // 63, 63 and 58: 252 bytes on the wire with the root, 254 with the host "p", inside the limit
    // of 255. The full text takes 257 before the host is added.
    std::string longDomain;
    for (int i = 0; i < 4; i++)
        longDomain += l63 + ".";
    struct {
        std::string host, domain;
        int valid;
    } cases[] = {
        {"printer1", "example.com", 1},
        {"printer1", "example.com.", 1},
        {l63, "example.com", 1},
        {l64, "example.com", 0},
        {"", "example.com", 0},
        {"a.b", "example.com", 0},
        {"printer1", "", 0},
        {"printer1", "example..com", 0},
        {"printer1", l64 + ".com", 0},
        {"p", longDomain.substr(0, 250), 1},
        {"p", longDomain, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ddnsNamesValid(c.host.c_str(), c.domain.c_str()), c.valid) << c.host << " / " << c.domain;
        uint8_t out[DDNS_MESSAGE_MAX];
        size_t f = ddnsForwardBuild(out, sizeof out, 1, c.host.c_str(), c.domain.c_str(), ip("10.0.0.1"));
        size_t r =
            ddnsReverseBuild(out, sizeof out, 1, c.host.c_str(), c.domain.c_str(), ip("10.0.0.1"), ip("255.255.255.0"));
        // Both builders must agree with ddnsNamesValid: a length of 0 for refused names and for
        // those alone, as the buffer is large enough here.
        EXPECT_EQ(f != 0, c.valid == 1);
        EXPECT_EQ(r != 0, c.valid == 1);
    }
    // This message takes 54 bytes: 12 of header, 17 of zone section and 25 of record.
    uint8_t small[40];
    EXPECT_EQ(ddnsForwardBuild(small, sizeof small, 1, "printer1", "example.com", ip("10.0.0.1")), 0u)
        << "a message that does not fit is not built";
}

TEST(DdnsMessages, ResponseHeader)
{
    // 0xA805 is a response (QR set) to an UPDATE with code 5, REFUSED.
    const uint8_t answer[12] = {0x12, 0x34, 0xA8, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t id = 0, flags = 0;
    ASSERT_EQ(ddnsResponseRead(answer, sizeof answer, &id, &flags), 0);
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(flags, 0xA805);
    EXPECT_EQ(ddnsResponseRead(answer, 11, &id, &flags), -1);
}

} // namespace
