// A port's families through the new-state exchange, the endpoint ids, request addressing and
// the answers the command endpoint writes back.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "printed.h"
#include "xip2Port.h"

namespace {

// The values of the five families in an indication, in port order (6, 17, 1000, 4106, 4117).
std::vector<uint32_t> indicate(Xip2PortState &p)
{
    x_new_state_ind_t ind;
    p.BuildNewState(&ind, 0x77);
    EXPECT_EQ(ind.h.code, 0x10);
    EXPECT_EQ(ind.h.error, 0xFE);
    EXPECT_EQ(ind.h.word2, 254);
    EXPECT_EQ(ind.h.owner, 254u);
    EXPECT_EQ(ind.h.endpoint, 254u);
    EXPECT_EQ(ind.constant, 1280u);
    EXPECT_EQ(ind.jobId, 0x77u);
    EXPECT_EQ(ind.count, 5u);
    std::vector<uint32_t> v;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(ind.states[i].type, Xip2PortState::kTypes[i]);
        v.push_back(ind.states[i].value);
    }
    return v;
}

// The formatter's response with (type, value) entries.
Xip2PortState::ResponseResult respond(Xip2PortState &p, std::vector<std::pair<uint32_t, uint32_t>> entries)
{
    std::vector<uint8_t> buf(24 + 8 * (entries.size() + 1));
    x_new_state_res_t *r = (x_new_state_res_t *)buf.data();
    r->value = 0x1234;
    r->count = (uint32_t)entries.size();
    for (size_t i = 0; i < entries.size(); i++)
        r->states[i] = {entries[i].first, entries[i].second};
    return p.ApplyResponse(r);
}

std::vector<std::pair<uint32_t, uint32_t>> acks(std::vector<uint32_t> values)
{
    std::vector<std::pair<uint32_t, uint32_t>> e;
    for (size_t i = 0; i < values.size(); i++)
        e.push_back({Xip2PortState::kTypes[i], values[i]});
    return e;
}

TEST(Xip2Port, FamiliesBecomeAvailableOnlyOnceTheFormatterAcknowledged)
{
    Xip2PortState p;
    EXPECT_EQ(p.available, 0xC0) << "the types not tied to the network state are always open";
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(respond(p, acks({0, 0, 0, 0, 0})).allDownsAcked);
    EXPECT_EQ(p.formatterValue, 0x1234u);

    // IPv4 up: TCP and UDP over IPv4 reported up, available after the acknowledgement.
    ASSERT_TRUE(p.Changes(0x03, 1));
    EXPECT_EQ(p.NetState(0x03, 1), 0);
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(p.available, 0xC0) << "not before the formatter acknowledged";
    EXPECT_EQ(p.MayOpen(6, true), kXip2FamilyDown);
    respond(p, acks({1, 1, 0, 0, 0}));
    EXPECT_EQ(p.available, 0xC3);
    EXPECT_EQ(p.MayOpen(6, true), 0u);
    EXPECT_FALSE(p.Changes(0x03, 2)) << "a second up is ignored";

    // IPv4 down: its endpoints go, the family stays closed through an up reported before the
    // formatter acknowledged the down.
    ASSERT_TRUE(p.Changes(0x03, 0));
    EXPECT_EQ(p.NetState(0x03, 0), 0x03);
    EXPECT_EQ(p.available, 0xC0);
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(p.NetState(0x03, 1), 0);
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
    respond(p, {{6, 1}, {17, 1}}); // an up acknowledged while the down is not
    EXPECT_EQ(p.available, 0xC0);
    EXPECT_FALSE(respond(p, acks({0, 0, 0, 0, 0})).allDownsAcked) << "the last indication's downs still wait";
    EXPECT_TRUE(respond(p, acks({1, 1, 0, 0, 0})).allDownsAcked);
    EXPECT_EQ(p.available, 0xC3);

    // IPv6 up and an address change: 2 for its two types.
    p.NetState(0x30, 1);
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{1, 1, 0, 1, 1}));
    respond(p, acks({1, 1, 0, 1, 1}));
    p.NetState(0x30, 2);
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{1, 1, 0, 2, 2}));
    EXPECT_EQ(p.available, 0xF3);

    // Shutdown: every family down, the IPv4 and IPX kinds terminated.
    EXPECT_EQ(p.NetState(0, 0), 0x07);
    EXPECT_EQ(p.available, 0);
    EXPECT_EQ(p.up, 0);
    EXPECT_FALSE(p.Active());
    EXPECT_EQ(indicate(p), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST(Xip2Port, ResponseFaultsAreCountedAndTheRestApplies)
{
    Xip2PortState p;
    p.NetState(0x03, 1);
    indicate(p);
    Printed printed;
    // An unknown type among the entries, and entries in another order than the port's.
    Xip2PortState::ResponseResult r = respond(p, {{17, 1}, {999, 1}, {6, 1}, {1000, 0}});
    EXPECT_EQ(r.unknownTypes, 1);
    EXPECT_EQ(p.available, 0xC3);
    EXPECT_TRUE(printed.has("XPort not found")) << printed.text();
    EXPECT_EQ(p.acks[2], 0u);

    // An acknowledgement of a down never sent: logged, and the family is not held for ever.
    respond(p, {{4106, 0}, {4117, 0}}); // the first indication's downs
    Printed printed2;
    r = respond(p, {{4106, 0}});
    EXPECT_EQ(r.belowZero, 1);
    EXPECT_TRUE(printed2.has("Protocol Down sync < 0: -1")) << printed2.text();
    EXPECT_EQ(p.downs[3], 0);
    p.NetState(0x30, 1);
    indicate(p);
    respond(p, {{4106, 1}, {4117, 1}});
    EXPECT_EQ(p.available & 0x30, 0x30);

    // A response holding no entry changes nothing but the recorded value.
    uint8_t before = p.available;
    EXPECT_TRUE(respond(p, {}).allDownsAcked);
    EXPECT_EQ(p.available, before);
}

TEST(Xip2Port, WhichOpensAreAllowed)
{
    Xip2PortState p;
    p.available = 0xC0 | kXip2BitUdp4 | kXip2BitIpx;
    struct Case {
        uint32_t type;
        bool create;
        uint32_t status;
    } cases[] = {
        {9001, true, 0},
        {9002, true, 0},
        {17, true, 0},
        {1000, true, 0},
        {6, true, kXip2FamilyDown},
        {4106, true, kXip2FamilyDown},
        {1256, true, kXip2FamilyDown},
        {5, true, kXip2CannotOpen},
        {17, false, 0},
        {1000, false, 0},
        {4117, false, kXip2CannotOpen},
        {6, false, kXip2CannotOpen},
        {9002, false, kXip2CannotOpen},
    };
    for (const Case &c : cases)
        EXPECT_EQ(p.MayOpen(c.type, c.create), c.status) << c.type << " create " << c.create;
    EXPECT_EQ(Xip2ErrorToWire(p.MayOpen(5, true)), 49);
    EXPECT_EQ(Xip2ErrorToWire(p.MayOpen(6, true)), 52);
}

TEST(Xip2Port, EndpointIdsNeverNameAnotherEndpoint)
{
    Xip2EndpointMap map;
    Xip2Addressable a, b, c, d;
    ASSERT_EQ(map.Add(&a), 0);
    ASSERT_EQ(map.Add(&b), 0);
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(b.id, 2u);
    map.Remove(&a);
    ASSERT_EQ(map.Add(&c), 0);
    EXPECT_NE(c.id, 1u) << "a stale id is not handed out again at once";
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(map.Find(c.id), &c);

    // The counter skips the ids with a meaning of their own and the ids in use.
    map.SetNextId(253);
    Xip2Addressable e[4];
    for (Xip2Addressable &x : e)
        ASSERT_EQ(map.Add(&x), 0);
    EXPECT_EQ(e[0].id, 253u);
    EXPECT_EQ(e[1].id, 255u);
    map.SetNextId(0xFFFFFFFEu);
    ASSERT_EQ(map.Add(&d), 0);
    EXPECT_EQ(d.id, 0xFFFFFFFEu);
    Xip2Addressable w;
    ASSERT_EQ(map.Add(&w), 0);
    EXPECT_EQ(w.id, 1u) << "round past 0xFFFFFFFF and 0 to the first free id";
    Xip2Addressable x;
    ASSERT_EQ(map.Add(&x), 0);
    EXPECT_EQ(x.id, 4u) << "2 and 3 are still b's and c's";

    // A full map refuses.
    Xip2EndpointMap full;
    std::vector<Xip2Addressable> many(Xip2EndpointMap::kSlots + 1);
    for (int i = 0; i < Xip2EndpointMap::kSlots; i++)
        ASSERT_EQ(full.Add(&many[i]), 0);
    EXPECT_EQ(full.Add(&many.back()), -1);
    EXPECT_EQ(full.Count(), Xip2EndpointMap::kSlots);
}

// A command endpoint, one bound stream endpoint, one waiting for its channel.
class Dispatch : public testing::Test, public Xip2RequestSink {
protected:
    void SetUp() override
    {
        command.command = true;
        map.Add(&command);
        bound.owner = 0x5150;
        bound.state = kXip2StUnbound;
        bound.kind = kXip2BitTcp4;
        map.Add(&bound);
        waiting.owner = 0x6160;
        waiting.state = kXip2StWaitChannel;
        map.Add(&waiting);
    }
    uint32_t Handle(const Xip2MsgEntry *entry, Xip2Addressable *endpoint, uint8_t *, size_t, bool *pending) override
    {
        handled.push_back({entry->code, endpoint});
        *pending = keep;
        return result;
    }
    void NewStateResponse(const x_new_state_res_t *res) override { responses.push_back(res->count); }
    void DatagramOut(uint8_t *, size_t length) override { datagrams.push_back(length); }

    // A request with a header and body words; its answer (empty: none).
    std::vector<uint8_t> send(uint8_t code, uint32_t owner, uint32_t id, std::vector<uint32_t> body = {})
    {
        std::vector<uint8_t> m(4096, 0);
        uint8_t h[12] = {code, 0, 0x12, 0x34};
        for (int i = 0; i < 4; i++) {
            h[4 + i] = (uint8_t)(owner >> (24 - 8 * i));
            h[8 + i] = (uint8_t)(id >> (24 - 8 * i));
        }
        memcpy(m.data(), h, 12);
        for (size_t i = 0; i < body.size(); i++)
            for (int k = 0; k < 4; k++)
                m[12 + 4 * i + k] = (uint8_t)(body[i] >> (24 - 8 * k));
        size_t n = Xip2Dispatch(map, &command, *this, m.data(), 12 + 4 * body.size(), m.size());
        m.resize(n);
        return m;
    }

    Xip2EndpointMap map;
    Xip2Addressable command, bound, waiting;
    std::vector<std::pair<uint32_t, Xip2Addressable *>> handled;
    std::vector<uint32_t> responses;
    std::vector<size_t> datagrams;
    uint32_t result = kXip2Ok;
    bool keep = false;
};

TEST_F(Dispatch, TheAnswerToEachRequest)
{
    struct Case {
        const char *name;
        uint8_t code;
        uint32_t owner;
        bool toBound; // else to an id that is not in the map
        std::vector<uint32_t> body;
        uint32_t handlerResult;
        uint8_t answer, error;
        size_t size;
        bool handled;
    } cases[] = {
        {"bind to an unknown endpoint", 0x15, 0x5150, false, {0, 0, 0}, 0, 0x14, 4, 24, false},
        {"unbind of an endpoint that is gone", 0x29, 0x5150, false, {}, 0, 0x28, 0, 12, false},
        {"bind with another owner", 0x15, 0x9999, true, {0, 0, 0}, 0, 0x14, 4, 24, false},
        {"bind by any owner", 0x15, 0xFFFFFFFF, true, {0, 0, 0}, 0, 0x14, 0, 24, true},
        {"connect before the bind", 0x1b, 0x5150, true, {0}, 0, 0x19, 6, 12, false},
        {"close of an unbound endpoint", 0x17, 0x5150, true, {}, 0, 0x16, 0, 12, true},
        {"handler status the map lacks", 0x17, 0x5150, true, {}, 61, 0x16, 8, 12, true},
        {"handler status 0x31b0018", 0x17, 0x5150, true, {}, kXip2Outstanding, 0x16, 24, 12, true},
        {"open to the command endpoint", 0x22, 0, false, {6, 0}, kXip2FamilyDown, 0x21, 52, 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        handled.clear();
        result = c.handlerResult;
        std::vector<uint8_t> a = send(c.code, c.owner, c.toBound ? bound.id : 0x4444, c.body);
        ASSERT_EQ(a.size(), c.size);
        EXPECT_EQ(a[0], c.answer);
        EXPECT_EQ(a[1], c.error);
        EXPECT_EQ(a[2], 0x12) << "the word at offset 2 comes back";
        EXPECT_EQ(a[3], 0x34);
        EXPECT_EQ(a[8] << 24 | a[9] << 16 | a[10] << 8 | a[11], (int)(c.toBound ? bound.id : 0x4444));
        EXPECT_EQ(handled.size(), c.handled ? 1u : 0u);
    }
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.back().second, &command);
    // An information request for an endpoint waiting for its channel is out of state.
    std::vector<uint8_t> a = send(0x20, 0x6160, waiting.id);
    ASSERT_EQ(a.size(), 56u);
    EXPECT_EQ(a[1], 6);
}

TEST_F(Dispatch, WhatIsNotAnsweredNow)
{
    keep = true;
    EXPECT_TRUE(send(0x17, 0x5150, bound.id).empty()) << "a kept request is answered later";
    keep = false;
    EXPECT_TRUE(send(0x11, 254, 254, {1, 0, 2, 6, 1, 17, 1}).empty());
    EXPECT_EQ(responses, std::vector<uint32_t>{2});
    EXPECT_TRUE(send(0x2b, 0x5150, bound.id, {0, 0, 0, 0}).empty());
    EXPECT_EQ(datagrams, std::vector<size_t>{28});
    Printed printed;
    EXPECT_TRUE(send(0x77, 1, 2).empty());
    EXPECT_TRUE(printed.has("Bad Message 119 to 1 2")) << printed.text();
    std::vector<uint8_t> tiny(8, 0x22);
    EXPECT_EQ(Xip2Dispatch(map, &command, *this, tiny.data(), tiny.size(), tiny.size()), 0u);
    EXPECT_TRUE(handled.size() == 1u) << "only the kept request reached a handler";
}

TEST_F(Dispatch, ABodyThatCannotBeReadIsAnsweredWithItsError)
{
    // A bind whose address is longer than the field: bad address, header only.
    std::vector<uint32_t> body = {0, 0, 33};
    for (int i = 0; i < 9; i++)
        body.push_back(0x00020000);
    std::vector<uint8_t> a = send(0x15, 0x5150, bound.id, body);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0], 0x14);
    EXPECT_EQ(a[1], 1);
    EXPECT_TRUE(handled.empty());
    // A bind shorter than its fixed words: protocol error.
    a = send(0x15, 0x5150, bound.id, {0});
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[1], 29);
}

} // namespace
