// Validators and predicates of the tcp family and their tcpMgr twins.
#include <arpa/inet.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "valLib.h"
#include "valTestSupport.h"
#include "tmLib.h"

namespace {

uint32_t A(const char *text) { return inet_addr(text); }

// The interface the network stack answers for.
std::string g_answering;

class ValTcpTest : public DmFixture {
protected:
    // gtest builds a new fixture for each test, so this memory starts out empty and lives until
    // the test body is over.
    ValObjects objects;
};

TEST(ValTcpMask, SubnetMasksAndClassMasks)
{
    struct {
        const char *mask;
        int valid;
    } masks[] = {
        {"0.0.0.0", 1},         {"255.255.255.254", 1}, {"255.255.255.0", 1}, {"128.0.0.0", 1},
        {"255.255.255.255", 0}, {"255.0.255.0", 0},     {"0.255.255.255", 0}, {"255.255.254.1", 0},
    };
    for (auto &c : masks) {
        EXPECT_EQ(tcpValidateSubnetMask(A(c.mask)), c.valid) << c.mask;
        EXPECT_EQ(tcpMgrValidateSubnetMask(A(c.mask)), c.valid) << c.mask;
    }
    struct {
        // These addresses are in host order, unlike those made by A(): 0x0a000001 is 10.0.0.1. The
        // rows sit on the class limits, so 0x7fffffff still gets 8 mask bits and 0x80000000 gets
        // 16. The rows from 0xe0000001 up get a mask of all ones.
        uint32_t h, mask;
    } classes[] = {
        {0x0a000001, 0xff000000}, {0x7fffffff, 0xff000000}, {0x80000000, 0xffff0000}, {0xbfffffff, 0xffff0000},
        {0xc0a80101, 0xffffff00}, {0xdfffffff, 0xffffff00}, {0xe0000001, 0xffffffff}, {0xf0000000, 0xffffffff},
    };
    for (auto &c : classes) {
        EXPECT_EQ(tcpIpNetmask(c.h), c.mask) << std::hex << c.h;
        EXPECT_EQ(tcpMgrIpNetmask(c.h), c.mask) << std::hex << c.h;
    }
}

TEST(ValTcpAddress, OwnAddressAndAccessListEntries)
{
    struct {
        const char *a, *m, *g;
        int valid;
    } own[] = {
        {"10.0.0.0", "0.0.0.0", "0.0.0.0", 0},
        {"10.255.255.255", "0.0.0.0", "0.0.0.0", 0},
        {"224.0.0.1", "0.0.0.0", "0.0.0.0", 0},
        {"192.168.1.1", "0.0.0.0", "192.168.1.1", 0},
        {"10.0.0.255", "255.255.255.0", "0.0.0.0", 0},
        {"10.0.0.0", "255.255.255.0", "10.0.0.1", 0},
        {"127.0.0.1", "0.0.0.0", "0.0.0.0", 1},
        {"0.0.0.1", "0.0.0.0", "0.0.0.0", 1},
        {"192.168.1.5", "255.255.255.0", "192.168.1.1", 1},
    };
    for (auto &c : own) {
        EXPECT_EQ(tcpValidateIP2(A(c.a), A(c.m), A(c.g)), c.valid) << c.a << " " << c.m << " " << c.g;
        EXPECT_EQ(tcpMgrValidateIP2(A(c.a), A(c.m), A(c.g)), c.valid) << c.a;
    }
    // The twin does not check the mask: a mask with holes is its one difference.
    struct {
        const char *a, *m;
        int tcp, mgr;
    } acl[] = {
        {"127.0.0.1", "255.255.255.255", 0, 0},      {"192.168.1.1", "255.0.255.0", 0, 1},
        {"10.0.0.255", "255.255.255.0", 0, 0},       {"10.0.0.0", "0.0.0.0", 1, 1},
        {"255.255.255.255", "0.0.0.0", 0, 0},        {"224.0.0.1", "255.255.255.255", 0, 0},
        {"10.255.255.255", "255.255.255.255", 0, 0}, {"10.1.2.3", "255.255.255.255", 1, 1},
        {"192.168.1.0", "255.255.255.0", 1, 1},
    };
    for (auto &c : acl) {
        EXPECT_EQ(tcpValidateIPforAcl(A(c.a), A(c.m)), c.tcp) << c.a << " " << c.m;
        EXPECT_EQ(tcpMgrValidateIPforAcl(A(c.a), A(c.m)), c.mgr) << c.a << " " << c.m;
    }
}

TEST(ValTcpText, DottedTextHostAndDomainNames)
{
    // Four parts of one to three digits, each at most 255. Leading zeros are fine within three
    // digits, so 001 passes and 0001 does not. Blanks, signs and a closing dot are refused.
    struct {
        const char *text;
        int valid;
    } ip[] = {
        {"0.0.0.0", 1},   {"01.2.3.4", 1},  {"001.002.003.004", 1}, {"255.255.255.255", 1},
        {"1.2.3", 0},     {"1.2.3.4.5", 0}, {"0001.2.3.4", 0},      {"1..3.4", 0},
        {"1.2.3.256", 0}, {" 1.2.3.4", 0},  {"1.2.3.4 ", 0},        {"+1.2.3.4", 0},
        {"1.2.3.4.", 0},  {"", 0},          {"a.b.c.d", 0},
    };
    for (auto &c : ip) {
        EXPECT_EQ(tcpValidateIP(c.text), c.valid) << c.text;
        EXPECT_EQ(tcpMgrValidateIP(c.text), c.valid) << c.text;
    }
    EXPECT_EQ(tcpValidateIP(nullptr), 0);

    // The bad character is the 34th, one past the last that is looked at, so both forms accept the
    // text.
    std::string long34 = std::string(33, 'a') + "!";
    // The forms differ on the ends of the name: the manager's one refuses empty text and a hyphen
    // or underscore as first or last character. In the 34-character row ending in "-b" the hyphen
    // is the 33rd character, so the manager's form takes it for the end of the name.
    struct {
        std::string text;
        int tcp, mgr;
    } host[] = {
        {"", 1, 0},         {long34, 1, 1},
        {"-a", 1, 0},       {"a_", 1, 0},
        {"_a", 1, 0},       {"a-b_c9", 1, 1},
        {"a.b", 0, 0},      {"a b", 0, 0},
        {"printer1", 1, 1}, {std::string(32, 'a') + "-" + "b", 1, 0}, // the 33rd character is the last one looked at
    };
    for (auto &c : host) {
        EXPECT_EQ(tcpValidateHostName(c.text.c_str()), c.tcp) << c.text;
        EXPECT_EQ(tcpMgrValidateHostName(c.text.c_str()), c.mgr) << c.text;
    }
    EXPECT_EQ(tcpValidateHostName(nullptr), 0);
    EXPECT_EQ(tcpMgrValidateHostName(nullptr), 0);

    std::string l63(63, 'a'), l64(64, 'a');
    // A label may have 63 characters, and one closing dot is allowed. For a 64-character label the
    // manager's form returns the status 0x80000015, which is neither 0 nor 1, so callers have to
    // tell three answers apart. The cast makes the unsigned literal comparable with the int
    // result.
    struct {
        std::string text;
        int tcp, mgr;
    } domain[] = {
        {"", 1, 1},
        {"a.", 1, 1},
        {l63, 1, 1},
        {"x." + l63 + ".com", 1, 1},
        {"a..b", 0, 0},
        {".a", 0, 0},
        {"a-", 0, 0},
        {"-a", 0, 0},
        {"a_b.c-d.e1", 1, 1},
        {"a.b..", 0, 0},
        {"a!b", 0, 0},
        {l64, 0, (int)0x80000015},
        {"ok." + l64, 0, (int)0x80000015},
    };
    for (auto &c : domain) {
        EXPECT_EQ(tcpValidateDomainName(c.text.c_str()), c.tcp) << c.text;
        EXPECT_EQ(tcpMgrValidateDomainName(c.text.c_str()), c.mgr) << c.text;
    }
}

TEST(ValTcpUrl, ParseSplitsTheText)
{
    // In these rows the result is the length of the text left over as path: "/p/x" gives 4. A port
    // consists of digits, so in "host1:abc" the rest from the colon on becomes the path and no
    // port is reported.
    struct {
        const char *text;
        const char *scheme, *host, *port, *path;
        int result;
    } cases[] = {
        {"abc://host1:8080/p/x", "abc", "host1", "8080", "/p/x", 4},
        {"host1:abc", nullptr, "host1", nullptr, ":abc", 4},
        {"host1", nullptr, "host1", nullptr, nullptr, 0},
        {"smtp://mail1", "smtp", "mail1", nullptr, nullptr, 0},
        {"host1:25", nullptr, "host1", "25", nullptr, 0},
        {"://x", nullptr, nullptr, nullptr, "://x", 4},
        {"/only/path", nullptr, nullptr, nullptr, "/only/path", 10},
        {"", nullptr, nullptr, nullptr, nullptr, 0},
        {"a:b://c", nullptr, "a", nullptr, ":b://c", 6},
    };
    for (auto &c : cases) {
        for (int mgr = 0; mgr < 2; mgr++) {
            // strcpy does not check the size, so a new row must stay below 64 characters.
            char text[64];
            strcpy(text, c.text);
            // The outputs start with values that no part can have. A parser that leaves the
            // pointer of a missing part unwritten therefore fails the test instead of passing by
            // luck.
            char *s = (char *)1, *h = (char *)1, *p = (char *)1, *pa = (char *)1;
            int sl = -1, hl = -1, pl = -1, pal = -1;
            int r = mgr ? tcpMgrUrlParse(text, &s, &sl, &h, &hl, &p, &pl, &pa, &pal)
                        : urlParse(text, &s, &sl, &h, &hl, &p, &pl, &pa, &pal);
            EXPECT_EQ(r, c.result) << c.text;
            // The parts are taken by pointer and length, since nothing here relies on a terminator
            // after them. A null pointer means the part is missing, and its length is then not
            // looked at.
            auto part = [](char *ptr, int len) {
                return ptr == nullptr ? std::string("(none)") : std::string(ptr, len);
            };
            auto want = [](const char *w) { return w == nullptr ? std::string("(none)") : std::string(w); };
            EXPECT_EQ(part(s, sl), want(c.scheme)) << c.text;
            EXPECT_EQ(part(h, hl), want(c.host)) << c.text;
            EXPECT_EQ(part(p, pl), want(c.port)) << c.text;
            EXPECT_EQ(part(pa, pal), want(c.path)) << c.text;
        }
    }
    // A caller may pass null for outputs it does not want. The port uses up the text here, so the
    // result is 0.
    char text[] = "h:1";
    EXPECT_EQ(urlParse(text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(ValTcpUrl, ServerUrlsAndSmtpServers)
{
    // The first label has 65 characters, two over the limit of 63. The tcp forms refuse it and the
    // manager's forms accept it.
    std::string overlong = "x" + std::string(64, 'a') + ".com";
    struct {
        std::string text;
        int tcp, mgr;
    } url[] = {
        {"host1:25", 1, 1},  {"0.0.0.0", 1, 1},       {"1.2.3.256", 1, 1},
        {"1.2.3.4:0", 0, 0}, {"1.2.3.4:65536", 0, 0}, {"10.0.0.0", 0, 0},
        {"", 0, 0},          {"1.2.3.4:65535", 1, 1}, {"http://a.b/c", 1, 1},
        {"-bad.com", 0, 0},  {"h:99999999999", 0, 0}, {overlong, 0, 1},
        {"/path", 0, 0},
    };
    for (auto &c : url) {
        EXPECT_EQ(urlValidate(c.text.c_str()), c.tcp) << c.text;
        EXPECT_EQ(tcpMgrValidateUrl(c.text.c_str()), c.mgr) << c.text;
    }
    // Empty text is accepted here, although the URL check above refuses it. The scheme may be
    // absent or smtp in either case; another scheme or a path after the host is refused.
    struct {
        std::string text;
        int tcp, mgr;
    } smtp[] = {
        {"", 1, 1},        {"smtp://mail1", 1, 1}, {"SMTP://mail1:25", 1, 1}, {"abc://mail1", 0, 0},
        {"mail1/x", 0, 0}, {"mail1", 1, 1},        {"smtps://mail1", 0, 0},   {"smtp://" + overlong, 0, 1},
    };
    for (auto &c : smtp) {
        EXPECT_EQ(smtpServerIdValidate(c.text.c_str()), c.tcp) << c.text;
        EXPECT_EQ(tcpMgrValidateSmtpServerId(c.text.c_str()), c.mgr) << c.text;
    }
}

TEST(ValTcpText, PasswordsAndNumbers)
{
    // At most 16 characters, from the blank (0x20) to the tilde (0x7e). Tab and 0x7f lie just
    // outside that range, and empty text is accepted.
    struct {
        std::string text;
        int valid;
    } pw[] = {{"", 1}, {std::string(16, '~'), 1}, {std::string(17, 'a'), 0}, {"a\tb", 0}, {"a b!", 1}, {"\x7f", 0}};
    for (auto &c : pw) {
        EXPECT_EQ(tcpValidatePassword(c.text.c_str()), c.valid) << c.text;
        EXPECT_EQ(tcpMgrValidatePassword(c.text.c_str()), c.valid) << c.text;
    }
    // A leading sign is accepted when the first argument is 1; the row with 2 shows that other
    // non-zero values do not count. The second argument lets in the letters a to f of either case,
    // but no 0x prefix. At least one digit must follow the sign.
    struct {
        int sign, hex;
        const char *text;
        int numeric;
    } num[] = {
        {1, 0, "-123", 1}, {0, 0, "+123", 0},  {0, 1, "abcdef", 1}, {1, 1, "0x1f", 0},
        {0, 0, "0x1f", 0}, {1, 0, "+", 0},     {1, 0, "", 0},       {0, 0, "12a", 0},
        {0, 1, "12aG", 0}, {1, 1, "-FfA0", 1}, {1, 0, "--1", 0},    {2, 0, "-1", 0},
    };
    for (auto &c : num)
        EXPECT_EQ(isNumeric(c.sign, c.hex, c.text), c.numeric) << c.sign << c.hex << " " << c.text;
}

TEST(ValTcpMac, TextToBytesAndAddressChecks)
{
    // This has to be a writable array, because the conversion turns the text into upper case in
    // place, as checked below.
    char text[] = "a1b2c3d4e5f6";
    // errno starts with another value, so the check for 0 below proves that a successful call
    // clears it.
    errnoSet(77);
    unsigned char *r = tcpMacStringToStruct(text);
    // The seventh byte is compared as well: the result has a zero after the six address bytes.
    const unsigned char want[7] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0};
    EXPECT_EQ(memcmp(r, want, 7), 0);
    EXPECT_EQ(errnoGet(), 0);
    EXPECT_STREQ(text, "A1B2C3D4E5F6");

    // With colons the text has 17 characters instead of 12. The length error leaves a zeroed
    // result, not the address of the call before.
    char colons[] = "A1:B2:C3:D4:E5:F6";
    r = tcpMacStringToStruct(colons);
    EXPECT_EQ(errnoGet(), S_val_MAC_BAD_LENGTH);
    const unsigned char zero[7] = {};
    EXPECT_EQ(memcmp(r, zero, 7), 0);

    // The sixth pair is the bad one. The five bytes before it stay in the result, so a caller has
    // to look at errno and cannot judge by the bytes.
    char bad[] = "a1b2c3d4e5gz";
    r = tcpMacStringToStruct(bad);
    EXPECT_EQ(errnoGet(), S_val_MAC_BAD_DIGIT);
    const unsigned char partial[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x00};
    EXPECT_EQ(memcmp(r, partial, 6), 0);

    // The second argument is an address that the source must not equal, and null leaves that
    // comparison out. b differs from a in its last byte, so the comparison must cover all six. All
    // zeros and all ones are refused as a source.
    const unsigned char a[6] = {0, 0x11, 0x22, 0xab, 0xcd, 0x0e}, b[6] = {0, 0x11, 0x22, 0xab, 0xcd, 0x0f};
    const unsigned char z[6] = {}, ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(tcpValidateSrcMAC(a, nullptr), 1);
    EXPECT_EQ(tcpValidateSrcMAC(a, b), 1);
    EXPECT_EQ(tcpValidateSrcMAC(a, a), 0);
    EXPECT_EQ(tcpValidateSrcMAC(z, nullptr), 0);
    EXPECT_EQ(tcpValidateSrcMAC(ones, b), 0);
}

TEST(ValTcpMac, ResultsAreKeptPerTask)
{
    char mine[] = "010203040506";
    unsigned char *r = tcpMacStringToStruct(mine);
    unsigned char *other = nullptr;
    // The byte behind the other task's pointer is read inside the thread, while that task still
    // exists. After the join just the pointer value is compared.
    std::thread t([&] {
        char theirs[] = "AABBCCDDEEFF";
        other = tcpMacStringToStruct(theirs);
        EXPECT_EQ(other[0], 0xAA);
    });
    t.join();
    EXPECT_NE(r, other);
    EXPECT_EQ(r[0], 0x01) << "another task's call left this task's result alone";
    EXPECT_EQ(r[5], 0x06);
}

TEST(ValTcpMisc, DhcpErrorsAndFixedAnswers)
{
    // The codes 85 to 88 count as errors. The loop runs from 80 to 94, so it covers neighbours on
    // both sides of the range.
    for (int code = 80; code < 95; code++)
        EXPECT_EQ(tcpIsDhcpErrorCode(code), code >= 85 && code <= 88 ? 1 : 0) << code;
    EXPECT_EQ(isTCP(), 1);
    EXPECT_EQ(isWirelessDirectActive(), 0);
    EXPECT_EQ(isFpCapable(3), 1);
    EXPECT_EQ(isFpCapable(8), 0);
}

TEST_F(ValTcpTest, DefaultHostNameAndInterface)
{
    const unsigned char mac[6] = {0x00, 0x11, 0x22, 0xAB, 0xCD, 0x0E};
    char buffer[16];
    EXPECT_EQ(tcpDefaultHostName(buffer, sizeof buffer), -1) << "no MAC address object yet";
    // The name is ZAV and the last three bytes of the address in upper-case hex: AB CD 0E gives
    // ZAVABCD0E. That is nine characters and a terminator, so a size of 10 is enough and 9 fails.
    objects.bytes(0x900c0000, mac, 6);
    EXPECT_EQ(tcpDefaultHostName(buffer, 9), -1);
    EXPECT_EQ(tcpDefaultHostName(nullptr, 16), -1);
    EXPECT_EQ(tcpDefaultHostName(buffer, 10), 0);
    EXPECT_STREQ(buffer, "ZAVABCD0E");

    char name[32] = "unchanged";
    EXPECT_NE(tcpGetFpDev(name), 0);
    unsigned char out[6];
    EXPECT_NE(tcpGetMACAddr(out), 0);
    // The device name is put together from the text object and a number, "lo" and 0 giving "lo0".
    // It is refused while the first of these objects holds 0 and works once that is set to 1.
    objects.u32(0x80c0000, 0);
    objects.str(0x180c0002, "lo", 8);
    objects.u32(0x80c0003, 0);
    EXPECT_EQ(tcpGetFpDev(name), -1) << "no interface present";
    EXPECT_EQ(dmSetUint32(0x80c0000, 1, 0), 0);
    EXPECT_EQ(tcpGetFpDev(name), 0);
    EXPECT_STREQ(name, "lo0");
    EXPECT_EQ(tcpGetFpDev(nullptr), -1);
    EXPECT_EQ(tcpGetMACAddr(out), 0);
    EXPECT_EQ(memcmp(out, mac, 6), 0);

    // The manager's twin and the destination check need an interface that answers.
    g_answering = "";
    EXPECT_EQ(tcpMgrDefaultHostName(buffer, 10), -1);
    EXPECT_EQ(tcpValidateDstMAC(mac), 0);
    // The name must match in full what tcpGetFpDev builds from the objects above, as
    // netIfInfoRequest compares whole strings. The same MAC address was refused a moment ago, when
    // no such interface answered.
    g_answering = "lo0";
    EXPECT_EQ(tcpValidateDstMAC(mac), 1);
    const unsigned char other[6] = {0x00, 0x11, 0x22, 0xAB, 0xCD, 0x0F};
    EXPECT_EQ(tcpValidateDstMAC(other), 0);
    EXPECT_EQ(tcpMgrDefaultHostName(buffer, 10), 0);
    EXPECT_STREQ(buffer, "ZAVABCD0E") << "from the MAC address without an administered address";
    // The six address bytes start at offset 4, after a word that holds 6. The last three, 33 44
    // 55, give ZAV334455.
    const unsigned char laa[12] = {6, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    objects.bytes(0x104b000c, laa, 12);
    EXPECT_EQ(tcpMgrDefaultHostName(buffer, 10), 0);
    EXPECT_STREQ(buffer, "ZAV334455");
    EXPECT_EQ(tcpMgrDefaultHostName(buffer, 9), -1);
    EXPECT_EQ(tcpDefaultHostName(buffer, 10), 0);
    EXPECT_STREQ(buffer, "ZAVABCD0E") << "the tcp form ignores the administered address";
    // This variable is global and outlives the fixture, so it is put back for the tests that
    // follow.
    g_answering = "";
}

TEST_F(ValTcpTest, UpTimeAndUserConfigured)
{
    // The object counts hundredths of a second. 2 h 3 min 4 s are 7384 s, stored as 738499 with
    // the extra 99, which is dropped and not rounded up. Hours have no leading zero and do not
    // turn over into days, as 30:00:00 shows.
    objects.u32(0x80a0015, 100 * (2 * 3600 + 3 * 60 + 4) + 99);
    EXPECT_STREQ(tcpGetUpTime(), "2:03:04");
    EXPECT_EQ(dmSetUint32(0x80a0015, 100 * 3600 * 30, 0), 0);
    EXPECT_STREQ(tcpGetUpTime(), "30:00:00");

    EXPECT_EQ(isTcpUserConfigured(), -1);
    objects.u32(0x88012022, 0);
    objects.u32(0x88011053, 0x10);
    objects.u32(0x88011014, 23587200);
    // With 0x10 the lease decides: 23587200 is just enough and one less is not. 0x8000 counts even
    // with lease 0, and 0x8 does not count even with the largest lease. With vendor 3 the row with
    // 0x10 needs no long lease.
    struct {
        uint32_t vendor, by, lease;
        int answer;
    } cases[] = {
        {0, 0x10, 23587200, 1},  {0, 0x10, 23587199, 0}, {0, 0x8000, 0, 1},
        {0, 0x8, 0xffffffff, 0}, {3, 0x10, 0, 1},        {0, 0x80, 0, 0},
    };
    for (auto &c : cases) {
        // All three objects are written for each row, so no answer depends on the row before.
        dmSetUint32(0x88012022, c.vendor, 0);
        dmSetUint32(0x88011053, c.by, 0);
        dmSetUint32(0x88011014, c.lease, 0);
        EXPECT_EQ(isTcpUserConfigured(), c.answer) << c.vendor << " " << c.by << " " << c.lease;
    }
}

TEST_F(ValTcpTest, PredicatesReadTheirObjectsAndKeepDefaults)
{
    // Two predicates share the key 0x8400003. The set below therefore keeps that object from being
    // created twice.
    struct Flag {
        uint32_t key;
        int (*predicate)(void);
    } flags[] = {
        {0x80900e9, isLPDPrint},
        {0x80900ea, isFTPPrint},
        {0x80900eb, is9100Print},
        {0x80900ec, isIPPPrint},
        {0x80900ee, isSmtpPrint},
        {0x80900dc, isLLC},
        {0x8020013, isATK},
        {0x80300b0, isIPX},
        {0x80300b1, isQSPrint},
        {0x80300b2, isRPTRPrint},
        {0x80300b3, isDirectPrintMode},
        {0x8400003, isMultiFunction},
        {0x8400003, isWebScan},
    };
    for (auto &f : flags)
        EXPECT_EQ(f.predicate(), 0) << std::hex << f.key << " unreadable";
    EXPECT_EQ(isTCPPrint(), 0);
    std::set<uint32_t> made;
    for (auto &f : flags)
        if (made.insert(f.key).second)
            objects.u32(f.key, 0);
    for (auto &f : flags) {
        EXPECT_EQ(dmSetUint32(f.key, 1, 0), 0);
        EXPECT_EQ(f.predicate(), 1) << std::hex << f.key;
        EXPECT_EQ(dmSetUint32(f.key, 2, 0), 0);
        EXPECT_EQ(f.predicate(), 0) << std::hex << f.key << " only 1 counts";
        // The flag goes back to 0, since the loop over isTCPPrint below needs the print flags off
        // to show that one alone is enough.
        dmSetUint32(f.key, 0, 0);
    }
    // isTCPPrint is true when at least one of these five flags is 1, so they are tried one at a
    // time.
    for (uint32_t key : {0x80900e9u, 0x80900eau, 0x80900ebu, 0x80900ecu, 0x80900eeu}) {
        dmSetUint32(key, 1, 0);
        EXPECT_EQ(isTCPPrint(), 1) << std::hex << key;
        dmSetUint32(key, 0, 0);
    }

    EXPECT_EQ(tcpGetPorts(), 1) << "unreadable count";
    EXPECT_EQ(isEthernet(), 0);
    objects.u32(0x80b0001, 0);
    objects.u32(0x80c0001, 0);
    // The values 2, 4 and 6 count for isEX, and of the rows here only 6 counts for isUSB as well.
    struct {
        uint32_t link;
        int ex, usb;
    } links[] = {{2, 1, 0}, {4, 1, 0}, {6, 1, 1}, {1, 0, 0}, {3, 0, 0}};
    for (auto &l : links) {
        dmSetUint32(0x80b0001, l.link, 0);
        EXPECT_EQ(isEX(), l.ex) << l.link;
        EXPECT_EQ(isUSB(), l.usb) << l.link;
    }
    // A type satisfies at most one of the three predicates, and type 1 satisfies none.
    struct {
        uint32_t type;
        int eth, tr, wlan;
    } types[] = {{3, 1, 0, 0}, {4, 0, 1, 0}, {12, 0, 0, 1}, {1, 0, 0, 0}};
    for (auto &t : types) {
        dmSetUint32(0x80c0001, t.type, 0);
        EXPECT_EQ(isEthernet(), t.eth) << t.type;
        EXPECT_EQ(isTokenRing(), t.tr) << t.type;
        EXPECT_EQ(isWLAN(), t.wlan) << t.type;
    }

    // Three ports are numbered 0 to 2. tcpCheckPort gives back a port below the count and turns a
    // higher one into 0, so 2 stays 2 and 3 becomes 0.
    objects.u32(0x80b0000, 3);
    objects.u32(0x80b001c, 0, 3);
    EXPECT_EQ(tcpGetPorts(), 3);
    EXPECT_EQ(tcpCheckPort(2), 2);
    EXPECT_EQ(tcpCheckPort(3), 0);
    // A port holding 5 cannot print. isPrintCapable stays 1 while one port holds something else
    // and turns 0 when port 2 gets 5 too.
    dmSetUint32(0x80b001c, 5, 0);
    dmSetUint32(0x80b001c, 5, 1);
    EXPECT_EQ(isSenwell(0), 1);
    EXPECT_EQ(isPrintCapableAtPort(0), 0);
    EXPECT_EQ(isPrintCapableAtPort(2), 1);
    EXPECT_EQ(isPrintCapable(), 1);
    dmSetUint32(0x80b001c, 5, 2);
    EXPECT_EQ(isPrintCapable(), 0);
    // A count of 4 is treated as 1, so port 1 no longer exists and tcpCheckPort falls back to 0.
    dmSetUint32(0x80b0000, 4, 0);
    EXPECT_EQ(tcpGetPorts(), 1) << "a count out of range counts as 1";
    EXPECT_EQ(tcpCheckPort(1), 0);
}

// The stack's interface calls and a session that records what it is given.
struct StackCalls {
    // Calls are kept in order and compared as a whole list, so a missing, extra or misplaced call
    // fails the test.
    std::vector<std::string> calls;
    int addrResult = 0;
    // setFailsAt is the index, from 0, of the tmSet call that is to fail; -1 lets them all
    // succeed, as sets counts up from 0. Tests assign a new StackCalls first to drop what an
    // earlier one left.
    int openFails = 0, setFailsAt = -1, commitResult = 0, sets = 0;
} g_stack;

std::string g_warning;

TEST(ValTcpMisc, StatusWarningCarriesTheAddressText)
{
    g_warning.clear();
    // The address goes in as a number in network order and must reach statusWarn as dotted text.
    EXPECT_EQ(tcpSetStatusWarnX(0x104D0022, 77, inet_addr("10.1.2.3")), 0);
    EXPECT_EQ(g_warning, "104d0022 77 10.1.2.3");
}

TEST(ValTcpStack, InterfaceConfiguration)
{
    g_stack = StackCalls();
    EXPECT_EQ(usrNetIfConfig("eth", 0, "", "h", 0), -1);
    EXPECT_TRUE(g_stack.calls.empty());
    EXPECT_EQ(usrNetIfConfig("eth", 1, "10.0.0.5", "printer", (int)0xffffff00), 0);
    // A null host and a zero mask leave out the hostAdd and ifMaskSet calls, so just the address
    // is set. Unit 0 above is refused before the stack is called.
    EXPECT_EQ(usrNetIfConfig("eth", 2, "10.0.0.6", nullptr, 0), 0);
    std::vector<std::string> want = {"addr eth1 10.0.0.5", "mask eth1 ffffff00", "host printer 10.0.0.5",
                                     "addr eth2 10.0.0.6"};
    EXPECT_EQ(g_stack.calls, want);
    g_stack.addrResult = -1;
    g_stack.calls.clear();
    EXPECT_EQ(usrNetIfConfig("eth", 1, "10.0.0.5", "printer", 0), -1);
    EXPECT_EQ(g_stack.calls.size(), 1u) << "nothing more after a refused address";
}

TEST(ValTcpStack, ShellCommandSetIPAddress)
{
    // Type 1 sets one object and type 2 an address and a mask, under different configurators.
    // 0x101 takes the path of type 1. A failed set ends in an abort, whereas a failed commit is
    // reported without one. An unknown type opens no session.
    struct {
        int type;
        const char *address, *mask;
        int openFails, setFailsAt, commitResult;
        std::vector<std::string> calls;
        const char *printed;
    } cases[] = {
        {1,
         nullptr,
         nullptr,
         0,
         -1,
         0,
         {"open 3", "set 801101f 1 len 4 type 0", "commit"},
         "setIPAddress: IP reconfig initiated...please wait\n"},
        {0x101,
         nullptr,
         nullptr,
         0,
         -1,
         5,
         {"open 3", "set 801101f 1 len 4 type 0", "commit"},
         "setIPAddress: IP config tmCommit failed retVal=5\n"},
        {1,
         nullptr,
         nullptr,
         0,
         0,
         0,
         {"open 3", "set 801101f 1 len 4 type 0", "abort"},
         "tmSet error -1 key(mirlKeyTcpConfigColdReset)=801101f"},
        {1, nullptr, nullptr, 1, -1, 0, {"open 3"}, "Could not get a tmSession \n"},
        {2,
         "192.168.1.10",
         "255.255.255.0",
         0,
         -1,
         0,
         {"open 8002", "set a0011001 a01a8c0 len 4 type 2", "set a0011002 ffffff len 4 type 2", "commit"},
         "The IP address and subnet mask have been set \n"},
        {2,
         "192.168.1.10",
         "255.255.255.0",
         0,
         1,
         0,
         {"open 8002", "set a0011001 a01a8c0 len 4 type 2", "set a0011002 ffffff len 4 type 2", "abort"},
         "Unable to set subnet mask 0x00ffffff \n"},
        {3, nullptr, nullptr, 0, -1, 0, {}, "Invalid ConfigType=3. Choose 1-Auto, 2-Manual\n"},
    };
    for (auto &c : cases) {
        g_stack = StackCalls();
        g_stack.openFails = c.openFails;
        g_stack.setFailsAt = c.setFailsAt;
        g_stack.commitResult = c.commitResult;
        testing::internal::CaptureStdout();
        setIPAddress(c.type, c.address, c.mask);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_stack.calls, c.calls) << c.type;
        // Looking for a part of the output lets the command print other lines too.
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
}

} // namespace

extern "C" {
int statusWarn(uint32_t key, uint32_t code, uint32_t argument)
{
    char text[64];
    // The argument carries a pointer to text in 32 bits, so that text must lie at an address which
    // fits into them.
    snprintf(text, sizeof text, "%x %u %s", (unsigned)key, (unsigned)code, (const char *)(uintptr_t)argument);
    g_warning = text;
    return 0;
}
int ifAddrSet(char *name, char *address)
{
    g_stack.calls.push_back(std::string("addr ") + name + " " + address);
    return g_stack.addrResult;
}
int ifMaskSet(char *name, int mask)
{
    char text[64];
    snprintf(text, sizeof text, "mask %s %x", name, (unsigned)mask);
    g_stack.calls.push_back(text);
    return 0;
}
int hostAdd(char *host, char *address)
{
    g_stack.calls.push_back(std::string("host ") + host + " " + address);
    return 0;
}
void *tmOpenSession(uint32_t configurator, int *error)
{
    char text[32];
    snprintf(text, sizeof text, "open %x", (unsigned)configurator);
    g_stack.calls.push_back(text);
    *error = g_stack.openFails ? (int)0xa0000011u : 0;
    // The session is an opaque handle. The stubs below ignore it, so it just has to be non-null.
    return g_stack.openFails ? nullptr : &g_stack;
}
int tmSet(void *, tmSessionObject_t *o)
{
    char text[80];
    uint32_t v;
    // Four bytes are read whatever the length says, so the value must point to at least that many.
    memcpy(&v, o->value, 4);
    snprintf(text, sizeof text, "set %x %x len %u type %u", (unsigned)o->key, (unsigned)v, (unsigned)o->length,
             (unsigned)o->type);
    g_stack.calls.push_back(text);
    // The call is recorded before its result is chosen, so a refused set still shows up in the
    // list.
    return g_stack.sets++ == g_stack.setFailsAt ? -1 : 0;
}
int tmCommit(void *, int *error)
{
    g_stack.calls.push_back("commit");
    *error = 0;
    // The error output is 0 even when the commit fails, so the "retVal=5" that is expected above
    // can come from the return value alone.
    return g_stack.commitResult;
}
int tmAbort(void *)
{
    g_stack.calls.push_back("abort");
    return 0;
}
}

// The null test must come first, because a std::string cannot be compared with a null pointer.
extern "C" int netIfInfoRequest(const char *name) { return name != nullptr && g_answering == name ? 1 : 0; }
