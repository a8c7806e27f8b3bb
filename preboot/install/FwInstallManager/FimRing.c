/* The checkpoint ring: a trail of {status, code} entries in runtime memory, published under
   FIM_TRACE_RING_GUID for inspection after a failure. */
#include <string.h>

#include "FimInternal.h"
#include "PbLib.h"
#include "UefiCpu.h"

static EFI_GUID gRingGuid = FIM_TRACE_RING_GUID;
static FIM_RING *gRing;

EFI_STATUS FimRingInstall(EFI_HANDLE Image)
{
    VOID *found = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gRingGuid, NULL, &found)) && found) {
        gRing = found;
        return EFI_SUCCESS;
    }
    VOID *mem = NULL;
    EFI_STATUS s = gBS->AllocatePool(EfiRuntimeServicesData, FIM_RING_SIZE, &mem);
    if (EFI_ERROR(s))
        return s;
    FIM_RING *r = mem;
    memset(r, 0, 64);
    r->Signature = FIM_RING_SIGNATURE;
    r->Version = FIM_RING_VERSION;
    r->Size = FIM_RING_SIZE;
    r->EntrySize = sizeof(FIM_RING_ENTRY);
    r->Capacity = FIM_RING_CAPACITY;
    r->Next = 0;
    r->Reserved1[0] = r->Reserved1[1] = 0xFFFFFFFFu;
    EFI_HANDLE h = Image;
    s = gBS->InstallProtocolInterface(&h, &gRingGuid, EFI_NATIVE_INTERFACE, r);
    if (!EFI_ERROR(s))
        s = gBS->InstallConfigurationTable(&gRingGuid, r);
    if (EFI_ERROR(s)) {
        gBS->FreePool(r);
        return s;
    }
    gRing = r;
    return EFI_SUCCESS;
}

FIM_RING *FimRing(VOID) { return gRing; }

static VOID append(UINT32 Status, UINT32 Code)
{
    FIM_RING *r = gRing;
    if (!r)
        return;
    BOOLEAN enabled = AsmGetInterruptState();
    AsmDisableInterrupts();
    UINT32 i = r->Next < FIM_RING_CAPACITY ? r->Next : 0;
    r->Entries[i].Status = Status;
    r->Entries[i].Code = Code;
    ++i;
    if (i + 1 >= FIM_RING_CAPACITY) {
        i = 0;
        r->Wrapped = 1;
    }
    r->Next = i;
    if (enabled)
        AsmEnableInterrupts();
}

VOID FimCheckpoint(UINT32 Code) { append(0, Code); }

VOID FimCheckpointStatus(UINT32 Code, EFI_STATUS Status)
{
    append(0, Code);
    append((UINT32)Status, 0);
}
