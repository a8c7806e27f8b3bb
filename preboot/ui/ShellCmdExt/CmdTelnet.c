/* telnet: the telnet server switched on and off for the network interface. A start draws a PIN,
   shows it on the local console only and waits until a client typed it (its console then is the
   console's, the shell's too), five wrong PINs (the server stops) or Esc on the local console. */
#include "NetExec.h"
#include "PbLib.h"
#include "Protocol/Telnet.h"
#include "ShellCmdExt.h"
#include "TelnetAdmit.h"

static EFI_GUID gEnabledGuid = TELNET_ENABLED_PROTOCOL_GUID, gServerGuid = TELNET_SERVER_PROTOCOL_GUID;

static const CHAR16 *const gUsage[] = {
    u"Usage:\n",
    u"  -start   - start telnet server\n",
    u"  -stop    - stop telnet server\n",
    u"  -refresh - refresh ip address\n",
};

/* The check's panel lines go to the local console: no client sees them before its PIN. */
static VOID showAdmit(VOID *Context, UINTN Line, const CHAR8 *Text)
{
    (void)Context;
    (void)Line;
    if (Text && *Text)
        ShellPrint(u"%a\n", Text);
}

static EFI_STATUS stopServer(VOID)
{
    EFI_HANDLE server = NULL;
    UINTN size = sizeof server;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gServerGuid, NULL, &size, &server);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE nic = NetFindNetworkInterface();
    if (!nic)
        return EFI_NOT_FOUND;
    if (EFI_ERROR(s = gBS->UninstallProtocolInterface(nic, &gEnabledGuid, NULL)))
        return s;
    s = gBS->DisconnectController(server, NULL, NULL);
    if (EFI_ERROR(s))
        ShellPrint(u"Can't stop telnet server\n");
    return s;
}

/* Steps the PIN check until a client is in, five wrong PINs, or Esc on the local console. */
static EFI_STATUS admit(UINT32 Pin)
{
    TELNET_ADMIT a;
    TelnetAdmitInit(&a, Pin, showAdmit, NULL);
    EFI_EVENT tick = NULL;
    if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &tick)))
        gBS->SetTimer(tick, TimerPeriodic, 500000ull);
    EFI_STATUS s;
    for (;;) {
        s = TelnetAdmitStep(&a);
        if (s != EFI_NOT_READY)
            break;
        EFI_EVENT ev[3];
        UINTN n = 0, index = 0;
        ev[n++] = gST->ConIn->WaitForKey;
        if (tick)
            ev[n++] = tick;
        EFI_EVENT client = TelnetAdmitWaitEvent(&a);
        if (client)
            ev[n++] = client;
        if (EFI_ERROR(s = gBS->WaitForEvent(n, ev, &index)))
            break;
        EFI_INPUT_KEY k;
        if (index == 0 && gST->ConIn->ReadKeyStroke(gST->ConIn, &k) == EFI_SUCCESS && k.ScanCode == 0x17 /* Esc */) {
            s = EFI_ABORTED;
            break;
        }
    }
    if (tick)
        gBS->CloseEvent(tick);
    a.Pin = 0;
    return s;
}

static EFI_STATUS start(VOID)
{
    UINT8 a[4] = {0, 0, 0, 0};
    EFI_STATUS s = NetGetStationAddress(a);
    if (!(a[0] | a[1] | a[2] | a[3])) {
        ShellPrint(u"Unable to configure IP address");
        return EFI_ERROR(s) ? s : EFI_NO_MAPPING;
    }
    CHAR16 ip[40];
    ShellSPrint(ip, 40, u"IP: %d.%d.%d.%d\n", a[0], a[1], a[2], a[3]);
    ShellPrint(u"Starting Telnet\n");
    ShellPrint(u"%s", ip);
    ShellPrint(u"Port: 23");
    EFI_HANDLE nic = NetFindNetworkInterface();
    if (!nic) {
        ShellPrint(u"Unable to configure network connection");
        return EFI_NOT_FOUND;
    }
    UINT32 pin = 0;
    if (EFI_ERROR(s = TelnetDrawPin(&pin))) {
        ShellPrint(u"Unable to start telnet server");
        return s;
    }
    if (EFI_ERROR(s = gBS->InstallProtocolInterface(&nic, &gEnabledGuid, EFI_NATIVE_INTERFACE, NULL))) {
        ShellPrint(u"Unable to install telnet server enabled guid");
        return s;
    }
    s = gBS->ConnectController(nic, NULL, NULL, FALSE);
    gST->ConOut->ClearScreen(gST->ConOut);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to start telnet server");
        gBS->UninstallProtocolInterface(nic, &gEnabledGuid, NULL);
        return s;
    }
    /* No client is the console's yet: the PIN stays on the local side. */
    ShellPrint(u"%sPort: 23\nPin : %d\nWaiting for the client's PIN (Esc stops the server)\n", ip, pin);
    s = admit(pin);
    pin = 0;
    if (s == EFI_SUCCESS) {
        ShellPrint(u"Remote client connected\n");
        return EFI_SUCCESS;
    }
    stopServer();
    if (s == EFI_ABORTED)
        ShellPrint(u"Telnet server stopped\n");
    return s;
}

SHELL_CMD(CmdTelnet)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if ((argc > 1 && ShellCmdSame(argv[1], u"-?")) || (argc > 2 && ShellCmdSame(argv[2], u"-help"))) {
        ShellCmdPrintLines(gUsage, sizeof gUsage / sizeof gUsage[0], argv[0]);
        return EFI_SUCCESS;
    }
    if (argc < 2)
        return EFI_SUCCESS;
    const CHAR16 *o = argv[1];
    BOOLEAN split = ShellCmdSame(o, u"-") && argc > 2; /* "- start" typed with a blank */
    if (ShellCmdSame(o, u"-start") || ShellCmdSame(o, u"-Start") || ShellCmdSame(o, u"- start") ||
        (split && ShellCmdSame(argv[2], u"start")))
        return start();
    if (ShellCmdSame(o, u"-stop") || ShellCmdSame(o, u"-Stop") || ShellCmdSame(o, u"- stop") ||
        (split && ShellCmdSame(argv[2], u"stop")))
        return stopServer();
    return EFI_SUCCESS;
}
