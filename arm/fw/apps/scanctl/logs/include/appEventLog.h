// The application event log of the scan daemon and its log server LOGS (TCP 5678).
//
// Every thread enters events with addCpbAppEvent (module, event, text); the ring keeps the
// last 150, the oldest overwritten. Event kEv_Last_Event carries a text instead of its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum CpbAppModule : uint32_t {
  kAppModuleSC = 0,
  kAppModuleJC = 1,
  kAppModulePLC = 2,
  kAppModuleSIH = 3,
  kAppModuleSYS = 4,
  kAppModuleICLIP = 5,
};

// Event numbers, with their names as the log shows them.
enum CpbAppEventId : uint32_t {
  kEv_CP_FIRST_STRIP_OF_SCAN = 0,                       // "CP_FIRST_STRIP_OF_SCAN"
  kEv_CP_FRONT_IMAGE_COMPLETE = 1,                      // "CP_FRONT_IMAGE_COMPLETE"
  kEv_CP_BACK_IMAGE_COMPLETE = 2,                       // "CP_BACK_IMAGE_COMPLETE"
  kEv_CP_PIPELINE_READY = 3,                            // "CP_PIPELINE_READY"
  kEv_CP_DIGITALGAIN_READY = 4,                         // "CP_DIGITALGAIN_READY"
  kEv_CP_PRNUDSNU_DONE = 5,                             // "CP_PRNUDSNU_DONE"
  kEv_CP_T1_STATS_READY = 6,                            // "CP_T1_STATS_READY"
  kEv_CP_AOIT_RESULT = 7,                               // "CP_AOIT_RESULT"
  kEv_CP_ERROR = 8,                                     // "CP_ERROR"
  kEv_CP_NO_NEW_STATUS = 9,                             // "CP_NO_NEW_STATUS"
  kEv_SC_NO_NEW_STATUS = 10,                            // "SC_NO_NEW_STATUS"
  kEv_SC_PAGE_INSERTED = 11,                            // "SC_PAGE_INSERTED"
  kEv_SC_PAGE_REMOVED = 12,                             // "SC_PAGE_REMOVED"
  kEv_SC_PAGE_COMPLETE = 13,                            // "SC_PAGE_COMPLETE"
  kEv_SC_COVER_OPEN = 14,                               // "SC_COVER_OPEN"
  kEv_SC_COVER_CLOSED = 15,                             // "SC_COVER_CLOSED"
  kEv_SC_SIZE_ADJUSTMENT = 16,                          // "SC_SIZE_ADJUSTMENT"
  kEv_SC_SCAN_COMPLETE = 17,                            // "SC_SCAN_COMPLETE"
  kEv_SC_ERROR_UPDATE = 18,                             // "SC_ERROR_UPDATE"
  kEv_SC_CALIBRATION_NEEDED = 19,                       // "SC_CALIBRATION_NEEDED"
  kEv_SC_CALIBRATION_DATA_AVAIL = 20,                   // "SC_CALIBRATION_DATA_AVAIL"
  kEv_SC_SET_CALIBRATION_DATA = 21,                     // "SC_SET_CALIBRATION_DATA"
  kEv_PLCQ_THREAD_READY = 22,                           // "PLCQ_THREAD_READY"
  kEv_PLCQ_JOB_TAG = 23,                                // "PLCQ_JOB_TAG"
  kEv_PLCQ_JOB_TAG_RESPONSE = 24,                       // "PLCQ_JOB_TAG_RESPONSE"
  kEv_PLCQ_CAL_SCAN_COMPLETE = 25,                      // "PLCQ_CAL_SCAN_COMPLETE"
  kEv_PLCQ_SCAN_ABORTED = 26,                           // "PLCQ_SCAN_ABORTED"
  kEv_PLCQ_SCAN_DONE = 27,                              // "PLCQ_SCAN_DONE"
  kEv_PLCQ_PIPELINE_CLEANUP = 28,                       // "PLCQ_PIPELINE_CLEANUP"
  kEv_PLCQ_REQUEST_PIPE_SCAN_CONFIG = 29,               // "PLCQ_REQUEST_PIPE_SCAN_CONFIG"
  kEv_PLCQ_SCB_STATUS_ACK = 30,                         // "PLCQ_SCB_STATUS_ACK"
  kEv_JCQ_JOB_TAG = 31,                                 // "JCQ_JOB_TAG"
  kEv_JCQ_JOB_READY = 32,                               // "JCQ_JOB_READY"
  kEv_JCQ_SCAN_CONTINUE = 33,                           // "JCQ_SCAN_CONTINUE"
  kEv_JCQ_PRNUDSNU_READY = 34,                          // "JCQ_PRNUDSNU_READY"
  kEv_JCQ_CALIBRATION_READY = 35,                       // "JCQ_CALIBRATION_READY"
  kEv_JCQ_BOUNDINGBOX_READY = 36,                       // "JCQ_BOUNDINGBOX_READY"
  kEv_JCQ_STRIP_RECEIVED = 37,                          // "JCQ_STRIP_RECEIVED"
  kEv_JCQ_PAGE_REMOVED = 38,                            // "JCQ_PAGE_REMOVED"
  kEv_JCQ_SCAN_COMPLETE = 39,                           // "JCQ_SCAN_COMPLETE"
  kEv_JCQ_SCAN_DONE_ACK = 40,                           // "JCQ_SCAN_DONE_ACK"
  kEv_JCQ_JOB_TAG_RESPONSE = 41,                        // "JCQ_JOB_TAG_RESPONSE"
  kEv_JCQ_PAGE_COMPLETE = 42,                           // "JCQ_PAGE_COMPLETE"
  kEv_JCQ_CONSUMER_READY = 43,                          // "JCQ_CONSUMER_READY"
  kEv_JCQ_PAGE_INSERTED = 44,                           // "JCQ_PAGE_INSERTED"
  kEv_JCQ_STATUS_TAG = 45,                              // "JCQ_STATUS_TAG"
  kEv_JCQ_ERROR_DEADLINE = 46,                          // "JCQ_ERROR_DEADLINE"
  kEv_JCQ_THREAD_READY = 47,                            // "JCQ_THREAD_READY"
  kEv_JCQ_ICLIP_INITIALIZED = 48,                       // "JCQ_ICLIP_INITIALIZED"
  kEv_JCQ_MEMORY_QUIESCENCE = 49,                       // "JCQ_MEMORY_QUIESCENCE"
  kEv_JCQ_SCB_STATUS_ACK = 50,                          // "JCQ_SCB_STATUS_ACK"
  kEv_JCQ_PRNU_SCAN_ABORTED = 51,                       // "JCQ_PRNU_SCAN_ABORTED"
  kEv_JCQ_SCB_DEAD = 52,                                // "JCQ_SCB_DEAD"
  kEv_CONNECTION_ESTABLISHED = 53,                      // "CONNECTION_ESTABLISHED"
  kEv_CONNECTION_BROKEN = 54,                           // "CONNECTION_BROKEN"
  kEv_CPB_READY = 55,                                   // "CPB_READY"
  kEv_WAIT_FOR_ICLIP_TO_CONNECT = 56,                   // "WAIT_FOR_ICLIP_TO_CONNECT"
  kEv_FB_COVER_OPEN = 57,                               // "FB COVER OPEN"
  kEv_FB_COVER_CLOSED = 58,                             // "FB COVER CLOSED"
  kEv_SCANNER_FB_DOOR_OPEN = 59,                        // "SCANNER FB DOOR OPEN"
  kEv_SCANNER_FB_DOOR_CLOSED = 60,                      // "SCANNER FB DOOR CLOSED"
  kEv_RECOVERABLE_ERROR = 61,                           // "RECOVERABLE ERROR"
  kEv_RECOVERABLE_ERROR_CLEARED = 62,                   // "RECOVERABLE ERROR CLEARED"
  kEv_JOB_TAG_SCAN_TICKET = 63,                         // "JOB_TAG(SCAN_TICKET)"
  kEv_JOB_TAG_PAGE_TICKET = 64,                         // "JOB_TAG(PAGE_TICKET)"
  kEv_JOB_TAG_CANCEL_JOB = 65,                          // "JOB_TAG(CANCEL_JOB)"
  kEv_JOB_TAG_END_JOB = 66,                             // "JOB_TAG(END_JOB)"
  kEv_JTR_END_JOB = 67,                                 // "JTR(END_JOB)"
  kEv_JTR_SCAN_TICKET = 68,                             // "JTR(SCAN_TICKET)"
  kEv_JTR_PAGE_TICKET = 69,                             // "JTR(PAGE_TICKET)"
  kEv_JTR_CANCEL_JOB = 70,                              // "JTR(CANCEL_JOB)"
  kEv_JOB_TAG_FLUSH_IMAGE = 71,                         // "JOB_TAG(FLUSH_IMAGE)"
  kEv_JTR_REQUEST_STRIP_SIZE = 72,                      // "JTR(REQUEST_STRIP_SIZE)"
  kEv_JTR_REQUEST_MEMORY = 73,                          // "JTR(REQUEST_MEMORY)"
  kEv_JTR_FLUSH_IMAGE = 74,                             // "JTR(FLUSH_IMAGE)"
  kEv_JTR_IMAGE_TICKET = 75,                            // "JTR(IMAGE_TICKET)"
  kEv_JTR_END_IMAGE = 76,                               // "JTR(END_IMAGE)"
  kEv_JTR_TABLE_SELECTION = 77,                         // "JTR(TABLE_SELECTION)"
  kEv_JOB_TAG_REQUEST_MEMORY_to_ICLIP = 78,             // "JOB_TAG(REQUEST_MEMORY) to ICLIP"
  kEv_JOB_TAG_TABLE_SELECTION_to_ICLIP = 79,            // "JOB_TAG(TABLE_SELECTION) to ICLIP"
  kEv_JOB_TAG_REQUEST_STRIP_SIZE_to_ICLIP = 80,         // "JOB_TAG(REQUEST_STRIP_SIZE) to ICLIP"
  kEv_JOB_TAG_END_JOB_to_ICLIP = 81,                    // "JOB_TAG(END_JOB) to ICLIP"
  kEv_JOB_TAG_CANCEL_JOB_to_ICLIP = 82,                 // "JOB_TAG(CANCEL_JOB) to ICLIP"
  kEv_JOB_TAG_PAGE_TICKET_to_ICLIP = 83,                // "JOB_TAG(PAGE_TICKET) to ICLIP"
  kEv_JOB_TAG_IMAGE_TICKET_to_ICLIP = 84,               // "JOB_TAG(IMAGE_TICKET) to ICLIP"
  kEv_JOB_TAG_END_IMAGE_to_ICLIP = 85,                  // "JOB_TAG(END_IMAGE) to ICLIP"
  kEv_JOB_TAG_END_IMAGE_to_ICLIP_INVALID = 86,          // "JOB_TAG(END_IMAGE) to ICLIP - INVALID"
  kEv_JOB_TAG_SCAN_TICKET_to_ICLIP = 87,                // "JOB_TAG(SCAN_TICKET) to ICLIP"
  kEv_CP_BEGIN_JOB_call = 88,                           // "CP_BEGIN_JOB call"
  kEv_Waiting_for_return_from_CP_END_JOB_command = 89,  // "Waiting for return from CP_END_JOB command"
  kEv_Returned_from_CP_END_JOB_command = 90,            // "Returned from CP_END_JOB command"
  kEv_START_SCANNING_TO_SCW = 91,                       // "START_SCANNING -> SCW"
  kEv_CANCEL_SCANNING_TO_SCW = 92,                      // "CANCEL_SCANNING -> SCW"
  kEv_CONTINUE_SCANNING_TO_SCW = 93,                    // "CONTINUE_SCANNING -> SCW"
  kEv_SCANNING_DONE_TO_SD = 94,                         // "SCANNING_DONE -> SD"
  kEv_SCANNING_PAGE_TO_SD = 95,                         // "SCANNING_PAGE -> SD"
  kEv_JOB_REJECTED_TO_SD = 96,                          // "JOB REJECTED -> SD"
  kEv_JOB_TAG_REQUEST_CALIBRATION = 97,                 // "JOB_TAG(REQUEST_CALIBRATION)"
  kEv_JOB_TAG_GET_CALIBRATION_DATA = 98,                // "JOB_TAG(GET_CALIBRATION_DATA)"
  kEv_JOB_TAG_SET_CALIBRATION_DATA = 99,                // "JOB_TAG(SET_CALIBRATION_DATA)"
  kEv_JTR_REQUEST_CALIBRATION = 100,                    // "JTR(REQUEST_CALIBRATION)"
  kEv_JTR_GET_CALIBRATION_DATA = 101,                   // "JTR(GET_CALIBRATION_DATA)"
  kEv_JTR_SET_CALIBRATION_DATA = 102,                   // "JTR(SET_CALIBRATION_DATA)"
  kEv_SYSTEM_ASSERT = 103,                              // "SYSTEM ASSERT"
  kEv_Last_Event = 104,                                 // "Last Event"
};

constexpr uint32_t kAppEventTextBytes = 128;
constexpr int kAppEventRing = 150;

struct CpbAppEvent {
  uint32_t seconds;
  uint32_t microseconds;
  uint32_t module;
  uint32_t event;
  char text[kAppEventTextBytes];  // kEv_Last_Event only: the text, at most 127 characters
};
static_assert(sizeof(CpbAppEvent) == 144);

constexpr uint32_t kAppModules = 6;
constexpr uint32_t kAppEvents = 105;
extern const char* const cpbAppModuleNames[kAppModules];
extern const char* const cpbAppEventNames[kAppEvents];

// Enters one event with the time of day; a text (kEv_Last_Event) is cut to 127 characters.
// Any thread; the ring is held under one lock for the copy only.
void addCpbAppEvent(uint32_t module, uint32_t event, const char* text);
// The ring's records, oldest first (what a dump shows), read at one instant.
std::vector<CpbAppEvent> appEventsKept();
// Empties the ring (tests).
void appEventsForget();
// The dump's line of one record, "LOGS: HH:MM:SS.mmm MODULE EVENT\n" (hours not reduced to a
// day; a number outside the name tables shows as the number), at most size - 1 characters and
// always ending in a line end. kAppEventLineBytes holds every line whole, the longest text too.
constexpr size_t kAppEventLineBytes = 192;
void formatCpbAppEvent(const CpbAppEvent& e, char* line, size_t size);

// The event lines, the scan attributes and the job's ticket, then the pipe-tag dump, written to
// the socket. 1 when every write went out, else 0 (the dump still runs to its end).
int dumpCpbAppEvents(int socket);

// The log server's socket writes and reads. tcpWrite: 1 when all bytes are out (also for
// length 0), 0 on failure; a write that would block waits for the socket at most
// kLogWriteStallSeconds. tcpRead: the bytes read, 0 when nothing was there (EAGAIN) or at the
// end of the stream, -1 on another error. writeOutLogInfo: tcpWrite of a whole text.
constexpr int kLogWriteStallSeconds = 10;
int tcpWrite(int socket, const void* buffer, uint32_t length);
int tcpRead(int socket, void* buffer, uint32_t length);
int writeOutLogInfo(int socket, const char* text);

// The LOGS thread (start argument: none): one service client at a time on TCP 5678. A failure
// of the listening socket is printed and the socket made again after kLogRetrySeconds.
constexpr uint16_t kLogServerPort = 5678;
constexpr unsigned kLogRetrySeconds = 5;
void* cpbLogServer(void* start);
// One client once accepted: admission (each client's own wait of waitSeconds), options, the
// MOTD, the board line, the chosen sections, then the connection is shut down and closed. A
// failure ends that section, or that client, never the server.
void logServeClient(int client, int waitSeconds);
