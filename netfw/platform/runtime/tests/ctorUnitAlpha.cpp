#include "ctorRecorder.h"
CtorMark alphaMark('a');
