// The firmware of the scanner control board and of the ADF controller, kept in step with the
// newest right file of "/scbfw".
#include "scControl.h"

#include "imageClient.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds a newer file for each device, unpacks it in memory and sends it to the driver in pieces,
// with reports along the way. Control starts in scbCheckFirmware, which asks scbSync for a path
// and hands it to scbUpdate when there is one. scbUpdate loads the file with readFile, has
// scbUnpack inflate it and streams the image through ioctl calls on sc.device. Device 0 is
// finished before device 1 is even compared.
ScControl& sc = scControl;
constexpr const char* kFirmwareFolder = "/scbfw";
constexpr uint32_t kPiece = 2048;

// Carries a small number in the pointer slot itself, so no buffer is involved. The progress report
// passes a real buffer and therefore calls scReport directly.
void report(uint32_t type, uintptr_t word = 0) { scReport(type, reinterpret_cast<void*>(word)); }

// Device 0 the SCB, 1 the ADF: 1 and the path of a newer file, else 0.
int scbSync(int dev, char path[128]) {
  const int board = cpbsBoardId();
  scnr_versions_t v;
  scReadVersions(&v);
  printf("SC:   Scanner Version: %s \n", sc.versionText);
  if (dev == 1 && v.adf_present == 0) return 0;
  uint32_t major = dev == 1 ? v.adf_major : v.scanner_major;
  uint32_t minor = dev == 1 ? v.adf_minor : v.scanner_minor;
  // The name is copied as 32 raw bytes that may all be in use, so the extra byte guarantees the
  // terminator that strlen and strncmp need.
  char current[33];
  memcpy(current, dev == 1 ? v.adf_name : v.scanner_name, 32), current[32] = 0;
  DIR* d = opendir(kFirmwareFolder);
  if (d == nullptr) return 0;
  printf("SC:   /scbfw directory successfully opened\n");
  printf("SC:   boardId = %d\n", board);
  bool chosen = false;
  while (dirent* e = readdir(d)) {
    printf("SC:   fp->d_name = %s\n", e->d_name);
    uint32_t fmajor, fminor;
    if (!scbNameCandidate(e->d_name, board, current, &fmajor, &fminor)) continue;
    printf("SC:   %s FW version major = %d, minor = %d, currentVersionMajor = %d, currentVersionMinor = %d\n", dev == 0 ? "SCB" : "ADF",
           static_cast<int>(fmajor), static_cast<int>(fminor), static_cast<int>(major), static_cast<int>(minor));
    // Raising major and minor with each hit leaves the highest version, whatever order readdir
    // gives. Starting at 1.4, files 1.6, 2.0 and 1.9 select 1.6, then 2.0, and 1.9 is passed over;
    // an equal version is not chosen.
    if (fmajor > major || (fmajor == major && fminor > minor)) {
      snprintf(path, 128, "%.63s/%.63s", kFirmwareFolder, e->d_name);
      printf("SC:  scbSync: fname = %s\n", path);
      major = fmajor, minor = fminor;
      chosen = true;
    }
  }
  closedir(d);
  if (!chosen) return 0;
  printf("SC:   scbSync: fname = %s\n", path);
  return 1;
}

// The file whole, bounded: false when it cannot be opened or read.
bool readFile(const char* path, uint8_t** bytes, size_t* size) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    printf("SC:   Error:  Couldn't open %s\n", path);
    return false;
  }
  struct stat st;
  // The extra 4 bytes are the length header that scbUnpack reads ahead of the compressed data.
  const size_t limit = size_t(kScbImageLimit) + 4;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= limit;
  // The spare byte keeps the request above zero, so a null result means failure even for an empty
  // file. On success the caller owns the buffer and releases it with free.
  uint8_t* b = ok ? static_cast<uint8_t*>(malloc(static_cast<size_t>(st.st_size) + 1)) : nullptr;
  size_t got = 0;
  if (b != nullptr) {
    // read may deliver less than asked, so the pieces are added up; an early end or an error
    // leaves got short and fails the check below.
    while (got < static_cast<size_t>(st.st_size)) {
      const ssize_t n = read(fd, b + got, static_cast<size_t>(st.st_size) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (b == nullptr || got != static_cast<size_t>(st.st_size)) {
    printf("SC:   Error:  Couldn't read %s\n", path);
    free(b);
    return false;
  }
  *bytes = b;
  *size = got;
  return true;
}

int scbUpdate(const char* path, int dev) {
  uint8_t* file = nullptr;
  size_t size = 0;
  if (!readFile(path, &file, &size)) return 0;
  printf("SC:   File %s opened, Performing update\n SC:   ", path);
  if (size >= 4)
    printf("outputSize = %u, inputSize = %u\n", uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3],
           static_cast<uint32_t>(size - 4));
  uint8_t* image = nullptr;
  uint32_t length = 0;
  const bool unpacked = scbUnpack(file, size, &image, &length);
  free(file);
  if (!unpacked) {
    printf("\nSC:   Error:  %s is not a firmware image\n", path);
    return 0;
  }
  const unsigned long code = dev == 0 ? SCNRIOCTL_PROGRAMSCB : SCNRIOCTL_REMOTEPROGRAMSCB;
  const uint32_t tick = length / 10;
  uint32_t offset = 0, next = tick;
  int restarts = 0;
  while (offset < length) {
    // An image of 5000 bytes goes out as 2048, 2048 and 904, with progress 40, 81 and 100. One
    // that fits a single piece has both first and last set.
    const uint32_t piece = length - offset < kPiece ? length - offset : kPiece;
    printf("bs = %u, ntm = %u\n", offset, next);
    scnr_xfer_t x{offset == 0 ? 1u : 0u, offset + piece == length ? 1u : 0u, static_cast<int32_t>(piece),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image + offset))};
    printf("psreq len = %d, first = %u, last = %u\n", x.length, x.first, x.last);
    if (ioctl(sc.device, code, &x) < 0) {
      // errno is saved first because printf may change it.
      const int err = errno;
      printf("\nSC:   Error:  SCB programming failed!\n");
      fflush(stdout);
      // EAGAIN starts the whole image again from its first piece. The counter covers the entire
      // update, not one piece, and once it is used up the next EAGAIN fails like any other error.
      if (err == EAGAIN && restarts++ < kScbTransferRestarts) {
        offset = 0;
        continue;
      }
      scExceptionFlag(eSCBfwUpgradeError, 1);
      bufFree(image);
      return 0;
    }
    offset += piece;
    if (offset >= next) {
      printf(".");
      next += tick;
    }
    auto* percent = static_cast<uint32_t*>(bufAlloc(4));
    *percent = static_cast<uint32_t>(static_cast<uint64_t>(offset) * 100 / length);
    scReport(SC_RPT_FW_UPDATE_PROGRESS, percent);
  }
  printf("\nSC:   Update complete.\n");
  fflush(stdout);
  bufFree(image);
  const int board = cpbsBoardId();
  if (board == 0 || board == 2) {
    scWait(15000);
    (void)ioctl(sc.device, SCNRIOCTL_INITIALIZE, nullptr);
  }
  scnr_versions_t v;
  scReadVersions(&v);
  printf("SC:   Scanner Version: %s \n", sc.versionText);
  printf("SC:   FPGA Version: %s\n", sc.fpgaText);
  if (v.adf_present != 0) printf("SC:   ADF Installed\n");
  return 1;
}

}  // namespace

void scbCheckFirmware() {
  char path[128] = {};
  bool scbUpdated = false;
  for (int dev = 0; dev < 2; dev++) {
    if (scbSync(dev, path) == 0) {
      // Also reached when the folder cannot be opened or no ADF is present, since scbSync returns
      // 0 for those too.
      report(SC_RPT_FW_UP_TO_DATE, static_cast<uintptr_t>(dev));
      continue;
    }
    if (dev == 1 && scbUpdated) {
      scWait(3000);
    }
    report(SC_RPT_FW_UPDATE_START, static_cast<uintptr_t>(dev));
    const int ok = scbUpdate(path, dev);
    // Neither result names the device; it is the one in the preceding start report.
    report(ok ? SC_RPT_FW_UPDATE_DONE : SC_RPT_FW_UPDATE_FAILED);
    if (dev == 0) scbUpdated = ok != 0;
  }
  // Sent once after both devices, whether or not an update failed.
  report(PLCQ_SCB_STATUS_ACK);
}
