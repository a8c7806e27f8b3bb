// Stand-in of the IPP server's start entry.
#include "ippLib.h"
#include "standInSupport.h"

extern "C" int AppIppStart(void) { return zvStandInTask("ipp", 70, 14336); }
