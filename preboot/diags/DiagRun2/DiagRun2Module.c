/* DiagRun2.so: the dispatcher's entry as the platform loads it. */
#include "DiagRun2.h"
#include "PbLib.h"

PB_MODULE_ENTRY(DiagRun2Entry, PB_SUBSYSTEM_BOOT_DRIVER)
