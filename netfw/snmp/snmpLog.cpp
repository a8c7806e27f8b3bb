// The agent's log lines.
#include <stdarg.h>
#include <stdio.h>

#include "lmLib.h"
#include "snmpAgentShared.h"

namespace {

void logAt(int level, const char *format, va_list args)
{
    char text[160];
    vsnprintf(text, sizeof text, format, args);
    lmcLog(level, kSnmpLogModule, __FILE__, __LINE__, kSnmpLogModule, 0, 0, "%s", text);
}

} // namespace

void snmpLogFatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(LM_LEVEL_FATAL, format, args);
    va_end(args);
}

void snmpLogError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(LM_LEVEL_ERROR, format, args);
    va_end(args);
}
