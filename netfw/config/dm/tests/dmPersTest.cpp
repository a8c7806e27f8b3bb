// The persistence image over the real store: its bytes, the encrypted file (read back by the
// openssl tool), reading stored images, the writer task with its credits and access control,
// failures that must keep the last complete configuration, import and export, the EEPROM
// store's image size, and power cuts during saves.
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "dmTestSupport.h"
#include "dmWriterWait.h"
#include "ezvHost.h"
#include "flashTestEnv.h"
#include "nvsLib.h"
#include "platformUp.h"
#include "secUtilsData.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "steppedClock.h"
#include "sysFlash.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "zvkhost.h"
#include "dmKeys33.h"

extern uint32_t lastBump;

// ---- reports: recorded; a fatal report stops the reporting writer, as the logging manager
// suspends the task that makes it.
namespace {
std::mutex g_logLock;
std::vector<std::pair<int, std::string>> g_logs;

bool logged(const std::string &text, int level = 8)
{
    std::lock_guard<std::mutex> hold(g_logLock);
    for (auto &l : g_logs)
        if (l.first == level && l.second.find(text) != std::string::npos)
            return true;
    return false;
}
} // namespace

extern "C" int lmcLog(int level, uint32_t, const char *, int, uint32_t, int, int, const char *format, ...)
{
    if (level != 8 && level != 16)
        return 0;
    char text[700] = "";
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> hold(g_logLock);
        g_logs.emplace_back(level, text);
    }
    const char *task = level == 16 ? taskName(taskIdSelf()) : nullptr;
    if (task != nullptr && strcmp(task, "tDmFileOps") == 0)
        for (;;)
            pause();
    return 0;
}

namespace {

constexpr uint32_t kU = 0x88790001; // persistent 32-bit
constexpr uint32_t kS = 0x98790002; // persistent string
constexpr uint32_t kA = 0x89790003; // always persistent 32-bit
constexpr uint32_t kImage = 47984;

uint32_t vu[4], va;
char vs[4][4200];

std::vector<uint8_t> u32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }
std::vector<uint8_t> text(const std::string &s)
{
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// One object record of the image.
std::vector<uint8_t> record(uint32_t key, const std::vector<std::vector<uint8_t>> &values)
{
    std::vector<uint8_t> r = u32(key);
    r.push_back((uint8_t)values.size());
    for (const auto &v : values) {
        r.push_back((uint8_t)v.size());
        r.push_back((uint8_t)(v.size() >> 8));
        r.insert(r.end(), v.begin(), v.end());
    }
    return r;
}

// A plain image: format 16, the total length (given, or the real one), the records.
std::string plainFile(const std::vector<std::vector<uint8_t>> &records, int total = -1)
{
    std::vector<uint8_t> b = {16, 0, 0};
    for (const auto &r : records)
        b.insert(b.end(), r.begin(), r.end());
    uint32_t t = total < 0 ? (uint32_t)b.size() : (uint32_t)total;
    b[1] = (uint8_t)t;
    b[2] = (uint8_t)(t >> 8);
    return std::string(b.begin(), b.end());
}

std::string hex(const uint8_t *p, int n)
{
    std::string s;
    char two[3];
    for (int i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    for (int i = 0; i < ms; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

// Whether the text lies anywhere on the medium of "/sfs" in the clear.
bool onMedium(const std::string &needle)
{
    for (int s = 0; s < 2; s++) {
        std::vector<unsigned char> b = hostSector(s, 0, 65536);
        if (std::search(b.begin(), b.end(), needle.begin(), needle.end()) != b.end())
            return true;
    }
    return false;
}

class PersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vslTestPlatformUp();
        for (int s = 0; s < 3; s++)
            ezvPersistentStorageEraseExternal(s);
        ezvFlashOpForget();
        ASSERT_EQ(sfsInit(), 0);
        secUtilsTestAutoStore(1); // the security module's start is not part of these tests
    }
    void SetUp() override
    {
        zvk_remove("/sfs/dm");
        ezvFlashOpDrain();
        secUtilsTestBreak(0);
        std::lock_guard<std::mutex> hold(g_logLock);
        g_logs.clear();
    }
    void TearDown() override
    {
        secUtilsTestBreak(0);
        zvkhostClockSetRate(1);
        if (Dm::pToMe != nullptr)
            dmShutdown();
        ezvFlashOpDrain();
    }

    static void start(uint32_t startType = DM_START_COLD, bool release = false)
    {
        Printed quiet;
        ASSERT_EQ(dmInit(startType, 4), 0);
        if (release) {
            tDmFileOps_release();
            // The first round writes what the start created.
            ASSERT_TRUE(waitFor([] { return writes() >= 1 && dmWriterIdle(); }));
        }
    }
    static PersKeyInfoMap *table() { return Dm::pToMe->persKeyTable; }
    static int writes() { return table()->writes; }
    static int saveNow()
    {
        Printed quiet;
        int r = table()->save();
        ezvFlashOpDrain();
        return r;
    }
    static void restart(uint32_t startType = DM_START_COLD)
    {
        ASSERT_EQ(dmShutdown(), 0);
        ezvFlashOpDrain();
        start(startType);
    }
    static void createU(uint32_t count = 1, uint32_t def = 1)
    {
        memset(vu, 0, sizeof vu);
        ASSERT_EQ(dmCreateUint32(kU, dmGetDefaultArray, dmSetDefaultArray, nullptr, def, vu, count), 0);
    }
    static void createS(uint32_t max = 64)
    {
        memset(vs, 0, sizeof vs);
        ASSERT_EQ(dmCreateString(kS, dmGetDefault, dmSetDefault, nullptr, "default", max, vs[0], 1), 0);
    }
    static std::string file()
    {
        std::string s;
        getFile("/sfs/dm", &s);
        return s;
    }
};

// The records of an image: key to its values.
std::map<uint32_t, std::vector<std::vector<uint8_t>>> parse(const uint8_t *image, uint32_t total)
{
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> out;
    uint32_t at = 3;
    while (at + 5 <= total) {
        uint32_t key = image[at] | image[at + 1] << 8 | image[at + 2] << 16 | (uint32_t)image[at + 3] << 24;
        uint32_t n = image[at + 4];
        at += 5;
        auto &values = out[key];
        for (uint32_t i = 0; i < n && at + 2 <= total; i++) {
            uint32_t l = image[at] | image[at + 1] << 8;
            at += 2;
            values.emplace_back(image + at, image + at + l);
            at += l;
        }
    }
    EXPECT_EQ(at, total) << "records end exactly at the total length";
    return out;
}

TEST_F(PersTest, ImageBytesAndTheEncryptedFile)
{
    start();
    createU();
    createS();
    ASSERT_EQ(dmSetUint32(kU, 0x11223344, 0), 0);
    ASSERT_EQ(dmSetString(kS, "hello-secret", 0), 0);
    ASSERT_EQ(saveNow(), 0);

    std::vector<uint8_t> image(kImage + 1, 0xEE);
    ASSERT_EQ(exportDm(image.data()), (int)kImage);
    EXPECT_EQ(image[kImage], 0xEE) << "exactly the image size";
    ASSERT_EQ(image[0], 16);
    uint32_t total = image[1] | image[2] << 8;
    auto records = parse(image.data(), total);
    std::vector<uint32_t> keys;
    for (auto &r : records)
        keys.push_back(r.first);
    EXPECT_EQ(keys, (std::vector<uint32_t>{cKeyDmBackupRestoreFlag, kU, cKeyDmColdReset, cKeyDmColdResetWipe, kS}));
    EXPECT_EQ(records[kU], (std::vector<std::vector<uint8_t>>{{0x44, 0x33, 0x22, 0x11}}));
    EXPECT_EQ(records[kS], (std::vector<std::vector<uint8_t>>{text("hello-secret")}));
    for (uint32_t i = total; i < kImage; i++)
        ASSERT_EQ(image[i], 0) << "cleared behind the records, at " << i;

    std::string f = file();
    ASSERT_EQ(f.size(), kImage + 1);
    EXPECT_EQ((uint8_t)f[0], 17) << "encrypted";
    EXPECT_FALSE(onMedium("hello-secret")) << "no value in the clear on the medium";

    // The openssl tool decrypts the body with the data key into image bytes 1 to 47983.
    unsigned char key[32];
    ASSERT_EQ(secUtilsTestCurrentKey(key), 0);
    char in[] = "/tmp/dmPersTest-XXXXXX";
    int fd = mkstemp(in);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, f.data() + 1, kImage), (ssize_t)kImage);
    close(fd);
    std::string out = std::string(in) + ".plain";
    struct Case {
        std::string key;
        bool decrypts;
    } cases[] = {{hex(key, 32), true}, {std::string(64, '0'), false}};
    // A wrong key ends in a padding error, or (one time in about 256, when the last block
    // happens to end in valid padding) in bytes that are not the image.
    for (const Case &c : cases) {
        std::string cmd = "openssl enc -d -aes-256-cbc -K " + c.key + " -iv " + std::string(32, '0') + " -in " + in +
                          " -out " + out + " 2>/dev/null";
        int rc = system(cmd.c_str());
        std::string plain;
        if (FILE *p = fopen(out.c_str(), "rb")) {
            static char buffer[65536];
            size_t n = fread(buffer, 1, sizeof buffer, p);
            fclose(p);
            plain.assign(buffer, n);
        }
        bool decrypted = rc == 0 && plain == std::string((const char *)image.data() + 1, kImage - 1);
        EXPECT_EQ(decrypted, c.decrypts) << c.key;
        if (c.decrypts) {
            EXPECT_EQ(rc, 0);
        }
        unlink(out.c_str());
    }
    unlink(in);
    unlink(out.c_str());

    restart();
    createU();
    createS();
    EXPECT_EQ(vu[0], 0x11223344u);
    EXPECT_STREQ(vs[0], "hello-secret");
}

TEST_F(PersTest, ReadingStoredImages)
{
    std::vector<uint8_t> big(4097, 'x');
    std::string garbage(kImage + 1, 'g');
    garbage[0] = 17;
    struct Case {
        const char *what;
        std::string file;
        std::function<void()> check;
    } cases[] = {
        {"two objects", plainFile({record(kU, {u32(5)}), record(kS, {text("abc")})}),
         [] {
             createU();
             createS();
             EXPECT_EQ(vu[0], 5u);
             EXPECT_STREQ(vs[0], "abc");
         }},
        {"the total length ends inside the second header",
         plainFile({record(kU, {u32(5)}), record(kS, {text("abc")})}, 3 + 11 + 3),
         [] {
             createU();
             createS();
             EXPECT_EQ(vu[0], 5u);
             EXPECT_STREQ(vs[0], "default");
         }},
        {"a value of 4097 bytes stops the reading", plainFile({record(kU, {u32(5)}), record(kS, {big})}),
         [] {
             EXPECT_EQ(dmCheckPersKey(kS), 0) << "not kept";
             createU();
             createS();
             EXPECT_EQ(vu[0], 5u);
             EXPECT_STREQ(vs[0], "default");
             EXPECT_TRUE(logged("error reading persistence file"));
         }},
        {"stored with 2 values, created with 3", plainFile({record(kU, {u32(5), u32(6)})}),
         [] {
             createU(3, 9);
             EXPECT_EQ(vu[0], 5u);
             EXPECT_EQ(vu[1], 6u);
             EXPECT_EQ(vu[2], 9u);
             EXPECT_EQ(dmNumObjects(kU), 3);
         }},
        {"stored with 2 values, created with 1", plainFile({record(kU, {u32(5), u32(6)})}),
         [] {
             createU(1, 9);
             EXPECT_EQ(vu[0], 5u);
             EXPECT_EQ(vu[1], 0u);
             EXPECT_EQ(dmNumObjects(kU), 1);
         }},
        {"a string longer than the maximum is cut", plainFile({record(kS, {text("abcdefgh")})}),
         [] {
             createS(4);
             EXPECT_EQ(std::string(vs[0], 3), "abc");
             uint32_t length = 0;
             EXPECT_EQ(dmGetLength(kS, &length, 0), 0);
             EXPECT_EQ(length, 4u);
             EXPECT_TRUE(logged("truncating values from 9, to 4"));
         }},
        {"an encrypted file that does not decrypt", garbage,
         [] {
             createU();
             EXPECT_EQ(vu[0], 1u);
             EXPECT_TRUE(logged("Decryption failure"));
         }},
        {"a file of another format", std::string("\x15\x05\x00", 3),
         [] {
             createU();
             EXPECT_EQ(vu[0], 1u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(g_logLock);
            g_logs.clear();
        }
        ASSERT_EQ(putFile("/sfs/dm", c.file), (int)c.file.size());
        start();
        c.check();
        dmShutdown();
    }
}

// Validators that read their value as its type says, as the modules' validators do: the data
// manager must never hand them less.
constexpr uint32_t kB = 0x90790004; // persistent structure of 8 bytes
uint8_t vb[8];
int wordValidator(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v == 0xDEADu ? -1 : 0;
}
int textValidator(uint32_t, const void *value, uint32_t) { return strlen((const char *)value) > 40 ? -1 : 0; }
int pairValidator(uint32_t, const void *value, uint32_t length)
{
    uint8_t pair[8];
    if (length < sizeof pair)
        return -1;
    memcpy(pair, value, sizeof pair);
    return pair[7] == 0xFF ? -1 : 0;
}

// A start survives any one record of its image cut short or made too long (the image may come
// from outside: an import writes it): every create succeeds, the damaged key holds its stored
// value where that still fits its type (cut to the object's size) or its default, and the keys
// before it keep theirs.
TEST_F(PersTest, AStartSurvivesAnySingleTruncatedOrOversizedRecord)
{
    struct Key {
        uint32_t key;
        std::vector<uint8_t> stored;
    } keys[] = {
        {cKeyDmColdResetWipe, u32(0)}, // the data manager's own, with its own validator
        {cKeyDmColdReset, u32(0)},     {kU, u32(7)}, {kS, text("stored text")}, {kB, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    const int n = (int)(sizeof keys / sizeof keys[0]);
    auto createAll = [] {
        memset(vu, 0, sizeof vu);
        memset(vs, 0, sizeof vs);
        memset(vb, 0, sizeof vb);
        static const uint8_t pairDefault[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(dmCreateUint32(kU, dmGetDefault, dmSetDefault, wordValidator, 1, vu, 1), 0);
        EXPECT_EQ(dmCreateString(kS, dmGetDefault, dmSetDefault, textValidator, "default", 64, vs[0], 1), 0);
        EXPECT_EQ(dmCreateStruct(kB, dmGetDefault, dmSetDefault, pairValidator, pairDefault, 8, vb, 1), 0);
    };
    auto valueOf = [](uint32_t key) {
        uint8_t b[64] = {};
        int got = key == kS   ? dmGetString(key, (char *)b, sizeof b, 0)
                  : key == kB ? dmGetStruct(key, b, 8, 0)
                              : dmGetUint32(key, (uint32_t *)b, 0);
        EXPECT_GE(got, 0) << std::hex << key;
        return key == kS ? text((const char *)b) : std::vector<uint8_t>(b, b + (key == kB ? 8 : 4));
    };
    const std::vector<uint8_t> defaults[] = {u32(0), u32(0), u32(1), text("default"), {9, 9, 9, 9, 9, 9, 9, 9}};
    for (int damaged = 0; damaged < n; damaged++) {
        size_t length = keys[damaged].stored.size();
        for (size_t to : {(size_t)0, (size_t)1, (size_t)2, length - 1, length + 1, length + 7, (size_t)100,
                          (size_t)4096, (size_t)4097}) {
            SCOPED_TRACE(testing::Message() << "record " << damaged << " with " << to << " bytes");
            std::vector<std::vector<uint8_t>> records;
            for (int k = 0; k < n; k++) {
                std::vector<uint8_t> v = keys[k].stored;
                if (k == damaged)
                    v.resize(to, k == 3 ? 'x' : 0xAB); // a longer text has no end of its own
                records.push_back(record(keys[k].key, {v}));
            }
            std::string f = plainFile(records);
            ASSERT_EQ(putFile("/sfs/dm", f), (int)f.size());
            start();
            createAll();
            for (int k = 0; k < n; k++) {
                std::vector<uint8_t> got = valueOf(keys[k].key);
                if (k < damaged) {
                    EXPECT_EQ(got, keys[k].stored) << "an intact record before the damaged one, key " << k;
                } else if (k > damaged) {
                    EXPECT_TRUE(got == keys[k].stored || got == defaults[k]) << "key " << k;
                }
            }
            dmShutdown();
        }
    }
}

TEST_F(PersTest, ColdStartKeepsOnlyAlwaysPersistentValues)
{
    ASSERT_EQ(putFile("/sfs/dm", plainFile({record(kU, {u32(5)}), record(kA, {u32(6)})})), 3 + 22);
    start(DM_START_COLD_RESET);
    createU();
    ASSERT_EQ(dmCreateUint32(kA, dmGetDefault, dmSetDefault, nullptr, 1, &va, 1), 0);
    EXPECT_EQ(vu[0], 1u) << "persistent: its default";
    EXPECT_EQ(va, 6u) << "always persistent: its stored value";
}

// A cold reset formats the store; what it keeps is written again at once and read back by the
// next start (the data key survives the format, only a wipe makes a new one).
TEST_F(PersTest, AlwaysPersistentValuesSurviveAColdReset)
{
    for (uint32_t wipe : {0u, 1u}) {
        SCOPED_TRACE(wipe);
        start();
        createU();
        ASSERT_EQ(dmCreateUint32(kA, dmGetDefault, dmSetDefault, nullptr, 1, &va, 1), 0);
        ASSERT_EQ(dmSetUint32(kU, 5, 0), 0);
        ASSERT_EQ(dmSetUint32(kA, 6, 0), 0);
        {
            Printed quiet;
            ASSERT_EQ(dmSetUint32(cKeyDmColdResetWipe, wipe, 0), 0);
        }
        ASSERT_EQ(dmSetUint32(cKeyDmColdReset, DM_COLD_RESET_REQUEST, 0), 0);
        ASSERT_EQ(saveNow(), 0);
        unsigned char before[32], after[32];
        ASSERT_EQ(secUtilsTestCurrentKey(before), 0);
        restart(); // resets, and the writer it releases writes what the reset kept
        ASSERT_EQ(secUtilsTestCurrentKey(after), 0);
        EXPECT_EQ(memcmp(before, after, 32) != 0, wipe == 1) << "only a wipe makes a new data key";
        ASSERT_TRUE(waitFor([] { return writes() >= 1 && table()->saveIsNeeded() == 0; }));
        // What is set after the reset, in the same run, is kept too.
        createU();
        ASSERT_EQ(dmSetUint32(kU, 8, 0), 0);
        ASSERT_EQ(saveNow(), 0);
        restart();
        EXPECT_EQ(dmGetUint32Or(cKeyDmReset, 9, 0), 0u) << "no second reset";
        createU();
        ASSERT_EQ(dmCreateUint32(kA, dmGetDefault, dmSetDefault, nullptr, 1, &va, 1), 0);
        EXPECT_EQ(vu[0], 8u);
        EXPECT_EQ(va, wipe ? 1u : 6u);
        EXPECT_EQ(dmGetUint32Or(cKeyDmColdReset, 9, 0), 0u);
        dmShutdown();
    }
}

// A failed encryption writes nothing: neither the plain form nor a part; the last file stays
// and the save is made again.
TEST_F(PersTest, FailedEncryptionKeepsTheLastFileAndRetries)
{
    start();
    createS();
    ASSERT_EQ(dmSetString(kS, "first-secret", 0), 0);
    ASSERT_EQ(saveNow(), 0);
    std::string before = file();
    ASSERT_EQ(before.size(), kImage + 1);

    secUtilsTestBreak(1);
    ASSERT_EQ(dmSetString(kS, "second-secret", 0), 0);
    EXPECT_EQ(saveNow(), -1);
    EXPECT_EQ(table()->saveIsNeeded(), 1) << "still to be saved";
    EXPECT_EQ(file(), before);
    EXPECT_FALSE(onMedium("second-secret"));
    EXPECT_TRUE(logged("encryption failed"));

    secUtilsTestBreak(0);
    EXPECT_EQ(saveNow(), 0);
    EXPECT_EQ(table()->saveIsNeeded(), 0);
    restart();
    createS();
    EXPECT_STREQ(vs[0], "second-secret");
}

TEST_F(PersTest, RequestsMadeWhileTheWriterIsBusyFoldIntoOneWrite)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor(dmWriterIdle));
    int base = writes();
    Dm::pToMe->lock();
    ASSERT_EQ(dmSetUint32(kU, 10, 0), 0);
    // Woken by the first request, the writer is busy: it waits for the lock this test holds.
    ASSERT_TRUE(waitFor([] { return dmTaskSleepsOn(Dm::pToMe->semId); }));
    for (uint32_t v = 11; v < 13; v++)
        ASSERT_EQ(dmSetUint32(kU, v, 0), 0);
    Dm::pToMe->unlock();
    ASSERT_TRUE(waitFor(dmWriterIdle));
    EXPECT_EQ(writes(), base + 1);
    restart();
    createU();
    EXPECT_EQ(vu[0], 12u);
}

TEST_F(PersTest, NinetyTwoCreditsThenOnePerWatchdogRound)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor([] { return writes() == 2; })) << "the start's round and the create's";
    for (uint32_t v = 3; v <= 92; v++) {
        ASSERT_EQ(dmSetUint32(kU, v, 0), 0);
        ASSERT_TRUE(waitFor([&] { return writes() == (int)v; })) << "round " << v;
    }
    ASSERT_EQ(dmSetUint32(kU, 93, 0), 0);
    ASSERT_TRUE(waitFor(dmWriterWaitsForCredit));
    EXPECT_EQ(writes(), 92) << "no credit left";
    EXPECT_EQ(table()->saveIsNeeded(), 1);
    EXPECT_EQ(dmFileOpsSaveDeferred(), 1) << "the change waits for a credit";
    ASSERT_EQ(dmSetUint32(kU, 94, 0), 0);
    dmFileOpsWDCallback(0);
    ASSERT_TRUE(waitFor([] { return writes() == 93; }));
    // The second change's request is still there: the writer takes it and waits for a credit.
    ASSERT_TRUE(waitFor([] { return dmWriterWaitsForCredit() || dmWriterWaitsForRequest(); }));
    EXPECT_EQ(writes(), 93) << "one credit, one write";
    EXPECT_EQ(dmFileOpsSaveDeferred(), 0);
    restart();
    createU();
    EXPECT_EQ(vu[0], 94u) << "the write covers every change since the last";
}

TEST_F(PersTest, StoppingTheWriterWritesWhatIsLeft)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor([] { return writes() == 2; }));
    // No credit left: the change waits for the watchdog, but the stop writes it.
    while (semTake(dmFileOpsWDSem, 0) == 0) {}
    ASSERT_EQ(dmSetUint32(kU, 95, 0), 0);
    ASSERT_TRUE(waitFor(dmWriterWaitsForCredit));
    EXPECT_EQ(writes(), 2);
    restart();
    createU();
    EXPECT_EQ(vu[0], 95u);
}

TEST_F(PersTest, AChangeAfterTheFirstStopIsWrittenByTheNext)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor(dmWriterIdle));
    // The shutdown notice stops the writer; a session saved after it is written by the card's stop.
    dmFileOpsShutdown();
    int base = writes();
    ASSERT_EQ(dmSetUint32(kU, 96, 0), 0);
    EXPECT_EQ(writes(), base) << "no writer is left";
    dmFileOpsShutdown();
    EXPECT_EQ(writes(), base + 1);
    EXPECT_EQ(table()->saveIsNeeded(), 0);
    restart();
    createU();
    EXPECT_EQ(vu[0], 96u);
}

TEST_F(PersTest, NvramAccessControl)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor([] { return dmGetUint32Or(cKeyDmNvramAccessCtrl, 0, 0) == 1; })) << "made by the writer";
    ASSERT_TRUE(waitFor(dmWriterIdle));
    EXPECT_EQ(dmSetUint32(cKeyDmNvramAccessCtrl, 3, 0), -1);
    EXPECT_EQ(errnoGet(), S_dm_BAD_VALUE);
    ASSERT_EQ(dmSetUint32(cKeyDmNvramAccessCtrl, 8, 0), 0);
    int base = writes();
    ASSERT_EQ(dmSetUint32(kU, 50, 0), 0);
    // The writer has looked at the request and gone back to waiting, the change unwritten.
    ASSERT_TRUE(waitFor(dmWriterWaitsForRequest));
    EXPECT_EQ(writes(), base) << "8: nothing written";
    EXPECT_EQ(table()->saveIsNeeded(), 1);
    ASSERT_EQ(dmSetUint32(cKeyDmNvramAccessCtrl, 1, 0), 0);
    ASSERT_EQ(dmSetUint32(kU, 51, 0), 0);
    ASSERT_TRUE(waitFor([&] { return writes() == base + 1; })) << "1: the next request writes";
    ASSERT_EQ(dmSetUint32(cKeyDmNvramAccessCtrl, 0, 0), 0);
    EXPECT_TRUE(waitFor([] { return dmGetUint32Or(cKeyDmNvramAccessCtrl, 0, 0) == 4; })) << "erase request answered";
}

// "No space left": no sector for a new file, or a sector too full for the file's data. The
// writer goes on and writes once there is space again, without a new change.
TEST_F(PersTest, NoSpaceLeftDoesNotStopTheWriter)
{
    struct Case {
        const char *what;
        bool full; // fill the store to the last bytes, or leave room for the file's header
        const char *report;
    } cases[] = {
        {"no sector for the file", true, "getSector: no space left in flash."},
        {"no room for its data", false, "copySectorToFlash: No space in flash to write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(g_logLock);
            g_logs.clear();
        }
        start(DM_START_COLD, true);
        createU();
        ASSERT_EQ(dmSetUint32(kU, 76, 0), 0);
        ASSERT_TRUE(waitFor(dmWriterIdle));
        ASSERT_EQ(zvk_remove("/sfs/dm"), 0);
        std::vector<std::string> fillers;
        for (int size = c.full ? 60000 : 17500; size >= 16; size = c.full ? size / 2 : 0) {
            for (;;) {
                std::string name = "/sfs/fill" + std::to_string(fillers.size());
                if (putFile(name.c_str(), std::string(size, 'f')) != size) {
                    zvk_remove(name.c_str());
                    break;
                }
                fillers.push_back(name);
                if (!c.full)
                    break;
            }
        }
        ASSERT_FALSE(fillers.empty());
        ezvFlashOpDrain();
        int base = writes();
        ASSERT_EQ(dmSetUint32(kU, 77, 0), 0);
        ASSERT_TRUE(waitFor([&] { return logged(c.report, 8); })) << c.report << "\n"
                                                                  <<
            [] {
                std::lock_guard<std::mutex> hold(g_logLock);
                std::string all;
                for (auto &l : g_logs)
                    all += std::to_string(l.first) + ": " + l.second + "\n";
                return all;
            }() << writes() << " writes, " << base << " before";
        EXPECT_FALSE(logged("", 16)) << "no fatal report: it would stop the writer";
        // Back from the failed write, the writer waits for a request or its retry.
        ASSERT_TRUE(waitFor(dmWriterWaitsForRequest));
        EXPECT_EQ(writes(), base);
        EXPECT_EQ(table()->saveIsNeeded(), 1);
        for (const std::string &f : fillers)
            zvk_remove(f.c_str());
        // The writer tries again by itself a minute of the card's clock later, not at once.
        long stepped = stepUntil([&] { return writes() > base; }, 120000, 5000, 10);
        ASSERT_GE(stepped, 0) << "tried again";
        EXPECT_GE(stepped, 55000) << "the retry came early";
        ezvFlashOpDrain();
        restart();
        createU();
        EXPECT_EQ(vu[0], 77u);
        dmShutdown();
    }
}

TEST_F(PersTest, ImportWritesTheImageAndStopsOrdinarySaves)
{
    start(DM_START_COLD, true);
    createU();
    ASSERT_TRUE(waitFor(dmWriterIdle));
    std::string imported = plainFile({record(kU, {u32(1234)})});
    std::vector<uint8_t> image(kImage, 0);
    memcpy(image.data(), imported.data(), imported.size());
    {
        Printed quiet;
        ASSERT_EQ(importDm(image.data(), (int)kImage), 0);
    }
    int base = writes();
    {
        Printed p;
        ASSERT_EQ(dmSetUint32(kU, 5, 0), 0);
        EXPECT_NE(p.text().find("can't be updated"), std::string::npos);
    }
    ASSERT_TRUE(waitFor(dmWriterWaitsForRequest));
    EXPECT_EQ(writes(), base);
    restart();
    createU();
    EXPECT_EQ(vu[0], 1234u);
}

// The EEPROM store's image is 8192 bytes: its save clears and encrypts that much, not the
// flash store's 47984, and reads back.
TEST_F(PersTest, EepromStoreUsesItsOwnImageSize)
{
    ASSERT_EQ(nvsInit(), 0);
    start();
    createU();
    ASSERT_EQ(dmSetUint32(kU, 4321, 0), 0);
    const char *saved = cDM_PERSISTENCE_FILE;
    cDM_PERSISTENCE_FILE = "/nvs/dm";
    {
        Printed quiet;
        PersKeyInfoMap nvs("nvs", 8192);
        Dm::pToMe->lock();
        for (KeyInfoEntry *e = table()->getFirst(); e != nullptr; e = table()->getNext()) {
            PersKeyInfo *p = static_cast<PersKeyInfo *>(e);
            PersKeyInfo *q =
                static_cast<PersKeyInfo *>(nvs.allocEntry(nullptr, nullptr, nullptr, nullptr, p->count, 0));
            for (uint32_t i = 0; i < p->count; i++) {
                uint32_t l = 0;
                const uint8_t *c = p->copyOf(i, &l);
                if (c != nullptr)
                    q->storeCopy(i, c, l);
            }
            nvs.add((uint32_t)(uintptr_t)p->getMEKey(), q);
        }
        Dm::pToMe->unlock();
        ASSERT_EQ(nvs.save(), 0);
        EXPECT_EQ(nvs.formatByte, 17);
        std::string f;
        ASSERT_TRUE(getFile("/nvs/dm", &f));
        EXPECT_EQ(f.size() % 16, 1u);
        EXPECT_LT(f.size(), 8192u);
        EXPECT_EQ((uint8_t)f[0], 17);

        PersKeyInfoMap back("nvs back", 8192);
        ASSERT_EQ(back.readPersistenceFile(), 0);
        PersKeyInfo *u = static_cast<PersKeyInfo *>(back.lookup(kU));
        ASSERT_NE(u, nullptr);
        uint32_t l = 0;
        const uint8_t *c = u->copyOf(0, &l);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(l, 4u);
        EXPECT_EQ(c[0] | c[1] << 8, 4321);
    }
    cDM_PERSISTENCE_FILE = saved;
}

TEST_F(PersTest, PollerRaisesAWaitingWriter)
{
    start(DM_START_COLD, true);
    int writer = taskNameToId("tDmFileOps");
    ASSERT_NE(writer, -1);
    int priority = 0;
    ASSERT_TRUE(waitFor([&] { return taskPriorityGet(writer, &priority) == 0 && priority == 100; }));
    lastBump = tickGet();
    tDmFileOps_poller(writer, 0, 0, 0);
    taskPriorityGet(writer, &priority);
    EXPECT_EQ(priority, 100) << "within a second of the last round";
    lastBump = tickGet() - 2 * sysClkRateGet();
    tDmFileOps_poller(writer, 0, 0, 0);
    taskPriorityGet(writer, &priority);
    EXPECT_EQ(priority, 61);
    ASSERT_EQ(dmSetUint32(cKeyDmBackupRestoreFlag, 1, 0), 0);
    EXPECT_TRUE(waitFor([&] { return taskPriorityGet(writer, &priority) == 0 && priority == 100; }))
        << "back at the end of the round";
}

// Power is cut at random points of saves (each save compacts the store): every restart
// reads the last complete image, or the one being saved when all of it reached the medium,
// never a mixture and never nothing. Ten values spread over the whole image.
TEST_F(PersTest, PowerCutsDuringSavesKeepTheLastCompleteImage)
{
    constexpr int kKeys = 10;
    static char values[kKeys][4096];
    auto textOf = [](uint32_t v, int k) {
        std::string s = "v" + std::to_string(v) + "/" + std::to_string(k) + ":";
        s.append(2500 + (v * 2654435761u + (uint32_t)k * 40503u) % 1500, (char)('a' + (v + k) % 26));
        return s;
    };
    auto create = [&] {
        for (int k = 0; k < kKeys; k++) {
            memset(values[k], 0, sizeof values[k]);
            ASSERT_EQ(dmCreateString(0x98790010 + k, dmGetDefault, dmSetDefault, nullptr, "", 4096, values[k], 1), 0);
        }
    };
    auto set = [&](uint32_t v) {
        for (int k = 0; k < kKeys; k++)
            ASSERT_EQ(dmSetString(0x98790010 + k, textOf(v, k).c_str(), 0), 0);
    };
    // The version every value holds, or -1 when they differ or one is not a version's.
    auto version = [&]() -> long {
        long found = strtol(values[0] + 1, nullptr, 10);
        for (int k = 0; k < kKeys; k++)
            if (std::string(values[k]) != textOf((uint32_t)found, k))
                return -1;
        return found;
    };
    zvkhostFlashSetMode(1); // a write over bytes that are not erased fails, as on the chip
    start();
    create();
    set(0);
    ASSERT_EQ(saveNow(), 0);
    srand(20261221);
    uint32_t complete = 0;
    int cuts = 0, newer = 0;
    for (uint32_t round = 1; round <= 1000; round++) {
        uint32_t next = complete + 1;
        set(next);
        zvkhostFlashCutAfter(rand() % 60000, -1);
        saveNow();
        bool cut = zvkhostFlashIsCut();
        cuts += cut;
        // Power comes back: the card starts again from what the medium holds.
        zvkhostFlashCutAfter(-1, -1);
        dmShutdown();
        ezvFlashOpForget();
        ASSERT_EQ(sfsInit(), 0) << "round " << round;
        start();
        create();
        long got = version();
        if (!cut || got == (long)next) {
            ASSERT_EQ(got, (long)next) << "round " << round;
            newer += cut;
            complete = next;
        } else {
            ASSERT_EQ(got, (long)complete) << "round " << round << ": the last complete image";
        }
    }
    zvkhostFlashSetMode(0);
    EXPECT_GT(cuts, 500);
    EXPECT_GT(cuts - newer, 300) << "cuts that lost the save in flight";
}

} // namespace
