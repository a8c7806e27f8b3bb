// The job group of responses byte for byte, and Cancel-Job, Get-Job-Attributes and Get-Jobs as
// request tables over a data channel's pipes (the test as the web server) to the decoded
// response, over a printer whose list holds jobs of every state.
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"

#include "ippApp.h"
#include "ippJob.h"
#include "ippJobTicket.h"
#include "ippOpQuery.h"
#include "ippPrinter.h"
#include "ippTestMessages.h"
#include "ippWebSide.h"
#include "lmManager.h"
#include "vslPeriph.h"

void ippOpsTestUp();

namespace {

// The wire form of one attribute; a further value has no name.
std::string A(uint8_t tag, const std::string &name, const std::string &value)
{
    return std::string(1, (char)tag) + be16((int)name.size()) + name + be16((int)value.size()) + value;
}
// The cast keeps the bit pattern of a negative value, so -1 is sent as four octets of 0xFF.
std::string I(uint8_t tag, const std::string &name, int32_t v) { return A(tag, name, be32((uint32_t)v)); }
// Opens a collection, with an empty name when it is the value of a member. Each begin needs its
// endCol, and each member is followed by its value as a nameless attribute.
std::string begin(const std::string &name) { return A(0x34, name, ""); }
std::string member(const std::string &name) { return A(0x4A, "", name); }
std::string endCol() { return A(0x37, "", ""); }

// The length counts the text without a terminator, and the rest of the struct is zero. The text
// must fit name_t's array, as it is copied whole; the language is cut to its field.
name_t nameOf(const char *text, const char *language = "")
{
    name_t n{};
    n.length = (uint32_t)strlen(text);
    memcpy(n.text, text, n.length);
    snprintf(n.language, sizeof n.language, "%s", language);
    return n;
}

// A job of the list with the values a query reads; cancelJob and getAttributes are the job's
// own.
struct TableJob : IppJob {
    // The name is made from the id, "job 2" for job 2, and the job-uri pads the id to four digits,
    // which is the form the request tables use.
    TableJob(IppPrinter &p, uint32_t id, int32_t s, const char *user) : IppJob(p, 2)
    {
        jobId = id;
        state = s;
        snprintf(jobUri, sizeof jobUri, "ipp://127.0.0.1/ipp/port1/job-%04u", (unsigned)id);
        snprintf(jobPrinterUri, sizeof jobPrinterUri, "ipp://127.0.0.1/ipp/port1");
        jobName = nameOf(("job " + std::to_string(id)).c_str());
        originatingUserName = nameOf(user);
        charset = 1;
        snprintf(naturalLanguage, sizeof naturalLanguage, "en");
        // The states from canceled (7) up count as closed: canceled, aborted (8), completed (9)
        // and also the wait for the printer's end of job (100).
        closed = s >= eIppJobCanceled;
    }
};

class Queries : public ::testing::Test {
protected:
    // Runs once before the first test of a suite; JobGroup inherits it, so it runs for that suite
    // as well.
    static void SetUpTestSuite() { ippOpsTestUp(); }
    void SetUp() override
    {
        LoggingManager::construct();
        {
            // A throwaway app with one exchange makes the allocations that happen once and then
            // stay. Without it they would fall after the baseline below, and TearDown would report
            // them as not freed.
            IppApp warm;
            ASSERT_EQ(warm.createPrinters(), 0);
            channelWarmUp(warm);
        }
        // Taken only after the warm-up app is gone and before the app under test exists, so that
        // everything the test creates has to be given back.
        heap = memory_info_GetWordsAllocated();
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        printer = app->getPrinter();
        ASSERT_NE(printer, nullptr);
        printer->jobAccounting = 0; // the jobs report 0x1027F8FF
        // Oldest first: 1 completed, 2 processing, 3 pending, 4 aborted, 5 canceled, 6 in
        // its wait for the printer's end of job.
        add(1, IppJob::eIppJobCompleted, "alice");
        add(2, IppJob::eIppJobProcessing, "anonymous");
        add(3, IppJob::eIppJobPending, "bob");
        add(4, IppJob::eIppJobAborted, "alice");
        add(5, IppJob::eIppJobCanceled, "bob");
        add(6, IppJob::eIppJobWaitingForEnd, "anonymous");
    }
    void TearDown() override
    {
        // The order matters: the printer's vector holds plain pointers to the jobs, so it is
        // emptied before they are destroyed, and the jobs were built on a reference to the
        // printer, so they go before the app.
        printer->pJobVector->clear();
        jobs_.clear();
        delete app;
        // (a started watchdog timer that was deleted is freed by the watchdog task's next pass)
        EXPECT_TRUE(eventually([&] { return memory_info_GetWordsAllocated() == heap; }, 2000))
            << "printer, operations and job vectors freed"
            << ": " << memory_info_GetWordsAllocated() << " against " << heap;
    }
    void add(uint32_t id, int32_t state, const char *user)
    {
        // jobs_ owns the job and the printer's vector only refers to it. Appending puts the newest
        // job last, while Get-Jobs reports the newest first.
        jobs_.emplace_back(new TableJob(*printer, id, state, user));
        ASSERT_EQ(printer->pJobVector->append(jobs_.back().get()), 0);
    }
    // The same request over data channel 1, from the same client.
    Decoded channel(const std::string &body)
    {
        // The callback sets the service path and the addresses on the connection. The result is
        // binary, so it is decoded by pointer and length, not as a C string.
        std::string r = channelExchange(*app, body, [](IppConnection &c) {
            c.setIppServiceType("/ipp/print");
            c.address.family = 1;
            strcpy(c.address.local, "127.0.0.1");
            strcpy(c.address.client, "10.0.0.7");
        });
        return decode((const uint8_t *)r.data(), (int)r.size());
    }
    // Works because SetUp adds the ids 1 to 6 in order, so that id 1 is at index 0. An id outside
    // that range must not be passed.
    TableJob &job(int id) { return *jobs_[(size_t)id - 1]; }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
    uint32_t heap = 0;
    std::vector<std::unique_ptr<TableJob>> jobs_;
};

// The job-ids of the job groups, in order.
std::vector<int> jobIds(const Decoded &d)
{
    // Group 2 is the job group. The value is four octets, high one first, and the uint8_t casts
    // keep an octet of 0x80 or more from being sign-extended into the others. A job group without
    // a job-id adds nothing, so rows that ask only for job-state expect an empty list.
    std::vector<int> ids;
    for (const Attribute &a : d.attributes)
        if (a.group == 2 && a.name == "job-id" && a.value.size() == 4)
            ids.push_back((uint8_t)a.value[0] << 24 | (uint8_t)a.value[1] << 16 | (uint8_t)a.value[2] << 8 |
                          (uint8_t)a.value[3]);
    return ids;
}

// Joins with commas and gives "" for an empty list, so a row can state that nothing was
// unsupported with "".
std::string names(const std::vector<std::string> &list)
{
    std::string s;
    for (const std::string &n : list)
        s += (s.empty() ? "" : ",") + n;
    return s;
}

// The names of the first job group.
std::string firstJobGroup(const Decoded &d)
{
    // The decoded attributes carry their group's tag but not which job group they came from. The
    // start of the second job is recognised by the first name coming round again: job-uri, job-id,
    // job-uuid, job-uri stops at the second job-uri. This needs each job's group to begin with the
    // same attribute.
    std::string s, first;
    for (const Attribute &a : d.attributes) {
        if (a.group != 2)
            continue;
        if (a.name == first)
            break;
        if (first.empty())
            first = a.name;
        s += (s.empty() ? "" : ",") + a.name;
    }
    return s;
}

const char kUser[] = "requesting-user-name";

struct QueryRow {
    const char *what;
    std::string body;
    int status;
    std::vector<int> ids; // job groups in order
    std::string unsupported; // names of group 5
    std::string first; // names of the first job group; "" not checked
};

// The rows run in order on one printer, so what one request changes is seen by the next. Each
// response must carry request id 9 and reach its end tag. The checks do not stop the loop, and the
// row's text tells which request failed.
void runRows(Queries &, const std::vector<QueryRow> &rows, const std::function<Decoded(const std::string &)> &exchange)
{
    for (const QueryRow &r : rows) {
        Decoded d = exchange(r.body);
        EXPECT_EQ(d.status, r.status) << r.what;
        EXPECT_EQ(d.requestId, 9) << r.what;
        EXPECT_TRUE(d.ended) << r.what;
        EXPECT_EQ(jobIds(d), r.ids) << r.what;
        EXPECT_EQ(names(d.in(5)), r.unsupported) << r.what;
        if (!r.first.empty()) {
            EXPECT_EQ(firstJobGroup(d), r.first) << r.what;
        }
    }
}

std::string end(Body b) { return b.end(); }

// The order of the rows matters for job 3: alice is refused with 0x0403, and that refusal must
// leave it pending so that bob's cancel succeeds. A request without a user counts as anonymous,
// which is why job 2 can be canceled. An attribute the operation does not take, message, does not
// stop the cancel but is named in group 5.
TEST_F(Queries, CancelJobAsARequestTable)
{
    // Job 1 is completed, so a lookup by this URI would end in 0x0404. The expected 0x0400
    // therefore shows that giving both job-uri and printer-uri is refused before the job's state
    // counts.
    const std::string jobUri1 = "ipp://127.0.0.1/ipp/port1/job-0001";
    const std::vector<QueryRow> rows = {
        {"cancel a completed job", end(Body(8).ops().jobId(1).attr(0x42, kUser, "alice")), 0x0404, {}, "", ""},
        {"cancel another user's job", end(Body(8).ops().jobId(3).attr(0x42, kUser, "alice")), 0x0403, {}, "", ""},
        {"cancel without a user, the job of anonymous", end(Body(8).ops().jobId(2)), 0x0000, {}, "", ""},
        {"cancel with a message",
         end(Body(8).ops().jobId(3).attr(0x42, kUser, "bob").attr(0x41, "message", "m")),
         0x0000,
         {},
         "message",
         ""},
        {"cancel with job-uri and printer-uri", end(Body(8).ops().attr(0x45, "job-uri", jobUri1)), 0x0400, {}, "", ""},
        {"cancel with printer-uri and job-id 0", end(Body(8).ops().jobId(0)), 0x0400, {}, "", ""},
        {"cancel by job-uri alone, an aborted job",
         end(Body(8).opsOnly().attr(0x45, "job-uri", "ipp://127.0.0.1/ipp/port1/job-0004")),
         0x0404,
         {},
         "",
         ""},
        {"cancel of no job", end(Body(8).ops().jobId(77)), 0x0406, {}, "", ""},
        {"cancel with which-jobs",
         end(Body(8).ops().jobId(6).attr(0x44, "which-jobs", "completed")),
         0x0400,
         {},
         "",
         ""},
    };
    runRows(*this, rows, [this](const std::string &b) { return channel(b); });
    // Only the two successful cancels changed anything.
    EXPECT_EQ(job(2).state, IppJob::eIppJobCanceled);
    // The reason changes along with the state when the cancel comes from a user's request.
    EXPECT_STREQ(job(2).jobStateReasons, "job-canceled-by-user");
    // Refused to alice first and then canceled by bob, the job's owner.
    EXPECT_EQ(job(3).state, IppJob::eIppJobCanceled);
    EXPECT_EQ(job(1).state, IppJob::eIppJobCompleted);
    EXPECT_EQ(job(4).state, IppJob::eIppJobAborted);
    // Job 6 belongs to anonymous, so the user was not the obstacle: which-jobs, which Cancel-Job
    // refuses, must stop the request before the job is touched.
    EXPECT_EQ(job(6).state, IppJob::eIppJobWaitingForEnd);
}

// A request without requested-attributes gets all attributes from Get-Job-Attributes but only the
// URI, id and UUID from Get-Jobs. Asking for job-id brings job-uuid along. An attribute or group
// keyword of the printer is refused with 0x0400 in both operations.
TEST_F(Queries, GetJobAttributesAndGetJobsAsRequestTables)
{
    // The open request without its end tag; the row that uses it adds the 0x03 itself.
    const std::string list = Body(10).ops().b;
    // Of the completed jobs, newest first, the list is 5, 4, 1: a limit of 2 leaves 5 and 4, and
    // first-index 2 with limit 1 skips 5 and gives 4. Job 6, in state 100, counts among the
    // unfinished ones. Limit 0 is refused and does not mean an empty list, while a limit of 20
    // above the number of jobs is fine.
    const std::vector<QueryRow> rows = {
        // Get-Job-Attributes.
        {"attributes of job 2, all of them",
         end(Body(9).ops().jobId(2)),
         0x0000,
         {2},
         "",
         "job-uri,job-id,job-printer-uri,job-name,job-originating-user-name,job-state,job-state-reasons,"
         "time-at-creation,time-at-processing,time-at-completed,job-printer-up-time,job-impressions,"
         "job-document-access-error,job-uuid"},
        {"job-state only",
         end(Body(9).ops().jobId(2).attr(0x44, "requested-attributes", "job-state")),
         0x0000,
         {},
         "",
         "job-state"},
        {"printer-name asked of a job",
         end(Body(9).ops().jobId(2).attr(0x44, "requested-attributes", "printer-name")),
         0x0400,
         {},
         "",
         ""},
        {"the keyword printer-description asked of a job",
         end(Body(9).ops().jobId(2).attr(0x44, "requested-attributes", "printer-description")),
         0x0400,
         {},
         "",
         ""},
        {"attributes of no job", end(Body(9).ops().jobId(77)), 0x0406, {}, "", ""},
        {"attributes with limit", end(Body(9).ops().jobId(2).attr(0x21, "limit", be32(2))), 0x0400, {}, "", ""},
        {"state 100 is reported as processing",
         end(Body(9).ops().jobId(6).attr(0x44, "requested-attributes", "job-id").more(0x44, "job-state")),
         0x0000,
         {6},
         "",
         "job-id,job-state,job-uuid"},
        // Get-Jobs.
        {"unfinished jobs, newest first, job-uri and job-id",
         list + "\x03",
         0x0000,
         {6, 3, 2},
         "",
         "job-uri,job-id,job-uuid"},
        {"completed jobs, limit 2",
         end(Body(10).ops().attr(0x44, "which-jobs", "completed").attr(0x21, "limit", be32(2))),
         0x0000,
         {5, 4},
         "",
         ""},
        {"completed jobs, limit 20",
         end(Body(10).ops().attr(0x44, "which-jobs", "completed").attr(0x21, "limit", be32(20))),
         0x0000,
         {5, 4, 1},
         "",
         ""},
        {"completed jobs from the second on, limit 1",
         end(Body(10)
                 .ops()
                 .attr(0x44, "which-jobs", "completed")
                 .attr(0x21, "limit", be32(1))
                 .attr(0x21, "first-index", be32(2))),
         0x0000,
         {4},
         "",
         ""},
        {"which-jobs all", end(Body(10).ops().attr(0x44, "which-jobs", "all")), 0x040B, {}, "which-jobs", ""},
        {"limit 0", end(Body(10).ops().attr(0x21, "limit", be32(0))), 0x0400, {}, "", ""},
        {"my-jobs without a user: the jobs of anonymous",
         end(Body(10).ops().attr(0x22, "my-jobs", "\x01")),
         0x0000,
         {6, 2},
         "",
         ""},
        {"my-jobs of bob, completed",
         end(Body(10)
                 .ops()
                 .attr(0x22, "my-jobs", "\x01")
                 .attr(0x44, "which-jobs", "completed")
                 .attr(0x42, kUser, "bob")),
         0x0000,
         {5},
         "",
         ""},
        {"job-state of the unfinished jobs",
         end(Body(10).ops().attr(0x44, "requested-attributes", "job-state")),
         0x0000,
         {},
         "",
         "job-state"},
        {"jobs with a document-format",
         end(Body(10).ops().attr(0x49, "document-format", "application/pdf")),
         0x0400,
         {},
         "",
         ""},
        {"jobs asking a printer attribute",
         end(Body(10).ops().attr(0x44, "requested-attributes", "printer-name")),
         0x0400,
         {},
         "",
         ""},
    };
    // All rows go to the same six jobs; their lists can be stated independently of one another
    // only because no query alters a job.
    runRows(*this, rows, [this](const std::string &b) { return channel(b); });
    // The states in the order of the ids, job 1 first. Job 6 must still hold 100 itself: whatever
    // a response says of it, the query may not write that back.
    const int32_t states[6] = {9, 5, 3, 8, 7, 100};
    for (int id = 1; id <= 6; id++)
        EXPECT_EQ(job(id).state, states[id - 1]) << "queries change no job";
}

// The name is five octets, the last two of them one UTF-8 character. The request still succeeds,
// with status 0x0002: the name is left out of the job group and its octets are returned unchanged
// in group 5, while the other requested attributes stay in place.
TEST_F(Queries, AJobNameUsAsciiCannotCarryGoesToTheUnsupportedGroup)
{
    // The newest unfinished job, the first Get-Jobs selects.
    job(6).jobName = nameOf("caf\xc3\xa9");
    for (int op : {9, 10}) {
        Body b(op);
        b.ops("us-ascii");
        // Get-Job-Attributes needs its job named; Get-Jobs reaches job 6 by itself, since it is
        // the newest unfinished job.
        if (op == 9)
            b.jobId(6);
        // The name is asked for first, yet the group starts with job-id: the order is the
        // builder's, not the request's.
        b.attr(0x44, "requested-attributes", "job-name").more(0x44, "job-id");
        Decoded d = channel(b.end());
        EXPECT_EQ(d.status, 0x0002) << op;
        EXPECT_TRUE(d.ended) << op;
        EXPECT_EQ(names(d.in(5)), "job-name") << op;
        EXPECT_EQ(d.value(5, "job-name"), "caf\xc3\xa9") << op;
        // In the Get-Jobs answer jobs 3 and 2 follow, with names that us-ascii can carry. The
        // helper stops at the second job-id, so only the group of job 6 is compared.
        EXPECT_EQ(firstJobGroup(d), op == 9 ? "job-id,job-uuid" : "job-id,job-uuid") << op;
    }
    // An ASCII name is sent as it is.
    Decoded d = channel(Body(9).ops("us-ascii").jobId(2).attr(0x44, "requested-attributes", "job-name").end());
    // The status shows that the charset alone does not cause the 0x0002; it takes a name with an
    // octet outside ASCII.
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.value(2, "job-name"), "job 2");
}

/* ---- the job group byte for byte */

class JobGroup : public Queries {
protected:
    // The job group the builders write for the record (the bytes after the header and the
    // operation attributes are not wanted: a fresh encoder holds only these).
    std::string built(uint32_t mask, const jobs &r, bool faxOut, bool withTemplate = false, bool loopback = false)
    {
        // The encoder is emptied first, so the result holds nothing but what the two builders
        // below write. It is copied into the string before the response goes out of scope.
        IppResponse response;
        response.encoder().reset();
        // The mask selects description attributes only. What the template builder writes is chosen
        // by the ticket's suppliedJobTemplate, so the two can be tested apart: a mask of 0 leaves
        // only the template's bytes.
        response.ipp_Bld_Supp_Job_Desc(mask, r, faxOut);
        if (withTemplate)
            response.ipp_Bld_Job_Temp(r, faxOut, loopback);
        return std::string((const char *)response.encoder().data(), (size_t)response.encoder().length());
    }
    // The values differ from field to field where fields could be confused, such as the times 1 to
    // 4, so a swapped pair shows in the bytes. Tests take a copy and change it.
    jobs record()
    {
        // The zeroed record leaves the ticket null and the completion date all zeros, which the
        // builder takes as not set.
        jobs r{};
        snprintf(r.jobUri, sizeof r.jobUri, "ipp://h/ipp/port1/job-0007");
        r.jobId = 7;
        snprintf(r.jobPrinterUri, sizeof r.jobPrinterUri, "ipp://h/ipp/port1");
        r.jobName = nameOf("report", "fr");
        r.originatingUserName = nameOf("ann", "en");
        r.jobState = 9;
        snprintf(r.jobStateReason, sizeof r.jobStateReason, "job-completed-successfully");
        r.timeAtCreation = 1, r.timeAtProcessing = 2, r.timeAtCompleted = 3, r.printerUpTime = 4;
        // -1 stands for unknown, and the two fields are sent differently: job-impressions as a
        // no-value attribute (0x13), job-media-sheets-completed as the integer 0.
        r.impressionsCompleted = 5, r.impressions = -1, r.mediaSheetsCompleted = -1;
        r.charset = 2;
        snprintf(r.naturalLanguage, sizeof r.naturalLanguage, "en");
        snprintf(r.jobUuid, sizeof r.jobUuid, "urn:uuid:00000000-0000-0000-0000-000000000000");
        // The eleven octets of an IPP dateTime: a two-octet year, month, day, hour, minute,
        // second, tenths, then the sign, hours and minutes of the offset from UTC.
        const uint8_t date[11] = {0x07, 0xEA, 12, 27, 17, 30, 5, 0, '+', 0, 0};
        memcpy(r.dateTimeAtCreation, date, 11);
        memcpy(r.dateTimeAtProcessing, date, 11);
        return r;
    }
};

// Each row asks for some bits of the mask and states the complete bytes, so an attribute too many
// fails as well as one too few. The mask 0x30, bits 4 and 5, brings the job's name with its
// language "fr" and the user's name without one, because "en" is the response's language.
TEST_F(JobGroup, DescriptionAttributesAreExact)
{
    // The length is given because the date contains zero octets, at which the literal would
    // otherwise be cut short.
    const std::string date(std::string("\x07\xEA\x0C\x1B\x11\x1E\x05\x00+\x00\x00", 11));
    // Shared by several rows, since the UUID is sent along with job-id and also with bit 28.
    const std::string uuid = A(0x45, "job-uuid", "urn:uuid:00000000-0000-0000-0000-000000000000");
    struct Row {
        const char *what;
        uint32_t mask;
        bool faxOut;
        std::string bytes;
    } rows[] = {
        {"nothing asked", 0, false, ""},
        {"job-id brings job-uuid", 0x2, false, I(0x21, "job-id", 7) + uuid},
        {"job-printer-uri brings the document access error", 0x4, false,
         A(0x45, "job-printer-uri", "ipp://h/ipp/port1") + A(0x41, "job-document-access-error", "")},
        {"a name in another language, and one in English", 0x30, false,
         A(0x36, "job-name", be16(2) + "fr" + be16(6) + "report") + A(0x42, "job-originating-user-name", "ann")},
        {"state and reason", 0xC0, false,
         I(0x23, "job-state", 9) + A(0x44, "job-state-reasons", "job-completed-successfully")},
        {"the four times", 0x7800, false,
         I(0x21, "time-at-creation", 1) + I(0x21, "time-at-processing", 2) + I(0x21, "time-at-completed", 3) +
             I(0x21, "job-printer-up-time", 4)},
        {"impressions unknown: no-value; sheets unknown: 0", 0x03200000, false,
         I(0x21, "job-impressions-completed", 5) + A(0x13, "job-impressions", "") +
             I(0x21, "job-media-sheets-completed", 0)},
        {"a fax job has no impressions or sheets", 0x03200000, true, ""},
        {"us-ascii and the language", 0x0C000000, false,
         A(0x47, "attributes-charset", "us-ascii") + A(0x48, "attributes-natural-language", "en")},
        {"dates: completion left out until set", 0x38000, false,
         A(0x31, "date-time-at-creation", date) + A(0x31, "date-time-at-processing", date)},
        {"bit 28 on a print job", 0x10000000, false, A(0x41, "job-document-access-error", "") + uuid},
        {"bit 28 on a fax job: destination statuses", 0x10000000, true,
         uuid + begin("destination-statuses") + member("destination-uri") + A(0x45, "", "tel:") +
             member("images-completed") + I(0x21, "", 5) + member("transmission-status") + I(0x23, "", 9) + endCol()},
    };
    jobs r = record();
    // The mask alone does not decide: bit 28 and the impression bits give different bytes for the
    // same record when the job is a fax.
    for (const Row &row : rows)
        EXPECT_EQ(built(row.mask, r, row.faxOut), row.bytes) << row.what;
    // An invalid date (the printer gave none) is never sent; a set completion date is.
    jobs undated = record();
    // The mask 0x28000 asks for the creation date (bit 15) and the completion date (bit 17). With
    // the first all zeros and the second set, only the second may appear. The processing date is
    // set too but not asked for, as bit 16 is clear.
    memset(undated.dateTimeAtCreation, 0, 11);
    memcpy(undated.dateTimeAtCompleted, date.data(), 11);
    EXPECT_EQ(built(0x28000, undated, false), A(0x31, "date-time-at-completed", date));
}

// A value in the ticket is sent only if its bit in suppliedJobTemplate is set. The ticket is
// therefore filled once with everything, and the rows choose parts of it; with no bit set nothing
// comes out despite all the values.
TEST_F(JobGroup, TemplateAttributesAreExact)
{
    IppJobTicket ticket(*printer);
    // Checked before the ticket's struct is dereferenced on the next line.
    ASSERT_TRUE(ticket.ready());
    IppJobTicket::IppJobTicketStruct &t = *ticket.ticket;
    t.copies = 2;
    // The ticket owns its lists.
    if (t.finishings == nullptr)
        t.finishings = new Vector<uint32_t>(2);
    // A list is created only where the ticket has none yet, because replacing an existing one
    // would lose it.
    if (t.pageRanges == nullptr)
        t.pageRanges = new Vector<ipp_rangeofinteger_t>(2);
    // Two entries in each list, because only the last is sent: finishing 5 and the pages 5 to 9.
    // With a single entry the rows could not tell first from last.
    ASSERT_EQ(t.finishings->append(4), 0);
    ASSERT_EQ(t.finishings->append(5), 0);
    // Sides and binding together give "two-sided-short-edge". The resolution 450 is not among the
    // listed ones, so both of its numbers go out as -1.
    t.sides = 2, t.binding = 2, t.collate = 1, t.orientation = 4, t.resolution = 450, t.printQuality = 5;
    snprintf(t.outputBin, sizeof t.outputBin, "face-down");
    t.colorMode = 1;
    snprintf(t.printScaling, sizeof t.printScaling, "fit");
    ASSERT_EQ(t.pageRanges->append({1, 3}), 0);
    ASSERT_EQ(t.pageRanges->append({5, 9}), 0);
    t.paper = "iso_a4_210x297mm";
    // With no type and an empty source, the media-col of a print job falls back to "plain" and
    // "auto". The loopback fax row leaves both members out.
    t.mediaType = nullptr;
    t.mediaSource[0] = 0;
    t.mediaSizeX = 21000, t.mediaSizeY = 29700;
    // Unlike the unknown impressions, a margin of -1 is sent as the integer it is.
    t.marginTop = -1, t.marginBottom = -1, t.marginLeft = 300, t.marginRight = 300;
    IppJobTicket::PageOverride &o = t.overrides[0];
    o.ranges[0] = {2, 2};
    o.ranges[1] = {4, 0}; // half a range is not sent
    o.mediaType = "labels";
    o.mediaSizeX = 10000, o.mediaSizeY = 15000;
    jobs r = record();
    // The record only points to the ticket, so the ticket must outlive it, and a change made to
    // the ticket later is seen through the record. The loop at the end relies on that.
    r.ticket = &ticket;

    // Turns bit numbers from 0 to 31 into a word: bits 3, 4, 5 and 7 give 8 + 16 + 32 + 128 =
    // 0xB8. Their order in the list has no effect on the order of the attributes sent.
    auto bits = [](std::initializer_list<int> list) {
        uint32_t w = 0;
        for (int b : list)
            w |= 1u << b;
        return w;
    };
    // Left open, without its endCol, so that the loopback row can put media-size-name inside the
    // same collection. The sizes are in hundredths of a millimetre: 210 mm is 21000.
    const std::string mediaSize =
        begin("") + member("x-dimension") + I(0x21, "", 21000) + member("y-dimension") + I(0x21, "", 29700);
    const std::string margins = member("media-top-margin") + I(0x21, "", -1) + member("media-bottom-margin") +
                                I(0x21, "", -1) + member("media-left-margin") + I(0x21, "", 300) +
                                member("media-right-margin") + I(0x21, "", 300);
    // faxOut and loopback are part of a row because the same supplied bit, 14, gives two different
    // media-col collections depending on them.
    struct Row {
        const char *what;
        uint32_t supplied;
        bool faxOut, loopback;
        std::string bytes;
    } rows[] = {
        {"nothing supplied", 0, false, false, ""},
        {"copies, the last finishing, sides, collation", bits({4, 5, 7, 3}), false, false,
         I(0x21, "copies", 2) + I(0x23, "finishings", 5) + A(0x44, "sides", "two-sided-short-edge") +
             A(0x44, "multiple-document-handling", "separate-documents-collated-copies")},
        {"orientation, an unlisted resolution, quality, bin", bits({9, 11, 12, 13}), false, false,
         I(0x23, "orientation-requested", 4) +
             A(0x32, "printer-resolution", be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + "\x03") + I(0x23, "print-quality", 5) +
             A(0x44, "output-bin", "face-down")},
        {"colour, scaling, the last page range", bits({18, 23, 6}), false, false,
         A(0x44, "print-color-mode", "monochrome") + A(0x44, "print-scaling", "fit") +
             A(0x33, "page-ranges", be32(5) + be32(9))},
        {"media without type or source", bits({10, 16, 17}), false, false, A(0x44, "media", "iso_a4_210x297mm")},
        {"a print job's media-col", bits({14}), false, false,
         begin("media-col") + member("media-size") + mediaSize + endCol() + margins + member("media-source") +
             A(0x44, "", "auto") + member("media-type") + A(0x42, "", "plain") + member("duplex-supported") +
             I(0x21, "", 1) + endCol()},
        {"the loopback client's media-size has the name", bits({14}), true, true,
         begin("media-col") + member("media-size") + mediaSize + member("media-size-name") +
             A(0x42, "", "iso_a4_210x297mm") + endCol() + margins + endCol()},
        {"an override with a type and no source", bits({26}), false, false,
         begin("overrides") + member("pages") + A(0x33, "", be32(2) + be32(2)) + member("media-col") + begin("") +
             member("media-type") + A(0x44, "", "labels") + member("media-size") + begin("") + member("x-dimension") +
             I(0x21, "", 10000) + member("y-dimension") + I(0x21, "", 15000) + endCol() + endCol() + endCol()},
    };
    for (const Row &row : rows) {
        // Set anew for each row; the rest of the ticket stays as it was filled above.
        ticket.suppliedJobTemplate = row.supplied;
        EXPECT_EQ(built(0, r, row.faxOut, true, row.loopback), row.bytes) << row.what;
    }
}

/* ---- the shared split buffer of the printer's PJL replies */

// A reply the printer splits over reads is kept in the 2048-byte buffer all jobs share; what
// would pass it is cut or dropped, never written beyond it (the address checker stops the
// test at the first byte past it).
TEST_F(Queries, ASplitPjlReplyNeverPassesTheSharedBuffer)
{
    // A reply that is left open: it ends inside the quoted name, without the form feed that closes
    // a reply, so the reader has to keep it for the next read.
    const std::string open = "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"";
    // In the first row the open part takes 31 + 1900 = 1931 of the 2048 bytes. Of the 3000 that
    // follow, 117 fit and the rest is cut, and the last read finds no room. In the second row 3031
    // bytes arrive at once and nothing is kept, so the fill stays 0. In the third, 31 + 2017 fill
    // the buffer exactly and the next byte is dropped.
    const int size = IppJob::cSplitBufferSize;
    const struct {
        const char *what;
        std::vector<std::string> reads;
        std::vector<int> index; // the buffer's fill after each read
    } rows[] = {
        {"an open reply, then a continuation past the room left",
         {open + std::string(1900, 'x'), std::string(3000, 'y'), "z\f"},
         {(int)open.size() + 1900, size, size}},
        {"an open reply longer than the buffer", {open + std::string(3000, 'x')}, {0}},
        {"an open reply that just fits, then more", {open + std::string(size - open.size(), 'x'), "y"}, {size, size}},
    };
    // This job is not put on the printer's list; its reader is called directly with the bytes of
    // each read.
    TableJob reader(*printer, 7, IppJob::eIppJobProcessing, "ann");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The buffer is shared by all jobs and outlives each row, so every row begins by marking
        // it as empty and waiting for a first part.
        ippSplitPjl.firstPart = 1;
        ippSplitPjl.index = 0;
        for (size_t k = 0; k < row.reads.size(); k++) {
            reader.handleBpData(row.reads[k].data(), (int)row.reads[k].size());
            // Checked after each read and not only at the end, so that the read that passes the
            // limit is the one reported.
            EXPECT_EQ(ippSplitPjl.index, row.index[k]) << "after read " << k;
        }
    }
    // The last row leaves the buffer full. It is global, so it is set back here, or the next job
    // to read a reply in this process would continue from it.
    ippSplitPjl.firstPart = 1;
    ippSplitPjl.index = 0;
}

} // namespace
