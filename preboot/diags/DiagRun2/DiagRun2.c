/* The diagnostics dispatcher: lists and runs the loaded test modules, chooses their option
   texts and records one event-log entry per test item. */
#include <stdio.h>
#include <string.h>

#include "DiagRun2.h"
#include "PbLib.h"
#include "PvAccess.h"
#include "UefiAtaPassThru.h"

#define NAME_BYTES UDM_TEST_NAME_BYTES
#define EVENT_AREA 0x90u

/* NULL until a client registers. There is one slot, so a later registration replaces the earlier
   one and registering NULL stops the forwarding. */
static UDM_PROGRESS_CALLBACK gCallback;

/* ---- The manager the modules report to ---- */

static EFI_STATUS EFIAPI reportProgress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action)
{
    /* Without a callback the report is dropped and Action is left as the module set it. */
    if (gCallback)
        gCallback(Percent, SecondsRemaining, Action);
    return EFI_SUCCESS;
}
/* This and the two log functions below discard their input but return success, so a module can
   report without caring whether anyone listens. */
static EFI_STATUS EFIAPI reportResultValue(const CHAR16 *Key, const CHAR16 *Text)
{
    (VOID) Key;
    (VOID) Text;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI logText(const CHAR16 *Text)
{
    (VOID) Text;
    return EFI_SUCCESS;
}
static EFI_STATUS EFIAPI logFormatted(const CHAR8 *Format, va_list Arguments)
{
    (VOID) Format;
    (VOID) Arguments;
    return EFI_SUCCESS;
}

static UDM_MANAGER_PROTOCOL gManager = {reportProgress, reportResultValue, logText, logFormatted};

/* ---- Names, options and event codes ---- */

static BOOLEAN sameName(const CHAR16 *A, const CHAR16 *B)
{
    /* Stops at the first difference or at the end of A, so a name that is only a prefix of the
       other does not match. Case matters. */
    for (; *A && *A == *B; ++A, ++B)
        ;
    return *A == *B;
}

static BOOLEAN named(const CHAR16 *Name, const CHAR8 *Ascii)
{
    /* The cast to UINT8 keeps characters above 0x7F from being sign-extended before the comparison
       with a CHAR16. */
    for (; *Name && (UINT8)*Ascii == *Name; ++Name, ++Ascii)
        ;
    return *Name == 0 && *Ascii == 0;
}

/* The lookup takes the first match, so the first row of a name is its base code. The further
   Memory and Disk rows are never reached by it and show the codes that base plus type gives. */
static const struct {
    const CHAR8 *Name;
    UINT8 Code;
} gEventCodes[] = {
    {"Memory", 0x08},   {"Memory", 0x09},  {"Disk", 0x0A},     {"Disk", 0x0B}, {"Disk", 0x0C},
    {"Disk", 0x0D},     {"Disk", 0x0E},    {"ICB", 0x0F},      {"CPB", 0x10},  {"Interconnect", 0x11},
    {"USB Host", 0x12}, {"DiagRun", 0xF0}, {"DiagRun2", 0xF1},
};
#define UNKNOWN_MODULE_CODE 0xF1u /* a module the table does not know: the dispatcher's own */

/* Packs severity, area, module code and the low byte of the error into one word, from the top byte
   down. Disk with type 2, passed and error 0 gives 0x0A + 2 = 0x0C, hence 0x02900C00. */
UINT32 DiagEventWord(const CHAR16 *Name, UINT32 Type, UINT32 Result, UINT32 Error)
{
    UINT32 code = UNKNOWN_MODULE_CODE;
    for (UINTN i = 0; i < sizeof gEventCodes / sizeof gEventCodes[0]; ++i)
        if (named(Name, gEventCodes[i].Name)) {
            code = gEventCodes[i].Code + (Type <= 4 ? Type : 0);
            break;
        }
    /* Passed gives 2, failed gives 0, and any other result gives 1. */
    UINT32 severity = Result == UDM_RESULT_PASSED ? 2u : Result == UDM_RESULT_FAILED ? 0u : 1u;
    return severity << 24 | EVENT_AREA << 16 | (code & 0xFF) << 8 | (Error & 0xFF);
}

/* Indexed by test type. Each text must end in the single digit 1, because runTest cuts off the
   last character and appends the drive count. */
static const CHAR8 *const gDiskOptions[] = {"-test=short -drives=1", "-test=long -drives=1",
                                            "-test=optimized -drives=1", "-test=raw -drives=1",
                                            "-test=smart -drives=1"};

/* ---- The dispatcher ---- */

static EFI_STATUS EFIAPI registerProgressCallback(UDM_DISPATCHER_PROTOCOL *This, UDM_PROGRESS_CALLBACK Callback)
{
    (VOID) This;
    gCallback = Callback;
    return EFI_SUCCESS;
}

/* Meant to be called twice: first with small sizes, which returns EFI_BUFFER_TOO_SMALL and fills
   in the needed NameSize and Count, then with Names pointing to that many buffers of NameSize
   bytes. The size check comes before the NULL check on Names, so the first call may pass NULL. */
static EFI_STATUS EFIAPI getTestList(UDM_DISPATCHER_PROTOCOL *This, UINTN *NameSize, UINTN *Count, CHAR16 **Names)
{
    (VOID) This;
    if (!NameSize || !Count)
        return EFI_INVALID_PARAMETER;
    BOOLEAN small = *NameSize < NAME_BYTES;
    *NameSize = NAME_BYTES;
    EFI_GUID g = UDM_TEST_MODULE_PROTOCOL_GUID;
    UINTN n = 0;
    EFI_HANDLE *h = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &g, NULL, &n, &h);
    if (EFI_ERROR(s))
        return s;
    if (*Count < n)
        small = TRUE;
    *Count = n;
    if (small) {
        gBS->FreePool(h);
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Names) {
        gBS->FreePool(h);
        return EFI_INVALID_PARAMETER;
    }
    for (UINTN i = 0; i < n; ++i) {
        UDM_TEST_MODULE_PROTOCOL *t = NULL;
        s = gBS->HandleProtocol(h[i], &g, (VOID **)&t);
        if (EFI_ERROR(s))
            break;
        if (!Names[i]) {
            s = EFI_INVALID_PARAMETER;
            break;
        }
        t->UdmGetTestName(Names[i], NAME_BYTES);
    }
    gBS->FreePool(h);
    return EFI_ERROR(s) ? s : EFI_SUCCESS;
}

static UINTN ataControllers(EFI_STATUS *Status)
{
    EFI_GUID ata = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
    UINTN n = 0;
    EFI_HANDLE *h = NULL;
    *Status = gBS->LocateHandleBuffer(ByProtocol, &ata, NULL, &n, &h);
    /* No controller at all is a valid count of 0 and not an error. */
    if (*Status == EFI_NOT_FOUND) {
        *Status = EFI_SUCCESS;
        return 0;
    }
    PbFree(h);
    return n;
}

/* Runs every module whose name matches, so several modules of one name share Result and Error.
   Each finished item gets its own event-log entry. */
static EFI_STATUS EFIAPI runTest(UDM_DISPATCHER_PROTOCOL *This, const CHAR16 *Name, UINT32 Type, UINT32 *Result,
                                 UINT32 *Error)
{
    (VOID) This;
    if (!Name || !Result || !Error)
        return EFI_INVALID_PARAMETER;
    *Result = UDM_RESULT_PASSED;
    *Error = 0;
    EFI_GUID g = UDM_TEST_MODULE_PROTOCOL_GUID;
    UINTN n = 0;
    EFI_HANDLE *h = NULL;
    BOOLEAN ran = FALSE;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &g, NULL, &n, &h);
    /* With no modules loaded the loop is skipped, and the call ends below as not available. */
    if (EFI_ERROR(s))
        n = 0;
    EFI_STATUS status = EFI_SUCCESS;
    for (UINTN i = 0; i < n; ++i) {
        UDM_TEST_MODULE_PROTOCOL *t = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(h[i], &g, (VOID **)&t)))
            continue;
        /* The array holds NAME_BYTES characters, twice the byte size passed on, and is zeroed, so
           a name that fills that size is still terminated. */
        CHAR16 name[NAME_BYTES];
        memset(name, 0, sizeof name);
        t->UdmGetTestName(name, NAME_BYTES);
        if (!sameName(name, Name))
            continue;
        ran = TRUE;
        CHAR16 options[64];
        CHAR16 *opts = NULL;
        UINT32 results[3] = {0, 0, 0}, errors[3] = {0, 0, 0};
        UINT32 *resultArea = Result, *errorArea = Error, items = 1;
        if (named(name, "Memory")) {
            PbAsciiToStr(Type == 1 ? "-test=long" : "-test=short", options, 64);
            opts = options;
        } else if (named(name, "Disk")) {
            EFI_STATUS as;
            UINTN drives = ataControllers(&as);
            if (EFI_ERROR(as)) {
                status = as;
                break;
            }
            /* Types above 4 fall back to the short test. With two controllers "-test=short
               -drives=1" loses its last character and becomes "-test=short -drives=2". */
            const CHAR8 *base = gDiskOptions[Type <= 4 && Type != 0 ? Type : 0];
            CHAR8 text[64];
            /* the drive count replaces the trailing 1 */
            snprintf(text, sizeof text, "%.*s%u", (int)(strlen(base) - 1), base, (UINT32)drives);
            PbAsciiToStr(text, options, 64);
            opts = options;
        } else if (named(name, "Interconnect")) {
            /* This module writes three results and three errors, so it gets local arrays instead
               of the caller's single words. */
            resultArea = results;
            errorArea = errors;
            items = 3;
        }
        t->UdmExecuteTest(Type, opts, resultArea, errorArea);
        /* A cancelled run leaves no log entry. Only the first item is looked at for this. */
        if (resultArea[0] == UDM_RESULT_CANCELLED)
            continue;
        for (UINT32 j = 0; j < items; ++j) {
            PvLogEvent(DiagEventWord(name, Type, resultArea[j], errorArea[j]), NULL);
            /* Several items are folded into the caller's words: Error gets one bit per failed
               item, so failures of items 0 and 2 give 5. The items' own error values go only to
               the event log. */
            if (items > 1 && resultArea[j] == UDM_RESULT_FAILED) {
                *Error |= 1u << j;
                *Result = UDM_RESULT_FAILED;
            }
        }
    }
    PbFree(h);
    if (!EFI_ERROR(status) && !ran) {
        /* no module of that name: not a pass */
        *Result = UDM_RESULT_NOT_AVAILABLE;
        return EFI_NOT_FOUND;
    }
    return status;
}

static UDM_DISPATCHER_PROTOCOL gDispatcher = {NULL, registerProgressCallback, getTestList, runTest};

EFI_STATUS DiagRun2Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) SystemTable;
    EFI_GUID d = UDM_DISPATCHER_PROTOCOL_GUID, m = UDM_MANAGER_PROTOCOL_GUID;
    /* Starting from the image's handle puts both protocols on it. The call installs both or
       neither, and the NULL ends its argument list. */
    EFI_HANDLE h = ImageHandle;
    return gBS->InstallMultipleProtocolInterfaces(&h, &d, &gDispatcher, &m, &gManager, NULL);
}
