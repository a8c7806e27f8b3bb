// Logging manager: the entry text byte for byte, error numbers, histories and the entry pool,
// the module registry, texts that do not fit, the diagnostic page pieces, the error behaviour
// and the "/dev/lm" capture.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpRecorder.h"
#include "eventually.h"
#include "lmManager.h"
#include "vslPlatform.h"
#include "zvkhost.h"
#include "vslTaskLib.h"

namespace {

// A report without format: the words behind it are addresses ending with 0.
void logAddresses(uint32_t location, ...)
{
    va_list args;
    va_start(args, location);
    // With a null format lmLog takes the list itself as addresses, which is why the callers end it
    // with a null pointer.
    LoggingManager::lmLog(8, location, "f.c", 1, 0x2a, 0, 0, nullptr, args);
    va_end(args);
}

// The cases share one manager: its registry, error history, entry pool and capture live on between
// them. Module 0x2a is registered as "Layer" by the first case and later ones expect that name in
// their texts, so they must run after it in the same process.
class LmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the memory handed to init_taskLock stays valid after this function returns.
        static uint32_t region[64];
        uint32_t size = sizeof region;
        init_taskLock((char *)region, &size);
        ASSERT_EQ(LoggingManager::construct(), 0);
        ASSERT_TRUE(LoggingManager::bAlive);
        // The panic task's start prints the processor it runs on; that line is out before a case
        // captures the console.
        ASSERT_TRUE(eventually([] { return ezvTaskStartsPending() == 0; }));
    }
    void SetUp() override
    {
        pthread_setname_np(pthread_self(), "tLmTest");
        // Each case starts with an empty error history, so lastError() is null until the case, or
        // the manager on its behalf, reports something. The drained entries fill the pool.
        drain(lmErrorHistory());
    }
    // Undoes a frozen clock even when a failed ASSERT left the case early.
    void TearDown() override { zvkhostClockRun(); }

    // Empties a history entry by entry. The pop happens with interrupts locked, because other
    // tasks may log at the same time; the entry is released after the unlock, when no queue holds
    // it any more.
    static void drain(QueueLogInfo &queue)
    {
        for (;;) {
            intLock();
            LogInfo *entry = queue.pop();
            intUnlock(0);
            if (entry == nullptr)
                return;
            LoggingManager::deleteLogInfo(entry);
        }
    }
    // The newest error, or null for an empty history. The entry still belongs to the history and
    // is reused once it drops out, so don't keep the pointer across many reports or a drain.
    static LogInfo *lastError() { return static_cast<LogInfo *>(lmErrorHistory().tail); }
    static std::string text(const LogInfo &entry)
    {
        // Holds the longest body, 700 characters, with room left for the header lines.
        char buffer[1100];
        entry.toString(buffer, sizeof buffer);
        return buffer;
    }
    // The priority of the calling task, which task id 0 stands for; the expected texts need it
    // because the reports are made from this thread.
    static int myPriority()
    {
        int priority = 0;
        taskPriorityGet(0, &priority);
        return priority;
    }
};

TEST_F(LmTest, EntryTextIsExact)
{
    // Succeeds once per process, since a second registration of the same nonzero id is refused.
    ASSERT_EQ(lmcRegister(0x2a, "Layer", nullptr, 0), 0);
    struct Case {
        const char *name;
        int level;
        uint32_t module, sub, time, location;
        int errnoValue, line;
        const char *file, *body, *expected;
    } cases[] = {
        {"a registered module", 8, 0x2a, 3, 90061, 0x1a2000cd, 0x16, 205, "\\vxwIos.cpp", "bad fd 7",
         "\nERROR: mod=Layer sub=0x3 task=tOwner tid=0x1234 pri=70 errno=0x16\n"
         "file=\\vxwIos.cpp:205  (mod=0x1a file=32 line=205) (1 01:01:01)\nbad fd 7\n"},
        {"an unregistered module", 16, 0x77, 0, 0, 0x7f010203, 0, 515, "(unk)", "",
         "\nFATAL: mod=[0x77] sub=0x0 task=tOwner tid=0x1234 pri=70 errno=0x0\n"
         "file=(unk):515  (mod=0x7f file=1 line=515) (0 00:00:00)\n\n"},
        {"the last second of a day", 4096, 0x2a, 0xffffffff, 86399, 0xffffffff, 0x3d0004, 65535, "x.c", "t",
         "\nModule Test: mod=Layer sub=0xffffffff task=tOwner tid=0x1234 pri=70 errno=0x3d0004\n"
         "file=x.c:65535  (mod=0xff file=255 line=65535) (0 23:59:59)\nt\n"},
        {"an unknown level", 3, 0x2a, 1, 3 * 86400 + 600, 0, 0, 0, "y.c", "u",
         "\n(unknown): mod=Layer sub=0x1 task=tOwner tid=0x1234 pri=70 errno=0x0\n"
         "file=y.c:0  (mod=0x0 file=0 line=0) (3 00:10:00)\nu\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by hand and never queued, so the case checks toString and the registry lookup
        // without lmcLog.
        LogInfo entry;
        entry.level = c.level;
        entry.moduleId = c.module;
        entry.subModule = c.sub;
        entry.time = c.time;
        entry.location = c.location;
        entry.errnoValue = c.errnoValue;
        entry.line = c.line;
        entry.file = c.file;
        entry.taskName = "tOwner";
        entry.taskId = 0x1234;
        entry.priority = 70;
        snprintf(entry.text, sizeof entry.text, "%s", c.body);
        EXPECT_EQ(text(entry), c.expected);
    }
}

TEST_F(LmTest, AReportFillsItsEntry)
{
    // Fixes the time so the text can be compared whole; 90061 seconds print as 1 01:01:01.
    zvkhostClockFreeze(90061, 0);
    // Must appear in the text as errno=0x31 and still be set afterwards, although logging may
    // itself make calls that change errno.
    errno = 0x31;
    lmcLog(8, 0x1a2000cd, "C:\\netfw\\platform\\vxwIos.cpp", 205, 0x2a, 5, 9, "descriptor %d of %s", 7, "task");
    EXPECT_EQ(errno, 0x31) << "the caller's errno is given back";
    LogInfo *entry = lastError();
    ASSERT_NE(entry, nullptr);
    char expected[600];
    // The file name is cut at its last backslash, which is kept: the long path shrinks to
    // \vxwIos.cpp. Task name, id and priority are those of the calling thread.
    snprintf(expected, sizeof expected,
             "\nERROR: mod=Layer sub=0x5 task=%s tid=0x%x pri=%d errno=0x31\n"
             "file=\\vxwIos.cpp:205  (mod=0x1a file=32 line=205) (1 01:01:01)\ndescriptor 7 of task\n",
             taskName(0), (unsigned)taskIdSelf(), myPriority());
    EXPECT_EQ(text(*entry), expected);
    // Top byte 0x1a of the location and cause 9. At level 16 the same location gives 0x1a85, so
    // the special numbers do not apply to errors.
    EXPECT_EQ(entry->errorNumber, 0x1a09u);

    lmcLog(8, 0x01000001, "plain.c", 1, 0x2a, 0, 0, "x");
    EXPECT_STREQ(lastError()->file, "plain.c") << "a name without backslash is kept whole";
    lmcLog(8, 0x01000001, nullptr, 1, 0x2a, 0, 0, "x");
    EXPECT_STREQ(lastError()->file, "(unk)");
}

TEST_F(LmTest, ErrorNumbers)
{
    struct {
        int level;
        uint32_t location;
        int cause;
        // At level 16 certain locations have a number of their own, such as 0x1a2000cd with
        // 0x1a85. Otherwise the top byte of the location goes above the low byte of the cause:
        // 0x7f010203 with 9 gives 0x7f09. A top byte of 0xff counts as 0, so 0xff000000 with cause
        // 0x1ff gives 0x00ff.
        uint32_t expected;
    } cases[] = {
        {16, 0x1a2000cd, 0, 0x1a85},   {16, 0x1a2000c6, 0, 0x1a84}, {16, 0x1a200117, 0, 0x1a86},
        {16, 0x1a200137, 0, 0x1a88},   {16, 0x1a20013e, 0, 0x1a89}, {16, 0x11600101, 0, 0x1000},
        {16, 0x19010019, 0, 0x118d},   {16, 0x1901001b, 0, 0x118e}, {16, 0x1a0100c6, 0, 0x11e7},
        {16, 0x1a01010d, 0, 0x11eb},   {16, 0xffffffff, 0, 0x1a8b}, {16, 0x7f010203, 9, 0x7f09},
        {16, 0x1a2000dc, 220, 0x1adc}, {8, 0x1a2000cd, 9, 0x1a09},  {8, 0xff000000, 0x1ff, 0x00ff},
        {4096, 0x11600101, 1, 0x1101},
    };
    for (auto &c : cases)
        EXPECT_EQ(lmErrorNumber(c.level, c.location, c.cause), c.expected)
            << "level " << c.level << " location 0x" << std::hex << c.location;
}

TEST_F(LmTest, HistoriesAndThePool)
{
    for (int k = 0; k < 60; k++)
        lmcLog(8, 0x01000001, "f.c", k, 0x2a, 0, 0, "error %d", k);
    ASSERT_EQ(lmErrorHistory().count, 50);
    int expect = 10;
    for (QueueEntry *e = lmErrorHistory().head; e != nullptr; e = e->next)
        EXPECT_EQ(static_cast<LogInfo *>(e)->line, expect++) << "the 50 most recent, oldest first";
    EXPECT_LE(lmFreeQueue().count, 1) << "each removed entry served the next report";

    drain(lmErrorHistory());
    // 50 entries are released but 11 stay for reuse, so a burst of errors does not keep its memory
    // in the pool.
    EXPECT_EQ(lmFreeQueue().count, 11) << "the pool holds at most 11";

    // The levels below must neither keep an entry nor lose one: whatever a report takes from the
    // pool has to be back when lmcLog returns.
    int freeBefore = lmFreeQueue().count;
    for (int level : {1, 2, 4, 0, 32}) {
        lmcLog(level, 0x01000001, "f.c", 1, 0x2a, 0, 0, "quiet %d", level);
        EXPECT_EQ(lmErrorHistory().count, 0) << "level " << level;
        EXPECT_EQ(lmFreeQueue().count, freeBefore) << "level " << level;
    }

    lmcLog(4096, 0x01000001, "m.c", 3, 0x2a, 0, 0, "module %s", "test");
    // Looks for fragments, since the header also holds the task id and the time. A module test
    // leaves its text in logBuff and adds nothing to the error history.
    EXPECT_NE(strstr(LoggingManager::logBuff, "\nModule Test: mod=Layer"), nullptr) << LoggingManager::logBuff;
    EXPECT_NE(strstr(LoggingManager::logBuff, "\nmodule test\n"), nullptr);
    EXPECT_EQ(lmErrorHistory().count, 0);
    EXPECT_EQ(lmFreeQueue().count, freeBefore);
}

TEST_F(LmTest, TheRegistry)
{
    // The first 18 characters are "A very long module", which is what the report below must show.
    ASSERT_EQ(lmcRegister(0x61, "A very long module name indeed", nullptr, 0), 0);
    lmcLog(8, 0x01000001, "f.c", 1, 0x61, 0, 0, "x");
    EXPECT_NE(text(*lastError()).find("mod=A very long module sub="), std::string::npos) << "cut to 18 characters";

    // Removes the report above, so that lastError() can only be the one about the duplicate.
    drain(lmErrorHistory());
    errno = 0;
    EXPECT_EQ(lmcRegister(0x61, "Again", nullptr, 0), -1);
    EXPECT_EQ(errno, 0x03150001);
    LogInfo *report = lastError();
    ASSERT_NE(report, nullptr) << "the duplicate is reported";
    EXPECT_EQ(report->location, 0x15010864u);
    EXPECT_EQ(report->moduleId, 4u);
    EXPECT_STREQ(report->text, "lmRegister: modId 0x61, name='Again' already registered");
    EXPECT_NE(text(*report).find("mod=Logging Mgr "), std::string::npos) << "the manager registered itself";

    EXPECT_EQ(lmcRegister(0, "zero", nullptr, 0), 0);
    // Id 0 is exempt from the duplicate check, so registering it again succeeds.
    EXPECT_EQ(lmcRegister(0, "zero", nullptr, 0), 0);
}

TEST_F(LmTest, TextsThatDoNotFit)
{
    std::string big(2000, 'x');
    lmcLog(8, 0x01000001, "f.c", 1, 0x2a, 0, 0, "%s", big.c_str());
    // The text stops at 700 characters, cut from 2000, with its terminator inside the array.
    EXPECT_EQ(strlen(lastError()->text), 700u);

    // No format: the words are addresses up to a 0; the list stops after 520 characters.
    int a, b;
    logAddresses(0x01000001, (void *)&a, (void *)&b, (void *)nullptr);
    char expected[300];
    // Each argument gives two lines, its number and address, then the address rounded down to 16
    // bytes: one ending in 7c is shown ending in 70. The casts to unsigned expect 32-bit
    // addresses.
    snprintf(expected, sizeof expected,
             "\narg: %d, addr: 0x%8p\n%8x: invalid ptr, may be a non-pointer argument\n"
             "arg: %d, addr: 0x%8p\n%8x: invalid ptr, may be a non-pointer argument\n",
             1, (void *)&a, (unsigned)((uintptr_t)&a & ~(uintptr_t)15), 2, (void *)&b,
             (unsigned)((uintptr_t)&b & ~(uintptr_t)15));
    EXPECT_STREQ(lastError()->text, expected);
    // 24 addresses and the null pointer that ends the list; the limit must stop the listing long
    // before that end.
    void *many[25];
    for (int k = 0; k < 24; k++)
        many[k] = (void *)(uintptr_t)(0x10000 + k * 16);
    many[24] = nullptr;
    logAddresses(0x01000001, many[0], many[1], many[2], many[3], many[4], many[5], many[6], many[7], many[8], many[9],
                 many[10], many[11], many[12], many[13], many[14], many[15], many[16], many[17], many[18], many[19],
                 many[20], many[21], many[22], many[23], many[24]);
    std::string list = lastError()->text;
    EXPECT_LE(list.size(), 700u);
    EXPECT_NE(list.find("arg: 5,"), std::string::npos);
    // After the leading line feed an argument takes 78 characters in the form shown above. Six
    // make 469, the seventh brings the text to 547, past 520, so an eighth is not started.
    EXPECT_EQ(list.find("arg: 8,"), std::string::npos) << "the list stops once the text passes 520 characters";
}

TEST_F(LmTest, PageHeaderAndTrailer)
{
    // The PJL universal exit sequence, which returns a printer to its job language from whatever
    // it was reading.
    const std::string uel = "\x1b%-12345X";
    // Sent for PJL with the extended header; without the extension a plain printer reset, ESC E,
    // takes its place.
    const std::string partA = uel + "\x1b*z50X" + uel +
                              "@PJL DEFAULT DIAGNOSTICS=OFF\n@PJL DEFAULT JOBCRCMODE=OFF\n@PJL DEFAULT JOBMEDIA=ON\n"
                              "@PJL SET SERVICEMODE=EXIT\n" +
                              uel + "@PJL JOB\n@PJL RESET\n@PJL ENTER LANGUAGE=PCL\n";
    // The PCL page setup. The two forms differ in line spacing and pitch: 6 lines and 10
    // characters per inch when def is set, 8 and 14 otherwise.
    auto partB = [](bool def) {
        return std::string(
                   "\x1b*rB\x1b"
                   "E\x1b&l0O\x1b(8U\x1b&k0G") +
               (def ? "\x1b&l6D" : "\x1b&l8D") + "\x1b&s0C" + (def ? "\x1b(s10H" : "\x1b(s14H");
    };
    struct {
        int pjl, extended, def;
        std::string expected;
    } headers[] = {
        {0, 0, 1, "\r\nQV Netvora ASCII"},
        {0, 1, 0, "\r\nQV Netvora ASCII"},
        {1, 1, 1, partA + partB(true)},
        {1, 1, 0, partA + partB(false)},
        {1, 0, 1,
         "\x1b"
         "E" +
             partB(true)},
    };
    for (auto &h : headers) {
        SCOPED_TRACE(h.expected.substr(0, 8));
        int n = (int)h.expected.size();
        // With no buffer and size 0 the call just returns the length, so a caller can measure
        // first.
        EXPECT_EQ(lmAddDiagPgHeader(nullptr, 0, h.pjl, h.extended, h.def), n);
        char buffer[600];
        memset(buffer, '#', sizeof buffer);
        // One byte more than the length is the smallest size that takes the whole header.
        EXPECT_EQ(lmAddDiagPgHeader(buffer, n + 1, h.pjl, h.extended, h.def), n);
        EXPECT_EQ(std::string(buffer, (size_t)n), h.expected);
        memset(buffer, '#', sizeof buffer);
        // One byte short: the result is still the full length, so a caller tells from result >=
        // size that the header is incomplete.
        EXPECT_EQ(lmAddDiagPgHeader(buffer, n, h.pjl, h.extended, h.def), n);
        // Under PJL the header is written in two steps and the first still fits, so it is there
        // complete; the plain header is a single piece and is left out.
        if (h.pjl)
            EXPECT_EQ(std::string(buffer, h.expected.size() - partB(h.def).size()),
                      h.expected.substr(0, h.expected.size() - partB(h.def).size()))
                << "part A alone when part B does not fit";
        else
            EXPECT_EQ(buffer[0], '#') << "nothing written when the size is no larger than the length";
    }
    struct {
        int pjl, extended;
        std::string expected;
    } trailers[] = {
        {1, 1,
         "\x1b"
         "E" +
             uel + "@PJL EOJ\n" + uel},
        {1, 0,
         "\x1b"
         "E"},
        {0, 1, "\x0c"},
    };
    for (auto &t : trailers) {
        int n = (int)t.expected.size();
        char buffer[100];
        memset(buffer, '#', sizeof buffer);
        // The size that is one too small comes first, while the buffer is still all '#', so a
        // single write would show. Unlike the header, the trailer is written whole or not at all.
        EXPECT_EQ(lmAddDiagPgTrailer(buffer, n, t.pjl, t.extended), n);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(lmAddDiagPgTrailer(buffer, n + 1, t.pjl, t.extended), n);
        EXPECT_EQ(std::string(buffer, (size_t)n), t.expected);
    }
}

TEST_F(LmTest, TheDefaultPage)
{
    bpRecorderConnect();
    ASSERT_EQ(LoggingManager::init(), 0);
    EXPECT_EQ(LoggingManager::errorBehavior, 3u) << "the default behaviour";
    struct {
        // Flags 1 selects PJL and extended its longer header and trailer; with both 0 the page
        // starts with plain text and ends in a form feed.
        uint32_t language, flags, extended;
        const char *start;
        const char *end;
    } cases[] = {
        {0, 0, 0, "\r\nQV Netvora ASCII", "\n\r\x0c"},
        {2, 1, 1, "\x1b%-12345X\x1b*z50X",
         "\n\r\x1b"
         "E\x1b%-12345X@PJL EOJ\n\x1b%-12345X"},
        {7, 1, 0,
         "\x1b"
         "E\x1b*rB",
         "\n\r\x1b"
         "E"},
    };
    for (auto &c : cases) {
        bpRecorderSetFormatValues(c.language, c.flags, c.extended);
        int n = LoggingManager::lmGenerateDefaultDiagPageData(0x1a85, 0x1a2000cd);
        ASSERT_GT(n, 0);
        // The result is the page length and must stay below the buffer size; the string is built
        // from it and does not depend on a terminator.
        ASSERT_LT(n, LoggingManager::sDefaultDiagPageBufSize);
        std::string page(LoggingManager::sDefaultDiagPage, (size_t)n);
        EXPECT_EQ(page.substr(0, strlen(c.start)), c.start);
        EXPECT_EQ(page.substr(page.size() - strlen(c.end)), c.end);
        EXPECT_NE(page.find("\n\r1a85 1a2000cd\n\r"), std::string::npos) << "error number and location";
        EXPECT_NE(page.find("Network Card Diagnostic Page\n"), std::string::npos);
    }
    // The recorder keeps these values, so they are reset for the cases that follow.
    bpRecorderSetFormatValues(0, 0, 0);
}

TEST_F(LmTest, ErrorBehaviourValues)
{
    struct {
        uint32_t value;
        int result;
    } cases[] = {{1, 0}, {6, 0}, {7, -1}, {0, -1}, {100, -1}, {3, 0}};
    // Values 1 and 6 are accepted while 0 and 7 are refused with errno set. The last row puts 3
    // back, so later cases find the default again.
    for (auto &c : cases) {
        errno = 0;
        EXPECT_EQ(LoggingManager::lmSetErrorBehavior(c.value), c.result) << c.value;
        if (c.result != 0) {
            EXPECT_EQ(errno, 0x03130015);
        }
    }
    EXPECT_EQ(LoggingManager::errorBehavior, 3u);
}

TEST_F(LmTest, TheCaptureOfDevLm)
{
    LmHandleInfo *lm = LoggingManager::lmOpen();
    ASSERT_NE(lm, nullptr);
    errno = 0;
    EXPECT_EQ(LoggingManager::lmOpen(), nullptr) << "one opener at a time";
    // 13 is EACCES; the refused open must leave the first handle usable, as the writes below show.
    EXPECT_EQ(errno, 13);
    EXPECT_EQ(LoggingManager::lmDevWrite(lm, "abc", 3), 3);
    // Goes into the same capture right behind the first write, but returns 0 and not the byte
    // count.
    EXPECT_EQ(LoggingManager::lmWrite(5, "de", 2), 0);
    EXPECT_EQ(std::string(LoggingManager::bufTolmek, (size_t)LoggingManager::iBufTolmekLen), "abcde");
    char buffer[8];
    // Nothing comes back although five bytes are captured: reads deliver queued log entries, not
    // what was written.
    EXPECT_EQ(LoggingManager::lmDevRead(lm, buffer, 8), 0);

    std::string big(60000, 'z');
    EXPECT_EQ(LoggingManager::lmDevWrite(lm, big.data(), (int)big.size()), (int)big.size());
    // Five bytes were in already, so 49994 of the 60000 are kept. The write still returns 60000,
    // so a writer does not learn that its text was cut.
    EXPECT_EQ(LoggingManager::iBufTolmekLen, 49999) << "the capture holds 49999 bytes and is never overrun";

    drain(lmErrorHistory());
    // A handle that lmOpen did not give out. Both calls must refuse it and leave an error report,
    // told apart by location.
    LmHandleInfo foreign(nullptr);
    EXPECT_EQ(LoggingManager::lmDevWrite(&foreign, "x", 1), -1);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->location, 0x1501075cu);
    EXPECT_EQ(LoggingManager::lmDevClose(&foreign), -1);
    EXPECT_EQ(lastError()->location, 0x150106a2u);

    EXPECT_EQ(LoggingManager::lmDevClose(lm), 0);
    EXPECT_NE(LoggingManager::lmOpen(), nullptr) << "open again after the close";
    EXPECT_EQ(LoggingManager::iBufTolmekLen, 0) << "an open empties the capture";
    // Closes the second open with the first pointer, which works because the manager hands out the
    // same handle each time.
    EXPECT_EQ(LoggingManager::lmDevClose(lm), 0);
}

// The kept entries queued on the handle come out of "/dev/lm" as their texts, oldest first,
// an entry split across reads; what is left unread goes back to the pool at close.
TEST_F(LmTest, KeptEntriesReadFromDevLm)
{
    ASSERT_EQ(lmcRegister(0x66, "Reader", nullptr, 0), 0);
    std::string want;
    // Each body is over 400 characters long, so no entry fits one 300 byte read, and the letters
    // a, b and c show any mix-up of the order.
    for (int n = 0; n < 3; n++) {
        lmcLog(LM_LEVEL_ERROR, 0x66010001u + n, "r.c", n, 0x66, 0, 0, "%s %d", std::string(400, 'a' + n).c_str(), n);
        char text[1200];
        // The expected text is taken from the entry itself right after the report, while it is
        // still the newest.
        lastError()->toString(text, sizeof text);
        want += text;
    }
    lmcLog(LM_LEVEL_ERROR, 0x67010001u, "s.c", 1, 0x67, 0, 0, "not this one");

    LmHandleInfo *lm = LoggingManager::lmOpen();
    ASSERT_NE(lm, nullptr);
    // Picks by module: the entry of 0x67 stays out, and the result is the number queued.
    EXPECT_EQ(LoggingManager::lmQueueKeptEntries(0x66, false), 3);
    std::string got;
    char piece[300];
    int n;
    // Reads until 0, which means that the queue is empty; an entry's remainder must come before
    // the next entry.
    while ((n = LoggingManager::lmDevRead(lm, piece, sizeof piece)) > 0) {
        EXPECT_LE(n, (int)sizeof piece);
        got.append(piece, (size_t)n);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(lmErrorHistory().count, 4) << "the history keeps its entries";

    // With true the module is ignored, so all four kept entries are queued.
    EXPECT_EQ(LoggingManager::lmQueueKeptEntries(0, true), 4);
    // Leaves the first entry half read, so the close has both a partly read entry and waiting ones
    // to release.
    EXPECT_EQ(LoggingManager::lmDevRead(lm, piece, 10), 10);
    EXPECT_EQ(LoggingManager::lmDevClose(lm), 0);
    EXPECT_EQ(lm->queue.count, 0) << "the unread entries are released";
    EXPECT_EQ(lmFreeQueue().count, kLmFreeMax) << "copies back in the pool";
    ASSERT_NE(LoggingManager::lmOpen(), nullptr);
    EXPECT_EQ(LoggingManager::lmDevRead(lm, piece, sizeof piece), 0) << "a new open starts with nothing half read";
    EXPECT_EQ(LoggingManager::lmDevClose(lm), 0);
}

TEST_F(LmTest, CommaTokens)
{
    // Blanks after a comma are skipped but blanks at the start of the text stay, hence " lead".
    // Neighbouring commas give no empty token, while "a, " ends in one, because the blank counts
    // as a token before it is skipped.
    struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"Layer", {"Layer"}},
        {"Layer, 1,  two,\tthree", {"Layer", "1", "two", "three"}},
        {" lead,,b", {" lead", "b"}},
        {",,", {}},
        {"", {}},
        {"a, ", {"a", ""}},
    };
    for (auto &c : cases) {
        // A writable copy, since firstToken takes a char pointer and the table holds literals.
        char text[64];
        snprintf(text, sizeof text, "%s", c.text);
        std::vector<std::string> got;
        // nextToken has no argument, so the position is kept inside the manager and one text must
        // be finished before another is begun.
        for (char *t = LoggingManager::firstToken(text); t != nullptr; t = LoggingManager::nextToken())
            got.push_back(t);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
}

TEST_F(LmTest, SavedProgramCounter)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    uint32_t pc = LoggingManager::lmPCGet(taskIdSelf());
    // Brings the message out of the stdio buffer before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "taskRegsGet: Not implemented\n");
    // The 0 says that no program counter is known, so callers must not take it for an address.
    EXPECT_EQ(pc, 0u) << "no register set is kept";
}

} // namespace
