// The IPP task's reactor over firmware pipes: the cycle's time-out, dispatch, deletion and
// removal rules as one table of cases, each on a fresh dispatcher; a descriptor closed
// behind its handler's back; descriptors outside the sets' range.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventDispatch.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "lmManager.h"
#include "msgQLib.h"
#include "steppedClock.h"
#include "vslPeriph.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

// Shared by the probes of a case, which append to it from their events and their destructors, so
// one comparison checks both the order of dispatches and where a deletion fell between them.
std::vector<std::string> g_trace; // "name:event" per dispatch, in order

// A descriptor handler whose wait results a case can set; it records its dispatches and can
// condemn itself, or another handler, from its event.
class Probe : public FileDescriptor {
public:
    Probe(InitiationDispatcher &d, std::string name) : FileDescriptor(d), name(std::move(name)) {}
    // Leaves a mark when the dispatcher deletes a condemned handler. A probe on a case's stack
    // leaves the same mark as the case returns, after its expectations have run, so the trace has
    // to be emptied before the next case.
    ~Probe() override { g_trace.push_back(name + ":deleted"); }
    int32_t wait(eEventType et) override
    {
        // Everything but eRead takes the write value.
        int32_t forced = et == eRead ? readWait : writeWait;
        // The forced value replaces the base class's answer only when a case has set one, so an
        // untouched probe waits as a plain FileDescriptor would.
        return forced != kBase ? forced : FileDescriptor::wait(et);
    }
    int handleEvent(eEventType et) override
    {
        FileDescriptor::handleEvent(et);
        g_trace.push_back(name + (et == eRead ? ":r" : et == eWrite ? ":w" : ":a"));
        events++;
        // The signature only marks the handler here: the object must outlive this call, since
        // removeOther is still read below and the caller has yet to get its result.
        if (condemnSelf)
            setSignature(eSigDelete);
        // Takes only the other probe's read registration; a write registration would stay.
        if (removeOther != nullptr)
            dispatcher().removeHandler(*removeOther, eRead);
        return 0;
    }
    // Marks a wait as not forced. It can't be 0, because a wait of 0 is itself a value that a case
    // sets.
    static const int32_t kBase = 0x12345678;
    std::string name;
    // Waits are in seconds: a value of 5 gives a select of 5000 ms.
    int32_t readWait = kBase;
    int32_t writeWait = kBase;
    int events = 0;
    bool condemnSelf = false;
    Probe *removeOther = nullptr;
};

// Never reset, so no two pipes of a run share a device name, even when one case holds several.
int g_pipeSerial;

// A pipe of its own for each use, with a writer to make it readable.
struct Pipe {
    Pipe()
    {
        name = "/pipe/ippdisp" + std::to_string(g_pipeSerial++);
        // Room for 20 messages of up to 32 bytes; the first case relies on the 20 to fill a pipe
        // exactly.
        EXPECT_EQ(pipeDevCreate(name.c_str(), 20, 32), 0);
        writer = zvk_open(name.c_str(), PIPE_O_WRONLY, 0);
        EXPECT_GE(writer, 0);
    }
    ~Pipe()
    {
        // The writer goes before its device. The 1 forces the deletion even if a reader is still
        // open on the pipe.
        zvk_close(writer);
        pipeDevDelete(name.c_str(), 1);
    }
    // Each call takes one of the 20 message slots, however short the message.
    void put() { EXPECT_EQ(zvk_write(writer, "x", 1), 1); }
    std::string name;
    int writer;
};

// Counts the logged errors that contain the text. The history runs on through the whole table, so
// callers take the count before and after a step and compare the difference. It needs the history
// that a Reports object starts.
int errorReportsWith(const char *text)
{
    int n = 0;
    for (QueueEntry *e = lmErrorHistory().head; e != nullptr; e = e->next)
        if (strstr(static_cast<LogInfo *>(e)->text, text) != nullptr)
            n++;
    return n;
}

// One dispatch on a held clock that a helper steps 100 ms at a time, so that a select's
// time-out ends by the steps; waited, the card's milliseconds the dispatch took.
int steppedEvents(InitiationDispatcher &d, long *waited = nullptr)
{
    // Held before the first reading, so that both readings and the select run on the same stepped
    // clock.
    HeldClock held;
    struct timeval before, after;
    ezvgettimeofday(&before, nullptr);
    // Small steps: a loaded machine that is slow to reach the select lets the stepper run on
    // by a few seconds at most, well inside the bounds the cases check.
    int n = whileStepping([&] { return d.handleEvents(); }, 100);
    ezvgettimeofday(&after, nullptr);
    // The microsecond difference may be negative and still come out right: from 10.9 s to 16.0 s
    // gives 6 * 1000 - 900 = 5100 ms.
    if (waited != nullptr)
        *waited = (long)(after.tv_sec - before.tv_sec) * 1000 + (long)(after.tv_usec - before.tv_usec) / 1000;
    return n;
}

struct Case {
    const char *name;
    // An ASSERT that fails inside the function returns from that function only, so the runner
    // still checks the dispatcher and goes on to the next case.
    std::function<void(InitiationDispatcher &)> run;
};

class Dispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
    void SetUp() override { g_trace.clear(); }
};

// The second argument of open picks the registrations: 0 for read, 1 for write, 2 for both, read
// first. Cases declare their pipes before their probes, so the probes are destroyed while the pipe
// still exists.
const Case kCases[] = {
    {"the smallest read wait is the time-out; a write wait takes no part",
     [](InitiationDispatcher &d) {
         Pipe p, full; // c writes into a pipe without room, so its write never comes ready
         for (int k = 0; k < 20; k++)
             full.put();
         Probe a(d, "a"), b(d, "b"), c(d, "c");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         ASSERT_GE(b.open(p.name.c_str(), 0), 0);
         ASSERT_GE(c.open(full.name.c_str(), 1), 0);
         a.readWait = 30;
         b.readWait = 5;
         // Smaller than both read waits, so the time-out would be 1 if write waits counted.
         c.writeWait = 1;
         long waited = 0;
         EXPECT_EQ(steppedEvents(d, &waited), 0) << "nothing was ready";
         EXPECT_EQ(d.demultiplexer().lastTimeout(), 5);
         EXPECT_GE(waited, 5000) << "the select waited its time-out of 5 s";
         // The bound is a's wait of 30 s, which leaves the stepper 25 s of overrun before the case
         // fails.
         EXPECT_LT(waited, 30000);
         EXPECT_TRUE(g_trace.empty());
     }},
    {"a read wait of 0 is dispatched at once although its descriptor is silent",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a"), b(d, "b");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         ASSERT_GE(b.open(p.name.c_str(), 0), 0);
         a.readWait = 0;
         // Called without the clock helper, since a time-out of 0 returns without any time
         // passing. The result counts ready descriptors, so the forced dispatch of a leaves it at
         // 0.
         EXPECT_EQ(d.handleEvents(), 0);
         EXPECT_EQ(d.demultiplexer().lastTimeout(), 0);
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r"}));
     }},
    {"only ready registrations are dispatched, in registration order",
     [](InitiationDispatcher &d) {
         // The silent pipe belongs to the middle registration, so the trace shows that b is
         // skipped without ending the walk before c.
         Pipe quiet, loud;
         Probe a(d, "a"), b(d, "b"), c(d, "c");
         ASSERT_GE(a.open(loud.name.c_str(), 0), 0);
         ASSERT_GE(b.open(quiet.name.c_str(), 0), 0);
         ASSERT_GE(c.open(loud.name.c_str(), 0), 0);
         // One byte makes both a and c ready, because they share the pipe and neither reads it in
         // its event.
         loud.put();
         EXPECT_GE(d.handleEvents(), 1);
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r", "c:r"}));
         // The byte is still in the pipe. Were a still interested, the next select would return at
         // once and dispatch it again.
         EXPECT_EQ(a.wait(eRead), cWaitNotInterested) << "ready until read";
         b.readWait = 1; // so that the cycle ends
         EXPECT_EQ(steppedEvents(d), 0) << "b still waits; a and c take no part";
         EXPECT_EQ(g_trace.size(), 2u);
     }},
    {"a handler condemned in its event is deleted before the next dispatch",
     [](InitiationDispatcher &d) {
         Pipe p;
         // On the heap because the dispatcher deletes it; b is never condemned and can stay on the
         // stack.
         Probe *a = new Probe(d, "a");
         Probe b(d, "b");
         // The pipe has room, so the write side is ready in the same cycle and "a:w" would follow
         // "a:r" if the deletion left that registration behind.
         ASSERT_GE(a->open(p.name.c_str(), 2), 0); // read and write
         ASSERT_GE(b.open(p.name.c_str(), 0), 0);
         a->condemnSelf = true;
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r", "a:deleted", "b:r"}))
             << "a's write registration went with it";
         EXPECT_EQ(d.registered().size(), 1);
     }},
    {"a handler condemned outside a cycle goes in the sweep",
     [](InitiationDispatcher &d) {
         Pipe p;
         // Two condemned neighbours at the head of the list: a sweep that stepped on after erasing
         // a would pass over b.
         Probe *a = new Probe(d, "a");
         Probe *b = new Probe(d, "b");
         ASSERT_GE(a->open(p.name.c_str(), 0), 0);
         ASSERT_GE(b->open(p.name.c_str(), 0), 0);
         Probe k(d, "k");
         ASSERT_GE(k.open(p.name.c_str(), 0), 0);
         a->setSignature(eSigDelete);
         b->setSignature(eSigDelete);
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:deleted", "b:deleted", "k:r"}));
         EXPECT_EQ(d.registered().size(), 1);
     }},
    {"a registration removed by an earlier handler is not dispatched later in the cycle",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a"), b(d, "b");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         ASSERT_GE(b.open(p.name.c_str(), 0), 0);
         // Both probes read the same pipe, so b is already found ready by the select when a's
         // event removes it.
         a.removeOther = &b;
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r"}));
         b.changeState(FileDescriptor::eReadIdle); // it was removed already
     }},
    {"a second registration of the same pair is a second entry; one remove erases one",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         // open has already registered this pair once.
         ASSERT_EQ(d.registerHandler(a, eRead), 0);
         EXPECT_EQ(d.registered().size(), 2);
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r", "a:r"}));
         // The entry that is left goes with a itself, as the runner's check for an empty
         // dispatcher requires.
         d.removeHandler(a, eRead);
         EXPECT_EQ(d.registered().size(), 1);
     }},
    {"removing what is not registered changes nothing",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a"), b(d, "b");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         ASSERT_GE(b.open(p.name.c_str(), 0), 0);
         // Handler and event must both match; matching on the handler alone would take b's read
         // entry and lose "b:r" below.
         d.removeHandler(b, eWrite); // b is registered for read only
         EXPECT_EQ(d.registered().size(), 2);
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"a:r", "b:r"}));
     }},
    {"the 501st registration is refused and the 500 others are served",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         // With the entry made by open, the 499 rounds bring the list to exactly 500.
         for (int k = 1; k < 500; k++)
             ASSERT_EQ(d.registerHandler(a, eRead), 0);
         int before = errorReportsWith("Reached max vector limit size = 500");
         EXPECT_EQ(d.registerHandler(a, eRead), -1);
         EXPECT_EQ(errorReportsWith("Reached max vector limit size = 500"), before + 1);
         EXPECT_EQ(d.registered().size(), 500);
         p.put();
         d.handleEvents();
         EXPECT_EQ(a.events, 500);
         // Leaves the one entry that open made, which goes when a is destroyed.
         for (int k = 1; k < 500; k++)
             d.removeHandler(a, eRead);
     }},
    {"a second read after one read event is refused with errno 70",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         char byte;
         // Cleared so that the 70 can only come from the read that follows.
         errnoSet(0);
         EXPECT_EQ(a.read(&byte, 1), -1) << "not ready yet";
         EXPECT_EQ(errnoGet(), 70);
         p.put();
         d.handleEvents();
         // The event entitles the handler to one read; the next is refused until another event
         // arrives.
         EXPECT_EQ(a.read(&byte, 1), 1);
         errnoSet(0);
         EXPECT_EQ(a.read(&byte, 1), -1);
         EXPECT_EQ(errnoGet(), 70);
     }},
    {"a descriptor closed behind its handler's back is dropped once and the others served",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a"), b(d, "b");
         ASSERT_GE(a.open(p.name.c_str(), 0), 0);
         // b needs a pipe of its own, so that it stays silent in the failing cycle and gets its
         // byte only afterwards.
         std::string other = p.name + "b";
         ASSERT_EQ(pipeDevCreate(other.c_str(), 4, 8), 0);
         ASSERT_GE(b.open(other.c_str(), 0), 0);
         int writer = zvk_open(other.c_str(), PIPE_O_WRONLY, 0);
         // Closed by number and not through a.close(), which would have removed the registration
         // as well.
         zvk_close(a.getHandle().fd()); // stale from here on
         int before = errorReportsWith("is not open, registration dropped");
         // The cycle that meets the stale descriptor only drops it and reports failure; no handler
         // is dispatched, and the caller has to call again.
         EXPECT_EQ(d.handleEvents(), -1) << "this cycle fails";
         EXPECT_EQ(errorReportsWith("is not open, registration dropped"), before + 1);
         EXPECT_EQ(d.registered().size(), 1);
         EXPECT_EQ(zvk_write(writer, "y", 1), 1);
         EXPECT_EQ(d.handleEvents(), 1) << "the next one serves b";
         EXPECT_EQ(g_trace, (std::vector<std::string>{"b:r"}));
         EXPECT_EQ(errorReportsWith("is not open, registration dropped"), before + 1) << "logged once";
         a.getHandle().set(0); // nothing left to close
         a.changeState(FileDescriptor::eReadIdle);
         // This pipe has no Pipe object to clean up after it, so reader, writer and device are
         // taken down here in that order.
         b.close();
         zvk_close(writer);
         pipeDevDelete(other.c_str(), 1);
     }},
    {"descriptors outside 0 to 2047 are refused",
     [](InitiationDispatcher &d) {
         Probe a(d, "a");
         // The first values past either end of the range.
         Handle high(2048), negative(-1);
         EXPECT_EQ(a.open(high, 0), -1);
         EXPECT_EQ(a.open(negative, 0), -1);
         EXPECT_EQ(d.registerHandler(a, eRead), -1) << "its handle is still -1";
         EXPECT_EQ(d.registered().size(), 0);
         EXPECT_EQ(a.readState(), FileDescriptor::eReadIdle);
     }},
    {"close removes both registrations and closes the descriptor",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a");
         // Kept apart because the handle reads 0 after close, and the number is needed to see that
         // the descriptor itself is gone.
         int fd = a.open(p.name.c_str(), 2);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(d.registered().size(), 2);
         a.close();
         EXPECT_EQ(d.registered().size(), 0);
         EXPECT_EQ(iosFdDriverValue(fd), 0) << "closed";
         EXPECT_EQ(a.getHandle().fd(), 0);
     }},
    {"checkReady marks what is ready without a cycle",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a");
         ASSERT_GE(a.open(p.name.c_str(), 2), 0);
         EXPECT_EQ(a.checkReady(), a.getHandle().fd());
         EXPECT_EQ(a.readState(), FileDescriptor::eReadWaiting) << "empty";
         EXPECT_EQ(a.writeState(), FileDescriptor::eWriteReady) << "room";
         p.put();
         // The earlier call left the read side waiting; the state changes only when checkReady
         // looks again, not when the byte arrives.
         a.checkReady();
         EXPECT_EQ(a.readState(), FileDescriptor::eReadReady);
     }},
    {"a take-over moves the descriptor and registers the new holder",
     [](InitiationDispatcher &d) {
         Pipe p;
         Probe a(d, "a"), b(d, "b");
         int fd = a.open(p.name.c_str(), 0);
         ASSERT_GE(fd, 0);
         // The operator moves from right to left: b receives the descriptor and a is left with 0.
         b <= a;
         EXPECT_EQ(b.getHandle().fd(), fd);
         EXPECT_EQ(a.getHandle().fd(), 0);
         // Takes a's read registration off by hand, so that only b can answer the byte.
         d.removeHandler(a, eRead);
         a.changeState(FileDescriptor::eReadIdle);
         p.put();
         d.handleEvents();
         EXPECT_EQ(g_trace, (std::vector<std::string>{"b:r"}));
     }},
};

TEST_F(Dispatch, EdgeCases)
{
    // Lives through the whole table, because errorReportsWith reads the history in several cases.
    Reports reports; // starts the error history
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // SetUp clears only once for the test, and the previous case's stack probes have added
        // their ":deleted" since.
        g_trace.clear();
        {
            InitiationDispatcher d;
            c.run(d);
            // By now the case's stack probes are destroyed, so an entry still here would point at
            // a dead handler.
            EXPECT_EQ(d.registered().size(), 0) << "every handler deregistered";
        }
    }
}

// The lists grow to 500 and keep their storage until the dispatcher goes.
TEST_F(Dispatch, ListsGiveTheirStorageBack)
{
    // Outside both scopes, so that its own storage is in both heap readings and cancels out.
    Pipe p;
    {
        InitiationDispatcher warm; // the task's first select sets up what it keeps
        Probe a(warm, "a");
        a.open(p.name.c_str(), 0);
        a.readWait = 0;
        warm.handleEvents();
    }
    // Read only after the warm-up dispatcher is gone; what the first select keeps is then part of
    // the baseline and not mistaken for a leak.
    uint32_t heap = memory_info_GetWordsAllocated();
    {
        InitiationDispatcher d;
        Probe a(d, "a");
        ASSERT_GE(a.open(p.name.c_str(), 0), 0);
        for (int k = 1; k < 500; k++)
            ASSERT_EQ(d.registerHandler(a, eRead), 0);
        // Makes all 500 entries due without a byte in the pipe, since they share this one handler.
        a.readWait = 0;
        d.handleEvents();
        EXPECT_EQ(a.events, 500);
        for (int k = 1; k < 500; k++)
            d.removeHandler(a, eRead);
        // Still above the baseline with 499 entries removed, as the storage is held until the
        // dispatcher's scope ends.
        EXPECT_GT(memory_info_GetWordsAllocated(), heap);
    }
    EXPECT_EQ(memory_info_GetWordsAllocated(), heap) << "the lists' storage is back";
}

TEST(Application, PackageKeyValidator)
{
    // Both neighbours of the accepted values 1 and 2, and the largest value, which would be -1 if
    // taken as signed.
    const struct {
        uint32_t value;
        int result;
    } rows[] = {{0, -1}, {1, 0}, {2, 0}, {3, -1}, {0xFFFFFFFFu, -1}};
    for (const auto &r : rows)
        EXPECT_EQ(Application::validatePackageKeyValue(0, &r.value), r.result) << r.value;
}

} // namespace
