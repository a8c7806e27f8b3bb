// The stepped clock: a step ends the sleeps it passes, and while the clock is frozen nothing
// else does.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "runFolder.h"
#include "zvkhost.h"

namespace {

int64_t clockUs()
{
    struct timeval tv;
    ezvgettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Waits up to seconds of real time for the flag.
bool within(const std::atomic<bool> &flag, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return flag.load();
}

// Waits up to 5 seconds of real time until a thread sleeps on the stepped clock.
bool sleeping()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (zvkhostClockSleepers() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return zvkhostClockSleepers() > 0;
}

class HostClock : public ::testing::Test {
protected:
    void TearDown() override { zvkhostClockRun(); }
};

TEST_F(HostClock, AStepEndsTheSleepsItPasses)
{
    zvkhostClockAdvance(0, 0);
    struct Case {
        uint32_t sleepSeconds;
        uint32_t stepSeconds;
        bool ends;
    } cases[] = {{3600, 3600, true}, {3600, 3601, true}, {3600, 1800, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stepSeconds);
        auto done = std::make_shared<std::atomic<bool>>(false);
        int64_t before = clockUs();
        time_t seconds = (time_t)c.sleepSeconds;
        std::thread sleeper([done, seconds] {
            struct timespec ts = {seconds, 0};
            nanosleep(&ts, nullptr);
            *done = true;
        });
        EXPECT_TRUE(sleeping());
        zvkhostClockAdvance(c.stepSeconds, 0);
        EXPECT_GE(clockUs() - before, (int64_t)c.stepSeconds * 1000000);
        EXPECT_EQ(within(*done, c.ends ? 5 : 0.05), c.ends);
        if (!*done)
            zvkhostClockAdvance(c.sleepSeconds, 0);
        // A sleep that no step ends is left behind rather than waited for.
        if (within(*done, 5))
            sleeper.join();
        else
            sleeper.detach();
    }
}

TEST_F(HostClock, WhileFrozenOnlyAStepEndsASleep)
{
    zvkhostClockAdvance(0, 0);
    zvkhostClockFreeze(100, 0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread sleeper([done] {
        struct timespec ts = {0, 10 * 1000 * 1000}; // 10 ms of the card's time
        nanosleep(&ts, nullptr);
        *done = true;
    });
    EXPECT_TRUE(sleeping());
    EXPECT_FALSE(within(*done, 0.1)) << "a frozen clock ends no sleep by itself";
    EXPECT_EQ(clockUs(), 100 * 1000000LL);
    zvkhostClockAdvance(0, 10000);
    EXPECT_TRUE(within(*done, 5));
    EXPECT_EQ(clockUs(), 100 * 1000000LL + 10000);
    if (*done)
        sleeper.join();
    else
        sleeper.detach();
}

// A client of the clock's control socket.
class ControlClient {
public:
    explicit ControlClient(const std::string &path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd_, (struct sockaddr *)&address, sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ControlClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Sends text as it is; returns the answer line without its newline ("" when none came).
    std::string ask(const std::string &text)
    {
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
            return "";
        std::string got;
        char c;
        while (recv(fd_, &c, 1, 0) == 1 && c != '\n')
            got += c;
        return got;
    }
    // The clock reading of an "ok MS" answer; -1 for any other.
    static long long ms(const std::string &answer)
    {
        if (answer.compare(0, 3, "ok ") != 0)
            return -1;
        return atoll(answer.c_str() + 3);
    }

private:
    int fd_ = -1;
};

class ClockControl : public HostClock {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ready());
        path_ = dir_ / "clock.sock";
        ASSERT_EQ(zvkhostClockControlOpen(path_.c_str()), 0) << strerror(errno);
    }
    void TearDown() override
    {
        HostClock::TearDown();
        unlink(path_.c_str());
    }
    RunFolder dir_{"clockctl"};
    std::string path_;
};

TEST_F(ClockControl, HoldStepAndRunThroughTheSocket)
{
    ControlClient c(path_);
    ASSERT_TRUE(c.connected());
    long long held = ControlClient::ms(c.ask("hold\n"));
    ASSERT_GE(held, 0);
    // Held: real time passes, the card's clock does not.
    struct timespec pause = {0, 30 * 1000 * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    EXPECT_EQ(ControlClient::ms(c.ask("now\n")), held);
    EXPECT_EQ(clockUs() / 1000, held);
    // Steps move it by exactly what they ask, two requests in one write among them.
    EXPECT_EQ(ControlClient::ms(c.ask("step 1500\n")), held + 1500);
    EXPECT_EQ(ControlClient::ms(c.ask("step 0\nstep 86400000\r\n")), held + 1500);
    EXPECT_EQ(ControlClient::ms(c.ask("")), held + 1500 + 86400000);
    // A sleep of the card's clock ends at the step that passes its end.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread sleeper([done] {
        struct timespec ts = {20, 0};
        nanosleep(&ts, nullptr);
        *done = true;
    });
    EXPECT_TRUE(sleeping());
    c.ask("step 19000\n");
    EXPECT_FALSE(within(*done, 0.05));
    c.ask("step 1000\n");
    EXPECT_TRUE(within(*done, 5));
    if (*done)
        sleeper.join();
    else
        sleeper.detach();
    // Let go, it runs on from where it was.
    long long from = ControlClient::ms(c.ask("run\n"));
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    EXPECT_GT(ControlClient::ms(c.ask("now\n")), from);
}

TEST_F(ClockControl, BadRequestsAreRefusedAndChangeNothing)
{
    ControlClient c(path_);
    ASSERT_TRUE(c.connected());
    long long held = ControlClient::ms(c.ask("hold\n"));
    ASSERT_GE(held, 0);
    const char *bad[] = {
        "step\n", "step \n", "step -5\n", "step 5x\n", "step 86400001\n", "step 99999999999999999999\n",
        "stop\n", "\n"};
    for (const char *request : bad) {
        SCOPED_TRACE(request);
        EXPECT_EQ(c.ask(request).compare(0, 6, "error "), 0);
    }
    EXPECT_EQ(ControlClient::ms(c.ask("now\n")), held);
    // A second client is served beside the first; a line longer than any request ends only
    // that client's connection.
    ControlClient other(path_);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(ControlClient::ms(other.ask("step 10\n")), held + 10);
    EXPECT_EQ(other.ask(std::string(200, 'x')).compare(0, 6, "error "), 0);
    EXPECT_EQ(other.ask("now\n"), "");
    EXPECT_EQ(ControlClient::ms(c.ask("now\n")), held + 10);
}

TEST_F(ClockControl, APathTooLongForASocketIsRefused)
{
    std::string longPath = dir_ / std::string(120, 'c');
    errno = 0;
    EXPECT_EQ(zvkhostClockControlOpen(longPath.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace
