/*
 * The socket offload manager: one object run by the task "tXip2Task". It brings the control
 * channel of backplane port 0 up while the backplane state `cKeyBpState` is 4, tells the
 * formatter which protocol families are usable (new-state indications, acknowledged by its
 * new-state responses), follows the card's IPv4 and IPv6 stack states through "/dev/nm" and
 * answers the formatter's requests on the control channel, all from one select loop over the
 * priority select.
 *
 * Built so far: the bring-up, the new-state exchange, the stack-state events, the request
 * addressing and answers, the shutdown. Endpoints are not built yet: an open request is
 * answered "the protocol type cannot be opened" (wire 49) once the type and its family were
 * checked, and every other request addresses no endpoint.
 *
 * The card's start runs it (`xip2TaskStart`, in the module activate table); tests spawn it
 * with xip2SpawnTask. The task counts itself among the watchers the card's stop waits for.
 */
#ifndef XIP2_MGR_H
#define XIP2_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "prioritySelect.h"
#include "xip2Port.h"

class Xip2DataManager : public Xip2RequestSink {
public:
    static constexpr const char *kSelectConfig = "0 0 0 0 100000;1 2 2 0 1;4 2 2 0 1;7 2 20 0 1;15 2 2 2 0";
    static constexpr int kMaxFiles = 1000;
    // The delay between the IPv4 address read and the indication of IPv4 up, in seconds.
    static constexpr int kIpUpDelay = 5;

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

private:
    // A message waiting for the control channel.
    struct Outgoing {
        Outgoing *next;
        size_t length;
        uint8_t bytes[1];
    };
    struct BpPort {
        Xip2PortState state;
        Xip2Addressable command;
        int controlFd = -1;
        uint32_t peripheralId = 0;
        Outgoing *head = nullptr; // in order
        Outgoing *tail = nullptr;
        int queued = 0;
    };
    // Messages a port holds for the formatter at most (the formatter lends the credits).
    static constexpr int kMaxQueued = 64;

    void OnRecord(uint32_t key, uint32_t value);
    void InitializeControlChannel(uint32_t value);
    void IpState(uint32_t value);
    void Ip6State(uint32_t value);
    void Ip6AddrState(uint32_t value);
    void Shutdown();
    void QueryActiveEndpoints();
    void NetState(uint8_t bits, uint32_t value);
    void NewState();
    void SetStateActive();
    void DeletePort();
    void ServeControl();
    // Queues a message for the control channel; it is written once the channel is writable.
    void WriteControl(const uint8_t *msg, size_t length);
    void SendQueued();

    PrioritySelect select_;
    int zeroCopy_;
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
};

// Spawns "tXip2Task" (priority 70, 8000-byte stack) running the manager with zero-copy
// buffers; its task id, or -1.
int xip2SpawnTask(void);

#endif
