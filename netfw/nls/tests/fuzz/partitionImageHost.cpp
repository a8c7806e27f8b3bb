// The fuzz input as host image 2 (corpus replay under the host process).
#include <stddef.h>
#include <stdint.h>

#include "ezvHost.h"

extern "C" void setImage2(const uint8_t *data, size_t size)
{
    ezvImageErase(2, nullptr, 0);
    ezvImageWrite(2, 0, data, (int)size);
}
