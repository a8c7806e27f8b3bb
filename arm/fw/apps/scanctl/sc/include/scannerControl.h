// The scanner control thread SC: the only user of the scanner device in the daemon. Other
// threads reach it only through scSend, scPrioritySend and scDelayedSend; everything it
// reports goes to the job-control queue.
#pragma once

#include "threadMessage.h"

#include <cstdint>

// Requests to SC (a "word" payload is a value that pData carries itself).
constexpr uint32_t SC_REQ_SCB_SYNC = 0x06040000;
constexpr uint32_t SC_REQ_LOAD_FPGA_TABLES = 0x06040001;
constexpr uint32_t SC_REQ_SET_MEDIA = 0x06040002;   // word
constexpr uint32_t SC_REQ_SET_SOURCE = 0x06040003;  // word
constexpr uint32_t SC_REQ_SET_SIDE = 0x06040004;    // word
constexpr uint32_t SC_REQ_SET_WINDOW = 0x06040005;  // 14 words
constexpr uint32_t SC_REQ_PRNUDSNU_ON = 0x06040006;
constexpr uint32_t SC_REQ_PRNUDSNU_OFF = 0x06040007;
constexpr uint32_t SC_REQ_SET_SCANNER_SETUP = 0x06040008;   // 2 words
constexpr uint32_t SC_REQ_SET_MINIMUM_OFFSET = 0x06040009;  // word
constexpr uint32_t SC_REQ_START_SCAN = 0x06050000;
constexpr uint32_t SC_REQ_CANCEL_SCAN = 0x06050001;
constexpr uint32_t SC_REQ_CONFIG = 0x06050004;  // a copy of a configuration request
constexpr uint32_t SC_REQ_PARK_HEAD = 0x06050005;
constexpr uint32_t SC_REQ_ENTER_POWER_SAVE = 0x06050006;
constexpr uint32_t SC_REQ_EXIT_POWER_SAVE = 0x06050007;
constexpr uint32_t SC_REQ_FAN_CONTROL = 0x06050008;
constexpr uint32_t SC_REQ_CALIBRATE_ADF_WIDTH = 0x0605000A;  // word
constexpr uint32_t SC_REQ_FLUSH = 0x0605000B;
constexpr uint32_t SC_REQ_SENSOR_POLL = 0x0605000C;
constexpr uint32_t SC_REQ_CONTINUE_SCAN = 0x0605000E;
constexpr uint32_t SC_REQ_FB_DOOR_OPEN = 0x0605000F;
constexpr uint32_t SC_REQ_DUMP_HISTORY = 0x06050010;
constexpr uint32_t SC_REQ_CLOSE = 0x06050011;
constexpr uint32_t SC_REQ_CALIBRATION = 0x06050012;
constexpr uint32_t SC_REQ_SET_CALIBRATION_DATA = 0x06050013;
constexpr uint32_t SC_REQ_GET_CALIBRATION_DATA = 0x06050014;

// Reports from SC, all to the job-control queue.
constexpr uint32_t PLCQ_SCB_STATUS_ACK = 0x04060000;
constexpr uint32_t SC_RPT_EDGE_VALUES = 0x04060001;
constexpr uint32_t SC_RPT_COLOR_MATRIX = 0x04060002;
constexpr uint32_t JCQ_PAGE_INSERTED = 0x05060000;
constexpr uint32_t JCQ_PAGE_REMOVED = 0x05060001;
constexpr uint32_t JCQ_PAGE_COMPLETE = 0x05060002;
constexpr uint32_t JCQ_SCAN_COMPLETE = 0x05060004;
constexpr uint32_t SC_RPT_FW_UPDATE_START = 0x05060005;  // word: 0 SCB, 1 ADF
constexpr uint32_t SC_RPT_FW_UPDATE_DONE = 0x05060006;
constexpr uint32_t SC_RPT_FW_UPDATE_FAILED = 0x05060007;
constexpr uint32_t SC_RPT_FLUSHED = 0x05060008;
constexpr uint32_t SC_RPT_FW_UPDATE_PROGRESS = 0x05060009;
constexpr uint32_t SC_RPT_FW_UP_TO_DATE = 0x0506000A;  // word: 0 SCB, 1 ADF
constexpr uint32_t SC_RPT_CALIBRATION_ACK = 0x0506000B;
constexpr uint32_t SC_RPT_CALIBRATION_DATA = 0x0506000C;
constexpr uint32_t SC_RPT_SET_CALIBRATION_ACK = 0x0506000D;
constexpr uint32_t SC_RPT_CALIBRATION_DATA_AVAIL = 0x0506000E;
constexpr uint32_t SC_RPT_CALIBRATION_NEEDED = 0x0506000F;

// True for the requests whose pData is a value, not a buffer.
constexpr bool scRequestCarriesWord(uint32_t type) {
  return type == SC_REQ_SET_MEDIA || type == SC_REQ_SET_SOURCE || type == SC_REQ_SET_SIDE ||
         type == SC_REQ_SET_MINIMUM_OFFSET || type == SC_REQ_CALIBRATE_ADF_WIDTH;
}

struct ScStart {
  int32_t replyQueue;  // where SC announces itself with THREAD_READY
};

// The thread body: opens the scanner, announces itself, waits for THREAD_READY_ACK (payload
// word 0: the job-control queue) and serves its queue for ever.
void* scThread(void* start);
int scSend(ThreadMessage* msg);
int scPrioritySend(ThreadMessage* msg);
int scDelayedSend(uint32_t ms, ThreadMessage* msg);
