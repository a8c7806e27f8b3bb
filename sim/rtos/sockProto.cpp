// The socket layer's extension points (sockProto.h): domains, back ends by family, and the BSD
// back end over a domain's protocol. Each socket of it is known to the socket layer by an
// eventfd of its own, readable while a datagram or an error waits (select watches it).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "sockFamilies.h"
#include "sockProto.h"

using sockShared::fail;
using sockShared::failHost;
using sockShared::Waiting;

struct SockRecord {
    SockRecord *next;
    uint8_t address[16];
    int addressLength;
    M_BLK_ID data;
    int length;
};

struct SockShared {
    int hostFd;
    bool signalled; // the eventfd holds a count
    struct socket *so;
    SockShared *next;
};

namespace {

const RtosKernel &kernel() { return *rtosKernel(); }

// recursive, and made at load (no constructor: the firmware's constructors run late)
pthread_mutex_t g_netLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Net {
    Net() { VANTOR_splnet(); }
    ~Net() { VANTOR_splx(0); }
};

const int kFamilies = 64;
struct domain *g_domains;
const SockBackEnd *g_backEnds[kFamilies];
SockShared *g_sockets; // the sockets by the socket layer's host descriptor

// ---- the pool of the addresses and data the back end hands the protocols
const int kClusters = 256, kClusterSize = 1600;
NET_POOL g_pool;
bool g_poolUp;

NET_POOL_ID pool()
{
    Net hold;
    if (g_poolUp)
        return &g_pool;
    int blocks = NET_MBLK_CLBLK_MEM_SIZE(2 * kClusters, kClusters);
    int clusters = NET_CL_MEM_SIZE(kClusters, kClusterSize);
    char *blockMem = (char *)kernel().alloc((size_t)blocks);
    char *clusterMem = (char *)kernel().alloc((size_t)clusters);
    M_CL_CONFIG config = {2 * kClusters, kClusters, blockMem, blocks};
    CL_DESC cl = {kClusterSize, kClusters, clusterMem, clusters};
    if (blockMem == nullptr || clusterMem == nullptr || netPoolInit(&g_pool, &config, &cl, 1, nullptr) != 0) {
        kernel().release(blockMem);
        kernel().release(clusterMem);
        return nullptr;
    }
    g_poolUp = true;
    return &g_pool;
}

M_BLK_ID chainOf(const void *bytes, int length)
{
    NET_POOL_ID p = pool();
    if (p == nullptr || length > kClusterSize)
        return nullptr;
    M_BLK_ID m = netTupleGet(p, length > 0 ? length : 1, 0, 1, 1);
    if (m == nullptr)
        return nullptr;
    if (length > 0)
        memcpy(m->mData, bytes, (size_t)length);
    m->mLen = length;
    return m;
}

int rtosError(int bsd) { return fail(bsd); }

// ---- the eventfd that stands for the socket's readability

void signal(struct socket *so)
{
    SockShared *s = so->so_shared;
    bool ready = so->so_rcv.sb_records > 0 || so->so_error != 0 || (so->so_state & SS_CANTRCVMORE) != 0;
    if (ready && !s->signalled) {
        eventfd_write(s->hostFd, 1);
        s->signalled = true;
    } else if (!ready && s->signalled) {
        eventfd_t v;
        eventfd_read(s->hostFd, &v);
        s->signalled = false;
    }
}

struct socket *socketOf(int hostFd)
{
    for (SockShared *s = g_sockets; s != nullptr; s = s->next)
        if (s->hostFd == hostFd)
            return s->so;
    return nullptr;
}

bool nonBlocking(int hostFd, int hostFlags)
{
    int flags = fcntl(hostFd, F_GETFL);
    return (hostFlags & MSG_DONTWAIT) != 0 || (flags >= 0 && (flags & O_NONBLOCK) != 0);
}

const struct protosw *protocolOf(int family, int type, int protocol)
{
    for (struct domain *d = g_domains; d != nullptr; d = d->dom_next) {
        if (d->dom_family != family)
            continue;
        for (const struct protosw *p = d->dom_protosw; p < d->dom_protoswNPROTOSW; p++)
            if (p->pr_type == type && (protocol == 0 || p->pr_protocol == protocol))
                return p;
    }
    return nullptr;
}

// ---- the BSD back end

int bsdOpen(int family, int type, int protocol)
{
    Net hold;
    const struct protosw *p = protocolOf(family, type, protocol);
    if (p == nullptr)
        return fail(protocolOf(family, RTOS_SOCK_DGRAM, 0) != nullptr ? RTOS_ESOCKTNOSUPPORT : RTOS_EPROTONOSUPPORT);
    int hostFd = eventfd(0, EFD_CLOEXEC);
    if (hostFd < 0)
        return failHost();
    struct socket *so = (struct socket *)kernel().allocZeroed(1, sizeof(struct socket));
    SockShared *shared = (SockShared *)kernel().allocZeroed(1, sizeof(SockShared));
    if (so == nullptr || shared == nullptr) {
        kernel().release(so);
        kernel().release(shared);
        close(hostFd);
        return fail(RTOS_ENOBUFS);
    }
    shared->hostFd = hostFd;
    shared->so = so;
    so->so_shared = shared;
    so->so_type = (short)type;
    so->so_proto = p;
    so->so_refs = 1;
    int rc = p->pr_usrreqs->pru_attach(so, protocol);
    if (rc != 0) {
        kernel().release(shared);
        kernel().release(so);
        close(hostFd);
        return rtosError(rc);
    }
    shared->next = g_sockets;
    g_sockets = shared;
    return hostFd;
}

// A request that takes an address (bind, connect).
int withAddress(int hostFd, const struct rtos_sockaddr *address, rtos_socklen_t length, bool connect)
{
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return fail(RTOS_EBADF);
    M_BLK_ID nam = address != nullptr ? chainOf(address, (int)(length < 16 ? length : 16)) : nullptr;
    if (address != nullptr && nam == nullptr)
        return fail(RTOS_ENOBUFS);
    const PR_USRREQS *u = so->so_proto->pr_usrreqs;
    int rc = connect ? u->pru_connect(so, nam) : u->pru_bind(so, nam);
    m_freem(nam);
    return rc != 0 ? rtosError(rc) : 0;
}

int bsdBind(int hostFd, const struct rtos_sockaddr *address, rtos_socklen_t length)
{
    return withAddress(hostFd, address, length, false);
}

int bsdConnect(int hostFd, const struct rtos_sockaddr *address, rtos_socklen_t length)
{
    return withAddress(hostFd, address, length, true);
}

int bsdSendto(int hostFd, const void *buffer, size_t length, int, const struct rtos_sockaddr *to,
              rtos_socklen_t toLength)
{
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return fail(RTOS_EBADF);
    if ((so->so_state & SS_CANTSENDMORE) != 0)
        return fail(RTOS_EPIPE);
    if (length > (size_t)kClusterSize || (int)length > so->so_snd.sb_hiwat)
        return fail(RTOS_EMSGSIZE);
    M_BLK_ID m = chainOf(buffer, (int)length);
    M_BLK_ID nam = to != nullptr ? chainOf(to, (int)(toLength < 16 ? toLength : 16)) : nullptr;
    if (m == nullptr || (to != nullptr && nam == nullptr)) {
        m_freem(m);
        m_freem(nam);
        return fail(RTOS_ENOBUFS);
    }
    int rc = so->so_proto->pr_usrreqs->pru_send(so, 0, m, nam, nullptr);
    m_freem(nam);
    return rc != 0 ? rtosError(rc) : (int)length;
}

int bsdRecvfrom(int hostFd, void *buffer, size_t length, int hostFlags, struct rtos_sockaddr *from,
                rtos_socklen_t *fromLength)
{
    for (;;) {
        {
            Net hold;
            struct socket *so = socketOf(hostFd);
            if (so == nullptr)
                return fail(RTOS_EBADF);
            SockRecord *r = so->so_rcv.sb_first;
            if (r != nullptr) {
                int n = r->length < (int)length ? r->length : (int)length;
                if (n > 0) {
                    char *out = (char *)buffer;
                    int at = 0;
                    for (M_BLK_ID m = r->data; m != nullptr && at < n; m = m->mNext) {
                        int take = m->mLen < n - at ? m->mLen : n - at;
                        memcpy(out + at, m->mData, (size_t)take);
                        at += take;
                    }
                }
                if (from != nullptr && fromLength != nullptr) {
                    rtos_socklen_t give =
                        *fromLength < (rtos_socklen_t)r->addressLength ? *fromLength : (rtos_socklen_t)r->addressLength;
                    memcpy(from, r->address, give);
                    *fromLength = (rtos_socklen_t)r->addressLength;
                }
                if ((hostFlags & MSG_PEEK) == 0) {
                    so->so_rcv.sb_first = r->next;
                    if (so->so_rcv.sb_first == nullptr)
                        so->so_rcv.sb_last = nullptr;
                    so->so_rcv.sb_cc -= r->length;
                    so->so_rcv.sb_records--;
                    m_freem(r->data);
                    kernel().release(r);
                    signal(so);
                }
                return n;
            }
            if (so->so_error != 0) {
                int e = so->so_error;
                so->so_error = 0;
                signal(so);
                return fail(e);
            }
            if ((so->so_state & SS_CANTRCVMORE) != 0)
                return 0;
            if (nonBlocking(hostFd, hostFlags))
                return fail(RTOS_EWOULDBLOCK);
        }
        Waiting w;
        struct pollfd p = {hostFd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            return failHost();
    }
}

int addressOf(int hostFd, struct rtos_sockaddr *address, rtos_socklen_t *length, bool peer)
{
    if (address == nullptr || length == nullptr)
        return fail(RTOS_EINVAL);
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return fail(RTOS_EBADF);
    M_BLK_ID nam = nullptr;
    const PR_USRREQS *u = so->so_proto->pr_usrreqs;
    int rc = peer ? u->pru_peeraddr(so, &nam) : u->pru_sockaddr(so, &nam);
    if (rc != 0) {
        m_freem(nam);
        return rtosError(rc);
    }
    int n = nam != nullptr ? nam->mLen : 0;
    rtos_socklen_t give = *length < (rtos_socklen_t)n ? *length : (rtos_socklen_t)n;
    if (give > 0)
        memcpy(address, nam->mData, give);
    *length = (rtos_socklen_t)n;
    m_freem(nam);
    return 0;
}

int bsdName(int hostFd, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    return addressOf(hostFd, address, length, false);
}

int bsdPeer(int hostFd, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    return addressOf(hostFd, address, length, true);
}

int bsdIoctl(int hostFd, int code, int argument)
{
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return fail(RTOS_EBADF);
    if (code == RTOS_FIONREAD) {
        if (argument == 0)
            return fail(RTOS_EINVAL);
        int n = so->so_rcv.sb_first != nullptr ? so->so_rcv.sb_first->length : 0;
        memcpy((void *)(intptr_t)argument, &n, sizeof n);
        return 0;
    }
    int rc = so->so_proto->pr_usrreqs->pru_control(so, code, (char *)(intptr_t)argument);
    return rc != 0 ? rtosError(rc) : 0;
}

int bsdShutdown(int hostFd, int how)
{
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return fail(RTOS_EBADF);
    if (how != 0) {
        int rc = so->so_proto->pr_usrreqs->pru_shutdown(so);
        if (rc != 0)
            return rtosError(rc);
    }
    if (how != 1) {
        so->so_state |= SS_CANTRCVMORE;
        sbflush(&so->so_rcv);
        signal(so);
    }
    return 0;
}

// The socket closed: disconnected (a protocol may detach it then), detached, freed. The
// socket layer closes the eventfd.
void bsdClose(int hostFd)
{
    Net hold;
    struct socket *so = socketOf(hostFd);
    if (so == nullptr)
        return;
    so->so_refs = 0;
    const PR_USRREQS *u = so->so_proto->pr_usrreqs;
    if ((so->so_state & SS_ISCONNECTED) != 0)
        u->pru_disconnect(so);
    if (so->so_pcb != nullptr)
        u->pru_detach(so);
    sbflush(&so->so_rcv);
    sbflush(&so->so_snd);
    for (SockShared **p = &g_sockets; *p != nullptr; p = &(*p)->next)
        if (*p == so->so_shared) {
            *p = so->so_shared->next;
            break;
        }
    kernel().release(so->so_shared);
    kernel().release(so);
}

const SockBackEnd kBsd = {bsdOpen, bsdBind, bsdConnect, bsdSendto,   bsdRecvfrom,
                          bsdName, bsdPeer, bsdIoctl,   bsdShutdown, bsdClose};

} // namespace

// ---------------------------------------------------------------- what the socket layer calls

const SockBackEnd *sockProtoBackEnd(int family)
{
    if (family <= 0 || family >= kFamilies)
        return nullptr;
    Net hold;
    return g_backEnds[family];
}

extern "C" {

int VANTOR_splnet(void)
{
    pthread_mutex_lock(&g_netLock);
    return 1;
}

void VANTOR_splx(int) { pthread_mutex_unlock(&g_netLock); }

int addDomain(struct domain *domain)
{
    if (domain == nullptr || domain->dom_family <= 0 || domain->dom_family >= kFamilies)
        return fail(RTOS_EINVAL);
    {
        Net hold;
        for (struct domain *d = g_domains; d != nullptr; d = d->dom_next)
            if (d == domain || d->dom_family == domain->dom_family)
                return fail(RTOS_EINVAL);
        domain->dom_next = g_domains;
        g_domains = domain;
    }
    if (domain->dom_init != nullptr)
        domain->dom_init();
    return 0;
}

const struct SockBackEnd *bsdSockLibInit(void) { return &kBsd; }

int sockLibAdd(SockLibInitRtn backEnd, int family)
{
    if (backEnd == nullptr || family <= 0 || family >= kFamilies || sockFamilyCarried(family))
        return fail(RTOS_EINVAL);
    const SockBackEnd *b = backEnd();
    Net hold;
    if (b == nullptr || g_backEnds[family] != nullptr)
        return fail(RTOS_EINVAL);
    g_backEnds[family] = b;
    return 0;
}

M_BLK_ID sockAddrGet(const void *address, int length)
{
    return address != nullptr && length >= 0 && length <= 16 ? chainOf(address, length) : nullptr;
}

int soreserve(struct socket *so, int sendSpace, int receiveSpace)
{
    so->so_snd.sb_hiwat = sendSpace;
    so->so_rcv.sb_hiwat = receiveSpace;
    return 0;
}

void soisconnected(struct socket *so)
{
    so->so_state = (short)((so->so_state & ~SS_ISDISCONNECTED) | SS_ISCONNECTED);
    sowakeup(so, &so->so_rcv);
}

void soisdisconnected(struct socket *so)
{
    so->so_state = (short)((so->so_state & ~SS_ISCONNECTED) | SS_ISDISCONNECTED);
    sowakeup(so, &so->so_rcv);
}

void socantsendmore(struct socket *so) { so->so_state |= SS_CANTSENDMORE; }

int sbappendaddr(struct sockbuf *sb, const void *address, int addressLength, M_BLK_ID m, M_BLK_ID)
{
    int length = netMblkChainLen(m);
    if (addressLength < 0 || addressLength > 16 || sb->sb_cc + length > sb->sb_hiwat)
        return 0;
    SockRecord *r = (SockRecord *)kernel().allocZeroed(1, sizeof(SockRecord));
    if (r == nullptr)
        return 0;
    if (address != nullptr)
        memcpy(r->address, address, (size_t)addressLength);
    r->addressLength = addressLength;
    r->data = m;
    r->length = length;
    if (sb->sb_last != nullptr)
        sb->sb_last->next = r;
    else
        sb->sb_first = r;
    sb->sb_last = r;
    sb->sb_cc += length;
    sb->sb_records++;
    return 1;
}

void sbflush(struct sockbuf *sb)
{
    while (sb->sb_first != nullptr) {
        SockRecord *r = sb->sb_first;
        sb->sb_first = r->next;
        m_freem(r->data);
        kernel().release(r);
    }
    sb->sb_last = nullptr;
    sb->sb_cc = 0;
    sb->sb_records = 0;
}

void sowakeup(struct socket *so, struct sockbuf *sb)
{
    if (so == nullptr || so->so_shared == nullptr)
        return;
    // readers wait on the eventfd; writers never wait here (a send is queued or refused)
    if (sb == &so->so_rcv)
        signal(so);
}

} // extern "C"
