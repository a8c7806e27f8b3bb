// detectfeed LINK CHANNEL: the formatter's end of a detection channel, for tests.
//
// Opens "/dev/" LINK CHANNEL (ARMDRV_RUN_DIR names the run folder both ends share), prints
// "open", then takes commands on its standard input, one a line:
//   send FILE PIECE [nolast]   the file's bytes in pieces of PIECE bytes, the last piece with
//                              its first in-band word 1 (0 with `nolast`); prints "sent N" once
//                              the far end has taken all N pieces
// A command line that comes while pieces wait gives them up (WR_RECLAIM, "reclaimed N") first.
// Ends at the end of its input.
#include "shmio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kBytes = 0x240000;

int fd = -1;
uint8_t* memory = nullptr;
std::vector<shmiobuf> descs(SHMIO_MAX_CHAIN);

// Waits until `pending` pieces are back; false when a command line came first.
bool waitTaken(size_t pending) {
  while (pending > 0) {
    fd_set r, w;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_SET(0, &r);
    FD_SET(fd, &w);
    if (select(fd + 1, &r, &w, nullptr, nullptr) < 0) continue;
    if (FD_ISSET(fd, &w)) {
      shmiobuf* back = nullptr;
      if (ioctl(fd, SHMIOIOCTL_WR_EMPTY, &back) == 0) {
        for (; back != nullptr; back = back->next) pending--;
      }
      continue;
    }
    if (FD_ISSET(0, &r)) {
      shmiobuf* back = nullptr;
      size_t n = 0;
      if (ioctl(fd, SHMIOIOCTL_WR_RECLAIM, &back) == 0) {
        for (; back != nullptr; back = back->next) n++;
      }
      printf("reclaimed %zu\n", n);
      return false;
    }
  }
  return true;
}

void send(const std::string& path, uint32_t piece, bool last) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f || piece == 0 || bytes.size() > kBytes) {
    printf("cannot send %s\n", path.c_str());
    return;
  }
  memcpy(memory, bytes.data(), bytes.size());
  size_t n = 0;
  for (size_t at = 0; at < bytes.size() && n < descs.size(); at += piece, n++) {
    shmiobuf& d = descs[n];
    memset(&d, 0, sizeof d);
    d.buf = memory + at;
    d.len = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
    d.maxlen = d.len;
    if (n > 0) descs[n - 1].next = &d;
  }
  if (n == 0) return;
  descs[n - 1].inband[0] = last ? 1 : 0;
  shmiobuf* head = &descs[0];
  if (ioctl(fd, SHMIOIOCTL_WR_FULL, &head) != 0) {
    printf("refused %zu pieces\n", n);
    return;
  }
  if (waitTaken(n)) printf("sent %zu\n", n);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 3) {
    fprintf(stderr, "usage: detectfeed LINK CHANNEL\n");
    return 1;
  }
  const std::string path = std::string("/dev/") + argv[1] + argv[2];
  fd = open(path.c_str(), O_RDWR);
  shmiocontigreq req{kBytes, 0};
  if (fd < 0 || ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) {
    fprintf(stderr, "detectfeed: cannot open %s\n", path.c_str());
    return 1;
  }
  void* m = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, req.phys);
  if (m == MAP_FAILED) return 1;
  memory = static_cast<uint8_t*>(m);
  printf("open\n");
  char line[4096];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    std::istringstream in(line);
    std::string word, file, option;
    uint32_t piece = 0;
    in >> word >> file >> piece >> option;
    if (word == "send") send(file, piece, option != "nolast");
  }
  munmap(memory, kBytes);
  ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req);
  close(fd);
  return 0;
}
