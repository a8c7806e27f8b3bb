// The language partition: good and refused partitions, pack downloads, lookups, eviction.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "nlsFakes.h"
#include "nlsInternal.h"
#include "zvkhost.h"
#include "vslSemLib.h"

namespace {

std::string part(const char *name) { return std::string(NLS_TEST_PARTITIONS) + "/" + name; }
bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

const int kGerman = 2, kFrench = 1, kSpanish = 3, kItalian = 4, kSwedish = 5, kDanish = 6, kPolish = 13;

// Every test starts with empty fakes and ends with the language support shut down, so no loaded
// pack carries over into the next one.
struct Partition : testing::Test {
    void SetUp() override { fakes.clear(); }
    void TearDown() override { nlsShutdown(); }
    // Counts the slots that hold a pack for a language other than 0, which is English.
    int loaded()
    {
        int n = 0;
        for (int k = 0; k < nls::kSlots; k++)
            n += nls::g.slots[k].pack != nullptr && nls::g.slots[k].language != 0;
        return n;
    }
    // The first slot with this language number decides. A slot that names the language but has no
    // pack counts as not loaded.
    bool isLoaded(int language)
    {
        for (int k = 0; k < nls::kSlots; k++)
            if (nls::g.slots[k].language == language)
                return nls::g.slots[k].pack != nullptr;
        return false;
    }
};

// The console message and the verdict are separate checks: huge-pack.bin passes the checksum and
// is refused all the same. After any refusal German lookups still work but give the English text.
TEST_F(Partition, StartUpVerdicts)
{
    struct {
        const char *file;
        const char *message;
        bool valid;
    } cases[] = {
        {"good.bin", "\nNLS CRC Check is Successful\n", true},
        {"bad-header.bin", "\nPart Header Format Error\n", false},
        {"bad-version.bin", "\nPart Header Format Error\n", false},
        {"bad-checksum.bin", "\nCRC Mismatch, CRC Check Failed\n", false},
        {"bad-code.bin", "nlsConvertString2Id returned ERROR for Language[xxxx]", false},
        {"huge-pack.bin", "\nNLS CRC Check is Successful\n", false},
    };
    for (auto &c : cases) {
        fakes.clear();
        std::string console = startWith(part(c.file));
        EXPECT_TRUE(has(console, c.message)) << c.file << ": " << console;
        EXPECT_EQ(nlsFullLanguageSupport(), c.valid ? 1 : 0) << c.file;
        // Comparing whole vectors also fixes the count: none for a good partition, exactly one
        // warning 136 for a refused one.
        EXPECT_EQ(fakes.warnings, c.valid ? std::vector<uint32_t>{} : std::vector<uint32_t>{136u}) << c.file;
        // Defaults of the five objects with keys 0x08320003 to 0x08320007. A refused partition
        // turns each 1 into 2 and each 2 into 1.
        const uint32_t good[5] = {2, 1, 1, 2, 1}, bad[5] = {1, 2, 2, 1, 2};
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(fakes.created[0x08320003u + k], c.valid ? good[k] : bad[k]) << c.file << " state " << k;
        EXPECT_STREQ(nlsGetStrPtr(46, kGerman), c.valid ? "Bereit" : "Ready") << c.file;
    }
}

TEST_F(Partition, EmptyImageIsRefused)
{
    // Does the work of startWith without the write, so nlsInit finds an erased image.
    nlsShutdown();
    ezvImageErase(2, nullptr, 0);
    testing::internal::CaptureStdout();
    nlsInit();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(console, "Part Header Format Error")) << console;
    EXPECT_STREQ(nlsGetStrPtr(46, kGerman), "Ready");
}

TEST_F(Partition, LookupsInAPack)
{
    startWith(part("good.bin"));
    // Two kinds of miss give different results: an id without a string gives an empty text, while
    // a language without a pack gives the English one. Neither gives a null pointer.
    struct {
        int id, language;
        const char *text;
    } cases[] = {
        {46, kGerman, "Bereit"},
        {1800, kGerman, "Men\xc3\xbc"},
        {3305, kGerman, "germ:3305"},
        {3306, kGerman, ""}, // the 307th string of the group is not served
        {3306, kGerman, ""}, // one past the group's ids
        {718, kGerman, ""}, // the 719th string is not served
        {717, kGerman, "germ:717"},
        {7000, kGerman, ""}, // the pack has no web-scan group
        {79, kGerman, "Deutsch"},
        {79, kPolish, "Polski"},
        {46, kFrench, "Pr\xc3\xaat"},
        {46, 14, "Ready"}, // Japanese has no pack
        {46, 99, "Ready"}, // no such language
        {718, 0, ""},
        {8279, 0, "I/O Card Ready - English Only"},
        {46, 128 + kGerman, "Bereit"}, // a language number from the printer
        {99999, kGerman, ""},
    };
    for (auto &c : cases)
        EXPECT_STREQ(nlsGetStrPtr(c.id, c.language), c.text) << c.id << " in " << c.language;
    // 130 is 128 + 2, so it selects German just like the row with 128 + kGerman above.
    fakes.printerLanguage = 130;
    EXPECT_STREQ(nlsGetStrPtr(79, NLS_LANG_PRINTER), "Deutsch");
    EXPECT_STREQ(nlsGetStrPtr(46, NLS_LANG_PRINTER), "Bereit");
    fakes.printerLanguage = -1;
    EXPECT_STREQ(nlsGetStrPtr(46, NLS_LANG_PRINTER), "Ready") << "an unreadable printer language is English";
    EXPECT_STREQ(nlsGetNonblockingStrPtr(46, kGerman), "Bereit");
    // Swedish has not been looked up in this test before, so the text proves that this call loaded
    // the pack itself.
    EXPECT_STREQ(nlsGetNonblockingStrPtr(46, kSwedish), "swed:46") << "loads when no lookup is under way";
}

TEST_F(Partition, StringsInTheLanguagesSet)
{
    startWith(part("good.bin"));
    char buf[64];
    // Set 0 leaves the choice to the language: German goes out in Roman-8, Polish in ISO 8859-2,
    // Korean in UTF-8. The returned length counts bytes after the conversion, so string 47 has 11
    // in UTF-8 but 7 in Roman-8.
    struct {
        int id, language, set;
        const char *bytes;
    } cases[] = {
        {47, kGerman, NLS_SET_UTF8,
         "Gr\xc3\xb6\xc3\x9f"
         "e \xe2\x82\xac"},
        {47, kGerman, 0,
         "Gr\xce\xde"
         "e -"}, // Roman-8, no euro sign
        {47, kGerman, NLS_SET_ISO8859_1,
         "Gr\xf6\xdf"
         "e -"},
        {46, kPolish, 0,
         "Gotowa \xb3\xb1"
         "cze"}, // Polish texts go out in ISO 8859-2
        {46, 17, 0, "\xb3\xde\xe2\xde\xd2"}, // Russian in ISO 8859-5
        {46, 12, 0, "Haz\xfdr"}, // Turkish in ISO 8859-9
        {46, 20, 0, "\xec\xa4\x80\xeb\xb9\x84"}, // Korean stays UTF-8
    };
    for (auto &c : cases) {
        int n = nlsGetString(c.id, buf, c.language, c.set);
        EXPECT_STREQ(buf, c.bytes) << c.id << "/" << c.language << "/" << c.set;
        EXPECT_EQ(n, (int)strlen(c.bytes));
    }
    EXPECT_EQ(nlsGetString(46, nullptr, 0, 0), 0);
    char small[4];
    // Four bytes leave room for three and the terminator. The third would be C3, the first half of
    // a two-byte character, so the text ends after two.
    EXPECT_EQ(nlsGetStringSized(47, small, sizeof small, kGerman, NLS_SET_UTF8), 2) << "never ends inside a character";
    EXPECT_STREQ(small, "Gr");
    strcpy(buf, "x:");
    // Returns the length of the whole text, 2 + 6 = 8, not just of the part appended.
    EXPECT_EQ(nlsAppendString(buf, 46, kGerman, 0), 8);
    EXPECT_STREQ(buf, "x:Bereit");
    EXPECT_EQ(nlsGetByteLength(46, kGerman), 6);
    EXPECT_EQ(nlsGetMaxLength(46, kGerman), 5) << "the English text's length";
    EXPECT_EQ(nlsGetMaxLength(0x3000, kGerman), (int)strlen(nlsDefaultDiagnosticPage_English));
}

TEST_F(Partition, SixthLanguageEvictsTheLeastRecentlyUsed)
{
    startWith(part("good.bin"));
    const int order[] = {kGerman, kFrench, kSpanish, kItalian, kSwedish};
    // The clock is frozen one second later before each lookup, so every use has its own time and
    // the oldest is never a tie. German to Swedish get 100 to 104.
    uint32_t t = 100;
    const char *early = nullptr;
    for (int language : order) {
        zvkhostClockFreeze(t++, 0);
        const char *p = nlsGetStrPtr(46, language);
        if (language == kGerman)
            early = p;
    }
    EXPECT_EQ(loaded(), 5);
    // German moves from 100 to 105, which leaves French at 101 as the oldest. Danish at 106 takes
    // its place, and Polish at 107 takes that of Spanish, last used at 102.
    zvkhostClockFreeze(t++, 0);
    nlsGetStrPtr(46, kGerman); // German is used again: French is now the oldest
    zvkhostClockFreeze(t++, 0);
    EXPECT_STREQ(nlsGetStrPtr(46, kDanish), "dani:46");
    EXPECT_EQ(loaded(), 5);
    EXPECT_FALSE(isLoaded(kFrench));
    EXPECT_TRUE(isLoaded(kGerman));
    zvkhostClockFreeze(t++, 0);
    EXPECT_STREQ(nlsGetStrPtr(46, kPolish),
                 "Gotowa \xc5\x82\xc4\x85"
                 "cze");
    EXPECT_FALSE(isLoaded(kSpanish));
    // Evict German as well; a pointer handed out before stays readable memory.
    for (int language : {kItalian, kSwedish, kDanish, kPolish, kFrench}) {
        // The first four languages are loaded already and only get newer times, 108 to 111. German
        // stays at 105, so loading French at 112 evicts it.
        zvkhostClockFreeze(t++, 0);
        nlsGetStrPtr(46, language);
    }
    EXPECT_FALSE(isLoaded(kGerman));
    // Only termination within the pack size is checked, not the text, since the pack behind this
    // pointer has been evicted.
    EXPECT_LT(strlen(early), (size_t)NLS_MAX_PACK_SIZE);
    EXPECT_STREQ(nlsGetStrPtr(46, kGerman), "Bereit") << "downloaded again";
    // Lets the clock run again, so that later tests do not inherit the frozen time.
    zvkhostClockRun();
}

TEST_F(Partition, NonblockingLookupNeverWaitsForALookup)
{
    startWith(part("good.bin"));
    // Steps the two threads: 1 means the holder has the lookup lock, 2 tells it to give the lock
    // back.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        semTake(nls::g.lookupLock, -1);
        phase = 1;
        while (phase != 2)
            usleep(1000);
        semGive(nls::g.lookupLock);
    });
    while (phase != 1)
        usleep(1000);
    // The lock is released only after this call returns, so a lookup that waited for it would hang
    // the test instead of failing it.
    EXPECT_STREQ(nlsGetNonblockingStrPtr(46, kItalian), "") << "no pack and the lookup lock busy: English id 0";
    EXPECT_FALSE(isLoaded(kItalian));
    phase = 2;
    // After the join the lock is free for certain, and the same call now loads the pack.
    holder.join();
    EXPECT_STREQ(nlsGetNonblockingStrPtr(46, kItalian), "ital:46");
}

TEST_F(Partition, LongInsertsAreCutAndReported)
{
    startWith(part("good.bin"));
    char out[1024];
    int n = nlsGetCharMessage(46, out, kGerman, NLS_SET_UTF8, 48, 46);
    EXPECT_EQ(n, 6) << "the template has no inserts";
    // String 48 serves as the template here and is longer than its buffer, so 255 characters and
    // the terminator remain.
    nlsGetCharMessage(48, out, kGerman, NLS_SET_UTF8, 48, 46);
    EXPECT_EQ(strlen(out), 255u) << "a template is fetched into 256 bytes";
    // The log is compared once, after both calls, so it covers the messages of the two together.
    EXPECT_EQ(fakes.logs,
              (std::vector<std::string>{"string overflow get char msg A", "string overflow get char msg A"}));
}

// The checksum matches in these files and start-up reports full support. The damage only shows
// when the first lookup tries to load the pack.
TEST_F(Partition, DamagedPacksFallBackToEnglish)
{
    for (const char *file : {"broken-zlib.bin", "bad-end-tag.bin", "too-big.bin"}) {
        fakes.clear();
        std::string console = startWith(part(file));
        EXPECT_TRUE(has(console, "NLS CRC Check is Successful")) << file;
        EXPECT_EQ(nlsFullLanguageSupport(), 1) << file;
        EXPECT_STREQ(nlsGetStrPtr(46, kGerman), "Ready") << file;
        EXPECT_STREQ(nlsGetStrPtr(3007, kGerman), "PASSWORD ERROR") << file;
        // A pack that failed to load must not stay in a slot, or later lookups would read from it.
        EXPECT_EQ(loaded(), 0) << file;
        bool inUse = false;
        // Each download borrows a pool buffer. One kept after a failure would be lacking for later
        // downloads.
        for (int k = 0; k < nls::kPoolBuffers; k++)
            inUse |= nls::g.poolInUse[k] != 0;
        EXPECT_FALSE(inUse) << file << ": the pool buffer is given back";
    }
    // This file gives an empty text, not the English one that the damaged packs fall back to.
    fakes.clear();
    startWith(part("small.bin"));
    EXPECT_STREQ(nlsGetStrPtr(46, kGerman), "");
}

} // namespace
