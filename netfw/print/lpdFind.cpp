// The LPD queue look-ups: queues and strings by name, the command's queue and the strings
// added to a job.
#include <string.h>
#include <strings.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "lpdQueue.h"
#include "tmLib.h"

namespace {

// A stored string row in its expanded form (name 33, displayed value 241).
void expand(const char *stored, char *expanded)
{
    char row[LPD_STRING_RECORD];
    memcpy(row, stored, sizeof row);
    row[32] = '\0';
    row[LPD_STRING_RECORD - 1] = '\0';
    memset(expanded, 0, LPD_STRING_EXPANDED);
    memcpy(expanded, row, 33);
    mirl_ConvertCharToQStr(row + 33, expanded + 33, LPD_STRING_EXPANDED - 33);
}

// One row through the session (null: the data manager). Strings come in stored form.
int readRow(void *session, uint32_t key, void *buffer, uint32_t size, uint32_t row)
{
    if (session == nullptr)
        return dmGetStruct(key, buffer, size, row) < 0 ? -1 : 0;
    tmSessionObject_t o = {key, 2, buffer, size, row != 0 ? 1u : 0u, row, 0};
    return tmGet(session, &o) < 0 ? -1 : 0;
}

bool prefixMatch(const char *stored, const char *name, size_t n)
{
    return stored[0] != '\0' && strlen(stored) >= n && strncasecmp(stored, name, n) == 0;
}

int findQueue(void *session, const char *name, void *record, int *port)
{
    if (port != nullptr)
        *port = 1;
    if (name == nullptr || name[0] == '\0')
        return LPD_E_EMPTY_NAME;
    size_t n = strnlen(name, 288);
    if (n >= 2 && name[n - 1] >= '1' && name[n - 1] <= '9') {
        if (port != nullptr)
            *port = name[n - 1] - '0';
        n--;
    }
    for (uint32_t i = 0; i < LPD_QUEUE_ROWS; i++) {
        lpdQueueRecord_t q = {};
        if (readRow(session, mirlKeyLPDQueueEntries, &q, sizeof q, i) != 0)
            return LPD_E_NOT_FOUND;
        q.name[32] = '\0';
        if (prefixMatch(q.name, name, n)) {
            if (record != nullptr)
                memcpy(record, &q, sizeof q);
            return 0;
        }
    }
    if (port != nullptr)
        *port = 1;
    return LPD_E_NOT_FOUND;
}

int findQString(void *session, const char *name, void *expanded)
{
    if (name == nullptr || name[0] == '\0')
        return LPD_E_NOT_FOUND;
    for (uint32_t i = 0; i < LPD_STRING_ROWS; i++) {
        char row[LPD_STRING_RECORD] = {};
        if (readRow(session, mirlKeyLPDQueueStrings, row, sizeof row, i) != 0)
            return LPD_E_NOT_FOUND;
        row[32] = '\0';
        if (prefixMatch(row, name, strnlen(name, 32 + 1))) {
            if (expanded != nullptr)
                expand(row, (char *)expanded);
            return 0;
        }
    }
    return LPD_E_NOT_FOUND;
}

// Opens a reading session of the print application when none is given.
struct ReadSession {
    explicit ReadSession(void *given) : session(given), own(false)
    {
        if (session == nullptr) {
            int error = 0;
            session = tmOpenSession(eCfgPrintApp | eCfgReadOnly, &error);
            own = true;
        }
    }
    ~ReadSession()
    {
        if (own && session != nullptr)
            tmAbort(session);
    }
    void *session;
    bool own;
};

} // namespace

extern "C" {

int lpd_printFindQueue(const char *name, void *record, int *port) { return findQueue(nullptr, name, record, port); }
int lpd_printFindQString(const char *name, void *expanded) { return findQString(nullptr, name, expanded); }

int mirl_printFindQueue(void *session, const char *name, void *record, int *port)
{
    ReadSession s(session);
    if (s.session == nullptr) {
        if (port != nullptr)
            *port = 1;
        return LPD_E_NOT_FOUND;
    }
    return findQueue(s.session, name, record, port);
}

int mirl_printFindQString(void *session, const char *name, void *expanded)
{
    ReadSession s(session);
    if (s.session == nullptr)
        return LPD_E_NOT_FOUND;
    return findQString(s.session, name, expanded);
}

int lpdQgetValue(uint32_t key, void *buffer, int length, int row)
{
    if (buffer == nullptr || length <= 0 || row < 0)
        return LPD_FAILED;
    if (key == mirlKeyLPDQueueStrings) {
        char stored[LPD_STRING_RECORD];
        if (length < LPD_STRING_EXPANDED || dmGetStruct(key, stored, sizeof stored, (uint32_t)row) < 0)
            return LPD_FAILED;
        expand(stored, (char *)buffer);
        return 0;
    }
    if (key == mirlKeyLPDQueueEntries)
        return dmGetStruct(key, buffer, (uint32_t)length, (uint32_t)row) < 0 ? LPD_FAILED : 0;
    if (key == mirlKeyLPDDefaultQueue)
        return dmGetString(key, (char *)buffer, (uint32_t)length, 0) < 0 ? LPD_FAILED : 0;
    return LPD_FAILED;
}

int mirl_isPrintCapableAtPort(void) { return 1; }

int lpdTaskDeterminQInfo(const char *line, int length, int *type, char *queueName, int *port)
{
    char name[LPD_CMD_MAX + 1];
    lpdQueueRecord_t q = {};
    *port = 1;
    bool found =
        lpdCmdQueueName(line, length, name, sizeof name, nullptr) >= 0 && lpd_printFindQueue(name, &q, port) == 0;
    if (!found) {
        char def[LPD_DEFAULT_QUEUE_SIZE] = {};
        found = dmGetString(mirlKeyLPDDefaultQueue, def, sizeof def, 0) >= 0 && lpd_printFindQueue(def, &q, port) == 0;
    }
    if (!found) {
        memset(&q, 0, sizeof q);
        strcpy(q.name, "AUTO");
        q.processing = eQAuto;
        *port = 1;
    }
    q.name[32] = '\0';
    *type = (int)q.processing;
    memcpy(queueName, q.name, 33);
    return 0;
}

int lpdQueueStringBytes(const char *queueName, int append, char *out, int size)
{
    if (out == nullptr || size <= 0)
        return 0;
    out[0] = '\0';
    if (append && size > LPD_APPEND_MAX + 1)
        size = LPD_APPEND_MAX + 1;
    lpdQueueRecord_t q = {};
    int port = 1;
    char name[4] = {};
    strncpy(name, queueName, 3);
    if (lpd_printFindQueue(name, &q, &port) != 0)
        return 0;
    char list[34] = {};
    memcpy(list, append ? q.append : q.prepend, 33);
    int n = 0;
    char *save = nullptr;
    for (char *word = strtok_r(list, "+", &save); word != nullptr; word = strtok_r(nullptr, "+", &save)) {
        char expanded[LPD_STRING_EXPANDED];
        if (lpd_printFindQString(word, expanded) != 0)
            continue;
        char bytes[LPD_STRING_EXPANDED];
        int length = mirl_ConvertQStrToChar(expanded + 33, bytes, sizeof bytes);
        if (n + length > size - 1)
            length = size - 1 - n;
        memcpy(out + n, bytes, (size_t)length);
        n += length;
    }
    out[n] = '\0';
    return n;
}

} // extern "C"
