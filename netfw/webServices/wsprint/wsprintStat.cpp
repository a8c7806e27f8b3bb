// The WS-Print status service: the five job slots the job submission manager's updates keep,
// and the job queries answered from them. Printer elements are not built: that query answers
// empty.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "dmKeys56.h"
#include "iosLib.h"
#include "jobSub.h"
#include "qvApi.h"
#include "wsUtil.h"
#include "wsprintInternal.h"

namespace {

struct JobSlot {
    uint32_t inUse;
    char state[256];
    int32_t jobId;
    char jobName[256];
    char userName[255];
    char reason[64];
    uint32_t sheets, kOctets, documents;
};

// One lock over the slots and the last ended job: an answer never sees a slot half written.
std::mutex g_jobsLock;
JobSlot g_slots[WSPRINT_JOB_SLOTS];
JobSlot g_lastEnded;

void copyCut(char *to, size_t size, const char *from) { snprintf(to, size, "%s", from != nullptr ? from : ""); }

JobSlot *slotOf(int32_t jobId)
{
    for (JobSlot &s : g_slots)
        if (s.inUse && s.jobId == jobId)
            return &s;
    return nullptr;
}

void takeCounters(JobSlot *s, const JobSubJobUpdate *u)
{
    s->sheets = u->pagesPrinted;
    s->kOctets = u->bytesWritten / 1024;
    s->documents = u->documentsStarted;
}

std::string escaped(const char *text)
{
    char out[256 + 8];
    wsUtilStringOut(text, out, 256);
    return out;
}

std::string summaryOf(const JobSlot &s)
{
    char numbers[200];
    snprintf(numbers, sizeof numbers,
             "<wprt:KOctetsProcessed>%u</wprt:KOctetsProcessed><wprt:MediaSheetsCompleted>%u"
             "</wprt:MediaSheetsCompleted><wprt:NumberOfDocuments>%u</wprt:NumberOfDocuments>",
             s.kOctets, s.sheets, s.documents);
    return "<wprt:JobSummary><wprt:JobId>" + std::to_string(s.jobId) + "</wprt:JobId><wprt:JobState>" +
           escaped(s.state) + "</wprt:JobState><wprt:JobStateReasons><wprt:JobStateReason>" + escaped(s.reason) +
           "</wprt:JobStateReason></wprt:JobStateReasons><wprt:JobName>" + escaped(s.jobName) +
           "</wprt:JobName><wprt:JobOriginatingUserName>" + escaped(s.userName) + "</wprt:JobOriginatingUserName>" +
           numbers + "</wprt:JobSummary>";
}

// One literal element as the answer's content, in the context's memory.
int answerWith(struct soap *soap, int *size, _XML **any, const std::string &xml)
{
    _XML *list = (_XML *)soap_malloc(soap, sizeof(_XML));
    char *text = (char *)soap_malloc(soap, xml.size() + 1);
    if (list == nullptr || text == nullptr) {
        errnoSet(12);
        return -1;
    }
    memcpy(text, xml.c_str(), xml.size() + 1);
    list[0] = text;
    *any = list;
    *size = 1;
    return 0;
}

} // namespace

extern "C" {

int wsprintStatInit(void) { return 0; }
int wsprintStatActv(void) { return 0; }

} // extern "C"

void wsprintStatUpdateJobInfo(const JobSubJobUpdate *u)
{
    if (u == nullptr)
        return;
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        if (u->code == 1) {
            for (JobSlot &s : g_slots)
                if (!s.inUse) {
                    memset(&s, 0, sizeof s);
                    s.inUse = 1;
                    s.jobId = u->jobId;
                    copyCut(s.state, sizeof s.state, "Pending");
                    copyCut(s.jobName, sizeof s.jobName, u->jobName);
                    copyCut(s.userName, sizeof s.userName, u->userName);
                    copyCut(s.reason, sizeof s.reason, "JobIncoming");
                    break;
                }
            return;
        }
        JobSlot *s = u->code >= 2 && u->code <= 5 ? slotOf(u->jobId) : nullptr;
        if (s == nullptr)
            return;
        switch (u->code) {
        case 2: copyCut(s->reason, sizeof s->reason, "JobIncoming"); return;
        case 3:
            takeCounters(s, u);
            copyCut(s->state, sizeof s->state, "Processing");
            copyCut(s->reason, sizeof s->reason, "JobPrinting");
            return;
        case 5:
            copyCut(s->state, sizeof s->state, "Completed");
            copyCut(s->reason, sizeof s->reason, "JobCompletedSuccessfully");
            break;
        default: // 4
            if (strcmp(u->reason, "JobCanceledAtDevice") == 0) {
                copyCut(s->state, sizeof s->state, "Canceled");
                copyCut(s->reason, sizeof s->reason, u->reason);
            } else if (u->reason[0] != '\0') {
                copyCut(s->state, sizeof s->state, "Aborted");
                copyCut(s->reason, sizeof s->reason, u->reason);
            } else {
                copyCut(s->state, sizeof s->state, "Canceled");
                copyCut(s->reason, sizeof s->reason, "JobCanceledByUser");
            }
        }
        takeCounters(s, u);
        g_lastEnded = *s;
        memset(s, 0, sizeof *s);
        copyCut(s->reason, sizeof s->reason, "None");
    }
    // The job ended: the generator hears it through the counter.
    qvNgDataIncrement(cKeyWsPrintStatEndJob, 1);
}

int wsprintStatGetPrinterElements(struct soap *, struct _wprt__GetPrinterElementsRequest *,
                                  struct _wprt__GetPrinterElementsResponse *)
{
    return 0;
}
int wsprintStatGetJobElements(struct soap *, struct _wprt__GetJobElementsRequest *,
                              struct _wprt__GetJobElementsResponse *)
{
    return 0;
}
int wsprintStatGetActiveJobs(struct soap *soap, struct _wprt__GetActiveJobsRequest *,
                             struct _wprt__GetActiveJobsResponse *response)
{
    if (response == nullptr) {
        errnoSet(22);
        return -1;
    }
    std::string xml = "<wprt:ActiveJobs>";
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        for (const JobSlot &s : g_slots)
            if (s.inUse)
                xml += summaryOf(s);
    }
    xml += "</wprt:ActiveJobs>";
    return answerWith(soap, &response->__size, &response->__any, xml);
}
int wsprintStatGetJobHistory(struct soap *soap, struct _wprt__GetJobHistoryRequest *,
                             struct _wprt__GetJobHistoryResponse *response)
{
    if (response == nullptr) {
        errnoSet(22);
        return -1;
    }
    std::string xml = "<wprt:JobHistory>";
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        if (g_lastEnded.inUse)
            xml += summaryOf(g_lastEnded);
    }
    xml += "</wprt:JobHistory>";
    return answerWith(soap, &response->__size, &response->__any, xml);
}
