// The more-apps settings of the printer's own web service.
#include "webuiMoreApps.h"

extern "C" {

int MoreAppsTabSupported(void) { return 0; }

} // extern "C"
