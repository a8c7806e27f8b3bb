/* Sha1Service.so: the driver's entry as the platform loads it. */
#include "HashServices.h"
#include "PbLib.h"

PB_MODULE_ENTRY(Sha1ServiceEntry, PB_SUBSYSTEM_BOOT_DRIVER)
