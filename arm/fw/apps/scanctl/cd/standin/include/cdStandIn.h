// The detection threads' stand-in: the start-up handshake only; messages are given back.
#pragma once

#include "currencyDetect.h"

enum class CdThread { detector,
                      scaler };
// The type a thread answers its start with (THREAD_READY unless a test says otherwise).
void cdStandInSetReadyType(CdThread thread, uint32_t type);
