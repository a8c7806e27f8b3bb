/* DiskRules' module entry. */
#include "DiskRules.h"

PB_MODULE_ENTRY(DiskRulesEntry, PB_SUBSYSTEM_BOOT_DRIVER)
