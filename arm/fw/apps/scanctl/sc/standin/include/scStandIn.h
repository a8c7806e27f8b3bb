// The scanner control stand-in: the start-up handshake only. It keeps every request it gets
// (type, and the bytes of a wire-message payload) for tests and gives the messages back.
#pragma once

#include "scannerControl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ScKept {
  uint32_t type;
  uintptr_t word;                // the payload word of a word request, else 0
  std::vector<uint8_t> payload;  // a wire message: its total length; another buffer: empty
};

std::vector<ScKept> scStandInKept();
void scStandInForget();
// Waits (at most ms) until at least n requests have been kept; true when they have.
bool scStandInWaitKept(size_t n, int ms);
// Waits (at most ms) until a request of this type has been kept; true when one has.
bool scStandInWaitType(uint32_t type, int ms);
// The type SC answers its start with (THREAD_READY unless a test says otherwise).
void scStandInSetReadyType(uint32_t type);
// Starts the stand-in's thread (detached) and answers its THREAD_READY with jobQueue, as
// start-up does; false when the thread could not start or answered another type.
bool scStandInStart(int jobQueue);
// The job-control queue from THREAD_READY_ACK (-1 before).
int scStandInJobQueue();
