// The engine bus driver ("CED1:") on the engine model: its word packets and their refusals, the
// download records, the event queues and the loop-back signals.
#include <string.h>

#include <memory>
#include <vector>

#include "ceEngineSim.h"
#include "ceTestKit.h"
#include "devload.h"
#include "engineModel.h"
#include "msgqueue.h"
#include "storemgr.h"

using namespace cetest;

namespace {

uint32_t g_now = 1000;

class EngineBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        HKEY key;
        DWORD disp;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\QV\\Print\\EngBus", 0, nullptr, 0, 0, nullptr, &key, &disp),
            ERROR_SUCCESS);
        RegCloseKey(key);
        model = std::make_shared<engine::EngineModel>([] { return g_now; });
        CeSimSetEngine(model);
        HANDLE a = ActivateDeviceEx(u"Drivers\\QV\\Print\\EngBus", nullptr, 0, nullptr);
        ASSERT_TRUE(a || GetLastError() == ERROR_DEVICE_IN_USE);
        h = CreateFileW(u"ced1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(h); }

    // The words sent as they stand; the driver's last error on failure, else 0.
    DWORD words(std::vector<uint16_t> w, uint8_t (&reply)[48], uint32_t count = 0)
    {
        uint8_t send[40] = {};
        uint32_t n = count ? count : uint32_t(w.size());
        memcpy(send, &n, 4);
        for (size_t k = 0; k < w.size() && k < 16; ++k)
            memcpy(send + 4 + 2 * k, &w[k], 2);
        DWORD got = 0;
        return DeviceIoControl(h, 0x1B200C, send, 40, reply, 48, &got, nullptr) ? 0 : GetLastError();
    }

    std::shared_ptr<engine::EngineModel> model;
    HANDLE h = nullptr;
};

uint16_t word(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

TEST_F(EngineBus, WordPackets)
{
    uint8_t reply[48] = {};
    ASSERT_EQ(words({0x0001, 0x0092, 0x5482}, reply), 0u);
    uint32_t n;
    memcpy(&n, reply, 4);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(word(reply, 4), 0x4000);
    EXPECT_EQ(word(reply, 6), 0x0105); // replies come as the engine gives them
    EXPECT_EQ(word(reply, 8), 0x5482);
    struct Case {
        const char *what;
        std::vector<uint16_t> w;
        uint32_t count;
        DWORD error;
    };
    const Case cases[] = {
        {"even parity", {0x0001, 0x0003}, 0, 0x0204031F},
        {"no words", {}, 0, 0x02040103},
        {"a count of 16", std::vector<uint16_t>(16, 0x0001), 0, 0x02040324},
        {"a count far above", {0x0001}, 0x10000, 0x02040324},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words(c.w, reply, c.count), c.error) << c.what;
    ASSERT_TRUE(model->load("silent\n"));
    EXPECT_EQ(words({0x0001}, reply), 0x0204031Eu);
}

TEST_F(EngineBus, DownloadRecords)
{
    std::vector<uint8_t> in(2068, 0), out(2068, 0);
    const uint16_t sent[] = {0x4101, 0xD2C0, 0x0001};
    uint32_t n = 3;
    memcpy(in.data(), &n, 4);
    for (int k = 0; k < 3; ++k) {
        memcpy(in.data() + 4 + 2 * k, &sent[k], 2);
        memset(in.data() + 1028 + 2 * k, 0xFF, 2);
    }
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B28C8, in.data(), 2068, out.data(), 2068, &got, nullptr));
    EXPECT_EQ(word(out.data(), 1028), 0x4100);
    EXPECT_EQ(word(out.data(), 1030), 0xD2C0);
    EXPECT_EQ(word(out.data(), 1032), 0x4000);
    EXPECT_EQ(word(out.data(), 2058), 0x4000); // the last reply
    // A transfer word of a closed channel: the record names the word and its reply.
    in[4] = 0x23;
    in[5] = 0xD2;
    EXPECT_FALSE(DeviceIoControl(h, 0x1B28C8, in.data(), 2068, out.data(), 2068, &got, nullptr));
    EXPECT_EQ(GetLastError(), 0x02040322u);
    EXPECT_EQ(word(out.data(), 2052), 0x0322);
    EXPECT_EQ(word(out.data(), 2056), 0);
    EXPECT_EQ(word(out.data(), 2058), 0xA000);
    n = 513;
    memcpy(in.data(), &n, 4);
    EXPECT_FALSE(DeviceIoControl(h, 0x1B28C8, in.data(), 2068, out.data(), 2068, &got, nullptr));
    EXPECT_EQ(GetLastError(), 0x02040103u);
    EXPECT_FALSE(DeviceIoControl(h, 0x1B28C8, in.data(), 2067, out.data(), 2068, &got, nullptr));
    EXPECT_EQ(GetLastError(), 0x02040115u);
}

TEST_F(EngineBus, QueuesAndSignals)
{
    ASSERT_TRUE(model->load("signal-dead 0x2\n"));
    uint32_t own = 0;
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B2014, nullptr, 0, &own, 4, &got, nullptr));
    HANDLE driverQueue = reinterpret_cast<HANDLE>(uintptr_t(own));
    uint32_t bits = 0x3;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B29CC, &bits, 4, nullptr, 0, &got, nullptr));
    uint32_t event[4] = {};
    DWORD read = 0, flags = 0;
    ASSERT_TRUE(ReadMsgQueue(driverQueue, event, 16, &read, 0, &flags));
    EXPECT_EQ(event[0], 0x10u);
    EXPECT_EQ(event[1], 0x1u); // the dead signal did not come back
    bits = 0x2;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B29CC, &bits, 4, nullptr, 0, &got, nullptr));
    EXPECT_FALSE(ReadMsgQueue(driverQueue, event, 16, &read, 0, &flags)); // nothing came back

    // A registered queue takes the events until it is withdrawn.
    MSGQUEUEOPTIONS options = {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 10, 16, TRUE};
    HANDLE mine = CreateMsgQueue(nullptr, &options);
    uint32_t handle = uint32_t(reinterpret_cast<uintptr_t>(mine));
    ASSERT_TRUE(DeviceIoControl(h, 0x1B202C, &handle, 4, nullptr, 0, &got, nullptr));
    uint32_t inject[2] = {7, 9};
    ASSERT_TRUE(DeviceIoControl(h, 0x1B219C, inject, 8, nullptr, 0, &got, nullptr));
    ASSERT_TRUE(ReadMsgQueue(mine, event, 16, &read, 0, &flags));
    EXPECT_EQ(event[0], 7u);
    ASSERT_TRUE(DeviceIoControl(h, 0x1B2024, nullptr, 0, nullptr, 0, &got, nullptr));
    ASSERT_TRUE(DeviceIoControl(h, 0x1B219C, inject, 8, nullptr, 0, &got, nullptr));
    EXPECT_FALSE(ReadMsgQueue(mine, event, 16, &read, 0, &flags));
    EXPECT_TRUE(ReadMsgQueue(driverQueue, event, 16, &read, 0, &flags));
    CloseMsgQueue(mine);
    // A handle that is no queue is refused.
    handle = 0x1234;
    EXPECT_FALSE(DeviceIoControl(h, 0x1B202C, &handle, 4, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), 0x02040105u);
    CloseMsgQueue(driverQueue);
}

TEST_F(EngineBus, ResetAndStateBits)
{
    ASSERT_TRUE(model->load("bus-state-after 500\n"));
    uint32_t value = 0x400, state = 7;
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B28CC, &value, 4, nullptr, 0, &got, nullptr));
    EXPECT_EQ(model->commResets(), 1u);
    value = 0x20;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B28D0, &value, 4, &state, 4, &got, nullptr));
    EXPECT_EQ(state, 0u);
    g_now += 500;
    ASSERT_TRUE(DeviceIoControl(h, 0x1B28D0, &value, 4, &state, 4, &got, nullptr));
    EXPECT_EQ(state, 0x20u);
    ASSERT_TRUE(model->load("silent\n"));
    EXPECT_FALSE(DeviceIoControl(h, 0x1B28CC, &value, 4, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), 0x02040323u);
}

} // namespace
