// A backplane port's families, the endpoint ids, request addressing and the answer rules.
#include "xip2Port.h"

#include <string.h>

#include "xip2Log.h"

const Xip2ProtocolType kXip2ProtocolTypes[8] = {
    {6, kXip2BitTcp4, 1, kXip2AfInet},       {17, kXip2BitUdp4, 0, kXip2AfInet},
    {1000, kXip2BitIpx, 0, kXip2AfIpx},      {1256, kXip2BitIpxStream, 1, kXip2AfIpx},
    {4106, kXip2BitTcp6, 1, kXip2AfInet6},   {4117, kXip2BitUdp6, 0, kXip2AfInet6},
    {9001, kXip2BitTcp4Any, 1, kXip2AfInet}, {9002, kXip2BitUdp4Any, 0, kXip2AfInet},
};

const Xip2ProtocolType *Xip2FindProtocolType(uint32_t type)
{
    for (const Xip2ProtocolType &t : kXip2ProtocolTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

const uint32_t Xip2PortState::kTypes[kFamilies] = {6, 17, 1000, 4106, 4117};
const uint8_t Xip2PortState::kBits[kFamilies] = {kXip2BitTcp4, kXip2BitUdp4, kXip2BitIpx, kXip2BitTcp6, kXip2BitUdp6};

Xip2PortState::Xip2PortState()
    : available(kXip2BitTcp4Any | kXip2BitUdp4Any), up(0), ip6Changed(false), formatterValue(0)
{
    for (int i = 0; i < kFamilies; i++) {
        acks[i] = 0;
        downs[i] = 0;
    }
}

void Xip2PortState::BuildNewState(x_new_state_ind_t *ind, uint32_t jobId)
{
    ind->h = {kXip2NewStateInd, 0xFE, 254, 254, 254};
    ind->constant = 1280;
    ind->jobId = jobId;
    ind->count = kFamilies;
    for (int i = 0; i < kFamilies; i++) {
        uint32_t value = (up & kBits[i]) ? 1 : 0;
        if (value != 0 && ip6Changed && (kTypes[i] == 4106 || kTypes[i] == 4117))
            value = 2;
        if (value == 0)
            downs[i]++;
        ind->states[i] = {kTypes[i], value};
    }
}

Xip2PortState::ResponseResult Xip2PortState::ApplyResponse(const x_new_state_res_t *res)
{
    ResponseResult r = {0, 0, false};
    formatterValue = res->value;
    int32_t sum = 0;
    uint32_t count = res->count < (uint32_t)kFamilies ? res->count : (uint32_t)kFamilies;
    for (uint32_t i = 0; i < count; i++) {
        const state_t &s = res->states[i];
        // The family is found by its type, so entries in another order still count for theirs.
        int f = -1;
        for (int k = 0; k < kFamilies; k++)
            if (kTypes[k] == s.type)
                f = k;
        if (f < 0) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "XPort not found\n");
            r.unknownTypes++;
            continue;
        }
        acks[f] = s.value;
        if (s.value != 0) {
            if ((up & kBits[f]) && downs[f] == 0)
                available |= kBits[f];
            continue;
        }
        downs[f]--;
        if (downs[f] < 0) {
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Protocol Down sync < 0: %d", (int)downs[f]);
            r.belowZero++;
            // An acknowledgement of a down never sent must not hold the family down for ever.
            downs[f] = 0;
        }
        sum += downs[f];
    }
    r.allDownsAcked = sum == 0;
    return r;
}

bool Xip2PortState::Changes(uint8_t bits, uint32_t value) const
{
    bool isUp = (up & bits) != 0;
    return (value != 0 && !isUp) || (value == 0 && isUp);
}

uint8_t Xip2PortState::NetState(uint8_t bits, uint32_t value)
{
    if (value == 2) {
        ip6Changed = true;
        return 0;
    }
    if (value != 0) {
        ip6Changed = false;
        up |= bits;
        return 0;
    }
    if (bits != 0) {
        available &= (uint8_t)~bits;
        ip6Changed = false;
        up &= (uint8_t)~bits;
        return bits;
    }
    available = 0;
    up = 0;
    ip6Changed = false;
    return kXip2BitUdp4 | kXip2BitTcp4 | kXip2BitIpx;
}

uint32_t Xip2PortState::MayOpen(uint32_t type, bool create) const
{
    if (!create) {
        uint8_t bit = type == 1000 ? kXip2BitIpx : type == 4117 ? kXip2BitUdp6 : type == 17 ? kXip2BitUdp4 : 0;
        return bit != 0 && (available & bit) ? 0 : kXip2CannotOpen;
    }
    const Xip2ProtocolType *t = Xip2FindProtocolType(type);
    if (t == nullptr)
        return kXip2CannotOpen;
    return (available & t->bit) ? 0 : kXip2FamilyDown;
}

Xip2EndpointMap::Xip2EndpointMap()
{
    for (Xip2Addressable *&s : slots_)
        s = nullptr;
}

int Xip2EndpointMap::Add(Xip2Addressable *endpoint)
{
    int free = -1;
    for (int i = 0; i < kSlots; i++)
        if (slots_[i] == nullptr) {
            free = i;
            break;
        }
    if (free < 0)
        return -1;
    uint32_t id;
    for (;;) {
        id = next_++;
        if (id == 0 || id == 254 || id == 0xFFFFFFFFu)
            continue;
        if (Find(id) == nullptr)
            break;
    }
    endpoint->id = id;
    slots_[free] = endpoint;
    count_++;
    return 0;
}

Xip2Addressable *Xip2EndpointMap::Find(uint32_t id) const
{
    if (id == 0)
        return nullptr;
    for (Xip2Addressable *s : slots_)
        if (s != nullptr && s->id == id)
            return s;
    return nullptr;
}

void Xip2EndpointMap::Remove(Xip2Addressable *endpoint)
{
    for (Xip2Addressable *&s : slots_)
        if (s == endpoint) {
            s = nullptr;
            count_--;
        }
}

Xip2Addressable *Xip2GetEndpoint(const Xip2EndpointMap &map, Xip2Addressable *command, uint32_t mask, uint32_t owner,
                                 uint32_t id, uint32_t *status)
{
    *status = kXip2Ok;
    if (mask < 2)
        return command;
    Xip2Addressable *e = map.Find(id);
    if (e == nullptr || (owner != 0xFFFFFFFFu && e->owner != owner)) {
        *status = kXip2BadEndpoint;
        return nullptr;
    }
    if ((e->state & mask) == 0) {
        *status = kXip2OutOfState;
        return nullptr;
    }
    return e;
}

size_t Xip2Dispatch(const Xip2EndpointMap &map, Xip2Addressable *command, Xip2RequestSink &sink, uint8_t *msg,
                    size_t length, size_t capacity)
{
    const Xip2MsgEntry *entry;
    uint32_t status = Xip2MsgIntake(msg, length, &entry);
    if (entry == nullptr || entry->code == kXip2TableEnd)
        return 0; // nothing to answer: too short for a header, or not a message of the set
    x_generic_msg_t *h = (x_generic_msg_t *)msg;
    if (entry->code == kXip2NewStateRes) {
        if (status == 0)
            sink.NewStateResponse((const x_new_state_res_t *)msg);
        return 0;
    }
    if (entry->code == kXip2UnitdataOut) {
        if (status == 0)
            sink.DatagramOut(msg, length);
        return 0;
    }
    h->error = 0;
    if (status != 0) {
        // A body that could not be read is not sent back: the header carries the error.
        h->code = entry->response;
        h->error = Xip2ErrorToWire(status);
        h->HostToNet();
        return sizeof(x_generic_msg_t);
    }
    {
        Xip2Addressable *endpoint = Xip2GetEndpoint(map, command, entry->states, h->owner, h->endpoint, &status);
        if (endpoint != nullptr) {
            bool pending = false;
            status = sink.Handle(entry, endpoint, msg, length, &pending);
            if (pending)
                return 0;
        } else if (entry->code == kXip2UnbindReq) {
            status = kXip2Ok; // the endpoint is gone already
        }
    }
    // The answer is the request's own buffer under the response code.
    h->code = entry->response;
    h->error = Xip2ErrorToWire(status);
    size_t size = Xip2MsgOutbound(msg, capacity);
    if (size == 0) {
        // A body the answer cannot carry (a handler left lengths that do not fit): the
        // header alone carries the error back.
        if (status == 0 || h->error == 0)
            h->error = Xip2ErrorToWire(kXip2SystemError);
        h->HostToNet();
        return sizeof(x_generic_msg_t);
    }
    return size;
}
