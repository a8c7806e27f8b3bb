// The stack's DHCPv6 client "tDhcp6c" (dhcp6cLib.h) over a UDP socket of the card's device:
// the exchanges, their retransmissions on the card's clock, the bound association and what
// the last reply carried.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "dhcp6cLib.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

int sigStopSock = -1;
int dhcp6cStackNum = -1;

namespace {

constexpr int kClientPort = 546, kServerPort = 547;
constexpr int kMaxRetransmit = 32; // seconds between retransmissions, at most
constexpr int kRequestTries = 10;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
const Dhcp6cHooks *g_hooks;
std::atomic<unsigned> g_generation;
std::atomic<uint32_t> g_dropped;
int g_sock = -1;
int g_stopPipe[2] = {-1, -1};
int g_priority = 56;
int g_options;
char g_ifName[IF_NAMESIZE];
bool g_running;

// The association and the last reply, under g_lock.
uint8_t g_duid[DH6_MAX_ID];
int g_duidLength;
uint8_t g_server[DH6_MAX_ID];
int g_serverLength;
Dh6Addr g_bound[DH6_MAX_ADDRS];
int g_boundCount;
Dh6Message g_last;

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

void hostClose(int s) { syscall(SYS_close, s); }

const Dhcp6cHooks *hooks()
{
    Locked hold;
    return g_hooks;
}

int perSecond()
{
    const Dhcp6cHooks *k = hooks();
    return k != nullptr && k->ticksPerSecond > 0 ? k->ticksPerSecond : 100;
}

bool current(unsigned generation) { return g_generation == generation; }

int openSocket(const char *host)
{
    int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, host, (socklen_t)strnlen(host, IF_NAMESIZE));
    int index = (int)if_nametoindex(host);
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(kClientPort);
    if (bind(s, (sockaddr *)&a, sizeof a) != 0) {
        hostClose(s);
        return -1;
    }
    return s;
}

int sendMessage(const Dh6Request &q)
{
    uint8_t out[1024];
    int n = dh6Build(&q, out, sizeof out);
    if (n < 0 || g_sock < 0)
        return -1;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(kServerPort);
    inet_pton(AF_INET6, "ff02::1:2", &to.sin6_addr);
    const char *host = netDevHostName(g_ifName);
    to.sin6_scope_id = host != nullptr ? if_nametoindex(host) : 0;
    return sendto(g_sock, out, (size_t)n, 0, (sockaddr *)&to, sizeof to) == n ? 0 : -1;
}

Dh6Request request(int type, uint32_t xid, bool withServer, bool withIa)
{
    Dh6Request q{};
    q.type = type;
    q.xid = xid & 0xFFFFFF;
    q.clientId = g_duid;
    q.clientIdLength = g_duidLength;
    if (withServer) {
        q.serverId = g_server;
        q.serverIdLength = g_serverLength;
    }
    q.withIa = withIa;
    q.iaid = DHCP6C_IA_ID;
    return q;
}

// Received messages of this exchange: the type wanted, the transaction's id, our client id.
bool receive(uint32_t xid, int type, Dh6Message *m)
{
    uint8_t packet[1500];
    for (;;) {
        ssize_t n = recv(g_sock, packet, sizeof packet, 0);
        if (n <= 0)
            return false;
        if (dh6Parse(packet, (size_t)n, m) != 0) {
            g_dropped++;
            continue;
        }
        if (m->type != type || m->xid != (xid & 0xFFFFFF) || m->clientIdLength != g_duidLength ||
            memcmp(m->clientId, g_duid, (size_t)g_duidLength) != 0 || m->serverIdLength == 0) {
            g_dropped++;
            continue;
        }
        return true;
    }
}

// One exchange: the message sent and sent again (1, 2, 4 ... seconds of the card's clock)
// until an answer of that type comes, at most tries times (0: for ever) and, with a limit, for
// at most limit seconds. accept picks the answers taken.
template <typename A>
bool exchange(unsigned generation, Dh6Request q, int answer, int tries, Dh6Message *m, A accept, uint32_t limit = 0)
{
    int step = perSecond() / 10 > 0 ? perSecond() / 10 : 1;
    int64_t ticks = 0, end = limit > 0 ? (int64_t)limit * perSecond() : -1;
    for (int attempt = 0, wait = 1; tries == 0 || attempt < tries; attempt++) {
        if (!current(generation) || (end >= 0 && ticks >= end))
            return false;
        q.elapsed = (uint16_t)(ticks * 100 / perSecond() > 0xFFFF ? 0xFFFF : ticks * 100 / perSecond());
        sendMessage(q);
        for (int64_t waited = 0; waited < (int64_t)wait * perSecond() && (end < 0 || ticks < end);
             waited += step, ticks += step) {
            rtosKernel()->taskDelay(step);
            if (!current(generation))
                return false;
            while (receive(q.xid, answer, m))
                if (accept(*m))
                    return true;
        }
        wait = wait * 2 > kMaxRetransmit ? kMaxRetransmit : wait * 2;
    }
    return false;
}

bool known(const uint8_t *address)
{
    for (int i = 0; i < g_boundCount; i++)
        if (memcmp(g_bound[i].address, address, 16) == 0)
            return true;
    return false;
}

// A reply taken: its addresses to the glue, its options kept, the save asked for.
void apply(const Dh6Message &m, bool withAddresses)
{
    const Dhcp6cHooks *k = hooks();
    {
        Locked hold;
        g_last = m;
    }
    for (int i = 0; withAddresses && i < m.addrCount; i++) {
        const Dh6Addr &a = m.addrs[i];
        bool old;
        {
            Locked hold;
            old = known(a.address);
        }
        if (a.valid == 0) {
            if (old && k != nullptr && k->removeAddress != nullptr)
                k->removeAddress(a.preferred, a.valid, a.address);
            Locked hold;
            for (int j = 0; j < g_boundCount; j++)
                if (memcmp(g_bound[j].address, a.address, 16) == 0)
                    g_bound[j] = g_bound[--g_boundCount];
            continue;
        }
        if (k != nullptr) {
            if (old && k->renewAddress != nullptr)
                k->renewAddress(a.preferred, a.valid, a.address);
            else if (!old && k->addAddress != nullptr)
                k->addAddress(a.preferred, a.valid, a.address);
        }
        Locked hold;
        bool updated = false;
        for (int j = 0; j < g_boundCount; j++)
            if (memcmp(g_bound[j].address, a.address, 16) == 0) {
                g_bound[j] = a;
                updated = true;
            }
        if (!updated && g_boundCount < DH6_MAX_ADDRS)
            g_bound[g_boundCount++] = a;
    }
    if (k != nullptr && k->saveConfiguration != nullptr)
        k->saveConfiguration();
}

void idle(unsigned generation)
{
    while (current(generation))
        rtosKernel()->taskDelay(perSecond());
}

bool sleepFor(unsigned generation, uint32_t seconds)
{
    for (uint32_t s = 0; s < seconds; s++) {
        rtosKernel()->taskDelay(perSecond());
        if (!current(generation))
            return false;
    }
    return true;
}

uint32_t leastPreferred(const Dh6Message &m)
{
    uint32_t least = 0xFFFFFFFFu;
    for (int i = 0; i < m.addrCount; i++)
        if (m.addrs[i].preferred < least)
            least = m.addrs[i].preferred;
    return least;
}

uint32_t renewAfter(const Dh6Message &m)
{
    if (m.t1 != 0 && m.t1 != 0xFFFFFFFFu)
        return m.t1;
    uint32_t least = leastPreferred(m);
    return least == 0xFFFFFFFFu ? 0 : (least / 2 > 0 ? least / 2 : 1);
}

// When a Rebind replaces the Renew: the association's T2, else 0.8 of the shortest preferred
// lifetime; never before T1.
uint32_t rebindAfter(const Dh6Message &m, uint32_t t1)
{
    uint32_t t2 = m.t2;
    if (t2 == 0 || t2 == 0xFFFFFFFFu) {
        uint32_t least = leastPreferred(m);
        t2 = least == 0xFFFFFFFFu ? 0 : least - least / 5;
    }
    return t2 > t1 ? t2 : t1 + 1;
}

// When the bound addresses are gone: the end of the longest valid lifetime.
uint32_t validFor(const Dh6Message &m)
{
    uint32_t longest = 0;
    for (int i = 0; i < m.addrCount; i++)
        if (m.addrs[i].valid > longest)
            longest = m.addrs[i].valid;
    return longest;
}

// The addresses whose lifetime ran out without an answer: the glue removes them.
void expire()
{
    const Dhcp6cHooks *k = hooks();
    Dh6Addr held[DH6_MAX_ADDRS];
    int n;
    {
        Locked hold;
        memcpy(held, g_bound, sizeof held);
        n = g_boundCount;
        g_boundCount = 0;
        g_serverLength = 0;
    }
    for (int i = 0; i < n && k != nullptr && k->removeAddress != nullptr; i++)
        k->removeAddress(0, 0, held[i].address);
}

int client(int generationArgument)
{
    unsigned generation = (unsigned)generationArgument;
    Dh6Message m;
    uint32_t xid = (uint32_t)random();
    if (g_options & DHCP6C_INFO_ONLY) {
        Dh6Request q = request(DH6_INFORM_REQ, xid, false, false);
        if (exchange(generation, q, DH6_REPLY, 0, &m, [](const Dh6Message &r) { return r.status == 0; }))
            apply(m, false);
        idle(generation);
        return 0;
    }
    uint8_t fqdn[258] = {};
    int fqdnLength = 0;
    const Dhcp6cHooks *k = hooks();
    if (k != nullptr && k->getFqdn != nullptr) {
        k->getFqdn((char *)fqdn);
        fqdnLength = (int)strnlen((const char *)fqdn, sizeof fqdn - 1) + 1;
    }
    while (current(generation)) {
        xid = (uint32_t)random();
        Dh6Request solicit = request(DH6_SOLICIT, xid, false, true);
        solicit.fqdn = fqdn;
        solicit.fqdnLength = fqdnLength;
        if (!exchange(generation, solicit, DH6_ADVERTISE, 0, &m,
                      [](const Dh6Message &r) { return r.status == 0 && r.hasIa && r.addrCount > 0; }))
            return 0;
        {
            Locked hold;
            memcpy(g_server, m.serverId, (size_t)m.serverIdLength);
            g_serverLength = m.serverIdLength;
        }
        Dh6Request ask = request(DH6_REQUEST, (uint32_t)random(), true, true);
        ask.addrCount = m.addrCount;
        ask.addrs = m.addrs;
        ask.fqdn = fqdn;
        ask.fqdnLength = fqdnLength;
        Dh6Message offered = m;
        ask.addrs = offered.addrs;
        if (!exchange(generation, ask, DH6_REPLY, kRequestTries, &m, [](const Dh6Message &) { return true; }))
            continue;
        if (m.status != 0 || !m.hasIa || m.iaStatus != 0 || m.addrCount == 0)
            continue; // back to Solicit
        apply(m, true);
        // Bound: a Renew to the server at T1 until T2, then a Rebind to any server until the
        // addresses' valid lifetime ends; then they are gone and the client solicits again.
        for (;;) {
            uint32_t t1 = renewAfter(m);
            if (t1 == 0) {
                idle(generation);
                return 0;
            }
            uint32_t t2 = rebindAfter(m, t1), valid = validFor(m);
            if (!sleepFor(generation, t1))
                return 0;
            Dh6Addr held[DH6_MAX_ADDRS];
            Dh6Request renew = request(DH6_RENEW, (uint32_t)random(), true, true);
            {
                Locked hold;
                memcpy(held, g_bound, sizeof held);
                renew.addrCount = g_boundCount;
            }
            renew.addrs = held;
            renew.fqdn = fqdn;
            renew.fqdnLength = fqdnLength;
            auto answered = [](const Dh6Message &r) { return r.status == 0; };
            if (exchange(generation, renew, DH6_REPLY, 0, &m, answered, t2 - t1)) {
                apply(m, true);
                continue;
            }
            Dh6Request rebind = request(DH6_REBIND, (uint32_t)random(), false, true);
            rebind.addrCount = renew.addrCount;
            rebind.addrs = held;
            rebind.fqdn = fqdn;
            rebind.fqdnLength = fqdnLength;
            if (valid > t2 && exchange(generation, rebind, DH6_REPLY, 0, &m, answered, valid - t2)) {
                Locked hold; // the server that answered is the association's now
                memcpy(g_server, m.serverId, (size_t)m.serverIdLength);
                g_serverLength = m.serverIdLength;
            } else {
                if (!current(generation))
                    return 0;
                expire();
                break;
            }
            apply(m, true);
        }
    }
    return 0;
}

int sendForAddresses(int type, int (*wanted)(const uint8_t *))
{
    Dh6Addr chosen[DH6_MAX_ADDRS];
    int n = 0;
    {
        Locked hold;
        if (g_sock < 0 || g_serverLength == 0)
            return fail(RTOS_ENOTCONN);
        for (int i = 0; i < g_boundCount; i++)
            if (wanted != nullptr && wanted(g_bound[i].address) == 1)
                chosen[n++] = g_bound[i];
        // Released or declined addresses are the association's no more.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < g_boundCount; j++)
                if (memcmp(g_bound[j].address, chosen[i].address, 16) == 0)
                    g_bound[j--] = g_bound[--g_boundCount];
    }
    if (n == 0)
        return 0;
    Dh6Request q = request(type, (uint32_t)random(), true, true);
    q.addrCount = n;
    q.addrs = chosen;
    return sendMessage(q);
}

} // namespace

extern "C" {

int dhcp6cHooksSet(const Dhcp6cHooks *k)
{
    Locked hold;
    g_hooks = k;
    return 0;
}

int dhcp6cLibInit(const char *, const char *, int, int, int priority, int)
{
    Locked hold;
    g_priority = priority;
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(RTOS_ENOMEM);
    sigStopSock = g_stopPipe[0];
    return 0;
}

int dhcp6c(const char *ifName, int options, int)
{
    const char *host = ifName != nullptr ? netDevHostName(ifName) : nullptr;
    if (host == nullptr)
        return fail(RTOS_ENXIO);
    const Dhcp6cHooks *k = hooks();
    Dhcp6Duid duid = {0, nullptr};
    if (k == nullptr || k->getDuid == nullptr || k->getDuid(&duid) != 0 || duid.length <= 0 ||
        duid.length > DH6_MAX_ID) {
        free(duid.bytes);
        return fail(RTOS_EINVAL);
    }
    unsigned generation;
    {
        Locked hold;
        if (g_sock < 0)
            g_sock = openSocket(host);
        if (g_sock < 0) {
            free(duid.bytes);
            return fail(RTOS_EADDRINUSE);
        }
        memcpy(g_duid, duid.bytes, (size_t)duid.length);
        g_duidLength = duid.length;
        memset(g_ifName, 0, sizeof g_ifName);
        memcpy(g_ifName, ifName, strnlen(ifName, sizeof g_ifName - 1));
        g_options = options;
        g_boundCount = 0;
        g_serverLength = 0;
        memset(&g_last, 0, sizeof g_last);
        generation = ++g_generation;
        g_running = true;
        char scrap[16];
        while (g_stopPipe[0] >= 0 && syscall(SYS_read, g_stopPipe[0], scrap, sizeof scrap) > 0) {}
    }
    free(duid.bytes);
    dhcp6cStackNum = 1;
    if (rtosKernel()->taskSpawn("tDhcp6c", g_priority, 32768, client, (int)generation) == -1) {
        Locked hold;
        g_running = false;
        return fail(RTOS_ENOMEM);
    }
    return 0;
}

int dhcp6cStop(void)
{
    Locked hold;
    if (!g_running)
        return -1;
    g_running = false;
    g_generation++;
    if (g_stopPipe[1] >= 0)
        syscall(SYS_write, g_stopPipe[1], "x", 1);
    g_boundCount = 0;
    g_serverLength = 0;
    return 0;
}

int dh6cInfoGet(int kind, void *buffers, int count, int)
{
    if (buffers == nullptr || count <= 0)
        return 0;
    Locked hold;
    if (kind == 0) {
        int n = g_last.dnsCount < count ? g_last.dnsCount : count;
        memcpy(buffers, g_last.dns, (size_t)n * 16);
        return n;
    }
    if (kind == 2) {
        int n = g_last.nameCount < count ? g_last.nameCount : count;
        for (int i = 0; i < n; i++) {
            char *to = (char *)buffers + 258 * i;
            size_t length = strnlen(g_last.names[i], 255);
            memcpy(to, g_last.names[i], length);
            to[length] = '\0';
        }
        return n;
    }
    if (kind == 4) {
        memset(buffers, 0, 258);
        memcpy(buffers, g_last.fqdn, (size_t)g_last.fqdnLength);
        return g_last.fqdnLength > 0 ? 1 : 0;
    }
    return 0;
}

uint32_t dhcp6cDropped(void) { return g_dropped; }

int release_ia_by_id(int id)
{
    const Dhcp6cHooks *k = hooks();
    if (id != DHCP6C_IA_ID || k == nullptr)
        return fail(RTOS_EINVAL);
    return sendForAddresses(DH6_RELEASE, k->isRelease);
}

int decline_ia_by_id(int id)
{
    const Dhcp6cHooks *k = hooks();
    if (id != DHCP6C_IA_ID || k == nullptr)
        return fail(RTOS_EINVAL);
    return sendForAddresses(DH6_DECLINE, k->isDecline);
}

} // extern "C"
