// The TFTP configuration file's lines without the platform: the reader fed whole and in random
// pieces gives the same lines (ends, cuts, numbers), the labels (secrets left out), the
// transfer error codes and the warnings each parse or apply result gives.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "qvUtilLine.h"
#include "tftpCfgLines.h"

namespace {

struct Seen {
    int number;
    std::string text;
    bool tooLong;
};

void collect(void *context, const TftpCfgLine *line)
{
    EXPECT_EQ(strlen(line->text), line->length) << "the line is terminated at its length";
    static_cast<std::vector<Seen> *>(context)->push_back({line->number, line->text, line->tooLong != 0});
}

std::vector<Seen> readWhole(const std::string &file)
{
    std::vector<Seen> out;
    TftpCfgLineReader r;
    tftpCfgLineReaderInit(&r);
    tftpCfgLineFeed(&r, (const uint8_t *)file.data(), file.size(), collect, &out);
    tftpCfgLineFinish(&r, collect, &out);
    return out;
}

// The same file in pieces of 0 to 40 bytes (a CR LF pair split too).
std::vector<Seen> readInPieces(const std::string &file, std::mt19937 &random)
{
    std::vector<Seen> out;
    TftpCfgLineReader r;
    tftpCfgLineReaderInit(&r);
    size_t at = 0;
    while (at < file.size()) {
        size_t n = std::min(file.size() - at, (size_t)(random() % 41));
        tftpCfgLineFeed(&r, (const uint8_t *)file.data() + at, n, collect, &out);
        at += n;
    }
    tftpCfgLineFinish(&r, collect, &out);
    return out;
}

struct ReaderCase {
    const char *what;
    std::string file;
    std::vector<Seen> lines;
};

const std::string k300 = std::string(300, 'x');
const std::string k600 = std::string(600, 'y');

TEST(TftpCfgLineReader, LinesAreTheSameInEveryPieceSplit)
{
    const ReaderCase cases[] = {
        {"LF ends", "a 1\nb 2\n", {{1, "a 1", false}, {2, "b 2", false}}},
        {"CR LF is one end", "a 1\r\nb 2\r\n", {{1, "a 1", false}, {2, "b 2", false}}},
        {"a CR alone ends", "a\rb\r", {{1, "a", false}, {2, "b", false}}},
        {"LF CR gives an empty line", "a\n\rb\n", {{1, "a", false}, {2, "", false}, {3, "b", false}}},
        {"empty lines are counted", "\n\na\n", {{1, "", false}, {2, "", false}, {3, "a", false}}},
        {"a last line without its end", "a\nlast", {{1, "a", false}, {2, "last", false}}},
        {"nothing", "", {}},
        {"281 characters fit", std::string(281, 'z') + "\n", {{1, std::string(281, 'z'), false}}},
        {"282 are cut", std::string(282, 'z') + "\n", {{1, std::string(281, 'z'), true}}},
        {"300 then a short one", k300 + "\nok 1\n", {{1, k300.substr(0, 281), true}, {2, "ok 1", false}}},
        {"600 without an end", k600, {{1, k600.substr(0, 281), true}}},
        {"tabs and bytes above 127 stay", "a\tb\xe9\n", {{1, "a\tb\xe9", false}}},
    };
    std::mt19937 random(99);
    for (const ReaderCase &c : cases) {
        std::vector<Seen> whole = readWhole(c.file);
        ASSERT_EQ(whole.size(), c.lines.size()) << c.what;
        for (size_t i = 0; i < whole.size(); i++) {
            EXPECT_EQ(whole[i].number, c.lines[i].number) << c.what << " line " << i;
            EXPECT_EQ(whole[i].text, c.lines[i].text) << c.what << " line " << i;
            EXPECT_EQ(whole[i].tooLong, c.lines[i].tooLong) << c.what << " line " << i;
        }
        for (int round = 0; round < 50; round++) {
            std::vector<Seen> split = readInPieces(c.file, random);
            ASSERT_EQ(split.size(), whole.size()) << c.what << " round " << round;
            for (size_t i = 0; i < split.size(); i++) {
                EXPECT_EQ(split[i].number, whole[i].number) << c.what;
                EXPECT_EQ(split[i].text, whole[i].text) << c.what;
                EXPECT_EQ(split[i].tooLong, whole[i].tooLong) << c.what;
            }
        }
    }
}

TEST(TftpCfgLineReader, Labels)
{
    struct {
        int number;
        std::string text;
        int secret;
        const char *label;
    } cases[] = {
        {1, "sys-location lab", 0, "1: sys-location lab"},
        {12, "sys-location a rather long location text", 0, "12: sys-location a rather long"},
        {3, "passwd secret secret", 1, "3: passwd"},
        {4, "  set-cmnty-name private", 1, "4:   set-cmnty-name"},
        {5, "", 0, "5: "},
        {123456789, k300, 0, "123456789: xxxxxxxxxxxxxxxxxxx"},
    };
    for (const auto &c : cases) {
        TftpCfgLine line = {};
        line.number = c.number;
        line.length = c.text.size() > TFTP_CFG_LINE_KEEP ? TFTP_CFG_LINE_KEEP : c.text.size();
        memcpy(line.text, c.text.data(), line.length);
        char label[TFTP_CFG_LABEL_MAX + 1];
        memset(label, '#', sizeof label);
        tftpCfgLabel(&line, c.secret, label);
        EXPECT_STREQ(label, c.label);
        EXPECT_LE(strlen(label), (size_t)TFTP_CFG_LABEL_MAX);
    }
}

TEST(TftpCfgLineReader, TransferErrorCodes)
{
    struct {
        const char *text;
        int code;
        const char *shown;
        uint32_t warning;
        int result;
    } cases[] = {
        {"tftp transfer failed: error 0x4b0009\n", 9, "1: File not found", 79, -1},
        {"tftp transfer failed: error 0x4b0007\n", 7, "Timed out", 80, -22},
        {"tftp transfer failed: error 0x4b0010\n", 16, "TFTP Error", 79, -8},
        {"tftp transfer failed: error 0x4b000f\n", 15, "7: No such user", 79, -7},
        {"tftp transfer failed: error 0x4b0008\n", 8, "Undefined error code", 79, -8},
        {"tftp transfer failed: error 0x4b0000\n", 0, "TFTP Error", 80, -8},
        {"error 0x0 then 0x4B0001", 1, "Invalid Argument", 80, -16},
        {"no number here", -1, "TFTP Error", 80, -8},
        {"error 0x", -1, "TFTP Error", 80, -8},
        {"error 0x30", 0x30, "TFTP Error", 79, 8 - 0x30},
    };
    for (const auto &c : cases) {
        int code = tftpCfgErrorCode(c.text);
        EXPECT_EQ(code, c.code) << c.text;
        TftpCfgTransferError e = tftpCfgTransferError(code);
        EXPECT_STREQ(e.text, c.shown) << c.text;
        EXPECT_EQ(e.warning, c.warning) << c.text;
        EXPECT_EQ(e.result, c.result) << c.text;
    }
}

TEST(TftpCfgLineReader, OutcomesOfParseAndApply)
{
    struct {
        const char *what;
        bool parse;
        int result;
        uint32_t key;
        int capable;
        uint32_t warning;
        const char *message;
        int syslog;
    } cases[] = {
        {"set", true, QVL_SET, 0, 1, 0, nullptr, 0},
        {"blank or comment", true, QVL_NOTHING, 0, 1, 0, nullptr, 0},
        {"unknown keyword", true, QVL_UNKNOWN, 0, 1, 74, "TFTP Error Unknown Keyword - Line #", 39},
        {"applied", false, 0, mirlKeySysLocation, 1, 0, nullptr, 0},
        {"not on this device", false, QVU_OUT_OF_RANGE, mirlKeySysLocation, 0, 0, "Feature not available - Line #", 40},
        {"bad value", false, QVU_OUT_OF_RANGE, mirlKeySysLocation, 1, 76, "TFTP Error Invalid Parameter - Line #", 39},
        {"missing parameter", false, -53, mirlKeySysLocation, 1, 75, "TFTP Error Missing Parameter - Line #", 39},
        {"trap list full", false, QVL_TRAP_FULL, mirlKeySysLocation, 1, 78, "TFTP Error TrapDest Max - Line #", 39},
        {"access list full", false, QVL_LIST_FULL, mirlKeyAccessListEntries, 1, 77,
         "TFTP Error Access To Long - Line #", 39},
        {"community kept", false, -52, mirlKeySnmpSetCommunity, 1, 0,
         "Failed to override manual configuration with auto", 39},
        {"bad password", false, QVU_OUT_OF_RANGE, mirlKeyTcpConfigPasswdAdmin, 1, 98, "Invalid Password", 39},
        {"upgrade refused", false, QVL_UPGRADE_UNCHECKED, mirlKeyTcpConfigUpgrade, 1, 76,
         "Upgrade refused: the firmware image signature check is not available - Line #", 39},
        {"local error", false, 7, mirlKeySysLocation, 1, 80, "TFTP Local Error - Line #", 39},
    };
    for (const auto &c : cases) {
        TftpCfgOutcome o = c.parse ? tftpCfgParseOutcome(c.result) : tftpCfgApplyOutcome(c.result, c.key, c.capable);
        EXPECT_EQ(o.warning, c.warning) << c.what;
        EXPECT_EQ(o.syslog, c.syslog) << c.what;
        if (c.message == nullptr)
            EXPECT_EQ(o.message, nullptr) << c.what;
        else
            EXPECT_STREQ(o.message, c.message) << c.what;
    }
}

} // namespace
