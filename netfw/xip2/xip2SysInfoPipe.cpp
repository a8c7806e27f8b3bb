// The system-information requests' dispatch and the worker "tXip2Util" (xip2SysInfo.h).
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmService.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "xip2Endpoint.h"
#include "xip2Fd.h"
#include "xip2FpFd.h"
#include "xip2Log.h"
#include "xip2Mgr.h"
#include "xip2Msg.h"
#include "vslBytes.h"
#include "xip2SysInfo.h"

namespace {

constexpr eSessionConfigurator kPrinterConfigurator = 0x8000;

uint32_t host32(const uint8_t *msg, size_t at)
{
    uint32_t v;
    memcpy(&v, msg + at, 4);
    return v;
}

// The socket option get or set (27) and the socket function (28) on the endpoint's socket.
uint32_t sockOpt(Xip2Endpoint *e, uint32_t code, bool set, uint8_t *data, uint32_t requestLength, uint32_t room,
                 uint32_t *length)
{
    *length = 0;
    Xip2FpFd *fd = e != nullptr ? static_cast<Xip2FpFd *>(e->NetFd()) : nullptr;
    if (fd == nullptr)
        return kSysInfoSetFailed;
    if (requestLength < sizeof(Xip2SockOptRecord) || room < sizeof(Xip2SockOptRecord) + kXip2AddrMax)
        return kSysInfoFailed;
    Xip2SockOptRecord r;
    memcpy(&r, data, sizeof r);
    if (Xip2SODirect::MapToHost(code, &r) != 0)
        return kXip2OptNotSupported;
    int rc;
    if (code == kXip2OptConvertOnly) {
        // The function in the level word; the address it gives after the first three words.
        uint32_t n = kXip2AddrMax;
        rc = fd->SockFuncCall((int)r.level, &n, data + 12);
        r.length = n;
        Xip2SODirect::MapToNet(code, &r);
        memcpy(data, &r, 12);
        *length = rc == kXip2OptDone ? 12 + n : 0;
        return (uint32_t)rc;
    }
    uint32_t n = r.length < 4 ? r.length : 4;
    if (set) {
        rc = fd->SetSockOpt((int)r.level, (int)r.option, &r.value, n);
    } else {
        rc = fd->GetSockOpt((int)r.level, (int)r.option, &r.value, &n);
        r.length = n;
    }
    Xip2SODirect::MapToNet(code, &r);
    memcpy(data, &r, sizeof r);
    *length = rc == kXip2OptDone ? (uint32_t)sizeof r : 0;
    return (uint32_t)rc;
}

} // namespace

bool Xip2SysInfoOnWorker(uint32_t operation, uint32_t id)
{
    if (operation != kSysInfoGet)
        return false;
    switch (id) {
    case 30: // IPX network numbers
    case 33: // host by name
    case 34: // host by address
    case 43: // address lookup
    case 44: // name lookup
    case 51: // DNS query
        return true;
    default: return false;
    }
}

uint32_t Xip2SysInfoReqSynchronous(uint8_t *msg, size_t size, size_t capacity, Xip2DataManager *manager)
{
    Xip2SysInfoView v;
    if (v.Decode(msg, size, capacity) != kSysInfoOk) {
        Xip2SysInfoAnswer(msg, kSysInfoFailed, 0);
        return kXip2Ok;
    }
    uint32_t owner = host32(msg, 4), id = host32(msg, 8);
    auto endpoint = [&]() -> Xip2Endpoint * {
        Xip2Endpoint *e = manager != nullptr ? manager->FindEndpoint(id) : nullptr;
        return e != nullptr && (owner == 0xFFFFFFFFu || e->owner == owner) ? e : nullptr;
    };
    uint32_t length = 0, status;
    if (v.operation == kSysInfoGet) {
        if (v.id == kSysInfoIdSockOpt || v.id == kSysInfoIdSockFunc) {
            Xip2Endpoint *e = endpoint();
            if (e == nullptr) {
                Xip2SysInfoAnswer(msg, kSysInfoFailed, 0);
                return kXip2BadEndpoint;
            }
            status = sockOpt(e, v.id == kSysInfoIdSockOpt ? kXip2MibOidCodes : kXip2OptConvertOnly, false, v.data,
                             v.length, v.room, &length);
        } else {
            status = Xip2SysInfoProcessGet::SysInfoReq(v.id, v.data, v.length, v.room, &length);
        }
    } else if (v.operation == kSysInfoSet) {
        switch (v.id) {
        case kSysInfoIdTcpConfig: {
            if (v.length < 24) {
                status = kSysInfoFailed;
                break;
            }
            uint32_t words[6];
            for (int i = 0; i < 6; i++)
                words[i] = getBe32(v.data + 4 * i);
            status = Xip2SysInfoReqSetIP(words);
            break;
        }
        case kSysInfoIdSockOpt: {
            Xip2Endpoint *e = endpoint();
            if (e == nullptr) {
                Xip2SysInfoAnswer(msg, kSysInfoFailed, 0);
                return kXip2BadEndpoint;
            }
            status = sockOpt(e, kXip2MibOidCodes, true, v.data, v.length, v.room, &length);
            break;
        }
        case kSysInfoIdServiceReg:
        case kSysInfoIdServiceUnreg:
            status = Xip2SysInfoReqServiceReg(v.data, v.length, v.id == kSysInfoIdServiceUnreg);
            break;
        default: status = kSysInfoNoOperation; break;
        }
    } else {
        Xip2SysInfoAnswer(msg, kSysInfoUnknown, 0);
        return kXip2BadOption;
    }
    Xip2SysInfoAnswer(msg, status, length);
    return kXip2Ok;
}

uint32_t Xip2SysInfoReqSetIP(const uint32_t words[6])
{
    uint32_t method = Xip2ConvertToNewConfigType((int32_t)words[5]);
    int error = 0;
    void *session = tmOpenSession(kPrinterConfigurator, &error);
    if (session == nullptr)
        return kSysInfoFailed;
    if (method == 0)
        method = dmGetUint32Or(mirlKeyTcpConfigCurMethod, 0, 0);
    if (method == 8 || method == 16 || method == 0x8000) {
        if (tcpTransSetUint32(session, mirlKeyTcpConfigMethod, method, 0) != 0) {
            tmAbort(session);
            return kSysInfoSetFailed;
        }
    }
    if (method == 0x8000) {
        static const uint32_t kKeys[] = {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw,
                                         mirlKeySyslogServerId};
        for (int i = 0; i < 4; i++) {
            if (words[i] == 0xFFFFFFFFu)
                continue;
            // The message carries the address in network order, as the store keeps it.
            uint32_t address =
                (words[i] >> 24) | ((words[i] >> 8) & 0xFF00u) | ((words[i] << 8) & 0xFF0000u) | (words[i] << 24);
            if (tcpTransSetIpAddr(session, kKeys[i], address, 0) != 0) {
                tmAbort(session);
                return kSysInfoSetFailed;
            }
        }
        if (words[4] != 0xFFFFFFFEu && words[4] != 0xFFFFFFFFu &&
            tcpTransSetUint32(session, mirlKeyTcpConfigIdleTimeout, words[4], 0) != 0) {
            tmAbort(session);
            return kSysInfoSetFailed;
        }
    } else if (method != 8 && method != 16) {
        tmAbort(session);
        return kSysInfoSetFailed;
    }
    if (tmCommit(session, &error) != 0)
        return kSysInfoSetFailed;
    return kSysInfoOk;
}

uint32_t Xip2SysInfoReqServiceReg(const uint8_t *data, uint32_t length, int unregister)
{
    Xip2ServiceRecord r;
    if (Xip2ParseServiceRecord(data, length, &r) != kSysInfoOk)
        return kSysInfoFailed;
    uint16_t lows[3], highs[3];
    int n = Xip2SplitServiceRange(r.localLow, r.localHigh, lows, highs);
    for (int i = 0; i < n; i++) {
        PmService s;
        uint32_t localKind = lows[i] == highs[i] ? PM_RANGE_SINGLE : PM_RANGE_RANGE;
        uint32_t remoteKind = r.remote != 0 ? PM_RANGE_SINGLE : PM_RANGE_ANY;
        pmSetService(&s, 0, r.name, r.protocol, remoteKind, r.remote, 0, localKind, lows[i],
                     lows[i] == highs[i] ? 0 : highs[i], PM_STATUS_FREE, PM_SOURCE_PRINTER, r.flags);
        int rc = unregister ? pmUnregisterService(&s) : pmRegisterService(&s);
        if (rc != 0 && rc != PM_SVC_EXISTS)
            return kSysInfoFailed;
    }
    return kSysInfoOk;
}

// ---------------------------------------------------------------- the worker

struct Xip2AsyncMsgPipe::Shared {
    struct Slot {
        uint8_t bytes[kSysInfoCopy];
        size_t size;
        size_t capacity;
        bool answered;
    };
    uint32_t notifyKey;
    SEM_ID lock; // the list's
    SEM_ID signal; // a new request
    int tid = 0;
    Slot slots[kDepth];
    int head = 0; // the oldest request
    int count = 0; // requests on the list
    int taken = 0; // of them, the ones the worker has taken
    bool stop = false;
    bool held = false;
    int refs = 2; // the pipe and the worker
};

namespace {

void release(Xip2AsyncMsgPipe::Shared *s)
{
    semTake(s->lock, -1);
    bool last = --s->refs == 0;
    semGive(s->lock);
    if (last) {
        semDelete(s->lock);
        semDelete(s->signal);
        free(s);
    }
}

int Xip2AsyncMsgReq(int arg, int, int, int, int, int, int, int, int, int)
{
    Xip2AsyncMsgPipe::Shared *s = (Xip2AsyncMsgPipe::Shared *)(intptr_t)arg;
    for (;;) {
        semTake(s->signal, -1);
        for (;;) {
            semTake(s->lock, -1);
            if (s->stop || s->held || s->taken == s->count) {
                bool stop = s->stop;
                semGive(s->lock);
                if (stop) {
                    release(s);
                    return 0;
                }
                break;
            }
            Xip2AsyncMsgPipe::Shared::Slot *slot = &s->slots[(s->head + s->taken) % Xip2AsyncMsgPipe::kDepth];
            s->taken++;
            semGive(s->lock);
            // The lookup may take long: the list stays free meanwhile.
            uint32_t status = Xip2SysInfoReqSynchronous(slot->bytes, slot->size, slot->capacity, nullptr);
            slot->bytes[0] = kXip2SysInfoAck;
            slot->bytes[1] = Xip2ErrorToWire(status);
            semTake(s->lock, -1);
            slot->answered = true;
            bool stop = s->stop;
            semGive(s->lock);
            if (!stop && dmIncrement(s->notifyKey, 1, 0) < 0)
                xip2Log(XIP2_LOG_ERROR, __LINE__, "SysInfo Async Error: SEND RESPONSE");
        }
    }
}

} // namespace

Xip2AsyncMsgPipe::Xip2AsyncMsgPipe(uint32_t notifyKey)
{
    Shared *s = (Shared *)calloc(1, sizeof(Shared));
    shared_ = s;
    if (s == nullptr)
        return;
    s->notifyKey = notifyKey;
    s->refs = 2;
    s->lock = semBCreate(0, 1);
    s->signal = semBCreate(0, 0);
    if (s->lock == nullptr || s->signal == nullptr)
        s->tid = -1;
    else
        s->tid = taskSpawn("tXip2Util", 70, 0, 20000, (TASK_ENTRY)Xip2AsyncMsgReq, (int)(intptr_t)s, 0, 0, 0, 0, 0, 0,
                           0, 0, 0);
    if (s->tid == -1) {
        if (s->lock != nullptr)
            semDelete(s->lock);
        if (s->signal != nullptr)
            semDelete(s->signal);
        free(s);
        shared_ = nullptr;
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
    }
}

Xip2AsyncMsgPipe::~Xip2AsyncMsgPipe()
{
    if (shared_ == nullptr)
        return;
    semTake(shared_->lock, -1);
    shared_->stop = true;
    semGive(shared_->lock);
    semGive(shared_->signal);
    release(shared_);
}

bool Xip2AsyncMsgPipe::Running() const { return shared_ != nullptr; }

bool Xip2AsyncMsgPipe::SendRequest(const uint8_t *msg, size_t size, size_t capacity)
{
    if (shared_ == nullptr || size > kSysInfoCopy)
        return false;
    Shared *s = shared_;
    semTake(s->lock, -1);
    bool appended = s->count < kDepth;
    if (appended) {
        Shared::Slot *slot = &s->slots[(s->head + s->count) % kDepth];
        memcpy(slot->bytes, msg, size);
        slot->size = size;
        slot->capacity = capacity < kSysInfoCopy ? capacity : kSysInfoCopy;
        slot->answered = false;
        s->count++;
    }
    semGive(s->lock);
    if (appended)
        semGive(s->signal);
    return appended;
}

size_t Xip2AsyncMsgPipe::RecvResponse(uint8_t *out, size_t capacity)
{
    if (shared_ == nullptr)
        return 0;
    Shared *s = shared_;
    size_t n = 0;
    semTake(s->lock, -1);
    Shared::Slot *slot = &s->slots[s->head];
    if (s->count > 0 && slot->answered) {
        uint32_t length;
        memcpy(&length, slot->bytes + 24, 4);
        n = kSysInfoHeader + length;
        if (n > capacity || n > slot->capacity)
            n = 0;
        else
            memcpy(out, slot->bytes, n);
        s->head = (s->head + 1) % kDepth;
        s->count--;
        s->taken--;
        if (n == 0) {
            // An answer that does not fit is not sent whole: the header carries the failure.
            memcpy(out, slot->bytes, kSysInfoHeader);
            Xip2SysInfoAnswer(out, kSysInfoFailed, 0);
            n = kSysInfoHeader;
        }
    }
    semGive(s->lock);
    return n;
}

int Xip2AsyncMsgPipe::Pending() const
{
    if (shared_ == nullptr)
        return 0;
    semTake(shared_->lock, -1);
    int n = shared_->count;
    semGive(shared_->lock);
    return n;
}

void Xip2AsyncMsgPipe::Hold(bool held)
{
    if (shared_ == nullptr)
        return;
    semTake(shared_->lock, -1);
    shared_->held = held;
    semGive(shared_->lock);
    if (!held)
        semGive(shared_->signal);
}
