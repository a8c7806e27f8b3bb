// TFTP get MB/s of a file from in.tftpd (tftpd-hpa) by the card's client and by tftp-hpa's
// client, both in the benchmark's own network namespace on the loopback (TFTP_BENCH_MB, 20 by
// default).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cardCalls.h"
#include "cardUp.h"
#include "iosLib.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "testOutcome.h"
#include "zvTftpLib.h"

namespace {

using Clock = std::chrono::steady_clock;
// Times one get of the same random file by two clients from a single in.tftpd child and compares
// their rates. Whichever benchmark runs first does the work of bringUp, which makes the file,
// forks the server and brings the card up; the other reuses the stored result. The card's
// benchmark leaves its rate in g_cardRate. The tftp-hpa one, registered second, sets g_peerRate,
// reports the ratio and stops the server, so the order of registration matters.
constexpr int kPort = 6969;
RunFolder *g_folder;
pid_t g_tftpd = -1;
size_t g_bytes;
double g_cardRate, g_peerRate;

size_t megabytes()
{
    // Unset, zero, negative and non-numeric values all give 20, since atoi returns 0 for text
    // without a number.
    const char *v = getenv("TFTP_BENCH_MB");
    return v != nullptr && atoi(v) > 0 ? (size_t)atoi(v) : 20;
}

bool bringUp()
{
    static bool up, ok;
    if (up)
        return ok;
    // Set before the work, so a failed bring-up is remembered as false and its steps are not run a
    // second time.
    up = true;
    if (system("ip addr add 10.69.0.1/24 dev lo") != 0) // in.tftpd binds beside a non-loopback address
        return false;
    // Static, because g_folder points at it after this call has returned.
    static RunFolder folder("tftp-bench");
    if (!folder.ready())
        return false;
    g_folder = &folder;
    chmod(folder.c_str(), 0777);
    g_bytes = megabytes() << 20;
    std::vector<char> content(g_bytes);
    std::mt19937 random(5);
    for (char &c : content)
        c = (char)random();
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the server starts.
    std::ofstream(folder / "big.bin", std::ios::binary).write(content.data(), (std::streamsize)content.size());
    g_tftpd = fork();
    if (g_tftpd == 0) {
        std::string address = "127.0.0.1:" + std::to_string(kPort);
        // -L keeps in.tftpd in the foreground, so the forked pid is the server itself and the
        // later kill reaches it; -s makes the folder its root, so clients ask for plain "big.bin".
        execlp("in.tftpd", "in.tftpd", "-4", "-L", "-s", "-a", address.c_str(), folder.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Gives the child time to bind its port before the first request.
    realPause(300000);
    ok = cardUpTo(CardLevel::Platform);
    return ok;
}

void BM_CardClientGet(benchmark::State &state)
{
    if (!bringUp()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (auto _ : state) {
        ZvTftpPeer peer = {};
        peer.kind = TFTP_KIND_IPV4;
        snprintf(peer.u.name, sizeof peer.u.name, "127.0.0.1");
        int data = -1, error = -1;
        auto begin = Clock::now();
        if (zvTftpXfer(&peer, kPort, "big.bin", "get", "octet", &data, &error, 1, 15, 0) != 0) {
            state.SkipWithError("the transfer did not start");
            return;
        }
        size_t got = 0;
        static char buffer[65536];
        // The loop ends when the transfer task closes its end of the data connection, so the time
        // covers the last byte too.
        for (ssize_t n; (n = zvk_read(data, buffer, sizeof buffer)) > 0;)
            got += (size_t)n;
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        // A successful transfer closes this connection without text and the read gives 0; a
        // positive count is a failure message.
        ssize_t failed = zvk_read(error, buffer, sizeof buffer);
        zvk_close(data);
        zvk_close(error);
        if (got != g_bytes || failed > 0) {
            state.SkipWithError("the file arrived wrong");
            return;
        }
        // Example: 20971520 bytes in 0.5 s are 20 / 0.5 = 40 MB/s.
        g_cardRate = (double)g_bytes / (1 << 20) / seconds;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * g_bytes));
}

void BM_TftpHpaGet(benchmark::State &state)
{
    if (!bringUp()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (auto _ : state) {
        std::string out = *g_folder / "copy.bin";
        std::string command = "tftp -m binary 127.0.0.1 " + std::to_string(kPort) + " -c get big.bin " + out;
        auto begin = Clock::now();
        int rc = system(command.c_str());
        double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        struct stat st = {};
        if (rc != 0 || stat(out.c_str(), &st) != 0 || (size_t)st.st_size != g_bytes) {
            state.SkipWithError("tftp-hpa's copy arrived wrong");
            return;
        }
        // Removed so that a later run cannot find this copy and take it for its own.
        unlink(out.c_str());
        g_peerRate = (double)g_bytes / (1 << 20) / seconds;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * g_bytes));
    // Goal: 0.4 of tftp-hpa's rate (one block per round trip, each block also through the card's
    // loopback connection to the caller).
    if (g_cardRate > 0 && g_peerRate > 0)
        zvkBenchGoal(std::to_string(g_bytes >> 20) + " MB TFTP get from in.tftpd: the card's client / tftp-hpa",
                     g_cardRate, g_peerRate, "MB/s", 0.4, false);
    if (g_tftpd > 0) {
        kill(g_tftpd, SIGTERM);
        waitpid(g_tftpd, nullptr, 0);
        g_tftpd = -1;
    }
}

} // namespace

// Wall time is used because the work is done by other tasks and processes, whose CPU time this
// thread's clock would miss.
BENCHMARK(BM_CardClientGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TftpHpaGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
