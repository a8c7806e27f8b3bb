/* PacketCapture's entry (the module's, and the tests'). */
#ifndef PACKET_CAPTURE_H
#define PACKET_CAPTURE_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS PacketCaptureEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
