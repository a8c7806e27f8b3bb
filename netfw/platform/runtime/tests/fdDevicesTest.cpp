// Select-loop devices: counted signals, refused write selects, timer arm/stop/expiry, and
// lookups with their busy state, results and bad reads.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fdDevices.h"
#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "selectLib.h"

// The host lookup the devices reach: "good" resolves, "slow" waits until released, anything
// else fails.
static std::atomic<bool> gSlowRelease{false};
extern "C" int hostGetByName(char *name)
{
    if (strcmp(name, "good") == 0)
        return 0x0100007f;
    if (strcmp(name, "slow") == 0) {
        while (!gSlowRelease)
            usleep(1000);
        return 0x0200000a;
    }
    return -1;
}

namespace {

class FdDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        ASSERT_EQ(utilInit(), 0);
    }

    // 1 when fd is ready in the direction within ms milliseconds, 0 when not, -1 on failure.
    static int ready(int fd, int ms, bool forWrite = false)
    {
        SelFdSet set{};
        set.bits[fd / 32] |= 1u << (fd % 32);
        struct timeval t = {ms / 1000, (ms % 1000) * 1000};
        return zvk_select(fd + 1, forWrite ? nullptr : (fd_set *)&set, forWrite ? (fd_set *)&set : nullptr, nullptr,
                          &t);
    }
};

TEST_F(FdDevices, SignalsAreCountedUntilSelectsTakeThem)
{
    int fd = zvk_open("/dev/fdsignal", 2, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ready(fd, 0), 0) << "no signal yet";
    EXPECT_EQ(zvk_write(fd, "x", 1), 0);
    EXPECT_EQ(sendFdSignal(fd), 0);
    EXPECT_EQ(ready(fd, 0), 1);
    EXPECT_EQ(ready(fd, 0), 1);
    EXPECT_EQ(ready(fd, 50), 0) << "two signals end two selects";
    char buffer[4];
    EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer), 0) << "never any data";
    EXPECT_EQ(zvk_ioctl(fd, 12345, 0), -1);

    // A signal sent while the owner waits ends the wait and is not counted.
    std::atomic<int> selected{-2};
    std::thread waiter([&] { selected = ready(fd, 5000); });
    ASSERT_TRUE(eventually([&] { return fwContextRegistered(fd, SELREAD) == 1; }));
    EXPECT_EQ(sendFdSignal(fd), 0);
    waiter.join();
    EXPECT_EQ(selected.load(), 1);
    EXPECT_EQ(ready(fd, 30), 0);

    int timer = zvk_open("/dev/fdtimer", 2, 0);
    EXPECT_EQ(sendFdSignal(timer), -1) << "only signal descriptors";
    EXPECT_EQ(zvk_close(timer), 0);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(FdDevices, WriteSelectsAreRefused)
{
    struct {
        const char *path;
        uint32_t location;
    } cases[] = {{"/dev/fdsignal", 0x16200067}, {"/dev/fdtimer", 0x16210053}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        int fd = zvk_open(c.path, 2, 0);
        ASSERT_GE(fd, 0);
        Reports reports;
        errnoSet(0);
        EXPECT_EQ(ready(fd, 0, true), -1);
        EXPECT_EQ(errnoGet(), 0x031900d2);
        EXPECT_GE(reports.count(), 1);
        EXPECT_EQ(static_cast<LogInfo *>(lmErrorHistory().head)->location, c.location);
        EXPECT_EQ(zvk_close(fd), 0);
    }
}

TEST_F(FdDevices, TimersExpireStopAndRearm)
{
    int fd = zvk_open("/dev/fdtimer", 2, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ready(fd, 0), 0) << "idle";

    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, -5), 0) << "a negative count arms for 0 ticks";
    EXPECT_EQ(ready(fd, 2000), 1);
    EXPECT_EQ(ready(fd, 50), 0) << "select took the expiry";

    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, 30), 0);
    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_STOP, 0), 0);
    EXPECT_EQ(ready(fd, 600), 0) << "a stopped timer keeps select waiting";

    // Expiry while nobody selects is kept for the next select (here, looks that do not wait).
    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, 1), 0);
    EXPECT_TRUE(eventually([&] { return ready(fd, 0) == 1; }, 2000));
    EXPECT_EQ(ready(fd, 0), 0);

    // Re-arming replaces the running count.
    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, 1000), 0);
    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, 2), 0);
    EXPECT_EQ(ready(fd, 2000), 1);

    // A write wakes a waiting select but is not kept.
    EXPECT_EQ(zvk_write(fd, "x", 1), 0);
    EXPECT_EQ(ready(fd, 30), 0);
    EXPECT_EQ(zvk_ioctl(fd, 999, 0), -1);

    EXPECT_EQ(zvk_ioctl(fd, FDTIMER_ARM, 5), 0);
    EXPECT_EQ(zvk_close(fd), 0) << "close with the timer running";
    usleep(100000);
}

TEST_F(FdDevices, LookupsRunOneAtATime)
{
    int fd = zvk_open("/dev/fdnslookup", 2, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ready(fd, 0, true), 1) << "idle: ready for a lookup";
    uint32_t result = 0;
    EXPECT_EQ(zvk_read(fd, &result, 4), 0) << "no result yet";

    static char good[] = "good";
    EXPECT_EQ(zvk_write(fd, good, 99), 4) << "the length of the name";
    EXPECT_EQ(ready(fd, 2000), 1);
    errnoSet(0);
    EXPECT_EQ(zvk_write(fd, good, 4), -1) << "the result is unread";
    EXPECT_EQ(errnoGet(), 22);
    EXPECT_EQ(ready(fd, 0, true), 0) << "busy until the result is read";
    EXPECT_EQ(zvk_read(fd, &result, 4), 4);
    EXPECT_EQ(result, 0x0100007fu);
    EXPECT_EQ(zvk_read(fd, &result, 4), 0) << "read once";

    static char bad[] = "no.such.host";
    EXPECT_EQ(zvk_write(fd, bad, 0), (int)strlen(bad)) << "a new lookup after the read";
    EXPECT_EQ(ready(fd, 2000), 1);
    uint64_t wide = 0;
    {
        Reports reports;
        errnoSet(0);
        EXPECT_EQ(zvk_read(fd, &wide, 8), -1);
        EXPECT_EQ(errnoGet(), 22);
        ASSERT_EQ(reports.count(), 1);
        EXPECT_EQ(reports.lastLocation(), 0x1921007fu);
        EXPECT_STREQ(static_cast<LogInfo *>(lmErrorHistory().tail)->text, "read called with len=8; should be 4");
    }
    EXPECT_EQ(zvk_read(fd, &result, 4), 4);
    EXPECT_EQ(result, 0xffffffffu) << "a failed lookup";

    // A select waiting for the result is woken by the lookup task.
    static char slow[] = "slow";
    gSlowRelease = false;
    EXPECT_EQ(zvk_write(fd, slow, 4), 4);
    std::atomic<int> selected{-2};
    std::thread waiter([&] { selected = ready(fd, 5000); });
    ASSERT_TRUE(eventually([&] { return fwContextRegistered(fd, SELREAD) == 1; }));
    usleep(20000);
    EXPECT_EQ(selected.load(), -2);
    gSlowRelease = true;
    waiter.join();
    EXPECT_EQ(selected.load(), 1);
    EXPECT_EQ(zvk_read(fd, &result, 4), 4);
    EXPECT_EQ(result, 0x0200000au);
    EXPECT_EQ(zvk_ioctl(fd, 7, 0), -1);
    EXPECT_EQ(zvk_close(fd), 0);

    // Closed while its lookup runs: the lookup task reclaims the context.
    int other = zvk_open("/dev/fdnslookup", 2, 0);
    gSlowRelease = false;
    EXPECT_EQ(zvk_write(other, slow, 4), 4);
    EXPECT_EQ(zvk_close(other), 0);
    gSlowRelease = true;
    usleep(100000);
}

} // namespace

namespace {

TEST_F(FdDevices, DevLmThroughDescriptors)
{
    ASSERT_EQ(lmInit(), 0);
    int fd = zvk_open("/dev/lm", 0, 0);
    ASSERT_GE(fd, 0);
    errnoSet(0);
    EXPECT_EQ(zvk_open("/dev/lm", 0, 0), -1) << "one opener at a time";
    EXPECT_EQ(errnoGet(), 13);
    EXPECT_EQ(zvk_write(fd, "page text", 9), 9);
    EXPECT_EQ(std::string(LoggingManager::bufTolmek, (size_t)LoggingManager::iBufTolmekLen), "page text");
    char buffer[300];
    EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer), 0) << "never any data";
    EXPECT_EQ(ready(fd, 30), 0) << "no entries are ever queued";
    EXPECT_EQ(zvk_ioctl(fd, 1234, 0), -1);
    EXPECT_EQ(zvk_close(fd), 0);
    fd = zvk_open("/dev/lm", 0, 0);
    EXPECT_GE(fd, 0) << "open again after the close";
    EXPECT_EQ(zvk_close(fd), 0);
}

} // namespace
