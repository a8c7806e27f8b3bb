// The chipset's PCI UART: a 16550 behind I/O BAR 3 of its PCI function, with the line on a
// pseudo-terminal (include/UefiSimUart.h).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <deque>

#include "UefiPciIo.h"
#include "UefiSimUart.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

// Models a 16550 in one record, g_u, and exposes it through a PCI I/O protocol. Accesses to BAR 3
// pass ioCheck() and reach regRead() or regWrite() byte by byte; configuration accesses go to
// configByte() and uartConfigWrite(). Nothing runs in the background: characters move between the
// registers, the receive FIFO and the pseudo-terminal when a register access calls shift() or
// pollLine(). Timing follows the virtual clock. The UefiSimUart functions at the end let tests
// look at the state and feed it directly.
const UINT32 kIoBase = 0x2F8, kIoSize = 8;
const UINT32 kFifo = 16;
// The rate is this clock over 16 times the divisor: 14745600 / 16 / 8 = 115200 for divisor 8.
const UINT64 kClockHz = 14745600;

// errors uses the line status register's bit positions, so lineStatus() can OR it in directly.
struct RxByte {
    UINT8 value, errors;
};

struct Uart {
    bool present = false;
    UINT16 command = 0;
    UINT8 line = 0; // interrupt line
    UINT16 divisor = 0;
    UINT8 ier = 0, fcr = 0, lcr = 0, mcr = 0, scr = 0, lsrErrors = 0;
    // Modem lines in modem status positions: CTS, DSR and carrier detect are on by default.
    UINT8 lines = 0x10 | 0x20 | 0x80;
    std::deque<RxByte> rx;
    bool thrFull = false;
    UINT8 thr = 0;
    UINT64 sendingUntil = 0; // the character in the shift register
    // Stays -1 when no pseudo-terminal could be opened. Sent bytes are then still recorded in
    // sent.
    int master = -1;
    std::string pty;
    std::vector<UINT8> sent;
};

Uart g_u;
// Kept outside g_u so that uartReset() does not clear it.
bool g_absent = false;
EFI_PCI_IO_PROTOCOL g_pciIo;
EFI_HANDLE g_handle;

#pragma pack(push, 1)
struct UartPath {
    UINT8 acpi[12];
    UINT8 pci[6];
    UINT8 end[4];
} g_path = {
    {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, // PciRoot(0)
    {1, 1, 6, 0, 0, 11}, // Pci(11, 0)
    {0x7F, 0xFF, 4, 0},
};
#pragma pack(pop)

// Needs both the unit enable bit in IER and I/O decoding in the PCI command register. With either
// off, nothing is sent and a byte written to the holding register is dropped.
bool enabled() { return (g_u.ier & 0x40) != 0 && (g_u.command & 1) != 0; }
bool loop() { return (g_u.mcr & 0x10) != 0; }

// Ten bit times of the divisor's rate, in 100 ns.
UINT64 charTime()
{
    // A divisor of 0 counts as 65536. For divisor 8 the result is 10 * 16 * 8 * 10000000 /
    // 14745600 = 868 units, about 87 microseconds.
    UINT64 div = g_u.divisor ? g_u.divisor : 0x10000;
    return 10ull * 16 * div * 10000000ull / kClockHz;
}

// What the terminal typed, into the receive FIFO.
void pollLine()
{
    // In loopback the receiver is cut off from the terminal, and typed text waits there.
    if (g_u.master < 0 || loop())
        return;
    // Reads no more than the FIFO has room for, so fast typing stays queued in the terminal and
    // causes no overrun.
    while (g_u.rx.size() < kFifo) {
        UINT8 b[kFifo];
        ssize_t n = read(g_u.master, b, kFifo - g_u.rx.size());
        if (n <= 0)
            return; // nothing typed, or no terminal open yet
        for (ssize_t i = 0; i < n; ++i)
            g_u.rx.push_back({b[i], 0});
    }
}

// The holding register's byte onto the line once the previous character is out.
void shift()
{
    // Called from each place that needs the transmitter up to date; it does nothing until a byte
    // waits, the last one is out and the unit is on.
    if (!g_u.thrFull || UefiSimNow() < g_u.sendingUntil || !enabled())
        return;
    if (loop()) {
        // Loopback feeds the byte to the receiver. If the FIFO is full, the byte is lost and the
        // overrun bit is set.
        if (g_u.rx.size() < kFifo)
            g_u.rx.push_back({g_u.thr, 0});
        else
            g_u.lsrErrors |= 0x02;
    } else if (g_u.master >= 0) {
        // Returning before thrFull is cleared keeps the byte, and the next call tries again.
        if (write(g_u.master, &g_u.thr, 1) != 1)
            return; // the terminal takes nothing more: the register stays full
    }
    // Recorded for loopback too, and when there is no terminal.
    g_u.sent.push_back(g_u.thr);
    g_u.thrFull = false;
    g_u.sendingUntil = UefiSimNow() + charTime();
}

UINT8 lineStatus()
{
    // Moves the line on first, so this very read shows a holding register just emptied or a byte
    // looped back.
    shift();
    pollLine();
    UINT8 v = g_u.lsrErrors;
    if (!g_u.rx.empty()) {
        v |= 0x01 | g_u.rx.front().errors;
        if (g_u.rx.front().errors)
            v |= 0x80;
    }
    // Bit 0x20 means the holding register is free, and 0x40 below that the shift register is empty
    // too. After one byte at divisor 8, 0x20 is back at once and 0x40 868 units later.
    if (enabled() && !g_u.thrFull)
        v |= 0x20;
    if (enabled() && !g_u.thrFull && UefiSimNow() >= g_u.sendingUntil)
        v |= 0x40;
    return v;
}

UINT8 modemStatus()
{
    if (!loop())
        return g_u.lines;
    UINT8 m = g_u.mcr;
    // In loopback the modem outputs come back as inputs: RTS as CTS, DTR as DSR, OUT1 as ring,
    // OUT2 as carrier detect. MCR 0x13 reads as 0x30.
    return (UINT8)((m & 0x02 ? 0x10 : 0) | (m & 0x01 ? 0x20 : 0) | (m & 0x04 ? 0x40 : 0) | (m & 0x08 ? 0x80 : 0));
}

// Reads have side effects: offset 0 takes a byte from the FIFO and offset 5 clears reported
// errors. While LCR bit 7 is set, offsets 0 and 1 reach the divisor instead.
UINT8 regRead(UINT32 off)
{
    bool dlab = (g_u.lcr & 0x80) != 0;
    switch (off) {
    case 0: {
        if (dlab)
            return (UINT8)g_u.divisor;
        pollLine();
        if (g_u.rx.empty())
            return 0;
        UINT8 b = g_u.rx.front().value;
        g_u.rx.pop_front();
        return b;
    }
    case 1: return dlab ? (UINT8)(g_u.divisor >> 8) : g_u.ier;
    case 2: return (UINT8)((g_u.fcr & 1) ? 0xC1 : 0x01); // no interrupt pending
    case 3: return g_u.lcr;
    case 4: return g_u.mcr;
    case 5: {
        UINT8 v = lineStatus();
        // An overrun is reported by one status read and then forgotten.
        g_u.lsrErrors = 0;
        if (!g_u.rx.empty() && g_u.rx.front().errors)
            g_u.rx.front().errors = 0; // reported once, with the byte still to read
        return v;
    }
    case 6: return modemStatus();
    // Offset 7 lands here, as ioCheck() lets nothing past 7 through. When absent, the scratch
    // register reads 0xFF whatever was written, so a write and read-back probe fails.
    default: return g_absent ? 0xFF : g_u.scr;
    }
}

void regWrite(UINT32 off, UINT8 v)
{
    bool dlab = (g_u.lcr & 0x80) != 0;
    switch (off) {
    case 0:
        if (dlab) {
            g_u.divisor = (UINT16)((g_u.divisor & 0xFF00) | v);
        } else if (enabled()) {
            shift(); // a byte still waiting in the holding register is overwritten
            g_u.thr = v;
            g_u.thrFull = true;
            // On an idle line the new byte leaves at once, and the holding register is free again
            // before the next write.
            shift();
        }
        break;
    case 1:
        if (dlab)
            g_u.divisor = (UINT16)((g_u.divisor & 0x00FF) | (v << 8));
        else
            g_u.ier = v;
        break;
    case 2:
        g_u.fcr = v;
        // Bit 1 empties the receive FIFO; characters still in the terminal are not touched.
        if (v & 0x02)
            g_u.rx.clear();
        break;
    case 3: g_u.lcr = v; break;
    case 4: g_u.mcr = (UINT8)(v & 0x1F); break;
    case 7: g_u.scr = v; break;
    default: break; // line and modem status are read-only
    }
}

// Any failure leaves master at -1, and the UART works on without a terminal.
void openPty()
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    const char *name = nullptr;
    // ptsname() comes last because the slave can be opened only after it was granted and unlocked.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !(name = ptsname(fd))) {
        close(fd);
        return;
    }
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        // Raw mode passes bytes through unchanged, with no echo and no newline translation.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    g_u.master = fd;
    g_u.pty = name;
}

// ---- PCI I/O ----

UINT8 configByte(UINT32 reg)
{
    UINT8 c[64] = {0};
    // Bit 0 marks an I/O BAR, so BAR 3 reads 0x2F9. It sits at 0x10 + 3 * 4 = 0x1C.
    const UINT32 bar3 = kIoBase | 1;
    c[0] = 0x86;
    c[1] = 0x80;
    c[2] = 0x0E;
    c[3] = 0x50;
    c[4] = (UINT8)g_u.command;
    c[0x0A] = 0x00; // serial controller, 16550
    c[0x0B] = 0x07;
    c[0x09] = 0x02;
    memcpy(c + 0x1C, &bar3, 4);
    c[0x3C] = g_u.line;
    c[0x3D] = 1; // INTA
    // The accessors admit 256 bytes of configuration space; those past the 64-byte header read 0.
    return reg < 64 ? c[reg] : 0;
}

UINT32 itemBytes(EFI_PCI_IO_PROTOCOL_WIDTH w) { return 1u << w; }

EFI_STATUS ioCheck(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    if (Width >= EfiPciIoWidthMaximum || !Buffer)
        return EFI_INVALID_PARAMETER;
    UINT64 bytes = (UINT64)Count * itemBytes(Width);
    // Offset is compared first, so the subtraction cannot go below zero. Four bytes at offset 6
    // fail, as 4 > 8 - 6.
    if (Bar != 3 || Offset > kIoSize || bytes > kIoSize - Offset || !g_u.present)
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ioRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count,
                         VOID *Buffer)
{
    EFI_STATUS s = ioCheck(Width, Bar, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT32 n = itemBytes(Width);
    // With I/O decoding off no register is touched and the bus reads all ones.
    for (UINTN i = 0; i < Count * n; ++i)
        ((UINT8 *)Buffer)[i] = (g_u.command & 1) ? regRead((UINT32)(Offset + i % n)) : 0xFF;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ioWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count,
                          VOID *Buffer)
{
    EFI_STATUS s = ioCheck(Width, Bar, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    UINT32 n = itemBytes(Width);
    for (UINTN i = 0; i < Count * n; ++i)
        if (g_u.command & 1)
            regWrite((UINT32)(Offset + i % n), ((UINT8 *)Buffer)[i]);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI memAccess(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI pollMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                          UINT64 *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI pollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result)
{
    EFI_STATUS s = ioCheck(Width, Bar, Offset, 1, Result);
    if (EFI_ERROR(s))
        return s;
    UINT64 until = UefiSimNow() + Delay;
    for (;;) {
        *Result = 0;
        // A narrow read fills just the low bytes of Result, which is why it is cleared before
        // every try.
        ioRead(This, Width, Bar, Offset, 1, Result);
        if ((*Result & Mask) == Value)
            return EFI_SUCCESS;
        // Tested after the read, so a Delay of 0 still polls once.
        if (UefiSimNow() >= until)
            return EFI_TIMEOUT;
        // The virtual clock has to move here, or the deadline would not arrive.
        stall(10);
    }
}

EFI_STATUS configCheck(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer)
{
    if (Width >= EfiPciIoWidthMaximum || !Buffer)
        return EFI_INVALID_PARAMETER;
    // The sum is done in 64 bits, so an offset near the top of the 32-bit range does not wrap.
    return (UINT64)Offset + (UINT64)Count * itemBytes(Width) > 256 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI pciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer)
{
    EFI_STATUS s = configCheck(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < Count * itemBytes(Width); ++i)
        ((UINT8 *)Buffer)[i] = configByte(Offset + (UINT32)i);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer)
{
    EFI_STATUS s = configCheck(Width, Offset, Count, Buffer);
    if (EFI_ERROR(s))
        return s;
    // uartConfigWrite() ignores bytes other than the low command byte and the interrupt line, so a
    // BAR write succeeds without effect.
    for (UINTN i = 0; i < Count * itemBytes(Width); ++i)
        uartConfigWrite(Offset + (UINT32)i, 1, ((UINT8 *)Buffer)[i]);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
    if (!Segment || !Bus || !Device || !Function)
        return EFI_INVALID_PARAMETER;
    *Segment = 0;
    *Bus = 0;
    *Device = 11;
    *Function = 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64,
                             UINT64 *Result)
{
    if ((Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported) && !Result)
        return EFI_INVALID_PARAMETER;
    // No attributes are offered, so both queries answer 0 and other operations are refused.
    if (Result)
        *Result = 0;
    return Operation == EfiPciIoAttributeOperationGet || Operation == EfiPciIoAttributeOperationSupported
               ? EFI_SUCCESS
               : EFI_UNSUPPORTED;
}

} // namespace

// Puts the bytes together little-endian: 0x86 and 0x80 at register 0 read as 0x8086.
UINT32 uartConfigRead(UINT32 reg, UINT32 width)
{
    UINT32 v = 0;
    for (UINT32 i = 0; i < width; ++i)
        v |= (UINT32)configByte(reg + i) << (8 * i);
    return v;
}

void uartConfigWrite(UINT32 reg, UINT32 width, UINT32 value)
{
    // Goes byte by byte so that wide or unaligned writes still hit the right register. Of the
    // command register, just the two decode bits are kept.
    for (UINT32 i = 0; i < width; ++i)
        if (reg + i == 4)
            g_u.command = (UINT16)((g_u.command & ~3u) | ((value >> (8 * i)) & 3u)); // I/O and memory decode
        else if (reg + i == 0x3C)
            g_u.line = (UINT8)(value >> (8 * i));
}

void uartInit()
{
    // Must precede openPty(), since the reset closes the old terminal and replaces all of g_u.
    uartReset();
    g_u.present = true;
    openPty();
    g_pciIo.PollMem = pollMem;
    g_pciIo.PollIo = pollIo;
    g_pciIo.Mem.Read = memAccess;
    g_pciIo.Mem.Write = memAccess;
    g_pciIo.Io.Read = ioRead;
    g_pciIo.Io.Write = ioWrite;
    g_pciIo.Pci.Read = pciRead;
    g_pciIo.Pci.Write = pciWrite;
    g_pciIo.GetLocation = getLocation;
    g_pciIo.Attributes = attributes;
    EFI_GUID pci = EFI_PCI_IO_PROTOCOL_GUID, path = EFI_DEVICE_PATH_PROTOCOL_GUID;
    // A null handle makes the install create a new one for both protocols.
    g_handle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&g_handle, &path, &g_path, &pci, &g_pciIo, nullptr);
}

void uartReset()
{
    // Closed before g_u is replaced, which would lose the descriptor.
    if (g_u.master >= 0)
        close(g_u.master);
    g_u = Uart();
    g_handle = nullptr;
}

} // namespace uefisim

using namespace uefisim;

std::string UefiSimUartPty() { return g_u.pty; }
// Returns the stored registers without the side effects of a register read.
UefiSimUartState UefiSimUartRegisters()
{
    return {g_u.divisor, g_u.ier, g_u.fcr, g_u.lcr, g_u.mcr, g_u.scr, g_u.command};
}
void UefiSimUartModemLines(UINT8 Lines) { g_u.lines = Lines & 0xF0; }
// Puts bytes straight into the FIFO, past the terminal. The mask keeps the overrun, parity,
// framing and break bits; the other status bits are worked out in lineStatus().
void UefiSimUartReceive(const std::vector<UINT8> &Bytes, UINT8 Errors)
{
    for (UINT8 b : Bytes) {
        if (g_u.rx.size() < kFifo)
            g_u.rx.push_back({b, (UINT8)(Errors & 0x1E)});
        else
            g_u.lsrErrors |= 0x02; // overrun
    }
}
std::vector<UINT8> UefiSimUartSent() { return g_u.sent; }
void UefiSimUartAbsent(bool On) { g_absent = On; }
