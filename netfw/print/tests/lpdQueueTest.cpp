// The LPD queues over the data manager and real sessions: creation, the validation of every
// configurator change, the look-ups, the command's queue and the strings added to a job.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "lpdQueue.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "tmTestSupport.h"

namespace {

// Each test gets the four built-in queues and drives changes through real configurator sessions,
// reading the result back from the data manager. The helpers form one path: addString and addQueue
// lay out a record and hand it to change, which returns the handler's verdict, while stringRow
// reads the stored row directly. Tests build on their own earlier changes, so the order of
// statements inside a test matters.
class LpdQueues : public TmFixture {
protected:
    void SetUp() override
    {
        // A failed assertion here is fatal, so gtest skips the test body instead of running it
        // without queues.
        TmFixture::SetUp();
        ASSERT_EQ(lpdCreateQueues(), 0);
        ASSERT_EQ(lpdRegisterQueues(), 0);
    }
    // One change through a read-write session, committed when accepted; the handler's result.
    int change(uint32_t key, const void *value, uint32_t length, uint32_t row)
    {
        // The returned value is the verdict of tmSet alone; a commit that fails is reported as a
        // test failure but does not alter the result. The length must not exceed
        // LPD_STRING_EXPANDED, the size of the local copy.
        int error = 0;
        void *s = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
        EXPECT_NE(s, nullptr);
        tmSessionObject_t o;
        char copy[LPD_STRING_EXPANDED] = {};
        memcpy(copy, value, length);
        // The default queue's name is a plain string; the queue and string tables take whole
        // records addressed by row.
        if (key == mirlKeyLPDDefaultQueue)
            tmFillSessObjString(&o, key, copy, length, 0, 0);
        else
            tmFillSessObjStruct(&o, key, copy, length, row != 0 ? 1 : 0, row);
        int r = tmSet(s, &o);
        // A refused change is aborted, so a test can try the same row again, as QueueChanges does
        // with row 6.
        if (r == 0)
            EXPECT_EQ(tmCommit(s, &error), 0) << error;
        else
            tmAbort(s);
        return r;
    }
    int addString(uint32_t row, const char *name, const char *value)
    {
        char e[LPD_STRING_EXPANDED] = {};
        // The value starts at byte 33, right behind the name field. A name of 33 or more
        // characters fills that field without a terminating zero, which is how the 40-character
        // name in StringChanges tests the cut.
        strncpy(e, name, 33);
        strncpy(e + 33, value, 240);
        return change(mirlKeyLPDQueueStrings, e, sizeof e, row);
    }
    int addQueue(uint32_t row, const char *name, const char *prepend, const char *append, uint32_t type)
    {
        // The zeroed record supplies the terminators, as strncpy adds none when the text fills its
        // field. An empty name asks for the row to be deleted.
        lpdQueueRecord_t q = {};
        strncpy(q.name, name, 33);
        strncpy(q.prepend, prepend, 33);
        strncpy(q.append, append, 33);
        q.processing = type;
        return change(mirlKeyLPDQueueEntries, &q, sizeof q, row);
    }
    // Gives the row as name=value, so a cleared row reads as a lone "=".
    std::string stringRow(uint32_t row)
    {
        char stored[LPD_STRING_RECORD] = {};
        EXPECT_EQ(dmGetStruct(mirlKeyLPDQueueStrings, stored, sizeof stored, row), LPD_STRING_RECORD);
        return std::string(stored) + "=" + std::string(stored + 33);
    }
};

TEST_F(LpdQueues, BuiltInRowsAndDefaultQueue)
{
    const char *names[] = {"RAW", "TEXT", "AUTO", "BINPS"};
    // The processing type of a built-in queue equals its row: RAW 0, TEXT 1, AUTO 2, BINPS 3. The
    // remaining rows start empty with type 0.
    for (uint32_t i = 0; i < LPD_QUEUE_ROWS; i++) {
        lpdQueueRecord_t q = {};
        ASSERT_EQ(dmGetStruct(mirlKeyLPDQueueEntries, &q, sizeof q, i), LPD_QUEUE_RECORD);
        EXPECT_STREQ(q.name, i < 4 ? names[i] : "") << i;
        EXPECT_EQ(q.processing, i < 4 ? i : 0u) << i;
    }
    char def[33] = {};
    ASSERT_GE(dmGetString(mirlKeyLPDDefaultQueue, def, sizeof def, 0), 0);
    EXPECT_STREQ(def, "AUTO");
    // The record functions' own limits.
    char big[200] = {};
    // Each call breaks one limit: a length of 105 where the next call passes 104, then row 10,
    // then a null pointer.
    EXPECT_EQ(lpdSet(big, big, mirlKeyLPDQueueEntries, 105, 0), LPD_E_LENGTH);
    EXPECT_EQ(lpdSet(big, big, mirlKeyLPDQueueEntries, 104, 10), LPD_E_ROW);
    EXPECT_EQ(lpdSet(nullptr, big, mirlKeyLPDQueueEntries, 104, 0), LPD_E_MISSING);
    EXPECT_EQ(lpdGet(big, big, mirlKeyLPDQueueStrings, 113, 0), LPD_E_LENGTH);
}

TEST_F(LpdQueues, QueueChanges)
{
    // The strings come first, because a queue may only name strings that exist.
    ASSERT_EQ(addString(0, "reset", "\\1BE"), 0);
    ASSERT_EQ(addString(1, "ff", "\\0C"), 0);
    struct Case {
        uint32_t row;
        const char *name, *prepend, *append;
        int result;
    } cases[] = {
        {4, "Letters", "reset", "ff", 0},
        {5, "Both", "reset+ff", "", 0},
        {6, "letters", "", "", LPD_E_DUPLICATE}, // the same name in a row below
        {6, "bad_name", "", "", LPD_E_QUEUE_NAME},
        {6, "Plus", "+", "", LPD_E_UNKNOWN_NAME},
        {6, "Gap", "reset++ff", "", LPD_E_UNKNOWN_NAME},
        {6, "Prefix", "res", "", LPD_E_UNKNOWN_NAME}, // list names compare exactly
        {6, "Nosuch", "", "nothere", LPD_E_UNKNOWN_NAME},
        {2, "", "", "", LPD_E_BUILT_IN}, // AUTO cannot be deleted
        {0, "", "", "", LPD_E_BUILT_IN},
    };
    // Cases run in order and accepted ones stay: "letters" in row 6 is a duplicate only because
    // row 4 already holds "Letters", names being compared without regard to case.
    for (const Case &c : cases)
        EXPECT_EQ(addQueue(c.row, c.name, c.prepend, c.append, 1), c.result) << c.name << " row " << c.row;
    // The default queue: only an existing queue, and it cannot be deleted.
    EXPECT_EQ(change(mirlKeyLPDDefaultQueue, "NOSUCH", 7, 0), LPD_E_UNKNOWN_NAME);
    EXPECT_EQ(change(mirlKeyLPDDefaultQueue, "", 1, 0), LPD_E_NO_DEFAULT);
    // The length counts the terminating zero: four letters and one. From here row 5 is the default
    // queue, so deleting it is refused while row 4 can go.
    EXPECT_EQ(change(mirlKeyLPDDefaultQueue, "Both", 5, 0), 0);
    EXPECT_EQ(addQueue(5, "", "", "", 0), LPD_E_DEFAULT_QUEUE);
    EXPECT_EQ(addQueue(4, "", "", "", 0), 0);
    lpdQueueRecord_t q = {};
    ASSERT_EQ(dmGetStruct(mirlKeyLPDQueueEntries, &q, sizeof q, 4), LPD_QUEUE_RECORD);
    EXPECT_STREQ(q.name, "");
}

TEST_F(LpdQueues, StringChanges)
{
    EXPECT_EQ(addString(0, "one", "first"), 0);
    EXPECT_EQ(addString(1, "one", "again"), LPD_E_DUPLICATE);
    EXPECT_EQ(addString(1, "bad+name", "x"), LPD_E_STRING_NAME);
    // The value is cut to 80 characters and the name to 32.
    EXPECT_EQ(addString(1, std::string(40, 'n').c_str(), std::string(200, 'v').c_str()), 0);
    EXPECT_EQ(stringRow(1), std::string(32, 'n') + "=" + std::string(80, 'v'));
    // Written below an empty row, the string moves to the nearest one and is kept whole.
    EXPECT_EQ(addString(5, "late", "kept"), 0);
    // Rows 2, 3 and 4 were all empty; the string lands in row 4, next to the requested 5, and not
    // in the first free row.
    EXPECT_EQ(stringRow(4), "late=kept");
    EXPECT_EQ(stringRow(2), "=");
    EXPECT_EQ(stringRow(5), "=");
    // An empty name clears the row.
    EXPECT_EQ(addString(0, "", ""), 0);
    EXPECT_EQ(stringRow(0), "=");
    char expanded[LPD_STRING_EXPANDED] = {};
    EXPECT_EQ(lpdQgetValue(mirlKeyLPDQueueStrings, expanded, sizeof expanded, 4), 0);
    EXPECT_STREQ(expanded + 33, "kept");
    // The same row is refused when the buffer length is 114 instead of the expanded size.
    EXPECT_EQ(lpdQgetValue(mirlKeyLPDQueueStrings, expanded, 114, 4), LPD_FAILED);
}

TEST_F(LpdQueues, LookUpsAndTheCommandsQueue)
{
    ASSERT_EQ(addQueue(4, "Letters", "", "", 1), 0);
    struct Case {
        const char *name;
        int result, port;
        const char *queue;
    } finds[] = {
        {"text2", 0, 2, "TEXT"},   {"TEX", 0, 1, "TEXT"},         {"raw0", LPD_E_NOT_FOUND, 1, ""},
        {"binps9", 0, 9, "BINPS"}, {"", LPD_E_EMPTY_NAME, 1, ""}, {"let", 0, 1, "Letters"},
        {"R", 0, 1, "RAW"},
    };
    // A name matches without regard to case and may be shortened, so "let" finds Letters. One
    // trailing digit selects the port: "text2" gives TEXT and port 2, but "raw0" is not found.
    for (const Case &c : finds) {
        lpdQueueRecord_t q = {};
        // The odd starting value proves that the port is written even when the look-up fails,
        // where it becomes 1.
        int port = 77;
        EXPECT_EQ(lpd_printFindQueue(c.name, &q, &port), c.result) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        if (c.result == 0) {
            EXPECT_STREQ(q.name, c.queue) << c.name;
        }
        // The same through a session of its own.
        port = 77;
        EXPECT_EQ(mirl_printFindQueue(nullptr, c.name, &q, &port), c.result) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
    }
    struct Command {
        std::string line;
        int type, port;
        const char *queue;
    } commands[] = {
        {"\x02text2\n", 1, 2, "TEXT"},
        {"\x02raw0\n", 2, 1, "AUTO"}, // unknown: the default queue
        {"\x05"
         "raw root 12\n",
         0, 1, "RAW"}, // operands after a space
        {"\x03letters\n", 1, 1, "Letters"},
    };
    for (const Command &c : commands) {
        int type = -1, port = -1;
        char queue[33] = {};
        lpdTaskDeterminQInfo(c.line.data(), (int)c.line.size(), &type, queue, &port);
        EXPECT_EQ(type, c.type) << c.line;
        EXPECT_EQ(port, c.port) << c.line;
        EXPECT_STREQ(queue, c.queue) << c.line;
    }
    // With neither the name nor the default queue found: AUTO, type 2, port 1.
    ASSERT_EQ(change(mirlKeyLPDDefaultQueue, "Letters", 8, 0), 0);
    // Written straight to the data manager, because a session would refuse a default queue that
    // does not exist.
    ASSERT_GE(dmSetString(mirlKeyLPDDefaultQueue, "gone", 0), 0);
    int type = -1, port = -1;
    char queue[33] = {};
    // The length 8 is the command byte, six letters and the line feed.
    lpdTaskDeterminQInfo("\x02nosuch\n", 8, &type, queue, &port);
    EXPECT_EQ(type, 2);
    EXPECT_STREQ(queue, "AUTO");
}

TEST_F(LpdQueues, StringBytesOfAJob)
{
    ASSERT_EQ(addString(0, "reset", "\\1BE"), 0);
    ASSERT_EQ(addString(1, "hi", "hello\\0D\\0A"), 0);
    ASSERT_EQ(addString(2, "long", std::string(80, 'x').c_str()), 0);
    ASSERT_EQ(addQueue(4, "Pre", "reset+hi", "hi+reset", 0), 0);
    std::string longList = "long+long+long+long+long+long+long+long+long";
    ASSERT_EQ(addQueue(5, "Many", "", "long+long+long+long+long+long", 0), 0);
    char out[1024];
    // The second argument picks the list: 0 the prepended strings, 1 the appended ones. Items are
    // joined in list order after their escapes are turned into bytes, so "reset+hi" yields the
    // escape byte, E, then hello and its line end.
    int n = lpdQueueStringBytes("Pre", 0, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n),
              "\x1b"
              "Ehello\r\n");
    n = lpdQueueStringBytes("Pre", 1, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n),
              "hello\r\n\x1b"
              "E");
    n = lpdQueueStringBytes("TEXT", 1, out, sizeof out);
    EXPECT_EQ(n, 0);
    // The shortened name finds "Many", whose list repeats an 80-character string six times: 6 x 80
    // = 480 bytes.
    n = lpdQueueStringBytes("Man", 1, out, sizeof out);
    EXPECT_EQ(n, 480);
    // A string deleted since is skipped.
    ASSERT_EQ(addString(0, "", ""), 0);
    // The queue still lists "reset" after the string is gone, so only "hi" contributes.
    n = lpdQueueStringBytes("Pre", 0, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), "hello\r\n");
}

} // namespace
