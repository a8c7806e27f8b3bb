// shmiopeer [--image FILE] LINK CHANNEL sink|discard|mirror|source [BUFSIZE [NBUFS [COUNT]]]
// shmiopeer LINK CHANNEL save DIR [BUFSIZE [NBUFS]]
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
// `save` is the formatter's end of the image pipe's strips (imgpipe.h): it collects each
// image's strips by their in-band words (job, image, side, strip, lines, bytes a line,
// samples a pixel, last) and, at its last strip, writes DIR/image-J-I.pnm (P5 for one
// sample a pixel, P6 for three; written under another name, then renamed) and prints
// "image J I SIDE WIDTH HEIGHT PATH"; strips out of order or of a wrong size make the image
// "image J I bad: WHY" and it is not written. A line "sync" on its standard input is
// answered "synced" once every buffer that arrived has been handled.
// Exit status 0, or 1 with a message when the end cannot be opened.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include <sys/mman.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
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

// The strips of the images on their way, by (job, image).
class ImageSaver {
 public:
  explicit ImageSaver(std::string dir) : dir_(std::move(dir)) {}

  void take(const shmiobuf& d) {
    const uint32_t job = d.inband[0], image = d.inband[1], side = d.inband[2], strip = d.inband[3];
    const uint32_t lines = d.inband[4], lineBytes = d.inband[5], planes = d.inband[6];
    const bool last = d.inband[7] != 0;
    std::lock_guard<std::mutex> g(lock_);
    Image& im = images_[{job, image}];
    if (im.bad.empty()) {
      if (planes != 1 && planes != 3) {
        im.bad = "samples a pixel not 1 or 3";
      } else if (lineBytes == 0 || lineBytes % planes != 0 || (im.lines > 0 && lineBytes != im.lineBytes)) {
        im.bad = "line bytes";
      } else if (strip != im.strips) {
        im.bad = "strip " + std::to_string(strip) + " where " + std::to_string(im.strips) + " was due";
      } else if (uint64_t(lines) * lineBytes != d.len || d.len > d.maxlen) {
        im.bad = "strip " + std::to_string(strip) + " of " + std::to_string(d.len) + " bytes";
      } else if (im.data.size() + d.len > kMaxImageBytes) {
        im.bad = "larger than " + std::to_string(kMaxImageBytes) + " bytes";
      } else {
        im.data.insert(im.data.end(), d.buf, d.buf + d.len);
        im.lines += lines;
        im.lineBytes = lineBytes;
        im.planes = planes;
        im.strips++;
      }
    }
    if (!last) return;
    if (im.bad.empty()) {
      write(job, image, side, im);
    } else {
      printf("image %u %u bad: %s\n", job, image, im.bad.c_str());
    }
    fflush(stdout);
    images_.erase({job, image});
  }

 private:
  static constexpr size_t kMaxImageBytes = size_t(1) << 28;
  struct Image {
    std::vector<uint8_t> data;
    uint32_t lines = 0, lineBytes = 0, planes = 1, strips = 0;
    std::string bad;
  };

  void write(uint32_t job, uint32_t image, uint32_t side, const Image& im) {
    const std::string name = dir_ + "/image-" + std::to_string(job) + "-" + std::to_string(image);
    const std::string part = name + ".part", path = name + ".pnm";
    errno = 0;
    FILE* f = fopen(part.c_str(), "wb");
    const uint32_t width = im.lineBytes / im.planes;
    bool ok = f != nullptr && fprintf(f, "P%c\n%u %u\n255\n", im.planes == 3 ? '6' : '5', width, im.lines) > 0 &&
              fwrite(im.data.data(), 1, im.data.size(), f) == im.data.size();
    if (f != nullptr) ok = fclose(f) == 0 && ok;
    if (ok && rename(part.c_str(), path.c_str()) == 0) {
      printf("image %u %u %u %u %u %s\n", job, image, side, width, im.lines, path.c_str());
    } else {
      printf("image %u %u bad: cannot write %s: %s\n", job, image, path.c_str(), strerror(errno));
      unlink(part.c_str());
    }
  }

  std::string dir_;
  std::mutex lock_;
  std::map<std::pair<uint32_t, uint32_t>, Image> images_;
};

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
  std::unique_ptr<ImageSaver> saver;
  if (mode == "save") {
    if (argc < 5) {
      fprintf(stderr, "usage: shmiopeer LINK CHANNEL save DIR [BUFSIZE [NBUFS]]\n");
      return 1;
    }
    saver = std::make_unique<ImageSaver>(argv[4]);
    s.behaviour = shmiosim::Behaviour::kSink;
    s.check = false;
    s.bufsize = 1u << 20;
    s.nbufs = 8;
    ImageSaver* to = saver.get();
    s.take = [to](const shmiobuf& d) { to->take(d); };
    // The sizes follow the folder.
    for (int i = 4; i + 1 <= argc; i++) argv[i] = argv[i + 1];
    argc--;
  } else if (mode == "sink" || mode == "discard") {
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
  } else if (saver) {
    char line[64];
    while (fgets(line, sizeof line, stdin) != nullptr) {
      if (strncmp(line, "sync", 4) == 0) {
        end->drain(30000);
        printf("synced\n");
        fflush(stdout);
      }
    }
    end->drain(5000);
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
