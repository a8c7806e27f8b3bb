// The whole backplane link against the formatter, once per test process: BpInit over the
// host, the formatter brought up (Identify, the print and PML channels, the device ID, lent
// packets, the card's registration). Helpers for "/dev/vude" descriptors and the teardown
// check: once the card is quiet, every packet, datagram buffer, Irp and event is back where
// it belongs.
#ifndef CARD_FIXTURE_H
#define CARD_FIXTURE_H

#include <string.h>
#include <sys/select.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "nmLib.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace card {

using formatter::Formatter;
using formatter::Received;

inline Formatter *peer;

inline bool waitFor(const std::function<bool()> &f, double seconds = 5) { return waitReal(f, seconds); }

// Brings the card up; false when a step failed.
inline bool bringUp(const Formatter::Options &given)
{
    if (peer != nullptr)
        return true;
    if (dmInit(DM_START_COLD, 4) != 0 || nmInit() != 0)
        return false;
    Formatter::Options options = given;
    options.bringUp = true;
    formatter::attachToHost(options);
    if (vudeInit() != 0)
        return false;
    // The driver looks for the printer once a second of the card's clock, the transport for
    // the printer's sight of the card too: the clock is held and stepped until the link is up.
    HeldClock held;
    if (BpInit() != 0)
        return false;
    peer = formatter::hostFormatter();
    return peer != nullptr &&
           stepUntil([] { return peer->waitBroughtUp(0) && IioMgrPtr->registrationState() == 3; }, 60000) >= 0;
}

// Selects until the descriptor is ready for writing (or reading); false on time-out.
inline bool ready(int fd, bool forWrite, int ms = 3000)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int n =
        forWrite ? zvk_select(fd + 1, nullptr, &set, nullptr, &tv) : zvk_select(fd + 1, &set, nullptr, nullptr, &tv);
    return n == 1;
}

inline int openChannel(const char *name, int flags = 0)
{
    std::string path = std::string("/dev/vude/") + name;
    return zvk_open(path.c_str(), 2 | flags, 0);
}

// Opens a channel and selects once, which activates and opens its job.
inline int openJob(const char *name, int flags = 0)
{
    int fd = openChannel(name, flags);
    EXPECT_GE(fd, 0) << name << " errno 0x" << std::hex << errnoGet();
    if (fd >= 0) {
        EXPECT_TRUE(ready(fd, true)) << name;
    }
    return fd;
}

inline std::string bytes(const Received &r) { return std::string(r.data.begin(), r.data.end()); }

inline std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)(x >> 16);
    }
    return s;
}

// What the card holds and has lent out, read under the task lock.
struct Holdings {
    IioMgr::Held manager;
    int packetsOut; // packets taken from the transport's pool and not back
    int buffersLent; // datagram buffers lent to applications
    uint32_t irpsLive;
    int dmaBusy;
    std::string text() const
    {
        char s[200];
        snprintf(s, sizeof s, "packets out %d held %d, buffers lent %d, Irps %u kept %d, events %d of %d free, dma %d",
                 packetsOut, manager.packets, buffersLent, (unsigned)irpsLive, manager.irps, manager.eventsFree,
                 manager.eventsMade, dmaBusy);
        return s;
    }
};

inline Holdings holdings()
{
    taskLock();
    Holdings h;
    h.manager = IioMgrPtr->held();
    h.packetsOut = (int)EioTransport::packetsMade - TransportPtr->freePacketCount();
    h.buffersLent = TransportPtr->getDgramPool().activeCount();
    h.irpsLive = vude->irpsOutstanding();
    h.dmaBusy = DmaMgrPtr->waitingCount() + DmaMgrPtr->inProgressCount();
    taskUnlock();
    return h;
}

// Once quiet, the card holds only the packets it keeps (every packet out of the pool is one
// the manager keeps), lends no datagram buffer, keeps no Irp and has every event back.
inline bool quiet(Holdings *last = nullptr)
{
    Holdings h;
    bool ok = waitFor([&] {
        h = holdings();
        return h.packetsOut == h.manager.packets && h.buffersLent == 0 && h.irpsLive == 0 && h.manager.irps == 0 &&
               h.manager.eventsFree == h.manager.eventsMade && h.manager.pendingDatagramReads == 0 && h.dmaBusy == 0;
    });
    if (last != nullptr)
        *last = h;
    return ok;
}

} // namespace card

#endif
