// The host's per-task statistics (ezvHost.h): this host collects none; it counts the requests
// for the harness (zvkhost.h) and answers 0.
#include <atomic>

#include "ezvHost.h"
#include "zvkhost.h"

namespace {
std::atomic<int> g_semOn, g_fdOn, g_memOn, g_memOff, g_semShows, g_fdShows, g_memShows;
} // namespace

extern "C" {

int lmcSemStatsOn(int) { return ++g_semOn, 0; }
int lmcFdStatsOn(int) { return ++g_fdOn, 0; }
int lmcMemStatsOn(int) { return ++g_memOn, 0; }
int lmcMemStatsOff(int) { return ++g_memOff, 0; }
int lmcSemStatsShow(int) { return ++g_semShows, 0; }
int lmcFdStatsShow(int) { return ++g_fdShows, 0; }
int lmcMemStatsShow(int) { return ++g_memShows, 0; }

void zvkhostStatsRequests(ZvkHostStatsRequests *out)
{
    *out = {g_semOn, g_fdOn, g_memOn, g_memOff, g_semShows, g_fdShows, g_memShows};
}

} // extern "C"
