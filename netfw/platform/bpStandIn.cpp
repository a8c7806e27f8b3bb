// Stand-in for the backplane link's exception services: keeps what would reach the printer.
// Mode 1 would stop the card for good; here the calling task waits for ever instead, which
// is all the caller can observe.
#include <pthread.h>
#include <time.h>

#include <mutex>

#include "bpLib.h"
#include "vslPending.h"

namespace {
std::mutex gLock;
std::vector<std::string> gPages;
std::vector<BpStandInException> gExceptions;
uint32_t gFormat[3];
}  // namespace

extern "C" {

int bpPrintException(const char *text, int length, uint16_t, int)
{
    std::lock_guard<std::mutex> hold(gLock);
    gPages.emplace_back(text != nullptr && length > 0 ? std::string(text, (size_t)length) : std::string());
    return 0;
}

int bpHandleException(uint32_t error, int mode)
{
    {
        std::lock_guard<std::mutex> hold(gLock);
        gExceptions.push_back({error & 0xffffu, mode});
    }
    if (mode == 1)
        for (;;)
            taskDelay(0x7fffffff);
    return 0;
}

void bpGetPeriphFormatValues(int, uint32_t *language, uint32_t *flags, uint32_t *extended)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (language != nullptr)
        *language = gFormat[0];
    if (flags != nullptr)
        *flags = gFormat[1];
    if (extended != nullptr)
        *extended = gFormat[2];
}

}  // extern "C"

std::vector<std::string> bpStandInPages()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gPages;
}

std::vector<BpStandInException> bpStandInExceptions()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gExceptions;
}

void bpStandInReset()
{
    std::lock_guard<std::mutex> hold(gLock);
    gPages.clear();
    gExceptions.clear();
}

void bpStandInSetFormatValues(uint32_t language, uint32_t flags, uint32_t extended)
{
    std::lock_guard<std::mutex> hold(gLock);
    gFormat[0] = language;
    gFormat[1] = flags;
    gFormat[2] = extended;
}

bool bpStandInWaitExceptions(size_t count, int ms)
{
    for (int k = 0; k <= ms; k += 5) {
        {
            std::lock_guard<std::mutex> hold(gLock);
            if (gExceptions.size() >= count)
                return true;
        }
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}
