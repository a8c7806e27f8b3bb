// IKE SA set-up time on a veth pair (tools/netns-run --pair): the toolkit's IKEv2 initiator
// against strongSwan's charon on the far side, beside a second charon in the card's namespace
// initiating the same IKE SA to it (swanctl --initiate, childless: no ESP is needed). The second
// figure includes the start of swanctl for each set-up; the counter "card_vs_charon" is the card's
// time over charon's. ESP throughput is not measured: this machine's kernel keeps no ESP SAs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "ikeMessage.h"
#include "ikev2.h"

namespace {

// Both benchmarks pass through farReady(), which brings up one far charon for the whole process
// and remembers the outcome. The first drives the initiator over its own UDP socket and leaves its
// mean in g_cardMs; the second times one swanctl command per round and divides g_cardMs by its own
// mean, so the order of registration matters. Daemons are started and controlled by shell commands
// whose printed text decides success. They belong to function statics, whose destructors stop them
// at exit.
const char *kKey = "card-and-peer bench key 0112";

// Reads until end of file, so it returns once no process holds the pipe's write end; a command
// left in the background must redirect its output. The exit status is dropped and a failed popen
// gives an empty string, so callers look for expected text.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

// With the variable unset the command line starts with "false", which prints nothing, so the pid
// read from it is 0.
std::string netnsRun() { return getenv("ZVK_NETNS_RUN") != nullptr ? getenv("ZVK_NETNS_RUN") : "false"; }

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    fputs(text.c_str(), f);
    fclose(f);
    return true;
}

// The monotonic clock is not set back or forward with the wall time. 2 s and 500000 ns give
// 2000.5.
double nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A charon of one side: its folder, configuration and vici socket; null side runs it here.
struct Charon {
    std::string dir;
    int pid = 0;
    bool start(const std::string &name, bool far, const std::string &local, const std::string &remote,
               const std::string &childless)
    {
        char folder[64];
        snprintf(folder, sizeof folder, "ike-bench-%s.XXXXXX", name.c_str());
        // mkdtemp fills in the X's in place, hence the writable array. On failure dir stays empty
        // and the destructor removes nothing.
        if (mkdtemp(folder) == nullptr)
            return false;
        char *cwd = getcwd(nullptr, 0);
        // An absolute path, because it goes into the configuration, the socket URI and the shell
        // commands.
        dir = std::string(cwd != nullptr ? cwd : ".") + "/" + folder;
        free(cwd);
        if (!writeFile(dir + "/strongswan.conf",
                       "charon {\n  install_routes = no\n  plugins {\n    vici { socket = unix://" + dir +
                           "/charon.vici }\n  }\n  filelog {\n    log { path = " + dir +
                           "/charon.log\n      default = 0\n    }\n  }\n}\n") ||
            !writeFile(
                dir + "/swanctl.conf",
                "connections {\n  card {\n    version = 2\n    local_addrs = " + local +
                    "\n    remote_addrs = " + remote + "\n    childless = " + childless +
                    "\n    proposals = aes128-sha256-modp2048\n    local { auth = psk\n id = " + local +
                    " }\n    remote { auth = psk\n id = " + remote +
                    " }\n    children { card { mode = transport\n esp_proposals = aes128-sha256-noesn } }\n  }\n}\n"
                    "secrets {\n  ike-card {\n    id-1 = 10.77.0.1\n    id-2 = 10.77.0.2\n    secret = \"" +
                    kKey + "\"\n  }\n}\n"))
            return false;
        // The private mount namespace gives each daemon its own /run, so two of them do not meet
        // in the same files there. unshare and exec replace their process rather than fork, so the
        // pid echoed from $! becomes charon's own. The redirection releases the pipe run() is
        // reading. The text is later wrapped in single quotes and must contain none.
        std::string launch = "STRONGSWAN_CONF=" + dir +
                             "/strongswan.conf unshare --mount --propagation private sh -c \"mount -t tmpfs tmpfs /run "
                             "&& exec /usr/lib/ipsec/charon\" >" +
                             dir + "/charon.out 2>&1 & echo $!";
        pid = atoi(run(far ? netnsRun() + " --far sh -c '" + launch + "'" : "sh -c '" + launch + "'").c_str());
        struct stat st;
        // At most 100 waits of 100 ms, about 10 s; poll skips the negative descriptor and just
        // sleeps.
        for (int k = 0; k < 100 && stat((dir + "/charon.vici").c_str(), &st) != 0; k++) {
            pollfd none = {-1, 0, 0};
            poll(&none, 1, 100); // charon's start: its socket appears
        }
        return swanctl("--load-all --file " + dir + "/swanctl.conf").find("loaded connection 'card'") !=
               std::string::npos;
    }
    std::string swanctl(const std::string &args) const
    {
        return run("swanctl " + args + " --uri unix://" + dir + "/charon.vici 2>&1");
    }
    ~Charon()
    {
        // A pid of 0 means no daemon was started; kill with 0 would signal this process's own
        // group.
        if (pid > 0)
            kill(pid, SIGTERM);
        if (!dir.empty())
            run("rm -rf '" + dir + "'");
    }
};

Charon &farCharon()
{
    static Charon far; // its end stops charon
    return far;
}
Charon *g_far = nullptr;
double g_cardMs = 0;

bool farReady()
{
    static int ready = -1;
    // Tried once: ready goes from -1 to 0 before the attempt, so a failure is remembered and the
    // second benchmark skips at once.
    if (ready < 0) {
        ready = 0;
        if (getenv("ZVK_NETNS_FAR_PID") != nullptr && access("/usr/lib/ipsec/charon", X_OK) == 0) {
            run("ip addr add 10.77.0.1/24 dev card0");
            g_far = &farCharon();
            ready = g_far->start("far", true, "10.77.0.2", "10.77.0.1", "allow") ? 1 : 0;
        }
    }
    return ready == 1;
}

SshIpAddrStruct addr(const char *t)
{
    SshIpAddrStruct a{};
    ssh_ipaddr_parse(&a, t);
    return a;
}

void BM_CardIkeSetup(benchmark::State &state)
{
    if (!farReady()) {
        state.SkipWithError("needs a veth pair (tools/netns-run --pair) and charon");
        return;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(500);
    a.sin_addr.s_addr = htonl(0x0A4D0001);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(s, (sockaddr *)&a, sizeof a);
    a.sin_addr.s_addr = htonl(0x0A4D0002);
    // Connecting the UDP socket fixes the destination for send and limits recv to datagrams from
    // the peer's port 500.
    connect(s, (sockaddr *)&a, sizeof a);
    ike::Ikev2Config c;
    c.local = addr("10.77.0.1");
    c.peer = addr("10.77.0.2");
    // The same key is written to swanctl.conf; the two must match for the PSK authentication to
    // succeed.
    c.psk = kKey;
    // The address as four raw bytes; the explicit length keeps the zero byte from ending the
    // string.
    c.id = std::string("\x0a\x4d\x00\x01", 4);
    double total = 0;
    int64_t done = 0;
    for (auto _ : state) {
        double t0 = nowMs();
        ike::Ikev2Initiator ike(c);
        std::string request = ike.start();
        // Only a wait without a datagram counts as a try, so a silent peer ends the loop after
        // about 5 s. When receive() yields no next message, the previous one is sent again.
        for (int tries = 0; !request.empty() && ike.state() != ike::Ikev2State::Established &&
                            ike.state() != ike::Ikev2State::Failed && tries < 5;) {
            send(s, request.data(), request.size(), 0);
            pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) {
                tries++;
                continue;
            }
            uint8_t buffer[ike::IKE_MAX_MESSAGE];
            ssize_t n = recv(s, buffer, sizeof buffer, 0);
            std::string next;
            if (n > 0)
                ike.receive(buffer, (size_t)n, &next);
            if (!next.empty())
                request = next;
        }
        if (ike.state() != ike::Ikev2State::Established) {
            state.SkipWithError(("no IKE SA: " + ike.failure()).c_str());
            break;
        }
        // Reached only by established set-ups, so the mean covers no failed one.
        total += nowMs() - t0;
        done++;
    }
    // Frees port 500 before the next benchmark starts a charon on this address.
    close(s);
    if (done > 0) {
        g_cardMs = total / (double)done;
        state.counters["setup_ms"] = g_cardMs;
    }
}

void BM_CharonIkeSetup(benchmark::State &state)
{
    if (!farReady()) {
        state.SkipWithError("needs a veth pair (tools/netns-run --pair) and charon");
        return;
    }
    static Charon nearCharon;
    static Charon *near = nullptr;
    if (near == nullptr) {
        near = &nearCharon;
        if (!near->start("near", false, "10.77.0.1", "10.77.0.2", "force")) {
            state.SkipWithError("the card side's charon did not start");
            return;
        }
    }
    double total = 0;
    int64_t done = 0;
    for (auto _ : state) {
        double t0 = nowMs();
        // The time covers the whole command, from the shell's start to the end of its output.
        std::string out = near->swanctl("--initiate --ike card --timeout 10");
        double t1 = nowMs();
        if (out.find("initiate completed successfully") == std::string::npos) {
            state.SkipWithError(("charon did not initiate: " + out).c_str());
            break;
        }
        total += t1 - t0;
        done++;
        // The SA is taken down outside the timing, so that the next round sets up a new one.
        state.PauseTiming();
        near->swanctl("--terminate --ike card --timeout 5");
        state.ResumeTiming();
    }
    if (done > 0) {
        double charonMs = total / (double)done;
        state.counters["setup_ms"] = charonMs;
        // g_cardMs is still 0 if the card's benchmark was filtered out or completed no set-up; the
        // ratio is then left out. A card mean of 5 ms against 20 ms gives 0.25.
        if (g_cardMs > 0)
            state.counters["card_vs_charon"] = g_cardMs / charonMs;
    }
}

// Registered first because the other benchmark reads the mean this one stores.
BENCHMARK(BM_CardIkeSetup)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CharonIkeSetup)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
