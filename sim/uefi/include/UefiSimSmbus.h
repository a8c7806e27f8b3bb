/* Host side of the chipset's SMBus controller and the parts on the LPC bus.

   The SMBus host controller is PCI bus 0, device 31, function 3 (vendor 0x8086, device 0x27DA):
   configuration register 0x20 its I/O base (0x501: base 0x500), 0x04 bit 0 the I/O decode and
   0x40 bit 0 the host enable (both off at reset). Registers: 0x00 host status (bit 0 busy, 1
   done, 2 device error, 3 bus error, 6 in use, 7 byte done; a 1 written clears), 0x02 host control
   (protocol in bits 2 to 4: quick 0, byte 1, byte data 2, word data 3, process call 4, block 5;
   bit 6 start; a read resets the block index), 0x03 command, 0x04 target address (address x 2,
   plus 1 for a read), 0x05 and 0x06 data, 0x07 block data (32 bytes), 0x0C auxiliary status
   (bit 0 CRC error), 0x0D auxiliary control (bit 0 packet error check, bit 1 32-byte buffer),
   0x10 target status (bit 0 host notify), 0x14 notify address, 0x16 and 0x17 notify data. A
   transaction keeps the controller busy 100 us for every byte on the bus; an address nobody
   answers ends with the device error. On the bus: the real-time clock at 0x68 (byte registers
   0x00 to 0x1F by the byte-data protocols; register 0x01 bit 7 stops its oscillator, register
   0x0F holds the flags: bit 2 oscillator failed, which stays until the oscillator has run 1 s
   again, bit 4 battery low, bit 6 alarm), the clock generator at 0x69 (block read of command 0:
   its 9 bytes; block write of command 0: bytes from 0) and the ARP address 0x61 for the devices
   a test adds.

   CMOS RAM: index 0x70 and data 0x71 for the standard 128 bytes, 0x72 and 0x73 for the extended
   128; the bytes stay from one attach to the next, as a battery keeps them.

   The boot-flash straps: the root complex's control register at 0xFED1C000 + 0x3410 (bits 10
   and 11 both set: the top 1 MiB below 4 GiB decodes to the LPC bus; they read 01, SPI, at
   reset). An LPC flash part, when fitted, answers there: the array (erased) unless the JEDEC
   identification mode is on (0xAA to 0xFFF05555, 0x55 to 0xFFF02AAA, 0x90 to 0xFFF05555, each
   with BIOS writes enabled: the manufacturer id at 0xFFF00000, the device id at 0xFFF00001),
   which only the read-array command (0xFF, or 0xF0) written anywhere ends. */
#ifndef UEFI_SIM_SMBUS_H
#define UEFI_SIM_SMBUS_H

#include <vector>

#include "Uefi.h"

struct UefiSimSmbusTransfer {
    UINT8 Address; /* 7-bit */
    bool Read;
    UINT8 Protocol; /* 0 quick to 5 block */
    UINT8 Command;
    bool Pec;
    std::vector<UINT8> Data; /* written, or read back */
    bool Acked;
};
std::vector<UefiSimSmbusTransfer> UefiSimSmbusTransfers();
void UefiSimSmbusClearTransfers();
/* The next Count transactions end with a bus error; another master holds the controller (in use
   reads 1). */
void UefiSimSmbusBusErrors(UINT32 Count);
void UefiSimSmbusInUse(bool On);
/* The next transaction's packet error check fails (device error with the CRC error). */
void UefiSimSmbusCrcError();
/* A device raises a host notify with its address and a 16-bit word. */
void UefiSimSmbusHostNotify(UINT8 Address, UINT16 Data);
/* An ARP-capable device: its 16-byte UDID as it answers get-UDID (capabilities first, then
   version, ids big-endian) and its address (0x7F: none); one that does not take an address
   refuses the assignment. Added after the board is fitted; they go with it. */
void UefiSimSmbusAddArpDevice(const std::vector<UINT8> &Udid, UINT8 Address, bool TakesAddress = true);
std::vector<UINT8> UefiSimSmbusArpAddresses();
/* The real-time clock or the clock generator gone from the bus (kept from one attach to the next). */
void UefiSimSmbusRemoveRtc(bool Gone);
/* The real-time clock wired to the ASIC's I2C bus instead (at 0x68 there: one register byte,
   then the data), as on a board variant; kept from one attach to the next. */
void UefiSimRtcOnAsicBus(bool On);
void UefiSimSmbusRemoveClockPart(bool Gone);

/* The real-time clock's registers (0x00 to 0x1F); an oscillator that never runs again. */
std::vector<UINT8> UefiSimRtcRegisters();
void UefiSimRtcSet(UINT8 Register, UINT8 Value);
void UefiSimRtcDeadOscillator(bool Dead);
/* The clock generator's 9 bytes. */
std::vector<UINT8> UefiSimClockPart();
void UefiSimClockPartSet(const std::vector<UINT8> &Bytes);

/* CMOS: Bank 0 the standard 128 bytes, 1 the extended. */
UINT8 UefiSimCmosRead(UINT32 Bank, UINT8 Index);
void UefiSimCmosWrite(UINT32 Bank, UINT8 Index, UINT8 Value);
void UefiSimCmosClear();

/* An LPC flash part with its JEDEC ids (none by default); whether it is in its identification
   mode now; the root complex's boot-flash control register. */
void UefiSimLpcFlashFit(bool Fitted, UINT8 Manufacturer = 0xBF, UINT8 Device = 0x5B);
bool UefiSimLpcFlashInIdMode();
UINT32 UefiSimBootFlashControl();

#endif
