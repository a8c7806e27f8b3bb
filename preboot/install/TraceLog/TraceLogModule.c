/* TraceLog's image entry. */
#include "PbLib.h"
#include "TraceLog.h"

PB_MODULE_ENTRY(TraceLogEntry, PB_SUBSYSTEM_BOOT_DRIVER)
