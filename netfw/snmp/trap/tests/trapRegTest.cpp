// Trap registrations and the trap manager over the whole backplane against the formatter's
// PML table: what the printer is asked to enable and disable, what the destination record and
// the pass-through table keep, and what the trap manager's applications read and acknowledge.
#include <errno.h>
#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardCalls.h"
#include "cardFixture.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "pmlPrinter.h"
#include "snmpEngine.h"
#include "snmpTrapDest.h"
#include "snmpTrapMan.h"
#include "snmpTrapReg.h"
#include "snmpTrapd.h"
#include "steppedClock.h"
#include "trapPml.h"

namespace {

using formatter::PmlPrinter;
using Oid = PmlPrinter::Oid;

// One printer serves the whole process: it is built at the first call and its address goes into
// the formatter's options, so it must outlive every test. Its trap log outlives a test too, which
// is why SetUp empties it.
PmlPrinter &printer()
{
    static PmlPrinter p;
    return p;
}

constexpr uint32_t kRecord = TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE;

// A manager's socket address: IPv4 10.0.0.n, UDP 40000.
std::vector<uint8_t> manager(uint8_t n)
{
    std::vector<uint8_t> a(16, 0);
    // The layout is a length byte (16), a family byte (2), then port and address in network order:
    // 0x9C40 is 156 * 256 + 64 = 40000. The test of a refused family changes a[1] alone.
    a[0] = 16;
    a[1] = 2;
    a[2] = 0x9C;
    a[3] = 0x40;
    a[4] = 10;
    a[7] = n;
    return a;
}

// The var-bind a trap leaf gets: the SNMP name of the PML object as its value.
struct LeafValue {
    // Builds the value in place: the PML components go into arcs, pmlAddSnmpPrefix turns them into
    // the SNMP name in the same array and updates count, and vb then points at arcs. A copied
    // LeafValue would still point into the original's array, so use each one where it was built
    // and keep it alive during the call.
    explicit LeafValue(const Oid &pml)
    {
        int count = (int)pml.size();
        memcpy(arcs, pml.data(), pml.size() * 4);
        EXPECT_EQ(pmlAddSnmpPrefix(arcs, &count), 0);
        memset(&vb, 0, sizeof vb);
        vb.value.tag = SNMP_TAG_OBJECT_ID;
        vb.value.v.oid.count = (uint32_t)count;
        vb.value.v.oid.arcs = arcs;
    }
    uint32_t arcs[PML_MAX_ARCS];
    SnmpVb vb;
};

// Each call fetches a fresh copy of the whole record. A copy taken before a registration does not
// show it, so the tests fetch again after each change they look at.
std::vector<uint8_t> record()
{
    std::vector<uint8_t> t(kRecord);
    EXPECT_GE(dmGetStruct(cKeyTrapDestTableWithPml, t.data(), kRecord, 0), 0);
    return t;
}

// The PML entries of a row (0-based) of a record.
std::vector<Oid> entries(const std::vector<uint8_t> &rows, int row)
{
    std::vector<Oid> out;
    // An entry is 36 bytes, a four-byte count and eight four-byte components. Entry 2 of row 1
    // therefore starts at TRAP_DEST_ROW_SIZE + TRAP_DEST_PML + 72.
    for (int e = 0; e < 10; e++) {
        const uint8_t *p = rows.data() + row * TRAP_DEST_ROW_SIZE + TRAP_DEST_PML + 36 * e;
        uint32_t n;
        memcpy(&n, p, 4);
        Oid id(n);
        if (n != 0)
            memcpy(id.data(), p + 4, n * 4);
        // Free entries are returned as empty ids, so the result has ten elements and an index in
        // it is the entry's position in the row. held() counts the ones in use.
        out.push_back(id);
    }
    return out;
}

int held(const std::vector<Oid> &list)
{
    int n = 0;
    for (const Oid &o : list)
        n += !o.empty();
    return n;
}

// The enables (5) and disables (6) of an object the printer received.
std::vector<uint8_t> commandsFor(const Oid &id)
{
    // The order of arrival is kept, so {5, 6} means enabled and then disabled. The get that goes
    // ahead of a command is not in this list.
    std::vector<uint8_t> out;
    for (const PmlPrinter::TrapRequest &r : printer().trapRequests())
        if (r.id == id)
            out.push_back(r.command);
    return out;
}

// Objects 1 to 12 exist at the printer and have five components each; 99 is the one used as
// unknown.
Oid object(uint32_t n) { return {1, 1, 6, 1, n}; }

// The base of all the fixtures here. googletest runs the inherited SetUpTestSuite again for each
// derived suite, so what it does must stand being repeated in one process with the same printer.
class TrapRegistration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The objects must be at the printer before a test registers them: an enable starts with a
        // get of the object, and one that is not there is answered with 3.
        for (uint32_t n = 1; n <= 12; n++)
            printer().put(object(n), 0x08, {0, 0, 0, (uint8_t)n});
        formatter::Formatter::Options options;
        options.pmlPrinter = &printer();
        ASSERT_TRUE(card::bringUp(options));
        std::vector<uint8_t> empty(kRecord, 0);
        dmCreateOwn(cKeyTrapDestTableWithPml, kRecord, empty.data());
        uint32_t zero = 0;
        dmCreateOwn(cKeyTrapDestNum, 4, &zero);
        dmCreateOwn(iTrapReady, 4, &zero);
        dmCreateOwn(cKeyTrapExport, 4, &zero);
    }
    void SetUp() override
    {
        // The record, the pass-through table and the trap manager's table can each keep an object
        // in use. A registration left in one of them would hold back the disable that the next
        // test expects, so all three are emptied, and then the printer's log.
        std::vector<uint8_t> empty(kRecord, 0);
        ASSERT_GE(dmSetStruct(cKeyTrapDestTableWithPml, empty.data(), kRecord, 0), 0);
        trapRegReset();
        trapManReset();
        printer().forgetTraps();
    }
    void TearDown() override
    {
        // The pass-through table is freed before the holdings are looked at. The slot count must
        // be back at 0, because SNMP tasks share three slots and a counted exchange that finds
        // none free fails with -1.
        trapRegReset();
        EXPECT_EQ(pmlTaskSlotsInUse(), 0) << "an exchange slot was kept";
        card::Holdings h;
        EXPECT_TRUE(card::quiet(&h)) << h.text();
    }
};

TEST_F(TrapRegistration, EnablesOnceForEachUserAndDisablesWithTheLast)
{
    LeafValue one(object(1));
    std::vector<uint8_t> a = manager(1), b = manager(2);
    // twice for one manager: one entry, the printer asked twice
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &one.vb, a.data(), 0, SNMP_VERSION_2C), 0);
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &one.vb, a.data(), 0, SNMP_VERSION_2C), 0);
    std::vector<uint8_t> t = record();
    EXPECT_EQ(held(entries(t, 0)), 1);
    EXPECT_EQ(entries(t, 0)[0], object(1));
    EXPECT_EQ(t[TRAP_DEST_KIND], 1);
    // The row's version code is not the SNMP version itself: SNMP_VERSION_2C gives 0 here and
    // SNMP_VERSION_3 gives 2 further down.
    EXPECT_EQ(t[TRAP_DEST_VERSION], 0);
    uint16_t owner, port;
    memcpy(&owner, t.data() + TRAP_DEST_OWNER, 2);
    memcpy(&port, t.data() + TRAP_DEST_PORT, 2);
    // Owner bit 0 marks the row as one of the trap leaves. The port is the standard trap port 162,
    // not the 40000 from which the manager's request came.
    EXPECT_EQ(owner, 1);
    EXPECT_EQ(port, 162);
    EXPECT_STREQ((const char *)t.data() + TRAP_DEST_COMMUNITY, "public");
    uint32_t num = 0;
    EXPECT_GE(dmGetUint32(cKeyTrapDestNum, &num, 0), 0);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(commandsFor(object(1)), (std::vector<uint8_t>{5, 5}));
    // a second manager, over SNMPv3: a row of its own of version code 2
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &one.vb, b.data(), 0, SNMP_VERSION_3), 0);
    t = record();
    EXPECT_EQ(t[TRAP_DEST_ROW_SIZE + TRAP_DEST_VERSION], 2);
    // the first leaves: another row still holds it, nothing is disabled
    EXPECT_EQ(pmlTrapReg(PML_DISABLE_TRAP, &one.vb, a.data(), 0, SNMP_VERSION_2C), 0);
    // Rows do not move up: the first manager's row is now free while the second manager's
    // registration stays in the second row and still counts as a user of the object.
    EXPECT_EQ(record()[TRAP_DEST_KIND], 0) << "a row left without owner is cleared";
    // The third 5 is the second manager's enable. The first manager's withdrawal has added no 6.
    EXPECT_EQ(commandsFor(object(1)), (std::vector<uint8_t>{5, 5, 5}));
    EXPECT_TRUE(printer().trapEnabled(object(1)));
    // the last leaves: disabled at the printer
    EXPECT_EQ(pmlTrapReg(PML_DISABLE_TRAP, &one.vb, b.data(), 0, SNMP_VERSION_3), 0);
    EXPECT_FALSE(printer().trapEnabled(object(1)));
    EXPECT_GE(dmGetUint32(cKeyTrapDestNum, &num, 0), 0);
    EXPECT_EQ(num, 0u);
}

TEST_F(TrapRegistration, TheEleventhObjectIsRefusedAndWithdrawn)
{
    std::vector<uint8_t> a = manager(1);
    for (uint32_t n = 1; n <= 10; n++) {
        LeafValue v(object(n));
        ASSERT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &v.vb, a.data(), 0, SNMP_VERSION_1), 0) << n;
    }
    LeafValue eleventh(object(11));
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &eleventh.vb, a.data(), 0, SNMP_VERSION_1), -1);
    // The printer is asked first and the row is filled afterwards. With ten entries taken the
    // eleventh object finds no place, so the enable already sent is taken back with a disable.
    EXPECT_EQ(commandsFor(object(11)), (std::vector<uint8_t>{5, 6}));
    EXPECT_FALSE(printer().trapEnabled(object(11)));
    EXPECT_EQ(held(entries(record(), 0)), 10);
    // held by a pass-through manager: the refusal leaves it enabled
    std::vector<uint8_t> raw = manager(9);
    ASSERT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(11).data(), 5, raw.data(), 0, SNMP_VERSION_1), 0);
    // The log is emptied after the pass-through registration, so the list below covers just the
    // refused enable. Its 5 is not followed by a 6, since the pass-through row still uses object
    // 11.
    printer().forgetTraps();
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &eleventh.vb, a.data(), 0, SNMP_VERSION_1), -1);
    EXPECT_EQ(commandsFor(object(11)), (std::vector<uint8_t>{5}));
}

TEST_F(TrapRegistration, AnswersTheObjectsThePrinterDoesNotKnow)
{
    std::vector<uint8_t> a = manager(1);
    LeafValue unknown({1, 1, 6, 1, 99});
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &unknown.vb, a.data(), 0, SNMP_VERSION_1), 3);
    EXPECT_TRUE(commandsFor({1, 1, 6, 1, 99}).empty()) << "only the get goes out";
    // An object the printer does not know leaves no row behind.
    EXPECT_EQ(record()[TRAP_DEST_KIND], 0);
    // not a proxied object, another command, another family
    SnmpVb plain;
    memset(&plain, 0, sizeof plain);
    uint32_t sysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    plain.value.tag = SNMP_TAG_OBJECT_ID;
    // This is the standard sysDescr.0, which lies outside the proxied subtrees. It gets the same
    // answer, 3, as a PML object the printer does not know.
    plain.value.v.oid = {9, sysDescr};
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &plain, a.data(), 0, SNMP_VERSION_1), 3);
    LeafValue one(object(1));
    // Commands other than 5 and 6 fail with -1, and so does a socket address whose family is
    // neither 2 nor 23, such as the 28 below.
    EXPECT_EQ(pmlTrapReg(4, &one.vb, a.data(), 0, SNMP_VERSION_1), -1);
    std::vector<uint8_t> v6 = a;
    v6[1] = 28;
    EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &one.vb, v6.data(), 0, SNMP_VERSION_1), -1);
}

TEST_F(TrapRegistration, WithTheBackplaneDownRecordsAndSendsNothing)
{
    uint32_t state = 0;
    ASSERT_GE(dmGetUint32(cKeyBpState, &state, 0), 0);
    ASSERT_EQ(state, 4u);
    ASSERT_GE(dmSetUint32(cKeyBpState, 2, 0), 0);
    LeafValue one(object(1));
    std::vector<uint8_t> a = manager(1);
    // The answer is kept and looked at after the state is back at 4. This fixture's TearDown does
    // not restore cKeyBpState, so a state left at 2 would stop the enables that later tests count.
    int r = pmlTrapReg(PML_ENABLE_TRAP, &one.vb, a.data(), 0, SNMP_VERSION_1);
    ASSERT_GE(dmSetUint32(cKeyBpState, 4, 0), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(entries(record(), 0)[0], object(1));
    EXPECT_TRUE(printer().trapRequests().empty());
}

TEST_F(TrapRegistration, TwoManagersAtOnceLoseNothing)
{
    std::vector<uint8_t> a = manager(1), b = manager(2);
    auto enable = [](const std::vector<uint8_t> *who, uint32_t first) {
        for (uint32_t n = first; n < first + 5; n++) {
            LeafValue v(object(n));
            EXPECT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &v.vb, who->data(), 0, SNMP_VERSION_1), 0);
        }
    };
    // The threads register objects 1 to 5 and 6 to 10. If both read the record, added an entry and
    // wrote it back without a common lock, the later write would drop the earlier entry. Each
    // thread has one exchange under way at a time, so the two fit within the three slots.
    std::thread one(enable, &a, 1), two(enable, &b, 6);
    one.join();
    two.join();
    std::vector<uint8_t> t = record();
    // Which manager gets the first row depends on timing, so the entries of both rows are added
    // up.
    EXPECT_EQ(held(entries(t, 0)) + held(entries(t, 1)), 10);
}

TEST_F(TrapRegistration, PassThroughRowsAndTheirEntries)
{
    // four managers take the four rows; a fifth is refused
    for (uint8_t m = 1; m <= 4; m++) {
        std::vector<uint8_t> who = manager(m);
        ASSERT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(1).data(), 5, who.data(), 0, SNMP_VERSION_1), 0);
    }
    std::vector<uint8_t> fifth = manager(5);
    // The limit is on managers, not objects: the fifth is refused although it asks for an object
    // the table already holds.
    EXPECT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(1).data(), 5, fifth.data(), 0, SNMP_VERSION_1), -1);
    EXPECT_EQ(pmlTrapOidInUsed(object(1).data(), 5, nullptr), 0);
    // one manager's twelve objects: the two oldest entries are reused
    std::vector<uint8_t> a = manager(1);
    // Manager 1 has object 1 in entry 0, and objects 2 to 10 fill entries 1 to 9. Object 11 then
    // replaces object 1 in entry 0, object 12 replaces object 2 in entry 1, and entry 2 keeps
    // object 3.
    for (uint32_t n = 2; n <= 12; n++)
        ASSERT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(n).data(), 5, a.data(), 0, SNMP_VERSION_1), 0);
    std::vector<uint8_t> rows(MAX_PASSTHRU_TRAPDEST_CNT * TRAP_DEST_ROW_SIZE);
    ASSERT_EQ(passthruTrapTableCopy(rows.data()), 1);
    std::vector<Oid> kept = entries(rows, 0);
    EXPECT_EQ(kept[0], object(11)) << "the least recently filled entry goes first";
    EXPECT_EQ(kept[1], object(12));
    EXPECT_EQ(kept[2], object(3));
    // disabling: 1 while another row holds it, 0 once none does; the last row frees the table
    EXPECT_EQ(passthruTrapReg(PML_DISABLE_TRAP, object(3).data(), 5, a.data(), 0, SNMP_VERSION_1), 0);
    for (uint8_t m = 2; m <= 4; m++) {
        std::vector<uint8_t> who = manager(m);
        // Manager 1 lost object 1 when its entry was reused, so managers 2 to 4 are the last
        // holders. The answers are 1, 1 and then 0.
        EXPECT_EQ(passthruTrapReg(PML_DISABLE_TRAP, object(1).data(), 5, who.data(), 0, SNMP_VERSION_1), m < 4 ? 1 : 0)
            << "the managers after " << (int)m << " still hold it";
    }
    // Objects 1 and 2 were pushed out and 3 has been withdrawn, so 4 to 12 are what is left in
    // manager 1's row. After the last of them no row is in use and the copy reports that there is
    // no table.
    for (uint32_t n = 4; n <= 12; n++)
        EXPECT_EQ(passthruTrapReg(PML_DISABLE_TRAP, object(n).data(), 5, a.data(), 0, SNMP_VERSION_1), 0) << n;
    EXPECT_EQ(passthruTrapTableCopy(rows.data()), 0);
    // a bad request
    EXPECT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(1).data(), 9, a.data(), 0, SNMP_VERSION_1), -1);
    EXPECT_EQ(passthruTrapReg(PML_ENABLE_TRAP, object(1).data(), 0, a.data(), 0, SNMP_VERSION_1), -1);
}

// ---------------------------------------------------------------- registration runs

// The trap daemon's registration runs, the test doing what the daemon's loop does: it says the
// trap channel is ready once open, and reads the retry's pipe before the next run.
class TrapRegistrationRuns : public TrapRegistration {
protected:
    void SetUp() override
    {
        TrapRegistration::SetUp();
        // A run needs three things besides its timer: the trap channel marked ready, the printer
        // identified, and something to enable. The registration made below supplies the third
        // enable of wholeRun(), and its own enable is then cleared from the log.
        ASSERT_EQ(trapPmlTimerInit(), 0);
        ASSERT_GE(dmSetUint32(iTrapReady, 1, 0), 0);
        uint32_t identified = 0;
        ASSERT_GE(dmGetUint32(cKeyBpPeriphIdentified, &identified, 0), 0);
        ASSERT_EQ(identified, 1u);
        LeafValue one(object(1));
        std::vector<uint8_t> a = manager(1);
        ASSERT_EQ(pmlTrapReg(PML_ENABLE_TRAP, &one.vb, a.data(), 0, SNMP_VERSION_1), 0);
        printer().forgetTraps();
    }
    void TearDown() override
    {
        // The printer answers again before anything else is undone. The trap channel must be
        // closed before the base class looks at what is still held, and the two keys are put back
        // because tests here end with them changed.
        printer().setSilent(false);
        trapPmlTimerInit();
        trapPmlChannelClose();
        dmSetUint32(iTrapReady, 0, 0);
        dmSetUint32(cKeyBpState, 4, 0);
        TrapRegistration::TearDown();
    }
    static int retriesDue()
    {
        // Counts the waiting messages without taking one, so it can be polled while the clock is
        // stepped. A failed call gives -1, which the "> 0" conditions read as not due.
        int n = 0;
        return zvk_ioctl(trapPmlTmFd, PIPE_FIONMSGS, &n) == 0 ? n : -1;
    }
    // The loop's turn at a due retry: the pipe's message taken, the next run made.
    static void takeRetry()
    {
        char message[8];
        EXPECT_GT(zvk_read(trapPmlTmFd, message, sizeof message), 0);
        // The flag must be cleared before the run, because a run made while a retry is armed does
        // nothing.
        trapPmlTmFlag = 0;
        pmlTrapInit(0, 1);
    }
    // The enables of a whole run: the card's two objects, then the row's.
    static std::vector<std::pair<uint8_t, Oid>> wholeRun()
    {
        // The order counts: sent() is compared with this list as a whole, so an enable that is
        // missing, repeated or early makes the comparison fail.
        return {{5, {1, 6, 2}}, {5, {1, 4, 1, 2, 1}}, {5, object(1)}};
    }
    static std::vector<std::pair<uint8_t, Oid>> sent()
    {
        std::vector<std::pair<uint8_t, Oid>> out;
        for (const PmlPrinter::TrapRequest &r : printer().trapRequests())
            out.emplace_back(r.command, r.id);
        return out;
    }
};

TEST_F(TrapRegistrationRuns, ASilentPrinterIsAskedAgainTenSecondsLater)
{
    HeldClock held;
    printer().setSilent(true);
    // the card's object waits its 240 s for a reply, then the run arms its retry
    whileStepping([] {
        pmlTrapInit(0, 1);
        return 0;
    });
    EXPECT_EQ(trapPmlTmFlag, 1);
    // The first object that gets no answer ends the run: the other two enables are not tried until
    // the retry.
    std::vector<std::pair<uint8_t, Oid>> once = {{5, {1, 6, 2}}};
    EXPECT_EQ(sent(), once) << "asked once, never answered";
    pmlTrapInit(0, 1);
    EXPECT_EQ(sent(), once) << "a run while a retry is armed does nothing";
    // The two calls bracket the delay: nothing is due in the first 9000 ms, and the message comes
    // within the next 2000, so the retry falls between 9 and 11 seconds after the run.
    EXPECT_EQ(stepUntil([] { return retriesDue() > 0; }, 9000), -1) << "not before 10 s";
    EXPECT_GE(stepUntil([] { return retriesDue() > 0; }, 2000), 0) << "the retry within 11 s";
    printer().setSilent(false);
    printer().forgetTraps();
    takeRetry();
    EXPECT_EQ(sent(), wholeRun());
    EXPECT_EQ(trapPmlTmFlag, 0) << "nothing more to retry";
    EXPECT_EQ(retriesDue(), 0);
}

TEST_F(TrapRegistrationRuns, APrinterRestartGetsItsEnablesAgain)
{
    HeldClock held;
    pmlTrapInit(0, 1);
    EXPECT_EQ(sent(), wholeRun());
    // the printer restarts: the link goes down, the printer forgets, the link comes back
    ASSERT_GE(dmSetUint32(cKeyBpState, 2, 0), 0);
    // The run itself notices the lost link: it closes the trap channel and sets iTrapReady back to
    // 0. The enables must wait until the reopened channel is ready.
    pmlTrapInit(0, 1);
    EXPECT_EQ(pmlTrapFd, -1) << "the trap channel closes with the link";
    uint32_t ready = 1;
    EXPECT_GE(dmGetUint32(iTrapReady, &ready, 0), 0);
    EXPECT_EQ(ready, 0u);
    // This clears the printer's enabled traps as well as its log, so the checks at the end can be
    // met only by enables sent after the restart.
    printer().forgetTraps();
    ASSERT_GE(dmSetUint32(cKeyBpState, 4, 0), 0);
    pmlTrapInit(0, 1);
    EXPECT_GE(pmlTrapFd, 0);
    EXPECT_EQ(trapPmlTmFlag, 1) << "the trap channel is not ready yet: retried";
    EXPECT_TRUE(sent().empty());
    // The test plays the daemon's part here by marking the channel ready. The retry that is
    // already armed then makes the whole run.
    ASSERT_GE(dmSetUint32(iTrapReady, 1, 0), 0);
    ASSERT_GE(stepUntil([] { return retriesDue() > 0; }, 11000), 0);
    takeRetry();
    EXPECT_EQ(sent(), wholeRun());
    for (const auto &s : wholeRun())
        EXPECT_TRUE(printer().trapEnabled(s.second));
}

TEST_F(TrapRegistrationRuns, RetriesEndAfterAThousandUntilARunSucceeds)
{
    HeldClock held;
    ASSERT_GE(dmSetUint32(iTrapReady, 0, 0), 0);
    // With the channel not ready each run fails at once and arms a retry. Clearing the flag by
    // hand stands in for taking the retry's message, so the thousand failures need no stepping of
    // the clock.
    for (int k = 1; k <= 1000; k++) {
        trapPmlTmFlag = 0;
        pmlTrapInit(0, 1);
        ASSERT_EQ(trapPmlTmFlag, 1) << "failure " << k;
    }
    trapPmlTmFlag = 0;
    pmlTrapInit(0, 1);
    EXPECT_EQ(trapPmlTmFlag, 0) << "no retry after the thousandth";
    // a whole run starts the count again
    ASSERT_GE(dmSetUint32(iTrapReady, 1, 0), 0);
    // The flag is still 0 after the unarmed failure, so this run is not skipped. Its success
    // resets the count, and the next failure arms a retry again.
    pmlTrapInit(0, 1);
    EXPECT_EQ(sent(), wholeRun());
    ASSERT_GE(dmSetUint32(iTrapReady, 0, 0), 0);
    pmlTrapInit(0, 1);
    EXPECT_EQ(trapPmlTmFlag, 1);
}

TEST(TrapOids, Compare)
{
    const uint32_t a[] = {1, 2, 3}, b[] = {1, 2, 4}, c[] = {1, 2};
    EXPECT_LT(cmpoid(a, 3, b, 3), 0);
    EXPECT_GT(cmpoid(b, 3, a, 3), 0);
    EXPECT_EQ(cmpoid(a, 3, a, 3), 0);
    // All components they have in common are equal, so the counts decide: 3 - 2 is positive here,
    // and 0 - 2 is negative in the next line.
    EXPECT_GT(cmpoid(a, 3, c, 2), 0);
    EXPECT_LT(cmpoid(a, 0, c, 2), 0);
}

// ---------------------------------------------------------------- the trap manager

class TrapManagerTest : public TrapRegistration {
protected:
    void SetUp() override
    {
        TrapRegistration::SetUp();
        device = new TrapManager();
        // The pipe device is not removed in TearDown, so it is made once for the process. The
        // static is shared with the derived fixture, which runs this same SetUp.
        static bool made = false;
        if (!made) {
            ASSERT_EQ(pipeDevCreate("/pipe/trapmanTest", 8, 8), 0);
            made = true;
        }
        replies = zvk_open("/pipe/trapmanTest", 2, 0);
        ASSERT_GE(replies, 0);
        device->setTrapChannel(replies);
    }
    void TearDown() override
    {
        // The order matters: closing an application that still owes an acknowledgement writes a
        // reply, so the device and the pipe must still be there. drain() then empties the pipe,
        // which the next test opens again under the same name.
        for (int fd : apps)
            zvk_close(fd);
        drain();
        zvk_close(replies);
        VxwDriver::remove(device);
        trapManReset();
        TrapRegistration::TearDown();
    }
    // Each open is an application of its own with its own queue. TearDown closes what is listed
    // here, so a test that closes a descriptor itself must take it off the list.
    int app()
    {
        int fd = zvk_open(cTrapManagerFdName, 2, 0);
        EXPECT_GE(fd, 0);
        apps.push_back(fd);
        return fd;
    }
    static tRegPml reg(const Oid &id, uint8_t flag = 0)
    {
        tRegPml r = {};
        r.count = (uint32_t)id.size();
        // The count keeps the real size while at most eight components are copied. An id of nine
        // components thus gives a request with count 9 and does not write past oid.
        size_t kept = id.size() < TRAPMAN_MAX_ARCS ? id.size() : TRAPMAN_MAX_ARCS;
        if (kept != 0)
            memcpy(r.oid, id.data(), kept * 4);
        r.flag = flag;
        return r;
    }
    // A trap object for the applications: its answer.
    int thrown(const Oid &id, uint8_t type, const std::vector<uint8_t> &value, uint32_t trapId = 7)
    {
        // Ids of up to eight components fit here. The PML type goes to TrapThrow as an argument of
        // its own, and the tag inside the var-bind stays 0.
        uint32_t arcs[8];
        memcpy(arcs, id.data(), id.size() * 4);
        SnmpVb vb;
        memset(&vb, 0, sizeof vb);
        vb.name = {(uint32_t)id.size(), arcs};
        std::vector<uint8_t> bytes = value;
        vb.value.v.str.length = (uint32_t)bytes.size();
        vb.value.v.str.bytes = bytes.data();
        return device->TrapThrow(&vb, 0, type, trapId);
    }
    // The trap replies written so far.
    std::vector<std::vector<uint8_t>> drain()
    {
        std::vector<std::vector<uint8_t>> out;
        int n = 0;
        // The pipe is asked first because a read of an empty pipe would block. One read takes one
        // message, so each element of the result is one reply.
        while (zvk_ioctl(replies, PIPE_FIONREAD, &n) == 0 && n > 0) {
            uint8_t b[8];
            ssize_t got = zvk_read(replies, b, sizeof b);
            if (got <= 0)
                break;
            out.emplace_back(b, b + got);
        }
        return out;
    }
    TrapManager *device = nullptr;
    int replies = -1;
    std::vector<int> apps;
};

TEST_F(TrapManagerTest, TwoAcknowledgingApplicationsGiveOneReply)
{
    int a = app(), b = app();
    tRegPml r = reg(object(1), 1);
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &r), 0);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(ioctlTrap(b, FIO_TRAP_ADD, &r), 0);
    EXPECT_EQ(commandsFor(object(1)), (std::vector<uint8_t>{5})) << "the second application adds nothing";
    EXPECT_EQ(thrown(object(1), 0x10, {'h', 'i'}), 1);
    TrapRecord got;
    for (int fd : {a, b}) {
        ASSERT_EQ(zvk_read(fd, &got, sizeof got), (ssize_t)sizeof got);
        EXPECT_EQ(got.count, 5u);
        EXPECT_EQ(got.type, 0x10);
        EXPECT_EQ(got.trapId, 7u);
        EXPECT_EQ(got.length, 2u);
        EXPECT_EQ(memcmp(got.value, "hi", 2), 0);
        EXPECT_EQ(zvk_read(fd, &got, sizeof got), 0) << "nothing more waits";
    }
    tRegPml ackA = reg(object(1), 3);
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ACK, &ackA), 0);
    EXPECT_EQ(ackA.result, 0);
    EXPECT_EQ(drain(), (std::vector<std::vector<uint8_t>>{{0x87, 3}}));
    tRegPml ackB = reg(object(1), 5);
    ASSERT_EQ(ioctlTrap(b, FIO_TRAP_ACK, &ackB), 0);
    EXPECT_EQ(ackB.result, -1);
    EXPECT_TRUE(drain().empty());
    // the last application leaves: the printer is asked to disable
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_DEL, &r), 0);
    ASSERT_EQ(ioctlTrap(b, FIO_TRAP_DEL, &r), 0);
    EXPECT_EQ(commandsFor(object(1)), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(iTrapOidInUsed(object(1).data(), 5, 0), -1);
}

TEST_F(TrapManagerTest, AClosedApplicationRepliesForItself)
{
    int a = app();
    tRegPml r = reg(object(2), 1);
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &r), 0);
    EXPECT_EQ(thrown(object(2), 0x08, {}), 1);
    zvk_close(a);
    // TearDown must not close this descriptor a second time, as its number may belong to another
    // open file by then.
    apps.clear();
    EXPECT_EQ(drain(), (std::vector<std::vector<uint8_t>>{{0x87, 0x87}}));
    // the entry without applications goes at the next trap, answered by the daemon
    EXPECT_EQ(thrown(object(2), 0x08, {}), 0);
    EXPECT_EQ(iTrapOidInUsed(object(2).data(), 5, 0), -1);
}

TEST_F(TrapManagerTest, RefusesWhatDoesNotFit)
{
    int a = app(), b = app(), c = app(), d = app();
    tRegPml r = reg(object(1));
    for (int fd : {a, b, c})
        ASSERT_EQ(ioctlTrap(fd, FIO_TRAP_ADD, &r), 0);
    errnoSet(0);
    EXPECT_EQ(ioctlTrap(d, FIO_TRAP_ADD, &r), -1);
    EXPECT_EQ(errnoGet(), 84) << "a fourth application";
    for (uint32_t n = 2; n <= 3; n++) {
        // With object 1 these two fill the port's three entries, so the fourth object is refused
        // with 84, the same error as a fourth application. Malformed requests get 22 instead.
        tRegPml more = reg(object(n));
        ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &more), 0);
    }
    tRegPml fourth = reg(object(4));
    errnoSet(0);
    EXPECT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &fourth), -1);
    EXPECT_EQ(errnoGet(), 84) << "a fourth object";
    struct Bad {
        const char *name;
        tRegPml reg;
    };
    tRegPml port = reg(object(1));
    port.port = 4;
    tRegPml none = reg({});
    tRegPml nine = reg({1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (const Bad &bad : {Bad{"port 4", port}, Bad{"no components", none}, Bad{"nine components", nine}}) {
        // The device writes its result into the request, so each case is sent from a copy.
        tRegPml x = bad.reg;
        errnoSet(0);
        EXPECT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &x), -1) << bad.name;
        EXPECT_EQ(errnoGet(), 22) << bad.name;
    }
    // an acknowledgement from an application that did not ask to acknowledge
    tRegPml ackable = reg(object(2), 0);
    // Object 2 now has three applications: a and b without acknowledgement and c with it. The trap
    // waits because of c alone, so b's acknowledgement is refused and c's gives the single reply.
    ASSERT_EQ(ioctlTrap(b, FIO_TRAP_ADD, &ackable), 0);
    tRegPml withAck = reg(object(2), 1);
    ASSERT_EQ(ioctlTrap(c, FIO_TRAP_ADD, &withAck), 0);
    EXPECT_EQ(thrown(object(2), 0x08, {}), 1);
    tRegPml ack = reg(object(2));
    errnoSet(0);
    EXPECT_EQ(ioctlTrap(b, FIO_TRAP_ACK, &ack), -1);
    EXPECT_EQ(errnoGet(), 1);
    EXPECT_EQ(ioctlTrap(c, FIO_TRAP_ACK, &ack), 0);
    EXPECT_EQ(drain(), (std::vector<std::vector<uint8_t>>{{0x87, 0}}));
}

TEST_F(TrapManagerTest, ReadsWholeRecordsOfValuesThatFit)
{
    int a = app();
    tRegPml r = reg(object(5));
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &r), 0);
    // One byte less than a TrapRecord. The refused read does not use up the record: the full-sized
    // read further down still gets it.
    std::vector<uint8_t> buffer(1071);
    TrapRecord got;
    EXPECT_EQ(zvk_read(a, &got, sizeof got), 0) << "nothing queued";
    // The longest value delivered here is 1023 bytes, one less than the record's value field. Both
    // calls return 0, since the application did not ask to acknowledge.
    EXPECT_EQ(thrown(object(5), 0x14, std::vector<uint8_t>(1024, 1)), 0);
    EXPECT_EQ(thrown(object(5), 0x14, std::vector<uint8_t>(1023, 2), 8), 0);
    errnoSet(0);
    EXPECT_EQ(zvk_read(a, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errnoGet(), 22);
    // This request's argument is a single uint32_t that the device writes. Starting from 9 shows
    // that the write took place.
    uint32_t check = 9;
    EXPECT_EQ(ioctlTrap(a, FIO_TRAP_CHECK, (tRegPml *)&check), 0);
    EXPECT_EQ(check, 0u) << "the first waiting trap is 8";
    ASSERT_EQ(zvk_read(a, &got, sizeof got), (ssize_t)sizeof got);
    EXPECT_EQ(got.trapId, 8u) << "the 1024-byte value was not delivered";
    EXPECT_EQ(got.length, 1023u);
    EXPECT_EQ(got.value[1022], 2);
    // a queue that is not read keeps the newest
    for (uint32_t k = 0; k < TRAPMAN_QUEUE_MAX + 3; k++)
        thrown(object(5), 0x08, {}, 100 + k);
    ASSERT_EQ(zvk_read(a, &got, sizeof got), (ssize_t)sizeof got);
    // The 35 traps carry the ids 100 to 134. The queue holds 32, so 100, 101 and 102 were dropped
    // and 103 is the oldest left.
    EXPECT_EQ(got.trapId, 103u);
    EXPECT_LE(TrapManager::spareCount(), (uint32_t)TRAPMAN_SPARE_MAX);
}

// ---------------------------------------------------------------- the daemon's datagrams

// A trap datagram of the printer as the trap daemon hands it on: its objects reach the trap
// manager's applications with the daemon's trap id; the printer alert's fields come from its
// own value. The answer says whether the applications answer the printer.
class TrapDatagrams : public TrapManagerTest {
protected:
    void SetUp() override
    {
        TrapManagerTest::SetUp();
        uint32_t on = 1;
        dmCreateOwn(cKeySNMPEnableDisable, 4, &on);
        ASSERT_GE(dmSetUint32(cKeySNMPEnableDisable, 1, 0), 0);
        // processPmlTrap is not given a trap manager, so this pointer is how the datagram's
        // objects get to the test's device. TearDown sets it to null before the device is removed.
        pStaticTrapMan = device;
        changes = zvk_open(NM_DEVICE_NAME, 0, 0);
        ASSERT_GE(changes, 0);
        ASSERT_EQ(zvk_ioctl(changes, FIONMADDFILTER, (int)cKeyTrapExport), 0);
    }
    void TearDown() override
    {
        zvk_close(changes);
        pStaticTrapMan = nullptr;
        dmSetUint32(cKeySNMPEnableDisable, 1, 0);
        TrapManagerTest::TearDown();
    }
    static std::vector<uint8_t> alert(size_t bytes)
    {
        std::vector<uint8_t> b = {0x00, 0x03, 0x01, 0x06, 0x02, 0x20, (uint8_t)bytes};
        const uint32_t fields[6] = {7, 3, 6, 1, 10003, 3};
        // Writes the fields with the high byte first; at most 24 bytes can be asked for. Byte 19
        // is the last of field 4: 10003 is 0x2713, the shift is 24 - 8 * 3 = 0, and the byte is
        // 0x13.
        for (size_t k = 0; k < bytes; k++)
            b.push_back((uint8_t)(fields[k / 4] >> (24 - 8 * (k % 4))));
        return b;
    }
    static std::vector<uint8_t> integer(const Oid &id, uint32_t v)
    {
        std::vector<uint8_t> b = {0x00, (uint8_t)id.size()};
        // Each component becomes one byte, so ids given here must have components below 256.
        b.insert(b.end(), id.begin(), id.end());
        // The casts give all the elements the type int: a braced list in a range-for must have one
        // type for the compiler to deduce.
        for (uint8_t x :
             {0x08, 0x04, (int)(v >> 24) & 0xFF, (int)(v >> 16) & 0xFF, (int)(v >> 8) & 0xFF, (int)v & 0xFF})
            b.push_back(x);
        return b;
    }
    static std::vector<uint8_t> trap(std::initializer_list<std::vector<uint8_t>> objects)
    {
        std::vector<uint8_t> d = {0x07};
        for (const auto &o : objects)
            d.insert(d.end(), o.begin(), o.end());
        return d;
    }
    int take(const std::vector<uint8_t> &d, uint32_t id)
    {
        // The copy is made to the datagram's exact length, so a decoder that reads past the end
        // leaves the allocation, where a memory checker can see it.
        std::vector<uint8_t> exact(d);
        return processPmlTrap(exact.data(), (int)exact.size(), 0, id);
    }
    // The specific numbers of the SNMPv1 traps sent since the last look (each one is written
    // to cKeyTrapExport on its way out).
    std::vector<uint32_t> exported()
    {
        std::vector<uint32_t> out;
        uint32_t queued = 0;
        NmRecord r;
        // A read is made only when a whole record is queued. Calling this and ignoring the result
        // empties the queue.
        while (zvk_ioctl(changes, 1, &queued) == 0 && queued >= sizeof r &&
               zvk_read(changes, &r, sizeof r) == (ssize_t)sizeof r)
            out.push_back(r.value);
        return out;
    }
    int changes = -1;
};

TEST_F(TrapDatagrams, EveryObjectReachesTheApplications)
{
    int a = app();
    tRegPml alertReg = reg({1, 6, 2}, 1), cover = reg(object(3));
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &alertReg), 0);
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &cover), 0);
    // The answer covers the whole datagram: the alert's registration asks to acknowledge and the
    // other one does not, and one waiting object is enough for 1. The records are then read in the
    // datagram's order, both with trap id 41.
    EXPECT_EQ(take(trap({alert(24), integer(object(3), 5)}), 41), 1) << "the alert waits for its acknowledgement";
    TrapRecord got;
    ASSERT_EQ(zvk_read(a, &got, sizeof got), (ssize_t)sizeof got);
    EXPECT_EQ(got.count, 3u);
    EXPECT_EQ(got.type, 0x20);
    EXPECT_EQ(got.trapId, 41u);
    ASSERT_EQ(got.length, 24u);
    EXPECT_EQ(got.value[19], 10003 & 0xFF);
    ASSERT_EQ(zvk_read(a, &got, sizeof got), (ssize_t)sizeof got);
    EXPECT_EQ(got.count, 5u);
    EXPECT_EQ(got.type, 0x08);
    // For type 0x08 the length field carries the integer itself, so this is the value 5 and not a
    // size of four bytes.
    EXPECT_EQ(got.length, 5u);
    // the applications' answer goes to the printer
    tRegPml ack = reg({1, 6, 2}, 0);
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ACK, &ack), 0);
    EXPECT_EQ(drain(), (std::vector<std::vector<uint8_t>>{{0x87, 0}}));
}

TEST_F(TrapDatagrams, WhatEndsADatagramOrIsPassedOver)
{
    int a = app();
    tRegPml cover = reg(object(3));
    ASSERT_EQ(ioctlTrap(a, FIO_TRAP_ADD, &cover), 0);
    TrapRecord got;
    auto mask = [](std::initializer_list<uint8_t> value) {
        std::vector<uint8_t> o = {0x00, 0x05, 0x01, 0x04, 0x01, 0x02, 0x01, 0x14, (uint8_t)value.size()};
        o.insert(o.end(), value);
        return o;
    };
    using Alerts = std::vector<uint32_t>;
    // Masks are read high byte first: 0x40 0x01 is 0x4001, bits 14 and 0. The short alert is 7 +
    // 23 bytes, 31 with the datagram's leading byte. Where an object ends the datagram, the
    // integer behind it must reach neither the application nor the SNMP traps.
    struct Case {
        const char *name;
        std::vector<uint8_t> datagram;
        int reaches; // records the application gets
        Alerts alerts; // the SNMPv1 traps' specific numbers (1: a forwarded object)
    } cases[] = {
        {"a 31-byte alert ends it", trap({alert(23), integer(object(3), 1)}), 0, {}},
        {"engine bits 0 and 14", trap({mask({0x40, 0x01}), integer(object(3), 1)}), 1, {40021, 41002, 1}},
        {"engine bit 31 of a 4-byte mask", trap({mask({0x80, 0, 0, 0})}), 0, {40010}},
        {"an engine mask of 5 bytes is passed over", trap({mask({1, 2, 3, 4, 5}), integer(object(3), 1)}), 1, {1}},
        {"an unknown type ends it",
         trap({{0x00, 0x03, 0x01, 0x06, 0x09, 0x2C, 0x01, 0x00}, integer(object(3), 1)}),
         0,
         {}},
        {"a datagram that does not decode", {0x07, 0x00, 0x09}, 0, {}},
        {"the object before a broken one",
         [] {
             std::vector<uint8_t> d = trap({integer(object(3), 1)});
             // These two bytes announce an object of nine components and none follow. The complete
             // object ahead of it is still delivered, so a decoding error does not take back what
             // came before.
             d.push_back(0x00);
             d.push_back(0x09);
             return d;
         }(),
         1,
         {1}},
    };
    for (const Case &c : cases) {
        ASSERT_GE(dmSetUint32(cKeyTrapExport, 0, 0), 0);
        // Setting the key to 0 is a change too. It is taken out here, together with anything left
        // from the case before, so the list below holds this case's traps alone.
        exported();
        EXPECT_EQ(take(c.datagram, 1), 0) << c.name << ": the daemon answers";
        int n = 0;
        while (zvk_read(a, &got, sizeof got) == (ssize_t)sizeof got)
            n++;
        EXPECT_EQ(n, c.reaches) << c.name;
        EXPECT_EQ(exported(), c.alerts) << c.name;
    }
    // with the agent switched off nothing is handed on
    ASSERT_GE(dmSetUint32(cKeySNMPEnableDisable, 0, 0), 0);
    EXPECT_EQ(take(trap({integer(object(3), 1)}), 2), 0);
    EXPECT_EQ(zvk_read(a, &got, sizeof got), 0);
    EXPECT_EQ(exported(), Alerts{});
}

} // namespace
