// The agent's own transports and request loop from a second namespace over a veth pair
// (tools/netns-run --pair), with the snmp package's managers: requests over IPv4 and IPv6,
// the agent switched off (only the card itself is served) and on again, a protocol-state change
// that closes and reopens a family and is acknowledged, an oversized datagram dropped.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agentTestSupport.h"
#include "commandRunner.h"
#include "runFolder.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpAgent.h"
#include "snmpEnt.h"
#include "snmpIoLib.h"
#include "snmpTrapd.h"
#include "snmpV3.h"
#include "sockLib.h"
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
        dmEnsure(mirlKeyTcpConfigPasswdAdmin, 17, nullptr);
        dmEnsure(mirlKeySyslogLastClientIP, 47, nullptr);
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

// ---- SNMPv3: the account of snmpV3SetAccount from the far side's managers

const std::string kSysUpTime = ".1.3.6.1.2.1.1.3.0";
const std::string kSysContact = ".1.3.6.1.2.1.1.4.0";

// The SNMPv3 tests' files: the managers' configuration, snmptrapd's, the relay's.
const RunFolder &v3Folder()
{
    static RunFolder folder("snmp-v3-e2e");
    return folder;
}

// An OpenSSL configuration that gives the manager the legacy provider (DES).
std::string legacyConf()
{
    static std::string path;
    if (path.empty()) {
        path = v3Folder() / "openssl-legacy.cnf";
        FILE *f = fopen(path.c_str(), "w");
        if (f != nullptr) {
            fputs(
                "openssl_conf = init\n[init]\nproviders = prov\n[prov]\ndefault = dflt\nlegacy = lgcy\n"
                "[dflt]\nactivate = 1\n[lgcy]\nactivate = 1\n",
                f);
            fclose(f);
        }
    }
    return path;
}

struct V3User {
    std::string name, auth, authPass, priv, privPass;
};
const V3User kShaAes = {"manager", "SHA", "authpass123", "AES", "privpass456"};
const V3User kMd5Des = {"legacy", "MD5", "md5pass1234", "DES", "despass5678"};

std::string v3Args(const V3User &u, const std::string &level = "authPriv", const std::string &context = "Netvora")
{
    std::string a = "-m '' -On -r0 -t2 -v3 -l " + level + " -u " + u.name + " -n " + context;
    if (level != "noAuthNoPriv")
        a += " -a " + u.auth + " -A " + u.authPass;
    if (level == "authPriv")
        a += " -x " + u.priv + " -X " + u.privPass;
    return a;
}

Output v3Run(const std::string &tool, const V3User &u, const std::string &rest, const std::string &level = "authPriv",
             const std::string &context = "Netvora")
{
    return run(farSide() + "env OPENSSL_CONF=" + legacyConf() + " " + tool + " " + v3Args(u, level, context) +
               " 10.77.0.1 " + rest + " 2>&1");
}

// The account, once: SHA and AES from pass phrases, then a second user of MD5 and DES.
void v3AccountsUp()
{
    static bool up;
    if (up)
        return;
    up = true;
    ASSERT_GE(dmSetUint32(cKeySnmpV3PassPhrase, 1, 0), 0);
    ASSERT_GE(dmSetUint32(cKeySnmpV3AuthAlgorithm, 3, 0), 0);
    ASSERT_GE(dmSetUint32(cKeySnmpV3PrivAlgorithm, 3, 0), 0);
    ASSERT_EQ(snmpV3SetAccount(kShaAes.name.c_str(), kShaAes.authPass.c_str(), kShaAes.privPass.c_str()), 0);
    ASSERT_GE(dmSetUint32(cKeySnmpV3AuthAlgorithm, 2, 0), 0);
    ASSERT_GE(dmSetUint32(cKeySnmpV3PrivAlgorithm, 2, 0), 0);
    ASSERT_EQ(snmpV3SetAccount(kMd5Des.name.c_str(), kMd5Des.authPass.c_str(), kMd5Des.privPass.c_str()), 0);
}

TEST(SnmpV3, GetWalkAndSetWithTheAccount)
{
    v3AccountsUp();
    for (const V3User &u : {kShaAes, kMd5Des}) {
        Output g = v3Run("snmpget", u, kSysUpTime);
        ASSERT_EQ(g.status, 0) << u.name << ": " << (g.lines.empty() ? "" : g.lines[0]);
        ASSERT_EQ(g.lines.size(), 1u);
        EXPECT_EQ(g.lines[0].rfind(kSysUpTime + " = Timeticks: ", 0), 0u) << g.lines[0];
        Output w = v3Run("snmpwalk", u, ".1.3.6.1.2.1.1");
        EXPECT_EQ(w.status, 0) << u.name;
        std::string walked;
        for (const std::string &l : w.lines)
            walked += l + "\n";
        EXPECT_GE(w.lines.size(), 3u) << u.name << ": " << walked;
        EXPECT_NE(walked.find(kSysUpTime + " = Timeticks: "), std::string::npos) << walked;
        // GetBulk with repetitions up to the reply's limit: the whole tree, in order
        Output bulk = v3Run("snmpbulkwalk -Cr60", u, ".1");
        EXPECT_EQ(bulk.status, 0) << u.name;
        EXPECT_GT(bulk.lines.size(), w.lines.size()) << u.name;
        std::string contact = "ops-" + u.name;
        Output s = v3Run("snmpset", u, kSysContact + " s " + contact);
        EXPECT_EQ(s.status, 0) << u.name << ": " << (s.lines.empty() ? "" : s.lines[0]);
        Output back = v3Run("snmpget", u, "-Oqv " + kSysContact);
        ASSERT_EQ(back.lines.size(), 1u);
        EXPECT_EQ(back.lines[0], "\"" + contact + "\"");
    }
}

// npCfgPasswd1 is written over SNMPv3 only: the new password, the requester kept, "SET" after;
// npCfgPasswd1Verify checks a password by a Set.
TEST(SnmpV3, AdministratorPassword)
{
    v3AccountsUp();
    const std::string cfg = ".1.3.6.1.4.1.32473.2.4.3.5";
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
    Output s = v3Run("snmpset", kShaAes, cfg + ".29.0 s n3w-Admin");
    ASSERT_EQ(s.status, 0) << (s.lines.empty() ? "" : s.lines[0]);
    EXPECT_EQ(str(mirlKeyTcpConfigPasswdAdmin), "n3w-Admin");
    EXPECT_EQ(str(mirlKeySyslogLastClientIP), "10.77.0.2");
    Output back = v3Run("snmpget", kShaAes, "-Oqv " + cfg + ".29.0 " + cfg + ".28.0");
    ASSERT_EQ(back.lines.size(), 2u);
    EXPECT_EQ(back.lines[0], "\"SET\"");
    EXPECT_EQ(back.lines[1], "\"\"");
    EXPECT_EQ(v3Run("snmpset", kShaAes, cfg + ".28.0 s n3w-Admin").status, 0);
    Output wrong = v3Run("snmpset", kShaAes, cfg + ".28.0 s other");
    EXPECT_NE(wrong.status, 0);
    EXPECT_EQ(str(mirlKeyTcpConfigPasswdAdmin), "n3w-Admin");
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
}

TEST(SnmpV3, EngineIdIsEnterpriseMacAndOneTwo)
{
    v3AccountsUp();
    Output r = v3Run("snmpget", kShaAes, "-Ox .1.3.6.1.6.3.10.2.1.1.0");
    ASSERT_EQ(r.lines.size(), 1u);
    char ent[16];
    snprintf(ent, sizeof ent, "%08X", SNMP_ENTERPRISE);
    std::string hexId;
    for (int i = 0; i < 8; i += 2)
        hexId += std::string(ent + i, 2) + " ";
    EXPECT_NE(r.lines[0].find(hexId + "02 00 00 00 00 01 00 01"), std::string::npos) << r.lines[0];
}

TEST(SnmpV3, RefusalsAreReportedAndCounted)
{
    v3AccountsUp();
    V3User wrongAuth = kShaAes, wrongPriv = kShaAes, unknown = kShaAes, wrongProtocol = kMd5Des;
    wrongProtocol.auth = "SHA";
    wrongAuth.authPass = "not-the-pass";
    wrongPriv.privPass = "not-the-pass";
    unknown.name = "nobody";
    struct Case {
        const char *what;
        V3User user;
        std::string level, context;
        uint32_t *counter;
        const char *says; // what the manager prints
    } const cases[] = {
        {"wrong authentication pass phrase", wrongAuth, "authPriv", "Netvora", &snmpV3Stats.usmStatsWrongDigests,
         "Authentication failure"},
        {"wrong privacy pass phrase", wrongPriv, "authPriv", "Netvora", &snmpV3Stats.usmStatsDecryptionErrors,
         "Decryption error"},
        {"unknown user", unknown, "authPriv", "Netvora", &snmpV3Stats.usmStatsUnknownUserNames, "Unknown user name"},
        {"unknown context", kShaAes, "authPriv", "Other", &snmpV3Stats.snmpUnknownContexts, "context"},
        // below the access entry's authPriv: VACM's answer, which no counter of the RFCs holds
        {"noAuthNoPriv", kShaAes, "noAuthNoPriv", "Netvora", nullptr, "authorizationError"},
        {"an MD5 user asking with SHA", wrongProtocol, "authPriv", "Netvora", &snmpV3Stats.usmStatsWrongDigests,
         "Authentication failure"},
    };
    for (const Case &c : cases) {
        uint32_t unused = 0, *counter = c.counter != nullptr ? c.counter : &unused;
        uint32_t before = __atomic_load_n(counter, __ATOMIC_RELAXED);
        Output r = v3Run("snmpget", c.user, kSysUpTime, c.level, c.context);
        EXPECT_NE(r.status, 0) << c.what;
        std::string all;
        for (const std::string &l : r.lines)
            all += l + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << c.what << ": " << all;
        if (c.counter != nullptr) {
            EXPECT_GT(__atomic_load_n(counter, __ATOMIC_RELAXED), before) << c.what;
        }
    }
    // the service goes on
    EXPECT_EQ(v3Run("snmpget", kShaAes, kSysUpTime).status, 0);
}

// A request replayed after the card's clock stepped 151 s lies outside the time window: the
// answer is the Report usmStatsNotInTimeWindows, counted.
TEST(SnmpV3, ReplayOutsideTheWindowIsReported)
{
    v3AccountsUp();
    std::string trigger = v3Folder() / "replay-now", out = v3Folder() / "replay-answer";
    remove(trigger.c_str());
    remove(out.c_str());
    // the relay runs beside the card (its own host socket) and hands the manager's datagrams on
    ASSERT_EQ(system(("/usr/bin/python3 " SNMP_V3_REPLAY " 10.77.0.1 1161 127.0.0.1 161 " + trigger + " " + out +
                      " > /dev/null 2>&1 &")
                         .c_str()),
              0);
    ASSERT_TRUE(within(10, [] { return run("ss -uln 'sport = :1161'").lines.size() > 1; }));
    Output r = run(farSide() + "snmpget " + v3Args(kShaAes) + " udp:10.77.0.1:1161 " + kSysUpTime);
    ASSERT_EQ(r.status, 0);
    uint32_t before = snmpV3Stats.usmStatsNotInTimeWindows;
    {
        HeldClock held;
        zvkhostClockAdvance(151, 0);
        FILE *f = fopen(trigger.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_TRUE(within(10, [&] { return access(out.c_str(), F_OK) == 0; }));
    }
    std::string answer = run("cat " + out).lines.empty() ? "" : run("cat " + out).lines[0];
    // usmStatsNotInTimeWindows.0 in the Report's var-bind
    EXPECT_NE(answer.find("2b060106030f01010200"), std::string::npos) << answer;
    EXPECT_EQ(snmpV3Stats.usmStatsNotInTimeWindows, before + 1);
}

// An SNMPv3 trap through "all-t" to a target a manager made with snmpset for the SHA/AES user:
// snmptrapd on the far side, which knows the user under the card's engine ID, prints it field
// for field.
TEST(SnmpV3, TrapThroughAllT)
{
    v3AccountsUp();
    uint8_t id[12];
    ASSERT_EQ(getLocalEngineId(id, sizeof id), 12);
    char hexId[25];
    for (int i = 0; i < 12; i++)
        snprintf(hexId + 2 * i, 3, "%02X", id[i]);
    std::string conf = v3Folder() / "snmptrapd-v3.conf", log = v3Folder() / "snmptrapd-v3.log",
                pid = v3Folder() / "snmptrapd-v3.pid";
    {
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "createUser -e 0x%s %s SHA %s AES %s\nauthUser log %s\n", hexId, kShaAes.name.c_str(),
                kShaAes.authPass.c_str(), kShaAes.privPass.c_str(), kShaAes.name.c_str());
        fclose(f);
    }
    remove(log.c_str());
    ASSERT_EQ(run(farSide() + "snmptrapd -f -Lf " + log + " -C -c " + conf + " -p " + pid +
                  " -m '' -On udp:10.77.0.2:16200 > /dev/null 2>&1 &")
                  .status,
              0);
    ASSERT_TRUE(
        within(10, [&] { return run("grep -c 'NET-SNMP version' " + log).lines == std::vector<std::string>{"1"}; }));

    // the target and its parameters, made by a manager (snmpTargetParamsTable, snmpTargetAddrTable)
    const std::string params = ".1.3.6.1.6.3.12.1.3.1.", addr = ".1.3.6.1.6.3.12.1.2.1.", p1 = ".112.49",
                      t1 = ".116.49";
    Output made = v3Run("snmpset", kShaAes,
                        params + "2" + p1 + " i 3 " + params + "3" + p1 + " i 3 " + params + "4" + p1 + " s " +
                            kShaAes.name + " " + params + "5" + p1 + " i 3 " + params + "7" + p1 + " i 4");
    ASSERT_EQ(made.status, 0) << (made.lines.empty() ? "" : made.lines[0]);
    made = v3Run("snmpset", kShaAes,
                 addr + "2" + t1 + " o .1.3.6.1.6.1.1 " + addr + "3" + t1 + " x 0A4D00023F48 " + addr + "6" + t1 +
                     " s 'other all-t' " + addr + "7" + t1 + " s p1 " + addr + "9" + t1 + " i 4");
    ASSERT_EQ(made.status, 0) << (made.lines.empty() ? "" : made.lines[0]);
    // a tag list longer than the record's 32 bytes is refused at its set
    Output longTags = v3Run("snmpset", kShaAes, addr + "6" + t1 + " s " + std::string(33, 'x'));
    EXPECT_NE(longTags.status, 0);
    uint8_t targets[396];
    ASSERT_GE(dmGetStruct(cKeySnmpV3TargetAddrTable, targets, sizeof targets, 0), 0);
    EXPECT_EQ(std::string((const char *)targets, 2), "t1");
    EXPECT_EQ(std::string((const char *)targets + 64, 11), "other all-t");
    SnmpNotify entry;
    ASSERT_EQ(SNMP_Notify_Lookup("all-t", &entry), 0);
    EXPECT_EQ(entry.type, 1);

    const SnmpArc trapOid[] = {1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE, 2, 4, 3, 0, 2};
    auto bind = [](SnmpPkt *pkt, void *) {
        static const SnmpArc name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
        return SNMP_Bind_String(pkt, 0, 9, name, SNMP_TAG_OCTET_STRING, 11, (const uint8_t *)"card-v3-one");
    };
    EXPECT_EQ(SNMP_Send_Notify("all-t", trapOid, 12, 1, bind, nullptr, nullptr), 1);
    // the inform entry selects no trap target
    EXPECT_EQ(SNMP_Send_Notify("all-i", trapOid, 12, 1, bind, nullptr, nullptr), -1);
    std::string ent = ".1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE) + ".2.4.3.0.2";
    EXPECT_TRUE(within(10, [&] { return run("grep -c 'card-v3-one' " + log).lines == std::vector<std::string>{"1"}; }));
    std::string text;
    for (const std::string &l : run("cat " + log).lines)
        text += l + "\n";
    EXPECT_NE(text.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: " + ent), std::string::npos) << text;
    EXPECT_NE(text.find(".1.3.6.1.2.1.1.5.0 = STRING: \"card-v3-one\""), std::string::npos) << text;
    EXPECT_NE(text.find(".1.3.6.1.2.1.1.3.0 = Timeticks:"), std::string::npos) << text;
    // the printer alert's SNMPv3 form reaches the same target through "all-t", field for field
    uint32_t access = 0, delay = 0;
    dmGetUint32(cKeySnmpAccess, &access, 0);
    dmGetUint32(cKeyTrapFilterDelay, &delay, 0);
    ASSERT_GE(dmSetUint32(cKeySnmpAccess, 3, 0), 0); // SNMPv3 only
    ASSERT_GE(dmSetUint32(cKeyTrapFilterDelay, 0, 0), 0);
    sendZvSpm(5, 3, 6, 1, 10003, 3);
    dmSetUint32(cKeySnmpAccess, access, 0);
    dmSetUint32(cKeyTrapFilterDelay, delay, 0);
    EXPECT_TRUE(
        within(10, [&] { return run("grep -c 'INTEGER: 10003' " + log).lines == std::vector<std::string>{"1"}; }));
    text.clear();
    for (const std::string &l : run("cat " + log).lines)
        text += l + "\n";
    EXPECT_NE(text.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.43.18.2.0.1"), std::string::npos) << text;
    for (const char *vb : {".1.3.6.1.2.1.43.18.1.1.2.1.5 = INTEGER: 3", ".1.3.6.1.2.1.43.18.1.1.4.1.5 = INTEGER: 6",
                           ".1.3.6.1.2.1.43.18.1.1.5.1.5 = INTEGER: 1", ".1.3.6.1.2.1.43.18.1.1.6.1.5 = INTEGER: 10003",
                           ".1.3.6.1.2.1.43.18.1.1.7.1.5 = INTEGER: 3"})
        EXPECT_NE(text.find(vb), std::string::npos) << vb << "\n" << text;
    run(farSide() + "sh -c 'kill $(cat " + pid + ")'");
    EXPECT_EQ(v3Run("snmpset", kShaAes, addr + "9" + t1 + " i 6 " + params + "7" + p1 + " i 6").status, 0);
    ASSERT_GE(dmGetStruct(cKeySnmpV3TargetAddrTable, targets, sizeof targets, 0), 0);
    EXPECT_EQ(targets[0], 0);
}

// SNMPv3 informs through "all-i" to snmptrapd, the receiver's engine authoritative: its engine
// ID discovered by the card, the user under that ID (a row with keys localized to it), the
// inform acknowledged and not sent again; with snmptrapd stopped the inform is sent again on
// each time-out of the stepped clock, its retries spent, the error routine told.
namespace {
const char kTrapdEngine[] = "8000123401a2b3c4d5";

int g_informErrors;
int countError(const void *, const void *, SnmpPkt *, void *)
{
    g_informErrors++;
    return 0;
}

SnmpUsmUser remoteUser(const V3User &u, int authProtocol, int privProtocol)
{
    SnmpUsmUser r = {};
    for (int i = 0; i < 9; i++)
        r.engineId[i] = (uint8_t)strtoul(std::string(kTrapdEngine + 2 * i, 2).c_str(), nullptr, 16);
    r.engineIdLength = 9;
    r.name.length = (uint8_t)u.name.size();
    memcpy(r.name.text, u.name.data(), u.name.size());
    r.authProtocol = authProtocol;
    r.privProtocol = privProtocol;
    uint8_t key[20];
    r.authKeyLength = (uint8_t)snmpdV3PasswordToKey(authProtocol, (const uint8_t *)u.authPass.data(),
                                                    (uint32_t)u.authPass.size(), r.engineId, 9, r.authKey);
    if (privProtocol != SNMP_USM_PRIV_NONE) {
        snmpdV3PasswordToKey(authProtocol, (const uint8_t *)u.privPass.data(), (uint32_t)u.privPass.size(), r.engineId,
                             9, key);
        memcpy(r.privKey, key, 16);
        r.privKeyLength = 16;
    }
    r.storage = SNMP_STORAGE_VOLATILE;
    r.status = SNMP_ROW_ACTIVE;
    return r;
}

void setName(SnmpV3Name *n, const std::string &text)
{
    n->length = (uint8_t)text.size();
    memcpy(n->text, text.data(), text.size());
}

// Target parameters for the user at the level, made afresh (volatile).
SnmpTargetParams targetParams(const char *name, const V3User &u, int level)
{
    SnmpTargetParams p = {};
    setName(&p.name, name);
    p.mpModel = 3;
    p.securityModel = SNMP_SEC_MODEL_USM;
    setName(&p.securityName, u.name);
    p.level = level;
    p.storage = SNMP_STORAGE_VOLATILE;
    p.status = SNMP_ROW_ACTIVE;
    snmpdV3RowRemove(SNMP_V3_TARGET_PARAMS, &p);
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_TARGET_PARAMS, &p), 0);
    return p;
}

// A target at 10.77.0.2:port with the tag list under the parameters, made afresh (volatile).
SnmpTargetAddr targetAddr(const char *name, const char *params, uint16_t port, const char *tags,
                          uint32_t timeout = 1500, uint32_t retries = 3)
{
    SnmpTargetAddr t = {};
    setName(&t.name, name);
    t.domain = 1;
    t.addressLength = 6;
    const uint8_t address[6] = {10, 77, 0, 2, (uint8_t)(port >> 8), (uint8_t)port};
    memcpy(t.address, address, 6);
    t.timeout = timeout;
    t.retryCount = retries;
    t.tagListLength = (uint8_t)strlen(tags);
    memcpy(t.tagList, tags, t.tagListLength);
    setName(&t.params, params);
    t.storage = SNMP_STORAGE_VOLATILE;
    t.status = SNMP_ROW_ACTIVE;
    snmpdV3RowRemove(SNMP_V3_TARGET_ADDR, &t);
    EXPECT_EQ(snmpdV3RowAdd(SNMP_V3_TARGET_ADDR, &t), 0);
    return t;
}

// The inform target "ti" (tag "all-i") at 10.77.0.2:16201 under parameters "pi".
void informTarget(const V3User &u, int level, uint32_t timeout, uint32_t retries)
{
    targetParams("pi", u, level);
    targetAddr("ti", "pi", 16201, "all-i", timeout, retries);
}

int sendInform(const char *text)
{
    static std::string value;
    value = text;
    const SnmpArc trapOid[] = {1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE, 2, 4, 3, 0, 2};
    auto bind = [](SnmpPkt *pkt, void *) {
        static const SnmpArc name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
        return SNMP_Bind_String(pkt, 0, 9, name, SNMP_TAG_OCTET_STRING, (uint32_t)value.size(),
                                (const uint8_t *)value.data());
    };
    SnmpNotifyPath path = {nullptr, "Netvora", nullptr, countError, nullptr};
    return SNMP_Send_Notify("all-i", trapOid, 12, 1, bind, nullptr, &path);
}
} // namespace

TEST(SnmpV3, InformThroughAllI)
{
    v3AccountsUp();
    std::string conf = v3Folder() / "snmptrapd-inform.conf", log = v3Folder() / "snmptrapd-inform.log",
                pid = v3Folder() / "snmptrapd-inform.pid";
    {
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "exactEngineID 0x%s\ncreateUser %s SHA %s AES %s\ncreateUser %s MD5 %s DES %s\nauthUser log %s\n"
                "authUser log %s auth\n",
                kTrapdEngine, kShaAes.name.c_str(), kShaAes.authPass.c_str(), kShaAes.privPass.c_str(),
                kMd5Des.name.c_str(), kMd5Des.authPass.c_str(), kMd5Des.privPass.c_str(), kShaAes.name.c_str(),
                kMd5Des.name.c_str());
        fclose(f);
    }
    remove(log.c_str());
    ASSERT_EQ(run(farSide() + "env OPENSSL_CONF=" + legacyConf() + " snmptrapd -f -Lf " + log + " -C -c " + conf +
                  " -p " + pid + " -m '' -On udp:10.77.0.2:16201 > /dev/null 2>&1 &")
                  .status,
              0);
    ASSERT_TRUE(
        within(10, [&] { return run("grep -c 'NET-SNMP version' " + log).lines == std::vector<std::string>{"1"}; }));

    struct Case {
        const char *what;
        V3User user;
        int auth, priv, level;
        uint32_t messages; // the discovery's Get, then the inform
    } const cases[] = {
        {"SHA/AES authPriv", kShaAes, SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, SNMP_SEC_LEVEL_PRIV, 2},
        {"MD5 authNoPriv", kMd5Des, SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, SNMP_SEC_LEVEL_AUTH, 1},
        {"MD5/DES authPriv", kMd5Des, SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, SNMP_SEC_LEVEL_PRIV, 1},
    };
    for (const Case &c : cases) {
        SnmpUsmUser user = remoteUser(c.user, c.auth, c.priv);
        ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &user), 0) << c.what;
        informTarget(c.user, c.level, 1500, 2);
        uint32_t before = snmpStats.snmpOutTraps;
        std::string text = std::string("inform-") + c.user.name + (c.level == SNMP_SEC_LEVEL_PRIV ? "-priv" : "");
        EXPECT_EQ(sendInform(text.c_str()), 1) << c.what;
        EXPECT_TRUE(within(10, [] { return SNMP_Inform_Pending() == 0; })) << c.what;
        EXPECT_TRUE(within(10, [&] {
            return run("grep -c '" + text + "' " + log).lines == std::vector<std::string>{"1"};
        })) << c.what;
        // acknowledged: not sent again (the receiver known from the first case on)
        EXPECT_EQ(snmpStats.snmpOutTraps - before, c.messages) << c.what;
        snmpdV3RowRemove(SNMP_V3_USER, &user);
    }
    std::string text;
    for (const std::string &l : run("cat " + log).lines)
        text += l + "\n";
    std::string ent = ".1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE) + ".2.4.3.0.2";
    EXPECT_NE(text.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: " + ent), std::string::npos) << text;
    EXPECT_NE(text.find(".1.3.6.1.2.1.1.5.0 = STRING: \"inform-manager-priv\""), std::string::npos) << text;
    EXPECT_NE(text.find(".1.3.6.1.2.1.1.3.0 = Timeticks:"), std::string::npos) << text;

    // a user the receiver's engine ID has not: nothing waits, the error routine is told
    g_informErrors = 0;
    EXPECT_EQ(sendInform("inform-nobody"), -1);
    EXPECT_EQ(g_informErrors, 1);
    EXPECT_EQ(SNMP_Inform_Pending(), 0);

    // snmptrapd stopped: sent again after each time-out of 2 s, twice, then given up
    run(farSide() + "sh -c 'kill $(cat " + pid + ")'");
    ASSERT_TRUE(within(10, [] { return run(farSide() + "ss -uln 'sport = :16201'").lines.size() <= 1; }));
    SnmpUsmUser user = remoteUser(kShaAes, SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES);
    ASSERT_EQ(snmpdV3RowAdd(SNMP_V3_USER, &user), 0);
    informTarget(kShaAes, SNMP_SEC_LEVEL_PRIV, 200, 2);
    g_informErrors = 0;
    {
        HeldClock held;
        uint32_t before = snmpStats.snmpOutTraps;
        EXPECT_EQ(sendInform("inform-unanswered"), 1);
        EXPECT_EQ(snmpStats.snmpOutTraps - before, 1u);
        EXPECT_EQ(stepUntil([&] { return snmpStats.snmpOutTraps - before > 1; }, 1800), -1)
            << "sent again before its time-out";
        EXPECT_GE(stepUntil([&] { return snmpStats.snmpOutTraps - before == 2; }, 3000), 0);
        EXPECT_GE(stepUntil([&] { return snmpStats.snmpOutTraps - before == 3; }, 3000), 0);
        EXPECT_GE(stepUntil([] { return SNMP_Inform_Pending() == 0; }, 3000), 0);
        EXPECT_EQ(snmpStats.snmpOutTraps - before, 3u);
        EXPECT_EQ(g_informErrors, 1);
    }
    snmpdV3RowRemove(SNMP_V3_USER, &user);
    SnmpTargetAddr t = {};
    setName(&t.name, "ti");
    SnmpTargetParams p = {};
    setName(&p.name, "pi");
    snmpdV3RowRemove(SNMP_V3_TARGET_ADDR, &t);
    snmpdV3RowRemove(SNMP_V3_TARGET_PARAMS, &p);
}

// The notify, notify filter profile and notify filter tables made and read by a manager
// (snmpset, snmpwalk), their records, and the filter at work on each target: a notification
// goes to a target only when its snmpTrapOID value and every var-bind lie inside the filter
// of the target's parameters.
namespace {
int g_filtered;
int countSent(const void *, const void *, SnmpPkt *, void *)
{
    g_filtered++;
    return 0;
}
int notifyThrough(const char *entry, const SnmpArc *trapOid, int trapOidCount, bool withSysName)
{
    g_filtered = 0;
    auto bind = [](SnmpPkt *pkt, void *) {
        static const SnmpArc name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
        return SNMP_Bind_String(pkt, 0, 9, name, SNMP_TAG_OCTET_STRING, 4, (const uint8_t *)"card");
    };
    SnmpNotifyPath path = {nullptr, "Netvora", countSent, nullptr, nullptr};
    SNMP_Send_Notify(entry, trapOid, trapOidCount, withSysName ? 1 : 0, bind, nullptr, &path);
    return g_filtered;
}
std::string joined(const Output &o)
{
    std::string text;
    for (const std::string &l : o.lines)
        text += l + "\n";
    return text;
}
} // namespace

TEST(SnmpV3, NotifyAndFilterTablesOverSnmp)
{
    v3AccountsUp();
    const std::string notify = ".1.3.6.1.6.3.13.1.1.1.", profile = ".1.3.6.1.6.3.13.1.2.1.",
                      filter = ".1.3.6.1.6.3.13.1.3.1.", n1 = ".110.49", pf = ".112.102",
                      prof1 = ".5.112.114.111.102.49", ent = ".1.3.6.1.4.1." + std::to_string(SNMP_ENTERPRISE);
    // the built-in entries, walked
    Output walk = v3Run("snmpwalk", kShaAes, notify + "3");
    EXPECT_EQ(walk.lines.size(), 10u) << joined(walk);
    EXPECT_NE(joined(walk).find(notify + "3.97.108.108.45.105 = INTEGER: 2"), std::string::npos) << joined(walk);
    // a trap entry of tag "tg1"
    Output made = v3Run("snmpset", kShaAes,
                        notify + "2" + n1 + " s tg1 " + notify + "3" + n1 + " i 1 " + notify + "5" + n1 + " i 4");
    ASSERT_EQ(made.status, 0) << joined(made);
    // a tag longer than the record's 8 bytes is refused at its set
    EXPECT_NE(v3Run("snmpset", kShaAes, notify + "2" + n1 + " s tag-of-nine").status, 0);
    Output back = v3Run("snmpget", kShaAes, "-Oqv " + notify + "2" + n1 + " " + notify + "4" + n1);
    ASSERT_EQ(back.lines.size(), 2u) << joined(back);
    EXPECT_EQ(back.lines[0], "\"tg1\"");
    EXPECT_EQ(back.lines[1], "3"); // nonVolatile
    uint8_t record[10 * 44];
    ASSERT_GE(dmGetStruct(cKeySnmpV3NotifyTable, record, sizeof record, 0), 0);
    EXPECT_NE(std::string((const char *)record, sizeof record).find("tg1"), std::string::npos);

    // the target of tag "tg1" under parameters "pf"
    SnmpTargetParams params = targetParams("pf", kShaAes, SNMP_SEC_LEVEL_PRIV);
    SnmpTargetAddr target = targetAddr("tf", "pf", 16202, "tg1");
    const SnmpArc entTrap[] = {1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE, 2, 4, 3, 0, 2};
    const SnmpArc coldStart[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
    // without a profile nothing is filtered
    EXPECT_EQ(notifyThrough("n1", coldStart, 10, true), 1);

    // profile "prof1" for "pf": the enterprise's subtree and the system group included, the
    // engine-error trap excluded
    made = v3Run("snmpset", kShaAes, profile + "1" + pf + " s prof1 " + profile + "3" + pf + " i 4");
    ASSERT_EQ(made.status, 0) << joined(made);
    made = v3Run("snmpset", kShaAes,
                 filter + "3" + prof1 + ent + " i 1 " + filter + "5" + prof1 + ent + " i 4 " + filter + "3" + prof1 +
                     ".1.3.6.1.2.1.1 i 1 " + filter + "5" + prof1 + ".1.3.6.1.2.1.1 i 4");
    ASSERT_EQ(made.status, 0) << joined(made);
    made = v3Run("snmpset", kShaAes,
                 filter + "3" + prof1 + ent + ".2.4.3.0.3 i 2 " + filter + "5" + prof1 + ent + ".2.4.3.0.3 i 4");
    ASSERT_EQ(made.status, 0) << joined(made);
    // a mask longer than the record's 32 bits is refused
    EXPECT_NE(v3Run("snmpset", kShaAes, filter + "2" + prof1 + ent + " x FFFFFFFFFF").status, 0);
    // a subtree whose compact form is longer than the record's 32 bytes is refused at its set
    std::string deep = ".1.3";
    for (int i = 0; i < 40; i++)
        deep += ".1";
    EXPECT_NE(
        v3Run("snmpset", kShaAes, filter + "3" + prof1 + deep + " i 1 " + filter + "5" + prof1 + deep + " i 4").status,
        0);
    Output filters = v3Run("snmpwalk", kShaAes, filter + "3");
    EXPECT_EQ(filters.lines.size(), 3u) << joined(filters);
    const SnmpArc engineTrap[] = {1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE, 2, 4, 3, 0, 3};
    const SnmpArc otherSystem[] = {1, 3, 6, 1, 2, 1, 1, 9};
    struct Case {
        const char *what;
        const SnmpArc *oid;
        int count;
        bool sysName;
        int sent;
    } const cases[] = {
        {"included trap, included var-bind", entTrap, 12, true, 1},
        {"included trap, no var-binds", entTrap, 12, false, 1},
        {"trap outside every filter", coldStart, 10, false, 0},
        {"trap in an excluded subtree", engineTrap, 12, true, 0},
        {"trap of the system group", otherSystem, 8, true, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(notifyThrough("n1", c.oid, c.count, c.sysName), c.sent) << c.what;
    uint8_t profiles[10 * 68];
    ASSERT_GE(dmGetStruct(cKeySnmpV3NotifyFilterProfileTable, profiles, sizeof profiles, 0), 0);
    EXPECT_NE(std::string((const char *)profiles, sizeof profiles).find("prof1"), std::string::npos);

    // the rows destroyed: the records are as before
    EXPECT_EQ(v3Run("snmpset", kShaAes,
                    filter + "5" + prof1 + ent + " i 6 " + filter + "5" + prof1 + ".1.3.6.1.2.1.1 i 6 " + filter + "5" +
                        prof1 + ent + ".2.4.3.0.3 i 6 " + profile + "3" + pf + " i 6 " + notify + "5" + n1 + " i 6")
                  .status,
              0);
    EXPECT_EQ(v3Run("snmpwalk", kShaAes, filter + "3").lines.size(), 1u); // "No Such Object ..."
    ASSERT_GE(dmGetStruct(cKeySnmpV3NotifyTable, record, sizeof record, 0), 0);
    EXPECT_EQ(std::string((const char *)record, sizeof record).find("tg1"), std::string::npos);
    snmpdV3RowRemove(SNMP_V3_TARGET_ADDR, &target);
    snmpdV3RowRemove(SNMP_V3_TARGET_PARAMS, &params);
}

// A PML object's SNMPv3 form (sendZvSpml) goes through "spml-t" only to the target of the
// destination's address and port: two targets share the tag, each destination reaches its
// own, a destination of neither reaches none.
TEST(SnmpV3, PmlObjectReachesOnlyItsDestination)
{
    v3AccountsUp();
    SnmpTargetParams params = targetParams("ps", kShaAes, SNMP_SEC_LEVEL_PRIV);
    SnmpTargetAddr targets[2] = {targetAddr("sa", "ps", 16210, "spml-t"), targetAddr("sb", "ps", 16211, "spml-t")};
    uint32_t access = 0;
    dmGetUint32(cKeySnmpAccess, &access, 0);
    ASSERT_GE(dmSetUint32(cKeySnmpAccess, 1, 0), 0);
    TrapVarBind vb = {};
    const uint32_t name[] = {1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE, 2, 3, 9, 4, 2, 1, 1, 6, 2, 0};
    vb.nameCount = 17;
    memcpy(vb.name, name, sizeof name);
    vb.tag = SNMP_TAG_INTEGER;
    vb.integer = 7;
    struct Case {
        const char *what;
        uint16_t port;
        uint32_t reached;
    } const cases[] = {{"the first target's port", 16210, 1}, {"the second's", 16211, 1}, {"neither", 16212, 0}};
    for (const Case &c : cases) {
        struct rtos_sockaddr_in to = {};
        to.sin_len = sizeof to;
        to.sin_family = RTOS_AF_INET;
        to.sin_port = (uint16_t)(c.port >> 8 | c.port << 8);
        const uint8_t far[4] = {10, 77, 0, 2};
        memcpy(&to.sin_addr, far, 4);
        uint32_t before = snmpStats.snmpOutTraps;
        sendZvSpml(&vb, &to, RTOS_AF_INET);
        EXPECT_EQ(snmpStats.snmpOutTraps - before, c.reached) << c.what;
    }
    dmSetUint32(cKeySnmpAccess, access, 0);
    for (SnmpTargetAddr &t : targets)
        snmpdV3RowRemove(SNMP_V3_TARGET_ADDR, &t);
    snmpdV3RowRemove(SNMP_V3_TARGET_PARAMS, &params);
}

// snmpusm of the SHA/AES user: a clone made and its keys changed (USM then takes the new pass
// phrases: the new user has no group, so VACM answers authorizationError), a user that would be
// the fourth not permanent one refused, the clone deleted again.
TEST(SnmpV3, UsmCloneChangeAndLimit)
{
    v3AccountsUp();
    auto usm = [](const std::string &rest) {
        Output r = run(farSide() + "snmpusm " + v3Args(kShaAes) + " 10.77.0.1 " + rest + " 2>&1");
        std::string text;
        for (const std::string &l : r.lines)
            text += l + "\n";
        return std::make_pair(r.status, text);
    };
    auto made = usm("create clone1 " + kShaAes.name);
    ASSERT_EQ(made.first, 0) << made.second;
    V3User clone = kShaAes;
    clone.name = "clone1";
    // the clone has the manager's keys
    Output asClone = v3Run("snmpget", clone, kSysUpTime);
    EXPECT_NE(asClone.lines.empty() ? std::string() : asClone.lines[0], std::string()) << "no answer";
    auto authChanged = usm("passwd -Ca " + kShaAes.authPass + " clonepass-a1 clone1");
    EXPECT_EQ(authChanged.first, 0) << authChanged.second;
    auto privChanged = usm("passwd -Cx " + kShaAes.privPass + " clonepass-x2 clone1");
    EXPECT_EQ(privChanged.first, 0) << privChanged.second;
    clone.authPass = "clonepass-a1";
    clone.privPass = "clonepass-x2";
    std::string text;
    for (const std::string &l : v3Run("snmpget", clone, kSysUpTime).lines)
        text += l + "\n";
    EXPECT_NE(text.find("authorizationError"), std::string::npos) << text;
    V3User old = clone;
    old.authPass = kShaAes.authPass;
    text.clear();
    for (const std::string &l : v3Run("snmpget", old, kSysUpTime).lines)
        text += l + "\n";
    EXPECT_NE(text.find("Authentication failure"), std::string::npos) << text;
    // manager, legacy and clone1 are three: a fourth is refused, nothing stored
    auto fourth = usm("create fourth " + kShaAes.name); // snmpusm prints the error, its exit status stays 0
    EXPECT_NE(fourth.second.find("resourceUnavailable"), std::string::npos) << fourth.second;
    uint8_t record[216];
    ASSERT_GE(dmGetStruct(cKeySnmpV3UsmUserTable, record, sizeof record, 0), 0);
    std::string names;
    for (int i = 0; i < 3; i++)
        names += std::string((const char *)record + 72 * i, record[72 * i + 68]) + " ";
    EXPECT_EQ(names.find("fourth"), std::string::npos) << names;
    EXPECT_NE(names.find("clone1"), std::string::npos) << names;
    auto gone = usm("delete clone1");
    EXPECT_EQ(gone.first, 0) << gone.second;
    ASSERT_GE(dmGetStruct(cKeySnmpV3UsmUserTable, record, sizeof record, 0), 0);
    names.clear();
    for (int i = 0; i < 3; i++)
        names += std::string((const char *)record + 72 * i, record[72 * i + 68]) + " ";
    EXPECT_EQ(names.find("clone1"), std::string::npos) << names;
}

// snmpvacm: a read-only group for a user cloned with snmpusm: its Get is answered, its Set is
// refused; the rows reach their records.
TEST(SnmpV3, VacmReadOnlyGroup)
{
    v3AccountsUp();
    auto tool = [](const std::string &name, const std::string &rest) {
        Output r = run(farSide() + name + " " + v3Args(kShaAes) + " 10.77.0.1 " + rest + " 2>&1");
        std::string text;
        for (const std::string &l : r.lines)
            text += l + "\n";
        return std::make_pair(r.status, text);
    };
    auto made = tool("snmpusm", "create reader " + kShaAes.name);
    ASSERT_EQ(made.first, 0) << made.second;
    auto group = tool("snmpvacm", "createSec2Group 3 reader ReadOnly");
    EXPECT_EQ(group.first, 0) << group.second;
    auto access = tool("snmpvacm", "createAccess ReadOnly Netvora 3 3 1 root none root");
    EXPECT_EQ(access.first, 0) << access.second;
    V3User reader = kShaAes;
    reader.name = "reader";
    Output g = v3Run("snmpget", reader, kSysUpTime);
    ASSERT_EQ(g.lines.size(), 1u);
    EXPECT_EQ(g.lines[0].rfind(kSysUpTime + " = Timeticks: ", 0), 0u) << g.lines[0];
    std::string text;
    for (const std::string &l : v3Run("snmpset", reader, kSysContact + " s nope").lines)
        text += l + "\n";
    EXPECT_NE(text.find("authorizationError"), std::string::npos) << text;
    // the rows are in their records
    uint8_t groups[204], accessRec[516];
    ASSERT_GE(dmGetStruct(cKeySnmpV3SecToGroupTable, groups, sizeof groups, 0), 0);
    ASSERT_GE(dmGetStruct(cKeySnmpV3AccessTable, accessRec, sizeof accessRec, 0), 0);
    std::string groupNames((const char *)groups, sizeof groups), accessNames((const char *)accessRec, sizeof accessRec);
    EXPECT_NE(groupNames.find("ReadOnly"), std::string::npos);
    EXPECT_NE(accessNames.find("ReadOnly"), std::string::npos);
    EXPECT_EQ(tool("snmpvacm", "deleteAccess ReadOnly Netvora 3 3").first, 0);
    EXPECT_EQ(tool("snmpvacm", "deleteSec2Group 3 reader").first, 0);
    EXPECT_EQ(tool("snmpusm", "delete reader").first, 0);
    ASSERT_GE(dmGetStruct(cKeySnmpV3AccessTable, accessRec, sizeof accessRec, 0), 0);
    EXPECT_EQ(std::string((const char *)accessRec, sizeof accessRec).find("ReadOnly"), std::string::npos);
}
