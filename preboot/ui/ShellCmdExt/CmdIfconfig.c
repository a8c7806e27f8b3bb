/* ifconfig: lists, sets (DHCP or static) and clears each interface's default IPv4 configuration
   through the NIC IPv4 configuration protocol. */
#include <string.h>

#include "NetStrings.h"
#include "PbLib.h"
#include "UefiLoader.h"
#include "UefiNet.h"

static EFI_GUID gNicIp4Guid = EFI_NIC_IP4_CONFIG_PROTOCOL_GUID;
static EFI_GUID gIpSbGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gIpGuid = EFI_IP4_PROTOCOL_GUID;

#define IFC_B 0x1u
#define IFC_S 0x2u
#define IFC_L 0x4u
#define IFC_C 0x8u
#define IFC_HELP_BIT 0x10u
#define IFC_ADDRESS_BLOCK NIC_IP4_CONFIG_SOURCE /* the interface address block: 36 bytes */
#define IFC_ROUTE 12u
#define IFC_WAIT 15u /* seconds */

static const NET_OPTION gOptions[] = {
    {u"-b", IFC_B, 0, FALSE},
    {u"-s", IFC_S, IFC_L | IFC_C | IFC_HELP_BIT, FALSE},
    {u"-l", IFC_L, IFC_S | IFC_C | IFC_HELP_BIT, FALSE},
    {u"-c", IFC_C, IFC_S | IFC_L | IFC_HELP_BIT, FALSE},
    {u"-?", IFC_HELP_BIT, IFC_S | IFC_L | IFC_C, FALSE},
};

typedef struct {
    EFI_HANDLE Handle;
    EFI_NIC_IP4_CONFIG_PROTOCOL *Config;
    CHAR16 Name[NIC_IP4_NAME_LENGTH];
    UINT8 Address[IFC_ADDRESS_BLOCK];
    UINT8 *Record; /* pool memory; NULL: not configured */
} IFC_NIC;

static UINT32 rd32(const UINT8 *P)
{
    UINT32 v;
    memcpy(&v, P, 4);
    return v;
}

static VOID printIp(const UINT8 *A) { NetPrint(IFC_IP, A[0], A[1], A[2], A[3]); }

/* Every interface with its name, address block and configuration record. */
static EFI_STATUS collect(IFC_NIC **Nics, UINTN *Count)
{
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gNicIp4Guid, NULL, &count, &all);
    if (EFI_ERROR(s) || !count) {
        if (all)
            gBS->FreePool(all);
        NetPrint(NET_LOCATE_ERROR, "IfConfig", "Ip4Config protocol");
        return EFI_NOT_FOUND;
    }
    IFC_NIC *nics = PbAllocZero(count * sizeof *nics);
    if (!nics) {
        gBS->FreePool(all);
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN i = 0; i < count; ++i) {
        IFC_NIC *n = &nics[i];
        n->Handle = all[i];
        s = gBS->HandleProtocol(all[i], &gNicIp4Guid, (VOID **)&n->Config);
        if (!EFI_ERROR(s))
            s = n->Config->GetName(n->Config, n->Name, n->Address);
        UINTN size = 0;
        if (!EFI_ERROR(s)) {
            s = n->Config->GetInfo(n->Config, &size, NULL);
            if (s == EFI_BUFFER_TOO_SMALL) {
                n->Record = PbAllocZero(size);
                s = n->Record ? n->Config->GetInfo(n->Config, &size, n->Record) : EFI_OUT_OF_RESOURCES;
                if (!EFI_ERROR(s) && size < NIC_IP4_RECORD_MIN)
                    s = EFI_DEVICE_ERROR;
            } else if (s == EFI_NOT_FOUND) {
                s = EFI_SUCCESS;
            }
        }
        n->Name[NIC_IP4_NAME_LENGTH - 1] = 0;
        if (EFI_ERROR(s)) {
            NetPrint(IFC_READ_FAILED, s);
            for (UINTN k = 0; k <= i; ++k)
                if (nics[k].Record)
                    gBS->FreePool(nics[k].Record);
            gBS->FreePool(nics);
            gBS->FreePool(all);
            return s;
        }
    }
    gBS->FreePool(all);
    *Nics = nics;
    *Count = count;
    return EFI_SUCCESS;
}

static VOID show(const IFC_NIC *N)
{
    NetPrint(IFC_NAME, N->Name);
    ShellPrint(u"  MAC        : ");
    const UINT8 *m = N->Address;
    NetPrint(IFC_MAC, m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!N->Record) {
        NetPrint(IFC_NOT_CONFIGURED);
        return;
    }
    const UINT8 *r = N->Record;
    UINT32 source = rd32(r + NIC_IP4_CONFIG_SOURCE), routes = rd32(r + NIC_IP4_ROUTES);
    const UINT8 *table = r + NIC_IP4_RECORD_MIN;
    NetPrint(IFC_SOURCE, source == 0 ? u"DHCP" : source == 1 ? u"STATIC" : u"Unknown");
    NetPrint(IFC_PERMANENT, r[NIC_IP4_PERMANENT] ? u"TRUE" : u"FALSE");
    ShellPrint(u"\n  IP address : ");
    printIp(r + NIC_IP4_STATION);
    ShellPrint(u"  Mask       : ");
    printIp(r + NIC_IP4_MASK);
    static const UINT8 none[4] = {0, 0, 0, 0};
    const UINT8 *gateway = none;
    for (UINT32 i = 0; i < routes; ++i)
        if (!rd32(table + i * IFC_ROUTE) && !rd32(table + i * IFC_ROUTE + 4))
            gateway = table + i * IFC_ROUTE + 8;
    ShellPrint(u"  Gateway    : ");
    printIp(gateway);
    ShellPrint(u"\n");
    NetPrint(IFC_ROUTES, routes);
    for (UINT32 i = 0; i < routes; ++i) {
        const UINT8 *e = table + i * IFC_ROUTE;
        NetPrint(IFC_ROUTE_ENTRY, i);
        ShellPrint(u"      Subnet : ");
        printIp(e);
        ShellPrint(u"      Netmask: ");
        printIp(e + 4);
        ShellPrint(u"      Gateway: ");
        printIp(e + 8);
        ShellPrint(u"\n");
    }
}

/* After a set: an IPv4 child on the default address, waiting up to 15 s for it. */
static VOID acquire(const IFC_NIC *N)
{
    NetPrint(IFC_START_AUTO);
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    EFI_HANDLE child = NULL;
    EFI_IP4_PROTOCOL *ip = NULL;
    EFI_STATUS s = gBS->HandleProtocol(N->Handle, &gIpSbGuid, (VOID **)&sb);
    if (!EFI_ERROR(s))
        s = sb->CreateChild(sb, &child);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(child, &gIpGuid, (VOID **)&ip);
    if (EFI_ERROR(s)) {
        NetPrint(IFC_CHILD_FAILED, s);
        if (child)
            sb->DestroyChild(sb, child);
        return;
    }
    EFI_IP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.DefaultProtocol = 1;
    cfg.AcceptIcmpErrors = TRUE;
    cfg.UseDefaultAddress = TRUE;
    cfg.TimeToLive = 64;
    EFI_IP4_MODE_DATA mode;
    memset(&mode, 0, sizeof mode);
    s = ip->Configure(ip, &cfg);
    if (s == EFI_NO_MAPPING) {
        NetPrint(IFC_PLEASE_WAIT);
        NetWaitForAddress(ip, IFC_WAIT, &mode);
        s = EFI_SUCCESS;
    }
    if (!EFI_ERROR(s))
        s = ip->GetModeData(ip, &mode, NULL, NULL);
    if (!EFI_ERROR(s) && mode.IsConfigured) {
        ShellPrint(u"The default address is: ");
        printIp(mode.StationAddress.Addr);
    } else {
        NetPrint(IFC_NO_DEFAULT);
    }
    ip->Configure(ip, NULL);
    sb->DestroyChild(sb, child);
}

/* A contiguous mask, and Host a usable host of it (host part neither all zeros nor all ones). */
static BOOLEAN validHost(UINT32 Host, UINT32 Mask)
{
    if (!Mask || (~Mask & (~Mask + 1)))
        return FALSE;
    UINT32 h = Host & ~Mask;
    return h != 0 && h != ~Mask;
}

static UINT32 be32(const UINT8 *A) { return (UINT32)A[0] << 24 | (UINT32)A[1] << 16 | (UINT32)A[2] << 8 | A[3]; }

static BOOLEAN isTemp(const CHAR16 *Word) { return NetSameText(Word, u"TEMP"); }

static EFI_STATUS setConfig(IFC_NIC *Nics, UINTN Count, const NET_ARGS *A)
{
    UINTN w = A->WordCount;
    if (w != 2 && w != 3 && w != 5 && w != 6) {
        NetPrint(IFC_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    IFC_NIC *n = NULL;
    for (UINTN i = 0; i < Count && !n; ++i)
        if (NetSameText(Nics[i].Name, A->Words[0]))
            n = &Nics[i];
    if (!n) {
        NetPrint(IFC_NO_INTERFACE, A->Words[0]);
        return EFI_NOT_FOUND;
    }
    UINT8 rec[NIC_IP4_RECORD_MIN + 2 * IFC_ROUTE];
    memset(rec, 0, sizeof rec);
    memcpy(rec, n->Address, IFC_ADDRESS_BLOCK);
    UINT32 source, routes = 0;
    BOOLEAN permanent;
    if (NetSameText(A->Words[1], u"DHCP")) {
        if (w > 3 || (w == 3 && !isTemp(A->Words[2]))) {
            NetPrint(IFC_INVALID_PARAMETER);
            return EFI_INVALID_PARAMETER;
        }
        permanent = w == 2;
        if (n->Record && rd32(n->Record + NIC_IP4_CONFIG_SOURCE) == 0 &&
            (n->Record[NIC_IP4_PERMANENT] != 0) == permanent) {
            NetPrint(IFC_ALREADY_DHCP, n->Name);
            return EFI_ALREADY_STARTED;
        }
        source = 0;
    } else if (NetSameText(A->Words[1], u"STATIC") && (w == 5 || w == 6)) {
        UINT8 ip[4], mask[4], gw[4];
        const CHAR16 *words[3] = {A->Words[2], A->Words[3], A->Words[4]};
        UINT8 *out[3] = {ip, mask, gw};
        for (UINTN k = 0; k < 3; ++k)
            if (!NetParseIpv4(words[k], out[k])) {
                NetPrint(IFC_INVALID_IP, words[k]);
                return EFI_INVALID_PARAMETER;
            }
        if (!be32(ip) || !validHost(be32(ip), be32(mask))) {
            NetPrint(IFC_INVALID_PAIR);
            return EFI_INVALID_PARAMETER;
        }
        if ((be32(gw) & be32(mask)) != (be32(ip) & be32(mask)) || !validHost(be32(gw), be32(mask))) {
            NetPrint(IFC_INVALID_GATEWAY);
            return EFI_INVALID_PARAMETER;
        }
        if (w == 6 && !isTemp(A->Words[5])) {
            NetPrint(IFC_INVALID_PARAMETER);
            return EFI_INVALID_PARAMETER;
        }
        permanent = w == 5;
        source = 1;
        memcpy(rec + NIC_IP4_STATION, ip, 4);
        memcpy(rec + NIC_IP4_MASK, mask, 4);
        UINT8 *table = rec + NIC_IP4_RECORD_MIN;
        memcpy(table, ip, 4); /* the station's own subnet */
        memcpy(table + 4, mask, 4);
        memcpy(table + IFC_ROUTE + 8, gw, 4); /* the default route */
        routes = 2;
    } else {
        NetPrint(IFC_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    memcpy(rec + NIC_IP4_CONFIG_SOURCE, &source, 4);
    rec[NIC_IP4_PERMANENT] = permanent ? 1 : 0;
    memcpy(rec + NIC_IP4_ROUTES, &routes, 4);
    UINT8 *table = rec + NIC_IP4_RECORD_MIN;
    memcpy(rec + NIC_IP4_ROUTE_TABLE, &table, sizeof table);
    EFI_STATUS s = n->Config->SetInfo(n->Config, rec, TRUE);
    if (EFI_ERROR(s)) {
        NetPrint(IFC_SET_FAILED, s);
        return s;
    }
    acquire(n);
    return EFI_SUCCESS;
}

SHELL_CMD(CmdIfconfig)
{
    NET_ARGS a;
    EFI_STATUS s =
        NetCmdStart(ImageHandle, SystemTable, "IfConfig", gOptions, sizeof gOptions / sizeof gOptions[0], &a);
    if (EFI_ERROR(s))
        return s;
    if (!(a.Given & (IFC_S | IFC_L | IFC_C | IFC_HELP_BIT))) {
        NetPrint(IFC_INVALID_PARAMETER);
        return EFI_INVALID_PARAMETER;
    }
    if (a.Given & IFC_HELP_BIT) {
        ShellPrint(u"IfConfig\n");
        NetPrint(IFC_HELP);
        return EFI_SUCCESS;
    }
    IFC_NIC *nics = NULL;
    UINTN count = 0;
    s = collect(&nics, &count);
    if (EFI_ERROR(s))
        return s;
    if (a.Given & IFC_S) {
        s = setConfig(nics, count, &a);
    } else {
        if ((a.Given & IFC_L) && a.WordCount > 1)
            NetPrint(IFC_INVALID_PARAMETER);
        for (UINTN i = 0; i < count && !EFI_ERROR(s); ++i) {
            if (a.WordCount && !NetSameText(nics[i].Name, a.Words[0]))
                continue;
            if (a.Given & IFC_L) {
                show(&nics[i]);
            } else {
                s = nics[i].Config->SetInfo(nics[i].Config, NULL, TRUE);
                if (EFI_ERROR(s))
                    NetPrint(IFC_SET_FAILED, s);
            }
        }
    }
    for (UINTN i = 0; i < count; ++i)
        if (nics[i].Record)
            gBS->FreePool(nics[i].Record);
    gBS->FreePool(nics);
    return s;
}
