// Value lists: the set's two passes, counts, failures, registration, and reads.
#include "dmTestSupport.h"

namespace {

// The low byte of each key is the number that appears in the trace, so kA shows as "set 1" and
// "record 1". All of these keys share the group part 0x0078, which lets one filter of 0x0078FFFF
// watch them together.
constexpr uint32_t kA = 0x08780001, kB = 0x08780002, kC = 0x08780003;
constexpr uint32_t kP = 0x88780004; // persistent 32-bit
constexpr uint32_t kMissing = 0x08780009;

// The order of set callbacks and change records, in one trace.
std::vector<std::string> &trace()
{
    static std::vector<std::string> t;
    return t;
}

int tracedSet(void *c, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    trace().push_back("set " + std::to_string(key & 0xFF));
    return varSet(c, value, key, length, index);
}

// The hook that SetUp found in pNmThrow. tracedThrow notes the record and then passes it on here,
// so the watcher still receives its records and a test can check both order and content.
DmThrowFunc realThrow;
int tracedThrow(uint32_t key, uint32_t index, uint32_t value)
{
    trace().push_back("record " + std::to_string(key & 0xFF));
    return realThrow(key, index, value);
}

// The code must be set before the -1 is returned, because it is what the caller of dmListSet finds
// in errno. Only kB is created with this validation.
int rejectSeven(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 7) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

class DmListTest : public DmFixture {
protected:
    // The creates announce their defaults, so the watcher is drained and the trace cleared after
    // them. The hook goes in last, once the original pointer is saved, and each test then starts
    // with an empty trace and an empty queue.
    void SetUp() override
    {
        DmFixture::SetUp();
        ASSERT_EQ(dmCreateUint32(kA, varGet, tracedSet, nullptr, 0, &a, 1), 0);
        ASSERT_EQ(dmCreateUint32(kB, varGet, tracedSet, rejectSeven, 0, &b, 1), 0);
        ASSERT_EQ(dmCreateUint32(kC, varGet, tracedSet, nullptr, 0, &c, 1), 0);
        ASSERT_EQ(dmCreateUint32(kP, varGet, tracedSet, nullptr, 0, &p, 1), 0);
        w.filter(0x0078FFFF);
        w.drain();
        trace().clear();
        realThrow = pNmThrow;
        pNmThrow = tracedThrow;
        ASSERT_EQ(dmListCreate(&list), 0);
    }
    // The hook is put back before the base class tears down. Were it left in place and saved by
    // the next SetUp as realThrow, tracedThrow would call itself without end.
    void TearDown() override
    {
        pNmThrow = realThrow;
        DmFixture::TearDown();
    }
    // The list keeps the addresses of va, vb and vc, not their values: a test may change vb after
    // this call and dmListSet uses the new value. The kMissing branch has to create the key first,
    // since adding an unknown key fails with S_dm_NO_KEY, and destroys it while m is still in
    // scope.
    void add3(uint32_t keyB = kB)
    {
        ASSERT_EQ(dmListAddUint32(list, kA, &va, 0), 0);
        if (keyB == kMissing) {
            // Added while it existed, destroyed afterwards.
            Var m;
            ASSERT_EQ(dmCreateUint32(kMissing, varGet, varSet, nullptr, 0, &m, 1), 0);
            ASSERT_EQ(dmListAddUint32(list, kMissing, &vb, 0), 0);
            ASSERT_EQ(dmDestroy(kMissing), 0);
            trace().clear();
            w.drain();
        } else {
            ASSERT_EQ(dmListAddUint32(list, keyB, &vb, 0), 0);
        }
        ASSERT_EQ(dmListAddUint32(list, kC, &vc, 0), 0);
    }

    Var a, b, c, p;
    Watcher w;
    DM_LIST_ID list = nullptr;
    uint32_t va = 1, vb = 2, vc = 3;
};

TEST_F(DmListTest, SetsEverythingFirstThenRecordsInListOrder)
{
    add3();
    int count = -1;
    EXPECT_EQ(dmListSet(list, &count), 0);
    EXPECT_EQ(count, 3);
    std::vector<std::string> expected = {"set 1", "set 2", "set 3", "record 1", "record 2", "record 3"};
    EXPECT_EQ(trace(), expected);
    std::vector<NmRecord> r = w.drain();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].key, kB);
    EXPECT_EQ(r[1].value, 2u) << "the value word of a 32-bit element";
}

TEST_F(DmListTest, UnchangedElementCountsWithoutRecord)
{
    add3();
    vb = 0; // what kB holds already
    int count = -1;
    EXPECT_EQ(dmListSet(list, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(w.keys(), (std::vector<uint32_t>{kA, kC}));
}

// A refused value ends the first pass, unlike a missing key, which is passed over. With 1, 7, 3 in
// the list, kA is stored, kB refuses 7 and kC is never reached, so the count is 1; the second pass
// still runs for kA.
TEST_F(DmListTest, FailedElementStopsThePassAndWhatWasSetIsAnnounced)
{
    add3();
    vb = 7; // refused by kB's validation
    int count = -1;
    errnoSet(0);
    EXPECT_EQ(dmListSet(list, &count), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_VALUE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(word(a), 1u) << "the first stays set";
    EXPECT_EQ(word(c), 0u) << "the third is not touched";
    EXPECT_EQ(w.keys(), (std::vector<uint32_t>{kA})) << "the change that took place is not hidden";
}

TEST_F(DmListTest, MissingKeyIsSkippedAndTheOthersAreSetAndAnnounced)
{
    add3(kMissing);
    int count = -1;
    EXPECT_EQ(dmListSet(list, &count), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(word(a), 1u);
    EXPECT_EQ(word(c), 3u);
    EXPECT_EQ(w.keys(), (std::vector<uint32_t>{kA, kC}));
}

TEST_F(DmListTest, GetReadsEveryElementItCan)
{
    // Writing the bytes straight into the variables goes round the set path. They are the
    // little-endian words 11 and 13, and vb keeps its 0 because its key is gone.
    memcpy(a.bytes[0], "\x0b\0\0\0", 4);
    memcpy(c.bytes[0], "\x0d\0\0\0", 4);
    add3(kMissing);
    va = vb = vc = 0;
    int count = -1;
    EXPECT_EQ(dmListGet(list, &count), -1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(va, 11u);
    EXPECT_EQ(vb, 0u);
    EXPECT_EQ(vc, 13u);
}

TEST_F(DmListTest, PersistentElementRefreshesItsCopyEvenWhenUnchanged)
{
    uint32_t vp = 0;
    ASSERT_EQ(dmListAddUint32(list, kP, &vp, 0), 0);
    // Saving first leaves the table clean and fixes the baseline of saveRequests, so the dirty
    // state and the one extra request can only come from the dmListSet below. vp equals the stored
    // 0, which is why no record is expected.
    Dm::pToMe->persKeyTable->save();
    uint32_t requests = Dm::pToMe->persKeyTable->saveRequests;
    EXPECT_EQ(dmListSet(list, nullptr), 0);
    EXPECT_TRUE(w.drain().empty()) << "no record for an unchanged value";
    EXPECT_EQ(Dm::pToMe->persKeyTable->saveIsNeeded(), 1) << "the table is dirty";
    EXPECT_EQ(Dm::pToMe->persKeyTable->saveRequests, requests + 1) << "a save was requested";
}

TEST_F(DmListTest, RegistrationAndArguments)
{
    EXPECT_EQ(dmListCreate(nullptr), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_PTR);
    EXPECT_EQ(dmListAddString(list, kA, (char *)"x", 2, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_WRONG_TYPE);
    EXPECT_EQ(dmListAddUint32(list, kMissing, &va, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
    ASSERT_EQ(dmListAddUint32(list, kA, &va, 0), 0);
    ASSERT_EQ(dmListDestroy(list), 0);

    // An address that was never a list. It runs through the same calls as the destroyed handle,
    // and both must be refused with S_dm_BAD_LIST, with count brought from 5 to 0 rather than left
    // as it was.
    DM_LIST_ID never = (DM_LIST_ID)&va;
    for (DM_LIST_ID l : {list, never}) {
        int count = 5;
        EXPECT_EQ(dmListSet(l, &count), -1);
        EXPECT_EQ(errnoGet(), S_dm_BAD_LIST);
        EXPECT_EQ(count, 0);
        count = 5;
        EXPECT_EQ(dmListGet(l, &count), -1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(dmListAddUint32(l, kA, &va, 0), -1);
        EXPECT_EQ(errnoGet(), S_dm_BAD_LIST);
        EXPECT_EQ(dmListDestroy(l), -1);
        EXPECT_EQ(errnoGet(), S_dm_BAD_LIST);
    }
    list = nullptr;
    EXPECT_EQ(word(a), 0u);

    // Lists still registered go with the data manager.
    DM_LIST_ID left;
    ASSERT_EQ(dmListCreate(&left), 0);
    ASSERT_EQ(dmListAddUint32(left, kA, &va, 0), 0);
}

TEST_F(DmListTest, EmptyListDoesNothing)
{
    int count = -1;
    EXPECT_EQ(dmListSet(list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(trace().empty());
}

} // namespace
