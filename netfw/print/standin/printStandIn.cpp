// Stand-in of the print job services (all but the raw print server): the start entries of
// LPD, FTP printing and the print managers, the LPD server's queue look-ups and the displayed
// form of stored texts.
#include <string.h>
#include <strings.h>

#include "printLib.h"
#include "qvApi.h"
#include "standInSupport.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys35.h"

namespace {
bool g_ftpInitDone;
bool g_ftpActvDone;

// "tMirlFtp" starts the server task when FTP printing was initialised, and ends.
int ftpStarter(int, int, int, int, int, int, int, int, int, int)
{
    if (g_ftpInitDone)
        zvStandInTask("tMirlFtpSrvr", 70, 8092);
    return 0;
}
// One entry of a list through the session (the queue strings are stored in 114 bytes and
// given out in 274, the string in its displayed form), or through the data access API.
int readList(void *session, uint32_t key, void *buffer, int length, int index)
{
    if (session == nullptr)
        return qvDataMGet(key, 1, buffer, length, index) < 0 ? -1 : 0;
    char stored[114] = {};
    bool queueString = key == mirlKeyLPDQueueStrings;
    tmSessionObject_t o = {key,
                           2,
                           queueString ? stored : buffer,
                           queueString ? (uint32_t)sizeof stored : (uint32_t)length,
                           index != 0 ? 1u : 0u,
                           (uint32_t)index,
                           0};
    if (tmGet(session, &o) < 0)
        return -1;
    if (queueString) {
        stored[32] = '\0';
        stored[113] = '\0';
        char *out = (char *)buffer;
        memset(out, 0, 274);
        memcpy(out, stored, 33);
        mirl_ConvertCharToQStr(stored + 33, out + 33, 241);
    }
    return 0;
}

bool prefixEqual(const char *stored, const char *name, size_t n)
{
    return strlen(stored) >= n && strncasecmp(stored, name, n) == 0;
}

} // namespace

extern "C" {

int lpd_init_vantor(void) { return 0; }
int vantor_ftpPrintInit(void)
{
    g_ftpInitDone = true;
    return 0;
}
int lpd_activate_vantor(void) { return zvStandInTask("mirllpd", 70, 8192); }
int vantor_ftpPrintActv(void)
{
    if (g_ftpActvDone)
        return 0;
    g_ftpActvDone = true;
    taskSpawn("tMirlFtp", 70, 0, 8092, ftpStarter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 0;
}
int cfgPrintMgrAppInit(void) { return zvStandInTask("tCfgPrntMgr", 70, 8192); }
int diagAppStartUp(void) { return zvStandInTask("tDiagApp", 70, 8192); }

// The LPD queue records are looked up by name over the name's length; a trailing digit 1..9
// names the port.
int mirl_printFindQueue(void *session, const char *name, void *record, int *port)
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
        if (readList(session, mirlKeyLPDQueueEntries, rec, sizeof rec, i) != 0)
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

int mirl_printFindQString(void *session, const char *name, void *entry)
{
    if (name == nullptr || name[0] == '\0')
        return -101;
    for (int i = 0; i < 8; i++) {
        char e[274] = {};
        if (readList(session, mirlKeyLPDQueueStrings, e, sizeof e, i) != 0)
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

void mirl_ConvertCharToQStr(const char *source, char *destination, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (destination == nullptr || size <= 0)
        return;
    int n = 0;
    for (; source != nullptr && *source != '\0'; source++) {
        unsigned char c = (unsigned char)*source;
        if (c >= 0x20 && c <= 0x7e) {
            if (n + 1 >= size)
                break;
            destination[n++] = (char)c;
        } else {
            if (n + 3 >= size)
                break;
            destination[n++] = '\\';
            destination[n++] = digits[c >> 4];
            destination[n++] = digits[c & 15];
        }
    }
    destination[n] = '\0';
}

} // extern "C"
