// The DNS message code: names expanded within their limits from hostile messages, names
// written compressed and read back, and DNS over TCP framed from pieces of any size.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dnsWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts labels into wire form without checking them, so that a test can also build names that must
// be refused.
Bytes labels(const std::vector<std::string> &parts)
{
    Bytes b;
    for (const auto &p : parts) {
        b.push_back((uint8_t)p.size());
        b.insert(b.end(), p.begin(), p.end());
    }
    b.push_back(0);
    return b;
}

// Pointers in b count from the start of a, since a comes first in the joined message.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// used is the number of bytes the name occupies at offset at, where a pointer counts as two and
// what it leads to is not counted. A null text leaves the expanded text unchecked.
struct NameCase {
    const char *what;
    Bytes message;
    size_t at;
    int used; // -1: refused
    const char *text;
};

TEST(DnsWire, NamesAreExpandedWithinTheirLimits)
{
    Bytes twelve(12, 0);
    std::string l63(63, 'a'), l64(64, 'a');
    // A chain of 17 pointers, each to the one before, ending at a name.
    Bytes chain = labels({"x"});
    for (int i = 0; i < 17; i++) {
        // The first pointer, at offset 3, leads to the name at 0; the next, at 5, leads to 3, and
        // so on. Starting at the last pointer therefore takes as many hops as there are pointers.
        size_t before = i == 0 ? 0 : chain.size() - 2;
        chain.push_back(0xC0);
        chain.push_back((uint8_t)before);
    }
    // Without the last pointer the chain is 16 hops long, the most that is followed.
    Bytes sixteen(chain.begin(), chain.end() - 2);
    // Four labels of 63: 256 bytes in wire form, one over the limit.
    Bytes tooLong = labels({l63, l63, l63, l63});
    // 3 * 64 + 62 + 1 = 255 bytes, exactly at the limit.
    Bytes longest = labels({l63, l63, l63, std::string(61, 'b')});
    const NameCase cases[] = {
        {"plain", labels({"www", "example", "com"}), 0, 17, "www.example.com"},
        {"root", Bytes{0}, 0, 1, ""},
        {"pointer back", labels({"example", "com"}) + Bytes{3, 'w', 'w', 'w', 0xC0, 0}, 13, 6, "www.example.com"},
        {"pointer to itself", Bytes{0xC0, 0}, 0, -1, nullptr},
        {"pointer forward", Bytes{0xC0, 2, 1, 'a', 0}, 0, -1, nullptr},
        {"loop through a backward pointer", Bytes{1, 'a', 0xC0, 0}, 0, -1, nullptr},
        {"sixteen hops", sixteen, sixteen.size() - 2, 2, "x"},
        {"seventeen hops", chain, chain.size() - 2, -1, nullptr},
        {"label of 63", labels({l63}), 0, 65, l63.c_str()},
        {"label of 64 (a reserved kind)", labels({l64}), 0, -1, nullptr},
        {"255 bytes", longest, 0, 255, nullptr},
        {"256 bytes", tooLong, 0, -1, nullptr},
        {"label past the end", Bytes{5, 'a', 'b'}, 0, -1, nullptr},
        {"no root", Bytes{1, 'a'}, 0, -1, nullptr},
        {"pointer cut in half", Bytes{1, 'a', 0, 0xC0}, 3, -1, nullptr},
        {"offset past the end", Bytes{1, 'a', 0}, 3, -1, nullptr},
    };
    for (const auto &c : cases) {
        char out[300];
        // The fill leaves no zero bytes behind, so a terminator that was not written would show in
        // the comparison.
        memset(out, 'Z', sizeof out);
        int used = dnsw::expandName(c.message.data(), c.message.size(), c.at, out, sizeof out);
        EXPECT_EQ(used, c.used) << c.what;
        if (c.text != nullptr && used >= 0) {
            EXPECT_STREQ(out, c.text) << c.what;
        }
        // With no output buffer the name is only measured, and these cases must be accepted or
        // refused just the same.
        EXPECT_EQ(dnsw::expandName(c.message.data(), c.message.size(), c.at, nullptr, 0), c.used) << c.what;
    }
    // As text, a dot inside a label would look like a border between two labels, and a zero byte
    // would end the string early. Both matter only when text is asked for, so measuring still
    // gives 5.
    const uint8_t dotted[] = {3, 'a', '.', 'b', 0}, zero[] = {3, 'a', 0, 'b', 0};
    char text[16];
    EXPECT_EQ(dnsw::expandName(dotted, sizeof dotted, 0, text, sizeof text), -1) << "a dot inside a label";
    EXPECT_EQ(dnsw::expandName(zero, sizeof zero, 0, text, sizeof text), -1) << "a zero byte inside a label";
    EXPECT_EQ(dnsw::expandName(dotted, sizeof dotted, 0, nullptr, 0), 5) << "skipped all the same";
    // Four bytes hold "www" and its terminator exactly; the same call with 3 must fail.
    char small[4];
    Bytes www = labels({"www"});
    EXPECT_EQ(dnsw::expandName(www.data(), www.size(), 0, small, sizeof small), 5);
    EXPECT_EQ(dnsw::expandName(www.data(), www.size(), 0, small, 3), -1) << "no room for the terminator";
}

TEST(DnsWire, DottedNamesAreEncodedOrRefused)
{
    // A single dot at the end changes nothing: both spellings of "example.com" take 8 + 4 + 1 = 13
    // bytes. The empty text and "." are the root, one byte; an empty label elsewhere is refused.
    struct {
        std::string name;
        int length;
    } cases[] = {
        {"example.com", 13}, {"example.com.", 13}, {"", 1},    {".", 1},
        {"a..b", -1},        {"a..", -1},          {".a", -1}, {std::string(63, 'x'), 65},
    };
    for (const auto &c : cases) {
        uint8_t out[dnsw::kNameMax];
        EXPECT_EQ(dnsw::encodeName(c.name.c_str(), out, sizeof out), c.length) << c.name;
    }
    std::string l64(64, 'x'), name255 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                        "." + std::string(61, 'd');
    uint8_t out[dnsw::kNameMax];
    EXPECT_EQ(dnsw::encodeName(l64.c_str(), out, sizeof out), -1);
    EXPECT_EQ(dnsw::encodeName(name255.c_str(), out, sizeof out), 255);
    // The added letter makes the last label 62 long, still a valid label, but the whole name 256
    // bytes.
    EXPECT_EQ(dnsw::encodeName((name255 + "d").c_str(), out, sizeof out), -1);
}

TEST(DnsWire, WrittenNamesAreCompressedAndReadBack)
{
    uint8_t message[512];
    dnsw::Writer w(message, sizeof message);
    w.header(dnsw::Header{0x1234, dnsw::kFlagRd, 3, 0, 0, 0});
    const char *names[] = {"www.example.com", "mail.EXAMPLE.com", "example.com"};
    for (const char *n : names) {
        w.name(n);
        w.u16(dnsw::kTypeA);
        w.u16(dnsw::kClassIn);
    }
    ASSERT_TRUE(w.ok);
    // The second name: its own label and a pointer to "example" of the first (case ignored);
    // the third a pointer alone.
    EXPECT_EQ(w.at, 12u + 17 + 4 + 7 + 4 + 2 + 4);
    // The first question takes 17 + 4 = 21 bytes after the header, so the second name starts at 33
    // and its pointer follows the 5 bytes of "mail". It leads to 16, past the header and the 4
    // bytes of "www".
    EXPECT_EQ(message[12 + 21 + 5], 0xC0);
    EXPECT_EQ(message[12 + 21 + 6], 16);
    dnsw::Reader r(message, w.at);
    dnsw::Header h;
    ASSERT_TRUE(r.header(h));
    EXPECT_EQ(h.id, 0x1234);
    EXPECT_EQ(h.qd, 3);
    // "EXAMPLE" reads back in small letters, because the pointer leads to the spelling of the
    // first name.
    const char *back[] = {"www.example.com", "mail.example.com", "example.com"};
    for (const char *n : back) {
        char text[256];
        ASSERT_TRUE(r.name(text, sizeof text));
        EXPECT_STREQ(text, n);
        EXPECT_EQ(r.u16(), dnsw::kTypeA);
        EXPECT_EQ(r.u16(), dnsw::kClassIn);
    }
    EXPECT_TRUE(r.ok);
    // A read past the end gives 0 and clears ok, so the value alone does not tell that it failed.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok) << "a read past the end";

    // After the 12 header bytes 8 are left, and the name needs 17.
    uint8_t tiny[20];
    dnsw::Writer t(tiny, sizeof tiny);
    t.header(dnsw::Header{});
    t.name("www.example.com");
    EXPECT_FALSE(t.ok) << "a name that does not fit";
}

// A message of the given length whose bytes count up, its header's flags clear.
Bytes message(size_t length)
{
    Bytes m(length);
    for (size_t i = 0; i < length; i++)
        m[i] = (uint8_t)(i * 7 + 1);
    // The pattern would put 15 into byte 2, which already contains the TC bit 0x02; cleared, the
    // bit can come only from the reader. Messages under 4 bytes have no complete flags to clear.
    if (length >= 4)
        m[2] = m[3] = 0;
    return m;
}

TEST(DnsWire, TcpStreamsAreFramedFromAnyPieces)
{
    // A fixed seed makes the generator yield the same sequence on each run.
    std::mt19937 random(97);
    struct {
        // The lengths lie around the buffer's edge, with 512 just fitting and 513 one byte over,
        // and include 0 and 3, which are shorter than a DNS header.
        size_t length, buffer;
    } cases[] = {{12, 512}, {300, 512}, {512, 512}, {513, 512}, {4000, 512}, {0, 512}, {3, 512}};
    for (const auto &c : cases) {
        for (int round = 0; round < 20; round++) {
            Bytes m = message(c.length);
            Bytes stream{(uint8_t)(c.length >> 8), (uint8_t)c.length};
            stream.insert(stream.end(), m.begin(), m.end());
            Bytes next = {0, 12};
            stream.insert(stream.end(), next.begin(), next.end()); // the next message's prefix
            std::vector<uint8_t> buffer(c.buffer, 0xEE);
            dnsw::TcpReader reader(buffer.data(), buffer.size());
            size_t at = 0;
            // Pieces have 1 to 40 bytes, so the length prefix may be split and a piece may run
            // over into the next message's prefix; feed must then report less than it was given.
            while (!reader.done() && at < stream.size()) {
                size_t piece = std::uniform_int_distribution<size_t>(1, 40)(random);
                piece = std::min(piece, stream.size() - at);
                at += reader.feed(stream.data() + at, piece);
            }
            ASSERT_TRUE(reader.done()) << c.length;
            // Holds for cut messages too: of 4000 bytes 512 are kept, but all 4002 with the prefix
            // are taken, so the stream stands at the next message.
            EXPECT_EQ(at, 2 + c.length) << "stops at the message's end";
            size_t kept = std::min(c.length, c.buffer);
            EXPECT_EQ(reader.kept(), kept);
            EXPECT_EQ(reader.truncated(), c.length > c.buffer);
            Bytes expect(m.begin(), m.begin() + (long)kept);
            if (c.length > c.buffer)
                expect[2] |= 0x02; // TC
            EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buffer.begin())) << c.length;
            // In a buffer that is not full, the byte after the message must still be the fill
            // 0xEE; in a full one, the last byte must be the last one kept.
            EXPECT_EQ(buffer[kept < c.buffer ? kept : c.buffer - 1], kept < c.buffer ? 0xEE : expect.back());
        }
    }
}

} // namespace
