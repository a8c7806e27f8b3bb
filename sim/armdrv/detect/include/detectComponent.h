// The currency-detection component: the banknote-pattern finder that the scanner's detector
// thread and the detection server hand image lines to.
//
// Contract
// --------
// One component per process; its calls come from one thread at a time. Every entry returns a
// status pointer: the address of the component's signed 32-bit status (never null). A status
// below 0 is a failure, 0 nothing found, above 0 a pattern was found (HDK_FOUND).
//
// HDKInit(init)
//   init: { buffer base, buffer height in lines, bytes per line, 0 }. A null record or base,
//   a height or bytes per line below 1: HDK_BAD_ARGUMENT. Then HDKHWInit (once per process,
//   until it succeeds); its failure is the status (HDK_HARDWARE). Ends a page that was open.
// HDKPageInit(page, status)
//   page: { page height, page width, vertical and horizontal resolution }. Before HDKInit:
//   HDK_NOT_READY. A null record, a height or resolution below 1, a width below 1 or above the
//   bytes per line: HDK_BAD_ARGUMENT. Then HDKHWPageInit; a failure is the status. Starts a
//   page: line 0 comes next, nothing found.
// HDKDataReady(data, status)
//   data: { address of the first line, line count, width, bytes per line, number of the first
//   line within the page, 0 }. Before HDKPageInit: HDK_NOT_READY. A null record or address, a
//   count outside 1 .. HDK_MAX_LINES, a width other than the page's, bytes per line below the
//   width, or lines past the page's height: HDK_BAD_ARGUMENT. Lines whose first one does not
//   follow the last line seen start the search afresh. Once a page has a find, later calls
//   return HDK_FOUND without looking.
// HDKCleanup(status)
//   Ends the page and HDKInit's set-up; HDKHWCleanup's failure is the status. Before HDKInit:
//   HDK_NOT_READY.
//
// The pattern
// -----------
// Grey images, one byte a pixel. The marker is 64 pixels wide and 16 lines high: four
// columns of 16 pixels, dark, light, dark, light, on 16 lines one below the other at the same
// place (acpGridRow in acpDriver.h is the rule for one line: the middle eight pixels of each
// column at most 64 where dark, at least 192 where light). Where the component sees 16 such
// lines at one column position it hands that 64 x 16 block to the accelerator through
// QV_HDKBlockGridDetection and reports HDK_FOUND when the flag byte comes back non-zero. The
// same lines give the same answer, whatever the line counts of the calls.
//
// Callbacks
// ---------
// Defined by the program that links the component (the accelerator "/tmp/acp"):
//   HDKHWInit() -> 0, or below 0 when the accelerator cannot be set up;
//   HDKHWPageInit(), HDKHWCleanup() -> 0, or below 0;
//   QV_HDKBlockGridDetection(block, &pageBuffer, width, lines, &flag) -> 0 with the flag byte
//     (non-zero: the grid is in the block) and the page buffer's address stored, or below 0.
#pragma once

#include <cstdint>

struct HDKInitParams {
  uint8_t* base;
  int32_t height;
  int32_t bytesPerLine;
  int32_t reserved;
};

struct HDKPageParams {
  int32_t height;
  int32_t width;
  int32_t vertDpi;
  int32_t horzDpi;
};

struct HDKDataParams {
  const uint8_t* lines;
  int32_t count;
  int32_t width;
  int32_t bytesPerLine;
  int32_t firstLine;
  int32_t reserved;
};

constexpr int32_t HDK_FOUND = 1;
constexpr int32_t HDK_BAD_ARGUMENT = -1;
constexpr int32_t HDK_ACCELERATOR = -2;  // QV_HDKBlockGridDetection failed
constexpr int32_t HDK_HARDWARE = -3;     // HDKHWInit failed
constexpr int32_t HDK_NOT_READY = -4;    // called out of order
constexpr int32_t HDK_MAX_LINES = 64;

int32_t* HDKInit(const HDKInitParams* init);
int32_t* HDKPageInit(const HDKPageParams* page, int32_t* status);
int32_t* HDKDataReady(const HDKDataParams* data, int32_t* status);
int32_t* HDKCleanup(int32_t* status);

// The program's callbacks.
int HDKHWInit();
int HDKHWPageInit();
int HDKHWCleanup();
int QV_HDKBlockGridDetection(const uint8_t* block, uint8_t** pageBuffer, int32_t width, int32_t lines, uint8_t* flag);
