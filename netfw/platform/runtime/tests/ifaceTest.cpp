// Descriptor layer: descriptor numbers, device lookup by prefix, bad descriptors, lseek and
// writev on top of a device, classic descriptors made without open, table exhaustion, errno
// and the calls answered with fixed results.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "vxwDevice.h"
#include "ezvHost.h"
#include "zvkhost.h"

namespace {

// Runs first, on the table as start-up leaves it.
TEST(Descriptors, FreshTableHandsOutLowestFirstAndReusesTheLastClosed)
{
    fwRuntimeUp();
    static const char kName[] = "/fresh/";
    fwBareDeviceCreate(kName);
    // The numbers 0 to 7 come out in order only if nothing was opened earlier, so this test has to
    // come before the others.
    for (int want = 0; want < 8; want++)
        EXPECT_EQ(zvk_open(kName, 2, 0), want);
    EXPECT_EQ(zvk_close(5), 0);
    EXPECT_EQ(zvk_open(kName, 2, 0), 5);
    // Closing 3 and then 6 puts 6 in front of 3, and the next two opens take them in that order.
    EXPECT_EQ(zvk_close(3), 0);
    EXPECT_EQ(zvk_close(6), 0);
    EXPECT_EQ(zvk_open(kName, 2, 0), 6) << "a closed descriptor goes to the front of the free list";
    EXPECT_EQ(zvk_open(kName, 2, 0), 3);
    for (int fd = 3; fd < 8; fd++)
        EXPECT_EQ(zvk_close(fd), 0);
    // 0, 1 and 2 stay open for the rest of the tests, as the standard descriptors do.
    fwStandardDescriptorsUp();
}

class Iface : public ::testing::Test {
protected:
    // Holds 0, 1 and 2 even when this suite is run alone, as several tests expect their own
    // descriptors to start at 3.
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
};

TEST_F(Iface, UnknownPathsLeaveOpenErrnoAndGiveRemoveItsOwn)
{
    // An arbitrary mark: had the open set errno, the mark would be gone.
    errnoSet(4321);
    EXPECT_EQ(zvk_open("/nowhere/at/all", 0, 0), -1);
    EXPECT_EQ(errnoGet(), 4321) << "open of a path no device serves leaves errno as it was";
    EXPECT_EQ(zvk_creat("/nowhere/new", 0644), -1);
    // Both names must act alike, and unlike open they set errno when no device serves the path.
    for (auto call : {zvk_remove, zvk_unlink}) {
        errnoSet(0);
        EXPECT_EQ(call("/nowhere/file"), -1);
        EXPECT_EQ(errnoGet(), IOS_ENODEV);
    }
}

TEST_F(Iface, NewestPrefixWinsNotTheLongest)
{
    static const char kLonger[] = "/pfx/ab";
    static const char kShorter[] = "/pfx/a";
    TestDevState longer{}, shorter{};
    // The order matters: the longer name is added first, so the shorter one is the newest and is
    // tried first.
    void *a = fwRecordingDeviceCreate(kLonger, &longer);
    void *b = fwRecordingDeviceCreate(kShorter, &shorter);
    struct {
        const char *path;
        TestDevState *reached;
        // What the device is handed, the path with its own name cut off: "/pfx/abc" on "/pfx/a"
        // leaves "bc".
        const char *rest;
    } cases[] = {
        {"/pfx/abc", &shorter, "bc"},
        {"/pfx/ab", &shorter, "b"},
        {"/pfx/a", &shorter, ""},
    };
    for (auto &c : cases) {
        int before = c.reached->opens;
        int fd = zvk_open(c.path, 3, 0644);
        ASSERT_GE(fd, 0) << c.path;
        EXPECT_EQ(c.reached->opens, before + 1) << c.path;
        EXPECT_STREQ(c.reached->lastName, c.rest) << c.path;
        EXPECT_EQ(c.reached->lastFlags, 3);
        EXPECT_EQ(c.reached->lastMode, 0644);
        EXPECT_EQ(zvk_close(fd), 0);
    }
    // The older device matched two of the paths better and still was not asked.
    EXPECT_EQ(longer.opens, 0);
    int fd = zvk_creat("/pfx/abz", 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(shorter.creates, 1);
    EXPECT_STREQ(shorter.lastName, "bz");
    EXPECT_EQ(zvk_close(fd), 0);
    // Removes the newer device. The same path then reaches "/pfx/ab", and only "c" is left over.
    EXPECT_EQ(fwDeviceRemove(b), 0);
    fd = zvk_open("/pfx/abc", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(longer.lastName, "c") << "with the newer device gone the older one answers";
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(a), 0);
}

TEST_F(Iface, LongDeviceNamesKeepThirtyOneCharacters)
{
    static const char kName[] = "/long/0123456789abcdefghijklmnopqrstuvwx"; // 40 characters
    ASSERT_EQ(strlen(kName), 40u);
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    // The part of the name that the table keeps. Anything after these 31 characters counts as the
    // rest of the path.
    std::string cut(kName, 31);
    int fd = zvk_open((cut + "XYZ").c_str(), 0, 0);
    ASSERT_GE(fd, 0) << "matched on its first 31 characters";
    EXPECT_STREQ(state.lastName, "XYZ");
    EXPECT_EQ(zvk_close(fd), 0);
    fd = zvk_open(kName, 0, 0);
    ASSERT_GE(fd, 0);
    // Even the full name has a rest: its last 9 characters go to the device as if they were a file
    // name.
    EXPECT_STREQ(state.lastName, kName + 31);
    EXPECT_EQ(zvk_close(fd), 0);
    // With 30 characters the path is shorter than the stored name and cannot match.
    EXPECT_EQ(zvk_open(std::string(kName, 30).c_str(), 0, 0), -1);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Iface, StandardDescriptorsNeverClose)
{
    {
        // Counts the reports made while it lives. The block ends it here, so the second one below
        // starts from zero.
        Reports reports;
        EXPECT_EQ(zvk_close(2), -1);
        EXPECT_EQ(reports.count(), 1);
        EXPECT_EQ(reports.lastLocation(), 0x1a20012fu);
        EXPECT_EQ(reports.lastLevel(), 8);
    }
    EXPECT_NE(iosFdDriverValue(2), 0) << "descriptor 2 stays open";
    EXPECT_EQ(zvk_write(2, "", 0), -1) << "and still reaches its device (which has no write)";
    Reports reports;
    EXPECT_EQ(zvk_close(-1), -1);
    EXPECT_EQ(reports.count(), 0) << "close(-1) is not reported";
}

TEST_F(Iface, BadDescriptorsFailWithErrnoNine)
{
    char buffer[4];
    struct {
        const char *what;
        // Wraps calls of different signatures as one that takes only the descriptor, so all of
        // them go through the same checks.
        std::function<int(int)> call;
        uint32_t location;
    } calls[] = {
        {"read", [&](int fd) { return (int)zvk_read(fd, buffer, 4); }, 0x1a2000c6},
        {"write", [&](int fd) { return (int)zvk_write(fd, buffer, 4); }, 0x1a2000cd},
        {"ioctl", [&](int fd) { return zvk_ioctl(fd, 1, 0); }, 0x1a200137},
        {"iosFdValue", [&](int fd) { return iosFdValue(fd); }, 0x1a20013e},
        {"close", [&](int fd) { return zvk_close(fd); }, 0x1a200117},
    };
    // IOS_MAX_FDS is the first number past the table. The negative one is not tried on close,
    // which treats some negative numbers in its own way: -1 is refused without a report.
    for (int fd : {(int)IOS_MAX_FDS, IOS_MAX_FDS + 1, 5000, -7}) {
        for (auto &c : calls) {
            if (fd < 0 && std::string(c.what) == "close")
                continue;
            Reports reports;
            errnoSet(0);
            EXPECT_EQ(c.call(fd), -1) << c.what << " " << fd;
            EXPECT_EQ(errnoGet(), IOS_EBADF) << c.what << " " << fd;
            EXPECT_EQ(reports.count(), 2) << c.what << ": its own report and the lookup's";
            EXPECT_EQ(reports.lastLevel(), 8) << c.what << ": reported, the task goes on";
        }
    }
    // A descriptor in range that is not open.
    static const char kName[] = "/closed/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open(kName, 0, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(zvk_close(fd), 0);
    // The same calls on a number within the table: the range check passes, and the missing binding
    // has to be noticed instead.
    for (auto &c : calls) {
        errnoSet(0);
        EXPECT_EQ(c.call(fd), -1) << c.what << " on a closed descriptor";
        EXPECT_EQ(errnoGet(), IOS_EBADF) << c.what;
    }
    EXPECT_EQ(state.reads, 0);
    EXPECT_EQ(state.closes, 1) << "closing a closed descriptor does not reach the device";
    // The number comes back first because it was the last one closed.
    EXPECT_EQ(zvk_open(kName, 0, 0), fd);
    int next = zvk_open(kName, 0, 0);
    EXPECT_NE(next, fd) << "the second close did not put it on the free list twice";
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(next), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Iface, LseekOnTheDevicesPositionCodes)
{
    static const char kName[] = "/seek/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open(kName, 2, 0);
    ASSERT_GE(fd, 0);
    // With position 100 and 5 bytes unread the end is at 105. Whence 2 counts from there (10 gives
    // 115, -20 gives 85), whence 1 from 100, and whence 0 takes the offset as it is. An unknown
    // whence or a failing device gives -1 and leaves the position alone.
    struct {
        int position, unread, fail;
        off_t offset;
        int whence;
        off_t result;
        int positionAfter;
    } cases[] = {
        {100, 5, 0, 10, 2, 115, 115}, {100, 5, 0, -20, 2, 85, 85}, {100, 5, 0, 10, 1, 110, 110},
        {100, 5, 0, 42, 0, 42, 42},   {100, 5, 0, 10, 3, -1, 100}, {100, 5, 1, 10, 2, -1, 100},
        {100, 5, 1, 10, 0, -1, 100},
    };
    for (auto &c : cases) {
        state.position = c.position;
        state.unread = c.unread;
        // Makes the device refuse its position codes, which has to fail an absolute seek as well
        // as a relative one.
        state.failPosition = c.fail;
        EXPECT_EQ(zvk_lseek(fd, c.offset, c.whence), c.result) << "offset " << c.offset << " whence " << c.whence;
        EXPECT_EQ(state.position, c.positionAfter) << "offset " << c.offset << " whence " << c.whence;
    }
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Iface, WritevEndsOnFailureAndOnNoProgress)
{
    static const char kName[] = "/vec/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open(kName, 2, 0);
    ASSERT_GE(fd, 0);
    char a[5] = "aaaa", b[3] = "bb", c[7] = "cccccc";
    // Four pieces of 12 bytes in total. The empty one with a null address must be skipped, so full
    // writes take three calls and not four.
    struct iovec vector[] = {{a, 4}, {nullptr, 0}, {b, 2}, {c, 6}};
    // A short write goes on within its piece: at most three bytes a time gives 3, 1, 2, 3 and 3,
    // five calls. With 4, 1 and then -1, the 5 bytes already written are the result and the error
    // is not returned; -1 comes back only when nothing was written.
    struct {
        const char *what;
        std::vector<int> script; // what the device's writes return, then full writes
        ssize_t result;
        int written;
        int calls;
    } cases[] = {
        {"full writes", {}, 12, 12, 3},
        {"three bytes at a time", {3, 3, 3, 3, 3}, 12, 12, 5},
        {"failure after some bytes", {4, 1, -1}, 5, 5, 3},
        {"failure at once", {-1}, -1, 0, 1},
        {"no progress after some bytes", {4, 0}, 4, 4, 2},
        {"no progress at once", {0}, 0, 0, 1},
    };
    for (auto &k : cases) {
        // One device state serves all the cases, so its counts and script are set afresh each
        // time.
        state.writeCalls = 0;
        state.written = 0;
        state.writeSteps = (int)k.script.size();
        for (size_t s = 0; s < k.script.size(); s++)
            state.writeScript[s] = k.script[s];
        EXPECT_EQ(zvk_writev(fd, vector, 4), k.result) << k.what;
        EXPECT_EQ(state.written, k.written) << k.what;
        EXPECT_EQ(state.writeCalls, k.calls) << k.what;
    }
    state.writeCalls = 0;
    // A count of zero or less is no error and does not reach the device.
    EXPECT_EQ(zvk_writev(fd, vector, 0), 0);
    EXPECT_EQ(zvk_writev(fd, vector, -3), 0);
    EXPECT_EQ(state.writeCalls, 0);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

// A classic driver whose objects are made without an open (as the socket library makes its
// sockets): iosFdNew gives them descriptors.
int g_newCloses;
// Counts the closes and returns 0 through the comma operator.
int newClose(int) { return ++g_newCloses, 0; }
int newRead(int value, char *buffer, int length)
{
    // Hands back the object's own value, which shows the reader which object the descriptor led
    // to. It needs room for all 4 bytes.
    if (length < 4)
        return -1;
    memcpy(buffer, &value, 4);
    return 4;
}

TEST_F(Iface, IosFdNewGivesDescriptorsToClassicObjects)
{
    // The routines go by position; only close and read are given, and a null one makes its call
    // fail, as the open below does.
    int drv = iosDrvInstall(nullptr, nullptr, nullptr, newClose, newRead, nullptr, nullptr);
    ASSERT_GE(drv, 2);
    // Static because the device stays registered after this test.
    static DEV_HDR header{nullptr, nullptr, (uint16_t)drv, nullptr};
    // The device is added on the first descriptor.
    int fd = iosFdNew(&header, "/objects/", 0x5150);
    ASSERT_GE(fd, 3);
    int second = iosFdNew(&header, "/objects/", 0x7777);
    ASSERT_GE(second, 3);
    EXPECT_NE(fd, second);
    EXPECT_EQ(iosFdValue(fd), 0x5150);
    EXPECT_EQ(iosFdValue(second), 0x7777);
    int value = 0;
    EXPECT_EQ(zvk_read(second, &value, 4), 4);
    EXPECT_EQ(value, 0x7777);
    EXPECT_EQ(zvk_open("/objects/", 0, 0), -1) << "the driver has no open routine";
    g_newCloses = 0;
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(zvk_close(second), 0);
    // Each close has to reach the driver once, for its own object.
    EXPECT_EQ(g_newCloses, 2);
    errnoSet(0);
    EXPECT_EQ(iosFdValue(fd), -1);
    EXPECT_EQ(errnoGet(), IOS_EBADF);
}

TEST_F(Iface, FdShowListsBoundDescriptors)
{
    static const char kName[] = "/show/";
    fwBareDeviceCreate(kName);
    int fd = zvk_open("/show/me", 0, 0);
    ASSERT_GE(fd, 3);
    testing::internal::CaptureStdout();
    iosFdShow();
    std::string out = testing::internal::GetCapturedStdout();
    char line[128];
    // Built from the number just opened, since that depends on which descriptors happen to be
    // free.
    snprintf(line, sizeof line, "%3d %-30s %3d %s %s %s \n", fd, "/show/me", 1, "\b", "\b", "");
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("   1 \b stout  \n"), std::string::npos) << "descriptor 1 is the global standard output";
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Iface, ErrnoIsPerTask)
{
    errnoSet(0x1234);
    EXPECT_EQ(*__errno(), 0x1234);
    // Task 0 stands for the caller, here and in the set below.
    EXPECT_EQ(errnoOfTaskGet(0), 0x1234);
    std::atomic<int> seen{-1};
    std::thread other([&] {
        errnoSet(0x99);
        seen = errnoGet();
    });
    other.join();
    EXPECT_EQ(seen.load(), 0x99);
    EXPECT_EQ(errnoGet(), 0x1234) << "another task's errnoSet left ours alone";
    EXPECT_EQ(errnoOfTaskSet(0, 7), 0);
    EXPECT_EQ(errnoGet(), 7);
    testing::internal::CaptureStdout();
    printErrno(0x3d0004);
    zvk_perror("what");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "printErrno: errno(0x3d0004)\nerrno(0x7):what\n");
}

TEST_F(Iface, TicksFollowTheHostClock)
{
    zvkhostClockFreeze(12, 340000);
    // 12 s and 340000 us are 1200 + 34 ticks, the same in both widths.
    EXPECT_EQ(tickGet(), 1234u);
    EXPECT_EQ(tick64Get(), 1234ull);
    EXPECT_EQ(sysClkRateGet(), 100);
    zvkhostClockRun();
}

TEST_F(Iface, FixedResults)
{
    EXPECT_EQ(zvk_getenv("PATH"), nullptr);
    EXPECT_EQ(sysPointerChk((void *)&errno), -1);
    EXPECT_EQ(logMsg("x %d", 1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(sysCalcChecksum(nullptr, 5), 0);
    EXPECT_EQ(debug_get_stack_size(0), 0);
    EXPECT_EQ(sysGetCurrentPartition(), (void *)codePartnHdr);
    EXPECT_EQ(intContext(), 0);
    // Filled with other characters, so the comparison holds only if the call writes both the slash
    // and its terminator.
    char path[8] = "xxxxxxx";
    ioDefPathGet(path);
    EXPECT_STREQ(path, "/");
    // These calls say on standard output that they do nothing. The capture keeps that text and its
    // order for the comparison below.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sysSetStartupBits(0x2a), 0);
    EXPECT_EQ(iosDrvRemove(1, 0), 0);
    iosFdFree(3);
    EXPECT_EQ(iosFdSet(3, nullptr, "x", 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sysSetStartupBits: Not supported, attempt to set 0x2a\niosDrvRemove not supported yet!\n"
              "iosFdFree not supported\niosFdSet not supported\n");
}

TEST_F(Iface, InterruptLockIsTheNestingTaskLock)
{
    // The lock's holder is known by this thread id, so the checks can tell who holds it as well as
    // that it is held.
    int self = ezvGetThreadId();
    intLock();
    intLock();
    EXPECT_EQ(zvkhostTaskLockHolder(), self);
    intUnlock(0);
    EXPECT_EQ(zvkhostTaskLockHolder(), self) << "one unlock of two leaves it held";
    intUnlock(0);
    EXPECT_EQ(zvkhostTaskLockHolder(), 0);
}

// Runs last in the suite: fills both tables and empties them again.
TEST_F(Iface, ZzTablesRunOut)
{
    static const char kName[] = "/full/";
    fwBareDeviceCreate(kName);
    std::vector<int> fds;
    for (;;) {
        // The message comes with the one open that fails, and which one that is cannot be known
        // ahead, so each open is captured.
        testing::internal::CaptureStdout();
        int fd = zvk_open(kName, 0, 0);
        std::string out = testing::internal::GetCapturedStdout();
        if (fd < 0) {
            EXPECT_EQ(out, "vxwIfaceOpen: out of free Contexts!\n");
            break;
        }
        fds.push_back(fd);
        // Ends the loop should the table never run out.
        ASSERT_LT(fds.size(), (size_t)IOS_MAX_FDS);
    }
    // Allows for up to nine descriptors held elsewhere, the three standard ones among them.
    EXPECT_GT(fds.size(), (size_t)IOS_MAX_FDS - 10);
    errnoSet(0);
    static DEV_HDR header{nullptr, nullptr, 1, nullptr};
    // The way in without an open draws on the same descriptors, so it must fail too.
    EXPECT_EQ(iosFdNew(&header, kName, 1), -1);
    EXPECT_EQ(errnoGet(), IOS_EBADF);
    // The descriptors are given back before the device table is filled.
    for (int fd : fds)
        EXPECT_EQ(zvk_close(fd), 0);

    // Devices: fill the table with names of our own, then a device, a classic device and a
    // pipe can no longer be made reachable, and each says so.
    static char names[IOS_MAX_DEVICES][16];
    std::vector<void *> made;
    // Devices registered earlier take up entries, so the table is full before this loop has run
    // its length.
    for (int k = 0; k < IOS_MAX_DEVICES; k++) {
        snprintf(names[k], sizeof names[k], "/dev%03d/", k);
        testing::internal::CaptureStdout();
        void *device = fwBareDeviceCreate(names[k]);
        std::string out = testing::internal::GetCapturedStdout();
        // The create call returns a device even when the table has no room for it, so registration
        // has to be asked for separately. The one left out becomes the last in made.
        if (!fwDeviceRegistered(device)) {
            EXPECT_NE(out.find("out of free Contexts!"), std::string::npos);
            made.push_back(device);
            break;
        }
        made.push_back(device);
    }
    ASSERT_FALSE(fwDeviceRegistered(made.back())) << "the device table never ran out";
    testing::internal::CaptureStdout();
    EXPECT_EQ(pipeDevCreate("/pipe/full", 2, 8), -1) << "a pipe that cannot be reached is a failure";
    static DEV_HDR classic{nullptr, nullptr, 2, nullptr};
    EXPECT_EQ(iosDevAdd(&classic, "/classicfull/", 2), -1) << "as is a classic device that cannot be reached";
    testing::internal::GetCapturedStdout();
    fwDeviceDestroy(made.back()); // not in the table: nothing to remove it from
    made.pop_back();
    for (void *device : made)
        EXPECT_EQ(fwDeviceRemove(device), 0);
    // With room in the table again the same name works, so the failed attempt left nothing in its
    // way.
    EXPECT_EQ(pipeDevCreate("/pipe/full", 2, 8), 0);
    EXPECT_EQ(pipeDevDelete("/pipe/full", 0), 0);
}

} // namespace
