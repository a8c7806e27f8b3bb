// The printer's own web services behind the socket offload (xipPrinterWeb.h).
#include "xipPrinterWeb.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hostThread.h"
#include "xipClient.h"

namespace formatter {

namespace {

constexpr uint16_t kControlChannel = 10;
constexpr uint32_t kOwner = 0xB30;
constexpr uint32_t kStreamBuffer = 16384;
constexpr int kStreamBuffers = 2;
constexpr size_t kPiece = 4000;
constexpr uint32_t kFirstListenerChannel = 0x48; // never opened: connections go to idle endpoints
constexpr uint32_t kListenQueue = 4;
constexpr uint32_t kNoJob = 0x1C0;
constexpr uint32_t kTcp4 = 6; // the protocol type of TCP over IPv4 in a new-state indication
constexpr int kAnswerMs = 20000;
constexpr int kKeptMs = 30000;

enum : uint8_t {
    kNewStateInd = 0x10,
    kNewStateRsp = 0x11,
    kAcceptAck = 0x12,
    kAcceptReq = 0x13,
    kBindReq = 0x15,
    kConnInd = 0x1A,
    kDisconInd = 0x1D,
    kDisconReq = 0x1E,
    kOpenReq = 0x22,
    kOrdrelInd = 0x23,
    kOrdrelAck = 0x24,
    kOrdrelReq = 0x25,
};
constexpr uint8_t kCardEndOfData = 2; // a print buffer's condition
constexpr uint8_t kJobIdCondition = 5;

struct Item {
    bool control = true;
    // a control message
    uint8_t code = 0, error = 0;
    uint32_t owner = 0, id = 0;
    std::vector<uint32_t> words;
    // a stream piece of the card
    uint16_t channel = 0;
    uint8_t condition = 0;
    uint32_t job = 0;
    std::vector<uint8_t> data;
    uint32_t word(size_t offset) const
    {
        return offset >= 12 && (offset - 12) / 4 < words.size() ? words[(offset - 12) / 4] : 0;
    }
};

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// What the card sent, handed from the formatter's thread to the road's.
struct Inbox {
    std::mutex lock;
    std::condition_variable came;
    std::deque<Item> items;
    int wake[2] = {-1, -1};
    void put(Item item)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            items.push_back(std::move(item));
        }
        came.notify_all();
        char one = 1;
        if (wake[1] >= 0 && write(wake[1], &one, 1) < 0 && errno != EAGAIN)
            perror("formatter: the printer's web services");
    }
};
Inbox g_inbox;

bool isRoadStream(uint16_t channel)
{
    for (uint16_t c : xipPrinterWebStreams())
        if (c == channel)
            return true;
    return false;
}

class Road {
public:
    explicit Road(std::vector<XipPrinterRoute> routes) : routes_(std::move(routes)) {}
    void run();

private:
    struct Idle {
        uint32_t id;
        uint16_t channel;
    };
    struct Conn {
        uint16_t channel = 0;
        int service = -1; // the host service's socket
        uint32_t job = kNoJob;
        bool serviceEnded = false, peerReleased = false, released = false, cardEnded = false;
        std::chrono::steady_clock::time_point releasedAt;
    };
    std::vector<XipPrinterRoute> routes_;
    Formatter *f_ = nullptr;
    bool up_ = false;
    bool lent_ = false;
    std::deque<Item> deferred_;
    std::vector<Idle> idle_;
    std::map<uint32_t, uint16_t> listeners_; // id -> port
    std::map<uint32_t, Idle> endpoints_; // every acceptor by id
    std::map<uint32_t, Conn> conns_; // acceptor id -> its connection
    std::map<uint32_t, std::deque<uint32_t>> accepting_; // listener id -> acceptors, in order

    void send(uint8_t code, uint32_t id, const std::vector<uint32_t> &words)
    {
        std::vector<uint8_t> b = XipClient::encode(code, 0, kOwner, id, words);
        if (!patiently([&] { return f_->sendDatagram(kControlChannel, b.data(), (uint32_t)b.size()) != 0; }))
            printf("formatter: the printer's web services: a message to the card was not sent\n");
    }
    // A request and its answer (code + 1 less) for the road's owner; what else comes waits.
    bool ask(uint8_t code, uint32_t id, const std::vector<uint32_t> &words, Item *answer);
    Item take(int milliseconds, bool *got);
    void handle(Item &m);
    void newState(const Item &m);
    void setUp();
    void dropAll();
    void connection(const Item &m);
    void piece(const Item &m);
    void serviceReadable(uint32_t acceptor, Conn &c);
    void settle(uint32_t acceptor);
    // A connection the printer has released whose peer keeps its side open (a client that
    // keeps its connection for the next request) is reset: the oldest when an endpoint is
    // wanted, any after kKeptMs.
    bool reclaim(bool oldestOnly);
    void disconnect(uint32_t acceptor);
};

Item Road::take(int milliseconds, bool *got)
{
    std::unique_lock<std::mutex> hold(g_inbox.lock);
    *got = g_inbox.came.wait_for(hold, std::chrono::milliseconds(milliseconds), [] { return !g_inbox.items.empty(); });
    Item m;
    if (*got) {
        m = std::move(g_inbox.items.front());
        g_inbox.items.pop_front();
    }
    return m;
}

bool Road::ask(uint8_t code, uint32_t id, const std::vector<uint32_t> &words, Item *answer)
{
    send(code, id, words);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (std::chrono::steady_clock::now() < until) {
        bool got = false;
        Item m = take(100, &got);
        if (!got)
            continue;
        if (m.control && m.code == code - 1 && m.owner == kOwner && (id == 0 || m.id == id)) {
            *answer = std::move(m);
            return true;
        }
        deferred_.push_back(std::move(m));
    }
    return false;
}

void Road::newState(const Item &m)
{
    std::vector<uint32_t> words = {1, 0, 5};
    for (size_t i = 0; i < 5; i++) {
        words.push_back(m.word(24 + 8 * i));
        words.push_back(m.word(28 + 8 * i));
    }
    std::vector<uint8_t> b = XipClient::encode(kNewStateRsp, 254, 254, 254, words);
    patiently([&] { return f_->sendDatagram(kControlChannel, b.data(), (uint32_t)b.size()) != 0; });
    bool up = false;
    for (size_t i = 0; i < 5; i++)
        if (m.word(24 + 8 * i) == kTcp4)
            up = m.word(28 + 8 * i) == 1;
    if (up && !up_) {
        up_ = true;
        setUp();
    } else if (!up && up_) {
        // The card deletes the family's endpoints.
        up_ = false;
        dropAll();
    }
}

void Road::dropAll()
{
    for (auto &c : conns_)
        if (c.second.service >= 0)
            close(c.second.service);
    conns_.clear();
    idle_.clear();
    endpoints_.clear();
    listeners_.clear();
    accepting_.clear();
}

void Road::setUp()
{
    if (!lent_) {
        for (uint16_t channel : xipPrinterWebStreams())
            for (int k = 0; k < kStreamBuffers; k++)
                if (!patiently([&] { return f_->lendPrintBuffer(channel, kStreamBuffer) != 0; }))
                    printf("formatter: the printer's web services: no print buffer on 0x%x\n", (unsigned)channel);
        lent_ = true;
    }
    Item a;
    for (uint16_t channel : xipPrinterWebStreams()) {
        if (!ask(kOpenReq, 0, {6, 2, (uint32_t)channel << 16}, &a) || a.error != 0)
            continue;
        uint32_t id = a.id;
        if (!ask(kBindReq, id, {0, 0, 16, 2u << 16, 0, 0, 0}, &a) || a.error != 0)
            continue;
        idle_.push_back({id, channel});
        endpoints_[id] = {id, channel};
    }
    uint32_t channel = kFirstListenerChannel;
    for (const XipPrinterRoute &r : routes_) {
        if (!ask(kOpenReq, 0, {6, 2, channel++ << 16}, &a) || a.error != 0) {
            printf("formatter: the printer's web services: no endpoint for %u\n", (unsigned)r.port);
            continue;
        }
        uint32_t id = a.id;
        if (!ask(kBindReq, id, {0, kListenQueue, 16, (2u << 16) | r.port, r.address, 0, 0}, &a) || a.error != 0) {
            printf("formatter: the printer's web services: the bind to %u answered %d\n", (unsigned)r.port,
                   a.code == 0 ? -1 : a.error);
            continue;
        }
        listeners_[id] = r.port;
    }
    printf("formatter: the printer's web services listen through the card (%zu ports, %zu endpoints)\n",
           listeners_.size(), idle_.size());
}

void Road::connection(const Item &m)
{
    uint32_t sequence = m.word(12);
    uint16_t port = listeners_[m.id];
    uint16_t service = 0;
    for (const XipPrinterRoute &r : routes_)
        if (r.port == port)
            service = r.service;
    int s = -1;
    if (idle_.empty() && !reclaim(true))
        printf("formatter: the printer's web services: no idle endpoint for a connection on %u\n", (unsigned)port);
    if (!idle_.empty() && service != 0) {
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(service);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) != 0) {
            close(s);
            s = -1;
        }
    }
    if (s < 0) {
        send(kDisconReq, m.id, {sequence, 0});
        return;
    }
    timeval bound = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    Idle e = idle_.front();
    idle_.erase(idle_.begin());
    Conn c;
    c.channel = e.channel;
    c.service = s;
    conns_[e.id] = c;
    accepting_[m.id].push_back(e.id);
    send(kAcceptReq, m.id, {sequence, e.id});
}

void Road::disconnect(uint32_t acceptor)
{
    auto at = conns_.find(acceptor);
    if (at == conns_.end())
        return;
    if (at->second.service >= 0)
        close(at->second.service);
    conns_.erase(at);
    // The card resets the connection before it serves the next request: the endpoint is idle.
    send(kDisconReq, acceptor, {0, 0});
    idle_.push_back(endpoints_[acceptor]);
}

bool Road::reclaim(bool oldestOnly)
{
    auto now = std::chrono::steady_clock::now();
    uint32_t oldest = 0;
    std::vector<uint32_t> kept;
    for (auto &c : conns_) {
        if (!c.second.released || c.second.peerReleased)
            continue;
        if (oldest == 0 || c.second.releasedAt < conns_[oldest].releasedAt)
            oldest = c.first;
        if (now - c.second.releasedAt > std::chrono::milliseconds(kKeptMs))
            kept.push_back(c.first);
    }
    if (oldestOnly && oldest != 0)
        kept = {oldest};
    else if (oldestOnly)
        kept.clear();
    for (uint32_t acceptor : kept)
        disconnect(acceptor);
    return !kept.empty();
}

void Road::settle(uint32_t acceptor)
{
    auto at = conns_.find(acceptor);
    if (at == conns_.end())
        return;
    Conn &c = at->second;
    if (!(c.peerReleased && c.released && c.cardEnded))
        return;
    if (c.service >= 0)
        close(c.service);
    conns_.erase(at);
    auto e = endpoints_.find(acceptor);
    if (e != endpoints_.end())
        idle_.push_back(e->second);
}

void Road::handle(Item &m)
{
    if (!m.control) {
        piece(m);
        return;
    }
    switch (m.code) {
    case kNewStateInd: newState(m); break;
    case kConnInd:
        if (listeners_.count(m.id) != 0)
            connection(m);
        break;
    case kAcceptAck: {
        auto &order = accepting_[m.id];
        if (order.empty())
            break;
        uint32_t acceptor = order.front();
        order.pop_front();
        if (m.error != 0) {
            // Gone before its accept: the endpoint is idle still.
            auto c = conns_.find(acceptor);
            if (c != conns_.end()) {
                close(c->second.service);
                conns_.erase(c);
                idle_.push_back(endpoints_[acceptor]);
            }
        }
        break;
    }
    case kOrdrelInd: {
        auto c = conns_.find(m.id);
        if (c != conns_.end()) {
            c->second.peerReleased = true;
            shutdown(c->second.service, SHUT_WR);
            settle(m.id);
        }
        break;
    }
    case kOrdrelAck: {
        auto c = conns_.find(m.id);
        if (c != conns_.end()) {
            c->second.released = true;
            c->second.releasedAt = std::chrono::steady_clock::now();
            settle(m.id);
        }
        break;
    }
    case kDisconInd: {
        // The connection is gone: the endpoint is idle again.
        auto c = conns_.find(m.id);
        if (c != conns_.end()) {
            close(c->second.service);
            conns_.erase(c);
            idle_.push_back(endpoints_[m.id]);
        }
        break;
    }
    default: break;
    }
}

void Road::piece(const Item &m)
{
    for (auto &entry : conns_) {
        Conn &c = entry.second;
        if (c.channel != m.channel)
            continue;
        if (!m.data.empty()) {
            c.job = m.job;
            const uint8_t *p = m.data.data();
            size_t n = m.data.size();
            while (n > 0 && c.service >= 0) {
                ssize_t k = ::send(c.service, p, n, MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                p += k;
                n -= (size_t)k;
            }
        }
        if (m.condition == kCardEndOfData) {
            c.cardEnded = true;
            settle(entry.first);
        }
        return;
    }
}

void Road::serviceReadable(uint32_t acceptor, Conn &c)
{
    char buffer[kPiece];
    ssize_t n = recv(c.service, buffer, sizeof buffer, 0);
    if (n > 0) {
        if (!untilTaken(
                *f_, [&] { return f_->sendBackChannel(c.channel, buffer, (uint32_t)n) != 0; }, "an answer's piece"))
            printf("formatter: the printer's web services: an answer's bytes were not sent\n");
        return;
    }
    // The service has answered: the printer's end of data and its release.
    c.serviceEnded = true;
    untilTaken(
        *f_, [&] { return f_->sendBackChannel(c.channel, nullptr, 0, kJobIdCondition, c.job) != 0; },
        "an answer's end");
    send(kOrdrelReq, acceptor, {c.job});
}

void Road::run()
{
    // The formatter starts with the backplane's first open; channels once it is brought up.
    while ((f_ = hostFormatter()) == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!f_->waitBroughtUp(60000))
        ;
    for (;;) {
        for (;;) {
            Item m;
            if (!deferred_.empty()) {
                m = std::move(deferred_.front());
                deferred_.pop_front();
            } else {
                bool got = false;
                m = take(0, &got);
                if (!got)
                    break;
            }
            handle(m);
        }
        std::vector<pollfd> fds = {{g_inbox.wake[0], POLLIN, 0}};
        std::vector<uint32_t> ids;
        for (auto &c : conns_)
            if (!c.second.serviceEnded && c.second.service >= 0) {
                fds.push_back({c.second.service, POLLIN, 0});
                ids.push_back(c.first);
            }
        if (poll(fds.data(), fds.size(), 1000) <= 0) {
            reclaim(false);
            continue;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (read(g_inbox.wake[0], drain, sizeof drain) > 0)
                ;
        }
        for (size_t k = 1; k < fds.size(); k++) {
            auto c = conns_.find(ids[k - 1]);
            if (fds[k].revents != 0 && c != conns_.end())
                serviceReadable(c->first, c->second);
        }
    }
}

void *runRoad(void *arg)
{
    Road *road = (Road *)arg;
    road->run();
    return nullptr;
}

} // namespace

std::vector<uint16_t> xipPrinterWebStreams()
{
    std::vector<uint16_t> channels;
    for (uint16_t c = 0x30; c < 0x40; c++)
        channels.push_back(c);
    return channels;
}

void xipPrinterWebHooks(Formatter &f)
{
    if (g_inbox.wake[0] < 0 && pipe2(g_inbox.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        perror("formatter: the printer's web services");
    // Each message on the control channel to the road, its buffer lent again.
    f.onDatagram = [](Formatter &f, const Received &r) {
        if (r.header.channel() != kControlChannel) {
            f.serveDatagram(r);
            return;
        }
        f.replyDatagram(r, nullptr, 0, 0);
        const std::vector<uint8_t> &b = r.data;
        if (b.size() < 12)
            return;
        Item m;
        m.code = b[0];
        m.error = b[1];
        m.owner = be32(&b[4]);
        m.id = be32(&b[8]);
        for (size_t at = 12; at + 4 <= b.size(); at += 4)
            m.words.push_back(be32(&b[at]));
        g_inbox.put(std::move(m));
    };
    // Each print buffer on a stream channel of the road, lent again.
    f.onReceive = [](Formatter &f, const Received &r) {
        if (r.header.type() != 0 || !isRoadStream(r.header.channel()))
            return;
        Item m;
        m.control = false;
        m.channel = r.header.channel();
        m.condition = r.header.condition();
        m.job = r.header.word(28);
        m.data = r.data;
        g_inbox.put(std::move(m));
        if (r.header.word(16) != 0 &&
            !untilTaken(
                f, [&] { return f.lendPrintBuffer(r.header.channel(), r.header.word(16)) != 0; },
                "a print buffer lent again"))
            printf("formatter: a print buffer of channel 0x%x could not be lent again\n", (unsigned)r.header.channel());
    };
}

int xipPrinterWebServe(const std::vector<XipPrinterRoute> &routes)
{
    static Road *road = new Road(routes);
    return startDetached(runRoad, road);
}

} // namespace formatter
