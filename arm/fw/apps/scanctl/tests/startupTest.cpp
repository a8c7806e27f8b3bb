// The daemon's start-up, run whole in a child process per case: the lines it prints, the
// threads it has, what the image pipe was told, and how it stops when a thread answers its
// start with another type. This process itself never brings the framework up, so each child
// starts clean.
#include "appEventLog.h"
#include "armRunFolder.h"
#include "cdStandIn.h"
#include "cpbsysStandIn.h"
#include "imageClient.h"
#include "imageSetup.h"
#include "opticalCompensation.h"
#include "pipeTags.h"
#include "scStandIn.h"
#include "scanctl.h"
#include "scanImageSetup.h"
#include "threadSupport.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

const std::set<std::string> kAllThreads = {"PLC", "SIGS", "DELS", "DBS", "SC", "detect", "cds", "ICLIP", "LOGS"};

// Set before a child starts: the probe also loads the board's image tables, as the image
// set-up does at start, and adds " tables=" and the result to its line.
bool probeLoadsTables = false;

// Inside the child: waits until start-up has reached the loop (SC got its first request) or a
// thread has died, prints one "PROBE" line about the stand-ins and ends.
void* probe(void*) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  pthread_setname_np(pthread_self(), "probe");
  for (int i = 0; i < 2000 && !clinicallyDead() && scStandInKept().empty(); i++) usleep(5000);
  std::ostringstream p;
  const bool dead = clinicallyDead();
  if (dead) usleep(50000);  // the death callback runs right after the certificate
  // The threads, listed here while the process surely lives (a dead one ends after a delay).
  p << "THREADS";
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (!name.empty() && name != "probe") p << " " << name;  // empty: ended meanwhile
    }
    closedir(d);
  }
  p << "\n";
  if (dead) {
    p << "PROBE dead";
    for (const CpbAppEvent& e : appEventsKept()) p << " " << e.module << "/" << e.event << ":" << e.text;
  } else {
    auto kept = scStandInKept();
    // What start-up registered: its 24 tags refuse a second action, another tag takes one;
    // the last entries of the ticket tables; delayed-action slots 1 and 2 taken, 0 free.
    const uint32_t registered[] = {eXScanOriginFront, eYScanOriginFront, eXScanSizeFront, eYScanSizeFront,
                                   eXScanOriginBack, eYScanOriginBack, eXScanSizeBack, eYScanSizeBack,
                                   eXImageQuality, eYImageQuality, eInputDuplexMode, eColorSpace, eScanSource,
                                   eScannerMedia, eScanMode, eBrightnessContrast, eContrast, eBackGroundRemoval,
                                   eRemoveNonimageEdge, eMixedMediaInput, eAutoScaleMixedMedia, eScanType,
                                   eMinimumOffset, eCurrencyDetection};
    auto none = [](uint32_t) {};
    int refused = 0;
    for (uint32_t id : registered) refused += pitSetTagAction(id, none) == 0;
    const int other = pitSetTagAction(eSharpness, none);
    auto* ticket = static_cast<const uint8_t*>(getBeginImageTicket());
    uint16_t lastLength, lastId;
    memcpy(&lastId, ticket + 4 + 8 * 24, 2);
    memcpy(&lastLength, ticket + 6 + 8 * 24, 2);
    bufFree(const_cast<uint8_t*>(ticket));
    auto idle = [] {};
    const int slots = pitSetDelayedAction(1, idle) * 100 + pitSetDelayedAction(2, idle) * 10 + pitSetDelayedAction(0, idle);
    p << "PROBE running sc=" << std::hex << (kept.empty() ? 0 : kept[0].type) << std::dec
      << " jq=" << (scStandInJobQueue() == plcHandles.jcQueue) << " sigh=" << (sighState().productHandle == plcHandles.cpFd)
      << " imgbuf=" << (imageBufferDevice() == plcHandles.cpFd) << "/" << imageBufferCalibrationLines()
      << " tags=" << refused << "/" << other << " begin=" << getBeginImageId(0) << ":" << lastLength << "," << lastId
      << " end=" << getEndImageId(0) << ":" << getEndImageId(4) << " delayed=" << slots
      << " ticket=" << (ticketCallback == applyAnalysisResults);
    if (probeLoadsTables) {
      fflush(stdout);
      p << " tables=" << imageSetupInit();
    }
  }
  printf("%s\n", p.str().c_str());
  fflush(stdout);
  return nullptr;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  // Reads more of the child's output; false when it ended or 20 s have passed in all.
  bool readMore(int* waited) {
    pollfd p{out, POLLIN, 0};
    while (poll(&p, 1, 100) == 0)
      if ((*waited += 100) > 20000) return false;
    char buf[4096];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, size_t(n));
    return true;
  }
  // Reads until a whole line beginning with `prefix` is in.
  bool readLine(const std::string& prefix) {
    int waited = 0;
    for (;;) {
      size_t at = text.find(prefix);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return true;
      if (!readMore(&waited)) return false;
    }
  }
  // The threads the probe listed, in the child, when it printed its line.
  std::set<std::string> threads() const {
    std::set<std::string> names;
    size_t at = text.find("THREADS");
    if (at == std::string::npos) return names;
    std::istringstream line(text.substr(at + 7, text.find('\n', at) - at - 7));
    for (std::string name; line >> name;) names.insert(name);
    return names;
  }
  int wait() {
    std::string rest;
    char buf[4096];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    return status;
  }
};

Child start(const std::function<void()>& prepare, std::vector<const char*> args = {"scanctl"}) {
  unlink(armdev::armRunPath("imgpipe.log").c_str());
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  fflush(stdout);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    dup2(p[1], 2);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    deathSetExitDelay(1500);
    prepare();
    pthread_t t;
    pthread_create(&t, nullptr, probe, nullptr);
    pthread_detach(t);
    args.push_back(nullptr);
    _exit(scanctlMain(int(args.size()) - 1, const_cast<char**>(args.data())));
  }
  close(p[1]);
  c.out = p[0];
  return c;
}

std::string imgpipeLog() {
  std::ifstream f(armdev::armRunPath("imgpipe.log"));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const char kDebugFlags[] = "0x2000 14 0 0 1 0 2 0 3 0 4 0 5 0 6 0 7 0 8 0 9 0 10 0 11 0 12 0 13 0\n";

// The first image client, once job control waits for it; CPB_READY is what it reads first.
int connectClient(std::vector<uint8_t>* greeting) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3600);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 200 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; i++) usleep(20000);
  greeting->resize(108);
  size_t got = 0;
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; got < greeting->size() && (n = read(s, greeting->data() + got, greeting->size() - got)) > 0;) got += size_t(n);
  greeting->resize(got);
  return s;
}

TEST(Startup, LinesThreadsImagePipeAndHandshakes) {
  Child c = start([] {});
  ASSERT_TRUE(c.readLine("JC:   Wait until ICLIP accepts an image client connection")) << c.text;
  std::vector<uint8_t> greeting;
  const int client = connectClient(&greeting);
  ASSERT_EQ(greeting.size(), 108u);
  EXPECT_EQ(greeting[0], 35);
  ASSERT_TRUE(c.readLine("PROBE")) << c.text;
  EXPECT_EQ(c.threads(), kAllThreads);
  kill(c.pid, SIGTERM);
  int status = c.wait();
  close(client);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << c.text;

  // The lines of start-up, in this order.
  const char* lines[] = {"CPBS: asic = TAMBER B.1\n", "CPBS: boardid = Ossel\n", "SCANCTL:  I'm in control here.\n",
                         "SCANCTL:  Initialize the memory manager.\n", "\nSCANCTL:  (1, 3874624, 3874624) = (FBC, FBB, LFBB)\n",
                         "SIGS: Sending safe arrival call to ", "DELS: Sending safe arrival call to ",
                         "DBS: Open socket on port 0x00000e27.\n", "DBS: Sending safe arrival call.\n", "PLC:  spinning CDD thread\n",
                         "PLC:  THREAD_READY -> PLC\n", "PLC:  spinning CDS thread\n", "PLC:  THREAD_READY -> PLC\n",
                         "PLC:  cpbType =  Ossel\n", "JC:   Wait until ICLIP accepts an image client connection\n",
                         "ICLIP: connection established\n", "\nJC:   CPB version is 1.115\n"};
  size_t at = 0;
  for (const char* l : lines) {
    size_t found = c.text.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n"
                                        << c.text;
    at = found + strlen(l);
  }
  // SC got SC_REQ_SCB_SYNC after its acknowledgement with the job-control queue; the other
  // modules were given what start-up owes them.
  EXPECT_NE(c.text.find("PROBE running sc=6040000 jq=1 sigh=1 imgbuf=1/48 tags=24/1 begin=1024:1,1043 end=1030:1066 "
                        "delayed=1 ticket=1"),
            std::string::npos)
      << c.text;
  EXPECT_EQ(imgpipeLog(), std::string(kDebugFlags) + "0x2019 1 0 1\n");
}

TEST(Startup, AThreadThatAnswersAnotherTypeStopsStartUpBeforeTheNext) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::set<std::string> threads;
    const char* lastLine;  // the line start-up printed last before the stop
    std::string imgpipe;
  } cases[] = {
      {"a pipe-tag registration refused", [] { pitSetTagAction(eScanType, [](uint32_t) {}); }, {"PLC"}, "MESS: (", ""},
      {"CDD", [] { cdStandInSetReadyType(CdThread::detector, 0x0D0D0002); }, {"PLC", "SIGS", "DELS", "DBS", "SC", "detect"}, "PLC:  spinning CDD thread\n", ""},
      {"CDS", [] { cdStandInSetReadyType(CdThread::scaler, THREAD_READY_ACK); }, {"PLC", "SIGS", "DELS", "DBS", "SC", "detect", "cds"}, "PLC:  spinning CDS thread\n", ""},
      {"SC", [] { scStandInSetReadyType(0x06040000); }, kAllThreads, "PLC:  cpbType =  Ossel\n", kDebugFlags},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Child c = start(k.prepare);
    ASSERT_TRUE(c.readLine("PROBE dead")) << c.text;
    EXPECT_EQ(c.threads(), k.threads);
    int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDeathExitStatus) << status;
    // The stop follows the last line of start-up directly.
    size_t stop = c.text.find(" encountered an assertion failure.");
    ASSERT_NE(stop, std::string::npos) << c.text;
    stop = c.text.rfind("\nIn ", stop) + 1;
    size_t last = c.text.rfind(k.lastLine, stop);
    ASSERT_NE(last, std::string::npos) << c.text;
    std::string between = c.text.substr(last + strlen(k.lastLine), stop - last - strlen(k.lastLine));
    EXPECT_EQ(between.find("PLC:  "), std::string::npos) << between;
    EXPECT_EQ(between.find("JC:  "), std::string::npos) << between;
    EXPECT_EQ(imgpipeLog(), k.imgpipe);
    // The death callback left the stop text and the assertion event in the event log.
    EXPECT_NE(c.text.find(" 4/104:In "), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("encountered an assertion failure.\n 4/103:"), std::string::npos) << c.text;
  }
}

TEST(Startup, OptionsEndTheProgramAfterTheSystemDriverAndTheLeds) {
  Child c = start([] {}, {"scanctl", "-m"});
  int status = c.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(c.text.find("CPBS: boardid = Ossel\nSCANCTL:  I'm in control here.\nusage: scanctl [options]\n"), std::string::npos)
      << c.text;
  EXPECT_EQ(c.text.find("SCANCTL:  Initialize"), std::string::npos) << c.text;
}

}  // namespace

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void putTableFile(const char* board, std::vector<uint8_t> bytes) {
  std::string bin = armdev::armRunPath("bin");
  mkdir(bin.c_str(), 0755);
  std::ofstream f(bin + "/imageTables_" + board + ".dat", std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(Startup, TheBoardsImageTablesLoadAndBadOnesAreRefused) {
  probeLoadsTables = true;
  struct Case {
    const char* name;
    uint32_t boardId;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* want;  // in the probe's line
    const char* line;  // the refusal's line
  } cases[] = {
      {"Brume", 0, nullptr, " tables=1", nullptr},
      {"Ossel", 2, nullptr, " tables=1", nullptr},
      {"truncated", 0, [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }, " tables=0", ": table file refused: zlib error"},
      {"mis-sized", 2, [](std::vector<uint8_t>& f) { f[0] ^= 1; }, " tables=0", ": table file refused: "},
      {"corrupt", 2, [](std::vector<uint8_t>& f) { f[f.size() / 3] ^= 0xA5; }, " tables=0", ": table file refused: zlib error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const char* board = k.boardId == 0 ? "brume" : "ossel";
    std::vector<uint8_t> file = fileBytes(std::string(SCANCTL_IMAGE_TABLES_DIR) + "/imageTables_" + board + ".dat");
    ASSERT_GT(file.size(), 100u);
    if (k.spoil) k.spoil(file);
    putTableFile(board, file);
    Child c = start([&] {
      armdrv::CpbsysBoard b;
      b.boardId = k.boardId;
      armdrv::cpbsysSetBoard(b);
    });
    ASSERT_TRUE(c.readLine("JC:   Wait until ICLIP accepts an image client connection")) << c.text;
    std::vector<uint8_t> greeting;
    const int client = connectClient(&greeting);
    ASSERT_TRUE(c.readLine("PROBE")) << c.text;
    // The daemon goes on: the probe saw it running.
    EXPECT_NE(c.text.find(std::string("PROBE running")), std::string::npos) << c.text;
    EXPECT_NE(c.text.find(k.want), std::string::npos) << c.text;
    std::string path = std::string("/bin/imageTables_") + board + ".dat";
    if (k.line != nullptr)
      EXPECT_NE(c.text.find("IS:   " + path + k.line), std::string::npos) << c.text;
    else
      EXPECT_EQ(c.text.find("IS:   "), std::string::npos) << c.text;
    kill(c.pid, SIGTERM);
    c.wait();
    close(client);
  }
  probeLoadsTables = false;
}

}  // namespace
