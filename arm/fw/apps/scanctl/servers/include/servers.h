// The framework servers of the scan daemon: the signal server SIGS, the delay server DELS and
// the debug server DBS on TCP 3623. Each is a thread with its own input queue that announces
// itself with THREAD_READY (payload: its queue handle) to the queue of its start argument.
#pragma once

#include "threadMessage.h"

#include <atomic>
#include <csignal>
#include <cstdint>

// Message types.
constexpr uint32_t SIGS_REGISTER = 0x010D0000;   // to SIGS: { queue, signal number }
constexpr uint32_t SIGS_SIGNAL = 0x0D010000;     // from SIGS: pData is the signal number itself
constexpr uint32_t DELS_DELIVER = 0x0D020000;    // to DELS: DelayRequest
constexpr uint32_t DELS_CANCEL = 0x0D020001;     // to DELS: DelayRequest
constexpr uint32_t DELS_WITHDRAWN = 0x020D0000;  // the cancel request, returned
constexpr uint32_t DELS_NOT_FOUND = 0x020D0001;  // the cancel request, returned
constexpr uint32_t DBS_ATTACH = 0x0D030000;      // DBS to pipeline control and back
constexpr uint32_t DBS_DETACH = 0x0D030001;

struct SigsRegistration {
  int32_t queue;
  int32_t signal;
};
static_assert(sizeof(SigsRegistration) == 8);

// A delay request; while it waits in the delta list, ticks counts from the element before it.
// For a cancel: queue is the reply queue and message the message to withdraw.
struct DelayRequest {
  DelayRequest* link;
  int32_t ticks;
  int32_t queue;
  ThreadMessage* message;
};
static_assert(sizeof(DelayRequest) == 16);

struct DebugRequest {
  uint32_t id;
  uint32_t value;
};
static_assert(sizeof(DebugRequest) == 8);
constexpr uint32_t kDebugReply = 0x80000000;  // reply id = kDebugReply + request id
constexpr uint16_t kDebugPort = 3623;

// Start arguments (they must stay valid for the life of the thread).
struct SigsStart {
  int32_t replyQueue;
};
struct DelsStart {
  int32_t replyQueue;
  int32_t sigsQueue;
};
struct DbsStart {
  int32_t replyQueue;
  std::atomic<uint32_t>* loggingFlags;
};

void* sigsThread(void* start);
void* delayThread(void* start);
void* debugThread(void* start);

// The signals SIGS takes: every signal but trap, kill and stop and the fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS), which stay with the thread that caused them. The
// pipeline control thread blocks this set before it creates any thread. SIGINT and SIGTERM
// that no queue has registered for end the process.
void sigsServedSignals(sigset_t* set);
constexpr uint32_t kSigsTickMicroseconds = 250000;
// Host: the interval of SIGS's timer (before SIGS starts); 0 starts no timer, so that tests
// raise the tick signal (SIGALRM) themselves.
void sigsSetTickInterval(uint32_t microseconds);

// Delivers msg to queue after ms milliseconds (on the max(1, ms / 250)-th tick); 0 sends at
// once. Needs DELS running.
void delayDelivery(uint32_t ms, int queue, ThreadMessage* msg);
// Withdraws a message given to delayDelivery, if it still waits; waits for DELS's answer.
void delayCancel(ThreadMessage* msg);
// DELS calls acceptance for every delay request it takes and delivery for every element it
// hands out (delivered or withdrawn), with the element's message.
void delayRegisterCallbacks(MessageCallback delivery, MessageCallback acceptance);

// The debug server's connection logic, apart from its thread (tests and the fuzz target).
struct DbsServer;
using DbsClientHandler = int (*)(DbsServer* s, uint32_t id, uint32_t value);  // 0 closes
using DbsQueueHandler = int (*)(DbsServer* s, ThreadMessage* msg);            // 0 closes
struct DbsServer {
  int queue;
  int replyQueue;
  std::atomic<uint32_t>* flags;
  int listenSocket;               // -1 when none
  int clientSocket;               // -1 when none
  int state;                      // 0 detached, 1 attached
  DbsClientHandler client[2][6];  // by state and request id (5: every id above 4)
  DbsQueueHandler target[2][2];   // by state and whether the type's low half is non-zero
};
void dbsInit(DbsServer* s, int queue, int replyQueue, std::atomic<uint32_t>* flags);
// One request of the connected client; 0 when the connection is to be closed.
int dbsClientRequest(DbsServer* s, DebugRequest request);
// Takes every waiting message of the DBS queue; 0 when the connection is to be closed.
int dbsQueueMessages(DbsServer* s);
// Tells pipeline control about the detach (when a client is connected), waits for that
// message to come back, closes the client and returns to the starting handlers.
void dbsCloseConnection(DbsServer* s);
