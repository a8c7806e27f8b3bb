// dumpCpbAppEvents: the event ring, the job's scan attributes and ticket, the pipe tags.
#include "appEventLog.h"
#include "imageClient.h"
#include "imgpipe.h"
#include "pipeTags.h"
#include "pipelineJobState.h"

#include <cstdio>
#include <cstring>

namespace {

const char* inplexName(uint32_t v) {
  static const char* const names[] = {"CP_SIMPLEX", "CP_CONCURRENT_DUPLEX", "CP_SEQUENTIAL_DUPLEX",
                                      "CP_SEQUENTIAL_DUPLEX_BACK_FIRST", "CP_SIMPLEX_TO_DUPLEX"};
  return v < 5 ? names[v] : "undefined";
}
const char* scaleName(uint32_t v) {
  static const char* const names[] = {"e1to1", "e2to1", "e4to1", "e8to1", "e16to1", "e1to2", "e3to1", "e3to2"};
  return v < 8 ? names[v] : "undefined";
}
const char* vscaleAlgName(uint32_t v) {
  static const char* const names[] = {"eReplicate", "eOnscan", "eOffscan", "eSemisharp"};
  return v < 4 ? names[v] : "undefined";
}
const char* lowResName(uint32_t v) {
  static const char* const names[] = {"enotee", "ergbtee", "elhctee"};
  return v < 3 ? names[v] : "undefined";
}
const char* colorName(bool set) { return set ? "CP_COLOR" : "CP_MONOCHROME"; }

// Formats one line (at most 80 bytes) and writes it; false when the write failed.
template <typename... Args>
bool line(int socket, const char* format, Args... args) {
  char text[80];
  snprintf(text, sizeof text, format, args...);
  return writeOutLogInfo(socket, text) != 0;
}

// One line of the scan attributes: its format with a name (or none) and a number.
struct AttrLine {
  const char* format;
  const char* name;  // null: the format takes the number only
  int number;
};

bool scanAttributes(int socket, const scanAttr& a) {
  const int jobType = (a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift;
  const int inplex = a.flags & kAttrInplexMask;
  const int scanColor = (a.flags & kAttrScanColor) != 0, color = (a.flags & kAttrColor) != 0;
  const AttrLine lines[] = {
      {"PLC:    jobType      = %s (%d)\n", mapToString(uint32_t(jobType), 12), jobType},
      {"PLC:    jobFeature   = %s (%x)\n", "need to fix", a.jobFeature},
      {"PLC:    inplex       = %s (%d)\n", inplexName(uint32_t(inplex)), inplex},
      {"PLC:    stripHeight  = %d\n", nullptr, a.stripHeight >> 1},
      {"PLC:    inputWidth   = %d\n", nullptr, a.inputWidth},
      {"PLC:    inputHeight  = %d\n", nullptr, a.inputHeight},
      {"PLC:    inWidthPad   = %d\n", nullptr, a.inWidthPad},
      {"PLC:    inHeightPad  = %d\n", nullptr, a.inHeightPad},
      {"PLC:    scaleFactorX = %d\n", nullptr, int(a.scaleFactorX)},
      {"PLC:    scaleFactorY = %d\n", nullptr, int(a.scaleFactorY)},
      {"PLC:    outputWidth  = %d\n", nullptr, a.outputWidth},
      {"PLC:    outputHeight = %d\n", nullptr, a.outputHeight},
      {"PLC:    scanColor    = %s (%d)\n", colorName(scanColor), scanColor},
      {"PLC:    color        = %s (%d)\n", colorName(color), color},
      {"PLC:    inputTier    = %d\n", nullptr, (a.flags & kAttrInputTier) != 0},
      {"PLC:    bufferDataT1 = %d\n", nullptr, (a.flags & kAttrBufferDataT1) != 0},
      {"PLC:    override     = 0x%08x\n", nullptr, int(a.override)},
      {"PLC:    capture      = 0x%08x\n", nullptr, int(a.capture)},
      {"PLC:    reconfigTier = 0x%08x\n", nullptr, a.reconfigTier},
      {"PLC:    t0only: \n", "", 0},
      {"PLC:      numWhite   = %d\n", nullptr, a.white & 0x7F},
      {"PLC:      avgDivisor = %d\n", nullptr, int(a.avgDivisor)},
      {"PLC:      alignValue = %d\n", nullptr, (a.align & kAlignValueMask) >> kAlignValueShift},
      {"PLC:      alignOrder = %s\n", (a.align & kAlignOrderEbgr) != 0 ? "BGR" : "RGB", 0},
      {"PLC:      mirror     = %d\n", nullptr, int(a.mirror)},
      {"PLC:      whiteStart = %d\n", nullptr, int(a.whiteStart)},
      {"PLC:      startX     = %d\n", nullptr, int(a.startX)},
      {"PLC:      bsstartX   = %d\n", nullptr, int(a.bsstartX)},
      {"PLC:      ccdWidth   = %d\n", nullptr, int(a.ccdWidth)},
      {"PLC:    t1Config: \n", "", 0},
      {"PLC:      vscaleFactor   = %s\n", scaleName(a.vscaleFactor), 0},
      {"PLC:      vscaleAlg      = %s\n", vscaleAlgName(a.vscaleAlg), 0},
      {"PLC:      hscaleFactor   = %s\n", scaleName(a.hscaleFactor), 0},
      {"PLC:      captureLowRes  = %s\n", lowResName(a.captureLowRes), 0},
      {"PLC:      lrScaleFactorX = %s\n", scaleName(a.lrScaleFactorX), 0},
      {"PLC:      lrScaleFactorY = %s\n", scaleName(a.lrScaleFactorY), 0},
  };
  bool ok = writeOutLogInfo(socket, "\nPLC:  scan attributes:\n") != 0;
  for (const AttrLine& l : lines) ok &= l.name != nullptr ? line(socket, l.format, l.name, l.number) : line(socket, l.format, l.number);
  return ok;
}

uint32_t loadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The ticket's attributes, each {id, length, value padded to 4 bytes}, while inside its length.
bool ticket(int socket, const uint8_t* t) {
  if (t == nullptr) return writeOutLogInfo(socket, "\nCurrent Page Ticket is NULL!!\n") != 0;
  tagHeader_t h;
  memcpy(&h, t, sizeof h);
  uint32_t total = h.length, at = sizeof h;
  if (h.length == kLongLength) {
    total = loadWord(t + 4);
    at = 8;
  }
  if (!line(socket, "\nCurrent Page Ticket  (0x%04x, %d)\n", unsigned(h.type), int(total))) return false;
  const uint32_t map = uint32_t(getAttributeTypeMapId(h.type));
  while (at + 4 <= total) {
    uint16_t id, length;
    memcpy(&id, t + at, 2);
    memcpy(&length, t + at + 2, 2);
    const uint32_t padded = (uint32_t(length) + 3) & ~3u;
    if (at + 4 + padded > total) break;
    const uint32_t first = padded >= 4 ? loadWord(t + at + 4) : 0;
    if (!line(socket, "PLC:    (%-30s, %7d, %3d, %7d)\n", mapToString(id, map), int(id), int(length), int(first)))
      return false;
    at += 4 + padded;
  }
  return true;
}

}  // namespace

int dumpCpbAppEvents(int socket) {
  bool ok = true;
  for (const CpbAppEvent& e : appEventsKept()) {
    char text[kAppEventLineBytes];
    formatCpbAppEvent(e, text, sizeof text);
    if (!tcpWrite(socket, text, uint32_t(strlen(text)))) {
      printf("LOGS: tcpWrite failed!\n");
      ok = false;
      break;
    }
  }
  ok &= scanAttributes(socket, plcJob.attr);
  ok &= ticket(socket, plcJob.scanTicket);
  dumpCpbPipeTagInfo(socket);
  return ok ? 1 : 0;
}
