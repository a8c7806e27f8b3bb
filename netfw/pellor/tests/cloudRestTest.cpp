// The REST client against the test's own HTTPS peer standing for the cloud service, in a
// network namespace whose hosts file sends every stack host to 127.0.0.1: each resource
// operation with its headers and bodies, the 401 rule, the trust anchors and the host name,
// tinyproxy with Basic proxy credentials, and no credential in the console or the trace.
#include <fcntl.h>
#include <sys/socket.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cloudComm.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "eventually.h"
#include "offRampServer.h"
#include "pellorKeys.h"
#include "pellorLib.h"
#include "pellorMgr.h"
#include "pellorTestCard.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "iosLib.h"
#include "xmppClient.h"
#include "vslMemLib.h"

extern void (*qvCurlTraceSink)(const char *text, int length);

namespace {

// The folder of the whole suite: certificates, the peer's request files, the proxy's log and the
// console file. SetUpTestSuite creates it and TearDownTestSuite deletes it.
RunFolder *g_dir;
// Gathers the trace of all tests so far and is not cleared between them, because
// NoCredentialInAnyLog searches it as a whole.
std::string g_trace;
std::string g_peerPid, g_proxyPid;
int g_requests; // requests the peer has written so far

const char kProxyUser[] = "proxy-user";
const char kProxyPassword[] = "proxy-Secret-77";

// A failing command is recorded with its output, but the test goes on.
std::string sh(const std::string &command)
{
    CommandOutput out = commandRun(command);
    EXPECT_EQ(out.status, 0) << command << "\n" << out.text;
    return out.text;
}

// A file that cannot be opened reads as an empty text.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void trace(const char *text, int length) { g_trace.append(text, (size_t)length); }

// Turns three bytes into four characters and pads the last group: "ID" gives "SUQ=".
std::string base64(const std::string &in)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = (uint8_t)in[i] << 16;
        if (i + 1 < in.size())
            n |= (uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size())
            n |= (uint8_t)in[i + 2];
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[n & 63] : '=';
    }
    return out;
}

// Limits handed to each client, so that a peer that does not answer fails a test after 30 seconds
// at the latest instead of holding it.
CURLcode quickOptions(CURL *curl, void *)
{
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    return rc;
}

// The copy comes from VANTOR_malloc because freeMem later releases it with VANTOR_free.
char *heapText(const char *text)
{
    char *copy = (char *)VANTOR_malloc((uint32_t)strlen(text) + 1);
    strcpy(copy, text);
    return copy;
}

// The record holds an identity and is registered.
void registerAs(const std::string &id)
{
    // The lock is held from releasing the old configuration to setting the state, so no other
    // holder of the lock meets a half-changed record.
    pellorMutexLock(&offRampMutex);
    zvOffRampServer *r = offRamps[0];
    if (r->printerConfiguration != nullptr)
        freeMem(r->printerConfiguration, VANTOR_free);
    PrinterConfiguration *cfg = (PrinterConfiguration *)VANTOR_malloc(sizeof(PrinterConfiguration));
    cfg->printerID = heapText(id.c_str());
    // The key is derived from the id, which lets the tests work out the credentials to expect:
    // "ID4100" goes with "key-ID4100".
    cfg->printerKey = heapText(("key-" + id).c_str());
    // No tunnel settings yet; TunnelOpenedAgainWithNewSettings depends on this.
    cfg->xmpp = nullptr;
    r->printerConfiguration = cfg;
    r->setRegistrationState(eCloudRegisteredConfirmed);
    pellorMutexUnlock(&offRampMutex);
}

// The requests the peer received since the last call.
std::vector<std::string> newRequests()
{
    std::vector<std::string> out;
    // The files are numbered from 1 through the whole suite, so the count goes on from test to
    // test. Calling this and dropping the result skips whatever earlier steps sent.
    while (exists((*g_dir / "peer") + "/req-" + std::to_string(g_requests + 1) + ".txt"))
        out.push_back(readFile((*g_dir / "peer") + "/req-" + std::to_string(++g_requests) + ".txt"));
    return out;
}

void setCa(const std::string &pemFile)
{
    std::string pem = readFile(pemFile);
    ASSERT_FALSE(pem.empty());
    // The setting has a fixed size, so the certificate is padded with zero bytes up to it.
    std::string entry(PELLOR_CACERT_SIZE, '\0');
    memcpy(entry.data(), pem.data(), pem.size());
    ASSERT_EQ(dmSetStruct(cKeyPellorCACert, entry.data(), PELLOR_CACERT_SIZE, 0), 0);
    ASSERT_EQ(dmSetUint32(cKeyPellorCACertCnt, 1, 0), 0);
}

// A null password turns the proxy off: it empties the server, and an empty server means that none
// is configured.
void useProxy(const char *password)
{
    dmSetString(mirlKeyVoraWebProxyServerId, password != nullptr ? "127.0.0.1" : "", 0);
    dmSetUint32(mirlKeyVoraWebProxyServerPort, 8888, 0);
    dmSetString(mirlKeyVoraWebProxyUserName, password != nullptr ? kProxyUser : "", 0);
    dmSetString(mirlKeyVoraWebProxyUserPasswd, password != nullptr ? password : "", 0);
}

// Runs an operation with the card's console (standard output and error) written into the
// run folder's console file.
template <typename F> auto withConsole(F f)
{
    // Text still buffered belongs to the test's own output and has to leave before the descriptors
    // are switched.
    fflush(stdout);
    fflush(stderr);
    int out = dup(1), err = dup(2);
    // Appended to, so the output of all operations stays together for NoCredentialInAnyLog.
    int file = open((*g_dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(file, 1);
    dup2(file, 2);
    auto result = f();
    // The operation's output may still be buffered; flushed after the switch back it would miss
    // the file and the credential search.
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(file);
    return result;
}

class CloudRest : public ::testing::Test {
protected:
    // Runs once for the suite. The peer and the proxy are both waited for before a test may use
    // them, and the authority is stored last, once its file exists.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_TRUE(pellorCardUp());
        pmlFixturePrinter();
        g_dir = new RunFolder("cloudrest");
        ASSERT_TRUE(g_dir->ready());
        const std::string d = g_dir->path();
        const char *host = PELLOR_TEST_PROD_HOST;
        // A CA of the test's, a server certificate for the production host from it, and a CA
        // that signed nothing.
        sh("cd " + d + " && mkdir peer && printf 'subjectAltName=DNS:" + host + "\\n' > san.ext" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=CloudTestCA -days 2" +
           " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=" + host +
           " 2>/dev/null && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem" +
           " -days 2 -extfile san.ext 2>/dev/null" +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -subj /CN=OtherCA" +
           " -days 2 2>/dev/null");
        // The shell prints the process number of the peer it left in the background;
        // TearDownTestSuite ends the peer with it.
        g_peerPid = sh("cd " + d + " && { " PELLOR_TEST_PYTHON " " PELLOR_TEST_PEER " --cert srv.pem --key srv.key" +
                       " --port 443 --dir peer > peer.log 2>&1 & echo $!; }");
        ASSERT_TRUE(eventually([&] { return exists(d + "/peer/ready"); }, 20000)) << readFile(d + "/peer.log");
        // The proxy asks for Basic credentials and opens tunnels to port 443 only, the port the
        // peer listens on.
        std::ofstream(d + "/tinyproxy.conf")
            << "Port 8888\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nConnectPort 443\n"
            << "LogLevel Connect\nLogFile \"" << d << "/tinyproxy.log\"\nBasicAuth " << kProxyUser << " "
            << kProxyPassword << "\n";
        g_proxyPid = sh("cd " + d + " && { tinyproxy -d -c tinyproxy.conf > tinyproxy.out 2>&1 & echo $!; }");
        // Tries the port until it accepts a connection, as the proxy starts in the background.
        ASSERT_TRUE(eventually([&] { return commandRun("nc -z 127.0.0.1 8888").status == 0; }, 20000))
            << readFile(d + "/tinyproxy.out");
        setCa(d + "/ca.pem");
        // The registration URL as a setting of its own (its copies live from here on).
        ASSERT_EQ(setCloudServerAddr("https://" PELLOR_TEST_PROD_HOST), 0);
        qvCurlTraceSink = trace;
        get_control_settings(); // the XMPP client's semaphore (registration hands it the tunnel)
    }
    static void TearDownTestSuite()
    {
        qvCurlTraceSink = nullptr;
        for (const std::string &pid : {g_peerPid, g_proxyPid})
            if (!pid.empty())
                commandRun("kill " + pid);
        delete g_dir;
        g_dir = nullptr;
    }
    // Each test starts without a proxy and with the requests of earlier tests already counted.
    void SetUp() override
    {
        useProxy(nullptr);
        newRequests();
    }
    // The identity goes with the test.
    void TearDown() override
    {
        xmpp_close_connection();
        pellorMutexLock(&offRampMutex);
        zvOffRampServer *r = offRamps[0];
        if (r->printerConfiguration != nullptr)
            freeMem(r->printerConfiguration, VANTOR_free);
        // The pointer has to be cleared with the release, or the next registerAs would release the
        // same configuration again.
        r->printerConfiguration = nullptr;
        r->setRegistrationState(eCloudNotRegistered);
        pellorMutexUnlock(&offRampMutex);
    }
};

TEST_F(CloudRest, EveryResourceOperation)
{
    registerAs("ID4100");
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    // Each flag starts as the opposite of the value expected, so one that the call does not write
    // fails its check.
    bool sips = true, apps = false, email = false;
    int http = 0;
    ASSERT_EQ(withConsole([&] { return comm.getCloudConfig(&sips, &apps, &email, &http, true); }), eSuccess);
    EXPECT_EQ(http, 200);
    EXPECT_FALSE(sips);
    EXPECT_TRUE(apps);
    EXPECT_TRUE(email);
    EXPECT_EQ(comm.getContentType(nullptr), eContentTextXml);

    ASSERT_EQ(withConsole([&] { return comm.setCloudConfig(false, false, true, &http, true); }), eSuccess);
    EXPECT_EQ(http, 204);
    char address[16];
    ASSERT_EQ(withConsole([&] { return comm.getEmailAddr(address, sizeof address, &http, true); }), eSuccess);
    EXPECT_STREQ(address, "printer-4100@pr") << "cut to the buffer";
    XmppConfiguration *x = nullptr;
    ASSERT_EQ(withConsole([&] { return comm.getXMPPSettings(&x, &http, true); }), eSuccess);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->printerNodeName, "prn-7");
    EXPECT_EQ(x->portCount, 2);
    EXPECT_EQ(x->whitespaceInterval, 45u);
    // The settings belong to the caller, who releases them with their inner texts.
    freeMem(x, freeWrapper);
    ASSERT_EQ(withConsole([&] { return comm.requestToPrintInstructions(&http, false); }), eSuccess);
    EXPECT_EQ(http, 201);
    CloudPrinterData cpd("t", &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper, 0);
    EXPECT_STREQ(comm.getLocation(&cpd), "https://offramp.prodxn.cloud.example/jobs/1");
    // A bare verb takes a full address, unlike the operations above, which form theirs from the
    // stored id.
    std::string url = std::string("https://") + PELLOR_TEST_PROD_HOST + "/offramp/Printers/ID4100/Session";
    // The return value tells only that the exchange worked; the refusal shows in the HTTP status.
    ASSERT_EQ(withConsole([&] { return comm.DELETE(url.c_str(), nullptr, nullptr, &http); }), CURLE_OK);
    EXPECT_EQ(http, 401) << "no credentials set for a bare verb";

    std::vector<std::string> requests = newRequests();
    // Six operations and six requests, so the refused DELETE led to no registration and no second
    // attempt.
    ASSERT_EQ(requests.size(), 6u);
    const std::string auth = "Authorization: Basic " + base64("ID4100:key-ID4100") + "\r\n";
    struct Expect {
        const char *requestLine;
        const char *body; // null: none
    } expected[] = {
        {"GET /offramp/Printers/ID4100/CloudConfiguration HTTP/1.1", nullptr},
        {"PUT /offramp/Printers/ID4100/CloudConfiguration HTTP/1.1",
         "<ns1:allowsSips>false</ns1:allowsSips><ns1:allowsMobileApps>false</ns1:allowsMobileApps>"
         "<ns1:allowsEmail>true</ns1:allowsEmail></ns1:cloudConfiguration>"},
        {"GET /offramp/Printers/ID4100/EmailAddress HTTP/1.1", nullptr},
        {"GET /offramp/Printers/ID4100/XMPPConfiguration HTTP/1.1", nullptr},
        {"POST /offramp/Printers/ID4100/PrintJobs/Instructions HTTP/1.1", ">webServiceInfoSheet</ns1:instructionType>"},
        {"DELETE /offramp/Printers/ID4100/Session HTTP/1.1", nullptr},
    };
    for (size_t i = 0; i < requests.size(); i++) {
        const std::string &r = requests[i];
        size_t headEnd = r.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        // The head keeps the line end of its last header, so each header can be searched for
        // together with its "\r\n".
        std::string head = r.substr(0, headEnd + 2), body = r.substr(headEnd + 4);
        // A search from the end limited to position 0 matches only at the start of the text.
        EXPECT_EQ(head.rfind(expected[i].requestLine, 0), 0u) << head;
        // The DELETE was sent without credentials, so only its request line is checked.
        if (i == 5)
            continue;
        EXPECT_NE(head.find(auth), std::string::npos) << head;
        EXPECT_NE(head.find("User-Agent: QV Printer; modelNumber=\"CQ999A\"; serialNumber=\"CN12345678\"\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("X-QV-CLOUD-VERSION: namespace=\"http://www.qvimaging.example/schemas/qvimaging/con/cloud/"
                            "offramp/printerregistration/2009/11/11\" schema-version=\"1.02\" api-version=\"1.2\"\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("Content-Type: text/xml; charset=UTF-8\r\n"), std::string::npos) << head;
        if (expected[i].body == nullptr) {
            EXPECT_EQ(body, "") << head;
        } else {
            EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << body;
            EXPECT_NE(body.find(expected[i].body), std::string::npos) << body;
        }
    }
}

// A 401 re-registers once (the registration POST and the configuration PUT), then the request
// is made again when retrying is asked for.
TEST_F(CloudRest, UnauthorisedReRegistersOnce)
{
    // The first row makes four requests: the refused GET, the registration POST, the configuration
    // PUT and the GET again. Without a retry, or when the PUT is refused as well, it stays at
    // three requests and one GET.
    struct Case {
        const char *id;
        bool retry;
        CloudReturnEnum result;
        size_t requests;
        uint32_t gets;
    } cases[] = {
        {"unauth-once-a", true, eSuccess, 4, 2},
        {"unauth", true, eAuthenticationFailure, 3, 1}, // the PUT after registering is refused too
        {"unauth-once-b", false, eAuthenticationFailure, 3, 1},
    };
    for (const Case &c : cases) {
        registerAs(c.id);
        // Tells the peer how to answer the next registration. Opening the file empties it, so
        // nothing is left over from the row before.
        std::ofstream(*g_dir / "peer" + "/register-script") << "200 " << c.id << "\n";
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        // The counters run on through the whole process, so only their differences are compared.
        uint32_t attempts = cloudCommStats[12], unauthorised = cloudCommStats[13];
        bool a, b, e;
        int http = 0;
        EXPECT_EQ(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, c.retry); }), c.result) << c.id;
        std::vector<std::string> requests = newRequests();
        EXPECT_EQ(requests.size(), c.requests) << c.id;
        if (requests.size() >= 2) {
            EXPECT_EQ(requests[1].rfind("POST /offramp/Printers HTTP", 0), 0u) << requests[1];
            EXPECT_NE(requests[1].find("reuseExistingIdentity"), std::string::npos) << "the stored id is kept";
        }
        EXPECT_EQ(cloudCommStats[12] - attempts, c.gets) << c.id;
        EXPECT_EQ(cloudCommStats[13] - unauthorised, 1u) << c.id << ": one re-registration";
        // The registration handed the tunnel its settings, so it is closed before the next row.
        xmpp_close_connection();
    }
}

// The debug entry that spoils the stored key: the next request is refused, one re-registration
// brings the service's key back and the request is made again; without a stored key nothing is
// replaced.
TEST_F(CloudRest, ForcedRefusalReRegistersOnce)
{
    registerAs("ID4100");
    std::ofstream(*g_dir / "peer" + "/register-script") << "200 ID4100\n";
    uint32_t forced = cloudCommStats[9], unauthorised = cloudCommStats[13];
    // Puts the dummy key in place of the stored one; the service still expects "key-ID4100".
    ASSERT_EQ(force401(), 0);
    EXPECT_EQ(cloudCommStats[9] - forced, 1u);
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    char *key = nullptr;
    // The caller gets a key of its own and releases it.
    ASSERT_EQ(comm.getPrinterKey(&key), eSuccess);
    EXPECT_STREQ(key, PELLOR_TEST_DUMMY_KEY);
    VANTOR_free(key);
    bool a, b, e;
    int http = 0;
    EXPECT_EQ(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, true); }), eSuccess);
    std::vector<std::string> requests = newRequests();
    // The GET with the dummy key, the registration POST, the configuration PUT and the GET with
    // the key the service gave back.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[0].find("Authorization: Basic " + base64("ID4100:" PELLOR_TEST_DUMMY_KEY)), std::string::npos)
        << requests[0];
    EXPECT_EQ(requests[1].rfind("POST /offramp/Printers HTTP", 0), 0u) << requests[1];
    EXPECT_NE(requests[3].find("Authorization: Basic " + base64("ID4100:key-ID4100")), std::string::npos)
        << requests[3];
    EXPECT_EQ(cloudCommStats[13] - unauthorised, 1u) << "one re-registration";
    xmpp_close_connection();

    // The configuration is removed while the test runs, to reach the case without a stored key.
    pellorMutexLock(&offRampMutex);
    freeMem(offRamps[0]->printerConfiguration, VANTOR_free);
    offRamps[0]->printerConfiguration = nullptr;
    offRamps[0]->setRegistrationState(eCloudNotRegistered);
    pellorMutexUnlock(&offRampMutex);
    EXPECT_EQ(force401(), eBadRegistrationState);
    // The call is counted even when there is no key to replace.
    EXPECT_EQ(cloudCommStats[9] - forced, 2u);
    EXPECT_TRUE(newRequests().empty());
}

// Deregistration deletes the printer at the service and ends unregistered, whatever the
// service answers.
TEST_F(CloudRest, Deregistration)
{
    registerAs("ID4100");
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    EXPECT_EQ(withConsole([&] { return comm.deregister(); }), eSuccess);
    std::vector<std::string> requests = newRequests();
    // One request only: the deregistration neither reads anything first nor tries again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("DELETE /offramp/Printers/ID4100/ HTTP", 0), 0u) << requests[0];
    EXPECT_EQ(comm.getCloudRegistrationState(), eCloudNotRegistered);
    // The second call finds the record unregistered and returns before any request.
    EXPECT_EQ(comm.deregister(), eNotRegistered);
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(CloudRest, TrustAnchorsAndHostName)
{
    registerAs("ID4100");
    bool a, b, e;
    int http = 0;
    {
        // A CA that signed nothing of the peer's.
        setCa(g_dir->path() + "/other.pem");
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        EXPECT_NE(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
        // No HTTP status, because the connection ended during the certificate check, before an
        // answer could come.
        EXPECT_EQ(http, 0);
        setCa(g_dir->path() + "/ca.pem");
    }
    {
        // The peer's certificate names another host than the one asked for.
        ASSERT_EQ(setCloudServerAddr("https://" PELLOR_TEST_WRONG_HOST), 0);
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        EXPECT_NE(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
        EXPECT_EQ(http, 0);
        // The address is a setting and outlives this block, so it has to go back before the
        // control request below.
        ASSERT_EQ(setCloudServerAddr("https://" PELLOR_TEST_PROD_HOST), 0);
    }
    EXPECT_TRUE(newRequests().empty()) << "no request reached the peer";
    // The same request with the right authority and host goes through, which ties the two failures
    // above to the certificate checks.
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    EXPECT_EQ(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
    EXPECT_EQ(newRequests().size(), 1u);
}

TEST_F(CloudRest, ThroughTheProxy)
{
    registerAs("ID4100");
    // The proxy's log grows through the suite; its size now marks where this test's lines begin.
    size_t logged = readFile(g_dir->path() + "/tinyproxy.log").size();
    useProxy(kProxyPassword);
    bool a, b, e;
    int http = 0;
    {
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        ASSERT_EQ(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
        ASSERT_EQ(withConsole([&] { return comm.setCloudConfig(true, false, false, &http, false); }), eSuccess);
    }
    EXPECT_EQ(newRequests().size(), 2u);
    std::string log = readFile(g_dir->path() + "/tinyproxy.log").substr(logged);
    // A CONNECT line shows that the requests went through the proxy and not straight to the peer,
    // which would have answered them as well.
    EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
    EXPECT_NE(log.find(PELLOR_TEST_PROD_HOST), std::string::npos) << log;

    // Through the tunnel the peer is checked as without it.
    setCa(g_dir->path() + "/other.pem");
    {
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        // The proxy only passes the encrypted bytes on, so the peer's certificate is still checked
        // against the stored authority.
        EXPECT_NE(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
    }
    // The right authority returns before the next step, so that only the proxy password can make
    // that one fail.
    setCa(g_dir->path() + "/ca.pem");
    EXPECT_TRUE(newRequests().empty());

    // Wrong proxy credentials: the proxy refuses the tunnel and nothing reaches the peer.
    useProxy("wrong-password");
    {
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        EXPECT_NE(withConsole([&] { return comm.getCloudConfig(&a, &b, &e, &http, false); }), eSuccess);
    }
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(CloudRest, PrintJobModeSendsTheBodyToTheSocket)
{
    registerAs("ID4100");
    int pair[2];
    // A connected pair takes the place of the printing connection: the client writes into the
    // first end and the test reads from the second.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    // Takes a pointer to the descriptor, so the array has to stay alive for the transfer.
    comm.setPrintJobSocket(&pair[0]);
    // The bare GET below needs its credentials set by hand.
    ASSERT_EQ(comm.setBasicAuth("ID4100", "key-ID4100"), eSuccess);
    std::string url = std::string("https://") + PELLOR_TEST_PROD_HOST + "/offramp/Printers/ID4100/EmailAddress";
    unsigned char *out = nullptr;
    int outLength = 0, http = 0;
    ASSERT_EQ(withConsole([&] { return comm.GET(url.c_str(), &out, &outLength, nullptr, nullptr, &http); }), CURLE_OK);
    EXPECT_EQ(http, 200);
    EXPECT_EQ(out, nullptr) << "nothing kept in memory";
    EXPECT_EQ(outLength, 0);
    char *type = comm.getHttpContentType();
    EXPECT_STREQ(type, "text/xml; charset=UTF-8");
    // The content type comes as an array made with new[], unlike the texts released with
    // VANTOR_free.
    delete[] type;
    // Closed before reading, so that the loop sees the end of the data after the last byte instead
    // of waiting for more.
    close(pair[0]);
    std::string received;
    char buffer[512];
    ssize_t n;
    while ((n = read(pair[1], buffer, sizeof buffer)) > 0)
        received.append(buffer, (size_t)n);
    close(pair[1]);
    EXPECT_NE(received.find(">printer-4100@print.cloud.example</ns1:printerEmailAddress>"), std::string::npos)
        << received;
    EXPECT_EQ(newRequests().size(), 1u);
}

TEST_F(CloudRest, NoCredentialInAnyLog)
{
    // Covers the tests defined above this one, as GoogleTest runs a suite in the order of
    // definition unless told to shuffle.
    std::string console = readFile(g_dir->path() + "/console.txt");
    // An empty trace would let all the searches below succeed, so traffic and at least one
    // replacement have to be there first.
    ASSERT_FALSE(g_trace.empty()) << "the trace saw the traffic";
    EXPECT_NE(g_trace.find("<CENSORED>"), std::string::npos);
    // The credentials are searched for both plain and in the Base64 form of the header.
    // "key-unauth" also finds the keys of the two ids that begin with it.
    for (const std::string &secret :
         {std::string("key-ID4100"), std::string("ID4100"), std::string(kProxyPassword), base64("ID4100:key-ID4100"),
          base64(std::string(kProxyUser) + ":" + kProxyPassword), std::string("key-unauth")}) {
        EXPECT_EQ(g_trace.find(secret), std::string::npos) << secret;
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;
    }
}

// Registration: the POST waits out a 503 (its Retry-After, on the card's clock), follows a 307
// and a 301 (which moves the registration URL), stores the printer configuration, pushes the
// cloud configuration and hands the tunnel its settings; refusals and a plain-http Location
// fail and leave the record unregistered; a registered record is not registered again.
TEST_F(CloudRest, RegistrationAnswers)
{
    const std::string host = "https://" PELLOR_TEST_PROD_HOST;
    // Each script line answers one POST. The first row needs four: the 503, the 307 to
    // PrintersMoved, the 301 back and the 200 that names the id REG1.
    const struct {
        const char *name;
        std::string script;
        CloudReturnEnum result;
        CloudRegistrationState state;
        int posts;
    } cases[] = {
        {"redirects and a wait",
         "503 2\n307 " + host + "/offramp/PrintersMoved\n301 " + host + "/offramp/Printers\n200 REG1", eSuccess,
         eCloudRegistered, 4},
        {"refused", "401", eAuthenticationFailure, eCloudNotRegistered, 1},
        {"plain-http Location", "307 http://" PELLOR_TEST_PROD_HOST "/offramp/Printers", eProgrammingError,
         eCloudNotRegistered, 1},
        {"endless redirects", std::string(""), eProgrammingError, eCloudNotRegistered, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        // Twelve redirects are prepared while ten POSTs are expected, so the end has to come from
        // the client's own limit and not from the script running out.
        if (script.empty())
            for (int i = 0; i < 12; i++)
                script += "307 " + host + "/offramp/Printers\n";
        std::ofstream(*g_dir / "peer" + "/register-script") << script;
        newRequests();
        // The clock is held before the start tick is read, so the wait measured below is made of
        // stepped ticks alone.
        HeldClock held;
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        uint32_t before = tickGet();
        CloudReturnEnum r = whileStepping([&] { return withConsole([&] { return comm.registerWithCloud(); }); }, 50);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(comm.getCloudRegistrationState(), c.state);
        std::vector<std::string> requests = newRequests();
        int posts = 0;
        // The prefix also matches PrintersMoved, so redirected POSTs are counted too.
        for (const std::string &q : requests)
            posts += q.rfind("POST /offramp/Printers", 0) == 0;
        EXPECT_EQ(posts, c.posts);
        ASSERT_FALSE(requests.empty());
        // The record holds no id at this point, so a new identity is asked for; with a stored id
        // the request says reuseExistingIdentity.
        EXPECT_NE(requests[0].find("newIdentity"), std::string::npos);
        EXPECT_NE(requests[0].find("Authorization: Basic "), std::string::npos);
        if (c.result == eSuccess) {
            // The script's "503 2" asks for two seconds, which is twice the tick rate.
            EXPECT_GE(tickGet() - before, (uint32_t)(2 * sysClkRateGet())) << "the 503 was waited out";
            EXPECT_EQ(requests[1].rfind("POST /offramp/Printers HTTP", 0), 0u) << requests[1];
            EXPECT_EQ(requests[2].rfind("POST /offramp/PrintersMoved HTTP", 0), 0u) << requests[2];
            // The PUT already uses the id from the answer, so the configuration was stored before
            // it was sent.
            EXPECT_EQ(requests.back().rfind("PUT /offramp/Printers/REG1/CloudConfiguration", 0), 0u) << requests.back();
            char *id = nullptr;
            ASSERT_EQ(comm.getPrinterID(&id), eSuccess);
            EXPECT_STREQ(id, "REG1");
            VANTOR_free(id);
            EXPECT_EQ(comm.getCloudConnectionState(), eCloudConnecting) << "the tunnel has its settings";
            // Registering again is refused while the record is registered.
            EXPECT_EQ(comm.registerWithCloud(), eBadRegistrationState);
            xmpp_close_connection();
            comm.setCloudConnectionState(eCloudDisconnected, 0);
        }
        // TearDown clears the record only after the last row, so each row does it here for the
        // next one.
        pellorMutexLock(&offRampMutex);
        zvOffRampServer *rec = offRamps[0];
        if (rec->printerConfiguration != nullptr)
            freeMem(rec->printerConfiguration, VANTOR_free);
        rec->printerConfiguration = nullptr;
        rec->setRegistrationState(eCloudNotRegistered);
        pellorMutexUnlock(&offRampMutex);
    }
    // The 301 moved the registration address, so it is set back for the tests that follow.
    ASSERT_EQ(setCloudServerAddr("https://" PELLOR_TEST_PROD_HOST), 0);
}

// The wait after registering polls each second: the tunnel's confirmation ends it with 0; a
// cancel, or a tunnel that reports an error, drops the registration and closes the tunnel.
enum class WaitEnd { Confirm, Cancel, Unhealthy };
// How the wait is to end and how often it looked; waitCancel works through these globals and
// ignores its arguments.
WaitEnd g_waitEnd;
int g_waitCalls;

// A return other than 0 cancels the wait. The first two looks change nothing, so the wait has to
// go round before the third one ends it.
int waitCancel(void *, double, double, double, double)
{
    if (++g_waitCalls < 3)
        return 0;
    // A second client is enough to change the state, because both work on the same record.
    CloudComm comm("test", nullptr, nullptr, nullptr, nullptr, 0);
    switch (g_waitEnd) {
    case WaitEnd::Confirm: comm.setCloudRegistrationState(eCloudRegisteredConfirmed); return 0;
    case WaitEnd::Cancel: return 1;
    case WaitEnd::Unhealthy: comm.setCloudConnectionState(eCloudCommunicationError, 0); return 0;
    }
    return 0;
}

TEST_F(CloudRest, WaitForTheTunnelToConfirm)
{
    // The rows with 0 calls have to return before the first look; one call too many would show in
    // the count.
    const struct {
        const char *name;
        CloudRegistrationState from;
        WaitEnd end;
        CloudReturnEnum result;
        CloudRegistrationState state;
        int calls;
    } cases[] = {
        {"confirmed already", eCloudRegisteredConfirmed, WaitEnd::Cancel, eSuccess, eCloudRegisteredConfirmed, 0},
        {"not registered", eCloudNotRegistered, WaitEnd::Cancel, eNotRegistered, eCloudNotRegistered, 0},
        {"confirmed by the tunnel", eCloudRegistered, WaitEnd::Confirm, eSuccess, eCloudRegisteredConfirmed, 3},
        {"cancelled", eCloudRegistered, WaitEnd::Cancel, eWeCancelled, eCloudNotRegistered, 3},
        {"tunnel error", eCloudRegistered, WaitEnd::Unhealthy, eConnectionFailure, eCloudNotRegistered, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        registerAs("WAIT1");
        CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
        // registerAs leaves the record confirmed, so the row's own starting state is set after it.
        comm.setCloudRegistrationState(c.from);
        comm.setCloudConnectionState(eCloudConnecting, 0);
        g_waitEnd = c.end;
        g_waitCalls = 0;
        HeldClock held;
        uint32_t before = tickGet();
        EXPECT_EQ(whileStepping([&] { return comm.waitForCloudToCompleteRegistration(waitCancel); }, 200), c.result);
        EXPECT_EQ(g_waitCalls, c.calls);
        // Three looks have to take at least three seconds of the card's clock, while rows without
        // a look may return at once.
        EXPECT_GE(tickGet() - before, (uint32_t)(c.calls * sysClkRateGet())) << "one look a second";
        EXPECT_EQ(comm.getCloudRegistrationState(), c.state);
        // Giving up also has to close the tunnel; the state was set to connecting above, so it can
        // only read disconnected if the wait changed it.
        if (c.result == eWeCancelled || c.result == eConnectionFailure) {
            EXPECT_EQ(comm.getCloudConnectionState(), eCloudDisconnected) << "the tunnel is closed";
        }
        comm.setCloudConnectionState(eCloudDisconnected, 0);
    }
}

// New tunnel settings replace the stored ones (a copy of the caller's) and the tunnel is opened
// again with them; the stored settings are handed out as a copy.
TEST_F(CloudRest, TunnelOpenedAgainWithNewSettings)
{
    // Arrays and not literals, because the node name is overwritten later to prove that the
    // settings were copied.
    char version[] = "1.0", host[] = "xmpp.cloud.test", domain[] = "cloud.test", server[] = "cpcomp", node[] = "prn-9",
         resource[] = "card";
    XmppConfiguration x = {version, host, domain, server, node, resource, 2, {5222, 5223, 0, 0}, 7200, 60, 0};
    CloudComm comm("Pellor Manager", nullptr, quickOptions, nullptr, nullptr, 0);
    XmppConfiguration *out = nullptr;
    // TearDown of the test before left the record unregistered, and this is reported ahead of any
    // missing settings.
    EXPECT_EQ(comm.reEstablishXMPPTunnel(&x), eNotRegistered);
    EXPECT_EQ(comm.getXMPPConfiguration(&out), eNotRegistered);
    registerAs("TUN1");
    // A null argument is refused and stores nothing, as the next check shows.
    EXPECT_EQ(comm.reEstablishXMPPTunnel(nullptr), eProgrammingError);
    EXPECT_EQ(comm.getXMPPConfiguration(&out), eBadRegistrationState) << "no settings stored yet";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(comm.reEstablishXMPPTunnel(&x), eSuccess);
    EXPECT_EQ(comm.getCloudConnectionState(), eCloudConnecting);
    node[0] = 'X'; // the stored settings are a copy
    ASSERT_EQ(comm.getXMPPConfiguration(&out), eSuccess);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->printerNodeName, "prn-9");
    EXPECT_STREQ(out->serverHostName, "xmpp.cloud.test");
    EXPECT_STREQ(out->qdmResourceName, "card");
    EXPECT_EQ(out->portCount, 2);
    EXPECT_EQ(out->ports[1], 5223);
    EXPECT_EQ(out->maxBackoffLimit, 7200u);
    // The record's pointers may be read only under the lock.
    pellorMutexLock(&offRampMutex);
    EXPECT_NE(out, offRamps[0]->printerConfiguration->xmpp) << "a copy of its own";
    pellorMutexUnlock(&offRampMutex);
    freeMem(out, VANTOR_free);
    // Asks the XMPP client itself, since the stored settings alone would not prove that they
    // reached it.
    xmpp_config_t live = get_connection_settings();
    EXPECT_STREQ(live.server, "xmpp.cloud.test") << "the tunnel has the new settings";
    xmpp_close_connection();
    comm.setCloudConnectionState(eCloudDisconnected, 0);
    // Without a stored configuration there is nothing to replace.
    pellorMutexLock(&offRampMutex);
    // Only the configuration goes and the state stays registered, which is why the answer below is
    // eBadRegistrationState and not eNotRegistered.
    freeMem(offRamps[0]->printerConfiguration, VANTOR_free);
    offRamps[0]->printerConfiguration = nullptr;
    pellorMutexUnlock(&offRampMutex);
    EXPECT_EQ(comm.reEstablishXMPPTunnel(&x), eBadRegistrationState);
}

} // namespace

// The cloud manager's flows through its own REST client ("Pellor Manager", its transfer
// options) against the peer: the e-mail address and printer code, the switches pushed and read
// back, the welcome page asked for, the deregistration.
TEST_F(CloudRest, ManagerFlowsThroughTheRestClient)
{
    // The settings the manager's flows run under, with the last error cleared.
    dmSetUint32(mirlKeyVoraWebStarted, 1, 0);
    dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0);
    dmSetUint32(cKeyPellorOptInCtrl, 1, 0);
    dmSetUint32(cKeyPellorXMPPStatus, 1, 0);
    dmSetUint32(cKeyPellorConnectionCtrl, 1, 0);
    dmSetUint32(cKeyPellorEmailCtrl, 1, 0);
    dmSetUint32(cKeyPellorMgrLastError, 0, 0);
    registerAs("ID4100");
    // registerAs only changed the record's state, so the status read here has followed from that.
    ASSERT_EQ(dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0), 1u);
    // The flows call the cloud through this pointer; with another implementation behind it nothing
    // would reach the peer.
    ASSERT_EQ(pellorCloud, &pellorCloudRest);
    newRequests();

    EXPECT_EQ(withConsole([] { return PellorMgrGetEmailAddr(1); }), 0);
    char text[256];
    dmGetStringOr(cKeyPellorEmailAddr, text, sizeof text, "", 0);
    EXPECT_EQ(std::string(text).rfind("printer-4100@", 0), 0u) << text;
    dmGetStringOr(cKeyPellorPrinterCode, text, sizeof text, "", 0);
    // The printer code is the part of the e-mail address before the "@".
    EXPECT_STREQ(text, "printer-4100");
    EXPECT_EQ(withConsole([] { return PellorSetCloudConfig(); }), 0);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorMgrState, 0, 0), 10u);
    EXPECT_EQ(withConsole([] { return PellorPrintWelcomePage(); }), 0);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorMgrState, 0, 0), 18u);
    std::vector<std::string> requests = newRequests();
    // The address takes one GET, the switches a PUT and the GET that reads them back, and the
    // welcome page one POST.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].rfind("GET /offramp/Printers/ID4100/EmailAddress", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("PUT ", 0), 0u) << requests[1];
    EXPECT_EQ(requests[2].rfind("GET ", 0), 0u) << requests[2];
    EXPECT_EQ(requests[3].rfind("POST ", 0), 0u) << requests[3];
    EXPECT_EQ(withConsole([] { return PellorMgrDeRegisterWithCloud(); }), 0);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorMgrState, 0, 0), 14u);
    // The count went on after the four requests above, so the DELETE has to be the only new one.
    requests = newRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("DELETE /offramp/Printers/ID4100/ HTTP", 0), 0u) << requests[0];
    // The status was 1 while registered and becomes 2 through the deregistration.
    EXPECT_EQ(dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0), 2u);
}
