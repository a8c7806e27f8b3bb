// The TFTP client: one transfer at a time on "tZvTftpTask", the file's bytes and the error
// text handed to the caller over two loopback TCP connections.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <new>

#include "iosLib.h"
#include "msgQLib.h"
#include "netLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "zvTftpLib.h"

// Moves one file between a TFTP server and a descriptor, and wraps that in a background task for
// callers who want streams. zvTftpXfer takes g_lock, opens two loopback connections, copies its
// arguments to the heap and spawns transferTask, which runs zvTftpCopy and gives the lock back.
// zvTftpCopy goes through init, peer, mode, then get or put, then quit. Get and put exchange their
// packets through zvTftpSend, which resends and matches replies. The descriptor carries socket,
// server address and mode between these calls; the time-outs and the abort flag are globals.
int zvTftpTimeout = 15;
// Seconds between sends of an unanswered packet. With 5 here and a time-out of 15 it goes out at
// 0, 5 and 10 s, and the exchange fails at 15 s.
int zvTftpReXmit = 5;
int zvTftpTaskPriority = 70;
int zvTftpTaskOptions = 0;
int zvTftpTaskStackSize = 8192;
// Polled before each send, after each wait and between the blocks of a get; volatile, so that
// every poll reads memory again.
volatile int zvTftpAbort;
// The priority the caller named for the running transfer, 0 when it is over. The task itself runs
// at zvTftpTaskPriority.
int zvTftpCurrPriority;

// One client session: made by zvTftpInit, aimed by zvTftpPeerSet, freed by zvTftpQuit. The mode is
// kept under its wire name.
struct ZvTftpDesc {
    char mode[32];
    // Set only once zvTftpPeerSet has accepted the whole peer; get and put refuse to start without
    // it.
    int connected;
    char serverName[128];
    MSG_Q_ID pacing;
    int kind;
    // An IPv4 or an IPX address, as kind tells. Its port is first the request's and then the one
    // the server answered from.
    uint8_t server[16]; // the server's socket address
    int sock;
    // The port asked for at the start; learnPort leaves it as it is.
    uint16_t serverPort; // network order
};

namespace {

SEM_ID g_done; // given by a transfer told to abort
// A binary semaphore and not a mutex, because the task that gives it is not the one that took it.
SEM_ID g_lock; // taken by the caller, given by the transfer task

// A heap copy of the caller's arguments, since zvTftpXfer returns while the task still needs them.
// The task frees it.
struct TaskArgs {
    ZvTftpPeer peer;
    int port;
    char file[TFTP_FILE_MAX + 1];
    // A longer command is cut to seven characters, which still cannot equal "get" or "put", so it
    // is refused later.
    char command[8];
    char mode[32];
    int dataFd, errorFd, pacing;
};

// Leaves -1 behind, so a second call on the same variable does nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Writes all n bytes to a stream descriptor.
bool writeAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        int w = (int)write(fd, (char *)p, n);
        // Zero counts as failure too, or the loop could go round without progress.
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Reads up to n bytes from a stream, waiting until n came or the stream ended; -1 on failure.
int readFull(int fd, uint8_t *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        int r = (int)read(fd, (char *)p + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (int)got;
}

// Sent once with no answer awaited, as the transfer is over either way. Without a text the
// standard one for the code is used.
void sendError(ZvTftpDesc *d, int code, const char *text)
{
    uint8_t packet[TFTP_PACKET_MAX];
    size_t n = tftpErrorBuild(packet, sizeof packet, code, text != nullptr ? text : tftpErrorText(code));
    rtosSendto(d->sock, packet, n, 0, (const struct rtos_sockaddr *)d->server, sizeof d->server);
}

// Whether a datagram came from the server's address (and, once learned, its port).
bool fromServer(const ZvTftpDesc *d, const uint8_t *from, bool portKnown)
{
    if (d->kind == TFTP_KIND_IPV4) {
        const struct rtos_sockaddr_in *a = (const struct rtos_sockaddr_in *)from;
        const struct rtos_sockaddr_in *s = (const struct rtos_sockaddr_in *)d->server;
        // Until the port is known, the host alone must match, because a TFTP server answers from a
        // port other than the one the request went to.
        return a->sin_addr.s_addr == s->sin_addr.s_addr && (!portKnown || a->sin_port == s->sin_port);
    }
    const struct rtos_sockaddr_ipx *a = (const struct rtos_sockaddr_ipx *)from;
    const struct rtos_sockaddr_ipx *s = (const struct rtos_sockaddr_ipx *)d->server;
    return memcmp(a->sipx_network, s->sipx_network, 4) == 0 && memcmp(a->sipx_node, s->sipx_node, 6) == 0 &&
           (!portKnown || a->sipx_port == s->sipx_port);
}
// From here on packets go to the port the server picked for this transfer, and fromServer asks for
// it.
void learnPort(ZvTftpDesc *d, const uint8_t *from)
{
    if (d->kind == TFTP_KIND_IPV4)
        ((struct rtos_sockaddr_in *)d->server)->sin_port = ((const struct rtos_sockaddr_in *)from)->sin_port;
    else
        ((struct rtos_sockaddr_ipx *)d->server)->sipx_port = ((const struct rtos_sockaddr_ipx *)from)->sipx_port;
}

// One exchange: send the packet, wait for the expected opcode and block (expect 0: none);
// the reply lands in buffer. Its length, or -1 with errno.
int zvTftpSend(ZvTftpDesc *d, const uint8_t *packet, size_t length, int expect, uint16_t block, bool learn,
               uint8_t *buffer, size_t size)
{
    int timeout = zvTftpTimeout;
    // Never longer than the whole time-out: a time-out of 3 s with resends at 5 s gives a single
    // wait of 3 s.
    int wait = zvTftpReXmit < timeout ? zvTftpReXmit : timeout;
    int elapsed = 0;
    for (;;) {
        if (zvTftpAbort) {
            errnoSet(S_zvTftp_ERROR);
            return -1;
        }
        if (rtosSendto(d->sock, packet, length, 0, (const struct rtos_sockaddr *)d->server, sizeof d->server) < 0)
            return -1;
        // For the last ACK of a get, which nobody answers.
        if (expect == 0)
            return 0;
        for (;;) {
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(d->sock, &rs);
            struct timeval t = {wait, 0};
            int n = select(d->sock + 1, &rs, nullptr, nullptr, &t);
            if (n < 0)
                return -1;
            if (zvTftpAbort) {
                errnoSet(S_zvTftp_ERROR);
                return -1;
            }
            if (n == 0)
                break;
            uint8_t from[16];
            memset(from, 0, sizeof from);
            rtos_socklen_t fromLength = sizeof from;
            int got = rtosRecvfrom(d->sock, buffer, size, 0, (struct rtos_sockaddr *)from, &fromLength);
            if (got < 0)
                continue;
            // Once the port is learned, both host and port must match; other datagrams, an ERROR
            // among them, are dropped without a reply.
            if (!fromServer(d, from, !learn))
                continue;
            TftpPacket p;
            if (tftpPacketRead(buffer, (size_t)got, &p) != 0)
                continue;
            if (p.opcode == TFTP_ERROR) {
                // The reader puts the error code in block, so "File not found", code 1, gives
                // 0x4b0008 + 1 = 0x4b0009.
                errnoSet(S_zvTftp_ERROR + p.block);
                return -1;
            }
            // Late and repeated packets are ignored, not answered: answering a repeated ACK with
            // data would double each block from then on.
            if (p.opcode != expect || p.block != block)
                continue;
            // Learned only after opcode and block matched, so another packet from the same host
            // cannot fix the wrong port.
            if (learn)
                learnPort(d, from);
            return got;
        }
        // Counted in whole waits: a time-out of 12 s with waits of 5 s ends after the third wait.
        elapsed += wait;
        if (elapsed >= timeout) {
            errnoSet(S_zvTftp_TIMED_OUT);
            return -1;
        }
    }
}

// The entry test shared by get and put, with an errno of its own for each kind of refusal. No
// packet has been sent when it fails.
int checks(ZvTftpDesc *d, const char *file, int fd)
{
    if (d == nullptr) {
        errnoSet(S_zvTftp_INVALID_DESCRIPTOR);
        return -1;
    }
    if (file == nullptr || fd < 0) {
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    if (!d->connected) {
        errnoSet(S_zvTftp_NOT_CONNECTED);
        return -1;
    }
    return 0;
}

// Pacing between blocks: true when the caller asked to stop.
bool pacedAbort(ZvTftpDesc *d, int pacing)
{
    if (d->pacing == nullptr)
        return false;
    // One byte more than a receive may fill, so the text always ends in a NUL.
    char message[11];
    bool first = true;
    for (;;) {
        memset(message, 0, sizeof message);
        // With pacing on, the first receive waits without limit for the caller's word; later ones
        // only take what is queued. With pacing off none waits, but a queued "abort" still stops
        // the transfer.
        int n = msgQReceive(d->pacing, message, 10, first && pacing > 0 ? -1 : 0);
        first = false;
        if (n <= 0)
            return false;
        if (strncmp(message, "abort", 5) == 0)
            return true;
        // Stops at the first "ack" and leaves the rest for later blocks: "ack", "ack", "ack",
        // "abort" queued ahead end the transfer after block 4.
        if (pacing > 0 && strncmp(message, "ack", 3) == 0)
            return false;
    }
}

// The body of the transfer task. It owns the argument block and the far ends of both connections,
// and holds g_lock on behalf of zvTftpXfer until its last step.
int transferTask(int a, int, int, int, int, int, int, int, int, int)
{
    TaskArgs *t = (TaskArgs *)(intptr_t)a;
    if (zvTftpCopy(&t->peer, t->port, t->file, t->command, t->mode, t->dataFd, t->pacing) != 0) {
        char text[64];
        // errno is read here, before the write or the closes can change it.
        int n = snprintf(text, sizeof text, "tftp transfer failed: error 0x%x\n", errnoGet());
        writeAll(t->errorFd, (const uint8_t *)text, (size_t)n);
    }
    // These closes are what ends the caller's reads: the data stream ends, and the error stream
    // ends after its text, if there was one.
    closeFd(t->dataFd);
    closeFd(t->errorFd);
    free(t);
    // Cleared before the lock is given; afterwards it could wipe out the priority the next
    // transfer has just set.
    zvTftpCurrPriority = 0;
    if (zvTftpAbort)
        semGive(g_done);
    semGive(g_lock);
    return 0;
}

} // namespace

extern "C" {

// Returns a descriptor in netascii mode with a bound socket but no peer yet, or null for an
// unknown kind or when memory or the socket fails.
ZvTftpDesc *zvTftpInit(int kind)
{
    if (kind != TFTP_KIND_IPV4 && kind != TFTP_KIND_IPX)
        return nullptr;
    ZvTftpDesc *d = new (std::nothrow) ZvTftpDesc;
    if (d == nullptr)
        return nullptr;
    memset(d, 0, sizeof *d);
    strcpy(d->mode, "netascii");
    d->kind = kind;
    uint8_t local[16];
    memset(local, 0, sizeof local);
    // The address starts with its length and family bytes; the zeros after them leave the local
    // port to the stack.
    local[0] = 16;
    local[1] = (uint8_t)(kind == TFTP_KIND_IPV4 ? RTOS_AF_INET : RTOS_AF_IPX);
    d->sock = rtosSocket(local[1], RTOS_SOCK_DGRAM, 0);
    if (d->sock < 0 || rtosBind(d->sock, (const struct rtos_sockaddr *)local, sizeof local) != 0) {
        if (d->sock >= 0)
            close(d->sock);
        delete d;
        return nullptr;
    }
    return d;
}

int zvTftpPeerSet(ZvTftpDesc *d, const ZvTftpPeer *peer, int port)
{
    if (d == nullptr) {
        errnoSet(S_zvTftp_INVALID_DESCRIPTOR);
        return -1;
    }
    if (peer == nullptr || port < 0) {
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    // Port 0 stands for the standard TFTP port. Kept in network order from here on.
    uint16_t p = htons((uint16_t)(port != 0 ? port : TFTP_PORT));
    memset(d->server, 0, sizeof d->server);
    // Cleared before the checks below, so that after a failed call the descriptor is refused and
    // not used with a half-set address.
    d->connected = 0;
    if (d->kind == TFTP_KIND_IPV4) {
        char name[128];
        memset(name, 0, sizeof name);
        // Copies a fixed 127 bytes, whatever the name's length; the zeroed last byte ends a name
        // that has no NUL.
        memcpy(name, peer->u.name, sizeof name - 1);
        if (name[0] == '\0') {
            errnoSet(S_zvTftp_INVALID_ARGUMENT);
            return -1;
        }
        int address = hostGetByName(name);
        // The host table comes first; a name not in it must be a dotted address, or the host is
        // unknown.
        if (address == -1) {
            struct in_addr a;
            if (inet_aton(name, &a) == 0) {
                errnoSet(S_zvTftp_UNKNOWN_HOST);
                return -1;
            }
            address = (int)a.s_addr;
        }
        struct rtos_sockaddr_in *s = (struct rtos_sockaddr_in *)d->server;
        s->sin_len = 16;
        s->sin_family = RTOS_AF_INET;
        s->sin_port = p;
        s->sin_addr.s_addr = (uint32_t)address;
        memcpy(d->serverName, name, sizeof d->serverName);
    } else {
        struct rtos_sockaddr_ipx *s = (struct rtos_sockaddr_ipx *)d->server;
        s->sipx_len = 16;
        s->sipx_family = RTOS_AF_IPX;
        memcpy(s->sipx_network, peer->u.ipx.network, 4);
        memcpy(s->sipx_node, peer->u.ipx.node, 6);
        s->sipx_port = p;
    }
    d->serverPort = p;
    // The peer structure carries the queue's handle as a 32-bit number. Zero means no pacing at
    // all.
    d->pacing = (MSG_Q_ID)(intptr_t)peer->pacing;
    d->connected = 1;
    return 0;
}

int zvTftpModeSet(ZvTftpDesc *d, const char *mode)
{
    if (d == nullptr) {
        errnoSet(S_zvTftp_INVALID_DESCRIPTOR);
        return -1;
    }
    if (mode == nullptr) {
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    const char *wire = tftpModeWire(mode);
    if (wire == nullptr) {
        errnoSet(S_zvTftp_INVALID_MODE);
        return -1;
    }
    // Stores the wire name, not the caller's word: "binary" becomes "octet". Get and put rely on
    // this when they compare with "netascii" alone.
    strcpy(d->mode, wire);
    return 0;
}

// Receives a file into fd. With server set, the peer has already asked to send, so the exchange
// opens with ACK 0 in place of a read request. Returns 0 also when the caller stops it through the
// pacing queue.
int zvTftpGet(ZvTftpDesc *d, const char *file, int fd, int server, int pacing)
{
    if (checks(d, file, fd) != 0)
        return -1;
    bool ascii = strcmp(d->mode, "netascii") == 0;
    NetasciiIn state = {0};
    // The reply buffer is four bytes larger than the largest packet, so that an oversize datagram
    // arrives too long and is refused; cut to the exact size it would pass for a full block.
    uint8_t packet[TFTP_REQUEST_MAX], reply[TFTP_PACKET_MAX + 4], out[2 * TFTP_SEGSIZE + 2];
    size_t length = server ? tftpAckBuild(packet, 0) : tftpRequestBuild(packet, sizeof packet, TFTP_RRQ, file, d->mode);
    if (length == 0) {
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    // The number has 16 bits and goes from 65535 to 0, after 65535 * 512 = 33553920 bytes, so the
    // server has to wrap in the same way.
    for (uint16_t block = 1;; block++) {
        // The packet is the request or the ACK of the block before. Resending it until this block
        // comes makes good a lost ACK as well as lost data.
        int got = zvTftpSend(d, packet, length, TFTP_DATA, block, block == 1, reply, sizeof reply);
        if (got < 0)
            return -1;
        size_t payload = (size_t)got - 4;
        const uint8_t *data = reply + 4;
        size_t n = payload;
        if (ascii) {
            n = netasciiDecode(&state, data, payload, out);
            // No byte can follow the last block, so a CR still held is written out as it is.
            if (payload < TFTP_SEGSIZE)
                n += netasciiFinish(&state, out + n);
            data = out;
        }
        // Written before the ACK goes out, so the server is never told of a block that could not
        // be handed on.
        if (!writeAll(fd, data, n)) {
            sendError(d, 0, nullptr);
            return -1;
        }
        length = tftpAckBuild(packet, block);
        // A block under 512 bytes ends the file, so 1024 bytes arrive as blocks of 512, 512 and 0.
        // The last ACK is sent once.
        if (payload < TFTP_SEGSIZE)
            return zvTftpSend(d, packet, length, 0, 0, false, reply, sizeof reply);
        if (zvTftpAbort) {
            errnoSet(S_zvTftp_ERROR);
            return -1;
        }
        // Asked before this block is acknowledged: on an abort the server gets an ERROR in place
        // of the ACK, and the result is still 0, since the caller wished it.
        if (pacedAbort(d, pacing)) {
            sendError(d, 0, nullptr);
            return 0;
        }
    }
}

// Sends what fd gives until its end. Without server set, a write request goes first and its ACK 0
// teaches the server's port; with it, the peer has already asked, so DATA 1 goes first and its ACK
// teaches the port.
int zvTftpPut(ZvTftpDesc *d, const char *file, int fd, int server)
{
    if (checks(d, file, fd) != 0)
        return -1;
    bool ascii = strcmp(d->mode, "netascii") == 0;
    uint8_t packet[TFTP_REQUEST_MAX], reply[TFTP_PACKET_MAX + 4], in[TFTP_SEGSIZE];
    uint16_t block = 0;
    if (!server) {
        size_t length = tftpRequestBuild(packet, sizeof packet, TFTP_WRQ, file, d->mode);
        if (length == 0) {
            errnoSet(S_zvTftp_INVALID_ARGUMENT);
            return -1;
        }
        if (zvTftpSend(d, packet, length, TFTP_ACK, 0, true, reply, sizeof reply) < 0)
            return -1;
    }
    int carry = -1; // the second byte of a pair that did not fit the last block
    bool ended = false;
    for (;;) {
        block++;
        size_t n = 0;
        uint8_t *data = packet + 4;
        // Example: after 511 plain bytes a LF becomes CR LF; the CR is byte 512 of this block and
        // the LF the first byte of the next.
        if (carry >= 0) {
            data[n++] = (uint8_t)carry;
            carry = -1;
        }
        while (n < TFTP_SEGSIZE && !ended) {
            // One byte at a time in netascii, because each may grow to two; in octet mode all the
            // room left in the block.
            int r = readFull(fd, in, ascii ? 1 : TFTP_SEGSIZE - n);
            if (r < 0) {
                sendError(d, 0, nullptr);
                close(fd);
                return -1;
            }
            // The end of the stream leaves the block short, perhaps empty, and a short block is
            // how the server learns that the file is complete.
            if (r == 0) {
                ended = true;
                break;
            }
            if (!ascii) {
                memcpy(data + n, in, (size_t)r);
                n += (size_t)r;
                continue;
            }
            uint8_t pair[2];
            size_t k = netasciiEncodeByte(in[0], pair);
            data[n++] = pair[0];
            if (k == 2) {
                if (n < TFTP_SEGSIZE)
                    data[n++] = pair[1];
                else
                    carry = pair[1];
            }
        }
        // The data was put straight behind these four bytes, so header and payload go out as one
        // packet without another copy.
        packet[0] = 0;
        packet[1] = TFTP_DATA;
        packet[2] = (uint8_t)(block >> 8);
        packet[3] = (uint8_t)block;
        if (zvTftpSend(d, packet, n + 4, TFTP_ACK, block, server && block == 1, reply, sizeof reply) < 0)
            return -1;
        // 512 bytes take a full block and an empty one; an empty file takes one empty block.
        if (n < TFTP_SEGSIZE)
            return 0;
    }
}

// Frees the descriptor, so it must not be used again.
int zvTftpQuit(ZvTftpDesc *d)
{
    if (d == nullptr) {
        errnoSet(S_zvTftp_INVALID_DESCRIPTOR);
        return -1;
    }
    if (d->sock >= 0)
        close(d->sock);
    delete d;
    return 0;
}

// A whole transfer in the caller's own task: makes a descriptor, sets it up, moves the file and
// frees it. Returns 0, or -1 with errno.
int zvTftpCopy(const ZvTftpPeer *peer, int port, const char *file, const char *command, const char *mode, int fd,
               int pacing)
{
    if (peer == nullptr || file == nullptr || command == nullptr || mode == nullptr) {
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    bool get = strcmp(command, "get") == 0;
    if (!get && strcmp(command, "put") != 0) {
        errnoSet(S_zvTftp_INVALID_COMMAND);
        return -1;
    }
    ZvTftpDesc *d = zvTftpInit((int)peer->kind);
    if (d == nullptr) {
        errnoSet(S_zvTftp_INVALID_DESCRIPTOR);
        return -1;
    }
    // Each step runs only if the one before succeeded, while the quit below runs in either case.
    int r = zvTftpPeerSet(d, peer, port);
    if (r == 0)
        r = zvTftpModeSet(d, mode);
    if (r == 0)
        r = get ? zvTftpGet(d, file, fd, 0, pacing) : zvTftpPut(d, file, fd, 0);
    // Saved over the quit, whose close could replace the errno that tells why the transfer failed.
    int error = errnoGet();
    zvTftpQuit(d);
    errnoSet(error);
    return r;
}

// Makes a connected pair of stream descriptors by way of a listener that serves a single
// connection. On failure both results are -1 and nothing stays open.
int zvConnectOverLoopback(int *clientFd, int *serverFd)
{
    if (clientFd == nullptr || serverFd == nullptr)
        return -1;
    *clientFd = *serverFd = -1;
    char text[16];
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    // The loopback's address: "lo0" on the card, "lo" on a host.
    if (ifAddrGet((char *)"lo0", text) == 0 || ifAddrGet((char *)"lo", text) == 0)
        a.sin_addr.s_addr = inet_addr(text);
    else
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    int client = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    int server = -1;
    rtos_socklen_t length = sizeof a;
    // Bound to port 0, the listener gets a free port; rtosGetsockname writes it back into the
    // address that the client then connects to.
    bool ok = listener >= 0 && client >= 0 && rtosBind(listener, (struct rtos_sockaddr *)&a, sizeof a) == 0 &&
              rtosGetsockname(listener, (struct rtos_sockaddr *)&a, &length) == 0 && rtosListen(listener, 5) == 0;
    if (ok) {
        // A connection to a listening loopback socket completes at once; 5 s bound it anyway.
        struct rtos_timeval limit = {5, 0};
        rtosSetsockopt(client, RTOS_SOL_SOCKET, RTOS_SO_SNDTIMEO, &limit, sizeof limit);
        // The connection completes in the listener's queue before it is accepted, so one task can
        // make both ends in turn.
        ok = rtosConnect(client, (struct rtos_sockaddr *)&a, sizeof a) == 0;
    }
    if (ok)
        ok = (server = rtosAccept(listener, nullptr, nullptr)) >= 0;
    // The accepted connection lives on without its listener.
    closeFd(listener);
    if (!ok) {
        closeFd(client);
        closeFd(server);
        return -1;
    }
    *clientFd = client;
    *serverFd = server;
    return 0;
}

// Starts a transfer in the background. 0 means only that the task was started: a wrong command or
// mode, an unknown host or a server's ERROR comes as text on errorFd. The caller closes both
// descriptors; for a put, closing dataFd marks the end of the file.
int zvTftpXfer(const ZvTftpPeer *peer, int port, const char *file, const char *command, const char *mode, int *dataFd,
               int *errorFd, int priority, int timeout, int pacing)
{
    // Keeps other tasks out between test and creation, so that two first callers cannot each make
    // a semaphore of their own.
    taskLock();
    if (g_done == nullptr)
        g_done = semBCreate(0, 0);
    if (g_lock == nullptr)
        g_lock = semBCreate(0, 1);
    taskUnlock();
    if (g_done == nullptr || g_lock == nullptr || semTake(g_lock, -1) != 0)
        return -1;
    // The lock is held for the whole of a transfer, so none runs here: a new transfer always
    // waits for the running one, and no transfer is pre-empted.
    zvTftpCurrPriority = priority;
    // Set only with the lock held, since a running transfer reads it. A negative value gives 10 s.
    zvTftpTimeout = timeout < 0 ? 10 : timeout;
    // Tested after the lock is taken, so every failing return from here on must give it back. The
    // length limit also ensures that the strcpy below fits.
    if (file == nullptr || strnlen(file, TFTP_FILE_MAX + 1) > TFTP_FILE_MAX || file[0] == '\0' || dataFd == nullptr ||
        errorFd == nullptr || peer == nullptr || command == nullptr || mode == nullptr) {
        zvTftpCurrPriority = 0;
        semGive(g_lock);
        errnoSet(S_zvTftp_INVALID_ARGUMENT);
        return -1;
    }
    int dataClient = -1, dataServer = -1, errorClient = -1, errorServer = -1;
    // A failed second call has already closed its own ends, so only the first pair is left to
    // close.
    if (zvConnectOverLoopback(&dataClient, &dataServer) != 0 ||
        zvConnectOverLoopback(&errorClient, &errorServer) != 0) {
        closeFd(dataClient);
        closeFd(dataServer);
        zvTftpCurrPriority = 0;
        semGive(g_lock);
        return -1;
    }
    TaskArgs *t = (TaskArgs *)calloc(1, sizeof *t);
    int task = -1;
    if (t != nullptr) {
        t->peer = *peer;
        t->port = port;
        strcpy(t->file, file);
        snprintf(t->command, sizeof t->command, "%s", command);
        snprintf(t->mode, sizeof t->mode, "%s", mode);
        t->dataFd = dataServer;
        t->errorFd = errorServer;
        t->pacing = pacing;
        // Once spawned, the task owns the argument block and the server ends and may already have
        // finished, so neither may be touched after a successful spawn.
        task = taskSpawn("tZvTftpTask", zvTftpTaskPriority, zvTftpTaskOptions, zvTftpTaskStackSize, transferTask,
                         (int)(intptr_t)t, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    // Also reached when calloc failed, as task is still -1 and free accepts null. No task will
    // give the lock here, so this path does.
    if (task == -1) {
        free(t);
        closeFd(dataClient);
        closeFd(dataServer);
        closeFd(errorClient);
        closeFd(errorServer);
        zvTftpCurrPriority = 0;
        semGive(g_lock);
        return -1;
    }
    *dataFd = dataClient;
    *errorFd = errorClient;
    return 0;
}

} // extern "C"
