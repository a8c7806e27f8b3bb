// The currency-detection threads: the scaler CDS ("cds") reduces image strips into the
// detection buffer, the detector CDD ("detect") hands the buffer to the detection component
// and reports one result per image.
#pragma once

#include <cstdint>

constexpr uint32_t CD_HEADER = 0x0A040000;  // 44 bytes: the scaler or detector header
constexpr uint32_t CD_DATA = 0x0A040001;    // 8 bytes: tag, strip value
constexpr uint32_t CD_TRAILER = 0x0A040003;
constexpr uint32_t CD_RESULT = 0x040A0002;  // 4 bytes: 1 a pattern was found

// Start arguments: CDD { reply queue, result queue }, CDS { reply queue, CDD's queue }.
struct CdStart {
  int32_t replyQueue;
  int32_t otherQueue;
};

void* cdDetectThread(void* start);
void* cdScaleThread(void* start);
