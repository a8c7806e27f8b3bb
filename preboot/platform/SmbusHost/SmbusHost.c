#include "SmbusHost.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/Metronome.h"
#include "UefiPlatform.h"

#define SIGNATURE_PSMB 0x626D7370u /* "psmb" */
#define SMBUS_CONFIG 0xE00FB000ull /* bus 0, device 31, function 3 in the configuration window */
#define ARP_ADDRESS 0x61
#define ATTEMPTS 3
#define NOTIFY_PERIOD 10000000ull /* 1 s */

/* controller registers */
#define HSTS 0x00
#define HCTL 0x02
#define HCMD 0x03
#define TSA 0x04
#define HD0 0x05
#define HD1 0x06
#define HBD 0x07
#define AUXS 0x0C
#define AUXC 0x0D
#define SSTS 0x10
#define NDA 0x14
#define NDLB 0x16
#define NDHB 0x17

#define HSTS_BUSY 0x01
#define HSTS_DONE 0x02
#define HSTS_DEV_ERR 0x04
#define HSTS_BUS_ERR 0x08
#define HSTS_IN_USE 0x40
#define HSTS_BYTE_DONE 0x80
#define HCTL_START 0x40

typedef struct NOTIFY_ENTRY {
    UINT32 Signature;
    UINT8 Address;
    UINT16 Data;
    EFI_SMBUS_NOTIFY_FUNCTION Function;
    struct NOTIFY_ENTRY *Next;
} NOTIFY_ENTRY;

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Handle;
    UINT16 IoBase;
    UINT32 PollPeriod; /* us */
    EFI_SMBUS_HC_PROTOCOL Protocol;
    EFI_SMBUS_DEVICE_MAP Map[SMBUS_MAP_MAX];
    UINTN MapCount;
    NOTIFY_ENTRY *Notifies;
    EFI_EVENT NotifyTimer;
    UINT32 Executing; /* transactions running now: the notify poll leaves the controller alone */
} SMBUS_DEV;

static EFI_CPU_IO_PROTOCOL *g_io;
static SMBUS_DEV g_dev;

/* the 8-bit addresses address resolution never hands out */
static const UINT8 g_reserved[] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x18, 0x50,
                                   0x6E, 0xC2, 0xF0, 0xF2, 0xF4, 0xF6, 0xF8, 0xFA, 0xFC, 0xFE};

static UINT8 rd(UINT32 reg)
{
    UINT8 v = 0xFF;
    g_io->Io.Read(g_io, EfiCpuIoWidthUint8, (UINT64)g_dev.IoBase + reg, 1, &v);
    return v;
}

static VOID wr(UINT32 reg, UINT8 v) { g_io->Io.Write(g_io, EfiCpuIoWidthUint8, (UINT64)g_dev.IoBase + reg, 1, &v); }

/* The controller's base, decoding and host enable, and its status cleared. */
static VOID setUp(VOID)
{
    UINT32 base = 0;
    UINT8 command = 0, host = 0;
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint32, SMBUS_CONFIG + 0x20, 1, &base);
    g_dev.IoBase = (UINT16)(base & 0xFFFEu);
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint8, SMBUS_CONFIG + 0x04, 1, &command);
    command |= 0x01;
    g_io->Mem.Write(g_io, EfiCpuIoWidthUint8, SMBUS_CONFIG + 0x04, 1, &command);
    g_io->Mem.Read(g_io, EfiCpuIoWidthUint8, SMBUS_CONFIG + 0x40, 1, &host);
    host = (UINT8)((host & ~0x07u) | 0x01);
    g_io->Mem.Write(g_io, EfiCpuIoWidthUint8, SMBUS_CONFIG + 0x40, 1, &host);
    wr(HSTS, 0xFF);
}

/* Host status once the transaction ended, or 0 after about a second. */
static UINT8 waitDone(VOID)
{
    UINT32 polls = 1000000u / g_dev.PollPeriod;
    for (UINT32 i = 0; i < polls; ++i) {
        UINT8 st = rd(HSTS);
        if (st & (HSTS_DONE | HSTS_DEV_ERR | HSTS_BUS_ERR | HSTS_BYTE_DONE))
            return st;
        gBS->Stall(g_dev.PollPeriod);
    }
    return 0;
}

static BOOLEAN isWrite(EFI_SMBUS_OPERATION Op)
{
    return Op == EfiSmbusQuickWrite || Op == EfiSmbusSendByte || Op == EfiSmbusWriteByte || Op == EfiSmbusWriteWord ||
           Op == EfiSmbusWriteBlock || Op == EfiSmbusProcessCall;
}

static UINT8 protocolOf(EFI_SMBUS_OPERATION Op)
{
    switch (Op) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite: return 0;
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte: return 1;
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte: return 2;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord: return 3;
    case EfiSmbusProcessCall: return 4;
    default: return 5;
    }
}

static EFI_STATUS transaction(UINT8 Address, UINT8 Command, EFI_SMBUS_OPERATION Op, BOOLEAN Pec, UINTN *Length,
                              UINT8 *Buffer)
{
    UINT8 st = rd(HSTS);
    if (st & HSTS_IN_USE)
        return EFI_TIMEOUT; /* another master holds the controller */
    wr(HSTS, st);
    if (st & HSTS_BUSY) {
        wr(HSTS, 0xFF);
        return EFI_TIMEOUT;
    }
    BOOLEAN block = Op == EfiSmbusReadBlock || Op == EfiSmbusWriteBlock;
    switch (Op) {
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte:
        if (*Length < 1)
            return EFI_BUFFER_TOO_SMALL;
        *Length = 1;
        break;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
        if (*Length < 2)
            return EFI_BUFFER_TOO_SMALL;
        *Length = 2;
        break;
    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
        if (*Length < 1 || *Length > 32)
            return EFI_INVALID_PARAMETER;
        break;
    default: break;
    }
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        wr(TSA, (UINT8)(Address * 2 + (isWrite(Op) ? 0 : 1)));
        wr(HCMD, Op == EfiSmbusSendByte ? Buffer[0] : Command);
        if (Op == EfiSmbusWriteByte)
            wr(HD0, Buffer[0]);
        if (Op == EfiSmbusWriteWord || Op == EfiSmbusProcessCall) {
            wr(HD1, Buffer[1]);
            wr(HD0, Buffer[0]);
        }
        if (Op == EfiSmbusWriteBlock)
            wr(HD0, (UINT8)*Length);
        wr(AUXC, (UINT8)((Pec ? 0x01 : 0) | (block ? 0x02 : 0)));
        (VOID) rd(HCTL); /* resets the block index */
        if (Op == EfiSmbusWriteBlock)
            for (UINTN i = 0; i < *Length; ++i)
                wr(HBD, Buffer[i]);
        wr(HCTL, (UINT8)(protocolOf(Op) * 4 + HCTL_START));
        st = waitDone();
        if (!st)
            return EFI_TIMEOUT;
        if (st & HSTS_DEV_ERR)
            return (rd(AUXS) & 1) ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
        if (st & HSTS_BUS_ERR) {
            wr(HSTS, HSTS_BUS_ERR);
            continue;
        }
        switch (Op) {
        case EfiSmbusReadWord:
        case EfiSmbusProcessCall:
            Buffer[1] = rd(HD1);
            Buffer[0] = rd(HD0);
            break;
        case EfiSmbusReceiveByte:
        case EfiSmbusReadByte: Buffer[0] = rd(HD0); break;
        case EfiSmbusReadBlock: {
            UINT8 count = rd(HD0);
            if (count > *Length) {
                *Length = count;
                return EFI_BUFFER_TOO_SMALL;
            }
            for (UINT8 i = 0; i < count; ++i)
                Buffer[i] = rd(HBD);
            *Length = count;
            break;
        }
        case EfiSmbusWriteBlock: wr(HSTS, HSTS_BYTE_DONE); break;
        default: break;
        }
        return EFI_SUCCESS;
    }
    return EFI_DEVICE_ERROR;
}

static EFI_STATUS EFIAPI smbusExecute(EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                      EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                      UINTN *Length, VOID *Buffer)
{
    (VOID) This;
    if ((UINT32)Operation > EfiSmbusBWBRProcessCall)
        return EFI_INVALID_PARAMETER;
    if (Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite && (!Length || !Buffer))
        return EFI_INVALID_PARAMETER;
    if (Operation == EfiSmbusBWBRProcessCall)
        return EFI_UNSUPPORTED;
    if (PecCheck && (Operation == EfiSmbusQuickRead || Operation == EfiSmbusQuickWrite))
        return EFI_UNSUPPORTED;
    g_dev.Executing++;
    setUp();
    UINTN none = 0;
    EFI_STATUS s = transaction((UINT8)SlaveAddress.SmbusDeviceAddress, (UINT8)Command, Operation, PecCheck,
                               Length ? Length : &none, (UINT8 *)Buffer);
    if (s != EFI_TIMEOUT || !(rd(HSTS) & HSTS_IN_USE)) {
        wr(HSTS, 0xFF);
        wr(AUXS, 0x01);
        wr(AUXC, 0x00);
    }
    g_dev.Executing--;
    return s;
}

/* ---- address resolution ---- */

BOOLEAN SmbusAddressFree(UINT8 Address)
{
    for (UINTN i = 0; i < g_dev.MapCount; ++i)
        if (g_dev.Map[i].SmbusDeviceAddress.SmbusDeviceAddress == Address)
            return FALSE;
    for (UINTN i = 0; i < sizeof g_reserved; ++i)
        if (g_reserved[i] == (UINT8)(Address * 2))
            return FALSE;
    return TRUE;
}

static BOOLEAN lowestFree(UINT8 *Address)
{
    for (UINT8 a = 3; a <= 126; ++a)
        if (SmbusAddressFree(a)) {
            *Address = a;
            return TRUE;
        }
    return FALSE;
}

static UINT16 be16(const UINT8 *p) { return (UINT16)(p[0] << 8 | p[1]); }

static VOID udidFromBytes(const UINT8 *b, EFI_SMBUS_UDID *u)
{
    u->DeviceCapabilities = b[0];
    u->VendorRevision = b[1];
    u->VendorId = be16(b + 2);
    u->DeviceId = be16(b + 4);
    u->Interface = be16(b + 6);
    u->SubsystemVendorId = be16(b + 8);
    u->SubsystemDeviceId = be16(b + 10);
    u->VendorSpecificId = (UINT32)b[12] << 24 | (UINT32)b[13] << 16 | (UINT32)b[14] << 8 | b[15];
}

static VOID udidToBytes(const EFI_SMBUS_UDID *u, UINT8 *b)
{
    UINT16 w[5] = {u->VendorId, u->DeviceId, u->Interface, u->SubsystemVendorId, u->SubsystemDeviceId};
    b[0] = u->DeviceCapabilities;
    b[1] = u->VendorRevision;
    for (int i = 0; i < 5; ++i) {
        b[2 + 2 * i] = (UINT8)(w[i] >> 8);
        b[3 + 2 * i] = (UINT8)w[i];
    }
    b[12] = (UINT8)(u->VendorSpecificId >> 24);
    b[13] = (UINT8)(u->VendorSpecificId >> 16);
    b[14] = (UINT8)(u->VendorSpecificId >> 8);
    b[15] = (UINT8)u->VendorSpecificId;
}

static EFI_STATUS assign(const EFI_SMBUS_UDID *Udid, UINT8 Address)
{
    UINT8 b[17];
    UINTN n = sizeof b;
    EFI_SMBUS_DEVICE_ADDRESS arp = {ARP_ADDRESS};
    udidToBytes(Udid, b);
    b[16] = (UINT8)(Address * 2);
    EFI_STATUS s = g_dev.Protocol.Execute(&g_dev.Protocol, arp, 0x04, EfiSmbusWriteBlock, TRUE, &n, b);
    if (!EFI_ERROR(s)) {
        g_dev.Map[g_dev.MapCount].SmbusDeviceAddress.SmbusDeviceAddress = Address;
        g_dev.Map[g_dev.MapCount].SmbusDeviceUdid = *Udid;
        g_dev.MapCount++;
    }
    return s;
}

static EFI_STATUS EFIAPI smbusArpDevice(EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid,
                                        EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress)
{
    EFI_SMBUS_DEVICE_ADDRESS arp = {ARP_ADDRESS};
    if (!ArpAll) {
        UINT8 a = 0;
        if (!SmbusUdid || !SlaveAddress)
            return EFI_INVALID_PARAMETER;
        if (g_dev.MapCount >= SMBUS_MAP_MAX || !lowestFree(&a))
            return EFI_OUT_OF_RESOURCES;
        EFI_STATUS s = assign(SmbusUdid, a);
        if (!EFI_ERROR(s))
            SlaveAddress->SmbusDeviceAddress = a;
        return s;
    }
    UINT8 prepare = 0x01;
    UINTN one = 1;
    EFI_STATUS s = This->Execute(This, arp, 0, EfiSmbusSendByte, TRUE, &one, &prepare);
    if (s == EFI_DEVICE_ERROR)
        return EFI_SUCCESS; /* no ARP-capable device */
    if (EFI_ERROR(s))
        return s;
    /* a device that keeps answering but never takes its address ends the round too */
    for (UINTN round = 0; round < 2 * SMBUS_MAP_MAX && g_dev.MapCount < SMBUS_MAP_MAX; ++round) {
        UINT8 b[32];
        UINTN n = 17;
        if (EFI_ERROR(This->Execute(This, arp, 0x03, EfiSmbusReadBlock, TRUE, &n, b)))
            return EFI_SUCCESS;
        if (n != 17)
            return EFI_DEVICE_ERROR;
        EFI_SMBUS_UDID u;
        udidFromBytes(b, &u);
        UINT8 a = b[16] >> 1;
        if (a == 0x7F || (u.DeviceCapabilities >= 0x40 && !SmbusAddressFree(a)))
            if (!lowestFree(&a))
                return EFI_OUT_OF_RESOURCES;
        s = assign(&u, a);
        if (s != EFI_DEVICE_ERROR && EFI_ERROR(s))
            return s;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI smbusGetArpMap(EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length, EFI_SMBUS_DEVICE_MAP **Map)
{
    (VOID) This;
    if (!Length || !Map)
        return EFI_INVALID_PARAMETER;
    *Length = g_dev.MapCount;
    *Map = g_dev.Map;
    return EFI_SUCCESS;
}

/* ---- host notify ---- */

static VOID EFIAPI notifyPoll(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    (VOID) Context;
    if (g_dev.Executing)
        return; /* a transaction owns the controller; the next poll looks */
    setUp();
    if (!(rd(SSTS) & 1))
        return;
    UINT8 address = rd(NDA) >> 1;
    UINT16 data = (UINT16)(rd(NDHB) << 8 | rd(NDLB));
    for (NOTIFY_ENTRY *n = g_dev.Notifies; n; n = n->Next)
        if (n->Address == address && n->Data == data) {
            EFI_SMBUS_DEVICE_ADDRESS a = {address};
            n->Function(a, data);
        }
    wr(SSTS, 1);
}

static EFI_STATUS EFIAPI smbusNotify(EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                     EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction)
{
    (VOID) This;
    if (!NotifyFunction)
        return EFI_INVALID_PARAMETER;
    if (!g_dev.NotifyTimer) {
        if (EFI_ERROR(
                gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notifyPoll, NULL, &g_dev.NotifyTimer)))
            return EFI_UNSUPPORTED;
        if (EFI_ERROR(gBS->SetTimer(g_dev.NotifyTimer, TimerPeriodic, NOTIFY_PERIOD))) {
            gBS->CloseEvent(g_dev.NotifyTimer);
            g_dev.NotifyTimer = NULL;
            return EFI_UNSUPPORTED;
        }
    }
    NOTIFY_ENTRY *n = PbAllocZero(sizeof *n);
    if (!n)
        return EFI_OUT_OF_RESOURCES;
    n->Signature = SIGNATURE_PSMB;
    n->Address = (UINT8)SlaveAddress.SmbusDeviceAddress;
    n->Data = (UINT16)Data;
    n->Function = NotifyFunction;
    n->Next = g_dev.Notifies;
    g_dev.Notifies = n;
    return EFI_SUCCESS;
}

EFI_STATUS SmbusHostInstall(VOID)
{
    static EFI_GUID cpuGuid = EFI_CPU_IO_PROTOCOL_GUID, metGuid = EFI_METRONOME_ARCH_PROTOCOL_GUID,
                    guid = EFI_SMBUS_HC_PROTOCOL_GUID;
    EFI_STATUS s = gBS->LocateProtocol(&cpuGuid, NULL, (VOID **)&g_io);
    if (EFI_ERROR(s))
        return s;
    memset(&g_dev, 0, sizeof g_dev);
    g_dev.Signature = SIGNATURE_PSMB;
    EFI_METRONOME_ARCH_PROTOCOL *met = NULL;
    g_dev.PollPeriod = 1; /* the board's metronome ticks 1 us */
    if (!EFI_ERROR(gBS->LocateProtocol(&metGuid, NULL, (VOID **)&met)) && met->TickPeriod >= 10)
        g_dev.PollPeriod = met->TickPeriod / 10;
    g_dev.Protocol.Execute = smbusExecute;
    g_dev.Protocol.ArpDevice = smbusArpDevice;
    g_dev.Protocol.GetArpMap = smbusGetArpMap;
    g_dev.Protocol.Notify = smbusNotify;
    setUp();
    return gBS->InstallProtocolInterface(&g_dev.Handle, &guid, EFI_NATIVE_INTERFACE, &g_dev.Protocol);
}
