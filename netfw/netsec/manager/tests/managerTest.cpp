// The manager's task on the card's data manager and sessions: the start with the policy off,
// the system manager's events while switched off and on, the policy switched on and back off,
// and a start whose first policy cannot be put in force. The test plays the system manager: it
// writes the event record and reads the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys34.h"
#include "dmKeys4C.h"
#include "dmKeys4E.h"
#include "dmKeys4F.h"
#include "dmTestSupport.h"
#include "eventually.h"
#include "netLib.h"
#include "netsecLib.h"
#include "pmIpsec.h"
#include "pmKeys.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

uint32_t g_address = 0, g_mask = 0, g_ports = 1, g_unit = 0, g_printerLevel = 0, g_cardLevel = 1280;
char g_devName[16] = "umac";
uint32_t g_reply[2];

struct Event {
    uint32_t code, level, flags, session;
};

void cardUp()
{
    registerTaskLock();
    ASSERT_EQ(semVslLibInit(), 0);
    ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2PrinterLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &g_printerLevel, 1),
              0);
    ASSERT_EQ(dmCreateUint32(mirlKeyXip2CardLevel, dmGetDefault, dmSetDefault, nullptr, 1280, &g_cardLevel, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, htonl(0x0A4D0001), &g_address, 1),
              0);
    ASSERT_EQ(
        dmCreateIpAddr(mirlKeyTcpConfigSubnetMask, dmGetDefault, dmSetDefault, nullptr, htonl(0xFFFFFF00), &g_mask, 1),
        0);
    ASSERT_EQ(dmCreateUint32(cKeyFpNumberOfPorts, dmGetDefault, dmSetDefault, nullptr, 1, &g_ports, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyFpUnitNumber, dmGetDefault, dmSetDefault, nullptr, 0, &g_unit, 1), 0);
    ASSERT_EQ(
        dmCreateString(cKeyFpDeviceName, dmGetDefault, dmSetDefault, nullptr, "umac", sizeof g_devName, g_devName, 1),
        0);
    static const uint32_t none[2] = {0, 0};
    ASSERT_EQ(dmCreateStruct(cKeySysMgrReply, dmGetDefault, dmSetDefault, nullptr, none, sizeof g_reply, g_reply, 1),
              0);
}

uint32_t rulesInForce()
{
    SshPmInspection i;
    return pm != nullptr && ssh_pm_inspect(pm, &i) == 0 ? i.rules : 0;
}

// Writes the event and waits for its answer.
bool answered(uint32_t code, uint32_t flags, uint32_t want)
{
    const uint32_t cleared[2] = {0, 0};
    dmSetStruct(cKeySysMgrReply, cleared, sizeof cleared, 0);
    Event e = {code, 3, flags, 0};
    if (dmSetStruct(cKeyPmSysMgrEvent, &e, sizeof e, 0) < 0)
        return false;
    return eventually([&] {
        uint32_t r[2] = {};
        return dmGetStruct(cKeySysMgrReply, r, sizeof r, 0) >= 0 && r[0] == want && r[1] == cKeyPmSysMgrEvent;
    });
}

bool started() { return semTake((SEM_ID)pmIpsecStartupSem, 10 * sysClkRateGet()) == 0; }

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        cardUp();
        ASSERT_EQ(pmInitVantor(), 0);
        smAckKey = cKeySysMgrReply; // the system manager is not running: its answer key
    }
    void TearDown() override
    {
        pmIpsecStop();
        EXPECT_TRUE(eventually([] { return pm == nullptr; }, 10000));
    }
};

TEST_F(Manager, OffOnAndOffAgain)
{
    ASSERT_EQ(pmActvVantor(), 0);
    ASSERT_TRUE(started()) << "the first (pass-all) commit releases the start";
    EXPECT_EQ(rulesInForce(), 4u);
    EXPECT_TRUE(eventually([] { return muxDisabledFlag == 1; })) << "switched off: the interceptor is detached";
    EXPECT_EQ(ipsecStartup, 0u);
    // Switched off: both tables are empty, the statistics keys read.
    PmSaInfo sa;
    PmIsakmpSaInfo ike;
    EXPECT_EQ(pmGetSaInfo((uint32_t)PM_SA_CURSOR_START, &sa), 0u);
    EXPECT_EQ(pmGetIsakmpSaInfo((uint32_t)PM_SA_CURSOR_START, &ike), 0u);
    EXPECT_EQ(dmGetUint32Or(cKeyPmStatEspTx, 7, 0), 0u);
    // Switched off, the manager still answers the system manager.
    EXPECT_TRUE(answered(20, 4, 21));
    EXPECT_TRUE(answered(30, 0, 31));
    EXPECT_TRUE(answered(10, 0, 11));
    // Switched on: the default rules and the hidden rules are put in force by event 20.
    int error = 0;
    void *s = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    uint32_t on = 1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, cKeyPmIpsecState, &on, 0, 0);
    ASSERT_EQ(tmSet(s, &o), 0);
    tmFillSessObjUint32(&o, cKeyPmModified, &on, 0, 0);
    ASSERT_EQ(tmSet(s, &o), 0);
    EXPECT_GE(tmCommit(s, &error), 0) << std::hex << error;
    EXPECT_EQ(error, TM_HANDED_OVER) << "re-configuration asked for";
    EXPECT_EQ(muxDisabledFlag, 0u) << "attached again";
    // What the system manager does with the session handed over: its values saved.
    uint32_t handed = 0;
    ASSERT_GE(dmGetUint32(mirlKeyTmSessionObject, &handed, 0), 0);
    ASSERT_NE(handed, 0u);
    tmSaveSessionObjects((void *)(uintptr_t)handed, &error);
    tmDestroySession((void *)(uintptr_t)handed, &error);
    EXPECT_EQ(dmGetUint32Or(cKeyPmIpsecState, 0, 0), 1u);
    EXPECT_TRUE(answered(20, 4, 21)) << "the commit's completion answers";
    EXPECT_TRUE(eventually([] { return rulesInForce() > 4; }));
    EXPECT_EQ(ipsecReconfig, 0u);
    EXPECT_EQ(pmIpsecTrafficGateClosed(), 0);
    // An event word 1 of 6 or more is answered and changes nothing.
    uint32_t before = rulesInForce();
    Event high = {20, 6, 4, 0};
    const uint32_t cleared[2] = {0, 0};
    dmSetStruct(cKeySysMgrReply, cleared, sizeof cleared, 0);
    ASSERT_GE(dmSetStruct(cKeyPmSysMgrEvent, &high, sizeof high, 0), 0);
    EXPECT_TRUE(eventually([] {
        uint32_t r[2] = {};
        return dmGetStruct(cKeySysMgrReply, r, sizeof r, 0) >= 0 && r[0] == 21;
    }));
    EXPECT_EQ(rulesInForce(), before);
    // Off again: the pass-all set.
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 0, 0), 0);
    EXPECT_TRUE(answered(20, 4, 21));
    EXPECT_TRUE(eventually([] { return rulesInForce() == 4 && muxDisabledFlag == 1; }));
}

TEST_F(Manager, FailedFirstCommitStillStartsTheCard)
{
    ASSERT_EQ(dmSetUint32(cKeyFpNumberOfPorts, 0, 0), 0); // no card device: no rule can be made
    ASSERT_EQ(pmActvVantor(), 0);
    ASSERT_TRUE(started());
    EXPECT_EQ(dmGetUint32Or(cKeyPmPolicyFail, 0, 0), 1u);
    EXPECT_EQ(rulesInForce(), 0u) << "nothing in force: nothing held back";
    EXPECT_EQ(ipsecReconfig, 0u);
    // With the device back, the next commit puts the policy in force.
    ASSERT_EQ(dmSetUint32(cKeyFpNumberOfPorts, 1, 0), 0);
    dmIncrement(cKeyPmRestart, 1, 0);
    ASSERT_TRUE(started());
    EXPECT_TRUE(answered(20, 4, 21));
    EXPECT_TRUE(eventually([] { return rulesInForce() == 4; }));
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

int listenOn(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(s, (sockaddr *)&a, sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool reachable(uint16_t port)
{
    std::string far = std::string(getenv("ZVK_NETNS_RUN")) + " --far nc -z -w 1 10.77.0.1 " + std::to_string(port);
    return run(far + " && echo open").find("open") != std::string::npos;
}

// The stored address template "everyone": every IPv4 address at both ends.
void storeEveryone()
{
    PmIdPolicy id;
    pmGetFreeIdPolicy(&id);
    id.kind = PM_KIND_CUSTOM;
    strcpy(id.name, "everyone");
    id.local.kind = id.remote.kind = PM_ID_V4_ALL;
    strcpy(id.local.first, "0.0.0.0");
    strcpy(id.local.second, "255.255.255.255");
    id.remote = id.local;
    ASSERT_GE(dmSetStruct(cKeyPmIdPolicy, &id, sizeof id, 0), 0);
}

// The stored policy "HTTPS only": every address, the HTTPS service, allowed; the rest dropped.
void httpsOnly()
{
    PmService https;
    pmSetService(&https, 0, "HTTPS", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 443, 0, PM_STATUS_TEMPLATE,
                 PM_SOURCE_FIRMWARE, 0x1);
    ASSERT_GE(dmSetStruct(cKeyPmIpsecService, &https, sizeof https, 0), 0);
    PmServicePolicy t;
    pmGetFreeServicePolicy(&t);
    t.useMark = PM_TEMPLATE_USED;
    t.kind = PM_KIND_CUSTOM;
    strcpy(t.name, "HTTPS only");
    t.services[0] = 0;
    ASSERT_GE(dmSetStruct(cKeyPmServiceTemplate, &t, sizeof t, 0), 0);
    storeEveryone();
    PmRule allow = {PM_ACTION_ALLOW, 0, PM_KIND_CUSTOM, 3, 0, PM_INDEX_NONE, 0};
    ASSERT_GE(dmSetStruct(cKeyPmRule, &allow, sizeof allow, 2), 0);
    ASSERT_GE(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
}

// The card's device is the veth end of the pair: the rules reach the kernel of its namespace.
TEST_F(Manager, HttpsOnlyInTheKernel)
{
    if (getenv("ZVK_NETNS_FAR_PID") == nullptr)
        GTEST_SKIP() << "runs on a veth pair (tools/netns-run --pair)";
    ASSERT_EQ(netDevAttach("card0", nullptr), 0);
    run("ip addr add 10.77.0.1/24 dev card0");
    int s443 = listenOn(443), s80 = listenOn(80);
    ASSERT_GE(s443, 0);
    ASSERT_GE(s80, 0);
    httpsOnly();
    ASSERT_EQ(pmActvVantor(), 0);
    ASSERT_TRUE(started());
    SshPmInspection i;
    ASSERT_EQ(ssh_pm_inspect(pm, &i), 0);
    EXPECT_EQ(i.kernel, 1);
    std::string policies = run("ip xfrm policy");
    EXPECT_NE(policies.find("dport 443"), std::string::npos) << policies;
    EXPECT_TRUE(reachable(443));
    EXPECT_FALSE(reachable(80));
    // The blocked connection shows in the statistics keys, read from the kernel's counters: two
    // keys read together fetch the toolkit's statistics once.
    uint32_t fetches = pmStatFetches();
    EXPECT_GT(dmGetUint32Or(cKeyPmStatDropRule, 0, 0), 0u) << "the block policy's drops";
    EXPECT_EQ(dmGetUint32Or(cKeyPmStatEspRx, 7, 0), 0u);
    EXPECT_EQ(pmStatFetches(), fetches + 1);
    // No tunnel: no IPsec SA and no IKE SA to show.
    PmSaInfo sa;
    PmIsakmpSaInfo ike;
    EXPECT_EQ(pmGetSaInfo((uint32_t)PM_SA_CURSOR_START, &sa), 0u);
    EXPECT_EQ(pmGetIsakmpSaInfo((uint32_t)PM_SA_CURSOR_START, &ike), 0u);
    EXPECT_EQ(pmGetSaInfo((uint32_t)PM_SA_CURSOR_START, nullptr), (uint32_t)PM_SA_CURSOR_START);
    // Switched off: the pass-all set.
    ASSERT_EQ(dmSetUint32(cKeyPmIpsecState, 0, 0), 0);
    EXPECT_TRUE(answered(20, 4, 21));
    EXPECT_TRUE(eventually([] { return rulesInForce() == 4; }));
    EXPECT_EQ(run("ip xfrm policy").find("dport 443"), std::string::npos);
    EXPECT_TRUE(reachable(80));
    close(s443);
    close(s80);
}

// Everything protected by an IKEv2 policy whose local pre-shared key is hexadecimal: the
// toolkit takes no tunnel whose key does not decode.
void ikeTunnel()
{
    storeEveryone();
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    p.keying.ike.version = 2;
    ASSERT_EQ(pmGetDefaultTemplate(&p, 128, PM_FAMILY_IPSEC, 0), 0);
    strcpy(p.name, "ike");
    PmIkeP1Info &k = p.keying.ike;
    k.localPsk = {2, 16, "00112233445566ff"};
    k.remotePsk = {1, 11, "peer secret"};
    k.localId = {4, 13, "me@host.local"};
    k.remoteId = {4, 15, "you@peer.domain"};
    errnoSet(0);
    ASSERT_EQ(validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p), 0) << std::hex << errnoGet();
    ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, 0), 0);
    PmRule protect = {PM_ACTION_IPSEC, 0, PM_KIND_CUSTOM, 3, 0, 0, PM_INDEX_NONE};
    ASSERT_GE(dmSetStruct(cKeyPmRule, &protect, sizeof protect, 2), 0);
    ASSERT_GE(dmSetUint32(cKeyPmIpsecState, 1, 0), 0);
}

std::vector<SshPmInspectTunnel> tunnelsInForce()
{
    std::vector<SshPmInspectTunnel> t(4);
    t.resize((size_t)std::max(pm != nullptr ? ssh_pm_inspect_tunnels(pm, t.data(), (int)t.size()) : 0, 0));
    return t;
}

// A reader of the policy gets its keys masked and writes it back renamed in a session: the
// commit of that session puts the stored keys in the toolkit's tunnel.
TEST_F(Manager, CommitTakesTheStoredKeys)
{
    ikeTunnel();
    ASSERT_EQ(pmActvVantor(), 0);
    ASSERT_TRUE(started());
    std::vector<SshPmInspectTunnel> t = tunnelsInForce();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].presharedKey, 1);

    int error = 0;
    void *s = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    PmIpsecPolicy p;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, &p, sizeof p, 1, 0);
    ASSERT_GE(tmGet(s, &o), 0);
    EXPECT_STREQ(p.keying.ike.localPsk.key, "********");
    EXPECT_STREQ(p.keying.ike.remotePsk.key, "********");
    strcpy(p.name, "renamed");
    ASSERT_EQ(tmSet(s, &o), 0);
    uint32_t on = 1;
    tmFillSessObjUint32(&o, cKeyPmModified, &on, 0, 0);
    ASSERT_EQ(tmSet(s, &o), 0);
    ASSERT_GE(tmCommit(s, &error), 0) << std::hex << error;
    ASSERT_EQ(error, TM_HANDED_OVER);
    // The system manager's event names the session handed over: the commit reads the policy in
    // it; then the session's values are saved.
    uint32_t handed = 0;
    ASSERT_GE(dmGetUint32(mirlKeyTmSessionObject, &handed, 0), 0);
    const uint32_t cleared[2] = {0, 0};
    dmSetStruct(cKeySysMgrReply, cleared, sizeof cleared, 0);
    Event e = {20, 3, 4, handed};
    ASSERT_GE(dmSetStruct(cKeyPmSysMgrEvent, &e, sizeof e, 0), 0);
    EXPECT_TRUE(eventually([] {
        uint32_t r[2] = {};
        return dmGetStruct(cKeySysMgrReply, r, sizeof r, 0) >= 0 && r[0] == 21;
    }));
    tmSaveSessionObjects((void *)(uintptr_t)handed, &error);
    tmDestroySession((void *)(uintptr_t)handed, &error);
    EXPECT_EQ(dmGetUint32Or(cKeyPmPolicyFail, 7, 0), 0u);
    t = tunnelsInForce();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_STREQ(t[0].name, "renamed") << "the session's record is in force";
    EXPECT_EQ(t[0].presharedKey, 1);
    PmIpsecPolicy kept;
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &kept, 0), 0);
    EXPECT_STREQ(kept.keying.ike.localPsk.key, "00112233445566ff");
    EXPECT_EQ(kept.keying.ike.localPsk.length, 16u);
    EXPECT_STREQ(kept.keying.ike.remotePsk.key, "peer secret");
}

} // namespace
