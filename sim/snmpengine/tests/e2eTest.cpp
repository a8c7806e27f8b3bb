// The engine over real UDP against the managers and the trap receiver of the snmp and
// snmptrapd packages, in a network namespace of its own: the test agent serves the test MIB
// on port 161 from "tSnmpd"; traps leave from port 30000.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vslTaskLib.h"

#include "engineUp.h"
#include "runFolder.h"
#include "snmpEngine.h"
#include "snmpIo.h"
#include "testAgent.h"
#include "testMib.h"

namespace {

struct Output {
    int status;
    std::string out;
};

// A manager's command with its standard output and error, without the tools' notes about their
// persistent folder (its first run makes what it lacks there and says so).
Output run(const std::string &command)
{
    Output r = {-1, ""};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char line[8192];
    while (fgets(line, sizeof line, p) != nullptr)
        if (strncmp(line, "Created directory: ", 19) != 0)
            r.out += line;
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string kAgent = " -On -r0 -t3 127.0.0.1 ";
std::string mgr(const char *tool, const char *version, const char *community = "public")
{
    return std::string(tool) + " -m '' " + version + " -c " + community + kAgent;
}

const std::string T = ".1.3.6.1.3.77";

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

int32_t g_informs[8];
int g_informCount;
void informReply(int32_t id)
{
    if (g_informCount < 8)
        __atomic_store_n(&g_informs[g_informCount++], id, __ATOMIC_SEQ_CST);
}

class AgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        engineTestPlatformUp();
        ASSERT_EQ(testMibRegister(), 0);
        snmpdInformReplyInstall(informReply);
        ASSERT_EQ(testAgentPrepare(), 0);
        ASSERT_EQ(snmpdInit(), 0);
        ASSERT_EQ(testAgentWaitReady(10 * 100), 0);
    }
    void TearDown() override
    {
        // the receive loop ends by itself: its task is not deleted inside select
        testAgentStop();
        for (int i = 0; i < 300 && taskNameToId("tSnmpd") != -1; i++)
            taskDelay(1);
        EXPECT_EQ(taskNameToId("tSnmpd"), -1);
        snmpdShutdown();
        snmpdInformReplyInstall(nullptr);
        testMibRemove();
        EXPECT_EQ(snmpdMemoryInUse(), 0u);
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);

class Managers : public ::testing::Test {
protected:
    void SetUp() override { testMibReset(); }
};

std::string walkLines(const char *version, const std::string &prefix)
{
    std::string out;
    for (const std::string &l : lines(run(mgr("snmpwalk", version) + prefix).out))
        out += l + "\n";
    return out;
}

TEST_F(Managers, GetAnswersEachVersionsWay)
{
    struct Case {
        const char *version;
        std::string oids;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"-v2c",
         T + ".1.1.0 " + T + ".1.2.0 " + T + ".1.3.0 " + T + ".1.9.0 " + T + ".1.10.0 " + T + ".1.11.0 " + T +
             ".1.12.0 " + T + ".1.13.0",
         0,
         T + ".1.1.0 = STRING: \"engine test agent\"\n" + T + ".1.2.0 = Counter32: 4294967295\n" + T +
             ".1.3.0 = INTEGER: -5\n" + T + ".1.9.0 = IpAddress: 192.0.2.7\n" + T + ".1.10.0 = OID: " + T + ".99\n" +
             T + ".1.11.0 = Timeticks: (4242) 0:00:42.42\n" + T + ".1.12.0 = Gauge32: 7\n" + T +
             ".1.13.0 = Counter64: 4294967297\n"},
        {"-v2c", T + ".2.1.2.5 " + T + ".3.3.1.0", 0,
         T + ".2.1.2.5 = STRING: \"fifth\"\n" + T + ".3.3.1.0 = Counter32: 31\n"},
        {"-v2c", T + ".1.5.0 " + T + ".1.1.1", 0,
         T + ".1.5.0 = No Such Object available on this agent at this OID\n" + T +
             ".1.1.1 = No Such Instance currently exists at this OID\n"},
        {"-v1", T + ".1.1.0 " + T + ".2.1.3.2", 0,
         T + ".1.1.0 = STRING: \"engine test agent\"\n" + T + ".2.1.3.2 = Gauge32: 200\n"},
        // the manager sends the request again without the failed object
        {"-v1", T + ".1.1.0 " + T + ".1.5.0", 2,
         "Error in packet\nReason: (noSuchName) There is no such variable name in this MIB.\nFailed object: " + T +
             ".1.5.0\n" + T + ".1.1.0 = STRING: \"engine test agent\"\n"},
        {"-v1", T + ".1.13.0", 2,
         "Error in packet\nReason: (noSuchName) There is no such variable name in this MIB.\nFailed object: " + T +
             ".1.13.0\n"},
    };
    for (const Case &c : cases) {
        Output r = run(mgr("snmpget", c.version) + c.oids);
        EXPECT_EQ(r.status, c.status) << c.oids;
        std::string got;
        for (const std::string &l : lines(r.out))
            got += l + "\n";
        EXPECT_EQ(got, c.out) << c.version << " " << c.oids;
    }
}

TEST_F(Managers, ALeafAnswering100PassesItUnchanged)
{
    testMibSetBusy(true);
    for (const char *v : {"-v1", "-v2c"}) {
        Output r = run(mgr("snmpget", v) + T + ".5.0");
        EXPECT_EQ(r.status, 2) << v;
        // the managers know no name for status 100
        EXPECT_EQ(lines(r.out), (std::vector<std::string>{"Error in packet", "Reason: Unknown Error",
                                                          "Failed object: " + T + ".5.0"}))
            << v;
    }
}

TEST_F(Managers, GetNextInEachVersion)
{
    struct Case {
        const char *version;
        std::string oids;
        int status;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"-v2c",
         T + ".1.12.0 " + T + ".3.4.0 " + T + ".4.0",
         0,
         {T + ".1.13.0 = Counter64: 4294967297", T + ".4.0 = INTEGER: 4", T + ".5.0 = INTEGER: 0"}},
        {"-v2c",
         T + ".5.0",
         0,
         {T + ".5.0 = No more variables left in this MIB View (It is past the end of the MIB tree)"}},
        // SNMPv1 passes over the Counter64 (UInteger32 is shown without a type name)
        {"-v1", T + ".1.12.0 " + T + ".3.4.0", 0, {T + ".1.14.0 = 4000000000", T + ".4.0 = INTEGER: 4"}},
        {"-v1",
         T + ".5.0",
         2,
         {"Error in packet.", "Reason: (noSuchName) There is no such variable name in this MIB.",
          "Failed object: " + T + ".5.0"}},
    };
    for (const Case &c : cases) {
        Output r = run(mgr("snmpgetnext", c.version) + c.oids);
        EXPECT_EQ(r.status, c.status) << c.oids;
        EXPECT_EQ(lines(r.out), c.out) << c.version << " " << c.oids;
    }
}

TEST_F(Managers, WalksAndBulkWalksEndCleanly)
{
    const std::string table = T + ".2.1.1.1 = INTEGER: 1\n" + T + ".2.1.1.2 = INTEGER: 2\n" + T +
                              ".2.1.1.5 = INTEGER: 5\n" + T + ".2.1.2.1 = STRING: \"first\"\n" + T +
                              ".2.1.2.2 = STRING: \"second\"\n" + T + ".2.1.2.5 = STRING: \"fifth\"\n" + T +
                              ".2.1.3.1 = Gauge32: 100\n" + T + ".2.1.3.2 = Gauge32: 200\n" + T +
                              ".2.1.3.5 = Gauge32: 500\n";
    // the subtree leaf starts over after its last instance: the walk still ends
    const std::string subtree = T + ".3.1.0 = INTEGER: 11\n" + T + ".3.2.0 = STRING: \"proxy\"\n" + T +
                                ".3.3.1.0 = Counter32: 31\n" + T + ".3.4.0 = OID: " + T + ".3.4\n";
    for (const char *v : {"-v1", "-v2c"}) {
        EXPECT_EQ(walkLines(v, T + ".2"), table) << v;
        EXPECT_EQ(walkLines(v, T + ".3"), subtree) << v;
        Output r = run(mgr("snmpwalk", v) + T + ".3");
        EXPECT_EQ(r.status, 0) << v;
    }
    std::string v1 = walkLines("-v1", T + ".1"), v2 = walkLines("-v2c", T + ".1");
    EXPECT_EQ(lines(v1).size(), 13u); // without the write-only leaf and the Counter64
    EXPECT_EQ(lines(v2).size(), 14u);
    EXPECT_EQ(v1.find("Counter64"), std::string::npos);
    EXPECT_NE(v2.find(T + ".1.13.0 = Counter64: 4294967297"), std::string::npos);
    EXPECT_EQ(v2.find(T + ".1.5.0"), std::string::npos);
    // bulk walks see the same
    for (const std::string &prefix : {T + ".1", T + ".2", T + ".3", T}) {
        Output b = run(mgr("snmpbulkwalk", "-v2c -Cr25") + prefix);
        EXPECT_EQ(b.status, 0) << prefix;
        std::string got;
        for (const std::string &l : lines(b.out))
            got += l + "\n";
        EXPECT_EQ(got, walkLines("-v2c", prefix)) << prefix;
    }
    // the whole test MIB, to the end of the view
    std::vector<std::string> all = lines(walkLines("-v2c", T));
    ASSERT_EQ(all.size(), 14u + 9 + 4 + 2 + 1);
    EXPECT_EQ(all.back(), T + ".5.0 = No more variables left in this MIB View (It is past the end of the MIB tree)");
    // values at the edges of the BER length forms walk as they are
    for (int32_t length : {127, 128, 255, 256}) {
        testMibSetBigLength(length);
        for (const char *v : {"-v1", "-v2c"}) {
            std::vector<std::string> got = lines(walkLines(v, T + ".1"));
            EXPECT_EQ(got.size(), std::string(v) == "-v1" ? 13u : 14u) << v << " " << length;
            const std::string big = T + ".1.7.0 = STRING: \"" + std::string((size_t)length, 'x') + "\"";
            EXPECT_NE(std::find(got.begin(), got.end(), big), got.end()) << v << " " << length;
        }
    }
}

TEST_F(Managers, ABulkReplyIsCutToFit)
{
    testMibSetBigLength(1300);
    Output r = run(mgr("snmpbulkget", "-v2c -Cn0 -Cr22") + T + ".1.6.0");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> got = lines(r.out);
    // 1300 bytes and five small var-binds fit in 1447 bytes; the sixth would not
    ASSERT_EQ(got.size(), 6u) << r.out;
    const std::string big = T + ".1.7.0 = STRING: \"xxxxxxxxx";
    EXPECT_EQ(got[0].substr(0, big.size()), big);
    EXPECT_EQ(got[5], T + ".1.12.0 = Gauge32: 7");
}

TEST_F(Managers, ARepliesOverTheLimitIsTooBig)
{
    testMibSetBigLength(1390); // the managers' request ids take four bytes
    Output fits = run(mgr("snmpget", "-v2c") + T + ".1.7.0");
    EXPECT_EQ(fits.status, 0);
    testMibSetBigLength(1398);
    for (const char *v : {"-v1", "-v2c"}) {
        Output r = run(mgr("snmpget", v) + T + ".1.7.0");
        EXPECT_EQ(r.status, 2) << v;
        EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                    "Error in packet", "Reason: (tooBig) Response message would have been too large."}))
            << v;
    }
}

TEST_F(Managers, SetInEachVersion)
{
    struct Case {
        const char *version;
        std::string args;
        int status;
        std::vector<std::string> out;
        int32_t number;
        std::string name;
    };
    const Case cases[] = {
        {"-v2c",
         T + ".1.3.0 i 42 " + T + ".1.4.0 s lab-3 " + T + ".3.2.0 s abc",
         0,
         {T + ".1.3.0 = INTEGER: 42", T + ".1.4.0 = STRING: \"lab-3\"", T + ".3.2.0 = STRING: \"abc\""},
         42,
         "lab-3"},
        {"-v1", T + ".1.3.0 i -7", 0, {T + ".1.3.0 = INTEGER: -7"}, -7, "bench"},
        {"-v2c",
         T + ".1.3.0 i 42 " + T + ".1.1.0 s x",
         2,
         {"Error in packet.", "Reason: notWritable (That object does not support modification)",
          "Failed object: " + T + ".1.1.0"},
         -5,
         "bench"},
        {"-v1",
         T + ".1.3.0 i 42 " + T + ".1.1.0 s x",
         2,
         {"Error in packet.", "Reason: (noSuchName) There is no such variable name in this MIB.",
          "Failed object: " + T + ".1.1.0"},
         -5,
         "bench"},
        {"-v2c",
         T + ".1.3.0 s x",
         2,
         {"Error in packet.", "Reason: wrongType (The set datatype does not match the data type the agent expects)",
          "Failed object: " + T + ".1.3.0"},
         -5,
         "bench"},
        {"-v1",
         T + ".1.3.0 s x",
         2,
         {"Error in packet.", "Reason: (badValue) The value given has the wrong type or length.",
          "Failed object: " + T + ".1.3.0"},
         -5,
         "bench"},
    };
    for (const Case &c : cases) {
        testMibReset();
        Output r = run(mgr("snmpset", c.version, "private") + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(lines(r.out), c.out) << c.version << " " << c.args;
        EXPECT_EQ(testMibNumber(), c.number) << c.args;
        EXPECT_EQ(testMibName(), c.name) << c.args;
    }
    // the read community may not write: no answer at all
    Output r = run(mgr("snmpset", "-v2c", "public") + T + ".1.3.0 i 1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Timeout"), std::string::npos) << r.out;
}

TEST_F(Managers, ASetFailingAtItsThirdVarBindUndoesTheFirstTwoAndSkipsTheHook)
{
    for (const char *v : {"-v2c", "-v1"}) {
        testMibReset();
        Output r =
            run(mgr("snmpset", v, "private") + T + ".2.1.2.1 s changed " + T + ".1.3.0 i 42 " + T + ".1.6.0 i 1");
        EXPECT_EQ(r.status, 2) << v;
        std::string reason =
            std::string(v) == "-v2c" ? "Reason: commitFailed" : "Reason: (genError) A general failure occured";
        EXPECT_EQ(lines(r.out),
                  (std::vector<std::string>{"Error in packet.", reason, "Failed object: " + T + ".1.6.0"}))
            << v;
        EXPECT_EQ(testMibLabel(1), "first") << v;
        EXPECT_EQ(testMibNumber(), -5) << v;
        EXPECT_EQ(testMibHookCalls(), 0u) << v;
    }
    Output ok = run(mgr("snmpset", "-v2c", "private") + T + ".2.1.2.1 s changed " + T + ".1.3.0 i 42");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(testMibHookCalls(), 1u);
    EXPECT_EQ(testMibLabel(1), "changed");
}

// ---- traps and informs to snmptrapd

class TrapReceiver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<RunFolder>("snmptrapd");
        ASSERT_TRUE(folder_->ready());
        dir_ = folder_->path();
        std::ofstream conf(dir_ + "/snmptrapd.conf");
        conf << "authCommunity log public\n"
                "format1 V1 community=%u enterprise=%N agent=%a generic=%w specific=%q uptime=%T %V|%v\\n\n"
                "format2 V2 community=%u %V|%v\\n\n";
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("snmptrapd", "snmptrapd", "-f", "-Lo", "-C", "-c", (dir_ + "/snmptrapd.conf").c_str(), "-On", "-n",
                   "-m", "", "-M", "/dev/null", "udp:127.0.0.1:162", (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(waitFor("NET-SNMP version")) << output();
    }
    static void TearDownTestSuite()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        folder_.reset();
    }
    static std::string output()
    {
        std::ifstream in(dir_ + "/out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool waitFor(const std::string &text)
    {
        for (int i = 0; i < 500; i++) {
            if (output().find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    static std::string line(const std::string &start)
    {
        for (const std::string &l : lines(output()))
            if (l.rfind(start, 0) == 0)
                return l;
        return "";
    }
    static std::unique_ptr<RunFolder> folder_;
    static std::string dir_;
    static pid_t pid_;
};
std::unique_ptr<RunFolder> TrapReceiver::folder_;
std::string TrapReceiver::dir_;
pid_t TrapReceiver::pid_;

std::vector<uint8_t> trapDestination()
{
    std::vector<uint8_t> a(16, 0);
    a[0] = 16;
    a[1] = 2;
    a[3] = 162;
    a[4] = 127;
    a[7] = 1;
    return a;
}

const SnmpArc kEnterprise[] = {1, 3, 6, 1, 3, 77, 9, 1};

int bindTwo(SnmpPkt *pkt, void *)
{
    const SnmpArc a[] = {1, 3, 6, 1, 3, 77, 1, 3, 0}, b[] = {1, 3, 6, 1, 3, 77, 1, 4, 0};
    if (SNMP_Bind_Integer(pkt, 0, 9, a, 42) != 0)
        return -1;
    return SNMP_Bind_String(pkt, 1, 9, b, SNMP_TAG_OCTET_STRING, 5, (const uint8_t *)"hello");
}

TEST_F(TrapReceiver, AnSnmpV1TrapFromTheTrapSenderArrivesFieldForField)
{
    std::vector<uint8_t> dest = trapDestination();
    const void *dests[] = {dest.data()};
    const uint8_t agent[4] = {192, 0, 2, 9};
    ASSERT_EQ(snmpdTrapSend(6, 1, dests, nullptr, 0, 6, (const uint8_t *)"public", kEnterprise, 8, agent, 6, 17, 2,
                            bindTwo, nullptr, nullptr),
              1);
    ASSERT_TRUE(waitFor("V1 community=public")) << output();
    std::string l = line("V1 ");
    const std::string head =
        "V1 community=public enterprise=" + T + ".9.1 agent=192.0.2.9 generic=6 specific=.17 uptime=";
    ASSERT_EQ(l.substr(0, head.size()), head) << l;
    std::string rest = l.substr(head.size());
    size_t space = rest.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_LE(atoi(rest.substr(0, space).c_str()), 60000); // hundredths of a second since the engine started
    EXPECT_EQ(rest.substr(space + 1), T + ".1.3.0 = INTEGER: 42|" + T + ".1.4.0 = STRING: \"hello\"");
}

void sendBuilt(int pdu, int32_t id)
{
    const SnmpArc upTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0}, trapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0},
                  trap[] = {1, 3, 6, 1, 3, 77, 9, 0, 2}, name[] = {1, 3, 6, 1, 3, 77, 1, 3, 0};
    SnmpPkt *pkt = SNMP_Create_Request2(pdu, SNMP_VERSION_2C, 6, (const uint8_t *)"public", id, 3, 0, 0);
    ASSERT_NE(pkt, nullptr);
    ASSERT_EQ(SNMP_Bind_Unsigned_Integer(pkt, 0, 9, upTime, SNMP_TAG_TIMETICKS, 1234), 0);
    ASSERT_EQ(SNMP_Bind_Object_ID(pkt, 1, 11, trapOid, 9, trap), 0);
    ASSERT_EQ(SNMP_Bind_Integer(pkt, 2, 9, name, pdu == SNMP_PDU_TRAP2 ? 7 : 8), 0);
    SnmpEBuffer eb = {};
    ASSERT_EQ(SNMP_Encode_Packet(pkt, &eb), 0);
    std::vector<uint8_t> dest = trapDestination();
    int kind = 6;
    EXPECT_EQ(snmpIoWrite(&kind, eb.start, (int)eb.length, dest.data(), nullptr), (int)eb.length);
    EBufferClean(&eb);
    SNMP_Free(pkt);
}

TEST_F(TrapReceiver, AnSnmpV2cTrapAndAnInformFromTheBuildersArrive)
{
    g_informCount = 0;
    sendBuilt(SNMP_PDU_TRAP2, 5001);
    sendBuilt(SNMP_PDU_INFORM, 5002);
    ASSERT_TRUE(waitFor(T + ".1.3.0 = INTEGER: 8")) << output();
    std::vector<std::string> v2;
    for (const std::string &l : lines(output()))
        if (l.rfind("V2 ", 0) == 0)
            v2.push_back(l);
    const std::string body =
        "V2 community=public .1.3.6.1.2.1.1.3.0 = Timeticks: (1234) 0:00:12.34|"
        ".1.3.6.1.6.3.1.1.4.1.0 = OID: " +
        T + ".9.0.2|" + T + ".1.3.0 = INTEGER: ";
    ASSERT_EQ(v2.size(), 2u) << output();
    EXPECT_EQ(v2[0], body + "7");
    EXPECT_EQ(v2[1], body + "8");
    // the receiver answered the inform; the answer reached the engine's inform-reply routine
    for (int i = 0; i < 300 && __atomic_load_n(&g_informCount, __ATOMIC_SEQ_CST) == 0; i++)
        taskDelay(1);
    ASSERT_EQ(g_informCount, 1);
    EXPECT_EQ(g_informs[0], 5002);
}

} // namespace
