// The repeat filter of the card's alerts: an alert id (or a printer alert's object id) that
// passed within the window is suppressed.
#include <string.h>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "snmpTrapDest.h"

namespace {

// Decides whether an alert goes out: trapFilter returns 1 to pass it and 0 to suppress it, and
// keeps the alerts that passed in a small fixed table. A delay of 0 in either key turns the filter
// off. trapFilterReset only raises a flag; the next trapFilter call that gets beyond the delay
// checks clears the table.
constexpr int kEntries = 10, kMaxArcs = 64;
const SnmpArc kPrinterAlert[] = {1, 6, 2};

struct Entry {
    uint32_t id;
    uint32_t time; // ticks of the last pass; 0: free
    uint32_t length;
    SnmpArc oid[kMaxArcs];
};
Entry filterList[kEntries];
int trapFilterTableReset = 1;

bool sameOid(const Entry &e, int length, const SnmpArc *oid)
{
    return e.length == (uint32_t)length && (length == 0 || memcmp(e.oid, oid, (size_t)length * sizeof *oid) == 0);
}

} // namespace

extern "C" {

void trapFilterReset(void) { __atomic_store_n(&trapFilterTableReset, 1, __ATOMIC_RELEASE); }

int trapFilter(uint32_t id, int length, const SnmpArc *oid)
{
    uint32_t inetDelay = 50, delay = 50;
    if (dmGetUint32(cKeyInetTrapDestFilterDelay, &inetDelay, 0) < 0)
        inetDelay = 50;
    if (inetDelay == 0)
        return 1;
    if (dmGetUint32(cKeyTrapFilterDelay, &delay, 0) < 0 || delay == 0)
        return 1;
    // The longer delay wins: 100 and 30 give a window of 100 ticks.
    uint32_t window = delay > inetDelay ? delay : inetDelay;
    if (__atomic_exchange_n(&trapFilterTableReset, 0, __ATOMIC_ACQ_REL))
        memset(filterList, 0, sizeof filterList);
    if (id == 0 && length == 0)
        return 1;
    if (length < 0 || length > kMaxArcs || (length > 0 && oid == nullptr))
        length = 0;
    bool alertOid = length == 3 && memcmp(oid, kPrinterAlert, sizeof kPrinterAlert) == 0;
    uint32_t now = tickGet();
    Entry *free = nullptr;
    for (Entry &e : filterList) {
        // The unsigned difference stays right when the tick counter wraps: 5 - 0xFFFFFFFB is 10.
        if (e.time != 0 && now - e.time >= window)
            e = Entry{};
        if (e.time == 0) {
            free = &e;
            continue;
        }
        // A repeat leaves e.time alone, so the window runs from the alert that passed, not from
        // the last repeat.
        if (id != 0 ? e.id == id && (!alertOid || sameOid(e, length, oid)) : sameOid(e, length, oid))
            return 0;
    }
    // With no free entry the alert passes unrecorded, so a full table loses no alert.
    if (free == nullptr)
        return 1;
    free->id = id;
    free->length = id == 0 || alertOid ? (uint32_t)length : 0;
    if (free->length)
        memcpy(free->oid, oid, free->length * sizeof *oid);
    free->time = now != 0 ? now : 1; // 0 marks a free entry
    return 1;
}

} // extern "C"
