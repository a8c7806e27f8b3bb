// The SNMP-to-PML proxy: method routines of the printer's subtrees, the pass-through leaf and
// the trap leaves. Each routine runs in the SNMP worker that handles the request, with its own
// records, buffers and descriptor of the request channel.
#include "pmlProxy.h"
#include "lmLib.h"
#include "snmpTrapReg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys0B.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmlAccess.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "tmLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr const char *kRequestChannel = "/dev/vude/pmlRequest.0";
constexpr int kLargestDatagram = 8705; // control request: the channel's largest datagram
constexpr int kMaxDatagram = 1500;
constexpr uint32_t kWritableWait = 35000000; // microseconds
constexpr uint32_t kExchangeWait = 15000000;
constexpr int kValueRoom = 4 * kMaxDatagram;
constexpr int kAllSlotsTaken = 100; // the error status of a request that finds no slot
constexpr int kNextExchanges = 5; // a get-next sends at most this many requests

bool takeSlot() { return pmlTaskSlotTake() != 0; }

void releaseSlot() { pmlTaskSlotRelease(); }

struct Slot {
    bool held = takeSlot();
    ~Slot()
    {
        if (held)
            releaseSlot();
    }
};

// ---------------------------------------------------------------- the request channel

// One descriptor of the request channel, closed with the object.
class Channel {
public:
    ~Channel()
    {
        if (fd_ >= 0)
            close(fd_);
        if (exchanging_)
            pmlExchangeEnd();
    }
    bool open()
    {
        pmlExchangeBegin();
        exchanging_ = true;
        fd_ = ::open(kRequestChannel, O_RDWR, 0);
        return fd_ >= 0;
    }
    // The backplane is up, the channel writable within 35 s, and its largest datagram known.
    bool prepare()
    {
        uint32_t state = 0;
        if (dmGetUint32(cKeyBpState, &state, 0) < 0 || state != 4 || pmlWaitChannel(fd_, true, kWritableWait) <= 0)
            return false;
        size_ = ioctl(fd_, kLargestDatagram, 0);
        if (size_ <= 0 || size_ > kMaxDatagram)
            size_ = kMaxDatagram;
        return true;
    }
    int size() const { return size_; }
    bool write(const uint8_t *bytes, int length)
    {
        return pmlWaitChannel(fd_, true, kExchangeWait) > 0 && ::write(fd_, bytes, (size_t)length) == (ssize_t)length;
    }
    // One reply into buffer (kMaxDatagram bytes): its length, or -1.
    int read(uint8_t *buffer)
    {
        if (pmlWaitChannel(fd_, false, kExchangeWait) <= 0)
            return -1;
        ssize_t n = ::read(fd_, buffer, (size_t)size_);
        return n < 0 ? -1 : (int)n;
    }

private:
    int fd_ = -1;
    bool exchanging_ = false;
    int size_ = kMaxDatagram;
};

// A reply record with its value buffer on the heap.
struct Reply {
    Reply() : room(malloc(kValueRoom))
    {
        memset(&record, 0, sizeof record);
        record.value = room;
        record.valueCapacity = room != nullptr ? kValueRoom : 0;
    }
    ~Reply() { free(room); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    // Decodes a reply of n bytes; false when it is too long or invalid.
    bool decode(const uint8_t *bytes, int n)
    {
        record.value = room;
        record.valueCapacity = room != nullptr ? kValueRoom : 0;
        return room != nullptr && n <= kMaxDatagram && pmlDecode(bytes, n, &record) == 0;
    }
    PmlRequest record;
    void *room;
};

// ---------------------------------------------------------------- mappings

bool isWebServerPasswordOid(const uint32_t *oid, int count)
{
    static const uint32_t kPassword[5] = {1, 3, 9, 1, 1};
    return (count == 5 || (count == 6 && oid[5] == 0)) && memcmp(oid, kPassword, sizeof kPassword) == 0;
}

// pmlDisguisePassword: what a get answers for the printer's password.
void disguise(const uint8_t *value, int length, const uint8_t **out, int *outLength)
{
    static const uint8_t kSet[5] = {0x01, 0x15, 'S', 'E', 'T'};
    static const uint8_t kNotSet[9] = {0x01, 0x15, 'N', 'O', 'T', '_', 'S', 'E', 'T'};
    (void)value;
    if (length > 2) {
        *out = kSet;
        *outLength = sizeof kSet;
    } else {
        *out = kNotSet;
        *outLength = sizeof kNotSet;
    }
}

bool pmlConvertIntegerToCounter(const PmlRequest &r)
{
    static const uint32_t kCounters[][5] = {
        {2, 5, 1, 1, 1}, {2, 10, 2, 1, 4}, {2, 10, 2, 1, 5}, {3, 2, 3, 1, 7}, {3, 3, 2, 1, 6}};
    if (r.type != PML_SIGNED_INTEGER || r.oidLength < 5)
        return false;
    for (const auto &c : kCounters)
        if (memcmp(r.oid, c, sizeof c) == 0)
            return true;
    return false;
}

int pmlToSnmpErrorCodeMap(const PmlRequest &r)
{
    uint8_t o = r.outcome;
    switch (o) {
    case 0x00:
    case 0x02: return SNMP_ERR_NOERROR;
    case 0x01: return SNMP_ERR_NOSUCHNAME;
    case 0x81: return SNMP_ERR_TOOBIG;
    case 0x83: return SNMP_ERR_NOSUCHNAME;
    case 0x84: return r.command == 0x84 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_GENERR;
    case 0x85: return SNMP_ERR_BADVALUE;
    case 0x86: return SNMP_ERR_NOSUCHNAME;
    default: return o < 0x80 ? SNMP_ERR_NOERROR : SNMP_ERR_GENERR;
    }
}

const uint32_t *leafPrefix(int ns, int *count)
{
    switch (ns) {
    case 1: *count = 12; return pmlProxyOid;
    case 2: *count = 7; return spmProxyOid;
    case 3: *count = 7; return hrProxyOid;
    default: *count = 11; return scanProxyOid;
    }
}

// fillRequest: the request record of a var-bind's name (given as count arcs). For a set the
// value points into the var-bind. SNMP error status as the id mapping's, or 5 for a value
// that cannot be sent.
int fillRequest(const SnmpPkt *pkt, SnmpVb *vb, const uint32_t *name, int count, PmlRequest *r, int ns, uint8_t command)
{
    memset(r, 0, sizeof *r);
    r->command = command;
    r->outcome = 0; // the community check attaches channel 0 to every packet
    (void)pkt;
    r->timeout = kExchangeWait;
    r->type = PML_UNKNOWN_TYPE;
    int status = pmlStripObjectIdAndAddToRequest(name, count, r, ns);
    if ((status != 0 && status != 255) || command != PML_SET)
        return status;
    SnmpValue &v = vb->value;
    switch (v.tag) {
    case SNMP_TAG_INTEGER:
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32:
        r->value = &v.v.u32;
        r->valueLength = 4;
        break;
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE:
        r->value = v.v.str.bytes;
        r->valueLength = (int32_t)v.v.str.length;
        break;
    case SNMP_TAG_NULL:
        r->value = nullptr;
        r->valueLength = 0;
        break;
    case SNMP_TAG_OBJECT_ID:
        r->value = v.v.oid.arcs;
        r->valueLength = (int32_t)v.v.oid.count;
        break;
    case SNMP_TAG_IPADDRESS:
        r->value = v.v.ip;
        r->valueLength = 4;
        break;
    default: return SNMP_ERR_GENERR;
    }
    return status;
}

bool hasSymbolSetPrefix(const uint8_t *b, int n)
{
    static const uint8_t kPrefixes[][2] = {{0x01, 0x0B}, {0x01, 0x15}, {0x01, 0x4E}, {0x00, 0xAE},
                                           {0x00, 0x4E}, {0x02, 0x4E}, {0xFD, 0xE8}};
    if (b == nullptr || n < 2)
        return false;
    for (const auto &p : kPrefixes)
        if (b[0] == p[0] && b[1] == p[1])
            return true;
    return false;
}

// guessPmlDataType: the PML type to try after `current` (PML_UNKNOWN_TYPE: the first), or
// PML_UNKNOWN_TYPE when none is left.
uint8_t guessPmlDataType(const SnmpVb *vb, uint8_t current)
{
    uint8_t sequence[4];
    int n = 0;
    const SnmpValue &v = vb->value;
    switch (v.tag) {
    case SNMP_TAG_INTEGER:
    case SNMP_TAG_COUNTER32:
    case SNMP_TAG_GAUGE32:
    case SNMP_TAG_TIMETICKS:
    case SNMP_TAG_UINTEGER32:
        sequence[n++] = PML_SIGNED_INTEGER;
        sequence[n++] = PML_ENUMERATION;
        break;
    case SNMP_TAG_OCTET_STRING:
    case SNMP_TAG_OPAQUE:
    case SNMP_TAG_IPADDRESS: {
        const uint8_t *bytes = v.tag == SNMP_TAG_IPADDRESS ? v.v.ip : v.v.str.bytes;
        int length = v.tag == SNMP_TAG_IPADDRESS ? 4 : (int)v.v.str.length;
        if (hasSymbolSetPrefix(bytes, length)) {
            sequence[n++] = PML_STRING;
            sequence[n++] = PML_COLLECTION;
            sequence[n++] = PML_BINARY;
        } else {
            sequence[n++] = PML_COLLECTION;
            sequence[n++] = PML_BINARY;
            sequence[n++] = PML_STRING;
        }
        if (length == 4)
            sequence[n++] = PML_REAL;
        break;
    }
    case SNMP_TAG_OBJECT_ID: sequence[n++] = PML_OBJECT_IDENTIFIER; break;
    default: return PML_UNKNOWN_TYPE;
    }
    if (current == PML_UNKNOWN_TYPE)
        return sequence[0];
    for (int k = 0; k + 1 < n; k++)
        if (sequence[k] == current)
            return sequence[k + 1];
    return PML_UNKNOWN_TYPE;
}

// pmlFinish: the reply's value into the var-bind; false for a value that cannot be stored.
bool pmlFinish(SnmpPkt *pkt, SnmpVb *vb, const PmlRequest &r, bool counter)
{
    switch (r.type) {
    case PML_OBJECT_IDENTIFIER:
        getproc_got_object_id(pkt, vb, r.valueLength, r.valueLength > 0 ? (SnmpArc *)r.value : nullptr, 0);
        return true;
    case PML_ENUMERATION:
    case PML_SIGNED_INTEGER: {
        uint32_t word = 0;
        if (r.valueLength >= 4)
            memcpy(&word, r.value, 4);
        if (counter)
            getproc_got_uint32(pkt, vb, word, SNMP_TAG_COUNTER32);
        else
            getproc_got_int32(pkt, vb, (int32_t)word);
        return true;
    }
    case PML_REAL:
    case PML_STRING:
    case PML_BINARY:
    case PML_COLLECTION: {
        const uint8_t *bytes = (const uint8_t *)r.value;
        int length = r.valueLength;
        if (isWebServerPasswordOid(r.oid, r.oidLength))
            disguise(bytes, length, &bytes, &length);
        getproc_got_string(pkt, vb, (uint32_t)length, (uint8_t *)bytes, 0, SNMP_TAG_OCTET_STRING);
        return true;
    }
    case PML_NULL_VALUE: getproc_got_empty(pkt, vb); return true;
    default: return false;
    }
}

// pmlSyncWebServerPassword: the card's administrator password follows the printer's.
void pmlSyncWebServerPassword(const PmlRequest &r)
{
    if (!isWebServerPasswordOid(r.oid, r.oidLength) || r.valueLength > 18 || r.valueLength < 0)
        return;
    int error = 0;
    void *session = tmOpenSession(eCfgSnmp | eCfgReadWrite, &error);
    if (session == nullptr)
        return;
    if (error != 0) {
        tmAbort(session);
        return;
    }
    char text[20] = "";
    if (r.valueLength >= 3) {
        memcpy(text, (const uint8_t *)r.value + 2, (size_t)r.valueLength - 2);
        text[r.valueLength - 2] = 0;
    }
    tmSessionObject_t o = {mirlKeyTcpConfigPasswdAdmin, 1, text, (uint32_t)strlen(text), 0, 0, 0};
    if (tmSet(session, &o) < 0 || tmCommit(session, &error) < 0)
        tmAbort(session);
}

// The manager's address as text into the last-set address key.
void recordManager(const SnmpPkt *pkt)
{
    char text[48] = "";
    const uint8_t *sa = pkt->sender;
    if (sa[1] == 28)
        inet_ntop(AF_INET6, sa + 8, text, sizeof text);
    else if (sa[1] == 2)
        inet_ntop(AF_INET, sa + 4, text, sizeof text);
    else
        return;
    dmSetString(cKeySnmpLastPmlSetAddress, text, 0);
}

// Sets are refused for the printer's password unless the request is SNMPv3.
int passwordWriteRefusal(const SnmpPkt *pkt)
{
    return pkt->version == SNMP_VERSION_1 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_NOTWRITABLE;
}

// ---------------------------------------------------------------- get, get-next, set

void pmlProxyGet(int ns, SnmpPkt *pkt, SnmpVb *vb)
{
    PmlRequest request;
    int status = fillRequest(pkt, vb, vb->name.arcs, (int)vb->name.count, &request, ns, PML_GET);
    if (status == SNMP_ERR_NOSUCHNAME || status == 255)
        return getproc_nosuchins(pkt, vb);
    if (status != 0)
        return getproc_error(pkt, vb, SNMP_ERR_GENERR);
    Channel channel;
    if (!channel.open())
        return getproc_nosuchins(pkt, vb);
    uint8_t buffer[kMaxDatagram];
    int length;
    if (!channel.prepare() || (length = pmlEncode(&request, buffer, channel.size())) < 0)
        return getproc_error(pkt, vb, SNMP_ERR_GENERR);
    if (!channel.write(buffer, length) || (length = channel.read(buffer)) < 0)
        return getproc_nosuchins(pkt, vb);
    Reply reply;
    if (!reply.decode(buffer, length))
        return getproc_error(pkt, vb, SNMP_ERR_GENERR);
    status = pmlToSnmpErrorCodeMap(reply.record);
    if (status == SNMP_ERR_NOSUCHNAME)
        return getproc_nosuchins(pkt, vb);
    if (status != 0)
        return getproc_error(pkt, vb, status == 1 || status == 3 ? status : SNMP_ERR_GENERR);
    if (!pmlFinish(pkt, vb, reply.record, pmlConvertIntegerToCounter(reply.record)))
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
}

// nextOidDecode: the reply's PML id as the instance below the leaf; its count, or -1.
int nextOidDecode(int ns, const PmlRequest &r, SnmpArc *out)
{
    int n = r.oidLength;
    if (ns == 1) {
        if (n > 51)
            return -1;
        memcpy(out, r.oid, (size_t)n * 4);
        out[n] = 0;
        return n + 1;
    }
    if (n < 1 || (ns != 4 && n >= 59) || (ns == 4 && n >= 55))
        return -1;
    memcpy(out, r.oid + 1, (size_t)(n - 1) * 4);
    if (ns == 3 && n == 3 && r.oid[1] == 2 && r.oid[2] == 2) {
        out[n - 1] = 0; // hrMemorySize is a scalar
        return n;
    }
    return n - 1;
}

void pmlProxyNext(int ns, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int prefixLength = 0;
    const uint32_t *prefix = leafPrefix(ns, &prefixLength);
    uint32_t name[SNMP_MAX_OID_ARCS];
    if (prefixLength + tcount > SNMP_MAX_OID_ARCS)
        return nextproc_no_next(pkt, vb);
    memcpy(name, prefix, (size_t)prefixLength * 4);
    memcpy(name + prefixLength, tlist, (size_t)tcount * 4);
    PmlRequest request;
    int status = fillRequest(pkt, vb, name, prefixLength + tcount, &request, ns, PML_GET_NEXT);
    if (status != 0 && status != 255)
        return nextproc_no_next(pkt, vb);
    if (status == 255)
        request.command = PML_GET; // the name is no instance: is it an object itself?
    Channel channel;
    uint8_t buffer[kMaxDatagram];
    if (!channel.open() || !channel.prepare() || pmlEncode(&request, buffer, channel.size()) < 0)
        return nextproc_no_next(pkt, vb);
    Reply reply;
    bool answered = false;
    for (int exchange = 0; exchange < kNextExchanges && !answered; exchange++) {
        int length = pmlEncode(&request, buffer, channel.size());
        if (length < 0 || !channel.write(buffer, length) || (length = channel.read(buffer)) < 0 ||
            !reply.decode(buffer, length))
            return nextproc_no_next(pkt, vb);
        PmlRequest &r = reply.record;
        if (request.command == PML_GET) {
            if (r.outcome == PML_OK)
                answered = true; // the object itself is the next instance
            request.command = PML_GET_NEXT;
            continue;
        }
        if (r.outcome == PML_ERR_END_OF_OBJECTS)
            break;
        if (r.oidLength < 1 || r.oid[0] != (uint32_t)ns) {
            r.outcome = PML_OK_LAST; // left the subtree
            break;
        }
        if (r.outcome >= 0x03) {
            memcpy(request.oid, r.oid, (size_t)r.oidLength * 4); // asked again from that object
            request.oidLength = r.oidLength;
            continue;
        }
        answered = true;
    }
    PmlRequest &r = reply.record;
    if (!answered || r.outcome == PML_OK_LAST)
        return nextproc_no_next(pkt, vb);
    SnmpArc instance[SNMP_MAX_OID_ARCS];
    int count = nextOidDecode(ns, r, instance);
    if (count < 0)
        return nextproc_no_next(pkt, vb);
    status = pmlToSnmpErrorCodeMap(r);
    if (status == SNMP_ERR_BADVALUE || status == SNMP_ERR_TOOBIG)
        return nextproc_error(pkt, vb, status);
    if (status != 0)
        return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, count, instance);
    if (!pmlFinish(pkt, vb, r, pmlConvertIntegerToCounter(r)))
        getproc_error(pkt, vb, SNMP_ERR_GENERR);
}

void pmlProxyTest(int ns, SnmpPkt *pkt, SnmpVb *vb)
{
    PmlRequest request;
    int status = fillRequest(pkt, vb, vb->name.arcs, (int)vb->name.count, &request, ns, PML_SET);
    if (status == SNMP_ERR_NOSUCHNAME)
        return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
    if (status != 0)
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    bool password = isWebServerPasswordOid(request.oid, request.oidLength);
    if (password && pkt->version != SNMP_VERSION_3)
        return testproc_error(pkt, vb, passwordWriteRefusal(pkt));
    if (password && request.valueLength > 2) {
        const uint8_t *b = (const uint8_t *)request.value;
        for (int k = 2; k < request.valueLength; k++)
            if (b[k] < 0x1A || b[k] > 0x7E)
                return testproc_error(pkt, vb, SNMP_ERR_WRONGVALUE);
    }
    Channel channel;
    if (!channel.open())
        return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
    if (!channel.prepare())
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    request.type = guessPmlDataType(vb, PML_UNKNOWN_TYPE);
    uint8_t buffer[kMaxDatagram];
    Reply reply;
    for (;;) {
        int length = request.type == PML_UNKNOWN_TYPE ? -1 : pmlEncode(&request, buffer, channel.size());
        if (length < 0)
            return testproc_error(pkt, vb, SNMP_ERR_GENERR);
        if (!channel.write(buffer, length))
            return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        recordManager(pkt);
        if ((length = channel.read(buffer)) < 0)
            return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
        if (!reply.decode(buffer, length))
            return testproc_error(pkt, vb, SNMP_ERR_GENERR);
        uint8_t o = reply.record.outcome;
        if (o != PML_ERR_VALUE_REFUSED && o != PML_ERR_NO_OBJECT_88)
            break;
        uint8_t next = guessPmlDataType(vb, request.type);
        if (next == PML_UNKNOWN_TYPE)
            break;
        request.type = next;
    }
    status = pmlToSnmpErrorCodeMap(reply.record);
    if (status == 0) {
        testproc_good(pkt, vb);
        pmlSyncWebServerPassword(reply.record);
        return;
    }
    testproc_error(pkt, vb, status == 2 || status == 3 ? status : status == 1 ? SNMP_ERR_TOOBIG : SNMP_ERR_GENERR);
}

// The four subtree leaves: namespace from the routine.
template <int NS> void proxyTest(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    Slot slot;
    if (!slot.held)
        return testproc_error(pkt, vb, kAllSlotsTaken);
    if (NS == 1 && (vb->name.count == 0 || vb->name.arcs[vb->name.count - 1] != 0))
        return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
    pmlProxyTest(NS, pkt, vb);
}

template <int NS> void proxyGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    Slot slot;
    if (!slot.held)
        return getproc_error(pkt, vb, kAllSlotsTaken);
    pmlProxyGet(NS, pkt, vb);
}

template <int NS> void proxyNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    Slot slot;
    if (!slot.held)
        return nextproc_error(pkt, vb, kAllSlotsTaken);
    pmlProxyNext(NS, tcount, tlist, pkt, vb);
}

void proxySet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { setproc_good(pkt, vb); }

// ---------------------------------------------------------------- pass-through

const char kWriteOnly[] = "WRITE ONLY OBJECT";

void passThruGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    getproc_got_string(pkt, vb, sizeof kWriteOnly - 1, (uint8_t *)kWriteOnly, 0, SNMP_TAG_OCTET_STRING);
}

void passThruNext(SnmpArc, int tcount, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 0)
        return nextproc_no_next(pkt, vb);
    const SnmpArc zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    getproc_got_string(pkt, vb, sizeof kWriteOnly - 1, (uint8_t *)kWriteOnly, 0, SNMP_TAG_OCTET_STRING);
}

// The reply bytes into the var-bind's value (the set response carries them).
bool storeReply(SnmpVb *vb, const uint8_t *bytes, int length)
{
    uint8_t *copy = (uint8_t *)snmpdMemoryAlloc((uint32_t)length + 1);
    if (copy == nullptr)
        return false;
    if (length > 0)
        memcpy(copy, bytes, (size_t)length);
    copy[length] = 0;
    if (vb->value.tag == SNMP_TAG_OCTET_STRING || vb->value.tag == SNMP_TAG_OPAQUE)
        snmpdMemoryFree(vb->value.v.str.bytes);
    vb->value.tag = SNMP_TAG_OCTET_STRING;
    vb->value.v.str.bytes = copy;
    vb->value.v.str.length = (uint32_t)length;
    return true;
}

// A get or get-next reply that carries the password with a string-typed value: the value
// replaced by its disguise (the reply is rebuilt from the decoded record).
int disguiseReply(const uint8_t *bytes, int length, uint8_t *out, int room)
{
    Reply reply;
    if (!reply.decode(bytes, length))
        return length;
    PmlRequest &r = reply.record;
    uint8_t t = r.type;
    if ((r.command != 0x80 && r.command != 0x81) || !isWebServerPasswordOid(r.oid, r.oidLength) ||
        (t != PML_REAL && t != PML_STRING && t != PML_BINARY && t != PML_COLLECTION))
        return length;
    const uint8_t *shown;
    int shownLength;
    disguise((const uint8_t *)r.value, r.valueLength, &shown, &shownLength);
    // command, outcome, [error item], the object-id item, the value item
    int at = bytes[2] == PML_ERROR_CODE && length >= 5 ? 5 : 2;
    int idItem = 2 + (((bytes[at] & 3) << 8) | bytes[at + 1]);
    if (at + idItem + 2 + shownLength > room)
        return -1;
    memcpy(out, bytes, (size_t)(at + idItem));
    out[at + idItem] = t;
    out[at + idItem + 1] = (uint8_t)shownLength;
    memcpy(out + at + idItem + 2, shown, (size_t)shownLength);
    return at + idItem + 2 + shownLength;
}

void passThruTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    Slot slot;
    if (!slot.held)
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    if (tcount != 1 || tlist[0] != 0)
        return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
    if ((vb->value.tag != SNMP_TAG_OCTET_STRING && vb->value.tag != SNMP_TAG_OPAQUE) || vb->value.v.str.length == 0 ||
        vb->value.v.str.length > kMaxDatagram)
        return testproc_error(pkt, vb, SNMP_ERR_BADVALUE);
    int requestLength = (int)vb->value.v.str.length;
    uint8_t *request = (uint8_t *)malloc(kMaxDatagram);
    if (request == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "In pmlPassThru_test: malloc failed\n");
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    }
    memcpy(request, vb->value.v.str.bytes, (size_t)requestLength);
    struct Free {
        uint8_t *p;
        ~Free() { free(p); }
    } freeRequest{request};
    // every set naming the printer's password is checked, whatever the form of its id
    PmlRequest named;
    memset(&named, 0, sizeof named);
    if (request[0] == PML_SET && pmlOidDecode(request, requestLength, 1, &named) > 0 &&
        isWebServerPasswordOid(named.oid, named.oidLength) && pkt->version != SNMP_VERSION_3)
        return testproc_error(pkt, vb, passwordWriteRefusal(pkt));
    Channel channel;
    if (!channel.open())
        return testproc_error(pkt, vb, SNMP_ERR_NOSUCHNAME);
    uint8_t buffer[kMaxDatagram];
    int length;
    if (!channel.prepare() || !channel.write(request, requestLength) || (length = channel.read(buffer)) < 0)
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    if (length == 0) {
        if (!storeReply(vb, buffer, 0))
            return testproc_error(pkt, vb, SNMP_ERR_GENERR);
        return testproc_good(pkt, vb);
    }
    Reply reply;
    bool decoded = reply.decode(buffer, length);
    if ((buffer[0] == 0x85 || buffer[0] == 0x86) && length >= 2 && buffer[1] == 0) {
        if (!decoded)
            return testproc_error(pkt, vb, SNMP_ERR_GENERR);
        int kept = passthruTrapReg(request[0], reply.record.oid, reply.record.oidLength, pkt->sender, 0, pkt->version);
        if (kept < 0)
            return testproc_error(pkt, vb, SNMP_ERR_GENERR);
        if (buffer[0] == 0x86 && kept == 1) {
            // the trap stays enabled at the printer for the other managers
            request[0] = PML_ENABLE_TRAP;
            uint8_t dropped[kMaxDatagram];
            if (channel.write(request, requestLength))
                channel.read(dropped);
        }
    }
    if (decoded && reply.record.command == 0x84 && reply.record.outcome == PML_OK)
        pmlSyncWebServerPassword(reply.record);
    uint8_t shown[kMaxDatagram];
    int shownLength = disguiseReply(buffer, length, shown, sizeof shown);
    if (shownLength < 0 || !storeReply(vb, shownLength == length ? buffer : shown, shownLength))
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    testproc_good(pkt, vb);
}

// ---------------------------------------------------------------- trap leaves

template <int COMMAND> void trapTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0)
        return testproc_error(pkt, vb, SNMP_ERR_GENERR);
    int r = pmlTrapReg(COMMAND, vb, pkt->sender, 0, pkt->version);
    if (r == 0)
        return testproc_good(pkt, vb);
    testproc_error(pkt, vb, r == 3 ? SNMP_ERR_BADVALUE : SNMP_ERR_GENERR);
}

void trapGet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { getproc_nosuchins(pkt, vb); }
void trapNext(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb) { nextproc_no_next(pkt, vb); }

} // namespace

extern "C" int pmlProxySlotsInUse(void) { return pmlTaskSlotsInUse(); }

extern "C" int pmlProxyInit(void)
{
    const uint32_t kReadWrite = SNMP_LEAF | SNMP_ACCESS_READ_WRITE;
    struct Entry {
        int count;
        uint32_t arcs[13];
        SnmpMibLeaf leaf;
    };
    const uint32_t E = PML_ENTERPRISE;
    const Entry entries[] = {
        {7,
         {1, 3, 6, 1, 2, 1, 25},
         {kReadWrite | SNMP_TAG_ANY, proxyTest<3>, proxyGet<3>, proxySet, proxyNext<3>, nullptr, 0, 0, 0}},
        {7,
         {1, 3, 6, 1, 2, 1, 43},
         {kReadWrite | SNMP_TAG_ANY, proxyTest<2>, proxyGet<2>, proxySet, proxyNext<2>, nullptr, 0, 0, 0}},
        {12,
         {1, 3, 6, 1, 4, 1, E, 2, 3, 9, 3, 1},
         {kReadWrite | SNMP_TAG_ANY, passThruTest, passThruGet, proxySet, passThruNext, nullptr, 0, 0, 0}},
        {13,
         {1, 3, 6, 1, 4, 1, E, 2, 3, 9, 4, 1, 1},
         {kReadWrite | SNMP_TAG_OBJECT_ID, trapTest<PML_ENABLE_TRAP>, trapGet, proxySet, trapNext, nullptr, 0, 0, 0}},
        {13,
         {1, 3, 6, 1, 4, 1, E, 2, 3, 9, 4, 1, 2},
         {kReadWrite | SNMP_TAG_OBJECT_ID, trapTest<PML_DISABLE_TRAP>, trapGet, proxySet, trapNext, nullptr, 0, 0, 0}},
        {12,
         {1, 3, 6, 1, 4, 1, E, 2, 3, 9, 4, 2},
         {kReadWrite | SNMP_TAG_ANY, proxyTest<1>, proxyGet<1>, proxySet, proxyNext<1>, nullptr, 0, 0, 0}},
        {11,
         {1, 3, 6, 1, 4, 1, E, 2, 3, 9, 5},
         {kReadWrite | SNMP_TAG_ANY, proxyTest<4>, proxyGet<4>, proxySet, proxyNext<4>, nullptr, 0, 0, 0}},
    };
    int result = 0;
    for (const Entry &e : entries)
        if (snmpdLeafAdd(e.count, e.arcs, &e.leaf) != 0) {
            snmpdLog(1, "cannot register the PML proxy leaf of %d arcs\n", e.count);
            result = -1;
        }
    return result;
}
