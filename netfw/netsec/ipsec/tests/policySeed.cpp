// Writes, into the persistence image of a fresh run folder, a policy as older firmware stored it,
// for the printer's upgrade at its first start:
//   policySeed ROOT manual   the older manual-key layout (956 bytes, the outbound integrity key at
//                            offset 199): a protect rule between the card and 10.9.9.50 over a
//                            manually keyed tunnel, the policy switched on
//   policySeed ROOT oldest   the oldest layout (356 bytes), with the same rule and switch
// Neither image holds the feature word this firmware writes.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "dmInternal.h"
#include "dmKeys4F.h"
#include "dmWriterWait.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "flashTestEnv.h"
#include "platformUp.h"
#include "pmPolicy.h"
#include "secUtilsTestHooks.h"
#include "sfsLib.h"
#include "sysFlash.h"
#include "zvkhost.h"

namespace {

// The keys of the older image, each its own storage.
std::vector<uint8_t> g_policies, g_ids, g_rules;
uint32_t g_state = 1;

void put(uint32_t offset, const char *text) { memcpy(g_policies.data() + offset, text, strlen(text)); }

void manualPolicy()
{
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    pmGetDefaultTemplate(&p, 2, PM_FAMILY_IPSEC, 0);
    strcpy(p.name, "Old manual");
    p.keying.manual.espInSpi = 300;
    p.keying.manual.espOutSpi = 301;
    p.encryption = 32; // AES-256: 32-byte keys
    p.integrity = 4; // HMAC-SHA-1: 20-byte keys, all the older layout has room for
    strcpy(p.tunnelPeer, "10.9.9.50");
    memcpy(g_policies.data(), &p, sizeof p);
    // The older layout's key texts: the inbound keys as now, the outbound integrity key at 199.
    memset(g_policies.data() + 112, 0, 956 - 112 - 156);
    put(112, "old-encryption-key-in-0123456789");
    put(145, "old-encryption-key-out-123456789");
    put(178, "old-integrity-in-012");
    put(PM_OLD_INT_OUT_OFFSET, "old-integrity-out-01");
}

void rule()
{
    PmIdPolicy id;
    pmGetFreeIdPolicy(&id);
    for (int i = 0; i < PM_ID_POLICIES; i++)
        memcpy(g_ids.data() + i * sizeof id, &id, sizeof id);
    id.kind = PM_KIND_CUSTOM;
    strcpy(id.name, "Old peer");
    id.local.kind = id.remote.kind = PM_ID_V4_ADDR;
    strcpy(id.local.first, "10.9.9.1");
    strcpy(id.local.second, "0");
    strcpy(id.remote.first, "10.9.9.50");
    strcpy(id.remote.second, "0");
    memcpy(g_ids.data(), &id, sizeof id);
    PmRule r;
    pmGetFreeRule(&r);
    for (int i = 0; i < PM_RULES; i++)
        memcpy(g_rules.data() + i * sizeof r, &r, sizeof r);
    r = {PM_ACTION_IPSEC, 0, PM_KIND_CUSTOM, 3, 0, 0, PM_INDEX_NONE};
    memcpy(g_rules.data() + 2 * sizeof r, &r, sizeof r);
}

// Storage of the created keys: the values are set into it, so the image holds each of them.
std::vector<uint8_t> g_storedPolicies, g_storedIds, g_storedRules;

int create(uint32_t policySize)
{
    g_storedPolicies.assign(g_policies.size(), 0);
    g_storedIds.assign(g_ids.size(), 0);
    g_storedRules.assign(g_rules.size(), 0);
    static uint32_t state = 0;
    static const uint8_t kZero[sizeof(PmIpsecPolicy)] = {};
    if (dmCreateStruct(cKeyPmIpsecPolicy, dmGetDefaultArray, dmSetDefaultArray, nullptr, kZero, policySize,
                       g_storedPolicies.data(), PM_IPSEC_POLICIES) != 0 ||
        dmCreateStruct(cKeyPmIdPolicy, dmGetDefaultArray, dmSetDefaultArray, nullptr, kZero, sizeof(PmIdPolicy),
                       g_storedIds.data(), PM_ID_POLICIES) != 0 ||
        dmCreateStruct(cKeyPmRule, dmGetDefaultArray, dmSetDefaultArray, nullptr, kZero, sizeof(PmRule),
                       g_storedRules.data(), PM_RULES) != 0 ||
        dmCreateUint32(cKeyPmIpsecState, dmGetDefault, dmSetDefault, nullptr, 0, &state, 1) != 0) {
        fprintf(stderr, "policySeed: a key could not be created (0x%x)\n", (unsigned)errnoGet());
        return -1;
    }
    int bad = 0;
    for (uint32_t i = 0; i < PM_IPSEC_POLICIES; i++)
        bad |= dmSetStruct(cKeyPmIpsecPolicy, g_policies.data() + i * policySize, policySize, i) < 0;
    for (uint32_t i = 0; i < PM_ID_POLICIES; i++)
        bad |= dmSetStruct(cKeyPmIdPolicy, g_ids.data() + i * sizeof(PmIdPolicy), sizeof(PmIdPolicy), i) < 0;
    for (uint32_t i = 0; i < PM_RULES; i++)
        bad |= dmSetStruct(cKeyPmRule, g_rules.data() + i * sizeof(PmRule), sizeof(PmRule), i) < 0;
    bad |= dmSetUint32(cKeyPmIpsecState, g_state, 0) < 0;
    return bad != 0 ? -1 : 0;
}

} // namespace

int run(int argc, char **argv);

int main(int argc, char **argv) { probeExit(run(argc, argv)); }

int run(int argc, char **argv)
{
    if (argc < 3 || zvkhostInit(argv[1]) != 0)
        return 1;
    bool manual = strcmp(argv[2], "manual") == 0;
    if (!manual && strcmp(argv[2], "oldest") != 0)
        return 1;
    uint32_t policySize = manual ? 956 : 356;
    zvkhostFlashSetMode(1);
    vslTestPlatformUp();
    if (sfsInit() != 0)
        return 4;
    secUtilsTestAutoStore(1);
    dmInit(DM_START_COLD, 4);
    // Free records first: a free policy of the current layout cut to the stored size.
    PmIpsecPolicy freePolicy;
    memset(&freePolicy, 0, sizeof freePolicy);
    pmGetDefaultTemplate(&freePolicy, 4, PM_FAMILY_IPSEC, 0);
    g_policies.assign(policySize * PM_IPSEC_POLICIES, 0);
    for (int i = 0; i < PM_IPSEC_POLICIES; i++)
        memcpy(g_policies.data() + i * policySize, &freePolicy, policySize);
    g_ids.assign(sizeof(PmIdPolicy) * PM_ID_POLICIES, 0);
    g_rules.assign(sizeof(PmRule) * PM_RULES, 0);
    if (manual)
        manualPolicy();
    else
        memcpy(g_policies.data(), "Oldest policy", 14);
    rule();
    if (create(policySize) != 0) {
        fprintf(stderr, "policySeed: the older keys could not be stored\n");
        return 2;
    }
    tDmFileOps_release();
    if (!dmWriterWaitIdle()) {
        fprintf(stderr, "policySeed: the store's writer did not finish\n");
        return 2;
    }
    ezvFlashOpDrain();
    return 0;
}
