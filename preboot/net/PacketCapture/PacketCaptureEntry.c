/* The module's entry: the packet capture driver. */
#include "PacketCapture.h"
#include "PbLib.h"

PB_MODULE_ENTRY(PacketCaptureEntry, PB_SUBSYSTEM_BOOT_DRIVER)
