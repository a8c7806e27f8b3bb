// What the engine reads of the card's data, for the fuzzer build of the parser's fuzz target
// (runFuzz.sh: no data manager): no key is there.
#include <stdint.h>

#include "dmLib.h"
#include "qvApi.h"

int qvNgDataGet(uint32_t, int, void *, int) { return -1; }
int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
int dmGetString(uint32_t, char *, uint32_t, uint32_t) { return -1; }
