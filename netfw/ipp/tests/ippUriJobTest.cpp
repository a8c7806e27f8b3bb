// Documents by reference and in several requests in the IPP task, with the printer's formatter
// over the whole backplane, the test as the web server on the data channels' pipes and a
// document server of its own (python3, in the test's network namespace on an address of its
// own): Print-URI fetches as a table (a document larger than the channel's buffers, paused and
// resumed; a 404; a certificate the card does not trust; a redirection to loopback; silence
// before the first byte on the stepped clock; Cancel-Job mid-transfer), the refusals before a
// job exists (a cookie with CR LF, an over-long document-uri), and Create-Job with
// Send-Document and Send-URI (the 120 s wait on the stepped clock, a second data document, an
// empty last document), and a network change that makes the printer's web-service client
// connect anew.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "bpData.h"
#include "bpFixture.h"
#include "cardCalls.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys50.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "eventually.h"
#include "iosLib.h"
#include "ippApp.h"
#include "ippJob.h"
#include "ippJobChannel.h"
#include "ippKeys.h"
#include "ippNotHandler.h"
#include "ippOpSubmit.h"
#include "ippPipes.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "ippTestMessages.h"
#include "linkBringUp.h"
#include "msgQLib.h"
#include "netLib.h"
#include "pmlAccess.h"
#include "runFolder.h"
#include "printerWebService.h"
#include "secCertItems.h"
#include "sockLib.h"
#include "stackGate.h"
#include "steppedClock.h"
#include "tmAlarmLib.h"
#include "zvkhost.h"

extern char **environ;

namespace {

using formatter::Formatter;
Formatter *peer;
std::string g_folder;
const char kServer[] = "10.55.0.2";
const std::string kHttp = "http://10.55.0.2:8090";
const std::string kHttps = "https://10.55.0.2:8493";
const std::string UEL = "\x1b%-12345X";
pid_t g_server = -1;

// The document server: files of the folder; /silent never answers; /slow sends its headers and
// a first piece, then holds; /echo... answers with its path and the request's cookie,
// authorization and proxy authorization (it serves as the web proxy too); /drip sends 100 bytes every 50 ms (for at most a minute);
// /redirect sends the client to the loopback address, where the same files are served too. It
// ends with the test's process.
const char kServerScript[] = R"(
import http.server, os, socketserver, ssl, sys, threading, time
host, folder, cert, key = sys.argv[1:5]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder, **k)
    def do_GET(self):
        via = ""
        if self.path.startswith("http://"):
            # Asked as the fetch's web proxy.
            via, self.path = "proxied ", "/" + self.path.split("/", 3)[3]
        if self.path == "/silent":
            time.sleep(3600)
        elif self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"A" * 1000)
            self.wfile.flush()
            time.sleep(3600)
        elif self.path == "/drip":
            self.send_response(200)
            self.send_header("Content-Length", "10000000")
            self.end_headers()
            for _ in range(1200):
                self.wfile.write(b"D" * 100)
                self.wfile.flush()
                time.sleep(0.05)
        elif self.path.startswith("/echo"):
            body = ("%s%s cookie=%s authorization=%s proxy=%s\n" % (
                via, self.path, self.headers.get("Cookie", ""), self.headers.get("Authorization", ""),
                self.headers.get("Proxy-Authorization", ""))).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:8090/doc.bin")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            super().do_GET()
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
plain = S((host, 8090), H)
tls = S((host, 8493), H)
loopback = S(("127.0.0.1", 8090), H)
threading.Thread(target=loopback.serve_forever, daemon=True).start()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
tls.socket = context.wrap_socket(tls.socket, server_side=True)
threading.Thread(target=tls.serve_forever, daemon=True).start()
parent = os.getppid()
def watch():
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
print("serving", flush=True)
plain.serve_forever()
)";

int shell(const std::string &command) { return system(command.c_str()); }

// The DER bytes of a PEM certificate file (empty when it cannot be read).
std::vector<unsigned char> certificateDer(const std::string &path)
{
    std::vector<unsigned char> der;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return der;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    unsigned char *out = nullptr;
    int n = x != nullptr ? i2d_X509(x, &out) : -1;
    if (n > 0)
        der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(x);
    return der;
}

Body operation(uint16_t op)
{
    Body b(op, 9);
    b.ops().attr(0x42, "requesting-user-name", "ann").attr(0x49, "document-format", "application/pdf");
    return b;
}

std::string printUri(const std::string &uri) { return operation(3).uri(uri).end(); }

bool serverAnswers() { return shell(std::string("bash -c 'exec 3<>/dev/tcp/") + kServer + "/8090' 2>/dev/null") == 0; }

// The printer's web service as one that keeps its connections (HTTP/1.1): every POST gets an
// empty envelope; the connections it took and those their client closed are counted.
class KeptConnections {
public:
    KeptConnections()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7628);
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        if (bind(listener_, (sockaddr *)&a, sizeof a) != 0 || listen(listener_, 4) != 0)
            return;
        listening_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~KeptConnections()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    bool listening() const { return listening_; }
    int taken() const { return taken_; }
    int closedByClient() const { return closed_; }

private:
    struct Open {
        int fd;
        std::string in;
    };
    void serve()
    {
        const std::string body =
            "<?xml version=\"1.0\"?><s:Envelope "
            "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        std::vector<Open> open;
        while (!stop_) {
            std::vector<pollfd> p = {{listener_, POLLIN, 0}};
            for (const Open &o : open)
                p.push_back({o.fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (size_t k = p.size() - 1; k > 0; k--) {
                if (p[k].revents == 0)
                    continue;
                Open &o = open[k - 1];
                char buffer[4096];
                ssize_t n = recv(o.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    close(o.fd);
                    open.erase(open.begin() + (long)(k - 1));
                    closed_++;
                    continue;
                }
                o.in.append(buffer, (size_t)n);
                // Each whole request (its head and Content-Length bytes) is answered.
                for (size_t end; (end = o.in.find("\r\n\r\n")) != std::string::npos;) {
                    size_t at = o.in.find("Content-Length: ");
                    size_t length = at < end ? strtoul(o.in.c_str() + at + 16, nullptr, 10) : 0;
                    if (o.in.size() < end + 4 + length)
                        break;
                    o.in.erase(0, end + 4 + length);
                    send(o.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            if (p[0].revents != 0) {
                int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    open.push_back({c, ""});
                    taken_++;
                }
            }
        }
        for (const Open &o : open)
            close(o.fd);
    }
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> taken_{0}, closed_{0};
    std::thread thread_;
};

class UriJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        static RunFolder folder("ippurijobs");
        ASSERT_TRUE(folder.ready());
        g_folder = folder.path();
        ASSERT_EQ(shell(std::string("ip addr add ") + kServer + "/32 dev lo"), 0);
        ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=10.55.0.2 -addext "
                        "subjectAltName=IP:10.55.0.2 -keyout " +
                        g_folder + "/key.pem -out " + g_folder + "/cert.pem 2>/dev/null"),
                  0);
        std::ofstream(g_folder + "/server.py") << kServerScript;
        std::string script = g_folder + "/server.py", cert = g_folder + "/cert.pem", key = g_folder + "/key.pem";
        const char *argv[] = {ZVK_PYTHON3,  script.c_str(), kServer, g_folder.c_str(),
                              cert.c_str(), key.c_str(),    nullptr};
        ASSERT_EQ(posix_spawn(&g_server, ZVK_PYTHON3, nullptr, nullptr, (char *const *)argv, environ), 0);
        for (int k = 0; k < 200 && !serverAnswers(); k++)
            realPause(50000);
        ASSERT_TRUE(serverAnswers());

        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        IppCreatePkgKey();
        createPipes();
        static uint32_t idle, mode, pcl;
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &idle, 1),
                  0);
        dmCreateUint32(cKeyTcpAppIPPCtrl, dmGetDefault, dmSetDefault, dmValDefault, 1, &mode, 1);
        dmCreateUint32(cKeyBpPclSupport, dmGetDefault, dmSetDefault, dmValDefault, 1, &pcl, 1);
        // The card's trusted CA certificate as the security services keep it (empty: none).
        static unsigned char trusted[4096];
        static const unsigned char none[1] = {0};
        ASSERT_GE(dmCreateUniCode(mirlKeyTLSTrustedCACertificate, dmGetDefault, dmSetDefault, dmValDefault, none, 1,
                                  sizeof trusted, trusted, 1),
                  0);
        // The cloud's CA list the downloads' TLS hook adds (empty); the administrator password
        // the printer's certificate service is asked with (none).
        static char adminPassword[17];
        ASSERT_GE(dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "", 16,
                                 adminPassword, 1),
                  0);
        // The web server's proxy settings (none).
        static char proxyHost[256], proxyUser[65], proxyPassword[33], proxyExceptions[256];
        static uint32_t proxyPort;
        if (dmGetString(mirlKeyVoraWebProxyServerId, proxyHost, sizeof proxyHost, 0) < 0) {
            ASSERT_GE(dmCreateString(mirlKeyVoraWebProxyServerId, dmGetDefault, dmSetDefault, dmValDefault, "", 255,
                                     proxyHost, 1),
                      0);
            ASSERT_GE(dmCreateUint32(mirlKeyVoraWebProxyServerPort, dmGetDefault, dmSetDefault, dmValDefault, 0,
                                     &proxyPort, 1),
                      0);
            ASSERT_GE(dmCreateString(mirlKeyVoraWebProxyUserName, dmGetDefault, dmSetDefault, dmValDefault, "", 64,
                                     proxyUser, 1),
                      0);
            ASSERT_GE(dmCreateString(mirlKeyVoraWebProxyUserPasswd, dmGetDefault, dmSetDefault, dmValDefault, "", 32,
                                     proxyPassword, 1),
                      0);
            ASSERT_GE(dmCreateString(mirlKeyVoraWebProxyExceptionList, dmGetDefault, dmSetDefault, dmValDefault, "",
                                     255, proxyExceptions, 1),
                      0);
        }
        static uint32_t listCount;
        ASSERT_GE(dmCreateUint32(cKeyPellorCACertCnt, dmGetDefault, dmSetDefault, dmValDefault, 0, &listCount, 1), 0);
        // The cloud connector's command (3 cancels its transfers) and its certificate check.
        static uint32_t command, cloudCheck;
        ASSERT_GE(dmCreateUint32(cKeyPellorMgrCommand, dmGetDefault, dmSetDefault, dmValDefault, 0, &command, 1), 0);
        ASSERT_GE(dmCreateUint32(cKeyPellorOffRampCertValidation, dmGetDefault, dmSetDefault, dmValDefault, 1,
                                 &cloudCheck, 1),
                  0);
        Formatter::Options options;
        options.bringUp = true;
        options.spoolDir = g_folder + "/spool";
        options.ackEndOfJob = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(options, linkUp, &peer));
    }
    static void TearDownTestSuite()
    {
        if (g_server > 0) {
            kill(g_server, SIGKILL);
            waitpid(g_server, nullptr, 0);
            g_server = -1;
        }
    }
    void SetUp() override
    {
        alarms = tmAlarmCount();
        app.reset(new IppApp);
        ASSERT_EQ(app->createNotHandler(), 0);
        ASSERT_EQ(app->createPrinters(), 0);
        app->registerBpState(0);
        printer = app->getPrinter();
        printer->jobAccounting = 1;
        printer->eojSupport = 1;
        tick.reset(new Tick(app->dispatcher()));
    }
    void TearDown() override
    {
        for (auto &ch : channels) {
            ch->collect();
            if (!ch->bodyEnded)
                ch->send(d(), "");
        }
        for (int k = 0; k < 5; k++)
            d().handleEvents();
        tick.reset();
        channels.clear();
        app.reset();
        int fd = zvk_open(cIppPipeOutCtl, 0, 0);
        zvk_ioctl(fd, PIPE_FIOFLUSH, 0);
        zvk_close(fd);
        EXPECT_EQ(tmAlarmCount(), alarms) << "every job's timers deleted";
        for (int k = 0; k < cIppCreateJobTimers; k++)
            EXPECT_EQ(cjTimerPipe[k].inUse, 0u) << "Create-Job timer " << k << " given back";
    }
    InitiationDispatcher &d() { return app->dispatcher(); }
    bool cycleUntil(const std::function<bool()> &done, int cycles = 2000)
    {
        for (int k = 0; k < cycles && !done(); k++)
            d().handleEvents();
        return done();
    }
    // Cycles until done holds or ms milliseconds of real time passed (a transfer that moves
    // wakes every cycle).
    bool cycleFor(const std::function<bool()> &done, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            d().handleEvents();
        return done();
    }
    // A request on the next data channel with the test as its web server; the body ends with
    // the request unless a document follows.
    Channel &request(const std::string &body, bool documentFollows = false, const char *userAgent = "",
                     const char *client = "10.0.0.7")
    {
        // The channels in turn; an earlier exchange on the channel has ended by now.
        int k = next++ % cIppDataChannels;
        for (auto it = channels.begin(); it != channels.end(); ++it)
            if (&(*it)->row == &cDataPipes[k]) {
                (*it)->collect();
                if (!(*it)->bodyEnded)
                    (*it)->send(d(), "");
                cycleUntil([&] { return false; }, 5);
                channels.erase(it);
                break;
            }
        channels.emplace_back(new Channel(cDataPipes[k]));
        IppConnection *c = new IppConnection(*app, cDataPipes[k]);
        c->setIppServiceType("/ipp/print");
        c->address.family = 1;
        strcpy(c->address.local, "127.0.0.1");
        snprintf(c->address.client, sizeof c->address.client, "%s", client);
        snprintf(c->userAgent, sizeof c->userAgent, "%s", userAgent);
        c->setConnClientType();
        EXPECT_EQ(c->open(), 0);
        Channel &ch = *channels.back();
        ch.word(cIppDataStart);
        EXPECT_TRUE(ch.send(d(), body));
        if (!documentFollows) {
            EXPECT_TRUE(ch.send(d(), ""));
        }
        return ch;
    }
    Decoded answer(Channel &ch)
    {
        EXPECT_TRUE(cycleUntil([&] {
            ch.collect();
            return ch.ended;
        })) << "the response came";
        return decode((const uint8_t *)ch.response.data(), (int)ch.response.size());
    }
    IppJob *newest() const
    {
        IppJobVector *v = printer->pJobVector;
        return v->size() > 0 ? (*v)[v->size() - 1] : nullptr;
    }
    bool finished(IppJob &job) { return !job.isActive(); }
    std::string accessError(IppJob &job)
    {
        jobs record{};
        job.getAttributes(job.getSupportedJobAttributes(), record);
        return record.documentAccessError;
    }
    // The spooled job holding the document, between the header and trailer of the PJL name.
    void expectSpooled(const std::string &doc, const std::string &name)
    {
        std::string found;
        EXPECT_TRUE(eventually(
            [&] {
                // This job's file: the same document may have been printed before.
                for (const Formatter::Spooled &s : peer->spooled()) {
                    std::string text = fileText(s.path);
                    if (!s.abandoned && text.find(doc) != std::string::npos &&
                        text.find("@PJL EOJ NAME=\"" + name + "\"") != std::string::npos) {
                        found = text;
                        return true;
                    }
                }
                return false;
            },
            20000))
            << "the document was printed whole";
        size_t at = found.find(doc);
        if (at == std::string::npos)
            return;
        std::string header = found.substr(0, at), trailer = found.substr(at + doc.size());
        EXPECT_NE(header.find("@PJL JOB NAME=\"" + name + "\"\r\n"), std::string::npos) << header;
        EXPECT_EQ(trailer, UEL + "@PJL EOJ NAME=\"" + name + "\"\r\n" + UEL);
    }
    std::unique_ptr<IppApp> app;
    IppPrinter *printer = nullptr;
    std::unique_ptr<Tick> tick;
    std::vector<std::unique_ptr<Channel>> channels;
    int next = 0;
    int alarms = 0;
};

TEST_F(UriJobs, PrintUriFetches)
{
    const std::string doc = pattern(1500000, 7); // more than the channel's four buffers
    std::ofstream(g_folder + "/doc.bin", std::ios::binary) << doc;
    struct Row {
        const char *what;
        std::string uri;
        int32_t state;
        std::string error;
        bool trusted = false; // the server's certificate is the card's trusted CA certificate
    } rows[] = {
        {"a document larger than the channel's buffers", kHttp + "/doc.bin", 9, ""},
        {"a 404", kHttp + "/missing.bin", 8, "(404) " + kHttp + "/missing.bin"},
        {"a certificate the card does not trust", kHttps + "/doc.bin", 8,
         "(Certificate validation failed) " + kHttps + "/doc.bin"},
        {"the same certificate once the card trusts it", kHttps + "/doc.bin", 9, "", true},
        {"a redirection to loopback", kHttp + "/redirect", 8, "(302) " + kHttp + "/redirect"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned char> ca =
            r.trusted ? certificateDer(g_folder + "/cert.pem") : std::vector<unsigned char>{0};
        ASSERT_GT(ca.size(), 0u);
        ASSERT_EQ(secItemWrite(mirlKeyTLSTrustedCACertificate, ca.data(), (int)ca.size()), 0);
        Channel &ch = request(printUri(r.uri));
        Decoded a = answer(ch);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.value(2, "job-state"), be32(3)) << "answered at once";
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), r.state);
        EXPECT_EQ(accessError(*job), r.error);
        EXPECT_EQ(job->getPrintUriState(), IppPrintUri::cPrintUriReleased) << "the transfer's handles released";
        if (r.state == 9) {
            EXPECT_GT(job->pauseCount(), 0) << "the full channel paused the transfer";
            expectSpooled(doc, job->pjlJobName);
        } else
            EXPECT_STREQ(job->jobStateReasons, "document-access-error");
    }
}

// The stack's gate decides before the fetch connects: while IPv4 is down a Print-URI job to
// another host ends with the access error and no connection reaches it (a listener's queue
// holds none); up, the listener is reached and a document server's document prints.
TEST_F(UriJobs, TheStacksGateDecidesTheFetch)
{
    const std::string doc = pattern(3000, 13);
    std::ofstream(g_folder + "/doc.bin", std::ios::binary) << doc;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8091);
    at.sin_addr.s_addr = inet_addr(kServer);
    ASSERT_EQ(bind(listener, (sockaddr *)&at, sizeof at), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    const std::string counted = std::string("http://") + kServer + ":8091/doc.bin";
    uint32_t before = (uint32_t)zvStackProtoState(RTOS_AF_INET);
    struct Restore {
        int listener;
        uint32_t state;
        ~Restore()
        {
            sockStackGateSet(nullptr);
            zvStackControl(0xC0047378u, &state);
            close(listener);
        }
    } restore{listener, before};
    zvStackGateInstall();
    struct Row {
        const char *what;
        uint32_t ipv4;
        std::string uri;
        int32_t state;
        std::string error;
        int connections; // taken by the listener (-1: not its URI)
    } rows[] = {
        {"IPv4 down", 0, counted, 8, "(0) " + counted, 0},
        {"IPv4 up", 1, counted, 8, "(0) " + counted, 1},
        {"IPv4 up, the document server", 1, kHttp + "/doc.bin", 9, "", -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        uint32_t state = r.ipv4;
        ASSERT_EQ(zvStackControl(0xC0047378u, &state), 0);
        EXPECT_EQ(answer(request(printUri(r.uri))).status, 0) << "the request answered as ever";
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        int taken = 0;
        // The listener closes what it takes, so the job ends either way.
        ASSERT_TRUE(cycleUntil(
            [&] {
                int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    taken++;
                    close(c);
                }
                return finished(*job);
            },
            20000))
            << job->getState();
        EXPECT_EQ(job->getState(), r.state);
        EXPECT_EQ(accessError(*job), r.error);
        if (r.connections >= 0) {
            for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(c))
                taken++;
            EXPECT_EQ(taken, r.connections);
        }
        if (r.state == 9)
            expectSpooled(doc, job->pjlJobName);
        else
            EXPECT_STREQ(job->jobStateReasons, "document-access-error");
    }
}

std::string verdict(int result)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Body><Response><Result>" +
           std::to_string(result) + "</Result></Response></s:Body></s:Envelope>";
}

// A chain the card does not trust goes to the printer's certificate service from a task of its
// own: its verdict decides (passed: the same request again prints), and while the printer is
// silent the IPP task goes on answering requests.
TEST_F(UriJobs, ThePrintersChainCheckDecidesWithoutHoldingTheTask)
{
    const std::string doc = pattern(3000, 11);
    std::ofstream(g_folder + "/doc.bin", std::ios::binary) << doc;
    ASSERT_EQ(secItemWrite(mirlKeyTLSTrustedCACertificate, std::vector<unsigned char>{0}.data(), 1), 0);
    PrinterWebService service;
    ASSERT_TRUE(service.start());
    const std::string fixture = "netvoracertificatemanagement-VerifySSLServerCertificate";
    struct Row {
        int result;
        int32_t state;
        std::string error;
    } rows[] = {{0, 9, ""}, {16, 8, "(Certificate validation failed) " + kHttps + "/doc.bin"}};
    for (const Row &r : rows) {
        SCOPED_TRACE("the printer's verdict " + std::to_string(r.result));
        service.setFixture(fixture, verdict(r.result));
        service.clearRequests();
        EXPECT_EQ(answer(request(printUri(kHttps + "/doc.bin"))).status, 0);
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), r.state);
        EXPECT_EQ(accessError(*job), r.error);
        size_t asked = 0;
        for (const PrinterWebService::Request &q : service.requests())
            asked += q.path == "/netvoracertificatemanagement" ? 1 : 0;
        EXPECT_EQ(asked, 1u) << "the printer asked once";
        if (r.state == 9)
            expectSpooled(doc, job->pjlJobName);
    }
    // A silent printer: another job prints while the check waits; the printer gone, refused.
    service.clearRequests();
    service.injectFault(PrinterWebService::Fault::Silent);
    EXPECT_EQ(answer(request(printUri(kHttps + "/doc.bin"))).status, 0);
    IppPrintUri *held = dynamic_cast<IppPrintUri *>(newest());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(eventually([&] {
        d().handleEvents();
        for (const PrinterWebService::Request &q : service.requests())
            if (q.path == "/netvoracertificatemanagement")
                return true;
        return false;
    }));
    // The IPP task answers the next request while the printer holds the check (the job itself
    // queues behind the held one).
    EXPECT_EQ(answer(request(printUri(kHttp + "/doc.bin"))).status, 0);
    IppPrintUri *other = dynamic_cast<IppPrintUri *>(newest());
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, held);
    EXPECT_EQ(held->getPrintUriState(), IppPrintUri::cPrintUriChainCheck) << "answered while the check is held";
    service.stop();
    ASSERT_TRUE(cycleUntil([&] { return finished(*held); }, 20000)) << held->getState();
    EXPECT_EQ(held->getState(), 8);
    EXPECT_EQ(accessError(*held), "(Certificate validation failed) " + kHttps + "/doc.bin");
    ASSERT_TRUE(cycleUntil([&] { return finished(*other); }, 20000)) << other->getState();
    EXPECT_EQ(other->getState(), 9);
    expectSpooled(doc, other->pjlJobName);
}

// With the certificate check switched off an untrusted server's document prints, except for the
// printer's own clients, whose fetch always checks the certificate.
TEST_F(UriJobs, ThePrintersOwnPrintUriAlwaysChecksTheCertificate)
{
    std::ofstream(g_folder + "/doc.bin", std::ios::binary) << pattern(3000, 9);
    ASSERT_EQ(secItemWrite(mirlKeyTLSTrustedCACertificate, std::vector<unsigned char>{0}.data(), 1), 0);
    ASSERT_EQ(dmSetUint32(cKeyPellorPrintUriCertCheck, 0, 0), 0);
    struct Restore {
        ~Restore() { dmSetUint32(cKeyPellorPrintUriCertCheck, 1, 0); }
    } restore;
    struct Row {
        const char *what;
        const char *userAgent;
        int32_t state;
        std::string error;
    } rows[] = {
        {"a desktop", "CUPS/2.4", 9, ""},
        {"the printer's own firmware", "LF:1 GIT/abc Firmware/2.1", 8,
         "(Certificate validation failed) " + kHttps + "/doc.bin"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Channel &ch = request(printUri(kHttps + "/doc.bin"), false, r.userAgent);
        EXPECT_EQ(answer(ch).status, 0);
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), r.state);
        EXPECT_EQ(accessError(*job), r.error);
    }
}

// The cloud connector's jobs (its requests come from 127.0.0.1): its document servers may be the
// card's loopback; its own certificate setting decides the check; its transfer options hold: its
// cancel command ends a running fetch, and its total time limit (the idle time-out) ends a fetch
// that still moves, where an ordinary job's goes on.
TEST_F(UriJobs, CloudJobsRunUnderTheConnectorsOptions)
{
    const std::string doc = pattern(200000, 12);
    std::ofstream(g_folder + "/doc.bin", std::ios::binary) << doc;
    ASSERT_EQ(secItemWrite(mirlKeyTLSTrustedCACertificate, std::vector<unsigned char>{0}.data(), 1), 0);
    struct Restore {
        ~Restore()
        {
            dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0);
            dmSetUint32(cKeyPellorMgrCommand, 0, 0);
            dmSetUint32(mirlKeyTcpConfigIdleTimeout, 270, 0);
        }
    } restore;
    auto cloudJob = [&](const std::string &uri, const char *client = "127.0.0.1") -> IppPrintUri * {
        EXPECT_EQ(answer(request(printUri(uri), false, "", client)).status, 0);
        return dynamic_cast<IppPrintUri *>(newest());
    };
    struct Row {
        const char *what;
        std::string uri;
        uint32_t cloudCheck;
        int32_t state;
        std::string error;
    } rows[] = {
        {"a document", kHttp + "/doc.bin", 1, 9, ""},
        {"a redirection to the loopback address", kHttp + "/redirect", 1, 9, ""},
        {"an untrusted certificate, the cloud's check on", kHttps + "/doc.bin", 1, 8,
         "(Certificate validation failed) " + kHttps + "/doc.bin"},
        {"an untrusted certificate, the cloud's check off", kHttps + "/doc.bin", 0, 9, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(dmSetUint32(cKeyPellorOffRampCertValidation, r.cloudCheck, 0), 0);
        IppPrintUri *job = cloudJob(r.uri);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), r.state);
        EXPECT_EQ(accessError(*job), r.error);
        if (r.state == 9)
            expectSpooled(doc, job->pjlJobName);
    }
    dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0);

    // The connector's cancel command ends the cloud's running fetch.
    IppPrintUri *canceled = cloudJob(kHttp + "/drip");
    ASSERT_NE(canceled, nullptr);
    ASSERT_TRUE(cycleUntil([&] { return canceled->getPrintUriState() == IppPrintUri::cPrintUriTransfer; }));
    ASSERT_TRUE(cycleFor([&] { return canceled->responseCode() == 200; }, 10000)) << "the document's first data came";
    EXPECT_TRUE(canceled->isActive());
    ASSERT_EQ(dmSetUint32(cKeyPellorMgrCommand, 3, 0), 0);
    EXPECT_TRUE(cycleFor([&] { return finished(*canceled); }, 10000)) << "the cancel command ended the fetch";
    EXPECT_EQ(canceled->getState(), IppJob::eIppJobAborted);
    EXPECT_STREQ(canceled->jobStateReasons, "document-access-error");
    ASSERT_EQ(dmSetUint32(cKeyPellorMgrCommand, 0, 0), 0);

    // The total time limit: the idle time-out of 2 s ends the cloud's fetch that still moves (the
    // drip lasts a minute); an ordinary job's same fetch goes on past it.
    ASSERT_EQ(dmSetUint32(mirlKeyTcpConfigIdleTimeout, 2, 0), 0);
    IppPrintUri *cloud = cloudJob(kHttp + "/drip");
    ASSERT_NE(cloud, nullptr);
    EXPECT_TRUE(cycleFor([&] { return finished(*cloud); }, 10000)) << "the time limit ended the cloud's fetch";
    EXPECT_EQ(cloud->getState(), IppJob::eIppJobAborted);
    EXPECT_STREQ(cloud->jobStateReasons, "document-access-error");
    IppPrintUri *ordinary = cloudJob(kHttp + "/drip", "10.0.0.7");
    ASSERT_NE(ordinary, nullptr);
    ASSERT_NE(ordinary, cloud);
    EXPECT_FALSE(cycleFor([&] { return finished(*ordinary); }, 3000)) << "the ordinary fetch has no total time limit";
    EXPECT_EQ(ordinary->responseCode(), 200);
    EXPECT_EQ(ordinary->getPrintUriState(), IppPrintUri::cPrintUriTransfer);
    Body cancel(8);
    cancel.ops().jobId(ordinary->getJobId()).attr(0x42, "requesting-user-name", "ann");
    EXPECT_EQ(answer(request(cancel.end())).status, 0);
    EXPECT_EQ(ordinary->getState(), IppJob::eIppJobCanceled);
}

// The request's print-uri-cookie goes out as the fetch's cookie, print-uri-user-name and
// print-uri-password as its login (an empty user name when only the password came).
TEST_F(UriJobs, TheFetchCarriesTheCookieAndTheLogin)
{
    struct Row {
        const char *what;
        std::vector<std::pair<std::string, std::string>> given;
        std::string seen;
    } rows[] = {
        {"a cookie and a login",
         {{"print-uri-cookie", "session=abc"}, {"print-uri-user-name", "ann"}, {"print-uri-password", "pw"}},
         "cookie=session=abc authorization=Basic YW5uOnB3 proxy="},
        {"a password alone", {{"print-uri-password", "pw"}}, "cookie= authorization=Basic OnB3 proxy="},
        {"neither", {}, "cookie= authorization= proxy="},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = "/echo" + std::to_string(k++);
        Body b = operation(3);
        b.uri(kHttp + path);
        for (const auto &a : r.given)
            b.attr(0x41, a.first, a.second);
        EXPECT_EQ(answer(request(b.end())).status, 0);
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), 9);
        expectSpooled(path + " " + r.seen + "\n", job->pjlJobName);
    }
}

// The web server's proxy: the fetch goes through it with the proxy's credentials (the
// document's login stays the document server's), and a host on its exception list (";"
// separated) is fetched directly, without them.
TEST_F(UriJobs, TheFetchGoesThroughTheWebProxy)
{
    struct Restore {
        ~Restore()
        {
            dmSetString(mirlKeyVoraWebProxyServerId, "", 0);
            dmSetString(mirlKeyVoraWebProxyExceptionList, "", 0);
        }
    } restore;
    ASSERT_EQ(dmSetString(mirlKeyVoraWebProxyServerId, kServer, 0), 0);
    ASSERT_EQ(dmSetUint32(mirlKeyVoraWebProxyServerPort, 8090, 0), 0);
    ASSERT_EQ(dmSetString(mirlKeyVoraWebProxyUserName, "pu", 0), 0);
    ASSERT_EQ(dmSetString(mirlKeyVoraWebProxyUserPasswd, "pp", 0), 0);
    struct Row {
        const char *what;
        const char *exceptions;
        std::string seen;
    } rows[] = {
        {"through the proxy", "", "proxied /echoP0 cookie= authorization=Basic YW5uOnB3 proxy=Basic cHU6cHA="},
        {"a host on the exception list", "other.example;10.55.0.2",
         "/echoP1 cookie= authorization=Basic YW5uOnB3 proxy="},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(dmSetString(mirlKeyVoraWebProxyExceptionList, r.exceptions, 0), 0);
        const std::string path = "/echoP" + std::to_string(k++);
        Body b = operation(3);
        b.uri(kHttp + path).attr(0x41, "print-uri-user-name", "ann").attr(0x41, "print-uri-password", "pw");
        EXPECT_EQ(answer(request(b.end())).status, 0);
        IppPrintUri *job = dynamic_cast<IppPrintUri *>(newest());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(cycleUntil([&] { return finished(*job); }, 20000)) << job->getState();
        EXPECT_EQ(job->getState(), 9);
        expectSpooled(r.seen + "\n", job->pjlJobName);
    }
}

TEST_F(UriJobs, SilenceBeforeTheFirstByteAndCancelMidTransfer)
{
    dmSetUint32(mirlKeyTcpConfigIdleTimeout, 5, 0);
    Channel &a = request(printUri(kHttp + "/silent"));
    answer(a);
    ASSERT_NE(dynamic_cast<IppPrintUri *>(newest()), nullptr);
    IppPrintUri &silent = *dynamic_cast<IppPrintUri *>(newest());
    ASSERT_TRUE(cycleUntil([&] { return silent.getPrintUriState() == IppPrintUri::cPrintUriTransfer; }));
    EXPECT_GE(stepUntil(
                  [&] {
                      d().handleEvents();
                      return finished(silent);
                  },
                  20000, 1000),
              0);
    EXPECT_EQ(silent.getState(), IppJob::eIppJobAborted) << "the fetch timer ended the silent fetch";
    EXPECT_STREQ(silent.jobStateReasons, "document-access-error");
    dmSetUint32(mirlKeyTcpConfigIdleTimeout, 270, 0);

    Channel &b = request(printUri(kHttp + "/slow"));
    answer(b);
    ASSERT_NE(dynamic_cast<IppPrintUri *>(newest()), nullptr);
    IppPrintUri &slow = *dynamic_cast<IppPrintUri *>(newest());
    ASSERT_TRUE(cycleUntil([&] { return slow.started && slow.getPrintUriState() == IppPrintUri::cPrintUriTransfer; }));
    Body cancel(8);
    cancel.ops().jobId(slow.getJobId()).attr(0x42, "requesting-user-name", "ann");
    EXPECT_EQ(answer(request(cancel.end())).status, 0);
    EXPECT_EQ(slow.getState(), IppJob::eIppJobCanceled);
    EXPECT_EQ(slow.getPrintUriState(), IppPrintUri::cPrintUriReleased);
    EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 0) << "the canceled job's backplane id left the list";
}

TEST_F(UriJobs, RefusedBeforeAJobExists)
{
    struct Row {
        const char *what;
        std::string body;
        int status;
    } rows[] = {
        {"a cookie with CR LF",
         operation(3).uri(kHttp + "/doc.bin").attr(0x41, "print-uri-cookie", "a=1\r\nX: y").end(), 0x0400},
        {"a cookie with a NUL",
         operation(3).uri(kHttp + "/doc.bin").attr(0x41, "print-uri-cookie", std::string("a\0b", 3)).end(), 0x0400},
        {"an over-long document-uri", printUri(kHttp + "/" + std::string(1100, 'a')), 0x0409},
        {"the scheme httpx", printUri("httpx://10.55.0.2/doc.bin"), 0x040C},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int jobs = printer->pJobVector->size();
        EXPECT_EQ(answer(request(r.body)).status, r.status);
        EXPECT_EQ(printer->pJobVector->size(), jobs) << "no job made";
    }
}

TEST_F(UriJobs, CreateJobThenSendDocumentOrSendUri)
{
    auto createJob = [&]() -> IppCreateJob * {
        Decoded a = answer(request(operation(5).end()));
        EXPECT_EQ(a.status, 0);
        IppCreateJob *job = dynamic_cast<IppCreateJob *>(newest());
        EXPECT_NE(job, nullptr);
        if (job != nullptr) {
            EXPECT_STREQ(job->jobStateReasons, "job-data-insufficient");
        }
        return job;
    };
    auto sendDocument = [&](IppCreateJob &job, bool last, const std::string &doc) -> Channel & {
        Body b = operation(6);
        b.jobId(job.getJobId()).last(last ? 1 : 0);
        Channel &ch = request(b.end(), true);
        if (!doc.empty()) {
            EXPECT_TRUE(ch.send(d(), doc));
        }
        EXPECT_TRUE(ch.send(d(), ""));
        return ch;
    };

    // Send-Document with last-document: printed as the job's first document, then complete.
    const std::string doc = pattern(40000, 8);
    IppCreateJob *one = createJob();
    ASSERT_NE(one, nullptr);
    Channel &s1 = sendDocument(*one, true, doc);
    ASSERT_TRUE(cycleUntil([&] { return finished(*one); }, 20000));
    EXPECT_EQ(answer(s1).status, 0);
    EXPECT_EQ(one->getState(), IppJob::eIppJobCompleted);
    EXPECT_STREQ(one->jobStateReasons, "job-completed-successfully");
    expectSpooled(doc, one->pjlJobName);
    EXPECT_STREQ(one->pjlJobName + 12, "-01");
    EXPECT_EQ(one->getTimerPipeIndex(), -1) << "its timer given back";

    // Send-URI.
    const std::string fetched = pattern(30000, 9);
    std::ofstream(g_folder + "/fetched.bin", std::ios::binary) << fetched;
    IppCreateJob *two = createJob();
    ASSERT_NE(two, nullptr);
    Body u = operation(7);
    u.jobId(two->getJobId()).last().uri(kHttp + "/fetched.bin");
    EXPECT_EQ(answer(request(u.end())).status, 0);
    ASSERT_TRUE(cycleUntil([&] { return finished(*two); }, 20000));
    EXPECT_EQ(two->getState(), IppJob::eIppJobCompleted);
    expectSpooled(fetched, two->pjlJobName);

    // A document without last-document, then an empty last document closes the job.
    const std::string first = pattern(20000, 10);
    IppCreateJob *three = createJob();
    ASSERT_NE(three, nullptr);
    Channel &s3 = sendDocument(*three, false, first);
    EXPECT_EQ(answer(s3).status, 0);
    ASSERT_TRUE(cycleUntil([&] { return !three->documentInProgress(); }, 20000));
    EXPECT_TRUE(three->isActive()) << "the job waits for its next document";
    EXPECT_STREQ(three->jobStateReasons, "job-data-insufficient");
    Channel &s3b = sendDocument(*three, true, "");
    EXPECT_EQ(answer(s3b).status, 0);
    EXPECT_EQ(three->getState(), IppJob::eIppJobCompleted);
    EXPECT_STREQ(three->jobStateReasons, "job-completed-successfully");
    EXPECT_STREQ(three->pjlJobName + 12, "-02");

    // A second document with data is refused and aborts the job.
    IppCreateJob *four = createJob();
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(answer(sendDocument(*four, false, pattern(5000, 11))).status, 0);
    ASSERT_TRUE(cycleUntil([&] { return !four->documentInProgress(); }, 20000));
    EXPECT_EQ(answer(sendDocument(*four, true, "more")).status, 0x0509);
    EXPECT_EQ(four->getState(), IppJob::eIppJobAborted);

    // The wait for the next document is 120 s of the card's clock on the job's own Create-Job
    // timer; its expiry aborts the job, and a late Send-Document times out. The clock is held
    // and a helper steps it while the IPP task's reactor cycles, so no wait of the reactor
    // passes in real time; the card's seconds count from before the job was made.
    const uint32_t made = tickGet(), rate = (uint32_t)sysClkRateGet();
    IppCreateJob *five = createJob();
    ASSERT_NE(five, nullptr);
    ASSERT_GE(five->getTimerPipeIndex(), 0);
    EXPECT_EQ(five->cjTimer->armedSeconds(), 120);
    uint32_t endedAt = 0;
    {
        HeldClock held;
        // Cycles until the job ends or the card's clock is `seconds` on.
        auto cycleTo = [&](uint32_t seconds, long stepMs) {
            whileStepping(
                [&] {
                    while (!finished(*five) && tickGet() - made < seconds * rate)
                        d().handleEvents();
                    endedAt = finished(*five) ? (tickGet() - made) / rate : 0;
                },
                stepMs);
        };
        // Ten seconds short of 120 in small steps: the stepper may run on while a loaded
        // machine is slow to come back from a cycle.
        cycleTo(110, 50);
        EXPECT_FALSE(finished(*five)) << "the job still waits before 120 s";
        cycleTo(600, 100);
    }
    EXPECT_TRUE(finished(*five)) << "the job ended once the 120 s passed";
    EXPECT_GE(endedAt, 120u) << "not before";
    EXPECT_EQ(five->getState(), IppJob::eIppJobAborted);
    EXPECT_STREQ(five->jobStateReasons, "job-data-insufficient");
    EXPECT_EQ(answer(sendDocument(*five, true, "late")).status, 0x0405) << "client-error-timeout";
}

// The five Create-Job timers: with all in use a Create-Job is refused (no job shares a timer);
// a timer given back is the next one taken.
TEST_F(UriJobs, FiveCreateJobTimers)
{
    int taken[cIppCreateJobTimers];
    for (int k = 0; k < cIppCreateJobTimers; k++)
        taken[k] = IppCreateJob::getTimerPipe();
    for (int k = 0; k < cIppCreateJobTimers; k++)
        EXPECT_EQ(taken[k], k);
    EXPECT_EQ(IppCreateJob::getTimerPipe(), -1);
    int jobs = printer->pJobVector->size();
    EXPECT_EQ(answer(request(operation(5).end())).status, 0x0507);
    EXPECT_EQ(printer->pJobVector->size(), jobs) << "no job made";
    IppCreateJob::releaseTimerPipe(2);
    IppCreateJob::releaseTimerPipe(-1);
    IppCreateJob::releaseTimerPipe(cIppCreateJobTimers);
    EXPECT_EQ(IppCreateJob::getTimerPipe(), 2);
    for (int k = 0; k < cIppCreateJobTimers; k++)
        IppCreateJob::releaseTimerPipe(k);
}

// A change of the card's network (its IPv4 or IPv6 state, the port remap) makes the printer's
// web-service client drop its kept connection: the next request opens one on the new network.
TEST_F(UriJobs, ANetworkChangeGivesThePrintersServiceANewConnection)
{
    static uint32_t ipv4, ipv6, remap;
    if (dmGetUint32(mirlKeyTcpConfigTCPIPState, &ipv4, 0) < 0) {
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigTCPIPState, dmGetDefault, dmSetDefault, dmValDefault, 1, &ipv4, 1), 0);
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigTCPIPv6State, dmGetDefault, dmSetDefault, dmValDefault, 0, &ipv6, 1),
                  0);
        ASSERT_GE(dmCreateUint32(cKeyXip2PortRemapBaseModified, dmGetDefault, dmSetDefault, dmValDefault, 0, &remap, 1),
                  0);
    }
    KeptConnections service;
    ASSERT_TRUE(service.listening()) << "127.0.0.1:7628 is taken";
    PrinterWebServicesClient::ippWsAvailable = 2;
    // The client a printer whose source is its web service makes at its first look-up.
    printer->prepareWsClient();
    ASSERT_NE(printer->pWsClient, nullptr);
    PrintServiceIpp &client = *printer->pWsClient;
    auto ask = [&] {
        client.reset();
        client.processRequest();
        EXPECT_EQ(client.httpResponse, 200);
    };
    ask();
    ask();
    EXPECT_EQ(service.taken(), 1) << "the connection is kept between requests";
    struct Row {
        const char *what;
        uint32_t key, value;
    } rows[] = {
        {"IPv4 state", mirlKeyTcpConfigTCPIPState, 3},
        {"IPv6 state", mirlKeyTcpConfigTCPIPv6State, 1},
        {"port remap", cKeyXip2PortRemapBaseModified, 1},
    };
    int k = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_GE(dmSetUint32(r.key, r.value, 0), 0);
        EXPECT_TRUE(cycleFor([&] { return service.closedByClient() == k; }, 5000)) << "the old connection closed";
        ask();
        EXPECT_EQ(service.taken(), ++k) << "a new one for the next request";
    }
}

} // namespace
