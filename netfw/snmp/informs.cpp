// The card's own SNMPv2c informs: each one sent is kept in a list sorted by the tick its next
// resend is due, resent at growing intervals until its Response comes back or its retries are
// spent; one alarm, written into the trap daemon's pipe, stands for the earliest. The resends
// leave through the output routine the transports connect (informConnect).
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "selectLib.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpTrapDest.h"
#include "snmpTrapd.h"
#include "tmAlarmLib.h"
#include "vslSemLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr int MAX_INFORM_LIST_CNT = 13;
constexpr const char *kInformPipe = "/pipe/informPipe";

struct Inform {
    int32_t requestId;
    int kind;
    uint8_t destination[28]; // 16 bytes for kinds 2 and 6, 28 for kind 7
    uint32_t length;
    uint8_t *packet;
    int row;
    uint8_t table;
    uint8_t attempt;
    uint32_t due;
    Inform *next, *prev;
};

Inform *informListHead;
SEM_ID informSem;
TmAlarm *informTimerId;
InformConnections g_connections; // informConnect

void lock() { semTake(informSem, -1); }
void unlock() { semGive(informSem); }

// The time-out (ticks) and retry count of a record's destination, read afresh.
void timing(const Inform *in, uint32_t *timeout, uint32_t *retries)
{
    *timeout = 2;
    *retries = 3;
    if (in->table == 1) {
        uint8_t table[TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE];
        if (in->row >= 0 && in->row < TRAP_DEST_ROWS &&
            dmGetStruct(cKeyTrapDestTableWithPml, table, sizeof table, 0) >= 0) {
            const uint8_t *row = table + in->row * TRAP_DEST_ROW_SIZE;
            uint16_t t;
            memcpy(&t, row + TRAP_DEST_TIMEOUT, 2);
            *timeout = t;
            *retries = row[TRAP_DEST_RETRIES];
        }
        return;
    }
    if (dmGetUint32(cKeyInetTrapDestBaseTimeout, timeout, 0) < 0)
        *timeout = 2;
    if (dmGetUint32(cKeyInetTrapDestRetryNum, retries, 0) < 0)
        *retries = 3;
}

void setInformTimer()
{
    if (informTimerId == nullptr)
        return;
    tmAlarmCancel(informTimerId);
    if (informListHead == nullptr || informTmFd < 0)
        return;
    int ticks = (int)(informListHead->due - tickGet());
    tmAlarmSetTicks(informTimerId, ticks > 0 ? ticks : 1, informTmFd, 0, 0);
}

void unlink(Inform *in)
{
    if (in->prev != nullptr)
        in->prev->next = in->next;
    else
        informListHead = in->next;
    if (in->next != nullptr)
        in->next->prev = in->prev;
    in->next = in->prev = nullptr;
}

void addToList(Inform *in)
{
    if (in == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "addToList(): nothing to add");
        return;
    }
    Inform *at = informListHead, *last = nullptr;
    while (at != nullptr && (int32_t)(at->due - in->due) <= 0) {
        last = at;
        at = at->next;
    }
    in->prev = last;
    in->next = at;
    if (last != nullptr)
        last->next = in;
    else
        informListHead = in;
    if (at != nullptr)
        at->prev = in;
    setInformTimer();
}

void removeInform(Inform *in)
{
    snmpdMemoryFree(in->packet);
    snmpdMemoryFree(in);
}

void retryInform(Inform *in)
{
    uint32_t timeout, retries;
    timing(in, &timeout, &retries);
    if (g_connections.write != nullptr)
        g_connections.write(&in->kind, in->packet, (int)in->length, in->destination, nullptr);
    in->attempt++;
    if (in->attempt <= retries) {
        in->due = tickGet() + timeout * in->attempt;
        addToList(in);
    } else {
        removeInform(in);
    }
}

} // namespace

extern "C" {

int informTmFd = -1;

void informConnect(const InformConnections *connections)
{
    g_connections = connections != nullptr ? *connections : InformConnections{};
}

int informInit(void)
{
    if (informSem == nullptr)
        informSem = semMCreate(0);
    lock();
    while (informListHead != nullptr) {
        Inform *in = informListHead;
        unlink(in);
        removeInform(in);
    }
    if (informTimerId == nullptr)
        informTimerId = tmAlarmCreate();
    else
        tmAlarmCancel(informTimerId);
    if (informTmFd < 0) {
        pipeDevCreate(kInformPipe, 5, 8);
        informTmFd = open(kInformPipe, O_RDWR, 0);
        if (informTmFd < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "open failed informMsg pipe");
    }
    if (informTmFd >= 0) {
        // empty it of what an earlier run left
        for (;;) {
            SelFdSet set = {};
            set.bits[informTmFd / 32] |= 1u << (informTmFd % 32);
            struct timeval none = {0, 0};
            char message[8];
            if (select(informTmFd + 1, (fd_set *)&set, nullptr, nullptr, &none) <= 0 ||
                read(informTmFd, message, sizeof message) <= 0)
                break;
        }
    }
    unlock();
    return informTmFd >= 0 ? 0 : -1;
}

void saveInform(int32_t requestId, int kind, const void *destination, const uint8_t *packet, uint32_t length, int row,
                int table)
{
    if (informSem == nullptr)
        return;
    lock();
    int count = 0;
    for (Inform *in = informListHead; in != nullptr; in = in->next)
        count++;
    if (count >= MAX_INFORM_LIST_CNT) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "save informs: MAX_INFORM_LIST_CNT exceeded");
        unlock();
        return;
    }
    Inform *in = (Inform *)snmpdMemoryAlloc(sizeof(Inform));
    if (in == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "saveInform() inform malloc failed");
        unlock();
        return;
    }
    memset(in, 0, sizeof *in);
    in->requestId = requestId;
    in->kind = kind;
    memcpy(in->destination, destination, kind == 7 ? 28 : 16);
    in->packet = (uint8_t *)snmpdMemoryAlloc(length ? length : 1);
    if (in->packet == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "saveInform() inform->buf malloc failed");
        snmpdMemoryFree(in);
        unlock();
        return;
    }
    memcpy(in->packet, packet, length);
    in->length = length;
    in->row = row;
    in->table = (uint8_t)table;
    in->attempt = 1;
    uint32_t timeout, retries;
    timing(in, &timeout, &retries);
    in->due = tickGet() + timeout;
    addToList(in);
    unlock();
}

void informReply(int32_t requestId)
{
    if (informSem == nullptr)
        return;
    lock();
    Inform *in = informListHead;
    while (in != nullptr && in->requestId != requestId)
        in = in->next;
    if (in != nullptr) {
        unlink(in);
        removeInform(in);
    } else {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "inform reqId not found");
    }
    setInformTimer();
    unlock();
}

void checkInforms(void)
{
    if (informSem == nullptr)
        return;
    lock();
    while (informListHead != nullptr && (int32_t)(tickGet() - informListHead->due) >= 0) {
        Inform *in = informListHead;
        unlink(in);
        retryInform(in);
    }
    setInformTimer();
    unlock();
}

int informPending(void)
{
    if (informSem == nullptr)
        return 0;
    lock();
    int count = 0;
    for (Inform *in = informListHead; in != nullptr; in = in->next)
        count++;
    unlock();
    return count;
}

} // extern "C"
