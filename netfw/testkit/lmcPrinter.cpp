// Test side of the logging manager: every error and fatal report is printed as one console
// line (and the reporting task goes on), so the tests can read what was reported.
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

extern "C" int lmcLog(int level, uint32_t location, const char *, int, uint32_t moduleId, int subModule, int cause,
                      const char *format, ...)
{
    if (level != 8 && level != 16)
        return 0;
    int saved = errno;
    char text[701] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    printf("lmcLog: level %d loc 0x%x mod 0x%x sub %u cause %d: %s\n", level, (unsigned)location, (unsigned)moduleId,
           (unsigned)subModule, cause, text);
    errno = saved;
    return 0;
}
