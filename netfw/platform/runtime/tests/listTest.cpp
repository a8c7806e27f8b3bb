// Lists: membership through entry slots, walks, destruction, the locked variant's semaphores
// and walk ownership, failure reports, and a random run against a std:: model.
#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "containerSupport.h"
#include "vslList.h"
#include "vslSemLib.h"

namespace {

// A list entry with a number to tell it apart by, built on either entry type so that the same
// tests run for both. One slot lets it be in one list at a time.
template <class E> struct Item : E {
    explicit Item(int id, int slots = 1) : E(slots), id(id) {}
    int id;
};

// Ties a list type to the entry type it takes, since a typed test gets a single type parameter.
template <class L, class E> struct Kind {
    using ListT = L;
    using EntryT = E;
};

// Shared by the tests that run once for sList and once for List. They use the base_ calls, which
// both lists have.
template <class K> class ListKinds : public ::testing::Test {
protected:
    using L = typename K::ListT;
    using E = typename K::EntryT;
    using I = Item<E>;

    // Null becomes -1, which is never used as an id. The cast result is not tested, so the lists
    // passed through here may hold only Item entries.
    static int idOf(sListEntry *x) { return x == nullptr ? -1 : dynamic_cast<I *>(x)->id; }

    // The ids a full walk returns.
    static std::vector<int> walk(L &list)
    {
        std::vector<int> ids;
        // Running to null also ends the walk. With List, calling this while the same task has a
        // walk open would give no ids, because its base_getFirst returns null then.
        for (sListEntry *x = list.base_getFirst(); x != nullptr; x = list.base_getNext())
            ids.push_back(idOf(x));
        return ids;
    }
};

using Kinds = ::testing::Types<Kind<sList, sListEntry>, Kind<List, ListEntry>>;
// Puts the list's name into the test names in place of a running number.
struct KindNames {
    template <class K> static std::string GetName(int)
    {
        return std::is_same_v<typename K::ListT, List> ? "List" : "sList";
    }
};
TYPED_TEST_SUITE(ListKinds, Kinds, KindNames);

TYPED_TEST(ListKinds, NewListIsEmpty)
{
    typename TestFixture::L list("fresh");
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.depth(), 0);
    EXPECT_STREQ(list.getName(), "fresh");
    EXPECT_EQ(list.base_pop(), nullptr);
    EXPECT_EQ(list.base_peek(), nullptr);
    EXPECT_EQ(list.base_getFirst(), nullptr);
    EXPECT_EQ(list.base_getNext(), nullptr);
    EXPECT_EQ(list.base_getLast(), nullptr);
    // an empty walk ends at once: the next one starts normally
    typename TestFixture::I a(1);
    // If the empty walk had stayed open, List would refuse to start the next one and the ids below
    // would be missing.
    ASSERT_NE(list.base_addTail(&a), nullptr);
    EXPECT_EQ(TestFixture::walk(list), std::vector<int>{1});
}

// An entry uses one slot for each list it is in, so its slot count limits its lists. Each case
// plays its steps on three new lists and then compares every list with memberOf.
TYPED_TEST(ListKinds, MembershipFollowsTheEntrySlots)
{
    using I = typename TestFixture::I;
    // done tells whether the call should succeed, which add and remove both show by returning an
    // entry instead of null.
    struct Step {
        char op; // 'a' add to, 'r' remove from
        int list;
        bool done;
    };
    // The case with a slot to spare tells the two refusals apart: the second add to list 0 fails
    // although a slot is free, and list 1 then takes that slot.
    struct Case {
        const char *name;
        int slots;
        std::vector<Step> steps;
        std::vector<int> memberOf; // lists holding the entry at the end
    } cases[] = {
        {"a second add to the same list", 1, {{'a', 0, true}, {'a', 0, false}}, {0}},
        {"a second add to the same list with a slot to spare",
         2,
         {{'a', 0, true}, {'a', 0, false}, {'a', 1, true}},
         {0, 1}},
        {"two slots: two lists, a third refused", 2, {{'a', 0, true}, {'a', 1, true}, {'a', 2, false}}, {0, 1}},
        {"one slot: a second list refused", 1, {{'a', 0, true}, {'a', 1, false}}, {0}},
        {"a freed slot serves another list", 1, {{'a', 0, true}, {'r', 0, true}, {'a', 1, true}}, {1}},
        {"removing from a list it is not in",
         2,
         {{'a', 0, true}, {'r', 1, false}, {'r', 0, true}, {'r', 0, false}},
         {}},
        {"no slot count means one", 0, {{'a', 0, true}, {'a', 1, false}}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        typename TestFixture::L lists[3] = {typename TestFixture::L("zero"), typename TestFixture::L("one"),
                                            typename TestFixture::L("two")};
        // Declared after the lists, the entry is destroyed first and leaves them while they still
        // exist.
        I entry(7, c.slots);
        for (const Step &s : c.steps) {
            sListEntry *r = s.op == 'a' ? lists[s.list].base_addTail(&entry) : lists[s.list].base_remove(&entry);
            EXPECT_EQ(r != nullptr, s.done) << s.op << " list " << s.list;
        }
        // Count and lookup are both checked, so a refused add that left something behind would
        // show up in one of them.
        for (int k = 0; k < 3; k++) {
            bool member = std::find(c.memberOf.begin(), c.memberOf.end(), k) != c.memberOf.end();
            EXPECT_EQ(lists[k].getCount(), member ? 1 : 0) << "list " << k;
            EXPECT_EQ(lists[k].base_lookup(&entry) != nullptr, member) << "list " << k;
        }
        EXPECT_EQ(entry.leListCount(), (int)c.memberOf.size());
        EXPECT_EQ(entry.isEmpty(), c.memberOf.empty());
    }
}

TYPED_TEST(ListKinds, NullAndForeignEntriesChangeNothing)
{
    using E = typename TestFixture::E;
    typename TestFixture::L list("held");
    typename TestFixture::I member(1), stranger(2);
    ASSERT_NE(list.base_addTail(&member), nullptr);
    // The lambdas capture nothing, so they convert to plain function pointers. Each names its
    // return type because that conversion needs an exact match.
    struct Op {
        const char *name;
        sListEntry *(*run)(typename TestFixture::L &, E *);
    } ops[] = {
        {"addTail", [](typename TestFixture::L &l, E *e) -> sListEntry * { return l.base_addTail(e); }},
        {"remove", [](typename TestFixture::L &l, E *e) -> sListEntry * { return l.base_remove(e); }},
        {"pop", [](typename TestFixture::L &l, E *e) -> sListEntry * { return l.base_pop(e); }},
        {"lookup", [](typename TestFixture::L &l, E *e) -> sListEntry * { return l.base_lookup(e); }},
    };
    for (const Op &op : ops) {
        EXPECT_EQ(op.run(list, nullptr), nullptr) << op.name << " of null";
        // Adding the stranger would be valid and would succeed, so addTail is tried with null
        // only.
        if (std::string(op.name) != "addTail") {
            EXPECT_EQ(op.run(list, &stranger), nullptr) << op.name << " of an entry not in the list";
        }
        EXPECT_EQ(list.getCount(), 1) << op.name;
    }
    EXPECT_EQ(TestFixture::walk(list), std::vector<int>{1});
}

// A walk keeps its place when entries are removed, whether already returned or still ahead. With 1
// 2 3 4, removing 1 after it was returned and 3 before its turn makes the walk return 1, 2, 4.
TYPED_TEST(ListKinds, WalksSurviveRemovals)
{
    using I = typename TestFixture::I;
    typename TestFixture::L list("walked");
    I a(1), b(2), c(3), d(4);
    for (I *e : {&a, &b, &c, &d})
        ASSERT_NE(list.base_addTail(e), nullptr);

    // removing the entry just returned by the first step, then going on
    EXPECT_EQ(TestFixture::idOf(list.base_getFirst()), 1);
    // The entry just returned is unlinked here, so the list can't find the next one through it and
    // must have its place noted elsewhere.
    ASSERT_NE(list.base_remove(&a), nullptr);
    EXPECT_EQ(TestFixture::idOf(list.base_getNext()), 2);
    // removing the entry the walk would return next moves the walk past it
    ASSERT_NE(list.base_remove(&c), nullptr);
    EXPECT_EQ(TestFixture::idOf(list.base_getNext()), 4);
    EXPECT_EQ(list.base_getNext(), nullptr);

    // the last entry ends a walk
    EXPECT_EQ(TestFixture::idOf(list.base_getFirst()), 2);
    // The walk stands on 2 with 4 still ahead. base_getLast returns 4 and closes the walk, which
    // is why the next step gives null.
    EXPECT_EQ(TestFixture::idOf(list.base_getLast()), 4);
    EXPECT_EQ(list.base_getNext(), nullptr);

    EXPECT_EQ(TestFixture::walk(list), (std::vector<int>{2, 4}));
    // Peeking leaves the entry in place, so the pop after it returns the same one.
    EXPECT_EQ(TestFixture::idOf(list.base_peek()), 2);
    EXPECT_EQ(TestFixture::idOf(list.base_pop()), 2);
    EXPECT_EQ(TestFixture::idOf(list.base_pop()), 4);
    EXPECT_EQ(list.base_pop(), nullptr);
    EXPECT_TRUE(list.isEmpty());
}

TYPED_TEST(ListKinds, DestroyingAnEntryLeavesEveryList)
{
    using I = typename TestFixture::I;
    typename TestFixture::L first("first"), second("second");
    I a(1, 2), c(3, 2);
    // Held by pointer so that it can be destroyed in mid-test. It sits between a and c in both
    // lists, so both neighbours must be joined again in each.
    auto b = std::make_unique<I>(2, 2);
    for (I *e : {&a, b.get(), &c}) {
        ASSERT_NE(first.base_addTail(e), nullptr);
        ASSERT_NE(second.base_addTail(e), nullptr);
    }
    // The entry's destructor takes it out of its lists; no removal is called for.
    b.reset();
    EXPECT_EQ(first.getCount(), 2);
    EXPECT_EQ(second.getCount(), 2);
    EXPECT_EQ(TestFixture::walk(first), (std::vector<int>{1, 3}));
    EXPECT_EQ(TestFixture::walk(second), (std::vector<int>{1, 3}));
}

TYPED_TEST(ListKinds, DestroyingAListLeavesItsEntriesAliveAndUnlisted)
{
    using I = typename TestFixture::I;
    typename TestFixture::L other("other");
    // Both entries outlive the doomed list. only is in that list alone, while both is also in
    // other and must keep that membership.
    I only(1, 2), both(2, 2);
    {
        typename TestFixture::L doomed("doomed");
        ASSERT_NE(doomed.base_addTail(&only), nullptr);
        ASSERT_NE(doomed.base_addTail(&both), nullptr);
        ASSERT_NE(other.base_addTail(&both), nullptr);
    }
    EXPECT_TRUE(only.isEmpty());
    EXPECT_EQ(only.leListCount(), 0);
    EXPECT_EQ(both.leListCount(), 1);
    EXPECT_NE(other.base_lookup(&both), nullptr);
    EXPECT_EQ(only.id, 1); // not deleted: lists never own their entries
    // the freed slots take new lists
    typename TestFixture::L again("again");
    // Needs the slot that the destroyed list gave back. The add of both below is the stricter
    // check, as other still holds one of its two slots.
    EXPECT_NE(again.base_addTail(&only), nullptr);
    EXPECT_NE(again.base_addTail(&both), nullptr);
}

// Random operations run on two lists and on two std::list models of the ids, and every result is
// compared. The fixed seeds make a failing run repeat exactly.
TYPED_TEST(ListKinds, RandomOperationsMatchAModel)
{
    using I = typename TestFixture::I;
    using L = typename TestFixture::L;
    for (unsigned seed : {1u, 7u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        const int kEntries = 12;
        // The lists are declared before the pool, so the entries are destroyed first if an
        // assertion ends the test early.
        L lists[2] = {L("left"), L("right")};
        std::list<int> model[2];
        std::vector<std::unique_ptr<I>> pool;
        for (int k = 0; k < kEntries; k++)
            pool.push_back(std::make_unique<I>(k, 2));
        auto in = [&](int l, int id) { return std::find(model[l].begin(), model[l].end(), id) != model[l].end(); };
        auto listsOf = [&](int id) { return (in(0, id) ? 1 : 0) + (in(1, id) ? 1 : 0); };

        // Of eight equal draws two add, one removes, one pops, one looks up, two walk and one
        // replaces an entry.
        for (int step = 0; step < 4000; step++) {
            int l = pick(2), id = pick(kEntries);
            I *e = pool[id].get();
            switch (pick(8)) {
            case 0:
            case 1: {
                // Worked out before the call, from the model's state. An entry that is not in list
                // l can be in one other list at most, so one of its two slots is free and only a
                // duplicate add is refused.
                bool expect = !in(l, id) && listsOf(id) < 2;
                EXPECT_EQ(lists[l].base_addTail(e) != nullptr, expect) << "add " << id;
                if (expect)
                    model[l].push_back(id);
                break;
            }
            case 2: {
                bool expect = in(l, id);
                EXPECT_EQ(lists[l].base_remove(e) != nullptr, expect) << "remove " << id;
                // std::list::remove does nothing for an id that is absent, so the refused case
                // needs no branch.
                model[l].remove(id);
                break;
            }
            case 3: {
                int front = model[l].empty() ? -1 : model[l].front();
                // Peek and pop must agree on the front; -1 stands for an empty list on both sides.
                EXPECT_EQ(TestFixture::idOf(lists[l].base_peek()), front);
                EXPECT_EQ(TestFixture::idOf(lists[l].base_pop()), front);
                if (front >= 0)
                    model[l].pop_front();
                break;
            }
            case 4: {
                EXPECT_EQ(lists[l].base_lookup(e) != nullptr, in(l, id));
                // base_getLast would close an open walk, but none is open here because the walks
                // below run to their end.
                EXPECT_EQ(TestFixture::idOf(lists[l].base_getLast()), model[l].empty() ? -1 : model[l].back());
                break;
            }
            case 5:
            case 6: {
                // a walk that removes some entries: the one just returned or one still ahead
                std::vector<int> expected(model[l].begin(), model[l].end()), seen;
                // expected starts as the whole model and loses only entries removed before their
                // turn. Entries removed after they were returned stay in it, since seen has them
                // too.
                for (sListEntry *x = lists[l].base_getFirst(); x != nullptr; x = lists[l].base_getNext()) {
                    int got = TestFixture::idOf(x);
                    seen.push_back(got);
                    // One time in four the current entry is removed; otherwise, one time in eight,
                    // the one after it.
                    if (pick(4) == 0) {
                        EXPECT_NE(lists[l].base_remove(static_cast<I *>(x)), nullptr);
                        model[l].remove(got);
                    } else if (pick(8) == 0) {
                        // An id is at most once in a list, so this finds the walk's place. With 5
                        // 2 9 and the walk at 5, the 2 is removed and expected becomes 5 9.
                        auto ahead = std::find(expected.begin(), expected.end(), got);
                        if (ahead != expected.end() && ahead + 1 != expected.end()) {
                            // Copied before the erase below, which removes the element it is read
                            // from.
                            int skip = *(ahead + 1);
                            EXPECT_NE(lists[l].base_remove(pool[skip].get()), nullptr);
                            model[l].remove(skip);
                            expected.erase(ahead + 1);
                        }
                    }
                }
                EXPECT_EQ(seen, expected);
                break;
            }
            case 7: {
                // The new entry is built first, then the assignment destroys the old one. The
                // replacement has the same id but is in no list, so the id leaves both models.
                pool[id] = std::make_unique<I>(id, 2); // the old entry leaves both lists
                model[0].remove(id);
                model[1].remove(id);
                break;
            }
            }
            // The counts are compared after every step, so a mismatch stops the test at the step
            // that caused it.
            for (int k = 0; k < 2; k++)
                ASSERT_EQ(lists[k].getCount(), (int)model[k].size()) << "step " << step;
            // A full walk costs more than a count, so the order is compared only at every 64th
            // step.
            if (step % 64 == 0) {
                for (int k = 0; k < 2; k++)
                    ASSERT_EQ(TestFixture::walk(lists[k]), std::vector<int>(model[k].begin(), model[k].end()));
            }
        }
        // Destroying the entries must empty both lists without any removal being called.
        pool.clear();
        EXPECT_TRUE(lists[0].isEmpty());
        EXPECT_TRUE(lists[1].isEmpty());
    }
}

// ---------------------------------------------------------------- the entry's slots

TEST(ListEntrySlots, SearchesTakeTheLowestSlotAndStopAtTheLast)
{
    sList a("a"), b("b"), c("c");
    sListEntry e(3);
    // The constructor has already made three slots. The refused call must not change that, and
    // after the three adds below no free slot is left.
    EXPECT_EQ(e.createFreeNode(5), -1) << "the slot array is made once";
    ASSERT_NE(a.base_addTail(&e), nullptr);
    ASSERT_NE(b.base_addTail(&e), nullptr);
    ASSERT_NE(c.base_addTail(&e), nullptr);
    EXPECT_EQ(e.getFreeNode(), nullptr);
    // Slots are filled from the lowest up, so each list's position equals its place in the order
    // of adding.
    struct {
        sList *list;
        int position;
    } positions[] = {{&a, 0}, {&b, 1}, {&c, 2}};
    for (auto &p : positions) {
        EXPECT_EQ(e.getArrPos(p.list), p.position) << p.list->getName();
        // leads from the link in a slot back to the entry that owns it, for each of the slots in
        // use.
        EXPECT_EQ(sListEntry::getMyLE(e.leGetExtNode(p.list)), &e);
    }
    EXPECT_NE(a.base_remove(&e), nullptr);
    EXPECT_NE(c.base_remove(&e), nullptr); // the last slot keeps its flag when freed
    EXPECT_EQ(e.getArrPos(&a), -1);
    EXPECT_EQ(e.getArrPos(&c), -1);
    // Slots 0 and 2 are free now and b still holds 1. c takes 0, the lowest, and a is left with 2,
    // so the two have changed places.
    ASSERT_NE(c.base_addTail(&e), nullptr);
    EXPECT_EQ(e.getArrPos(&c), 0) << "the lowest free slot";
    ASSERT_NE(a.base_addTail(&e), nullptr);
    EXPECT_EQ(e.getArrPos(&a), 2);
    EXPECT_EQ(a.base_addTail(&e), nullptr);

    std::vector<sList *> order;
    // The caller keeps the search position, starting at -1. The lists come back in slot order, c b
    // a, not in the order in which they were added.
    int cursor = -1;
    for (sList *l = e.getFirstLID(&cursor); l != nullptr; l = e.getNextLID(&cursor))
        order.push_back(l);
    EXPECT_EQ(order, (std::vector<sList *>{&c, &b, &a}));
    EXPECT_EQ(e.leListCount(), 3);
    // Empties all three slots and also takes the entry out of each list, as the checks below show
    // from both sides.
    e.remFromAllLists();
    EXPECT_EQ(e.leListCount(), 0);
    EXPECT_TRUE(a.isEmpty() && b.isEmpty() && c.isEmpty());
}

TEST(ListEntrySlots, ChainStepsReturnEntries)
{
    sList list("chain");
    sListEntry x, y, z;
    for (sListEntry *e : {&x, &y, &z})
        list.base_addTail(e);
    leNode *cursor = nullptr;
    // The chain is reached through an entry's link.
    leNode *middle = y.leGetExtNode(&list);
    // Each step returns the entry the cursor stands on and then moves the cursor. Starting from
    // the middle, going back gives y and x, and then null.
    cursor = middle;
    EXPECT_EQ(sListEntry::entryGetPrev(&cursor), &y);
    EXPECT_EQ(sListEntry::entryGetPrev(&cursor), &x);
    EXPECT_EQ(sListEntry::entryGetPrev(&cursor), nullptr);
    // The backward steps ran off the front, so the cursor is set again before going the other way.
    cursor = middle;
    EXPECT_EQ(sListEntry::entryGetNext(&cursor), &y);
    EXPECT_EQ(sListEntry::entryGetNext(&cursor), &z);
    EXPECT_EQ(sListEntry::entryGetNext(&cursor), nullptr);
}

TEST(ListNames, ANullNameIsReportedAndTheListStillWorks)
{
    // The report comes from the constructor, so the capture has to exist before the list does.
    ReportCapture capture;
    sList list(nullptr);
    auto reports = capture.reports();
    expectOneReport(reports, 0x19060035, 6, 9, "sList::sList() NULL pointer for sList name parm, not allowed");
    // The name becomes an empty string, so getName can still be used as text.
    EXPECT_STREQ(list.getName(), "");
    sListEntry e;
    EXPECT_NE(list.base_addTail(&e), nullptr);
    EXPECT_EQ(list.getCount(), 1);
}

TEST(ListNames, TheNameIsCopied)
{
    char name[] = "original";
    sList list(name);
    // Changing the caller's buffer would show through if the list had kept only the pointer.
    name[0] = 'X';
    EXPECT_STREQ(list.getName(), "original");
}

// ---------------------------------------------------------------- List: semaphores

struct ProbeList : List {
    using List::List;
    using List::listSem;
};

// Makes the semaphore handle reachable, so that a test can swap in a dead one, and takes over the
// constructors.
struct ProbeEntry : ListEntry {
    using ListEntry::entrySem;
    using ListEntry::ListEntry;
};

TEST(ListLocks, SemaphoresLiveAndDieWithTheirOwners)
{
    // Other semaphores may already be live, so only the difference from this count is checked.
    int base = zvkhostLiveSemaphores();
    // An entry that can be in only one list has no semaphore. With more slots it has one for the
    // whole entry, not one for each slot: five lists still need just one.
    struct {
        const char *name;
        int slots;
        int semaphores;
    } entries[] = {{"one list: no semaphore", 1, 0}, {"two lists", 2, 1}, {"five lists", 5, 1}};
    for (auto &c : entries) {
        auto e = std::make_unique<ListEntry>(c.slots);
        EXPECT_EQ(zvkhostLiveSemaphores() - base, c.semaphores) << c.name;
        // Take and give return 0 even when the entry has no semaphore, so callers need not tell
        // the two kinds apart.
        EXPECT_EQ(e->leSemTake(), 0);
        EXPECT_EQ(e->leSemGive(), 0);
        e.reset();
        EXPECT_EQ(zvkhostLiveSemaphores(), base) << c.name;
    }
    {
        List list("locked");
        EXPECT_GE(zvkhostLiveSemaphores() - base, 1);
        EXPECT_EQ(list.listSemTake(), 0);
        EXPECT_EQ(list.listSemGive(), 0);
    }
    EXPECT_EQ(zvkhostLiveSemaphores(), base);
}

// Checks the locking order by holding one semaphore at a time: an add must wait for the list's
// before it touches the entry's, and a removal must wait for the entry's as well.
TEST(ListLocks, LockedOperationsHoldTheListThenTheEntry)
{
    List list("held");
    // Two slots are needed here, since a one-slot entry has no semaphore to hold.
    ListEntry e(2);
    ASSERT_EQ(list.listSemTake(), 0);
    std::atomic<bool> added{false};
    std::thread adder([&] {
        list.base_addTail(&e);
        added = true;
    });
    // Gives the adder 50 milliseconds to reach the semaphore and wait there.
    usleep(50000);
    EXPECT_FALSE(added.load()) << "an add ran while the list semaphore was held";
    // the add waits on the list, not on the entry: the entry is free meanwhile
    EXPECT_EQ(e.leSemTake(), 0);
    EXPECT_EQ(e.leSemGive(), 0);
    // Must come before the join, or this thread would wait for an adder that is waiting for it.
    list.listSemGive();
    adder.join();
    EXPECT_EQ(list.getCount(), 1);

    // The list semaphore is free this time, so the entry's is the only one that can hold the
    // removal up.
    ASSERT_EQ(e.leSemTake(), 0);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        list.base_remove(&e);
        removed = true;
    });
    usleep(50000);
    EXPECT_FALSE(removed.load()) << "a removal ran while the entry semaphore was held";
    e.leSemGive();
    remover.join();
    EXPECT_EQ(list.getCount(), 0);
}

// A dead semaphore is put in place of a real one, and the operation must report exactly one error.
// An add gives null and leaves nothing locked, while a destructor reports the error and still
// unlinks.
TEST(ListLocks, FailuresAreReportedAsErrorsAndGiveTheFailureValue)
{
    struct Case {
        const char *name;
        uint32_t location;
        unsigned subModule;
        const char *text;
    } cases[] = {
        {"entry semaphore", 0x1903006e, 3, "[leSemTake]: ListEntry Deleted - Can't take semaphore"},
        {"list semaphore", 0x1907005b, 7, "[listSemTake]: Can't take semaphore 0x"},
        {"entry destructor", 0x1903003c, 3, "[~LE]: ListEntry Deleted - Can't take semaphore"},
        {"list destructor", 0x19070049, 7, "[~List]: List Deleted - Can't take semaphore"},
    };
    int base = zvkhostLiveSemaphores();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // List and entry are held by pointer, because two of the cases destroy one of them in
        // mid-test.
        auto list = std::make_unique<ProbeList>("failing");
        auto entry = std::make_unique<ProbeEntry>(2);
        // A member from the start, so the failure cases run on a list that is not empty.
        ListEntry bystander(2);
        ASSERT_NE(list->base_addTail(&bystander), nullptr);
        std::string which = c.name;
        if (which == "entry semaphore") {
            // The real handle is kept so that it can be put back, or deleted by the test if its
            // owner is destroyed first.
            SEM_ID real = entry->entrySem;
            entry->entrySem = deadSemaphore();
            ReportCapture capture;
            EXPECT_EQ(list->base_addTail(entry.get()), nullptr);
            expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            // Put back before anything else uses the entry, so that its destructor deletes the
            // real semaphore and not the dead one.
            entry->entrySem = real;
            EXPECT_EQ(list->getCount(), 1);
            EXPECT_NE(list->base_addTail(entry.get()), nullptr) << "the list semaphore was given back";
        } else if (which == "list semaphore") {
            SEM_ID real = list->listSem;
            list->listSem = deadSemaphore();
            ReportCapture capture;
            EXPECT_EQ(list->base_addTail(entry.get()), nullptr);
            expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            list->listSem = real;
            // The add failed at the list, the first of the two semaphores, so the entry's must
            // still be free.
            EXPECT_EQ(entry->leSemTake(), 0) << "the entry semaphore was not left taken";
            entry->leSemGive();
        } else if (which == "entry destructor") {
            ASSERT_NE(list->base_addTail(entry.get()), nullptr);
            SEM_ID real = entry->entrySem;
            entry->entrySem = deadSemaphore();
            ReportCapture capture;
            entry.reset();
            expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            // The entry was destroyed with the dead handle in place and never saw the real one, so
            // the test deletes it. Otherwise the final count of live semaphores would be too high.
            semDelete(real);
            EXPECT_EQ(list->getCount(), 1) << "the destroyed entry left the list anyway";
        } else {
            ASSERT_NE(list->base_addTail(entry.get()), nullptr);
            SEM_ID real = list->listSem;
            list->listSem = deadSemaphore();
            ReportCapture capture;
            list.reset();
            expectOneReport(capture.reports(), c.location, c.subModule, 9, c.text);
            // The list's real semaphore has lost its owner in the same way.
            semDelete(real);
            EXPECT_TRUE(entry->isEmpty()) << "the entries were unlinked anyway";
            EXPECT_TRUE(bystander.isEmpty());
        }
    }
    // Shows that no case has left a semaphore behind, on the failing paths too.
    EXPECT_EQ(zvkhostLiveSemaphores(), base);
}

// ---------------------------------------------------------------- List: walk ownership

std::vector<sListEntry *> fill(List &list, std::vector<std::unique_ptr<ListEntry>> &entries, int n)
{
    // The entries belong to the caller's vector; this one holds plain pointers in list order for
    // comparison. When the caller's vector grows it moves the pointers, not the entries, so these
    // addresses stay valid.
    std::vector<sListEntry *> added;
    for (int k = 0; k < n; k++) {
        entries.push_back(std::make_unique<ListEntry>(2));
        list.base_addTail(entries.back().get());
        added.push_back(entries.back().get());
    }
    return added;
}

// An open walk belongs to the task that started it. A second base_getFirst from that task gives
// null and leaves the walk's place alone, until the walk is closed in one of the three ways below.
TEST(ListWalks, ASecondWalkOfTheWalkingTaskSeesAnEmptyListUntilTheWalkEnds)
{
    struct {
        const char *name;
        void (*end)(List &);
    } endings[] = {
        {"the walk reaches its end",
         [](List &l) {
             while (l.base_getNext() != nullptr) {}
         }},
        {"doneIterating", [](List &l) { l.doneIterating(); }},
        {"the last entry", [](List &l) { l.base_getLast(); }},
    };
    for (auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        List list("walked");
        std::vector<std::unique_ptr<ListEntry>> entries;
        auto added = fill(list, entries, 3);
        // Opens the walk. The refused start that follows must not move it, so the next step still
        // gives the second entry.
        ASSERT_EQ(list.base_getFirst(), added[0]);
        EXPECT_EQ(list.base_getFirst(), nullptr) << "a nested walk would reset the open one";
        EXPECT_EQ(list.base_getNext(), added[1]) << "the open walk goes on undisturbed";
        ending.end(list);
        EXPECT_EQ(list.base_getFirst(), added[0]);
        // The check above opened another walk, which is closed here before the entries and the
        // list go.
        list.doneIterating();
    }
}

// A task that wants to start a walk while another task has one open is made to wait, not given an
// empty list. Its own walk then begins from the list as the first walk left it.
TEST(ListWalks, AnotherTaskWaitsForTheOpenWalkAndSeesEveryEntry)
{
    List list("shared");
    std::vector<std::unique_ptr<ListEntry>> entries;
    auto added = fill(list, entries, 4);
    ASSERT_EQ(list.base_getFirst(), added[0]);

    // Shared between the two threads without a lock, hence atomic. seen needs no such care because
    // it is read only after the join.
    std::atomic<bool> started{false}, done{false};
    std::vector<sListEntry *> seen;
    std::thread other([&] {
        started = true;
        for (sListEntry *x = list.base_getFirst(); x != nullptr; x = list.base_getNext())
            seen.push_back(x);
        done = true;
    });
    // started shows only that the thread is running, so the pause after it allows time to arrive
    // at base_getFirst.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    usleep(50000);
    EXPECT_FALSE(done.load()) << "the other walk ran inside the open one";
    // the open walk goes on: it may still change the list
    EXPECT_EQ(list.base_getNext(), added[1]);
    // The waiting task can't be holding the list semaphore, or this removal would block. The cast
    // is needed because added holds base pointers.
    EXPECT_NE(list.base_remove(static_cast<ListEntry *>(added[1])), nullptr);
    EXPECT_EQ(list.base_getNext(), added[2]);
    // The walk has not reached its end, so it must be closed by hand; otherwise the join would
    // wait for ever.
    list.doneIterating();
    other.join();
    // The second entry was removed before the other walk could start, so it is missing here.
    EXPECT_EQ(seen, (std::vector<sListEntry *>{added[0], added[2], added[3]}));
}

// base_getLast closes a walk only for the task that owns it. From another task it returns the last
// entry at once, and the open walk goes on from its place.
TEST(ListWalks, AnotherTasksLastEntryLeavesTheOpenWalkOpen)
{
    List list("shared");
    std::vector<std::unique_ptr<ListEntry>> entries;
    auto added = fill(list, entries, 3);
    ASSERT_EQ(list.base_getFirst(), added[0]);
    sListEntry *last = nullptr;
    std::thread other([&] { last = list.base_getLast(); });
    // The join comes while the walk is still open, so it would hang if base_getLast waited for the
    // walk to end.
    other.join();
    EXPECT_EQ(last, added[2]);
    EXPECT_EQ(list.base_getNext(), added[1]) << "the walk kept its place";
    EXPECT_EQ(list.base_getNext(), added[2]);
    EXPECT_EQ(list.base_getNext(), nullptr);
}

// Clearing a list must neither wait for another task's open walk nor see the list as empty because
// of it. If it waited, the join below would never return.
TEST(ListWalks, RemovingEveryEntryIsNotHiddenByAnOpenWalk)
{
    // The functions take the owning pointer by reference so that one of them can destroy the list
    // itself.
    struct {
        const char *name;
        void (*clear)(std::unique_ptr<List> &);
    } clears[] = {
        {"the list is destroyed", [](std::unique_ptr<List> &l) { l.reset(); }},
        {"remAllLE", [](std::unique_ptr<List> &l) { l->remAllLE(); }},
        {"remAllLE through the unlocked face",
         [](std::unique_ptr<List> &l) { static_cast<sList *>(l.get())->remAllLE(); }},
    };
    for (auto &c : clears) {
        SCOPED_TRACE(c.name);
        auto list = std::make_unique<List>("open");
        std::vector<std::unique_ptr<ListEntry>> entries;
        fill(*list, entries, 3);
        ASSERT_NE(list->base_getFirst(), nullptr);
        std::thread other([&] { c.clear(list); }); // another task, while this walk is open
        other.join();
        for (auto &e : entries)
            EXPECT_TRUE(e->isEmpty());
        // Null after the case that destroyed the list, which leaves nothing to count and no walk
        // to close.
        if (list) {
            EXPECT_EQ(list->getCount(), 0);
            // This thread's walk was opened before the clearing and is still its own to close.
            list->doneIterating();
        }
    }
}

// Four tasks add, walk and remove their own entries in the same list. Since a walk start waits for
// other tasks' walks and never gives them an empty list, each walk must meet all six entries of
// its own task.
TEST(ListWalks, ConcurrentTasksNeverMissTheirEntries)
{
    List list("busy");
    const int kThreads = 4, kOwn = 6, kRounds = 150;
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // Everything is captured by reference, which holds because the threads are joined before
        // the list and the counter go.
        threads.emplace_back([&] {
            std::vector<std::unique_ptr<ListEntry>> mine;
            for (int k = 0; k < kOwn; k++)
                mine.push_back(std::make_unique<ListEntry>(2));
            for (int round = 0; round < kRounds; round++) {
                for (auto &e : mine)
                    list.base_addTail(e.get());
                int found = 0;
                // The walk also returns entries of the other threads, up to 24 in all, so only
                // matches with this thread's own are counted.
                for (sListEntry *x = list.base_getFirst(); x != nullptr; x = list.base_getNext())
                    for (auto &e : mine)
                        if (x == e.get())
                            found++;
                // Catches too many as well as too few, so an entry returned twice counts as a miss
                // too.
                if (found != kOwn)
                    misses++;
                for (auto &e : mine)
                    list.base_remove(e.get());
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // Checked only after the joins, when no thread can change the counter or the list any more.
    EXPECT_EQ(misses.load(), 0) << "walks that did not see all of their own entries";
    EXPECT_EQ(list.getCount(), 0);
}

} // namespace
