#include "ctorRecorder.h"
#include "vslPlatform.h"
CtorMark gammaMark('g');
// The card's start registers itself from an initialiser, as zvStart.cpp does.
[[maybe_unused]] const int gammaStartSet = (vslSetCardStart(cardStart), 0);
