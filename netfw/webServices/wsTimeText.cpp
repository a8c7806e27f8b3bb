// The printer's time texts (wsUtil.h).
#include <string.h>
#include <time.h>

#include "wsUtil.h"

namespace {

// A decimal number of at most `width` digits at text[at] (within length): its value, or -1.
int numberAt(const char *text, size_t length, size_t at, size_t width)
{
    int value = -1;
    for (size_t k = 0; k < width && at + k < length && text[at + k] >= '0' && text[at + k] <= '9'; k++)
        value = (value < 0 ? 0 : value * 10) + (text[at + k] - '0');
    return value;
}

} // namespace

int parseDateTimeStr(const char *text, struct tm *out)
{
    if (text == nullptr || out == nullptr)
        return 1;
    size_t length = strnlen(text, 64);
    size_t at = 0;
    int date[3];
    for (int &part : date) {
        size_t digits = 0;
        part = 0;
        while (at < length && text[at] >= '0' && text[at] <= '9' && digits < 9) {
            part = part * 10 + (text[at++] - '0');
            digits++;
        }
        // Each date number is followed by one separator of any kind.
        if (digits == 0 || at >= length)
            return 1;
        at++;
    }
    size_t base = at - 1; // the third separator
    int hour = numberAt(text, length, base + 1, 2), minute = numberAt(text, length, base + 4, 2),
        second = numberAt(text, length, base + 7, 2);
    memset(out, 0, sizeof *out);
    out->tm_year = date[0] - 1900;
    out->tm_mon = date[1] - 1;
    out->tm_mday = date[2];
    out->tm_hour = hour < 0 ? 0 : hour;
    out->tm_min = minute < 0 ? 0 : minute;
    out->tm_sec = second < 0 ? 0 : second;
    return 0;
}
