// The test as the web server on one data channel's four pipes: the start word, the request
// body as data messages and its end, and the response read piece by piece as the IPP task
// sends it, with the task's cycles run here. For the operations' request tables.
#ifndef IPP_WEB_SIDE_H
#define IPP_WEB_SIDE_H

#include <string.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestDevices.h"
#include "ippApp.h"
#include "ippEncode.h"
#include "ippPipes.h"
#include "msgQLib.h"

extern "C" {
void *zvk_malloc(size_t size);
void zvk_free(void *p);
}

namespace {

// A registration whose wait is 0: a cycle of the task with it never blocks (the cycle after an
// exchange deletes the connection that ended in it).
struct NoWait : EventHandler {
    Handle h;
    explicit NoWait(int fd) : h(fd) {}
    int handleEvent(eEventType) override { return 0; }
    Handle &getHandle() override { return h; }
    int32_t wait(eEventType) override { return 0; }
    int close() override { return 0; }
};

// The web server's side of one data channel.
struct WebServerSide {
    const IppDataPipeName &row;
    int toCtl, toBody, fromOut, fromCtl;
    explicit WebServerSide(const IppDataPipeName &r) : row(r)
    {
        toCtl = zvk_open(row.inCtl, PIPE_O_WRONLY, 0);
        toBody = zvk_open(row.inData, PIPE_O_WRONLY, 0);
        fromOut = zvk_open(row.outData, 0, 0);
        fromCtl = zvk_open(row.outCtl, 0, 0);
        for (int fd : {toBody, fromOut, fromCtl})
            zvk_ioctl(fd, PIPE_FIONBIO, 1);
    }
    ~WebServerSide()
    {
        for (int fd : {toCtl, toBody, fromOut, fromCtl}) {
            zvk_ioctl(fd, PIPE_FIOFLUSH, 0);
            zvk_close(fd);
        }
    }
    bool ok() const { return toCtl >= 0 && toBody >= 0 && fromOut >= 0 && fromCtl >= 0; }
    // Sends the body, runs the task until the end marker came: the pieces, or false when the
    // exchange did not end within the deadline.
    bool exchange(InitiationDispatcher &task, const std::string &body, std::vector<std::string> &pieces,
                  std::vector<uint32_t> &words)
    {
        uint32_t start = cIppDataStart;
        if (zvk_write(toCtl, &start, sizeof start) != (ssize_t)sizeof start)
            return false;
        uint8_t *copy = (uint8_t *)zvk_malloc(body.size());
        memcpy(copy, body.data(), body.size());
        IppDataMessage m = {(uint32_t)(uintptr_t)copy, (uint32_t)body.size(), 0}, end = {0, 0, 0};
        bool bodySent = false, endSent = false, answered = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!bodySent)
                bodySent = zvk_write(toBody, &m, sizeof m) == (ssize_t)sizeof m;
            else if (!endSent)
                endSent = zvk_write(toBody, &end, sizeof end) == (ssize_t)sizeof end;
            uint32_t word;
            while (zvk_read(fromCtl, &word, sizeof word) == (ssize_t)sizeof word)
                words.push_back(word);
            IppDataMessage piece;
            if (!answered && zvk_read(fromOut, &piece, sizeof piece) == (ssize_t)sizeof piece) {
                if (piece.buffer == 0 && piece.length == 0) {
                    answered = true;
                } else {
                    pieces.emplace_back((const char *)(uintptr_t)piece.buffer, (size_t)piece.length);
                    zvk_free((void *)(uintptr_t)piece.buffer);
                }
            }
            int waiting = 0;
            zvk_ioctl(toBody, PIPE_FIONMSGS, (intptr_t)&waiting);
            // Answered, and the task has read the body to its end: the connection is gone.
            if (answered && endSent && waiting == 0)
                return true;
            task.handleEvents(); // something is ready: a body message, or room for a piece
        }
        if (!bodySent)
            zvk_free(copy);
        return false;
    }
};

// One request over data channel 1 to a new connection of the task, which setUp fills in as the
// web server's bridge would; the response's pieces joined ("" when it did not end), the
// data-control words in words. The connection must have left the task after it.
std::string channelExchange(IppApp &app, const std::string &body, const std::function<void(IppConnection &)> &setUp,
                            std::vector<uint32_t> *words = nullptr)
{
    const IppDataPipeName &row = *ippDataPipesOf(1);
    WebServerSide web(row);
    EXPECT_TRUE(web.ok());
    IppConnection *c = new IppConnection(app, row);
    EXPECT_EQ(c->open(), 0);
    setUp(*c);
    std::vector<std::string> pieces;
    std::vector<uint32_t> seen;
    bool ended = web.exchange(app.dispatcher(), body, pieces, seen);
    EXPECT_TRUE(ended) << "the response ends with the end marker";
    NoWait wake(web.fromCtl);
    EXPECT_EQ(app.dispatcher().registerHandler(wake, eRead), 0);
    app.dispatcher().handleEvents();
    app.dispatcher().removeHandler(wake, eRead);
    for (const EventId &e : app.dispatcher().registered())
        EXPECT_NE(e.pEh, (EventHandler *)c) << "the connection left the task";
    if (words != nullptr)
        *words = seen;
    std::string joined;
    for (const std::string &piece : pieces) {
        EXPECT_LE(piece.size(), (size_t)cIppResponseBufferSize);
        joined += piece;
    }
    return ended ? joined : "";
}

// A Get-Printer-Attributes with the operation group only.
const char kWarmUpRequest[] =
    "\x02\x00\x00\x0b\x00\x00\x00\x01\x01"
    "\x47\x00\x12"
    "attributes-charset\x00\x05utf-8"
    "\x48\x00\x1b"
    "attributes-natural-language\x00\x02"
    "en\x03";

// The first exchange over a channel's pipes sets up what they keep for good: once per test
// process, before any heap is counted.
void channelWarmUp(IppApp &app)
{
    static bool warm = false;
    if (warm)
        return;
    warm = true;
    channelExchange(app, std::string(kWarmUpRequest, sizeof kWarmUpRequest - 1), [](IppConnection &c) {
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
    });
}

} // namespace

#endif
