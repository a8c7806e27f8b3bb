// The offloaded endpoints: the base (open, close, information, the delayed answer), the stream
// endpoint (bind, listen, connection indications), the datagram endpoint (bind with its
// channel, the unit-data relay) and the command endpoint (the control channel and its queue).
#include "xip2Endpoint.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys09.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "iosLib.h"
#include "sockLib.h"
#include "vslBytes.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "xip2BpFd.h"
#include "xip2Buffer.h"
#include "xip2Fd.h"
#include "xip2Log.h"
#include "xip2Mgr.h"

namespace {

// Buffers a credit of the entries: streams, and datagram and command endpoints.
constexpr int kStreamPerCredit = 3;
constexpr int kDgramPerCredit = 2;
// A stream channel read that fails with these is the printer's acknowledgement of the card's
// end of data (or a reset of the channel).
constexpr int kEohdAcknowledged = 0x031FAAA1;
constexpr int kChannelReset = 0x031FAAA5;
bool isEohdAck(int error) { return error == kEohdAcknowledged || error == kChannelReset; }

// The select's period below which an endpoint's outbound side counts as high priority.
constexpr int kOutboundHighPeriod = 8;

// The NetBIOS name port: the card's own service holds it, a printer's bind moves aside.
constexpr uint16_t kPort137 = 137;
constexpr uint16_t kPort137Moved = 11137;

// A card service may hold the printer's port: the bind goes to a loopback port from here on.
constexpr uint16_t kRemapFirst = 8000;
constexpr uint16_t kRemapLast = 8999;
constexpr uint32_t kRemapIpv6 = 0x10000000u;
// Ports whose binds reuse the address, the port that tells other modules of the printer's
// listener, and the ports that put the device into its execution mode 2.
constexpr uint16_t kPortReuse1 = 7628;
constexpr uint16_t kPortReuse2 = 57628;
constexpr uint16_t kPortExec1 = 221;
constexpr uint16_t kPortExec2 = 223;
constexpr uint32_t kExecMode = 2;
constexpr uint16_t kPortWeb = 80;
constexpr int kBypassBuffers = 132;
constexpr int kBypassSendBuffer = 65536;
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kProtoTcp = 1;
constexpr uint32_t kProtoUdp = 2;
// The largest datagram of the command endpoint's own socket.
constexpr uint32_t kMaxDatagram = 65535;

uint16_t portOf(const uint8_t *socketAddress) { return getBe16(socketAddress + 2); }

uint32_t ipv4Of(const uint8_t *socketAddress) { return getBe32(socketAddress + 4); }

bool isIpv6Loopback(const uint8_t *socketAddress)
{
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(socketAddress + 8, one, 16) == 0;
}

// The socket form's address, the loopback one of its family.
void setLoopback(uint8_t *socketAddress, bool v6)
{
    if (v6) {
        memset(socketAddress + 8, 0, 16);
        socketAddress[23] = 1;
    } else {
        putBe32(socketAddress + 4, kLoopback);
    }
}

void setPort(uint8_t *socketAddress, uint16_t port) { putBe16(socketAddress + 2, port); }

} // namespace

// ---------------------------------------------------------------- Xip2Endpoint

Xip2Endpoint::Xip2Endpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport, uint8_t bit,
                           int perCredit)
    : manager_(manager), command_(command), transport_(transport), inEntry_(perCredit), outEntry_(perCredit)
{
    kind = bit;
    state = kXip2StCreated;
}

Xip2Endpoint::~Xip2Endpoint()
{
    int saved = errnoGet();
    ReleaseAllInboundBuffers();
    ReleaseAllOutboundBuffers();
    delete bp_;
    bp_ = nullptr;
    delete net_;
    net_ = nullptr;
    free(delayed_);
    if (channelIdHeld_ && command_ != nullptr && command_ != this) {
        VudeChannelIdRecord r = {(uint32_t)channelIdLength_, 0, channelId_, nullptr};
        command_->Ioctl(cVudeDgReleaseId, &r);
    }
    errnoSet(saved);
}

uint16_t Xip2Endpoint::TakeFlags(uint16_t mask)
{
    uint16_t f = flags_ & mask;
    flags_ &= ~mask;
    return f;
}

uint32_t Xip2Endpoint::Port() { return command_ != nullptr ? command_->Port() : 0; }

int Xip2Endpoint::Family() const
{
    if ((kind & kXip2BitIpx) != 0)
        return RTOS_AF_IPX;
    return (kind & (kXip2BitTcp6 | kXip2BitUdp6)) != 0 ? RTOS_AF_INET6 : RTOS_AF_INET;
}

int Xip2Endpoint::openFlags() const { return manager_->OpenFlags(); }

uint32_t Xip2Endpoint::toSocket(uint8_t *address, uint32_t length)
{
    uint16_t family;
    memcpy(&family, address, 2);
    if (length == 28 || family == RTOS_AF_INET6)
        return Xip2ResolveIPv6AddrToSocket(address, length);
    return Xip2ResolveAddrToSocket(address, length);
}

void Xip2Endpoint::toMessage(uint8_t *address)
{
    uint16_t family = address[1];
    memcpy(address, &family, 2);
}

uint32_t Xip2Endpoint::ContinueOpen(x_open_req_t *msg, size_t)
{
    if (manager_->PeripheralId() == 0) {
        flags_ |= kClosed;
        return kXip2CannotOpen;
    }
    // The printer's channel id: the option, big-endian.
    uint32_t l = msg->optLength;
    if (l == 2) {
        channelId_[0] = (uint8_t)(msg->opt.opt16 >> 8);
        channelId_[1] = (uint8_t)msg->opt.opt16;
        channelIdLength_ = 2;
    } else if (l == 4) {
        for (int i = 0; i < 4; i++)
            channelId_[i] = (uint8_t)(msg->opt.opt32 >> (24 - 8 * i));
        channelIdLength_ = 4;
    } else {
        // No channel id the data channel could be named by.
        flags_ |= kClosed;
        return kXip2BadOption;
    }
    uint8_t answer[8] = {};
    VudeChannelIdRecord r = {(uint32_t)channelIdLength_, sizeof answer, channelId_, answer};
    if (command_->Ioctl(cVudeDgResolveId, &r) != 0) {
        flags_ |= kClosed;
        return errnoGet() != 0 ? (uint32_t)errnoGet() : kXip2SystemError;
    }
    channelIdHeld_ = true;
    msg->h.endpoint = id;
    owner = msg->h.owner;
    return kXip2Ok;
}

uint32_t Xip2Endpoint::GetInfo(x_info_ack_t *msg)
{
    bool v6 = Family() == RTOS_AF_INET6;
    uint32_t w[11] = {0, 0, (uint32_t)-2, (uint32_t)-2, v6 ? 28u : 16u, (uint32_t)-3, 0, 2, state, 0, v6 ? 28u : 2u};
    memcpy(msg->words, w, sizeof w);
    return kXip2Ok;
}

uint32_t Xip2Endpoint::Close()
{
    delete net_;
    net_ = nullptr;
    flags_ |= kClosed;
    return kXip2Ok;
}

void Xip2Endpoint::KeepDelayed(const uint8_t *msg, size_t length)
{
    free(delayed_);
    delayed_ = (uint8_t *)malloc(length);
    if (delayed_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)length);
        delayedLength_ = 0;
        return;
    }
    memcpy(delayed_, msg, length);
    delayedLength_ = length;
}

void Xip2Endpoint::SendDelayedMessageWithError(uint32_t status)
{
    if (delayed_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "No Ack Delayed Buffer on message error");
        return;
    }
    delayed_[1] = Xip2ErrorToWire(status);
    command_->TryToSendAsyncMessage(delayed_, delayedLength_);
    free(delayed_);
    delayed_ = nullptr;
    delayedLength_ = 0;
}

void Xip2Endpoint::FinishBpOpen()
{
    if (bp_->IsConnected()) {
        SendDelayedMessageWithError(kXip2Ok);
        MakeReadyForData();
        return;
    }
    uint32_t error = (uint32_t)bp_->Error();
    uint8_t code = delayed_ != nullptr ? delayed_[0] : 0;
    if (code == kXip2BindAck) {
        // The bind is undone: the endpoint is unbound again.
        delete bp_;
        bp_ = nullptr;
        OffLists(net_, PrioritySelect::kRead);
        OffLists(net_, PrioritySelect::kWrite);
        net_->Unbind();
        state = kXip2StUnbound;
        SendDelayedMessageWithError(error != 0 ? error : kXip2Aborted);
        return;
    }
    xip2Log(XIP2_LOG_ERROR, __LINE__, "Bad ack delayed message: %d\n", code);
}

bool Xip2Endpoint::HasEnoughInboundBuffers()
{
    bool evaluated = false;
    bool enough = inEntry_.HasEnoughBuffers(&evaluated);
    if (evaluated)
        SetFpRcvWindow();
    return enough;
}

bool Xip2Endpoint::HasEnoughOutboundBuffers()
{
    if (outEntry_.Manager() == nullptr)
        return true; // no outbound allotment asked for (yet)
    bool evaluated = false;
    bool enough = outEntry_.HasEnoughBuffers(&evaluated);
    if (evaluated)
        SetOutboundSizes();
    return enough;
}

void Xip2Endpoint::PreventDeadlock() { manager_->Inbound().PreventDeadlock(&inEntry_); }

void Xip2Endpoint::RequestInboundBuffers()
{
    if (manager_->Inbound().RequestBuffers(&inEntry_))
        SetFpRcvWindow();
}

void Xip2Endpoint::RequestInboundBuffers(int n, int creditSize)
{
    manager_->Inbound().RequestBuffers(&inEntry_, n, creditSize);
    SetFpRcvWindow();
}

void Xip2Endpoint::RequestOutboundBuffers()
{
    if (bp_ != nullptr && manager_->Outbound().RequestBuffers(&outEntry_))
        SetOutboundSizes();
}

void Xip2Endpoint::RequestInboundBypassBuffers(int n)
{
    inEntry_.RequestBypassBuffers(n);
    SetFpRcvWindow();
}

void Xip2Endpoint::ResetWindow4Bypass()
{
    if (bypassWindow_ || net_ == nullptr)
        return;
    bypassWindow_ = true;
    int size = kBypassSendBuffer;
    net_->SetSockOpt(RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size);
}

void Xip2Endpoint::GiveInboundBuffersFromThisTo(Xip2Endpoint *to, int n)
{
    manager_->Inbound().GiveBuffersFromTo(&inEntry_, &to->inEntry_, n);
}

void Xip2Endpoint::ReleaseInboundBuffers(int n)
{
    if (inEntry_.Manager() != nullptr && inEntry_.Manager() != BufferManagerPriorityListEntry::kBypass)
        manager_->Inbound().ReleaseBuffers(&inEntry_, n);
}

void Xip2Endpoint::ReleaseAllInboundBuffers()
{
    if (inEntry_.Manager() != nullptr && inEntry_.Manager() != BufferManagerPriorityListEntry::kBypass)
        manager_->Inbound().ReleaseAllBuffers(&inEntry_);
}

void Xip2Endpoint::ReleaseAllOutboundBuffers()
{
    if (outEntry_.Manager() != nullptr && outEntry_.Manager() != BufferManagerPriorityListEntry::kBypass)
        manager_->Outbound().ReleaseAllBuffers(&outEntry_);
}

void Xip2Endpoint::SetFpRcvWindow()
{
    if (net_ != nullptr)
        net_->SetReadBufSize(inEntry_.CreditSize());
}

void Xip2Endpoint::SetOutboundSizes()
{
    if (bp_ != nullptr)
        bp_->SetReadBufSize(outEntry_.CreditSize());
    SetFpSndWindow();
}

void Xip2Endpoint::SetFpSndWindow()
{
    int window = outEntry_.WindowSize();
    if (window == 0 || net_ == nullptr || bypassWindow_)
        return;
    net_->SetWriteBufSize(window);
    net_->SetLowWaterMarkForWrite(outEntry_.CurrentlyReducing() != 0 ? window : outEntry_.CreditSize(), 0);
}

void Xip2Endpoint::DistributeOutboundBuffers(int bpReadable, int ok)
{
    if (net_ == nullptr || bp_ == nullptr || outEntry_.Manager() == nullptr)
        return;
    PrioritySelect &s = manager_->Select();
    int high = s.PeriodOf(s.LevelOf(PrioritySelect::kWrite, net_->Fd())) < kOutboundHighPeriod &&
               s.PeriodOf(s.LevelOf(PrioritySelect::kRead, bp_->Fd())) < kOutboundHighPeriod;
    if (manager_->Outbound().DistributeBuffers(&outEntry_, high, bpReadable, ok))
        SetOutboundSizes();
}

PrioritySelect &Xip2Endpoint::Select() { return manager_->Select(); }
void Xip2Endpoint::NextRead(Xip2Fd *fd) { manager_->AddToNextReadList(this, fd); }
void Xip2Endpoint::NextWrite(Xip2Fd *fd) { manager_->AddToNextWriteList(this, fd); }
void Xip2Endpoint::OffCurrent(Xip2Fd *fd, int direction) { manager_->RemoveFromCurrentList(fd, direction); }
void Xip2Endpoint::OffLists(Xip2Fd *fd, int direction) { manager_->RemoveFromLists(fd, direction); }

// ---------------------------------------------------------------- Xip2StreamEndpoint

Xip2StreamEndpoint::Xip2StreamEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport,
                                       uint8_t bit)
    : Xip2Endpoint(manager, command, transport, bit, kStreamPerCredit)
{
    manager_->CountStream(-1);
}

Xip2StreamEndpoint::~Xip2StreamEndpoint()
{
    ResetListenQueue();
    forgetPortMap();
    delete in_;
    delete out_;
    manager_->CountStream(1);
}

uint32_t Xip2StreamEndpoint::ContinueOpen(x_open_req_t *msg, size_t length)
{
    uint32_t status = Xip2Endpoint::ContinueOpen(msg, length);
    if (status != kXip2Ok)
        return status;
    if ((kind & (kXip2BitTcp4 | kXip2BitTcp6 | kXip2BitTcp4Any)) == 0) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Bad transport: 0x%x (%d)\n", (unsigned)transport_, (int)transport_);
        flags_ |= kClosed;
        return kXip2CannotOpen;
    }
    net_ = new Xip2FpStreamFd(this, Family());
    if (net_ == nullptr || net_->Error() != 0) {
        flags_ |= kClosed;
        return net_ == nullptr ? kXip2SystemError : (uint32_t)net_->Error();
    }
    state = kXip2StUnbound;
    return kXip2Ok;
}

uint32_t Xip2StreamEndpoint::Bind(x_bind_req_t *msg)
{
    uint8_t asked[sizeof msg->addr];
    memcpy(asked, msg->addr, sizeof asked);
    uint32_t askedLength = msg->addrLength;
    uint8_t a[32] = {};
    memcpy(a, msg->addr, msg->addrLength);
    uint32_t n = toSocket(a, msg->addrLength);
    bool v6 = n == 28;
    localPort_ = portOf(a);
    // A port the card's own services registered is not given to the printer.
    if (Xip2DataManager::RegisteredPort(localPort_, kProtoTcp))
        return RTOS_EADDRNOTAVAIL;
    // The card's own address binds to any address.
    if (!v6) {
        uint32_t ip;
        memcpy(&ip, a + 4, 4);
        if (ip != 0 && ip == manager_->CardAddress())
            memset(a + 4, 0, 4);
    } else if (manager_->IsCurrentIp6Addr(a + 8)) {
        memset(a + 8, 0, 16);
    }
    bindHandle_ = msg->handle;
    uint8_t requested[32];
    memcpy(requested, a, sizeof requested);
    uint32_t e;
    uint32_t dummy;
    if (dmGetUint32(mirlKeyXip2PortDisableBase + localPort_, &dummy, 0) >= 0) {
        // The card's web server keeps this port: the printer's listener goes aside.
        e = DoPortRemapping(a, n);
    } else {
        if (localPort_ == kPortReuse1 || localPort_ == kPortReuse2) {
            int one = 1;
            rtosSetsockopt(net_->Fd(), RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one);
        }
        uint32_t bound = n;
        e = (uint32_t)net_->Bind(a, &bound);
        if (e == RTOS_EADDRINUSE) {
            memcpy(a, requested, sizeof requested);
            e = DoPortRemapping(a, n);
        } else if (e == 0) {
            n = bound;
        }
    }
    if (e != 0)
        return e;
    // A listener on a loopback address (every remapped one) serves the card itself.
    if (v6 ? isIpv6Loopback(a) : ipv4Of(a) == kLoopback)
        flags_ |= kBypass;
    if (msg->queueLength == 0) {
        state = kXip2StIdle;
    } else {
        e = (uint32_t)net_->Listen((int)msg->queueLength);
        if (e != 0)
            return e;
        queueLimit_ = msg->queueLength < (uint32_t)kQueueMax ? (int)msg->queueLength : kQueueMax;
        // A token allotment until a connection is taken (by-pass buffers for the card's own).
        if (flags_ & kBypass)
            RequestInboundBypassBuffers(kBypassBuffers);
        else
            RequestInboundBuffers(1, 1);
        NextRead(net_);
        state = kXip2StListening;
        if (localPort_ == kPortReuse1)
            dmSetUint32(cKeyXip2PortRemapBaseModified, 1, 0);
        if (localPort_ == kPortExec1 || localPort_ == kPortExec2)
            dmSetUint32(cKeySuDeviceExecutionMode, kExecMode, 0);
    }
    // The answer carries the address the stack reports, in the message form; after a
    // remapping the requested address and port.
    if (remapped_ != 0) {
        memcpy(msg->addr, asked, sizeof asked);
        msg->addrLength = askedLength;
        return kXip2Ok;
    }
    memset(msg->addr, 0, sizeof msg->addr);
    memcpy(msg->addr, a, n);
    toMessage(msg->addr);
    msg->addrLength = n;
    return kXip2Ok;
}

uint32_t Xip2StreamEndpoint::DoPortRemapping(uint8_t *address, uint32_t length)
{
    if (localPort_ >= kRemapFirst)
        return RTOS_EADDRNOTAVAIL;
    bool v6 = length == 28;
    for (uint32_t port = kRemapFirst; port <= kRemapLast; port++) {
        setLoopback(address, v6);
        setPort(address, (uint16_t)port);
        uint32_t n = length;
        uint32_t e = (uint32_t)net_->Bind(address, &n);
        if (e == RTOS_EADDRINUSE)
            continue;
        if (e != 0) {
            remapped_ = 0;
            return e;
        }
        remapped_ = port | (v6 ? kRemapIpv6 : 0);
        remapKey_ = Xip2DataManager::GetKeyXip2PortMap(Port(), localPort_);
        if (Xip2DataManager::AddPortMap(remapKey_, remapped_) != 0) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Port map 0x%x for %u not made\n", (unsigned)remapKey_,
                    (unsigned)localPort_);
            remapKey_ = 0;
        }
        return 0;
    }
    return RTOS_EADDRNOTAVAIL;
}

void Xip2StreamEndpoint::forgetPortMap()
{
    if (remapKey_ != 0)
        Xip2DataManager::RemovePortMap(remapKey_);
    remapKey_ = 0;
    remapped_ = 0;
}

uint32_t Xip2StreamEndpoint::GetInfo(x_info_ack_t *msg)
{
    Xip2Endpoint::GetInfo(msg);
    msg->words[0] = 0;
    msg->words[6] = 0;
    msg->words[7] = 2;
    return kXip2Ok;
}

void Xip2StreamEndpoint::ResetListenQueue()
{
    for (int i = 0; i < kQueueMax; i++) {
        delete queue_[i];
        queue_[i] = nullptr;
    }
    queued_ = 0;
}

uint32_t Xip2StreamEndpoint::Unbind()
{
    if (localPort_ == kPortReuse1)
        dmSetUint32(cKeyXip2PortRemapBaseModified, 0, 0);
    if (bp_ != nullptr && (state & kXip2StIdle) != 0) {
        // The channel is still open: the unbind goes on once the printer acknowledged the
        // card's end of data (answered then).
        HoldForEohd(kXip2UnbindReq, nullptr, 0);
        flags_ |= kDelayed;
        return kXip2Ok;
    }
    return DoUnbind();
}

uint32_t Xip2StreamEndpoint::DoUnbind()
{
    ResetListenQueue();
    delete bp_;
    bp_ = nullptr;
    delete in_;
    in_ = nullptr;
    delete out_;
    out_ = nullptr;
    queueLimit_ = 0;
    ReleaseAllInboundBuffers();
    ReleaseAllOutboundBuffers();
    uint32_t e = (uint32_t)net_->Unbind();
    forgetPortMap();
    state = kXip2StUnbound;
    flags_ &= ~kBypass;
    return e;
}

uint32_t Xip2StreamEndpoint::Accept(x_accept_req_t *msg)
{
    int slot = -1;
    for (int i = 0; i < kQueueMax && slot < 0; i++)
        if (queue_[i] != nullptr && sequence_[i] == msg->sequence)
            slot = i;
    if (slot < 0)
        return kXip2Aborted;
    if (msg->acceptor != id) {
        // Another endpoint (unbound or idle) takes the connection.
        Xip2Endpoint *other = manager_->FindEndpoint(msg->acceptor);
        if (other == nullptr || (other->state & (kXip2StUnbound | kXip2StIdle)) == 0 ||
            (other->kind & (kXip2BitTcp4 | kXip2BitTcp6 | kXip2BitTcp4Any)) == 0)
            return kXip2BadEndpoint;
        Xip2StreamEndpoint *to = static_cast<Xip2StreamEndpoint *>(other);
        ListenQueueEntry *entry = queue_[slot];
        bool local = entry->IsLocal(manager_->CardAddress()) != 0;
        uint32_t e = to->AcceptClient(entry->Fd(), entry->Peer(), entry->PeerLength(), remapped_);
        if (e != 0)
            return e; // the connection stays on the queue
        entry->Release();
        delete entry;
        queue_[slot] = nullptr;
        queued_--;
        if (local) {
            to->RequestInboundBypassBuffers(kBypassBuffers);
            ReleaseInboundBuffers(1);
        } else {
            GiveInboundBuffersFromThisTo(to, 1);
            to->RequestInboundBuffers();
        }
        to->RequestOutboundBuffers();
        if (queued_ == 0)
            state = kXip2StListening;
        // The accepting endpoint answers once its channel is open.
        x_accept_req_t ack = *msg;
        ack.h.code = kXip2AcceptAck;
        ack.h.error = 0;
        to->KeepDelayed((const uint8_t *)&ack, sizeof ack);
        flags_ |= kDelayed | kConsumed;
        return kXip2Ok;
    }
    Xip2BpStreamFd *bp = new Xip2BpStreamFd(this, channelId_, channelIdLength_, Port(), openFlags());
    if (bp == nullptr || bp->Error() != 0) {
        uint32_t e = bp == nullptr ? kXip2SystemError : (uint32_t)bp->Error();
        delete bp;
        return e;
    }
    bp_ = bp;
    ListenQueueEntry *entry = queue_[slot];
    queue_[slot] = nullptr;
    queued_--;
    ResetListenQueue();
    memcpy(peer_, entry->Peer(), sizeof peer_);
    peerLength_ = entry->PeerLength();
    bool local = entry->IsLocal(manager_->CardAddress()) != 0;
    // The connection is served on the main descriptor; the listener stays beside it.
    OffLists(net_, PrioritySelect::kRead);
    net_->ListenMakeConnected(entry->Release());
    delete entry;
    ReleaseAllInboundBuffers();
    if (local)
        RequestInboundBypassBuffers(kBypassBuffers);
    else
        RequestInboundBuffers();
    RequestOutboundBuffers();
    NextWrite(bp_);
    state = kXip2StWaitChannel;
    flags_ |= kDelayed;
    return kXip2Ok;
}

uint32_t Xip2StreamEndpoint::AcceptClient(int socket, const uint8_t *peer, uint32_t peerLength, uint32_t remapped)
{
    if (net_ == nullptr || bp_ != nullptr)
        return kXip2OutOfState;
    Xip2BpStreamFd *bp = new Xip2BpStreamFd(this, channelId_, channelIdLength_, Port(), openFlags());
    if (bp == nullptr || bp->Error() != 0) {
        uint32_t e = bp == nullptr ? kXip2SystemError : (uint32_t)bp->Error();
        delete bp;
        return e;
    }
    bp_ = bp;
    OffLists(net_, PrioritySelect::kRead);
    OffLists(net_, PrioritySelect::kWrite);
    net_->ReplaceFd(socket);
    ioctl(socket, RTOS_FIONBIO, 1);
    memset(peer_, 0, sizeof peer_);
    memcpy(peer_, peer, peerLength < sizeof peer_ ? peerLength : sizeof peer_);
    peerLength_ = peerLength;
    queueLimit_ = 0;
    remapped_ = remapped;
    NextWrite(bp_);
    state = kXip2StWaitChannel;
    return 0;
}

uint32_t Xip2StreamEndpoint::Connect(x_conn_req_t *msg)
{
    if (bp_ != nullptr) {
        // The channel of the connection before is still open: the connect goes on once the
        // printer acknowledged the card's end of data on it.
        HoldForEohd(kXip2ConnReq, msg, sizeof *msg);
        flags_ |= kDelayed | kConsumed;
        return kXip2Ok;
    }
    ContinueConnect(msg);
    // The confirmation indication is the answer, once the connection and its channel are up.
    flags_ |= kDelayed | kConsumed;
    return kXip2Ok;
}

void Xip2StreamEndpoint::ContinueConnect(const x_conn_req_t *msg)
{
    if (queueLimit_ > 0) {
        // A listener that connects forgets its listen queue.
        ResetListenQueue();
        OffLists(net_, PrioritySelect::kRead);
        ReleaseAllInboundBuffers();
    }
    memset(peer_, 0, sizeof peer_);
    memcpy(peer_, msg->addr, msg->addrLength < sizeof peer_ ? msg->addrLength : sizeof peer_);
    peerLength_ = msg->addrLength;
    // A connection to the card itself; its web server's port is reached on the loopback.
    bool v6 = peerLength_ == 28;
    uint8_t a[32];
    memcpy(a, peer_, sizeof a);
    toSocket(a, peerLength_);
    uint32_t raw;
    memcpy(&raw, a + 4, 4);
    bool local = v6 ? isIpv6Loopback(a) || manager_->IsCurrentIp6Addr(a + 8)
                    : ipv4Of(a) == kLoopback || (raw != 0 && raw == manager_->CardAddress());
    if (local) {
        if (portOf(a) == kPortWeb) {
            setLoopback(a, v6);
            memcpy(peer_ + 4, a + 4, v6 ? 24 : 4);
        }
        RequestInboundBypassBuffers(kBypassBuffers);
    } else {
        RequestInboundBuffers(1, 1);
    }
    // The connection starts once the endpoint has its inbound buffers (the connect list).
    manager_->AddToConnectList(this);
    state = kXip2StOutConnect;
}

void Xip2StreamEndpoint::HoldForEohd(uint8_t code, const void *msg, size_t length)
{
    heldCode_ = code;
    memset(held_, 0, sizeof held_);
    if (msg != nullptr)
        memcpy(held_, msg, length < sizeof held_ ? length : sizeof held_);
    eohdWaits_ = 0;
    // The channel is read for the acknowledgement; the task goes on serving the others.
    NextRead(bp_);
    manager_->WaitForEohd(this);
}

void Xip2StreamEndpoint::ResumeHeld()
{
    uint8_t code = heldCode_;
    heldCode_ = 0;
    manager_->EndEohdWait(this);
    if (code == kXip2ConnReq)
        ContinueConnect((const x_conn_req_t *)held_);
    else if (code == kXip2UnbindReq)
        SendDelayedMessageWithError(DoUnbind());
}

void Xip2StreamEndpoint::EohdTimeout()
{
    if (heldCode_ == 0)
        return;
    xip2Log(XIP2_LOG_ERROR, __LINE__, "No EOHDAck, Xip2 protocol violation, endpoint %x\n", (unsigned)id);
    if (++eohdWaits_ < kEohdWaits) {
        manager_->WaitForEohd(this);
        return;
    }
    // The printer never acknowledged: the channel is given up.
    EndpointReset();
    ResumeHeld();
}

void Xip2StreamEndpoint::FinishConnect()
{
    uint32_t e = (uint32_t)net_->Connect(peer_, peerLength_);
    queueLimit_ = 0;
    if (e != 0) {
        DisconnectInd(e);
        return;
    }
    NextWrite(net_);
}

void Xip2StreamEndpoint::FailConnect() { DisconnectInd((uint32_t)-1); }

void Xip2StreamEndpoint::ConnectionConf()
{
    if (!net_->ConnectionIsEstablished()) {
        DisconnectInd((uint32_t)net_->Error());
        return;
    }
    Xip2BpStreamFd *bp = new Xip2BpStreamFd(this, channelId_, channelIdLength_, Port(), openFlags());
    if (bp == nullptr || bp->Error() != 0) {
        delete bp;
        DisconnectInd(kXip2Aborted);
        return;
    }
    bp_ = bp;
    // The token allotment becomes the full one.
    ReleaseAllInboundBuffers();
    RequestInboundBuffers();
    RequestOutboundBuffers();
    uint8_t b[sizeof(x_conf_ind_t)] = {};
    x_conf_ind_t *ind = (x_conf_ind_t *)b;
    ind->h.code = kXip2ConfInd;
    ind->h.owner = owner;
    ind->h.endpoint = id;
    ind->addrLength = manager_->PeripheralId() == 259 ? 8 : peerLength_;
    memcpy(ind->addr, peer_, sizeof ind->addr);
    KeepDelayed(b, sizeof b);
    NextWrite(bp_);
    state = kXip2StWaitChannel;
}

void Xip2StreamEndpoint::FinishBpOpen()
{
    if (bp_->IsConnected()) {
        SendDelayedMessageWithError(kXip2Ok);
        MakeReadyForData();
        return;
    }
    uint32_t error = (uint32_t)bp_->Error();
    if (delayed_ != nullptr && delayed_[0] == kXip2ConfInd) {
        // The connection's channel did not open: the printer is told by a disconnection.
        free(delayed_);
        delayed_ = nullptr;
        DisconnectInd(kXip2Aborted);
        return;
    }
    EndpointReset();
    SendDelayedMessageWithError(error != 0 ? error : kXip2Aborted);
}

void Xip2StreamEndpoint::MakeReadyForData()
{
    in_ = manager_->CreateStreamBuffer(XCStreamBuffer::kInboundCapacity);
    out_ = manager_->CreateStreamBuffer(XCStreamBuffer::kInboundCapacity);
    if (in_ != nullptr && bp_ != nullptr) {
        int largest = bp_->GetMaxDGWriteSize();
        in_->SetMaxWrite(largest > 0 ? (uint32_t)largest : 0);
    }
    // The port map record belongs to the listening endpoint.
    if (queueLimit_ == 0 && remapKey_ == 0)
        remapped_ = 0;
    if (in_ == nullptr || out_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        DisconnectInd(kXip2SystemError);
        return;
    }
    state = kXip2StDataXfer;
    NextRead(net_);
    NextRead(bp_);
    NextWrite(net_);
    NextWrite(bp_);
}

void Xip2StreamEndpoint::writeInbound()
{
    bp_->Write(in_);
    // The end of a burst is not held back in the channel.
    int waiting = 0;
    if (in_->Empty() && (ioctl(net_->Fd(), RTOS_FIONREAD, (int)(intptr_t)&waiting) != 0 || waiting == 0))
        ioctl(bp_->Fd(), cVudeFlush, 4);
}

void Xip2StreamEndpoint::SvcInbound()
{
    in_->SetCreditSize(inEntry_.CreditSize());
    int n = net_->Read(in_);
    if (n > 0) {
        writeInbound();
        return;
    }
    if (n == 0) {
        OrdrelInd();
        return;
    }
    int error = errnoGet();
    if (!Xip2ReadLater(error))
        DisconnectInd(RTOS_ECONNRESET);
    else if (error == RTOS_ENOBUFS)
        // The heap has no room for the bytes yet: a tick for the tasks that give it back
        // before the next try (the socket stays ready, so the loop would not wait).
        taskDelay(1);
}

void Xip2StreamEndpoint::SvcOutbound()
{
    if (out_->Empty()) {
        int n = bp_->Read(out_);
        if (n < 0 && isEohdAck(errnoGet()))
            eohdAcked_ = true;
        if (n <= 0)
            return;
    }
    int n = net_->Write(out_);
    if (n < 0 && errnoGet() == RTOS_EWOULDBLOCK)
        NextWrite(net_); // the rest goes when the socket has room
    else if (n < 0)
        DisconnectInd(RTOS_ECONNRESET);
}

void Xip2StreamEndpoint::OrdrelInd()
{
    in_->ClearAll();
    OffLists(net_, PrioritySelect::kRead);
    uint8_t b[sizeof(x_ordrel_req_t)] = {};
    x_ordrel_req_t *ind = (x_ordrel_req_t *)b;
    ind->h.code = kXip2OrdrelInd;
    ind->h.owner = owner;
    ind->h.endpoint = id;
    ind->jobId = (uint32_t)bp_->GetJobId();
    command_->TryToSendAsyncMessage(b, sizeof b);
    // The printer is told the end of the card's data once the inbound data has gone.
    flags_ |= kEohdPending;
    if (state & kXip2StCardReleased) {
        // Both released: the end of the card's data and its acknowledgement are served next.
        state = kXip2StIdle;
        NextRead(bp_);
    } else
        state |= kXip2StPeerReleased;
}

void Xip2StreamEndpoint::QuerySendEOHD()
{
    if ((flags_ & kEohdPending) == 0 || bp_ == nullptr || (in_ != nullptr && !in_->Empty()) ||
        !inEntry_.HasMinimumResources())
        return;
    flags_ &= ~kEohdPending;
    ioctl(bp_->Fd(), cVudeEoj, 0);
    OffLists(bp_, PrioritySelect::kWrite);
    ReleaseAllInboundBuffers();
}

int Xip2StreamEndpoint::EohdAck()
{
    OffLists(bp_, PrioritySelect::kRead);
    int n = out_ != nullptr ? bp_->Read(out_) : -1;
    if (n < 0 && isEohdAck(errnoGet())) {
        EndpointReset();
        if (heldCode_ != 0)
            ResumeHeld();
        return 0;
    }
    // Data after the release is dropped.
    if (out_ != nullptr)
        out_->ClearAll();
    return -1;
}

void Xip2StreamEndpoint::DisconnectInd(uint32_t reason)
{
    uint8_t b[sizeof(x_discon_ind_t)] = {};
    x_discon_ind_t *ind = (x_discon_ind_t *)b;
    ind->h.code = kXip2DisconInd;
    ind->h.owner = owner;
    ind->h.endpoint = id;
    ind->jobId = bp_ != nullptr ? (uint32_t)bp_->GetJobId() : 0;
    ind->reason = reason;
    EndpointReset();
    command_->TryToSendAsyncMessage(b, sizeof b);
}

void Xip2StreamEndpoint::EndpointReset()
{
    flags_ &= ~kEohdPending;
    eohdAcked_ = false;
    ReleaseAllInboundBuffers();
    ReleaseAllOutboundBuffers();
    delete bp_;
    bp_ = nullptr;
    delete in_;
    in_ = nullptr;
    delete out_;
    out_ = nullptr;
    net_->ClearEof();
    if (queueLimit_ > 0) {
        // Back to the listener: the connection is reset, the listener takes new ones.
        stream()->Disconnect();
        RequestInboundBuffers(1, 1);
        NextRead(net_);
        state = kXip2StListening;
    } else {
        OffLists(net_, PrioritySelect::kRead);
        OffLists(net_, PrioritySelect::kWrite);
        stream()->Disconnect();
        state = kXip2StIdle;
    }
}

uint32_t Xip2StreamEndpoint::Ordrel(x_ordrel_req_t *msg)
{
    state |= kXip2StLocalReleased;
    releaseJob_ = msg->jobId;
    // Answered once what the printer wrote before it has gone to the network.
    if (ShutdownOutbound() != 0)
        flags_ |= kDelayed;
    return kXip2Ok;
}

int Xip2StreamEndpoint::ShutdownOutbound()
{
    if ((state & kXip2StLocalReleased) == 0 || bp_ == nullptr)
        return -1;
    // The printer's data of the released job has all come (its end read from the channel)
    // and has all gone to the network.
    if (!bp_->Eof() || (uint32_t)bp_->GetPeripheralJobId() != releaseJob_)
        return -1;
    if (out_ != nullptr && !out_->Empty())
        return -1;
    if (!outEntry_.HasMinimumResources())
        return -1;
    net_->Ordrel();
    ReleaseAllOutboundBuffers();
    if ((state & kXip2StPeerReleased) == 0) {
        state = kXip2StCardReleased;
    } else if (eohdAcked_) {
        EndpointReset();
    } else {
        // Both sides released: the printer's acknowledgement of the card's end is awaited.
        state = kXip2StIdle;
        NextRead(bp_);
    }
    return 0;
}

uint32_t Xip2StreamEndpoint::Disconnect(x_discon_req_t *msg)
{
    if (state == kXip2StInConnect) {
        // A pending connection refused.
        for (int i = 0; i < kQueueMax; i++)
            if (queue_[i] != nullptr && sequence_[i] == msg->sequence) {
                delete queue_[i];
                queue_[i] = nullptr;
                if (--queued_ == 0)
                    state = kXip2StListening;
                return kXip2Ok;
            }
        return kXip2BadEndpoint;
    }
    msg->jobId = bp_ != nullptr ? (uint32_t)bp_->GetJobId() : 0;
    EndpointReset();
    return kXip2Ok;
}

uint32_t Xip2StreamEndpoint::Close()
{
    delete bp_;
    bp_ = nullptr;
    return Xip2Endpoint::Close();
}

void Xip2StreamEndpoint::ConnectionInd()
{
    uint8_t peer[32] = {};
    uint32_t length = sizeof peer;
    if (queued_ < queueLimit_ && !command_->HasRoom()) {
        // The printer cannot be told of it yet: the connection waits in the stack's queue, and
        // the listener is looked at again once the control channel's queue has room (in the
        // next round should no waiter be kept).
        if (!command_->WaitForRoom(id))
            NextRead(net_);
        return;
    }
    int fd = net_->Accept(peer, &length);
    if (fd <= 0)
        return;
    if (queued_ >= queueLimit_) {
        stream()->Abort(fd);
        return;
    }
    int slot = 0;
    while (queue_[slot] != nullptr)
        slot++;
    ListenQueueEntry *entry = new ListenQueueEntry(fd, peer, length);
    if (entry == nullptr) {
        stream()->Abort(fd);
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return;
    }
    queue_[slot] = entry;
    sequence_[slot] = nextSequence_++;
    if (nextSequence_ == 0)
        nextSequence_ = 1;
    queued_++;
    state = kXip2StInConnect;

    uint8_t b[sizeof(x_conn_ind_t)] = {};
    x_conn_ind_t *ind = (x_conn_ind_t *)b;
    ind->h.code = kXip2ConnInd;
    ind->h.owner = owner;
    ind->h.endpoint = id;
    ind->sequence = sequence_[slot];
    ind->addrLength = length;
    memcpy(ind->addr, peer, length);
    toMessage(ind->addr);
    if (command_->TryToSendAsyncMessage(b, sizeof b))
        return;
    // Not told, the printer could neither accept nor refuse it: the caller is reset.
    delete entry;
    queue_[slot] = nullptr;
    if (--queued_ == 0)
        state = kXip2StListening;
}

void Xip2StreamEndpoint::RoomAgain()
{
    if (net_ != nullptr && net_->Fd() > 0 && (state & (kXip2StListening | kXip2StInConnect)) != 0)
        NextRead(net_);
}

void Xip2StreamEndpoint::QueryExec()
{
    if (net_ == nullptr)
        return;
    if ((state & (kXip2StListening | kXip2StInConnect)) != 0) {
        if (net_->XReadIsSet())
            ConnectionInd();
        return;
    }
    if (state == kXip2StOutConnect) {
        if (net_->XWriteIsSet())
            ConnectionConf();
        return;
    }
    if (bp_ == nullptr)
        return;
    if (state == kXip2StWaitChannel) {
        if (bp_->XWriteIsSet())
            FinishBpOpen();
        return;
    }
    if (state == kXip2StIdle) {
        // Both released, the channel still open: the end of the card's data and its
        // acknowledgement.
        QuerySendEOHD();
        if (bp_->XReadIsSet())
            EohdAck();
        return;
    }
    if ((state & (kXip2StDataXfer | kXip2StPeerReleased | kXip2StCardReleased)) == 0 || in_ == nullptr)
        return;
    if ((state & kXip2StPeerReleased) == 0) {
        int netReadable = net_->XReadIsSet();
        if (bp_->XWriteIsSet()) {
            if (!in_->Empty()) {
                writeInbound();
            } else if (netReadable) {
                SvcInbound();
            }
        }
    }
    QuerySendEOHD();
    if (bp_ == nullptr || (state & (kXip2StCardReleased | kXip2StDataXfer)) != kXip2StDataXfer)
        return;
    int bpReadable = bp_->XReadIsSet();
    int netWritable = net_->XWriteIsSet();
    if (netWritable && (bpReadable || !out_->Empty()))
        SvcOutbound();
    if (netWritable && bp_ != nullptr)
        DistributeOutboundBuffers(bpReadable, 1);
    if ((state & kXip2StLocalReleased) != 0 && delayed_ != nullptr && ShutdownOutbound() == 0)
        SendDelayedMessageWithError(kXip2Ok);
}

int Xip2StreamEndpoint::Terminate() { return 1; }

namespace {
constexpr uint32_t kConnectionStates = kXip2StOutConnect | kXip2StDataXfer | kXip2StCardReleased | kXip2StPeerReleased;
constexpr uint32_t kSleepReason = 8;
} // namespace

void Xip2StreamEndpoint::SleepClose()
{
    if (net_ == nullptr)
        return;
    if (state & kXip2StListening) {
        OffLists(net_, PrioritySelect::kRead);
        net_->ReplaceFd(0);
    } else if (state & kConnectionStates) {
        OffLists(net_, PrioritySelect::kRead);
        OffLists(net_, PrioritySelect::kWrite);
        stream()->Abort();
    }
}

void Xip2StreamEndpoint::SleepResume()
{
    if (net_ == nullptr)
        return;
    if (state & kConnectionStates) {
        printf("XIP sending DISCONNECT IND on endpoint 0x%x\n", (unsigned)id);
        DisconnectInd(kSleepReason);
    } else if ((state & kXip2StListening) != 0 && net_->Fd() <= 0) {
        uint32_t none = 0;
        if (net_->Socket() != 0 || net_->Bind(nullptr, &none) != 0 || net_->Listen(queueLimit_) != 0) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Endpoint: %x  Unexpected state: %d", (unsigned)id, (int)state);
            return;
        }
        NextRead(net_);
    }
}

// ---------------------------------------------------------------- Xip2DgramEndpoint

Xip2DgramEndpoint::Xip2DgramEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport,
                                     uint8_t bit)
    : Xip2Endpoint(manager, command, transport, bit, kDgramPerCredit)
{
    manager_->CountDgram(-1);
}

Xip2DgramEndpoint::~Xip2DgramEndpoint()
{
    dropBuffers();
    manager_->CountDgram(1);
}

void Xip2DgramEndpoint::dropBuffers()
{
    delete in_;
    in_ = nullptr;
    delete out_;
    out_ = nullptr;
}

uint32_t Xip2DgramEndpoint::ContinueOpen(x_open_req_t *msg, size_t length)
{
    uint32_t status = Xip2Endpoint::ContinueOpen(msg, length);
    if (status != kXip2Ok)
        return status;
    net_ = new Xip2FpDgramFd(this, Family());
    if (net_ == nullptr || net_->Error() != 0) {
        flags_ |= kClosed;
        return net_ == nullptr ? kXip2SystemError : (uint32_t)net_->Error();
    }
    state = kXip2StUnbound;
    return kXip2Ok;
}

uint32_t Xip2DgramEndpoint::Bind(x_bind_req_t *msg)
{
    bindHandle_ = msg->handle;
    if (msg->queueLength != 0)
        return kXip2OutOfState;
    uint8_t a[32] = {};
    memcpy(a, msg->addr, msg->addrLength);
    uint32_t n = toSocket(a, msg->addrLength);
    if (portOf(a) == kPort137)
        setPort(a, kPort137Moved);
    localPort_ = portOf(a);
    if (Xip2DataManager::RegisteredPort(localPort_, kProtoUdp))
        return RTOS_EADDRNOTAVAIL;
    uint32_t e = (uint32_t)net_->Bind(a, &n);
    if (e != 0)
        return e;
    RequestInboundBuffers();
    // The data channel; the answer waits until it is open.
    bp_ = new Xip2BpDgramFd(this, channelId_, channelIdLength_, Port(), openFlags());
    if (bp_ == nullptr || bp_->Error() != 0) {
        e = bp_ == nullptr ? kXip2SystemError : (uint32_t)bp_->Error();
        delete bp_;
        bp_ = nullptr;
        net_->Unbind();
        return e;
    }
    // An unspecified IPv4 address is answered with the card's.
    if (n == 16 && (kind & kXip2BitIpx) == 0) {
        uint32_t ip;
        memcpy(&ip, a + 4, 4);
        if (ip == 0)
            ip = manager_->CardAddress();
        memcpy(a + 4, &ip, 4);
    }
    memset(msg->addr, 0, sizeof msg->addr);
    memcpy(msg->addr, a, n);
    toMessage(msg->addr);
    msg->addrLength = n;
    NextWrite(bp_);
    state = kXip2StWaitChannel;
    flags_ |= kDelayed;
    return kXip2Ok;
}

uint32_t Xip2DgramEndpoint::GetInfo(x_info_ack_t *msg)
{
    Xip2Endpoint::GetInfo(msg);
    msg->words[0] = 1460;
    msg->words[6] = 1460;
    msg->words[7] = 3;
    return kXip2Ok;
}

uint32_t Xip2DgramEndpoint::Unbind()
{
    delete bp_;
    bp_ = nullptr;
    state = kXip2StUnbound;
    flags_ = 0;
    dropBuffers();
    ReleaseAllInboundBuffers();
    return (uint32_t)net_->Unbind();
}

void Xip2DgramEndpoint::MakeReadyForData()
{
    in_ = manager_->CreateDgramBuffer(0);
    out_ = manager_->CreateDgramBuffer(0);
    if (in_ == nullptr || out_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        dropBuffers();
        return;
    }
    int largest = bp_->GetMaxDGWriteSize();
    in_->SetMaxWrite(largest > 0 ? (uint32_t)largest : 0);
    state = kXip2StIdle;
    NextRead(net_);
    NextRead(bp_);
    NextWrite(net_);
    NextWrite(bp_);
}

void Xip2DgramEndpoint::SvcInbound()
{
    int n = net_->Read(in_);
    if (n < 1)
        return;
    in_->SetInHeader(owner, id, bindHandle_);
    bp_->Write(in_);
}

void Xip2DgramEndpoint::SvcOutbound()
{
    int n = bp_->Read(out_);
    if (n < 0 || out_->Empty() || out_->MoreFlag())
        return;
    net_->Write(out_);
}

void Xip2DgramEndpoint::QueryExec()
{
    if (bp_ == nullptr || net_ == nullptr)
        return;
    int bpWritable = bp_->XWriteIsSet();
    if (state == kXip2StWaitChannel) {
        if (bpWritable)
            FinishBpOpen();
        return;
    }
    if (in_ == nullptr || out_ == nullptr)
        return;
    int netReadable = net_->XReadIsSet();
    if (bpWritable) {
        if (!in_->Empty())
            bp_->Write(in_);
        else if (netReadable)
            SvcInbound();
    }
    int bpReadable = bp_->XReadIsSet();
    int netWritable = net_->XWriteIsSet();
    if (netWritable && bpReadable)
        SvcOutbound();
}

// ---------------------------------------------------------------- Xip2IPXDgramEndpoint

Xip2IPXDgramEndpoint::Xip2IPXDgramEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport,
                                           uint8_t bit)
    : Xip2DgramEndpoint(manager, command, transport, bit)
{}

uint32_t Xip2IPXDgramEndpoint::GetInfo(x_info_ack_t *msg)
{
    Xip2DgramEndpoint::GetInfo(msg);
    msg->words[4] = 16; // address size
    msg->words[10] = 6; // the IPX family of the message form
    return kXip2Ok;
}

uint32_t Xip2IPXDgramEndpoint::toSocket(uint8_t *address, uint32_t length)
{
    // The 16 address bytes move behind the length and family bytes.
    if (length == 0)
        memset(address, 0, 16);
    memmove(address + 2, address, 14);
    address[0] = 16;
    address[1] = RTOS_AF_IPX;
    return 16;
}

void Xip2IPXDgramEndpoint::toMessage(uint8_t *address)
{
    memmove(address, address + 2, 14);
    memset(address + 14, 0, 18);
}

void Xip2IPXDgramEndpoint::MakeReadyForData()
{
    Xip2DgramEndpoint::MakeReadyForData();
    if (in_ != nullptr)
        in_->SetIpx(true);
    if (out_ != nullptr)
        out_->SetIpx(true);
}

// ---------------------------------------------------------------- Xip2CommandEndpoint

Xip2CommandEndpoint::Xip2CommandEndpoint(Xip2DataManager *manager, uint32_t port)
    : Xip2Endpoint(manager, this, 0, 0, kDgramPerCredit), port_(port)
{
    command = true;
}

Xip2CommandEndpoint::~Xip2CommandEndpoint()
{
    dropPending();
    while (head_ != nullptr) {
        Outgoing *o = head_;
        head_ = o->next;
        free(o);
    }
    if (controlFd_ >= 0)
        close(controlFd_);
}

int Xip2CommandEndpoint::Open()
{
    char name[40];
    snprintf(name, sizeof name, XIP2_CONTROL_CHANNEL, (unsigned)port_);
    controlFd_ = open(name, O_RDWR, 0);
    if (controlFd_ < 0)
        return -1;
    int largest = ioctl(controlFd_, cVudeDgMaxRead, 0);
    readSize_ = largest >= (int)sizeof(x_new_state_ind_t) && largest <= 8192 ? (size_t)largest : 8192;
    largest = ioctl(controlFd_, cVudeDgMaxWrite, 0);
    writeSize_ = largest >= (int)sizeof(x_new_state_ind_t) && largest <= 8192 ? (size_t)largest : 8192;
    return 0;
}

int Xip2CommandEndpoint::Ioctl(int code, void *argument)
{
    return controlFd_ >= 0 ? ioctl(controlFd_, code, (int)(intptr_t)argument) : -1;
}

bool Xip2CommandEndpoint::TryToSendAsyncMessage(const uint8_t *msg, size_t length)
{
    Outgoing *o = queued_ < kMaxQueued ? (Outgoing *)malloc(sizeof(Outgoing) + length) : nullptr;
    if (o == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control Async Write failed: %x %d\n", (unsigned)controlFd_, 12);
        return false;
    }
    memcpy(o->bytes, msg, length);
    size_t n = Xip2MsgOutbound(o->bytes, length);
    if (n == 0) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control Async Write failed: %x %d\n", (unsigned)controlFd_, 22);
        free(o);
        return false;
    }
    o->next = nullptr;
    o->length = n;
    if (tail_ != nullptr)
        tail_->next = o;
    else
        head_ = o;
    tail_ = o;
    queued_++;
    return true;
}

bool Xip2CommandEndpoint::WaitForRoom(uint32_t endpoint)
{
    for (int i = 0; i < roomWaiterCount_; i++)
        if (roomWaiters_[i] == endpoint)
            return true;
    if (roomWaiterCount_ == kMaxRoomWaiters)
        return false;
    roomWaiters_[roomWaiterCount_++] = endpoint;
    return true;
}

int Xip2CommandEndpoint::TakeRoomWaiters(uint32_t *ids, int max)
{
    int n = roomWaiterCount_ < max ? roomWaiterCount_ : max;
    memcpy(ids, roomWaiters_, n * sizeof *ids);
    memmove(roomWaiters_, roomWaiters_ + n, (roomWaiterCount_ - n) * sizeof *ids);
    roomWaiterCount_ -= n;
    return n;
}

void Xip2CommandEndpoint::QueueAnswer(const uint8_t *msg, size_t length)
{
    Outgoing *o = queued_ < kMaxQueued ? (Outgoing *)malloc(sizeof(Outgoing) + length) : nullptr;
    if (o == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control BP Write failed: %x %d\n", (unsigned)controlFd_, 12);
        return;
    }
    memcpy(o->bytes, msg, length);
    o->next = nullptr;
    o->length = length;
    if (tail_ != nullptr)
        tail_->next = o;
    else
        head_ = o;
    tail_ = o;
    queued_++;
}

void Xip2CommandEndpoint::SendAsyncMessage()
{
    Outgoing *o = head_;
    if (o == nullptr)
        return;
    head_ = o->next;
    if (head_ == nullptr)
        tail_ = nullptr;
    queued_--;
    if (write(controlFd_, (const char *)o->bytes, o->length) != (int)o->length)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control Async Write failed: %x %d\n", (unsigned)controlFd_, errnoGet());
    free(o);
}

// ---- the command endpoint's own datagram socket

void Xip2CommandEndpoint::dropPending()
{
    free(pending_);
    pending_ = nullptr;
    pendingLength_ = 0;
    pendingAddressLength_ = 0;
}

uint32_t Xip2CommandEndpoint::OpenOwnSocket(x_open_req_t *msg, uint8_t bit, int family)
{
    if (net_ != nullptr)
        return kXip2CannotOpen; // the one socket is in use
    Xip2FpDgramFd *fd = new Xip2FpDgramFd(this, family);
    if (fd == nullptr || fd->Error() != 0) {
        uint32_t e = fd == nullptr ? kXip2SystemError : (uint32_t)fd->Error();
        delete fd;
        return e;
    }
    // Read only when the select found a datagram, never waiting.
    ioctl(fd->Fd(), RTOS_FIONBIO, 1);
    net_ = fd;
    kind = bit;
    owner = msg->h.owner;
    msg->h.endpoint = id;
    state = kXip2StUnbound;
    return kXip2Ok;
}

uint32_t Xip2CommandEndpoint::Bind(x_bind_req_t *msg)
{
    if (net_ == nullptr)
        return kXip2NotSupported;
    if (msg->queueLength != 0)
        return kXip2OutOfState;
    bindHandle_ = msg->handle;
    uint8_t a[32] = {};
    memcpy(a, msg->addr, msg->addrLength);
    uint32_t n = toSocket(a, msg->addrLength);
    if (Xip2DataManager::RegisteredPort(portOf(a), kProtoUdp))
        return RTOS_EADDRNOTAVAIL;
    uint32_t e = (uint32_t)net_->Bind(a, &n);
    if (e != 0)
        return e;
    RequestInboundBuffers();
    memset(msg->addr, 0, sizeof msg->addr);
    memcpy(msg->addr, a, n);
    toMessage(msg->addr);
    msg->addrLength = n;
    state = kXip2StIdle;
    NextRead(net_);
    return kXip2Ok;
}

uint32_t Xip2CommandEndpoint::Unbind()
{
    if (net_ == nullptr)
        return kXip2Ok;
    dropPending();
    ReleaseAllInboundBuffers();
    state = kXip2StUnbound;
    return (uint32_t)net_->Unbind();
}

uint32_t Xip2CommandEndpoint::Close()
{
    dropPending();
    ReleaseAllInboundBuffers();
    delete net_;
    net_ = nullptr;
    kind = 0;
    state = kXip2StCreated;
    return kXip2Ok;
}

void Xip2CommandEndpoint::QueryExec()
{
    if (net_ == nullptr || state != kXip2StIdle || !net_->XReadIsSet())
        return;
    Xip2FpDgramFd *fd = static_cast<Xip2FpDgramFd *>(net_);
    uint8_t *msg = (uint8_t *)malloc(writeSize_);
    uint8_t *data = (uint8_t *)malloc(kMaxDatagram);
    if (msg == nullptr || data == nullptr) {
        free(msg);
        free(data);
        return;
    }
    struct rtos_sockaddr_storage from;
    uint32_t fromLength = sizeof from;
    int n = fd->RecvFrom(data, kMaxDatagram, (uint8_t *)&from, &fromLength);
    // Pieces of the channel's largest write: header, the sender's address, the data.
    uint8_t address[32] = {};
    uint32_t addressLength = fromLength <= 28 ? (uint32_t)fromLength : 28;
    memcpy(address, &from, addressLength);
    toMessage(address);
    size_t room = writeSize_ > 28 + addressLength ? writeSize_ - 28 - addressLength : 0;
    for (int at = 0; n >= 0 && room > 0;) {
        uint32_t piece = (uint32_t)((size_t)(n - at) < room ? (size_t)(n - at) : room);
        uint32_t more = at + (int)piece < n ? 1 : 0;
        memset(msg, 0, 28);
        msg[0] = kXip2UnitdataIn;
        uint32_t words[7] = {owner, id, bindHandle_, more, addressLength, piece, 0};
        memcpy(msg + 4, words, 24);
        memcpy(msg + 28, address, addressLength);
        memcpy(msg + 28 + addressLength, data + at, piece);
        TryToSendAsyncMessage(msg, 28 + addressLength + piece);
        at += (int)piece;
        if (!more)
            break;
    }
    free(msg);
    free(data);
}

void Xip2CommandEndpoint::DatagramOut(const uint8_t *msg, size_t length)
{
    if (net_ == nullptr || state != kXip2StIdle || length < 28)
        return;
    uint32_t more, addressLength, dataLength;
    memcpy(&more, msg + 16, 4);
    memcpy(&addressLength, msg + 20, 4);
    memcpy(&dataLength, msg + 24, 4);
    if (pending_ == nullptr) {
        pendingAddressLength_ = addressLength <= sizeof pendingAddress_ ? addressLength : sizeof pendingAddress_;
        memset(pendingAddress_, 0, sizeof pendingAddress_);
        memcpy(pendingAddress_, msg + 28, pendingAddressLength_);
    }
    // The intake has checked the address and the data against the datagram.
    if (pendingLength_ + dataLength > kMaxDatagram) {
        dropPending();
        return;
    }
    uint8_t *grown = (uint8_t *)realloc(pending_, pendingLength_ + dataLength + 1);
    if (grown == nullptr) {
        dropPending();
        return;
    }
    pending_ = grown;
    memcpy(pending_ + pendingLength_, msg + 28 + addressLength, dataLength);
    pendingLength_ += dataLength;
    if (more != 0)
        return;
    uint8_t to[32];
    memcpy(to, pendingAddress_, sizeof to);
    uint32_t n = toSocket(to, pendingAddressLength_);
    Xip2FpFd *fd = static_cast<Xip2FpFd *>(net_);
    if (rtosSendto(fd->Fd(), pending_, pendingLength_, 0, (struct rtos_sockaddr *)to, n) < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control Async Write failed: %x %d\n", (unsigned)fd->Fd(), errnoGet());
    dropPending();
}
