// Fuzz target of the scanner operations menu over the scanner double, its service choices
// included: power save and its loop, calibration, pacing and the cancel-window search, the
// firmware choice with random files, the cancel tests and the life test. The double's records
// follow each request at once and every wait and pause is scaled down to almost nothing;
// endless choices end with the dialogue's budget.
// Input: the run string, a NUL, the keyboard bytes, a NUL, the bytes of the firmware files
// "fw" (a plain image) and "fw.zip" (a compressed one) in the working folder.
// After each input no descriptor may be left open, and every firmware download the double
// took must be one of the two images, whole, in the pieces the choice sends.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "armDevice.h"
#include "firmwareImage.h"
#include "fuzzDialogue.h"
#include "fuzzFolder.h"
#include "memprobe.h"
#include "scannerDouble.h"

namespace {

constexpr int kMessageBudget = 400;
constexpr auto kTimeBudget = std::chrono::milliseconds(150);

struct Folder {
  Folder() {
    fuzzfolder::enter("/tmp/scannerfuzzXXXXXX");
    armdev::setTimeoutScale(1e-6);  // a minute's wait: 60 us
    // The dispatcher's own descriptors for waits on devices come with the first such wait.
    int fd = open("/dev/scanner", O_RDWR);
    if (fd < 0) __builtin_trap();
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    struct timeval none = {0, 0};
    select(fd + 1, &ready, nullptr, nullptr, &none);
    close(fd);
  }
};

void writeFile(const char* name, const uint8_t* data, size_t size) {
  int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || write(out, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  close(out);
}

const uint8_t* until(const uint8_t* at, const uint8_t* end) {
  const void* nul = memchr(at, 0, static_cast<size_t>(end - at));
  return nul ? static_cast<const uint8_t*>(nul) : end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder* folder = new Folder;
  (void)folder;
  const uint8_t* end = data + size;
  const uint8_t* runEnd = until(data, end);
  const std::string runstring(reinterpret_cast<const char*>(data), static_cast<size_t>(runEnd - data));
  const uint8_t* keys = runEnd < end ? runEnd + 1 : end;
  const uint8_t* keysEnd = until(keys, end);
  const uint8_t* file = keysEnd < end ? keysEnd + 1 : end;
  const size_t fileSize = static_cast<size_t>(end - file);
  writeFile("fw", file, fileSize);
  writeFile("fw.zip", file, fileSize);

  scandevsim::Settings settings = scandevsim::defaultSettings();
  settings.realTime = true;
  for (auto* script : {&settings.flatbed, &settings.feeder, &settings.duplex})
    for (auto& step : *script) step.afterMs = 0;
  scandevsim::reset(settings);
  const int before = fuzzfolder::openDescriptors();
  fuzzdialogue::start(keys, static_cast<size_t>(keysEnd - keys), kMessageBudget, kTimeBudget);
  dialogue_set_runstring(runstring.c_str());
  const int r = scanopmenu();
  if (r != 0 && r != 1) __builtin_trap();
  if (scandevsim::openFiles() != 0 || fuzzfolder::openDescriptors() != before) __builtin_trap();

  // A name with a '/' may reach any file: its download is not checked against the two.
  const bool ours = runstring.find('/') == std::string::npos && memchr(keys, '/', static_cast<size_t>(keysEnd - keys)) == nullptr;
  // The downloads: each from a first piece to a last one (the dialogue's stop may cut the
  // last short), the plain one in pieces of at most 2048 bytes, the compressed one whole.
  std::vector<uint8_t> plain(file, file + fileSize), unpacked;
  const bool packs = fuzzimage::expected(true, file, fileSize, &unpacked);
  const auto pieces = scandevsim::pieces();
  for (size_t i = 0; i < pieces.size();) {
    if (pieces[i].first != 1) __builtin_trap();
    std::vector<uint8_t> got;
    size_t n = 0;
    bool fullPieces = true;
    bool whole = false;
    while (i + n < pieces.size() && (n == 0 || pieces[i + n].first == 0)) {
      const auto& p = pieces[i + n++];
      // Plain pieces: 2048 bytes each, but for the last.
      if (p.last != 1 && p.bytes.size() != 2048) fullPieces = false;
      got.insert(got.end(), p.bytes.begin(), p.bytes.end());
      if (p.last == 1) {
        whole = true;
        break;
      }
    }
    i += n;
    if (!whole) {
      if (i < pieces.size() || !dialogue_stopped()) __builtin_trap();
      break;
    }
    const bool isPlain = got == plain && fullPieces && got.size() - (n - 1) * 2048 <= 2048;
    const bool isPacked = packs && got == unpacked && n == 1;
    if (ours && !isPlain && !isPacked) __builtin_trap();
  }
  return 0;
}
