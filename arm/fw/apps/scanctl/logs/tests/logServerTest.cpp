// One log client at a time over a socket pair: admission, options, the MOTD, the board line and
// the sections, with the image-pipe fake, the shared-memory channel simulator and the run
// folder's files ("/etc/motd", "/etc/scanctl.conf", "/tmp/logfile").
#include "appEventLog.h"
#include "armRunFolder.h"
#include "logAdmission.h"
#include "pipelineJob.h"
#include "threadSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kAdmit = "7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f853";

void writeFile(const std::string& name, const std::string& text, mode_t mode) {
  const std::string path = armdev::armRunPath(name);
  unlink(path.c_str());
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

struct Served {
  std::string sent;     // what the client received
  std::string console;  // what the server printed
};

class LogServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_NE(cpbsInitialize(), -1);  // the board of the system driver stand-in
    PlcHandles h;
    h.cpFd = open("/tmp/imgpipe", O_RDWR);
    ASSERT_GE(h.cpFd, 0);
    plcJobInit(h);
  }
  void SetUp() override {
    appEventsForget();
    writeFile("scanctl.conf", "# settings\nlog-admission=" + kAdmit + "\n", 0600);
    writeFile("motd", "Welcome to the scan board.\n", 0644);
    unlink(armdev::armRunPath("logfile").c_str());
  }
  // Runs one client: `client` writes (on the test's end) what it sends; the end is then shut for
  // writing unless `keepOpen`. waitSeconds is the server's wait for each text.
  Served serve(const std::function<void(int)>& client, bool keepOpen = false, int waitSeconds = 5) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Served s;
    fflush(stdout);
    testing::internal::CaptureStdout();
    std::thread server([&] { logServeClient(sv[0], waitSeconds); });
    client(sv[1]);
    if (!keepOpen) shutdown(sv[1], SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) s.sent.append(buf, size_t(n));
    server.join();
    fflush(stdout);
    s.console = testing::internal::GetCapturedStdout();
    // A failure met while the output was captured is shown with it.
    if (HasFailure()) fputs(s.console.c_str(), stdout);
    close(sv[1]);
    return s;
  }
  // mayBeRefused: a server that admits nobody closes without reading, which can refuse the write.
  static std::function<void(int)> sends(const std::string& text, bool mayBeRefused = false) {
    return [text, mayBeRefused](int fd) {
      const ssize_t n = write(fd, text.data(), text.size());
      if (mayBeRefused && n < 0 && errno == EPIPE) return;
      ASSERT_EQ(n, ssize_t(text.size())) << strerror(errno);
    };
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LogServer, OptionsChooseTheSections) {
  addCpbAppEvent(kAppModuleJC, kEv_JCQ_JOB_TAG, nullptr);
  struct Case {
    std::string sent;
    bool events, scanner, shmio, imgpipe;
  } cases[] = {
      {kAdmit + "8", true, false, false, false},
      {kAdmit, true, true, true, true},  // nothing after the text: all four
      {kAdmit + "30\n", true, true, true, true},
      {kAdmit + "  6 and more", false, false, true, true},
      {kAdmit + "16", false, true, false, false},
      {kAdmit + "x", false, false, false, false},  // no number: 0, the MOTD and the board line only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Served s = serve(sends(c.sent));
    EXPECT_EQ(s.sent.rfind("Welcome to the scan board.\n* boardID=Ossel * ASIC=TAMBER * 256MB installed\n", 0), 0u) << s.sent;
    EXPECT_EQ(has(s.sent, "\nCPB APP events:\nLOGS: "), c.events) << s.sent;
    EXPECT_EQ(has(s.sent, " JC JCQ_JOB_TAG\n"), c.events);
    EXPECT_EQ(has(s.sent, "\nCurrent PipeTag Info\n"), c.events);
    // No scanner driver in this process: the section is skipped with its line.
    EXPECT_EQ(has(s.console, "LOGS: Couldn't open/dev/scanner!\n"), c.scanner) << s.console;
    EXPECT_EQ(has(s.sent, "\nShmio events:\n"), c.shmio);
    EXPECT_EQ(has(s.sent, "CP: crash dump: job active "), c.imgpipe) << s.sent;
    EXPECT_TRUE(has(s.console, "LOGS: closing logFd "));
  }
}

TEST_F(LogServer, SectionsOfTheDrivers) {
  Served s = serve(sends(kAdmit + "6"));
  // The shared-memory driver's history log, through the temporary file, which is gone after.
  const size_t shmio = s.sent.find("\nShmio events:\n");
  ASSERT_NE(shmio, std::string::npos) << s.sent;
  EXPECT_TRUE(has(s.sent.substr(shmio), "SHMIO")) << s.sent.substr(shmio);
  struct stat st;
  EXPECT_NE(stat(armdev::armRunPath("logfile").c_str(), &st), 0) << "the temporary log is removed";
  EXPECT_TRUE(has(s.console, "LOGS: reading SHMIO events from tmp log\n"));
  // The image pipe's crash dump, then its log up to its end.
  EXPECT_TRUE(has(s.sent, "CP: crash dump: job active 0, pages begun 0, done 0, events waiting ")) << s.sent;
  EXPECT_TRUE(has(s.console, "CP: log used ")) << s.console;
}

TEST_F(LogServer, TheTemporaryLogFollowsNoLink) {
  const std::string target = armdev::armRunPath("kept.txt");
  writeFile("kept.txt", "not to be truncated\n", 0644);
  ASSERT_EQ(symlink(target.c_str(), armdev::armRunPath("logfile").c_str()), 0);
  Served s = serve(sends(kAdmit + "4"));
  EXPECT_FALSE(has(s.sent, "Shmio events")) << "the section is skipped";
  EXPECT_TRUE(has(s.console, "LOGS: Couldn't open /tmp/logfile")) << s.console;
  std::ifstream kept(target);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "not to be truncated");
  unlink(armdev::armRunPath("logfile").c_str());
}

TEST_F(LogServer, AdmissionTable) {
  struct Case {
    const char* name;
    std::function<void(int)> client;
    const char* console;  // the line that ends the client
  } cases[] = {
      {"a wrong text", sends("7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f854"
                             "8"),
       "LOGS: Not Authorized!\n"},
      {"a text one byte short", sends(kAdmit.substr(0, 35)), "LOGS: Not Authorized!\n"},
      {"a text in another case", sends("7B3E0D2A-5c91-4f68-a2d7-9e14c6b0f853"), "LOGS: Not Authorized!\n"},
      {"nothing", sends(""), "LOGS: tcpRead() failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served s = serve(c.client);
    EXPECT_EQ(s.sent, "") << "nothing is sent before the admission";
    EXPECT_TRUE(has(s.console, c.console)) << s.console;
  }
}

TEST_F(LogServer, ASplitAdmissionIsTaken) {
  Served s = serve([](int fd) {
    for (size_t at = 0; at < kAdmit.size(); at += 7) {
      const std::string piece = kAdmit.substr(at, 7);
      ASSERT_EQ(write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
      usleep(20000);  // each piece on its own read
    }
    ASSERT_EQ(write(fd, "8", 1), 1);
  });
  EXPECT_TRUE(has(s.sent, "* boardID=Ossel")) << s.console;
  EXPECT_TRUE(has(s.console, "LOGS: option val = 8\n")) << s.console;
}

TEST_F(LogServer, ASilentClientTimesOut) {
  // Half the text, then silence on an open connection: the wait ends it.
  Served s = serve(sends(kAdmit.substr(0, 18)), true, 1);
  EXPECT_EQ(s.sent, "");
  EXPECT_TRUE(has(s.console, "LOGS: Not Authorized!\n")) << s.console;
  // Admitted, then silent: the options wait ends and all sections come.
  s = serve(sends(kAdmit), true, 1);
  EXPECT_TRUE(has(s.console, "LOGS: option val = 30\n")) << s.console;
  EXPECT_TRUE(has(s.sent, "\nShmio events:\n"));
}

TEST_F(LogServer, TheSettingDecidesWhoIsAdmitted) {
  struct Case {
    const char* name;
    std::string file;
    mode_t mode;
    const char* why;
  } cases[] = {
      {"missing", "", 0, "LOGS: nobody is admitted: no settings file /etc/scanctl.conf\n"},
      {"readable by the group", "log-admission=" + kAdmit + "\n", 0640,
       "LOGS: nobody is admitted: /etc/scanctl.conf may be read or written by others than its owner\n"},
      {"no such line", "other=1\n", 0600, "LOGS: nobody is admitted: /etc/scanctl.conf has no log-admission line\n"},
      {"a text too long", "log-admission=" + kAdmit + "0\n", 0600,
       "LOGS: nobody is admitted: the log-admission text of /etc/scanctl.conf is not 36 characters long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(armdev::armRunPath("scanctl.conf").c_str());
    if (!c.file.empty()) writeFile("scanctl.conf", c.file, c.mode);
    Served s = serve(sends(kAdmit + "8", true));
    EXPECT_EQ(s.sent, "");
    EXPECT_TRUE(has(s.console, c.why)) << s.console;
  }
  // The line with a carriage return is taken.
  writeFile("scanctl.conf", "log-admission=" + kAdmit + "\r\n", 0600);
  EXPECT_TRUE(has(serve(sends(kAdmit + "8")).sent, "* boardID="));
}

TEST_F(LogServer, AMissingMotdIsSkipped) {
  unlink(armdev::armRunPath("motd").c_str());
  Served s = serve(sends(kAdmit + "8"));
  EXPECT_EQ(s.sent.rfind("* boardID=Ossel * ASIC=TAMBER * 256MB installed\n", 0), 0u) << s.sent;
  EXPECT_TRUE(has(s.console, "LOGS: Couldn't open /etc/motd!\n"));
}

TEST(LogOptions, LeadingNumber) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"", kAllLogSections}, {"8", 8}, {"  +16x", 16}, {"-2", -2}, {"abc", 0}, {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(logOptionValue(c.text, strlen(c.text)), c.value) << c.text;
}

}  // namespace
