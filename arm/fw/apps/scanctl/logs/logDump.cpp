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

bool scanAttributes(int socket, const scanAttr& a) {
  const uint32_t jobType = (a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift;
  const uint32_t inplex = a.flags & kAttrInplexMask;
  const bool scanColor = (a.flags & kAttrScanColor) != 0, color = (a.flags & kAttrColor) != 0;
  bool ok = writeOutLogInfo(socket, "\nPLC:  scan attributes:\n") != 0;
  ok &= line(socket, "PLC:    jobType      = %s (%d)\n", mapToString(jobType, 12), int(jobType));
  ok &= line(socket, "PLC:    jobFeature   = %s (%x)\n", "need to fix", unsigned(a.jobFeature));
  ok &= line(socket, "PLC:    inplex       = %s (%d)\n", inplexName(inplex), int(inplex));
  ok &= line(socket, "PLC:    stripHeight  = %d\n", int(a.stripHeight >> 1));
  ok &= line(socket, "PLC:    inputWidth   = %d\n", int(a.inputWidth));
  ok &= line(socket, "PLC:    inputHeight  = %d\n", int(a.inputHeight));
  ok &= line(socket, "PLC:    inWidthPad   = %d\n", int(a.inWidthPad));
  ok &= line(socket, "PLC:    inHeightPad  = %d\n", int(a.inHeightPad));
  ok &= line(socket, "PLC:    scaleFactorX = %d\n", int(a.scaleFactorX));
  ok &= line(socket, "PLC:    scaleFactorY = %d\n", int(a.scaleFactorY));
  ok &= line(socket, "PLC:    outputWidth  = %d\n", int(a.outputWidth));
  ok &= line(socket, "PLC:    outputHeight = %d\n", int(a.outputHeight));
  ok &= line(socket, "PLC:    scanColor    = %s (%d)\n", colorName(scanColor), int(scanColor));
  ok &= line(socket, "PLC:    color        = %s (%d)\n", colorName(color), int(color));
  ok &= line(socket, "PLC:    inputTier    = %d\n", int((a.flags & kAttrInputTier) != 0));
  ok &= line(socket, "PLC:    bufferDataT1 = %d\n", int((a.flags & kAttrBufferDataT1) != 0));
  ok &= line(socket, "PLC:    override     = 0x%08x\n", unsigned(a.override));
  ok &= line(socket, "PLC:    capture      = 0x%08x\n", unsigned(a.capture));
  ok &= line(socket, "PLC:    reconfigTier = 0x%08x\n", unsigned(a.reconfigTier));
  ok &= writeOutLogInfo(socket, "PLC:    t0only: \n") != 0;
  ok &= line(socket, "PLC:      numWhite   = %d\n", int(a.white & 0x7F));
  ok &= line(socket, "PLC:      avgDivisor = %d\n", int(a.avgDivisor));
  ok &= line(socket, "PLC:      alignValue = %d\n", int((a.align & kAlignValueMask) >> kAlignValueShift));
  ok &= line(socket, "PLC:      alignOrder = %s\n", (a.align & kAlignOrderEbgr) != 0 ? "BGR" : "RGB");
  ok &= line(socket, "PLC:      mirror     = %d\n", int(a.mirror));
  ok &= line(socket, "PLC:      whiteStart = %d\n", int(a.whiteStart));
  ok &= line(socket, "PLC:      startX     = %d\n", int(a.startX));
  ok &= line(socket, "PLC:      bsstartX   = %d\n", int(a.bsstartX));
  ok &= line(socket, "PLC:      ccdWidth   = %d\n", int(a.ccdWidth));
  ok &= writeOutLogInfo(socket, "PLC:    t1Config: \n") != 0;
  ok &= line(socket, "PLC:      vscaleFactor   = %s\n", scaleName(a.vscaleFactor));
  ok &= line(socket, "PLC:      vscaleAlg      = %s\n", vscaleAlgName(a.vscaleAlg));
  ok &= line(socket, "PLC:      hscaleFactor   = %s\n", scaleName(a.hscaleFactor));
  ok &= line(socket, "PLC:      captureLowRes  = %s\n", lowResName(a.captureLowRes));
  ok &= line(socket, "PLC:      lrScaleFactorX = %s\n", scaleName(a.lrScaleFactorX));
  ok &= line(socket, "PLC:      lrScaleFactorY = %s\n", scaleName(a.lrScaleFactorY));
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
