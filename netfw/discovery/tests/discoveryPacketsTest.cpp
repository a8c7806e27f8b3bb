// The packet codecs of the SLP, WINS and LLMNR responders as tables: what is accepted and
// refused, the answers byte for byte at the fields that matter, and every truncation of a good
// request refused without a read past it.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llmnrPacket.h"
#include "slpPacket.h"
#include "winsPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

// ---------------------------------------------------------------- LLMNR

Bytes llmnrQuery(const std::string &name, uint16_t type, uint16_t flags = 0, uint16_t qd = 1, uint16_t an = 0,
                 uint16_t ns = 0, uint16_t ar = 0)
{
    Bytes b;
    put16(b, 0x1234);
    put16(b, flags);
    put16(b, qd);
    put16(b, an);
    put16(b, ns);
    put16(b, ar);
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); i++)
        if (i == name.size() || name[i] == '.') {
            b.push_back((uint8_t)(i - start));
            b.insert(b.end(), name.begin() + (long)start, name.begin() + (long)i);
            start = i + 1;
        }
    if (!name.empty())
        b.push_back(0);
    put16(b, type);
    put16(b, 1);
    return b;
}

LlmnrIdentity identity()
{
    LlmnrIdentity who;
    memset(&who, 0, sizeof who);
    strcpy(who.hostName, "ZAVa1b2c3");
    const uint8_t v4[4] = {10, 77, 0, 10};
    memcpy(who.ipv4, v4, 4);
    who.v6TableRead = 1;
    const uint8_t ll[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0x56, 0xFF, 0xFE, 0xA1, 0xB2, 0xC3};
    const uint8_t global[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    memcpy(who.v6[0], ll, 16);
    who.v6Usable[0] = 1;
    memcpy(who.v6[2], global, 16);
    who.v6Usable[2] = 1;
    return who;
}

struct Answer {
    Bytes bytes;
    uint16_t count() const { return be16(bytes.data() + 6); }
    // The data of record i (records follow the question at offset q).
    Bytes record(size_t q, int i) const
    {
        size_t at = q;
        for (int k = 0;; k++) {
            size_t n = be16(bytes.data() + at + 10);
            if (k == i)
                return Bytes(bytes.begin() + (long)at + 12, bytes.begin() + (long)(at + 12 + n));
            at += 12 + n;
        }
    }
};

Answer answer(const Bytes &q, const LlmnrIdentity &who, LlmnrSource from = {0, 0})
{
    uint8_t out[LLMNR_MAX_ANSWER];
    size_t n = llmnrBuildAnswer(q.data(), q.size(), &who, &from, out, sizeof out);
    return Answer{Bytes(out, out + n)};
}

struct VerifyCase {
    const char *what;
    uint16_t flags, qd, an, ns, ar;
    int accepted;
};

TEST(LlmnrPacket, TheRequestCheck)
{
    const VerifyCase cases[] = {
        {"plain query", 0, 1, 0, 0, 0, 1},           {"additional records are allowed", 0, 1, 0, 0, 3, 1},
        {"T bit is allowed", 0x0100, 1, 0, 0, 0, 1}, {"a response", 0x8000, 1, 0, 0, 0, 0},
        {"opcode 1", 0x0800, 1, 0, 0, 0, 0},         {"the C bit (conflict)", 0x0400, 1, 0, 0, 0, 0},
        {"no question", 0, 0, 0, 0, 0, 0},           {"two questions", 0, 2, 0, 0, 0, 0},
        {"an answer record", 0, 1, 1, 0, 0, 0},      {"an authority record", 0, 1, 0, 1, 0, 0},
    };
    for (const VerifyCase &c : cases) {
        Bytes q = llmnrQuery("zava1b2c3", LLMNR_TYPE_A, c.flags, c.qd, c.an, c.ns, c.ar);
        EXPECT_EQ(llmnrVerifyRequest(q.data(), q.size()), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_TRUE(answer(q, identity()).bytes.empty()) << c.what;
        }
    }
    EXPECT_EQ(llmnrVerifyRequest(nullptr, 12), 0);
    Bytes q = llmnrQuery("x", 1);
    EXPECT_EQ(llmnrVerifyRequest(q.data(), 11), 0) << "shorter than a header";
}

TEST(LlmnrPacket, AForTheHostNameInAnyCase)
{
    for (const char *name : {"ZAVa1b2c3", "zava1b2c3", "ZAVA1B2C3"}) {
        Bytes q = llmnrQuery(name, LLMNR_TYPE_A);
        Answer a = answer(q, identity());
        ASSERT_FALSE(a.bytes.empty()) << name;
        EXPECT_EQ(be16(a.bytes.data()), 0x1234) << "the request's id";
        EXPECT_EQ(be16(a.bytes.data() + 2), 0x8000);
        EXPECT_EQ(be16(a.bytes.data() + 4), 1);
        EXPECT_EQ(a.count(), 1);
        EXPECT_EQ(0, memcmp(a.bytes.data() + 12, q.data() + 12, q.size() - 12)) << "the question copied";
        const uint8_t *r = a.bytes.data() + q.size();
        EXPECT_EQ(be16(r), 0xC00C) << "the record names the question";
        EXPECT_EQ(be16(r + 2), LLMNR_TYPE_A);
        EXPECT_EQ(be16(r + 4), 1);
        EXPECT_EQ(be32(r + 6), 30u);
        EXPECT_EQ(a.record(q.size(), 0), (Bytes{10, 77, 0, 10}));
    }
    EXPECT_TRUE(answer(llmnrQuery("other", LLMNR_TYPE_A), identity()).bytes.empty()) << "not our name";
    EXPECT_TRUE(answer(llmnrQuery("ZAVa1b2c3.local", LLMNR_TYPE_A), identity()).bytes.empty());
    LlmnrIdentity none = identity();
    memset(none.ipv4, 0, 4);
    EXPECT_TRUE(answer(llmnrQuery("ZAVa1b2c3", LLMNR_TYPE_A), none).bytes.empty()) << "no address, no A record";
}

TEST(LlmnrPacket, AaaaPutsTheAddressOfTheAskersScopeFirst)
{
    LlmnrIdentity who = identity();
    Bytes q = llmnrQuery("zava1b2c3", LLMNR_TYPE_AAAA);
    struct Case {
        const char *what;
        LlmnrSource from;
        int autoIp;
        int first;
    } cases[] = {
        {"from fe80::1", {1, 1}, 0, 0},
        {"from a global IPv6 address", {1, 0}, 0, 2},
        {"over IPv4", {0, 0}, 0, 2},
        {"over IPv4 with an Auto-IP address", {0, 0}, 1, 0},
    };
    for (const Case &c : cases) {
        who.autoIp = c.autoIp;
        Answer a = answer(q, who, c.from);
        ASSERT_EQ(a.count(), 2) << c.what;
        EXPECT_EQ(a.record(q.size(), 0), Bytes(who.v6[c.first], who.v6[c.first] + 16)) << c.what;
        EXPECT_EQ(a.record(q.size(), 1), Bytes(who.v6[2 - c.first], who.v6[2 - c.first] + 16)) << c.what;
    }
    who.autoIp = 0;
    who.v6Usable[2] = 0;
    EXPECT_TRUE(answer(q, who).bytes.empty()) << "no usable global address";
    who.v6TableRead = 0;
    Answer empty = answer(q, who);
    ASSERT_FALSE(empty.bytes.empty()) << "an unreadable table answers without records";
    EXPECT_EQ(empty.count(), 0);
}

TEST(LlmnrPacket, PtrForOwnAddressesOnly)
{
    LlmnrIdentity who = identity();
    char v6[80];
    llmnrReverseV6(who.v6[2], v6, sizeof v6);
    EXPECT_STREQ(v6, "0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2.ip6.arpa");
    char v4[40];
    llmnrReverseV4(who.ipv4, v4, sizeof v4);
    EXPECT_STREQ(v4, "10.0.77.10.in-addr.arpa");
    const Bytes host = {9, 'Z', 'A', 'V', 'a', '1', 'b', '2', 'c', '3', 0};
    for (const std::string &name : {std::string(v4), std::string(v6), std::string("10.0.77.10.IN-ADDR.ARPA")}) {
        Bytes q = llmnrQuery(name, LLMNR_TYPE_PTR);
        Answer a = answer(q, who);
        ASSERT_EQ(a.count(), 1) << name;
        EXPECT_EQ(a.record(q.size(), 0), host) << name;
    }
    EXPECT_TRUE(answer(llmnrQuery("11.0.77.10.in-addr.arpa", LLMNR_TYPE_PTR), who).bytes.empty());
    who.v6Usable[2] = 0;
    EXPECT_TRUE(answer(llmnrQuery(v6, LLMNR_TYPE_PTR), who).bytes.empty()) << "an entry not usable";
    who.hostName[0] = 0;
    EXPECT_TRUE(answer(llmnrQuery(v4, LLMNR_TYPE_PTR), who).bytes.empty()) << "no host name";
}

TEST(LlmnrPacket, OtherTypesAndNames)
{
    Answer mx = answer(llmnrQuery("zava1b2c3", 15), identity());
    ASSERT_FALSE(mx.bytes.empty()) << "our name, another type: an empty answer";
    EXPECT_EQ(mx.count(), 0);
    EXPECT_TRUE(answer(llmnrQuery("other", 15), identity()).bytes.empty());
    EXPECT_TRUE(answer(llmnrQuery("", LLMNR_TYPE_A), identity()).bytes.empty()) << "empty name";
    std::string longName;
    for (int i = 0; i < 5; i++)
        longName += std::string(i ? "." : "") + std::string(60, 'a');
    EXPECT_TRUE(answer(llmnrQuery(longName, LLMNR_TYPE_A), identity()).bytes.empty()) << "over 256 characters";
    LlmnrIdentity who = identity();
    std::string at256 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(62, 'd') + "." + "e";
    ASSERT_EQ(at256.size(), 256u);
    strcpy(who.hostName, at256.c_str());
    EXPECT_EQ(answer(llmnrQuery(at256, LLMNR_TYPE_A), who).count(), 1) << at256.size() << " characters";
}

TEST(LlmnrPacket, CompressionPointerFollowedOnce)
{
    // Name at 12 is a pointer to a name placed after the question.
    Bytes q = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 18, 0, 1, 0, 1, 9};
    const char *host = "zava1b2c3";
    q.insert(q.end(), host, host + 9);
    q.push_back(0);
    char name[LLMNR_MAX_NAME + 1];
    size_t end = 0;
    ASSERT_EQ(llmnrQuestionName(q.data(), q.size(), name, &end), 0);
    EXPECT_STREQ(name, host);
    EXPECT_EQ(end, 18u) << "the question ends after the pointer, type and class";
    EXPECT_EQ(answer(q, identity()).count(), 1);
    // A pointer to a pointer, a pointer to itself, a pointer past the end.
    Bytes twice = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 18, 0, 1, 0, 1, 0xC0, 12};
    EXPECT_EQ(llmnrQuestionName(twice.data(), twice.size(), name, &end), -1);
    Bytes self = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 1, 0, 1};
    EXPECT_EQ(llmnrQuestionName(self.data(), self.size(), name, &end), -1);
    Bytes past = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 200, 0, 1, 0, 1};
    EXPECT_EQ(llmnrQuestionName(past.data(), past.size(), name, &end), -1);
}

TEST(LlmnrPacket, EveryTruncationIsRefused)
{
    for (uint16_t type : {LLMNR_TYPE_A, LLMNR_TYPE_AAAA, LLMNR_TYPE_PTR}) {
        Bytes q = llmnrQuery(type == LLMNR_TYPE_PTR ? "10.0.77.10.in-addr.arpa" : "zava1b2c3", type);
        for (size_t n = 0; n < q.size(); n++) {
            Bytes cut(q.begin(), q.begin() + (long)n);
            EXPECT_TRUE(answer(cut, identity()).bytes.empty()) << "type " << type << " cut at " << n;
        }
        EXPECT_EQ(answer(q, identity()).count(), type == LLMNR_TYPE_AAAA ? 2 : 1);
    }
}

TEST(LlmnrPacket, HostNameInWireForm)
{
    uint8_t out[300];
    EXPECT_EQ(llmnrDnsName("", out, sizeof out), 0);
    ASSERT_EQ(llmnrDnsName("a.bc", out, sizeof out), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 'a', 2, 'b', 'c', 0}));
    EXPECT_EQ(llmnrDnsName("a..b", out, sizeof out), -1) << "an empty label";
    EXPECT_EQ(llmnrDnsName(std::string(64, 'x').c_str(), out, sizeof out), -1) << "a label over 63";
    EXPECT_EQ(llmnrDnsName("abc", out, 4), -1) << "does not fit";
}

// ---------------------------------------------------------------- WINS

Bytes encoded(const char *host)
{
    uint8_t plain[16], wire[WINS_NAME_WIRE];
    winsPlainName(host, 0, plain);
    winsEncodeName(plain, wire);
    return Bytes(wire, wire + WINS_NAME_WIRE);
}

TEST(WinsPacket, NamesAreUpperCasedPaddedAndCut)
{
    uint8_t plain[16];
    winsPlainName("printer", 0, plain);
    EXPECT_EQ(std::string((char *)plain, 16), std::string("PRINTER        \0", 16));
    winsPlainName("abcdefghijklmnopqrst", 0x20, plain);
    EXPECT_EQ(std::string((char *)plain, 16), std::string("ABCDEFGHIJKLMNO\x20", 16));
    Bytes w = encoded("printer");
    EXPECT_EQ(w[0], 32);
    EXPECT_EQ(std::string((char *)w.data() + 1, 32), "FAFCEJEOFEEFFCCACACACACACACACAAA");
    EXPECT_EQ(w[33], 0);
}

TEST(WinsPacket, RegistrationAndRefreshRequests)
{
    const uint8_t ip[4] = {10, 77, 0, 10};
    Bytes w = encoded("printer");
    uint8_t out[WINS_REQUEST_SIZE];
    for (int kind : {WINS_KIND_REGISTER, WINS_KIND_REFRESH}) {
        ASSERT_EQ(winsBuildRequest(kind, 0xBEEF, w.data(), ip, out), (size_t)WINS_REQUEST_SIZE);
        EXPECT_EQ(be16(out), 0xBEEF);
        EXPECT_EQ(be16(out + 2), kind == WINS_KIND_REGISTER ? 0x2900 : 0x4000);
        EXPECT_EQ(be16(out + 4), 1);
        EXPECT_EQ(be16(out + 10), 1);
        EXPECT_EQ(Bytes(out + 12, out + 46), w);
        EXPECT_EQ(be16(out + 46), 0x20);
        EXPECT_EQ(be16(out + 50), 0xC00C);
        EXPECT_EQ(be32(out + 56), 0x00FFFF00u);
        EXPECT_EQ(be16(out + 60), 6);
        EXPECT_EQ(be16(out + 62), 0x2000);
        EXPECT_EQ(Bytes(out + 64, out + 68), Bytes(ip, ip + 4));
        EXPECT_EQ(be16(out + 68), 0);
    }
    EXPECT_EQ(winsBuildRequest(3, 1, w.data(), ip, out), 0u);
}

Bytes serverAnswer(uint16_t id, uint16_t flags, uint32_t ttl, const Bytes &wire, const uint8_t ip[4])
{
    Bytes b;
    put16(b, id);
    put16(b, flags);
    put16(b, 0);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    b.insert(b.end(), wire.begin(), wire.end());
    put16(b, 0x20);
    put16(b, 1);
    put16(b, (uint16_t)(ttl >> 16));
    put16(b, (uint16_t)ttl);
    put16(b, 6);
    put16(b, 0);
    b.insert(b.end(), ip, ip + 4);
    return b;
}

TEST(WinsPacket, ServerAnswers)
{
    const uint8_t ip[4] = {10, 77, 0, 10};
    Bytes w = encoded("printer");
    WinsAnswer a;
    Bytes positive = serverAnswer(7, 0xAD80, 3600, w, ip);
    ASSERT_EQ(winsParseAnswer(positive.data(), positive.size(), 7, &a), 0);
    EXPECT_EQ(a.kind, WINS_ANSWER_REGISTRATION);
    EXPECT_EQ(a.rcode, 0);
    EXPECT_EQ(a.ttl, 3600u);
    EXPECT_EQ(std::string((char *)a.name, 16), std::string("PRINTER        \0", 16));
    EXPECT_EQ(Bytes(a.address, a.address + 4), Bytes(ip, ip + 4));
    EXPECT_EQ(winsParseAnswer(positive.data(), positive.size(), 8, &a), -1) << "another transaction id";
    Bytes refused = serverAnswer(7, 0xAD86, 0, w, ip);
    refused.resize(12);
    ASSERT_EQ(winsParseAnswer(refused.data(), refused.size(), 7, &a), 0) << "a refusal needs no body";
    EXPECT_EQ(a.rcode, 6);
    Bytes wack = serverAnswer(7, 0xBC00, 0x3C000000u, w, ip);
    ASSERT_EQ(winsParseAnswer(wack.data(), wack.size(), 7, &a), 0);
    EXPECT_EQ(a.kind, WINS_ANSWER_WACK);
    EXPECT_EQ(a.wackTtl, 0x3C);
    Bytes other = serverAnswer(7, 0x8500, 0, w, ip);
    ASSERT_EQ(winsParseAnswer(other.data(), other.size(), 7, &a), 0);
    EXPECT_EQ(a.kind, WINS_ANSWER_OTHER);
    Bytes request = serverAnswer(7, 0x2D80, 0, w, ip);
    EXPECT_EQ(winsParseAnswer(request.data(), request.size(), 7, &a), -1) << "not a response";
    for (size_t n = 0; n < 62; n++)
        EXPECT_EQ(winsParseAnswer(positive.data(), n, 7, &a), -1) << "cut at " << n;
}

TEST(WinsPacket, RequestsOfOtherNodes)
{
    const uint8_t ip[4] = {0, 0, 0, 0};
    Bytes w = encoded("printer");
    struct Case {
        const char *what;
        uint16_t flags;
        int primary, kind;
    } cases[] = {
        {"node status", 0x0000, 0, WINS_ASK_NODE_STATUS},
        {"name query", 0x0100, 0, WINS_ASK_NAME_QUERY},
        {"broadcast name query", 0x0110, 0, WINS_ASK_NAME_QUERY},
        {"broadcast with a primary server", 0x0110, 1, WINS_ASK_NONE},
        {"unicast with a primary server", 0x0100, 1, WINS_ASK_NAME_QUERY},
        {"registration of another node", 0x2900, 0, WINS_ASK_NONE},
    };
    for (const Case &c : cases) {
        Bytes q = serverAnswer(0x4242, c.flags, 0, w, ip);
        q.resize(50);
        WinsAsk ask;
        ASSERT_EQ(winsParseAsk(q.data(), q.size(), c.primary, &ask), 0) << c.what;
        EXPECT_EQ(ask.kind, c.kind) << c.what;
        EXPECT_EQ(ask.id, 0x4242);
        EXPECT_EQ(Bytes(ask.wire, ask.wire + WINS_NAME_WIRE), w);
    }
    Bytes bad = serverAnswer(1, 0x0100, 0, w, ip);
    bad[13] = 'Z';
    WinsAsk ask;
    EXPECT_EQ(winsParseAsk(bad.data(), bad.size(), 0, &ask), -1) << "not of the encoded form";
    Bytes good = serverAnswer(1, 0x0100, 0, w, ip);
    for (size_t n = 0; n < 46; n++)
        EXPECT_EQ(winsParseAsk(good.data(), n, 0, &ask), -1) << "cut at " << n;
}

TEST(WinsPacket, AnswersToOtherNodes)
{
    Bytes w = encoded("printer");
    const uint8_t ip[4] = {10, 77, 0, 10}, mac[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
    uint8_t out[WINS_PACKET_SIZE];
    ASSERT_EQ(winsBuildPositive(9, w.data(), 3600, 1, ip, out), 64u);
    EXPECT_EQ(be16(out + 2), 0x8500);
    EXPECT_EQ(be16(out + 6), 1);
    EXPECT_EQ(be32(out + 50), 3600u);
    EXPECT_EQ(be16(out + 56), 0x2000);
    EXPECT_EQ(Bytes(out + 58, out + 62), Bytes(ip, ip + 4));
    ASSERT_EQ(winsBuildPositive(9, w.data(), 0, 0, ip, out), 64u);
    EXPECT_EQ(be16(out + 56), 0x0000) << "no primary server";
    ASSERT_EQ(winsBuildNegative(9, w.data(), out), 58u);
    EXPECT_EQ(be16(out + 2), 0x8503);
    EXPECT_EQ(be16(out + 46), 0x000A);
    ASSERT_EQ(winsBuildNodeStatus(9, w.data(), "printer", 0, mac, out), 121u);
    EXPECT_EQ(be16(out + 2), 0x8400);
    EXPECT_EQ(be16(out + 46), 0x21);
    EXPECT_EQ(be16(out + 54), 65);
    EXPECT_EQ(out[56], 1);
    EXPECT_EQ(std::string((char *)out + 57, 16), std::string("PRINTER        \0", 16));
    EXPECT_EQ(be16(out + 73), 0x0400);
    EXPECT_EQ(Bytes(out + 75, out + 81), Bytes(mac, mac + 6));
}

// ---------------------------------------------------------------- SLP

Bytes attrRequest(const std::string &pr, const std::string &url = SLP_SERVICE_URL, const std::string &scope = "",
                  const std::string &tags = "")
{
    Bytes b = {1, 6, 0, 0, 0, 0, 'e', 'n', 0, 3, 0x56, 0x78};
    put16(b, (uint16_t)pr.size());
    b.insert(b.end(), pr.begin(), pr.end());
    put16(b, (uint16_t)url.size());
    b.insert(b.end(), url.begin(), url.end());
    put16(b, (uint16_t)scope.size());
    b.insert(b.end(), scope.begin(), scope.end());
    put16(b, (uint16_t)tags.size());
    b.insert(b.end(), tags.begin(), tags.end());
    b[2] = (uint8_t)(b.size() >> 8);
    b[3] = (uint8_t)b.size();
    return b;
}

const uint8_t kOwn[4] = {10, 1, 2, 3};

int check(const Bytes &b, uint16_t *xid = nullptr) { return slpCheckRequest(b.data(), b.size(), kOwn, xid); }

TEST(SlpPacket, AnAttributeRequestIsAccepted)
{
    uint16_t xid = 0;
    EXPECT_EQ(check(attrRequest(""), &xid), (int)SlpVerdict::Accepted);
    EXPECT_EQ(xid, 0x5678);
    EXPECT_EQ(check(attrRequest("10.1.2.4,192.168.0.1")), (int)SlpVerdict::Accepted) << "others responded";
}

TEST(SlpPacket, EachCheckRefuses)
{
    struct Case {
        const char *what;
        Bytes packet;
        SlpVerdict verdict;
    };
    auto with = [](size_t at, uint8_t v) {
        Bytes b = attrRequest("");
        b[at] = v;
        return b;
    };
    Bytes longLength = attrRequest("");
    longLength[2] = 0x05, longLength[3] = 0xB3; // 1459
    Bytes pastDatagram = attrRequest("");
    pastDatagram[3] += 1;
    Bytes prTooLong = attrRequest("");
    prTooLong[12] = 0x01;
    Bytes padded = attrRequest("");
    padded.push_back(0);
    padded[3] += 1;
    std::vector<Case> cases = {
        {"version 2", with(0, 2), SlpVerdict::NotAttrRequest},
        {"function 1 (SrvRqst)", with(1, 1), SlpVerdict::NotAttrRequest},
        {"dialect 1", with(5, 1), SlpVerdict::NotAttrRequest},
        {"language de", with(6, 'd'), SlpVerdict::NotAttrRequest},
        {"encoding 4", with(9, 4), SlpVerdict::NotAttrRequest},
        {"length 1459", longLength, SlpVerdict::BadLength},
        {"length past the datagram", pastDatagram, SlpVerdict::BadLength},
        {"responder list past the length", prTooLong, SlpVerdict::BadResponderList},
        {"another URL", attrRequest("", "service:printer:lpr://x"), SlpVerdict::OtherUrl},
        {"same length, other text", attrRequest("", "service:x-qvnp-discovex:"), SlpVerdict::OtherUrl},
        {"a scope list", attrRequest("", SLP_SERVICE_URL, "default"), SlpVerdict::NotEmpty},
        {"a tag list", attrRequest("", SLP_SERVICE_URL, "", "x-qv-ip"), SlpVerdict::NotEmpty},
        {"lengths that do not add up", padded, SlpVerdict::NotEmpty},
        {"our address in the list", attrRequest("192.168.0.1,10.1.2.3"), SlpVerdict::ListsUs},
        {"an octet over 255", attrRequest("10.1.2.256"), SlpVerdict::ListsUs},
        {"not dotted decimal", attrRequest("printer"), SlpVerdict::ListsUs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.packet), (int)c.verdict) << c.what;
    Bytes good = attrRequest("10.1.2.4");
    for (size_t n = 0; n < good.size(); n++)
        EXPECT_NE(slpCheckRequest(good.data(), n, kOwn, nullptr), (int)SlpVerdict::Accepted) << "cut at " << n;
}

TEST(SlpPacket, TheResponderListForms)
{
    struct Case {
        const char *list;
        int refused;
    } cases[] = {
        {"10.1.2.4", 0},        {"1.1.1.1,2.2.2.2,3.3.3.3", 0},
        {"10.1.2.3", 1},        {"1.1.1.1,10.1.2.3,2.2.2.2", 1},
        {"10.1.2", 1},          {"10.1.2.3.4", 1},
        {"1.1.1.1,", 1},        {",1.1.1.1", 1},
        {"1.1.1.1 ", 1},        {"0010.1.2.4", 1},
        {"255.255.255.255", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slpIPInList(c.list, strlen(c.list), kOwn), c.refused) << c.list;
}

TEST(SlpPacket, TheAttributeListAndReply)
{
    const uint8_t def[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3}, cur[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC4};
    SlpFacts f = {"J8004A", def, cur, 1, {10, 1, 2, 3}, "", "MFG:QV;MDL:Laser 400;"};
    char list[SLP_MAX_LIST + 1];
    int n = slpBuildAttributes(&f, list, sizeof list);
    EXPECT_STREQ(list,
                 "(x-qv-ver=01)(x-qv-prod_id=J8004A)(x-qv-guid=025a56a1b2c3)(x-qv-mac=025a56a1b2c4)"
                 "(x-qv-num_port=01)(x-qv-ip=010.001.002.003)(x-qv-hn=0)(x-qv-p1=MFG:QV;MDL:Laser 400;)");
    ASSERT_EQ(n, (int)strlen(list));
    std::string id1024(1024, 'x'), id1025(1025, 'x');
    f.deviceId = id1025.c_str();
    f.hostName = "printer";
    ASSERT_GT(slpBuildAttributes(&f, list, sizeof list), 0);
    EXPECT_NE(strstr(list, "(x-qv-hn=printer)(x-qv-p1=0)"), nullptr) << "a device id over 1024 is sent as 0";
    f.deviceId = id1024.c_str();
    EXPECT_GT(slpBuildAttributes(&f, list, sizeof list), 1024);
    std::string host(300, 'h');
    f.hostName = host.c_str();
    EXPECT_EQ(slpBuildAttributes(&f, list, sizeof list), -1) << "the list would pass 1442 bytes";
    f.deviceId = "";
    f.ports = 4;
    EXPECT_EQ(slpBuildAttributes(&f, list, sizeof list), -1);

    uint8_t out[SLP_MAX_LIST + 16];
    size_t length = slpBuildReply(0x5678, "(a=1)", 5, out, sizeof out);
    ASSERT_EQ(length, 21u);
    EXPECT_EQ(Bytes(out, out + 16), (Bytes{1, 7, 0, 21, 0, 0, 'e', 'n', 0, 3, 0x56, 0x78, 0, 0, 0, 5}));
    EXPECT_EQ(slpBuildReply(1, "(a=1)", 5, out, 20), 0u) << "does not fit";
}

} // namespace
