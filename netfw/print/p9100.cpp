// The raw TCP print server "mirlp9100": listeners on 9100 + printer port and the extra ports,
// each connection one job copied into a job stream to the printer, back-channel data back to
// the client, the end of job, the interlock with the printer's acknowledgement, idle time-outs.
#include "p9100.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <initializer_list>

#include "dmLib.h"
#include "iosLib.h"
#include "jobStream.h"
#include "mirlModule.h"
#include "nmLib.h"
#include "printListen.h"
#include "qvApi.h"
#include "sockLib.h"
#include "netsecLib.h"
#include "valLib.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"
#include "zbufLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys34.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"

namespace {

// Has the top bit set, so cast to int it is negative. Callers test for a result below 0, which
// leaves 0 and positive results free for byte counts.
const uint32_t kFail = 0x80000000u;
const int kSegment = 1460;
const int kBackChannel = 4096;

// One listener together with the single client and job it may be serving. Records live on the
// g_ports list from OpenPrintPortListenSocket until releaseRecord frees them. The flags decide
// which descriptors p9100MonitorHandle watches and which steps serveRecord takes, so a flag has to
// change together with the field it describes.
struct PrintPort_s {
    uint32_t flags;
    // Negative for a printer port, as the complement of its number (-1 is printer port 0, -2 is
    // printer port 1). Zero or more is a row of the extra raw ports.
    int32_t index;
    uint32_t port;
    int family; // of the listening socket
    struct rtos_sockaddr_storage peer;
    int listenSock;
    // Set as soon as accept succeeds, before the access check, while P9100_CONNECTED is set only
    // once the client is admitted and its options are in place. closeClientSock goes by this
    // field, so it can also close a client that was turned away.
    uint32_t clientConnected;
    int clientSock;
    uint32_t jobStreamOpen;
    vantor_resource_t *stream;
    uint32_t timerDeadline; // idle timer: the tick at which it fires
    uint32_t fpBytes;
    uint32_t bpBytes;
    // The upper limit for one chain read from the client, taken from the configured window size
    // when the connection is accepted.
    uint32_t rcvSize;
    uint32_t noDelay;
    uint32_t flushAfterWrite;
    // Bytes of chain not yet taken by the job stream. While it is above zero nothing more is read
    // from the client.
    uint32_t held;
    uint32_t offset;
    uint32_t written;
    // Owned by the record until the job stream has taken all of it. After that the pointer is only
    // dropped, and deleting the chain would free buffers that belong to the stream.
    ZBUF_ID chain;
    // Back-channel bytes in bc, of which the first bcOffset have already gone to the client. Both
    // return to 0 together when the buffer is used up.
    uint32_t bcHeld;
    uint32_t bcOffset;
    uint32_t sent;
    char bc[kBackChannel];
    PrintPort_s *next;
};

// Holds the restart, restart-when-idle and exit requests. Event handling sets them, restartDue and
// p9100Main act on them.
uint32_t g_state;
uint32_t g_lastAddr;
uint32_t g_lastPort;
// Set at each accept and cleared by the first data write, so that the client's address is stored
// once per job and only for a job that really sends data.
uint32_t g_firstWrite;
// The interlock setting as it stood at the latest accept. p9100ReadBPSocket uses it to decide
// whether an acknowledgement may end the connection.
uint32_t g_interlock;
uint32_t g_jobs;
uint32_t g_logId;
int g_nm = -1;
PrintPort_s *g_ports;

// Variables behind the server's keys.
uint32_t uPkgState, uPORT9100Ctrl, uPORT9100Busy, uPORT9100IgnoreReset, uPORT9100Reset, uPORT9100Exit,
    u9100RawPortIndex, uTcpConfigInterLockMode, p9100portDisable;
uint32_t uPORT9100RawPort[2], uPORT9100BPPort[2];

void setU(uint32_t key, uint32_t value) { dmSetUint32(key, value, 0); }
// In one step under the data manager's lock: the raw ports' tasks and the LPD server count
// the same objects.
void addU(uint32_t key, int32_t amount) { dmIncrement(key, amount, 0); }

void setReason(const char *text) { dmSetString(mirlKeyTcpStatAbortReason, text, 0); }

// The reset request: the notification carries the value written, the store keeps 0.
int resetSet(void *context, const void *, uint32_t, uint32_t, uint32_t)
{
    *(uint32_t *)context = 0;
    return 0;
}

// Returns the peer's IPv4 address in network byte order and its port in host order. A genuine IPv6
// peer gives address 0 and port 0 with trueV6 set, so callers must not take 0 as a usable address.
uint32_t peerIpv4(const struct rtos_sockaddr_storage &peer, uint32_t *port, bool *trueV6)
{
    *trueV6 = false;
    *port = 0;
    if (peer.ss_family == RTOS_AF_INET) {
        const rtos_sockaddr_in *a = (const rtos_sockaddr_in *)&peer;
        *port = ntohs(a->sin_port);
        return a->sin_addr.s_addr;
    }
    if (peer.ss_family == RTOS_AF_INET6) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const rtos_sockaddr_in6 *a = (const rtos_sockaddr_in6 *)&peer;
        // An IPv6 listening socket reports IPv4 clients with this 12-byte prefix, followed by the
        // four address bytes. Comparing it lets both kinds of listener record the same address for
        // the same client.
        if (memcmp(a->sin6_addr.s6_bytes, mapped, 12) == 0) {
            uint32_t v4;
            memcpy(&v4, a->sin6_addr.s6_bytes + 12, 4);
            *port = ntohs(a->sin6_port);
            return v4;
        }
        *trueV6 = true;
    }
    return 0;
}

// "address:port" of the peer; an IPv4-mapped peer as its IPv4 address.
void peerText(const PrintPort_s *p, char *out, int size, bool withPort)
{
    uint32_t port;
    bool v6;
    uint32_t v4 = peerIpv4(p->peer, &port, &v6);
    char address[64] = "";
    if (v6) {
        const rtos_sockaddr_in6 *a = (const rtos_sockaddr_in6 *)&p->peer;
        qvBSDInet_ntop(RTOS_AF_INET6, &a->sin6_addr, address, sizeof address);
        // peerIpv4 leaves the port at 0 for a genuine IPv6 peer, so it is fetched from the address
        // here.
        port = ntohs(a->sin6_port);
    } else {
        qvBSDInet_ntop(RTOS_AF_INET, &v4, address, sizeof address);
    }
    if (withPort)
        snprintf(out, size, "%s:%u", address, (unsigned)port);
    else
        snprintf(out, size, "%s", address);
}

void activeDown()
{
    // Several end paths call this, some of them without a client, and the counter is unsigned. The
    // test keeps a count of 0 from wrapping to a huge value.
    if (dmGetUint32Or(mirlKeyTcpStatActiveConns, 0, 0) > 0)
        addU(mirlKeyTcpStatActiveConns, -1);
}

// ---- idle timer
void p9100IdleTimeOutTimerCancel(PrintPort_s *p) { p->flags &= ~P9100_TIMER_RUNNING; }

// Cancels first, so a suspended or disabled time-out leaves no old deadline running. Every
// transfer of data in either direction comes through here and moves the deadline on.
void p9100IdleTimeOutTimerReStart(PrintPort_s *p)
{
    p9100IdleTimeOutTimerCancel(p);
    if (p->flags & P9100_TIMEOUT_SUSPENDED)
        return;
    uint32_t seconds = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
    // Once the client has finished sending and only the printer's acknowledgement is awaited, the
    // wait is twice as long: the default of 270 seconds becomes 540.
    if (p->flags & P9100_CLIENT_DONE)
        seconds *= 2;
    // A configured time of 0 turns the idle time-out off.
    if (seconds == 0)
        return;
    p->timerDeadline = tickGet() + seconds * (uint32_t)sysClkRateGet();
    p->flags |= P9100_TIMER_RUNNING;
}

void p9100IdleTimeOutTimerStart(PrintPort_s *p)
{
    if (p->flags & P9100_CONNECTED)
        p9100IdleTimeOutTimerReStart(p);
}

// The signed difference stays right when the tick counter wraps. With a deadline of 0x00000010 and
// a tick of 0xFFFFFFF0 the difference is -32, so the timer has not expired, although the plain
// comparison would say it had.
bool timerExpired(const PrintPort_s *p) { return (int32_t)(tickGet() - p->timerDeadline) >= 0; }

// ---- connection ends
void closeStream(PrintPort_s *p)
{
    // May be called with no stream open. The pointer, the field and the flag are cleared together,
    // because serveRecord tests the flag and the pointer separately.
    if (p->stream != nullptr)
        qvJobStreamClose(&p->stream);
    p->stream = nullptr;
    p->jobStreamOpen = 0;
    p->flags &= ~P9100_STREAM_OPEN;
}

// Frees received data that the job stream has not taken and marks the chain empty, which makes the
// record ready to read from a client again. It must not run on a chain the stream already owns,
// which is why p9100WriteBPZbuffSocket sets the pointer to null.
void deleteChain(PrintPort_s *p)
{
    if (p->chain != nullptr)
        zbufDelete(p->chain);
    p->chain = nullptr;
    p->flags = (p->flags | P9100_CHAIN_EMPTY) & ~P9100_CHAIN_HELD;
    p->held = 0;
    p->offset = 0;
}

// Does nothing without a client, so end paths may call it more than once. Setting the descriptor
// to -1 keeps a later pass from watching a number the system may have given to another socket.
void closeClientSock(PrintPort_s *p, bool abortive)
{
    if (!p->clientConnected)
        return;
    if (abortive) {
        // Linger on with a time of 0 makes the close drop unsent data and reset the connection, so
        // the client sees an abort and not a normal end.
        struct rtos_linger l = {1, 0};
        qvBSDSetsockopt(p->clientSock, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &l, sizeof l);
    }
    qvBSDClose(p->clientSock);
    p->clientSock = -1;
    p->clientConnected = 0;
}

void p9100LogAbortMsg(PrintPort_s *p)
{
    char text[80];
    peerText(p, text, sizeof text, true);
    printf("connection with %s aborted \n", text);
}

// The orderly end of a connection: closes the client normally and makes the record listen again.
// The job stream is left alone, because without interlock the end of job still has to be written
// to it after the client has gone.
void EndOfBPAndFPSuccessful(PrintPort_s *p)
{
    closeClientSock(p, false);
    activeDown();
    setU(mirlKeyp9100Busy, 0);
    dmSetIpAddr(mirlKeyTcpStatConnsIP, 0, 0);
    p->flags = (p->flags & ~P9100_CONNECTED) | P9100_LISTENING;
    p9100IdleTimeOutTimerCancel(p);
}

// Publishes the byte counts of the connection that was broken off and sets them to 0, so the next
// one on this record starts afresh.
void saveLastClient(PrintPort_s *p)
{
    dmSetIpAddr(mirlKeyTcpStatAbortIP, g_lastAddr, 0);
    setU(mirlKeyTcpStatAbortPort, g_lastPort);
    setU(mirlKeyTcpStatBytesRecvd, p->fpBytes);
    setU(mirlKeyTcpStatBytesSent, p->bpBytes);
    p->fpBytes = 0;
    p->bpBytes = 0;
}

// Breaks off whatever the record is doing and makes it listen again. It serves transfer errors,
// the idle time-out and the reset request, and copes with a missing client, chain or stream.
// Callers store the abort reason first.
void p9100ResetCurrentConn(PrintPort_s *p)
{
    p9100IdleTimeOutTimerCancel(p);
    p->bcHeld = p->bcOffset = 0;
    p->flags |= P9100_BC_EMPTY;
    p->flags &= ~(P9100_CLIENT_DONE | P9100_AWAIT_END | P9100_BC_HELD | P9100_EOJ_DUE);
    // The message depends on P9100_CONNECTED, so it has to come before the flag is cleared below.
    if (p->flags & P9100_CONNECTED)
        p9100LogAbortMsg(p);
    closeClientSock(p, true);
    p->flags &= ~P9100_CONNECTED;
    deleteChain(p);
    if (p->flags & P9100_STREAM_OPEN) {
        // The printer is told that the job was abandoned before the stream closes, so the part
        // already sent is not ended as a complete job.
        qvJobStreamWriteEOJ(p->stream, QV_JOBSTREAM_EOJ_ABANDONED);
        closeStream(p);
    }
    activeDown();
    setU(mirlKeyp9100Busy, 0);
    dmSetIpAddr(mirlKeyTcpStatConnsIP, 0, 0);
    saveLastClient(p);
    addU(mirlKeyTcpStatConnsRefused, 1);
    p->flags |= P9100_LISTENING;
}

// ---- listeners
void registerService(uint32_t port, bool on)
{
    PmService service;
    memset(&service, 0, sizeof service);
    // The same port is given as both ends of the range, so one call covers exactly one port.
    pmSetSimpleService(&service, "P9100", 0, port, port, 6, 4, 19);
    if (on)
        pmRegisterService(&service);
    else
        pmUnregisterService(&service);
}

PrintPort_s *findIndex(int32_t index)
{
    for (PrintPort_s *p = g_ports; p != nullptr; p = p->next)
        if (p->index == index)
            return p;
    return nullptr;
}

void unlink(PrintPort_s *r)
{
    // Walks the links and not the records, so the head of the list needs no special case.
    for (PrintPort_s **p = &g_ports; *p != nullptr; p = &(*p)->next)
        if (*p == r) {
            *p = r->next;
            return;
        }
}

// Closes a record's sockets, stream, chain; unlinks and frees it.
void releaseRecord(PrintPort_s *p, bool lingerZero, bool services)
{
    // Callers must not touch the record afterwards, nor continue a list walk from it. A descriptor
    // of -1 means that opening the listener failed and there is no socket to close.
    if (p->listenSock >= 0) {
        if (lingerZero) {
            struct rtos_linger l = {1, 0};
            qvBSDSetsockopt(p->listenSock, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &l, sizeof l);
        }
        qvBSDClose(p->listenSock);
        p->listenSock = -1;
    }
    p->flags &= ~P9100_LISTENING;
    // Port 9100 is registered once by p9100Actv and stays registered. Only the other ports are
    // withdrawn, and only when the caller asks for it.
    if (services && p->port != 9100)
        registerService(p->port, false);
    if (p->flags & P9100_STREAM_OPEN)
        closeStream(p);
    // Has to be read before closeClientSock clears the field, otherwise the active count and the
    // busy key would never be put back here.
    bool had = p->clientConnected != 0;
    closeClientSock(p, lingerZero);
    deleteChain(p);
    if (had) {
        activeDown();
        setU(mirlKeyp9100Busy, 0);
        dmSetIpAddr(mirlKeyTcpStatConnsIP, 0, 0);
        saveLastClient(p);
    }
    unlink(p);
    free(p);
}

void removeListener(int32_t index)
{
    PrintPort_s *p = findIndex(index);
    if (p != nullptr)
        releaseRecord(p, true, true);
}

// Adds a record to the list and opens its listening socket. The record is linked before the socket
// exists and stays linked when opening fails. Its listenSock of -1 then keeps it from being
// watched and makes listenersCurrent report false, and releaseRecord frees it later.
int OpenPrintPortListenSocket(int32_t index)
{
    uint32_t port;
    if (index < 0) {
        // The complement turns the index back into the printer port number: -1 gives 0 and port
        // 9100, -2 gives 1 and port 9101.
        port = 9100u + (uint32_t)~index;
    } else {
        uint32_t count = 0;
        // A row that cannot be read or holds port 0 is simply not in use. That counts as success
        // and creates no record.
        if (dmGetUint32(mirlKeyp9100RawPort, &port, (uint32_t)index) < 0 ||
            dmGetUint32(mirlKeyp9100RawPortIndex, &count, 0) < 0 || port == 0)
            return 0;
    }
    PrintPort_s *p = (PrintPort_s *)calloc(1, sizeof(PrintPort_s));
    if (p == nullptr)
        return (int)kFail;
    // The cleared memory would leave 0 here, which is a valid descriptor, so both are set to -1
    // explicitly.
    p->listenSock = p->clientSock = -1;
    PrintPort_s **tail = &g_ports;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = p;
    int family = printListenFamily();
    int s = qvBSDSocket(family, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return (int)kFail;
    p->flags = 0x0444u; // chain empty and back-channel empty
    p->index = index;
    p->port = port;
    p->family = family;
    int on = 1, snd = 3 * kSegment, rcv = kSegment;
    // Non-blocking, because a client may vanish between select reporting it and the accept. A
    // blocking accept would then stall every other connection of this single task.
    qvIoctl(s, RTOS_FIONBIO, 1);
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &snd, sizeof snd);
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &rcv, sizeof rcv);
    // Lets a restart bind the port again while connections from the previous round are still
    // waiting to expire in the stack.
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
    struct rtos_sockaddr_storage a;
    // The address stays all zero, which binds the port on every local interface for either family.
    memset(&a, 0, sizeof a);
    int length;
    if (family == RTOS_AF_INET6) {
        rtos_sockaddr_in6 *v6 = (rtos_sockaddr_in6 *)&a;
        v6->sin6_len = sizeof *v6;
        v6->sin6_family = RTOS_AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        length = sizeof *v6;
    } else {
        rtos_sockaddr_in *v4 = (rtos_sockaddr_in *)&a;
        v4->sin_len = sizeof *v4;
        v4->sin_family = RTOS_AF_INET;
        v4->sin_port = htons((uint16_t)port);
        length = sizeof *v4;
    }
    // With the setting at 1 no further clients are queued behind the one being served. Any other
    // value allows a queue of 23.
    int backlog = dmGetUint32Or(mirlKeyTcpConfigMultTcpConn, 0, 0) == 1 ? 0 : 23;
    if (qvBSDBind(s, (const struct sockaddr *)&a, length) < 0 || qvBSDListen(s, backlog) < 0) {
        printf("p9100: cannot listen on port %u, errno 0x%x\n", (unsigned)port, (unsigned)errnoGet());
        qvBSDClose(s);
        return (int)kFail;
    }
    p->listenSock = s;
    p->flags |= P9100_LISTENING;
    if (index >= 0)
        registerService(port, true);
    return 0;
}

// Opens the printer ports first, then the extra rows. With two printer ports the indexes are -1
// and -2, for ports 9100 and 9101.
int openAllListeners()
{
    int rc = 0;
    uint32_t ports = dmGetUint32Or(cKeyBpNumPorts, 1, 0);
    for (uint32_t i = 0; i < ports; i++)
        rc = OpenPrintPortListenSocket(~(int32_t)i);
    uint32_t rows = dmGetUint32Or(mirlKeyp9100RawPortIndex, 0, 0);
    // The limit of 2 matches the two elements behind the raw port key.
    for (uint32_t r = 0; r < rows && r < 2; r++)
        rc = OpenPrintPortListenSocket((int32_t)r);
    return rc;
}

// ---- one connection
int p9100OpenBPSocket(PrintPort_s *p)
{
    // An open stream is kept and reported as success. P9100_CONNECTED must already be set,
    // otherwise no stream is opened although the result is 0.
    if (!(p->flags & P9100_CONNECTED) || (p->flags & P9100_STREAM_OPEN))
        return 0;
    if (qvJobStreamOpen(&p->stream, QV_JOBSTREAM_KIND_PRINT) != 0) {
        p->stream = nullptr;
        return (int)kFail;
    }
    p->flags |= P9100_STREAM_OPEN;
    p->jobStreamOpen = 1;
    return 0;
}

// Takes one client from the listener, checks it, sets up its socket and opens the job stream.
// Until the socket options are in place the record's flags still say listening, so the early
// returns need only close the client and undo the count.
int p9100AcceptConnection(PrintPort_s *p)
{
    struct rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    int s = qvBSDAccept(p->listenSock, (struct sockaddr *)&peer, &length);
    if (s < 0) {
        // On a non-blocking socket this error means that no client is waiting any more, so it is
        // not counted as an abort.
        if (errnoGet() != RTOS_EAGAIN)
            addU(mirlKeyTcpStatConnsAborts, 1);
        return (int)kFail;
    }
    p->clientSock = s;
    p->clientConnected = 1;
    p->peer = peer;
    addU(mirlKeyTcpStatActiveConns, 1);
    setU(mirlKeyTcpStatBytesRecvd, 0);
    setU(mirlKeyTcpStatBytesSent, 0);
    bool trueV6;
    g_lastAddr = peerIpv4(peer, &g_lastPort, &trueV6);
    if (g_lastAddr != 0) {
        dmSetIpAddr(mirlKeyTcpStatCurrentIP, g_lastAddr, 0);
        dmSetIpAddr(mirlKeyTcpStatConnsIP, g_lastAddr, 0);
    }
    // A refused client is closed before any option is set or stream opened. The result is 0, since
    // the listener itself is in order.
    if (validateIpHost(peer) == 0) {
        addU(mirlKeyTcpStatConnsDenied, 1);
        dmSetIpAddr(mirlKeyTcpStatDeniedIP, g_lastAddr, 0);
        char text[80];
        peerText(p, text, sizeof text, false);
        printf("connection from %s denied due to access failure\n", text);
        closeClientSock(p, false);
        activeDown();
        dmSetIpAddr(mirlKeyTcpStatConnsIP, 0, 0);
        return 0;
    }
    int snd = 3 * kSegment;
    // The default of 64240 is 44 segments of 1460 bytes.
    p->rcvSize = dmGetUint32Or(mirlKeyTcpConfigWindowSize, 64240, 0);
    int rcv = (int)p->rcvSize;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &snd, sizeof snd) < 0 ||
        qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &rcv, sizeof rcv) < 0 || qvIoctl(s, RTOS_FIONBIO, 1) < 0) {
        closeClientSock(p, false);
        activeDown();
        return (int)kFail;
    }
    addU(mirlKeyTcpStatOptionsSet, 1);
    if (trueV6)
        addU(mirlKeyTcpStatIPv6Peers, 1);
    // Must come before p9100OpenBPSocket, which does nothing for a record that is not connected.
    p->flags = (p->flags | P9100_CONNECTED) & ~P9100_LISTENING;
    if (p9100OpenBPSocket(p) != 0) {
        setReason("peripheral error");
        p9100ResetCurrentConn(p);
        p->flags = (p->flags & ~P9100_CONNECTED) | P9100_LISTENING;
        return (int)kFail;
    }
    g_firstWrite = 1;
    g_jobs++;
    addU(mirlKeyTcpStatConnsAccepts, 1);
    g_interlock = dmGetUint32Or(mirlKeyTcpConfigInterLockMode, 0, 0);
    p->flags &= ~P9100_CLIENT_DONE;
    p9100IdleTimeOutTimerStart(p);
    if (dmGetUint32Or(mirlKeyTcpConfigWriteMode, 0, 0) != 0) {
        // Sends small back-channel replies at once and does not hold them back to be merged with
        // later ones.
        int on = 1;
        qvBSDSetsockopt(s, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, &on, sizeof on);
    }
    p->flushAfterWrite = dmGetUint32Or(mirlKeyTcpConfigBufferPacking, 0, 0);
    setU(mirlKeyp9100Busy, 1);
    return 0;
}

// Collects what the client has sent into one chain, up to rcvSize bytes and ten receives, so one
// busy client cannot hold the task. Returns the byte count, 0 when nothing arrived or the client
// has finished, or a negative value on error. It needs an empty chain, because it overwrites
// p->chain.
int p9100ReadFPZbuffSocket(PrintPort_s *p)
{
    ZBUF_ID chain = zbufCreate();
    if (chain == nullptr)
        return (int)kFail;
    uint32_t held = 0;
    bool closed = false;
    if (p->rcvSize >= (uint32_t)kSegment) {
        for (int k = 0; k < 10; k++) {
            // The end of the client's data shows as no segment, length 0 and error 0. A leftover
            // error code from an earlier call would hide it.
            errnoSet(0);
            int length = (int)(p->rcvSize - held);
            ZBUF_ID seg = zbufSockRecv(p->clientSock, 0, &length);
            if (seg == nullptr) {
                int e = errnoGet();
                if (length == 0 && e == 0) {
                    // If data came before the end, that data is delivered first. The end is
                    // reported again by the next receive, when nothing is held.
                    closed = held == 0;
                    break;
                }
                if (e == RTOS_EWOULDBLOCK)
                    break;
                if (e == 83) {
                    printf("p9100ReadFPZbuffSocket: Recieved errno ECLWTCONNRESET - RST on a half close connection\n");
                    continue;
                }
                printf(
                    "p9100ReadFPZbuffSocket() call to qvNetRecv() returned ERROR result=0x%x, errno = 0x%08x, "
                    "readSize = %d, zTempId = %p\n",
                    (unsigned)-1, (unsigned)e, (int)(p->rcvSize - held), (void *)seg);
                // Data gathered earlier in this call goes with the chain. The caller resets the
                // connection, so it would not be printed anyway.
                zbufDelete(chain);
                return (int)kFail;
            }
            if (length <= 0) {
                zbufDelete(seg);
                closed = held == 0;
                break;
            }
            // The offset held is the current length of the chain, so the segment goes to its end.
            // After a successful insert the segment belongs to the chain and must not be deleted
            // separately.
            if (zbufInsert(chain, nullptr, (int)held, seg) == nullptr) {
                zbufDelete(seg);
                continue;
            }
            held += (uint32_t)length;
            p->fpBytes += (uint32_t)length;
            // Stops when less than a whole segment of room is left. With rcvSize 4380 and receives
            // of 1460 bytes, the third one fills the chain and ends the loop.
            if (held >= p->rcvSize || p->rcvSize - held < (uint32_t)kSegment)
                break;
        }
    }
    if (held > 0) {
        p->chain = chain;
        p->held = held;
        p->offset = 0;
        // With P9100_CHAIN_EMPTY clear the client is no longer read until the job stream has taken
        // this chain. A slow printer thus fills the receive buffer and TCP slows the sender down.
        p->flags = (p->flags & ~P9100_CHAIN_EMPTY) | P9100_CHAIN_HELD;
        p9100IdleTimeOutTimerReStart(p);
        return (int)held;
    }
    zbufDelete(chain);
    if (!closed)
        return 0; // nothing there yet
    p->flags |= P9100_CHAIN_EMPTY;
    // With interlock the client stays connected until the printer acknowledges the job. Without it
    // the connection ends here and only the stream remains, to receive the end of job.
    if (dmGetUint32Or(mirlKeyTcpConfigInterLockMode, 0, 0) != 0) {
        // Set before the timer is restarted, so that the restart already uses the doubled time.
        p->flags |= P9100_CLIENT_DONE;
        p9100IdleTimeOutTimerReStart(p);
    } else {
        EndOfBPAndFPSuccessful(p);
    }
    // Makes the stream writable for serveRecord, which then writes the end of job. Marking the
    // back-channel empty lets the stream be read, so that the acknowledgement can arrive.
    p->flags |= P9100_EOJ_DUE | P9100_BC_EMPTY;
    return 0;
}

// Hands the held chain to the job stream. On failure the chain still belongs to the record, and
// the reset made by serveRecord frees it.
int p9100WriteBPZbuffSocket(PrintPort_s *p)
{
    int n = qvJobStreamWriteZbuf(p->stream, p->chain, (int)p->held);
    if (n < 0)
        return (int)kFail;
    if (p->flushAfterWrite)
        qvJobStreamWriteFlush(p->stream);
    // The count is clamped so that held cannot wrap below 0: with 1000 held and 1460 reported,
    // 1000 is subtracted.
    p->held -= (uint32_t)n > p->held ? p->held : (uint32_t)n;
    if (p->held == 0) {
        p->chain = nullptr; // the channel's now
        p->offset = 0;
        p->flags = (p->flags | P9100_CHAIN_EMPTY) & ~P9100_CHAIN_HELD;
    }
    p->written += (uint32_t)n;
    return n;
}

// Ends the job towards the printer once all its data has been passed on. If the client has already
// gone, nobody waits for the acknowledgement and the stream closes at once. Otherwise
// P9100_AWAIT_END holds until p9100ReadBPSocket sees the acknowledgement.
int p9100WriteEOJBPSocket(PrintPort_s *p)
{
    if ((int)qvJobStreamWriteEOJ(p->stream, QV_JOBSTREAM_EOJ_NORMAL) < 0)
        return (int)kFail;
    p->flags &= ~P9100_EOJ_DUE;
    p->held = 0;
    if (!(p->flags & P9100_CONNECTED)) {
        p->flags &= ~(P9100_BC_HELD | P9100_EOJ_DUE);
        p->flags |= P9100_BC_EMPTY;
        p->bcHeld = p->bcOffset = 0;
        closeStream(p);
    } else {
        p->flags |= P9100_AWAIT_END;
    }
    return 0;
}

// Fills the back-channel buffer until the stream has no more, the 4096 bytes are used up or the
// acknowledgement arrives. It starts by emptying the buffer, so it may be called only when the
// client has received everything, which streamReadable ensures.
int p9100ReadBPSocket(PrintPort_s *p)
{
    p->bcHeld = p->bcOffset = 0;
    for (;;) {
        if (p->bcHeld >= (uint32_t)kBackChannel)
            return (int)p->bcHeld;
        int n = qvJobStreamRead(p->stream, p->bc + p->bcHeld, kBackChannel - (int)p->bcHeld);
        // Tested before the sign and the count, so that this code is never taken for an error or a
        // number of bytes.
        if ((uint32_t)n == QV_JOBSTREAM_EOJ_ACK) {
            p->flags = (p->flags | P9100_BC_EMPTY) & ~P9100_BC_HELD;
            p->bcHeld = p->bcOffset = 0;
            // Under interlock the acknowledgement ends the connection only if our end of job has
            // been written. The stream closes in either case.
            if ((p->flags & P9100_AWAIT_END) || g_interlock == 0) {
                p->flags &= ~P9100_AWAIT_END;
                if (p->flags & P9100_CONNECTED)
                    EndOfBPAndFPSuccessful(p);
            }
            closeStream(p);
            return 0;
        }
        if (n < 0)
            return (int)p->bcHeld;
        if (n == 0)
            return (int)p->bcHeld;
        // Without a client the data is thrown away but reading goes on, otherwise the
        // acknowledgement behind it would not be reached.
        if (!(p->flags & P9100_CONNECTED)) {
            p->bcHeld = 0;
            continue;
        }
        p->bcHeld += (uint32_t)n;
        p->bpBytes += (uint32_t)n;
        addU(mirlKeyTcpStatTotalBytesSent, n);
        // While the buffer is held the stream is not read again, so a client slow to receive also
        // holds back the printer's data.
        p->flags = (p->flags | P9100_BC_HELD) & ~P9100_BC_EMPTY;
        p9100IdleTimeOutTimerReStart(p);
    }
}

// Sends the rest of the back-channel buffer and tolerates partial sends. With 4096 held and 3000
// accepted, bcOffset becomes 3000 and the next call sends the remaining 1096. A full send buffer
// gives 0 and is tried again on a later pass.
int p9100WriteFPSocket(PrintPort_s *p)
{
    int n = qvBSDSend(p->clientSock, p->bc + p->bcOffset, (int)(p->bcHeld - p->bcOffset), 0);
    if (n < 0) {
        if (errnoGet() == RTOS_EWOULDBLOCK)
            return 0;
        return (int)kFail;
    }
    p->bcOffset += (uint32_t)n;
    if (p->bcOffset >= p->bcHeld) {
        p->bcOffset = p->bcHeld = 0;
        p->flags = (p->flags | P9100_BC_EMPTY) & ~P9100_BC_HELD;
        // The client has finished and the stream is already closed, so no later event would end
        // this connection. It ends once the last back-channel byte is sent.
        if ((p->flags & P9100_CLIENT_DONE) && !(p->flags & P9100_STREAM_OPEN))
            EndOfBPAndFPSuccessful(p);
    }
    p->sent += (uint32_t)n;
    return n;
}

// ---- events
const uint32_t kServingKeys[] = {mirlKeyp9100Ctrl,
                                 mirlKeyp9100Exit,
                                 mirlKeyTcpConfigTCPIPState,
                                 mirlKeyTcpConfigTCPIPv6State,
                                 mirlKeyp9100Reset,
                                 cKeyBpState,
                                 cKeyBpPeriphStatIntervNeeded,
                                 cKeyBpPeriphStatInitialize,
                                 mirlKeyTcpConfigIdleTimeout,
                                 mirlKeyp9100RawPort,
                                 mirlKeyp9100BPPort};

// Opens the notification device and subscribes to the serving keys. After a failure the device may
// still be open with some filters set, and p9100CloseResources clears both.
int p9100EventRegistration()
{
    g_nm = open(NM_DEVICE_NAME, 0, 0);
    if (g_nm < 0)
        return (int)kFail;
    for (uint32_t key : kServingKeys) {
        if (ioctl(g_nm, FIONMADDFILTER, (int)key) != 0)
            return (int)kFail;
        // Written only after the filter for the key is in place, so that a state change following
        // the registration is already notified.
        if (key == mirlKeyTcpConfigTCPIPState)
            setU(mirlKeyTcpConfigAppRegister, 0x801);
        if (key == mirlKeyTcpConfigTCPIPv6State)
            setU(mirlKeyTcpConfigIPv6AppRegister, 0x101);
    }
    return 0;
}

void p9100EventUnregistration()
{
    // These are written even if the device was never opened, so a start that failed is withdrawn
    // as well.
    setU(mirlKeyTcpConfigAppRegister, 0x800);
    setU(mirlKeyTcpConfigIPv6AppRegister, 0x100);
    if (g_nm < 0)
        return;
    for (uint32_t key : kServingKeys)
        ioctl(g_nm, FIONMDELFILTER, (int)key);
}

void p9100CloseResources()
{
    p9100EventUnregistration();
    if (g_nm >= 0)
        close(g_nm);
    g_nm = -1;
    // releaseRecord unlinks the head each time, so the loop ends with an empty list. The service
    // registrations stay in place, as the same ports are normally opened again.
    while (g_ports != nullptr)
        releaseRecord(g_ports, false, false);
}

void restartBit() { g_state |= P9100_STATE_RESTART; }

// Whether a restart would only open the same listeners again: each listens, with the family a
// new one would take.
bool listenersCurrent()
{
    // An empty list counts as not current, so a stack coming up leads to a restart that opens
    // listeners.
    if (g_ports == nullptr)
        return false;
    for (const PrintPort_s *p = g_ports; p != nullptr; p = p->next)
        if (p->listenSock < 0 || !printListenerServes(p->family))
            return false;
    return true;
}

// Whether a job is under way on any listener: a client connected or its job stream open.
bool jobUnderWay()
{
    for (const PrintPort_s *p = g_ports; p != nullptr; p = p->next)
        if (p->clientConnected || (p->flags & (P9100_CONNECTED | P9100_STREAM_OPEN)))
            return true;
    return false;
}

// A stack came up: the listeners are opened again for the family it brings, once the jobs under
// way have ended (a stack coming up takes nothing from their connections).
void stackUp()
{
    if (!listenersCurrent())
        g_state |= P9100_STATE_RESTART_IDLE;
}

// Whether the serving phase ends now for a restart (a restart waiting for the jobs to end is
// due once none is under way).
bool restartDue()
{
    // The waiting request becomes a real one as soon as no job is left. The idle bit is cleared
    // with it, because listenable refuses clients while it is set.
    if ((g_state & P9100_STATE_RESTART_IDLE) && !jobUnderWay())
        g_state = (g_state & ~P9100_STATE_RESTART_IDLE) | P9100_STATE_RESTART;
    return (g_state & P9100_STATE_RESTART) != 0;
}

// Applies one change notification. Requests to end serving only set bits in g_state and leave the
// teardown to p9100MonitorHandle, but a raw port change frees and adds records at once. The caller
// must therefore not go on using descriptor sets built before this call.
int p9100HandleEvent(const NmRecord &r)
{
    switch (r.key) {
    case cKeyBpState:
        // 4 is the value conditionsHold demands, so with any other one the server stops and waits
        // again.
        if (r.value != 4) {
            setReason("peripheral error");
            restartBit();
        }
        break;
    case mirlKeyTcpConfigTCPIPState:
        setU(mirlKeyTcpConfigAppAck, r.value == 1 ? 0x801 : 0x800);
        // A stack going down takes its connections with it, so the restart does not wait for jobs
        // to end as it does in stackUp.
        if (r.value != 1)
            restartBit();
        else
            stackUp();
        break;
    case mirlKeyTcpConfigTCPIPv6State:
        setU(cKeyTcpConfigTCPIPv6StateAck, r.value == 1 ? 0x101 : 0x100);
        if (r.value != 1)
            restartBit();
        else
            stackUp();
        break;
    case mirlKeyp9100Ctrl:
        if (r.value == 0) {
            setReason("local application reset");
            restartBit();
        }
        break;
    case mirlKeyp9100Exit:
        if (r.value == 1) {
            setReason("local application reset");
            // The restart bit ends the serving loop, and the exit bit then makes p9100Main return
            // instead of waiting for service again.
            g_state |= P9100_STATE_RESTART | P9100_STATE_EXIT;
        }
        break;
    case cKeyBpPeriphStatIntervNeeded:
    case cKeyBpPeriphStatInitialize: {
        // A notification carries only one of the two keys, so both are read again. The idle timers
        // run only while both are 0, so that a printer waiting for attention does not cost the
        // client its connection.
        bool clear = dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, 0) == 0 &&
                     dmGetUint32Or(cKeyBpPeriphStatInitialize, 0, 0) == 0;
        for (PrintPort_s *p = g_ports; p != nullptr; p = p->next) {
            if (clear) {
                // Must be cleared before the timer is started, because the restart returns early
                // while the flag is set.
                p->flags &= ~P9100_TIMEOUT_SUSPENDED;
                p9100IdleTimeOutTimerStart(p);
            } else {
                p->flags |= P9100_TIMEOUT_SUSPENDED;
                p9100IdleTimeOutTimerCancel(p);
            }
        }
        break;
    }
    case mirlKeyp9100Reset:
        if (r.value == 1) {
            for (PrintPort_s *p = g_ports; p != nullptr; p = p->next)
                if (p->clientConnected) {
                    setReason("local application reset");
                    p9100ResetCurrentConn(p);
                }
            setU(mirlKeyTcpStatAbortTime, tickGet());
        }
        break;
    case mirlKeyp9100RawPort: {
        if (g_ports == nullptr)
            break;
        // The row's old listener goes first, whatever the new value is. A value of 0 therefore
        // just closes the port.
        removeListener((int32_t)r.index);
        if (r.value == 0)
            break;
        PrintPort_s *same = nullptr;
        for (PrintPort_s *p = g_ports; p != nullptr; p = p->next)
            if (p->port == r.value)
                same = p;
        // A port that already has a listener is not bound a second time. Its record takes over the
        // row number instead.
        if (same != nullptr)
            same->index = (int32_t)r.index;
        else
            OpenPrintPortListenSocket((int32_t)r.index);
        break;
    }
    default: break;
    }
    return 0;
}

// No new client while a restart waits for the jobs under way.
bool listenable(const PrintPort_s *p)
{
    // Of the bits in this mask only P9100_LISTENING may be set. One client is served per record,
    // so a busy record is not watched for new ones.
    return (p->flags & 0x0A02u) == P9100_LISTENING && p->listenSock >= 0 && !(g_state & P9100_STATE_RESTART_IDLE);
}
// Besides a connected client this asks for an empty chain, since a further read would overwrite
// the one still held. The other bits of the mask must be clear.
bool clientReadable(const PrintPort_s *p) { return (p->flags & 0x8816u) == (P9100_CONNECTED | P9100_CHAIN_EMPTY); }
bool streamWritable(const PrintPort_s *p)
{
    // Either the end of job is due or received data is waiting. Watching the stream without such
    // work would make select return at once, over and over.
    return (p->flags & P9100_STREAM_OPEN) && ((p->flags & P9100_EOJ_DUE) || !(p->flags & P9100_CHAIN_EMPTY));
}
bool streamReadable(const PrintPort_s *p)
{
    // Does not ask for a client, so the stream is still drained after the client has gone.
    return (p->flags & (P9100_STREAM_OPEN | P9100_BC_EMPTY)) == (P9100_STREAM_OPEN | P9100_BC_EMPTY);
}
bool timerWatched(const PrintPort_s *p)
{
    return (p->flags & (P9100_CONNECTED | P9100_TIMER_RUNNING)) == (P9100_CONNECTED | P9100_TIMER_RUNNING);
}

// select wants the highest descriptor plus one: after descriptors 5 and 9 the width is 10. A
// descriptor of -1 is skipped, as it must never reach FD_SET.
void watch(int fd, fd_set *set, int *width)
{
    if (fd < 0)
        return;
    FD_SET(fd, set);
    if (fd + 1 > *width)
        *width = fd + 1;
}

void writeClientText(PrintPort_s *p)
{
    // Leaves at most 47 characters and the terminator, matching the 47 with which the key is
    // created.
    char text[48];
    peerText(p, text, sizeof text, false);
    dmSetString(mirlKeyTcpLastJobInetAddress, text, 0);
}

// Moves one record on after select. The back-channel goes out to the client first, then the stream
// is read and written, then the client is read, and the timer comes last. A step can change flags
// or close descriptors, so each tests the record again. No step frees the record, which the
// caller's list walk relies on.
void serveRecord(PrintPort_s *p, fd_set *reads, fd_set *writes)
{
    int cs = p->clientSock, js = p->stream != nullptr ? qvJobStreamDescriptor(p->stream) : -1;
    if (listenable(p) && FD_ISSET(p->listenSock, reads)) {
        p9100AcceptConnection(p);
        return; // the new connection's sockets are watched from the next pass
    }
    if ((p->flags & (P9100_CONNECTED | P9100_BC_HELD)) == (P9100_CONNECTED | P9100_BC_HELD) && cs >= 0 &&
        FD_ISSET(cs, writes)) {
        if ((int)p9100WriteFPSocket(p) < 0) {
            setReason("unknown error");
            p9100ResetCurrentConn(p);
            return;
        }
    }
    if (streamReadable(p) && js >= 0 && FD_ISSET(js, reads)) {
        p9100ReadBPSocket(p);
    }
    if (streamWritable(p) && js >= 0 && p->stream != nullptr && FD_ISSET(js, writes)) {
        int rc = 0;
        // The end of job is flagged only by a read that needs an empty chain, so no job data can
        // be left behind it.
        if (p->flags & P9100_EOJ_DUE) {
            if (!(p->flags & P9100_AWAIT_END))
                rc = p9100WriteEOJBPSocket(p);
        } else {
            if (g_firstWrite) {
                g_firstWrite = 0;
                writeClientText(p);
            }
            rc = p9100WriteBPZbuffSocket(p);
        }
        if (rc < 0) {
            setReason("peripheral error");
            p9100ResetCurrentConn(p);
            return;
        }
    }
    // Fetched again, because reading the stream above may have ended the connection and closed the
    // socket.
    cs = p->clientSock;
    if (clientReadable(p) && cs >= 0 && FD_ISSET(cs, reads)) {
        int n = p9100ReadFPZbuffSocket(p);
        if (n < 0) {
            setReason("unknown error");
            p9100ResetCurrentConn(p);
            return;
        }
        if (n > 0)
            addU(mirlKeyTcpStatTotalBytesRecvd, n);
    }
    if (timerWatched(p) && timerExpired(p)) {
        p9100IdleTimeOutTimerCancel(p);
        // Data still held for the open stream means that the printer is the slow side. The client
        // is not idle, so it gets another full period instead of a reset.
        if ((p->flags & P9100_STREAM_OPEN) && (p->flags & P9100_CHAIN_HELD)) {
            p9100IdleTimeOutTimerReStart(p);
        } else {
            setReason("idle timeout");
            p9100ResetCurrentConn(p);
        }
    }
}

// One serving phase: subscribes, opens the listeners and runs the select loop until a restart is
// due. Each exit goes through p9100CloseResources, so the next phase starts without records or
// descriptors. Returns 0 for a restart and a negative value on failure.
int p9100MonitorHandle()
{
    if (p9100EventRegistration() != 0) {
        p9100CloseResources();
        return (int)kFail;
    }
    if ((int)openAllListeners() < 0) {
        p9100CloseResources();
        return (int)kFail;
    }
    for (;;) {
        fd_set reads, writes;
        // select overwrites the sets and each event can change the flags, so both sets are built
        // anew on every pass.
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int width = 0;
        watch(g_nm, &reads, &width);
        bool timers = false;
        uint32_t nearest = 0xFFFFFFFFu;
        uint32_t now = tickGet();
        for (PrintPort_s *p = g_ports; p != nullptr; p = p->next) {
            if (listenable(p))
                watch(p->listenSock, &reads, &width);
            if (clientReadable(p))
                watch(p->clientSock, &reads, &width);
            if ((p->flags & (P9100_CONNECTED | P9100_BC_HELD)) == (P9100_CONNECTED | P9100_BC_HELD))
                watch(p->clientSock, &writes, &width);
            int js = p->stream != nullptr ? qvJobStreamDescriptor(p->stream) : -1;
            if (streamWritable(p))
                watch(js, &writes, &width);
            if (streamReadable(p))
                watch(js, &reads, &width);
            if (timerWatched(p)) {
                timers = true;
                // A deadline already passed gives 0, so select only polls and serveRecord handles
                // the expiry in the same pass.
                uint32_t left = (int32_t)(p->timerDeadline - now) > 0 ? p->timerDeadline - now : 0;
                if (left < nearest)
                    nearest = left;
            }
        }
        struct timeval tv, *timeout = nullptr;
        // Without a running timer the pointer stays null and select waits until a descriptor is
        // ready.
        if (timers) {
            uint32_t rate = (uint32_t)sysClkRateGet();
            tv.tv_sec = (time_t)(nearest / rate);
            // At 60 ticks a second, 90 ticks become 1 second and 30 * 1000000 / 60 = 500000
            // microseconds. The product fits in 32 bits for clock rates up to 4295.
            tv.tv_usec = (suseconds_t)((nearest % rate) * 1000000u / rate);
            timeout = &tv;
        }
        int n = qvSelect(width, &reads, &writes, nullptr, timeout);
        if (n < 0)
            continue;
        // Notifications are handled before any connection, so a stack or printer that has gone is
        // noticed before its descriptors are used.
        if (g_nm >= 0 && FD_ISSET(g_nm, &reads)) {
            NmRecord r;
            if (read(g_nm, (char *)&r, sizeof r) == (int)sizeof r) {
                if (p9100HandleEvent(r) != 0) {
                    p9100CloseResources();
                    return (int)kFail;
                }
            }
            if (restartDue()) {
                if (g_ports != nullptr && g_ports->clientConnected)
                    p9100ResetCurrentConn(g_ports);
                p9100CloseResources();
                return 0;
            }
            continue; // the record set may have changed
        }
        // Runs after a select time-out too, since that is how expired idle timers are noticed.
        for (PrintPort_s *p = g_ports; p != nullptr; p = p->next)
            serveRecord(p, &reads, &writes);
        // Serving a record may have ended the last job that a waiting restart depended on.
        if (restartDue()) {
            p9100CloseResources();
            return 0;
        }
    }
}

bool conditionsHold(uint32_t enable, uint32_t v4, uint32_t v6, uint32_t bp)
{
    // The printer must report 4, and one stack is enough: IPv4 with exactly 1, or IPv6 with any
    // value but 0.
    return enable != 0 && (v4 == 1 || v6 != 0) && bp == 4;
}

// Outer loop step 2: waits until the server is enabled, a stack is up and the printer ready.
void waitForService()
{
    static const uint32_t keys[] = {mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigTCPIPv6State, cKeyBpState,
                                    mirlKeyp9100Ctrl, mirlKeyp9100Exit};
    int fd = -1;
    // Tries again once a second, as sysClkRateGet gives the ticks in one second.
    while ((fd = open(NM_DEVICE_NAME, 0, 0)) < 0)
        taskDelay(sysClkRateGet());
    // The filters are set before the values are read. A change that falls between the two is then
    // still notified, where the other order could lose it and wait forever.
    for (uint32_t key : keys)
        ioctl(fd, FIONMADDFILTER, (int)key);
    uint32_t enable = dmGetUint32Or(mirlKeyp9100Ctrl, 1, 0), v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0),
             v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0), bp = dmGetUint32Or(cKeyBpState, 0, 0);
    // Within this wait a stack once seen up stays counted as up. p9100Main reads the keys afresh
    // before it serves, so one that has gone down again does not start the listeners.
    bool v4Seen = v4 == 1, v6Seen = v6 != 0;
    while (!conditionsHold(enable, v4Seen ? 1 : 0, v6Seen ? 1 : 0, bp)) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd, &reads);
        if (qvSelect(fd + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        NmRecord r;
        if (read(fd, (char *)&r, sizeof r) != (int)sizeof r)
            continue;
        if (r.key == mirlKeyp9100Ctrl)
            enable = r.value;
        else if (r.key == mirlKeyTcpConfigTCPIPState)
            v4Seen = v4Seen || r.value == 1;
        else if (r.key == mirlKeyTcpConfigTCPIPv6State)
            v6Seen = v6Seen || r.value != 0;
        else if (r.key == cKeyBpState)
            bp = r.value;
        else if (r.key == mirlKeyp9100Exit && r.value == 1) {
            setReason("local application reset");
            g_state |= P9100_STATE_EXIT;
            break;
        }
    }
    for (uint32_t key : keys)
        ioctl(fd, FIONMDELFILTER, (int)key);
    close(fd);
}

// Adapts the ten int arguments of a spawned task's entry to p9100Main.
int mainEntry(int, int, int, int, int, int, int, int, int, int) { return p9100Main(); }

int uGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return dmGetDefault(context, buffer, key, length, index);
}

} // namespace

extern "C" {

// Called by the data manager for a new value: 0 accepts it and -1 rejects it. Keys without a rule
// here accept everything.
int p9100ValidateKeys(uint32_t key, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    switch (key) {
    case mirlKeyp9100Reset: return v <= 1 ? 0 : -1;
    // 0 switches the row off. Otherwise 3000 to 9000 inclusive or exactly 9600 is accepted, so
    // 9100 is rejected and an extra row cannot claim a printer port's number.
    case mirlKeyp9100RawPort: return (v == 0 || (v >= 3000 && v <= 9000) || v == 9600) ? 0 : -1;
    case mirlKeyp9100BPPort: return (v == 1 || (int32_t)v < 0) ? 0 : -1;
    default: return 0;
    }
}

// Creates the server's keys with their variables, defaults and access functions. A key that fails
// does not stop the others, and the last error is returned.
int p9100VantorCreateKeys(void)
{
    struct Row {
        uint32_t key;
        uint32_t *var;
        uint32_t def;
        uint32_t count;
        DmSetFunc set;
    } rows[] = {
        {cKeySu9100PkgState, &uPkgState, (uint32_t)(isPrintCapable() ? 1 : 2), 1, dmSetDefault},
        {mirlKeyp9100Ctrl, &uPORT9100Ctrl, 1, 1, dmSetDefault},
        {mirlKeyp9100Busy, &uPORT9100Busy, 0, 1, dmSetDefault},
        {mirlKeyp9100IgnoreReset, &uPORT9100IgnoreReset, 0, 1, dmSetDefault},
        {mirlKeyp9100Reset, &uPORT9100Reset, 0, 1, resetSet},
        {mirlKeyp9100Exit, &uPORT9100Exit, 0, 1, dmSetDefault},
        {mirlKeyp9100RawPortIndex, &u9100RawPortIndex, 0, 1, dmSetDefault},
        {mirlKeyp9100RawPort, uPORT9100RawPort, 0, 2, dmSetDefaultArray},
        {mirlKeyp9100BPPort, uPORT9100BPPort, 1, 2, dmSetDefaultArray},
        {mirlKeyTcpConfigInterLockMode, &uTcpConfigInterLockMode, 0, 1, dmSetDefault},
    };
    int rc = 0;
    for (const Row &r : rows) {
        // The two-element keys need the array getter, which heeds the index. Their setters in the
        // table are the array versions for the same reason.
        DmGetFunc get = r.count == 2 ? dmGetDefaultArray : uGet;
        int c = dmCreateUint32(r.key, get, r.set, p9100ValidateKeys, r.def, r.var, r.count);
        if (c < 0 && r.key == mirlKeyp9100IgnoreReset)
            printf("Error in qvDataCreate mirlKeyp9100IgnoreReset\n");
        if (c < 0)
            rc = c;
    }
    dmCreateUint32(mirlKeyXip2PortDisableBase + 9100, dmGetDefault, dmSetDefault, nullptr, 1, &p9100portDisable, 1);
    static const uint32_t counters[] = {
        mirlKeyTcpStatConnsRefused, mirlKeyTcpStatConnsDenied,     mirlKeyTcpStatConnsAborts,
        mirlKeyTcpStatAbortPort,    mirlKeyTcpStatAbortTime,       mirlKeyTcpStatBytesRecvd,
        mirlKeyTcpStatBytesSent,    mirlKeyTcpStatTotalBytesRecvd, mirlKeyTcpStatTotalBytesSent,
        mirlKeyTcpStatConnsAccepts, mirlKeyTcpStatActiveConns,     mirlKeyTcpStatOptionsSet,
        mirlKeyTcpStatIPv6Peers,    mirlKeyTcpStatDeniedIP,        mirlKeyTcpStatAbortIP,
        mirlKeyTcpStatCurrentIP,    mirlKeyTcpStatConnsIP};
    // The server's counters, addresses and texts, created here when no other module has.
    for (uint32_t key : counters)
        dmEnsure(key, 4, nullptr);
    dmEnsure(mirlKeyTcpStatAbortReason, 32, nullptr);
    dmEnsure(mirlKeyTcpLastJobInetAddress, 47, nullptr);
    return rc;
}

int p9100ModuleTest(void) { return 0; }

int p9100Init(void)
{
    qvLogModuleRegister(&g_logId, "PORT9100 ASSET", p9100ModuleTest);
    g_state = 0x0444;
    // Wipes all pending requests along with the job values, so it must run before the server task
    // is spawned.
    g_lastAddr = g_lastPort = g_firstWrite = g_interlock = g_jobs = 0;
    return 0;
}

// Starts the server task and registers port 9100. The extra ports are registered by
// OpenPrintPortListenSocket when their listeners open.
int p9100Actv(void)
{
    if (taskSpawn("mirlp9100", 70, 0, 65536, mainEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
        return -1;
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "P9100", 0, 9100, 9100, 6, 4, 19);
    return pmRegisterService(&service) < 0 ? -1 : 0;
}

int vantor_p9100init(void)
{
    p9100VantorCreateKeys();
    return p9100Init();
}

int vantor_p9100actv(void) { return p9100Actv(); }

uint32_t p9100State(void) { return g_state; }

// Alternates between serving and waiting until an exit is requested. After a restart with the
// conditions still true, waitForService returns at once and the listeners are opened again.
int p9100Main(void)
{
    for (;;) {
        uint32_t enable = dmGetUint32Or(mirlKeyp9100Ctrl, 1, 0), v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0),
                 v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0), bp = dmGetUint32Or(cKeyBpState, 0, 0);
        if (conditionsHold(enable, v4, v6, bp)) {
            // Restart requests from the last phase are dropped here, otherwise the new phase would
            // end at its first check. The exit bit is left as it is.
            g_state &= ~(P9100_STATE_RESTART | P9100_STATE_RESTART_IDLE);
            p9100MonitorHandle();
            if (g_state & P9100_STATE_EXIT)
                return 0;
        }
        waitForService();
        if (g_state & P9100_STATE_EXIT)
            return 0;
    }
}

} // extern "C"
