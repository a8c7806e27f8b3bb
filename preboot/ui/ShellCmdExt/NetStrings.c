/* The string package of ifconfig and ping and their option parser. The shell's highlighting codes
   ("%H", "%N") are left out: this console shows none. */
#include <stdarg.h>
#include <string.h>

#include "NetStrings.h"
#include "PbLib.h"

static const CHAR16 *const gPing[] = {
    [IFC_READ_FAILED] = u"IfConfig: Failed to retrieve all NICs' configure data, %r\n",
    [IFC_INVALID_PARAMETER] = u"IfConfig: Invalid parameter, use IfConfig -? to see help\n",
    [IFC_NO_INTERFACE] =
        u"IfConfig: The specified interface %s doesn't exist, use IfConfig -l to list the interfaces\n",
    [IFC_ALREADY_DHCP] = u"IfConfig: Interface %s is already configured as DHCP, clean the configuration first\n",
    [IFC_INVALID_IP] = u"IfConfig: Invalid IP address, %s\n",
    [IFC_INVALID_PAIR] = u"IfConfig: Invalid IP/netmask pair\n",
    [IFC_INVALID_GATEWAY] = u"IfConfig: Invalid gateway address\n",
    [IFC_SET_FAILED] = u"IfConfig: Failed to set the NIC configure parameters, %r\n",
    [IFC_START_AUTO] = u"Create an IP and start to get the default address\n",
    [IFC_CHILD_FAILED] = u"IfConfig: Failed to create an IP child to start auto-config, %r\n",
    [IFC_PLEASE_WAIT] = u"Please wait, you console may stop responding for a while ...\n",
    [IFC_NO_DEFAULT] = u"Failed to get default IP\n",
    [IFC_NAME] = u"%s\n",
    [IFC_NOT_CONFIGURED] = u"  Not configured.\n",
    [IFC_SOURCE] = u"  Source     : %s\n",
    [IFC_PERMANENT] = u"  Permanent  : %s\n",
    [IFC_ROUTES] = u"  Routes (%d entries):\n",
    [IFC_ROUTE_ENTRY] = u"    Entry[%d]\n",
    [IFC_IP] = u"%d.%d.%d.%d\n",
    [IFC_MAC] = u"%02x-%02x-%02x-%02x-%02x-%02x\n",
    [IFC_HELP] =
        u"  modify the default IP address of UEFI network stack\n\n"
        u"IfConfig -l [Name]                              - show the configuration for all or the interface\n"
        u"IfConfig -s <Name> dhcp [temp]                  - use DHCP\n"
        u"IfConfig -s <Name> <static> <IP> <Mask> <Gateway> [temp] - static address\n"
        u"IfConfig -c [Name]                              - clear the configuration; the stack falls back to DHCP\n"
        u"IfConfig -?                                     - show this help\n\n"
        u"  temp: the setting does not survive a reload of the network stack\n\n"
        u"Examples:\n  IfConfig -s eth0 dhcp\n  IfConfig -l eth0\n"
        u"  IfConfig -s eth0 static 192.168.0.5 255.255.255.0 192.168.0.1\n",
    [NET_TOO_MANY_ARGS] = u"%a: Too many arguments\n",
    [NET_UNKNOWN_FLAG] = u"%a: Unknown flag - '%s'\n",
    [NET_DUPLICATED_FLAG] = u"%a: Duplicated flag - '%s'\n",
    [NET_LACK_OF_ARG] = u"%a: Lack of argument for flag - '%s'\n",
    [NET_FLAGS_CONFLICT] = u"%a: Flags conflict with - '%s'\n",
    [NET_INVALID_ARG] = u"%a: Invalid argument - '%s'\n",
    [NET_LOCATE_ERROR] = u"%a: Locate protocol error - '%a'\n",
    [PING_INVALID_TARGET] = u"Ping: Invalid TargetIp, %s\n",
    [PING_INVALID_COUNT] = u"Ping: Invalid count, %s\n",
    [PING_INVALID_SIZE] = u"Ping: Invalid buffer size, %s\n",
    [PING_CONFIG_ERROR] = u"Ping: Config Ip4 instance error, %r\n",
    [PING_NO_ADDRESS] = u"Ping: Failed to get the default address.\n",
    [PING_TIMEOUT] = u"Request time out.\n",
    [PING_REPLY] = u"Reply from %d.%d.%d.%d: bytes=%d time%c%dms TTL=%d\n",
    [PING_START] = u"Pinging %d.%d.%d.%d with %d bytes data:\n\n",
    [PING_STAT_HEAD] = u"\nPing statistics for %d.%d.%d.%d:\n",
    [PING_STAT_PACKETS] = u"  Packets: Sent = %d, Received = %d, Lost = %d (%d%% loss),\n",
    [PING_STAT_RTT_HEAD] = u"Approximate round trip times in milli-seconds:\n",
    [PING_STAT_RTT] = u"  Minimum = %dms, Maximum = %dms, Average = %dms\n\n",
    [PING_USAGE] =
        u"\nUsage: Ping [-n count] [-l size] TargetIp\nOptions:\n"
        u"  -n count    Number of echo requests to send.\n  -l size     Send buffer size.\n",
};

VOID NetPrint(UINTN Token, ...)
{
    if (Token >= sizeof gPing / sizeof gPing[0] || !gPing[Token])
        return;
    va_list ap;
    va_start(ap, Token);
    ShellVPrint(gPing[Token], ap);
    va_end(ap);
}

BOOLEAN NetSameText(const CHAR16 *A, const CHAR16 *B)
{
    for (;; ++A, ++B) {
        CHAR16 a = (*A >= u'a' && *A <= u'z') ? (CHAR16)(*A - 32) : *A;
        CHAR16 b = (*B >= u'a' && *B <= u'z') ? (CHAR16)(*B - 32) : *B;
        if (a != b)
            return FALSE;
        if (!a)
            return TRUE;
    }
}

static UINTN bitIndex(UINT32 Bit)
{
    UINTN i = 0;
    while (i < 31 && !(Bit & (1u << i)))
        ++i;
    return i;
}

EFI_STATUS NetParseArgs(const CHAR8 *Command, const NET_OPTION *Options, UINTN OptionCount, UINTN Argc, CHAR16 **Argv,
                        NET_ARGS *Out)
{
    memset(Out, 0, sizeof *Out);
    Out->Command = Argc ? Argv[0] : u"";
    for (UINTN i = 1; i < Argc; ++i) {
        const CHAR16 *w = Argv[i];
        if (w[0] != u'-' && w[0] != u'+') {
            if (Out->WordCount == NET_MAX_WORDS) {
                NetPrint(NET_TOO_MANY_ARGS, Command);
                return EFI_INVALID_PARAMETER;
            }
            Out->Words[Out->WordCount++] = w;
            continue;
        }
        const NET_OPTION *o = NULL;
        for (UINTN k = 0; k < OptionCount && !o; ++k)
            if (NetSameText(w, Options[k].Name))
                o = &Options[k];
        UINTN token = 0;
        if (!o)
            token = NET_UNKNOWN_FLAG;
        else if (Out->Given & o->Bit)
            token = NET_DUPLICATED_FLAG;
        else if (Out->Given & o->Conflicts)
            token = NET_FLAGS_CONFLICT;
        else if (o->TakesValue && i + 1 >= Argc)
            token = NET_LACK_OF_ARG;
        if (token) {
            NetPrint(token, Command, w);
            return EFI_INVALID_PARAMETER;
        }
        Out->Given |= o->Bit;
        if (o->TakesValue)
            Out->Value[bitIndex(o->Bit)] = Argv[++i];
    }
    return EFI_SUCCESS;
}

BOOLEAN NetParseIpv4(const CHAR16 *Text, UINT8 Address[4])
{
    UINTN dots = 0;
    for (const CHAR16 *c = Text; *c; ++c) {
        if (*c == u'.')
            ++dots;
        else if (*c < u'0' || *c > u'9')
            return FALSE;
    }
    return dots == 3 && !EFI_ERROR(ShellCmdIpv4(Text, Address));
}

EFI_STATUS NetCmdStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR8 *Command,
                       const NET_OPTION *Options, UINTN OptionCount, NET_ARGS *Out)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    return NetParseArgs(Command, Options, OptionCount, argc, argv, Out);
}

BOOLEAN NetWaitForAddress(EFI_IP4_PROTOCOL *Ip, UINTN Seconds, EFI_IP4_MODE_DATA *Mode)
{
    memset(Mode, 0, sizeof *Mode);
    EFI_EVENT t = NULL;
    if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &t)))
        return FALSE;
    gBS->SetTimer(t, TimerRelative, Seconds * 10000000ull);
    do {
        Ip->Poll(Ip);
        Ip->GetModeData(Ip, Mode, NULL, NULL);
    } while (!Mode->IsConfigured && gBS->CheckEvent(t) == EFI_NOT_READY);
    gBS->CloseEvent(t);
    return Mode->IsConfigured;
}
