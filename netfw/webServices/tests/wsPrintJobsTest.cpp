// The WS-Print status service's job slots as the job submission manager's updates keep them, and
// the GetActiveJobs and GetJobHistory answers made from them, over the data manager.
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobSub.h"
#include "soapH.h"
#include "wsUtil.h"
#include "wsprint.h"

// The status service's answers (wsprintInternal.h).
int wsprintStatGetActiveJobs(struct soap *, struct _wprt__GetActiveJobsRequest *,
                             struct _wprt__GetActiveJobsResponse *);
int wsprintStatGetJobHistory(struct soap *, struct _wprt__GetJobHistoryRequest *,
                             struct _wprt__GetJobHistoryResponse *);
int wsprintStatGetJobElements(struct soap *, struct _wprt__GetJobElementsRequest *,
                              struct _wprt__GetJobElementsResponse *);

namespace {

JobSubJobUpdate update(uint32_t code, int32_t id, const char *name = "", const char *user = "", const char *reason = "",
                       uint32_t pages = 0, uint32_t bytes = 0, uint32_t documents = 0)
{
    JobSubJobUpdate u;
    memset(&u, 0, sizeof u);
    u.code = code;
    u.jobId = id;
    snprintf(u.jobName, sizeof u.jobName, "%s", name);
    snprintf(u.userName, sizeof u.userName, "%s", user);
    snprintf(u.reason, sizeof u.reason, "%s", reason);
    u.pagesPrinted = pages;
    u.bytesWritten = bytes;
    u.documentsStarted = documents;
    return u;
}

std::string summary(int id, const char *state, const char *reason, const char *name, const char *user, unsigned kOctets,
                    unsigned sheets, unsigned documents)
{
    return "<wprt:JobSummary><wprt:JobId>" + std::to_string(id) + "</wprt:JobId><wprt:JobState>" + state +
           "</wprt:JobState><wprt:JobStateReasons><wprt:JobStateReason>" + reason +
           "</wprt:JobStateReason></wprt:JobStateReasons><wprt:JobName>" + name +
           "</wprt:JobName><wprt:JobOriginatingUserName>" + user +
           "</wprt:JobOriginatingUserName><wprt:KOctetsProcessed>" + std::to_string(kOctets) +
           "</wprt:KOctetsProcessed><wprt:MediaSheetsCompleted>" + std::to_string(sheets) +
           "</wprt:MediaSheetsCompleted><wprt:NumberOfDocuments>" + std::to_string(documents) +
           "</wprt:NumberOfDocuments></wprt:JobSummary>";
}

class WsPrintJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        static uint32_t endJob;
        dmCreateUint32(cKeyWsPrintStatEndJob, dmGetDefault, dmSetDefault, dmValDefault, 0, &endJob, 1);
    }
    void SetUp() override { soap_ = soap_new(); }
    void TearDown() override
    {
        soap_end(soap_);
        soap_free(soap_);
    }
    std::string active()
    {
        _wprt__GetActiveJobsResponse r;
        soap_default__wprt__GetActiveJobsResponse(soap_, &r);
        EXPECT_EQ(wsprintStatGetActiveJobs(soap_, nullptr, &r), 0);
        return r.__size == 1 ? r.__any[0] : "?";
    }
    std::string history()
    {
        _wprt__GetJobHistoryResponse r;
        soap_default__wprt__GetJobHistoryResponse(soap_, &r);
        EXPECT_EQ(wsprintStatGetJobHistory(soap_, nullptr, &r), 0);
        return r.__size == 1 ? r.__any[0] : "?";
    }
    struct soap *soap_ = nullptr;
};

TEST_F(WsPrintJobs, SlotsFollowTheUpdatesAndTheHistoryHoldsTheLastEndedJob)
{
    EXPECT_EQ(history(), "<wprt:JobHistory></wprt:JobHistory>");
    EXPECT_EQ(wsprintStatGetActiveJobs(soap_, nullptr, nullptr), -1);
    for (int id = 1; id <= 6; id++) {
        JobSubJobUpdate u = update(1, id, ("job " + std::to_string(id)).c_str(), "ann");
        wsprintStatUpdateJobInfo(&u);
    }
    // The sixth is ignored; its updates change nothing.
    JobSubJobUpdate sixth = update(5, 6);
    wsprintStatUpdateJobInfo(&sixth);
    std::string five;
    for (int id = 1; id <= 5; id++)
        five += summary(id, "Pending", "JobIncoming", ("job " + std::to_string(id)).c_str(), "ann", 0, 0, 0);
    EXPECT_EQ(active(), "<wprt:ActiveJobs>" + five + "</wprt:ActiveJobs>");
    EXPECT_EQ(history(), "<wprt:JobHistory></wprt:JobHistory>");

    uint32_t ends = dmGetUint32Or(cKeyWsPrintStatEndJob, 0, 0);
    struct Step {
        JobSubJobUpdate update;
        std::string history; // "" : the history stays
    } steps[] = {
        {update(3, 2, "", "", "", 3, 5000, 1), ""},
        {update(4, 1, "", "", "DocumentTimeoutError", 0, 2048, 1),
         summary(1, "Aborted", "DocumentTimeoutError", "job 1", "ann", 2, 0, 1)},
        {update(4, 3), summary(3, "Canceled", "JobCanceledByUser", "job 3", "ann", 0, 0, 0)},
        {update(4, 4, "", "", "JobCanceledAtDevice", 1, 1024, 1),
         summary(4, "Canceled", "JobCanceledAtDevice", "job 4", "ann", 1, 1, 1)},
        {update(5, 2, "", "", "", 7, 10240, 1),
         summary(2, "Completed", "JobCompletedSuccessfully", "job 2", "ann", 10, 7, 1)},
        {update(9, 5), ""},
    };
    std::string last = "";
    for (Step &s : steps) {
        SCOPED_TRACE("code " + std::to_string(s.update.code) + " job " + std::to_string(s.update.jobId));
        wsprintStatUpdateJobInfo(&s.update);
        if (!s.history.empty()) {
            last = s.history;
            ends++;
        }
        EXPECT_EQ(history(), "<wprt:JobHistory>" + last + "</wprt:JobHistory>");
        EXPECT_EQ(dmGetUint32Or(cKeyWsPrintStatEndJob, 0, 0), ends);
        if (s.update.code == 3) {
            EXPECT_NE(active().find(summary(2, "Processing", "JobPrinting", "job 2", "ann", 4, 3, 1)),
                      std::string::npos);
        }
    }
    EXPECT_EQ(active(), "<wprt:ActiveJobs>" + summary(5, "Pending", "JobIncoming", "job 5", "ann", 0, 0, 0) +
                            "</wprt:ActiveJobs>");
    // A freed slot takes the next job; outside texts are escaped.
    JobSubJobUpdate created = update(1, 7, "a<b>&\"c\"", "x&y");
    wsprintStatUpdateJobInfo(&created);
    EXPECT_EQ(active(), "<wprt:ActiveJobs>" +
                            summary(7, "Pending", "JobIncoming", "a&lt;b&gt;&amp;&quot;c&quot;", "x&amp;y", 0, 0, 0) +
                            summary(5, "Pending", "JobIncoming", "job 5", "ann", 0, 0, 0) + "</wprt:ActiveJobs>");
}

TEST_F(WsPrintJobs, JobElementsComeInTheirOrderForAKnownJob)
{
    JobSubJobUpdate created = update(1, 42, "elements", "bob");
    wsprintStatUpdateJobInfo(&created);
    JobSubJobUpdate printing = update(3, 42, "", "", "", 2, 3072, 1);
    wsprintStatUpdateJobInfo(&printing);
    const std::string status =
        "<wprt:ElementData Name=\"wprt:JobStatus\" Valid=\"true\"><wprt:JobStatus><wprt:JobId>42"
        "</wprt:JobId><wprt:JobState>Processing</wprt:JobState><wprt:JobStateReasons>"
        "</wprt:JobStateReasons><wprt:KOctetsProcessed>3</wprt:KOctetsProcessed>"
        "<wprt:MediaSheetsCompleted>2</wprt:MediaSheetsCompleted><wprt:NumberOfDocuments>1"
        "</wprt:NumberOfDocuments></wprt:JobStatus></wprt:ElementData>";
    const std::string vendor = "<wprt:ElementData Name=\"wprt:VendorSection\" Valid=\"false\"/>";
    struct Case {
        const char *name;
        std::vector<std::string> any; // the request's literal elements
        int errnoWanted; // 0: answered
        std::string answer;
    } cases[] = {
        {"the fixed order, a blank before a name",
         {"<p:JobId>42</p:JobId>",
          "<p:RequestedElements><p:Name>wprt:VendorSection</p:Name><p:Name> wprt:JobStatus</p:Name>"
          "</p:RequestedElements>"},
         0,
         "<wprt:JobElements>" + status + vendor + "</wprt:JobElements>"},
        {"documents and ticket",
         {"<p:JobId>42</p:JobId>",
          "<p:RequestedElements><p:Name>Documents</p:Name><p:Name>x:PrintTicket</p:Name>"
          "<p:Name>wprt:Other</p:Name></p:RequestedElements>"},
         0,
         "<wprt:JobElements><wprt:ElementData Name=\"wprt:PrintTicket\" Valid=\"true\"><wprt:PrintTicket>"
         "</wprt:PrintTicket></wprt:ElementData><wprt:ElementData Name=\"wprt:Documents\" Valid=\"true\">"
         "<wprt:Documents><wprt:Document><wprt:DocumentDescription><wprt:Compression>Unknown</wprt:Compression>"
         "<wprt:Format>Unknown</wprt:Format></wprt:DocumentDescription></wprt:Document></wprt:Documents>"
         "</wprt:ElementData></wprt:JobElements>"},
        {"a job no slot holds",
         {"<p:JobId>43</p:JobId>", "<p:RequestedElements><p:Name>wprt:JobStatus</p:Name></p:RequestedElements>"},
         6,
         ""},
        {"no known name",
         {"<p:JobId>42</p:JobId>", "<p:RequestedElements><p:Name>wprt:Nothing</p:Name></p:RequestedElements>"},
         22,
         ""},
        {"no names", {"<p:JobId>42</p:JobId>"}, 22, ""},
        {"not well-formed", {"<p:JobId>42</p:JobId>", "<p:RequestedElements><p:Name>wprt:JobStatus"}, 22, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char *> any;
        for (std::string &a : c.any)
            any.push_back(a.data());
        _wprt__GetJobElementsRequest request;
        soap_default__wprt__GetJobElementsRequest(soap_, &request);
        request.__size = (int)any.size();
        request.__any = any.data();
        _wprt__GetJobElementsResponse r;
        soap_default__wprt__GetJobElementsResponse(soap_, &r);
        errnoSet(0);
        int rc = wsprintStatGetJobElements(soap_, &request, &r);
        if (c.errnoWanted != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errnoGet(), c.errnoWanted);
        } else {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(r.__size, 1);
            EXPECT_EQ(std::string(r.__any[0]), c.answer);
        }
    }
    EXPECT_EQ(wsprintStatGetJobElements(soap_, nullptr, nullptr), -1);
    JobSubJobUpdate ended = update(5, 42);
    wsprintStatUpdateJobInfo(&ended);
}

TEST_F(WsPrintJobs, StripPrefixKeepsTheBareName)
{
    struct {
        const char *in, *out;
    } cases[] = {{" wprt:JobStatus ", "JobStatus"}, {"a:b:c", "c"}, {"Name\t\n", "Name"}, {"", ""}, {"x:", ""}};
    for (const auto &c : cases) {
        char out[32];
        wsprintStatStripPrefix(out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST_F(WsPrintJobs, TimeTextsParseByTheirFixedPositions)
{
    struct Case {
        const char *text;
        int rc, year, month, day, hour, minute, second;
    } cases[] = {
        {"2024-05-06T07:08:09Z", 0, 124, 4, 6, 7, 8, 9},
        {"2024-05-06T", 0, 124, 4, 6, 0, 0, 0},
        {"2024/12/31 23:59", 0, 124, 11, 31, 23, 59, 0},
        {"2024-05-06", 1, 0, 0, 0, 0, 0, 0},
        {"May 6 2024", 1, 0, 0, 0, 0, 0, 0},
        {"", 1, 0, 0, 0, 0, 0, 0},
        {"2024-05-", 1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        struct tm t;
        memset(&t, 0x7f, sizeof t);
        ASSERT_EQ(parseDateTimeStr(c.text, &t), c.rc) << c.text;
        if (c.rc != 0)
            continue;
        EXPECT_EQ(std::vector<int>({t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.text;
    }
}

} // namespace
