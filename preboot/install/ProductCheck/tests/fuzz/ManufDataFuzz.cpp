// Fuzz target: the manufacturing record's reader takes any bytes; a family it finds is a
// terminated text of at most 49 characters.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ManufData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CHAR8 family[FAMILY_CHARS + 1];
    memset(family, 'x', sizeof family);
    if (ManufProductFamily(data, size, family) && strnlen(family, sizeof family) > FAMILY_CHARS)
        abort();
    return 0;
}
