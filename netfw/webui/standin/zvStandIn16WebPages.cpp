// Stand-in of what the web UI pages still lack: the help archive (one page) and the consent page
// switch.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "webuiLib.h"

extern "C" {

// The help archive has no dynamic spots and no includes.
void *webuiStandInString(EwsContext_s *, uint32_t) { return nullptr; }
const char *webuiStandInInclude(EwsContext_s *, uint32_t) { return nullptr; }

void webuiClearCachedTabs(void) {}

} // extern "C"
