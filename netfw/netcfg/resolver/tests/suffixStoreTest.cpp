// The search-suffix store: encoding with compression, decoding back with the tags, the limits
// of 32 names and 258 bytes, and the compaction of the entries.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resolvLib.h"

namespace {

using Entries = std::vector<std::string>;

// The fixed slots that the encoder and the compaction work on. Unused slots are zeroed, which
// makes them empty; a text too long for a slot is cut so that its terminator fits.
struct Table {
    char e[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    explicit Table(const Entries &from)
    {
        memset(e, 0, sizeof e);
        for (size_t i = 0; i < from.size() && i < RESOLV_SUFFIX_MAX; i++)
            snprintf(e[i], RESOLV_SUFFIX_LEN, "%s", from[i].c_str());
    }
    // Skips empty slots and so hides gaps; a check of positions has to look at e itself.
    Entries used() const
    {
        Entries r;
        for (const auto &x : e)
            if (x[0] != '\0')
                r.push_back(x);
        return r;
    }
};

// The static array is overwritten by the next call, so the names are returned as copies.
Entries decode(const uint8_t *store, size_t n)
{
    static char names[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    int count = resolverStoreDecode(store, n, names, RESOLV_SUFFIX_MAX);
    return Entries(names, names + count);
}

TEST(SuffixStore, SharedTailsBecomePointersAndDecodeBackWithTheirTags)
{
    // The names start at offsets 0, 21, 28 and 36. The last one shares nothing and takes 7 + 4 + 1
    // = 12 bytes, which brings the total to 48.
    Table t({"$sales.corp.example", "@eng.corp.example", "#corp.example", "$other.net"});
    uint8_t store[RESOLV_STORE_LEN];
    int failed = 0;
    int used = resolverStoreEncode(t.e, 4, store, &failed);
    // "$sales" "corp" "example" root; "@eng" + pointer to "corp" (offset 7); a pointer alone to
    // "corp" is not made: "#corp" is a label of its own, then the pointer to "example" (12).
    ASSERT_EQ(used, 21 + 7 + 8 + 12);
    EXPECT_EQ(failed, -1);
    const uint8_t second[] = {4, '@', 'e', 'n', 'g', 0xC0, 7};
    EXPECT_EQ(memcmp(store + 21, second, sizeof second), 0);
    const uint8_t third[] = {5, '#', 'c', 'o', 'r', 'p', 0xC0, 12};
    EXPECT_EQ(memcmp(store + 28, third, sizeof third), 0);
    // The store was not initialised above, so this zero is one the encoder wrote.
    EXPECT_EQ(store[used], 0) << "the list ends at a zero byte";
    EXPECT_EQ(decode(store, sizeof store), t.used());
    // A stored name is compared to its very end: from offset 7 it equals "corp.example", while
    // "corp" alone matches the first label and still differs.
    EXPECT_EQ(resolverDnsCompare(store, 7, used, (const uint8_t *)"\4corp\7example\0"), 0);
    EXPECT_NE(resolverDnsCompare(store, 7, used, (const uint8_t *)"\4corp\0"), 0);
}

TEST(SuffixStore, ThirtyTwoSuffixesRoundTripAndAnOverLongListIsRefusedAtTheEntryThatOverflows)
{
    Entries many;
    // Only the shared "lan" lets 32 names fit. The first takes 9 bytes, the nine others with one
    // digit 6 each and the 22 with two digits 7 each, 217 in all; written out in full they would
    // need 310.
    for (int i = 0; i < RESOLV_SUFFIX_MAX; i++)
        many.push_back("$d" + std::to_string(i) + ".lan");
    Table t(many);
    uint8_t store[RESOLV_STORE_LEN];
    int used = resolverStoreEncode(t.e, RESOLV_SUFFIX_MAX, store, nullptr);
    ASSERT_GT(used, 0);
    EXPECT_LE(used, RESOLV_STORE_LEN);
    EXPECT_EQ(decode(store, sizeof store), many);

    // Names of 40 bytes sharing nothing: the seventh passes 258 bytes.
    Entries big;
    for (int i = 0; i < 8; i++)
        big.push_back("$" + std::string(34, (char)('a' + i)) + ".x" + std::to_string(i));
    Table b(big);
    uint8_t before[RESOLV_STORE_LEN];
    // Filled with a pattern so that a partial write by the refused encoding would show.
    memset(store, 0x5A, sizeof store);
    memcpy(before, store, sizeof store);
    int failed = -1;
    EXPECT_EQ(resolverStoreEncode(b.e, 8, store, &failed), -1);
    // The index counts from 0: entries 0 to 5 take 240 bytes and entry 6 would end at 280.
    EXPECT_EQ(failed, 6);
    EXPECT_EQ(memcmp(store, before, sizeof store), 0) << "the store is left unchanged";
}

TEST(SuffixStore, StoresFromOutsideAreReadWithinTheirBytes)
{
    // Full to the last byte, no terminator: the walk ends at the end.
    uint8_t full[RESOLV_STORE_LEN];
    // Each name is a length byte, 41 letters and a root byte, 43 in all; six of them make exactly
    // 258. They are equal, and decoding keeps all six: duplicates are not its concern.
    for (size_t p = 0; p + 43 <= sizeof full; p += 43) {
        full[p] = 41;
        memset(full + p + 1, 'q', 41);
        full[p + 42] = 0;
    }
    memset(full + 258 - 258 % 43, 7, 258 % 43);
    EXPECT_EQ(decode(full, sizeof full).size(), 6u);
    // names is how many names come out: decoding stops at the first bad one and keeps those before
    // it. In the looping case the second name starts at offset 3 and its pointer leads back there.
    struct {
        const char *what;
        std::vector<uint8_t> store;
        size_t names;
    } cases[] = {
        {"a forward pointer", {1, 'a', 0xC0, 9, 0}, 0},
        {"a looping pointer", {1, 'a', 0, 1, 'b', 0xC0, 3}, 1},
        {"a label past the store", {1, 'a', 0, 50, 'b'}, 1},
        {"names without tags (DHCPv4)", {3, 'l', 'a', 'n', 0, 3, 'c', 'o', 'm', 0}, 2},
        {"empty", {0, 1, 'a', 0}, 0},
    };
    for (const auto &c : cases) {
        uint8_t store[RESOLV_STORE_LEN] = {};
        memcpy(store, c.store.data(), c.store.size());
        // Passes the size of the case, not of the array, so the label of 50 bytes runs past the
        // end although the array goes on.
        EXPECT_EQ(decode(store, c.store.size()).size(), c.names) << c.what;
    }
    // The size given is larger than the array, so the decoder has to apply the limit of 258
    // itself.
    EXPECT_EQ(decode(full, 1000).size(), 6u) << "never past 258 bytes";
}

TEST(SuffixStore, EntriesAreTaggedRankedAndCompacted)
{
    // The rows show the tags at work: "$" is put on untagged entries when inTask is set, "#"
    // entries are dropped with inTask, and "@" entries are dropped when dhcpv4 is set too.
    struct {
        const char *what;
        Entries entries;
        int inTask, dhcpv4;
        Entries after;
    } cases[] = {
        {"gaps", {"$a.com", "", "", "$b.com", "", "", "", "$c.com"}, 0, 0, {"$a.com", "$b.com", "$c.com"}},
        {"the later duplicate goes, case ignored", {"$Lab.com", "@lab.COM", "$x.com"}, 0, 0, {"$Lab.com", "$x.com"}},
        {"untagged entries tagged in the task", {"plain.com", "$x.com"}, 1, 0, {"$plain.com", "$x.com"}},
        {"untagged entries left outside it", {"plain.com"}, 0, 0, {"plain.com"}},
        {"DHCPv6 entries dropped in the task", {"#v6.com", "$x.com"}, 1, 0, {"$x.com"}},
        {"DHCPv4 entries dropped for DHCPv4", {"@v4.com", "$x.com"}, 1, 1, {"$x.com"}},
        {"DHCPv4 entries kept for others", {"@v4.com", "$x.com"}, 1, 0, {"@v4.com", "$x.com"}},
    };
    for (const auto &c : cases) {
        Table t(c.entries);
        EXPECT_EQ(resolverCompactEntries(t.e, c.inTask, c.dhcpv4), (int)c.after.size()) << c.what;
        EXPECT_EQ(t.used(), c.after) << c.what;
        // Looks at the slots directly, since used() would give the same list with gaps left in it.
        for (size_t i = 0; i < c.after.size(); i++)
            EXPECT_EQ(t.e[i], c.after[i]) << c.what << ": in order from 0";
    }
    std::string longest(256, 'n');
    Table t({longest});
    resolverCompactEntries(t.e, 1, 0);
    EXPECT_EQ(strlen(t.e[0]), 257u) << "a tag in front, at most 257 characters";
}

TEST(SuffixStore, SingleNamesAreEncodedWithinTheLimits)
{
    // The tag counts as part of its label: "$a.b" is 3 + 2 + 1 = 6 bytes, and "$" before 63
    // letters makes a label of 64, one too many. Three labels of 63 and one of 61 give 192 + 62 +
    // 1 = 255, the longest name allowed.
    struct {
        std::string name;
        int length;
    } cases[] = {
        {"$a.b", 6},
        {"", -1},
        {std::string(256, 'a'), -1},
        {"$" + std::string(63, 'a'), -1},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
         255},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
         -1},
    };
    for (const auto &c : cases) {
        uint8_t out[255];
        EXPECT_EQ(resolverEncodeSuffix(c.name.c_str(), out), c.length) << c.name;
    }
    uint8_t store[RESOLV_STORE_LEN] = {};
    uint8_t name[255];
    int n = resolverEncodeSuffix("$a.b", name);
    // The name has 6 bytes: added at 253 it would end at 259, added at 252 it ends at 258 exactly.
    // The result is the new end, and a full store needs no zero byte after it.
    EXPECT_EQ(resolverAddSuffix(store, RESOLV_STORE_LEN - n + 1, name, n), -1) << "past 258 bytes";
    EXPECT_EQ(resolverAddSuffix(store, RESOLV_STORE_LEN - n, name, n), RESOLV_STORE_LEN);
}

} // namespace
