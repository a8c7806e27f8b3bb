// The message set: each body from its wire bytes to its host fields and back, the table that
// drives the dispatch, the error map, and the bounds on what the formatter sends.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "printed.h"
#include "xip2Msg.h"

namespace {

// Big-endian wire bytes.
struct Wire {
    std::vector<uint8_t> b;
    Wire &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Wire &u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Wire &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Wire &header(uint8_t code, uint16_t word2 = 0xABCD, uint32_t owner = 0x01020304, uint32_t id = 0x0A0B0C0D)
    {
        return u8(code).u8(0).u16(word2).u32(owner).u32(id);
    }
    // A socket address: family, port, address bytes, then zeros up to length.
    Wire &addr(uint16_t family, uint16_t port, std::vector<uint8_t> address, size_t length)
    {
        size_t start = b.size();
        u16(family).u16(port);
        for (uint8_t a : address)
            u8(a);
        while (b.size() - start < length)
            u8(0);
        return *this;
    }
};

uint32_t u32At(const std::vector<uint8_t> &m, size_t at)
{
    uint32_t v;
    memcpy(&v, m.data() + at, 4);
    return v;
}

uint16_t u16At(const std::vector<uint8_t> &m, size_t at)
{
    uint16_t v;
    memcpy(&v, m.data() + at, 2);
    return v;
}

struct RoundTrip {
    const char *name;
    std::vector<uint8_t> wire;
    std::function<void(const std::vector<uint8_t> &)> host; // the host fields after intake
    uint8_t answer; // the code the answer carries (0: the message is not answered)
    size_t answerSize;
};

std::vector<RoundTrip> roundTrips()
{
    std::vector<uint8_t> v4 = {127, 0, 0, 1};
    std::vector<uint8_t> v6(16, 0);
    v6[15] = 1;
    return {
        {"open, option of 2 bytes", Wire().header(0x22).u32(6).u32(2).u16(0x1234).b,
         [](const std::vector<uint8_t> &m) {
             const x_open_req_t *r = (const x_open_req_t *)m.data();
             EXPECT_EQ(r->protocol, 6u);
             EXPECT_EQ(r->optLength, 2u);
             EXPECT_EQ(r->opt.opt16, 0x1234);
         },
         0x21, 22},
        {"open, option of 4 bytes", Wire().header(0x22).u32(9002).u32(4).u32(0x11223344).b,
         [](const std::vector<uint8_t> &m) {
             const x_open_req_t *r = (const x_open_req_t *)m.data();
             EXPECT_EQ(r->protocol, 9002u);
             EXPECT_EQ(r->opt.opt32, 0x11223344u);
         },
         0x21, 24},
        {"open, no option", Wire().header(0x22).u32(17).u32(0).b,
         [](const std::vector<uint8_t> &m) { EXPECT_EQ(((const x_open_req_t *)m.data())->optLength, 0u); }, 0x21, 20},
        {"bind, IPv4 address", Wire().header(0x15).u32(0x55).u32(3).u32(16).addr(2, 9100, v4, 16).b,
         [](const std::vector<uint8_t> &m) {
             const x_bind_req_t *r = (const x_bind_req_t *)m.data();
             EXPECT_EQ(r->handle, 0x55u);
             EXPECT_EQ(r->queueLength, 3u);
             EXPECT_EQ(r->addrLength, 16u);
             EXPECT_EQ(u16At(m, 24), 2); // the family in host order
             EXPECT_EQ(m[26], 9100 >> 8); // port and address stay in network order
             EXPECT_EQ(m[28], 127);
         },
         0x14, 40},
        {"bind, no address", Wire().header(0x15).u32(1).u32(0).u32(0).b,
         [](const std::vector<uint8_t> &m) { EXPECT_EQ(((const x_bind_req_t *)m.data())->addrLength, 0u); }, 0x14, 24},
        {"connect, IPv6 address", Wire().header(0x1b).u32(28).addr(28, 80, v6, 28).b,
         [](const std::vector<uint8_t> &m) {
             EXPECT_EQ(u32At(m, 12), 28u);
             EXPECT_EQ(u16At(m, 16), 28);
         },
         0x19, 12},
        {"accept", Wire().header(0x13).u32(7).u32(0x99).b,
         [](const std::vector<uint8_t> &m) {
             const x_accept_req_t *r = (const x_accept_req_t *)m.data();
             EXPECT_EQ(r->sequence, 7u);
             EXPECT_EQ(r->acceptor, 0x99u);
         },
         0x12, 16},
        {"orderly release", Wire().header(0x25).u32(0xCAFE).b,
         [](const std::vector<uint8_t> &m) { EXPECT_EQ(u32At(m, 12), 0xCAFEu); }, 0x24, 16},
        {"disconnect", Wire().header(0x1e).u32(3).u32(0).b,
         [](const std::vector<uint8_t> &m) { EXPECT_EQ(u32At(m, 12), 3u); }, 0x1c, 20},
        {"information", Wire().header(0x20).b, [](const std::vector<uint8_t> &) {}, 0, 0},
        {"unbind", Wire().header(0x29).b, [](const std::vector<uint8_t> &) {}, 0x28, 12},
        {"close", Wire().header(0x17).b, [](const std::vector<uint8_t> &) {}, 0x16, 12},
        {"system information", Wire().header(0x27).u32(1).u32(0).u32(6).u32(4).u32(0x0A000001).b,
         [](const std::vector<uint8_t> &m) {
             const x_sys_info_req_t *r = (const x_sys_info_req_t *)m.data();
             EXPECT_EQ(r->operation, 1u);
             EXPECT_EQ(r->id, 6u);
             EXPECT_EQ(r->dataLength, 4u);
             EXPECT_EQ(m[28], 0x0A); // data stays as sent
         },
         0x26, 32},
        {"datagram out", Wire().header(0x2b).u32(0).u32(1).u32(16).u32(3).addr(2, 53, v4, 16).u8('a').u8('b').u8('c').b,
         [](const std::vector<uint8_t> &m) {
             const x_unitdata_t *r = (const x_unitdata_t *)m.data();
             EXPECT_EQ(r->more, 1u);
             EXPECT_EQ(r->addrLength, 16u);
             EXPECT_EQ(r->dataLength, 3u);
             EXPECT_EQ(u16At(m, 28), 2);
             EXPECT_EQ(m[44], 'a');
         },
         0, 0},
    };
}

TEST(Xip2Msg, EachBodyFromTheWireToItsFieldsAndBack)
{
    for (const RoundTrip &t : roundTrips()) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> m = t.wire;
        const Xip2MsgEntry *entry = nullptr;
        ASSERT_EQ(Xip2MsgIntake(m.data(), m.size(), &entry), 0u);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->code, t.wire[0]);
        const x_generic_msg_t *h = (const x_generic_msg_t *)m.data();
        EXPECT_EQ(h->word2, 0xABCD);
        EXPECT_EQ(h->owner, 0x01020304u);
        EXPECT_EQ(h->endpoint, 0x0A0B0C0Du);
        t.host(m);
        if (t.answer == 0)
            continue;
        // The answer is the request's own buffer under the response code: the same bytes
        // come back, the word at offset 2 among them.
        EXPECT_EQ(entry->response, t.answer);
        m[0] = t.answer;
        m.resize(kXip2IndicationSize);
        size_t size = Xip2MsgOutbound(m.data(), m.size());
        ASSERT_EQ(size, t.answerSize);
        std::vector<uint8_t> expected(t.wire.begin(), t.wire.begin() + (long)std::min(size, t.wire.size()));
        expected[0] = t.answer;
        EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + (long)expected.size()), expected);
    }
}

TEST(Xip2Msg, NewStateResponseConvertsTheStatesItHolds)
{
    // count in the message, states in the datagram, the count kept after intake
    struct Case {
        uint32_t count;
        uint32_t present;
        uint32_t kept;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {5, 5, 5}, {5, 2, 2}, {0xFFFFFFFF, 4, 4}, {6, 6, 6}};
    const uint32_t types[] = {6, 17, 1000, 4106, 4117, 9001};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Wire w;
        w.header(0x11, 254, 254, 254).u32(77).u32(0).u32(c.count);
        for (uint32_t i = 0; i < c.present; i++)
            w.u32(types[i]).u32(i % 2);
        std::vector<uint8_t> m = w.b;
        const Xip2MsgEntry *entry;
        ASSERT_EQ(Xip2MsgIntake(m.data(), m.size(), &entry), 0u);
        const x_new_state_res_t *r = (const x_new_state_res_t *)m.data();
        EXPECT_EQ(r->value, 77u);
        EXPECT_EQ(r->count, c.kept);
        for (uint32_t i = 0; i < c.kept; i++) {
            EXPECT_EQ(r->states[i].type, types[i]);
            EXPECT_EQ(r->states[i].value, i % 2);
        }
        EXPECT_EQ(entry->response, 0); // the formatter's response is not answered
    }
}

TEST(Xip2Msg, TheCardsIndicationsOnTheWire)
{
    std::vector<uint8_t> m(kXip2IndicationSize, 0xEE);
    x_new_state_ind_t *ind = (x_new_state_ind_t *)m.data();
    ind->h = {0x10, 0xFE, 254, 254, 254};
    ind->constant = 1280;
    ind->jobId = 0x1234;
    ind->count = 5;
    const uint32_t types[] = {6, 17, 1000, 4106, 4117};
    for (int i = 0; i < 5; i++)
        ind->states[i] = {types[i], i == 0 ? 1u : 0u};
    ASSERT_EQ(Xip2MsgOutbound(m.data(), m.size()), 64u);
    Wire w;
    w.u8(0x10).u8(0xFE).u16(254).u32(254).u32(254).u32(1280).u32(0x1234).u32(5);
    for (int i = 0; i < 5; i++)
        w.u32(types[i]).u32(i == 0 ? 1 : 0);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 64), w.b);
    EXPECT_EQ(m[64], 0xEE); // nothing past the message is touched

    // A connection indication with an IPv4 caller, and an information answer.
    std::vector<uint8_t> c(kXip2IndicationSize, 0);
    x_conn_ind_t *ci = (x_conn_ind_t *)c.data();
    ci->h = {0x1a, 0, 0, 0x44, 0x55};
    ci->sequence = 9;
    ci->addrLength = 16;
    uint16_t family = 2;
    memcpy(ci->addr, &family, 2);
    ci->addr[2] = 0x23;
    ci->addr[3] = 0x8C;
    ASSERT_EQ(Xip2MsgOutbound(c.data(), c.size()), 36u);
    Wire wc;
    wc.header(0x1a, 0, 0x44, 0x55).u32(9).u32(16).addr(2, 0x238C, {}, 16);
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 36), wc.b);

    std::vector<uint8_t> d(kXip2IndicationSize, 0);
    x_discon_ind_t *di = (x_discon_ind_t *)d.data();
    di->h = {0x1d, 0, 0, 1, 2};
    di->sequence = 1;
    di->jobId = 2;
    di->reason = 54;
    ASSERT_EQ(Xip2MsgOutbound(d.data(), d.size()), 24u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 24), Wire().header(0x1d, 0, 1, 2).u32(1).u32(2).u32(54).b);
}

TEST(Xip2Msg, WhatTheFormatterSendsIsBoundedByTheDatagram)
{
    std::vector<uint8_t> v4 = {10, 0, 0, 1};
    struct Case {
        const char *name;
        std::vector<uint8_t> wire;
        uint32_t status;
        uint8_t wireCode;
    } cases[] = {
        {"bind address past the 32-byte field", Wire().header(0x15).u32(0).u32(0).u32(33).addr(2, 1, v4, 33).b,
         kXip2BadAddress, 1},
        {"bind IPv4 address longer than its family's", Wire().header(0x15).u32(0).u32(0).u32(20).addr(2, 1, v4, 20).b,
         kXip2BadAddress, 1},
        {"bind address of one byte", Wire().header(0x15).u32(0).u32(0).u32(1).u8(0).b, kXip2BadAddress, 1},
        {"bind address past the datagram", Wire().header(0x15).u32(0).u32(0).u32(16).addr(2, 1, v4, 8).b,
         kXip2BadAddress, 1},
        {"connect IPv6 address of 32 bytes", Wire().header(0x1b).u32(32).addr(28, 1, {}, 32).b, kXip2BadAddress, 1},
        {"open option past the datagram", Wire().header(0x22).u32(6).u32(4).u16(1).b, kXip2BadOption, 2},
        {"open without its option length", Wire().header(0x22).u32(6).b, kXip2ProtocolError, 29},
        {"system information without its data length", Wire().header(0x27).u32(1).u32(0).u32(6).b, kXip2ProtocolError,
         29},
        {"datagram data past the datagram", Wire().header(0x2b).u32(0).u32(0).u32(16).u32(100).addr(2, 1, v4, 16).b,
         kXip2BadData, 10},
        {"datagram address and data past the datagram",
         Wire().header(0x2b).u32(0).u32(0).u32(16).u32(4).addr(2, 1, v4, 16).b, kXip2BadData, 10},
        {"datagram data length that wraps round with the address",
         Wire().header(0x2b).u32(0).u32(0).u32(16).u32(0xFFFFFFF8).addr(2, 1, v4, 16).b, kXip2BadData, 10},
        {"new-state response without its count", Wire().header(0x11).u32(0).b, kXip2ProtocolError, 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> m = c.wire;
        const Xip2MsgEntry *entry;
        uint32_t status = Xip2MsgIntake(m.data(), m.size(), &entry);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Xip2ErrorToWire(status), c.wireCode);
        ASSERT_NE(entry, nullptr); // still answered: the header was read
        EXPECT_EQ(((x_generic_msg_t *)m.data())->endpoint, 0x0A0B0C0Du);
    }
    // Shorter than a header: nothing to answer.
    uint8_t shortMsg[11] = {0x22};
    const Xip2MsgEntry *entry = &kXip2MsgTable[0];
    EXPECT_EQ(Xip2MsgIntake(shortMsg, sizeof shortMsg, &entry), kXip2ProtocolError);
    EXPECT_EQ(entry, nullptr);

    // The card's own messages are refused when they do not fit the buffer, untouched.
    std::vector<uint8_t> m(40, 0);
    x_bind_ack_t *a = (x_bind_ack_t *)m.data();
    a->h.code = 0x14;
    a->addrLength = 28;
    std::vector<uint8_t> before = m;
    EXPECT_EQ(Xip2MsgOutbound(m.data(), m.size()), 0u);
    EXPECT_EQ(m, before);
    a->addrLength = 40; // past the address field
    m.resize(kXip2IndicationSize);
    EXPECT_EQ(Xip2MsgOutbound(m.data(), m.size()), 0u);
    // A buffer shorter than the words the length is read from: nothing is read or written.
    for (uint8_t code : {0x10, 0x14, 0x18, 0x1a, 0x1f, 0x21, 0x26, 0x2a}) {
        std::vector<uint8_t> small(14, 0);
        small[0] = code;
        std::vector<uint8_t> copy = small;
        EXPECT_EQ(Xip2MsgOutbound(small.data(), small.size()), 0u) << (int)code;
        EXPECT_EQ(small, copy);
    }
    // Lengths whose sum wraps round are refused.
    x_unitdata_t *u = (x_unitdata_t *)m.data();
    u->h.code = 0x2a;
    u->addrLength = 16;
    u->dataLength = 0xFFFFFFF0u;
    EXPECT_EQ(Xip2MsgOutbound(m.data(), m.size()), 0u);
    m[0] = 0x22; // a request is not sent by the card
    EXPECT_EQ(Xip2MsgOutbound(m.data(), m.size()), 0u);
}

TEST(Xip2Msg, AnUnknownCodeIsABadMessage)
{
    for (uint8_t code : {(uint8_t)0x00, (uint8_t)0x2C, (uint8_t)0x99, (uint8_t)0x21 /* the card's own */}) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> m = Wire().header(code, 0, 5, 6).b;
        const Xip2MsgEntry *entry;
        Printed printed;
        EXPECT_NE(Xip2MsgIntake(m.data(), m.size(), &entry), 0u);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->code, kXip2TableEnd);
        EXPECT_EQ(entry->response, 0);
        char line[64];
        snprintf(line, sizeof line, "Bad Message %d to 5 6", code);
        EXPECT_TRUE(printed.has(line)) << printed.text();
    }
}

TEST(Xip2Msg, TheMessageTable)
{
    struct Row {
        uint8_t code, response;
        uint32_t states;
        bool in, out;
    } rows[] = {
        {0x10, 0, 0, false, true},        {0x11, 0, 0, true, false},        {0x22, 0x21, 0x001, true, false},
        {0x21, 0, 0, false, true},        {0x15, 0x14, 0x002, true, false}, {0x14, 0, 0, false, true},
        {0x1b, 0x19, 0x808, true, false}, {0x19, 0, 0, false, true},        {0x18, 0, 0, false, true},
        {0x1a, 0, 0, false, true},        {0x20, 0x1f, 0xb7b, true, false}, {0x1f, 0, 0, false, true},
        {0x13, 0x12, 0x020, true, false}, {0x12, 0, 0, false, true},        {0x29, 0x28, 0x828, true, false},
        {0x28, 0, 0, false, true},        {0x17, 0x16, 0x00a, true, false}, {0x16, 0, 0, false, true},
        {0x25, 0x24, 0x240, true, false}, {0x24, 0, 0, false, true},        {0x23, 0, 0, false, true},
        {0x1e, 0x1c, 0x370, true, false}, {0x1c, 0, 0, false, true},        {0x1d, 0, 0, false, true},
        {0x27, 0x26, 0, true, false},     {0x26, 0, 0, false, true},        {0x2b, 0, 0, true, false},
        {0x2a, 0, 0, false, true},
    };
    EXPECT_EQ(kXip2MsgTableSize, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(kXip2MsgTable[kXip2MsgTableSize].code, kXip2TableEnd);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        const Xip2MsgEntry *e = Xip2LookupMsgEntry(r.code);
        EXPECT_EQ(e->code, r.code);
        EXPECT_EQ(e->response, r.response);
        EXPECT_EQ(e->states, r.states);
        EXPECT_EQ(e->netToHost != nullptr, r.in);
        EXPECT_EQ(e->hostToNet != nullptr && e->sizeOf != nullptr, r.out);
    }
    EXPECT_EQ(Xip2LookupMsgEntry(0x30)->code, kXip2TableEnd);
}

TEST(Xip2Msg, TheErrorMap)
{
    struct Row {
        uint32_t internal;
        uint8_t wire;
    } rows[] = {
        {0x31b0008, 8},
        {0, 0},
        {0x31b0000, 0},
        {0x31b0001, 1},
        {0x31b0002, 2},
        {0x31b0004, 4},
        {0x31b0005, 5},
        {0x31b0006, 6},
        {0x31b0007, 7},
        {0x31b000a, 10},
        {0x31b0010, 16},
        {0x31b0012, 18},
        {0x31b0015, 21},
        {0x31b0017, 23},
        {0x31b0018, 24},
        {0x31b0019, 25},
        {0x31b001a, 26},
        {0x31b001b, 27},
        {0x31b001d, 29},
        {0x31b0031, 49},
        {0x31b0034, 52},
        {0x31b0035, 53},
        {14, 1},
        {41, 29},
        {42, 29},
        {43, 29},
        {45, 18},
        {46, 18},
        {47, 18},
        {48, 23},
        {49, 1},
        {51, 52},
        {54, 54},
        // unmapped: a status of the offload, raw socket errors, the end marker itself
        {0x31b0003, 8},
        {0x31b00fe, 8},
        {55, 8},
        {61, 8},
        {0xFFFFFFFF, 8},
    };
    EXPECT_EQ(kXip2ErrorMapSize, 33u);
    for (const Row &r : rows)
        EXPECT_EQ(Xip2ErrorToWire(r.internal), r.wire) << std::hex << r.internal;
}

} // namespace
