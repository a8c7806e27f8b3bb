// The select library: firmware devices and host sockets in one select, time-outs on the
// card's clock, wide sets, failures, kept host watches, stale wake-ups and tasks that leave
// select abnormally.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "selectLib.h"
#include "steppedClock.h"
#include "zvkhost.h"
#include "vslTaskLib.h"

namespace {

// ---- host sockets as firmware descriptors: a classic driver whose values are host descriptors

int sockClose(int hostFd) { return ::close(hostFd); }
int sockRead(int hostFd, char *buffer, int length) { return (int)::recv(hostFd, buffer, (size_t)length, 0); }
int sockWrite(int hostFd, const char *buffer, int length) { return (int)::send(hostFd, buffer, (size_t)length, 0); }
int sockIoctl(int hostFd, int code, int argument)
{
    if (code == SEL_FIOSELECT)
        return selHostFdWatch((SEL_WAKEUP_NODE *)(intptr_t)argument, hostFd);
    return code == SEL_FIOUNSELECT ? 0 : -1;
}

DEV_HDR g_sockHeader;

int socketDescriptor(int hostFd)
{
    static int drv = -1;
    if (drv < 0) {
        drv = iosDrvInstall(nullptr, nullptr, nullptr, sockClose, sockRead, sockWrite, sockIoctl);
        g_sockHeader.drvNum = (uint16_t)drv;
    }
    return iosFdNew(&g_sockHeader, "/tcp/", hostFd);
}

// A connected pair of loopback TCP sockets: the accepted end and the client end.
bool tcpPair(int *accepted, int *client)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&address, &length) != 0)
        return false;
    *client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(*client, (sockaddr *)&address, sizeof address) != 0)
        return false;
    *accepted = accept(listener, nullptr, nullptr);
    ::close(listener);
    return *accepted >= 0;
}

struct Set {
    SelFdSet bits{};
    Set &add(int fd)
    {
        bits.bits[fd / 32] |= 1u << (fd % 32);
        return *this;
    }
    bool has(int fd) const { return (bits.bits[fd / 32] >> (fd % 32)) & 1u; }
    int count() const
    {
        int n = 0;
        for (uint32_t w : bits.bits)
            n += __builtin_popcount(w);
        return n;
    }
    fd_set *raw() { return (fd_set *)&bits; }
};

class Select : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Select, PipeQueueAndHostSocketInOneSelect)
{
    ASSERT_EQ(pipeDevCreate("/pipe/three", 4, 16), 0);
    int pipe = zvk_open("/pipe/three", PIPE_O_RDWR, 0);
    static const char kQueue[] = "/queue/three";
    void *queueDevice = fwQueueDeviceCreate(kQueue, 4, 16);
    int queue = zvk_open(kQueue, 0, 0);
    int accepted, client;
    ASSERT_TRUE(tcpPair(&accepted, &client));
    int sock = socketDescriptor(accepted);
    ASSERT_GE(pipe, 0);
    ASSERT_GE(queue, 0);
    ASSERT_GE(sock, 0);
    int width = std::max({pipe, queue, sock}) + 1;

    struct {
        const char *what;
        int fd;
        std::function<void()> trigger;
    } sources[] = {
        {"pipe", pipe, [&] { zvk_write(pipe, "pipe", 4); }},
        {"message queue", queue, [&] { fwQueueDeviceSend(queueDevice, "queue", 5); }},
        {"host TCP socket", sock, [&] { ::send(client, "tcp", 3, 0); }},
    };
    for (int round = 0; round < 2; round++) {
        for (auto &s : sources) {
            std::thread producer([&] {
                usleep(50000);
                s.trigger();
            });
            Set r;
            r.add(pipe).add(queue).add(sock);
            auto start = std::chrono::steady_clock::now();
            int n = zvk_select(width, r.raw(), nullptr, nullptr, nullptr);
            double waited = msSince(start);
            producer.join();
            EXPECT_EQ(n, 1) << s.what;
            EXPECT_TRUE(r.has(s.fd)) << s.what;
            EXPECT_EQ(r.count(), 1) << s.what << ": only the source that became ready";
            EXPECT_GE(waited, 40) << s.what << ": select waited for it";
            char buffer[16];
            EXPECT_GT(zvk_read(s.fd, buffer, sizeof buffer), 0) << s.what;
        }
    }
    // All three ready at once: one select reports all of them.
    zvk_write(pipe, "p", 1);
    fwQueueDeviceSend(queueDevice, "q", 1);
    ::send(client, "t", 1, 0);
    // The byte has crossed the loopback once the host socket under the descriptor has it.
    struct pollfd arrived = {accepted, POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 5000), 1) << "the TCP byte did not arrive";
    Set r;
    r.add(pipe).add(queue).add(sock);
    EXPECT_EQ(zvk_select(width, r.raw(), nullptr, nullptr, nullptr), 3);
    EXPECT_TRUE(r.has(pipe) && r.has(queue) && r.has(sock));
    for (int fd : {pipe, queue, sock})
        EXPECT_EQ(fwContextRegistered(fd, SELREAD), 0) << "every registration is dropped at the end";

    EXPECT_EQ(zvk_close(sock), 0);
    ::close(client);
    EXPECT_EQ(zvk_close(queue), 0);
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(fwDeviceRemove(queueDevice), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/three", 0), 0);
}

TEST_F(Select, TimeOutRunsOnTheCardsClock)
{
    ASSERT_EQ(pipeDevCreate("/pipe/slow", 1, 4), 0);
    int pipe = zvk_open("/pipe/slow", PIPE_O_RDWR, 0);
    ASSERT_GE(pipe, 0);
    Set r;
    r.add(pipe);
    {
        // The clock held and stepped: the wait ends at the step that passes its three seconds.
        HeldClock held;
        struct timeval timeout = {3, 0};
        uint32_t before = tickGet();
        std::atomic<int> n{-2};
        std::thread waiter([&] { n = zvk_select(pipe + 1, r.raw(), nullptr, nullptr, &timeout); });
        long stepped = stepUntil([&] { return n.load() != -2; }, 10000, 100);
        waiter.join();
        EXPECT_EQ(n.load(), 0);
        EXPECT_GE(stepped, 3000) << "three seconds of the card";
        EXPECT_GE(tickGet() - before, 300u);
    }
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(fwContextRegistered(pipe, SELREAD), 0);

    // A zero time-out only looks.
    struct timeval zero = {0, 0};
    r = Set();
    r.add(pipe);
    EXPECT_EQ(zvk_select(pipe + 1, r.raw(), nullptr, nullptr, &zero), 0);
    zvk_write(pipe, "x", 1);
    r.add(pipe);
    EXPECT_EQ(zvk_select(pipe + 1, r.raw(), nullptr, nullptr, &zero), 1);
    // Data arriving well before the time-out ends the wait early.
    char buffer[4];
    zvk_read(pipe, buffer, sizeof buffer);
    std::thread producer([&] {
        usleep(30000);
        zvk_write(pipe, "y", 1);
    });
    struct timeval long_ = {20, 0};
    r.add(pipe);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zvk_select(pipe + 1, r.raw(), nullptr, nullptr, &long_), 1);
    EXPECT_LT(msSince(start), 5000);
    producer.join();
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/slow", 0), 0);
}

// A timed wait whose alarm rings as the wait ends (after the wake-up, before the disarm) leaves
// that alarm to the thread's handler as the mask is restored; a process with none gets one that
// does nothing, as the default would end it.
TEST_F(Select, AnAlarmLeftAfterItsWaitGoesToAHandler)
{
    ASSERT_EQ(pipeDevCreate("/pipe/late", 1, 4), 0);
    int pipe = zvk_open("/pipe/late", PIPE_O_RDWR, 0);
    ASSERT_GE(pipe, 0);
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &saved), 0);
    signal(SIGALRM, SIG_DFL);
    int n = -2;
    std::thread task([&] {
        Set r;
        r.add(pipe);
        struct timeval brief = {0, 2000};
        n = zvk_select(pipe + 1, r.raw(), nullptr, nullptr, &brief);
        pthread_kill(pthread_self(), SIGALRM); // as an alarm left pending would come
    });
    task.join();
    EXPECT_EQ(n, 0);
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_TRUE(now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO));
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/late", 0), 0);
}

TEST_F(Select, BadArgumentsAndRefusedRegistrations)
{
    static const char kName[] = "/sel/refuse";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int good = zvk_open(kName, 2, 0);
    int refuser = zvk_open(kName, 2, 0);
    ASSERT_GE(good, 0);
    ASSERT_GE(refuser, 0);
    int closed = zvk_open(kName, 2, 0);
    ASSERT_EQ(zvk_close(closed), 0);
    struct timeval negative = {0, -1}, zero = {0, 0};
    struct {
        const char *what;
        int width;
        std::vector<int> reads;
        struct timeval *timeout;
        int error;
    } cases[] = {
        {"width above 2048", SEL_MAX_WIDTH + 1, {good}, &zero, IOS_EINVAL},
        {"negative width", -1, {}, &zero, IOS_EINVAL},
        {"negative time-out", 8, {}, &negative, IOS_EINVAL},
        {"closed descriptor", SEL_MAX_WIDTH, {good, closed}, &zero, IOS_EBADF},
        {"beyond the descriptor table", SEL_MAX_WIDTH, {good, 1500}, &zero, IOS_EBADF},
    };
    for (auto &c : cases) {
        Set r;
        for (int fd : c.reads)
            r.add(fd);
        errnoSet(0);
        EXPECT_EQ(zvk_select(c.width, r.raw(), nullptr, nullptr, c.timeout), -1) << c.what;
        EXPECT_EQ(errnoGet(), c.error) << c.what;
        EXPECT_EQ(fwContextRegistered(good, SELREAD), 0) << c.what << ": nothing stays registered";
    }
    // A device that refuses the direction: its error, and the others are dropped.
    state.selectMode[1] = -1;
    state.selectErrno = 0x031900d2;
    Set r, w;
    r.add(good);
    w.add(refuser);
    errnoSet(0);
    EXPECT_EQ(zvk_select(SEL_MAX_WIDTH, r.raw(), w.raw(), nullptr, nullptr), -1);
    EXPECT_EQ(errnoGet(), 0x031900d2);
    EXPECT_EQ(fwContextRegistered(good, SELREAD), 0);
    EXPECT_EQ(zvk_close(good), 0);
    EXPECT_EQ(zvk_close(refuser), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Select, ReadyAnswersBothDirectionsAndTheExceptionSet)
{
    static const char kName[] = "/sel/ready";
    static const char kIdle[] = "/sel/idle";
    TestDevState state{}, idleState{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    void *idleDevice = fwRecordingDeviceCreate(kIdle, &idleState);
    int fd = zvk_open(kName, 2, 0);
    int idle = zvk_open(kIdle, 2, 0);
    ASSERT_GE(fd, 0);
    ASSERT_GE(idle, 0);
    struct {
        const char *what;
        int readMode, writeMode;
        int result;
        bool readReady, writeReady;
    } cases[] = {
        {"control answers ready", 1, 0, 1, true, false},
        {"woken at registration", 0, 2, 1, false, true},
        {"both", 2, 1, 2, true, true},
    };
    for (auto &c : cases) {
        state.selectMode[0] = c.readMode;
        state.selectMode[1] = c.writeMode;
        Set r, w, e;
        r.add(fd).add(idle);
        w.add(fd);
        e.add(fd).add(idle);
        int width = std::max(fd, idle) + 1;
        EXPECT_EQ(zvk_select(width, r.raw(), w.raw(), e.raw(), nullptr), c.result) << c.what;
        EXPECT_EQ(r.has(fd), c.readReady) << c.what;
        EXPECT_EQ(w.has(fd), c.writeReady) << c.what;
        EXPECT_FALSE(r.has(idle)) << c.what;
        EXPECT_EQ(e.count(), 0) << c.what << ": no exceptional conditions";
    }
    state.selectMode[0] = state.selectMode[1] = 0;
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(idle), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
    EXPECT_EQ(fwDeviceRemove(idleDevice), 0);
}

TEST_F(Select, WideSetsAndHostDescriptorsAbove1024)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1600 && limit.rlim_max >= 1600) {
        limit.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 1600)
        GTEST_SKIP() << "the host allows no descriptor numbers above 1024";
    int accepted, client;
    ASSERT_TRUE(tcpPair(&accepted, &client));
    ASSERT_EQ(dup2(accepted, 1500), 1500);
    ::close(accepted);
    int sock = socketDescriptor(1500);
    ASSERT_GE(sock, 0);

    static const char kName[] = "/sel/many";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    std::vector<int> fds;
    for (int k = 0; k < 600; k++) {
        int fd = zvk_open(kName, 2, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    int last = fds.back();
    for (int round = 0; round < 2; round++) {
        std::thread producer([&] {
            // A device's wake reaches only a registered select (a socket's data waits).
            if (round == 0)
                for (int k = 0; k < 20000 && fwContextRegistered(last, SELREAD) == 0; k++)
                    realPause(1000);
            realPause(30000);
            if (round == 0)
                fwContextWake(last, SELREAD);
            else
                ::send(client, "z", 1, 0);
        });
        Set r;
        for (int fd : fds)
            r.add(fd);
        r.add(sock);
        EXPECT_EQ(zvk_select(SEL_MAX_WIDTH, r.raw(), nullptr, nullptr, nullptr), 1);
        producer.join();
        EXPECT_TRUE(r.has(round == 0 ? last : sock));
        EXPECT_EQ(r.count(), 1);
    }
    EXPECT_EQ(state.opens, 600);
    for (int fd : fds) {
        EXPECT_EQ(fwContextRegistered(fd, SELREAD), 0);
        EXPECT_EQ(zvk_close(fd), 0);
    }
    EXPECT_EQ(zvk_close(sock), 0);
    ::close(client);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

// One task's waits over many host sockets, then few, then many again (the poll list of a
// task is kept from one call to the next and grows), with and without a time-out: each wait
// sees exactly the socket that has data, whether it came before the call or while it waited,
// also right after a call that had to wait.
TEST_F(Select, HostSocketCountsThatChangeFromCallToCall)
{
    struct Pair {
        int descriptor, client;
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < 40; k++) {
        int accepted, client;
        ASSERT_TRUE(tcpPair(&accepted, &client));
        int fd = socketDescriptor(accepted);
        ASSERT_GE(fd, 0);
        pairs.push_back({fd, client});
    }
    const struct {
        int sockets; // the first ones of the pairs
        int ready; // the one that gets data
        bool whileWaiting;
        bool timed; // a time-out far beyond the test's
    } rounds[] = {{3, 2, false, false},  {40, 39, false, true}, {2, 0, true, false},
                  {40, 31, true, true},  {17, 16, false, true}, {40, 5, true, false},
                  {40, 6, false, false}, {5, 4, true, true},    {5, 3, false, true}};
    for (const auto &round : rounds) {
        Set r;
        int width = 0;
        for (int k = 0; k < round.sockets; k++) {
            r.add(pairs[k].descriptor);
            width = std::max(width, pairs[k].descriptor + 1);
        }
        int client = pairs[round.ready].client;
        if (!round.whileWaiting) {
            ASSERT_EQ(::send(client, "d", 1, 0), 1);
        }
        std::thread producer([&] {
            if (round.whileWaiting)
                ::send(client, "d", 1, 0);
        });
        struct timeval hour = {3600, 0};
        EXPECT_EQ(zvk_select(width, r.raw(), nullptr, nullptr, round.timed ? &hour : nullptr), 1)
            << round.sockets << " " << round.ready;
        producer.join();
        EXPECT_TRUE(r.has(pairs[round.ready].descriptor)) << round.sockets << " " << round.ready;
        EXPECT_EQ(r.count(), 1);
        char byte;
        EXPECT_EQ(zvk_read(pairs[round.ready].descriptor, &byte, 1), 1);
    }
    for (const Pair &p : pairs) {
        EXPECT_EQ(zvk_close(p.descriptor), 0);
        ::close(p.client);
    }
}

// ---- host sockets whose registrations are kept (as the socket library's are)

int keptIoctl(int hostFd, int code, int argument)
{
    if (code == SEL_FIOSELECT)
        return selHostFdKeep((SEL_WAKEUP_NODE *)(intptr_t)argument, hostFd);
    return code == SEL_FIOUNSELECT ? 0 : -1;
}

DEV_HDR g_keptHeader;

int keptSocketDescriptor(int hostFd)
{
    static int drv = -1;
    if (drv < 0) {
        drv = iosDrvInstall(nullptr, nullptr, nullptr, sockClose, sockRead, sockWrite, keptIoctl);
        g_keptHeader.drvNum = (uint16_t)drv;
    }
    return iosFdNew(&g_keptHeader, "/kept/", hostFd);
}

SelStats statsNow()
{
    SelStats s;
    selTaskStatsGet(&s);
    return s;
}

// Returns once some select has begun a wait since the count of waits read `before` (10 s at
// most): what another thread does then finds the select waiting, not registering.
void untilASelectWaits(unsigned before)
{
    eventually(
        [before] {
            SelStats now;
            selStatsGet(&now);
            return now.waits != before;
        },
        10000);
}

// ---- a descriptor closed while a select waits on it, its number given to another

std::atomic<int> g_unselects[3];
int recordingClose(int) { return 0; }
int recordingIoctl(int value, int code, int)
{
    if (code == SEL_FIOSELECT)
        return 0;
    if (code == SEL_FIOUNSELECT && value >= 0 && value < 3)
        g_unselects[value]++;
    return code == SEL_FIOUNSELECT ? 0 : -1;
}
DEV_HDR g_recordingHeader;

// The closed descriptor's node went with it: the descriptor opened since under its number is
// sent no unselect of the ended select (it would drop another select's registration, or reach
// a device in the middle of its own close).
TEST_F(Select, ADescriptorClosedDuringTheWaitIsNotUnselected)
{
    if (g_recordingHeader.drvNum == 0)
        g_recordingHeader.drvNum =
            (uint16_t)iosDrvInstall(nullptr, nullptr, nullptr, recordingClose, nullptr, nullptr, recordingIoctl);
    ASSERT_EQ(pipeDevCreate("/pipe/closing", 2, 4), 0);
    int pipe = zvk_open("/pipe/closing", PIPE_O_RDWR, 0);
    int first = iosFdNew(&g_recordingHeader, "/recording/", 1);
    ASSERT_GE(pipe, 0);
    ASSERT_GE(first, 0);
    SelStats all;
    selStatsGet(&all);
    int second = -1;
    std::thread closer([&, waitsBefore = all.waits] {
        untilASelectWaits(waitsBefore);
        zvk_close(first);
        second = iosFdNew(&g_recordingHeader, "/recording/", 2);
        zvk_write(pipe, "w", 1);
    });
    Set r;
    r.add(pipe).add(first);
    EXPECT_EQ(zvk_select((pipe > first ? pipe : first) + 1, r.raw(), nullptr, nullptr, nullptr), 1);
    closer.join();
    ASSERT_EQ(second, first) << "the number is given again";
    EXPECT_EQ(g_unselects[2].load(), 0);
    char byte;
    EXPECT_EQ(zvk_read(pipe, &byte, 1), 1);
    EXPECT_EQ(zvk_close(second), 0);
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/closing", 0), 0);
}

// A pipe that holds data as the select registers it is reported without a wake-up sent to the
// selecting task (it is not waiting); one that gets data while the task waits wakes it once.
TEST_F(Select, OnlyAWaitingSelectIsSentAWakeUp)
{
    ASSERT_EQ(pipeDevCreate("/pipe/self", 2, 4), 0);
    int pipe = zvk_open("/pipe/self", PIPE_O_RDWR, 0);
    ASSERT_GE(pipe, 0);
    char byte;
    for (bool whileWaiting : {false, true, false}) {
        if (!whileWaiting) {
            ASSERT_EQ(zvk_write(pipe, "s", 1), 1);
        }
        SelStats all;
        selStatsGet(&all);
        std::thread producer([&, waitsBefore = all.waits] {
            if (whileWaiting) {
                // Writes once the select has begun its wait (a write before would find it
                // registering, however long the test thread took to get there).
                untilASelectWaits(waitsBefore);
                zvk_write(pipe, "w", 1);
            }
        });
        SelStats before = statsNow();
        Set r;
        r.add(pipe);
        EXPECT_EQ(zvk_select(pipe + 1, r.raw(), nullptr, nullptr, nullptr), 1);
        SelStats after = statsNow();
        producer.join();
        EXPECT_TRUE(r.has(pipe));
        EXPECT_EQ(after.wakeups - before.wakeups, whileWaiting ? 1u : 0u) << whileWaiting;
        EXPECT_EQ(after.waits - before.waits, whileWaiting ? 1u : 0u) << whileWaiting;
        EXPECT_EQ(zvk_read(pipe, &byte, 1), 1);
    }
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/self", 0), 0);
}

// A task that selects again and again over the same sockets registers each once: later calls
// watch the kept host descriptors without the two control calls, while a firmware pipe in the
// same set is registered and dropped on every call. A kept descriptor closed behind the task's
// back fails the select; the number opened again for another socket is registered afresh.
TEST_F(Select, KeptHostWatchesAreMadeOnceAndFollowTheDescriptor)
{
    ASSERT_EQ(pipeDevCreate("/pipe/kept", 2, 4), 0);
    int pipe = zvk_open("/pipe/kept", PIPE_O_RDWR, 0);
    ASSERT_GE(pipe, 0);
    struct Pair {
        int descriptor, client;
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < 10; k++) {
        int accepted, client;
        ASSERT_TRUE(tcpPair(&accepted, &client));
        int fd = keptSocketDescriptor(accepted);
        ASSERT_GE(fd, 0);
        pairs.push_back({fd, client});
    }
    auto selectAll = [&](const std::vector<Pair> &of, struct timeval *timeout, Set *out) {
        Set r;
        int width = pipe + 1;
        r.add(pipe);
        for (const Pair &p : of) {
            r.add(p.descriptor);
            width = std::max(width, p.descriptor + 1);
        }
        int n = zvk_select(width, r.raw(), nullptr, nullptr, timeout);
        *out = r;
        return n;
    };
    SelStats before = statsNow();
    const int kCalls = 20;
    for (int call = 0; call < kCalls; call++) {
        const Pair &ready = pairs[(size_t)call % pairs.size()];
        std::thread producer([&] {
            if (call % 2 == 1)
                ::send(ready.client, "k", 1, 0);
        });
        if (call % 2 == 0) {
            ASSERT_EQ(::send(ready.client, "k", 1, 0), 1);
        }
        Set r;
        EXPECT_EQ(selectAll(pairs, nullptr, &r), 1) << call;
        producer.join();
        EXPECT_TRUE(r.has(ready.descriptor)) << call;
        char byte;
        EXPECT_EQ(zvk_read(ready.descriptor, &byte, 1), 1);
    }
    SelStats after = statsNow();
    EXPECT_EQ(after.registrations - before.registrations, 10u + kCalls) << "each socket once, the pipe every call";
    EXPECT_EQ(after.unregistrations - before.unregistrations, 10u + kCalls) << "each socket once, the pipe every call";
    EXPECT_EQ(after.keptWatches - before.keptWatches, 10u * (kCalls - 1));

    // Closed behind the task's back: the select fails as for any descriptor that is not open.
    int accepted, client;
    ASSERT_TRUE(tcpPair(&accepted, &client));
    Pair gone = pairs.back();
    pairs.pop_back();
    ASSERT_EQ(zvk_close(gone.descriptor), 0);
    ::close(gone.client);
    Set r;
    struct timeval zero = {0, 0};
    errnoSet(0);
    EXPECT_EQ(selectAll(std::vector<Pair>{gone}, &zero, &r), -1);
    EXPECT_EQ(errnoGet(), IOS_EBADF);
    // Its number again, for another host socket: nothing to read on it, then its own data.
    int again = keptSocketDescriptor(accepted);
    ASSERT_EQ(again, gone.descriptor) << "the number was not reused";
    pairs.push_back({again, client});
    before = statsNow();
    EXPECT_EQ(selectAll(pairs, &zero, &r), 0) << "the closed socket's host descriptor is still watched";
    EXPECT_EQ(statsNow().registrations - before.registrations, 2u) << "the new socket and the pipe";
    ASSERT_EQ(::send(client, "n", 1, 0), 1);
    EXPECT_EQ(selectAll(pairs, nullptr, &r), 1);
    EXPECT_TRUE(r.has(again));
    for (const Pair &p : pairs) {
        EXPECT_EQ(zvk_close(p.descriptor), 0);
        ::close(p.client);
    }
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/kept", 0), 0);
}

// A socket one task keeps a watch of is selected by other tasks too (a connection handed from
// the task that accepted it to one that serves it): each of them registers it with a node of its
// own and sees its data, as the kept watch leaves no node behind in the descriptor layer.
TEST_F(Select, ASocketKeptByOneTaskIsSelectedByTheNext)
{
    int accepted, client;
    ASSERT_TRUE(tcpPair(&accepted, &client));
    int fd = keptSocketDescriptor(accepted);
    ASSERT_GE(fd, 0);
    // Each task selects twice: the first call registers the socket, the second uses its watch.
    for (int task = 0; task < 3; task++) {
        int result[2] = {-1, -1}, error[2] = {0, 0};
        std::thread selecting([&] {
            for (int call = 0; call < 2; call++) {
                if (::send(client, "t", 1, 0) != 1)
                    return;
                Set r;
                r.add(fd);
                errnoSet(0);
                result[call] = zvk_select(fd + 1, r.raw(), nullptr, nullptr, nullptr);
                error[call] = errnoGet();
                char byte;
                if (result[call] != 1 || !r.has(fd) || zvk_read(fd, &byte, 1) != 1)
                    return;
            }
        });
        selecting.join();
        for (int call = 0; call < 2; call++)
            EXPECT_EQ(result[call], 1) << "task " << task << " call " << call << " errno " << error[call];
    }
    EXPECT_EQ(zvk_close(fd), 0);
    ::close(client);
}

TEST_F(Select, WakeUpsOfAnEndedSelectAreIgnored)
{
    ASSERT_EQ(pipeDevCreate("/pipe/stale", 2, 4), 0);
    int pipe = zvk_open("/pipe/stale", PIPE_O_RDWR, 0);
    ASSERT_GE(pipe, 0);
    static const char kName[] = "/sel/stale";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open(kName, 2, 0);
    ASSERT_GE(fd, 0);
    // One select registers and ends by its time-out; the device keeps a copy of the node.
    Set r;
    r.add(fd);
    struct timeval brief = {0, 20000};
    EXPECT_EQ(zvk_select(fd + 1, r.raw(), nullptr, nullptr, &brief), 0);
    SEL_WAKEUP_NODE stale = *fwContextNode(fd, SELREAD);
    EXPECT_EQ(stale.fd, fd);
    selWakeup(&stale);
    // The next select of the same task is not woken by it.
    r = Set();
    r.add(fd).add(pipe);
    struct timeval zero = {0, 0};
    EXPECT_EQ(zvk_select(std::max(fd, pipe) + 1, r.raw(), nullptr, nullptr, &zero), 0);
    std::thread waker([&] {
        usleep(30000);
        selWakeup(&stale);
        usleep(30000);
        zvk_write(pipe, "ok", 2);
    });
    r = Set();
    r.add(fd).add(pipe);
    EXPECT_EQ(zvk_select(std::max(fd, pipe) + 1, r.raw(), nullptr, nullptr, nullptr), 1);
    waker.join();
    EXPECT_TRUE(r.has(pipe));
    EXPECT_FALSE(r.has(fd)) << "a node of an earlier select woke this one";
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(pipe), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/stale", 0), 0);
}

struct Waiter {
    int fd;
    std::atomic<int> taskId{0};
    std::atomic<int> result{-2};
};

void *waitInSelect(void *argument)
{
    Waiter *w = (Waiter *)argument;
    w->taskId = taskIdSelf();
    Set r;
    r.add(w->fd);
    w->result = zvk_select(w->fd + 1, r.raw(), nullptr, nullptr, nullptr);
    return nullptr;
}

TEST_F(Select, TasksThatLeaveSelectLeaveNoRegistrations)
{
    ASSERT_EQ(pipeDevCreate("/pipe/leave", 2, 4), 0);
    for (bool byHook : {true, false}) {
        int pipe = zvk_open("/pipe/leave", PIPE_O_RDWR, 0);
        ASSERT_GE(pipe, 0);
        Waiter w;
        w.fd = pipe;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, waitInSelect, &w), 0);
        ASSERT_TRUE(eventually([&] { return fwContextRegistered(pipe, SELREAD) == 1; }));
        if (byHook) {
            // The task-delete hook drops the registrations of a task deleted in select.
            selTaskDeleteHook(w.taskId);
            EXPECT_EQ(fwContextRegistered(pipe, SELREAD), 0);
        }
        pthread_cancel(thread);
        pthread_join(thread, nullptr);
        EXPECT_EQ(w.result.load(), -2);
        EXPECT_EQ(fwContextRegistered(pipe, SELREAD), 0) << (byHook ? "hook" : "thread end");
        // The pipe wakes the next task selecting on it.
        std::thread producer([&] {
            usleep(30000);
            zvk_write(pipe, "n", 1);
        });
        Set r;
        r.add(pipe);
        EXPECT_EQ(zvk_select(pipe + 1, r.raw(), nullptr, nullptr, nullptr), 1);
        producer.join();
        char buffer[4];
        zvk_read(pipe, buffer, sizeof buffer);
        EXPECT_EQ(zvk_close(pipe), 0);
    }
    EXPECT_EQ(pipeDevDelete("/pipe/leave", 0), 0);
}

} // namespace
