/* NetLoad: the network boot's Load File over MTFTP4. */
#include <string.h>

#include "NetLoad.h"
#include "PbLib.h"
#include "PvAccess.h"
#include "UefiNet.h"

static EFI_GUID gLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
static EFI_GUID gDhcpSbGuid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gDhcpGuid = EFI_DHCP4_PROTOCOL_GUID;
static EFI_GUID gMtftpSbGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gMtftpGuid = EFI_MTFTP4_PROTOCOL_GUID;
static EFI_GUID gUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gUdpGuid = EFI_UDP4_PROTOCOL_GUID;

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_HANDLE Binding;
    EFI_LOAD_FILE_PROTOCOL LoadFile; /* the installed interface */
} NET_LOAD_PRIVATE;

EFI_STATUS NetLoadDefaultServer(const UINT8 Station[4], UINT8 Server[4])
{
    static const struct {
        UINT8 Net[4], Mask[4], Server[4];
    } table[] = {
        {{10, 0, 0, 0}, {255, 0, 0, 0}, {10, 1, 1, 1}},
        {{172, 16, 0, 0}, {255, 224, 0, 0}, {172, 16, 1, 1}},
        {{192, 168, 0, 0}, {255, 255, 255, 0}, {192, 168, 0, 1}},
    };
    for (UINTN i = 0; i < sizeof table / sizeof table[0]; ++i) {
        BOOLEAN match = TRUE;
        for (UINTN k = 0; k < 4; ++k)
            match = match && (Station[k] & table[i].Mask[k]) == (table[i].Net[k] & table[i].Mask[k]);
        if (match) {
            memcpy(Server, table[i].Server, 4);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS NetLoadTsize(const UINT8 *Packet, UINT32 Length, UINT64 *Size)
{
    if (!Packet || Length < 2 || Packet[0] != 0 || Packet[1] != 6)
        return EFI_NOT_FOUND;
    BOOLEAN found = FALSE;
    for (UINT32 at = 2; at < Length;) {
        const UINT8 *name = Packet + at;
        UINT32 n = 0;
        while (at + n < Length && name[n])
            ++n;
        if (at + n >= Length)
            break;
        at += n + 1;
        const UINT8 *value = Packet + at;
        UINT32 v = 0;
        while (at + v < Length && value[v])
            ++v;
        if (at + v >= Length)
            break;
        at += v + 1;
        if (n >= 5 && (name[0] | 0x20) == 't' && (name[1] | 0x20) == 's' && (name[2] | 0x20) == 'i' &&
            (name[3] | 0x20) == 'z' && (name[4] | 0x20) == 'e') {
            UINT64 size = 0;
            BOOLEAN digits = v > 0;
            for (UINT32 k = 0; k < v && digits; ++k) {
                digits = value[k] >= '0' && value[k] <= '9' && size <= (~0ull - 9) / 10;
                size = size * 10 + (UINT64)(value[k] - '0');
            }
            if (digits) {
                *Size = size;
                found = TRUE;
            }
        }
    }
    return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/* The file name of the path's file nodes, joined with "\" (another node starts afresh). */
static VOID nameOf(const EFI_DEVICE_PATH_PROTOCOL *P, CHAR8 *Out, UINTN OutSize)
{
    UINTN at = 0;
    Out[0] = 0;
    for (; P && !PbDpIsEnd(P); P = PbDpNext(P)) {
        UINTN len = PbDpNodeLength(P);
        if (P->Type != 4 || P->SubType != 4 || len < 4) {
            at = 0;
            Out[0] = 0;
            continue;
        }
        const UINT8 *w = (const UINT8 *)P + 4;
        if (at && at + 1 < OutSize)
            Out[at++] = '\\';
        for (UINTN i = 0; i + 1 < len - 4 && at + 1 < OutSize; i += 2) {
            if (!w[i] && !w[i + 1])
                break;
            Out[at++] = (CHAR8)w[i];
        }
        Out[at] = 0;
    }
}

static BOOLEAN serverOf(const EFI_DEVICE_PATH_PROTOCOL *P, UINT8 Server[4])
{
    BOOLEAN found = FALSE;
    for (; P && !PbDpIsEnd(P); P = PbDpNext(P))
        if (P->Type == 3 && P->SubType == 12 && PbDpNodeLength(P) >= 19) {
            memcpy(Server, (const UINT8 *)P + 8, 4);
            found = TRUE;
        }
    return found;
}

typedef struct {
    EFI_SERVICE_BINDING_PROTOCOL *Sb;
    EFI_HANDLE Child;
} CHILD;

static EFI_STATUS makeChild(EFI_HANDLE Controller, EFI_GUID *Sb, EFI_GUID *Proto, CHILD *C, VOID **Interface)
{
    EFI_STATUS s = gBS->HandleProtocol(Controller, Sb, (VOID **)&C->Sb);
    if (!EFI_ERROR(s))
        s = C->Sb->CreateChild(C->Sb, &C->Child);
    if (EFI_ERROR(s)) {
        C->Child = NULL;
        return s;
    }
    return gBS->HandleProtocol(C->Child, Proto, Interface);
}

static EFI_STATUS configureUdp(EFI_UDP4_PROTOCOL *Udp)
{
    EFI_UDP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.UseDefaultAddress = TRUE;
    cfg.TimeToLive = 64;
    EFI_STATUS s = Udp->Configure(Udp, &cfg);
    if (s != EFI_NO_MAPPING)
        return s;
    EFI_EVENT t = NULL;
    s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &t);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(t, TimerRelative, 150000000ull);
    EFI_IP4_MODE_DATA ip;
    while (gBS->CheckEvent(t) == EFI_NOT_READY) {
        Udp->Poll(Udp);
        if (!EFI_ERROR(Udp->GetModeData(Udp, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            break;
    }
    gBS->CloseEvent(t);
    return Udp->Configure(Udp, &cfg);
}

static EFI_STATUS EFIAPI loadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                  UINTN *BufferSize, VOID *Buffer)
{
    (void)BootPolicy;
    if (!This || !FilePath || !BufferSize)
        return EFI_INVALID_PARAMETER;
    NET_LOAD_PRIVATE *p = (NET_LOAD_PRIVATE *)((UINT8 *)This - offsetof(NET_LOAD_PRIVATE, LoadFile));
    if (p->Signature != NET_LOAD_SIGNATURE)
        return EFI_INVALID_PARAMETER;
    CHAR8 name[512];
    nameOf(FilePath, name, sizeof name);
    EFI_GUID platform;
    PvVendorGuid(PvPlatformVendor, &platform);
    if (!name[0]) {
        UINTN size = sizeof name - 1;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"NetBootFilename", &platform, NULL, &size, name)))
            strcpy(name, "BOOTIA32.EFI");
        else
            name[size] = 0; /* a value without its NUL ends at its end */
    }
    UINT8 server[16];
    memset(server, 0, sizeof server);
    if (!serverOf(FilePath, server)) {
        UINTN size = sizeof server;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"NetBootServer", &platform, NULL, &size, server)))
            memset(server, 0, sizeof server);
    }
    CHILD dhcp = {NULL, NULL}, mtftp = {NULL, NULL}, udp = {NULL, NULL};
    EFI_DHCP4_PROTOCOL *d = NULL;
    EFI_MTFTP4_PROTOCOL *m = NULL;
    EFI_UDP4_PROTOCOL *u = NULL;
    EFI_STATUS s = makeChild(p->Controller, &gDhcpSbGuid, &gDhcpGuid, &dhcp, (VOID **)&d);
    if (!EFI_ERROR(s))
        s = makeChild(p->Controller, &gMtftpSbGuid, &gMtftpGuid, &mtftp, (VOID **)&m);
    if (!EFI_ERROR(s))
        s = makeChild(p->Controller, &gUdpSbGuid, &gUdpGuid, &udp, (VOID **)&u);
    if (!EFI_ERROR(s))
        s = configureUdp(u);
    if (!EFI_ERROR(s) && !(server[0] | server[1] | server[2] | server[3])) {
        EFI_IP4_MODE_DATA ip;
        memset(&ip, 0, sizeof ip);
        u->GetModeData(u, NULL, &ip, NULL, NULL);
        s = NetLoadDefaultServer(ip.StationAddress.Addr, server);
    }
    if (!EFI_ERROR(s)) {
        EFI_MTFTP4_CONFIG_DATA cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.UseDefaultSetting = TRUE;
        memcpy(cfg.ServerIp.Addr, server, 4);
        s = m->Configure(m, &cfg);
    }
    UINT64 size = 0;
    if (!EFI_ERROR(s)) {
        EFI_MTFTP4_OPTION opt = {(UINT8 *)"tsize", (UINT8 *)"0"};
        UINT32 len = 0;
        VOID *packet = NULL;
        s = m->GetInfo(m, NULL, (UINT8 *)name, NULL, 1, &opt, &len, &packet);
        if (!EFI_ERROR(s))
            s = NetLoadTsize(packet, len, &size);
        if (packet)
            gBS->FreePool(packet);
    }
    if (!EFI_ERROR(s) && size >= 0x100000000ull)
        s = EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s) && (!Buffer || *BufferSize < size)) {
        *BufferSize = (UINTN)size;
        s = EFI_BUFFER_TOO_SMALL;
    }
    if (!EFI_ERROR(s)) {
        EFI_MTFTP4_TOKEN t;
        memset(&t, 0, sizeof t);
        t.Filename = (UINT8 *)name;
        t.Buffer = Buffer;
        t.BufferSize = size;
        s = m->ReadFile(m, &t);
        if (!EFI_ERROR(s))
            *BufferSize = (UINTN)t.BufferSize;
    }
    if (u)
        u->Configure(u, NULL);
    if (m)
        m->Configure(m, NULL);
    CHILD *all[] = {&udp, &mtftp, &dhcp};
    for (UINTN i = 0; i < 3; ++i)
        if (all[i]->Child)
            all[i]->Sb->DestroyChild(all[i]->Sb, all[i]->Child);
    return s;
}

/* ---- the driver ---- */

static EFI_STATUS EFIAPI supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    VOID *x = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Controller, &gLoadFileGuid, &x)))
        return EFI_ALREADY_STARTED;
    if (EFI_ERROR(gBS->HandleProtocol(Controller, &gDhcpSbGuid, &x)) ||
        EFI_ERROR(gBS->HandleProtocol(Controller, &gMtftpSbGuid, &x)))
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    NET_LOAD_PRIVATE *p = PbAllocZero(sizeof *p);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    p->Signature = NET_LOAD_SIGNATURE;
    p->Controller = Controller;
    p->Binding = This->DriverBindingHandle;
    p->LoadFile.LoadFile = loadFile;
    EFI_STATUS s = gBS->InstallProtocolInterface(&Controller, &gLoadFileGuid, EFI_NATIVE_INTERFACE, &p->LoadFile);
    if (EFI_ERROR(s))
        PbFree(p);
    return s;
}

static EFI_STATUS EFIAPI stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                              EFI_HANDLE *Children)
{
    (void)This;
    (void)Count;
    (void)Children;
    EFI_LOAD_FILE_PROTOCOL *lf = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Controller, &gLoadFileGuid, (VOID **)&lf)) || !lf)
        return EFI_DEVICE_ERROR;
    NET_LOAD_PRIVATE *p = (NET_LOAD_PRIVATE *)((UINT8 *)lf - offsetof(NET_LOAD_PRIVATE, LoadFile));
    if (p->Signature != NET_LOAD_SIGNATURE)
        return EFI_DEVICE_ERROR;
    EFI_STATUS s = gBS->UninstallProtocolInterface(Controller, &gLoadFileGuid, lf);
    if (EFI_ERROR(s))
        return s;
    p->Signature = 0;
    PbFree(p);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI driverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    return PbEnglishName(Language, Name, (CHAR16 *)u"QV Net Load Driver");
}

static EFI_DRIVER_BINDING_PROTOCOL gBinding = {supported, start, stop, 0x10, NULL, NULL};
static EFI_COMPONENT_NAME_PROTOCOL gName = {driverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS NetLoadEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &gBinding, &gName);
}
