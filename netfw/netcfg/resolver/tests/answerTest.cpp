// Answers from servers into host entries: addresses, aliases and lifetimes, pointer answers,
// and the truncated, looping and mismatched messages that must fail the look-up, never more.
#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dnsWire.h"
#include "resolvLib.h"

namespace {

struct Record {
    std::string owner;
    uint16_t type;
    uint32_t ttl;
    std::vector<uint8_t> data;
    std::string name; // for CNAME and PTR: the target, written as a name
    uint16_t cls;
    Record(std::string o, uint16_t t, uint32_t l, std::vector<uint8_t> d, std::string n = "")
        : owner(std::move(o)), type(t), ttl(l), data(std::move(d)), name(std::move(n)), cls(1)
    {}
};

std::vector<uint8_t> answer(uint16_t flags, const std::string &question, uint16_t qtype,
                            const std::vector<Record> &records, int qd = 1)
{
    std::vector<uint8_t> m(4096);
    dnsw::Writer w(m.data(), m.size());
    w.header(dnsw::Header{0x4242, (uint16_t)(0x8180 | flags), (uint16_t)qd, (uint16_t)records.size(), 0, 0});
    for (int i = 0; i < qd; i++) {
        w.name(question.c_str());
        w.u16(qtype);
        w.u16(1);
    }
    for (const auto &r : records) {
        w.name(r.owner.c_str());
        w.u16(r.type);
        w.u16(r.cls);
        w.u32(r.ttl);
        if (!r.name.empty()) {
            size_t at = w.at;
            w.u16(0);
            w.name(r.name.c_str());
            m[at] = (uint8_t)((w.at - at - 2) >> 8);
            m[at + 1] = (uint8_t)(w.at - at - 2);
        } else {
            w.u16((uint32_t)r.data.size());
            w.bytes(r.data.data(), r.data.size());
        }
    }
    EXPECT_TRUE(w.ok);
    m.resize(w.at);
    return m;
}

std::vector<uint8_t> v4(const char *text)
{
    std::vector<uint8_t> a(4);
    inet_pton(AF_INET, text, a.data());
    return a;
}

struct Parsed {
    resolvHostent h{};
    char buffer[2048];
    int error = 0;
    resolvHostent *result = nullptr;
    Parsed(const std::vector<uint8_t> &m, int pointer, size_t size = 2048)
    {
        result = dnsParseAnswer(m.data(), m.size(), pointer, &h, buffer, size, &error);
    }
    std::vector<std::string> addresses() const
    {
        std::vector<std::string> r;
        for (char **a = h.h_addr_list; a != nullptr && *a != nullptr; a++) {
            char text[64];
            inet_ntop(h.h_addrtype == 28 ? AF_INET6 : AF_INET, *a, text, sizeof text);
            r.push_back(text);
        }
        return r;
    }
    std::vector<std::string> aliases() const
    {
        std::vector<std::string> r;
        for (char **a = h.h_aliases; a != nullptr && *a != nullptr; a++)
            r.push_back(*a);
        return r;
    }
};

TEST(Answers, AddressesAliasesAndTheSmallestLifetime)
{
    auto m = answer(0, "www.example.com", 1,
                    {{"www.example.com", 5, 600, {}, "web.example.com"},
                     {"web.example.com", 5, 120, {}, "host.example.com"},
                     {"host.example.com", 1, 3000, v4("10.0.0.5")},
                     {"host.example.com", 28, 50, std::vector<uint8_t>(16, 1)}, // another length: left
                     {"host.example.com", 1, 30, v4("10.0.0.6")}});
    Parsed p(m, 0);
    ASSERT_NE(p.result, nullptr) << std::hex << p.error;
    EXPECT_STREQ(p.h.h_name, "host.example.com");
    EXPECT_EQ(p.aliases(), (std::vector<std::string>{"www.example.com", "web.example.com"}));
    EXPECT_EQ(p.addresses(), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(p.h.h_addrtype, 2);
    EXPECT_EQ(p.h.h_length, 4);
    EXPECT_EQ(p.h.h_ttl, 120u) << "the CNAMEs' and the first address's TTLs";
    for (char **a = p.h.h_addr_list; *a != nullptr; a++)
        EXPECT_EQ(((uintptr_t)*a) % 4, 0u) << "addresses at 4-byte boundaries";

    std::vector<Record> many;
    for (int i = 0; i < 25; i++)
        many.push_back({"many.example.com", 1, 999999, v4(("10.1.0." + std::to_string(i)).c_str())});
    Parsed lots(answer(0, "many.example.com", 1, many), 0);
    ASSERT_NE(lots.result, nullptr);
    EXPECT_EQ(lots.addresses().size(), 19u);
    EXPECT_EQ(lots.h.h_ttl, RESOLV_LIFETIME_MAX) << "never more than two days";
}

TEST(Answers, PointerAnswersNameTheHost)
{
    auto m = answer(0x0400, "5.0.0.10.in-addr.arpa", 12,
                    {{"5.0.0.10.in-addr.arpa", 12, 300, {}, "bad_.example.com"},
                     {"5.0.0.10.in-addr.arpa", 12, 200, {}, "printer.example.com"}});
    Parsed p(m, 1);
    ASSERT_NE(p.result, nullptr);
    EXPECT_STREQ(p.h.h_name, "printer.example.com") << "a target that is no host name is passed over";
    EXPECT_EQ(p.h.h_ttl, 200u);
    Parsed none(answer(0x0400, "x", 12, {}, 0), 1);
    EXPECT_EQ(none.result, nullptr);
    EXPECT_EQ(none.error, RESOLV_HOST_NOT_FOUND);
    Parsed notAuthoritative(answer(0, "x", 12, {}, 0), 1);
    EXPECT_EQ(notAuthoritative.error, RESOLV_TRY_AGAIN);
}

TEST(Answers, BadMessagesFailTheLookUp)
{
    auto good = answer(0, "h.example.com", 1, {{"h.example.com", 1, 60, v4("10.0.0.7")}});
    auto cut = good;
    cut.resize(cut.size() - 2); // the address cut short
    auto counts = good;
    counts[7] = 200; // 200 answers in a message of one
    auto loop = good;
    size_t owner = 12 + 15 + 4; // the answer's owner name: a pointer to itself
    loop[owner] = 0xC0;
    loop[owner + 1] = (uint8_t)owner;
    auto badLength = answer(0, "h.example.com", 1, {{"h.example.com", 1, 60, {10, 0, 0, 7, 9}}});
    auto badOwner = answer(0, "h.example.com", 1, {{"h-.example.com", 1, 60, v4("10.0.0.7")}});
    struct {
        const char *what;
        std::vector<uint8_t> message;
        int error;
        size_t buffer = 2048;
    } cases[] = {
        {"truncated", cut, RESOLV_TRY_AGAIN},
        {"counts past the message", counts, RESOLV_NO_RECOVERY},
        {"a looping pointer", loop, RESOLV_TRY_AGAIN},
        {"an A record of 5 bytes", badLength, RESOLV_TRY_AGAIN},
        {"an owner that is no host name", badOwner, RESOLV_TRY_AGAIN},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 11), RESOLV_NO_RECOVERY},
        {"a question cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20), RESOLV_NO_RECOVERY},
        {"a buffer too small", good, RESOLV_BUFFER_SMALL, 100},
    };
    for (const auto &c : cases) {
        Parsed p(c.message, 0, c.buffer);
        EXPECT_EQ(p.result, nullptr) << c.what;
        EXPECT_EQ(p.error, c.error) << c.what;
    }
    Parsed ok(good, 0);
    ASSERT_NE(ok.result, nullptr) << "the unbroken message parses";
    EXPECT_EQ(ok.addresses(), std::vector<std::string>{"10.0.0.7"});
}

TEST(Answers, RepliesMatchOnlyTheirOwnQuestions)
{
    uint8_t query[512];
    int n = dnsMkQuery("h.example.com", 1, 1, 0x4242, 1, query, sizeof query);
    ASSERT_GT(n, 12);
    EXPECT_EQ(query[2] & 0x01, 1) << "RD";
    auto same = answer(0, "h.example.com", 1, {});
    auto otherName = answer(0, "x.example.com", 1, {});
    auto otherType = answer(0, "h.example.com", 28, {});
    auto two = answer(0, "h.example.com", 1, {}, 2);
    auto check = [&](const std::vector<uint8_t> &a) {
        return res_queriesmatch(query, query + n, a.data(), a.data() + a.size());
    };
    EXPECT_EQ(check(same), 1);
    EXPECT_EQ(check(otherName), 0);
    EXPECT_EQ(check(otherType), 0);
    EXPECT_EQ(check(two), 0) << "another number of questions";
    EXPECT_EQ(check(std::vector<uint8_t>(same.begin(), same.begin() + 11)), -1);
    EXPECT_EQ(check(std::vector<uint8_t>(same.begin(), same.begin() + 14)), -1) << "a question cut short";
    EXPECT_EQ(dnsMkQuery("a..b", 1, 1, 1, 0, query, sizeof query), -1);
    EXPECT_EQ(dnsMkQuery("h.example.com", 1, 1, 1, 0, query, 20), -1);
}

TEST(Answers, HostNamesAreChecked)
{
    struct {
        const char *name;
        int ok;
    } cases[] = {{"printer.example.com", 1},
                 {"a-b.c", 1},
                 {"a_b.c", 1},
                 {"_a.c", 0},
                 {"a-.c", 0},
                 {"-a.c", 0},
                 {"a..c", 0},
                 {"a b.c", 0},
                 {"", 1},
                 {"x.", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(res_hnok(c.name), c.ok) << c.name;
}

} // namespace
