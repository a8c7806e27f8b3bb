// Round trips between two tasks: through two message queues, through two "/pipe/" devices,
// and for comparison through two pipe(2) pairs between two host threads.
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <benchmark/benchmark.h>

#include "testOutcome.h"

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "msgQLib.h"

namespace {

// The payload starts at 0 and grows by one a round, so -1 stands apart from it and can travel the
// same path as the data.
const int kStop = -1;

// RUSAGE_SELF covers all threads of the process, so the partner's context switches count as well
// as the caller's, both the voluntary ones (blocking) and the involuntary ones (preemption).
long switches()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

void BM_MsgQRoundTrip(benchmark::State &state)
{
    fwRuntimeUp();
    // Four messages of up to 32 bytes each. The loop below has one 4-byte message under way at a
    // time, so neither queue fills and the sends need not wait for room.
    MSG_Q_ID ping = msgQCreate(4, 32, 0), pong = msgQCreate(4, 32, 0);
    std::thread partner([&] {
        int value;
        for (;;) {
            // A result other than 4 bytes ends the partner just as kStop does, so a failed receive
            // cannot make it spin.
            if (msgQReceive(ping, (char *)&value, sizeof value, MSGQ_WAIT_FOREVER) != 4 || value == kStop)
                break;
            msgQSend(pong, (const char *)&value, sizeof value, MSGQ_WAIT_FOREVER, 0);
        }
    });
    int value = 0;
    long before = switches();
    // The echo lands in the same variable that was sent, and the next payload is that echo plus
    // one: 0 goes out, 0 comes back, 1 goes out.
    for (auto _ : state) {
        msgQSend(ping, (const char *)&value, sizeof value, MSGQ_WAIT_FOREVER, 0);
        msgQReceive(pong, (char *)&value, sizeof value, MSGQ_WAIT_FOREVER);
        value++;
    }
    // Read before the stop message, so the shutdown stays out of the figure. 4000 switches over
    // 1000 iterations show as 4 per round trip.
    state.counters["switches"] = benchmark::Counter((double)(switches() - before) / (double)state.iterations());
    value = kStop;
    msgQSend(ping, (const char *)&value, sizeof value, MSGQ_WAIT_FOREVER, 0);
    // The partner uses both queue ids by reference, so it must have ended before the queues are
    // deleted.
    partner.join();
    msgQDelete(ping);
    msgQDelete(pong);
}
// Timed by the wall clock, because much of a round trip is spent waiting for the other thread,
// which this thread's CPU time would leave out.
BENCHMARK(BM_MsgQRoundTrip)->UseRealTime();

void BM_PipeDeviceRoundTrip(benchmark::State &state)
{
    fwStandardDescriptorsUp();
    // The library may call this function several times while it looks for an iteration count. The
    // device names are fixed, so each run has to delete them at its end for the next to create
    // them afresh.
    pipeDevCreate("/pipe/bench-ping", 4, 32);
    pipeDevCreate("/pipe/bench-pong", 4, 32);
    int ping = zvk_open("/pipe/bench-ping", PIPE_O_RDWR, 0), pong = zvk_open("/pipe/bench-pong", PIPE_O_RDWR, 0);
    std::thread partner([&] {
        int value;
        for (;;) {
            if (zvk_read(ping, &value, sizeof value) != 4 || value == kStop)
                break;
            zvk_write(pong, &value, sizeof value);
        }
    });
    int value = 0;
    long before = switches();
    for (auto _ : state) {
        zvk_write(ping, &value, sizeof value);
        zvk_read(pong, &value, sizeof value);
        value++;
    }
    state.counters["switches"] = benchmark::Counter((double)(switches() - before) / (double)state.iterations());
    value = kStop;
    zvk_write(ping, &value, sizeof value);
    partner.join();
    // Teardown runs from the user inwards: the partner has ended, then the descriptors close, then
    // the devices go.
    zvk_close(ping);
    zvk_close(pong);
    pipeDevDelete("/pipe/bench-ping", 0);
    pipeDevDelete("/pipe/bench-pong", 0);
}
BENCHMARK(BM_PipeDeviceRoundTrip)->UseRealTime();

void BM_HostPipeRoundTrip(benchmark::State &state)
{
    int ping[2], pong[2];
    // Checked before the partner starts, so the early return leaves no thread to join.
    if (pipe(ping) != 0 || pipe(pong) != 0) {
        state.SkipWithError("pipe(2) failed");
        return;
    }
    std::thread partner([&] {
        int value;
        for (;;) {
            if (read(ping[0], &value, sizeof value) != 4 || value == kStop)
                break;
            if (write(pong[1], &value, sizeof value) != 4)
                break;
        }
    });
    int value = 0;
    long before = switches();
    for (auto _ : state) {
        // The || skips the read when the write failed, since no echo would come and the read would
        // block.
        if (write(ping[1], &value, sizeof value) != 4 || read(pong[0], &value, sizeof value) != 4)
            state.SkipWithError("pipe(2) round trip failed");
        value++;
    }
    state.counters["switches"] = benchmark::Counter((double)(switches() - before) / (double)state.iterations());
    value = kStop;
    if (write(ping[1], &value, sizeof value) != 4)
        state.SkipWithError("pipe(2) stop failed");
    // The partner blocks in read() until the stop value reaches it, so the join depends on the
    // write above.
    partner.join();
    for (int fd : {ping[0], ping[1], pong[0], pong[1]})
        close(fd);
}
BENCHMARK(BM_HostPipeRoundTrip)->UseRealTime();

// Goals: half the speed of pipe(2) round trips between host threads.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_MsgQRoundTrip", "BM_HostPipeRoundTrip", 0.5),
                                      zvkBenchVersus("BM_PipeDeviceRoundTrip", "BM_HostPipeRoundTrip", 0.5), true);

} // namespace
