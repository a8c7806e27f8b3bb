// The XMPP client's failure paths on the stepped clock, against a scripted XMPP server
// (python3, tests/xmppScripted.py) for what prosody cannot be made to do: a closed port and its
// back-off, a server without STARTTLS, a stream header from another domain, a SASL refusal, the
// stream's end, a ping without answer, the network going down and up, and PLAIN refused
// without TLS.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "eventually.h"
#include "pellorKeys.h"
#include "pellorTestCard.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "xmppClient.h"

int xmppLocalEventCount(void);
bool xmppLocalEventsConnected(void);

namespace {

RunFolder *g_dir;
std::string g_serverPid;
constexpr uint16_t kScripted = 5223;
constexpr uint16_t kClosed = 5299;

std::mutex g_lock;
std::vector<int> g_states;

void onState(xmpp_connection_state_t state, unsigned short)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_states.push_back((int)state);
}

int countOf(int s)
{
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (int x : g_states)
        n += x == s;
    return n;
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

// The server's lines start with their connection's number; a test reads those of the
// connections made since its newLog(), so a late line of an earlier test's connection (a log-in
// read after that test ended) is not taken for its own.
long g_firstConnection = 0;

long connectionOf(const std::string &line) { return strtol(line.c_str(), nullptr, 10); }

std::string serverLog()
{
    std::istringstream all(readFile(g_dir->path() + "/log"));
    std::string line, kept;
    while (std::getline(all, line))
        if (connectionOf(line) >= g_firstConnection)
            kept += line + "\n";
    return kept;
}

void newLog()
{
    std::istringstream all(readFile(g_dir->path() + "/log"));
    std::string line;
    long last = 0;
    while (std::getline(all, line))
        last = std::max(last, connectionOf(line));
    g_firstConnection = last + 1;
}

std::string g_proxyPid;
const char kProxyUser[] = "proxy-user";
const char kProxyPassword[] = "proxy-Secret-77";

void useProxy(uint32_t port, const char *password)
{
    dmSetString(mirlKeyVoraWebProxyServerId, password != nullptr ? "127.0.0.1" : "", 0);
    dmSetUint32(mirlKeyVoraWebProxyServerPort, port, 0);
    dmSetString(mirlKeyVoraWebProxyUserName, password != nullptr ? kProxyUser : "", 0);
    dmSetString(mirlKeyVoraWebProxyUserPasswd, password != nullptr ? password : "", 0);
}

class XmppFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_TRUE(pellorCardUp());
        g_dir = new RunFolder("xmppfail");
        ASSERT_TRUE(g_dir->ready());
        const std::string d = g_dir->path();
        sh("cd " + d + " && printf 'subjectAltName=DNS:xmpp.cloud.test\\n' > san.ext" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=XmppTestCA -days 2" +
           " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "
           "/CN=xmpp.cloud.test" +
           " 2>/dev/null && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem" +
           " -days 2 -extfile san.ext 2>/dev/null && echo ok > scenario");
        g_serverPid =
            sh("cd " + d + " && { " PELLOR_TEST_PYTHON " " PELLOR_TEST_SCRIPTED " --port 5223 --cert srv.pem" +
               " --key srv.key --dir . > server.out 2>&1 & echo $!; }");
        ASSERT_TRUE(eventually([&] { return access((d + "/ready").c_str(), F_OK) == 0; }, 20000))
            << readFile(d + "/server.out");
        std::ofstream(d + "/tinyproxy.conf")
            << "Port 8888\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nConnectPort 5223\n"
            << "LogLevel Connect\nLogFile \"" << d << "/tinyproxy.log\"\nBasicAuth " << kProxyUser << " "
            << kProxyPassword << "\n";
        g_proxyPid = sh("cd " + d + " && { tinyproxy -d -c tinyproxy.conf > tinyproxy.out 2>&1 & echo $!; }");
        ASSERT_TRUE(eventually([&] { return commandRun("nc -z 127.0.0.1 8888").status == 0; }, 20000))
            << readFile(d + "/tinyproxy.out");
        std::string pem = readFile(d + "/ca.pem");
        std::string entry(PELLOR_CACERT_SIZE, '\0');
        memcpy(entry.data(), pem.data(), pem.size());
        ASSERT_EQ(dmSetStruct(cKeyPellorCACert, entry.data(), PELLOR_CACERT_SIZE, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyPellorCACertCnt, 1, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0), 0);
        ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
        ASSERT_NE(xmpp_start(), -1);
        ASSERT_TRUE(eventually(
            [] {
                if (!xmppLocalEventsConnected())
                    xmpp_post_local_event(0);
                return xmppLocalEventsConnected() && xmppLocalEventCount() == 0;
            },
            20000));
        xmpp_track_connection_state(onState);
        // One log-in first: the event pipe's select records reach their working number.
        connectTo(kScripted, "ok");
        ASSERT_TRUE(eventually([] { return countOf(XMPP_CONN_CONNECTED) == 1; }, 30000)) << serverLog();
        xmpp_disconnect();
        ASSERT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
    }
    static void TearDownTestSuite()
    {
        xmpp_track_connection_state(nullptr);
        for (const std::string &pid : {g_serverPid, g_proxyPid})
            if (!pid.empty())
                commandRun("kill " + pid);
        delete g_dir;
        g_dir = nullptr;
    }
    void SetUp() override
    {
        xmpp_control_config_t c = get_control_settings();
        c.use_tls = 1;
        set_control_settings(c);
        std::lock_guard<std::mutex> hold(g_lock);
        g_states.clear();
    }
    // The task has read every event posted (a waiting event holds a pipe message).
    void TearDown() override
    {
        useProxy(0, nullptr);
        xmpp_disconnect();
        dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
        EXPECT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
    }

    static void connectTo(uint16_t port, const char *scenario)
    {
        std::ofstream(g_dir->path() + "/scenario") << scenario << "\n";
        xmpp_settings_t s = {};
        s.user = "prn-7";
        s.password = "printer-key";
        s.domain = "cloud.test";
        s.server_domain = "cloud.test";
        s.node = "prn-7";
        s.resource = "card";
        s.server = "xmpp.cloud.test";
        s.port_count = 1;
        s.ports[0] = port;
        s.stack_cert_validation = 1;
        // The callback is removed by a forget event; it stays here.
        xmpp_track_connection_state(onState);
        ASSERT_EQ(xmpp_establish_connection(&s), 0);
    }
};

xmpp_stream_t streamNow()
{
    xmpp_stream_t copy;
    // The record is the task's; a copy under its semaphore.
    xmpp_control_config_t c = get_control_settings();
    set_control_settings(c);
    copy = *get_connection_streams();
    return copy;
}

void expectDelay(uint32_t lo, uint32_t hi)
{
    xmpp_stream_t st = streamNow();
    EXPECT_EQ(st.state, (uint32_t)XMPP_STATE_CONNECT);
    EXPECT_GE(st.delay, lo);
    EXPECT_LE(st.delay, hi);
}

TEST_F(XmppFailure, ClosedPortBacksOffFurtherEachTime)
{
    HeldClock held;
    connectTo(kClosed, "ok");
    const uint32_t ranges[][2] = {{30, 59}, {120, 239}, {480, 959}, {1920, 3839}, {3600, 7199}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(eventually([&] { return countOf(XMPP_CONN_COMM_ERROR) == i + 1; }, 20000));
        expectDelay(ranges[i][0], ranges[i][1]);
        uint32_t delay = streamNow().delay;
        long step = (long)ranges[i][0] * 20; // a fiftieth of the shortest wait
        long took =
            stepUntil([&] { return countOf(XMPP_CONN_COMM_ERROR) == i + 2; }, (long)(ranges[i][1] + 60) * 1000, step);
        ASSERT_GE(took, 0);
        EXPECT_GE(took + step, (long)delay * 1000) << "not before the wait is over";
    }
}

TEST_F(XmppFailure, RefusingServers)
{
    const struct {
        const char *scenario;
        int report;
        uint32_t state;
        const char *serverSaw;
    } cases[] = {
        {"nostarttls", XMPP_CONN_COMM_ERROR, XMPP_STATE_CONNECT, "closed by the client"},
        {"wrongfrom", XMPP_CONN_COMM_ERROR, XMPP_STATE_CONNECT, "closed by the client"},
        {"saslfail", XMPP_CONN_SASL_ERROR, XMPP_STATE_UNUSED, "sasl refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        HeldClock held;
        newLog();
        int before = countOf(c.report);
        connectTo(kScripted, c.scenario);
        ASSERT_TRUE(eventually([&] { return countOf(c.report) == before + 1; }, 30000)) << serverLog();
        xmpp_stream_t st = streamNow();
        EXPECT_EQ(st.state, c.state);
        if (c.state == XMPP_STATE_CONNECT) {
            expectDelay(30, 59);
        } else {
            xmpp_config_t cfg = get_connection_settings();
            EXPECT_EQ(cfg.password[0], 0) << "the configuration is zeroed";
            EXPECT_EQ(cfg.user[0], 0);
        }
        EXPECT_TRUE(eventually([&] { return serverLog().find(c.serverSaw) != std::string::npos; }, 10000))
            << serverLog();
        EXPECT_EQ(countOf(XMPP_CONN_CONNECTED), 0);
        xmpp_disconnect();
        EXPECT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
    }
}

TEST_F(XmppFailure, StreamEndReconnectsAfterAShortWait)
{
    HeldClock held;
    connectTo(kScripted, "end");
    ASSERT_TRUE(eventually([] { return countOf(XMPP_CONN_CONNECTED) == 1; }, 30000)) << serverLog();
    ASSERT_TRUE(eventually([] { return streamNow().state == XMPP_STATE_CONNECT; }, 10000));
    expectDelay(30, 59);
}

TEST_F(XmppFailure, UnansweredPingReconnects)
{
    HeldClock held;
    newLog();
    connectTo(kScripted, "silent");
    ASSERT_TRUE(eventually([] { return countOf(XMPP_CONN_CONNECTED) == 1; }, 30000)) << serverLog();
    ASSERT_GE(stepUntil([] { return serverLog().find("ping") != std::string::npos; }, 40000, 1000, 20), 25000);
    EXPECT_EQ(streamNow().state, (uint32_t)XMPP_STATE_ACTIVE);
    ASSERT_GE(stepUntil([] { return streamNow().state == XMPP_STATE_CONNECT; }, 40000, 1000, 20), 0);
    expectDelay(30, 59);
    EXPECT_TRUE(eventually([] { return serverLog().find("closed by the client") != std::string::npos; }, 10000));
}

TEST_F(XmppFailure, NetworkDownAndBack)
{
    HeldClock held;
    connectTo(kScripted, "ok");
    ASSERT_TRUE(eventually([] { return countOf(XMPP_CONN_CONNECTED) == 1; }, 30000)) << serverLog();
    ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    ASSERT_GE(stepUntil([] { return streamNow().state == XMPP_STATE_NETWORK_LOST; }, 40000, 1000, 20), 0);
    EXPECT_EQ(countOf(XMPP_CONN_COMM_ERROR), 1);
    ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    ASSERT_GE(stepUntil([] { return countOf(XMPP_CONN_CONNECTED) == 2; }, 40000, 1000, 20), 0) << serverLog();
    EXPECT_EQ(countOf(XMPP_CONN_CONNECTING), 1);
}

TEST_F(XmppFailure, PlainIsRefusedWithoutTls)
{
    HeldClock held;
    newLog();
    xmpp_control_config_t c = get_control_settings();
    c.use_tls = 0;
    set_control_settings(c);
    connectTo(kScripted, "ok");
    ASSERT_TRUE(eventually([] { return countOf(XMPP_CONN_COMM_ERROR) == 1; }, 30000)) << serverLog();
    EXPECT_TRUE(eventually([] { return serverLog().find("connection ended") != std::string::npos; }, 10000))
        << serverLog();
    EXPECT_EQ(serverLog().find("logged in"), std::string::npos) << serverLog();
    EXPECT_EQ(serverLog().find("auth in the clear"), std::string::npos) << serverLog();
    expectDelay(30, 59);
}

TEST_F(XmppFailure, ThroughTheWebProxy)
{
    const struct {
        const char *name;
        uint32_t port;
        const char *password;
        bool connected;
    } cases[] = {
        {"with credentials", 8888, kProxyPassword, true},
        {"refused by the proxy (407)", 8888, "wrong-password", false},
        {"no proxy there", 8899, kProxyPassword, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        newLog();
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_states.clear();
        }
        useProxy(c.port, c.password);
        HeldClock held;
        connectTo(kScripted, "ok");
        int want = c.connected ? XMPP_CONN_CONNECTED : XMPP_CONN_COMM_ERROR;
        ASSERT_TRUE(eventually([&] { return countOf(want) == 1; }, 30000))
            << serverLog() << readFile(g_dir->path() + "/tinyproxy.log");
        // The server logs the log-in when it has read the presence, which may come after the
        // card's report.
        EXPECT_TRUE(
            eventually([&] { return (serverLog().find("logged in") != std::string::npos) == c.connected; }, 10000))
            << serverLog();
        if (c.port == 8888) {
            std::string proxyLog = readFile(g_dir->path() + "/tinyproxy.log");
            EXPECT_NE(proxyLog.find("CONNECT xmpp.cloud.test:5223"), std::string::npos) << proxyLog;
        }
        if (!c.connected)
            expectDelay(30, 59);
        xmpp_disconnect();
        EXPECT_TRUE(eventually([] { return xmppLocalEventCount() == 0; }, 10000));
    }
}

} // namespace
