// Stand-in of the socket offload's start entry.
#include "xip2Lib.h"
#include "standInSupport.h"

extern "C" int xip2TaskStart(void) { return zvStandInTask("tXip2Task", 70, 8000); }
