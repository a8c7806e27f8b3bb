// Stand-in of the security services' parts still to be built: the TLS proxy's start entries
// (idle tasks) and the firmware image check.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "securityObjects.h"
#include "securityLib.h"
#include "standInService.h"
#include "standInSupport.h"
#include "zvStop.h"

extern "C" {

int initSslProxy(void)
{
    zvStandInTask("tRteVal", 70, 16384);
    return zvStandInTask("tSslProx", 70, 56384);
}

// No signature check of a downloaded firmware image is built yet, so no upgrade may start.
int fwImageSignatureCheckAvailable(void) { return 0; }

} // extern "C"
