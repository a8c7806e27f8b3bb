// TCP4 service binding and children over host sockets (the passive and the active open).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <vector>

#include "UefiSimNet.h"
#include "UefiTcp.h"
#include "coreInternal.h"
#include "tcpInternal.h"

namespace uefisim {
namespace {

EFI_GUID kTcpSbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kTcpGuid = EFI_TCP4_PROTOCOL_GUID;

struct TcpNic {
    EFI_SERVICE_BINDING_PROTOCOL sb; // first: the protocol pointer is the binding
    UefiSimNic cfg;
    EFI_HANDLE handle = nullptr;
};

struct TcpChild {
    EFI_TCP4_PROTOCOL proto; // first
    TcpNic *nic = nullptr;
    EFI_HANDLE handle = nullptr;
    bool configured = false;
    EFI_TCP4_CONFIG_DATA cfg = {};
    EFI_TCP4_OPTION opt = {};
    EFI_TCP4_CONNECTION_STATE state = Tcp4StateClosed;
    int listenFd = -1, fd = -1;
    std::list<EFI_TCP4_LISTEN_TOKEN *> accepts;
    EFI_TCP4_CONNECTION_TOKEN *connect = nullptr; // the active open under way
    std::list<EFI_TCP4_IO_TOKEN *> rx, tx;
    UINT32 txSent = 0; // bytes of the oldest transmit already taken
    EFI_STATUS ended = EFI_SUCCESS; // FIN or reset seen: every later receive ends with it
};

std::list<TcpNic *> g_nics;
std::list<TcpChild *> g_children;
std::vector<EFI_EVENT> g_due; // completions to signal once servicing is over

TcpChild *child(const void *p)
{
    for (TcpChild *c : g_children)
        if (c == p)
            return c;
    return nullptr;
}

bool addressReady(const TcpNic *n) { return UefiSimNow() >= n->cfg.ConfiguredAt; }

void complete(EFI_TCP4_COMPLETION_TOKEN *t, EFI_STATUS s)
{
    t->Status = s;
    if (t->Event)
        g_due.push_back(t->Event);
}

void signalDue()
{
    std::vector<EFI_EVENT> due;
    due.swap(g_due);
    for (EFI_EVENT e : due)
        gBS->SignalEvent(e);
}

void closeFd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void endAll(TcpChild *c, EFI_STATUS s)
{
    if (c->connect)
        complete(&c->connect->CompletionToken, s);
    c->connect = nullptr;
    for (auto *t : c->accepts)
        complete(&t->CompletionToken, s);
    for (auto *t : c->rx)
        complete(&t->CompletionToken, s);
    for (auto *t : c->tx)
        complete(&t->CompletionToken, s);
    c->accepts.clear();
    c->rx.clear();
    c->tx.clear();
    c->txSent = 0;
}

void reset(TcpChild *c)
{
    endAll(c, EFI_ABORTED);
    closeFd(&c->listenFd);
    closeFd(&c->fd);
    c->configured = false;
    c->state = Tcp4StateClosed;
    c->ended = EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcpGetMode(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *State, EFI_TCP4_CONFIG_DATA *Cfg,
                             EFI_IP4_MODE_DATA *Ip, VOID *, VOID *)
{
    TcpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (State)
        *State = c->state;
    if (Ip) {
        memset(Ip, 0, sizeof *Ip);
        Ip->IsStarted = c->configured;
        Ip->MaxPacketSize = 1460;
        Ip->IsConfigured = addressReady(c->nic);
        if (Ip->IsConfigured) {
            memcpy(Ip->StationAddress.Addr, c->nic->cfg.Address, 4);
            memcpy(Ip->SubnetMask.Addr, c->nic->cfg.Mask, 4);
        }
    }
    if (Cfg) {
        if (!c->configured)
            return EFI_NOT_STARTED;
        EFI_TCP4_OPTION *keep = Cfg->ControlOption;
        *Cfg = c->cfg;
        Cfg->ControlOption = keep;
        if (keep)
            *keep = c->opt;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcpConfigure(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *Cfg)
{
    TcpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (!Cfg) {
        reset(c);
        signalDue();
        return EFI_SUCCESS;
    }
    if (c->configured)
        return EFI_ACCESS_DENIED;
    EFI_TCP4_CONFIG_DATA cfg = *Cfg;
    bool active = cfg.AccessPoint.ActiveFlag;
    if (cfg.AccessPoint.UseDefaultAddress) {
        if (!addressReady(c->nic))
            return EFI_NO_MAPPING;
        memcpy(cfg.AccessPoint.StationAddress.Addr, c->nic->cfg.Address, 4);
        memcpy(cfg.AccessPoint.SubnetMask.Addr, c->nic->cfg.Mask, 4);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return EFI_DEVICE_ERROR;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (cfg.ControlOption && cfg.ControlOption->ReceiveBufferSize) {
        int rcv = (int)std::min<UINT32>(cfg.ControlOption->ReceiveBufferSize, 1u << 24);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(cfg.AccessPoint.StationPort);
    memcpy(&local.sin_addr, cfg.AccessPoint.StationAddress.Addr, 4);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        int e = errno;
        close(fd);
        return e == EADDRINUSE ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR;
    }
    UINT32 backlog = cfg.ControlOption && cfg.ControlOption->MaxSynBackLog ? cfg.ControlOption->MaxSynBackLog : 1;
    if (!active && listen(fd, (int)backlog) != 0) {
        close(fd);
        return EFI_DEVICE_ERROR;
    }
    if (!cfg.AccessPoint.StationPort) {
        socklen_t len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
        cfg.AccessPoint.StationPort = ntohs(local.sin_port);
    }
    c->opt = cfg.ControlOption ? *cfg.ControlOption : EFI_TCP4_OPTION{};
    cfg.ControlOption = nullptr;
    c->cfg = cfg;
    c->configured = true;
    if (active) {
        c->fd = fd;
        c->state = Tcp4StateClosed;
    } else {
        c->listenFd = fd;
        c->state = Tcp4StateListen;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcpRoutes(EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS connectStatus(int err)
{
    return err == ECONNREFUSED                         ? EFI_CONNECTION_REFUSED
           : err == ETIMEDOUT                          ? EFI_TIMEOUT
           : err == EHOSTUNREACH || err == ENETUNREACH ? EFI_NO_RESPONSE
                                                       : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI tcpConnect(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *Token)
{
    TcpChild *c = child(This);
    if (!c || !Token || !Token->CompletionToken.Event)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (!c->cfg.AccessPoint.ActiveFlag || c->state != Tcp4StateClosed || c->fd < 0)
        return EFI_ACCESS_DENIED;
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(c->cfg.AccessPoint.RemotePort);
    memcpy(&remote.sin_addr, c->cfg.AccessPoint.RemoteAddress.Addr, 4);
    if (connect(c->fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
        int e = errno;
        closeFd(&c->fd);
        complete(&Token->CompletionToken, connectStatus(e));
        signalDue();
        return EFI_SUCCESS;
    }
    Token->CompletionToken.Status = EFI_NOT_READY;
    c->connect = Token;
    c->state = Tcp4StateSynSent;
    return EFI_SUCCESS;
}

// The active open: Established once the socket is connected, else the token ends with the
// refusal or the time-out.
void serviceConnect(TcpChild *c, bool *progress)
{
    if (!c->connect || c->fd < 0)
        return;
    pollfd p = {c->fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0)
        return;
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    EFI_TCP4_CONNECTION_TOKEN *t = c->connect;
    c->connect = nullptr;
    *progress = true;
    if (err) {
        c->state = Tcp4StateClosed;
        closeFd(&c->fd);
        complete(&t->CompletionToken, connectStatus(err));
        return;
    }
    int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local = {};
    len = sizeof local;
    if (getsockname(c->fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
        memcpy(c->cfg.AccessPoint.StationAddress.Addr, &local.sin_addr, 4);
        c->cfg.AccessPoint.StationPort = ntohs(local.sin_port);
    }
    c->state = Tcp4StateEstablished;
    complete(&t->CompletionToken, EFI_SUCCESS);
}

EFI_STATUS EFIAPI tcpAccept(EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *Token)
{
    TcpChild *c = child(This);
    if (!c || !Token || !Token->CompletionToken.Event)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (c->listenFd < 0)
        return EFI_ACCESS_DENIED;
    Token->CompletionToken.Status = EFI_NOT_READY;
    Token->NewChildHandle = nullptr;
    c->accepts.push_back(Token);
    return EFI_SUCCESS;
}

EFI_STATUS ioCheck(TcpChild *c, EFI_TCP4_IO_TOKEN *Token, bool rx)
{
    if (!c || !Token || !Token->CompletionToken.Event)
        return EFI_INVALID_PARAMETER;
    if (rx ? !Token->Packet.RxData : !Token->Packet.TxData)
        return EFI_INVALID_PARAMETER;
    UINT32 count = rx ? Token->Packet.RxData->FragmentCount : Token->Packet.TxData->FragmentCount;
    EFI_TCP4_FRAGMENT_DATA *f = rx ? Token->Packet.RxData->FragmentTable : Token->Packet.TxData->FragmentTable;
    UINT64 total = 0;
    for (UINT32 i = 0; i < count; ++i) {
        if (!f[i].FragmentBuffer && f[i].FragmentLength)
            return EFI_INVALID_PARAMETER;
        total += f[i].FragmentLength;
    }
    UINT32 want = rx ? Token->Packet.RxData->DataLength : Token->Packet.TxData->DataLength;
    if (!count || total < want || (!rx && total != want))
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (c->fd < 0 || c->state != Tcp4StateEstablished)
        return EFI_NOT_STARTED;
    for (auto *t : rx ? c->rx : c->tx)
        if (t == Token)
            return EFI_ACCESS_DENIED;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcpTransmit(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token)
{
    TcpChild *c = child(This);
    EFI_STATUS s = ioCheck(c, Token, false);
    if (EFI_ERROR(s))
        return s;
    if (c->ended == EFI_CONNECTION_RESET)
        return EFI_CONNECTION_RESET;
    Token->CompletionToken.Status = EFI_NOT_READY;
    c->tx.push_back(Token);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcpReceive(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token)
{
    TcpChild *c = child(This);
    EFI_STATUS s = ioCheck(c, Token, true);
    if (EFI_ERROR(s))
        return s;
    if (EFI_ERROR(c->ended) && c->rx.empty())
        return c->ended;
    Token->CompletionToken.Status = EFI_NOT_READY;
    c->rx.push_back(Token);
    return EFI_SUCCESS;
}

// Sends what the oldest transmits hold; false when the socket failed.
bool serviceTransmit(TcpChild *c, bool *progress)
{
    while (c->fd >= 0 && !c->tx.empty()) {
        EFI_TCP4_TRANSMIT_DATA *d = c->tx.front()->Packet.TxData;
        UINT32 skip = c->txSent, i = 0;
        while (i < d->FragmentCount && skip >= d->FragmentTable[i].FragmentLength)
            skip -= d->FragmentTable[i++].FragmentLength;
        if (i == d->FragmentCount) {
            EFI_TCP4_IO_TOKEN *t = c->tx.front();
            c->tx.pop_front();
            c->txSent = 0;
            complete(&t->CompletionToken, EFI_SUCCESS);
            continue;
        }
        const UINT8 *p = static_cast<const UINT8 *>(d->FragmentTable[i].FragmentBuffer) + skip;
        ssize_t n = send(c->fd, p, d->FragmentTable[i].FragmentLength - skip, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c->txSent += (UINT32)n;
        *progress = true;
    }
    return true;
}

void serviceReceive(TcpChild *c, bool *progress)
{
    while (c->fd >= 0 && !c->rx.empty() && !EFI_ERROR(c->ended)) {
        EFI_TCP4_RECEIVE_DATA *d = c->rx.front()->Packet.RxData;
        std::vector<iovec> iov;
        UINT32 left = d->DataLength;
        for (UINT32 i = 0; i < d->FragmentCount && left; ++i) {
            UINT32 room = std::min(left, d->FragmentTable[i].FragmentLength);
            iov.push_back({d->FragmentTable[i].FragmentBuffer, room});
            left -= room;
        }
        msghdr m = {};
        m.msg_iov = iov.data();
        m.msg_iovlen = iov.size();
        ssize_t n = 0; // nothing wanted: done at once
        if (!iov.empty()) {
            n = recvmsg(c->fd, &m, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return; // nothing yet
            if (n <= 0) {
                c->ended = n == 0 ? EFI_CONNECTION_FIN : EFI_CONNECTION_RESET;
                *progress = true;
                break;
            }
        }
        UINT32 got = (UINT32)n;
        d->DataLength = got;
        for (UINT32 i = 0; i < d->FragmentCount; ++i) {
            UINT32 take = std::min(got, d->FragmentTable[i].FragmentLength);
            d->FragmentTable[i].FragmentLength = take;
            got -= take;
        }
        EFI_TCP4_IO_TOKEN *t = c->rx.front();
        c->rx.pop_front();
        complete(&t->CompletionToken, EFI_SUCCESS);
        *progress = true;
    }
    if (EFI_ERROR(c->ended)) {
        for (auto *t : c->rx) {
            t->Packet.RxData->DataLength = 0;
            complete(&t->CompletionToken, c->ended);
        }
        c->rx.clear();
        if (c->ended == EFI_CONNECTION_RESET) {
            for (auto *t : c->tx)
                complete(&t->CompletionToken, EFI_CONNECTION_RESET);
            c->tx.clear();
        }
    }
}

void serviceAccept(TcpChild *c, bool *progress)
{
    while (c->listenFd >= 0 && !c->accepts.empty()) {
        int fd = accept4(c->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto *n = new TcpChild;
        n->proto = c->proto;
        n->nic = c->nic;
        EFI_HANDLE h = nullptr;
        if (EFI_ERROR(gBS->InstallProtocolInterface(&h, &kTcpGuid, EFI_NATIVE_INTERFACE, &n->proto))) {
            close(fd);
            delete n;
            return;
        }
        n->handle = h;
        n->configured = true;
        n->cfg = c->cfg;
        n->opt = c->opt;
        n->fd = fd;
        n->state = Tcp4StateEstablished;
        // the accepted connection's own end points
        sockaddr_in ends[2] = {};
        socklen_t len = sizeof ends[0];
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&ends[0]), &len) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr *>(&ends[1]), &(len = sizeof ends[1])) == 0) {
            memcpy(n->cfg.AccessPoint.StationAddress.Addr, &ends[0].sin_addr, 4);
            n->cfg.AccessPoint.StationPort = ntohs(ends[0].sin_port);
            memcpy(n->cfg.AccessPoint.RemoteAddress.Addr, &ends[1].sin_addr, 4);
            n->cfg.AccessPoint.RemotePort = ntohs(ends[1].sin_port);
        }
        g_children.push_back(n);
        EFI_TCP4_LISTEN_TOKEN *t = c->accepts.front();
        c->accepts.pop_front();
        t->NewChildHandle = h;
        complete(&t->CompletionToken, EFI_SUCCESS);
        *progress = true;
    }
}

EFI_STATUS EFIAPI tcpPoll(EFI_TCP4_PROTOCOL *This)
{
    if (!child(This))
        return EFI_INVALID_PARAMETER;
    bool progress = false;
    std::vector<pollfd> wait;
    for (TcpChild *c : g_children) {
        serviceConnect(c, &progress);
        if (c->connect && c->fd >= 0)
            wait.push_back({c->fd, POLLOUT, 0});
        serviceAccept(c, &progress);
        serviceReceive(c, &progress);
        if (!serviceTransmit(c, &progress)) {
            c->ended = EFI_CONNECTION_RESET;
            serviceReceive(c, &progress);
            for (auto *t : c->tx)
                complete(&t->CompletionToken, EFI_CONNECTION_RESET);
            c->tx.clear();
        }
        if (c->listenFd >= 0 && !c->accepts.empty())
            wait.push_back({c->listenFd, POLLIN, 0});
        if (c->fd >= 0 && (!c->rx.empty() || !c->tx.empty()))
            wait.push_back({c->fd, (short)((c->rx.empty() ? 0 : POLLIN) | (c->tx.empty() ? 0 : POLLOUT)), 0});
    }
    if (!progress && !wait.empty())
        poll(wait.data(), wait.size(), 1);
    signalDue();
    UefiSimAdvance(10000); // servicing the interface takes a millisecond
    return EFI_SUCCESS;
}

// Sends what is queued, waiting up to 5 s of host time for the peer to take it.
void flushTransmits(TcpChild *c)
{
    for (int rounds = 0; c->fd >= 0 && !c->tx.empty() && rounds < 5000; ++rounds) {
        bool progress = false;
        if (!serviceTransmit(c, &progress))
            break;
        if (!c->tx.empty() && !progress) {
            pollfd p = {c->fd, POLLOUT, 0};
            poll(&p, 1, 1);
        }
    }
}

EFI_STATUS EFIAPI tcpClose(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *Token)
{
    TcpChild *c = child(This);
    if (!c || !Token || !Token->CompletionToken.Event)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    if (c->fd >= 0) {
        if (Token->AbortOnClose) {
            linger l = {1, 0};
            setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            flushTransmits(c);
            shutdown(c->fd, SHUT_WR);
        }
    }
    endAll(c, EFI_ABORTED);
    closeFd(&c->fd);
    closeFd(&c->listenFd);
    c->state = Tcp4StateClosed;
    complete(&Token->CompletionToken, EFI_SUCCESS);
    signalDue();
    return EFI_SUCCESS;
}

template <typename T> bool cancelIn(std::list<T *> &l, EFI_TCP4_COMPLETION_TOKEN *Token)
{
    bool found = false;
    for (auto it = l.begin(); it != l.end();) {
        if (!Token || &(*it)->CompletionToken == Token) {
            complete(&(*it)->CompletionToken, EFI_ABORTED);
            it = l.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

EFI_STATUS EFIAPI tcpCancel(EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token)
{
    TcpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    bool found = cancelIn(c->accepts, Token);
    found = cancelIn(c->rx, Token) || found;
    bool tx = !c->tx.empty() && (!Token || &c->tx.front()->CompletionToken == Token);
    found = cancelIn(c->tx, Token) || found;
    if (tx)
        c->txSent = 0;
    signalDue();
    return found || !Token ? EFI_SUCCESS : EFI_NOT_FOUND;
}

const EFI_TCP4_PROTOCOL kProto = {tcpGetMode,  tcpConfigure, tcpRoutes, tcpConnect, tcpAccept,
                                  tcpTransmit, tcpReceive,   tcpClose,  tcpCancel,  tcpPoll};

EFI_STATUS EFIAPI createChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child)
{
    TcpNic *nic = nullptr;
    for (TcpNic *n : g_nics)
        if (&n->sb == This)
            nic = n;
    if (!nic || !Child)
        return EFI_INVALID_PARAMETER;
    auto *c = new TcpChild;
    c->proto = kProto;
    c->nic = nic;
    EFI_HANDLE h = *Child;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kTcpGuid, EFI_NATIVE_INTERFACE, &c->proto);
    if (EFI_ERROR(s)) {
        delete c;
        return s;
    }
    c->handle = h;
    g_children.push_back(c);
    *Child = h;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI destroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child)
{
    for (TcpChild *c : g_children)
        if (c->handle == Child && &c->nic->sb == This) {
            EFI_STATUS s = gBS->UninstallProtocolInterface(Child, &kTcpGuid, &c->proto);
            if (EFI_ERROR(s))
                return s;
            reset(c);
            g_children.remove(c);
            delete c;
            signalDue();
            return EFI_SUCCESS;
        }
    return EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS tcpAttachNic(EFI_HANDLE Handle, const UefiSimNic &Cfg)
{
    auto *n = new TcpNic;
    n->sb = {createChild, destroyChild};
    n->cfg = Cfg;
    n->handle = Handle;
    EFI_STATUS s = gBS->InstallProtocolInterface(&n->handle, &kTcpSbGuid, EFI_NATIVE_INTERFACE, &n->sb);
    if (EFI_ERROR(s)) {
        delete n;
        return s;
    }
    g_nics.push_back(n);
    return EFI_SUCCESS;
}

void tcpReset()
{
    for (TcpChild *c : g_children) {
        closeFd(&c->listenFd);
        closeFd(&c->fd);
        delete c;
    }
    for (TcpNic *n : g_nics)
        delete n;
    g_children.clear();
    g_nics.clear();
    g_due.clear();
}

size_t tcpChildren() { return g_children.size(); }

} // namespace uefisim
