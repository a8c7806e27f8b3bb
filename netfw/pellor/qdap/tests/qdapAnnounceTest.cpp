// The agent's task against the test's management server (tests/qdapServer.py, python3 ssl) in a
// network namespace whose hosts file gives the server's well-known name two addresses: the
// announcement and its request on the wire, its syslog lines at rsyslog, a refusal, trusted
// authentication with the test's CA, handshakes that fail against openssl s_server, a silent
// server on the stepped clock, an unreachable manual address, and the switch-off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys5F.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "eventually.h"
#include "pmlAccess.h"
#include "qdapAgent.h"
#include "runFolder.h"
#include "securityLib.h"
#include "steppedClock.h"
#include "tcpSyslog.h"

// The printer's PML as the agent reads it: the product name, the serial number, and a get-next
// of 1.1 that answers.
extern "C" int pmlAccessGet(const uint32_t *oid, int count, int, void *buffer, int size, uint32_t, int)
{
    const char *text = count == 4 && oid[2] == 3 && oid[3] == 2   ? "QV LaserPrinter 4100"
                       : count == 4 && oid[2] == 3 && oid[3] == 3 ? "CN12345678"
                                                                  : nullptr;
    if (text == nullptr)
        return -1;
    int n = (int)strlen(text) + 2;
    if (n > size)
        return -2;
    ((uint8_t *)buffer)[0] = 0;
    ((uint8_t *)buffer)[1] = 106;
    memcpy((uint8_t *)buffer + 2, text, (size_t)n - 2);
    return n;
}

extern "C" int pmlAccessNext(uint32_t *oid, int *count, int *type, void *buffer, int size, uint32_t, int)
{
    if (size < 4)
        return -2;
    oid[2] = 1;
    oid[3] = 1;
    *count = 4;
    *type = 8;
    memset(buffer, 0, 4);
    return 4;
}

namespace {

RunFolder *g_dir;
std::vector<std::string> g_pids;
uint32_t g_u32[16];
unsigned char g_items[3][SEC_ITEM_MAX];

std::string sh(const std::string &command)
{
    CommandOutput out = commandRun(command);
    EXPECT_EQ(out.status, 0) << command << "\n" << out.text;
    return out.text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> requests()
{
    std::vector<std::string> out;
    std::istringstream in(readFile(g_dir->path() + "/requests"));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The syslog lines rsyslog has written since the mark (each datagram's raw text on a line).
constexpr int kSyslogPort = 5514;
size_t g_syslogMark;

std::vector<std::string> syslogLines()
{
    std::vector<std::string> out;
    std::string all = readFile(g_dir->path() + "/syslog");
    std::istringstream in(all.size() > g_syslogMark ? all.substr(g_syslogMark) : "");
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

int syslogCount(const std::string &line)
{
    int n = 0;
    for (const std::string &l : syslogLines())
        n += l == line;
    return n;
}

// Marks the end of what rsyslog has written: a line of the test's own, sent until rsyslog has
// written it. What the card sent before it is before the mark.
bool syslogMark()
{
    static int n;
    const std::string probe = "<13> test: mark " + std::to_string(++n);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSyslogPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t at = std::string::npos;
    for (int k = 0; k < 150 && at == std::string::npos; k++) {
        sendto(s, probe.data(), probe.size(), 0, (const sockaddr *)&to, sizeof to);
        eventually([&] { return (at = readFile(g_dir->path() + "/syslog").find(probe + "\n")) != std::string::npos; },
                   200);
    }
    close(s);
    if (at != std::string::npos)
        g_syslogMark = at + probe.size() + 1;
    return at != std::string::npos;
}

std::string syslogText()
{
    std::string all;
    for (const std::string &line : syslogLines())
        all += line + "\n";
    return all;
}

// A line of the card's syslog client at the severity (facility lpr).
std::string logLine(int severity, const std::string &text)
{
    return "<" + std::to_string(48 + severity) + "> printer: " + text;
}
const std::string kSuccess = logLine(4, "Device assessment with configuration server success");
const std::string kFailure = logLine(6, "Device assessment with configuration server failed");

// A peer started in the background by the command (which echoes its process id); ended with
// stopPeer or at the end of the run.
std::string startPeer(const std::string &command)
{
    std::string pid = sh("cd " + g_dir->path() + " && { " + command + " & echo $!; }");
    pid.erase(pid.find_last_not_of("\n") + 1);
    g_pids.push_back(pid);
    return pid;
}

void stopPeer(const std::string &pid) { commandRun("kill " + pid); }

void mode(const std::string &m) { std::ofstream(g_dir->path() + "/mode") << m << "\n"; }

QdapAddrRecord status()
{
    QdapAddrRecord r = {};
    dmGetStruct(cKeyQdapAgentCurrentStatus, &r, sizeof r, 0);
    return r;
}

bool statusIs(QdapStatus s) { return status().value == (uint32_t)s; }

void u32(uint32_t key, uint32_t value, int slot)
{
    ASSERT_EQ(dmCreateUint32(key, dmGetDefault, dmSetDefault, nullptr, value, &g_u32[slot], 1), 0);
}

void item(uint32_t key, const std::string &der, int slot)
{
    static const unsigned char none[1] = {0};
    ASSERT_EQ(dmCreateUniCode(key, dmGetDefault, dmSetDefault, nullptr, none, 1, SEC_ITEM_MAX, g_items[slot], 1), 0);
    if (!der.empty()) {
        ASSERT_GE(dmSetUniCode(key, (const unsigned char *)der.data(), (uint32_t)der.size(), 0), 0);
    }
}

// Switched off: status 1 (again and again until the task, which may be starting, sees it).
void switchOff()
{
    ASSERT_TRUE(eventually(
        [] {
            if (statusIs(QdapStatus::Disabled))
                return true;
            dmSetUint32(cKeyQvDapAnnounceState, 1, 0);
            dmSetUint32(cKeyQvDapAnnounceState, 0, 0);
            return eventually([] { return statusIs(QdapStatus::Disabled); }, 2000);
        },
        30000));
}

// A new announcement: the switch off and on again.
void announce()
{
    switchOff();
    std::remove((g_dir->path() + "/requests").c_str());
    ASSERT_GE(dmSetUint32(cKeyQvDapAnnounceState, 1, 0), 0);
}

class QdapAnnounce : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        g_dir = new RunFolder("qdap");
        ASSERT_TRUE(g_dir->ready());
        const std::string d = g_dir->path();
        sh("cd " + d + " && printf 'subjectAltName=DNS:" QDAP_TEST_SERVER_NAME "\\n' > san.ext" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=QdapTestCA -days 2" +
           " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=" +
           QDAP_TEST_SERVER_NAME " 2>/dev/null && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key" +
           " -CAcreateserial -out srv.pem -days 2 -extfile san.ext 2>/dev/null" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout card.key -out card.pem -subj /CN=card -days 2" +
           " 2>/dev/null && openssl x509 -in card.pem -outform DER -out card.der" +
           " && openssl rsa -in card.key -outform DER -out card.key.der 2>/dev/null" +
           " && openssl x509 -in ca.pem -outform DER -out ca.der" +
           " && printf 'subjectAltName=DNS:other.mgmt.example\\n' > other.ext" +
           " && openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj /CN=other.mgmt.example" +
           " 2>/dev/null && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem" +
           " -days 2 -extfile other.ext 2>/dev/null");
        // The syslog peer: rsyslog over UDP, each line's raw text on a line of its own.
        std::ofstream(d + "/rsyslog.conf")
            << "global(workDirectory=\"" << d << "\")\n"
            << "module(load=\"imudp\")\ninput(type=\"imudp\" address=\"127.0.0.1\" port=\"" << kSyslogPort << "\")\n"
            << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << d << "/syslog\" template=\"raw\")\n";
        startPeer("rsyslogd -n -f " + d + "/rsyslog.conf -i " + d + "/rsyslog.pid > rsyslog.out 2>&1");
        ASSERT_TRUE(syslogMark()) << readFile(d + "/rsyslog.out");
        for (const char *address : {"127.0.0.2", "127.0.0.3"})
            startPeer(std::string(QDAP_TEST_PYTHON " " QDAP_TEST_SERVER " --address ") + address +
                      " --cert srv.pem --key srv.key --dir . > server-" + address + ".out 2>&1");
        ASSERT_TRUE(eventually(
            [&] {
                return access((d + "/ready.127.0.0.2").c_str(), F_OK) == 0 &&
                       access((d + "/ready.127.0.0.3").c_str(), F_OK) == 0;
            },
            30000))
            << readFile(d + "/server-127.0.0.2.out");
        // The keys of other modules that the agent reads, as a running card has them.
        u32(mirlKeyTcpConfigTCPIPState, 1, 0);
        u32(mirlKeyInterfaceState, 3, 1);
        u32(cKeyBpState, 4, 2);
        u32(cKeyBpPeriphIdentified, 1, 3);
        u32(cKeyXip2PrinterWebPort, 8080, 4);
        u32(cKeyVoraWebPepriperalPrivateWSStatus, 2, 5);
        u32(mirlKeySSLEncryptStrength, 0, 6);
        u32(mirlKeyFipsMode, 0, 7);
        u32(mirlKeySSLProtocolType, 14, 8);
        u32(mirlKeySSLAllowLegacyReneg, 0, 9);
        u32(mirlKeyTcpConfigTCPIPv6State, 0, 10);
        u32(cKeySuTCPState, 1, 11);
        const uint32_t ip = htonl(0x7F000001u);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigIP, 4, &ip), 0);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 33, "lab-3"), 0);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigPasswdAdmin, 17, "secret"), 0);
        const uint8_t mac[16] = {0, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        ASSERT_EQ(dmEnsure(mirlKeyInterfaceDefaultMacAddress, sizeof mac, mac), 0);
        ASSERT_EQ(dmEnsure(mirlKeyTcpConfigIPv6Addrs, 24, nullptr), 0);
        item(mirlKeySSLCertificate, readFile(d + "/card.der"), 0);
        item(mirlKeySSLKeys, readFile(d + "/card.key.der"), 1);
        item(mirlKeyTLSTrustedCACertificate, "", 2);
        // The card's syslog client sends to rsyslog, every line (no limit a minute).
        ASSERT_EQ(syslogInit(), 0);
        ASSERT_GE(dmSetIpAddr(mirlKeySyslogServerId, htonl(INADDR_LOOPBACK), 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kSyslogPort, 0), 0);
        ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 0, 0), 0);
        ASSERT_EQ(createSslMutex(), 0);
        ASSERT_EQ(qdapAgentCreateDmKeys(), 0);
        ASSERT_EQ(qdapAgentAppInit(), 0);
        ASSERT_NE(qdapAgentAppActv(), -1) << "the task not started"; // a task id may read negative
        // The task started with the stack, the link and the printer up announces without a
        // change to start it.
        ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Succeeded); }, 60000)) << status().value;
        EXPECT_EQ(requests().size(), 1u);
    }
    static void TearDownTestSuite()
    {
        dmSetUint32(cKeyQvDapAnnounceState, 0, 0);
        for (const std::string &pid : g_pids)
            stopPeer(pid);
        delete g_dir;
        g_dir = nullptr;
    }
    void SetUp() override
    {
        // Off first: a settings change while on would start an announcement of its own.
        switchOff();
        mode("answer 0");
        dmSetString(cKeyQvDapManualServer, "", 0);
        dmSetUint32(cKeyQvDapRequireTrustedAuth, 0, 0);
        caStored(false);
        ASSERT_TRUE(syslogMark());
    }
    static void caStored(bool stored)
    {
        static const unsigned char none[1] = {0};
        std::string der = readFile(g_dir->path() + "/ca.der");
        ASSERT_GE(stored ? dmSetUniCode(mirlKeyTLSTrustedCACertificate, (const unsigned char *)der.data(),
                                        (uint32_t)der.size(), 0)
                         : dmSetUniCode(mirlKeyTLSTrustedCACertificate, none, 1, 0),
                  0);
    }
};

TEST_F(QdapAnnounce, AnnouncesToTheFirstResolvedAddress)
{
    announce();
    ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Succeeded); }, 60000)) << status().value;
    EXPECT_STREQ(status().text, "127.0.0.2");
    std::vector<std::string> got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("127.0.0.2 ok ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("03f9=QV LaserPrinter 4100,0401=0011223344AA,0402=127.0.0.1,0404=CN12345678,0406=lab-3"),
              std::string::npos)
        << got[0];
}

// The outcome in the status and in the syslog: accepted, an answer longer than its 12 bytes
// (the rest left unread), refused.
TEST_F(QdapAnnounce, OutcomeInTheStatusAndTheSyslog)
{
    struct Case {
        const char *mode;
        QdapStatus status;
        const std::string &line, &notLine;
    } cases[] = {
        {"answer 0", QdapStatus::Succeeded, kSuccess, kFailure},
        {"long", QdapStatus::Succeeded, kSuccess, kFailure},
        {"answer 1", QdapStatus::Failed, kFailure, kSuccess},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        switchOff();
        ASSERT_TRUE(syslogMark());
        mode(c.mode);
        announce();
        ASSERT_TRUE(eventually([&] { return statusIs(c.status); }, 60000)) << status().value;
        EXPECT_EQ(requests().size(), 1u);
        EXPECT_TRUE(eventually([&] { return syslogCount(c.line) == 1; }, 20000)) << syslogText();
        EXPECT_EQ(syslogCount(c.notLine), 0) << syslogText();
    }
}

// The password digest goes only to a server whose certificate the stored CA verified: with
// trusted authentication on; with it off (every certificate accepted) never, CA or not.
TEST_F(QdapAnnounce, DigestOnlyToAServerTheStoredCaVerified)
{
    const std::string digest =
        "0456=" + sh("printf '\\000secret' | openssl dgst -sha256 -r | cut -c1-64 | tr -d '\\n' | tr a-f A-F");
    ASSERT_EQ(digest.size(), 69u) << digest;
    struct Case {
        uint32_t trusted;
        bool ca, sent;
    } cases[] = {{1, true, true}, {0, true, false}, {0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << " ca " << c.ca);
        switchOff();
        caStored(c.ca);
        ASSERT_GE(dmSetUint32(cKeyQvDapRequireTrustedAuth, c.trusted, 0), 0);
        announce();
        ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Succeeded); }, 60000)) << status().value;
        std::vector<std::string> got = requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind("127.0.0.2 ok ", 0), 0u) << got[0];
        if (c.sent)
            EXPECT_NE(got[0].find(digest), std::string::npos) << got[0] << "\n" << digest;
        else
            EXPECT_EQ(got[0].find("0456="), std::string::npos) << got[0];
    }
}

// openssl s_server at the manual address, its handshake failing: about 5 s later the resolved
// address, and no second attempt on the first.
TEST_F(QdapAnnounce, FailedHandshakeMovesOnToTheNextAddress)
{
    struct Case {
        const char *what, *address, *options;
        uint32_t trusted;
    } cases[] = {
        {"a certificate for another name", "127.0.0.4", "-cert other.pem -key other.key", 1},
        {"TLS 1.1 only", "127.0.0.5", "-cert srv.pem -key srv.key -tls1_1 -cipher DEFAULT@SECLEVEL=0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        switchOff();
        ASSERT_TRUE(syslogMark());
        const std::string out = g_dir->path() + "/s_server-" + c.address + ".out";
        const std::string pid = startPeer(std::string("openssl s_server -www -accept ") + c.address + ":3329 " +
                                          c.options + " > " + out + " 2>&1");
        ASSERT_TRUE(eventually([&] { return readFile(out).find("ACCEPT") != std::string::npos; }, 30000))
            << readFile(out);
        caStored(c.trusted == 1);
        ASSERT_GE(dmSetUint32(cKeyQvDapRequireTrustedAuth, c.trusted, 0), 0);
        ASSERT_GE(dmSetString(cKeyQvDapManualServer, c.address, 0), 0);
        long stepped;
        {
            HeldClock held;
            announce();
            stepped = stepUntil([] { return statusIs(QdapStatus::Succeeded); }, 60000, 250, 20);
        }
        stopPeer(pid);
        ASSERT_GE(stepped, 4500) << status().value << "\n" << syslogText();
        EXPECT_LE(stepped, 20000);
        EXPECT_STREQ(status().text, "127.0.0.2");
        ASSERT_TRUE(eventually([] { return syslogCount(kSuccess) == 1; }, 20000)) << syslogText();
        const std::string at = std::string(" to server ") + c.address + " port 3329 ";
        EXPECT_EQ(syslogCount(logLine(6, "TCP connect" + at + "successful")), 1) << syslogText();
        EXPECT_EQ(syslogCount(logLine(4, "SSL connect" + at + "failed")), 1) << syslogText();
    }
}

TEST_F(QdapAnnounce, TrustedAuthenticationWithoutCaStopsBeforeAnyConnection)
{
    ASSERT_GE(dmSetUint32(cKeyQvDapRequireTrustedAuth, 1, 0), 0);
    announce();
    ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::NoCaCertificate); }, 20000)) << status().value;
    // Nothing goes out, however long the agent is left.
    HeldClock held;
    EXPECT_EQ(stepUntil([] { return !requests().empty(); }, 600000, 30000), -1);
    EXPECT_TRUE(statusIs(QdapStatus::NoCaCertificate));
    for (const std::string &line : syslogLines())
        EXPECT_EQ(line.find(" to server "), std::string::npos) << line;
}

TEST_F(QdapAnnounce, UnreachableManualAddressThenDns)
{
    HeldClock held;
    ASSERT_GE(dmSetString(cKeyQvDapManualServer, "10.9.9.9", 0), 0);
    announce();
    // Four TCP attempts about 5 s apart, then the resolved address (about 22 s stepped). A step
    // that comes before the agent has armed its next wait is lost to it, so each step is looked
    // at for 20 ms, and the upper bound is for an agent that goes on trying well past four.
    long stepped = stepUntil([] { return statusIs(QdapStatus::Succeeded); }, 60000, 500, 20);
    ASSERT_GE(stepped, 15000) << status().value;
    EXPECT_LE(stepped, 35000);
    EXPECT_STREQ(status().text, "127.0.0.2");
}

int linesFrom(const char *address)
{
    int n = 0;
    for (const std::string &line : requests())
        n += line.rfind(std::string(address) + " ok ", 0) == 0;
    return n;
}

TEST_F(QdapAnnounce, SilentServerTimesOutRetriesFourTimesThenTheNextAddressAndSwitchOffResets)
{
    HeldClock held;
    mode("silent");
    announce();
    ASSERT_TRUE(eventually([] { return linesFrom("127.0.0.2") == 1; }, 30000));
    // The read times out after 120 s; the next attempt comes 300 s later.
    // (Under load a step can come before the agent waits: the upper bound is loose.)
    long stepped = stepUntil([] { return linesFrom("127.0.0.2") == 2; }, 700000, 5000, 10);
    EXPECT_GE(stepped, 415000);
    EXPECT_LE(stepped, 700000);
    // Four attempts in all on the first address, then the second one.
    ASSERT_GE(stepUntil([] { return linesFrom("127.0.0.3") == 1; }, 2000000, 5000), 0) << requests().size();
    EXPECT_EQ(linesFrom("127.0.0.2"), 4);
    EXPECT_TRUE(statusIs(QdapStatus::InProgress)) << status().value;
    // Switched off while the read waits: at once status 1 and nothing more.
    ASSERT_GE(dmSetUint32(cKeyQvDapAnnounceState, 0, 0), 0);
    ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Disabled); }, 20000)) << status().value;
    EXPECT_EQ(stepUntil([] { return requests().size() > 5; }, 1000000, 10000), -1);
    EXPECT_TRUE(statusIs(QdapStatus::Disabled));
}

} // namespace
