/* "B:System Triage": the copy-logs disclosure with its two check boxes; and the preboot event
   log over the variables "Log00" to "Log31". */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"

/* ---- The event log ---- */

VOID WriteEventLog(UINT8 Area, UINT8 Sub, UINT8 Code, UINT8 Extra, const CHAR8 *Text)
{
    EFI_STATUS s = PvLogEvent((UINT32)Extra << 24 | (UINT32)Area << 16 | (UINT32)Sub << 8 | Code, Text);
    if (EFI_ERROR(s) && s != EFI_VOLUME_FULL && s != EFI_INVALID_PARAMETER)
        PbPrint("WriteEventLog: %s\n", PbStatusName(s));
}

/* ---- Copy Logs ---- */

#define DISCLOSURE_LINES 40u
#define BOX_EMPTY 1
#define BOX_CHECKED 2
#define MARK_COLLAPSED 8
#define MARK_EXPANDED 9

static const CHAR8 gDisclosure[] =
    "This action will export product event logs and software version numbers to a USB storage device. The "
    "exported data might contain personally identifiable information such as usernames or IP addresses. If you "
    "send this data to QV, QV uses this data only to understand the issue that your product is having and to "
    "improve future versions of the product software.";

typedef struct {
    MENU_NODE *Lines[DISCLOSURE_LINES + 2]; /* the heading, the text */
    UINT32 LineCount;
    MENU_NODE *ShowNext, *Accept;
} COPY_LOGS;

static COPY_LOGS gCopy;

static VOID setBox(MENU_NODE *Node, BOOLEAN Checked)
{
    if (Node && Node->Strings)
        Node->Strings->MenuText[1] = Checked ? BOX_CHECKED : BOX_EMPTY;
}

static EFI_STATUS showNextItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    UINT8 v = 1;
    if (EFI_ERROR(MenuGetVar(u"CopyLogs", PvPlatformVendor, &v, sizeof v)))
        v = 1;
    v = v ? 0 : 1;
    if (!EFI_ERROR(MenuSetVar(u"CopyLogs", PvPlatformVendor, PV_ATTR_NV_BS_RT, &v, sizeof v)))
        setBox(gCopy.ShowNext, v == 1);
    return EFI_SUCCESS;
}

static EFI_STATUS acceptItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    UINT32 v = 0;
    if (EFI_ERROR(MenuGetVar(u"ShellDiagnostics", PvPlatformVendor, &v, sizeof v)))
        v = 0;
    v = v == 1 ? 0 : 1;
    if (!EFI_ERROR(MenuSetVar(u"ShellDiagnostics", PvPlatformVendor, PV_ATTR_NV_BS_RT, &v, sizeof v)))
        setBox(gCopy.Accept, v == 1);
    return EFI_SUCCESS;
}

static MENU_NODE *listNode(const CHAR8 *Text, const CHAR8 *Help, BOOLEAN Heading)
{
    MENU_NODE *n = NewListNode();
    if (!n)
        return NULL;
    SetNodeStrings(n, 0, Text, Help);
    n->FirstLineNotSelectable = Heading ? 1 : 0;
    return n;
}

/* The disclosure's lines and the two boxes, built once per tree. */
static VOID buildDisclosure(VOID)
{
    static CHAR8 wrapped[DISCLOSURE_LINES][MENU_LINE_CHARS + 1];
    memset(&gCopy, 0, sizeof gCopy);
    gCopy.Lines[0] = listNode("   Copy Logs     ", "", TRUE);
    gCopy.Lines[1] = listNode("   Disclosure    ", "", TRUE);
    UINT32 n = WrapLines(gDisclosure, wrapped, DISCLOSURE_LINES);
    gCopy.LineCount = 2;
    for (UINT32 i = 0; i < n; ++i) {
        MENU_NODE *l = listNode(wrapped[i], "", FALSE);
        if (l)
            gCopy.Lines[gCopy.LineCount++] = l;
    }
    gCopy.ShowNext =
        listNode("  Show Next Time ", "Uncheck \"Show Next Time\" to hide the privacy agreement next time.", FALSE);
    gCopy.Accept =
        listNode("  Accept/Download",
                 "Check \"Accept Download\" to agree to the privacy agreement and copy the data logs.", FALSE);
    if (gCopy.ShowNext)
        RegisterExeToNode(gCopy.ShowNext, NULL, 0, showNextItem);
    if (gCopy.Accept)
        RegisterExeToNode(gCopy.Accept, NULL, 0, acceptItem);
}

static EFI_STATUS copyLogsItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    UINT32 diag = 0;
    if (EFI_ERROR(MenuGetVar(u"ShellDiagnostics", PvPlatformVendor, &diag, sizeof diag))) {
        diag = 0;
        MenuSetVar(u"ShellDiagnostics", PvPlatformVendor, PV_ATTR_NV_BS_RT, &diag, sizeof diag);
    }
    setBox(gCopy.Accept, diag == 1);
    UINT8 copy = 1;
    EFI_STATUS result = MenuGetVar(u"CopyLogs", PvPlatformVendor, &copy, sizeof copy);
    if (EFI_ERROR(result)) {
        copy = 1;
        result = MenuSetVar(u"CopyLogs", PvPlatformVendor, PV_ATTR_NV_BS_RT, &copy, sizeof copy);
    }
    BOOLEAN full = copy == 1;
    setBox(gCopy.ShowNext, full);
    if (gCopy.Lines[1] && gCopy.Lines[1]->Strings)
        gCopy.Lines[1]->Strings->MenuText[1] = full ? MARK_EXPANDED : MARK_COLLAPSED;
    MENU_NODE *nodes[DISCLOSURE_LINES + 5];
    UINT32 count = 0;
    for (UINT32 i = 0; i < (full ? gCopy.LineCount : 2); ++i)
        if (gCopy.Lines[i])
            nodes[count++] = gCopy.Lines[i];
    UINT32 start = count;
    if (gCopy.ShowNext)
        nodes[count++] = gCopy.ShowNext;
    if (gCopy.Accept)
        nodes[count++] = gCopy.Accept;
    nodes[count] = NULL;
    LIST_STATE st = {start, start > 0 ? start - 1 : 0, FALSE};
    ListScreen(nodes, &st, count);
    return result;
}

VOID RegisterCopyLogs(VOID)
{
    MENU_NODE *m = RegisterNewMenuItem(1, 21, MENU_SUBMENU, 0);
    if (!m) {
        PbPrint("CopyLogsInit - Error registering new menu item.\n");
        return;
    }
    SetNodeStrings(m, 0, "B:System Triage", "Select \"System Triage\" for ways to help diagnose system failures.");
    MENU_NODE *n = RegisterNewMenuItem(21, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (!n) {
        PbPrint("CopyLogsInit - Error registering new menu item.\n");
        return;
    }
    SetNodeStrings(n, 0, "1:Copy Logs",
                   "Select \"Copy Logs\" to copy QV logs to a USB thumbdrive for QV customer support.");
    buildDisclosure();
    RegisterExeToNode(n, NULL, MEC_INIT, copyLogsItem);
}
