// Fuzz target: a trap datagram of the printer through the object walk the trap daemon runs on
// it, in a buffer of exactly its size; every object's single-object datagram must lie within
// the datagram (or the walk's own copy) and the alert and mask only come from their objects.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pmlTrapWalk.h"

namespace {

struct Bounds {
    const uint8_t *start;
    int length;
};

int check(const PmlTrapObject *o, void *cookie)
{
    const Bounds *b = (const Bounds *)cookie;
    if (o->singleLength <= 0 || o->singleLength > b->length + 1 || o->single == nullptr || o->single[0] != PML_TRAP)
        abort();
    if (o->single == b->start && o->singleLength > b->length)
        abort();
    if (o->record.oidLength < 0 || o->record.oidLength > PML_MAX_ARCS)
        abort();
    if (o->maskValid && o->kind != PML_TRAP_ENGINE_MASK)
        abort();
    if (o->alertValid && (o->kind != PML_TRAP_PRINTER_ALERT || o->record.valueLength != 24))
        abort();
    volatile uint8_t last = o->single[o->singleLength - 1];
    (void)last;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024)
        return 0;
    std::vector<uint8_t> datagram(data, data + size);
    Bounds b = {datagram.empty() ? nullptr : datagram.data(), (int)datagram.size()};
    pmlTrapWalk(b.start, b.length, check, &b);
    return 0;
}
