// The IPP task's control pipes with the test playing the web server: listen goes out once
// across mode changes, early connections get -3, a failed listen answer still serves, a full
// control pipe never blocks the task; the timer pipe; teardown gives everything back.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "cardUp.h"
#include "dmLib.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippCtl.h"
#include "ippKeys.h"
#include "ippPipes.h"
#include "msgQLib.h"
#include "tmAlarmLib.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

// The web server's ends of the control pipes.
struct WebSide {
    WebSide()
    {
        // The pipe names take the IPP task's view, so the test reads the "out" pipe and writes the
        // "in" one.
        fromIpp = zvk_open(cIppPipeOutCtl, 0, 0);
        toIpp = zvk_open(cIppPipeInCtl, PIPE_O_WRONLY, 0);
        EXPECT_GE(fromIpp, 0);
        EXPECT_GE(toIpp, 0);
        // Non-blocking, so that received() comes back when the pipe is empty instead of waiting
        // for a further message.
        zvk_ioctl(fromIpp, PIPE_FIONBIO, 1);
    }
    ~WebSide()
    {
        // The pipes are made once for the suite and outlast this object, so unread messages are
        // flushed before the descriptors close; otherwise the next test would take them for its
        // own.
        zvk_ioctl(fromIpp, PIPE_FIOFLUSH, 0);
        zvk_ioctl(toIpp, PIPE_FIOFLUSH, 0);
        zvk_close(fromIpp);
        zvk_close(toIpp);
    }
    // The words the IPP task sent, in order.
    std::vector<uint32_t> received(std::vector<IppCtlCommand> *messages = nullptr)
    {
        std::vector<uint32_t> words;
        IppCtlCommand c;
        // An empty pipe ends the loop. Reading takes the messages out, so a second call returns
        // only what came in since. The vector passed in is appended to, which is why callers clear
        // it between calls.
        while (zvk_read(fromIpp, &c, sizeof c) == (ssize_t)sizeof c) {
            words.push_back(c.command);
            if (messages != nullptr)
                messages->push_back(c);
        }
        return words;
    }
    void send(uint32_t word, int32_t result = 0, const char *path = "/ipp")
    {
        IppCtlCommand c;
        // Zeroed so that pipes names no channel; the cIppCtlNoPipes answer to a new connection
        // depends on that.
        memset(&c, 0, sizeof c);
        c.command = word;
        c.result = result;
        strcpy(c.path, path);
        c.port = 631;
        ASSERT_EQ(zvk_write(toIpp, &c, sizeof c), (ssize_t)sizeof c);
    }
    int fromIpp = -1, toIpp = -1;
};

class IppControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        // The keys need the data manager, and the tests open the pipes by name, so this order must
        // stay.
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given}));
        IppCreatePkgKey();
        createPipes();
    }
    void SetUp() override
    {
        LoggingManager::construct();
        alarms = tmAlarmCount();
    }
    void TearDown() override
    {
        // The tests share one card, so the clock rate and the mode key go back to 1. The test's
        // own objects are already destroyed here, so the alarm count shows what their destructors
        // gave back.
        zvkhostClockSetRate(1);
        dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0);
        EXPECT_EQ(tmAlarmCount(), alarms) << "alarms deleted";
    }
    int alarms = 0;
};

TEST_F(IppControl, ListenGoesOutOnceAcrossModes)
{
    WebSide web;
    // The rows run against one IppApp, so a row starts where the one before left off: 2 sends
    // listen, 3 and 1 then send nothing and return -1, and 0 sends the reset.
    const struct {
        uint32_t mode;
        int result;
        std::vector<uint32_t> sent;
        uint8_t stateForWeb;
    } steps[] = {
        {0, -1, {}, 0}, // disabled at start: nothing to reset
        {2, 0, {cIppCmdListen}, 1},
        {3, -1, {}, 1},
        {1, -1, {}, 1},
        {0, 0, {cIppCmdReset}, 0}, // a reset goes out from every state but "open"
    };
    // Declared after web and so destroyed first, which leaves WebSide's destructor to flush what
    // the app's teardown may still write.
    IppApp app;
    ASSERT_TRUE(app.ready());
    for (const auto &s : steps) {
        SCOPED_TRACE(s.mode);
        ASSERT_NE(dmSetUint32(cKeyTcpAppIPPCtrl, s.mode, 0), -1);
        EXPECT_EQ(app.enableDisable(nullptr), s.result);
        EXPECT_EQ(web.received(), s.sent);
        EXPECT_EQ(IPPStateForEWS, s.stateForWeb);
    }
    // On again, answered, then off: the reset goes out.
    dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0);
    app.enableDisable(nullptr);
    std::vector<IppCtlCommand> messages;
    EXPECT_EQ(web.received(&messages), std::vector<uint32_t>{cIppCmdListen});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].path, "/ipp");
    EXPECT_EQ(messages[0].port, 631u);
    // The answer has to be in the pipe first, because handleEvents waits until something is ready.
    web.send(cIppCmdListening, 0);
    app.dispatcher().handleEvents();
    EXPECT_EQ(app.ctlHandler()->getCtlHandlerState(), eIppCtlListening);
    dmSetUint32(cKeyTcpAppIPPCtrl, 0, 0);
    EXPECT_EQ(app.enableDisable(nullptr), 0);
    EXPECT_EQ(web.received(), std::vector<uint32_t>{cIppCmdReset});
    EXPECT_EQ(app.ctlHandler()->getCtlHandlerState(), eIppCtlOpen);
}

TEST_F(IppControl, ConnectionsBeforeTheListenAnswerGetMinusThree)
{
    WebSide web;
    IppApp app;
    app.enableDisable(nullptr);
    // Throws away the listen command, so that the next read holds only the answer to the
    // connection.
    web.received();
    web.send(cIppCmdNewConnection, 0, "/ipp/print");
    app.dispatcher().handleEvents();
    std::vector<IppCtlCommand> answers;
    EXPECT_EQ(web.received(&answers), std::vector<uint32_t>{cIppCmdNewConnectionAnswer});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result, cIppCtlNotListening);
    EXPECT_STREQ(answers[0].path, "/ipp/print") << "the message goes back";
    // A failed listen answer: logged, and IPP goes on on the web server's ports.
    Reports reports;
    web.send(cIppCmdListening, cIppCtlListenFailed);
    app.dispatcher().handleEvents();
    EXPECT_EQ(app.ctlHandler()->getCtlHandlerState(), eIppCtlListening);
    EXPECT_EQ(reports.lastLevel(), 8) << "an error entry, not a fatal one";
    web.send(cIppCmdNewConnection, 0, "/ipp/print");
    app.dispatcher().handleEvents();
    answers.clear();
    web.received(&answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result, cIppCtlNoPipes) << "listening, but the message names no channel";
    // Unknown words and a channel freed answer are ignored.
    web.send(cIppCmdChannelFreed);
    web.send(77);
    app.dispatcher().handleEvents();
    app.dispatcher().handleEvents();
    EXPECT_TRUE(web.received().empty());
    // Channels count from 1 and the table from 0, so channel 3 is expected as &cDataPipes[2],
    // carried as a 32-bit value.
    app.ctlHandler()->freeDataChannel(3);
    answers.clear();
    web.received(&answers);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, cIppCmdFreeChannel);
    EXPECT_EQ(answers[0].pipes, (uint32_t)(uintptr_t)&cDataPipes[2]);
    EXPECT_EQ(answers[0].path[0], 0);
}

TEST_F(IppControl, AFullControlPipeNeverBlocksTheTask)
{
    WebSide web;
    int filler = zvk_open(cIppPipeOutCtl, PIPE_O_WRONLY, 0);
    ASSERT_GE(filler, 0);
    IppCtlCommand junk;
    memset(&junk, 0, sizeof junk);
    // Fills the pipe to its exact depth, so the listen command finds no room.
    for (int k = 0; k < cIppCtlPipeDepth; k++)
        ASSERT_EQ(zvk_write(filler, &junk, sizeof junk), (ssize_t)sizeof junk);
    IppApp app;
    Reports reports;
    EXPECT_EQ(app.enableDisable(nullptr), 0) << "returns although the pipe is full";
    EXPECT_EQ(reports.count(), 1) << "the lost command is logged";
    // Only the junk comes out: the listen was dropped, not queued for later.
    EXPECT_EQ(web.received().size(), (size_t)cIppCtlPipeDepth);
    zvk_close(filler);
}

class Expiry : public CallBack {
public:
    void call() override { calls++; }
    int calls = 0;
};

TEST_F(IppControl, TimerTakesTheIdleTimeoutOfTheMomentAndFiresIntoItsPipe)
{
    static uint32_t idle;
    dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &idle, 1);
    InitiationDispatcher d;
    Expiry owner;
    {
        // The inner scope destroys the timer before the dispatcher, whose registrations are
        // checked afterwards.
        IppTimer t(nullptr, d, cIppTimerPrintJob, &owner);
        ASSERT_GT(t.getHandle().fd(), 0);
        zvkhostClockAdvance(0, 0); // the timers run on the stepped clock
        dmSetUint32(mirlKeyTcpConfigIdleTimeout, 5, 0);
        t.setTimer(0);
        EXPECT_EQ(t.armedSeconds(), 5);
        dmSetUint32(mirlKeyTcpConfigIdleTimeout, 2, 0);
        t.resetTimer(0);
        EXPECT_EQ(t.armedSeconds(), 2) << "read at the call";
        // Two seconds suffice only because resetTimer replaced the 5 s alarm; with the old one
        // still armed the next line would go on waiting.
        zvkhostClockAdvance(2, 0);
        d.handleEvents(); // blocks until the alarm writes its message
        EXPECT_EQ(owner.calls, 1);
        uint32_t message[2] = {9, 9};
        // The callback ran without taking the message out of the pipe; it is read here as 8 bytes,
        // two words of 4. The 9s put in before would show a word left unwritten.
        EXPECT_EQ(t.readExpiry(message), 8);
        EXPECT_EQ(message[0], 2u);
        EXPECT_EQ(message[1], 0u);
        t.cancelTimer();
        EXPECT_FALSE(t.started());
    }
    EXPECT_EQ(d.registered().size(), 0) << "the timer deregistered";
}

} // namespace
