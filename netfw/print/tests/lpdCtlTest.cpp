// The LPD server's byte-level rules on tables: control files and subcommand lines (whole and
// in random pieces), command lines, the string forms, the text prefix, the banner page and the
// queue-state text. Inputs sit in blocks of exactly their length.
#include <string.h>

#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lpdCtl.h"

namespace {

// Parses data the way the server's receive path does: pieces arrive, the untaken rest waits
// for the next one.
int parseAll(lpdJobFields_t *f, const std::string &data, int *taken)
{
    std::unique_ptr<char[]> block(new char[data.size() + 1]);
    memcpy(block.get(), data.data(), data.size());
    return lpdPortParseLines(f, block.get(), (int)data.size(), taken);
}

int parsePieces(lpdJobFields_t *f, const std::string &data, std::mt19937 &random)
{
    std::string pending;
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::uniform_int_distribution<size_t>(1, 40)(random);
        pending += data.substr(at, n);
        at += n;
        int taken = 0;
        if (parseAll(f, pending, &taken) != 0)
            return LPD_FAILED;
        pending.erase(0, (size_t)taken);
    }
    return pending.empty() ? 0 : 1;
}

TEST(LpdControlFile, FieldsKeepTheirLineFeedWhenTheyFit)
{
    struct Case {
        std::string file;
        std::string jobClass, host, jobName, bannerUser, user;
    } cases[] = {
        {"Hlab\nPann\nJreport.txt\nLann\n", "", "lab\n", "report.txt\n", "ann\n", "ann\n"},
        {"Cx\tA\nHh\nNignored\nUdfA001lab\n", "x A\n", "h\n", "", "", ""},
        // 31 bytes at most: a longer value is cut and keeps no line feed.
        {"H" + std::string(40, 'h') + "\n", "", std::string(31, 'h'), "", "", ""},
        {"J" + std::string(98, 'j') + "\n", "", "", std::string(98, 'j') + "\n", "", ""},
        {"J" + std::string(99, 'j') + "\n", "", "", std::string(99, 'j'), "", ""},
        // A line longer than 191 characters: the rest up to its line feed is skipped.
        {"P" + std::string(300, 'p') + "\nHnext\n", "", "next\n", "", "", std::string(31, 'p')},
        // After a byte-4 line every P line also gives the banner user.
        {"\x04"
         "12\nPbob\n",
         "", "", "", "bob\n", "bob\n"},
    };
    for (const Case &c : cases) {
        lpdJobFields_t f = {};
        int taken = 0;
        ASSERT_EQ(parseAll(&f, c.file, &taken), 0) << c.file;
        EXPECT_EQ(taken, (int)c.file.size()) << c.file;
        EXPECT_EQ(f.jobClass, c.jobClass) << c.file;
        EXPECT_EQ(f.host, c.host) << c.file;
        EXPECT_EQ(f.jobName, c.jobName) << c.file;
        EXPECT_EQ(f.bannerUser, c.bannerUser) << c.file;
        EXPECT_EQ(f.user, c.user) << c.file;
        // The same file in random pieces gives the same fields.
        std::mt19937 random(7);
        for (int round = 0; round < 20; round++) {
            lpdJobFields_t g = {};
            ASSERT_EQ(parsePieces(&g, c.file, random), 0) << c.file;
            EXPECT_EQ(std::string(g.host), f.host) << c.file;
            EXPECT_EQ(std::string(g.user), f.user) << c.file;
            EXPECT_EQ(std::string(g.jobName), f.jobName) << c.file;
            EXPECT_EQ(std::string(g.bannerUser), f.bannerUser) << c.file;
        }
    }
}

TEST(LpdControlFile, SubcommandLinesAndTheirCounts)
{
    struct Case {
        std::string line;
        int result;
        uint32_t ctlLength, dataLength;
        const char *lastCtl, *lastData;
    } cases[] = {
        {"\x02"
         "123 cfA001lab\n",
         0, 123, 0,
         "\x02"
         "123 cfA001lab\n",
         ""},
        {"\x03"
         "4294967295 dfA001lab\n",
         0, 0, 4294967295u, "",
         "\x03"
         "4294967295 dfA001lab\n"},
        {"\x03"
         "4294967296 dfA001lab\n",
         LPD_FAILED, 0, 0, "", ""}, // past 32 bits
        {"\x03"
         "99999999999999999999 d\n",
         LPD_FAILED, 0, 0, "", ""},
        {"\x02"
         "12x cfA\n",
         LPD_FAILED, 0, 0, "", ""}, // no space after the digits
        {"\x02"
         "12\n",
         LPD_FAILED, 0, 0, "", ""},
        {"\x04"
         "12\n",
         0, 0, 0,
         "\x04"
         "12\n",
         ""}, // the variant: 0 without a space
        {"\x04"
         "12 cfA\n",
         0, 12, 0,
         "\x04"
         "12 cfA\n",
         ""},
        {"\x05"
         "77 dfA\n",
         0, 0, 0, "", "77 dfA\n"}, // the digits are not the length
    };
    for (const Case &c : cases) {
        lpdJobFields_t f = {};
        int taken = 0;
        EXPECT_EQ(parseAll(&f, c.line, &taken), c.result) << c.line;
        if (c.result != 0)
            continue;
        EXPECT_EQ(f.ctlLength, c.ctlLength) << c.line;
        EXPECT_EQ(f.dataLength, c.dataLength) << c.line;
        EXPECT_STREQ(f.lastCtlSub, c.lastCtl) << c.line;
        EXPECT_STREQ(f.lastDataSub, c.lastData) << c.line;
    }
}

TEST(LpdControlFile, TerminatorAndBounds)
{
    // The terminating zero byte is taken and releases the reply; the bytes after it are not.
    lpdJobFields_t f = {};
    f.replyDeferred = 1;
    int taken = 0;
    ASSERT_EQ(parseAll(&f,
                       std::string("Hh\n\0\x03"
                                   "5 d\n",
                                   9),
                       &taken),
              0);
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(f.replyDeferred, 0);
    EXPECT_EQ(f.dataLength, 0u);
    // Without it the reply stays deferred and an unfinished line waits.
    f = {};
    f.replyDeferred = 1;
    ASSERT_EQ(parseAll(&f, "Hh\nPpa", &taken), 0);
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(f.replyDeferred, 1);
    EXPECT_STREQ(f.user, "");
    // Empty data fails.
    EXPECT_EQ(parseAll(&f, "", &taken), LPD_FAILED);
    // More than 1024 bytes: at most the first 1024 are looked at, the rest stays.
    f = {};
    f.replyDeferred = 1;
    std::string big = "Hh\n" + std::string(2000, 'x') + "\n";
    ASSERT_EQ(parseAll(&f, big, &taken), 0);
    EXPECT_LE(taken, 1024);
    EXPECT_GT(taken, 3);
    EXPECT_EQ(f.replyDeferred, 1) << "the cut is no terminator";
}

TEST(LpdCommandLine, QueueOperand)
{
    struct Case {
        std::string line;
        int length;
        const char *name;
        const char *next; // the first further operand
    } cases[] = {
        {"\x02text\n", 4, "TEXT", ""},
        {"\x03raw\n", 3, "RAW", ""},
        {"\x05"
         "auto root 12 13\n",
         4, "AUTO", "root"}, // remove-jobs: agent, then job numbers
        {"\x04"
         "BinPs2 a\n",
         6, "BINPS2", "a"},
        {"\x02\n", 0, "", ""},
        {"\x02text", -1, "", ""}, // no line feed yet
        {"\x02" + std::string(300, 'q') + "\n", -1, "", ""}, // the line feed beyond 288 bytes
    };
    for (const Case &c : cases) {
        char name[64] = {};
        int rest = 0;
        std::unique_ptr<char[]> block(new char[c.line.size()]);
        memcpy(block.get(), c.line.data(), c.line.size());
        int n = lpdCmdQueueName(block.get(), (int)c.line.size(), name, sizeof name, &rest);
        EXPECT_EQ(n, c.length) << c.line;
        if (n < 0)
            continue;
        EXPECT_STREQ(name, c.name) << c.line;
        char word[32];
        lpdCmdNextOperand(block.get(), (int)c.line.size(), &rest, word, sizeof word);
        EXPECT_STREQ(word, c.next) << c.line;
    }
}

TEST(LpdStrings, DisplayedAndSentForms)
{
    struct Case {
        const char *displayed;
        std::string sent;
    } cases[] = {
        {"\\1BE",
         "\x1b"
         "E"},
        {"\\1be",
         "\x1b"
         "e"},
        {"\\1b\\1B", "\x1b\x1b"},
        {"\\zz", "\\zz"}, // not hexadecimal: unchanged
        {"\\1", "\\1"},
        {"a\\", "a\\"},
        {"\\0D\\0A", "\r\n"},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        char out[64];
        int n = mirl_ConvertQStrToChar(c.displayed, out, sizeof out);
        EXPECT_EQ(std::string(out, (size_t)n), c.sent) << c.displayed;
    }
    char shown[16];
    mirl_ConvertCharToQStr(
        "a\x1b"
        "E\x7f",
        shown, sizeof shown);
    EXPECT_STREQ(shown, "a\\1BE\\7F");
    mirl_ConvertCharToQStr("\x1b\x1b\x1b", shown, 8); // an escape that does not fit is left out
    EXPECT_STREQ(shown, "\\1B\\1B");
    EXPECT_EQ(mirl_convertHex2C("7f"), 0x7f);
    struct Name {
        const char *name;
        int result;
    } names[] = {{"Queue 1", 0}, {"", 0}, {"a+b", -1}, {"x_y", -1}, {"tab\t", -1}};
    for (const Name &n : names)
        EXPECT_EQ(validateLpdEntry(n.name), n.result) << n.name;
}

TEST(LpdJobBytes, TextPrefixAndBanner)
{
    char out[512];
    int n = lpdPortInitPrinterForText(2, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n),
              "\x1b"
              "E\x1b&k2G");
    n = lpdPortInitPrinterForText(3, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), "\x1b%-12345X\x1b&k2G");

    lpdJobFields_t f = {};
    int taken = 0;
    ASSERT_EQ(parseAll(&f, "Hlab\nPann\nJdoc\nLann\n", &taken), 0);
    n = lpdBuildBanner(&f, 6, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n),
              "\x1b"
              "E User: ann\n\r Host: lab\n\r Class: \r\n Job: doc\n\r\f\x1b"
              "E");
    n = lpdBuildBanner(&f, 3, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n),
              "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\r User: ann\n\r Host: lab\n\r "
              "Class: \r\n Job: doc\n\r\f\x1b%-12345X");
    EXPECT_EQ(lpdBuildBanner(&f, 3, out, 20), -1);
}

TEST(LpdJobBytes, QueueStateText)
{
    char out[600];
    const char *none[8] = {};
    struct Case {
        int type;
        const char *text;
    } cases[] = {{0, " Raw\n"}, {1, " Text\n"}, {2, " Auto\n"}, {3, " BINPS\n"}, {9, " Raw\n"}};
    for (const Case &c : cases) {
        int n = lpdQueueStateText(0, none, 0, c.type, out, sizeof out);
        EXPECT_EQ(std::string(out, (size_t)n), std::string("Netvora lpd: no jobs queued on the port") + c.text);
    }
    // A current job without labels still answers the no-jobs line.
    int n = lpdQueueStateText(1, none, 0, 1, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), "Netvora lpd: no jobs queued on the port Text\n");
    char labels[8][LPD_LABEL_SIZE];
    const char *slots[8] = {};
    for (int i = 0; i < 8; i++) {
        lpdMakeLabel(i == 2 ? "10.0.0.2" : "fe80:0000:0000:0000:0211:22ff:fe33:4455%eth0-long", labels[i]);
        slots[i] = i == 5 ? nullptr : labels[i];
    }
    EXPECT_STREQ(labels[2], "10.0.0.2 lpd Service");
    EXPECT_EQ(strlen(labels[0]), (size_t)LPD_LABEL_SIZE - 1) << "a long address is cut, the label kept";
    EXPECT_EQ(std::string(labels[0]).substr(LPD_LABEL_SIZE - 13), " lpd Service");
    n = lpdQueueStateText(1, slots, 2, 0, out, sizeof out);
    EXPECT_EQ(n, LPD_QSTATE_MAX) << "seven long labels pass 432 characters: cut";
    std::string text(out, (size_t)n);
    EXPECT_EQ(text.rfind("\rWaiting connection from  fe80", 0), 0u) << text;
    EXPECT_NE(text.find("Active connection from  10.0.0.2 lpd Service"), std::string::npos) << text;
    const char *one[8] = {nullptr, labels[2]};
    n = lpdQueueStateText(1, one, 1, 0, out, sizeof out);
    EXPECT_EQ(std::string(out, (size_t)n), "\rActive connection from  10.0.0.2 lpd Service");
}

} // namespace
