// The record of who wants which of the printer's PML traps, and the two-step change request by
// which every enable and disable reaches the printer (snmpTrapReg.h).
#include "snmpTrapReg.h"

#include "pmlAccess.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpEngine.h"
#include "snmpTrapDest.h"
#include "snmpTrapMan.h"
#include "sockLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};
constexpr int kMaxDatagram = 1500, kMaxReply = 256;
constexpr int kLargestDatagram = 8705; // control request: the channel's largest datagram
constexpr uint32_t kChangeWait = 15000000; // microseconds
constexpr uint32_t kBackplaneUp = 4;
// An entry is a 4-byte count followed by 32 bytes of arcs, so 8 arcs fit.
constexpr int kEntries = 10, kEntrySize = 36;
constexpr uint32_t kRecordSize = TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE;
constexpr int kRegFailed = 0x3390006;
constexpr uint8_t kFamilyIpv4 = 2, kFamilyIpx = 23;

// One lock over the record's copy and the pass-through table.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// The mutex is not recursive. The helpers below that touch the record or the pass-through table
// expect the caller to hold it, and the exchanges with the printer start only after it is
// released.
struct Held {
    Held() { pthread_mutex_lock(&g_lock); }
    ~Held() { pthread_mutex_unlock(&g_lock); }
};

uint8_t *pPassthruTrapTable; // MAX_PASSTHRU_TRAPDEST_CNT rows, or null
// Age of each pass-through entry, counted in registrations on its row; getPmlEntry gives up the
// highest when the row is full.
uint32_t g_age[MAX_PASSTHRU_TRAPDEST_CNT][kEntries];

uint16_t u16At(const uint8_t *p)
{
    // memcpy because a field in a byte row need not be aligned; the value is in the host's byte
    // order.
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void u16Put(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

uint8_t *rowAt(uint8_t *rows, int r) { return rows + r * TRAP_DEST_ROW_SIZE; }
uint8_t *entryAt(uint8_t *row, int e) { return row + TRAP_DEST_PML + e * kEntrySize; }
uint32_t entryCount(const uint8_t *entry)
{
    uint32_t n;
    memcpy(&n, entry, 4);
    return n;
}
bool entryHolds(const uint8_t *entry, const uint32_t *oid, int count)
{
    // The count goes first, so an entry matches only its exact object id, and a free one, count 0,
    // matches no valid id.
    return (int)entryCount(entry) == count && memcmp(entry + 4, oid, (size_t)count * 4) == 0;
}
void entryPut(uint8_t *entry, const uint32_t *oid, int count)
{
    // Zeroed first, so no arcs of a longer, earlier id remain behind the new ones.
    memset(entry, 0, kEntrySize);
    uint32_t n = (uint32_t)count;
    memcpy(entry, &n, 4);
    memcpy(entry + 4, oid, (size_t)count * 4);
}
bool rowEmptyOfEntries(uint8_t *row)
{
    for (int e = 0; e < kEntries; e++)
        if (entryCount(entryAt(row, e)) != 0)
            return false;
    return true;
}
// Kinds 1 and 2 are the IPv4 and IPX rows that extractTrapAddr makes.
bool addressed(const uint8_t *row) { return row[TRAP_DEST_KIND] == 1 || row[TRAP_DEST_KIND] == 2; }

bool validOid(const uint32_t *oid, int count) { return oid != nullptr && count >= 1 && count <= TRAP_REG_MAX_ARCS; }

// Held by a row of the record (exact) or of the pass-through table (its leading components).
bool inUse(const uint32_t *oid, int count, uint8_t *record)
{
    if (record != nullptr)
        for (int r = 0; r < TRAP_DEST_ROWS; r++) {
            uint8_t *row = rowAt(record, r);
            if (!addressed(row))
                continue;
            for (int e = 0; e < kEntries; e++)
                if (entryHolds(entryAt(row, e), oid, count))
                    return true;
        }
    // Without a pass-through table there is nothing more to search; the limit on count keeps the
    // comparison below from running past an entry.
    if (pPassthruTrapTable == nullptr || count > TRAP_REG_MAX_ARCS)
        return false;
    for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT; r++) {
        uint8_t *row = rowAt(pPassthruTrapTable, r);
        if (!addressed(row))
            continue;
        for (int e = 0; e < kEntries; e++) {
            uint8_t *entry = entryAt(row, e);
            // Only the arcs asked for are compared, so an entry for 1.4.2 also keeps 1.4 in use,
            // whereas a row of the record would have to hold 1.4 itself.
            if (entryCount(entry) != 0 && memcmp(entry + 4, oid, (size_t)count * 4) == 0)
                return true;
        }
    }
    return false;
}

int rowsInUse(const uint8_t *record)
{
    int n = 0;
    for (int r = 0; r < TRAP_DEST_ROWS; r++)
        n += record[r * TRAP_DEST_ROW_SIZE + TRAP_DEST_KIND] != 0;
    return n;
}

// Writes the table and then the number of occupied rows, counted from the same copy. Either
// failure gives -1 with errno kRegFailed.
int store(const uint8_t *record)
{
    if (dmSetStruct(cKeyTrapDestTableWithPml, record, kRecordSize, 0) < 0) {
        errnoSet(kRegFailed);
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "pmlTrapReg() cKeyTrapDestTableWithPml set failed");
        return -1;
    }
    if (dmSetUint32(cKeyTrapDestNum, (uint32_t)rowsInUse(record), 0) < 0) {
        errnoSet(kRegFailed);
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "pmlTrapReg() cKeyTrapDestNum set failed");
        return -1;
    }
    return 0;
}

// The PML id of a var-bind's OBJECT IDENTIFIER value: false when it is none.
bool pmlIdOf(const SnmpVb *vb, PmlStoredOid *out)
{
    // The tag is tested before the oid member is read, because the tag decides which member of
    // value.v applies.
    if (vb == nullptr || vb->value.tag != SNMP_TAG_OBJECT_ID || vb->value.v.oid.count > 20 ||
        vb->value.v.oid.arcs == nullptr)
        return false;
    memset(out, 0, sizeof *out);
    // The converted id must also have 1 to TRAP_REG_MAX_ARCS arcs, which lets the callers copy it
    // without a further check.
    return proxyToPeripheralTrapId(out, vb->value.v.oid.arcs, (int)vb->value.v.oid.count) == 0 && out->length >= 1 &&
           out->length <= TRAP_REG_MAX_ARCS;
}

// Builds a request without a value; the port travels in the outcome field. count must already be
// checked, since it sets how much is copied.
void changeRequest(PmlRequest *r, int port, int command, const uint32_t *oid, int count)
{
    memset(r, 0, sizeof *r);
    r->command = (uint8_t)command;
    r->outcome = (uint8_t)port;
    memcpy(r->oid, oid, (size_t)count * 4);
    r->oidLength = count;
    r->type = 0;
    r->timeout = kChangeWait;
}

// The manager's registration of the object in the record: 1 placed, 0 held already, -1 no room.
int enableIn(uint8_t *record, const uint8_t *me, const PmlStoredOid &id, int port, int version)
{
    // A manager already in the record keeps to its row. The entries are searched to the end even
    // after a free one is found, because the object may sit in a later one; a full row gives -1
    // and no second row is opened.
    for (int r = 0; r < TRAP_DEST_ROWS; r++) {
        uint8_t *row = rowAt(record, r);
        if (!trap_addr_match(row, me))
            continue;
        u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 1);
        int free = -1;
        for (int e = 0; e < kEntries; e++) {
            if (entryHolds(entryAt(row, e), id.oid, id.length))
                return 0;
            if (free < 0 && entryCount(entryAt(row, e)) == 0)
                free = e;
        }
        if (free < 0)
            return -1;
        entryPut(entryAt(row, free), id.oid, id.length);
        return 1;
    }
    // An unknown manager gets the first row of kind 0. Copying the whole of me over it also clears
    // whatever entries it held.
    for (int r = 0; r < TRAP_DEST_ROWS; r++) {
        uint8_t *row = rowAt(record, r);
        if (row[TRAP_DEST_KIND] != 0)
            continue;
        memcpy(row, me, TRAP_DEST_ROW_SIZE);
        trapDestDefaults(row, port, version == SNMP_VERSION_3);
        u16Put(row + TRAP_DEST_OWNER, 1);
        entryPut(entryAt(row, 0), id.oid, id.length);
        return 1;
    }
    return -1;
}

// The manager's entries of the object freed; true when one was.
bool disableIn(uint8_t *record, const uint8_t *me, const PmlStoredOid &id)
{
    bool freed = false;
    for (int r = 0; r < TRAP_DEST_ROWS; r++) {
        uint8_t *row = rowAt(record, r);
        if (!trap_addr_match(row, me))
            continue;
        for (int e = 0; e < kEntries; e++)
            if (entryHolds(entryAt(row, e), id.oid, id.length)) {
                memset(entryAt(row, e), 0, kEntrySize);
                freed = true;
            }
        // Bit 0 of the owner field goes with the last entry, and the row is wiped when no other
        // bit is left: 1 becomes 0 and frees the row, 3 becomes 2 and keeps it.
        uint16_t owner = u16At(row + TRAP_DEST_OWNER);
        if (rowEmptyOfEntries(row) && (owner & 1))
            u16Put(row + TRAP_DEST_OWNER, owner &= (uint16_t)~1u);
        if (owner == 0)
            memset(row, 0, TRAP_DEST_ROW_SIZE);
    }
    return freed;
}

// The pass-through row for a new manager.
void preparePassthruRow(int r, const uint8_t *me, int port, int version)
{
    uint8_t *row = rowAt(pPassthruTrapTable, r);
    // me carries an address but no entries, so the row starts with all ten free.
    memcpy(row, me, TRAP_DEST_ROW_SIZE);
    trapDestDefaults(row, port, version == SNMP_VERSION_3);
    memset(g_age[r], 0, sizeof g_age[r]);
}

} // namespace

extern "C" {

// One request and its reply on an open channel. size limits the encoded request and must not
// exceed kMaxDatagram, the length of the buffer. 0 means only that a reply arrived and decoded;
// the printer's own outcome is left in reply for the caller to judge.
int pmlTrapExchange(int fd, int size, const PmlRequest *request, PmlRequest *reply, int counted)
{
    uint8_t buffer[kMaxDatagram];
    int length = pmlEncode(request, buffer, size);
    if (length < 0 || (counted && !pmlTaskSlotTake()))
        return -1;
    // Each of the two waits is given the full timeout. A short write fails the exchange without
    // waiting for a reply.
    bool ok = pmlWaitChannel(fd, true, request->timeout) > 0 && write(fd, buffer, (size_t)length) == (ssize_t)length &&
              pmlWaitChannel(fd, false, request->timeout) > 0;
    ssize_t n = ok ? read(fd, buffer, sizeof buffer) : -1;
    // Released after a failed exchange too, otherwise the slot would stay taken.
    if (counted)
        pmlTaskSlotRelease();
    static thread_local uint8_t value[kMaxDatagram * 4];
    memset(reply, 0, sizeof *reply);
    // The value buffer belongs to the thread, so what reply->value points to lasts only until the
    // thread's next exchange.
    reply->value = value;
    reply->valueCapacity = sizeof value;
    return n >= 0 && n <= kMaxReply && pmlDecode(buffer, (int)n, reply) == 0 ? 0 : -1;
}

const uint32_t passthruOid[13] = {SNMP_ENT_ARCS, 2, 3, 9, 3, 1, 0};

// Orders ids arc by arc, with a prefix ahead of its longer relatives: 1.3 against 1.3.6 gives 2 -
// 3 = -1. Read the result by its sign, as a difference in length can exceed 1.
int cmpoid(const uint32_t *a, int na, const uint32_t *b, int nb)
{
    if (na <= 0 || nb <= 0)
        return na - nb;
    int n = na < nb ? na : nb;
    for (int k = 0; k < n; k++)
        if (a[k] != b[k])
            return a[k] < b[k] ? -1 : 1;
    return na - nb;
}

int extractTrapAddr(uint8_t *row, const void *address)
{
    const uint8_t *a = (const uint8_t *)address;
    if (row == nullptr || a == nullptr)
        return -1;
    // The family is either a 16-bit field or, behind a leading byte, the second byte. The bytes
    // 16, 2 read as 528 or 4098 depending on byte order, neither a known family, so the second
    // byte, 2, decides.
    uint16_t wide = u16At(a);
    uint8_t family = wide == kFamilyIpv4 || wide == kFamilyIpx ? (uint8_t)wide : a[1];
    if (family == kFamilyIpv4) {
        row[TRAP_DEST_KIND] = 1;
        memcpy(row + TRAP_DEST_ADDRESS, a + 4, 4);
        // The standard SNMP trap port, whatever port the address itself names.
        u16Put(row + TRAP_DEST_PORT, 162);
    } else if (family == kFamilyIpx) {
        const struct rtos_sockaddr_ipx *x = (const struct rtos_sockaddr_ipx *)address;
        row[TRAP_DEST_KIND] = 2;
        memcpy(row + TRAP_DEST_ADDRESS, x->sipx_network, 4);
        memcpy(row + TRAP_DEST_NODE, x->sipx_node, 6);
        memcpy(row + TRAP_DEST_SOCKET, &x->sipx_port, 2);
        row[TRAP_DEST_IPX_TYPE] = x->sipx_zero[0];
        row[TRAP_DEST_IPX_SIGNED] = 0;
    } else {
        return -1;
    }
    // The owner field is read before it is written, so the caller has to pass a row that is
    // already initialised.
    u16Put(row + TRAP_DEST_OWNER, u16At(row + TRAP_DEST_OWNER) | 1);
    return 0;
}

// Picks the entry of a pass-through row for a new id: the first free one, or else the oldest,
// which is cleared. The caller holds the lock and must fill the entry at once, as a count of 0
// still marks it free.
int getPmlEntry(int r)
{
    if (pPassthruTrapTable == nullptr || r < 0 || r >= MAX_PASSTHRU_TRAPDEST_CNT)
        return -1;
    uint8_t *row = rowAt(pPassthruTrapTable, r);
    int chosen = -1;
    for (int e = 0; e < kEntries && chosen < 0; e++)
        if (entryCount(entryAt(row, e)) == 0)
            chosen = e;
    if (chosen < 0) {
        chosen = 0;
        for (int e = 1; e < kEntries; e++)
            if (g_age[r][e] > g_age[r][chosen])
                chosen = e;
        memset(entryAt(row, chosen), 0, kEntrySize);
    }
    // Filling ten entries in order leaves ages 10 down to 1, so an eleventh id takes entry 0,
    // which starts again at 1.
    for (int e = 0; e < kEntries; e++)
        if (entryCount(entryAt(row, e)) != 0)
            g_age[r][e]++;
    g_age[r][chosen] = 1;
    return chosen;
}

// Sends a change to the printer in two steps: a PML_GET of the object, then the command itself if
// that read succeeded. Gives 0 when done, 3 for an object the printer does not know or an outcome
// of 0x83 to 0x86, 5 for an outcome not listed and -1 for other failures.
int dispatchChangeRequest(int port, PmlRequest *request)
{
    uint32_t state = 0;
    // A failed read leaves state at 0, which counts as not up. The result is then 0 although
    // nothing was sent.
    if (dmGetUint32(cKeyBpState, &state, 0) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGet on cKeyBpState failed");
    if (state != kBackplaneUp)
        return 0;
    char channel[] = "/dev/vude/pmlRequest.0";
    // Replaces the last character before the terminating 0: port 2 opens /dev/vude/pmlRequest.2.
    channel[sizeof channel - 2] = (char)('0' + (port & 3));
    // Every way out from here on has to pass pmlExchangeEnd.
    pmlExchangeBegin();
    int fd = open(channel, O_RDWR, 0);
    if (fd < 0) {
        pmlExchangeEnd();
        return -1;
    }
    // the channel's largest datagram, at most 1500 bytes (1500 when it does not say)
    int size = ioctl(fd, kLargestDatagram, 0);
    if (size <= 0 || size > kMaxDatagram)
        size = kMaxDatagram;
    int result = -1;
    PmlRequest reply;
    uint8_t command = request->command;
    // Both steps use the caller's request, so its command is kept aside and put back before the
    // normal return, whichever step failed.
    request->command = PML_GET;
    {
        if (pmlTrapExchange(fd, size, request, &reply, 1) == 0) {
            if (reply.outcome != PML_OK) {
                result = reply.outcome == PML_ERR_UNKNOWN || reply.outcome == PML_ERR_END_OF_OBJECTS ? 3 : -1;
            } else {
                request->command = command;
                if (pmlTrapExchange(fd, size, request, &reply, 1) == 0) {
                    uint8_t o = reply.outcome;
                    result = o == PML_OK || o == PML_OK_NEAREST                                       ? 0
                             : o == PML_OK_LAST || (o >= 0x80 && o <= 0x82) || o == 0x87 || o == 0x88 ? -1
                             : o >= 0x83 && o <= 0x86                                                 ? 3
                                                                                                      : 5;
                }
            }
        }
    }
    request->command = command;
    close(fd);
    pmlExchangeEnd();
    return result;
}

// The way in for the trap manager's add and del. An enable is sent at once, and a result other
// than -1 or 3, so also 5, counts as success. A disable is refused with -1 while another
// registration still needs the trap.
int trapChangeRequest(int port, int command, const uint32_t *oid, int count)
{
    if (!validOid(oid, count))
        return -1;
    PmlRequest r;
    changeRequest(&r, port, command, oid, count);
    if (command == PML_ENABLE_TRAP) {
        int a = dispatchChangeRequest(port, &r);
        return a == -1 || a == 3 ? -1 : 0;
    }
    if (command != PML_DISABLE_TRAP)
        return -1;
    {
        Held hold;
        static uint8_t record[kRecordSize];
        // The buffer is static and therefore shared, so it is filled and searched under the lock.
        // A record that cannot be read counts as empty.
        if (dmGetStruct(cKeyTrapDestTableWithPml, record, kRecordSize, 0) < 0)
            memset(record, 0, sizeof record);
        if (inUse(oid, count, record))
            return -1;
    }
    // Asked after the scope above, so this file's lock is not held while the trap manager's is
    // taken.
    if (iTrapOidInUsed(oid, count, port) == 0)
        return -1;
    return dispatchChangeRequest(port, &r);
}

// Unlike trapChangeRequest it does not ask who else wants the trap; pmlTrapReg settles that before
// it sends a disable.
int pmlTrapStatusChange(int command, SnmpVb *vb, const void *, int port)
{
    if (vb == nullptr || vb->value.tag != SNMP_TAG_OBJECT_ID)
        return -1;
    PmlStoredOid id;
    if (!pmlIdOf(vb, &id))
        return 3;
    PmlRequest r;
    changeRequest(&r, port, command, id.oid, id.length);
    return dispatchChangeRequest(port, &r);
}

// 0 when in use, -1 when not or when the id is invalid. With a null record only the pass-through
// table is searched.
int pmlTrapOidInUsed(const uint32_t *oid, int count, const uint8_t *record)
{
    if (!validOid(oid, count))
        return -1;
    Held hold;
    static uint8_t copy[kRecordSize];
    if (record != nullptr)
        memcpy(copy, record, kRecordSize);
    return inUse(oid, count, record != nullptr ? copy : nullptr) ? 0 : -1;
}

// Enters or removes a manager's wish for a trap in the stored record and keeps the printer in
// step. An id that does not convert to a PML object gives 3 before anything is sent or stored.
int pmlTrapReg(int command, SnmpVb *vb, const void *manager, int port, int version)
{
    uint8_t me[TRAP_DEST_ROW_SIZE] = {};
    if ((command != PML_ENABLE_TRAP && command != PML_DISABLE_TRAP) || extractTrapAddr(me, manager) < 0)
        return -1;
    PmlStoredOid id;
    if (!pmlIdOf(vb, &id))
        return 3;
    // the printer hears of the enable first; the lock is not held over an exchange, since the
    // pass-through leaf registers while it holds the channel
    if (command == PML_ENABLE_TRAP) {
        // An enable the printer refuses ends here with the record untouched.
        int sent = pmlTrapStatusChange(PML_ENABLE_TRAP, vb, manager, port);
        if (sent != 0)
            return sent;
    }
    int answer = 0;
    bool toPrinter = false; // a disable to send: the withdrawal of a refused enable, or the disable
    {
        Held hold;
        uint8_t *record = (uint8_t *)malloc(kRecordSize);
        if (record == nullptr) {
            lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "pmlTrapReg() trapAddr cacheDmaMalloc failed");
            return -1;
        }
        // Frees the copy on each of the returns below; declared after hold, it does so before the
        // lock is released.
        struct Free {
            uint8_t *p;
            ~Free() { free(p); }
        } freeRecord{record};
        if (dmGetStruct(cKeyTrapDestTableWithPml, record, kRecordSize, 0) < 0)
            memset(record, 0, kRecordSize);
        if (command == PML_ENABLE_TRAP) {
            int placed = enableIn(record, me, id, port, version);
            if (placed == 0)
                return 0; // held already
            if (placed < 0) {
                // The enable has already been dispatched. With no room for the manager it is
                // withdrawn, unless the record or the pass-through table holds the object for
                // somebody else.
                toPrinter = !inUse(id.oid, id.length, record);
                answer = -1;
            } else if (store(record) < 0) {
                return -1;
            }
        } else {
            bool freed = disableIn(record, me, id);
            // Asked after disableIn, so the manager's own entry no longer counts. A failed store
            // then returns before any disable is sent.
            toPrinter = !inUse(id.oid, id.length, record);
            if (freed && store(record) < 0)
                return -1;
        }
    }
    if (!toPrinter)
        return answer;
    int sent = pmlTrapStatusChange(PML_DISABLE_TRAP, vb, manager, port);
    // A refused enable stays -1 however its withdrawal went.
    return command == PML_ENABLE_TRAP ? -1 : sent;
}

// Keeps the pass-through managers in memory, without an exchange with the printer. An enable gives
// 0 or -1. A valid disable removes the manager's entry and gives 1 when it finds the object still
// wanted, otherwise 0.
int passthruTrapReg(int command, const uint32_t *oid, int count, const void *manager, int port, int version)
{
    uint8_t me[TRAP_DEST_ROW_SIZE] = {};
    if ((command != PML_ENABLE_TRAP && command != PML_DISABLE_TRAP) || !validOid(oid, count) ||
        extractTrapAddr(me, manager) < 0)
        return -1;
    Held hold;
    if (command == PML_ENABLE_TRAP) {
        if (pPassthruTrapTable == nullptr) {
            pPassthruTrapTable = (uint8_t *)calloc(MAX_PASSTHRU_TRAPDEST_CNT, TRAP_DEST_ROW_SIZE);
            if (pPassthruTrapTable == nullptr) {
                lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "passthruTrapReg() cacheDmaMalloc failed");
                return -1;
            }
            preparePassthruRow(0, me, port, version);
            entryPut(entryAt(rowAt(pPassthruTrapTable, 0), getPmlEntry(0)), oid, count);
            return 0;
        }
        int target = -1;
        for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT && target < 0; r++)
            if (trap_addr_match(rowAt(pPassthruTrapTable, r), me))
                target = r;
        // A known manager with a full row loses its oldest id instead of being refused, unlike in
        // enableIn. An id already held keeps its age.
        if (target >= 0) {
            uint8_t *row = rowAt(pPassthruTrapTable, target);
            for (int e = 0; e < kEntries; e++)
                if (entryHolds(entryAt(row, e), oid, count))
                    return 0;
            entryPut(entryAt(row, getPmlEntry(target)), oid, count);
            return 0;
        }
        // A new manager needs a free row; none of the present managers is displaced for it.
        for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT; r++)
            if (rowAt(pPassthruTrapTable, r)[TRAP_DEST_KIND] == 0) {
                preparePassthruRow(r, me, port, version);
                entryPut(entryAt(rowAt(pPassthruTrapTable, r), getPmlEntry(r)), oid, count);
                return 0;
            }
        return -1;
    }
    // An id that equals the leading arcs of passthruOid, up to its whole length, counts as wanted
    // whoever is registered.
    bool passthru = count <= passthruOidLen && memcmp(oid, passthruOid, (size_t)count * 4) == 0;
    if (pPassthruTrapTable == nullptr)
        return passthru ? 1 : 0;
    for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT; r++) {
        uint8_t *row = rowAt(pPassthruTrapTable, r);
        if (!trap_addr_match(row, me))
            continue;
        for (int e = 0; e < kEntries; e++)
            if (entryHolds(entryAt(row, e), oid, count)) {
                memset(entryAt(row, e), 0, kEntrySize);
                g_age[r][e] = 0;
            }
        if (rowEmptyOfEntries(row))
            memset(row, 0, TRAP_DEST_ROW_SIZE);
    }
    static uint8_t record[kRecordSize];
    if (dmGetStruct(cKeyTrapDestTableWithPml, record, kRecordSize, 0) < 0)
        memset(record, 0, sizeof record);
    // Worked out after this manager's entries are gone, so they no longer count, and before the
    // table may be freed, so those of other managers still do.
    int answer = inUse(oid, count, record) || passthru ? 1 : 0;
    bool left = false;
    for (int r = 0; r < MAX_PASSTHRU_TRAPDEST_CNT; r++)
        left |= addressed(rowAt(pPassthruTrapTable, r));
    // The table lives only while it has an addressed row; the functions that read it take null as
    // no table.
    if (!left) {
        free(pPassthruTrapTable);
        pPassthruTrapTable = nullptr;
    }
    return answer;
}

// rows must have room for MAX_PASSTHRU_TRAPDEST_CNT rows. The copy can be walked without the lock.
// Without a table the rows come back zeroed, so each has kind 0, and the result is 0.
int passthruTrapTableCopy(uint8_t *rows)
{
    Held hold;
    if (pPassthruTrapTable == nullptr) {
        memset(rows, 0, MAX_PASSTHRU_TRAPDEST_CNT * TRAP_DEST_ROW_SIZE);
        return 0;
    }
    memcpy(rows, pPassthruTrapTable, MAX_PASSTHRU_TRAPDEST_CNT * TRAP_DEST_ROW_SIZE);
    return 1;
}

// Drops the state in memory only; the stored record is not changed and the printer is not told.
void trapRegReset(void)
{
    Held hold;
    free(pPassthruTrapTable);
    pPassthruTrapTable = nullptr;
    memset(g_age, 0, sizeof g_age);
}

} // extern "C"
