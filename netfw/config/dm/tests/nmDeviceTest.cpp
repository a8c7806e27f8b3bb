// "/dev/nm" through the descriptor layer and select: filters by ioctl, reads, queued bytes,
// select for reading and writing, unknown requests, and a task that waits for a key.
#include <sys/select.h>

#include <atomic>
#include <thread>

#include "dmTestSupport.h"
#include "eventually.h"
#include "fwTestDevices.h"
#include "fwTestEnv.h"

namespace {

// Sets of one key go in through the dm calls and come out through a descriptor on the device, so
// filters, queue and select are checked together. As the expected counts show, dmSetUint32 returns
// how many notifications the set gave rise to: 0 without a filter, 2 when two descriptors watch
// the key. Reads and queued bytes work in records of 16 bytes.
constexpr uint32_t kKey = 0x08330010;

class NmDeviceTest : public DmFixture {
protected:
    void SetUp() override
    {
        fwStandardDescriptorsUp();
        ASSERT_EQ(nmInit(), 0);
        DmFixture::SetUp();
        ASSERT_EQ(dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &value, 1), 0);
        fd = zvk_open(NM_DEVICE_NAME, 0, 0);
        ASSERT_GE(fd, 3);
    }
    void TearDown() override
    {
        // fd is still -1 when SetUp stopped before the open; googletest runs TearDown in that case
        // too.
        if (fd >= 0) {
            EXPECT_EQ(zvk_close(fd), 0);
        }
        DmFixture::TearDown();
    }
    // Whether select finds the descriptor readable at once.
    bool readable()
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // A zero time-out makes select poll; a null pointer here would block until a record came.
        struct timeval none = {0, 0};
        return zvk_select(fd + 1, &set, nullptr, nullptr, &none) == 1 && FD_ISSET(fd, &set);
    }
    uint32_t value = 0;
    int fd = -1;
};

TEST_F(NmDeviceTest, RecordsOfASetArriveThroughTheDescriptor)
{
    EXPECT_EQ(zvk_ioctl(fd, FIONMADDFILTER, kKey), 0);
    EXPECT_FALSE(readable());
    NmRecord r;
    EXPECT_EQ(zvk_read(fd, &r, 16), 0) << "reading never blocks";
    for (uint32_t v = 1; v <= 3; v++)
        ASSERT_EQ(dmSetUint32(kKey, v, 0), 1);
    EXPECT_TRUE(readable());
    uint32_t bytes = 0;
    EXPECT_EQ(zvk_ioctl(fd, 1, &bytes), 0);
    EXPECT_EQ(bytes, 48u);
    EXPECT_EQ(zvk_read(fd, &r, 15), -1);
    // The refused read of 15 bytes consumed nothing, so this one still gets the first record,
    // value 1, and 48 - 16 = 32 bytes remain.
    EXPECT_EQ(zvk_read(fd, &r, 16), 16);
    EXPECT_EQ(r.key, kKey);
    EXPECT_EQ(r.value, 1u);
    EXPECT_EQ(zvk_ioctl(fd, 1, &bytes), 0);
    EXPECT_EQ(bytes, 32u);
    EXPECT_EQ(zvk_ioctl(fd, FIONMDELFILTER, kKey), 0);
    ASSERT_EQ(dmSetUint32(kKey, 9, 0), 0) << "nobody watches any more";
}

TEST_F(NmDeviceTest, SelectForWritingAndUnknownRequestsAreRefused)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval none = {0, 0};
    {
        Printed p;
        EXPECT_EQ(zvk_select(fd + 1, nullptr, &set, nullptr, &none), -1);
        EXPECT_NE(p.text().find("ioctl: select on WRITE not supported"), std::string::npos);
    }
    Printed p;
    errnoSet(0);
    EXPECT_EQ(zvk_ioctl(fd, 77, 5), -1);
    EXPECT_EQ(errnoGet(), 0) << "errno unchanged";
    EXPECT_NE(p.text().find("nmIoctl with unknown request=77 (arg=5)"), std::string::npos);
}

// A task waits for a key as start-up does: filter, select without time-out, re-read.
TEST_F(NmDeviceTest, TaskWaitsForAKeyWithSelect)
{
    EXPECT_EQ(zvk_ioctl(fd, FIONMADDFILTER, nmGroupFilter(kKey)), 0);
    std::atomic<uint32_t> seen{0};
    // The filter exists before the first read of the key, and the queue is emptied before each
    // re-read. A set that falls between the two leaves its record queued, so the next select
    // returns at once and no change is missed.
    std::thread waiter([&] {
        for (;;) {
            uint32_t v = 0;
            dmGetUint32(kKey, &v, 0);
            if (v == 2) {
                seen = v;
                return;
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            if (zvk_select(fd + 1, &set, nullptr, nullptr, nullptr) != 1)
                return;
            NmRecord r;
            while (zvk_read(fd, &r, 16) == 16) {}
        }
    });
    // each set once the waiter is in its select
    auto selecting = [&] { return fwContextRegistered(fd, SELREAD) == 1; };
    ASSERT_TRUE(eventually(selecting));
    ASSERT_EQ(dmSetUint32(kKey, 1, 0), 1);
    ASSERT_TRUE(eventually(selecting));
    ASSERT_EQ(dmSetUint32(kKey, 2, 0), 1);
    waiter.join();
    // A waiter that left because select failed would have kept this at 0.
    EXPECT_EQ(seen.load(), 2u);
}

TEST_F(NmDeviceTest, CloseDropsTheDescriptorsFilters)
{
    int other = zvk_open(NM_DEVICE_NAME, 0, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(zvk_ioctl(other, FIONMADDFILTER, kKey), 0);
    EXPECT_EQ(zvk_ioctl(fd, FIONMADDFILTER, kKey), 0);
    ASSERT_EQ(dmSetUint32(kKey, 5, 0), 2);
    EXPECT_EQ(zvk_close(other), 0);
    EXPECT_EQ(dmSetUint32(kKey, 6, 0), 1) << "only the open descriptor is left";
    uint32_t bytes = 0;
    EXPECT_EQ(zvk_ioctl(fd, 1, &bytes), 0);
    // The sets of 5 and 6 both queued a record here: 2 * 16 bytes.
    EXPECT_EQ(bytes, 32u);
}

} // namespace
