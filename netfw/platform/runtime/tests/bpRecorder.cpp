#include "bpRecorder.h"

#include <time.h>

#include <mutex>

#include "lmLib.h"
#include "vslTaskLib.h"

namespace {

struct Record {
    std::mutex lock;
    std::vector<std::string> pages;
    std::vector<BpRecordedException> exceptions;
    uint32_t format[3] = {};
};
Record &rec()
{
    static Record *r = new Record;
    return *r;
}

int printException(const char *text, int length, uint16_t, int)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().pages.emplace_back(text != nullptr && length > 0 ? std::string(text, (size_t)length) : std::string());
    return 0;
}

// Mode 1 stops the card: the calling task waits for ever.
int handleException(uint32_t error, int mode)
{
    {
        std::lock_guard<std::mutex> hold(rec().lock);
        rec().exceptions.push_back({error & 0xffffu, mode});
    }
    if (mode == 1)
        for (;;)
            taskDelay(0x7fffffff);
    return 0;
}

void formatValues(int, uint32_t *language, uint32_t *flags, uint32_t *extended)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    *language = rec().format[0];
    *flags = rec().format[1];
    *extended = rec().format[2];
}

} // namespace

void bpRecorderConnect()
{
    static const LmConnections recorder = {formatValues, printException, handleException, nullptr,
                                           nullptr,      nullptr,        nullptr};
    lmConnect(&recorder);
}

std::vector<std::string> bpRecorderPages()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    return rec().pages;
}

std::vector<BpRecordedException> bpRecorderExceptions()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    return rec().exceptions;
}

void bpRecorderReset()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().pages.clear();
    rec().exceptions.clear();
}

void bpRecorderSetFormatValues(uint32_t language, uint32_t flags, uint32_t extended)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().format[0] = language;
    rec().format[1] = flags;
    rec().format[2] = extended;
}

bool bpRecorderWaitExceptions(size_t count, int ms)
{
    for (int k = 0; k <= ms; k += 5) {
        {
            std::lock_guard<std::mutex> hold(rec().lock);
            if (rec().exceptions.size() >= count)
                return true;
        }
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}
