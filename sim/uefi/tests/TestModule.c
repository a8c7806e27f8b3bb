/*
 * Builds as one of two modules, chosen by TEST_APPLICATION: a driver that publishes a counter, or
 * an application that finds it, adds a call and ends through Exit.
 */
#include "Uefi.h"

/* {5A1C6E2D-93B4-4F07-8D21-6B3E0F9A7C15} */
static EFI_GUID g_counterGuid = {0x5A1C6E2D, 0x93B4, 0x4F07, {0x8D, 0x21, 0x6B, 0x3E, 0x0F, 0x9A, 0x7C, 0x15}};

typedef struct {
    UINT32 Revision;
    UINT32 Calls;
    EFI_HANDLE Image;
} COUNTER;

#ifdef TEST_APPLICATION
__attribute__((visibility("default"))) const UINT32 UefiModuleSubsystem = 10;
__attribute__((visibility("default"))) EFI_STATUS EFIAPI UefiModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St)
{
    COUNTER *c = 0;
    /* Without the driver loaded the lookup fails and the count is skipped. */
    if (!EFI_ERROR(St->BootServices->LocateProtocol(&g_counterGuid, 0, (VOID **)&c)))
        c->Calls++;
    St->BootServices->Exit(Image, EFI_ABORTED, 0, 0);
    return EFI_SUCCESS; /* not reached */
}
#else
/* Static, because the installed interface points here after the entry has returned. */
static COUNTER g_counter = {0x00010000, 0, 0};

__attribute__((visibility("default"))) EFI_STATUS EFIAPI UefiModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St)
{
    EFI_HANDLE h = 0;
    g_counter.Image = Image;
    return St->BootServices->InstallProtocolInterface(&h, &g_counterGuid, EFI_NATIVE_INTERFACE, &g_counter);
}
#endif
