// Stand-in of the pipeline's job side.
#include "pipelineJobStandIn.h"

#include "pipelineJobState.h"

#include "appEventLog.h"
#include "currencyDetect.h"
#include "diagReports.h"
#include "imageClient.h"
#include "jobControl.h"
#include "scannerControl.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Null until the program or a test sets it; the AnalysisResults fixture points it at its own
// recorder.
TicketCallback ticketCallback = nullptr;

namespace {

// Guards the handles, both logs and the kept ticket. It stays held while a ticket is parsed, so
// the parse must not call back into the functions here that take it.
std::mutex lock;
PlcHandles handles;
std::vector<std::pair<uint32_t, uint32_t>> events;
std::vector<uint32_t> messages;
// Owned here. It is the payload of the last accepted SCAN_TICKET and goes back through bufFree in
// dropTicket.
void* ticket = nullptr;

// A release that reports 0 is fatal: the message and pool state are printed before the program
// stops.
void giveBack(ThreadMessage* m) {
  if (messageReleaseResources(m) == 0) {
    printf("****: (%p, 0x%08x, %p)= (pMsg, pMsg->type, pMsg->pData)\n", static_cast<void*>(m), m->type, m->pData);
    messageInventory();
    mallocReport();
    die(__FILE_NAME__, __LINE__);
  }
}

// The caller holds the lock. Clearing the pointer makes a second call harmless, so a cancel may be
// followed by a scan-aborted message.
void dropTicket() {
  if (ticket != nullptr) bufFree(ticket);
  ticket = nullptr;
}

uint8_t tagType(const ThreadMessage* m) { return m->pData ? static_cast<const uint8_t*>(m->pData)[0] : 0; }

// Does not return, so a guard in the caller would not be unwound; callers unlock first.
[[noreturn]] void unknownTag(ThreadMessage* m) {
  printf("PLC:  pMsg = 0x%08x, ((tagHeader_t *)(pMsg->pData))->type = 0x%08x\n\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), tagType(m));
  die("pipelineConfig", __LINE__);
}

}  // namespace

void plcJobInit(const PlcHandles& h) {
  std::lock_guard<std::mutex> g(lock);
  handles = h;
}

void plcHandleEvent(uint32_t code, uint32_t argument) {
  std::lock_guard<std::mutex> g(lock);
  events.emplace_back(code, argument);
}

int plcHandleMessage(ThreadMessage* m) {
  std::unique_lock<std::mutex> g(lock);
  switch (m->type) {
    case JOB_TAG:
      messages.push_back(m->type);
      switch (tagType(m)) {
        case SCAN_TICKET:
          dropTicket();
          // A refused ticket has already gone to job control inside the same message, so m must
          // not be touched here. It still counts as handled.
          if (!plcTicketTaken(m, handles.jcQueue)) return 1;
          ticket = m->pData;
          // Only the message is given up. Its payload now belongs to ticket, which is why giveBack
          // is not used.
          messageDealloc(m);
          return 1;
        case CANCEL_SCAN:
          // No pipeline is ever built here: answered at once, the job state reset.
          addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_CANCEL_JOB, nullptr);
          dropTicket();
          plcResetImageState();
          // The request itself becomes the answer, payload included, so the first byte job control
          // reads is still CANCEL_SCAN. State is reset before the send, and m belongs to the queue
          // afterwards.
          m->type = JOB_TAG_RESPONSE;
          thdMqSend(handles.jcQueue, m);
          return 1;
        case FLUSH_IMAGE:
          addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_FLUSH_IMAGE, nullptr);
          // Only a mark; the END_IMAGE processing consumes it later.
          plcImage.flushRequested = true;
          giveBack(m);
          return 1;
        default:
          g.unlock();
          unknownTag(m);
      }
    case JOB_TAG_RESPONSE:
      messages.push_back(m->type);
      switch (tagType(m)) {
        case REQUEST_MEMORY:
        case TABLE_SELECTION:
        case FLUSH_IMAGE:
          giveBack(m);
          return 1;
        default:
          g.unlock();
          unknownTag(m);
      }
    case PLCQ_SCAN_DONE:
    case PLCQ_SCAN_ABORTED:
    case PLCQ_PIPELINE_CLEANUP:
      dropTicket();
      plcResetImageState();
      [[fallthrough]];
    case PLCQ_DEADLINE_TICK:
    case PLCQ_DEADLINE_TICK_ELAPSED:
    case PLCQ_CAL_SCAN_COMPLETE:
    case PLCQ_BEGIN_JOB:
    case PLCQ_SCB_STATUS_ACK:
    case SC_RPT_EDGE_VALUES:
    case SC_RPT_COLOR_MATRIX:
    case CD_RESULT:
    case CD_DATA:
      messages.push_back(m->type);
      giveBack(m);
      return 1;
    case PLCQ_REQUEST_PIPE_SCAN_CONFIG:
      g.unlock();
      printf("PLC:  ERROR! got REQUEST_PIPE_SCAN_CONFIG message\n\n");
      die("pipelineConfig", __LINE__);
    default:
      // Neither recorded nor released: the message still belongs to the caller.
      return 0;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> plcJobStandInEvents() {
  std::lock_guard<std::mutex> g(lock);
  return events;
}

std::vector<uint32_t> plcJobStandInMessages() {
  std::lock_guard<std::mutex> g(lock);
  return messages;
}

std::vector<uint8_t> plcJobStandInTicket() {
  std::lock_guard<std::mutex> g(lock);
  if (ticket == nullptr) return {};
  auto* t = static_cast<const uint8_t*>(ticket);
  uint16_t len;
  // The 16-bit length at offset 2 counts from the start of the tag. When it equals kLongLength,
  // the 32-bit word at offset 4 replaces it. A header with length bytes 4, 0 yields a 4-byte copy
  // on a little-endian machine.
  memcpy(&len, t + 2, 2);
  uint32_t total = len;
  if (len == kLongLength) memcpy(&total, t + 4, 4);
  return {t, t + total};
}

PlcHandles plcJobStandInHandles() {
  std::lock_guard<std::mutex> g(lock);
  return handles;
}

// The handles survive this, and so does the image state in plcImage.
void plcJobStandInForget() {
  std::lock_guard<std::mutex> g(lock);
  events.clear();
  messages.clear();
  dropTicket();
}
