// Cloud-job throughput: a print job of PELLOR_RELAY_BENCH_MB (default 20) megabytes sent by the
// cloud's component (slixmpp) as an in-band byte stream through prosody to the card's XMPP
// client, which relays it to the web server on 127.0.0.1 port 80 (a python stand-in that writes
// it to a file), beside the same job from the same sender to a second slixmpp client through
// the same prosody. Both figures in MB/s and their ratio (card / slixmpp). In a namespace whose
// hosts file sends the service's names to 127.0.0.1.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "eventually.h"
#include "pellorKeys.h"
#include "pellorTestCard.h"
#include "runFolder.h"
#include "vslTaskLib.h"
#include "xmppClient.h"

int xmppLocalEventCount(void);
bool xmppLocalEventsConnected(void);

namespace {

RunFolder *g_dir;
std::vector<pid_t> g_pids;
bool g_ready;
volatile int g_state;
double g_cardMBs, g_peerMBs;
size_t g_jobBytes;
int g_webRequests;

void onState(xmpp_connection_state_t state, unsigned short) { g_state = (int)state; }

bool run(const std::string &command) { return commandRun(command).status == 0; }

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

double nowSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void background(const std::string &command)
{
    g_pids.push_back(
        (pid_t)atoi(commandRun("cd " + g_dir->path() + " && { " + command + " & echo $!; }").text.c_str()));
}

// At exit the card's tunnel task goes before the host's TLS library is cleaned up (registered
// once the tunnel has used the library, so this handler runs first): a peer stopped later must
// find no task left to answer it with the library gone.
void endTunnelTaskFirst()
{
    int task = taskNameToId("txmppTask");
    if (task != -1 && taskDelete(task) == 0)
        eventually([] { return taskNameToId("txmppTask") == -1; }, 2000);
}

// prosody with the printer's, the cloud's and the second client's accounts, the web server
// stand-in, the second client, and the card's tunnel up.
bool setUp()
{
    if (g_dir != nullptr)
        return g_ready;
    if (!commandRunnerStart() || !pellorCardUp())
        return false;
    g_dir = new RunFolder("xmpprelay");
    if (!g_dir->ready())
        return false;
    const std::string d = g_dir->path();
    if (!run("cd " + d +
             " && mkdir -p data web sink && printf 'subjectAltName=DNS:xmpp.cloud.test,DNS:cloud.test\\n' > san.ext"
             " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=XmppTestCA -days 2"
             " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr"
             " -subj /CN=xmpp.cloud.test 2>/dev/null && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key"
             " -CAcreateserial -out srv.pem -days 2 -extfile san.ext 2>/dev/null"))
        return false;
    std::ofstream(d + "/prosody.cfg.lua")
        << "run_as_root = true\npidfile = \"" << d << "/prosody.pid\"\ndata_path = \"" << d << "/data\"\n"
        << "log = { info = \"" << d << "/prosody.log\" }\ninterfaces = { \"127.0.0.1\" }\n"
        << "c2s_ports = { 5222 }\nmodules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", "
           "\"presence\" }\nmodules_disabled = { \"s2s\" }\nauthentication = \"internal_plain\"\n"
        << "c2s_require_encryption = false\nallow_unencrypted_plain_auth = false\nlimits = { c2s = { rate = "
           "\"100mb/s\" } }\n"
        << "VirtualHost \"cloud.test\"\n  ssl = { certificate = \"" << d << "/srv.pem\", key = \"" << d
        << "/srv.key\" }\n";
    for (const char *account :
         {"prn-7 cloud.test printer-Key-4100-secret", "cpcomp cloud.test cloud-pw", "peer cloud.test peer-pw"})
        if (!run("prosodyctl --config " + d + "/prosody.cfg.lua register " + account + " > /dev/null 2>&1"))
            return false;
    background("prosody --config " + d + "/prosody.cfg.lua -F > prosody.out 2>&1");
    if (!eventually([&] { return run("nc -z 127.0.0.1 5222"); }, 20000))
        return false;
    background("/usr/bin/python3 " PELLOR_TEST_CLOUD " web --port 80 --dir web > web.log 2>&1");
    background("/usr/bin/python3 " PELLOR_TEST_CLOUD
               " sink --jid peer@cloud.test/card --password peer-pw --dir sink > sink.log 2>&1");
    if (!eventually([&] { return exists(d + "/web/ready") && exists(d + "/sink/ready"); }, 30000))
        return false;

    std::string pem = readFile(d + "/ca.pem");
    std::string entry(PELLOR_CACERT_SIZE, '\0');
    memcpy(entry.data(), pem.data(), pem.size());
    dmSetStruct(cKeyPellorCACert, entry.data(), PELLOR_CACERT_SIZE, 0);
    dmSetUint32(cKeyPellorCACertCnt, 1, 0);
    dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0);
    dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
    if (xmpp_start() == -1)
        return false;
    xmpp_track_connection_state(onState);
    xmpp_settings_t s = {};
    s.user = "prn-7";
    s.password = "printer-Key-4100-secret";
    s.domain = "cloud.test";
    s.server_domain = "cloud.test";
    s.node = "prn-7";
    s.resource = "card";
    s.server = "xmpp.cloud.test";
    s.port_count = 1;
    s.ports[0] = 5222;
    s.stack_cert_validation = 1;
    // The task takes settings once its event pipe is up.
    if (!eventually(
            [] {
                if (!xmppLocalEventsConnected())
                    xmpp_post_local_event(0); // dropped until the task listens
                return xmppLocalEventsConnected() && xmppLocalEventCount() == 0;
            },
            20000))
        return false;
    if (xmpp_establish_connection(&s) != 0)
        return false;
    g_ready = eventually([] { return g_state == XMPP_CONN_CONNECTED; }, 60000);
    atexit(endTunnelTaskFirst);
    if (!g_ready)
        fprintf(stderr, "xmpp relay bench: tunnel state %d\n", g_state);

    const char *mb = getenv("PELLOR_RELAY_BENCH_MB");
    std::mt19937 random(11);
    std::string body((size_t)(mb != nullptr ? atoi(mb) : 20) * 1024 * 1024, '\0');
    for (char &b : body)
        b = (char)(random() & 0xff);
    std::ofstream(d + "/job.bin", std::ios::binary)
        << "POST /ipp/port1 HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: "
        << body.size() << "\r\n\r\n"
        << body;
    g_jobBytes = body.size();
    return g_ready;
}

// One job from the cloud's component to `to`: its seconds, or a negative value on failure.
double send(const std::string &to)
{
    const std::string d = g_dir->path();
    double t0 = nowSeconds();
    commandRun("cd " + d + " && /usr/bin/python3 " PELLOR_TEST_CLOUD " cloud --jid cpcomp@cloud.test --password " +
               "cloud-pw --to " + to + " --send job.bin --out answer.bin --timeout 500 >> cloud.log 2>&1");
    double t = nowSeconds() - t0;
    return readFile(d + "/answer.bin.status") == "ok" ? t : -1;
}

void CardRelay(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("no tunnel (prosody, the stand-ins or the log-in failed)");
        return;
    }
    for (auto _ : state) {
        double t = send("prn-7@cloud.test/card");
        std::string got = g_dir->path() + "/web/req-" + std::to_string(++g_webRequests) + ".bin";
        if (t < 0 || sizeOf(got) != sizeOf(g_dir->path() + "/job.bin") + (off_t)strlen("/cloud_secure")) {
            state.SkipWithError("the job did not reach the web server whole");
            break;
        }
        state.SetIterationTime(t);
        g_cardMBs = g_jobBytes / 1e6 / t;
    }
    state.counters["MB/s"] = g_cardMBs;
}
BENCHMARK(CardRelay)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void SlixmppToSlixmpp(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("no tunnel (prosody, the stand-ins or the log-in failed)");
        return;
    }
    int streams = 0;
    for (auto _ : state) {
        double t = send("peer@cloud.test/card");
        std::string size = g_dir->path() + "/sink/sink-" + std::to_string(++streams) + ".size";
        eventually([&] { return exists(size); }, 10000);
        if (t < 0 || readFile(size) != std::to_string(sizeOf(g_dir->path() + "/job.bin"))) {
            state.SkipWithError("the job did not reach the second client whole");
            break;
        }
        state.SetIterationTime(t);
        g_peerMBs = g_jobBytes / 1e6 / t;
    }
    state.counters["MB/s"] = g_peerMBs;
    if (g_cardMBs > 0 && g_peerMBs > 0)
        state.counters["card/slixmpp"] = g_cardMBs / g_peerMBs;
}
BENCHMARK(SlixmppToSlixmpp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The stand-ins go with the binary.
struct StopAll {
    ~StopAll()
    {
        for (pid_t pid : g_pids)
            if (pid > 0)
                kill(pid, SIGTERM);
    }
} g_stopAll;

} // namespace
