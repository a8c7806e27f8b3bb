// The responder core on a fake platform with a stepped clock: probing and announcing times,
// the tie-break, conflicts and next names, known answers, QU and legacy unicast answers, NSEC,
// goodbyes, the wrap of the time base, malformed messages, the name helpers.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakePlatform.h"
#include "mdnsCore.h"

namespace {

// The core reports through plain function pointers, so what the callbacks saw is gathered at file
// scope. SetUp clears all of it, otherwise one test's statuses would count in the next.
std::vector<MdnsStatus> gInitStatuses;
std::vector<std::pair<MdnsServiceSet *, MdnsStatus>> gServiceStatuses;
std::vector<std::pair<MdnsRecord *, MdnsStatus>> gRecordStatuses;
bool gRenameOnConflict = false;
std::string gHostOnConflict;

// With gHostOnConflict empty the callback leaves hostLabel alone, and the core's own numbered
// label stands. A name put there is written straight into the core while the conflict is being
// reported, which is how an owner overrides the numbering.
void initCallback(MdnsCore *core, MdnsStatus s)
{
    gInitStatuses.push_back(s);
    if (s == MDNS_ERR_NAME_CONFLICT && !gHostOnConflict.empty())
        MakeDomainLabelFromLiteralString(&core->hostLabel, gHostOnConflict.c_str());
}
// The status is recorded before the rename, since reregistering works on the same set from inside
// the callback. The null third argument passes no new name, so the core makes the next numbered
// one.
void serviceCallback(MdnsCore *core, MdnsServiceSet *set, MdnsStatus s)
{
    gServiceStatuses.push_back({set, s});
    if (s == MDNS_ERR_NAME_CONFLICT && gRenameOnConflict)
        mDNS_RenameAndReregisterService(core, set, nullptr);
}
void recordCallback(MdnsCore *, MdnsRecord *r, MdnsStatus s) { gRecordStatuses.push_back({r, s}); }

// The sum is made in 64 bits because a time near the top plus a step would overflow int32_t. The
// modulus means 0x7fffffff itself does not occur as a time: 0x7fffffff - 300 plus 300 gives 0,
// plus 301 gives 1.
int32_t wrapAdd(int32_t t, int32_t d) { return (int32_t)(((int64_t)t + d) % 0x7fffffff); }

// A label holds its length in byte 0 and its text from byte 1, with no terminator to rely on, so
// the string is built from the count.
std::string label(const MdnsLabel &l) { return std::string((const char *)l.c + 1, l.c[0]); }

class CoreTest : public ::testing::Test {
protected:
    FakePlatform fake;
    // The core, the set and the subtype records belong to the fixture, as the core works with the
    // caller's set until it is released. They outlive the test body and are still there when
    // TearDown makes the core exit.
    std::unique_ptr<MdnsCore> core{new MdnsCore()};
    MdnsServiceSet set{};
    MdnsRecord subtypes[2]{};

    // Only the shared state is reset here. The core is not initialised until the test calls
    // start(), so that each test can pick its own start time and number of IPv6 addresses.
    void SetUp() override
    {
        gFake = &fake;
        gInitStatuses.clear();
        gServiceStatuses.clear();
        gRecordStatuses.clear();
        gRenameOnConflict = false;
        gHostOnConflict.clear();
    }
    // The clock and the address count are put in the fake before mDNS_Init, so the core starts
    // from them. The core is zeroed first because it is a plain structure with no constructor work
    // to depend on.
    void start(int32_t at = 5000, int v6 = 0)
    {
        fake.now = at;
        fake.v6Count = v6;
        memset(core.get(), 0, sizeof *core);
        ASSERT_EQ(mDNS_Init(core.get(), &fake, nullptr, 0, 1, initCallback, nullptr), MDNS_OK);
    }
    void TearDown() override
    {
        // A test that has already made the core exit, such as the one for the exit goodbyes, must
        // not do it twice. The exit still uses the fake, so gFake is cleared last.
        if (core->initialised)
            mDNS_FinalExit(core.get());
        EXPECT_EQ(fake.locks, fake.unlocks) << "the lock is left as it was found";
        gFake = nullptr;
    }
    // Runs the core for ms milliseconds of the stepped clock.
    void run(int32_t ms)
    {
        // Steps from one deadline of the core to the next instead of millisecond by millisecond,
        // so 1200 s of waiting costs few turns. Work is done at the very time it falls due, which
        // lets tests compare intervals exactly.
        int32_t left = ms;
        while (left > 0) {
            int32_t next = mDNS_Execute(core.get());
            int32_t d = mDNS_TimeUntil(core.get(), next);
            // A deadline that is due now or already past gives 0 or less; without at least 1 ms of
            // progress the loop would not end.
            if (d < 1)
                d = 1;
            // The last step is cut short so that the clock stops exactly ms later, even when the
            // next deadline lies beyond.
            if (d > left)
                d = left;
            fake.now = wrapAdd(fake.now, d);
            left -= d;
        }
        // Work falling due on the final millisecond is still done. With run(0) the loop is skipped
        // and this is the single turn the core gets.
        mDNS_Execute(core.get());
    }
    // Registers the set with the subtypes asked for, at most the two that have a name and a record
    // here. Probing has merely been scheduled on return; nothing is established until the test
    // runs the clock.
    void registerPrinter(const char *name = "Printer [A1B2C3]", int subtypeCount = 0)
    {
        MdnsLabel l;
        MakeDomainLabelFromLiteralString(&l, name);
        MdnsName type, domain;
        MakeDomainNameFromDNSNameString(&type, "_ipp._tcp");
        MakeDomainNameFromDNSNameString(&domain, "local.");
        const char *names[2] = {"_universal._sub._ipp._tcp", "_ePCL._sub._ipp._tcp"};
        for (int i = 0; i < subtypeCount; i++) {
            mDNS_SetupResourceRecord(&subtypes[i], nullptr, 0, 0, MDNS_TYPE_ANY, 4500, 0, nullptr, nullptr);
            MakeDomainNameFromDNSNameString(&subtypes[i].name, names[i]);
        }
        // TXT data is a row of strings, each led by its length: 6 and "txtvs1", then 4 and "qtot",
        // 12 bytes in all. The tie-break test repeats these bytes and depends on their being
        // equal.
        const uint8_t txt[] = {6, 't', 'x', 't', 'v', 's', '1', 4, 'q', 't', 'o', 't'};
        ASSERT_EQ(mDNS_RegisterService(core.get(), &set, &l, &type, &domain, nullptr, htons631(), txt, sizeof txt,
                                       subtypeCount > 0 ? subtypes : nullptr, (uint32_t)subtypeCount, 0,
                                       serviceCallback, &set, 0),
                  MDNS_OK);
    }
    // Swaps the two bytes by hand, which gives network order on a little-endian host: 631 is
    // 0x0277 and becomes 0x7702. The shift binds before the mask, and the mask drops what went
    // past 16 bits.
    static uint16_t htons631() { return (uint16_t)((631 >> 8) | (631 << 8 & 0xFF00)); }
    // Hands the core one datagram as if from 10.77.0.lastByte. The source port is given in host
    // order and swapped here; 5353 marks another mDNS host, while a different port such as 40000
    // marks a legacy querier. The core handles it during the call, but an answer it chooses to
    // delay needs a run() afterwards.
    void feed(const std::vector<uint8_t> &m, uint16_t sourcePort = 5353, uint8_t lastByte = 2)
    {
        MdnsAddr src{};
        src.family = 4;
        const uint8_t a[4] = {10, 77, 0, lastByte};
        memcpy(src.bytes, a, 4);
        MdnsAddr dst{};
        dst.family = 4;
        uint16_t p = (uint16_t)((sourcePort >> 8) | (sourcePort << 8));
        mDNSCoreReceive(core.get(), m.data(), m.data() + m.size(), &src, p, &dst, htonsPort(), 2);
    }
    static uint16_t htonsPort() { return (uint16_t)((5353 >> 8) | (5353 << 8 & 0xFF00)); }
    // Takes an index into the fake's list of sends, normally its size noted before the step under
    // test. The index loses its meaning if the list is cleared in between.
    std::vector<Msg> sentSince(size_t from)
    {
        std::vector<Msg> out;
        for (size_t i = from; i < fake.sent.size(); i++)
            out.push_back(decode(fake.sent[i].bytes));
        return out;
    }
    // Returns the first match, or null. The pointer leads into the vector passed in, so the
    // decoded message must live as long as the result is used. An empty name matches a record of
    // that type under any name.
    static const Rr *find(const std::vector<Rr> &rrs, uint16_t type, const std::string &name = "")
    {
        for (auto &r : rrs)
            if (r.type == type && (name.empty() || r.name == name))
                return &r;
        return nullptr;
    }
};

constexpr const char *kInstance = "Printer [A1B2C3]._ipp._tcp.local.";
constexpr const char *kHost = "ZAVa1b2c3.local.";

// ---------------------------------------------------------------- probing and announcing

TEST_F(CoreTest, ProbesThreeTimesAQuarterSecondApartThenAnnouncesTwiceASecondApart)
{
    // The first probe goes after a delay below 250 ms, so the second announcement comes at 249 +
    // 750 + 1000 = 1999 ms at the latest. Running 4000 ms leaves about two seconds in which a
    // surplus announcement would show.
    start();
    int32_t t0 = fake.now;
    registerPrinter();
    run(4000);
    std::vector<int32_t> probes, announcements;
    for (auto &s : fake.sent) {
        Msg m = decode(s.bytes);
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(s.port, 5353);
        // Probes and announcements are told apart by where the instance name stands: in a question
        // of type ANY for a probe, as an SRV answer for an announcement. Messages that concern
        // just the host name match neither and are passed over.
        if (find(m.questions, MDNS_TYPE_ANY, kInstance) != nullptr) {
            probes.push_back(s.at - t0);
            const Rr *q = find(m.questions, MDNS_TYPE_ANY, kInstance);
            EXPECT_EQ(q->rrclass, 0x8001) << "probes ask for unicast answers";
            EXPECT_NE(find(m.authority, MDNS_TYPE_SRV, kInstance), nullptr) << "the proposal is in the authority";
            EXPECT_NE(find(m.authority, MDNS_TYPE_TXT, kInstance), nullptr);
            EXPECT_EQ(m.flags, 0);
        } else if (find(m.answers, MDNS_TYPE_SRV, kInstance) != nullptr) {
            announcements.push_back(s.at - t0);
            // 0x8400 is the response bit with the authoritative bit; a probe is a query and has
            // flags 0.
            EXPECT_EQ(m.flags, 0x8400);
            const Rr *ptr = find(m.answers, MDNS_TYPE_PTR, "_ipp._tcp.local.");
            ASSERT_NE(ptr, nullptr);
            EXPECT_EQ(ptr->target, kInstance);
            EXPECT_EQ(ptr->rrclass, 1) << "shared records carry no cache-flush bit";
            EXPECT_EQ(ptr->ttl, 4500u);
            const Rr *srv = find(m.answers, MDNS_TYPE_SRV, kInstance);
            // The value is the one the probe's question has, but in a record the top bit of the
            // class means cache flush, not a wish for a unicast answer. It belongs on records with
            // a single owner, like this SRV.
            EXPECT_EQ(srv->rrclass, 0x8001);
            EXPECT_EQ(srv->ttl, 120u);
            EXPECT_EQ(srv->target, kHost);
            // SRV data begins with priority and weight, two bytes each, so the port is in bytes 4
            // and 5, high byte first: 0x02 and 0x77 make 631.
            EXPECT_EQ(srv->rdata[4] << 8 | srv->rdata[5], 631);
            const Rr *en = find(m.answers, MDNS_TYPE_PTR, "_services._dns-sd._udp.local.");
            ASSERT_NE(en, nullptr);
            EXPECT_EQ(en->target, "_ipp._tcp.local.");
        }
    }
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_GE(probes[0], 0);
    EXPECT_LT(probes[0], 250);
    EXPECT_EQ(probes[1] - probes[0], 250);
    EXPECT_EQ(probes[2] - probes[1], 250);
    ASSERT_EQ(announcements.size(), 2u);
    EXPECT_EQ(announcements[0] - probes[2], 250);
    EXPECT_EQ(announcements[1] - announcements[0], 1000);
}

TEST_F(CoreTest, HostAddressesAreProbedAndAnnouncedPerInterfaceAddress)
{
    start(5000, 2);
    run(3000);
    int a = 0, aaaa = 0;
    size_t v6sends = 0;
    for (auto &s : fake.sent) {
        Msg m = decode(s.bytes);
        if (s.to.family == 6) {
            v6sends++;
            // The IPv6 group of mDNS is ff02::fb, recognised here by its first and last bytes.
            EXPECT_EQ(s.to.bytes[0], 0xFF);
            EXPECT_EQ(s.to.bytes[15], 0xFB);
        }
        // Probes are skipped, so the counts below cover announcements alone.
        if (m.flags != 0x8400)
            continue;
        for (auto &r : m.answers) {
            a += r.type == MDNS_TYPE_A && r.name == kHost;
            aaaa += r.type == MDNS_TYPE_AAAA && r.name == kHost;
        }
    }
    EXPECT_EQ(a, 4) << "two announcements on each family";
    EXPECT_EQ(aaaa, 8) << "two addresses, two announcements, two families";
    // Each IPv4 send must be matched by one IPv6 send, making the IPv6 ones half of the total.
    // Sending once for each of the two IPv6 addresses would give two thirds and fail.
    EXPECT_EQ(v6sends * 2, fake.sent.size()) << "once on IPv4 and once on IPv6, not once per address";
}

// The time base counts modulo 0x7fffffff: probing and announcing go on across the wrap.
TEST_F(CoreTest, ProbingAndAnnouncingCarryOnAcrossTheWrapOfTheTimeBase)
{
    // The first probe goes within 250 ms and the second 250 ms later, so a wrap after 300 ms falls
    // in the middle of the start-up sequence. After 4000 ms the clock should read 3700.
    start(0x7fffffff - 300);
    registerPrinter();
    run(4000);
    int probes = 0, announcements = 0;
    for (auto &s : fake.sent) {
        Msg m = decode(s.bytes);
        probes += find(m.questions, MDNS_TYPE_ANY, kInstance) != nullptr;
        announcements += find(m.answers, MDNS_TYPE_SRV, kInstance) != nullptr && m.flags == 0x8400;
    }
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(announcements, 2);
    EXPECT_LT(fake.now, 10000) << "the clock wrapped";
}

// ---------------------------------------------------------------- tie-break and conflicts

struct TieCase {
    const char *what;
    uint16_t theirPort; // their proposal: our TXT and an SRV of this port and target
    const char *theirTarget;
    bool weDefer;
};

class TieBreak : public CoreTest, public ::testing::WithParamInterface<TieCase> {};

// Both sides propose the same TXT, so the SRV data decides, compared byte by byte. Port 632 is
// 0x0278 against our 0x0277, hence later. With equal ports the target's length byte comes next:
// "other" has 5 against our 9 and is earlier although 'o' sorts after 'Z', while the label of 11
// bytes is later.
TEST_P(TieBreak, TheLexicographicallyLaterProposalWins)
{
    start();
    registerPrinter();
    run(1); // the first probe has not gone yet
    fake.sent.clear();
    Build probe;
    probe.question(kInstance, MDNS_TYPE_ANY, 0x8001);
    probe.record(2, kInstance, MDNS_TYPE_SRV, 120, srvData(GetParam().theirPort, GetParam().theirTarget));
    probe.record(2, kInstance, MDNS_TYPE_TXT, 4500, {6, 't', 'x', 't', 'v', 's', '1', 4, 'q', 't', 'o', 't'});
    feed(probe.b);
    run(2000);
    int probesBeforeOneSecond = 0;
    bool announced = false;
    // This is the moment the rival probe was fed, worked back from the end of the run. Plain
    // subtraction will do, as this test starts at 5000 and stays far from the wrap.
    int32_t t = fake.now - 2000;
    for (auto &s : fake.sent) {
        Msg m = decode(s.bytes);
        if (find(m.questions, MDNS_TYPE_ANY, kInstance) != nullptr && s.at - t < 1000)
            probesBeforeOneSecond++;
        announced |= m.flags == 0x8400 && find(m.answers, MDNS_TYPE_SRV, kInstance) != nullptr && s.at - t < 1000;
    }
    if (GetParam().weDefer) {
        EXPECT_LE(probesBeforeOneSecond, 1) << "the loser waits a second before probing again";
        EXPECT_FALSE(announced);
    } else {
        // The undisturbed sequence just fits in the second: a first probe at 249 ms at most, the
        // third 500 ms later and the announcement 250 ms after that, 999 ms from registration.
        EXPECT_EQ(probesBeforeOneSecond, 3);
        EXPECT_TRUE(announced);
    }
    EXPECT_TRUE(gServiceStatuses.empty()) << "a tie-break is no conflict";
}

// The name of a case becomes part of the test's name, where googletest accepts letters and digits,
// so no spaces or punctuation may be used in it.
INSTANTIATE_TEST_SUITE_P(Cases, TieBreak,
                         ::testing::Values(TieCase{"TheirsLater", 632, "ZAVa1b2c3.local.", true},
                                           TieCase{"TheirsEarlier", 630, "ZAVa1b2c3.local.", false},
                                           TieCase{"TheirTargetEarlier", 631, "other.local.", false},
                                           TieCase{"TheirTargetLater", 631, "ZAVa1b2c3zz.local.", true},
                                           TieCase{"Identical", 631, "ZAVa1b2c3.local.", false}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(CoreTest, AnAnswerDuringProbingIsAConflictAndTheNextNamesAreNumbered)
{
    start();
    gRenameOnConflict = true;
    registerPrinter();
    for (const char *expected : {"Printer [A1B2C3] (2)", "Printer [A1B2C3] (3)"}) {
        // 300 ms is enough for a first probe, sent before 250 ms, but too short for the third,
        // which cannot go before 500 ms. The name is thus still being probed when the answer
        // arrives.
        run(300);
        // The name is copied before feeding because the callback renames the set during feed().
        // The second turn then claims the name ending in (2), and the next must be (3), not a
        // second suffix after the first.
        std::string current = label(set.instance);
        Build answer(0, 0x8400);
        answer.record(1, current + "._ipp._tcp.local.", MDNS_TYPE_SRV, 120, srvData(631, "other.local."), 0x8001);
        feed(answer.b);
        ASSERT_FALSE(gServiceStatuses.empty());
        EXPECT_EQ(gServiceStatuses.back().second, MDNS_ERR_NAME_CONFLICT);
        EXPECT_EQ(label(set.instance), expected);
    }
    size_t from = fake.sent.size();
    run(3000);
    bool announced = false;
    for (auto &m : sentSince(from))
        announced |= find(m.answers, MDNS_TYPE_SRV, "Printer [A1B2C3] (3)._ipp._tcp.local.") != nullptr;
    EXPECT_TRUE(announced);
}

TEST_F(CoreTest, ANameThatFillsSixtyThreeBytesKeepsItsNextNameWithinTheLabel)
{
    start();
    gRenameOnConflict = true;
    std::string name(63, 'n');
    registerPrinter(name.c_str());
    run(300);
    Build answer(0, 0x8400);
    answer.record(1, name + "._ipp._tcp.local.", MDNS_TYPE_TXT, 4500, {0}, 0x8001);
    feed(answer.b);
    // A label holds 63 bytes at most. The suffix " (2)" takes 4 of them, so the text is cut to 59
    // before it is added.
    EXPECT_EQ(label(set.instance), std::string(59, 'n') + " (2)");
}

TEST_F(CoreTest, AHostNameConflictReachesTheInitCallbackAndTheHostTakesTheNextLabel)
{
    start();
    run(300);
    Build answer(0, 0x8400);
    answer.record(1, kHost, MDNS_TYPE_A, 120, {10, 77, 0, 2}, 0x8001);
    feed(answer.b);
    ASSERT_FALSE(gInitStatuses.empty());
    EXPECT_EQ(gInitStatuses.back(), MDNS_ERR_NAME_CONFLICT);
    // A host label is numbered with "-2" and not " (2)", since spaces and brackets do not belong
    // in a host name. The full name must follow the label, or the core would go on probing the old
    // one.
    EXPECT_EQ(label(core->hostLabel), "ZAVa1b2c3-2");
    char text[1024];
    ConvertDomainNameToCString_withescape(&core->hostName, text, '\\');
    EXPECT_STREQ(text, "ZAVa1b2c3-2.local.");
    // The callback's own choice wins over the numbering.
    gHostOnConflict = "ZAVa1b2c3";
    run(300);
    Build again(0, 0x8400);
    again.record(1, "ZAVa1b2c3-2.local.", MDNS_TYPE_A, 120, {10, 77, 0, 2}, 0x8001);
    feed(again.b);
    EXPECT_EQ(label(core->hostLabel), "ZAVa1b2c3");
}

TEST_F(CoreTest, AnEstablishedNameClaimedWithOtherDataIsProbedAgain)
{
    // A rival claim against an established name is answered in two steps: the first makes the core
    // probe again without reporting anything as settled, and the same answer arriving during that
    // probing is the conflict. This spares a name from being given up over a single stale packet.
    start();
    registerPrinter();
    run(3000);
    size_t from = fake.sent.size();
    Build answer(0, 0x8400);
    answer.record(1, kInstance, MDNS_TYPE_SRV, 120, srvData(9, "other.local."), 0x8001);
    feed(answer.b);
    run(100);
    int probes = 0;
    for (auto &m : sentSince(from))
        probes += find(m.questions, MDNS_TYPE_ANY, kInstance) != nullptr;
    EXPECT_GE(probes, 1);
    // The other host defends: now it is a conflict.
    feed(answer.b);
    ASSERT_FALSE(gServiceStatuses.empty());
    EXPECT_EQ(gServiceStatuses.back().second, MDNS_ERR_NAME_CONFLICT);
}

// ---------------------------------------------------------------- answers

struct AnswerCase {
    const char *what;
    uint16_t qclass;
    uint16_t sourcePort;
    uint32_t knownTtl; // 0: no known answer
    // Time counted on top of the 5000 ms that each case runs first, so 0 means a question a few
    // seconds after the last announcement.
    int32_t wait; // ms after the announcements
    bool multicast, unicast;
};

class Answers : public CoreTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, AQuestionForTheServiceTypeIsAnsweredAsItAsks)
{
    const AnswerCase &c = GetParam();
    start();
    registerPrinter();
    // The wait lets probing and both announcements finish, so what is sent later comes from the
    // question.
    run(5000); // past the rate limit of the announcements
    run(c.wait);
    size_t from = fake.sent.size();
    Build q(0x1234, 0);
    q.question("_ipp._tcp.local.", MDNS_TYPE_PTR, c.qclass);
    // The query lists the PTR it already knows. The answer is left out when the known TTL is at
    // least half of the real one: 4500 suppresses it, while 2000 is under 2250 and does not.
    if (c.knownTtl != 0)
        q.record(1, "_ipp._tcp.local.", MDNS_TYPE_PTR, c.knownTtl, nameBytes(kInstance));
    feed(q.b, c.sourcePort);
    // Answers with shared records such as this PTR may be held back for a short random time, so
    // the clock has to move before the sends are looked at.
    run(200);
    bool multicast = false, unicast = false;
    for (size_t i = from; i < fake.sent.size(); i++) {
        const Sent &s = fake.sent[i];
        Msg m = decode(s.bytes);
        ASSERT_TRUE(m.ok);
        const Rr *ptr = find(m.answers, MDNS_TYPE_PTR, "_ipp._tcp.local.");
        if (ptr == nullptr)
            continue;
        bool toGroup = s.to.bytes[0] == 224;
        multicast |= toGroup;
        if (!toGroup) {
            unicast = true;
            EXPECT_EQ(s.port, c.sourcePort);
            EXPECT_EQ(s.to.bytes[3], 2);
        }
        EXPECT_NE(find(m.additional, MDNS_TYPE_SRV, kInstance), nullptr) << "SRV comes along";
        EXPECT_NE(find(m.additional, MDNS_TYPE_TXT, kInstance), nullptr) << "TXT comes along";
        EXPECT_NE(find(m.additional, MDNS_TYPE_A, kHost), nullptr) << "the address comes along";
        // A legacy querier is an ordinary DNS client: it matches the answer by id and question,
        // does not know the cache-flush bit, and hears no later goodbyes, hence the short TTL. To
        // the mDNS port the id is 0 even though the question had 0x1234.
        if (c.sourcePort != 5353) {
            EXPECT_EQ(m.id, 0x1234) << "a legacy query gets its id back";
            ASSERT_EQ(m.questions.size(), 1u);
            EXPECT_EQ(m.questions[0].name, "_ipp._tcp.local.");
            for (auto *sec : {&m.answers, &m.additional})
                for (auto &r : *sec) {
                    EXPECT_LE(r.ttl, 10u) << r.name;
                    EXPECT_EQ(r.rrclass, 1) << "no cache-flush bit to a legacy querier";
                }
        } else
            EXPECT_EQ(m.id, 0);
    }
    // Both flags are compared in every case, so an answer sent by a way it should not take fails
    // just like a missing one.
    EXPECT_EQ(multicast, c.multicast);
    EXPECT_EQ(unicast, c.unicast);
}

// A QU question gets a unicast answer, but when the record was last multicast more than a quarter
// of its TTL ago it is multicast as well to refresh the other caches. The 1200000 ms wait is 1200
// s, past the 1125 s limit.
INSTANTIATE_TEST_SUITE_P(Cases, Answers,
                         ::testing::Values(AnswerCase{"Multicast", 1, 5353, 0, 0, true, false},
                                           // A quarter of the PTR's 4500 s is 1125 s.
                                           AnswerCase{"QuSoonAfterTheAnnouncement", 0x8001, 5353, 0, 0, false, true},
                                           AnswerCase{"QuLongAfterTheLastMulticast", 0x8001, 5353, 0, 1200000, true,
                                                      true},
                                           AnswerCase{"Legacy", 1, 40000, 0, 0, false, true},
                                           AnswerCase{"KnownAnswerWithFullTtl", 1, 5353, 4500, 0, false, false},
                                           AnswerCase{"KnownAnswerPastHalfItsTtl", 1, 5353, 2000, 0, true, false}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(CoreTest, TheSameQuestionTwiceWithinASecondIsMulticastOnce)
{
    start();
    registerPrinter();
    // Without this wait the announcement itself could fall within the one-second limit and
    // suppress the first answer too. The questions then come 300 ms apart, well inside that
    // second.
    run(5000);
    size_t from = fake.sent.size();
    for (int i = 0; i < 2; i++) {
        Build q;
        q.question(kInstance, MDNS_TYPE_SRV, 1);
        feed(q.b);
        run(300);
    }
    int answers = 0;
    for (auto &m : sentSince(from))
        answers += find(m.answers, MDNS_TYPE_SRV, kInstance) != nullptr;
    EXPECT_EQ(answers, 1);
}

TEST_F(CoreTest, SubtypesAndTheEnumerationAreAnswered)
{
    start();
    registerPrinter("Printer [A1B2C3]", 2);
    run(5000);
    for (const char *n : {"_universal._sub._ipp._tcp.local.", "_ePCL._sub._ipp._tcp.local."}) {
        size_t from = fake.sent.size();
        Build q(7, 0);
        q.question(n, MDNS_TYPE_PTR, 1);
        // A question from a legacy port is answered by unicast during the call, so no run() is
        // needed and exactly one message must have been added.
        feed(q.b, 40000);
        auto ms = sentSince(from);
        ASSERT_EQ(ms.size(), 1u) << n;
        const Rr *ptr = find(ms[0].answers, MDNS_TYPE_PTR, n);
        ASSERT_NE(ptr, nullptr) << n;
        EXPECT_EQ(ptr->target, kInstance);
    }
    size_t from = fake.sent.size();
    Build q(8, 0);
    q.question("_services._dns-sd._udp.local.", MDNS_TYPE_PTR, 1);
    feed(q.b, 40000);
    auto ms = sentSince(from);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(find(ms[0].answers, MDNS_TYPE_PTR)->target, "_ipp._tcp.local.");
}

TEST_F(CoreTest, ANoSuchServiceNameAndAMissingTypeAreAnsweredWithNsec)
{
    start();
    MdnsRecord none;
    MdnsLabel l;
    MakeDomainLabelFromLiteralString(&l, "Printer [A1B2C3]");
    MdnsName type;
    MakeDomainNameFromDNSNameString(&type, "_printer._tcp");
    ASSERT_EQ(mDNS_RegisterNoSuchService(core.get(), &none, &l, &type, nullptr, nullptr, 0, recordCallback, nullptr, 0),
              MDNS_OK);
    run(3000);
    struct {
        const char *name;
        uint16_t type;
        // After the window number and the byte count each type is one bit, counted from the high
        // end. NSEC is type 47: 47 / 8 is byte 5 and 47 % 8 is bit 7, so six bytes ending in 0x01.
        // Type A is 1: byte 0, bit 1, which is 0x40.
        std::vector<uint8_t> bitmap;
    } cases[] = {{"Printer [A1B2C3]._printer._tcp.local.", MDNS_TYPE_SRV, {0, 6, 0, 0, 0, 0, 0, 1}}, // NSEC only
                 {"Printer [A1B2C3]._printer._tcp.local.", MDNS_TYPE_TXT, {0, 6, 0, 0, 0, 0, 0, 1}},
                 {kHost, MDNS_TYPE_AAAA, {0, 1, 0x40}}}; // window 0, one byte, type A
    for (auto &c : cases) {
        size_t from = fake.sent.size();
        Build q(9, 0);
        q.question(c.name, c.type, 1);
        feed(q.b, 40000);
        auto ms = sentSince(from);
        ASSERT_EQ(ms.size(), 1u) << c.name;
        const Rr *nsec = find(ms[0].answers, MDNS_TYPE_NSEC, c.name);
        ASSERT_NE(nsec, nullptr) << c.name;
        EXPECT_EQ(nsec->target, c.name);
        EXPECT_EQ(nsec->rdata, c.bitmap) << c.name;
    }
    // The record is a local of this test, so the core has to release it before the test returns;
    // TearDown would be too late. The release arrives from the next turn of the core, which run(1)
    // gives.
    mDNS_Deregister(core.get(), &none);
    EXPECT_TRUE(gRecordStatuses.empty()) << "released only after the goodbye went";
    run(1);
    ASSERT_EQ(gRecordStatuses.size(), 1u);
    EXPECT_EQ(gRecordStatuses[0].second, MDNS_ERR_RELEASED);
}

// ---------------------------------------------------------------- goodbyes

TEST_F(CoreTest, DeregisteringSaysGoodbyeAtOnceAndReleasesAfterwards)
{
    start();
    registerPrinter("Printer [A1B2C3]", 1);
    run(5000);
    size_t from = fake.sent.size();
    ASSERT_EQ(mDNS_DeregisterService_drt(core.get(), &set, 0), MDNS_OK);
    auto ms = sentSince(from);
    ASSERT_GE(ms.size(), 1u) << "the goodbye goes before the call returns";
    // Records are counted, not messages, so it does not matter how the core splits the goodbyes.
    // The total relies on start() having no IPv6 address, as a second family would repeat each
    // record.
    int zero = 0;
    for (auto &m : ms)
        for (auto &r : m.answers) {
            EXPECT_EQ(r.ttl, 0u) << r.name;
            zero++;
        }
    EXPECT_EQ(zero, 5) << "PTR, subtype PTR, enumeration PTR, SRV, TXT";
    EXPECT_TRUE(gServiceStatuses.empty());
    // The release status comes from the core's next turn, not from the deregistering call. Until
    // it has arrived the set still belongs to the core and must not be reused or freed.
    run(1);
    ASSERT_EQ(gServiceStatuses.size(), 1u);
    EXPECT_EQ(gServiceStatuses[0].second, MDNS_ERR_RELEASED);
    // Nothing answers for the service any more.
    from = fake.sent.size();
    Build q(1, 0);
    q.question("_ipp._tcp.local.", MDNS_TYPE_PTR, 1);
    feed(q.b, 40000);
    // A legacy question would have been answered during feed(), so an unchanged count right after
    // it shows that the PTR is gone.
    EXPECT_EQ(fake.sent.size(), from);
}

TEST_F(CoreTest, ExitSaysGoodbyeForEverythingAndClosesThePlatform)
{
    start();
    registerPrinter();
    run(5000);
    size_t from = fake.sent.size();
    // No run() follows: the goodbyes and the release callback must both have happened by the time
    // the two exit calls return, for the core gets no further turn. The host's A record goes too,
    // unlike when a single service is deregistered.
    mDNS_StartExit(core.get());
    mDNS_FinalExit(core.get());
    int goodbyes = 0;
    for (auto &m : sentSince(from))
        for (auto &r : m.answers)
            goodbyes += r.ttl == 0;
    EXPECT_EQ(goodbyes, 5) << "PTR, enumeration, SRV, TXT, A";
    EXPECT_EQ(fake.closes, 1);
    ASSERT_EQ(gServiceStatuses.size(), 1u);
    EXPECT_EQ(gServiceStatuses[0].second, MDNS_ERR_RELEASED);
}

TEST_F(CoreTest, AnExtraRecordOfTheServiceIsAnnouncedAndRemovedWithAGoodbye)
{
    start();
    registerPrinter();
    run(5000);
    MdnsExtraRecord extra{};
    // The data length is 6: the length byte 5 and the five characters "q=two".
    mDNS_SetupResourceRecord(&extra.record, "\x05q=two", 6, 0, MDNS_TYPE_TXT, 4500, 0, nullptr, nullptr);
    size_t from = fake.sent.size();
    ASSERT_EQ(mDNS_AddRecordToService(core.get(), &set, &extra, 4500), MDNS_OK);
    // Three probes 250 ms apart would not fit in 100 ms, so the record must be announced without
    // probing; the service already holds the name.
    run(100);
    bool seen = false;
    for (auto &m : sentSince(from))
        for (auto &r : m.answers)
            seen |= r.type == MDNS_TYPE_TXT && r.rdata == std::vector<uint8_t>({5, 'q', '=', 't', 'w', 'o'});
    EXPECT_TRUE(seen);
    from = fake.sent.size();
    ASSERT_EQ(mDNS_RemoveRecordFromService(core.get(), &set, &extra), MDNS_OK);
    auto ms = sentSince(from);
    // One message with one answer shows that the goodbye covers the extra record alone, and that
    // the service's own TXT of the same name stays.
    ASSERT_EQ(ms.size(), 1u);
    ASSERT_EQ(ms[0].answers.size(), 1u);
    EXPECT_EQ(ms[0].answers[0].ttl, 0u);
}

// ---------------------------------------------------------------- malformed messages

struct BadCase {
    const char *what;
    std::vector<uint8_t> bytes;
};

// Builds the 12-byte header of a query with id and flags 0. The counts go into the low byte of
// their fields, so they must stay below 256.
std::vector<uint8_t> header(uint16_t qd, uint16_t an = 0)
{
    return {0, 0, 0, 0, 0, (uint8_t)qd, 0, (uint8_t)an, 0, 0, 0, 0};
}
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Malformed : public CoreTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(Malformed, IsDroppedWithoutAnAnswer)
{
    start();
    // The host name must be established first. Otherwise silence would prove nothing, as even a
    // good question might go unanswered.
    run(3000);
    size_t from = fake.sent.size();
    uint32_t dropped = core->dropped;
    feed(GetParam().bytes, 40000);
    EXPECT_EQ(fake.sent.size(), from);
    // The drop counter is checked for datagrams that have a whole header; for the eleven-byte case
    // silence alone is asked.
    if (GetParam().bytes.size() >= 12) {
        EXPECT_EQ(core->dropped, dropped + 1);
    }
}

// A whole question for the host's A record: 17 bytes of name, then type 1 and class 1, 21 bytes in
// all.
const std::vector<uint8_t> kHostQ = {9,   'Z', 'A', 'V', 'a', '1', 'b', '2', 'c', '3', 5,
                                     'l', 'o', 'c', 'a', 'l', 0,   0,   1,   0,   1};

// Offsets count from the start of the header, so the first question is at 12 and a pointer to 12
// there names itself. In PointedNameRunsForward the first question fills 12 to 22 and the second
// starts at 23. Its pointer to 22 does lead backwards, but the 3 there is read as a label over
// bytes 23 to 25, the pointer included, and the 0 at 26 ends it. Checking the pointer's direction
// alone would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    ::testing::Values(
        BadCase{"ElevenBytes", [] {
                    std::vector<uint8_t> h = header(1);
                    h.pop_back();
                    return h;
                }()},
        BadCase{"CountPastTheEnd", cat(header(2), kHostQ)},
        BadCase{"PointerForwards", cat(header(1), {0xC0, 14, 0, 1, 0, 1, 9, 'Z', 'A', 'V', 'a', '1', 'b', '2', 'c',
                                                   '3', 5, 'l', 'o', 'c', 'a', 'l', 0})},
        BadCase{"PointerToItself", cat(header(1), {0xC0, 12, 0, 1, 0, 1})},
        BadCase{"PointerIntoTheHeader", cat(header(1), {0xC0, 2, 0, 1, 0, 1})},
        // The second question points back at the first one's class (3), read as a label
        // that runs on into the second question.
        BadCase{"PointedNameRunsForward",
                cat(header(2), {5, 'a', 'b', 'c', 'd', 'e', 0, 0, 1, 0, 3, 0xC0, 22, 0x01, 0x00, 0x00, 0x01})},
        BadCase{"LabelOf64", cat(header(1), cat(std::vector<uint8_t>(1, 64), std::vector<uint8_t>(64 + 5, 'a')))},
        BadCase{"NameOver255", [] {
                    std::vector<uint8_t> n = header(1);
                    // Each label of 60 is allowed by itself; five of them with their length bytes
                    // and the final 0 make 306 bytes, over the limit of 255 for a whole name.
                    for (int i = 0; i < 5; i++) {
                        n.push_back(60);
                        n.insert(n.end(), 60, 'a');
                    }
                    n.insert(n.end(), {0, 0, 1, 0, 1});
                    return n;
                }()},
        BadCase{"ReservedLabelType", cat(header(1), {0x40, 1, 'a', 0, 0, 1, 0, 1})},
        BadCase{"RdataPastTheEnd", cat(cat(header(1, 1), kHostQ), cat(kHostQ, {0, 0, 0, 10, 0, 50, 1, 2}))}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(CoreTest, TwelveBytesReachTheCore)
{
    start();
    uint32_t before = core->received;
    feed(header(0));
    EXPECT_EQ(core->received, before + 1);
    // And a well-formed question with a compression pointer backwards is answered.
    std::vector<uint8_t> q = cat(header(2), kHostQ);
    // The second question's name is a pointer to offset 12, where the first question's name
    // begins. Both ask the same thing and must be answered in one message.
    q.insert(q.end(), {0xC0, 12, 0, 1, 0, 1});
    run(3000);
    size_t from = fake.sent.size();
    feed(q, 40000);
    ASSERT_EQ(fake.sent.size(), from + 1);
    // The decoded message is a temporary that lasts until the comparison is done, which is enough
    // because the pointer is merely tested for null.
    EXPECT_NE(find(decode(fake.sent.back().bytes).answers, MDNS_TYPE_A, kHost), nullptr);
}

// ---------------------------------------------------------------- names

TEST(Names, HostLabelRules)
{
    // Characters a host name cannot hold become a dash, with a run of them giving one and none
    // left at either end. In the accented case the two bytes of the letter and the space after it
    // are three such bytes, and the result is "caf-bar".
    struct {
        const char *in;
        const char *out;
    } cases[] = {{"printer", "printer"},     {"My Printer", "My-Printer"},   {"  a__b  ", "a-b"},
                 {"ZAV0a0b0c", "ZAV0a0b0c"}, {"caf\xc3\xa9 bar", "caf-bar"}, {"***", ""}};
    for (auto &c : cases) {
        uint8_t p[256];
        p[0] = (uint8_t)strlen(c.in);
        memcpy(p + 1, c.in, p[0]);
        MdnsLabel l;
        uint8_t *end = ConvertUTF8PstringToRFC1034HostLabel(p, &l);
        // The label is read even when the conversion returned null, so a refused name must still
        // leave an empty label behind.
        EXPECT_EQ(label(l), c.out) << c.in;
        EXPECT_EQ(end == nullptr, c.out[0] == 0) << c.in;
    }
}

TEST(Names, TextAndWireFormsWithEscapes)
{
    struct {
        const char *in;
        // Output ends in a dot whether or not the input did. An escaped dot stays inside its label
        // and \032 is a space given in decimal. An empty label between two dots is refused, yet a
        // lone dot is the root name and is valid.
        const char *out; // null: refused
    } cases[] = {{"a.b.local.", "a.b.local."},
                 {"My\\.Printer._ipp._tcp.local", "My\\.Printer._ipp._tcp.local."},
                 {"x\\032y.local", "x\\032y.local."},
                 {"back\\\\slash", "back\\\\slash."},
                 {"a..b", nullptr},
                 {".", "."}};
    for (auto &c : cases) {
        MdnsName n;
        uint8_t *end = MakeDomainNameFromDNSNameString(&n, c.in);
        if (c.out == nullptr) {
            EXPECT_EQ(end, nullptr) << c.in;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.in;
        // Even a name of 255 bytes with each written as a four-character escape takes 1020
        // characters and the terminator, so 1024 suffices.
        char text[1024];
        ConvertDomainNameToCString_withescape(&n, text, '\\');
        EXPECT_STREQ(text, c.out) << c.in;
    }
    MdnsName tooLong;
    std::string big;
    for (int i = 0; i < 5; i++)
        big += std::string(60, 'a') + ".";
    EXPECT_EQ(MakeDomainNameFromDNSNameString(&tooLong, big.c_str()), nullptr);
    MdnsLabel cut;
    // The text is 62 + 2 = 64 bytes, one too many. Cutting at 63 would keep half of the two-byte
    // letter, so the whole letter goes.
    MakeDomainLabelFromLiteralString(&cut, (std::string(62, 'a') + "\xc3\xa9").c_str());
    EXPECT_EQ(cut.c[0], 62) << "cut on a character boundary";
}

TEST(Names, ServiceNamesSplit)
{
    MdnsName fqdn, type, domain;
    MdnsLabel instance;
    MakeDomainNameFromDNSNameString(&fqdn, "My\\.Printer._ipp._tcp.local.");
    // The first label becomes the instance with its escape undone, the next two the type, and the
    // rest the domain. "host.local." further down has too few labels for that and gives 0.
    ASSERT_EQ(DeconstructServiceName(&fqdn, &instance, &type, &domain), 1);
    EXPECT_EQ(label(instance), "My.Printer");
    char text[1024];
    ConvertDomainNameToCString_withescape(&type, text, '\\');
    EXPECT_STREQ(text, "_ipp._tcp.");
    ConvertDomainNameToCString_withescape(&domain, text, '\\');
    EXPECT_STREQ(text, "local.");
    MakeDomainNameFromDNSNameString(&fqdn, "host.local.");
    EXPECT_EQ(DeconstructServiceName(&fqdn, &instance, &type, &domain), 0);
    // Names compare equal without regard to the case of letters, and the trailing dot makes no
    // difference once both are in wire form.
    MdnsName a, b;
    MakeDomainNameFromDNSNameString(&a, "ZAV.Local.");
    MakeDomainNameFromDNSNameString(&b, "zav.local");
    EXPECT_EQ(SameDomainName(&a, &b), 1);
}

} // namespace
