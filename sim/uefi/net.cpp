// Network interfaces: UDP4 and MTFTP4 service bindings and their children over host sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <list>

#include "UefiNet.h"
#include "UefiSnp.h"
#include "UefiSimNet.h"
#include "boardInternal.h"
#include "coreInternal.h"
#include "tcpInternal.h"

namespace uefisim {
namespace {

EFI_GUID kUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kUdpGuid = EFI_UDP4_PROTOCOL_GUID;
EFI_GUID kMtftpSbGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kMtftpGuid = EFI_MTFTP4_PROTOCOL_GUID;

struct Nic;

// createChild and destroyChild get only the protocol pointer and cast it back to this type to
// learn the interface and the kind of child.
struct Binding {
    EFI_SERVICE_BINDING_PROTOCOL sb; // first: the protocol pointer is the binding
    Nic *nic;
    bool mtftp;
};

struct Nic {
    UefiSimNic cfg;
    EFI_HANDLE handle = nullptr;
    Binding udp, mtftp;
    UINT8 path[18 + 28 + 4]; // a MAC address node (or the ASIC's "umac" path: 18 + 28), then the end node
    UINT32 index = 0;
};

struct UdpChild;
std::list<UdpChild *> g_udp;

// A completed receive: the record handed to the module and the bytes it points at.
struct RxPacket {
    EFI_UDP4_RECEIVE_DATA rx;
    // The fragment table points into this buffer, so it must not be resized once the packet has
    // been filled in.
    std::vector<UINT8> data;
};

// One UDP4 instance. The protocol pointer given to the module is also the address of this object,
// and that is what find compares.
struct UdpChild {
    EFI_UDP4_PROTOCOL proto; // first
    Nic *nic;
    EFI_HANDLE handle = nullptr;
    bool configured = false;
    EFI_UDP4_CONFIG_DATA cfg;
    int fd = -1;
    // The tokens belong to the caller, who must keep them in place until they are completed or
    // cancelled.
    std::list<EFI_UDP4_COMPLETION_TOKEN *> rx; // queued receives
    std::list<RxPacket *> handed; // completed, until recycled
    EFI_EVENT recycle = nullptr; // every packet's RecycleSignal
};

// The -1 makes a second call harmless and tells serviceReceive that there is nothing to read.
void closeSocket(UdpChild *c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
}

// Completes every queued receive with the given status.
void endTokens(UdpChild *c, EFI_STATUS status)
{
    std::list<EFI_UDP4_COMPLETION_TOKEN *> rx;
    // The queue is emptied before any event is signalled. A receive queued by a notification goes
    // into the fresh list and is not ended by this loop.
    rx.swap(c->rx);
    for (auto *t : rx) {
        t->Status = status;
        if (t->Event)
            gBS->SignalEvent(t->Event);
    }
}

// Frees the packets that were not given back, then the recycle event they share. Pointers the
// module still holds into those packets are invalid afterwards.
void freeHanded(UdpChild *c)
{
    for (auto *p : c->handed)
        delete p;
    c->handed.clear();
    if (c->recycle)
        gBS->CloseEvent(c->recycle);
    c->recycle = nullptr;
}

// A receiver gives its packets back in the order it got them: each signal of the child's
// recycle event frees the oldest.
void recycled(EFI_EVENT, VOID *ctx)
{
    auto *c = static_cast<UdpChild *>(ctx);
    bool live = false;
    // The context is only compared as an address until it is found in the list, so a signal for a
    // child that has been deleted touches no freed memory.
    for (UdpChild *u : g_udp)
        live |= u == c;
    if (!live || c->handed.empty())
        return;
    delete c->handed.front();
    c->handed.pop_front();
}

struct MtftpChild {
    EFI_MTFTP4_PROTOCOL proto; // first
    Nic *nic;
    EFI_HANDLE handle = nullptr;
    bool configured = false;
    EFI_MTFTP4_CONFIG_DATA cfg;
};

std::list<Nic *> g_nics;
std::list<MtftpChild *> g_mtftp;

// The interface has no usable address until the simulated clock reaches ConfiguredAt; configuring
// with the default address before then gives EFI_NO_MAPPING.
bool addressReady(const Nic *n) { return UefiSimNow() >= n->cfg.ConfiguredAt; }

// Turns a protocol pointer into its child, or null. The pointer is compared and not followed, so
// an unknown one can be rejected without reading it. This relies on the protocol being the first
// member.
template <typename T> T *find(std::list<T *> &l, const void *p)
{
    for (T *c : l)
        if (c == p)
            return c;
    return nullptr;
}

// ---- UDP4 ----

EFI_STATUS EFIAPI udpGetMode(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Cfg, EFI_IP4_MODE_DATA *Ip, VOID *,
                             VOID *Snp)
{
    UdpChild *c = find(g_udp, This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (Snp) {
        auto *m = static_cast<EFI_SIMPLE_NETWORK_MODE *>(Snp);
        memset(m, 0, sizeof *m);
        m->HwAddressSize = 6;
        m->CurrentAddress.Addr[0] = 0x02;
        m->CurrentAddress.Addr[1] = 0x00;
        memcpy(m->CurrentAddress.Addr + 2, c->nic->cfg.Address, 4);
    }
    if (Ip) {
        memset(Ip, 0, sizeof *Ip);
        Ip->IsStarted = c->configured;
        // An Ethernet payload of 1500 bytes less 20 for the IPv4 header and 8 for the UDP header.
        Ip->MaxPacketSize = 1472;
        Ip->IsConfigured = addressReady(c->nic);
        if (Ip->IsConfigured) {
            memcpy(Ip->StationAddress.Addr, c->nic->cfg.Address, 4);
            memcpy(Ip->SubnetMask.Addr, c->nic->cfg.Mask, 4);
        }
    }
    // Handled last, so the other two structures are filled in even when an unconfigured child
    // makes this return EFI_NOT_STARTED.
    if (Cfg) {
        if (!c->configured)
            return EFI_NOT_STARTED;
        *Cfg = c->cfg;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI udpConfigure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Cfg)
{
    UdpChild *c = find(g_udp, This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    // No configuration means a reset: queued receives are aborted and the socket is closed.
    // Packets already handed out stay valid until they are recycled or the child is destroyed.
    if (!Cfg) {
        // Cleared before the tokens end, so a notification that tries to queue a new receive is
        // refused with EFI_NOT_STARTED.
        c->configured = false;
        endTokens(c, EFI_ABORTED);
        closeSocket(c);
        return EFI_SUCCESS;
    }
    if (c->configured)
        return EFI_ALREADY_STARTED;
    // Changes go into a copy, and the child takes it over only after the socket is bound. A
    // failure leaves the child unconfigured.
    EFI_UDP4_CONFIG_DATA cfg = *Cfg;
    if (cfg.UseDefaultAddress) {
        if (!addressReady(c->nic))
            return EFI_NO_MAPPING;
        memcpy(cfg.StationAddress.Addr, c->nic->cfg.Address, 4);
        memcpy(cfg.SubnetMask.Addr, c->nic->cfg.Mask, 4);
    }
    // Non-blocking, because serviceReceive reads until the host reports that nothing is waiting.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // The address stays zero, so the socket listens on all host addresses. A station port of 0
    // lets the host choose a port.
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(cfg.StationPort);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (fd >= 0)
            close(fd);
        return EFI_DEVICE_ERROR;
    }
    c->fd = fd;
    c->cfg = cfg;
    c->configured = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI udpGroups(EFI_UDP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI udpRoutes(EFI_UDP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *)
{
    return EFI_UNSUPPORTED;
}
// Sends at once. The token is completed and its event signalled before this returns.
EFI_STATUS EFIAPI udpTransmit(EFI_UDP4_PROTOCOL *This, VOID *Token)
{
    UdpChild *c = find(g_udp, This);
    auto *t = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(Token);
    if (!c || !t || !t->Packet.TxData || !t->Packet.TxData->FragmentCount)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    const EFI_UDP4_TRANSMIT_DATA *tx = t->Packet.TxData;
    std::vector<UINT8> bytes;
    if (!gatherFragments(tx->FragmentTable, tx->FragmentCount, &bytes))
        return EFI_INVALID_PARAMETER;
    // The fragments must add up to the stated length. 65507 is the largest UDP payload over IPv4:
    // 65535 less 20 and 8 bytes of headers.
    if (bytes.size() != tx->DataLength || bytes.size() > 65507)
        return EFI_BAD_BUFFER_SIZE;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // A destination given with the packet takes precedence over the configured remote end.
    // Addresses are already in network byte order, while ports are host numbers and need
    // converting.
    if (tx->UdpSessionData) {
        memcpy(&to.sin_addr, tx->UdpSessionData->DestinationAddress.Addr, 4);
        to.sin_port = htons(tx->UdpSessionData->DestinationPort);
    } else {
        memcpy(&to.sin_addr, c->cfg.RemoteAddress.Addr, 4);
        to.sin_port = htons(c->cfg.RemotePort);
    }
    if (!to.sin_addr.s_addr || !to.sin_port)
        return EFI_INVALID_PARAMETER;
    ssize_t n = sendto(c->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    // A failed send is reported in the token; the call itself still succeeds because the token was
    // accepted and completed.
    t->Status = n == (ssize_t)bytes.size() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    if (t->Event)
        gBS->SignalEvent(t->Event);
    return EFI_SUCCESS;
}

// Only queues the token. Data is read from the socket when udpPoll runs, and until then datagrams
// wait in the host's socket buffer.
EFI_STATUS EFIAPI udpReceive(EFI_UDP4_PROTOCOL *This, VOID *Token)
{
    UdpChild *c = find(g_udp, This);
    auto *t = static_cast<EFI_UDP4_COMPLETION_TOKEN *>(Token);
    if (!c || !t)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    // A token already in the queue is refused, since it would otherwise be completed twice.
    for (auto *q : c->rx)
        if (q == t)
            return EFI_ACCESS_DENIED;
    t->Status = EFI_NOT_READY;
    t->Packet.RxData = nullptr;
    c->rx.push_back(t);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI udpCancel(EFI_UDP4_PROTOCOL *This, VOID *Token)
{
    UdpChild *c = find(g_udp, This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    // A null token cancels every queued receive, and that succeeds even with an empty queue.
    if (!Token) {
        endTokens(c, EFI_ABORTED);
        return EFI_SUCCESS;
    }
    for (auto it = c->rx.begin(); it != c->rx.end(); ++it)
        if (*it == Token) {
            auto *t = *it;
            // Taken out before the signal, so the notification may queue the same token again.
            c->rx.erase(it);
            t->Status = EFI_ABORTED;
            if (t->Event)
                gBS->SignalEvent(t->Event);
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

// One datagram for the first queued receive, if one has come from an accepted sender.
void serviceReceive(UdpChild *c)
{
    // Goes on until the queue is empty or the socket has nothing more, so one call can complete
    // several receives. Both conditions are tested again each time because a notification may have
    // queued a receive or closed the socket.
    while (c->fd >= 0 && !c->rx.empty()) {
        // Larger than any UDP payload, so no datagram is cut short.
        std::vector<UINT8> buf(65535);
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(c->fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        // A configured remote address or port of zero accepts any sender. A datagram that does not
        // match has already been read and is dropped, and the receive stays queued.
        UINT32 remote = 0;
        memcpy(&remote, c->cfg.RemoteAddress.Addr, 4);
        if ((remote && from.sin_addr.s_addr != remote) ||
            (c->cfg.RemotePort && ntohs(from.sin_port) != c->cfg.RemotePort))
            continue;
        auto *p = new RxPacket;
        memset(&p->rx, 0, sizeof p->rx);
        buf.resize((size_t)n);
        // The swap hands over the buffer without copying. The fragment pointer below is taken
        // after it, from the buffer's final owner.
        p->data.swap(buf);
        memcpy(p->rx.UdpSession.SourceAddress.Addr, &from.sin_addr, 4);
        p->rx.UdpSession.SourcePort = ntohs(from.sin_port);
        memcpy(p->rx.UdpSession.DestinationAddress.Addr, c->cfg.StationAddress.Addr, 4);
        p->rx.UdpSession.DestinationPort = c->cfg.StationPort;
        p->rx.DataLength = (UINT32)p->data.size();
        p->rx.FragmentCount = 1;
        p->rx.FragmentTable[0].FragmentLength = (UINT32)p->data.size();
        p->rx.FragmentTable[0].FragmentBuffer = p->data.data();
        // Created with the first delivered packet and then shared by all later ones; freeHanded
        // closes it.
        if (!c->recycle)
            gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, recycled, c, &c->recycle);
        p->rx.RecycleSignal = c->recycle;
        // Listed before the token's event is signalled, because the notification may recycle the
        // packet straight away.
        c->handed.push_back(p);
        EFI_UDP4_COMPLETION_TOKEN *t = c->rx.front();
        // Removed before the signal, so a notification can put the same token back in the queue.
        c->rx.pop_front();
        t->Packet.RxData = &p->rx;
        t->Status = EFI_SUCCESS;
        if (t->Event)
            gBS->SignalEvent(t->Event);
    }
}

EFI_STATUS EFIAPI udpPoll(EFI_UDP4_PROTOCOL *This)
{
    UdpChild *c = find(g_udp, This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    serviceReceive(c);
    // A caller that polls until a deadline therefore gets there even when no datagram arrives.
    UefiSimAdvance(10000); // servicing the interface takes a millisecond
    return EFI_SUCCESS;
}

// ---- MTFTP4 ----

EFI_STATUS EFIAPI mtftpGetMode(EFI_MTFTP4_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI mtftpConfigure(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_CONFIG_DATA *Cfg)
{
    MtftpChild *c = find(g_mtftp, This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    // A reset just marks the child unconfigured; there is no socket to close, as each transfer
    // opens its own.
    if (!Cfg) {
        c->configured = false;
        return EFI_SUCCESS;
    }
    EFI_MTFTP4_CONFIG_DATA cfg = *Cfg;
    if (cfg.UseDefaultSetting) {
        if (!addressReady(c->nic))
            return EFI_NO_MAPPING;
        memcpy(cfg.StationIp.Addr, c->nic->cfg.Address, 4);
        memcpy(cfg.SubnetMask.Addr, c->nic->cfg.Mask, 4);
    }
    // Zero fields get defaults: the TFTP port 69, three tries and three seconds. The transfers
    // rely on this, since a zero time-out would make receiveFrom give up at once and zero tries
    // would keep mtftpGetInfo from sending.
    if (!cfg.InitialServerPort)
        cfg.InitialServerPort = 69;
    if (!cfg.TryCount)
        cfg.TryCount = 3;
    if (!cfg.TimeoutValue)
        cfg.TimeoutValue = 3;
    c->cfg = cfg;
    c->configured = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI mtftpParse(EFI_MTFTP4_PROTOCOL *, UINT32, VOID *, UINT32 *, EFI_MTFTP4_OPTION **)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI mtftpPoll(EFI_MTFTP4_PROTOCOL *) { return EFI_SUCCESS; }

// Waits for a packet from the server's address; 0 on a time-out, -1 on a socket failure.
int receiveFrom(int fd, UINT32 serverIp, int timeoutMs, UINT8 *buf, size_t size, sockaddr_in *from)
{
    // Real time from the host, not the simulated clock, since the server answers in real time.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 -
        // 800 = 1200 ms.
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeoutMs)
            return 0;
        pollfd p = {fd, POLLIN, 0};
        // Waits only for the time that is left, so packets from other hosts cannot prolong the
        // total.
        int r = poll(&p, 1, (int)(timeoutMs - spent));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        socklen_t len = sizeof *from;
        ssize_t n = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(from), &len);
        if (n < 0)
            return errno == EINTR ? 0 : -1;
        // Anything from another address or shorter than four bytes is skipped. Callers depend on
        // those four bytes, as they read the opcode and block number without checking the length.
        if (from->sin_addr.s_addr == serverIp && n >= 4)
            return (int)n;
    }
}

// Sends the buffer as a TFTP write: the request first, then data blocks, each repeated until it is
// acknowledged. Returns when the transfer has ended.
EFI_STATUS EFIAPI mtftpWrite(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token)
{
    MtftpChild *c = find(g_mtftp, This);
    if (!c || !Token || !Token->Filename || (!Token->Buffer && Token->BufferSize))
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (Token->Event)
        return EFI_UNSUPPORTED; // only the blocking form is served
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Token->Status = EFI_DEVICE_ERROR;
    // The local port stays 0, so the host picks a new one for each transfer.
    sockaddr_in local = {}, server = {};
    local.sin_family = AF_INET;
    memcpy(&local.sin_addr, c->cfg.StationIp.Addr, 4);
    server.sin_family = AF_INET;
    memcpy(&server.sin_addr, c->cfg.ServerIp.Addr, 4);
    server.sin_port = htons(c->cfg.InitialServerPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return Token->Status = EFI_DEVICE_ERROR;
    }
    // Opcode 2 is a write request: the file name and the mode follow, each ending in a zero byte.
    std::vector<UINT8> pkt = {0, 2};
    const char *mode = Token->ModeStr ? reinterpret_cast<const char *>(Token->ModeStr) : "octet";
    for (const UINT8 *p = Token->Filename; *p; ++p)
        pkt.push_back(*p);
    pkt.push_back(0);
    pkt.insert(pkt.end(), mode, mode + strlen(mode) + 1);
    const UINT8 *data = static_cast<const UINT8 *>(Token->Buffer);
    UINT64 size = Token->BufferSize, at = 0;
    // The server acknowledges the request itself as block 0, so the first data block is 1.
    UINT16 block = 0;
    sockaddr_in peer = server; // the server's transfer port once it answers
    bool last = false;
    EFI_STATUS result = EFI_SUCCESS;
    for (;;) {
        int tries = 0;
        UINT8 in[1024];
        for (;;) {
            if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
                result = EFI_DEVICE_ERROR;
                break;
            }
            sockaddr_in from;
            int n = receiveFrom(fd, server.sin_addr.s_addr, c->cfg.TimeoutValue * 1000, in, sizeof in, &from);
            if (n < 0) {
                result = EFI_DEVICE_ERROR;
                break;
            }
            if (n == 0) {
                // Counts sends that got no answer: with a TryCount of 3 the packet goes out three
                // times before the time-out is reported.
                if (++tries >= c->cfg.TryCount) {
                    result = EFI_TIMEOUT;
                    break;
                }
                continue;
            }
            UINT16 op = (UINT16)(in[0] << 8 | in[1]);
            if (op == 5) {
                result = EFI_TFTP_ERROR;
                break;
            }
            if (op == 4 && (UINT16)(in[2] << 8 | in[3]) == block) {
                // A TFTP server answers from a port chosen for the transfer, so everything after
                // the request goes there and not to the initial port.
                peer = from;
                break;
            }
        }
        // Tested after the acknowledgement, so the final block has been confirmed before the
        // transfer counts as complete.
        if (EFI_ERROR(result) || last)
            break;
        // A block shorter than 512 bytes ends the transfer. 1300 bytes go as 512, 512 and 276;
        // 1024 bytes need a third, empty block.
        size_t n = (size - at) < 512 ? (size_t)(size - at) : 512;
        ++block;
        pkt.assign({0, 3, (UINT8)(block >> 8), (UINT8)block});
        pkt.insert(pkt.end(), data + at, data + at + n);
        at += n;
        last = n < 512;
    }
    close(fd);
    return Token->Status = result;
}

// Sends an error packet, opcode 5 with a code and a text. TFTP does not acknowledge these, so the
// result of the send is not checked.
void sendError(int fd, const sockaddr_in &peer, UINT16 code, const char *text)
{
    std::vector<UINT8> e = {0, 5, (UINT8)(code >> 8), (UINT8)code};
    e.insert(e.end(), text, text + strlen(text) + 1);
    sendto(fd, e.data(), e.size(), 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
}

// The "blksize" value of an option answer (opcode 6), or 0.
UINT32 oackBlockSize(const UINT8 *p, size_t n)
{
    // Skips the opcode. After it come pairs of zero-terminated strings, a name and its value.
    size_t at = 2;
    while (at < n) {
        const UINT8 *name = p + at;
        size_t nl = strnlen(reinterpret_cast<const char *>(name), n - at);
        // No zero byte before the end of the packet: the answer is malformed and is treated as
        // having no block size.
        if (at + nl >= n)
            return 0;
        at += nl + 1;
        const UINT8 *value = p + at;
        size_t vl = strnlen(reinterpret_cast<const char *>(value), n - at);
        if (at + vl >= n)
            return 0;
        at += vl + 1;
        if (strcasecmp(reinterpret_cast<const char *>(name), "blksize") == 0) {
            unsigned long v = strtoul(reinterpret_cast<const char *>(value), nullptr, 10);
            // The range TFTP allows for this option: "1428" gives 1428, while "4" gives 0 and the
            // caller keeps its 512 bytes.
            return v >= 8 && v <= 65464 ? (UINT32)v : 0;
        }
    }
    return 0;
}

// A read request with the options; the server's first answer (its option answer, or its first
// data packet, after which the transfer is broken off) goes back in pool memory.
EFI_STATUS EFIAPI mtftpGetInfo(EFI_MTFTP4_PROTOCOL *This, VOID *, UINT8 *Filename, UINT8 *ModeStr, UINT8 OptionCount,
                               EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength, VOID **Packet)
{
    MtftpChild *c = find(g_mtftp, This);
    if (!c || !Filename || !PacketLength || !Packet || (OptionCount && !OptionList))
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return EFI_DEVICE_ERROR;
    sockaddr_in local = {}, server = {};
    local.sin_family = AF_INET;
    memcpy(&local.sin_addr, c->cfg.StationIp.Addr, 4);
    server.sin_family = AF_INET;
    memcpy(&server.sin_addr, c->cfg.ServerIp.Addr, 4);
    server.sin_port = htons(c->cfg.InitialServerPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return EFI_DEVICE_ERROR;
    }
    // Opcode 1 is a read request; name, mode and options follow as zero-terminated strings.
    std::vector<UINT8> pkt = {0, 1};
    const char *mode = ModeStr ? reinterpret_cast<const char *>(ModeStr) : "octet";
    for (const UINT8 *p = Filename; *p; ++p)
        pkt.push_back(*p);
    pkt.push_back(0);
    pkt.insert(pkt.end(), mode, mode + strlen(mode) + 1);
    for (UINT8 i = 0; i < OptionCount; ++i) {
        const char *o = reinterpret_cast<const char *>(OptionList[i].OptionStr);
        const char *v = reinterpret_cast<const char *>(OptionList[i].ValueStr);
        if (!o || !v) {
            close(fd);
            return EFI_INVALID_PARAMETER;
        }
        pkt.insert(pkt.end(), o, o + strlen(o) + 1);
        pkt.insert(pkt.end(), v, v + strlen(v) + 1);
    }
    // Room for the largest block, 65464 bytes, and its four-byte header.
    std::vector<UINT8> in(65536 + 4);
    // This value stands if every try passes without an answer.
    EFI_STATUS result = EFI_TIMEOUT;
    for (int tries = 0; tries < c->cfg.TryCount; ++tries) {
        if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&server), sizeof server) < 0) {
            result = EFI_DEVICE_ERROR;
            break;
        }
        sockaddr_in from;
        int n = receiveFrom(fd, server.sin_addr.s_addr, c->cfg.TimeoutValue * 1000, in.data(), in.size(), &from);
        if (n < 0) {
            result = EFI_DEVICE_ERROR;
            break;
        }
        if (n == 0)
            continue;
        UINT16 op = (UINT16)(in[0] << 8 | in[1]);
        if (op == 5) {
            result = EFI_TFTP_ERROR;
            break;
        }
        // Sent to the port the answer came from. Without it the server would wait for an
        // acknowledgement and repeat its packet.
        sendError(fd, from, 0, "information only"); // no transfer follows
        void *copy = nullptr;
        // The packet is copied into pool memory, which the caller then owns and releases with
        // FreePool. The output parameters are set only when this succeeds.
        if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, (UINTN)n, &copy))) {
            result = EFI_OUT_OF_RESOURCES;
            break;
        }
        memcpy(copy, in.data(), (size_t)n);
        *Packet = copy;
        *PacketLength = (UINT32)n;
        result = EFI_SUCCESS;
        break;
    }
    close(fd);
    return result;
}

// Reads a file over TFTP into the token's buffer, or only measures it when there is none. Each
// pass of the outer loop sends the current packet, first the request and then acknowledgements,
// and waits for the next one from the server.
EFI_STATUS EFIAPI mtftpRead(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token)
{
    MtftpChild *c = find(g_mtftp, This);
    if (!c || !Token || !Token->Filename || (Token->OptionCount && !Token->OptionList))
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (Token->Event)
        return EFI_UNSUPPORTED; // only the blocking form is served
    auto check = reinterpret_cast<EFI_MTFTP4_CHECK_PACKET>(Token->CheckPacket);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Token->Status = EFI_DEVICE_ERROR;
    sockaddr_in local = {}, server = {};
    local.sin_family = AF_INET;
    memcpy(&local.sin_addr, c->cfg.StationIp.Addr, 4);
    server.sin_family = AF_INET;
    memcpy(&server.sin_addr, c->cfg.ServerIp.Addr, 4);
    server.sin_port = htons(c->cfg.InitialServerPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return Token->Status = EFI_DEVICE_ERROR;
    }
    std::vector<UINT8> pkt = {0, 1};
    const char *mode = Token->ModeStr ? reinterpret_cast<const char *>(Token->ModeStr) : "octet";
    for (const UINT8 *p = Token->Filename; *p; ++p)
        pkt.push_back(*p);
    pkt.push_back(0);
    pkt.insert(pkt.end(), mode, mode + strlen(mode) + 1);
    // An option answer is accepted only if options were sent.
    bool asked = false;
    for (UINT32 i = 0; i < Token->OptionCount; ++i) {
        const char *o = reinterpret_cast<const char *>(Token->OptionList[i].OptionStr);
        const char *v = reinterpret_cast<const char *>(Token->OptionList[i].ValueStr);
        if (!o || !v) {
            close(fd);
            return Token->Status = EFI_INVALID_PARAMETER;
        }
        pkt.insert(pkt.end(), o, o + strlen(o) + 1);
        pkt.insert(pkt.end(), v, v + strlen(v) + 1);
        asked = true;
    }
    UINT8 *out = static_cast<UINT8 *>(Token->Buffer);
    // Without a buffer the data is received and counted but not stored, so the caller learns the
    // size from BufferSize.
    UINT64 room = out ? Token->BufferSize : 0, got = 0;
    UINT32 blockSize = 512;
    UINT16 expect = 1;
    sockaddr_in peer = server;
    // True once the server's transfer port is known; from then on packets from its other ports are
    // ignored.
    bool fromTid = false, done = false;
    EFI_STATUS result = EFI_SUCCESS;
    std::vector<UINT8> in(65536 + 4);
    while (!done && !EFI_ERROR(result)) {
        int tries = 0;
        for (;;) {
            if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
                result = EFI_DEVICE_ERROR;
                break;
            }
            sockaddr_in from;
            int n = receiveFrom(fd, server.sin_addr.s_addr, c->cfg.TimeoutValue * 1000, in.data(), in.size(), &from);
            if (n < 0) {
                result = EFI_DEVICE_ERROR;
                break;
            }
            if (n == 0) {
                if (++tries >= c->cfg.TryCount) {
                    result = EFI_TIMEOUT;
                    break;
                }
                continue;
            }
            if (fromTid && from.sin_port != peer.sin_port)
                continue; // another transfer's packet
            UINT16 op = (UINT16)(in[0] << 8 | in[1]);
            if (op == 5) {
                result = EFI_TFTP_ERROR;
                break;
            }
            if (op == 6 && !fromTid && asked) {
                peer = from;
                fromTid = true;
                UINT32 b = oackBlockSize(in.data(), (size_t)n);
                // The server's value replaces the default. It decides below which block counts as
                // short, and so where the file ends.
                if (b)
                    blockSize = b;
                if (check) {
                    // The callback sees the whole packet, header included. An error from it breaks
                    // off the transfer and becomes the result.
                    EFI_STATUS s = check(This, Token, (UINT16)n, in.data());
                    if (EFI_ERROR(s)) {
                        sendError(fd, peer, 0, "aborted");
                        result = s;
                        break;
                    }
                }
                // An option answer is acknowledged as block 0. The acknowledgement goes out at the
                // top of the next pass and is repeated there if block 1 does not come.
                pkt.assign({0, 4, 0, 0});
                break;
            }
            if (op != 3)
                continue;
            UINT16 block = (UINT16)(in[2] << 8 | in[3]);
            if (block != expect) {
                if (fromTid && block == (UINT16)(expect - 1)) { // our acknowledgement was lost
                    std::vector<UINT8> ack = {0, 4, in[2], in[3]};
                    sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
                }
                continue;
            }
            // A server that ignores the options starts directly with block 1. Its port is learned
            // here, and the block size stays at 512.
            if (!fromTid) {
                peer = from;
                fromTid = true;
            }
            // Cannot go below zero, since receiveFrom returns at least four bytes.
            size_t data = (size_t)n - 4;
            if (check) {
                EFI_STATUS s = check(This, Token, (UINT16)n, in.data());
                if (EFI_ERROR(s)) {
                    sendError(fd, peer, 0, "aborted");
                    result = s;
                    break;
                }
            }
            if (out) {
                // Checked before copying, so the buffer is never overrun. Blocks stored earlier
                // remain in it.
                if (got + data > room) {
                    sendError(fd, peer, 3, "buffer full");
                    result = EFI_BUFFER_TOO_SMALL;
                    break;
                }
                memcpy(out + got, in.data() + 4, data);
            }
            got += data;
            // Becomes the packet for the next pass, so a lost acknowledgement is repeated after a
            // time-out.
            pkt.assign({0, 4, in[2], in[3]});
            ++expect; // wraps from 65535 to 0
            // A short block is the last one. Its acknowledgement is sent here because the outer
            // loop ends and would not send it.
            if (data < blockSize) {
                sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
                done = true;
            }
            break;
        }
    }
    close(fd);
    // Set on failure too: it then holds the number of bytes accepted before the transfer stopped.
    Token->BufferSize = got;
    return Token->Status = result;
}

EFI_STATUS EFIAPI mtftpReadDir(EFI_MTFTP4_PROTOCOL *, EFI_MTFTP4_TOKEN *) { return EFI_UNSUPPORTED; }

// ---- Service bindings ----

EFI_STATUS EFIAPI createChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child)
{
    Binding *b = reinterpret_cast<Binding *>(This);
    bool known = false;
    // The pointer is checked against the attached interfaces before anything is read through it.
    for (Nic *n : g_nics)
        known = known || b == &n->udp || b == &n->mtftp;
    if (!known || !Child)
        return EFI_INVALID_PARAMETER;
    // A null handle makes the core create a new one, while an existing handle gets the protocol
    // added. The caller's variable changes only on success.
    EFI_HANDLE h = *Child;
    if (b->mtftp) {
        auto *c = new MtftpChild;
        memset(&c->cfg, 0, sizeof c->cfg);
        c->proto = {mtftpGetMode, mtftpConfigure, mtftpGetInfo, mtftpParse,
                    mtftpRead,    mtftpWrite,     mtftpReadDir, mtftpPoll};
        c->nic = b->nic;
        EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kMtftpGuid, EFI_NATIVE_INTERFACE, &c->proto);
        if (EFI_ERROR(s)) {
            delete c;
            return s;
        }
        c->handle = h;
        // Listed only after the installation has succeeded; the protocol functions recognise a
        // child by its presence in this list.
        g_mtftp.push_back(c);
    } else {
        auto *c = new UdpChild;
        memset(&c->cfg, 0, sizeof c->cfg);
        c->proto = {udpGetMode, udpConfigure, udpGroups, udpRoutes, udpTransmit, udpReceive, udpCancel, udpPoll};
        c->nic = b->nic;
        EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kUdpGuid, EFI_NATIVE_INTERFACE, &c->proto);
        if (EFI_ERROR(s)) {
            delete c;
            return s;
        }
        c->handle = h;
        g_udp.push_back(c);
    }
    *Child = h;
    return EFI_SUCCESS;
}

// The handle must carry a child of this very interface and kind; otherwise nothing is changed and
// EFI_INVALID_PARAMETER is returned.
EFI_STATUS EFIAPI destroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child)
{
    Binding *b = reinterpret_cast<Binding *>(This);
    if (b->mtftp) {
        for (MtftpChild *c : g_mtftp)
            if (c->handle == Child && c->nic == b->nic) {
                EFI_STATUS s = gBS->UninstallProtocolInterface(Child, &kMtftpGuid, &c->proto);
                if (EFI_ERROR(s))
                    return s;
                g_mtftp.remove(c);
                delete c;
                return EFI_SUCCESS;
            }
    } else {
        for (UdpChild *c : g_udp)
            if (c->handle == Child && c->nic == b->nic) {
                // Done first, because the core may refuse while the protocol is in use. The child
                // then stays whole and keeps working.
                EFI_STATUS s = gBS->UninstallProtocolInterface(Child, &kUdpGuid, &c->proto);
                if (EFI_ERROR(s))
                    return s;
                // The receives are aborted while the child is still intact, since their
                // notifications may call back into it.
                endTokens(c, EFI_ABORTED);
                closeSocket(c);
                freeHanded(c);
                // Removing an element during the walk is possible here because the function
                // returns without advancing the loop.
                g_udp.remove(c);
                delete c;
                return EFI_SUCCESS;
            }
    }
    return EFI_INVALID_PARAMETER;
}

} // namespace

// Drops all children and interfaces at the end of a boot. Queued receives are discarded without
// completing their tokens or signalling events.
void netReset()
{
    for (auto *c : g_udp) {
        closeSocket(c);
        for (auto *p : c->handed)
            delete p; // the events go with the core
        delete c;
    }
    for (auto *c : g_mtftp)
        delete c;
    for (auto *n : g_nics)
        delete n;
    g_udp.clear();
    g_mtftp.clear();
    g_nics.clear();
    tcpReset();
    dhcpReset();
    ip4Reset();
    nicIp4Reset();
}

} // namespace uefisim

using namespace uefisim;

namespace uefisim {
namespace {

// PciRoot(0)/Pci(0,0)/VenHw(chiplet, "umac"): the ASIC's MAC child
void asicMacPath(UINT8 *p)
{
    const UINT8 head[18] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 1, 1, 6, 0, 0, 0};
    const EFI_GUID chiplet = {0xE55927E8, 0x2170, 0x4CBA, {0x83, 0xE1, 0x71, 0x11, 0xBF, 0x22, 0x3A, 0x10}};
    // Clears all 50 bytes first, so the fields not written below are zero, including the end of
    // the "umac" text.
    memset(p, 0, 18 + 28 + 4);
    memcpy(p, head, sizeof head);
    UINT8 *v = p + 18;
    v[0] = 1; // hardware, vendor
    v[1] = 4;
    // The node's length: 4 bytes of header, 16 of GUID and 8 for the text with its zero padding.
    v[2] = 28;
    memcpy(v + 4, &chiplet, 16);
    memcpy(v + 20, "umac", 4);
    UINT8 *end = v + 28;
    end[0] = 0x7F;
    end[1] = 0xFF;
    end[2] = 4;
}

} // namespace
} // namespace uefisim

// Creates a handle with both service bindings and a device path, then attaches the other protocol
// families to it. The handle is returned only if every step succeeds.
EFI_STATUS UefiSimAttachNic(const UefiSimNic &Cfg, EFI_HANDLE *Handle)
{
    if (!gBS)
        return EFI_NOT_READY;
    auto *n = new Nic;
    n->cfg = Cfg;
    n->udp = {{createChild, destroyChild}, n, false};
    n->mtftp = {{createChild, destroyChild}, n, true};
    EFI_HANDLE h = nullptr;
    memset(n->path, 0, sizeof n->path);
    n->path[0] = 3; // messaging, MAC address
    n->path[1] = 11;
    // The length of a MAC address node: 4 bytes of header, 32 for the address field and 1 for the
    // interface type, which is therefore at offset 36. The end node starts at 37.
    n->path[2] = 37;
    n->path[4] = 0x02;
    memcpy(n->path + 6, Cfg.Address, 4);
    n->path[36] = 1; // Ethernet
    n->path[37] = 0x7F;
    n->path[38] = 0xFF;
    n->path[39] = 4;
    // Replaces the whole MAC path written above, including its end node.
    if (Cfg.AsicMac)
        asicMacPath(n->path);
    // Taken before the interface is listed, so the first one gets 0. It also serves as the device
    // number on the PCI bus below.
    n->index = (UINT32)g_nics.size();
    EFI_GUID dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_STATUS s = gBS->InstallMultipleProtocolInterfaces(&h, &kUdpSbGuid, &n->udp.sb, &kMtftpSbGuid, &n->mtftp.sb,
                                                          &dpGuid, n->path, nullptr);
    if (!EFI_ERROR(s) && Cfg.PciVendor) {
        // the controller's identity on a bus of the interfaces' own, network class
        std::vector<UINT8> config(64, 0);
        // Configuration space is little-endian: a vendor of 0x1234 is stored as 34 12.
        config[0] = (UINT8)Cfg.PciVendor;
        config[1] = (UINT8)(Cfg.PciVendor >> 8);
        config[2] = (UINT8)Cfg.PciDevice;
        config[3] = (UINT8)(Cfg.PciDevice >> 8);
        config[0x0B] = 0x02;
        EFI_HANDLE on = h;
        s = plainPciCreate(4, (UINT8)n->index, 0, config, &on);
    }
    if (EFI_ERROR(s)) {
        delete n;
        return s;
    }
    n->handle = h;
    // From here on the list owns the interface and netReset frees it. createChild accepts its
    // bindings only once it is listed.
    g_nics.push_back(n);
    s = tcpAttachNic(h, Cfg);
    if (!EFI_ERROR(s))
        s = dhcpAttachNic(h);
    if (!EFI_ERROR(s))
        s = ip4AttachNic(h, Cfg);
    if (!EFI_ERROR(s))
        s = nicIp4AttachNic(h, Cfg);
    if (EFI_ERROR(s))
        return s;
    if (Handle)
        *Handle = h;
    return EFI_SUCCESS;
}

// Sums the children of all protocol families, so a test can tell whether a module destroyed what
// it created.
size_t UefiSimNetChildren() { return g_udp.size() + g_mtftp.size() + tcpChildren() + dhcpChildren() + ip4Children(); }
