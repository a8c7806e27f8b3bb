// SNMP Gets as a manager sends them: the zvkhost process started on a fresh run folder as
// `./run printer` starts it, answering on UDP 161, and beside it in the same run the snmpd of
// the snmp package's agent (no configuration but a read community) on 127.0.0.1:1161. The same
// pre-encoded SNMPv2c Gets of the system group's scalars go to each, 16 in flight; each reply
// is matched by its request id and must be a response without error. Prints both rates, both
// median latencies and the ratio. SNMP_BENCH_REQUESTS sets the count (default 20000). Runs
// itself in a network namespace of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runFolder.h"
#include "testOutcome.h"

extern char **environ;

namespace {

constexpr int kInFlight = 16;
constexpr uint16_t kCardPort = 161, kSnmpdPort = 1161;

std::string g_root;
pid_t g_printer = -1, g_snmpd = -1;

struct Figures {
    double rate = 0; // replies per second
    double p50 = 0; // microseconds
};
Figures g_card, g_snmpd_;

int requests()
{
    const char *n = getenv("SNMP_BENCH_REQUESTS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 20000;
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A v2c Get of 1.3.6.1.2.1.1.<arc>.0 with community "public"; the request id is the four bytes
// at kIdAt (INTEGER of fixed length 4).
constexpr size_t kIdAt = 17;
std::vector<uint8_t> encodeGet(uint8_t arc)
{
    const uint8_t oid[] = {0x2B, 6, 1, 2, 1, 1, arc, 0};
    std::vector<uint8_t> vb = {0x30, (uint8_t)(2 + sizeof oid + 2), 0x06, (uint8_t)sizeof oid};
    vb.insert(vb.end(), oid, oid + sizeof oid);
    vb.insert(vb.end(), {0x05, 0x00});
    std::vector<uint8_t> list = {0x30, (uint8_t)vb.size()};
    list.insert(list.end(), vb.begin(), vb.end());
    std::vector<uint8_t> pdu = {0x02, 4, 0, 0, 0, 0, 0x02, 1, 0, 0x02, 1, 0};
    pdu.insert(pdu.end(), list.begin(), list.end());
    pdu.insert(pdu.begin(), {0xA0, (uint8_t)pdu.size()});
    std::vector<uint8_t> message = {0x02, 1, 1, 0x04, 6, 'p', 'u', 'b', 'l', 'i', 'c'};
    message.insert(message.end(), pdu.begin(), pdu.end());
    message.insert(message.begin(), {0x30, (uint8_t)message.size()});
    return message;
}

// The request id of a response without error, or -1.
long responseId(const uint8_t *b, ssize_t n)
{
    size_t at = 0;
    // a tag and its length (short or long form): the offset of the contents, or 0
    auto enter = [&](uint8_t tag) -> bool {
        if ((ssize_t)at + 2 > n || b[at] != tag)
            return false;
        size_t length = b[at + 1];
        at += 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 2 || (ssize_t)(at + bytes) > n)
                return false;
            length = 0;
            for (size_t k = 0; k < bytes; k++)
                length = (length << 8) | b[at++];
        }
        return (ssize_t)(at + length) <= n;
    };
    auto integer = [&](long &value) -> bool {
        if (!enter(0x02) || b[at - 1] == 0 || b[at - 1] > 4)
            return false;
        size_t length = b[at - 1];
        value = 0;
        for (size_t k = 0; k < length; k++)
            value = (value << 8) | b[at++];
        return true;
    };
    long version, id, status;
    if (!enter(0x30) || !integer(version) || !enter(0x04))
        return -1;
    at += b[at - 1]; // the community
    if (!enter(0xA2) || !integer(id) || !integer(status) || status != 0)
        return -1;
    return id;
}

// Sends the Gets to 127.0.0.1:port, kInFlight at a time; false when a reply is lost or wrong.
bool replay(uint16_t port, int count, Figures &out, std::string &why)
{
    std::vector<std::vector<uint8_t>> gets;
    for (uint8_t arc = 1; arc <= 7; arc++)
        gets.push_back(encodeGet(arc));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (sockaddr *)&to, sizeof to) != 0) {
        why = "no socket";
        return false;
    }
    int size = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> sentAt(count);
    std::vector<double> latencies;
    latencies.reserve(count);
    int sent = 0, answered = 0;
    auto send1 = [&] {
        std::vector<uint8_t> &m = gets[sent % gets.size()];
        uint32_t id = (uint32_t)sent + 1;
        for (int k = 0; k < 4; k++)
            m[kIdAt + k] = (uint8_t)(id >> (24 - 8 * k));
        sentAt[sent] = Clock::now();
        sent++;
        return send(s, m.data(), m.size(), 0) == (ssize_t)m.size();
    };
    auto start = Clock::now();
    bool ok = true;
    while (ok && sent < count && sent < kInFlight)
        ok = send1();
    uint8_t reply[4096];
    while (ok && answered < count) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) {
            why = "a reply was lost after " + std::to_string(answered) + " of " + std::to_string(count);
            ok = false;
            break;
        }
        ssize_t n = recv(s, reply, sizeof reply, 0);
        long id = responseId(reply, n);
        if (id < 1 || id > sent) {
            why = "a reply was not a response without error to a request sent";
            ok = false;
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[id - 1]).count());
        answered++;
        if (sent < count)
            ok = send1();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(s);
    if (!ok)
        return false;
    std::sort(latencies.begin(), latencies.end());
    out.rate = seconds > 0 ? count / seconds : 0;
    out.p50 = latencies[latencies.size() / 2];
    return true;
}

std::string file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

pid_t spawnLogged(const std::vector<const char *> &argv, const std::string &log)
{
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    std::vector<const char *> args = argv;
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &io, nullptr, (char *const *)args.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    return rc == 0 ? pid : -1;
}

// SIGINT first; the wait status (0 when none ran).
int stop(pid_t &pid)
{
    int status = 0;
    if (pid < 0)
        return status;
    kill(pid, SIGINT);
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
}

// A few Gets answered in order: the agent is serving.
bool serving(uint16_t port)
{
    Figures f;
    std::string why;
    return replay(port, kInFlight, f, why);
}

// The card's link-level socket (802.2, protocol 0004) in this namespace's packet sockets.
bool linkLevelOpen()
{
    std::istringstream in(file("/proc/net/packet"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sk, refs, type, protocol;
        if (fields >> sk >> refs >> type >> protocol && protocol == "0004")
            return true;
    }
    return false;
}

bool startBoth(const RunFolder &folder)
{
    if (!folder.ready())
        return false;
    g_root = folder.path();
    g_printer = spawnLogged({ZVK_HOST, "--root", g_root.c_str()}, g_root + "/console.log");
    if (g_printer < 0 ||
        !waitFor(
            [] { return file(g_root + "/console.log").find("Finished with Netvora Startup") != std::string::npos; },
            60000))
        return false;
    std::string conf = g_root + "/snmpd.conf";
    std::ofstream(conf) << "rocommunity public 127.0.0.1\n";
    std::string address = "udp:127.0.0.1:" + std::to_string(kSnmpdPort);
    g_snmpd =
        spawnLogged({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), "-I", "system_mib", address.c_str()},
                    g_root + "/snmpd.log");
    if (g_snmpd < 0 || !waitFor([] { return serving(kCardPort); }, 30000))
        return false;
    // the agent reopens its sockets once the TCP/IP manager is up and waits 3 s for the
    // link-level family, serving nothing meanwhile: measured once that socket is open
    waitFor(linkLevelOpen, 30000);
    return waitFor([] { return serving(kCardPort); }, 30000) && waitFor([] { return serving(kSnmpdPort); }, 30000);
}

void run(benchmark::State &state, uint16_t port, Figures &figures)
{
    if (g_printer < 0 || g_snmpd < 0) {
        state.SkipWithError("the agents did not come up");
        return;
    }
    for (auto _ : state) {
        std::string why;
        if (!replay(port, requests(), figures, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * requests());
    state.counters["p50_us"] = figures.p50;
}

void BM_CardSystemGets(benchmark::State &state) { run(state, kCardPort, g_card); }
void BM_SnmpdSystemGets(benchmark::State &state) { run(state, kSnmpdPort, g_snmpd_); }

} // namespace

BENCHMARK(BM_CardSystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SnmpdSystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RunFolder folder("snmpbench");
    bool up = startBoth(folder);
    if (!up)
        fprintf(stderr, "the agents did not come up; the card's console:\n%s\nsnmpd:\n%s\n",
                file(g_root + "/console.log").c_str(), file(g_root + "/snmpd.log").c_str());
    ZvkBenchmarkReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int printerStatus = stop(g_printer);
    bool ended = !up || zvkPrinterEndedWell(printerStatus, file(g_root + "/console.log"));
    stop(g_snmpd);
    bool measured = reporter.failures == 0 && g_card.rate > 0 && g_snmpd_.rate > 0;
    if (measured) {
        printf("%d v2c Gets of the system scalars, %d in flight: zvkhost p50 %.0f us, snmpd p50 %.0f us\n", requests(),
               kInFlight, g_card.p50, g_snmpd_.p50);
        // Goal: at least half of snmpd's rate (the target is its rate).
        zvkBenchGoal("v2c Gets, " + std::to_string(kInFlight) + " in flight / snmpd", g_card.rate, g_snmpd_.rate,
                     "Gets/s", 0.5, false);
    }
    if (!up || !measured || !ended)
        folder.failed();
    return up && measured && ended ? 0 : 1;
}
