// The IPP jobs' tests as the web server on the data channels' pipes: a channel's four ends,
// a registration that bounds each cycle of the task, the link's state, and the documents'
// bytes.
#ifndef IPP_JOB_CHANNEL_H
#define IPP_JOB_CHANNEL_H

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardCalls.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "eventDispatch.h"
#include "ippPipes.h"
#include "msgQLib.h"

namespace {

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)('A' + (x >> 16) % 26); // no form feeds, no PJL
    }
    return s;
}

// A registration whose wait bounds every cycle of the dispatcher to a second of the card's
// clock, so that a cycle with nothing to do returns.
class Tick : public FileDescriptor {
public:
    explicit Tick(InitiationDispatcher &d) : FileDescriptor(d)
    {
        pipeDevCreate("/ipp/test/tick", 1, 4);
        open("/ipp/test/tick", 0);
    }
    ~Tick() override
    {
        close();
        pipeDevDelete("/ipp/test/tick", 1);
    }
    // On the stepped clock the bound would run the clock's own time: the test steps it.
    int32_t wait(eEventType) override { return bounded ? 1 : cWaitForever; }
    bool bounded = true;
};

// The web server's ends of one data channel.
struct Channel {
    explicit Channel(const IppDataPipeName &r) : row(r)
    {
        toCtl = zvk_open(row.inCtl, PIPE_O_WRONLY, 0);
        toBody = zvk_open(row.inData, PIPE_O_WRONLY, 0);
        fromResponse = zvk_open(row.outData, 0, 0);
        fromCtl = zvk_open(row.outCtl, 0, 0);
        for (int fd : {toCtl, toBody, fromResponse, fromCtl}) {
            EXPECT_GE(fd, 0);
            zvk_ioctl(fd, PIPE_FIONBIO, 1);
        }
    }
    ~Channel()
    {
        collect();
        for (int fd : {toCtl, toBody, fromResponse, fromCtl}) {
            zvk_ioctl(fd, PIPE_FIOFLUSH, 0);
            zvk_close(fd);
        }
    }
    void word(uint32_t w) { EXPECT_EQ(zvk_write(toCtl, &w, sizeof w), (ssize_t)sizeof w); }
    // One body piece (empty: the end of the body), handed over once the pipe takes it.
    bool send(InitiationDispatcher &d, const std::string &piece)
    {
        if (piece.empty())
            bodyEnded = true;
        void *buffer = nullptr;
        if (!piece.empty()) {
            buffer = zvk_malloc(piece.size());
            memcpy(buffer, piece.data(), piece.size());
        }
        IppDataMessage m = {(uint32_t)(uintptr_t)buffer, (uint32_t)piece.size(), 0};
        for (int k = 0; k < 400; k++) {
            if (zvk_write(toBody, &m, sizeof m) == (ssize_t)sizeof m)
                return true;
            d.handleEvents();
        }
        zvk_free(buffer);
        return false;
    }
    // What the IPP side sent back so far.
    void collect()
    {
        uint32_t w;
        while (zvk_read(fromCtl, &w, sizeof w) == (ssize_t)sizeof w)
            words.push_back(w);
        IppDataMessage m;
        while (zvk_read(fromResponse, &m, sizeof m) == (ssize_t)sizeof m) {
            if (m.buffer == 0) {
                ended = true;
                continue;
            }
            response.append((const char *)(uintptr_t)m.buffer, m.length);
            zvk_free((void *)(uintptr_t)m.buffer);
        }
    }
    const IppDataPipeName &row;
    int toCtl, toBody, fromResponse, fromCtl;
    std::vector<uint32_t> words;
    std::string response;
    bool ended = false;
    bool bodyEnded = false;
};

// The link's state is up (4).
bool linkUp()
{
    uint32_t s = 0;
    return dmGetUint32(cKeyBpState, &s, 0) >= 0 && s == 4;
}

} // namespace

#endif
