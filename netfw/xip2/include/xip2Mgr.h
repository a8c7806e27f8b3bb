/*
 * The socket offload manager: one object run by the task "tXip2Task". It brings the control
 * channel of backplane port 0 up while the backplane state `cKeyBpState` is 4, tells the
 * formatter which protocol families are usable (new-state indications, acknowledged by its
 * new-state responses), follows the card's IPv4 and IPv6 stack states through "/dev/nm" and
 * answers the formatter's requests on the control channel, all from one select loop over the
 * priority select.
 *
 * An open request makes a stream or datagram endpoint (xip2Endpoint.h) and the manager then
 * serves the endpoint's descriptors from the same loop: each descriptor that an endpoint arms
 * in the next read or write list takes part in the next cycle's select, and every endpoint
 * whose descriptor the select looked at runs its service once per cycle.
 *
 * The card's start runs it (`xip2TaskStart`, in the module activate table); tests spawn it
 * with xip2SpawnTask. The task counts itself among the watchers the card's stop waits for.
 */
#ifndef XIP2_MGR_H
#define XIP2_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "prioritySelect.h"
#include "vslMap.h"
#include "xip2BufMgr.h"
#include "xip2Port.h"

class Xip2Endpoint;
class Xip2StreamEndpoint;
class XBuffer;
class Xip2CommandEndpoint;
class Xip2Fd;
class Xip2AsyncMsgPipe;

class Xip2DataManager : public Xip2RequestSink {
public:
    static constexpr const char *kSelectConfig = "0 0 0 0 100000;1 2 2 0 1;4 2 2 0 1;7 2 20 0 1;15 2 2 2 0";
    static constexpr int kMaxFiles = 1000;
    // The delay between the IPv4 address read and the indication of IPv4 up, in seconds.
    static constexpr int kIpUpDelay = 5;
    // Endpoints of each kind at most.
    static constexpr int kMaxStream = 64;
    static constexpr int kMaxDgram = 64;

    explicit Xip2DataManager(int zeroCopy);
    ~Xip2DataManager() override;
    Xip2DataManager(const Xip2DataManager &) = delete;
    Xip2DataManager &operator=(const Xip2DataManager &) = delete;

    // 0, or -1 when the notification device could not be opened.
    int Xip2Init();
    // Serves until a select fails, nothing is left to select on, or a shutdown ended it.
    void ServiceLoop();
    // The task's body: the manager built, initialised, served, deleted.
    static int Xip2Task(int zeroCopy, int, int, int, int, int, int, int, int, int);

    // ---- the command endpoint's requests (Xip2RequestSink)
    uint32_t Handle(const Xip2MsgEntry *entry, Xip2Addressable *endpoint, uint8_t *msg, size_t length,
                    bool *pending) override;
    void NewStateResponse(const x_new_state_res_t *res) override;
    void DatagramOut(uint8_t *msg, size_t length) override;

    // ---- what the endpoints use
    PrioritySelect &Select() { return select_; }
    // The relay's buffer managers: inbound (network to printer, fixed allotments) and
    // outbound (printer to network, by priority).
    DisableBufferManager &Inbound() { return inbound_; }
    ReverseBufferManager &Outbound() { return outbound_; }
    // The descriptor takes part in the next cycle's select (once per list).
    void AddToNextReadList(Xip2Endpoint *endpoint, Xip2Fd *fd);
    void AddToNextWriteList(Xip2Endpoint *endpoint, Xip2Fd *fd);
    void RemoveFromCurrentList(Xip2Fd *fd, int direction);
    void RemoveFromLists(Xip2Fd *fd, int direction);
    // The peripheral id of the backplane port; the card's IPv4 address (network order).
    uint32_t PeripheralId() const;
    uint32_t CardAddress() const { return qvInaddr_; }
    // The free stream and datagram endpoint counts.
    void CountStream(int delta) { freeStream_ += delta; }
    void CountDgram(int delta) { freeDgram_ += delta; }
    int FreeStream() const { return freeStream_; }
    int FreeDgram() const { return freeDgram_; }
    // The endpoint's connection waits for its inbound buffers: after each select it starts
    // once they are there, or fails after kConnectRetries rounds without them.
    static constexpr int kConnectRetries = 5;
    void AddToConnectList(Xip2Endpoint *endpoint);
    void RemoveFromConnectList(Xip2Endpoint *endpoint);
    int ConnectListCount() const { return connectCount_; }
    // The endpoint is deleted at the end of this cycle.
    void RegisterIfDeadEndpoint(Xip2Endpoint *endpoint);
    // The endpoint waits for the printer's acknowledgement of the card's end of data, up to
    // kEohdWait seconds a wait (its EohdTimeout then), while the task serves the others.
    static constexpr int kEohdWait = 10;
    void WaitForEohd(Xip2StreamEndpoint *endpoint);
    void EndEohdWait(Xip2Endpoint *endpoint);
    // Live endpoints (the command endpoint included), for tests.
    int Endpoints() const { return endpoints_.Count(); }
    // The live endpoint of an id (not the command one), else null.
    Xip2Endpoint *FindEndpoint(uint32_t id) const;
    // Whether the address (network order) is the card's current IPv6 address.
    int IsCurrentIp6Addr(const uint8_t *address) const;

    // ---- port remapping: a printer port bound to a loopback port instead
    struct PortMapEntry : public sMapEntry {
        uint32_t value = 0; // the loopback port, 0x10000000 set for IPv6
    };
    class PortMap : public sMapInt {
    public:
        PortMap();
        // The remapped port of a record's key, or 0xFFFFFFFF.
        uint32_t Lookup(uint32_t key);
    };
    // The record's key (and its configuration object's) for a backplane port's printer port.
    static uint32_t GetKeyXip2PortMap(uint32_t bpPort, uint32_t port);
    // The record and its configuration object: 0; -1 (nothing kept) when either cannot be made.
    static int AddPortMap(uint32_t key, uint32_t remapped);
    // The record and its object removed (nothing for a key without one).
    static void RemovePortMap(uint32_t key);
    static uint32_t LookupPortMap(uint32_t key);
    // The card's own services' ports: 1 when a record holds the port for the protocol bit
    // (1 TCP, 2 UDP).
    static constexpr uint32_t kRegisteredPorts = 10;
    static int RegisteredPort(uint16_t port, uint32_t protocol);

    // ---- the buffer factory: zero-copy relay buffers and channels opened with flags 18, or
    // copying ones with flags 0
    void SetToZBuf();
    void SetToCBuf();
    bool ZeroCopy() const { return zbuf_; }
    // The channels' open flags beyond read-write.
    int OpenFlags() const { return openFlags_; }
    XBuffer *CreateStreamBuffer(uint32_t size);
    XBuffer *CreateDgramBuffer(uint32_t size);

private:
    struct BpPort {
        Xip2PortState state;
        Xip2CommandEndpoint *command = nullptr;
        uint32_t peripheralId = 0;
    };
    // A read or write list: the descriptors and their endpoints.
    struct FdList {
        static constexpr int kSize = 2 * (kMaxStream + kMaxDgram) + 8;
        struct Entry {
            Xip2Fd *fd;
            Xip2Endpoint *endpoint;
        } at[kSize];
        int count = 0;
        void add(Xip2Endpoint *endpoint, Xip2Fd *fd);
        void remove(Xip2Fd *fd);
    };

    void OnRecord(uint32_t key, uint32_t value);
    // A system-information request: run at once, or handed to the worker (its answer then
    // follows through SendAsyncMessageResponse); answered in the order of the channel's queue.
    uint32_t SysInfoReq(Xip2Endpoint *command, uint8_t *msg, size_t length, bool *pending);
    // The worker's answers that are ready, queued for the printer in order.
    void SendAsyncMessageResponse();
    void InitializeControlChannel(uint32_t value);
    void IpState(uint32_t value);
    void Ip6State(uint32_t value);
    void Ip6AddrState(uint32_t value);
    void IpxState(uint32_t value);
    void ModTest();
    void Shutdown();
    void QueryActiveEndpoints();
    static void CreateRegisteredPorts();
    void ForEachTcpEndpoint(void (*f)(Xip2StreamEndpoint *, int *), int *argument);
    void NetState(uint8_t bits, uint32_t value);
    void NewState();
    void SetStateActive();
    void DeletePort();
    void ServeControl();
    // Every endpoint that a descriptor of the current lists belongs to runs its service.
    void ServeEndpoints();
    // The endpoints that waited for room in the control channel's queue, once it has some.
    void WakeRoomWaiters();
    void DeleteEndpoint(Xip2Endpoint *endpoint);
    void ServeConnectList();
    // The waits for the end-of-data acknowledgement that are over, and the timer for the next.
    void ServeEohdWaits();
    void armEohdTimer();
    // Deletes the port's endpoints of the kinds (every endpoint but the command one for -1).
    void TerminateEndpoints(int kinds);
    uint32_t OpenReq(Xip2Endpoint *command, uint8_t *msg, size_t length);

    PrioritySelect select_;
    DisableBufferManager inbound_{3, 2, 132, 500, 3, 2, 1};
    ReverseBufferManager outbound_{9, 2, 88, 1000, 3, 2, 2};
    int zeroCopy_;
    bool zbuf_ = false;
    int openFlags_ = 0;
    int nmFd_ = -1;
    int timerFd_ = -1;
    bool ipUpPending_ = false; // the IPv4 up waits for the loop timer
    uint32_t ipUpValue_ = 0;
    uint32_t qvInaddr_ = 0;
    bool ip6Up_ = false;
    uint32_t jobId_ = 0;
    bool shutdown_ = false;
    BpPort *port_ = nullptr;
    Xip2EndpointMap endpoints_;
    uint8_t *readBuffer_ = nullptr;
    size_t readSize_ = 0;
    FdList read_[2];
    FdList write_[2];
    int current_ = 0; // the current read and write lists; the other of each pair is the next
    int freeStream_ = kMaxStream;
    int freeDgram_ = kMaxDgram;
    // The connect list "Connect List": endpoint ids and their rounds waited.
    struct Waiting {
        uint32_t id;
        int count;
    } connect_[kMaxStream] = {};
    int connectCount_ = 0;
    Xip2Endpoint *dead_[FdList::kSize] = {};
    int deadCount_ = 0;
    struct EohdWait {
        uint32_t id;
        uint32_t deadline; // in ticks
    } eohd_[kMaxStream] = {};
    int eohdCount_ = 0;
    int eohdTimerFd_ = -1;
    Xip2AsyncMsgPipe *pipe_ = nullptr;
};

// A record of the card's registered ports (aKeyXip2RegisteredPorts), in host order.
struct Xip2RegisteredPortRecord {
    uint16_t port;
    uint16_t reserved;
    uint32_t mask; // 1 TCP, 2 UDP
};
static_assert(sizeof(Xip2RegisteredPortRecord) == 8, "a registered port is 8 bytes");

// Spawns "tXip2Task" (priority 70, 8000-byte stack) running the manager with the zero-copy
// relay buffers (the card's start), or the copying ones (zeroCopy 0); its task id, or -1.
int xip2SpawnTask(int zeroCopy = 1);

#endif
