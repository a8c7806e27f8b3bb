/* "A:Remote Admin": the telnet server switched on for the network interface, a PIN shown on the
   panel, the PIN check stepped from the start screen's wait loop; stop; the address refreshed. */
#include "MenuInternal.h"
#include "MenuRender.h"
#include "NetExec.h"
#include "PbLib.h"
#include "Protocol/PanelLed.h"
#include "Protocol/Telnet.h"
#include "TelnetAdmit.h"
#include "UefiGraphics.h"

static EFI_GUID gEnabledGuid = TELNET_ENABLED_PROTOCOL_GUID, gServerGuid = TELNET_SERVER_PROTOCOL_GUID,
                gConnectGroup = TELNET_CONNECT_EVENT_GROUP_GUID, gPointerGuid = EFI_ABSOLUTE_POINTER_PROTOCOL_GUID;

static MENU_CONTEXT gStart, gStop, gRefresh;
static TELNET_ADMIT gAdmit;
static BOOLEAN gAuthenticated;
static volatile BOOLEAN gClientSignalled;

static VOID lines(const CHAR16 *L0, UINT32 F0, const CHAR16 *L1, const CHAR16 *L2, const CHAR16 *L3)
{
    ShowLine(L0, 0, F0);
    ShowLine(L1, 1, 68);
    ShowLine(L2, 2, 68);
    ShowLine(L3, 3, 68);
}

static VOID addressLine(CHAR16 *Out, UINTN Chars, const UINT8 A[4])
{
    CHAR8 t[24];
    PbFormat(t, sizeof t, "IP: %u.%u.%u.%u", A[0], A[1], A[2], A[3]);
    UINTN i = 0;
    for (; t[i] && i + 1 < Chars; ++i)
        Out[i] = (CHAR16)(UINT8)t[i];
    Out[i] = 0;
}

/* A telnet client's console is the console's: a handle with the console-tag marker whose device
   path ends in an IPv4 node (the panels carry the marker too). */
static BOOLEAN remoteConsole(VOID)
{
    static EFI_GUID tag = CONSOLE_TAG_PROTOCOL_GUID, pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    BOOLEAN found = FALSE;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &tag, NULL, &n, &hs)))
        return FALSE;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        const UINT8 *last = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &pathGuid, (VOID **)&p)) && p)
            last = (const UINT8 *)PbDpLastNode(p);
        found = last && last[0] == 3 && last[1] == 12;
    }
    PbFree(hs);
    return found;
}

static VOID waitKey(VOID)
{
    EFI_INPUT_KEY k;
    MenuReadInput(&k);
}

/* Removes the marker and stops the server; Quiet leaves the panel as it is. */
static EFI_STATUS stopTelnet(BOOLEAN Quiet)
{
    if (!Quiet)
        lines(u"   Stop Telnet", 77, u"Disconnected.", u"", u"");
    EFI_HANDLE nic = NetFindNetworkInterface(), server = NULL;
    UINTN size = sizeof server;
    if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &gServerGuid, NULL, &size, &server)))
        server = NULL;
    if (nic)
        gBS->UninstallProtocolInterface(nic, &gEnabledGuid, NULL);
    MenuAccess()->RemoteAdminActive = FALSE;
    gAuthenticated = FALSE;
    if (server && EFI_ERROR(gBS->DisconnectController(server, NULL, NULL))) {
        if (!Quiet) {
            ShowLine(u"Can't disconnect.", 1, 68);
            waitKey();
        }
        return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

static VOID showAdmit(VOID *Context, UINTN Line, const CHAR8 *Text)
{
    (void)Context;
    CHAR16 w[MENU_LINE_CHARS + 2];
    UINTN i = 0;
    for (; Text[i] && i + 1 < sizeof w / sizeof w[0]; ++i)
        w[i] = (CHAR16)(UINT8)Text[i];
    w[i] = 0;
    ShowLine(w, (UINT32)Line, 68);
}

/* The connect group's notification only marks the new client; the wait loop checks it. */
static VOID EFIAPI clientConnected(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
    gClientSignalled = TRUE;
}

/* The item's own text (the help stays). */
static VOID setText(MENU_CONTEXT *C, const CHAR8 *Text)
{
    if (!C || !C->Strings)
        return;
    UINTN i = 0;
    for (; Text[i] && i < MENU_TEXT_CHARS; ++i)
        C->Strings->MenuText[i] = Text[i];
    C->Strings->MenuText[i] = 0;
}

static BOOLEAN stopKey(const EFI_INPUT_KEY *K)
{
    return K->UnicodeChar == 'B' || K->UnicodeChar == 'C' || K->UnicodeChar == 'c' || K->ScanCode == 4 /* left */;
}

/* The start screen's wait: a local key ends it; meanwhile a client's PIN entry is stepped (its
   keys, the connect group and a 50 ms tick wake the loop). EFI_ACCESS_DENIED after five wrong
   PINs. */
static EFI_STATUS startWait(EFI_INPUT_KEY *Key)
{
    EFI_EVENT group = NULL, tick = NULL;
    gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, clientConnected, NULL, &gConnectGroup, &group);
    if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &tick)))
        gBS->SetTimer(tick, TimerPeriodic, 500000ull);
    EFI_ABSOLUTE_POINTER_PROTOCOL *p = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gPointerGuid, NULL, (VOID **)&p)))
        p = NULL;
    EFI_STATUS result = EFI_ABORTED;
    for (;;) {
        if (!gAuthenticated) {
            gClientSignalled = FALSE;
            EFI_STATUS a = TelnetAdmitStep(&gAdmit);
            if (a == EFI_SUCCESS) {
                gAuthenticated = TRUE;
                MirrorStore(3, u"", FALSE, FALSE, FALSE); /* the PIN never reaches the client */
            } else if (a == EFI_ACCESS_DENIED) {
                result = EFI_ACCESS_DENIED;
                break;
            }
        }
        EFI_EVENT ev[4];
        UINTN n = 0, index = 0;
        ev[n++] = gST->ConIn->WaitForKey;
        UINTN touchAt = p ? n : (UINTN)-1;
        if (p)
            ev[n++] = p->WaitForInput;
        if (tick && !gAuthenticated)
            ev[n++] = tick;
        EFI_EVENT client = gAuthenticated ? NULL : TelnetAdmitWaitEvent(&gAdmit);
        if (client)
            ev[n++] = client;
        gWaitingForInput = TRUE;
        EFI_STATUS w = gBS->WaitForEvent(n, ev, &index);
        gWaitingForInput = FALSE;
        if (EFI_ERROR(w))
            break;
        if (index == 0) {
            if (gST->ConIn->ReadKeyStroke(gST->ConIn, Key) == EFI_SUCCESS) {
                result = EFI_SUCCESS;
                break;
            }
        } else if (index == touchAt) {
            EFI_ABSOLUTE_POINTER_STATE st;
            CHAR16 code = 0;
            if (p->GetState(p, &st) == EFI_SUCCESS &&
                TouchKey((UINT32)st.CurrentX, (UINT32)st.CurrentY, (st.ActiveButtons & EFI_ABSP_TOUCH_ACTIVE) != 0,
                         &code)) {
                Key->ScanCode = 0;
                Key->UnicodeChar = code;
                result = EFI_SUCCESS;
                break;
            }
        }
    }
    if (tick)
        gBS->CloseEvent(tick);
    if (group)
        gBS->CloseEvent(group);
    return result;
}

static EFI_STATUS startItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    if (Event == MEC_STATUS || Event == MEC_INIT) {
        setText(Context, "1:Start Telnet");
        return EFI_SUCCESS;
    }
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    gAuthenticated = FALSE;
    UINT32 pin = 0;
    lines(u"   Start Telnet", 77, u"Connecting...", u"", u"");
    UINT8 a[4];
    EFI_STATUS s = NetGetStationAddress(a);
    if (EFI_ERROR(s) || !(a[0] | a[1] | a[2] | a[3])) {
        lines(u"Unable to connect", 68, u"Contact network", u"administrator.", u"");
        waitKey();
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(s = TelnetDrawPin(&pin))) {
        ShowLine(u"Unable to connect.", 1, 68);
        waitKey();
        return s;
    }
    CHAR16 ip[24], pinLine[16];
    addressLine(ip, 24, a);
    CHAR8 t[16];
    PbFormat(t, sizeof t, "Pin : %u", (unsigned)pin);
    for (UINTN i = 0; i < sizeof t; ++i)
        pinLine[i] = (CHAR16)(UINT8)t[i];
    pinLine[15] = 0;
    lines(u"   Start Telnet", 77, ip, u"Port: 23", pinLine);
    EFI_HANDLE nic = NetFindNetworkInterface();
    if (!nic || EFI_ERROR(s = gBS->InstallProtocolInterface(&nic, &gEnabledGuid, EFI_NATIVE_INTERFACE, NULL))) {
        ShowLine(u"Unable to connect.", 1, 68);
        waitKey();
        return nic ? s : EFI_NOT_FOUND;
    }
    if (EFI_ERROR(s = gBS->ConnectController(nic, NULL, NULL, FALSE))) {
        gBS->UninstallProtocolInterface(nic, &gEnabledGuid, NULL);
        ShowLine(u"Unable to connect.", 1, 68);
        EFI_INPUT_KEY k;
        while (MenuReadInput(&k) && !(k.UnicodeChar >= '0' && k.UnicodeChar <= '9'))
            ;
        return s;
    }
    MenuAccess()->RemoteAdminActive = TRUE;
    /* The PIN is also redrawn on the console's mirror, but only while no telnet client's console
       is the console's; once a client is in, the mirror forgets it (startWait). */
    gST->ConOut->ClearScreen(gST->ConOut);
    lines(u"   Start Telnet", 72, ip, u"Port: 23", u"");
    ShowLine(pinLine, 3, remoteConsole() ? 68 : 196);
    TelnetAdmitInit(&gAdmit, pin, showAdmit, NULL);
    pin = 0;
    EFI_INPUT_KEY k = {0, 0};
    s = startWait(&k);
    if (s == EFI_ACCESS_DENIED) {
        stopTelnet(TRUE);
        waitKey();
        return EFI_ACCESS_DENIED;
    }
    if (EFI_ERROR(s) || stopKey(&k))
        return stopTelnet(FALSE);
    return EFI_SUCCESS;
}

static EFI_STATUS stopItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    if (Event == MEC_STATUS || Event == MEC_INIT) {
        setText(Context, "2:Stop  Telnet");
        return EFI_SUCCESS;
    }
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    return stopTelnet(FALSE);
}

static EFI_STATUS refreshItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    if (Event == MEC_STATUS || Event == MEC_INIT) {
        setText(Context, "3:Refresh IP");
        return EFI_SUCCESS;
    }
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    lines(u"   Refresh IP", 77, u"Waiting for", u"network...", u"");
    UINT8 a[4];
    NetGetStationAddress(a);
    if (a[0] | a[1] | a[2] | a[3]) {
        CHAR16 ip[24];
        addressLine(ip, 24, a);
        lines(u"Refresh complete.", 68, ip, u"", u"");
    } else {
        lines(u"Unable to connect", 68, u"Contact network", u"administrator.", u"");
    }
    waitKey();
    return EFI_SUCCESS;
}

VOID RegisterRemoteAdminItems(VOID)
{
    struct {
        const CHAR8 *Text, *Help;
        MENU_ACTION Action;
        MENU_CONTEXT *Context;
    } items[] = {
        {"1:Start Telnet", "Select \"Start Telnet\" to initiate telnet server for remote connection.", startItem,
         &gStart},
        {"2:Stop Telnet", "Select \"Stop Telnet\" to terminate telnet connection and end remote assistance.", stopItem,
         &gStop},
        {"3:Refresh IP",
         "Select \"Refresh IP\" to obtain a new IP address from DHCP server or look for a static address on device.",
         refreshItem, &gRefresh},
    };
    for (UINTN i = 0; i < sizeof items / sizeof items[0]; ++i) {
        MENU_NODE *n = RegisterNewMenuItem(7, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
        if (!n)
            continue;
        SetNodeStrings(n, 0, items[i].Text, items[i].Help);
        RegisterExeToNode(n, items[i].Context, 0, items[i].Action);
    }
    setText(&gStop, "2:Stop  Telnet");
}
