/* Host side of the UEFI stand-in: what a test or a launcher uses to bring the core up, attach disk
   images, load modules and drive the virtual clock. Modules never include this header; they reach
   the core only through the system table. */
#ifndef UEFI_SIM_H
#define UEFI_SIM_H

#include <string>

#include "Uefi.h"
#include "UefiProtocols.h"

/* Starts a fresh core: system table, console, the built-in Disk I/O, MBR partition and FAT
   drivers. A core already running is shut down first. */
EFI_SYSTEM_TABLE *UefiSimStart();
/* Unloads every image, frees every pool and page allocation and every handle. */
void UefiSimStop();
EFI_SYSTEM_TABLE *UefiSimSystemTable();
EFI_HANDLE UefiSimCoreImage();

/* Attaches a disk image file as a disk of BlockSize-byte blocks (the file's size, rounded down to
   whole blocks, is the disk) and connects its drivers. */
EFI_STATUS UefiSimAttachDisk(const std::string &Path, UINT32 BlockSize, EFI_HANDLE *Disk);
/* Attaches a disk image of 512-byte blocks as a USB mass-storage stick: removable media behind a
   USB device path (the USB host controller at PCI 0:1D.0, then the stick at Port). */
EFI_STATUS UefiSimAttachUsbDisk(const std::string &Path, UINT8 Port, EFI_HANDLE *Disk);
/* Number of FlushBlocks calls on a disk (whole disk and its partitions). */
UINT32 UefiSimFlushCount(EFI_HANDLE Disk);
/* Makes every block write of the disk fail with EFI_DEVICE_ERROR after Budget more writes
   (a Budget of -1 lifts the fault). */
void UefiSimFailWritesAfter(EFI_HANDLE Disk, int Budget);

/* Loads a module built as a shared object (its entry point is UefiModuleEntry) from the host's
   file system and, when Start is set, starts it. */
EFI_STATUS UefiSimLoadModule(const std::string &Path, BOOLEAN Start, EFI_HANDLE *Image, EFI_STATUS *EntryStatus);

/* The virtual clock, in units of 100 ns since the core started. Advancing it fires due timers. */
UINT64 UefiSimNow();
void UefiSimAdvance(UINT64 Ticks100ns);
/* Makes the virtual clock follow the host's: from now on it never runs ahead of the host's
   monotonic clock times Rate (0, the default: it advances as fast as the boot asks). */
void UefiSimSetClockRate(double Rate);
/* Wall-clock time GetTime reports at virtual time 0 (it advances with the virtual clock). */
void UefiSimSetTime(const EFI_TIME &Time);

/* Everything written on the console output since the last take, as UTF-8. */
std::string UefiSimTakeConsole();
/* Echo console output to the host's standard output too (off by default). */
void UefiSimEchoConsole(bool On);
/* A key typed on the console. The console input also reads the text inputs that carry the
   console-tag marker {220AC432-1D43-49E5-A74F-4C9DA67AD23B} (the control panels, a telnet
   client); what the console output shows also goes to the text outputs on such handles. */
void UefiSimConsoleKey(UINT16 ScanCode, CHAR16 Char);
/* Keys typed on a terminal read from Fd (non-blocking, when the console input is polled): arrows
   become the scan codes 1 to 4, a lone Esc scan code 0x17, Backspace and Delete character 8,
   Enter a carriage return; other bytes their character (Ctrl-F is 6). -1 stops. */
void UefiSimConsoleInput(int Fd);

/* ResetSystem: the last reset asked for (-1 when none) and a hook that runs instead of ending
   the process. */
int UefiSimLastReset();
void UefiSimOnReset(void (*Hook)(EFI_RESET_TYPE Type, EFI_STATUS Status));

/* Count of pool and page blocks still allocated. */
size_t UefiSimPoolBlocks();

#endif
