// Job control: the queues, the wait for the first client, the ticket check, cancels, the job
// events and reconnections.
#include "jcInternal.h"

#include "diagReports.h"
#include "imageClient.h"
#include "imageClientProxy.h"
#include "scanModeSupport.h"
#include "scannerControl.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

JobControl jobControl;

namespace {

JobControl& jc = jobControl;

constexpr size_t kProxyStack = 20480 + 128 * 1024;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

void sleepFor(long seconds, long nanoseconds) {
  timespec want{seconds, nanoseconds}, left{};
  while (nanosleep(&want, &left) != 0) {
    if (errno != EINTR) die(__FILE_NAME__, __LINE__);
    want = left;
  }
}
JcPause pauseFor = sleepFor;

void toClient(ThreadMessage* m) { thdMqSend(jc.clientQueue, m); }
void toPlc(ThreadMessage* m) { thdMqSend(jc.plcQueue, m); }

ThreadMessage* newMessage(uint32_t type) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = type;
  return m;
}

void passHeldCancel() {
  if (jc.pCancelTicket == nullptr) return;
  toPlc(jc.pCancelTicket);
  jc.pCancelTicket = nullptr;
}

// The job ends before it ran: idle, a held cancel answered.
void endWithHeldCancel() {
  jc.jobActive = false;
  passHeldCancel();
  jcSetState(JOB_IDLE);
}

void holdCancel(ThreadMessage* m) {
  if (jc.pCancelTicket != nullptr) jcRelease(jc.pCancelTicket);  // a second cancel replaces the first
  jc.pCancelTicket = m;
}

void startScanning(int state) {
  jc.holdTickets = false;
  jc.scanStarted = true;
  jcSetState(state);
  jcSendSc(SC_REQ_START_SCAN);
}

void recover(uint32_t event) {
  printf("JC:   Recovering from unexpected (event, jobState) = (0x%08x,%d)\n", event, jc.jobState);
  jcSendSc(SC_REQ_CANCEL_SCAN);
  jcSendPlc(PLCQ_SCAN_DONE);
  jcSetState(JOB_IDLE);
  jcFlushStatus();
}

void sendFlushImage() {
  auto* tag = static_cast<uint8_t*>(bufAlloc(4));
  const uint8_t flush[4] = {FLUSH_IMAGE, 0, 4, 0};
  memcpy(tag, flush, 4);
  ThreadMessage* m = newMessage(JOB_TAG);
  m->pData = tag;
  toPlc(m);
  jc.flushCount++;
}

void endOfPageWait() {
  if (jc.jobDuplex == 0) {
    if (jc.pageCount == 1 && jc.stripSeen) pauseFor(2, 0);
  } else if (jc.jobDuplex == 4 && jc.pageCount <= 2) {
    while (jc.pageCount != 3) {
      if (jc.pageCount == 1) pauseFor(2, 500);
      if (jc.pageCount == 2) pauseFor(2, 0);
      jc.pageCount++;
    }
  }
  if (jc.flushAfterWait) {
    jcSendPlc(PLCQ_SCAN_DONE);
    jcFlushStatus();
  }
}

bool adfReady() { return jc.jobSource != 1 || (!jc.fbCoverOpen && jc.adfLoaded); }

// The ticket check: true when the job is accepted (the caller passes the ticket on).
bool checkScanTicket(ThreadMessage* m) {
  jcEvent(kEv_JOB_TAG_SCAN_TICKET);
  const auto* t = static_cast<const uint8_t*>(m->pData);
  const uint32_t total = jcWireTotal(m);
  const uint32_t width = static_cast<uint32_t>(ssupGet(SSUP_SUPPORTED_WIDTH));
  uint32_t source = 0, type = 0, duplex = 0, xSize = width, limit = 0;
  icFindValue(t, total, eScanSource, &source);
  icFindValue(t, total, eScanType, &type);
  icFindValue(t, total, eInputDuplexMode, &duplex);
  icFindValue(t, total, eXScanSizeFront, &xSize);
  const bool typeSupported = ssupGet(SSUP_PRNU_SUPPORTED) != 0 || type != 4;
  const bool sourceFits = (source == 0 && duplex == 0) || (source == 1 && jc.adfLoaded && !jc.fbCoverOpen);
  uint32_t code;
  if (jc.jobState != JOB_IDLE || jc.holdTickets) {
    code = kRejectBusy;  // a ticket behind a flatbed-door stop waits for no one
  } else if (typeSupported && sourceFits && xSize <= width) {
    jc.jobDuplex = static_cast<int>(duplex);
    jc.jobSource = static_cast<int>(source);
    jcSetState(JOB_ACCEPTED);
    jc.scanCount = 0;
    jc.scanLimit = icFindValue(t, total, eJobScanLimit, &limit) && limit != 0 ? limit : kNoLimit;
    jc.jobActive = true;
    return true;
  } else if (!typeSupported) {
    code = kRejectUnsupportedType;
  } else if (source == 0 && duplex == 4) {
    code = kRejectFlatbedDuplex;
  } else if (source == 1) {
    code = jc.adfLoaded ? kRejectAdfCoverOpen : kRejectAdfEmpty;
  } else if (xSize > width) {
    printf("JC: requested eXScanSizeFront %d is larger than scanner supported width %d - reject job\n", static_cast<int>(xSize),
           static_cast<int>(width));
    code = kRejectTooWide;
  } else {
    code = kRejectOther;
  }
  jcEvent(kEv_JOB_REJECTED_TO_SD);
  jcStatus(JOB_STATUS, eRejectedJobTag, 1, code);
  return false;
}

bool cancelScan(ThreadMessage* m) {
  jcEvent(kEv_JOB_TAG_CANCEL_JOB);
  switch (jc.jobState) {
    case JOB_IDLE:
      toPlc(m);
      jc.jobActive = false;
      return true;
    case JOB_ACCEPTED:
    case JOB_PRNU_SCAN:
      holdCancel(m);
      return true;
    case JOB_PIPE_READY:
      jcSetState(JOB_IDLE);
      toPlc(m);
      jc.jobActive = false;
      return true;
    case JOB_ERROR:
      if (!jc.jobActive) {
        toPlc(m);
        return true;
      }
      holdCancel(m);
      return true;
    default:  // scanning, calibration and bounding-box scans
      if (jc.jobSource != 0) jcSendSc(SC_REQ_CANCEL_SCAN);
      holdCancel(m);
      return true;
  }
}

// A ticket that comes while the job a reconnection ended is still ending waits for its end;
// one more meanwhile is refused as busy.
bool waitForTheEnd(ThreadMessage* m) {
  if (jc.pWaitingTicket == nullptr) {
    jc.pWaitingTicket = m;
    return true;
  }
  jcEvent(kEv_JOB_TAG_SCAN_TICKET);
  jcEvent(kEv_JOB_REJECTED_TO_SD);
  jcStatus(JOB_STATUS, eRejectedJobTag, 1, kRejectBusy);
  return false;
}

bool jobTag(ThreadMessage* m);

void takeWaitingTicket() {
  if (jc.endingPipeline || jc.endingScan || jc.pWaitingTicket == nullptr) return;
  ThreadMessage* m = jc.pWaitingTicket;
  jc.pWaitingTicket = nullptr;
  if (!jobTag(m)) jcRelease(m);
}

bool jobTag(ThreadMessage* m) {
  const uint8_t type = jcWireType(m);
  switch (type) {
    case IMAGE_TICKET:
    case END_IMAGE:
    case REQUEST_MEMORY:
    case TABLE_SELECTION:
      toClient(m);
      return true;
    case CANCEL_SCAN:
      return cancelScan(m);
    case REQUEST_CALIBRATION:
    case GET_CALIBRATION_DATA:
    case SET_CALIBRATION_DATA:
      return jcCalibrationRequest(m);
    case SCANNER_CONFIG_REQUEST:
      return jcConfigRequest(m);
    case SCAN_TICKET:
      if (jc.endingPipeline || jc.endingScan) return waitForTheEnd(m);
      if (!checkScanTicket(m) || jc.holdTickets) return false;
      jc.sideToggle = 0;
      jc.flushAfterWait = false;
      jc.pageCount = 0;
      jc.stripSeen = false;
      toPlc(m);
      return true;
    default:
      printf("JC:   pHeader->type = 0x%08x\n", type);
      return false;  // a client may send any type: given back
  }
}

bool jobTagResponse(ThreadMessage* m) {
  const uint8_t type = jcWireType(m);
  switch (type) {
    case CANCEL_SCAN:
      jcEvent(kEv_JTR_CANCEL_JOB);
      return false;
    case REQUEST_MEMORY:
    case TABLE_SELECTION:
      toPlc(m);
      return true;
    default:
      printf("JC:   thread %d, ((tagHeader_t *)(pMsg->pData))->type= 0x%08x\n", static_cast<int>(syscall(SYS_gettid)), type);
      return false;
  }
}

void scanComplete() {
  jcEvent(kEv_JCQ_SCAN_COMPLETE);
  if (jcScanEnded()) return;  // the scan of a job already ended
  switch (jc.jobState) {
    case JOB_IDLE:
    case JOB_SCANNING:
    case JOB_BOUNDINGBOX_SCAN:
      if (!jc.jobActive) return;
      if (jc.fbDoorOpen && jc.flushCount == 0) sendFlushImage();
      jcSendPlc(PLCQ_SCAN_DONE);
      jcFlushStatus();
      jc.jobActive = false;
      if (jc.fbDoorOpen) jc.holdTickets = true;
      jcSetState(JOB_IDLE);
      passHeldCancel();
      return;
    case JOB_CALIBRATION_SCAN:
      jcSetState(JOB_IDLE);
      passHeldCancel();
      [[fallthrough]];
    case JOB_PRNU_SCAN:
      jc.flushAfterWait = false;
      jc.pageCount = 0;
      jcSendPlc(PLCQ_CAL_SCAN_COMPLETE);
      return;
    case JOB_ERROR: {
      if (!jc.jobActive) return;
      passHeldCancel();
      if (jc.stripSeen || jc.errorId == eJamError) {
        bool flush;
        if (ssupGet(SSUP_JAM_FLUSH_RULE) == 0)
          flush = (jc.jobDuplex == 0 && (cpbsBoardId() != 8 || jc.errorValue > 3)) || (jc.jobDuplex == 4 && jc.pageCount <= 1);
        else
          flush = (jc.errorValue & 1) != 0;
        if (flush && jc.flushCount == 0) sendFlushImage();
      }
      if (!jc.stripSeen) {
        jcSendPlc(PLCQ_SCAN_DONE);
        jc.flushAfterWait = false;
        jc.holdTickets = true;
      } else {
        jc.flushAfterWait = true;
        endOfPageWait();
      }
      jc.jobActive = false;
      return;
    }
    default:
      recover(JCQ_SCAN_COMPLETE);
  }
}

// The job events of the pipeline and the scanner; true when the message was kept.
bool jobEvent(ThreadMessage* m) {
  const int s = jc.jobState;
  switch (m->type) {
    case JCQ_CONSUMER_READY:
      jcEvent(kEv_JCQ_CONSUMER_READY);
      if (s == JOB_ACCEPTED || s == JOB_PRNU_SCAN) {
        if (jc.pCancelTicket == nullptr) {
          jcSetState(JOB_PIPE_READY);
        } else {
          passHeldCancel();
          jc.jobActive = false;
          jcSetState(JOB_IDLE);
        }
      } else if (s != JOB_IDLE && s != JOB_ERROR) {
        recover(m->type);
      }
      return false;
    case JCQ_JOB_READY:
      jcEvent(kEv_JCQ_JOB_READY);
      if ((s == JOB_PIPE_READY || s == JOB_ERROR) && !jc.fbDoorOpen && adfReady()) {
        startScanning(JOB_SCANNING);
      } else if (s == JOB_PIPE_READY || s == JOB_ERROR || s == JOB_IDLE) {
        jcSendPlc(PLCQ_SCAN_DONE);
        jc.jobActive = false;
        jcFlushStatus();
        jcSetState(JOB_IDLE);
      } else {
        recover(m->type);
      }
      return false;
    case JCQ_PRNUDSNU_READY:
      jcEvent(kEv_JCQ_PRNUDSNU_READY);
      if (s == JOB_ACCEPTED && jc.fbDoorOpen) {
        jcSendPlc(PLCQ_CAL_SCAN_COMPLETE);
        jc.jobActive = false;
        jcSetState(JOB_IDLE);
      } else if (s == JOB_ACCEPTED || s == JOB_PRNU_SCAN) {
        startScanning(JOB_PRNU_SCAN);
      } else if (s != JOB_IDLE) {
        recover(m->type);
      }
      return false;
    case JCQ_CALIBRATION_READY:
      jcEvent(kEv_JCQ_CALIBRATION_READY);
      if (s == JOB_ACCEPTED || s == JOB_PRNU_SCAN) {
        if (jc.pCancelTicket == nullptr && !jc.fbDoorOpen && adfReady()) {
          startScanning(JOB_CALIBRATION_SCAN);
          jcStatus(JOB_STATUS, eScanningPage, 1, 0);
        } else {
          jcSendPlc(PLCQ_CAL_SCAN_COMPLETE);
          endWithHeldCancel();
        }
      } else if (s != JOB_IDLE) {
        recover(m->type);
      }
      return false;
    case JCQ_BOUNDINGBOX_READY:
      jcEvent(kEv_JCQ_BOUNDINGBOX_READY);
      if (s == JOB_ACCEPTED || s == JOB_PRNU_SCAN) {
        if (jc.pCancelTicket == nullptr) {
          startScanning(JOB_BOUNDINGBOX_SCAN);
          jcStatus(JOB_STATUS, eScanningPage, 1, 0);
        } else {
          jcSendPlc(PLCQ_SCAN_DONE);
          endWithHeldCancel();
        }
      } else if (s != JOB_IDLE) {
        recover(m->type);
      }
      return false;
    case JCQ_TICKET_REFUSED:
      if (s == JOB_ACCEPTED) {
        jcEvent(kEv_JOB_REJECTED_TO_SD);
        jcStatus(JOB_STATUS, eRejectedJobTag, 1, kRejectOther);
        endWithHeldCancel();
      } else if (s != JOB_IDLE) {
        recover(m->type);
      }
      return false;
    case JCQ_STRIP_RECEIVED: {
      const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->pData));
      m->pData = nullptr;
      jcEvent(kEv_JCQ_STRIP_RECEIVED);
      const bool page = v == 0 || v == 2;
      if (page) jc.stripSeen = true;
      if (s == JOB_SCANNING) {
        if (page) {
          jc.pageCount = 0;
          jcEvent(kEv_SCANNING_PAGE_TO_SD);
          jcStatus(JOB_STATUS, eScanningPage, 1, v);
        }
      } else if (s != JOB_ERROR) {
        recover(m->type);
      }
      return false;
    }
    case JCQ_SCAN_CONTINUE:
      jcEvent(kEv_JCQ_SCAN_CONTINUE);
      if (jc.jobSource == 1 && jc.jobActive && s != JOB_ERROR && jc.pCancelTicket == nullptr) {
        jc.scanCount++;
        jcSendSc(jc.scanCount < jc.scanLimit ? SC_REQ_CONTINUE_SCAN : SC_REQ_CANCEL_SCAN);
      } else if (jc.scanCount >= jc.scanLimit) {
        jcSendSc(SC_REQ_CANCEL_SCAN);
      }
      return false;
    case JCQ_SCAN_DONE_ACK:
      jcEvent(kEv_JCQ_SCAN_DONE_ACK);
      jcEvent(kEv_SCANNING_DONE_TO_SD);
      jcStatus(JOB_STATUS, eScanningDone, 1, 0);
      jc.holdTickets = false;
      if (s == JOB_PRNU_SCAN) jcSetState(JOB_IDLE);
      if (jc.endingPipeline) {
        jc.endingPipeline = false;
        takeWaitingTicket();
      }
      return false;
    case JCQ_PRNU_SCAN_ABORTED:
      jcEvent(kEv_JCQ_PRNU_SCAN_ABORTED);
      if (!jc.fbDoorOpen) {
        printf("JC:  ERROR! PRNU_SCAN_ABORTED and the scanner is not stopped!\n\n");
        die(__FILE_NAME__, __LINE__);
      }
      jcEvent(kEv_SCANNING_DONE_TO_SD);
      jcStatus(JOB_STATUS, eScanningDone, 1, 0);
      jc.jobActive = false;
      jcSetState(JOB_IDLE);
      return false;
    case JCQ_START_SCAN:
      m->type = SC_REQ_START_SCAN;
      scSend(m);
      return true;
    case JCQ_PAGE_INSERTED: {
      const auto* w = static_cast<const uint8_t*>(m->pData);
      if (w != nullptr && jcWireTotal(m) >= 6 && (w[4] | w[5] << 8) == eADFPageLoaded) jc.adfLoaded = true;
      toClient(m);
      return true;
    }
    case JCQ_PAGE_REMOVED: {
      uint32_t source = 0;
      if (m->pData != nullptr) memcpy(&source, m->pData, 4);
      if (source == 0) {
        jcStatus(SCANNER_STATUS, eNoFlatbedPageLoaded, 1, 0);
        return false;
      }
      jcStatus(SCANNER_STATUS, eNoADFPageLoaded, 1, 0);
      jc.adfLoaded = false;
      if (jc.jobSource != 1) return false;
      if (s == JOB_IDLE && jc.jobActive) {
        jcSendPlc(PLCQ_SCAN_DONE);
        jc.jobActive = false;
        jcFlushStatus();
      } else if (s == JOB_ACCEPTED || s == JOB_PIPE_READY) {
        jcSetState(JOB_IDLE);
      }
      return false;
    }
    case JCQ_PAGE_COMPLETE:
      jcEvent(kEv_JCQ_PAGE_COMPLETE);
      jc.pageCount++;
      if (jc.jobActive) {
        if (jc.jobDuplex == 4) {
          jc.sideToggle ^= 1;
          if (jc.sideToggle == 0) {
            jc.stripSeen = false;
            return false;
          }
        } else {
          jc.stripSeen = false;
          return false;
        }
      }
      if (s == JOB_ERROR) endOfPageWait();
      return false;
    case JCQ_SCAN_COMPLETE:
      scanComplete();
      return false;
    case JCQ_ERROR_DEADLINE:
      jcErrorDeadline();
      return false;
    case JCQ_DEADLINE_TICK:
      return jcDeadlineTick(m);
    default:
      printf("JC:   (pMsg, pMsg->type) = (0x%08x, 0x%08x)\n\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), m->type);
      die(__FILE_NAME__, __LINE__);
  }
}

void reconnection(ThreadMessage* m) {
  jcEvent(kEv_JCQ_THREAD_READY);
  jc.clientQueue = jc.holdQueue;
  bufFree(m->pData);
  m->pData = nullptr;
  m->type = THREAD_READY_ACK;
  thdMqSend(jc.iclipQueue, m);
  // Every job the pipeline runs ends here, its calibration, PRNU or bounding-box scan as much
  // as a document scan: the next ticket waits until the pipeline and the scanner are done
  // with it.
  const int s = jc.jobState;
  if (s != JOB_IDLE && (s != JOB_ERROR || jc.jobActive)) {
    jcSendPlc(PLCQ_SCAN_ABORTED);
    jc.jobActive = false;
    if (jc.pCancelTicket != nullptr) jcRelease(jc.pCancelTicket);  // its client is gone
    jc.pCancelTicket = nullptr;
    jc.endingPipeline = true;
    jc.endingScan = jc.scanStarted;
    if (jc.scanStarted && jc.jobSource != 0) jcSendSc(SC_REQ_CANCEL_SCAN);  // a feeder waits for no continue
  }
  jcSetState(JOB_IDLE);
}

void iclipInitialized() {
  jcEvent(kEv_JCQ_ICLIP_INITIALIZED);
  jc.clientQueue = jc.iclipQueue;
  while (ThreadMessage* held = thdMqTryReceive(jc.holdQueue)) thdMqSend(jc.iclipQueue, held);
}

void memoryQuiescence() {
  const int leaks = (mallocReport() != 0) | (messageReport() != 0);
  printf(leaks ? "Possible memory leak detected\n" : "No memory leak detected\n");
}

bool dispatch(ThreadMessage* m) {
  const uint32_t t = m->type;
  if (t == STATUS_TAG) return jcStatusTag(m);
  if (t == JOB_TAG) return jobTag(m);
  if (t == JOB_TAG_RESPONSE) return jobTagResponse(m);
  if (t == PLCQ_SCB_STATUS_ACK || t == SC_RPT_EDGE_VALUES || t == SC_RPT_COLOR_MATRIX) {
    if (t == PLCQ_SCB_STATUS_ACK) jcEvent(kEv_JCQ_SCB_STATUS_ACK);
    toPlc(m);
    return true;
  }
  if (t == JCQ_ICLIP_INITIALIZED) {
    iclipInitialized();
    return false;
  }
  if (t == JCQ_MEMORY_QUIESCENCE) {
    jcRelease(m);
    memoryQuiescence();
    return true;
  }
  if (t == THREAD_READY) {
    reconnection(m);
    return true;
  }
  if (jcIsScannerNotice(t)) return jcScannerNotice(m);
  if (jcIsCalibrationReply(t)) return jcCalibrationReply(m);
  return jobEvent(m);
}

}  // namespace

void jcSetState(int state) {
  fflush(stdout);
  char text[kAppEventTextBytes];
  snprintf(text, sizeof text, "JOB STATE TRANSITION FROM %d to %d", jc.jobState, state);
  addCpbAppEvent(kAppModuleJC, kEv_Last_Event, text);
  jc.jobState = state;
}

bool jcScanEnded() {
  jc.scanStarted = false;
  if (!jc.endingScan) return false;
  jc.endingScan = false;
  takeWaitingTicket();
  return true;
}

void jcEvent(uint32_t event) { addCpbAppEvent(kAppModuleJC, event, nullptr); }

void jcEventText(const char* text) { addCpbAppEvent(kAppModuleJC, kEv_Last_Event, text); }

void jcStatus(uint8_t type, uint16_t id, uint16_t length, uint32_t value) {
  auto* b = static_cast<uint8_t*>(bufAlloc(12));
  const uint8_t head[8] = {type, 0, 12, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(length), uint8_t(length >> 8)};
  memcpy(b, head, 8);
  memcpy(b + 8, &value, 4);
  ThreadMessage* m = newMessage(STATUS_TAG);
  m->pData = b;
  toClient(m);
}

void jcFlushStatus() { jcStatus(SCANNER_STATUS, eFlushingPipe, 1, 0); }

void jcSendPlc(uint32_t type) { toPlc(newMessage(type)); }
void jcSendSc(uint32_t type) { scSend(newMessage(type)); }

void jcRelease(ThreadMessage* m) {
  giveBackOrDie(m, __FILE_NAME__, __LINE__);
}

void* jcCopy(const void* wire) {
  const uint32_t total = icTotalLength(static_cast<const uint8_t*>(wire));
  void* copy = bufAlloc(total);
  memcpy(copy, wire, total);
  return copy;
}

uint8_t jcWireType(const ThreadMessage* m) { return m->pData ? static_cast<const uint8_t*>(m->pData)[0] : 0; }
uint32_t jcWireTotal(const ThreadMessage* m) { return m->pData ? icTotalLength(static_cast<const uint8_t*>(m->pData)) : 0; }

int jcQInit(int plcQueue) {
  memset(&jc, 0, sizeof jc);
  jc.plcQueue = plcQueue;
  jc.iclipQueue = jc.clientQueue = -1;
  jc.scbAccessible = true;
  jc.jobQueue = thdMqCreate();
  jc.holdQueue = thdMqCreate();
  jc.exceptionQueue = thdMqCreate();
  if (jc.jobQueue == -1 || jc.holdQueue == -1 || jc.exceptionQueue == -1) die(__FILE_NAME__, __LINE__);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kProxyStack);
  pthread_t t;
  if (pthread_create(&t, &attr, imageClientProxy, reinterpret_cast<void*>(static_cast<intptr_t>(jc.jobQueue))) != 0)
    die(__FILE_NAME__, __LINE__);
  pthread_attr_destroy(&attr);
  return jc.jobQueue;
}

void jcInit() {
  printf("JC:   Wait until ICLIP accepts an image client connection\n");
  jcEvent(kEv_WAIT_FOR_ICLIP_TO_CONNECT);
  ThreadMessage* m = thdMqReceive(jc.jobQueue);
  if (m->type != THREAD_READY) die(__FILE_NAME__, __LINE__);
  memcpy(&jc.iclipQueue, m->pData, sizeof jc.iclipQueue);
  jc.clientQueue = jc.iclipQueue;
  mallocReport();
  messageReport();
  jcSetState(JOB_IDLE);
  snprintf(jc.versionText, sizeof jc.versionText, "%s", kScanctlVersion);
  printf("\nJC:   CPB version is %s\n", jc.versionText);
  bufFree(m->pData);
  m->pData = nullptr;
  m->type = THREAD_READY_ACK;
  thdMqSend(jc.clientQueue, m);
  m = thdMqReceive(jc.jobQueue);
  if (m->type != JCQ_ICLIP_INITIALIZED) die(__FILE_NAME__, __LINE__);
  jcRelease(m);
  jcEvent(kEv_JCQ_ICLIP_INITIALIZED);
}

void jcProcessRequest() {
  while (ThreadMessage* m = thdMqTryReceive(jc.jobQueue)) {
    if (m->type == JCQ_DEATH_NOTICE) {
      m->pData = nullptr;
      jcRelease(m);
      jcDeathNotice();
      continue;
    }
    memmove(jc.giaJCMsgList + 1, jc.giaJCMsgList, sizeof jc.giaJCMsgList - sizeof jc.giaJCMsgList[0]);
    jc.giaJCMsgList[0] = m->type;
    if (!dispatch(m)) jcRelease(m);
  }
}

int checkAllocations() {
  const int a = mallocReport();
  const int b = messageReport();
  return a != 0 || b != 0;
}

void jcSetPause(JcPause pause) { pauseFor = pause ? pause : sleepFor; }
