// Choice 8 of the scanner operations menu: a new firmware image for the scanner control
// board. A plain image goes in pieces of 2048 bytes; an image whose name holds ".zip" is a
// 4-byte length (most significant byte first) and one zlib stream, sent uncompressed in one
// piece.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include "memprobe.h"
#include "scanMenu.h"

namespace {

constexpr size_t kPiece = 2048;
// The most the driver takes in one piece: the bound of a compressed image's length field.
constexpr uint32_t kMaxImage = 65536;

void stamp(const char* text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  out_printf("%d.%06d : %s", static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec), text);
}

bool sendPiece(ScanMenuState* st, bool first, bool last, size_t length, const uint8_t* data) {
  scnr_xfer_t x = {};
  x.first = first ? 1 : 0;
  x.last = last ? 1 : 0;
  x.length = static_cast<int32_t>(length);
  x.data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  return ioctl(st->fd, SCNRIOCTL_PROGRAMSCB, &x) != -1;
}

// A piece was refused, or the image ended short after pieces had gone: no more is sent.
int incomplete(ScanMenuState* st) {
  out_printf("The image on the scanner control board is incomplete.\n");
  return scan_failure_exit(st);
}

int refused(ScanMenuState* st) {
  out_printf("Error:  SCB programming failed!  exiting\n");
  return incomplete(st);
}

// 1 when every piece went, else the failure exit's result.
int sendPlain(ScanMenuState* st, int fd, size_t size) {
  stamp("starting upgrade\n");
  out_printf("Performing upgrade ");
  const size_t step = size / 10;
  size_t offset = 0, mark = step;
  uint8_t buf[kPiece];
  do {
    size_t want = size - offset < kPiece ? size - offset : kPiece;
    ssize_t got = want ? read(fd, buf, want) : 0;
    if (got < 0 || (want && got == 0)) {
      // The file shrank or does not read: what went is not the whole image.
      out_printf("\nError: Could not read all of input file\n");
      return offset ? incomplete(st) : scan_failure_exit(st);
    }
    size_t length = static_cast<size_t>(got);
    if (!sendPiece(st, offset == 0, offset + length == size, length, buf)) {
      out_printf("\n");
      return refused(st);
    }
    offset += length;
    if (offset >= mark) {
      out_printf(".");
      mark += step;
    }
  } while (offset < size);
  return 1;
}

int sendCompressed(ScanMenuState* st, int fd, size_t size, const char* name) {
  if (size < 4) {
    out_printf("Error: %s holds no length field (%u bytes)\n", name, static_cast<unsigned>(size));
    return scan_failure_exit(st);
  }
  uint8_t* comp = static_cast<uint8_t*>(malloc(size));
  if (!comp) {
    out_printf("Error: Cannot malloc %d bytes for comp buf!\n", static_cast<int>(size));
    return scan_failure_exit(st);
  }
  if (read(fd, comp, size) != static_cast<ssize_t>(size)) {
    out_printf("Error: Could not read all of input file\n");
    free(comp);
    return scan_failure_exit(st);
  }
  uint32_t length = (static_cast<uint32_t>(comp[0]) << 24) | (static_cast<uint32_t>(comp[1]) << 16) |
                    (static_cast<uint32_t>(comp[2]) << 8) | comp[3];
  if (length > kMaxImage) {
    out_printf("Error: image length %u above %u bytes\n", length, kMaxImage);
    free(comp);
    return scan_failure_exit(st);
  }
  uint8_t* image = static_cast<uint8_t*>(malloc(length ? length : 1));
  if (!image) {
    out_printf("Error: Cannot malloc %u bytes for uncomp buf!\n", length);
    free(comp);
    return scan_failure_exit(st);
  }
  uLongf got = length;
  int z = uncompress(image, &got, comp + 4, static_cast<uLong>(size - 4));
  free(comp);
  if (z != Z_OK) {
    out_printf("Error: uncompress() failed for filename %s\n", name);
    free(image);
    return scan_failure_exit(st);
  }
  bool sent = sendPiece(st, true, true, got, image);
  free(image);
  return sent ? 1 : refused(st);
}

}  // namespace

int scanop_programscb(ScanMenuState* st) {
  char name[116] = "";
  prompt_text("Enter SCB firmware filename \n", name, sizeof name);
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    out_printf("Error:  Couldn't open %s\n", name);
    return 1;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    out_printf("Cant stat image file!");
    close(fd);
    return 1;
  }
  size_t size = static_cast<size_t>(sb.st_size);
  int r = strstr(name, ".zip") ? sendCompressed(st, fd, size, name) : sendPlain(st, fd, size);
  close(fd);
  if (!r)
    return 0;
  out_printf("\n");
  out_printf("Upgrade complete.  Cycle power!\n");
  stamp("upgrade complete\n");
  return 1;
}
