// Job control: decides whether a scan job may start, when the scanner scans and what the image
// client hears. It runs on the pipeline control thread: jcQInit makes its queues and starts
// the image-client proxy ICLIP, jcInit waits for the first client, jcProcessRequest handles
// what waits on the job-control queue.
#pragma once

#include <cstdint>

// Job events (to the job-control queue).
constexpr uint32_t JCQ_JOB_READY = 0x05040000;
constexpr uint32_t JCQ_CONSUMER_READY = 0x05040001;
constexpr uint32_t JCQ_STRIP_RECEIVED = 0x05040002;  // pData is the value 0, 1 or 2
constexpr uint32_t JCQ_PRNUDSNU_READY = 0x05040003;
constexpr uint32_t JCQ_CALIBRATION_READY = 0x05040004;
constexpr uint32_t JCQ_SCAN_DONE_ACK = 0x05040005;
constexpr uint32_t JCQ_SCAN_CONTINUE = 0x05040006;
constexpr uint32_t JCQ_DEADLINE_TICK = 0x05040008;
constexpr uint32_t JCQ_PRNU_SCAN_ABORTED = 0x05040009;
constexpr uint32_t JCQ_START_SCAN = 0x0504000A;
constexpr uint32_t JCQ_BOUNDINGBOX_READY = 0x0504000B;
constexpr uint32_t JCQ_ERROR_DEADLINE = 0x05050001;
constexpr uint32_t JCQ_ICLIP_INITIALIZED = 0x05070000;
constexpr uint32_t JCQ_MEMORY_QUIESCENCE = 0x05070001;
constexpr uint32_t JCQ_DEATH_NOTICE = 0xDEADBEEF;

// What job control sends the pipeline control thread.
constexpr uint32_t PLCQ_SCAN_DONE = 0x04050000;
constexpr uint32_t PLCQ_CAL_SCAN_COMPLETE = 0x04050001;
constexpr uint32_t PLCQ_SCAN_ABORTED = 0x04050003;
constexpr uint32_t PLCQ_DEADLINE_TICK = 0x04050004;

// Makes the job-control queues, starts ICLIP and returns the job-control queue.
int jcQInit(int plcQueue);
// Returns once ICLIP has an image client and is initialised.
void jcInit();
// Handles every message waiting on the job-control queue; never waits.
void jcProcessRequest();
// Non-zero when the buffer pool or the message net changed since the last look.
int checkAllocations();
