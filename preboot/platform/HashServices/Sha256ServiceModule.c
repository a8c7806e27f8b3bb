/* Sha256Service.so: the driver's entry as the platform loads it. */
#include "HashServices.h"
#include "PbLib.h"

PB_MODULE_ENTRY(Sha256ServiceEntry, PB_SUBSYSTEM_BOOT_DRIVER)
