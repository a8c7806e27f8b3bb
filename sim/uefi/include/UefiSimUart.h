/* Host side of the board's PCI UART (bus 0, device 11, function 0; vendor 0x8086, device
   0x500E): a 16550 with a unit-enable bit (interrupt enable bit 6) behind I/O BAR 3 (eight byte
   registers at 0x2F8), whose line is a pseudo-terminal. What the UART sends is written to the
   terminal's master side, and what a program on the terminal (UefiSimUartPty) types arrives in
   its receive FIFO of 16 bytes. A character takes ten bit times of the divisor's baud rate on the
   virtual clock before the holding register is empty again; a terminal that takes nothing more
   keeps it full. Without the unit enable the UART neither sends nor reports a holding register
   empty. The modem lines (CTS, DSR, RI, DCD) are the test's; in loop mode they follow DTR, RTS,
   OUT1 and OUT2 and what is sent comes back. Fitted with the board (UefiSimAttachBoard). */
#ifndef UEFI_SIM_UART_H
#define UEFI_SIM_UART_H

#include <string>
#include <vector>

#include "Uefi.h"

/* The terminal's name ("/dev/pts/N"); empty before the board is fitted. */
std::string UefiSimUartPty();

struct UefiSimUartState {
    UINT16 Divisor;
    UINT8 InterruptEnable, FifoControl, LineControl, ModemControl, Scratch;
    UINT16 Command; /* PCI command register */
};
UefiSimUartState UefiSimUartRegisters();
/* Modem status bits 4 to 7 (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80); CTS, DSR and DCD at start. */
void UefiSimUartModemLines(UINT8 Lines);
/* Bytes arriving on the line as if received, each with line status error bits (0x02 overrun,
   0x04 parity, 0x08 framing, 0x10 break; 0x80 is then reported too). */
void UefiSimUartReceive(const std::vector<UINT8> &Bytes, UINT8 Errors = 0);
/* Every byte the UART sent since the board was fitted (the loop mode's too). */
std::vector<UINT8> UefiSimUartSent();
/* A UART whose scratch register holds nothing (no UART answers at the BAR). */
void UefiSimUartAbsent(bool On);

#endif
