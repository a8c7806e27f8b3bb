/* NetLoad's image entry. */
#include "NetLoad.h"
#include "PbLib.h"

PB_MODULE_ENTRY(NetLoadEntry, PB_SUBSYSTEM_BOOT_DRIVER)
