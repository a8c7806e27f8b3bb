// The packet reader and the device-ID text routines on their own, as tables of bytes.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iioPkt.h"

namespace {

std::vector<uint8_t> header(uint8_t type, uint8_t parameter, uint8_t code, uint32_t length, uint16_t channel = 0,
                            uint32_t p1 = 0, uint32_t p2 = 0)
{
    std::vector<uint8_t> h(32, 0);
    h[0] = 0x11, h[1] = 0x22, h[2] = 0x33, h[3] = 0x44;
    h[4] = type, h[5] = 9, h[6] = parameter, h[7] = code;
    memcpy(&h[12], &length, 4);
    h[16] = 0x00, h[17] = 0x01; // capacity 256
    h[20] = 0x05; // second channel word 5
    memcpy(&h[22], &channel, 2);
    memcpy(&h[24], &p1, 4);
    memcpy(&h[28], &p2, 4);
    return h;
}

TEST(IioHeader, FieldsAtTheirOffsets)
{
    std::vector<uint8_t> h = header(2, 4, 6, 32, 7, 0xA1A2A3A4u, 0xB1B2B3B4u);
    IioHeaderFields f;
    ASSERT_EQ(iioReadHeader(h.data(), &f), 0);
    EXPECT_EQ(f.tag, 0x44332211u);
    EXPECT_EQ(f.type, 2);
    EXPECT_EQ(f.status, 9);
    EXPECT_EQ(f.parameter, 4);
    EXPECT_EQ(f.code, 6);
    EXPECT_EQ(f.length, 32u);
    EXPECT_EQ(f.capacity, 256u);
    EXPECT_EQ(f.channel2, 5);
    EXPECT_EQ(f.channel, 7);
    EXPECT_EQ(f.param1, 0xA1A2A3A4u);
    EXPECT_EQ(f.param2, 0xB1B2B3B4u);
    EXPECT_EQ(iioReadHeader(nullptr, &f), -1);
}

TEST(IioHeader, AnnouncedLengthMustFitTheData)
{
    struct Case {
        uint32_t length;
        uint32_t available;
        bool withPayload;
        int result;
        uint32_t usable;
    } cases[] = {
        {0, 0, false, 0, 0},   {10, 10, true, 0, 10},           {257, 257, true, 0, 257},
        {11, 10, true, -1, 0}, {0xFFFFFFFFu, 257, true, -1, 0}, {4, 257, false, -1, 0},
    };
    uint8_t payload[257] = {};
    for (const Case &c : cases) {
        std::vector<uint8_t> h = header(2, 0, 1, c.length);
        IioRequest r;
        EXPECT_EQ(iioParseRequest(h.data(), c.withPayload ? payload : nullptr, c.available, &r), c.result)
            << "length " << c.length;
        if (c.result == 0) {
            EXPECT_EQ(r.payloadLength, c.usable);
        }
    }
}

TEST(IioHeader, PayloadReadsStayInside)
{
    uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> h = header(2, 0, 1, 6);
    IioRequest r;
    ASSERT_EQ(iioParseRequest(h.data(), payload, 6, &r), 0);
    EXPECT_EQ(iioPayloadU32(r, 2), 0x06050403u);
    EXPECT_EQ(iioPayloadU32(r, 3), 0u) << "a word past the end reads 0";
    EXPECT_EQ(iioPayloadU32(r, 0xFFFFFFFEu), 0u);
    EXPECT_EQ(iioPayloadU16(r, 4), 0x0605);
    EXPECT_EQ(iioPayloadU16(r, 5), 0);
    EXPECT_EQ(iioPayloadU8(r, 5), 6);
    EXPECT_EQ(iioPayloadU8(r, 6), 0);
}

TEST(IioMapping, RequestAndDescriptor)
{
    uint8_t p[20] = {0, 0, 0, 0, 0x20, 0, 0, 0, 24, 0, 0x28, 0x23, 'S', 'C', 'A', 'N', 0, 'X', 0, 0};
    std::vector<uint8_t> h = header(2, 0, 4, 17);
    IioRequest r;
    ASSERT_EQ(iioParseRequest(h.data(), p, sizeof p, &r), 0);
    IioMapRequest m;
    ASSERT_EQ(iioParseMapRequest(r, &m), 0);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.requested, 0x20);
    EXPECT_EQ(m.minSize, 24);
    EXPECT_EQ(m.maxSize, 9000);
    ASSERT_EQ(m.textLength, 5u);
    char d[256];
    EXPECT_EQ(iioBuildDescriptor(m.text, m.textLength, d, sizeof d), 6u);
    EXPECT_STREQ(d, ";SCAN;");

    std::vector<uint8_t> shortH = header(2, 0, 4, 11);
    ASSERT_EQ(iioParseRequest(shortH.data(), p, sizeof p, &r), 0);
    EXPECT_EQ(iioParseMapRequest(r, &m), -1) << "shorter than the fixed part";

    // A text longer than the field is cut, terminated.
    std::vector<uint8_t> longText(400, 'A');
    EXPECT_EQ(iioBuildDescriptor(longText.data(), 400, d, sizeof d), 255u);
    EXPECT_EQ(d[255], 0);
    EXPECT_EQ(d[0], ';');
}

TEST(IioCardConfig, NameAndValue)
{
    struct Case {
        std::string payload;
        int result;
        const char *name;
        const char *value;
        uint32_t nameLength, valueLength;
    } cases[] = {
        {std::string("PERIPHERALNAME\0Office 2", 23), 0, "PERIPHERALNAME", "Office 2", 14, 8},
        {std::string("TYPE\0Laser\0junk", 15), 0, "TYPE", "Laser", 4, 5},
        {std::string("\0x", 2), 0, "", "x", 0, 1},
        {std::string("NONUL"), -1, "", "", 0, 0},
        {std::string(300, 'N').substr(0, 100) + std::string("\0", 1) + std::string(150, 'V'), 0, nullptr, nullptr, 100,
         150},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> h = header(2, 0, 9, (uint32_t)c.payload.size());
        IioRequest r;
        ASSERT_EQ(iioParseRequest(h.data(), (const uint8_t *)c.payload.data(), (uint32_t)c.payload.size(), &r), 0);
        IioCardConfig cc;
        EXPECT_EQ(iioParseCardConfig(r, &cc), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(cc.nameLength, c.nameLength);
        EXPECT_EQ(cc.valueLength, c.valueLength);
        if (c.name != nullptr) {
            EXPECT_STREQ(cc.name, c.name);
            EXPECT_STREQ(cc.value, c.value);
        } else {
            EXPECT_EQ(strlen(cc.name), sizeof cc.name - 1) << "a long name is cut to its buffer";
            EXPECT_EQ(strlen(cc.value), 150u);
        }
    }
}

const char kId[] = "MFG:QV;CMD:PJL,PCL, POSTSCRIPT; MDL :QV LaserPrinter 4100;CLS:PRINTER;DES: spaced ;";

TEST(DeviceId, Fields)
{
    struct Case {
        const char *key;
        int result;
        const char *value;
    } cases[] = {
        {"MFG", 0, "QV"},
        {"CMD", 0, "PJL,PCL, POSTSCRIPT"},
        {"MDL", 0, "QV LaserPrinter 4100"}, // white space around the name does not count
        {"DES", 0, " spaced "}, // the value is not trimmed
        {"mfg", -1, ""}, // case-sensitive
        {"MF", -1, ""},
        {"MODEL", -1, ""},
    };
    for (const Case &c : cases) {
        char buffer[64] = "unchanged";
        EXPECT_EQ(deviceIdFieldIn(kId, c.key, buffer, sizeof buffer), c.result) << c.key;
        if (c.result == 0) {
            EXPECT_STREQ(buffer, c.value) << c.key;
        }
    }
    char small[5];
    EXPECT_EQ(deviceIdFieldIn(kId, "CMD", small, sizeof small), 0);
    EXPECT_STREQ(small, "PJL,");
    EXPECT_EQ(deviceIdFieldIn(kId, "CMD", small, 0), 0) << "no room: nothing copied";
}

int collect(int, const char *text, void *argument)
{
    ((std::vector<std::string> *)argument)->push_back(text);
    return 2;
}

TEST(DeviceId, KeysAndTokens)
{
    std::vector<std::string> keys;
    EXPECT_EQ(deviceIdKeysIn(kId, 0, collect, &keys), 10);
    EXPECT_EQ(keys, (std::vector<std::string>{"MFG", "CMD", "MDL ", "CLS", "DES"}));
    EXPECT_EQ(deviceIdKeysIn(kId, 0, nullptr, nullptr), 5);
    std::vector<std::string> tokens;
    deviceIdTokensIn("A:b,c;; :d", 0, collect, &tokens);
    EXPECT_EQ(tokens, (std::vector<std::string>{"A", "b", "c", "d"}));
    EXPECT_EQ(deviceIdTokensIn(kId, 0, nullptr, nullptr), 12);
}

TEST(DeviceId, WildcardCompare)
{
    struct Case {
        const char *a, *b;
        int n;
        bool match;
    } cases[] = {
        {"PCL*", "PCL", 0, true},  {"PCL*", "PCLXL", 0, true}, {"PCL*", "PC", 0, false},
        {"PCL*", "PJL", 0, false}, {"PCL", "PCL", 0, true},    {"PCL", "PCLXL", 0, false},
        {"PCL", "PCLXL", 3, true}, {"PCL", "PC", 0, false},    {"*", "", 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceIdWildcardStrcmp(c.a, c.b, c.n) == 0, c.match) << c.a << " / " << c.b << " / " << c.n;
}

TEST(DeviceId, ParseHex)
{
    const char *text = "1aF;rest";
    uint32_t v = 0;
    EXPECT_EQ(deviceIdParseHex(&text, &v), 0);
    EXPECT_EQ(v, 0x1AFu);
    EXPECT_STREQ(text, ";rest");
    EXPECT_EQ(deviceIdParseHex(&text, &v), -1);
    EXPECT_STREQ(text, ";rest");
    const char *again = "ff";
    EXPECT_EQ(deviceIdParseHex(&again, nullptr), 0);
}

} // namespace
