/* MemTrawl.so: the memory diagnostic as a test module of the framework. */
#include <string.h>

#include "MemTrawl.h"
#include "PbLib.h"
#include "UefiMp.h"

/* Connects the memory test to the diagnostic framework through an init routine, a run-time
   estimate and the test itself. Both test callbacks take the same path: load the default block,
   apply the options, measure memory and clock, then estimate or run. They share one static
   parameter block and the module state, through which an estimate made by the first callback
   spares the second from making it again. The descriptor tables at the top describe the options to
   the framework, while MemApplyOptions does the actual parsing, so the two must be kept in step. */
static const CHAR8 *const gProcessorList[] = {"", "1", "all", NULL};
/* The named values must match the strings MemApplyOptions compares for -m; it ignores any other
   value and keeps the mode it had. */
static const CHAR8 *const gModeList[] = {"", "normal", "span", NULL};

#define ARG_P                                                                              \
    {                                                                                      \
        "-p", "Processors to use.", UdmArgString, "all", NULL, NULL, gProcessorList, FALSE \
    }
#define ARG_M                                                                         \
    {                                                                                 \
        "-m", "Iteration mode.", UdmArgString, "normal", NULL, NULL, gModeList, FALSE \
    }
#define ARG_START                                                               \
    {                                                                           \
        "-start", "Start Address.", UdmArgInteger, "0", NULL, NULL, NULL, FALSE \
    }
#define ARG_END                                                             \
    {                                                                       \
        "-end", "End Address.", UdmArgInteger, "0", NULL, NULL, NULL, FALSE \
    }
#define ARG_LIST(n, d)                                  \
    {                                                   \
        n, d, UdmArgString, "", NULL, NULL, NULL, FALSE \
    }
/* An all-null row that closes each argument list. */
#define ARG_NONE                                     \
    {                                                \
        NULL, NULL, 0, NULL, NULL, NULL, NULL, FALSE \
    }

/* Serves both Short and Long. The index lists are left out, as MemApplyOptions refuses them
   without the custom test. */
static const UDM_ARGUMENT_DESCRIPTOR gShortArgs[] = {ARG_P, ARG_M, ARG_START, ARG_END, ARG_NONE};
static const UDM_ARGUMENT_DESCRIPTOR gCustomArgs[] = {ARG_P,
                                                      ARG_M,
                                                      ARG_LIST("-march", "March Tests to run."),
                                                      ARG_LIST("-dpatt", "Data Pattern Tests to run."),
                                                      ARG_LIST("-raddr", "Random Address Tests to run."),
                                                      ARG_START,
                                                      ARG_END,
                                                      ARG_NONE};
static const UDM_TEST_DESCRIPTOR gTests[] = {
    {"Short", "This test runs the short memory test.", gShortArgs},
    {"Long", "This test runs the long memory test.", gShortArgs},
    {"Custom", "This test runs the custom memory test.", gCustomArgs},
    {NULL, NULL, NULL},
};
static UDM_DIAGNOSTIC_DESCRIPTOR gMemory = {"Memory", "MemTrawl.efi", {0}, gTests};

/* Reloaded from the defaults on each call of either callback, so options from an earlier call do
   not carry over. */
static MEMORY_TEST_PARAMETERS gParameters;

static EFI_STATUS EFIAPI getTestRunTime(UINT32 Parm, CHAR16 *Options, UINT32 *Seconds)
{
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    UdmPrintDebug("UdmGetTestRunTime() called with parm %u, and options %s\r\n", Parm, text);
    MemLoadDefaults(Parm, &gParameters);
    /* Help and refused options both end here with success, and Seconds is left unwritten. */
    if (MemApplyOptions(Options, &gParameters) != MemOptionsRun)
        return EFI_SUCCESS;
    /* Has to follow MemApplyOptions, which is what stores the selected test's name. */
    if (!UdmValidateTestArguments(&gMemory, gUdm.SelectedTest))
        return EFI_INVALID_PARAMETER;
    if (!Seconds)
        return EFI_INVALID_PARAMETER;
    UINT64 total = 0, available = 0;
    MemMeasure(&total, &available);
    gMem.TicksPerSecond = MemClockRate();
    UINT32 s = 0;
    EFI_STATUS st = MemEstimate(&gParameters, available, &s);
    if (EFI_ERROR(st))
        return st;
    /* Kept for executeTest, which makes its own estimate only while this is zero. */
    gMem.EstimateSeconds = s;
    *Seconds = s;
    return EFI_SUCCESS;
}

/* The return status says only whether the call itself was valid. How the test went is reported
   through Result and ErrorCode, so refused options and a failed estimate still return EFI_SUCCESS. */
static EFI_STATUS EFIAPI executeTest(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *ErrorCode)
{
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    UdmPrintDebug("Executing Test...\r\n");
    UdmPrintDebug("Execute %s, parm='%u', opts='%s'\r\n", "Memory", Parm, text);
    if (!Result || !ErrorCode)
        return EFI_INVALID_PARAMETER;
    *Result = UDM_RESULT_FAILED;
    *ErrorCode = 0;
    MemLoadDefaults(Parm, &gParameters);
    MEM_OPTIONS_OUTCOME o = MemApplyOptions(Options, &gParameters);
    /* Help, version or catalog text was printed and no memory was tested, so the test counts as
       skipped, not passed. */
    if (o == MemOptionsHelpOnly) {
        *Result = UDM_RESULT_SKIPPED;
        return EFI_SUCCESS;
    }
    if (o == MemOptionsRefused) {
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return EFI_SUCCESS;
    }
    UdmPrintDebug("Calling GetConventionalMemorySize()\r\n");
    UINT64 total = 0, available = 0;
    MemMeasure(&total, &available);
    gMem.TicksPerSecond = MemClockRate();
    /* Zero means no estimate yet, so one that comes out as 0 seconds is worked out again on the
       next run. */
    if (!gMem.EstimateSeconds) {
        UdmPrintDebug("Calculating Test Runtime\r\n");
        UINT32 s = 0;
        if (EFI_ERROR(MemEstimate(&gParameters, available, &s))) {
            *Result = UDM_RESULT_SOFTWARE_ERROR;
            *ErrorCode = 0x8001FFFFu;
            return EFI_SUCCESS;
        }
        /* Stored before MemRun, so the shared state holds the estimate by the time the test
           starts. */
        gMem.EstimateSeconds = s;
    }
    MEM_RUN_OUTCOME out;
    MemRun(&gParameters, &out);
    *Result = out.Result;
    *ErrorCode = out.ErrorCode;
    return EFI_SUCCESS;
}

/* Finds out how many processors there are. Each path returns success, because the test can also
   run on one processor alone. */
static EFI_STATUS memInit(EFI_HANDLE ImageHandle)
{
    (VOID) ImageHandle;
    EFI_GUID g = FRAMEWORK_EFI_MP_SERVICES_PROTOCOL_GUID;
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *mp = NULL;
    /* Set before anything can fail, so each early return leaves a usable count of 1. */
    gMem.ProcessorCount = 1;
    if (EFI_ERROR(gBS->LocateProtocol(&g, NULL, (VOID **)&mp))) {
        UdmPrintInfo("MP Services Protocol not Available\n");
        gMem.Mp = NULL;
        return EFI_SUCCESS;
    }
    UINTN n = 0, max = 0, enabled = 0, vec = 0, len = 0;
    /* A count outside 1 to 64 is treated like a failed call, and the count of 1 stays. */
    if (EFI_ERROR(mp->GetGeneralMPInfo(mp, &n, &max, &enabled, &vec, &len)) || n < 1 || n > 64) {
        UdmPrintInfo("Failed getting processor count\n");
        return EFI_SUCCESS;
    }
    UdmPrintInfo("Found %u Processors %u Enabled\n", (UINT32)n, (UINT32)enabled);
    /* The count and the interface are stored together, only after the count has passed its check,
       so a count above 1 comes with services to reach the others. */
    gMem.ProcessorCount = (UINT32)n;
    gMem.Mp = mp;
    return EFI_SUCCESS;
}

static const UDM_MODULE gModule = {&gMemory, 1, 5, memInit, getTestRunTime, executeTest};

/* Prepares the pattern table and then passes control to the framework, which reaches the rest of
   this module through gModule. */
static EFI_STATUS MemTrawlEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    MemPatternTable(); /* built once, before any processor runs an element */
    return UdmFrameworkEntry(ImageHandle, SystemTable, &gModule);
}

PB_MODULE_ENTRY(MemTrawlEntry, PB_SUBSYSTEM_BOOT_DRIVER)
