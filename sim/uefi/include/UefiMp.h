/* The Framework MP services as the platform offers them to the modules, on host threads (one
   per application processor, processor 0 is the boot processor that calls the services).
   - GetGeneralMPInfo: the number of processors, the maximum and the enabled ones (null outputs
     are passed over); rendezvous values are 0.
   - StartupAllAPs (Procedure, SingleThread, WaitEvent, Timeout in microseconds, Argument,
     FailedCPUList): runs Procedure (Argument) on every enabled application processor, all at
     once (one after another with SingleThread). Without WaitEvent the call blocks until all
     are done or Timeout passes on the core's clock (0: no limit) and answers EFI_TIMEOUT then;
     with WaitEvent it answers at once and WaitEvent is signalled on the boot processor, from
     the core's timer tick, once every processor has finished (the timeout is not applied).
     While a processor works, the core's clock does not run ahead of the host's: the boot
     processor's waits (Stall, timers) on it take real time then, so that a time-out on the
     core's clock means the work really took that long (a hung processor of UefiSimMpHang does
     not hold the clock back).
     EFI_NOT_STARTED while a previous dispatch is still running; EFI_NOT_STARTED without
     application processors. A procedure may call WhoAmI and nothing else of the firmware.
   - StartupThisAP: the same on one processor (EFI_INVALID_PARAMETER for 0 or an unknown one).
   - WhoAmI: the calling processor's number.
   - GetProcessorContext, SwitchBSP, SendIPI, EnableDisableAP: EFI_UNSUPPORTED. */
#ifndef UEFI_MP_H
#define UEFI_MP_H

#include "Uefi.h"

// clang-format off
#define FRAMEWORK_EFI_MP_SERVICES_PROTOCOL_GUID {0xF33261E7, 0x23CB, 0x11D5, {0xBD, 0x5C, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}
// clang-format on

typedef VOID(EFIAPI *FRAMEWORK_EFI_AP_PROCEDURE)(VOID *Buffer);

typedef struct _FRAMEWORK_EFI_MP_SERVICES_PROTOCOL FRAMEWORK_EFI_MP_SERVICES_PROTOCOL;
struct _FRAMEWORK_EFI_MP_SERVICES_PROTOCOL {
    EFI_STATUS(EFIAPI *GetGeneralMPInfo)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN *NumberOfCPUs, UINTN *MaximumNumberOfCPUs,
     UINTN *NumberOfEnabledCPUs, UINTN *RendezvousIntNumber, UINTN *RendezvousProcLength);
    EFI_STATUS(EFIAPI *GetProcessorContext)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber, UINTN *BufferLength,
     VOID *ProcessorContextBuffer);
    EFI_STATUS(EFIAPI *StartupAllAPs)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, FRAMEWORK_EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
     EFI_EVENT WaitEvent, UINTN TimeoutInMicroSecs, VOID *ProcArguments, UINTN *FailedCPUList);
    EFI_STATUS(EFIAPI *StartupThisAP)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, FRAMEWORK_EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
     EFI_EVENT WaitEvent, UINTN TimeoutInMicroSecs, VOID *ProcArguments);
    EFI_STATUS(EFIAPI *SwitchBSP)(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber, BOOLEAN OldBSPState);
    EFI_STATUS(EFIAPI *SendIPI)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber, UINTN VectorNumber, UINTN DeliveryMode);
    EFI_STATUS(EFIAPI *EnableDisableAP)
    (FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber, BOOLEAN NewAPState, VOID *HealthState);
    EFI_STATUS(EFIAPI *WhoAmI)(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);
};

#endif
