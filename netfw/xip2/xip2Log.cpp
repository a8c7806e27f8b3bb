// The socket offload's reports.
#include "xip2Log.h"

#include <stdarg.h>
#include <stdio.h>

#include "lmLib.h"
#include "xip2Msg.h"

namespace {

constexpr LmSource kLog = {kXip2LogModule, kXip2LogModule, "xip2", 10};

void report(int level, int line, const char *format, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    lmcReport(&kLog, level, line, "%s", text);
}

} // namespace

void xip2Log(int level, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(level, line, format, args);
    va_end(args);
}

void xip2MsgLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(XIP2_LOG_ERROR, 0x0200, format, args);
    va_end(args);
}
