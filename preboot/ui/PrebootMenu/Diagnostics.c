/* "9:Diagnostics": the loaded test modules with their enable and mode choices, the run of the
   selected tests through the diagnostics dispatcher with a running indicator and a cancel key,
   and the results with their failure explanations. */
#include <string.h>

#include "MenuInternal.h"
#include "PbLib.h"
#include "Protocol/OperationProgress.h"
#include "Protocol/Udm.h"
#include "PrebootVars.h"

#define MAX_TESTS 30u
#define MAX_MODES 6u
#define MAX_LINES (1u + MAX_TESTS + MAX_MODES + 1u)
#define NAME_CHARS 17u
#define TICK_100NS 6600000ull

#define ICON_EMPTY 1
#define ICON_CHECKED 2
#define ICON_PASS 3
#define ICON_FAIL 4
#define ICON_WARNING 5
#define ICON_COLLAPSED 8
#define ICON_EXPANDED 9
#define ICON_RADIO_OFF 12
#define ICON_RADIO_ON 13

typedef struct TEST_ENTRY TEST_ENTRY;

/* Each line's context starts with the menu's context head (RegisterExeToNode fills it). */
typedef struct {
    MENU_CONTEXT Head;
    const CHAR8 *Label;
    UINT32 Type;
    BOOLEAN Available;
    const CHAR8 *Help;
    TEST_ENTRY *Test;
    MENU_NODE *Node;
} MODE_ENTRY;

struct TEST_ENTRY {
    MENU_CONTEXT Head;
    CHAR16 Name[UDM_TEST_NAME_BYTES / 2];
    CHAR8 Full[UDM_TEST_NAME_BYTES / 2];
    CHAR8 Ascii[NAME_CHARS + 1]; /* cut for the lines */
    BOOLEAN Enabled, Expanded;
    UINT32 Mode, ModeCount;
    UINT32 Result, Error;
    MODE_ENTRY Modes[MAX_MODES];
    MENU_NODE *Node, *ResultNode;
};

typedef struct {
    TEST_ENTRY Tests[MAX_TESTS];
    UINT32 Count;
    MENU_NODE *Title, *Run;
    MENU_NODE *Lines[MAX_LINES + 1];
    UINT32 LineCount;
    volatile BOOLEAN Cancel;
    OPERATION_PROGRESS_PROTOCOL *Progress;
} DIAG_SCREEN;

static DIAG_SCREEN gDiag;

typedef struct {
    const CHAR8 *Label;
    UINT32 Type;
    BOOLEAN NeedsSmart;
    const CHAR8 *Help;
} MODE_ROW;

static const MODE_ROW gDiskModes[] = {
    {"    a) Do Not Run", 0, FALSE, "Skip the diagnostic disk test."},
    {"    b) Short", 0, TRUE, "Run the drive's short firmware self test. Estimated time is 3 minutes."},
    {"    c) Long", 1, TRUE, "Run the drive's long firmware self test. Estimated time is 1 hour."},
    {"    d) Optimized", 2, FALSE, "Run a test that checks active sectors. Estimated time is 10 minutes."},
    {"    e) Raw", 3, FALSE, "Run a test that checks every sector on the disk. Estimated time is 30 minutes."},
    {"    f) Smart", 4, TRUE, "Run a test that checks the drive's SMART status. Estimated time is 30 seconds."},
};
static const MODE_ROW gMemoryModes[] = {
    {"    a) Do Not Run", 0, FALSE, "Skip the diagnostic memory test."},
    {"    b) Short", 0, FALSE, "Run a short memory test. Estimated time is 4 minutes."},
    {"    c) Long", 1, FALSE, "Run a long memory test. Estimated time is 20 minutes."},
};

/* A failure explanation: codes in ranges [First, Last]; a row without ranges matches code 0. */
typedef struct {
    const CHAR8 *Test;
    UINT32 Ranges[4][2];
    UINT32 RangeCount;
    const CHAR8 *Text;
} EXPLANATION;

static const EXPLANATION gExplanations[] = {
    {"Disk", {{0, 0}}, 0, "The disk test failed."},
    {"Disk", {{0x301, 0x302}, {0x309, 0x30E}}, 2, "A SMART failure was detected."},
    {"Disk", {{0x303, 0x304}, {0x30F, 0x314}}, 2, "A Short DST failure was detected."},
    {"Disk", {{0x307, 0x308}, {0x31B, 0x320}}, 2, "An Optimized DST failure was detected."},
    {"Disk", {{0x305, 0x306}, {0x315, 0x31A}}, 2, "A Long DST failure was detected."},
    {"Disk", {{0x3F1, 0x3F8}}, 1, "A Drive failure was detected."},
    {"Memory", {{0, 0}}, 0, "The memory test was not able to execute."},
    {"Memory", {{0x80010200, 0x80010202}}, 1, "A memory error was detected."},
    {"ICB", {{0, 0}}, 0, "The ICB connection test was not able to execute."},
    {"ICB", {{0x80000001, 0x80000001}}, 1, "An ICB error was detected."},
    {"ICB", {{0x80000002, 0x80000002}}, 1, "The ICB cannot be found."},
    {"ICB", {{0x80000003, 0x80000003}}, 1, "Writing to the ICB failed."},
    {"ICB", {{0x80000004, 0x80000004}}, 1, "Reading from the ICB failed"},
    {"ICB", {{0x80000005, 0x80000005}}, 1, "ICB delete failed."},
    {"CPB", {{0, 0}}, 0, "The cpb connection test was not able to execute."},
    {"CPB", {{0x80000001, 0x80000001}}, 1, "Copy Processor Board failure."},
    {"CPB", {{0x80000002, 0x80000002}}, 1, "A PCI Read error occurred."},
    {"CPB", {{0x80000003, 0x80000003}}, 1, "A Copy Processor Board was not located."},
    {"Interconnect", {{0, 0}}, 0, "The Interconnections test was not able to execute."},
    {"Interconnect", {{1, 1}}, 1, "An I2C failure was detected."},
    {"Interconnect", {{2, 2}}, 1, "A boot disk failure was detected."},
    {"Interconnect", {{3, 3}}, 1, "An I2C failure was detected and a boot disk failure was detected."},
    {"Interconnect", {{4, 4}}, 1, "No control panel was detected."},
    {"Interconnect", {{5, 5}}, 1, "An I2C failure was detected and no control panel was detected."},
    {"Interconnect", {{6, 6}}, 1, "A boot disk failure was detected and no control panel was detected."},
    {"Interconnect",
     {{7, 7}},
     1,
     "An I2C failure was detected, a boot disk failure was detected, and no control panel was detected."},
};

static BOOLEAN named(const TEST_ENTRY *T, const CHAR8 *Name) { return strcmp(T->Ascii, Name) == 0; }

static VOID setIcon(MENU_NODE *Node, UINTN At, CHAR8 Icon)
{
    if (Node && Node->Strings && At < MENU_TEXT_CHARS)
        Node->Strings->MenuText[At] = Icon;
}

static BOOLEAN smartSupported(VOID)
{
    UINT16 v = 0;
    return !EFI_ERROR(MenuGetVar(u"SmartSupport", PvDiskStatusVendor, &v, sizeof v)) && v == 1;
}

/* The icons of a test line and its mode lines as the entry's state has them. */
static VOID showTest(TEST_ENTRY *T)
{
    setIcon(T->Node, 0, T->Enabled ? ICON_CHECKED : ICON_EMPTY);
    if (T->ModeCount)
        setIcon(T->Node, 15, T->Expanded ? ICON_EXPANDED : ICON_COLLAPSED);
    for (UINT32 m = 0; m < T->ModeCount; ++m)
        setIcon(T->Modes[m].Node, 2, m == T->Mode ? ICON_RADIO_ON : ICON_RADIO_OFF);
}

/* The screen's lines: the title, each test with an expanded test's modes below it, Run Selected. */
static VOID layout(VOID)
{
    UINT32 n = 0;
    gDiag.Lines[n++] = gDiag.Title;
    for (UINT32 t = 0; t < gDiag.Count; ++t) {
        TEST_ENTRY *T = &gDiag.Tests[t];
        gDiag.Lines[n++] = T->Node;
        for (UINT32 m = 0; T->Expanded && m < T->ModeCount; ++m)
            gDiag.Lines[n++] = T->Modes[m].Node;
    }
    gDiag.Lines[n++] = gDiag.Run;
    gDiag.Lines[n] = NULL;
    gDiag.LineCount = n;
}

static EFI_STATUS testLine(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    TEST_ENTRY *T = Context;
    if (Event == MEC_STATUS || Event == MEC_INIT) {
        showTest(T);
        return EFI_SUCCESS;
    }
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    if (T->Expanded) {
        T->Expanded = FALSE;
    } else {
        BOOLEAN aboveCollapsed = FALSE;
        for (UINT32 i = 0; i < gDiag.Count; ++i) {
            TEST_ENTRY *o = &gDiag.Tests[i];
            if (o != T && o->Expanded) {
                o->Expanded = FALSE;
                showTest(o);
                aboveCollapsed |= o < T;
            }
        }
        if (T->ModeCount) {
            T->Expanded = TRUE;
            T->Enabled = T->Mode != 0;
        } else {
            T->Enabled = !T->Enabled;
        }
        if (aboveCollapsed)
            ListSelectNode(T->Node);
    }
    showTest(T);
    layout();
    ListRefresh();
    return EFI_SUCCESS;
}

static EFI_STATUS modeLine(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    MODE_ENTRY *M = Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    if (!M->Available) {
        MessageDialog(u"Selection not", u"Available");
        ListRefresh();
        return EFI_SUCCESS;
    }
    TEST_ENTRY *T = M->Test;
    T->Mode = (UINT32)(M - T->Modes);
    T->Enabled = T->Mode != 0;
    if (T->Mode == 0) {
        T->Expanded = FALSE;
        ListSelectNode(T->Node);
    }
    showTest(T);
    layout();
    ListRefresh();
    return EFI_SUCCESS;
}

static const EXPLANATION *explain(const TEST_ENTRY *T, BOOLEAN *Known)
{
    *Known = FALSE;
    for (UINTN i = 0; i < sizeof gExplanations / sizeof gExplanations[0]; ++i) {
        const EXPLANATION *e = &gExplanations[i];
        if (!named(T, e->Test))
            continue;
        *Known = TRUE;
        if (!e->RangeCount && T->Error == 0)
            return e;
        for (UINT32 r = 0; r < e->RangeCount; ++r)
            if (T->Error >= e->Ranges[r][0] && T->Error <= e->Ranges[r][1])
                return e;
    }
    return NULL;
}

static EFI_STATUS resultLine(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    TEST_ENTRY *T = Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    BOOLEAN known = FALSE;
    const EXPLANATION *e = explain(T, &known);
    if (!known)
        return EFI_NOT_FOUND;
    CHAR8 text[NAME_CHARS + MENU_HELP_CHARS + 4];
    CHAR8 title[NAME_CHARS + 8];
    PbFormat(title, sizeof title, "  %s Results", T->Ascii);
    title[NAME_CHARS] = 0;
    const CHAR8 *body = T->Result != UDM_RESULT_PASSED && e ? e->Text : T->ResultNode->Strings->HelpText;
    /* the title fills the help viewer's first line, the text follows on the next; the viewer
       drops the title's two leading blanks, so it is padded by two more */
    PbFormat(text, sizeof text, "%-19s%s", title, body);
    ShowHelp(text, FALSE);
    ListRefresh();
    return EFI_SUCCESS;
}

static VOID EFIAPI progress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action)
{
    (VOID) SecondsRemaining;
    if (Action)
        *Action = gDiag.Cancel ? UDM_ACTION_CANCEL : UDM_ACTION_CONTINUE;
    if (gDiag.Progress)
        gDiag.Progress->StatusProgress(gDiag.Progress, Percent, NULL);
}

static VOID EFIAPI tick(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    UINT32 *turn = Context;
    EFI_INPUT_KEY k;
    if (gST->ConIn && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &k)) &&
        (k.UnicodeChar == u'C' || k.UnicodeChar == u'X' || k.UnicodeChar == u'c' || k.ScanCode == 0x6E))
        gDiag.Cancel = TRUE;
    static const CHAR8 *const dots[] = {"", ".", "..", "..."};
    if (gDiag.Progress)
        gDiag.Progress->StatusPrintAscii(gDiag.Progress, (CHAR8 *)"%c %a%a", 0x81,
                                         gDiag.Cancel ? "Cancelling" : "Running", dots[*turn % 4]);
    ++*turn;
}

/* The results list, in test order, up to a cancelled test. */
static VOID showResults(VOID)
{
    MENU_NODE *lines[MAX_TESTS + 2];
    UINT32 n = 0;
    MENU_NODE *title = NewListNode();
    if (!title)
        return;
    SetNodeStrings(title, 0, "     Results    ", "Results of diagnostic tests.");
    title->FirstLineNotSelectable = 1;
    lines[n++] = title;
    for (UINT32 t = 0; t < gDiag.Count; ++t) {
        TEST_ENTRY *T = &gDiag.Tests[t];
        if (T->Result == UDM_RESULT_SKIPPED || !T->Enabled)
            continue;
        if (T->Result == UDM_RESULT_CANCELLED)
            break; /* a test the cancel kept from running is listed with its result 0 */
        CHAR8 text[NAME_CHARS + 4];
        PbFormat(text, sizeof text, "  %s", T->Ascii);
        const CHAR8 *help = T->Result == UDM_RESULT_PASSED   ? "Pass - The hardware is functioning properly."
                            : T->Result == UDM_RESULT_FAILED ? "Fail - Contact QV Support."
                                                             : "Warning - Possible configuration problem.";
        MENU_NODE *r = NewListNode();
        if (!r)
            break;
        SetNodeStrings(r, 0, text, help);
        setIcon(r, 0,
                T->Result == UDM_RESULT_PASSED   ? ICON_PASS
                : T->Result == UDM_RESULT_FAILED ? ICON_FAIL
                                                 : ICON_WARNING);
        RegisterExeToNode(r, T, 0, resultLine);
        T->ResultNode = r;
        lines[n++] = r;
    }
    lines[n] = NULL;
    if (n > 1) {
        LIST_STATE st = {1, 0, FALSE};
        ListScreen(lines, &st, n);
    }
    for (UINT32 i = 0; i < n; ++i) {
        if (lines[i]->Strings)
            PbFree(lines[i]->Strings);
        PbFree(lines[i]);
    }
    for (UINT32 t = 0; t < gDiag.Count; ++t)
        gDiag.Tests[t].ResultNode = NULL;
}

static EFI_STATUS runSelected(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    static EFI_GUID dispatcherGuid = UDM_DISPATCHER_PROTOCOL_GUID, progressGuid = OPERATION_PROGRESS_PROTOCOL_GUID;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    for (UINT32 t = 0; t < gDiag.Count; ++t)
        gDiag.Tests[t].Result = gDiag.Tests[t].Error = 0;
    UDM_DISPATCHER_PROTOCOL *d = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&dispatcherGuid, NULL, (VOID **)&d);
    if (EFI_ERROR(s))
        return s;
    d->RegisterProgressCallback(d, progress);
    gDiag.Progress = NULL;
    gBS->LocateProtocol(&progressGuid, NULL, (VOID **)&gDiag.Progress);
    if (gDiag.Progress)
        gDiag.Progress->StatusPrintAscii(gDiag.Progress, (CHAR8 *)"");
    gDiag.Cancel = FALSE;
    UINT32 turn = 0;
    EFI_EVENT ticker = NULL;
    if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, tick, &turn, &ticker)))
        gBS->SetTimer(ticker, TimerPeriodic, TICK_100NS);
    for (UINT32 t = 0; t < gDiag.Count && !EFI_ERROR(s); ++t) {
        TEST_ENTRY *T = &gDiag.Tests[t];
        if (!T->Enabled) {
            T->Result = UDM_RESULT_SKIPPED;
            continue;
        }
        CHAR8 text[UDM_TEST_NAME_BYTES + 24];
        if (T->ModeCount)
            PbFormat(text, sizeof text, " %s (%s)", T->Full, T->Modes[T->Mode].Label + 7);
        else
            PbFormat(text, sizeof text, " %s", T->Full);
        CHAR16 title[UDM_TEST_NAME_BYTES + 24];
        PbAsciiToStr(text, title, sizeof title / sizeof title[0]);
        if (gDiag.Progress)
            gDiag.Progress->StatusBegin(gDiag.Progress, 0, title);
        UINT32 type = T->ModeCount ? T->Modes[T->Mode].Type : 0;
        s = d->RunTest(d, T->Name, type, &T->Result, &T->Error);
        if (gDiag.Cancel)
            break;
    }
    if (ticker) {
        gBS->SetTimer(ticker, TimerCancel, 0);
        gBS->CloseEvent(ticker);
    }
    if (!EFI_ERROR(s))
        showResults();
    gDiag.Cancel = FALSE;
    ListRefresh();
    return s;
}

static MENU_NODE *line(const CHAR8 *Text, const CHAR8 *Help, VOID *Context, MENU_ACTION Action)
{
    MENU_NODE *n = NewListNode();
    if (!n)
        return NULL;
    SetNodeStrings(n, 0, Text, Help);
    if (Action)
        RegisterExeToNode(n, Context, 0, Action);
    return n;
}

static VOID freeScreen(VOID)
{
    for (UINT32 t = 0; t < gDiag.Count; ++t) {
        TEST_ENTRY *T = &gDiag.Tests[t];
        for (UINT32 m = 0; m < T->ModeCount; ++m)
            if (T->Modes[m].Node) {
                PbFree(T->Modes[m].Node->Strings);
                PbFree(T->Modes[m].Node);
            }
        if (T->Node) {
            PbFree(T->Node->Strings);
            PbFree(T->Node);
        }
    }
    if (gDiag.Run)
        PbFree(gDiag.Run->Context); /* made for it by RegisterExeToNode */
    MENU_NODE *own[] = {gDiag.Title, gDiag.Run};
    for (UINTN i = 0; i < 2; ++i)
        if (own[i]) {
            PbFree(own[i]->Strings);
            PbFree(own[i]);
        }
    memset(&gDiag, 0, sizeof gDiag);
}

static VOID addModes(TEST_ENTRY *T, const MODE_ROW *Rows, UINT32 Count, BOOLEAN Smart)
{
    for (UINT32 m = 0; m < Count && m < MAX_MODES; ++m) {
        MODE_ENTRY *M = &T->Modes[m];
        M->Label = Rows[m].Label;
        M->Type = Rows[m].Type;
        M->Available = !Rows[m].NeedsSmart || Smart;
        M->Help = Rows[m].Help;
        M->Test = T;
        M->Node = line(M->Label, M->Help, M, modeLine);
    }
    T->ModeCount = Count;
}

static EFI_STATUS diagnosticsItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    static EFI_GUID dispatcherGuid = UDM_DISPATCHER_PROTOCOL_GUID;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    UDM_DISPATCHER_PROTOCOL *d = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&dispatcherGuid, NULL, (VOID **)&d);
    if (EFI_ERROR(s))
        return s;
    UINTN nameSize = 0, count = 0;
    s = d->GetTestList(d, &nameSize, &count, NULL);
    if (s == EFI_NOT_FOUND) { /* no test module loaded: the list without tests */
        count = 0;
        s = EFI_SUCCESS;
    }
    if (s != EFI_BUFFER_TOO_SMALL && !(s == EFI_SUCCESS && count == 0)) {
        PbPrint("Failed to get BUFFER TOO SMALL - exit\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    freeScreen();
    CHAR16 **names = NULL;
    if (count) {
        names = PbAllocZero(count * sizeof *names);
        for (UINTN i = 0; names && i < count; ++i)
            if (!(names[i] = PbAllocZero(nameSize + sizeof(CHAR16))))
                s = EFI_OUT_OF_RESOURCES;
        if (!names)
            return EFI_OUT_OF_RESOURCES;
        UINTN listed = count;
        if (s != EFI_OUT_OF_RESOURCES)
            s = d->GetTestList(d, &nameSize, &listed, names);
        if (!EFI_ERROR(s))
            count = listed < count ? listed : count;
    }
    BOOLEAN smart = smartSupported();
    for (UINTN i = 0; !EFI_ERROR(s) && i < count && gDiag.Count < MAX_TESTS; ++i) {
        TEST_ENTRY *T = &gDiag.Tests[gDiag.Count];
        UINTN c = 0;
        for (; c + 1 < sizeof T->Name / sizeof T->Name[0] && names[i][c]; ++c)
            T->Name[c] = names[i][c];
        for (UINTN a = 0; a < c; ++a)
            T->Full[a] = T->Name[a] < 0x80 ? (CHAR8)T->Name[a] : '?';
        memcpy(T->Ascii, T->Full, NAME_CHARS);
        T->Enabled = TRUE;
        CHAR8 text[NAME_CHARS + 1];
        PbFormat(text, sizeof text, " %d)%s", (int)(gDiag.Count + 1), T->Ascii);
        const CHAR8 *help = named(T, "Disk") || named(T, "Memory") ? "Select test to expand a list of test modes."
                            : named(T, "CPB")          ? "Test connection to scanner hardware, if applicable."
                            : named(T, "ICB")          ? "Test communication with the Interconnect Board."
                            : named(T, "Interconnect") ? "Test board connections to primary disk, display, and "
                                                         "other system components."
                                                       : "Select test to enable or disable execution.";
        T->Node = line(text, help, T, testLine);
        if (named(T, "Disk")) {
            addModes(T, gDiskModes, sizeof gDiskModes / sizeof gDiskModes[0], smart);
            T->Mode = smart ? 1 : 3;
        } else if (named(T, "Memory")) {
            addModes(T, gMemoryModes, sizeof gMemoryModes / sizeof gMemoryModes[0], smart);
            T->Mode = 1;
        }
        if (T->ModeCount && T->Node && T->Node->Strings) /* room for the marker at 15 */
            for (UINTN k = PbAsciiLen(T->Node->Strings->MenuText); k < 16; ++k)
                T->Node->Strings->MenuText[k] = ' ';
        showTest(T);
        ++gDiag.Count;
    }
    for (UINTN i = 0; names && i < count; ++i)
        PbFree(names[i]);
    PbFree(names);
    if (EFI_ERROR(s)) {
        freeScreen();
        return s;
    }
    gDiag.Title = line("   Diagnostics    ", "", NULL, NULL);
    if (gDiag.Title)
        gDiag.Title->FirstLineNotSelectable = 1;
    gDiag.Run = line("  Run Selected", "Select \"Run Selected\" to run all selected diagnostic tests in order.", NULL,
                     runSelected);
    if (!gDiag.Title || !gDiag.Run) {
        freeScreen();
        return EFI_OUT_OF_RESOURCES;
    }
    layout();
    LIST_STATE st = {1, 0, FALSE};
    ListScreen(gDiag.Lines, &st, MAX_LINES);
    freeScreen();
    return EFI_SUCCESS;
}

VOID RegisterDiagnosticsItem(VOID)
{
    MENU_NODE *n = RegisterNewMenuItem(1, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (!n)
        return;
    SetNodeStrings(n, 0, "9:Diagnostics",
                   "Select \"Diagnostics\" to specify diagnostics options and run diagnostic tests.");
    RegisterExeToNode(n, NULL, 0, diagnosticsItem);
}
