// The network stack's sockets over host sockets: RTOS addresses, errno and option numbers,
// sockets as descriptors of the firmware's table (sockLib.h).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "netLib.h"
#include "rtosKernel.h"
#include "selectLib.h"
#include "sockFamilies.h"
#include "sockLib.h"

namespace {

// The stack settings without a host counterpart (sockLib.h).
constexpr int kStackMssMode = (int)0xC0047379u;
// The value does not fit a positive int. The cast gives it the same negative form that an ioctl
// code has when it arrives in drvIoctl as an int.
constexpr int kStackMultTcpConn = (int)0xC004737Bu;

const RtosKernel &kernel() { return *rtosKernel(); }

using sockShared::fail;
using sockShared::failHost;
using sockShared::Waiting;

// The state behind one firmware descriptor. enter creates it, and the descriptor table holds its
// address as the driver value. closeNow frees it, either from drvClose or from the last call that
// still uses it.
struct Sock {
    // Stays open as long as a counted call is under way, so its number can't be given to another
    // socket meanwhile.
    int hostFd;
    int fd; // firmware descriptor
    // family and type are the RTOS numbers, not the host's.
    int family;
    int type;
    // 0 until the program sets a size; rtosGetsockopt then reports what the host says.
    int sndbuf; // sizes asked for (Linux reports twice the size)
    int rcvbuf;
    bool connected; // a TCP socket accepted or connected: its receive size is its window
    char *spare; // a zero-copy receive's buffer that got nothing, kept for the next one
    int spareSize;
    SockFamilyBinding carried; // link-level, IPX and AppleTalk sockets
    int uses; // calls under way on it (under g_lock)
    bool closed; // closed while in use: the last call ends the close
};

// True for families served by the calls of sockFamilies.h. The test comes before anything that
// assumes an IPv4 or IPv6 host socket.
bool carried(const Sock *s) { return sockFamilyCarried(s->family); }

// The receive buffer of a TCP socket is its window on the stack: the peer never sees more
// room than the size set. Linux fixes a connection's window scale and first clamp from the
// listener's buffer when the SYN arrives, and sizes its buffers with room for its own
// bookkeeping. So a TCP socket that is not connected yet gets a host buffer this large (the
// scale it gives fits every window up to twice this size), and a connected one gets the
// size set as its window clamp, with a host buffer of twice that at least.
const int kTcpHostBuffer = 262144;
// The card's TCP segments are those of its Ethernet interface. Loopback's 64 KB segments would
// not fit the windows the stack's sockets set (a Linux sender waits for room for a whole one).
const int kTcpSegment = 1460;

// Declared here because drvRead needs it before its definition.
void holdWindow(Sock *s, ssize_t received);

// Guards the descriptor table, the use counts and closed marks, the spare buffers of zbufSockRecv
// and the registration of the device. It is not held across a host call that may wait.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Indexed by firmware descriptor; null where the descriptor is not a socket.
Sock *g_socks[RTOS_KERNEL_FDS];
// Negative until driverUp has registered the device.
int g_device = -1;
const char kDevice[] = "/socket/";

// ---- errno

struct ErrnoPair {
    int linux_;
    int rtos;
};
// Searched from the top in both directions, so the order matters where two host values share an
// RTOS one. RTOS_EMFILE turns back into EMFILE and not ENFILE, and RTOS_EADDRNOTAVAIL into
// EADDRNOTAVAIL, since those rows come before their doubles. A further alias belongs below the row
// that is to win.
const ErrnoPair kErrnos[] = {
    {EPERM, RTOS_EPERM},
    {ENOENT, RTOS_ENOENT},
    {EINTR, RTOS_EINTR},
    {EIO, RTOS_EIO},
    {EBADF, RTOS_EBADF},
    {EAGAIN, RTOS_EWOULDBLOCK},
    {ENOMEM, RTOS_ENOMEM},
    {EACCES, RTOS_EACCES},
    {EFAULT, RTOS_EFAULT},
    {EBUSY, RTOS_EBUSY},
    {EINVAL, RTOS_EINVAL},
    {EMFILE, RTOS_EMFILE},
    {ENFILE, RTOS_EMFILE},
    {EPIPE, RTOS_EPIPE},
    {EMSGSIZE, RTOS_EMSGSIZE},
    {EDESTADDRREQ, RTOS_EDESTADDRREQ},
    {EPROTOTYPE, RTOS_EPROTOTYPE},
    {ENOPROTOOPT, RTOS_ENOPROTOOPT},
    {EPROTONOSUPPORT, RTOS_EPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, RTOS_ESOCKTNOSUPPORT},
    {EOPNOTSUPP, RTOS_EOPNOTSUPP},
    {EPFNOSUPPORT, RTOS_EPFNOSUPPORT},
    {EAFNOSUPPORT, RTOS_EAFNOSUPPORT},
    {EADDRINUSE, RTOS_EADDRINUSE},
    {EADDRNOTAVAIL, RTOS_EADDRNOTAVAIL},
    {ENOTSOCK, RTOS_ENOTSOCK},
    {ENETUNREACH, RTOS_ENETUNREACH},
    {ENETRESET, RTOS_ENETRESET},
    {ECONNABORTED, RTOS_ECONNABORTED},
    {ECONNRESET, RTOS_ECONNRESET},
    {ENOBUFS, RTOS_ENOBUFS},
    {EISCONN, RTOS_EISCONN},
    {ENOTCONN, RTOS_ENOTCONN},
    {ESHUTDOWN, RTOS_ESHUTDOWN},
    {ETIMEDOUT, RTOS_ETIMEDOUT},
    {ECONNREFUSED, RTOS_ECONNREFUSED},
    {ENETDOWN, RTOS_ENETDOWN},
    {EHOSTUNREACH, RTOS_EHOSTUNREACH},
    {EHOSTDOWN, RTOS_EHOSTDOWN},
    {EINPROGRESS, RTOS_EINPROGRESS},
    {EALREADY, RTOS_EALREADY},
    {ENODEV, RTOS_EADDRNOTAVAIL},
    {ENXIO, RTOS_EADDRNOTAVAIL},
};

// ---- the stack's gate (sockStackGateSet)

std::atomic<SockStackGate> g_gate{nullptr};

// 0 when the gate lets a TCP or UDP user request go on, else -1 with the gate's errno.
int gated(const Sock *s, const struct rtos_sockaddr *destination)
{
    // Loaded once: sockStackGateSet may change the gate at any moment, and the pointer tested must
    // be the one that is called. Raw sockets and the families of sockFamilies.h are not subject to
    // it.
    SockStackGate gate = g_gate.load();
    if (gate == nullptr || carried(s) || (s->type != RTOS_SOCK_STREAM && s->type != RTOS_SOCK_DGRAM))
        return 0;
    // The gate answers 0 or the RTOS errno of its refusal. The destination is null when the
    // request names none, as in a send on a connected socket.
    int refused = gate(s->fd, destination);
    return refused == 0 ? 0 : fail(refused);
}

// ---- descriptors

int hostClose(int hostFd) { return (int)syscall(SYS_close, hostFd); }

// Ends a socket for good. The caller must have made sure that it is out of the table and that no
// counted call is left. A family's back end is told while the host descriptor is still open. The
// result and errno of the close go into rc and saved, because the releases that follow might
// change errno.
void closeNow(Sock *s, int *rc, int *saved)
{
    if (carried(s))
        sockFamilyClose(s->hostFd, s->family);
    *rc = hostClose(s->hostFd);
    *saved = errno;
    if (s->spare != nullptr)
        kernel().release(s->spare);
    kernel().release(s);
}

// Gives back a use taken by lookup. null comes from a lookup that failed and needs nothing.
void unuse(Sock *s)
{
    if (s == nullptr)
        return;
    pthread_mutex_lock(&g_lock);
    // Decided under the lock. drvClose has taken a closed socket out of the table, so no new use
    // can begin and the count reaches 0 once; only that caller sees last as true. After the unlock
    // the others must not touch the socket again.
    bool last = --s->uses == 0 && s->closed;
    pthread_mutex_unlock(&g_lock);
    if (last) {
        // Nobody is left to receive the result: the close itself returned 0 long ago.
        int rc, saved;
        closeNow(s, &rc, &saved);
    }
}

// A socket held for one call: a close meanwhile leaves it (and its host descriptor, whose
// number could otherwise go to another socket) to the call's end.
class Used {
public:
    // Takes over a use that lookup has already counted; it does not count one itself.
    explicit Used(Sock *s) : s_(s) {}
    // A copy would give the same use back twice, and the socket could be freed under a running
    // call.
    Used(const Used &) = delete;
    Used &operator=(const Used &) = delete;
    ~Used() { unuse(s_); }
    Sock *operator->() const { return s_; }
    // Lets callers compare with nullptr and pass the object where a Sock * is expected.
    operator Sock *() const { return s_; }

private:
    Sock *s_;
};

// Finds the socket of a descriptor and holds it for the life of the returned object. On failure
// the object holds null and the task's errno is set, so callers just return -1.
Used lookup(int fd)
{
    Sock *s = nullptr;
    if (fd >= 0 && fd < RTOS_KERNEL_FDS) {
        // Reading the entry and counting the use are one step. Otherwise a close in between could
        // free the socket just found.
        pthread_mutex_lock(&g_lock);
        s = g_socks[fd];
        if (s != nullptr)
            s->uses++;
        pthread_mutex_unlock(&g_lock);
    }
    // A descriptor that is open but belongs to another driver gives RTOS_ENOTSOCK; a number out of
    // range or not open gives RTOS_EBADF.
    if (s == nullptr)
        kernel().errnoSet(fd >= 0 && fd < RTOS_KERNEL_FDS && kernel().fdDriverValue(fd) != 0 ? RTOS_ENOTSOCK
                                                                                             : RTOS_EBADF);
    return Used(s);
}

// A socket closed while another task's call waits on it: the call is woken (its host socket
// shut both ways) and the socket goes when the call is over.
int drvClose(int value)
{
    // The driver value is the socket's address as an int, put there by enter. This works only as
    // long as the addresses handed out by the kernel's alloc survive the way through an int.
    Sock *s = (Sock *)(intptr_t)value;
    pthread_mutex_lock(&g_lock);
    // From here on lookup no longer finds the socket, so uses can only fall.
    if (s->fd >= 0 && s->fd < RTOS_KERNEL_FDS && g_socks[s->fd] == s)
        g_socks[s->fd] = nullptr;
    bool inUse = s->uses > 0;
    s->closed = inUse;
    // Woken under the lock: once it is given up, the call's end may free the socket.
    if (inUse)
        ::shutdown(s->hostFd, SHUT_RDWR);
    pthread_mutex_unlock(&g_lock);
    // The host descriptor is still open at this point. unuse closes it when the last call returns,
    // and the program sees the close as done.
    if (inUse)
        return 0;
    int rc, saved;
    closeNow(s, &rc, &saved);
    if (rc != 0) {
        // closeNow has released memory since the host's close failed, so the errno of that close
        // is put back for failHost.
        errno = saved;
        return failHost();
    }
    return 0;
}

// read() on a socket descriptor, the same as a receive without flags. A negative length counts as
// 0.
int drvRead(int value, char *buffer, int length)
{
    Sock *s = (Sock *)(intptr_t)value;
    if (carried(s))
        return sockFamilyRecvfrom(s->hostFd, s->family, s->carried, buffer, length < 0 ? 0 : (size_t)length, 0, nullptr,
                                  nullptr);
    ssize_t n;
    {
        // The braces limit the time without task locks to the host call itself. They are held
        // again before the socket's state is used, and the call's errno survives the relock.
        Waiting w;
        n = ::recv(s->hostFd, buffer, length < 0 ? 0 : (size_t)length, 0);
    }
    // Does nothing unless bytes came, so after a failure errno is still the one of recv when
    // failHost reads it.
    holdWindow(s, n);
    return n < 0 ? failHost() : (int)n;
}

// write() on a socket descriptor. It is refused for the families of sockFamilies.h, which send
// through rtosSend and rtosSendto. A refusal by the gate has already set the errno.
int drvWrite(int value, const char *buffer, int length)
{
    Sock *s = (Sock *)(intptr_t)value;
    if (carried(s))
        return fail(RTOS_EOPNOTSUPP);
    if (gated(s, nullptr) != 0)
        return -1;
    ssize_t n;
    {
        Waiting w;
        // Without MSG_NOSIGNAL a connection closed by the peer would raise SIGPIPE, which by
        // default ends the whole process. With it the task gets RTOS_EPIPE.
        n = ::send(s->hostFd, buffer, length < 0 ? 0 : (size_t)length, MSG_NOSIGNAL);
    }
    return n < 0 ? failHost() : (int)n;
}

// The flags are read first so that the descriptor's other ones stay as they are.
int setNonBlocking(int hostFd, bool on)
{
    int flags = fcntl(hostFd, F_GETFL);
    if (flags < 0)
        return failHost();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(hostFd, F_SETFL, flags) != 0 ? failHost() : 0;
}

// How much buffer storage a datagram socket's receive size lets its queue take.
constexpr int kDatagramStorage = 8;

// The host buffer is only ever raised: shrinking it under queued data would drop segments.
// It is always set, though: a buffer set is one Linux no longer tunes (nor the window with it).
int raiseHostBuffer(int hostFd, int size)
{
    int have = 0;
    socklen_t n = sizeof have;
    if (::getsockopt(hostFd, SOL_SOCKET, SO_RCVBUF, &have, &n) != 0)
        return -1;
    // With 425984 reported, the size set before was 212992. A request for 100000 then sets 212992
    // again, while one for 300000 raises it.
    if (have / 2 > size) // Linux reports twice the size set
        size = have / 2;
    return ::setsockopt(hostFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Linux recomputes a connection's clamp from its buffer whenever it revises its estimate of
// how much of the buffer the segments' bookkeeping takes: the window is set again after every
// receive that took bytes.
void holdWindow(Sock *s, ssize_t received)
{
    // connected is set for stream sockets only, and rcvbuf is 0 until a size was asked for, so
    // other sockets keep the host's own window. The result is not checked: the receive has
    // succeeded in any case.
    if (received > 0 && s->connected && s->rcvbuf > 0) {
        int clamp = s->rcvbuf;
        ::setsockopt(s->hostFd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof clamp);
    }
}

// The receive size of a TCP socket on the host (see kTcpHostBuffer); 0 or -1 with errno.
int applyWindow(Sock *s)
{
    // With a size of 8192, a socket not yet connected gets a host buffer of at least 262144 and no
    // clamp. Once connected, it gets a host buffer of at least 16384 and a clamp of 8192. Size 0
    // means that none was set and changes nothing.
    if (s->rcvbuf <= 0)
        return 0;
    if (!s->connected)
        return raiseHostBuffer(s->hostFd, s->rcvbuf > kTcpHostBuffer ? s->rcvbuf : kTcpHostBuffer);
    // Doubling would overflow from 1073741824 on, so such sizes go to INT32_MAX.
    if (raiseHostBuffer(s->hostFd, s->rcvbuf > INT32_MAX / 2 ? INT32_MAX : 2 * s->rcvbuf) != 0)
        return -1;
    int clamp = s->rcvbuf;
    return ::setsockopt(s->hostFd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof clamp);
}

// Control requests for a socket descriptor. argument is a number or a pointer carried in an int,
// depending on the code.
int drvIoctl(int value, int code, int argument)
{
    Sock *s = (Sock *)(intptr_t)value;
    int handled;
    // A family's back end is asked first, and the switch handles what it declines. Select and
    // non-blocking mode never go to it, as they work on the host descriptor in the same way for
    // all families.
    if (carried(s) && code != SEL_FIOSELECT && code != SEL_FIOUNSELECT && code != RTOS_FIONBIO &&
        sockFamilyIoctl(s->hostFd, s->family, code, argument, &handled))
        return handled;
    switch (code) {
    // The node is not kept and the host socket is the socket's for its whole life.
    case SEL_FIOSELECT: return selHostFdKeep((const SEL_WAKEUP_NODE *)(intptr_t)argument, s->hostFd);
    case SEL_FIOUNSELECT: return 0;
    case RTOS_FIONBIO: return setNonBlocking(s->hostFd, argument != 0);
    case RTOS_FIONREAD: {
        int *out = (int *)(intptr_t)argument;
        if (out == nullptr)
            return fail(RTOS_EINVAL);
        // Read into a local, so the caller's variable is unchanged if the host refuses.
        int n = 0;
        if (syscall(SYS_ioctl, s->hostFd, FIONREAD, &n) != 0)
            return failHost();
        *out = n;
        return 0;
    }
    case NET_IF_REQ_LAA: {
        const NetIfValueRequest *r = (const NetIfValueRequest *)(intptr_t)argument;
        // The name comes in a field of fixed size, and without a terminator inside it the
        // functions that take a string would read past the request.
        if (r == nullptr || memchr(r->name, 0, sizeof r->name) == nullptr)
            return fail(RTOS_EINVAL);
        return netDevInterfaceRequest(r->name, r->value);
    }
    case NET_IF_REQ_PORT_RELEASE:
    case NET_IF_REQ_PORT_HOLD: {
        const NetIfValueRequest *r = (const NetIfValueRequest *)(intptr_t)argument;
        if (r == nullptr || memchr(r->name, 0, sizeof r->name) == nullptr)
            return fail(RTOS_EINVAL);
        return netDevPortControl(r->name, code);
    }
    // Accepted without effect, so that firmware which sets them goes on.
    case kStackMssMode:
    case kStackMultTcpConn: return 0;
    default: return fail(RTOS_EINVAL);
    }
}

const RtosDriver kDriver = {drvClose, drvRead, drvWrite, drvIoctl};

// Registers the driver when the first socket is made. The lock keeps two tasks from registering it
// twice. A failed registration leaves g_device negative, so the next socket tries again.
bool driverUp()
{
    pthread_mutex_lock(&g_lock);
    if (g_device < 0)
        g_device = kernel().deviceAdd(kDevice, &kDriver);
    bool up = g_device >= 0;
    pthread_mutex_unlock(&g_lock);
    return up;
}

// A host socket entered into the descriptor table; the host socket is closed on failure.
int enter(int hostFd, int family, int type)
{
    // On each failure path the host descriptor is closed here, so callers hand it over and must
    // not close it themselves.
    if (!driverUp()) {
        hostClose(hostFd);
        return fail(RTOS_ENOBUFS);
    }
    // The block is not zeroed by alloc; the assignment that follows gives every member its first
    // value, with fd at -1 until a descriptor exists.
    Sock *s = (Sock *)kernel().alloc(sizeof(Sock));
    if (s == nullptr) {
        hostClose(hostFd);
        return fail(RTOS_ENOBUFS);
    }
    *s = Sock{hostFd, -1, family, type, 0, 0, false, nullptr, 0, {}, 0, false};
    // The descriptor comes first, since its number is the index in g_socks. Until the entry is
    // made below, lookup does not find the socket.
    int fd = kernel().fdNew(g_device, (int)(intptr_t)s);
    // A number beyond the table could not be entered in g_socks.
    if (fd < 0 || fd >= RTOS_KERNEL_FDS) {
        hostClose(hostFd);
        kernel().release(s);
        return fail(RTOS_EMFILE);
    }
    pthread_mutex_lock(&g_lock);
    s->fd = fd;
    g_socks[fd] = s;
    pthread_mutex_unlock(&g_lock);
    return fd;
}

// ---- addresses

// An RTOS address into the host form. The length byte may be 0 (the length argument counts).
int addressIn(const struct rtos_sockaddr *a, rtos_socklen_t length, sockaddr_storage *out, socklen_t *outLength)
{
    // Two bytes are needed to read the length and family bytes.
    if (a == nullptr || length < 2)
        return fail(RTOS_EINVAL);
    // The shorter of the two lengths counts: a length byte of 16 in a buffer passed as 128 bytes
    // gives 16, and a larger length byte never extends what the caller passed.
    if (a->sa_len != 0 && a->sa_len < length)
        length = a->sa_len;
    memset(out, 0, sizeof *out);
    const uint8_t *b = (const uint8_t *)a;
    switch (a->sa_family) {
    case RTOS_AF_INET: {
        // Length, family, port and address end at byte 8, so an address without its padding is
        // accepted.
        if (length < 8)
            return fail(RTOS_EINVAL);
        sockaddr_in *v4 = (sockaddr_in *)out;
        v4->sin_family = AF_INET;
        memcpy(&v4->sin_port, b + 2, 2);
        memcpy(&v4->sin_addr, b + 4, 4);
        *outLength = sizeof *v4;
        return 0;
    }
    case RTOS_AF_INET6: {
        // 24 bytes reach the end of the address. The scope follows in bytes 24 to 27 and stays 0
        // if the caller's structure ends before it.
        if (length < 24)
            return fail(RTOS_EINVAL);
        sockaddr_in6 *v6 = (sockaddr_in6 *)out;
        v6->sin6_family = AF_INET6;
        memcpy(&v6->sin6_port, b + 2, 2);
        memcpy(&v6->sin6_flowinfo, b + 4, 4);
        memcpy(&v6->sin6_addr, b + 8, 16);
        if (length >= 28)
            memcpy(&v6->sin6_scope_id, b + 24, 4);
        *outLength = sizeof *v6;
        return 0;
    }
    // Carries no address. On the host, connecting a datagram socket to this family undoes its
    // earlier connect.
    case RTOS_AF_UNSPEC:
        out->ss_family = AF_UNSPEC;
        *outLength = sizeof(sockaddr);
        return 0;
    default: return fail(RTOS_EAFNOSUPPORT);
    }
}

// Host mode with the loopback only (netLoopbackOnly): the card's network is this machine's
// loopback, so a service bound to the card's "any" address on a port of its own takes only what
// arrives through the loopback device (from this machine), never what the machine's other
// networks bring; "any" itself stays (both families of a dual-stack socket, addresses put on
// the loopback device). Where the host refuses the device binding the service binds the
// loopback address. Binds to port 0 (a client's) stay as they are.
std::atomic<bool> g_loopbackOnly{false};

// Must run before the bind, as it either ties the socket to the loopback device or rewrites the
// address that bind is about to use.
void loopbackInHostMode(int hostFd, sockaddr_storage *a)
{
    // If the stack's device has a host interface attached, the bind goes through unchanged.
    if (!g_loopbackOnly.load() || netDevHostName("umac0") != nullptr)
        return;
    bool any = false;
    if (a->ss_family == AF_INET) {
        sockaddr_in *v4 = (sockaddr_in *)a;
        any = v4->sin_addr.s_addr == htonl(INADDR_ANY) && v4->sin_port != 0;
    } else if (a->ss_family == AF_INET6) {
        sockaddr_in6 *v6 = (sockaddr_in6 *)a;
        any = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) && v6->sin6_port != 0;
    }
    if (!any || ::setsockopt(hostFd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) == 0)
        return;
    if (a->ss_family == AF_INET)
        ((sockaddr_in *)a)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        ((sockaddr_in6 *)a)->sin6_addr = in6addr_loopback;
}

// A host address into the RTOS form: at most *length bytes are stored, *length becomes the
// address's full length.
void addressOut(const sockaddr *a, socklen_t hostLength, struct rtos_sockaddr *out, rtos_socklen_t *length)
{
    // The address is built in full here first, so that the copy to the caller can stop at any
    // byte.
    uint8_t full[RTOS_SOCKADDR_STORAGE_SIZE];
    memset(full, 0, sizeof full);
    // What remains for a family that can't be expressed, or if the host gave no address: just the
    // length byte, 2, and RTOS_AF_UNSPEC.
    rtos_socklen_t n = 2;
    if (a->sa_family == AF_INET && hostLength >= sizeof(sockaddr_in)) {
        const sockaddr_in *v4 = (const sockaddr_in *)a;
        n = 16;
        full[1] = RTOS_AF_INET;
        memcpy(full + 2, &v4->sin_port, 2);
        memcpy(full + 4, &v4->sin_addr, 4);
    } else if (a->sa_family == AF_INET6 && hostLength >= sizeof(sockaddr_in6)) {
        const sockaddr_in6 *v6 = (const sockaddr_in6 *)a;
        n = 28;
        full[1] = RTOS_AF_INET6;
        memcpy(full + 2, &v6->sin6_port, 2);
        memcpy(full + 4, &v6->sin6_flowinfo, 4);
        memcpy(full + 8, &v6->sin6_addr, 16);
        memcpy(full + 24, &v6->sin6_scope_id, 4);
    } else {
        full[1] = RTOS_AF_UNSPEC;
    }
    full[0] = (uint8_t)n;
    // With room for 8 bytes and an IPv4 address, 8 bytes are stored and *length becomes 16, which
    // tells the caller that the address was cut.
    if (out != nullptr && length != nullptr)
        memcpy(out, full, *length < n ? *length : n);
    if (length != nullptr)
        *length = n;
}

// ---- options

enum OptKind { kInt, kLinger, kTimeval, kRaw };
// One row ties an option of the stack to the host's and says how its value is converted: kInt as a
// 32-bit number, kLinger and kTimeval member by member, kRaw as bytes that go through unchanged.
struct OptMap {
    int level, option; // RTOS
    int linuxLevel, linuxOption; // host
    OptKind kind;
};
// rtosSetsockopt and rtosGetsockopt both work from this table, so a new row serves both. Two rows
// don't match name for name: the destination address and the IPv6 packet information are switched
// on through the host's packet information options, and rtosRecvmsg turns the control messages
// these produce into the stack's form.
const OptMap kOptions[] = {
    {RTOS_SOL_SOCKET, RTOS_SO_DEBUG, SOL_SOCKET, SO_DEBUG, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_ACCEPTCONN, SOL_SOCKET, SO_ACCEPTCONN, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_LINGER, SOL_SOCKET, SO_LINGER, kLinger},
    {RTOS_SOL_SOCKET, RTOS_SO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, SOL_SOCKET, SO_REUSEPORT, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_SNDLOWAT, SOL_SOCKET, SO_SNDLOWAT, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_RCVLOWAT, SOL_SOCKET, SO_RCVLOWAT, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, kTimeval},
    {RTOS_SOL_SOCKET, RTOS_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, kTimeval},
    {RTOS_SOL_SOCKET, RTOS_SO_ERROR, SOL_SOCKET, SO_ERROR, kInt},
    {RTOS_SOL_SOCKET, RTOS_SO_TYPE, SOL_SOCKET, SO_TYPE, kInt},
    {RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, kInt},
    {RTOS_IPPROTO_IP, RTOS_IP_HDRINCL, IPPROTO_IP, IP_HDRINCL, kInt},
    {RTOS_IPPROTO_IP, RTOS_IP_TOS, IPPROTO_IP, IP_TOS, kInt},
    {RTOS_IPPROTO_IP, RTOS_IP_TTL, IPPROTO_IP, IP_TTL, kInt},
    {RTOS_IPPROTO_IP, RTOS_IP_RECVDSTADDR, IPPROTO_IP, IP_PKTINFO, kInt},
    {RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF, kRaw},
    {RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, kRaw},
    {RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP, kRaw},
    {RTOS_IPPROTO_IP, RTOS_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP, kRaw},
    {RTOS_IPPROTO_IP, RTOS_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP, kRaw},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_UNICAST_HOPS, IPPROTO_IPV6, IPV6_UNICAST_HOPS, kInt},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF, kInt},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_HOPS, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, kInt},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_MULTICAST_LOOP, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, kInt},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_JOIN_GROUP, IPPROTO_IPV6, IPV6_JOIN_GROUP, kRaw},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_LEAVE_GROUP, IPPROTO_IPV6, IPV6_LEAVE_GROUP, kRaw},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_PKTINFO, IPPROTO_IPV6, IPV6_RECVPKTINFO, kInt},
    {RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, IPPROTO_IPV6, IPV6_V6ONLY, kInt},
};

// Level and option must both match, as an option number has a meaning only within its level.
// Callers answer null with RTOS_ENOPROTOOPT.
const OptMap *findOption(int level, int option)
{
    for (const OptMap &m : kOptions)
        if (m.level == level && m.option == option)
            return &m;
    return nullptr;
}

// ---- flags

int flagsIn(int flags)
{
    // Flags that are not listed are dropped and cause no error.
    int out = 0;
    if (flags & RTOS_MSG_OOB)
        out |= MSG_OOB;
    if (flags & RTOS_MSG_PEEK)
        out |= MSG_PEEK;
    if (flags & RTOS_MSG_DONTROUTE)
        out |= MSG_DONTROUTE;
    if (flags & RTOS_MSG_WAITALL)
        out |= MSG_WAITALL;
    if (flags & RTOS_MSG_DONTWAIT)
        out |= MSG_DONTWAIT;
    return out;
}

// The bits that rtosRecvmsg sets in msg_flags when data or control messages were cut.
const int kRtosMsgTrunc = 0x10;
const int kRtosMsgCtrunc = 0x20;

} // namespace

extern "C" {

// A host error without a row becomes RTOS_EIO, so a failure never turns into 0.
int rtosErrnoFromLinux(int linuxErrno)
{
    for (const ErrnoPair &p : kErrnos)
        if (p.linux_ == linuxErrno)
            return p.rtos;
    return linuxErrno == 0 ? 0 : RTOS_EIO;
}

int rtosErrnoToLinux(int rtosErrno)
{
    // The table knows EAGAIN as RTOS_EWOULDBLOCK only, so RTOS_EAGAIN needs a test of its own.
    if (rtosErrno == RTOS_EAGAIN)
        return EAGAIN;
    for (const ErrnoPair &p : kErrnos)
        if (p.rtos == rtosErrno)
            return p.linux_;
    return rtosErrno == 0 ? 0 : EIO;
}

int rtosIsSocket(int s)
{
    // lookup sets the errno for a descriptor that is no socket. Here that is an answer and not an
    // error, so the old value is put back.
    int saved = kernel().errnoGet();
    bool is = lookup(s) != nullptr;
    kernel().errnoSet(saved);
    return is ? 1 : 0;
}

// The hold ends with this call. The number returned is good only as long as the caller knows that
// the socket stays open.
int rtosSocketHostFd(int s)
{
    Used sock = lookup(s);
    return sock != nullptr ? sock->hostFd : -1;
}

int rtosSocket(int family, int type, int protocol)
{
    // Asked first, since the two families known below are the ones left for the host's IP stack.
    // enter takes over the host descriptor in both cases.
    if (sockFamilyCarried(family)) {
        int hostFd = sockFamilyOpen(family, type, protocol);
        return hostFd < 0 ? -1 : enter(hostFd, family, type);
    }
    int hostFamily;
    if (family == RTOS_AF_INET)
        hostFamily = AF_INET;
    else if (family == RTOS_AF_INET6)
        hostFamily = AF_INET6;
    else
        return fail(RTOS_EAFNOSUPPORT);
    int hostType;
    if (type == RTOS_SOCK_STREAM)
        hostType = SOCK_STREAM;
    else if (type == RTOS_SOCK_DGRAM)
        hostType = SOCK_DGRAM;
    else if (type == RTOS_SOCK_RAW)
        hostType = SOCK_RAW;
    else
        return fail(RTOS_ESOCKTNOSUPPORT);
    // The protocol number is passed on unchanged. SOCK_CLOEXEC keeps the descriptor out of
    // programs the process may start.
    int hostFd = ::socket(hostFamily, hostType | SOCK_CLOEXEC, protocol);
    if (hostFd < 0)
        return failHost();
    if (hostType == SOCK_STREAM) {
        // Set before the socket can connect or listen, because the segment size is announced in
        // the handshake.
        int mss = kTcpSegment;
        ::setsockopt(hostFd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    }
    return enter(hostFd, family, type);
}

// Read at each bind, so sockets bound earlier keep the address they have.
void netLoopbackOnly(int on) { g_loopbackOnly.store(on != 0); }

// null removes the gate. A request that has already loaded the old one still asks it.
void sockStackGateSet(SockStackGate gate) { g_gate.store(gate); }

// Puts the gate's question without sending anything: 0 to go on, or -1 with the errno of the gate
// or of a bad descriptor.
int sockStackGateAsk(int fd, const struct rtos_sockaddr *destination)
{
    Used s = lookup(fd);
    return s == nullptr ? -1 : gated(s, destination);
}

} // extern "C"

bool sockLoopbackOnly(void) { return g_loopbackOnly.load(); }
void sockLoopbackBind(int hostFd, struct sockaddr_storage *address) { loopbackInHostMode(hostFd, address); }

extern "C" {

// A failed lookup passes the first test and is caught by the second, with the errno already set.
int rtosBind(int fd, const struct rtos_sockaddr *address, rtos_socklen_t length)
{
    Used s = lookup(fd);
    if (s != nullptr && carried(s))
        return sockFamilyBind(s->hostFd, s->family, address, length, &s->carried);
    sockaddr_storage a;
    socklen_t n;
    if (s == nullptr || addressIn(address, length, &a, &n) != 0)
        return -1;
    // Works on the converted copy, so the caller's address is not changed.
    loopbackInHostMode(s->hostFd, &a);
    return ::bind(s->hostFd, (sockaddr *)&a, n) != 0 ? failHost() : 0;
}

int rtosListen(int fd, int backlog)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return fail(RTOS_EOPNOTSUPP);
    // A backlog below 1 asks for the host's maximum.
    return ::listen(s->hostFd, backlog < 1 ? SOMAXCONN : backlog) != 0 ? failHost() : 0;
}

// Waits for a connection on the host socket and enters it as a new descriptor with the listener's
// family and type.
int rtosAccept(int fd, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    sockaddr_storage a;
    socklen_t n = sizeof a;
    int hostFd;
    {
        Waiting w;
        hostFd = ::accept4(s->hostFd, (sockaddr *)&a, &n, SOCK_CLOEXEC);
    }
    if (hostFd < 0) {
        // The table would make this RTOS_EWOULDBLOCK; accept reports RTOS_EAGAIN for an empty
        // queue.
        if (errno == EAGAIN)
            return fail(RTOS_EAGAIN);
        return failHost();
    }
    int newFd = enter(hostFd, s->family, s->type);
    // enter has closed the new host socket and set the errno.
    if (newFd < 0)
        return -1;
    if (s->type == RTOS_SOCK_STREAM) {
        // The connection starts with the listener's sizes, as on the stack.
        Used c = lookup(newFd);
        c->sndbuf = s->sndbuf;
        c->rcvbuf = s->rcvbuf;
        // Must be set before applyWindow, which picks the clamp for a connected socket and the
        // large host buffer for the rest.
        c->connected = true;
        applyWindow(c);
    }
    if (address != nullptr && length != nullptr)
        addressOut((sockaddr *)&a, n, address, length);
    return newFd;
}

int rtosConnect(int fd, const struct rtos_sockaddr *address, rtos_socklen_t length)
{
    Used s = lookup(fd);
    if (s != nullptr && carried(s))
        return sockFamilyConnect(s->hostFd, s->family, address, length);
    sockaddr_storage a;
    socklen_t n;
    // Evaluated from left to right: the gate is asked only about an address that could be
    // converted, and it sees the caller's form of it.
    if (s == nullptr || addressIn(address, length, &a, &n) != 0 || gated(s, address) != 0)
        return -1;
    int rc;
    {
        Waiting w;
        rc = ::connect(s->hostFd, (sockaddr *)&a, n);
    }
    // A connect still in progress counts too, so the window is set without waiting for the
    // outcome. A later connect call on the same socket does not repeat this.
    if (s->type == RTOS_SOCK_STREAM && (rc == 0 || errno == EINPROGRESS) && !s->connected) {
        // applyWindow calls the host and may change errno, which failHost still needs for the
        // failed or pending connect.
        int saved = errno;
        s->connected = true;
        applyWindow(s);
        errno = saved;
    }
    return rc != 0 ? failHost() : 0;
}

// Sends on a connected socket and may return less than length. The gate is asked before the task
// locks are released, so a refused request never reaches the host.
int rtosSend(int fd, const void *buffer, size_t length, int flags)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return sockFamilySend(s->hostFd, s->family, buffer, length, flagsIn(flags));
    if (gated(s, nullptr) != 0)
        return -1;
    ssize_t n;
    {
        Waiting w;
        n = ::send(s->hostFd, buffer, length, flagsIn(flags) | MSG_NOSIGNAL);
    }
    return n < 0 ? failHost() : (int)n;
}

int rtosRecv(int fd, void *buffer, size_t length, int flags)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return sockFamilyRecvfrom(s->hostFd, s->family, s->carried, buffer, length, flagsIn(flags), nullptr, nullptr);
    ssize_t n;
    {
        Waiting w;
        // A return of 0 is the end of a stream or an empty datagram and goes to the caller as it
        // is.
        n = ::recv(s->hostFd, buffer, length, flagsIn(flags));
    }
    holdWindow(s, n);
    return n < 0 ? failHost() : (int)n;
}

int rtosSendto(int fd, const void *buffer, size_t length, int flags, const struct rtos_sockaddr *to,
               rtos_socklen_t toLength)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return sockFamilySendto(s->hostFd, s->family, s->carried, buffer, length, flagsIn(flags), to, toLength);
    sockaddr_storage a;
    socklen_t n = 0;
    // Without a destination the host gets null and length 0, and the socket must be connected. As
    // in rtosConnect, the address is converted before the gate is asked.
    if ((to != nullptr && addressIn(to, toLength, &a, &n) != 0) || gated(s, to) != 0)
        return -1;
    ssize_t sent;
    {
        Waiting w;
        sent = ::sendto(s->hostFd, buffer, length, flagsIn(flags) | MSG_NOSIGNAL,
                        to != nullptr ? (sockaddr *)&a : nullptr, n);
    }
    return sent < 0 ? failHost() : (int)sent;
}

int rtosRecvfrom(int fd, void *buffer, size_t length, int flags, struct rtos_sockaddr *from, rtos_socklen_t *fromLength)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return sockFamilyRecvfrom(s->hostFd, s->family, s->carried, buffer, length, flagsIn(flags), from, fromLength);
    sockaddr_storage a;
    // Where the host supplies no sender, as on a connected stream, the zeroed address makes
    // addressOut report RTOS_AF_UNSPEC with length 2.
    memset(&a, 0, sizeof a);
    socklen_t n = sizeof a;
    ssize_t got;
    {
        Waiting w;
        got = ::recvfrom(s->hostFd, buffer, length, flagsIn(flags), (sockaddr *)&a, &n);
    }
    if (got < 0)
        return failHost();
    if (from != nullptr && fromLength != nullptr)
        addressOut((sockaddr *)&a, n, from, fromLength);
    return (int)got;
}

// The message's buffers as host vectors: false for a missing message or a bad vector.
static const int kMaxIov = 64;
// The callers pass an array of kMaxIov entries on their stack, so the count must be refused before
// anything is copied. The count is signed, hence the test for a negative one. No buffers at all is
// allowed.
static bool vectorIn(const struct rtos_msghdr *message, struct iovec *iov)
{
    if (message == nullptr || message->msg_iovlen < 0 || message->msg_iovlen > kMaxIov ||
        (message->msg_iovlen > 0 && message->msg_iov == nullptr))
        return false;
    for (int k = 0; k < message->msg_iovlen; k++) {
        iov[k].iov_base = message->msg_iov[k].iov_base;
        iov[k].iov_len = message->msg_iov[k].iov_len;
    }
    return true;
}

// Receives into several buffers and translates the sender, the flags and the control messages into
// the stack's form. The message is both input and output: its name and control lengths give the
// room and are replaced by what was stored.
int rtosRecvmsg(int fd, struct rtos_msghdr *message, int flags)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return fail(RTOS_EOPNOTSUPP);
    struct iovec iov[kMaxIov];
    if (!vectorIn(message, iov))
        return fail(RTOS_EINVAL);
    sockaddr_storage a;
    memset(&a, 0, sizeof a);
    // Room for the control messages in the host's form; what the caller gets is written separately
    // below. The alignment is the one the host's headers need.
    alignas(8) uint8_t control[1024];
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = iov;
    m.msg_iovlen = (size_t)message->msg_iovlen;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got;
    {
        Waiting w;
        got = ::recvmsg(s->hostFd, &m, flagsIn(flags));
    }
    if (got < 0)
        return failHost();
    int outFlags = 0;
    if (m.msg_flags & MSG_TRUNC)
        outFlags |= kRtosMsgTrunc;
    if (m.msg_flags & MSG_CTRUNC)
        outFlags |= kRtosMsgCtrunc;
    if (message->msg_name != nullptr) {
        // addressOut cuts the address to the room given and reports its full length. If the host
        // gave no address, the length becomes 0.
        if (m.msg_namelen > 0)
            addressOut((sockaddr *)&a, m.msg_namelen, (struct rtos_sockaddr *)message->msg_name, &message->msg_namelen);
        else
            message->msg_namelen = 0;
    }
    // Control messages, in the RTOS form.
    uint8_t *out = (uint8_t *)message->msg_control;
    // Without a control buffer the room is 0, so a message that could be translated ends the loop
    // below and sets the truncation flag.
    rtos_socklen_t room = out != nullptr ? message->msg_controllen : 0, used = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        // The larger of the two kinds: 16 bytes of IPv6 address and 4 of interface index.
        uint8_t data[20];
        rtos_socklen_t dataLength = 0;
        int level = 0, type = 0;
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(struct in_pktinfo))) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            // The stack hands over just the destination address, so the interface index in the
            // host's structure is dropped.
            memcpy(data, &info.ipi_addr, 4);
            dataLength = 4;
            level = RTOS_IPPROTO_IP;
            type = RTOS_IP_RECVDSTADDR;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(struct in6_pktinfo))) {
            struct in6_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            memcpy(data, &info.ipi6_addr, 16);
            uint32_t index = info.ipi6_ifindex;
            memcpy(data + 16, &index, 4);
            dataLength = 20;
            level = RTOS_IPPROTO_IPV6;
            type = RTOS_IPV6_PKTINFO;
        } else {
            // Control messages of other kinds are left out without a flag.
            continue;
        }
        rtos_socklen_t space = RTOS_CMSG_SPACE(dataLength);
        // Header and data must fit whole; the padding behind them need not. The first message that
        // does not fit ends the loop, so no later one is stored after a gap.
        if (used + RTOS_CMSG_LEN(dataLength) > room) {
            outFlags |= kRtosMsgCtrunc;
            break;
        }
        struct rtos_cmsghdr h = {RTOS_CMSG_LEN(dataLength), level, type};
        memcpy(out + used, &h, sizeof h);
        memcpy(RTOS_CMSG_DATA(out + used), data, dataLength);
        // The next header starts after the padding. If the padding of the last message runs past
        // the buffer, used stops at room, which keeps room - used from going below zero and
        // msg_controllen within what the caller gave.
        used += space < room - used ? space : room - used;
    }
    message->msg_controllen = used;
    message->msg_flags = outFlags;
    return (int)got;
}

int rtosSendmsg(int fd, const struct rtos_msghdr *message, int flags)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return fail(RTOS_EOPNOTSUPP);
    struct iovec iov[kMaxIov];
    if (!vectorIn(message, iov))
        return fail(RTOS_EINVAL);
    sockaddr_storage a;
    socklen_t n = 0;
    if (message->msg_name != nullptr &&
        addressIn((const struct rtos_sockaddr *)message->msg_name, message->msg_namelen, &a, &n) != 0)
        return -1;
    // A null name reaches the gate as null, the same as in rtosSend.
    if (gated(s, (const struct rtos_sockaddr *)message->msg_name) != 0)
        return -1;
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = message->msg_name != nullptr ? &a : nullptr;
    m.msg_namelen = n;
    m.msg_iov = iov;
    m.msg_iovlen = (size_t)message->msg_iovlen;
    ssize_t sent;
    {
        Waiting w;
        sent = ::sendmsg(s->hostFd, &m, flagsIn(flags) | MSG_NOSIGNAL);
    }
    return sent < 0 ? failHost() : (int)sent;
}

int rtosShutdown(int fd, int how)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    // 0, 1 and 2 stand for receiving, sending and both on either side, so the value needs no
    // translation. It is checked before the family is looked at.
    if (how < 0 || how > 2)
        return fail(RTOS_EINVAL);
    if (carried(s))
        return sockFamilyShutdown(s->hostFd, s->family, how);
    if (gated(s, nullptr) != 0)
        return -1;
    return ::shutdown(s->hostFd, how) != 0 ? failHost() : 0;
}

// getsockname or getpeername of the host socket, in the stack's address layout.
static int addressQuery(int fd, struct rtos_sockaddr *address, rtos_socklen_t *length,
                        int (*query)(int, sockaddr *, socklen_t *))
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    // The function pointer doubles as the selector: the two callers pass getsockname or
    // getpeername, and for a carried family it picks the matching call.
    if (carried(s))
        return query == ::getsockname ? sockFamilyName(s->hostFd, s->family, s->carried, address, length)
                                      : sockFamilyPeer(s->hostFd, s->family, address, length);
    if (address == nullptr || length == nullptr)
        return fail(RTOS_EINVAL);
    sockaddr_storage a;
    socklen_t n = sizeof a;
    if (query(s->hostFd, (sockaddr *)&a, &n) != 0)
        return failHost();
    addressOut((sockaddr *)&a, n, address, length);
    return 0;
}

int rtosGetsockname(int fd, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    return addressQuery(fd, address, length, ::getsockname);
}

int rtosGetpeername(int fd, struct rtos_sockaddr *address, rtos_socklen_t *length)
{
    return addressQuery(fd, address, length, ::getpeername);
}

// Converts one option through kOptions. Two cases are special: the reset option, which the host
// expresses as a linger setting, and the buffer sizes, which are remembered so that rtosGetsockopt
// can report them as given. A value shorter than its kind needs is refused with RTOS_EINVAL.
int rtosSetsockopt(int fd, int level, int option, const void *value, rtos_socklen_t length)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (value == nullptr)
        return fail(RTOS_EINVAL);
    if (level == RTOS_SOL_SOCKET && option == RTOS_SO_TCPRESET) {
        if (length < 4)
            return fail(RTOS_EINVAL);
        int32_t on;
        // Copied because the caller's value need not be aligned.
        memcpy(&on, value, 4);
        // Linger switched on with a time of 0 makes the host's close reset the connection and drop
        // unsent data. The value 0 switches linger off altogether.
        struct linger l = {on != 0 ? 1 : 0, 0};
        return ::setsockopt(s->hostFd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0 ? failHost() : 0;
    }
    const OptMap *m = findOption(level, option);
    if (m == nullptr)
        return fail(RTOS_ENOPROTOOPT);
    int rc;
    switch (m->kind) {
    case kInt: {
        if (length < 4)
            return fail(RTOS_EINVAL);
        int32_t v;
        memcpy(&v, value, 4);
        int host = v;
        // A stream socket's size is its window and goes through applyWindow, which needs the new
        // value in rcvbuf first. If the host refuses, the old value returns, so that the stored
        // size is not one that was never applied.
        if (s->type == RTOS_SOCK_STREAM && m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_RCVBUF) {
            if (v < 0)
                return fail(RTOS_EINVAL);
            int before = s->rcvbuf; // 0 leaves the host's buffer as it is
            s->rcvbuf = v;
            if (applyWindow(s) != 0) {
                s->rcvbuf = before;
                return failHost();
            }
            return 0;
        }
        // The stack's datagram buffer counts the data it holds (and lets the buffers' storage
        // take eight times as much); Linux counts each datagram's whole storage, which for a
        // small datagram is many times its data: the host buffer is the storage limit.
        if (s->type == RTOS_SOCK_DGRAM && m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_RCVBUF && v > 0)
            host = v > INT32_MAX / kDatagramStorage ? INT32_MAX : v * kDatagramStorage;
        // For a datagram socket, a receive size of 8192 gives a host buffer of 65536; from
        // 268435456 on, the product would overflow and INT32_MAX is used.
        rc = ::setsockopt(s->hostFd, m->linuxLevel, m->linuxOption, &host, sizeof host);
        // v is kept and not host, so the program reads back its own number and not the scaled one.
        if (rc == 0 && m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_SNDBUF)
            s->sndbuf = v;
        if (rc == 0 && m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_RCVBUF)
            s->rcvbuf = v;
        break;
    }
    case kLinger: {
        if (length < sizeof(struct rtos_linger))
            return fail(RTOS_EINVAL);
        struct rtos_linger r;
        memcpy(&r, value, sizeof r);
        // Member by member, so the two structures need not have the same layout.
        struct linger l = {r.l_onoff, r.l_linger};
        rc = ::setsockopt(s->hostFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
    }
    case kTimeval: {
        if (length < sizeof(struct rtos_timeval))
            return fail(RTOS_EINVAL);
        struct rtos_timeval r;
        memcpy(&r, value, sizeof r);
        // The host's time fields may be wider than the stack's 32-bit ones, so the structure can't
        // be passed on as bytes.
        struct timeval t;
        t.tv_sec = r.tv_sec;
        t.tv_usec = r.tv_usec;
        rc = ::setsockopt(s->hostFd, SOL_SOCKET, m->linuxOption, &t, sizeof t);
        break;
    }
    // The caller's bytes and length go to the host as they are, and the host judges the length.
    default: rc = ::setsockopt(s->hostFd, m->linuxLevel, m->linuxOption, value, length); break;
    }
    return rc != 0 ? failHost() : 0;
}

// The mirror of rtosSetsockopt. *length gives the room on entry and the size stored on return; too
// little room is RTOS_EINVAL for the converted kinds.
int rtosGetsockopt(int fd, int level, int option, void *value, rtos_socklen_t *length)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (value == nullptr || length == nullptr)
        return fail(RTOS_EINVAL);
    if (level == RTOS_SOL_SOCKET && option == RTOS_SO_TCPRESET) {
        if (*length < 4)
            return fail(RTOS_EINVAL);
        struct linger l;
        socklen_t n = sizeof l;
        if (::getsockopt(s->hostFd, SOL_SOCKET, SO_LINGER, &l, &n) != 0)
            return failHost();
        // Only linger with time 0 is the reset setting: {1, 0} reads as 1, while an ordinary
        // linger of {1, 5} reads as 0.
        int32_t on = l.l_onoff != 0 && l.l_linger == 0;
        memcpy(value, &on, 4);
        *length = 4;
        return 0;
    }
    const OptMap *m = findOption(level, option);
    if (m == nullptr)
        return fail(RTOS_ENOPROTOOPT);
    switch (m->kind) {
    case kInt: {
        if (*length < 4)
            return fail(RTOS_EINVAL);
        int host = 0;
        socklen_t n = sizeof host;
        if (::getsockopt(s->hostFd, m->linuxLevel, m->linuxOption, &host, &n) != 0)
            return failHost();
        // Two kinds of value don't go back as the host gives them. A pending error is a host
        // number and is translated. A buffer size set earlier is answered from memory: for a
        // datagram receive size of 10000 the host holds 80000 and reports 160000, but the program
        // gets 10000.
        int32_t v = host;
        if (m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_ERROR)
            v = rtosErrnoFromLinux(host);
        else if (m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_SNDBUF && s->sndbuf != 0)
            v = s->sndbuf;
        else if (m->linuxLevel == SOL_SOCKET && m->linuxOption == SO_RCVBUF && s->rcvbuf != 0)
            v = s->rcvbuf;
        memcpy(value, &v, 4);
        *length = 4;
        return 0;
    }
    case kLinger: {
        if (*length < sizeof(struct rtos_linger))
            return fail(RTOS_EINVAL);
        struct linger l;
        socklen_t n = sizeof l;
        if (::getsockopt(s->hostFd, SOL_SOCKET, SO_LINGER, &l, &n) != 0)
            return failHost();
        struct rtos_linger r = {l.l_onoff, l.l_linger};
        memcpy(value, &r, sizeof r);
        *length = sizeof r;
        return 0;
    }
    case kTimeval: {
        if (*length < sizeof(struct rtos_timeval))
            return fail(RTOS_EINVAL);
        struct timeval t;
        socklen_t n = sizeof t;
        if (::getsockopt(s->hostFd, SOL_SOCKET, m->linuxOption, &t, &n) != 0)
            return failHost();
        // Narrowed to the stack's 32-bit fields.
        struct rtos_timeval r = {(int32_t)t.tv_sec, (int32_t)t.tv_usec};
        memcpy(value, &r, sizeof r);
        *length = sizeof r;
        return 0;
    }
    default: {
        // The host takes the room from n and puts the size it stored there.
        socklen_t n = *length;
        if (::getsockopt(s->hostFd, m->linuxLevel, m->linuxOption, value, &n) != 0)
            return failHost();
        *length = n;
        return 0;
    }
    }
}

// ---- zero-copy receive

ZBUF_ID zbufSockRecv(int fd, int flags, int *length)
{
    // Receives into a buffer of its own and returns it as a chain. *length is the most to take on
    // entry, and on return the bytes received, 0 at the end of the stream or -1 for an error. The
    // returned chain is null in the last two cases, so *length tells them apart.
    Used s = lookup(fd);
    if (s == nullptr)
        return nullptr;
    if (carried(s)) {
        kernel().errnoSet(RTOS_EOPNOTSUPP);
        return nullptr;
    }
    if (length == nullptr || *length < 0) {
        kernel().errnoSet(RTOS_EINVAL);
        return nullptr;
    }
    // 0 means that the caller sets no limit, and 65536 bytes are offered.
    int want = *length > 0 ? *length : 65536;
    char *data = nullptr;
    pthread_mutex_lock(&g_lock);
    // Taken out under the lock, so two tasks receiving on the same socket can't get the same
    // buffer. A spare that is too small stays where it is.
    if (s->spare != nullptr && s->spareSize >= want) {
        data = s->spare;
        s->spare = nullptr;
    }
    pthread_mutex_unlock(&g_lock);
    if (data == nullptr)
        data = (char *)kernel().alloc((size_t)want);
    if (data == nullptr) {
        kernel().errnoSet(RTOS_ENOBUFS);
        return nullptr;
    }
    ssize_t n;
    {
        Waiting w;
        n = ::recv(s->hostFd, data, (size_t)want, flagsIn(flags));
    }
    holdWindow(s, n);
    if (n <= 0) {
        // Taken at once, because the lock and the release below might change errno. The end of a
        // stream clears the task's errno.
        int e = n < 0 ? rtosErrnoFromLinux(errno) : 0;
        // Nothing was there (the usual end of a non-blocking read loop): the buffer waits for
        // the next receive.
        pthread_mutex_lock(&g_lock);
        // Another task may have put its buffer back meanwhile. One spare is kept, and the second
        // buffer is released. closeNow frees the one that is left.
        if (s->spare == nullptr) {
            s->spare = data;
            s->spareSize = want;
            data = nullptr;
        }
        pthread_mutex_unlock(&g_lock);
        if (data != nullptr)
            kernel().release(data);
        *length = n < 0 ? -1 : 0;
        kernel().errnoSet(e);
        return nullptr;
    }
    // The bytes stay where they were received: the buffer is lent to the chain (and freed
    // with its last segment) unless they fill less than half of it, when a copy of their
    // own size holds less memory.
    ZBUF_ID z = zbufCreate();
    // With 65536 offered, 32768 bytes are lent and 32767 are copied.
    bool lent = n >= want / 2;
    // For a lent buffer the chain gets the kernel's release and data as its argument, and from
    // then on the buffer belongs to the chain. A copied one still belongs to this call and is
    // released below.
    bool ok = z != nullptr && (lent ? zbufInsertBuf(z, nullptr, 0, data, (int)n, kernel().release, data) != nullptr
                                    : zbufInsertCopy(z, nullptr, 0, data, (int)n) != nullptr);
    // Either the chain could not be made or nothing was inserted, so the buffer is still this
    // call's to release.
    if (!ok) {
        if (z != nullptr)
            zbufDelete(z);
        kernel().release(data);
        *length = -1;
        kernel().errnoSet(RTOS_ENOBUFS);
        return nullptr;
    }
    if (!lent)
        kernel().release(data);
    *length = (int)n;
    return z;
}

// Sends the first length bytes of the chain. On success the chain is deleted and must not be used
// again. On failure it remains the caller's, without the bytes that were sent.
int zbufSockSend(int fd, ZBUF_ID zbuf, int length, int flags)
{
    Used s = lookup(fd);
    if (s == nullptr)
        return -1;
    if (carried(s))
        return fail(RTOS_EOPNOTSUPP);
    int held = zbuf == nullptr ? -1 : zbufLength(zbuf);
    // The length must lie between 1 and what the chain holds. The chain is not touched by a
    // refusal.
    if (held < 0 || length <= 0 || length > held) {
        kernel().errnoSet(RTOS_EINVAL);
        return -1;
    }
    if (gated(s, nullptr) != 0)
        return -1;
    int sent = 0;
    for (ZBUF_SEG seg = zbufSegNext(zbuf, nullptr); seg != nullptr && sent < length; seg = zbufSegNext(zbuf, seg)) {
        const char *data = zbufSegData(zbuf, seg);
        int n = zbufSegLength(zbuf, seg);
        // The last segment may be needed in part: for a length of 1500 over two segments of 1000,
        // the second gives 500.
        if (n > length - sent)
            n = length - sent;
        int done = 0;
        // The host may take less than it is offered, so the rest of the segment is offered again
        // until it is gone or a send fails.
        while (done < n) {
            ssize_t r;
            {
                Waiting w;
                r = ::send(s->hostFd, data + done, (size_t)(n - done), flagsIn(flags) | MSG_NOSIGNAL);
            }
            if (r < 0) {
                // What went is cut from the chain's front: the chain holds what did not.
                int e = errno;
                // sent counts the finished segments and done the bytes of this one: after 1000 and
                // 200, 1200 bytes are cut, and the caller can retry with what is left.
                if (sent + done > 0)
                    zbufCut(zbuf, nullptr, 0, sent + done);
                // zbufCut may have changed errno, and failHost translates the one of the failed
                // send.
                errno = e;
                return failHost();
            }
            done += (int)r;
        }
        sent += n;
    }
    // Deletes the whole chain, including bytes beyond length that were not sent.
    zbufDelete(zbuf);
    return sent;
}

// ---- address text

int rtosInet_pton(int family, const char *text, void *address)
{
    // The results are 1 for a converted address, 0 for a text that is none, and -1 with the errno
    // set for bad arguments or another family. A text that does not parse leaves the errno alone.
    if (text == nullptr || address == nullptr)
        return fail(RTOS_EINVAL);
    if (family == RTOS_AF_INET)
        return ::inet_pton(AF_INET, text, address) == 1 ? 1 : 0;
    if (family == RTOS_AF_INET6)
        return ::inet_pton(AF_INET6, text, address) == 1 ? 1 : 0;
    return fail(RTOS_EAFNOSUPPORT);
}

const char *rtosInet_ntop(int family, const void *address, char *text, rtos_socklen_t size)
{
    // -1 marks a family without a text form here; it is tested before it could reach the host.
    int host = family == RTOS_AF_INET ? AF_INET : family == RTOS_AF_INET6 ? AF_INET6 : -1;
    if (host < 0) {
        kernel().errnoSet(RTOS_EAFNOSUPPORT);
        return nullptr;
    }
    if (address == nullptr || text == nullptr) {
        kernel().errnoSet(RTOS_EINVAL);
        return nullptr;
    }
    const char *r = ::inet_ntop(host, address, text, size);
    // The family is known to be good at this point, so the usual cause is a buffer too small for
    // the text. It is reported as RTOS_EINVAL whatever errno the host set.
    if (r == nullptr)
        kernel().errnoSet(RTOS_EINVAL);
    return r;
}

} // extern "C"
