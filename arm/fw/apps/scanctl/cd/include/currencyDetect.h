// The currency-detection threads: the scaler CDS ("cds") reduces image strips into the
// detection buffer, the detector CDD ("detect") hands the buffer to the detection component
// and reports one result per image.
#pragma once

#include <cstdint>

struct ThreadMessage;

constexpr uint32_t CD_HEADER = 0x0A040000;  // 44 bytes: the scaler or detector header
constexpr uint32_t CD_DATA = 0x0A040001;    // 8 bytes: tag, strip value
constexpr uint32_t CD_TRAILER = 0x0A040003;
constexpr uint32_t CD_RESULT = 0x040A0002;  // 4 bytes: 1 a pattern was found

// Header word 0 and data word 0.
constexpr uint32_t kCdScalerHeader = 0;
constexpr uint32_t kCdDetectorHeader = 1;
constexpr uint32_t kCdScalerStrip = 0;
constexpr uint32_t kCdDetectorStrip = 1;
constexpr uint32_t kCdEndOfImage = 2;

// Scaler header words (tag 0).
enum : int {
  kShOffset = 1,      // input-buffer offset
  kShBytes,           // input-buffer bytes
  kShDevice,          // input-buffer device handle, -1: none, strip values are addresses
  kShStride,          // input line stride
  kShBytesPerLine,    // input bytes per line
  kShStripHeight,     // input strip height
  kShImageLines,      // input image lines
  kShRequestedLines,  // requested image lines
  kShRequestedBytes,  // requested image bytes per line
  kShReturnQueue,     // where CDS gives the strip messages back
};
// Detector header words (tag 1).
enum : int { kDhBase = 1,
             kDhBytes,
             kDhWidth,
             kDhHeight,
             kDhBytesPerLine,
             kDhStripHeight };
constexpr int kCdHeaderWords = 11;

// Start arguments: CDD { reply queue, result queue }, CDS { reply queue, CDD's queue }.
struct CdStart {
  int32_t replyQueue;
  int32_t otherQueue;
};

void* cdDetectThread(void* start);
void* cdScaleThread(void* start);

// Whether CDS and CDD can take a scaler header of these sizes (the pipe's detection buffer
// bytes, its stride, bytes per line, strip height and lines; the requested bytes per line and
// lines): false for one they would stop on.
bool cdJobFits(uint32_t bufferBytes, uint32_t stride, uint32_t bytesPerLine, uint32_t requestedBytesPerLine,
               uint32_t stripHeight, uint32_t imageLines, uint32_t requestedLines);

// Message builders: a message of the pool with its payload from the buffer pool (an empty
// message pool stops with die).
ThreadMessage* cdScalerHeaderMessage(uint32_t offset, uint32_t bufferBytes, int32_t device, uint32_t stride,
                                     uint32_t bytesPerLine, uint32_t requestedBytesPerLine, uint32_t stripHeight,
                                     uint32_t imageLines, uint32_t requestedLines, int32_t returnQueue);
ThreadMessage* cdDetectorHeaderMessage(uint32_t base, uint32_t bufferBytes, uint32_t bytesPerLine, uint32_t width,
                                       uint32_t stripHeight, uint32_t height);
ThreadMessage* cdScalerDataMessage(uint32_t offset);
ThreadMessage* cdDetectorDataMessage(uint32_t value);
ThreadMessage* cdEndOfImageMessage();
ThreadMessage* cdTrailerMessage();
ThreadMessage* cdResultMessage(uint32_t found);

// The detection interface table through which CDD calls the component. Each entry gets the
// table first; a status pointer points at a signed status, below 0 a failure.
struct CdInitRecord {
  uint8_t* base;
  uint32_t height;  // buffer height in lines
  uint32_t bytesPerLine;
  uint32_t zero;
};
struct CdPageRecord {
  uint32_t height;
  uint32_t width;
  uint32_t verticalDpi;
  uint32_t horizontalDpi;
};
struct CdDataRecord {
  const uint8_t* first;  // address of the first line
  uint32_t lines;        // at most 16
  uint32_t width;
  uint32_t bytesPerLine;
  uint32_t firstLine;  // within the image
  uint32_t zero;
};

struct CdInterface {
  int32_t* (*init)(CdInterface* t, const CdInitRecord* r);
  int32_t* (*pageInit)(CdInterface* t, const CdPageRecord* r, int32_t* status);
  int32_t (*qvPageInit)(CdInterface* t, void* pageBuffer, uint32_t bytesPerLine);  // 0 on success
  int32_t* (*dataReady)(CdInterface* t, const CdDataRecord* r, int32_t* status);   // above 0: found
  int32_t* (*cleanup)(CdInterface* t, int32_t* status);
  void (*destroy)(CdInterface* t);
  int32_t status;
  // What init keeps: the buffer, its height less 128 and its bytes per line.
  uint8_t* base;
  uint32_t height;
  uint32_t bytesPerLine;
};

// A table whose routines find nothing. Its clean-up sends the page as a binary PGM image to
// the debug host on TCP 3713 only when the setting CD_DEBUG_HOST (environment) names one;
// without it, or when the host cannot be reached, it says so in a line and goes on.
CdInterface* cdStubInterface();
constexpr int kCdDebugPort = 3713;

// The table over the detection component and the accelerator "/tmp/acp": a status above 0
// from data ready is a find of the component's marker.
CdInterface* cdHdkInterface();

// The table CDD makes at its start (cdHdkInterface unless set before the thread starts).
using CdInterfaceMaker = CdInterface* (*)();
void cdSetInterfaceMaker(CdInterfaceMaker maker);
