/* Host side of the formatter's ASIC on the UEFI stand-in: the options a test sets before the
   ASIC's drivers bind it, the faults it can inject and what it lets a test watch. Modules never
   include this header: they reach the ASIC through the PCI I/O handle of bus 1, device 0,
   function 0 (UefiPciIo.h; device path PciRoot(0)/Pci(0,0)).

   The ASIC:
   - Configuration space: the maker's vendor id (a build setting), device id 0x1127 (first
     variant) or 0x1128 (second), command bits 1 and 2 set through Attributes, BAR 0 (4 MiB of
     registers at 0xD0000000) and BAR 1 (64 MiB of the ASIC's DRAM at 0xC8000000).
   - BAR 0 registers keep what is written, but for these. 0x30504: the memory field in bits 20
     to 23 and the memory option in bit 16; 0x30004: the board field in bits 16 to 19; 0x30000
     reads the chip revision. The DRAM controller: 0x23014 reads 0 while the delay in 0x23018
     lies between SweepLow and SweepHigh, else 1; the lane registers 0x2300C, 0x2200C, 0x2210C,
     0x2220C, 0x2230C show bit 14 (locked) from the LockAfter-th read of 0x2300C on; 0x20000
     shows bit 12 (ready) from ReadyAfterUs of virtual time after bit 8 of 0x20004 was set.
   - BAR 1: the DRAM; a stuck bit reads 1 at one dword whatever was written.
   - The I2C controller at BAR 0 + 0x171000: +0x00 command (bit 0 read, bit 1 two address bytes,
     bits 8 and 9 data bytes - 1; bits 8 and 9 read 0 once the transfer is done), +0x04 address
     and data (writing it starts the transfer: device in bits 24 to 31, the address byte(s) in
     bits 16 to 23 and 8 to 15, a single data byte in bits 0 to 7; a one-byte read lands in bits
     0 to 7), +0x08 status (bit 0 read done, bit 1 write done, bit 2 no acknowledge; writing
     clears the bits written), +0x10 clock setting, +0x1C up to four data bytes (first in bits 0
     to 7). On its bus: the board's 32 KiB EEPROM at 0x56 (0xAC in 8-bit notation; two address
     bytes, 64-byte pages that wrap, 5 ms write cycle during which it acknowledges nothing; the
     file DIR/preboot/icb-eeprom.bin beside the flash, made blank when missing), the MAC
     address EEPROM at 0x50 (256 bytes, one address byte), the mux at 0x77 (register 0 selects
     the channel; channel 6 puts the memory module's SPD at 0x50 in place of the MAC EEPROM).
   - The panel window at BAR 0 + 0x171800 (UefiSimPanels.h).
   - The USB device controller at BAR 0 + 0x100000 ("usbd", below) with a virtual host on its
     port.
   Options and faults stay set from one attach to the next, as the board straps do.

   The ASIC is ASIC 0 of an ASIC model (sim/asic, asicModel.h): without a board file one made of
   the options (kind 0xC for device id 0x1127, 0xB for 0x1128, the revision number the chip
   revision, the board id the board field, the SPD the bytes of UefiSimSpdWrite), else the board
   file's, read again at each attach. From the board's ASIC 0: the device id (kind 0xC gives
   0x1127, 0xB 0x1128, another kind its low 16 bits, which the bus driver does not bind), the
   chip revision (the revision number), the board field (the board id's low 4 bits), BAR 0's
   registers (domain 1; the memory field and option are bits 20 to 23 and 16 of its word
   0x30504, fixed from the attach on), BAR 1 (the first 64 MiB of domain 2) and the SPD's first
   128 bytes. A board without a domain 1 or 2 gets a blank one; one smaller than its BAR, or a
   board file without an ASIC, is refused. The DRAM controller's script, the I2C controller,
   the EEPROMs, the MAC, the USB port and the panel window are the stand-in's own. */
#ifndef UEFI_SIM_ASIC_H
#define UEFI_SIM_ASIC_H

#include <string>
#include <vector>

#include "UefiSim.h"

namespace asicsim {
class Model;
}

struct UefiSimAsicOptions {
    UINT16 DeviceId = 0x1127;
    UINT32 MemoryField = 0; /* bits 20 to 23 of 0x30504 */
    bool MemoryOption = true; /* bit 16 of 0x30504 */
    UINT32 BoardField = 4; /* bits 16 to 19 of 0x30004 */
    UINT32 ChipRevision = 0x4000B10;
    UINT32 SweepLow = 12, SweepHigh = 40;
    UINT32 LockAfter = 3; /* 0: the lanes never lock */
    UINT32 ReadyAfterUs = 2000; /* 0: the controller is never ready */
    UINT32 StuckDword = 0xFFFFFFFFu; /* BAR 1 dword index with stuck bits; none by default */
    UINT32 StuckBits = 0;
    bool MacLink = true; /* the PHY sees a 100 Mbit/s full-duplex link */
    bool UsbPhyReady = true; /* false: the USB PHY never reports ready (0xF000 bit 17) */
    /* The board file of the ASIC model; empty: none. Its ASIC 0 stands for DeviceId, the
       memory field and option, BoardField and ChipRevision. */
    std::string BoardFile;
};

/* Sets the ASIC for the next binding (the registers start over at the next attach). */
void UefiSimAsicConfigure(const UefiSimAsicOptions &Options);
UefiSimAsicOptions UefiSimAsicConfiguration();

/* BAR 0 writes in order since the attach or the last clear (the panel and MAC windows left
   out). */
struct UefiSimAsicWrite {
    UINT32 Offset, Value;
};
std::vector<UefiSimAsicWrite> UefiSimAsicWrites();
void UefiSimAsicClearWrites();
UINT32 UefiSimAsicRegister(UINT32 Offset); /* a BAR 0 register; in the MAC window as last written */
UINT32 UefiSimAsicCommand(); /* the PCI command register */
/* The ASIC's processor is held in reset: a bit of 0x3331 in the reset control register 0x30540
   is clear (all are set after the attach). */
bool UefiSimAsicInReset();
/* Sets the board file for the next attach once it reads as a board (empty: none); false with
   the fault (FILE:LINE: fault, or what the ASIC lacks) and the options left as they were. */
bool UefiSimAsicLoadBoard(const std::string &Path, std::string *Error);
/* The model of the attached ASIC (its ASIC 0), or null when none is fitted. */
asicsim::Model *UefiSimAsicModel();
/* BAR 1 as the ASIC sees it (64 MiB): false, with nothing done, when the bytes leave it. */
bool UefiSimAsicMemoryRead(UINT32 At, void *Out, UINT32 Length);
bool UefiSimAsicMemoryWrite(UINT32 At, const void *In, UINT32 Length);

/* ---- I2C ----
   Each transfer the controller ran: device (7-bit), bytes written (address bytes first), bytes
   read, and whether the device acknowledged. */
struct UefiSimI2cTransfer {
    UINT8 Device;
    std::vector<UINT8> Written;
    UINT32 ReadCount;
    bool Acked;
};
std::vector<UefiSimI2cTransfer> UefiSimI2cTransfers();
void UefiSimI2cClearTransfers();
/* The next Count transfers never complete (the status shows no bit). */
void UefiSimI2cHang(UINT32 Count);
/* The EEPROM answers no acknowledge at all (as a missing part). */
void UefiSimEepromAbsent(bool On);
/* Power goes after Bytes more EEPROM bytes have been written: the write cycle stores those and
   nothing changes any more until the next attach; with ExitCode >= 0 the process ends there.
   Bytes < 0 lifts the cut. */
void UefiSimEepromCutAfter(long Bytes, int ExitCode = -1);
bool UefiSimEepromIsCut();
long UefiSimEepromBytesWritten();
/* The EEPROM's array (its file's bytes), and raw writes as a programmer would make them. */
std::vector<UINT8> UefiSimEepromContents();
void UefiSimEepromWrite(UINT32 Offset, const std::vector<UINT8> &Data);
/* The MAC address EEPROM (2 KiB) and the SPD (256 bytes, one address byte; the first 128 those
   of the attached ASIC's model as well). */
void UefiSimMacEepromWrite(UINT32 Offset, const std::vector<UINT8> &Data);
void UefiSimSpdWrite(UINT32 Offset, const std::vector<UINT8> &Data);

/* ---- Ethernet MAC ----
   The "umac" window at BAR 0 + 0xB0000: descriptor rings in BAR 1 (16-byte descriptors: buffer
   address, flags in the low and length in the high half of the second word; bit 15 owned by the
   MAC), station, broadcast (accepted after reset: 0x44 reads 0x100), multicast-hash and promiscuous
   filters, the PHY at MII address 1. The
   wire is a datagram socket of the test's (a packet socket on a veth end, or one end of a
   socket pair): frames sent go out on it, frames read from it are filtered into the receive
   ring when the MAC is polled. -1: no wire. */
void UefiSimAsicMacWire(int Fd);
std::vector<std::vector<UINT8>> UefiSimAsicMacSent(); /* every frame sent, as sent */
void UefiSimAsicMacClearSent();
void UefiSimAsicMacLinkChanged(); /* the PHY reports a change (after MacLink was set) */

/* ---- USB device controller ----
   The "usbd" window at BAR 0 + 0x100000: endpoint registers (IN n at 0x20 n, OUT n at
   0x200 + 0x20 n), device registers at 0x400, the glue block at 0xF000 (0xF008 bit 9: a host is
   attached; 0xF010 attach and detach events). DMA runs on 16-byte descriptors in BAR 1 (status
   word: bits 31-30 00 armed, 10 done, 11 busy; bit 27 last; bits 15-0 byte count; then a
   reserved word, the buffer address and the next descriptor's address); the setup descriptor
   at 0x210 carries the 8-byte request at +8. A poll demand on IN endpoint 0 sends its chain;
   bulk OUT data fills the chain of OUT endpoint 1 from its first descriptor on, whose count
   holds the bytes received: a short packet or a full chain completes it (packet type 01), a
   close-descriptor request ends a part-filled one (packet type 00).

   The virtual host, once attached and the device connected, resets the bus at its speed, sends
   Requests one after the other (SET_CONFIGURATION and SET_INTERFACE are taken by the
   controller, as the core does; it reports them as device interrupts), then prints Data on bulk
   OUT, pausing and detaching as told. A request gets the first chain the device sends, a stall,
   or nothing within 50 ms. */
/* The host's enumeration: the device, configuration, string, qualifier and other-speed
   descriptors, SET_CONFIGURATION 1, GET_DEVICE_ID and GET_PORT_STATUS. */
std::vector<std::vector<UINT8>> UefiSimUsbEnumeration();
struct UefiSimUsbPause {
    UINT64 AfterBytes; /* the pause starts once this many bytes are sent (0: at the first receive) */
    UINT32 Ms;
};
struct UefiSimUsbHost {
    bool HighSpeed = true;
    std::vector<std::vector<UINT8>> Requests = UefiSimUsbEnumeration();
    std::vector<UINT8> Data;
    std::vector<UefiSimUsbPause> Pauses;
    long DetachAfter = -1; /* bytes sent, then the cable goes; -1: it stays */
    UINT32 BytesPerMs = 0; /* 0: about what the bus carries (40000 high speed, 1000 full) */
};
struct UefiSimUsbAnswer {
    std::vector<UINT8> Setup;
    bool Answered = false, Stalled = false;
    std::vector<UINT8> Data;
};
struct UefiSimUsbHostLog {
    std::vector<UefiSimUsbAnswer> Answers;
    UINT64 Sent = 0; /* bytes printed on bulk OUT */
    UINT64 LastDataAt = 0, DetachedAt = 0; /* virtual time */
    bool Attached = false;
};
/* A host plugs in (now, or at the next attach of the ASIC) and runs its script from the start;
   it stays plugged in from one attach to the next until UefiSimUsbUnplug. */
void UefiSimUsbPlug(const UefiSimUsbHost &Host);
void UefiSimUsbUnplug();
UefiSimUsbHostLog UefiSimUsbLog();

#endif
