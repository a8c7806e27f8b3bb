/* ErrorReport's image entry. */
#include "ErrorReport.h"
#include "PbLib.h"

PB_MODULE_ENTRY(ErrorReportEntry, PB_SUBSYSTEM_BOOT_DRIVER)
