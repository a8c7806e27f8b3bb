// xferdriver DEVICE MEMBYTES [tx NBUFS BUFSIZE MAXBUFS COMPARE] [rx NBUFS BUFSIZE MAXBUFS COMPARE]
//            [counter] [fill OFFSET]
//
// One run of the transfer loop in a process of its own, as the channel menu makes it: the
// receive area is the lower half of MEMBYTES of contiguous memory, the send area the upper
// half; enabled directions show dots and rates. `fill OFFSET` lays the test pattern into
// the send area once, with a wrong byte in the group at OFFSET of every buffer (for a sender
// without compare). After the run it prints "\nresult R tx ndone N bytes B rx ndone N bytes B"
// and ends with 0 (result 1) or 2 (result 0); a received buffer without the pattern ends it
// with 1 in the loop. 3: the channel or its memory could not be had.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "memprobeDialogue.h"
#include "shmio.h"
#include "shmioXferLoop.h"

int main(int argc, char** argv) {
  DialogueSettings settings;
  settings.consoleWrite = [](const char* text, size_t len) {
    fwrite(text, 1, len, stdout);
    fflush(stdout);
  };
  settings.keyboardRead = [] { return -1; };
  settings.exitProgram = [](int status) { exit(status); };
  dialogue_start(settings);
  if (argc < 3) {
    fprintf(stderr, "usage: xferdriver DEVICE MEMBYTES [tx|rx NBUFS BUFSIZE MAXBUFS COMPARE]... [counter] [fill OFFSET]\n");
    return 3;
  }
  const uint32_t mem = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  int fd = open(argv[1], O_RDWR);
  shmiocontigreq req{mem, 0};
  if (fd < 0 || ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) return 3;
  void* m = mmap(nullptr, mem, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, req.phys);
  if (m == MAP_FAILED) return 3;
  auto* base = static_cast<uint8_t*>(m);
  xferctl tx, rx;
  memset(&tx, 0, sizeof tx);
  memset(&rx, 0, sizeof rx);
  int counter = 0;
  long fill = -1;
  for (int i = 3; i < argc; i++) {
    const std::string a = argv[i];
    if ((a == "tx" || a == "rx") && i + 4 < argc) {
      xferctl& x = a == "tx" ? tx : rx;
      x.enabled = 1;
      x.area = a == "tx" ? base + mem / 2 : base;
      x.arealen = mem / 2;
      x.nbufs = atoi(argv[i + 1]);
      x.bufsize = static_cast<uint32_t>(strtoul(argv[i + 2], nullptr, 0));
      x.maxbufs = atoi(argv[i + 3]);
      x.compare = atoi(argv[i + 4]);
      x.showdots = x.showrate = 1;
      i += 4;
    } else if (a == "counter") {
      counter = 1;
    } else if (a == "fill" && i + 1 < argc) {
      fill = atol(argv[++i]);
    }
  }
  if (fill >= 0 && tx.enabled) {
    static const uint32_t group[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    for (uint32_t at = 0; at + 16 <= tx.arealen; at += 16) memcpy(tx.area + at, group, 16);
    for (int32_t b = 0; b < tx.nbufs; b++) tx.area[uint32_t(b) * tx.bufsize + uint32_t(fill) + 9] = 0x5A;
  }
  const int result = shmioxferloop(fd, &tx, &rx, counter);
  out_printf("\nresult %d tx ndone %d bytes %lld rx ndone %d bytes %lld\n", result, tx.ndone, static_cast<long long>(tx.bytes),
             rx.ndone, static_cast<long long>(rx.bytes));
  munmap(m, mem);
  ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &req);
  close(fd);
  return result == 1 ? 0 : 2;
}
