// WS-Print jobs in the card's tasks with the printer's formatter over the whole backplane: the
// job submission manager's job lives as one table (printed with and without the printer's
// end-of-job report, cancelled, aborted), the PJL header by ticket and format, the calls in
// the wrong state, the end-of-job records and their 300 s give-up, a writer blocked on a busy
// channel when the backplane goes down, a writer waiting while the printer takes the data
// slowly; then the WS-Print tasks fed requests through a dispatcher context: a document
// streamed from its MTOM part, the 60 s send-document timer, CancelJob from another address,
// switching WS-Print off with a job current, and the job queries on jobs that ended by
// CancelJob, by the timer and at the printer.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys35.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmKeys57.h"
#include "dmKeys58.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "eventually.h"
#include "iosLib.h"
#include "jobStream.h"
#include "jobSub.h"
#include "qvApi.h"
#include "linkBringUp.h"
#include "platformTestSupport.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"
#include "wsPrintMessages.h"
#include "wsprint.h"
#include "zvkhost.h"

// No PML answers here: the status task's colour probe fails at once.
extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int) { return -1; }

namespace {

using formatter::Formatter;
using namespace wsPrintMessages;

Formatter *peer;
const std::string UEL = "\x1b%-12345X";

std::mutex g_lock;
std::vector<JobSubJobUpdate> g_updates;

void record(const JobSubJobUpdate *u)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_updates.push_back(*u);
}

std::vector<JobSubJobUpdate> updatesOf(int32_t id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<JobSubJobUpdate> out;
    for (const JobSubJobUpdate &u : g_updates)
        if (u.jobId == id)
            out.push_back(u);
    return out;
}

std::vector<uint32_t> codesOf(int32_t id)
{
    std::vector<uint32_t> codes;
    for (const JobSubJobUpdate &u : updatesOf(id))
        codes.push_back(u.code);
    return codes;
}

bool ended(int32_t id)
{
    for (uint32_t c : codesOf(id))
        if (c == JOBSUB_UPDATE_ENDED || c == JOBSUB_UPDATE_ABORTED)
            return true;
    return false;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t spooledCount() { return peer->spooled().size(); }

// What the printer spooled on the web services' channel after `before` jobs.
std::string spooledAfter(size_t before)
{
    if (!eventually([&] { return spooledCount() > before; }, 10000))
        return "<nothing spooled>";
    Formatter::Spooled s = peer->spooled()[before];
    EXPECT_EQ(s.channel, formatter::kWebServicesChannel);
    return fileText(s.path);
}

// The spooled job after the first `before` that holds doc: a job of an earlier test may end
// after `before` was taken.
std::string spooledWith(size_t before, const std::string &doc)
{
    std::string found = "<nothing spooled>";
    eventually(
        [&] {
            std::vector<Formatter::Spooled> all = peer->spooled();
            for (size_t k = before; k < all.size(); k++) {
                std::string text = fileText(all[k].path);
                if (text.find(doc) != std::string::npos) {
                    EXPECT_EQ(all[k].channel, formatter::kWebServicesChannel);
                    found = text;
                    return true;
                }
            }
            return false;
        },
        10000);
    return found;
}

bool linkUp() { return dmGetUint32Or(cKeyBpState, 0, 0) == 4; }

uint32_t g_keys[8];

class WsPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        static RunFolder folder("wsprint");
        ASSERT_TRUE(folder.ready());
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        static uint8_t mac[12];
        const uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1);
        dmCreateUint32(cKeyPjlEOJSupport, dmGetDefault, dmSetDefault, dmValDefault, 1, &g_keys[0], 1);
        dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &g_keys[1], 1);
        dmCreateUint32(cKeyIppStorePrintJob, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_keys[2], 1);
        dmCreateUint32(mirlKeyTcpConfigTCPIPState, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_keys[3], 1);
        dmCreateUint32(mirlKeyTcpConfigAppRegister, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_keys[4], 1);
        dmCreateUint32(mirlKeyTcpConfigAppAck, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_keys[5], 1);
        ASSERT_EQ(vantor_dispatcherInit(), 0);
        ASSERT_EQ(wsDispatchPoolInit(), 0);
        ASSERT_EQ(vantorJobSubInit(), 0);
        ASSERT_EQ(vantor_wsprintInit(), 0);
        // No WS-Eventing task here: the status task's events go nowhere.
        wsprintStatSetNotifier([](const char *, const char *) { return 0; });
        Formatter::Options options;
        options.bringUp = true;
        options.spoolDir = folder / "spool";
        options.ackEndOfJob = true;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(options, linkUp, &peer));
        ASSERT_EQ(jobSubRegisterForEvents(record), 0);
        ASSERT_EQ(jobSubActv(), 0);
        ASSERT_TRUE(eventually([] { return jobSubState() == JOBSUB_STATE_WAITING_FOR_JOB; }));
    }
    void SetUp() override
    {
        peer->options().wsSilent = false;
        peer->options().wsCancelAtDevice = false;
        peer->options().wsBusyWrites = false;
        peer->wsTakeData(SIZE_MAX);
        dmSetUint32(cKeyPjlEOJSupport, 1, 0);
    }
    void TearDown() override
    {
        // No job stays behind for the next test.
        if (!eventually([] { return jobSubState() == JOBSUB_STATE_WAITING_FOR_JOB; })) {
            ADD_FAILURE() << "a job stayed behind";
            dmIncrement(cKeyJobSubAbortJobRequest, 1, 0);
        }
    }
};

JobSubTicket ticketOf(const char *name, const char *user)
{
    JobSubTicket t;
    memset(&t, 0, sizeof t);
    t.copies = t.resolutionWidth = t.resolutionHeight = -1;
    snprintf(t.jobName, sizeof t.jobName, "%s", name);
    snprintf(t.userName, sizeof t.userName, "%s", user);
    return t;
}

// One job through the manager's calls; each step's result is checked.
struct Job {
    int32_t id = 0;
    int stream = 0;
    void create(const JobSubTicket *t = nullptr) { ASSERT_EQ(jobSubCreateJob(t, &id), 0); }
    void start(const char *format)
    {
        ASSERT_EQ(jobSubAssociateURL(id, "print"), 0);
        ASSERT_EQ(jobSubDocumentStart("print", format, &stream), 0);
    }
    void write(const std::string &data, size_t block = 2000)
    {
        for (size_t at = 0; at < data.size(); at += block) {
            int n = (int)std::min(block, data.size() - at);
            ASSERT_EQ(jobSubDocumentWrite(stream, data.data() + at, n), n);
        }
    }
    void finish()
    {
        ASSERT_EQ(jobSubDocumentFinish(stream), 0);
        ASSERT_EQ(jobSubFinishJob(id), 0);
    }
};

// ---------------------------------------------------------------- the manager

TEST_F(WsPrint, JobLivesEndAsTheTableSays)
{
    enum Step { Print, Cancel, AbortStarted, AbortCreated };
    const struct Row {
        const char *name;
        Step step;
        bool pjl;
        std::vector<uint32_t> updates;
        const char *reason;
    } rows[] = {
        {"printed, the printer reports the end", Print, true, {1, 3, 3, 5}, ""},
        {"printed, no end-of-job support", Print, false, {1, 3, 5}, ""},
        {"cancelled during its document", Cancel, true, {1, 3, 4}, ""},
        {"aborted during its document", AbortStarted, true, {1, 3, 4}, "GoneAway"},
        {"aborted before its document", AbortCreated, true, {1, 4}, "Early"},
    };
    const std::string data = pattern(8000, 3);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dmSetUint32(cKeyPjlEOJSupport, r.pjl ? 1 : 0, 0);
        size_t before = spooledCount();
        Job j;
        JobSubTicket t = ticketOf("Report", "ann");
        ASSERT_NO_FATAL_FAILURE(j.create(&t));
        if (r.step != AbortCreated) {
            ASSERT_NO_FATAL_FAILURE(j.start("application/pdf"));
            ASSERT_NO_FATAL_FAILURE(j.write(r.step == Print ? data : data.substr(0, 2000)));
        }
        switch (r.step) {
        case Print: ASSERT_NO_FATAL_FAILURE(j.finish()); break;
        case Cancel: ASSERT_EQ(jobSubCancelJob(j.id), 0); break;
        case AbortStarted:
        case AbortCreated: ASSERT_EQ(jobSubAbortJob(j.id, r.reason), 0); break;
        }
        ASSERT_TRUE(eventually([&] { return ended(j.id); }, 10000));
        EXPECT_EQ(codesOf(j.id), r.updates);
        std::vector<JobSubJobUpdate> u = updatesOf(j.id);
        EXPECT_STREQ(u.front().jobName, "Report");
        EXPECT_STREQ(u.front().userName, "ann");
        EXPECT_STREQ(u.back().reason, r.reason);
        std::string spooled = spooledAfter(before);
        if (r.step == Print) {
            char trailer[128];
            snprintf(trailer, sizeof trailer, "%s@PJL USTATUS JOB=ON \r\n@PJL EOJ NAME = \"WSP-JOB-%06d\" \r\n%s",
                     UEL.c_str(), j.id, UEL.c_str());
            std::string expect = r.pjl ? data + trailer : data;
            ASSERT_GE(spooled.size(), expect.size());
            EXPECT_EQ(spooled.substr(spooled.size() - expect.size()), expect) << "the document, then the trailer";
            EXPECT_EQ(u.back().bytesWritten, spooled.size());
        } else {
            EXPECT_EQ(spooled.find("EOJ NAME"), std::string::npos) << "an aborted job has no trailer";
        }
    }
}

TEST_F(WsPrint, PjlHeaderFollowsTheTicketAndTheFormat)
{
    const char *pwg = "image/pwg-raster";
    auto header = [](const std::string &lines, int32_t id) {
        char name[64];
        snprintf(name, sizeof name, "@PJL JOB NAME = \"WSP-JOB-%06d\" \r\n", id);
        return UEL + "@PJL USTATUSOFF \r\n@PJL USTATUS JOB = ON \r\n@PJL USTATUS PAGE = ON \r\n" + name + lines + UEL;
    };
    const std::string pwgHead =
        "@PJL SET CLIENTORIGINATOR=\"MSMOBILE\"\r\n@PJL SET JOBNAME=Photo\r\n"
        "@PJL SET USERNAME=ann\r\n";
    const struct Row {
        const char *name;
        const char *format;
        std::function<void(JobSubTicket &)> ticket;
        std::string lines;
    } rows[] = {
        {"another format: status and name only", "application/pdf",
         [](JobSubTicket &t) {
             t.copies = 3;
             strcpy(t.sides, "OneSided");
         },
         ""},
        {"raster, nothing set", pwg, [](JobSubTicket &) {}, pwgHead},
        {"copies, paper, type", pwg,
         [](JobSubTicket &t) {
             t.copies = 2;
             strcpy(t.mediaSizeName, "iso_a4_210x297mm");
             strcpy(t.mediaType, "Plain");
         },
         pwgHead +
             "@PJL SET COPIES=2\r\n@PJL SET PAGECOPIESMUSTHONOR=TRUE\r\n@PJL SET PAPER=iso_a4_210x297mm\r\n"
             "@PJL SET MEDIASIZEMUSTHONOR=TRUE\r\n@PJL SET MEDIATYPE=Plain\r\n@PJL SET MEDIATYPEMUSTHONOR=TRUE\r\n"},
        {"600 by 600, draft", pwg,
         [](JobSubTicket &t) {
             t.resolutionWidth = t.resolutionHeight = 600;
             strcpy(t.printQuality, "Draft");
         },
         pwgHead + "@PJL SET RESOLUTION=600\r\n@PJL SET PRINTQUALITY=DRAFT\r\n@PJL SET PRINTQUALITYMUSTHONOR=TRUE\r\n"},
        {"600 by 300, photo, long edge", pwg,
         [](JobSubTicket &t) {
             t.resolutionWidth = 600;
             t.resolutionHeight = 300;
             strcpy(t.printQuality, "Photo");
             strcpy(t.sides, "TwoSidedLongEdge");
         },
         pwgHead + "@PJL SET PRINTQUALITY=BEST\r\n@PJL SET PRINTQUALITYMUSTHONOR=TRUE\r\n@PJL SET DUPLEX=ON\r\n"
                   "@PJL SET BINDING=LONGEDGE\r\n@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n"
                   "@PJL SET PLEXBINDINGMUSTHONOR=TRUE\r\n"},
        {"unknown quality, short edge", pwg,
         [](JobSubTicket &t) {
             strcpy(t.printQuality, "Fine");
             strcpy(t.sides, "TwoSidedShortEdge");
         },
         pwgHead + "@PJL SET PRINTQUALITYMUSTHONOR=TRUE\r\n@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=SHORTEDGE\r\n"
                   "@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n@PJL SET PLEXBINDINGMUSTHONOR=TRUE\r\n"},
        // No ticket text ends its PJL line or its quotes.
        {"control characters and quotes left out", pwg,
         [](JobSubTicket &t) {
             strcpy(t.mediaType, "Pl\"ain\r\n@PJL SET COPIES=99\x1b");
             strcpy(t.sides, "OneSided");
         },
         pwgHead + "@PJL SET MEDIATYPE=Plain@PJL SET COPIES=99\r\n@PJL SET MEDIATYPEMUSTHONOR=TRUE\r\n"
                   "@PJL SET DUPLEX=OFF\r\n@PJL SET PLEXMODEMUSTHONOR=TRUE\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        size_t before = spooledCount();
        JobSubTicket t = ticketOf("Photo", "ann");
        r.ticket(t);
        Job j;
        ASSERT_NO_FATAL_FAILURE(j.create(&t));
        ASSERT_NO_FATAL_FAILURE(j.start(r.format));
        ASSERT_NO_FATAL_FAILURE(j.write("DATA"));
        ASSERT_NO_FATAL_FAILURE(j.finish());
        std::string spooled = spooledAfter(before);
        std::string expect = header(r.lines, j.id) + "DATA";
        EXPECT_EQ(spooled.substr(0, expect.size()), expect);
        ASSERT_TRUE(eventually([&] { return ended(j.id); }, 10000));
    }
}

// The job-copy key on: the job store holds what the printer printed.
TEST_F(WsPrint, JobCopyGoesToTheHostsJobStore)
{
    dmSetUint32(cKeyIppStorePrintJob, 1, 0);
    size_t before = spooledCount();
    JobSubTicket t = ticketOf("Kept", "ann");
    Job j;
    ASSERT_NO_FATAL_FAILURE(j.create(&t));
    ASSERT_NO_FATAL_FAILURE(j.start("image/pwg-raster"));
    ASSERT_NO_FATAL_FAILURE(j.write(pattern(30000, 4)));
    ASSERT_NO_FATAL_FAILURE(j.finish());
    std::string spooled = spooledAfter(before);
    dmSetUint32(cKeyIppStorePrintJob, 0, 0);
    ASSERT_TRUE(eventually([&] { return ended(j.id); }, 10000));
    char path[512];
    ASSERT_NE(zvkhostPath("/jobstore/job-00001.prn", path, sizeof path), nullptr);
    EXPECT_EQ(fileText(path), spooled) << "header, document and trailer";
}

TEST_F(WsPrint, CallsInTheWrongStateChangeNothing)
{
    Job j;
    ASSERT_NO_FATAL_FAILURE(j.create());
    int32_t other = 0;
    errno = 0;
    EXPECT_EQ(jobSubCreateJob(nullptr, &other), -1);
    EXPECT_EQ(errnoGet(), JOBSUB_ERR_STATE) << "one job at a time";
    int stream = 0;
    EXPECT_EQ(jobSubDocumentStart("print", "x", &stream), -1) << "no URL associated yet";
    ASSERT_EQ(jobSubAssociateURL(j.id, "print"), 0);
    EXPECT_EQ(jobSubAssociateURL(j.id, "print"), -1);
    EXPECT_EQ(jobSubDocumentStart("elsewhere", "x", &stream), -1);
    EXPECT_EQ(errnoGet(), JOBSUB_ERR_STATE);
    EXPECT_EQ(jobSubCancelJob(j.id + 1), -1) << "another job";
    EXPECT_EQ(errnoGet(), JOBSUB_ERR_STATE);
    EXPECT_EQ(jobSubAbortJob(j.id + 1, "x"), 0) << "another job is ignored";
    EXPECT_EQ(jobSubFinishJob(j.id + 1), -1);
    ASSERT_EQ(jobSubDocumentStart("print", "x", &j.stream), 0);
    EXPECT_EQ(jobSubDocumentWrite(j.stream + 1, "x", 1), -1) << "another stream";
    // A report for a job nobody holds is ignored.
    dmSetUint32(cKeyBpCurrentJobState, ((uint32_t)(j.id + 100) << 4) | 6, 0);
    ASSERT_NO_FATAL_FAILURE(j.write("abc"));
    EXPECT_EQ(codesOf(j.id), (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(jobSubAbortJob(j.id, "done"), 0);
    ASSERT_TRUE(eventually([&] { return ended(j.id); }));
    EXPECT_EQ(jobSubDocumentWrite(j.stream, "x", 1), -1) << "writes after the abort";
}

TEST_F(WsPrint, ClosedJobsWaitInFourRecordsAndAreGivenUpAfter300s)
{
    peer->options().wsSilent = true;
    std::vector<int32_t> ids;
    for (int k = 0; k < 5; k++) {
        Job j;
        ASSERT_NO_FATAL_FAILURE(j.create());
        ASSERT_NO_FATAL_FAILURE(j.start("application/pdf"));
        ASSERT_NO_FATAL_FAILURE(j.write("page"));
        ASSERT_NO_FATAL_FAILURE(j.finish());
        // The next job is accepted at once, while this one waits for its end.
        ASSERT_TRUE(eventually([] { return jobSubState() == JOBSUB_STATE_WAITING_FOR_JOB; }));
        ASSERT_TRUE(eventually([&] { return codesOf(j.id).size() == 3; }));
        ids.push_back(j.id);
    }
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(codesOf(ids[k]), (std::vector<uint32_t>{1, 3, 3})) << "waits for its end";
    EXPECT_EQ(codesOf(ids[4]), (std::vector<uint32_t>{1, 3, 5})) << "no record left: ended at once";
    HeldClock held;
    long took = stepUntil([&] { return ended(ids[0]); }, 330000, 1000);
    EXPECT_GE(took, 295000);
    EXPECT_LE(took, 312000);
    for (int k = 0; k < 4; k++)
        EXPECT_TRUE(eventually([&] { return ended(ids[k]); }));
}

TEST_F(WsPrint, PrinterCancelAtTheDeviceReachesTheWsPrintService)
{
    peer->options().wsCancelAtDevice = true;
    dmSetUint32(cKeyWsPrintJobState, 0, 0);
    Job j;
    ASSERT_NO_FATAL_FAILURE(j.create());
    ASSERT_NO_FATAL_FAILURE(j.start("application/pdf"));
    ASSERT_NO_FATAL_FAILURE(j.write("page"));
    ASSERT_EQ(qvNgJobStreamWriteFlush(j.stream), 0);
    EXPECT_TRUE(eventually([] { return dmGetUint32Or(cKeyWsPrintJobState, 0, 0) == WSPRINT_CANCEL_JOB; }, 10000))
        << "the service is told to cancel its job";
    ASSERT_EQ(jobSubCancelJob(j.id), 0);
    ASSERT_TRUE(eventually([&] { return ended(j.id); }));
    EXPECT_STREQ(updatesOf(j.id).back().reason, "JobCanceledAtDevice");
}

// A cancel the printer reports for a closed job ends that job's record at once; the job the
// service is printing meanwhile goes on.
TEST_F(WsPrint, PrinterCancelOfAClosedJobEndsItsRecordOnly)
{
    peer->options().wsSilent = true;
    dmSetUint32(cKeyWsPrintJobState, 0, 0);
    Job closed;
    ASSERT_NO_FATAL_FAILURE(closed.create());
    ASSERT_NO_FATAL_FAILURE(closed.start("application/pdf"));
    ASSERT_NO_FATAL_FAILURE(closed.write("page"));
    ASSERT_NO_FATAL_FAILURE(closed.finish());
    ASSERT_TRUE(eventually([&] { return codesOf(closed.id).size() == 3; }));
    ASSERT_TRUE(eventually([] { return jobSubState() == JOBSUB_STATE_WAITING_FOR_JOB; }));
    Job next;
    ASSERT_NO_FATAL_FAILURE(next.create());
    ASSERT_NO_FATAL_FAILURE(next.start("application/pdf"));
    dmSetUint32(cKeyBpCurrentJobState, ((uint32_t)closed.id << 4) | 3, 0);
    ASSERT_TRUE(eventually([&] { return ended(closed.id); }, 10000));
    EXPECT_EQ(codesOf(closed.id), (std::vector<uint32_t>{1, 3, 3, 4}));
    EXPECT_STREQ(updatesOf(closed.id).back().reason, "JobCanceledAtDevice");
    EXPECT_NE(dmGetUint32Or(cKeyWsPrintJobState, 0, 0), WSPRINT_CANCEL_JOB) << "the job printing now is not cancelled";
    ASSERT_NO_FATAL_FAILURE(next.write("page"));
    EXPECT_EQ(codesOf(next.id), (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(jobSubAbortJob(next.id, "done"), 0);
    ASSERT_TRUE(eventually([&] { return ended(next.id); }));
}

// Another job holds the channel, so the printer does not take this one's data yet.
TEST_F(WsPrint, BlockedWriterWakesWhenTheBackplaneGoesDown)
{
    dmSetUint32(cKeyPjlEOJSupport, 0, 0);
    int holder = qvNgJobStreamOpen(QV_JOBSTREAM_KIND_WEB_SERVICES);
    ASSERT_GE(holder, 0);
    // The channel opens once someone waits to write on it.
    fd_set writes;
    FD_ZERO(&writes);
    FD_SET(holder, &writes);
    struct timeval wait = {5, 0};
    ASSERT_EQ(qvSelect(holder + 1, nullptr, &writes, nullptr, &wait), 1);
    ASSERT_EQ(qvNgJobStreamWrite(holder, "held", 4), 4);
    Job j;
    ASSERT_NO_FATAL_FAILURE(j.create());
    ASSERT_NO_FATAL_FAILURE(j.start("application/pdf"));
    std::atomic<int> result{0};
    std::atomic<int> error{0};
    std::atomic<bool> done{false};
    uint32_t asked = dmGetUint32Or(cKeyJobSubWriteDataRequest, 0, 0);
    std::function<void()> writer = [&] {
        result = jobSubDocumentWrite(j.stream, "blocked", 7);
        error = errnoGet();
        done = true;
    };
    int task = spawnTask("tWriter", 70, &writer);
    ASSERT_NE(task, -1);
    // The writer asks the task to wake it when the channel takes data, and waits.
    ASSERT_TRUE(eventually([&] { return dmGetUint32Or(cKeyJobSubWriteDataRequest, 0, 0) != asked; }));
    EXPECT_FALSE(done.load()) << "the channel is busy: " << result.load() << " " << error.load();
    dmSetUint32(cKeyBpState, 2, 0);
    EXPECT_TRUE(eventually([&] { return done.load(); }, 10000));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), JOBSUB_ERR_STATE);
    EXPECT_TRUE(eventually([&] { return ended(j.id); }));
    EXPECT_EQ(codesOf(j.id), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_STREQ(updatesOf(j.id).back().reason, "JobCanceledAtDevice");
    EXPECT_EQ(jobSubState(), JOBSUB_STATE_DOWN);
    qvNgJobStreamClose(holder);
    dmSetUint32(cKeyBpState, 4, 0);
    EXPECT_TRUE(eventually([&] { return taskGone(task); }));
}

// The printer takes the data slowly: the writer waits on the busy channel, goes on each time
// the printer lends a buffer again, and the job prints whole.
TEST_F(WsPrint, WriterWaitsWhileThePrinterTakesItsDataSlowly)
{
    peer->options().wsBusyWrites = true;
    size_t before = spooledCount();
    Job j;
    ASSERT_NO_FATAL_FAILURE(j.create());
    ASSERT_NO_FATAL_FAILURE(j.start("application/pdf"));
    const std::string data = pattern(600000, 7);
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    // Each write is one request to the channel, which holds two at a time.
    std::function<void()> writer = [&] {
        int total = 0;
        for (size_t at = 0; at < data.size() && total >= 0; at += 5000) {
            int n = jobSubDocumentWrite(j.stream, data.data() + at, 5000);
            total = n == 5000 ? total + n : -1;
        }
        result = total;
        done = true;
    };
    auto waitsAgain = [&](uint32_t asked) {
        return eventually(
            [&] { return peer->wsHeldBuffers() == 4 && dmGetUint32Or(cKeyJobSubWriteDataRequest, 0, 0) != asked; });
    };
    uint32_t asked = dmGetUint32Or(cKeyJobSubWriteDataRequest, 0, 0);
    int task = spawnTask("tWriter", 70, &writer);
    ASSERT_NE(task, -1);
    // However the test ends, the writer is gone before what it uses.
    struct Join {
        int32_t id;
        int task;
        ~Join()
        {
            jobSubAbortJob(id, "the test ended");
            EXPECT_TRUE(eventually([&] { return taskGone(task); }, 10000));
        }
    } join{j.id, task};
    // Every buffer the printer lent is full and held: the writer waits for the channel.
    ASSERT_TRUE(waitsAgain(asked)) << "wrote " << result.load() << " at once";
    EXPECT_FALSE(done.load());
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE("buffer lent again " + std::to_string(k));
        asked = dmGetUint32Or(cKeyJobSubWriteDataRequest, 0, 0);
        ASSERT_EQ(peer->wsTakeData(1), 1u);
        EXPECT_TRUE(waitsAgain(asked)) << "the writer fills it and waits again";
        EXPECT_FALSE(done.load());
    }
    peer->options().wsBusyWrites = false;
    peer->wsTakeData(SIZE_MAX);
    ASSERT_TRUE(eventually([&] { return done.load(); }, 10000));
    EXPECT_EQ(result.load(), (int)data.size());
    ASSERT_NO_FATAL_FAILURE(j.finish());
    ASSERT_TRUE(eventually([&] { return ended(j.id); }, 10000));
    EXPECT_EQ(codesOf(j.id), (std::vector<uint32_t>{1, 3, 3, 5}));
    std::string spooled = spooledWith(before, data);
    size_t at = spooled.find(data);
    ASSERT_NE(at, std::string::npos) << "the document whole, in order";
    EXPECT_NE(spooled.find("@PJL EOJ NAME", at + data.size()), std::string::npos);
}

// ---------------------------------------------------------------- the WS-Print tasks

// The services up: the actions registered, the dispatcher's key on.
bool servicesUp() { return dmGetUint32Or(cKeyWsPrintState, 0, 0) == 1 && dmGetUint32Or(dspEnable, 0, 0) == 1; }

std::string g_answer;
void takeAnswer(const char *bytes, size_t length)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_answer.append(bytes, length);
}

std::string lastAnswer()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_answer;
}

// Serves a request from bytes as if it came from host; true once its context came back (its
// answer then in lastAnswer()).
bool serve(const std::string &request, const char *host = "10.0.0.9")
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.clear();
    }
    wsDispatchAnswerSink(takeAnswer);
    if (wsDispatchServeBytes((const uint8_t *)request.data(), request.size(), host) != 0)
        return false;
    return eventually([] { return ws_dispatch_FreeContexts() == WS_DISPATCH_POOL_SIZE; }, 20000);
}

int32_t currentJob()
{
    wsprintLock();
    int32_t id = wsprintJobId;
    wsprintUnlock();
    return id;
}

class WsPrintTasks : public WsPrint {
protected:
    void SetUp() override
    {
        WsPrint::SetUp();
        static bool started;
        dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0);
        dmSetUint32(cKeyWsPrintCtrl, 1, 0);
        if (!started) {
            started = true;
            ASSERT_EQ(wsprintActv(), 0);
        }
        ASSERT_TRUE(eventually(servicesUp, 10000));
        // The status task takes the job updates once the services are up: the test records
        // them in its place.
        ASSERT_TRUE(eventually([] { return wsprintStatServiceState() == 2; }, 10000));
        ASSERT_EQ(jobSubRegisterForEvents(record), 0);
    }
    void TearDown() override
    {
        if (currentJob() != 0)
            serve(httpPost(cancelJob(currentJob())));
        EXPECT_TRUE(eventually([] { return currentJob() == 0; }));
        WsPrint::TearDown();
    }
};

TEST_F(WsPrintTasks, DocumentStreamsFromItsMimePartIntoTheSpool)
{
    size_t before = spooledCount();
    ASSERT_TRUE(serve(httpPost(createPrintJob("Photo", "ann"))));
    ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
    int32_t id = currentJob();
    std::string doc = pattern(300000, 5);
    ASSERT_TRUE(serve(mtomPost(sendDocument(id, "image/pwg-raster"), doc, "image/pwg-raster")));
    ASSERT_TRUE(eventually([&] { return ended(id); }, 10000));
    EXPECT_EQ(codesOf(id), (std::vector<uint32_t>{1, 3, 3, 5})) << updatesOf(id).back().reason;
    std::string spooled = spooledWith(before, doc);
    size_t at = spooled.find(doc);
    ASSERT_NE(at, std::string::npos) << "the document byte for byte";
    EXPECT_NE(spooled.find("@PJL SET JOBNAME=Photo\r\n"), std::string::npos);
    EXPECT_NE(spooled.find("@PJL EOJ NAME", at + doc.size()), std::string::npos) << "the trailer follows it";
    EXPECT_EQ(currentJob(), 0);
    // A second SendDocument for the ended job changes nothing; the next job is accepted.
    size_t printed = spooledCount();
    ASSERT_TRUE(serve(mtomPost(sendDocument(id, "image/pwg-raster"), "more", "image/pwg-raster")));
    EXPECT_EQ(spooledCount(), printed);
    ASSERT_TRUE(serve(httpPost(createPrintJob("Next", "ann"))));
    EXPECT_TRUE(eventually([&] { return currentJob() != 0 && currentJob() != id; }));
}

TEST_F(WsPrintTasks, SendDocumentWithoutItsPartOrCutShortAbortsTheJob)
{
    const struct Row {
        const char *name;
        std::function<std::string(int32_t)> request;
        const char *reason;
    } rows[] = {
        {"no MIME part", [](int32_t id) { return httpPost(sendDocument(id, "image/pwg-raster")); },
         "DocumentAccessError\n"},
        {"the part cut short",
         [](int32_t id) {
             std::string r = mtomPost(sendDocument(id, "image/pwg-raster"), pattern(50000, 1), "image/pwg-raster");
             return r.substr(0, r.size() - 20000);
         },
         "DocumentTimeoutError\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(serve(httpPost(createPrintJob("Cut", "bob"))));
        ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
        int32_t id = currentJob();
        ASSERT_TRUE(serve(r.request(id)));
        ASSERT_TRUE(eventually([&] { return ended(id); }, 10000));
        EXPECT_EQ(codesOf(id).back(), (uint32_t)JOBSUB_UPDATE_ABORTED);
        EXPECT_STREQ(updatesOf(id).back().reason, r.reason);
        EXPECT_TRUE(eventually([] { return currentJob() == 0; }));
    }
}

TEST_F(WsPrintTasks, JobWithoutItsDocumentIsAbortedAfter60s)
{
    HeldClock held;
    ASSERT_TRUE(serve(httpPost(createPrintJob("Late", "cy"))));
    ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
    int32_t id = currentJob();
    long took = stepUntil([&] { return ended(id); }, 75000, 1000);
    EXPECT_GE(took, 59000);
    EXPECT_LE(took, 66000);
    EXPECT_STREQ(updatesOf(id).back().reason, "DocumentTimeoutError\n");
    EXPECT_TRUE(eventually([] { return currentJob() == 0; }));
    ASSERT_TRUE(serve(httpPost(createPrintJob("Next", "cy"))));
    EXPECT_TRUE(eventually([&] { return currentJob() != 0 && currentJob() != id; }));
}

TEST_F(WsPrintTasks, RequestsChangeWhatTheRulesSay)
{
    const std::string longName(300, 'n');
    const struct Row {
        const char *name;
        std::function<void()> before;
        std::string request;
        bool jobCreated;
        uint32_t eventRate;
        const char *answer; // in the reply
    } rows[] = {
        {"a 300-character job name", [] {}, createPrintJob(longName, "ann"), true, 1, "CreatePrintJobResponse"},
        {"no user name", [] {},
         envelope("CreatePrintJob",
                  "<p:CreatePrintJobRequest><p:PrintTicket><p:JobDescription><p:JobName>N"
                  "</p:JobName></p:JobDescription></p:PrintTicket></p:CreatePrintJobRequest>"),
         false, 1, "wprt:InvalidArgs"},
        {"the printer not ready", [] { dmSetUint32(cKeyBpPeriphStatIntervNeeded, 1, 0); }, createPrintJob("N", "ann"),
         false, 1, "wprt:ServerErrorNotAcceptingJobs"},
        {"the backplane down", [] { dmSetUint32(cKeyBpState, 2, 0); }, createPrintJob("N", "ann"), false, 1,
         "wprt:ServerErrorNotAcceptingJobs"},
        {"event rate 600", [] {}, setEventRate(600), false, 600, "SetEventRateResponse"},
        {"event rate 601", [] {}, setEventRate(601), false, 600, "wprt:InvalidArgs"},
        {"event rate 0", [] {}, setEventRate(0), false, 600, "wprt:InvalidArgs"},
        {"AddDocument", [] {}, envelope("AddDocument", "<p:AddDocumentRequest/>"), false, 600,
         "wprt:ServerErrorAddDocumentNotSupported"},
        {"a body of no WS-Print request", [] {},
         envelope("CancelJob", "<p:CreatePrintJob><p:JobId>1</p:JobId></p:CreatePrintJob>"), false, 600,
         "http://schemas.xmlsoap.org/ws/2004/08/addressing/fault"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        size_t updates;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            updates = g_updates.size();
        }
        r.before();
        ASSERT_TRUE(serve(httpPost(r.request)));
        dmSetUint32(cKeyBpPeriphStatIntervNeeded, 0, 0);
        dmSetUint32(cKeyBpState, 4, 0);
        EXPECT_NE(lastAnswer().find(r.answer), std::string::npos) << lastAnswer();
        EXPECT_EQ(currentJob() != 0, r.jobCreated);
        EXPECT_EQ(dmGetUint32Or(cKeyWsPrintEventRate, 0, 0), r.eventRate);
        if (r.jobCreated) {
            std::lock_guard<std::mutex> hold(g_lock);
            ASSERT_GT(g_updates.size(), updates);
            EXPECT_EQ(std::string(g_updates[updates].jobName), longName.substr(0, 254));
        }
        if (currentJob() != 0) {
            ASSERT_TRUE(serve(httpPost(cancelJob(currentJob()))));
        }
        ASSERT_TRUE(eventually([] { return currentJob() == 0; }));
        ASSERT_TRUE(eventually([] { return jobSubState() == JOBSUB_STATE_WAITING_FOR_JOB; }));
    }
}

TEST_F(WsPrintTasks, ServiceIdentifierIsMadeOnceAndKept)
{
    char id[64] = "";
    ASSERT_EQ(wsprintGetServiceId(id, sizeof id), 0);
    EXPECT_EQ(strlen(id), 36u);
    EXPECT_EQ(wsprintGetServiceId(id, 36), -1) << "no room for the identifier";
    std::string first = id;
    ASSERT_EQ(wsprintInit(), 0);
    ASSERT_EQ(wsprintGetServiceId(id, sizeof id), 0);
    EXPECT_EQ(first, id);
}

// The job queries as a client asks them.
std::string ask(const std::string &operation, const std::string &body)
{
    EXPECT_TRUE(serve(httpPost(envelope(operation, body)))) << operation;
    return lastAnswer();
}
std::string activeJobs() { return ask("GetActiveJobs", "<p:GetActiveJobsRequest/>"); }
std::string jobHistory() { return ask("GetJobHistory", "<p:GetJobHistoryRequest/>"); }
std::string jobStatus(int32_t id)
{
    return ask("GetJobElements", "<p:GetJobElementsRequest><p:JobId>" + std::to_string(id) +
                                     "</p:JobId><p:RequestedElements><p:Name>wprt:JobStatus</p:Name>"
                                     "</p:RequestedElements></p:GetJobElementsRequest>");
}
std::string jobIdOf(int32_t id) { return "<wprt:JobId>" + std::to_string(id) + "</wprt:JobId>"; }
// A job summary up to its counters.
std::string summaryOf(int32_t id, const char *state, const char *reason, const std::string &name)
{
    return "<wprt:JobSummary>" + jobIdOf(id) + "<wprt:JobState>" + state +
           "</wprt:JobState><wprt:JobStateReasons><wprt:JobStateReason>" + reason +
           "</wprt:JobStateReason></wprt:JobStateReasons><wprt:JobName>" + name +
           "</wprt:JobName><wprt:JobOriginatingUserName>fay</wprt:JobOriginatingUserName>";
}

TEST_F(WsPrintTasks, JobQueriesFollowRealJobsToTheirEnds)
{
    // The status service takes the updates too, as it does when no test records them.
    ASSERT_EQ(jobSubRegisterForEvents([](const JobSubJobUpdate *u) {
                  record(u);
                  wsprintStatUpdateJobInfo(u);
              }),
              0);
    enum End { ByCancelJob, ByTimer, AtTheDevice };
    const struct Row {
        const char *name;
        End end;
        const char *state;
        const char *reason;
    } rows[] = {
        {"CancelJob", ByCancelJob, "Canceled", "JobCanceledByUser"},
        {"no document within 60 s", ByTimer, "Aborted", "DocumentTimeoutError&#xA;"},
        {"cancelled at the device", AtTheDevice, "Canceled", "JobCanceledAtDevice"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = std::string("Query ") + r.name;
        ASSERT_TRUE(serve(httpPost(createPrintJob(name, "fay"))));
        ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
        int32_t id = currentJob();
        EXPECT_NE(activeJobs().find(summaryOf(id, "Pending", "JobIncoming", name)), std::string::npos) << lastAnswer();
        EXPECT_NE(jobStatus(id).find("<wprt:JobStatus>" + jobIdOf(id) + "<wprt:JobState>Pending</wprt:JobState>"),
                  std::string::npos)
            << lastAnswer();
        switch (r.end) {
        case ByCancelJob: ASSERT_TRUE(serve(httpPost(cancelJob(id)))); break;
        case ByTimer: {
            HeldClock held;
            stepUntil([&] { return ended(id); }, 75000, 1000);
            break;
        }
        case AtTheDevice:
            // The printer holds its buffers: the document is still being written when the
            // printer cancels the job.
            peer->options().wsCancelAtDevice = true;
            peer->options().wsBusyWrites = true;
            ASSERT_TRUE(serve(mtomPost(sendDocument(id, "image/pwg-raster"), pattern(1000000, 9), "image/pwg-raster")));
            peer->options().wsBusyWrites = false;
            peer->wsTakeData(SIZE_MAX);
            break;
        }
        ASSERT_TRUE(eventually([&] { return ended(id); }, 10000));
        EXPECT_TRUE(eventually([] { return currentJob() == 0; }));
        EXPECT_EQ(activeJobs().find(jobIdOf(id)), std::string::npos) << lastAnswer();
        EXPECT_NE(jobHistory().find("<wprt:JobHistory>" + summaryOf(id, r.state, r.reason, name)), std::string::npos)
            << lastAnswer();
        EXPECT_NE(jobStatus(id).find("wprt:ClientErrorJobIdNotFound"), std::string::npos) << lastAnswer();
    }
}

TEST_F(WsPrintTasks, CancelJobEndsOnlyTheCreatorsCurrentJob)
{
    ASSERT_TRUE(serve(httpPost(createPrintJob("Mine", "dee")), "10.0.0.9"));
    ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
    int32_t id = currentJob();
    ASSERT_TRUE(serve(httpPost(cancelJob(id)), "10.0.0.66"));
    ASSERT_TRUE(serve(httpPost(cancelJob(id + 1)), "10.0.0.9"));
    EXPECT_EQ(currentJob(), id) << "another address, another id: nothing changed";
    EXPECT_EQ(codesOf(id), (std::vector<uint32_t>{1}));
    ASSERT_TRUE(serve(httpPost(cancelJob(id)), "10.0.0.9"));
    ASSERT_TRUE(eventually([&] { return ended(id); }));
    EXPECT_EQ(codesOf(id), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(currentJob(), 0);
}

TEST_F(WsPrintTasks, SwitchingOffWithAJobCurrentCancelsItAndClosesTheListener)
{
    ASSERT_TRUE(serve(httpPost(createPrintJob("Off", "eve"))));
    ASSERT_TRUE(eventually([] { return currentJob() != 0; }));
    int32_t id = currentJob();
    std::string action = std::string(kWprt) + "/CreatePrintJob";
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(wsprintServerDispatchNotification, action.c_str()), -1)
        << "registered by the service";
    HeldClock held;
    dmSetUint32(cKeyWsPrintCtrl, 0, 0);
    ASSERT_TRUE(eventually([&] { return ended(id); }));
    EXPECT_EQ(codesOf(id), (std::vector<uint32_t>{1, 4}));
    long took = stepUntil([] { return dmGetUint32Or(dspEnable, 1, 0) == 0; }, 10000, 250);
    EXPECT_GE(took, 2750) << "the listener closes 3 s after the cancel";
    EXPECT_EQ(dmGetUint32Or(cKeyWsPrintState, 1, 0), 0u);
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(wsprintServerDispatchNotification, action.c_str()), 0)
        << "the actions are free again";
    ws_dispatch_UnregisterDispatchInterface(action.c_str());
    EXPECT_EQ(currentJob(), 0);
}

} // namespace
