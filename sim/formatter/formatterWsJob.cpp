// The printer's side of the web services' jobs: the job is named by the number its PJL JOB
// NAME and EOJ NAME lines end in, and reported by it on the card's job-state key.
#include <stdlib.h>
#include <string.h>

#include "formatter.h"

namespace formatter {

namespace {

constexpr uint8_t kPgpJobStatus = 16;
constexpr size_t kTail = 256;

// The number a quoted name ends in, after the line's word ("@PJL EOJ NAME", "@PJL JOB NAME").
bool numberAfter(const std::string &text, const char *word, uint32_t *number)
{
    size_t at = text.find(word);
    if (at == std::string::npos)
        return false;
    size_t open = text.find('"', at);
    size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    size_t digits = close;
    while (digits > open + 1 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
        digits--;
    if (digits == close)
        return false;
    *number = (uint32_t)strtoul(text.substr(digits, close - digits).c_str(), nullptr, 10);
    return true;
}

} // namespace

uint32_t formFeedCount(const uint8_t *data, uint32_t length)
{
    uint32_t count = 0;
    const uint8_t *end = data + length;
    for (const uint8_t *p = data; p < end && (p = (const uint8_t *)memchr(p, '\f', (size_t)(end - p))) != nullptr; p++)
        count++;
    return count;
}

void Formatter::wsJobSide(const uint8_t *data, uint32_t length, bool end)
{
    uint32_t report = 0, pages = 0;
    uint8_t code = 0;
    {
        std::lock_guard<std::mutex> hold(pjlLock_);
        WsJob &j = wsJob_;
        if (data != nullptr && length > 0) {
            j.pages += formFeedCount(data, length);
            // Only the PJL lines matter: the tail of the last buffer and the head of this one,
            // and the end of this one.
            size_t head = length < kTail ? length : kTail;
            std::string window = j.tail + std::string((const char *)data, head);
            if (length > kTail)
                window += std::string((const char *)data + length - kTail, kTail);
            uint32_t n = 0;
            if (!j.named && numberAfter(window, "@PJL JOB NAME", &n)) {
                j.named = true;
                j.number = n;
                if (options_.wsCancelAtDevice) {
                    report = n;
                    code = 3;
                }
            }
            if (numberAfter(window, "@PJL EOJ NAME", &n)) {
                j.ended = true;
                j.endNumber = n;
            }
            j.tail = window.size() > kTail ? window.substr(window.size() - kTail) : window;
        }
        if (end) {
            if (j.ended && !options_.wsSilent && !options_.wsCancelAtDevice) {
                report = j.endNumber;
                code = 6;
                pages = j.pages > 0 ? j.pages : 1;
            }
            j = WsJob();
        }
        if (code != 0)
            wsReports_.push_back({report, code});
    }
    if (code != 0)
        postRequest(kPgpJobStatus, code, nullptr, 0, report, pages);
}

std::vector<std::pair<uint32_t, uint8_t>> Formatter::wsReports()
{
    std::lock_guard<std::mutex> hold(pjlLock_);
    return wsReports_;
}

size_t Formatter::wsHeldBuffers()
{
    std::lock_guard<std::mutex> hold(lock_);
    return wsHeld_.size();
}

size_t Formatter::wsTakeData(size_t count)
{
    std::vector<uint32_t> lend;
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = count < wsHeld_.size() ? count : wsHeld_.size();
        lend.assign(wsHeld_.begin(), wsHeld_.begin() + (long)n);
        wsHeld_.erase(wsHeld_.begin(), wsHeld_.begin() + (long)n);
    }
    size_t lent = 0;
    for (uint32_t address : lend)
        lent += lendSpoolBuffer(address, kWebServicesChannel) ? 1 : 0;
    return lent;
}

} // namespace formatter
