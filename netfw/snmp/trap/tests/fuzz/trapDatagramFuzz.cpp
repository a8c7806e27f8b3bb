// Fuzz target: a trap datagram of the printer (at most the daemon's 512 bytes, in a buffer of
// exactly its size) through processPmlTrap as the trap daemon hands it on: the objects to the
// trap manager's application and to a destination row and a pass-through registration that
// registered them (the agent's sockets are closed, so the traps are encoded and not sent).
// What the application reads must be one of its objects with the datagram's trap id and a value
// that fits, and the answer is 1 exactly when the application that acknowledges took one.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cardCalls.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "platformUp.h"
#include "snmpTrapDest.h"
#include "snmpTrapMan.h"
#include "snmpTrapReg.h"
#include "snmpTrapd.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

const uint32_t kAlert[] = {1, 6, 2}, kCover[] = {1, 1, 6, 1, 3}, kEngine[] = {1, 4, 1, 2, 1};
int g_app = -1, g_replies = -1;

void entry(uint8_t *row, int e, const uint32_t *oid, uint32_t count)
{
    uint8_t *p = row + TRAP_DEST_PML + 36 * e;
    memcpy(p, &count, 4);
    memcpy(p + 4, oid, count * 4);
}

// An IPv4 destination row of the version code that registered the card's objects.
void row(uint8_t *r, uint8_t version, uint8_t host)
{
    r[TRAP_DEST_KIND] = 1;
    r[TRAP_DEST_VERSION] = version;
    const uint8_t address[4] = {10, 0, 0, host};
    memcpy(r + TRAP_DEST_ADDRESS, address, 4);
    uint16_t owner = 3, port = 162;
    memcpy(r + TRAP_DEST_OWNER, &owner, 2);
    memcpy(r + TRAP_DEST_PORT, &port, 2);
    strcpy((char *)r + TRAP_DEST_COMMUNITY, "public");
    entry(r, 0, kAlert, 3);
    entry(r, 1, kCover, 5);
    entry(r, 2, kEngine, 5);
}

void add(const uint32_t *oid, uint32_t count, uint8_t flag)
{
    tRegPml r = {};
    r.count = count;
    memcpy(r.oid, oid, count * 4);
    r.flag = flag;
    check(ioctlTrap(g_app, FIO_TRAP_ADD, &r) == 0);
}

void upOnce()
{
    static bool up;
    if (up)
        return;
    up = true;
    vslTestPlatformUp();
    check(dmInit(DM_START_COLD, 4) == 0);
    uint32_t on = 1, zero = 0, down = 2;
    dmCreateOwn(cKeySNMPEnableDisable, 4, &on);
    dmCreateOwn(cKeyTrapExport, 4, &zero);
    dmCreateOwn(cKeyBpState, 4, &down); // registrations are kept, nothing goes to a printer
    static uint8_t table[TRAP_DEST_ROWS * TRAP_DEST_ROW_SIZE];
    row(table, 0, 1);
    row(table + TRAP_DEST_ROW_SIZE, 1, 2);
    dmCreateOwn(cKeyTrapDestTableWithPml, sizeof table, table);
    uint8_t raw[16] = {16, 2, 0x9C, 0x40, 10, 0, 0, 3};
    check(passthruTrapReg(PML_ENABLE_TRAP, kCover, 5, raw, 0, SNMP_VERSION_1) == 0);
    pStaticTrapMan = new TrapManager();
    check(pipeDevCreate("/pipe/trapFuzz", 8, 8) == 0);
    g_replies = zvk_open("/pipe/trapFuzz", 2, 0);
    check(g_replies >= 0);
    pStaticTrapMan->setTrapChannel(g_replies);
    g_app = zvk_open(cTrapManagerFdName, 2, 0);
    check(g_app >= 0);
    add(kAlert, 3, 1);
    add(kCover, 5, 0);
}

// The trap replies written since the last look.
int replies()
{
    int n = 0, count = 0;
    uint8_t b[8];
    while (zvk_ioctl(g_replies, PIPE_FIONREAD, &n) == 0 && n > 0 && zvk_read(g_replies, b, sizeof b) > 0)
        count++;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    if (size > 512)
        return 0;
    static uint32_t id;
    id++;
    trapFilterReset();
    std::vector<uint8_t> datagram(data, data + size);
    int taken = processPmlTrap(datagram.empty() ? nullptr : datagram.data(), (int)datagram.size(), 0, id);
    check(taken == 0 || taken == 1);
    bool alert = false;
    int records = 0;
    TrapRecord got;
    while (zvk_read(g_app, &got, sizeof got) == (ssize_t)sizeof got) {
        bool isAlert = got.count == 3 && memcmp(got.oid, kAlert, sizeof kAlert) == 0;
        check(isAlert || (got.count == 5 && memcmp(got.oid, kCover, sizeof kCover) == 0));
        check(got.trapId == id && got.length <= TRAPMAN_VALUE);
        alert = alert || isAlert;
        records++;
    }
    // a full queue has dropped its oldest, perhaps the alert
    check(taken == (alert ? 1 : 0) || (taken == 1 && records == TRAPMAN_QUEUE_MAX));
    check(replies() == 0);
    if (taken) {
        tRegPml ack = {};
        ack.count = 3;
        memcpy(ack.oid, kAlert, sizeof kAlert);
        check(ioctlTrap(g_app, FIO_TRAP_ACK, &ack) == 0);
        check(replies() == 1);
    }
    return 0;
}
