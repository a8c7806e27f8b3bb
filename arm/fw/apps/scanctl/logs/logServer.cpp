// The log server LOGS: one service client at a time on TCP 5678.
#include "appEventLog.h"
#include "imgpipe.h"
#include "logAdmission.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scandev.h"
#include "shmio.h"
#include "threadSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char kMotd[] = "/etc/motd";
constexpr char kTmpLog[] = "/tmp/logfile";
constexpr int kShmioDebugChannel = 20;

bool writeText(int client, const char* text) { return tcpWrite(client, text, uint32_t(strlen(text))) != 0; }

void motd(int client) {
  printf("LOGS: getting MOTD\n");
  const int fd = open(kMotd, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("LOGS: Couldn't open /etc/motd!\n");
    return;
  }
  char piece[79];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0) {
      printf("LOGS: read(%d, %s, %u) failed: %s\n", fd, "", unsigned(sizeof piece), strerror(errno));
      break;
    }
    if (n == 0) break;
    if (!tcpWrite(client, piece, uint32_t(n))) {
      printf("LOGS: tcpWrite failed!\n");
      break;
    }
  }
  close(fd);
}

bool boardLine(int client) {
  char line[80];
  snprintf(line, sizeof line, "* boardID=%s * ASIC=%s * %dMB installed\n", cpbsBoardName(cpbsAsicId(), cpbsBoardId()),
           cpbsAsicName(cpbsAsicId()), static_cast<int>(cpbsInstalledMem() / 0x100000));
  return writeText(client, line);
}

// False when the client is gone.
bool appEvents(int client) {
  printf("LOGS: getting CPB APP Events\n");
  if (!writeText(client, "\nCPB APP events:\n")) {
    printf("LOGS: tcpWrite failed!\n");
    return false;
  }
  dumpCpbAppEvents(client);
  return true;
}

// The scanner driver's history. False when the client is gone.
bool scannerEvents(int client) {
  printf("LOGS: getting Scanner Events\n");
  const int fd = open("/dev/scanner", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    printf("LOGS: Couldn't open/dev/scanner!\n");
    return true;
  }
  bool ok = writeText(client, "\nScanner Driver events:\n");
  hist_text_t h;
  do {
    if (!ok) break;
    memset(&h, 0, sizeof h);
    if (ioctl(fd, SCNRIOCTL_GETHISTORY, &h) < 0) break;
    const size_t n = strnlen(h.text, sizeof h.text);
    if (n > 0 && !tcpWrite(client, h.text, uint32_t(n))) {
      printf("LOGS: tcpWrite failed!\n");
      break;
    }
  } while (h.more != 0);
  close(fd);
  return ok;
}

// The shared-memory channel driver's history through the temporary log file, which is removed
// after the section.
void shmioEvents(int client) {
  const int tmp = open(kTmpLog, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* f = tmp >= 0 ? fdopen(tmp, "w+") : nullptr;
  if (f == nullptr) {
    printf("LOGS: Couldn't open %s: %s\n", kTmpLog, strerror(errno));
    if (tmp >= 0) close(tmp);
    return;
  }
  printf("LOGS: getting SHMIO Events\n");
  char path[32];
  snprintf(path, sizeof path, "/dev/shmio%d", kShmioDebugChannel);
  const int dev = open(path, O_RDWR | O_CLOEXEC);
  if (dev < 0) {
    printf("LOGS: Couldn't open %s\n", path);
  } else {
    printf("LOGS: writing SHMIO events to tmp log\n");
    bool ok = fputs("\nShmio events:\n", f) >= 0;
    if (!ok) printf("LOGS: tcpWrite failed!\n");
    shmiodebugreq req;
    do {
      if (!ok) break;
      memset(&req, 0, sizeof req);
      req.firstchan = 1;
      req.lastchan = 2;
      if (ioctl(dev, SHMIOIOCTL_GETDEBUG, &req) != 0) {
        printf("LOGS: SHMIOIOCTL_GETDEBUG failed!\n");
        break;
      }
      const size_t n = strnlen(req.text, sizeof req.text);
      if (n > 0 && fwrite(req.text, 1, n, f) != n) {
        printf("LOGS: fwrite SHMIO failed\n");
        ok = false;
      }
    } while (req.more != 0);
    if (ok && fflush(f) == 0) {
      rewind(f);
      printf("LOGS: reading SHMIO events from tmp log\n");
      char piece[1024];
      for (size_t n; (n = fread(piece, 1, sizeof piece, f)) > 0;)
        if (!tcpWrite(client, piece, uint32_t(n))) {
          printf("LOGS: tcpWrite failed!\n");
          break;
        }
    }
    close(dev);
  }
  fclose(f);
  unlink(kTmpLog);
}

// The image pipe's crash dump, then its log in pieces.
void imgpipeEvents(int client) {
  printf("LOGS: getting Imgpipe Events\n");
  const int cp = plcHandlesOfJob().cpFd;
  uint32_t dump[2] = {1, 0};
  ioctl(cp, CP_CRASH_DUMP, dump);
  for (;;) {
    CpLogEntry e;
    e.length = -1;  // a command that fails ends the log too
    ioctl(cp, CP_LOG_ENTRY, &e);
    if (e.length < 0) break;
    const uint32_t n = std::min(uint32_t(e.length), uint32_t(sizeof e.data));
    if (n > 0 && !tcpWrite(client, e.data, n)) {
      printf("LOGS: imgpipe crash dump tcpWrite failed!\n");
      break;
    }
  }
}

// Takes what the client sent beyond its options, so that the close does not reset the
// connection before it has read what it was sent.
void drain(int client) {
  char sink[512];
  for (int i = 0; i < 128 && recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0; i++) {
  }
}

int listenSocket() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printf("LOGS: socket() call failed!\n");
    return -1;
  }
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kLogServerPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    printf("LOGS: bind() call failed: %s\n", strerror(errno));
    close(s);
    return -1;
  }
  if (listen(s, 0) != 0) {
    printf("LOGS: listen() call failed!\n");
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

void logServeClient(int client, int waitSeconds) {
  const timeval stall{kLogWriteStallSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  char expected[kAdmissionBytes];
  const char* why = nullptr;
  bool serve = logAdmissionSetting(expected, &why);
  if (!serve) printf("LOGS: nobody is admitted: %s\n", why);
  if (serve) {
    switch (logReadAdmission(client, expected, waitSeconds)) {
      case Admission::admitted:
        break;
      case Admission::nothingRead:
        printf("LOGS: tcpRead() failed\n");
        serve = false;
        break;
      case Admission::refused:
        printf("LOGS: Not Authorized!\n");
        serve = false;
        break;
    }
  }
  memset(expected, 0, sizeof expected);
  if (serve) {
    const int options = logReadOptions(client, waitSeconds);
    motd(client);
    serve = boardLine(client);
    if (serve && logWants(options, LogSection::appEvents)) serve = appEvents(client);
    if (serve && logWants(options, LogSection::scanner)) serve = scannerEvents(client);
    if (serve && logWants(options, LogSection::shmio)) shmioEvents(client);
    if (serve && logWants(options, LogSection::imgpipe)) imgpipeEvents(client);
    drain(client);
  }
  printf("LOGS: closing logFd %d...\n", client);
  if (shutdown(client, SHUT_RDWR) != 0) printf("LOGS: Can't shutdown socket!\n");
  if (close(client) != 0) printf("LOGS: Can't close socket!\n");
  fflush(stdout);
}

void* cpbLogServer(void*) {
  tsdAllocate();
  cpbsSetThreadName("LOGS");
  printf("LOGS: (%d) = (tid)\n", static_cast<int>(syscall(SYS_gettid)));
  printf("LOGS: Open a socket for log data.\n");
  fflush(stdout);
  int server = -1;
  for (;;) {
    if (server < 0) {
      server = listenSocket();
      if (server < 0) {
        fflush(stdout);
        sleep(kLogRetrySeconds);
        continue;
      }
      printf("LOGS: Entering service loop\n");
      fflush(stdout);
    }
    const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      printf("LOGS: accept() call failed: %s\n", strerror(errno));
      fflush(stdout);
      close(server);
      server = -1;
      sleep(kLogRetrySeconds);
      continue;
    }
    printf("LOGS: accepted incoming connection\n");
    logServeClient(client, kLogClientWaitSeconds);
  }
}
