// The job side of the pipeline control loop: every image-pipe event and every job message of
// the PLC queue, and the job state's reset at the end of each job.
#include "appEventLog.h"
#include "currencyDetect.h"
#include "diagReports.h"
#include "imageClient.h"
#include "imageSetup.h"
#include "imgpipe.h"
#include "jobControl.h"
#include "opticalCompensation.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scanImageSetup.h"
#include "scanModeSupport.h"
#include "scannerControl.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

// Drives a scan job on the pipeline control thread, turning image-pipe events and queue messages
// into commands to the pipe and messages to job control, the detection scaler and the thread's own
// queue. plcJobInit must run first, since the handlers use the handles it stores. A job goes from
// its SCAN_TICKET through the REQUEST_MEMORY answer, strips and analysis results to plcEndJob, and
// then through cleanup and finishCleanup, which clear its lists and flags for the next ticket. The
// plcDetection counts outlive that reset, because strips and results of a finished job can still
// arrive.
PlcJobState plcState;
PlcDetectionWork plcDetection;
TicketCallback ticketCallback = nullptr;

namespace {

const char kFile[] = "pipelineConfig";
PlcHandles handles;
constexpr uint32_t kDuplexTiers = 0x55;
constexpr uint32_t kDeadlineTickMs = 400;
// The pipe sends a job's last pages before its CP_END_JOB_DONE, which can take many seconds
// on a loaded host: the wait is for a done event that never comes, not for slow pages.
uint32_t endJobWaitMs = 60000;

int32_t tv(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }

void textEvent(const char* format, int value) {
  char text[128];
  fflush(stdout);
  snprintf(text, sizeof text, format, value);
  addCpbAppEvent(kAppModulePLC, kEv_Last_Event, text);
}

void event(int id) { addCpbAppEvent(kAppModulePLC, id, nullptr); }

// A message without payload reads as type 0 instead of being dereferenced.
uint8_t tagType(const ThreadMessage* m) { return m->pData ? static_cast<const uint8_t*>(m->pData)[0] : 0; }

[[noreturn]] void unknownTag(ThreadMessage* m) {
  printf("PLC:  pMsg = 0x%08x, ((tagHeader_t *)(pMsg->pData))->type = 0x%08x\n\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), tagType(m));
  die(kFile, __LINE__);
}

void needCurrency() {
  if (!sfEnabled(SF_CURRENCY)) die(kFile, __LINE__);
}

// A detection strip or the image's end (0xFFFFFFFF) to the scaler; without the job's header
// there (a job that runs without detection) the strip goes back to the pipe at once.
void cdsDataReady(uint32_t argument) {
  const bool end = argument == 0xFFFFFFFF;
  if (!plcState.cdsHeaderSent) {
    if (!end && ioctl(handles.cpFd, CP_CDS_BUFFER_FREE, argument) != 0) {
      printf("PLC:  CP_CDS_BUFFER_FREE command failed!\n\n");
      die(kFile, __LINE__);
    }
    return;
  }
  // The first strip after an image's end, or an end right after one, begins the next image.
  if (!plcDetection.imageBegun) plcDetection.resultsOwed++;
  plcDetection.imageBegun = !end;
  // Counts the strips lent to the scaler; CD_DATA takes one off for each that returns. The
  // sequence strip, strip, end adds two here and one to resultsOwed; another end straight after it
  // adds one more result and no strip.
  if (!end) plcDetection.stripsOut++;
  thdMqSend(handles.cdsQueue, end ? cdEndOfImageMessage() : cdScalerDataMessage(argument));
}

// Sends the END_IMAGE that plcCompleteImage left pending. The next first strip, the scan's end and
// the clean-up all call this; the first to come sends it and the cleared flag turns the others
// into no-ops.
void endImageNow() {
  if (!plcImage.endImagePending) return;
  plcProcessEndImage(plcJob.jcQueue);
  plcImage.endImagePending = false;
}

const char* errorName(uint32_t bits) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{0x1, "CP_NOMEM_ERROR"},
                {0x2, "CP_T0_ISR_ERROR"},
                {0x4, "CP_T0_HWISR_ERROR"},
                {0x8, "CP_T1_PRNU_ERROR"},
                {0x10, "CP_T1_ISR_ERROR"},
                {0x20, "CP_T1_HWISR_ERROR"},
                {0x40, "CP_T1STATS_ERROR"},
                {0x80, "CP_T1_THREAD_ERROR"},
                {0x100, "CP_T2_ERROR"},
                {0x200, "CP_T2_LOST_INTR_ERROR"},
                {0x400, "CP_T2_OVERWRITE_ERROR"},
                {0x4000, "CP_T2_OVERWRITE_ERROR"},
                {0x800, "CP_T2_HWISR_ERROR"},
                {0x1000, "CP_T3_ERROR"},
                {0x2000, "CP_T3_LOST_INTR_ERROR"},
                {0x8000, "CP_T3_HWISR_ERROR"},
                {0x10000, "CP_T4_ERROR"},
                {0x20000, "CP_TS_ERROR"},
                {0x40000, "CP_TS_OVERWRITE_ERROR"},
                {0x80000, "CP_TS_HWISR_ERROR"},
                {0x100000, "CP_T5_ERROR"},
                {0x200000, "CP_MFP_FIFO_CONFIG_ERROR"},
                {0x400000, "CP_SSI_FIFO_OVERFLOW_ERROR"},
                {0x1000000, "CP_IC_ERROR"},
                {0x2000000, "CP_II_ERROR"},
                {0x4000000, "CP_TX_ERROR"},
                {0x10000000, "CP_EVENT_QUEUE_OVERFLOW"},
                {0x20000000, "CP_CP_ERROR"}};
  // The whole word must equal one table entry. Two errors at once, such as 0x3, match none and get
  // the fallback text.
  for (const auto& n : kNames)
    if (n.bit == bits) return n.name;
  return "undefined or multiple errors";
}

// First strip: JCQ_STRIP_RECEIVED by side; a drain that sent nothing once sends no more.
bool stripsSilenced = false;

void firstStrip() {
  PlcJobState& s = plcState;
  event(kEv_CP_FIRST_STRIP_OF_SCAN);
  if (!stripsSilenced) {
    int value = 0;
    bool send = true;
    // The payload word is 0 for a simplex job. In duplex it is 0 for side 1 and 1 for the other
    // side, unless the kDuplexTiers entry is non-zero: then only side 1 reports, with the value 2.
    if (s.duplexJob) {
      if (ssupGet(kDuplexTiers) != 0) {
        send = s.stripSide == 1;
        value = 2;
      } else {
        value = s.stripSide == 1 ? 0 : 1;
      }
    }
    if (send) {
      thdMqSend(plcJob.jcQueue, plcNewMessage(JCQ_STRIP_RECEIVED, reinterpret_cast<void*>(uintptr_t(value))));
    } else {
      stripsSilenced = true;
    }
  }
  // The side flips between 1 and 0 after the report, so the value above belongs to the strip just
  // seen and the flip counts for the next one.
  if (s.duplexJob && ssupGet(DUPLEX_DATA_SEQUENCE) == 2) s.stripSide ^= 1;
  // The previous image's END_IMAGE has to leave before plcBeginImage sends the next IMAGE_TICKET
  // on the same queue.
  endImageNow();
  plcImage.stripsOutstanding++;
  if (!sfRequires(SF_GROUP_HOLD_IMAGE_TICKET) && plcImage.imagesOutstanding == 0)
    plcBeginImage(plcJob.scanTicket, plcJob.attr, plcJob.jcQueue);
}

void t1StatsReady(uint32_t statistics) {
  PlcJobState& s = plcState;
  const int32_t duplex = tv(eInputDuplexMode);
  event(kEv_CP_T1_STATS_READY);
  // In book copy a statistics event may come without a first strip of its own; the count then goes
  // from 0 to -1 and is put back to 0, so that the surplus does not cancel the next strip.
  if (--plcImage.stripsOutstanding == -1 && tv(eBookCopy) == 1) plcImage.stripsOutstanding = 0;
  if (!sfRequires(SF_GROUP_T1_STATS)) return;
  plcAppendResult(&plcResults.t1, analyzeT1Stats(statistics));
  processTickets();
  // Each tier that needs analysis gets a record of its own: word 0 of a record is its list link,
  // so one record cannot sit in two lists.
  if (sfEnabled(SF_AUTO_COLOR))
    for (int t = 1; t < kTiers; t++)
      if (s.tierNeedsAnalysis[t]) plcAppendResult(&s.tierT1[t], getT1StatsResults());
  // The media side changes only after the records for this side have been stored. The pending
  // tiers are tried last, when the new results are there for them to use.
  if (duplex == 4) toggleT1StatsMediaSide();
  plcRunPendingTiers();
}

void aoitResult(uint32_t argument) {
  PlcJobState& s = plcState;
  const int32_t duplex = tv(eInputDuplexMode);
  textEvent("CP_AOIT_RESULT %d", int(argument));
  if (!sfEnabled(SF_AOIT)) return;
  // Arguments 0 and 1 are kept and anything higher becomes 2, so 7 is stored as 2.
  const uint32_t type = argument <= 1 ? argument : 2;
  // Builds a fresh record {link, type, side} per call, because the ticket list and each tier list
  // free their records separately. The side is flipped only after the last of them is made.
  auto make = [&] {
    auto* r = static_cast<uint32_t*>(bufAlloc(12));
    r[0] = 0;
    r[1] = type;
    r[2] = uint32_t(s.aoitSide);
    return r;
  };
  plcAppendResult(&plcResults.aoit, make());
  processTickets();
  for (int t = 1; t < kTiers; t++)
    if (s.tierNeedsAnalysis[t]) plcAppendResult(&s.tierAoit[t], make());
  if (duplex == 4) s.aoitSide ^= 1;
  plcRunPendingTiers();
}

void configRequest(uint32_t tier) {
  int entry;
  // Maps the pipe's tier id to a table entry: 0 to 4 stand for themselves and 10 uses entry 5,
  // matching the ids plcJobInit writes. The event text below shows the entry, so tier 10 is logged
  // as 5.
  if (tier <= 4) {
    entry = int(tier);
  } else if (tier == 10) {
    entry = 5;
  } else {
    printf("PLC:  ERROR! CP_CONFIG_REQUEST for unrecongnized tier %d\n\n", int(tier));
    die(kFile, __LINE__);
  }
  textEvent("CP_CONFIG_REQUEST from tier %d", entry);
  // A tier that cannot be configured yet is marked here and tried again by plcRunPendingTiers or
  // by the digital gain event.
  if (reCfgTier(entry) == 0) plcState.configRequestPending[entry] = true;
}

[[noreturn]] void cpError(uint32_t bits) {
  printf("PLC:  CP_ERROR -> PLC\n");
  const char* name = errorName(bits);
  char text[128];
  fflush(stdout);
  snprintf(text, sizeof text, "CP_ERROR: 0x%08x %s", bits, name);
  addCpbAppEvent(kAppModulePLC, kEv_Last_Event, text);
  printf("PLC:  CP_ERROR: 0x%08x %s\n\n", bits, name);
  die(kFile, __LINE__);
}

void jobTag(ThreadMessage* m) {
  switch (tagType(m)) {
    case SCAN_TICKET:
      // A new ticket while one is kept ends the old one's state first.
      if (plcJob.scanTicket != nullptr && !plcState.pipelineBuilt && !plcState.cpBeginJobCalled) plcResetJobState();
      // On refusal the message has already gone back to job control, so it must not be touched
      // after this return.
      if (!plcTicketTaken(m, handles.jcQueue)) return;
      plcScanTicket(m);
      return;
    case CANCEL_SCAN: plcCancelScan(m); return;
    case FLUSH_IMAGE: plcFlushImage(m); return;
    default: unknownTag(m);
  }
}

void jobTagResponse(ThreadMessage* m) {
  PlcJobState& s = plcState;
  switch (tagType(m)) {
    case REQUEST_MEMORY:
      event(kEv_JTR_REQUEST_MEMORY);
      bufFree(m->pData);
      // The same message travels on as JCQ_CONSUMER_READY, so the freed payload must not stay
      // attached to it.
      m->pData = nullptr;
      m->type = JCQ_CONSUMER_READY;
      thdMqSend(handles.jcQueue, m);
      event(kEv_JOB_TAG_TABLE_SELECTION_to_ICLIP);
      if (s.pendingTableSelection != nullptr) {
        thdMqSend(handles.jcQueue, s.pendingTableSelection);
        // Job control owns the message now; a pointer left here would make plcResetJobState
        // release it a second time.
        s.pendingTableSelection = nullptr;
      }
      plcFillImageTickets();
      // From here pipelineBuilt takes over from cpBeginJobCalled. scanDone accepts either flag as
      // a sign that the pipe has a job to end.
      s.cpBeginJobCalled = false;
      s.pipelineBuilt = true;
      return;
    case TABLE_SELECTION:
      event(kEv_JTR_TABLE_SELECTION);
      plcGiveBack(m);
      // The client's answer counts only while the job stands. After a reset pipelineBuilt is
      // false, and a late answer is given back without a JCQ_JOB_READY.
      if (s.pipelineBuilt) thdMqSend(handles.jcQueue, plcNewMessage(JCQ_JOB_READY, nullptr));
      return;
    case FLUSH_IMAGE: plcGiveBack(m); return;
    default:
      printf("PLC:  pMsg = 0x%08x, ((tagHeader_t *)(pMsg->pData))->type = 0x%08x\n\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), tagType(m));
      die(kFile, __LINE__);
  }
}

// The pipe's job is over. END_IMAGEs that still wait for the detection results owed to them
// hold the clean-up (and the job's end for the client) until the last of those results.
ThreadMessage* heldCleanup = nullptr;

void scanDone(ThreadMessage* m) {
  PlcJobState& s = plcState;
  const bool aborted = m->type == PLCQ_SCAN_ABORTED;
  if (aborted) {
    event(kEv_PLCQ_SCAN_ABORTED);
    m->type = PLCQ_SCAN_DONE;
    s.jobAborted = true;
  }
  event(kEv_PLCQ_SCAN_DONE);
  // A pending END_IMAGE is sent while the job state it is built from still exists. Otherwise a
  // duplex flush that stopped at side 2 has no further image to reset the page side, so it is done
  // here.
  if (plcImage.endImagePending) {
    endImageNow();
  } else if (tv(eInputDuplexMode) == 4 && plcImage.flushRequested && plcImage.pageSide == 2) {
    plcImage.pageSide = 0;
  }
  if (s.pipelineBuilt || s.cpBeginJobCalled) {
    // Does nothing when CP_END_JOB is already out. The clean-up does not run here; it follows with
    // the done event or when the wait for it runs out.
    plcEndJob();
  } else if (aborted && !s.endJobIssued && heldCleanup == nullptr) {
    // No pipe job is open: job control still waits for the end before the next ticket.
    thdMqSend(handles.plcQueue, plcNewMessage(PLCQ_PIPELINE_CLEANUP, nullptr));
  }
  releaseDigitalGainBuffer();
  plcGiveBack(m);
}

// The rest of the clean-up, once no END_IMAGE waits for a detection result still owed.
void finishCleanup(ThreadMessage* m) {
  PlcJobState& s = plcState;
  // The trailer ends an image begun (with its result, when nothing was found yet).
  if (s.cdsHeaderSent) thdMqSend(handles.cdsQueue, cdTrailerMessage());
  s.cdsHeaderSent = false;
  // Results still owed belong to this job: they are dropped when they come.
  plcDetection.staleResults += plcDetection.resultsOwed;
  plcDetection.resultsOwed = 0;
  plcDetection.imageBegun = false;
  // The clean-up message itself becomes the acknowledgement, and a cancel reply held back until
  // now follows it on the same queue. The reset comes last, since it frees the ticket and the
  // job's remaining messages.
  m->type = JCQ_SCAN_DONE_ACK;
  thdMqSend(handles.jcQueue, m);
  if (s.pendingCancelReply != nullptr) {
    thdMqSend(handles.jcQueue, s.pendingCancelReply);
    s.pendingCancelReply = nullptr;
  }
  plcResetJobState();
}

// The pipe's job is over (END_IMAGEs still owed detection results hold it: heldCleanup).
void cleanup(ThreadMessage* m) {
  event(kEv_PLCQ_PIPELINE_CLEANUP);
  endImageNow();
  // Both conditions are needed: with no result owed, a waiting END_IMAGE would hold the clean-up
  // for ever, so it is released by the reset instead.
  if (plcImage.waitingEndImages != nullptr && plcDetection.resultsOwed > 0) {
    heldCleanup = m;
    return;
  }
  finishCleanup(m);
}

void detectionResult(ThreadMessage* m) {
  if (plcDetection.resultsOwed > 0) plcDetection.resultsOwed--;
  plcDetectionResult(m, handles.jcQueue);
  // Runs after plcDetectionResult, so the END_IMAGE completed by this result reaches job control's
  // queue ahead of JCQ_SCAN_DONE_ACK. The held clean-up goes on as soon as nothing waits or
  // nothing more is owed.
  if (heldCleanup != nullptr && (plcImage.waitingEndImages == nullptr || plcDetection.resultsOwed == 0)) {
    ThreadMessage* held = heldCleanup;
    // Cleared before use, so that the next result cannot finish the same clean-up again.
    heldCleanup = nullptr;
    finishCleanup(held);
  }
}

void edgeValues(ThreadMessage* m) {
  const auto* w = static_cast<const uint32_t*>(m->pData);
  if (w != nullptr) {
    for (int i = 0; i < 6; i++) {
      int32_t v = int32_t(w[i]);
      // The last three values (X) are read as signed bytes: 200 becomes -56 and 127 stays 127. The
      // first three (Y) are taken unchanged, and a message without payload leaves the old values
      // in place.
      if (i >= 3 && v > 127) v -= 256;
      plcState.edgeValues[i] = v;
    }
  }
  plcGiveBack(m);
}

}  // namespace

const PlcHandles& plcHandlesOfJob() { return handles; }

ThreadMessage* plcNewMessage(uint32_t type, void* data) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(kFile, __LINE__);
  m->type = type;
  m->pData = data;
  return m;
}

void plcGiveBack(ThreadMessage* m) {
  giveBackOrDie(m, kFile, __LINE__);
}

void plcJobInit(const PlcHandles& h) {
  handles = h;
  plcJob.jcQueue = h.jcQueue;
  for (int t = 0; t < kTiers; t++) {
    PlcJobState& s = plcState;
    s.configRequestPending[t] = false;
    // The records lie inside plcState, a global, so the stored addresses hold for the whole run.
    // Entry 5 carries tier id 10.
    s.tierConfig[t] = {uint32_t(reinterpret_cast<uintptr_t>(s.tierRecords[t])), uint32_t(t < 5 ? t : 10), 0};
  }
  ticketCallback = applyAnalysisResults;
}

void plcEndJob() {
  PlcJobState& s = plcState;
  // Scan done, an abort and PLCQ_CAL_SCAN_COMPLETE can all ask for the end of one job; only the
  // first request reaches the pipe.
  if (s.endJobIssued) return;
  ioctl(handles.cpFd, CP_TIER1_STOP, 0);
  if (ioctl(handles.cpFd, CP_END_JOB, &plcJob.attr) != 0) {
    printf("PLC:  CP_END_JOB command failed!\n\n");
    die(kFile, __LINE__);
  }
  s.endJobIssued = true;
  // Raised before the delayed message is made, so that message carries this job's number. If it
  // arrives during a later job the numbers differ and it is discarded.
  s.endJobNumber++;
  event(kEv_Waiting_for_return_from_CP_END_JOB_command);
  if (endJobWaitMs != 0)
    delayDelivery(endJobWaitMs, handles.plcQueue,
                  plcNewMessage(PLCQ_END_JOB_WAIT, reinterpret_cast<void*>(uintptr_t(s.endJobNumber))));
}

void plcSetEndJobWait(uint32_t ms) { endJobWaitMs = ms; }

// Used by finishCleanup and by a new ticket that replaces one not yet started. It frees the
// ticket, so plcJob.scanTicket is null until the next one. endJobNumber and the plcDetection
// counts are left alone, because messages still on their way are checked against them.
void plcResetJobState() {
  PlcJobState& s = plcState;
  plcResetImageState();
  s.prnuJob = false;
  s.jobAborted = false;
  s.cpBeginJobCalled = false;
  s.pipelineBuilt = false;
  if (plcJob.scanTicket != nullptr) bufFree(const_cast<uint8_t*>(plcJob.scanTicket));
  plcJob.scanTicket = nullptr;
  if (s.pendingTableSelection != nullptr) messageReleaseResources(s.pendingTableSelection);
  s.pendingTableSelection = nullptr;
  // What the job's analysis left in the lists goes with it.
  for (void** list : {&plcResults.t1, &plcResults.aoit, &plcResults.dataLines, &plcResults.outputSizes,
                      &plcResults.autoScale, &s.commandMatrices})
    while (void* r = *list) {
      *list = *static_cast<void**>(r);
      // The link in word 0 is read before the record is freed, and the list head moves on first,
      // so it never points at freed memory.
      bufFree(r);
    }
  for (int t = 0; t < kTiers; t++) {
    for (void** list : {&s.tierT1[t], &s.tierAoit[t]})
      while (void* r = *list) {
        *list = *static_cast<void**>(r);
        bufFree(r);
      }
    s.configRequestPending[t] = false;
  }
  plcImage.imagesOutstanding = 0;
  plcImage.stripsOutstanding = 0;
  plcImage.endImagePending = false;
  plcResults.side = 0;
  s.aoitSide = 0;
}

void plcHandleEvent(uint32_t code, uint32_t argument) {
  PlcJobState& s = plcState;
  switch (code) {
    case CP_FIRST_STRIP_OF_SCAN: firstStrip(); return;
    case CP_FRONT_IMAGE_COMPLETE:
    case CP_BACK_IMAGE_COMPLETE:
      event(code == CP_FRONT_IMAGE_COMPLETE ? kEv_CP_FRONT_IMAGE_COMPLETE : kEv_CP_BACK_IMAGE_COMPLETE);
      // When a feature holds back the image ticket or the END_IMAGE, the image is not completed
      // from this event.
      if (!sfRequires(SF_GROUP_HOLD_IMAGE_TICKET) && !sfRequires(SF_GROUP_HOLD_END_IMAGE))
        plcCompleteImage(plcJob.scanTicket, plcJob.attr, plcJob.jcQueue);
      return;
    case CP_IMAGE_SENT: textEvent("CP_IMAGE_SENT", 0); return;
    case CP_PIPELINE_READY:
      event(kEv_CP_PIPELINE_READY);
      thdMqSend(handles.jcQueue, plcNewMessage(JCQ_SCAN_CONTINUE, nullptr));
      return;
    case CP_DIGITALGAIN_READY:
      event(kEv_CP_DIGITALGAIN_READY);
      if (s.digitalGainActive && tv(eScanSource) == 1) {
        plcAppendResult(&s.commandMatrices, calculateDigitalGain(argument));
        // Tier 1 may have asked for its configuration before the gain was known; the matrix just
        // stored lets it be tried again.
        if (s.configRequestPending[1]) reCfgTier(1);
      }
      return;
    case CP_PRNUDSNU_DONE:
      event(kEv_CP_PRNUDSNU_DONE);
      s.prnuTable =
          createNonUniformityTable(&plcJob.attr, s.prnuOffsetFront, s.prnuOffsetBack, &s.prnuTableState, s.prnuJob);
      // A PRNU job's table stays in the pipe's table memory; the job ends as usual.
      if (s.prnuJob) printf("PLC:  PRNU job table %s\n", s.prnuTable != 0 ? "made" : "not made");
      return;
    case CP_ERROR: cpError(argument); return;
    case CP_END_JOB_DONE: plcEndJobDone(); return;
    case CP_T1_STATS_READY: t1StatsReady(argument); return;
    case CP_T1_DATA_LINES:
      textEvent("CP_T1_DATA_LINES %d", int(argument));
      plcDataLines(argument);
      return;
    case CP_CONFIG_REQUEST: configRequest(argument); return;
    case CP_AOIT_RESULT: aoitResult(argument); return;
    case CP_CDS_DATA_READY:
      needCurrency();
      cdsDataReady(argument);
      return;
    case CP_IMAGE_DONE: textEvent("CP_IMAGE_DONE %d", int(argument)); return;
    default: return;
  }
}

void plcEventsDrained() { stripsSilenced = false; }

// For a return of 1 the message has been sent on, stored or given back, so the caller must not use
// it again. Many cases reuse the received message as their answer by changing its type.
int plcHandleMessage(ThreadMessage* m) {
  switch (m->type) {
    case JOB_TAG: jobTag(m); return 1;
    case JOB_TAG_RESPONSE: jobTagResponse(m); return 1;
    case PLCQ_PIPELINE_CLEANUP: cleanup(m); return 1;
    case PLCQ_DEADLINE_TICK:
      m->type = PLCQ_DEADLINE_TICK_ELAPSED;
      delayDelivery(kDeadlineTickMs, handles.plcQueue, m);
      return 1;
    case PLCQ_DEADLINE_TICK_ELAPSED: {
      auto* w = static_cast<uint32_t*>(m->pData);
      if (w == nullptr) {
        plcGiveBack(m);
        return 1;
      }
      // Word 0 carries the answer, 1 while a pipeline is built, and word 1 names the queue that
      // gets the tick. The state is read when the 400 ms are over, not when the tick was
      // requested.
      w[0] = plcState.pipelineBuilt ? 1 : 0;
      m->type = JCQ_DEADLINE_TICK;
      thdMqSend(int(w[1]), m);
      return 1;
    }
    case PLCQ_SCAN_DONE:
    case PLCQ_SCAN_ABORTED: scanDone(m); return 1;
    case PLCQ_END_JOB_WAIT: {
      // A job whose CP_END_JOB_DONE never came is cleaned up all the same.
      PlcJobState& s = plcState;
      const auto number = uint32_t(reinterpret_cast<uintptr_t>(m->pData));
      // The payload is a job number and not a pointer, so it is removed before the message is
      // given back or sent on.
      m->pData = nullptr;
      if (s.endJobIssued && number == s.endJobNumber) {
        printf("PLC:  no CP_END_JOB_DONE for job %u: cleaned up without it\n", unsigned(number));
        s.endJobIssued = false;
        s.calibrationScan = 0;
        m->type = PLCQ_PIPELINE_CLEANUP;
        // Goes through the thread's own queue, so messages already waiting there are handled
        // before the clean-up. endJobIssued is cleared first, which lets the next job issue its
        // own CP_END_JOB.
        thdMqSend(handles.plcQueue, m);
        return 1;
      }
      plcGiveBack(m);
      return 1;
    }
    case PLCQ_CAL_SCAN_COMPLETE:
      event(kEv_PLCQ_CAL_SCAN_COMPLETE);
      plcEndJob();
      plcGiveBack(m);
      return 1;
    case PLCQ_REQUEST_PIPE_SCAN_CONFIG:
      printf("PLC:  ERROR! got REQUEST_PIPE_SCAN_CONFIG message\n\n");
      die(kFile, __LINE__);
    case PLCQ_BEGIN_JOB:
      plcBeginJob();
      // Marks the pipe as holding a job, so that a later scan done or abort ends it through
      // plcEndJob.
      plcState.pipelineBuilt = true;
      m->type = JCQ_START_SCAN;
      thdMqSend(handles.jcQueue, m);
      return 1;
    case PLCQ_SCB_STATUS_ACK:
      event(kEv_PLCQ_SCB_STATUS_ACK);
      imageSetupScannerInit();
      plcGiveBack(m);
      checkAllocations();
      return 1;
    case SC_RPT_EDGE_VALUES: edgeValues(m); return 1;
    case SC_RPT_COLOR_MATRIX:
      if (m->pData != nullptr) setColorMatrix(m->pData);
      plcGiveBack(m);
      return 1;
    case CD_RESULT:
      // Tested before needCurrency, because a result left from an earlier job may arrive while the
      // present job has no currency detection, and that must not stop the thread.
      if (plcDetection.staleResults > 0) {
        plcDetection.staleResults--;
        plcGiveBack(m);
        return 1;
      }
      needCurrency();
      detectionResult(m);
      return 1;
    case CD_DATA: {
      // A strip the scaler gives back after its job's end is still the pipe's buffer.
      if (plcDetection.stripsOut > 0) {
        plcDetection.stripsOut--;
      } else {
        needCurrency();
      }
      const auto* w = static_cast<const uint32_t*>(m->pData);
      // Word 1 is the strip's argument from CP_CDS_DATA_READY, handed back to the pipe so that it
      // can use the buffer again.
      uint32_t arg = w != nullptr ? w[1] : 0;
      if (ioctl(handles.cpFd, CP_CDS_BUFFER_FREE, arg) != 0) {
        printf("PLC:  CP_CDS_BUFFER_FREE command failed!\n\n");
        die(kFile, __LINE__);
      }
      plcGiveBack(m);
      return 1;
    }
    default: return 0;
  }
}
