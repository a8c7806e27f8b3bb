// Fuzz target: a datagram from the printer through the reply decoder and the trap reader.
// The first byte picks the value buffer's capacity; the rest is the datagram, in a buffer of
// exactly its size so a read past it is caught.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pmlCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    int capacity = data[0] * 8;
    std::vector<uint8_t> datagram(data + 1, data + size);
    std::vector<uint8_t> value((size_t)capacity); // exactly the capacity
    const uint8_t *bytes = datagram.empty() ? nullptr : datagram.data();
    int length = (int)datagram.size();

    PmlRequest r;
    memset(&r, 0, sizeof r);
    r.value = capacity > 0 ? value.data() : nullptr;
    r.valueCapacity = capacity;
    int rc = pmlDecode(bytes, length, &r);
    if (rc >= 0) {
        if (r.oidLength < 0 || r.oidLength > PML_MAX_ARCS || rc > length)
            abort();
        int used = r.type == PML_OBJECT_IDENTIFIER ? r.valueLength * 4 : r.valueLength;
        if (used < 0 || used > capacity)
            abort();
    }

    // Every object of a trap, each call moving forward.
    memset(&r, 0, sizeof r);
    r.value = capacity > 0 ? value.data() : nullptr;
    r.valueCapacity = capacity;
    for (int i = 0; i <= length; i++) {
        uint32_t before = r.timeout;
        if (pmlTrapRequestDecode(bytes, length, &r) != 0 || r.timeout == 0)
            break;
        if (r.timeout <= before || r.timeout >= (uint32_t)length)
            abort();
    }
    if (bytes != nullptr) {
        const uint8_t *past = pmlDiscardError(bytes, length);
        if (past < bytes || past > bytes + length)
            abort();
    }
    return 0;
}
