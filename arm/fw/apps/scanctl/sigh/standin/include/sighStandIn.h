// The image set-up stand-in: sighProductInit remembers the descriptor and gives a result that
// tests choose (0 unless told otherwise).
#pragma once

#include "scanImageSetup.h"

int sighStandInProductHandle();  // -1 before sighProductInit
void sighStandInSetResult(int result);
