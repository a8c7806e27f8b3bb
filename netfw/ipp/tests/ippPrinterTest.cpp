// The printer object against a fake table of the printer's management objects: the job list
// with its admission and eviction rules, the state and its reasons from the backplane status
// keys, the alerts, and the attribute caches that construction and getAttributes fill.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "cardUp.h"
#include "dmLib.h"
#include "eventually.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippEncode.h"
#include "ippJob.h"
#include "ippKeys.h"
#include "ippMediaCol.h"
#include "ippOpPrinter.h"
#include "ippOperation.h"
#include "ippPipes.h"
#include "ippPrinter.h"
#include "printerWebServicesClient.h"
#include "msgQLib.h"
#include "pjl.h"
#include "pmlAccess.h"
#include "vslPeriph.h"
#include "ippWebSide.h"
#include "cardCalls.h"

#include "ippFakePml.h"

namespace {

// Creates the keys the printer reads, once per process. The flag is set before the first ASSERT,
// which leaves the function when it fails, so a later call returns at once instead of creating the
// same keys again. The variables behind the keys are static because the keys are given their
// addresses and stay in use long after this function has returned.
void printerTestUp()
{
    static bool up = false;
    if (up)
        return;
    up = true;
    fwStandardDescriptorsUp();
    ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given}));
    IppCreatePkgKey();
    createPipes();
    static uint32_t pjl = 1, eoj = 1, acct = 1;
    ASSERT_EQ(dmCreateUint32(cKeyBpPjlSupport, dmGetDefault, dmSetDefault, nullptr, 1, &pjl, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyPjlEOJSupport, dmGetDefault, dmSetDefault, nullptr, 1, &eoj, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyTcpAppIppJobAcct, dmGetDefault, dmSetDefault, nullptr, 1, &acct, 1), 0);
    // The backplane's status keys of the printer (the IIO manager writes them), the device ID,
    // and the names the printer reports.
    static uint32_t status[32];
    // The low five bits of the key choose its slot, so the 32 slots stay distinct as long as the
    // range of keys spans no more than 32 consecutive numbers. A longer range would make two keys
    // share one value.
    for (uint32_t k = cKeyBpState; k <= cKeyBpPeriphStatLowPower; k++)
        ASSERT_EQ(dmCreateUint32(k, dmGetDefault, dmSetDefault, nullptr, 0, &status[k & 0x1F], 1), 0);
    static uint32_t job = 0;
    ASSERT_EQ(dmCreateUint32(cKeyBpCurrentJobState, dmGetDefault, dmSetDefault, nullptr, 0, &job, 1), 0);
    static char id[1024], host[33], location[256], service[64];
    ASSERT_EQ(dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, nullptr, "MFG:ZVK;MDL:Virtual;", 1023, id, 1),
              0);
    ASSERT_EQ(dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "printer", 32, host, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeySysLocation, dmGetDefault, dmSetDefault, nullptr, "", 255, location, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeyMDNSServiceNameCurrent, dmGetDefault, dmSetDefault, nullptr, "", 63, service, 1),
              0);
    // What the printer description reads: the IPP mode, the platform generation, Bonjour's
    // location and administration page.
    static uint32_t mode = 1, generation = 2, geo = 0;
    static char latitude[32], longitude[32], admin[256];
    uint32_t have = 0;
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &have, 0) < 0) { // the IPP keys may have made it
        ASSERT_EQ(dmCreateUint32(cKeyTcpAppIPPCtrl, dmGetDefault, dmSetDefault, nullptr, 1, &mode, 1), 0);
    }
    ASSERT_EQ(dmCreateUint32(cKeySuPlatformVersion, dmGetDefault, dmSetDefault, nullptr, 2, &generation, 1), 0);
    ASSERT_EQ(dmCreateUint32(mirlKeyMDNSDevGeoLocCtrl, dmGetDefault, dmSetDefault, nullptr, 0, &geo, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeyMDNSDevLatitutude, dmGetDefault, dmSetDefault, nullptr, "47.37", 31, latitude, 1),
              0);
    ASSERT_EQ(dmCreateString(mirlKeyMDNSDevLongitude, dmGetDefault, dmSetDefault, nullptr, "8.54", 31, longitude, 1),
              0);
    ASSERT_EQ(dmCreateString(mirlKeyMDNSAdminUrl, dmGetDefault, dmSetDefault, nullptr, "/airprint_mob_status.htm", 255,
                             admin, 1),
              0);
}

// Puts the two octets 0x00 0x0E in front of a text. The explicit length 2 is needed because the
// first octet is NUL: built from the bare literal, the prefix would be an empty string. The
// printer's caches are expected to hold the text without these two octets.
std::string s16(const std::string &text) { return std::string("\x00\x0E", 2) + text; }

// The printer's objects as the formatter's printer reports them.
void defaultRows()
{
    // Starting from a reset table means that objects which a test erased, overwrote or added are
    // not carried into the next fetch. Tests that want other values call this first and then
    // change single objects before they construct a new application.
    pml.reset();
    pml.string({1, 1, 3, 2}, s16("ZVK Virtual Laser 400"));
    pml.string({1, 1, 3, 24, 0}, s16("6b1f0a52-1c1d-4f00-8d1e-0000000000a1"));
    pml.integer({1, 1, 6, 1, 15}, 1);
    pml.integer({1, 1, 6, 1, 16}, 1);
    pml.integer({1, 1, 6, 1, 17}, 4);
    pml.string({1, 1, 6, 1, 19}, s16("internal,usb"));
    pml.string({1, 1, 6, 1, 20}, s16("print-save,save-only"));
    pml.integer({1, 1, 6, 1, 21}, 1);
    pml.string({1, 1, 6, 1, 22}, s16("aes"));
    pml.integer({1, 3, 3, 1, 4}, 2);
    // The default paper is given as a size code and the default type as a name, both taken from
    // the media tables. The printer is expected to turn them back into row 11 and into the type
    // name of row 3, so a change to those table rows moves the expected values with it.
    pml.integer({1, 3, 3, 1, 13}, (int32_t)IppMedia::qvIppMediaSizeTable[11].pjlSizeCode);
    pml.string({1, 3, 3, 1, 22}, s16(IppMedia::qvIppMediaTypeTable[3].qvMediaTypeName));
    pml.string({1, 3, 3, 15, 1}, s16("PDFVER: 1.7"));
    pml.integer({1, 4, 1, 3, 3, 1, 1}, 1);
    pml.integer({1, 4, 1, 3, 3, 2, 1}, 1);
    pml.integer({1, 4, 1, 6, 5}, 2);
    // Three media types, of which the middle one is in no table. The list the printer keeps is
    // expected to be {0, 3}: the unknown name is dropped and does not end the reading, since the
    // third name still arrives.
    pml.string({1, 4, 1, 8, 3, 1, 1}, s16(IppMedia::qvIppMediaTypeTable[0].qvMediaTypeName));
    pml.string({1, 4, 1, 8, 3, 2, 1}, s16("no such type"));
    pml.string({1, 4, 1, 8, 3, 3, 1}, s16(IppMedia::qvIppMediaTypeTable[3].qvMediaTypeName));
    pml.integer({1, 4, 1, 10, 5, 1, 3, 1}, 10);
    pml.string({1, 4, 1, 15, 1, 1}, s16(IppMedia::qvIppMediaSizeTable[3].pjlPaperName));
    pml.string({1, 4, 1, 15, 1, 2}, s16(IppMedia::qvIppMediaSizeTable[11].pjlPaperName));
    pml.string({1, 4, 1, 15, 1, 3}, s16("NOSUCHPAPER"));
    pml.integer({2, 5, 1, 1, 9, 1}, 3);
    pml.integer({2, 10, 2, 1, 8, 1, 1}, 3);
    // The two resolution columns differ on purpose, so that swapping them would show. The 600 of
    // column 10 is expected in resolutionDefault[0] and the 1200 of column 9 in
    // resolutionDefault[1].
    pml.integer({2, 10, 2, 1, 9, 1, 1}, 1200);
    pml.integer({2, 10, 2, 1, 10, 1, 1}, 600);
    pml.integer({2, 11, 1, 1, 5, 1, 1}, 21);
    pml.integer({2, 11, 1, 1, 5, 1, 2}, 2);
    pml.string({2, 11, 1, 1, 6, 1, 1}, "Black Cartridge");
    pml.integer({2, 11, 1, 1, 9, 1, 1}, 80);
    pml.string({2, 12, 1, 1, 4, 1, 1}, "black");
    pml.string({2, 12, 1, 1, 4, 1, 2}, "Black");
    pml.integer({2, 13, 4, 1, 9, 1}, 3);
    pml.integer({2, 13, 4, 1, 9, 2}, 5);
    pml.integer({2, 15, 1, 1, 7, 1, 1}, 4);
    // One alert: a cover open in the cover group, training unknown.
    for (uint32_t col : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u})
        pml.integer({2, 18, 1, 1, col, 1, 1}, (int32_t)std::vector<int32_t>{0, 1, 4, 2, 6, 1, 0, 3, 0, 77}[col]);
    pml.string({2, 18, 1, 1, 8, 1, 1}, "Cover open");
    // The job objects (the accounting probe).
    pml.integer({1, 1, 6, 5, 14}, 1);
}

// A job as the printer sees it; counts the live ones so that a deletion shows.
struct FakeJob : IppJob {
    // Raised by the constructor and lowered by the virtual destructor, so it also follows jobs the
    // printer deletes through an IppJob pointer. The fixture sets it to 0 before each test and
    // expects 0 after the application is gone.
    static int alive;
    FakeJob(IppPrinter &p, uint32_t op, uint32_t id, int32_t s) : IppJob(p, op), state(s)
    {
        jobId = id;
        // The backplane's number for the job is kept apart from the job id, so a lookup by the
        // wrong one cannot succeed by accident: job 3 is reached by state changes for 103, not for
        // 3.
        bpJobId = 100 + id;
        snprintf(jobUri, sizeof jobUri, "ipp://10.0.0.1/ipp/port1/job-%04u", id);
        alive++;
    }
    ~FakeJob() override { alive--; }
    int32_t getState() const override { return state; }
    void abort() override { aborts++; }
    // Records the arguments instead of acting on them, so a test can see which job a state change
    // was routed to and that the three values arrived in order.
    void handleJobStateChange(uint32_t bp, uint32_t s, uint32_t extra) override { changes.push_back({bp, s, extra}); }
    bool documentInProgress() const override { return inProgress; }
    bool timedOutWaitingForDocument() const override { return timedOut; }
    int sendDocument(IppOperation &) override
    {
        documents++;
        return 0;
    }
    int32_t state;
    int aborts = 0, documents = 0;
    bool inProgress = false, timedOut = false;
    std::vector<std::vector<uint32_t>> changes;
};
int FakeJob::alive = 0;

// An operation of any id over a connection without a channel.
struct AnyOp : IppOperation {
    // The operation id that counts is the one in the connection's request, which a test sets by
    // hand. Since processOperation does nothing, isJobAllowed can be tried with any id without a
    // parsed body.
    AnyOp(IppApp &a, IppConnection &c, IppPrinter &p) : IppOperation(a, c, p) {}
    int processOperation() override { return 0; }
};

class Printer : public ::testing::Test {
protected:
    // Prepares the heap for the leak check in TearDown. Whatever is allocated once and kept, by
    // the logging, the string keys, a first application and a first channel exchange, has to be
    // allocated here, or the first test that triggers it would be charged with it.
    static void SetUpTestSuite()
    {
        printerTestUp();
        // Once, so that what the first printer sets up for good is not counted.
        LoggingManager::construct();
        // The data manager keeps room for a string key's first change.
        for (uint32_t key : {mirlKeySysLocation, mirlKeyMDNSServiceNameCurrent}) {
            dmSetString(key, "Room 101", 0);
            dmSetString(key, "", 0);
        }
        IppApp *warm = new IppApp;
        warm->createPrinters();
        channelWarmUp(*warm);
        delete warm;
        // The card's tasks free what the warm-up handed them (log lines, change records): wait
        // until the heap holds still for 100 ms.
        uint32_t last = memory_info_GetWordsAllocated();
        // Counts polls in a row that saw the same number of allocated words. Any change sets the
        // count back to 0, so a single quiet moment between two releases is not taken for the end.
        int still = 0;
        EXPECT_TRUE(eventually([&] {
            uint32_t now = memory_info_GetWordsAllocated();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 20;
        }));
    }
    // The order matters: the objects and keys are set first because the printer reads its
    // selection while it is constructed, and the heap is measured after those settings but before
    // the application exists. With the mobile key at 0 the printer starts from the basic selection
    // and reads none of the management objects.
    void SetUp() override
    {
        LoggingManager::construct();
        defaultRows();
        dmSetUint32(cKeyIppMobileCaps, 0, 0);
        dmSetUint32(cKeyBpState, 4, 0);
        heap = memory_info_GetWordsAllocated();
        FakeJob::alive = 0;
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        printer = app->getPrinter();
        ASSERT_NE(printer, nullptr);
    }
    // Deleting the application must take the printer, its lists and the jobs still in the job list
    // with it. A job that a test removes from the list therefore has to be deleted by that test,
    // and a job left in the list must not be.
    void TearDown() override
    {
        delete app;
        EXPECT_EQ(FakeJob::alive, 0) << "the printer deletes the jobs of its list";
        EXPECT_EQ(memory_info_GetWordsAllocated(), heap) << "printer, lists and jobs freed";
    }
    // Appends straight to the printer's vector, past addJob, so a test can build any list without
    // eviction. The job belongs to the printer from then on; the returned pointer is for changing
    // its state and reading its counters.
    FakeJob *job(uint32_t op, uint32_t id, int32_t state)
    {
        FakeJob *j = new FakeJob(*printer, op, id, state);
        EXPECT_EQ(printer->pJobVector->append(j), 0);
        return j;
    }
    // The job ids in list order, so a comparison checks both which jobs remain and that their
    // order is kept.
    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> v;
        for (IppJob **p = printer->pJobVector->begin(); p != printer->pJobVector->end(); p++)
            v.push_back((*p)->getJobId());
        return v;
    }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
    uint32_t heap = 0;
};

TEST_F(Printer, JobListLookups)
{
    IppPrinter &p = *printer;
    EXPECT_EQ(p.getFirstJob(), nullptr);
    EXPECT_EQ(p.getJob(1u), nullptr);
    EXPECT_EQ(p.getJob("ipp://10.0.0.1/ipp/port1/job-0001"), nullptr);
    EXPECT_EQ(p.getQueuedJobCount(), 0);
    // On an empty list a state change finds no job, and a null job is accepted by the abort; both
    // calls must simply return.
    p.handleJobStateChange(101, 9, 0);
    p.abortJobWithCheck(nullptr);

    FakeJob *a = job(2, 1, IppJob::eIppJobCompleted);
    FakeJob *b = job(2, 2, IppJob::eIppJobProcessing);
    FakeJob *c = job(5, 3, IppJob::eIppJobWaitingForEnd);
    FakeJob *d = job(3, 2, IppJob::eIppJobPending); // a second job id 2: the first one wins
    job(2, 5, IppJob::eIppJobAborted);
    job(2, 6, IppJob::eIppJobProcessingStopped);
    EXPECT_EQ(p.getFirstJob(), a);
    EXPECT_EQ(p.getJob(2u), b);
    EXPECT_EQ(p.getJob(3u), c);
    EXPECT_EQ(p.getJob("ipp://10.0.0.1/ipp/port1/job-0003"), c);
    EXPECT_EQ(p.getJob("ipp://10.0.0.1/ipp/port1/job-000"), nullptr) << "the whole URI must match";
    EXPECT_EQ(p.getQueuedJobCount(), 4) << "states 5, 100, 3 and 6 count; 9 and 8 do not";

    // The number is the backplane's, 100 + 3, so the change belongs to job 3 and no other job may
    // record it. The later call with 999 matches no job and must have no effect.
    p.handleJobStateChange(103, 9, 4);
    EXPECT_EQ(c->changes, (std::vector<std::vector<uint32_t>>{{103, 9, 4}}));
    EXPECT_TRUE(b->changes.empty());
    p.handleJobStateChange(999, 9, 0);

    // The check before an abort is by the job object, not by its id. A job that is not in the list
    // is left alone, and d is aborted although b stands before it in the list with the same job id
    // 2.
    FakeJob outside(p, 2, 99, IppJob::eIppJobProcessing);
    p.abortJobWithCheck(&outside);
    p.abortJobWithCheck(d);
    EXPECT_EQ(outside.aborts, 0);
    EXPECT_EQ(d->aborts, 1);
    EXPECT_EQ(b->aborts, 0);
}

// The eviction when a started job is added.
TEST_F(Printer, AddingAJobEvictsTheOldestFinishedOne)
{
    // One list before and after addJob. The position in states gives the job id, the first entry
    // being job 1, and after is compared in order, so the new job 50 must come last.
    struct Row {
        const char *what;
        std::vector<int32_t> states; // of the jobs 1, 2, ... already in the list
        std::vector<uint32_t> after; // the ids after adding job 50
    };
    const int32_t done = IppJob::eIppJobCompleted, busy = IppJob::eIppJobProcessing;
    // Eviction starts at ten jobs and removes one. In the second row jobs 3 and 10 are both
    // completed and only 3, the older, goes. Pending (3), waiting (100) and stopped (6) jobs stay
    // even when they are older. In the last row the only finished job is the newest, number 11,
    // and it is taken too, which leaves ten old jobs and the new one.
    const std::vector<Row> rows = {
        {"nine jobs, all finished: no eviction", std::vector<int32_t>(9, done), {1, 2, 3, 4, 5, 6, 7, 8, 9, 50}},
        {"ten jobs, the third completed",
         {busy, busy, done, busy, busy, 3, 100, 6, busy, done},
         {1, 2, 4, 5, 6, 7, 8, 9, 10, 50}},
        {"ten jobs, none finished: the list grows",
         std::vector<int32_t>(10, busy),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 50}},
        {"eleven jobs, the last one canceled: evicted all the same",
         {busy, busy, busy, busy, busy, busy, busy, busy, busy, busy, IppJob::eIppJobCanceled},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 50}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (size_t k = 0; k < r.states.size(); k++)
            job(2, (uint32_t)k + 1, r.states[k]);
        int before = FakeJob::alive;
        EXPECT_EQ(printer->addJob(new FakeJob(*printer, 2, 50, busy)), 0);
        EXPECT_EQ(ids(), r.after);
        EXPECT_EQ(FakeJob::alive, (int)r.after.size()) << "an evicted job is deleted";
        EXPECT_LE(FakeJob::alive, before + 1);
        // The jobs are deleted before the vector is cleared. Clearing alone would lose them and
        // break the heap check; leaving the deleted pointers in the list would have them deleted
        // again with the printer.
        for (IppJob **p = printer->pJobVector->begin(); p != printer->pJobVector->end(); p++)
            delete *p;
        printer->pJobVector->clear();
    }
}

TEST_F(Printer, AdmissionRules)
{
    // No printer web service here: its requests fail at once, without the first one's wait.
    PrinterWebServicesClient::ippWsAvailable = 2;
    const int32_t done = IppJob::eIppJobCompleted, busy = IppJob::eIppJobProcessing;
    // One call of isJobAllowed: the list, the priority state and the request on the way in; the
    // result, the response status and the job handed back on the way out. priorityMode is what the
    // printer holds before the call, opPriority what the operation itself carries, and
    // priorityAfter what the printer holds afterwards.
    struct Row {
        const char *what;
        uint32_t op;
        std::vector<std::pair<uint32_t, int32_t>> jobs; // (creating operation, state), ids 1, 2, ...
        uint32_t priorityMode, opPriority;
        bool cookie;
        uint32_t clientKind;
        int32_t jobIdAsked;
        int result;
        uint32_t status;
        int target; // the job id left in the out-parameter, 0 null
        uint32_t priorityAfter;
    };
    // Five jobs in the states 5, 3, 100, 3 and 4, which the admission counts as active, and that
    // is the limit for a sixth. The fourth is a Create-Job job, so the same list also serves the
    // row in which Send-Document names job 4 and is let through despite the limit.
    const std::vector<std::pair<uint32_t, int32_t>> fiveActive = {{2, busy}, {2, 3}, {3, 100}, {5, 3}, {2, 4}};
    // The result -12 with status 0x0501 means that the request passed the checks and reached the
    // creation of its job, so it stands for admission here. A stopped job (6) does not count
    // towards the five, although getQueuedJobCount counts it. With client kind 5 a single active
    // job is enough to refuse. The last two rows start with the mode on and end with it off: once
    // because the operation found it off, once because nobody could be asked, and there the cookie
    // is then refused as in the second row.
    const std::vector<Row> rows = {
        {"Print-Job, empty list: its job is not served yet", 2, {}, 0, 0, false, 0, 0, -12, 0x0501, 0, 0},
        {"cookie with priority mode off", 2, {}, 0, 0, true, 0, 0, -9, 0x0400, 0, 0},
        {"Hold-New-Job with the cookie, priority mode off: held", 0x4029, {}, 0, 0, true, 0, 0, 0, 0, 0, 1},
        {"Release-New-Job with the cookie, priority mode on: released", 0x402A, {}, 1, 1, true, 0, 0, 0, 0, 0, 0},
        {"Send-Document to no job", 6, {}, 0, 0, false, 0, 7, -8, 0x0406, 0, 0},
        {"Send-Document naming a Print-Job job", 6, {{2, busy}}, 0, 0, false, 0, 1, -8, 0x0406, 0, 0},
        {"Send-Document to a completed Create-Job job", 6, {{5, done}}, 0, 0, false, 0, 1, -11, 0x0404, 0, 0},
        {"Send-URI to an aborted Create-Job job", 7, {{5, 8}}, 0, 0, false, 0, 1, -11, 0x0404, 0, 0},
        {"five active jobs: a sixth Print-Job", 2, fiveActive, 0, 0, false, 0, 0, -5, 0x0507, 0, 0},
        {"five active jobs: Create-Job", 5, fiveActive, 0, 0, false, 0, 0, -5, 0x0507, 0, 0},
        {"four active and one stopped: Print-URI is admitted",
         3,
         {{2, busy}, {2, 3}, {3, 100}, {5, 3}, {2, 6}},
         0,
         0,
         false,
         0,
         0,
         -12,
         0x0501,
         0,
         0},
        {"five active jobs: Send-Document to a Create-Job job", 6, fiveActive, 0, 0, false, 0, 4, 0, 0, 4, 0},
        {"Internet Print Provider with one active job", 2, {{2, busy}}, 0, 0, false, 5, 0, -5, 0x0507, 0, 0},
        {"Internet Print Provider, no active job", 2, {{2, done}}, 0, 0, false, 5, 0, -12, 0x0501, 0, 0},
        {"priority mode on, no cookie", 6, {{5, busy}}, 1, 1, false, 0, 1, -5, 0x0507, 0, 1},
        {"priority mode on, Hold-New-Job with the cookie", 0x4029, {}, 1, 1, true, 0, 0, -9, 0x0400, 0, 1},
        {"priority mode on, a priority job active", 2, {{0x4029, busy}}, 1, 1, true, 0, 0, -5, 0x0507, 0, 1},
        {"priority mode on, no priority job active", 2, {{0x4029, done}}, 1, 1, true, 0, 0, -12, 0x0501, 0, 1},
        {"priority mode, the operation found it off", 2, {}, 1, 2, false, 0, 0, -12, 0x0501, 0, 0},
        {"priority mode, not asked and no service to ask", 2, {}, 1, 0, true, 0, 0, -9, 0x0400, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<FakeJob *> made;
        for (size_t k = 0; k < r.jobs.size(); k++)
            made.push_back(job(r.jobs[k].first, (uint32_t)k + 1, r.jobs[k].second));
        printer->priorityMode = r.priorityMode;
        IppConnection c(*app);
        c.clientKind = static_cast<IppClientKind>(r.clientKind);
        IppRequest &q = c.getRequest();
        q.operationId = r.op;
        q.rec.jobId = r.jobIdAsked;
        // Marks the cookie as supplied in the request's bit set, as if it had been in the body.
        // suppliedBit gives the word and the mask for the name, so the test does not depend on the
        // attribute's position.
        if (r.cookie) {
            int w;
            uint32_t m;
            ASSERT_TRUE(IppRequest::suppliedBit("priority-print-auth-cookie", &w, &m));
            q.supplied[w] |= m;
        }
        AnyOp op(*app, c, *printer);
        op.priority = r.opPriority;
        IppJob *out = nullptr;
        std::vector<uint32_t> before = ids();
        // isJobAllowed decides and, for a document sent to an existing job, also hands that
        // document over. The target job must have received exactly one document and the others
        // none; a refusal must leave the counters at 0 and the list as it was.
        EXPECT_EQ(printer->isJobAllowed(op, &out), r.result);
        EXPECT_EQ(op.rsp.status, r.status);
        EXPECT_EQ(out != nullptr ? out->getJobId() : 0u, (uint32_t)r.target);
        EXPECT_EQ(printer->priorityMode, r.priorityAfter);
        EXPECT_EQ(ids(), before) << "the list is unchanged";
        for (FakeJob *j : made)
            EXPECT_EQ(j->documents, r.target != 0 && j->getJobId() == (uint32_t)r.target ? 1 : 0);
        // isJobAllowed left the list alone, so made holds the same jobs. They are deleted here and
        // the vector is emptied, so that the ids of the next row start at 1 again.
        for (FakeJob *j : made)
            delete j;
        printer->pJobVector->clear();
    }
}

// Send-Document by URI, a target busy with a document, one that timed out, the first match.
TEST_F(Printer, SendDocumentFindsItsCreateJobJob)
{
    FakeJob *a = job(5, 1, IppJob::eIppJobCompleted);
    FakeJob *b = job(5, 2, IppJob::eIppJobPending);
    a->timedOut = true;
    struct Row {
        int32_t id;
        const char *uri;
        bool busy;
        int result;
        uint32_t status;
        IppJob *out;
    };
    // The first row finds job 2 by URI alone, since id 0 names no job. In the last row the id
    // names job 1 and the URI job 2: the list is searched in order and the first job that fits
    // either of them is taken, so job 1 answers with its timeout.
    const Row rows[] = {
        {0, "ipp://10.0.0.1/ipp/port1/job-0002", false, 0, 0, b},
        {2, "", true, -5, 0x0507, nullptr},
        {1, "", false, -11, 0x0405, nullptr},
        {1, "ipp://10.0.0.1/ipp/port1/job-0002", false, -11, 0x0405, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        b->inProgress = r.busy;
        IppConnection c(*app);
        c.getRequest().operationId = 6;
        c.getRequest().rec.jobId = r.id;
        strcpy(c.getRequest().rec.jobUri, r.uri);
        AnyOp op(*app, c, *printer);
        IppJob *out = nullptr;
        EXPECT_EQ(printer->isJobAllowed(op, &out), r.result);
        EXPECT_EQ(op.rsp.status, r.status);
        EXPECT_EQ(out, r.out);
    }
}

// A list at its maximum of unfinished jobs takes no new one; one finished job makes room. (Priority
// mode with the cookie and no priority job active: the five-job limit does not apply.)
TEST_F(Printer, AFullListOfUnfinishedJobsRefusesBeforeCreating)
{
    for (uint32_t k = 1; k <= 500; k++)
        job(5, k, k == 1 ? IppJob::eIppJobCompleted : IppJob::eIppJobProcessing);
    IppConnection c(*app);
    c.getRequest().operationId = 2;
    int w;
    uint32_t m;
    ASSERT_TRUE(IppRequest::suppliedBit("priority-print-auth-cookie", &w, &m));
    c.getRequest().supplied[w] |= m;
    AnyOp op(*app, c, *printer);
    printer->priorityMode = 1;
    op.priority = 1;
    IppJob *out = nullptr;
    EXPECT_EQ(printer->isJobAllowed(op, &out), -12) << "room: on to the creation of the job";
    // Turning the one completed job back to processing removes the last candidate for eviction.
    // The status is set to 0 before the second call because the first one left 0x0501 in the same
    // response record.
    static_cast<FakeJob *>(printer->getFirstJob())->state = IppJob::eIppJobProcessing;
    op.rsp.status = 0;
    EXPECT_EQ(printer->isJobAllowed(op, &out), -5);
    EXPECT_EQ(op.rsp.status, 0x0507u);
    // When addJob returns -1 the list has not taken the job, so the caller still owns it and has
    // to delete it. This differs from a successful call, after which the printer deletes it.
    FakeJob *extra = new FakeJob(*printer, 2, 501, 3);
    EXPECT_EQ(printer->addJob(extra), -1) << "nothing to evict, no room";
    delete extra;
    EXPECT_EQ(printer->pJobVector->size(), 500);
}

// Copies a list of C strings into std::string values, so that EXPECT_EQ compares the texts and not
// the pointers and prints both lists when they differ.
std::vector<std::string> strings(const Vector<char *> *v)
{
    std::vector<std::string> out;
    for (char **p = v->begin(); p != v->end(); p++)
        out.push_back(*p);
    return out;
}

// Widens the entries to int64_t, so that lists of signed and unsigned numbers can be compared with
// one type of expected list without a large value changing its sign.
template <class T> std::vector<int64_t> numbers(const Vector<T> *v)
{
    std::vector<int64_t> out;
    for (T *p = v->begin(); p != v->end(); p++)
        out.push_back((int64_t)*p);
    return out;
}

// Every object read, a get or a walk by its base (a walk's get-nexts counted once), but the
// printer's date and time (1.1.2), which the clock reads.
std::vector<Oid> objectsRead()
{
    std::vector<Oid> out;
    for (const Oid &o : pml.gets)
        if (!(o.size() >= 3 && o[0] == 1 && o[1] == 1 && o[2] == 2))
            out.push_back(o);
    for (const Oid &o : pml.nexts) {
        // A continuation has to be strictly longer than the base. The same base asked for again is
        // therefore a new walk and gets an entry of its own, which is how a repeated walk within a
        // fetch would show.
        bool continues = !out.empty() && o.size() > out.back().size() &&
                         Oid(o.begin(), o.begin() + (long)out.back().size()) == out.back();
        if (!continues)
            out.push_back(o);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What the first fetch leaves in the caches, for the basic set and for a mobile-capable card.
TEST_F(Printer, ConstructionFillsTheCachesItsSelectionNames)
{
    struct Cache {
        uint32_t mobileCaps;
        std::vector<Oid> read;
        std::string makeAndModel, uuid, mediaTypeDefault, sidesDefault, outputModeDefault, documentFormatDefault;
        int32_t colorSupported, copiesDefault, printQualityDefault, orientationDefault, margin;
        std::vector<int64_t> mediaSupp, mediaTypeSupp, markerLevels, markerHighLevels, markerLowLevels;
        std::vector<std::string> sidesSupp, mediaSource, pellorSource, pdfVersions, markerNames, markerTypes,
            markerColors, storage, dispositions, docFormats, reasons, alertDescription;
        std::string passwordType;
        uint32_t passwordMinLength;
        int firstAlertSeverity;
    };
    // Both selections expect these formats, and the basic one reads no object at all, so the list
    // does not come from the printer.
    const std::vector<std::string> formats = {"text/plain", "application/octet-stream", "application/vnd.qv-PCL",
                                              "application/vnd.qv-PCLXL", "application/pdf"};
    // The basic row shows the initial values: empty lists, colour -1 for unknown, margins of 423.
    // In the mobile row the objects for trays and media types run one index past the last one
    // present, {1, 4, 1, 3, 3, 3, 1} and {1, 4, 1, 8, 3, 4, 1}: the reading goes on until a get
    // finds nothing. Comma lists such as "internal,usb" are split, and the uuid gets "urn:uuid:"
    // in front. The object list has to be in sorted order, because objectsRead returns it sorted.
    const std::vector<Cache> rows = {
        {0,  {}, "", "", "", "", "",      "application/pdf",  -1, 0,  0, 0, 423, {}, {}, {}, {}, {}, {}, {}, {},
         {}, {}, {}, {}, {}, {}, formats, {"shutdown-error"}, {}, "", 0, 0},
        {3,
         {{1, 1, 3, 2},           {1, 1, 3, 24, 0},       {1, 1, 6, 1, 15},        {1, 1, 6, 1, 16},
          {1, 1, 6, 1, 17},       {1, 1, 6, 1, 19},       {1, 1, 6, 1, 20},        {1, 1, 6, 1, 21},
          {1, 1, 6, 1, 22},       {1, 3, 3, 1, 4},        {1, 3, 3, 1, 13},        {1, 3, 3, 1, 22},
          {1, 3, 3, 15, 1},       {1, 4, 1, 3, 3, 1, 1},  {1, 4, 1, 3, 3, 2, 1},   {1, 4, 1, 3, 3, 3, 1},
          {1, 4, 1, 6, 5},        {1, 4, 1, 8, 3, 1, 1},  {1, 4, 1, 8, 3, 2, 1},   {1, 4, 1, 8, 3, 3, 1},
          {1, 4, 1, 8, 3, 4, 1},  {1, 4, 1, 10, 5, 1, 3}, {1, 4, 1, 15, 1},        {2, 5, 1, 1, 9, 1},
          {2, 10, 2, 1, 8, 1, 1}, {2, 10, 2, 1, 9, 1, 1}, {2, 10, 2, 1, 10, 1, 1}, {2, 11, 1, 1, 5, 1},
          {2, 11, 1, 1, 6, 1},    {2, 11, 1, 1, 9, 1},    {2, 12, 1, 1, 4, 1},     {2, 13, 4, 1, 9},
          {2, 15, 1, 1, 7, 1, 1}},
         "ZVK Virtual Laser 400",
         "urn:uuid:6b1f0a52-1c1d-4f00-8d1e-0000000000a1",
         IppMedia::qvIppMediaTypeTable[3].ippMediaTypeName,
         "two-sided-short-edge",
         "monochrome",
         "application/pdf",
         0,
         2,
         4,
         4,
         423,
         {11},
         {0, 3},
         {80},
         {100},
         {10},
         {"two-sided-long-edge", "one-sided"},
         {"tray-1", "tray-2"},
         {"Tray1", "Tray2"},
         {"adobe-1.7"},
         {"Black Cartridge"},
         {"tonerCartridge"},
         {"#000000"},
         {"internal", "usb"},
         {"print-save", "save-only"},
         formats,
         {"shutdown-error"},
         {},
         "alphanumeric",
         4,
         0},
    };
    for (const Cache &c : rows) {
        SCOPED_TRACE(c.mobileCaps);
        // The application from SetUp goes first, then the objects and the key are set, then a new
        // one is made. The selection is read during construction, so changing the key under a
        // living printer would not test it.
        delete app;
        defaultRows();
        ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, c.mobileCaps, 0), 0);
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        IppPrinter &p = *app->getPrinter();
        EXPECT_EQ(objectsRead(), c.read);
        EXPECT_EQ(p.makeAndModel, c.makeAndModel);
        EXPECT_EQ(p.printerUuid, c.uuid);
        EXPECT_EQ(p.mediaTypeDefault, c.mediaTypeDefault);
        EXPECT_EQ(p.sidesDefault, c.sidesDefault);
        EXPECT_EQ(p.outputModeDefault, c.outputModeDefault);
        EXPECT_EQ(p.documentFormatDefault, c.documentFormatDefault);
        EXPECT_EQ(p.colorSupported, c.colorSupported);
        EXPECT_EQ(p.copiesDefault, c.copiesDefault);
        EXPECT_EQ(p.printQualityDefault, c.printQualityDefault);
        EXPECT_EQ(p.orientationDefault, c.orientationDefault);
        EXPECT_EQ(p.marginLeft, c.margin);
        EXPECT_EQ(p.marginBottom, c.margin);
        EXPECT_EQ(numbers(p.pMediaSupp), c.mediaSupp);
        EXPECT_EQ(numbers(p.pMediaTypeSupp), c.mediaTypeSupp);
        EXPECT_EQ(numbers(p.pMarkerLevels), c.markerLevels);
        EXPECT_EQ(numbers(p.pMarkerHighLevels), c.markerHighLevels);
        EXPECT_EQ(numbers(p.pMarkerLowLevels), c.markerLowLevels);
        EXPECT_EQ(strings(p.pSidesSupp), c.sidesSupp);
        EXPECT_EQ(strings(p.pMediaSource), c.mediaSource);
        EXPECT_EQ(strings(p.pMediaSourcePellor), c.pellorSource);
        EXPECT_EQ(strings(p.pPdfVerSupp), c.pdfVersions);
        EXPECT_EQ(strings(p.pMarkerNames), c.markerNames);
        EXPECT_EQ(strings(p.pMarkerTypes), c.markerTypes);
        EXPECT_EQ(strings(p.pMarkerColors), c.markerColors);
        EXPECT_EQ(strings(p.pSaveJobStorageSupp), c.storage);
        EXPECT_EQ(strings(p.pSaveDispositionSupp), c.dispositions);
        EXPECT_EQ(strings(p.pDocFormatSupp), c.docFormats);
        EXPECT_EQ(strings(p.pPrinterStateReasons), c.reasons);
        EXPECT_EQ(strings(p.pAlertDescription), c.alertDescription);
        EXPECT_EQ(p.saveJobPasswordType, c.passwordType);
        EXPECT_EQ(p.saveJobPasswordMinLength, c.passwordMinLength);
        EXPECT_EQ((int)p.alerts[0][1], c.firstAlertSeverity) << "no intervention needed: no alerts read";
        // In the basic case the default medium is row 0 and the resolutions are -1, the values
        // before anything has been fetched. In the mobile case the paper code has been looked up
        // in the size table, and the index 11 is kept in place of the code.
        EXPECT_EQ(p.mediaDefault, c.mobileCaps ? 11 : 0) << "the paper code kept as its size row";
        EXPECT_EQ(p.resolutionDefault[0], c.mobileCaps ? 600 : -1);
        EXPECT_EQ(p.resolutionDefault[1], c.mobileCaps ? 1200 : -1);
        EXPECT_EQ(p.state, eIppPrinterStopped) << "the backplane state is not copied in yet";
    }
}

// The status keys of the printer, by name.
struct Status {
    uint32_t interv = 0, attention = 0, offline = 0, needPaper = 0, jam = 0, toner = 0, overrun = 0, memory = 0,
             cover = 0, output = 0, printing = 0, job = 0;
    void set() const
    {
        const std::pair<uint32_t, uint32_t> keys[] = {
            {cKeyBpPeriphStatIntervNeeded, interv},  {cKeyBpPeriphStatAttention, attention},
            {cKeyBpPeriphStatOffline, offline},      {cKeyBpPeriphStatNeedPaper, needPaper},
            {cKeyBpPeriphStatPaperJam, jam},         {cKeyBpPeriphStatTonerOut, toner},
            {cKeyBpPeriphStatPrintOverrun, overrun}, {cKeyBpPeriphStatMemoryOut, memory},
            {cKeyBpPeriphStatCoverOpen, cover},      {cKeyBpPeriphStatOutputError, output},
            {cKeyBpPeriphStatPrinting, printing},    {cKeyBpCurrentJobState, job}};
        for (const auto &k : keys)
            EXPECT_EQ(dmSetUint32(k.first, k.second, 0), 0);
    }
};

// Sets the keys and the printer's own copies by hand and then asks for the state. backplaneState
// is written directly, so registerBpState plays no part here, and the state is put to idle before
// each row so that the result of the last one cannot pass for the new one.
TEST_F(Printer, StateAndReasonsFromTheStatusKeys)
{
    struct Row {
        const char *what;
        Status keys;
        uint32_t backplane;
        bool deviceId;
        int32_t jobState; // a job in the list in this state, 0 none
        int32_t state;
        std::vector<std::string> reasons;
    };
    // Builds a row's keys from pointers to members, with intervention needed already set. Without
    // intervention or attention the fault keys are ignored, as the two cover rows with hand-made
    // keys show, so most faults need it to be seen at all.
    auto st = [](std::initializer_list<std::pair<uint32_t Status::*, uint32_t>> set) {
        Status s;
        s.interv = 1;
        for (const auto &x : set)
            s.*(x.first) = x.second;
        return s;
    };
    // The order of the checks shows in the rows with two causes: paper out wins over a jam, and a
    // jam wins over a backplane that is down. The job key holds the job number above its low four
    // bits and the state in them: 2 << 4 | 4 is 0x24, job 2 in state 4, and counts as printing,
    // while 0x04 is job 0 and 0x22 is job 2 in state 2, which both leave the printer idle.
    const std::vector<Row> rows = {
        {"idle", Status(), 4, true, 0, 3, {"none"}},
        {"backplane down, no status set", Status(), 2, true, 0, 5, {"shutdown-error"}},
        {"toner low while idle", st({{&Status::toner, 1}}), 4, true, 0, 3, {"none", "toner-low-warning"}},
        {"paper out and jammed",
         st({{&Status::needPaper, 1}, {&Status::jam, 1}}),
         4,
         true,
         0,
         5,
         {"media-empty-error"}},
        {"jam", st({{&Status::jam, 1}}), 4, true, 0, 5, {"media-jam-error"}},
        {"toner out (3)", st({{&Status::toner, 3}}), 4, true, 0, 5, {"toner-empty-error"}},
        {"overrun", st({{&Status::overrun, 1}}), 4, true, 0, 5, {"other-error"}},
        {"memory out", st({{&Status::memory, 1}}), 4, true, 0, 5, {"spool-area-full-report"}},
        {"cover open", st({{&Status::cover, 1}}), 4, true, 0, 5, {"door-open-error"}},
        {"cover open with neither intervention nor attention",
         [] {
             Status s;
             s.cover = 1;
             return s;
         }(),
         4,
         true,
         0,
         3,
         {"none"}},
        {"cover open, attention only",
         [] {
             Status s;
             s.attention = 1;
             s.cover = 1;
             return s;
         }(),
         4,
         true,
         0,
         5,
         {"door-open-error"}},
        {"output error", st({{&Status::output, 1}}), 4, true, 0, 5, {"other-error"}},
        {"offline", st({{&Status::offline, 1}}), 4, true, 0, 5, {"paused-error"}},
        {"jam before a down backplane", st({{&Status::jam, 1}}), 2, true, 0, 5, {"media-jam-error"}},
        {"no device ID yet", Status(), 4, false, 0, 5, {"shutdown-error"}},
        {"a job processing", Status(), 4, true, 5, 4, {"none"}},
        {"a job waiting for its end", Status(), 4, true, 100, 4, {"none"}},
        {"a pending job only", Status(), 4, true, 3, 3, {"none"}},
        {"the backplane prints job 2", st({{&Status::job, 2 << 4 | 4}}), 4, true, 0, 4, {"none"}},
        {"the backplane's job 0 is no job", st({{&Status::job, 0 << 4 | 4}}), 4, true, 0, 3, {"none"}},
        {"the backplane's job 2 in state 2", st({{&Status::job, 2 << 4 | 2}}), 4, true, 0, 3, {"none"}},
        {"the printing key", st({{&Status::printing, 1}}), 4, true, 0, 4, {"none"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.keys.set();
        IppPrinter &p = *printer;
        p.backplaneState = r.backplane;
        strcpy(p.printerDeviceId, r.deviceId ? "MFG:ZVK;" : "");
        p.state = eIppPrinterIdle;
        if (r.jobState != 0)
            job(2, 1, r.jobState);
        prnt_attrib_rsp rsp{};
        EXPECT_EQ(p.getPrinterState(rsp), 0);
        EXPECT_EQ((int32_t)p.state, r.state);
        EXPECT_EQ(strings(p.pPrinterStateReasons), r.reasons);
        for (IppJob **j = p.pJobVector->begin(); j != p.pJobVector->end(); j++)
            delete *j;
        p.pJobVector->clear();
    }
    // The keys belong to the process and not to the printer, so they are put back to 0 for the
    // tests that follow.
    Status().set();
}

// Here the reasons are given as names and not taken from the status keys. They are kept in the
// order given, repeats included, and the state follows from them together with the job list.
TEST_F(Printer, StateFromTheWebServiceNames)
{
    struct Row {
        const char *what;
        std::vector<const char *> names;
        int32_t jobState;
        int32_t state;
        std::vector<std::string> reasons;
    };
    // A lone "none" is replaced by "spool-area-full-report" while a job is being processed. Idle
    // with "none" beside "door-open" stays state 3, whereas "media-empty-error" alone gives 5. A
    // null list empties the reasons, and the state then rests on the jobs alone.
    const std::vector<Row> rows = {
        {"none while a job processes", {"none"}, 5, 4, {"spool-area-full-report"}},
        {"door-open and none while idle", {"door-open", "none"}, 0, 3, {"door-open", "none"}},
        {"none twice: the name repeats", {"none", "none"}, 0, 3, {"none", "none"}},
        {"a stopping name alone", {"media-empty-error"}, 0, 5, {"media-empty-error"}},
        {"another name while processing", {"toner-low-warning"}, 100, 4, {"toner-low-warning"}},
        {"no list", {}, 0, 3, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        IppPrinter &p = *printer;
        p.state = eIppPrinterIdle;
        if (r.jobState != 0)
            job(2, 1, r.jobState);
        prnt_attrib_rsp rsp{};
        EXPECT_EQ(p.getPrinterState(rsp, r.names.empty() ? nullptr : r.names.data(), (int)r.names.size()), 0);
        EXPECT_EQ((int32_t)p.state, r.state);
        EXPECT_EQ(strings(p.pPrinterStateReasons), r.reasons);
        for (IppJob **j = p.pJobVector->begin(); j != p.pJobVector->end(); j++)
            delete *j;
        p.pJobVector->clear();
    }
}

// Two parts: the splitting of the reason text at its commas, and the exchange of the lone "none"
// that getState makes when jobs start and finish.
TEST_F(Printer, ReasonsFromTheReasonKeyAndTheSingleReasonAdjustment)
{
    struct Row {
        const char *text;
        std::vector<std::string> reasons;
    };
    // Empty pieces between, before and after the commas are skipped, so ",,paused," gives one
    // reason and an empty text gives an empty list, not a list with one empty string.
    const Row rows[] = {
        {"media-empty-error,toner-low-warning", {"media-empty-error", "toner-low-warning"}},
        {",,paused,", {"paused"}},
        {"", {}},
    };
    for (const Row &r : rows) {
        printer->setPrinterStateReasons(r.text);
        EXPECT_EQ(strings(printer->pPrinterStateReasons), r.reasons) << r.text;
    }
    // getState turns a lone "none" into the processing reason and back.
    printer->setPrinterStateReasons("none");
    // The exchange works both ways: a processing job turns the single "none" into
    // "spool-area-full-report", and getState puts "none" back once the job is completed. With a
    // second reason in the list, as at the end of this test, the list is left alone even though a
    // job is processing.
    FakeJob *j = job(2, 1, IppJob::eIppJobProcessing);
    EXPECT_EQ(printer->getState(), eIppPrinterProcessing);
    EXPECT_EQ(strings(printer->pPrinterStateReasons), (std::vector<std::string>{"spool-area-full-report"}));
    j->state = IppJob::eIppJobCompleted;
    EXPECT_EQ(printer->getState(), eIppPrinterIdle);
    EXPECT_EQ(strings(printer->pPrinterStateReasons), (std::vector<std::string>{"none"}));
    printer->setPrinterStateReasons("none,toner-low-warning");
    j->state = IppJob::eIppJobProcessing;
    printer->getState();
    EXPECT_EQ(strings(printer->pPrinterStateReasons), (std::vector<std::string>{"none", "toner-low-warning"}));
}

TEST_F(Printer, AlertsTheirTextAndTheirCap)
{
    IppPrinter &p = *printer;
    // The mobile selection names the alerts; the intervention key lets them be read.
    p.descriptionSet.word[3] = 0x300;
    dmSetUint32(cKeyBpPeriphStatIntervNeeded, 1, 0);
    // Together with the row from defaultRows this makes twenty alerts, more than the table keeps.
    // Column 2 holds 3 for critical, column 7 holds 8, and the other columns hold the row number,
    // so an entry that mixes columns of two rows would show in its text.
    for (uint32_t row = 2; row <= 20; row++)
        for (uint32_t col : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u})
            pml.integer({2, 18, 1, 1, col, 1, row}, col == 2 ? 3 : col == 7 ? 8 : (int32_t)row);
    prnt_attrib_rsp rsp{};
    IppBitmap none{};
    // Nothing is asked for in the request, yet the alerts are read, because the fetch also
    // refreshes what the printer's stored set names.
    EXPECT_EQ(p.getAttributes(none, none, none, rsp), 0);
    char text[256];
    int n = p.getPrinterAlert(0, text, sizeof text);
    EXPECT_EQ(n, (int)strlen(text));
    EXPECT_STREQ(text,
                 "code=coverOpen;index=1;severity=warning;training=unknown;group=cover;groupindex=1;location=0;"
                 "time=77");
    // Entry 15 is the last one kept and holds row 16, so each number of the expected text is 16.
    // The fields beside the table are checked next and must still be 0, since rows 17 to 20 have
    // to be dropped and not written on.
    EXPECT_GT(p.getPrinterAlert(15, text, sizeof text), 0);
    EXPECT_STREQ(
        text,
        "code=other;index=16;severity=critical;training=other;group=consoleDisplayBuffer;groupindex=16;location=16;"
        "time=16");
    EXPECT_EQ(p.alerts[15][0], 16u) << "sixteen entries kept";
    EXPECT_EQ(p.priorityMode, 0u) << "nothing written past the table";
    EXPECT_EQ(p.stateChangeTime, 0u);
    EXPECT_EQ(strings(p.pAlertDescription), (std::vector<std::string>{"Cover open"}));
    // An empty entry, and a short buffer.
    p.alerts[3][1] = 0;
    text[0] = 'x';
    EXPECT_EQ(p.getPrinterAlert(3, text, sizeof text), 0);
    EXPECT_EQ(text[0], 'x');
    // A buffer of eight takes seven characters and the NUL. The result is the number of characters
    // written, 7, not the length the whole text would have had.
    char small[8];
    EXPECT_EQ(p.getPrinterAlert(0, small, sizeof small), 7);
    EXPECT_STREQ(small, "code=co");
    // Without intervention the table is cleared and nothing is read.
    dmSetUint32(cKeyBpPeriphStatIntervNeeded, 0, 0);
    pml.nexts.clear();
    EXPECT_EQ(p.getAttributes(none, none, none, rsp), 0);
    EXPECT_EQ(p.getPrinterAlert(0, text, sizeof text), 0);
    EXPECT_TRUE(strings(p.pAlertDescription).empty());
    EXPECT_TRUE(pml.nexts.empty());
}

// Per request: what is read, and which caches change (empty-only, always, by the stored set).
TEST_F(Printer, GetAttributesRefreshRules)
{
    // The three bit sets are what a request asks for among the description, the defaults and the
    // supported values, in the order getAttributes takes them. first and second list the objects
    // read by two equal calls, which separates caches that are filled once from those refreshed
    // each time.
    struct Row {
        const char *what;
        IppBitmap p, d, s;
        std::vector<Oid> first, second; // objects read by two calls in a row
    };
    const Oid model = {1, 1, 3, 2}, quality = {1, 4, 1, 6, 5}, levels = {2, 11, 1, 1, 9, 1},
              low = {1, 4, 1, 10, 5, 1, 3}, names = {2, 11, 1, 1, 6, 1}, sides = {2, 13, 4, 1, 9},
              media = {1, 4, 1, 15, 1}, uuid = {1, 1, 3, 24, 0};
    // The expected objects are in sorted order, as objectsRead returns them: low comes before
    // levels because its first number is 1 and not 2. For color-supported the object read is the
    // model, since the colour flag is derived from the model's text; the second call finds the
    // flag known and reads nothing.
    const std::vector<Row> rows = {
        {"nothing asked", {}, {}, {}, {}, {}},
        {"make-and-model: read once", {{0x100, 0, 0, 0}}, {}, {}, {model}, {}},
        {"color-supported: reads the model when it is empty", {{0x2000000, 0, 0, 0}}, {}, {}, {model}, {}},
        {"print-quality-default: every time", {}, {{0x800, 0, 0, 0}}, {}, {quality}, {quality}},
        {"marker levels and low levels: every time", {{0, 0x280000, 0, 0}}, {}, {}, {low, levels}, {low, levels}},
        {"marker names: once", {{0, 0x10000, 0, 0}}, {}, {}, {names}, {}},
        {"sides and media supported: once", {}, {}, {{0x480, 0, 0, 0}}, {media, sides}, {}},
        {"printer-uuid: once", {{0, 0x4000000, 0, 0}}, {}, {}, {uuid}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row needs a printer whose caches are still empty, and the basic selection leaves
        // them so. The logs are cleared after the construction, so what is compared is the
        // request's own reading.
        delete app;
        defaultRows();
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        IppPrinter &p = *app->getPrinter();
        pml.gets.clear();
        pml.nexts.clear();
        prnt_attrib_rsp rsp{};
        EXPECT_EQ(p.getAttributes(r.p, r.d, r.s, rsp), 0);
        EXPECT_EQ(objectsRead(), r.first);
        pml.gets.clear();
        pml.nexts.clear();
        EXPECT_EQ(p.getAttributes(r.p, r.d, r.s, rsp), 0);
        EXPECT_EQ(objectsRead(), r.second);
        // The walk appends to its list, so without emptying it first the second call would leave
        // two levels where the printer has one.
        EXPECT_EQ(numbers(p.pMarkerLevels).size(), r.p.word[1] & 0x200000 ? 1u : 0u) << "emptied before each walk";
    }
}

// The record's own values, and what the stored set refreshes whatever was asked.
TEST_F(Printer, GetAttributesRecordAndStoredSet)
{
    ASSERT_EQ(dmSetString(mirlKeySysLocation, "Room 101", 0), 0);
    ASSERT_EQ(dmSetString(mirlKeyMDNSServiceNameCurrent, "Laser on the third floor", 0), 0);
    IppPrinter &p = *printer;
    job(2, 1, IppJob::eIppJobProcessing);
    job(2, 2, IppJob::eIppJobCompleted);
    struct Row {
        IppBitmap asked;
        std::string location, info;
        int32_t queued;
    };
    const Row rows[] = {
        {{{0x10 | 0x20 | 0x800000, 0x3, 0, 0}}, "Room 101", "Laser on the third floor", 1},
        {{{0, 0, 0, 0}}, "", "", -1},
    };
    for (const Row &r : rows) {
        prnt_attrib_rsp rsp{};
        // Values that a fetch has to replace or leave: -1 in the record shows whether the job
        // count was written, and the margin of 0 has to become 423 again even in the row that asks
        // for nothing. Of the two jobs the completed one does not count, which leaves 1.
        rsp.queuedJobCount = -1;
        IppBitmap none{};
        p.marginLeft = 0;
        EXPECT_EQ(p.getAttributes(r.asked, none, none, rsp), 0);
        EXPECT_STREQ(rsp.printerName, "printer") << "the name whatever was asked";
        EXPECT_EQ(rsp.printerLocation, r.location);
        EXPECT_EQ(rsp.printerInfo, r.info);
        EXPECT_EQ(rsp.queuedJobCount, r.queued);
        EXPECT_EQ(p.marginLeft, 423) << "the stored set names the margins";
    }
    // With an empty service name the printer gives a text of its own for its info. The keys are
    // set back to empty because they outlive this test.
    ASSERT_EQ(dmSetString(mirlKeyMDNSServiceNameCurrent, "", 0), 0);
    prnt_attrib_rsp rsp{};
    IppBitmap info{{0x20, 0, 0, 0}}, none{};
    p.getAttributes(info, none, none, rsp);
    EXPECT_STREQ(rsp.printerInfo, "No Active Peripheral");
    ASSERT_EQ(dmSetString(mirlKeySysLocation, "", 0), 0);
    // The state's failure is the result (PML source): a status key that cannot be read.
    IppBitmap state{{0x400, 0, 0, 0}};
    EXPECT_EQ(p.getAttributes(state, none, none, rsp), 0);
}

// Values as the printer sends them are outside input; a slow object is asked once per fetch.
TEST_F(Printer, OutsideValuesAndSlowObjects)
{
    IppPrinter &p = *printer;
    IppBitmap none{};
    prnt_attrib_rsp rsp{};
    struct Row {
        const char *what;
        Oid oid;
        std::string value;
        IppBitmap pAsked;
        std::string model, uuid;
        std::vector<std::string> pdf;
    };
    // The lengths follow from the cuts. A model loses two octets, so 256 become 254. A PDF version
    // loses ten, the two octets and the eight of "PDFVER: ", so 256 become 246 and ten leave
    // nothing, for which no entry is made. The cut goes by position and not by the text, since
    // here the ten octets removed are plain sevens. A uuid with nothing behind its two octets
    // still gets "urn:uuid:".
    const std::vector<Row> rows = {
        {"a model of 256 octets without NUL",
         {1, 1, 3, 2},
         std::string(256, 'M'),
         {{0x100, 0, 0, 0}},
         std::string(254, 'M'),
         "",
         {}},
        {"a model shorter than its prefix", {1, 1, 3, 2}, "\x01", {{0x100, 0, 0, 0}}, "", "", {}},
        {"a uuid of the prefix only",
         {1, 1, 3, 24, 0},
         std::string("\0\x0E", 2),
         {{0, 0x4000000, 0, 0}},
         "",
         "urn:uuid:",
         {}},
        {"a PDF version of ten octets", {1, 3, 3, 15, 1}, "0123456789", {{0, 0x4000, 0, 0}}, "", "", {}},
        {"a PDF version of 256 octets",
         {1, 3, 3, 15, 1},
         std::string(256, '7'),
         {{0, 0x4000, 0, 0}},
         "",
         "",
         {"adobe-" + std::string(246, '7')}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // These caches are fetched only while they are empty. Without clearing them the second row
        // would still find the model of the first and would not read the new object.
        memset(p.makeAndModel, 0, sizeof p.makeAndModel);
        memset(p.printerUuid, 0, sizeof p.printerUuid);
        ippClearStrings(p.pPdfVerSupp);
        pml.string(r.oid, r.value);
        EXPECT_EQ(p.getAttributes(r.pAsked, none, none, rsp), 0);
        EXPECT_EQ(p.makeAndModel, r.model);
        EXPECT_EQ(p.printerUuid, r.uuid);
        EXPECT_EQ(strings(p.pPdfVerSupp), r.pdf);
    }
    // The model times out: make-and-model and color-supported ask it once in one fetch, and
    // again in the next.
    memset(p.makeAndModel, 0, sizeof p.makeAndModel);
    p.colorSupported = -1;
    pml.timeouts[{1, 1, 3, 2}] = 1;
    pml.gets.clear();
    // Both attributes need the model, the second through the colour flag. The failed get is
    // remembered for the rest of the fetch, so one request is sent and not two; the next fetch is
    // free to try again, hence the count of 2 after the second call. The flag ends as 0, not as
    // unknown, so it is put back to -1 to make the printer need the model once more.
    IppBitmap both{{0x100 | 0x2000000, 0, 0, 0}};
    p.getAttributes(both, none, none, rsp);
    EXPECT_EQ(pml.asked({1, 1, 3, 2}), 1);
    EXPECT_EQ(p.colorSupported, 0);
    p.colorSupported = -1;
    p.getAttributes(both, none, none, rsp);
    EXPECT_EQ(pml.asked({1, 1, 3, 2}), 2);
    // A walk that times out is not walked again in that fetch either.
    pml.timeouts[{2, 11, 1, 1, 9, 1}] = 1;
    // The log is cleared so that the single get-next on the base can be counted. A walk that got
    // no answer must end there within this fetch.
    pml.nexts.clear();
    IppBitmap levels{{0, 0x200000, 0, 0}};
    p.getAttributes(levels, none, none, rsp);
    EXPECT_EQ(pml.asked({2, 11, 1, 1, 9, 1}), 1);
}

// The fixed values and the conversions of a colour printer.
TEST_F(Printer, ColourPrinterAndConversions)
{
    struct Row {
        std::string model;
        int32_t color;
        std::vector<std::string> modes;
        std::string modeDefault;
        uint32_t ppmColor;
    };
    // Colour is decided by looking for the word in the model's text. "Color" and "color" are both
    // found, "colour" is not, so the second printer counts as monochrome, keeps one mode with the
    // second slot empty, and has a colour rate of 0.
    const Row rows[] = {
        {"ZVK Color Laser", 1, {"color", "monochrome"}, "color", 40},
        {"ZVK colour laser", 0, {"monochrome", ""}, "monochrome", 0},
        {"ZVK color laser", 1, {"color", "monochrome"}, "color", 40},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        delete app;
        defaultRows();
        pml.string({1, 1, 3, 2}, s16(r.model));
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        IppPrinter &p = *app->getPrinter();
        prnt_attrib_rsp rsp{};
        // color-supported first, then the rates and the output modes.
        IppBitmap color{{0x2000000, 0, 0, 0}}, rates{{0, 0x180, 0, 0}}, none{};
        IppBitmap d{{0x4000, 0, 0, 0}}, s{{0x10000, 0, 0, 0}};
        // The colour flag is fetched in a call of its own because the page rates and the output
        // modes are worked out from it. The second call then finds it settled.
        p.getAttributes(color, none, none, rsp);
        p.getAttributes(rates, d, s, rsp);
        EXPECT_EQ(p.colorSupported, r.color);
        EXPECT_EQ(std::string(p.colorModeSupp[0]), r.modes[0]);
        EXPECT_EQ(std::string(p.colorModeSupp[1]), r.modes[1]);
        EXPECT_EQ(std::string(p.outputModeDefault), r.modeDefault);
        EXPECT_EQ(p.pagesPerMinute, 60u);
        EXPECT_EQ(p.pagesPerMinuteColor, r.ppmColor);
    }
    // Resolution gets all failing: 600 x 600 dpi.
    pml.objects.erase({2, 10, 2, 1, 8, 1, 1});
    pml.objects.erase({2, 10, 2, 1, 9, 1, 1});
    pml.objects.erase({2, 10, 2, 1, 10, 1, 1});
    printer = app->getPrinter();
    printer->buildResolutionDef();
    EXPECT_EQ(printer->resolutionDefault[0], 600);
    EXPECT_EQ(printer->resolutionDefault[1], 600);
    EXPECT_EQ(printer->resolutionDefault[2], 3);
}

// One attribute of the printer group as a client decodes it; the name empty for a further value.
struct Attr {
    int tag;
    std::string name, value;
    bool operator==(const Attr &o) const { return tag == o.tag && name == o.name && value == o.value; }
};
std::ostream &operator<<(std::ostream &o, const Attr &a)
{
    return o << "(" << a.tag << " " << a.name << " " << a.value << ")";
}

// Reads one attribute after another: a tag octet, a two-octet length and the name, a two-octet
// length and the value, high octet first. Each length is checked against what is left before it is
// used. Collections are not nested here, their members would come out as entries of their own;
// readResponse is the one that nests them.
std::vector<Attr> decodeGroup(const uint8_t *p, int n)
{
    std::vector<Attr> out;
    int k = 0;
    while (k + 3 <= n) {
        Attr a;
        a.tag = p[k];
        int nameLength = p[k + 1] << 8 | p[k + 2];
        k += 3;
        if (k + nameLength + 2 > n)
            break;
        a.name.assign((const char *)p + k, (size_t)nameLength);
        k += nameLength;
        int valueLength = p[k] << 8 | p[k + 1];
        k += 2;
        if (k + valueLength > n)
            break;
        a.value.assign((const char *)p + k, (size_t)valueLength);
        k += valueLength;
        out.push_back(a);
    }
    EXPECT_EQ(k, n) << "the group decodes whole";
    return out;
}

// The record asking for the named attributes, in whichever group each one belongs to.
prnt_attrib_rsp asking(std::initializer_list<const char *> names)
{
    prnt_attrib_rsp r{};
    for (const char *name : names) {
        bool found = false;
        for (int row = 0; row < IppApp::cIppAttribTblSize && !found; row++) {
            if (strcmp(IppApp::getAttribName(row), name) != 0)
                continue;
            uint32_t groups = IppApp::getGrpBitmap(row), bit = IppApp::getAttribBitmap(row);
            IppBitmap &set = groups & 0x20 ? r.description : groups & 0x04 ? r.defaults : r.supported;
            set.word[ippAttribWord(bit)] |= ippAttribMask(bit);
            found = true;
        }
        EXPECT_TRUE(found) << name;
    }
    return r;
}

// Four octets, high octet first. The value is made unsigned before it is shifted, and the braces
// make a string of exactly four characters, so zero octets are kept, as in be32s(3).
std::string be32s(int32_t v)
{
    return std::string{(char)((uint32_t)v >> 24), (char)((uint32_t)v >> 16), (char)((uint32_t)v >> 8), (char)v};
}

// Encodes the description group for a hand-made record and compares each attribute in order. The
// printer stays the same for all rows; the keys for the IPP mode, authentication, platform
// generation and location, the kind of client and the number of jobs change from row to row.
TEST_F(Printer, PrinterDescriptionGroup)
{
    struct Row {
        const char *what;
        prnt_attrib_rsp record;
        uint32_t mode, auth, clientKind, generation, geo;
        int queued; // jobs processing
        std::vector<Attr> group;
    };
    // The length is given because one of the two values is a NUL, which would otherwise make an
    // empty string.
    const std::string on("\1", 1), off("\0", 1);
    // Mode 1 offers two URIs, 2 the ipps one and 3 the ipp one, and the security and
    // authentication lists have one value for each URI offered, which is why
    // "requesting-user-name" appears twice. The attributes come in the table's order however they
    // are asked for. Tag 0x12 with an empty value says unknown: another client gets it for a
    // location that is switched off, while the loopback client gets no attribute at all. Five
    // queued jobs end the accepting, four do not.
    const std::vector<Row> rows = {
        {"nothing asked: nothing written", {}, 1, 0, 0, 2, 0, 0, {}},
        {"IPP and IPPS",
         asking({"uri-authentication-supported", "uri-security-supported", "printer-uri-supported"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x45, "printer-uri-supported", "ipp://printer/ipp/print"},
          {0x45, "", "ipps://printer:443/ipp/print"},
          {0x44, "uri-security-supported", "none"},
          {0x44, "", "tls"},
          {0x44, "uri-authentication-supported", "requesting-user-name"},
          {0x44, "", "requesting-user-name"}}},
        {"IPPS only, authentication on",
         asking({"printer-uri-supported", "uri-security-supported", "uri-authentication-supported"}),
         2,
         1,
         0,
         2,
         0,
         0,
         {{0x45, "printer-uri-supported", "ipps://printer:443/ipp/print"},
          {0x44, "uri-security-supported", "tls"},
          {0x44, "uri-authentication-supported", "basic"}}},
        {"IPP only",
         asking({"printer-uri-supported", "uri-security-supported"}),
         3,
         0,
         0,
         2,
         0,
         0,
         {{0x45, "printer-uri-supported", "ipp://printer/ipp/print"}, {0x44, "uri-security-supported", "none"}}},
        {"location off, another client: unknown",
         asking({"printer-geo-location"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x12, "printer-geo-location", ""}}},
        {"location off, the loopback client: nothing", asking({"printer-geo-location"}), 1, 0, 1, 2, 0, 0, {}},
        {"location on",
         asking({"printer-geo-location"}),
         1,
         0,
         1,
         2,
         1,
         0,
         {{0x45, "printer-geo-location", "geo:47.37,8.54"}}},
        {"accepting with four jobs",
         asking({"printer-is-accepting-jobs"}),
         1,
         0,
         0,
         2,
         0,
         4,
         {{0x22, "printer-is-accepting-jobs", on}}},
        {"not accepting with five",
         asking({"printer-is-accepting-jobs"}),
         1,
         0,
         0,
         2,
         0,
         5,
         {{0x22, "printer-is-accepting-jobs", off}}},
        {"generation 2: no EPCL version", asking({"epcl-version-supported"}), 1, 0, 0, 2, 0, 0, {}},
        {"generation 3",
         asking({"epcl-version-supported"}),
         1,
         0,
         0,
         3,
         0,
         0,
         {{0x41, "epcl-version-supported", "epcl1.05"}}},
        {"the table's order, not the request's",
         asking({"mopria-certified", "operations-supported", "printer-name", "media-source-supported"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x42, "printer-name", "printer"},
          {0x23, "operations-supported", be32s(2)},
          {0x23, "", be32s(3)},
          {0x23, "", be32s(4)},
          {0x23, "", be32s(5)},
          {0x23, "", be32s(6)},
          {0x23, "", be32s(7)},
          {0x23, "", be32s(0x3C)},
          {0x23, "", be32s(8)},
          {0x23, "", be32s(9)},
          {0x23, "", be32s(10)},
          {0x23, "", be32s(11)},
          {0x44, "media-source-supported", "tray-1"},
          {0x44, "", "tray-2"},
          {0x41, "mopria-certified", "1.3"}}},
        {"the loopback client gets the cloud-print trays",
         asking({"media-source-supported"}),
         1,
         0,
         1,
         2,
         0,
         0,
         {{0x44, "media-source-supported", "Tray1"}, {0x44, "", "Tray2"}}},
        {"defaults and ranges",
         asking({"copies-supported", "media-default", "printer-resolution-default", "pdf-size-constraints"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x32, "printer-resolution-default", be32s(600) + be32s(1200) + "\x03"},
          {0x33, "copies-supported", be32s(1) + be32s(32000)},
          {0x33, "pdf-size-constraints", be32s(0) + be32s(256000000)},
          {0x44, "media-default", IppMedia::qvIppMediaSizeTable[11].ippMediaSizeName}}},
        {"output modes of a monochrome printer",
         asking({"output-mode-supported", "print-color-mode-supported", "output-mode-default"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x44, "output-mode-default", "monochrome"},
          {0x44, "output-mode-supported", "monochrome"},
          {0x44, "print-color-mode-supported", "monochrome"}}},
        {"marker lists",
         asking({"marker-levels", "marker-names", "marker-high-levels"}),
         1,
         0,
         0,
         2,
         0,
         0,
         {{0x21, "marker-high-levels", be32s(100)},
          {0x21, "marker-levels", be32s(80)},
          {0x42, "marker-names", "Black Cartridge"}}},
    };
    delete app;
    defaultRows();
    ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 3, 0), 0);
    app = new IppApp;
    ASSERT_EQ(app->createPrinters(), 0);
    IppPrinter &p = *app->getPrinter();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(dmSetUint32(cKeyTcpAppIPPCtrl, r.mode, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyIppAuth, r.auth, 0), 0);
        ASSERT_EQ(dmSetUint32(cKeySuPlatformVersion, r.generation, 0), 0);
        ASSERT_EQ(dmSetUint32(mirlKeyMDNSDevGeoLocCtrl, r.geo, 0), 0);
        for (int k = 0; k < r.queued; k++)
            p.pJobVector->append(new FakeJob(p, 2, (uint32_t)k + 1, IppJob::eIppJobProcessing));
        IppConnection c(*app);
        c.setHTTPHostName("printer");
        c.clientKind = static_cast<IppClientKind>(r.clientKind);
        // The record is copied because the printer's name is filled in for the encoder, as
        // getAttributes would do. The name in the record does not put printer-name into the
        // response; that takes its bit.
        prnt_attrib_rsp record = r.record;
        strcpy(record.printerName, "printer");
        IppRspEncoder e;
        ipp_Bld_Supp_Prnt_Desc(e, c, p, record);
        EXPECT_EQ(decodeGroup(e.data(), e.length()), r.group);
        for (IppJob **j = p.pJobVector->begin(); j != p.pJobVector->end(); j++)
            delete *j;
        p.pJobVector->clear();
    }
    dmSetUint32(cKeyIppAuth, 0, 0);
    dmSetUint32(cKeyTcpAppIPPCtrl, 1, 0);

    // While the colour flag is unknown: false, and no colour rate; once known, both.
    struct Colour {
        int32_t flag;
        std::vector<Attr> group;
    };
    // The rate is 40 in both cases, so its absence in the first comes from the flag and not from a
    // missing rate. An unknown flag is still reported as false, since color-supported is a
    // boolean.
    const Colour colours[] = {
        {-1, {{0x22, "color-supported", off}}},
        {1, {{0x21, "pages-per-minute-color", be32s(40)}, {0x22, "color-supported", on}}},
    };
    for (const Colour &k : colours) {
        p.colorSupported = k.flag;
        p.pagesPerMinuteColor = 40;
        IppConnection c(*app);
        IppRspEncoder e;
        ipp_Bld_Supp_Prnt_Desc(e, c, p, asking({"pages-per-minute-color", "color-supported"}));
        EXPECT_EQ(decodeGroup(e.data(), e.length()), k.group) << k.flag;
    }
}

// Every attribute of the full mobile selection: what is written, once each, all decodable.
TEST_F(Printer, PrinterDescriptionOfTheMobileSelection)
{
    delete app;
    defaultRows();
    ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 3, 0), 0);
    app = new IppApp;
    ASSERT_EQ(app->createPrinters(), 0);
    IppPrinter &p = *app->getPrinter();
    prnt_attrib_rsp record{};
    record.description = p.descriptionSet;
    record.defaults = p.defaultsSet;
    record.supported = p.supportedSet;
    // Makes an entry of the alert table non-empty, so that printer-alert has a value to write; the
    // construction read no alerts because no intervention was needed.
    p.alerts[2][1] = 3; // one critical alert
    IppConnection c(*app);
    c.setHTTPHostName("printer");
    IppRspEncoder e;
    ipp_Bld_Supp_Prnt_Desc(e, c, p, record);
    std::vector<Attr> group = decodeGroup(e.data(), e.length());
    std::map<std::string, int> named;
    for (const Attr &a : group)
        if (!a.name.empty())
            named[a.name]++;
    for (const auto &n : named)
        EXPECT_EQ(n.second, 1) << n.first << " is written once";
    for (const char *n : {"printer-uri-supported", "printer-state", "operations-supported", "printer-make-and-model",
                          "media-supported", "sides-supported", "printer-alert", "printer-uuid", "marker-types",
                          "printer-state-change-date-time", "mopria-certified"})
        EXPECT_EQ(named.count(n), 1u) << n;
    for (const char *n : {"printer-state-message", "printer-driver-installer", "job-k-octets-supported"})
        EXPECT_EQ(named.count(n), 0u) << n << " is never written";
    EXPECT_FALSE(e.overflowed());
}

// The printer does not follow the key by itself. Its copy is still 0 although the key holds 3, and
// it changes when registerBpState is called with the printer's own port. A port without a printer
// must be accepted and change nothing.
TEST_F(Printer, TheApplicationCopiesTheBackplaneState)
{
    ASSERT_EQ(dmSetUint32(cKeyBpState, 3, 0), 0);
    app->registerBpState(1); // no printer on port 1
    EXPECT_EQ(printer->backplaneState, 0u);
    app->registerBpState(0);
    EXPECT_EQ(printer->backplaneState, 3u);
    ASSERT_EQ(dmSetUint32(cKeyBpState, 4, 0), 0);
    app->registerBpState(0);
    EXPECT_EQ(printer->backplaneState, 4u);
}

// The printer's objects with random values (and extra rows in the walked tables): the fetch,
// a second fetch of everything and the whole description group stay within their bounds.
TEST_F(Printer, RandomObjectValuesStayInBounds)
{
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        // The low eight bits are dropped because the low bits of such a generator repeat after a
        // short period, and the remainders taken below would show it.
        return x >> 8;
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        delete app;
        defaultRows();
        // The loop runs over a copy, since it adds rows to the table itself. Walking the living
        // map would also visit the rows just added and could go on extending them.
        std::map<Oid, FakePml::Value> objects = pml.objects;
        for (auto &o : objects) {
            // Each fourth round uses lengths up to 299, beyond the 256 octets of the longest texts
            // tried elsewhere; the others stay below 20, where the prefixes are cut off.
            std::string bytes(next() % (round % 4 == 0 ? 300 : 20), 0);
            for (char &c : bytes)
                c = (char)next();
            pml.objects[o.first] = {o.second.type, bytes};
            Oid more = o.first;
            // The last number moves on by 1 to 3, so a walked column may get an additional row or
            // one of its rows may be replaced. The new row holds a random part of the value; the
            // modulus is the size plus one, which allows the full length and avoids dividing by
            // zero for an empty value.
            more.back() += 1 + next() % 3;
            if (next() % 2)
                pml.objects[more] = {o.second.type, bytes.substr(0, next() % (bytes.size() + 1))};
        }
        ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 3, 0), 0);
        dmSetUint32(cKeyBpPeriphStatIntervNeeded, 1, 0);
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        IppPrinter &p = *app->getPrinter();
        IppBitmap all{{0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF}};
        prnt_attrib_rsp rsp{};
        rsp.description = rsp.defaults = rsp.supported = all;
        p.getAttributes(all, all, all, rsp);
        // strlen has to meet a NUL in each of these buffers, so a value copied without one would
        // show as a long text. The lists below may hold 500 entries at the most, and the default
        // medium has to be a valid row because it serves as an index into the size table.
        for (const char *text : {p.makeAndModel, p.printerUuid, p.mediaTypeDefault, p.sidesDefault,
                                 p.saveJobPasswordType, p.printerDeviceId})
            EXPECT_LT(strlen(text), 300u);
        for (Vector<char *> *list : {p.pMarkerNames, p.pMarkerColors, p.pMarkerTypes, p.pSidesSupp, p.pPdfVerSupp,
                                     p.pSaveJobStorageSupp, p.pAlertDescription})
            EXPECT_LE(list->size(), 500);
        EXPECT_GE(p.mediaDefault, 0);
        EXPECT_LT(p.mediaDefault, IppMedia::cMediaSizeRows);
        IppConnection c(*app);
        IppRspEncoder e;
        ipp_Bld_Supp_Prnt_Desc(e, c, p, rsp);
        // An overflowed encoder may have stopped within an attribute, so the group is decoded only
        // when it is complete.
        if (!e.overflowed())
            decodeGroup(e.data(), e.length());
    }
    dmSetUint32(cKeyBpPeriphStatIntervNeeded, 0, 0);
}

/* ---- Get-Printer-Attributes and Identify-Printer from a parsed body to the response */

std::string b16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string b32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// A request body: the operation group, then whatever the row adds.
struct Req {
    std::string b;
    // The header: version 2.0, the operation, the request id, then the tag 1 that opens the
    // operation group. The braces around 2 and 0 make a string of these two octets; with
    // parentheses it would be two characters of value 0.
    explicit Req(uint16_t op, int32_t id = 7) { b = std::string{2, 0} + b16(op) + b32((uint32_t)id) + '\x01'; }
    Req &attr(uint8_t tag, const std::string &name, const std::string &value)
    {
        b += (char)tag + b16((int)name.size()) + name + b16((int)value.size()) + value;
        return *this;
    }
    // The charset comes first and the language second, the order IPP asks of each request. The
    // charset can be chosen, so that a test can see it returned in the response.
    Req &ops(const char *charset = "utf-8")
    {
        attr(0x47, "attributes-charset", charset);
        attr(0x48, "attributes-natural-language", "en");
        return attr(0x45, "printer-uri", "ipp://127.0.0.1/ipp/port1");
    }
    // One attribute of keyword values (further values without the name).
    Req &keywords(const std::string &name, std::initializer_list<const char *> values)
    {
        bool first = true;
        for (const char *v : values) {
            attr(0x44, first ? name : "", v);
            first = false;
        }
        return *this;
    }
    // Adds the end tag to a copy, so the request itself stays open and can be extended or used
    // again.
    std::string end() const { return b + '\x03'; }
};

// A response as a client reads it: header, then (group, attribute) with collections rendered
// as "{member=value,...}" and integers in decimal; a further value has an empty name.
struct Value {
    int group, tag;
    std::string name, value;
};
struct Response {
    int status = -1;
    uint32_t requestId = 0;
    bool ended = false;
    std::vector<Value> values;
    std::vector<std::string> names(int group) const
    {
        std::vector<std::string> out;
        for (const Value &v : values)
            if (v.group == group && !v.name.empty())
                out.push_back(v.name);
        return out;
    }
    bool has(const std::string &name) const
    {
        for (const Value &v : values)
            if (v.name == name)
                return true;
        return false;
    }
    // The values of the attribute, in order.
    std::vector<std::string> of(const std::string &name) const
    {
        std::vector<std::string> out;
        bool in = false;
        for (const Value &v : values) {
            if (!v.name.empty())
                in = v.name == name;
            if (in)
                out.push_back(v.value);
        }
        return out;
    }
};

// A cursor over the response that does not read past its end. A read beyond it gives 0 or an empty
// string and clears ok, which stays cleared, so the callers may read on and check once at the end.
struct Reader {
    const uint8_t *p;
    int n, k = 0;
    bool ok = true;
    int u8() { return k < n ? p[k++] : (ok = false, 0); }
    int u16()
    {
        // The two reads are separate statements because the order in which the operands of | are
        // evaluated is not laid down; in one expression the octets could be swapped.
        int a = u8();
        return a << 8 | u8();
    }
    std::string bytes(int count)
    {
        if (count < 0 || k + count > n) {
            ok = false;
            return "";
        }
        std::string s((const char *)p + k, (size_t)count);
        k += count;
        return s;
    }
};

// Turns a value into readable text by its tag: integers and enums in decimal, a range as
// "1-32000", a boolean as true or false. The size has to fit too; a value of another size comes
// back as its raw octets and so differs from the expected text. The octets pass through uint8_t so
// that those from 0x80 up are not sign-extended.
std::string text(int tag, const std::string &v)
{
    auto word = [&v](int at) {
        return (int32_t)((uint32_t)(uint8_t)v[at] << 24 | (uint32_t)(uint8_t)v[at + 1] << 16 |
                         (uint32_t)(uint8_t)v[at + 2] << 8 | (uint8_t)v[at + 3]);
    };
    if ((tag == 0x21 || tag == 0x23) && v.size() == 4)
        return std::to_string(word(0));
    if (tag == 0x33 && v.size() == 8)
        return std::to_string(word(0)) + "-" + std::to_string(word(4));
    if (tag == 0x22 && v.size() == 1)
        return v[0] ? "true" : "false";
    return v;
}

// After the begCollection's value: the members up to the endCollection.
std::string collection(Reader &r)
{
    std::string out = "{";
    bool first = true;
    while (r.ok && r.k < r.n) {
        int tag = r.u8();
        r.bytes(r.u16());
        std::string v = r.bytes(r.u16());
        if (tag == 0x37)
            return out + "}";
        if (tag == 0x4A) {
            out += (first ? "" : ",") + v + "=";
            first = false;
            continue;
        }
        out += tag == 0x34 ? collection(r) : text(tag, v);
    }
    r.ok = false;
    return out;
}

// Skips the version, then reads the status and the request id, the latter in two halves. Tags
// below 0x10 are delimiters: 3 ends the response and the others open a group whose number is kept
// with the values that follow. After the end tag no octet may be left.
Response readResponse(const std::string &bytes)
{
    Response d;
    Reader r{(const uint8_t *)bytes.data(), (int)bytes.size()};
    r.bytes(2);
    d.status = r.u16();
    d.requestId = (uint32_t)r.u16() << 16;
    d.requestId |= (uint32_t)r.u16();
    int group = 0;
    while (r.ok && r.k < r.n) {
        int tag = r.u8();
        if (tag == 3) {
            d.ended = true;
            break;
        }
        if (tag < 0x10) {
            group = tag;
            continue;
        }
        Value v{group, tag, r.bytes(r.u16()), ""};
        std::string raw = r.bytes(r.u16());
        v.value = tag == 0x34 ? collection(r) : text(tag, raw);
        d.values.push_back(v);
    }
    EXPECT_TRUE(r.ok) << "the response decodes";
    EXPECT_EQ(r.k, r.n) << "nothing after the end tag";
    return d;
}

// The fixture for whole requests. The base SetUp measures the heap and makes a basic printer,
// which is then replaced by one with the mobile selection. The measured value still holds, since
// the first application is gone before the second is made.
class PrinterOperations : public Printer {
protected:
    void SetUp() override
    {
        Printer::SetUp();
        // The mobile selection: description, defaults and supported values.
        delete app;
        defaultRows();
        ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 3, 0), 0);
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        printer = app->getPrinter();
        ASSERT_NE(printer, nullptr);
    }
    // One exchange, parsed whole and completed; every piece of the response joined.
    Response exchange(const std::string &body, uint32_t clientKind = 0, int *pieces = nullptr)
    {
        IppConnection c(*app);
        c.setIppServiceType("/ipp/print");
        c.setHTTPHostName("printer");
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
        c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
        c.getRequest().feed(nullptr, 0);
        c.clientKind = static_cast<IppClientKind>(clientKind);
        c.requestCompleted();
        EXPECT_EQ(c.getResponse().builds(), 1) << "one response per request";
        operation = c.getOperation();
        if (auto *g = dynamic_cast<IppOpGetPrinterAttrib *>(operation))
            validated = (int)g->validated;
        if (auto *i = dynamic_cast<IppOpIdentifyPrinter *>(operation)) {
            actions = i->actions();
            message = i->message();
        }
        IppResponse &rsp = c.getResponse();
        std::string all((const char *)rsp.encoder().data(), (size_t)rsp.encoder().length());
        int count = 1;
        EXPECT_LE(rsp.encoder().length(), cIppResponseBufferSize);
        // A response larger than the buffer comes in pieces, each built in the same encoder. The
        // octets therefore have to be copied out before the next piece is built, and no piece may
        // be empty or larger than the buffer.
        while (rsp.continues()) {
            EXPECT_EQ(rsp.buildNextPiece(), 0);
            EXPECT_LE(rsp.encoder().length(), cIppResponseBufferSize);
            EXPECT_GT(rsp.encoder().length(), 0) << "no empty piece";
            all.append((const char *)rsp.encoder().data(), (size_t)rsp.encoder().length());
            count++;
        }
        if (pieces != nullptr)
            *pieces = count;
        last = all;
        return readResponse(all);
    }
    // The same request over data channel 1, the connection set up as the light one: the
    // response's bytes.
    std::string channel(const std::string &body, uint32_t clientKind = 0)
    {
        return channelExchange(*app, body, [clientKind](IppConnection &c) {
            c.setIppServiceType("/ipp/print");
            c.setHTTPHostName("printer");
            c.address.family = 1;
            strcpy(c.address.local, "127.0.0.1");
            c.clientKind = static_cast<IppClientKind>(clientKind);
        });
    }
    IppOperation *operation = nullptr;
    int validated = -1;
    std::string actions, message, last;
};

bool contains(const std::vector<std::string> &list, const std::string &name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The size table's trays and feed values, put back after a test that changes them (the table
// is class-wide).
struct SizeTableGuard {
    IppMediaSizeRow saved[IppMedia::cMediaSizeRows];
    SizeTableGuard() { memcpy(saved, IppMedia::qvIppMediaSizeTable, sizeof saved); }
    ~SizeTableGuard() { memcpy(IppMedia::qvIppMediaSizeTable, saved, sizeof saved); }
};

// Makes one entry for the printer's list of loaded media. It comes zeroed from zvk_calloc and is
// appended to the printer's list, so it has to be freed with the printer for the heap check to
// hold.
ipp_media_ready *ready(const char *source, const char *type, const char *size, const char *direction,
                       int32_t orientation, uint32_t w, uint32_t h)
{
    ipp_media_ready *r = (ipp_media_ready *)zvk_calloc(1, sizeof(ipp_media_ready));
    snprintf(r->source, sizeof r->source, "%s", source);
    snprintf(r->type, sizeof r->type, "%s", type);
    snprintf(r->sizeName, sizeof r->sizeName, "%s", size);
    snprintf(r->feedDirection, sizeof r->feedDirection, "%s", direction);
    r->feedOrientation = orientation;
    r->width = w, r->height = h;
    return r;
}

void rows(Vector<uint32_t> *list, std::initializer_list<uint32_t> values)
{
    list->clear();
    for (uint32_t v : values)
        list->append(v);
}

// The counterpart of the reading function of the same name: it empties one of the printer's string
// lists and fills it with the given values, replacing what the construction fetched.
void strings(Vector<char *> *list, std::initializer_list<const char *> values)
{
    ippClearStrings(list);
    for (const char *v : values)
        ippAppendString(list, v);
}

// The text into which collection renders a media-size, used to build the expected values. The name
// member appears only when one is given, because only the loopback client is sent size names.
std::string mediaSize(uint32_t w, uint32_t h, const char *name = nullptr)
{
    std::string s = "{x-dimension=" + std::to_string(w) + ",y-dimension=" + std::to_string(h);
    if (name != nullptr)
        s += std::string(",media-size-name=") + name;
    return s + "}";
}
const std::string margins423 =
    "media-top-margin=423,media-bottom-margin=423,media-left-margin=423,media-right-margin=423";

TEST_F(PrinterOperations, GetPrinterAttributesSelection)
{
    // One request and what its printer group must and must not contain. With exactly set the names
    // have to be the whole group in the response's order, so an empty present list then means that
    // no printer attribute is returned.
    struct Row {
        const char *what;
        std::string body;
        int status;
        std::vector<std::string> present, absent;
        bool exactly; // present is the whole printer group, in order
    };
    const Req gpa(0x000B);
    auto asked = [&gpa](std::initializer_list<const char *> names) {
        return Req(gpa).ops().keywords("requested-attributes", names).end();
    };
    const std::vector<std::string> everything = {
        "printer-uri-supported", "printer-state",    "document-format-supported", "printer-make-and-model",
        "copies-default",        "copies-supported", "media-col-default",         "media-size-supported"};
    // Leaving the names out and asking for "all" both omit media-col-database, which has to be
    // named to be sent. "job-template" brings defaults and supported values, "printer-description"
    // neither of them. Unknown names are passed over with status 0, but names of job attributes,
    // and job or printer attributes placed in the request itself, give 0x0400 and no printer
    // group.
    const Row rows[] = {
        {"no requested-attributes: the whole printer but the database",
         Req(gpa).ops().end(),
         0,
         everything,
         {"media-col-database"},
         false},
        {"all: the same", asked({"all"}), 0, everything, {"media-col-database"}, false},
        {"all and the database by name", asked({"all", "media-col-database"}), 0, {"media-col-database"}, {}, false},
        {"job-template: defaults and supported values only",
         asked({"job-template"}),
         0,
         {"copies-default", "copies-supported", "media-col-default"},
         {"printer-uri-supported", "printer-state"},
         false},
        {"printer-description: no defaults",
         asked({"printer-description"}),
         0,
         {"printer-uri-supported", "printer-state"},
         {"copies-default", "copies-supported", "media-col-database"},
         false},
        {"two names: exactly those",
         asked({"printer-name", "copies-supported"}),
         0,
         {"printer-name", "copies-supported"},
         {},
         true},
        {"unknown names only: an empty response", asked({"no-such-attribute"}), 0, {}, {}, true},
        {"media-col-default alone: built, its sources not returned",
         asked({"media-col-default"}),
         0,
         {"media-col-default"},
         {},
         true},
        {"job-state asked", asked({"printer-name", "job-state"}), 0x0400, {}, {"printer-name"}, true},
        {"job-description keyword", asked({"job-description"}), 0x0400, {}, {}, true},
        {"a job-template attribute asked", asked({"copies"}), 0x0400, {}, {}, true},
        {"limit in the request", Req(gpa).ops().attr(0x21, "limit", b32(3)).end(), 0x0400, {}, {}, true},
        {"which-jobs in the request", Req(gpa).ops().attr(0x44, "which-jobs", "completed").end(), 0x0400, {}, {}, true},
        {"a printer attribute in the request",
         Req(gpa).ops().attr(0x42, "printer-name", "x").end(),
         0x0400,
         {},
         {},
         true},
        {"an unsupported document-format",
         Req(gpa).ops().attr(0x49, "document-format", "text/x-none").end(),
         0x040A,
         {},
         {},
         true},
        {"a supported document-format",
         Req(gpa).ops().attr(0x49, "document-format", "application/pdf").end(),
         0,
         {"printer-uri-supported"},
         {},
         false},
        {"us-ascii",
         Req(gpa).ops("us-ascii").keywords("requested-attributes", {"printer-name"}).end(),
         0,
         {"printer-name"},
         {},
         true},
    };
    ippAppendString(printer->pDocFormatSupp, "application/pdf");
    // Trays that feed every size, so that the database has values.
    SizeTableGuard guard;
    // Bit 0 of supportedSources stands for the first tray in the printer's list. With that bit set
    // in each row and one tray listed, the database cannot come out empty for want of a source.
    for (IppMediaSizeRow &row : IppMedia::qvIppMediaSizeTable)
        row.supportedSources = 0x1;
    strings(printer->pMediaSource, {"tray-1"});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Response d = exchange(r.body);
        EXPECT_EQ(d.status, r.status);
        EXPECT_EQ(d.requestId, 7u);
        EXPECT_TRUE(d.ended);
        // The operation group is the same for success and refusal, and its charset is the one of
        // the request. The groups are checked as well: only 1 and 4 may occur, also when the
        // request was refused.
        EXPECT_EQ(d.names(1), (std::vector<std::string>{"attributes-charset", "attributes-natural-language"}));
        EXPECT_EQ(d.of("attributes-charset"),
                  std::vector<std::string>{r.body.find("us-ascii") != std::string::npos ? "us-ascii" : "utf-8"});
        std::vector<std::string> group = d.names(4);
        if (r.exactly) {
            EXPECT_EQ(group, r.present);
        }
        for (const std::string &n : r.present)
            EXPECT_TRUE(contains(group, n)) << n;
        for (const std::string &n : r.absent)
            EXPECT_FALSE(contains(group, n)) << n;
        for (const Value &v : d.values)
            EXPECT_TRUE(v.group == 1 || v.group == 4) << v.name;
        EXPECT_EQ(validated, r.status == 0 ? 1 : 0);
        EXPECT_EQ(channel(r.body), last) << "the same answer over a data channel";
    }
}

// The basic selection over a whole request: the exact list of names, in order, and a few values
// that depend on keys and on the backplane.
TEST_F(PrinterOperations, TheBasicSelectionDescribesThePrinter)
{
    delete app;
    defaultRows();
    ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 0, 0), 0);
    app = new IppApp;
    ASSERT_EQ(app->createPrinters(), 0);
    printer = app->getPrinter();
    // The new printer starts with 0 here, as it has not been told the backplane state. It is set
    // to 4 by hand so that the state comes out as 3 with the reason "none".
    printer->backplaneState = 4;
    Response d = exchange(Req(0x000B).ops().end());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.names(4), (std::vector<std::string>{"printer-uri-supported",
                                                    "uri-security-supported",
                                                    "uri-authentication-supported",
                                                    "printer-name",
                                                    "printer-location",
                                                    "printer-info",
                                                    "printer-state",
                                                    "printer-state-reasons",
                                                    "ipp-versions-supported",
                                                    "operations-supported",
                                                    "charset-configured",
                                                    "charset-supported",
                                                    "natural-language-configured",
                                                    "generated-natural-language-supported",
                                                    "document-format-default",
                                                    "document-format-supported",
                                                    "printer-is-accepting-jobs",
                                                    "queued-job-count",
                                                    "pdl-override-supported",
                                                    "printer-up-time",
                                                    "compression-supported"}));
    EXPECT_EQ(d.of("printer-uri-supported"),
              (std::vector<std::string>{"ipp://printer/ipp/print", "ipps://printer:443/ipp/print"}));
    EXPECT_EQ(d.of("printer-state"), std::vector<std::string>{"3"});
    EXPECT_EQ(d.of("printer-state-reasons"), std::vector<std::string>{"none"});
    EXPECT_EQ(d.of("operations-supported"),
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "60", "8", "9", "10", "11"}));
    EXPECT_FALSE(d.has("copies-supported")) << "the basic selection has no supported values";
}

// What Identify-Printer hands to the printer's web service.
std::vector<std::pair<std::string, std::string>> identifySent;
// Stands in for the sender while the test runs and keeps its two arguments, so the test can see
// both what was sent and that a refused request sent nothing.
void recordIdentify(const char *actions, const char *message) { identifySent.emplace_back(actions, message); }

TEST_F(PrinterOperations, IdentifyPrinter)
{
    ippIdentifySender = recordIdentify;
    struct Row {
        const char *what;
        std::vector<const char *> supported, asked;
        const char *message;
        int status;
        const char *actions;
    };
    // The actions are compared exactly, case included, and one unsupported action refuses the
    // request as a whole. Accepted ones are joined in the order asked for, each followed by a
    // comma: "sound,flash,". A request without actions is answered even when the printer lists
    // none, and its message still goes out.
    const Row rows[] = {
        {"the printer lists no action, none asked: answered", {}, {}, nullptr, 0, ""},
        {"the printer lists no action, one asked", {}, {"flash"}, nullptr, 0x0400, ""},
        {"a supported action", {"flash"}, {"flash"}, nullptr, 0, "flash,"},
        {"one of two unsupported", {"flash"}, {"flash", "sound"}, nullptr, 0x0400, ""},
        {"two supported, in the asked order", {"flash", "sound"}, {"sound", "flash"}, "hello", 0, "sound,flash,"},
        {"no action and a message", {"flash"}, {}, "look here", 0, ""},
        {"matched exactly", {"flash"}, {"Flash"}, nullptr, 0x0400, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ippClearStrings(printer->pIdentifyActionsSupp);
        for (const char *a : r.supported)
            ippAppendString(printer->pIdentifyActionsSupp, a);
        Req body(0x003C);
        body.ops();
        bool first = true;
        for (const char *a : r.asked) {
            body.attr(0x44, first ? "identify-actions" : "", a);
            first = false;
        }
        if (r.message != nullptr)
            body.attr(0x41, "message", r.message);
        // The recorder is emptied before the exchange and compared before the channel repeats the
        // request, because that second run may record the same action again.
        identifySent.clear();
        Response d = exchange(body.end());
        EXPECT_EQ(d.status, r.status);
        EXPECT_EQ(actions, r.actions);
        if (r.status == 0)
            EXPECT_EQ(
                identifySent,
                (std::vector<std::pair<std::string, std::string>>{{r.actions, r.message != nullptr ? r.message : ""}}));
        else
            EXPECT_TRUE(identifySent.empty()) << "a refused action reaches nothing";
        EXPECT_EQ(message, r.message != nullptr && r.status == 0 ? r.message : "");
        EXPECT_EQ(d.names(1), (std::vector<std::string>{"attributes-charset", "attributes-natural-language"}));
        EXPECT_EQ(d.values.size(), 2u) << "the operation group only";
        EXPECT_EQ(channel(body.end()), last) << "the same answer over a data channel";
    }
    // The whole answer, byte for byte.
    ippClearStrings(printer->pIdentifyActionsSupp);
    // An id of four different octets shows that the request id comes back in the same order. The
    // expected header is given with its length of 9, since it contains NULs: version, status 0,
    // the id and the tag of the operation group.
    exchange(Req(0x003C, 0x01020304).ops().end());
    EXPECT_EQ(last, std::string("\x02\x00\x00\x00\x01\x02\x03\x04\x01", 9) + "\x47" + b16(18) + "attributes-charset" +
                        b16(5) + "utf-8" + "\x48" + b16(27) + "attributes-natural-language" + b16(2) + "en" + "\x03");
    ippIdentifySender = ippIdentifyInTask;
}

/* ---- media collections */

// What the printer did not give is no valid value on the wire: a date without month or day,
// an enum of 0, an empty or blank-padded keyword go out as unknown, or are left out of a list.
TEST_F(PrinterOperations, ValuesThePrinterDidNotGiveAreNeverInvalid)
{
    IppPrinter &p = *printer;
    memset(p.stateChangeDateTime, 0, sizeof p.stateChangeDateTime);
    // Eleven octets with NULs among them, so the length is given both here and in the copy.
    const std::string date = std::string("\x07\xEA\x0C\x1B\x11\x0F\x00\x00+\x00\x00", 11);
    memcpy(p.configChangeDateTime, date.data(), 11);
    p.printQualityDefault = 0;
    p.mediaDefault = 0; // the custom minimum: no default known
    rows(p.pMediaSupp, {0, 11});
    strings(p.pSidesSupp, {"", "one-sided"});
    p.colorModeSupp[0][0] = 0;
    strcpy(p.colorModeSupp[1], "monochrome");
    p.saveJobPasswordType[0] = 0;
    IppConnection c(*app);
    IppRspEncoder e;
    ipp_Bld_Supp_Prnt_Desc(e, c, p,
                           asking({"print-quality-default", "sides-supported", "output-mode-supported", "media-default",
                                   "media-supported", "qv-save-job-password-type", "printer-config-change-date-time",
                                   "printer-state-change-date-time", "media-col-default"}));
    EXPECT_EQ(decodeGroup(e.data(), e.length()), (std::vector<Attr>{{0x12, "print-quality-default", ""},
                                                                    {0x44, "sides-supported", "one-sided"},
                                                                    {0x44, "output-mode-supported", "monochrome"},
                                                                    {0x12, "media-default", ""},
                                                                    {0x44, "media-supported", "iso_a4_210x297mm"},
                                                                    {0x12, "qv-save-job-password-type", ""},
                                                                    {0x31, "printer-config-change-date-time", date},
                                                                    {0x12, "printer-state-change-date-time", ""}}));
}

// What the printer's web service gave and the printer keeps: each in its group's place and
// syntax (the duplex rate has no attribute); a cache left empty gives no value, or unknown for
// a single keyword.
TEST_F(PrinterOperations, TheWebServiceValuesThePrinterKeeps)
{
    IppPrinter &p = *printer;
    const auto asked = asking({"printer-output-tray", "printer-input-tray", "identify-actions-default",
                               "printer-firmware-string-version", "printer-firmware-version", "printer-firmware-name",
                               "print-scaling-default", "multiple-document-handling-default", "print-scaling-supported",
                               "which-jobs-supported", "pages-per-minute"});
    const std::vector<Attr> fixed = {
        {0x44, "multiple-document-handling-default", "separate-documents-uncollated-copies"}};
    struct Row {
        const char *what;
        std::vector<const char *> names, versions, texts, inputs, outputs;
        const char *scaling, *identify;
        std::vector<Attr> group;
    };
    const std::vector<Row> cases = {
        {"two firmwares, two trays, one bin",
         {"Formatter", "Engine"},
         {"20261128", "0x0412"},
         {"2.14.3", "4.18"},
         {"type=sheetFeedManual;name=Tray1;", "type=sheetFeedAutoRemovableTray;name=Tray2;"},
         {"type=unRemovableBin;name=Face-Down;"},
         "auto",
         "sound",
         {{0x21, "pages-per-minute", be32s(38)},
          fixed[0],
          {0x44, "print-scaling-default", "auto"},
          {0x44, "print-scaling-supported", "fit"},
          {0x42, "printer-firmware-name", "Formatter"},
          {0x42, "", "Engine"},
          {0x30, "printer-firmware-version", "20261128"},
          {0x30, "", "0x0412"},
          {0x41, "printer-firmware-string-version", "2.14.3"},
          {0x41, "", "4.18"},
          {0x44, "identify-actions-default", "sound"},
          {0x44, "which-jobs-supported", "completed"},
          {0x44, "", "not-completed"},
          {0x30, "printer-input-tray", "type=sheetFeedManual;name=Tray1;"},
          {0x30, "", "type=sheetFeedAutoRemovableTray;name=Tray2;"},
          {0x30, "printer-output-tray", "type=unRemovableBin;name=Face-Down;"}}},
        {"nothing given",
         {},
         {},
         {},
         {},
         {},
         "",
         "",
         {{0x21, "pages-per-minute", be32s(38)},
          fixed[0],
          {0x12, "print-scaling-default", ""},
          {0x44, "print-scaling-supported", "fit"},
          {0x12, "identify-actions-default", ""},
          {0x44, "which-jobs-supported", "completed"},
          {0x44, "", "not-completed"}}},
    };
    p.pagesPerMinute = 38;
    p.pagesPerMinuteDuplex = 19;
    strings(p.pPrintScalingSupp, {"fit"});
    for (const Row &r : cases) {
        SCOPED_TRACE(r.what);
        // Pairs each cache with its column of the row and clears it before filling it. The second
        // row gives no values, so without the clearing it would still find the strings of the
        // first.
        for (auto list :
             {std::make_pair(p.pPrinterFirmwareName, &r.names), std::make_pair(p.pPrinterFirmwareVersion, &r.versions),
              std::make_pair(p.pPrinterFirmwareStringVersion, &r.texts), std::make_pair(p.pPrinterInputTray, &r.inputs),
              std::make_pair(p.pPrinterOutputTray, &r.outputs)}) {
            ippClearStrings(list.first);
            for (const char *v : *list.second)
                ippAppendString(list.first, v);
        }
        snprintf(p.printScalingDefault, sizeof p.printScalingDefault, "%s", r.scaling);
        snprintf(p.identifyActionsDefault, sizeof p.identifyActionsDefault, "%s", r.identify);
        IppConnection c(*app);
        IppRspEncoder e;
        ipp_Bld_Supp_Prnt_Desc(e, c, p, asked);
        EXPECT_EQ(decodeGroup(e.data(), e.length()), r.group);
    }
}

TEST_F(PrinterOperations, MediaCollections)
{
    IppPrinter &p = *printer;
    // Rows 0 and 1 are the lower and the upper custom limit. In media-size-supported they become
    // one collection with ranges, 3590-15118 by 6000-22204, while rows 11 and 2 become plain sizes
    // in the order of this list.
    rows(p.pMediaSupp, {0, 1, 11, 2});
    p.pMediaReady = new Vector<ipp_media_ready *>;
    p.pMediaReady->append(ready("tray-1", "stationery", "iso_a4_210x297mm", "long-edge-first", 4, 21000, 29700));
    p.pMediaReady->append(ready("tray-2", "transparency", "na_letter_8.5x11in", "", 3, 21590, 27940));
    const std::string body = Req(0x000B)
                                 .ops()
                                 .keywords("requested-attributes", {"media-ready", "media-col-ready",
                                                                    "media-col-default", "media-size-supported"})
                                 .end();
    // The same request from two kinds of client. The loopback client gets the size's name inside
    // media-size, another client gets the dimensions alone; sources, types and margins are the
    // same for both.
    for (uint32_t client : {0u, 1u}) {
        SCOPED_TRACE(client == 1 ? "the loopback client" : "another client");
        const bool named = client == 1;
        Response d = exchange(body, client);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.names(4), (std::vector<std::string>{"media-size-supported", "media-col-default", "media-col-ready",
                                                        "media-ready"}))
            << "the default size and type are gathered for the collection, not returned";
        EXPECT_EQ(d.of("media-size-supported"),
                  (std::vector<std::string>{"{x-dimension=3590-15118,y-dimension=6000-22204}", mediaSize(21000, 29700),
                                            mediaSize(21590, 27940)}));
        const int def = p.mediaDefault;
        EXPECT_EQ(def, 11) << "the printer's default paper code";
        EXPECT_EQ(d.of("media-col-default"),
                  std::vector<std::string>{
                      "{media-size=" + mediaSize(21000, 29700, named ? "iso_a4_210x297mm" : nullptr) + "," +
                      margins423 + ",media-source=auto,media-type=" + p.mediaTypeDefault + ",duplex-supported=1}"});
        EXPECT_NE(std::string(p.mediaTypeDefault), "");
        // The feed properties are written when the entry has a feed direction. The second tray has
        // an empty one, so its orientation 3 does not appear either.
        EXPECT_EQ(
            d.of("media-col-ready"),
            (std::vector<std::string>{
                "{media-size=" + mediaSize(21000, 29700, named ? "iso_a4_210x297mm" : nullptr) + "," + margins423 +
                    ",media-source=tray-1,media-type=stationery,media-source-properties={media-source-feed-"
                    "direction=long-edge-first,media-source-feed-orientation=4}}",
                "{media-size=" + mediaSize(21590, 27940, named ? "na_letter_8.5x11in" : nullptr) + "," + margins423 +
                    ",media-source=tray-2,media-type=transparency}"}));
        EXPECT_EQ(d.of("media-ready"), (std::vector<std::string>{"iso_a4_210x297mm", "na_letter_8.5x11in"}));
    }
    // Only the custom limits: one ranged size, and an empty database that still ends.
    rows(p.pMediaSupp, {0, 1});
    Response d = exchange(
        Req(0x000B).ops().keywords("requested-attributes", {"media-size-supported", "media-col-database"}).end(), 1);
    EXPECT_EQ(d.of("media-size-supported"),
              std::vector<std::string>{"{x-dimension=3590-15118,y-dimension=6000-22204}"});
    EXPECT_FALSE(d.has("media-col-database"));
    EXPECT_TRUE(d.ended);
}

TEST_F(PrinterOperations, MediaColDatabaseInPieces)
{
    SizeTableGuard guard;
    IppPrinter &p = *printer;
    IppMediaSizeRow *t = IppMedia::qvIppMediaSizeTable;
    const std::string body = Req(0x000B).ops().keywords("requested-attributes", {"media-col-database"}).end();

    // The loopback client: every size by every cloud-print source that feeds it (or "auto"),
    // by every type; more than one buffer holds.
    p.pMediaSupp->clear();
    for (uint32_t row = 0; row < (uint32_t)IppMedia::cMediaSizeRows; row++) {
        p.pMediaSupp->append(row);
        t[row].supportedSources = row % 2 == 0 ? 0x1 : 0x2;
    }
    strings(p.pMediaSourcePellor, {"tray-1", "tray-2", "auto"});
    rows(p.pMediaTypeSupp, {0, 1, 2, 3, 4, 5});
    // Built in the order of the walk: sizes outside, sources within, types innermost. Each size
    // has its one tray and "auto", each with six types, so row 2 gives twelve values, six for
    // tray-1 and then six for auto.
    std::vector<std::string> expected;
    for (uint32_t row = 2; row < (uint32_t)IppMedia::cMediaSizeRows; row++)
        for (const char *source : {"tray-1", "tray-2", "auto"}) {
            if (!((row % 2 == 0 && strcmp(source, "tray-1") == 0) || (row % 2 == 1 && strcmp(source, "tray-2") == 0) ||
                  strcmp(source, "auto") == 0))
                continue;
            for (int type = 0; type < 6; type++)
                expected.push_back("{media-size=" + mediaSize(t[row].width, t[row].height, t[row].ippMediaSizeName) +
                                   "," + margins423 + ",media-source=" + source + ",media-type=" +
                                   IppMedia::qvIppMediaTypeTable[type].ippMediaTypeName + ",duplex-supported=1}");
        }
    int pieces = 0;
    Response d = exchange(body, 1, &pieces);
    EXPECT_GE(pieces, 3) << expected.size() << " values";
    EXPECT_EQ(d.of("media-col-database"), expected) << "every value, in walk order";
    // The pieces belong to one attribute, so a later piece goes on with nameless values. A name at
    // the start of each piece would make several attributes of it.
    int named = 0;
    for (const Value &v : d.values)
        named += v.name == "media-col-database";
    EXPECT_EQ(named, 1) << "only the first value carries the name";
    EXPECT_TRUE(d.ended);

    // Other clients: no size names or types; a size every tray feeds has one value without a
    // source, others one per tray that feeds them; the size's feed values when it has them.
    rows(p.pMediaSupp, {0, 1, 2, 11, 3, 12});
    strings(p.pMediaSource, {"tray-1", "tray-2"});
    t[2].supportedSources = 0x3;
    t[11].supportedSources = 0x1;
    t[3].supportedSources = 0;
    t[12].supportedSources = 0x2 | 0x1 | 0x4;
    t[11].feedDirection = 3;
    t[11].feedOrientation = 4;
    d = exchange(body, 0, &pieces);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(d.of("media-col-database"),
              (std::vector<std::string>{
                  "{media-size=" + mediaSize(21590, 27940) + "," + margins423 + "}",
                  "{media-size=" + mediaSize(21000, 29700) +
                      ",media-source-properties={media-source-feed-direction=short-edge-first,media-source-feed-"
                      "orientation=4}," +
                      margins423 + ",media-source=tray-1}",
                  "{media-size=" + mediaSize(14800, 21000) + "," + margins423 + "}"}));
}

// The database in pieces over a real data channel: each piece a data message of at most one
// buffer, the end marker after the last, the pieces joined a whole response.
TEST_F(PrinterOperations, TheDatabaseGoesOutInPiecesOverTheChannel)
{
    SizeTableGuard guard;
    IppPrinter &p = *printer;
    p.pMediaSupp->clear();
    for (uint32_t row = 2; row < (uint32_t)IppMedia::cMediaSizeRows; row++) {
        p.pMediaSupp->append(row);
        IppMedia::qvIppMediaSizeTable[row].supportedSources = 0x1;
    }
    strings(p.pMediaSourcePellor, {"tray-1", "auto"});
    rows(p.pMediaTypeSupp, {0, 1, 2, 3});
    // Each size from row 2 on has two sources, tray-1 and auto, and each of those four types.
    const size_t values = (IppMedia::cMediaSizeRows - 2) * 2 * 4;
    const std::string body = Req(0x000B).ops().keywords("requested-attributes", {"media-col-database"}).end();
    // One exchange over channel 1; whether the connection left the task after it.
    auto exchange = [this, &body](std::vector<std::string> &pieces, std::vector<uint32_t> &words) {
        const IppDataPipeName &row = *ippDataPipesOf(1);
        WebServerSide web(row);
        EXPECT_TRUE(web.ok());
        IppConnection *c = new IppConnection(*app, row);
        EXPECT_EQ(c->open(), 0);
        c->setHTTPHostName("printer");
        c->address.family = 1;
        strcpy(c->address.local, "127.0.0.1");
        c->clientKind = IppClientKind::Loopback;
        bool ended = web.exchange(app->dispatcher(), body, pieces, words);
        EXPECT_TRUE(ended) << "the response ends with the end marker";
        NoWait wake(web.fromCtl);
        // One more pass of the dispatcher runs before the registered handlers are checked. The
        // extra handler is there for this pass and is taken out again, so the list is read without
        // it.
        EXPECT_EQ(app->dispatcher().registerHandler(wake, eRead), 0);
        app->dispatcher().handleEvents();
        app->dispatcher().removeHandler(wake, eRead);
        for (const EventId &e : app->dispatcher().registered())
            EXPECT_NE(e.pEh, (EventHandler *)c) << "the connection left the task";
    };
    // The first use of the channel's pipes keeps what it sets up: counted from the second.
    std::vector<std::string> pieces;
    std::vector<uint32_t> words;
    // What the first exchange leaves allocated is added to the fixture's starting value, once the
    // heap has held still for twenty polls. The second exchange gets no such allowance, so
    // anything it leaves behind fails in TearDown.
    const uint32_t before = memory_info_GetWordsAllocated();
    exchange(pieces, words);
    uint32_t last = memory_info_GetWordsAllocated();
    int still = 0;
    EXPECT_TRUE(eventually([&] {
        uint32_t now = memory_info_GetWordsAllocated();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 20;
    }));
    heap += memory_info_GetWordsAllocated() - before;
    pieces.clear();
    words.clear();
    exchange(pieces, words);
    // The channel carries a single control word for the whole answer, however many data messages
    // follow. The pieces are checked against the buffer size one by one and then joined, since
    // only the joined octets form a response that can be decoded.
    EXPECT_EQ(words, std::vector<uint32_t>{cIppDataReady}) << "the answer follows";
    EXPECT_GE(pieces.size(), 3u);
    std::string joined;
    for (const std::string &piece : pieces) {
        EXPECT_LE(piece.size(), (size_t)cIppResponseBufferSize);
        joined += piece;
    }
    Response d = readResponse(joined);
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.of("media-col-database").size(), values);
}
} // namespace
