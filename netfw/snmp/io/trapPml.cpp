// The trap daemon's printer side: the registration runs that keep the printer's PML traps
// enabled, and the trap datagrams the printer sends (snmpTrapd.h).
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "pmlCodec.h"
#include "pmlTrapWalk.h"
#include "snmpEngine.h"
#include "snmpTrapDest.h"
#include "snmpTrapMan.h"
#include "snmpTrapReg.h"
#include "snmpTrapd.h"
#include "tmAlarmLib.h"
#include "trapPml.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr const char *kTrapChannel = "/dev/vude/pmlTrap.0";
constexpr const char *kRetryPipe = "/pipe/trapPmlTmPipe";
constexpr int kLargestDatagram = 8705; // control request: the channel's largest datagram
constexpr int kMaxDatagram = 1500;
constexpr uint32_t kOwnWait = 240000000, kChangeWait = 15000000; // microseconds
constexpr int kMaxRetries = 1000;
constexpr int kRetrySeconds = 10;
constexpr uint32_t kBackplaneUp = 4;
constexpr int kPmlEntries = 10, kPmlEntrySize = 36;

// Engine error bits: the alert of each set bit (0: none).
const int prtEngId1[32] = {40021, 44000, 0, 40019, 40010, 0,     40010, 40038, 40038, 40026, 40050,
                           44001, 44002, 0, 41002, 40050, 0,     44001, 40010, 40010, 44001, 0,
                           40019, 40050, 0, 40050, 44001, 44001, 44001, 44001, 40052, 40010};

TmAlarm *trapPmlTimerId;
int retryNum, trapCount;

// The request channel of one registration run, held with the channel's exchange lock.
struct RequestChannel {
    ~RequestChannel() { shut(); }
    bool open()
    {
        pmlExchangeBegin();
        locked = true;
        fd = ::open("/dev/vude/pmlRequest.0", O_RDWR, 0);
        if (fd < 0)
            return false;
        size = ioctl(fd, kLargestDatagram, 0);
        if (size <= 0 || size > kMaxDatagram)
            size = kMaxDatagram;
        return true;
    }
    void shut()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (locked)
            pmlExchangeEnd();
        locked = false;
    }
    int fd = -1, size = kMaxDatagram;
    bool locked = false;
};

// Arms the 10-second retry, unless the runs have failed too often.
void retryLater(RequestChannel &channel)
{
    channel.shut();
    if (++retryNum > kMaxRetries)
        return;
    if (trapPmlTimerId != nullptr && trapPmlTmFd >= 0 &&
        tmAlarmSetTicks(trapPmlTimerId, sysClkRateGet() * kRetrySeconds, trapPmlTmFd, 0, 0) == 0)
        trapPmlTmFlag = 1;
}

void request(PmlRequest *r, int command, int channel, const uint32_t *oid, int count, uint32_t timeout)
{
    memset(r, 0, sizeof *r);
    r->command = (uint8_t)command;
    r->outcome = (uint8_t)channel;
    memcpy(r->oid, oid, (size_t)count * 4);
    r->oidLength = count;
    r->timeout = timeout;
}

// An enable of a registered object; false on a failure that ends the run.
bool enableRegistered(RequestChannel &ch, int channel, const uint32_t *oid, int count, bool askFirst)
{
    PmlRequest r, reply;
    request(&r, PML_ENABLE_TRAP, channel, oid, count, kChangeWait);
    if (askFirst) {
        r.command = PML_GET;
        if (pmlTrapExchange(ch.fd, ch.size, &r, &reply, 0) != 0)
            return false;
        if (reply.outcome != PML_OK)
            return true; // the printer does not have it now: the next one
        r.command = PML_ENABLE_TRAP;
    }
    if (pmlTrapExchange(ch.fd, ch.size, &r, &reply, 0) != 0)
        return false;
    return !(reply.command == 0x85 && reply.outcome == PML_ERR_UNKNOWN && retryNum <= kMaxRetries);
}

// The objects the IPv4 destination rows registered, then those of the trap manager.
bool enableDestinations(RequestChannel &ch, int channel)
{
    static uint8_t table[TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE];
    if (dmGetStruct(cKeyTrapDestTableWithPml, table, sizeof table, 0) < 0)
        memset(table, 0, sizeof table);
    for (int r = 0; r < TRAP_DEST_ROWS; r++) {
        const uint8_t *row = table + r * TRAP_DEST_ROW_SIZE;
        uint16_t owner;
        memcpy(&owner, row + TRAP_DEST_OWNER, 2);
        if ((owner & 1) == 0)
            continue;
        for (int e = 0; e < kPmlEntries; e++) {
            const uint8_t *entry = row + TRAP_DEST_PML + e * kPmlEntrySize;
            uint32_t n, oid[TRAP_REG_MAX_ARCS];
            memcpy(&n, entry, 4);
            if (n == 0 || n > TRAP_REG_MAX_ARCS)
                continue;
            memcpy(oid, entry + 4, n * 4);
            if (!enableRegistered(ch, channel, oid, (int)n, false))
                return false;
        }
    }
    for (int e = 0; e < TRAPMAN_ENTRIES; e++) {
        uint32_t oid[TRAPMAN_MAX_ARCS];
        int n = trapManEntry(channel, e, oid);
        if (n > 0 && !enableRegistered(ch, channel, oid, n, true))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- trap datagrams

struct Datagram {
    int channel;
    uint32_t id;
    int result;
};

// The var-bind of a trap object: false for an object the printer marked as failed, and for a
// type that ends the datagram (stop set).
bool varBind(const PmlRequest &r, TrapVarBind *vb, bool *stop)
{
    memset(vb, 0, sizeof *vb);
    vb->nameCount = (uint32_t)r.oidLength;
    memcpy(vb->name, r.oid, (size_t)r.oidLength * 4);
    switch (r.type) {
    case PML_OBJECT_IDENTIFIER:
        vb->tag = SNMP_TAG_OBJECT_ID;
        vb->oidCount = r.valueLength > 0 && r.valueLength <= PML_MAX_ARCS ? (uint32_t)r.valueLength : 0;
        memcpy(vb->oid, r.value, vb->oidCount * 4);
        return true;
    case PML_ENUMERATION:
    case PML_SIGNED_INTEGER:
        vb->tag = SNMP_TAG_INTEGER;
        memcpy(&vb->integer, r.value, 4);
        return true;
    case PML_REAL:
    case PML_STRING:
    case PML_BINARY:
    case PML_COLLECTION:
        vb->tag = SNMP_TAG_OCTET_STRING;
        vb->bytes = (const uint8_t *)r.value;
        vb->length = (uint32_t)r.valueLength;
        return true;
    case PML_ERROR_CODE: return false;
    default: *stop = true; return false;
    }
}

int visitObject(const PmlTrapObject *o, void *cookie)
{
    Datagram *d = (Datagram *)cookie;
    if (o->kind == PML_TRAP_ENGINE_MASK) {
        if (!o->maskValid)
            return 0; // a longer value is passed over
        for (int bit = 0; bit < 32; bit++)
            if ((o->mask >> bit) & 1u && prtEngId1[bit] != 0) {
                sendZvTrap(6, prtEngId1[bit], 3);
                sendZvNrdpe(prtEngId1[bit]);
            }
        return 0;
    }
    int specific = 1;
    if (o->kind == PML_TRAP_PRINTER_ALERT) {
        if (!o->alertValid)
            return 1; // without its six numbers the datagram ends here
        const PmlPrinterAlert &a = o->alert;
        sendZvTrap(6, a.location, 3);
        sendZvSpm(a.index, a.severity, a.group, (int)a.groupIndex, a.location, a.code);
        specific = a.location;
    }
    static TrapVarBind vb;
    bool stop = false;
    if (!varBind(o->record, &vb, &stop))
        return stop ? 1 : 0;
    // the trap manager sees the PML id and the PML type
    SnmpVb snmp;
    memset(&snmp, 0, sizeof snmp);
    snmp.name.count = vb.nameCount;
    snmp.name.arcs = vb.name;
    if (vb.tag == SNMP_TAG_OBJECT_ID) {
        snmp.value.v.oid.count = vb.oidCount;
        snmp.value.v.oid.arcs = vb.oid;
    } else if (vb.tag == SNMP_TAG_INTEGER) {
        snmp.value.v.i32 = vb.integer;
    } else {
        snmp.value.v.str.length = vb.length;
        snmp.value.v.str.bytes = (uint8_t *)vb.bytes;
    }
    if (pStaticTrapMan != nullptr && pStaticTrapMan->TrapThrow(&snmp, d->channel, o->record.type, d->id) == 1)
        d->result = 1;
    sendZvOldPmlTrap(6, specific, &vb, o->single, o->singleLength, 3);
    return 0;
}

} // namespace

extern "C" {

int pmlTrapFd = -1;
int trapPmlTmFd = -1;
int trapPmlTmFlag;

int trapPmlTimerInit(void)
{
    if (trapPmlTimerId == nullptr)
        trapPmlTimerId = tmAlarmCreate();
    else
        tmAlarmCancel(trapPmlTimerId);
    trapPmlTmFlag = 0;
    retryNum = trapCount = 0;
    if (trapPmlTmFd < 0) {
        pipeDevCreate(kRetryPipe, 5, 8);
        trapPmlTmFd = open(kRetryPipe, O_RDWR, 0);
        if (trapPmlTmFd < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "open failed pmlTmMsg pipe for traps");
            return -1;
        }
    }
    int waiting = 0;
    char message[8];
    while (ioctl(trapPmlTmFd, PIPE_FIONMSGS, (int)(intptr_t)&waiting) == 0 && waiting > 0 &&
           read(trapPmlTmFd, message, sizeof message) > 0)
        ;
    return 0;
}

void trapPmlChannelClose(void)
{
    if (pmlTrapFd >= 0)
        close(pmlTrapFd);
    pmlTrapFd = -1;
    if (pStaticTrapMan != nullptr)
        pStaticTrapMan->setTrapChannel(-1);
}

void pmlTrapInit(int channel, int enable)
{
    if (trapPmlTmFlag)
        return;
    RequestChannel ch;
    uint32_t state = 0, identified = 0, ready = 0;
    if (dmGetUint32(cKeyBpState, &state, 0) < 0)
        return retryLater(ch);
    if (state != kBackplaneUp) {
        trapPmlChannelClose();
        dmSetUint32(iTrapReady, 0, 0);
        return;
    }
    if (dmGetUint32(cKeyBpPeriphIdentified, &identified, 0) < 0 || identified == 0) {
        retryNum = trapCount = 0;
        return;
    }
    if (pmlTrapFd < 0) {
        pmlTrapFd = open(kTrapChannel, O_RDWR, 0);
        if (pmlTrapFd < 0)
            return retryLater(ch);
        if (pStaticTrapMan != nullptr)
            pStaticTrapMan->setTrapChannel(pmlTrapFd);
    }
    if (dmGetUint32(iTrapReady, &ready, 0) < 0 || ready != 1)
        return retryLater(ch);
    if (!ch.open())
        return retryLater(ch);
    static const uint32_t *const own[2] = {pmlTrapAlertOid, pmlTrapEngineOid};
    static const int ownCount[2] = {3, 5};
    while (trapCount < 2) {
        PmlRequest r, reply;
        request(&r, enable ? PML_ENABLE_TRAP : PML_DISABLE_TRAP, channel, own[trapCount], ownCount[trapCount],
                kOwnWait);
        if (pmlTrapExchange(ch.fd, ch.size, &r, &reply, 0) != 0) {
            if (retryNum + 1 <= kMaxRetries)
                return retryLater(ch);
            if (trapCount > 0) {
                trapCount = 0;
                return;
            }
            retryNum = 0;
        }
        trapCount++;
    }
    if (!enableDestinations(ch, channel))
        return retryLater(ch);
    trapCount = retryNum = 0;
}

int processPmlTrap(const uint8_t *datagram, int length, int channel, uint32_t id)
{
    uint32_t enabled = 1;
    if (dmGetUint32(cKeySNMPEnableDisable, &enabled, 0) < 0)
        enabled = 1;
    if (enabled == 0)
        return 0;
    Datagram d = {channel, id, 0};
    pmlTrapWalk(datagram, length, visitObject, &d);
    return d.result;
}

} // extern "C"
