/* ErrorReport: ERROR_LOG_PROTOCOL, uploads of files and of the debug log to the configured TFTP
   server. */
#include "ErrorReport.h"

#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiDataHub.h"
#include "UefiNet.h"

static EFI_GUID gUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gUdpGuid = EFI_UDP4_PROTOCOL_GUID;
static EFI_GUID gMtftpSbGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gMtftpGuid = EFI_MTFTP4_PROTOCOL_GUID;
static EFI_GUID gHubGuid = EFI_DATA_HUB_PROTOCOL_GUID;
static EFI_GUID gStatusRecordGuid = DATA_HUB_STATUS_CODE_RECORD_GUID;
static EFI_GUID gDebugDataGuid = STATUS_CODE_DEBUG_DATA_GUID;
static EFI_GUID gUploadedGroup = ERROR_LOG_UPLOADED_GROUP_GUID;
static EFI_GUID gErrorLogGuid = ERROR_LOG_PROTOCOL_GUID;

static EFI_STATUS readConfig(PV_ERR_RPT_CONFIG *Config)
{
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    UINTN size = sizeof *Config;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"ErrRptConfig", &g, NULL, &size, Config);
    if (!EFI_ERROR(s) && size != sizeof *Config)
        return EFI_BAD_BUFFER_SIZE; /* another size: not a configuration */
    return s;
}

static BOOLEAN EFIAPI IsEnabled(VOID)
{
    PV_ERR_RPT_CONFIG c;
    return EFI_ERROR(readConfig(&c)) ? FALSE : TRUE;
}

static EFI_STATUS EFIAPI SetServer(VOID *Address)
{
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    if (!Address) {
        gRT->SetVariable((CHAR16 *)u"ErrRptConfig", &g, 0, 0, NULL);
        return EFI_SUCCESS;
    }
    PV_ERR_RPT_CONFIG c;
    c.On = 1;
    memcpy(&c.Server, Address, sizeof c.Server);
    return gRT->SetVariable((CHAR16 *)u"ErrRptConfig", &g, PV_ATTR_NV_BS_RT, sizeof c, &c);
}

VOID ErrUploadName(const CHAR16 *Name, const CHAR8 *Extension, const UINT8 Address[4], const EFI_TIME *Time, CHAR8 *Out)
{
    CHAR8 name[ERR_NAME_MAX + 1];
    UINTN i = 0;
    for (; Name && Name[i] && i < ERR_NAME_MAX; ++i)
        name[i] = (CHAR8)Name[i];
    name[i] = 0;
    EFI_TIME zero;
    memset(&zero, 0, sizeof zero);
    if (!Time)
        Time = &zero;
    PbFormat(Out, ERR_NAME_MAX + 1, "%s_%d-%d-%d-%d_%d-%02d-%02d_%d-%d-%d.%s", name, Address[0], Address[1], Address[2],
             Address[3], Time->Hour, Time->Minute, Time->Second, Time->Month, Time->Day, Time->Year,
             Extension ? Extension : "");
}

typedef struct {
    EFI_HANDLE Nic;
    EFI_SERVICE_BINDING_PROTOCOL *UdpSb, *MtftpSb;
    EFI_HANDLE UdpChild, MtftpChild;
    EFI_UDP4_PROTOCOL *Udp;
    EFI_MTFTP4_PROTOCOL *Mtftp;
} CONNECTION;

static VOID closeConnection(CONNECTION *C)
{
    if (C->Mtftp)
        C->Mtftp->Configure(C->Mtftp, NULL);
    if (C->MtftpChild) {
        gBS->CloseProtocol(C->MtftpChild, &gMtftpGuid, gImageHandle, C->Nic);
        C->MtftpSb->DestroyChild(C->MtftpSb, C->MtftpChild);
    }
    if (C->Udp)
        C->Udp->Configure(C->Udp, NULL);
    if (C->UdpChild) {
        gBS->CloseProtocol(C->UdpChild, &gUdpGuid, gImageHandle, C->Nic);
        C->UdpSb->DestroyChild(C->UdpSb, C->UdpChild);
    }
    memset(C, 0, sizeof *C);
}

/* Waits at most 15 s for the interface's address, then configures UDP4 again. */
static EFI_STATUS waitForAddress(EFI_UDP4_PROTOCOL *Udp, EFI_UDP4_CONFIG_DATA *Config)
{
    EFI_EVENT timer = NULL;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &timer);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(timer, TimerRelative, ERR_ADDRESS_WAIT);
    while (gBS->CheckEvent(timer) == EFI_NOT_READY) {
        Udp->Poll(Udp);
        EFI_IP4_MODE_DATA ip;
        if (!EFI_ERROR(Udp->GetModeData(Udp, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            break;
    }
    gBS->CloseEvent(timer);
    return Udp->Configure(Udp, Config);
}

static EFI_STATUS openConnection(CONNECTION *C, EFI_IPv4_ADDRESS *Station)
{
    memset(C, 0, sizeof *C);
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gMtftpSbGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    /* the preferred interface service is not part of this build: the first interface serves */
    C->Nic = hs[0];
    PbFree(hs);
    s = gBS->HandleProtocol(C->Nic, &gUdpSbGuid, (VOID **)&C->UdpSb);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(C->Nic, &gMtftpSbGuid, (VOID **)&C->MtftpSb);
    if (!EFI_ERROR(s))
        s = C->UdpSb->CreateChild(C->UdpSb, &C->UdpChild);
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(C->UdpChild, &gUdpGuid, (VOID **)&C->Udp, gImageHandle, C->Nic,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(s))
        s = C->MtftpSb->CreateChild(C->MtftpSb, &C->MtftpChild);
    if (!EFI_ERROR(s))
        s = gBS->OpenProtocol(C->MtftpChild, &gMtftpGuid, (VOID **)&C->Mtftp, gImageHandle, C->Nic,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    EFI_UDP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.UseDefaultAddress = TRUE;
    if (!EFI_ERROR(s)) {
        s = C->Udp->Configure(C->Udp, &cfg);
        if (s == EFI_NO_MAPPING)
            s = waitForAddress(C->Udp, &cfg);
    }
    EFI_UDP4_CONFIG_DATA got;
    if (!EFI_ERROR(s))
        s = C->Udp->GetModeData(C->Udp, &got, NULL, NULL, NULL);
    if (EFI_ERROR(s)) {
        closeConnection(C);
        return s;
    }
    *Station = got.StationAddress;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI UploadFile(CHAR16 *Name, CHAR8 *Extension, UINTN Size, VOID *Data)
{
    PV_ERR_RPT_CONFIG config;
    EFI_STATUS s = readConfig(&config);
    if (s == EFI_NOT_FOUND || s == EFI_BAD_BUFFER_SIZE || s == EFI_BUFFER_TOO_SMALL)
        return EFI_SUCCESS; /* reporting is off: nothing is sent */
    if (EFI_ERROR(s))
        return s;
    EFI_TIME now;
    BOOLEAN haveTime = !EFI_ERROR(gRT->GetTime(&now, NULL));
    CONNECTION c;
    EFI_IPv4_ADDRESS station;
    s = openConnection(&c, &station);
    if (EFI_ERROR(s))
        return s;
    EFI_MTFTP4_CONFIG_DATA m;
    memset(&m, 0, sizeof m);
    m.UseDefaultSetting = TRUE;
    memcpy(m.ServerIp.Addr, config.Server.Address, 4);
    s = c.Mtftp->Configure(c.Mtftp, &m);
    if (!EFI_ERROR(s)) {
        CHAR8 name[ERR_NAME_MAX + 1];
        ErrUploadName(Name, Extension, station.Addr, haveTime ? &now : NULL, name);
        EFI_MTFTP4_TOKEN t;
        memset(&t, 0, sizeof t);
        t.Filename = (UINT8 *)name;
        t.BufferSize = Size;
        t.Buffer = Data;
        s = c.Mtftp->WriteFile(c.Mtftp, &t);
        if (!EFI_ERROR(s))
            gBS->Stall(500000);
    }
    closeConnection(&c);
    return s;
}

static BOOLEAN isDebugRecord(const EFI_DATA_RECORD_HEADER *R)
{
    if (!PbGuidEq(&R->DataRecordGuid, &gStatusRecordGuid) ||
        R->RecordSize < R->HeaderSize + sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD))
        return FALSE;
    const DATA_HUB_STATUS_CODE_DATA_RECORD *d =
        (const DATA_HUB_STATUS_CODE_DATA_RECORD *)((const UINT8 *)R + R->HeaderSize);
    return PbGuidEq(&d->DataType, &gDebugDataGuid);
}

/* The record's text and its length in characters, bounded by the record. */
static const CHAR16 *recordText(const EFI_DATA_RECORD_HEADER *R, UINTN *Chars)
{
    const UINT8 *start = (const UINT8 *)R + R->HeaderSize + sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD);
    UINTN room = (R->RecordSize - R->HeaderSize - sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD)) / sizeof(CHAR16);
    const CHAR16 *t = (const CHAR16 *)start;
    UINTN n = 0;
    while (n < room && t[n])
        ++n;
    *Chars = n;
    return t;
}

static VOID EFIAPI nothing(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
}

static EFI_STATUS EFIAPI UploadDebugLog(CHAR16 *Name)
{
    if (!IsEnabled())
        return EFI_SUCCESS;
    EFI_DATA_HUB_PROTOCOL *hub = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gHubGuid, NULL, (VOID **)&hub);
    if (EFI_ERROR(s))
        return s;
    UINTN total = 0;
    UINT64 count = 0, last = 0;
    EFI_DATA_RECORD_HEADER *r = NULL;
    do {
        if (EFI_ERROR(hub->GetNextRecord(hub, &count, NULL, &r)))
            break;
        last = r->LogMonotonicCount;
        if (isDebugRecord(r)) {
            UINTN chars;
            recordText(r, &chars);
            total += chars + 1;
        }
    } while (count != 0);
    CHAR8 *log = PbAlloc(total ? total : 1);
    if (!log)
        return EFI_OUT_OF_RESOURCES;
    UINTN len = 0;
    count = 0;
    while (last && !EFI_ERROR(hub->GetNextRecord(hub, &count, NULL, &r))) {
        if (isDebugRecord(r)) {
            UINTN chars;
            const CHAR16 *t = recordText(r, &chars);
            for (UINTN i = 0; i < chars && len < total; ++i)
                log[len++] = (CHAR8)t[i];
        }
        if (r->LogMonotonicCount >= last || count == 0)
            break; /* records logged after the first pass are left out */
    }
    CHAR16 name[ERR_DEBUG_NAME_MAX + 1];
    UINTN n = 0;
    for (; Name && Name[n] && n + 5 < ERR_DEBUG_NAME_MAX; ++n)
        name[n] = Name[n];
    for (const CHAR8 *d = "Debug"; *d && n < ERR_DEBUG_NAME_MAX; ++d)
        name[n++] = (CHAR16)*d;
    name[n] = 0;
    s = UploadFile(name, (CHAR8 *)"log", len, log);
    if (!EFI_ERROR(s)) {
        EFI_EVENT e = NULL;
        if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nothing, NULL, &gUploadedGroup, &e))) {
            gBS->SignalEvent(e);
            gBS->CloseEvent(e);
        }
    }
    PbFree(log);
    return s;
}

ERROR_LOG_PROTOCOL gErrorLog = {ERROR_LOG_REVISION, IsEnabled, SetServer, UploadFile, UploadDebugLog};

EFI_STATUS ErrorReportEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gErrorLogGuid, EFI_NATIVE_INTERFACE, &gErrorLog);
}
