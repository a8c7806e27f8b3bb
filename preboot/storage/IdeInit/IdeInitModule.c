/* IdeInit's module entry. */
#include "IdeInit.h"

PB_MODULE_ENTRY(IdeInitEntry, PB_SUBSYSTEM_BOOT_DRIVER)
