/* MacSnp ("QV Quorl MAC Driver"): the ASIC's Ethernet MAC (the "umac" child) as a Simple Network
   Protocol on a child handle. Descriptor rings and receive buffers live in ASIC memory; frames to
   send are mapped for the MAC; the station address comes from the address EEPROM over the
   ASIC's I2C bus. Every wait for the MAC is bounded on the virtual clock. */
#include <string.h>

#include "MacSnp.h"
#include "PbLib.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/ChipletIo.h"
#include "UefiSnp.h"

#define SIGNATURE_MAC 0x4D465651u /* "QVFM" */
#define RING 256u
#define RX_BUFFER 1536u
#define RX_LENGTH 1514u
#define BUFFER_PAGES 96u
#define PHY 1u
#define MII_POLLS 1000u /* 10 us apart: 10 ms */
#define QUIESCE_POLLS 500u /* 2 ms apart: a second */
#define NV_EEPROM 0x50u
#define MUX 0x77u
#define MUX_ADDRESS_EEPROM 5u
#define MESSAGING_DEVICE_PATH 3u

#ifndef MAC_DEFAULT_STATION
#define MAC_DEFAULT_STATION                \
    {                                      \
        0x02, 0x51, 0x50, 0x00, 0x00, 0x01 \
    }
#endif

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller, Child;
    CHIPLET_IO_PROTOCOL *Io;
    ASIC_I2C_PROTOCOL *I2c;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    EFI_SIMPLE_NETWORK_PROTOCOL Snp;
    EFI_SIMPLE_NETWORK_MODE Mode;
    EFI_NETWORK_STATISTICS Stats;
    EFI_EVENT ExitEvent, LinkTimer;
    VOID *TxBlock, *RxBlock, *BufBlock;
    VOID *TxMap, *RxMap, *BufMap;
    UINT32 TxDev, RxDev, BufDev;
    UINT8 TxHost[RING * 16], RxHost[RING * 16];
    UINT32 TxProd, TxReclaim, RxCons;
    UINT32 SavedPositions;
    struct {
        VOID *Mapping, *Buffer;
    } TxTable[RING];
    BOOLEAN Cached, Link, Ten, Duplex;
    UINT8 NvDevice;
    BOOLEAN MuxSet;
} MAC;

#define MAC_OF(p) ((MAC *)((UINT8 *)(p)-offsetof(MAC, Snp)))

static EFI_GUID g_chipletGuid = CHIPLET_IO_PROTOCOL_GUID, g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID, g_i2cGuid = ASIC_I2C_PROTOCOL_GUID;

/* ---- Pieces on their own ---- */

UINT32 MacHashBit(const UINT8 *Address)
{
    UINT32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 8; ++b) {
            UINT32 in = ((crc >> 31) ^ (Address[i] >> b)) & 1;
            crc <<= 1;
            if (in)
                crc ^= 0x04C11DB7u;
        }
    UINT32 low = crc & 0x3F, r = 0;
    for (int i = 0; i < 6; ++i)
        r |= ((low >> i) & 1) << (5 - i);
    return r;
}

BOOLEAN MacIpv4Multicast(const UINT8 Ip[4], UINT8 Mac[6])
{
    if ((Ip[0] & 0xF0) != 0xE0)
        return FALSE;
    Mac[0] = 0x01, Mac[1] = 0x00, Mac[2] = 0x5E;
    Mac[3] = Ip[1] & 0x7F, Mac[4] = Ip[2], Mac[5] = Ip[3];
    return TRUE;
}

INT32 MacRingCode(UINT32 Count)
{
    if (Count < 4 || Count > 256 || (Count & (Count - 1)))
        return -1;
    return (INT32)(Count / 4 - 1);
}

/* ---- Registers and ASIC memory ---- */

static EFI_STATUS rd(MAC *m, UINT32 Reg, UINT32 *V) { return m->Io->MemRead(m->Io, CHIPLET_WIDTH_32, Reg, 1, V); }
static EFI_STATUS wr(MAC *m, UINT32 Reg, UINT32 V) { return m->Io->MemWrite(m->Io, CHIPLET_WIDTH_32, Reg, 1, &V); }

static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static VOID put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

/* One descriptor between its host copy and ASIC memory. */
static EFI_STATUS descWrite(MAC *m, VOID *Block, UINT8 *Host, UINT32 Slot)
{
    return m->Io->BlockWrite(m->Io, Block, CHIPLET_WIDTH_8, Slot * 16, 16, Host + Slot * 16);
}
static EFI_STATUS descRead(MAC *m, VOID *Block, UINT8 *Host, UINT32 Slot)
{
    return m->Io->BlockRead(m->Io, Block, CHIPLET_WIDTH_8, Slot * 16, 16, Host + Slot * 16);
}

static EFI_STATUS mii(MAC *m, UINT32 Reg, BOOLEAN Read, UINT16 *Data)
{
    UINT32 v = 0;
    EFI_STATUS s = rd(m, 0x80, &v);
    if (EFI_ERROR(s))
        return s;
    if (!Read && EFI_ERROR(s = wr(m, 0x84, *Data)))
        return s;
    v = (v & ~0x1F031Fu) | PHY << 16 | (Reg & 0x1F) | (Read ? 0x100u : 0);
    v &= Read ? ~0u : ~0x100u;
    if (EFI_ERROR(s = wr(m, 0x80, v)) || EFI_ERROR(s = wr(m, 0x80, v | 0x200)))
        return s;
    for (UINT32 i = 0;; ++i) {
        if (EFI_ERROR(s = rd(m, 0x80, &v)))
            return s;
        if (!(v & 0x200))
            break;
        if (i >= MII_POLLS)
            return EFI_TIMEOUT;
        gBS->Stall(10);
    }
    if (Read) {
        if (EFI_ERROR(s = rd(m, 0x84, &v)))
            return s;
        *Data = (UINT16)v;
    }
    return EFI_SUCCESS;
}

/* ---- Quiesce, resume, link ---- */

static EFI_STATUS quiesce(MAC *m, UINT32 Saved[6], UINT32 *Promiscuous)
{
    static const UINT32 regs[5] = {0x20, 0x1C, 0x18, 0x28, 0x24};
    UINT32 ctl = 0, b = 0;
    EFI_STATUS s = rd(m, 0x00, &ctl);
    if (EFI_ERROR(s))
        return s;
    if ((ctl & 0x1800) == 0x1800)
        for (UINT32 i = 0, slot = m->TxReclaim; i < RING; ++i, slot = (slot + 1) % RING)
            for (UINT32 poll = 0; poll < QUIESCE_POLLS; ++poll) {
                if (EFI_ERROR(descRead(m, m->TxBlock, m->TxHost, slot)))
                    goto stopped;
                if (!(get32(m->TxHost + slot * 16 + 4) & 0x8000))
                    break;
                gBS->Stall(2000);
            }
stopped:
    *Promiscuous = ctl & 0x8000;
    if (EFI_ERROR(s = wr(m, 0x00, ctl & ~0x8000u)))
        return s;
    for (UINT32 i = 0; i < 5; ++i)
        if (EFI_ERROR(s = rd(m, regs[i], &Saved[i])) || EFI_ERROR(s = wr(m, regs[i], 0)))
            return s;
    if (EFI_ERROR(s = rd(m, 0x44, &b)))
        return s;
    Saved[5] = b;
    if (EFI_ERROR(s = wr(m, 0x44, 0x400)))
        return s;
    gBS->Stall(2000);
    if (EFI_ERROR(s = rd(m, 0x04, &m->SavedPositions)) || EFI_ERROR(s = wr(m, 0x00, 0)))
        return s;
    for (UINT32 poll = 0;; ++poll) {
        UINT32 v = 0;
        if (EFI_ERROR(s = rd(m, 0x2C, &v)))
            return s;
        if ((v & 0x18000) == 0x18000)
            break;
        if (poll >= QUIESCE_POLLS)
            return EFI_DEVICE_ERROR;
        gBS->Stall(2000);
    }
    if (EFI_ERROR(s = wr(m, 0x44, Saved[5] & ~0x400u)))
        return s;
    static const UINT32 back[5] = {0x28, 0x24, 0x20, 0x1C, 0x18};
    static const UINT32 from[5] = {3, 4, 0, 1, 2};
    for (UINT32 i = 0; i < 5; ++i)
        if (EFI_ERROR(s = wr(m, back[i], Saved[from[i]])))
            return s;
    UINT32 c = 0;
    if (EFI_ERROR(s = rd(m, 0x00, &c)))
        return s;
    return wr(m, 0x00, c | *Promiscuous);
}

static EFI_STATUS resume(MAC *m)
{
    UINT32 c = 0;
    EFI_STATUS s = wr(m, 0x04, m->SavedPositions);
    if (!EFI_ERROR(s))
        s = rd(m, 0x00, &c);
    if (!EFI_ERROR(s))
        s = wr(m, 0x00, c | 0x1800);
    if (!EFI_ERROR(s))
        s = wr(m, 0x08, 0);
    return s;
}

static EFI_STATUS linkUpdate(MAC *m)
{
    UINT16 v = 0x2000;
    EFI_STATUS s = mii(m, 28, FALSE, &v);
    if (!EFI_ERROR(s))
        s = mii(m, 28, TRUE, &v);
    if (EFI_ERROR(s))
        return s;
    BOOLEAN link = (v & 0x18) != 0x18, ten = (v & 0x18) == 0, duplex = !(v & 0x80);
    if (m->Cached && link == m->Link && ten == m->Ten && duplex == m->Duplex)
        return EFI_SUCCESS;
    if (!m->Cached && !link) {
        m->Cached = TRUE, m->Link = link, m->Ten = ten, m->Duplex = duplex;
        return EFI_SUCCESS;
    }
    EFI_TPL tpl = gBS->RaiseTPL(TPL_CALLBACK + 2);
    UINT32 saved[6], promiscuous = 0, c = 0;
    s = quiesce(m, saved, &promiscuous);
    if (!EFI_ERROR(s) && link) {
        s = rd(m, 0x00, &c);
        gBS->Stall(2);
        if (ten) {
            c = (c & ~0x200u) | 0x400;
            wr(m, 0x00, c);
            gBS->Stall(2);
            c |= 0x4;
        } else {
            c = (c & ~0x400u) | 0x200;
        }
        wr(m, 0x00, c);
        gBS->Stall(2);
        if (ten && !duplex)
            duplex = TRUE;
        c = duplex ? c | 1 : c & ~1u;
        wr(m, 0x00, c);
        gBS->Stall(2);
        if (!EFI_ERROR(s))
            s = resume(m);
    }
    gBS->RestoreTPL(tpl);
    m->Cached = TRUE, m->Link = link, m->Ten = ten, m->Duplex = duplex;
    m->Mode.MediaPresent = link;
    return s;
}

static VOID EFIAPI linkTimer(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    MAC *m = Context;
    UINT32 v = 0;
    if (!EFI_ERROR(rd(m, 0x88, &v)) && (v & 4))
        linkUpdate(m);
}

/* ---- Statistics ---- */

static VOID statsReset(MAC *m)
{
    memset(&m->Stats, 0, sizeof m->Stats);
    m->Stats.RxUndersizeFrames = m->Stats.TxUndersizeFrames = m->Stats.TxOversizeFrames = ~0ull;
    m->Stats.TxDroppedFrames = m->Stats.TxCrcErrorFrames = m->Stats.UnsupportedProtocol = ~0ull;
}

/* ---- NV data: the address EEPROM ---- */

static EFI_STATUS nvDevice(MAC *m)
{
    if (m->NvDevice)
        return EFI_SUCCESS;
    if (!m->MuxSet) {
        UINT8 channel = MUX_ADDRESS_EEPROM;
        m->I2c->WriteByte(m->I2c, MUX, 0, ASIC_I2C_MODE_REG16, &channel);
        m->MuxSet = TRUE;
    }
    UINT8 b = 0;
    EFI_STATUS s = m->I2c->ReadByte(m->I2c, NV_EEPROM, 0, ASIC_I2C_MODE_REG16, &b);
    if (s != EFI_TIMEOUT && s != EFI_DEVICE_ERROR) {
        m->NvDevice = NV_EEPROM;
        return EFI_SUCCESS;
    }
    s = m->I2c->ReadByte(m->I2c, NV_EEPROM + 1, 0, ASIC_I2C_MODE_REG16, &b);
    if (s == EFI_TIMEOUT)
        return EFI_NOT_FOUND;
    m->NvDevice = NV_EEPROM + 1;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI snpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                                   VOID *Buffer)
{
    MAC *m = MAC_OF(This);
    if (m->Mode.State == EfiSimpleNetworkStopped)
        return EFI_NOT_STARTED;
    if (!Buffer)
        return EFI_INVALID_PARAMETER;
    if (BufferSize > 255)
        return EFI_UNSUPPORTED;
    if (!m->I2c) {
        static const UINT8 station[6] = MAC_DEFAULT_STATION;
        memcpy(Buffer, station, BufferSize < 6 ? BufferSize : 6);
        return EFI_SUCCESS;
    }
    if ((UINT64)Offset + BufferSize > 0x10000)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = nvDevice(m);
    for (UINTN i = 0; i < BufferSize && !EFI_ERROR(s); ++i) {
        UINT8 *b = (UINT8 *)Buffer + i;
        s = ReadWrite ? m->I2c->ReadByte(m->I2c, m->NvDevice, (UINT16)(Offset + i), ASIC_I2C_MODE_REG16, b)
                      : m->I2c->WriteByte(m->I2c, m->NvDevice, (UINT16)(Offset + i), ASIC_I2C_MODE_REG16, b);
    }
    return s;
}

/* ---- SNP ---- */

static EFI_STATUS needInitialized(MAC *m)
{
    if (m->Mode.State == EfiSimpleNetworkStopped)
        return EFI_NOT_STARTED;
    return m->Mode.State == EfiSimpleNetworkStarted ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI snpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
    MAC *m = MAC_OF(This);
    if (m->Mode.State != EfiSimpleNetworkStopped)
        return EFI_ALREADY_STARTED;
    m->Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
}

static EFI_STATUS shutdownMac(MAC *m)
{
    gBS->SetTimer(m->LinkTimer, TimerCancel, 0);
    UINT32 saved[6], promiscuous = 0;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_CALLBACK + 2);
    EFI_STATUS s = quiesce(m, saved, &promiscuous);
    gBS->RestoreTPL(tpl);
    m->Mode.State = EfiSimpleNetworkStarted;
    return s;
}

static EFI_STATUS EFIAPI snpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
    MAC *m = MAC_OF(This);
    if (m->Mode.State == EfiSimpleNetworkStopped)
        return EFI_NOT_STARTED;
    if (m->Mode.State == EfiSimpleNetworkInitialized)
        shutdownMac(m);
    m->Mode.State = EfiSimpleNetworkStopped;
    return EFI_SUCCESS;
}

static EFI_STATUS writeStation(MAC *m, const UINT8 *a)
{
    EFI_STATUS s = wr(m, 0x18, (UINT32)a[0] << 8 | a[1]);
    if (!EFI_ERROR(s))
        s = wr(m, 0x1C, (UINT32)a[2] << 8 | a[3]);
    if (!EFI_ERROR(s))
        s = wr(m, 0x20, (UINT32)a[4] << 8 | a[5]);
    return s;
}

static EFI_STATUS EFIAPI snpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx)
{
    (void)ExtraRx, (void)ExtraTx;
    MAC *m = MAC_OF(This);
    if (m->Mode.State == EfiSimpleNetworkStopped)
        return EFI_NOT_STARTED;
    if (m->Mode.State == EfiSimpleNetworkInitialized)
        return EFI_ALREADY_STARTED;
    m->Cached = FALSE;
    statsReset(m);
    m->TxProd = m->TxReclaim = m->RxCons = 0;
    memset(m->TxHost, 0, sizeof m->TxHost);
    memset(m->RxHost, 0, sizeof m->RxHost);
    memset(m->TxTable, 0, sizeof m->TxTable);
    EFI_STATUS s = EFI_SUCCESS;
    for (UINT32 n = 0; n < RING && !EFI_ERROR(s); ++n) {
        UINT8 *d = m->RxHost + n * 16;
        put32(d, m->BufDev + n * RX_BUFFER);
        put32(d + 4, RX_LENGTH << 16 | 0x8000);
        s = descWrite(m, m->RxBlock, m->RxHost, n);
    }
    if (!EFI_ERROR(s))
        s = m->Io->BlockWrite(m->Io, m->TxBlock, CHIPLET_WIDTH_8, 0, sizeof m->TxHost, m->TxHost);
    UINT32 phy = 0;
    if (!EFI_ERROR(s))
        s = rd(m, 0x88, &phy);
    m->Mode.MediaPresent = (phy & 2) != 0;
    const UINT32 code = (UINT32)MacRingCode(RING);
    const UINT32 init[][2] = {{0x04, 0},        {0x0C, 0},        {0x10, 0},   {0x14, code << 24 | code << 16},
                              {0x4C, m->RxDev}, {0x50, m->TxDev}, {0x54, 0x22}};
    for (UINTN i = 0; i < sizeof init / sizeof init[0] && !EFI_ERROR(s); ++i)
        s = wr(m, init[i][0], init[i][1]);
    if (!EFI_ERROR(s))
        s = writeStation(m, m->Mode.CurrentAddress.Addr);
    if (!EFI_ERROR(s))
        s = wr(m, 0x00, 0);
    m->SavedPositions = 0;
    if (!EFI_ERROR(s))
        s = linkUpdate(m);
    if (!EFI_ERROR(s))
        s = gBS->SetTimer(m->LinkTimer, TimerPeriodic, 10000000);
    if (!EFI_ERROR(s))
        m->Mode.State = EfiSimpleNetworkInitialized;
    return s;
}

static EFI_STATUS EFIAPI snpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    return EFI_ERROR(s) ? s : shutdownMac(m);
}

static EFI_STATUS EFIAPI snpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Extended)
{
    (void)Extended;
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (!EFI_ERROR(s))
        s = shutdownMac(m);
    return EFI_ERROR(s) ? s : snpInitialize(This, 0, 0);
}

static EFI_STATUS writeHash(MAC *m)
{
    UINT32 hi = 0, lo = 0;
    for (UINT32 i = 0; i < m->Mode.MCastFilterCount; ++i) {
        UINT32 bit = MacHashBit(m->Mode.MCastFilter[i].Addr);
        if (bit >= 32)
            hi |= 1u << (bit - 32);
        else
            lo |= 1u << bit;
    }
    EFI_STATUS s = wr(m, 0x24, hi);
    return EFI_ERROR(s) ? s : wr(m, 0x28, lo);
}

static EFI_STATUS setBroadcast(MAC *m, BOOLEAN On)
{
    UINT32 v = 0;
    EFI_STATUS s = rd(m, 0x44, &v);
    if (EFI_ERROR(s))
        return s;
    v = On ? v & ~0x400u : v & ~0x100u;
    if (EFI_ERROR(s = wr(m, 0x44, v)))
        return s;
    return wr(m, 0x44, On ? v | 0x100 : v | 0x400);
}

static EFI_STATUS EFIAPI snpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                           BOOLEAN ResetMCast, UINTN Count, EFI_MAC_ADDRESS *List)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (((Enable | Disable) & ~m->Mode.ReceiveFilterMask) || (Count && !List))
        return EFI_INVALID_PARAMETER;
    UINT32 now = m->Mode.ReceiveFilterSetting, want = (now | Enable) & ~Disable;
    UINT32 changed = now ^ want;
    if (changed & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) {
        static const UINT8 zero[6] = {0};
        s = writeStation(m, (want & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) ? m->Mode.CurrentAddress.Addr : zero);
    }
    if (!EFI_ERROR(s) && (changed & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST))
        s = setBroadcast(m, (want & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0);
    if (!EFI_ERROR(s) && (changed & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS)) {
        UINT32 c = 0;
        s = rd(m, 0x00, &c);
        if (!EFI_ERROR(s))
            s = wr(m, 0x00, (want & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) ? c | 0x8000 : c & ~0x8000u);
    }
    if (EFI_ERROR(s))
        return s;
    m->Mode.ReceiveFilterSetting =
        (now & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) | (want & ~(UINT32)EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST);
    if (ResetMCast) {
        m->Mode.MCastFilterCount = 0;
        m->Mode.ReceiveFilterSetting &= ~(UINT32)EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
        return writeHash(m);
    }
    if (Disable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) {
        for (UINTN i = 0; i < Count; ++i)
            for (UINT32 k = 0; k < m->Mode.MCastFilterCount; ++k)
                if (memcmp(m->Mode.MCastFilter[k].Addr, List[i].Addr, 6) == 0) {
                    m->Mode.MCastFilter[k] = m->Mode.MCastFilter[--m->Mode.MCastFilterCount];
                    break;
                }
        if (!m->Mode.MCastFilterCount)
            m->Mode.ReceiveFilterSetting &= ~(UINT32)EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
        return writeHash(m);
    }
    if (Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) {
        if (m->Mode.MCastFilterCount + Count > MAX_MCAST_FILTER_CNT)
            return EFI_INVALID_PARAMETER;
        for (UINTN i = 0; i < Count; ++i)
            m->Mode.MCastFilter[m->Mode.MCastFilterCount++] = List[i];
        m->Mode.ReceiveFilterSetting |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
        return writeHash(m);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI snpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (Reset) {
        EFI_MAC_ADDRESS a;
        memset(&a, 0, sizeof a);
        if (EFI_ERROR(s = snpNvData(This, TRUE, MAC_STATION_OFFSET, 6, a.Addr)))
            return s;
        m->Mode.CurrentAddress = a;
    } else {
        if (!New)
            return EFI_INVALID_PARAMETER;
        m->Mode.CurrentAddress = *New;
    }
    if (m->Mode.ReceiveFilterSetting & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST)
        s = writeStation(m, m->Mode.CurrentAddress.Addr);
    return s;
}

static EFI_STATUS EFIAPI snpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                       EFI_NETWORK_STATISTICS *Table)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    EFI_STATUS r = EFI_SUCCESS;
    if (Table && !Size)
        return EFI_INVALID_PARAMETER;
    if (Size) {
        if (*Size < sizeof m->Stats) {
            if (Table)
                memcpy(Table, &m->Stats, *Size);
            *Size = sizeof m->Stats;
            r = EFI_BUFFER_TOO_SMALL;
        } else {
            if (Table)
                memcpy(Table, &m->Stats, sizeof m->Stats);
            *Size = sizeof m->Stats;
        }
    }
    if (Reset)
        statsReset(m);
    return r;
}

static EFI_STATUS EFIAPI snpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *Ip,
                                         EFI_MAC_ADDRESS *Mac)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (!Ip || !Mac)
        return EFI_INVALID_PARAMETER;
    if (IPv6)
        return EFI_UNSUPPORTED;
    memset(Mac, 0, sizeof *Mac);
    return MacIpv4Multicast(Ip->v4.Addr, Mac->Addr) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

static EFI_STATUS EFIAPI snpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *Interrupts, VOID **TxBuf)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (Interrupts) {
        UINT32 v = 0;
        if (EFI_ERROR(s = rd(m, 0x30, &v)))
            return s;
        *Interrupts = ((v & 4) ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0) |
                      ((v & 1) ? EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT : 0);
        if (v & 0x10)
            m->Stats.RxDroppedFrames++;
        if (EFI_ERROR(s = wr(m, 0x30, v)))
            return s;
    }
    if (TxBuf) {
        UINT32 slot = m->TxReclaim;
        *TxBuf = NULL;
        if (EFI_ERROR(s = descRead(m, m->TxBlock, m->TxHost, slot)))
            return s;
        UINT8 *d = m->TxHost + slot * 16;
        if ((get32(d + 4) & 0x8000) || !get32(d) || !m->TxTable[slot].Mapping)
            return EFI_SUCCESS;
        *TxBuf = m->TxTable[slot].Buffer;
        m->Io->Unmap(m->Io, m->TxTable[slot].Mapping);
        m->TxTable[slot].Mapping = m->TxTable[slot].Buffer = NULL;
        m->Stats.Collisions += get32(d + 4) & 0x1F;
        put32(d, 0);
        s = descWrite(m, m->TxBlock, m->TxHost, slot);
        m->TxReclaim = (slot + 1) % RING;
    }
    return s;
}

static const UINT8 g_broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static EFI_STATUS EFIAPI snpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize,
                                     VOID *Buffer, EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest, UINT16 *Protocol)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (!Buffer)
        return EFI_INVALID_PARAMETER;
    if (BufferSize < 14)
        return EFI_BUFFER_TOO_SMALL;
    if (BufferSize >= 1515)
        return EFI_INVALID_PARAMETER;
    UINT8 *f = Buffer;
    if (HeaderSize) {
        if (HeaderSize != 14 || !Dest || !Protocol)
            return EFI_INVALID_PARAMETER;
        memcpy(f, Dest->Addr, 6);
        memcpy(f + 6, Src ? Src->Addr : m->Mode.CurrentAddress.Addr, 6);
        f[12] = (UINT8)(*Protocol >> 8);
        f[13] = (UINT8)*Protocol;
    }
    if (!m->Link)
        return EFI_DEVICE_ERROR;
    UINT32 slot = m->TxProd;
    if (EFI_ERROR(descRead(m, m->TxBlock, m->TxHost, slot)))
        return EFI_NOT_READY;
    UINT8 *d = m->TxHost + slot * 16;
    if ((get32(d + 4) & 0x8000) || get32(d))
        return EFI_NOT_READY;
    /* a short frame goes out padded with zeros, never with what the page held before */
    UINT8 padded[60];
    VOID *host = Buffer;
    UINTN bytes = BufferSize;
    if (BufferSize < 60) {
        memset(padded, 0, sizeof padded);
        memcpy(padded, Buffer, BufferSize);
        host = padded;
        bytes = sizeof padded;
    }
    EFI_PHYSICAL_ADDRESS dev = 0;
    VOID *mapping = NULL;
    if (EFI_ERROR(s = m->Io->Map(m->Io, 0, host, &bytes, &dev, &mapping)))
        return s;
    m->TxTable[slot].Mapping = mapping;
    m->TxTable[slot].Buffer = Buffer;
    m->TxProd = (slot + 1) % RING;
    UINT32 len = BufferSize < 60 ? 60 : (UINT32)BufferSize;
    put32(d, (UINT32)dev);
    put32(d + 4, len << 16 | 0x8000);
    put32(d + 8, 0);
    if (EFI_ERROR(s = descWrite(m, m->TxBlock, m->TxHost, slot)) || EFI_ERROR(s = wr(m, 0x08, 0)))
        return s;
    m->Stats.TxTotalBytes += BufferSize;
    m->Stats.TxTotalFrames++;
    m->Stats.TxGoodFrames++;
    if (memcmp(f, g_broadcast, 6) == 0)
        m->Stats.TxBroadcastFrames++;
    else if (f[0] & 1)
        m->Stats.TxMulticastFrames++;
    else
        m->Stats.TxUnicastFrames++;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI snpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize,
                                    VOID *Buffer, EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest, UINT16 *Protocol)
{
    MAC *m = MAC_OF(This);
    EFI_STATUS s = needInitialized(m);
    if (EFI_ERROR(s))
        return s;
    if (!BufferSize || !Buffer)
        return EFI_INVALID_PARAMETER;
    for (UINT32 round = 0; round < RING; ++round) {
        UINT32 v = 0;
        if (EFI_ERROR(s = rd(m, 0x30, &v)))
            return s;
        if (v & 0x10) {
            m->Stats.RxDroppedFrames++;
            wr(m, 0x30, v & 0x05);
        }
        wr(m, 0x30, v & 0x11);
        UINT32 slot = m->RxCons;
        if (EFI_ERROR(s = descRead(m, m->RxBlock, m->RxHost, slot)))
            return s;
        UINT8 *d = m->RxHost + slot * 16;
        UINT32 word = get32(d + 4), flags = word & 0xFFFF, len = word >> 16;
        if (flags & 0x8000)
            return EFI_NOT_READY;
        if (len > RX_LENGTH)
            len = RX_LENGTH;
        if (*BufferSize < len) {
            *BufferSize = len;
            return EFI_BUFFER_TOO_SMALL;
        }
        m->Stats.RxTotalBytes += len;
        m->Stats.RxTotalFrames++;
        BOOLEAN bad = (flags & 0x38E0) != 0;
        if (bad) {
            if (flags & 0x2000)
                m->Stats.RxCrcErrorFrames++;
            if (flags & 0x1000)
                m->Stats.RxOversizeFrames++;
            if (flags & 0x800)
                m->Stats.RxDroppedFrames++;
        } else {
            s = m->Io->BlockRead(m->Io, m->BufBlock, CHIPLET_WIDTH_8, (UINT64)slot * RX_BUFFER, len, Buffer);
            if (EFI_ERROR(s))
                return s;
            UINT8 *f = Buffer;
            *BufferSize = len;
            if (HeaderSize)
                *HeaderSize = 14;
            if (Src && len >= 12)
                memcpy(Src->Addr, f + 6, 6);
            if (Dest && len >= 6)
                memcpy(Dest->Addr, f, 6);
            if (Protocol && len >= 14)
                *Protocol = (UINT16)(f[12] << 8 | f[13]);
            m->Stats.RxGoodFrames++;
            UINT32 kind = (flags >> 8) & 7;
            if (kind == 5)
                m->Stats.RxBroadcastFrames++;
            else if (kind == 6)
                m->Stats.RxMulticastFrames++;
            else
                m->Stats.RxUnicastFrames++;
        }
        m->RxCons = (slot + 1) % RING;
        put32(d + 4, RX_LENGTH << 16 | 0x8000);
        if (EFI_ERROR(s = descWrite(m, m->RxBlock, m->RxHost, slot)) || EFI_ERROR(s = wr(m, 0x08, 0)))
            return s;
        if (!bad)
            return EFI_SUCCESS;
    }
    return EFI_NOT_READY;
}

static VOID EFIAPI waitForPacket(EFI_EVENT Event, VOID *Context)
{
    MAC *m = Context;
    UINT32 v = 0;
    if (m->Mode.State == EfiSimpleNetworkInitialized && !EFI_ERROR(rd(m, 0x30, &v)) && (v & 4))
        gBS->SignalEvent(Event);
}

static VOID EFIAPI atExit(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    MAC *m = Context;
    if (m->Mode.State == EfiSimpleNetworkInitialized)
        shutdownMac(m);
}

/* ---- Driver binding ---- */

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    return PbChipletChildSupported(This, Controller, "umac");
}

/* Everything Start made; the controller's opens too when Close is set. */
static VOID release(EFI_DRIVER_BINDING_PROTOCOL *This, MAC *m, BOOLEAN Close)
{
    VOID *maps[3] = {m->TxMap, m->RxMap, m->BufMap}, *blocks[3] = {m->TxBlock, m->RxBlock, m->BufBlock};
    for (UINT32 i = 0; i < RING; ++i)
        if (m->TxTable[i].Mapping)
            m->Io->Unmap(m->Io, m->TxTable[i].Mapping);
    for (int i = 0; i < 3; ++i) {
        if (maps[i])
            m->Io->Unmap(m->Io, maps[i]);
        if (blocks[i])
            m->Io->FreeBuffer(m->Io, blocks[i]);
    }
    if (m->LinkTimer)
        gBS->CloseEvent(m->LinkTimer);
    if (m->ExitEvent)
        gBS->CloseEvent(m->ExitEvent);
    if (m->Snp.WaitForPacket)
        gBS->CloseEvent(m->Snp.WaitForPacket);
    PbFree(m->Path);
    if (Close) {
        gBS->CloseProtocol(m->Controller, &g_pathGuid, This->DriverBindingHandle, m->Controller);
        gBS->CloseProtocol(m->Controller, &g_chipletGuid, This->DriverBindingHandle, m->Controller);
    }
    m->Signature = 0;
    PbFree(m);
}

static EFI_STATUS area(MAC *m, UINTN Pages, VOID **Block, VOID **Map, UINT32 *Dev)
{
    EFI_STATUS s = m->Io->AllocateBuffer(m->Io, Pages, Block);
    if (EFI_ERROR(s))
        return s;
    UINTN bytes = Pages * 4096;
    EFI_PHYSICAL_ADDRESS dev = 0;
    s = m->Io->Map(m->Io, 2, *Block, &bytes, &dev, Map);
    *Dev = (UINT32)dev;
    return s;
}

static EFI_STATUS childPath(MAC *m, EFI_DEVICE_PATH_PROTOCOL *Parent)
{
    UINTN head = PbDpSize(Parent);
    UINT8 *p = PbAllocZero(head + 37 + 4);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    memcpy(p, Parent, head);
    UINT8 *n = p + head;
    n[0] = MESSAGING_DEVICE_PATH, n[1] = 11, n[2] = 37, n[3] = 0;
    memcpy(n + 4, m->Mode.CurrentAddress.Addr, 32);
    n[36] = 1;
    n[37] = END_DEVICE_PATH_TYPE, n[38] = END_ENTIRE_DEVICE_PATH_SUBTYPE, n[39] = 4, n[40] = 0;
    m->Path = (EFI_DEVICE_PATH_PROTOCOL *)p;
    return EFI_SUCCESS;
}

static EFI_STATUS phySetup(MAC *m)
{
    UINT32 v = 0;
    EFI_STATUS s = rd(m, 0x80, &v);
    if (!EFI_ERROR(s))
        s = wr(m, 0x80, v | 0x8000);
    gBS->Stall(50);
    UINT16 r = 0;
    if (!EFI_ERROR(s))
        s = mii(m, 2, TRUE, &r);
    if (!EFI_ERROR(s) && r == 0xFFFF)
        return EFI_NOT_FOUND;
    if (!EFI_ERROR(s))
        s = mii(m, 1, TRUE, &r);
    if (!EFI_ERROR(s))
        s = mii(m, 4, TRUE, &r);
    if (!EFI_ERROR(s)) {
        r = (UINT16)((r & ~0x0C00u) | 0x01E0u);
        s = mii(m, 4, FALSE, &r);
    }
    if (!EFI_ERROR(s))
        s = mii(m, 9, TRUE, &r);
    if (!EFI_ERROR(s) && (r & 0x100)) {
        r = (UINT16)(r & ~0x100u);
        s = mii(m, 9, FALSE, &r);
    }
    UINT16 x = 0x42;
    if (!EFI_ERROR(s))
        s = mii(m, 24, FALSE, &x);
    if (!EFI_ERROR(s))
        s = mii(m, 0, TRUE, &r);
    if (!EFI_ERROR(s)) {
        r = (UINT16)(r | 0x1200);
        s = mii(m, 0, FALSE, &r);
    }
    if (!EFI_ERROR(s))
        s = mii(m, 0, TRUE, &r);
    return s;
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    MAC *m = PbAllocZero(sizeof *m);
    if (!m)
        return EFI_OUT_OF_RESOURCES;
    m->Signature = SIGNATURE_MAC;
    m->Controller = Controller;
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&m->Io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) {
        PbFree(m);
        return s;
    }
    s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&path, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(s)) {
        EFI_DEVICE_PATH_PROTOCOL *p = path;
        EFI_HANDLE h = NULL;
        if (!EFI_ERROR(gBS->LocateDevicePath(&g_i2cGuid, &p, &h)))
            gBS->HandleProtocol(h, &g_i2cGuid, (VOID **)&m->I2c);
    }
    EFI_SIMPLE_NETWORK_PROTOCOL snp = {EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
                                       snpStart,
                                       snpStop,
                                       snpInitialize,
                                       snpReset,
                                       snpShutdown,
                                       snpReceiveFilters,
                                       snpStationAddress,
                                       snpStatistics,
                                       snpMCastIpToMac,
                                       snpNvData,
                                       snpGetStatus,
                                       snpTransmit,
                                       snpReceive,
                                       NULL,
                                       &m->Mode};
    m->Snp = snp;
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, waitForPacket, m, &m->Snp.WaitForPacket);
    EFI_SIMPLE_NETWORK_MODE *md = &m->Mode;
    md->State = EfiSimpleNetworkStopped;
    md->HwAddressSize = 6, md->MediaHeaderSize = 14, md->MaxPacketSize = 1500;
    md->NvRamSize = 256, md->NvRamAccessSize = 1;
    md->ReceiveFilterMask = 0x0F, md->ReceiveFilterSetting = 0x05, md->MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
    md->IfType = 1, md->MacAddressChangeable = FALSE, md->MultipleTxSupported = TRUE, md->MediaPresentSupported = TRUE;
    memset(md->BroadcastAddress.Addr, 0xFF, 6);
    if (!EFI_ERROR(s))
        s = phySetup(m);
    if (!EFI_ERROR(s)) {
        md->State = EfiSimpleNetworkStarted;
        s = snpNvData(&m->Snp, TRUE, MAC_STATION_OFFSET, 6, md->CurrentAddress.Addr);
        md->State = EfiSimpleNetworkStopped;
        if (!EFI_ERROR(s) && memcmp(md->CurrentAddress.Addr, g_broadcast, 6) == 0)
            s = EFI_DEVICE_ERROR;
        md->PermanentAddress = md->CurrentAddress;
    }
    if (!EFI_ERROR(s))
        s = area(m, 1, &m->TxBlock, &m->TxMap, &m->TxDev);
    if (!EFI_ERROR(s))
        s = area(m, 1, &m->RxBlock, &m->RxMap, &m->RxDev);
    if (!EFI_ERROR(s))
        s = area(m, BUFFER_PAGES, &m->BufBlock, &m->BufMap, &m->BufDev);
    if (!EFI_ERROR(s))
        s = m->Io->BlockWrite(m->Io, m->TxBlock, CHIPLET_WIDTH_8, 0, sizeof m->TxHost, m->TxHost);
    if (!EFI_ERROR(s))
        s = m->Io->BlockWrite(m->Io, m->RxBlock, CHIPLET_WIDTH_8, 0, sizeof m->RxHost, m->RxHost);
    if (!EFI_ERROR(s))
        s = childPath(m, path);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, atExit, m, &m->ExitEvent);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK + 2, linkTimer, m, &m->LinkTimer);
    if (!EFI_ERROR(s))
        s = gBS->InstallMultipleProtocolInterfaces(&m->Child, &g_pathGuid, m->Path, &g_snpGuid, &m->Snp, NULL);
    if (!EFI_ERROR(s)) {
        CHIPLET_IO_PROTOCOL *io = NULL;
        s = gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&io, This->DriverBindingHandle, m->Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        if (EFI_ERROR(s))
            gBS->UninstallMultipleProtocolInterfaces(m->Child, &g_pathGuid, m->Path, &g_snpGuid, &m->Snp, NULL);
    }
    if (EFI_ERROR(s))
        release(This, m, TRUE);
    return s;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    if (!Children) {
        gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
        return gBS->CloseProtocol(Controller, &g_chipletGuid, This->DriverBindingHandle, Controller);
    }
    EFI_STATUS result = EFI_SUCCESS;
    for (UINTN i = 0; i < Children; ++i) {
        EFI_SIMPLE_NETWORK_PROTOCOL *snp = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(ChildHandles[i], &g_snpGuid, (VOID **)&snp)) ||
            MAC_OF(snp)->Signature != SIGNATURE_MAC) {
            result = EFI_DEVICE_ERROR;
            continue;
        }
        MAC *m = MAC_OF(snp);
        if (m->Mode.State == EfiSimpleNetworkInitialized)
            shutdownMac(m);
        gBS->CloseProtocol(Controller, &g_chipletGuid, This->DriverBindingHandle, m->Child);
        if (EFI_ERROR(
                gBS->UninstallMultipleProtocolInterfaces(m->Child, &g_pathGuid, m->Path, &g_snpGuid, &m->Snp, NULL))) {
            CHIPLET_IO_PROTOCOL *io = NULL;
            gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&io, This->DriverBindingHandle, m->Child,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
            result = EFI_DEVICE_ERROR;
            continue;
        }
        release(This, m, FALSE); /* the controller's opens go in the call without children */
    }
    return result;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"QV Quorl MAC Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS MacSnpEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}
