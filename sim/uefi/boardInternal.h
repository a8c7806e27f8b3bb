// Internals shared by the pieces of the formatter board: the SPI flash part, the chipset's
// registers, the firmware volumes in the flash and the switch to runtime.
#pragma once

#include <string>
#include <vector>

#include "UefiPlatform.h"
#include "UefiSimBoard.h"
#include "coreInternal.h"

namespace uefisim {

// The serial NOR flash part on the SPI bus. The array is the file, mapped; every change keeps
// the medium's rules (a program only clears bits, an erase sets a whole sector to 0xFF).
class FlashChip {
public:
    EFI_STATUS open(const std::string &path, const UefiSimFlashOptions &options);
    void close();
    bool present() const { return mem_ != nullptr; }
    const UefiSimFlashOptions &options() const { return options_; }
    UINT32 size() const { return size_; }
    const UINT8 *array() const { return mem_; }

    // One command on the bus: opcode, then the address bytes when hasAddress, then count data
    // bytes in (written to the part) or out (read from it).
    void command(UINT8 opcode, bool hasAddress, UINT32 address, UINT8 *data, UINT32 count);
    bool busy() const;
    UINT8 status() const;

    // Direct array access of the platform's volume driver, with the same rules and cut.
    void read(UINT32 offset, UINT32 length, UINT8 *out) const;
    // Bytes that reached the array (less than length when power went).
    UINT32 program(UINT32 offset, UINT32 length, const UINT8 *data);
    bool erase(UINT32 offset, UINT32 length);

    // Faults.
    void cutAfter(long bytes, int exitCode);
    bool isCut() const { return cut_; }
    long bytesChanged() const { return changed_; }
    void setStuckBusy(bool on) { stuckBusy_ = on; }
    UINT32 ignoredCommands() const { return ignored_; }

private:
    long allowance(long n);
    void powerGone();
    bool writable() const { return (status_ & 0x1C) == 0; }

    int fd_ = -1;
    UINT8 *mem_ = nullptr;
    UINT32 size_ = 0;
    UefiSimFlashOptions options_;
    UINT8 status_ = 0x1C; // block protection on at power-up
    bool wel_ = false, ewsr_ = false;
    UINT64 busyUntil_ = 0;
    bool stuckBusy_ = false;
    long cutAt_ = -1, changed_ = 0;
    int cutExit_ = -1;
    bool cut_ = false;
    UINT32 ignored_ = 0;
};

FlashChip &boardChip();

// The default firmware image of the board, for a flash file that does not exist yet.
std::vector<UINT8> defaultFirmware();

// Firmware volumes found in the flash: block access on each, files on each file-system volume.
void volumesInit();
// The NVRAM region the firmware's flash map names (offset and size in the flash).
bool flashNvRegion(UINT32 *Offset, UINT32 *Size);

// The platform's extended SPI flash protocol over the board's part and the flash card, and the
// flash-map hand-off block (extspi.cpp).
void extSpiInit();
// The clock, voltage, suspend and performance services (platctl.cpp).
void platformControlInit();
void extSpiReset();
void volumesReset();

// The OS hand-over and the timer tick (handover.cpp); Dir is the run's "preboot" folder.
void loaderInit(const std::string &dir);
void loaderReset();

// Chipset state.
void chipsetInit();
void chipsetReset();
bool chipsetPresent();
UINT32 ioRead(UINT32 port, UINT32 width);
void ioWrite(UINT32 port, UINT32 width, UINT32 value);
bool mmioRead(UINT64 physical, UINT32 width, UINT32 *value);
bool mmioWrite(UINT64 physical, UINT32 width, UINT32 value);

// The PCI UART (uart.cpp): its configuration space and its life with the board.
UINT32 uartConfigRead(UINT32 reg, UINT32 width);
void uartConfigWrite(UINT32 reg, UINT32 width, UINT32 value);
void uartInit();
void uartReset();

// The SMBus controller (smbus.cpp) and the LPC side: CMOS, boot-flash control, LPC flash
// (lpc.cpp).
bool smbusPort(UINT32 port);
UINT8 smbusRead(UINT32 port);
void smbusWrite(UINT32 port, UINT8 value);
UINT32 smbusConfigRead(UINT32 reg, UINT32 width);
void smbusConfigWrite(UINT32 reg, UINT32 width, UINT32 value);
void smbusInit();
// The real-time clock when it is wired to the ASIC's I2C bus (asic.cpp reaches it so).
bool rtcOnAsicBus();
UINT8 rtcRegisterRead(UINT8 reg);
void rtcRegisterWrite(UINT8 reg, UINT8 value);
bool cmosPort(UINT32 port);
UINT8 cmosRead(UINT32 port);
void cmosWrite(UINT32 port, UINT8 value);
UINT32 bootFlashControl();
void setBootFlashControl(UINT32 value);
bool lpcFlashWindow(UINT64 physical, UINT32 width);
bool lpcFlashRead(UINT64 physical, UINT32 width, UINT32 *value);
void lpcFlashWrite(UINT64 physical, UINT32 width, UINT32 value, bool writesEnabled);
void lpcInit();

// The legacy region and the 8259 ports (legacy.cpp).
bool legacyWindow(UINT64 physical, UINT32 width);
UINT32 legacyRead(UINT64 physical, UINT32 width);
void legacyWrite(UINT64 physical, UINT32 width, UINT32 value);
bool picPort(UINT32 port);
UINT8 picRead(UINT32 port);
void picWrite(UINT32 port, UINT8 value);
void legacyInit();
void legacyReset();
// Plain PCI functions (pcifunction.cpp): a PCI I/O on *Handle (a new handle with a
// PciRoot(Bus)/Pci(Device, Function) path when it is null); their configuration spaces.
EFI_STATUS plainPciCreate(UINT8 Bus, UINT8 Device, UINT8 Function, const std::vector<UINT8> &Config,
                          EFI_HANDLE *Handle);
bool plainPciRead(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width, UINT32 *value);
bool plainPciWrite(UINT32 bus, UINT32 dev, UINT32 fn, UINT32 reg, UINT32 width, UINT32 value);
void plainPciReset();

// The ASIC's panel window (offsets in it) and the panels' teardown.
UINT32 asicPanelRead(UINT32 off);
void asicPanelWrite(UINT32 off, UINT32 v);
void panelsReset();

// Memory-space map, runtime switch.
void platformInit();
void platformReset();
bool platformAtRuntime();
// Physical address of a CPU address (after the virtual switch, through the runtime map);
// false when nothing is mapped there.
bool platformTranslate(UINT64 address, UINT64 *physical);

} // namespace uefisim
