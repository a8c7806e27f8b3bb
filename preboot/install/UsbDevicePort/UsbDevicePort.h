/* The USB device port driver's entry (UsbDevicePort.c). */
#ifndef USB_DEVICE_PORT_H
#define USB_DEVICE_PORT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS UsbDevicePortEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
