// Job control: decides whether a scan job may start, when the scanner scans and what the image
// client hears. It runs on the pipeline control thread: jcQInit makes its queues and starts
// the image-client proxy ICLIP, jcInit waits for the first client, jcProcessRequest handles
// what waits on the job-control queue. Other threads reach it only through that queue.
#pragma once

#include "threadMessage.h"

#include <cstdint>

// Job events (to the job-control queue).
constexpr uint32_t JCQ_JOB_READY = 0x05040000;
constexpr uint32_t JCQ_CONSUMER_READY = 0x05040001;
constexpr uint32_t JCQ_STRIP_RECEIVED = 0x05040002;  // pData is the value 0, 1 or 2
constexpr uint32_t JCQ_PRNUDSNU_READY = 0x05040003;
constexpr uint32_t JCQ_CALIBRATION_READY = 0x05040004;
constexpr uint32_t JCQ_SCAN_DONE_ACK = 0x05040005;
constexpr uint32_t JCQ_SCAN_CONTINUE = 0x05040006;
constexpr uint32_t JCQ_DEADLINE_TICK = 0x05040008;  // { flag, reply queue, tick count }
constexpr uint32_t JCQ_PRNU_SCAN_ABORTED = 0x05040009;
constexpr uint32_t JCQ_START_SCAN = 0x0504000A;
constexpr uint32_t JCQ_BOUNDINGBOX_READY = 0x0504000B;
// The pipeline cannot run the accepted ticket: the client hears its rejection (kRejectOther).
constexpr uint32_t JCQ_TICKET_REFUSED = 0x0504000C;
constexpr uint32_t JCQ_ERROR_DEADLINE = 0x05050001;
constexpr uint32_t JCQ_ICLIP_INITIALIZED = 0x05070000;
constexpr uint32_t JCQ_MEMORY_QUIESCENCE = 0x05070001;
constexpr uint32_t JCQ_DEATH_NOTICE = 0xDEADBEEF;

// What job control sends the pipeline control thread.
constexpr uint32_t PLCQ_SCAN_DONE = 0x04050000;
constexpr uint32_t PLCQ_CAL_SCAN_COMPLETE = 0x04050001;
constexpr uint32_t PLCQ_SCAN_ABORTED = 0x04050003;
constexpr uint32_t PLCQ_DEADLINE_TICK = 0x04050004;

enum JobState : int {
  JOB_IDLE = 0,
  JOB_ACCEPTED = 1,
  JOB_PIPE_READY = 2,
  JOB_SCANNING = 3,
  JOB_PRNU_SCAN = 4,
  JOB_CALIBRATION_SCAN = 5,
  JOB_BOUNDINGBOX_SCAN = 6,
  JOB_ERROR = 7,
};

// Rejection codes of a scan ticket (JOB_STATUS eRejectedJobTag).
enum TicketRejection : uint32_t {
  kRejectBusy = 0,             // a job runs or an error is outstanding
  kRejectFlatbedDuplex = 1,    // duplex asked for the flatbed
  kRejectAdfEmpty = 2,         // ADF selected without paper
  kRejectOther = 3,            // any other combination
  kRejectAdfCoverOpen = 4,     // ADF with paper but the cover open or the scan too wide
  kRejectUnsupportedType = 5,  // scan type not supported by this scanner
  kRejectTooWide = 7,          // scan wider than the scanner
};

constexpr char kScanctlVersion[] = "1.115";
constexpr int kJcMessageHistory = 20;

struct JobControl {
  int plcQueue;
  int jobQueue;
  int holdQueue;       // messages for the client while the proxy sets up a connection
  int exceptionQueue;  // exceptions deferred during a recoverable error
  int iclipQueue;      // the proxy's own queue
  int clientQueue;     // iclipQueue, or holdQueue during a reconnection
  int jobState;
  bool jobActive;
  int jobSource;       // 0 flatbed, 1 ADF
  int jobDuplex;       // 0 simplex, 4 duplex
  uint32_t scanLimit;  // all ones: no limit
  uint32_t scanCount;
  uint32_t pageCount;
  bool stripSeen;
  int sideToggle;
  bool flushAfterWait;
  bool holdTickets;
  bool fbDoorOpen;
  bool fbCoverOpen;
  bool adfLoaded;
  int errorId;
  int errorValue;
  int flushCount;
  ThreadMessage* pCancelTicket;
  uint32_t giaJCMsgList[kJcMessageHistory];  // newest first
  char versionText[80];
  bool scbAccessible;
  bool scanStarted;  // the scanner was told to scan and has not reported the scan's end
  // A reconnection ended the job: the pipeline's end and the scan's end still to come, and the
  // ticket that came meanwhile, taken once both have.
  bool endingPipeline;
  bool endingScan;
  ThreadMessage* pWaitingTicket;
};
extern JobControl jobControl;

// Makes the job-control queues, starts ICLIP and returns the job-control queue.
int jcQInit(int plcQueue);
// Returns once ICLIP has an image client and is initialised.
void jcInit();
// Handles every message waiting on the job-control queue; never waits.
void jcProcessRequest();
// Non-zero when the buffer pool or the message net changed since the last look.
int checkAllocations();
// Fills msg with a SCANNER_CONFIG_REPLY of one attribute (length bytes from data) and sends it
// to the client as STATUS_TAG.
void jcSendConfigReply(ThreadMessage* msg, uint16_t id, uint16_t length, const void* data);

// Host: the end-of-page pause (a nanosleep resumed after signals); tests replace it.
using JcPause = void (*)(long seconds, long nanoseconds);
void jcSetPause(JcPause pause);
