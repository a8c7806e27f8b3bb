// Throughput of the offload's stream relay: the manager's task on the card's backplane over the
// formatter stand-in, one accepted TCP connection on the card, a host client sending into it
// and the printer's side counting what reaches it over the stream channel; beside it the same
// bytes through socat relaying between two loopback sockets, and through socat from a loopback
// socket to a Unix socket's counting reader. Prints the rates and their ratios, and the time from
// the printer's accept to the first byte. XIP2_BENCH_MB sets the size (default 32).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys50.h"
#include "cardUp.h"
#include "dmLib.h"
#include "fdDevices.h"
#include "formatter.h"
#include "iioMgr.h"
#include "vude.h"
#include "xip2Mgr.h"
#include "testOutcome.h"
#include "xipClient.h"
#include "zvkhost.h"

namespace {

using formatter::Formatter;
using formatter::XipClient;
using Message = XipClient::Message;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kStream = 0x35;

Formatter *peer;
XipClient *client;
std::atomic<uint64_t> g_printed{0};
double g_relayRate, g_socatRate, g_socatUnixRate, g_firstByteMs;
uint32_t g_store[8];
int g_stored;

uint64_t benchBytes()
{
    const char *mb = getenv("XIP2_BENCH_MB");
    long n = mb != nullptr ? atol(mb) : 32;
    return (uint64_t)(n > 0 ? n : 32) << 20;
}

template <class F> bool waitFor(F cond, int ms)
{
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ensure(uint32_t key, uint32_t value)
{
    uint32_t v;
    bool address = (key >> 28) == 0xA;
    if ((address ? dmGetIpAddr(key, &v, 0) : dmGetUint32(key, &v, 0)) < 0) {
        uint32_t *at = &g_store[g_stored++];
        int r = address ? dmCreateIpAddr(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1)
                        : dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, at, 1);
        if (r < 0)
            return false;
    }
    return (address ? dmSetIpAddr(key, value, 0) : dmSetUint32(key, value, 0)) >= 0;
}

size_t g_seen;
bool nextMessage(Message *out)
{
    if (!client->waitMessages(g_seen + 1, 10000))
        return false;
    *out = client->messages()[g_seen++];
    return true;
}

bool ask(uint8_t code, uint32_t owner, uint32_t id, const std::vector<uint32_t> &words, Message *out)
{
    client->send(XipClient::encode(code, 0, owner, id, words));
    return nextMessage(out);
}

int connectTo(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The processors of the host but the card's (the bench's main thread is on the card's, which
// the card's start gave it): the client is a host of its own, as the printer is.
void leaveCardProcessor()
{
    static cpu_set_t others;
    static bool chosen = [] {
        cpu_set_t card;
        CPU_ZERO(&others);
        if (sched_getaffinity(0, sizeof card, &card) != 0)
            return false;
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        for (int c = 0; c < online && c < CPU_SETSIZE; c++)
            if (!CPU_ISSET(c, &card))
                CPU_SET(c, &others);
        return CPU_COUNT(&others) > 0;
    }();
    if (chosen)
        sched_setaffinity(0, sizeof others, &others);
}

// Sends the bytes from a thread off the card's processor; false on a failed send.
bool sendAll(int s, uint64_t bytes)
{
    bool ok = true;
    std::thread sender([&] {
        leaveCardProcessor();
        static char block[65536];
        memset(block, 'x', sizeof block);
        while (bytes > 0) {
            size_t n = bytes < sizeof block ? (size_t)bytes : sizeof block;
            ssize_t w = ::send(s, block, n, MSG_NOSIGNAL);
            if (w <= 0) {
                ok = false;
                return;
            }
            bytes -= (uint64_t)w;
        }
    });
    sender.join();
    return ok;
}

// The card up with one accepted connection; the client's socket, or -1.
int g_client = -1;
bool fail(int line)
{
    fprintf(stderr, "bring-up step at line %d failed\n", line);
    return false;
}

bool bringUp()
{
    if (!cardUpTo(CardLevel::Notifications) || utilInit() != 0)
        return fail(__LINE__);
    Formatter::Options options;
    options.bringUp = true;
    options.relendPrintBuffers = true;
    options.offloadStreams = {kStream};
    // The sink counts the bytes; it does not keep them.
    options.recordOffloadStreams = false;
    formatter::attachToHost(options);
    if (vudeInit() != 0)
        return fail(__LINE__);
    zvkhostClockSetRate(200);
    if (BpInit() != 0)
        return fail(__LINE__);
    peer = formatter::hostFormatter();
    if (peer == nullptr || !peer->waitBroughtUp(20000))
        return fail(__LINE__);
    if (!waitFor([] { return IioMgrPtr->registrationState() == 3; }, 20000))
        return fail(__LINE__);
    zvkhostClockSetRate(1);
    zvkhostClockAdvance(0, 0);
    client = new XipClient(*peer);
    if (!client->map(8))
        return fail(__LINE__);
    for (int k = 0; k < 8; k++)
        if (!waitFor([] { return peer->lendPrintBuffer(kStream, 65532) != 0; }, 20000))
            return fail(__LINE__);
    peer->onReceive = [](Formatter &, const formatter::Received &r) {
        if (r.header.channel() == kStream)
            g_printed += r.data.size();
    };
    if (!ensure(mirlKeyTcpConfigTCPIPState, 1) || !ensure(mirlKeyTcpConfigTCPIPv6State, 0) ||
        !ensure(mirlKeyTcpConfigIP, 0x0100007F) || !ensure(cKeySdShutdownNotice, 0) ||
        !ensure(cKeySdShutdownAckCount, 0) || !ensure(cKeyBpState, 4) || !ensure(cKeyBpPeripheralAttributeId, 0x6001))
        return fail(__LINE__);
    if (xip2SpawnTask() == -1)
        return fail(__LINE__);
    Message m;
    if (!nextMessage(&m))
        return fail(__LINE__);
    client->ackNewState(m);
    // The IPv4 up is told five seconds of the card's clock later.
    zvkhostClockAdvance(5, 0);
    if (!nextMessage(&m))
        return fail(__LINE__);
    client->ackNewState(m);
    if (!ask(0x22, 0x100, 0, {6, 2, (uint32_t)kStream << 16}, &m) || m.error != 0)
        return fail(__LINE__);
    uint32_t id = m.id;
    if (!ask(0x15, 0x100, id, {0, 1, 16, 2u << 16, 0, 0, 0}, &m) || m.error != 0)
        return fail(__LINE__);
    uint16_t port = m.word(24) & 0xFFFF;
    g_client = connectTo(port);
    if (g_client < 0 || !nextMessage(&m) || m.code != 0x1A)
        return fail(__LINE__);
    // The client's first byte waits in the card's socket; the time from the printer's accept
    // to that byte at the printer.
    if (::send(g_client, "!", 1, MSG_NOSIGNAL) != 1)
        return fail(__LINE__);
    uint64_t before = g_printed;
    auto accepted = Clock::now();
    if (!ask(0x13, 0x100, id, {m.word(12), id}, &m) || m.error != 0 ||
        !waitFor([&] { return g_printed > before; }, 20000))
        return fail(__LINE__);
    g_firstByteMs = std::chrono::duration<double, std::milli>(Clock::now() - accepted).count();
    return true;
}

void BM_OffloadRelayToPrinter(benchmark::State &state)
{
    static bool up = bringUp();
    if (!up) {
        state.SkipWithError("the card's offload did not come up with a connection");
        return;
    }
    uint64_t bytes = benchBytes();
    for (auto _ : state) {
        uint64_t start = g_printed;
        auto begin = Clock::now();
        if (!sendAll(g_client, bytes) || !waitFor([&] { return g_printed - start >= bytes; }, 600000) ||
            g_printed - start != bytes) {
            state.SkipWithError("the printer did not get the bytes sent");
            break;
        }
        g_relayRate = (double)bytes / (1 << 20) / std::chrono::duration<double>(Clock::now() - begin).count();
        state.PauseTiming();
        peer->clearReceived();
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

// A free port on 127.0.0.1.
uint16_t freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, (struct sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, (struct sockaddr *)&a, &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// One run of socat from a loopback TCP port to the sink listening on sink (its address for socat
// is to): the bytes sent, counted by the sink's reader; false when the count is wrong.
bool socatRun(benchmark::State &state, int sink, const std::string &to, uint64_t bytes, double *rate)
{
    uint16_t from = freePort();
    std::string command = "exec socat -b 65536 TCP-LISTEN:" + std::to_string(from) + ",bind=127.0.0.1,reuseaddr " + to;
    pid_t relay = fork();
    if (relay == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    int c = -1;
    waitFor([&] { return (c = connectTo(from)) >= 0; }, 10000);
    std::atomic<uint64_t> got{0};
    std::thread reader([&] {
        int s = ::accept(sink, nullptr, nullptr);
        char b[65536];
        ssize_t r;
        while (s >= 0 && (r = ::recv(s, b, sizeof b, 0)) > 0)
            got += (uint64_t)r;
        if (s >= 0)
            ::close(s);
    });
    state.ResumeTiming();
    auto begin = Clock::now();
    bool ok = c >= 0 && sendAll(c, bytes);
    if (c >= 0)
        ::shutdown(c, SHUT_WR);
    ok = ok && waitFor([&] { return got >= bytes; }, 600000);
    *rate = (double)bytes / (1 << 20) / std::chrono::duration<double>(Clock::now() - begin).count();
    state.PauseTiming();
    if (c >= 0)
        ::close(c);
    reader.join();
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
    return ok && got == bytes;
}

void BM_SocatRelay(benchmark::State &state)
{
    uint64_t bytes = benchBytes();
    for (auto _ : state) {
        state.PauseTiming();
        // The sink: one connection, counted.
        int sink = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(sink, (struct sockaddr *)&a, sizeof a);
        ::listen(sink, 1);
        socklen_t n = sizeof a;
        ::getsockname(sink, (struct sockaddr *)&a, &n);
        bool ok = socatRun(state, sink, "TCP:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), bytes, &g_socatRate);
        ::close(sink);
        if (!ok) {
            state.SkipWithError("socat relayed the wrong size");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    // Goal: 0.15 of socat's rate between two sockets (every byte crosses the backplane too).
    if (g_relayRate > 0 && g_socatRate > 0)
        zvkBenchGoal(std::to_string(bytes >> 20) + " MB through the offload's relay to the printer / socat",
                     g_relayRate, g_socatRate, "MB/s", 0.15, false);
}

// socat taking the connection and relaying it to a Unix socket whose reader counts what comes (the
// printer's sink without the card between).
void BM_SocatToUnixSink(benchmark::State &state)
{
    uint64_t bytes = benchBytes();
    char folder[] = "/tmp/xip2-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no folder for the sink's socket");
        return;
    }
    std::string path = std::string(folder) + "/sink.sock";
    for (auto _ : state) {
        state.PauseTiming();
        int sink = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        ::bind(sink, (struct sockaddr *)&a, sizeof a);
        ::listen(sink, 1);
        bool ok = socatRun(state, sink, "UNIX-CONNECT:" + path, bytes, &g_socatUnixRate);
        ::close(sink);
        if (!ok) {
            state.SkipWithError("socat relayed the wrong size to the sink");
            break;
        }
        state.ResumeTiming();
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    // The offload beside socat to the same kind of sink (goal 0.5), and its time from the
    // printer's accept to the first byte (goal under 2 ms; its peer is the goal itself).
    if (g_relayRate > 0 && g_socatUnixRate > 0)
        zvkBenchGoal(std::to_string(bytes >> 20) + " MB through the offload / socat TCP to a Unix sink", g_relayRate,
                     g_socatUnixRate, "MB/s", 0.5, false);
    if (g_firstByteMs > 0)
        zvkBenchGoal("the offload's accept to the first byte at the printer / 2 ms", g_firstByteMs, 2.0, "ms", 1.0,
                     true);
}

} // namespace

BENCHMARK(BM_OffloadRelayToPrinter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SocatToUnixSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
