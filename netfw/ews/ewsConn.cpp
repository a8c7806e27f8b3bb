// Web connections: accepting plain and TLS connections into the task's table, the transmit
// chain with its flow control, TLS on a connection (HTTPS ports, detection on the IPP port,
// the HTTP "Upgrade"), and the end of a connection with a linger or a reset.
#include <arpa/inet.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "dmKeys01.h"
#include "ewsInternal.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "ewsRuntime.h"
#include "iosLib.h"
#include "loginGuard.h"
#include "nls.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "tcpSyslog.h"
#include "valLib.h"
#include "vslSemLib.h"

namespace {

constexpr int kFionbio = 16;
const char kMediumCiphers[] =
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!"
    "ECDHE:!EECDHE:!AECDH:!ECDH:!aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!"
    "DES-EDE-CFB:!RC2:!RC4:@STRENGTH";

// The local address of the socket as text and its kind (1 IPv4 or IPv4-mapped, 2 IPv6).
void readLocalAddress(EwaNetHandle_s *c)
{
    struct rtos_sockaddr_storage local;
    memset(&local, 0, sizeof local);
    int length = (int)sizeof local;
    c->localAddress[0] = 0;
    if (qvBSDGetsockname(c->socket, (struct sockaddr *)&local, &length) != 0)
        return;
    if (local.ss_family == RTOS_AF_INET) {
        const struct rtos_sockaddr_in *in = (const struct rtos_sockaddr_in *)&local;
        qvInet_ntop(RTOS_AF_INET, &in->sin_addr, c->localAddress, EWA_LOCAL_ADDRESS);
        c->IPConnectionType = 1;
    } else if (local.ss_family == RTOS_AF_INET6) {
        const struct rtos_sockaddr_in6 *in6 = (const struct rtos_sockaddr_in6 *)&local;
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(in6->sin6_addr.s6_bytes, mapped, 12) == 0) {
            qvInet_ntop(RTOS_AF_INET, in6->sin6_addr.s6_bytes + 12, c->localAddress, EWA_LOCAL_ADDRESS);
            c->IPConnectionType = 1;
        } else {
            qvInet_ntop(RTOS_AF_INET6, &in6->sin6_addr, c->localAddress, EWA_LOCAL_ADDRESS);
            c->IPConnectionType = 2;
        }
    }
}

// Accepts one connection into a new record (not yet in the table); null when the accept or
// the heap fails (the new socket is closed: the client sees its connection closed).
EwaNetHandle_s *acceptRecord(int listenSocket)
{
    struct rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = (int)sizeof peer;
    int s = qvBSDAccept(listenSocket, (struct sockaddr *)&peer, &length);
    if (s < 0) {
        EWS_ERR("VoraWeb accept: %s", strerror(rtosErrnoToLinux(errnoGet())));
        return nullptr;
    }
    EwaNetHandle_s *c = (EwaNetHandle_s *)qvOSMalloc(sizeof(EwaNetHandle_s));
    if (c == nullptr) {
        EWS_ERR("connection allocation failed @%d", __LINE__);
        qvBSDClose(s);
        return nullptr;
    }
    memset(c, 0, sizeof *c);
    c->peer = peer;
    c->socket = s;
    qvIoctl(s, kFionbio, 1);
    // An answer smaller than a segment after the interim "100 Continue" would otherwise wait
    // for the client's delayed acknowledgement of it.
    int on = 1;
    qvBSDSetsockopt(s, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, &on, sizeof on);
    readLocalAddress(c);
    ewaInitNetHandleParams(c);
    return c;
}

// The peer's address bytes (4 for IPv4 and IPv4-mapped, 16 for IPv6); 0 for another family.
int peerBytes(const EwaNetHandle_s *c, const uint8_t **bytes)
{
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (c->peer.ss_family == RTOS_AF_INET) {
        *bytes = (const uint8_t *)&((const struct rtos_sockaddr_in *)&c->peer)->sin_addr;
        return 4;
    }
    if (c->peer.ss_family == RTOS_AF_INET6) {
        const uint8_t *a = ((const struct rtos_sockaddr_in6 *)&c->peer)->sin6_addr.s6_bytes;
        *bytes = memcmp(a, mapped, 12) == 0 ? a + 12 : a;
        return memcmp(a, mapped, 12) == 0 ? 4 : 16;
    }
    return 0;
}

// The connections one source may hold: three quarters of the table (12 of 16; all ten IPP
// data channels fit), so that a quarter is always left to the others.
uint32_t sourceShare()
{
    uint32_t share = g_ews.MaxConnections * 3 / 4;
    return share != 0 ? share : 1;
}

// Whether the new connection's source holds its share of the table already. The card's own
// clients (loopback) are not counted.
bool sourceAtLimit(const EwaNetHandle_s *c)
{
    const uint8_t *mine = nullptr;
    int n = peerBytes(c, &mine);
    if (n == 0 || ewaIsPeerLoopBack((const struct rtos_sockaddr *)&c->peer))
        return false;
    uint32_t held = 0;
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        const EwaNetHandle_s *o = g_ews.Handle[i];
        const uint8_t *theirs = nullptr;
        if (o != nullptr && peerBytes(o, &theirs) == n && memcmp(theirs, mine, (size_t)n) == 0)
            held++;
    }
    return held >= sourceShare();
}

// A connection beyond its source's share: reset at once, logged (the first few, then every
// power of two).
void refuseOverShare(EwaNetHandle_s *c)
{
    static uint32_t refused;
    uint32_t n = ++refused;
    if (n <= 4 || (n & (n - 1)) == 0) {
        char address[64] = {};
        EWS_ERR("VoraWeb: connection from %s refused: its source holds %u connections (%u refused)",
                ewaGetClientIp(c, address), (unsigned)sourceShare(), (unsigned)n);
    }
    struct rtos_linger linger = {1, 0};
    qvBSDSetsockopt(c->socket, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger);
    qvBSDClose(c->socket);
    qvOSFree(c);
}

// The first free entry of the table, or -1 (the loop never accepts while it is full).
int freeEntry()
{
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++)
        if (g_ews.Handle[i] == nullptr)
            return (int)i;
    EWS_ERR("Handle table corrupted @%d", __LINE__);
    return -1;
}

void enterTable(int index, EwaNetHandle_s *c)
{
    g_ews.Handle[index] = c;
    g_ews.ConnectionsActive++;
}

void dropRecord(EwaNetHandle_s *c)
{
    EwaFindNetHandle(c, nullptr); // its link slot entry is free again
    sslConnectionEnd(c);
    qvBSDClose(c->socket);
    qvOSFree(c);
}

void releaseTransmitFlow(EwaNetHandle_s *c)
{
    if (c->context != nullptr)
        ewsNetUnFlowControl(c->context);
    int slot = EwaFindNetHandle(c, c);
    if (slot >= 0 && ewaSecondaryConnected(slot))
        ewaSecondaryUnFlowControl(slot);
}

bool peerIsLoopback(const EwaNetHandle_s *c)
{
    if (c->peer.ss_family != RTOS_AF_INET)
        return false;
    const struct rtos_sockaddr_in *in = (const struct rtos_sockaddr_in *)&c->peer;
    return in->sin_addr.s_addr == htonl(0x7F000001u);
}

} // namespace

extern "C" {

void ewaInitNetHandleParams(EwaNetHandle_s *c)
{
    int s = c->socket;
    struct rtos_sockaddr_storage peer = c->peer;
    uint16_t kind = c->IPConnectionType;
    char local[EWA_LOCAL_ADDRESS];
    memcpy(local, c->localAddress, sizeof local);
    memset(c, 0, sizeof *c);
    c->socket = s;
    c->peer = peer;
    c->IPConnectionType = kind;
    memcpy(c->localAddress, local, sizeof local);
    c->serviceFd = -1;
    c->pcapFd = -1;
    c->fileParams.contentLength = -1;
}

EwaNetHandle_s *ewaNewConnection(int listenSocket)
{
    int index = freeEntry();
    if (index < 0)
        return nullptr;
    EwaNetHandle_s *c = acceptRecord(listenSocket);
    if (c == nullptr)
        return nullptr;
    if (sourceAtLimit(c)) {
        refuseOverShare(c);
        return nullptr;
    }
    // In the table first: the runtime may end the connection from inside the start.
    enterTable(index, c);
    c->context = ewsNetHTTPStart(c);
    if (c->context == nullptr) {
        EWS_ERR("ewsNetHTTPStart refused connection");
        if (g_ews.Handle[index] == c) {
            g_ews.Handle[index] = nullptr;
            g_ews.ConnectionsActive--;
            dropRecord(c);
        }
        return nullptr;
    }
    return c;
}

EwaNetHandle_s *ewaSSLNewConnection(int listenSocket)
{
    int index = freeEntry();
    if (index < 0)
        return nullptr;
    EwaNetHandle_s *c = acceptRecord(listenSocket);
    if (c == nullptr)
        return nullptr;
    if (sourceAtLimit(c)) {
        refuseOverShare(c);
        return nullptr;
    }
    if (sslConnectionInit(c) == 0) {
        EWS_ERR("ewsNetHTTPStart refused connection");
        dropRecord(c);
        return nullptr;
    }
    enterTable(index, c);
    return c;
}

int sslConnectionInit(EwaNetHandle_s *c)
{
    if (ssl_ctx == nullptr)
        return 0;
    SSL *ssl = SSL_new((SSL_CTX *)ssl_ctx);
    if (ssl == nullptr) {
        EWS_ERR("SSL_new() failed");
        return 0;
    }
    SSL_set_accept_state(ssl);
    BIO *bio = BIO_new_socket(c->socket, BIO_NOCLOSE);
    if (bio == nullptr) {
        SSL_free(ssl);
        return 0;
    }
    BIO_set_nbio(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    c->tlsActive = 1;
    c->tlsBio = bio;
    c->tlsSession = ssl;
    if (peerIsLoopback(c)) {
        ewsSetSslCiphers(ssl, kMediumCiphers);
        if (getDeviceExecutionMode() == 1)
            SSL_clear_options(ssl, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
    }
    c->httpStartedOverTls = 0;
    int r = SSL_do_handshake(ssl);
    if (r == 1)
        return 1;
    switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT: return 1;
    default: ERR_clear_error(); return 0;
    }
}

void sslConnectionEnd(EwaNetHandle_s *c)
{
    if (c->tlsActive && c->tlsSession != nullptr) {
        SSL *ssl = (SSL *)c->tlsSession;
        if (SSL_is_init_finished(ssl))
            SSL_shutdown(ssl);
        SSL_free(ssl); // frees the I/O object too
        ERR_clear_error();
    }
    c->tlsSession = nullptr;
    c->tlsBio = nullptr;
    c->tlsActive = 0;
}

int ewaAutoDetectSSLConnection(EwaNetHandle_s *c)
{
    if (c->NetHandleType != EWA_KIND_IPP || c->tlsActive || c->tlsDetection != 0 || c->context == nullptr ||
        !ewsParseAwaitingRequest(c->context))
        return 0;
    uint8_t first = 0;
    int n = qvBSDRecv(c->socket, &first, 1, RTOS_MSG_PEEK);
    if (n != 1 || (first != 0 && strchr("DGHOPT", first) != nullptr)) {
        c->tlsDetection = 2;
        return 0;
    }
    uint32_t ipp = 0;
    ewsGetU32(cKeyTcpAppIPPCtrl, &ipp);
    if (ipp == 1 || ipp == 2) {
        c->tlsDetection = 1;
        sslConnectionInit(c);
        return 1;
    }
    c->aborted = 1;
    ewaNetHTTPAbortOrEnd(c);
    return 1;
}

int ewaUpgradeConnection(EwaNetHandle_s *c, char *protocol)
{
    if (c->upgradeState != 0 || c->tlsActive || c->context == nullptr)
        return 2;
    char value[129];
    if (ewsContextUpgrade(c->context, value, sizeof value) < 0)
        return 2;
    bool tls10 = false, ssl30 = false, ssl20 = false;
    char *save = nullptr;
    for (char *t = strtok_r(value, ",", &save); t != nullptr; t = strtok_r(nullptr, ",", &save)) {
        while (*t == ' ' || *t == '\t')
            t++;
        size_t n = strlen(t);
        while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t'))
            t[--n] = 0;
        tls10 = tls10 || strcmp(t, "TLS/1.0") == 0;
        ssl30 = ssl30 || strcmp(t, "SSL/3.0") == 0;
        ssl20 = ssl20 || strcmp(t, "SSL/2.0") == 0;
    }
    const char *chosen = tls10 ? "TLS/1.0" : ssl30 ? "SSL/3.0" : ssl20 ? "SSL/2.0" : nullptr;
    if (chosen == nullptr)
        return 2;
    strcpy(protocol, chosen);
    c->upgradeState = 1;
    return 0;
}

int TransmitPending(EwaNetHandle_s *c)
{
    int result = 0;
    bool full = false;
    while (c->txChain != nullptr) {
        EwaNetBuffer_s *b = c->txChain;
        int sent;
        int error = 0;
        if (b->length == 0) {
            sent = 0;
        } else if (c->tlsActive) {
            sent = SSL_write((SSL *)c->tlsSession, b->data, (int)b->length);
            if (sent <= 0) {
                int e = SSL_get_error((SSL *)c->tlsSession, sent);
                ERR_clear_error();
                sent = 0;
                if (e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    error = 70;
                else if (e == SSL_ERROR_SYSCALL && errnoGet() == 70)
                    error = 70;
                else
                    error = -1;
            }
        } else {
            errnoSet(0);
            sent = qvBSDSend(c->socket, b->data, (int)b->length, 0);
            if (sent < 0) {
                error = errnoGet();
                sent = 0;
            }
        }
        if (sent > 0) {
            b->data += sent;
            b->length -= (uint32_t)sent;
            c->idleClockRunning = 0;
            c->idleSeconds = 0;
        }
        if (b->length == 0) {
            c->txChain = b->next;
            b->next = nullptr;
            ewaNetBufferFree(b);
            releaseTransmitFlow(c);
            continue;
        }
        if (error == 0)
            continue; // the rest of a partly sent buffer
        if (error == 70 || error == RTOS_EAGAIN) {
            if (c->context != nullptr)
                ewsNetFlowControl(c->context);
            full = true;
            break;
        }
        result = 2;
        break;
    }
    if (result == 2) {
        int slot = EwaFindNetHandle(c, nullptr);
        if (slot >= 0 && ewaSecondaryConnected(slot) && c->context != nullptr)
            ewsNetHTTPAbort(c->context);
    }
    if (!full)
        releaseTransmitFlow(c);
    return result;
}

int ewaNetHTTPSend(EwaNetHandle_s *c, EwaNetBuffer_s *chain)
{
    EwaNetBuffer_s **tail = &c->txChain;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = chain;
    return TransmitPending(c);
}

int ewaNetHTTPEnd(EwaNetHandle_s *c)
{
    uint32_t index = 0;
    while (index < g_ews.MaxConnections && g_ews.Handle[index] != c)
        index++;
    if (index == g_ews.MaxConnections) {
        EWS_ERR("handle not in Handle table @%d", __LINE__);
        fatal_trap();
        return 0;
    }
    if (c->txChain != nullptr) {
        c->closeAfterOutput = 1;
        c->context = nullptr;
        ippEndConnectionChannel(c);
        return 0;
    }
    ippEndConnectionChannel(c);
    int slot = EwaFindNetHandle(c, nullptr);
    if (slot >= 0)
        ewGetNetHandle(slot, c);
    sslConnectionEnd(c);
    if (!c->aborted)
        qvBSDShutdown(c->socket, 2);
    struct rtos_linger linger = {1, c->aborted ? 0 : 20};
    qvBSDSetsockopt(c->socket, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger);
    qvBSDClose(c->socket);
    g_ews.Handle[index] = nullptr;
    g_ews.ConnectionsActive--;
    qvOSFree(c);
    return 0;
}

int ewaNetHTTPAbortOrEnd(EwaNetHandle_s *c)
{
    if (c->context != nullptr) {
        ewsNetHTTPAbort(c->context);
        return 0;
    }
    return ewaNetHTTPEnd(c);
}

void ewaNetHTTPRequestEnd(EwaNetHandle_s *c, EwsContext_s *request)
{
    ippDetachRequest(request);
    if (c->context == request) {
        c->context = nullptr;
        c->loginHeld = 0;
    }
}

// The source of a guess: the IPv4 address (also an IPv4-mapped one), an IPv6 address folded.
static uint32_t loginSource(const EwaNetHandle_s *c)
{
    if (c->peer.ss_family == RTOS_AF_INET)
        return ((const struct rtos_sockaddr_in *)&c->peer)->sin_addr.s_addr;
    const uint8_t *b = ((const struct rtos_sockaddr_in6 *)&c->peer)->sin6_addr.s6_bytes;
    uint32_t words[4];
    memcpy(words, b, sizeof words);
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(b, mapped, 12) == 0 ? words[3] : words[0] ^ words[1] ^ words[2] ^ words[3];
}

static int holdLogin(EwaNetHandle_s *c, uint32_t nowMs, uint32_t waitMs)
{
    if (waitMs == 0)
        return 0;
    c->loginHeld = 1;
    c->loginHeldUntilMs = nowMs + waitMs;
    return 1;
}

int ewaNetLoginWait(EwaNetHandle_s *c, EwsContext_s *)
{
    uint32_t now = loginGuardNowMs();
    return holdLogin(c, now, webLoginGuard().waitMs(loginSource(c), now));
}

// Every refused login goes to the syslog with the visitor's address, a repetition of the last
// line too; then the source waits (loginGuard.h) and the refusal is answered when it is over.
int ewaNetLoginFailed(EwaNetHandle_s *c, EwsContext_s *)
{
    char address[48];
    ewaGetClientIp(c, address);
    uint32_t now = loginGuardNowMs(), waitMs = 0;
    webLoginGuard().failed(loginSource(c), now, &waitMs);
    TcpSyslog::tcpSyslogFormat(0, 44, address, nullptr, nullptr, nullptr, nullptr, 1);
    return holdLogin(c, now, waitMs);
}

uint32_t ewsResumeHeldLogins(uint32_t nowMs)
{
    uint32_t next = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        EwaNetHandle_s *c = g_ews.Handle[i];
        if (c == nullptr || !c->loginHeld)
            continue;
        int32_t left = (int32_t)(c->loginHeldUntilMs - nowMs); // the clock may wrap
        if (left > 0 && c->context != nullptr) {
            if ((uint32_t)left < next)
                next = (uint32_t)left;
            continue;
        }
        c->loginHeld = 0;
        if (c->context != nullptr)
            ewsResume(c->context, 0);
    }
    return next;
}

void ewaNetHTTPCleanup(EwaNetHandle_s *c)
{
    c->serviceText[0] = 0;
    c->requestState[0] = 0;
    c->requestState[1] = 0;
}

void ewaNetFlowControl(EwaNetHandle_s *c) { c->rxFlowControl = 1; }
void ewaNetUnFlowControl(EwaNetHandle_s *c) { c->rxFlowControl = 0; }

const char *ewaNetLocalHostName(EwaNetHandle_s *c) { return c->localAddress; }

const char *ewaGetClientIp(EwaNetHandle_s *c, char *clientAddress)
{
    if (mirl_tcpClientInetAddress(c->socket, clientAddress) != 0)
        clientAddress[0] = 0;
    return clientAddress;
}

int ewaIsPeerLoopBack(const struct rtos_sockaddr *address)
{
    if (address == nullptr)
        return 0;
    if (address->sa_family == RTOS_AF_INET) {
        const struct rtos_sockaddr_in *in = (const struct rtos_sockaddr_in *)address;
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127 ? 1 : 0;
    }
    if (address->sa_family == RTOS_AF_INET6) {
        static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const struct rtos_sockaddr_in6 *in6 = (const struct rtos_sockaddr_in6 *)address;
        // an IPv4 client of the dual-stack listener comes as ::ffff:a.b.c.d
        if (memcmp(in6->sin6_addr.s6_bytes, mapped, 12) == 0)
            return in6->sin6_addr.s6_bytes[12] == 127 ? 1 : 0;
        return memcmp(in6->sin6_addr.s6_bytes, loopback, 16) == 0 ? 1 : 0;
    }
    return 0;
}

} // extern "C"
