// A model of the formatter's ASICs and their PCI functions, read from a board file. Nothing
// here is firmware: it stands for the hardware behind the ASIC interface driver.
//
// Board file (text, one statement a line, '#' starts a comment, numbers decimal or 0x hex):
//   asic KIND MB REVLETTER REVNUM BOARD BOARDREV MHZ PHYS MEMERR
//                              a new ASIC (1 to 4); REVLETTER a letter; MB and BOARDREV signed
//   region DOMAIN SIZE [fill BYTE] [image FILE]
//                              a region of the last ASIC: addresses 0 .. SIZE-1 of DOMAIN, sparse
//                              (unwritten bytes read BYTE, 0 by default) or FILE mapped privately
//                              (writes stay in the model); FILE relative to the board file
//   word DOMAIN ADDR VALUE     a 32-bit word of the last ASIC (little-endian)
//   eeprom ADDR BYTE...        board EEPROM bytes (128 locations, 0 until set)
//   eeprom-stops ADDR          the EEPROM answers no more from location ADDR on
//   spd ADDR BYTE...           the memory module's SPD bytes (128 locations)
//   gpio BIT VALUE             a GPIO line (bits 0 .. 31)
//   pci FILE                   the PCI functions, as `lspci -x` writes them (lspci -F reads it)
//   fail CODE                  the driver refuses requests of that control code (a fault to test)
// A line that cannot be read refuses the whole file: load gives false and the line's fault.
//
// Access: every address and length is checked against the region; a refused access changes
// nothing. The model is not thread-safe: its owner serialises calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace asicsim {

constexpr int kMaxAsics = 4;
constexpr uint32_t kEepromSize = 128;
constexpr uint32_t kSpdSize = 128;

// One region of a domain: sparse 4 KiB pages over a fill byte, or a mapped image.
class Region {
public:
    Region(uint32_t size, uint8_t fill);
    ~Region();
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    // Maps FILE privately (its size must be at least the region's); false with errno set.
    bool mapImage(const std::string &path);
    uint32_t size() const { return size_; }
    // False when [address, address + length) leaves the region.
    bool contains(uint32_t address, uint64_t length) const;
    bool read(uint32_t address, void *out, uint32_t length) const;
    bool write(uint32_t address, const void *in, uint32_t length);
    // The bytes of [address, address + length) in place when the region is a mapped image and
    // holds them, else null.
    const uint8_t *direct(uint32_t address, uint32_t length) const;
    // Zeroes [address, address + length); false when it leaves the region.
    bool clear(uint32_t address, uint32_t length);

private:
    static constexpr uint32_t kPage = 4096;
    uint8_t *page(uint32_t index, bool make);
    const uint8_t *page(uint32_t index) const;
    uint32_t size_;
    uint8_t fill_;
    uint8_t *image_ = nullptr;
    size_t mapped_ = 0;
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> pages_;
};

struct Asic {
    uint32_t kind = 0;
    int32_t memMb = 0;
    uint32_t revLetter = 'A';
    uint32_t revNumber = 0;
    uint32_t boardId = 0;
    int32_t boardRev = 0;
    uint32_t clockMhz = 0;
    uint32_t phys = 0;
    uint32_t memError = 0;
    std::map<uint32_t, std::unique_ptr<Region>> domains;
    uint8_t eeprom[kEepromSize] = {};
    uint32_t eepromStops = kEepromSize; // first location that does not answer
    uint8_t spd[kSpdSize] = {};
    uint32_t gpio = 0;
    Region *domain(uint32_t d) const;
};

// One PCI function: 256 bytes of configuration space (unlisted bytes 0).
struct PciFunction {
    uint32_t bus = 0, device = 0, function = 0;
    uint8_t config[256] = {};
    uint32_t word(uint32_t offset) const;
};

// The functions of `lspci -x` text: "[DOMAIN:]BB:DD.F text" heads, then "OO: xx xx ..." lines
// of at most 16 bytes at offsets below 256. False with the first fault in *error.
bool parsePciText(const std::string &text, std::vector<PciFunction> *out, std::string *error);
// The functions as `lspci -x` writes them (64 bytes each).
std::string pciText(const std::vector<PciFunction> &functions);

class Model {
public:
    // Reads the board file; false with "LINE: fault" (or the open's fault) in *error.
    bool load(const std::string &path, std::string *error);
    std::vector<std::unique_ptr<Asic>> asics;
    std::vector<PciFunction> pci;
    std::vector<uint32_t> failing; // control codes refused
    // Sleep and warm-boot state.
    bool asleep = false;
    bool warmBoot = true;
    // The PCI function at an address, or null (absent: reads all ones).
    const PciFunction *pciAt(uint32_t bus, uint32_t device, uint32_t function) const;
    PciFunction *pciAt(uint32_t bus, uint32_t device, uint32_t function);
};

} // namespace asicsim
