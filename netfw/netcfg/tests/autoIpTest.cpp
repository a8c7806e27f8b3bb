// Auto IP's rules: the MAC-seeded addresses, the run's schedule in ticks (probes, the
// announcement, conflicts and the pause after ten tries), what counts as a conflict or a
// sensed source, and the records of a packet-filter read cut anywhere.
#include <arpa/inet.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoIpInternal.h"
#include "bpfLib.h"

namespace {

constexpr int kRate = 100;
const uint8_t kMac[6] = {0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};
const uint8_t kOtherMac[6] = {0x02, 0x00, 0x99, 0x98, 0x97, 0x96};

uint32_t ip(const char *text) { return inet_addr(text); }
std::string text(uint32_t address)
{
    in_addr a = {address};
    return inet_ntoa(a);
}

int g_rand;
int fixedRand() { return g_rand; }

TEST(AutoIpAddress, TheGeneratorIsSeededByTheMacAndAvoidsTheStoredAddress)
{
    uint32_t state = 0;
    std::vector<int> first;
    for (int i = 0; i < 4; i++)
        first.push_back(autoIpRand(&state));
    EXPECT_EQ(first, (std::vector<int>{0, 21469, 9989, 22118}));

    EXPECT_EQ(autoIpSeed(kMac), 0x0A0B0C0Du);
    uint32_t a = autoIpSeed(kMac), b = autoIpSeed(kMac), other = autoIpSeed(kOtherMac);
    uint32_t address = autoIpNewAddress(&a, 0);
    EXPECT_EQ(text(address), "169.254.245.221");
    EXPECT_EQ(autoIpNewAddress(&b, 0), address) << "the same card draws the same address";
    EXPECT_NE(autoIpNewAddress(&other, 0), address);
    uint32_t again = autoIpSeed(kMac);
    EXPECT_NE(autoIpNewAddress(&again, address), address) << "the stored address is drawn again";

    std::set<uint32_t> seen;
    uint32_t s = 1;
    for (int i = 0; i < 5000; i++) {
        uint32_t h = ntohl(autoIpNewAddress(&s, 0));
        ASSERT_EQ(h & 0xFFFF0000u, 0xA9FE0000u);
        ASSERT_GE((h >> 8) & 0xFF, 1u);
        ASSERT_LE((h >> 8) & 0xFF, 254u);
        seen.insert(h);
    }
    EXPECT_GT(seen.size(), 4000u);
}

// A run driven step by step: the actions in order and the ticks at each, a conflict planted
// before a step when conflictAt says so.
struct Timeline {
    std::vector<AutoIpAction> actions;
    std::vector<long> at; // ticks when each action happened
    std::vector<uint32_t> claims; // the claim at each probe
    long ticks = 0;
};

bool never(int, const AutoIpRun &) { return false; }

template <class F> Timeline drive(AutoIpRun &run, F conflictAt, int maxSteps = 200)
{
    Timeline t;
    for (int step = 0; step < maxSteps; step++) {
        if (conflictAt(step, run))
            run.conflicts = 1;
        AutoIpStep s = autoIpStep(run, kRate, fixedRand);
        if (s.action != AutoIpAction::None) {
            t.actions.push_back(s.action);
            t.at.push_back(t.ticks);
            if (s.action == AutoIpAction::Probe)
                t.claims.push_back(run.claim);
        }
        if (s.action == AutoIpAction::Configure || s.action == AutoIpAction::Legacy)
            break;
        t.ticks += s.ticks;
    }
    return t;
}

TEST(AutoIpSchedule, ThreeProbesAnAnnouncementThenTheAddressInAboutSixSeconds)
{
    using A = AutoIpAction;
    for (int r : {0, 1 << 20}) {
        g_rand = r;
        AutoIpRun run;
        run.randState = autoIpSeed(kMac);
        Timeline t = drive(run, never);
        ASSERT_EQ(t.actions, (std::vector<A>{A::Probe, A::Probe, A::Probe, A::Announce, A::Configure}));
        long shortest = 0 + 134 + 134 + 200 + 100, longest = 100 + 150 + 150 + 200 + 100;
        EXPECT_GE(t.at.back(), shortest);
        EXPECT_LE(t.at.back(), longest);
        EXPECT_GE(t.at[1] - t.at[0], 134);
        EXPECT_LE(t.at[1] - t.at[0], 150);
        EXPECT_EQ(t.at[3] - t.at[2], 200);
        EXPECT_EQ(t.at[4] - t.at[3], 100);
        EXPECT_EQ(t.claims[0], t.claims[2]);
        EXPECT_TRUE(autoIpLinkLocal(run.claim));
        EXPECT_EQ(run.state, 0);
        EXPECT_EQ(run.tries, 0);
    }
}

TEST(AutoIpSchedule, TheStoredAddressIsProbedFirstUnlessADuplicateStartedTheRun)
{
    struct Case {
        const char *stored;
        int source;
        bool reused;
    } cases[] = {
        {"169.254.7.9", 2, true},
        {"169.254.7.9", 1, false},
        {"10.1.2.3", 2, false},
        {"0.0.0.0", 2, false},
    };
    for (const Case &c : cases) {
        g_rand = 0;
        AutoIpRun run;
        run.randState = autoIpSeed(kMac);
        run.stored = ip(c.stored);
        run.source = c.source;
        Timeline t = drive(run, never);
        ASSERT_FALSE(t.claims.empty());
        EXPECT_EQ(t.claims[0] == ip(c.stored), c.reused) << c.stored << " source " << c.source;
    }
}

TEST(AutoIpSchedule, AConflictChoosesAnotherAddressAndAfterTenTriesEachWaitsAMinute)
{
    g_rand = 0;
    AutoIpRun run;
    run.randState = autoIpSeed(kMac);
    // Step 0 is the start, 1 the first probe, 2 the second: a conflict heard before it.
    Timeline once = drive(run, [](int step, const AutoIpRun &) { return step == 2; });
    ASSERT_GE(once.claims.size(), 4u);
    EXPECT_NE(once.claims[0], once.claims[2]) << "a conflict keeps the address";
    EXPECT_EQ(once.actions.back(), AutoIpAction::Configure);
    EXPECT_LT(once.at.back(), 20 * kRate);

    // A conflict after every first probe: no pause until more than ten addresses were tried,
    // then a minute before each new address.
    AutoIpRun busy;
    busy.randState = autoIpSeed(kMac);
    Timeline t = drive(
        busy, [](int, const AutoIpRun &r) { return r.state == 2; }, 80);
    std::vector<long> gaps;
    for (size_t i = 1; i < t.at.size(); i++)
        gaps.push_back(t.at[i] - t.at[i - 1]);
    size_t firstPause = 0;
    while (firstPause < gaps.size() && gaps[firstPause] < 60 * kRate)
        firstPause++;
    ASSERT_LT(firstPause, gaps.size()) << "no pause after ten tries";
    EXPECT_EQ(firstPause, 9u) << "the pause comes before the eleventh address";
    for (size_t i = firstPause; i < gaps.size(); i++)
        EXPECT_GE(gaps[i], 60 * kRate) << "gap " << i;
}

// A run whose ARP watch could not bind heard nothing: it takes no address, probes the same one
// again a minute later, and takes it once a watch is bound.
TEST(AutoIpSchedule, WithoutAnArpWatchTheAddressIsProbedAgainAMinuteLaterAndNotTaken)
{
    using A = AutoIpAction;
    constexpr int kRetry = 60;
    g_rand = 0;
    AutoIpRun run;
    run.randState = autoIpSeed(kMac);
    Timeline t;
    int configures = 0;
    for (int step = 0; step < 60 && t.actions.size() < 16; step++) {
        bool watched = configures == 2; // two runs unheard, then the watch binds
        AutoIpStep s = autoIpStep(run, kRate, fixedRand);
        if (s.action == A::Configure && !watched) {
            configures++;
            s = autoIpUnwatched(run, s, kRate, kRetry);
        }
        if (s.action != A::None) {
            t.actions.push_back(s.action);
            t.at.push_back(t.ticks);
            if (s.action == A::Probe)
                t.claims.push_back(run.claim);
        }
        if (s.action == A::Configure)
            break;
        t.ticks += s.ticks;
    }
    std::vector<A> series = {A::Probe, A::Probe, A::Probe, A::Announce};
    std::vector<A> expected;
    for (int i = 0; i < 3; i++)
        expected.insert(expected.end(), series.begin(), series.end());
    expected.push_back(A::Configure);
    ASSERT_EQ(t.actions, expected);
    for (uint32_t claim : t.claims)
        EXPECT_EQ(claim, t.claims[0]) << "an address heard by nobody is probed again";
    EXPECT_EQ(run.claim, t.claims[0]);
    for (size_t series0 : {4u, 8u}) {
        long gap = t.at[series0] - t.at[series0 - 1];
        EXPECT_GE(gap, (kRetry + 1) * kRate) << "the retry after the announcement";
        EXPECT_LE(gap, (kRetry + 2) * kRate);
    }
    // Other steps pass unchanged.
    AutoIpRun other;
    AutoIpStep probe = autoIpUnwatched(other, {A::Probe, 140}, kRate, kRetry);
    EXPECT_EQ(probe.action, A::Probe);
    EXPECT_EQ(probe.ticks, 140);
}

// ---------------------------------------------------------------- frames

std::vector<uint8_t> arp(const uint8_t mac[6], const char *sender, const char *target)
{
    std::vector<uint8_t> p(kArpPacketSize);
    uint32_t t = ip(target);
    autoIpArpPacket(p.data(), mac, ip(target), false);
    uint32_t s = ip(sender);
    memcpy(p.data() + 14, &s, 4);
    memcpy(p.data() + 24, &t, 4);
    return p;
}

TEST(AutoIpFrames, TheProbeAndTheAnnouncementAreArpRequests)
{
    uint8_t probe[kArpPacketSize], announce[kArpPacketSize];
    uint32_t claim = ip("169.254.9.8");
    autoIpArpPacket(probe, kMac, claim, false);
    autoIpArpPacket(announce, kMac, claim, true);
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
    EXPECT_EQ(memcmp(probe, head, 8), 0);
    EXPECT_EQ(memcmp(probe + 8, kMac, 6), 0);
    const uint8_t zero[10] = {};
    EXPECT_EQ(memcmp(probe + 14, zero, 4), 0) << "a probe's sender is 0.0.0.0";
    EXPECT_EQ(memcmp(probe + 18, zero, 6), 0);
    EXPECT_EQ(memcmp(probe + 24, &claim, 4), 0);
    EXPECT_EQ(memcmp(announce + 14, &claim, 4), 0);
    EXPECT_EQ(memcmp(announce + 24, &claim, 4), 0);
    // The card's own frames never count against it.
    EXPECT_FALSE(autoIpArpConflict(probe, sizeof probe, claim, kMac));
    EXPECT_FALSE(autoIpArpConflict(announce, sizeof announce, claim, kMac));
}

TEST(AutoIpFrames, WhatCountsAsAConflict)
{
    struct Case {
        const char *what;
        const uint8_t *mac;
        const char *sender, *target;
        size_t cut;
        bool conflict;
    } cases[] = {
        {"another host announces the claim", kOtherMac, "169.254.9.8", "169.254.9.8", 0, true},
        {"another host uses it towards a third", kOtherMac, "169.254.9.8", "169.254.1.1", 0, true},
        {"another host probes for it", kOtherMac, "0.0.0.0", "169.254.9.8", 0, true},
        {"a probe for another address", kOtherMac, "0.0.0.0", "169.254.9.7", 0, false},
        {"an ordinary request for it", kOtherMac, "169.254.3.3", "169.254.9.8", 0, false},
        {"a routable sender with the same low octets", kOtherMac, "10.0.9.8", "10.0.0.1", 0, false},
        {"the card's own announcement", kMac, "169.254.9.8", "169.254.9.8", 0, false},
        {"a short packet", kOtherMac, "169.254.9.8", "169.254.9.8", 27, false},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> p = arp(c.mac, c.sender, c.target);
        size_t length = c.cut != 0 ? c.cut : p.size();
        EXPECT_EQ(autoIpArpConflict(p.data(), length, ip("169.254.9.8"), kMac), c.conflict) << c.what;
    }
    std::vector<uint8_t> p = arp(kOtherMac, "169.254.9.8", "169.254.9.8");
    EXPECT_FALSE(autoIpArpConflict(p.data(), p.size(), 0, kMac)) << "no claim, no conflict";
}

// A captured record of a frame of type type whose payload is payload.
std::vector<uint8_t> record(uint16_t type, const std::vector<uint8_t> &payload)
{
    BpfRecordHeader h = {};
    h.headerLength = sizeof h;
    h.linkHeaderLength = 14;
    h.captureLength = (uint32_t)(14 + payload.size());
    h.frameLength = h.captureLength;
    h.frameType = type;
    std::vector<uint8_t> r(sizeof h);
    memcpy(r.data(), &h, sizeof h);
    r.resize(r.size() + 14, 0);
    r.insert(r.end(), payload.begin(), payload.end());
    r.resize(BPF_WORDALIGN(r.size()), 0);
    return r;
}

std::vector<uint8_t> ipv4From(const char *source, size_t length = 20)
{
    std::vector<uint8_t> p(length, 0);
    p[0] = 0x45;
    uint32_t s = ip(source);
    if (length >= 16)
        memcpy(p.data() + 12, &s, 4);
    return p;
}

TEST(AutoIpFrames, TheSensedSourcesByKind)
{
    struct Case {
        uint16_t type;
        std::vector<uint8_t> payload;
        SenseSource kind;
    } cases[] = {
        {0x0800, ipv4From("10.4.5.6"), SenseSource::Routable},
        {0x0800, ipv4From("169.254.3.4"), SenseSource::LinkLocal},
        {0x0800, ipv4From("192.0.0.192"), SenseSource::None},
        {0x0800, ipv4From("0.0.7.7"), SenseSource::None},
        {0x0800, ipv4From("0.5.7.7"), SenseSource::Routable},
        {0x0800, ipv4From("10.4.5.6", 19), SenseSource::None},
        {0x0806, arp(kOtherMac, "10.9.9.9", "10.9.9.1"), SenseSource::Routable},
        {0x0806, arp(kOtherMac, "169.254.2.2", "169.254.9.1"), SenseSource::LinkLocal},
        {0x0806, arp(kOtherMac, "0.0.0.0", "169.254.9.1"), SenseSource::None},
        {0x86DD, ipv4From("10.4.5.6", 40), SenseSource::None},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> r = record(c.type, c.payload);
        size_t at = 0;
        AutoIpRecord rec;
        ASSERT_TRUE(autoIpNextRecord(r.data(), r.size(), &at, &rec));
        EXPECT_EQ(autoIpSenseSource(rec), c.kind) << std::hex << c.type;
    }
}

// The frames heard until the fall back, counted by kind, choose the kind of default address.
TEST(AutoIpFrames, TheSensedFramesChooseTheKindOfDefaultAddress)
{
    struct Case {
        int routable, linkLocal, legacy, zeroNet;
        uint32_t kind;
    } cases[] = {
        {5, 5, 0, 0, 1}, // equal counts favour Auto IP
        {6, 5, 0, 0, 2}, {0, 0, 0, 0, 1},
        {1, 0, 0, 0, 2}, {5, 5, 3, 3, 1}, // frames of the legacy address and of 0.0.x.x are not counted
        {0, 1, 4, 0, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<uint8_t>> heard;
        for (int i = 0; i < c.routable; i++)
            heard.push_back(
                record(i % 2 ? 0x0800 : 0x0806, i % 2 ? ipv4From("10.1.0.7") : arp(kOtherMac, "10.1.0.8", "10.1.0.1")));
        for (int i = 0; i < c.linkLocal; i++)
            heard.push_back(record(0x0800, ipv4From("169.254.8.9")));
        for (int i = 0; i < c.legacy; i++)
            heard.push_back(record(0x0800, ipv4From("192.0.0.192")));
        for (int i = 0; i < c.zeroNet; i++)
            heard.push_back(record(0x0806, arp(kOtherMac, "0.0.3.3", "10.1.0.1")));
        int routable = 0, linkLocal = 0;
        for (const std::vector<uint8_t> &r : heard) {
            size_t at = 0;
            AutoIpRecord rec;
            ASSERT_TRUE(autoIpNextRecord(r.data(), r.size(), &at, &rec));
            SenseSource kind = autoIpSenseSource(rec);
            routable += kind == SenseSource::Routable;
            linkLocal += kind == SenseSource::LinkLocal;
        }
        EXPECT_EQ(autoIpSensedKind(routable, linkLocal), c.kind)
            << c.routable << " routable, " << c.linkLocal << " link-local, " << c.legacy << " legacy, " << c.zeroNet
            << " from 0.0.x.x";
    }
}

TEST(AutoIpFrames, EveryWholeRecordOfAReadIsTakenAndNoReadPassesItsEnd)
{
    std::vector<uint8_t> read;
    std::vector<std::vector<uint8_t>> payloads = {ipv4From("10.0.0.1"), arp(kOtherMac, "169.254.1.2", "169.254.1.3"),
                                                  ipv4From("10.0.0.3", 33)};
    std::vector<size_t> ends; // where each record's bytes end, before its padding
    for (auto &p : payloads) {
        std::vector<uint8_t> r = record(p.size() == kArpPacketSize ? 0x0806 : 0x0800, p);
        ends.push_back(read.size() + sizeof(BpfRecordHeader) + 14 + p.size());
        read.insert(read.end(), r.begin(), r.end());
    }
    // Cut at every length: exactly the records wholly inside are taken, each with its payload.
    for (size_t cut = 0; cut <= read.size(); cut++) {
        std::vector<uint8_t> part(read.begin(), read.begin() + (long)cut);
        size_t at = 0, n = 0;
        AutoIpRecord rec;
        while (autoIpNextRecord(part.data(), part.size(), &at, &rec)) {
            ASSERT_LT(n, payloads.size());
            ASSERT_EQ(rec.length, payloads[n].size());
            EXPECT_EQ(memcmp(rec.data, payloads[n].data(), rec.length), 0);
            n++;
        }
        size_t expected = 0;
        while (expected < ends.size() && ends[expected] <= cut)
            expected++;
        EXPECT_EQ(n, expected) << "cut " << cut;
    }
    // Lengths that lie: a header length past the read, a capture past it, a link header
    // longer than the capture.
    for (int field : {16, 8, 20}) {
        std::vector<uint8_t> bad = record(0x0800, ipv4From("10.0.0.1"));
        uint32_t v = field == 20 ? 100u : 0x7FFFFFF0u;
        memcpy(bad.data() + field, &v, 4);
        size_t at = 0;
        AutoIpRecord rec;
        EXPECT_FALSE(autoIpNextRecord(bad.data(), bad.size(), &at, &rec)) << "field " << field;
    }
}

} // namespace
