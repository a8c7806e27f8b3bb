#include "PbRuntime.h"

#include <string.h>

#include "PbLib.h"
#include "UefiPlatform.h"

static EFI_EVENT g_exitEvent, g_virtualEvent;
static VOID (*g_onExit)(VOID);
static VOID (*g_onVirtual)(VOID);
static BOOLEAN g_atRuntime, g_virtual;

static VOID EFIAPI onExit(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
    g_atRuntime = TRUE;
    if (g_onExit)
        g_onExit();
}

static VOID EFIAPI onVirtual(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
    if (g_onVirtual)
        g_onVirtual();
    PbConvert((VOID **)&gST);
    PbConvert((VOID **)&gRT);
    g_virtual = TRUE;
}

EFI_STATUS PbRuntimeInit(VOID (*OnExit)(VOID), VOID (*OnVirtual)(VOID))
{
    g_onExit = OnExit;
    g_onVirtual = OnVirtual;
    g_atRuntime = g_virtual = FALSE;
    EFI_STATUS s = gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, onExit, NULL, &g_exitEvent);
    if (EFI_ERROR(s))
        return s;
    s = gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, onVirtual, NULL, &g_virtualEvent);
    if (EFI_ERROR(s)) {
        gBS->CloseEvent(g_exitEvent);
        g_exitEvent = NULL;
    }
    return s;
}

VOID PbRuntimeClose(VOID)
{
    if (g_exitEvent)
        gBS->CloseEvent(g_exitEvent);
    if (g_virtualEvent)
        gBS->CloseEvent(g_virtualEvent);
    g_exitEvent = g_virtualEvent = NULL;
}

BOOLEAN PbAtRuntime(VOID) { return g_atRuntime; }
BOOLEAN PbVirtual(VOID) { return g_virtual; }

VOID PbConvert(VOID **Pointer)
{
    if (Pointer && *Pointer)
        gRT->ConvertPointer(EFI_OPTIONAL_PTR, Pointer);
}

VOID *PbRuntimeAllocZero(UINTN Size)
{
    VOID *p = NULL;
    if (g_atRuntime || EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, Size ? Size : 1, &p)))
        return NULL;
    memset(p, 0, Size);
    return p;
}

VOID PbRuntimeFree(VOID *Buffer)
{
    if (Buffer && !g_atRuntime)
        gBS->FreePool(Buffer);
}
