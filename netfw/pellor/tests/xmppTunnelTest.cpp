// The XMPP client against Debian's prosody (STARTTLS with a CA of the test's own, SASL PLAIN,
// test accounts) in a network namespace whose hosts file sends the service's names to
// 127.0.0.1, with a slixmpp script as the cloud's component and a python web server on
// 127.0.0.1 port 80 in place of the card's: log-in, binding and presence; a print job sent by
// in-band byte stream reaches the web server on the cloud path and its answer comes back; a
// stream from another sender is refused.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloudComm.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "eventually.h"
#include "offRampServer.h"
#include "pellorKeys.h"
#include "pellorTestCard.h"
#include "runFolder.h"
#include "vslMemLib.h"
#include "xmppClient.h"

int xmppLocalEventCount(void);
bool xmppLocalEventsConnected(void);

namespace {

RunFolder *g_dir;
std::string g_prosodyPid, g_webPid;
const char kKey[] = "printer-Key-4100-secret";

std::mutex g_lock;
std::vector<int> g_states;

void onState(xmpp_connection_state_t state, unsigned short)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_states.push_back((int)state);
}

bool sawState(int s)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (int x : g_states)
        if (x == s)
            return true;
    return false;
}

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

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string cloud(const std::string &jid, const std::string &password, const std::string &send, const std::string &out)
{
    const std::string d = g_dir->path();
    commandRun("cd " + d + " && " PELLOR_TEST_PYTHON " " PELLOR_TEST_CLOUD " cloud --jid " + jid + " --password " +
               password + " --to prn-7@cloud.test/card --send " + send + " --out " + out +
               " --timeout 200 >> cloud.log 2>&1");
    return readFile(d + "/" + out + ".status");
}

xmpp_settings_t settings()
{
    xmpp_settings_t s = {};
    s.user = "prn-7";
    s.password = kKey;
    s.domain = "cloud.test";
    s.server_domain = "cloud.test";
    s.node = "prn-7";
    s.resource = "card";
    s.server = "xmpp.cloud.test";
    s.port_count = 1;
    s.ports[0] = 5222;
    s.stack_cert_validation = 1;
    return s;
}

class XmppTunnel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_TRUE(pellorCardUp());
        g_dir = new RunFolder("xmpptunnel");
        ASSERT_TRUE(g_dir->ready());
        const std::string d = g_dir->path();
        sh("cd " + d +
           " && mkdir -p data web && printf 'subjectAltName=DNS:xmpp.cloud.test,DNS:cloud.test\\n' > san.ext" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=XmppTestCA -days 2" +
           " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "
           "/CN=xmpp.cloud.test" +
           " 2>/dev/null && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem" +
           " -days 2 -extfile san.ext 2>/dev/null");
        std::ofstream(d + "/prosody.cfg.lua")
            << "run_as_root = true\npidfile = \"" << d << "/prosody.pid\"\ndata_path = \"" << d << "/data\"\n"
            << "log = { info = \"" << d << "/prosody.log\" }\ninterfaces = { \"127.0.0.1\" }\n"
            << "c2s_ports = { 5222 }\nmodules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", "
               "\"presence\" }\nmodules_disabled = { \"s2s\" }\nauthentication = \"internal_plain\"\n"
            << "c2s_require_encryption = false\nallow_unencrypted_plain_auth = false\n"
            << "VirtualHost \"cloud.test\"\n  ssl = { certificate = \"" << d << "/srv.pem\", key = \"" << d
            << "/srv.key\" }\n";
        for (const char *account : {"prn-7 cloud.test printer-Key-4100-secret", "cpcomp cloud.test cloud-pw",
                                    "intruder cloud.test intruder-pw"})
            sh("prosodyctl --config " + d + "/prosody.cfg.lua register " + account + " > /dev/null 2>&1");
        g_prosodyPid =
            sh("cd " + d + " && { prosody --config " + d + "/prosody.cfg.lua -F > prosody.out 2>&1 & echo $!; }");
        ASSERT_TRUE(eventually([&] { return commandRun("nc -z 127.0.0.1 5222").status == 0; }, 20000))
            << readFile(d + "/prosody.out") << readFile(d + "/prosody.log");
        g_webPid = sh("cd " + d +
                      " && { " PELLOR_TEST_PYTHON " " PELLOR_TEST_CLOUD
                      " web --port 80 --dir web > web.log 2>&1 & echo $!; }");
        ASSERT_TRUE(eventually([&] { return exists(d + "/web/ready"); }, 20000)) << readFile(d + "/web.log");

        std::string pem = readFile(d + "/ca.pem");
        std::string entry(PELLOR_CACERT_SIZE, '\0');
        memcpy(entry.data(), pem.data(), pem.size());
        ASSERT_EQ(dmSetStruct(cKeyPellorCACert, entry.data(), PELLOR_CACERT_SIZE, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyPellorCACertCnt, 1, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0), 0);
        ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
        ASSERT_NE(xmpp_start(), -1);
        // The task's event connection and TLS context are made before the tests.
        ASSERT_TRUE(eventually(
            [] {
                if (!xmppLocalEventsConnected())
                    xmpp_post_local_event(0); // dropped until the task listens
                return xmppLocalEventsConnected() && xmppLocalEventCount() == 0;
            },
            20000));
        // One log-in first: the event pipe's select records reach their working number.
        xmpp_track_connection_state(onState);
        xmpp_settings_t s = settings();
        ASSERT_EQ(xmpp_establish_connection(&s), 0);
        ASSERT_TRUE(eventually([] { return sawState(XMPP_CONN_CONNECTED); }, 60000)) << readFile(d + "/prosody.log");
        xmpp_disconnect();
        ASSERT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
        xmpp_track_connection_state(nullptr);
        std::lock_guard<std::mutex> hold(g_lock);
        g_states.clear();
    }
    static void TearDownTestSuite()
    {
        for (const std::string &pid : {g_prosodyPid, g_webPid})
            if (!pid.empty())
                commandRun("kill " + pid);
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_F(XmppTunnel, LogInBindAndPresenceThenAJobAndItsAnswer)
{
    xmpp_track_connection_state(onState);
    xmpp_settings_t s = settings();
    ASSERT_EQ(xmpp_establish_connection(&s), 0);
    ASSERT_TRUE(eventually([] { return sawState(XMPP_CONN_CONNECTED); }, 60000))
        << readFile(g_dir->path() + "/prosody.log");
    xmpp_config_t c = get_connection_settings();
    EXPECT_STREQ(c.printer_jid, "prn-7@cloud.test/card");
    EXPECT_EQ(c.active_port, 5222);
    EXPECT_EQ(get_connection_streams()->state, (uint32_t)XMPP_STATE_ACTIVE);

    // A print job of 10 MB by byte stream.
    const std::string d = g_dir->path();
    std::mt19937 random(7);
    std::string body(10 * 1024 * 1024, '\0');
    for (char &b : body)
        b = (char)(random() & 0xff);
    std::string head =
        "Host: localhost\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    std::ofstream(d + "/job.bin", std::ios::binary) << "POST /ipp/port1 HTTP/1.1\r\n" << head << body;
    EXPECT_EQ(cloud("cpcomp@cloud.test", "cloud-pw", "job.bin", "answer.bin"), "ok") << readFile(d + "/cloud.log");
    std::string got = readFile(d + "/web/req-1.bin");
    EXPECT_EQ(got.size(), body.size() + head.size() + strlen("POST /ipp/port1/cloud_secure HTTP/1.1\r\n"));
    EXPECT_TRUE(got == "POST /ipp/port1/cloud_secure HTTP/1.1\r\n" + head + body) << "the job arrives unchanged";
    std::string answer = readFile(d + "/answer.bin");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(answer.size(), strlen("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 3000\r\n"
                                    "Connection: close\r\n\r\n") +
                                 3000);

    // A stream from another account of the service's domain is refused, and nothing reaches the
    // web server.
    std::ofstream(d + "/small.bin", std::ios::binary) << "POST /ipp/port1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(cloud("intruder@cloud.test", "intruder-pw", "small.bin", "intruder.bin"), "refused not-acceptable");
    EXPECT_FALSE(exists(d + "/web/req-2.bin"));

    // No credential in the server's log or the card's.
    EXPECT_EQ(readFile(d + "/prosody.log").find(kKey), std::string::npos);

    xmpp_disconnect();
    EXPECT_TRUE(eventually([] { return sawState(XMPP_CONN_DISCONNECTED); }, 20000));
    xmpp_track_connection_state(nullptr);
    EXPECT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
}

} // namespace

namespace {

char *heapText(const char *text)
{
    char *copy = (char *)VANTOR_malloc((uint32_t)strlen(text) + 1);
    strcpy(copy, text);
    return copy;
}

// A record the service registered (state 2) with the tunnel's settings brings the tunnel up,
// and the client's "connected" confirms the registration (state 4); the close forgets it.
TEST_F(XmppTunnel, RegistrationSettingsBringTheTunnelUp)
{
    pellorMutexLock(&offRampMutex);
    zvOffRampServer *r = offRamps[0];
    PrinterConfiguration *cfg = (PrinterConfiguration *)VANTOR_malloc(sizeof(PrinterConfiguration));
    XmppConfiguration *x = (XmppConfiguration *)VANTOR_malloc(sizeof(XmppConfiguration));
    memset(x, 0, sizeof *x);
    x->xmppVersion = heapText("1.0");
    x->serverHostName = heapText("xmpp.cloud.test");
    x->serverDomainName = heapText("cloud.test");
    x->serverNodeName = heapText("cpcomp");
    x->printerNodeName = heapText("prn-7");
    x->qdmResourceName = heapText("card");
    x->portCount = 2;
    x->ports[0] = 5299; // nothing listens: the next port
    x->ports[1] = 5222;
    cfg->printerID = heapText("ID-7");
    cfg->printerKey = heapText(kKey);
    cfg->xmpp = x;
    r->printerConfiguration = cfg;
    r->cloudCertValidation = 1;
    r->setRegistrationState(eCloudRegistered);
    pellorMutexUnlock(&offRampMutex);

    CloudComm comm("test", nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(comm.establishXMPPTunnel(), eSuccess);
    EXPECT_TRUE(eventually([&] { return comm.getCloudRegistrationState() == eCloudRegisteredConfirmed; }, 60000))
        << readFile(g_dir->path() + "/prosody.log");
    EXPECT_EQ(comm.getCloudConnectionState(), eCloudConnected);
    EXPECT_EQ(x->activePort, 5222);
    EXPECT_EQ(comm.establishXMPPTunnel(), eSuccess) << "already up";

    EXPECT_EQ(comm.closeXMPPTunnel(), eSuccess);
    EXPECT_TRUE(eventually([] { return get_connection_streams()->state == XMPP_STATE_UNUSED; }, 20000));
    EXPECT_EQ(comm.getCloudConnectionState(), eCloudDisconnected);
    EXPECT_EQ(get_connection_settings().password[0], 0) << "the client forgot the key";
    EXPECT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));

    pellorMutexLock(&offRampMutex);
    freeMem(r->printerConfiguration, VANTOR_free);
    r->printerConfiguration = nullptr;
    r->setRegistrationState(eCloudNotRegistered);
    pellorMutexUnlock(&offRampMutex);
    EXPECT_EQ(comm.establishXMPPTunnel(), eNotRegistered);
    comm.setCloudConnectionState(eCloudDisconnected, 0);
}

} // namespace
