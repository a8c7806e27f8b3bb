// The SRV, TXT and no-such-name caches without the network: answers parsed into them (8 SRV
// records at most, addresses from the additional section, TXT data up to a zero byte), the
// messages built from them (id 0xCACE, TTL 240, names compressed), buffers too small,
// hostile answers, ageing on stepped passes, and the address answers of getaddrinfo.
#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dnsWire.h"
#include "resolvLib.h"

namespace {

// Borrows its target: the string behind the pointer must outlive the srvAnswer call that writes
// it.
struct Srv {
    const char *target;
    uint16_t port;
};

// An SRV answer for name with the records, and A records for the targets named in withA.
std::vector<uint8_t> srvAnswer(const char *name, const std::vector<Srv> &records,
                               const std::vector<const char *> &withA = {}, uint32_t ttl = 120, uint16_t cls = 1)
{
    std::vector<uint8_t> m(2048);
    dnsw::Writer w(m.data(), m.size());
    // 0x8580 marks a response with AA, RD and RA set. Both record counts come from the arguments,
    // so they agree with what the loops below write.
    w.header(dnsw::Header{0x1234, 0x8580, 1, (uint16_t)records.size(), 0, (uint16_t)withA.size()});
    w.name(name);
    w.u16(33);
    // The question stays in class 1 whatever cls is, so a caller passing 3 gets an answer whose
    // SRV records alone are of another class.
    w.u16(1);
    for (const Srv &r : records) {
        w.name(name);
        w.u16(33);
        w.u16(cls);
        w.u32(ttl);
        // Remembers where the data length goes. Two zero bytes hold its place, since the target
        // may be compressed and its size is known only once it is written; the length then counts
        // from after those two bytes.
        size_t at = w.at;
        w.u16(0);
        w.u16(0);
        w.u16(5);
        w.u16(r.port);
        w.name(r.target);
        m[at] = (uint8_t)((w.at - at - 2) >> 8);
        m[at + 1] = (uint8_t)(w.at - at - 2);
    }
    uint8_t a = 1;
    for (const char *t : withA) {
        w.name(t);
        w.u16(1);
        w.u16(1);
        w.u32(ttl);
        w.u16(4);
        uint8_t address[4] = {10, 0, 0, a++};
        w.bytes(address, 4);
    }
    EXPECT_TRUE(w.ok);
    m.resize(w.at);
    return m;
}

// Takes the record data as raw bytes: the caller puts the length byte in front, as in "\x05hello",
// and may have zero bytes inside, since the std::string carries its own length.
std::vector<uint8_t> txtAnswer(const char *name, const std::string &data, uint32_t ttl = 90)
{
    std::vector<uint8_t> m(1024);
    dnsw::Writer w(m.data(), m.size());
    w.header(dnsw::Header{0x4321, 0x8180, 1, 1, 0, 0});
    w.name(name);
    w.u16(16);
    w.u16(1);
    w.name(name);
    w.u16(16);
    w.u16(1);
    w.u32(ttl);
    w.u16((uint32_t)data.size());
    w.bytes(data.data(), data.size());
    m.resize(w.at);
    return m;
}

// What read found in a message, answer and additional records in one sequence. ok stays false when
// parsing stopped early; the lists then hold what was read until that point.
struct Message {
    dnsw::Header h{};
    std::vector<std::string> owners;
    std::vector<uint16_t> types;
    std::vector<uint32_t> ttls;
    bool ok = false;
};

// Expects one question and no authority records: it steps over one name with its 4 bytes of type
// and class, then reads as many records as the answer and additional counts add up to.
Message read(const uint8_t *m, int n)
{
    Message out;
    dnsw::Reader r(m, (size_t)n);
    char name[256];
    if (!r.header(out.h) || !r.name(name, sizeof name))
        return out;
    r.bytes(4);
    for (unsigned i = 0; i < (unsigned)out.h.an + out.h.ar; i++) {
        if (!r.name(name, sizeof name))
            return out;
        out.owners.push_back(name);
        out.types.push_back(r.u16());
        r.u16();
        out.ttls.push_back(r.u32());
        // Record data is stepped over, not parsed; a length reaching past the message ends the
        // reading with ok still false.
        uint16_t k = r.u16();
        if (r.bytes(k) == nullptr)
            return out;
    }
    // An exact end is required, so surplus bytes after the last record fail just as missing ones
    // do.
    out.ok = r.ok && r.at == (size_t)n;
    return out;
}

// The cache outlives a single test, so it is flushed before and after each one; otherwise entries
// of one test could answer in the next.
class SrvTxtCache : public testing::Test {
protected:
    void SetUp() override
    {
        dnsCacheInit();
        srvTxtCacheFlush();
    }
    void TearDown() override { srvTxtCacheFlush(); }
    // Steps the ageing by hand: one dnsCacheTimer pass takes one second off a lifetime, so no test
    // has to wait.
    static void age(int seconds)
    {
        for (int i = 0; i < seconds; i++)
            dnsCacheTimer();
    }
};

// In these tests dnsCacheAnswer returns 1 for a message built from an entry, 2 when it has nothing
// to answer with, and 0 for a name kept as not existing.
TEST_F(SrvTxtCache, AnSrvAnswerIsAnsweredFromTheCacheWithItsOwnIdAndTtl)
{
    auto a = srvAnswer("_ipp._tcp.lab", {{"p1.lab", 631}, {"p2.lab", 632}}, {"p1.lab"});
    ASSERT_EQ(dnsSrvTxtCacheStore(a.data(), (int)a.size(), "_ipp._tcp.lab", 33), 0);
    uint8_t out[512];
    int n = 0;
    ASSERT_EQ(dnsCacheAnswer("_IPP._tcp.lab", out, 33, sizeof out, &n), 1);
    Message m = read(out, n);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.h.id, 0xCACE);
    EXPECT_EQ(m.h.flags, 0x8580);
    EXPECT_EQ(m.h.an, 2);
    EXPECT_EQ(m.h.ar, 1); // one target came with an address
    // The owner comes back spelled as it was stored, not as asked for with "_IPP"; the address
    // record follows both SRV records.
    EXPECT_EQ(m.owners, (std::vector<std::string>{"_ipp._tcp.lab", "_ipp._tcp.lab", "p1.lab"}));
    EXPECT_EQ(m.types, (std::vector<uint16_t>{33, 33, 1}));
    for (uint32_t t : m.ttls)
        EXPECT_EQ(t, 240u);
    // Read back as a server's answer, it is the same entry.
    ASSERT_EQ(dnsSrvCacheUpdate(out, n, "_ipp._tcp.lab", 33, 8), 0);
    uint8_t again[512];
    int k = 0;
    EXPECT_EQ(dnsCacheAnswer("_ipp._tcp.lab", again, 33, sizeof again, &k), 1);
    EXPECT_EQ(k, n);
    // The bytes can match because a built message carries neither the id 0x1234 nor the TTL 120 of
    // the first answer.
    EXPECT_EQ(memcmp(again, out, (size_t)n), 0);
}

TEST_F(SrvTxtCache, TenSrvRecordsKeepTheirFirstEight)
{
    // The names are all made before a pointer to one is taken: a growing vector moves its strings,
    // and the characters of a short string move along.
    std::vector<Srv> ten;
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++)
        names.push_back("t" + std::to_string(i) + ".lab");
    for (auto &n : names)
        ten.push_back({n.c_str(), 80});
    auto a = srvAnswer("_x._tcp.lab", ten);
    ASSERT_EQ(dnsSrvTxtCacheStore(a.data(), (int)a.size(), "_x._tcp.lab", 33), 0);
    uint8_t out[2048];
    int n = 0;
    ASSERT_EQ(dnsCacheAnswer("_x._tcp.lab", out, 33, sizeof out, &n), 1);
    EXPECT_EQ(read(out, n).h.an, 8);
}

TEST_F(SrvTxtCache, TxtDataIsKeptUpToAZeroByte)
{
    // The length 11 must be given, as a constructor taking only the literal would stop at the
    // zero: 1 length byte, 5 letters, the zero and 4 letters.
    std::string data("\x05hello\0rest", 11);
    auto a = txtAnswer("info.lab", data);
    ASSERT_EQ(dnsSrvTxtCacheStore(a.data(), (int)a.size(), "info.lab", 16), 0);
    uint8_t out[512];
    int n = 0;
    ASSERT_EQ(dnsCacheAnswer("info.lab", out, 16, sizeof out, &n), 1);
    ASSERT_GE(n, 6);
    // The TXT record ends the message, so its data is the last 6 bytes and the two bytes before
    // them are the length: the 6 kept, not the 11 received.
    EXPECT_EQ(std::string((const char *)out + n - 6, 6), std::string("\x05hello"));
    EXPECT_EQ(out[n - 8] << 8 | out[n - 7], 6); // its data length
}

TEST_F(SrvTxtCache, BuffersTooSmallBuildNothingAndFreeTheEntry)
{
    auto a = txtAnswer("info.lab", "\x02hi");
    ASSERT_EQ(dnsSrvTxtCacheStore(a.data(), (int)a.size(), "info.lab", 16), 0);
    uint8_t out[512];
    int n = 0;
    // 11 bytes cannot hold even the 12-byte header. The failed build also drops the entry, so the
    // second call gets 2 although it has room enough.
    EXPECT_EQ(dnsCacheAnswer("info.lab", out, 16, 11, &n), 2);
    EXPECT_EQ(dnsCacheAnswer("info.lab", out, 16, sizeof out, &n), 2) << "the entry was not freed";
}

TEST_F(SrvTxtCache, HostileAnswersAreNotKept)
{
    std::vector<std::vector<uint8_t>> bad;
    auto good = srvAnswer("_y._tcp.lab", {{"p.lab", 1}});
    // Tries each proper prefix of the good answer, from no bytes up to one byte short of the
    // whole.
    for (size_t cut = 0; cut < good.size(); cut++)
        bad.emplace_back(good.begin(), good.begin() + (long)cut);
    bad.push_back(srvAnswer("_y._tcp.lab", {{"p.lab", 1}}, {}, 120, 3)); // another class
    bad.push_back(srvAnswer("_y._tcp.lab", {{"bad name!.lab", 1}}));
    auto loop = good;
    // Offset 12 is the first byte after the header, and 0xC0 followed by 12 is a pointer to that
    // same offset, so following it blindly would never end.
    loop[12] = 0xC0; // the question's name points at itself
    loop[13] = 12;
    bad.push_back(loop);
    for (auto &m : bad) {
        // Without the flush, an entry kept from an earlier message could answer for this one.
        srvTxtCacheFlush();
        // The result is not looked at here; what counts is that the lookup afterwards finds
        // nothing.
        dnsSrvTxtCacheStore(m.data(), (int)m.size(), "_y._tcp.lab", 33);
        uint8_t out[512];
        int n = 0;
        EXPECT_EQ(dnsCacheAnswer("_y._tcp.lab", out, 33, sizeof out, &n), 2) << m.size();
    }
    // The data begins with its zero byte, so nothing is left to keep and the store itself reports
    // -1.
    auto txtZero = txtAnswer("z.lab", std::string("\0abc", 4));
    EXPECT_EQ(dnsSrvTxtCacheStore(txtZero.data(), (int)txtZero.size(), "z.lab", 16), -1);
}

// Follows three lifetimes on one count of passes: 3 for the SRV entry, 5 for the TXT entry and 240
// for the missing name. The passes add up, so changing one age call shifts the checks after it.
TEST_F(SrvTxtCache, EntriesAgeOutOnTheirLifetimes)
{
    auto s = srvAnswer("_a._tcp.lab", {{"p.lab", 1}}, {}, 3);
    auto t = txtAnswer("t.lab", "\x01x", 5);
    ASSERT_EQ(dnsSrvTxtCacheStore(s.data(), (int)s.size(), "_a._tcp.lab", 33), 0);
    ASSERT_EQ(dnsSrvTxtCacheStore(t.data(), (int)t.size(), "t.lab", 16), 0);
    // A bare 12-byte header with its counts at zero; the low four bits of 0x83 are response code
    // 3, no such name.
    uint8_t failed[12] = {0x12, 0x34, 0x81, 0x83};
    ASSERT_EQ(dnsSrvTxtNoSuchNameCacheUpdate(failed, "gone.lab", 16), 0);
    uint8_t out[512];
    int n = 0;
    age(2);
    EXPECT_EQ(dnsCacheAnswer("_a._tcp.lab", out, 33, sizeof out, &n), 1);
    age(1);
    EXPECT_EQ(dnsCacheAnswer("_a._tcp.lab", out, 33, sizeof out, &n), 2);
    EXPECT_EQ(dnsCacheAnswer("t.lab", out, 16, sizeof out, &n), 1);
    age(2);
    EXPECT_EQ(dnsCacheAnswer("t.lab", out, 16, sizeof out, &n), 2);
    EXPECT_EQ(dnsCacheAnswer("gone.lab", out, 16, sizeof out, &n), 0);
    EXPECT_EQ(out[3] & 0xF, 3);
    EXPECT_EQ(dnsCacheAnswer("gone.lab", out, 33, sizeof out, &n), 2) << "another type";
    // 3 + 2 + 234 makes 239 passes, one short of the lifetime; the next pass ends the entry.
    age(234);
    EXPECT_EQ(dnsCacheAnswer("gone.lab", out, 16, sizeof out, &n), 0);
    age(1);
    EXPECT_EQ(dnsCacheAnswer("gone.lab", out, 16, sizeof out, &n), 2);
}

TEST_F(SrvTxtCache, AFullCacheKeepsNoMore)
{
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++)
        names.push_back("t" + std::to_string(i) + ".lab");
    for (int i = 0; i < 10; i++) {
        auto t = txtAnswer(names[i].c_str(), "\x01x");
        // The stores of t0 to t8 succeed and that of t9 returns -1. This count relies on SetUp
        // having emptied the cache.
        EXPECT_EQ(dnsSrvTxtCacheStore(t.data(), (int)t.size(), names[i].c_str(), 16), i < 9 ? 0 : -1) << i;
    }
}

// The address answers of getaddrinfo: CNAME chains followed, owners checked, fed whole and as
// the TCP reader takes them in random pieces.
TEST(AddressAnswer, CnamesAndOwnersDecideWhichRecordsCount)
{
    std::vector<uint8_t> m(1024);
    dnsw::Writer w(m.data(), m.size());
    w.header(dnsw::Header{1, 0x8180, 1, 4, 0, 0});
    w.name("www.lab");
    w.u16(1);
    w.u16(1);
    // Writes one answer record. With name set, data is a dotted name and n is not used; otherwise
    // n raw bytes are copied. The data length is filled in once its end is known.
    auto record = [&](const char *owner, uint16_t type, uint32_t ttl, const void *data, size_t n, bool name) {
        w.name(owner);
        w.u16(type);
        w.u16(1);
        w.u32(ttl);
        size_t at = w.at;
        w.u16(0);
        if (name)
            w.name((const char *)data);
        else
            w.bytes(data, n);
        m[at] = (uint8_t)((w.at - at - 2) >> 8);
        m[at + 1] = (uint8_t)(w.at - at - 2);
    };
    uint8_t a1[4] = {10, 0, 0, 1}, a2[4] = {10, 0, 0, 2};
    record("www.lab", 5, 100, "host.lab", 0, true);
    record("other.lab", 1, 50, a1, 4, false); // not the canonical name
    record("HOST.lab", 1, 30, a2, 4, false);
    record("host.lab", 1, 20, a1, 3, false); // a short address
    m.resize(w.at);
    uint8_t out[4][16];
    char canonical[256];
    uint32_t ttl = 0;
    ASSERT_EQ(dnsAddressAnswer(m.data(), m.size(), 1, out, 4, canonical, sizeof canonical, &ttl), 1);
    EXPECT_STREQ(canonical, "host.lab");
    EXPECT_EQ(memcmp(out[0], a2, 4), 0);
    // The short record yields no address, yet its 20 is reported and not the 30 of the record that
    // counted.
    EXPECT_EQ(ttl, 20u); // the last record read
    // Through the stream reader in random pieces.
    std::vector<uint8_t> framed = {(uint8_t)(m.size() >> 8), (uint8_t)m.size()};
    framed.insert(framed.end(), m.begin(), m.end());
    srand(7);
    for (int round = 0; round < 50; round++) {
        uint8_t buffer[1024];
        dnsw::TcpReader r(buffer, sizeof buffer);
        // A piece of one byte can split the two length bytes in front. The loop advances by what
        // feed reports as taken, so it relies on feed taking at least one byte until the end.
        for (size_t at = 0; at < framed.size();) {
            size_t k = 1 + (size_t)rand() % 17;
            if (k > framed.size() - at)
                k = framed.size() - at;
            at += r.feed(framed.data() + at, k);
        }
        ASSERT_TRUE(r.done());
        EXPECT_EQ(dnsAddressAnswer(buffer, r.kept(), 1, out, 4, canonical, sizeof canonical, &ttl), 1);
    }
    // Cut anywhere, it never reads past its end.
    for (size_t cut = 0; cut < m.size(); cut++)
        EXPECT_LE(dnsAddressAnswer(m.data(), cut, 1, out, 4, canonical, sizeof canonical, &ttl), 1);
}

} // namespace
