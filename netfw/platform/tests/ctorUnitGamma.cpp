#include "ctorRecorder.h"
CtorMark gammaMark('g');
