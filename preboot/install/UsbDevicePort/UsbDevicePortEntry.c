/* The module's entry: the USB device port driver. */
#include "PbLib.h"
#include "UsbDevicePort.h"

PB_MODULE_ENTRY(UsbDevicePortEntry, PB_SUBSYSTEM_BOOT_DRIVER)
