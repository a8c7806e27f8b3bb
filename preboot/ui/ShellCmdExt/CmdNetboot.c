/* Network boot and interface commands: nbcfg, netboot, ifsel, lanenable. */
#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/PreferredNet.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "TftpPacket.h"
#include "UefiSnp.h"

static EFI_GUID gPreferredGuid = PREFERRED_NET_PROTOCOL_GUID;
static EFI_GUID gSnpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define NB_ATTRIBUTES 7u

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

/* ---- nbcfg ---- */

static VOID nbcfgUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s <-l | -c | [-s server_ip] [-f filename]>\n", Name);
    ShellPrint(u"  -l - list current settings\n  -c - clear current settings\n");
    ShellPrint(u"  -s - set default server ip\n  -f - set default filename\n\n\n");
    ShellPrint(u"Use the 'ifsel' command to select which network interface to use\n");
}

static EFI_STATUS nbcfgList(VOID)
{
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    UINT8 ip[16];
    UINTN size = sizeof ip;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"NetBootServer", &g, NULL, &size, ip);
    if (s == EFI_NOT_FOUND)
        ShellPrint(u"Server IP: <none>\n");
    else if (EFI_ERROR(s))
        return s;
    else
        ShellPrint(u"Server IP: %d.%d.%d.%d\n", ip[0], ip[1], ip[2], ip[3]);
    size = 0;
    s = gRT->GetVariable((CHAR16 *)u"NetBootFilename", &g, NULL, &size, NULL);
    if (s == EFI_BUFFER_TOO_SMALL) {
        CHAR8 *name = PbAllocZero(size + 1); /* terminated even when the value is not */
        if (!name)
            return EFI_OUT_OF_RESOURCES;
        s = gRT->GetVariable((CHAR16 *)u"NetBootFilename", &g, NULL, &size, name);
        if (!EFI_ERROR(s))
            ShellPrint(u"Filename: %a\n", name);
        PbFree(name);
        return s;
    }
    ShellPrint(u"Filename: <none>\n");
    return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
}

SHELL_CMD(CmdNbcfg)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2) {
        nbcfgUsage(argv[0]);
        return EFI_SUCCESS;
    }
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    EFI_STATUS s;
    if (same(argv[1], u"-l") || same(argv[1], u"-c")) {
        if (argv[1][1] == u'c') {
            gRT->SetVariable((CHAR16 *)u"NetBootServer", &g, 0, 0, NULL);
            gRT->SetVariable((CHAR16 *)u"NetBootFilename", &g, 0, 0, NULL);
        }
        s = nbcfgList();
        if (EFI_ERROR(s) && argv[1][1] == u'l') {
            ShellPrint(u"Error: %r (%x)\n", s, s);
            return s;
        }
        return EFI_SUCCESS;
    }
    if (argc < 3) {
        nbcfgUsage(argv[0]);
        return EFI_SUCCESS;
    }
    UINT8 server[16];
    memset(server, 0, sizeof server);
    BOOLEAN haveServer = FALSE;
    UINTN opt = 1;
    if (same(argv[1], u"-s")) {
        if (EFI_ERROR(ShellCmdIpv4(argv[2], server))) {
            ShellPrint(u"Error: %r (%x)\n", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER);
            return EFI_INVALID_PARAMETER;
        }
        haveServer = TRUE;
        opt = 3;
    }
    const CHAR16 *file = NULL;
    if (opt + 1 < argc && same(argv[opt], u"-f"))
        file = argv[opt + 1];
    if (!haveServer && !file) {
        nbcfgUsage(argv[0]);
        return EFI_SUCCESS;
    }
    s = EFI_SUCCESS;
    if (haveServer)
        s = gRT->SetVariable((CHAR16 *)u"NetBootServer", &g, NB_ATTRIBUTES, sizeof server, server);
    if (!EFI_ERROR(s) && file) {
        UINTN n = PbStrLen(file);
        CHAR8 *a = PbAlloc(n + 1);
        if (!a) {
            s = EFI_OUT_OF_RESOURCES;
        } else {
            for (UINTN i = 0; i <= n; ++i)
                a[i] = (CHAR8)(file[i] & 0xFF);
            s = gRT->SetVariable((CHAR16 *)u"NetBootFilename", &g, NB_ATTRIBUTES, n + 1, a);
            PbFree(a);
        }
    }
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error: %r (%x)\n", s, s);
        return s;
    }
    nbcfgList();
    return EFI_SUCCESS;
}

/* ---- lanenable ---- */

SHELL_CMD(CmdLanenable)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV LAN Enable Utility\n");
    EFI_GUID g;
    PvVendorGuid(PvDriveLockVendor, &g);
    if (argc == 1) {
        UINT8 v = 0;
        UINTN size = 1;
        EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"LANEnabled", &g, NULL, &size, &v);
        if (EFI_ERROR(s))
            v = 0;
        ShellPrint(u"LAN is %s\n", v ? u"ENABLED" : u"DISABLED");
        return s;
    }
    if (argc == 2 && (same(argv[1], u"e") || same(argv[1], u"d"))) {
        UINT8 v = argv[1][0] == u'e';
        ShellPrint(v ? u"Enabling LAN\n" : u"Disabling LAN\n");
        EFI_STATUS s = gRT->SetVariable((CHAR16 *)u"LANEnabled", &g, NB_ATTRIBUTES, 1, &v);
        if (EFI_ERROR(s))
            ShellPrint(u"Failed to set NVRAM variable! 0x%X\n", s);
        return s;
    }
    ShellPrint(u"Usage: %s <enable> \n enable - one of 'e', or 'd'\n", argv[0]);
    ShellPrint(u"        e - Enable On-Board LAN outside of BIOS\n        d - Disable On-Board LAN outside of BIOS\n");
    return EFI_INVALID_PARAMETER;
}

/* ---- ifsel ---- */

static EFI_STATUS ifList(EFI_HANDLE Selected)
{
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gSnpGuid, NULL, &count, &all);
    if (EFI_ERROR(s) || !count) {
        ShellPrint(u"No network interfaces found\n");
        if (all)
            gBS->FreePool(all);
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    for (UINTN i = 0; i < count; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
        s = gBS->HandleProtocol(all[i], &gDpGuid, (VOID **)&dp);
        ShellPrint(u"[%s] %s%d ", all[i] == Selected ? u"*" : u" ", u"eth", (UINT32)i);
        ShellCmdPrintPath(EFI_ERROR(s) ? NULL : dp);
        ShellPrint(u"\n");
    }
    ShellPrint(u"\n * indicates selected network interface\n");
    gBS->FreePool(all);
    return s;
}

SHELL_CMD(CmdIfsel)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2) {
        ShellPrint(u"%s [-l | -c | ethN]\n    -l - list interfaces and which (if any) is selected\n", argv[0]);
        ShellPrint(u"    -c - clear saved selection\n  ethN - interface to select\n");
        return EFI_SUCCESS;
    }
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gPreferredGuid, NULL, (VOID **)&pref);
    if (EFI_ERROR(s) || !pref) {
        ShellPrint(u"Unable to locate PreferredNet protocol\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    if (same(argv[1], u"-c"))
        return pref->SetPreferred(pref, NULL);
    EFI_HANDLE h = NULL;
    if (same(argv[1], u"-l")) {
        if (EFI_ERROR(pref->GetPreferred(pref, &h)))
            h = NULL;
        return ifList(h);
    }
    const CHAR16 *a = argv[1];
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    UINT32 index = 0;
    BOOLEAN ok = a[0] == u'e' && a[1] == u't' && a[2] == u'h' && a[3] >= u'0' && a[3] <= u'9';
    for (const CHAR16 *p = a + 3; ok && *p; ++p) {
        ok = *p >= u'0' && *p <= u'9' && index < 100000;
        index = index * 10 + (UINT32)(*p - u'0');
    }
    if (ok)
        ok = !EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gSnpGuid, NULL, &count, &all)) && index < count;
    VOID *dp = NULL;
    if (ok)
        ok = !EFI_ERROR(gBS->HandleProtocol(all[index], &gDpGuid, &dp));
    EFI_HANDLE chosen = ok ? all[index] : NULL;
    if (all)
        gBS->FreePool(all);
    if (!ok) {
        ShellPrint(u"Error: interface %s not found\n", a);
        return EFI_NOT_FOUND;
    }
    ShellPrint(u"Selecting %s%d\n\n", u"eth", index);
    s = pref->SetPreferred(pref, chosen);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to select interface %s\n", a);
        return s;
    }
    s = pref->GetPreferred(pref, &h);
    if (EFI_ERROR(s) || h != chosen) {
        ShellPrint(u"Error: verify failed for selection of %s\n", a);
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    }
    return ifList(h);
}

/* ---- netboot ---- */

static VOID netbootUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s [-s server_ip] [filename]\n    -s server_ip - specify ip address of tftp server\n", Name);
    ShellPrint(u"    filename - optional name of file to start\n");
    ShellPrint(u" if server and/or filename args are not provided, defaults will be used\n\n\n");
    ShellPrint(u"Use the 'ifsel' command to select which network interface to use\n");
}

/* The interface's path, then an IPv4 node with the server and a file node with the name. */
static EFI_DEVICE_PATH_PROTOCOL *bootPath(const EFI_DEVICE_PATH_PROTOCOL *Nic, const UINT8 *Server, const CHAR16 *File)
{
    UINTN base = PbDpSize(Nic), ipLen = Server ? 19 : 0, nameBytes = File ? (PbStrLen(File) + 1) * 2 : 0;
    UINTN fileLen = File ? 4 + nameBytes : 0;
    if (fileLen > 0xFFFF)
        return NULL;
    UINT8 *p = PbAllocZero(base + ipLen + fileLen + 4);
    if (!p)
        return NULL;
    memcpy(p, Nic, base);
    UINT8 *at = p + base;
    if (Server) {
        at[0] = 3;
        at[1] = 12;
        at[2] = 19;
        memcpy(at + 8, Server, 4); /* the remote address */
        at += 19;
    }
    if (File) {
        at[0] = 4;
        at[1] = 4;
        at[2] = (UINT8)fileLen;
        at[3] = (UINT8)(fileLen >> 8);
        memcpy(at + 4, File, nameBytes);
        at += fileLen;
    }
    at[0] = 0x7F;
    at[1] = 0xFF;
    at[2] = 4;
    return (EFI_DEVICE_PATH_PROTOCOL *)p;
}

SHELL_CMD(CmdNetboot)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc == 2 && same(argv[1], u"-?")) {
        netbootUsage(argv[0]);
        return EFI_SUCCESS;
    }
    if (PvProductionMode()) {
        /* the boot file comes unchecked from a server: never on a printer in production */
        ShellPrint(u"netboot: refused, the printer is in production mode\n");
        return EFI_SECURITY_VIOLATION;
    }
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gPreferredGuid, NULL, (VOID **)&pref);
    if (EFI_ERROR(s) || !pref) {
        ShellPrint(u"Unable to locate PreferredNet protocol\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    UINT8 server[4];
    BOOLEAN haveServer = FALSE;
    const CHAR16 *file = NULL;
    if (argc >= 3 && same(argv[1], u"-s")) {
        if (EFI_ERROR(TftpParseIpv4(argv[2], server))) {
            ShellPrint(u"Invalid server address: %s\n", argv[2]);
            return EFI_INVALID_PARAMETER;
        }
        haveServer = TRUE;
        file = argc >= 4 ? argv[3] : NULL;
    } else if (argc >= 2) {
        file = argv[1];
    }
    EFI_HANDLE nic = NULL;
    s = pref->GetPreferred(pref, &nic);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to obtain a network interface\n");
        return s;
    }
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    s = gBS->HandleProtocol(nic, &gDpGuid, (VOID **)&dp);
    if (EFI_ERROR(s))
        return s;
    EFI_DEVICE_PATH_PROTOCOL *path = bootPath(dp, haveServer ? server : NULL, file);
    if (!path)
        return EFI_OUT_OF_RESOURCES;
    ShellPrint(u"Loading ");
    ShellCmdPrintPath(path);
    ShellPrint(u"\n");
    EFI_HANDLE image = NULL;
    s = gBS->LoadImage(FALSE, ImageHandle, path, NULL, 0, &image);
    PbFree(path);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error: unable to perform LoadImage: %r\n", s);
        return s;
    }
    ShellPrint(u"Starting image...\n");
    s = gBS->StartImage(image, NULL, NULL);
    if (EFI_ERROR(s))
        ShellPrint(u"Image return status: %r (%x)\n", s, s);
    return s; /* an image that fails is no success */
}
