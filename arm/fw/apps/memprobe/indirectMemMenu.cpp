// Memory and registers through a driver, one request per element: the board-support driver's
// CPBSYS_IOCTL_MEM (chooser entry 5, with memory domains and the block read to file) and the
// scanner driver's SCNRIOCTL_MEMACCESS (chooser entry 4, with its two apertures).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cpbsysReq.h"
#include "memOps.h"
#include "memprobe.h"
#include "scandev.h"

namespace {

using scnrmemreq = scnr_regaccess_t;  // the scanner driver's memory access record

constexpr const char* kCpbsysMenu =
    "\nCpbsys (indirect) memory operations menu:\n 0 - Toggle mem type.  Current: %s\n 1 - Write word\n 2 - Write half-word\n"
    " 3 - Write byte\n 4 - Write multiple words\n 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n"
    " 9 - Block read to file\n99 - return\n";
constexpr const char* kScannerMenu =
    "\nScanner (indirect) memory operations menu:\n 0 - Toggle aperature.  Current: %s\n 1 - Write word\n 2 - Write half-word\n"
    " 3 - Write byte\n 4 - Write multiple words\n 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n"
    "99 - return\n";
constexpr const char* kDomains =
    "Select memory domain\n0 - local (virt) address\n1 - register offset\n2 - host/formatter memory (not currently supported)\n";

uint32_t readOp(int width) { return width == 1 ? MEMOP_READ_BYTE : width == 2 ? MEMOP_READ_HALF
                                                                              : MEMOP_READ_WORD; }
uint32_t writeOp(int width) { return width == 1 ? MEMOP_WRITE_BYTE : width == 2 ? MEMOP_WRITE_HALF
                                                                                : MEMOP_WRITE_WORD; }

// The lines of both drivers' menus name the setting ("Register" or "Memory").
class IndirectBackend : public MemBackend {
 public:
  void writeLine(uint32_t address, uint32_t value) override {
    out_printf("Writing %s offset 0x%X to 0x%X\n", setting(), address, value);
  }
  void readLine(const char* what, uint32_t address, uint32_t value) override {
    out_printf("%s at %s offset  0x%X is 0x%X\n", what, setting(), address, value);
  }
  virtual const char* setting() const = 0;
};

class CpbsysMemory : public IndirectBackend {
 public:
  explicit CpbsysMemory(int fd) : fd_(fd) { memset(&req_, 0, sizeof req_); }
  int32_t domain = 1;

  const char* setting() const override { return domain == 1 ? "Register" : "Memory"; }

  // Every read returns its value in the word field, whatever its width.
  uint32_t load(uint32_t address, int width) override {
    send(readOp(width), address);
    return req_.word;
  }

  void store(uint32_t address, uint32_t value, int width) override {
    if (width == 4) req_.word = value;
    if (width == 2) req_.half = static_cast<uint16_t>(value);
    if (width == 1) req_.byte = static_cast<uint8_t>(value);
    send(writeOp(width), address);
  }

 private:
  void send(uint32_t op, uint32_t address) {
    req_.domain = static_cast<uint32_t>(domain);
    req_.op = op;
    req_.address = address;
    ioctl(fd_, CPBSYS_IOCTL_MEM, &req_);
  }

  int fd_;
  cpbsysmemreq req_;
};

class ScannerMemory : public IndirectBackend {
 public:
  explicit ScannerMemory(int fd) : fd_(fd) { memset(&req_, 0, sizeof req_); }
  int aperture = 1;  // 1 registers, 2 memory

  const char* setting() const override { return aperture == 1 ? "Register" : "Memory"; }

  // Each read returns its value in the field of its width.
  uint32_t load(uint32_t address, int width) override {
    send(readOp(width), address);
    return width == 1 ? req_.value8 : width == 2 ? req_.value16
                                                 : req_.value32;
  }

  void store(uint32_t address, uint32_t value, int width) override {
    if (width == 4) req_.value32 = value;
    if (width == 2) req_.value16 = static_cast<uint16_t>(value);
    if (width == 1) req_.value8 = static_cast<uint8_t>(value);
    send(writeOp(width), address);
  }

 private:
  void send(uint32_t op, uint32_t address) {
    // The driver tells its windows apart by zero and non-zero: registers are its first
    // window, memory its second.
    req_.aperture = aperture == 1 ? 0 : 1;
    req_.op = op;
    req_.offset = static_cast<int32_t>(address);
    ioctl(fd_, SCNRIOCTL_MEMACCESS, &req_);
  }

  int fd_;
  scnrmemreq req_;
};

// Option 9: words read one by one from a word-aligned start, each shown and appended to the
// file in the processor's byte order.
void blockReadToFile(CpbsysMemory* mem, char* name, size_t nameSize) {
  uint32_t start = 0;
  int count = 0;
  prompt_hex("Enter address to start reading from (in hex) -> ", &start);
  prompt_dec("Enter number of consecutive bytes to read  -> ", &count);
  prompt_text("Enter file name to save to ->", name, nameSize);
  if (dialogue_stopped()) return;
  if ((start & 3) != 0) {
    out_printf("Error:  must be word aligned!\n");
    return;
  }
  // Read data is never executable.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    out_printf("Error: could not open %s for writing!\n", name);
    return;
  }
  // In 64 bits: a block that reaches the top of the address space neither wraps to nothing
  // nor walks for ever.
  const uint64_t end = static_cast<uint64_t>(start) + static_cast<uint64_t>(count > 0 ? count : 0);
  for (uint64_t a = start; a < end && !dialogue_stopped(); a += 4) {
    const uint32_t word = mem->load(static_cast<uint32_t>(a), 4);
    out_printf("%08X ", word);
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 24)};
    if (write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
      out_printf("\nError: writing %s failed: %s\n", name, strerror(errno));
      break;
    }
  }
  close(fd);
}

}  // namespace

int cpbsysmemrwmenu() {
  const int fd = open(CPBSYS_DEVICE, O_RDWR);
  if (fd < 0) {
    out_printf("Couldnt open/dev/cpbsys!\n");
    return 0;
  }
  int choice = 0;
  MemOpsState st;
  CpbsysMemory mem(fd);
  char name[1024] = "";
  const int r = menu_loop(
      &choice, [&] { out_printf(kCpbsysMenu, mem.domain == 1 ? "Register offset" : "Local (virt) address"); }, [&](int c) {
        if (c == 0) {
          out_printf("%s", kDomains);
          prompt_dec("\nEnter choice -> ", &mem.domain);
          return MENU_NEXT;
        }
        if (c == 9) {
          blockReadToFile(&mem, name, sizeof name);
          return MENU_NEXT;
        }
        return mem_operation(c, &st, &mem); });
  close(fd);
  return r;
}

int scnrmemrwmenu() {
  const int fd = open("/dev/scanner", O_RDWR);
  if (fd < 0) {
    out_printf("Couldnt open/dev/scanner!\n");
    return 0;
  }
  int choice = 0;
  MemOpsState st;
  ScannerMemory mem(fd);
  const int r = menu_loop(
      &choice, [&] { out_printf(kScannerMenu, mem.setting()); }, [&](int c) {
        if (c == 0) {
          mem.aperture = mem.aperture == 1 ? 2 : 1;
          return MENU_NEXT;
        }
        return mem_operation(c, &st, &mem); });
  close(fd);
  return r;
}
