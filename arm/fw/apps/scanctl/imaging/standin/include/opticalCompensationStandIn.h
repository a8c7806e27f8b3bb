// The optical compensation stand-in only remembers what start-up gave it.
#pragma once

#include "opticalCompensation.h"

int imageBufferStandInHandle();  // -1 before the call
int32_t imageBufferStandInLines();
