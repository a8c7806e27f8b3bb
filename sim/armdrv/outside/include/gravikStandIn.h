// What the null device "/tmp/gravikscnr" has been handed, for tests.
#pragma once

#include <cstdint>

namespace armdrv {

// Accepted 0xA1 calls since the process started, and the bytes of the last one's two blocks.
int gravikCalls();
uint32_t gravikLastBytes();

}  // namespace armdrv
