// Data-manager objects: typed create, set, get and validate, change detection and its records,
// increments, destroy and the error codes.
#include "dmTestSupport.h"
#include "vslTaskLib.h"

namespace {

// The top bits of a key carry its nature: bit 31 marks it persistent, bit 30 set always, and bits
// 27 to 29 hold the type. So 0x08 gives type 1 (32-bit), 0x10 type 2 (structure), 0x18 type 3
// (string), 0x20 type 4 (IPv4) and 0x28 type 5 (unicode); 0x90 is a structure with the persistent
// bit added.
constexpr uint32_t kU32 = 0x08770001; // 32-bit, not persistent
constexpr uint32_t kU32b = 0x08770002;
constexpr uint32_t kAlways = 0x48770003; // 32-bit, set always
constexpr uint32_t kStr = 0x18770004;
constexpr uint32_t kStruct = 0x10770005;
constexpr uint32_t kPStruct = 0x90770006; // persistent structure
constexpr uint32_t kIp = 0x20770007;
constexpr uint32_t kUni = 0x28770008;

class DmObjectTest : public DmFixture {};

TEST_F(DmObjectTest, TypedFunctionsRefuseOtherTypesAndMissingInstance)
{
    Var v;
    // Each call is wrapped in a function so that it runs inside the loop, between clearing errno
    // and reading it. Calls written directly into the table would all run while it is being built,
    // and only the last code would survive.
    struct Case {
        const char *what;
        int (*call)(Var *);
        int code;
    } cases[] = {
        {"uint32 create of a string key", [](Var *v) { return dmCreateUint32(kStr, varGet, varSet, nullptr, 0, v, 1); },
         S_dm_WRONG_TYPE},
        {"string set of a 32-bit key", [](Var *) { return dmSetString(kU32, "x", 0); }, S_dm_WRONG_TYPE},
        {"ip get of a 32-bit key",
         [](Var *) {
             uint32_t a;
             return dmGetIpAddr(kU32, &a, 0);
         },
         S_dm_WRONG_TYPE},
        {"struct validate of a unicode key", [](Var *v) { return dmValidateStruct(kUni, v); }, S_dm_WRONG_TYPE},
        {"type 0 key", [](Var *) { return dmSetUint32(0x00770009, 1, 0); }, S_dm_WRONG_TYPE},
        {"type 7 key", [](Var *) { return dmSetUint32(0x38770009, 1, 0); }, S_dm_WRONG_TYPE},
        {"count 0", [](Var *v) { return dmCreateUint32(kU32, varGet, varSet, nullptr, 0, v, 0); }, S_dm_BAD_COUNT},
        {"count 256", [](Var *v) { return dmCreateUint32(kU32, varGet, varSet, nullptr, 0, v, 256); }, S_dm_BAD_COUNT},
        {"default all ones",
         [](Var *v) { return dmCreateStruct(kStruct, varGet, varSet, nullptr, (void *)0xFFFFFFFF, 4, v, 1); },
         S_dm_BAD_PTR},
        {"set of a key never created", [](Var *) { return dmSetUint32(kU32b, 1, 0); }, S_dm_NO_KEY},
        {"destroy of a key never created", [](Var *) { return dmDestroy(kU32b); }, S_dm_NO_KEY},
    };
    for (const Case &c : cases) {
        errnoSet(0);
        EXPECT_EQ(c.call(&v), -1) << c.what;
        EXPECT_EQ(errnoGet(), c.code) << c.what;
    }
    EXPECT_EQ(dmGetLength(kU32, nullptr, 0), -1) << "no object was made by the refused creates";

    // The shutdown has to come before the next table, because that table holds results and its
    // calls run as it is initialised. Only the -1 is compared there; the code for a data manager
    // that is not running is checked on the create that follows.
    dmShutdown();
    uint32_t out;
    struct {
        const char *what;
        int result;
    } without[] = {
        {"set", dmSetUint32(kU32, 1, 0)}, {"get", dmGetUint32(kU32, &out, 0)}, {"increment", dmIncrement(kU32, 1, 0)},
        {"destroy", dmDestroy(kU32)},     {"shutdown", dmShutdown()},
    };
    for (auto &c : without) {
        EXPECT_EQ(c.result, -1) << c.what;
    }
    errnoSet(0);
    EXPECT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 0, &v, 1), -1);
    EXPECT_EQ(errnoGet(), S_dm_NOT_INITIALIZED);
}

// A set returns the number of watchers it queued a record for, so 0 means that nothing was
// announced and 1 means that w was told. The filters are placed before the creates so that the two
// default records are seen too. For kAlways the default 7 and the repeated 7 are both stored,
// which makes two sets.
TEST_F(DmObjectTest, ChangeDetectionAndSetAlways)
{
    Var v, a;
    Watcher w;
    w.filter(kU32);
    w.filter(kAlways);
    ASSERT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 7, &v, 1), 0);
    ASSERT_EQ(dmCreateUint32(kAlways, varGet, varSet, nullptr, 7, &a, 1), 0);
    EXPECT_EQ(w.drain().size(), 2u) << "each create notifies its default";

    EXPECT_EQ(dmSetUint32(kU32, 7, 0), 0) << "same value";
    EXPECT_EQ(v.sets, 1) << "only the default was stored";
    EXPECT_TRUE(w.drain().empty());

    EXPECT_EQ(dmSetUint32(kU32, 9, 0), 1) << "one watcher queued";
    std::vector<NmRecord> r = w.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].key, kU32);
    EXPECT_EQ(r[0].index, 0u);
    EXPECT_EQ(r[0].value, 9u);
    EXPECT_EQ(r[0].task, (uint32_t)taskIdSelf());

    EXPECT_EQ(dmSetUint32(kAlways, 7, 0), 1) << "set always: same value is a change";
    EXPECT_EQ(a.sets, 2);
    EXPECT_EQ(w.drain().size(), 1u);
}

TEST_F(DmObjectTest, IndexLengthAndBufferLimits)
{
    Var v, s, st, p, big;
    ASSERT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 0, &v, 2), 0);
    ASSERT_EQ(dmCreateString(kStr, varGet, varSet, nullptr, "ab", 32, &s, 1), 0);
    uint8_t zero[8] = {};
    ASSERT_EQ(dmCreateStruct(kStruct, varGet, varSet, nullptr, zero, 8, &st, 1), 0);

    uint32_t out = 0;
    char text[64];
    // A string's maximum length counts its closing zero: 31 characters take 32 bytes and fit kStr,
    // 32 characters need 33 and do not.
    std::string s31(31, 'x'), s32(32, 'x');
    static uint8_t block[4097];
    struct Case {
        const char *what;
        int result;
        int code;
    } cases[] = {
        {"set at index == count", dmSetUint32(kU32, 1, 2), S_dm_BAD_INDEX},
        {"get at index == count", dmGetUint32(kU32, &out, 2), S_dm_BAD_INDEX},
        {"32 characters into maximum length 32", dmSetString(kStr, s32.c_str(), 0), S_dm_BAD_LEN},
        {"get into a buffer shorter than the value", dmGetString(kStr, text, 2, 0), S_dm_BAD_LEN},
        {"get into a null buffer", dmGetString(kStr, nullptr, 10, 0), S_dm_BAD_PTR},
        {"set with a null value", dmSetStruct(kStruct, nullptr, 8, 0), S_dm_NO_VALUE},
        {"struct longer than its size", dmSetStruct(kStruct, block, 9, 0), S_dm_BAD_LEN},
        {"persistent value above 4096", dmSetStruct(kPStruct, block, 4097, 0), S_dm_BAD_LEN},
        {"persistent create above 4096", dmCreateStruct(kPStruct, varGet, varSet, nullptr, block, 4097, &p, 1),
         S_dm_BAD_LEN},
    };
    // The calls have already run, in table order, by the time this loop starts, so it can compare
    // results but not errno. That is why several of them are repeated one by one below with their
    // codes.
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, -1) << c.what;
    }
    // The codes, one call at a time (errno is the last call's).
    errnoSet(0);
    EXPECT_EQ(dmSetUint32(kU32, 1, 2), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_INDEX);
    EXPECT_EQ(dmSetString(kStr, s32.c_str(), 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_LEN);
    EXPECT_EQ(dmGetString(kStr, text, 2, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_LEN);
    EXPECT_EQ(dmGetString(kStr, nullptr, 10, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_PTR);
    EXPECT_EQ(dmSetStruct(kStruct, nullptr, 8, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_VALUE);
    EXPECT_EQ(dmSetStruct(kPStruct, block, 4097, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_LEN) << "persistent length refused before the key is looked up";

    EXPECT_EQ(dmSetString(kStr, s31.c_str(), 0), 0) << "31 characters and the zero fit";
    EXPECT_EQ(dmGetString(kStr, text, sizeof text, 0), 32);
    EXPECT_EQ(std::string(text), s31);

    // A non-persistent key whose maximum allows 4097 bytes takes them (the variable keeps 64).
    ASSERT_EQ(dmCreateStruct(0x10770010, varGet, varSet, nullptr, block, 4097, &big, 1), 0);
    // The default was a block of zeros; changing one byte makes the next set a real change instead
    // of a repeat. It returns 0 because no watcher is listening.
    block[0] = 1;
    EXPECT_EQ(dmSetStruct(0x10770010, block, 4097, 0), 0);
    uint32_t length = 0;
    EXPECT_EQ(dmGetLength(0x10770010, &length, 0), 0);
    EXPECT_EQ(length, 4097u);
}

// A read into a buffer larger than the object: the ready-made callback copies the object's
// storage only, never what lies after it.
TEST_F(DmObjectTest, ALargerBufferGetsNothingBeyondTheObject)
{
    struct {
        unsigned char value[8];
        unsigned char after[56];
    } storage;
    // Two different fill patterns tell where a byte came from: 0xAA is memory around the object,
    // 0x55 is output that was never written. The value is 3 bytes long in an 8-byte object, so the
    // check starts at byte 8 and leaves bytes 3 to 7 open, as the callback may copy the whole
    // storage.
    memset(&storage, 0xAA, sizeof storage);
    const unsigned char def[3] = {1, 2, 3};
    ASSERT_EQ(dmCreateUniCode(kUni, dmGetDefault, dmSetDefault, dmValDefault, def, 3, 8, storage.value, 1), 0);
    unsigned char out[64];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(dmGetUniCode(kUni, out, sizeof out, 0), 3);
    EXPECT_EQ(memcmp(out, def, 3), 0);
    for (size_t k = 8; k < sizeof out; k++)
        ASSERT_EQ(out[k], 0x55) << "byte " << k << " came from beyond the object";
}

// The answer is 6, five letters and the zero. A null buffer is accepted only because the length is
// 0; with a length of 10 the same null is refused with S_dm_BAD_PTR.
TEST_F(DmObjectTest, GetOfLengthZeroAsksOnlyTheLength)
{
    Var s;
    ASSERT_EQ(dmCreateString(kStr, varGet, varSet, nullptr, "hello", 32, &s, 1), 0);
    int before = s.gets;
    EXPECT_EQ(dmGetString(kStr, nullptr, 0, 0), 6);
    EXPECT_EQ(s.gets, before) << "no callback for a length query";
}

TEST_F(DmObjectTest, ValidateAcceptsOnlyZeroWhileSetRejectsOnlyMinusOne)
{
    Var v;
    ASSERT_EQ(dmCreateUint32(kU32, varGet, varSet, varValidate, 0, &v, 1), 0);
    // A validation callback receives no context pointer, so varValidate has to be told through
    // this shared pointer which variable holds the answer it should give.
    validateTarget() = &v;
    // An answer of 1 shows the difference: the set goes through, while dmValidateUint32 reports
    // -1. The last two rows show where the code comes from: an errno left by the callback is
    // passed on, and if it left 0 the caller gets S_dm_VALIDATE_ERROR.
    struct Case {
        int answer;
        int errnoLeft;
        int setResult;
        int validateResult;
        int code;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {1, 0, 0, -1, S_dm_VALIDATE_ERROR},
        {-1, 0, -1, -1, S_dm_VALIDATE_ERROR},
        {-1, S_dm_BAD_VALUE, -1, -1, S_dm_BAD_VALUE},
    };
    // The value rises with every case, 100 to 103, so that no set is a repeat of the stored value.
    // The comparison below folds any result other than -1 into 0, since the number of watchers
    // does not matter here.
    uint32_t next = 100;
    for (const Case &c : cases) {
        v.validateResult = c.answer;
        v.validateErrno = c.errnoLeft;
        EXPECT_EQ(dmSetUint32(kU32, next++, 0) == -1 ? -1 : 0, c.setResult) << "answer " << c.answer;
        errnoSet(0);
        EXPECT_EQ(dmValidateUint32(kU32, 5), c.validateResult) << "answer " << c.answer;
        if (c.validateResult == -1) {
            EXPECT_EQ(errnoGet(), c.code) << "answer " << c.answer;
        }
    }
    Var n;
    ASSERT_EQ(dmCreateUint32(kU32b, varGet, varSet, nullptr, 0, &n, 1), 0);
    EXPECT_EQ(dmValidateUint32(kU32b, 1), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_VALIDATE);
}

// A null callback decides the kind of object: without a set callback it is read-only, without a
// get callback it is an event object. The first cannot take its default, so the 42 (0x2a) already
// in the variable is what a read gives. The second has no old value to compare with or to add to,
// so equal sets are all announced and an increment is refused.
TEST_F(DmObjectTest, ReadOnlyAndEventObjects)
{
    Var ro, ev;
    memcpy(ro.bytes[0], "\x2a\0\0\0", 4);
    ASSERT_EQ(dmCreateUint32(kU32, varGet, nullptr, nullptr, 5, &ro, 1), 0) << "read-only created";
    uint32_t out = 0;
    EXPECT_EQ(dmGetUint32(kU32, &out, 0), 4);
    EXPECT_EQ(out, 42u) << "the default was not applied";
    EXPECT_EQ(dmSetUint32(kU32, 1, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_READ_ONLY);

    Watcher w;
    w.filter(kU32b);
    ASSERT_EQ(dmCreateUint32(kU32b, nullptr, varSet, nullptr, 5, &ev, 1), 0);
    w.drain();
    EXPECT_EQ(dmGetUint32(kU32b, &out, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_EVENT_OBJECT);
    EXPECT_EQ(dmSetUint32(kU32b, 5, 0), 1) << "an event object counts every set as a change";
    EXPECT_EQ(dmSetUint32(kU32b, 5, 0), 1);
    EXPECT_EQ(w.drain().size(), 2u);
    EXPECT_EQ(dmIncrement(kU32b, 1, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_EVENT_OBJECT);
}

// The arithmetic is done in the width of the stored value. Starting at 0xFFFFFFFE, adding 3 gives
// 1 after the wrap, and taking 2 from that gives 0xFFFFFFFF. A length of 3 bytes has no such width
// and ends in S_dm_BAD_SIZE.
TEST_F(DmObjectTest, IncrementWrapsByLengthAndNotifiesWithoutValue)
{
    Var st, u, odd;
    uint16_t ffff = 0xFFFF;
    ASSERT_EQ(dmCreateStruct(kStruct, varGet, varSet, nullptr, &ffff, 2, &st, 1), 0);
    ASSERT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 0xFFFFFFFE, &u, 1), 0);
    uint8_t three[3] = {1, 2, 3};
    ASSERT_EQ(dmCreateStruct(kPStruct, varGet, varSet, nullptr, three, 3, &odd, 1), 0);
    // The watcher is made after the creates, so the default records are not in its queue and the
    // three records counted below are exactly the three increments.
    Watcher w;
    w.filter(kStruct);
    w.filter(kU32);

    EXPECT_EQ(dmIncrement(kStruct, 1, 0), 1);
    uint16_t now;
    memcpy(&now, st.bytes[0], 2);
    EXPECT_EQ(now, 0) << "0xFFFF + 1 wraps in two bytes";
    EXPECT_EQ(st.bytes[0][2], 0) << "nothing beyond the value's length";
    EXPECT_EQ(dmIncrement(kU32, 3, 0), 1);
    EXPECT_EQ(word(u), 1u);
    EXPECT_EQ(dmIncrement(kU32, -2, 0), 1);
    EXPECT_EQ(word(u), 0xFFFFFFFFu);
    std::vector<NmRecord> r = w.drain();
    ASSERT_EQ(r.size(), 3u);
    for (const NmRecord &rec : r)
        EXPECT_EQ(rec.value, 0u) << "an increment carries no value word";

    EXPECT_EQ(dmIncrement(kU32, 0, 0), 0);
    EXPECT_TRUE(w.drain().empty()) << "an increment by 0 changes nothing";
    EXPECT_EQ(dmIncrement(kPStruct, 1, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_SIZE);
    EXPECT_EQ(dmIncrement(kU32, 1, 1), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_INDEX);
}

// One create with a count of 3 stores the default at indices 0, 1 and 2 and sends a record for
// each, to the watcher of the key and to the watcher of its group alike. The second create must
// fail before it touches anything: the count and context stay those of the first, and the other
// variable sees no set.
TEST_F(DmObjectTest, CreateNotifiesEveryValueAndSecondCreateFails)
{
    Var v, other;
    Watcher w, g;
    w.filter(kIp);
    g.filter(nmGroupFilter(kIp));
    ASSERT_EQ(dmCreateIpAddr(kIp, varGet, varSet, nullptr, 0x0100007F, &v, 3), 0);
    for (Watcher *x : {&w, &g}) {
        std::vector<NmRecord> r = x->drain();
        ASSERT_EQ(r.size(), 3u);
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(r[i].index, i);
            EXPECT_EQ(r[i].value, 0x0100007Fu);
        }
    }
    EXPECT_EQ(dmCreateIpAddr(kIp, varGet, varSet, nullptr, 5, &other, 1), -1);
    EXPECT_EQ(errnoGet(), S_dm_KEY_EXISTS);
    EXPECT_EQ(dmNumObjects(kIp), 3);
    EXPECT_EQ(dmGetContext(kIp), &v);
    EXPECT_EQ(other.sets, 0);
    EXPECT_TRUE(w.drain().empty());
}

TEST_F(DmObjectTest, FailedCreateLeavesNoObject)
{
    Var v;
    // Makes varSet fail, so storing the default fails inside the create. The create must then take
    // its half-made object away again, or the key would stay occupied.
    v.failSet = 1;
    errnoSet(0);
    EXPECT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 1, &v, 1), -1);
    EXPECT_EQ(errnoGet(), S_dm_SET_ERROR);
    EXPECT_EQ(dmCheckPersKey(kU32), 0) << "the object was removed";
}

TEST_F(DmObjectTest, ReadOrDefaultGivesTheValueOrTheFallback)
{
    Var u, ip, text;
    ASSERT_EQ(dmCreateUint32(kU32, varGet, varSet, nullptr, 42, &u, 2), 0);
    ASSERT_EQ(dmCreateIpAddr(kIp, varGet, varSet, nullptr, 0x0100007F, &ip, 1), 0);
    ASSERT_EQ(dmCreateString(kStr, varGet, varSet, nullptr, "name", 32, &text, 1), 0);
    constexpr uint32_t kFailing = 0x08770010;
    // The get callback fails on every read. It needs neither storage nor a setter, hence the null
    // context, and without a setter the default is not applied.
    ASSERT_EQ(
        dmCreateUint32(
            kFailing, [](void *, void *, uint32_t, uint32_t, uint32_t) { return -1; }, nullptr, nullptr, 0, nullptr, 1),
        0);

    struct WordCase {
        const char *what;
        uint32_t (*call)();
        uint32_t value;
        int code; // 0: read
    } words[] = {
        {"32-bit present", [] { return dmGetUint32Or(kU32, 7, 1); }, 42, 0},
        {"32-bit index past the count", [] { return dmGetUint32Or(kU32, 7, 2); }, 7, S_dm_BAD_INDEX},
        {"32-bit missing key", [] { return dmGetUint32Or(kU32b, 7, 0); }, 7, S_dm_NO_KEY},
        {"32-bit read of an IPv4 key", [] { return dmGetUint32Or(kIp, 7, 0); }, 7, S_dm_WRONG_TYPE},
        {"32-bit failed callback", [] { return dmGetUint32Or(kFailing, 7, 0); }, 7, S_dm_GET_ERROR},
        {"IPv4 present", [] { return dmGetIpAddrOr(kIp, 9, 0); }, 0x0100007F, 0},
        {"IPv4 missing key", [] { return dmGetIpAddrOr(0x20770011, 9, 0); }, 9, S_dm_NO_KEY},
        {"IPv4 read of a 32-bit key", [] { return dmGetIpAddrOr(kU32, 9, 0); }, 9, S_dm_WRONG_TYPE},
    };
    for (const WordCase &c : words) {
        // Errno starts at a value that is none of the expected codes, so a code found afterwards
        // was set by this call. Successful rows have code 0 and their errno is not looked at.
        errnoSet(1);
        EXPECT_EQ(c.call(), c.value) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(errnoGet(), c.code) << c.what;
        }
    }

    // A text written without the rest of the buffer, one that fills the buffer unended, and a
    // callback that writes and fails.
    constexpr uint32_t kShort = 0x18770012, kUnended = 0x18770013, kSpoilt = 0x18770014;
    // These keys have no set callback, so the default "ab" is never stored and what a read gives
    // depends on the callback alone. The context is null because none of the three uses it.
    const struct {
        uint32_t key;
        DmGetFunc get;
    } writers[] = {
        {kShort,
         [](void *, void *buffer, uint32_t, uint32_t, uint32_t) {
             memcpy(buffer, "ab", 3);
             return 0;
         }},
        {kUnended,
         [](void *, void *buffer, uint32_t, uint32_t length, uint32_t) {
             memset(buffer, 'z', length);
             return 0;
         }},
        {kSpoilt,
         [](void *, void *buffer, uint32_t, uint32_t length, uint32_t) {
             memset(buffer, 'q', length);
             return -1;
         }},
    };
    for (const auto &w : writers)
        ASSERT_EQ(dmCreateString(w.key, w.get, nullptr, nullptr, "ab", 32, nullptr, 1), 0);

    // Two rows turn on the size. kUnended fills all 8 bytes with z, and the caller gets seven of
    // them and a zero. "name" needs 5 bytes and does not fit in 3, so the fallback is used, and it
    // is itself cut to "df" and a zero.
    struct TextCase {
        const char *what;
        uint32_t key;
        uint32_t size;
        const char *fallback;
        const char *text;
        int code; // 0: read
    } texts[] = {
        {"present", kStr, 16, "dflt", "name", 0},
        {"present, written short", kShort, 16, "dflt", "ab", 0},
        {"present, unended: ended within the buffer", kUnended, 8, "dflt", "zzzzzzz", 0},
        {"missing key", 0x18770011, 16, "dflt", "dflt", S_dm_NO_KEY},
        {"32-bit key", kU32, 16, "dflt", "dflt", S_dm_WRONG_TYPE},
        {"buffer too small: the fallback cut", kStr, 3, "dflt", "df", S_dm_BAD_LEN},
        {"failed callback: what it wrote is gone", kSpoilt, 16, "dflt", "dflt", S_dm_GET_ERROR},
        {"no fallback", 0x18770011, 16, nullptr, "", S_dm_NO_KEY},
    };
    for (const TextCase &c : texts) {
        // One byte more than the largest size in the table, so that buffer[c.size] exists in every
        // row and can act as a guard. The fill of 'x' reveals both a byte past the size and a tail
        // that was not cleared: for "ab" in 16 bytes, bytes 2 to 15 must be 0.
        char buffer[17];
        memset(buffer, 'x', sizeof buffer);
        errnoSet(1);
        EXPECT_EQ(dmGetStringOr(c.key, buffer, c.size, c.fallback, 0), c.code == 0 ? 0 : -1) << c.what;
        EXPECT_STREQ(buffer, c.text) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(errnoGet(), c.code) << c.what;
        }
        for (uint32_t i = (uint32_t)strlen(c.text); i < c.size; i++)
            EXPECT_EQ(buffer[i], 0) << c.what << ": byte " << i << " cleared";
        EXPECT_EQ(buffer[c.size], 'x') << c.what << ": nothing past the size";
    }
}

// The overloads of dmCreate, dmSet and dmGet are chosen by the C++ type of the value, and the key
// must agree with that choice. This is why the casts and the ul suffixes matter: e is an array of
// bytes, and without its cast to const void * the set would pick the unicode form and not the
// structure one.
TEST_F(DmObjectTest, TypesRoundTripThroughTheirFunctions)
{
    Var s, st, ip, uni;
    ASSERT_EQ(dmCreate(kStr, varGet, varSet, nullptr, (const char *)nullptr, 16, &s, 1), 0);
    char text[16];
    EXPECT_EQ(dmGet(kStr, text, (uint32_t)sizeof text, 0), 1) << "a null default is the empty string";
    EXPECT_EQ(dmSet(kStr, "abc", 0), 0);
    EXPECT_EQ(dmGet(kStr, text, (uint32_t)sizeof text, 0), 4);
    EXPECT_STREQ(text, "abc");

    ASSERT_EQ(dmCreate(kIp, varGet, varSet, nullptr, 0ul, &ip, 1), 0);
    EXPECT_EQ(dmSet(kIp, 0x0A000001ul, 0), 0);
    unsigned long a = 0;
    EXPECT_EQ(dmGet(kIp, &a, 0), 4);
    EXPECT_EQ(a, 0x0A000001ul);

    const unsigned char u0[2] = {0, 'a'};
    ASSERT_EQ(dmCreate(kUni, varGet, varSet, nullptr, u0, 2, 10, &uni, 1), 0);
    const unsigned char u1[4] = {0, 'x', 0, 'y'};
    EXPECT_EQ(dmSet(kUni, u1, 4, 0), 0);
    unsigned char ub[10];
    EXPECT_EQ(dmGet(kUni, ub, 10, 0), 4);
    EXPECT_EQ(memcmp(ub, u1, 4), 0);

    uint8_t d[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(dmCreate(kStruct, varGet, varSet, nullptr, (const void *)d, 6, &st, 1), 0);
    uint8_t e[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(dmSet(kStruct, (const void *)e, 6, 0), 0);
    uint8_t sb[6];
    EXPECT_EQ(dmGet(kStruct, (void *)sb, 6, 0), 6);
    EXPECT_EQ(memcmp(sb, e, 6), 0);

    EXPECT_EQ(dmDestroy(kStruct), 0);
    EXPECT_EQ(dmGet(kStruct, (void *)sb, 6, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_NO_KEY);
}

// dmEnsure and dmCreateOwn take a size and a pointer to the default, and the key alone says which
// type is made. They differ when the key is taken: dmEnsure returns 0 and leaves the object as it
// is, dmCreateOwn fails with S_dm_KEY_EXISTS.
TEST_F(DmObjectTest, OwnStorageObjectsTakeTheKeysTypeAndEnsureLeavesAnExistingOneAlone)
{
    const uint32_t seven = 7, address = 0x0A000001;
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        uint32_t key, size;
        const void *def;
    } cases[] = {{kU32, 4, &seven}, {kIp, 4, &address}, {kStr, 8, "ab"}, {kStruct, 6, bytes}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(dmEnsure(c.key, c.size, c.def), 0);
        EXPECT_EQ(dmNumObjects(c.key), 1);
        EXPECT_EQ(dmCreateOwn(c.key, c.size, c.def), -1) << "the key is taken";
        EXPECT_EQ(errnoGet(), S_dm_KEY_EXISTS);
    }
    uint32_t v = 0;
    EXPECT_EQ(dmGetUint32(kU32, &v, 0), 4);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(dmGetIpAddr(kIp, &v, 0), 4);
    EXPECT_EQ(v, 0x0A000001u);
    char text[16];
    EXPECT_EQ(dmGetString(kStr, text, sizeof text, 0), 3);
    EXPECT_STREQ(text, "ab");
    // The size of 8 given for kStr includes the zero, so seven characters are the most it holds
    // and eight are refused.
    EXPECT_EQ(dmSetString(kStr, "1234567", 0), 0) << "the longest text fits its storage";
    EXPECT_EQ(dmGetString(kStr, text, sizeof text, 0), 8);
    EXPECT_STREQ(text, "1234567");
    EXPECT_EQ(dmSetString(kStr, "12345678", 0), -1) << "longer than the object's size";
    uint8_t out[6];
    EXPECT_EQ(dmGetStruct(kStruct, out, sizeof out, 0), 6);
    EXPECT_EQ(memcmp(out, bytes, 6), 0);

    // An object some module made already keeps its storage, callbacks and value.
    Var mine;
    // The default 5 differs from the 7 offered to dmEnsure below, so a read tells which of the two
    // is in force, and the context shows that the storage is still mine.
    ASSERT_EQ(dmCreateUint32(kU32b, varGet, varSet, nullptr, 5, &mine, 1), 0);
    EXPECT_EQ(dmEnsure(kU32b, 4, &seven), 0);
    EXPECT_EQ(dmGetContext(kU32b), &mine);
    EXPECT_EQ(dmGetUint32(kU32b, &v, 0), 4);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(dmSetUint32(kU32, 9, 0), 0);
    EXPECT_EQ(dmEnsure(kU32, 4, &seven), 0);
    EXPECT_EQ(dmGetUint32(kU32, &v, 0), 4);
    EXPECT_EQ(v, 9u) << "a second ensure changes nothing";

    // No default: 0, or the empty text; a type without a default callback form is refused.
    EXPECT_EQ(dmEnsure(kAlways, 4, nullptr), 0);
    EXPECT_EQ(dmGetUint32(kAlways, &v, 0), 4);
    EXPECT_EQ(v, 0u);
    errnoSet(0);
    // A refused ensure must leave nothing behind, which the -1 from dmNumObjects confirms. Errno
    // is cleared first so that the code is known to come from this call.
    EXPECT_EQ(dmEnsure(kUni, 8, nullptr), -1);
    EXPECT_EQ(errnoGet(), S_dm_WRONG_TYPE);
    EXPECT_EQ(dmNumObjects(kUni), -1);
}

} // namespace
