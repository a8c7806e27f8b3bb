// Stand-ins for the neighbours of the line-command language until they are linked: the LPD
// server's name look-ups, the security reset and the firmware image check. The real definitions replace these weak ones.
#include <ctype.h>
#include <string.h>

#include "qvUtilLine.h"

#define WEAK __attribute__((weak))

namespace {

int readList(void *session, uint32_t key, void *buffer, int length, int index)
{
    if (session != nullptr)
        return tmGetValue(session, key, buffer, length, index, 0) < 0 ? -1 : 0;
    return qvDataMGet(key, 1, buffer, length, index) < 0 ? -1 : 0;
}

bool prefixEqual(const char *stored, const char *name, size_t n)
{
    return strlen(stored) >= n && strncasecmp(stored, name, n) == 0;
}

} // namespace

extern "C" {

// The LPD queue records are looked up by name over the name's length; a trailing digit 1..9
// names the port.
WEAK int mirl_printFindQueue(void *session, const char *name, void *record, int *port)
{
    if (port != nullptr)
        *port = 1;
    if (name == nullptr || name[0] == '\0')
        return -100;
    size_t n = strlen(name);
    if (n >= 2 && name[n - 1] >= '1' && name[n - 1] <= '9') {
        if (port != nullptr)
            *port = name[n - 1] - '0';
        n--;
    }
    for (int i = 0; i < 10; i++) {
        char rec[104] = {};
        if (readList(session, 0x9001103A, rec, sizeof rec, i) != 0)
            return -101;
        rec[32] = '\0';
        if (rec[0] != '\0' && prefixEqual(rec, name, n)) {
            if (record != nullptr)
                memcpy(record, rec, sizeof rec);
            return 0;
        }
    }
    return -101;
}

WEAK int mirl_printFindQString(void *session, const char *name, void *entry)
{
    if (name == nullptr || name[0] == '\0')
        return -101;
    for (int i = 0; i < 8; i++) {
        char e[274] = {};
        if (readList(session, 0x9001103C, e, sizeof e, i) != 0)
            return -101;
        e[32] = '\0';
        if (e[0] != '\0' && prefixEqual(e, name, strlen(name))) {
            if (entry != nullptr)
                memcpy(entry, e, sizeof e);
            return 0;
        }
    }
    return -101;
}

// The security services are not linked: nothing is reset and the command reports failure.
WEAK int secUtils_securityReset(void *) { return -1; }

// No signature check of a downloaded firmware image is linked yet, so no upgrade may start.
WEAK int fwImageSignatureCheckAvailable(void) { return 0; }

} // extern "C"
