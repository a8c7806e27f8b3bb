// Stand-in of the SNMP agent's start entry.
#include "zvStandIn.h"

extern "C" ZV_STAND_IN int CTM(void) { return zvStandInTask("tCTMD", 70, 8000); }
