/* The module's options and the run-time estimates over the drive mask. */
#include <stdio.h>
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

/* Holds the module's shared state, fills its test kind and drive mask from the option text, and
   estimates how long a test will take. DiskApplyOptions acts on each option as it meets it, so
   those before a refused one have already taken effect. DiskGetDstTime works from the drive count,
   self-test times and Content stored in gDisk, which must be filled beforehand. */
DISK_STATE gDisk;

DISK_OPTIONS_OUTCOME DiskApplyOptions(const CHAR16 *Options)
{
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    CHAR8 *cursor = text, *name, *value;
    UINT32 counted = 0;
    /* The kind falls back to SMART on each call, but the mask changes only when a drives option is
       given. */
    gDisk.Kind = DiskKindSmart;
    for (;;) {
        if (UdmNextOption(&cursor, &name, &value) == UDM_OPTION_NONE)
            break;
        UdmPrintDebug("parsed option -%s='%s'\r\n", name, value ? value : "");
        /* Handled before the count, so a debug option alone still ends in the usage text and a
           refusal. */
        if (!strcmp(name, "debug") || !strcmp(name, "dbg")) {
            gUdm.DebugLevel = UdmDebugLevelText(value);
            continue;
        }
        ++counted;
        if (!strcmp(name, "-help") || !strcmp(name, "help") || !strcmp(name, "h") || !strcmp(name, "?") ||
            !strcmp(name, "usage")) {
            UdmPrintUsage(value);
            gUdm.Echo = FALSE;
            return DiskOptionsHelpOnly;
        } else if (!strcmp(name, "version") || !strcmp(name, "ver") || !strcmp(name, "v")) {
            UdmPrintInfo("Version %s\r\n", gUdm.Descriptor->Version);
            gUdm.Echo = FALSE;
            return DiskOptionsHelpOnly;
        } else if (!strcmp(name, "catalog") || !strcmp(name, "cat")) {
            UdmPrintCatalog(value);
            if (!value || !*value)
                gUdm.Echo = FALSE;
            return DiskOptionsHelpOnly;
        } else if (!strcmp(name, "test") || !strcmp(name, "t") || !strcmp(name, "subtest")) {
            snprintf(gUdm.SelectedTest, sizeof gUdm.SelectedTest, "%s", value ? value : "");
            UdmLowerAscii(gUdm.SelectedTest);
            UdmPrintDebug("test option -test = '%s'\r\n", gUdm.SelectedTest);
            /* The position in this list is stored as the kind, so the order has to match the
               DiskKind constants. An unknown name leaves the kind as it was. */
            static const CHAR8 *const kinds[] = {"smart", "short", "optimized", "long", "raw"};
            for (UINT32 k = 0; value && k < sizeof kinds / sizeof kinds[0]; ++k)
                if (!strcmp(value, kinds[k]))
                    gDisk.Kind = k;
        } else if (!strcmp(name, "drives")) {
            if (!DiskParseDriveList(value, gDisk.Mask, gDisk.Count))
                return DiskOptionsRefused;
            UdmPrintDebug("drives option = '%s'\r\n", value ? value : "");
        } else {
            UdmPrintError("unsupported command line option: %s\r\n", name);
            return DiskOptionsRefused;
        }
    }
    if (!counted) {
        UdmPrintUsage(NULL);
        return DiskOptionsRefused;
    }
    return DiskOptionsRun;
}

UINT32 DiskGetDstTime(const UINT8 *Mask, UINT32 Kind)
{
    if (!gDisk.Count) {
        UdmPrintEngine("SysDiagsDiskGetDSTTime(): No drive is installed.\n");
        return 0;
    }
    if (Kind > DiskKindRaw) {
        UdmPrintEngine("SysDiagsDiskGetDSTTime(): Invalid DiskSubTestId-(%u).\n", Kind);
        return 0;
    }
    if (Kind == DiskKindSmart)
        return 0;
    if (Kind == DiskKindOptimized) {
        /* 600 equals the optimized read's time budget, so progress reaches 100 percent as the
           budget runs out. With nothing to read the estimate is 1, not 0. */
        for (UINT32 i = 0; i < gDisk.Count; ++i)
            if (DiskMaskTest(Mask, i) && gDisk.Drives[i].Content)
                return 600;
        return 1;
    }
    UINT32 most = 0;
    BOOLEAN any = FALSE;
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        if (!DiskMaskTest(Mask, i))
            continue;
        any = TRUE;
        UINT32 t = Kind == DiskKindShort ? gDisk.Drives[i].ShortSeconds : gDisk.Drives[i].ExtendedSeconds;
        /* Takes the longest time, not the sum: drives of 60 and 120 seconds give 121 with the
           added second. 0 is returned only when no installed drive is selected. */
        most = t > most ? t : most;
    }
    return any ? most + 1 : 0;
}

VOID DiskNow(EFI_TIME *T)
{
    /* Without a working clock the caller gets an all-zero time instead of leftover memory. */
    if (!gRT->GetTime || EFI_ERROR(gRT->GetTime(T, NULL)))
        memset(T, 0, sizeof *T);
}
