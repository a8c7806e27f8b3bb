// The IKE message parser: messages of both versions as the peer sends them, a table of broken
// ones with the reason each is refused, every cut of a good message, and random corruption that
// must never read outside the datagram.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ikeMessage.h"
#include "ikev1.h"
#include "ikev2.h"

using namespace ike;

namespace {

// A substructure with a generic header: next word, reserved, length.
std::string sub(uint8_t next, const std::string &body)
{
    return std::string{(char)next, 0} + be16((uint16_t)(body.size() + 4)) + body;
}

std::string v2Transform(bool last, uint8_t type, uint16_t id, int keyLength = -1)
{
    std::string body{(char)type, 0};
    body += be16(id);
    if (keyLength >= 0)
        body += be16(0x800e) + be16((uint16_t)keyLength);
    return sub(last ? 0 : 3, body);
}

// One IKE proposal: AES-CBC-256, HMAC-SHA1 PRF and integrity, group 14.
std::string v2Proposal(bool last, uint8_t number)
{
    std::string t =
        v2Transform(false, 1, 12, 256) + v2Transform(false, 2, 2) + v2Transform(false, 3, 2) + v2Transform(true, 4, 14);
    std::string body{(char)number, 1, 0, 4};
    return sub(last ? 0 : 2, body + t);
}

Header header(int version, Exchange exchange, uint8_t flags)
{
    Header h{};
    for (int k = 0; k < 8; k++)
        h.spiI[k] = (uint8_t)(0x11 * (k + 1));
    h.majorVersion = (uint8_t)version;
    h.minorVersion = 0;
    h.exchange = (uint8_t)exchange;
    h.flags = flags;
    return h;
}

// IKE_SA_INIT request: SA (two proposals), KE, Ni, a NAT detection notify.
std::string saInit()
{
    MessageWriter w(header(2, Exchange::SaInit, FLAG_V2_INITIATOR));
    std::string sa = v2Proposal(false, 1) + v2Proposal(true, 2);
    w.add((uint8_t)PayloadType::Sa, sa.data(), sa.size());
    std::string ke = be16(14) + be16(0) + std::string(256, '\x5a');
    w.add((uint8_t)PayloadType::Ke, ke.data(), ke.size());
    std::string nonce(32, '\x33');
    w.add((uint8_t)PayloadType::Nonce, nonce.data(), nonce.size());
    std::string notify = std::string{0, 0} + be16(16388) + std::string(20, '\x44');
    w.add((uint8_t)PayloadType::Notify, notify.data(), notify.size());
    return w.finish();
}

// IKE_AUTH: one SK payload whose first inner payload is IDi.
std::string authRequest()
{
    Header h = header(2, Exchange::Auth, FLAG_V2_INITIATOR);
    h.messageId = 1;
    MessageWriter w(h);
    std::string body(16 + 64 + 12, '\x77');
    w.addSk((uint8_t)PayloadType::IdI, body.data(), body.size());
    return w.finish();
}

// Main Mode message 1: SA with one ISAKMP proposal of one transform (3DES, SHA1, PSK, group 2,
// life 28800 s), a vendor id.
std::string mainMode1()
{
    MessageWriter w(header(1, Exchange::V1IdentityProtection, 0));
    std::string attrs = be16(0x8001) + be16(5) + be16(0x8002) + be16(2) + be16(0x8003) + be16(1) + be16(0x8004) +
                        be16(2) + be16(0x800b) + be16(1) + be16(0x000c) + be16(4) + be32(28800);
    std::string transform = sub(0, std::string{1, 1, 0, 0} + attrs);
    std::string proposal = sub(0, std::string{1, 1, 0, 1} + transform);
    std::string sa = be32(1) + be32(1) + proposal;
    w.add((uint8_t)PayloadType::V1Sa, sa.data(), sa.size());
    std::string vid(16, '\x12');
    w.add((uint8_t)PayloadType::V1Vendor, vid.data(), vid.size());
    return w.finish();
}

// Main Mode message 5: encrypted after the header.
std::string mainMode5()
{
    MessageWriter w(header(1, Exchange::V1IdentityProtection, FLAG_V1_ENCRYPTED));
    std::string m = w.finish();
    m[16] = (char)PayloadType::V1Id;
    m += std::string(48, '\x21');
    uint32_t n = (uint32_t)m.size();
    m[24] = (char)(n >> 24);
    m[25] = (char)(n >> 16);
    m[26] = (char)(n >> 8);
    m[27] = (char)n;
    return m;
}

// Parsed in place: the views point into m.
ParseResult parseIn(const std::string &m, Message *out)
{
    return parseMessage((const uint8_t *)m.data(), m.size(), out);
}

// Parsed from a copy of exactly its size, so that a read past it is caught by the sanitizer
// build. The views of out point into the copy: callers read only the results.
ParseResult parse(const std::string &m, Message *out)
{
    std::vector<uint8_t> exact(m.begin(), m.end());
    return parseMessage(exact.data(), exact.size(), out);
}

// Every view the parser hands back lies inside the datagram.
void expectInside(const Message &m, const std::vector<uint8_t> &d)
{
    const uint8_t *lo = d.data(), *hi = lo + d.size();
    for (size_t k = 0; k < m.count; k++) {
        ASSERT_GE(m.payloads[k].body.data, lo);
        ASSERT_LE(m.payloads[k].body.data + m.payloads[k].body.length, hi);
    }
}

TEST(IkeMessage, SaInitOfIkev2)
{
    std::string d = saInit();
    Message m;
    ASSERT_EQ(parseIn(d, &m), ParseResult::Ok);
    EXPECT_EQ(m.version(), 2);
    EXPECT_EQ(m.header.exchange, (uint8_t)Exchange::SaInit);
    EXPECT_EQ(m.header.flags, FLAG_V2_INITIATOR);
    EXPECT_EQ(m.header.spiI[7], 0x88);
    ASSERT_EQ(m.count, 4u);
    EXPECT_FALSE(m.encrypted);

    SaPayload sa;
    ASSERT_EQ(parseSaV2(m.payloads[0].body, &sa), ParseResult::Ok);
    ASSERT_EQ(sa.count, 2u);
    EXPECT_EQ(sa.proposals[1].number, 2);
    EXPECT_EQ(sa.proposals[0].protocol, 1);
    ASSERT_EQ(sa.proposals[0].count, 4u);
    EXPECT_EQ(sa.proposals[0].transforms[0].type, 1);
    EXPECT_EQ(sa.proposals[0].transforms[0].id, 12);
    EXPECT_EQ(sa.proposals[0].transforms[0].keyLength, 256);
    EXPECT_EQ(sa.proposals[0].transforms[3].id, 14);

    KePayload ke;
    ASSERT_EQ(parseKeV2(m.find(PayloadType::Ke)->body, &ke), ParseResult::Ok);
    EXPECT_EQ(ke.group, 14);
    EXPECT_EQ(ke.data.length, 256u);
    EXPECT_EQ(m.find(PayloadType::Nonce)->body.length, 32u);
    NotifyPayload n;
    ASSERT_EQ(parseNotifyV2(m.find(PayloadType::Notify)->body, &n), ParseResult::Ok);
    EXPECT_EQ(n.type, 16388);
    EXPECT_EQ(n.data.length, 20u);
}

TEST(IkeMessage, EncryptedPayloadEndsTheChain)
{
    std::string d = authRequest();
    Message m;
    ASSERT_EQ(parseIn(d, &m), ParseResult::Ok);
    EXPECT_TRUE(m.encrypted);
    EXPECT_EQ(m.innerFirst, (uint8_t)PayloadType::IdI);
    EXPECT_EQ(m.encryptedBody.length, 92u);
    EXPECT_EQ(m.header.messageId, 1u);

    // Anything after the SK payload is refused.
    std::string extra = d + std::string(4, '\0');
    extra[27] = (char)(uint8_t)extra.size();
    EXPECT_EQ(parse(extra, &m), ParseResult::BadPayload);
}

TEST(IkeMessage, MainModeOfIkev1)
{
    std::string d = mainMode1();
    Message m;
    ASSERT_EQ(parseIn(d, &m), ParseResult::Ok);
    EXPECT_EQ(m.version(), 1);
    ASSERT_EQ(m.count, 2u);
    SaPayload sa;
    ASSERT_EQ(parseSaV1(m.payloads[0].body, &sa), ParseResult::Ok);
    EXPECT_EQ(sa.doi, 1u);
    ASSERT_EQ(sa.count, 1u);
    ASSERT_EQ(sa.proposals[0].count, 1u);
    const Transform &t = sa.proposals[0].transforms[0];
    EXPECT_EQ(t.id, 1);
    ASSERT_NE(t.attribute(1), nullptr);
    EXPECT_EQ(t.attribute(1)->value, 5u);
    EXPECT_EQ(t.attribute(4)->value, 2u);
    ASSERT_NE(t.attribute(12), nullptr); // the long life attribute
    EXPECT_EQ(t.attribute(12)->value, 28800u);

    std::string e = mainMode5();
    ASSERT_EQ(parseIn(e, &m), ParseResult::Ok);
    EXPECT_TRUE(m.encrypted);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.encryptedBody.length, 48u);
}

std::string setByte(std::string d, size_t at, uint8_t v)
{
    d[at] = (char)v;
    return d;
}

std::string setLength(std::string d, uint32_t v)
{
    d[24] = (char)(v >> 24);
    d[25] = (char)(v >> 16);
    d[26] = (char)(v >> 8);
    d[27] = (char)v;
    return d;
}

// n empty vendor payloads.
std::string manyPayloads(size_t n)
{
    MessageWriter w(header(2, Exchange::Informational, 0));
    for (size_t k = 0; k < n; k++)
        w.add((uint8_t)PayloadType::Vendor, nullptr, 0);
    return w.finish();
}

TEST(IkeMessage, BrokenMessagesAreRefusedWithTheirReason)
{
    const std::string good = saInit();
    struct Case {
        const char *name;
        std::string bytes;
        ParseResult result;
    } cases[] = {
        {"empty", "", ParseResult::Short},
        {"header cut", good.substr(0, 27), ParseResult::Short},
        {"version 3", setByte(good, 17, 0x30), ParseResult::BadVersion},
        {"version 0", setByte(good, 17, 0x00), ParseResult::BadVersion},
        {"length longer than the datagram", setLength(good, (uint32_t)good.size() + 1), ParseResult::BadLength},
        {"length shorter than the datagram", setLength(good, (uint32_t)good.size() - 1), ParseResult::BadLength},
        {"length past the bound", setLength(good + std::string(IKE_MAX_MESSAGE, '\0'), IKE_MAX_MESSAGE + good.size()),
         ParseResult::BadLength},
        // The first payload (SA) claims 3 bytes: below its own header.
        {"payload below its header", setByte(setByte(good, 30, 0), 31, 3), ParseResult::BadPayload},
        // The SA payload claims more than the message holds.
        {"payload past the message", setByte(good, 30, 0x7f), ParseResult::BadPayload},
        // The last payload names a next one that is not there.
        {"chain past the end", setByte(good, good.size() - 28, (uint8_t)PayloadType::Vendor), ParseResult::Short},
        {"bytes after the chain", setLength(good + "abcd", (uint32_t)good.size() + 4), ParseResult::BadPayload},
        {"32 payloads", manyPayloads(32), ParseResult::Ok},
        {"33 payloads", manyPayloads(33), ParseResult::TooManyPayloads},
    };
    for (const Case &c : cases) {
        Message m;
        EXPECT_EQ(parse(c.bytes, &m), c.result) << c.name << ": " << parseResultName(parse(c.bytes, &m));
    }
}

TEST(IkeMessage, BrokenSaBodiesAreRefused)
{
    std::string p1 = v2Proposal(true, 1);
    struct Case {
        const char *name;
        std::string body;
        ParseResult result;
    } cases[] = {
        {"good", p1, ParseResult::Ok},
        {"empty", "", ParseResult::BadBody},
        {"proposal claims more", setByte(p1, 3, (uint8_t)(p1.size() + 1)), ParseResult::BadBody},
        {"more transforms than present", setByte(p1, 7, 5), ParseResult::BadBody},
        {"fewer transforms than present", setByte(p1, 7, 3), ParseResult::BadBody},
        {"last proposal says more follow", setByte(p1, 0, 2), ParseResult::BadBody},
        {"unknown next word", setByte(p1, 0, 9), ParseResult::BadBody},
        {"spi longer than the proposal", setByte(p1, 6, 200), ParseResult::BadBody},
        {"33 transforms", setByte(p1, 7, 33), ParseResult::TooMany},
        {"nine proposals",
         v2Proposal(false, 1) + v2Proposal(false, 2) + v2Proposal(false, 3) + v2Proposal(false, 4) +
             v2Proposal(false, 5) + v2Proposal(false, 6) + v2Proposal(false, 7) + v2Proposal(false, 8) +
             v2Proposal(true, 9),
         ParseResult::TooMany},
        // The key-length attribute of the first transform claims a long value past its transform.
        {"attribute past its transform", setByte(setByte(p1, 16, 0x00), 19, 9), ParseResult::BadBody},
    };
    for (const Case &c : cases) {
        SaPayload sa;
        EXPECT_EQ(parseSaV2(Bytes{(const uint8_t *)c.body.data(), c.body.size()}, &sa), c.result) << c.name;
    }
}

TEST(IkeMessage, SelectorsAndSmallBodies)
{
    std::string ts = std::string{2, 0, 0, 0} + std::string{7, 6} + be16(16) + be16(0) + be16(65535) +
                     std::string{10, 0, 0, 1} + std::string{10, 0, 0, 9} + std::string{8, 17} + be16(40) + be16(500) +
                     be16(500) + std::string(16, '\0') + std::string(16, '\xff');
    TsPayload out;
    ASSERT_EQ(parseTs(Bytes{(const uint8_t *)ts.data(), ts.size()}, &out), ParseResult::Ok);
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(out.items[0].protocol, 6);
    EXPECT_EQ(out.items[0].end[3], 9);
    EXPECT_EQ(out.items[1].addressLength, 16u);
    EXPECT_EQ(out.items[1].portStart, 500);

    struct Case {
        const char *name;
        std::string body;
    } bad[] = {
        {"count above the items", setByte(ts, 0, 3)}, {"count zero", setByte(ts, 0, 0)},
        {"unknown selector type", setByte(ts, 4, 9)}, {"length not its type's", setByte(ts, 7, 17)},
        {"nine selectors", setByte(ts, 0, 9)},        {"bytes left over", ts + "x"},
    };
    for (const Case &c : bad)
        EXPECT_NE(parseTs(Bytes{(const uint8_t *)c.body.data(), c.body.size()}, &out), ParseResult::Ok) << c.name;

    KePayload ke;
    NotifyPayload n;
    IdPayload id;
    AuthPayload auth;
    std::string three = "abc";
    Bytes b{(const uint8_t *)three.data(), three.size()};
    EXPECT_EQ(parseKeV2(b, &ke), ParseResult::BadBody);
    EXPECT_EQ(parseNotifyV2(b, &n), ParseResult::BadBody);
    EXPECT_EQ(parseId(b, &id), ParseResult::BadBody);
    EXPECT_EQ(parseAuth(b, &auth), ParseResult::BadBody);
    std::string notify = std::string{3, 4} + be16(24) + std::string(3, 'x');
    EXPECT_EQ(parseNotifyV2(Bytes{(const uint8_t *)notify.data(), notify.size()}, &n), ParseResult::BadBody)
        << "spi longer than the notify";
}

TEST(IkeMessage, Udp4500Markers)
{
    size_t offset = 99;
    uint8_t keepalive = 0xff;
    EXPECT_EQ(classifyUdp4500(&keepalive, 1, &offset), Udp4500Kind::Keepalive);
    uint8_t ike[32] = {0, 0, 0, 0};
    EXPECT_EQ(classifyUdp4500(ike, sizeof ike, &offset), Udp4500Kind::Ike);
    EXPECT_EQ(offset, 4u);
    uint8_t esp[16] = {0, 0, 1, 0};
    EXPECT_EQ(classifyUdp4500(esp, sizeof esp, &offset), Udp4500Kind::Esp);
    EXPECT_EQ(classifyUdp4500(esp, 5, &offset), Udp4500Kind::Malformed);
    EXPECT_EQ(classifyUdp4500(esp, 2, &offset), Udp4500Kind::Malformed);
}

// Every cut of a good message keeping its declared length, and every cut with the length
// mended, is refused or parsed inside the bytes given (a copy of exactly the cut's size, so a
// read past it is caught by the sanitizer build).
TEST(IkeMessage, EveryCutIsRefusedOrInside)
{
    for (const std::string &good : {saInit(), mainMode1(), authRequest()}) {
        for (size_t n = 0; n < good.size(); n++) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + (long)n);
            Message m;
            EXPECT_NE(parseMessage(cut.data(), cut.size(), &m), ParseResult::Ok) << n;
            if (n >= IKE_HEADER_SIZE) {
                std::string mended = setLength(std::string(cut.begin(), cut.end()), (uint32_t)n);
                std::vector<uint8_t> exact(mended.begin(), mended.end());
                if (parseMessage(exact.data(), exact.size(), &m) == ParseResult::Ok)
                    expectInside(m, exact);
            }
        }
    }
}

TEST(IkeMessage, RandomCorruptionStaysInside)
{
    std::mt19937 rng(112);
    const std::string goods[] = {saInit(), mainMode1(), authRequest(), mainMode5()};
    int parsed = 0;
    for (int round = 0; round < 4000; round++) {
        std::string d = goods[round % 4];
        int flips = 1 + (int)(rng() % 4);
        for (int k = 0; k < flips; k++)
            d[IKE_HEADER_SIZE + rng() % (d.size() - IKE_HEADER_SIZE)] = (char)rng();
        std::vector<uint8_t> exact(d.begin(), d.end());
        Message m;
        if (parseMessage(exact.data(), exact.size(), &m) != ParseResult::Ok)
            continue;
        parsed++;
        expectInside(m, exact);
        for (size_t k = 0; k < m.count; k++) {
            SaPayload sa;
            if (m.payloads[k].type == (uint8_t)PayloadType::Sa)
                (void)parseSaV2(m.payloads[k].body, &sa);
            if (m.payloads[k].type == (uint8_t)PayloadType::V1Sa)
                (void)parseSaV1(m.payloads[k].body, &sa);
        }
    }
    // Flips inside bodies leave many messages whole: the walk is exercised, not just refused.
    EXPECT_GT(parsed, 100);
}

// Settings of an initiator that never reaches a peer.
ike::Ikev2Config offlineConfig()
{
    ike::Ikev2Config c;
    c.local.family = c.peer.family = 4;
    c.local.bytes[0] = 10;
    c.peer.bytes[0] = 11;
    c.psk = "key";
    c.id = std::string("\x0a\0\0\0", 4);
    return c;
}

// A peer's refusal of the exchange request began: one notify payload.
std::string refusalTo(const std::string &request, uint8_t version, uint8_t exchange, uint8_t flags, uint8_t type,
                      const std::string &notify)
{
    Header h{};
    memcpy(h.spiI, request.data(), 8);
    h.spiR[0] = 1;
    h.majorVersion = version;
    h.exchange = exchange;
    h.flags = flags;
    MessageWriter w(h);
    w.add(type, notify.data(), notify.size());
    return w.finish();
}

// The initiator acts only on the reply of its exchange: random datagrams, its own request
// echoed, a reply with other SPIs or cut, and corrupted copies are dropped; only a well-formed
// reply that refuses (an error notify) ends it.
TEST(IkeMessage, InitiatorDropsWhatIsNotItsReply)
{
    ike::Ikev2Config c = offlineConfig();
    ike::Ikev2Initiator ike(c);
    std::string request = ike.start();
    ASSERT_FALSE(request.empty());
    std::string out;
    std::mt19937 rng(7);
    uint32_t fed = 0;
    auto feed = [&](const std::string &d) {
        std::vector<uint8_t> exact(d.begin(), d.end());
        ike.receive(exact.data(), exact.size(), &out);
        fed++;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(ike.state(), ike::Ikev2State::SaInitSent);
    };
    feed(request); // its own request: no response flag
    std::string reply = request;
    reply[19] = (char)FLAG_V2_RESPONSE;
    reply[8] = 1; // a responder SPI; the payloads are the request's (no KE of the peer's value)
    std::string otherSpi = reply;
    otherSpi[0] ^= 1;
    feed(otherSpi);
    for (size_t n = 0; n < reply.size(); n += 7)
        feed(reply.substr(0, n));
    for (int k = 0; k < 2000; k++) {
        std::string d = k % 2 ? otherSpi : std::string(28 + rng() % 300, '\0');
        for (size_t j = 0; j < d.size(); j += 1 + rng() % 16)
            d[j] = (char)rng();
        if (k % 2)
            d[0] = otherSpi[0]; // still another SPI (a flip may restore the one this exchange has)
        feed(d);
    }
    EXPECT_EQ(ike.dropped(), fed);
    // A reply that refuses: its notify ends the exchange.
    std::string refusal = refusalTo(request, 2, (uint8_t)Exchange::SaInit, FLAG_V2_RESPONSE,
                                    (uint8_t)PayloadType::Notify, std::string{0, 0} + be16(14)); // NO_PROPOSAL_CHOSEN
    ike.receive((const uint8_t *)refusal.data(), refusal.size(), &out);
    EXPECT_EQ(ike.state(), ike::Ikev2State::Failed);
    EXPECT_NE(ike.failure().find("notify 14"), std::string::npos) << ike.failure();
}

// The IKEv1 initiator, before it has keys: its own request echoed, other versions and SPIs,
// cuts, random bytes and encrypted messages of every exchange are dropped; a refusal in the
// clear ends it.
TEST(IkeMessage, Ikev1InitiatorDropsWhatIsNotItsReply)
{
    ike::Ikev1Config c = offlineConfig();
    ike::Ikev1Initiator ike(c);
    std::string request = ike.start();
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(request[17], 0x10);
    EXPECT_EQ(request[18], (char)Exchange::V1IdentityProtection);
    std::string out;
    uint32_t fed = 0;
    auto feed = [&](const std::string &d) {
        std::vector<uint8_t> exact(d.begin(), d.end());
        ike.receive(exact.data(), exact.size(), &out);
        fed++;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(ike.state(), ike::Ikev1State::SaSent) << fed;
    };
    auto with = [](std::string d, size_t at, char value) {
        d[at] = value;
        return d;
    };
    std::string reply = with(request, 8, 1); // a responder SPI
    struct {
        const char *what;
        std::string datagram;
    } cases[] = {
        {"its own request", request},
        {"another version", with(reply, 17, 0x20)},
        {"another initiator SPI", with(reply, 0, (char)(reply[0] ^ 1))},
        {"Main Mode encrypted before the keys", with(std::string(reply.substr(0, 28)) + std::string(32, 'x'), 19, 1)},
        {"Quick Mode", with(with(reply, 18, (char)Exchange::V1Quick), 19, 1)},
        {"an encrypted informational", with(with(reply, 18, (char)Exchange::V1Informational), 19, 1)},
        {"another exchange", with(reply, 18, (char)Exchange::V1Aggressive)},
    };
    for (auto &k : cases) {
        std::string d = k.datagram;
        if (d.size() >= 28) {
            uint32_t n = (uint32_t)d.size();
            d.replace(24, 4, be32(n));
        }
        SCOPED_TRACE(k.what);
        feed(d);
    }
    for (size_t n = 0; n < reply.size(); n += 5)
        feed(reply.substr(0, n));
    std::mt19937 rng(11);
    for (int k = 0; k < 1000; k++) {
        std::string d(28 + rng() % 300, '\0');
        for (char &b : d)
            b = (char)rng();
        d[17] = 0x10;
        feed(d);
    }
    EXPECT_EQ(ike.dropped(), fed);
    // A refusal in the clear, as a peer without an acceptable proposal sends it.
    std::string refusal = refusalTo(request, 1, (uint8_t)Exchange::V1Informational, 0, (uint8_t)PayloadType::V1Notify,
                                    be32(1) + std::string{1, 0} + be16(14)); // NO-PROPOSAL-CHOSEN
    ike.receive((const uint8_t *)refusal.data(), refusal.size(), &out);
    EXPECT_EQ(ike.state(), ike::Ikev1State::Failed);
    EXPECT_NE(ike.failure().find("notify 14"), std::string::npos) << ike.failure();
}

} // namespace
