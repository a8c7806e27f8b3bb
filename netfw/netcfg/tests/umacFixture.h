// The Ethernet driver's test fixture: the driver loaded through the MUX on the MAC model's
// in-memory wire, a protocol bound that keeps what is passed up, the card's clock held and
// stepped by a thread.
#ifndef UMAC_FIXTURE_H
#define UMAC_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardHoldings.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "enet/umacDrv.h"
#include "eventually.h"
#include "fpEnet.h"
#include "iosLib.h"
#include "netcfgTestSupport.h"
#include "sockLib.h"
#include "steppedClock.h"
#include "umacEnd.h"
#include "umacHost.h"
#include "vslTaskLib.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex g_upLock;
std::vector<Bytes> g_up; // frames passed up, in order
std::vector<M_BLK_ID> g_kept; // chains the protocol keeps (clusters exhausted)
bool g_keep;
std::atomic<int> g_restarts;

int receive(void *, long, M_BLK_ID chain, void *, void *)
{
    Bytes b((size_t)netMblkChainLen(chain));
    netMblkToBufCopy(chain, (char *)b.data(), nullptr);
    std::lock_guard<std::mutex> hold(g_upLock);
    g_up.push_back(b);
    if (g_keep)
        g_kept.push_back(chain);
    else
        m_freem(chain);
    return 1;
}
int restart(void *, void *)
{
    g_restarts++;
    return 0;
}
int shutdownRtn(void *, void *) { return 0; }

size_t upCount()
{
    std::lock_guard<std::mutex> hold(g_upLock);
    return g_up.size();
}

uint8_t g_station[6];

Bytes frame(const uint8_t *dst, uint16_t type, int length, uint8_t fill = 0xA5)
{
    Bytes f((size_t)length, fill);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, "\x02\x00\x00\x00\x00\x09", 6);
    f[12] = (uint8_t)(type >> 8);
    f[13] = (uint8_t)type;
    return f;
}

uint32_t state()
{
    uint32_t v = 0;
    dmGetUint32(cKeyFpMacState, &v, 0);
    return v;
}

// The clock held and stepped 10 ms every millisecond or so of real time.
class Stepper {
public:
    Stepper()
    {
        stepper_ = std::thread([this] {
            while (!done_.load()) {
                clockStep(10);
                realPause(1000);
            }
        });
    }
    ~Stepper()
    {
        done_ = true;
        stepper_.join();
    }

private:
    HeldClock held_;
    std::atomic<bool> done_{false};
    std::thread stepper_;
};

class Umac : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        netcfgUp(false);
        static std::once_flag once;
        std::call_once(once, [] { zvCreateFpDMKeys(1, 3, 0); });
        dmGetStruct(cKeyFpMacAddress, g_station, 6, 0);
        // what a first load makes once (the port state key, the network job task, the MII lock)
        Stepper stepping;
        END_OBJ *obj = nullptr;
        loadStarted(&obj);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(muxDevUnload("umac", 0), 0);
    }

    // Loaded on the model's first state and started, the link up (the clock stepped meanwhile).
    static void loadStarted(END_OBJ **out)
    {
        umacModelRegister();
        END_OBJ *obj = muxDevLoad(0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(muxDevStart(obj), 0);
        ASSERT_TRUE(eventually([] { return state() == kMacStateHeld; }, 20000));
        *out = obj;
    }

    void SetUp() override
    {
        umacModelRegister();
        umacModelPhySet(UMAC_PHY_B_GIGABIT, 12, 0, 1);
        umacModelPhyRegisterSet(28, 0x0000); // gigabit full duplex resolved
        {
            std::lock_guard<std::mutex> hold(g_upLock);
            g_up.clear();
            g_keep = false;
        }
        g_restarts = 0;
        g_miiaddr = 0;
        umacRsize = umacTsize = 64;
        before_ = cardHoldings();
    }

    void TearDown() override
    {
        if (obj_ != nullptr)
            unload();
        EXPECT_EQ(umacModelOpen(), 0);
        EXPECT_EQ(taskNameToId("TUmacWorker"), -1);
    }

    // Loaded, bound and started; the link up and the port open (open: state 6).
    void up(bool open = true)
    {
        obj_ = muxDevLoad(0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr);
        ASSERT_NE(obj_, nullptr);
        cookie_ = muxBind("umac", 0, receive, shutdownRtn, restart, nullptr, 0x800, "test", nullptr);
        ASSERT_NE(cookie_, nullptr);
        ASSERT_EQ(muxDevStart(obj_), 0);
        ASSERT_TRUE(eventually([] { return state() == kMacStateHeld; }, 20000)) << state();
        if (open) {
            ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CHECK, nullptr), 0);
            ASSERT_EQ(state(), (uint32_t)kMacStateOpen);
        }
        umacModelPhyWrites(nullptr, 0);
    }

    void unload()
    {
        ASSERT_EQ(muxDevUnload("umac", 0), 0);
        obj_ = nullptr;
        cookie_ = nullptr;
        EXPECT_TRUE(cardBackTo(before_));
    }

    // Every interrupt taken and every job run, the worker waiting again.
    static bool quiet()
    {
        return eventually([] { return netJobDrain(1) && umacModelIdle() && netJobDrain(1) && umacModelIdle(); });
    }

    UmacDrvCtrl *drv() { return (UmacDrvCtrl *)obj_->device; }
    uint32_t stat(int word) { return drv()->stats[word]; }
    M2_INTERFACETBL &mib() { return drv()->end.mib2Tbl.table; }

    int send(const Bytes &f)
    {
        M_BLK_ID m = m_devget(&drv()->pool, (char *)f.data(), (int)f.size(), 0, nullptr);
        if (m == nullptr)
            return -100;
        return muxSend(cookie_, m);
    }

    // Frames injected one by one (each handled before the next): the count passed up.
    size_t inject(const Bytes &f, int times = 1)
    {
        size_t start = upCount();
        uint32_t received = umacModelFramesReceived();
        for (int k = 0; k < times; k++)
            EXPECT_EQ(umacWireInject(f.data(), (int)f.size()), 0);
        EXPECT_TRUE(eventually([&] { return umacModelFramesReceived() >= received + (uint32_t)times; }));
        EXPECT_TRUE(quiet());
        return upCount() - start;
    }

    Stepper stepper_;
    CardHoldings before_;
    END_OBJ *obj_ = nullptr;
    void *cookie_ = nullptr;
};

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

#endif
