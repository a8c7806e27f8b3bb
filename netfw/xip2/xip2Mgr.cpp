// The socket offload manager: bring-up of the control channel, the new-state exchange, the
// stack-state events and the select loop.
#include "xip2Mgr.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "fdDevices.h"
#include "iosLib.h"
#include "nmLib.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "xip2Buffer.h"
#include "xip2Endpoint.h"
#include "xip2Fd.h"
#include "xip2Lib.h"
#include "xip2Log.h"
#include "xip2SysInfo.h"
#include "zvStop.h"

namespace {

// A second trigger of the IPv4 evaluation: the web proxy's control.
constexpr uint32_t kKeyIpv4Reevaluate = mirlKeyVoraWebProxyConfigCtrl;

// The keys whose changes the manager follows, in the order they are registered.
const uint32_t kWatched[] = {
    cKeyBpState,
    uKeyXip2SleepQuery,
    mirlKeyTcpConfigTCPIPState,
    kKeyIpv4Reevaluate,
    mirlKeyTcpConfigTCPIPv6State,
    mirlKeyTcpConfigIPv6Addrs,
    cKeyNwIpxState,
    cKeySdShutdownNotice,
    uKeyXip2ModTest,
    uKeyXip2MsgPipeResponseNotify,
};

// The values of the manager's configuration objects (one manager at a time; the objects that
// outlive it keep theirs here).
uint32_t g_values[6];
uint32_t g_remapModified;

// A configuration object of the manager; one that exists already (a manager before this one
// made it) is kept.
void createU32(uint32_t key, uint32_t def, uint32_t *storage = nullptr)
{
    uint32_t v;
    if (dmGetUint32(key, &v, 0) >= 0)
        return;
    if (dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, def,
                       storage != nullptr ? storage : &g_values[key & 7], 1) < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
}

// The manager that serves now (for xipSleep), null while none does.
Xip2DataManager *volatile g_serving;
// Set before the sleep answer is given, while the task waits for xipResume.
volatile int g_frozen;

} // namespace

// The sleep hand-over: the answer to xipSleep, the resume, and the veto between them.
SEM_ID one_watt_sem;
SEM_ID xip_block;
volatile int xip2sleep;

extern "C" int xipSleep(void)
{
    if (g_serving == nullptr || one_watt_sem == nullptr)
        return 0;
    if (dmIncrement(uKeyXip2SleepQuery, 1, 0) < 0)
        return 0;
    semTake(one_watt_sem, -1);
    return xip2sleep;
}

extern "C" void xipResume(void)
{
    if (g_frozen && xip_block != nullptr)
        semGive(xip_block);
}

Xip2DataManager::Xip2DataManager(int zeroCopy) : select_(kMaxFiles, kSelectConfig), zeroCopy_(zeroCopy)
{
    createU32(uKeyXip2ModTest, 0);
    createU32(uKeyXip2StateActive, 0);
    createU32(uKeyXip2MsgPipeResponseNotify, 0);
    createU32(mirlKeyXip2PrinterLevel, 0);
    createU32(mirlKeyXip2CardLevel, 1280);
    createU32(uKeyXip2SleepQuery, 0);
    CreateRegisteredPorts();
    Xip2SysInfoProcessGet::SysInfoInitialize();
    pipe_ = new Xip2AsyncMsgPipe(uKeyXip2MsgPipeResponseNotify);
    createU32(cKeyXip2PortRemapBaseModified, 0, &g_remapModified);
    if (zeroCopy)
        SetToZBuf();
    else
        SetToCBuf();
    if (one_watt_sem == nullptr)
        one_watt_sem = semBCreate(0, 0);
    if (xip_block == nullptr)
        xip_block = semBCreate(0, 0);

    // The notification device; the manager serves nothing without it.
    nmFd_ = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nmFd_ < 0) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return;
    }
    for (uint32_t key : kWatched)
        if (ioctl(nmFd_, FIONMADDFILTER, (int)key) != 0)
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Notification filter 0x%x refused\n", (unsigned)key);
    // The loop timer of the delayed IPv4 up.
    timerFd_ = open("/dev/fdtimer", O_RDONLY, 0);
    eohdTimerFd_ = open("/dev/fdtimer", O_RDONLY, 0);
    if (timerFd_ < 0 || eohdTimerFd_ < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
}

Xip2DataManager::~Xip2DataManager()
{
    DeletePort();
    if (timerFd_ >= 0)
        close(timerFd_);
    if (eohdTimerFd_ >= 0)
        close(eohdTimerFd_);
    if (nmFd_ >= 0)
        close(nmFd_);
    delete pipe_;
    dmDestroy(uKeyXip2ModTest);
    dmDestroy(uKeyXip2StateActive);
    dmDestroy(uKeyXip2MsgPipeResponseNotify);
}

int Xip2DataManager::Xip2Init()
{
    if (nmFd_ < 0 || timerFd_ < 0 || eohdTimerFd_ < 0)
        return -1;
    InitializeControlChannel(dmGetUint32Or(cKeyBpState, 0, 0));
    return 0;
}

int Xip2DataManager::Xip2Task(int zeroCopy, int, int, int, int, int, int, int, int, int)
{
    Xip2DataManager *m = new Xip2DataManager(zeroCopy);
    if (m == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return -1;
    }
    if (m->Xip2Init() == 0) {
        // The card's stop waits for the acknowledgement; a loop that ended otherwise gives
        // none.
        zvShutdownWatch();
        g_serving = m;
        m->ServiceLoop();
        g_serving = nullptr;
        if (!m->shutdown_)
            zvShutdownUnwatch();
    }
    delete m;
    return 0;
}

int xip2SpawnTask(int zeroCopy)
{
    int tid =
        taskSpawn("tXip2Task", 70, 0, 8000, (TASK_ENTRY)Xip2DataManager::Xip2Task, zeroCopy, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return tid;
}

extern "C" int xip2TaskStart(void) { return xip2SpawnTask() == -1 ? -1 : 0; }

// ---------------------------------------------------------------- the loop

void Xip2DataManager::FdList::add(Xip2Endpoint *endpoint, Xip2Fd *fd)
{
    for (int i = 0; i < count; i++)
        if (at[i].fd == fd)
            return;
    if (count == kSize) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return;
    }
    at[count++] = {fd, endpoint};
}

void Xip2DataManager::FdList::remove(Xip2Fd *fd)
{
    for (int i = 0; i < count; i++)
        if (at[i].fd == fd) {
            at[i] = at[--count];
            return;
        }
}

void Xip2DataManager::AddToNextReadList(Xip2Endpoint *endpoint, Xip2Fd *fd) { read_[current_ ^ 1].add(endpoint, fd); }

void Xip2DataManager::AddToNextWriteList(Xip2Endpoint *endpoint, Xip2Fd *fd) { write_[current_ ^ 1].add(endpoint, fd); }

void Xip2DataManager::RemoveFromCurrentList(Xip2Fd *fd, int direction)
{
    (direction == PrioritySelect::kRead ? read_ : write_)[current_].remove(fd);
}

void Xip2DataManager::RemoveFromLists(Xip2Fd *fd, int direction)
{
    FdList *l = direction == PrioritySelect::kRead ? read_ : write_;
    l[0].remove(fd);
    l[1].remove(fd);
}

Xip2Endpoint *Xip2DataManager::FindEndpoint(uint32_t id) const
{
    Xip2Addressable *a = endpoints_.Find(id);
    return a != nullptr && !a->command ? static_cast<Xip2Endpoint *>(a) : nullptr;
}

int Xip2DataManager::IsCurrentIp6Addr(const uint8_t *) const
{
    // The card's IPv6 addresses are not read yet: no address is taken for the card's own.
    return 0;
}

uint32_t Xip2DataManager::PeripheralId() const { return port_ != nullptr ? port_->peripheralId : 0; }

void Xip2DataManager::RegisterIfDeadEndpoint(Xip2Endpoint *endpoint)
{
    for (int i = 0; i < deadCount_; i++)
        if (dead_[i] == endpoint)
            return;
    if (deadCount_ < FdList::kSize)
        dead_[deadCount_++] = endpoint;
}

void Xip2DataManager::AddToConnectList(Xip2Endpoint *endpoint)
{
    RemoveFromConnectList(endpoint);
    if (connectCount_ < kMaxStream)
        connect_[connectCount_++] = {endpoint->id, 0};
}

void Xip2DataManager::RemoveFromConnectList(Xip2Endpoint *endpoint)
{
    for (int i = 0; i < connectCount_; i++)
        if (connect_[i].id == endpoint->id) {
            connect_[i] = connect_[--connectCount_];
            return;
        }
}

void Xip2DataManager::ServeConnectList()
{
    for (int i = 0; i < connectCount_;) {
        Xip2Addressable *a = endpoints_.Find(connect_[i].id);
        if (a == nullptr || a->command) {
            connect_[i] = connect_[--connectCount_];
            continue;
        }
        Xip2Endpoint *e = static_cast<Xip2Endpoint *>(a);
        if (e->HasEnoughInboundBuffers()) {
            connect_[i] = connect_[--connectCount_];
            e->FinishConnect();
            continue;
        }
        if (connect_[i].count++ < kConnectRetries) {
            e->PreventDeadlock();
            i++;
            continue;
        }
        connect_[i] = connect_[--connectCount_];
        e->FailConnect();
    }
}

void Xip2DataManager::WaitForEohd(Xip2StreamEndpoint *endpoint)
{
    uint32_t deadline = tickGet() + (uint32_t)(kEohdWait * sysClkRateGet());
    for (int i = 0; i < eohdCount_; i++)
        if (eohd_[i].id == endpoint->id) {
            eohd_[i].deadline = deadline;
            armEohdTimer();
            return;
        }
    if (eohdCount_ < kMaxStream)
        eohd_[eohdCount_++] = {endpoint->id, deadline};
    armEohdTimer();
}

void Xip2DataManager::EndEohdWait(Xip2Endpoint *endpoint)
{
    for (int i = 0; i < eohdCount_; i++)
        if (eohd_[i].id == endpoint->id) {
            eohd_[i] = eohd_[--eohdCount_];
            break;
        }
    armEohdTimer();
}

void Xip2DataManager::armEohdTimer()
{
    if (eohdTimerFd_ < 0)
        return;
    if (eohdCount_ == 0) {
        ioctl(eohdTimerFd_, FDTIMER_STOP, 0);
        return;
    }
    uint32_t now = tickGet();
    int32_t soonest = (int32_t)(eohd_[0].deadline - now);
    for (int i = 1; i < eohdCount_; i++)
        if ((int32_t)(eohd_[i].deadline - now) < soonest)
            soonest = (int32_t)(eohd_[i].deadline - now);
    ioctl(eohdTimerFd_, FDTIMER_ARM, soonest > 0 ? soonest : 0);
}

void Xip2DataManager::ServeEohdWaits()
{
    uint32_t now = tickGet();
    uint32_t over[kMaxStream];
    int n = 0;
    for (int i = 0; i < eohdCount_;) {
        if ((int32_t)(eohd_[i].deadline - now) <= 0) {
            over[n++] = eohd_[i].id;
            eohd_[i] = eohd_[--eohdCount_];
        } else {
            i++;
        }
    }
    armEohdTimer();
    for (int k = 0; k < n; k++) {
        Xip2Endpoint *e = FindEndpoint(over[k]);
        if (e != nullptr && (e->kind & (kXip2BitTcp4 | kXip2BitTcp6 | kXip2BitTcp4Any)) != 0)
            static_cast<Xip2StreamEndpoint *>(e)->EohdTimeout();
    }
}

void Xip2DataManager::SetToZBuf()
{
    zbuf_ = true;
    openFlags_ = O_RDWR | cVudeOpenZbufReads;
}

void Xip2DataManager::SetToCBuf()
{
    zbuf_ = false;
    openFlags_ = 0;
}

XBuffer *Xip2DataManager::CreateStreamBuffer(uint32_t size)
{
    XBuffer *b = zbuf_ ? (XBuffer *)new XZStreamBuffer(size) : (XBuffer *)new XCStreamBuffer(size);
    if (b == nullptr)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
    return b;
}

XBuffer *Xip2DataManager::CreateDgramBuffer(uint32_t size)
{
    XBuffer *b = zbuf_ ? (XBuffer *)new XZDgramBuffer : (XBuffer *)new XCDgramBuffer(size);
    if (b == nullptr)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
    return b;
}

void Xip2DataManager::DeleteEndpoint(Xip2Endpoint *endpoint)
{
    RemoveFromConnectList(endpoint);
    EndEohdWait(endpoint);
    endpoints_.Remove(endpoint);
    for (int i = 0; i < deadCount_; i++)
        if (dead_[i] == endpoint)
            dead_[i] = nullptr;
    int saved = errnoGet();
    delete endpoint;
    errnoSet(saved);
}

void Xip2DataManager::TerminateEndpoints(int kinds)
{
    for (int slot = 0; slot < Xip2EndpointMap::kSlots; slot++) {
        Xip2Addressable *a = endpoints_.At(slot);
        if (a == nullptr)
            continue;
        Xip2Endpoint *e = static_cast<Xip2Endpoint *>(a);
        if (a->command) {
            // Its own socket goes with its family; the command endpoint stays.
            Xip2CommandEndpoint *c = static_cast<Xip2CommandEndpoint *>(e);
            if (c->HasOwnSocket() && kinds != -1 && (c->kind & kinds) != 0)
                c->Close();
            continue;
        }
        if (kinds == -1 || (e->kind & kinds) != 0) {
            if (kinds == -1 || e->Terminate() != 0)
                DeleteEndpoint(e);
        }
    }
}

void Xip2DataManager::ServeEndpoints()
{
    // The ids of the endpoints the select looked at, each once and in list order; an endpoint
    // deleted on the way is not found any more.
    uint32_t ids[2 * FdList::kSize];
    int n = 0;
    for (FdList *l : {&read_[current_], &write_[current_]})
        for (int i = 0; i < l->count; i++) {
            uint32_t id = l->at[i].endpoint->id;
            bool seen = false;
            for (int k = 0; k < n && !seen; k++)
                seen = ids[k] == id;
            if (!seen)
                ids[n++] = id;
        }
    for (int k = 0; k < n; k++) {
        Xip2Addressable *a = endpoints_.Find(ids[k]);
        if (a != nullptr)
            static_cast<Xip2Endpoint *>(a)->QueryExec();
    }
    // What was left in the current lists was not looked at: it drops out.
    read_[current_].count = 0;
    write_[current_].count = 0;
    ServeConnectList();
    for (int i = 0; i < deadCount_; i++)
        if (dead_[i] != nullptr)
            DeleteEndpoint(dead_[i]);
    deadCount_ = 0;
}

void Xip2DataManager::ServiceLoop()
{
    while (!shutdown_) {
        // The next lists become the current ones.
        current_ ^= 1;
        read_[current_ ^ 1].count = 0;
        write_[current_ ^ 1].count = 0;
        select_.ClearMasks();
        for (int i = 0; i < read_[current_].count; i++)
            read_[current_].at[i].fd->XSetReadMask();
        for (int i = 0; i < write_[current_].count; i++)
            write_[current_].at[i].fd->XSetWriteMask();
        select_.SetRead(nmFd_);
        int controlFd = port_ != nullptr ? port_->command->ControlFd() : -1;
        if (port_ != nullptr) {
            select_.SetRead(controlFd);
            if (port_->command->HasQueued())
                select_.SetWrite(controlFd);
        }
        if (ipUpPending_)
            select_.SetRead(timerFd_);
        if (eohdCount_ > 0)
            select_.SetRead(eohdTimerFd_);
        // Buffers waiting to come back: the select's last level uses the busy time-out.
        if (select_.Cycle(inbound_.QueryReleaseBuffers() || outbound_.QueryReleaseBuffers()) < 0) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Select Error: %d\n", errnoGet());
            return;
        }
        inbound_.CalculateDistribution();
        outbound_.CalculateDistribution();
        // One change record per cycle.
        if (select_.ReadIsSet(nmFd_)) {
            NmRecord r;
            if (read(nmFd_, (char *)&r, sizeof r) == (int)sizeof r)
                OnRecord(r.key, r.value);
            else
                select_.Demote(PrioritySelect::kRead, nmFd_);
        }
        if (shutdown_)
            break;
        if (port_ != nullptr && port_->command->HasQueued() && select_.WriteIsSet(controlFd)) {
            port_->command->SendAsyncMessage();
            WakeRoomWaiters();
        }
        if (port_ != nullptr && select_.ReadIsSet(controlFd))
            ServeControl();
        if (ipUpPending_ && select_.ReadIsSet(timerFd_)) {
            ipUpPending_ = false;
            NetState(kXip2BitTcp4 | kXip2BitUdp4, ipUpValue_);
        }
        if (eohdCount_ > 0 && select_.ReadIsSet(eohdTimerFd_))
            ServeEohdWaits();
        ServeEndpoints();
    }
}

void Xip2DataManager::WakeRoomWaiters()
{
    Xip2CommandEndpoint *c = port_->command;
    uint32_t ids[Xip2CommandEndpoint::kMaxRoomWaiters];
    int n = c->HasRoom() ? c->TakeRoomWaiters(ids, Xip2CommandEndpoint::kMaxRoomWaiters) : 0;
    for (int k = 0; k < n; k++) {
        Xip2Endpoint *e = FindEndpoint(ids[k]);
        if (e != nullptr)
            e->RoomAgain();
    }
}

void Xip2DataManager::OnRecord(uint32_t key, uint32_t value)
{
    switch (key) {
    case cKeyBpState: InitializeControlChannel(value); break;
    case mirlKeyTcpConfigTCPIPState:
    case kKeyIpv4Reevaluate: IpState(value); break;
    case mirlKeyTcpConfigTCPIPv6State: Ip6State(value); break;
    case mirlKeyTcpConfigIPv6Addrs: Ip6AddrState(value); break;
    case cKeyNwIpxState: IpxState(value); break;
    case uKeyXip2ModTest: ModTest(); break;
    case cKeySdShutdownNotice: Shutdown(); break;
    case uKeyXip2SleepQuery: QueryActiveEndpoints(); break;
    case uKeyXip2MsgPipeResponseNotify: SendAsyncMessageResponse(); break;
    default: break;
    }
}

// ---------------------------------------------------------------- the port

void Xip2DataManager::InitializeControlChannel(uint32_t value)
{
    if (value != 4) {
        DeletePort();
        return;
    }
    if (port_ == nullptr) {
        BpPort *p = new BpPort;
        Xip2CommandEndpoint *c = p != nullptr ? new Xip2CommandEndpoint(this, 0) : nullptr;
        if (c == nullptr) {
            delete p;
            xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
            return;
        }
        if (c->Open() != 0) {
            int e = errnoGet();
            delete c;
            delete p;
            errnoSet(e);
            return;
        }
        readSize_ = c->ReadSize();
        readBuffer_ = new uint8_t[readSize_];
        if (readBuffer_ == nullptr || endpoints_.Add(c) != 0) {
            delete[] readBuffer_;
            readBuffer_ = nullptr;
            delete c;
            delete p;
            xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
            return;
        }
        uint32_t id = 0;
        if (dmGetUint32(cKeyBpPeripheralAttributeId, &id, 0) < 0)
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Unable to get Periperal Id, errno %x\n", errnoGet());
        if (dmGetUint32Or(cKeyBpType, 0, 0) == 6)
            id = 1;
        p->peripheralId = id;
        p->command = c;
        port_ = p;
    }
    NewState();
    IpState(dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0));
    Ip6State(dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0));
    IpxState(dmGetUint32Or(cKeyNwIpxState, 0, 0));
}

void Xip2DataManager::DeletePort()
{
    if (port_ == nullptr)
        return;
    TerminateEndpoints(-1);
    DeleteEndpoint(port_->command);
    delete port_;
    port_ = nullptr;
    delete[] readBuffer_;
    readBuffer_ = nullptr;
    ipUpPending_ = false;
}

void Xip2DataManager::SetStateActive()
{
    dmSetUint32(uKeyXip2StateActive, port_ != nullptr && port_->state.Active() ? 1 : 0, 0);
}

void Xip2DataManager::NewState()
{
    if (port_ == nullptr)
        return;
    uint8_t buffer[sizeof(x_new_state_ind_t)];
    x_new_state_ind_t *ind = (x_new_state_ind_t *)buffer;
    port_->state.BuildNewState(ind, jobId_);
    port_->command->TryToSendAsyncMessage(buffer, sizeof buffer);
}

void Xip2DataManager::NetState(uint8_t bits, uint32_t value)
{
    if (port_ == nullptr)
        return;
    uint8_t kinds = port_->state.NetState(bits, value);
    if (kinds != 0)
        TerminateEndpoints(kinds);
    if (value == 0)
        SetStateActive();
    NewState();
}

// ---------------------------------------------------------------- stack states

void Xip2DataManager::IpState(uint32_t value)
{
    if (port_ == nullptr)
        return;
    const uint8_t bits = kXip2BitTcp4 | kXip2BitUdp4;
    if (value == 0 && ipUpPending_) {
        // Down before the up was told: the up is dropped.
        ipUpPending_ = false;
        ioctl(timerFd_, FDTIMER_STOP, 0);
        qvInaddr_ = 0;
        return;
    }
    if (ipUpPending_ || !port_->state.Changes(bits, value))
        return;
    if (value != 0) {
        qvInaddr_ = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
        // The up is told kIpUpDelay seconds after the address read, by the loop timer: the
        // task goes on serving meanwhile.
        ipUpValue_ = value;
        ipUpPending_ = true;
        ioctl(timerFd_, FDTIMER_ARM, kIpUpDelay * sysClkRateGet());
        return;
    }
    qvInaddr_ = 0;
    NetState(bits, 0);
}

void Xip2DataManager::Ip6State(uint32_t value)
{
    if (port_ == nullptr)
        return;
    const uint8_t bits = kXip2BitTcp6 | kXip2BitUdp6;
    if (!port_->state.Changes(kXip2BitTcp6, value))
        return;
    ip6Up_ = value != 0;
    NetState(bits, value);
}

void Xip2DataManager::Ip6AddrState(uint32_t)
{
    if (port_ == nullptr || !ip6Up_)
        return;
    NetState(kXip2BitTcp6 | kXip2BitUdp6, 2);
}

void Xip2DataManager::ModTest()
{
    // The module test does nothing.
}

void Xip2DataManager::IpxState(uint32_t value)
{
    if (port_ == nullptr || !port_->state.Changes(kXip2BitIpx, value))
        return;
    NetState(kXip2BitIpx, value);
}

void Xip2DataManager::Shutdown()
{
    NetState(0, 0);
    dmIncrement(cKeySdShutdownAckCount, 1, 0);
    // It serves nothing more: the loop ends and the task with it.
    shutdown_ = true;
}

void Xip2DataManager::ForEachTcpEndpoint(void (*f)(Xip2StreamEndpoint *, int *), int *argument)
{
    for (int slot = 0; slot < Xip2EndpointMap::kSlots; slot++) {
        Xip2Addressable *a = endpoints_.At(slot);
        if (a != nullptr && !a->command && (a->kind & (kXip2BitTcp4 | kXip2BitTcp6)) != 0)
            f(static_cast<Xip2StreamEndpoint *>(a), argument);
    }
}

void Xip2DataManager::QueryActiveEndpoints()
{
    // A TCP endpoint with a connection indication pending toward the formatter vetoes; the
    // listening sockets are closed and the connections aborted all the same.
    int veto = 0;
    ForEachTcpEndpoint(
        [](Xip2StreamEndpoint *e, int *v) {
            if ((e->state & kXip2StInConnect) != 0) {
                printf("Veto 1-W because we have a pending IN_CONN on %x\n", (unsigned)e->id);
                *v = 1;
            }
        },
        &veto);
    ForEachTcpEndpoint([](Xip2StreamEndpoint *e, int *) { e->SleepClose(); }, nullptr);
    xip2sleep = veto;
    if (!veto)
        g_frozen = 1;
    semGive(one_watt_sem);
    if (!veto) {
        // The whole offload stands still until the resume.
        semTake(xip_block, -1);
        g_frozen = 0;
    }
    // After the resume (or at once after a veto: no sleep comes to undo what was closed) the
    // aborted connections are told to the printer and the listeners listen again.
    ForEachTcpEndpoint([](Xip2StreamEndpoint *e, int *) { e->SleepResume(); }, nullptr);
    xip2sleep = veto;
}

// ---------------------------------------------------------------- requests

void Xip2DataManager::ServeControl()
{
    Xip2CommandEndpoint *c = port_->command;
    int n = read(c->ControlFd(), (char *)readBuffer_, readSize_);
    if (n <= 0) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Control BP Read failed: %x %d\n", (unsigned)c->ControlFd(), errnoGet());
        select_.Demote(PrioritySelect::kRead, c->ControlFd());
        return;
    }
    size_t answer = Xip2Dispatch(endpoints_, c, *this, readBuffer_, (size_t)n, readSize_);
    if (answer > 0)
        c->QueueAnswer(readBuffer_, answer);
}

uint32_t Xip2DataManager::OpenReq(Xip2Endpoint *command, uint8_t *msg, size_t length)
{
    x_open_req_t *r = (x_open_req_t *)msg;
    bool create = (r->optLength & 0xFFFF) != 0;
    uint32_t status = port_->state.MayOpen(r->protocol, create);
    if (status != 0)
        return status;
    const Xip2ProtocolType *type = Xip2FindProtocolType(r->protocol);
    if (type == nullptr)
        return kXip2CannotOpen;
    Xip2CommandEndpoint *c = static_cast<Xip2CommandEndpoint *>(command);
    // Without a channel: the command endpoint's own datagram socket (one; its unit data on the
    // control channel).
    if (!create) {
        if (type->stream || type->bit == kXip2BitIpx)
            return kXip2CannotOpen;
        return c->OpenOwnSocket(r, type->bit, (type->bit & kXip2BitUdp6) != 0 ? RTOS_AF_INET6 : RTOS_AF_INET);
    }
    if ((type->stream ? freeStream_ : freeDgram_) <= 0)
        return kXip2BadEndpoint;
    Xip2Endpoint *e;
    if (type->stream)
        e = new Xip2StreamEndpoint(this, c, type->type, type->bit);
    else if (type->bit == kXip2BitIpx)
        e = new Xip2IPXDgramEndpoint(this, c, type->type, type->bit);
    else
        e = new Xip2DgramEndpoint(this, c, type->type, type->bit);
    if (e == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return kXip2SystemError;
    }
    if (endpoints_.Add(e) != 0) {
        DeleteEndpoint(e);
        return kXip2BadEndpoint;
    }
    status = e->ContinueOpen(r, length);
    if (e->Flags() & Xip2Endpoint::kClosed)
        DeleteEndpoint(e);
    return status;
}

uint32_t Xip2DataManager::Handle(const Xip2MsgEntry *entry, Xip2Addressable *target, uint8_t *msg, size_t length,
                                 bool *pending)
{
    Xip2Endpoint *e = static_cast<Xip2Endpoint *>(target);
    if (entry->code == kXip2OpenReq)
        return OpenReq(e, msg, length);
    if (entry->code == kXip2SysInfoReq)
        return SysInfoReq(e, msg, length, pending);
    uint32_t status;
    switch (entry->code) {
    case kXip2BindReq: status = e->Bind((x_bind_req_t *)msg); break;
    case kXip2InfoReq: status = e->GetInfo((x_info_ack_t *)msg); break;
    case kXip2UnbindReq: status = e->Unbind(); break;
    case kXip2CloseReq: status = e->Close(); break;
    case kXip2ConnReq: status = e->Connect((x_conn_req_t *)msg); break;
    case kXip2AcceptReq: status = e->Accept((x_accept_req_t *)msg); break;
    case kXip2OrdrelReq: status = e->Ordrel((x_ordrel_req_t *)msg); break;
    case kXip2DisconReq: status = e->Disconnect((x_discon_req_t *)msg); break;
    default: return kXip2BadEndpoint;
    }
    uint16_t f = e->TakeFlags(Xip2Endpoint::kDelayed | Xip2Endpoint::kSendNow | Xip2Endpoint::kConsumed);
    if (e->Flags() & Xip2Endpoint::kClosed) {
        DeleteEndpoint(e);
        return status;
    }
    if ((f & Xip2Endpoint::kConsumed) != 0 && status == kXip2Ok) {
        // The answer comes later from elsewhere (an indication).
        *pending = true;
    } else if ((f & Xip2Endpoint::kDelayed) != 0 && status == kXip2Ok) {
        // The answer goes later, over the request as it stands now.
        msg[0] = entry->response;
        msg[1] = 0;
        e->KeepDelayed(msg, length > sizeof(x_bind_req_t) ? length : sizeof(x_bind_req_t));
        if (f & Xip2Endpoint::kSendNow)
            e->SendDelayedMessageWithError(status);
        *pending = true;
    }
    return status;
}

void Xip2DataManager::NewStateResponse(const x_new_state_res_t *res)
{
    if (port_ == nullptr)
        return;
    port_->state.ApplyResponse(res);
    dmSetUint32(mirlKeyXip2PrinterLevel, res->value, 0);
    SetStateActive();
}

void Xip2DataManager::DatagramOut(uint8_t *msg, size_t length)
{
    if (port_ != nullptr)
        port_->command->DatagramOut(msg, length);
}

uint32_t Xip2DataManager::SysInfoReq(Xip2Endpoint *target, uint8_t *msg, size_t length, bool *pending)
{
    Xip2CommandEndpoint *c = static_cast<Xip2CommandEndpoint *>(target);
    // The answer is one datagram of the channel, in a copy of 4096 bytes at most.
    size_t capacity = c->WriteSize() < kSysInfoCopy ? c->WriteSize() : kSysInfoCopy;
    if (length > capacity)
        length = capacity; // the data length is then checked against what is kept
    uint32_t operation, id;
    memcpy(&operation, msg + 12, 4);
    memcpy(&id, msg + 20, 4);
    if (Xip2SysInfoOnWorker(operation, id)) {
        if (pipe_ != nullptr && pipe_->SendRequest(msg, length, capacity)) {
            *pending = true;
            return kXip2Ok;
        }
        // The worker is busy with as many requests as it holds: answered at once.
        Xip2SysInfoAnswer(msg, kSysInfoFailed, 0);
        return kXip2Outstanding;
    }
    uint8_t *copy = new uint8_t[kSysInfoCopy];
    memcpy(copy, msg, length);
    uint32_t status = Xip2SysInfoReqSynchronous(copy, length, capacity, this);
    copy[0] = kXip2SysInfoAck;
    copy[1] = Xip2ErrorToWire(status);
    uint32_t data;
    memcpy(&data, copy + 24, 4);
    c->TryToSendAsyncMessage(copy, kSysInfoHeader + data);
    delete[] copy;
    *pending = true;
    return kXip2Ok;
}

void Xip2DataManager::SendAsyncMessageResponse()
{
    uint8_t *answer = new uint8_t[kSysInfoCopy];
    size_t n;
    while (pipe_ != nullptr && (n = pipe_->RecvResponse(answer, kSysInfoCopy)) > 0)
        if (port_ != nullptr)
            port_->command->TryToSendAsyncMessage(answer, n);
    delete[] answer;
}
