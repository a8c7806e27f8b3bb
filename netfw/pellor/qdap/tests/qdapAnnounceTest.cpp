// The agent's task against the test's management server (tests/qdapServer.py, python3 ssl) in a
// network namespace whose hosts file gives the server's well-known name two addresses: the
// announcement and its request on the wire, a refusal, a silent server on the stepped clock, an
// unreachable manual address, a server that closes, and the switch-off.
#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "eventually.h"
#include "pmlAccess.h"
#include "qdapAgent.h"
#include "runFolder.h"
#include "securityLib.h"
#include "steppedClock.h"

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
           " && openssl x509 -in ca.pem -outform DER -out ca.der");
        for (const char *address : {"127.0.0.2", "127.0.0.3"})
            g_pids.push_back(sh("cd " + d + " && { " QDAP_TEST_PYTHON " " QDAP_TEST_SERVER " --address " + address +
                                " --cert srv.pem --key srv.key --dir . > server-" + address +
                                ".out 2>&1 & echo $!; }"));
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
        ASSERT_EQ(createSslMutex(), 0);
        ASSERT_EQ(qdapAgentCreateDmKeys(), 0);
        ASSERT_EQ(qdapAgentAppInit(), 0);
        ASSERT_NE(qdapAgentAppActv(), -1) << "the task not started"; // a task id may read negative
        // A first announcement, so that what the TLS library keeps for good is taken before
        // the tests count the heap.
        announce();
        ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Succeeded); }, 60000)) << status().value;
    }
    static void TearDownTestSuite()
    {
        dmSetUint32(cKeyQvDapAnnounceState, 0, 0);
        for (const std::string &pid : g_pids)
            commandRun("kill " + pid);
    }
    void SetUp() override
    {
        // Off first: a settings change while on would start an announcement of its own.
        switchOff();
        mode("answer 0");
        dmSetString(cKeyQvDapManualServer, "", 0);
        dmSetUint32(cKeyQvDapRequireTrustedAuth, 0, 0);
    }
};

TEST_F(QdapAnnounce, AnnouncesToTheFirstResolvedAddressWithoutTheDigest)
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
    // Certificate checking is off: the password digest goes to no unverified server.
    EXPECT_EQ(got[0].find("0456="), std::string::npos) << got[0];
}

TEST_F(QdapAnnounce, RefusalGivesTheFailureStatus)
{
    mode("answer 1");
    announce();
    ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Failed); }, 60000)) << status().value;
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(QdapAnnounce, AnswerPastTwelveBytesIsNotRead)
{
    mode("long");
    announce();
    ASSERT_TRUE(eventually([] { return statusIs(QdapStatus::Succeeded); }, 60000)) << status().value;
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
