// The sleeps of the ARM programs on the time-out scale (see armDevice.h): sleep, usleep and
// nanosleep, wrapped by the linker as the device calls are. Their own object, so that a build
// that wraps only the device calls does not need the real sleeps' names.
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "armDevice.h"

extern "C" {
unsigned int __real_sleep(unsigned int seconds);
int __real_usleep(useconds_t us);
int __real_nanosleep(const struct timespec* req, struct timespec* rem);

// Sleeps follow the time-out scale too; the time left comes back in the caller's units.
int __wrap_nanosleep(const struct timespec* req, struct timespec* rem) {
  const double scale = armdev::timeoutScale();
  if (req == nullptr || scale == 1.0 || req->tv_sec < 0 || req->tv_nsec < 0 || req->tv_nsec >= 1000000000)
    return __real_nanosleep(req, rem);
  const int64_t asked = static_cast<int64_t>(req->tv_sec) * 1000000000 + req->tv_nsec;
  const int64_t scaled = static_cast<int64_t>(static_cast<double>(asked) * scale);
  struct timespec t = {static_cast<time_t>(scaled / 1000000000), static_cast<long>(scaled % 1000000000)};
  struct timespec left = {0, 0};
  int rc = __real_nanosleep(&t, &left);
  if (rc != 0 && rem != nullptr) {
    int64_t l = static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(left.tv_sec) * 1000000000 + left.tv_nsec) / scale);
    if (l > asked) l = asked;
    rem->tv_sec = static_cast<time_t>(l / 1000000000);
    rem->tv_nsec = static_cast<long>(l % 1000000000);
  }
  return rc;
}

unsigned int __wrap_sleep(unsigned int seconds) {
  if (armdev::timeoutScale() == 1.0) return __real_sleep(seconds);
  struct timespec req = {static_cast<time_t>(seconds), 0}, rem = {0, 0};
  if (__wrap_nanosleep(&req, &rem) == 0) return 0;
  return static_cast<unsigned int>(rem.tv_sec) + (rem.tv_nsec > 0 ? 1 : 0);
}

int __wrap_usleep(useconds_t us) {
  if (armdev::timeoutScale() == 1.0) return __real_usleep(us);
  struct timespec req = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  return __wrap_nanosleep(&req, nullptr);
}

}  // extern "C"
