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

PlcResults plcResults;

namespace {

const char kFile[] = "pipelineConfig";

void* takeFirst(void** list) {
  void* r = *list;
  if (r != nullptr) {
    *list = *static_cast<void**>(r);
    *static_cast<void**>(r) = nullptr;
  }
  return r;
}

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
  const uint32_t lines = count * (pitGetTagValue(eYImageQuality) == 300 ? 2 : 1);
  const uint32_t scale = outputScale(int32_t(lines));
  auto* r = static_cast<uint32_t*>(bufAlloc(16));
  r[1] = lines;
  r[2] = scale;
  r[3] = uint32_t(stepSide ? sideStep() : plcResults.side);
  plcAppendResult(&plcResults.dataLines, r);
  processTickets();
  return scale;
}

}  // namespace

void plcAppendResult(void** list, void* record) {
  *static_cast<void**>(record) = nullptr;
  while (*list != nullptr) list = static_cast<void**>(*list);
  *list = record;
}

void processTickets() {
  PlcResults& r = plcResults;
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
