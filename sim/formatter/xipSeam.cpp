// The printer's side of the socket offload through the run folder's "xip.sock" (xipSeam.h).
#include "xipSeam.h"

#include <errno.h>
#include <stdio.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "hostThread.h"

namespace formatter {

namespace {

enum : uint8_t { kRefused = 0, kDatagram = 1, kPiece = 2, kMap = 3 };
constexpr uint16_t kControlChannel = 10;
constexpr uint32_t kLargestRecord = 65536;

struct Seam {
    std::mutex lock; // the mapped channels
    std::set<uint16_t> datagramChannels;
    std::mutex writing; // one record at a time to the client
    std::atomic<int> client{-1};
    std::vector<std::vector<uint8_t>> held; // records from the card while no client was there
};
constexpr size_t kHeldRecords = 256;
Seam g_seam;

bool isSeamStream(uint16_t channel)
{
    for (uint16_t c : xipSeamStreams())
        if (c == channel)
            return true;
    return false;
}

bool isDataChannel(uint16_t channel) { return channel == kControlChannel || (channel >= 0x10 && channel <= 0x50); }

void put32(uint8_t *p, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        p[k] = (uint8_t)(v >> (24 - 8 * k));
}

uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

bool sendAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool recvAll(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t k = recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// A record to the client, if one is there (what comes while none is, is dropped).
void forward(uint16_t channel, uint8_t kind, uint8_t condition, uint32_t job, const uint8_t *data, uint32_t length)
{
    uint8_t head[12] = {(uint8_t)(channel >> 8), (uint8_t)channel, kind, condition};
    put32(head + 4, job);
    put32(head + 8, length);
    std::lock_guard<std::mutex> hold(g_seam.writing);
    int fd = g_seam.client.load();
    if (fd < 0) {
        // Kept for the next client (the card speaks first, at the printer's bring-up).
        if (g_seam.held.size() < kHeldRecords) {
            std::vector<uint8_t> r(head, head + sizeof head);
            r.insert(r.end(), data, data + length);
            g_seam.held.push_back(std::move(r));
        }
        return;
    }
    if (sendAll(fd, head, sizeof head) && length > 0)
        sendAll(fd, data, length);
}

bool mapped(uint16_t channel)
{
    std::lock_guard<std::mutex> hold(g_seam.lock);
    return g_seam.datagramChannels.count(channel) != 0;
}

bool mapChannel(Formatter &f, uint16_t channel, uint32_t size, uint8_t count)
{
    if (isSeamStream(channel)) {
        if (size == 0 || size > kLargestRecord)
            return false;
        for (uint8_t k = 0; k < count; k++)
            if (!patiently([&] { return f.lendPrintBuffer(channel, size) != 0; }))
                return false;
        return true;
    }
    if (size < 24 || size > 0xFFFF)
        return false;
    bool ok = false;
    if (!mapped(channel) && (f.mapDatagramChannel(channel, 24, (uint16_t)size, &ok).size() != 1 || !ok))
        return false;
    {
        std::lock_guard<std::mutex> hold(g_seam.lock);
        g_seam.datagramChannels.insert(channel);
    }
    for (uint8_t k = 0; k < count; k++)
        if (!patiently([&] { return f.lendCredit(channel, size) != 0; }))
            return false;
    return true;
}

// Carries out one record of the client; false when it was refused.
bool carryOut(Formatter &f, uint16_t channel, uint8_t kind, uint8_t condition, uint32_t job,
              const std::vector<uint8_t> &data)
{
    switch (kind) {
    case kDatagram:
        if (!mapped(channel) || data.empty())
            return false;
        return patiently([&] { return f.sendDatagram(channel, data.data(), (uint32_t)data.size()) != 0; });
    case kPiece:
        if (!isSeamStream(channel) || (data.empty() && condition == 0))
            return false;
        return untilTaken(
            f,
            [&] {
                return f.sendBackChannel(channel, data.empty() ? nullptr : data.data(), (uint32_t)data.size(),
                                         condition, job) != 0;
            },
            "a piece of the back channel");
    case kMap: {
        bool ok = isDataChannel(channel) && data.empty() && mapChannel(f, channel, job, condition);
        forward(channel, kMap, ok ? 0 : 1, 0, nullptr, 0);
        return true;
    }
    default: return false;
    }
}

void serveClient(int fd)
{
    // The formatter starts with the backplane's first open.
    Formatter *f = nullptr;
    for (int k = 0; k < 60000 && (f = hostFormatter()) == nullptr; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Channels and buffers only once the printer's own bring-up has registered its channels.
    if (f != nullptr && !f->waitBroughtUp(60000))
        f = nullptr;
    for (;;) {
        uint8_t head[12];
        if (!recvAll(fd, head, sizeof head))
            break;
        uint16_t channel = (uint16_t)(head[0] << 8 | head[1]);
        uint32_t length = get32(head + 8);
        if (length > kLargestRecord) {
            forward(channel, kRefused, 1, 0, nullptr, 0);
            break; // the rest of the stream cannot be framed
        }
        std::vector<uint8_t> data(length);
        if (length > 0 && !recvAll(fd, data.data(), length))
            break;
        if (f == nullptr || !carryOut(*f, channel, head[2], head[3], get32(head + 4), data))
            forward(channel, kRefused, 1, 0, nullptr, 0);
    }
    std::lock_guard<std::mutex> hold(g_seam.writing);
    g_seam.client.store(-1);
    close(fd);
}

void *acceptClients(void *arg)
{
    int listener = (int)(intptr_t)arg;
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return nullptr;
        }
        // One printer at a time: the next client waits until the present one has gone.
        {
            std::lock_guard<std::mutex> hold(g_seam.writing);
            for (const std::vector<uint8_t> &r : g_seam.held)
                sendAll(fd, r.data(), r.size());
            g_seam.held.clear();
            g_seam.client.store(fd);
        }
        serveClient(fd);
    }
}

} // namespace

std::vector<uint16_t> xipSeamStreams() { return {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}; }

int xipSeamServe(int listener) { return startDetached(acceptClients, (void *)(intptr_t)listener); }

void xipSeamHooks(Formatter &f)
{
    // The control channel is mapped at the printer's bring-up.
    {
        std::lock_guard<std::mutex> hold(g_seam.lock);
        g_seam.datagramChannels.insert(kControlChannel);
    }
    // Each datagram on a channel the seam mapped goes to the client, its buffer lent again.
    f.onDatagram = [](Formatter &f, const Received &r) {
        if (!mapped(r.header.channel())) {
            f.serveDatagram(r);
            return;
        }
        f.replyDatagram(r, nullptr, 0, 0);
        forward(r.header.channel(), kDatagram, 0, 0, r.data.data(), (uint32_t)r.data.size());
    };
    // Each print buffer on a stream channel of the seam, lent again.
    f.onReceive = [](Formatter &f, const Received &r) {
        if (r.header.type() != 0 || !isSeamStream(r.header.channel()))
            return;
        forward(r.header.channel(), kPiece, r.header.condition(), r.header.word(28), r.data.data(),
                (uint32_t)r.data.size());
        // Lent again as soon as the queue to the card has room: a buffer not lent is a credit
        // the card never gets back.
        if (r.header.word(16) != 0 &&
            !untilTaken(
                f, [&] { return f.lendPrintBuffer(r.header.channel(), r.header.word(16)) != 0; },
                "a print buffer lent again"))
            printf("formatter: a print buffer of channel 0x%x could not be lent again\n", (unsigned)r.header.channel());
    };
}

} // namespace formatter
