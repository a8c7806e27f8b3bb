/* UDP_LOG_PROTOCOL: a UDP4 child on the preferred interface (else the first with the UDP4
   service binding), configured on the first Open to send to the subnet's directed broadcast
   address, port 514. Each Print formats one message and sends its first 254 bytes. */
#include <stdarg.h>
#include <string.h>

#include "PbLib.h"
#include "Protocol/PreferredNet.h"
#include "UdpService.h"
#include "UefiNet.h"
#include "UefiShellLib.h"

#define UDP_LOG_FORMAT_CHARS 319u
/* The text area of one datagram, two bytes more than the 254 that are ever sent. */
#define UDP_LOG_BUFFER 256u
#define UDP_LOG_ADDRESS_POLLS 15000u /* 15 s: each poll takes 1 ms */

static EFI_GUID gLogGuid = UDP_LOG_PROTOCOL_GUID, gUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID,
                gUdpGuid = EFI_UDP4_PROTOCOL_GUID, gPrefGuid = PREFERRED_NET_PROTOCOL_GUID;

/* Ready is set only after setup() has run to its end, so logPrint can use Udp without a check of
   its own. After a failed Open all fields are zero again. */
static struct {
    BOOLEAN Ready;
    EFI_HANDLE Nic, Child;
    EFI_UDP4_PROTOCOL *Udp;
} gLog;

/* One message in flight: the token, its transmit data and the text; freed on completion. */
typedef struct {
    /* Transmit returns before the datagram is out and keeps pointers to Token, Tx and Text. All
       three therefore share one heap block instead of living on logPrint's stack. */
    EFI_UDP4_COMPLETION_TOKEN Token;
    EFI_UDP4_TRANSMIT_DATA Tx;
    UINT8 Text[UDP_LOG_BUFFER];
} UDP_LOG_SEND;

VOID UdpBroadcastAddress(const UINT8 Station[4], const UINT8 Mask[4], UINT8 Out[4])
{
    for (UINTN i = 0; i < 4; ++i)
        Out[i] = (UINT8)((Station[i] & Mask[i]) | (UINT8)~Mask[i]);
}

/* Falls back to the first handle with the UDP4 service binding. The preferred interface replaces
   it only if it carries that binding too, as setup() needs it to create the child. */
static EFI_HANDLE findInterface(VOID)
{
    EFI_HANDLE *hs = NULL, nic = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gUdpSbGuid, NULL, &n, &hs)) || !n) {
        PbFree(hs);
        return NULL;
    }
    nic = hs[0];
    PbFree(hs);
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    VOID *sb;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPrefGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h && !EFI_ERROR(gBS->HandleProtocol(h, &gUdpSbGuid, &sb)))
        nic = h;
    return nic;
}

/* Undoes setup() from whatever point it reached: without a child only the memset runs, and without
   Udp the reset is skipped. The protocol is closed before the child that carries it is destroyed. */
static VOID teardown(VOID)
{
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    if (gLog.Child) {
        if (gLog.Udp)
            gLog.Udp->Configure(gLog.Udp, NULL);
        gBS->CloseProtocol(gLog.Child, &gUdpGuid, gImageHandle, gLog.Nic);
        if (!EFI_ERROR(gBS->HandleProtocol(gLog.Nic, &gUdpSbGuid, (VOID **)&sb)))
            sb->DestroyChild(sb, gLog.Child);
    }
    memset(&gLog, 0, sizeof gLog);
}

/* Configures the child twice: first with the default address to learn station and mask, then with
   the broadcast address worked out from them. On an error gLog stays half filled, and logOpen
   calls teardown(). */
static EFI_STATUS setup(VOID)
{
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    if (!(gLog.Nic = findInterface()))
        return EFI_NOT_FOUND;
    EFI_STATUS s = gBS->HandleProtocol(gLog.Nic, &gUdpSbGuid, (VOID **)&sb);
    if (!EFI_ERROR(s))
        s = sb->CreateChild(sb, &gLog.Child);
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(gLog.Child, &gUdpGuid, (VOID **)&gLog.Udp, gImageHandle, gLog.Nic,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    EFI_UDP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.UseDefaultAddress = TRUE;
    s = gLog.Udp->Configure(gLog.Udp, &cfg);
    /* EFI_NO_MAPPING means that the default address was asked for but the interface has none yet.
       Running out of polls is no error here; the Configure after the loop decides. */
    if (s == EFI_NO_MAPPING) {
        EFI_IP4_MODE_DATA ip;
        for (UINTN i = 0; i < UDP_LOG_ADDRESS_POLLS; ++i) {
            memset(&ip, 0, sizeof ip);
            if (!EFI_ERROR(gLog.Udp->GetModeData(gLog.Udp, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
                break;
            gLog.Udp->Poll(gLog.Udp);
        }
        s = gLog.Udp->Configure(gLog.Udp, &cfg);
    }
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(s = gLog.Udp->GetModeData(gLog.Udp, &cfg, NULL, NULL, NULL)))
        return s;
    /* A configured UDP4 instance refuses a new address or port with EFI_ALREADY_STARTED, so it is
       reset first. */
    gLog.Udp->Configure(gLog.Udp, NULL);
    EFI_UDP4_CONFIG_DATA send = cfg;
    send.AcceptBroadcast = TRUE;
    send.AcceptPromiscuous = FALSE;
    send.AcceptAnyPort = FALSE;
    send.AllowDuplicatePort = TRUE;
    send.TypeOfService = 0;
    send.TimeToLive = 128;
    send.UseDefaultAddress = TRUE;
    /* With the remote address and port fixed in the configuration, logPrint's tokens need no
       session data. */
    UdpBroadcastAddress(cfg.StationAddress.Addr, cfg.SubnetMask.Addr, send.RemoteAddress.Addr);
    send.RemotePort = UDP_LOG_PORT;
    return gLog.Udp->Configure(gLog.Udp, &send);
}

/* Reports success even when setup() failed, so a caller cannot tell from the status whether
   messages will go out. */
static EFI_STATUS EFIAPI logOpen(UDP_LOG_PROTOCOL *This)
{
    (void)This;
    if (!gLog.Ready) {
        if (EFI_ERROR(setup()))
            teardown(); /* a later Open tries again */
        else
            gLog.Ready = TRUE;
    }
    return EFI_SUCCESS;
}

/* Completion callback for a queued message; it is the one place that frees a message Transmit has
   accepted. */
static VOID EFIAPI sent(EFI_EVENT Event, VOID *Context)
{
    gBS->CloseEvent(Event);
    PbFree(Context);
}

static EFI_STATUS EFIAPI logPrint(UDP_LOG_PROTOCOL *This, const CHAR8 *Format, ...)
{
    (void)This;
    if (!gLog.Ready || !Format)
        return EFI_SUCCESS;
    CHAR16 format[UDP_LOG_FORMAT_CHARS + 1], text[UDP_LOG_FORMAT_CHARS + 1];
    UINTN n = 0;
    /* The cast through UINT8 stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9. A format
       longer than 319 characters is cut. */
    for (; Format[n] && n < UDP_LOG_FORMAT_CHARS; ++n)
        format[n] = (CHAR16)(UINT8)Format[n];
    format[n] = 0;
    va_list args;
    va_start(args, Format);
    UINTN chars = ShellVSPrint(text, UDP_LOG_FORMAT_CHARS + 1, format, args);
    va_end(args);
    UDP_LOG_SEND *m = PbAllocZero(sizeof *m);
    if (!m)
        return EFI_SUCCESS;
    UINT32 len = (UINT32)(chars < UDP_LOG_MAX_BYTES ? chars : UDP_LOG_MAX_BYTES);
    /* Only the low byte of each character is sent. */
    for (UINT32 i = 0; i < len; ++i)
        m->Text[i] = (UINT8)text[i];
    m->Tx.DataLength = len;
    m->Tx.FragmentCount = 1;
    m->Tx.FragmentTable[0].FragmentLength = len;
    m->Tx.FragmentTable[0].FragmentBuffer = m->Text;
    m->Token.Packet.TxData = &m->Tx;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, sent, m, &m->Token.Event))) {
        PbFree(m);
        return EFI_SUCCESS;
    }
    /* A refused token is not queued and its event is not signalled, so it is freed here. After
       success the block belongs to sent() and may already be gone. */
    if (EFI_ERROR(gLog.Udp->Transmit(gLog.Udp, &m->Token))) {
        gBS->CloseEvent(m->Token.Event);
        PbFree(m);
    }
    return EFI_SUCCESS;
}

static UDP_LOG_PROTOCOL gProtocol = {UDP_LOG_REVISION, logOpen, logPrint};

/* No network access happens here; the interface is first touched in logOpen. */
EFI_STATUS UdpServiceInstall(VOID)
{
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gLogGuid, EFI_NATIVE_INTERFACE, &gProtocol);
}
