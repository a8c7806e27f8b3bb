// shmiopeer LINK CHANNEL sink|discard|mirror|source [BUFSIZE [NBUFS [COUNT]]]
//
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

#include "shmioSim.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: shmiopeer LINK CHANNEL sink|discard|mirror|source [BUFSIZE [NBUFS [COUNT]]]\n");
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
  return 0;
}
