// The WS-Print status service: the five job slots the job submission manager's updates keep,
// the job queries answered from them and the two job events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <expat.h>

#include <mutex>
#include <string>
#include <vector>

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

void copyCut(char *to, size_t size, const char *from)
{
    if (size == 0)
        return;
    size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    if (n > 0)
        memcpy(to, from, n);
    to[n] = 0;
}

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

} // namespace

// One literal element as the answer's content, in the context's memory.
int wsprintStatAnswerWith(struct soap *soap, int *size, _XML **any, const std::string &xml)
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

namespace {

// What a GetJobElements request names: its job identifier and the requested element names.
struct ElementsAsked {
    std::string local, text, jobId;
    std::vector<std::string> names;
};

const char *localName(const char *name)
{
    const char *colon = strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

void askedStart(void *user, const char *name, const char **)
{
    ElementsAsked *a = (ElementsAsked *)user;
    a->local = localName(name);
    a->text.clear();
}

void askedEnd(void *user, const char *name)
{
    ElementsAsked *a = (ElementsAsked *)user;
    if (strcmp(localName(name), "JobId") == 0)
        a->jobId = a->text;
    else if (strcmp(localName(name), "Name") == 0)
        a->names.push_back(a->text);
    a->text.clear();
}

void askedText(void *user, const char *text, int length)
{
    ElementsAsked *a = (ElementsAsked *)user;
    if (a->text.size() < 256)
        a->text.append(text, (size_t)length);
}

// Reads the request's literal elements; false when one is not well-formed.
bool readAsked(int size, _XML *any, ElementsAsked *asked)
{
    for (int k = 0; k < size; k++) {
        if (any[k] == nullptr)
            continue;
        XML_Parser p = XML_ParserCreate(nullptr);
        if (p == nullptr)
            return false;
        XML_SetUserData(p, asked);
        XML_SetElementHandler(p, askedStart, askedEnd);
        XML_SetCharacterDataHandler(p, askedText);
        bool ok = XML_Parse(p, any[k], (int)strlen(any[k]), 1) == XML_STATUS_OK;
        XML_ParserFree(p);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string wsprintStatElementData(const char *name, const std::string &content)
{
    if (content.empty())
        return std::string("<wprt:ElementData Name=\"") + name + "\" Valid=\"false\"/>";
    return std::string("<wprt:ElementData Name=\"") + name + "\" Valid=\"true\">" + content + "</wprt:ElementData>";
}

bool wsprintStatRequestedNames(int size, _XML *any, std::vector<std::string> *names)
{
    ElementsAsked asked;
    if (!readAsked(size, any, &asked))
        return false;
    *names = asked.names;
    return true;
}

void wsprintStatStripPrefix(char *out, const char *in)
{
    char *to = out;
    for (const unsigned char *c = (const unsigned char *)in; *c != 0; c++) {
        if (*c == ':')
            to = out;
        else if (*c >= 33 && *c <= 127)
            *to++ = (char)*c;
    }
    *to = '\0';
}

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
                    wsprintStatMarkJobStatusChanged();
                    break;
                }
            return;
        }
        JobSlot *s = u->code >= 2 && u->code <= 5 ? slotOf(u->jobId) : nullptr;
        if (s == nullptr)
            return;
        switch (u->code) {
        case 2:
            copyCut(s->reason, sizeof s->reason, "JobIncoming");
            wsprintStatMarkJobStatusChanged();
            return;
        case 3:
            takeCounters(s, u);
            copyCut(s->state, sizeof s->state, "Processing");
            copyCut(s->reason, sizeof s->reason, "JobPrinting");
            wsprintStatMarkJobStatusChanged();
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

int wsprintStatJobsInUse()
{
    std::lock_guard<std::mutex> l(g_jobsLock);
    int n = 0;
    for (const JobSlot &s : g_slots)
        n += s.inUse ? 1 : 0;
    return n;
}

void wsprintStatSendJobStatusEvent()
{
    JobSlot s;
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        s = g_slots[0]; // one job at a time: it takes the first slot
    }
    char numbers[400];
    snprintf(numbers, sizeof numbers,
             "</wprt:JobStateReason>    </wprt:JobStateReasons>    <wprt:KOctetsProcessed>%u</wprt:KOctetsProcessed>"
             "    <wprt:MediaSheetsCompleted>%u</wprt:MediaSheetsCompleted>    <wprt:NumberOfDocuments>%u"
             "</wprt:NumberOfDocuments>  </wprt:JobStatus></wprt:JobStatusEvent>",
             s.kOctets, s.sheets, s.documents);
    std::string body = "<wprt:JobStatusEvent>  <wprt:JobStatus>    <wprt:JobId>" + std::to_string(s.jobId) +
                       "</wprt:JobId>    <wprt:JobState>" + escaped(s.state) +
                       "</wprt:JobState>    <wprt:JobStateReasons>      <wprt:JobStateReason>" + escaped(s.reason) +
                       numbers;
    wsprintStatSendNotifyEvent("/JobStatusEvent", body.c_str());
}

void wsprintStatSendJobEndStateEvent()
{
    JobSlot s;
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        s = g_lastEnded;
    }
    char numbers[400];
    snprintf(numbers, sizeof numbers,
             "</wprt:JobOriginatingUserName>    <wprt:KOctetsProcessed>%u</wprt:KOctetsProcessed>    "
             "<wprt:MediaSheetsCompleted>%u</wprt:MediaSheetsCompleted>    <wprt:NumberOfDocuments>%u"
             "</wprt:NumberOfDocuments>  </wprt:JobEndState></wprt:JobEndStateEvent>",
             s.kOctets, s.sheets, s.documents);
    std::string body =
        "<wprt:JobEndStateEvent>  <wprt:JobEndState>    <wprt:JobId>" + std::to_string(s.jobId) +
        "</wprt:JobId>    <wprt:JobCompletedState>" + escaped(s.state) +
        "</wprt:JobCompletedState>    <wprt:JobCompletedStateReasons>      <wprt:JobStateReason>" + escaped(s.reason) +
        "</wprt:JobStateReason>    </wprt:JobCompletedStateReasons>    <wprt:JobName>" + escaped(s.jobName) +
        "</wprt:JobName>    <wprt:JobOriginatingUserName>" + escaped(s.userName) + numbers;
    wsprintStatSendNotifyEvent("/JobEndStateEvent", body.c_str());
}
int wsprintStatGetJobElements(struct soap *soap, struct _wprt__GetJobElementsRequest *request,
                              struct _wprt__GetJobElementsResponse *response)
{
    ElementsAsked asked;
    if (response == nullptr || request == nullptr || !readAsked(request->__size, request->__any, &asked) ||
        asked.names.empty()) {
        errnoSet(22);
        return -1;
    }
    char *end = nullptr;
    long id = strtol(asked.jobId.c_str(), &end, 10);
    bool jobStatus = false, printTicket = false, documents = false, vendor = false;
    for (const std::string &name : asked.names) {
        char bare[260];
        wsprintStatStripPrefix(bare, name.c_str());
        jobStatus |= strcmp(bare, "JobStatus") == 0;
        printTicket |= strcmp(bare, "PrintTicket") == 0;
        documents |= strcmp(bare, "Documents") == 0;
        vendor |= strcmp(bare, "VendorSection") == 0;
    }
    std::string status;
    {
        std::lock_guard<std::mutex> l(g_jobsLock);
        JobSlot *s = asked.jobId.empty() || *end != '\0' ? nullptr : slotOf((int32_t)id);
        if (s == nullptr) {
            errnoSet(6);
            return -1;
        }
        char numbers[200];
        snprintf(numbers, sizeof numbers,
                 "<wprt:KOctetsProcessed>%u</wprt:KOctetsProcessed><wprt:MediaSheetsCompleted>%u"
                 "</wprt:MediaSheetsCompleted><wprt:NumberOfDocuments>%u</wprt:NumberOfDocuments>",
                 s->kOctets, s->sheets, s->documents);
        status = "<wprt:JobStatus><wprt:JobId>" + std::to_string(s->jobId) + "</wprt:JobId><wprt:JobState>" +
                 escaped(s->state) + "</wprt:JobState><wprt:JobStateReasons></wprt:JobStateReasons>" + numbers +
                 "</wprt:JobStatus>";
    }
    if (!jobStatus && !printTicket && !documents && !vendor) {
        errnoSet(22);
        return -1;
    }
    std::string xml = "<wprt:JobElements>";
    if (jobStatus)
        xml += wsprintStatElementData("wprt:JobStatus", status);
    if (printTicket)
        xml += wsprintStatElementData("wprt:PrintTicket", "<wprt:PrintTicket></wprt:PrintTicket>");
    if (documents)
        xml += wsprintStatElementData("wprt:Documents",
                                      "<wprt:Documents><wprt:Document><wprt:DocumentDescription>"
                                      "<wprt:Compression>Unknown</wprt:Compression><wprt:Format>Unknown"
                                      "</wprt:Format></wprt:DocumentDescription></wprt:Document>"
                                      "</wprt:Documents>");
    if (vendor)
        xml += wsprintStatElementData("wprt:VendorSection", "");
    xml += "</wprt:JobElements>";
    return wsprintStatAnswerWith(soap, &response->__size, &response->__any, xml);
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
    return wsprintStatAnswerWith(soap, &response->__size, &response->__any, xml);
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
    return wsprintStatAnswerWith(soap, &response->__size, &response->__any, xml);
}
