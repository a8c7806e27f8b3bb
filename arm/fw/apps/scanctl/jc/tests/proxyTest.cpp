// The image-client proxy in process, with real TCP clients; the test stands in for job control
// (it answers the proxy's handshake and puts messages for the client on the proxy's queue).
#include "imageClientProxy.h"
#include "jcFixture.h"
#include "scanctlGlobals.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace jc_test;

int jobQueue = -1;
int proxyQueue = -1;

struct ProxyUp : testing::Environment {
  MessageCounters records[24] = {};
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    sigset_t served;
    sigsServedSignals(&served);
    pthread_sigmask(SIG_SETMASK, &served, nullptr);
    ASSERT_EQ(bufInit(0x3b2000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(2040), 2040), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    ASSERT_EQ(cpbsInitialize(), 0);
    jobQueue = thdMqCreate();
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 256 * 1024);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &a, imageClientProxy, reinterpret_cast<void*>(intptr_t(jobQueue))), 0);
  }
};
testing::Environment* const up = testing::AddGlobalTestEnvironment(new ProxyUp);

// Sends a message to the proxy and waits (5 s at most) until the proxy has taken it off its
// queue (the queues' receive hook sees every message taken).
std::atomic<ThreadMessage*> watched{nullptr};
std::atomic<bool> watchedTaken{false};
bool sendTaken(ThreadMessage* m) {
  watchedTaken = false;
  watched = m;
  thdMqRegisterCallbacks(
      [](ThreadMessage* r) {
        if (r == watched.load()) watchedTaken = true;
      },
      nullptr);
  thdMqSend(proxyQueue, m);
  for (int k = 0; k < 5000 && !watchedTaken; k++) usleep(1000);
  thdMqRegisterCallbacks(nullptr, nullptr);
  watched = nullptr;
  return watchedTaken;
}

ThreadMessage* nextJob(int ms = 5000) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(jobQueue, &r);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (select(jobQueue + 1, &r, nullptr, nullptr, &tv) != 1) return nullptr;
  return thdMqTryReceive(jobQueue);
}

struct Client {
  int fd = -1;
  // receiveBuffer (bytes, 0: the default) is set before the connection, so the window stays small.
  explicit Client(int receiveBuffer = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kImageClientPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; i++) {
      close(fd);
      usleep(10000);
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send(const Bytes& b, size_t piece = 0) {
    if (piece == 0) piece = b.size();
    for (size_t at = 0; at < b.size(); at += piece) {
      ASSERT_EQ(::send(fd, b.data() + at, std::min(piece, b.size() - at), 0), ssize_t(std::min(piece, b.size() - at)));
      if (piece < b.size()) usleep(200);
    }
  }
  // Exactly n bytes, or fewer when the connection ends or 5 s pass.
  Bytes read(size_t n, int ms = 5000) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) break;
      ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    b.resize(got);
    return b;
  }
  bool closedByPeer(int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
  }
};

// Job control's side of a new connection; `before` goes to the proxy before the acknowledgement.
void answerConnection(std::vector<Bytes> before = {}) {
  ThreadMessage* ready = nextJob();
  ASSERT_NE(ready, nullptr) << "no THREAD_READY";
  ASSERT_EQ(ready->type, THREAD_READY);
  memcpy(&proxyQueue, ready->pData, 4);
  for (const Bytes& b : before) thdMqSend(proxyQueue, message(STATUS_TAG, buffer(b)));
  bufFree(ready->pData);
  ready->pData = nullptr;
  ready->type = THREAD_READY_ACK;
  thdMqSend(proxyQueue, ready);
  ThreadMessage* initialized = nextJob();
  ASSERT_NE(initialized, nullptr);
  EXPECT_EQ(initialized->type, JCQ_ICLIP_INITIALIZED);
  messageReleaseResources(initialized);
}

Bytes cpbReady() {
  Bytes b{CPB_READY, 0, 108, 0};
  const uint32_t values[13] = {0, 0xFFFFFFFF, 236, 120, 236, 143, 0, 120, 0, 0, 0, 0, 600};
  for (int i = 0; i < 13; i++) {
    put16(b, kCpbReadyIds[i]);
    put16(b, 4);
    put32(b, values[i]);
  }
  return b;
}

// Ends a client and waits until the proxy listens again (a connection that breaks is closed).
void endClient(Client& c) {
  close(c.fd);
  c.fd = -1;
  usleep(50000);
}

// Far more probes of 1000 bytes than the socket buffers hold (8 MB).
Bytes manyProbes() {
  const Bytes probe = wire(STATUS_PROBE, {{1, Bytes(1000, 0x42)}});
  Bytes all;
  for (int i = 0; i < 8000; i++) all.insert(all.end(), probe.begin(), probe.end());
  return all;
}

// Sends without reading until the proxy stops taking (200 ms without progress); the count sent.
size_t sendUnread(Client& c, const Bytes& all) {
  fcntl(c.fd, F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  for (int stalled = 0; stalled < 40 && sent < all.size();) {
    ssize_t n = ::send(c.fd, all.data() + sent, all.size() - sent, 0);
    if (n > 0) {
      sent += size_t(n);
      stalled = 0;
    } else {
      stalled++;
      usleep(5000);
    }
  }
  return sent;
}

TEST(Proxy, GreetingHeldMessagesAndClientMessages) {
  Client c;
  const Bytes first = wire(JOB_STATUS, {{eScanningPage, w32(1)}});
  const Bytes second = wire(SCANNER_STATUS, {{eFlushingPipe, w32(0)}});
  answerConnection({first, second});
  EXPECT_EQ(c.read(108), cpbReady()) << "CPB_READY byte for byte";
  EXPECT_EQ(c.read(first.size()), first) << "then the held messages, in order";
  EXPECT_EQ(c.read(second.size()), second);
  // What the client sends reaches job control whole, whatever the pieces.
  struct Case {
    const char* name;
    Bytes m;
    size_t piece;
    uint32_t type;
    uint8_t tag;
  } cases[] = {
      {"a ticket", ticket({{eScanSource, 1}, {eXScanSizeFront, 5100}}), 0, JOB_TAG, SCAN_TICKET},
      {"a ticket in 1-byte pieces", ticket({{eScanSource, 1}, {eXScanSizeFront, 5100}}), 1, JOB_TAG, SCAN_TICKET},
      {"a reply", wire(REQUEST_MEMORY | kReplyBit), 0, JOB_TAG_RESPONSE, REQUEST_MEMORY},
      {"the long form", Bytes{SCAN_TICKET, 0, 0xFF, 0xFF, 16, 0, 0, 0, 2, 0, 4, 0, 1, 0, 0, 0}, 3, JOB_TAG, SCAN_TICKET},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.send(k.m, k.piece);
    ThreadMessage* m = nextJob();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, k.type);
    Bytes got(static_cast<uint8_t*>(m->pData), static_cast<uint8_t*>(m->pData) + k.m.size());
    Bytes want = k.m;
    want[0] = k.tag;
    EXPECT_EQ(got, want);
    messageReleaseResources(m);
  }
  endClient(c);
}

TEST(Proxy, AProbeIsEchoedAheadOfWaitingMessages) {
  Client c(4096);
  answerConnection();
  ASSERT_EQ(c.read(108).size(), 108u);
  // A large message the client does not read keeps the proxy writing; three more wait.
  Bytes big{SCANNER_STATUS, 0, 0xFF, 0xFF};
  put32(big, 3000000);
  big.resize(3000000, 0x11);
  ASSERT_TRUE(sendTaken(message(STATUS_TAG, buffer(big))));
  const Bytes waiting = wire(JOB_STATUS, {{eScanningDone, w32(0)}});
  for (int i = 0; i < 3; i++) thdMqSend(proxyQueue, message(STATUS_TAG, buffer(waiting)));
  const Bytes probe = wire(STATUS_PROBE, {{1, w32(0x12345678)}});
  c.send(probe);
  usleep(100000);
  EXPECT_EQ(c.read(big.size()), big);
  EXPECT_EQ(c.read(probe.size()), probe) << "the echo comes before the waiting messages";
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c.read(waiting.size()), waiting);
  }
  // Each scanning-done status, once written, tells job control the memory may be counted.
  for (int i = 0; i < 3; i++) {
    ThreadMessage* q = nextJob();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->type, JCQ_MEMORY_QUIESCENCE);
    EXPECT_EQ(q->pData, nullptr);
    messageReleaseResources(q);
  }
  endClient(c);
}

TEST(Proxy, AClientThatSendsProbesAndReadsNothingDoesNotDrainThePool) {
  Client c(2048);
  answerConnection();
  ASSERT_EQ(c.read(108).size(), 108u);
  // Far more echoes than the socket buffers hold: were they all read, the pool would run dry.
  const Bytes all = manyProbes();
  size_t sent = sendUnread(c, all);
  EXPECT_LT(sent, all.size()) << "the proxy stopped taking the probes";
  uint32_t freeMessages;
  messageStatus(&freeMessages, nullptr);
  EXPECT_GT(freeMessages, 150u) << "while echoes wait";
  fcntl(c.fd, F_SETFL, 0);
  // Once the client reads, every probe comes back.
  size_t back = 0;
  while (back < all.size()) {
    Bytes b = c.read(std::min<size_t>(65536, all.size() - back), 2000);
    if (b.empty()) break;
    back += b.size();
    if (sent < all.size()) {
      ssize_t n = ::send(c.fd, all.data() + sent, all.size() - sent, MSG_DONTWAIT);
      if (n > 0) sent += size_t(n);
    }
  }
  EXPECT_EQ(back, all.size());
  endClient(c);
}

TEST(Proxy, BadLengthsDropOnlyThatClient) {
  struct Case {
    const char* name;
    Bytes header;
    const char* line;
  } cases[] = {
      {"length 0", {SCAN_TICKET, 0, 0, 0}, "ICLIP: message length 0 is shorter than its header\n"},
      {"length 3", {SCAN_TICKET, 0, 3, 0}, "ICLIP: message length 3 is shorter than its header\n"},
      {"long length 7", {SCAN_TICKET, 0, 0xFF, 0xFF, 7, 0, 0, 0}, "ICLIP: message length 7 is shorter than its header\n"},
      {"long length 0xFFFFFFFF", {SCAN_TICKET, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ICLIP: message length 4294967295 is above"},
      {"above 1 MiB", {SET_CALIBRATION_DATA, 0, 0xFF, 0xFF, 1, 0, 0x10, 0}, "ICLIP: message length 1048577 is above"},
      {"more than the pool has", {SET_CALIBRATION_DATA, 0, 0xFF, 0xFF, 0, 0, 0x10, 0}, "ICLIP: no buffer for a message of 1048576 bytes\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    answerConnection();
    ASSERT_EQ(c.read(108).size(), 108u);
    Client waiting;          // a second client waits in the listen queue meanwhile
    std::vector<void*> hog;  // for the last case: the pool has no MiB left
    if (strstr(k.line, "no buffer"))
      while (void* b = bufTryAlloc(1 << 19)) hog.push_back(b);
    startCapture();
    c.send(k.header);
    EXPECT_TRUE(c.closedByPeer());
    for (void* b : hog) bufFree(b);
    answerConnection();
    std::string out = endCapture();
    EXPECT_NE(out.find(k.line), std::string::npos) << out;
    EXPECT_NE(out.find("ICLIP: connection broken\n"), std::string::npos) << out;
    EXPECT_EQ(waiting.read(108).size(), 108u) << "the next client is served";
    EXPECT_EQ(nextJob(100), nullptr) << "nothing reached job control";
    endClient(waiting);
  }
}

TEST(Proxy, AMessageTakenWithoutAClientGoesFirstToTheNext) {
  const Bytes early = wire(JOB_STATUS, {{eRejectedJobTag, w32(2)}});
  ASSERT_TRUE(sendTaken(message(STATUS_TAG, buffer(early)))) << "taken by the proxy while nobody is connected";
  Client c;
  answerConnection();
  EXPECT_EQ(c.read(early.size()), early);
  EXPECT_EQ(c.read(108), cpbReady());
  endClient(c);
}

TEST(Proxy, EchoesOfAGoneClientNeverReachTheNext) {
  Client a(2048);
  answerConnection();
  ASSERT_EQ(a.read(108).size(), 108u);
  // Echoes wait on the proxy's queue behind the one it cannot write when the client goes.
  const Bytes all = manyProbes();
  ASSERT_LT(sendUnread(a, all), all.size());
  endClient(a);
  Client b;
  answerConnection();
  EXPECT_EQ(b.read(108), cpbReady()) << "the greeting comes first";
  EXPECT_EQ(b.read(1, 300).size(), 0u) << "and no echo after it";
  const Bytes own = wire(STATUS_PROBE, {{1, w32(0xBEEF)}});
  b.send(own);
  EXPECT_EQ(b.read(own.size()), own) << "the new client's own probe is echoed";
  endClient(b);
}

TEST(Proxy, ASecondClientWaitsForTheFirst) {
  Client a;
  answerConnection();
  ASSERT_EQ(a.read(108).size(), 108u);
  Client b;
  EXPECT_EQ(b.read(1, 300).size(), 0u) << "not served while the first is";
  EXPECT_EQ(nextJob(100), nullptr);
  endClient(a);
  answerConnection();
  EXPECT_EQ(b.read(108).size(), 108u);
  endClient(b);
}

TEST(Proxy, TraceAndDroppedProbes) {
  Client c;
  answerConnection();
  ASSERT_EQ(c.read(108).size(), 108u);
  loggingFlags = 0x20 | 0x1000;
  startCapture();
  c.send(wire(STATUS_PROBE));
  c.send(ticket({{eScanSource, 1}}));
  ThreadMessage* m = nextJob();
  std::string out = endCapture();
  loggingFlags = 0;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, JOB_TAG) << "the probe was dropped, the ticket came";
  messageReleaseResources(m);
  EXPECT_NE(out.find("ICLIP:   (eScanSource                   ,       2,   4,       1)\n"), std::string::npos) << out;
  EXPECT_EQ(c.read(1, 200).size(), 0u) << "no echo";
  endClient(c);
}

TEST(ScannerState, KeysZeroToSix) {
  struct Case {
    uint32_t key;
    int32_t atStart;
  } cases[] = {{0, -1}, {1, -1}, {4, -1}, {5, 0}, {6, -1}, {7, -1}, {100, -1}};
  for (Case c : cases) {
    EXPECT_EQ(getScannerState(c.key), c.atStart) << c.key;
  }
  setScannerState(3, 4321);
  setScannerState(7, 99);
  EXPECT_EQ(getScannerState(3), 4321);
  EXPECT_EQ(getScannerState(7), -1);
}

}  // namespace
