// A board whose scanner belongs to the other processor (kind 13): the driver's proxy on
// shared-memory channel 15 with `scanremote` at the far end, a process of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "driverKit.h"
#include "runFolder.h"
#include "shmioSim.h"

extern char** environ;

namespace {

using namespace scandevtest;

// The run folder the driver's channel end and the peer meet in.
RunFolder* runFolder() {
  static RunFolder* f = [] {
    auto* r = new RunFolder("scandev-remote");
    setenv("ARMDRV_RUN_DIR", (r->path() + "/arm").c_str(), 1);
    return r;
  }();
  return f;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// scanremote with a script; its log in the run folder; its standard input a pipe.
struct Remote {
  pid_t pid = -1;
  int in = -1;
  std::string log;

  bool start(const std::string& script) {
    static int n = 0;
    const std::string dir = runFolder()->path();
    const std::string path = dir + "/script" + std::to_string(++n);
    log = dir + "/remote" + std::to_string(n) + ".log";
    std::ofstream(path) << script;
    std::vector<std::string> args = {SCANREMOTE_PATH, "--log", log, path};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0)
      return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid, SCANREMOTE_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    in = p[1];
    return rc == 0;
  }
  std::string text() const { return readFile(log); }
  bool has(const std::string& line) const { return ("\n" + text()).find("\n" + line + "\n") != std::string::npos; }
  // Waits, stepping the driver's clock, until the log has the line.
  bool waitLine(const std::string& line, long limitMs = 30000) const {
    return stepUntil([&] { return has(line); }, limitMs);
  }
  void go() { (void)!write(in, "\n", 1); }
  void stop() {
    if (in >= 0)
      ::close(in);
    in = -1;
    if (pid > 0) {
      int st;
      waitpid(pid, &st, 0);
    }
    pid = -1;
  }
  ~Remote() {
    if (pid > 0)
      kill(pid, SIGKILL);
    stop();
  }
};

uint32_t kStrapFpga = 0x300000;  // FPGA fitted, scans through it

struct RemoteScanner : testing::Test {
  scnr_t* s = nullptr;
  Remote peer;

  void SetUp() override { runFolder(); }
  void TearDown() override {
    peer.stop();
    unload();
  }
  // Loads the driver for board 8 (kind 13, remote), then starts the peer with `script`.
  void start(const std::string& script, uint32_t strap = 0, bool halfres = false) {
    scanhw::Settings hw;
    hw.asic = 6, hw.board = 8, hw.strap = strap;
    ASSERT_EQ(load(hw), 0);
    s = scnr_global;
    ASSERT_EQ(s->scnr_link, LINK_REMOTE);
    ASSERT_EQ(s->scanner_kind, 13u);
    s->fpga_halfres = halfres ? 1 : 0;
    ASSERT_TRUE(stepUntil([&] { return s->proxy_handle != nullptr; }, 10000));
    ASSERT_TRUE(peer.start(script));
  }
  bool attached() {
    return stepUntil([&] { return s->attr_valid != 0; }, 30000);
  }
  long ioctl(unsigned long code, void* arg = nullptr) {
    return whileStepping([&] { return static_cast<long>(scnr_ioctl(s, static_cast<unsigned>(code), reinterpret_cast<unsigned long>(arg))); });
  }
};

TEST_F(RemoteScanner, AttachBuildsTheModeTableForThePeersKind) {
  struct Case {
    const char* what;
    uint32_t kind, strap;
    bool halfres;
    int peerModes, modes;
  } cases[] = {
      {"kind 4, SVI", 4, 0, false, 2, 2},
      {"kind 4, FPGA: a mono copy of the colour mode", 4, kStrapFpga, false, 2, 3},
      {"kind 4, FPGA, half resolution", 4, kStrapFpga, true, 2, 6},
      {"kind 10, FPGA", 10, kStrapFpga, false, 3, 4},
      {"kind 11, FPGA: no colour mode to copy", 11, kStrapFpga, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start("kind " + std::to_string(c.kind) + "\nattach\n", c.strap, c.halfres);
    ASSERT_TRUE(attached());
    EXPECT_EQ(s->kind_params[25], c.modes);
    EXPECT_TRUE(peer.waitLine("answer 0 1"));
    if (c.kind == 4) {
      EXPECT_EQ(s->kind_params[1], 5100);
      EXPECT_EQ(s->kind_params[0], 600);
      EXPECT_EQ(s->kind_params[2], 215);  // (5100 x 10 / 600) x 254 / 100 mm
      EXPECT_EQ(s->kind_params[26], 3);
      EXPECT_EQ(s->modes[0].m[3], 1);
      EXPECT_EQ(s->modes[0].m[4], 1);
      EXPECT_EQ(s->modes[1].m[3], 0);
    }
    if (c.modes > c.peerModes) {
      const int32_t* mono = s->modes[c.peerModes].m;
      EXPECT_EQ(mono[3], 1);
      EXPECT_EQ(mono[4], 0);
      EXPECT_EQ(mono[18], 1);
      EXPECT_EQ(mono[19], 0);
    }
    if (c.modes == 6) {
      for (int j = 0; j < 3; j++) {
        const int32_t* h = s->modes[3 + j].m;
        EXPECT_EQ(h[5], s->modes[j].m[5] / 2);
        EXPECT_EQ(h[6], 300);
        EXPECT_EQ(h[7], 2 * s->modes[j].m[7]);
        EXPECT_EQ(h[18], 1);
        EXPECT_EQ(h[19], j);
        EXPECT_EQ(h[15], 1);
      }
    }
    scnr_attributes_t a;
    EXPECT_EQ(ioctl(SCNRIOCTL_GETATTRIBUTES, &a), 0);
    peer.stop();
    unload();
  }
}

// The peer's word 0 is recorded, never called: requests go over the channel.
bool forgedCalled = false;
int forgedEntry(uint32_t, void*) {
  forgedCalled = true;
  return 1;
}

TEST_F(RemoteScanner, AForgedEntryIsNeverCalledAndASecondAttachIsRefused) {
  char entry[32];
  snprintf(entry, sizeof entry, "0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&forgedEntry)));
  start(std::string("entry ") + entry + "\nattach\nattach\n");
  ASSERT_TRUE(attached());
  EXPECT_TRUE(peer.waitLine("answer 0 0"));
  EXPECT_TRUE(printk_has("SCNR: Error:  Second remote attach refused!"));
  EXPECT_EQ(s->remote_entry, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&forgedEntry)));
  EXPECT_EQ(s->kind_params[25], 2);  // the second attach changed nothing
  EXPECT_EQ(sem_count(&s->attr_valid_sem), 1);
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
  EXPECT_TRUE(peer.has("request 2 0 0 0"));
  EXPECT_FALSE(forgedCalled);
}

TEST_F(RemoteScanner, InitializeFlatbedScanAndCancelGoToThePeerAndBack) {
  start(
      "kind 4\nscan-length 1234\nattach\n"
      "after 2\nstatus 5 w29=1 w30=10 w31=200 w32=20 w33=280\n"
      "after 6\nstatus 1\nstatus 1 w9=1\nstatus 1 w9=0\n"
      "after 10\nstatus 5\n");
  ASSERT_TRUE(attached());
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
  EXPECT_TRUE(peer.has("reply 2 1"));
  // The pushed status: the flatbed page is in.
  ASSERT_TRUE(stepUntil([&] { return s->snap[3] == 1; }, 10000));
  EXPECT_EQ(s->snap[4], 10u);
  EXPECT_EQ(s->snap[SNAP_STATUS] & (1u << 14), 1u << 14);
  scnr_versions_t v;
  EXPECT_EQ(ioctl(SCNRIOCTL_GETVERSIONS, &v), 0);
  EXPECT_STREQ(v.scanner_name, "RSCAN");
  EXPECT_EQ(v.scanner_minor, 4u);
  takeRecords();

  scan_req_t r = {};
  r.source = 0, r.scanmode = 0, r.modevalid = 1;
  r.start_x = 0, r.start_y = 100, r.stop_x = 2549, r.stop_y = 1100;
  EXPECT_EQ(ioctl(SCNRIOCTL_STARTSCAN, &r), 0);
  EXPECT_TRUE(peer.has("request 6 0 0 0"));
  // The page's VSYNC end asks the peer for the length; the end of the scan follows.
  std::vector<scnr_stat_t> recs;
  auto kindSeen = [&](uint32_t k) {
    for (auto& x : takeRecords())
      recs.push_back(x);
    for (auto& x : recs)
      if (x.kind == k)
        return true;
    return false;
  };
  ASSERT_TRUE(stepUntil([&] { return kindSeen(SCNR_STAT_SCAN_COMPLETE); }, 20000));
  EXPECT_TRUE(peer.has("request 10 0 0 0"));
  bool page = false;
  for (auto& x : recs)
    if (x.kind == SCNR_STAT_PAGE_COMPLETE) {
      page = true;
      EXPECT_EQ(x.word[1], 1234u);  // words: side, length, width
    }
  EXPECT_TRUE(page);
  EXPECT_EQ(ioctl(SCNRIOCTL_CANCELSCAN), 0);
  EXPECT_TRUE(peer.has("request 8 0 0 0"));
  EXPECT_TRUE(peer.has("reply 8 1"));
}

TEST_F(RemoteScanner, BadRecordsAndMissingRepliesLeaveTheDriverServing) {
  start(
      "kind 4\nnever 15\nlate 12\nattach\nafter 2\n"
      "raw 0 0 100\n"  // an attach far too short
      "raw 9 0 576\n"  // a request code the remote side has none of
      "raw 4 7 156\n"  // no direction
      "raw 3 1 576\n"  // a reply nobody asked for
      "status 0 w29=1\n");
  ASSERT_TRUE(attached());
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
  EXPECT_TRUE(peer.waitLine("answer 0 0"));
  EXPECT_TRUE(peer.waitLine("answer 9 0"));
  EXPECT_TRUE(peer.waitLine("answer 4 0"));
  EXPECT_TRUE(stepUntil([&] { return printk_has("SCNR: Error:  Proxy reply (command=3) for no request: dropped"); }, 10000));
  EXPECT_TRUE(printk_has("SCNR: Error:  Bad proxy request (command=0, direction=0, 100 bytes)"));
  ASSERT_TRUE(stepUntil([&] { return s->snap[3] == 1; }, 10000));  // the good record after them
  // No reply: the park fails after its bound; a late wake reply finds its request gone.
  EXPECT_NE(ioctl(SCNRIOCTL_PARKHEAD), 0);
  EXPECT_TRUE(printk_has("SCNR: Error:  Remote request 15 got no reply in 5000 ms!"));
  EXPECT_NE(ioctl(SCNRIOCTL_EXITSLEEPMODE), 0);
  // The next request brings the held wake reply first: it answers nothing.
  scnr_versions_t v;
  EXPECT_EQ(ioctl(SCNRIOCTL_GETVERSIONS, &v), 0);
  EXPECT_TRUE(stepUntil([&] { return printk_has("SCNR: No wake Q/sem for command=12") ||
                                     printk_has("SCNR: Error:  Proxy reply (command=12) for no request: dropped"); },
                        10000));
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
}

// Requesters on several threads at once: each gets its own reply, none is lost.
TEST_F(RemoteScanner, ConcurrentRequestsEachGetTheirReply) {
  start("kind 4\nattach\n");
  ASSERT_TRUE(attached());
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> ok{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        uint8_t versions[92] = {};
        uint8_t sensors[4] = {};
        bool got = t % 2 ? scnr_remote_call(s, 3, versions) && memcmp(versions, "RSCAN", 5) == 0
                         : scnr_remote_call(s, 20, sensors) && sensors[3] == 0x08;
        ok += got;
      }
      done++;
    });
  // The held clock never ends a request's wait here: only a lost reply would keep it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < kThreads && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done, kThreads);
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(ok, kThreads * kEach);
  EXPECT_TRUE(stepUntil([&] { return s->proxy_pending == nullptr && s->proxy_replies == nullptr; }, 1000));
  EXPECT_FALSE(printk_has("got no reply"));
}

// Module exit: the proxy thread ends, gives the channel's buffers back and closes its end;
// every block of the heap is freed, the output pool grown by requests too.
TEST_F(RemoteScanner, ExitLeavesNoThreadBufferOrChannelEnd) {
  long before = kmalloc_live();
  start("kind 4\nnever 15\nattach\n");
  ASSERT_TRUE(attached());
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
  EXPECT_NE(ioctl(SCNRIOCTL_PARKHEAD), 0);  // a request left pending at the far end
  int pid = s->proxy_pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kthread_name(pid), "scnr_proxy");
  whileStepping([] {
    cleanup_module();
    return 0;
  });
  EXPECT_FALSE(kthread_running(pid));
  EXPECT_EQ(kmalloc_live(), before);
  EXPECT_EQ(shmiosim::openEnds(), 0);
  EXPECT_EQ(shmiosim::heldDescriptors(), 0u);
}

TEST_F(RemoteScanner, HistoryShowsTheRemoteSection) {
  start("kind 4\nattach\n");
  ASSERT_TRUE(attached());
  EXPECT_EQ(ioctl(SCNRIOCTL_INITIALIZE), 0);
  std::string all;
  for (int i = 0; i < 200; i++) {
    hist_text_t t = {};
    ASSERT_EQ(ioctl(SCNRIOCTL_GETHISTORY, &t), 0);
    all += t.text;
    if (!t.more)
      break;
  }
  EXPECT_NE(all.find("Remote driver history:\n"), std::string::npos) << all;
  EXPECT_NE(all.find("scanremote: kind 4, "), std::string::npos) << all;
  EXPECT_TRUE(peer.has("request 16 0 0 0"));
}

}  // namespace
