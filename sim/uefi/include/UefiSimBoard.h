/* Host side of the formatter board on the UEFI stand-in: what tests and launchers use to fit the
   board to a running core, to build firmware images, to inject faults and watch the hardware,
   and to switch the core to runtime. Modules never include this header: they reach the board
   through EFI_CPU_IO_PROTOCOL (registers and ports), the firmware-volume protocols and the
   DXE services (UefiPlatform.h).

   The board:
   - The chipset's PCI configuration space, through the memory-mapped window at 0xE0000000
     (bus << 20 | device << 15 | function << 12 | register; boot time only) and the ports
     0xCF8/0xCFC. Bus 0 device 31 function 0: register 0x40 the power-management base (0x401),
     0x48 the GPIO base (0x481), 0xDC the BIOS control byte (bit 0 enables writes to the flash).
   - I/O ports: the SMI enable register at power-management base + 0x30 (bit 0 the global
     enable, 1 after reset); the GPIO level register at GPIO base + 0x0C, whose bits 2 to 5 are
     the board straps; port 0x61, whose bit 4 toggles every 15 us of virtual time (each read
     takes 1 us).
   - The SPI host controller in the root-complex window 0xFED1C000 (16 KiB) at 0xFED1F020: 0x00
     status (bit 0 cycle in progress, bit 1 access granted while bit 0 of control is set), 0x02
     control (bit 0 access request, bit 1 go, bit 2 atomic: prefix opcode, cycle, then wait for
     the part, bit 3 prefix select, bits 4-6 opcode menu index, bits 8-13 byte count - 1, bit 14
     data), 0x04 address, 0x08 64 data bytes, 0x50, 0x54 prefix opcodes, 0x56 opcode types (two
     bits per index: 0 read, 1 write, 2 read with address, 3 write with address), 0x58 and 0x5C
     the opcode menu. A go without the access grant, or during a cycle, is ignored. Program and
     erase opcodes are dropped while BIOS writes are disabled.
   - The serial NOR flash on the controller: a part of Size bytes (address bits above the size
     are not decoded) with the JEDEC identification of the options; commands 0x06 write enable,
     0x04 write disable, 0x50 enable write status, 0x01 write status, 0x05 read status (bit 0
     busy, bit 1 write enabled, bits 2-4 block protection, set at power-up: a protected part
     ignores programs and erases), 0x9F identification, 0x03 read, 0x02 page program (within one
     256-byte page, wrapping at its end; only clears bits; a byte-program part takes the first
     byte only), 0x20 4 KiB and 0xD8 64 KiB erase. Programs and erases need write enable, keep
     the part busy for a while of virtual time and ignore every command but read status while
     busy. The array is the flash file, so it survives the process.
   - Firmware volumes in the flash (any 4 KiB boundary holding a valid volume header) get the
     block protocol and a device path (a memory-mapped node: their place below 4 GiB); those with the firmware file system get the file protocol. The flash map
     file of the firmware names the NVRAM region; a region without a valid volume header there
     gets a fresh, empty one (as the platform's volume driver does).
   - The formatter's ASIC at bus 1, device 0 with its PCI I/O handle, its memory, I2C bus and
     the EEPROM file beside the flash file (UefiSimAsic.h).
   - The PCI UART at bus 0, device 11 (UefiSimUart.h); the SMBus controller, CMOS, the boot-flash
     control register and the LPC flash (UefiSimSmbus.h); the legacy region, the 8259s, the PIRQ
     routing registers and a test's PCI functions (UefiSimLegacy.h).
   Time: busy parts and cycles run on the core's virtual clock (UefiSimAdvance, Stall). */
#ifndef UEFI_SIM_BOARD_H
#define UEFI_SIM_BOARD_H

#include <string>
#include <vector>

#include "UefiPlatform.h"
#include "UefiSim.h"

struct UefiSimFlashOptions {
    UINT8 Jedec[3] = {0x20, 0x20, 0x15};
    UINT32 Size = 0x200000;
    bool ByteProgram = false;
};

/* Fits the board to the running core (UefiSimStart first; UefiSimStop takes it away). The
   flash is the file Path: made from the default firmware when it does not exist, locked while
   the core holds it. EFI_ACCESS_DENIED when another core holds the file, EFI_BAD_BUFFER_SIZE
   when an existing file is not Size bytes, EFI_DEVICE_ERROR when it cannot be made. */
EFI_STATUS UefiSimAttachBoard(const std::string &Path, const UefiSimFlashOptions &Options = UefiSimFlashOptions());
/* Board straps (bits 2 to 5 of the GPIO level register), 0 to 15; the board id is 0x100 | Straps. */
void UefiSimBoardSetStraps(UINT32 Straps);

/* ---- Firmware images ---- */
struct UefiSimRegion {
    UINT32 Offset, Size, Flags;
    EFI_GUID Type;
};
struct UefiSimFile {
    EFI_GUID Name;
    UINT8 Type; /* EFI_FV_FILETYPE_*; one section of SectionType holds Data */
    UINT8 SectionType;
    std::vector<UINT8> Data;
};
struct UefiSimFirmware {
    UINT32 Signature = 0x4D465651; /* "QVFM" */
    UINT32 Revision = 1;
    UINT32 Schema = 1;
    std::string Version = "1.0.0";
    std::string Datecode = "20240101";
    UINT32 EraseBlock = 0x10000;
    UINT32 NvBlock = 0x10000; /* block size of the NVRAM volume */
    std::vector<UefiSimRegion> Regions = DefaultRegions();
    std::vector<UefiSimFile> Files; /* further files of the main volume */
    static std::vector<UefiSimRegion> DefaultRegions();
};
/* Region types of the flash map. */
extern const EFI_GUID UefiSimRegionNvram, UefiSimRegionMain, UefiSimRegionRecovery, UefiSimRegionDescriptor,
    UefiSimRegionFtw, UefiSimRegionDmi;
/* The firmware-volume file that holds the flash map, and the NVRAM volume's file system. */
extern const EFI_GUID UefiSimFlashMapFile, UefiSimVarStoreVolume;

/* The files a build made for the main volume: Dir/files.txt lists one a line, "GUID SECTION-TYPE
   FILE" (the section type in decimal, FILE in Dir), each a raw file of one section. Empty when
   the list cannot be read; a line that does not parse is skipped. */
std::vector<UefiSimFile> UefiSimFirmwareFiles(const std::string &Dir);
/* A file of the main volume that holds an image (an application's PE32 section). */
bool UefiSimFirmwareImage(const EFI_GUID &Name, const std::string &Path, UefiSimFile *File);

/* The flash map file's bytes ("QvFlashMap.fm"). */
std::vector<UINT8> UefiSimFlashMap(const UefiSimFirmware &Firmware);
/* A whole image ("Bios.fd"): the regions of the map, the main volume with the flash map and the
   files in the "BIOS Main Firmware" region, an empty NVRAM volume, code regions filled with
   bytes that follow the version text. */
std::vector<UINT8> UefiSimBuildFirmware(const UefiSimFirmware &Firmware);

/* ---- The flash part: faults and state ---- */
/* Power goes after Bytes more bytes have changed in the array (a program byte or an erased byte
   each; erases run upwards from the sector's first byte). Then nothing changes any more until
   the next attach; with ExitCode >= 0 the process ends there. Bytes < 0 lifts the cut. */
void UefiSimFlashCutAfter(long Bytes, int ExitCode = -1);
bool UefiSimFlashIsCut();
long UefiSimFlashBytesChanged();
/* The part never leaves busy. */
void UefiSimFlashStuckBusy(bool On);
/* Another master holds the SPI controller: access is never granted. */
void UefiSimSpiRefuseGrant(bool On);
/* The array as it is now (the file's bytes). */
std::vector<UINT8> UefiSimFlashContents();
void UefiSimFlashWrite(UINT32 Offset, const std::vector<UINT8> &Data); /* raw, as a programmer would */
UINT8 UefiSimFlashStatus();
UINT32 UefiSimFlashIgnoredCommands();

/* ---- The flash card and the extended SPI flash protocol (UefiSpiFlash.h) ----
   Device 0 is the board's part, device 1 the card once fitted (the protocol's count is then 2).
   The card is the file Path, made as the board's flash is (the default firmware when it has the
   size of one, else erased); a fitted card stays until the board goes. EFI_NOT_READY before the
   board, EFI_ALREADY_STARTED for a second card, else the status of the file as for the board. */
EFI_STATUS UefiSimAttachFlashCard(const std::string &Path, const UefiSimFlashOptions &Options = UefiSimFlashOptions());
/* The device the system booted from (0 after the board is fitted). */
void UefiSimSpiBootDevice(UINT32 Device);
std::vector<UINT8> UefiSimFlashCardContents();

/* ---- Clocks, voltage, suspend and the performance monitor (UefiPlatformControl.h) ----
   What the platform's services hold and were asked since the board was fitted. The settings stay
   from one attach to the next, as the straps do. */
struct UefiSimVoltage {
    UINT8 Mode = 0;
    UINT32 Min = 0, Max = 0; /* mV; 0: not reported */
};
struct UefiSimClocks {
    UINT32 PllRate = 400000000, MaxPllRate = 400000000, BusDivisor = 4, CpuMultiplier = 2;
    UINT32 MinMultiplier = 1, MaxMultiplier = 8;
    bool Saved = false; /* the last SetConfig asked to keep the settings */
};
struct UefiSimPlatformLog {
    UINT32 VoltageSets = 0, ClockSets = 0, Suspends = 0;
    UINT32 PerfDisplay = 0, PerfReset = 0, ReadyToBoot = 0; /* signals of the event groups */
    UINT32 ReadyToBootBeforeSuspend = 0; /* the ready-to-boot signals seen when the last suspend ran */
};
void UefiSimPlatformConfigure(const UefiSimVoltage &Voltage, const UefiSimClocks &Clocks);
UefiSimVoltage UefiSimVoltageState();
UefiSimClocks UefiSimClockState();
UefiSimPlatformLog UefiSimPlatformCalls();

/* ---- Watching the SPI controller ---- */
struct UefiSimSpiCycle {
    UINT8 Opcode;
    UINT8 Prefix; /* 0 when none */
    bool HasAddress;
    UINT32 Address;
    UINT32 Count;
    bool SmiEnabled; /* the global SMI enable was set during the cycle */
    bool WritesEnabled; /* BIOS writes were enabled */
    bool Dropped; /* a program or erase dropped for disabled BIOS writes */
};
std::vector<UefiSimSpiCycle> UefiSimSpiCycles();
void UefiSimSpiClearCycles();
UINT32 UefiSimSmiEnable();
UINT8 UefiSimBiosControl();
/* Register accesses that reached no mapped window (for example a boot-time window after the
   switch to virtual addresses). */
UINT32 UefiSimMmioFaults();
/* The power-management timer stops counting (it reads one value). */
void UefiSimPmTimerStuck(bool On);
// Byte writes to the interrupt controllers (0x20, 0x21, 0xA0, 0xA1), their edge/level registers
// (0x4D0, 0x4D1) and the interval timer (0x40 to 0x43), in order, since the board was fitted.
struct UefiSimPortWrite {
    UINT16 Port;
    UINT8 Value;
};
std::vector<UefiSimPortWrite> UefiSimPortLog();

/* ---- Runtime ----
   ExitBootServices as an OS loader calls it: signals the exit events; afterwards every boot
   service aborts the process with a message. SetVirtualAddressMap maps each runtime
   memory-mapped window at its physical address minus VirtualShift (memory stays where it is,
   so ConvertPointer leaves pool pointers unchanged) and signals the virtual-address events. */
EFI_STATUS UefiSimExitBootServices();
EFI_STATUS UefiSimSetVirtualAddressMap(UINT64 VirtualShift = 0x80000000ull);
bool UefiSimAtRuntime();

/* Runtime-only start, for the OS side (the Windows CE layer's variable device): starts a core,
   fits the board with the flash RunDir/preboot/spiflash.bin (made when missing), loads and
   starts the runtime drivers Modules in order (for the variable store: SpiFlash.so, then
   VarStore.so, built under preboot/), leaves boot services and switches to virtual addresses.
   *Runtime is then the runtime services table: GetVariable, GetNextVariableName, SetVariable
   and QueryVariableInfo on the store in the flash. Calls are not thread-safe: one caller at a
   time. The flash file stays locked until UefiSimRuntimeStop (or UefiSimStop). Failures: the
   status of the attach (EFI_ACCESS_DENIED while a preboot run holds the file), of a module
   load or entry, or EFI_NOT_FOUND when no module installed the variable services. */
EFI_STATUS UefiSimRuntimeStart(const std::string &RunDir, const std::vector<std::string> &Modules,
                               EFI_RUNTIME_SERVICES **Runtime);
void UefiSimRuntimeStop();

#endif
