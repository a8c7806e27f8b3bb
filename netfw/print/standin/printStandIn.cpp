// Stand-in of the print job services not built yet: the start entries of the print managers.
#include <string.h>
#include <strings.h>

#include "printLib.h"
#include "qvApi.h"
#include "standInSupport.h"
#include "tmLib.h"
#include "vslTaskLib.h"

extern "C" {

int diagAppStartUp(void) { return zvStandInTask("tDiagApp", 70, 8192); }
// The diagnostics tasks are not built: the loopback test never runs.
int isDiagLoopBackRunning(void) { return 0; }

} // extern "C"
