// The command line, the board-type line and the loop frame of the pipeline control thread,
// in this process.
#include "appEventLog.h"
#include "armDevice.h"
#include "diagReports.h"
#include "imgpipe.h"
#include "imgpipeFake.h"
#include "jobControl.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scanctl.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Flushes first, because text still in stdio's buffer would otherwise be written after the
// redirect and counted as output of the code under test.
void startCapture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
}

std::string endCapture() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Compared whole with what is printed, so each space and blank line here counts.
const char kUsage[] =
    "usage: scanctl [options]\n"
    " valid options\n"
    " -m    : log debug data for mechanical calibration\n"
    " -t    : test if imgpipe can be opened.  Returns 1 on success\n"
    "\nexample: cpb -s=qvbs1111\n";

// Opening succeeds and yields a plain File, which is all the -t rows need to see a device that can
// be opened.
class NullScanner : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new armdev::File;
    return 0;
  }
};
NullScanner scanner;

// Only argv[1] decides: "t" followed by "-t" is still an invalid argument, and "-tx" counts as -t
// whatever follows it. The -t rows return 1 with the device registered and 0 without it; a command
// line with no argument returns -1 and prints nothing.
TEST(Options, TheFirstArgumentOnly) {
  struct stat st;
  const bool hostHasOne = stat("/tmp/scanner", &st) == 0;
  struct Case {
    std::vector<const char*> args;
    bool registered;
    int status;
    std::string out;
  } cases[] = {
      {{"scanctl"}, false, -1, ""},
      {{"scanctl", "-t"}, true, 1, ""},
      {{"scanctl", "/T"}, true, 1, ""},
      {{"scanctl", "-T", "x"}, true, 1, ""},
      {{"scanctl", "-t"}, false, 0, ""},
      {{"scanctl", "/t"}, false, 0, ""},
      {{"scanctl", "-m"}, true, 1, kUsage},
      {{"scanctl", "-x"}, false, 1, kUsage},
      {{"scanctl", "-"}, false, 1, kUsage},
      {{"scanctl", "x"}, false, 1, std::string("SCANCTL:  Invalid argument\n") + kUsage},
      {{"scanctl", "t", "-t"}, true, 1, std::string("SCANCTL:  Invalid argument\n") + kUsage},
      {{"scanctl", "-tx", "junk"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A host with its own /tmp/scanner could let the open succeed, so the rows expecting 0 from -t
    // are skipped there. The size check comes first because the first row has no args[1]; for a
    // one-letter argument, [1] is the terminating null.
    if (!c.registered && hostHasOne && c.args.size() > 1 && (c.args[1][1] == 't' || c.args[1][1] == 'T')) continue;
    if (c.registered) {
      ASSERT_EQ(armdev::registerDevice("/tmp/scanner", &scanner), 0);
    }
    // argv ends in a null pointer as main's does, while the count passed on leaves it out.
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    startCapture();
    EXPECT_EQ(scanctlOptions(int(c.args.size()), argv.data()), c.status);
    EXPECT_EQ(endCapture(), c.out);
    // The next row may expect no device, so the registration must not outlive its own row.
    if (c.registered) armdev::unregisterDevice("/tmp/scanner");
  }
}

// The asic is matched before the board: board 3 is "Unknown" under 0xB but "Dunmar" under 6. The
// spelling tells the misses apart: "Unknown" for an unlisted board of an asic that has names,
// "unknown" for the asics without any.
TEST(BoardLine, NamesByAsicAndBoard) {
  struct Case {
    int asic, board;
    const char* name;
  } cases[] = {
      {0xB, 2, "Ossel"},
      {0xB, 0, "Brume"},
      {0xB, 4, "Ossel-I/O"},
      {0xB, 10, "Vankel"},
      {0xB, 3, "Unknown"},
      {6, 0x11, "Teskar-Orv"},
      {6, 3, "Dunmar"},
      {6, 0xE, "Saro"},
      {6, 0x15, "Unknown"},
      {0x2800, 0x10, "Glauce"},
      {0x2800, 0x15, "Ulmo"},
      {0x2800, 4, "Unknown"},
      {0xC, 2, "unknown"},
      {0x2600, 7, "unknown"},
      {0x2700, 0, "unknown"},
      {7, 0, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(plcBoardName(c.asic, c.board), c.name) << c.asic << " " << c.board;
  }
}

// The loop frame over the image-pipe fake and real queues; the job side is the stand-in.
struct Loop : testing::Test {
  static inline MessageCounters records[24] = {};
  static inline bool up = false;
  static inline int clientQueue = -1;
  static void SetUpTestSuite() {
    // gtest calls this once for Loop and again for LoopDeathTest, which inherits it along with the
    // same static members. The guard keeps the pools, queues and handles from being set up twice
    // in one process.
    if (up) return;
    up = true;
    sigset_t served;
    sigsServedSignals(&served);
    pthread_sigmask(SIG_SETMASK, &served, nullptr);
    // The buffer pool has to exist before the message pool, whose 2040 bytes are taken from it.
    ASSERT_EQ(bufInit(0x3b2000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(2040), 2040), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    plcHandles.cpFd = open("/tmp/imgpipe", O_RDWR);
    plcHandles.plcQueue = thdMqCreate();
    plcHandles.dbsQueue = thdMqCreate();
    // Job control without its proxy: what it sends the client lands on a queue of the test.
    plcHandles.jcQueue = jobControl.jobQueue = thdMqCreate();
    jobControl.plcQueue = plcHandles.plcQueue;
    // Both client-side handles name one queue, so a test finds job control's answers on
    // clientQueue whichever of the two they were sent through.
    jobControl.clientQueue = jobControl.iclipQueue = clientQueue = thdMqCreate();
    plcJobInit(plcHandles);
  }
  // Runs before each test, since the handles and job state last for the whole process. The queues
  // are not emptied here, so a test has to receive and release whatever it causes to be sent.
  void SetUp() override {
    armdrv::imgpipeReset();
    plcResetJobState();
    appEventsForget();
  }
  // What the job side logged: "event N", or the text of a text event.
  static std::vector<std::string> logged() {
    // Events of other modules are dropped. kEv_Last_Event marks an entry whose content is its
    // text, such as "CP_IMAGE_DONE 4"; any other number comes out like "event 26".
    std::vector<std::string> out;
    for (const CpbAppEvent& e : appEventsKept())
      if (e.module == kAppModulePLC)
        out.push_back(e.event == kEv_Last_Event ? std::string(e.text) : "event " + std::to_string(e.event));
    return out;
  }
  ThreadMessage* message(uint32_t type) {
    ThreadMessage* m = messageAlloc();
    m->type = type;
    return m;
  }
};

// Each row posts (code, argument) pairs, then checks the log and the printed text separately. In
// the last row CP_NO_NEW_STATUS is itself posted, so the drain stops there and the CP_ERROR behind
// it is never logged.
TEST_F(Loop, EventDrainUntilNoNewStatus) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> posted;
    std::vector<std::string> handled;
    std::string out;
  } cases[] = {
      {"nothing waits", {}, {}, ""},
      {"one event", {{CP_IMAGE_DONE, 1}}, {"CP_IMAGE_DONE 1"}, ""},
      {"in order", {{CP_IMAGE_DONE, 4}, {CP_T1_DATA_LINES, 2550}, {CP_IMAGE_SENT, 0}}, {"CP_IMAGE_DONE 4", "CP_T1_DATA_LINES 2550", "CP_IMAGE_SENT"}, ""},
      {"an unknown code is printed and reading goes on", {{16, 0}, {0x20, 3}, {CP_IMAGE_DONE, 10}}, {"CP_IMAGE_DONE 10"}, "PLC:  unknown CP status event: 0x00000010\nPLC:  unknown CP status event: 0x00000020\n"},
      {"a posted 15 ends the drain", {{CP_IMAGE_SENT, 0}, {CP_NO_NEW_STATUS, 0}, {CP_ERROR, 8}}, {"CP_IMAGE_SENT"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each row clears the events and log of the row
    // before.
    armdrv::imgpipeReset();
    appEventsForget();
    for (auto [code, arg] : c.posted) armdrv::imgpipePostEvent(code, arg);
    startCapture();
    plcDrainEvents();
    EXPECT_EQ(endCapture(), c.out);
    EXPECT_EQ(logged(), c.handled);
  }
  armdrv::imgpipeReset();  // what a posted 15 left
}

TEST_F(Loop, QueueRows) {
  // The debug server's attach and detach go on to its queue unchanged.
  ThreadMessage* attach = message(DBS_ATTACH);
  ThreadMessage* detach = message(DBS_DETACH);
  thdMqSend(plcHandles.plcQueue, attach);
  thdMqSend(plcHandles.plcQueue, detach);
  // A thread's late THREAD_READY is logged and given back; a job message goes to the job side.
  ThreadMessage* ready = message(THREAD_READY);
  ready->pData = bufAlloc(4);
  thdMqSend(plcHandles.plcQueue, ready);
  thdMqSend(plcHandles.plcQueue, message(PLCQ_SCAN_DONE));
  uint32_t before;
  // Taken while all four messages are out of the pool. The drain gives back two and the test
  // releases the attach and detach itself, which makes the before + 4 checked below.
  messageStatus(&before, nullptr);
  plcDrainQueue();
  // Comparing pointers shows that the very same message was passed on, in the order sent; the null
  // after the two shows that nothing else reached this queue.
  EXPECT_EQ(thdMqTryReceive(plcHandles.dbsQueue), attach);
  EXPECT_EQ(thdMqTryReceive(plcHandles.dbsQueue), detach);
  EXPECT_EQ(thdMqTryReceive(plcHandles.dbsQueue), nullptr);
  EXPECT_EQ(attach->type, DBS_ATTACH);
  EXPECT_EQ(detach->type, DBS_DETACH);
  messageReleaseResources(attach);
  messageReleaseResources(detach);
  uint32_t after;
  messageStatus(&after, nullptr);
  EXPECT_EQ(after, before + 4) << "the ready message and the job message went back";
  auto events = appEventsKept();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].module, 2u);
  EXPECT_EQ(events[0].event, 22u);
  EXPECT_EQ(events[1].event, kEv_PLCQ_SCAN_DONE) << "the job side's";
}

TEST_F(Loop, SelectAndTurn) {
  // select wants the highest descriptor plus one, and which of the three is highest depends on the
  // order they were opened in.
  const int width = std::max({plcHandles.cpFd, plcHandles.plcQueue, plcHandles.jcQueue}) + 1;
  // Two of the three sources are made ready and the PLC queue is left empty, so the wait must
  // report exactly those two and one turn must serve both.
  armdrv::imgpipePostEvent(CP_IMAGE_DONE, 2);
  thdMqSend(plcHandles.jcQueue, message(0x05040005));
  fd_set r;
  plcSelectStep(width, &r);
  EXPECT_TRUE(FD_ISSET(plcHandles.cpFd, &r));
  EXPECT_FALSE(FD_ISSET(plcHandles.plcQueue, &r));
  EXPECT_TRUE(FD_ISSET(plcHandles.jcQueue, &r));
  plcLoopTurn(&r);
  EXPECT_EQ(logged(), std::vector<std::string>{"CP_IMAGE_DONE 2"});
  ThreadMessage* done = thdMqTryReceive(clientQueue);  // job control's answer to the scan-done ack
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(done->pData)[0], 33) << "JOB_STATUS";
  messageReleaseResources(done);
  EXPECT_EQ(armdrv::imgpipeEventsWaiting(), 0u);
  // Only the PLC queue: the other two are not touched.
  armdrv::imgpipePostEvent(CP_IMAGE_DONE, 3);
  thdMqSend(plcHandles.plcQueue, message(0x04050003));
  // The set is built by hand instead of by plcSelectStep: the image pipe has an event waiting but
  // its bit is clear, so the turn must go by the set and leave the event alone.
  FD_ZERO(&r);
  FD_SET(plcHandles.plcQueue, &r);
  appEventsForget();
  plcLoopTurn(&r);
  // The aborted scan, and with no pipe job open its clean-up at once, whose end job control
  // hears; the image pipe's event still waits.
  EXPECT_EQ(logged(), (std::vector<std::string>{"event 26", "event 27", "event 28"}));
  ThreadMessage* ack = thdMqTryReceive(plcHandles.jcQueue);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->type, JCQ_SCAN_DONE_ACK);
  messageReleaseResources(ack);
  EXPECT_EQ(armdrv::imgpipeEventsWaiting(), 1u);
  plcDrainEvents();
}

TEST_F(Loop, AnInterruptedWaitReturnsWithNothingReadable) {
  struct sigaction sa {};
  // A handler is needed because SIGUSR2's default action would end the process; an empty one is
  // enough to make the wait return early.
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR2, &sa, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  const pthread_t self = pthread_self();
  std::thread poke([self] {
    // The pause gives the test's thread time to enter the wait, as the signal must arrive during
    // it to interrupt it.
    usleep(100000);
    pthread_kill(self, SIGUSR2);
  });
  const int width = std::max({plcHandles.cpFd, plcHandles.plcQueue, plcHandles.jcQueue}) + 1;
  fd_set r;
  FD_ZERO(&r);
  // Set beforehand because an interrupted select leaves its sets as they were; this bit must be
  // gone too when the step returns.
  FD_SET(plcHandles.cpFd, &r);
  plcSelectStep(width, &r);
  poke.join();
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
  for (int fd = 0; fd < width; fd++) {
    EXPECT_FALSE(FD_ISSET(fd, &r)) << fd;
  }
}

// The name ending in DeathTest makes gtest run this suite ahead of the ordinary ones.
struct LoopDeathTest : Loop {};

TEST_F(LoopDeathTest, UnknownTypeAndAFailedEventReadStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so the bad message never reaches the parent's queue.
  // EXPECT_EXIT matches only standard error, hence the dup2 that sends standard output there as
  // well.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        deathSetExitDelay(0);
        thdMqSend(plcHandles.plcQueue, message(0x12345678));
        plcDrainQueue();
      },
      testing::ExitedWithCode(kDeathExitStatus), "PLC:  pMsg = 0x[0-9a-f]{8}, pMsg->type = 0x12345678\n\nIn pipelineConfig at line");
  // The image pipe's handle is overwritten in the child alone; the parent's plcHandles stays
  // usable for the Loop tests.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        deathSetExitDelay(0);
        plcHandles.cpFd = plcHandles.plcQueue;  // a queue knows no event read
        plcDrainEvents();
      },
      testing::ExitedWithCode(kDeathExitStatus), "In pipelineConfig at line");
}

}  // namespace
