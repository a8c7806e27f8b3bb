// The miscellaneous menu (main entry 7): a hex dump of a file, a file's size, byte sum and
// compressed-image check, the memory copy timing and the status-probe exchange on TCP 3623.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include "memprobe.h"
#include "rateReport.h"
#include "shmioXferLoop.h"

namespace {

constexpr const char* kMenu =
    "\nMisc Menu:\n1  - Hex dump of file\n2  - File information\n3  - time data copy\n4  - contig mem info\n"
    "5  - sem test in contig mem\n6  - ignore status probes\n99 - return\n";
constexpr int kProbePort = 3623;
// The test server of the status probe; the setting MEMPROBE_PROBE_SERVER names another.
constexpr const char* kProbeServer = "10.1.1.1";

// The message of the status-probe exchange: code and argument, little-endian words.
struct probemsg {
  uint32_t code;
  uint32_t arg;
};

// 1 when the file was looked at (or could not be), 0 when it could not be mapped.
int fileInformation(const char* name) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    out_printf("Error:  Couldn't open %s\n", name);
    return 1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    out_printf("Cant stat file!");
    close(fd);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* m = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) {
    out_printf("Failed to mmap source file\n");
    close(fd);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(m);
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i++) sum += bytes[i];
  out_printf("file:%s size:%d sum:0x%08X ", name, static_cast<int>(size), sum);
  if (strstr(name, ".zip") != nullptr) {
    if (size < 4) {
      out_printf(" Error: %s is too short for a compressed image", name);
    } else {
      const uint32_t usize = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                             static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
      out_printf(" usize: %d (0x%X)", static_cast<int>(usize), usize);
      auto* out = static_cast<Bytef*>(malloc(usize == 0 ? 1 : usize));
      if (out == nullptr) {
        out_printf("Error: Cannot malloc %d bytes for uncomp buf!\n", static_cast<int>(usize));
      } else {
        uLongf outLen = usize;
        if (uncompress(out, &outLen, bytes + 4, static_cast<uLong>(size - 4)) == Z_OK) {
          out_printf("uncompress: OK\n");
        } else {
          out_printf("Error: uncompress() failed for filename %s\n", name);
        }
        free(out);
      }
    }
  }
  out_printf("\n");
  munmap(m, size);
  close(fd);
  return 1;
}

void timeDataCopy() {
  constexpr uint32_t kBytes = 1048576;
  auto* src = static_cast<uint32_t*>(malloc(kBytes));
  auto* dst = static_cast<uint32_t*>(malloc(kBytes));
  if (src == nullptr || dst == nullptr) {
    out_printf("Error: could not malloc mem!\n");
    free(src);
    free(dst);
    dialogue_exit(1);
    return;
  }
  memset(src, 0, kBytes);
  timeval start, end;
  gettimeofday(&start, nullptr);
  for (int n = 0; n < 100; n++) {
    volatile uint32_t* d = dst;
    for (uint32_t i = 0; i < kBytes / 4; i++) d[i] = src[i];
  }
  gettimeofday(&end, nullptr);
  rate_report(100ull * kBytes, start, end);
  free(src);
  free(dst);
}

bool probeSend(int fd, uint32_t code, uint32_t arg) {
  probemsg m{htole32(code), htole32(arg)};
  return waitWrite(fd, &m, sizeof m) == 1;
}

// Reads one reply: true when its code is `want`.
bool probeReply(int fd, uint32_t want) {
  probemsg m{0, 0};
  if (waitRead(fd, &m, sizeof m) != 1) return false;
  const uint32_t code = le32toh(m.code);
  if (code != want) {
    out_printf("unexpected server response: 0x%08x\n", code);
    return false;
  }
  return true;
}

bool probeExchange(int fd) {
  const char* server = getenv("MEMPROBE_PROBE_SERVER");
  if (server == nullptr || *server == '\0') server = kProbeServer;
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kProbePort);
  sa.sin_addr.s_addr = inet_addr(server);
  if (sa.sin_addr.s_addr == INADDR_NONE) {
    out_printf("Invalid IP address %d: %s\n", EINVAL, server);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    out_printf("connect() failed, %d: %s\n", err, strerror(err));
    return false;
  }
  return probeSend(fd, 0, 0) && probeReply(fd, 0x80000000u) && probeSend(fd, 1, 0) && probeSend(fd, 2, 0x1000) &&
         probeReply(fd, 0x80000002u) && probeSend(fd, 4, 0);
}

void statusProbe() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  bool ok = false;
  if (fd < 0) {
    const int err = errno;
    out_printf("socket() failed, %d: %s\n", err, strerror(err));
  } else {
    ok = probeExchange(fd);
    close(fd);
  }
  out_printf("operation %s\n", ok ? "succeeded" : "failed");
}

}  // namespace

void hexdump(const char* name) {
  if (name == nullptr || *name == '\0') {
    out_printf("hexdump: no filename given, nothing done.\n");
    return;
  }
  const int fd = open(name, O_RDONLY);
  if (fd < 0) {
    out_printf("Couldnt open %s\n", name);
    return;
  }
  unsigned char chunk[17];
  unsigned offset = 0;
  memset(chunk, 0, sizeof chunk);
  ssize_t n;
  while (!dialogue_stopped() && (n = read(fd, chunk, 16)) > 0) {
    char hex[50];
    snprintf(hex, sizeof hex, "%2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x", chunk[0], chunk[1], chunk[2], chunk[3],
             chunk[4], chunk[5], chunk[6], chunk[7], chunk[8], chunk[9], chunk[10], chunk[11], chunk[12], chunk[13], chunk[14],
             chunk[15]);
    chunk[n] = 0;
    for (ssize_t i = 0; i < n; i++)
      if (!isprint(chunk[i])) chunk[i] = '.';
    out_printf("%o %s    %s\n", offset, hex, reinterpret_cast<char*>(chunk));
    memset(chunk, 0, sizeof chunk);
    offset += static_cast<unsigned>(n);
  }
  close(fd);
}

int miscmenu() {
  int choice = 0;
  char name[128] = "";
  return menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        switch (c) {
          case 1:
            prompt_text("Enter the file name\n", name, sizeof name);
            if (!dialogue_stopped()) hexdump(name);
            return MENU_NEXT;
          case 2:
            prompt_text("Enter the file name\n", name, sizeof name);
            if (dialogue_stopped()) return MENU_NEXT;
            return fileInformation(name) ? MENU_NEXT : 0;
          case 3: timeDataCopy(); return MENU_NEXT;
          case 5: return MENU_NEXT;
          case 6: statusProbe(); return MENU_NEXT;
          default: return MENU_INVALID;  // 4 has no operation either
        } });
}
