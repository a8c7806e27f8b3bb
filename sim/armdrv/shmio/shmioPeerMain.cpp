// shmiopeer [--image FILE] LINK CHANNEL sink|discard|mirror|source [BUFSIZE [NBUFS [COUNT]]]
//
// --image FILE loads the file into this board's memory before the end opens, at the board's
// first physical address (0x10000000), so that the other end can read known contents there
// (a copy from the far memory); it prints "image 0x10000000 N bytes" first.
// A far end of a channel in a process of its own, for tests and benchmarks that run two
// processes on one run folder (ARMDRV_RUN_DIR). It prints "open" once its end is open.
// A source sends COUNT buffers of the test pattern (default 100), prints "sent N" when the
// last one has been taken and ends. A sink or mirror serves until its standard input ends,
// then prints "received N bytes B bad P" (P: buffers without the test pattern) and ends;
// `discard` is a sink that does not look at the bytes (P stays 0).
// Exit status 0, or 1 with a message when the end cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include <sys/mman.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "armPhysMem.h"
#include "shmioSim.h"

namespace {

// The image's block of board memory: 0 when there is none.
uint32_t imagePhys = 0;

bool loadImage(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fprintf(stderr, "shmiopeer: cannot read %s\n", path);
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  void* m = nullptr;
  if (len == 0 || bytes.size() > armdev::kPhysBytes / 2 || armdev::physAlloc(len, &imagePhys) < 0 ||
      armdev::physMap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, imagePhys, &m) < 0) {
    fprintf(stderr, "shmiopeer: cannot load %s into board memory\n", path);
    return false;
  }
  memcpy(m, bytes.data(), len);
  munmap(m, len);
  printf("image 0x%08X %u bytes\n", imagePhys, len);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--image") == 0) {
    if (!loadImage(argv[2])) return 1;
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: shmiopeer [--image FILE] LINK CHANNEL sink|discard|mirror|source [BUFSIZE [NBUFS [COUNT]]]\n");
    return 1;
  }
  shmiosim::FarEndSettings s;
  const std::string mode = argv[3];
  if (mode == "sink" || mode == "discard") {
    s.behaviour = shmiosim::Behaviour::kSink;
    s.check = mode == "sink";
  } else if (mode == "mirror") {
    s.behaviour = shmiosim::Behaviour::kMirror;
  } else if (mode == "source") {
    s.behaviour = shmiosim::Behaviour::kSource;
  } else {
    fprintf(stderr, "shmiopeer: unknown behaviour %s\n", argv[3]);
    return 1;
  }
  if (argc > 4) s.bufsize = static_cast<uint32_t>(strtoul(argv[4], nullptr, 0));
  if (argc > 5) s.nbufs = atoi(argv[5]);
  s.count = argc > 6 ? strtoull(argv[6], nullptr, 0) : 100;
  std::unique_ptr<shmiosim::FarEnd> end;
  int rc = shmiosim::FarEnd::open(argv[1], atoi(argv[2]), s, &end);
  if (rc < 0) {
    fprintf(stderr, "shmiopeer: cannot open %s%s: %s\n", argv[1], argv[2], strerror(-rc));
    if (imagePhys != 0) armdev::physFree(imagePhys);
    return 1;
  }
  printf("open\n");
  fflush(stdout);
  if (s.behaviour == shmiosim::Behaviour::kSource) {
    while (!end->waitSent(s.count, 1000)) {
    }
    printf("sent %llu\n", static_cast<unsigned long long>(end->sent()));
  } else {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    end->drain(5000);
    unsigned long long bad = 0;
    for (const shmiosim::Arrival& a : end->arrivals()) bad += a.patternOk ? 0 : 1;
    printf("received %llu bytes %llu bad %llu\n", static_cast<unsigned long long>(end->received()),
           static_cast<unsigned long long>(end->bytesReceived()), bad);
  }
  fflush(stdout);
  end->close();
  if (imagePhys != 0) armdev::physFree(imagePhys);
  return 0;
}
