// The agent's own transports and request loop from a second namespace over a veth pair
// (tools/netns-run --pair), with the snmp package's managers: requests over IPv4 and IPv6,
// the agent switched off (only the card itself is served) and on again, a protocol-state change
// that closes and reopens a family and is acknowledged, an oversized datagram dropped.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agentTestSupport.h"
#include "commandRunner.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpEnt.h"
#include "snmpIoLib.h"
#include "steppedClock.h"
#include "vslTaskLib.h"

namespace {

struct Output {
    int status;
    std::vector<std::string> lines;
};

// The managers run through the command helper, started before the card's sockets exist.
Output run(const std::string &command)
{
    CommandOutput o = commandRun(command);
    Output r = {o.status, {}};
    std::istringstream in(o.text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            r.lines.push_back(line);
    return r;
}

std::string farSide()
{
    const char *netns = getenv("ZVK_NETNS_RUN");
    return std::string(netns != nullptr ? netns : "false") + " --far ";
}

const std::string kEnt = ".1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE);
const std::string kSetName = kEnt + ".2.15.1.1.0";

// snmpget of the set community's leaf: true when it answers "NOT_SET" or "SET".
bool answers(const std::string &agent, bool far = true, const char *version = "-v2c")
{
    Output r = run((far ? farSide() : std::string()) + "snmpget -m '' -On -r0 -t1 " + version + " -c public " + agent +
                   " " + kSetName);
    return r.status == 0 && r.lines.size() == 1 && r.lines[0].rfind(kSetName + " = STRING: ", 0) == 0;
}

// Each look may take a manager's whole time-out: the deadline is real time.
bool within(double seconds, const std::function<bool()> &cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// The other owners' objects the loop reads and acknowledges.
uint32_t g_tcpState = 1, g_ipv6State = 1, g_tcpAck, g_ipv6Ack, g_other[8], g_stackState = 1, g_fips;
uint32_t g_novAck, g_dlcAck, g_atkAck;
uint8_t g_mac[6] = {0x02, 0, 0, 0, 0, 1};

class LoopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(getenv("ZVK_NETNS_FAR_PID"), nullptr) << "runs under tools/netns-run --pair";
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_EQ(system("ip addr add 10.77.0.1/24 dev card0 && ip -6 addr add fd77::1/64 dev card0 nodad"), 0);
        ASSERT_EQ(system((farSide() + "ip -6 addr add fd77::2/64 dev far0 nodad").c_str()), 0);
        agentPlatformUp();
        struct Key {
            uint32_t key;
            uint32_t *variable;
        } const keys[] = {
            {0x08090003u, &g_tcpState}, {0x08090035u, &g_ipv6State},  {0x08090007u, &g_tcpAck},
            {0x08090036u, &g_ipv6Ack},  {0x08090001u, &g_other[0]},   {0x08090002u, &g_other[1]},
            {0x08090004u, &g_other[2]}, {0x08011024u, &g_stackState}, {0x88430052u, &g_fips},
            {0x080C0009u, &g_other[3]}, {0x08090005u, &g_novAck},     {0x08090006u, &g_dlcAck},
            {0x08090008u, &g_atkAck},
        };
        for (const Key &k : keys)
            dmCreateUint32(k.key, dmGetDefault, dmSetDefault, nullptr, *k.variable, k.variable, 1);
        dmCreateStruct(0x900C0000u, dmGetDefault, dmSetDefault, nullptr, g_mac, sizeof g_mac, g_mac, 1);
        ASSERT_EQ(snmpdInit(), 0);
        ASSERT_TRUE(within(10, [] { return taskNameToId("snmpw3") != -1; }));
        ASSERT_TRUE(within(10, [] { return answers("10.77.0.1"); }));
    }
    void TearDown() override
    {
        // the receive loop ends by itself: its task is not deleted inside select
        snmpIoStop();
        for (int i = 0; i < 300 && taskNameToId("tSnmpd") != -1; i++)
            taskDelay(1);
        EXPECT_EQ(taskNameToId("tSnmpd"), -1);
        snmpdShutdown();
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new LoopEnvironment);

TEST(RequestLoop, AnswersOverIpv4AndIpv6)
{
    for (const char *version : {"-v1", "-v2c"}) {
        EXPECT_TRUE(answers("10.77.0.1", true, version)) << version;
        EXPECT_TRUE(answers("udp6:[fd77::1]", true, version)) << version;
    }
    // the card itself over loopback
    EXPECT_TRUE(answers("127.0.0.1", false));
    EXPECT_GE(snmpSendOKCounter, 5u);
}

// snmpInBadCommunityNames as a manager reads it.
long badCommunities()
{
    Output r = run(farSide() + "snmpget -m '' -On -Oqv -r0 -t1 -v2c -c public 10.77.0.1 .1.3.6.1.2.1.11.4.0");
    return r.status == 0 && r.lines.size() == 1 ? std::stol(r.lines[0]) : -1;
}

TEST(RequestLoop, AWrongCommunityIsCountedInTheSnmpGroup)
{
    long before = badCommunities();
    ASSERT_GE(before, 0);
    Output r = run(farSide() + "snmpget -m '' -On -r0 -t1 -v2c -c wrong 10.77.0.1 " + kSetName);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Timeout: No Response from 10.77.0.1."}));
    EXPECT_EQ(badCommunities(), before + 1);
}

// A manager on a link-local address gets its reply through the card's first interface that is
// not the loopback.
TEST(RequestLoop, AnswersALinkLocalManager)
{
    std::string address;
    ASSERT_TRUE(within(10, [&] {
        Output r = run("ip -6 -o addr show dev card0 scope link -tentative");
        if (r.lines.empty())
            return false;
        std::istringstream in(r.lines[0]);
        std::string word;
        while (in >> word)
            if (word == "inet6" && in >> address)
                break;
        address = address.substr(0, address.find('/'));
        return !address.empty();
    }));
    ASSERT_TRUE(
        within(10, [] { return !run(farSide() + "ip -6 -o addr show dev far0 scope link -tentative").lines.empty(); }));
    EXPECT_TRUE(answers("udp6:[" + address + "%far0]"));
}

TEST(RequestLoop, SwitchedOffServesOnlyTheCardItself)
{
    ASSERT_GE(dmSetUint32(cKeySNMPEnableDisable, 0, 0), 0);
    EXPECT_TRUE(within(5, [] { return !answers("10.77.0.1"); }));
    EXPECT_FALSE(answers("udp6:[fd77::1]"));
    EXPECT_TRUE(answers("127.0.0.1", false));
    {
        // reopening waits three seconds of the card's clock before the link-level family
        HeldClock held;
        ASSERT_GE(dmSetUint32(cKeySNMPEnableDisable, 1, 0), 0);
        ASSERT_GE(stepUntil([] { return snmpAppleSocket >= 0; }, 5000, 10), 0); // opened before the wait
        EXPECT_EQ(stepUntil([] { return snmpLlcSocket >= 0; }, 2900, 100, 5), -1);
        EXPECT_GE(stepUntil([] { return snmpLlcSocket >= 0; }, 3000, 100, 5), 0);
    }
    EXPECT_TRUE(within(10, [] { return answers("10.77.0.1"); }));
    EXPECT_TRUE(answers("udp6:[fd77::1]"));
    EXPECT_GE(snmpNovellSocket, 0);
    EXPECT_GE(snmpAppleSocket, 0);
}

// The far side's manager of the other families (familyPeer.py): its one line.
std::string peer(const std::string &arguments)
{
    Output r = run(farSide() + "/usr/bin/python3 " SNMP_FAMILY_PEER " " + arguments);
    return r.status == 0 && r.lines.size() == 1 ? r.lines[0] : "exit " + std::to_string(r.status);
}

// A protocol state's change closes or opens its family's socket and is acknowledged.
void protocolState(uint32_t key, uint32_t value, const uint32_t &ack, const int &handle)
{
    uint32_t before = ack;
    ASSERT_GE(dmSetUint32(key, value, 0), 0);
    EXPECT_TRUE(within(5, [&] { return ack == before + 1; })) << std::hex << key;
    EXPECT_EQ(handle >= 0, value == 1) << std::hex << key;
}

// IPX and AppleTalk in their UDP carriage and 802.2 frames to the card's MAC with SAP 0xF8,
// from the far side: a Get answered on each, to the sender's address; the link level's
// canonical header comes back on the reply that it led; a datagram over 2048 bytes is dropped.
TEST(RequestLoop, IpxAppleTalkAndLinkLevelAnswer)
{
    const struct {
        uint32_t key;
        const uint32_t &ack;
        const int &handle;
    } families[] = {{0x08090001u, g_novAck, snmpNovellSocket},
                    {0x08090004u, g_atkAck, snmpAppleSocket},
                    {0x08090002u, g_dlcAck, snmpLlcSocket}};
    for (const auto &f : families) // 0 before: 1 reopens, 0 closes, 1 opens
        for (uint32_t value : {1u, 0u, 1u})
            protocolState(f.key, value, f.ack, f.handle);
    uint32_t llc = snmpLlcCounter, ipx = snmpNovellCounter, atalk = snmpAppleCounter;
    uint32_t parseErrors = snmpStats.snmpInASNParseErrs;
    const struct {
        std::string arguments, answer;
    } cases[] = {
        {"llc far0 02:00:00:00:00:01 --lead", "answer 64 lead=1 to=self from=02:00:00:00:00:01 ssap=0xf8 ctrl=3"},
        {"llc far0 02:00:00:00:00:01", "answer 64 lead=0 to=self from=02:00:00:00:00:01 ssap=0xf8 ctrl=3"},
        {"llc far0 02:00:00:00:00:02 --lead --wait 1", "none"}, // another station
        {"ipx 10.77.0.1", "answer 64 lead=0 to=0/10.77.0.2/"},
        {"atalk 10.77.0.1", "answer 64 lead=0 to=4660/42/200 from=0/0/8 udp=37128"},
        {"ipx 10.77.0.1 --size 2048 --wait 1", "none"}, // taken in: trailing bytes are malformed
        {"atalk 10.77.0.1 --size 2048 --wait 1", "none"},
        {"ipx 10.77.0.1 --size 2049 --wait 1", "none"}, // dropped undecoded
        {"atalk 10.77.0.1 --size 2049 --wait 1", "none"},
    };
    for (const auto &c : cases) {
        std::string got = peer(c.arguments);
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.arguments;
    }
    // closed again: nothing answers
    for (const auto &f : families)
        protocolState(f.key, 0, f.ack, f.handle);
    for (const char *arguments :
         {"llc far0 02:00:00:00:00:01 --wait 1", "ipx 10.77.0.1 --wait 1", "atalk 10.77.0.1 --wait 1"})
        EXPECT_EQ(peer(arguments), "none") << arguments;
    // what the agent took in, a while after the last datagram: the answered requests and those
    // of 2048 bytes
    EXPECT_TRUE(within(5,
                       [&] {
                           return snmpLlcCounter == llc + 2 && snmpNovellCounter == ipx + 2 &&
                                  snmpAppleCounter == atalk + 2 && snmpStats.snmpInASNParseErrs == parseErrors + 2;
                       }))
        << snmpLlcCounter - llc << " " << snmpNovellCounter - ipx << " " << snmpAppleCounter - atalk << " "
        << snmpStats.snmpInASNParseErrs - parseErrors;
}

TEST(RequestLoop, ProtocolStateChangesReopenAndAreAcknowledged)
{
    uint32_t acks = g_tcpAck, acks6 = g_ipv6Ack;
    ASSERT_GE(dmSetUint32(0x08090003u, 0, 0), 0);
    EXPECT_TRUE(within(5, [&] { return g_tcpAck == acks + 1; }));
    EXPECT_FALSE(answers("10.77.0.1"));
    EXPECT_TRUE(answers("udp6:[fd77::1]"));
    ASSERT_GE(dmSetUint32(0x08090003u, 1, 0), 0);
    EXPECT_TRUE(within(5, [&] { return g_tcpAck == acks + 2; }));
    EXPECT_TRUE(answers("10.77.0.1"));
    // IPv6 becoming 1 twice leaves one pair of sockets
    for (int i = 1; i <= 2; i++) {
        g_ipv6State = 0;
        ASSERT_GE(dmSetUint32(0x08090035u, 1, 0), 0);
        EXPECT_TRUE(within(5, [&] { return g_ipv6Ack == acks6 + (uint32_t)i; }));
    }
    EXPECT_TRUE(answers("udp6:[fd77::1]"));
    // the stack's state becoming 0 changes nothing
    ASSERT_GE(dmSetUint32(0x08011024u, 0, 0), 0);
    usleep(200 * 1000);
    EXPECT_TRUE(answers("10.77.0.1"));
    dmSetUint32(0x08011024u, 1, 0);
    EXPECT_TRUE(within(10, [] { return answers("10.77.0.1"); }));
}

TEST(RequestLoop, OversizedDatagramIsDroppedUndecoded)
{
    uint32_t received = snmpIpCounter, parseErrors = snmpStats.snmpInASNParseErrs;
    Output r = run(farSide() +
                   "python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                   "s.sendto(b'0' * 2049, ('10.77.0.1', 161))\"");
    ASSERT_EQ(r.status, 0);
    usleep(200 * 1000);
    EXPECT_TRUE(answers("10.77.0.1"));
    EXPECT_EQ(snmpIpCounter, received + 1);
    EXPECT_EQ(snmpStats.snmpInASNParseErrs, parseErrors);
}

} // namespace
