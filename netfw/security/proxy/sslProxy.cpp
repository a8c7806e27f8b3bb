// The TLS proxy "tSslProx" (TCP 52577): a local client has the card connect to a server,
// speak clear text, then TLS with the card's identity; the client's socket then carries the
// application data in clear. One task, 12 connections, one select loop; connects and
// handshakes do not block it.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "secCert.h"
#include "securityLib.h"
#include "spiInternal.h"
#include "spiLog.h"
#include "sslProxy.h"
#include "zvStop.h"

// One slot per client, null when free. A slot owns its connection: addAppSocket fills it, stopSlot
// frees and clears it. The proxy's task alone walks this table in the code here, without a lock,
// so a use from another task would need one.
ProxyConnection *configConnections[SPI_CONNECTIONS];

namespace {

// A pair of buffers made once and lent to one connection at a time. inUse is 1 from
// getGlobalMemPoolFreeNode until resetGlobalMemPoolNode; the buffers themselves stay allocated.
struct ProxyBufferNode {
    uint8_t *clientBuffer;
    uint8_t *serverBuffer;
    uint32_t inUse;
};

// Stays -1 while there is no listener; watch and the accept test in spi_main skip it then.
int sslProxyListen_s = -1;
ProxyBufferNode sslProxyMemPoolQueue[SPI_POOL_NODES];
int g_poolNodes; // nodes with their buffers

const int kAsync = -1; // a command whose answer waits for its connect or handshake

// Copies packet bytes into a zero-terminated string that the caller owns. The terminator takes one
// byte more than length, which matters to whoever wipes the copy later.
char *copyText(const uint8_t *data, uint32_t length)
{
    char *t = new char[length + 1];
    if (t == nullptr)
        return nullptr;
    memcpy(t, data, length);
    t[length] = 0;
    return t;
}

void freeText(char *&t)
{
    delete[] t;
    t = nullptr;
}

bool wouldBlock(int e) { return e == RTOS_EWOULDBLOCK || e == RTOS_EAGAIN; }

uint32_t ticksFromNow(int seconds) { return tickGet() + (uint32_t)(seconds * sysClkRateGet()); }
// The signed difference keeps this right when the tick counter wraps. With a deadline of
// 0x00000010 and a tick of 0xfffffff0 the difference is -32, so the deadline is still ahead. It
// holds for spans below 2^31 ticks.
bool passed(uint32_t deadline) { return (int32_t)(tickGet() - deadline) >= 0; }

// Used for refusals in acceptClient, where the connection may have no buffers yet to owe bytes in.
// It tries once without waiting and only logs a failure.
void sendByte(int socket, uint8_t byte)
{
    if (qvBSDSend(socket, &byte, 1, RTOS_MSG_DONTWAIT) != 1)
        SPI_LOG("send failed, error is 0x%x.\n", errnoGet());
}

// Decimal digits only, as a number below 2^31; -1 otherwise.
long decimal(const uint8_t *data, uint32_t length)
{
    // Empty text gives -1, as does a sign or a space, since each character must be a digit.
    // Leading zeros pass: "0080" gives 80.
    if (length == 0 || length > 10)
        return -1;
    long v = 0;
    for (uint32_t i = 0; i < length; i++) {
        if (data[i] < '0' || data[i] > '9')
            return -1;
        v = v * 10 + (data[i] - '0');
    }
    return v <= 0x7fffffffL ? v : -1;
}

} // namespace

extern "C" {

// Builds up to SPI_POOL_NODES pairs and returns -1 at the first allocation that fails. The pairs
// made before that stay usable. Run it once at the start, since it clears the table without
// freeing what an earlier run put there.
int initGlobalMemPool(int count)
{
    memset(sslProxyMemPoolQueue, 0, sizeof sslProxyMemPoolQueue);
    g_poolNodes = 0;
    for (int i = 0; i < count && i < SPI_POOL_NODES; i++) {
        ProxyBufferNode &n = sslProxyMemPoolQueue[i];
        n.clientBuffer = new uint8_t[SPI_BUFFER_SIZE]();
        n.serverBuffer = new uint8_t[SPI_BUFFER_SIZE]();
        if (n.clientBuffer == nullptr || n.serverBuffer == nullptr) {
            delete[] n.clientBuffer;
            delete[] n.serverBuffer;
            n.clientBuffer = n.serverBuffer = nullptr;
            return -1;
        }
        // Raised only when both buffers exist, so the other pool functions never reach a half-made
        // node. If node 3 fails, this stays 3 and nodes 0 to 2 serve.
        g_poolNodes = i + 1;
    }
    return 0;
}

// Marks the first free node as taken and returns its index, or -1 when all are lent; takeBuffers
// then allocates a pair instead.
int getGlobalMemPoolFreeNode(void)
{
    for (int i = 0; i < g_poolNodes; i++)
        if (sslProxyMemPoolQueue[i].inUse == 0) {
            sslProxyMemPoolQueue[i].inUse = 1;
            return i;
        }
    return -1;
}

// Gives a node back. An index outside the built nodes is ignored, which covers the -1 of a
// connection without a node.
void resetGlobalMemPoolNode(int index)
{
    if (index < 0 || index >= g_poolNodes)
        return;
    // Both buffers are wiped before the node is marked free, so the next client does not start
    // with the data of the last one.
    memset(sslProxyMemPoolQueue[index].clientBuffer, 0, SPI_BUFFER_SIZE);
    memset(sslProxyMemPoolQueue[index].serverBuffer, 0, SPI_BUFFER_SIZE);
    sslProxyMemPoolQueue[index].inUse = 0;
}

} // extern "C"

void initProxyConnections(void)
{
    for (ProxyConnection *&c : configConnections)
        c = nullptr;
}

// Frees everything a connection owns, at whatever stage it is: sockets of -1 and null pointers are
// passed over. It does not clear the slot in configConnections, so code that works on a slot must
// go through stopSlot, or the table keeps a dangling pointer.
void stop_connection(ProxyConnection *c)
{
    if (c == nullptr)
        return;
    if (c->clientSocket >= 0)
        qvBSDClose(c->clientSocket);
    if (c->serverSocket >= 0)
        qvBSDClose(c->serverSocket);
    spi_session_free(c->tls);
    // Pool buffers go back to the pool and must not be deleted; only a pair that takeBuffers
    // allocated itself, with poolNode at -1, is freed here.
    if (c->poolNode >= 0) {
        resetGlobalMemPoolNode(c->poolNode);
    } else {
        delete[] c->clientBuffer;
        delete[] c->serverBuffer;
    }
    freeText(c->verifyIdentity);
    freeText(c->indicatedServerName);
    freeText(c->serverName);
    delete[] c->caCert;
    delete[] c->container;
    // The password and the private key are wiped before their memory returns to the heap.
    // OPENSSL_cleanse is used because a compiler may drop a plain memset just before a delete.
    if (c->password != nullptr)
        OPENSSL_cleanse(c->password, c->passwordLength);
    delete[] c->password;
    delete[] c->idCert;
    if (c->idKey != nullptr)
        OPENSSL_cleanse(c->idKey, c->idKeyLength);
    delete[] c->idKey;
    delete c->reader;
    if (c->candidates != nullptr)
        qvBSDFreeaddrinfo(c->candidates);
    delete[] c->clearOut;
    delete c;
}

namespace {

ProxyConnection *createConnection()
{
    ProxyConnection *c = new ProxyConnection();
    if (c == nullptr)
        return nullptr;
    // The object starts zeroed, but 0 counts as a real descriptor and a real pool node in
    // stop_connection. Without these three values, ending a new connection would close descriptor
    // 0 and release node 0.
    c->serverSocket = -1;
    c->clientSocket = -1;
    c->poolNode = -1;
    c->reader = new SpiPacketReader();
    if (c->reader == nullptr) {
        delete c;
        return nullptr;
    }
    return c;
}

void stopSlot(int i)
{
    stop_connection(configConnections[i]);
    configConnections[i] = nullptr;
}

// The client's buffers: a pool node's, else a pair of its own.
bool takeBuffers(ProxyConnection *c)
{
    // The pool running out is not an error: up to SPI_POOL_NODES connections share it and further
    // ones pay for their own pair. poolNode then stays -1, which tells stop_connection to delete
    // the buffers.
    int node = getGlobalMemPoolFreeNode();
    if (node >= 0) {
        c->poolNode = node;
        c->clientBuffer = sslProxyMemPoolQueue[node].clientBuffer;
        c->serverBuffer = sslProxyMemPoolQueue[node].serverBuffer;
        return true;
    }
    c->clientBuffer = new uint8_t[SPI_BUFFER_SIZE]();
    c->serverBuffer = new uint8_t[SPI_BUFFER_SIZE]();
    if (c->clientBuffer == nullptr || c->serverBuffer == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x60040000u | __LINE__, __FILE__, __LINE__, 0x68000000u, 200, 6, "malloc failed.");
        return false;
    }
    return true;
}

// Sends what the client socket takes now, keeping the rest owed to the client.
bool relayToClient(ProxyConnection *c, int n)
{
    // A full socket counts as 0 bytes sent; any other error ends the connection.
    int sent = qvBSDSend(c->clientSocket, c->serverBuffer, n, RTOS_MSG_DONTWAIT);
    if (sent < 0 && !wouldBlock(errnoGet())) {
        SPI_LOG("send failed, error is 0x%x.\n", errnoGet());
        return false;
    }
    if (sent < 0)
        sent = 0;
    c->serverCount = 0;
    // What was not sent stays in serverBuffer. With n at 1000 and 600 sent, the offset is 600 and
    // 400 are owed. Nothing may be read into the buffer until flushToClient has brought the count
    // to 0.
    c->toClientOffset = (uint32_t)sent;
    c->toClientCount = n - sent;
    if (c->toClientCount == 0)
        c->toClientOffset = 0;
    return true;
}

// The TLS read sequence; false when the connection ends.
bool tlsRead(ProxyConnection *c)
{
    c->readWantsRead = 0;
    // Goes round again only while the client took everything and the library still holds decrypted
    // bytes, for at most ten reads a call, so one connection cannot keep the loop from the others.
    for (int k = 0; k < 10 && c->readWantsRead == 0; k++) {
        c->readWantsWrite = 0;
        c->readWantsRead = 0;
        // serverBuffer still holds bytes owed to the client, and a read would overwrite them.
        // flushToClient comes back here once they are gone.
        if (c->toClientCount > 0)
            return true;
        int n = spi_process_read(c->tls, c->serverBuffer, SPI_BUFFER_SIZE);
        if (n <= 0) {
            // Code 2 means the read needs more input, 3 that it must first write, which makes
            // spi_main watch the server socket for writing. Any other code ends the connection,
            // unless a write is itself waiting for input.
            int code = c->tls != nullptr ? c->tls->lastError : -1;
            if (code == 2)
                c->readWantsRead = 1;
            else if (code == 3)
                c->readWantsWrite = 1;
            else if (c->writeWantsRead == 0)
                return false;
            return true;
        }
        if (!relayToClient(c, n))
            return false;
        if (c->toClientCount > 0 || c->tls->ssl == nullptr || SSL_pending(c->tls->ssl) == 0)
            return true;
    }
    return true;
}

bool flushToClient(ProxyConnection *c)
{
    int sent = qvBSDSend(c->clientSocket, c->serverBuffer + c->toClientOffset, c->toClientCount, RTOS_MSG_DONTWAIT);
    if (sent < 0) {
        if (wouldBlock(errnoGet()))
            return true;
        SPI_LOG("send failed, error is 0x%x.\n", errnoGet());
        return false;
    }
    // A partial send just moves the window on: with 400 owed at offset 600 and 150 sent, 250
    // remain at offset 750. The next pass of the select loop sends more.
    c->toClientCount -= sent;
    c->toClientOffset += (uint32_t)sent;
    if (c->toClientCount > 0)
        return true;
    c->serverCount = 0;
    c->toClientOffset = 0;
    c->serverBuffer[0] = 0;
    // Decrypted bytes the library holds do not make the socket readable.
    if (c->state == SPI_TLS && c->tls != nullptr && c->tls->ssl != nullptr && SSL_pending(c->tls->ssl) > 0)
        return tlsRead(c);
    return true;
}

} // namespace

void spiSendAnswer(ProxyConnection *c, const void *data, int length)
{
    if (length <= 0)
        return;
    // A direct send is allowed only when nothing is owed, else the answer would overtake earlier
    // bytes. With bytes owed, the whole answer is queued behind them in serverBuffer.
    if (c->toClientCount == 0 || c->serverBuffer == nullptr) {
        int sent = qvBSDSend(c->clientSocket, data, length, RTOS_MSG_DONTWAIT);
        if (sent == length)
            return;
        if (sent < 0 && !wouldBlock(errnoGet())) {
            SPI_LOG("send failed, error is 0x%x.\n", errnoGet());
            return;
        }
        if (sent < 0)
            sent = 0;
        data = (const uint8_t *)data + sent;
        length -= sent;
        c->toClientOffset = 0;
        c->toClientCount = 0;
    }
    // Behind what is owed already.
    if (c->serverBuffer == nullptr)
        return;
    // Moves the owed bytes to the front to make room at the end. With 300 owed at offset 500 and a
    // one-byte answer, they move to 0 to 299, the answer goes to 300 and the count becomes 301.
    memmove(c->serverBuffer, c->serverBuffer + c->toClientOffset, (size_t)c->toClientCount);
    c->toClientOffset = 0;
    if (c->toClientCount + length > SPI_BUFFER_SIZE) {
        SPI_LOG("send failed, error is 0x%x.\n", RTOS_ENOBUFS);
        return;
    }
    memcpy(c->serverBuffer + c->toClientCount, data, (size_t)length);
    c->toClientCount += length;
}

extern "C" {

// Puts a new connection into the first free slot and returns 0, or 10 when none is free or memory
// is short. The connection owns the socket only on 0; after a 10 the caller still has to close it,
// as acceptClient does.
int addAppSocket(int socket)
{
    if (socket <= 0)
        return 10;
    for (ProxyConnection *&slot : configConnections)
        if (slot == nullptr) {
            slot = createConnection();
            if (slot == nullptr)
                return 10;
            slot->clientSocket = socket;
            return 0;
        }
    return 10;
}

// Turns a PKCS#12 container and its password into the connection's certificate and key. runCommand
// calls it after either of the two arrives, in whichever order; it returns 0 without doing
// anything until both are there. A negative result is a failure.
int updateCertAndKeys(ProxyConnection *c)
{
    // Must come before the copies below, which trust containerLength to fit buffers of
    // SPI_CONTAINER_MAX bytes.
    if (c->containerLength > SPI_CONTAINER_MAX) {
        SPI_LOG("certificate size %x is bigger than max supported size %x.\n", c->containerLength,
                (unsigned)SPI_CONTAINER_MAX);
        return -1;
    }
    if (c->container == nullptr || c->password == nullptr)
        return 0;
    uint8_t *key = new uint8_t[SPI_CONTAINER_MAX]();
    uint8_t *cert = new uint8_t[SPI_CONTAINER_MAX]();
    int result = 0;
    if (key == nullptr || cert == nullptr) {
        result = -1;
    } else {
        // Each conversion writes its result over its input, so the key and the certificate each
        // need their own copy of the container.
        memcpy(key, c->container, c->containerLength);
        memcpy(cert, c->container, c->containerLength);
        int keyLength = secUtils_convertKeyPairFromPKCS12Len(c->password, key, (int)c->containerLength);
        int certLength = SPI_CONTAINER_MAX;
        if (keyLength < 1) {
            SPI_LOG("error while getting key pair.\n");
        } else {
            certLength = secUtils_convertCertFromPKCS12Len(c->password, cert, (int)c->containerLength);
            if (certLength < 1)
                SPI_LOG("error while getting certificate.\n");
        }
        // Only a negative length fails here. A key length of 0 is stored beside a certificate
        // length of SPI_CONTAINER_MAX, and connectSslSocket later refuses that uneven pair with 6.
        if (keyLength < 0 || certLength < 0) {
            result = keyLength < 0 ? keyLength : certLength;
        } else {
            // The former identity is dropped only now that both conversions have passed, so a
            // failure leaves it as it was.
            delete[] c->idCert;
            if (c->idKey != nullptr)
                OPENSSL_cleanse(c->idKey, c->idKeyLength);
            delete[] c->idKey;
            c->idCert = cert;
            c->idKey = key;
            c->idCertLength = (uint32_t)certLength;
            c->idKeyLength = (uint32_t)keyLength;
            // The connection owns both buffers from here; clearing the locals keeps the clean-up
            // below from wiping and freeing them.
            cert = key = nullptr;
        }
    }
    if (key != nullptr)
        OPENSSL_cleanse(key, SPI_CONTAINER_MAX);
    delete[] key;
    delete[] cert;
    // The container and password are used up by one attempt, whether it worked or not. A new
    // identity therefore needs both commands again.
    delete[] c->container;
    c->container = nullptr;
    c->containerLength = 0;
    OPENSSL_cleanse(c->password, c->passwordLength);
    delete[] c->password;
    c->password = nullptr;
    c->passwordLength = 0;
    return result;
}

// Starts a connect without waiting: 1 connected, 0 failed, -1 under way.
int TryToConnect(int socket, const struct rtos_sockaddr *address, int length)
{
    int on = 1;
    // Set before the connect, which would otherwise hold up the one task, and so all connections,
    // until the server answers.
    qvIoctl(socket, RTOS_FIONBIO, (int)(intptr_t)&on);
    if (qvBSDConnect(socket, (const struct sockaddr *)address, length) == 0)
        return 1;
    int e = errnoGet();
    return e == RTOS_EINPROGRESS || e == RTOS_EWOULDBLOCK ? -1 : 0;
}

int sendNonSecure(ProxyConnection *c, const uint8_t *data, int length)
{
    if (c->state != SPI_CLEAR || c->serverSocket < 0)
        return 15;
    int sent = qvBSDSend(c->serverSocket, data, length, RTOS_MSG_DONTWAIT);
    // An error also counts as nothing sent. The bytes are then kept, and the retry in serverSide
    // ends the connection if the error is still there.
    if (sent < 0)
        sent = 0;
    if (sent < length) {
        // The rest goes when the server takes it; the next command waits for that.
        if (c->clearOut == nullptr)
            c->clearOut = new uint8_t[SPI_PACKET_DATA_MAX];
        if (c->clearOut == nullptr)
            return 15;
        memcpy(c->clearOut, data + sent, (size_t)(length - sent));
        // From here busy() is true, so no further command runs until serverSide has sent the rest.
        // That is also why clearOut can be reused without a check: it is empty whenever a new
        // command 11 gets here.
        c->clearOutCount = length - sent;
        c->clearOutOffset = 0;
    }
    return 0;
}

} // extern "C"

namespace {

// Opens a socket to one address and starts its connect: 1 connected, 0 failed, -1 under way.
int connectOne(ProxyConnection *c, const rtos_sockaddr *address, int length)
{
    int s = qvBSDSocket(address->sa_family, RTOS_SOCK_STREAM, 0);
    if (s < 0) {
        SPI_LOG("socket failed with %d.\n", errnoGet());
        return 0;
    }
    // The stack's debug option; a host that refuses it still connects.
    int on = 1;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_DEBUG, &on, sizeof on) < 0)
        errnoSet(0);
    // The sizes are set before the connect because TCP announces its window scale in the first
    // segment.
    int size = SPI_BUFFER_SIZE;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size);
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size);
    int r = TryToConnect(s, address, length);
    if (r == 0) {
        SPI_LOG("connect failed with %d.\n", errnoGet());
        qvBSDClose(s);
        return 0;
    }
    // Stored only when the connect succeeded or is under way. On failure the socket is closed
    // above and the connection never sees it.
    c->serverSocket = s;
    return r;
}

// Tries the names' addresses left in order: 1 connected, 0 none did, -1 under way.
int connectNext(ProxyConnection *c)
{
    while (c->nextCandidate != nullptr) {
        rtos_addrinfo *a = c->nextCandidate;
        // Moved on before the attempt, so that a later call, after a connect that failed while
        // under way, starts with the following address and not the same one.
        c->nextCandidate = a->ai_next;
        int r = connectOne(c, a->ai_addr, (int)a->ai_addrlen);
        if (r != 0)
            return r;
    }
    return 0;
}

// Checks what the earlier commands set, then connects. It returns 0 when connected, kAsync when
// under way, or the result byte for the client: 1 no server, 3 no port, 6 certificate without key
// or the reverse, 8 connect or family failure.
int connectSslSocket(ProxyConnection *c)
{
    int family = mirl_inet_preferred_family();
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6) {
        SPI_LOG("preferred family error %d.\n", family);
        return 8;
    }
    if (c->port == 0) {
        SPI_LOG("invalid port %d.\n", (int)c->port);
        return 3;
    }
    if (c->serverName == nullptr && c->serverAddress.ss_family == 0) {
        SPI_LOG("invalid server name or family.\n");
        return 1;
    }
    // Both empty is allowed and means no identity; one without the other is refused.
    if ((c->idCertLength == 0) != (c->idKeyLength == 0)) {
        SPI_LOG("invalid certificate or key.\n");
        return 6;
    }
    int r;
    // An address set by command 2 wins over a name set by command 1, and no lookup is made then.
    if (c->serverAddress.ss_family != 0) {
        rtos_sockaddr_storage &a = c->serverAddress;
        // 16 and 28 are the sizes of the IPv4 and IPv6 socket addresses. The port lies at the same
        // offset in both, so the IPv4 view below sets it for either family.
        int length = a.ss_family == RTOS_AF_INET ? 16 : 28;
        ((rtos_sockaddr_in *)&a)->sin_port = htons((uint16_t)c->port);
        a.ss_len = (uint8_t)length;
        r = connectOne(c, (const rtos_sockaddr *)&a, length);
        if (r == 0)
            return 8;
    } else {
        rtos_addrinfo hints{};
        // When IPv4 is preferred only IPv4 addresses are asked for; when IPv6 is preferred both
        // families are, so a server with IPv4 alone can still be reached.
        hints.ai_family = family == RTOS_AF_INET ? RTOS_AF_INET : RTOS_AF_UNSPEC;
        hints.ai_socktype = RTOS_SOCK_STREAM;
        char service[12];
        // The port goes in as the service text, so the addresses returned already carry it and
        // connectNext need not set it.
        snprintf(service, sizeof service, "%d", (int)c->port);
        int code = qvBSDGetaddrinfo(c->serverName, service, &hints, &c->candidates);
        if (code != 0) {
            SPI_LOG("getaddrinfo failed with %d.\n", code);
            c->candidates = nullptr;
        }
        c->nextCandidate = c->candidates;
        r = connectNext(c);
        if (r == 0) {
            SPI_LOG("connect failed.\n");
            return 8;
        }
    }
    if (r == 1) {
        c->state = SPI_CLEAR;
        return 0;
    }
    // The candidate list is kept while the connect is under way, as connectStep may need the next
    // address. waitEnded frees it, or stop_connection if the connection ends first.
    c->wait = SpiWait::Connect;
    c->deadline = ticksFromNow(SPI_WAIT_SECONDS);
    return kAsync;
}

void wrongState(int command) { SPI_LOG("SSL socket not connected(command:%d).\n", command); }

int startTls(int index, int command)
{
    ProxyConnection *c = configConnections[index];
    int r = addSslProxy(index);
    // The command is remembered so that answerCommand can shape the answer when the handshake
    // ends, since 100, 102 and 103 are answered differently.
    if (r == kAsync) {
        c->wait = SpiWait::Handshake;
        c->waitCommand = command;
        c->deadline = ticksFromNow(SPI_WAIT_SECONDS);
    }
    return r;
}

// One command; its result byte, or kAsync.
int runCommand(int index, ProxyConnection *c, int command, const uint8_t *data, uint32_t length)
{
    // Most failures return the command's own number, such as 3 for a bad port. Any result other
    // than 0, 10 or kAsync makes processFieldBuffer end the connection after the answer. Settings
    // that the connect uses are taken only in SPI_IDLE.
    switch (command) {
    case 0:
    case 200: return 0;
    case 1:
    case 4:
    case 105: {
        // Command 105 is taken in later states too, so the indicated name can still be set between
        // the connect and the TLS start. Its failures answer 21 and not the command number.
        if (command != 105 && c->state != SPI_IDLE) {
            wrongState(command);
            return command;
        }
        // A name is text: a zero byte in it would name another host.
        if (length == 0 || memchr(data, 0, length) != nullptr) {
            if (command == 1)
                SPI_LOG("NULL input (command:%d).\n", command);
            else
                SPI_LOG("Input seems to be NULL(command:%d).\n", command);
            return command == 105 ? 21 : command;
        }
        char *&field = command == 1 ? c->serverName : command == 4 ? c->verifyIdentity : c->indicatedServerName;
        freeText(field);
        field = copyText(data, length);
        return field != nullptr ? 0 : (command == 105 ? 21 : command);
    }
    case 2: {
        if (c->state != SPI_IDLE) {
            wrongState(command);
            return 2;
        }
        char text[SPI_PACKET_DATA_MAX + 1];
        // Relies on length being at most SPI_PACKET_DATA_MAX; the extra byte holds the terminator.
        memcpy(text, data, length);
        text[length] = 0;
        int size = (int)sizeof c->serverAddress;
        rtos_sockaddr_storage a{};
        if (memchr(data, 0, length) != nullptr ||
            mirl_inet_verify_addr(text, (rtos_sockaddr *)&a, &size, nullptr) != 1) {
            SPI_LOG("IP address validation failed(command:%d).\n", command);
            return 2;
        }
        if (!validIp((const rtos_sockaddr *)&a)) {
            c->serverAddress.ss_family = 0;
            SPI_LOG("IP address validation failed(command:%d).\n", command);
            return 2;
        }
        c->serverAddress = a;
        return 0;
    }
    case 3: {
        if (c->state != SPI_IDLE) {
            wrongState(command);
            return 3;
        }
        long port = decimal(data, length);
        // Text that is not a number comes back as -1 and fails the same test as 0 or 65536.
        if (port < 1 || port > 65535) {
            SPI_LOG("invalid port number(port:%d).\n", (int)port);
            return 3;
        }
        c->port = (uint32_t)port;
        return 0;
    }
    case 5: {
        if (c->state != SPI_IDLE) {
            wrongState(command);
            return 5;
        }
        // One zeroed byte more than a packet can hold, so the PEM text is always terminated.
        uint8_t *ca = new uint8_t[SPI_PACKET_DATA_MAX + 1]();
        if (ca == nullptr)
            return 5;
        memcpy(ca, data, length);
        // Cleared so that the errno read after a failure comes from this conversion: a result of
        // -1 with errno 8 answers 20, every other failure 5.
        errnoSet(0);
        int n = secUtils_convertPEMToASN1(ca, (int)length);
        if (n <= 0) {
            int e = errnoGet();
            int r = n == -1 && e == 8 ? 20 : 5;
            SPI_LOG("CA certificate parsing failed, error is %d.\n", e);
            SPI_LOG("error %d occurred while parsing the CA certificate.\n", r);
            delete[] ca;
            return r;
        }
        delete[] c->caCert;
        // The conversion worked in place, so the same buffer now holds the converted certificate,
        // n bytes long, and the connection takes it over.
        c->caCert = ca;
        c->caLength = (uint32_t)n;
        return 0;
    }
    case 6:
    case 7: {
        if (c->state != SPI_IDLE) {
            wrongState(command);
            return command;
        }
        if (command == 6) {
            delete[] c->container;
            c->container = new uint8_t[SPI_CONTAINER_MAX]();
            if (c->container == nullptr)
                return 6;
            // The true length is kept although the copy below is cut at SPI_CONTAINER_MAX.
            // updateCertAndKeys sees the excess and refuses the container instead of parsing a cut
            // one.
            c->containerLength = length;
            memcpy(c->container, data, length < (uint32_t)SPI_CONTAINER_MAX ? length : (uint32_t)SPI_CONTAINER_MAX);
        } else {
            if (c->password != nullptr)
                OPENSSL_cleanse(c->password, c->passwordLength);
            delete[] c->password;
            c->password = copyText(data, length);
            if (c->password == nullptr)
                return 7;
            // Counts the terminator as well, so that wiping the password covers the whole
            // allocation.
            c->passwordLength = length + 1;
        }
        int r = updateCertAndKeys(c);
        if (r < 0) {
            int answer = r == -15 ? 19 : command;
            if (command == 6) {
                SPI_LOG("ID certificate parsing failed, error is %d.\n", r);
                SPI_LOG("error %d occurred while parsing the ID certificate.\n", answer);
            } else {
                SPI_LOG("Parsing ID certificate password failed, error is %d.\n", r);
                SPI_LOG("error %d occurred while parsing the password for ID certificate.\n", answer);
            }
            return answer;
        }
        return 0;
    }
    case 10: return 10;
    case 11: return sendNonSecure(c, data, (int)length);
    case 16: {
        if (c->state != SPI_IDLE) {
            wrongState(command);
            return 16;
        }
        long date = decimal(data, length);
        if (date <= 0) {
            SPI_LOG("invalid date (date:%d).\n", (int)date);
            return 16;
        }
        c->date = (uint32_t)date;
        return 0;
    }
    case 17: c->certAnswerMode = 1; return 0;
    case 18: c->certAnswerMode = 2; return 0;
    case 100:
    case 102:
    case 103:
        if (c->state != SPI_CLEAR) {
            wrongState(command);
            return 8;
        }
        // Both flags are set before startTls so that they are in place from the first step of the
        // handshake.
        if (command == 102)
            c->keepPeerCert = 1;
        if (command == 103)
            c->acceptAnyCert = 1;
        return startTls(index, command);
    case 101:
        // A connection that is already past the connect answers 0 and keeps its server; no second
        // connect is made.
        if (c->state != SPI_IDLE)
            return 0;
        return connectSslSocket(c);
    case 104: c->restrictedCiphers = dmGetUint32Or(mirlKeyFipsMode, 0, 0) == 1 ? 0 : 1; return 0;
    default: return 9;
    }
}

void answerCommand(ProxyConnection *c, int command, int r)
{
    if (r != 0 && r != 10)
        SPI_LOG("return code is %d for command %d.\n", r, command);
    // Success of command 11 gets no answer: the server's clear text goes to the same client
    // socket, and a result byte would land in the middle of it.
    if (command == 11 && r == 0)
        return;
    if (command == 100 && r == 0) {
        if (c->certAnswerMode == 1)
            spi_send_server_cert(c);
        else if (c->certAnswerMode == 2)
            spi_send_server_cert_chain(c);
        else
            spiSendAnswer(c, "\0", 1);
        return;
    }
    // Unlike command 100, this does not look at r: the certificate is sent even after a failed
    // handshake. That is why handshakeStep keeps the SSL object when keepPeerCert is set.
    if (command == 102 && (c->certAnswerMode == 1 || c->certAnswerMode == 2)) {
        if (c->certAnswerMode == 1)
            spi_send_server_cert(c);
        else
            spi_send_server_cert_chain(c);
        return;
    }
    if (command == 103 && r == 0) {
        spi_send_server_cert_chain(c);
        // acceptClient turned TCP_NODELAY on for the short command answers. After command 103 it
        // is turned off, so small writes of application data may be joined.
        int off = 0;
        qvBSDSetsockopt(c->clientSocket, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, &off, sizeof off);
        return;
    }
    // Result 10 stands for a reply, not a failure. The six bytes go out in place of a result byte,
    // and processFieldBuffer then treats the command as successful.
    if (r == 10) {
        static const uint8_t kVersion[6] = {0x0f, 0, 0, 0, 1, 2};
        spiSendAnswer(c, kVersion, sizeof kVersion);
        return;
    }
    uint8_t byte = (uint8_t)r;
    spiSendAnswer(c, &byte, 1);
}

// While this holds, client bytes are neither read nor interpreted. It covers a pending connect or
// handshake as well as clear text the server has not taken yet.
bool busy(const ProxyConnection *c) { return c->wait != SpiWait::None || c->clearOutCount > 0; }

} // namespace

// The control bytes waiting in the client-side buffer, packet by packet, until a command
// must wait or TLS runs (what follows is then application data): 0, or the refusal that
// ends the connection.
int processFieldBuffer(int index)
{
    ProxyConnection *c = configConnections[index];
    int at = 0;
    int result = 0;
    while (at < c->clientCount && !busy(c) && c->state != SPI_TLS) {
        size_t used = 0;
        SpiPacketStatus s = c->reader->take(c->clientBuffer + at, (size_t)(c->clientCount - at), &used);
        // Bytes of an unfinished packet count as used and are not kept in clientBuffer, so the
        // reader itself has to carry them over to the next call.
        at += (int)used;
        if (s == SpiPacketStatus::Refused) {
            SPI_LOG("too large packet.\n");
            answerCommand(c, c->reader->command(), 11);
            result = 11;
            break;
        }
        if (s == SpiPacketStatus::Incomplete)
            continue;
        int command = c->reader->command();
        int r = runCommand(index, c, command, c->reader->data(), c->reader->dataLength());
        if (r == kAsync) {
            c->waitCommand = command;
            // The loop ends by its own condition, since connectSslSocket and startTls set wait
            // before they return kAsync.
            continue;
        }
        answerCommand(c, command, r);
        if (r == 10)
            r = 0;
        if (r != 0) {
            result = r;
            break;
        }
    }
    // Keeps what follows the last command taken. If 40 bytes arrived and the TLS command ended at
    // 24, the other 16 move to the front and clientCount is 16; after the handshake they go to the
    // server as application data.
    if (result == 0 && at < c->clientCount) {
        memmove(c->clientBuffer, c->clientBuffer + at, (size_t)(c->clientCount - at));
        c->clientCount -= at;
    } else {
        c->clientCount = 0;
    }
    return result;
}

namespace {

// A connect or a handshake has ended: the command's answer, then the control bytes behind
// it. false when the connection ends.
bool waitEnded(int index, int r)
{
    ProxyConnection *c = configConnections[index];
    // Must be cleared before processFieldBuffer below, whose loop does not run while busy() is
    // true. The caller has to set the new state beforehand for the same reason.
    c->wait = SpiWait::None;
    int command = c->waitCommand;
    if (command == 101 && c->candidates != nullptr) {
        qvBSDFreeaddrinfo(c->candidates);
        c->candidates = c->nextCandidate = nullptr;
    }
    // The answer goes out before false is returned, as the caller's stopSlot then closes the
    // client socket.
    answerCommand(c, command, r);
    if (r != 0)
        return false;
    // In SPI_TLS the bytes left in clientBuffer are application data, so they are left for
    // spi_process_write and not parsed as commands.
    return c->state == SPI_TLS || processFieldBuffer(index) == 0;
}

// A connect under way: the server socket has become writable (or the time is over).
bool connectStep(int index, bool writable)
{
    ProxyConnection *c = configConnections[index];
    // Stands unless the socket reports otherwise, so a deadline that has passed is handled like
    // any failed connect.
    int error = RTOS_ETIMEDOUT;
    if (writable) {
        int length = (int)sizeof error;
        // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
        if (qvBSDGetsockopt(c->serverSocket, RTOS_SOL_SOCKET, RTOS_SO_ERROR, &error, &length) < 0)
            error = errnoGet();
    } else if (!passed(c->deadline)) {
        return true;
    }
    if (error == 0) {
        c->state = SPI_CLEAR;
        return waitEnded(index, 0);
    }
    SPI_LOG("connect failed with %d.\n", error);
    qvBSDClose(c->serverSocket);
    // Cleared because connectNext stores a socket only on success. If no address is left,
    // stop_connection would otherwise close the same descriptor twice.
    c->serverSocket = -1;
    if (c->candidates != nullptr) {
        int r = connectNext(c);
        if (r == -1) {
            // Each address gets its own full wait, so a name with three silent addresses can take
            // three times SPI_WAIT_SECONDS.
            c->deadline = ticksFromNow(SPI_WAIT_SECONDS);
            return true;
        }
        if (r == 1) {
            c->state = SPI_CLEAR;
            return waitEnded(index, 0);
        }
        SPI_LOG("connect failed.\n");
    }
    return waitEnded(index, 8);
}

// Drives the handshake one step for each time the socket is ready. From spi_process, 0 means go
// on, 1 done and anything else failed; the client sees 0 or 8.
bool handshakeStep(int index, bool ready)
{
    ProxyConnection *c = configConnections[index];
    int r;
    if (ready) {
        r = spi_process(c->tls);
    } else if (passed(c->deadline)) {
        SPI_LOG("SSL handshake error %d, error from the queue %d.\n", RTOS_ETIMEDOUT, 0);
        c->tls->status = 3;
        // With keepPeerCert the SSL object stays, so that answerCommand can still send the
        // server's certificate after the timeout.
        if (!c->keepPeerCert) {
            SSL_free(c->tls->ssl);
            c->tls->ssl = nullptr;
        }
        r = -1;
    } else {
        return true;
    }
    if (r == 0)
        return true;
    c->state = r == 1 ? SPI_TLS : SPI_TLS_FAILED;
    return waitEnded(index, r == 1 ? 0 : 8);
}

void acceptClient()
{
    rtos_sockaddr_storage peer{};
    int length = 16;
    int s = qvBSDAccept(sslProxyListen_s, (struct sockaddr *)&peer, &length);
    if (s < 0) {
        SPI_LOG("accept failed, error is 0x%x.\n", errnoGet());
        return;
    }
    // An external peer is dropped without a byte, while a client that finds no free slot is told
    // with a 10.
    if (isExternalIp((const rtos_sockaddr *)&peer) != 0) {
        qvBSDClose(s);
        return;
    }
    if (addAppSocket(s) != 0) {
        sendByte(s, 10);
        qvBSDClose(s);
        return;
    }
    // addAppSocket returns no index, so the slot is found again by its socket. The search needs no
    // bound because the socket was stored just above.
    int index = 0;
    while (configConnections[index] == nullptr || configConnections[index]->clientSocket != s)
        index++;
    ProxyConnection *c = configConnections[index];
    // Whether the peer is local, told apart from the admission of execution mode 2.
    uint32_t own = 0;
    if (qvNgDataGet(mirlKeyTcpConfigIP, 2, &own, 4) < 0)
        own = 0;
    uint32_t address = ((const rtos_sockaddr_in *)&peer)->sin_addr.s_addr;
    c->local = peer.ss_family == RTOS_AF_INET && (address == htonl(0x7f000001u) || (own != 0 && address == own));
    int size = SPI_BUFFER_SIZE, on = 1;
    // takeBuffers stands last, so buffers are taken only once the socket is set up. Any failure
    // sends 10 and frees the slot, which also closes the socket.
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) < 0 ||
        qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) < 0 ||
        qvBSDSetsockopt(s, RTOS_IPPROTO_TCP, RTOS_TCP_NODELAY, &on, sizeof on) < 0 ||
        qvIoctl(s, RTOS_FIONBIO, (int)(intptr_t)&on) < 0 || !takeBuffers(c)) {
        sendByte(s, 10);
        stopSlot(index);
    }
}

// Client side of one connection; false when it ends.
bool clientSide(int index, fd_set *reads, fd_set *writes)
{
    ProxyConnection *c = configConnections[index];
    // New bytes are read only when the last ones are used up, since the read always starts at the
    // front of clientBuffer. Until then they wait in the socket, which slows a client that sends
    // faster than the server takes.
    if (c->clientSocket >= 0 && FD_ISSET(c->clientSocket, reads) && c->clientCount == 0 && !busy(c)) {
        int n = qvBSDRecv(c->clientSocket, c->clientBuffer, SPI_BUFFER_SIZE, RTOS_MSG_DONTWAIT);
        if (n < 0 && wouldBlock(errnoGet()))
            return true;
        if (n < 0)
            SPI_LOG("recv failed, error is 0x%x.\n", errnoGet());
        // 0 means the client closed its side, and this ends the whole connection, server socket
        // included.
        if (n <= 0)
            return false;
        c->clientCount = n;
        // In SPI_TLS the bytes just stay in clientBuffer; serverSide encrypts them when the server
        // socket is writable.
        if (c->state != SPI_TLS && processFieldBuffer(index) != 0)
            return false;
    }
    if (c->clientSocket >= 0 && FD_ISSET(c->clientSocket, writes) && c->toClientCount > 0)
        return flushToClient(c);
    return true;
}

// Server side of one connection; false when it ends.
bool serverSide(int index, fd_set *reads, fd_set *writes)
{
    ProxyConnection *c = configConnections[index];
    int s = c->serverSocket;
    if (s < 0)
        return true;
    bool readable = FD_ISSET(s, reads), writable = FD_ISSET(s, writes);
    if (c->wait == SpiWait::Connect)
        return connectStep(index, writable);
    // spi_main watches just the direction the handshake needs, so either one being ready is the
    // sign to go on.
    if (c->wait == SpiWait::Handshake)
        return handshakeStep(index, readable || writable);
    if (c->state == SPI_CLEAR) {
        if (writable && c->clearOutCount > 0) {
            int sent = qvBSDSend(s, c->clearOut + c->clearOutOffset, c->clearOutCount, RTOS_MSG_DONTWAIT);
            if (sent < 0 && !wouldBlock(errnoGet()))
                return false;
            if (sent > 0) {
                c->clearOutCount -= sent;
                c->clearOutOffset += sent;
            }
            // Commands that arrived behind the clear text were held back by busy() and are taken
            // up here. No new client bytes may come, so nothing else would start them.
            if (c->clearOutCount == 0 && c->clientCount > 0 && processFieldBuffer(index) != 0)
                return false;
        }
        // serverBuffer is free only when nothing is owed to the client.
        if (readable && c->toClientCount == 0) {
            int n = qvBSDRecv(s, c->serverBuffer, SPI_BUFFER_SIZE, RTOS_MSG_DONTWAIT);
            if (n < 0 && wouldBlock(errnoGet()))
                return true;
            if (n < 0)
                SPI_LOG("recv failed, error is 0x%x.\n", errnoGet());
            if (n <= 0)
                return false; // the server ended
            return relayToClient(c, n);
        }
        return true;
    }
    if (c->state != SPI_TLS)
        return true;
    // One TLS step is done per pass, and client data waiting to be sent goes before reading.
    if (writable && c->clientCount > 0)
        return spi_process_write(c) >= 0;
    // If the last write stopped because TLS needed input, the arriving bytes serve to repeat that
    // write; a read is tried only otherwise.
    if (readable)
        return c->writeWantsRead ? spi_process_write(c) >= 0 : tlsRead(c);
    if (writable && c->readWantsWrite)
        return tlsRead(c);
    return true;
}

void stopAll(bool tlsOnly, bool ipv6Only)
{
    for (int i = 0; i < SPI_CONNECTIONS; i++) {
        ProxyConnection *c = configConnections[i];
        if (c == nullptr || (tlsOnly && c->tls == nullptr) || (ipv6Only && c->serverAddress.ss_family != RTOS_AF_INET6))
            continue;
        // Must come before stopSlot, which frees the session.
        if (c->tls != nullptr)
            SPI_flush_session(c->tls);
        stopSlot(i);
    }
}

void closeListener()
{
    if (sslProxyListen_s >= 0)
        qvBSDClose(sslProxyListen_s);
    sslProxyListen_s = -1;
}

// One change record; false when the pass ends here.
bool changed(int events, const qvEvent_t &change)
{
    // Either certificate store changing empties the session cache, while open connections go on.
    if (change.key == mirlKeySSLCertificate || change.key == mirlKeyTLSTrustedCACertificate) {
        spi_flush_all_cache();
    } else if (change.key == mirlKeyTcpConfigTCPIPState) {
        if (change.value == 1) {
            if (sslProxyListen_s < 0)
                initListenSocket(&sslProxyListen_s, SSL_PROXY_PORT, spiLoopback);
        } else {
            stopAll(false, false);
            closeListener();
        }
    } else if (change.key == cKeySdShutdownNotice) {
        stopAll(true, false);
        closeListener();
        // Without this, a later report of the TCP/IP state as 1 would open the listener again
        // during the shutdown. The acknowledgement follows last, when the TLS connections and the
        // listener are already closed.
        qvNgEventUnregister(events, mirlKeyTcpConfigTCPIPState);
        qvDataIncrement(cKeySdShutdownAckCount, 1);
    } else if (change.key == mirlKeySSLProxyLoopback) {
        initListenSocket(&sslProxyListen_s, SSL_PROXY_PORT, change.value != 0 ? 1 : 0);
        // Makes spi_main select again at once, as the ready sets of this pass were made before the
        // listener was set up anew.
        return false;
    } else if (change.key == cKeySuIPv6StateProto) {
        if (change.value != 1)
            stopAll(false, true);
    } else if (change.key == mirlKeyFipsModeStatus) {
        for (ProxyConnection *c : configConnections)
            if (c != nullptr && c->tls != nullptr)
                SPI_flush_session(c->tls);
    } else if (change.key == cKeySuDeviceExecutionMode) {
        spiLoopback = change.value == 1 ? 1 : 0;
        // The old listener is closed first, so the new one can take the same port with the new
        // loopback setting.
        closeListener();
        initListenSocket(&sslProxyListen_s, SSL_PROXY_PORT, spiLoopback);
    }
    return true;
}

int g_width; // the select's width: the highest descriptor watched, plus one

void watch(fd_set *set, int fd)
{
    // Descriptors of -1 are passed over here, so callers need not check; FD_SET on a negative
    // number would write outside the set.
    if (fd < 0)
        return;
    FD_SET(fd, set);
    if (fd + 1 > g_width)
        g_width = fd + 1;
}

} // namespace

extern "C" {

// The task's body: sets up the listener, the slots, the pool and the events, then loops for good.
// Each pass builds the select sets from the connections' state, handles one event, accepts one
// client, then serves all client sides before all server sides.
int spi_main(int)
{
    spiLoopback = getDeviceExecutionMode() == 1 ? 1 : 0;
    initListenSocket(&sslProxyListen_s, SSL_PROXY_PORT, spiLoopback);
    spi_init();
    initProxyConnections();
    // A short pool is only logged, since takeBuffers falls back to allocating a pair for each
    // connection.
    if (initGlobalMemPool(SPI_POOL_NODES) != 0)
        SPI_LOG("list creation failed.\n");
    int events = qvNgEventOpen();
    if (events < 0)
        return -1;
    const uint32_t keys[] = {mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate, mirlKeyTcpConfigTCPIPState,
                             cKeySdShutdownNotice,  mirlKeySSLProxyLoopback,        cKeySuIPv6StateProto,
                             mirlKeyFipsModeStatus, cKeySuDeviceExecutionMode};
    for (uint32_t key : keys)
        qvNgEventRegister(events, key);
    // It acknowledges the shutdown notice: the card's stop counts it among those it waits for.
    zvShutdownWatch();
    for (;;) {
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        g_width = 0;
        watch(&reads, events);
        watch(&reads, sslProxyListen_s);
        bool waiting = false;
        for (ProxyConnection *c : configConnections) {
            if (c == nullptr)
                continue;
            // Bytes owed to the client are watched for before the wait checks below, so an answer
            // can still drain during a connect or handshake.
            if (c->toClientCount > 0)
                watch(&writes, c->clientSocket);
            if (c->wait == SpiWait::Connect) {
                watch(&writes, c->serverSocket);
                waiting = true;
                continue;
            }
            if (c->wait == SpiWait::Handshake) {
                watch(spi_wants_write(c->tls) ? &writes : &reads, c->serverSocket);
                waiting = true;
                continue;
            }
            // The server is not read while the client is owed bytes, so a slow client holds back
            // the server through TCP instead of filling memory.
            if (c->serverSocket >= 0 && c->toClientCount == 0 && (c->state == SPI_CLEAR || c->state == SPI_TLS))
                watch(&reads, c->serverSocket);
            // A write that waits for input watches for reading only. Watching for writing as well
            // would wake the loop over and over, as the socket is usually writable.
            if (c->serverSocket >= 0 && c->writeWantsRead)
                watch(&reads, c->serverSocket);
            else if (c->serverSocket >= 0 &&
                     (c->readWantsWrite || c->clearOutCount > 0 || (c->state == SPI_TLS && c->clientCount > 0)))
                watch(&writes, c->serverSocket);
            if (c->clientCount == 0 && !busy(c))
                watch(&reads, c->clientSocket);
        }
        // The deadlines are checked only when select returns, so it wakes each second while
        // something waits; a timeout is noticed about a second late at most. With nothing waiting
        // it sleeps until a descriptor is ready.
        struct timeval second = {1, 0};
        // After a failed select the sets say nothing reliable, so they are emptied and the pass
        // treats no descriptor as ready.
        if (qvSelect(g_width, &reads, &writes, nullptr, waiting ? &second : nullptr) < 0) {
            FD_ZERO(&reads);
            FD_ZERO(&writes);
        }
        if (FD_ISSET(events, &reads)) {
            qvEvent_t change{};
            if (qvNgEventRead(events, &change) > 0 && !changed(events, change))
                continue;
        }
        if (sslProxyListen_s >= 0 && FD_ISSET(sslProxyListen_s, &reads))
            acceptClient();
        for (int i = 0; i < SPI_CONNECTIONS; i++)
            if (configConnections[i] != nullptr && !clientSide(i, &reads, &writes))
                stopSlot(i);
        // A second loop with its own null check, because the client pass above may have ended and
        // cleared some slots.
        for (int i = 0; i < SPI_CONNECTIONS; i++)
            if (configConnections[i] != nullptr && !serverSide(i, &reads, &writes))
                stopSlot(i);
    }
    return 0;
}

// Starts two tasks and returns at once. The result tells whether the proxy's task was created, not
// whether its listener opened, which spi_main does later on its own.
int initSslProxy(void)
{
    int id = 0;
    qvNgOSThreadCreate(&id, "tRteVal", 70, 16384, route_valid_main, 0);
    return qvNgOSThreadCreate(&id, "tSslProx", 70, 56384, spi_main, 0);
}

} // extern "C"
