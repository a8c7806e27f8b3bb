/* UsbDevicePort: the ASIC's USB 2.0 device controller ("usbd" child, controller "UDC20") as a
   printer-class device with one bulk OUT endpoint; UsbDeviceIoEx hands out what the host
   prints. A 1-ms timer polls the controller; every wait on the hardware is bounded. */
#include <stddef.h>
#include <string.h>

#include "PbLib.h"
#include "Protocol/ChipletIo.h"
#include "Protocol/UsbDeviceIoEx.h"
#include "UsbDevicePort.h"
#include "UsbRequests.h"

/* bindingStop checks this value before it trusts a pointer worked out from the protocol. */
#define SIGNATURE_PORT 0x37325651u /* "QV27" */

/* registers of the "usbd" window */
#define IN_CTL(n) (0x000u + 0x20u * (n))
/* Each endpoint direction has its own 0x20-byte window: IN_STATUS(1) is 0x024 and OUT_STATUS(1) is
   0x224. */
#define IN_STATUS(n) (0x004u + 0x20u * (n))
#define IN_BUFSIZE(n) (0x008u + 0x20u * (n))
#define IN_MPS(n) (0x00Cu + 0x20u * (n))
#define OUT_CTL(n) (0x200u + 0x20u * (n))
#define OUT_STATUS(n) (0x204u + 0x20u * (n))
#define SETUP_PTR 0x210u
#define EP_DESC_PTR 0x14u /* from the endpoint's base */
#define EP_MPS 0x0Cu
#define DEV_CFG 0x400u
#define DEV_CTL 0x404u
#define DEV_STATUS 0x408u
#define DEV_INT 0x40Cu
#define DEV_INT_MASK 0x410u
#define EP_INT 0x414u
#define EP_INT_MASK 0x418u
#define EP_SETUP(n) (0x504u + 4u * (n))
#define GLUE_CTL 0xF000u
#define GLUE_PHY 0xF004u
#define GLUE_STATUS 0xF008u
#define GLUE_INT_EN 0xF00Cu
#define GLUE_INT 0xF010u

#define CTL_STALL 0x1u
#define CTL_FLUSH 0x2u
#define CTL_POLL 0x8u
#define CTL_NAK 0x40u
#define CTL_SET_NAK 0x80u
#define CTL_CLEAR_NAK 0x100u
#define CTL_RX_READY 0x200u
#define CTL_CLOSE 0x800u
#define DEV_RX_DMA 0x4u
#define DEV_TX_DMA 0x8u
#define DEV_SOFT_DISCONNECT 0x400u
#define STATUS_FIFO_EMPTY 0x8000u
#define GLUE_ATTACHED 0x200u

/* descriptor status word */
#define DESC_ARMED 0x00000000u
#define DESC_DONE 0x80000000u
#define DESC_BUSY 0xC0000000u
#define DESC_LAST 0x08000000u
/* The top two bits: 0 is armed, 2 is done, 3 is busy. */
#define DESC_STATE(w) ((w) >> 30)
/* The count has 16 bits, so one descriptor describes at most 65535 bytes; xferStart checks the
   final one against that. */
#define DESC_COUNT(w) ((w)&0xFFFFu)

#define CHAIN_BYTES 4096u
/* 256 descriptors of 16 bytes fill CHAIN_BYTES exactly. */
#define CHAIN_SLOTS 256u /* at most 255 of one packet and a final one */
#define RX_BUFFERS 100u
/* 65024 bytes, a whole number of 64-byte or 512-byte packets. */
#define RX_SIZE 0xFE00u
#define PENDING EFI_NOT_READY
#define TICKS_PAUSE 20u
#define PHY_POLLS 400u /* 100 ms of 250 us */
#define DISABLE_POLLS 100u
#define INT_ROUNDS 64u
#define FIRST_WAIT_STEPS 600u /* of 100 ms */

typedef struct PORT PORT;
typedef struct XFER XFER;
typedef VOID (*XFER_DONE)(PORT *Port, XFER *X);

/* A transfer has two independent links: QueueNext chains it on an endpoint, ListNext on one of the
   port's buffer lists. A posted bulk buffer is on both at once. Status stays PENDING from submit
   until complete() settles it. */
struct XFER {
    XFER *QueueNext, *ListNext;
    UINT32 Requested, Actual;
    VOID *Block, *Map;
    UINT32 Dev;
    EFI_STATUS Status;
    BOOLEAN Zlp, Queued;
    XFER_DONE Done;
};

/* Head is the transfer the hardware works on; those behind it wait. Hold stops a queued transfer
   from being started. ChainHost is the host's copy of the descriptor chain, edited there and then
   written to ASIC memory as a block; ChainUsed is the number of bytes the current transfer
   occupies in it. */
typedef struct {
    const char *Name;
    UINT32 Number, Base;
    BOOLEAN In, Enabled, Hold;
    UINT16 MaxPacket;
    XFER *Head;
    VOID *ChainBlock, *ChainMap;
    UINT32 ChainDev, ChainUsed;
    UINT32 *ChainHost; /* CHAIN_BYTES */
    UINT32 First[4];
} EP;

/* Bulk buffers circulate from Idle to Posted, then Received, then InHand, and back to Idle. The
   timer callback and the receive calls share these lists, so the receive side touches them at
   TPL_CALLBACK. */
struct PORT {
    UINT32 Signature;
    EFI_HANDLE Controller;
    CHIPLET_IO_PROTOCOL *Io;
    USB_DEVICE_IO_EX_PROTOCOL UsbIo;
    USB_DEVICE_PROGRESS Progress;
    VOID *ProgressContext;
    /* Remaining receive time in poll ticks of 1 ms; pollOnce counts it down and usbReceive sets
       and tests it. */
    INT64 Countdown;
    EFI_EVENT ExitEvent, Timer;
    /* ControlState follows endpoint 0: 1 a setup packet came, 2 a reply is queued, 3 a request is
       being handled, 4 it failed. */
    UINT32 Speed, ControlState, Configuration, Interface, Alternate;
    VOID *SetupBlock, *SetupMap, *Ep0DataBlock, *Ep0DataMap;
    UINT32 SetupDev, Ep0DataDev;
    EP Ep0In, Ep0Out, Bulk;
    XFER Ep0Xfer;
    XFER Pool[RX_BUFFERS];
    XFER *Idle, *Posted, *Received;
    XFER *InHand;
    /* Unread bytes of InHand and where they begin, so a buffer can be consumed over several
       receive calls. */
    UINT32 Left, Offset;
    BOOLEAN Initialised, NotConfigured, Released;
    /* Ticks counts polls since bulk data last came. RxState: 0 nothing to report, 1 pollOnce has
       asked the controller to close a partly filled buffer, 2 the data has ended and usbReceive
       should return, 3 data came and more may follow. */
    UINT32 Ticks, RxState;
};

/* UsbIo is embedded in PORT, so the protocol pointer leads back to its port by subtracting the
   offset. */
#define PORT_OF(p) ((PORT *)((UINT8 *)(p)-offsetof(PORT, UsbIo)))

static EFI_GUID g_chipletGuid = CHIPLET_IO_PROTOCOL_GUID;
static EFI_GUID g_usbIoGuid = USB_DEVICE_IO_EX_PROTOCOL_GUID;

/* ---- registers ---- */

static EFI_STATUS rd(PORT *p, UINT32 Off, UINT32 *V) { return p->Io->MemRead(p->Io, CHIPLET_WIDTH_32, Off, 1, V); }
static EFI_STATUS wr(PORT *p, UINT32 Off, UINT32 V) { return p->Io->MemWrite(p->Io, CHIPLET_WIDTH_32, Off, 1, &V); }

/* Set wins over Clear for a bit in both. If the read fails, nothing is written. */
static EFI_STATUS change(PORT *p, UINT32 Off, UINT32 Clear, UINT32 Set)
{
    UINT32 v = 0;
    EFI_STATUS s = rd(p, Off, &v);
    return EFI_ERROR(s) ? s : wr(p, Off, (v & ~Clear) | Set);
}

#define TRY(e)               \
    do {                     \
        EFI_STATUS s_ = (e); \
        if (EFI_ERROR(s_))   \
            return s_;       \
    } while (0)

/* ---- lists ---- */

static VOID listAppend(XFER **List, XFER *X)
{
    /* X must be on no other list, as its one ListNext is overwritten. Appending keeps arrival
       order. */
    X->ListNext = NULL;
    while (*List)
        List = &(*List)->ListNext;
    *List = X;
}

static VOID listPush(XFER **List, XFER *X)
{
    X->ListNext = *List;
    *List = X;
}

/* Returns NULL for an empty list. */
static XFER *listPop(XFER **List)
{
    XFER *x = *List;
    if (x)
        *List = x->ListNext;
    return x;
}

/* An X that is not on the list leaves the list unchanged. */
static VOID listRemove(XFER **List, XFER *X)
{
    for (; *List; List = &(*List)->ListNext)
        if (*List == X) {
            *List = X->ListNext;
            return;
        }
}

/* ---- ASIC memory ---- */

static EFI_STATUS area(PORT *p, UINTN Pages, VOID **Block, VOID **Map, UINT32 *Dev)
{
    /* On failure no memory stays allocated: a block that cannot be mapped is freed again. The
       device address is kept in 32 bits, the width of the descriptor and register fields that
       carry it. */
    TRY(p->Io->AllocateBuffer(p->Io, Pages, Block));
    UINTN bytes = Pages * 4096;
    EFI_PHYSICAL_ADDRESS dev = 0;
    EFI_STATUS s = p->Io->Map(p->Io, 2, *Block, &bytes, &dev, Map);
    if (EFI_ERROR(s)) {
        p->Io->FreeBuffer(p->Io, *Block);
        *Block = NULL;
        return s;
    }
    *Dev = (UINT32)dev;
    return EFI_SUCCESS;
}

/* Copes with a half-built area, and clears both pointers so that a second call does nothing. The
   mapping goes before the block it refers to. */
static VOID areaFree(PORT *p, VOID **Block, VOID **Map)
{
    if (*Map)
        p->Io->Unmap(p->Io, *Map);
    if (*Block)
        p->Io->FreeBuffer(p->Io, *Block);
    *Block = *Map = NULL;
}

/* If clearing the block fails, the area stays recorded in x, and releaseMemory frees it later. */
static EFI_STATUS xferCreate(PORT *p, XFER *x, UINT32 Size, XFER_DONE Done)
{
    memset(x, 0, sizeof *x);
    /* RX_SIZE of 65024 gives 15 + 1 = 16 pages; an exact multiple of 4096 gets one page more than
       it needs. */
    UINTN pages = Size / 4096 + 1;
    TRY(area(p, pages, &x->Block, &x->Map, &x->Dev));
    VOID *zero = PbAllocZero(pages * 4096);
    EFI_STATUS s =
        zero ? p->Io->BlockWrite(p->Io, x->Block, CHIPLET_WIDTH_8, 0, pages * 4096, zero) : EFI_OUT_OF_RESOURCES;
    PbFree(zero);
    x->Requested = Size;
    x->Done = Done;
    return s;
}

/* ---- endpoints and transfers ---- */

static EFI_STATUS chainWrite(PORT *p, EP *e, UINT32 Bytes)
{
    return p->Io->BlockWrite(p->Io, e->ChainBlock, CHIPLET_WIDTH_8, 0, Bytes, e->ChainHost);
}

/* The first word alone tells whether the controller has begun to use the chain. */
static EFI_STATUS firstDescriptor(PORT *p, EP *e, UINT32 *Word)
{
    return p->Io->BlockRead(p->Io, e->ChainBlock, CHIPLET_WIDTH_8, 0, 4, Word);
}

/* Builds the descriptor chain for the head transfer and lets the controller run it. DMA for this
   direction is off while the chain is rewritten, so the controller cannot follow a mixture of old
   and new descriptors. */
static EFI_STATUS xferStart(PORT *p, EP *e)
{
    XFER *x = e->Head;
    UINT32 dma = e->In ? DEV_TX_DMA : DEV_RX_DMA, left = x->Requested, at = x->Dev, n = 0, mps = e->MaxPacket;
    TRY(change(p, DEV_CTL, dma, 0));
    UINT32 *d = e->ChainHost;
    /* One descriptor per full packet, the last one taking what is left. 65024 bytes in 512-byte
       packets give 126 descriptors here and a final one of 512. In 64-byte packets the loop stops
       at 255 descriptors, 16320 bytes, and the final one takes 48704. */
    for (; left > mps && n < CHAIN_SLOTS - 1; ++n, at += mps, left -= mps) {
        d[4 * n] = DESC_ARMED | mps;
        d[4 * n + 1] = 0;
        d[4 * n + 2] = at;
        d[4 * n + 3] = e->ChainDev + 16 * (n + 1);
    }
    if (left > 0xFFFF)
        return EFI_INVALID_PARAMETER;
    d[4 * n] = DESC_ARMED | DESC_LAST | left;
    d[4 * n + 1] = 0;
    d[4 * n + 2] = at;
    /* The link of the last slot wraps to the start of the chain, so it never points outside the
       block. */
    d[4 * n + 3] = e->ChainDev + 16 * ((n + 1) % CHAIN_SLOTS);
    e->ChainUsed = (n + 1) * 16;
    memcpy(e->First, d, sizeof e->First);
    TRY(chainWrite(p, e, e->ChainUsed));
    TRY(change(p, DEV_CTL, 0, dma));
    UINT32 v = 0;
    /* DMA is on again by now; only then is the endpoint told to stop refusing packets and to poll
       or receive. */
    TRY(rd(p, e->Base, &v));
    if (v & CTL_NAK)
        v |= CTL_CLEAR_NAK;
    v = e->In ? (v & ~0x400u) | CTL_POLL : v | CTL_RX_READY;
    return wr(p, e->Base, v);
}

/* Takes the head off the queue, reports it through Done and starts the next one. The transfer is
   unlinked before the callback, so Done may put it on another list. */
static EFI_STATUS complete(PORT *p, EP *e, EFI_STATUS Status)
{
    XFER *x = e->Head;
    e->Head = x->QueueNext;
    x->QueueNext = NULL;
    x->Queued = FALSE;
    if (x->Status == PENDING)
        x->Status = Status;
    /* With Hold set, a submit made inside Done only queues. The single start below then covers it,
       unless the caller itself holds the endpoint, as epDisable does. */
    BOOLEAN hold = e->Hold;
    e->Hold = TRUE;
    x->Done(p, x);
    e->Hold = hold;
    return !e->Hold && e->Head ? xferStart(p, e) : EFI_SUCCESS;
}

/* The first queued transfer after its DMA. */
static EFI_STATUS xferDone(PORT *p, EP *e)
{
    XFER *x = e->Head;
    /* An event with nothing queued, or on a disabled endpoint, is not an error. */
    if (!x || !e->ChainHost)
        return EFI_SUCCESS;
    TRY(p->Io->BlockRead(p->Io, e->ChainBlock, CHIPLET_WIDTH_8, 0, e->ChainUsed, e->ChainHost));
    if (x->Requested % e->MaxPacket || x->Zlp)
        TRY(change(p, e->Base, 0, 0x400u));
    UINT32 *d = e->ChainHost, count = 0;
    BOOLEAN found = e->In;
    if (e->In) {
        count = DESC_COUNT(d[0]);
    } else {
        /* Stops at the first descriptor that is done and has bits 28 and 29 clear, and takes the
           byte count from that one. */
        for (UINT32 i = 0; i < e->ChainUsed / 16 && !found; ++i)
            if (DESC_STATE(d[4 * i]) == 2 && ((d[4 * i] >> 28) & 3) == 0) {
                count = DESC_COUNT(d[4 * i]);
                found = TRUE;
            }
    }
    /* No finished descriptor yet: the transfer stays at the head and a later event looks again. */
    if (!found)
        return EFI_SUCCESS;
    x->Actual += count;
    if (x->Actual > x->Requested)
        x->Actual = x->Requested; /* never more than the buffer holds */
    return complete(p, e, EFI_SUCCESS);
}

/* Queues a transfer and starts it if the endpoint is idle; otherwise complete() starts it in its
   turn. A zero-length request succeeds without being queued, so its Done is not called. */
static EFI_STATUS submit(PORT *p, EP *e, XFER *x)
{
    if (!x->Requested)
        return EFI_SUCCESS;
    if (!x->Done || x->Queued || !e->Enabled)
        return EFI_INVALID_PARAMETER;
    /* After the speed is lost there is no host to serve until deviceEvents reads a new speed. */
    if (p->Speed == USB_SPEED_NONE)
        return EFI_ABORTED;
    x->Actual = 0;
    x->Status = PENDING;
    x->QueueNext = NULL;
    x->Queued = TRUE;
    BOOLEAN start = !e->Head && !e->Hold;
    XFER **q = &e->Head;
    while (*q)
        q = &(*q)->QueueNext;
    *q = x;
    if (!start)
        return EFI_SUCCESS;
    /* State 2 lets inEvent answer the host's next request for data on endpoint 0. */
    if (e->Number == 0)
        p->ControlState = 2;
    EFI_STATUS s = xferStart(p, e);
    /* The start was tried only because the queue was empty, so clearing Head removes just this
       transfer. */
    if (EFI_ERROR(s)) {
        e->Head = NULL;
        x->Queued = FALSE;
    }
    return s;
}

/* Stops the endpoint, aborts its queue and frees its chain. The release goes on even if the
   hardware fails to stop, and the first error is returned. */
static EFI_STATUS epDisable(PORT *p, EP *e)
{
    if (!e->Enabled)
        return EFI_SUCCESS;
    EFI_STATUS result = EFI_DEVICE_ERROR;
    /* EFI_DEVICE_ERROR doubles as "not stopped yet". At 10 microseconds a round, 100 rounds stall
       for about 1 ms in all. */
    for (UINT32 i = 0; i < DISABLE_POLLS && result == EFI_DEVICE_ERROR; ++i) {
        UINT32 v = 0;
        EFI_STATUS s = rd(p, e->Base, &v);
        if (EFI_ERROR(s)) {
            result = s;
            break;
        }
        if (!(v & (e->In ? CTL_POLL : CTL_RX_READY)))
            result = EFI_SUCCESS;
        else if (EFI_ERROR(s = wr(p, e->Base, e->In ? v | CTL_FLUSH : v & ~CTL_RX_READY)))
            result = s;
        else
            gBS->Stall(10);
    }
    if (e->In && !EFI_ERROR(result))
        result = change(p, e->Base, CTL_FLUSH, 0);
    BOOLEAN hold = e->Hold;
    e->Hold = TRUE;
    /* Each round removes one transfer, and Hold keeps the next from starting. For bulk buffers the
       callback rxDone moves them from Posted back to Idle. */
    while (e->Head)
        complete(p, e, EFI_ABORTED);
    e->Hold = hold;
    /* Marks the first descriptor busy in ASIC memory, so the chain no longer offers an armed one
       when its block is freed. */
    e->ChainHost[0] = DESC_BUSY;
    EFI_STATUS s = chainWrite(p, e, 16);
    if (!EFI_ERROR(result))
        result = s;
    areaFree(p, &e->ChainBlock, &e->ChainMap);
    PbFree(e->ChainHost);
    e->ChainHost = NULL;
    e->Enabled = FALSE;
    return result;
}

/* Address, transfer type and max packet of the endpoint descriptor in force. */
static EFI_STATUS epEnable(PORT *p, EP *e, UINT8 Address, UINT8 Type, UINT16 Mps)
{
    /* Enabling again, as after a new configuration, first aborts whatever was queued. */
    if (e->Enabled)
        TRY(epDisable(p, e));
    /* Address 0x80 is endpoint 0 IN; 0x01 is endpoint 1 OUT, with its registers at 0x220. */
    UINT32 n = Address & 0x0F;
    e->Number = n;
    e->In = (Address & 0x80) != 0;
    e->Base = e->In ? IN_CTL(n) : OUT_CTL(n);
    e->MaxPacket = Mps;
    /* The endpoint is kept stalled and flushing until its chain and registers are complete; the
       last step of this function releases it. */
    TRY(change(p, e->Base, 0, CTL_STALL | CTL_FLUSH));
    TRY(change(p, e->Base, 0x234u, (UINT32)(Type & 3) << 4));
    /* The packet size in 4-byte words, rounded up: 512 bytes are 128 words, so the register gets
       0x00800200. */
    UINT32 words = (Mps + 3u) / 4u;
    TRY(wr(p, e->Base + EP_MPS, Mps | words << 16));
    if (e->In)
        TRY(wr(p, IN_BUFSIZE(n), words));
    e->ChainHost = PbAllocZero(CHAIN_BYTES);
    if (!e->ChainHost)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = area(p, 1, &e->ChainBlock, &e->ChainMap, &e->ChainDev);
    /* Enabled is still FALSE, so epDisable would skip this endpoint; the host copy must be freed
       here. */
    if (EFI_ERROR(s)) {
        PbFree(e->ChainHost);
        e->ChainHost = NULL;
        return s;
    }
    /* Every slot starts out busy with an unusable buffer address, linked into a ring, so the
       controller finds nothing to run before xferStart arms a slot. */
    for (UINT32 i = 0; i < CHAIN_SLOTS; ++i) {
        e->ChainHost[4 * i] = DESC_BUSY;
        e->ChainHost[4 * i + 2] = 0xFFFFFFFFu;
        e->ChainHost[4 * i + 3] = e->ChainDev + 16 * ((i + 1) % CHAIN_SLOTS);
    }
    /* From here on epDisable can undo the setup, so the steps below may simply return on failure. */
    e->Enabled = TRUE;
    e->Hold = FALSE;
    e->ChainUsed = 16;
    TRY(chainWrite(p, e, CHAIN_BYTES));
    TRY(wr(p, e->Base + EP_DESC_PTR, e->ChainDev));
    /* Bits 0-3 number, 4 direction, 5-6 type, 7-10 configuration, 11-14 interface, 15-18 alternate
       setting, 19 and up packet size. Bulk OUT 1 (type 2) in configuration 1 with 512-byte packets
       is 0x100000C1. */
    TRY(wr(p, EP_SETUP(n),
           n | (e->In ? 1u : 0) << 4 | (UINT32)(Type & 3) << 5 | (p->Configuration & 0xF) << 7 |
               (p->Interface & 0xF) << 11 | (p->Alternate & 0xF) << 15 | (UINT32)Mps << 19));
    return change(p, e->Base, CTL_STALL | CTL_FLUSH, 0);
}

/* ---- controller sequences ---- */

static EFI_STATUS bringUp(PORT *p)
{
    /* The order of these writes and stalls is the controller's start sequence. Memory must already
       be there, and the port ends up soft-disconnected with its endpoints stalled, ready for
       connect. */
    TRY(wr(p, GLUE_PHY, 0x20));
    TRY(wr(p, GLUE_CTL, 0x0D));
    gBS->Stall(1);
    TRY(wr(p, GLUE_CTL, 0x05));
    gBS->Stall(1);
    TRY(change(p, DEV_CTL, 0, DEV_SOFT_DISCONNECT));
    /* Waits for bit 17 of the control register, writing 0x04 again each round, and gives up with a
       device error after PHY_POLLS rounds. */
    for (UINT32 i = 0;; ++i) {
        UINT32 v = 0;
        TRY(wr(p, GLUE_CTL, 0x04));
        gBS->Stall(250);
        TRY(rd(p, GLUE_CTL, &v));
        if (v & (1u << 17))
            break;
        if (i + 1 >= PHY_POLLS)
            return EFI_DEVICE_ERROR;
    }
    gBS->Stall(1);
    TRY(wr(p, GLUE_CTL, 0x08));
    TRY(change(p, DEV_CTL, 0, DEV_SOFT_DISCONNECT));
    TRY(wr(p, GLUE_PHY, 0x60));
    TRY(wr(p, GLUE_INT_EN, 0));
    /* Stalls and flushes 12 endpoints in each direction; epEnable later releases the ones in use. */
    for (UINT32 n = 0; n < 12; ++n) {
        TRY(change(p, IN_CTL(n), 0, CTL_STALL | CTL_FLUSH));
        TRY(change(p, OUT_CTL(n), 0, CTL_STALL | CTL_FLUSH));
        TRY(wr(p, IN_STATUS(n), 0x6C0));
        TRY(wr(p, OUT_STATUS(n), 0x6C0));
    }
    TRY(change(p, DEV_CFG, 0x27, 0x58));
    /* Keeps only the bits in 0x00FCFC22 and then sets 0x00030300. Soft disconnect (0x400) is among
       those kept, while both DMA enables are cleared. */
    return change(p, DEV_CTL, ~0x00FCFC22u, 0x00030300);
}

/* Makes endpoint 0 ready in both directions and only then lets the host see the device. Soft
   disconnect is cleared near the end, when a setup packet already has an armed descriptor to land
   in. */
static EFI_STATUS connect(PORT *p)
{
    EFI_STATUS s = epEnable(p, &p->Ep0In, 0x80, 0, USB_EP0_MAX_PACKET);
    if (EFI_ERROR(s))
        return EFI_OUT_OF_RESOURCES;
    s = epEnable(p, &p->Ep0Out, 0x00, 0, USB_EP0_MAX_PACKET);
    if (EFI_ERROR(s)) {
        /* Undoes the IN half, so a failure does not leave endpoint 0 half enabled. */
        s = epDisable(p, &p->Ep0In);
        return EFI_ERROR(s) ? s : EFI_OUT_OF_RESOURCES;
    }
    UINT32 setup[4] = {DESC_ARMED, 0, 0, 0};
    TRY(p->Io->BlockWrite(p->Io, p->SetupBlock, CHIPLET_WIDTH_8, 0, sizeof setup, setup));
    TRY(wr(p, SETUP_PTR, p->SetupDev));
    /* Endpoint 0 OUT does not use the transfer queue: a single descriptor is armed directly over
       the small data block. */
    EP *o = &p->Ep0Out;
    o->ChainHost[0] = DESC_ARMED | DESC_LAST | USB_EP0_MAX_PACKET;
    o->ChainHost[2] = p->Ep0DataDev;
    TRY(chainWrite(p, o, 16));
    TRY(change(p, OUT_CTL(0), 0, CTL_RX_READY));
    p->Ep0In.Hold = p->Ep0Out.Hold = FALSE;
    TRY(wr(p, GLUE_INT_EN, 3));
    TRY(wr(p, DEV_INT, 0x7F));
    /* A set bit masks its event: 0x24 silences bits 0x04 and 0x20 and leaves the others that
       deviceEvents handles. */
    TRY(wr(p, DEV_INT_MASK, 0x24));
    TRY(wr(p, EP_INT_MASK, 0));
    TRY(change(p, DEV_CTL, DEV_SOFT_DISCONNECT, DEV_RX_DMA));
    return wr(p, GLUE_CTL, 8);
}

/* Quiets DMA and interrupts, drops endpoint 0 and runs the start sequence again, leaving only the
   attach interrupt enabled. The bulk endpoint is not touched: shutDown disables it beforehand, and
   epEnable does so when the host configures the device again. */
static EFI_STATUS disconnect(PORT *p)
{
    TRY(change(p, DEV_CTL, DEV_RX_DMA | DEV_TX_DMA, 0));
    TRY(wr(p, DEV_INT_MASK, 0x7F));
    TRY(wr(p, EP_INT_MASK, 0xFFFFFFFFu));
    TRY(wr(p, GLUE_INT, 7));
    TRY(wr(p, DEV_INT, 0x7F));
    TRY(wr(p, EP_INT, 0xFFFFFFFFu));
    p->Ep0In.Hold = p->Ep0Out.Hold = TRUE;
    TRY(epDisable(p, &p->Ep0In));
    TRY(epDisable(p, &p->Ep0Out));
    TRY(change(p, DEV_CTL, 0, DEV_SOFT_DISCONNECT));
    TRY(bringUp(p));
    return wr(p, GLUE_INT_EN, 1);
}

/* ---- control requests ---- */

static VOID ep0Sent(PORT *p, XFER *x)
{
    (void)p;
    (void)x;
}

/* Filled buffers go to the tail of Received, so data is read in the order it came. Aborted ones go
   straight back to Idle. */
static VOID rxDone(PORT *p, XFER *x)
{
    listRemove(&p->Posted, x);
    if (x->Status == EFI_SUCCESS)
        listAppend(&p->Received, x);
    else
        listPush(&p->Idle, x);
}

/* Has UsbHandleRequest decide the answer, then carries it out: enables the bulk endpoint, notes
   the configuration, sends the reply. */
static EFI_STATUS handleRequest(PORT *p, const USB_SETUP *Setup)
{
    USB_REPLY reply;
    p->ControlState = 3;
    EFI_STATUS s = UsbHandleRequest(Setup, p->Speed, p->Posted != NULL, &reply);
    /* Done even if the request failed; an error from enabling counts only when the request itself
       had none. */
    if (reply.EnableBulk) {
        EFI_STATUS e = epEnable(p, &p->Bulk, 0x01, 2, reply.BulkMaxPacket);
        if (!EFI_ERROR(s))
            s = e;
    }
    if (EFI_ERROR(s)) {
        p->ControlState = 4;
        return s;
    }
    /* From now on receiveWorker posts buffers instead of returning EFI_NO_MEDIA. */
    if (reply.Configured)
        p->NotConfigured = FALSE;
    if (!reply.Send)
        return EFI_SUCCESS;
    XFER *x = &p->Ep0Xfer;
    /* There is one reply transfer, so a new reply cannot be prepared while the last is still
       queued. */
    if (x->Queued)
        return EFI_NOT_READY;
    s = p->Io->BlockWrite(p->Io, x->Block, CHIPLET_WIDTH_8, 0, reply.Length, reply.Data);
    x->Requested = reply.Length;
    x->Zlp = reply.ClosingZeroPacket;
    if (!EFI_ERROR(s))
        s = submit(p, &p->Ep0In, x);
    if (EFI_ERROR(s))
        x->Status = 0;
    return s;
}

/* A request the controller took itself, handled as if the host had sent it. */
static EFI_STATUS takenRequest(PORT *p, UINT8 Type, UINT8 Request, UINT16 Value, UINT16 Index)
{
    /* The length is 0, as these requests carry no data stage. */
    USB_SETUP setup = {Type, Request, Value, Index, 0};
    EFI_STATUS s = handleRequest(p, &setup);
    UINT32 st = 0;
    /* A refused request is answered with a stall but not returned as an error, so the rest of the
       poll still runs. Only a failed stall write is passed up. */
    if (EFI_ERROR(s) && !EFI_ERROR(rd(p, DEV_STATUS, &st)) && (st & STATUS_FIFO_EMPTY))
        return change(p, OUT_CTL(0), 0, CTL_STALL);
    return EFI_SUCCESS;
}

/* ---- interrupts ---- */

static EFI_STATUS inEvent(PORT *p, UINT32 n)
{
    UINT32 st = 0;
    TRY(rd(p, IN_STATUS(n), &st));
    TRY(wr(p, IN_STATUS(n), st & 0x280u));
    /* No IN endpoint but 0 is in use, so its events are only acknowledged. */
    if (n != 0) {
        return wr(p, IN_STATUS(n), st);
    }
    EP *e = &p->Ep0In;
    /* Bit 0x400 marks a finished transfer; it is acknowledged after xferDone has settled the
       queue. */
    if (st & 0x400u) {
        TRY(xferDone(p, e));
        return wr(p, IN_STATUS(n), 0x400u);
    }
    if (!(st & 0x40u))
        return EFI_SUCCESS;
    TRY(wr(p, IN_STATUS(n), 0x40u));
    /* The host asks for data, but no reply is queued; the request is left unanswered. */
    if (p->ControlState != 2 || !e->Enabled)
        return EFI_SUCCESS;
    UINT32 w = 0;
    TRY(firstDescriptor(p, e, &w));
    /* An armed first descriptor means the reply has not gone out, so the endpoint is told to send
       it. In any other state the descriptor is in use or finished, and the endpoint refuses the
       request. */
    return change(p, e->Base, 0, DESC_STATE(w) != 0 ? CTL_SET_NAK : CTL_CLEAR_NAK | CTL_POLL);
}

static EFI_STATUS setupEvent(PORT *p)
{
    p->ControlState = 1;
    TRY(change(p, OUT_CTL(0), CTL_STALL, 0));
    UINT8 d[16];
    TRY(p->Io->BlockRead(p->Io, p->SetupBlock, CHIPLET_WIDTH_8, 0, sizeof d, d));
    UINT32 w = (UINT32)d[0] | (UINT32)d[1] << 8 | (UINT32)d[2] << 16 | (UINT32)d[3] << 24;
    UINT32 armed = DESC_ARMED;
    /* The descriptor holds no complete packet: arm it again and wait for the next event. */
    if (DESC_STATE(w) != 2) {
        TRY(change(p, OUT_CTL(0), 0, CTL_CLEAR_NAK));
        return p->Io->BlockWrite(p->Io, p->SetupBlock, CHIPLET_WIDTH_8, 0, 4, &armed);
    }
    USB_SETUP setup;
    /* The 8 bytes of the setup packet occupy the last two words of the 16-byte descriptor. */
    UsbSetupParse(d + 8, &setup);
    EFI_STATUS s = handleRequest(p, &setup);
    UINT32 st = 0;
    if (EFI_ERROR(s)) {
        TRY(rd(p, DEV_STATUS, &st));
        if (st & STATUS_FIFO_EMPTY)
            TRY(change(p, OUT_CTL(0), 0, CTL_STALL));
    }
    /* Without this the descriptor would still read as done at the next setup event and the old
       packet would be handled again. */
    TRY(p->Io->BlockWrite(p->Io, p->SetupBlock, CHIPLET_WIDTH_8, 0, 4, &armed));
    UINT32 in = 0;
    TRY(rd(p, IN_CTL(0), &in));
    if (!(in & CTL_NAK))
        TRY(change(p, OUT_CTL(0), 0, CTL_CLEAR_NAK | CTL_RX_READY));
    return EFI_SUCCESS;
}

static EFI_STATUS outEvent(PORT *p, UINT32 n)
{
    UINT32 st = 0;
    TRY(rd(p, OUT_STATUS(n), &st));
    TRY(wr(p, OUT_STATUS(n), st & 0x280u));
    /* Only endpoints 0 and 1 are served; an event for any other, or for a disabled one, is
       acknowledged and dropped. */
    EP *e = n == 0 ? &p->Ep0Out : n == 1 ? &p->Bulk : NULL;
    if (!e || !e->Enabled)
        return wr(p, OUT_STATUS(n), st);
    /* Bits 4 and 5 give the kind of event: 2 is a setup packet, 1 is data. The case's own bits are
       acknowledged only after the work is done. */
    switch ((st >> 4) & 3) {
    case 2:
        TRY(setupEvent(p));
        TRY(wr(p, OUT_STATUS(n), 0x20));
        break;
    case 1: {
        if (e == &p->Bulk) {
            TRY(xferDone(p, e));
            /* Data restarts the quiet period. If pollOnce had asked for the buffer to be closed,
               this completion is the end of the data (2); otherwise more may follow (3). */
            p->Ticks = 0;
            p->RxState = p->RxState == 1 ? 2 : 3;
        } else {
            /* Arms the single descriptor again; its buffer address from connect is still in the
               host copy. */
            e->ChainHost[0] = DESC_ARMED | DESC_LAST;
            TRY(chainWrite(p, e, 16));
        }
        UINT32 v = 0;
        TRY(rd(p, e->Base, &v));
        if (v & CTL_NAK)
            TRY(wr(p, e->Base, v | CTL_CLEAR_NAK));
        TRY(wr(p, OUT_STATUS(n), 0x10));
        break;
    }
    default:
        if (e == &p->Bulk) {
            TRY(xferDone(p, e));
            TRY(change(p, e->Base, 0, CTL_FLUSH));
            p->Ticks = 0;
            p->RxState = 2;
        }
        break;
    }
    /* Endpoint 0 must be able to take the next setup packet whatever has just arrived. */
    if (n == 0) {
        TRY(change(p, OUT_CTL(0), 0, CTL_RX_READY));
        TRY(change(p, DEV_CTL, 0, DEV_RX_DMA));
    }
    return EFI_SUCCESS;
}

/* Handles the unmasked device events in a fixed order. Bit 0x08 drops the speed before bit 0x40
   reads it, so when both are pending in one poll the new speed is taken. */
static EFI_STATUS deviceEvents(PORT *p)
{
    UINT32 v = 0, mask = 0, st = 0;
    TRY(rd(p, DEV_INT, &v));
    TRY(rd(p, DEV_INT_MASK, &mask));
    v &= ~mask;
    if (v & 0x01) {
        TRY(wr(p, DEV_INT, 0x01));
        TRY(rd(p, DEV_STATUS, &st));
        p->Configuration = st & 0xF;
        /* Request 9 is the standard SET_CONFIGURATION. Configuration is stored first because
           epEnable puts it into the endpoint's setup register. */
        TRY(takenRequest(p, 0x00, 9, (UINT16)p->Configuration, 0));
    }
    if (v & 0x08) {
        TRY(wr(p, DEV_INT, 0x08));
        p->Speed = USB_SPEED_NONE;
    }
    if (v & 0x10) {
        TRY(wr(p, DEV_INT, 0x10));
        TRY(change(p, DEV_CFG, 3, 0));
    }
    if (v & 0x40) {
        TRY(wr(p, DEV_INT, 0x40));
        if (p->Speed == USB_SPEED_NONE) {
            TRY(rd(p, DEV_STATUS, &st));
            /* Two bits: 0 is high speed, 2 is low, 1 and 3 are treated as full. */
            UINT32 sp = (st >> 13) & 3;
            p->Speed = sp == 0 ? USB_SPEED_HIGH : sp == 2 ? USB_SPEED_LOW : USB_SPEED_FULL;
            TRY(change(p, DEV_CFG, 3, sp));
        }
    }
    if (v & 0x02) {
        TRY(wr(p, DEV_INT, 0x02));
        TRY(rd(p, DEV_STATUS, &st));
        p->Interface = (st >> 4) & 0xF;
        p->Alternate = (st >> 8) & 0xF;
        /* Request 11 is the standard SET_INTERFACE, with the alternate setting as its value. */
        TRY(takenRequest(p, 0x01, 11, (UINT16)p->Alternate, (UINT16)p->Interface));
    }
    if (v & 0x20)
        TRY(wr(p, DEV_INT, 0x20));
    return EFI_SUCCESS;
}

/* One tick of the driver: attach and detach first, then device events, the end-of-data check and
   at last the endpoints. It is the only place where hardware events are taken in, so received data
   and the receive timeout both depend on it running. */
static EFI_STATUS pollOnce(PORT *p)
{
    p->Ticks++;
    if (p->Countdown > 0)
        p->Countdown--;
    UINT32 g = 0, en = 0;
    TRY(rd(p, GLUE_INT, &g));
    TRY(rd(p, GLUE_INT_EN, &en));
    g &= en;
    if (g & 4)
        TRY(wr(p, GLUE_INT, 4));
    /* Detach comes before attach, so if both are pending the old session is torn down before the
       new one is set up. */
    if (g & 2) {
        p->NotConfigured = TRUE;
        TRY(disconnect(p));
        TRY(wr(p, GLUE_INT, 2));
    }
    if (g & 1) {
        TRY(connect(p));
        TRY(wr(p, GLUE_INT, 7));
    }
    TRY(deviceEvents(p));
    UINT32 pending = 0, mask = 0;
    TRY(rd(p, EP_INT, &pending));
    TRY(rd(p, EP_INT_MASK, &mask));
    pending &= ~mask;
    /* After 20 ticks without bulk data, looks at the posted buffer. If its first descriptor is
       still armed, or an event is already pending (bit 17, OUT endpoint 1), an earlier arrival
       counts as the end of the data. Otherwise the buffer is partly filled, and the controller is
       asked to close it so that its bytes can be delivered. */
    if (p->Ticks >= TICKS_PAUSE) {
        if (p->Posted && !p->NotConfigured && p->Bulk.Enabled) {
            UINT32 w = 0;
            TRY(firstDescriptor(p, &p->Bulk, &w));
            if ((pending & (1u << 17)) || DESC_STATE(w) == 0) {
                if (p->RxState == 3)
                    p->RxState = 2;
            } else {
                TRY(change(p, p->Bulk.Base, 0, CTL_CLOSE));
                p->RxState = 1;
            }
        }
        p->Ticks = 0;
    }
    /* Bounded, so an interrupt that keeps coming back cannot hold the timer callback for ever;
       what remains waits for the next tick. */
    for (UINT32 round = 0; pending && round < INT_ROUNDS; ++round) {
        for (UINT32 n = 0; n < 16; ++n) {
            if (pending & (1u << n)) {
                /* Acknowledged before it is handled, so an event raised meanwhile shows up in the
                   read at the end of the round. */
                TRY(wr(p, EP_INT, 1u << n));
                TRY(inEvent(p, n));
            }
            if (pending & (1u << (16 + n))) {
                TRY(wr(p, EP_INT, 1u << (16 + n)));
                TRY(outEvent(p, n));
            }
        }
        TRY(rd(p, EP_INT, &pending));
        pending &= ~mask;
    }
    return EFI_SUCCESS;
}

static VOID EFIAPI pollTimer(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    pollOnce(Context); /* a failed access ends this tick; the next one tries again */
}

/* ---- UsbDeviceIoEx ---- */

static EFI_STATUS receiveWorker(PORT *p, UINT8 *Buffer, UINT32 *Count)
{
    /* Posts the idle buffers, then copies out whatever has arrived, without waiting. Count comes
       in as the space available and goes out as the bytes copied. */
    UINT32 want = *Count, done = 0;
    *Count = 0;
    if (p->NotConfigured)
        return EFI_NO_MEDIA;
    /* Keeps pollTimer, which runs at this level, from changing the lists halfway. It also keeps a
       transfer from completing between submit and its entry into Posted, where rxDone looks for
       it. */
    EFI_TPL tpl = gBS->RaiseTPL(TPL_CALLBACK);
    while (p->Idle) {
        XFER *x = listPop(&p->Idle);
        x->Requested = RX_SIZE;
        x->Done = rxDone;
        if (EFI_ERROR(submit(p, &p->Bulk, x))) {
            listPush(&p->Idle, x);
            break;
        }
        listAppend(&p->Posted, x);
    }
    if (!p->InHand && !p->Received) {
        gBS->RestoreTPL(tpl);
        return EFI_NOT_READY;
    }
    EFI_STATUS s = EFI_SUCCESS;
    while (done < want && (p->InHand || p->Received)) {
        if (!p->InHand) {
            XFER *x = listPop(&p->Received);
            /* An empty transfer has nothing to copy, so its buffer goes straight back into
               circulation. */
            if (!x->Actual) {
                listAppend(&p->Idle, x);
                continue;
            }
            p->InHand = x;
            p->Left = x->Actual;
            p->Offset = 0;
        }
        XFER *x = p->InHand;
        UINT32 n = p->Left < want - done ? p->Left : want - done;
        /* The copy runs at the caller's level so that polling can go on. InHand stays valid
           meanwhile, as the poll does not touch it. */
        gBS->RestoreTPL(tpl);
        s = p->Io->BlockRead(p->Io, x->Block, CHIPLET_WIDTH_8, p->Offset, n, Buffer + done);
        tpl = gBS->RaiseTPL(TPL_CALLBACK);
        if (EFI_ERROR(s))
            break;
        /* The host went away during the copy: the buffer is given back and this piece is not
           counted. */
        if (p->NotConfigured) {
            listAppend(&p->Idle, x);
            p->InHand = NULL;
            gBS->RestoreTPL(tpl);
            *Count = done;
            return EFI_NOT_READY;
        }
        p->Offset += n;
        p->Left -= n;
        done += n;
        /* A buffer with bytes left stays in hand: 1000 bytes read from 65024 leave 64024 for the
           next call. */
        if (!p->Left) {
            listAppend(&p->Idle, x);
            p->InHand = NULL;
        }
    }
    gBS->RestoreTPL(tpl);
    *Count = done;
    if (EFI_ERROR(s))
        return s;
    return done ? EFI_SUCCESS : EFI_NOT_READY;
}

static EFI_STATUS EFIAPI usbReceive(USB_DEVICE_IO_EX_PROTOCOL *This, UINT64 Timeout, UINT32 *Length, VOID *Buffer)
{
    if (!This)
        return EFI_INVALID_PARAMETER;
    PORT *p = PORT_OF(This);
    UINT32 glue = 0, st = 0;
    TRY(rd(p, GLUE_CTL, &glue));
    /* The bring-up and connect sequences leave bit 0x10 clear, so it marks the first receive after
       a connection. That call waits up to 600 steps of 100 ms, one minute, for the host to
       configure the device. */
    if (!(glue & 0x10)) {
        TRY(wr(p, GLUE_CTL, glue | 0x10));
        TRY(rd(p, GLUE_STATUS, &st));
        for (UINT32 i = 0; (st & GLUE_ATTACHED) && p->NotConfigured && i < FIRST_WAIT_STEPS; ++i)
            gBS->Stall(100000);
    }
    if (!Length || !Buffer)
        return EFI_INVALID_PARAMETER;
    /* Timeout is in units of 100 ns and the countdown in ms: 50,000,000 gives 5000 ticks. 0 waits
       practically for ever, 1 does not wait at all. */
    p->Countdown = Timeout == 0 ? 0x7FFFFFFFFFFFFFFFll : Timeout == 1 ? 0 : (INT64)(Timeout / 10000);
    UINT32 wanted = *Length, got = 0;
    EFI_STATUS result = EFI_SUCCESS;
    for (;;) {
        BOOLEAN last = FALSE;
        /* The end-of-data mark is consumed before the buffers are read, so everything that came
           before it is still collected in this round. */
        if (p->RxState == 2) {
            p->RxState = 0;
            last = TRUE;
        }
        UINT32 n = wanted;
        EFI_STATUS s = receiveWorker(p, (UINT8 *)Buffer + got, &n);
        if (s != EFI_SUCCESS && s != EFI_NOT_READY && s != EFI_NO_RESPONSE) {
            if (s != EFI_TIMEOUT) {
                *Length = got + n; /* what did arrive, never a full buffer */
                return s;
            }
            result = s;
            break;
        }
        got += n;
        wanted -= n;
        if (!wanted) {
            result = EFI_SUCCESS;
            last = TRUE;
        }
        /* If the mark was set during this round, one more pass is made to fetch the last bytes. */
        if (p->Countdown <= 0 && p->RxState != 2)
            last = TRUE;
        if (last) {
            /* A short read returns EFI_TIMEOUT with the true count in Length, also when the data
               simply ended. */
            if (got < *Length) {
                *Length = got;
                result = EFI_TIMEOUT;
            }
            break;
        }
        /* The timer must be able to run during this stall, so call usbReceive below TPL_CALLBACK;
           otherwise neither data nor the countdown would move. */
        gBS->Stall(1000); /* the next poll */
    }
    /* The data is already in Buffer; the callback can only turn the result into EFI_ABORTED. */
    if (p->Progress && p->Progress(*Length, p->ProgressContext) == EFI_ABORTED)
        return EFI_ABORTED;
    return result;
}

/* Discards data that has arrived but has not been read. Buffers still posted to the controller
   stay there. */
static EFI_STATUS EFIAPI usbFlush(USB_DEVICE_IO_EX_PROTOCOL *This)
{
    if (!This)
        return EFI_INVALID_PARAMETER;
    PORT *p = PORT_OF(This);
    EFI_TPL tpl = gBS->RaiseTPL(TPL_CALLBACK);
    if (p->InHand)
        listAppend(&p->Idle, p->InHand);
    p->InHand = NULL;
    while (p->Received)
        listAppend(&p->Idle, listPop(&p->Received));
    gBS->RestoreTPL(tpl);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI usbSetProgress(USB_DEVICE_IO_EX_PROTOCOL *This, USB_DEVICE_PROGRESS Function, VOID *Context)
{
    if (!This)
        return EFI_INVALID_PARAMETER;
    PORT *p = PORT_OF(This);
    p->Progress = Function;
    p->ProgressContext = Function ? Context : NULL;
    return EFI_SUCCESS;
}

/* ---- lifecycle ---- */

/* The buffers, pages and chains; the controller is left as it is. */
static VOID releaseMemory(PORT *p)
{
    /* May be reached from the exit event and again from bindingStop; the second call does nothing. */
    if (p->Released)
        return;
    p->Released = TRUE;
    /* Endpoints go first, as their queues refer to the buffers freed below. One that was never
       enabled returns at once. */
    epDisable(p, &p->Bulk);
    epDisable(p, &p->Ep0In);
    epDisable(p, &p->Ep0Out);
    for (UINT32 i = 0; i < RX_BUFFERS; ++i)
        areaFree(p, &p->Pool[i].Block, &p->Pool[i].Map);
    areaFree(p, &p->Ep0Xfer.Block, &p->Ep0Xfer.Map);
    areaFree(p, &p->SetupBlock, &p->SetupMap);
    areaFree(p, &p->Ep0DataBlock, &p->Ep0DataMap);
    p->Idle = p->Posted = p->Received = p->InHand = NULL;
}

/* Works on a port at any stage of its setup, so bindingStart uses it to unwind too. The timer goes
   first, so that no poll runs while the rest is taken apart. */
static VOID shutDown(PORT *p)
{
    if (p->Timer) {
        gBS->SetTimer(p->Timer, TimerCancel, 0);
        gBS->CloseEvent(p->Timer);
        p->Timer = NULL;
    }
    /* Initialised is set only after a complete start sequence; without it the controller is not
       touched. Bulk is disabled here because disconnect handles only endpoint 0. */
    if (p->Initialised && !p->Released) {
        p->Bulk.Hold = TRUE;
        epDisable(p, &p->Bulk);
        disconnect(p);
        wr(p, GLUE_INT_EN, 0);
    }
    releaseMemory(p);
}

static VOID EFIAPI atExit(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    shutDown(Context);
}

/* On failure returns with the allocations still recorded in the port; the caller's shutDown frees
   them. */
static EFI_STATUS initialise(PORT *p)
{
    if (p->Initialised)
        return EFI_NOT_READY;
    p->Speed = USB_SPEED_NONE;
    p->Ep0In.Name = "ep0";
    p->Ep0Out.Name = "Ep0Out";
    p->Bulk.Name = "ep1out-bulk";
    /* Holds until the host selects a configuration. */
    p->NotConfigured = TRUE;
    UINT8 zero[16] = {0};
    TRY(area(p, 1, &p->SetupBlock, &p->SetupMap, &p->SetupDev));
    TRY(p->Io->BlockWrite(p->Io, p->SetupBlock, CHIPLET_WIDTH_8, 0, sizeof zero, zero));
    TRY(area(p, 1, &p->Ep0DataBlock, &p->Ep0DataMap, &p->Ep0DataDev));
    TRY(p->Io->BlockWrite(p->Io, p->Ep0DataBlock, CHIPLET_WIDTH_8, 0, sizeof zero, zero));
    TRY(xferCreate(p, &p->Ep0Xfer, USB_EP0_TRANSFER, ep0Sent));
    /* 100 buffers of 16 pages take 6.25 MiB of ASIC memory. */
    for (UINT32 i = 0; i < RX_BUFFERS; ++i) {
        if (EFI_ERROR(xferCreate(p, &p->Pool[i], RX_SIZE, rxDone)))
            return EFI_OUT_OF_RESOURCES;
        listAppend(&p->Idle, &p->Pool[i]);
    }
    TRY(bringUp(p));
    p->Initialised = TRUE;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    return PbChipletChildSupported(This, Controller, "usbd");
}

/* Call after shutDown: the Io protocol closed here is what every register access and buffer
   release goes through. */
static VOID freePort(EFI_DRIVER_BINDING_PROTOCOL *This, PORT *p)
{
    if (p->ExitEvent)
        gBS->CloseEvent(p->ExitEvent);
    gBS->CloseProtocol(p->Controller, &g_chipletGuid, This->DriverBindingHandle, p->Controller);
    memset(p, 0, sizeof *p);
    PbFree(p);
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)Remaining;
    PORT *p = PbAllocZero(sizeof *p);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    p->Signature = SIGNATURE_PORT;
    p->Controller = Controller;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_chipletGuid, (VOID **)&p->Io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) {
        PbFree(p);
        return s;
    }
    USB_DEVICE_IO_EX_PROTOCOL io = {USB_DEVICE_IO_EX_REVISION, usbReceive, usbFlush, usbSetProgress};
    p->UsbIo = io;
    /* From here each step runs only if those before it succeeded, and the one check at the end
       undoes them all. */
    s = gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, atExit, p, &p->ExitEvent);
    if (!EFI_ERROR(s))
        s = initialise(p);
    UINT32 glue = 0;
    if (!EFI_ERROR(s))
        s = rd(p, GLUE_STATUS, &glue);
    /* A host that is already attached is connected at once; otherwise only the attach interrupt is
       enabled, and pollOnce connects when it comes. */
    if (!EFI_ERROR(s))
        s = glue & GLUE_ATTACHED ? connect(p) : wr(p, GLUE_INT_EN, 1);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, pollTimer, p, &p->Timer);
    /* 10000 units of 100 ns make the 1 ms tick that Countdown and TICKS_PAUSE are counted in. */
    if (!EFI_ERROR(s))
        s = gBS->SetTimer(p->Timer, TimerPeriodic, 10000);
    /* Published last, so no caller can reach a port that is not fully set up. */
    if (!EFI_ERROR(s))
        s = gBS->InstallMultipleProtocolInterfaces(&p->Controller, &g_usbIoGuid, &p->UsbIo, NULL);
    if (EFI_ERROR(s)) {
        shutDown(p);
        freePort(This, p);
    }
    return s;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)Children;
    (void)ChildHandles;
    USB_DEVICE_IO_EX_PROTOCOL *io = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_usbIoGuid, (VOID **)&io, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(s))
        return s;
    PORT *p = PORT_OF(io);
    /* Guards against a protocol instance that is not embedded in one of this driver's ports. */
    if (p->Signature != SIGNATURE_PORT)
        return EFI_DEVICE_ERROR;
    shutDown(p);
    s = gBS->UninstallMultipleProtocolInterfaces(Controller, &g_usbIoGuid, &p->UsbIo, NULL);
    if (EFI_ERROR(s))
        return s;
    /* The protocol structure lies inside the port, so the port may be freed only once the protocol
       is uninstalled. */
    freePort(This, p);
    return EFI_SUCCESS;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (void)This;
    static CHAR16 name[] = u"QV USB Device Port Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_COMPONENT_NAME_PROTOCOL g_name = {getDriverName, PbNoControllerName, (CHAR8 *)"eng"};

EFI_STATUS UsbDevicePortEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    return PbInstallDriver(ImageHandle, &g_binding, &g_name);
}
