// Stand-in of the socket offload's start entry.
#include "zvStandIn.h"

extern "C" ZV_STAND_IN int xip2TaskStart(void) { return zvStandInTask("tXip2Task", 70, 8000); }
