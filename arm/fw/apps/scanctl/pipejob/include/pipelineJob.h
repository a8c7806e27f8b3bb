// The job side of the pipeline control thread: scan job set-up, image tickets and the deferred
// tier configuration. The loop frame (pipeline.h) calls it for every image-pipe event and for
// every PLC-queue message that is not the frame's own.
#pragma once

#include "threadMessage.h"

#include <cstdint>

// PLC-queue message types of the pipeline itself.
constexpr uint32_t PLCQ_PIPELINE_CLEANUP = 0x04040000;
constexpr uint32_t PLCQ_DEADLINE_TICK_ELAPSED = 0x04040001;
constexpr uint32_t PLCQ_REQUEST_PIPE_SCAN_CONFIG = 0x04050002;
constexpr uint32_t PLCQ_BEGIN_JOB = 0x04050005;
// The wait for CP_END_JOB_DONE is over (payload word: the number of the job it waited for).
constexpr uint32_t PLCQ_END_JOB_WAIT = 0x04040002;

// Handles the pipeline control thread keeps for the whole run.
struct PlcHandles {
  int cpFd = -1;  // "/tmp/imgpipe"
  int plcQueue = -1;
  int jcQueue = -1;
  int scQueue = -1;
  int dbsQueue = -1;
  int cdsQueue = -1;
};

// Start-up step 14: the result lists and the tier table, every tier's pending configuration
// request cleared; the handles for the rest of the run.
void plcJobInit(const PlcHandles& handles);

// An image-pipe event of codes 0 to 14 (CP_NO_NEW_STATUS ends the drain in the frame).
void plcHandleEvent(uint32_t code, uint32_t argument);
// The frame's drain met CP_NO_NEW_STATUS.
void plcEventsDrained();
// How long a job waits for CP_END_JOB_DONE before it is cleaned up without it (10 s; 0: no
// wait, for tests without the delay server).
void plcSetEndJobWait(uint32_t ms);
// A new message (none: the thread stops), and a message given back (a payload that cannot
// be released stops the thread with the message inventory).
ThreadMessage* plcNewMessage(uint32_t type, void* data);
void plcGiveBack(ThreadMessage* msg);
// A PLC-queue message: 1 when it was one of the job's (handled, passed on or given back), 0
// when its type is none of them (the message is untouched).
int plcHandleMessage(ThreadMessage* msg);

// Pipe-tag actions registered at start-up, called with each tag's value while a ticket is
// parsed, and the two delayed actions that run after it.
void plcActionGeometry(uint32_t value);  // origins, sizes and image qualities
void plcActionScanType(uint32_t value);
void plcActionScanSource(uint32_t value);
void plcActionInputDuplexMode(uint32_t value);
void plcActionBrightnessContrast(uint32_t value);
void plcActionScanMode(uint32_t value);
void plcActionColorSpace(uint32_t value);
void plcActionBackGroundRemoval(uint32_t value);
void plcActionRemoveNonimageEdge(uint32_t value);
void plcActionContrast(uint32_t value);
void plcActionMixedMediaInput(uint32_t value);
void plcActionAutoScaleMixedMedia(uint32_t value);
void plcActionScannerMedia(uint32_t value);
void plcActionCurrencyDetection(uint32_t value);
void plcActionMinimumOffset(uint32_t value);
void plcDelayedDataLinesHandler();
void plcDelayedNeatFax();

// The routine that applies analysis results (T1 statistics, AOIT, data lines, output sizes)
// to the image tickets.
using TicketCallback = void (*)(void* t1, void* aoit, void* dataLines, void* outputSize);
extern TicketCallback ticketCallback;
void applyAnalysisResults(void* t1, void* aoit, void* dataLines, void* outputSize);
