// The bridge pipes between the web server and the IPP task.
#include "ippPipes.h"

#include <atomic>

#include "msgQLib.h"
#include "vslSemLib.h"

const IppPipeCtl cIppPipeCtl = {cIppPipeInCtl, cIppPipeOutCtl};

#define CHANNEL(n)                                                                \
    {                                                                             \
        n, "/ipp/inData" #n, "/ipp/outData" #n, "/ipp/inCtl" #n, "/ipp/outCtl" #n \
    }
const IppDataPipeName cDataPipes[cIppDataChannels] = {CHANNEL(1), CHANNEL(2), CHANNEL(3), CHANNEL(4), CHANNEL(5),
                                                      CHANNEL(6), CHANNEL(7), CHANNEL(8), CHANNEL(9), CHANNEL(10)};

IppTimerPipe cjTimerPipe[cIppCreateJobTimers] = {{"/ipp/timer/createjob1", 0},
                                                 {"/ipp/timer/createjob2", 0},
                                                 {"/ipp/timer/createjob3", 0},
                                                 {"/ipp/timer/createjob4", 0},
                                                 {"/ipp/timer/createjob5", 0}};

uint8_t IPPStateForEWS;

void createPipes(void)
{
    pipeDevCreate(cIppPipeCtl.in, cIppCtlPipeDepth, cIppCtlMessageSize);
    pipeDevCreate(cIppPipeCtl.out, cIppCtlPipeDepth, cIppCtlMessageSize);
    for (const IppDataPipeName &row : cDataPipes) {
        pipeDevCreate(row.inData, cIppDataPipeDepth, cIppDataMessageSize);
        pipeDevCreate(row.outData, cIppDataPipeDepth, cIppDataMessageSize);
        pipeDevCreate(row.inCtl, cIppDataCtlPipeDepth, cIppDataCtlMessageSize);
        pipeDevCreate(row.outCtl, cIppDataCtlPipeDepth, cIppDataCtlMessageSize);
    }
    for (const IppTimerPipe &t : cjTimerPipe)
        pipeDevCreate(t.name, 1, cIppTimerMessageSize);
    pipeDevCreate(cIppTimerPrintJob, 1, cIppTimerMessageSize);
    pipeDevCreate(cIppTimerPrintUri, 1, cIppTimerMessageSize);
}

const IppDataPipeName *ippDataPipesOf(uint32_t channel)
{
    for (const IppDataPipeName &row : cDataPipes)
        if (row.channel == channel)
            return &row;
    return nullptr;
}

namespace {
std::atomic<int> g_channelSocket[cIppDataChannels];
std::atomic<void *> g_closingSemaphore{nullptr};
} // namespace

void ippPublishChannelSocket(uint32_t channel, int socket)
{
    if (channel >= 1 && channel <= (uint32_t)cIppDataChannels)
        g_channelSocket[channel - 1].store(socket > 0 ? socket : 0);
}

int getNetFdByChannel(uint32_t channel)
{
    if (channel < 1 || channel > (uint32_t)cIppDataChannels)
        return 0;
    return g_channelSocket[channel - 1].load();
}

void ippSetClosingSemaphore(void *semaphore) { g_closingSemaphore.store(semaphore); }

void ippGiveClosingSemaphore(void)
{
    void *s = g_closingSemaphore.load();
    if (s != nullptr)
        semGive((SEM_ID)s);
}
