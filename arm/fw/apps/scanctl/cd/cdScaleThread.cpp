// The scaler thread CDS ("cds"): reduces every strip of the page into the contiguous detection
// buffer, 64 reduced lines a chunk, announces each chunk to CDD and gives the strips back.
#include "cdInternal.h"
#include "currencyDetect.h"
#include "serialBuffer.h"
#include "stripScaler.h"

#include "diagReports.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One loop takes messages from the thread's own queue and hands them, with the shared Cds record
// and the handler table, to cdHandle. A header maps the input, sets up the scaler and sizes the
// serial buffer's chunks, so it has to come before the strips. Strips then run through scale(),
// which joins the scaler's output to the serial buffer and the forward queue. Header, end-of-image
// and trailer messages travel on to the forward queue, while strip messages go back to the queue
// named in the header. Bad input stops through cdStop or die; no error reply is sent.
constexpr uint32_t kBufferHeight = 1792, kMinHeight = 384;
constexpr uint32_t kSectionSize = 256, kReserved = 128, kSectionRepSize = 128, kBandPersistLife = 0;
constexpr uint32_t kContigBytes = 0x230000;

// The scaler and serial buffer come from allocate() and are kept from job to job; the mapping,
// sizes and return queue belong to the latest header.
struct Cds {
  int inQueue = -1;
  int forwardQueue = -1;
  int returnQueue = -1;
  uint8_t* input = nullptr;  // mapped input buffer, or null
  uint32_t inputBytes = 0;
  uint32_t stripHeight = 0, stride = 0, bytesPerLine = 0;
  uint32_t imageLines = 0, linesTaken = 0;
  StripScaler* scaler = nullptr;
  SerialBuffer* serial = nullptr;
  CdState state = CdState::unallocated;
};

// Clearing the pointer lets header() and the trailer both call this without unmapping the same
// range twice.
void unmapInput(Cds& c) {
  if (c.input != nullptr) munmap(c.input, c.inputBytes);
  c.input = nullptr;
}

void header(Cds& c, ThreadMessage* m) {
  auto* w = static_cast<uint32_t*>(m->pData);
  if (w == nullptr || w[0] != kCdScalerHeader) cdStop(__FILE_NAME__, __LINE__, "CDS: invalid header type.");
  if (w[kShStripHeight] == 0) cdStop(__FILE_NAME__, __LINE__, "CDS: stripHeight == 0");
  unmapInput(c);
  // With device -1 c.input stays null, which is how data() knows that a strip value is an address
  // and not an offset.
  if (int32_t(w[kShDevice]) != -1) {
    if (w[kShBytes] == 0) cdStop(__FILE_NAME__, __LINE__, "CDS: bufferBytes == 0");
    void* p = mmap(nullptr, w[kShBytes], PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, int(w[kShDevice]),
                   off_t(w[kShOffset]));
    if (p == MAP_FAILED) {
      printf("CDS: Could not map input buffer, %s.\n", strerror(errno));
      die(__FILE_NAME__, __LINE__);
    }
    c.input = static_cast<uint8_t*>(p);
    c.inputBytes = w[kShBytes];
  }
  c.returnQueue = int(w[kShReturnQueue]);
  c.stripHeight = w[kShStripHeight];
  c.stride = w[kShStride];
  c.bytesPerLine = w[kShBytesPerLine];
  c.imageLines = w[kShImageLines];
  c.linesTaken = 0;
  uint32_t width = 0, pitch = 0, lines = 0, strip = 0;
  const uint32_t chunk = c.scaler->jobSetup(c.scaler, w[kShRequestedBytes], w[kShRequestedLines], c.bytesPerLine,
                                            c.imageLines, c.stride, &width, &pitch, &lines, &strip);
  if (chunk == 0) cdStop(__FILE_NAME__, __LINE__, "CDS: ScalerJobSetup() failed.");
  c.serial->setup(c.serial, chunk);
  // The same message goes on to the detector, so its payload is overwritten in place. Every scaler
  // word has to be read before this point.
  memset(w, 0, kCdHeaderWords * 4);
  w[0] = kCdDetectorHeader;
  w[kDhBase] = uint32_t(uintptr_t(c.serial->current(c.serial)));
  w[kDhBytes] = kUsableBytes;
  w[kDhWidth] = width;
  w[kDhHeight] = lines;
  w[kDhBytesPerLine] = pitch;
  w[kDhStripHeight] = strip;
  thdMqSend(c.forwardQueue, m);
  c.state = CdState::initialized;
}

// Runs the scaler on one strip (or the end of the page) and announces each chunk it wrote.
void scale(Cds& c, const uint8_t* input, uint32_t lines, bool last) {
  // On the last call the scaler may hold more than one chunk. With 100 reduced lines waiting, the
  // first pass sends 64 and linesScaled stays set; the second sends 36 and clears it, which ends
  // the loop.
  int made = c.scaler->scale(c.scaler, input, lines, c.serial->current(c.serial), last);
  while (made) {
    // More chunks of the page's end follow while the scaler still holds reduced lines.
    const bool more = last && c.scaler->linesScaled != 0;
    // Mask 0 on the page's final chunk takes the serial buffer back to its base for the next page;
    // the full mask moves on to the following chunk.
    uint8_t* done = c.serial->commit(c.serial, last && !more ? 0 : 0xFFFFFFFF);
    thdMqSend(c.forwardQueue, cdDetectorDataMessage(uint32_t(uintptr_t(done))));
    if (!more) break;
    made = c.scaler->scale(c.scaler, nullptr, 0, c.serial->current(c.serial), 1);
  }
}

void data(Cds& c, ThreadMessage* m) {
  const auto* w = static_cast<const uint32_t*>(m->pData);
  // A missing payload gets a tag that matches neither branch, so it ends in the invalid-tag stop
  // below.
  const uint32_t tag = w != nullptr ? w[0] : 0xFFFFFFFF;
  const uint32_t value = w != nullptr ? w[1] : 0;
  if (tag == kCdScalerStrip) {
    c.state = CdState::initialized;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(uintptr_t(value));
    if (c.input != nullptr) {
      // The sum is made in 64 bits so that a large offset cannot wrap past the check. A full strip
      // has to fit in the mapping, even when fewer lines are taken from it.
      if (uint64_t(c.stripHeight) * c.stride + value > c.inputBytes) {
        printf("CDS: invalid offset (%p, 0x%08x) = (pData, offset)\n", m->pData, value);
        die(__FILE_NAME__, __LINE__);
      }
      in = c.input + value;
    }
    // The page's last strip may be shorter: no line past the page is taken.
    const uint32_t left = c.imageLines > c.linesTaken ? c.imageLines - c.linesTaken : 0;
    // A page of 150 lines in strips of 64 gives 64, 64 and 22; a further strip would give 0.
    const uint32_t lines = c.stripHeight < left ? c.stripHeight : left;
    c.linesTaken += lines;
    scale(c, in, lines, false);
    // The strip goes back only after scale() has copied its lines into the scaler's own memory,
    // since the owner may then refill it.
    thdMqSend(c.returnQueue, m);
  } else if (tag == kCdEndOfImage) {
    scale(c, nullptr, 0, true);
    c.linesTaken = 0;
    // Sent after the remaining chunks, so that the end marker is queued behind all the page's
    // data.
    thdMqSend(c.forwardQueue, m);
    c.state = CdState::imageComplete;
  } else {
    printf("CDS: invalid data tag (%p, 0x%08x) = (pData, tag)\n", m->pData, tag);
    die(__FILE_NAME__, __LINE__);
  }
}

void trailerWhenComplete(Cds& c, ThreadMessage* m) {
  unmapInput(c);
  // This drops the filter, so another header must set up a job before the scaler can run again.
  c.scaler->cleanup(c.scaler);
  thdMqSend(c.forwardQueue, m);
  c.state = CdState::idle;
}

void allocate(Cds& c) {
  auto* area = static_cast<uint8_t*>(sysUtilsAllocContig(kContigBytes));
  if (area == nullptr) die(__FILE_NAME__, __LINE__);
  c.serial = newSerialBuffer(area, kUsableBytes);
  if (c.serial == nullptr) die(__FILE_NAME__, __LINE__);
  c.scaler = newStripScaler(kPixelMaxWidth, kUsableHeight, kPixelMaxWidth);
}

// The initializer is positional: the order must match the members of CdHandlers.
const CdHandlers<Cds> kHandlers{allocate, header, data, trailerWhenComplete};

}  // namespace

void* cdScaleThread(void* start) {
  const auto* s = static_cast<const CdStart*>(start);
  Cds c;
  c.forwardQueue = s->otherQueue;
  tsdAllocate();
  cpbsSetThreadName("cds");
  printf(
      "CDS: (%d, %d, %d, %d, %d, %d, %d, %d) = (kIMAGE_PIXEL_MAX_WIDTH, kIMAGE_BUFFER_USABLE_HEIGHT, "
      "kIMAGE_BUFFER_HEIGHT, kIMAGE_BUFFER_MIN_HEIGHT, kSECTION_SIZE, kIMAGE_BUFFER_RESERVED,  kSECTION_REP_SIZE, "
      "kBAND_PERSIST_BUFFER_LIFE)\n",
      int(kPixelMaxWidth), int(kUsableHeight), int(kBufferHeight), int(kMinHeight), int(kSectionSize),
      int(kReserved), int(kSectionRepSize), int(kBandPersistLife));
  c.inQueue = thdMqCreate();
  if (c.inQueue == -1) die(__FILE_NAME__, __LINE__);
  printf("CDS: (%d, %d, %d) = (tid, mqh, forwardQ)\n", int(gettid()), c.inQueue, c.forwardQueue);
  c.state = CdState::unallocated;
  printf("CDS: Sending safe arrival call.\n");
  // The start record is last read here, so it has to stay valid until this reply is sent.
  cdSendReady(s->replyQueue, c.inQueue);
  printf("CDS:  Ready for service sir.\n");
  fflush(stdout);
  for (;;) {
    ThreadMessage* m = thdMqReceive(c.inQueue);
    if (m == nullptr) die(__FILE_NAME__, __LINE__);
    cdHandle("CDS", c, kHandlers, m);
    fflush(stdout);
  }
}
