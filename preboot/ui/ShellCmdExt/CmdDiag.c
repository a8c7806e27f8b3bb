/* diag: one test run through the diagnostics dispatcher, chosen as the preboot diagnostics menu
   would; udm: the loaded test modules listed, described, executed directly; devmode: the
   developer mode menu switched on or off. diag and udm print the test's result. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/Udm.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UdmText.h"

static EFI_GUID gDispatcherGuid = UDM_DISPATCHER_PROTOCOL_GUID, gModuleGuid = UDM_TEST_MODULE_PROTOCOL_GUID;

#define DIAG_INPUT_CHARS 80u
#define UDM_OPTION_CHARS 255u

static const CHAR16 *const gDiagHelp[] = {
    u"%s\n",
    u"  This command simulates what the preboot diagnostic menus would do.\n",
};
static const CHAR16 *const gUdmUsage[] = {
    u"%s <exec | info | list>\n",
    u"   exec <test name> [options] - execute loaded test\n",
    u"   info <test name> - return information on loaded test\n",
    u"   list - list loaded tests\n",
};
static const CHAR16 *const gDevmodeUsage[] = {
    u"Usage: %s <enable> \n",
    u" enable - one of 'e', or 'd'\n",
    u"        e - Enable developer mode menu\n",
    u"        d - Disable developer mode menu\n",
};

static VOID printResult(UINT32 Result, UINT32 Error)
{
    ShellPrint(u"Result: %d (%a), error code: 0x%x\n", Result,
               Result <= UDM_RESULT_SOFTWARE_ERROR ? UdmResultName(Result) : "unknown", Error);
}

static VOID EFIAPI progress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action)
{
    ShellPrint(u"PercentComplete=%d, TimeRemaining=%d\n", Percent, SecondsRemaining);
    if (Action)
        *Action = UDM_ACTION_CONTINUE;
}

SHELL_CMD(CmdDiag)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if ((argc > 1 && ShellCmdSame(argv[1], u"-?")) || (argc > 2 && ShellCmdSame(argv[2], u"-help"))) {
        ShellCmdPrintLines(gDiagHelp, sizeof gDiagHelp / sizeof gDiagHelp[0], argv[0]);
        return EFI_SUCCESS;
    }
    ShellPrint(u"Try to Locate the Protocol.\n");
    UDM_DISPATCHER_PROTOCOL *d = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gDispatcherGuid, NULL, (VOID **)&d);
    if (EFI_ERROR(s) || !d) {
        ShellPrint(u"Error: Diagnostic Service not available\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    ShellPrint(u"Find all available tests.  Start with a call to get info from GetTestList\n");
    UINTN nameSize = 0, count = 0;
    s = d->GetTestList(d, &nameSize, &count, NULL);
    if (s != EFI_BUFFER_TOO_SMALL) {
        ShellPrint(u"Failed to get BUFFER TOO SMALL - exit\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND; /* no test modules: nothing to run */
    }
    ShellPrint(u"Correctly got BUFFER TOO SMALL - now set up the call\n");
    CHAR16 **names = PbAllocZero(count * sizeof *names);
    for (UINTN i = 0; names && i < count; ++i)
        if (!(names[i] = PbAllocZero(nameSize + sizeof(CHAR16))))
            s = EFI_OUT_OF_RESOURCES;
    if (!names)
        return EFI_OUT_OF_RESOURCES;
    UINTN listed = count;
    if (s != EFI_OUT_OF_RESOURCES)
        s = d->GetTestList(d, &nameSize, &listed, names);
    if (!EFI_ERROR(s)) {
        ShellPrint(u"Register callback here\n");
        d->RegisterProgressCallback(d, progress);
        ShellPrint(u"\n\n\nChoose a test to run...\n");
        for (UINTN i = 0; i < listed && i < count; ++i)
            ShellPrint(u"%d: %s\n", (UINT32)i, names[i]);
        CHAR16 typed[DIAG_INPUT_CHARS + 1];
        ShellCmdReadLine(u"> ", typed, DIAG_INPUT_CHARS + 1);
        ShellPrint(u"\n\nUser selected: %s\n", typed);
        UINT32 result = UDM_RESULT_NOT_AVAILABLE, error = 0;
        s = d->RunTest(d, typed, 0, &result, &error);
        printResult(result, error);
        d->RegisterProgressCallback(d, NULL);
    }
    for (UINTN i = 0; i < count; ++i)
        PbFree(names[i]);
    PbFree(names);
    return s;
}

SHELL_CMD(CmdUdm)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    const CHAR16 *sub = argc > 1 ? argv[1] : u"";
    BOOLEAN list = ShellCmdSame(sub, u"list"), info = ShellCmdSame(sub, u"info") && argc > 2,
            exec = ShellCmdSame(sub, u"exec") && argc > 2;
    if (!list && !info && !exec) {
        ShellCmdPrintLines(gUdmUsage, sizeof gUdmUsage / sizeof gUdmUsage[0], argv[0]);
        return EFI_SUCCESS;
    }
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gModuleGuid, NULL, &n, &hs);
    if (EFI_ERROR(s) || !n) {
        if (list)
            ShellPrint(u"No tests loaded\n");
        PbFree(hs);
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    if (list)
        ShellPrint(u"Tests loaded:\n");
    /* exec: the words after the name are the module's option text ("-test=short") */
    CHAR16 options[UDM_OPTION_CHARS + 1];
    UINTN used = 0;
    for (UINTN i = 3; exec && i < argc; ++i) {
        if (i > 3 && used < UDM_OPTION_CHARS)
            options[used++] = u' ';
        for (const CHAR16 *w = argv[i]; *w && used < UDM_OPTION_CHARS; ++w)
            options[used++] = *w;
    }
    options[used] = 0;
    BOOLEAN matched = FALSE;
    for (UINTN i = 0; i < n; ++i) {
        UDM_TEST_MODULE_PROTOCOL *m = NULL;
        if (EFI_ERROR(s = gBS->HandleProtocol(hs[i], &gModuleGuid, (VOID **)&m)) || !m)
            continue;
        CHAR16 name[UDM_TEST_NAME_BYTES / sizeof(CHAR16)];
        memset(name, 0, sizeof name);
        if (EFI_ERROR(m->UdmGetTestName(name, sizeof name)))
            continue;
        name[sizeof name / sizeof name[0] - 1] = 0;
        if (list) {
            ShellPrint(u"    %s\n", name);
            continue;
        }
        if (!ShellCmdSame(name, argv[2]))
            continue;
        matched = TRUE;
        if (info) {
            UINT32 seconds = 0, major = 0, minor = 0;
            CHAR16 *build = NULL;
            m->UdmGetTestRunTime(0, NULL, &seconds);
            m->UdmGetTestVersion(&major, &minor, &build);
            if (build)
                gBS->FreePool(build);
            ShellPrint(u"Test Info for: %s\n", name);
            ShellPrint(u"  Test Run Time: %d\n", seconds);
            ShellPrint(u"  Test Major Ver: %d\n", major);
            ShellPrint(u"  Test Minor Ver: %d\n", minor);
        } else {
            UINT32 result = UDM_RESULT_NOT_AVAILABLE, error = 0;
            EFI_STATUS ran = m->UdmExecuteTest(0, options[0] ? options : NULL, &result, &error);
            if (EFI_ERROR(ran))
                ShellPrint(u"Test %s not run: %r\n", name, ran);
            else
                printResult(result, error);
        }
    }
    PbFree(hs);
    if (!list && !matched) {
        ShellPrint(u"Test %s not loaded\n", argv[2]);
        return EFI_NOT_FOUND;
    }
    return s;
}

SHELL_CMD(CmdDevmode)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV Developer Mode Enabler Utility\n");
    EFI_GUID vendor;
    PvVendorGuid(PvDriveLockVendor, &vendor);
    if (argc == 1) {
        UINT8 v = 0;
        UINTN size = sizeof v;
        EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"DevMode", &vendor, NULL, &size, &v);
        if (EFI_ERROR(s))
            v = 0;
        ShellPrint(u"Developer Mode is %s\n", v ? u"ENABLED" : u"DISABLED");
        return s;
    }
    BOOLEAN on = ShellCmdSame(argv[1], u"e"), off = ShellCmdSame(argv[1], u"d");
    if (argc > 2 || (!on && !off)) {
        ShellCmdPrintLines(gDevmodeUsage, sizeof gDevmodeUsage / sizeof gDevmodeUsage[0], argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    ShellPrint(on ? u"Enabling Developer Mode\n" : u"Disabling Developer Mode\n");
    UINT8 v = on ? 1 : 0;
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)u"DevMode", &vendor, 7, sizeof v, &v);
    if (EFI_ERROR(s))
        ShellPrint(u"Failed to set NVRAM variable! 0x%X\n", (UINT32)s);
    return s;
}
