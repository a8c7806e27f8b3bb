// The IKE sessions of the tunnels in force: one initiator per IKE-keyed tunnel with a pre-shared
// key (IKEv2 where the tunnel allows it, else IKEv1 Main Mode and Quick Mode), each on a UDP socket of its own bound to the tunnel's local address and port
// 500 and connected to the peer's, run by one host thread of the toolkit (poll, a retransmission
// a second, five tries). A child SA the peer makes is put in the kernel as two ESP states of the
// tunnel's request id; the IKE SAs that are up are listed for the statistics.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ikeMessage.h"
#include "ikev1.h"
#include "ikev2.h"
#include "ipsecInternal.h"

namespace ipsectk {

namespace {

void serve();

constexpr int RETRIES = 5;
constexpr uint64_t RETRANSMIT_MS = 1000;

enum class Phase { Waiting, Up, Failed, Closed };

// The tunnel's initiator, of either version, seen through one state.
struct Initiator {
    std::unique_ptr<ike::Ikev2Initiator> v2;
    std::unique_ptr<ike::Ikev1Initiator> v1;
    Phase phase() const
    {
        if (v2) {
            ike::Ikev2State st = v2->state();
            return st == ike::Ikev2State::Established ? Phase::Up
                   : st == ike::Ikev2State::Closed    ? Phase::Closed
                   : st == ike::Ikev2State::Failed    ? Phase::Failed
                                                      : Phase::Waiting;
        }
        ike::Ikev1State st = v1->state();
        return st == ike::Ikev1State::Established ? Phase::Up
               : st == ike::Ikev1State::Closed    ? Phase::Closed
               : v1->waiting()                    ? Phase::Waiting
                                                  : Phase::Failed;
    }
    std::string start() { return v2 ? v2->start() : v1->start(); }
    void receive(const uint8_t *data, size_t length, std::string *out)
    {
        if (v2)
            v2->receive(data, length, out);
        else
            v1->receive(data, length, out);
    }
    std::string deleteRequest() { return v2 ? v2->deleteRequest() : v1->deleteRequest(); }
    const ike::ChildSa &child() const { return v2 ? v2->child() : v1->child(); }
    uint32_t dropped() const { return v2 ? v2->dropped() : v1->dropped(); }
    const uint8_t *spiI() const { return v2 ? v2->spiI() : v1->spiI(); }
    const uint8_t *spiR() const { return v2 ? v2->spiR() : v1->spiR(); }
};

// The IKE block's counts (ssh_pm_get_global_stats).
struct Counts {
    uint32_t up = 0, made = 0, mainMode = 0, mainModeFailed = 0, v2 = 0, quickMode = 0, quickModeFailed = 0,
             v2Failed = 0, dropped = 0;
};

struct Session {
    SshPm pm = nullptr;
    std::string key; // tunnel name and peer: the same tunnel across commits keeps its session
    ike::Ikev2Config config;
    std::unique_ptr<Initiator> ike;
    int fd = -1;
    std::string request;
    uint64_t sentAt = 0;
    int tries = 0;
    std::string local, peer;
    uint32_t reqid = 0;
    bool installed = false;
    std::string states; // what was installed, for the removal
};

struct Runner {
    std::mutex lock;
    std::vector<std::unique_ptr<Session>> sessions;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool running = false;
    // The SPI watch: raw ESP and AH sockets of the namespace (IPv4).
    SshPm watchPm = nullptr;
    SpiFailureReport report = nullptr;
    int raw[2] = {-1, -1};
    std::vector<uint32_t> manualSpis; // inbound SPIs of the manual tunnels in force
    uint64_t second = 0;
    uint32_t reportedThisSecond = 0, unreported = 0;
    // Of the sessions that ended (those running add theirs when counted).
    SshPm countedPm = nullptr;
    Counts ended;
};

Runner &runner()
{
    static Runner *r = new Runner;
    return *r;
}

uint64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The IKEv2 identity of a toolkit identity: 2 an address text, 3 a host name, 4 a mail address,
// 5 a key id; anything else (or an address that does not parse) the local address.
void identity(uint32_t type, const std::string &data, const SshIpAddrStruct &fallback, uint8_t *idType, std::string *id)
{
    SshIpAddrStruct a;
    if (type == 2 && ssh_ipaddr_parse(&a, data.c_str())) {
        *idType = a.family == 4 ? 1 : 5;
        id->assign((const char *)a.bytes, a.family == 4 ? 4 : 16);
    } else if (type == 3 && !data.empty()) {
        *idType = 2;
        *id = data;
    } else if (type == 4 && !data.empty()) {
        *idType = 3;
        *id = data;
    } else if (type == 5 && !data.empty()) {
        *idType = 11;
        *id = data;
    } else {
        *idType = fallback.family == 4 ? 1 : 5;
        id->assign((const char *)fallback.bytes, fallback.family == 4 ? 4 : 16);
    }
}

int openSocket(const SshIpAddrStruct &local, const SshIpAddrStruct &peer)
{
    if (local.family != peer.family)
        return -1;
    int fd = socket(local.family == 4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage l = {}, p = {};
    socklen_t length;
    if (local.family == 4) {
        sockaddr_in *a = (sockaddr_in *)&l, *b = (sockaddr_in *)&p;
        a->sin_family = b->sin_family = AF_INET;
        a->sin_port = b->sin_port = htons(500);
        memcpy(&a->sin_addr, local.bytes, 4);
        memcpy(&b->sin_addr, peer.bytes, 4);
        length = sizeof(sockaddr_in);
    } else {
        sockaddr_in6 *a = (sockaddr_in6 *)&l, *b = (sockaddr_in6 *)&p;
        a->sin6_family = b->sin6_family = AF_INET6;
        a->sin6_port = b->sin6_port = htons(500);
        memcpy(&a->sin6_addr, local.bytes, 16);
        memcpy(&b->sin6_addr, peer.bytes, 16);
        length = sizeof(sockaddr_in6);
    }
    if (bind(fd, (sockaddr *)&l, length) != 0 || connect(fd, (sockaddr *)&p, length) != 0) {
        ::syscall(SYS_close, fd);
        return -1;
    }
    return fd;
}

void sendRequest(Session &s)
{
    if (s.request.empty())
        return;
    (void)send(s.fd, s.request.data(), s.request.size(), MSG_NOSIGNAL);
    s.sentAt = nowMs();
}

// The child SA in the kernel: two ESP states in transport mode.
void install(Session &s)
{
    const ike::ChildSa &c = s.ike->child();
    if (s.installed || c.spiOut == 0)
        return;
    auto state = [&](const std::string &src, const std::string &dst, uint32_t spi, const std::string &enc,
                     const std::string &integ) {
        return "src " + src + " dst " + dst + " proto esp spi " + std::to_string(spi) + " reqid " +
               std::to_string(s.reqid) + " mode transport enc cbc(aes) " + hexOf(enc) + " auth-trunc hmac(sha256) " +
               hexOf(integ) + " 128 replay-window 32";
    };
    std::string out = state(s.local, s.peer, c.spiOut, c.encOut, c.integOut);
    std::string in = state(s.peer, s.local, c.spiIn, c.encIn, c.integIn);
    if (kernelRun("xfrm state add " + out + "\nxfrm state add " + in + "\n") == 0) {
        s.installed = true;
        s.states = "xfrm state delete src " + s.local + " dst " + s.peer + " proto esp spi " +
                   std::to_string(c.spiOut) + "\nxfrm state delete src " + s.peer + " dst " + s.local +
                   " proto esp spi " + std::to_string(c.spiIn) + "\n";
    }
}

// A session's part in the counts: an attempt of its version, made or failed (refused, or given
// up once its retransmissions are over); IKEv1 counts Quick Mode apart.
void count(const Session &s, Counts *c)
{
    Phase ph = s.ike->phase();
    bool gaveUp = s.request.empty() && ph == Phase::Waiting;
    bool failed = ph == Phase::Failed || gaveUp;
    if (ph == Phase::Up)
        c->up++;
    if (ph == Phase::Up || ph == Phase::Closed)
        c->made++;
    c->dropped += s.ike->dropped();
    if (s.ike->v2) {
        c->v2++;
        c->v2Failed += failed ? 1 : 0;
        return;
    }
    ike::Ikev1State st = s.ike->v1->state();
    bool quick = st == ike::Ikev1State::QuickSent || ph == Phase::Up || ph == Phase::Closed;
    c->mainMode++;
    c->mainModeFailed += failed && !quick ? 1 : 0;
    c->quickMode += quick ? 1 : 0;
    c->quickModeFailed += (quick && gaveUp) || (ph == Phase::Up && s.ike->child().spiOut == 0) ? 1 : 0;
}

// The counters of the sessions that end are kept, per manager.
void keepCounts(Runner &r, const Session &s)
{
    if (r.countedPm != s.pm) {
        r.countedPm = s.pm;
        r.ended = Counts{};
    }
    count(s, &r.ended);
    r.ended.up = 0;
}

void removeStates(Session &s)
{
    if (s.installed)
        (void)kernelRun(s.states);
    s.installed = false;
}

// The session's end: the peer is told (a delete of the IKE SA), the SAs leave the kernel.
void end(Session &s)
{
    std::string del = s.ike->deleteRequest();
    if (!del.empty() && s.fd >= 0)
        (void)send(s.fd, del.data(), del.size(), MSG_NOSIGNAL);
    removeStates(s);
    if (s.fd >= 0)
        ::syscall(SYS_close, s.fd);
    s.fd = -1;
}

bool knownSpi(Runner &r, uint32_t spi)
{
    for (uint32_t k : r.manualSpis)
        if (k == spi)
            return true;
    for (auto &s : r.sessions)
        if (s->ike->child().spiIn == spi)
            return true;
    return false;
}

// ESP and AH packets of the namespace: those whose SPI no SA of the card holds are reported, at
// most 16 a second.
void watchSpis(Runner &r)
{
    static uint8_t packet[65536];
    for (int which = 0; which < 2; which++) {
        for (int k = 0; k < 16 && r.raw[which] >= 0; k++) {
            ssize_t n = recv(r.raw[which], packet, sizeof packet, MSG_DONTWAIT);
            if (n <= 0)
                break;
            size_t length = (size_t)n;
            if (length < 20 || (packet[0] >> 4) != 4)
                continue;
            size_t header = (size_t)(packet[0] & 15) * 4;
            size_t at = header + (which == 0 ? 0 : 4);
            if (header < 20 || length < at + 4)
                continue;
            uint32_t spi = (uint32_t)packet[at] << 24 | (uint32_t)packet[at + 1] << 16 | (uint32_t)packet[at + 2] << 8 |
                           packet[at + 3];
            if (knownSpi(r, spi) || r.report == nullptr)
                continue;
            uint64_t second = nowMs() / 1000;
            if (second != r.second) {
                r.second = second;
                r.reportedThisSecond = 0;
            }
            if (r.reportedThisSecond >= 16) {
                r.unreported++;
                continue;
            }
            r.reportedThisSecond++;
            r.report(r.watchPm, spi, packet, length);
        }
    }
}

void ensureThread(Runner &r)
{
    if (!r.running && (!r.sessions.empty() || r.report != nullptr)) {
        r.stop = false;
        r.thread = std::thread(serve);
        r.running = true;
    }
}

void serve()
{
    Runner &r = runner();
    while (!r.stop.load()) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> hold(r.lock);
            uint64_t now = nowMs();
            for (auto &s : r.sessions) {
                bool waiting = s->ike->phase() == Phase::Waiting;
                if (waiting && now - s->sentAt >= RETRANSMIT_MS) {
                    if (++s->tries >= RETRIES) {
                        s->request.clear(); // gives up: the tunnel's traffic stays dropped
                        continue;
                    }
                    sendRequest(*s);
                }
                fds.push_back(pollfd{s->fd, POLLIN, 0});
            }
        }
        for (int fd : r.raw)
            if (fd >= 0)
                fds.push_back(pollfd{fd, POLLIN, 0});
        if (fds.empty()) {
            // Nothing to serve: wait for a session or the stop without spinning.
            pollfd none = {-1, 0, 0};
            (void)poll(&none, 1, 200);
            continue;
        }
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        std::lock_guard<std::mutex> hold(r.lock);
        watchSpis(r);
        for (auto &s : r.sessions) {
            uint8_t buffer[ike::IKE_MAX_MESSAGE];
            for (int k = 0; k < 16; k++) {
                ssize_t n = recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                std::string next;
                Phase before = s->ike->phase();
                s->ike->receive(buffer, (size_t)n, &next);
                // The next request of the exchange (IKEv1's last Quick Mode message comes with the
                // SA up), or an answer to the peer.
                if (!next.empty() && before == Phase::Waiting) {
                    s->request = next;
                    s->tries = 0;
                    sendRequest(*s);
                } else if (!next.empty()) {
                    (void)send(s->fd, next.data(), next.size(), MSG_NOSIGNAL); // an answer to the peer
                }
                Phase ph = s->ike->phase();
                if (ph == Phase::Up && s->ike->child().spiOut != 0)
                    install(*s);
                else if (ph == Phase::Up || ph == Phase::Closed)
                    removeStates(*s); // the peer deleted the child or the IKE SA
            }
        }
    }
}

} // namespace

void ikeSync(SshPm pm, const std::vector<SshPmTunnelRec *> &tunnels)
{
    Runner &r = runner();
    std::lock_guard<std::mutex> hold(r.lock);
    std::vector<std::unique_ptr<Session>> kept;
    for (SshPmTunnelRec *t : tunnels) {
        if (t->manual || !t->psk || t->peer.empty() || t->local.empty() || !(t->ikeVersions & 3))
            continue;
        std::string key = t->name + "\n" + t->peer + "\n" + t->local;
        bool found = false;
        for (auto &s : r.sessions)
            if (s && s->pm == pm && s->key == key) {
                // A session that failed or gave up starts again with the commit.
                Phase ph = s->ike->phase();
                bool over = ph == Phase::Failed || ph == Phase::Closed || (s->request.empty() && ph != Phase::Up);
                if (!over) {
                    kept.push_back(std::move(s));
                    found = true;
                }
                break;
            }
        if (found)
            continue;
        auto s = std::make_unique<Session>();
        s->pm = pm;
        s->key = key;
        s->local = t->local;
        s->peer = t->peer;
        s->reqid = t->reqid;
        if (!ssh_ipaddr_parse(&s->config.local, t->local.c_str()) ||
            !ssh_ipaddr_parse(&s->config.peer, t->peer.c_str()))
            continue;
        s->config.psk = t->pskKey;
        identity(t->localIdType, t->localId, s->config.local, &s->config.idType, &s->config.id);
        if (t->remoteIdType != 0)
            identity(t->remoteIdType, t->remoteId, s->config.peer, &s->config.peerIdType, &s->config.peerId);
        s->fd = openSocket(s->config.local, s->config.peer);
        if (s->fd < 0)
            continue;
        s->ike = std::make_unique<Initiator>();
        if (t->ikeVersions & 2)
            s->ike->v2 = std::make_unique<ike::Ikev2Initiator>(s->config);
        else
            s->ike->v1 = std::make_unique<ike::Ikev1Initiator>(s->config);
        s->request = s->ike->start();
        sendRequest(*s);
        kept.push_back(std::move(s));
    }
    for (auto &s : r.sessions)
        if (s && s->pm == pm) {
            keepCounts(r, *s);
            end(*s);
        } else if (s) {
            kept.push_back(std::move(s));
        }
    r.sessions.swap(kept);
    if (pm == r.watchPm) {
        r.manualSpis.clear();
        for (SshPmTunnelRec *t : tunnels)
            if (t->manual) {
                r.manualSpis.push_back(t->espSpiIn);
                r.manualSpis.push_back(t->ahSpiIn);
            }
    }
    ensureThread(r);
}

void ikeWatchSpis(SshPm pm, SpiFailureReport report)
{
    Runner &r = runner();
    std::lock_guard<std::mutex> hold(r.lock);
    for (int &fd : r.raw)
        if (fd >= 0) {
            ::syscall(SYS_close, fd);
            fd = -1;
        }
    r.watchPm = report != nullptr ? pm : nullptr;
    r.report = report;
    if (report == nullptr || !ownNamespace())
        return;
    r.raw[0] = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ESP);
    r.raw[1] = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_AH);
    ensureThread(r);
}

void ikeStop(SshPm pm)
{
    Runner &r = runner();
    std::thread done;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        std::vector<std::unique_ptr<Session>> kept;
        for (auto &s : r.sessions)
            if (s->pm == pm) {
                keepCounts(r, *s);
                end(*s);
            } else {
                kept.push_back(std::move(s));
            }
        r.sessions.swap(kept);
        if (r.watchPm == pm) {
            for (int &fd : r.raw)
                if (fd >= 0) {
                    ::syscall(SYS_close, fd);
                    fd = -1;
                }
            r.watchPm = nullptr;
            r.report = nullptr;
        }
        if (r.running && r.sessions.empty() && r.report == nullptr) {
            r.stop = true;
            done.swap(r.thread);
            r.running = false;
        }
    }
    if (done.joinable())
        done.join();
}

void ikeCounters(SshPm pm, uint32_t ike[10])
{
    Runner &r = runner();
    std::lock_guard<std::mutex> hold(r.lock);
    Counts c = r.countedPm == pm ? r.ended : Counts{};
    for (auto &s : r.sessions)
        if (s->pm == pm)
            count(*s, &c);
    ike[0] = c.up;
    ike[1] = c.made;
    ike[2] = c.mainMode;
    ike[3] = c.mainModeFailed;
    ike[4] = c.v2;
    ike[5] = c.quickMode;
    ike[6] = c.quickModeFailed;
    ike[7] = c.v2Failed;
    ike[8] = c.dropped;
}

int ikeSaInfo(SshPm pm, uint32_t number, SshPmIkeSaInfo *out)
{
    Runner &r = runner();
    std::lock_guard<std::mutex> hold(r.lock);
    uint32_t seen = 0;
    for (auto &s : r.sessions) {
        if (s->pm != pm || s->ike->phase() != Phase::Up)
            continue;
        if (++seen != number)
            continue;
        memset(out, 0, sizeof *out);
        out->local = s->config.local;
        out->remote = s->config.peer;
        memcpy(out->initiatorCookie, s->ike->spiI(), 8);
        memcpy(out->responderCookie, s->ike->spiR(), 8);
        return 1;
    }
    return 0;
}

} // namespace ipsectk
