// The debug server DBS: one service client on TCP 3623 attaches to pipeline control and
// changes the daemon's logging flags.
#include "servers.h"

#include "diagReports.h"
#include "fileHelpers.h"
#include "threadSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// While the port cannot be had, the server serves its queue and tries again this often.
constexpr int kListenRetrySeconds = 5;

void giveBack(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

// Sets the type and no payload. After the send the message belongs to whoever reads the queue.
void sendNew(int q, uint32_t type) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = type;
  thdMqSend(q, m);
}

// The handlers return this result as their own, so a 0 from waitWrite closes the connection. The
// id is the request's with the top bit set: request 2 is answered as 0x80000002.
int reply(DbsServer* s, uint32_t id, uint32_t value) {
  const DebugRequest r{kDebugReply + id, value};
  return waitWrite(s->clientSocket, &r, sizeof r);
}

int invalidRequest(DbsServer* s, uint32_t id, uint32_t) {
  printf("DBS:   invalid client request id = %d in state = %d\n", static_cast<int>(id), s->state);
  return 0;
}

int unrecognizedRequest(DbsServer*, uint32_t id, uint32_t value) {
  printf("DBS:   unrecognized client request: (0x%08x, 0x%08x) = (id, value)\n", id, value);
  return 0;
}

int invalidTarget(DbsServer* s, ThreadMessage* m) {
  printf("DBS:   invalid target message type in state = %d, pMsg = %p, pMsg->type = 0x%08x\n", s->state,
         static_cast<void*>(m), m->type);
  giveBack(m);
  return 0;
}

int unrecognizedTarget(DbsServer*, ThreadMessage* m) {
  printf("DBS:   Unrecognized target message type:  pMsg = %p, pMsg->type = 0x%08x\n", static_cast<void*>(m), m->type);
  giveBack(m);
  return 0;
}

// Reachable only after attachAnswer has put it in the table. It moves to the attached row of
// handlers and sends the client no reply.
int attachStep(DbsServer* s, uint32_t, uint32_t) {
  s->state = 1;
  return 1;
}

// Runs when pipeline control returns the attach message. It opens request 1 to the client and
// shuts its own slot, so a second answer counts as invalid, before the client gets its reply to
// request 0.
int attachAnswer(DbsServer* s, ThreadMessage* m) {
  giveBack(m);
  s->client[0][1] = attachStep;
  s->target[0][0] = invalidTarget;
  return reply(s, 0, 0);
}

// Sends the client nothing yet; the reply follows from attachAnswer. Changing the tables after the
// send cannot miss the answer, because this same thread reads the queue. A second attach in the
// meantime is invalid and closes the connection.
int attach(DbsServer* s, uint32_t, uint32_t) {
  sendNew(s->replyQueue, DBS_ATTACH);
  s->client[0][0] = invalidRequest;
  s->target[0][0] = attachAnswer;
  return 1;
}

int orFlags(DbsServer* s, uint32_t id, uint32_t value) {
  // fetch_or returns the old value, so or-ing again gives the new one without a second load that
  // could see another thread's change: 0x100 with 0x21 gives 0x121.
  const uint32_t now = s->flags->fetch_or(value, std::memory_order_relaxed) | value;
  return reply(s, id, now);
}

int xorFlags(DbsServer* s, uint32_t id, uint32_t value) {
  // Same way to the new value as in orFlags: 0x121 with 0x101 gives 0x20. Without a client the
  // flags still change, and 1 is returned in place of a reply.
  const uint32_t now = s->flags->fetch_xor(value, std::memory_order_relaxed) ^ value;
  return s->clientSocket >= 0 ? reply(s, id, now) : 1;
}

// The 0 makes the caller run dbsCloseConnection, which tells pipeline control; the client gets no
// reply to this request.
int detach(DbsServer*, uint32_t, uint32_t) { return 0; }

// The handler tables are part of the connection's state, since attach and attachAnswer rewrite
// entries of row 0. Both rows are therefore restored for each new connection. Columns are request
// ids 0 to 4, with 5 for all higher ids.
void startingHandlers(DbsServer* s) {
  s->state = 0;
  DbsClientHandler detached[6] = {attach, invalidRequest, invalidRequest, invalidRequest, invalidRequest, unrecognizedRequest};
  DbsClientHandler attached[6] = {invalidRequest, invalidRequest, orFlags, xorFlags, detach, unrecognizedRequest};
  memcpy(s->client[0], detached, sizeof detached);
  memcpy(s->client[1], attached, sizeof attached);
  for (auto& t : s->target) {
    t[0] = invalidTarget;
    t[1] = unrecognizedTarget;
  }
}

double now() {
  // The monotonic clock keeps the retry time unaffected when the wall clock is set.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

int openListener(int attempts) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kDebugPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return socketOpenServerINET(reinterpret_cast<sockaddr*>(&a), sizeof a, attempts);
}

// No client: the queue, and the listener (or, while there is none, a later try for it).
void waitForClient(DbsServer* s, double* nextTry) {
  fd_set r;
  FD_ZERO(&r);
  // The queue handle is a descriptor, so one select() can wait for messages and connections
  // together.
  FD_SET(s->queue, &r);
  int width = s->queue;
  timeval wait{}, *timeout = nullptr;
  if (s->listenSocket >= 0) {
    FD_SET(s->listenSocket, &r);
    width = std::max(width, s->listenSocket);
  } else {
    // The retry time is absolute, so a wait cut short by a message or a signal does not push it
    // back. A time already past becomes 0, because select() rejects a negative timeout. 2.25 s
    // left becomes 2 s and 250000 us.
    const double left = std::max(0.0, *nextTry - now());
    wait.tv_sec = static_cast<time_t>(left);
    wait.tv_usec = static_cast<suseconds_t>((left - double(wait.tv_sec)) * 1e6);
    timeout = &wait;
  }
  const int rc = select(width + 1, &r, nullptr, nullptr, timeout);
  if (rc < 0) {
    if (errno == EINTR) return;
    printf("DBS:   select failure: %d: %s\n", errno, strerror(errno));
    // Keeps a lasting error from turning the server loop into a busy loop.
    sleep(1);
    return;
  }
  // With no client connected, the close merely restores the starting handlers.
  if (FD_ISSET(s->queue, &r) && !dbsQueueMessages(s)) dbsCloseConnection(s);
  if (s->listenSocket < 0) {
    if (now() >= *nextTry) {
      // One attempt, unlike the kBindAttempts at thread start, so that the queue is soon served
      // again.
      s->listenSocket = openListener(1);
      *nextTry = now() + kListenRetrySeconds;
    }
    return;
  }
  if (!FD_ISSET(s->listenSocket, &r)) return;
  const int c = accept(s->listenSocket, nullptr, nullptr);
  if (c < 0) {
    if (errno != EINTR) {
      printf("DBS: suspending service: error on accept(): %d: %s\n", errno, strerror(errno));
      sleep(1);
    }
    return;
  }
  // From here the thread's loop calls serveClient, which does not watch the listener, so another
  // client is not accepted until this one is closed.
  s->clientSocket = c;
}

// The installed handler itself marks the wait: attach sets it, and attachAnswer or a reset takes
// it away.
bool awaitingAttachAnswer(const DbsServer* s) { return s->state == 0 && s->target[0][0] == attachAnswer; }

void serveClient(DbsServer* s) {
  fd_set r, e;
  FD_ZERO(&r);
  FD_ZERO(&e);
  // A client that sends its attach step right behind the attach is read on only once the
  // attach answer is in.
  if (!awaitingAttachAnswer(s)) FD_SET(s->clientSocket, &r);
  FD_SET(s->queue, &r);
  FD_SET(s->clientSocket, &e);
  const int rc = select(std::max(s->clientSocket, s->queue) + 1, &r, nullptr, &e, nullptr);
  if (rc < 0) {
    if (errno == EINTR) return;
    printf("DBS:   select failure: %d: %s\n", errno, strerror(errno));
    dbsCloseConnection(s);
    return;
  }
  if (FD_ISSET(s->clientSocket, &e)) {
    printf("DBS:   error on socket connection\n");
    dbsCloseConnection(s);
    return;
  }
  if (FD_ISSET(s->clientSocket, &r)) {
    DebugRequest req;
    // A failed read and a handler's 0 end the connection alike. The return after the close
    // matters, as the descriptor sets still describe the old socket.
    if (!waitRead(s->clientSocket, &req, sizeof req) || !dbsClientRequest(s, req)) {
      dbsCloseConnection(s);
      return;
    }
  }
  if (FD_ISSET(s->queue, &r) && !dbsQueueMessages(s)) dbsCloseConnection(s);
}

}  // namespace

void dbsInit(DbsServer* s, int queue, int replyQueue, std::atomic<uint32_t>* flags) {
  s->queue = queue;
  s->replyQueue = replyQueue;
  s->flags = flags;
  s->listenSocket = -1;
  s->clientSocket = -1;
  startingHandlers(s);
}

int dbsClientRequest(DbsServer* s, DebugRequest request) {
  // The clamped id picks the column, but the handler gets the id as sent: 7 uses column 5 and is
  // still printed as 7.
  const uint32_t id = request.id > 4 ? 5 : request.id;
  return s->client[s->state][id](s, request.id, request.value);
}

int dbsQueueMessages(DbsServer* s) {
  // A 0 from one handler does not stop the loop, so the remaining messages are still taken and
  // given back before the caller closes.
  int keep = 1;
  while (ThreadMessage* m = thdMqTryReceive(s->queue)) {
    // The low half of the type picks the slot: DBS_ATTACH (0x0D030000) goes to slot 0, DBS_DETACH
    // (0x0D030001) to slot 1. The state is read anew for each message.
    if (!s->target[s->state][(m->type & 0xFFFF) != 0](s, m)) keep = 0;
  }
  return keep;
}

// Blocks until pipeline control has returned the detach message, so pipeline control must not be
// waiting for this thread meanwhile. Other messages that arrive first, such as a late attach
// answer, are given back unhandled.
void dbsCloseConnection(DbsServer* s) {
  if (s->clientSocket >= 0) {
    sendNew(s->replyQueue, DBS_DETACH);
    for (;;) {
      ThreadMessage* m = thdMqReceive(s->queue);
      // Read before giveBack, since the message must not be touched afterwards.
      const bool back = m->type == DBS_DETACH;
      giveBack(m);
      if (back) break;
    }
    // What the client sent beyond the request that ended the connection is read and dropped:
    // closed unread it would reset the connection and could cost the client replies still
    // in flight.
    shutdown(s->clientSocket, SHUT_WR);
    char rest[256];
    // At most 64 reads of 256 bytes, 16384 in all, and none of them waits, so a client that keeps
    // sending cannot hold the thread here.
    for (int i = 0; i < 64 && recv(s->clientSocket, rest, sizeof rest, MSG_DONTWAIT) > 0; i++) {
    }
    shutdown(s->clientSocket, SHUT_RDWR);
    close(s->clientSocket);
    s->clientSocket = -1;
  }
  startingHandlers(s);
}

void* debugThread(void* start) {
  const DbsStart args = *static_cast<DbsStart*>(start);
  printf("DBS: I'm here: TID = 0x%08x\n", static_cast<unsigned>(pthread_self()));
  tsdAllocate();
  cpbsSetThreadName("DBS");
  const int q = thdMqCreate();
  if (q == -1) die(__FILE_NAME__, __LINE__);
  printf("DBS: (%d, 0x%08x) = (tid, mqh)\n", static_cast<int>(syscall(SYS_gettid)), static_cast<unsigned>(q));
  DbsServer s;
  dbsInit(&s, q, args.replyQueue, args.loggingFlags);

  printf("DBS: Open socket on port 0x%08x.\n", static_cast<unsigned>(kDebugPort));
  // Failure is not fatal: the socket stays negative and waitForClient tries again later, while the
  // queue is already served.
  s.listenSocket = openListener(kBindAttempts);
  if (s.listenSocket < 0) printf("DBS:  Failed to serve socket.\n");
  double nextTry = now() + kListenRetrySeconds;
  printf("DBS: Sending safe arrival call.\n");
  ThreadMessage* ready = messageAlloc();
  if (ready == nullptr) die(__FILE_NAME__, __LINE__);
  ready->type = THREAD_READY;
  ready->pData = bufAlloc(4);
  memcpy(ready->pData, &q, 4);
  thdMqSend(args.replyQueue, ready);
  fflush(stdout);

  for (;;) {
    if (s.clientSocket < 0)
      waitForClient(&s, &nextTry);
    else
      serveClient(&s);
  }
}
