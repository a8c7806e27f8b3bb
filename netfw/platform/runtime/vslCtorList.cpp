// The firmware's constructor list. The build (tools/ezv-ctor-list) fills it after linking;
// until then it is the counted form with no entry.
#include <stdint.h>

extern "C" {
__attribute__((used)) uint32_t __EZV_CTOR_LIST__[256] = {0xFFFFFFFFu, 0u};
}
