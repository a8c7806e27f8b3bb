// The ASIC's part of the board: its configuration space, BAR 0 through CPU I/O, its life with
// the board.
#pragma once

#include <string>

#include "Uefi.h"

namespace uefisim {

UINT32 asicConfigRead(UINT32 reg, UINT32 width);
// A dword of BAR 0 at its CPU address; false for other widths or offsets beyond the BAR.
bool asicBar0Access(UINT32 off, UINT32 width, bool write, UINT32 *value);
// Fitted with the board: the PCI I/O handle, the EEPROM file beside the flash file.
void asicInit(const std::string &flashPath);
void asicReset();
// Bytes of BAR 1 (the ASIC's DRAM); false, with nothing done, when they leave it.
bool asicMemRead(UINT32 at, void *out, UINT32 length);
bool asicMemWrite(UINT32 at, const void *in, UINT32 length);
// A dword of BAR 1; outside it reads 0 and writes nothing.
UINT32 asicMemRead32(UINT32 at);
void asicMemWrite32(UINT32 at, UINT32 v);
// The USB device controller's window (usbdevice.cpp): offsets inside it.
bool usbdRead(UINT32 off, UINT32 *value);
void usbdWrite(UINT32 off, UINT32 v);
void usbdReset(); // the controller starts over; a host plugged in is plugged in again

} // namespace uefisim
