// Expiry durations and sink addresses of WS-Eventing requests.
#include "wseParse.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

constexpr size_t kDatePartMax = 19;
constexpr uint64_t kTooLarge = 0x100000000ull;

// The decimal number at the start of [from, to): digits until the first other byte; a
// number past 32 bits reads as kTooLarge.
uint64_t number(const char *from, const char *to)
{
    uint64_t v = 0;
    for (const char *p = from; p < to && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v >= kTooLarge)
            return kTooLarge;
    }
    return v;
}

// The numbers before each of the letters, in order, within [from, to).
void fields(const char *from, const char *to, const char *letters, uint64_t *out)
{
    const char *at = from;
    for (int i = 0; letters[i] != 0; i++) {
        out[i] = 0;
        const char *letter = (const char *)memchr(at, letters[i], (size_t)(to - at));
        if (letter == nullptr)
            continue;
        out[i] = number(at, letter);
        at = letter + 1;
    }
}

} // namespace

int64_t wseDurationSeconds(const char *text)
{
    if (text == nullptr || (text[0] != 'P' && text[0] != 'p'))
        return 0;
    const char *end = text + strlen(text);
    const char *t = strchr(text, 'T');
    const char *dateEnd = t != nullptr ? t : end;
    if ((size_t)(dateEnd - (text + 1)) > kDatePartMax)
        dateEnd = text + 1 + kDatePartMax;
    uint64_t date[3] = {0, 0, 0}; // years and months are read, not counted
    fields(text + 1, dateEnd, "YMD", date);
    uint64_t time[3] = {0, 0, 0};
    if (t != nullptr)
        fields(t + 1, end, "HMS", time);
    for (uint64_t v : {date[2], time[0], time[1], time[2]})
        if (v >= kTooLarge)
            return -1;
    uint64_t value = ((date[2] * 24 + time[0]) * 60 + time[1]) * 60 + time[2];
    return value >= kTooLarge ? -1 : (int64_t)value;
}

bool wseExpiryFormOk(const char *text)
{
    if (text == nullptr)
        return false;
    bool leadingNumber = text[0] >= '1' && text[0] <= '9';
    return leadingNumber || strstr(text, "PT") != nullptr;
}

bool wseSplitSink(const char *address, WseSink *sink)
{
    static const char kScheme[] = "http://";
    if (address == nullptr || sink == nullptr || strncmp(address, kScheme, sizeof kScheme - 1) != 0)
        return false;
    const char *host = address + sizeof kScheme - 1;
    const char *colon = strchr(host, ':');
    const char *slash = strchr(host, '/');
    if (colon == nullptr || slash == nullptr || slash < colon)
        return false;
    size_t hostLength = (size_t)(colon - host);
    size_t portLength = (size_t)(slash - colon - 1);
    size_t pathLength = strlen(slash + 1);
    if (hostLength == 0 || hostLength > WSE_HOST_MAX || portLength == 0 || portLength > WSE_PORT_MAX ||
        pathLength > WSE_PATH_MAX)
        return false;
    long port = 0;
    for (const char *p = colon + 1; p < slash; p++) {
        if (*p < '0' || *p > '9')
            return false;
        port = port * 10 + (*p - '0');
        if (port > 65535)
            return false;
    }
    if (port == 0)
        return false;
    memcpy(sink->host, host, hostLength);
    sink->host[hostLength] = '\0';
    memcpy(sink->port, colon + 1, portLength);
    sink->port[portLength] = '\0';
    memcpy(sink->path, slash + 1, pathLength + 1);
    return true;
}
