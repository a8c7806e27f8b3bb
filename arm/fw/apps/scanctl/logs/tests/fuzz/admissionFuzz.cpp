// Fuzz target: a log client's admission and option read. Byte 0 of an input: bit 0 set puts
// the configured admission text in front of the rest, so that the option read is reached too.
// The rest goes over a socket pair as the client's stream, cut into writes of the size that
// byte 0's upper bits pick, and ends. The admission must hold exactly when the stream begins
// with the 36 configured bytes; the option value is then that of the text that followed.
#include "appEventLog.h"
#include "logAdmission.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kExpected[kAdmissionBytes + 1] = "7b3e0d2a-5c91-4f68-a2d7-9e14c6b0f853";

void bringUp() {
  signal(SIGPIPE, SIG_IGN);
  // The option lines would swamp the fuzzer's output.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = (bringUp(), true);
  (void)up;
  if (size == 0 || size > 512) return 0;
  std::string stream;
  if (data[0] & 1) stream.assign(kExpected, kAdmissionBytes);
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);
  // (At most 32 writes: the pair's buffer counts each one whole, and nobody reads yet.)
  const size_t step = std::max<size_t>((data[0] >> 1) + 1, stream.size() / 32 + 1);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  for (size_t at = 0; at < stream.size(); at += step) {
    const size_t n = std::min(step, stream.size() - at);
    if (write(sv[1], stream.data() + at, n) != ssize_t(n)) abort();
  }
  shutdown(sv[1], SHUT_WR);
  char expected[kAdmissionBytes];
  memcpy(expected, kExpected, kAdmissionBytes);

  const Admission a = logReadAdmission(sv[0], expected, 1);
  const bool shouldAdmit = stream.size() >= kAdmissionBytes && memcmp(stream.data(), kExpected, kAdmissionBytes) == 0;
  if ((a == Admission::admitted) != shouldAdmit) abort();
  if ((a == Admission::nothingRead) != stream.empty()) abort();
  if (a == Admission::admitted) {
    // The options are what the one read of at most 79 bytes took of what the client sent then.
    const int value = logReadOptions(sv[0], 1);
    const std::string rest = stream.substr(kAdmissionBytes);
    bool found = false;
    for (size_t n = 0; n <= std::min<size_t>(rest.size(), kOptionBytes) && !found; n++)
      found = value == logOptionValue(rest.data(), n);
    if (!found) abort();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
