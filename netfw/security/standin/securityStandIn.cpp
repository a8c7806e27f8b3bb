// Stand-in of the security services' parts still to be built: the TLS proxy's start entries
// (idle tasks), the security reset and the firmware image check.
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

// Nothing is reset and the command reports failure.
int secUtils_securityReset(void *) { return -1; }
int secUtils_securityResetControlPanel(void) { return -1; }
int secUtils_resetDot1x(void) { return -1; }

// No signature check of a downloaded firmware image is built yet, so no upgrade may start.
int fwImageSignatureCheckAvailable(void) { return 0; }

} // extern "C"
