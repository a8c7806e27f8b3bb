/* PacketCapture ("QV Network Packet Capture Driver"): wraps a network interface's SNP so that
   every frame sent and received goes into the capture ring, and offers PACKET_CAPTURE_PROTOCOL
   on the same handle. */
#include <string.h>

#include "CaptureRing.h"
#include "PacketCapture.h"
#include "PbLib.h"
#include "Protocol/PacketCapture.h"
#include "UefiCpu.h"
#include "UefiSnp.h"

#define SIGNATURE_PCAP 0x70616370u /* "pcap" */

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Handle;
    EFI_SIMPLE_NETWORK_PROTOCOL *Under;
    EFI_SIMPLE_NETWORK_PROTOCOL Wrapper;
    PACKET_CAPTURE_PROTOCOL Capture;
    PACKET_CAPTURE_MODE Mode;
    CAPTURE_RING Ring;
} PCAP;

static EFI_GUID g_snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID, g_captureGuid = PACKET_CAPTURE_PROTOCOL_GUID;

#define OF_CAPTURE(p) ((PCAP *)((UINT8 *)(p)-offsetof(PCAP, Capture)))

/* The wrapper's context: SNP operations carry only This. */
static PCAP *ofWrapper(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return (PCAP *)((UINT8 *)This - offsetof(PCAP, Wrapper)); }

static UINT32 calibration(VOID)
{
    UINT64 a = AsmReadTsc();
    gBS->Stall(1000);
    return (UINT32)(AsmReadTsc() - a);
}

static VOID record(PCAP *p, const UINT8 *Frame, UINT32 N, const UINT8 *Head)
{
    if (!p->Ring.Capturing)
        return;
    if (!p->Ring.TicksPerMicrosecond)
        CaptureCalibrate(&p->Ring, calibration());
    CaptureAdd(&p->Ring, AsmReadTsc(), Frame, N, Head);
}

/* ---- The wrapper: everything passes through; Transmit and Receive are recorded ---- */

#define PASS(This) (ofWrapper(This)->Under)

static EFI_STATUS EFIAPI wStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return PASS(This)->Start(PASS(This)); }
static EFI_STATUS EFIAPI wStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return PASS(This)->Stop(PASS(This)); }
static EFI_STATUS EFIAPI wInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN Rx, UINTN Tx)
{
    return PASS(This)->Initialize(PASS(This), Rx, Tx);
}
static EFI_STATUS EFIAPI wReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN X)
{
    return PASS(This)->Reset(PASS(This), X);
}
static EFI_STATUS EFIAPI wShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return PASS(This)->Shutdown(PASS(This)); }
static EFI_STATUS EFIAPI wReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 E, UINT32 D, BOOLEAN R, UINTN C,
                                         EFI_MAC_ADDRESS *L)
{
    return PASS(This)->ReceiveFilters(PASS(This), E, D, R, C, L);
}
static EFI_STATUS EFIAPI wStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN R, EFI_MAC_ADDRESS *N)
{
    return PASS(This)->StationAddress(PASS(This), R, N);
}
static EFI_STATUS EFIAPI wStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN R, UINTN *S, EFI_NETWORK_STATISTICS *T)
{
    return PASS(This)->Statistics(PASS(This), R, S, T);
}
static EFI_STATUS EFIAPI wMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN V6, EFI_IP_ADDRESS *Ip,
                                       EFI_MAC_ADDRESS *Mac)
{
    return PASS(This)->MCastIpToMac(PASS(This), V6, Ip, Mac);
}
static EFI_STATUS EFIAPI wNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Rw, UINTN O, UINTN S, VOID *B)
{
    return PASS(This)->NvData(PASS(This), Rw, O, S, B);
}
static EFI_STATUS EFIAPI wGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *I, VOID **T)
{
    return PASS(This)->GetStatus(PASS(This), I, T);
}

static EFI_STATUS EFIAPI wTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                                   EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest, UINT16 *Protocol)
{
    PCAP *p = ofWrapper(This);
    if (Buffer && BufferSize <= 0xFFFF) {
        UINT8 head[14];
        const UINT8 *h = NULL;
        if (HeaderSize && HeaderSize == p->Under->Mode->MediaHeaderSize && p->Under->Mode->IfType == 1 && Dest &&
            Protocol && BufferSize >= 14) {
            memcpy(head, Dest->Addr, 6);
            memcpy(head + 6, Src ? Src->Addr : (const UINT8 *)Buffer + 6, 6);
            head[12] = (UINT8)(*Protocol >> 8);
            head[13] = (UINT8)*Protocol;
            h = head;
        }
        record(p, Buffer, (UINT32)BufferSize, h);
    }
    return p->Under->Transmit(p->Under, HeaderSize, BufferSize, Buffer, Src, Dest, Protocol);
}

static EFI_STATUS EFIAPI wReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                                  EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest, UINT16 *Protocol)
{
    PCAP *p = ofWrapper(This);
    EFI_STATUS s = p->Under->Receive(p->Under, HeaderSize, BufferSize, Buffer, Src, Dest, Protocol);
    if (s == EFI_SUCCESS && *BufferSize <= 0xFFFF)
        record(p, Buffer, (UINT32)*BufferSize, NULL);
    return s;
}

/* ---- PACKET_CAPTURE_PROTOCOL ---- */

static EFI_STATUS EFIAPI cSetMode(PACKET_CAPTURE_PROTOCOL *This, PACKET_CAPTURE_MODE *Mode)
{
    PCAP *p = OF_CAPTURE(This);
    if (!Mode)
        return EFI_INVALID_PARAMETER;
    if (p->Ring.Capturing)
        return EFI_ABORTED;
    p->Mode = *Mode;
    p->Ring.FullMode = Mode->FullMode == CAPTURE_MODE_OVERWRITE ? CAPTURE_MODE_OVERWRITE : CAPTURE_MODE_STOP;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI cGetStatus(PACKET_CAPTURE_PROTOCOL *This, BOOLEAN *Running, UINT64 *Packets, UINT64 *Bytes,
                                    UINT64 *Total, UINT64 *TotalBytes)
{
    PCAP *p = OF_CAPTURE(This);
    if (!Running)
        return EFI_INVALID_PARAMETER;
    *Running = p->Ring.Capturing;
    if (Packets)
        *Packets = p->Ring.Records;
    if (Bytes)
        *Bytes = p->Ring.Bytes;
    if (Total)
        *Total = p->Ring.Captured;
    if (TotalBytes)
        *TotalBytes = p->Ring.CapturedBytes;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI cStart(PACKET_CAPTURE_PROTOCOL *This)
{
    PCAP *p = OF_CAPTURE(This);
    if (!p->Ring.Ring) {
        UINT8 *mem = PbAlloc(CAPTURE_RING_SIZE);
        if (!mem)
            return EFI_OUT_OF_RESOURCES;
        UINT32 mode = p->Ring.FullMode;
        CaptureInit(&p->Ring, mem, CAPTURE_RING_SIZE);
        p->Ring.FullMode = mode;
    }
    CaptureStart(&p->Ring, calibration());
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI cStop(PACKET_CAPTURE_PROTOCOL *This)
{
    CaptureStop(&OF_CAPTURE(This)->Ring);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI cDump(PACKET_CAPTURE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
    PCAP *p = OF_CAPTURE(This);
    return CaptureDump(&p->Ring, CaptureLinkType(p->Under->Mode->IfType), BufferSize, Buffer);
}

/* ---- Driver binding ---- */

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This, (void)Remaining;
    VOID *x = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Controller, &g_captureGuid, &x)))
        return EFI_ALREADY_STARTED;
    return gBS->HandleProtocol(Controller, &g_snpGuid, &x);
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This, (void)Remaining;
    PCAP *p = PbAllocZero(sizeof *p);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &g_snpGuid, (VOID **)&p->Under);
    if (EFI_ERROR(s)) {
        PbFree(p);
        return s;
    }
    p->Signature = SIGNATURE_PCAP;
    p->Handle = Controller;
    CaptureInit(&p->Ring, NULL, 0);
    EFI_SIMPLE_NETWORK_PROTOCOL w = {
        p->Under->Revision,      wStart,        wStop,         wInitialize, wReset,     wShutdown, wReceiveFilters,
        wStationAddress,         wStatistics,   wMCastIpToMac, wNvData,     wGetStatus, wTransmit, wReceive,
        p->Under->WaitForPacket, p->Under->Mode};
    p->Wrapper = w;
    PACKET_CAPTURE_PROTOCOL c = {PACKET_CAPTURE_REVISION, cSetMode, cGetStatus, cStart, cStop, cDump};
    p->Capture = c;
    s = gBS->InstallProtocolInterface(&p->Handle, &g_captureGuid, EFI_NATIVE_INTERFACE, &p->Capture);
    if (!EFI_ERROR(s)) {
        s = gBS->ReinstallProtocolInterface(Controller, &g_snpGuid, p->Under, &p->Wrapper);
        if (EFI_ERROR(s))
            gBS->UninstallProtocolInterface(Controller, &g_captureGuid, &p->Capture);
    }
    if (EFI_ERROR(s)) {
        PbFree(p);
        return s;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)This, (void)Children, (void)ChildHandles;
    PACKET_CAPTURE_PROTOCOL *c = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &g_captureGuid, (VOID **)&c);
    if (EFI_ERROR(s))
        return s;
    PCAP *p = OF_CAPTURE(c);
    CaptureStop(&p->Ring);
    if (EFI_ERROR(s = gBS->UninstallProtocolInterface(Controller, &g_captureGuid, &p->Capture)))
        return s;
    gBS->ReinstallProtocolInterface(Controller, &g_snpGuid, &p->Wrapper, p->Under);
    PbFree(p->Ring.Ring);
    p->Signature = 0;
    PbFree(p);
    return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"QV Network Packet Capture Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS PacketCaptureEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}
