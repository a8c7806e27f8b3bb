// The calendar clock as an offset (in nanoseconds) over the tick clock.
#include <stdint.h>
#include <sys/time.h>

#include <atomic>

#include "vslClock.h"

namespace {

std::atomic<int64_t> g_offsetNs{0};

int64_t ticksNs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000000 + (int64_t)tv.tv_usec * 1000;
}

} // namespace

extern "C" int vslClockSetTime(const struct timespec *now)
{
    if (now == nullptr || now->tv_nsec < 0 || now->tv_nsec >= 1000000000)
        return -1;
    g_offsetNs = (int64_t)now->tv_sec * 1000000000 + now->tv_nsec - ticksNs();
    return 0;
}

extern "C" int vslClockGetTime(struct timespec *now)
{
    if (now == nullptr)
        return -1;
    int64_t ns = ticksNs() + g_offsetNs.load();
    now->tv_sec = (time_t)(ns / 1000000000);
    now->tv_nsec = (long)(ns % 1000000000);
    return 0;
}
