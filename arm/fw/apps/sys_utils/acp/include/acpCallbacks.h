// The detection component's hardware callbacks (detectComponent.h) over the accelerator
// "/tmp/acp", and the page buffer the program gives them.
//
// HDKHWInit opens and configures the accelerator once per process: 0, or -3 with a "DIG:"
// line when it cannot (then the next call tries again). QVPageInit keeps the page buffer and
// its byte count for the grid searches: 0, or -1 for a null buffer.
// QV_HDKBlockGridDetection stores the page buffer at its result address, has the accelerator
// search the block and passes its find on in the flag byte: 0, or -2 when the accelerator
// refuses the search (or nothing is open). Calls are serialised by one lock.
#pragma once

#include "detectComponent.h"

#include <cstdint>

int QVPageInit(uint8_t* pageBuffer, int32_t count);
