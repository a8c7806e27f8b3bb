// The detector thread CDD ("detect"): takes the reduced page from the detection buffer in the
// order CDS announced its strips and feeds it, 16 lines at a time, to the detection component.
#include "cdInternal.h"
#include "currencyDetect.h"

#include "diagReports.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPageInitBytes = 8320;
constexpr uint32_t kReservedLines = 128;
constexpr uint32_t kLinesPerCall = 16;

std::atomic<CdInterfaceMaker> interfaceMaker{cdHdkInterface};

struct Cdd {
  int inQueue = -1;
  int resultQueue = -1;
  CdInterface* table = nullptr;
  int32_t* status = nullptr;
  uint8_t* pageInitBuffer = nullptr;
  uint8_t* base = nullptr;
  uint32_t size = 0;
  uint8_t* readPosition = nullptr;
  uint32_t width = 0, bytesPerLine = 0, height = 0, stripHeight = 0;
  uint32_t fullStrips = 0, lastStripLines = 0;
  uint32_t stripsReceived = 0, linesDelivered = 0;
  bool found = false;
  CdState state = CdState::unallocated;
};

void preparePage(Cdd& d) {
  d.readPosition = d.base;
  const CdInitRecord init{d.base, d.height + kReservedLines, d.bytesPerLine, 0};
  d.status = d.table->init(d.table, &init);
  if (d.status == nullptr || *d.status < 0) cdStop(__FILE_NAME__, __LINE__, "CDD: Library initialization failed");
  const CdPageRecord page{d.height, d.width, 100, 100};
  d.status = d.table->pageInit(d.table, &page, d.status);
  if (d.status == nullptr || *d.status < 0) cdStop(__FILE_NAME__, __LINE__, "CDD: Image initialization failed");
  if (d.table->qvPageInit(d.table, d.pageInitBuffer, d.bytesPerLine) != 0)
    cdStop(__FILE_NAME__, __LINE__, "CDD: QV image initialization failed");
}

void header(Cdd& d, ThreadMessage* m) {
  const auto* w = static_cast<const uint32_t*>(m->pData);
  if (w == nullptr || w[0] != kCdDetectorHeader) cdStop(__FILE_NAME__, __LINE__, "CDD: invalid header tag.");
  if (w[kDhStripHeight] == 0) cdStop(__FILE_NAME__, __LINE__, "CDD: stripHeight == 0");
  if (w[kDhHeight] == 0) cdStop(__FILE_NAME__, __LINE__, "CDD: imageHeight == 0");
  d.base = reinterpret_cast<uint8_t*>(uintptr_t(w[kDhBase]));
  d.size = w[kDhBytes];
  d.width = w[kDhWidth];
  d.height = w[kDhHeight];
  d.bytesPerLine = w[kDhBytesPerLine];
  d.stripHeight = w[kDhStripHeight];
  d.fullStrips = d.height / d.stripHeight;
  d.lastStripLines = d.height % d.stripHeight;
  if (d.lastStripLines == 0) {
    d.lastStripLines = d.stripHeight;
    d.fullStrips--;
  }
  // The image must end inside the buffer (below its end).
  if (uint64_t(d.bytesPerLine) * d.height >= d.size)
    cdStop(__FILE_NAME__, __LINE__, "CDD: Image size exceeds detectBuffer limit");
  d.stripsReceived = d.linesDelivered = 0;
  d.found = false;
  preparePage(d);
  cdRelease(m);
  d.state = CdState::initialized;
}

void strip(Cdd& d) {
  const uint32_t lines = d.stripsReceived < d.fullStrips    ? d.stripHeight
                         : d.stripsReceived == d.fullStrips ? d.lastStripLines
                                                            : 0;
  uint32_t done = 0;
  while (!d.found && done < lines) {
    const uint32_t count = lines - done < kLinesPerCall ? lines - done : kLinesPerCall;
    const CdDataRecord r{d.readPosition, count, d.width, d.bytesPerLine, d.linesDelivered + done, 0};
    d.status = d.table->dataReady(d.table, &r, d.status);
    if (d.status == nullptr || *d.status < 0) {
      printf("CDD: DataReady failed, %d.\n", d.status == nullptr ? -1 : int(*d.status));
      die(__FILE_NAME__, __LINE__);
    }
    d.found = *d.status > 0;
    if (d.found) thdMqSend(d.resultQueue, cdResultMessage(1));
    d.readPosition += count * d.bytesPerLine;
    done += count;
    if (d.readPosition >= d.base + d.size) die(__FILE_NAME__, __LINE__);
  }
  d.linesDelivered += done;
  d.stripsReceived++;
}

void endOfImage(Cdd& d) {
  if (!d.found) thdMqSend(d.resultQueue, cdResultMessage(0));
  d.status = d.table->cleanup(d.table, d.status);
  if (d.status == nullptr || *d.status < 0) cdStop(__FILE_NAME__, __LINE__, "CDD: initialized() Library Cleanup failed.");
  d.stripsReceived = 0;
  d.found = false;
  d.linesDelivered = 0;
  preparePage(d);
  d.state = CdState::imageComplete;
}

// Data in initialized (and, for the next image, in imageComplete).
void data(Cdd& d, ThreadMessage* m) {
  const auto* w = static_cast<const uint32_t*>(m->pData);
  const uint32_t tag = w != nullptr ? w[0] : 0xFFFFFFFF;
  if (tag == kCdDetectorStrip) {
    d.state = CdState::initialized;
    strip(d);
  } else if (tag == kCdEndOfImage) {
    endOfImage(d);
  } else {
    cdUnsupported("CDD", d.inQueue, cdStateName(d.state), m->type);
  }
  cdRelease(m);
}

void trailerWhenComplete(Cdd& d, ThreadMessage* m) {
  cdRelease(m);
  d.status = nullptr;
  d.state = CdState::idle;
}

void allocate(Cdd& d) {
  d.pageInitBuffer = static_cast<uint8_t*>(sysUtilsAllocContig(kPageInitBytes));
  if (d.pageInitBuffer == nullptr) {
    printf("CDD: allocation of %d bytes for QVPageInitBuffer failed.\n", int(kPageInitBytes));
    die(__FILE_NAME__, __LINE__);
  }
  memset(d.pageInitBuffer, 0, kPageInitBytes);
}

const CdHandlers<Cdd> kHandlers{allocate, header, data, trailerWhenComplete};

}  // namespace

void cdSetInterfaceMaker(CdInterfaceMaker maker) { interfaceMaker.store(maker); }

void* cdDetectThread(void* start) {
  const auto* s = static_cast<const CdStart*>(start);
  Cdd d;
  d.resultQueue = s->otherQueue;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) die(__FILE_NAME__, __LINE__);
  printf("CDD: I'm here: (0x%08x, %d) = (TID, priority)\n", unsigned(uintptr_t(pthread_self())), param.sched_priority);
  tsdAllocate();
  cpbsSetThreadName("detect");
  d.inQueue = thdMqCreate();
  if (d.inQueue == -1) die(__FILE_NAME__, __LINE__);
  printf("CDD: (%d, %d, %d) = (tid, myInQ, resultQ)\n", int(gettid()), d.inQueue, d.resultQueue);
  d.table = interfaceMaker.load()();
  if (d.table == nullptr) die(__FILE_NAME__, __LINE__);
  printf("CDD: Sending safe arrival call to %d.\n", s->replyQueue);
  cdSendReady(s->replyQueue, d.inQueue);
  printf("CDD:  Ready for service sir.\n");
  fflush(stdout);
  for (;;) {
    ThreadMessage* m = thdMqReceive(d.inQueue);
    if (m == nullptr) die(__FILE_NAME__, __LINE__);
    cdHandle("CDD", d, kHandlers, m);
    fflush(stdout);
  }
}
