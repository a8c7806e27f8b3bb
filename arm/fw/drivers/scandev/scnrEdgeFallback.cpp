// The edge-value writes that the scans need, for a build without the device-value routines:
// weak definitions that the device-value library's own replace when it is linked.
#include "scnr.h"

namespace {

// Register index of the edge values 0 to 5 (kinds 0 and 1, and the later kinds).
int edge_index(uint32_t kind, uint32_t id) {
  bool a = kind <= 1, b = (kind >= 4 && kind <= 6) || (kind >= 8 && kind <= 11);
  switch (id) {
    case 0:
      return a ? 6 : b ? 14
                       : -1;
    case 3:
      return a ? 7 : b ? 15
                       : -1;
    case 1:
    case 2:
      return static_cast<int>(id) - 1;
    case 4:
    case 5:
      return static_cast<int>(id) - 2;
    default:
      return -1;
  }
}

uint32_t fallback_saved[3] = {};

}  // namespace

__attribute__((weak)) int scb_devval_set(scnr_t* s, scnr_devval_t* req) {
  int index = edge_index(s->scanner_kind, req->id);
  if (index < 0)
    return 0;
  if (!scnr_mode_select(s, 4))
    return 0;
  uint8_t frame[5] = {0x62, 2, static_cast<uint8_t>(index), static_cast<uint8_t>(req->value), 0};
  if (!scnr_send_cmd(s, frame, nullptr, 500, 6, 0, 0)) {
    scnr_mode_release(s);
    return 0;
  }
  timeq_sleep(s, 50);
  return scnr_mode_release(s);
}

__attribute__((weak)) int minoff_restore(scnr_t* s) {
  for (uint32_t i = 0; i < 3; i++) {
    scnr_devval_t v = {i, static_cast<int32_t>(fallback_saved[i])};
    if (!scb_devval_set(s, &v))
      return 0;
  }
  return 1;
}
