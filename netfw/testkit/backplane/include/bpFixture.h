// A card transport over the backplane driver with the formatter on the far side.
#ifndef BP_FIXTURE_H
#define BP_FIXTURE_H

#include <sched.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eio.h"
#include "formatter.h"
#include "steppedClock.h"
#include "zvkhost.h"
#include "zvkbpLink.h"

// The IIO manager's side, recorded: every incoming packet is kept until the test returns it.
class RecordingIio : public IioPacketSink {
public:
    void iioProcessIncomingPacket(Packet *packet) override
    {
        Copy c;
        memcpy(&c.header, packet->header, 32);
        if (packet->gpData != nullptr && packet->header->length <= kGpDataSize)
            c.gp.assign(packet->gpData->buffer, packet->gpData->buffer + packet->header->length);
        c.phantom = packet->phantom;
        c.hadGp = packet->gpData != nullptr;
        copies.push_back(c);
        packets.push_back(packet);
    }
    void iioServiceChannels() override { services++; }
    struct Copy {
        iioPktHdrType header;
        std::vector<uint8_t> gp;
        uint32_t phantom;
        bool hadGp;
    };
    std::vector<Copy> copies;
    std::vector<Packet *> packets;
    int services = 0;
};

class BackplaneLink : public ::testing::Test {
protected:
    void SetUp() override { makeLink(formatter::Formatter::Options()); }
    void TearDown() override
    {
        peer->stop();
        // Packets the IIO manager still holds go back to the pool.
        if (transport)
            for (Packet *p : iio.packets)
                if (p->state == QueueEntry::eQSigFree)
                    transport->recyclePacket(p);
        TransportPtr = nullptr;
        DmaMgrPtr = nullptr;
    }
    void makeLink(formatter::Formatter::Options options)
    {
        region = zvkbpRegion();
        ASSERT_NE(region, nullptr);
        ASSERT_EQ(zvkbpRegister(nullptr, nullptr), 0);
        if (peer)
            peer->stop();
        zvkbpRegionReset(region);
        peer = std::make_unique<formatter::Formatter>(region, options);
        peer->start();
        transport = std::make_unique<EioXportDriverIface>();
        ASSERT_GE(transport->open(), 0);
        dma = std::make_unique<EioXportIfaceDmaMgr>(transport.get());
        transport->setDmaMgrPtr(dma.get());
        transport->setIioMgrPtr(&iio);
        dma->setIioPtr(&iio);
        TransportPtr = transport.get();
        DmaMgrPtr = dma.get();
        // The driver looks for the peripheral's answer once a second of the card's clock:
        // stepped a second at a time until it has it (the formatter answers in real time).
        std::atomic<bool> up{false};
        std::thread init([&] {
            transport->transportInit();
            up = true;
        });
        long took = stepUntil([&] { return up.load(); }, 600000, 1000, 5);
        whileStepping([&] { init.join(); }, 1000); // a slower bring-up ends too
        ASSERT_GE(took, 0) << "the driver's bring-up within 600 s of the card's clock";
    }
    // Passes of the backplane task until the IIO manager holds count packets.
    bool serviceUntil(size_t count)
    {
        for (int k = 0; k < 2000 && iio.packets.size() < count; k++) {
            dma->servicePass();
            if (iio.packets.size() < count)
                usleep(500);
        }
        return iio.packets.size() >= count;
    }
    // A task of the test keeps using this link until the process ends.
    void keepForTasks()
    {
        // Never destroyed: the tasks run on while the process ends.
        static auto *transports = new std::vector<std::unique_ptr<EioXportDriverIface>>;
        static auto *managers = new std::vector<std::unique_ptr<EioXportIfaceDmaMgr>>;
        static auto *iios = new std::vector<std::unique_ptr<RecordingIio>>;
        transports->push_back(std::move(transport));
        managers->push_back(std::move(dma));
        iios->push_back(std::move(iioOwner));
    }
    ZvkbpRegion *region = nullptr;
    std::unique_ptr<formatter::Formatter> peer;
    std::unique_ptr<EioXportDriverIface> transport;
    std::unique_ptr<EioXportIfaceDmaMgr> dma;
    std::unique_ptr<RecordingIio> iioOwner = std::make_unique<RecordingIio>();
    RecordingIio &iio = *iioOwner;
};

// Waits up to seconds of real time (the card's clock may run faster) for a condition.
template <class F> bool waitReal(F condition, double seconds)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (condition())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds)
            return false;
        sched_yield();
    }
}

#endif
