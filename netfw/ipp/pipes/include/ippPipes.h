/*
 * The pipes between the web server and the IPP task: their names, the 612-byte control
 * message, the data-control words, the 12-byte data message, and createPipes, which the web
 * server's task calls before it announces that it has started (the IPP task only opens them).
 * A small library of its own (netfw_ipp_pipes) that both sides link.
 */
#ifndef IPP_PIPES_H
#define IPP_PIPES_H

#include <stddef.h>
#include <stdint.h>

#define cIppPipeInCtl "/ipp/inCtl"
#define cIppPipeOutCtl "/ipp/outCtl"

const int cIppDataChannels = 10;
const int cIppCtlPipeDepth = 21;
const int cIppCtlMessageSize = 612;
const int cIppDataPipeDepth = 1;
const int cIppDataMessageSize = 12;
const int cIppDataCtlPipeDepth = 21;
const int cIppDataCtlMessageSize = 4;
const int cIppTimerMessageSize = 8;
const int cIppCreateJobTimers = 5;
const uint32_t cIppPort = 631;

// The two control pipes.
struct IppPipeCtl {
    const char *in;
    const char *out;
};
extern const IppPipeCtl cIppPipeCtl;

// The pipes of one data channel.
struct IppDataPipeName {
    uint32_t channel; // 1 to 10
    const char *inData;
    const char *outData;
    const char *inCtl;
    const char *outCtl;
};
extern const IppDataPipeName cDataPipes[cIppDataChannels];

struct IppTimerPipe {
    const char *name;
    uint32_t inUse;
};
extern IppTimerPipe cjTimerPipe[cIppCreateJobTimers];
#define cIppTimerPrintJob "/ipp/timer/printjob"
#define cIppTimerPrintUri "/ipp/timer/printuri"

// Control commands.
enum : uint32_t {
    cIppCmdListen = 1,
    cIppCmdListening = 2,
    cIppCmdUnlisten = 3,
    cIppCmdUnlistened = 4,
    cIppCmdNewConnection = 5,
    cIppCmdNewConnectionAnswer = 6,
    cIppCmdFreeChannel = 7,
    cIppCmdChannelFreed = 8,
    cIppCmdReset = 9,
};

// Results of a control command.
enum : int32_t {
    cIppCtlOk = 0,
    cIppCtlListenFailed = -1,
    cIppCtlNotListening = -3,
    cIppCtlNoPipes = -4,
};

// The control message, the same layout both ways; integers in the processor's order.
struct IppCtlCommand {
    uint32_t command;
    uint32_t pipes; // address of the channel's row of cDataPipes
    char path[132];
    uint32_t port;
    int32_t result;
    struct {
        uint8_t family; // of the local address: 1 IPv4, 2 IPv6
        char local[128];
        char client[131];
    } clientAddress;
    char userAgent[128];
    char host[65];
    char date[11];
};
static_assert(sizeof(IppCtlCommand) == 612, "a control message is 612 bytes");
static_assert(offsetof(IppCtlCommand, pipes) == 4, "pipe row at 4");
static_assert(offsetof(IppCtlCommand, path) == 8, "path at 8");
static_assert(offsetof(IppCtlCommand, port) == 140, "port at 140");
static_assert(offsetof(IppCtlCommand, result) == 144, "result at 144");
static_assert(offsetof(IppCtlCommand, clientAddress) == 148, "client address record at 148");
static_assert(offsetof(IppCtlCommand, clientAddress.local) == 149, "local address text at 149");
static_assert(offsetof(IppCtlCommand, clientAddress.client) == 277, "client address text at 277");
static_assert(offsetof(IppCtlCommand, userAgent) == 408, "User-Agent at 408");
static_assert(offsetof(IppCtlCommand, host) == 536, "Host at 536");
static_assert(offsetof(IppCtlCommand, date) == 601, "Date at 601");

// Data-control words.
enum IppDataCommand : uint32_t {
    cIppDataStart = 1,
    cIppDataReady = 2,
    cIppDataClosing = 3,
    cIppDataGoOn = 4,
    cIppDataAbort = 5,
};

// One piece of a request body or a response; a null buffer of length 0 ends it. The buffer
// belongs to the receiver once the message is written.
struct IppDataMessage {
    uint32_t buffer;
    uint32_t length;
    uint32_t flags; // always 0
};
static_assert(sizeof(IppDataMessage) == 12, "a data message is 12 bytes");

// 1 while IPP is enabled; the web server reads it after a network restart.
extern "C" uint8_t IPPStateForEWS;

// Creates every pipe of the bridge; creation results are not checked.
extern "C" void createPipes(void);

// The row of a channel (1 to 10), or null.
const IppDataPipeName *ippDataPipesOf(uint32_t channel);

// The socket of the HTTP connection that carries a channel (1 to 10), 0 while the channel is
// not busy and reserved. The web server publishes it (0 clears it); any task may read it.
extern "C" void ippPublishChannelSocket(uint32_t channel, int socket);
extern "C" int getNetFdByChannel(uint32_t channel);

// The web server's semaphore that the IPP task gives once it has ended a channel on the
// closing word; the web server sets it at its start.
extern "C" void ippSetClosingSemaphore(void *semaphore);
extern "C" void ippGiveClosingSemaphore(void);

#endif
