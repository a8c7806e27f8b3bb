/* ProductCheck.so: the driver's entry as the platform loads it. */
#include "PbLib.h"
#include "ProductCheck.h"

PB_MODULE_ENTRY(ProductCheckEntry, PB_SUBSYSTEM_BOOT_DRIVER)
