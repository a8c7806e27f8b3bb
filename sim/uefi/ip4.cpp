// The IPv4 service binding of the NICs: ICMP echo over host ping sockets (see UefiNet.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "UefiNet.h"
#include "UefiSimNet.h"
#include "coreInternal.h"
#include "tcpInternal.h"

namespace uefisim {
namespace {

EFI_GUID kIpSbGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kIpGuid = EFI_IP4_PROTOCOL_GUID;

struct IpBinding {
    EFI_SERVICE_BINDING_PROTOCOL sb; // first
    UefiSimNic nic;
};

struct IpRx {
    EFI_IP4_RECEIVE_DATA rx;
    EFI_IP4_HEADER header;
    std::vector<UINT8> data;
};

struct IpChild {
    EFI_IP4_PROTOCOL proto; // first
    IpBinding *binding;
    EFI_HANDLE handle = nullptr;
    bool configured = false;
    EFI_IP4_CONFIG_DATA cfg;
    int fd = -1;
    UINT16 boundId = 0; // network order, as in the message
    std::list<EFI_IP4_COMPLETION_TOKEN *> rx;
    std::list<IpRx *> handed;
    EFI_EVENT recycle = nullptr;
};

std::list<IpBinding *> g_bindings;
std::list<IpChild *> g_children;

IpChild *child(const void *p)
{
    for (IpChild *c : g_children)
        if (c == p)
            return c;
    return nullptr;
}

bool ready(const IpChild *c) { return UefiSimNow() >= c->binding->nic.ConfiguredAt; }

void signal(EFI_IP4_COMPLETION_TOKEN *t, EFI_STATUS status)
{
    t->Status = status;
    if (t->Event)
        gBS->SignalEvent(t->Event);
}

void endReceives(IpChild *c)
{
    std::list<EFI_IP4_COMPLETION_TOKEN *> rx;
    rx.swap(c->rx);
    for (auto *t : rx)
        signal(t, EFI_ABORTED);
}

void closeSocket(IpChild *c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    c->boundId = 0;
}

void freeHanded(IpChild *c)
{
    for (IpRx *p : c->handed)
        delete p;
    c->handed.clear();
    if (c->recycle)
        gBS->CloseEvent(c->recycle);
    c->recycle = nullptr;
}

// The receiver gives its packets back in order: each signal frees the oldest.
void recycled(EFI_EVENT, VOID *ctx)
{
    IpChild *c = child(ctx);
    if (!c || c->handed.empty())
        return;
    delete c->handed.front();
    c->handed.pop_front();
}

EFI_STATUS EFIAPI getMode(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Mode, VOID *, VOID *)
{
    IpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (Mode) {
        memset(Mode, 0, sizeof *Mode);
        Mode->IsStarted = c->configured;
        Mode->MaxPacketSize = 1480;
        Mode->IsConfigured = ready(c);
        if (Mode->IsConfigured) {
            memcpy(Mode->StationAddress.Addr, c->binding->nic.Address, 4);
            memcpy(Mode->SubnetMask.Addr, c->binding->nic.Mask, 4);
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Cfg)
{
    IpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (!Cfg) {
        c->configured = false;
        endReceives(c);
        closeSocket(c);
        return EFI_SUCCESS;
    }
    if (Cfg->DefaultProtocol != 1 || Cfg->AcceptAnyProtocol || Cfg->RawData)
        return EFI_UNSUPPORTED;
    if (c->configured)
        return EFI_ALREADY_STARTED;
    if (Cfg->UseDefaultAddress && !ready(c))
        return EFI_NO_MAPPING;
    c->cfg = *Cfg;
    c->configured = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI groups(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI routes(EFI_IP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *)
{
    return EFI_UNSUPPORTED;
}

// A ping socket whose echo identifier is Id (the host writes its socket's into every request).
bool openSocket(IpChild *c, UINT16 Id)
{
    if (c->fd >= 0 && c->boundId == Id)
        return true;
    closeSocket(c);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    int one = 1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = Id;
    if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (c->cfg.TimeToLive) {
        int ttl = c->cfg.TimeToLive;
        setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    c->fd = fd;
    c->boundId = Id;
    return true;
}

EFI_STATUS EFIAPI transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *t)
{
    IpChild *c = child(This);
    if (!c || !t || !t->Packet.TxData || !t->Packet.TxData->FragmentCount)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    const EFI_IP4_TRANSMIT_DATA *tx = t->Packet.TxData;
    std::vector<UINT8> bytes;
    if (!gatherFragments(tx->FragmentTable, tx->FragmentCount, &bytes))
        return EFI_INVALID_PARAMETER;
    if (bytes.size() != tx->TotalDataLength || bytes.size() > 65507)
        return EFI_BAD_BUFFER_SIZE;
    if (bytes.size() < 8 || bytes[0] != 8 || bytes[1] != 0)
        return EFI_UNSUPPORTED;
    UINT16 id;
    memcpy(&id, &bytes[4], 2);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    memcpy(&to.sin_addr, tx->DestinationAddress.Addr, 4);
    bool sent = openSocket(c, id) && sendto(c->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                                            sizeof to) == (ssize_t)bytes.size();
    signal(t, sent ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *t)
{
    IpChild *c = child(This);
    if (!c || !t)
        return EFI_INVALID_PARAMETER;
    if (!c->configured)
        return EFI_NOT_STARTED;
    for (auto *q : c->rx)
        if (q == t)
            return EFI_ACCESS_DENIED;
    t->Status = EFI_NOT_READY;
    t->Packet.RxData = nullptr;
    c->rx.push_back(t);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token)
{
    IpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (!Token) {
        endReceives(c);
        return EFI_SUCCESS;
    }
    for (auto it = c->rx.begin(); it != c->rx.end(); ++it)
        if (*it == Token) {
            c->rx.erase(it);
            signal(Token, EFI_ABORTED);
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

// One echo reply for the first queued receive, if one has come.
void serviceReceive(IpChild *c)
{
    while (c->fd >= 0 && !c->rx.empty()) {
        std::vector<UINT8> buf(65535);
        sockaddr_in from = {};
        char control[64];
        iovec iov = {buf.data(), buf.size()};
        msghdr msg = {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(c->fd, &msg, 0);
        if (n < 0)
            return;
        int ttl = 64;
        for (cmsghdr *m = CMSG_FIRSTHDR(&msg); m; m = CMSG_NXTHDR(&msg, m))
            if (m->cmsg_level == IPPROTO_IP && m->cmsg_type == IP_TTL)
                memcpy(&ttl, CMSG_DATA(m), sizeof ttl);
        auto *p = new IpRx;
        memset(&p->rx, 0, sizeof p->rx);
        memset(&p->header, 0, sizeof p->header);
        buf.resize((size_t)n);
        p->data.swap(buf);
        p->header.HeaderLengthVersion = 0x45;
        p->header.TotalLength = htons((UINT16)(20 + n));
        p->header.TimeToLive = (UINT8)ttl;
        p->header.Protocol = 1;
        memcpy(p->header.SourceAddress.Addr, &from.sin_addr, 4);
        memcpy(p->header.DestinationAddress.Addr, c->binding->nic.Address, 4);
        p->rx.HeaderLength = 20;
        p->rx.Header = &p->header;
        p->rx.DataLength = (UINT32)p->data.size();
        p->rx.FragmentCount = 1;
        p->rx.FragmentTable[0].FragmentLength = (UINT32)p->data.size();
        p->rx.FragmentTable[0].FragmentBuffer = p->data.data();
        if (!c->recycle)
            gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, recycled, c, &c->recycle);
        p->rx.RecycleSignal = c->recycle;
        c->handed.push_back(p);
        EFI_IP4_COMPLETION_TOKEN *t = c->rx.front();
        c->rx.pop_front();
        t->Packet.RxData = &p->rx;
        signal(t, EFI_SUCCESS);
    }
}

EFI_STATUS EFIAPI poll(EFI_IP4_PROTOCOL *This)
{
    IpChild *c = child(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    serviceReceive(c);
    UefiSimAdvance(10000); // servicing the interface takes a millisecond
    return EFI_SUCCESS;
}

IpBinding *binding(const void *p)
{
    for (IpBinding *b : g_bindings)
        if (b == p)
            return b;
    return nullptr;
}

EFI_STATUS EFIAPI createChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child)
{
    IpBinding *b = binding(This);
    if (!b || !Child)
        return EFI_INVALID_PARAMETER;
    auto *c = new IpChild;
    c->proto = {getMode, configure, groups, routes, transmit, receive, cancel, poll};
    c->binding = b;
    memset(&c->cfg, 0, sizeof c->cfg);
    EFI_HANDLE h = *Child;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kIpGuid, EFI_NATIVE_INTERFACE, &c->proto);
    if (EFI_ERROR(s)) {
        delete c;
        return s;
    }
    c->handle = h;
    g_children.push_back(c);
    *Child = h;
    return EFI_SUCCESS;
}

void destroy(IpChild *c)
{
    endReceives(c);
    closeSocket(c);
    freeHanded(c);
    delete c;
}

EFI_STATUS EFIAPI destroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child)
{
    for (auto it = g_children.begin(); it != g_children.end(); ++it) {
        IpChild *c = *it;
        if (c->handle != Child || &c->binding->sb != This)
            continue;
        EFI_STATUS s = gBS->UninstallProtocolInterface(Child, &kIpGuid, &c->proto);
        if (EFI_ERROR(s))
            return s;
        g_children.erase(it);
        destroy(c);
        return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS ip4AttachNic(EFI_HANDLE Handle, const UefiSimNic &Nic)
{
    auto *b = new IpBinding{{createChild, destroyChild}, Nic};
    EFI_STATUS s = gBS->InstallProtocolInterface(&Handle, &kIpSbGuid, EFI_NATIVE_INTERFACE, &b->sb);
    if (EFI_ERROR(s)) {
        delete b;
        return s;
    }
    g_bindings.push_back(b);
    return EFI_SUCCESS;
}

void ip4Reset()
{
    for (IpChild *c : g_children) {
        closeSocket(c);
        for (IpRx *p : c->handed)
            delete p;
        delete c;
    }
    for (IpBinding *b : g_bindings)
        delete b;
    g_children.clear();
    g_bindings.clear();
}

size_t ip4Children() { return g_children.size(); }

} // namespace uefisim
