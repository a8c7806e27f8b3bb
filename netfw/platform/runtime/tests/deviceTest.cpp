// Device and driver model: the device-class driver, classic drivers and their wrapper, the
// allocation map, select registrations on contexts, and failures that must not stop a task.
#include <errno.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "vxwDevice.h"

namespace {

// ---- a classic driver whose values are given by the test

struct ClassicCalls {
    int openResult = 7;
    int lastIoctlValue = 0, lastIoctlCode = 0, lastIoctlArgument = 0;
    int closes = 0, lastCloseValue = 0;
    int reads = 0;
    DEV_HDR *lastHeader = nullptr;
    std::string lastName;
};
ClassicCalls g_classic;

int classicCreate(DEV_HDR *header, const char *name, int)
{
    g_classic.lastHeader = header;
    g_classic.lastName = name;
    return g_classic.openResult;
}
int classicOpen(DEV_HDR *header, const char *name, int, int)
{
    g_classic.lastHeader = header;
    g_classic.lastName = name;
    return g_classic.openResult;
}
int classicClose(int value)
{
    g_classic.closes++;
    g_classic.lastCloseValue = value;
    return 0;
}
int classicRead(int, char *buffer, int length)
{
    g_classic.reads++;
    memset(buffer, 'c', (size_t)length);
    return length;
}
int classicIoctl(int value, int code, int argument)
{
    g_classic.lastIoctlValue = value;
    g_classic.lastIoctlCode = code;
    g_classic.lastIoctlArgument = argument;
    return 0;
}

int installClassic()
{
    return iosDrvInstall(classicCreate, nullptr, classicOpen, classicClose, classicRead, nullptr, classicIoctl);
}

// The driver number the classic tests share (the first one the table handed out).
int g_classicDrv = -1;

// ---- the allocation map

struct AllocationCall {
    DEV_HDR *header;
    std::string name;
    int drvNum;
    void *argument;
};
std::vector<AllocationCall> g_allocations;

int allocate(DEV_HDR *header, const char *name, int drvNum, void *argument)
{
    g_allocations.push_back({header, name, drvNum, argument});
    return 0;
}

class Devices : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
    void SetUp() override { g_classic = ClassicCalls(); }
};

// Runs first: the first installations after the device-class driver's own.
TEST_F(Devices, ClassicDriverNumbersStartAtTwo)
{
    EXPECT_EQ(VxwDriver::drvNum, 1) << "the device-class driver's installation was the first";
    g_classicDrv = installClassic();
    EXPECT_EQ(g_classicDrv, 2);
    EXPECT_EQ(installClassic(), 3);
}

TEST_F(Devices, DriverIsNumberOneAndASecondInitKeepsIt)
{
    ASSERT_NE(vxwd, nullptr);
    VxwDriver *first = vxwd;
    EXPECT_EQ(VxwDriver::drvNum, 1);
    EXPECT_EQ(vxwInit(), 0);
    EXPECT_EQ(vxwd, first);
    EXPECT_EQ(VxwDriver::drvNum, 1);
}

TEST_F(Devices, OperationsADeviceLacksFailWithoutStoppingTheTask)
{
    static const char kName[] = "/bare/";
    void *device = fwBareDeviceCreate(kName);
    int fd = zvk_open("/bare/x", 2, 0);
    ASSERT_GE(fd, 0);
    char buffer[4];
    struct {
        const char *what;
        std::function<int()> call;
        uint32_t location;
    } cases[] = {
        {"read", [&] { return (int)zvk_read(fd, buffer, sizeof buffer); }, 0x1a0100ea},
        {"write", [&] { return (int)zvk_write(fd, buffer, sizeof buffer); }, 0x1a0100fc},
        {"ioctl", [&] { return zvk_ioctl(fd, 99, 5); }, 0x1a01010d},
        {"create", [&] { return zvk_creat("/bare/new", 0644); }, 0x1a0100c6},
        {"remove", [&] { return zvk_remove("/bare/old"); }, 0x1a0100d8},
    };
    for (auto &c : cases) {
        Reports reports;
        errnoSet(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errnoGet(), IOS_EINVAL) << c.what;
        EXPECT_EQ(reports.count(), 1) << c.what;
        EXPECT_EQ(reports.lastLocation(), c.location) << c.what;
        EXPECT_EQ(reports.lastLevel(), 8) << c.what << ": an error, not a stop of the task";
    }
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Devices, WrongContextSignatureIsABadDescriptor)
{
    static const char kName[] = "/sig/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open("/sig/", 0, 0);
    ASSERT_GE(fd, 0);
    int good = fwContextSetSignature(fd, 12345);
    EXPECT_EQ(good, kVxwDcSig);
    char byte;
    for (auto call : {+[](int d) {
                          char b;
                          return (int)zvk_read(d, &b, 1);
                      },
                      +[](int d) { return (int)zvk_write(d, "x", 1); }, +[](int d) { return zvk_ioctl(d, 8, 0); }}) {
        Reports reports;
        errnoSet(0);
        EXPECT_EQ(call(fd), -1);
        EXPECT_EQ(errnoGet(), IOS_EBADF);
        EXPECT_EQ(reports.lastLocation(), 0x1a030177u);
        EXPECT_EQ(reports.lastLevel(), 8);
    }
    EXPECT_EQ(state.reads, 0) << "the device was reached through a bad context";
    EXPECT_FALSE(fwContextIsMapped(fd));
    fwContextSetSignature(fd, good);
    EXPECT_EQ(zvk_read(fd, &byte, 1), 1);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Devices, MapFdOfOpenAndClosedDescriptors)
{
    static const char kName[] = "/map/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open("/map/", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fwContextIsMapped(fd));
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_FALSE(fwContextIsMapped(fd));
    EXPECT_FALSE(fwContextIsMapped(-1));
    EXPECT_FALSE(fwContextIsMapped(IOS_MAX_FDS));
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Devices, SecondSelectDoesNotOverwriteTheStoredNode)
{
    static const char kName[] = "/selnode/";
    TestDevState state{};
    void *device = fwRecordingDeviceCreate(kName, &state);
    int fd = zvk_open("/selnode/", 2, 0);
    ASSERT_GE(fd, 0);
    SEL_WAKEUP_NODE first{}, second{};
    first.fd = fd, first.taskId = 111, first.type = SELREAD;
    second.fd = fd, second.taskId = 222, second.type = SELREAD;
    EXPECT_EQ(zvk_ioctl(fd, SEL_FIOSELECT, &first), 0);
    EXPECT_EQ(zvk_ioctl(fd, SEL_FIOSELECT, &second), 0);
    EXPECT_EQ(fwContextRegistered(fd, SELREAD), 1);
    EXPECT_EQ(fwContextRegistered(fd, SELWRITE), 0);
    EXPECT_EQ(fwContextNode(fd, SELREAD)->taskId, 111);
    // Unselect clears the flag and keeps the copy; the next select stores its own node.
    EXPECT_EQ(zvk_ioctl(fd, SEL_FIOUNSELECT, &second), 0);
    EXPECT_EQ(fwContextRegistered(fd, SELREAD), 0);
    EXPECT_EQ(fwContextNode(fd, SELREAD)->taskId, 111);
    EXPECT_EQ(zvk_ioctl(fd, SEL_FIOSELECT, &second), 0);
    EXPECT_EQ(fwContextNode(fd, SELREAD)->taskId, 222);
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(device), 0);
}

TEST_F(Devices, ClassicOpenResultDecidesTheDescriptor)
{
    int drv = g_classicDrv;
    ASSERT_GE(drv, 2);
    static DEV_HDR header{};
    ASSERT_EQ(iosDevAdd(&header, "/classic/", drv), 0);
    struct {
        int result;
        bool opens;
    } cases[] = {{-1, false}, {0, true}, {7, true}, {0x1234, true}};
    for (auto &c : cases) {
        g_classic.openResult = c.result;
        int fd = zvk_open("/classic/abc", 0, 0);
        EXPECT_EQ(fd >= 0, c.opens) << "open routine result " << c.result;
        EXPECT_EQ(g_classic.lastHeader, &header) << "the routine gets the classic header";
        EXPECT_EQ(g_classic.lastName, "abc");
        if (fd < 0)
            continue;
        EXPECT_EQ(iosFdValue(fd), c.result) << "iosFdValue is the classic value";
        char buffer[3];
        EXPECT_EQ(zvk_read(fd, buffer, 3), 3);
        EXPECT_EQ(zvk_close(fd), 0);
        EXPECT_EQ(g_classic.lastCloseValue, c.result);
    }
    // A routine the driver did not install is a failure of the call.
    int fd = zvk_open("/classic/", 0, 0);
    ASSERT_GE(fd, 0);
    errnoSet(0);
    EXPECT_EQ(zvk_write(fd, "x", 1), -1);
    EXPECT_EQ(errnoGet(), IOS_EINVAL);
    EXPECT_EQ(zvk_remove("/classic/f"), -1);
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Devices, ClassicSelectControlGetsTheContextsOwnNode)
{
    int drv = g_classicDrv;
    ASSERT_GE(drv, 2);
    static DEV_HDR header{};
    ASSERT_EQ(iosDevAdd(&header, "/classel/", drv), 0);
    int fd = zvk_open("/classel/", 0, 0);
    ASSERT_GE(fd, 0);
    for (int type : {SELREAD, SELWRITE}) {
        SEL_WAKEUP_NODE node{};
        node.type = type;
        node.taskId = 77 + type;
        EXPECT_EQ(zvk_ioctl(fd, SEL_FIOSELECT, &node), 0);
        EXPECT_EQ(g_classic.lastIoctlCode, SEL_FIOSELECT);
        EXPECT_EQ(g_classic.lastIoctlValue, 7);
        SEL_WAKEUP_NODE *own = fwContextNode(fd, type);
        EXPECT_EQ((SEL_WAKEUP_NODE *)(intptr_t)g_classic.lastIoctlArgument, own);
        EXPECT_NE(own, &node);
        EXPECT_EQ(own->taskId, 77 + type);
        EXPECT_EQ(zvk_ioctl(fd, SEL_FIOUNSELECT, &node), 0);
        EXPECT_EQ((SEL_WAKEUP_NODE *)(intptr_t)g_classic.lastIoctlArgument, own);
        EXPECT_EQ(fwContextRegistered(fd, type), 0);
    }
    EXPECT_EQ(zvk_ioctl(fd, 42, 9), 0);
    EXPECT_EQ(g_classic.lastIoctlArgument, 9) << "other codes pass the argument as it is";
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(Devices, AllocationMapBuildsTheDeviceItself)
{
    int drv = g_classicDrv;
    ASSERT_GE(drv, 2);
    static DEV_HDR header{};
    static int argument;
    ASSERT_EQ(RegisterVxwIosAllocationFunc("/alloc/", allocate, &argument), 0);
    g_allocations.clear();
    EXPECT_EQ(iosDevAdd(&header, "/alloc/", drv), 0);
    ASSERT_EQ(g_allocations.size(), 1u);
    EXPECT_EQ(g_allocations[0].header, &header);
    EXPECT_EQ(g_allocations[0].name, "/alloc/");
    EXPECT_EQ(g_allocations[0].drvNum, drv);
    EXPECT_EQ(g_allocations[0].argument, &argument);
    EXPECT_EQ(zvk_open("/alloc/", 0, 0), -1) << "the routine built nothing, so nothing opens";
}

TEST_F(Devices, RemoveByTheDeviceNotByItsName)
{
    static const char kLong[] = "/rm/abc";
    static const char kShort[] = "/rm/a";
    TestDevState longState{}, shortState{};
    void *longer = fwRecordingDeviceCreate(kLong, &longState);
    void *shorter = fwRecordingDeviceCreate(kShort, &shortState);
    // "/rm/a" is newer and a prefix of "/rm/abc": removing the longer one must not take it.
    EXPECT_EQ(fwDeviceRemove(longer), 0);
    EXPECT_TRUE(fwDeviceRegistered(shorter));
    int fd = zvk_open("/rm/abc", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(shortState.lastName, "bc");
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(fwDeviceRemove(shorter), 0);
    EXPECT_EQ(zvk_open("/rm/abc", 0, 0), -1);
}

// Runs last: it fills the classic driver table.
TEST_F(Devices, ZzClassicTableExhaustion)
{
    int last = 3;
    for (;;) {
        int n = installClassic();
        if (n == -1)
            break;
        EXPECT_EQ(n, last + 1) << "numbers are handed out from the lowest free index upward";
        last = n;
    }
    EXPECT_EQ(last, 63);
    EXPECT_EQ(installClassic(), -1);
}

} // namespace
