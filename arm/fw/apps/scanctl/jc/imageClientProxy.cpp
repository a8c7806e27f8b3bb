// The image-client proxy ICLIP on TCP 3600.
#include "imageClientProxy.h"

#include "appEventLog.h"
#include "diagReports.h"
#include "imageClient.h"
#include "jobControl.h"
#include "scanModeSupport.h"
#include "scanctlGlobals.h"
#include "sqList.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTraceFlag = 0x20;
constexpr uint32_t kDropProbesFlag = 0x1000;
constexpr long kIdleWaitUs = 500000;
constexpr long kStartWaitSeconds = 300;
constexpr long kDeadWaitSeconds = 15768000;

constexpr int kScannerStates = 7;
int32_t scannerState[kScannerStates] = {-1, -1, -1, -1, -1, 0, -1};

struct Proxy {
  int queue = -1;
  int jobQueue = -1;
  int listenSocket = -1;
  int clientSocket = -1;
  ThreadMessage* outgoing = nullptr;
  uint32_t outgoingTotal = 0;
  uint32_t outgoingWritten = 0;
  IcFramer framer;
  SqHead held;
  timeval wait{kStartWaitSeconds, 0};
  int waitingEchoes = 0;  // STATUS_PROBE echoes queued or pending, not yet written
  bool deathReportMade = false;
  ThreadMessage* deathReport = nullptr;  // until it has been written or dropped
};
Proxy p;

void giveBack(ThreadMessage* m) {
  if (messageReleaseResources(m) == 0) {
    printf("****: (%p, 0x%08x, %p)= (pMsg, pMsg->type, pMsg->pData)\n", static_cast<void*>(m), m->type, m->pData);
    messageInventory();
    bufInventory();
    die(__FILE_NAME__, __LINE__);
  }
}

void led(uint32_t which, uint32_t on) {
  if (cpbsSetLED(which, on) == -1) die(__FILE_NAME__, __LINE__);
}

bool isProbe(const ThreadMessage* m) {
  return m->pData != nullptr && static_cast<const uint8_t*>(m->pData)[0] == STATUS_PROBE;
}

[[noreturn]] void socketFailure(const char* what) {
  printf("%s%s\n\n", what, strerror(errno));
  die(__FILE_NAME__, __LINE__);
}

// Makes the listening socket; a port in use leaves it absent for the next pass.
void openListener() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) socketFailure("creating listening socket: ");
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) socketFailure("Setting reuseaddr: ");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kImageClientPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EADDRINUSE) {
      close(s);
      return;
    }
    socketFailure("bind on listening socket: ");
  }
  if (listen(s, 0) != 0) socketFailure("listen() failed: ");
  if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) socketFailure("Set F_SETFL to O_NDELAY on listening socket: ");
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) socketFailure("enabling tcp keepalives: ");
  p.listenSocket = s;
}

// An echo is made for the client that sent the probe: once that client is gone it is dropped,
// never written to the next one.
void dropEcho(ThreadMessage* m) {
  p.waitingEchoes--;
  giveBack(m);
}

void takeOutgoing() {
  ThreadMessage* m = thdMqTryReceive(p.queue);
  if (m == nullptr) return;
  if (m->pData == nullptr) {  // nothing to write
    giveBack(m);
    return;
  }
  if (p.clientSocket < 0 && isProbe(m)) {
    dropEcho(m);
    return;
  }
  p.outgoing = m;
  p.outgoingTotal = icTotalLength(static_cast<const uint8_t*>(m->pData));
  p.outgoingWritten = 0;
}

void releaseOutgoing() {
  if (p.outgoing == nullptr) return;
  if (isProbe(p.outgoing)) p.waitingEchoes--;
  if (p.outgoing == p.deathReport) p.deathReport = nullptr;
  giveBack(p.outgoing);
  p.outgoing = nullptr;
}

void connectionBroken() {
  printf("ICLIP: connection broken\n");
  addCpbAppEvent(kAppModuleICLIP, kEv_CONNECTION_BROKEN, nullptr);
  shutdown(p.clientSocket, SHUT_RDWR);
  close(p.clientSocket);
  p.clientSocket = -1;
  icFramerReset(&p.framer, [](void* b) { bufFree(b); });
  releaseOutgoing();
}

ThreadMessage* cpbReady() {
  auto* b = static_cast<uint8_t*>(bufAlloc(kCpbReadyBytes));
  const uint8_t head[4] = {CPB_READY, 0, uint8_t(kCpbReadyBytes), 0};
  memcpy(b, head, 4);
  for (int i = 0; i < kCpbReadyAttributes; i++) {
    uint8_t* a = b + 4 + 8 * i;
    const uint16_t id = kCpbReadyIds[i], length = 4;
    const int32_t value = ssupGet(kCpbReadyKeys[i]);
    memcpy(a, &id, 2);
    memcpy(a + 2, &length, 2);
    memcpy(a + 4, &value, 4);
  }
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = STATUS_TAG;
  m->pData = b;
  return m;
}

void connectionSetUp() {
  printf("ICLIP: connection established\n");
  addCpbAppEvent(kAppModuleICLIP, kEv_CONNECTION_ESTABLISHED, nullptr);
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = THREAD_READY;
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &p.queue, 4);
  thdMqSend(p.jobQueue, ready);
  for (;;) {
    ThreadMessage* m = thdMqReceive(p.queue);
    if (m->type != THREAD_READY_ACK) {
      if (isProbe(m))
        dropEcho(m);  // the previous client's
      else
        addlastSQ(m, &p.held);
      continue;
    }
    printf("ICLIP: THREAD_READY_ACK -> ICLIP\n");
    if (m->pData != nullptr) die(__FILE_NAME__, __LINE__);
    giveBack(m);
    break;
  }
  thdMqSend(p.queue, cpbReady());
  addCpbAppEvent(kAppModuleICLIP, kEv_CPB_READY, nullptr);
  led(0, 1);
  led(1, 1);
  while (auto* m = static_cast<ThreadMessage*>(remfirstSQ(&p.held))) thdMqSend(p.queue, m);
  ThreadMessage* initialized = messageAlloc();
  if (initialized == nullptr) die(__FILE_NAME__, __LINE__);
  initialized->type = JCQ_ICLIP_INITIALIZED;
  thdMqSend(p.jobQueue, initialized);
}

bool accepted() {
  int c = accept(p.listenSocket, nullptr, nullptr);
  if (c < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) printf("accept() failed: %s\n", strerror(errno));
    return false;
  }
  int on = 1;
  if (fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK) != 0) {
    printf("Set F_SETFL to O_NDELAY on accepted socket: %s\n", strerror(errno));
    close(c);
    return false;
  }
  if (setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    printf("enabling tcp keepalives: %s\n", strerror(errno));
    close(c);
    return false;
  }
  p.clientSocket = c;
  connectionSetUp();
  p.wait = {0, kIdleWaitUs};
  return true;
}

void deathReport() {
  const int16_t n = deathCertificateNumber();
  char text[20];
  snprintf(text, sizeof text, "%c%c %d", char(n & 0xFF), char((n >> 8) & 0xFF), deathCertificateLine());
  const uint32_t length = static_cast<uint32_t>(strlen(text)) + 1;
  const uint32_t padded = (length + 3) & ~3u;
  const uint32_t total = padded + 8;
  auto* b = static_cast<uint8_t*>(bufAlloc(total));
  memset(b, 0, total);
  b[0] = EXCEPTION_STATUS;
  b[2] = uint8_t(total);
  b[4] = eCPBDead;
  b[6] = uint8_t(length);
  memcpy(b + 8, text, length);
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = STATUS_TAG;
  m->pData = b;
  p.deathReport = m;
  p.deathReportMade = true;
  thdMqSend(p.queue, m);
}

bool scanningDone(const ThreadMessage* m) {
  const auto* b = static_cast<const uint8_t*>(m->pData);
  return m->type == STATUS_TAG && b[0] == JOB_STATUS && p.outgoingTotal >= 8 && (b[4] | b[5] << 8) == eScanningDone;
}

void sendSome() {
  if (p.outgoingWritten >= p.outgoingTotal) {
    releaseOutgoing();
    return;
  }
  const auto* b = static_cast<const uint8_t*>(p.outgoing->pData);
  ssize_t n = send(p.clientSocket, b + p.outgoingWritten, p.outgoingTotal - p.outgoingWritten, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      usleep(100);
      return;
    }
    if (errno != ECONNRESET && errno != EPIPE && errno != ETIMEDOUT)
      printf("ICLIP: socket write failure: errno = %d, %s\n\n", errno, strerror(errno));
    connectionBroken();
    return;
  }
  if (n == 0) {
    connectionBroken();
    return;
  }
  p.outgoingWritten += static_cast<uint32_t>(n);
  if (p.outgoingWritten < p.outgoingTotal) return;
  if (b[0] != STATUS_PROBE && (loggingFlags.load(std::memory_order_relaxed) & kTraceFlag)) icTrace(b);
  if (scanningDone(p.outgoing)) {
    ThreadMessage* m = p.outgoing;
    p.outgoing = nullptr;
    bufFree(m->pData);
    m->pData = nullptr;
    m->type = JCQ_MEMORY_QUIESCENCE;
    thdMqSend(p.jobQueue, m);
    return;
  }
  const bool death = p.outgoing == p.deathReport;
  releaseOutgoing();
  if (death) deathReported();  // the client has heard: the dead process may end
}

void delivered(uint8_t* message) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->pData = message;
  if (message[0] == STATUS_PROBE) {
    if (loggingFlags.load(std::memory_order_relaxed) & kDropProbesFlag) {
      giveBack(m);
      return;
    }
    m->type = STATUS_TAG;
    p.waitingEchoes++;
    thdMqPrioritySend(p.queue, m);
    return;
  }
  if (message[0] & kReplyBit) {
    message[0] &= ~kReplyBit;
    m->type = JOB_TAG_RESPONSE;
  } else {
    m->type = JOB_TAG;
  }
  if (loggingFlags.load(std::memory_order_relaxed) & kTraceFlag) icTrace(message);
  thdMqSend(p.jobQueue, m);
}

void receiveSome() {
  uint8_t* into;
  uint32_t count;
  icFramerWant(&p.framer, &into, &count);
  ssize_t n = count == 0 ? 0 : read(p.clientSocket, into, count);
  if (n == 0 && count != 0) {
    connectionBroken();  // the client has closed
    return;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    if (errno != ECONNRESET && errno != EPIPE && errno != ETIMEDOUT)
      printf("ICLIP: socket read failure: errno = %d, %s\n\n", errno, strerror(errno));
    connectionBroken();
    return;
  }
  uint8_t* message = nullptr;
  uint32_t total = 0;
  switch (icFramerGot(&p.framer, static_cast<uint32_t>(n), bufTryAlloc, &message, &total)) {
    case IcFrame::more: return;
    case IcFrame::complete: delivered(message); return;
    case IcFrame::tooShort: printf("ICLIP: message length %u is shorter than its header\n", total); break;
    case IcFrame::tooLong: printf("ICLIP: message length %u is above %u bytes\n", total, kMaxImageClientMessage); break;
    case IcFrame::noMemory: printf("ICLIP: no buffer for a message of %u bytes\n", total); break;
  }
  connectionBroken();
}

}  // namespace

int32_t getScannerState(uint32_t key) {
  for (int i = 0; i < kScannerStates; i++)
    if (uint32_t(i) == key) return scannerState[i];
  return -1;
}

void setScannerState(uint32_t key, int32_t value) {
  if (key < uint32_t(kScannerStates)) scannerState[key] = value;
}

void* imageClientProxy(void* start) {
  p.jobQueue = static_cast<int>(reinterpret_cast<intptr_t>(start));
  initSQ(&p.held);
  p.queue = thdMqCreate();
  tsdAllocate();
  cpbsSetThreadName("ICLIP");
  icFramerInit(&p.framer);
  p.wait = {kStartWaitSeconds, 0};

  for (;;) {
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    if (p.listenSocket < 0) openListener();
    if (p.listenSocket >= 0 && p.clientSocket < 0 && accepted()) led(1, 1);
    int width = p.queue;
    if (p.clientSocket >= 0) {
      // A client that sends probes and reads nothing is not read while a few echoes wait.
      if (p.waitingEchoes < kMaxWaitingEchoes) FD_SET(p.clientSocket, &r);
      FD_SET(p.clientSocket, &e);
      width = std::max(width, p.clientSocket);
    } else if (p.listenSocket >= 0) {
      FD_SET(p.listenSocket, &r);
      FD_SET(p.listenSocket, &e);
      width = std::max(width, p.listenSocket);
    }
    if (p.outgoing == nullptr) takeOutgoing();
    if (p.outgoing != nullptr && p.clientSocket >= 0) {
      FD_SET(p.clientSocket, &w);
      FD_SET(p.clientSocket, &e);
    }
    FD_SET(p.queue, &r);
    timeval timeout = p.wait;
    const int rc = select(width + 1, &r, &w, &e, &timeout);
    if (rc < 0) {
      if (errno != EINTR) die(__FILE_NAME__, __LINE__);
      FD_ZERO(&r);
      FD_ZERO(&w);
      FD_ZERO(&e);
    } else if (rc == 0) {
      if (!clinicallyDead()) {
        p.wait = {0, kIdleWaitUs};
        if (cpbsToggleLED(0) == -1) die(__FILE_NAME__, __LINE__);
      } else {
        if (!p.deathReportMade) deathReport();
        p.wait = {kDeadWaitSeconds, 0};
        led(0, 0);
      }
    }
    if (p.outgoing == nullptr && FD_ISSET(p.queue, &r)) takeOutgoing();
    if (p.listenSocket >= 0 && p.clientSocket < 0) {
      if (!accepted()) continue;
    }
    if (p.clientSocket >= 0 && p.outgoing != nullptr) sendSome();
    if (p.clientSocket >= 0 && (FD_ISSET(p.clientSocket, &r) || FD_ISSET(p.clientSocket, &e))) receiveSome();
  }
}
