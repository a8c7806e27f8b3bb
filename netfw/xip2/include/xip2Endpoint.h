/*
 * The offloaded endpoints: one transport endpoint the printer owns and the card runs, a real
 * socket on the card (the network descriptor) paired with a backplane data channel (the
 * backplane descriptor) and two relay buffers. The printer drives it with the requests that
 * arrive on its port's command endpoint; the endpoint answers them and sends indications of
 * its own through the command endpoint's queue.
 *
 * Xip2StreamEndpoint serves TCP (transports 6, 4106, 9001): bind (remapped to a loopback port
 * when a card service holds the port), listening with its listen queue, connection
 * indications, accept (on itself or on another endpoint), connect, the data relay, releases,
 * close. Xip2DgramEndpoint serves UDP (17, 4117, 9002): bind with its
 * datagram channel, and every datagram both ways as unit data; Xip2IPXDgramEndpoint the same
 * for IPX (1000) with IPX addresses. Xip2CommandEndpoint
 * is the card's end of a port's control channel: it holds the channel and writes the answers
 * and indications of every endpoint of the port in order.
 *
 * Handlers take the request in host order (the answer is built over it in place) and answer
 * the offload's status. Every endpoint runs on the manager's task; nothing is locked.
 */
#ifndef XIP2_ENDPOINT_H
#define XIP2_ENDPOINT_H

#include <stddef.h>
#include <stdint.h>

#include "xip2BufMgr.h"
#include "xip2FpFd.h"
#include "xip2Msg.h"
#include "xip2Port.h"

class Xip2DataManager;
class Xip2CommandEndpoint;
class Xip2BpFd;
class XBuffer;

class Xip2Endpoint : public Xip2Addressable, public Xip2FdOwner {
public:
    // The endpoint's flags.
    enum : uint16_t {
        kDelayed = 0x0001, // the answer of the request being handled comes later
        kOwnAnswer = 0x0002, // the handler built the answer itself
        kClosed = 0x0004, // deleted after the handler
        kBypass = 0x0008, // the endpoint talks to an address of the card itself
        kSendNow = 0x0010, // with kDelayed: sent at once with the handler's status
        kConsumed = 0x0020, // with kDelayed: nothing is sent now
        kEohdPending = 0x0040, // the end of the card's data goes once the inbound data has
    };

    // perCredit: the buffers a credit of the endpoint's two buffer-manager entries.
    Xip2Endpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport, uint8_t bit,
                 int perCredit);
    ~Xip2Endpoint() override;
    Xip2Endpoint(const Xip2Endpoint &) = delete;
    Xip2Endpoint &operator=(const Xip2Endpoint &) = delete;

    Xip2DataManager *Manager() const { return manager_; }
    Xip2CommandEndpoint *Command() const { return command_; }
    uint32_t Transport() const { return transport_; }
    uint16_t Flags() const { return flags_; }
    void SetFlags(uint16_t f) { flags_ |= f; }
    // Takes the flags the dispatcher acts on and clears them.
    uint16_t TakeFlags(uint16_t mask);
    Xip2Fd *NetFd() const { return net_; }
    Xip2BpFd *BpFd() const { return bp_; }
    virtual uint32_t Port();
    // The address family of the transport (2 or 28).
    int Family() const;

    // ---- the request handlers
    // The rest of an open once the endpoint exists: the channel id, the network descriptor.
    virtual uint32_t ContinueOpen(x_open_req_t *msg, size_t length);
    virtual uint32_t Bind(x_bind_req_t *msg) = 0;
    virtual uint32_t GetInfo(x_info_ack_t *msg);
    virtual uint32_t Unbind() = 0;
    virtual uint32_t Close();
    // A request this kind of endpoint does not serve.
    virtual uint32_t Connect(x_conn_req_t *) { return kXip2NotSupported; }
    virtual uint32_t Accept(x_accept_req_t *) { return kXip2NotSupported; }
    virtual uint32_t Ordrel(x_ordrel_req_t *) { return kXip2NotSupported; }
    virtual uint32_t Disconnect(x_discon_req_t *) { return kXip2NotSupported; }

    // Keeps the request (in host order, its code already the answer's) as the delayed answer.
    void KeepDelayed(const uint8_t *msg, size_t length);
    // Sends the delayed answer with a status (translated by the error map).
    void SendDelayedMessageWithError(uint32_t status);

    // The service of one round, for each of its descriptors the select looked at.
    virtual void QueryExec() = 0;
    // The backplane port goes down: 0 when the endpoint must first finish with the printer,
    // else it may be deleted at once.
    virtual int Terminate() { return 1; }
    // From the connect list: the connection starts now that the inbound buffers are there, or
    // fails because they did not come in time.
    virtual void FinishConnect() {}
    virtual void FailConnect() {}
    // The control channel's queue has room again after the endpoint waited for it.
    virtual void RoomAgain() {}
    // Asks the inbound manager to free buffers for an endpoint that waits for them.
    void PreventDeadlock();

    // ---- Xip2FdOwner
    PrioritySelect &Select() override;
    void NextRead(Xip2Fd *fd) override;
    void NextWrite(Xip2Fd *fd) override;
    void OffCurrent(Xip2Fd *fd, int direction) override;
    void OffLists(Xip2Fd *fd, int direction) override;
    bool HasEnoughInboundBuffers() override;
    bool HasEnoughOutboundBuffers() override;
    bool HasListenQueue() override { return false; }
    int RequestSORcvBuf(int) override { return 0; }
    // The outbound allotment (with a data channel only): the channel's credits and the
    // socket's send window follow it.
    void RequestOutboundBuffers() override;

    // The endpoint's entries in the manager's inbound and outbound buffer managers.
    DisableBufferManagerPriorityListEntry &InboundEntry() { return inEntry_; }
    const DisableBufferManagerPriorityListEntry &InboundEntry() const { return inEntry_; }
    const ReverseBufferManagerPriorityListEntry &OutboundEntry() const { return outEntry_; }

protected:
    // The backplane channel is writable in state 0x1000: the delayed answer goes out, or the
    // channel's error with it.
    virtual void FinishBpOpen();
    virtual void MakeReadyForData() {}
    // The inbound allotment in full, or n buffers with a credit size of their own (1 and 1:
    // the token allotment of an endpoint that waits for data); the socket's receive window
    // follows it.
    void RequestInboundBuffers();
    void RequestInboundBuffers(int n, int creditSize);
    // The fixed allotment of an endpoint whose peer is the card itself.
    void RequestInboundBypassBuffers(int n);
    // The first time only: the by-pass window, a socket send buffer of 65536 bytes.
    void ResetWindow4Bypass();
    void GiveInboundBuffersFromThisTo(Xip2Endpoint *to, int n);
    void ReleaseInboundBuffers(int n);
    void ReleaseAllInboundBuffers();
    void ReleaseAllOutboundBuffers();
    // The inbound credits to the socket's receive buffer.
    void SetFpRcvWindow();
    // The outbound credits to the channel (what the printer may send) and the window to the
    // socket's send buffer.
    void SetOutboundSizes();
    void SetFpSndWindow();
    // One round of the outbound distribution: high while both descriptors are above the
    // select's last level.
    void DistributeOutboundBuffers(int bpReadable, int ok);
    // The address of a message (host-order family) in the socket form and back.
    virtual uint32_t toSocket(uint8_t *address, uint32_t length);
    virtual void toMessage(uint8_t *address);
    // The channels' open flags of the manager's buffer factory.
    int openFlags() const;
    bool bypassWindow_ = false;

    Xip2DataManager *manager_;
    Xip2CommandEndpoint *command_;
    uint32_t transport_;
    uint32_t bindHandle_ = 0;
    uint16_t flags_ = 0;
    uint16_t localPort_ = 0;
    // The printer's channel id (the open's option, big-endian bytes).
    uint8_t channelId_[4] = {};
    int channelIdLength_ = 0;
    bool channelIdHeld_ = false;
    Xip2Fd *net_ = nullptr;
    Xip2BpFd *bp_ = nullptr;
    uint8_t *delayed_ = nullptr;
    size_t delayedLength_ = 0;
    DisableBufferManagerPriorityListEntry inEntry_;
    ReverseBufferManagerPriorityListEntry outEntry_;
};

// A TCP endpoint: bind (listening with a queue), connection indications, close.
class Xip2StreamEndpoint : public Xip2Endpoint {
public:
    Xip2StreamEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport, uint8_t bit);
    ~Xip2StreamEndpoint() override;
    uint32_t ContinueOpen(x_open_req_t *msg, size_t length) override;
    uint32_t Bind(x_bind_req_t *msg) override;
    uint32_t GetInfo(x_info_ack_t *msg) override;
    uint32_t Unbind() override;
    uint32_t Accept(x_accept_req_t *msg) override;
    uint32_t Connect(x_conn_req_t *msg) override;
    uint32_t Ordrel(x_ordrel_req_t *msg) override;
    uint32_t Disconnect(x_discon_req_t *msg) override;
    uint32_t Close() override;
    void QueryExec() override;
    bool HasListenQueue() override { return queueLimit_ > 0; }
    int Terminate() override;
    void FinishConnect() override;
    void FailConnect() override;
    // A listener whose connection waited in the stack's queue looks at it again.
    void RoomAgain() override;
    // The card goes to sleep: a listening socket is closed, a connection aborted; after it
    // (SleepResume) the connection is told to the printer as disconnected (8) and the
    // listener gets a new socket bound and listening as before.
    void SleepClose();
    void SleepResume();
    int QueueSize() const { return queued_; }
    // Accept on another endpoint: this one (unbound or idle) takes the accepted socket and its
    // peer; the answer is the data channel's error (0 when it opened).
    uint32_t AcceptClient(int socket, const uint8_t *peer, uint32_t peerLength, uint32_t remapped);
    // The remapped port of the bind (0: none; 0x10000000 set for IPv6).
    uint32_t RemappedPort() const { return remapped_; }
    // A connect or unbind waits for the printer's acknowledgement of the card's end of data on
    // the channel still open: one wait has passed without it (the third resets the endpoint
    // and the request goes on).
    void EohdTimeout();
    bool HoldsForEohd() const { return heldCode_ != 0; }
    static constexpr int kEohdWaits = 3;

protected:
    void FinishBpOpen() override;
    void MakeReadyForData() override;

private:
    void ConnectionInd();
    // The outgoing connection became writable: established, its data channel is opened.
    void ConnectionConf();
    void ResetListenQueue();
    // The data relay of a connection: the network to the printer and back.
    void SvcInbound();
    // The inbound buffer to the channel; flushed at the end of a burst.
    void writeInbound();
    void SvcOutbound();
    // The peer released its side: the printer is told.
    void OrdrelInd();
    // The connection failed: the printer is told with the reason, the endpoint is idle.
    void DisconnectInd(uint32_t reason);
    // The connection is over: the channel and buffers go, the endpoint listens again (or is
    // idle).
    void EndpointReset();
    // The peer released: once the inbound data has gone, the end of the card's data on the
    // channel (the printer acknowledges it).
    void QuerySendEOHD();
    // Reads the channel for that acknowledgement: 0 (the endpoint reset) or -1.
    int EohdAck();
    bool eohdAcked_ = false;
    // The bind's port remapping: the loopback ports from 8000 on; 0 or the stack's error.
    uint32_t DoPortRemapping(uint8_t *address, uint32_t length);
    void forgetPortMap();
    uint32_t remapped_ = 0;
    uint32_t remapKey_ = 0;
    // The rest of a connect once no channel is open any more.
    void ContinueConnect(const x_conn_req_t *msg);
    uint32_t DoUnbind();
    // The request held while the channel's acknowledgement is awaited.
    void HoldForEohd(uint8_t code, const void *msg, size_t length);
    void ResumeHeld();
    uint8_t held_[sizeof(x_conn_req_t)] = {};
    uint8_t heldCode_ = 0;
    int eohdWaits_ = 0;
    // The printer released: done (0) once the channel has delivered the end of the printer's
    // data for the release's job id and all of it has gone to the network; else -1.
    int ShutdownOutbound();
    uint32_t releaseJob_ = 0;
    XBuffer *in_ = nullptr;
    XBuffer *out_ = nullptr;
    Xip2FpStreamFd *stream() const { return (Xip2FpStreamFd *)net_; }
    // The pending connections, by sequence number.
    static constexpr int kQueueMax = 16;
    ListenQueueEntry *queue_[kQueueMax] = {};
    uint32_t sequence_[kQueueMax] = {};
    int queued_ = 0;
    int queueLimit_ = 0;
    uint32_t nextSequence_ = 1;
    uint8_t peer_[32] = {};
    uint32_t peerLength_ = 0;
};

// A UDP endpoint: bound with its datagram channel, every datagram relayed both ways.
class Xip2DgramEndpoint : public Xip2Endpoint {
public:
    Xip2DgramEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport, uint8_t bit);
    ~Xip2DgramEndpoint() override;
    uint32_t ContinueOpen(x_open_req_t *msg, size_t length) override;
    uint32_t Bind(x_bind_req_t *msg) override;
    uint32_t GetInfo(x_info_ack_t *msg) override;
    uint32_t Unbind() override;
    void QueryExec() override;
    int RequestSORcvBuf(int) override { return 0; }

protected:
    void MakeReadyForData() override;
    XBuffer *in_ = nullptr;
    XBuffer *out_ = nullptr;

private:
    // A datagram from the network to the printer; one from the printer (a piece of it) to the
    // network.
    void SvcInbound();
    void SvcOutbound();
    void dropBuffers();
};

// An IPX endpoint: a datagram endpoint whose addresses are the 16 IPX address bytes alone
// (network, node, socket), on a socket of family 23.
class Xip2IPXDgramEndpoint : public Xip2DgramEndpoint {
public:
    Xip2IPXDgramEndpoint(Xip2DataManager *manager, Xip2CommandEndpoint *command, uint32_t transport, uint8_t bit);
    uint32_t GetInfo(x_info_ack_t *msg) override;

protected:
    void MakeReadyForData() override;
    uint32_t toSocket(uint8_t *address, uint32_t length) override;
    void toMessage(uint8_t *address) override;
};

// The card's end of a port's control channel.
class Xip2CommandEndpoint : public Xip2Endpoint {
public:
    Xip2CommandEndpoint(Xip2DataManager *manager, uint32_t port);
    ~Xip2CommandEndpoint() override;
    // Opens the control channel: 0, or -1 (errno kept).
    int Open();
    int ControlFd() const { return controlFd_; }
    uint32_t Port() override { return port_; }
    // A control code on the control channel.
    int Ioctl(int code, void *argument);
    // Queues a message (host order) for the channel; written in order once it is writable.
    // False when it was not queued (no room, no memory, a message the channel cannot carry).
    bool TryToSendAsyncMessage(const uint8_t *msg, size_t length);
    // Queues an answer already in the channel's byte order.
    void QueueAnswer(const uint8_t *msg, size_t length);
    // Writes the first queued message.
    void SendAsyncMessage();
    bool HasQueued() const { return head_ != nullptr; }
    // Whether another message fits in the queue.
    bool HasRoom() const { return queued_ < kMaxQueued; }
    // An endpoint waits for room in the queue, told by RoomAgain once some is free; false
    // when no more waiters are kept.
    bool WaitForRoom(uint32_t endpoint);
    // The endpoints waiting for room, taken (at most max ids); their number.
    int TakeRoomWaiters(uint32_t *ids, int max);
    // As many as the stream endpoints a port has.
    static constexpr int kMaxRoomWaiters = 64;
    // The command endpoint's own datagram socket, opened by an open without a channel id:
    // bound, its datagrams relayed as unit data on the control channel. One at most.
    uint32_t OpenOwnSocket(x_open_req_t *msg, uint8_t bit, int family);
    bool HasOwnSocket() const { return net_ != nullptr; }
    uint32_t Bind(x_bind_req_t *msg) override;
    uint32_t Unbind() override;
    // Closes its own socket; the command endpoint stays.
    uint32_t Close() override;
    // A datagram from the network on its own socket, as unit data to the printer.
    void QueryExec() override;
    // A unit-data piece from the printer (host order); the last piece sends the datagram.
    void DatagramOut(const uint8_t *msg, size_t length);
    // The largest datagram a read of the channel delivers.
    size_t ReadSize() const { return readSize_; }
    // The largest datagram a write of the channel takes.
    size_t WriteSize() const { return writeSize_; }

private:
    struct Outgoing {
        Outgoing *next;
        size_t length;
        uint8_t bytes[1];
    };
    // Messages a port holds for the printer at most (the printer lends the credits).
    static constexpr int kMaxQueued = 64;
    uint32_t port_;
    int controlFd_ = -1;
    size_t readSize_ = 8192;
    size_t writeSize_ = 8192;
    // The pieces of the printer's datagram on its own socket, and the first piece's address.
    uint8_t *pending_ = nullptr;
    size_t pendingLength_ = 0;
    uint8_t pendingAddress_[32] = {};
    uint32_t pendingAddressLength_ = 0;
    void dropPending();
    Outgoing *head_ = nullptr;
    Outgoing *tail_ = nullptr;
    int queued_ = 0;
    uint32_t roomWaiters_[kMaxRoomWaiters] = {};
    int roomWaiterCount_ = 0;
};

#endif
