// The image tickets' first values, the END_IMAGE of each image with its flush rules and the
// wait for a detection result, and the scale-to-fit factor.
#include "appEventLog.h"
#include "imageClient.h"
#include "pipeTags.h"
#include "pipelineJobState.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <initializer_list>

// Fills the slots of the image tickets and sends finished END_IMAGEs to job control.
// plcFillImageTickets puts in the first values; plcProcessEndImage decides whether a completed
// image is usable and either sends its message at once or leaves it waiting for a detection
// result. END_IMAGEs and results meet through two first-in, first-out lists in plcImage, where
// whichever comes first is stored for the other. plcScaleToFit stands apart and works from the
// pipe tags and the line count.
PlcImageState plcImage;

namespace {

const char kFile[] = "pipelineConfig";

int32_t tagValue(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }

void must(int ok) {
  if (!ok) die(kFile, __LINE__);
}

void textEvent(const char* format, int value) {
  char text[128];
  fflush(stdout);
  snprintf(text, sizeof text, format, value);
  addCpbAppEvent(kAppModulePLC, kEv_Last_Event, text);
}

void append(ThreadMessage** list, ThreadMessage* m) {
  // The link is cleared first, so that a message taken from elsewhere cannot bring old followers
  // into this list.
  m->pNext = nullptr;
  while (*list != nullptr) list = &(*list)->pNext;
  *list = m;
}

ThreadMessage* takeFirst(ThreadMessage** list) {
  ThreadMessage* m = *list;
  if (m != nullptr) {
    *list = m->pNext;
    m->pNext = nullptr;
  }
  return m;
}

// Moves END slot 4 from its starting 0 to 1 (found) or 2 (not found, also for a result without
// payload). The result is released here, so callers must read it before the call.
void setDetectionResult(ThreadMessage* result) {
  uint32_t found = 0;
  if (result->pData != nullptr) found = *static_cast<const uint32_t*>(result->pData);
  must(setEndImageValue(4, found != 0 ? 1 : 2));
  messageReleaseResources(result);
}

void send(ThreadMessage* m, int jcQueue) {
  m->type = JOB_TAG;
  // The ticket is built from the END slots at this moment, so slot 0, and slot 4 where a result
  // applies, must be set before the call.
  m->pData = getEndImageTicket();
  const bool usable = getEndImageValue(0) != 0;
  addCpbAppEvent(kAppModulePLC, usable ? kEv_JOB_TAG_END_IMAGE_to_ICLIP : kEv_JOB_TAG_END_IMAGE_to_ICLIP_INVALID, nullptr);
  thdMqSend(jcQueue, m);
}

}  // namespace

void plcResetImageState() {
  PlcImageState& s = plcImage;
  for (ThreadMessage** list : {&s.waitingEndImages, &s.detectionResults})
    while (ThreadMessage* m = takeFirst(list)) messageReleaseResources(m);
  s.pageSide = 0;
  s.jobCancelled = s.flushRequested = s.flushCarry = false;
  s.usableImageCount = 0;
}

void plcFillImageTickets() {
  int32_t h = tagValue(eYScanScaledSizeFront), y = tagValue(eYScanSizeFront);
  const int32_t stripHeight = tagValue(eStripHeight);  // positive: the ticket check refuses others
  // Rounds up: 100 lines in strips of 32 give 99 / 32 + 1 = 4. Book copy then halves the count,
  // rounding up again, so 3 strips become 2.
  int32_t strips = (h - 1) / stripHeight + 1;
  if (tagValue(eBookCopy) == 1) {
    strips = (strips + 1) / 2;
    y /= 2;
    h /= 2;
  }
  must(setBeginImageValues(8, 0, uint32_t(tagValue(eXScanScaledSizeFront)), 1, uint32_t(h), 3, uint32_t(strips), 6, 0u,
                           8, 0u, 17, uint32_t(h), 19, uint32_t(y), 24, 0u));
  for (int key : {2, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 18, 22, 23})
    must(setBeginImageValue(key, pitGetTagValue(uint32_t(getBeginImageId(key)))));
  must(setEndImageValues(5, 0, 1u, 1, pitGetTagValue(eBrightnessContrast), 2, pitGetTagValue(eContrast), 3,
                         pitGetTagValue(eBackGroundRemoval), 4, 0u));
}

void plcProcessEndImage(int jcQueue) {
  PlcImageState& s = plcImage;
  if (s.jobCancelled) return;
  if (!s.flushRequested && !s.flushCarry) {
    must(setEndImageValue(0, 1));
    s.usableImageCount++;
    textEvent("processEndImage %d", 0);
  } else {
    must(setEndImageValue(0, 0));
    if (!s.flushRequested) {
      s.flushCarry = false;
    } else if (tagValue(eInputDuplexMode) == 4) {
      // A flush taken at side 0 also spoils the next END_IMAGE through the carry, which that image
      // clears unless a new flush has come. At any other side the pair ends with this image and
      // nothing is carried.
      if (s.pageSide == 0) {
        s.flushCarry = true;
      } else {
        s.pageSide = 0;
      }
      s.flushRequested = false;
    } else if (s.pageSide == 0) {
      s.flushRequested = false;
    }
    textEvent("processEndImage %d", 1);
  }
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(kFile, __LINE__);
  if (!plcTicket.endImageWaitsForDetection) {
    send(m, jcQueue);
  } else if (ThreadMessage* result = takeFirst(&s.detectionResults)) {
    setDetectionResult(result);
    send(m, jcQueue);
  } else {
    append(&s.waitingEndImages, m);
  }
}

void plcDetectionResult(ThreadMessage* result, int jcQueue) {
  const uint32_t found = result->pData != nullptr ? *static_cast<const uint32_t*>(result->pData) : 0;
  textEvent("CD_RESULT %d", int(found));
  ThreadMessage* waiting = takeFirst(&plcImage.waitingEndImages);
  // A result is stored only when no END_IMAGE waits, and an END_IMAGE waits only when no result is
  // stored, so at most one list holds entries and the two sides pair up in order of arrival.
  if (waiting == nullptr) {
    append(&plcImage.detectionResults, result);
    return;
  }
  setDetectionResult(result);
  send(waiting, jcQueue);
}

uint32_t plcScaleToFit(int32_t lines) {
  const int32_t w = tagValue(eXScanSizeFront);
  int32_t x = tagValue(eOutputXMediaSize), y = tagValue(eOutputYMediaSize);
  // Turns the output size to the image's orientation; when either one is square, nothing is
  // swapped.
  if ((w > lines && x < y) || (w < lines && x > y)) {
    const int32_t t = x;
    x = y;
    y = t;
  }
  if (lines >= y - 49 && lines <= y + 99) return 100000;
  const double width = x - 2.0 * tagValue(eXScanOriginFront), length = y - 2.0 * tagValue(eYScanOriginFront);
  if (w <= 0 || lines <= 0 || width <= 0 || length <= 0) {
    printf("PLC:  scale to fit of %d lines by %d: no size to divide by, unscaled\n", lines, w);
    return 100000;
  }
  const double fx = width / w, fy = length / lines;
  // The smaller factor makes both directions fit. With w 1000, 800 lines, output 600 by 900 and
  // origins 0, the output turns to 900 by 600, the factors are 0.9 and 0.75, and the result is
  // 75000.
  return static_cast<uint32_t>((fx < fy ? fx : fy) * 100000);
}
