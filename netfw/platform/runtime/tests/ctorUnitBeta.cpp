#include "ctorRecorder.h"
CtorMark Beta_Mark('b');
