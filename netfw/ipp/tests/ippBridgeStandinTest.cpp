// The web server's stand-in side of the IPP bridge against the IPP task's control handler:
// listen is answered so that the handler listens, a freed channel is answered with its row,
// unlisten and reset get no answer.
#include <string.h>
#include <sys/select.h>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ewsRuntime.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippCtl.h"
#include "ippKeys.h"
#include "ippPipes.h"
#include "msgQLib.h"
#include "tmAlarmLib.h"

extern "C" {
int zvk_open(const char *path, int flags, ...);
int zvk_close(int fd);
int zvk_ioctl(int fd, unsigned long code, ...);
ssize_t zvk_read(int fd, void *buffer, size_t length);
}

namespace {

class BridgeStandin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
        ASSERT_EQ(tmInit(), 0);
        IppCreatePkgKey();
        InitializeIppPipes(); // makes the pipes, as the web server's start does
    }
    // One round of the web server's loop over the bridge's descriptors.
    static void webRound()
    {
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        SelectOnIppPipes(&reads, &writes);
        ASSERT_GT(ippCtlReadFd(), 0);
        ASSERT_TRUE(FD_ISSET(ippCtlReadFd(), &reads)) << "the bridge waits on \"/ipp/outCtl\"";
        CheckIppPipes(&reads, &writes);
    }
};

TEST_F(BridgeStandin, AnswersListenAndFreedChannelsOnly)
{
    IppApp app;
    ASSERT_TRUE(app.ready());
    ASSERT_NE(dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0), -1);
    EXPECT_EQ(app.enableDisable(nullptr), 0);
    EXPECT_EQ(app.ctlHandler()->getCtlHandlerState(), eIppCtlListenSent);
    webRound();
    int waiting = 0;
    zvk_ioctl(app.ctlHandler()->getHandle().fd(), PIPE_FIONMSGS, &waiting);
    ASSERT_EQ(waiting, 1) << "listen is answered";
    app.dispatcher().handleEvents();
    EXPECT_EQ(app.ctlHandler()->getCtlHandlerState(), eIppCtlListening) << "answered 2 with 0";
    EXPECT_EQ(getNetFdByChannel(1), 0) << "no channel is ever busy";
    EXPECT_EQ(ippStateForWeb(), 0) << "no IPP listening socket";

    // The answers, read here in the IPP task's place.
    int answers = zvk_open(cIppPipeInCtl, 0, 0);
    ASSERT_GE(answers, 0);
    zvk_ioctl(answers, PIPE_FIONBIO, 1);
    enum Kind { kFree, kUnlisten, kReset };
    const struct {
        Kind kind;
        uint32_t channel;
        bool answered;
    } cases[] = {{kFree, 4, true}, {kUnlisten, 0, false}, {kReset, 0, false}, {kFree, 10, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind * 100 + c.channel);
        if (c.kind == kFree)
            app.ctlHandler()->freeDataChannel(c.channel);
        else if (c.kind == kUnlisten)
            app.ctlHandler()->unListen();
        else
            app.ctlHandler()->reset();
        webRound();
        IppCtlCommand a;
        memset(&a, 0, sizeof a);
        ssize_t n = zvk_read(answers, &a, sizeof a);
        if (!c.answered) {
            EXPECT_EQ(n, -1) << "no answer";
            continue;
        }
        ASSERT_EQ(n, (ssize_t)sizeof a);
        EXPECT_EQ(a.command, cIppCmdChannelFreed);
        EXPECT_EQ(a.result, cIppCtlOk);
        EXPECT_EQ(a.pipes, (uint32_t)(uintptr_t)&cDataPipes[c.channel - 1]);
    }
    zvk_close(answers);
}

} // namespace
