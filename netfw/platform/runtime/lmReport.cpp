// The per-file report helper: one source's reports go to lmcLog with its module, its location
// code base and its cause. Kept apart from the manager so a test that records lmcLog records
// these reports too.
#include <stdarg.h>
#include <stdio.h>

#include "lmLib.h"
#include "lmManager.h"

int lmcReport(const LmSource *source, int level, int line, const char *format, ...)
{
    char text[kLmTextSize + 1];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = 0;
    va_end(args);
    return lmcLog(level, source->location | ((uint32_t)line & 0xFFFFu), source->file, line, source->moduleId, 0,
                  source->cause, "%s", text);
}
