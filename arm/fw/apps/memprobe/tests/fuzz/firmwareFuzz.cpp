// Fuzz target of the scanner menu's firmware choice: a random file, named as a plain or a
// compressed image, sent over the scanner double; the pieces the double took must be the
// image, whole, or nothing.
// Input: one byte of flags (bit 0: a compressed image's name, bit 1: the scanner refuses every
// piece), then the file's bytes.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "firmwareImage.h"
#include "memprobe.h"
#include "scanMenu.h"
#include "scannerDouble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const bool compressed = data[0] & 1, refuse = data[0] & 2;
  data++, size--;
  const char* name = compressed ? "memprobe-fuzz-image.zip" : "memprobe-fuzz-image.bin";
  int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || write(out, data, size) != static_cast<ssize_t>(size))
    __builtin_trap();
  close(out);

  scandevsim::Settings settings = scandevsim::defaultSettings();
  if (refuse)
    settings.fail[SCNRIOCTL_PROGRAMSCB] = EIO;
  scandevsim::reset(settings);
  DialogueSettings ds;
  ds.consoleWrite = [](const char*, size_t) {};
  ds.keyboardRead = [] { return -1; };
  ds.exitProgram = [](int) { __builtin_trap(); };
  dialogue_start(ds);
  dialogue_set_runstring(name);
  ScanMenuState st;
  memset(&st, 0, sizeof st);
  st.fd = open("/dev/scanner", O_RDWR);
  if (st.fd < 0)
    __builtin_trap();
  int r = scanop_programscb(&st);

  std::vector<uint8_t> image;
  bool sends = fuzzimage::expected(compressed, data, size, &image);
  auto pieces = scandevsim::pieces();
  std::vector<uint8_t> got;
  for (size_t i = 0; i < pieces.size(); i++) {
    const auto& p = pieces[i];
    if (p.first != (i == 0 ? 1u : 0u) || p.last != (i + 1 == pieces.size() ? 1u : 0u))
      __builtin_trap();
    if (!compressed && p.bytes.size() > 2048)
      __builtin_trap();
    got.insert(got.end(), p.bytes.begin(), p.bytes.end());
  }
  if (refuse || !sends) {
    // Refused pieces are not kept; a file that is not an image sends nothing.
    if (r != 0 || !pieces.empty() || st.fd != -1)
      __builtin_trap();
  } else {
    if (r != 1 || got != image || (compressed && pieces.size() != 1))
      __builtin_trap();
    close(st.fd);
  }
  if (scandevsim::openFiles() != 0)
    __builtin_trap();
  unlink(name);
  return 0;
}
