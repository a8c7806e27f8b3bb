// The network stack's host look-up (netLib.h): the stack's host table, then the routines of the
// resolver installed by the firmware (none installed: the table alone). The host's own
// resolver is never asked.
#include <atomic>

#include "netDevInternal.h"
#include "netLib.h"

namespace {

std::atomic<int (*)(const char *)> g_byName{nullptr};
std::atomic<int (*)(int, char *)> g_byAddr{nullptr};

} // namespace

bool hostLibResolverInstalled() { return g_byName.load() != nullptr; }

extern "C" {

void hostLibResolverInstall(int (*byName)(const char *name), int (*byAddr)(int address, char *name))
{
    g_byAddr = byAddr;
    g_byName = byName;
}

int hostTblSearchByName(const char *name)
{
    uint32_t known = hostTableFind(name);
    return known != 0 ? (int)known : -1;
}

int hostTblSearchByAddr(int address, char *name)
{
    return hostTableName((uint32_t)address, name, HOST_NAME_SIZE) ? 0 : -1;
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

int hostGetByAddr(int address, char *name)
{
    if (name == nullptr)
        return -1;
    if (hostTblSearchByAddr(address, name) == 0)
        return 0;
    int (*byAddr)(int, char *) = g_byAddr;
    return byAddr != nullptr ? byAddr(address, name) : -1;
}

} // extern "C"
