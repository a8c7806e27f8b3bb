// Stand-in of the IPP server's start entry.
#include "zvStandIn.h"

extern "C" ZV_STAND_IN int AppIppStart(void) { return zvStandInTask("ipp", 70, 14336); }
