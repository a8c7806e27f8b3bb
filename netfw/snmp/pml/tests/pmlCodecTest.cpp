// The PML codec on its own, as tables of bytes. Every datagram is decoded from a buffer of
// exactly its length, and every cut-short copy of a reply is decoded too, so a read past the
// end shows under the sanitizers.
#include <errno.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pmlCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Oid = std::vector<uint32_t>;

Oid ent(std::initializer_list<uint32_t> tail)
{
    Oid o = {1, 3, 6, 1, 4, 1, PML_ENTERPRISE};
    o.insert(o.end(), tail);
    return o;
}

Oid mib(uint32_t subtree, std::initializer_list<uint32_t> tail)
{
    Oid o = {1, 3, 6, 1, 2, 1, subtree};
    o.insert(o.end(), tail);
    return o;
}

PmlRequest request(uint8_t command, const Oid &oid, uint8_t type = PML_UNKNOWN_TYPE, void *value = nullptr,
                   int valueLength = 0)
{
    PmlRequest r;
    memset(&r, 0, sizeof r);
    r.command = command;
    r.oidLength = (int32_t)oid.size();
    for (size_t i = 0; i < oid.size() && i < PML_MAX_ARCS; i++)
        r.oid[i] = oid[i];
    r.type = type;
    r.value = value;
    r.valueLength = valueLength;
    return r;
}

int encode(const PmlRequest &r, Bytes *out, int size = 1500)
{
    out->assign((size_t)size, 0xEE);
    int n = pmlEncode(&r, out->data(), size);
    if (n >= 0)
        out->resize((size_t)n);
    return n;
}

struct Decoded {
    int rc;
    PmlRequest record;
    Bytes value;
};

Decoded decode(const Bytes &datagram, int capacity = 1500)
{
    Decoded d;
    d.value.assign((size_t)capacity, 0xEE);
    memset(&d.record, 0, sizeof d.record);
    d.record.value = capacity > 0 ? d.value.data() : nullptr;
    d.record.valueCapacity = capacity;
    Bytes exact(datagram); // its own buffer of exactly its size
    d.rc = pmlDecode(exact.empty() ? nullptr : exact.data(), (int)exact.size(), &d.record);
    return d;
}

Oid oidOf(const PmlRequest &r) { return Oid(r.oid, r.oid + r.oidLength); }

// ---- encoding ---------------------------------------------------------------------------

struct EncodeCase {
    const char *name;
    uint8_t command;
    Oid oid;
    uint8_t type;
    Bytes value; // raw bytes, or a host-order word for the integer types
    Bytes expected; // empty: refused
    int size = 1500;
};

Bytes wordBytes(uint32_t v)
{
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

Bytes oidBytes(const Oid &o)
{
    Bytes b(o.size() * 4);
    if (!o.empty())
        memcpy(b.data(), o.data(), b.size());
    return b;
}

TEST(PmlEncode, Table)
{
    Bytes text1023(1023, 'a'), text1024(1024, 'a');
    Bytes fits10 = {0x04, 0x00, 0x02, 0x01, 0x02, 0x10, 0x0A};
    fits10.insert(fits10.end(), 10, 'x');
    Bytes big1023 = {0x04, 0x00, 0x03, 0x05, 0x01, 0x01};
    big1023.push_back(0x13); // string, length 1023 = 0x3FF
    big1023.push_back(0xFF);
    big1023.insert(big1023.end(), text1023.begin(), text1023.end());
    const std::vector<EncodeCase> cases = {
        {"get", PML_GET, {1, 1, 3, 3}, PML_UNKNOWN_TYPE, {}, {0x00, 0x00, 0x04, 0x01, 0x01, 0x03, 0x03}},
        {"get-next", PML_GET_NEXT, {2, 5}, PML_UNKNOWN_TYPE, {}, {0x01, 0x00, 0x02, 0x02, 0x05}},
        {"enable trap", PML_ENABLE_TRAP, {1}, PML_UNKNOWN_TYPE, {}, {0x05, 0x00, 0x01, 0x01}},
        {"disable trap", PML_DISABLE_TRAP, {1}, PML_UNKNOWN_TYPE, {}, {0x06, 0x00, 0x01, 0x01}},
        {"component forms",
         PML_GET,
         {127, 128, 255, 256, 65536, 0x1000000, 0xFFFFFFFF},
         PML_UNKNOWN_TYPE,
         {},
         {0x00, 0x00, 22,   0x7F, 0x81, 0x80, 0x81, 0xFF, 0x82, 0x01, 0x00, 0x83, 0x01,
          0x00, 0x00, 0x84, 0x01, 0x00, 0x00, 0x00, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"set signed -1",
         PML_SET,
         {1, 2},
         PML_SIGNED_INTEGER,
         wordBytes(0xFFFFFFFF),
         {0x04, 0x00, 0x02, 0x01, 0x02, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"set enumeration",
         PML_SET,
         {1, 2},
         PML_ENUMERATION,
         wordBytes(0x01020304),
         {0x04, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x01, 0x02, 0x03, 0x04}},
        {"set string",
         PML_SET,
         {1, 2},
         PML_STRING,
         {0x00, 0x6A, 'h', 'i'},
         {0x04, 0x00, 0x02, 0x01, 0x02, 0x10, 0x04, 0x00, 0x6A, 'h', 'i'}},
        {"set null", PML_SET, {1, 2}, PML_NULL_VALUE, {}, {0x04, 0x00, 0x02, 0x01, 0x02, 0x1C, 0x00}},
        {"set object id",
         PML_SET,
         {1, 2},
         PML_OBJECT_IDENTIFIER,
         oidBytes({1, 200}),
         {0x04, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03, 0x01, 0x81, 0xC8}},
        {"set 1023 bytes", PML_SET, {5, 1, 1}, PML_STRING, text1023, big1023, 1040},
        {"set 1024 bytes refused", PML_SET, {5, 1, 1}, PML_STRING, text1024, {}, 1500},
        // The value's working area keeps 4 bytes: 19 is the least buffer for a 10-byte value.
        {"value beyond the buffer", PML_SET, {1, 2}, PML_STRING, Bytes(10, 'x'), {}, 18},
        {"value that just fits", PML_SET, {1, 2}, PML_STRING, Bytes(10, 'x'), fits10, 19},
        {"error-code value refused", PML_SET, {1, 2}, PML_ERROR_CODE, {1}, {}},
        {"unknown type refused", PML_SET, {1, 2}, PML_UNKNOWN_TYPE, {1}, {}},
        {"command 2 refused", 2, {1, 2}, PML_UNKNOWN_TYPE, {}, {}},
        {"trap command refused", PML_TRAP, {1, 2}, PML_UNKNOWN_TYPE, {}, {}},
        {"65 components refused", PML_GET, Oid(65, 1), PML_UNKNOWN_TYPE, {}, {}},
        {"buffer of 2 refused", PML_GET, {1}, PML_UNKNOWN_TYPE, {}, {}, 2},
        {"id beyond the buffer", PML_GET, {1, 2, 3}, PML_UNKNOWN_TYPE, {}, {}, 17},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes value(c.value);
        int valueLength = (int)value.size();
        if (c.type == PML_OBJECT_IDENTIFIER)
            valueLength /= 4;
        PmlRequest r = request(c.command, {}, c.type, value.empty() ? nullptr : value.data(), valueLength);
        r.oidLength = (int32_t)c.oid.size();
        for (size_t i = 0; i < c.oid.size() && i < PML_MAX_ARCS; i++)
            r.oid[i] = c.oid[i];
        Bytes out;
        int n = encode(r, &out, c.size);
        if (c.expected.empty()) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, -1);
        } else {
            EXPECT_EQ(out, c.expected);
        }
    }
}

TEST(PmlEncode, ValueEncoderAlone)
{
    uint8_t buffer[8];
    uint32_t v = 7;
    PmlRequest r = request(PML_SET, {1}, PML_ENUMERATION, &v, 4);
    EXPECT_EQ(snmpToPmlValueEncode(&r, buffer, 3), -1); // an integer needs 4 bytes
    EXPECT_EQ(snmpToPmlValueEncode(&r, buffer, 4), 4);
    Bytes text(6, 't');
    r = request(PML_SET, {1}, PML_BINARY, text.data(), 6);
    EXPECT_EQ(snmpToPmlValueEncode(&r, buffer, 5), -1);
    EXPECT_EQ(snmpToPmlValueEncode(&r, buffer, 6), 6);
    r = request(PML_SET, {1}, PML_NULL_VALUE, nullptr, 9);
    EXPECT_EQ(snmpToPmlValueEncode(&r, buffer, 0), 0);
    EXPECT_EQ(r.valueLength, 0);
}

// ---- decoding ---------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    Bytes datagram;
    int rc;
    uint8_t outcome = 0;
    Oid oid = {};
    uint8_t type = 0;
    Bytes value = {}; // bytes, or the word's host bytes for the integer types
    int capacity = 1500;
};

TEST(PmlDecode, Table)
{
    Bytes long1023 = {0x80, 0x00, 0x00, 0x01, 0x01, 0x13, 0xFF};
    long1023.insert(long1023.end(), 1023, 'z');
    Bytes comps65 = {0x80, 0x00, 0x00, 65};
    comps65.insert(comps65.end(), 65, 1);
    comps65.insert(comps65.end(), {0x1C, 0x00});
    Bytes comps64 = {0x80, 0x00, 0x00, 64};
    comps64.insert(comps64.end(), 64, 1);
    comps64.insert(comps64.end(), {0x1C, 0x00});
    const std::vector<DecodeCase> cases = {
        {"unknown object", {0x80, 0x83}, 0, 0x83},
        {"failure without object", {0x81, 0x80}, 0, 0x80},
        {"0x88 without object", {0x84, 0x88}, 0, 0x88},
        {"signed 0xFE",
         {0x80, 0x00, 0x00, 0x02, 0x01, 0x05, 0x08, 0x01, 0xFE},
         0,
         0x00,
         {1, 5},
         PML_SIGNED_INTEGER,
         wordBytes(0xFFFFFFFE)},
        {"enumeration 0xFE",
         {0x80, 0x00, 0x00, 0x02, 0x01, 0x05, 0x04, 0x01, 0xFE},
         0,
         0x00,
         {1, 5},
         PML_ENUMERATION,
         wordBytes(254)},
        {"signed 3 bytes 0x7F....",
         {0x80, 0x00, 0x00, 0x01, 0x01, 0x08, 0x03, 0x7F, 0x00, 0x01},
         0,
         0x00,
         {1},
         PML_SIGNED_INTEGER,
         wordBytes(0x7F0001)},
        {"integer of 5 bytes", {0x80, 0x00, 0x00, 0x01, 0x01, 0x08, 0x05, 1, 2, 3, 4, 5}, -1},
        {"error-code item skipped",
         {0x80, 0x02, 0x18, 0x01, 0x05, 0x00, 0x02, 0x01, 0x05, 0x1C, 0x00},
         0,
         0x02,
         {1, 5},
         PML_NULL_VALUE},
        {"error-code item cut short", {0x80, 0x02, 0x18, 0x01}, -1},
        {"last object",
         {0x81, 0x01, 0x00, 0x02, 0x02, 0x05, 0x10, 0x03, 0x00, 0x6A, 'x'},
         0,
         0x01,
         {2, 5},
         PML_STRING,
         {0x00, 0x6A, 'x'}},
        {"end of objects", {0x81, 0x86, 0x00, 0x01, 0x02, 0x1C, 0x00}, 0, 0x86, {2}, PML_NULL_VALUE},
        {"object-id value",
         {0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x06, 0x01, 0x03, 0x82, 0x01, 0x00, 0x07},
         0,
         0x00,
         {1},
         PML_OBJECT_IDENTIFIER,
         oidBytes({1, 3, 256, 7})},
        {"object-id value beyond the buffer",
         {0x80, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02, 0x01, 0x03},
         -1,
         0,
         {},
         0,
         {},
         7},
        {"string beyond the buffer",
         {0x80, 0x00, 0x00, 0x01, 0x01, 0x10, 0x04, 0, 0x6A, 'a', 'b'},
         -1,
         0,
         {},
         0,
         {},
         3},
        {"string that fits exactly",
         {0x80, 0x00, 0x00, 0x01, 0x01, 0x10, 0x04, 0, 0x6A, 'a', 'b'},
         0,
         0,
         {1},
         PML_STRING,
         {0, 0x6A, 'a', 'b'},
         4},
        {"value of 1023 bytes", long1023, 0, 0, {1}, PML_STRING, Bytes(1023, 'z')},
        {"empty value of any type", {0x80, 0x00, 0x00, 0x01, 0x01, 0x18, 0x00}, 0, 0, {1}, PML_ERROR_CODE},
        {"error-code value", {0x80, 0x00, 0x00, 0x01, 0x01, 0x18, 0x01, 0x05}, -1},
        {"unknown value type", {0x80, 0x00, 0x00, 0x01, 0x01, 0x24, 0x01, 0x05}, -1},
        {"lead byte 0x80", {0x80, 0x00, 0x00, 0x02, 0x80, 0x01, 0x1C, 0x00}, -1},
        {"lead byte 0x85", {0x80, 0x00, 0x00, 0x02, 0x85, 0x01, 0x1C, 0x00}, -1},
        {"lead byte past its item", {0x80, 0x00, 0x00, 0x02, 0x82, 0x01, 0x1C, 0x00}, -1},
        {"64 components", comps64, 0, 0, Oid(64, 1), PML_NULL_VALUE},
        {"65 components", comps65, -1},
        {"id item past the end", {0x80, 0x00, 0x00, 0x05, 0x01, 0x02}, -1},
        {"value item past the end", {0x80, 0x00, 0x00, 0x01, 0x01, 0x10, 0x05, 'a'}, -1},
        {"value item missing", {0x80, 0x00, 0x00, 0x01, 0x01}, -1},
        {"a byte left over", {0x80, 0x00, 0x00, 0x01, 0x01, 0x1C, 0x00, 0x00}, -1},
        {"one byte", {0x80}, -1},
        {"two bytes, second 0", {0x80, 0x00}, -1},
        {"empty", {}, -1},
        {"request command", {0x00, 0x00, 0x00, 0x01, 0x01, 0x1C, 0x00}, -1},
        {"first byte 0x82", {0x82, 0x00, 0x00, 0x01, 0x01, 0x1C, 0x00}, -1},
        {"first byte 0x83", {0x83, 0x83}, -1},
        {"trap", {0x07, 0x00, 0x01, 0x01, 0x04, 0x01, 0x09}, 0, 0, {1}, PML_ENUMERATION, wordBytes(9)},
        {"trap of two objects",
         {0x07, 0x00, 0x01, 0x01, 0x1C, 0x00, 0x00, 0x01, 0x02, 0x1C, 0x00},
         5,
         0,
         {1},
         PML_NULL_VALUE},
        {"trap whose id header is not 0x00", {0x07, 0x01, 0x01, 0x01, 0x1C, 0x00}, -1},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.datagram, c.capacity);
        ASSERT_EQ(d.rc, c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(errno, -1);
            continue;
        }
        EXPECT_EQ(d.record.command, c.datagram[0]);
        EXPECT_EQ(d.record.outcome, c.outcome);
        EXPECT_EQ(oidOf(d.record), c.oid);
        if (c.oid.empty()) {
            EXPECT_EQ(d.record.valueLength, 0);
            continue;
        }
        EXPECT_EQ(d.record.type, c.type);
        int bytes = c.type == PML_OBJECT_IDENTIFIER ? d.record.valueLength * 4 : d.record.valueLength;
        EXPECT_EQ(Bytes(d.value.begin(), d.value.begin() + bytes), c.value);
        if (c.type == PML_OBJECT_IDENTIFIER) {
            EXPECT_EQ(d.record.valueLength, (int)c.value.size() / 4);
        }
    }
}

// A reply that carries an object reads exactly its bytes: every shorter copy is refused.
TEST(PmlDecode, EveryCutShortReplyIsRefused)
{
    const std::vector<Bytes> replies = {
        {0x80, 0x00, 0x00, 0x02, 0x01, 0x05, 0x08, 0x01, 0xFE},
        {0x80, 0x02, 0x18, 0x01, 0x05, 0x00, 0x02, 0x01, 0x05, 0x1C, 0x00},
        {0x81, 0x01, 0x00, 0x04, 0x02, 0x82, 0x01, 0x00, 0x04, 0x04, 0x01, 0x02, 0x03, 0x04},
    };
    for (const Bytes &reply : replies) {
        ASSERT_EQ(decode(reply).rc, 0);
        for (size_t n = 0; n < reply.size(); n++) {
            SCOPED_TRACE(n);
            EXPECT_EQ(decode(Bytes(reply.begin(), reply.begin() + (long)n)).rc, -1);
        }
    }
}

// The printer's side of a request: what a reply to it looks like, built here byte by byte.
Bytes replyTo(const Bytes &request)
{
    Bytes r = {(uint8_t)(request[0] | 0x80), 0x00};
    r.insert(r.end(), request.begin() + 1, request.end());
    if (request[0] != PML_SET)
        r.insert(r.end(), {0x1C, 0x00});
    return r;
}

TEST(PmlCodec, RandomRequestsComeBackAsSent)
{
    std::mt19937 random(54);
    const uint8_t types[] = {
        PML_OBJECT_IDENTIFIER, PML_ENUMERATION, PML_SIGNED_INTEGER, PML_REAL, PML_STRING, PML_BINARY,
        PML_NULL_VALUE,        PML_COLLECTION};
    for (int round = 0; round < 2000; round++) {
        SCOPED_TRACE(round);
        Oid oid(1 + random() % PML_MAX_ARCS);
        for (uint32_t &c : oid)
            c = (uint32_t)random() >> (random() % 32);
        uint8_t type = types[random() % 8];
        Bytes value;
        int valueLength = 0;
        if (type == PML_OBJECT_IDENTIFIER) {
            Oid v(random() % 20);
            for (uint32_t &c : v)
                c = (uint32_t)random() >> (random() % 32);
            value = oidBytes(v);
            valueLength = (int)v.size();
        } else if (type == PML_ENUMERATION || type == PML_SIGNED_INTEGER) {
            value = wordBytes((uint32_t)random());
            valueLength = 4;
        } else if (type != PML_NULL_VALUE) {
            value.resize(random() % 600);
            for (uint8_t &b : value)
                b = (uint8_t)random();
            valueLength = (int)value.size();
        }
        PmlRequest r = request(PML_SET, oid, type, value.empty() ? nullptr : value.data(), valueLength);
        Bytes out;
        ASSERT_GT(encode(r, &out), 0);
        Decoded d = decode(replyTo(out));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(oidOf(d.record), oid);
        EXPECT_EQ(d.record.type, type);
        int bytes = type == PML_OBJECT_IDENTIFIER ? d.record.valueLength * 4 : d.record.valueLength;
        EXPECT_EQ(Bytes(d.value.begin(), d.value.begin() + bytes), value);
    }
}

// ---- traps --------------------------------------------------------------------------------

struct TrapObject {
    Oid oid;
    uint8_t type; // PML_ERROR_CODE: a run of skipped failed objects
};

std::vector<TrapObject> readTrap(const Bytes &datagram, int *failures)
{
    std::vector<TrapObject> objects;
    uint8_t value[64];
    PmlRequest r;
    memset(&r, 0, sizeof r);
    r.value = value;
    r.valueCapacity = sizeof value;
    r.timeout = 0;
    *failures = 0;
    Bytes exact(datagram);
    for (int i = 0; i < 20; i++) {
        uint32_t before = r.timeout;
        if (pmlTrapRequestDecode(exact.data(), (int)exact.size(), &r) != 0) {
            (*failures)++;
            break;
        }
        objects.push_back({oidOf(r), r.type});
        if (r.timeout == 0)
            break;
        EXPECT_GT(r.timeout, before);
    }
    return objects;
}

TEST(PmlTrap, ObjectsOneByOne)
{
    const Bytes ok1 = {0x00, 0x02, 0x01, 0x07, 0x04, 0x01, 0x03};
    const Bytes ok2 = {0x00, 0x01, 0x02, 0x1C, 0x00};
    const Bytes failed = {0x18, 0x01, 0x05, 0x00, 0x02, 0x01, 0x09, 0x1C, 0x00};
    auto trap = [](std::initializer_list<Bytes> parts) {
        Bytes t = {0x07};
        for (const Bytes &p : parts)
            t.insert(t.end(), p.begin(), p.end());
        return t;
    };
    struct Case {
        const char *name;
        Bytes datagram;
        std::vector<TrapObject> objects;
        int failures;
    };
    const Bytes failedLong = {0x18, 0x02, 0x05, 0x05, 0x00, 0x02, 0x01, 0x09, 0x1C, 0x00};
    const Bytes failedNoNull = {0x18, 0x01, 0x05, 0x00, 0x02, 0x01, 0x09, 0x04, 0x01, 0x01};
    const std::vector<Case> cases = {
        {"one object", trap({ok1}), {{{1, 7}, PML_ENUMERATION}}, 0},
        {"two objects", trap({ok1, ok2}), {{{1, 7}, PML_ENUMERATION}, {{2}, PML_NULL_VALUE}}, 0},
        {"a failed object first",
         trap({failed, ok1, ok2}),
         {{{}, PML_ERROR_CODE}, {{1, 7}, PML_ENUMERATION}, {{2}, PML_NULL_VALUE}},
         0},
        {"two failed objects between",
         trap({ok1, failed, failed, ok2}),
         {{{1, 7}, PML_ENUMERATION}, {{}, PML_ERROR_CODE}, {{2}, PML_NULL_VALUE}},
         0},
        {"only failed objects", trap({failed, failed}), {{{}, PML_ERROR_CODE}}, 0},
        {"an error item of length 2 drops the rest",
         trap({ok1, failedLong, ok2}),
         {{{1, 7}, PML_ENUMERATION}, {{}, PML_ERROR_CODE}},
         0},
        {"a failed object without its null item drops the rest", trap({failedNoNull, ok2}), {{{}, PML_ERROR_CODE}}, 0},
        {"a broken second object", trap({ok1, {0x00, 0x05, 0x01}}), {{{1, 7}, PML_ENUMERATION}}, 1},
        {"too short", {0x07, 0x00}, {}, 1},
        {"not a trap", {0x80, 0x00, 0x00, 0x01, 0x01, 0x1C, 0x00}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int failures;
        std::vector<TrapObject> got = readTrap(c.datagram, &failures);
        EXPECT_EQ(failures, c.failures);
        ASSERT_EQ(got.size(), c.objects.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].type, c.objects[i].type) << i;
            if (got[i].type != PML_ERROR_CODE) {
                EXPECT_EQ(got[i].oid, c.objects[i].oid) << i;
            }
        }
    }
}

TEST(PmlTrap, LongerThanTheWorkingCopyIsRefused)
{
    // 6 bytes of trap byte, object id and value header, then 1018 value bytes: 1024 in all.
    Bytes t = {0x07, 0x00, 0x01, 0x01, 0x14 | 0x03, 0xFA};
    t.insert(t.end(), 1018, 'b');
    ASSERT_EQ(t.size(), 1024u);
    PmlRequest r;
    memset(&r, 0, sizeof r);
    Bytes value(1024);
    r.value = value.data();
    r.valueCapacity = (int)value.size();
    EXPECT_EQ(pmlDecode(t.data(), (int)t.size(), &r), 0);
    EXPECT_EQ(pmlTrapRequestDecode(t.data(), (int)t.size(), &r), -1);
    t.pop_back(); // 1023 bytes fit
    t[5] = 0xF9;
    EXPECT_EQ(pmlTrapRequestDecode(t.data(), (int)t.size(), &r), 0);
    EXPECT_EQ(r.valueLength, 1017);
}

// ---- object ids ----------------------------------------------------------------------------

TEST(PmlOid, ComparePrefixes)
{
    const uint32_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_EQ(cmpOidWithLength(a, b, 2), 0);
    EXPECT_NE(cmpOidWithLength(a, b, 3), 0);
    EXPECT_EQ(cmpOidWithLength(a, b, 0), 0);
    EXPECT_EQ(cmpOidWithLength(nullptr, b, -1), 0);
    EXPECT_NE(cmpOidWithLength(nullptr, b, 1), 0);
    EXPECT_NE(cmpOidWithLength(a, nullptr, 1), 0);
}

TEST(PmlOid, SnmpToPmlForRequests)
{
    struct Case {
        const char *name;
        uint8_t command;
        Oid snmp;
        int ns;
        int rc;
        Oid pml;
    };
    const std::vector<Case> cases = {
        {"private scalar instance", PML_GET, ent({2, 3, 9, 4, 2, 1, 1, 3, 3, 0}), 1, 0, {1, 1, 3, 3}},
        {"private get-next of an object", PML_GET_NEXT, ent({2, 3, 9, 4, 2, 1, 1}), 1, 255, {1, 1}},
        {"private get of an object", PML_GET, ent({2, 3, 9, 4, 2, 1, 1}), 1, 2, {1, 1}},
        {"private set of an object", PML_SET, ent({2, 3, 9, 4, 2, 1, 1}), 1, 2, {1, 1}},
        {"private instance", PML_GET, ent({2, 3, 9, 4, 2, 1, 1, 0}), 1, 0, {1, 1}},
        {"private subtree root", PML_GET_NEXT, ent({2, 3, 9, 4, 2}), 1, 255, {1}},
        {"private, namespace not 1", PML_GET, ent({2, 3, 9, 4, 2, 2, 1, 0}), 1, 2, {}},
        {"printer MIB column", PML_GET, mib(43, {5, 1, 1, 1, 1}), 2, 0, {2, 5, 1, 1, 1, 1}},
        {"printer MIB get of x.0", PML_GET, mib(43, {5, 0}), 2, 2, {}},
        {"printer MIB get-next of x.0", PML_GET_NEXT, mib(43, {5, 0}), 2, 0, {2, 5, 0}},
        {"printer MIB root", PML_GET_NEXT, mib(43, {}), 2, 0, {2}},
        {"hrMemorySize", PML_GET, mib(25, {2, 2}), 3, 2, {}},
        {"hrMemorySize get-next", PML_GET_NEXT, mib(25, {2, 2}), 3, 255, {}},
        {"hrMemorySize.0", PML_GET, mib(25, {2, 2, 0}), 3, 0, {3, 2, 2}},
        {"host resources column", PML_GET, mib(25, {3, 2, 1, 0}), 3, 0, {3, 3, 2, 1, 0}},
        {"scan", PML_GET, ent({2, 3, 9, 5, 7, 0}), 4, 0, {4, 7, 0}},
        {"namespace 5", PML_GET, mib(43, {1}), 5, 5, {}},
        {"shorter than the prefix", PML_GET, {1, 3, 6}, 2, 5, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PmlRequest r = request(c.command, {});
        EXPECT_EQ(pmlStripObjectIdAndAddToRequest(c.snmp.data(), (int)c.snmp.size(), &r, c.ns), c.rc);
        if (!c.pml.empty()) {
            EXPECT_EQ(oidOf(r), c.pml);
        }
    }
    Oid tooLong = mib(43, {});
    tooLong.resize(65, 1);
    PmlRequest r = request(PML_GET, {});
    EXPECT_EQ(pmlStripObjectIdAndAddToRequest(tooLong.data(), 65, &r, 2), 5);
    tooLong.resize(64);
    EXPECT_EQ(pmlStripObjectIdAndAddToRequest(tooLong.data(), 64, &r, 2), 0);
    EXPECT_EQ(r.oidLength, 58);
}

TEST(PmlOid, NamespaceOfAnSnmpId)
{
    struct Case {
        Oid snmp;
        int ns;
    };
    const std::vector<Case> cases = {
        {ent({2, 3, 9, 4, 2, 1}), 1},
        {ent({2, 3, 9, 4, 2}), 0},
        {ent({2, 3, 9, 5, 1}), 4},
        {ent({2, 3, 9, 5}), 0},
        {mib(43, {1}), 2},
        {mib(25, {1}), 3},
        {mib(43, {}), 0},
        {mib(44, {1}), 0},
        {{1, 3}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pmlNamespaceOf(c.snmp.data(), (int)c.snmp.size()), c.ns) << c.snmp.size();
}

TEST(PmlOid, TrapRegistrationIds)
{
    struct Case {
        Oid snmp;
        int rc;
        Oid pml;
    };
    Oid long1 = ent({2, 3, 9, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1}); // 20 arcs
    Oid long1b = long1;
    long1b.push_back(1);
    const std::vector<Case> cases = {
        {ent({2, 3, 9, 4, 2, 3, 1, 0}), 0, {3, 1}}, // namespace 1 drops the 0 whatever its first arc
        {long1, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {long1b, -1, {}},
        {mib(43, {5, 1, 1, 1, 1, 1, 1, 1}), 0, {2, 5, 1, 1, 1, 1, 1, 1, 1}},
        {mib(43, {5, 1, 1, 1, 1, 1, 1, 1, 1}), -1, {}},
        {mib(25, {2, 2, 0}), 0, {3, 2, 2}},
        {mib(25, {2, 3, 0}), 0, {3, 2, 3, 0}},
        {ent({2, 3, 9, 5, 1, 1, 1, 1, 1, 1, 1}), 0, {4, 1, 1, 1, 1, 1, 1, 1}},
        {ent({2, 3, 9, 5, 1, 1, 1, 1, 1, 1, 1, 1}), -1, {}},
        {{1, 3, 6, 1, 2, 1, 43}, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.snmp.size());
        PmlStoredOid stored;
        memset(&stored, 0, sizeof stored);
        EXPECT_EQ(proxyToPeripheralTrapId(&stored, c.snmp.data(), (int)c.snmp.size()), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(Oid(stored.oid, stored.oid + stored.length), c.pml);
        }
    }
}

TEST(PmlOid, PmlToSnmp)
{
    struct Case {
        Oid pml;
        int rc;
        Oid snmp;
    };
    Oid ns1max(51, 1), ns2max(57, 2), ns4max(53, 4);
    Oid ns1maxSnmp = ent({2, 3, 9, 4, 2});
    ns1maxSnmp.insert(ns1maxSnmp.end(), ns1max.begin(), ns1max.end());
    ns1maxSnmp.push_back(0);
    Oid ns1over(52, 1), ns2over(58, 2), ns4over(54, 4);
    const std::vector<Case> cases = {
        {{1, 1, 3, 3}, 0, ent({2, 3, 9, 4, 2, 1, 1, 3, 3, 0})},
        {{3, 2, 2}, 0, mib(25, {2, 2, 0})},
        {{3, 3, 2}, 0, mib(25, {3, 2})},
        {{2, 5, 1, 1}, 0, mib(43, {5, 1, 1})},
        {{4, 7, 1}, 0, ent({2, 3, 9, 5, 7, 1})},
        {ns1max, 0, ns1maxSnmp},
        {ns1over, -1, {}},
        {ns2max, 0, {}},
        {ns2over, -1, {}},
        {ns4max, 0, {}},
        {ns4over, -1, {}},
        {{1}, -1, {}},
        {{5, 1}, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pml.size());
        uint32_t oid[PML_MAX_ARCS] = {};
        std::copy(c.pml.begin(), c.pml.end(), oid);
        int count = (int)c.pml.size();
        EXPECT_EQ(pmlAddSnmpPrefix(oid, &count), c.rc);
        if (c.rc == 0) {
            EXPECT_LE(count, PML_MAX_ARCS);
            if (!c.snmp.empty()) {
                EXPECT_EQ(Oid(oid, oid + count), c.snmp);
            }
        }
    }
}

} // namespace
