// Print jobs in the IPP task, with the printer's formatter over the whole backplane and the
// test playing the web server on the data channels' pipes: the document reaches the "ipp.0"
// spool between the PJL header and trailer (read with the connection's receive size raised),
// the printer's USTATUS JOB replies and job-state change end the job, silence past the idle
// time-out aborts it, two jobs' timers expire apart, a failed timer read, Cancel-Job of a
// printing job, the admission rules, and the commit validator of the IPP keys in a real
// session, and what a fixed job costs the host layer.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "linkBringUp.h"
#include "steppedClock.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys66.h"
#include "cardUp.h"
#include "dmLib.h"
#include "eventually.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "ippApp.h"
#include "ippFax.h"
#include "ippJob.h"
#include "ippJobChannel.h"
#include "ippKeys.h"
#include "ippNotHandler.h"
#include "ippOpSubmit.h"
#include "ippPipes.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "ippTestMessages.h"
#include "msgQLib.h"
#include "pmlAccess.h"
#include "runFolder.h"
#include "selectLib.h"
#include "sockLib.h"
#include "tmAlarmLib.h"
#include "tmLib.h"
#include "zvkhost.h"
#include "cardCalls.h"

namespace {

using formatter::Formatter;
Formatter *peer;
std::string g_spool;
const std::string UEL = "\x1b%-12345X";
// Per select call and per document piece of a job in the IPP task's loop (see
// AFixedJobsRegistrationsAndTaskSwitchesPerPiece).
const double kRegistrationsPerSelect = 16.5;
const double kSwitchesPerPiece = 2;

std::string printJob(const std::string &format, const char *user = "ann")
{
    Body b(2, 9);
    b.ops().attr(0x42, "requesting-user-name", user).attr(0x49, "document-format", format);
    return b.end();
}

class Jobs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        static RunFolder folder("ippjobs");
        ASSERT_TRUE(folder.ready());
        g_spool = folder / "spool";
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        IppCreatePkgKey();
        createPipes();
        static uint32_t idle, mode, pcl;
        ASSERT_GE(dmCreateUint32(mirlKeyTcpConfigIdleTimeout, dmGetDefault, dmSetDefault, dmValDefault, 270, &idle, 1),
                  0);
        dmCreateUint32(cKeyTcpAppIPPCtrl, dmGetDefault, dmSetDefault, dmValDefault, 1, &mode, 1); // when missing
        dmCreateUint32(cKeyBpPclSupport, dmGetDefault, dmSetDefault, dmValDefault, 1, &pcl, 1);
        Formatter::Options options;
        options.bringUp = true;
        options.spoolDir = g_spool;
        options.ackEndOfJob = true; // as the printer does
        ASSERT_NO_FATAL_FAILURE(bringUpLink(options, linkUp, &peer));
    }
    void SetUp() override
    {
        alarms = tmAlarmCount();
        peer->options().pjlSplit = false;
        peer->options().reportJobState = true;
        dmSetUint32(cKeyBpPclSupport, 1, 0);
        app.reset(new IppApp);
        ASSERT_EQ(app->createNotHandler(), 0);
        ASSERT_EQ(app->createPrinters(), 0);
        app->registerBpState(0);
        printer = app->getPrinter();
        printer->jobAccounting = 1; // the printer keeps job accounting and reports the end of job
        printer->eojSupport = 1;
        tick.reset(new Tick(app->dispatcher()));
    }
    void TearDown() override
    {
        zvkhostClockSetRate(1);
        // Every exchange ends: its body, then its connection.
        for (auto &ch : channels) {
            ch->collect();
            if (!ch->bodyEnded)
                ch->send(d(), "");
        }
        for (int k = 0; k < 5; k++)
            if (tick != nullptr)
                d().handleEvents();
        tick.reset();
        channels.clear();
        app.reset();
        // The control pipe's free-channel words have no reader here.
        int fd = zvk_open(cIppPipeOutCtl, 0, 0);
        zvk_ioctl(fd, PIPE_FIOFLUSH, 0);
        zvk_close(fd);
        EXPECT_EQ(tmAlarmCount(), alarms) << "every job's timer deleted";
    }
    InitiationDispatcher &d() { return app->dispatcher(); }
    bool cycleUntil(const std::function<bool()> &done, int cycles = 400)
    {
        for (int k = 0; k < cycles && !done(); k++)
            d().handleEvents();
        return done();
    }
    // A connection on data channel k with the test as its web server; the job's request goes
    // out with the first piece of the document.
    Channel &open(int k, const std::string &request, const std::string &first)
    {
        channels.emplace_back(new Channel(cDataPipes[k]));
        IppConnection *c = new IppConnection(*app, cDataPipes[k]);
        c->setIppServiceType("/ipp/print");
        c->address.family = 1;
        strcpy(c->address.local, "127.0.0.1");
        strcpy(c->address.client, "10.0.0.7");
        EXPECT_EQ(c->open(), 0);
        Channel &ch = *channels.back();
        ch.word(cIppDataStart);
        int jobs = printer->pJobVector->size();
        EXPECT_TRUE(ch.send(d(), request + first));
        EXPECT_TRUE(cycleUntil([&] {
            ch.collect();
            return printer->pJobVector->size() != jobs || !ch.words.empty();
        })) << "the request was taken";
        return ch;
    }
    IppJob *newest() const
    {
        IppJobVector *v = printer->pJobVector;
        return v->size() > 0 ? (*v)[v->size() - 1] : nullptr;
    }
    Decoded answer(Channel &ch)
    {
        EXPECT_TRUE(cycleUntil([&] {
            ch.collect();
            return ch.ended;
        })) << "the response came";
        return decode((const uint8_t *)ch.response.data(), (int)ch.response.size());
    }
    std::string lastSpooled(size_t before)
    {
        EXPECT_TRUE(eventually([&] { return peer->spooled().size() > before; }, 20000));
        std::vector<Formatter::Spooled> s = peer->spooled();
        return s.empty() ? "" : fileText(s.back().path);
    }
    std::unique_ptr<IppApp> app;
    IppPrinter *printer = nullptr;
    std::unique_ptr<Tick> tick;
    std::vector<std::unique_ptr<Channel>> channels;
    int alarms = 0;
};

TEST_F(Jobs, TheDocumentReachesTheSpoolBetweenHeaderAndTrailerAndStateSixCompletesIt)
{
    const std::string doc = pattern(20000, 1);
    size_t before = peer->spooled().size();
    Channel &ch = open(0, printJob("application/pdf"), doc.substr(0, 7000));
    ASSERT_NE(newest(), nullptr);
    IppJob &job = *newest();
    EXPECT_TRUE(ch.send(d(), doc.substr(7000, 7000)));
    EXPECT_TRUE(ch.send(d(), doc.substr(14000)));
    EXPECT_TRUE(ch.send(d(), ""));
    Decoded r = answer(ch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value(2, "job-state"), be32(5)) << "answered while the printer prints";
    EXPECT_EQ(ch.words, std::vector<uint32_t>({cIppDataGoOn, cIppDataReady}));
    std::string printed = lastSpooled(before);
    size_t at = printed.find(doc);
    ASSERT_NE(at, std::string::npos) << "the document whole, in order";
    std::string header = printed.substr(0, at), trailer = printed.substr(at + doc.size());
    EXPECT_EQ(header.substr(0, UEL.size() + 24), UEL + "@PJL USTATUS JOB=ON\r\n@PJ") << "no text prefix for pdf";
    EXPECT_NE(header.find("@PJL JOB NAME=\"" + std::string(job.pjlJobName) + "\"\r\n"), std::string::npos);
    EXPECT_EQ(trailer, UEL + "@PJL EOJ NAME=\"" + std::string(job.pjlJobName) + "\"\r\n" + UEL);
    // The printer's job-state change (6) completes the job.
    ASSERT_TRUE(cycleUntil([&] { return job.getState() == IppJob::eIppJobCompleted; })) << job.getState();
    EXPECT_STREQ(job.jobStateReasons, "job-completed-successfully");
    EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 0) << "the completed job's backplane id left the list";
    EXPECT_GT(job.pagesPrinted, 0u);
}

// A document body is read with the connection's receive size raised to the TCP window,
// whatever the web server's listener gave it.
TEST_F(Jobs, TheDocumentsConnectionTakesTheLargeReceiveSize)
{
    int socket = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    int32_t size = 2920;
    ASSERT_EQ(rtosSetsockopt(socket, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size), 0);
    ippPublishChannelSocket(cDataPipes[0].channel, socket);
    Channel &ch = open(0, printJob("application/pdf"), pattern(3000, 2));
    ASSERT_TRUE(cycleUntil([&] {
        ch.collect();
        return !ch.words.empty();
    }));
    EXPECT_EQ(ch.words.front(), cIppDataGoOn);
    rtos_socklen_t n = sizeof size;
    size = -1;
    EXPECT_EQ(rtosGetsockopt(socket, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, &n), 0);
    EXPECT_EQ(size, 64240);
    ippPublishChannelSocket(cDataPipes[0].channel, 0);
    zvk_close(socket);
    EXPECT_TRUE(ch.send(d(), ""));
    EXPECT_EQ(answer(ch).status, 0);
}

// What the printer reports of its fax-out settings (peripheral data items over the backplane)
// reaches the fax-out description through the notification handler, and the next fax-out
// answer shows it; the printer's fax-out support is copied, and its end turns the service off.
TEST_F(Jobs, TheFaxValuesThePrinterReportsShowInTheNextFaxOutAnswer)
{
    PrinterWebServicesClient::ippWsAvailable = 2; // no printer web service here: no first wait
    // The mobile selection, whose sets hold the fax-out attributes.
    uint32_t caps = 0;
    ASSERT_GE(dmGetUint32(cKeyIppMobileCaps, &caps, 0), 0);
    dmSetUint32(cKeyIppMobileCaps, 3, 0);
    tick.reset();
    app.reset(new IppApp);
    ASSERT_EQ(app->createNotHandler(), 0);
    ASSERT_EQ(app->createPrinters(), 0);
    app->registerBpState(0);
    printer = app->getPrinter();
    tick.reset(new Tick(app->dispatcher()));
    ASSERT_EQ(app->createFax(false), 0);
    dmSetUint32(cKeyIppMobileCaps, caps, 0);
    IppFax &fax = *app->getFax();
    ASSERT_STREQ(fax.modemNumber, "tel:");
    ASSERT_NE(fax.mediaDefault, 3);
    // A cycle with nothing to do ends after a second: a value that never comes fails in this.
    const int cycles = 30;
    uint32_t supported = 0, status = 0, printerFaxes = 0;
    ASSERT_GE(dmGetUint32(cKeyBpFaxOutSupported, &printerFaxes, 0), 0);
    ASSERT_EQ(printerFaxes, 0u) << "the printer has not reported fax-out yet";
    uint32_t serviceWas = 0;
    ASSERT_GE(dmGetUint32(cKeyIppFaxStatus, &serviceWas, 0), 0);
    struct Item {
        uint32_t item, form;
        std::string payload;
    };
    auto report = [&](const std::vector<Item> &items) {
        for (const Item &i : items) {
            bool ok = false;
            formatter::Received r =
                peer->request(17, 0, i.payload.data(), (uint32_t)i.payload.size(), i.item, i.form, 0, &ok);
            ASSERT_TRUE(ok) << "item " << i.item;
            EXPECT_EQ(r.header.bytes[5], 0) << "item " << i.item;
        }
    };
    // Items 3 (the company name, Unicode), 4 (the modem number), 6 (the fax orientation), 5 (the
    // fax media, a size of the print printer's table), 7 (the modem status) and 2 (the
    // confirmation sheet, a number).
    report({{3, 2, "QV Branch"},
            {4, 1, "5550199"},
            {6, 1, "Landscape"},
            {5, 1, "na_legal_8.5x14in"},
            {7, 1, "Ready"},
            {2, 0, std::string("\x01\0\0\0", 4)}});
    EXPECT_TRUE(cycleUntil(
        [&] {
            return strcmp(fax.organization, "QV Branch") == 0 && strcmp(fax.modemNumber, "tel:5550199") == 0 &&
                   fax.orientationDefault == 4 && fax.mediaDefault == 3 && strcmp(fax.modemStatus, "Ready") == 0 &&
                   fax.confirmationSheetDefault == 1;
        },
        cycles))
        << fax.organization << " " << fax.modemNumber << " " << fax.orientationDefault << " " << fax.mediaDefault << " "
        << fax.modemStatus;
    IppConnection c(*app);
    c.setIppServiceType("/ipp/faxout");
    c.address.family = 1;
    strcpy(c.address.local, "127.0.0.1");
    strcpy(c.address.client, "10.0.0.7");
    std::string body = Body(0x000B).ops().attr(0x44, "requested-attributes", "all").end();
    c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
    c.getRequest().feed(nullptr, 0);
    c.requestCompleted();
    IppRspEncoder &e = c.getResponse().encoder();
    Decoded d = decode(e.data(), e.length());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.value(4, "printer-organization"), "QV Branch");
    EXPECT_EQ(d.value(4, "printer-fax-modem-number"), "tel:5550199");
    EXPECT_EQ(d.value(4, "orientation-requested-default"), std::string("\0\0\0\x04", 4));
    EXPECT_EQ(d.value(4, "media-default"), "na_legal_8.5x14in");
    // Item 1, fax-out supported: the copy follows; the printer's support leaves the service as
    // it is, its end turns the service off.
    auto faxKeys = [&] {
        dmGetUint32(cKeyIppFaxSupported, &supported, 0);
        dmGetUint32(cKeyIppFaxStatus, &status, 0);
        return std::to_string(supported) + " " + std::to_string(status);
    };
    dmSetUint32(cKeyIppFaxSupported, 0, 0);
    dmSetUint32(cKeyIppFaxStatus, 1, 0);
    report({{1, 0, std::string("\x01\0\0\0", 4)}});
    EXPECT_TRUE(cycleUntil(
        [&] {
            faxKeys();
            return supported == 1;
        },
        cycles))
        << faxKeys();
    EXPECT_EQ(faxKeys(), "1 1");
    report({{1, 0, std::string(4, '\0')}});
    EXPECT_TRUE(cycleUntil([&] { return faxKeys() == "0 0"; }, cycles)) << faxKeys();
    dmSetUint32(cKeyIppFaxStatus, serviceWas, 0);
}

TEST_F(Jobs, ATextDocumentStartsWithTheLineModePrefix)
{
    const std::string prefix("\x1b%-12345X\x1b&k2G", 14);
    struct Row {
        const char *format;
        uint32_t pcl;
        bool withPrefix;
    } rows[] = {{"text/plain", 1, true}, {"text/plain", 0, false}, {"application/pdf", 1, false}};
    for (const Row &row : rows) {
        dmSetUint32(cKeyBpPclSupport, row.pcl, 0);
        size_t before = peer->spooled().size();
        Channel &ch = open((int)(&row - rows), printJob(row.format), "hello\r\n");
        EXPECT_TRUE(ch.send(d(), ""));
        answer(ch);
        std::string printed = lastSpooled(before);
        EXPECT_EQ(printed.compare(0, 14, prefix) == 0, row.withPrefix) << row.format << " pcl " << row.pcl;
        EXPECT_EQ(printed.compare(row.withPrefix ? 14 : 0, UEL.size() + 4, UEL + "@PJL"), 0) << row.format;
    }
}

TEST_F(Jobs, TheBackChannelRepliesGiveTheStatesAndReasons)
{
    struct Row {
        const char *what;
        formatter::PjlStatusWord word;
        bool split;
        int32_t state;
        const char *reason;
        int status;
    } rows[] = {
        {"END", formatter::PjlEndWord, false, 9, "job-completed-successfully", 0x0000},
        {"CANCELED", formatter::PjlCanceledWord, false, 7, "job-canceled-at-device", 0x0508},
        {"FAILED", formatter::PjlFailedWord, false, 8, "none", 0x0000},
        {"FAILED with RESULT=2", formatter::PjlUnprintableWord, false, 8, "document-unprintable-error", 0x0000},
        {"END after a START split over two reads", formatter::PjlEndWord, true, 9, "job-completed-successfully",
         0x0000},
    };
    int k = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        peer->options().pjlSplit = row.split;
        Channel &ch = open(k++, printJob("application/pdf"), pattern(3000, 2));
        IppJob &job = *newest();
        // The header went out and the printer's START reply named the job's printer job id.
        ASSERT_TRUE(cycleUntil([&] { return job.printerJobId != 0; })) << "START parsed";
        EXPECT_EQ(job.printerJobId, peer->pjlJobId());
        EXPECT_EQ(job.getState(), IppJob::eIppJobProcessing);
        ASSERT_TRUE(peer->sendPjlStatus(row.word));
        ASSERT_TRUE(cycleUntil([&] { return job.getState() != IppJob::eIppJobProcessing; }));
        EXPECT_EQ(job.getState(), row.state);
        EXPECT_STREQ(job.jobStateReasons, row.reason);
        Decoded r = answer(ch);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.value(2, "job-state"), be32((uint32_t)row.state));
        EXPECT_TRUE(ch.send(d(), "")) << "the rest of the body is still taken";
        EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 0) << "every end path forgets the backplane id";
    }
}

// A printer that spools a job whole before it starts it sends its START reply only after the
// document: the job has sent its end of job by then and still reads the reply, so it knows its
// printer job id when the job completes, also when the printer's job-state change comes first.
TEST_F(Jobs, AStartReplyAfterTheDocumentStillNamesThePrinterJob)
{
    struct Restore {
        ~Restore()
        {
            peer->options().pjlStartAtEnd = false;
            peer->options().pjlStartAfterJobState = false;
        }
    } restore;
    peer->options().pjlStartAtEnd = true;
    for (int k = 0; k < 4; k++) {
        const bool afterState = k >= 2;
        SCOPED_TRACE(afterState ? "after the job-state change" : "before the job-state change");
        peer->options().pjlStartAfterJobState = afterState;
        Channel &ch = open(k, printJob("application/pdf"), pattern(3000, 4 + k));
        IppJob &job = *newest();
        EXPECT_TRUE(ch.send(d(), ""));
        EXPECT_EQ(answer(ch).status, 0);
        ASSERT_TRUE(cycleUntil([&] { return job.getState() == IppJob::eIppJobCompleted; })) << job.getState();
        EXPECT_NE(job.printerJobId, 0u) << "the late START was read";
        EXPECT_STREQ(job.jobStateReasons, "job-completed-successfully");
    }
}

TEST_F(Jobs, SilencePastTheIdleTimeOutAbortsTheJobAndTheTimersExpireApart)
{
    // The first job sends its document and waits for the printer's end of job, which does
    // not come; its timer stays armed while the second job takes the channel. Each timer
    // takes the idle time-out of its start; either one expires first.
    peer->options().reportJobState = false;
    struct Row {
        uint32_t firstIdle, secondIdle;
    } rows[] = {{8, 2}, {2, 8}};
    int k = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.firstIdle);
        dmSetUint32(mirlKeyTcpConfigIdleTimeout, row.firstIdle, 0);
        Channel &a = open(k++, printJob("application/pdf"), pattern(2000, 3));
        IppJob &first = *newest();
        EXPECT_TRUE(a.send(d(), ""));
        ASSERT_TRUE(cycleUntil([&] { return first.getState() == IppJob::eIppJobWaitingForEnd; }));
        answer(a);
        dmSetUint32(mirlKeyTcpConfigIdleTimeout, row.secondIdle, 0);
        Channel &b = open(k++, printJob("application/pdf"), pattern(2000, 4));
        IppJob &second = *newest();
        ASSERT_NE(&first, &second);
        ASSERT_TRUE(cycleUntil([&] { return second.started && !second.documentPending(); }));
        IppJob &early = row.firstIdle < row.secondIdle ? first : second;
        IppJob &late = &early == &first ? second : first;
        int32_t lateState = late.getState();
        zvkhostClockAdvance(3, 0);
        ASSERT_TRUE(cycleUntil([&] { return early.getState() == IppJob::eIppJobAborted; }, 50));
        EXPECT_EQ(late.getState(), lateState) << "one job's expiry ends that job only";
        if (&early == &second) {
            answer(b);
            EXPECT_EQ(b.words.back(), cIppDataAbort) << "the timed-out connection answers with word 5";
        }
        // No end of job from the printer within the idle time-out: aborted as well.
        zvkhostClockAdvance(6, 0);
        ASSERT_TRUE(cycleUntil([&] { return late.getState() == IppJob::eIppJobAborted; }, 50));
        answer(b);
        EXPECT_EQ(decode((const uint8_t *)b.response.data(), (int)b.response.size()).value(2, "job-state"), be32(8));
        EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 0) << "the aborted jobs' backplane ids left the list";
    }
    dmSetUint32(mirlKeyTcpConfigIdleTimeout, 270, 0);
}

// A timer event whose read fails (an empty message) aborts that job with 0x0500; the task goes
// on and prints the next job.
TEST_F(Jobs, ATimerReadThatFailsAbortsOnlyThatJob)
{
    Channel &a = open(0, printJob("application/pdf"), pattern(2000, 6));
    IppJob &job = *newest();
    ASSERT_TRUE(cycleUntil([&] { return job.started; }));
    const std::string timer = std::string(cIppTimerPrintJob) + "." + std::to_string(job.getJobId());
    int fd = zvk_open(timer.c_str(), PIPE_O_WRONLY, 0);
    ASSERT_GE(fd, 0) << timer;
    char none = 0;
    EXPECT_EQ(zvk_write(fd, &none, 0), 0);
    zvk_close(fd);
    ASSERT_TRUE(cycleUntil([&] { return job.getState() == IppJob::eIppJobAborted; }, 20));
    EXPECT_TRUE(a.send(d(), ""));
    EXPECT_EQ(answer(a).status, 0x0500);
    // The next job prints (the aborted one's spool file may be reported before or after it).
    size_t before = peer->spooled().size();
    Channel &b = open(1, printJob("application/pdf"), "after");
    EXPECT_TRUE(b.send(d(), ""));
    EXPECT_EQ(answer(b).status, 0);
    EXPECT_TRUE(eventually(
        [&] {
            std::vector<Formatter::Spooled> s = peer->spooled();
            for (size_t k = before; k < s.size(); k++)
                if (!s[k].abandoned && fileText(s[k].path).find("after") != std::string::npos)
                    return true;
            return false;
        },
        20000))
        << "the next job printed";
}

// Cancel-Job of a job that is printing, from another connection: the job ends canceled, its
// backplane id leaves the handler's list, and its own exchange is answered.
TEST_F(Jobs, CancelJobEndsAPrintingJob)
{
    Channel &a = open(0, printJob("application/pdf"), pattern(3000, 5));
    IppJob &job = *newest();
    ASSERT_TRUE(cycleUntil([&] { return job.printerJobId != 0; })) << "the job's header went out";
    EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 1);
    Body cancel(8);
    cancel.ops().jobId(job.getJobId()).attr(0x42, "requesting-user-name", "ann");
    Channel &b = open(1, cancel.end(), "");
    EXPECT_TRUE(b.send(d(), ""));
    Decoded r = answer(b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(job.getState(), IppJob::eIppJobCanceled);
    EXPECT_STREQ(job.jobStateReasons, "job-canceled-by-user");
    EXPECT_EQ(app->notHandler()->vudeJobIdCount(), 0) << "the canceled job's backplane id left the list";
    Decoded own = answer(a);
    EXPECT_EQ(own.value(2, "job-state"), be32(7));
}

// What a fixed job costs the host layer: the select registrations each select call of the IPP
// task's loop makes, and the waits in which a card task gave up the processor per piece of its
// document (each a task switch). How many loop turns a piece takes depends on how busy the
// machine is, what one turn registers does not. Bounds a little above today's figures, so that
// a change bringing back the costs that were cut fails here.
TEST_F(Jobs, AFixedJobsRegistrationsAndTaskSwitchesPerPiece)
{
    const int kPieces = 40;
    const std::string doc = pattern(kPieces * 4096, 5);
    size_t before = peer->spooled().size();
    Channel &ch = open(0, printJob("application/pdf"), doc.substr(0, 4096));
    SelStats selBefore;
    selTaskStatsGet(&selBefore);
    unsigned waitsBefore = zvkhostWaitCount();
    for (int k = 1; k < kPieces; k++)
        ASSERT_TRUE(ch.send(d(), doc.substr((size_t)k * 4096, 4096)));
    ASSERT_TRUE(ch.send(d(), ""));
    EXPECT_EQ(answer(ch).status, 0);
    SelStats selAfter;
    selTaskStatsGet(&selAfter);
    double waits = (double)(zvkhostWaitCount() - waitsBefore) / kPieces;
    unsigned calls = selAfter.calls - selBefore.calls;
    ASSERT_GT(calls, 0u);
    double registrations = (double)(selAfter.registrations - selBefore.registrations + selAfter.unregistrations -
                                    selBefore.unregistrations) /
                           calls;
    RecordProperty("registrations_per_select", std::to_string(registrations));
    RecordProperty("selects_per_piece", std::to_string((double)calls / kPieces));
    RecordProperty("task_switches_per_piece", std::to_string(waits));
    printf("%.1f select registrations per select, %.1f selects and %.1f task switches per piece\n", registrations,
           (double)calls / kPieces, waits);
    EXPECT_LE(registrations, kRegistrationsPerSelect);
    EXPECT_LE(waits, kSwitchesPerPiece);
    EXPECT_NE(lastSpooled(before).find(doc), std::string::npos);
}

// A job of the list in a given state (the list deletes the ones it evicts).
struct ListedJob : IppJob {
    ListedJob(IppPrinter &p, int32_t s) : IppJob(p, 2) { state = s; }
};

TEST_F(Jobs, AdmissionRules)
{
    auto fill = [&](int active, int finished) {
        for (int k = 0; k < finished; k++)
            printer->addJob(new ListedJob(*printer, IppJob::eIppJobCompleted));
        for (int k = 0; k < active; k++)
            printer->addJob(new ListedJob(*printer, IppJob::eIppJobProcessing));
    };
    auto submit = [&](const char *userAgent) {
        IppConnection c(*app);
        c.setIppServiceType("/ipp/print");
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
        strcpy(c.address.client, "10.0.0.7");
        snprintf(c.userAgent, sizeof c.userAgent, "%s", userAgent);
        c.setConnClientType();
        std::string body = printJob("application/pdf");
        c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
        c.getRequest().feed(nullptr, 0);
        c.requestCompleted();
        IppRspEncoder &e = c.getResponse().encoder();
        int status = c.getResponse().builds() > 0 ? decode(e.data(), e.length()).status : -1;
        // The admitted job lets go of this exchange's document.
        return status;
    };
    auto freshApp = [&] {
        tick.reset();
        app.reset(new IppApp);
        ASSERT_EQ(app->createNotHandler(), 0);
        ASSERT_EQ(app->createPrinters(), 0);
        app->registerBpState(0);
        printer = app->getPrinter();
        printer->jobAccounting = 0;
        tick.reset(new Tick(app->dispatcher()));
    };
    fill(5, 0);
    EXPECT_EQ(submit("ipptool"), 0x0507) << "a sixth active job";
    EXPECT_EQ(printer->pJobVector->size(), 5);
    freshApp();
    fill(1, 0);
    EXPECT_EQ(submit("Internet Print Provider/1.0"), 0x0507) << "kind 5 with a job active";
    EXPECT_EQ(submit("ipptool"), -1) << "another client is admitted: its answer waits for the job";
    // Ten finished jobs: the oldest is evicted for the new one.
    freshApp();
    fill(0, 10);
    IppJob *oldest = (*printer->pJobVector)[0];
    IppJob *second = (*printer->pJobVector)[1];
    EXPECT_EQ(submit("ipptool"), -1) << "admitted: the answer waits for the job";
    ASSERT_EQ(printer->pJobVector->size(), 10);
    EXPECT_EQ((*printer->pJobVector)[0], second) << "the oldest finished job was evicted";
    EXPECT_NE(newest(), oldest);
    EXPECT_EQ(newest()->getState(), IppJob::eIppJobPending);
}

TEST_F(Jobs, TheCommitValidatorRefusesInARealSession)
{
    struct Row {
        const char *what;
        uint32_t auth;
        const char *user, *password;
        uint32_t mode, fax;
        int result;
        int error;
    } rows[] = {
        {"authentication without a user name", 1, "", "Pass-word1", 1, 0, cIppCommitRefused, cIppCommitCredentials},
        {"a user name without a password", 0, "ann", "", 1, 0, cIppCommitRefused, cIppCommitCredentials},
        {"a password without a user name", 0, "", "Pass-word1", 1, 0, cIppCommitRefused, cIppCommitCredentials},
        {"no credentials, authentication off", 0, "", "", 1, 0, 0, 0},
        {"credentials with authentication", 1, "ann", "Pass-word1", 1, 0, 0, 0},
        {"fax-out on while the printer has none", 0, "", "", 1, 1, cIppCommitRefused, 0},
    };
    for (const Row &row : rows) {
        int error = 0;
        void *s = tmOpenSession(eCfgTelnet, &error);
        ASSERT_NE(s, nullptr) << row.what;
        tcpTransSetUint32(s, cKeyIppAuth, row.auth, 0);
        tcpTransSetString(s, cKeyIppAuthUsername, row.user, 0);
        tcpTransSetString(s, cKeyIppAuthPassword, row.password, 0);
        tcpTransSetUint32(s, cKeyTcpAppIPPCtrl, row.mode, 0);
        tcpTransSetUint32(s, cKeyIppFaxStatus, row.fax, 0);
        errnoSet(0);
        EXPECT_EQ(IppNotHandler::ippTmCommitValidate(s, &error), row.result) << row.what;
        if (row.error != 0) {
            EXPECT_EQ(errnoGet(), row.error) << row.what;
        }
        int r = tmCommit(s, &error);
        EXPECT_EQ(r != 0, row.result != 0) << row.what << ": the commit itself " << r;
    }
    uint32_t auth = 9;
    dmGetUint32(cKeyIppAuth, &auth, 0);
    EXPECT_EQ(auth, 1u) << "the accepted session was applied";
}

} // namespace
