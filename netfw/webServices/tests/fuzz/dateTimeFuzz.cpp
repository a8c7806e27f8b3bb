// Fuzz target: a printer's time text through parseDateTimeStr, as a terminated text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "wsUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    struct tm t;
    // The time fields are two digits at most.
    if (parseDateTimeStr(text.c_str(), &t) == 0 && (t.tm_hour > 99 || t.tm_min > 99 || t.tm_sec > 99))
        abort();
    return 0;
}
