// The driver's check of a board answer and its decode of status and error words, fed with
// answers the board side makes up: byte 0 picks the scanner kind, byte 1 the command, the
// rest is the answer as the receive path stores it (at most 12 bytes).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "scnr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  uint32_t kind = data[0] % 14;
  uint32_t asic = (data[0] & 0x80) ? ASIC_PLOMA : ASIC_TAMBER;
  uint32_t sysgpio = (data[0] & 0x40) ? 0x20 : 0;
  uint8_t cmd[4] = {data[1], 0, 0, 0};
  uint8_t rsp[12] = {};
  memcpy(rsp, data + 2, size - 2 < sizeof rsp ? size - 2 : sizeof rsp);
  int check = rsp_check_frame(cmd, rsp);
  if (check != RSP_OK && check != RSP_NAK && check != RSP_BAD && check != RSP_CHECKSUM)
    abort();
  if (check == RSP_OK && !(rsp[0] & 0x80)) {
    // A valid multi-byte answer fits the 12 bytes and carries its checksum.
    if (rsp[1] == 0 || rsp[1] > 9 || rsp[0] < 0x40)
      abort();
    uint8_t sum = static_cast<uint8_t>(0xFF ^ rsp[1]);
    for (int i = 0; i < rsp[1]; i++)
      sum ^= rsp[2 + i];
    if (sum != rsp[2 + rsp[1]])
      abort();
  }
  if (check == RSP_OK && (rsp[0] & 0x80) && (((rsp[0] ^ cmd[0]) & 0x3E) || !(__builtin_popcount(rsp[0]) & 1)))
    abort();
  uint32_t snap[SNAP_WORDS];
  status_decode(kind, asic, sysgpio, rsp, snap);
  if (snap[2] || snap[SNAP_FB_LOADED] > 1 || snap[SNAP_ADF_LOADED] > 1)
    abort();
  for (int i = 13; i < SNAP_WORDS; i++)
    if (snap[i])
      abort();
  if (kind >= 4 && kind <= 11 && kind != 7 && !(snap[0] & (1u << 14)))
    abort();
  uint32_t e = error_decode(kind, rsp);
  if (kind >= 12 && e)
    abort();
  return 0;
}
