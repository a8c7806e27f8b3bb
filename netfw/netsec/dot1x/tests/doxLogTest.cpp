// The 802.1X log: numbered messages and texts in order, the 92-character lines, the drops.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dot1xLog.h"

namespace {

std::vector<std::string> printed()
{
    char *lines = nullptr;
    int n = doxLogPrintInit(&lines);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(lines + i * DOX_LOG_SLOT));
    doxLogPrintFreeData(lines);
    return out;
}

class DoxLog : public ::testing::Test {
protected:
    void SetUp() override { doxLogListInit(); }
    void TearDown() override { doxLogListFree(); }
};

TEST_F(DoxLog, EmptyLogPrintsNothing)
{
    char *lines = reinterpret_cast<char *>(1);
    EXPECT_EQ(doxLogPrintInit(&lines), -1);
    EXPECT_EQ(lines, nullptr);
    doxLogPrintFreeData(nullptr);
}

TEST_F(DoxLog, MessagesAndTextsInOrder)
{
    EXPECT_EQ(doxLogCaptureMessage(nullptr, DOX_LOG_START_SENT), 0);
    EXPECT_EQ(doxLogCaptureMessage("EAP-Identity '%s' sent", "printer"), 0);
    EXPECT_EQ(doxLogCaptureMessage(nullptr, 26), 0);
    EXPECT_EQ(doxLogCaptureMessage(nullptr, 27), -1);
    EXPECT_EQ(doxLogCaptureMessage(nullptr, -1), -1);
    std::vector<std::string> want = {"EAPOL-Start sent", "EAP-Identity 'printer' sent",
                                     "LEAP client authentication finished successfully"};
    EXPECT_EQ(printed(), want);
    doxLogListInit();
    EXPECT_TRUE(printed().empty());
}

TEST_F(DoxLog, LongTextsTakeSeveralLines)
{
    struct Case {
        size_t length;
        std::vector<size_t> lines;
    } cases[] = {{1, {1}},
                 {92, {92}},
                 {93, {92, 1}},
                 {184, {92, 92}},
                 {511, {92, 92, 92, 92, 92, 51}},
                 {700, {92, 92, 92, 92, 92, 51}}};
    for (const Case &c : cases) {
        doxLogListInit();
        std::string text(c.length, 'x');
        for (size_t i = 0; i < c.length; ++i)
            text[i] = (char)('a' + i % 26);
        ASSERT_EQ(doxLogCaptureMessage("%s", text.c_str()), 0);
        std::vector<std::string> lines = printed();
        ASSERT_EQ(lines.size(), c.lines.size()) << c.length;
        size_t at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], text.substr(at, c.lines[i])) << c.length << " line " << i;
            at += c.lines[i];
        }
        EXPECT_EQ(doxLogPrintGetTotalLines(text.c_str()), (int)(c.length + 91) / 92) << c.length;
    }
    EXPECT_EQ(doxLogPrintGetTotalLines(nullptr), 0);
    EXPECT_EQ(doxLogPrintGetTotalLines(""), 0);
    int count = 0;
    EXPECT_EQ(doxLogPrintGetData(nullptr, "x", &count), -1);
}

} // namespace
