/*
 * Formats each log call into an LmcReport and appends it to one function-local static vector,
 * which lmcReports() hands out by reference for reading or clearing. A null format gives empty
 * text, and longer text is cut at 511 characters.
 */
#include "lmcRecorder.h"

#include <stdarg.h>
#include <stdio.h>

std::vector<LmcReport> &lmcReports()
{
    static std::vector<LmcReport> reports;
    return reports;
}

std::vector<uint32_t> lmcLocations()
{
    std::vector<uint32_t> out;
    for (auto &r : lmcReports())
        out.push_back(r.location);
    return out;
}

extern "C" int lmcLog(int level, uint32_t location, const char *, int, uint32_t moduleId, int subModule, int cause,
                      const char *format, ...)
{
    char text[512] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    lmcReports().push_back({level, location, moduleId, subModule, cause, text});
    return 0;
}
