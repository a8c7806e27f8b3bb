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

// Which datagram packets the card takes, and which channel of the map each one is for.
TEST(IioDatagram, AcceptedPacketsAndTheirSlots)
{
    struct Case {
        uint8_t type, parameter, code;
        uint16_t subtype, channel, version;
        bool accepted;
        int slot;
    } cases[] = {
        {4, 0, 1, 1, 128, 0x111, true, kIioDgramSlotPmlTrap}, // a trap
        {4, 0, 1, 2, 128, 0x111, false, kIioDgramSlotPmlRequest},
        {4, 0, 1, 3, 128, 0x111, true, kIioDgramSlotPmlRequest}, // a reply
        {4, 0, 1, 3, 128, 0, true, kIioDgramSlotPmlTrap}, // of a printer of protocol version 0: a trap
        {5, 0, 1, 1, 128, 0, false, kIioDgramSlotPmlRequest},
        {5, 0, 2, 0, 128, 0x111, true, kIioDgramSlotPmlRequest}, // a credit
        {5, 0, 1, 4, 128, 0x111, true, kIioDgramSlotPmlRequest},
        {4, 1, 1, 1, 10, 0x111, false, 0},
        {4, 0, 2, 1, 10, 0x111, false, 0},
        {4, 0, 1, 0, 16, 0x111, true, 1},
        {4, 0, 1, 4, 80, 0x111, true, 65},
        {5, 0, 3, 0, 20, 0x111, false, 5},
        {4, 0, 1, 1, 15, 0x111, true, -1},
        {4, 0, 1, 1, 81, 0x111, true, -1},
        {4, 0, 1, 1, 0, 0x111, true, -1},
        {3, 0, 1, 1, 10, 0x111, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.type << "/" << (int)c.code << "/" << c.subtype << " on "
                                        << c.channel);
        std::vector<uint8_t> h = header(c.type, c.parameter, c.code, 0, c.channel, c.subtype);
        IioHeaderFields f;
        ASSERT_EQ(iioReadHeader(h.data(), &f), 0);
        EXPECT_EQ(iioDgramSubtype(f), c.subtype);
        EXPECT_EQ(iioDgramAccepted(f), c.accepted);
        EXPECT_EQ(iioDgramSlotOfPacket(f, c.version), c.slot);
    }
    struct Id {
        uint32_t id;
        int slot;
    } ids[] = {{0x8100000Au, 0},  {0x82000010u, 1},  {0x82000050u, 65}, {0x83000080u, 66},
               {0x84000080u, 67}, {0x8100000Bu, -1}, {0x82000051u, -1}, {0x82000009u, -1},
               {0x83000081u, -1}, {0x85000080u, -1}, {0x03000080u, -1}, {0x82010010u, -1}};
    for (const Id &i : ids) {
        EXPECT_EQ(iioDgramSlotOfId(i.id), i.slot) << std::hex << i.id;
        if (i.slot >= 0) {
            EXPECT_EQ(iioDgramSlotId(i.slot), i.id);
            EXPECT_EQ(iioDgramSlotNumber(i.slot), i.id & 0xFFFF);
        }
    }
    EXPECT_EQ(iioDgramSlotId(68), 0u);
    EXPECT_EQ(iioDgramSlotId(-1), 0u);
}

// The block a menu reader gets, and what an application's answer may be.
TEST(IioMenu, RequestBlocksAndAnswers)
{
    std::vector<uint8_t> request = header(2, 3, 7, 4, 0, 0x1020);
    uint8_t block[kIioMenuBlockSize + 8];
    memset(block, 0xEE, sizeof block);
    EXPECT_EQ(iioMenuRequestBlock(request.data(), (const uint8_t *)"menu", 4, block, kIioMenuBlockSize), 36);
    EXPECT_EQ(memcmp(block, request.data(), 32), 0);
    EXPECT_EQ(memcmp(block + 32, "menu", 4), 0);
    EXPECT_EQ(block[36], 0xEE);
    std::string full(256, 'x'), over(257, 'x');
    EXPECT_EQ(iioMenuRequestBlock(request.data(), (const uint8_t *)full.data(), 256, block, kIioMenuBlockSize), 288);
    EXPECT_EQ(iioMenuRequestBlock(request.data(), (const uint8_t *)over.data(), 257, block, sizeof block), -1);
    EXPECT_EQ(iioMenuRequestBlock(request.data(), (const uint8_t *)full.data(), 256, block, 287), -1);
    EXPECT_EQ(block[288], 0xEE);

    struct Case {
        uint32_t length; // bytes written
        uint32_t announced; // the answer header's length word
        uint32_t max;
        int result;
    } cases[] = {{32, 0, 257, 0},  {36, 4, 257, 0},    {289, 257, 257, 0},  {290, 257, 257, 0}, {31, 0, 257, -1},
                 {36, 5, 257, -1}, {290, 258, 300, 0}, {290, 258, 257, -1}, {0, 0, 257, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length * 1000 + c.announced);
        std::vector<uint8_t> answer(c.length + 40, 0x5A);
        std::vector<uint8_t> h = header(9, 0, 0, c.announced, 0, 0xCAFE);
        h[0] = h[1] = h[2] = h[3] = 0x77; // a tag of the application's own
        h[8] = h[9] = h[10] = h[11] = 0x66; // and an address
        memcpy(answer.data(), h.data(), 32);
        uint8_t out[32];
        uint32_t payload = 0xFFFF;
        EXPECT_EQ(iioMenuAnswer(request.data(), answer.data(), c.length, c.max, out, &payload), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(payload, c.announced);
        EXPECT_EQ(memcmp(out, request.data(), 5), 0) << "tag and type stay the request's";
        EXPECT_EQ(memcmp(out + 8, request.data() + 8, 4), 0) << "the address stays the request's";
        EXPECT_EQ(memcmp(out + 5, h.data() + 5, 3), 0) << "status, parameter and code are the answer's";
        EXPECT_EQ(memcmp(out + 12, h.data() + 12, 20), 0);
    }
}

TEST(IioLookup, NamesAndNumbers)
{
    char text[40];
    memset(text, 0x55, sizeof text);
    EXPECT_EQ(iioLookupNameText((const uint8_t *)"SCAN", 4, text, sizeof text), 6);
    EXPECT_STREQ(text, ";SCAN;");
    std::string longest(37, 'n');
    EXPECT_EQ(iioLookupNameText((const uint8_t *)longest.data(), 37, text, sizeof text), 39);
    EXPECT_EQ(std::string(text), ";" + longest + ";");
    std::string tooLong(38, 'n');
    EXPECT_EQ(iioLookupNameText((const uint8_t *)tooLong.data(), 38, text, sizeof text), -1);
    EXPECT_EQ(iioLookupNameText((const uint8_t *)"SC\0N", 4, text, sizeof text), -1);
    EXPECT_EQ(iioLookupNameText((const uint8_t *)"SCAN", 4, text, 6), -1) << "no room for the terminator";
    EXPECT_EQ(iioLookupNameText(nullptr, 0, text, sizeof text), 2);

    struct Case {
        std::string text;
        int result;
        uint32_t value;
    } cases[] = {{"12", 0, 12},
                 {"0x1f", 0, 31},
                 {"017", 0, 15},
                 {" 7", 0, 7},
                 {"9abc", 0, 9},
                 {"", 0, 0},
                 {"SCAN", 0, 0},
                 {std::string(39, '1'), 0, 0xFFFFFFFFu},
                 {std::string(40, '1'), -1, 0}};
    for (const Case &c : cases) {
        uint32_t value = 1234;
        EXPECT_EQ(iioLookupNumber((const uint8_t *)c.text.data(), (uint32_t)c.text.size(), &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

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
