// The network stack's host look-up (netLib.h): the stack's host table, then the routines of the
// resolver installed by the firmware (none installed: the table alone). The host's own
// resolver is never asked.
#include <atomic>

#include "netDevInternal.h"
#include "netLib.h"

namespace {

std::atomic<int (*)(const char *)> g_byName{nullptr};

} // namespace

extern "C" {

void hostLibResolverInstall(int (*byName)(const char *name)) { g_byName = byName; }

int hostTblSearchByName(const char *name)
{
    uint32_t known = hostTableFind(name);
    return known != 0 ? (int)known : -1;
}

int hostGetByName(char *name)
{
    if (name == nullptr)
        return -1;
    int known = hostTblSearchByName(name);
    if (known != -1)
        return known;
    int (*byName)(const char *) = g_byName;
    return byName != nullptr ? byName(name) : -1;
}

} // extern "C"
