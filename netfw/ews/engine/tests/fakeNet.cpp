// The fake connection layer (fakeNet.h).
#include "fakeNet.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>

#include "ewsLib.h"

namespace {
std::mutex g_lock;
std::atomic<int> g_wakeups{0};
// Keyed by handle address, because the engine's callbacks pass only the handle. An entry must
// exist for as long as callbacks can arrive: owner() uses at(), which throws for an unknown
// handle.
std::map<EwaNetHandle_s *, FakeConnection *> g_connections;

// The pool: 96 buffers of 5840 bytes, as the task sets it up.
const uint32_t kBuffers = EWA_DEFAULT_BUFFERS;
std::atomic<uint32_t> g_buffersOut{0};

FakeConnection *owner(EwaNetHandle_s *h) { return g_connections.at(h); }

void take(FakeConnection *f)
{
    // Each buffer is unlinked before it is freed, since ewaNetBufferFree releases everything
    // reachable through next. When full is set, the rest stays queued in order.
    while (!f->full && f->handle.txChain != nullptr) {
        EwaNetBuffer_s *b = f->handle.txChain;
        f->handle.txChain = b->next;
        b->next = nullptr;
        f->sent.append((const char *)b->data, b->length);
        ewaNetBufferFree(b);
    }
}
} // namespace

FakeConnection::FakeConnection(bool loopbackPeer, bool tls)
{
    handle.socket = 7;
    handle.peer.ss_len = 16;
    handle.peer.ss_family = RTOS_AF_INET;
    struct rtos_sockaddr_in *in = (struct rtos_sockaddr_in *)&handle.peer;
    // Written byte by byte in network order; the two middle bytes stay zero from the handle's
    // initialiser.
    uint8_t *a = (uint8_t *)&in->sin_addr;
    a[0] = loopbackPeer ? 127 : 10;
    a[3] = loopbackPeer ? 1 : 2;
    handle.IPConnectionType = 1;
    strcpy(handle.localAddress, "10.0.0.1");
    handle.tlsActive = tls ? 1 : 0;
    // Registered before the engine starts, so that a callback made during the start already finds
    // its owner.
    g_connections[&handle] = this;
    handle.context = tls ? ewsNetSSLStart(&handle) : ewsNetHTTPStart(&handle);
}

FakeConnection::~FakeConnection()
{
    // Abort comes first, while the handle is still registered. Output left in the queue is then
    // freed, which gives its buffers back to the pool count.
    if (handle.context != nullptr)
        ewsNetHTTPAbort(handle.context);
    ewaNetBufferFree(handle.txChain);
    handle.txChain = nullptr;
    g_connections.erase(&handle);
}

bool FakeConnection::receive(const std::string &bytes)
{
    size_t at = 0;
    // The context can become null between pieces through ewaNetHTTPEnd; the remaining bytes are
    // then dropped and the result is still true.
    while (at < bytes.size() && handle.context != nullptr) {
        EwaNetBuffer_s *b = ewaNetBufferAlloc();
        if (b == nullptr)
            return false;
        // A new buffer's length holds its capacity, and is then cut to the bytes copied: 6000
        // bytes go as 5840 and 160.
        size_t n = bytes.size() - at < b->length ? bytes.size() - at : b->length;
        memcpy(b->data, bytes.data() + at, n);
        b->length = (uint32_t)n;
        at += n;
        if (ewsNetHTTPReceive(handle.context, b) != 0)
            return false;
    }
    ewsRun();
    return true;
}

void FakeConnection::drain()
{
    full = false;
    take(this);
    if (handle.context != nullptr)
        ewsRun();
}

void fakeNetSetUp() {}

uint32_t fakeNetFreeDescriptors() { return kBuffers - g_buffersOut; }

int fakeNetWakeups() { return g_wakeups; }

extern "C" {

EwaNetBuffer_s *ewaNetBufferAlloc(void)
{
    // Buffers still queued on a connection count as out, so a full socket can use up the pool.
    if (g_buffersOut == kBuffers)
        return nullptr;
    EwaNetBuffer_s *b = new EwaNetBuffer_s{};
    b->block = 0;
    b->bigMemory = new uint8_t[EWA_DEFAULT_BUFFER_SIZE];
    b->data = b->bigMemory;
    b->length = EWA_DEFAULT_BUFFER_SIZE;
    g_buffersOut++;
    return b;
}

uint32_t ewaNetBufferCapacity(const EwaNetBuffer_s *b) { return b == nullptr ? 0 : EWA_DEFAULT_BUFFER_SIZE; }

void ewaNetBufferFree(EwaNetBuffer_s *chain)
{
    while (chain != nullptr) {
        EwaNetBuffer_s *next = chain->next;
        delete[] chain->bigMemory;
        delete chain;
        g_buffersOut--;
        chain = next;
    }
}

int ewaNetHTTPSend(EwaNetHandle_s *c, EwaNetBuffer_s *chain)
{
    FakeConnection *f = owner(c);
    // Walking the address of each link lets an empty queue and a filled one take the same append.
    EwaNetBuffer_s **tail = &c->txChain;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = chain;
    // The chain is already queued here, so a hook that sets full holds back this very send.
    if (f->onSend)
        f->onSend();
    take(f);
    return 0;
}

int ewaNetHTTPEnd(EwaNetHandle_s *c)
{
    FakeConnection *f = owner(c);
    f->ended = true;
    // With the context cleared, drain() no longer runs the engine and the destructor skips the
    // abort.
    c->context = nullptr;
    take(f);
    return 0;
}

int ewaUpgradeConnection(EwaNetHandle_s *c, char *protocol)
{
    if (owner(c)->upgradeRefused)
        return 2;
    strcpy(protocol, "TLS/1.0");
    c->upgradeState = 1;
    return 0;
}

void ewaNetHTTPCleanup(EwaNetHandle_s *) {}
void ewaNetHTTPRequestEnd(EwaNetHandle_s *, EwsContext_s *) {}

int ewaNetLoginWait(EwaNetHandle_s *c, EwsContext_s *)
{
    owner(c)->loginWaits++;
    return owner(c)->holdWaits ? 1 : 0;
}
int ewaNetLoginFailed(EwaNetHandle_s *c, EwsContext_s *)
{
    owner(c)->loginFailures++;
    return owner(c)->holdFailures ? 1 : 0;
}

int ewaIsPeerLoopBack(const struct rtos_sockaddr *address)
{
    const struct rtos_sockaddr_in *in = (const struct rtos_sockaddr_in *)address;
    // The first address byte decides, so all of 127.x.x.x counts as loopback.
    return in->sin_family == RTOS_AF_INET && ((const uint8_t *)&in->sin_addr)[0] == 127;
}

const char *ewaNetLocalHostName(EwaNetHandle_s *c) { return c != nullptr ? c->localAddress : ""; }

const char *ewaGetClientIp(EwaNetHandle_s *c, char *clientAddress)
{
    const uint8_t *a = (const uint8_t *)&((const struct rtos_sockaddr_in *)&c->peer)->sin_addr;
    // The caller's array must hold 47 bytes, though dotted IPv4 text needs at most 16 with its
    // terminator.
    snprintf(clientAddress, 47, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return clientAddress;
}

// The mutex is not recursive: a thread must unlock before it locks again.
void ewaTaskLock(void) { g_lock.lock(); }
void ewaTaskUnlock(void) { g_lock.unlock(); }
void ewaResumeWakeup(void) { g_wakeups++; }

} // extern "C"
