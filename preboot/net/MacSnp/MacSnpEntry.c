/* The module's entry: the ASIC's Ethernet MAC driver. */
#include "MacSnp.h"
#include "PbLib.h"

PB_MODULE_ENTRY(MacSnpEntry, PB_SUBSYSTEM_BOOT_DRIVER)
