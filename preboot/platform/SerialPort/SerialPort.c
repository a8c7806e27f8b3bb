/*
 * Drives a PCI UART by polling and publishes it as a Serial I/O port on a child handle. Start
 * opens the controller, probes the UART, resets it and installs the child with a device path that
 * ends in the line settings. Write and Read work through two 16-byte software FIFOs, and
 * transfer() alone moves those bytes to and from the UART. setAttributes() serves the public call,
 * a reset and a Start on a running port, and replaces the child's path when the line settings
 * change. The Serial I/O calls use registers and FIFOs at TPL_NOTIFY, so that other notifications
 * cannot cut in.
 */
#include "SerialPort.h"

#include <stddef.h>
#include <string.h>

#include "UefiPciIo.h"

#define SIGNATURE_SERD 0x64726573u /* "serd" */
#define UART_BAR 3
#define SOFT_FIFO 16u
#define MAX_PORTS 4
/* The step of every wait, in microseconds; time-outs are counted by adding up these stalls. */
#define STALL_US 10u
#define CTS_CHECKS 6
#define MAX_BAUD 115400u
/* In microseconds, so 100 seconds; it applies to the time-out after tripling. */
#define MAX_TIMEOUT 100000000u

/* UART registers */
#define R_DATA 0
#define R_IER 1
#define R_FCR 2
#define R_LCR 3
#define R_MCR 4
#define R_LSR 5
#define R_MSR 6
#define R_SCR 7

#define LCR_DLAB 0x80
#define MCR_DTR 0x01
#define MCR_RTS 0x02
#define MCR_OUT1 0x04
#define MCR_OUT2 0x08
#define MCR_LOOP 0x10
#define LSR_DR 0x01
/* Bits 1 to 4 and 7 of the line status: 0x02 + 0x04 + 0x08 + 0x10 + 0x80 = 0x9E. */
#define LSR_ERRORS 0x9E /* overrun, parity, framing, break, FIFO error */
#define LSR_THRE 0x20
#define MSR_CTS 0x10
#define IER_UNIT_ENABLE 0x40

/* The bits a caller may set. Input signals such as clear-to-send and the buffer-empty flags are
   left out, so SetControl refuses them. */
#define CONTROL_SETTABLE                                                                                 \
    (EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | \
     EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE | EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE)

/* A ring buffer. Head equals Tail both when it is empty and when it is full, so Free tells the two
   apart: 16 is empty, 0 is full. */
typedef struct {
    UINT8 Data[SOFT_FIFO];
    UINT32 Head, Tail, Free;
} SOFT_FIFO_T;

/* One started port. It is allocated in bindingStart and freed in bindingStop, and it owns Path;
   ParentPath and PciIo belong to the controller. */
typedef struct {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_HANDLE Handle;
    EFI_SERIAL_IO_PROTOCOL SerialIo;
    SERIAL_IO_MODE Mode;
    EFI_DEVICE_PATH_PROTOCOL *ParentPath;
    EFI_DEVICE_PATH_PROTOCOL *Path; /* the parent's path, the UART node, the end */
    UART_DEVICE_PATH Node;
    EFI_PCI_IO_PROTOCOL *PciIo;
    UINT8 Bar;
    SOFT_FIFO_T Tx, Rx;
    BOOLEAN SoftwareLoopback;
    BOOLEAN HardwareFlowControl;
    BOOLEAN Programmed; /* the divisor and line settings have been written once */
    CHAR16 Name[20];
} SERIAL_DEV;

/* Gets back from the protocol pointer a caller holds to the port around it, which works because
   SerialIo is embedded in SERIAL_DEV and not pointed to. */
#define DEV_OF(p) ((SERIAL_DEV *)((UINT8 *)(p)-offsetof(SERIAL_DEV, SerialIo)))

static EFI_GUID g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID g_pciGuid = EFI_PCI_IO_PROTOCOL_GUID;
static EFI_GUID g_serialGuid = EFI_SERIAL_IO_PROTOCOL_GUID;
/* The running ports, by which Start, Stop and the name calls find a port from its handles. A null
   slot is free. */
static SERIAL_DEV *g_ports[MAX_PORTS];

/* Must stay in ascending order: setAttributes keeps the last entry that does not exceed the
   requested rate. */
static const UINT32 g_rates[] = {50,   75,   110,  134,  150,  300,   600,   1200,  1800,  2000,
                                 2400, 3600, 4800, 7200, 9600, 19200, 38400, 57600, 115200};

/* ---- registers and the software FIFOs ---- */

static UINT8 rd(SERIAL_DEV *d, UINT32 reg)
{
    /* A failed access reads as 0xFF, the value an absent device gives, which the scratch test in
       uartPresent rejects. */
    UINT8 v = 0xFF;
    if (EFI_ERROR(d->PciIo->Io.Read(d->PciIo, EfiPciIoWidthUint8, d->Bar, reg, 1, &v)))
        return 0xFF;
    return v;
}

static VOID wr(SERIAL_DEV *d, UINT32 reg, UINT8 v)
{
    d->PciIo->Io.Write(d->PciIo, EfiPciIoWidthUint8, d->Bar, reg, 1, &v);
}

static VOID fifoClear(SOFT_FIFO_T *f)
{
    f->Head = f->Tail = 0;
    f->Free = SOFT_FIFO;
}
static BOOLEAN fifoEmpty(const SOFT_FIFO_T *f) { return f->Free == SOFT_FIFO; }
static BOOLEAN fifoFull(const SOFT_FIFO_T *f) { return f->Free == 0; }
/* The caller makes sure there is room: on a full FIFO this would overwrite the oldest byte and
   wrap Free below 0. */
static VOID fifoPut(SOFT_FIFO_T *f, UINT8 b)
{
    f->Data[f->Tail] = b;
    f->Tail = (f->Tail + 1) % SOFT_FIFO;
    f->Free--;
}
/* The caller checks that the FIFO is not empty; otherwise Free would go past 16 and the empty test
   would fail. */
static UINT8 fifoGet(SOFT_FIFO_T *f)
{
    UINT8 b = f->Data[f->Head];
    f->Head = (f->Head + 1) % SOFT_FIFO;
    f->Free++;
    return b;
}

/* One transfer pass between the UART and the software FIFOs. */
static EFI_STATUS transfer(SERIAL_DEV *d)
{
    /* Software loopback does not touch the UART: sent bytes move straight to the receive FIFO
       until that is full. */
    if (d->SoftwareLoopback) {
        while (!fifoEmpty(&d->Tx)) {
            if (fifoFull(&d->Rx))
                return EFI_OUT_OF_RESOURCES;
            fifoPut(&d->Rx, fifoGet(&d->Tx));
        }
        return EFI_SUCCESS;
    }
    UINT8 lsr;
    do {
        lsr = rd(d, R_LSR);
        /* The byte is left in the UART, as there is no room to keep it. The pass also ends before
           sending, so a reader has to make room first. */
        if ((lsr & LSR_DR) && fifoFull(&d->Rx))
            return EFI_OUT_OF_RESOURCES;
        if (lsr & LSR_DR) {
            if (lsr & LSR_ERRORS) {
                (VOID) rd(d, R_DATA); /* a byte received in error is dropped */
            } else {
                /* With flow control on, DTR is dropped while the byte is taken and raised again
                   afterwards, to hold the peer off meanwhile. */
                if (d->HardwareFlowControl)
                    wr(d, R_MCR, (UINT8)(rd(d, R_MCR) & ~MCR_DTR));
                fifoPut(&d->Rx, rd(d, R_DATA));
                if (d->HardwareFlowControl)
                    wr(d, R_MCR, (UINT8)(rd(d, R_MCR) | MCR_DTR));
            }
        }
        if ((lsr & LSR_THRE) && !fifoEmpty(&d->Tx)) {
            if (d->HardwareFlowControl) {
                wr(d, R_MCR, (UINT8)(rd(d, R_MCR) | MCR_RTS));
                BOOLEAN cts = FALSE;
                /* At most 6 checks with 10 microseconds after each failed one, so about 60
                   microseconds before the pass gives up on the peer. */
                for (int i = 0; i < CTS_CHECKS && !cts; ++i) {
                    cts = (rd(d, R_MSR) & MSR_CTS) != 0;
                    if (!cts)
                        gBS->Stall(STALL_US);
                }
                /* The byte leaves the FIFO only once clear-to-send is seen, so a peer that is not
                   ready costs no data. */
                if (cts)
                    wr(d, R_DATA, fifoGet(&d->Tx));
                wr(d, R_MCR, (UINT8)(rd(d, R_MCR) & ~MCR_RTS));
                if (!cts)
                    break; /* the peer is not ready: the byte waits for the next pass */
            } else {
                wr(d, R_DATA, fifoGet(&d->Tx));
            }
            /* Read again because the byte just written may have filled the transmitter; the loop
               goes on only if it can take another. */
            lsr = rd(d, R_LSR);
        }
    } while ((lsr & LSR_THRE) && !fifoEmpty(&d->Tx));
    return EFI_SUCCESS;
}

/* ---- the UART node and the child's device path ---- */

static VOID nodeFromMode(SERIAL_DEV *d)
{
    d->Node.Header.Type = MESSAGING_DEVICE_PATH;
    d->Node.Header.SubType = MSG_UART_DP;
    d->Node.Header.Length[0] = sizeof(UART_DEVICE_PATH);
    d->Node.Header.Length[1] = 0;
    d->Node.Reserved = 0;
    d->Node.BaudRate = d->Mode.BaudRate;
    d->Node.DataBits = (UINT8)d->Mode.DataBits;
    d->Node.Parity = (UINT8)d->Mode.Parity;
    d->Node.StopBits = (UINT8)d->Mode.StopBits;
}

/* A pool path: the parent's path with the UART node appended. */
static EFI_DEVICE_PATH_PROTOCOL *pathWithNode(SERIAL_DEV *d)
{
    UINTN keep = PbDpSize(d->ParentPath);
    /* The extra 4 bytes are the end node written below: type, subtype and a length of 4, low byte
       first. */
    UINT8 *p = PbAlloc(keep + sizeof(UART_DEVICE_PATH) + 4);
    if (!p)
        return NULL;
    memcpy(p, d->ParentPath, keep);
    memcpy(p + keep, &d->Node, sizeof(UART_DEVICE_PATH));
    UINT8 *end = p + keep + sizeof(UART_DEVICE_PATH);
    end[0] = END_DEVICE_PATH_TYPE;
    end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    end[2] = 4;
    end[3] = 0;
    return (EFI_DEVICE_PATH_PROTOCOL *)p;
}

/* A remaining path the driver accepts: one UART node with settings the UART can run. */
static BOOLEAN nodeValid(const EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    const UART_DEVICE_PATH *u = (const UART_DEVICE_PATH *)Remaining;
    /* Type, subtype and length are checked before the settings, since Remaining may be any kind of
       node and the fields beyond the header mean something only in a UART node. */
    if (u->Header.Type != MESSAGING_DEVICE_PATH || u->Header.SubType != MSG_UART_DP ||
        PbDpNodeLength(&u->Header) != sizeof(UART_DEVICE_PATH) || u->Reserved != 0)
        return FALSE;
    /* The default values of parity and stop bits are refused here, but a rate of 0 passes and
       later becomes 115200. */
    if (u->BaudRate > MAX_BAUD || u->Parity < NoParity || u->Parity > SpaceParity || u->DataBits < 5 ||
        u->DataBits > 8 || u->StopBits < OneStopBit || u->StopBits > TwoStopBits)
        return FALSE;
    /* The UART has one bit for longer stop bits: it gives 1.5 with 5 data bits and 2 with more, so
       5 with 2 and 6 or more with 1.5 cannot be set. */
    if (u->DataBits == 5 && u->StopBits == TwoStopBits)
        return FALSE;
    if (u->DataBits >= 6 && u->StopBits == OneFiveStopBits)
        return FALSE;
    return TRUE;
}

/* ---- Serial I/O ---- */

/* SetAttributes with the time-out as given (the public call triples it first). */
static EFI_STATUS setAttributes(SERIAL_DEV *d, UINT64 BaudRate, UINT32 FifoDepth, UINT32 Timeout, UINT32 Parity,
                                UINT32 DataBits, UINT32 StopBits)
{
    /* Zero and the "default" values are replaced first, so that the checks, the comparison with
       the current mode and the stored mode all see real settings. */
    if (!BaudRate)
        BaudRate = 115200;
    if (!FifoDepth)
        FifoDepth = 1;
    if (!Timeout)
        Timeout = 1000000;
    if (Parity == DefaultParity)
        Parity = NoParity;
    if (!DataBits)
        DataBits = 8;
    if (StopBits == DefaultStopBits)
        StopBits = OneStopBit;
    if (DataBits == 5 || DataBits == 6 || BaudRate > MAX_BAUD || BaudRate < 50)
        return EFI_INVALID_PARAMETER;
    /* Rounds down to a listed rate: 100000 becomes 57600. */
    UINT32 rate = g_rates[0];
    for (UINTN i = 0; i < sizeof g_rates / sizeof g_rates[0]; ++i)
        if (g_rates[i] <= BaudRate)
            rate = g_rates[i];
    if (FifoDepth > SOFT_FIFO || Timeout > MAX_TIMEOUT || Parity > SpaceParity || DataBits > 8 ||
        StopBits > TwoStopBits || (DataBits >= 6 && StopBits == OneFiveStopBits))
        return EFI_INVALID_PARAMETER;
    /* The division rounds up, so the real rate does not exceed the chosen one. That real rate is
       what is compared, stored and put in the device path. */
    UINT32 divisor = (SERIAL_UART_CLOCK + 16 * rate - 1) / (16 * rate);
    UINT64 actual = SERIAL_UART_CLOCK / (16 * divisor);
    /* Nothing changes, so the line is left undisturbed. Programmed forces the first call through
       even if the mode already holds the same values. */
    if (d->Programmed && d->Mode.BaudRate == actual && d->Mode.ReceiveFifoDepth == FifoDepth &&
        d->Mode.Timeout == Timeout && d->Mode.Parity == Parity && d->Mode.DataBits == DataBits &&
        d->Mode.StopBits == StopBits)
        return EFI_SUCCESS;
    if (divisor < 1 || divisor > 0xFFFF)
        return EFI_INVALID_PARAMETER;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    /* While DLAB is set, offsets 0 and 1 are the divisor's low and high bytes and not data and
       interrupt enable. The LCR write further down clears it again, so no data may be moved in
       between; the raised TPL sees to that. */
    wr(d, R_LCR, (UINT8)(rd(d, R_LCR) | LCR_DLAB));
    wr(d, R_DATA, (UINT8)divisor);
    wr(d, R_IER, (UINT8)(divisor >> 8));
    /* Data bits are coded from 0 for 5 to 3 for 8. 8 data bits, even parity and one stop bit make
       0x03 + 0x08 + 0x10 = 0x1B. */
    UINT8 lcr = (UINT8)(DataBits - 5);
    if (StopBits != OneStopBit)
        lcr |= 0x04;
    switch (Parity) {
    case EvenParity: lcr |= 0x08 | 0x10; break;
    case OddParity: lcr |= 0x08; break;
    case MarkParity: lcr |= 0x08 | 0x20; break;
    case SpaceParity: lcr |= 0x08 | 0x10 | 0x20; break;
    default: break;
    }
    wr(d, R_LCR, lcr);
    gBS->RestoreTPL(tpl);
    d->Programmed = TRUE;
    /* Worked out before the mode is overwritten. Time-out and FIFO depth are not part of the UART
       node, so a change of those alone keeps the path. */
    BOOLEAN lineChanged = d->Mode.BaudRate != actual || d->Mode.Parity != Parity || d->Mode.DataBits != DataBits ||
                          d->Mode.StopBits != StopBits;
    d->Mode.BaudRate = actual;
    d->Mode.Timeout = Timeout;
    d->Mode.ReceiveFifoDepth = FifoDepth;
    d->Mode.Parity = Parity;
    d->Mode.DataBits = DataBits;
    d->Mode.StopBits = StopBits;
    if (!lineChanged)
        return EFI_SUCCESS;
    nodeFromMode(d);
    /* On the first call, from the reset in bindingStart, there is no child handle; the node is now
       up to date, and bindingStart builds the path from it. */
    if (!d->Handle)
        return EFI_SUCCESS; /* the child is not made yet */
    EFI_DEVICE_PATH_PROTOCOL *path = pathWithNode(d);
    if (!path)
        return EFI_DEVICE_ERROR;
    /* The old path is freed only after the new one has replaced it, because until then the handle
       database still points to it. */
    if (EFI_ERROR(gBS->ReinstallProtocolInterface(d->Handle, &g_pathGuid, d->Path, path))) {
        PbFree(path);
        return EFI_DEVICE_ERROR;
    }
    PbFree(d->Path);
    d->Path = path;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI serialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                             UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                             EFI_STOP_BITS_TYPE StopBits)
{
    /* Widened to 64 bits so that tripling cannot wrap past the check: 33333333 gives 99999999 and
       passes, 33333334 gives 100000002 and is refused. 0 stays 0 and selects the default of one
       second. */
    UINT64 t = (UINT64)Timeout * 3;
    if (t > MAX_TIMEOUT)
        return EFI_INVALID_PARAMETER;
    return setAttributes(DEV_OF(This), BaudRate, ReceiveFifoDepth, (UINT32)t, (UINT32)Parity, DataBits,
                         (UINT32)StopBits);
}

static EFI_STATUS EFIAPI serialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control)
{
    SERIAL_DEV *d = DEV_OF(This);
    /* Refused as a whole: one unsupported bit leaves the port as it was. */
    if (Control & ~CONTROL_SETTABLE)
        return EFI_UNSUPPORTED;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    /* Bits not asked for are switched off, as Control states the full new setting and not a
       change; the other modem control bits are kept. */
    UINT8 mcr = (UINT8)(rd(d, R_MCR) & ~(MCR_DTR | MCR_RTS | MCR_LOOP));
    if (Control & EFI_SERIAL_DATA_TERMINAL_READY)
        mcr |= MCR_DTR;
    if (Control & EFI_SERIAL_REQUEST_TO_SEND)
        mcr |= MCR_RTS;
    if (Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE)
        mcr |= MCR_LOOP;
    wr(d, R_MCR, mcr);
    /* These two have no register bit here: they are flags that transfer() looks at on each pass. */
    d->SoftwareLoopback = (Control & EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE) != 0;
    d->HardwareFlowControl = (Control & EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE) != 0;
    gBS->RestoreTPL(tpl);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI serialGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control)
{
    SERIAL_DEV *d = DEV_OF(This);
    if (!Control)
        return EFI_INVALID_PARAMETER;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    UINT8 msr = rd(d, R_MSR), mcr = rd(d, R_MCR);
    UINT32 c = 0;
    /* The upper four bits of the modem status are the input lines: 0x10 CTS, 0x20 DSR, 0x40 ring,
       0x80 carrier detect. */
    if (msr & 0x10)
        c |= EFI_SERIAL_CLEAR_TO_SEND;
    if (msr & 0x20)
        c |= EFI_SERIAL_DATA_SET_READY;
    if (msr & 0x40)
        c |= EFI_SERIAL_RING_INDICATE;
    if (msr & 0x80)
        c |= EFI_SERIAL_CARRIER_DETECT;
    if (mcr & MCR_DTR)
        c |= EFI_SERIAL_DATA_TERMINAL_READY;
    if (mcr & MCR_RTS)
        c |= EFI_SERIAL_REQUEST_TO_SEND;
    if (mcr & MCR_LOOP)
        c |= EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
    if (d->HardwareFlowControl)
        c |= EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
    if (d->SoftwareLoopback)
        c |= EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE;
    /* A pass first, so that the two buffer flags tell the present state: a byte waiting in the
       UART counts as input, and one that can go out is no longer pending. Its status does not
       matter here. */
    transfer(d);
    if (fifoEmpty(&d->Rx))
        c |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
    if (fifoEmpty(&d->Tx))
        c |= EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
    gBS->RestoreTPL(tpl);
    *Control = c;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI serialReset(EFI_SERIAL_IO_PROTOCOL *This)
{
    SERIAL_DEV *d = DEV_OF(This);
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    /* DLAB is cleared first, or the next write to offset 1 would change the divisor instead of the
       interrupt enables. */
    wr(d, R_LCR, (UINT8)(rd(d, R_LCR) & ~LCR_DLAB));
    /* The low four bits are the interrupt sources; they are cleared because the port is polled. */
    wr(d, R_IER, (UINT8)((rd(d, R_IER) & 0xF0) | IER_UNIT_ENABLE));
    wr(d, R_FCR, 0);
    wr(d, R_MCR, (UINT8)(rd(d, R_MCR) & ~(MCR_OUT1 | MCR_OUT2 | MCR_LOOP)));
    wr(d, R_SCR, 0);
    gBS->RestoreTPL(tpl);
    /* the stored time-out is applied as it is: tripling it on every reset would let it grow until
       the reset fails */
    EFI_STATUS s = setAttributes(d, d->Mode.BaudRate, d->Mode.ReceiveFifoDepth, d->Mode.Timeout, d->Mode.Parity,
                                 d->Mode.DataBits, d->Mode.StopBits);
    /* Start sets ControlMask to 0, and with that value this call drops DTR and RTS and turns both
       loopbacks and flow control off. */
    if (!EFI_ERROR(s))
        s = serialSetControl(This, d->Mode.ControlMask);
    if (EFI_ERROR(s))
        return EFI_DEVICE_ERROR;
    tpl = gBS->RaiseTPL(TPL_NOTIFY);
    /* 7 enables the UART's FIFOs and clears both. The software FIFOs are emptied with them, so no
       byte from before the reset is sent or read later. */
    wr(d, R_FCR, 7);
    fifoClear(&d->Tx);
    fifoClear(&d->Rx);
    gBS->RestoreTPL(tpl);
    return EFI_SUCCESS;
}

/* The checks of a Write or Read: EFI_NOT_STARTED when there is something to move. */
static EFI_STATUS transferArguments(UINTN *BufferSize, VOID *Buffer)
{
    if (!BufferSize)
        return EFI_INVALID_PARAMETER;
    if (!*BufferSize)
        return EFI_SUCCESS;
    /* EFI_NOT_STARTED is a signal between these functions and does not reach the caller; Write and
       Read return any other value as it is. */
    return Buffer ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
}

static EFI_STATUS EFIAPI serialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
    /* Sends byte by byte: each goes through the software FIFO and has to leave it before the next
       is taken. On a time-out BufferSize tells how many bytes the port has accepted. */
    SERIAL_DEV *d = DEV_OF(This);
    EFI_STATUS s = transferArguments(BufferSize, Buffer);
    if (s != EFI_NOT_STARTED)
        return s;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    const UINT8 *in = Buffer;
    for (UINTN i = 0; i < *BufferSize; ++i) {
        /* The time-out starts anew for each byte and covers both waits below. At the default of
           1000000 microseconds it allows 100000 stalls of 10. */
        UINT64 waited = 0;
        /* room for the byte: a FIFO left full by an earlier time-out drains first */
        while (fifoFull(&d->Tx)) {
            /* Byte i has not been taken, so the count is i, and the caller may send it again. */
            if (waited >= d->Mode.Timeout) {
                *BufferSize = i;
                gBS->RestoreTPL(tpl);
                return EFI_TIMEOUT;
            }
            transfer(d);
            gBS->Stall(STALL_US);
            waited += STALL_US;
        }
        fifoPut(&d->Tx, in[i]);
        for (;;) {
            transfer(d);
            if (fifoEmpty(&d->Tx))
                break;
            /* Here byte i is already in the FIFO and counts as accepted; a caller that sent it
               again would put it on the line twice. */
            if (waited >= d->Mode.Timeout) {
                *BufferSize = i + 1; /* the last byte waits in the FIFO and goes out later */
                gBS->RestoreTPL(tpl);
                return EFI_TIMEOUT;
            }
            gBS->Stall(STALL_US);
            waited += STALL_US;
        }
    }
    gBS->RestoreTPL(tpl);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI serialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer)
{
    /* Fills the whole buffer or times out, with BufferSize then set to the bytes delivered; the
       time-out is per byte, so a slow but steady sender does not trigger it. */
    SERIAL_DEV *d = DEV_OF(This);
    EFI_STATUS s = transferArguments(BufferSize, Buffer);
    if (s != EFI_NOT_STARTED)
        return s;
    EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
    /* a full receive FIFO with more waiting is no failure here: this read empties it */
    if (EFI_ERROR(transfer(d)) && fifoEmpty(&d->Rx)) {
        *BufferSize = 0;
        gBS->RestoreTPL(tpl);
        return EFI_DEVICE_ERROR;
    }
    UINT8 *out = Buffer;
    for (UINTN i = 0; i < *BufferSize; ++i) {
        UINT64 waited = 0;
        while (fifoEmpty(&d->Rx)) {
            /* Checked after at least one transfer pass, so a byte already waiting in the UART is
               delivered before any time-out. */
            if (waited >= d->Mode.Timeout) {
                *BufferSize = i;
                transfer(d);
                gBS->RestoreTPL(tpl);
                return EFI_TIMEOUT;
            }
            gBS->Stall(STALL_US);
            waited += STALL_US;
            transfer(d);
        }
        out[i] = fifoGet(&d->Rx);
    }
    /* One more pass picks up a byte that arrived meanwhile, as nothing else empties the UART
       between calls. */
    transfer(d);
    gBS->RestoreTPL(tpl);
    return EFI_SUCCESS;
}

/* ---- driver binding ---- */

static SERIAL_DEV *portOf(EFI_HANDLE Controller, EFI_HANDLE Child)
{
    /* With a child handle the match is on that alone and Controller is not compared; without one
       the controller's port is looked up. */
    for (int i = 0; i < MAX_PORTS; ++i)
        if (g_ports[i] && (Child ? g_ports[i]->Handle == Child : g_ports[i]->Controller == Controller))
            return g_ports[i];
    return NULL;
}

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    EFI_STATUS sp = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&path, This->DriverBindingHandle, Controller,
                                      EFI_OPEN_PROTOCOL_BY_DRIVER);
    /* EFI_ALREADY_STARTED means that this driver holds the controller already. That still counts
       as supported, so that Start can be called on a running port with new settings. */
    if (EFI_ERROR(sp) && sp != EFI_ALREADY_STARTED)
        return sp;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_pciGuid, (VOID **)&pci, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    EFI_STATUS result = EFI_SUCCESS;
    if (s == EFI_ALREADY_STARTED) {
        result = EFI_SUCCESS;
    } else if (EFI_ERROR(s)) {
        result = s;
    } else {
        UINT32 id = 0;
        UINT16 command = 3; /* I/O and memory decode */
        /* The first dword of the configuration space has the device ID in its upper half and the
           vendor ID in its lower. */
        if (EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 1, &id)) ||
            id != ((UINT32)SERIAL_DEVICE_ID << 16 | SERIAL_VENDOR_ID))
            result = EFI_UNSUPPORTED;
        else
            pci->Pci.Write(pci, EfiPciIoWidthUint16, 4, 1, &command);
        gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, Controller);
    }
    if (!EFI_ERROR(result) && Remaining && !PbDpIsEnd(Remaining) && !nodeValid(Remaining))
        result = EFI_UNSUPPORTED;
    /* Closed only if this call opened it: on EFI_ALREADY_STARTED the open belongs to the running
       port. */
    if (!EFI_ERROR(sp))
        gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
    return result;
}

static BOOLEAN uartPresent(SERIAL_DEV *d)
{
    UINT8 saved = rd(d, R_SCR);
    /* 0xAA and 0x55 between them set and clear each bit of the scratch register, so a bus that
       reads back a constant such as 0xFF fails. The old value is put back afterwards. */
    wr(d, R_SCR, 0xAA);
    BOOLEAN ok = rd(d, R_SCR) == 0xAA;
    wr(d, R_SCR, 0x55);
    ok = ok && rd(d, R_SCR) == 0x55;
    wr(d, R_SCR, saved);
    return ok;
}

/* Undoes the two opens of bindingStart, for its error paths and for the last call of bindingStop. */
static VOID closeController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller)
{
    gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, Controller);
    gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    EFI_DEVICE_PATH_PROTOCOL *parent = NULL;
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    EFI_STATUS s = gBS->OpenProtocol(Controller, &g_pathGuid, (VOID **)&parent, This->DriverBindingHandle, Controller,
                                     EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s) && s != EFI_ALREADY_STARTED)
        return s;
    s = gBS->OpenProtocol(Controller, &g_pciGuid, (VOID **)&pci, This->DriverBindingHandle, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
    /* The port is running: no second one is made. A valid UART node changes its line settings,
       while FIFO depth and time-out stay; anything else is accepted without effect. */
    if (s == EFI_ALREADY_STARTED) {
        SERIAL_DEV *d = portOf(Controller, NULL);
        if (!d || !Remaining || PbDpIsEnd(Remaining) || !nodeValid(Remaining))
            return EFI_SUCCESS;
        const UART_DEVICE_PATH *u = (const UART_DEVICE_PATH *)Remaining;
        EFI_TPL tpl = gBS->RaiseTPL(TPL_NOTIFY);
        s = setAttributes(d, u->BaudRate, d->Mode.ReceiveFifoDepth, d->Mode.Timeout, u->Parity, u->DataBits,
                          u->StopBits);
        gBS->RestoreTPL(tpl);
        return s;
    }
    if (EFI_ERROR(s)) {
        gBS->CloseProtocol(Controller, &g_pathGuid, This->DriverBindingHandle, Controller);
        return s;
    }
    int slot = 0;
    while (slot < MAX_PORTS && g_ports[slot])
        ++slot;
    /* With all slots taken d is null as well, so a full table and a failed allocation end the same
       way. */
    SERIAL_DEV *d = slot < MAX_PORTS ? PbAllocZero(sizeof *d) : NULL;
    if (!d) {
        closeController(This, Controller);
        return EFI_OUT_OF_RESOURCES;
    }
    d->Signature = SIGNATURE_SERD;
    d->Controller = Controller;
    d->ParentPath = parent;
    d->PciIo = pci;
    d->Bar = UART_BAR;
    PbAsciiToStr("PCI Serial Port # ", d->Name, sizeof d->Name / sizeof d->Name[0]);
    /* Turns the trailing space into the digit, giving "PCI Serial Port #0". */
    d->Name[PbStrLen(d->Name) - 1] = u'0';
    if (!uartPresent(d)) {
        PbFree(d);
        closeController(This, Controller);
        return EFI_DEVICE_ERROR;
    }
    if (Remaining && !PbDpIsEnd(Remaining) && nodeValid(Remaining))
        memcpy(&d->Node, Remaining, sizeof d->Node);
    else
        memset(&d->Node, 0, sizeof d->Node); /* defaults */
    d->Mode.ControlMask = 0;
    d->Mode.Timeout = 1000000;
    d->Mode.ReceiveFifoDepth = 1;
    d->Mode.BaudRate = d->Node.BaudRate;
    d->Mode.DataBits = d->Node.DataBits;
    d->Mode.Parity = d->Node.Parity;
    d->Mode.StopBits = d->Node.StopBits;
    nodeFromMode(d);
    d->SerialIo.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
    d->SerialIo.Reset = serialReset;
    d->SerialIo.SetAttributes = serialSetAttributes;
    d->SerialIo.SetControl = serialSetControl;
    d->SerialIo.GetControl = serialGetControl;
    d->SerialIo.Write = serialWrite;
    d->SerialIo.Read = serialRead;
    d->SerialIo.Mode = &d->Mode;
    fifoClear(&d->Tx);
    fifoClear(&d->Rx);
    /* The reset comes before the path is built, so that the path shows the settings in force and
       not the requested ones or zeros. */
    if (EFI_ERROR(serialReset(&d->SerialIo)) || !(d->Path = pathWithNode(d))) {
        /* no port: nothing is installed, and the controller stays with the driver */
        PbFree(d);
        return EFI_SUCCESS;
    }
    /* Handle is still null from the allocation, so this creates the child handle and fills it in. */
    s = gBS->InstallMultipleProtocolInterfaces(&d->Handle, &g_pathGuid, d->Path, &g_serialGuid, &d->SerialIo, NULL);
    if (EFI_ERROR(s)) {
        PbFree(d->Path);
        PbFree(d);
        closeController(This, Controller);
        return s;
    }
    EFI_PCI_IO_PROTOCOL *childPci = NULL;
    /* Records the child as a user of the controller's PCI I/O. The firmware takes its list of
       children from such opens and passes it to bindingStop. */
    gBS->OpenProtocol(Controller, &g_pciGuid, (VOID **)&childPci, This->DriverBindingHandle, d->Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    /* Entered last, so the error paths above leave no pointer to a freed port in the table. */
    g_ports[slot] = d;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    /* The firmware stops the children first and then calls once more with none; only then is the
       controller let go. */
    if (!Children) {
        closeController(This, Controller);
        return EFI_SUCCESS;
    }
    BOOLEAN failed = FALSE;
    for (UINTN i = 0; i < Children; ++i) {
        SERIAL_DEV *d = portOf(Controller, ChildHandles[i]);
        /* An unknown child makes the result a failure, but the remaining ones are still stopped. */
        if (!d) {
            failed = TRUE;
            continue;
        }
        gBS->CloseProtocol(Controller, &g_pciGuid, This->DriverBindingHandle, d->Handle);
        if (EFI_ERROR(gBS->UninstallMultipleProtocolInterfaces(d->Handle, &g_pathGuid, d->Path, &g_serialGuid,
                                                               &d->SerialIo, NULL))) {
            EFI_PCI_IO_PROTOCOL *pci = NULL;
            /* The child could not be removed, so its link to the controller is made again and the
               port stays whole for a later try. */
            gBS->OpenProtocol(Controller, &g_pciGuid, (VOID **)&pci, This->DriverBindingHandle, d->Handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
            failed = TRUE;
            continue;
        }
        /* The slot is cleared before the port is freed, so that portOf cannot return it and a
           later Start can use the slot. */
        for (int k = 0; k < MAX_PORTS; ++k)
            if (g_ports[k] == d)
                g_ports[k] = NULL;
        PbFree(d->Path);
        PbFree(d);
    }
    return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL gSerialPortBinding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

static EFI_STATUS EFIAPI getDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name)
{
    (VOID) This;
    /* Static because the caller is given a pointer to it. */
    static CHAR16 name[] = u"gPCI Serial Driver";
    return PbEnglishName(Language, Name, name);
}

static EFI_STATUS EFIAPI getControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           CHAR8 *Language, CHAR16 **Name)
{
    (VOID) This;
    /* The names are those of ports, so a query for the controller without a child ends in
       EFI_UNSUPPORTED. */
    SERIAL_DEV *d = Child ? portOf(Controller, Child) : NULL;
    if (!Language || !Name)
        return EFI_INVALID_PARAMETER;
    /* portOf does not compare the controller when given a child, so a child asked about under the
       wrong controller is turned away here. */
    if (!d || d->Controller != Controller)
        return EFI_UNSUPPORTED;
    return PbEnglishName(Language, Name, d->Name);
}

EFI_COMPONENT_NAME_PROTOCOL gSerialPortName = {getDriverName, getControllerName, (CHAR8 *)"eng"};

EFI_STATUS SerialPortInstall(EFI_HANDLE ImageHandle)
{
    /* Hands over the binding and its names; no hardware is touched until the firmware calls
       Supported and Start. */
    return PbInstallDriver(ImageHandle, &gSerialPortBinding, &gSerialPortName);
}
