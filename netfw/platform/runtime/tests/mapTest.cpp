// Hash maps: keyed adds and their refusals, duplicate keys, growth, text keys and partial
// lookups, removal and destruction, the locked variants, failure reports, and a random run of
// every map kind against a std:: model.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "containerSupport.h"
#include "vslMap.h"
#include "vslSemLib.h"

namespace {

// Makes the bucket count and the growth function public, so tests can see when a map grows and
// compute the next size themselves.
template <class M> struct Probe : M {
    using M::bucketCount;
    using M::M;
    using M::nextArrSize;
};

// An entry with a number to recognise it by. The maps argument sets its room: two list slots per
// map, one for the map's own list and one for a bucket.
template <class E> struct Item : E {
    explicit Item(int id, int maps = 1) : E(maps), id(id) {}
    int id;
};

// Lets one typed test drive integer and text maps alike. Tests name keys by number, and the
// helpers turn that number into whatever key the map takes.
template <class M, class E, bool Text> struct MapKind {
    using MapT = Probe<M>;
    using EntryT = E;
    static constexpr bool text = Text;
    // Key 7 becomes "key7", so different numbers give different texts.
    static std::string textOf(unsigned k) { return "key" + std::to_string(k); }
    static sMapEntry *add(MapT &m, unsigned k, E *e)
    {
        if constexpr (Text)
            return m.base_add(textOf(k).c_str(), e);
        else
            return m.base_add(k, e);
    }
    static sMapEntry *lookup(MapT &m, unsigned k)
    {
        // The 0 demands the whole key. With a partial match, "key1" would also answer for "key12".
        if constexpr (Text)
            return m.base_lookup(textOf(k).c_str(), 0);
        else
            return m.base_lookup(k);
    }
    static int removeKey(MapT &m, unsigned k)
    {
        if constexpr (Text)
            return m.removeKey(textOf(k).c_str());
        else
            return m.removeKey(k);
    }
    // Tells whether the entry carries key k. getMEKey() returns a pointer to the text in one kind
    // and the number itself, cast to a pointer, in the other. The null test comes first because a
    // std::string must not be compared with a null pointer.
    static bool keyed(sMapEntry *e, unsigned k)
    {
        void *key = e->getMEKey();
        if constexpr (Text)
            return key != nullptr && textOf(k) == (const char *)key;
        else
            return (unsigned)(uintptr_t)key == k;
    }
};

using Kinds = ::testing::Types<MapKind<sMapInt, sMapEntry, false>, MapKind<MapInt, MapEntry, false>,
                               MapKind<sMapString, sMapEntry, true>, MapKind<MapString, MapEntry, true>>;
// Gives the typed tests readable names. Kinds with MapEntry are the locked ones and have no
// prefix; the others get an "s", as in sMapInt.
struct KindNames {
    template <class K> static std::string GetName(int)
    {
        bool locked = std::is_same_v<typename K::EntryT, MapEntry>;
        return std::string(locked ? "" : "s") + (K::text ? "MapString" : "MapInt");
    }
};

template <class K> class MapKinds : public ::testing::Test {
protected:
    using M = typename K::MapT;
    using E = typename K::EntryT;
    using I = Item<E>;
    // Null becomes -1, so a lookup that finds nothing compares as a plain number. Any other x has
    // to be an Item of this entry type, since the result of the cast is used at once.
    static int idOf(sListEntry *x) { return x == nullptr ? -1 : dynamic_cast<I *>(x)->id; }
    // Collects ids in the order of the map's own list, entries without key included. It moves the
    // map's built-in cursor, so it must not run in the middle of another walk of the same map.
    static std::vector<int> walk(M &map)
    {
        std::vector<int> ids;
        for (sListEntry *x = map.base_getFirst(); x != nullptr; x = map.base_getNext())
            ids.push_back(idOf(x));
        return ids;
    }
};
TYPED_TEST_SUITE(MapKinds, Kinds, KindNames);

TYPED_TEST(MapKinds, TheNineteenthEntryGrowsTheMapAndEveryEntryIsStillFound)
{
    using K = TypeParam;
    typename TestFixture::M map("grows", 29, 60);
    std::vector<std::unique_ptr<typename TestFixture::I>> entries;
    std::vector<int> ids;
    for (int k = 1; k <= 19; k++) {
        entries.push_back(std::make_unique<typename TestFixture::I>(k));
        // In the integer maps the multiples of 29 all fall into bucket 0 of 29, so growth has to
        // spread one long chain over the new buckets.
        ASSERT_NE(K::add(map, (unsigned)(k * 29), entries.back().get()), nullptr) << k; // one bucket before
        ids.push_back(k);
        // The fill is checked before the entry goes in. Add 18 finds 17 entries, 17 * 100 / 29 =
        // 58, below 60; add 19 finds 18, which gives 62, and the map grows to 59.
        EXPECT_EQ(map.bucketCount, k < 19 ? 29u : 59u) << "after " << k << " entries";
    }
    for (int k = 1; k <= 19; k++)
        EXPECT_EQ(TestFixture::idOf(K::lookup(map, (unsigned)(k * 29))), k);
    EXPECT_EQ(map.getCount(), 19);
    EXPECT_EQ(map.getHashCount(), 19);
    EXPECT_EQ(TestFixture::walk(map), ids) << "the map's own list keeps the order of addition";
}

TYPED_TEST(MapKinds, RefusedAddsSetErrnoAndChangeNothing)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    struct Case {
        const char *name;
        int error;
    } cases[] = {
        {"the entry carries another key", kMapErrOtherKey},
        {"the entry is in the map already", kMapErrAlreadyIn},
        {"another entry of the map holds the entry's key", kMapErrKeyInUse},
        {"no key", kMapErrBadKey},
    };
    // Fresh maps for each case: entry is keyed 5 in a, while b holds another entry under the same
    // key 5. The four refusals differ just in which map and key the add names.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        typename TestFixture::M a("a", 29, 60), b("b", 29, 60);
        I holder(1, 2), entry(2, 2);
        ASSERT_NE(K::add(a, 5, &entry), nullptr);
        ASSERT_NE(K::add(b, 5, &holder), nullptr);
        // Cleared first, so the value checked below can only come from the add under test.
        errnoSet(0);
        sMapEntry *result = nullptr;
        switch (c.error) {
        // An entry has one key for all its maps. This one carries 5 from map a, so it cannot enter
        // b under 6.
        case kMapErrOtherKey: result = K::add(b, 6, &entry); break;
        case kMapErrAlreadyIn: result = K::add(a, 5, &entry); break;
        // The key agrees with the entry's own, but in b it belongs to holder. An entry that
        // already has a key may not become a duplicate, whereas an unkeyed one may.
        case kMapErrKeyInUse: result = K::add(b, 5, &entry); break;
        // No key means a null pointer for text maps and the number 0 for integer maps.
        default:
            if constexpr (K::text)
                result = b.base_add((const char *)nullptr, &entry);
            else
                result = b.base_add(0u, &entry);
        }
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(errnoGet(), c.error);
        EXPECT_EQ(a.getCount(), 1);
        EXPECT_EQ(b.getCount(), 1);
        EXPECT_EQ(TestFixture::idOf(K::lookup(b, 5)), 1);
        // The refusals must leave the entry's earlier key and its place in map a untouched.
        EXPECT_TRUE(K::keyed(&entry, 5));
        EXPECT_EQ(entry.getMapCount(), 1);
    }
}

TYPED_TEST(MapKinds, TheEarlierOfTwoEntriesUnderOneKeyIsFoundFirst)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    // Both ways of removal must take out the first entry and not its twin, though the two share a
    // key and therefore a bucket.
    struct {
        const char *name;
        bool byKey;
    } removals[] = {{"removal by key", true}, {"removal by entry", false}};
    for (auto &r : removals) {
        SCOPED_TRACE(r.name);
        typename TestFixture::M map("dups", 29, 60);
        I first(1), second(2);
        ASSERT_NE(K::add(map, 7, &first), nullptr);
        ASSERT_NE(K::add(map, 7, &second), nullptr) << "a fresh entry may join a key that is held";
        EXPECT_EQ(TestFixture::idOf(K::lookup(map, 7)), 1);
        // Removal by key takes the entry that a lookup would return, here the earlier one, and
        // leaves the second findable.
        EXPECT_EQ(r.byKey ? K::removeKey(map, 7) : map.removeKey(&first), 1);
        EXPECT_EQ(TestFixture::idOf(K::lookup(map, 7)), 2);
        EXPECT_EQ(first.getMEKey(), nullptr) << "the removed entry lost its key";
        EXPECT_EQ(map.getCount(), 1);
        EXPECT_EQ(map.getHashCount(), 1);
    }
}

TYPED_TEST(MapKinds, AnEntryKeepsItsKeyUntilItLeavesItsLastMap)
{
    using K = TypeParam;
    // Different table sizes, so the shared key 11 is hashed by each map for itself.
    typename TestFixture::M a("a", 29, 60), b("b", 59, 60);
    typename TestFixture::I entry(1, 2);
    ASSERT_NE(K::add(a, 11, &entry), nullptr);
    ASSERT_NE(K::add(b, 11, &entry), nullptr);
    EXPECT_EQ(entry.getMapCount(), 2);
    EXPECT_EQ(TestFixture::idOf(K::lookup(b, 11)), 1);
    // Leaving a must not clear the key, because b still finds the entry through it. The key goes
    // with the last map that holds the entry under it.
    EXPECT_EQ(a.removeKey(&entry), 1);
    EXPECT_EQ(entry.getMapCount(), 1);
    EXPECT_TRUE(K::keyed(&entry, 11));
    EXPECT_EQ(K::removeKey(b, 11), 1);
    EXPECT_EQ(entry.getMapCount(), 0);
    EXPECT_EQ(entry.getMEKey(), nullptr);
    // unkeyed, it may take another key now
    EXPECT_NE(K::add(a, 12, &entry), nullptr);
    EXPECT_TRUE(K::keyed(&entry, 12));
}

TYPED_TEST(MapKinds, RemovalsReportWhetherTheEntryWasThere)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    typename TestFixture::M map("removals", 29, 60), other("other", 29, 60);
    // The 2 gives room for two maps, which elsewhere needs: it takes two slots in other and one
    // more in map.
    I keyed(1, 2), keyless(2, 2), stranger(3, 2), elsewhere(4, 2);
    ASSERT_NE(K::add(map, 3, &keyed), nullptr);
    ASSERT_NE(map.base_add(&keyless), nullptr);
    ASSERT_NE(K::add(other, 9, &elsewhere), nullptr);
    ASSERT_NE(map.base_add(&elsewhere), nullptr); // without key here, keyed in the other map
    EXPECT_EQ(map.getCount(), 3);
    EXPECT_EQ(map.getHashCount(), 1) << "entries without key are in no bucket";
    EXPECT_EQ(K::lookup(map, 9), nullptr);

    // The cases run in order on the same map, and the last one relies on the one before it having
    // removed the entry. Together they empty the map.
    struct {
        const char *name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        int (*run)(typename TestFixture::M &, I *);
        I *entry;
        int result;
    } cases[] = {
        {"a key that no entry holds", [](typename TestFixture::M &m, I *) { return K::removeKey(m, 4); }, nullptr, 0},
        {"an entry not in the map", [](typename TestFixture::M &m, I *e) { return m.removeKey(e); }, &stranger, 0},
        {"an entry without key", [](typename TestFixture::M &m, I *e) { return m.base_remove(e); }, &keyless, 1},
        {"an entry keyed only elsewhere", [](typename TestFixture::M &m, I *e) { return m.removeKey(e); }, &elsewhere,
         1},
        {"a keyed entry", [](typename TestFixture::M &m, I *e) { return m.base_remove(e); }, &keyed, 1},
        {"the same entry again", [](typename TestFixture::M &m, I *e) { return m.base_remove(e); }, &keyed, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.run(map, c.entry), c.result) << c.name;
    EXPECT_TRUE(map.isEmpty());
    // Removing elsewhere must not lower this count, since that entry was never in a bucket of this
    // map; otherwise the result would be -1.
    EXPECT_EQ(map.getHashCount(), 0);
    EXPECT_TRUE(K::keyed(&elsewhere, 9)) << "its key belongs to the other map";
    EXPECT_EQ(TestFixture::idOf(K::lookup(other, 9)), 4);
}

TYPED_TEST(MapKinds, AnAddWithoutRoomForTheBucketLeavesNoTrace)
{
    using K = TypeParam;
    typename TestFixture::M a("a", 29, 60), b("b", 29, 60);
    typename TestFixture::I entry(1, 1); // two slots
    // Takes one of the two slots. The keyed add to b needs two, so it gets as far as the list and
    // then finds no slot for the bucket.
    ASSERT_NE(a.base_add(&entry), nullptr);
    EXPECT_EQ(K::add(b, 8, &entry), nullptr) << "one slot is left: the map list, but no bucket";
    // The half-done add has to be undone completely: out of b's list again, and without the key
    // that was meant for it.
    EXPECT_EQ(b.getCount(), 0);
    EXPECT_EQ(b.getHashCount(), 0);
    EXPECT_EQ(entry.getMEKey(), nullptr);
    EXPECT_EQ(entry.getMapCount(), 0);
    // Frees the slot in a, after which the same add has room for both list and bucket.
    EXPECT_EQ(a.base_remove(&entry), 1);
    EXPECT_NE(K::add(b, 8, &entry), nullptr);
}

TYPED_TEST(MapKinds, DestroyingAMapLeavesItsEntriesAliveUnkeyedAndOutOfIt)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    typename TestFixture::M other("other", 29, 60);
    I keyed(1, 2), keyless(2, 2), shared(3, 2);
    ASSERT_NE(K::add(other, 4, &shared), nullptr);
    {
        // The inner scope destroys this map while its entries live on, covering one keyed, one
        // without key and one also keyed in the other map.
        typename TestFixture::M doomed("doomed", 29, 60);
        ASSERT_NE(K::add(doomed, 1, &keyed), nullptr);
        ASSERT_NE(doomed.base_add(&keyless), nullptr);
        ASSERT_NE(K::add(doomed, 4, &shared), nullptr);
    }
    EXPECT_EQ(keyed.id, 1);
    for (I *e : {&keyed, &keyless}) {
        EXPECT_EQ(e->getMEKey(), nullptr);
        EXPECT_EQ(e->getMapCount(), 0);
        EXPECT_EQ(e->leListCount(), 0);
    }
    EXPECT_EQ(shared.getMapCount(), 1);
    // It had four list memberships, two per map; the destroyed map took its own two away and had
    // to leave the key alone.
    EXPECT_EQ(shared.leListCount(), 2) << "the other map's list and bucket";
    EXPECT_EQ(TestFixture::idOf(K::lookup(other, 4)), 3);
}

TYPED_TEST(MapKinds, DestroyingAnEntryLeavesEveryMap)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    typename TestFixture::M a("a", 29, 60), b("b", 29, 60);
    I stay(1, 2);
    // Held by pointer so that it can be destroyed while both maps still exist.
    auto gone = std::make_unique<I>(2, 2);
    ASSERT_NE(K::add(a, 6, gone.get()), nullptr);
    ASSERT_NE(K::add(b, 6, gone.get()), nullptr);
    ASSERT_NE(K::add(a, 35, &stay), nullptr); // 35 and 6 share a bucket of 29
    gone.reset();
    for (auto *m : {&a, &b}) {
        EXPECT_EQ(K::lookup(*m, 6), nullptr);
        // Map a still counts stay under key 35, so the destroyed entry took nothing but itself out
        // of the map.
        EXPECT_EQ(m->getHashCount(), m == &a ? 1 : 0);
    }
    EXPECT_EQ(TestFixture::walk(a), std::vector<int>{1});
    EXPECT_TRUE(b.isEmpty());
}

TYPED_TEST(MapKinds, PopsTakeTheFirstEntryOutOfTheMapWithItsKey)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    typename TestFixture::M map("queue-like", 29, 60);
    I a(1, 2), b(2, 2), c(3, 2), d(4, 2);
    ASSERT_NE(K::add(map, 10, &a), nullptr);
    ASSERT_NE(K::add(map, 20, &b), nullptr);
    ASSERT_NE(map.base_add(&c), nullptr);
    ASSERT_NE(K::add(map, 30, &d), nullptr);
    // Given an entry, base_pop() removes that one wherever it stands in the list; without an
    // argument it takes the first. The second call finds b gone and returns null.
    EXPECT_EQ(map.base_pop(&b), &b);
    EXPECT_EQ(map.base_pop(&b), nullptr);
    EXPECT_EQ(TestFixture::idOf(map.base_pop()), 1);
    EXPECT_EQ(a.getMEKey(), nullptr);
    EXPECT_EQ(K::lookup(map, 10), nullptr);
    // After b and a have left, c is at the front. Popping it must not touch the bucket count,
    // which still holds d.
    EXPECT_EQ(TestFixture::idOf(map.base_pop()), 3) << "an entry without key";
    EXPECT_EQ(map.getHashCount(), 1);
    EXPECT_EQ(TestFixture::idOf(map.base_pop()), 4);
    EXPECT_EQ(map.base_pop(), nullptr);
    EXPECT_EQ(map.getHashCount(), 0);
    EXPECT_EQ(a.leListCount() + b.leListCount() + c.leListCount() + d.leListCount(), 0);
}

TYPED_TEST(MapKinds, RandomOperationsMatchAModel)
{
    using K = TypeParam;
    using I = typename TestFixture::I;
    using M = typename TestFixture::M;
    // Two slots for each of two maps make four. With 40 keys for 90 entries, shared keys and
    // refused adds come up often.
    const int kEntries = 90, kKeys = 40, kSlots = 4; // entries for two maps
    struct Model {
        // In order of addition, which is also the order in which a lookup must prefer entries with
        // equal keys.
        std::vector<int> order; // the map's own list
        // Being in the list is not enough to be found: an entry may be listed here without key and
        // yet carry one from the other map.
        std::vector<bool> keyedHere = std::vector<bool>(kEntries, false);
        uint32_t buckets = 29;
    };
    for (unsigned seed : {3u, 11u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Fixed seeds and a plain modulo make a failing step repeatable, because the standard
        // prescribes the numbers mt19937 yields.
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        M maps[2] = {M("left", 29, 60), M("right", 29, 60)};
        Model model[2];
        // Declared after the maps and so destroyed before them: at the end of a seed the entries
        // leave maps that still exist.
        std::vector<std::unique_ptr<I>> pool;
        // One key per entry, not per map, since an entry takes the same key into both maps.
        std::vector<std::optional<unsigned>> keyOf(kEntries);
        for (int k = 0; k < kEntries; k++)
            pool.push_back(std::make_unique<I>(k, 2));

        auto inList = [&](int m, int id) {
            auto &o = model[m].order;
            return std::find(o.begin(), o.end(), id) != o.end();
        };
        // A keyed membership costs two slots, list and bucket, and one without key costs one.
        // Keyed in one map and listed in the other makes three, leaving room for no second bucket.
        auto slotsUsed = [&](int id) {
            int n = 0;
            for (int m = 0; m < 2; m++)
                n += inList(m, id) ? (model[m].keyedHere[id] ? 2 : 1) : 0;
            return n;
        };
        auto mapCount = [&](int id) { return (model[0].keyedHere[id] ? 1 : 0) + (model[1].keyedHere[id] ? 1 : 0); };
        // Scans in order of addition, so the earliest holder of a key wins, as in the real map.
        // The keyedHere test skips entries whose key counts only in the other map.
        auto modelLookup = [&](int m, unsigned key) {
            for (int id : model[m].order)
                if (model[m].keyedHere[id] && keyOf[id] == key)
                    return id;
            return -1;
        };
        // The id must be in the list of map m. The key is dropped only once neither map holds the
        // entry under it, which is the rule the real entry follows.
        auto forget = [&](int m, int id) {
            auto &o = model[m].order;
            o.erase(std::find(o.begin(), o.end(), id));
            if (model[m].keyedHere[id]) {
                model[m].keyedHere[id] = false;
                if (mapCount(id) == 0)
                    keyOf[id].reset();
            }
        };
        // Counts all listed entries, keyed or not, and divides as an integer: 18 * 100 / 29 is 62,
        // so 29 becomes 59. It must run before the add, because the map judges its fill without
        // the new entry.
        auto grow = [&](int m) {
            Model &mm = model[m];
            if ((uint64_t)mm.order.size() * 100 / mm.buckets >= 60)
                mm.buckets = Probe<sMapInt>::nextArrSize(mm.buckets);
        };

        for (int step = 0; step < 3000; step++) {
            int m = pick(2), id = pick(kEntries);
            unsigned key = 1 + (unsigned)pick(kKeys);
            I *e = pool[id].get();
            switch (pick(10)) {
            case 0:
            case 1:
            case 2: { // add under a key
                int expectErr = 0;
                bool accepted = false;
                // An entry without a key may take any key, even one another entry of the map
                // holds, so no holder is looked up here.
                if (!keyOf[id]) {
                    accepted = true;
                } else if (*keyOf[id] != key) {
                    expectErr = kMapErrOtherKey;
                } else {
                    int holder = modelLookup(m, key);
                    if (holder < 0)
                        accepted = true;
                    else
                        expectErr = holder == id ? kMapErrAlreadyIn : kMapErrKeyInUse;
                }
                bool expectAdd = false;
                if (accepted) {
                    // Growth depends on the key checks alone. If the entry then turns out to be
                    // listed already or short of slots, the add fails but the larger table stays.
                    grow(m);
                    // An entry already listed here without key cannot be added again under one.
                    // This refusal sets none of the error codes the model predicts, so errno is
                    // left unchecked for it.
                    expectAdd = !inList(m, id) && kSlots - slotsUsed(id) >= 2;
                }
                errnoSet(0);
                sMapEntry *r = K::add(maps[m], key, e);
                ASSERT_EQ(r != nullptr, expectAdd) << "step " << step << " add " << id << " key " << key;
                if (expectErr != 0) {
                    ASSERT_EQ(errnoGet(), expectErr) << "step " << step;
                }
                if (expectAdd) {
                    model[m].order.push_back(id);
                    model[m].keyedHere[id] = true;
                    keyOf[id] = key;
                }
                break;
            }
            case 3: { // add without a key
                // Without a key one free slot is enough, and the model's table does not grow.
                bool expectAdd = !inList(m, id) && kSlots - slotsUsed(id) >= 1;
                ASSERT_EQ(maps[m].base_add(e) != nullptr, expectAdd) << "step " << step;
                if (expectAdd)
                    model[m].order.push_back(id);
                break;
            }
            case 4: {
                int expect = modelLookup(m, key);
                ASSERT_EQ(K::removeKey(maps[m], key), expect >= 0 ? 1 : 0) << "step " << step;
                if (expect >= 0)
                    forget(m, expect);
                break;
            }
            case 5: {
                bool in = inList(m, id);
                // For an entry in the list, removeKey() and base_remove() must do the same,
                // whether it is keyed or not, so either is picked at random.
                int r = pick(2) ? maps[m].removeKey(e) : maps[m].base_remove(e);
                ASSERT_EQ(r, in ? 1 : 0) << "step " << step;
                if (in)
                    forget(m, id);
                break;
            }
            case 6:
                // Finding nothing gives -1 on both sides.
                ASSERT_EQ(TestFixture::idOf(K::lookup(maps[m], key)), modelLookup(m, key)) << "step " << step;
                break;
            case 7: ASSERT_EQ(TestFixture::walk(maps[m]), model[m].order) << "step " << step; break;
            case 8: {
                int first = model[m].order.empty() ? -1 : model[m].order.front();
                ASSERT_EQ(TestFixture::idOf(maps[m].base_pop()), first) << "step " << step;
                if (first >= 0)
                    forget(m, first);
                break;
            }
            case 9:
                // The assignment destroys the old entry, which has to leave both maps by itself;
                // the model is adjusted afterwards. From here on e points to a destroyed object,
                // and nothing after the switch uses it.
                pool[id] = std::make_unique<I>(id, 2);
                for (int k = 0; k < 2; k++)
                    if (inList(k, id))
                        forget(k, id);
                keyOf[id].reset();
                break;
            }
            // Both maps are checked after each step, not just the one acted on, because an
            // operation on a shared entry could disturb the other.
            for (int k = 0; k < 2; k++) {
                ASSERT_EQ(maps[k].getCount(), (int)model[k].order.size()) << "step " << step;
                ASSERT_EQ(maps[k].bucketCount, model[k].buckets) << "step " << step;
                int keyed = (int)std::count(model[k].keyedHere.begin(), model[k].keyedHere.end(), true);
                ASSERT_EQ(maps[k].getHashCount(), keyed) << "step " << step;
            }
            // A lookup of every key in both maps is dearer than the counts above, so it is done at
            // one step in a hundred.
            if (step % 100 == 0) {
                for (int k = 0; k < 2; k++)
                    for (unsigned key = 1; key <= (unsigned)kKeys; key++)
                        ASSERT_EQ(TestFixture::idOf(K::lookup(maps[k], key)), modelLookup(k, key));
            }
        }
        // Guards the test itself: without growth in the run, the rehashing would have gone
        // untested.
        EXPECT_GE(model[0].buckets, 59u) << "the run grew the map";
        for (int id = 0; id < kEntries; id++) {
            // The map count covers memberships with a key only, so an entry that is merely listed
            // somewhere counts 0 and has no key.
            ASSERT_EQ(pool[id]->getMapCount(), mapCount(id)) << id;
            ASSERT_EQ(pool[id]->getMEKey() != nullptr, keyOf[id].has_value()) << id;
        }
    }
}

// ---------------------------------------------------------------- sizes, thresholds, hashes

TEST(MapSizes, EachGrowthTakesTheSmallestPrimeAboveTwiceTheSize)
{
    // From 29, twice the size is 58 and the next prime 59; from 59 it is 118 and then 127. A start
    // that is not prime works too: 800 gives 1601.
    struct {
        uint32_t from;
        std::vector<uint32_t> sizes;
    } runs[] = {
        {29, {59, 127, 257, 521, 1049, 2099}},
        {800, {1601, 3203}},
        {1, {3, 7, 17}},
        {2, {5, 11, 23}},
    };
    for (auto &r : runs) {
        uint32_t size = r.from;
        for (uint32_t next : r.sizes) {
            // Each result is the input of the next step, so one wrong size also fails the rest of
            // its row.
            size = Probe<sMapInt>::nextArrSize(size);
            EXPECT_EQ(size, next) << "from " << r.from;
        }
    }
}

TEST(MapSizes, TheFillThresholdChoosesTheAddThatGrows)
{
    // Thresholds 1 to 100 are taken as a percentage: with 30, add 10 finds 9 * 100 / 29 = 31 and
    // grows. The rows with 0, 101 and 150 grow at add 19, just as 60 does. At 100 the table must
    // be full first, so 29 buckets grow at add 30.
    struct {
        uint32_t buckets, threshold;
        int growingAdd; // the add that finds the map full
        uint32_t grownTo;
    } cases[] = {
        {29, 60, 19, 59}, {29, 150, 19, 59}, {29, 101, 19, 59}, {29, 100, 30, 59},
        {29, 0, 19, 59},  {29, 30, 10, 59},  {59, 60, 37, 127}, {800, 100, 801, 1601},
    };
    for (auto &c : cases) {
        Probe<sMapInt> map("fill", c.buckets, c.threshold);
        std::vector<std::unique_ptr<sMapEntry>> entries;
        int grewAt = 0;
        // Goes one add past the expected one, so growth that comes late is reported with its
        // number; 0 means there was none.
        for (int k = 1; k <= c.growingAdd + 1 && grewAt == 0; k++) {
            entries.push_back(std::make_unique<sMapEntry>());
            ASSERT_NE(map.base_add((unsigned)k, entries.back().get()), nullptr);
            if (map.bucketCount != c.buckets)
                grewAt = k;
        }
        EXPECT_EQ(grewAt, c.growingAdd) << c.buckets << " buckets, threshold " << c.threshold;
        EXPECT_EQ(map.bucketCount, c.grownTo);
    }
}

TEST(MapHashes, KeysHashToTheirBuckets)
{
    sMapString texts("texts", 29, 60);
    // The running value is multiplied by 64 and the next character added, modulo the bucket count.
    // "a" gives 97 % 29 = 10, and "ab" gives (10 * 64 + 98) % 29 = 13. The "\xff" row shows that
    // characters count as unsigned, 255 and not -1.
    struct {
        const char *text;
        uint32_t bucket;
    } textCases[] = {
        {"", 0}, {"a", 97 % 29}, {"ab", 13}, {"\xff", 255 % 29}, {"abc", (13 * 64 + 99) % 29},
    };
    for (auto &c : textCases)
        EXPECT_EQ(texts.hashMapEntry(c.text), c.bucket) << '"' << c.text << '"';
    sMapInt ints("ints", 29, 60);
    struct {
        uint32_t key, bucket;
    } intCases[] = {{1, 1}, {29, 0}, {30, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu % 29}};
    // Integer keys reach the hash function through the same untyped pointer parameter, so the
    // number is widened and cast.
    for (auto &c : intCases)
        EXPECT_EQ(ints.hashMapEntry((void *)(uintptr_t)c.key), c.bucket) << c.key;
}

TEST(MapText, AKeyOfTheOtherKindIsRefused)
{
    sMapInt ints("ints", 29, 60);
    sMapString texts("texts", 29, 60);
    sMapEntry numbered(2), named(2);
    ASSERT_NE(ints.base_add(3u, &numbered), nullptr);
    ASSERT_NE(texts.base_add("three", &named), nullptr);
    errnoSet(0);
    // numbered carries the integer key 3, which no text can equal, so the text map must refuse it
    // without reading that 3 as a pointer.
    EXPECT_EQ(texts.base_add("three", &numbered), nullptr);
    EXPECT_EQ(errnoGet(), kMapErrOtherKey);
    errnoSet(0);
    // Passes part of the address of the entry's text as a number, the nearest an integer could
    // come to its key. The refusal shows that the kind of key counts and not just its bits.
    EXPECT_EQ(ints.base_add((unsigned)(uintptr_t)named.getMEKey(), &named), nullptr);
    EXPECT_EQ(errnoGet(), kMapErrOtherKey);
    EXPECT_EQ(ints.getCount() + texts.getCount(), 2);
    // without key, an entry keyed in a map of the other kind may still join
    ASSERT_NE(texts.base_add(&numbered), nullptr);
    // numbered is now in this map's list as well. The lookup must pass over it, since its key is a
    // number and not text to compare with.
    EXPECT_EQ(texts.base_lookup("threes", 1), &named);
    // Takes the entry out of the text map's list alone; its integer key and its bucket in ints
    // stay.
    EXPECT_EQ(texts.removeKey(&numbered), 1);
    EXPECT_EQ(ints.base_lookup(3u), &numbered);
    EXPECT_EQ(numbered.getMapCount(), 1);
}

TEST(MapHashes, AnEmptyTextIsAKey)
{
    sMapString map("empty", 29, 60);
    sMapEntry entry;
    ASSERT_NE(map.base_add("", &entry), nullptr);
    EXPECT_EQ(map.base_lookup("", 0), &entry);
    EXPECT_EQ(map.base_lookup("anything", 1), &entry) << "the empty key is a prefix of every text";
    EXPECT_EQ(map.removeKey(""), 1);
}

// ---------------------------------------------------------------- text keys

TEST(MapText, PartialLookupsFindTheFirstKeyThatPrefixesTheText)
{
    // A partial lookup asks whether a stored key is the beginning of the given text, not the
    // reverse: "printer" finds "print", but "pr" does not.
    sMapString map("texts", 29, 60), other("other", 29, 60);
    sMapEntry net(2), network(2), print(2), elsewhere(2);
    ASSERT_NE(map.base_add("net", &net), nullptr);
    ASSERT_NE(map.base_add("network", &network), nullptr);
    ASSERT_NE(map.base_add("print", &print), nullptr);
    ASSERT_NE(other.base_add("n", &elsewhere), nullptr);
    ASSERT_NE(map.base_add(&elsewhere), nullptr); // in this map's list, keyed only in the other
    // "networking" begins with both "net" and "network", and the one added first is returned. "nx"
    // finds nothing although "n" is its beginning, because that key counts only in the other map.
    struct {
        const char *text;
        int partial;
        sMapEntry *found;
    } cases[] = {
        {"networking", 1, &net}, {"networking", 0, nullptr}, {"network", 0, &network}, {"netw", 1, &net},
        {"netw", 0, nullptr},    {"pr", 1, nullptr},         {"print", 1, &print},     {"nx", 1, nullptr},
        {"printer", 1, &print},  {"", 1, nullptr},
    };
    for (auto &c : cases)
        EXPECT_EQ(map.base_lookup(c.text, c.partial), c.found) << '"' << c.text << "\" partial " << c.partial;
    // a partial lookup does not disturb a walk of the map
    EXPECT_EQ(map.base_getFirst(), &net);
    // Placed between the first and next steps of a walk. If the lookup moved the map's cursor, the
    // following call would not return network.
    EXPECT_EQ(map.base_lookup("print", 1), &print);
    EXPECT_EQ(map.base_getNext(), &network);
}

TEST(MapText, TheKeyIsAPrivateCopy)
{
    sMapString map("copies", 29, 60);
    sMapEntry entry;
    char key[] = "volatile";
    ASSERT_NE(map.base_add(key, &entry), nullptr);
    EXPECT_NE(entry.getMEKey(), (void *)key);
    // Changes the caller's buffer after the add. The entry must still answer to the old text and
    // not to "Xolatile".
    key[0] = 'X';
    EXPECT_EQ(map.base_lookup("volatile", 0), &entry);
    EXPECT_EQ(map.base_lookup(key, 0), nullptr);
}

TEST(MapText, AKeyedEntryDestroyedInAnUnlockedMapFreesItsKey)
{
    sMapString map("short-lived", 29, 60);
    auto entry = std::make_unique<sMapEntry>();
    ASSERT_NE(map.base_add("owned", entry.get()), nullptr);
    // The entry leaves the map while being destroyed, so the lookup below must not reach the
    // destroyed object.
    entry.reset(); // the leak checker would see a key left behind
    EXPECT_EQ(map.base_lookup("owned", 0), nullptr);
    EXPECT_EQ(map.getHashCount(), 0);
}

// ---------------------------------------------------------------- walks over maps and entries

TEST(MapWalks, AnEntryWalksItsMapsAndSkipsTheBuckets)
{
    MapInt a("a", 29, 60), b("b", 29, 60);
    // Room for three maps, of which two are used, so the walk also has to cope with free slots.
    MapEntry entry(3);
    ASSERT_NE(a.base_add(3u, &entry), nullptr);
    ASSERT_NE(b.base_add(3u, &entry), nullptr);
    std::vector<sMapInt *> maps;
    // The position of the walk is kept by the caller and not in the entry, so it has to be passed
    // to both calls.
    int cursor = 0;
    for (sMapInt *m = entry.getFirstSMapInt(&cursor); m != nullptr; m = entry.getNextSMapInt(&cursor))
        maps.push_back(m);
    EXPECT_EQ(maps, (std::vector<sMapInt *>{&a, &b}));
    // Two lists and two buckets make four memberships, yet the walk above reports two maps.
    EXPECT_EQ(entry.leListCount(), 4);
}

// Notes the levels it is called with and, when given a map, tries a lookup from inside the walk.
struct Recorder : MapEntry {
    using MapEntry::MapEntry;
    MapInt *map = nullptr;
    unsigned key = 0;
    std::vector<int> levels;
    // A marker that is neither null nor a real entry and is never followed. Once it has become
    // null, the lookup is known to have run and to have found nothing.
    sMapEntry *seen = reinterpret_cast<sMapEntry *>(1);
    void modTest(int level) override
    {
        levels.push_back(level);
        if (map != nullptr)
            seen = map->base_lookup(key);
    }
    void dump(int level) override { levels.push_back(level); }
};

TEST(MapWalks, LookupsDuringTheTestWalkReturnNull)
{
    MapInt map("walked", 29, 60);
    Recorder a, b;
    ASSERT_NE(map.base_add(1u, &a), nullptr);
    ASSERT_NE(map.base_add(2u, &b), nullptr);
    a.map = &map;
    a.key = 2;
    // The walk started at level 3 reaches the entries at 5. One call each is expected, although a
    // keyed entry is both in the map's list and in a bucket.
    map.modTest(3);
    EXPECT_EQ(a.seen, nullptr) << "a lookup inside the test walk";
    EXPECT_EQ(a.levels, std::vector<int>{5});
    EXPECT_EQ(b.levels, std::vector<int>{5});
    // Shows that the null seen during the walk came from the walk and not from a missing entry.
    EXPECT_EQ(map.base_lookup(2u), &b) << "after the walk";
    a.levels.clear();
    // Key 1 lies in bucket 1 of 29, so a is dumped, two levels below the 0 passed in.
    map.dumpBucket(1, 0);
    EXPECT_EQ(a.levels, std::vector<int>{2});
}

// ---------------------------------------------------------------- locked maps

TEST(MapLocks, SemaphoresLiveAndDieWithTheirOwners)
{
    // Counts are taken relative to this value, as semaphores from elsewhere may be alive already.
    int base = zvkhostLiveSemaphores();
    {
        MapEntry single(1), multi(2);
        EXPECT_EQ(zvkhostLiveSemaphores() - base, 1) << "only an entry for several maps has a semaphore";
        MapInt ints("ints", 29, 60);
        MapString texts("texts", 29, 60);
        // One from multi and one from each locked map.
        EXPECT_EQ(zvkhostLiveSemaphores() - base, 3);
        // The entries are still in the maps when the scope ends. The maps, declared later, are
        // destroyed first, and no semaphore may be left over.
        ASSERT_NE(ints.base_add(1u, &multi), nullptr);
        ASSERT_NE(texts.base_add(&multi), nullptr);
        ASSERT_NE(texts.base_add("two", &single), nullptr);
    }
    EXPECT_EQ(zvkhostLiveSemaphores(), base);
}

TEST(MapLocks, ADestroyedEntryLeavesEveryLockedMapUnderItsSemaphore)
{
    MapInt ints("ints", 29, 60);
    MapString texts("texts", 29, 60);
    auto entry = std::make_unique<MapEntry>(2);
    ASSERT_NE(ints.base_add(5u, entry.get()), nullptr);
    ASSERT_NE(texts.base_add(entry.get()), nullptr);
    // Held by this thread, so the entry's destructor in the other thread has to wait before it can
    // leave ints.
    ASSERT_EQ(ints.mapIntSemTake(), 0);
    std::thread destroyer([&] { entry.reset(); });
    // Gives the other thread time to reach the semaphore. Too short a wait would let the check
    // below pass without proving anything.
    usleep(50000);
    EXPECT_EQ(ints.getCount(), 1) << "the entry left the map while its semaphore was held";
    ints.mapIntSemGive();
    // Must come before the checks, as the entry may leave the maps at any moment until the thread
    // has ended.
    destroyer.join();
    EXPECT_TRUE(ints.isEmpty());
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_EQ(ints.base_lookup(5u), nullptr);
}

TEST(MapLocks, ConcurrentTasksKeepTheirOwnKeys)
{
    MapInt map("busy", 29, 60);
    // Thread 0 uses keys 1000 to 1024 and thread 3 uses 4000 to 4024, so no key is shared and any
    // failed call is an error. A single thread's 25 entries already push the map past 29 buckets,
    // so growth happens among running threads.
    const int kThreads = 4, kOwn = 25, kRounds = 40;
    // The threads only count failures, and the expectation is checked once they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<MapEntry>> mine;
            for (int k = 0; k < kOwn; k++)
                mine.push_back(std::make_unique<MapEntry>(2));
            for (int round = 0; round < kRounds; round++) {
                for (int k = 0; k < kOwn; k++)
                    if (map.base_add((unsigned)(1000 * (t + 1) + k), mine[k].get()) == nullptr)
                        wrong++;
                for (int k = 0; k < kOwn; k++)
                    if (map.base_lookup((unsigned)(1000 * (t + 1) + k)) != mine[k].get())
                        wrong++;
                // Odd k are removed by key and even k by entry, so both ways run against the other
                // threads. Each round must leave the entries unkeyed, ready for the next.
                for (int k = 0; k < kOwn; k++)
                    if ((k % 2 ? map.removeKey((unsigned)(1000 * (t + 1) + k)) : map.removeKey(mine[k].get())) != 1)
                        wrong++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.getHashCount(), 0);
}

// Opens up the map's semaphore so that the test can put a dead one in its place; the two types
// below do the same for the text map and the entry.
struct ProbeMapInt : MapInt {
    using MapInt::MapInt;
    using MapInt::mapSem;
};
struct ProbeMapString : MapString {
    using MapString::mapSem;
    using MapString::MapString;
};
struct ProbeMapEntry : MapEntry {
    using MapEntry::entrySem;
    using MapEntry::MapEntry;
};

TEST(MapLocks, FailuresAreReportedAsErrorsAndGiveTheFailureValue)
{
    // The location, submodule and text that the one report of each case must carry.
    struct Case {
        const char *name;
        uint32_t location;
        unsigned subModule;
        const char *text;
    } cases[] = {
        {"entry semaphore", 0x19050044, 5, "[meSemTake]: MapEntry Deleted - Can't take semaphore"},
        {"entry destructor", 0x19050036, 5, "[~ME]: MapEntry Deleted - Can't take semaphore"},
        {"integer map semaphore", 0x19090087, 9, "[mapIntSemTake]: MapInt Deleted - Can't take semaphore"},
        {"integer map destructor", 0x1909004e, 9, "[~MI]: MapInt Deleted - Can't take semaphore"},
        {"text map semaphore", 0x190b006f, 11, "[mapStringSemTake]: MapString Deleted - Can't take semaphore"},
        {"text map destructor", 0x190b0038, 11, "[~MS]: MapString Deleted - Can't take semaphore"},
    };
    // Done before the base count is taken, so that the logger's semaphores are part of it.
    LoggingManager::construct(); // its own semaphores are not the maps'
    int base = zvkhostLiveSemaphores();
    // Fresh objects each time, since some cases destroy one of them. Each case swaps in a
    // semaphore that cannot be taken, runs one operation and checks that it made exactly one
    // report.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto ints = std::make_unique<ProbeMapInt>("ints", 29, 60);
        auto texts = std::make_unique<ProbeMapString>("texts", 29, 60);
        auto entry = std::make_unique<ProbeMapEntry>(2);
        std::string which = c.name;
        SEM_ID real = nullptr;
        if (which == "entry semaphore") {
            ASSERT_NE(ints->base_add(1u, entry.get()), nullptr);
            // Saves the working semaphore in real; the null this leaves in the entry is replaced
            // at once.
            std::swap(real, entry->entrySem);
            entry->entrySem = deadSemaphore();
            {
                ReportCapture capture;
                // The entry cannot be locked, so the removal gives 0 and must leave the entry in
                // the map.
                EXPECT_EQ(ints->removeKey(1u), 0);
                expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            }
            // Put back before the entry is destroyed, or its destructor would report a failure too
            // and the working semaphore would be lost.
            entry->entrySem = real;
            EXPECT_EQ(ints->base_lookup(1u), entry.get()) << "the map semaphore was given back";
        } else if (which == "entry destructor") {
            ASSERT_NE(ints->base_add(1u, entry.get()), nullptr);
            ASSERT_NE(texts->base_add(entry.get()), nullptr);
            real = entry->entrySem;
            entry->entrySem = deadSemaphore();
            {
                ReportCapture capture;
                entry.reset();
                expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            }
            // The entry died holding the dead semaphore and could not delete its own, so the test
            // does it. Otherwise the final count would stay above base.
            semDelete(real);
            EXPECT_TRUE(ints->isEmpty()) << "the entry left its maps anyway";
            EXPECT_TRUE(texts->isEmpty());
        } else if (which == "integer map semaphore" || which == "text map semaphore") {
            bool isInt = which == "integer map semaphore";
            // A reference to the member itself, so that assigning to it changes the map.
            SEM_ID &sem = isInt ? ints->mapSem : texts->mapSem;
            real = sem;
            sem = deadSemaphore();
            {
                ReportCapture capture;
                // The add fails on the map's semaphore and must return null like any other refused
                // add.
                EXPECT_EQ(isInt ? ints->base_add(1u, entry.get()) : texts->base_add("one", entry.get()), nullptr);
                expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            }
            sem = real;
            // Succeeds only if the failed add did not keep hold of the entry's semaphore on its
            // way out.
            EXPECT_EQ(entry->meSemTake(), 0) << "the entry semaphore was not left taken";
            entry->meSemGive();
        } else {
            bool isInt = which == "integer map destructor";
            // keyed in the map that goes, without key in the other
            ASSERT_NE(isInt ? ints->base_add(1u, entry.get()) : texts->base_add("one", entry.get()), nullptr);
            ASSERT_NE(isInt ? texts->base_add(entry.get()) : ints->base_add(entry.get()), nullptr);
            // Valid only until the map is destroyed below, which is why the working semaphore is
            // copied to real and later deleted through that copy.
            SEM_ID &sem = isInt ? ints->mapSem : texts->mapSem;
            real = sem;
            sem = deadSemaphore();
            {
                ReportCapture capture;
                if (isInt)
                    ints.reset();
                else
                    texts.reset();
                expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            }
            semDelete(real);
            // The destructor carries on without its semaphore: the key is cleared, and the one
            // membership left is the list of the surviving map, which held the entry without key.
            EXPECT_EQ(entry->getMapCount(), 0) << "the destroyed map let its entry go anyway";
            EXPECT_EQ(entry->getMEKey(), nullptr);
            EXPECT_EQ(entry->leListCount(), 1);
        }
    }
    // Covers the six cases together: the semaphores that were swapped out must have been put back
    // or deleted by hand.
    EXPECT_EQ(zvkhostLiveSemaphores(), base);
}

} // namespace
