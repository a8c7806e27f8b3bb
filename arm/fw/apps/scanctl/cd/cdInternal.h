// What the two detection threads share inside the module.
#pragma once

#include "currencyDetect.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdint>

// CDS's scaler (widest input in three-byte pixels, reduced lines, widest reduced line) and the
// usable bytes of its detection buffer.
constexpr uint32_t kPixelMaxWidth = 1280, kUsableHeight = 1664;
constexpr uint32_t kUsableBytes = 0x208000;

// Gives a handled message back; a refusal prints the message and the reports and stops.
void cdRelease(ThreadMessage* m);
// THREAD_READY with the thread's queue.
void cdSendReady(int replyQueue, int myQueue);
[[noreturn]] void cdUnsupported(const char* thread, int myQueue, const char* state, uint32_t type);
// Prints the text and a line end and stops with die at file and line.
[[noreturn]] void cdStop(const char* file, int line, const char* text);

// The states both threads go through: a job's detection work runs idle -> initialized ->
// (imageComplete -> initialized)* -> imageComplete -> idle, ended by the trailer.
enum class CdState { unallocated,
                     idle,
                     initialized,
                     imageComplete };
const char* cdStateName(CdState s);

// A thread's handlers of the state table.
template <typename T>
struct CdHandlers {
  void (*allocate)(T& t);                   // once, with the first header
  void (*header)(T& t, ThreadMessage* m);   // idle: to initialized
  void (*data)(T& t, ThreadMessage* m);     // initialized or imageComplete
  void (*trailer)(T& t, ThreadMessage* m);  // imageComplete: to idle
};

// One message through the state table; anything else prints the unsupported line and stops.
template <typename T>
void cdHandle(const char* thread, T& t, const CdHandlers<T>& h, ThreadMessage* m) {
  switch (t.state) {
    case CdState::unallocated:
      if (m->type != CD_HEADER) break;
      h.allocate(t);
      t.state = CdState::idle;
      h.header(t, m);
      return;
    case CdState::idle:
      if (m->type != CD_HEADER) break;
      h.header(t, m);
      return;
    case CdState::initialized:
    case CdState::imageComplete:
      if (m->type == CD_DATA) {
        h.data(t, m);
        return;
      }
      if (m->type != CD_TRAILER) break;
      // A trailer in initialized ends the image first.
      if (t.state == CdState::initialized) h.data(t, cdEndOfImageMessage());
      if (t.state != CdState::imageComplete) die(__FILE_NAME__, __LINE__);
      h.trailer(t, m);
      return;
  }
  cdUnsupported(thread, t.inQueue, cdStateName(t.state), m->type);
}
