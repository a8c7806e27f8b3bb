// The tests' double of the manager's DHCP policy and of the status warning lists.
#include "policyDouble.h"

#include <string.h>

#include "netcfgBase.h"

// Stands in for the DHCP policy and the status warnings during tests, recording calls in one
// shared object. The client calls in through a function table, and the cache routine copies an
// accepted record that later answers the server query. Tests set flags to steer the answers and
// read the counters afterwards. Functions that touch the shared state take its mutex, so posts and
// reads may come from different threads.
PolicyDouble g_policy;

void PolicyDouble::clear()
{
    std::lock_guard<std::mutex> hold(lock);
    bootpAllowed = true;
    refuseSave = false;
    verifyAtSave = false;
    verifyAnswer = 1;
    lease = nullptr;
    posted.clear();
    journal.clear();
    degradedArmed = false;
    resets = degraded = saves = refusals = releases = nakServers = vendorReads = 0;
    // The old record stays in kept; this flag alone makes serverIP answer -1 until the next save.
    haveKept = false;
    server = 0;
}

int PolicyDouble::posts(uint32_t code)
{
    std::lock_guard<std::mutex> hold(lock);
    // A lookup with find adds no entry for a code that was never posted.
    auto it = posted.find(code);
    return it == posted.end() ? 0 : it->second;
}

std::vector<uint32_t> PolicyDouble::journalCopy()
{
    std::lock_guard<std::mutex> hold(lock);
    return journal;
}

int policyCacheRoutine(int command, uint32_t *, int *, const uint8_t *)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    if (command == 2) {
        g_policy.releases++;
        return 0;
    }
    if (command != 1 || g_policy.lease == nullptr)
        return -1;
    // A refusal leaves an earlier kept record and server in place, so serverIP still answers from
    // them.
    if (g_policy.refuseSave) {
        g_policy.refusals++;
        return -1;
    }
    const DhcpParam *p = dhcpcLeaseParams(g_policy.lease);
    if (p == nullptr)
        return -1;
    g_policy.kept = *p;
    g_policy.haveKept = true;
    g_policy.server = p->value[54];
    g_policy.saves++;
    if (g_policy.verifyAtSave) {
        // Cleared first, so one arming verifies one save.
        g_policy.verifyAtSave = false;
        g_policy.verifyAnswer = dhcpcVerify(g_policy.lease);
    }
    return 0;
}

int policySetOptions(void *lease)
{
    // Type byte 1, then the six MAC bytes: 00:11:22:33:44:55 gives 01 00 11 22 33 44 55.
    uint8_t id[7] = {1};
    memcpy(id + 1, dhcpcLeaseMac(lease), 6);
    dhcpcOptionAdd(lease, 61, sizeof id, id);
    for (int tag : {1, 3, 6, 15})
        dhcpcOptionSet(lease, tag);
    return 0;
}

namespace {

int updateOptionsField(void *lease) { return dhcpcLeaseOptionsBuild(lease); }
int checkOffer(const DhcpParam *, const DhcpParam *) { return 1; }
int degradedMode()
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    if (!g_policy.degradedArmed)
        return -1;
    // Each arming grants degraded mode once; the next call gets -1.
    g_policy.degradedArmed = false;
    g_policy.degraded++;
    return 0;
}
int serverIP(uint32_t *address)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    if (!g_policy.haveKept)
        return -1;
    *address = g_policy.server;
    return 0;
}
int addNakServer(uint32_t)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    g_policy.nakServers++;
    return 0;
}
int clearNakServers() { return 0; }
void *lease()
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    return g_policy.lease;
}
int autoConfigEnabled(int kind)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    // The condition groups as (kind != 1 || bootpAllowed), so only kind 1 with bootpAllowed false
    // yields -1.
    return kind != 1 || g_policy.bootpAllowed ? 0 : -1;
}
int resetIP()
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    g_policy.resets++;
    return 0;
}
int vendorOptions(const uint8_t *, int, void *)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    g_policy.vendorReads++;
    return 0;
}
void shutdownDone() {}

// Initialized after g_policy, which is defined earlier in this file.
[[maybe_unused]] const bool g_connected = (policyDoubleConnect(), true);

} // namespace

void policyDoubleConnect()
{
    // Static, so the pointer handed over outlives this call. Entries are positional and must
    // follow the member order of DhcpcPolicy.
    static const DhcpcPolicy kDouble = {policySetOptions, updateOptionsField, checkOffer, degradedMode,      serverIP,
                                        addNakServer,     clearNakServers,    lease,      autoConfigEnabled, resetIP,
                                        vendorOptions,    shutdownDone};
    dhcpcPolicyConnect(&kDouble);
}

extern "C" {

int statusWarnX(uint32_t, uint32_t code, uint32_t, const char *)
{
    std::lock_guard<std::mutex> hold(g_policy.lock);
    // Posting 66, 12, 66 leaves a count of 2 for 66 and three journal entries.
    g_policy.posted[code]++;
    g_policy.journal.push_back(code);
    return 0;
}
int statusWarn(uint32_t key, uint32_t code, uint32_t argument) { return statusWarnX(key, code, argument, nullptr); }
int statusClear(uint32_t, uint32_t, uint32_t) { return 0; }
int statusClearRange(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

} // extern "C"
