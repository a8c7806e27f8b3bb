// BER of the SNMP types and the message codec: tables that round-trip byte for byte,
// malformed encodings refused; the OID and instance helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "snmpInternal.h"

namespace {

std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string show(const SnmpValue &v)
{
    char b[64];
    switch (v.tag) {
    case SNMP_TAG_INTEGER: snprintf(b, sizeof b, "INTEGER %d", v.v.i32); return b;
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32: snprintf(b, sizeof b, "%02x %u", v.tag, v.v.u32); return b;
    case SNMP_TAG_COUNTER64: snprintf(b, sizeof b, "Counter64 %llu", (unsigned long long)v.v.u64); return b;
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE: snprintf(b, sizeof b, "%02x length %u", v.tag, v.v.str.length); return b;
    case SNMP_TAG_IPADDRESS:
        snprintf(b, sizeof b, "IP %u.%u.%u.%u", v.v.ip[0], v.v.ip[1], v.v.ip[2], v.v.ip[3]);
        return b;
    case SNMP_TAG_OBJECT_ID: {
        std::string s = "OID";
        for (uint32_t i = 0; i < v.v.oid.count; i++)
            s += (i ? "." : " ") + std::to_string(v.v.oid.arcs[i]);
        return s;
    }
    default: snprintf(b, sizeof b, "tag %02x", v.tag); return b;
    }
}

struct ValueCase {
    const char *bytes;
    const char *shown;
};

std::string repeat(const char *hexByte, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += hexByte;
    return s;
}

TEST(Ber, ValuesRoundTripByteForByte)
{
    static const std::string s127 = "04 7f" + repeat("61", 127), s128 = "04 81 80" + repeat("62", 128),
                             s256 = "04 82 01 00" + repeat("63", 256);
    const ValueCase cases[] = {
        {"02 01 00", "INTEGER 0"},
        {"02 01 7f", "INTEGER 127"},
        {"02 02 00 80", "INTEGER 128"},
        {"02 01 80", "INTEGER -128"},
        {"02 02 ff 7f", "INTEGER -129"},
        {"02 01 ff", "INTEGER -1"},
        {"02 04 7f ff ff ff", "INTEGER 2147483647"},
        {"02 04 80 00 00 00", "INTEGER -2147483648"},
        {"41 05 00 ff ff ff ff", "41 4294967295"},
        {"41 01 00", "41 0"},
        {"42 02 00 80", "42 128"},
        {"43 03 01 00 00", "43 65536"},
        {"47 05 00 ee 6b 28 00", "47 4000000000"},
        {"46 09 00 ff ff ff ff ff ff ff ff", "Counter64 18446744073709551615"},
        {"46 05 01 00 00 00 01", "Counter64 4294967297"},
        {"06 03 2b 06 01", "OID 1.3.6.1"},
        {"06 03 2b 81 00", "OID 1.3.128"},
        {"06 02 2b 7f", "OID 1.3.127"},
        {"06 06 2b 8f ff ff ff 7f", "OID 1.3.4294967295"},
        {"06 02 81 34", "OID 2.100"},
        {"06 01 00", "OID 0.0"},
        {"40 04 c0 00 02 07", "IP 192.0.2.7"},
        {"04 00", "04 length 0"},
        {s127.c_str(), "04 length 127"},
        {s128.c_str(), "04 length 128"},
        {s256.c_str(), "04 length 256"},
        {"44 02 9f 78", "44 length 2"},
        {"05 00", "tag 05"},
        {"80 00", "tag 80"},
        {"81 00", "tag 81"},
        {"82 00", "tag 82"},
    };
    for (const ValueCase &c : cases) {
        std::vector<uint8_t> in = hex(c.bytes);
        BerReader r = {in.data(), in.data() + in.size()};
        SnmpValue v;
        ASSERT_EQ(berReadValue(&r, &v), 0) << c.bytes;
        EXPECT_EQ(r.p, r.end) << c.bytes;
        EXPECT_EQ(show(v), c.shown) << c.bytes;
        std::vector<uint8_t> out(berValueSize(&v));
        ASSERT_EQ(out.size(), in.size()) << c.bytes;
        BerWriter w = {out.data(), out.data() + out.size(), true};
        berWriteValue(&w, &v);
        EXPECT_TRUE(w.ok);
        EXPECT_EQ(out, in) << c.bytes;
        snmpValueClear(&v);
    }
}

TEST(Ber, MalformedValuesRefused)
{
    static const std::string tooManyArcs = "06 81 80 2b" + repeat("01", 127); // 129 arcs
    const char *cases[] = {
        "02 00", // INTEGER without content
        "02 05 00 00 00 00 01", // INTEGER of five bytes
        "41 06 00 00 00 00 00 01", // Counter32 of six bytes
        "41 01 80", // negative Counter32
        "41 05 01 00 00 00 00", // Counter32 of 2^32
        "43 00", // TimeTicks without content
        "46 0a 00 00 00 00 00 00 00 00 00 01", // Counter64 of ten bytes
        "46 09 01 00 00 00 00 00 00 00 00", // Counter64 of 2^64
        "46 01 ff", // negative Counter64
        "06 00", // empty OID
        "06 02 2b 86", // last sub-identifier not ended
        "06 03 2b 80 01", // sub-identifier with a leading zero group
        "06 06 2b 90 80 80 80 00", // sub-identifier of 2^32
        tooManyArcs.c_str(),
        "04 85 00 00 00 00 01", // five length bytes
        "04 80 00 00", // indefinite length
        "04 05 61 62", // content beyond the parent
        "04", // no length
        "40 03 c0 00 02", // IpAddress of three bytes
        "05 01 00", // NULL with content
        "80 01 00", // exception with content
        "1f 01 00", // high tag number
        "24 00", // constructed OCTET STRING
        "30 00", // a SEQUENCE as a value
        "",
    };
    for (const char *c : cases) {
        std::vector<uint8_t> in = hex(c);
        BerReader r = {in.data(), in.data() + in.size()};
        SnmpValue v;
        EXPECT_NE(berReadValue(&r, &v), 0) << c;
        snmpValueClear(&v);
    }
    EXPECT_EQ(snmpdMemoryInUse(), 0u);
}

TEST(Ber, OidOfTheMostArcs)
{
    std::vector<uint8_t> in = hex("06 7f 2b" + repeat("05", 126)); // 1.3 and 126 arcs: 128
    BerReader r = {in.data(), in.data() + in.size()};
    SnmpValue v;
    ASSERT_EQ(berReadValue(&r, &v), 0);
    EXPECT_EQ(v.v.oid.count, 128u);
    EXPECT_EQ(v.v.oid.arcs[127], 5u);
    EXPECT_EQ(berValueSize(&v), in.size());
    snmpValueClear(&v);
}

TEST(Ber, LengthFormsAndHeaders)
{
    struct Case {
        const char *bytes;
        int ok;
        uint32_t length;
    };
    const Case cases[] = {
        {"04 81 02 61 62", 1, 2}, // long form where the short one would do: BER allows it
        {"04 84 00 00 00 01 61", 1, 1},
        {"04 84 ff ff ff ff 61", 0, 0}, // far beyond the parent
        {"04 83 00 00", 0, 0}, // length bytes cut short
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> in = hex(c.bytes);
        BerReader r = {in.data(), in.data() + in.size()};
        uint8_t tag;
        uint32_t len;
        EXPECT_EQ(berReadHeader(&r, &tag, &len) == 0, c.ok == 1) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(len, c.length) << c.bytes;
        }
    }
    const uint32_t lengths[] = {0, 127, 128, 255, 256, 65535, 65536};
    const uint32_t sizes[] = {1, 1, 2, 2, 3, 3, 4};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(berLengthSize(lengths[i]), sizes[i]) << lengths[i];
}

TEST(Message, DecodesARequestAndEncodesItBack)
{
    // a GetRequest as a manager sends it: v2c, "public", request id 0x1234, 1.3.6.1.2.1.1.1 = NULL
    std::vector<uint8_t> in =
        hex("30 26 02 01 01 04 06 70 75 62 6c 69 63 a0 19 02 02 12 34 02 01 00 02 01 00 30 0d "
            "30 0b 06 07 2b 06 01 02 01 01 01 05 00");
    SnmpPkt pkt = {};
    ASSERT_EQ(snmpMsgDecode(in.data(), (uint32_t)in.size(), &pkt), SNMP_DECODE_OK);
    EXPECT_EQ(pkt.version, SNMP_VERSION_2C);
    EXPECT_EQ(pkt.pduType, SNMP_PDU_GET);
    EXPECT_EQ(std::string((char *)pkt.community), "public");
    EXPECT_EQ(pkt.requestId, 0x1234);
    ASSERT_EQ(pkt.vbl.count, 1u);
    EXPECT_EQ(pkt.vbl.vbs[0].name.count, 8u);
    EXPECT_EQ(pkt.vbl.vbs[0].value.tag, SNMP_TAG_NULL);
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(snmpMsgEncode(&pkt, out.data(), (uint32_t)out.size()), in.size());
    EXPECT_EQ(out, in);
    EXPECT_EQ(snmpMsgSize(&pkt, snmpVbSize(&pkt.vbl.vbs[0])), in.size());
    // one byte short of room is refused
    EXPECT_EQ(snmpMsgEncode(&pkt, out.data(), (uint32_t)out.size() - 1), 0u);
    snmpPktClear(&pkt);
}

TEST(Message, MalformedAndOtherVersions)
{
    struct Case {
        const char *what;
        const char *bytes;
        int result;
    };
    const Case cases[] = {
        {"version 3", "30 0b 02 01 03 30 06 02 01 01 02 01 00", SNMP_DECODE_VERSION},
        {"version 2", "30 0a 02 01 02 04 00 a0 03 02 01 00", SNMP_DECODE_VERSION},
        {"byte after the message",
         "30 1a 02 01 01 04 01 70 a0 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00 00", SNMP_DECODE_BAD},
        {"byte after the var-binds",
         "30 1b 02 01 01 04 01 70 a0 13 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00 00", SNMP_DECODE_BAD},
        {"var-bind without value", "30 18 02 01 01 04 01 70 a0 10 02 01 01 02 01 00 02 01 00 30 05 30 03 06 01 2b",
         SNMP_DECODE_BAD},
        {"GetBulk in SNMPv1", "30 1a 02 01 00 04 01 70 a5 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00",
         SNMP_DECODE_BAD},
        {"Trap-PDU in SNMPv2c", "30 1a 02 01 01 04 01 70 a4 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00",
         SNMP_DECODE_BAD},
        {"unknown PDU", "30 1a 02 01 01 04 01 70 a9 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00",
         SNMP_DECODE_BAD},
        {"request id of five bytes",
         "30 1e 02 01 01 04 01 70 a0 16 02 05 01 00 00 00 00 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00",
         SNMP_DECODE_BAD},
        {"community not a string",
         "30 1a 02 01 01 02 01 70 a0 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00", SNMP_DECODE_BAD},
        {"good", "30 1a 02 01 01 04 01 70 a0 12 02 01 01 02 01 00 02 01 00 30 07 30 05 06 01 2b 05 00", SNMP_DECODE_OK},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> in = hex(c.bytes);
        SnmpPkt pkt = {};
        EXPECT_EQ(snmpMsgDecode(in.data(), (uint32_t)in.size(), &pkt), c.result) << c.what;
        snmpPktClear(&pkt);
    }
    EXPECT_EQ(snmpdMemoryInUse(), 0u);
}

TEST(Message, BulkCountsBelowZeroAreZero)
{
    std::vector<uint8_t> in =
        hex("30 1a 02 01 01 04 01 70 a5 12 02 01 07 02 01 ff 02 01 80 30 07 30 05 06 01 2b 05 00");
    SnmpPkt pkt = {};
    ASSERT_EQ(snmpMsgDecode(in.data(), (uint32_t)in.size(), &pkt), SNMP_DECODE_OK);
    EXPECT_EQ(pkt.pduType, SNMP_PDU_GETBULK);
    EXPECT_EQ(pkt.nonRepeaters, 0);
    EXPECT_EQ(pkt.maxRepetitions, 0);
    EXPECT_EQ(pkt.errorStatus, 0);
    snmpPktClear(&pkt);
}

TEST(Oid, CompareAndText)
{
    const SnmpArc a[] = {1, 3, 6, 1}, b[] = {1, 3, 6, 2}, c[] = {1, 3, 6}, big[] = {1, 3, 0xFFFFFFFFu};
    EXPECT_EQ(oidcmp2(4, a, 4, a), 0);
    EXPECT_EQ(oidcmp2(4, a, 4, b), -1);
    EXPECT_EQ(oidcmp2(4, b, 4, a), 1);
    EXPECT_EQ(oidcmp2(3, c, 4, a), -1);
    EXPECT_EQ(oidcmp2(4, a, 3, c), 1);
    EXPECT_EQ(oidcmp2(3, big, 3, c), 1); // arcs compare unsigned
    EXPECT_EQ(oidcmp2(0, nullptr, 0, nullptr), 0);

    struct Case {
        const char *text;
        int count;
        SnmpArc last;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1", 6, 1},
        {".1.3.6", 3, 6},
        {"4294967295", 1, 0xFFFFFFFFu},
        {"4294967296", -1, 0},
        {"", -1, 0},
        {"1..3", -1, 0},
        {"1.3.", -1, 0},
        {"1.x", -1, 0},
        {"1 .3", -1, 0},
        {"1.2.3.4.5.6.7.8.9", -1, 0}, // more arcs than room (8)
    };
    for (const Case &k : cases) {
        SnmpArc arcs[8] = {};
        int n = snmpOidStrToArray(k.text, arcs, 8);
        EXPECT_EQ(n, k.count) << k.text;
        if (n > 0) {
            EXPECT_EQ(arcs[n - 1], k.last) << k.text;
        }
    }
}

TEST(Oid, InstanceHelpers)
{
    SnmpArc arcs[4];
    ip_to_rlist(0xC0000207u, arcs);
    EXPECT_EQ(arcs[0], 192u);
    EXPECT_EQ(arcs[3], 7u);
    const uint8_t bytes[4] = {10, 1, 2, 3};
    ip_to_llist(bytes, arcs);
    EXPECT_EQ(arcs[0], 10u);
    EXPECT_EQ(arcs[3], 3u);
    uint32_t address = 0;
    const SnmpArc ip[] = {192, 0, 2, 7}, bad[] = {192, 0, 256, 7};
    EXPECT_EQ(snmpOidToIpHostOrder(4, ip, &address), 0);
    EXPECT_EQ(address, 0xC0000207u);
    EXPECT_EQ(snmpOidToIpHostOrder(4, bad, &address), -1);
    EXPECT_EQ(snmpOidToIpHostOrder(3, ip, &address), -1);

    struct Case {
        std::vector<SnmpArc> asked;
        int rc;
        std::vector<SnmpArc> index;
    };
    const Case cases[] = {
        {{}, 0, {0, 0, 0, 0}},
        {{10}, 0, {10, 0, 0, 0}},
        {{10, 1, 2, 3}, 0, {10, 1, 2, 4}},
        {{10, 1, 2, 255}, 0, {10, 1, 3, 0}},
        {{10, 1, 2, 3, 9}, 0, {10, 1, 2, 4}}, // longer: rows at the four arcs lie below it
        {{10, 300}, 0, {11, 0, 0, 0}}, // an arc out of range
        {{10, 300, 1, 1}, 0, {11, 0, 0, 0}},
        {{255, 255, 255, 255}, -1, {}},
        {{255, 300}, -1, {}},
    };
    for (const Case &c : cases) {
        SnmpArc index[4] = {};
        int rc = snmpNextIndex((int)c.asked.size(), c.asked.data(), index, 4, 255);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(std::vector<SnmpArc>(index, index + 4), c.index);
        }
    }
}

} // namespace
