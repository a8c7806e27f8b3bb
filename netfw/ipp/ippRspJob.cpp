// The job group of responses: the job description and job template attributes of a job, its
// media-col and overrides, a fax job's destination statuses, and the responses of Cancel-Job,
// Get-Job-Attributes and Get-Jobs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ippJobTicket.h"
#include "ippOpQuery.h"

namespace {

bool bit(uint32_t word, int n) { return (word >> n) & 1u; }

// A date the printer did not give (its month octet 0) is no IPP dateTime: it is left out.
bool validDate(const uint8_t date[11]) { return date[2] >= 1 && date[2] <= 12; }

void setMember(ipp_col_member_struct &m, const char *name, uint32_t tag)
{
    snprintf(m.name, sizeof m.name, "%s", name);
    m.valueTag = tag;
}

void intMember(ipp_col_struct &c, const char *name, uint32_t tag, int32_t value)
{
    ipp_col_member_struct &m = c.member[c.count++];
    setMember(m, name, tag);
    m.value.integer = value;
}

void textMember(ipp_col_struct &c, const char *name, uint32_t tag, const char *value)
{
    ipp_col_member_struct &m = c.member[c.count++];
    setMember(m, name, tag);
    snprintf(m.value.text, sizeof m.value.text, "%s", value != nullptr ? value : "");
}

void colMember(ipp_col_struct &c, const char *name, ipp_col_struct *value)
{
    ipp_col_member_struct &m = c.member[c.count++];
    setMember(m, name, 0x34);
    m.value.collection = value;
}

const char *sidesKeyword(int32_t sides, int32_t binding)
{
    if (sides == 1)
        return "one-sided";
    if (sides == 2 && binding == 1)
        return "two-sided-long-edge";
    if (sides == 2 && binding == 2)
        return "two-sided-short-edge";
    return nullptr;
}

} // namespace

bool ippNameIsAscii(const name_t &name)
{
    uint32_t n = name.length > sizeof name.text ? (uint32_t)sizeof name.text : name.length;
    for (uint32_t k = 0; k < n; k++)
        if ((uint8_t)name.text[k] >= 0x80)
            return false;
    return true;
}

/* ---- the job description */

void IppResponse::ipp_Bld_Supp_Job_Desc(uint32_t mask, const jobs &r, bool faxOut)
{
    IppRspEncoder &e = encoder_;
    if (mask == 0)
        return;
    if (bit(mask, 0))
        e.ipp_Bld_Str_Attrib(0x45, "job-uri", r.jobUri, true);
    if (bit(mask, 1))
        e.ipp_Bld_Num_Attrib(0x21, "job-id", r.jobId, true);
    if (bit(mask, 2))
        e.ipp_Bld_Str_Attrib(0x45, "job-printer-uri", r.jobPrinterUri, true);
    if (bit(mask, 4))
        e.ipp_Bld_Name_Attrib("en", "job-name", r.jobName, true);
    if (bit(mask, 5))
        e.ipp_Bld_Name_Attrib("en", "job-originating-user-name", r.originatingUserName, true);
    if (bit(mask, 6))
        e.ipp_Bld_Num_Attrib(0x23, "job-state", r.jobState, true);
    if (bit(mask, 7))
        e.ipp_Bld_Str_Attrib(0x44, "job-state-reasons", r.jobStateReason, true);
    if (bit(mask, 11))
        e.ipp_Bld_Num_Attrib(0x21, "time-at-creation", (int32_t)r.timeAtCreation, true);
    if (bit(mask, 12))
        e.ipp_Bld_Num_Attrib(0x21, "time-at-processing", (int32_t)r.timeAtProcessing, true);
    if (bit(mask, 13))
        e.ipp_Bld_Num_Attrib(0x21, "time-at-completed", (int32_t)r.timeAtCompleted, true);
    if (bit(mask, 14))
        e.ipp_Bld_Num_Attrib(0x21, "job-printer-up-time", (int32_t)r.printerUpTime, true);
    if (!faxOut) {
        if (bit(mask, 24))
            e.ipp_Bld_Num_Attrib(0x21, "job-impressions-completed", r.impressionsCompleted, true);
        if (bit(mask, 21)) {
            if (r.impressions == -1)
                e.ipp_Bld_Unsupp_Attrib(0x13, "job-impressions");
            else
                e.ipp_Bld_Num_Attrib(0x21, "job-impressions", r.impressions, true);
        }
        if (bit(mask, 25))
            e.ipp_Bld_Num_Attrib(0x21, "job-media-sheets-completed",
                                 r.mediaSheetsCompleted == -1 ? 0 : r.mediaSheetsCompleted, true);
    }
    if (bit(mask, 26))
        e.ipp_Bld_Str_Attrib(0x47, "attributes-charset", r.charset == 2 ? "us-ascii" : "utf-8", true);
    if (bit(mask, 27))
        e.ipp_Bld_Str_Attrib(0x48, "attributes-natural-language", r.naturalLanguage, true);
    if (bit(mask, 9))
        e.ipp_Bld_Num_Attrib(0x21, "number-of-documents", r.numberOfDocuments, true);
    if ((bit(mask, 2) || bit(mask, 28)) && !faxOut)
        e.ipp_Bld_Str_Attrib(0x41, "job-document-access-error", r.documentAccessError, true);
    if (bit(mask, 1) || bit(mask, 28))
        e.ipp_Bld_Str_Attrib(0x45, "job-uuid", r.jobUuid, true);
    if (bit(mask, 15) && validDate(r.dateTimeAtCreation))
        e.ipp_Bld_Date_Attrib(0x31, "date-time-at-creation", r.dateTimeAtCreation, true);
    if (bit(mask, 16) && validDate(r.dateTimeAtProcessing))
        e.ipp_Bld_Date_Attrib(0x31, "date-time-at-processing", r.dateTimeAtProcessing, true);
    if (bit(mask, 17) && r.dateTimeAtCompleted[0] != 0 && validDate(r.dateTimeAtCompleted))
        e.ipp_Bld_Date_Attrib(0x31, "date-time-at-completed", r.dateTimeAtCompleted, true);
    if ((bit(mask, 3) || bit(mask, 28)) && faxOut)
        ipp_Bld_Dest_Stat_Col(r);
}

void IppResponse::ipp_Bld_Dest_Stat_Col(const jobs &r)
{
    ipp_col_struct *c = (ipp_col_struct *)calloc(1, sizeof(ipp_col_struct));
    if (c == nullptr)
        return;
    char uri[80];
    snprintf(uri, sizeof uri, "tel:%s", r.ticket != nullptr ? r.ticket->ticket->faxNumber : "");
    textMember(*c, "destination-uri", 0x45, uri);
    intMember(*c, "images-completed", 0x21, r.impressionsCompleted);
    intMember(*c, "transmission-status", 0x23, r.jobState);
    encoder_.ipp_Bld_Col_Attrib("destination-statuses", *c, true);
    free(c);
}

/* ---- the job template */

void IppResponse::ipp_Bld_Job_Temp(const jobs &r, bool faxOut, bool loopback)
{
    if (r.ticket == nullptr || r.ticket->ticket == nullptr)
        return;
    const IppJobTicket::IppJobTicketStruct &t = *r.ticket->ticket;
    uint32_t w = r.ticket->suppliedJobTemplate;
    IppRspEncoder &e = encoder_;
    if (w == 0)
        return;
    if (bit(w, 4))
        e.ipp_Bld_Num_Attrib(0x21, "copies", t.copies, true);
    if (bit(w, 5) && t.finishings != nullptr && t.finishings->size() > 0)
        e.ipp_Bld_Num_Attrib(0x23, "finishings", (int32_t)(*t.finishings)[t.finishings->size() - 1], true);
    const char *sides = sidesKeyword(t.sides, t.binding);
    if (bit(w, 7) && sides != nullptr)
        e.ipp_Bld_Str_Attrib(0x44, "sides", sides, true);
    if (bit(w, 3) && (t.collate == 0 || t.collate == 1))
        e.ipp_Bld_Str_Attrib(
            0x44, "multiple-document-handling",
            t.collate == 0 ? "separate-documents-uncollated-copies" : "separate-documents-collated-copies", true);
    if (bit(w, 9))
        e.ipp_Bld_Num_Attrib(0x23, "orientation-requested", t.orientation, true);
    if (bit(w, 11)) {
        int32_t dpi = t.resolution == 300 || t.resolution == 600 || t.resolution == 1200 ? t.resolution : -1;
        e.ipp_Bld_Resolution_Attrib(0x32, "printer-resolution", dpi, dpi, 3, true);
    }
    if (bit(w, 12))
        e.ipp_Bld_Num_Attrib(0x23, "print-quality", t.printQuality, true);
    if (bit(w, 13))
        e.ipp_Bld_Str_Attrib(0x44, "output-bin", t.outputBin, true);
    if (bit(w, 18) && (t.colorMode == 1 || t.colorMode == 2))
        e.ipp_Bld_Str_Attrib(0x44, "print-color-mode", t.colorMode == 2 ? "color" : "monochrome", true);
    if (bit(w, 23))
        e.ipp_Bld_Str_Attrib(0x44, "print-scaling", t.printScaling, true);
    if (bit(w, 6)) {
        int32_t lower = 0, upper = 0;
        if (t.pageRanges != nullptr && t.pageRanges->size() > 0) {
            const ipp_rangeofinteger_t &last = (*t.pageRanges)[t.pageRanges->size() - 1];
            lower = last.lower;
            upper = last.upper;
        }
        e.ipp_Bld_Num_Range_Attrib(0x33, "page-ranges", lower, upper, true);
    }
    if (bit(w, 10) && t.paper != nullptr)
        e.ipp_Bld_Str_Attrib(0x44, "media", t.paper, true);
    if (bit(w, 16) && t.mediaType != nullptr)
        e.ipp_Bld_Str_Attrib(0x44, "media-type", t.mediaType, true);
    if (bit(w, 17) && t.mediaSource[0] != 0)
        e.ipp_Bld_Str_Attrib(0x44, "media-source", t.mediaSource, true);
    if (bit(w, 14))
        ipp_Bld_Media_Col(*r.ticket, faxOut, loopback);
    if (bit(w, 26))
        ipp_Bld_Overrides_Col(*r.ticket);
}

void IppResponse::ipp_Bld_Media_Col(const IppJobTicket &ticket, bool faxOut, bool loopback)
{
    const IppJobTicket::IppJobTicketStruct &t = *ticket.ticket;
    ipp_col_struct *c = (ipp_col_struct *)calloc(2, sizeof(ipp_col_struct));
    if (c == nullptr)
        return;
    ipp_col_struct &size = c[1];
    intMember(size, "x-dimension", 0x21, t.mediaSizeX);
    intMember(size, "y-dimension", 0x21, t.mediaSizeY);
    if (loopback)
        textMember(size, "media-size-name", 0x42, t.paper);
    colMember(c[0], "media-size", &size);
    intMember(c[0], "media-top-margin", 0x21, t.marginTop);
    intMember(c[0], "media-bottom-margin", 0x21, t.marginBottom);
    intMember(c[0], "media-left-margin", 0x21, t.marginLeft);
    intMember(c[0], "media-right-margin", 0x21, t.marginRight);
    if (!faxOut) {
        textMember(c[0], "media-source", 0x44, t.mediaSource[0] != 0 ? t.mediaSource : "auto");
        textMember(c[0], "media-type", 0x42, t.mediaType != nullptr ? t.mediaType : "plain");
        intMember(c[0], "duplex-supported", 0x21, t.sides == 1 ? 0 : 1);
    }
    encoder_.ipp_Bld_Col_Attrib("media-col", c[0], true);
    free(c);
}

void IppResponse::ipp_Bld_Overrides_Col(const IppJobTicket &ticket)
{
    const IppJobTicket::IppJobTicketStruct &t = *ticket.ticket;
    // One value, its media-col and that one's media-size.
    ipp_col_struct *c = (ipp_col_struct *)calloc(3, sizeof(ipp_col_struct));
    if (c == nullptr)
        return;
    bool first = true;
    for (int k = 0; k < IppJobTicket::cOverrides; k++) {
        const IppJobTicket::PageOverride &o = t.overrides[k];
        if (o.ranges[0].lower == 0)
            continue;
        memset(c, 0, 3 * sizeof(ipp_col_struct));
        ipp_col_member_struct &pages = c[0].member[c[0].count++];
        setMember(pages, "pages", 0x33);
        for (int n = 0; n < IppJobTicket::cOverrideRanges; n++) {
            pages.value.range[n][0] = o.ranges[n].lower;
            pages.value.range[n][1] = o.ranges[n].upper;
        }
        if (o.paper != nullptr)
            textMember(c[0], "media", 0x44, o.paper);
        if (o.mediaSource[0] != 0 || o.mediaType != nullptr || o.mediaSizeX != 0) {
            if (o.mediaSource[0] != 0)
                textMember(c[1], "media-source", 0x44, o.mediaSource);
            if (o.mediaType != nullptr)
                textMember(c[1], "media-type", 0x44, o.mediaType);
            if (o.mediaSizeX != 0 && o.mediaSizeY != 0) {
                intMember(c[2], "x-dimension", 0x21, o.mediaSizeX);
                intMember(c[2], "y-dimension", 0x21, o.mediaSizeY);
                colMember(c[1], "media-size", &c[2]);
            }
            colMember(c[0], "media-col", &c[1]);
        }
        encoder_.ipp_Bld_Col_Attrib("overrides", c[0], first);
        first = false;
    }
    free(c);
}

/* ---- the responses */

int IppResponse::build(IppOpCancelJob &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    if (op.validated == 1 && op.unsuppOpAttribs != 0) {
        encoder_.ipp_Bld_Delim_Tag(0x05);
        encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_OPERATION, op.unsuppOpAttribs, "", op.getReq().rec.jobName);
    }
    return built(encoder_.finish(rsp));
}

namespace {

// The unsupported job-name and job-originating-user-name with their values.
void unsupportedNames(IppRspEncoder &e, uint32_t bits, const jobs &record)
{
    if (bits & cIppJobNameBit)
        e.ipp_Bld_Name_Attrib("en", "job-name", record.jobName, true);
    if (bits & cIppJobUserNameBit)
        e.ipp_Bld_Name_Attrib("en", "job-originating-user-name", record.originatingUserName, true);
}

} // namespace

int IppResponse::build(IppOpGetJobAttrib &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    if (op.validated == 1 && op.rsp.status < 3) {
        if (op.unsuppJobAttribs != 0) {
            encoder_.ipp_Bld_Delim_Tag(0x05);
            unsupportedNames(encoder_, op.unsuppJobAttribs, op.record);
        }
        bool faxOut = op.connection.getServiceType() == cIppServiceFaxOut;
        encoder_.ipp_Bld_Delim_Tag(0x02);
        ipp_Bld_Supp_Job_Desc(op.attribMask, op.record, faxOut);
        if (op.withTemplate)
            ipp_Bld_Job_Temp(op.record, faxOut, op.connection.clientKind == IppClientKind::Loopback);
    }
    return built(encoder_.finish(rsp));
}

int IppResponse::build(IppOpGetJobs &op)
{
    ipp_rsp rsp;
    if (!open(op, rsp))
        return -1;
    if (op.validated == 1) {
        if (op.unsuppOpAttribs != 0 || op.unsuppJobAttribs != 0) {
            encoder_.ipp_Bld_Delim_Tag(0x05);
            if (op.unsuppOpAttribs != 0)
                encoder_.ipp_Bld_Unsupp_Attribs(IPP_GRP_OPERATION, op.unsuppOpAttribs, op.refusedWhichJobs,
                                                op.getReq().rec.jobName);
            unsupportedNames(encoder_, op.unsuppJobAttribs, op.record);
        }
        if (op.rsp.status < 3 && op.withJobs && op.selected != nullptr) {
            bool faxOut = op.connection.getServiceType() == cIppServiceFaxOut;
            bool loopback = op.connection.clientKind == IppClientKind::Loopback;
            for (IppJob **p = op.selected->begin(); p != op.selected->end(); p++) {
                // The first job's record has served the unsupported group; the task's stack is
                // too small for another record.
                jobs &record = op.record;
                memset(&record, 0, sizeof record);
                uint32_t mask = op.attribMask;
                (*p)->getAttributes(mask, record);
                encoder_.ipp_Bld_Delim_Tag(0x02);
                ipp_Bld_Supp_Job_Desc(mask, record, faxOut);
                if (op.withTemplate)
                    ipp_Bld_Job_Temp(record, faxOut, loopback);
            }
        }
    }
    return built(encoder_.finish(rsp));
}
