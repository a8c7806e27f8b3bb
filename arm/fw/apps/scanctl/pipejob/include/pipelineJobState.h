// The part of the pipeline control job state that the pipe-tag actions decide while a
// SCAN_TICKET is parsed. Pipeline control thread only.
#pragma once

#include "imgpipe.h"

#include <cstdint>

struct ThreadMessage;

enum class DataLinesHandler { ignore,
                              plain,
                              autoScale };
enum class OutputSizeCalculator { unity,
                                  scaleToFit };
enum class SideStep { constant,
                      alternate };

struct PlcTicketState {
  int colorScan = 0;                       // eColorSpace asks for colour (or automatic colour)
  bool endImageWaitsForDetection = false;  // eCurrencyDetection 2
  bool badCurrencyDetection = false;       // eCurrencyDetection outside 0 to 2
  DataLinesHandler dataLines = DataLinesHandler::ignore;
  OutputSizeCalculator outputSize = OutputSizeCalculator::unity;
  SideStep sideStep = SideStep::constant;
};
extern PlcTicketState plcTicket;

// The job state of the image tickets (reset with each job).
struct PlcImageState {
  int pageSide = 0;  // 0, 1 or 2 within a duplex or book-copy page pair
  bool flushRequested = false, flushCarry = false;
  bool jobCancelled = false;
  uint32_t usableImageCount = 0;
  int32_t imagesOutstanding = 0;              // IMAGE_TICKETs sent for images not yet complete
  bool endImagePending = false;               // an image completed; its END_IMAGE follows later
  int32_t stripsOutstanding = 0;              // first strips seen minus T1 statistics received
  ThreadMessage* waitingEndImages = nullptr;  // END_IMAGEs waiting for a detection result
  ThreadMessage* detectionResults = nullptr;  // results waiting for an END_IMAGE
};
extern PlcImageState plcImage;

// The detection threads' work still out, kept across jobs: strips not given back yet, results
// owed to the job (one an image the threads have begun: at a find or at the image's end), and
// results owed to jobs already cleaned up (dropped as they come, in order).
struct PlcDetectionWork {
  uint32_t stripsOut = 0;
  uint32_t resultsOwed = 0;
  uint32_t staleResults = 0;
  bool imageBegun = false;  // the threads' current image has begun and not yet ended
};
extern PlcDetectionWork plcDetection;

// The job the tickets belong to: the image pipe's scan attributes, the client's SCAN_TICKET
// and job control's queue.
struct PlcJob {
  scanAttr attr{};
  const uint8_t* scanTicket = nullptr;
  int jcQueue = -1;
};
extern PlcJob plcJob;

// The image state's part of resetJobState: page side, cancel and flush flags and the usable
// count cleared, END_IMAGEs and results still waiting released.
void plcResetImageState();

// When the client has answered REQUEST_MEMORY: the BEGIN and END slots' first values.
void plcFillImageTickets();
// END_IMAGE of the image just completed (usable unless a flush asked otherwise), delivered to
// job control, or held for its detection result when the job detects currency.
void plcProcessEndImage(int jcQueue);
// A detection result (CD_RESULT, payload word 0 non-zero: found): completes the first waiting
// END_IMAGE, or waits for the next.
void plcDetectionResult(ThreadMessage* result, int jcQueue);
// Image begin: the IMAGE_TICKET (sizes for the image quality against the client's own ticket,
// paddings and rotation from the image pipe's scan attributes) to job control.
void plcBeginImage(const uint8_t* scanTicket, const scanAttr& attr, int jcQueue);
// Image complete: the END_IMAGE now or pending (flatbed, ADF, book copy, duplex page sides).
void plcCompleteImage(const uint8_t* scanTicket, const scanAttr& attr, int jcQueue);
// The BEGIN slots of the sizes, paddings and rotation alone.
void plcImageGeometry(const uint8_t* scanTicket, const scanAttr& attr);

// Analysis results waiting for the image tickets, each a buffer-pool record whose word 0 links
// the next: data lines and auto-scale {link, lines, scale, side}, output sizes {link, width,
// height}; the T1 statistics and AOIT lists are filled by the statistics code.
struct PlcResults {
  void* t1 = nullptr;
  void* aoit = nullptr;
  void* dataLines = nullptr;
  void* outputSizes = nullptr;
  void* autoScale = nullptr;
  int side = 0;  // the data-lines side, stepped by the side step of the ticket
};
extern PlcResults plcResults;
void plcAppendResult(void** list, void* record);
// Hands the first result of each list to the ticket callback once every list the features
// need holds one; otherwise prints which is missing and waits.
void processTickets();
// CP_T1_DATA_LINES with the image pipe's line count, by the ticket's data-lines handler.
void plcDataLines(uint32_t count);

// The scale-to-fit factor (100000 = 1.0) for an image of `lines` lines; 1.0 while the size is
// near the output's or a divisor is not positive.
uint32_t plcScaleToFit(int32_t lines);

// After pitParse: null when the pipeline can run the ticket, else why it cannot (a line for
// the console; the client gets the ticket's rejection). Checks what would otherwise stop the
// daemon or divide by a ticket value of zero or below.
const char* plcTicketRefusal();

// A SCAN_TICKET job tag from job control: parsed into the pipe tags, then checked. True when
// the pipeline can run it (the message is the caller's still); otherwise its line is printed,
// the ticket freed and the message sent back to job control as JCQ_TICKET_REFUSED.
bool plcTicketTaken(ThreadMessage* msg, int jcQueue);

// The rest of the job state: set for each job by the SCAN_TICKET, partly cleared at its end
// (plcResetJobState).
constexpr int kTiers = 6;  // configuration table entries: tiers 0 to 4 and 10
struct PlcTierConfig {
  uint32_t record;  // address of the tier's 52-byte configuration record
  uint32_t tier;    // the image pipe's tier id
  uint32_t extra;
};
struct PlcJobState {
  bool pipelineBuilt = false;     // the pipe has the job and the table selection went out
  bool cpBeginJobCalled = false;  // CP_BEGIN_JOB issued, the pipeline not yet built
  bool cdsHeaderSent = false;     // the detection threads have the job; the clean-up ends it
  ThreadMessage* pendingTableSelection = nullptr;
  ThreadMessage* pendingCancelReply = nullptr;
  bool digitalGainActive = false;
  int32_t prnuOffsetFront = 0, prnuOffsetBack = 0;
  int32_t prnuEvenFront = 0, prnuEvenBack = 0;
  bool prnuJob = false;
  bool endJobIssued = false;
  bool jobAborted = false;      // the client went away: the job ends whole, calibration or not
  uint32_t endJobNumber = 0;    // counts CP_END_JOBs; the wait for the done event names one
  int32_t calibrationScan = 0;  // scan-mode support 0x12 at the ticket
  uint32_t prnuTable = 0, prnuTableState = 0;
  int32_t scanStartX = 0, scanStartY = 0;
  uint16_t rawCaptureJobType = CP_RAW_SCAN_CAPTURE_8BIT;
  int32_t edgeValues[6] = {};  // Y flatbed, ADF front, ADF back; X flatbed, ADF front, ADF back
  bool duplexJob = false;
  int stripSide = 1;
  uint16_t calInputWidth = 0, calInputHeight = 0;
  bool configRequestPending[kTiers] = {};
  bool tierNeedsAnalysis[kTiers] = {};
  const uint32_t* analysis = nullptr;  // the image set-up's tier-analysis record
  int aoitSide = 0;
  void* tierT1[kTiers] = {};
  void* tierAoit[kTiers] = {};
  void* commandMatrices = nullptr;
  uint32_t tierRecords[kTiers][13] = {};
  PlcTierConfig tierConfig[kTiers] = {};
};
extern PlcJobState plcState;

struct PlcHandles;
const PlcHandles& plcHandlesOfJob();
// Control code 0x2004, then CP_END_JOB, once per job.
void plcEndJob();

// resetJobState: the image state and the job's flags cleared, the ticket freed, a held table
// selection released.
void plcResetJobState();

// Scan job set-up (scanJob.cpp).
void plcScanTicket(ThreadMessage* msg);  // a SCAN_TICKET the ticket check took
void plcCancelScan(ThreadMessage* msg);
void plcFlushImage(ThreadMessage* msg);
void plcEndJobDone();             // CP_END_JOB_DONE
bool plcPrepareScanAttributes();  // false: the board's tables cannot set the scan up
void plcBeginJob();
void plcRequestMemory();
// eXScanSizeFront from the scan attributes' input width.
void plcScanSizeFromInput();
// The scan window record of SC_REQ_SET_WINDOW.
struct ScWindow {
  int32_t startX, startY, stopX, stopY;
  int32_t bsstartX, bsstartY, bsstopX, bsstopY;
  int32_t validpixcnt, minscanlen, scanmode, lineskip, boundpad, fpgaoutmode;
};
static_assert(sizeof(ScWindow) == 56);

// Deferred tier configuration (tierConfig.cpp): 1 when the tier was configured, 0 when it waits.
int reCfgTier(int tier);
void plcRunPendingTiers();
