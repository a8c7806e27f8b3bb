// The objects of a trap datagram (pmlTrapWalk.h).
#include "pmlTrapWalk.h"

#include <string.h>

namespace {

constexpr int kAlertBytes = 24; // six 32-bit numbers, most significant byte first

uint32_t word(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

bool is(const PmlRequest &r, const uint32_t *oid, int count)
{
    return r.oidLength == count && memcmp(r.oid, oid, (size_t)count * 4) == 0;
}

bool byteValue(uint8_t type)
{
    return type == PML_REAL || type == PML_STRING || type == PML_BINARY || type == PML_COLLECTION;
}

// The mask and the alert are read from the object's own value item only.
void understand(PmlTrapObject *o)
{
    const PmlRequest &r = o->record;
    const uint8_t *v = (const uint8_t *)r.value;
    if (is(r, pmlTrapEngineOid, 5)) {
        o->kind = PML_TRAP_ENGINE_MASK;
        if (r.type == PML_ENUMERATION || r.type == PML_SIGNED_INTEGER) {
            memcpy(&o->mask, v, 4);
            o->maskValid = 1;
        } else if (byteValue(r.type) && r.valueLength >= 1 && r.valueLength <= 4) {
            for (int k = 0; k < r.valueLength; k++)
                o->mask = o->mask << 8 | v[k];
            o->maskValid = 1;
        }
    } else if (is(r, pmlTrapAlertOid, 3)) {
        o->kind = PML_TRAP_PRINTER_ALERT;
        if (byteValue(r.type) && r.valueLength == kAlertBytes) {
            o->alert.index = (uint16_t)word(v);
            o->alert.severity = (uint16_t)word(v + 4);
            o->alert.group = (uint16_t)word(v + 8);
            o->alert.groupIndex = word(v + 12);
            o->alert.location = (uint16_t)word(v + 16);
            o->alert.code = (uint16_t)word(v + 20);
            o->alertValid = 1;
        }
    }
}

} // namespace

extern "C" {

const uint32_t pmlTrapAlertOid[3] = {1, 6, 2};
const uint32_t pmlTrapEngineOid[5] = {1, 4, 1, 2, 1};

int pmlTrapWalk(const uint8_t *datagram, int length, int (*visit)(const PmlTrapObject *, void *), void *cookie)
{
    if (datagram == nullptr || length <= 0 || length > PML_TRAP_MAX_DATAGRAM || visit == nullptr)
        return 0;
    uint8_t value[PML_TRAP_MAX_DATAGRAM];
    uint8_t single[PML_TRAP_MAX_DATAGRAM + 1];
    PmlTrapObject o;
    memset(&o, 0, sizeof o);
    int visited = 0;
    do {
        uint32_t start = o.record.timeout;
        memset(&o, 0, sizeof o);
        o.record.timeout = start;
        o.record.value = value;
        o.record.valueCapacity = sizeof value;
        if (pmlTrapRequestDecode(datagram, length, &o.record) != 0 || o.record.outcome > 2)
            break;
        uint32_t end = o.record.timeout == 0 ? (uint32_t)length : o.record.timeout;
        if (end <= start || end > (uint32_t)length)
            break;
        if (start == 0) {
            o.single = datagram;
            o.singleLength = (int)end;
        } else {
            single[0] = PML_TRAP;
            memcpy(single + 1, datagram + start, end - start);
            o.single = single;
            o.singleLength = (int)(end - start) + 1;
        }
        understand(&o);
        visited++;
        if (visit(&o, cookie) != 0)
            break;
    } while (o.record.timeout != 0);
    return visited;
}

} // extern "C"
