// The bridge pipes: every pipe exists after createPipes, with its depth and message size.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestEnv.h"
#include "ippPipes.h"
#include "msgQLib.h"
#include "cardCalls.h"

namespace {

struct Expected {
    std::string name;
    int depth;
    int size;
};

std::vector<Expected> everyPipe()
{
    // The two control pipes, then four for each of ten channels, five createjob timers and two
    // single timers: 2 + 40 + 5 + 2 = 49, the count the test checks.
    std::vector<Expected> rows{{"/ipp/inCtl", 21, 612}, {"/ipp/outCtl", 21, 612}};
    for (int n = 1; n <= 10; n++) {
        std::string k = std::to_string(n);
        rows.push_back({"/ipp/inData" + k, 1, 12});
        rows.push_back({"/ipp/outData" + k, 1, 12});
        rows.push_back({"/ipp/inCtl" + k, 21, 4});
        rows.push_back({"/ipp/outCtl" + k, 21, 4});
    }
    for (int n = 1; n <= 5; n++)
        rows.push_back({"/ipp/timer/createjob" + std::to_string(n), 1, 8});
    rows.push_back({"/ipp/timer/printjob", 1, 8});
    rows.push_back({"/ipp/timer/printuri", 1, 8});
    return rows;
}

TEST(IppPipes, CreatePipesMakesEveryPipeWithItsDepthAndSize)
{
    fwStandardDescriptorsUp();
    createPipes();
    std::vector<Expected> rows = everyPipe();
    EXPECT_EQ(rows.size(), 49u);
    // Longer than the largest size, 612, so that each write is cut and its return value tells the
    // pipe's message size: 700 bytes offered to /ipp/inData1 return 12.
    std::vector<char> message(700, 'm');
    for (const Expected &e : rows) {
        SCOPED_TRACE(e.name);
        int fd = zvk_open(e.name.c_str(), PIPE_O_RDWR, 0);
        ASSERT_GE(fd, 0);
        // Without non-blocking mode the write to the full pipe would wait for a reader that the
        // test does not have, instead of returning -1.
        ASSERT_EQ(zvk_ioctl(fd, PIPE_FIONBIO, 1), 0);
        for (int k = 0; k < e.depth; k++)
            ASSERT_EQ(zvk_write(fd, message.data(), message.size()), e.size) << "message " << k;
        // One byte is enough here: the limit counts messages, not bytes, and the refused write
        // must leave the count read below at the depth.
        EXPECT_EQ(zvk_write(fd, message.data(), 1), -1) << "full at its depth";
        int n = 0;
        EXPECT_EQ(zvk_ioctl(fd, PIPE_FIONMSGS, &n), 0);
        EXPECT_EQ(n, e.depth);
        zvk_close(fd);
    }
}

TEST(IppPipes, DataChannelRows)
{
    for (uint32_t c = 1; c <= 10; c++) {
        const IppDataPipeName *row = ippDataPipesOf(c);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row, &cDataPipes[c - 1]);
        EXPECT_EQ(std::string(row->inData), "/ipp/inData" + std::to_string(c));
        EXPECT_EQ(std::string(row->outCtl), "/ipp/outCtl" + std::to_string(c));
    }
    EXPECT_EQ(ippDataPipesOf(0), nullptr);
    EXPECT_EQ(ippDataPipesOf(11), nullptr);
    EXPECT_EQ(IPPStateForEWS, 0) << "IPP is off until the task enables it";
}

} // namespace
