// The analysis results that wait for the image tickets: their lists, processTickets and the
// data-lines handlers.
#include "imageClient.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

// Collects analysis results in linked lists until each stage that the ticket needs has delivered
// one, then hands one record of each list to ticketCallback. applyAnalysisResults turns such a set
// into begin-image and end-image values, frees the records and sends the tickets that were held
// for them. The lists and the current side live in plcResults, the scan attributes and the job
// queue in plcJob.
PlcResults plcResults;
PlcJob plcJob;

namespace {

const char kFile[] = "pipelineConfig";

void must(int ok) {
  if (!ok) die(kFile, __LINE__);
}

// A feature that is enabled must have its record; a null one goes to die() instead of being read.
const uint32_t* need(const void* r) {
  if (r == nullptr) die(kFile, __LINE__);
  return static_cast<const uint32_t*>(r);
}

// Unlinks the oldest record and clears its link, so the receiver gets a single record; an empty
// list gives null.
void* takeFirst(void** list) {
  void* r = *list;
  if (r != nullptr) {
    *list = *static_cast<void**>(r);
    *static_cast<void**>(r) = nullptr;
  }
  return r;
}

// Returns the side before the flip, so successive calls give 0, 1, 0 when the side starts at 0. A
// constant side gives 0 and leaves the state untouched.
int sideStep() {
  if (plcTicket.sideStep == SideStep::constant) return 0;
  const int side = plcResults.side;
  plcResults.side ^= 1;
  return side;
}

uint32_t outputScale(int32_t lines) {
  return plcTicket.outputSize == OutputSizeCalculator::scaleToFit ? plcScaleToFit(lines) : 100000;
}

// The plain handler: {lines, scale, side} for the data-lines list; returns the scale.
uint32_t plainDataLines(uint32_t count, bool stepSide) {
  // At a vertical quality of 300 each counted line stands for two: a count of 1650 is recorded as
  // 3300.
  const uint32_t lines = count * (pitGetTagValue(eYImageQuality) == 300 ? 2 : 1);
  const uint32_t scale = outputScale(int32_t(lines));
  auto* r = static_cast<uint32_t*>(bufAlloc(16));
  r[1] = lines;
  r[2] = scale;
  // Without a step the current side is recorded and left for the caller to advance.
  r[3] = uint32_t(stepSide ? sideStep() : plcResults.side);
  plcAppendResult(&plcResults.dataLines, r);
  processTickets();
  return scale;
}

}  // namespace

// The first word of a record is its link, which is why values start at r[1]. The walk moves along
// the addresses of the links, so an empty list needs no case of its own.
void plcAppendResult(void** list, void* record) {
  *static_cast<void**>(record) = nullptr;
  while (*list != nullptr) list = static_cast<void**>(*list);
  *list = record;
}

void processTickets() {
  PlcResults& r = plcResults;
  // All checks come before the first take: if one result is missing, the lists stay as they are
  // and the call after the next result tries again.
  if (sfRequires(SF_GROUP_T1_STATS) && r.t1 == nullptr) {
    printf("PLC:  processTickets(): no t1Stats result in queue \n");
    return;
  }
  if (sfEnabled(SF_AOIT) && r.aoit == nullptr) {
    printf("PLC:  processTickets(): no aoit result in queue \n");
    return;
  }
  if (sfEnabled(SF_MIXED_MEDIA) && r.dataLines == nullptr) {
    printf("PLC:  processTickets(): no image data lines result in queue \n");
    return;
  }
  if (sfEnabled(SF_AUTO_SCALE) && r.outputSizes == nullptr) {
    printf("PLC:  processTickets(): no output sizes result in queue \n");
    return;
  }
  if (ticketCallback == nullptr) die(kFile, __LINE__);
  // Lists that no check asked for are taken from as well; where they are empty, the callback gets
  // null.
  void* t = takeFirst(&r.t1);
  void* a = takeFirst(&r.aoit);
  void* d = takeFirst(&r.dataLines);
  void* o = takeFirst(&r.outputSizes);
  ticketCallback(t, a, d, o);
}

void plcDataLines(uint32_t count) {
  switch (plcTicket.dataLines) {
    case DataLinesHandler::ignore: return;
    case DataLinesHandler::plain: plainDataLines(count, true); return;
    case DataLinesHandler::autoScale: {
      // The side is not stepped here, so both records of this count carry the same side and it
      // advances once, below. At quality 300 a count of 1000 gives 2000 lines in the first record
      // but stays 1000 in this one.
      const uint32_t scale = plainDataLines(count, false);
      auto* r = static_cast<uint32_t*>(bufAlloc(16));
      r[1] = count;
      r[2] = scale;
      r[3] = uint32_t(sideStep());
      plcAppendResult(&plcResults.autoScale, r);
      return;
    }
  }
}

void applyAnalysisResults(void* t1, void* aoit, void* dataLines, void* outputSize) {
  const scanAttr& attr = plcJob.attr;
  const int32_t scanType = static_cast<int32_t>(pitGetTagValue(eScanType));
  if (sfEnabled(SF_AUTO_COLOR)) {
    const uint32_t colour = need(t1)[1];
    must(syncBeginImageValue(7, colour == 1 ? (scanType == 1 ? 2 : 3) : 7));
    must(setBeginImageValue(24, colour));
  }
  if (sfEnabled(SF_AOIT)) must(syncBeginImageValue(9, need(aoit)[1]));
  if (sfEnabled(SF_NEAT_FAX)) must(syncBeginImageValue(10, need(t1)[5]));
  if (sfEnabled(SF_MIXED_MEDIA)) {
    uint32_t lines = need(dataLines)[1];
    const uint32_t strip = pitGetTagValue(eStripHeight);  // positive: the ticket check refuses others
    if (!sfEnabled(SF_AUTO_SCALE)) {
      if (lines > attr.outputHeight) lines = attr.outputHeight;
      must(syncBeginImageValues(3, 1, lines, 17, lines, 19, lines));
      // Strips are rounded up: 1000 lines in strips of 64 give 999 / 64 + 1 = 16. Zero is handled
      // apart because lines - 1 would wrap round.
      must(setBeginImageValue(3, lines == 0 ? 0 : (lines - 1) / strip + 1));
    } else {
      const uint32_t* o = need(outputSize);
      // With auto scale the output height comes from the sizes record, and the strip count below
      // follows it, while value 19 keeps the counted lines.
      must(syncBeginImageValues(5, 16, o[1], 17, o[2], 19, lines, 0, uint32_t(attr.outputWidth), 1, o[2]));
      if (scanType != 1) must(syncBeginImageValues(2, 20, need(dataLines)[2], 21, need(dataLines)[2]));
      must(setBeginImageValue(3, o[2] == 0 ? 0 : (o[2] - 1) / strip + 1));
    }
    must(syncBeginImageValue(11, int32_t(lines) < static_cast<int32_t>(pitGetTagValue(eXScanSizeFront)) ? 1 : 0));
  }
  if (sfEnabled(SF_AUTO_BRIGHTNESS)) must(setEndImageValue(1, need(t1)[3]));
  if (sfEnabled(SF_AUTO_CONTRAST)) must(setEndImageValue(2, need(t1)[4]));
  if (sfEnabled(SF_AUTO_BACKGROUND)) must(setEndImageValue(3, need(t1)[2]));
  // The records belong to this function and are freed once their last value is read; the steps
  // below work from the values already set.
  for (void* r : {t1, aoit, dataLines, outputSize})
    if (r != nullptr) bufFree(r);

  PlcImageState& s = plcImage;
  auto endNow = [&s] {
    plcProcessEndImage(plcJob.jcQueue);
    s.endImagePending = false;
  };
  if (sfRequires(SF_GROUP_HOLD_IMAGE_TICKET)) {
    // An END_IMAGE still pending belongs to the image before, so it goes out ahead of the new
    // image's ticket.
    if (s.endImagePending) endNow();
    plcBeginImage(plcJob.scanTicket, attr, plcJob.jcQueue);
    plcCompleteImage(plcJob.scanTicket, attr, plcJob.jcQueue);
    if (s.stripsOutstanding != 0 && s.endImagePending) endNow();
  } else if (sfRequires(SF_GROUP_HOLD_END_IMAGE)) {
    // In this mode the results close the current image first; the next image is begun only after
    // its END_IMAGE has been sent.
    plcCompleteImage(plcJob.scanTicket, attr, plcJob.jcQueue);
    if (s.stripsOutstanding != 0 && s.endImagePending) {
      endNow();
      plcBeginImage(plcJob.scanTicket, attr, plcJob.jcQueue);
    }
  }
}
