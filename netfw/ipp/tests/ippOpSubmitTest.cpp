// The job submission operations: their checks as a request table from parsed bodies to the
// decoded response, the fax-out Create-Job, the answers Print-Job and Send-Document give when
// their job reaches a final state, the abandoned exchange, and the cloud notifier of Print-URI.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"

#include "ippApp.h"
#include "ippJob.h"
#include "ippOpSubmit.h"
#include "ippPrinter.h"
#include "lmManager.h"
#include "pellorLib.h"
#include "ippTestMessages.h"
#include "vslPeriph.h"

// Defined with the operation tests, which are linked into the same binary; it works once however
// many suites call it.
void ippOpsTestUp();

namespace {

// A job as the operations see it; its abort ends it and tells the waiting operation, as a job
// does.
struct FakeJob : IppJob {
    // The printer reference must outlive the job. Both are held by the fixture or the test body
    // here.
    explicit FakeJob(IppPrinter &p) : IppJob(p, 2) {}
    int32_t state = IppJob::eIppJobProcessing;
    int aborts = 0;
    // Set by a test that wants abort() to call back into the operation; null means nobody is told.
    IppOperation *waiting = nullptr;
    int32_t getState() const override { return state; }
    void handleJobStateChange(uint32_t, uint32_t, uint32_t) override {}
    int getAttributes(uint32_t mask, jobs &record) override
    {
        // A change in the set of attributes that the operations ask for shows up here.
        EXPECT_EQ(mask, 195u);
        snprintf(record.jobUri, sizeof record.jobUri, "ipp://127.0.0.1/ipp/port1/job-17");
        record.jobId = 17;
        // A job waiting for its end is reported as still processing, although the operation treats
        // that state as the moment to answer.
        record.jobState = state == IppJob::eIppJobWaitingForEnd ? IppJob::eIppJobProcessing : state;
        snprintf(record.jobStateReason, sizeof record.jobStateReason, "job-completed-successfully");
        snprintf(record.jobUuid, sizeof record.jobUuid, "urn:uuid:00000000-0000-0000-0000-000000000000");
        return 0;
    }
    void abort() override
    {
        aborts++;
        // Set before the operation is told, since the operation judges the job by getState()
        // during that call.
        state = IppJob::eIppJobAborted;
        if (waiting != nullptr)
            waiting->jobStateChanged(*this);
    }
};

// The operations with the job a printer would have admitted them to.
struct PrintJobOnJob : IppOpPrintJob {
    using IppOpPrintJob::IppOpPrintJob;
    // Sets the operation's job pointer directly, without the printer's admission, which would need
    // a running backplane.
    void attach(IppJob *j) { job = j; }
};
struct SendDocumentOnJob : IppOpSendDocument {
    using IppOpSendDocument::IppOpSendDocument;
    void attach(IppJob *j) { job = j; }
};

// At namespace scope because the notifier is a plain function pointer and has no object to record
// into. Tests clear it before each row.
std::vector<std::string> notified;
void notifier(const char *uri) { notified.push_back(uri); }

class Submission : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ippOpsTestUp(); }
    void SetUp() override
    {
        // Constructed before the heap is read, so that what it allocates is not counted as a leak
        // of the test.
        LoggingManager::construct();
        heap = memory_info_GetWordsAllocated();
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        printer = app->getPrinter();
        ASSERT_NE(printer, nullptr);
        // The only format put on the list here, so a request for "image/urf" is refused with
        // 0x040A.
        ippAppendString(printer->pDocFormatSupp, "application/pdf");
    }
    void TearDown() override
    {
        // The hook is global; left set, it would go on reporting to this file's recorder in later
        // tests.
        PellorMgrPrintURINotifyCallbackPtr = nullptr;
        // clear() drops the pointers and deletes no job. Emptying the list first keeps the app's
        // destruction away from jobs that a test owned, for instance on its stack.
        printer->pJobVector->clear();
        delete app;
        // (a started watchdog timer that was deleted is freed by the watchdog task's next pass)
        EXPECT_TRUE(eventually([&] { return memory_info_GetWordsAllocated() == heap; }, 2000))
            << "printer, tickets and operations freed"
            << ": " << memory_info_GetWordsAllocated() << " against " << heap;
    }
    // The second feed, with no data and length 0, marks the end of the body.
    static void parse(IppConnection &c, const std::string &body)
    {
        c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
        c.getRequest().feed(nullptr, 0);
    }
    // One exchange from the given client: parsed, completed, the response decoded.
    Decoded exchange(const std::string &body, const char *client = "10.0.0.7")
    {
        IppConnection c(*app);
        c.setIppServiceType("/ipp/print");
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
        strcpy(c.address.client, client);
        parse(c, body);
        c.requestCompleted();
        EXPECT_EQ(c.getResponse().builds(), 1) << "one response per request";
        // Stays -1 when the connection ended up with no operation of the Validate-Job family, so
        // it differs from both real values of the flag.
        validated = -1;
        if (IppOpValidateJob *v = dynamic_cast<IppOpValidateJob *>(c.getOperation()))
            validated = (int)v->validated;
        // The encoder belongs to the connection, which is gone when this method returns; decode
        // copies the names and values out before that.
        IppRspEncoder &e = c.getResponse().encoder();
        return decode(e.data(), e.length());
    }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
    uint32_t heap = 0;
    int validated = -1;
};

TEST_F(Submission, ChecksOfTheFiveOperations)
{
    enum : uint16_t { PrintJob = 2, PrintUri = 3, CreateJob = 5, SendDocument = 6, SendUri = 7 };
    // Each row gives a body and what the answer must hold. validated is 0 only for refusals by
    // version or charset and 1 once those rules have passed, whatever comes later. Several rows
    // fix the order of checks by breaking two rules at once: a Print-URI with "image/urf" and an
    // ftp address gets 0x040A and not 0x040C, and a Send-URI without last-document gets 0x0400
    // before its ftp scheme is looked at.
    struct Row {
        const char *what;
        std::string body;
        int status;
        int validated;
        std::vector<std::string> unsupported;
    };
    // The printer's backplane is not running here, so a Print-Job or Print-URI that passes its
    // checks gets 0x0504; a Create-Job makes its job (which waits for a document) and no
    // Create-Job job is found for a document (0x0406).
    const std::vector<Row> rows = {
        {"Print-Job passes its checks", Body(PrintJob).ops().end(), 0x0504, 1, {}},
        {"Print-Job, compression by version 1.1",
         Body(PrintJob, 9, 1, 1).ops().attr(0x44, "compression", "gzip").end(),
         0x040F,
         1,
         {}},
        {"Print-Job, which-jobs", Body(PrintJob).ops().attr(0x44, "which-jobs", "completed").end(), 0x0400, 1, {}},
        {"Print-Job, version 3.0", Body(PrintJob, 9, 3, 0).ops().end(), 0x0503, 0, {}},
        {"Print-Job keeps its unsupported group when the printer refuses",
         Body(PrintJob).ops().copies(0).end(),
         0x0504,
         1,
         {"copies"}},
        {"Print-Job, the cookie dropped without priority mode",
         Body(PrintJob).ops().attr(0x41, "priority-print-auth-cookie", "ctx").end(),
         0x0504,
         1,
         {}},
        {"Print-URI, http", Body(PrintUri).ops().uri("http://10.0.0.9/a.pdf").end(), 0x0504, 1, {}},
        {"Print-URI, https", Body(PrintUri).ops().uri("https://10.0.0.9/a.pdf").end(), 0x0504, 1, {}},
        {"Print-URI, the scheme in upper case",
         Body(PrintUri).ops().uri("HTTPS://10.0.0.9/a.pdf").end(),
         0x0504,
         1,
         {}},
        {"Print-URI, ftp", Body(PrintUri).ops().uri("ftp://10.0.0.9/a.pdf").end(), 0x040C, 1, {}},
        {"Print-URI, httpx", Body(PrintUri).ops().uri("httpx://10.0.0.9/a.pdf").end(), 0x040C, 1, {}},
        {"Print-URI, http without its colon", Body(PrintUri).ops().uri("http//10.0.0.9/a.pdf").end(), 0x040C, 1, {}},
        {"Print-URI, no document-uri", Body(PrintUri).ops().end(), 0x0400, 1, {}},
        {"Print-URI, no document-uri after an ignored attribute",
         Body(PrintUri).ops().copies(0).end(),
         0x0400,
         1,
         {"copies"}},
        {"Print-URI, the job rules first",
         Body(PrintUri).ops().attr(0x49, "document-format", "image/urf").uri("ftp://h/a").end(),
         0x040A,
         1,
         {}},
        {"Create-Job passes its checks", Body(CreateJob).ops().end(), 0x0000, 1, {}},
        {"Create-Job, an unsupported value with fidelity",
         Body(CreateJob).ops().attr(0x22, "ipp-attribute-fidelity", "\x01").copies(0).end(),
         0x040B,
         1,
         {"copies"}},
        {"Create-Job, a cookie without priority mode",
         Body(CreateJob).ops().attr(0x41, "priority-print-auth-cookie", "ctx").end(),
         0x0400,
         1,
         {}},
        {"Send-Document without last-document", Body(SendDocument).ops().jobId(3).end(), 0x0400, 1, {}},
        {"Send-Document to no Create-Job job", Body(SendDocument).ops().jobId(3).last().end(), 0x0406, 1, {}},
        {"Send-Document, the job rules first", Body(SendDocument).ops("UTF-8").jobId(3).end(), 0x040D, 0, {}},
        {"Send-URI without last-document, before the scheme",
         Body(SendUri).ops().jobId(3).uri("ftp://h/a").end(),
         0x0400,
         1,
         {}},
        {"Send-URI without document-uri", Body(SendUri).ops().jobId(3).last().end(), 0x0400, 1, {}},
        {"Send-URI, ftp", Body(SendUri).ops().jobId(3).last().uri("ftp://h/a").end(), 0x040C, 1, {}},
        {"Send-URI, httpx", Body(SendUri).ops().jobId(3).last().uri("httpx:h/a").end(), 0x040C, 1, {}},
        {"Send-URI, https to no Create-Job job",
         Body(SendUri).ops().jobId(3).last(0).uri("https://h/a").end(),
         0x0406,
         1,
         {}},
    };
    for (const Row &r : rows) {
        Decoded d = exchange(r.body);
        EXPECT_EQ(d.status, r.status) << r.what;
        EXPECT_EQ(validated, r.validated) << r.what;
        // Group 5 holds the unsupported attributes. They have to be reported even when the request
        // fails for another reason, as with copies 0 and the refusing printer.
        EXPECT_EQ(d.in(5), r.unsupported) << r.what;
        EXPECT_EQ(d.requestId, 9) << r.what;
        EXPECT_EQ(d.in(1), (std::vector<std::string>{"attributes-charset", "attributes-natural-language"})) << r.what;
        EXPECT_EQ(d.in(2).empty(), r.status != 0) << r.what << ": the job group only with a job";
    }
    // The Create-Job that passed left its job on the printer's list. It is deleted here because
    // clear() would only forget the pointer, and the heap check in TearDown would then fail.
    for (IppJob **p = printer->pJobVector->begin(); p != printer->pJobVector->end(); p++)
        delete *p;
    printer->pJobVector->clear();
}

TEST_F(Submission, AFaxOutCreateJobNamesItsDestinations)
{
    struct Row {
        const char *what;
        std::string body;
        int status;
    };
    // A job group with one collection, written out by hand: 0x34 opens it under its 16-octet name,
    // 0x4A names the member, 0x45 carries the 7-octet URI "tel:555", and 0x37 closes it. Members
    // have an empty name field, hence the zero lengths.
    std::string destinations = std::string("\x02") + (char)0x34 + be16(16) + "destination-uris" + be16(0) + (char)0x4A +
                               be16(0) + be16(15) + "destination-uri" + (char)0x45 + be16(0) + be16(7) + "tel:555" +
                               (char)0x37 + be16(0) + be16(0);
    const std::vector<Row> rows = {
        // Refused before any other check: the charset would give 0x040D.
        {"no destination-uris", Body(5, 77, 1, 1).ops("UTF-8").end(), 0x0400},
        {"with destination-uris the job rules decide", Body(5, 77, 1, 1).ops("UTF-8").b + destinations + "\x03",
         0x040D},
    };
    for (const Row &r : rows) {
        IppConnection c(*app);
        c.setIppServiceType("/ipp/faxout");
        parse(c, r.body);
        // The expectation comes from the row's title: only the second one contains "with".
        // Rewording a title can turn this check round.
        ASSERT_EQ(c.getRequest().supplies("destination-uris"), strstr(r.what, "with") != nullptr) << r.what;
        // Built directly instead of through requestCompleted(), so the test sees the return value
        // as well as the response.
        IppOpCreateJob op(*app, c, *printer);
        // By the time the error is returned the refusal is already encoded, and the checks below
        // can read it from the connection.
        EXPECT_EQ(op.processOperation(), cIppErrorValidation) << r.what;
        IppRspEncoder &e = c.getResponse().encoder();
        Decoded d = decode(e.data(), e.length());
        EXPECT_EQ(d.status, r.status) << r.what;
        // The answer repeats the request's version 1.1 and its id, even though the request was
        // refused at the first check.
        EXPECT_EQ(d.major, 1) << r.what;
        EXPECT_EQ(d.minor, 1) << r.what;
        EXPECT_EQ(d.requestId, 77) << r.what;
        EXPECT_EQ(op.validated, 0u) << r.what;
    }
}

TEST_F(Submission, PrintJobAndSendDocumentAnswerWhenTheJobEnds)
{
    struct Row {
        int32_t state;
        bool answers;
    };
    // The states that end the exchange are canceled, aborted, completed and waiting for the end.
    // In the other three the client is left waiting.
    const std::vector<Row> rows = {
        {IppJob::eIppJobPending, false},
        {IppJob::eIppJobProcessing, false},
        {IppJob::eIppJobProcessingStopped, false},
        {IppJob::eIppJobCanceled, true},
        {IppJob::eIppJobAborted, true},
        {IppJob::eIppJobCompleted, true},
        {IppJob::eIppJobWaitingForEnd, true},
    };
    for (int kind = 0; kind < 2; kind++) {
        for (const Row &r : rows) {
            std::string what = (kind == 0 ? "Print-Job, state " : "Send-Document, state ") + std::to_string(r.state);
            IppConnection c(*app);
            // copies 0 without fidelity is accepted with a remark, so the operation holds status 1
            // and one unsupported attribute. The answer given at the job's end must still carry
            // both, which a plain request could not show.
            parse(c, kind == 0 ? Body(2).ops().copies(0).end() : Body(6).ops().jobId(17).last().copies(0).end());
            IppOpSubmission *op;
            if (kind == 0)
                op = new PrintJobOnJob(*app, c, *printer);
            else
                op = new SendDocumentOnJob(*app, c, *printer);
            // Has to come before the state changes: it settles the status and the unsupported
            // group that the later answer is made from.
            ASSERT_EQ(op->validateRequest(), cIppSuccess) << what;
            FakeJob job(*printer);
            job.state = IppJob::eIppJobProcessing;
            EXPECT_EQ(op->jobStateChanged(job), 2) << what << ": the job goes on";
            job.state = r.state;
            int result = op->jobStateChanged(job);
            // Only Send-Document returns 1, and only at a state that ends the exchange. Print-Job
            // returns 2 throughout, even when it has just answered.
            EXPECT_EQ(result, kind == 1 && r.answers ? 1 : 2) << what;
            EXPECT_EQ(c.getResponse().builds(), r.answers ? 1 : 0) << what;
            // A second notice of the same state must not build another response.
            op->jobStateChanged(job);
            EXPECT_LE(c.getResponse().builds(), 1) << what << ": one answer";
            if (r.answers) {
                IppRspEncoder &e = c.getResponse().encoder();
                Decoded d = decode(e.data(), e.length());
                EXPECT_EQ(d.status, 1) << what << ": the operation's status";
                EXPECT_EQ(d.in(5), std::vector<std::string>{"copies"}) << what;
                EXPECT_EQ(d.in(2),
                          (std::vector<std::string>{"job-uri", "job-id", "job-state", "job-state-reasons", "job-uuid"}))
                    << what;
                EXPECT_EQ(d.value(2, "job-id"), be32(17)) << what;
                // The expected value follows FakeJob::getAttributes, which reports waiting for the
                // end as processing.
                int32_t reported = r.state == IppJob::eIppJobWaitingForEnd ? IppJob::eIppJobProcessing : r.state;
                EXPECT_EQ(d.value(2, "job-state"), be32((uint32_t)reported)) << what;
                EXPECT_EQ(d.value(2, "job-uri"), "ipp://127.0.0.1/ipp/port1/job-17") << what;
            }
            // Done while the connection and the job are still in scope, since the operation refers
            // to the connection.
            IppOperation::remove(op);
        }
    }
}

TEST_F(Submission, AnAbandonedExchangeAbortsItsJobAndIsNotAnswered)
{
    struct Row {
        const char *what;
        bool listed;
        int aborts;
    };
    const std::vector<Row> rows = {
        {"the job on the printer's list", true, 1},
        {"a job the printer no longer lists", false, 0},
    };
    for (const Row &r : rows) {
        IppConnection c(*app);
        parse(c, Body(2).ops().end());
        PrintJobOnJob op(*app, c, *printer);
        ASSERT_EQ(op.validateRequest(), cIppSuccess);
        FakeJob job(*printer);
        // Lets the job's abort report back into the operation while op.abort() is still running.
        job.waiting = &op;
        op.attach(&job);
        // The operation may act on its job only if the printer still lists it; a job that has left
        // the list may already be deleted. The second row attaches the job without listing it and
        // expects no abort.
        if (r.listed) {
            ASSERT_EQ(printer->pJobVector->append(&job), 0);
        }
        op.abort();
        EXPECT_EQ(job.aborts, r.aborts) << r.what;
        // The job has just reported the aborted state, which makes a Print-Job answer in the test
        // before. Here the abandoned operation must stay silent.
        EXPECT_EQ(c.getResponse().builds(), 0) << r.what << ": nobody takes an answer";
        // The job is on the stack, so its pointer has to leave the list before the row ends.
        printer->pJobVector->clear();
    }
}

TEST_F(Submission, PrintUriFromTheLoopbackClientTellsTheCloudConnector)
{
    struct Row {
        const char *what;
        const char *client;
        bool installed;
        const char *uri;
        std::vector<std::string> notified;
    };
    const std::vector<Row> rows = {
        {"the loopback client, also when admission fails",
         "127.0.0.1",
         true,
         "https://c.example/doc",
         {"https://c.example/doc"}},
        {"another client", "10.0.0.7", true, "https://c.example/doc", {}},
        {"an address that only begins like loopback", "127.0.0.10", true, "https://c.example/doc", {}},
        {"the notifier not installed", "127.0.0.1", false, "https://c.example/doc", {}},
        {"a request the checks refuse", "127.0.0.1", true, "ftp://c.example/doc", {}},
    };
    for (const Row &r : rows) {
        notified.clear();
        PellorMgrPrintURINotifyCallbackPtr = r.installed ? notifier : nullptr;
        exchange(Body(3).ops().uri(r.uri).end(), r.client);
        EXPECT_EQ(notified, r.notified) << r.what;
    }
}

} // namespace
