// The scanner-facing half of job control: exceptions and the recoverable error, scanner
// notices, calibration routing, configuration requests and the death notice.
#include "jcInternal.h"

#include "imageClient.h"
#include "scanModeSupport.h"
#include "scannerControl.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns scanner reports and client requests into changes of job state and messages for the client,
// the scanner and the plc queue. A handler's bool settles ownership: true means the message was
// sent on, false that the caller must give it back, which is why request bodies sent onward in
// that case are copies. One recoverable error is current at a time, in errorId and errorValue.
// While the state is JOB_ERROR, errors with another id wait in exceptionQueue, and each clearing
// posts JCQ_ERROR_DEADLINE, on which jcErrorDeadline takes up the next. No lock is taken here on
// the shared jobControl.
JobControl& jc = jobControl;

// memcpy lets p be unaligned. The bytes are taken in the machine's own order, whereas half()
// spells out low byte first.
uint32_t word(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint16_t half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The message owns data from here on; data must be a pool buffer or null, since releasing the
// message releases it too.
ThreadMessage* newMessage(uint32_t type, void* data = nullptr) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(__FILE_NAME__, __LINE__);
  m->type = type;
  m->pData = data;
  return m;
}

// An EXCEPTION_STATUS of one attribute (id, length 4, value) as STATUS_TAG.
ThreadMessage* exception(uint16_t id, uint32_t value) {
  // 12 bytes are a 4-byte header (type, 0, total length low byte first), the attribute's id and
  // length in 2 bytes each, and its 4-byte value.
  auto* b = static_cast<uint8_t*>(bufAlloc(12));
  const uint8_t head[8] = {EXCEPTION_STATUS, 0, 12, 0, uint8_t(id), uint8_t(id >> 8), 4, 0};
  memcpy(b, head, 8);
  memcpy(b + 8, &value, 4);
  return newMessage(STATUS_TAG, b);
}

// The first attribute of a one-attribute exception: false when the message is too short.
bool firstAttribute(const ThreadMessage* m, uint16_t* id, uint32_t* value) {
  // 12 is the smallest total that holds the value at bytes 8 to 11. On false the outputs stay
  // unset, so callers must test the result before using them.
  if (m->pData == nullptr || jcWireTotal(m) < 12) return false;
  const auto* b = static_cast<const uint8_t*>(m->pData);
  *id = half(b + 4);
  *value = word(b + 8);
  return true;
}

// pass lets the exception go on to the client now; defer means a copy of it is waiting, or that it
// cancelled one that was.
enum class Step { pass,
                  defer };

// Makes the error current, clears it, or defers it when another id is already current. A repeat of
// the current id passes and just refreshes errorValue.
Step recoverableError(uint16_t id, uint32_t value) {
  if (jc.jobState == JOB_ERROR && id != jc.errorId) {
    const int rebuilt = thdMqCreate();
    if (rebuilt == -1) die(__FILE_NAME__, __LINE__);
    bool found = false;
    // The queue can't be searched in place, so it is emptied into a new one, which keeps the order
    // of what remains. With a jam current, a first pick error of 1 is queued, a second finds it
    // and adds nothing, and a pick error of 0 then removes it.
    while (ThreadMessage* m = thdMqTryReceive(jc.exceptionQueue)) {
      uint16_t mid;
      uint32_t mvalue;
      if (firstAttribute(m, &mid, &mvalue) && mid == id) {
        found = true;
        if (value == 0) {
          jcRelease(m);  // the clearing withdraws the deferred error
          continue;
        }
      }
      thdMqSend(rebuilt, m);
    }
    // A fresh copy is queued because the caller gives the original back after a deferral.
    if (!found) thdMqSend(rebuilt, exception(id, value));
    // By now the loop has emptied the old queue, so destroying it loses no message.
    thdMqDestroy(jc.exceptionQueue);
    jc.exceptionQueue = rebuilt;
    return Step::defer;
  }
  if (value == 0) {
    jcEvent(kEv_RECOVERABLE_ERROR_CLEARED);
    // The state and errorId stay as they are until this message is handled by jcErrorDeadline, so
    // an error with another id arriving in between is still deferred.
    thdMqSend(jc.jobQueue, newMessage(JCQ_ERROR_DEADLINE));
    return Step::pass;
  }
  jcEvent(kEv_RECOVERABLE_ERROR);
  jc.errorId = id;
  jc.errorValue = static_cast<int>(value);
  // An error during set-up (JOB_ACCEPTED, JOB_PIPE_READY) drops the job to idle, not to JOB_ERROR.
  // States named in neither test, such as JOB_CALIBRATION_SCAN, are kept.
  if (jc.jobState == JOB_IDLE || jc.jobState == JOB_SCANNING || jc.jobState == JOB_PRNU_SCAN)
    jcSetState(JOB_ERROR);
  else if (jc.jobState == JOB_ACCEPTED || jc.jobState == JOB_PIPE_READY)
    jcSetState(JOB_IDLE);
  return Step::pass;
}

// An exception on its way to the client; false when it was deferred (the caller gives it back).
bool inspectException(ThreadMessage* m) {
  uint16_t id;
  uint32_t value;
  // Too short to inspect, but still forwarded to the client as it is.
  if (!firstAttribute(m, &id, &value)) return true;
  auto* b = static_cast<uint8_t*>(m->pData);
  switch (id) {
    case eCoverStatusFB:
      jc.fbCoverOpen = value == 1;
      jcEvent(value == 1 ? kEv_FB_COVER_OPEN : kEv_FB_COVER_CLOSED);
      break;
    case eCoverStatusADF:
      if (value == 0) {
        jcEventText("ADF COVER CLOSED");
        // The flush is sent just when the current error is a pick or jam error and the support
        // setting asks for it; closing the cover does not itself clear the error.
        if (jc.jobState == JOB_ERROR && (jc.errorId == ePickError || jc.errorId == eJamError) &&
            ssupGet(SSUP_REINIT_ON_ADF_CLOSE) != 0) {
          jcEventText("REINIT SCANNER");
          jcSendSc(SC_REQ_FLUSH);
        }
      } else {
        jcEventText("ADF COVER OPEN");
      }
      break;
    case eJamError:
    case ePickError: {
      // The count leaves out the latest scan: with scanCount at 5, 4 is reported. It goes out even
      // if the jam itself is deferred below, and not at all while scanLimit is 0xFFFFFFFF.
      if (id == eJamError && value != 0 && jc.scanLimit != 0xFFFFFFFF)
        jcStatus(JOB_STATUS, eScanCount, 4, jc.scanCount - 1);
      const Step step = recoverableError(id, value);
      // Bit 0 is removed from the client's copy alone, so 3 is forwarded as 2. This comes after
      // recoverableError, so errorValue or a deferred copy keeps the 3.
      if (ssupGet(SSUP_JAM_FLUSH_RULE) != 0 && (value & 1)) {
        const uint32_t cleared = value & ~1u;
        memcpy(b + 8, &cleared, 4);
      }
      return step == Step::pass;
    }
    case eInitFailError:
      // From here on jcConfigRequest answers queries for eScannerVer and eSCBdevice with
      // eInvalidAttributeId instead of passing them to the scanner.
      jc.scbAccessible = false;
      break;
    case eAppCommError:
      if (value != 1) break;
      if (jcScanEnded()) break;  // the start of a scan whose job a reconnection ended
      if (jc.jobState == JOB_CALIBRATION_SCAN) {
        jcSendPlc(PLCQ_CAL_SCAN_COMPLETE);
        // A calibration scan can be running while an error is still current; errorId tells which
        // state to return to.
        jcSetState(jc.errorId == 0 ? JOB_IDLE : JOB_ERROR);
      } else if (jc.jobState == JOB_SCANNING || jc.jobState == JOB_ERROR) {
        // A flatbed scan that did not start never completes either: it ends here as a feeder
        // job does, or the daemon would hold it (and refuse every ticket) until a reconnection.
        jcEventText("Job is satified, but for some reason the start scan ioctl has failed.  Cleaning up.");
        jcSendPlc(PLCQ_SCAN_DONE);
        jc.jobActive = false;
        jcSetState(JOB_IDLE);
        jcFlushStatus();
      }
      break;
    case eSCBDead:
      jcEvent(kEv_JCQ_SCB_DEAD);
      break;
    case eInexecutableError:
      if (value != 0) break;
      // A value of 0 ends the job here just for an active scan with no paper in the feeder. In
      // JOB_ERROR the plc queue is told of the abort and the state is left to the error's own
      // clearing.
      if (jc.jobState == JOB_SCANNING && !jc.adfLoaded && jc.jobActive) {
        jcSendPlc(PLCQ_SCAN_DONE);
        jc.jobActive = false;
        jcSetState(JOB_IDLE);
        jcFlushStatus();
      } else if (jc.jobState == JOB_ERROR) {
        jcSendPlc(PLCQ_SCAN_ABORTED);
      }
      break;
    default:
      break;
  }
  return true;
}

// The reply carries one byte, so a value of 0x0123 is reported as 0x23.
void invalidAttribute(uint32_t value) {
  const uint8_t low = static_cast<uint8_t>(value);
  jcSendConfigReply(nullptr, eInvalidAttributeId, 1, &low);
}

}  // namespace

// Exceptions are inspected before forwarding, because inspection may rewrite the value in place or
// hold the message back. Other status messages go straight to the client.
bool jcStatusTag(ThreadMessage* m) {
  if (jcWireType(m) == EXCEPTION_STATUS && !inspectException(m)) return false;
  thdMqSend(jc.clientQueue, m);
  return true;
}

void jcErrorDeadline() {
  jcEvent(kEv_JCQ_ERROR_DEADLINE);
  // errorId and the state are reset before the deferred error is looked at; otherwise
  // recoverableError would see JOB_ERROR with another id and defer it again.
  jc.errorId = 0;
  jc.errorValue = 0;
  jc.flushCount = 0;
  // An error moves a job being set up or scanning (states 1 to 4) to 0 or 7, so a job in one
  // of them began after the error (its client reconnected meanwhile): the late clearing is not
  // its end.
  const int s = jc.jobState;
  if (s != JOB_ACCEPTED && s != JOB_PIPE_READY && s != JOB_SCANNING && s != JOB_PRNU_SCAN) jcSetState(JOB_IDLE);
  // One deferred error is taken per deadline. From idle it puts the state back to JOB_ERROR, and
  // the rest wait for its own clearing.
  ThreadMessage* deferred = thdMqTryReceive(jc.exceptionQueue);
  if (deferred == nullptr) return;
  uint16_t id;
  uint32_t value;
  // The result can be ignored: the state is no longer JOB_ERROR here, so nothing is deferred and
  // the message goes to the client.
  if (firstAttribute(deferred, &id, &value)) recoverableError(id, value);
  thdMqSend(jc.clientQueue, deferred);
}

bool jcDeadlineTick(ThreadMessage* m) {
  auto* w = static_cast<uint32_t*>(m->pData);
  // The count in w[2] goes down just on ticks whose w[0] is 0, as the test stops early otherwise.
  // Starting from 3, two ticks go on to the plc queue and the third becomes the error deadline.
  if (w != nullptr && w[0] == 0 && --w[2] == 0) {
    m->type = JCQ_ERROR_DEADLINE;
    // The message is reused for the deadline, which carries no data, so its counter buffer is
    // freed and the pointer cleared first.
    bufFree(m->pData);
    m->pData = nullptr;
    thdMqSend(jc.jobQueue, m);
    return true;
  }
  m->type = PLCQ_DEADLINE_TICK;
  thdMqSend(jc.plcQueue, m);
  return true;
}

// Must match the cases of jcScannerNotice: a type added here alone would be accepted and then
// dropped by its default without a word.
bool jcIsScannerNotice(uint32_t type) {
  switch (type) {
    case SC_RPT_FW_UPDATE_START:
    case SC_RPT_FW_UP_TO_DATE:
    case SC_RPT_FW_UPDATE_DONE:
    case SC_RPT_FW_UPDATE_FAILED:
    case SC_RPT_FW_UPDATE_PROGRESS:
    case SC_RPT_CALIBRATION_DATA_AVAIL:
    case SC_RPT_CALIBRATION_NEEDED:
    case SC_RPT_FLUSHED: return true;
    default: return false;
  }
}

bool jcScannerNotice(ThreadMessage* m) {
  // For the two notices that use it, pData holds a number, not an address, so it is compared and
  // not followed.
  const auto pick = [](const ThreadMessage* n) { return reinterpret_cast<uintptr_t>(n->pData) == 1; };
  switch (m->type) {
    case SC_RPT_FW_UPDATE_START:
      jcStatus(SCANNER_STATUS, eSCBfwUpgrade, 1, pick(m) ? 3 : 1);
      // Cleared because the caller gives the message back, and the release would take the number
      // for a buffer.
      m->pData = nullptr;
      break;
    case SC_RPT_FW_UP_TO_DATE:
      jcStatus(SCANNER_STATUS, eSCBfwUpgrade, 1, pick(m) ? 2 : 0);
      m->pData = nullptr;
      break;
    case SC_RPT_FW_UPDATE_DONE: jcStatus(SCANNER_STATUS, eSCBfwUpgradeComplete, 1, 1); break;
    case SC_RPT_FW_UPDATE_FAILED: jcStatus(SCANNER_STATUS, eSCBfwUpgradeComplete, 1, 0); break;
    case SC_RPT_FW_UPDATE_PROGRESS: {
      uint32_t percent = 0;
      if (m->pData != nullptr) memcpy(&percent, m->pData, 4);
      jcStatus(SCANNER_STATUS, eSCBfwUpgradePercentage, 1, percent);
      break;
    }
    case SC_RPT_CALIBRATION_DATA_AVAIL: jcStatus(SCANNER_STATUS, eScannerCalibrationDataAvailable, 1, 0); break;
    case SC_RPT_CALIBRATION_NEEDED: jcStatus(SCANNER_STATUS, eScannerCalibrationNeeded, 1, 0); break;
    default: break;  // SC_RPT_FLUSHED: nothing
  }
  return false;
}

// The request is retyped and sent on whole, so its data goes along without a copy. Any wire type
// other than the first two is treated as setting calibration data.
bool jcCalibrationRequest(ThreadMessage* m) {
  switch (jcWireType(m)) {
    case REQUEST_CALIBRATION:
      jcEvent(kEv_JOB_TAG_REQUEST_CALIBRATION);
      m->type = SC_REQ_CALIBRATION;
      break;
    case GET_CALIBRATION_DATA:
      jcEvent(kEv_JOB_TAG_GET_CALIBRATION_DATA);
      m->type = SC_REQ_GET_CALIBRATION_DATA;
      break;
    default:
      jcEvent(kEv_JOB_TAG_SET_CALIBRATION_DATA);
      m->type = SC_REQ_SET_CALIBRATION_DATA;
      break;
  }
  scSend(m);
  return true;
}

bool jcIsCalibrationReply(uint32_t type) {
  return type == SC_RPT_CALIBRATION_ACK || type == SC_RPT_CALIBRATION_DATA || type == SC_RPT_SET_CALIBRATION_ACK;
}

bool jcCalibrationReply(ThreadMessage* m) {
  // The event is logged before the send, since m belongs to the receiver afterwards and must not
  // be read.
  jcEvent(m->type == SC_RPT_CALIBRATION_ACK    ? kEv_JTR_REQUEST_CALIBRATION
          : m->type == SC_RPT_CALIBRATION_DATA ? kEv_JTR_GET_CALIBRATION_DATA
                                               : kEv_JTR_SET_CALIBRATION_DATA);
  thdMqSend(jc.clientQueue, m);
  return true;
}

// Reads the first attribute's id (byte 4) and value (byte 8), the second attribute's id
// (byte 12) and the third's (byte 20) only where they lie inside the request.
bool jcConfigRequest(ThreadMessage* m) {
  const auto* r = static_cast<const uint8_t*>(m->pData);
  const uint32_t total = jcWireTotal(m);
  // Below 8 bytes there is no complete attribute header, so not even an id can be named in the
  // reply and 0 is used.
  if (total < 8) {
    invalidAttribute(0);
    return false;
  }
  const uint16_t first = half(r + 4);
  const bool hasValue = total >= 12;
  const uint32_t value = hasValue ? word(r + 8) : 0;
  // An id needs its 2 bytes inside the request, hence 14 and 22. A missing one becomes -1, which
  // no 16-bit id can equal, so the checks below reject it.
  const int second = total >= 14 ? half(r + 12) : -1;
  const int third = total >= 22 ? half(r + 20) : -1;
  switch (first) {
    case eRequestAttrID:
      if (!hasValue) break;
      if (value == eCPBfwver) {
        // The length includes the terminating zero, so a 5-character version is sent as 6 bytes.
        jcSendConfigReply(nullptr, eCPBfwver, static_cast<uint16_t>(strlen(jc.versionText) + 1), jc.versionText);
      } else if (value == eScannerVer || value == eSCBdevice) {
        if (!jc.scbAccessible) {
          invalidAttribute(value);
        } else if (value == eSCBdevice && second != eSCBdevice) {
          printf("JC:  ERROR!  eRequestAttrID = eSCBdevice but next attribute is not the subid = %d\n\n", second);
          invalidAttribute(value);
        } else {
          // The original goes back to the caller, so scanner control gets a copy of its own.
          scSend(newMessage(SC_REQ_CONFIG, jcCopy(r)));
        }
      } else {
        invalidAttribute(value);
      }
      return false;
    case eSetAttrID:
      if (!hasValue) break;
      if (value != eSCBdevice) {
        invalidAttribute(value);
      } else if (second != eSCBdevice) {
        printf("JC:  ERROR!  eSetAttrID = eSCBdevice but next attribute is not the eAttrSubID, it's %d\n\n", second);
        invalidAttribute(value);
      } else if (third != eSetAttrData) {
        printf("JC:  ERROR!  eSetAttrID = eSCBdevice but attribute[2] is not the eSetAttrData, it's %d\n\n", third);
        invalidAttribute(value);
      } else {
        scSend(newMessage(SC_REQ_CONFIG, jcCopy(r)));
      }
      return false;
    case eParkScanHead:
      scSend(newMessage(SC_REQ_PARK_HEAD, jcCopy(r)));
      return false;
    case eEnterPowerSave:
      printf("JC:   Request to Enter Powersave\n");
      scSend(newMessage(SC_REQ_ENTER_POWER_SAVE, jcCopy(r)));
      return false;
    case eExitPowerSave:
      printf("JC:   Request to Exit Powersave\n");
      jcSendSc(SC_REQ_EXIT_POWER_SAVE);
      return false;
    case eFanControl:
      scSend(newMessage(SC_REQ_FAN_CONTROL, jcCopy(r)));
      return false;
    case eSensorDiagnosticInfo:
      m->type = SC_REQ_SENSOR_POLL;
      scSend(m);  // the request itself goes
      return true;
    case eScannerFBDoor:
      if (!hasValue) break;
      // Here 0 means open, the reverse of eCoverStatusFB, where 1 does. Any other value closes the
      // door and flushes the scanner.
      if (value == 0) {
        jcEvent(kEv_SCANNER_FB_DOOR_OPEN);
        jcSendSc(SC_REQ_FB_DOOR_OPEN);
        jc.fbDoorOpen = true;
      } else {
        jcEvent(kEv_SCANNER_FB_DOOR_CLOSED);
        jcSendSc(SC_REQ_FLUSH);
        jc.fbDoorOpen = false;
      }
      return false;
    default:
      break;
  }
  invalidAttribute(first);  // an unusable request: named by its first attribute's id
  return false;
}

// Takes over msg, or allocates one when it is null, and queues it for the client. The old
// msg->pData is overwritten without being freed, so the caller must have dealt with it.
void jcSendConfigReply(ThreadMessage* msg, uint16_t id, uint16_t length, const void* data) {
  // Rounds up to a multiple of 4: a length of 5 gives 8 bytes of data and a total of 16. The
  // header keeps the true length 5, and the memset makes the 3 padding bytes zero.
  const uint32_t padded = (uint32_t(length) + 3) & ~3u;
  const uint32_t total = padded + 8;
  auto* b = static_cast<uint8_t*>(bufAlloc(total));
  memset(b, 0, total);
  b[0] = SCANNER_CONFIG_REPLY;
  b[2] = uint8_t(total);
  b[3] = uint8_t(total >> 8);
  b[4] = uint8_t(id);
  b[5] = uint8_t(id >> 8);
  b[6] = uint8_t(length);
  b[7] = uint8_t(length >> 8);
  memcpy(b + 8, data, length);
  if (msg == nullptr) msg = newMessage(STATUS_TAG);
  msg->type = STATUS_TAG;
  msg->pData = b;
  thdMqSend(jc.clientQueue, msg);
}

// Does nothing unless clinicallyDead() says so. The cancel is queued as if a client had sent it,
// then the client is told.
void jcDeathNotice() {
  if (!clinicallyDead()) return;
  auto* tag = static_cast<uint8_t*>(bufAlloc(4));
  const uint8_t cancel[4] = {CANCEL_SCAN, 0, 4, 0};
  memcpy(tag, cancel, 4);
  thdMqSend(jc.plcQueue, newMessage(JOB_TAG, tag));
  printf("JC:   The angel of death strikes again.\n");
  auto* b = static_cast<uint8_t*>(bufAlloc(12));
  // One attribute of length 1 and value 1, padded with three zeros to the 12 bytes of a whole
  // exception.
  const uint8_t head[12] = {EXCEPTION_STATUS, 0, 12, 0, eCPBDead, 0, 1, 0, 1, 0, 0, 0};
  memcpy(b, head, 12);
  thdMqSend(jc.clientQueue, newMessage(STATUS_TAG, b));
}
