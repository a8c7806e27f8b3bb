// The socket offload's message set: byte order and sizes of every body, the message table and
// the error map.
#include "xip2Msg.h"

#include <string.h>

namespace {

uint16_t swap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }

uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// The host is little-endian (i686); the wire is big-endian.
void word(uint8_t *msg, size_t offset)
{
    uint32_t v;
    memcpy(&v, msg + offset, 4);
    v = swap32(v);
    memcpy(msg + offset, &v, 4);
}

void half(uint8_t *msg, size_t offset)
{
    uint16_t v;
    memcpy(&v, msg + offset, 2);
    v = swap16(v);
    memcpy(msg + offset, &v, 2);
}

uint32_t get32(const uint8_t *msg, size_t offset)
{
    uint32_t v;
    memcpy(&v, msg + offset, 4);
    return v;
}

uint16_t get16(const uint8_t *msg, size_t offset)
{
    uint16_t v;
    memcpy(&v, msg + offset, 2);
    return v;
}

void words(uint8_t *msg, size_t from, size_t to)
{
    for (size_t at = from; at < to; at += 4)
        word(msg, at);
}

// A received address of length bytes at offset: it must lie within the datagram, within the
// 32-byte field and within its family's size; its family number is converted.
uint32_t addressIn(uint8_t *msg, size_t length, size_t offset, uint32_t addrLength)
{
    if (addrLength == 0)
        return 0;
    if (addrLength > kXip2AddrMax || addrLength < 2 || offset + addrLength > length)
        return kXip2BadAddress;
    half(msg, offset);
    if (addrLength > Xip2FamilyAddrSize(get16(msg, offset))) {
        half(msg, offset);
        return kXip2BadAddress;
    }
    return 0;
}

// A sent address (host-order family); lengths were checked when the size was computed.
void addressOut(uint8_t *msg, size_t offset, uint32_t addrLength)
{
    if (addrLength >= 2)
        half(msg, offset);
}

// ---- received bodies: the header is already in host order; the words of the body follow.

uint32_t inHeaderOnly(uint8_t *, size_t) { return 0; }

// A fixed body of n bytes of words after the header.
template <size_t N> uint32_t inWords(uint8_t *msg, size_t length)
{
    if (length < 12 + N)
        return kXip2ProtocolError;
    words(msg, 12, 12 + N);
    return 0;
}

uint32_t inNewStateRes(uint8_t *msg, size_t length)
{
    if (length < 24)
        return kXip2ProtocolError;
    words(msg, 12, 24);
    // As many states as the count says, but no more than the datagram holds.
    uint32_t count = get32(msg, 20);
    uint32_t room = (uint32_t)((length - 24) / 8);
    if (count > room) {
        count = room;
        memcpy(msg + 20, &count, 4);
    }
    words(msg, 24, 24 + 8 * (size_t)count);
    return 0;
}

uint32_t inOpenReq(uint8_t *msg, size_t length)
{
    if (length < 20)
        return kXip2ProtocolError;
    words(msg, 12, 20);
    uint32_t l = get32(msg, 16);
    if ((l == 2 || l == 4) && length < 20 + l)
        return kXip2BadOption;
    if (l == 2)
        half(msg, 20);
    else if (l == 4)
        word(msg, 20);
    return 0;
}

uint32_t inBindReq(uint8_t *msg, size_t length)
{
    if (length < 24)
        return kXip2ProtocolError;
    words(msg, 12, 24);
    return addressIn(msg, length, 24, get32(msg, 20));
}

uint32_t inConnReq(uint8_t *msg, size_t length)
{
    if (length < 16)
        return kXip2ProtocolError;
    word(msg, 12);
    return addressIn(msg, length, 16, get32(msg, 12));
}

uint32_t inSysInfoReq(uint8_t *msg, size_t length)
{
    if (length < 28)
        return kXip2ProtocolError;
    words(msg, 12, 28);
    return 0;
}

uint32_t inUnitdataOut(uint8_t *msg, size_t length)
{
    if (length < 28)
        return kXip2ProtocolError;
    words(msg, 12, 28);
    uint32_t addr = get32(msg, 20);
    uint32_t data = get32(msg, 24);
    if (data > length - 28)
        return kXip2BadData;
    uint32_t status = addressIn(msg, length, 28, addr);
    if (status != 0)
        return status;
    if ((size_t)addr + data > length - 28)
        return kXip2BadData;
    return 0;
}

// The end marker's conversion: the code is not one of the set.
uint32_t inBad(uint8_t *msg, size_t)
{
    const x_generic_msg_t *h = (const x_generic_msg_t *)msg;
    xip2MsgLog("Bad Message %d to %d %d\n", h->code, (int)h->owner, (int)h->endpoint);
    return kXip2ProtocolError;
}

// ---- sent bodies: the body words first, then the header.

void outHeader(uint8_t *msg) { ((x_generic_msg_t *)msg)->HostToNet(); }

template <size_t N> void outWords(uint8_t *msg)
{
    words(msg, 12, 12 + N);
    outHeader(msg);
}

template <size_t N> size_t sizeFixed(const uint8_t *) { return N; }

void outNewStateInd(uint8_t *msg)
{
    words(msg, 12, 64);
    outHeader(msg);
}

void outOpenAck(uint8_t *msg)
{
    uint32_t l = get32(msg, 16);
    if (l == 2)
        half(msg, 20);
    else if (l == 4)
        word(msg, 20);
    words(msg, 12, 20);
    outHeader(msg);
}
// A length past what any buffer holds (a sum that would wrap round) reads as the largest.
size_t sized(uint64_t v) { return v > 0x7FFFFFFFu ? (size_t)-1 : (size_t)v; }

size_t sizeOpenAck(const uint8_t *msg) { return sized(20 + (uint64_t)get32(msg, 16)); }

void outBindAck(uint8_t *msg)
{
    addressOut(msg, 24, get32(msg, 20));
    words(msg, 12, 24);
    outHeader(msg);
}
size_t sizeBindAck(const uint8_t *msg) { return sized(24 + (uint64_t)get32(msg, 20)); }

void outConfInd(uint8_t *msg)
{
    addressOut(msg, 16, get32(msg, 12));
    word(msg, 12);
    outHeader(msg);
}
size_t sizeConfInd(const uint8_t *msg) { return sized(16 + (uint64_t)get32(msg, 12)); }

void outConnInd(uint8_t *msg)
{
    addressOut(msg, 20, get32(msg, 16));
    words(msg, 12, 20);
    outHeader(msg);
}
size_t sizeConnInd(const uint8_t *msg) { return sized(20 + (uint64_t)get32(msg, 16)); }

void outSysInfoAck(uint8_t *msg)
{
    words(msg, 12, 28);
    outHeader(msg);
}
size_t sizeSysInfoAck(const uint8_t *msg) { return sized(28 + (uint64_t)get32(msg, 24)); }

void outUnitdataIn(uint8_t *msg)
{
    addressOut(msg, 28, get32(msg, 20));
    words(msg, 12, 28);
    outHeader(msg);
}
size_t sizeUnitdataIn(const uint8_t *msg) { return sized(28 + (uint64_t)get32(msg, 20) + get32(msg, 24)); }

// The words of a sent message that exist whatever its lengths say.
size_t fixedPart(uint8_t code)
{
    switch (code) {
    case kXip2NewStateInd: return 64;
    case kXip2OpenAck: return 20;
    case kXip2BindAck: return 24;
    case kXip2ConfInd: return 16;
    case kXip2ConnInd: return 20;
    case kXip2InfoAck: return 56;
    case kXip2AcceptAck:
    case kXip2OrdrelAck:
    case kXip2OrdrelInd: return 16;
    case kXip2DisconAck: return 20;
    case kXip2DisconInd: return 24;
    case kXip2SysInfoAck:
    case kXip2UnitdataIn: return 28;
    default: return 12;
    }
}

// The addresses a sent size counts must fit their field.
bool addressFits(const uint8_t *msg, uint8_t code)
{
    uint32_t l;
    switch (code) {
    case kXip2BindAck: l = get32(msg, 20); break;
    case kXip2ConfInd: l = get32(msg, 12); break;
    case kXip2ConnInd: l = get32(msg, 16); break;
    case kXip2OpenAck: return get32(msg, 16) <= 4;
    default: return true;
    }
    return l <= kXip2AddrMax;
}

} // namespace

void x_generic_msg_t::HostToNet()
{
    word2 = swap16(word2);
    owner = swap32(owner);
    endpoint = swap32(endpoint);
}

void x_generic_msg_t::NetToHost() { HostToNet(); }

void state_t::HostToNet()
{
    type = swap32(type);
    value = swap32(value);
}

void state_t::NetToHost() { HostToNet(); }

uint32_t Xip2FamilyAddrSize(uint16_t family)
{
    switch (family) {
    case kXip2AfInet: return 16;
    case kXip2AfInet6: return 28;
    case kXip2AfIpx: return 16;
    default: return kXip2AddrMax;
    }
}

const Xip2MsgEntry kXip2MsgTable[] = {
    {kXip2NewStateInd, 0, 0, nullptr, outNewStateInd, sizeFixed<64>},
    {kXip2NewStateRes, 0, 0, inNewStateRes, nullptr, nullptr},
    {kXip2OpenReq, kXip2OpenAck, 0x001, inOpenReq, nullptr, nullptr},
    {kXip2OpenAck, 0, 0, nullptr, outOpenAck, sizeOpenAck},
    {kXip2BindReq, kXip2BindAck, 0x002, inBindReq, nullptr, nullptr},
    {kXip2BindAck, 0, 0, nullptr, outBindAck, sizeBindAck},
    {kXip2ConnReq, kXip2ConnAck, 0x808, inConnReq, nullptr, nullptr},
    {kXip2ConnAck, 0, 0, nullptr, outHeader, sizeFixed<12>},
    {kXip2ConfInd, 0, 0, nullptr, outConfInd, sizeConfInd},
    {kXip2ConnInd, 0, 0, nullptr, outConnInd, sizeConnInd},
    {kXip2InfoReq, kXip2InfoAck, 0xB7B, inHeaderOnly, nullptr, nullptr},
    {kXip2InfoAck, 0, 0, nullptr, outWords<44>, sizeFixed<56>},
    {kXip2AcceptReq, kXip2AcceptAck, 0x020, inWords<8>, nullptr, nullptr},
    {kXip2AcceptAck, 0, 0, nullptr, outWords<4>, sizeFixed<16>},
    {kXip2UnbindReq, kXip2UnbindAck, 0x828, inHeaderOnly, nullptr, nullptr},
    {kXip2UnbindAck, 0, 0, nullptr, outHeader, sizeFixed<12>},
    {kXip2CloseReq, kXip2CloseAck, 0x00A, inHeaderOnly, nullptr, nullptr},
    {kXip2CloseAck, 0, 0, nullptr, outHeader, sizeFixed<12>},
    {kXip2OrdrelReq, kXip2OrdrelAck, 0x240, inWords<4>, nullptr, nullptr},
    {kXip2OrdrelAck, 0, 0, nullptr, outWords<4>, sizeFixed<16>},
    {kXip2OrdrelInd, 0, 0, nullptr, outWords<4>, sizeFixed<16>},
    {kXip2DisconReq, kXip2DisconAck, 0x370, inWords<4>, nullptr, nullptr},
    {kXip2DisconAck, 0, 0, nullptr, outWords<8>, sizeFixed<20>},
    {kXip2DisconInd, 0, 0, nullptr, outWords<12>, sizeFixed<24>},
    {kXip2SysInfoReq, kXip2SysInfoAck, 0, inSysInfoReq, nullptr, nullptr},
    {kXip2SysInfoAck, 0, 0, nullptr, outSysInfoAck, sizeSysInfoAck},
    {kXip2UnitdataOut, 0, 0, inUnitdataOut, nullptr, nullptr},
    {kXip2UnitdataIn, 0, 0, nullptr, outUnitdataIn, sizeUnitdataIn},
    {kXip2TableEnd, 0, 0, inBad, nullptr, nullptr},
};
const size_t kXip2MsgTableSize = sizeof kXip2MsgTable / sizeof kXip2MsgTable[0] - 1;

const Xip2MsgEntry *Xip2LookupMsgEntry(uint8_t code)
{
    for (size_t i = 0; i < kXip2MsgTableSize; i++)
        if (kXip2MsgTable[i].code == code)
            return &kXip2MsgTable[i];
    return &kXip2MsgTable[kXip2MsgTableSize];
}

uint32_t Xip2MsgIntake(uint8_t *msg, size_t length, const Xip2MsgEntry **entry)
{
    *entry = nullptr;
    if (msg == nullptr || length < sizeof(x_generic_msg_t))
        return kXip2ProtocolError;
    ((x_generic_msg_t *)msg)->NetToHost();
    const Xip2MsgEntry *e = Xip2LookupMsgEntry(msg[0]);
    *entry = e;
    if (e->netToHost == nullptr) { // a code only the card sends
        *entry = &kXip2MsgTable[kXip2MsgTableSize];
        return inBad(msg, length);
    }
    return e->netToHost(msg, length);
}

size_t Xip2MsgOutbound(uint8_t *msg, size_t capacity)
{
    if (msg == nullptr || capacity < sizeof(x_generic_msg_t))
        return 0;
    const Xip2MsgEntry *e = Xip2LookupMsgEntry(msg[0]);
    // The fixed part (every word the length is computed from and the conversion touches)
    // must lie in the buffer before anything is read from it.
    if (e->hostToNet == nullptr || fixedPart(msg[0]) > capacity || !addressFits(msg, msg[0]))
        return 0;
    size_t size = e->sizeOf(msg);
    if (size > capacity || size < fixedPart(msg[0]))
        return 0;
    e->hostToNet(msg);
    return size;
}

const Xip2ErrorEntry kXip2ErrorMap[] = {
    {kXip2SystemError, 8},
    {0, 0},
    {kXip2Ok, 0},
    {kXip2BadAddress, 1},
    {kXip2BadOption, 2},
    {kXip2BadEndpoint, 4},
    {kXip2NoAddress, 5},
    {kXip2OutOfState, 6},
    {kXip2BadSequence, 7},
    {kXip2BadData, 10},
    {kXip2BadFlag, 16},
    {kXip2NotSupported, 18},
    {kXip2BadName, 21},
    {kXip2AddressBusy, 23},
    {kXip2Outstanding, 24},
    {kXip2OtherTransport, 25},
    {kXip2HasListenQueue, 26},
    {kXip2OtherAddress, 27},
    {kXip2ProtocolError, 29},
    {kXip2CannotOpen, 49},
    {kXip2FamilyDown, 52},
    {kXip2Aborted, 53},
    {14, 1}, // bad address
    {41, 29}, // wrong protocol type
    {42, 29}, // protocol option not available
    {43, 29}, // protocol not supported
    {45, 18}, // operation not supported
    {46, 18}, // protocol family not supported
    {47, 18}, // address family not supported
    {48, 23}, // address in use
    {49, 1}, // address not available
    {51, 52}, // network unreachable
    {54, 54}, // connection reset
    {kXip2TableEnd, 8},
};
const size_t kXip2ErrorMapSize = sizeof kXip2ErrorMap / sizeof kXip2ErrorMap[0] - 1;

uint8_t Xip2ErrorToWire(uint32_t status)
{
    for (size_t i = 0; i < kXip2ErrorMapSize; i++)
        if (kXip2ErrorMap[i].internal == status)
            return kXip2ErrorMap[i].wire;
    return 8;
}
