// Character-set conversions, UTF-8 cutting, client-connection details and the printer's time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "nls.h"
#include "nlsFakes.h"
#include "sockLib.h"

namespace {

// The text comes back as a std::string that ends at the first zero byte. The buffer holds 64 bytes
// with the terminator and its size is not passed on, so a new case has to convert to at most 63
// bytes.
std::string legacy(const char *utf8, int set, int *complete)
{
    char out[64];
    nlsConvertStringUnicodeUTF8ToLegacy(utf8, out, set, complete);
    return out;
}

// Each row gives a UTF-8 text, a set number, the bytes wanted and the wanted complete flag. A
// character the set lacks becomes '-' and clears the flag: the euro sign is 0xDB in set 6 but '-'
// with 0 in set 2. The four-byte character differs, since its spaces still count as complete.
TEST(Charset, ToLegacySets)
{
    struct {
        const char *utf8;
        int set;
        const char *bytes;
        int complete;
    } cases[] = {
        {"\xc3\xa9", 0, "\xc5", 1},     {"\xc3\xa9", 126, "\xe9", 1},
        {"\xc3\xa9", 6, "\x8e", 1},     {"\xc3\xa9", 5, "-", 0},
        {"\xe2\x82\xac", 6, "\xdb", 1}, {"\xe2\x82\xac", 2, "-", 0},
        {"\xd0\x81", 5, "\xa1", 1},     {"\xd0\x8d", 5, "-", 0},
        {"\xc4\xb0", 3, "\xdd", 1},     {"\xc3\x90", 3, "-", 0},
        {"\xc5\x81", 2, "\xa3", 1},     {"\xcb\x87", 2, "\xb7", 1},
        {"\xe2\x84\x96", 5, "\xf0", 1}, {"\xc5\xa0", 0, "\xeb", 1},
        {"\xe2\x96\xa0", 0, "\xfc", 1}, {"\xc2\x9f", 127, "\x9f", 1},
        {"\xc2\xa0", 127, "-", 0},      {"\xc2\xa0", 77, "-", 0},
        {"\xc2\x80", 6, "-", 0},        {"a\x7f", 6, "a\x7f", 1},
        {"\xc2\xa9", 0, "-", 0},        {"\xf0\x9f\x98\x80", 126, "    ", 1}, // four bytes: a space for each byte
    };
    for (auto &c : cases) {
        // Starts at -1, a value no row wants, so a conversion that leaves the flag unwritten fails
        // the check.
        int complete = -1;
        EXPECT_EQ(legacy(c.utf8, c.set, &complete), c.bytes) << c.utf8 << " to set " << c.set;
        EXPECT_EQ(complete, c.complete) << c.utf8 << " to set " << c.set;
    }
    // The literal is split because a hex escape takes in all hex digits that follow: "\x9fe" would
    // be read as one escape, not as the byte 0x9F and the letter e.
    char text[] =
        "Gr\xc3\xb6\xc3\x9f"
        "e";
    // Converts in place and returns the new length: the 7 bytes of UTF-8 shrink to 5, since two
    // characters go from two bytes to one.
    EXPECT_EQ(nlsTransformStringUnicodeUTF8ToLegacy(text, 126), 5);
    EXPECT_STREQ(text,
                 "Gr\xf6\xdf"
                 "e");
    // A single code point without a match returns 0 yet still stores '-'. Starting from 0 shows
    // that the byte was written.
    uint8_t b = 0;
    EXPECT_EQ(nlsConvertUnicodeUCS2ToLegacy(0x20AC, &b, 0), 0);
    EXPECT_EQ(b, '-');
}

// The result is the number of bytes used up, which tells a caller how far to advance. Malformed
// input decodes to a space and uses up only the bytes before the one that does not fit: E2 82 'A'
// gives 2, so the 'A' is still there for the next call. The empty text gives 0, so a loop has to
// stop at the terminator itself.
TEST(Charset, Utf8Decoding)
{
    struct {
        const char *text;
        uint16_t cp;
        int bytes;
    } cases[] = {{"", 0, 0},
                 {"A", 'A', 1},
                 {"\xc3\xa9", 0xE9, 2},
                 {"\xe2\x82\xac", 0x20AC, 3},
                 {"\xf0\x9f", 0x20, 1},
                 {"\x80", 0x20, 1},
                 {"\xe2\x82"
                  "A",
                  0x20, 2},
                 {"\xc3", 0x20, 1},
                 {"\xe0\x80\x80", 0, 3}}; // no check for overlong forms
    for (auto &c : cases) {
        // Starts at 1 because two rows want code point 0, which an unwritten variable could
        // otherwise match by chance.
        uint16_t cp = 1;
        EXPECT_EQ(nlsConvertUnicodeUTF8ToUnicodeUCS2(c.text, &cp), c.bytes) << c.text;
        EXPECT_EQ(cp, c.cp) << c.text;
    }
    char out[4];
    // 0x7FF is the last code point that fits in two bytes and 0xFFFF the last that fits in three.
    // With the terminator the longest result fills all 4 bytes of the buffer.
    EXPECT_EQ(nlsConvertUnicodeUCS2ToUnicodeUTF8(0x7FF, out), 2);
    EXPECT_STREQ(out, "\xdf\xbf");
    EXPECT_EQ(nlsConvertUnicodeUCS2ToUnicodeUTF8(0xFFFF, out), 3);
    EXPECT_STREQ(out, "\xef\xbf\xbf");
}

TEST(Charset, EightBitToUtf8)
{
    char out[16];
    // The returned length counts output bytes: one for 'a' and two for each byte above 0x7F, so 1
    // + 2 + 2 = 5.
    EXPECT_EQ(nlsConvertStringISO_8859_1ToUnicodeUTF8("a\xe9\xff", out), 5);
    EXPECT_STREQ(out, "a\xc3\xa9\xc3\xbf");
    // Mac Roman can grow more: 0xDB is the euro sign with three bytes and 0x8E an accented e with
    // two. An output buffer therefore needs three bytes for each input byte, plus the terminator.
    EXPECT_EQ(qvNLSConvertStringAppleMacRomanToUnicodeUTF8("\xdb\x8e", out), 5);
    EXPECT_STREQ(out, "\xe2\x82\xac\xc3\xa9");
    // Roman-8 to ISO 8859-1 goes byte for byte, so the length stays 4. 0xC5 to 0xE9 is the reverse
    // of the first row in ToLegacySets.
    EXPECT_EQ(nlsConvertStringQVRoman8ToISO_8859_1("a\xff\xa9\xc5", out), 4);
    EXPECT_STREQ(out, "a\x7f\xcb\xe9");
}

TEST(Charset, Utf8Cutting)
{
    const char *ae = "a\xc3\xa9";
    // The index counts characters and the result counts bytes: two characters take 1 + 2 = 3
    // bytes. An index past the end, such as 9 below, gives the offset of the terminator.
    EXPECT_EQ(nlsUtf8_CharOffset(ae, 2), 3);
    EXPECT_EQ(nlsUtf8_CharOffset(ae, 0), 0);
    EXPECT_EQ(nlsUtf8_CharOffset("", 3), 0);
    EXPECT_EQ(nlsUtf8_CharOffset(ae, 9), 3);
    EXPECT_EQ(nlsUtf8_CharCount("a\xc3\xa9\xe2\x82\xac"), 3);
    EXPECT_EQ(nlsUtf8_ByteCount("a\xc3\xa9"), 3);
    char t[32];
    strcpy(t, "ab\xc3\xa9");
    nlsUtf8_TruncateAtByteOffset(t, 4);
    EXPECT_STREQ(t, "ab");
    strcpy(t, "ab\xc3\xa9");
    // Offset 3 falls between C3 and A9. The whole character goes, so no lone lead byte is left at
    // the end.
    nlsUtf8_TruncateAtByteOffset(t, 3);
    EXPECT_STREQ(t, "ab");
    strcpy(t, "ab\xc3\xa9");
    nlsUtf8_TruncateAtByteOffset(t, 5);
    EXPECT_STREQ(t, "ab\xc3\xa9") << "an offset past the end changes nothing";
    strcpy(t, "\xc3\xa9xyz");
    // Counts characters, unlike the byte offsets above: two characters keep three bytes.
    nlsUtf8_Truncate(t, 2);
    EXPECT_STREQ(t, "\xc3\xa9x");
    strcpy(t, "\xc3\xa9xyz");
    // Returns the number of bytes removed, here 2 + 1 = 3 for two characters.
    EXPECT_EQ(nlsUtf8_DeleteAtFront(t, 2), 3);
    EXPECT_STREQ(t, "yz");
    // The replacement covers as many characters as it has itself. Two dots over two accented
    // letters remove four bytes and write two, so the "z" moves forward. A text with fewer
    // characters than the replacement stays as it is.
    struct {
        const char *text, *replacement, *result;
    } replace[] = {{"abcdef", "..", "..cdef"},
                   {"\xc3\xa9\xc3\xa9z", "..", "..z"},
                   {"ab", "...", "ab"},
                   {"\xc3\xa9z", "\xe2\x82\xac", "\xc3\xa9z"}, // three bytes do not fit over two
                   {"abc", "", "abc"}};
    for (auto &c : replace) {
        strcpy(t, c.text);
        nlsUtf8_ReplaceAtFront(t, c.replacement);
        EXPECT_STREQ(t, c.result) << c.text << " / " << c.replacement;
    }
    char label[16] = "IP", value[32] = "192.168.100.200";
    // The value loses its front and keeps its end. The label takes 2 of the 10 places and 7 are
    // left for the value, one less than the remaining 8. The last seven characters are "100.200",
    // and the dots cover the first two of them.
    nlsUtf8_FixLabelAndValue(label, value, 10, "..");
    EXPECT_STREQ(value, "..0.200");
    char label2[16] = "Hostname", value2[32] = "printer";
    nlsUtf8_FixLabelAndValue(label2, value2, 4, "..");
    EXPECT_STREQ(label2, "Host");
    EXPECT_STREQ(value2, "") << "no room left for the value";
    char label3[16] = "IP", value3[32] = "short";
    nlsUtf8_FixLabelAndValue(label3, value3, 10, "..");
    EXPECT_STREQ(value3, "short");
}

// Runs the same checks on an IPv4 and an IPv6 listener. The client is IPv4 both times, so both
// must report family 2 and the same peer address.
TEST(Client, SourceAddressOfALoopbackConnection)
{
    // Sockets of the network stack: descriptors of the firmware, addresses in its layout.
    fwStandardDescriptorsUp();
    for (bool six : {false, true}) {
        int listener = rtosSocket(six ? RTOS_AF_INET6 : RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // All zero means port 0, which lets the stack choose a free port, and for IPv6 also the
        // wildcard address. The chosen port is read back after rtosListen.
        struct rtos_sockaddr_storage a = {};
        rtos_socklen_t n;
        if (six) {
            auto *s6 = (struct rtos_sockaddr_in6 *)&a;
            s6->sin6_len = sizeof *s6;
            s6->sin6_family = RTOS_AF_INET6;
            n = sizeof *s6;
        } else {
            auto *s4 = (struct rtos_sockaddr_in *)&a;
            s4->sin_len = sizeof *s4;
            s4->sin_family = RTOS_AF_INET;
            s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            n = sizeof *s4;
        }
        ASSERT_EQ(rtosBind(listener, (struct rtos_sockaddr *)&a, n), 0);
        ASSERT_EQ(rtosListen(listener, 1), 0);
        // The length goes in as the room available and comes back as the size used, so it is set
        // to the full storage again.
        n = sizeof a;
        rtosGetsockname(listener, (struct rtos_sockaddr *)&a, &n);
        // The IPv4 layout serves for both families because the port lies at the same offset in
        // each. It stays in network order, ready for the client's address and the comparison with
        // localPort.
        uint16_t port = ((struct rtos_sockaddr_in *)&a)->sin_port;
        // A plain IPv4 client; on the IPv6 listener it arrives as ::ffff:127.0.0.1.
        int client = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        struct rtos_sockaddr_in to = {};
        to.sin_len = sizeof to;
        to.sin_family = RTOS_AF_INET;
        to.sin_port = port;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connection completes against the listener's backlog, so one thread can connect first
        // and accept afterwards.
        ASSERT_EQ(rtosConnect(client, (struct rtos_sockaddr *)&to, sizeof to), 0);
        int server = rtosAccept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        SrcIpAddrInfo info;
        ASSERT_EQ(getSrcIpAddrInfo(server, &info), 0);
        EXPECT_EQ(info.family, 2) << (six ? "mapped" : "plain");
        EXPECT_EQ(info.one, 1);
        EXPECT_EQ(info.kind, 3);
        EXPECT_EQ(info.peerAddress, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(info.localPort, port);
        // The starting text shows whether the call really wrote an address.
        char text[46] = "unchanged";
        EXPECT_EQ(mirl_tcpClientInetAddress(server, text), 0);
        EXPECT_STREQ(text, "127.0.0.1");
        zvk_close(client);
        zvk_close(server);
        zvk_close(listener);
    }
    SrcIpAddrInfo info;
    EXPECT_EQ(getSrcIpAddrInfo(0, nullptr), -1);
    EXPECT_EQ(getSrcIpAddrInfo(-1, &info), -1);
    char text[46];
    EXPECT_EQ(mirl_tcpClientInetAddress(0, text), -1);
    EXPECT_EQ(mirl_tcpClientInetAddress(5, nullptr), -1);
}

// A socket address in the network stack's layout (length byte, family byte, 28 for IPv6).
std::vector<uint8_t> addressBytes(int family, const char *text)
{
    if (family == AF_INET) {
        struct rtos_sockaddr_in s = {};
        s.sin_len = sizeof s;
        s.sin_family = RTOS_AF_INET;
        // inet_pton belongs to the host and takes the host's family number, while the family byte
        // stored above uses the network stack's own.
        inet_pton(AF_INET, text, &s.sin_addr);
        return std::vector<uint8_t>((uint8_t *)&s, (uint8_t *)(&s + 1));
    }
    struct rtos_sockaddr_in6 s = {};
    s.sin6_len = sizeof s;
    s.sin6_family = RTOS_AF_INET6;
    inet_pton(AF_INET6, text, &s.sin6_addr);
    return std::vector<uint8_t>((uint8_t *)&s, (uint8_t *)(&s + 1));
}

TEST(Client, PeerAddressOfASocketResource)
{
    struct {
        int family;
        const char *text;
        const char *want;
    } cases[] = {
        {AF_INET, "10.0.0.5", "10.0.0.5"}, {AF_INET6, "::ffff:10.0.0.5", "10.0.0.5"}, {AF_INET6, "fe80::1", "0.0.0.0"}};
    for (auto &c : cases) {
        fakes.peerAddress = addressBytes(c.family, c.text);
        // The pointer is a mere placeholder, as the fake qvNetGetPeerName ignores it. The result
        // is already in network order and goes into in_addr unchanged.
        struct in_addr got = {mirl_tcpClientIpAddress((void *)1)};
        EXPECT_STREQ(inet_ntoa(got), c.want) << c.text;
    }
    // An empty address makes the fake fail. The result is 0, the same as for fe80::1, so a caller
    // cannot tell a failed query from a peer without an IPv4 address.
    fakes.peerAddress.clear();
    EXPECT_EQ(mirl_tcpClientIpAddress((void *)1), 0u) << "a failed query";
}

// A zone as the access calls give it: one word in host order.
std::vector<uint8_t> zoneWord(uint32_t zone)
{
    std::vector<uint8_t> v(4);
    memcpy(v.data(), &zone, 4);
    return v;
}

// The 11 bytes wanted are laid out as an SNMP DateAndTime: a two-byte year, month, day, hour,
// minute, second, tenths, then sign, hours and minutes of the zone. The printer's year byte counts
// from 2000, so 24 gives 2024 = 0x07E8. Its fourth byte does not appear in the result. With no
// answer the year is 2000 = 0x07D0 and the rest zero.
TEST(PrinterTime, DateAndZone)
{
    struct {
        std::vector<uint8_t> date, zone;
        std::vector<uint8_t> want;
    } cases[] = {
        {{24, 2, 29, 0, 23, 59, 58, 0}, zoneWord(49), {0x07, 0xE8, 2, 29, 23, 59, 58, 0, '+', 5, 30}},
        {{24, 2, 29, 0, 23, 59, 58, 0}, zoneWord(0), {0x07, 0xE8, 2, 29, 23, 59, 58, 0, '-', 0, 0}},
        {{24, 2, 29, 0, 23, 59, 58, 0}, zoneWord(75), {0x07, 0xE8, 2, 29, 23, 59, 58, 0, '-', 0, 0}},
        {{24, 2, 29, 0, 23, 59, 58, 0}, zoneWord(1), {0x07, 0xE8, 2, 29, 23, 59, 58, 0, '-', 12, 0}},
        {{}, {}, {0x07, 0xD0, 0, 0, 0, 0, 0, 0, '-', 0, 0}}, // the printer does not answer
    };
    for (auto &c : cases) {
        fakes.pmlDate = c.date;
        fakes.pmlZone = c.zone;
        const uint8_t *v = getPrinterDateTime();
        EXPECT_EQ(std::vector<uint8_t>(v, v + 11), c.want);
    }
}

} // namespace
