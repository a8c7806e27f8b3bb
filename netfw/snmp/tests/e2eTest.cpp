// The agent from a second namespace over a veth pair (tools/netns-run --pair), with the
// managers of the snmp package: reads of the community group in SNMPv1 and SNMPv2c, writes
// refused without a set community or with a wrong one, a write with the set community that
// marks its source, and an undo that puts a community and its source back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "agentTestSupport.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "e2eAgent.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpEnt.h"
#include "vslTaskLib.h"

namespace {

struct Output {
    int status;
    std::vector<std::string> lines;
};

Output run(const std::string &command)
{
    Output r = {-1, {}};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(text);
    std::string line;
    // the tools' notes about their persistent folder (a first run makes what it lacks) are not
    // their answer
    while (std::getline(in, line))
        if (!line.empty() && line.rfind("Created directory: ", 0) != 0)
            r.lines.push_back(line);
    return r;
}

const std::string kEnt = ".1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE);
const std::string kSetName = kEnt + ".2.15.1.1.0", kGetName = kEnt + ".2.15.1.2.0", kFailing = kEnt + ".99.20.0";

// A manager's command on the far side of the veth.
std::string far(const char *tool, const char *version, const std::string &community)
{
    const char *netns = getenv("ZVK_NETNS_RUN");
    return std::string(netns != nullptr ? netns : "false") + " --far " + tool + " -m '' -On -r0 -t1 " + version +
           " -c '" + community + "' 10.77.0.1 ";
}

// A leaf whose set fails after its test passed: the Set is undone.
void failingTest(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { testproc_good(pkt, vb); }
void failingSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    setproc_error(pkt, vb, SNMP_ERR_COMMITFAILED);
}
void failingGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { getproc_got_int32(pkt, vb, 0); }

class AgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(getenv("ZVK_NETNS_FAR_PID"), nullptr) << "runs under tools/netns-run --pair";
        ASSERT_EQ(system("ip addr add 10.77.0.1/24 dev card0"), 0);
        agentUp();
        SnmpArc oid[] = {SNMP_ENT_ARCS, 99, 20};
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_INTEGER;
        leaf.get = failingGet;
        leaf.test = failingTest;
        leaf.set = failingSet;
        ASSERT_EQ(snmpdLeafAdd(9, oid, &leaf), 0);
        ASSERT_EQ(e2eAgentPrepare(), 0);
        ASSERT_EQ(snmpdInit(), 0);
        ASSERT_EQ(e2eAgentWaitReady(10 * sysClkRateGet()), 0);
    }
    void TearDown() override
    {
        // the receive loop ends by itself: its task is not deleted inside select
        e2eAgentStop();
        for (int i = 0; i < 300 && taskNameToId("tSnmpd") != -1; i++)
            taskDelay(1);
        EXPECT_EQ(taskNameToId("tSnmpd"), -1);
        snmpdShutdown();
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);

class Managers : public ::testing::Test {
protected:
    void SetUp() override { agentReset(); }
};

std::string line(const std::string &name, const std::string &text) { return name + " = STRING: \"" + text + "\""; }

TEST_F(Managers, ReadSetOrNotSetInBothVersions)
{
    for (const char *version : {"-v1", "-v2c"}) {
        agentReset();
        Output r = run(far("snmpget", version, "public") + kSetName + " " + kGetName);
        EXPECT_EQ(r.status, 0) << version;
        EXPECT_EQ(r.lines, (std::vector<std::string>{line(kSetName, "NOT_SET"), line(kGetName, "NOT_SET")})) << version;
        ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "adm1n", 0), 0);
        r = run(far("snmpget", version, "public") + kSetName + " " + kGetName);
        EXPECT_EQ(r.lines, (std::vector<std::string>{line(kSetName, "SET"), line(kGetName, "NOT_SET")})) << version;
        r = run(far("snmpwalk", version, "adm1n") + kEnt + ".2.15");
        EXPECT_EQ(r.lines, (std::vector<std::string>{line(kSetName, "SET"), line(kGetName, "NOT_SET")})) << version;
    }
}

TEST_F(Managers, WritesNeedTheSetCommunityAndAnUndoPutsItBack)
{
    const std::vector<std::string> timeout = {"Timeout: No Response from 10.77.0.1"};
    // no set community: nobody writes, and each attempt counts
    uint32_t bad = snmpStats.snmpInBadCommunityNames;
    for (const char *community : {"public", "vostrank"}) {
        Output r = run(far("snmpset", "-v2c", community) + kGetName + " s reader");
        EXPECT_EQ(r.lines, timeout) << community;
    }
    EXPECT_EQ(snmpStats.snmpInBadCommunityNames - bad, 2u);
    EXPECT_EQ(u32(cKeyAuthTrapEvent), 1u);
    // a wrong one is refused and counted too
    ASSERT_EQ(dmSetString(mirlKeySnmpSetCommunity, "adm1n", 0), 0);
    bad = snmpStats.snmpInBadCommunityNames;
    EXPECT_EQ(run(far("snmpset", "-v1", "admin") + kGetName + " s reader").lines, timeout);
    EXPECT_EQ(snmpStats.snmpInBadCommunityNames - bad, 1u);
    // the right one writes; the community's source becomes 2
    EXPECT_EQ(u32(cKeySnmpGetCommunitySource), 1u);
    Output r = run(far("snmpset", "-v1", "adm1n") + kGetName + " s reader");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{line(kGetName, "reader")}));
    EXPECT_EQ(u32(cKeySnmpGetCommunitySource), 2u);
    r = run(far("snmpget", "-v2c", "reader") + kGetName);
    EXPECT_EQ(r.lines, (std::vector<std::string>{line(kGetName, "SET")}));
    // a Set whose other var-bind fails after its set: the set community and its source come back
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 1u);
    r = run(far("snmpset", "-v2c", "adm1n") + kSetName + " s n3w " + kFailing + " i 1");
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Error in packet.");
    EXPECT_EQ(r.lines.at(1), "Reason: commitFailed");
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 1u);
    EXPECT_EQ(run(far("snmpset", "-v2c", "n3w") + kGetName + " s other").lines, timeout);
    r = run(far("snmpset", "-v2c", "adm1n") + kSetName + " s n3w");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(u32(cKeySnmpSetCommunitySource), 2u);
    EXPECT_EQ(run(far("snmpset", "-v2c", "n3w") + kGetName + " s other").status, 0);
}

} // namespace
