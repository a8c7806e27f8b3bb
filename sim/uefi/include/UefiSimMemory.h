// The board's RAM as the memory test sees it, for tests and launchers.
// - UefiSimCreateArena: host memory of Bytes (a multiple of 4 KiB; 256 MiB by default) that the
//   memory map reports as conventional memory, where AllocatePages at an address takes pages
//   and FreePages gives them back (the map shows the allocated pages as their type). One arena
//   per boot; it goes with UefiSimStop. Addresses are the host's (physical = virtual here).
// - Faults at arena addresses: a flipped bit (the cell keeps the inverse of the bit written to
//   it), a stuck bit (it always reads Value), a coupling fault (every write that changes the
//   aggressor's 4-byte word inverts the victim bit). They act on writes of any width and any
//   instruction, from any thread: the page of a faulty cell is write-protected and every write
//   to it is single-stepped, so such pages are slow. Writes are taken to be plain stores of at
//   most 16 bytes (no read-modify-write on a faulty page). A page written by two threads at
//   once may miss one of the writes' faults.
#pragma once

#include "Uefi.h"

EFI_STATUS UefiSimCreateArena(UINT64 Bytes = 256ull << 20);
UINT64 UefiSimArenaBase(); // 0 without an arena
UINT64 UefiSimArenaSize();

enum class UefiSimFaultKind { FlippedBit, StuckBit, Coupling };
struct UefiSimFault {
    UefiSimFaultKind Kind;
    UINT64 Address; // the faulty cell, or the aggressor's word (4-byte aligned) for a coupling fault
    UINT8 Bit; // 0 to 7 within the byte at Address
    bool Value = false; // of a stuck bit
    UINT64 Victim = 0; // coupling fault: the byte and bit it inverts
    UINT8 VictimBit = 0;
};
// EFI_INVALID_PARAMETER outside the arena or for a bit above 7.
EFI_STATUS UefiSimInjectFault(const UefiSimFault &Fault);
void UefiSimClearFaults();
