// The application event ring and its names.
#include "appEventLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/time.h>

const char* const cpbAppModuleNames[kAppModules] = {"SC", "JC", "PLC", "SIH", "SYS", "ICLIP"};

const char* const cpbAppEventNames[kAppEvents] = {
    "CP_FIRST_STRIP_OF_SCAN",
    "CP_FRONT_IMAGE_COMPLETE",
    "CP_BACK_IMAGE_COMPLETE",
    "CP_PIPELINE_READY",
    "CP_DIGITALGAIN_READY",
    "CP_PRNUDSNU_DONE",
    "CP_T1_STATS_READY",
    "CP_AOIT_RESULT",
    "CP_ERROR",
    "CP_NO_NEW_STATUS",
    "SC_NO_NEW_STATUS",
    "SC_PAGE_INSERTED",
    "SC_PAGE_REMOVED",
    "SC_PAGE_COMPLETE",
    "SC_COVER_OPEN",
    "SC_COVER_CLOSED",
    "SC_SIZE_ADJUSTMENT",
    "SC_SCAN_COMPLETE",
    "SC_ERROR_UPDATE",
    "SC_CALIBRATION_NEEDED",
    "SC_CALIBRATION_DATA_AVAIL",
    "SC_SET_CALIBRATION_DATA",
    "PLCQ_THREAD_READY",
    "PLCQ_JOB_TAG",
    "PLCQ_JOB_TAG_RESPONSE",
    "PLCQ_CAL_SCAN_COMPLETE",
    "PLCQ_SCAN_ABORTED",
    "PLCQ_SCAN_DONE",
    "PLCQ_PIPELINE_CLEANUP",
    "PLCQ_REQUEST_PIPE_SCAN_CONFIG",
    "PLCQ_SCB_STATUS_ACK",
    "JCQ_JOB_TAG",
    "JCQ_JOB_READY",
    "JCQ_SCAN_CONTINUE",
    "JCQ_PRNUDSNU_READY",
    "JCQ_CALIBRATION_READY",
    "JCQ_BOUNDINGBOX_READY",
    "JCQ_STRIP_RECEIVED",
    "JCQ_PAGE_REMOVED",
    "JCQ_SCAN_COMPLETE",
    "JCQ_SCAN_DONE_ACK",
    "JCQ_JOB_TAG_RESPONSE",
    "JCQ_PAGE_COMPLETE",
    "JCQ_CONSUMER_READY",
    "JCQ_PAGE_INSERTED",
    "JCQ_STATUS_TAG",
    "JCQ_ERROR_DEADLINE",
    "JCQ_THREAD_READY",
    "JCQ_ICLIP_INITIALIZED",
    "JCQ_MEMORY_QUIESCENCE",
    "JCQ_SCB_STATUS_ACK",
    "JCQ_PRNU_SCAN_ABORTED",
    "JCQ_SCB_DEAD",
    "CONNECTION_ESTABLISHED",
    "CONNECTION_BROKEN",
    "CPB_READY",
    "WAIT_FOR_ICLIP_TO_CONNECT",
    "FB COVER OPEN",
    "FB COVER CLOSED",
    "SCANNER FB DOOR OPEN",
    "SCANNER FB DOOR CLOSED",
    "RECOVERABLE ERROR",
    "RECOVERABLE ERROR CLEARED",
    "JOB_TAG(SCAN_TICKET)",
    "JOB_TAG(PAGE_TICKET)",
    "JOB_TAG(CANCEL_JOB)",
    "JOB_TAG(END_JOB)",
    "JTR(END_JOB)",
    "JTR(SCAN_TICKET)",
    "JTR(PAGE_TICKET)",
    "JTR(CANCEL_JOB)",
    "JOB_TAG(FLUSH_IMAGE)",
    "JTR(REQUEST_STRIP_SIZE)",
    "JTR(REQUEST_MEMORY)",
    "JTR(FLUSH_IMAGE)",
    "JTR(IMAGE_TICKET)",
    "JTR(END_IMAGE)",
    "JTR(TABLE_SELECTION)",
    "JOB_TAG(REQUEST_MEMORY) to ICLIP",
    "JOB_TAG(TABLE_SELECTION) to ICLIP",
    "JOB_TAG(REQUEST_STRIP_SIZE) to ICLIP",
    "JOB_TAG(END_JOB) to ICLIP",
    "JOB_TAG(CANCEL_JOB) to ICLIP",
    "JOB_TAG(PAGE_TICKET) to ICLIP",
    "JOB_TAG(IMAGE_TICKET) to ICLIP",
    "JOB_TAG(END_IMAGE) to ICLIP",
    "JOB_TAG(END_IMAGE) to ICLIP - INVALID",
    "JOB_TAG(SCAN_TICKET) to ICLIP",
    "CP_BEGIN_JOB call",
    "Waiting for return from CP_END_JOB command",
    "Returned from CP_END_JOB command",
    "START_SCANNING -> SCW",
    "CANCEL_SCANNING -> SCW",
    "CONTINUE_SCANNING -> SCW",
    "SCANNING_DONE -> SD",
    "SCANNING_PAGE -> SD",
    "JOB REJECTED -> SD",
    "JOB_TAG(REQUEST_CALIBRATION)",
    "JOB_TAG(GET_CALIBRATION_DATA)",
    "JOB_TAG(SET_CALIBRATION_DATA)",
    "JTR(REQUEST_CALIBRATION)",
    "JTR(GET_CALIBRATION_DATA)",
    "JTR(SET_CALIBRATION_DATA)",
    "SYSTEM ASSERT",
    "Last Event",
};

namespace {

// Write index, oldest index (-1: nothing entered yet) and count, as the dump reads them.
struct Ring {
  std::mutex lock;
  CpbAppEvent events[kAppEventRing];
  int write = 0;
  int oldest = -1;
  int count = 0;
};

Ring& ring() {
  static Ring* r = new Ring;  // never destroyed: threads may still add while the process exits
  return *r;
}

}  // namespace

void addCpbAppEvent(uint32_t module, uint32_t event, const char* text) {
  CpbAppEvent e{};
  timeval now;
  gettimeofday(&now, nullptr);
  e.seconds = static_cast<uint32_t>(now.tv_sec);
  e.microseconds = static_cast<uint32_t>(now.tv_usec);
  e.module = module;
  e.event = event;
  if (text != nullptr) {
    strncpy(e.text, text, sizeof e.text);
    e.text[sizeof e.text - 1] = 0;
  }
  Ring& r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.write == r.oldest) {
    r.oldest = (r.oldest + 1) % kAppEventRing;
  } else {
    r.count++;
  }
  if (r.oldest == -1) r.oldest = 0;
  r.events[r.write] = e;
  r.write = (r.write + 1) % kAppEventRing;
}

std::vector<CpbAppEvent> appEventsKept() {
  Ring& r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<CpbAppEvent> out;
  out.reserve(size_t(r.count));
  for (int i = 0, at = r.oldest; i < r.count; i++, at = (at + 1) % kAppEventRing) out.push_back(r.events[at]);
  return out;
}

void appEventsForget() {
  Ring& r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  r.write = 0;
  r.oldest = -1;
  r.count = 0;
}

void formatCpbAppEvent(const CpbAppEvent& e, char* line, size_t size) {
  char module[16], event[16], text[kAppEventTextBytes];
  const char* moduleName = module;
  const char* eventName = event;
  if (e.module < kAppModules) {
    moduleName = cpbAppModuleNames[e.module];
  } else {
    snprintf(module, sizeof module, "%u", e.module);
  }
  if (e.event == kEv_Last_Event) {
    memcpy(text, e.text, sizeof text);
    text[sizeof text - 1] = 0;
    eventName = text;
  } else if (e.event < kAppEvents) {
    eventName = cpbAppEventNames[e.event];
  } else {
    snprintf(event, sizeof event, "%u", e.event);
  }
  snprintf(line, size, "LOGS: %02d:%02d:%02d.%03d %s %s\n", static_cast<int>(e.seconds / 3600),
           static_cast<int>(e.seconds % 3600 / 60), static_cast<int>(e.seconds % 60),
           static_cast<int>(e.microseconds / 1000), moduleName, eventName);
  // A line cut short still ends the line.
  const size_t n = strlen(line);
  if (size >= 2 && n == size - 1 && line[n - 1] != '\n') line[n - 1] = '\n';
}
