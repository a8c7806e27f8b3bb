// The Ethernet driver on the MAC model's in-memory wire: loads, the rings, the receive gate
// and checks, the multicast filter, statistics, the PHY per family, the link and the
// self-test. The card's clock is held and stepped by a thread of the fixture.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commandRunner.h"
#include "pcapLib.h"
#include "printed.h"
#include "umacFixture.h"
#include "zvkhost.h"

namespace {

// ---------------------------------------------------------------- loads

TEST_F(Umac, NameQueryLoadAndSecondLoad)
{
    // The load routine doubles as a name query: it writes the device name into the caller's buffer
    // and returns null, so a null result here does not mean a failed load.
    char name[32] = "";
    EXPECT_EQ(sysUmacEndLoad(name, nullptr), nullptr);
    EXPECT_STREQ(name, "umac");
    up();
    EXPECT_STREQ(obj_->devName, "umac");
    EXPECT_STREQ(obj_->description, "QV MAC 96 Enhanced Network Driver");
    // The mask asks that these flag bits be set and lets other bits be set as well.
    EXPECT_EQ(obj_->flags & 0x28043, 0x28043);
    EXPECT_EQ(obj_->mib2Tbl.table.ifType, 6);
    EXPECT_EQ(obj_->mib2Tbl.table.ifMtu, 1500);
    EXPECT_EQ(memcmp(obj_->mib2Tbl.table.ifPhysAddress.phyAddress, g_station, 6), 0);
    // The worker's id is taken before the second load call. An equal id afterwards, with the host
    // driver's open count still at 1, shows that the refused load neither started another worker
    // nor opened the driver again.
    int tasks = taskNameToId("TUmacWorker");
    // The load routine takes a char pointer to non-const, so the string lives in a writable array
    // instead of being passed as a literal.
    char again[] = "0:";
    EXPECT_EQ(sysUmacEndLoad(again, nullptr), nullptr);
    EXPECT_EQ(umacModelOpen(), 1);
    EXPECT_EQ(taskNameToId("TUmacWorker"), tasks);
}

// Every load that fails leaves the host driver closed, no worker, no memory.
TEST_F(Umac, FailedLoadsLeakNothing)
{
    // Each fault is a plain function pointer, which a lambda can become because it captures
    // nothing. It runs just before the load it is meant to break.
    struct Case {
        const char *what;
        void (*fault)();
    } cases[] = {
        {"interrupt service refused", [] { umacModelFailInstall(); }},
        {"pool beyond the DMA memory", [] { umacRsize = 256; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        EXPECT_EQ(muxDevLoad(0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr), nullptr);
        EXPECT_EQ(umacModelOpen(), 0);
        // The worker ends in its own task, so its going is waited for. The holdings are compared
        // after that, when its stack and task no longer count.
        EXPECT_TRUE(eventually([] { return taskNameToId("TUmacWorker") == -1; }));
        EXPECT_EQ(pUmacDrvCtrl, nullptr);
        EXPECT_TRUE(cardBackTo(before_));
        // Puts back the ring size that the second case raised to 256, so that the direct loads
        // below are refused for their strings and not for the size.
        umacRsize = 64;
    }
    // a load string the driver refuses, handed to its load routine directly
    const char *strings[] = {"0:0x1000:0x2000:-1:-1:256:2:1:1:32:32:1:1:0", "0:0x1000:-1:-1:-1:256:3:1:1:32:32:1:1:0",
                             "0:0x1000:-1:-1:-1:256:2:1:1:32:32:1:1", "0:zz:-1:-1:-1:256:2:1:1:32:32:1:1:0"};
    // The strings share one 14-field pattern and each departs from it in one place: 0x2000 for -1
    // in the third field, 3 for 2 in the seventh, the last field left out, and "zz" where a
    // hexadecimal number belongs.
    for (const char *s : strings) {
        SCOPED_TRACE(s);
        char copy[128];
        strcpy(copy, s);
        EXPECT_EQ(umacEndLoad(copy, nullptr), nullptr);
        EXPECT_EQ(pUmacDrvCtrl, nullptr);
        EXPECT_TRUE(cardBackTo(before_));
    }
}

// ---------------------------------------------------------------- transmit

TEST_F(Umac, TransmitPadsRefusesAndRestartsAFullRing)
{
    up();
    Bytes small = frame(kBroadcast, 0x0800, 40);
    ASSERT_EQ(send(small), 0);
    Bytes out(2048);
    // The MAC model sends on its own time, so the frame may not be on the wire yet when send()
    // returns.
    ASSERT_TRUE(eventually([] { return umacWireQueued() > 0; }));
    int n = umacWireTake(out.data(), (int)out.size());
    // The 40-byte frame leaves at 60 bytes, the Ethernet minimum without the FCS. The 20 added
    // bytes must be zeros, so nothing left in the cluster from earlier use goes out.
    ASSERT_EQ(n, 60);
    EXPECT_EQ(memcmp(out.data(), small.data(), 40), 0);
    EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 60), Bytes(20, 0));

    // the sent frame's buffers reclaimed before the pool is counted
    ASSERT_TRUE(eventually([this] { return netJobDrain(1) && drv()->tx.consumer == drv()->tx.producer; }));
    // A refused frame must be freed by the driver, as send() gives up its chain. Equal counts of
    // blocks and clusters out of the pool before and after show that it was. The limit is 1514
    // bytes, a 14-byte header and 1500 of data, so 1515 is refused and 1514 goes.
    int outBefore, clBefore;
    netPoolOut(&drv()->pool, &outBefore, nullptr, &clBefore);
    EXPECT_EQ(send(frame(g_station, 0x0800, 1515)), -1);
    EXPECT_EQ(mib().ifOutErrors, 1u);
    int outAfter, clAfter;
    netPoolOut(&drv()->pool, &outAfter, nullptr, &clAfter);
    EXPECT_EQ(outAfter, outBefore);
    EXPECT_EQ(clAfter, clBefore);
    EXPECT_EQ(send(frame(g_station, 0x0800, 1514)), 0);

    // the MAC holds the ring: 63 frames fit, the next waits with ENOBUFS
    ASSERT_TRUE(eventually([this] { return netJobDrain(1) && drv()->tx.consumer == drv()->tx.producer; }));
    // With the MAC holding the ring nothing is reclaimed, so the number of frames that fit is
    // exact. The wait above matters too: a descriptor still in use by the 1514-byte frame would
    // make the ring fill one frame early.
    umacModelTransmitHold(1);
    Bytes f = frame(g_station, 0x0800, 100);
    // The ring has 64 descriptors and equal producer and consumer mean empty, so one descriptor
    // stays unused and 63 frames fill it.
    for (int k = 0; k < 63; k++)
        ASSERT_EQ(send(f), 0) << k;
    // Built here and not through send(), because the test needs the chain again: on END_ERR_BLOCK
    // it still belongs to the caller, and the same chain is sent once the ring has room.
    M_BLK_ID m = m_devget(&drv()->pool, (char *)f.data(), (int)f.size(), 0, nullptr);
    EXPECT_EQ(muxSend(cookie_, m), END_ERR_BLOCK);
    EXPECT_EQ(errnoGet(), RTOS_ENOBUFS);
    EXPECT_EQ(stat(kStTxRingFull), 1u);
    // Sampled after the refusal. The count must stay put while the ring is full and go up by
    // exactly one when the MAC lets go, since that restart tells the protocol to try again.
    int restarts = g_restarts.load();
    EXPECT_TRUE(quiet());
    EXPECT_EQ(g_restarts.load(), restarts);
    umacModelTransmitHold(0);
    EXPECT_TRUE(eventually([&] { return g_restarts.load() == restarts + 1; }));
    EXPECT_EQ(muxSend(cookie_, m), 0);
    EXPECT_TRUE(eventually([this] { return netJobDrain(1) && drv()->tx.consumer == drv()->tx.producer; }));
    // The sum is the padded broadcast, the 1514-byte frame, the 63 that filled the ring and the
    // one sent again. The 1515-byte frame and the blocked attempt add nothing.
    EXPECT_EQ(stat(kStTxFrames), 1u + 1u + 63u + 1u);
    EXPECT_EQ(stat(kStTxNonUnicast), 1u);
    EXPECT_EQ(stat(kStTxUnicast), 65u);
    // The padded frame counts with its 60 bytes on the wire, not the 40 handed over. The FCS is
    // not counted on this side.
    EXPECT_EQ(stat(kStTxOctets), 60u + 1514u + 64u * 100u);
}

// A status word with its error and collision bits is forced on each of two frames. The aborted one
// must count as an output error and not as a unicast frame sent; the one sent after several
// collisions is the reverse.
TEST_F(Umac, TransmitErrorsCount)
{
    up();
    umacModelTransmitFault(0x4000 | 5, 1); // aborted after excessive collisions
    ASSERT_EQ(send(frame(g_station, 0x0800, 100)), 0);
    umacModelTransmitFault(0x0800 | 3, 1); // several collisions, sent
    ASSERT_EQ(send(frame(g_station, 0x0800, 100)), 0);
    ASSERT_TRUE(eventually([this] { return netJobDrain(1) && drv()->tx.consumer == drv()->tx.producer; }));
    EXPECT_EQ(mib().ifOutErrors, 1u);
    EXPECT_EQ(mib().ifOutUcastPkts, 1u);
    EXPECT_EQ(stat(kStTxAborted), 1u);
    EXPECT_EQ(stat(kStTxMoreCollisions), 1u);
    // The low digits of both status words add up, 5 + 3, so the collisions of the aborted frame
    // count as well.
    EXPECT_EQ(stat(kStTxCollisions), 8u);
}

// ---------------------------------------------------------------- receive

TEST_F(Umac, ReceiveRingWrapsWithoutLosingBuffers)
{
    up();
    // 200 frames take the 64-entry ring past its end three times (3 x 64 + 8). The frame number is
    // the fill byte; it stays below 256, so a lost, repeated or reordered frame shows.
    for (int k = 0; k < 200; k++) {
        Bytes f = frame(g_station, 0x0800, 100, (uint8_t)k);
        ASSERT_EQ(inject(f), 1u) << k;
    }
    // The receive callback appends under this lock, so reads of g_up hold it too. inject() and
    // upCount() take the same non-recursive lock and would deadlock if called from here on.
    std::lock_guard<std::mutex> hold(g_upLock);
    ASSERT_EQ(g_up.size(), 200u);
    for (int k = 0; k < 200; k++) {
        EXPECT_EQ(g_up[(size_t)k].size(), 100u);
        EXPECT_EQ(g_up[(size_t)k][50], (uint8_t)k);
    }
    int clusters;
    netPoolOut(&drv()->pool, nullptr, nullptr, &clusters);
    // One cluster per receive descriptor is still out: whatever was passed up has been freed, and
    // the ring has its full set.
    EXPECT_EQ(clusters, 64);
    for (int k = 0; k < 64; k++)
        EXPECT_NE(drv()->rx.base[k].status & kDescOwned, 0) << k;
    EXPECT_EQ(stat(kStRxFrames), 200u);
    EXPECT_EQ(stat(kStRxUnicast), 200u);
    // The receive octets include the 4-byte FCS, hence 104 for a 100-byte frame, though the
    // protocol sees 100.
    EXPECT_EQ(stat(kStRxOctets), 200u * 104u);
}

// Frames are injected whose type field is either a real type or an 802.3 length. A length has to
// equal the frame size less the 14-byte header, and a frame has to reach 64 bytes with its FCS: 59
// + 4 = 63 fails, 60 + 4 passes.
TEST_F(Umac, LengthChecks)
{
    up();
    struct Case {
        int length;
        uint16_t typeOrLength;
        bool passes;
    } cases[] = {
        {100, 46, false}, // 802.3 length field that does not match
        {60, 46, true}, // 46 + 14 bytes: the length field matches (FCS makes 64)
        {100, 0x0800, true}, // a type, not a length: not checked
        {100, 86, true}, // 86 + 14
        {59, 0x0800, false}, // below 64 with the FCS
    };
    // The counters run on from case to case, so the expected value is a running total; it ends at
    // 2. A passing case therefore also checks that nothing was added.
    uint32_t errors = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        size_t n = inject(frame(g_station, c.typeOrLength, c.length));
        EXPECT_EQ(n, c.passes ? 1u : 0u);
        errors += c.passes ? 0 : 1;
        EXPECT_EQ(mib().ifInErrors, errors);
        EXPECT_EQ(stat(kStRxLengthErrors), errors);
    }
}

// Walks the port through its states with one IP and one EAPOL frame. While the port is held, EAPOL
// (type 0x888E) passes and IP does not; the port check opens it for IP, the close takes it back to
// held, and with the link down not even EAPOL passes.
TEST_F(Umac, PortStateGatesWhatPassesUp)
{
    // Started without the port check, so the test begins in the held state.
    up(false);
    Bytes ip = frame(g_station, 0x0800, 100), eapol = frame(g_station, 0x888E, 100);
    EXPECT_EQ(state(), (uint32_t)kMacStateHeld);
    EXPECT_EQ(inject(ip), 0u);
    EXPECT_EQ(inject(eapol), 1u);
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CHECK, nullptr), 0);
    EXPECT_EQ(inject(ip), 1u);
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CLOSE, nullptr), 0);
    EXPECT_EQ(state(), (uint32_t)kMacStateHeld);
    EXPECT_EQ(inject(ip), 0u);
    umacModelLink(0);
    ASSERT_TRUE(eventually([] { return state() == kMacStateLinkDown; }));
    EXPECT_EQ(inject(eapol), 0u);
    int clusters; // frames not passed up leave their buffers in the ring
    netPoolOut(&drv()->pool, nullptr, nullptr, &clusters);
    EXPECT_EQ(clusters, 64);
}

// Joins two groups and checks three things together: the hash, the register bits that it selects,
// and the frames that get through as a result.
TEST_F(Umac, MulticastHashAndFilter)
{
    struct Case {
        uint8_t address[6];
        int hash;
    } cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 47},
                 {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 54},
                 {{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}, 33},
                 {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 23}};
    for (const Case &c : cases)
        EXPECT_EQ(umacMulticastHash(c.address), c.hash);
    up();
    uint8_t *mdns = cases[2].address, *v6 = cases[3].address;
    ASSERT_EQ(muxMCastAddrAdd(cookie_, (char *)mdns), 0);
    ASSERT_EQ(muxMCastAddrAdd(cookie_, (char *)v6), 0);
    // A hash picks one bit of 64. Register 36 holds bits 32 to 63 and register 40 bits 0 to 31, so
    // hash 33 is bit 1 of the first and hash 23 is bit 23 of the second.
    EXPECT_EQ(umacModelRegisterValue(36), 1u << 1);
    EXPECT_EQ(umacModelRegisterValue(40), 1u << 23);
    EXPECT_EQ(inject(frame(mdns, 0x0800, 100)), 1u);
    EXPECT_EQ(inject(frame(cases[1].address, 0x0800, 100)), 0u); // not joined
    // Broadcast gets through without being joined: its hash is 47, and that bit is clear in the
    // registers checked above.
    EXPECT_EQ(inject(frame(kBroadcast, 0x0806, 60)), 1u);
    EXPECT_EQ(stat(kStRxMulticast), 1u);
    EXPECT_EQ(stat(kStRxBroadcast), 1u);
    // One multicast and one broadcast frame. The frame to the group that was not joined is missing
    // from these counts.
    EXPECT_EQ(mib().ifInNUcastPkts, 2u);
    ASSERT_EQ(muxMCastAddrDel(cookie_, (char *)mdns), 0);
    // Leaving a group clears its own bit and must leave the other group's bit standing.
    EXPECT_EQ(umacModelRegisterValue(36), 0u);
    EXPECT_EQ(umacModelRegisterValue(40), 1u << 23);
    EXPECT_EQ(inject(frame(mdns, 0x0800, 100)), 0u);
    EXPECT_EQ(muxMCastAddrAdd(cookie_, (char *)g_station), -1); // not a group address
}

// Damages two frames, one with a CRC error and one with a receive overrun. Neither may pass up,
// each has its own counter, and after the overrun the driver has to switch reception on again by
// itself.
TEST_F(Umac, ReceiveErrorsAndOverrunRecovery)
{
    up();
    umacModelReceiveFault(0x2000, 1);
    EXPECT_EQ(inject(frame(g_station, 0x0800, 100)), 0u);
    EXPECT_EQ(stat(kStRxCrcErrors), 1u);
    umacModelReceiveFault(0x0800, 1);
    // Made before the injection, so that the driver's message falls within what it captures.
    Printed out;
    EXPECT_EQ(inject(frame(g_station, 0x0800, 100)), 0u);
    EXPECT_TRUE(out.has("!!!!! RX FIFO overrun\n"));
    EXPECT_EQ(stat(kStRxOverruns), 1u);
    EXPECT_NE(umacModelRegisterValue(0) & 0x800, 0u); // reception on again
    EXPECT_EQ(inject(frame(g_station, 0x0800, 100)), 1u);
    // The CRC error and the overrun both count as interface input errors.
    EXPECT_EQ(mib().ifInErrors, 2u);
    // The ioctl gets no length, so the buffer has to have room for the whole block of kStWords
    // counters.
    uint32_t words[kStWords];
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_STATISTICS, (char *)words), 0);
    EXPECT_EQ(words[kStRxCrcErrors], 1u);
    EXPECT_EQ(words[kStRxOverruns], 1u);
    // The two damaged frames are left out of the frame count; just the good one after the recovery
    // is in it.
    EXPECT_EQ(words[kStRxFrames], 1u);
    EXPECT_EQ(words[kStRxAlignmentErrors], 0u);
}

// With the protocol keeping every chain, the pool runs out: frames are dropped, the ring
// keeps its buffers, and reception goes on once the chains come back.
TEST_F(Umac, ClustersExhausted)
{
    up();
    {
        // The lock has a block of its own because inject() takes it again through upCount().
        std::lock_guard<std::mutex> hold(g_upLock);
        g_keep = true;
    }
    Bytes f = frame(g_station, 0x0800, 100);
    for (int k = 0; k < 1000; k++)
        inject(f);
    // The pool has 1024 clusters and 64 stay in the ring, so 960 frames can be kept by the
    // protocol. The other 40 of the 1000 are dropped and counted as discards.
    EXPECT_EQ(upCount(), 1024u - 64u);
    EXPECT_EQ(drv()->rxDrops, 40u);
    EXPECT_EQ(mib().ifInDiscards, 40u);
    // A dropped frame leaves its buffer in the descriptor. A descriptor without a buffer would
    // leave the MAC nowhere to store the next frame.
    for (int k = 0; k < 64; k++)
        EXPECT_NE(drv()->rx.base[k].buffer, 0u);
    // -100 is the fixture's own answer when no chain could be built, which tells an empty pool
    // from a refusal by the driver.
    EXPECT_EQ(send(f), -100); // nothing left to send from either
    {
        // The test owns the kept chains, so it frees them itself. Keeping is switched off under
        // the same lock, so the next frame is freed by the callback again.
        std::lock_guard<std::mutex> hold(g_upLock);
        for (M_BLK_ID m : g_kept)
            m_freem(m);
        g_kept.clear();
        g_keep = false;
    }
    EXPECT_EQ(inject(f), 1u);
    int clusters;
    netPoolOut(&drv()->pool, nullptr, nullptr, &clusters);
    EXPECT_EQ(clusters, 64);
}

// The capture file's records after a dump: {original length, bytes kept} each.
std::vector<std::pair<uint32_t, Bytes>> dumped()
{
    char path[512];
    std::ifstream in(zvkhostPath(PCAP_FILE_NAME, path, sizeof path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string file = s.str();
    std::vector<std::pair<uint32_t, Bytes>> records;
    // A pcap file starts with a 24-byte header, and each record has a 16-byte header whose third
    // word is the number of bytes kept and whose fourth is the original length. With records of 60
    // and 100 bytes the offset goes 24, 40, 100, 116, 216.
    size_t at = 24;
    // A file that is missing or shorter than its header yields no records, so callers see a wrong
    // count and not a read past the end.
    while (file.size() >= 24 && at + 16 <= file.size()) {
        uint32_t h[4];
        memcpy(h, file.data() + at, 16);
        at += 16;
        // A record cut off by the end of the file ends the list and is not returned in part.
        if (at + h[2] > file.size())
            break;
        records.push_back({h[3], Bytes(file.begin() + (long)at, file.begin() + (long)(at + h[2]))});
        at += h[2];
    }
    return records;
}

// What the command line writes on its standard output (its errors dropped).
std::string output(const std::string &command) { return commandRun("(" + command + " 2>/dev/null)").text; }

// Every frame sent and every frame passed up goes to a running capture of interface 1, as the
// wire carries it (padded) and cut to the packet size; frames not passed up do not; the
// filter and the ring's wrap hold for the driver's frames.
TEST_F(Umac, CaptureTakesTheFramesSentAndPassedUp)
{
    up();
    ASSERT_EQ(pcap_set_pkt_size(100), 0);
    ASSERT_EQ(pcap_set_ring_buf_state(1), 0);
    ASSERT_EQ(pcap_start(1, 10), 0);
    Bytes small = frame(kBroadcast, 0x0800, 40, 0x11);
    ASSERT_EQ(send(small), 0);
    // The sent frame is on the wire before the next one is injected, which fixes the order of the
    // two records.
    ASSERT_TRUE(eventually([] { return umacWireQueued() > 0; }));
    Bytes big = frame(g_station, 0x88B5, 200, 0x22);
    EXPECT_EQ(inject(big), 1u);
    // The frame damaged by a CRC error is not passed up, so two records are expected although
    // three frames went through.
    umacModelReceiveFault(0x2000, 1);
    EXPECT_EQ(inject(frame(g_station, 0x88B5, 80, 0x33)), 0u);
    ASSERT_EQ(pcap_dump(), 0);
    auto records = dumped();
    ASSERT_EQ(records.size(), 2u);
    // The record is compared with the frame as the wire carries it, so the expected bytes get the
    // same zero padding to 60.
    small.resize(60, 0);
    EXPECT_EQ(records[0].first, 60u);
    EXPECT_EQ(records[0].second, small);
    // The record keeps the original length of 200 while its data stops at the packet size of 100.
    EXPECT_EQ(records[1].first, 200u);
    EXPECT_EQ(records[1].second, Bytes(big.begin(), big.begin() + 100));

    // a MAC filter: only the frames to or from that address; two slots, the oldest written over
    ASSERT_EQ(pcap_set_filter_mac_addr("02:00:00:00:00:77"), 0);
    ASSERT_EQ(pcap_set_filter_state(1), 0);
    ASSERT_EQ(pcap_start(1, 2), 0);
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x78};
    const uint8_t kept[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
    // Sends three frames that match the filter, each followed by one that does not. With two
    // slots, ring mode keeps fills 0x42 and 0x43, and a capture without it keeps 0x41 and 0x42.
    // The lambda returns void, which the ASSERT macros require.
    auto sendThree = [&] {
        for (uint8_t fill : {0x41, 0x42, 0x43}) {
            ASSERT_EQ(send(frame(kept, 0x88B5, 70, fill)), 0);
            ASSERT_EQ(send(frame(other, 0x88B5, 70, 0x50)), 0);
        }
        // Waits until the driver has reclaimed the six frames, so the dump that follows does not
        // race with their transmission.
        ASSERT_TRUE(eventually([this] { return netJobDrain(1) && drv()->tx.consumer == drv()->tx.producer; }));
    };
    sendThree();
    ASSERT_EQ(pcap_dump(), 0);
    records = dumped();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second, frame(kept, 0x88B5, 70, 0x42));
    EXPECT_EQ(records[1].second, frame(kept, 0x88B5, 70, 0x43));
    // the wrapped ring as the network tools read it: Ethernet, oldest first, in time order
    char file[512];
    std::string path = zvkhostPath(PCAP_FILE_NAME, file, sizeof file);
    // Needs capinfos, and tshark further down, on the path of the machine that runs the test.
    // Without them the output is empty and the comparisons fail.
    std::string info = output("capinfos -E -c -o " + path);
    EXPECT_NE(info.find("File encapsulation:  Ethernet"), std::string::npos) << info;
    EXPECT_NE(info.find("Number of packets:   2"), std::string::npos) << info;
    EXPECT_NE(info.find("Strict time order:   True"), std::string::npos) << info;
    // Builds the line expected from tshark: destination, type and payload, separated by tabs. The
    // payload is the 70-byte frame less its 14-byte header, so the two hex digits of the fill come
    // 56 times.
    auto line = [](const char *fill) {
        std::string payload;
        for (int k = 0; k < 56; k++)
            payload += fill;
        return "02:00:00:00:00:77\t0x88b5\t" + payload + "\n";
    };
    EXPECT_EQ(output("tshark -n -r " + path + " -T fields -e eth.dst -e eth.type -e data.data"),
              line("42") + line("43"));
    // without ring mode the capture ends full, keeping the first two
    ASSERT_EQ(pcap_set_ring_buf_state(0), 0);
    ASSERT_EQ(pcap_start(1, 2), 0);
    sendThree();
    // No stop call was made: the state is 0 because the capture ended by itself once its two slots
    // were full. The filter is still on, so just the matching frames took slots.
    EXPECT_EQ(pcap_get_state(), 0);
    ASSERT_EQ(pcap_dump(), 0);
    records = dumped();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second, frame(kept, 0x88B5, 70, 0x41));
    EXPECT_EQ(records[1].second, frame(kept, 0x88B5, 70, 0x42));
    // The fixture does not reset the capture's settings, so they are set here for the tests that
    // run later in the same process.
    pcap_set_ring_buf_state(1);
    pcap_set_filter_state(0);
    pcap_set_pkt_size(1540);
    unlink(path.c_str());
}

// Receives a UDP datagram and an ARP frame and looks at the trailer behind the data, from which
// the driver's checksum routines take the sum worked out during reception. The chains are kept by
// the callback, because the trailer can be read just as long as the chain exists.
TEST_F(Umac, ReceiveTrailerAndFlyByChecksum)
{
    up();
    // a UDP datagram with a right checksum
    Bytes f = frame(g_station, 0x0800, 14 + 20 + 8 + 20);
    uint8_t *ip = f.data() + 14;
    // Clears the 48 bytes of IP packet (20 + 8 + 20), which also zeroes both checksum fields; they
    // have to be zero while the sums are taken.
    memset(ip, 0, 48);
    ip[0] = 0x45;
    ip[2] = 0;
    ip[3] = 48;
    ip[8] = 64;
    ip[9] = 17;
    memcpy(ip + 12, "\x0A\x00\x00\x01\x0A\x00\x00\x02", 8);
    uint8_t *udp = ip + 20;
    udp[1] = 9;
    udp[3] = 9;
    udp[5] = 28;
    for (int k = 0; k < 20; k++)
        udp[8 + k] = (uint8_t)(k * 7);
    // Adds big-endian 16-bit words to a starting sum and folds the carries back in. The starting
    // value lets the pseudo-header's sum run on into the datagram's.
    auto sum = [](const uint8_t *p, int n, uint32_t s) {
        for (int i = 0; i < n; i += 2)
            s += (uint32_t)(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
        while (s >> 16)
            s = (s & 0xFFFF) + (s >> 16);
        return s;
    };
    // The UDP checksum also covers the two addresses, the protocol number 17 and the UDP length
    // 28, which are not part of the datagram's own bytes.
    uint32_t pseudo = sum(ip + 12, 8, 17 + 28);
    uint16_t c = (uint16_t)~sum(udp, 28, pseudo);
    udp[6] = (uint8_t)(c >> 8);
    udp[7] = (uint8_t)c;
    uint16_t h = (uint16_t)~sum(ip, 20, 0);
    ip[10] = (uint8_t)(h >> 8);
    ip[11] = (uint8_t)h;
    {
        std::lock_guard<std::mutex> hold(g_upLock);
        g_keep = true;
    }
    ASSERT_EQ(inject(f), 1u);
    M_BLK_ID m;
    {
        std::lock_guard<std::mutex> hold(g_upLock);
        // Taking the chain out of the list makes the test its owner, so it is freed below with
        // m_freem().
        m = g_kept.back();
        g_kept.clear();
        g_keep = false;
    }
    EXPECT_EQ(FlyByDetect > 0, true);
    // The checksum routines expect the chain to begin at the IP header, so the 14-byte Ethernet
    // header is cut off: 62 - 14 leaves the 48 bytes passed as the length.
    m->mData += 14;
    m->mLen -= 14;
    uint16_t result = 0;
    EXPECT_EQ(flybyInCksum_umac(m, 48, &result), 0);
    // Data summed together with its own correct checksum gives all ones, so 0xFFFF stands for a
    // good packet.
    EXPECT_EQ(result, 0xFFFF);
    EXPECT_EQ(flybyInCksum_umac(m, 48, &result), -1); // the trailer is used once
    EXPECT_EQ(in_rcv_cksum_umac(m, 20), 0); // the header sums to all ones
    m_freem(m);
    // an ARP frame carries no trailer: its two words are cleared
    Bytes arp = frame(kBroadcast, 0x0806, 60, 0xFF);
    {
        std::lock_guard<std::mutex> hold(g_upLock);
        g_keep = true;
    }
    ASSERT_EQ(inject(arp), 1u);
    // Held to the end of the test, which works because nothing below injects a frame or counts the
    // frames passed up.
    std::lock_guard<std::mutex> hold(g_upLock);
    m = g_kept.back();
    g_kept.clear();
    g_keep = false;
    // The trailer starts at the first 4-byte boundary after the data. If the data begins at an
    // address ending in 2, 60 bytes lead to 62, which rounds up to 64. This is worked out before
    // the header is cut off below.
    uint8_t *t = (uint8_t *)(((uintptr_t)m->mData + 60 + 3) & ~(uintptr_t)3);
    EXPECT_EQ(Bytes(t, t + 8), Bytes(8, 0));
    m->mData += 14;
    m->mLen -= 14;
    // With the trailer cleared there is no sum to use, so the routine reports failure and does not
    // hand back a wrong result. The length is 60 - 14 = 46.
    EXPECT_EQ(flybyInCksum_umac(m, 46, &result), -1);
    m_freem(m);
}

// The ones' complement sum of 16-bit words.
uint32_t wordSum(const uint8_t *p, size_t n, uint32_t s = 0)
{
    // An odd last byte counts as the high half of a word whose low half is zero.
    for (size_t i = 0; i < n; i += 2)
        s += (uint32_t)(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
    // Carries above 16 bits are added back in until none is left: 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF. With a length of 0 the pointer is not read and the call merely folds the starting
    // sum.
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return s;
}

// Reads a big-endian 32-bit number. The bytes are widened to unsigned first, as a top byte of 0x80
// or more shifted by 24 would overflow an int.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// A peer's kernel hands the packet wire a TCP stream's data as one super-frame left to the
// device to cut (segmentation offload): the card gets the frames a wire would carry, each
// with its lengths, sequence number and checksums, the data whole and in order; what cannot
// be cut is counted and dropped. A burst longer than the receive ring waits in the MAC for
// its buffers: nothing is lost or counted as a discard.
TEST_F(Umac, OffloadedSuperFramesArriveAsWireFrames)
{
    struct Case {
        const char *what;
        bool v6;
        uint8_t kind; // the offload header's segmentation kind
        size_t data;
        uint16_t mss;
        size_t frames; // 0: dropped
    };
    // The full segment sizes are what a 1500-byte packet leaves after its headers: 1500 - 20 - 32
    // = 1448 for IPv4 and 1500 - 40 - 32 = 1428 for IPv6. The frame count is the data divided by
    // that, rounded up: 4444 bytes make 4 frames and 2863 make 3.
    const Case cases[] = {
        {"IPv4, three full and a part", false, 1, 3 * 1448 + 100, 1448, 4},
        {"IPv4 with ECN, a 44-segment burst", false, 0x81, 44 * 1448, 1448, 44},
        {"IPv6, two and a part", true, 4, 2 * 1428 + 7, 1428, 3},
        {"IPv4, a checksum left to the device only", false, 0, 500, 0, 1},
        {"IPv4 under the IPv6 kind", false, 4, 3000, 1448, 0},
        {"segments too long for the wire", false, 1, 6000, 3000, 0},
    };
    // Set before the load, which builds the ring. With 8 descriptors the 44-segment burst cannot
    // fit at once and has to wait for buffers to come back.
    umacRsize = 8;
    up();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The TCP header takes 32 bytes, 20 and 12 of options, so the data starts at 66 for IPv4
        // and 86 for IPv6.
        const size_t l3 = 14, l4 = l3 + (c.v6 ? 40 : 20), headers = l4 + 32;
        // Ten bytes for the offload header come first, then the Ethernet frame. The buffer starts
        // out zeroed, so the fields not set below are zero.
        Bytes packet(10 + headers + c.data);
        uint8_t *f = packet.data() + 10, *ip = f + l3, *tcp = f + l4;
        memcpy(f, g_station, 6);
        memcpy(f + 6, "\x02\x00\x00\x00\x00\x09", 6);
        f[12] = c.v6 ? 0x86 : 0x08;
        f[13] = c.v6 ? 0xDD : 0x00;
        // Holds the sum of the two addresses alone. Protocol and length are added where it is
        // used, because the length differs between the super-frame and each frame cut from it.
        uint32_t pseudo;
        if (c.v6) {
            ip[0] = 0x60;
            ip[4] = (uint8_t)((headers - l4 + c.data) >> 8);
            ip[5] = (uint8_t)(headers - l4 + c.data);
            ip[6] = 6;
            ip[7] = 64;
            ip[23] = 1;
            ip[39] = 2;
            pseudo = wordSum(ip + 8, 32);
        } else {
            ip[0] = 0x45;
            ip[4] = 0x12; // identification 0x1234
            ip[5] = 0x34;
            ip[6] = 0x40; // don't fragment
            ip[8] = 64;
            ip[9] = 6;
            memcpy(ip + 12, "\xC0\x00\x02\x01\xC0\x00\x02\x02", 8);
            pseudo = wordSum(ip + 12, 8);
            size_t total = headers - l3 + c.data;
            ip[2] = (uint8_t)(total >> 8);
            ip[3] = (uint8_t)total;
            // Taken while the checksum field is still zero. It covers the super-frame's length, so
            // the frames cut from it need a new one.
            uint16_t sum = (uint16_t)~wordSum(ip, 20);
            ip[10] = (uint8_t)(sum >> 8);
            ip[11] = (uint8_t)sum;
        }
        tcp[1] = 0x77;
        tcp[3] = 0x2A;
        // The stream starts at 0xFFFFF000, so the number reaches zero after 4096 bytes, which
        // falls in the third full segment of the IPv4 bursts.
        memcpy(tcp + 4, "\xFF\xFF\xF0\x00", 4); // the sequence number wraps inside the burst
        tcp[12] = 0x80;
        tcp[13] = 0x18 | 0x01 | (c.kind & 0x80); // ACK, PSH, FIN (and CWR with ECN)
        tcp[14] = 0x20;
        // The pattern shifts by one every 251 bytes, so it does not simply repeat every 256 and a
        // segment put in the wrong place is noticed.
        for (size_t k = 0; k < c.data; k++)
            f[headers + k] = (uint8_t)(k * 13 + k / 251);
        // the offload header as the kernel writes it: the pseudo-header's sum in the field
        // and the rest left to the device
        const uint16_t h[5] = {(uint16_t)(1 | c.kind << 8), (uint16_t)headers, c.mss, (uint16_t)l4, 16};
        // Copied in host byte order. The first word carries two one-byte fields: on a
        // little-endian host the low byte, 1, asks for a checksum and the next is the kind. The
        // others are the header length, the segment size, where summing starts and how far from
        // there the checksum lies (16 bytes into the TCP header).
        memcpy(packet.data(), h, sizeof h);
        // Folded but not complemented: the device sums the segment with this value already in the
        // checksum field and then stores the complement.
        uint16_t partial = (uint16_t)wordSum(nullptr, 0, pseudo + 6 + (uint32_t)(headers - l4 + c.data));
        tcp[16] = (uint8_t)(partial >> 8);
        tcp[17] = (uint8_t)partial;

        // g_up is not cleared between cases, so this case's frames are found from this index on.
        size_t start = upCount();
        uint32_t dropped = umacModelWireDropped();
        EXPECT_EQ(umacWirePacket(packet.data(), (int)packet.size()), (int)c.frames);
        ASSERT_TRUE(quiet());
        EXPECT_EQ(umacModelWireDropped(), dropped + (c.frames == 0 ? 1u : 0u));
        // Taken after quiet(), since the receive callback needs the lock to deliver. It is
        // released at the end of each case, before upCount() asks for it again.
        std::lock_guard<std::mutex> hold(g_upLock);
        ASSERT_EQ(g_up.size() - start, c.frames);
        Bytes data;
        for (size_t k = 0; k < c.frames; k++) {
            SCOPED_TRACE(k);
            const Bytes &g = g_up[start + k];
            // Guards the header reads below against a frame that is too short; being an ASSERT, it
            // stops the test there.
            ASSERT_GE(g.size(), headers);
            EXPECT_LE(g.size(), 1514u);
            const uint8_t *gip = g.data() + l3, *gtcp = g.data() + l4;
            // TCP header and data of this frame, which is the length that goes into its
            // pseudo-header.
            size_t segment = g.size() - l4;
            if (c.v6) {
                EXPECT_EQ((size_t)(gip[4] << 8 | gip[5]), segment);
            } else {
                EXPECT_EQ((size_t)(gip[2] << 8 | gip[3]), g.size() - l3);
                // The identification goes up by one per frame from the super-frame's 0x1234, so
                // the third frame carries 0x1236.
                EXPECT_EQ(gip[4] << 8 | gip[5], 0x1234 + (int)k);
                EXPECT_EQ(wordSum(gip, 20), 0xFFFFu);
            }
            EXPECT_EQ(wordSum(gtcp, segment, pseudo + 6 + (uint32_t)segment), 0xFFFFu);
            // Both sides are 32 bits wide, so the expected number wraps to zero just as the
            // stream's does.
            EXPECT_EQ(be32(gtcp + 4), 0xFFFFF000u + (uint32_t)data.size());
            bool last = k + 1 == c.frames;
            // ACK is in each frame, PSH and FIN (0x09) belong to the last and CWR to the first. In
            // the ECN burst the first has 0x90, the middle ones 0x10 and the last 0x19.
            EXPECT_EQ(gtcp[13], 0x10 | (last ? 0x09 : 0) | (k == 0 ? c.kind & 0x80 : 0));
            data.insert(data.end(), g.begin() + (long)headers, g.end());
        }
        if (c.frames > 0) {
            EXPECT_EQ(data, Bytes(f + headers, f + headers + c.data));
        }
    }
    // Checked once after the whole table: waiting in the MAC for a buffer must not count as a loss
    // at any point of the burst.
    EXPECT_EQ(mib().ifInDiscards, 0u);
    EXPECT_EQ(stat(kStRxNoBuffer), 0u);
}

// ---------------------------------------------------------------- PHY and link

// The link settings as PHY register writes, per family: the last value written to
// registers 0, 4 and 9 (-1: not written).
TEST_F(Umac, PhyConfigurationTable)
{
    // The pause setting shows in register 4 as 0x400 for 1, 0xC00 for 2 and 0x800 for 3. Register
    // 9 reads 0x1200 for slave, 0x1A00 for master and 0x200 for automatic. Limited to 100, the
    // driver leaves the pause bits out and writes 0 to register 9; for the 10/100 part it does not
    // write register 9 at all.
    struct Case {
        const char *what;
        UmacPhyFamily family;
        int part;
        uint16_t word;
        int pause, masterSlave;
        int reg0, reg4, reg9;
    } cases[] = {
        {"forced 100 half", UMAC_PHY_B_GIGABIT, 12, 0x0110, 0, 0, 0x2000, -1, -1},
        {"forced 10 full", UMAC_PHY_A_10_100, 30, 0x0000, 0, 0, 0x0100, -1, -1},
        {"auto all, pause 2, slave", UMAC_PHY_B_GIGABIT, 12, 0x1000, 2, 2, 0x1200, 0x1E1 | 0xC00, 0x1200},
        {"auto all, pause 1, master", UMAC_PHY_D, 12, 0x1000, 1, 1, 0x1200, 0x1E1 | 0x400, 0x1A00},
        {"auto all, pause 3, automatic", UMAC_PHY_C, 10, 0x1000, 3, 0, 0x1200, 0x1E1 | 0x800, 0x200},
        {"auto to 100", UMAC_PHY_B_GIGABIT, 12, 0x2000, 2, 2, 0x1200, 0x1E1, 0},
        {"auto on a 10/100 part", UMAC_PHY_A_10_100, 33, 0x1000, 1, 0, 0x1200, 0x1E1 | 0x400, -1},
    };
    up();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        umacModelPhySet(c.family, c.part, 0, 1);
        umacModelPhyWrites(nullptr, 0);
        uint32_t pause = (uint32_t)c.pause, ms = (uint32_t)c.masterSlave, word = c.word;
        drv()->pause = c.pause;
        ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_MASTER_SLAVE, (char *)&ms), 0);
        ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PAUSE, (char *)&pause), 0);
        // Throws away what the two ioctls above wrote, so that the table is compared with the
        // writes of the link configuration alone.
        umacModelPhyWrites(nullptr, 0);
        ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LINK_CONFIG, (char *)&word), 0);
        uint32_t writes[256];
        int n = umacModelPhyWrites(writes, 256);
        // A logged write has the register in its upper half and the value in its lower: 0x00040DE1
        // is 0x0DE1 to register 4. Going through the log in order leaves the last value for each
        // of the 32 registers.
        int last[32];
        for (int &v : last)
            v = -1;
        for (int k = 0; k < n; k++)
            last[writes[k] >> 16] = (int)(writes[k] & 0xFFFF);
        if (c.family == UMAC_PHY_D) // the family's reset at the end
            last[0] &= ~0x8000;
        // For auto-negotiation the whole register is compared. For a forced mode the mask 0x3140
        // keeps the speed, duplex and auto-negotiation bits and disregards the others.
        EXPECT_EQ(last[0] & (c.reg0 == 0x1200 ? 0xFFFF : 0x3140), c.reg0);
        EXPECT_EQ(last[4], c.reg4);
        EXPECT_EQ(last[9], c.reg9);
        // The status is 1 when the driver negotiates and 2 when the mode is forced, which the
        // table shows by register 4 not being written.
        EXPECT_EQ(drv()->port.autoNegStatus, c.reg4 == -1 ? 2 : 1);
    }
    // The fixture sets the address to 0 before the load, so 1 is what the driver found: the
    // address at which the model puts its PHY.
    EXPECT_EQ(g_miiaddr, 1);
}

// Reads back the negotiated mode from the status register of each family: 28 for B and C, 17 for D
// and 24 for A. In 28 the value 0x08 means 100, 0x10 means 10 and 0x80 half duplex, so 0x0090 is
// 10 half. Gigabit half, an unresolved link and an undefined speed share the answer 0 and 1.
TEST_F(Umac, MauTypeTable)
{
    struct Case {
        const char *what;
        UmacPhyFamily family;
        int part;
        int reg;
        uint16_t value;
        uint32_t mau, config;
    } cases[] = {
        {"B gigabit full", UMAC_PHY_B_GIGABIT, 12, 28, 0x0000, 30, 19},
        {"B gigabit half", UMAC_PHY_B_GIGABIT, 12, 28, 0x0080, 0, 1},
        {"B 100 full", UMAC_PHY_B_GIGABIT, 12, 28, 0x0008, 16, 13},
        {"C 10 half", UMAC_PHY_C, 10, 28, 0x0090, 10, 10},
        {"B speed 3", UMAC_PHY_B_GIGABIT, 12, 28, 0x0018, 0, 1},
        {"D gigabit full", UMAC_PHY_D, 12, 17, 0xA800, 30, 19},
        {"D gigabit half", UMAC_PHY_D, 12, 17, 0x8800, 0, 1},
        {"D 100 half", UMAC_PHY_D, 12, 17, 0x4800, 15, 12},
        {"D unresolved", UMAC_PHY_D, 12, 17, 0xA000, 0, 1},
        {"A 100 full", UMAC_PHY_A_10_100, 30, 24, 0x0003, 16, 13},
        {"A 10 full", UMAC_PHY_A_10_100, 30, 24, 0x0001, 11, 11},
    };
    up();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The PHY is put at the address the driver already uses, so the direct call below reads
        // this one.
        umacModelPhySet(c.family, c.part, 0, g_miiaddr);
        umacModelPhyRegisterSet(c.reg, c.value);
        // Neither output is expected to be 99, so a call that leaves one of them unset fails.
        uint32_t mau = 99, config = 99;
        phyGetMauType(umacWindow, &mau, &config);
        EXPECT_EQ(mau, c.mau);
        EXPECT_EQ(config, c.config);
    }
}

// Takes the link down and up again at another speed. The warning and port fields have to follow
// both changes, and the MAC's registers must be right for the new mode without a new load.
TEST_F(Umac, LinkFlap)
{
    up();
    umacModelLink(0);
    ASSERT_TRUE(eventually([] { return state() == kMacStateLinkDown; }));
    uint32_t warning = 0;
    dmGetUint32(cKeyFpWarningCode, &warning, 0);
    EXPECT_EQ(warning, 14u);
    // With no link the port shows the same pair, 0 and 1, that the mode table gives for an
    // unusable mode.
    EXPECT_EQ(drv()->port.mauType, 0u);
    EXPECT_EQ(drv()->port.portConfig, 1u);
    // a frame queued while the link is down leaves once it is up again
    ASSERT_EQ(send(frame(g_station, 0x0800, 100)), 0);
    // Set before the link returns, because the driver reads the resolved mode when it sees the
    // link come up.
    umacModelPhyRegisterSet(28, 0x0008); // 100 full this time
    umacModelLink(1);
    ASSERT_TRUE(eventually([] { return state() == kMacStateHeld; }));
    dmGetUint32(cKeyFpWarningCode, &warning, 0);
    EXPECT_EQ(warning, 0u);
    EXPECT_EQ(drv()->port.mauType, 16u);
    EXPECT_EQ(drv()->port.portConfig, 13u);
    uint32_t control = umacModelRegisterValue(0);
    EXPECT_EQ(control & 0x1801, 0x1801u); // transmit, receive, full duplex
    EXPECT_EQ(control & 0x604, 0x200u); // 10/100 mode
    EXPECT_EQ(umacModelRegisterValue(48) & kInterruptSources, (uint32_t)kInterruptSources);
    // The first two bytes of the station address, the first in the high half; the register must
    // hold them after the link change too.
    EXPECT_EQ(umacModelRegisterValue(24), (uint32_t)(g_station[0] << 8 | g_station[1]));
    EXPECT_EQ(umacModelRegisterValue(68) & 0x500, 0x100u);
    EXPECT_EQ(drv()->txBlocked, 0);
    // The link comes back with the port held, so IP frames pass up just after another port check.
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_PORT_CHECK, nullptr), 0);
    EXPECT_EQ(inject(frame(g_station, 0x0800, 100)), 1u);
    ASSERT_EQ(send(frame(g_station, 0x0800, 100)), 0);
    EXPECT_TRUE(eventually([] { return umacWireQueued() >= 1; }));
}

// Sends one frame with the PHY looped back and follows it by the counters: it has to show up as
// received while the wire stays empty.
TEST_F(Umac, LoopbackTurnsFramesBack)
{
    up();
    char off = 0, on = 1;
    // A request to switch loopback off is refused with an error; the ioctl is used here for
    // switching it on.
    EXPECT_EQ(muxIoctl(cookie_, UMAC_IOC_LOOPBACK, &off), RTOS_EINVAL);
    ASSERT_EQ(muxIoctl(cookie_, UMAC_IOC_LOOPBACK, &on), 0);
    // Bit 0x4000 of PHY register 0 is the standard loopback bit.
    EXPECT_NE(umacModelPhyRegister(0) & 0x4000, 0);
    EXPECT_NE(umacModelRegisterValue(0) & 0x1, 0u);
    // the frame comes back into the MAC, not onto the wire
    uint32_t received = umacModelFramesReceived();
    ASSERT_EQ(send(frame(g_station, 0x0800, 200, 0x3C)), 0);
    EXPECT_TRUE(eventually([&] { return umacModelFramesReceived() == received + 1; }));
    EXPECT_EQ(umacWireQueued(), 0);
}

// ---------------------------------------------------------------- self-test

class UmacSelftest : public Umac {
protected:
    // Loads the device but neither binds a protocol nor starts it, so cookie_ stays null and the
    // fixture's send() is of no use here. Setting obj_ makes TearDown() unload it.
    void loaded()
    {
        obj_ = muxDevLoad(0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr);
        ASSERT_NE(obj_, nullptr);
    }
};

// The self-test sends 96 frames through the loopback and must get as many back. It prints 96 stars
// in one row, and its in-progress flag has to be down again at the end.
TEST_F(UmacSelftest, CleanFramesPass)
{
    loaded();
    uint32_t sent = umacModelFramesSent(), received = umacModelFramesReceived();
    Printed out;
    EXPECT_EQ(umacPerformSelftest(umacWindow), 0);
    std::string text = out.text();
    EXPECT_EQ(umacModelFramesSent() - sent, 96u);
    EXPECT_EQ(umacModelFramesReceived() - received, 96u);
    EXPECT_NE(text.find(std::string(96, '*') + "\n"), std::string::npos);
    EXPECT_EQ(text.find("FAILURE"), std::string::npos);
    EXPECT_NE(text.find("UMAC SelfTest END"), std::string::npos);
    EXPECT_EQ(stInProgress(), 0);
}

// Received data is altered on its way back through the loopback. The self-test has to return
// failure and print its counters and the PHY registers for diagnosis.
TEST_F(UmacSelftest, ChangedWordFails)
{
    loaded();
    umacModelLoopbackCorrupt(200);
    Printed out;
    EXPECT_EQ(umacPerformSelftest(umacWindow), -1);
    std::string text = out.text();
    EXPECT_NE(text.find("selftestTest: ERROR! Packet corruption\n"), std::string::npos);
    EXPECT_NE(text.find("Selftest FAILURE"), std::string::npos);
    EXPECT_EQ(text.find("faking success"), std::string::npos);
    // 96 x 1460 = 140160 = 0x22380. The receive count below is 4 bytes per frame higher, the
    // length of an FCS, and gives 140544 = 0x22500.
    EXPECT_NE(text.find("  g_counter_txbytes(0x22380)\n"), std::string::npos); // 96 x 1460
    EXPECT_NE(text.find("  g_counter_rxbytes(0x22500)\n"), std::string::npos); // 96 x 1464
    // 0x60 is 96: the self-test runs through its whole set of frames and does not stop at the
    // first bad one.
    EXPECT_NE(text.find("  g_counter_rxcorruptpkts(0x60)\n"), std::string::npos);
    EXPECT_NE(text.find("st_dump_registers: PHY register dump\n"), std::string::npos);
}

// No frame comes back, so the self-test has to give up by its timeout. The fixture steps the held
// clock by 10 ms about every millisecond, so the ten seconds take roughly one of real time.
TEST_F(UmacSelftest, SilenceTimesOut)
{
    loaded();
    umacModelLoopbackSilent(1);
    struct timeval start, end;
    ezvgettimeofday(&start, nullptr);
    Printed out;
    EXPECT_EQ(umacPerformSelftest(umacWindow), -1);
    ezvgettimeofday(&end, nullptr);
    EXPECT_TRUE(out.has("selftestTest: Timeout ERROR!\n"));
    // Comparing whole seconds cannot fail a full wait: ten seconds or more apart, the two values
    // differ by at least 10 whatever their fractions.
    EXPECT_GE(end.tv_sec - start.tv_sec, 10);
}

// Runs the self-test against parts it refuses, one it accepts, and no PHY at all. The part number
// is printed in hexadecimal, so part 33 shows as 21.
TEST_F(UmacSelftest, PhyIdentification)
{
    loaded();
    struct Case {
        UmacPhyFamily family;
        int part;
        int result;
        const char *line;
    } cases[] = {
        {UMAC_PHY_D, 11, -1, "only part 12"},
        {UMAC_PHY_A_10_100, 33, -1, "stCheckVersion: ERROR - phyPart = 21\n"},
        {UMAC_PHY_C, 3, 0, "stCheckVersion: PHY family C id\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part);
        umacModelPhySet(c.family, c.part, 0, 1);
        Printed out;
        EXPECT_EQ(umacPerformSelftest(umacWindow), c.result);
        EXPECT_TRUE(out.has(c.line)) << out.text();
    }
    // MII addresses go from 0 to 31, so a PHY at 40 answers at none of them.
    umacModelPhySet(UMAC_PHY_B_GIGABIT, 12, 0, 40); // no PHY at any address
    // Clears the address found in the cases above, so that the self-test has to search for the PHY
    // again.
    g_miiaddr = 0;
    Printed out;
    EXPECT_EQ(umacPerformSelftest(umacWindow), -1);
    EXPECT_TRUE(out.has("umacPerformSelftest: Cannot find PHY address!!!\n"));
}

} // namespace
