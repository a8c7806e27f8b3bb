// The host-answer and negative caches on stepped ageing passes (one a second): lifetimes,
// short names under the domain, aliases, the choice of the slot replaced, flushing, and
// negative entries that run out from their creation however often they are asked for.
#include <arpa/inet.h>
#include <string.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "resolvLib.h"

namespace {

uint32_t g_ttl = 60;
uint32_t ttl() { return g_ttl; }
void domain(char *out, size_t size) { snprintf(out, size, "%s", "corp.example"); }

// An answer as the parser gives it.
struct Answer {
    std::string name;
    std::vector<std::string> aliasText;
    std::vector<std::array<uint8_t, 4>> bytes;
    std::vector<char *> aliases, addresses;
    resolvHostent h{};
    Answer(std::string n, int count, uint32_t lifetime, std::vector<std::string> a = {})
        : name(std::move(n)), aliasText(std::move(a))
    {
        for (int i = 0; i < count; i++)
            bytes.push_back({10, 0, (uint8_t)(i / 256), (uint8_t)i});
        for (auto &x : aliasText)
            aliases.push_back((char *)x.c_str());
        aliases.push_back(nullptr);
        for (auto &b : bytes)
            addresses.push_back((char *)b.data());
        addresses.push_back(nullptr);
        h = resolvHostent{(char *)name.c_str(), aliases.data(), 2, 4, addresses.data(), lifetime};
    }
};

struct Found {
    resolvHostent h{};
    char buffer[1024];
    resolvHostent *r;
    Found(const char *name, int family = 2, size_t size = 1024) { r = dnsCacheLookup(name, family, &h, buffer, size); }
    std::string address() const
    {
        char text[32] = "";
        if (r != nullptr && h.h_addr_list[0] != nullptr)
            inet_ntop(AF_INET, h.h_addr_list[0], text, sizeof text);
        return text;
    }
};

void age(int seconds)
{
    for (int i = 0; i < seconds; i++)
        dnsCacheTimer();
}

class Caches : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ttl = 60;
        dnsCacheSettings s{ttl, domain};
        dnsCacheConnect(&s);
        dnsCacheInit();
    }
};

TEST_F(Caches, AnswersLiveTheirLifetimeInWholeSeconds)
{
    Answer a("printer.corp.example", 1, 3, {"lp.corp.example"});
    ASSERT_EQ(dnsCacheStore(&a.h), 0);
    EXPECT_EQ(Found("printer.corp.example").address(), "10.0.0.0");
    EXPECT_NE(Found("printer").r, nullptr) << "a short name under the domain";
    EXPECT_NE(Found("lp.corp.example").r, nullptr) << "an alias as asked";
    EXPECT_EQ(Found("lp").r, nullptr) << "an alias matches only as asked";
    EXPECT_EQ(Found("PRINTER.corp.example").r, nullptr) << "host look-ups are case-sensitive";
    EXPECT_EQ(Found("printer.corp.example", 28).r, nullptr) << "another family";
    age(2);
    Found left("printer.corp.example");
    ASSERT_NE(left.r, nullptr);
    EXPECT_EQ(left.h.h_ttl, 1u);
    age(1);
    EXPECT_EQ(Found("printer.corp.example").r, nullptr);
    EXPECT_EQ(dnsCacheCount(), 0);

    Answer zero("zero.corp.example", 1, 0);
    dnsCacheStore(&zero.h);
    EXPECT_EQ(Found("zero.corp.example").r, nullptr) << "a lifetime of 0 is never returned";
}

TEST_F(Caches, ASecondAnswerKeepsTheHeldOneAndManyAddressesAreCut)
{
    Answer a("h.corp.example", 95, 100);
    ASSERT_EQ(dnsCacheStore(&a.h), 0);
    age(40);
    Answer again("h.corp.example", 1, 500);
    ASSERT_EQ(dnsCacheStore(&again.h), 0);
    EXPECT_EQ(again.h.h_ttl, 60u) << "the held entry's remaining lifetime";
    Found f("h.corp.example");
    EXPECT_EQ(f.address(), "10.0.0.0");
    EXPECT_EQ(f.h.h_addr_list[1], nullptr) << "one address through the host path";
}

TEST_F(Caches, AFullTableReplacesTheEntryClosestToExpiry)
{
    for (int i = 0; i < DNS_CACHE_SLOTS; i++) {
        Answer a("n" + std::to_string(i) + ".x", 1, i == 5 || i == 9 ? 10 : 100);
        ASSERT_EQ(dnsCacheStore(&a.h), 0);
    }
    Answer extra("extra.x", 1, 100);
    ASSERT_EQ(dnsCacheStore(&extra.h), 0);
    EXPECT_EQ(Found("n5.x").r, nullptr) << "the lowest-numbered of the two closest to expiry";
    EXPECT_NE(Found("n9.x").r, nullptr);
    EXPECT_NE(Found("extra.x").r, nullptr);
    age(10);
    Answer later("later.x", 1, 100);
    ASSERT_EQ(dnsCacheStore(&later.h), 0);
    EXPECT_EQ(Found("n9.x").r, nullptr);
    for (int i = 0; i < DNS_CACHE_SLOTS; i++) {
        if (i != 5 && i != 9) {
            EXPECT_NE(Found(("n" + std::to_string(i) + ".x").c_str()).r, nullptr) << i << ": a free slot used";
        }
    }
}

TEST_F(Caches, NegativeEntriesRunOutFromTheirCreation)
{
    ASSERT_EQ(setAddrInfoEntryInDnsCacheNoName("ghost.corp.example", 0), 0);
    EXPECT_EQ(setAddrInfoEntryInDnsCacheNoName("ghost", 47), 5);
    EXPECT_EQ(dnsCacheIsNegative("ghost.corp.example", 2), 1);
    EXPECT_EQ(dnsCacheIsNegative("GHOST", 2), 1) << "case ignored, a short name under the domain";
    EXPECT_EQ(dnsCacheIsNegative("ghost.corp.example", 28), 0);
    age(30);
    EXPECT_EQ(dnsCacheIsNegative("ghost.corp.example", 2), 1) << "asked for at 30 s";
    EXPECT_EQ(setAddrInfoEntryInDnsCacheNoName("ghost.corp.example", 2), 0) << "held already";
    age(30);
    EXPECT_EQ(dnsCacheIsNegative("ghost.corp.example", 2), 0) << "gone 60 s after its creation";
    g_ttl = 0;
    setAddrInfoEntryInDnsCacheNoName("never", 2);
    EXPECT_EQ(dnsCacheIsNegative("never", 2), 0) << "a lifetime of 0 is never found";
}

TEST_F(Caches, FlushRemovesTheNamesEntriesOrAll)
{
    Answer v4("f.corp.example", 1, 100), other("g.corp.example", 1, 100);
    Answer v6("f.corp.example", 1, 100);
    v6.h.h_addrtype = 28;
    v6.h.h_length = 16;
    static uint8_t six[16] = {0x20, 1};
    v6.addresses[0] = (char *)six;
    dnsCacheStore(&v4.h);
    dnsCacheStore(&v6.h);
    dnsCacheStore(&other.h);
    setAddrInfoEntryInDnsCacheNoName("f.corp.example", 28);
    dnsCacheFlush("f", 0, 0);
    EXPECT_EQ(Found("f.corp.example").r, nullptr);
    EXPECT_EQ(Found("f.corp.example", 28).r, nullptr);
    EXPECT_EQ(dnsCacheIsNegative("f.corp.example", 28), 0);
    EXPECT_NE(Found("g.corp.example").r, nullptr) << "nothing else";
    dnsCacheFlush(nullptr, 2, 0);
    EXPECT_EQ(Found("g.corp.example").r, nullptr);
    EXPECT_EQ(dnsCacheCount(), 0);
}

TEST_F(Caches, ACopyThatDoesNotFitFails)
{
    Answer a("long-name.corp.example", 1, 100, {"alias-one.corp.example", "alias-two.corp.example"});
    dnsCacheStore(&a.h);
    EXPECT_NE(Found("long-name.corp.example", 2, 200).r, nullptr);
    for (size_t size : {0, 8, 40, 60, 90})
        EXPECT_EQ(Found("long-name.corp.example", 2, size).r, nullptr) << size << " bytes: no partial entry";
    dnsCacheDisable();
    EXPECT_EQ(Found("long-name.corp.example").r, nullptr) << "disabled caches answer nothing";
}

} // namespace
