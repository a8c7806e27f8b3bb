// The control-code entry fed with made-up codes and records: byte 0 picks the code (0x11D6
// to 0x11F7, so the neighbours of the range too), byte 1 the board, the rest is the record.
// Addresses inside a record (transfer data, the LSB block) are pointed into the record and
// their lengths kept to it. Every call must return, with one of the device's results, and
// leave every byte after its record (the whole area for a code without one) untouched, the
// device lock free and the SCB mode lock never raised above one.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "driverKit.h"

namespace {

using namespace scandevtest;

constexpr size_t kRecord = 16384;
constexpr size_t kGuard = 256;
alignas(8) uint8_t area[kRecord + kGuard];

size_t record_size(unsigned code) {
  switch (code) {
    case SCNRIOCTL_SETDEBUGLEVELS:
      return sizeof(scnr_debuglevels_t);
    case SCNRIOCTL_GETATTRIBUTES:
      return sizeof(scnr_attributes_t);
    case SCNRIOCTL_GETVERSIONS:
      return sizeof(scnr_versions_t);
    case SCNRIOCTL_ENTERSLEEPMODE:
      return sizeof(scnr_sleep_t);
    case SCNRIOCTL_STARTSCAN:
      return sizeof(scan_req_t);
    case SCNRIOCTL_GETSTATUS:
      return sizeof(scnr_status_t);
    case SCNRIOCTL_GETDEVICEVALUE:
    case SCNRIOCTL_SETDEVICEVALUE:
      return sizeof(scnr_devval_t);
    case SCNRIOCTL_DEVICECONTROL:
      return sizeof(scnr_devctl_t);
    case SCNRIOCTL_GETSENSORS:
    case SCNRIOCTL_SETCANCELWINDOW:
      return 4;
    case SCNRIOCTL_CALIBRATEADFWIDTH:
      return sizeof(scnr_adfcal_t);
    case SCNRIOCTL_SETPACEMODE:
      return sizeof(scnr_pace_t);
    case SCNRIOCTL_LSBSETUP:
      return sizeof(scnr_lsbsetup_t);
    case SCNRIOCTL_LOADFPGATABLES:
      return sizeof(scnr_fpgatables_t);
    case SCNRIOCTL_PROGRAMSCB:
    case SCNRIOCTL_REMOTEPROGRAMSCB:
    case SCNRIOCTL_WRITESCBBLOCK:
      return sizeof(scnr_xfer_t);
    case SCNRIOCTL_GETHISTORY:
      return sizeof(hist_text_t);
    case SCNRIOCTL_REMOTECONTROL:
      return sizeof(scnr_remotectl_t);
    case SCNRIOCTL_MEMACCESS:
      return sizeof(scnr_regaccess_t);
    default:
      return 0;
  }
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int loadedBoard = -1;

void ensure(int which) {
  if (which == loadedBoard && scnr_global)
    return;
  static const struct {
    uint32_t asic, board, strap, sysgpio;
  } boards[] = {{6, 12, 0, 0x20}, {6, 17, (1u << 20) | (1u << 21), 0x20}, {0xB, 0, 0, 0x20}, {0xB, 10, 0, 0x28}};
  scanhw::Settings hw;
  hw.asic = boards[which].asic, hw.board = boards[which].board;
  hw.strap = boards[which].strap, hw.sysgpio = boards[which].sysgpio;
  if (load(hw) != 0)
    abort();
  loadedBoard = which;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  unsigned code = 0x11D6 + data[0] % 34;
  ensure(data[1] % 4);
  size_t rec = record_size(code);
  memset(area, 0, sizeof area);
  memcpy(area, data + 2, size - 2 < kRecord ? size - 2 : kRecord);
  if (code == SCNRIOCTL_PROGRAMSCB || code == SCNRIOCTL_REMOTEPROGRAMSCB || code == SCNRIOCTL_WRITESCBBLOCK) {
    scnr_xfer_t* x = reinterpret_cast<scnr_xfer_t*>(area);
    if (x->length > 0)
      x->length %= static_cast<int32_t>(kRecord - sizeof *x);
    x->data = address(area + sizeof *x);
  }
  if (code == SCNRIOCTL_LSBSETUP) {
    scnr_lsbsetup_t* l = reinterpret_cast<scnr_lsbsetup_t*>(area);
    l->blk_len %= kRecord - sizeof *l;
    l->blk_addr = l->blk_addr & 1 ? address(area + sizeof *l) : 0;
  }
  memset(area + kRecord, 0xA5, kGuard);
  static uint8_t before[sizeof area];
  memcpy(before, area, sizeof area);
  int r = whileStepping([&] { return scnr_ioctl(scnr_global, code, reinterpret_cast<unsigned long>(area)); }, 600000);
  if (r != 0 && r != -EINVAL && r != -EFAULT && r != -EAGAIN && r != -ENOMEM)
    abort();
  if (memcmp(area + rec, before + rec, sizeof area - rec) != 0)
    abort();
  if (sem_count(&scnr_global->ioctl_sem) != 1 || sem_count(&scnr_global->mode_lock) > 1)
    abort();
  return 0;
}
