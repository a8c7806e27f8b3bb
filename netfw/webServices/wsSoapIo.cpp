// The SOAP runtime's I/O callbacks over the card's network stack.
#include "wsSoapIo.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include "iosLib.h"
#include "qvApi.h"
#include "soapH.h"
#include "wsUtil.h"

namespace {

constexpr int kConnectSeconds = 2;

int msUntil(const WsSoapIo *io, int idleMs)
{
    int wait = idleMs;
    if (io != nullptr && io->bounded) {
        int32_t ticks = (int32_t)(io->deadlineTick - tickGet());
        if (ticks <= 0)
            return 0;
        int rate = sysClkRateGet();
        int ms = (int)((int64_t)ticks * 1000 / (rate > 0 ? rate : 60));
        if (ms == 0)
            ms = 1;
        if (wait <= 0 || ms < wait)
            wait = ms;
    }
    return wait;
}

// 1 when the socket is ready (for reading or writing), 0 when the wait ran out, -1 on failure.
int waitReady(int s, bool forWrite, int ms)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        struct timeval t = {ms / 1000, (ms % 1000) * 1000};
        int r = qvSelect(s + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &t);
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;
        if (errnoGet() != RTOS_EINTR)
            return -1;
    }
}

WsSoapIo *ioOf(struct soap *soap) { return (WsSoapIo *)soap->user; }

int idleMs(struct soap *soap)
{
    WsSoapIo *io = ioOf(soap);
    return io != nullptr && io->idleSeconds > 0 ? io->idleSeconds * 1000 : 0;
}

size_t ioRecv(struct soap *soap, char *buffer, size_t length)
{
    int s = soap->socket;
    for (;;) {
        int ms = msUntil(ioOf(soap), idleMs(soap));
        bool unbounded = ms <= 0 && !(ioOf(soap) != nullptr && ioOf(soap)->bounded);
        if (!unbounded) {
            int r = ms > 0 ? waitReady(s, false, ms) : 0;
            if (r <= 0) {
                soap->errnum = r == 0 ? RTOS_ETIMEDOUT : errnoGet();
                return 0;
            }
        }
        int n = qvBSDRecv(s, buffer, (int)length, unbounded ? 0 : RTOS_MSG_DONTWAIT);
        if (n > 0)
            return (size_t)n;
        if (n == 0) {
            soap->errnum = 0;
            return 0;
        }
        int error = errnoGet();
        if (error != RTOS_EINTR && error != RTOS_EWOULDBLOCK && error != RTOS_EAGAIN) {
            soap->errnum = error;
            return 0;
        }
    }
}

int ioSend(struct soap *soap, const char *data, size_t length)
{
    int s = soap->socket;
    while (length > 0) {
        int ms = msUntil(ioOf(soap), idleMs(soap));
        if (ms <= 0)
            ms = 30000; // no send waits unbounded
        int r = waitReady(s, true, ms);
        if (r <= 0) {
            soap->errnum = r == 0 ? RTOS_ETIMEDOUT : errnoGet();
            return SOAP_EOF;
        }
        int n = qvBSDSend(s, data, (int)length, RTOS_MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= (size_t)n;
            continue;
        }
        int error = errnoGet();
        if (n < 0 && (error == RTOS_EINTR || error == RTOS_EWOULDBLOCK || error == RTOS_EAGAIN))
            continue;
        soap->errnum = error;
        return SOAP_EOF;
    }
    return SOAP_OK;
}

// A close with request bytes unread, or arriving after it, makes the stack reset the connection,
// and the reset can overtake the answer at the client (an early fault before a document part,
// say). So the sending side is shut first and what the client still sends is read and dropped
// until it closes its side, falls silent for kLingerWaitMs, or has sent kLingerBytes (at most
// kLingerWaits waits in all).
void lingeringClose(int s)
{
    constexpr int kLingerBytes = 1 << 20;
    constexpr int kLingerWaits = 40;
    constexpr int kLingerWaitMs = 250;
    if (qvBSDShutdown(s, 1) == 0) {
        char sink[4096];
        int dropped = 0;
        for (int waits = 0; waits < kLingerWaits && dropped < kLingerBytes;) {
            int n = qvBSDRecv(s, sink, (int)sizeof sink, RTOS_MSG_DONTWAIT);
            if (n > 0) {
                dropped += n;
                continue;
            }
            if (n == 0)
                break;
            int error = errnoGet();
            if (error != RTOS_EINTR && error != RTOS_EWOULDBLOCK && error != RTOS_EAGAIN)
                break;
            waits++;
            if (waitReady(s, false, kLingerWaitMs) <= 0)
                break;
        }
    }
    qvBSDClose(s);
}

int ioClose(struct soap *soap)
{
    if (soap_valid_socket(soap->socket))
        lingeringClose(soap->socket);
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

int ioCloseSocket(struct soap *, SOAP_SOCKET s) { return qvBSDClose(s) == 0 ? SOAP_OK : SOAP_EOF; }

int ioShutdownSocket(struct soap *, SOAP_SOCKET s, int how) { return qvBSDShutdown(s, how); }

int ioPoll(struct soap *soap) { return soap_valid_socket(soap->socket) ? SOAP_OK : SOAP_EOF; }

SOAP_SOCKET ioAccept(struct soap *soap, SOAP_SOCKET listener, struct sockaddr *address, int *length)
{
    int s = qvBSDAccept(listener, address, length);
    if (s < 0)
        soap->errnum = errnoGet();
    return s < 0 ? SOAP_INVALID_SOCKET : s;
}

// Only addresses: a sink is named by the subscriber's own address.
int ioResolve(struct soap *, const char *host, struct in_addr *address)
{
    uint32_t a = 0;
    if (host == nullptr || qvBSDInet_pton(RTOS_AF_INET, host, &a) != 1)
        return SOAP_ERR;
    address->s_addr = a;
    return SOAP_OK;
}

void setSystemError(struct soap *soap, const char *what)
{
    soap->errnum = errnoGet();
    soap_set_receiver_error(soap, wse_tcp_error(soap), what, SOAP_TCP_ERROR);
}

} // namespace

void wsSoapIoAttach(struct soap *soap, WsSoapIo *io)
{
    soap->user = io;
    soap->frecv = ioRecv;
    soap->fsend = ioSend;
    soap->fclose = ioClose;
    soap->fclosesocket = ioCloseSocket;
    soap->fshutdownsocket = ioShutdownSocket;
    soap->fpoll = ioPoll;
    soap->faccept = ioAccept;
    soap->fresolve = ioResolve;
    soap->fopen = wse_tcp_connect;
}

void wsSoapIoBound(WsSoapIo *io, int seconds)
{
    if (seconds <= 0) {
        io->bounded = 0;
        return;
    }
    io->deadlineTick = tickGet() + (uint32_t)(seconds * sysClkRateGet());
    io->bounded = 1;
}

int wsSoapIoAccept(struct soap *soap, int listener)
{
    struct rtos_sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    int length = (int)sizeof peer;
    int s = qvBSDAccept(listener, (struct sockaddr *)&peer, &length);
    if (s < 0) {
        soap->errnum = errnoGet();
        return -1;
    }
    soap->socket = s;
    soap->ip = ntohl(peer.sin_addr.s_addr);
    soap->port = ntohs(peer.sin_port);
    snprintf(soap->host, sizeof soap->host, "%u.%u.%u.%u", (soap->ip >> 24) & 255, (soap->ip >> 16) & 255,
             (soap->ip >> 8) & 255, soap->ip & 255);
    return 0;
}

int wse_tcp_connect(struct soap *soap, const char *, const char *host, int port)
{
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0) {
        setSystemError(soap, "socket failed in wse_tcp_connect()");
        return SOAP_INVALID_SOCKET;
    }
    int on = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, &on, sizeof on) < 0) {
        setSystemError(soap, "setsockopt REUSEPORT failed in wse_tcp_connect()");
        qvBSDClose(s);
        return SOAP_INVALID_SOCKET;
    }
    struct rtos_sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_len = sizeof local;
    local.sin_family = RTOS_AF_INET;
    local.sin_port = htons(5226);
    if (qvBSDBind(s, (const struct sockaddr *)&local, sizeof local) < 0) {
        setSystemError(soap, "bind failed in soap_bind()");
        qvBSDClose(s);
        return SOAP_INVALID_SOCKET;
    }
    // The close resets the connection: no time-wait state holds the port.
    struct rtos_linger linger = {1, 0};
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger) < 0) {
        setSystemError(soap, "setsockopt SO_LINGER failed in wse_tcp_connect()");
        qvBSDClose(s);
        return SOAP_INVALID_SOCKET;
    }
    struct rtos_sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_len = sizeof peer;
    peer.sin_family = RTOS_AF_INET;
    peer.sin_port = htons((uint16_t)port);
    if (host == nullptr || qvBSDInet_pton(RTOS_AF_INET, host, &peer.sin_addr) != 1 || port <= 0 || port > 65535) {
        soap->errnum = 0;
        soap_set_receiver_error(soap, "TCP/UDP IP error 1", "get host by name failed in wse_tcp_connect()",
                                SOAP_TCP_ERROR);
        qvBSDClose(s);
        return SOAP_INVALID_SOCKET;
    }
    ioctl(s, RTOS_FIONBIO, 1);
    if (qvBSDConnect(s, (const struct sockaddr *)&peer, sizeof peer) < 0) {
        int error = errnoGet();
        if (error != RTOS_EINPROGRESS && error != RTOS_EALREADY) {
            setSystemError(soap, "connect failed in wse_tcp_connect()");
            qvBSDClose(s);
            return SOAP_INVALID_SOCKET;
        }
        int ms = msUntil(ioOf(soap), kConnectSeconds * 1000);
        int r = ms > 0 ? waitReady(s, true, ms) : 0;
        int pending = 0;
        int size = (int)sizeof pending;
        if (r == 1)
            qvBSDGetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_ERROR, &pending, &size);
        if (r != 1 || pending != 0) {
            soap->errnum = r == 0 ? 0 : (pending != 0 ? pending : errnoGet());
            soap_set_receiver_error(soap, r == 0 ? "Timeout" : wse_tcp_error(soap),
                                    "connect failed in wse_tcp_connect()", SOAP_TCP_ERROR);
            qvBSDClose(s);
            return SOAP_INVALID_SOCKET;
        }
    }
    soap->socket = s;
    return s;
}

const char *wse_tcp_error(struct soap *soap)
{
    if (soap->errnum == 0)
        return "Operation interrupted or timed out";
    static char text[48];
    snprintf(text, sizeof text, "error %d", soap->errnum);
    return text;
}

void wsSoapIoAwaitPeer(struct soap *soap)
{
    if (!soap_valid_socket(soap->socket))
        return;
    int ms = msUntil(ioOf(soap), 1000);
    if (ms > 0)
        waitReady(soap->socket, false, ms);
}

int wsSoapSendFault(struct soap *soap)
{
    int status = soap->error;
    if (status == SOAP_OK || status == SOAP_STOP)
        return soap_closesock(soap);
    soap->keep_alive = 0;
    soap_set_fault(soap);
    // A runtime error goes out without the request's header, unless a reply header with the
    // fault action was built for it.
    bool replyHeader = soap->header != nullptr && soap->header->wsa__Action != nullptr &&
                       strcmp(soap->header->wsa__Action, wsaFaultAction) == 0;
    if (soap->error < 200 && soap->error != SOAP_FAULT && !replyHeader)
        soap->header = nullptr;
    soap->error = SOAP_OK;
    soap_serializeheader(soap);
    soap_serializefault(soap);
    soap_begin_count(soap);
    if (soap->mode & SOAP_IO_LENGTH) {
        if (soap_envelope_begin_out(soap) == SOAP_OK && soap_putheader(soap) == SOAP_OK &&
            soap_body_begin_out(soap) == SOAP_OK && soap_putfault(soap) == SOAP_OK &&
            soap_body_end_out(soap) == SOAP_OK)
            soap_envelope_end_out(soap);
    }
    soap_end_count(soap);
    if (soap_valid_socket(soap->socket) && soap_response(soap, status) == SOAP_OK &&
        soap_envelope_begin_out(soap) == SOAP_OK && soap_putheader(soap) == SOAP_OK &&
        soap_body_begin_out(soap) == SOAP_OK && soap_putfault(soap) == SOAP_OK && soap_body_end_out(soap) == SOAP_OK &&
        soap_envelope_end_out(soap) == SOAP_OK)
        soap_end_send(soap);
    soap->error = status;
    return soap_closesock(soap);
}
