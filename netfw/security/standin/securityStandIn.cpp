// Stand-in of the security services' parts still to be built: the firmware image check.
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

// No signature check of a downloaded firmware image is built yet, so no upgrade may start.
int fwImageSignatureCheckAvailable(void) { return 0; }

// Nor can any image pass it.
int fwImageSignatureCheck(const void *, size_t) { return -1; }

} // extern "C"
