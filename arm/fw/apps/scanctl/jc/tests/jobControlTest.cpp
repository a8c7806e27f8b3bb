// Job control's tables, in process: messages put on the job-control queue, what pipeline
// control, scanner control and the client got, and the state afterwards.
#include "jcFixture.h"

#include "scannerControl.h"

#include <functional>

namespace {

using namespace jc_test;

testing::Environment* const framework = testing::AddGlobalTestEnvironment(new Framework);

// These are the texts describe() makes of a 12-byte message: 4 bytes of header, 4 of attribute id
// and length, 4 of value. "32:6=0" is type 32, attribute 6, value 0.
const std::string kFlush = "32:6=0";  // SCANNER_STATUS eFlushingPipe 0
const std::string kDone = "33:2=0";   // JOB_STATUS eScanningDone 0
// Messages to pipeline control other than job tags and their responses are compared by type,
// printed by plcGot() as eight hex digits.
const std::string kScanDone = "04050000", kCalComplete = "04050001", kAborted = "04050003";
// The number after the slash is the first payload byte, so these tell a cancel from a flush
// although both travel as JOB_TAG.
const std::string kCancelTag = "JOB_TAG/4", kFlushTag = "JOB_TAG/7";

// Refers to the one global that job control itself works on. A test plants a state by writing here
// and reads the outcome here, with no lock, because run() handles the messages in the test's own
// thread.
JobControl& jc = jobControl;

// Plants a cancel as if it had come earlier and been deferred. The message and its buffer come
// from the pools, and the old pointer is overwritten, so call this only when no cancel is held, as
// after resetJob(). Job control or the next resetJob() gives it back.
void holdCancel() {
  jc.pCancelTicket = message(JOB_TAG, buffer(wire(CANCEL_SCAN)));
}

// Builds a page message whose single attribute id is the source (1 for the ADF, 0 for the flatbed)
// with 20 zero bytes as value. The length is 4 + 4 + 20 = 28, which is why the rows expect "32:28
// bytes" at the client.
void* pageMessage(uint16_t source) {
  Bytes b = wire(SCANNER_STATUS, {{source, Bytes(20, 0)}});
  return buffer(b);
}

// One transition: the state and setup before it, the event, then the next state and what each of
// the three partners must have received, in order. An empty list means that partner must get
// nothing.
struct Row {
  const char* name;
  int state;
  std::function<void()> setup;
  uint32_t event;
  // A function and not a pointer, because the whole table is built before the first row runs: the
  // buffer is then taken from the pool only when its own row posts it, after resetJob().
  std::function<void*()> payload;
  int next;
  std::vector<std::string> plc;
  std::vector<uint32_t> sc;
  std::vector<std::string> client;
  std::function<bool()> check;  // more to hold afterwards
};

void* none() { return nullptr; }
// Carries a small number in the pointer itself, as the strip events do. The result points to no
// memory and must never be dereferenced.
void* value(uintptr_t v) { return reinterpret_cast<void*>(v); }
// Makes the planted job a running one on the ADF (source 1). Paper is a separate flag, so a row
// that needs it sets adfLoaded as well.
void adfJob() {
  jc.jobSource = 1;
  jc.jobActive = true;
}

// Runs each event against chosen states. The rows named "recovery" have an event arrive in a state
// that does not expect it, and share one outcome: state 0, the scan-done message to pipeline
// control, a cancel to the scanner and the flush status to the client. For example, job ready in 1
// gives 04050000, SC_REQ_CANCEL_SCAN and "32:6=0". A change to that path shows in all of them at
// once.
TEST(JobEvents, EventByState) {
  const std::vector<Row> rows = {
      {"consumer ready in 1", 1, [] {}, JCQ_CONSUMER_READY, none, 2, {}, {}, {}, nullptr},
      {"consumer ready in 4", 4, [] {}, JCQ_CONSUMER_READY, none, 2, {}, {}, {}, nullptr},
      {"consumer ready in 1 with a held cancel", 1, [] { jc.jobActive = true, holdCancel(); }, JCQ_CONSUMER_READY, none, 0, {kCancelTag}, {}, {}, [] { return !jc.jobActive && !jc.pCancelTicket; }},
      {"consumer ready in 0", 0, [] {}, JCQ_CONSUMER_READY, none, 0, {}, {}, {}, nullptr},
      {"consumer ready in 7", 7, [] {}, JCQ_CONSUMER_READY, none, 7, {}, {}, {}, nullptr},
      {"consumer ready in 3: recovery", 3, [] {}, JCQ_CONSUMER_READY, none, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
      {"job ready in 2 on the flatbed", 2, [] {}, JCQ_JOB_READY, none, 3, {}, {SC_REQ_START_SCAN}, {}, nullptr},
      {"job ready in 2 with ADF paper", 2, [] { adfJob(), jc.adfLoaded = true; }, JCQ_JOB_READY, none, 3, {}, {SC_REQ_START_SCAN}, {}, nullptr},
      {"job ready in 2, ADF without paper", 2, [] { adfJob(); }, JCQ_JOB_READY, none, 0, {kScanDone}, {}, {kFlush}, [] { return !jc.jobActive; }},
      {"job ready in 2, ADF cover open", 2, [] { adfJob(), jc.adfLoaded = jc.fbCoverOpen = true; }, JCQ_JOB_READY, none, 0, {kScanDone}, {}, {kFlush}, nullptr},
      {"job ready in 2, door open", 2, [] { jc.fbDoorOpen = true; }, JCQ_JOB_READY, none, 0, {kScanDone}, {}, {kFlush}, nullptr},
      {"job ready in 7", 7, [] { jc.holdTickets = true; }, JCQ_JOB_READY, none, 3, {}, {SC_REQ_START_SCAN}, {}, [] { return !jc.holdTickets; }},
      {"job ready in 0 only ends the pipeline job", 0, [] {}, JCQ_JOB_READY, none, 0, {kScanDone}, {}, {kFlush}, nullptr},
      {"job ready in 1: recovery", 1, [] {}, JCQ_JOB_READY, none, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
      {"PRNU ready in 1", 1, [] {}, JCQ_PRNUDSNU_READY, none, 4, {}, {SC_REQ_START_SCAN}, {}, nullptr},
      {"PRNU ready in 1, door open", 1, [] { jc.fbDoorOpen = jc.jobActive = true; }, JCQ_PRNUDSNU_READY, none, 0, {kCalComplete}, {}, {}, [] { return !jc.jobActive; }},
      {"PRNU ready in 0", 0, [] {}, JCQ_PRNUDSNU_READY, none, 0, {}, {}, {}, nullptr},
      {"PRNU ready in 3: recovery", 3, [] {}, JCQ_PRNUDSNU_READY, none, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
      {"calibration ready in 1", 1, [] {}, JCQ_CALIBRATION_READY, none, 5, {}, {SC_REQ_START_SCAN}, {"33:1=0"}, nullptr},
      {"calibration ready in 4 with a held cancel", 4, [] { holdCancel(); }, JCQ_CALIBRATION_READY, none, 0, {kCalComplete, kCancelTag}, {}, {}, nullptr},
      {"bounding box ready in 1", 1, [] {}, JCQ_BOUNDINGBOX_READY, none, 6, {}, {SC_REQ_START_SCAN}, {"33:1=0"}, nullptr},
      {"bounding box ready in 1 with a held cancel", 1, [] { holdCancel(); }, JCQ_BOUNDINGBOX_READY, none, 0, {kScanDone, kCancelTag}, {}, {}, nullptr},
      {"first strip 0 in 3", 3, [] { jc.pageCount = 2; }, JCQ_STRIP_RECEIVED, [] { return value(0); }, 3, {}, {}, {"33:1=0"}, [] { return jc.stripSeen && jc.pageCount == 0; }},
      {"first strip 2 in 3", 3, [] {}, JCQ_STRIP_RECEIVED, [] { return value(2); }, 3, {}, {}, {"33:1=2"}, nullptr},
      {"strip value 1 in 3", 3, [] {}, JCQ_STRIP_RECEIVED, [] { return value(1); }, 3, {}, {}, {}, [] { return !jc.stripSeen; }},
      {"first strip in 7", 7, [] {}, JCQ_STRIP_RECEIVED, [] { return value(0); }, 7, {}, {}, {}, [] { return jc.stripSeen; }},
      {"first strip in 1: recovery", 1, [] {}, JCQ_STRIP_RECEIVED, [] { return value(0); }, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
      {"scan done ack in 4", 4, [] { jc.holdTickets = true; }, JCQ_SCAN_DONE_ACK, none, 0, {}, {}, {kDone}, [] { return !jc.holdTickets; }},
      {"scan done ack in 3", 3, [] {}, JCQ_SCAN_DONE_ACK, none, 3, {}, {}, {kDone}, nullptr},
      {"scan complete in 3", 3, [] { jc.jobActive = true; }, JCQ_SCAN_COMPLETE, none, 0, {kScanDone}, {}, {kFlush}, [] { return !jc.jobActive && !jc.holdTickets; }},
      {"scan complete in 3, door open", 3, [] { jc.jobActive = jc.fbDoorOpen = true; }, JCQ_SCAN_COMPLETE, none, 0, {kFlushTag, kScanDone}, {}, {kFlush}, [] { return jc.holdTickets && jc.flushCount == 1; }},
      {"scan complete in 3 with a held cancel", 3, [] { jc.jobActive = true, holdCancel(); }, JCQ_SCAN_COMPLETE, none, 0, {kScanDone, kCancelTag}, {}, {kFlush}, nullptr},
      {"scan complete in 3, no job", 3, [] {}, JCQ_SCAN_COMPLETE, none, 3, {}, {}, {}, nullptr},
      {"scan complete in 4", 4, [] { jc.pageCount = 3; }, JCQ_SCAN_COMPLETE, none, 4, {kCalComplete}, {}, {}, [] { return jc.pageCount == 0; }},
      {"scan complete in 5", 5, [] {}, JCQ_SCAN_COMPLETE, none, 0, {kCalComplete}, {}, {}, nullptr},
      {"scan complete in 7 before a strip", 7, [] { jc.jobActive = true, jc.errorId = 12; }, JCQ_SCAN_COMPLETE, none, 7, {kScanDone}, {}, {}, [] { return jc.holdTickets && !jc.jobActive; }},
      {"scan complete in 7 after a strip", 7, [] { jc.jobActive = jc.stripSeen = true, jc.pageCount = 1, jc.errorValue = 5; }, JCQ_SCAN_COMPLETE, none, 7, {kFlushTag, kScanDone}, {}, {kFlush}, [] { return jc.flushAfterWait && pauses == std::vector<std::pair<long, long>>{{2, 0}}; }},
      {"scan complete in 1: recovery", 1, [] {}, JCQ_SCAN_COMPLETE, none, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
      {"ADF page removed in 0 during an ADF job", 0, [] { adfJob(), jc.adfLoaded = true; }, JCQ_PAGE_REMOVED, [] { return buffer(w32(1)); }, 0, {kScanDone}, {}, {"32:3=0", kFlush}, [] { return !jc.adfLoaded && !jc.jobActive; }},
      {"ADF page removed in 1", 1, [] { adfJob(); }, JCQ_PAGE_REMOVED, [] { return buffer(w32(1)); }, 0, {}, {}, {"32:3=0"}, nullptr},
      {"ADF page removed in 3", 3, [] { adfJob(); }, JCQ_PAGE_REMOVED, [] { return buffer(w32(1)); }, 3, {}, {}, {"32:3=0"}, nullptr},
      {"flatbed page removed", 1, [] { adfJob(); }, JCQ_PAGE_REMOVED, [] { return buffer(w32(0)); }, 1, {}, {}, {"32:2=0"}, nullptr},
      {"ADF page inserted", 0, [] {}, JCQ_PAGE_INSERTED, [] { return pageMessage(1); }, 0, {}, {}, {"32:28 bytes"}, [] { return jc.adfLoaded; }},
      {"flatbed page inserted", 0, [] {}, JCQ_PAGE_INSERTED, [] { return pageMessage(0); }, 0, {}, {}, {"32:28 bytes"}, [] { return !jc.adfLoaded; }},
      {"duplex front page complete", 3, [] { jc.jobActive = jc.stripSeen = true, jc.jobDuplex = 4; }, JCQ_PAGE_COMPLETE, none, 3, {}, {}, {}, [] { return jc.sideToggle == 1 && jc.stripSeen && jc.pageCount == 1; }},
      {"simplex page complete", 3, [] { jc.jobActive = jc.stripSeen = true; }, JCQ_PAGE_COMPLETE, none, 3, {}, {}, {}, [] { return !jc.stripSeen; }},
      {"page complete in 7 without a job pauses", 7, [] { jc.stripSeen = true; }, JCQ_PAGE_COMPLETE, none, 7, {}, {}, {}, [] { return pauses == std::vector<std::pair<long, long>>{{2, 0}}; }},
      {"PRNU aborted with the door open", 4, [] { jc.fbDoorOpen = jc.jobActive = true; }, JCQ_PRNU_SCAN_ABORTED, none, 0, {}, {}, {kDone}, [] { return !jc.jobActive; }},
      {"start scan", 1, [] {}, JCQ_START_SCAN, none, 1, {}, {SC_REQ_START_SCAN}, {}, nullptr},
      {"ticket refused in 1", 1, [] { jc.jobActive = true; }, JCQ_TICKET_REFUSED, none, 0, {}, {}, {"33:4=3"}, [] { return !jc.jobActive; }},
      {"ticket refused in 1 with a held cancel", 1, [] { holdCancel(); }, JCQ_TICKET_REFUSED, none, 0, {kCancelTag}, {}, {"33:4=3"}, [] { return !jc.pCancelTicket; }},
      {"ticket refused in 0", 0, [] {}, JCQ_TICKET_REFUSED, none, 0, {}, {}, {}, nullptr},
      {"ticket refused in 3: recovery", 3, [] {}, JCQ_TICKET_REFUSED, none, 0, {kScanDone}, {SC_REQ_CANCEL_SCAN}, {kFlush}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Comes before the state is planted, since it sets the job idle, clears the flags and empties
    // the queues; run later, it would wipe the row's own preparation.
    resetJob();
    jc.jobState = r.state;
    // Runs after the state is set and before the event is posted, so a held cancel or an open door
    // is already there when job control looks.
    r.setup();
    uint32_t before;
    messageStatus(&before, nullptr);
    // Keeps job control's printing out of the test log; the text is thrown away here.
    startCapture();
    post(r.event, r.payload());
    // Handles the queued message before it returns, so the state and the queues can be examined at
    // once, without waiting.
    run();
    endCapture();
    EXPECT_EQ(jc.jobState, r.next);
    EXPECT_EQ(plcGot(), r.plc);
    EXPECT_EQ(scTypes(), r.sc);
    EXPECT_EQ(clientGot(), r.client);
    // A row with nullptr here leaves the function empty, which tests as false; calling it would
    // throw.
    if (r.check) {
      EXPECT_TRUE(r.check());
    }
  }
}

// A cancel has three outcomes. With nothing to stop (states 0 and 2, or 7 without a job) it goes
// to pipeline control at once. In 1, 4 and 7 with a job it is held for a later event. In 3, 5 and
// 6 it is held too, and the scanner is told to cancel. The state itself does not change in any of
// these cases.
TEST(JobEvents, CancelByState) {
  struct Case {
    int state;
    bool active;
    std::vector<std::string> plc;
    std::vector<uint32_t> sc;
    // Whether the ticket stays in pCancelTicket. A held one has not reached pipeline control yet,
    // so in these cases plc is empty whenever this is true.
    bool held;
    int next;
  } cases[] = {
      {0, true, {kCancelTag}, {}, false, 0},
      {1, true, {}, {}, true, 1},
      {2, true, {kCancelTag}, {}, false, 0},
      {3, true, {}, {SC_REQ_CANCEL_SCAN}, true, 3},
      {4, true, {}, {}, true, 4},
      {5, true, {}, {SC_REQ_CANCEL_SCAN}, true, 5},
      {6, true, {}, {SC_REQ_CANCEL_SCAN}, true, 6},
      {7, true, {}, {}, true, 7},
      {7, false, {kCancelTag}, {}, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << (c.active ? " active" : ""));
    resetJob();
    jc.jobState = c.state;
    jc.jobActive = c.active;
    // The ADF is chosen because a flatbed scan sends the scanner no cancel, as the end of this
    // test shows; with source 0 the row for state 3 would not hold.
    jc.jobSource = 1;
    postWire(JOB_TAG, wire(CANCEL_SCAN));
    run();
    EXPECT_EQ(plcGot(), c.plc);
    EXPECT_EQ(scTypes(), c.sc);
    EXPECT_EQ(jc.pCancelTicket != nullptr, c.held);
    EXPECT_EQ(jc.jobState, c.next);
  }
  // A second cancel replaces the held one, which goes back to the pool.
  resetJob();
  jc.jobState = JOB_ACCEPTED;
  postWire(JOB_TAG, wire(CANCEL_SCAN));
  run();
  uint32_t before, after;
  // Counted while one cancel is already held. The second takes a message from the pool and the
  // first goes back, so the count must come out the same; keeping both would change it.
  messageStatus(&before, nullptr);
  ThreadMessage* first = jc.pCancelTicket;
  postWire(JOB_TAG, wire(CANCEL_SCAN));
  run();
  messageStatus(&after, nullptr);
  EXPECT_NE(jc.pCancelTicket, nullptr);
  EXPECT_EQ(after, before) << "one held, the replaced one given back";
  (void)first;
  // A flatbed scan is cancelled without the scanner.
  resetJob();
  // resetJob() left jobSource at 0, the flatbed, and that alone makes the difference from the
  // state 3 case above.
  jc.jobState = JOB_SCANNING;
  postWire(JOB_TAG, wire(CANCEL_SCAN));
  run();
  EXPECT_EQ(scTypes(), std::vector<uint32_t>{});
}

// Each continue event counts one scan against the limit. With limit 3 the first two are answered
// by a continue and the third by a cancel; with 0xFFFFFFFF, which stands for no limit, all four go
// on.
TEST(JobEvents, ScanLimitContinuesThenCancels) {
  struct Case {
    uint32_t limit;
    std::vector<uint32_t> sc;
  } cases[] = {
      {3, {SC_REQ_CONTINUE_SCAN, SC_REQ_CONTINUE_SCAN, SC_REQ_CANCEL_SCAN}},
      {0xFFFFFFFF, {SC_REQ_CONTINUE_SCAN, SC_REQ_CONTINUE_SCAN, SC_REQ_CONTINUE_SCAN, SC_REQ_CONTINUE_SCAN}},
  };
  for (const Case& c : cases) {
    resetJob();
    jc.jobState = JOB_SCANNING;
    adfJob();
    jc.scanLimit = c.limit;
    // Posts one event for each expected answer, all before the single run(), which handles the
    // whole queue in order.
    for (size_t i = 0; i < c.sc.size(); i++) post(JCQ_SCAN_CONTINUE);
    run();
    EXPECT_EQ(scTypes(), c.sc) << c.limit;
  }
  // A ticket's limit is what the check takes; 0 means none.
  for (auto [given, want] : std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}, {0, 0xFFFFFFFF}}) {
    resetJob();
    postWire(JOB_TAG, ticket({{eJobScanLimit, given}}));
    run();
    EXPECT_EQ(jc.scanLimit, want);
  }
}

// Walks the checks on a scan ticket. The width limit is 5340: a flatbed ticket of exactly 5340
// passes, 6000 is refused with 7, and 5341 on the ADF with 4. The size given in 6 bytes reads as
// 0x07D0 = 2000 from its first four, so it passes.
TEST(Tickets, AcceptOrReject) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    Bytes ticket;
    // Otherwise the value of attribute 4 in the JOB_STATUS sent to the client: code 2 is expected
    // there as "33:4=2". Code 0 is the answer while a job runs, an error is outstanding or tickets
    // are held.
    int code;  // -1: accepted
  } cases[] = {
      {"flatbed without a size", [] {}, ticket({{eScanSource, 0}}), -1},
      {"ADF with paper", [] { jc.adfLoaded = true; }, ticket({{eScanSource, 1}, {eInputDuplexMode, 4}}), -1},
      {"ADF without paper", [] {}, ticket({{eScanSource, 1}}), 2},
      {"ADF with paper, cover open", [] { jc.adfLoaded = jc.fbCoverOpen = true; }, ticket({{eScanSource, 1}}), 4},
      {"ADF with paper, too wide", [] { jc.adfLoaded = true; }, ticket({{eScanSource, 1}, {eXScanSizeFront, 5341}}), 4},
      {"flatbed duplex", [] {}, ticket({{eInputDuplexMode, 4}}), 1},
      {"flatbed too wide", [] {}, ticket({{eXScanSizeFront, 6000}}), 7},
      {"flatbed exactly the width", [] {}, ticket({{eXScanSizeFront, 5340}}), -1},
      {"scan type 4 without support", [] { ssupStandInSet(SSUP_PRNU_SUPPORTED, 0); }, ticket({{eScanType, 4}}), 5},
      {"scan type 4 with support", [] {}, ticket({{eScanType, 4}}), -1},
      {"another source", [] {}, ticket({{eScanSource, 2}}), 3},
      {"flatbed duplex mode 2", [] {}, ticket({{eInputDuplexMode, 2}}), 3},
      {"a job runs", [] { jc.jobState = JOB_SCANNING; }, ticket({}), 0},
      {"an error is outstanding", [] { jc.jobState = JOB_ERROR; }, ticket({}), 0},
      {"tickets are held", [] { jc.holdTickets = true; }, ticket({}), 0},
      {"a size of 6 bytes counts its first 4", [] {}, wire(SCAN_TICKET, {{eXScanSizeFront, {0xD0, 0x07, 0, 0, 0xFF, 0xFF}}}), -1},
      {"a size whose value runs past the end is not read", [] {},
       [] {
         // Byte 6 is the low byte of the attribute's length. The value 9000 is above the 5340
         // limit, so if it were read in spite of the bad length the ticket would be refused with
         // 7; acceptance shows that it was passed over.
         Bytes t = ticket({{eXScanSizeFront, 9000}});
         t[6] = 0x40;  // length 64 in a message of 12 bytes
         return t;
       }(),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJob();
    c.setup();
    // Read after setup, since a refusal must leave the state as the row planted it: scanning stays
    // scanning and an error stays an error.
    const int stateBefore = jc.jobState;
    startCapture();
    postWire(JOB_TAG, c.ticket);
    run();
    std::string out = endCapture();
    if (c.code < 0) {
      EXPECT_EQ(jc.jobState, JOB_ACCEPTED);
      EXPECT_TRUE(jc.jobActive);
      // An accepted ticket is passed on to pipeline control and the client hears nothing yet; a
      // refused one is answered to the client and never reaches the pipeline.
      EXPECT_EQ(plcGot(), std::vector<std::string>{"JOB_TAG/1"});
      EXPECT_EQ(clientGot(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(jc.jobState, stateBefore);
      EXPECT_EQ(plcGot(), std::vector<std::string>{});
      EXPECT_EQ(clientGot(), std::vector<std::string>{"33:4=" + std::to_string(c.code)});
    }
    if (c.code == 7) {
      EXPECT_NE(out.find("JC: requested eXScanSizeFront 6000 is larger than scanner supported width 5340 - reject job\n"),
                std::string::npos);
    }
  }
}

TEST(Reconnection, DuringAScanAbortsItAndHoldsTheClientsMessages) {
  resetJob();
  jc.jobState = JOB_SCANNING;
  jc.jobActive = true;
  // A queue different from clientQueue, so the test can tell where the acknowledgement goes: to
  // iclipQueue, which resetJob() set to clientQueue, and not to the queue named in the payload.
  const int proxy = thdMqCreate();
  post(THREAD_READY, buffer(w32(uint32_t(proxy))));
  run();
  EXPECT_EQ(jc.jobState, JOB_IDLE);
  EXPECT_FALSE(jc.jobActive);
  EXPECT_EQ(plcGot(), std::vector<std::string>{kAborted});
  // Until the connection is reported set up, whatever job control sends to the client collects on
  // the hold queue.
  EXPECT_EQ(jc.clientQueue, jc.holdQueue);
  ThreadMessage* ack = thdMqTryReceive(clientQueue);  // the proxy's queue is iclipQueue
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->type, THREAD_READY_ACK);
  EXPECT_EQ(ack->pData, nullptr);
  messageReleaseResources(ack);
  // A rejection produced now (once the pipeline has ended the old job) waits until the proxy
  // reports the connection set up.
  postWire(JOB_TAG, ticket({{eScanSource, 1}}));
  // The ticket above waits because the pipeline has not ended the aborted job. This
  // acknowledgement is that end. No scan was marked as started, so nothing else is awaited and the
  // ticket is judged now: ADF without paper, code 2.
  post(JCQ_SCAN_DONE_ACK);
  run();
  EXPECT_EQ(clientGot(), std::vector<std::string>{});
  post(JCQ_ICLIP_INITIALIZED);
  run();
  EXPECT_EQ(jc.clientQueue, jc.iclipQueue);
  // The held messages arrive in the order they were produced. The done status comes first although
  // the ticket was posted before the acknowledgement, because the ticket was judged only after it.
  EXPECT_EQ(clientGot(), (std::vector<std::string>{kDone, "33:4=2"}));
  thdMqDestroy(proxy);
  // Idle, or with an error outstanding and no job: nothing to end.
  for (int state : {JOB_IDLE, JOB_ERROR}) {
    resetJob();
    jc.jobState = state;
    post(THREAD_READY, buffer(w32(0)));
    post(JCQ_ICLIP_INITIALIZED);
    run();
    EXPECT_EQ(jc.jobState, JOB_IDLE);
    EXPECT_EQ(plcGot(), std::vector<std::string>{});
    // Were this left set, the new client's first ticket would wait for a pipeline end that never
    // comes, as no job was running.
    EXPECT_FALSE(jc.endingPipeline);
    clientGot();
  }
}

// A jam ends a job and its client leaves; the next client's job starts before the jam clears:
// the clearing ends the error, not the new job.
TEST(Reconnection, AJamClearedDuringTheNextJobLeavesThatJobRunning) {
  resetJob();
  jc.jobState = JOB_SCANNING;
  jc.jobActive = true;
  // A jam value other than 0 raises the error and moves the job to JOB_ERROR; the same attribute
  // with 0, further down, clears it.
  postWire(STATUS_TAG, wire(EXCEPTION_STATUS, {{eJamError, w32(5)}}));
  run();
  ASSERT_EQ(jc.jobState, JOB_ERROR);
  jc.jobActive = false;  // the jammed job is over
  post(THREAD_READY, buffer(w32(uint32_t(clientQueue))));
  post(JCQ_ICLIP_INITIALIZED);
  // The new connection takes job control from JOB_ERROR to idle although the jam itself has not
  // cleared, so the next client's ticket can be accepted.
  run();
  ASSERT_EQ(jc.jobState, JOB_IDLE);
  clientGot();
  postWire(JOB_TAG, ticket({{eScanSource, 0}}));
  post(JCQ_PRNUDSNU_READY);
  run();
  ASSERT_EQ(jc.jobState, JOB_PRNU_SCAN);
  // Empties what the new job's start produced, so that the checks below see the effect of the
  // clearing alone.
  plcGot();
  scTypes();
  postWire(STATUS_TAG, wire(EXCEPTION_STATUS, {{eJamError, w32(0)}}));
  run();
  EXPECT_EQ(jc.jobState, JOB_PRNU_SCAN);
  EXPECT_EQ(jc.errorId, 0);
  EXPECT_EQ(clientGot(), std::vector<std::string>{"34:3=0"});
  EXPECT_EQ(plcGot(), std::vector<std::string>{}) << "the new job is not ended";
}

// The client leaves while its job's calibration scan runs and a new one connects: the
// calibration ends with the job, and the new client's ticket waits until the pipeline has
// ended the old job and the scanner its scan, so it never lands on a pipeline still running
// the old one.
TEST(Reconnection, DuringACalibrationScanEndsItsPipelineBeforeTheNextTicket) {
  resetJob();
  const Bytes flatbed = ticket({{eScanSource, 0}});
  postWire(JOB_TAG, flatbed);
  post(JCQ_PRNUDSNU_READY);  // the pipeline's calibration job: its scan starts
  run();
  ASSERT_EQ(jc.jobState, JOB_PRNU_SCAN);
  EXPECT_EQ(plcGot(), std::vector<std::string>{"JOB_TAG/1"});
  EXPECT_EQ(scTypes(), std::vector<uint32_t>{SC_REQ_START_SCAN});
  post(THREAD_READY, buffer(w32(uint32_t(clientQueue))));
  post(JCQ_ICLIP_INITIALIZED);
  run();
  EXPECT_EQ(jc.jobState, JOB_IDLE);
  EXPECT_EQ(plcGot(), std::vector<std::string>{kAborted});
  clientGot();  // the acknowledgement
  // Two tickets, because there is room for one to wait: the first is kept, and the second is
  // refused as busy rather than replacing it.
  postWire(JOB_TAG, flatbed);
  postWire(JOB_TAG, flatbed);
  run();
  EXPECT_EQ(plcGot(), std::vector<std::string>{}) << "the first ticket waits";
  EXPECT_EQ(clientGot(), std::vector<std::string>{"33:4=0"}) << "a second one meanwhile is busy";
  // The pipeline's end of the old job, then the old scan's end (no calibration completes).
  post(JCQ_SCAN_DONE_ACK);
  // One of the two ends has come. The scanner may still be running the old scan, so the ticket
  // must stay where it is.
  run();
  EXPECT_EQ(plcGot(), std::vector<std::string>{});
  EXPECT_EQ(clientGot(), std::vector<std::string>{kDone});
  // The second end lets the waiting ticket through. In a normal calibration this event would send
  // 04050001; here the pipeline must get just the new ticket, since the calibration it belonged to
  // was already aborted.
  post(JCQ_SCAN_COMPLETE);
  run();
  EXPECT_EQ(plcGot(), std::vector<std::string>{"JOB_TAG/1"});
  EXPECT_EQ(jc.jobState, JOB_ACCEPTED);
  EXPECT_TRUE(jc.jobActive);
  // The new job's own calibration runs and completes as usual.
  post(JCQ_PRNUDSNU_READY);
  post(JCQ_SCAN_COMPLETE);
  run();
  EXPECT_EQ(plcGot(), std::vector<std::string>{kCalComplete});
  EXPECT_EQ(scTypes(), std::vector<uint32_t>{SC_REQ_START_SCAN});
}

// The rows differ in what must end before the next ticket may pass: the pipeline's job alone, or
// also a scan the scanner was told to start. In each the old job is aborted towards the pipeline
// and the state returns to idle.
TEST(Reconnection, EndsTheJobOfEveryRunningStateAndWaitsForItsEnds) {
  struct Case {
    const char* name;
    int state;
    int source;
    bool scanning;  // the scanner was told to scan
    std::vector<uint32_t> sc;
  };
  const Case cases[] = {
      {"accepted", JOB_ACCEPTED, 0, false, {}},
      {"pipe ready", JOB_PIPE_READY, 0, false, {}},
      {"document scan", JOB_SCANNING, 0, true, {}},
      {"feeder scan", JOB_SCANNING, 1, true, {SC_REQ_CANCEL_SCAN}},
      {"calibration scan", JOB_CALIBRATION_SCAN, 0, true, {}},
      {"bounding-box scan", JOB_BOUNDINGBOX_SCAN, 0, true, {}},
      {"error during a job", JOB_ERROR, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJob();
    jc.jobState = c.state;
    jc.jobActive = true;
    jc.jobSource = c.source;
    // Set by hand because the state is planted without a start request having gone out; it decides
    // whether the scan's end is awaited too.
    jc.scanStarted = c.scanning;
    holdCancel();
    post(THREAD_READY, buffer(w32(uint32_t(clientQueue))));
    post(JCQ_ICLIP_INITIALIZED);
    run();
    EXPECT_EQ(jc.jobState, JOB_IDLE);
    EXPECT_FALSE(jc.jobActive);
    EXPECT_EQ(plcGot(), std::vector<std::string>{kAborted}) << "the held cancel went with its client";
    // The feeder scan is the one case here that sends the scanner a cancel; the other scans are
    // left to run to their end.
    EXPECT_EQ(scTypes(), c.sc);
    clientGot();
    postWire(JOB_TAG, ticket({{eScanSource, 0}}));
    post(JCQ_SCAN_DONE_ACK);
    run();
    // The pipeline's end has been handled by now. That is enough when no scan was started;
    // otherwise the ticket must still be waiting.
    EXPECT_EQ(plcGot(), c.scanning ? std::vector<std::string>{} : std::vector<std::string>{"JOB_TAG/1"});
    if (c.scanning) {
      // A start the driver refused ends the old scan as its end does.
      postWire(STATUS_TAG, wire(EXCEPTION_STATUS, {{eAppCommError, w32(1)}}));
      run();
      EXPECT_EQ(plcGot(), std::vector<std::string>{"JOB_TAG/1"});
    }
    EXPECT_EQ(jc.jobState, JOB_ACCEPTED);
    clientGot();
  }
}

// Checks where a message goes by its thread type and the tag type in its first payload byte
// together: REQUEST_MEMORY as a response goes to pipeline control, while CANCEL_SCAN as a response
// ends here.
TEST(Routing, ClientTypesAndResponses) {
  struct Case {
    const char* name;
    uint32_t threadType;
    Bytes m;
    std::vector<std::string> plc;
    std::vector<std::string> client;
    std::vector<uint32_t> sc;
    // Text that must appear in the printed output; an empty string means the output is not
    // checked.
    const char* line;
  } cases[] = {
      {"an unknown job tag is printed and given back", JOB_TAG, wire(PAUSE_SCAN), {}, {}, {}, "JC:   pHeader->type = 0x00000002\n"},
      {"an image ticket from pipeline control goes to the client", JOB_TAG, wire(IMAGE_TICKET), {}, {"5:4 bytes"}, {}, ""},
      {"a cancel's answer is given back", JOB_TAG_RESPONSE, wire(CANCEL_SCAN), {}, {}, {}, ""},
      {"the client's memory answer goes to pipeline control", JOB_TAG_RESPONSE, wire(REQUEST_MEMORY), {"JTR/8"}, {}, {}, ""},
      {"an unknown response is printed and given back", JOB_TAG_RESPONSE, wire(END_IMAGE), {}, {}, {}, "((tagHeader_t *)(pMsg->pData))->type= 0x00000006\n"},
      {"calibration request", JOB_TAG, wire(REQUEST_CALIBRATION), {}, {}, {SC_REQ_CALIBRATION}, ""},
      {"get calibration data", JOB_TAG, wire(GET_CALIBRATION_DATA), {}, {}, {SC_REQ_GET_CALIBRATION_DATA}, ""},
      {"set calibration data", JOB_TAG, wire(SET_CALIBRATION_DATA, {{69, w32(4)}}), {}, {}, {SC_REQ_SET_CALIBRATION_DATA}, ""},
      {"a calibration reply goes to the client", SC_RPT_CALIBRATION_ACK, wire(REQUEST_CALIBRATION_ACK), {}, {"138:4 bytes"}, {}, ""},
      {"scanner status ack to pipeline control", PLCQ_SCB_STATUS_ACK, {}, {"04060000"}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetJob();
    uint32_t before;
    messageStatus(&before, nullptr);
    startCapture();
    // The row without wire bytes is posted with a null payload, since its thread type alone
    // decides the route.
    post(c.threadType, c.m.empty() ? nullptr : buffer(c.m));
    run();
    std::string out = endCapture();
    EXPECT_EQ(plcGot(), c.plc);
    EXPECT_EQ(clientGot(), c.client);
    EXPECT_EQ(scTypes(), c.sc);
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // Taken after the three queues were read, because reading them releases the messages. What is
    // then still missing from the pool would have been kept by job control.
    uint32_t after;
    messageStatus(&after, nullptr);
    EXPECT_EQ(after, before) << "nothing kept";
  }
  // The payload of a calibration request is the client's message itself.
  resetJob();
  postWire(JOB_TAG, wire(SET_CALIBRATION_DATA, {{69, w32(8)}}));
  run();
  auto kept = scGot();
  ASSERT_EQ(kept.size(), 1u);
  // Compares the whole wire message, header and attribute included (4 + 4 + 4 = 12 bytes), so a
  // handler that passed on the bare value would fail here.
  EXPECT_EQ(kept[0].payload, wire(SET_CALIBRATION_DATA, {{69, w32(8)}}));
}

TEST(Routing, MemoryQuiescenceLooksForLeaks) {
  resetJob();
  mallocReport();
  messageReport();
  startCapture();
  post(JCQ_MEMORY_QUIESCENCE);
  run();
  EXPECT_NE(endCapture().find("No memory leak detected\n"), std::string::npos);
  // One buffer of 64 bytes still out when the request is handled is enough to change the verdict.
  void* lost = bufAlloc(64);
  startCapture();
  post(JCQ_MEMORY_QUIESCENCE);
  run();
  EXPECT_NE(endCapture().find("Possible memory leak detected\n"), std::string::npos);
  // Given back only after the second check, which needs it outstanding, so that the pool is whole
  // again for whatever runs next.
  bufFree(lost);
}

}  // namespace
