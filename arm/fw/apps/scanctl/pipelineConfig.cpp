// The start-up of the pipeline control thread PLC: the message pool, the pipe-tag tables, the
// threads with their ready handshake, the image pipe, the scanner and the image client.
#include "scanctl.h"

#include "appEventLog.h"
#include "currencyDetect.h"
#include "diagReports.h"
#include "imageClient.h"
#include "imgpipe.h"
#include "jobControl.h"
#include "opticalCompensation.h"
#include "pipeTags.h"
#include "scanImageSetup.h"
#include "scanModeSupport.h"
#include "scanctlGlobals.h"
#include "scannerControl.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Brings up the control thread's helpers in a fixed order and then stays in the select loop for
// good. plc() fills plcHandles step by step: a thread started with startThread reports its queue
// through awaitReady, and that queue can be a start argument of a later thread, so starts cannot
// be reordered freely. The scanner control thread is the exception, started early and collected
// late over its own reply queue. Tag and ticket tables are registered before the first thread
// exists, and the checked steps stop the program through die() when they fail.
const char kFile[] = "pipelineConfig";
constexpr uint32_t kMessagePoolBytes = 2040;
constexpr size_t kServerStack = 20480;
constexpr size_t kDetectionStack = 37020;
constexpr size_t kHostExtraStack = 128 * 1024;

struct BoardName {
  int id;
  const char* name;
};
// The ids have gaps and are not in ascending order, so the tables are searched by id and never
// indexed with it.
const BoardName kelvarBoards[] = {{0, "Reserved/Legacy"}, {0x11, "Teskar-Orv"}, {0x12, "Gastrel"}, {0x13, "Quenta"}, {0x14, "Z9"}, {3, "Dunmar"}, {5, "Pellis"}, {0x16, "Tindra"}, {0x17, "Olvo"}, {8, "Kresh"}, {0x19, "Zuzu"}, {10, "Ferra"}, {0xB, "Bastor"}, {0xC, "Movane"}, {0xD, "Quillet"}, {0xE, "Saro"}};
const BoardName tamberBoards[] = {{0, "Brume"}, {2, "Ossel"}, {4, "Ossel-I/O"}, {5, "Trevo2"}, {7, "Duskel"}, {8, "Grult"}, {10, "Vankel"}};
const BoardName plomaBoards[] = {{0, "Siltor"}, {1, "Orrex"}, {2, "Caldor"}, {7, "Whimple"}, {0x10, "Glauce"}, {3, "Tobu"}, {5, "Nerrin"}, {0x11, "Siltor_WF"}, {0x12, "Orrex_WF"}, {0x13, "Caldor_WF"}, {0x14, "Glauce_WF"}, {0x15, "Ulmo"}};

// The row count is deduced from the array reference, so a table can grow without a separate size
// to keep in step.
template <size_t N>
const char* boardIn(const BoardName (&table)[N], int id) {
  for (const BoardName& b : table)
    if (b.id == id) return b.name;
  return "Unknown";
}

void startThread(pthread_attr_t* attr, void* (*entry)(void*), void* arg) {
  pthread_t t;
  if (pthread_create(&t, attr, entry, arg) != 0) die(kFile, __LINE__);
}

// The THREAD_READY of the thread just started: its queue, the message given back.
int awaitReady(int q) {
  // Any other message type at this point stops the program. A ready message is not matched to its
  // sender, so threads sharing a queue must be started and awaited one at a time, or their handles
  // would be mixed up.
  ThreadMessage* m = thdMqReceive(q);
  if (m->type != THREAD_READY) die(kFile, __LINE__);
  int handle;
  memcpy(&handle, m->pData, sizeof handle);
  // The handle has been copied out by now, because the message must not be read once it is given
  // back.
  plcGiveBack(m);
  return handle;
}

// Changes the shared attribute, so the size applies to threads created afterwards until the next
// call; running threads keep theirs.
void setStack(pthread_attr_t* attr, size_t productBytes) {
  if (pthread_attr_setstacksize(attr, plcHostStack(productBytes)) != 0) die(kFile, __LINE__);
}

void registerTables() {
  // The leading number in these variadic calls is the count of groups that follow. The compiler
  // does not check it, so adding or removing a pair or triple means changing the count too.
  if (!pitSetDelayedActions(2, 1, plcDelayedDataLinesHandler, 2, plcDelayedNeatFax)) die(kFile, __LINE__);
  if (!pitSetTagActions(24, eXScanOriginFront, plcActionGeometry, eYScanOriginFront, plcActionGeometry,
                        eXScanSizeFront, plcActionGeometry, eYScanSizeFront, plcActionGeometry, eXScanOriginBack,
                        plcActionGeometry, eYScanOriginBack, plcActionGeometry, eXScanSizeBack, plcActionGeometry,
                        eYScanSizeBack, plcActionGeometry, eXImageQuality, plcActionGeometry, eYImageQuality,
                        plcActionGeometry, eInputDuplexMode, plcActionInputDuplexMode, eColorSpace, plcActionColorSpace,
                        eScanSource, plcActionScanSource, eScannerMedia, plcActionScannerMedia, eScanMode,
                        plcActionScanMode, eBrightnessContrast, plcActionBrightnessContrast, eContrast,
                        plcActionContrast, eBackGroundRemoval, plcActionBackGroundRemoval, eRemoveNonimageEdge,
                        plcActionRemoveNonimageEdge, eMixedMediaInput, plcActionMixedMediaInput,
                        eAutoScaleMixedMedia, plcActionAutoScaleMixedMedia, eScanType, plcActionScanType,
                        eMinimumOffset, plcActionMinimumOffset, eCurrencyDetection, plcActionCurrencyDetection))
    die(kFile, __LINE__);
  // Each triple is ticket key, value length in bytes, attribute id. Key 0, for example, carries
  // eSourceWidth with length 2. The keys 0 to 24 fill the begin table completely.
  if (!setBeginImageIds(25, 0, 2, eSourceWidth, 1, 2, eSourceHeight, 2, 1, eCompressionMode, 3, 1, eNumberOfStrips, 4,
                        2, eImageRotationAngle, 5, 2, eContentRotationAngle, 6, 4, eScanCompleteTimeEstimate, 7, 1,
                        eColorSpace, 8, 1, eInputDuplexSide, 9, 1, eScanMode, 10, 1, eNeatFaxThreshold, 11, 1,
                        eScanOrientation, 12, 2, eImagePaddingTop, 13, 2, eImagePaddingBottom, 14, 2,
                        eImagePaddingRight, 15, 2, eImagePaddingLeft, 16, 2, eXScanScaledSizeFront, 17, 2,
                        eYScanScaledSizeFront, 18, 2, eXScanSizeFront, 19, 2, eYScanSizeFront, 20, 4, eScaleFactorX, 21,
                        4, eScaleFactorY, 22, 2, eXOutputImageQuality, 23, 2, eYOutputImageQuality, 24, 1, eAcsResult))
    die(kFile, __LINE__);
  if (!setEndImageIds(5, 0, 1, eUsableImage, 1, 1, eBrightnessContrast, 2, 1, eContrast, 3, 1, eBackGroundRemoval, 4, 1,
                      eCurrencyDetectionResult))
    die(kFile, __LINE__);
}

void setDebugFlags(int cpFd) {
  constexpr int kFlags = 14;
  // One count word plus two words per flag: 4 + 8 * 14 = 116 bytes, or 29 words.
  constexpr uint32_t kBytes = 4 + 8 * kFlags;
  auto* list = static_cast<uint32_t*>(bufTryAlloc(kBytes));
  if (list == nullptr) {
    printf("PLC: Could not allocate memory for debug flag list!\n\n");
    die(kFile, __LINE__);
  }
  list[0] = kFlags;
  // Flag f has its number at word 1 + 2f and its setting at word 2 + 2f, so the last flag, 13,
  // uses words 27 and 28. Every setting is sent as 0.
  for (int f = 0; f < kFlags; f++) {
    list[1 + 2 * f] = static_cast<uint32_t>(f);
    list[2 + 2 * f] = 0;
  }
  ioctl(cpFd, CP_SET_DEBUG_FLAGS, list);
  bufFree(list);
}

}  // namespace

// Shared with the loop functions, which read the descriptors from here. plc() has to fill in the
// members before it enters the loop.
PlcHandles plcHandles;

// Adds a fixed 131072 bytes to the product's figure: 20480 becomes 151552 and 37020 becomes
// 168092.
size_t plcHostStack(size_t productBytes) { return productBytes + kHostExtraStack; }

// The two fallbacks differ in case: a known ASIC with an unlisted board, such as (0xB, 1), gives
// "Unknown", while an unlisted ASIC gives "unknown".
const char* plcBoardName(int asicId, int boardId) {
  switch (asicId) {
    case 6: return boardIn(kelvarBoards, boardId);
    case 0xB: return boardIn(tamberBoards, boardId);
    case 0x2800: return boardIn(plomaBoards, boardId);
    default: return "unknown";
  }
}

void plc() {
  tsdAllocate();
  cpbsSetThreadName("PLC");
  // The pool comes before the queues and threads, since the ready handshake already travels in
  // messages.
  if (!messagePowerOnInit(bufAlloc(kMessagePoolBytes), kMessagePoolBytes)) die(kFile, __LINE__);
  registerTables();

  int plcQueue;
  while ((plcQueue = thdMqCreate()) == 0) {
    printf("PLC:  thdMqCreate() returned NULL\n");
    sleep(1);
  }
  plcHandles.plcQueue = plcQueue;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  // Nothing joins these threads, so they are created detached and release their resources by
  // themselves if they end.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  setStack(&attr, kServerStack);

  sigset_t served;
  sigsServedSignals(&served);
  // A new thread inherits its creator's signal mask, so the mask must be in place before the first
  // pthread_create.
  if (pthread_sigmask(SIG_SETMASK, &served, nullptr) != 0) die(kFile, __LINE__);

  // Start arguments live in this frame, which PLC never leaves.
  SigsStart sigsStart{plcQueue};
  startThread(&attr, sigsThread, &sigsStart);
  const int sigsQueue = awaitReady(plcQueue);

  DelsStart delsStart{plcQueue, sigsQueue};
  startThread(&attr, delayThread, &delsStart);
  // The returned handle is not needed, but the wait is: a ready message left in the queue would be
  // taken for the debug thread's answer.
  awaitReady(plcQueue);

  DbsStart dbsStart{plcQueue, &loggingFlags};
  startThread(&attr, debugThread, &dbsStart);
  plcHandles.dbsQueue = awaitReady(plcQueue);

  // A private reply queue lets the scanner thread initialise while PLC goes on starting others;
  // its answer cannot be mistaken for one of theirs on the PLC queue.
  const int scReply = thdMqCreate();
  if (scReply == -1) die(kFile, __LINE__);
  ScStart scStart{scReply};
  startThread(&attr, scThread, &scStart);

  setStack(&attr, kDetectionStack);
  printf("PLC:  spinning CDD thread\n");
  fflush(stdout);
  CdStart cddStart{plcQueue, plcQueue};
  startThread(&attr, cdDetectThread, &cddStart);
  const int cddQueue = awaitReady(plcQueue);
  printf("PLC:  THREAD_READY -> PLC\n");

  printf("PLC:  spinning CDS thread\n");
  fflush(stdout);
  // CDS receives CDD's queue where CDD received PLC's own, so CDD has to be ready first.
  CdStart cdsStart{plcQueue, cddQueue};
  startThread(&attr, cdScaleThread, &cdsStart);
  plcHandles.cdsQueue = awaitReady(plcQueue);
  printf("PLC:  THREAD_READY -> PLC\n");
  fflush(stdout);

  plcHandles.jcQueue = jcQInit(plcQueue);

  // LOGS starts with the attribute as it stands, the detection threads' stack size.
  startThread(&attr, cpbLogServer, nullptr);
  // Destroying the attribute does not affect threads already created with it.
  pthread_attr_destroy(&attr);

  plcHandles.cpFd = open("/tmp/imgpipe", O_RDWR);
  if (plcHandles.cpFd == -1) die(kFile, __LINE__);
  setDebugFlags(plcHandles.cpFd);

  printf("PLC:  cpbType =  %s\n", plcBoardName(cpbsAsicId(), cpbsBoardId()));
  fflush(stdout);
  if (sighProductInit(plcHandles.cpFd) != 0) die(kFile, __LINE__);

  // The scanner control thread answers once it has initialised the scanner.
  ThreadMessage* scReady = thdMqReceive(scReply);
  // This queue serves for one message only. The message itself is kept, as it becomes the
  // acknowledgement further down.
  thdMqDestroy(scReply);
  if (scReady->type != THREAD_READY) die(kFile, __LINE__);
  memcpy(&plcHandles.scQueue, scReady->pData, sizeof plcHandles.scQueue);

  CpConfiguration config{1, 0, static_cast<uint32_t>(ssupGet(SSUP_SET_CONFIGURATION))};
  if (ioctl(plcHandles.cpFd, CP_SET_CONFIGURATION, &config) != 0) {
    printf("PLC:  CP_SET_CONFIGURATION failed!\n\n");
    die(kFile, __LINE__);
  }

  // By now plcHandles has its PLC, DBS, CDS, JC and SC queues and the pipe descriptor, so job
  // set-up can be given the whole set.
  plcJobInit(plcHandles);
  jcInit();

  // The ready message is reused as its own acknowledgement and carries the job-control queue back.
  // It belongs to the scanner thread after the send, so PLC neither reads it again nor gives it
  // back.
  scReady->type = THREAD_READY_ACK;
  memcpy(scReady->pData, &plcHandles.jcQueue, sizeof plcHandles.jcQueue);
  thdMqSend(plcHandles.scQueue, scReady);
  ThreadMessage* sync = messageAlloc();
  if (sync == nullptr) die(kFile, __LINE__);
  sync->type = SC_REQ_SCB_SYNC;
  thdMqSend(plcHandles.scQueue, sync);

  initializeImageBufferOperations(plcHandles.cpFd, ssupGet(SSUP_CALIBRATION_LINES));

  // select() wants the highest descriptor plus one: with 5, 9 and 12 the width is 13. A further
  // descriptor in plcSelectStep must be added here as well.
  const int width = std::max({plcHandles.cpFd, plcHandles.plcQueue, plcHandles.jcQueue}) + 1;
  ticketCallback = applyAnalysisResults;
  fflush(stdout);
  for (;;) {
    fd_set readable;
    plcSelectStep(width, &readable);
    plcLoopTurn(&readable);
  }
}
