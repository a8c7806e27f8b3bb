// The detection threads' messages.
#include "cdInternal.h"
#include "currencyDetect.h"

#include "diagReports.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>

namespace {

ThreadMessage* message(uint32_t type, void* data) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = type;
  m->pData = data;
  return m;
}

ThreadMessage* header(const uint32_t (&w)[kCdHeaderWords]) {
  auto* p = static_cast<uint32_t*>(bufAlloc(sizeof w));
  memcpy(p, w, sizeof w);
  return message(CD_HEADER, p);
}

ThreadMessage* data(uint32_t tag, uint32_t value) {
  auto* p = static_cast<uint32_t*>(bufAlloc(8));
  p[0] = tag;
  p[1] = value;
  return message(CD_DATA, p);
}

}  // namespace

ThreadMessage* cdScalerHeaderMessage(uint32_t offset, uint32_t bufferBytes, int32_t device, uint32_t stride,
                                     uint32_t bytesPerLine, uint32_t requestedBytesPerLine, uint32_t stripHeight,
                                     uint32_t imageLines, uint32_t requestedLines, int32_t returnQueue) {
  return header({kCdScalerHeader, offset, bufferBytes, uint32_t(device), stride, bytesPerLine, stripHeight, imageLines,
                 requestedLines, requestedBytesPerLine, uint32_t(returnQueue)});
}

ThreadMessage* cdDetectorHeaderMessage(uint32_t base, uint32_t bufferBytes, uint32_t bytesPerLine, uint32_t width,
                                       uint32_t stripHeight, uint32_t height) {
  return header({kCdDetectorHeader, base, bufferBytes, width, height, bytesPerLine, stripHeight, 0, 0, 0, 0});
}

ThreadMessage* cdScalerDataMessage(uint32_t offset) { return data(kCdScalerStrip, offset); }
ThreadMessage* cdDetectorDataMessage(uint32_t value) { return data(kCdDetectorStrip, value); }
ThreadMessage* cdEndOfImageMessage() { return data(kCdEndOfImage, 0); }
ThreadMessage* cdTrailerMessage() { return message(CD_TRAILER, nullptr); }

ThreadMessage* cdResultMessage(uint32_t found) {
  auto* p = static_cast<uint32_t*>(bufAlloc(4));
  *p = found;
  return message(CD_RESULT, p);
}

void cdRelease(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

void cdSendReady(int replyQueue, int myQueue) {
  ThreadMessage* ready = message(THREAD_READY, bufAlloc(4));
  memcpy(ready->pData, &myQueue, 4);
  thdMqSend(replyQueue, ready);
}

void cdUnsupported(const char* thread, int myQueue, const char* state, uint32_t type) {
  printf("%s: received unsupported message type, (%d, %s, 0x%08x) = (myInQ, stateName, messageType)\n", thread, myQueue,
         state, type);
  die(__FILE_NAME__, __LINE__);
}

void cdStop(const char* file, int line, const char* text) {
  printf("%s\n", text);
  die(file, line);
}

const char* cdStateName(CdState s) {
  switch (s) {
    case CdState::unallocated: return "unallocated";
    case CdState::idle: return "idle";
    case CdState::initialized: return "initialized";
    case CdState::imageComplete: return "imageComplete";
  }
  return "?";
}
