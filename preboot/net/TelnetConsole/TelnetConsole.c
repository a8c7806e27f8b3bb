/* TelnetConsole ("QV Telnet Console Driver"): a TCP 23 server on the network handle that carries
   TELNET_ENABLED_PROTOCOL; while a client is connected, a text console (Simple Text Input and
   Output) on a handle of its own, which becomes the console's (tagged) once the client typed the
   PIN (TelnetAdmit.c). One client at a time. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/PanelLed.h"
#include "Protocol/Telnet.h"
#include "TelnetConsole.h"
#include "TelnetParser.h"
#include "TelnetTerminal.h"
#include "UefiTcp.h"

#define SIGNATURE_TELS 0x736C6574u /* "tels" */
#define RX_SIZE 1500
#define RING_SLOTS 4097 /* 4096 usable */
#define KEY_SLOTS 2049 /* 2048 usable */
#define OUT_SIZE 4096
#define POLL_PERIOD 50000ull /* 5 ms */
#define NO_MAPPING_POLLS 5000u

typedef struct {
    UINT16 Head, Tail;
    UINT8 Slot[RING_SLOTS];
} BYTE_RING;

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_DEVICE_PATH_PROTOCOL *ControllerPath;
    EFI_SERVICE_BINDING_PROTOCOL *Binding;
    EFI_HANDLE ListenChild;
    EFI_TCP4_PROTOCOL *Listen;
    EFI_HANDLE ConnChild;
    EFI_TCP4_PROTOCOL *Conn;
    EFI_TCP4_LISTEN_TOKEN AcceptToken;
    EFI_TCP4_IO_TOKEN RxToken, TxToken;
    EFI_TCP4_RECEIVE_DATA RxData;
    EFI_TCP4_TRANSMIT_DATA TxData;
    BOOLEAN AcceptArmed, Connected, RxArmed, TxBusy;
    UINT8 RxBuf[RX_SIZE];
    BYTE_RING Net, Input;
    UINT16 KeyHead, KeyTail;
    EFI_INPUT_KEY Keys[KEY_SLOTS];
    UINT8 Out[OUT_SIZE];
    UINTN OutCount;
    UINT8 TxBuf[OUT_SIZE];
    TELNET_PARSER Parser;
    TELNET_KEY_DECODER Decoder;
    TELNET_SERVER_PROTOCOL Server;
    EFI_HANDLE ConsoleHandle;
    EFI_DEVICE_PATH_PROTOCOL *ConsolePath;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
    SIMPLE_TEXT_OUTPUT_MODE Mode;
    EFI_EVENT PollTimer, ConnectEvent;
    BOOLEAN Servicing;
} TELS;

static EFI_GUID g_tcpSbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, g_tcpGuid = EFI_TCP4_PROTOCOL_GUID,
                g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID, g_enabledGuid = TELNET_ENABLED_PROTOCOL_GUID,
                g_serverGuid = TELNET_SERVER_PROTOCOL_GUID, g_groupGuid = TELNET_CONNECT_EVENT_GROUP_GUID,
                g_tagGuid = CONSOLE_TAG_PROTOCOL_GUID, g_inGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                g_outGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;

static EFI_DRIVER_BINDING_PROTOCOL g_binding;

/* The running servers (one per bound network handle). */
#define MAX_SERVERS 4
static TELS *g_servers[MAX_SERVERS];

#define OF(field, p) ((TELS *)((UINT8 *)(p)-offsetof(TELS, field)))

/* ---- Rings ---- */

static UINTN ringUsed(const BYTE_RING *r) { return (UINTN)((r->Tail + RING_SLOTS - r->Head) % RING_SLOTS); }
static UINTN ringFree(const BYTE_RING *r) { return RING_SLOTS - 1 - ringUsed(r); }
static BOOLEAN ringPut(BYTE_RING *r, UINT8 b)
{
    if (!ringFree(r))
        return FALSE;
    r->Slot[r->Tail] = b;
    r->Tail = (UINT16)((r->Tail + 1) % RING_SLOTS);
    return TRUE;
}
/* The used bytes up to the ring's end, in place. */
static UINTN ringSpan(const BYTE_RING *r, const UINT8 **At)
{
    *At = r->Slot + r->Head;
    return r->Tail >= r->Head ? (UINTN)(r->Tail - r->Head) : (UINTN)(RING_SLOTS - r->Head);
}
static VOID ringDrop(BYTE_RING *r, UINTN n) { r->Head = (UINT16)((r->Head + n) % RING_SLOTS); }

static UINTN keysFree(const TELS *t)
{
    return KEY_SLOTS - 1 - (UINTN)((t->KeyTail + KEY_SLOTS - t->KeyHead) % KEY_SLOTS);
}

static VOID putKey(VOID *Context, const EFI_INPUT_KEY *Key)
{
    TELS *t = Context;
    if (!keysFree(t))
        return; /* the decoder is fed only while the ring has room for what it may give */
    t->Keys[t->KeyTail] = *Key;
    t->KeyTail = (UINT16)((t->KeyTail + 1) % KEY_SLOTS);
}

/* ---- Output ---- */

static VOID endConnection(TELS *t, const CHAR8 *Why);

/* Starts a transmit of what is buffered, when none runs. */
static VOID startSend(TELS *t)
{
    if (!t->Connected || t->TxBusy || !t->OutCount)
        return;
    memcpy(t->TxBuf, t->Out, t->OutCount);
    t->TxData.Push = TRUE;
    t->TxData.Urgent = FALSE;
    t->TxData.DataLength = (UINT32)t->OutCount;
    t->TxData.FragmentCount = 1;
    t->TxData.FragmentTable[0].FragmentLength = (UINT32)t->OutCount;
    t->TxData.FragmentTable[0].FragmentBuffer = t->TxBuf;
    t->TxToken.Packet.TxData = &t->TxData;
    EFI_STATUS s = t->Conn->Transmit(t->Conn, &t->TxToken);
    if (EFI_ERROR(s)) {
        endConnection(t, "Disconnect console in TelnetServerTcp4Send \n");
        return;
    }
    t->TxBusy = TRUE;
    t->OutCount = 0;
}

/* A transmit that completed frees the transmitter (an error ends the connection). */
static VOID checkSend(TELS *t)
{
    if (!t->TxBusy || t->TxToken.CompletionToken.Status == EFI_NOT_READY)
        return;
    t->TxBusy = FALSE;
    if (EFI_ERROR(t->TxToken.CompletionToken.Status))
        endConnection(t, "Disconnect console in TelnetServerTcp4TransCallback \n");
}

/* Room for N more bytes in the output buffer: waits (polling) for the transmit under way; a
   client that takes nothing for the whole wait is dropped. FALSE when the connection is gone. */
static BOOLEAN outRoom(TELS *t, UINTN n)
{
    for (UINT32 polls = 0; t->Connected && t->OutCount + n > OUT_SIZE; ++polls) {
        checkSend(t);
        startSend(t);
        if (!t->Connected || t->OutCount + n <= OUT_SIZE)
            break;
        if (polls >= TELNET_SEND_WAIT_POLLS) {
            endConnection(t, "Disconnect console in TelnetServerTcp4Send \n");
            break;
        }
        t->Conn->Poll(t->Conn);
    }
    return t->Connected;
}

static BOOLEAN outByte(TELS *t, UINT8 b)
{
    UINTN n = b == 0xFF ? 2 : 1;
    if (!outRoom(t, n))
        return FALSE;
    t->Out[t->OutCount++] = b;
    if (b == 0xFF)
        t->Out[t->OutCount++] = b;
    return TRUE;
}

static BOOLEAN outBytes(TELS *t, const UINT8 *b, UINTN n)
{
    for (UINTN i = 0; i < n; ++i)
        if (!outByte(t, b[i]))
            return FALSE;
    return TRUE;
}

/* Telnet replies go out as they are (their IAC bytes are commands). */
static VOID reply(VOID *Context, const UINT8 *Bytes, UINTN Count)
{
    TELS *t = Context;
    if (!outRoom(t, Count))
        return;
    memcpy(t->Out + t->OutCount, Bytes, Count);
    t->OutCount += Count;
}

static EFI_STATUS flushOut(TELS *t)
{
    checkSend(t);
    startSend(t);
    return t->Connected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/* ---- Input ---- */

static BOOLEAN inputByte(VOID *Context, UINT8 b) { return ringPut(&((TELS *)Context)->Input, b); }

static VOID telnetEvent(VOID *Context, UINT8 Command)
{
    TELS *t = Context;
    if (Command == TELNET_EC) {
        outByte(t, 8);
        return;
    }
    /* BREAK, IP and AO: the console goes, and with it the connection */
    endConnection(t, "Disconnect console in TelnetServerCommand \n");
}

static VOID terminalName(VOID *Context, const CHAR8 *Name)
{
    TELS *t = Context;
    UINT8 type = TelnetTerminalForName(Name);
    if (type <= TELNET_TERM_VT_UTF8) {
        t->Server.TerminalType = type;
        t->Decoder.TerminalType = type;
    }
}

static VOID armReceive(TELS *t)
{
    if (!t->Connected || t->RxArmed || ringFree(&t->Net) < RX_SIZE)
        return;
    t->RxData.UrgentFlag = FALSE;
    t->RxData.DataLength = RX_SIZE;
    t->RxData.FragmentCount = 1;
    t->RxData.FragmentTable[0].FragmentLength = RX_SIZE;
    t->RxData.FragmentTable[0].FragmentBuffer = t->RxBuf;
    t->RxToken.Packet.RxData = &t->RxData;
    if (EFI_ERROR(t->Conn->Receive(t->Conn, &t->RxToken))) {
        endConnection(t, "Disconnect console in TcpRead \n");
        return;
    }
    t->RxArmed = TRUE;
}

/* Takes a completed receive into the network ring, runs the command parser over it and re-arms
   the receive while there is room (a client that floods waits on its own TCP window). */
static VOID serviceInput(TELS *t)
{
    if (!t->Connected)
        return;
    if (t->RxArmed && t->RxToken.CompletionToken.Status != EFI_NOT_READY) {
        t->RxArmed = FALSE;
        if (EFI_ERROR(t->RxToken.CompletionToken.Status)) {
            endConnection(t, "Disconnect console in TelnetServerTcp4RecvCallback \n");
            return;
        }
        for (UINT32 i = 0; i < t->RxData.DataLength && i < RX_SIZE; ++i)
            ringPut(&t->Net, t->RxBuf[i]);
    }
    TELNET_SINK sink = {t, inputByte, reply, telnetEvent, terminalName};
    const UINT8 *at;
    UINTN n;
    while (t->Connected && (n = ringSpan(&t->Net, &at)) != 0) {
        UINTN took = TelnetParse(&t->Parser, t->Server.TerminalType, at, n, &sink);
        if (!t->Connected)
            return;
        ringDrop(&t->Net, took);
        if (took < n)
            break;
    }
    flushOut(t);
    armReceive(t);
}

/* Decodes input bytes into keys while the key ring has room for them. */
static VOID decodeKeys(TELS *t)
{
    const UINT8 *at;
    UINTN n;
    while ((n = ringSpan(&t->Input, &at)) != 0) {
        UINTN room = keysFree(t);
        if (room < 3)
            return;
        if (n > room - 2)
            n = room - 2; /* a byte gives at most two keys, a pending sequence one more */
        TelnetDecodeKeys(&t->Decoder, at, n, putKey, t);
        ringDrop(&t->Input, n);
    }
}

static VOID service(TELS *t)
{
    if (t->Servicing || !t->Connected)
        return;
    t->Servicing = TRUE;
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    t->Conn->Poll(t->Conn);
    checkSend(t);
    serviceInput(t);
    flushOut(t);
    gBS->RestoreTPL(old);
    t->Servicing = FALSE;
}

/* ---- Simple Text Input ---- */

static EFI_STATUS EFIAPI inReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN X)
{
    (void)This, (void)X;
    return EFI_SUCCESS;
}

static BOOLEAN keyReady(TELS *t, BOOLEAN FlushPending)
{
    decodeKeys(t);
    if (t->KeyHead == t->KeyTail && FlushPending && !ringUsed(&t->Input) && TelnetKeysPending(&t->Decoder))
        TelnetFlushKeys(&t->Decoder, putKey, t);
    return t->KeyHead != t->KeyTail;
}

static EFI_STATUS EFIAPI inRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
    TELS *t = OF(TextIn, This);
    if (!Key)
        return EFI_INVALID_PARAMETER;
    /* a sequence begun waits one read for the rest; then ESC stands alone */
    BOOLEAN pending = TelnetKeysPending(&t->Decoder);
    if (t->KeyHead == t->KeyTail && !ringUsed(&t->Input))
        service(t); /* the network only when nothing is at hand (a poll takes time) */
    if (!keyReady(t, pending && !ringUsed(&t->Input))) {
        Key->ScanCode = 0;
        Key->UnicodeChar = 0;
        return EFI_NOT_READY;
    }
    *Key = t->Keys[t->KeyHead];
    t->KeyHead = (UINT16)((t->KeyHead + 1) % KEY_SLOTS);
    return EFI_SUCCESS;
}

static VOID EFIAPI waitForKey(EFI_EVENT Event, VOID *Context)
{
    TELS *t = Context;
    if (t->Connected && (t->KeyHead != t->KeyTail || ringUsed(&t->Input) || TelnetKeysPending(&t->Decoder)))
        gBS->SignalEvent(Event);
}

/* ---- Simple Text Output ---- */

static EFI_STATUS sendSequence(TELS *t, const UINT8 *b, UINTN n)
{
    if (!outBytes(t, b, n))
        return EFI_DEVICE_ERROR;
    return flushOut(t);
}

static EFI_STATUS EFIAPI outString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String)
{
    TELS *t = OF(TextOut, This);
    if (!String)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS result = EFI_SUCCESS;
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    for (; *String; ++String) {
        UINT8 b[3];
        BOOLEAN unknown;
        UINTN n = TelnetMapChar(t->Server.TerminalType, *String, b, &unknown);
        if (unknown)
            result = EFI_WARN_UNKNOWN_GLYPH;
        if (!outBytes(t, b, n)) {
            result = EFI_DEVICE_ERROR;
            break;
        }
        TelnetCursorStep(&t->Mode.CursorColumn, &t->Mode.CursorRow, *String);
    }
    if (!EFI_ERROR(result) && EFI_ERROR(flushOut(t)))
        result = EFI_DEVICE_ERROR;
    gBS->RestoreTPL(old);
    return result;
}

static EFI_STATUS EFIAPI outTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String)
{
    TELS *t = OF(TextOut, This);
    if (t->Server.TerminalType > TELNET_TERM_VT_UTF8)
        return EFI_UNSUPPORTED;
    for (; String && *String; ++String)
        if (!TelnetCharSupported(t->Server.TerminalType, *String))
            return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outQuery(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows)
{
    (void)This;
    if (Mode != 0)
        return EFI_UNSUPPORTED;
    if (Columns)
        *Columns = TELNET_COLUMNS;
    if (Rows)
        *Rows = TELNET_ROWS;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
    TELS *t = OF(TextOut, This);
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = sendSequence(t, (const UINT8 *)"\033[2J", 4);
    gBS->RestoreTPL(old);
    if (EFI_ERROR(s))
        return s;
    return This->SetCursorPosition(This, 0, 0);
}

static EFI_STATUS EFIAPI outSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode)
{
    TELS *t = OF(TextOut, This);
    if (Mode != 0)
        return EFI_UNSUPPORTED;
    if (EFI_ERROR(This->ClearScreen(This)))
        return EFI_DEVICE_ERROR;
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = sendSequence(t, (const UINT8 *)"\033[3h", 4);
    gBS->RestoreTPL(old);
    if (EFI_ERROR(s))
        return EFI_DEVICE_ERROR;
    t->Mode.Mode = 0;
    return EFI_ERROR(This->ClearScreen(This)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute)
{
    TELS *t = OF(TextOut, This);
    if (Attribute >= 128)
        return EFI_UNSUPPORTED;
    UINT8 b[24];
    UINTN n = TelnetAttributeSequence(Attribute, b);
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = sendSequence(t, b, n);
    gBS->RestoreTPL(old);
    if (EFI_ERROR(s))
        return EFI_DEVICE_ERROR;
    t->Mode.Attribute = (INT32)Attribute;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row)
{
    TELS *t = OF(TextOut, This);
    if (Column >= TELNET_COLUMNS || Row >= TELNET_ROWS)
        return EFI_UNSUPPORTED;
    UINT8 b[16];
    UINTN n = TelnetCursorSequence(Column, Row, b);
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = sendSequence(t, b, n);
    gBS->RestoreTPL(old);
    if (EFI_ERROR(s))
        return EFI_DEVICE_ERROR;
    t->Mode.CursorColumn = (INT32)Column;
    t->Mode.CursorRow = (INT32)Row;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible)
{
    TELS *t = OF(TextOut, This);
    if (!Visible)
        return EFI_UNSUPPORTED;
    t->Mode.CursorVisible = TRUE;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI outReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN X)
{
    (void)X;
    TELS *t = OF(TextOut, This);
    EFI_STATUS s = This->SetAttribute(This, (UINTN)t->Mode.Attribute & 0x0F);
    if (EFI_ERROR(s))
        return s;
    return This->SetMode(This, 0);
}

/* ---- The connection ---- */

#pragma pack(push, 1)
typedef struct {
    UINT8 Type, SubType;
    UINT8 Length[2];
    EFI_IPv4_ADDRESS Local, Remote;
    UINT16 LocalPort, RemotePort, Protocol;
    UINT8 Static;
} IPV4_NODE;
#pragma pack(pop)
_Static_assert(sizeof(IPV4_NODE) == 19, "the IPv4 messaging node is 19 bytes");

static EFI_DEVICE_PATH_PROTOCOL *consolePath(TELS *t)
{
    EFI_TCP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    t->Conn->GetModeData(t->Conn, NULL, &cfg, NULL, NULL, NULL);
    UINTN head = PbDpSize(t->ControllerPath);
    UINT8 *p = PbAllocZero(head + sizeof(IPV4_NODE) + 4);
    if (!p)
        return NULL;
    memcpy(p, t->ControllerPath, head);
    IPV4_NODE n = {3,
                   12,
                   {sizeof(IPV4_NODE), 0},
                   cfg.AccessPoint.StationAddress,
                   cfg.AccessPoint.RemoteAddress,
                   cfg.AccessPoint.StationPort,
                   cfg.AccessPoint.RemotePort,
                   6,
                   1};
    memcpy(p + head, &n, sizeof n);
    static const UINT8 end[4] = {0x7F, 0xFF, 4, 0};
    memcpy(p + head + sizeof n, end, 4);
    return (EFI_DEVICE_PATH_PROTOCOL *)p;
}

static VOID resetConsoleState(TELS *t)
{
    t->Net.Head = t->Net.Tail = 0;
    t->Input.Head = t->Input.Tail = 0;
    t->KeyHead = t->KeyTail = 0;
    t->OutCount = 0;
    TelnetParserInit(&t->Parser);
    TelnetKeyDecoderInit(&t->Decoder, t->Server.TerminalType);
    memset(&t->Mode, 0, sizeof t->Mode);
    t->Mode.MaxMode = 1;
    t->Mode.Attribute = 7;
}

static EFI_STATUS makeConsole(TELS *t)
{
    t->ConsolePath = consolePath(t);
    if (!t->ConsolePath)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, waitForKey, t, &t->TextIn.WaitForKey);
    if (EFI_ERROR(s))
        return s;
    t->ConsoleHandle = NULL;
    s = gBS->InstallMultipleProtocolInterfaces(&t->ConsoleHandle, &g_pathGuid, t->ConsolePath, &g_inGuid, &t->TextIn,
                                               &g_outGuid, &t->TextOut, NULL);
    if (EFI_ERROR(s)) {
        t->ConsoleHandle = NULL;
        return s;
    }
    t->TextOut.Reset(&t->TextOut, FALSE);
    t->TextOut.EnableCursor(&t->TextOut, TRUE);
    gBS->ConnectController(t->ConsoleHandle, NULL, NULL, TRUE);
    return EFI_SUCCESS;
}

static VOID removeConsole(TELS *t)
{
    if (t->ConsoleHandle) {
        VOID *tag;
        gBS->DisconnectController(t->ConsoleHandle, NULL, NULL);
        if (!EFI_ERROR(gBS->HandleProtocol(t->ConsoleHandle, &g_tagGuid, &tag)))
            gBS->UninstallProtocolInterface(t->ConsoleHandle, &g_tagGuid, tag);
        gBS->UninstallMultipleProtocolInterfaces(t->ConsoleHandle, &g_pathGuid, t->ConsolePath, &g_inGuid, &t->TextIn,
                                                 &g_outGuid, &t->TextOut, NULL);
        t->ConsoleHandle = NULL;
    }
    if (t->TextIn.WaitForKey) {
        gBS->CloseEvent(t->TextIn.WaitForKey);
        t->TextIn.WaitForKey = NULL;
    }
    PbFree(t->ConsolePath);
    t->ConsolePath = NULL;
}

/* A graceful close first: what the client was told (the refusal) is sent before the reset. */
static VOID closeGracefully(EFI_TCP4_PROTOCOL *Conn)
{
    EFI_TCP4_CLOSE_TOKEN c;
    memset(&c, 0, sizeof c);
    if (EFI_ERROR(gBS->CreateEvent(0, 0, NULL, NULL, &c.CompletionToken.Event)))
        return;
    if (!EFI_ERROR(Conn->Close(Conn, &c)))
        for (UINTN i = 0; i < 1000 && gBS->CheckEvent(c.CompletionToken.Event) == EFI_NOT_READY; ++i)
            Conn->Poll(Conn);
    gBS->CloseEvent(c.CompletionToken.Event);
}

static VOID destroyConn(TELS *t)
{
    if (t->Conn) {
        closeGracefully(t->Conn);
        t->Conn->Configure(t->Conn, NULL);
        gBS->CloseProtocol(t->ConnChild, &g_tcpGuid, g_binding.DriverBindingHandle, t->Controller);
        t->Conn = NULL;
    }
    if (t->ConnChild) {
        t->Binding->DestroyChild(t->Binding, t->ConnChild);
        t->ConnChild = NULL;
    }
}

static VOID endConnection(TELS *t, const CHAR8 *Why)
{
    if (!t->Connected && !t->ConnChild)
        return;
    t->Connected = FALSE;
    removeConsole(t);
    if (Why)
        PbPrint("%s", Why);
    destroyConn(t);
    t->RxArmed = t->TxBusy = FALSE;
    t->OutCount = 0;
}

static VOID armAccept(TELS *t)
{
    t->AcceptToken.NewChildHandle = NULL;
    if (!EFI_ERROR(t->Listen->Accept(t->Listen, &t->AcceptToken)))
        t->AcceptArmed = TRUE;
}

static VOID accepted(TELS *t)
{
    t->AcceptArmed = FALSE;
    if (EFI_ERROR(t->AcceptToken.CompletionToken.Status) || !t->AcceptToken.NewChildHandle)
        return; /* the next tick accepts again */
    t->ConnChild = t->AcceptToken.NewChildHandle;
    EFI_STATUS s = gBS->OpenProtocol(t->ConnChild, &g_tcpGuid, (VOID **)&t->Conn, g_binding.DriverBindingHandle,
                                     t->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) {
        t->Conn = NULL;
        destroyConn(t);
        return;
    }
    resetConsoleState(t);
    t->Connected = TRUE;
    if (EFI_ERROR(makeConsole(t))) {
        endConnection(t, NULL);
        return;
    }
    armReceive(t);
    if (t->Connected)
        gBS->SignalEvent(t->ConnectEvent);
}

static VOID EFIAPI pollTick(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    TELS *t = Context;
    t->Listen->Poll(t->Listen);
    if (t->AcceptArmed && t->AcceptToken.CompletionToken.Status != EFI_NOT_READY)
        accepted(t);
    if (!t->AcceptArmed && !t->Connected)
        armAccept(t);
    else if (t->Connected)
        service(t);
}

static VOID EFIAPI noNotify(EFI_EVENT Event, VOID *Context) { (void)Event, (void)Context; }

/* ---- TELNET_SERVER_PROTOCOL ---- */

static EFI_STATUS EFIAPI setOption(TELNET_SERVER_PROTOCOL *This, UINT8 Option, UINT8 Value)
{
    if (Option != TELNET_OPTION_TERMINAL_TYPE)
        return EFI_UNSUPPORTED;
    if (Value > TELNET_TERM_VT_UTF8)
        return EFI_INVALID_PARAMETER;
    This->TerminalType = Value;
    OF(Server, This)->Decoder.TerminalType = Value;
    return EFI_SUCCESS;
}

/* ---- Driver binding ---- */

static TELS *findServer(EFI_HANDLE Handle)
{
    for (UINTN i = 0; i < MAX_SERVERS; ++i)
        if (g_servers[i] && (g_servers[i]->ListenChild == Handle || g_servers[i]->Controller == Handle))
            return g_servers[i];
    return NULL;
}

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This, (void)Remaining;
    VOID *x;
    EFI_STATUS s;
    if (EFI_ERROR(s = gBS->HandleProtocol(Controller, &g_pathGuid, &x)) ||
        EFI_ERROR(s = gBS->HandleProtocol(Controller, &g_tcpSbGuid, &x)) ||
        EFI_ERROR(s = gBS->HandleProtocol(Controller, &g_enabledGuid, &x)))
        return s;
    return findServer(Controller) ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

static EFI_STATUS configureListener(TELS *t)
{
    static EFI_TCP4_OPTION option = {64000, 64000, 1, 0, 0, 60, 0, 0, 0, 0, FALSE, TRUE, FALSE, FALSE, FALSE};
    EFI_TCP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.TypeOfService = 0;
    cfg.TimeToLive = 128;
    cfg.AccessPoint.UseDefaultAddress = TRUE;
    cfg.AccessPoint.StationPort = TELNET_PORT;
    cfg.AccessPoint.ActiveFlag = FALSE;
    cfg.ControlOption = &option;
    EFI_STATUS s = t->Listen->Configure(t->Listen, &cfg);
    if (s != EFI_NO_MAPPING)
        return s;
    for (UINT32 i = 0; i < NO_MAPPING_POLLS; ++i) {
        EFI_IP4_MODE_DATA ip;
        memset(&ip, 0, sizeof ip);
        t->Listen->Poll(t->Listen);
        if (!EFI_ERROR(t->Listen->GetModeData(t->Listen, NULL, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            break;
    }
    return t->Listen->Configure(t->Listen, &cfg);
}

static VOID freeServer(TELS *t)
{
    endConnection(t, NULL);
    if (t->PollTimer)
        gBS->CloseEvent(t->PollTimer);
    if (t->Listen) {
        t->Listen->Configure(t->Listen, NULL);
        gBS->CloseProtocol(t->ListenChild, &g_tcpGuid, g_binding.DriverBindingHandle, t->ListenChild);
    }
    if (t->ListenChild) {
        gBS->UninstallProtocolInterface(t->ListenChild, &g_serverGuid, &t->Server);
        t->Binding->DestroyChild(t->Binding, t->ListenChild);
    }
    EFI_EVENT events[4] = {t->AcceptToken.CompletionToken.Event, t->RxToken.CompletionToken.Event,
                           t->TxToken.CompletionToken.Event, t->ConnectEvent};
    for (UINTN i = 0; i < 4; ++i)
        if (events[i])
            gBS->CloseEvent(events[i]);
    for (UINTN i = 0; i < MAX_SERVERS; ++i)
        if (g_servers[i] == t)
            g_servers[i] = NULL;
    t->Signature = 0;
    PbFree(t);
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This, (void)Remaining;
    UINTN slot = 0;
    while (slot < MAX_SERVERS && g_servers[slot])
        ++slot;
    if (slot == MAX_SERVERS)
        return EFI_OUT_OF_RESOURCES;
    TELS *t = PbAllocZero(sizeof *t);
    if (!t)
        return EFI_OUT_OF_RESOURCES;
    t->Signature = SIGNATURE_TELS;
    t->Controller = Controller;
    g_servers[slot] = t;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &g_pathGuid, (VOID **)&t->ControllerPath);
    if (EFI_ERROR(s))
        goto fail;
    if (EFI_ERROR(s = gBS->HandleProtocol(Controller, &g_tcpSbGuid, (VOID **)&t->Binding)) ||
        EFI_ERROR(s = t->Binding->CreateChild(t->Binding, &t->ListenChild)))
        goto fail;
    if (EFI_ERROR(s = gBS->OpenProtocol(t->ListenChild, &g_tcpGuid, (VOID **)&t->Listen, g_binding.DriverBindingHandle,
                                        t->ListenChild, EFI_OPEN_PROTOCOL_BY_DRIVER))) {
        t->Listen = NULL;
        goto fail;
    }
    if (EFI_ERROR(s = configureListener(t)))
        goto fail;
    s = EFI_DEVICE_ERROR;
    EFI_EVENT *ev[3] = {&t->AcceptToken.CompletionToken.Event, &t->RxToken.CompletionToken.Event,
                        &t->TxToken.CompletionToken.Event};
    for (UINTN i = 0; i < 3; ++i)
        if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, noNotify, t, ev[i])))
            goto fail;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL in = {inReset, inRead, NULL};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out = {outReset,        outString, outTest,      outQuery,        outSetMode,
                                           outSetAttribute, outClear,  outSetCursor, outEnableCursor, &t->Mode};
    t->TextIn = in;
    t->TextOut = out;
    TELNET_SERVER_PROTOCOL server = {TELNET_SERVER_REVISION, NULL, TELNET_TERM_PC_ANSI, setOption};
    t->Server = server;
    resetConsoleState(t);
    armAccept(t);
    if (EFI_ERROR(gBS->InstallProtocolInterface(&t->ListenChild, &g_serverGuid, EFI_NATIVE_INTERFACE, &t->Server)))
        goto fail;
    if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, pollTick, t, &t->PollTimer)) ||
        EFI_ERROR(gBS->SetTimer(t->PollTimer, TimerPeriodic, POLL_PERIOD)) ||
        EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, noNotify, NULL, &g_groupGuid, &t->ConnectEvent)))
        goto fail;
    return EFI_SUCCESS;
fail:
    freeServer(t);
    return s;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)This, (void)Children, (void)ChildHandles;
    TELS *t = findServer(Controller);
    if (!t)
        return EFI_NOT_FOUND;
    freeServer(t);
    return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"QV Telnet Console Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS TelnetConsoleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}
