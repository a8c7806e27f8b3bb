// Fuzz target: the debug server's request and queue handlers. Each input is a series of
// 5-byte steps: byte 0 picks the step (low 3 bits: the request id 0 to 7; bit 3 set: a stray
// message of one of three types on the DBS queue instead), bytes 1 to 4 the value. The server's
// reply queue is its own queue, so pipeline control's forwarding is immediate. After every
// input the connection is closed and the pools must be back where they started.
#include "diagReports.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

MessageCounters records[24];
int queue = -1;

void bringUp() {
  signal(SIGPIPE, SIG_IGN);
  // The handlers' lines would swamp the fuzzer's output.
  freopen("/dev/null", "w", stdout);
  bufInit(0x3b2000);
  messagePowerOnInit(bufAlloc(2040), 2040);
  tsdInitialize(records, sizeof(MessageCounters), sizeof records);
  tsdAllocate();
  queue = thdMqCreate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = (bringUp(), true);
  (void)up;
  uint32_t messagesBefore, buffersBefore[3];
  messageStatus(&messagesBefore, nullptr);
  bufStatus(buffersBefore);

  std::atomic<uint32_t> flags{0};
  DbsServer s;
  dbsInit(&s, queue, queue, &flags);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  s.clientSocket = sv[0];
  const uint32_t stray[3] = {DBS_ATTACH, DBS_DETACH, 0x0D030005};
  for (size_t at = 0; at + 5 <= size && s.clientSocket >= 0; at += 5) {
    uint32_t value;
    memcpy(&value, data + at + 1, 4);
    int keep;
    if (data[at] & 0x08) {
      ThreadMessage* m = messageAlloc();
      m->type = stray[value % 3];
      thdMqSend(queue, m);
      keep = dbsQueueMessages(&s);
    } else {
      keep = dbsClientRequest(&s, DebugRequest{uint32_t(data[at] & 7), value});
      if (keep) keep = dbsQueueMessages(&s);
    }
    char sink[256];
    while (read(sv[1], sink, sizeof sink) > 0) {
    }
    if (!keep) dbsCloseConnection(&s);
  }
  dbsCloseConnection(&s);
  close(sv[1]);
  while (ThreadMessage* m = thdMqTryReceive(queue)) messageReleaseResources(m);

  uint32_t messagesAfter, buffersAfter[3];
  messageStatus(&messagesAfter, nullptr);
  bufStatus(buffersAfter);
  if (messagesAfter != messagesBefore || buffersAfter[1] != buffersBefore[1]) abort();
  if (s.state != 0 || s.clientSocket != -1) abort();
  return 0;
}
