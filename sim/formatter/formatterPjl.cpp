// The printer's PJL side on the IPP channel: USTATUS JOB replies on the back channel for a job
// that asked for them, and the job-state change at its end.
#include <stdio.h>
#include <string.h>

#include "formatter.h"

namespace formatter {

namespace {

constexpr size_t kHeadLimit = 8192;
constexpr uint8_t kPgpJobStatus = 16;

const char *wordText(PjlStatusWord w)
{
    switch (w) {
    case PjlStart: return "START\r\n";
    case PjlEndWord: return "END\r\n";
    case PjlCanceledWord: return "CANCELED\r\n";
    case PjlFailedWord: return "FAILED\r\nRESULT=1\r\n";
    case PjlUnprintableWord: return "FAILED\r\nRESULT=2\r\n";
    }
    return "";
}

// The quoted NAME of the "@PJL JOB" line, or empty.
std::string jobName(const std::string &head)
{
    size_t at = head.find("@PJL JOB NAME=\"");
    if (at == std::string::npos)
        return "";
    at += 15;
    size_t end = head.find('"', at);
    return end == std::string::npos ? "" : head.substr(at, end - at);
}

} // namespace

bool Formatter::postPjl(uint16_t channel, PjlStatusWord word, bool split)
{
    char reply[512];
    int n;
    uint32_t cardJob;
    {
        std::lock_guard<std::mutex> hold(pjlLock_);
        if (!pjlJob_.on)
            return false;
        n = snprintf(reply, sizeof reply, "@PJL USTATUS JOB\r\n%sNAME=\"%s\"\r\nID=%u\r\n\f", wordText(word),
                     pjlJob_.name.c_str(), (unsigned)pjlJob_.id);
        cardJob = pjlJob_.cardJob;
    }
    if (n <= 0 || n >= (int)sizeof reply)
        return false;
    // Back-channel data names the card's job.
    if (!split)
        return sendBackChannel(channel, reply, (uint32_t)n, 0, cardJob) != 0;
    int half = n / 2;
    return sendBackChannel(channel, reply, (uint32_t)half, 0, cardJob) != 0 &&
           sendBackChannel(channel, reply + half, (uint32_t)(n - half), 0, cardJob) != 0;
}

bool Formatter::sendPjlStatus(PjlStatusWord word) { return postPjl(kIppChannel, word, false); }

uint32_t Formatter::pjlJobId()
{
    std::lock_guard<std::mutex> hold(pjlLock_);
    return pjlJob_.id;
}

void Formatter::pjlSide(uint16_t channel, const uint8_t *data, uint32_t length, bool end, uint32_t jobId)
{
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(pjlLock_);
        PjlJob &j = pjlJob_;
        // A buffer of another card job starts a job of its own (the end of the one before may
        // come later than the new job's first data).
        if (data != nullptr && length > 0 && j.cardJob != jobId) {
            j = PjlJob();
            j.cardJob = jobId;
        }
        if (data != nullptr && length > 0) {
            j.pages += formFeedCount(data, length);
            if (!j.on && j.head.size() < kHeadLimit) {
                j.head.append((const char *)data, length < kHeadLimit ? length : kHeadLimit);
                std::string name = jobName(j.head);
                if (j.head.find("@PJL USTATUS JOB=ON") != std::string::npos && !name.empty()) {
                    j.on = true;
                    j.name = name;
                    j.id = ++pjlNextId_;
                    j.cardJob = jobId;
                    started = options_.pjlReplies;
                }
            }
        }
    }
    if (started && !options_.pjlStartAtEnd)
        postPjl(channel, PjlStart, options_.pjlSplit);
    if (!end)
        return;
    bool on;
    uint32_t pages;
    {
        std::lock_guard<std::mutex> hold(pjlLock_);
        if (pjlJob_.cardJob != jobId)
            return; // the end of a job whose successor has begun
        on = pjlJob_.on;
        pages = pjlJob_.pages > 0 ? pjlJob_.pages : 1;
    }
    static const PjlStatusWord kEndWords[] = {PjlEndWord, PjlEndWord, PjlCanceledWord, PjlFailedWord,
                                              PjlUnprintableWord};
    const bool startAtEnd = on && options_.pjlReplies && options_.pjlStartAtEnd;
    if (startAtEnd && !options_.pjlStartAfterJobState)
        postPjl(channel, PjlStart, options_.pjlSplit);
    if (on && options_.pjlReplies && options_.pjlEnd != Options::PjlNone)
        postPjl(channel, kEndWords[options_.pjlEnd], false);
    if (on && options_.reportJobState)
        postRequest(kPgpJobStatus, 6, nullptr, 0, jobId, pages);
    if (startAtEnd && options_.pjlStartAfterJobState)
        postPjl(channel, PjlStart, options_.pjlSplit);
    std::lock_guard<std::mutex> hold(pjlLock_);
    pjlJob_ = PjlJob();
}

} // namespace formatter
