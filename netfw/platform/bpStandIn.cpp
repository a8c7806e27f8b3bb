// Stand-in for the backplane link's exception services: keeps what would reach the printer.
// Mode 1 would stop the card for good; here the calling task waits for ever instead, which
// is all the caller can observe.
#include <pthread.h>
#include <time.h>

#include <mutex>

#include "bpLib.h"
#include "vslPending.h"

namespace {
// Built at first use and never destroyed: firmware objects have no constructors of their own
// run at load.
struct Record {
    std::mutex lock;
    std::vector<std::string> pages;
    std::vector<BpStandInException> exceptions;
    uint32_t format[3] = {};
};
Record &rec()
{
    static Record *r = new Record;
    return *r;
}
} // namespace

extern "C" {

int bpPrintException(const char *text, int length, uint16_t, int)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().pages.emplace_back(text != nullptr && length > 0 ? std::string(text, (size_t)length) : std::string());
    return 0;
}

int bpHandleException(uint32_t error, int mode)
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

// Weak: the backplane data store serves the real values.
__attribute__((weak)) void bpGetPeriphFormatValues(int, uint32_t *language, uint32_t *flags, uint32_t *extended)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    if (language != nullptr)
        *language = rec().format[0];
    if (flags != nullptr)
        *flags = rec().format[1];
    if (extended != nullptr)
        *extended = rec().format[2];
}

} // extern "C"

std::vector<std::string> bpStandInPages()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    return rec().pages;
}

std::vector<BpStandInException> bpStandInExceptions()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    return rec().exceptions;
}

void bpStandInReset()
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().pages.clear();
    rec().exceptions.clear();
}

void bpStandInSetFormatValues(uint32_t language, uint32_t flags, uint32_t extended)
{
    std::lock_guard<std::mutex> hold(rec().lock);
    rec().format[0] = language;
    rec().format[1] = flags;
    rec().format[2] = extended;
}

bool bpStandInWaitExceptions(size_t count, int ms)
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
