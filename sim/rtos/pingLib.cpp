// The stack's ping over the host's ICMP sockets of the process's network namespace.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "pingLib.h"

int _pingTxLen = 56;
int _pingTxTmo = 5;
int _ping6TxLen = 56;
int _ping6TxTmo = 5;

namespace {

constexpr int kMaxPayload = 4096;

std::atomic<PingReplyHook> g_reply{nullptr}, g_reply6{nullptr};
std::atomic<PingStatsHook> g_stats{nullptr}, g_stats6{nullptr};
std::atomic<unsigned> g_ident{0x5A00};

long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += (uint32_t)p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

struct Family {
    bool v6;
    int length, timeout;
    PingReplyHook reply;
    PingStatsHook stats;
};

struct Socket {
    int fd = -1;
    bool raw = false;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool open(const Family &f, Socket *s)
{
    int domain = f.v6 ? AF_INET6 : AF_INET;
    int proto = f.v6 ? (int)IPPROTO_ICMPV6 : (int)IPPROTO_ICMP;
    s->fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    if (s->fd < 0 && (errno == EACCES || errno == EPERM)) {
        s->fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC, proto);
        s->raw = true;
    }
    if (s->fd < 0)
        return false;
    int on = 1;
    if (f.v6)
        setsockopt(s->fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    else
        setsockopt(s->fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    return true;
}

// One reply read from the socket: the ICMP message, its sender, its TTL.
struct Reply {
    const uint8_t *icmp = nullptr;
    int length = 0;
    int ttl = 0;
    char from[INET6_ADDRSTRLEN] = "";
};

bool receive(const Family &f, const Socket &s, uint8_t *buffer, int size, Reply *r)
{
    sockaddr_storage peer = {};
    iovec io = {buffer, (size_t)size};
    char control[256];
    msghdr m = {};
    m.msg_name = &peer;
    m.msg_namelen = sizeof peer;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(s.fd, &m, MSG_DONTWAIT);
    if (n <= 0)
        return false;
    r->icmp = buffer;
    r->length = (int)n;
    if (s.raw && !f.v6) {
        int header = (buffer[0] & 0x0F) * 4;
        if (n < header)
            return false;
        r->ttl = buffer[8];
        r->icmp = buffer + header;
        r->length = (int)n - header;
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
            memcpy(&r->ttl, CMSG_DATA(c), sizeof(int));
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((sockaddr_in6 *)&peer)->sin6_addr, r->from, sizeof r->from);
    else
        inet_ntop(AF_INET, &((sockaddr_in *)&peer)->sin_addr, r->from, sizeof r->from);
    return true;
}

int run(const Family &f, const char *host, int count)
{
    sockaddr_storage to = {};
    socklen_t toLength;
    if (f.v6) {
        sockaddr_in6 *a = (sockaddr_in6 *)&to;
        a->sin6_family = AF_INET6;
        toLength = sizeof *a;
        if (host == nullptr || inet_pton(AF_INET6, host, &a->sin6_addr) != 1)
            return -1;
    } else {
        sockaddr_in *a = (sockaddr_in *)&to;
        a->sin_family = AF_INET;
        toLength = sizeof *a;
        if (host == nullptr || inet_pton(AF_INET, host, &a->sin_addr) != 1)
            return -1;
    }
    Socket s;
    if (!open(f, &s))
        return -1;
    int payload = f.length < 0 ? 0 : f.length > kMaxPayload ? kMaxPayload : f.length;
    int timeoutMs = (f.timeout > 0 ? f.timeout : 1) * 1000;
    uint8_t request[8 + kMaxPayload], buffer[8 + kMaxPayload + 128];
    uint16_t ident = (uint16_t)g_ident.fetch_add(1);
    int sent = 0, received = 0, minMs = 0, maxMs = 0, totalMs = 0;
    for (int i = 0; i < count; i++) {
        memset(request, 0, 8);
        request[0] = (uint8_t)(f.v6 ? (int)ICMP6_ECHO_REQUEST : (int)ICMP_ECHO);
        request[4] = (uint8_t)(ident >> 8);
        request[5] = (uint8_t)ident;
        request[6] = (uint8_t)(i >> 8);
        request[7] = (uint8_t)i;
        for (int k = 0; k < payload; k++)
            request[8 + k] = (uint8_t)(k & 0xFF);
        if (!f.v6) {
            uint16_t sum = checksum(request, (size_t)(8 + payload));
            request[2] = (uint8_t)(sum >> 8);
            request[3] = (uint8_t)sum;
        }
        long start = nowMs();
        sent++;
        int rtt = PING_TIMED_OUT, size = 0, ttl = 0;
        char from[INET6_ADDRSTRLEN] = "";
        if (sendto(s.fd, request, (size_t)(8 + payload), 0, (sockaddr *)&to, toLength) >= 0) {
            for (;;) {
                long left = start + timeoutMs - nowMs();
                if (left <= 0)
                    break;
                pollfd p = {s.fd, POLLIN, 0};
                if (poll(&p, 1, (int)left) <= 0)
                    continue;
                Reply r;
                if (!receive(f, s, buffer, (int)sizeof buffer, &r) || r.length < 8)
                    continue;
                int type = r.icmp[0];
                bool echoReply = type == (f.v6 ? (int)ICMP6_ECHO_REPLY : (int)ICMP_ECHOREPLY);
                int seq = r.icmp[6] << 8 | r.icmp[7];
                int id = r.icmp[4] << 8 | r.icmp[5];
                if (echoReply && (seq != i || (s.raw && id != ident)))
                    continue; // another request's reply, or another pinger's
                if (!echoReply && type == (f.v6 ? (int)ICMP6_ECHO_REQUEST : (int)ICMP_ECHO))
                    continue; // our own request seen on a raw socket
                size = r.length;
                ttl = r.ttl;
                memcpy(from, r.from, sizeof from);
                if (!echoReply) {
                    rtt = PING_OTHER_TYPE;
                    size = type;
                } else if (r.length < 8 + payload)
                    rtt = PING_TOO_SHORT;
                else
                    rtt = (int)(nowMs() - start);
                break;
            }
        }
        if (rtt >= 0) {
            received++;
            minMs = received == 1 || rtt < minMs ? rtt : minMs;
            maxMs = rtt > maxMs ? rtt : maxMs;
            totalMs += rtt;
        }
        if (f.reply != nullptr)
            f.reply(i, rtt, size, ttl, from);
    }
    if (f.stats != nullptr)
        f.stats(sent, received, minMs, maxMs, totalMs);
    return received > 0 ? 0 : -1;
}

} // namespace

extern "C" {

int pingLibInit(void) { return 0; }

void pingHooksSet(PingReplyHook reply, PingStatsHook stats)
{
    g_reply = reply;
    g_stats = stats;
}

void ping6HooksSet(PingReplyHook reply, PingStatsHook stats)
{
    g_reply6 = reply;
    g_stats6 = stats;
}

int ping(const char *host, int count, int)
{
    return run(Family{false, _pingTxLen, _pingTxTmo, g_reply.load(), g_stats.load()}, host, count);
}

int ping6(const char *host, int count, int)
{
    return run(Family{true, _ping6TxLen, _ping6TxTmo, g_reply6.load(), g_stats6.load()}, host, count);
}

} // extern "C"
