/* PrebootMenu.so: the driver's entry as the platform loads it. */
#include "PbLib.h"
#include "PrebootMenu.h"

PB_MODULE_ENTRY(PrebootMenuEntry, PB_SUBSYSTEM_BOOT_DRIVER)
