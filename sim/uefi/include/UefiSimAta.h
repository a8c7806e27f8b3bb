/* Host side of the ATA drives: a disk image attached behind the platform's ATA pass-through
   (UefiAtaPassThru.h) at one of the formatter's drive positions. Each drive keeps the ATA
   security feature set:
   - its persistent part (user and master passwords, master password identifier, enabled, security
     level) lives in a side file IMAGE.security, replaced whole (write, fsync, rename), so that a
     cut keeps the old or the new state; at attach (a power-on) an enabled drive is locked, not
     frozen, with 5 password tries;
   - SET PASSWORD, UNLOCK, ERASE PREPARE, ERASE UNIT, FREEZE LOCK and DISABLE PASSWORD follow the
     feature set's rules (aborted while frozen or locked as it says, ERASE UNIT only right after
     ERASE PREPARE, a wrong password costs a try, no tries left: expired until power-on);
     ERASE UNIT really zeroes the image (normal and enhanced alike) and disables security;
   - while locked (or after a power cut) the disk's Block I/O fails every transfer with
     EFI_DEVICE_ERROR; an unlock connects the disk's handle again;
   - IDENTIFY DEVICE is built from the setup (words 82, 84, 85, 89, 90, 128, the FDE marks of words
     150 and 243, the integrity word 255); SMART READ DATA, READ THRESHOLDS and RETURN STATUS from
     its attributes (a threshold is exceeded when an attribute's current value is at or below a
     non-zero threshold); SMART commands are aborted while SMART is disabled;
   - SMART EXECUTE OFF-LINE IMMEDIATE starts the short (1) or extended (2) self-test, which runs for
     the setup's minutes on the virtual clock: byte 363 of the SMART data reads 0xF0 plus the
     tenths left while it runs, then the outcome's status in bits 7 to 4 (status 7, read element
     failed, for an extended test over a drive with a read error); 127 aborts it (status 1);
   - a read error injected at an LBA fails every Block I/O read that covers it.
   Master and slave share the controller handle of their PCI function, which carries the
   pass-through and the controller's device path; each disk has a handle of its own with Block
   I/O and PciRoot(0)/Pci(..)/Ata(Channel,Device,0). Port 0 is the primary channel, 1 the
   secondary. The SATA port behind the ASIC's PCI Express side is a controller of its own (port 0,
   port-multiplier port 0) whose disk's path ends in Sata(0,0,0). */
#ifndef UEFI_SIM_ATA_H
#define UEFI_SIM_ATA_H

#include <string>
#include <vector>

#include "Uefi.h"

enum UefiSimAtaSlot {
    UefiSimAtaPrimaryMaster, /* PciRoot(0)/Pci(0x1F,0x2)/Ata(Primary,Master,0) */
    UefiSimAtaPrimarySlave, /* PciRoot(0)/Pci(0x1F,0x2)/Ata(Primary,Slave,0) */
    UefiSimAtaSecondaryMaster, /* PciRoot(0)/Pci(0x1F,0x2)/Ata(Secondary,Master,0) */
    UefiSimAtaAddInMaster, /* PciRoot(0)/Pci(0x1E,0x0)/Pci(0x6,0x0)/Ata(Primary,Master,0) */
    /* VenHw(ASIC bus GUID, "pcie", 1)/Pci(0,0)/Pci(0,0)/Pci(0,0)/Pci(0,0)/Sata(0,0,0) */
    UefiSimAtaAsicPcie
};

/* Where a board of this revision (the straps, 0 to 15) has its boot disk: the primary master on
   revisions 0, 4, 5 and 7, the SATA port behind the ASIC's PCI Express side on the others. */
UefiSimAtaSlot UefiSimAtaBootSlot(UINT32 Revision);

struct UefiSimSmartAttribute {
    UINT8 Id;
    UINT16 Flags;
    UINT8 Current;
    UINT8 Worst;
    UINT8 Raw[6];
    UINT8 Threshold = 0; /* SMART READ THRESHOLDS; 0: none */
};

struct UefiSimAtaSetup {
    bool Fde = true; /* the self-encryption marks in words 150 and 243 */
    bool SecuritySupported = true; /* word 82 bit 1 */
    bool EnhancedErase = true; /* word 128 bit 5 */
    UINT16 EraseTime = 1; /* word 89 (units of 2 minutes) */
    UINT32 BusySecondsAfterErase = 0; /* status reads busy this long (virtual time) after an erase */
    std::string Serial = "ZVK-DISK-0001";
    std::string Firmware = "1.0";
    std::string Model = "ZVK Virtual Disk";
    std::vector<UefiSimSmartAttribute> Smart;
    bool SmartThresholdExceeded = false;
    bool SmartSelfTest = true; /* word 84 bit 1 */
    bool SmartEnabled = true; /* word 85 bit 0 */
    UINT8 ShortSelfTestMinutes = 2; /* SMART data byte 372 */
    UINT16 ExtendedSelfTestMinutes = 60; /* byte 373, or 0xFF there and bytes 375/376 from 255 on */
    UINT8 OfflineCapability = 0x5B; /* byte 367; bit 2: disk access disabled during a self-test */
    UINT8 SelfTestOutcome = 0; /* the status a finished self-test reports */
};

/* Attaches Image (blocks of 512 bytes) at Slot and connects the disk's drivers. Disk and
   Controller (either may be null) receive the two handles. */
EFI_STATUS UefiSimAttachAtaDisk(const std::string &Image, UefiSimAtaSlot Slot, const UefiSimAtaSetup &Setup,
                                EFI_HANDLE *Disk, EFI_HANDLE *Controller);

/* The drive's security state as the host sees it. */
struct UefiSimAtaState {
    bool Enabled, Locked, Frozen, Expired, MaximumLevel;
    int Tries;
    std::string User, Master; /* 32 bytes each */
    UINT16 MasterId;
};
UefiSimAtaState UefiSimAtaStateOf(EFI_HANDLE Disk);

/* Writes the side file of an image that is not attached: security enabled with this user password
   (padded with zero bytes to 32) and, when Master is not empty, this master password. */
void UefiSimAtaPreset(const std::string &Image, const std::string &User, const std::string &Master);

/* Faults. PowerCutAfter: the drive takes Commands more commands, then loses power: the last one
   takes effect but answers EFI_DEVICE_ERROR, and every later command and block transfer fails
   until the next attach (-1 lifts it); with ExitCode >= 0 the process ends there, as the
   board's other power cuts do. FailCommand: the next Times commands with this operation
   code are aborted (error 0x04) without effect. CutEraseAfter: ERASE UNIT zeroes Bytes of the
   image, then the drive loses power (its security state is left as before the erase). */
void UefiSimAtaPowerCutAfter(EFI_HANDLE Disk, int Commands, int ExitCode = -1);
void UefiSimAtaFailCommand(EFI_HANDLE Disk, UINT8 Command, int Times);
void UefiSimAtaCutEraseAfter(EFI_HANDLE Disk, UINT64 Bytes);
/* A read error at Lba (a pending sector): reads that cover it fail until the next attach. */
void UefiSimAtaReadErrorAt(EFI_HANDLE Disk, UINT64 Lba);
/* Commands the drive has taken since it was attached (operation codes, in order). */
std::vector<UINT8> UefiSimAtaCommands(EFI_HANDLE Disk);

/* The add-in controller's PCI function (on its controller handle, UefiPciIo.h): vendor 0x1095,
   device 0x3512, class 0x01/0x80, BAR 5 of 0x200 bytes of plain registers (the timing register
   0x14C starts at 0x8A2C6F01). A register's value as the driver left it (0 without the controller). */
UINT32 UefiSimAtaAddInRegister(UINT32 Offset);

#endif
