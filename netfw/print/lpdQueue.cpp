// The LPD queues, user strings and default queue: their keys, validation and look-ups.
#include "lpdQueue.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "tmLib.h"

namespace {

// Stores the LPD user strings, queue table and default queue name in three static arrays and
// guards changes to them. lpdCreateQueues binds the arrays to data-manager keys served by lpdGet
// and lpdSet, and lpdRegisterQueues then installs lpdProcessQueues as the session's set handler.
// That handler checks one proposed value against the other tables, read back through readRow, and
// may rewrite the session object's value, length or row before returning 0. Queues refer to
// strings by name and the default refers to a queue by name, so a change in one table is judged by
// the contents of another.
lpdQueueRecord_t g_queues[LPD_QUEUE_ROWS];
char g_strings[LPD_STRING_ROWS][LPD_STRING_RECORD];
char g_defaultQueue[LPD_DEFAULT_QUEUE_SIZE];

// lpdGet and lpdSet step through the array in units of LPD_QUEUE_RECORD, so a struct of another
// size would put rows after the first at the wrong offset.
static_assert(sizeof(lpdQueueRecord_t) == LPD_QUEUE_RECORD, "queue record");

// A size of 0 means the key does not belong here; lpdGet and lpdSet refuse it on that ground.
uint32_t recordSize(uint32_t key)
{
    if (key == mirlKeyLPDQueueEntries)
        return LPD_QUEUE_RECORD;
    if (key == mirlKeyLPDQueueStrings)
        return LPD_STRING_RECORD;
    if (key == mirlKeyLPDDefaultQueue)
        return LPD_DEFAULT_QUEUE_SIZE;
    return 0;
}

uint32_t rowCount(uint32_t key)
{
    if (key == mirlKeyLPDQueueEntries)
        return LPD_QUEUE_ROWS;
    if (key == mirlKeyLPDQueueStrings)
        return LPD_STRING_ROWS;
    return 1;
}

// One row through the session (null: the data manager). Strings come in stored form.
int readRow(void *session, uint32_t key, void *buffer, uint32_t size, uint32_t row)
{
    if (session == nullptr)
        return dmGetStruct(key, buffer, size, row) < 0 ? -1 : 0;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, buffer, size, row != 0 ? 1 : 0, row);
    return tmGet(session, &o) < 0 ? -1 : 0;
}

// Every name of a "+"-separated list names one of the user strings, exactly.
bool listValid(void *session, const char *list)
{
    // A private copy is needed because strtok_r writes terminators into the text it splits.
    char names[34];
    strncpy(names, list, 33);
    names[33] = '\0';
    if (names[0] == '\0')
        return true;
    bool any = false;
    char *save = nullptr;
    // strtok_r skips runs of separators, so empty names have to be caught beforehand: "+A", "A+"
    // and "A++B" are all refused here.
    for (const char *p = names; *p != '\0'; p++)
        if (*p == '+' && (p == names || p[1] == '\0' || p[1] == '+'))
            return false; // an empty name in the list
    for (char *word = strtok_r(names, "+", &save); word != nullptr; word = strtok_r(nullptr, "+", &save)) {
        bool found = false;
        for (uint32_t i = 0; i < LPD_STRING_ROWS && !found; i++) {
            char row[LPD_STRING_RECORD] = {};
            if (readRow(session, mirlKeyLPDQueueStrings, row, sizeof row, i) != 0)
                return false;
            row[32] = '\0';
            found = row[0] != '\0' && strcmp(row, word) == 0;
        }
        if (!found)
            return false;
        any = true;
    }
    return any;
}

// Bytes 0 to 32 of the value hold the name and the string itself starts at byte 33. An empty name
// deletes the row by turning the value into a full record of zeros.
int processString(void *session, tmSessionObject_t *o)
{
    char *value = (char *)o->value;
    char name[33] = {};
    strncpy(name, value, 32);
    if (name[0] == '\0') {
        memset(value, 0, LPD_STRING_RECORD);
        o->length = LPD_STRING_RECORD;
        return 0;
    }
    if (validateLpdEntry(name) != 0)
        return LPD_E_STRING_NAME;
    char stored[LPD_STRING_RECORD] = {};
    memcpy(stored, name, 33);
    // Only the bytes really supplied after the name are copied, at most 80: a 40-byte value yields
    // 7, a 33-byte value none.
    uint32_t valueRoom = o->length > 33 ? o->length - 33 : 0;
    strncpy(stored + 33, value + 33, valueRoom < 80 ? valueRoom : 80);
    stored[LPD_STRING_RECORD - 1] = '\0';
    int empty = -1;
    // Going upward leaves the highest empty row below the target in empty: with target 5 and rows
    // 1 and 3 empty, it ends as 3. The target row itself is not compared, so a string can be
    // rewritten under its own name.
    for (uint32_t i = 0; i < o->index; i++) {
        char row[LPD_STRING_RECORD] = {};
        if (readRow(session, mirlKeyLPDQueueStrings, row, sizeof row, i) != 0)
            return LPD_E_NOT_FOUND;
        row[32] = '\0';
        if (row[0] == '\0')
            empty = (int)i; // the nearest empty row below
        else if (strcmp(row, name) == 0)
            return LPD_E_DUPLICATE;
    }
    memcpy(value, stored, sizeof stored); // the whole string, also when it moves
    o->length = LPD_STRING_RECORD;
    // Changing the index in the session object redirects the write to the empty row that was
    // found.
    if (empty >= 0) {
        o->index = (uint32_t)empty;
        o->multiBit = empty != 0 ? 1 : o->multiBit;
    }
    return 0;
}

// Checks a whole queue record. An empty name asks for deletion, which is refused for rows 0 to 3
// and for the queue that is currently the default; any other record needs a valid name, known
// string names and no equal name in a lower row.
int processQueue(void *session, tmSessionObject_t *o)
{
    if (o->length < LPD_QUEUE_RECORD)
        return LPD_E_LENGTH;
    lpdQueueRecord_t q;
    memcpy(&q, o->value, sizeof q);
    q.name[32] = q.prepend[32] = q.append[32] = '\0';
    if (q.name[0] == '\0') {
        if (o->index < 4)
            return LPD_E_BUILT_IN;
        lpdQueueRecord_t old = {};
        char def[LPD_DEFAULT_QUEUE_SIZE] = {};
        if (readRow(session, mirlKeyLPDQueueEntries, &old, sizeof old, o->index) != 0)
            return LPD_E_NOT_FOUND;
        // The default queue is read through the same session as the old row, so both names
        // compared below come from one view of the data.
        tmSessionObject_t d;
        tmFillSessObjString(&d, mirlKeyLPDDefaultQueue, def, sizeof def, 0, 0);
        if (tmGet(session, &d) < 0)
            return LPD_E_NOT_FOUND;
        old.name[32] = def[32] = '\0';
        if (old.name[0] != '\0' && strcasecmp(old.name, def) == 0)
            return LPD_E_DEFAULT_QUEUE;
        memset(o->value, 0, LPD_QUEUE_RECORD);
        o->length = LPD_QUEUE_RECORD;
        return 0;
    }
    if (validateLpdEntry(q.name) != 0)
        return LPD_E_QUEUE_NAME;
    if (!listValid(session, q.prepend) || !listValid(session, q.append))
        return LPD_E_UNKNOWN_NAME;
    // Queue names are compared without regard to case, so "raw" collides with "RAW", whereas
    // string names must match exactly.
    for (uint32_t i = 0; i < o->index && i < LPD_QUEUE_ROWS; i++) {
        lpdQueueRecord_t t = {};
        if (readRow(session, mirlKeyLPDQueueEntries, &t, sizeof t, i) != 0)
            return LPD_E_NOT_FOUND;
        t.name[32] = '\0';
        if (t.name[0] != '\0' && strcasecmp(t.name, q.name) == 0)
            return LPD_E_DUPLICATE;
    }
    // The copy goes back because its three names were terminated at byte 32 above.
    memcpy(o->value, &q, sizeof q);
    o->length = LPD_QUEUE_RECORD;
    return 0;
}

// Accepts a name only if some queue row carries it, ignoring case, and leaves the value as it
// came. An empty name is refused, so the default cannot be cleared this way.
int processDefault(void *session, tmSessionObject_t *o)
{
    char name[LPD_DEFAULT_QUEUE_SIZE] = {};
    strncpy(name, (const char *)o->value, o->length < 32 ? o->length : 32);
    if (name[0] == '\0')
        return LPD_E_NO_DEFAULT;
    for (uint32_t i = 0; i < LPD_QUEUE_ROWS; i++) {
        lpdQueueRecord_t t = {};
        if (readRow(session, mirlKeyLPDQueueEntries, &t, sizeof t, i) != 0)
            return LPD_E_NOT_FOUND;
        t.name[32] = '\0';
        if (t.name[0] != '\0' && strcasecmp(t.name, name) == 0)
            return 0;
    }
    return LPD_E_UNKNOWN_NAME;
}

} // namespace

extern "C" {

int lpdGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    uint32_t size = recordSize(key);
    if (context == nullptr || buffer == nullptr || size == 0)
        return LPD_E_MISSING;
    if (index >= rowCount(key))
        return LPD_E_ROW;
    const char *row = (const char *)context + (size_t)index * size;
    // The default queue is text and is shortened to fit: a 4-byte buffer receives "AUT" and a
    // terminator. Records are all or nothing and need a buffer of full size.
    if (key == mirlKeyLPDDefaultQueue) {
        if (length == 0)
            return LPD_E_LENGTH;
        strncpy((char *)buffer, row, length);
        ((char *)buffer)[length - 1] = '\0';
        return 0;
    }
    if (length < size)
        return LPD_E_LENGTH;
    memcpy(buffer, row, size);
    return 0;
}

int lpdSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    uint32_t size = recordSize(key);
    if (context == nullptr || value == nullptr || size == 0)
        return LPD_E_MISSING;
    if (length > size)
        return LPD_E_LENGTH;
    if (index >= rowCount(key))
        return LPD_E_ROW;
    char *row = (char *)context + (size_t)index * size;
    // Clearing first keeps the tail of a longer old value from surviving behind a shorter new one.
    memset(row, 0, size);
    memcpy(row, value, length);
    if (key == mirlKeyLPDDefaultQueue)
        row[size - 1] = '\0';
    return 0;
}

int lpdCreateQueues(void)
{
    static const char *const kBuiltIn[] = {"RAW", "TEXT", "AUTO", "BINPS"};
    char none[LPD_STRING_RECORD] = {};
    int r = dmCreateStruct(mirlKeyLPDQueueStrings, lpdGet, lpdSet, nullptr, none, LPD_STRING_RECORD, g_strings,
                           LPD_STRING_ROWS);
    if (r == 0)
        r = dmCreateStruct(mirlKeyLPDQueueEntries, lpdGet, lpdSet, nullptr, none, LPD_QUEUE_RECORD, g_queues,
                           LPD_QUEUE_ROWS);
    if (r == 0)
        r = dmCreateString(mirlKeyLPDDefaultQueue, lpdGet, lpdSet, nullptr, "AUTO", LPD_DEFAULT_QUEUE_SIZE,
                           g_defaultQueue, 1);
    if (r != 0)
        return r;
    // The built-in rows are never deleted: an empty first row is a fresh store.
    lpdQueueRecord_t first = {};
    if (dmGetStruct(mirlKeyLPDQueueEntries, &first, sizeof first, 0) >= 0 && first.name[0] == '\0') {
        // The row number doubles as the processing value: RAW 0, TEXT 1, AUTO 2, BINPS 3.
        // processQueue protects these same four rows from deletion.
        for (uint32_t i = 0; i < 4; i++) {
            lpdQueueRecord_t q = {};
            strcpy(q.name, kBuiltIn[i]);
            q.processing = i;
            if (dmSetStruct(mirlKeyLPDQueueEntries, &q, sizeof q, i) < 0)
                return -1;
        }
    }
    return 0;
}

// Row and length limits are checked here, so processString can read the 33-byte name field without
// testing again. Keys other than the three pass with 0.
int lpdProcessQueues(void *session, tmSessionObject_t *o)
{
    if (o == nullptr || o->value == nullptr)
        return LPD_E_MISSING;
    if (o->key == mirlKeyLPDQueueStrings) {
        if (o->index >= LPD_STRING_ROWS)
            return LPD_E_ROW;
        if (o->length < 33)
            return LPD_E_LENGTH;
        return processString(session, o);
    }
    if (o->key == mirlKeyLPDQueueEntries) {
        if (o->index >= LPD_QUEUE_ROWS)
            return LPD_E_ROW;
        return processQueue(session, o);
    }
    if (o->key == mirlKeyLPDDefaultQueue)
        return processDefault(session, o);
    return 0;
}

// A failed registration does not stop the others; the result is -1 if one or more failed.
int lpdRegisterQueues(void)
{
    const uint32_t keys[] = {mirlKeyLPDQueueStrings, mirlKeyLPDQueueEntries, mirlKeyLPDDefaultQueue};
    int result = 0;
    for (uint32_t key : keys) {
        tmObjectRegistration_t r;
        memset(&r, 0, sizeof r);
        r.key = key;
        r.dataType = key == mirlKeyLPDDefaultQueue ? 1 : 2;
        r.setHandler = lpdProcessQueues;
        int error = 0;
        if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
            result = -1;
    }
    return result;
}

} // extern "C"
