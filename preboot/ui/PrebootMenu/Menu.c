/* The menu engine: nodes, registration, the key reader, navigation, access checks, item actions,
   the help viewer and the standard dialogs and lists. */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootMenu.h"
#include "PvAccess.h"
#include "UefiGraphics.h"
#include "UefiPlatform.h"

// clang-format off
#define EFI_SHELL_FILE_GUID {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}}
// clang-format on
#define SECTION_PE32 0x10
#define HELP_CHARS 540u
#define HELP_LINES 29u
#define CTRL_F 6
#define SCAN_ESC 0x17

static EFI_GUID gShellFileGuid = EFI_SHELL_FILE_GUID;
static EFI_GUID gPointerGuid = EFI_ABSOLUTE_POINTER_PROTOCOL_GUID;
static EFI_GUID gFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

const PANEL_API gPanelApi = {ShowProgress, ShowLine, ShowImage};

static MENU_NODE *gSubMenuNodes[MENU_IDS];
static UINT32 gNextActionId = MENU_FIRST_ACTION_ID;
static BOOLEAN gStopped;
static UINT32 gPendingBack;
static struct {
    UINT32 MenuId, ParentId, Selected, First;
} gState;
BOOLEAN gWaitingForInput;
/* ListScreen's requests */
static BOOLEAN gListRefresh;
static MENU_NODE *gListSelect;

static VOID stop(const CHAR8 *Message)
{
    PbPrint("%s\n", Message);
    gStopped = TRUE;
}

BOOLEAN MenuStopped(VOID) { return gStopped; }

MENU_NODE *MenuById(UINT32 MenuId) { return MenuId < MENU_IDS ? gSubMenuNodes[MenuId] : NULL; }

static UINT32 childCount(const MENU_NODE *Menu)
{
    UINT32 n = 0;
    while (n < MENU_SLOTS && Menu->Children[n])
        ++n;
    return n;
}

/* ---- Registration ---- */

MENU_NODE *NewRootMenu(VOID)
{
    MENU_NODE *root = PbAllocZero(sizeof *root);
    MENU_NODE **children = PbAllocZero(MENU_SLOTS * sizeof *children);
    if (!root || !children) {
        PbFree(root);
        PbFree(children);
        return NULL;
    }
    root->Signature = MENU_NODE_SIGNATURE;
    root->Type = MENU_SUBMENU;
    root->Children = children;
    children[0] = root;
    gSubMenuNodes[0] = root;
    return root;
}

MENU_NODE *RegisterNewMenuItem(UINT32 ParentMenuId, UINT32 MenuId, UINT32 Type, UINT32 AccessFlags)
{
    if (Type != MENU_SUBMENU && Type != SUB_EXE_NODE) {
        PbPrint("Error: RegisterNewMenuItem: Unknown Type %d\n", (int)Type);
        return NULL;
    }
    const CHAR8 *kind = Type == SUB_EXE_NODE ? "SUB_EXE_NODE " : "";
    MENU_NODE *parent = MenuById(ParentMenuId);
    if (!parent) {
        PbPrint("Error: RegisterNewMenuItem: %sSubMenuNodes[%d] is NULL\n", kind, (int)ParentMenuId);
        return NULL;
    }
    UINT32 at = childCount(parent);
    if (at >= MENU_SLOTS) {
        PbPrint("Error: RegisterNewMenuItem: %sSubMenuNodes[%d] is FULL \n", kind, (int)ParentMenuId);
        return NULL;
    }
    if (Type == MENU_SUBMENU && MenuId >= MENU_IDS) {
        PbPrint("Error: RegisterNewMenuItem: menu id %d out of range\n", (int)MenuId);
        return NULL;
    }
    MENU_NODE *node = PbAllocZero(sizeof *node);
    if (!node)
        return NULL;
    node->AccessFlags = AccessFlags;
    node->ParentId = ParentMenuId;
    if (Type == MENU_SUBMENU) {
        node->Signature = MENU_NODE_SIGNATURE;
        node->Type = MENU_SUBMENU;
        node->Id = MenuId;
        node->Children = PbAllocZero(MENU_SLOTS * sizeof *node->Children);
        if (!node->Children) {
            PbFree(node);
            return NULL;
        }
        node->Children[0] = node;
        if (gSubMenuNodes[MenuId])
            PbPrint("Error: RegisterNewMenuItem: SubMenuNodes[%d] is not NULL (Should be) \n", (int)MenuId);
        else
            gSubMenuNodes[MenuId] = node;
    } else {
        node->Signature = SUB_EXE_NODE_SIGNATURE;
        node->Type = SUB_EXE_NODE;
        node->Id = gNextActionId++;
        node->FirstLineNotSelectable = MenuId == MENU_MARK_HEADING ? 1 : 0;
    }
    parent->Children[at] = node;
    return node;
}

static BOOLEAN validNode(const MENU_NODE *Node)
{
    return Node->Signature == MENU_NODE_SIGNATURE || Node->Signature == SUB_EXE_NODE_SIGNATURE;
}

UINTN SetNodeStrings(MENU_NODE *Node, UINT32 Value, const CHAR8 *MenuText, const CHAR8 *HelpText)
{
    (VOID) Value;
    if (!Node) {
        PbPrint("Error: Node NULL\n");
        return 1;
    }
    if (!validNode(Node)) {
        PbPrint("Error: Node sig mismatch Sig = 0x%08X\n", (unsigned)Node->Signature);
        return 1;
    }
    MENU_STRINGS *s = PbAllocZero(sizeof *s);
    if (!s)
        return 1;
    UINTN n = MenuText ? PbAsciiLen(MenuText) : 0;
    if (n > MENU_TEXT_CHARS) {
        PbPrint("Warning: Menu string Truncated on Node = %d\n", (int)Node->Id);
        n = MENU_TEXT_CHARS;
    }
    if (n)
        memcpy(s->MenuText, MenuText, n);
    n = HelpText ? PbAsciiLen(HelpText) : 0;
    if (n > MENU_HELP_CHARS) {
        PbPrint("Warning: Help string Truncated on Node = %d\n", (int)Node->Id);
        n = MENU_HELP_CHARS;
    }
    if (n)
        memcpy(s->HelpText, HelpText, n);
    Node->Strings = s;
    return 0;
}

VOID RegisterExeToNode(MENU_NODE *Node, VOID *Context, UINT32 Event, MENU_ACTION Function)
{
    if (!Node) {
        stop("ERROR::RegisterExeToNode: NULL NodePtr pointer(Stopped).");
        return;
    }
    if (!Function && Event) {
        stop("ERROR::RegisterExeToNode: NodePtr->pFunct = NULL(Stopped).");
        return;
    }
    if (!Context)
        Context = PbAllocZero(8);
    if (Context)
        ((MENU_CONTEXT *)Context)->Strings = Node->Strings;
    Node->Function = Function;
    Node->Context = Context;
    if (Event && Function)
        Function(&gPanelApi, Context, Event);
}

static VOID callAll(UINT32 MenuId, UINT32 Event)
{
    MENU_NODE *m = MenuById(MenuId);
    for (UINT32 i = 1; m && i < MENU_SLOTS && m->Children[i]; ++i) {
        MENU_NODE *c = m->Children[i];
        if (c->Type == SUB_EXE_NODE && c->Function)
            c->Function(&gPanelApi, c->Context, Event);
    }
}

VOID RefreshMenuStatus(UINT32 MenuId) { callAll(MenuId, MEC_STATUS); }

VOID RunLateInit(UINT32 MenuId)
{
    if (!MenuById(MenuId)) {
        stop("RunLateInit:NULL:1");
        return;
    }
    callAll(MenuId, MEC_LATE_INIT);
}

VOID RunBackLate(UINT32 MenuId)
{
    if (!MenuById(MenuId)) {
        stop("RunBackLate:NULL:1");
        return;
    }
    callAll(MenuId, MEC_BACK_LATE);
}

/* ---- Input ---- */

static EFI_ABSOLUTE_POINTER_PROTOCOL *pointer(VOID)
{
    EFI_ABSOLUTE_POINTER_PROTOCOL *p = NULL;
    return EFI_ERROR(gBS->LocateProtocol(&gPointerGuid, NULL, (VOID **)&p)) ? NULL : p;
}

/* One key, or a key of the touch keyboard; FALSE when no input can come any more. */
static BOOLEAN readInput(EFI_INPUT_KEY *Key)
{
    EFI_ABSOLUTE_POINTER_PROTOCOL *p = pointer();
    for (;;) {
        EFI_EVENT events[2] = {gST->ConIn->WaitForKey, p ? p->WaitForInput : NULL};
        UINTN index = 0;
        gWaitingForInput = TRUE;
        EFI_STATUS w = gBS->WaitForEvent(p ? 2 : 1, events, &index);
        gWaitingForInput = FALSE;
        if (EFI_ERROR(w))
            return FALSE;
        if (index == 0) {
            if (gST->ConIn->ReadKeyStroke(gST->ConIn, Key) == EFI_SUCCESS)
                return TRUE;
            continue;
        }
        EFI_ABSOLUTE_POINTER_STATE st;
        CHAR16 code = 0;
        if (p->GetState(p, &st) == EFI_SUCCESS && TouchKey((UINT32)st.CurrentX, (UINT32)st.CurrentY,
                                                           (st.ActiveButtons & EFI_ABSP_TOUCH_ACTIVE) != 0, &code)) {
            Key->ScanCode = 0;
            Key->UnicodeChar = code;
            return TRUE;
        }
    }
}

BOOLEAN MenuReadInput(EFI_INPUT_KEY *Key) { return readInput(Key); }

/* Waits for any one key (the access screens). */
static VOID anyKey(VOID)
{
    EFI_INPUT_KEY k;
    readInput(&k);
}

static VOID fourLines(const CHAR16 *L0, const CHAR16 *L1, const CHAR16 *L2, const CHAR16 *L3)
{
    ShowLine(L0, 0, 77);
    ShowLine(L1, 1, 76);
    ShowLine(L2, 2, 76);
    ShowLine(L3, 3, 70);
}

static VOID passwordRequired(VOID)
{
    fourLines(u"    Password    ", u"    Required    ", u" Please Sign In ", u" Press Any Key  ");
    anyKey();
}

static EFI_STATUS readShell(VOID **Data, UINTN *Size)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gFv2Guid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && EFI_ERROR(s); ++i) {
        EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = NULL;
        UINT32 auth = 0;
        *Data = NULL;
        *Size = 0;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gFv2Guid, (VOID **)&fv)))
            s = fv->ReadSection(fv, &gShellFileGuid, SECTION_PE32, 0, Data, Size, &auth);
    }
    gBS->FreePool(hs);
    return s;
}

/* Ctrl-F: the EFI shell from the firmware volume. In production it needs service mode. */
static UINT32 controlF(VOID)
{
    MENU_ACCESS *a = MenuAccess();
    if (PvProductionMode()) {
        if (a->RemoteAdminActive)
            return MK_REDRAW;
        if (!a->ServiceSignedIn) {
            passwordRequired();
            return MK_REDRAW;
        }
    }
    gMirrorEnabled = FALSE;
    PbPrint("GOT A CONTROL F #1\n");
    for (UINT32 i = 0; i < 4; ++i)
        ShowLine(u"   EFI SHELL     ", i, i == 0 ? 0x45 : i == 3 ? 0x46 : 0x44);
    VOID *image = NULL;
    UINTN size = 0;
    EFI_HANDLE h = NULL;
    EFI_STATUS s = readShell(&image, &size);
    if (!EFI_ERROR(s))
        s = gBS->LoadImage(FALSE, gMenuImage, NULL, image, size, &h);
    if (!EFI_ERROR(s))
        s = gBS->StartImage(h, NULL, NULL);
    if (EFI_ERROR(s))
        PbPrint("EFI shell: %s\n", PbStatusName(s));
    if (image)
        gBS->FreePool(image);
    for (UINT32 i = 0; i < 4; ++i)
        ShowLine(u"", i, i == 0 ? 0x45 : i == 3 ? 0x46 : 0x44);
    gMirrorEnabled = TRUE;
    return MK_BACK;
}

UINT32 GetMenuKey(VOID)
{
    for (;;) {
        if (gPendingBack) {
            --gPendingBack;
            return MK_BACK;
        }
        EFI_INPUT_KEY k;
        if (!readInput(&k))
            return MK_QUIT; /* no input can come any more: the boot goes on */
        CHAR16 c = k.UnicodeChar;
        switch (k.ScanCode) {
        case 1: c = 'U'; break;
        case 2: c = 'D'; break;
        case 4:
        case 109: c = 'B'; break;
        case 110: c = 'C'; break;
        case 111: c = 'S'; break;
        default: break;
        }
        if (c == CTRL_F)
            return controlF();
        switch (c) {
        case 'U':
        case 'w':
        case '3': return MK_UP;
        case 'D':
        case 'z':
        case '9': return MK_DOWN;
        case 'S':
        case 'G':
        case 'o':
        case '\r':
        case '6': return MK_SELECT;
        case 'B':
        case 'b':
        case 'R':
        case '5': return MK_BACK;
        case 'H':
        case 'h':
        case '.': return MK_HELP;
        case 'M':
        case 'm':
        case '#': gPendingBack = 2; return MK_BACK; /* MENU: three levels back */
        case 'C':
        case 'c':
        case 'X': return MK_CANCEL;
        case 'q': return MK_QUIT;
        case 'p': return MK_REDRAW;
        default: break; /* ignored: the next key */
        }
    }
}

/* ---- Dialogs ---- */

EFI_STATUS ConfirmDialog(const CHAR16 *Title, const CHAR16 *Text, BOOLEAN StartOnCancel)
{
    BOOLEAN accept = !StartOnCancel;
    ShowLine(Title, 0, 77);
    ShowLine(Text, 1, 76);
    ShowLine(u"", 3, 68);
    for (;;) {
        ShowLine(accept ? u"     Accept      " : u"     Cancel      ", 2, 70);
        UINT32 k = GetMenuKey();
        if (k == MK_UP || k == MK_DOWN)
            accept = !accept;
        else if (k == MK_SELECT)
            return accept ? EFI_SUCCESS : EFI_ABORTED;
        else if (k == MK_HELP || k == 7 || k == 9 || k == 10 || k == MK_REDRAW)
            continue;
        else
            return EFI_ABORTED;
    }
}

VOID MessageDialog(const CHAR16 *Line1, const CHAR16 *Line2)
{
    ShowLine(Line1, 1, 77);
    ShowLine(Line2, 2, 76);
    ShowLine(u"  Press Any Key ", 3, 70);
    GetMenuKey();
}

VOID Message3Dialog(const CHAR16 *Line0, const CHAR16 *Line1, const CHAR16 *Line2)
{
    fourLines(Line0, Line1, Line2, u"  Press Any Key ");
    GetMenuKey();
}

VOID ErrorDialog(const CHAR16 *Line0, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR8 *HelpText)
{
    fourLines(Line0, Line1, Line2, u"     Press OK    ");
    if (GetMenuKey() == MK_HELP && HelpText)
        ShowHelp(HelpText, FALSE);
}

/* ---- Help viewer ---- */

UINT32 WrapLines(const CHAR8 *Text, CHAR8 (*Lines)[MENU_LINE_CHARS + 1], UINT32 MaxLines)
{
    UINTN n = PbAsciiLen(Text);
    UINT32 count = 0;
    for (UINTN at = 0; at < n;) {
        while (at < n && Text[at] == ' ')
            ++at;
        if (at >= n)
            break;
        UINTN len = n - at <= MENU_LINE_CHARS ? n - at : MENU_LINE_CHARS;
        if (at + len < n && Text[at + len] != ' ') {
            /* end at the last blank within 17 characters */
            UINTN back = len;
            while (back > 0 && Text[at + back - 1] != ' ')
                --back;
            if (back == 0)
                PbPrint("ERROR - Scan Back was negitive.\n");
            else
                len = back;
        }
        if (count == MaxLines) {
            PbPrint("ERROR - To Many lines used for Help Menu\n");
            break;
        }
        memcpy(Lines[count], Text + at, len);
        Lines[count][len] = 0;
        ++count;
        at += len;
    }
    return count;
}

VOID ShowHelp(const CHAR8 *Text, BOOLEAN Item)
{
    static CHAR8 lines[HELP_LINES + 1][MENU_LINE_CHARS + 1];
    CHAR8 text[HELP_CHARS + 3];
    const CHAR8 *src = Text && Text[0] ? Text : "There is no help available for the item";
    UINTN n = PbAsciiLen(src);
    if (n > HELP_CHARS)
        n = HELP_CHARS;
    memcpy(text, src, n);
    text[n++] = ' ';
    text[n++] = ' ';
    text[n] = 0;
    UINT32 count = WrapLines(text, lines, HELP_LINES);
    BOOLEAN heading = FALSE;
    if (Item && count <= 3) {
        /* a short item help gets its heading */
        for (UINT32 i = count; i > 0; --i)
            memcpy(lines[i], lines[i - 1], sizeof lines[0]);
        memcpy(lines[0], "      Help       ", MENU_LINE_CHARS + 1);
        ++count;
        heading = TRUE;
    }
    (VOID) heading;
    UINT32 top = 0;
    for (;;) {
        ClearTextArea();
        MirrorClear();
        for (UINT32 i = 0; i < 4 && top + i < count; ++i) {
            RenderTextLine(lines[top + i], i, FALSE);
            MirrorStoreAscii(i, lines[top + i], FALSE, FALSE, FALSE);
        }
        if (count > 4)
            RenderScrollBar((INT32)(100 / (count - 4) * top));
        FlushCanvas(FALSE);
        MirrorRedraw();
        UINT32 k = GetMenuKey();
        if (k == MK_UP && count > 4 && top > 0)
            --top;
        else if (k == MK_DOWN && count > 4 && top < count - 4)
            ++top;
        else if (k == MK_SELECT || k == MK_BACK || k == MK_MENU || k == MK_CANCEL || k == MK_QUIT)
            return;
    }
}

/* ---- Lists ---- */

MENU_NODE *NewListNode(VOID)
{
    MENU_NODE *n = PbAllocZero(sizeof *n);
    if (!n)
        return NULL;
    n->Signature = MENU_NODE_SIGNATURE;
    n->Type = SUB_EXE_NODE;
    n->AccessFlags = 2;
    n->Id = MENU_MARK_ACTION;
    return n;
}

VOID MakeListNodes(const CHAR8 *Texts, UINT32 Count, MENU_NODE **Nodes)
{
    for (UINT32 i = 0; i < Count; ++i) {
        Nodes[i] = NewListNode();
        if (Nodes[i]) {
            CHAR8 t[22];
            memcpy(t, Texts + 21 * i, 21);
            t[21] = 0;
            SetNodeStrings(Nodes[i], 0, t, "");
        }
    }
}

VOID ListRefresh(VOID) { gListRefresh = TRUE; }
VOID ListSelectNode(MENU_NODE *Node) { gListSelect = Node; }

EFI_STATUS ListScreen(MENU_NODE **Nodes, LIST_STATE *State, UINT32 Count)
{
    UINT32 entries = 0;
    while (entries < Count && Nodes[entries])
        ++entries;
    UINT32 start = State->Selected;
    MENU_NODE *ran = NULL;
    for (;;) {
        if (State->Selected >= entries || gListRefresh) {
            if (gListRefresh) { /* the caller's list may have grown or shrunk in place */
                entries = 0;
                while (entries < Count && Nodes[entries])
                    ++entries;
            }
            if (ran) {
                UINT32 pick = State->Selected;
                for (UINT32 i = 0; i < entries; ++i)
                    if ((gListSelect && Nodes[i] == gListSelect) || Nodes[i] == ran) {
                        pick = i;
                        break;
                    }
                gListSelect = NULL;
                State->Selected = pick;
                State->First = pick ? pick - 1 : 0;
            } else {
                State->Selected = start;
            }
            gListRefresh = FALSE;
        }
        if (entries < 5)
            State->First = 0;
        else if (State->First > entries - 4)
            State->First = entries - 4;
        ClearTextArea();
        MirrorClear();
        if (State->HelpRequested) {
            State->HelpRequested = FALSE;
            if (State->Selected < entries && Nodes[State->Selected]->Strings)
                ShowHelp(Nodes[State->Selected]->Strings->HelpText, FALSE);
            else
                ShowHelp(NULL, FALSE);
            ClearTextArea();
            MirrorClear();
        }
        for (UINT32 line = 0; line < 4 && State->First + line < entries; ++line) {
            MENU_NODE *n = Nodes[State->First + line];
            CHAR8 t[MENU_LINE_CHARS + 2];
            PbFormat(t, sizeof t, "%s ", n->Strings ? n->Strings->MenuText : "");
            t[MENU_LINE_CHARS] = 0;
            BOOLEAN inverted = State->First + line == State->Selected || n->FirstLineNotSelectable;
            RenderTextLine(t, line, inverted);
            (VOID) n->Greyed;
            MirrorStoreAscii(line, t, inverted, FALSE, FALSE);
        }
        if (entries > 4) {
            INT32 pct;
            if (State->Selected > State->First && State->Selected < State->First + 3 && entries - start - 1 > 0)
                pct = (INT32)(100 / (entries - start - 1) * (State->Selected - start));
            else
                pct = (INT32)(100 / (entries - 1) * (State->First + 2));
            RenderScrollBar(pct);
        }
        FlushCanvas(FALSE);
        MirrorRedraw();
        UINT32 k = GetMenuKey();
        switch (k) {
        case MK_UP:
            if (State->First != 0 && State->First == State->Selected)
                --State->First;
            if (State->Selected > start)
                --State->Selected;
            else if (State->First != 0)
                --State->First;
            break;
        case MK_DOWN:
            if (State->First + 4 != entries && State->Selected == State->First + 3)
                ++State->First;
            if (State->Selected + 1 < entries && State->Selected <= State->First + 3)
                ++State->Selected;
            else if (entries >= 4 && State->First != entries - 4)
                ++State->First;
            break;
        case MK_BACK: ClearTextArea(); return EFI_SUCCESS;
        case MK_QUIT: ClearTextArea(); return EFI_SUCCESS;
        case MK_HELP: State->HelpRequested = TRUE; break;
        case MK_SELECT:
        case MK_CANCEL:
            if (State->Selected < entries && Nodes[State->Selected]->Function) {
                ran = Nodes[State->Selected];
                ran->Function(&gPanelApi, ran->Context, MEC_SELECT);
            }
            break;
        default: break;
        }
    }
}

/* ---- The menu loop ---- */

static BOOLEAN firstNotSelectable(UINT32 MenuId)
{
    MENU_NODE *m = MenuById(MenuId);
    return m && m->Children[1] && m->Children[1]->FirstLineNotSelectable;
}

static VOID redraw(VOID)
{
    MENU_NODE *m = MenuById(gState.MenuId);
    ClearTextArea();
    MirrorClear();
    if (!m)
        return;
    UINT32 entries = childCount(m);
    if (gState.Selected < gState.First || gState.Selected > gState.First + 3)
        PbPrint("ERROR - help me SelectedLine = %d \n", (int)(gState.Selected - gState.First));
    for (UINT32 line = 0; line < 4 && gState.First + line < entries; ++line) {
        UINT32 idx = gState.First + line;
        MENU_NODE *n = m->Children[idx];
        CHAR8 t[MENU_TEXT_CHARS + 1];
        if (n->Strings)
            PbFormat(t, sizeof t, "%s", n->Strings->MenuText);
        else
            PbFormat(t, sizeof t, "Line %d ID=%3d", (int)line, (int)n->Id);
        BOOLEAN selected = idx == gState.Selected;
        BOOLEAN sub = idx != 0 && n->Type == MENU_SUBMENU;
        if (idx == 0) {
            RenderTextLine(t, line, FALSE);
            MirrorStoreAscii(line, t, FALSE, FALSE, FALSE);
        } else {
            RenderMenuLine(t, line, sub, selected, n->Greyed ? TRUE : FALSE);
            MirrorStoreAscii(line, t, selected, sub, TRUE);
        }
    }
    if (entries > 4)
        RenderScrollBar((INT32)(100 / (entries - 2) * (gState.Selected - 1)));
    FlushCanvas(FALSE);
    MirrorRedraw();
}

static VOID enter(UINT32 MenuId)
{
    gState.MenuId = MenuId;
    gState.Selected = firstNotSelectable(MenuId) ? 2 : 1;
    gState.First = 1;
}

/* 1: a new menu; 0: nothing; EFI_ACCESS_DENIED; EFI_ABORTED. */
static EFI_STATUS processMenuNode(UINT32 Key)
{
    MENU_NODE *m = MenuById(gState.MenuId);
    if (!m)
        return 0;
    MENU_NODE *n = gState.Selected < MENU_SLOTS ? m->Children[gState.Selected] : NULL;
    MENU_ACCESS *a = MenuAccess();
    if (Key == MK_SELECT) {
        if (!n)
            return 0;
        if (n->Type == MENU_SUBMENU) {
            if (((n->AccessFlags & MENU_NEEDS_ADMIN) && !a->AdminOpen) ||
                ((n->AccessFlags & MENU_NEEDS_SERVICE) && !a->ServiceSignedIn)) {
                passwordRequired();
                return EFI_ACCESS_DENIED;
            }
            gState.ParentId = n->ParentId;
            enter(n->Id);
            RunLateInit(n->Id);
            return 1;
        }
        if (n->Type != SUB_EXE_NODE)
            return 0;
        if ((n->AccessFlags & MENU_NOT_REMOTE) && a->RemoteAdminActive) {
            fourLines(u" Access Denied  ", u"Disabled during ", u"remote admin.   ", u" Press Any Key  ");
            anyKey();
            return EFI_ACCESS_DENIED;
        }
        EFI_STATUS r = n->Function ? n->Function(&gPanelApi, n->Context, MEC_SELECT) : EFI_SUCCESS;
        if (gState.Selected > 4 || gState.Selected < 1) {
            /* back to the top, never onto a heading that cannot be selected */
            gState.Selected = firstNotSelectable(gState.MenuId) ? 2 : 1;
            gState.First = 1;
        }
        if (r == EFI_ABORTED) {
            ClearTextArea();
            FlushCanvas(FALSE);
            return EFI_ABORTED;
        }
        if (r == EFI_MEDIA_CHANGED) {
            RepaintBackground();
            return EFI_ABORTED;
        }
        RefreshMenuStatus(gState.MenuId);
        if (n->Strings && strcmp(n->Strings->MenuText, "1:Start Telnet") == 0) {
            gState.ParentId = 0;
            enter(1);
            RunLateInit(1);
            return 1;
        }
        return 0;
    }
    /* BACK */
    if (n && n->Type == 0)
        return 0;
    if (n && n->Type > SUB_EXE_NODE) {
        PbPrint("ProcessMenuNode:(BACK)ERROR: Unknown Type = %d\n", (int)n->Type);
        return 0;
    }
    UINT32 parent = m->ParentId;
    gState.ParentId = MenuById(parent) ? MenuById(parent)->ParentId : 0;
    enter(parent);
    RunBackLate(parent);
    PbPrint("ProcessMenuNode:(BACK) MenuState.ParentId = %d\n", (int)gState.ParentId);
    PbPrint("ProcessMenuNode:(BACK) MenuState.MenuId = %d\n", (int)gState.MenuId);
    return 1;
}

EFI_STATUS RunMenuTree(VOID)
{
    gPendingBack = 0;
    InitMenuEntries();
    if (gStopped)
        return EFI_ABORTED;
    ShowHelpHint();
    UINT32 flags = 0;
    if (BootErrorPending(&flags)) {
        CHAR8 code[64];
        CHAR16 codeLine[64], title[64];
        PbFormat(code, sizeof code, "Error: %s", BootErrorReport()->Code);
        PbAsciiToStr(code, codeLine, 64);
        PbAsciiToStr(BootErrorReport()->Title, title, 64);
        Message3Dialog(u"    Error   ", codeLine, title);
    }
    gState.ParentId = 0;
    enter(0);
    MirrorFirstScreen();
    redraw();
    for (;;) {
        UINT32 k = GetMenuKey();
        if (k == MK_SELECT || k == MK_BACK) {
            EFI_STATUS r = processMenuNode(k);
            if (gStopped)
                return EFI_ABORTED;
            if (r == EFI_ABORTED && gState.MenuId == 0)
                return EFI_ABORTED;
            redraw();
            continue;
        }
        if (k == MK_QUIT)
            return EFI_SUCCESS;
        if (k == MK_MENU || k == MK_CANCEL || k == 9 || k > MK_REDRAW)
            continue;
        MENU_NODE *m = MenuById(gState.MenuId);
        UINT32 entries = m ? childCount(m) : 1;
        if (k == MK_UP) {
            if (gState.Selected <= 1)
                gState.Selected = 1;
            else if (!(firstNotSelectable(gState.MenuId) && gState.Selected == 2)) {
                --gState.Selected;
                if (gState.Selected < gState.First)
                    gState.First = gState.Selected;
            }
        } else if (k == MK_DOWN) {
            if (gState.Selected + 1 < entries) {
                ++gState.Selected;
                if (gState.Selected > gState.First + 3)
                    gState.First = gState.Selected - 3;
                if (gState.First < 1)
                    gState.First = 1;
            }
        } else if (k == MK_HELP) {
            MENU_NODE *n = m && gState.Selected < entries ? m->Children[gState.Selected] : NULL;
            ShowHelp(n && n->Strings ? n->Strings->HelpText : NULL, TRUE);
        }
        redraw();
    }
}

VOID MenuEngineReset(VOID)
{
    memset(gSubMenuNodes, 0, sizeof gSubMenuNodes);
    gNextActionId = MENU_FIRST_ACTION_ID;
    gStopped = FALSE;
    gPendingBack = 0;
    memset(&gState, 0, sizeof gState);
    gListRefresh = FALSE;
    gListSelect = NULL;
    gWaitingForInput = FALSE;
}
