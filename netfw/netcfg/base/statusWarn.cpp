// The network status warning lists: two bounded lists of active warnings in ascending code
// order, the first record of each published in its key. Posts and clears come from many
// tasks, so every list operation holds the lists' lock.
#include <string.h>

#include "dmLib.h"
#include "netcfgBase.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys4D.h"

namespace {

// A list; plain data, empty when zero, so that it needs no constructor to run.
class WarningList {
public:
    // Inserts in code order; false when full or the code is there already.
    bool post(uint32_t code, const char *text, bool *becameFirst)
    {
        if (count_ >= WARN_LIST_MAX)
            return false;
        int at = 0;
        while (at < count_ && records_[at].code < code)
            at++;
        if (at < count_ && records_[at].code == code)
            return false;
        memmove(&records_[at + 1], &records_[at], sizeof(warn_node) * (size_t)(count_ - at));
        warn_node &r = records_[at];
        memset(&r, 0, sizeof r);
        r.code = code;
        if (text != nullptr)
            strncpy(r.text, text, WARN_TEXT_SIZE - 2); // at most 30 characters
        count_++;
        *becameFirst = at == 0;
        return true;
    }

    // Removes the codes in [low, high]; the number removed.
    int clear(uint32_t low, uint32_t high)
    {
        int kept = 0, removed = 0;
        for (int i = 0; i < count_; i++) {
            if (records_[i].code >= low && records_[i].code <= high) {
                removed++;
                continue;
            }
            records_[kept++] = records_[i];
        }
        for (int i = kept; i < count_; i++)
            memset(&records_[i], 0, sizeof records_[i]);
        count_ = kept;
        return removed;
    }

    // The first record, or the empty record when the list is empty.
    warn_node first() const
    {
        warn_node r;
        memset(&r, 0, sizeof r);
        if (count_ > 0)
            r = records_[0];
        return r;
    }

    int count_;
    warn_node records_[WARN_LIST_MAX];
};

WarningList WarningListIPv4;
WarningList WarningListIPv6;

SEM_ID g_listsLock;

void lockLists()
{
    if (g_listsLock == nullptr) {
        taskLock();
        if (g_listsLock == nullptr)
            g_listsLock = semMCreate(13);
        taskUnlock();
    }
    semTake(g_listsLock, -1);
}

void unlockLists() { semGive(g_listsLock); }

WarningList *listOf(uint32_t key)
{
    if (key == cKeyTcpStatWarnIPv4)
        return &WarningListIPv4;
    if (key == cKeyTcpStatWarnIPv6)
        return &WarningListIPv6;
    return nullptr;
}

void publish(uint32_t key, const warn_node &record) { dmSetStruct(key, &record, sizeof record, 0); }

} // namespace

extern "C" {

int statusWarnX(uint32_t key, uint32_t code, uint32_t, const char *text)
{
    WarningList *list = listOf(key);
    if (list == nullptr) {
        dmSetUint32(key, code, 0);
        return 0;
    }
    lockLists();
    bool first = false;
    if (list->post(code, text, &first) && first)
        publish(key, list->first());
    unlockLists();
    return 0;
}

int statusWarn(uint32_t key, uint32_t code, uint32_t argument) { return statusWarnX(key, code, argument, nullptr); }

int statusClearRange(uint32_t key, uint32_t low, uint32_t high, uint32_t)
{
    WarningList *list = listOf(key);
    if (list == nullptr) {
        dmSetUint32(key, 0, 0);
        return 0;
    }
    lockLists();
    warn_node before = list->first();
    if (list->clear(low, high) > 0) {
        warn_node after = list->first();
        if (after.code == 0 || memcmp(&after, &before, sizeof after) != 0)
            publish(key, after);
    }
    unlockLists();
    return 0;
}

int statusClear(uint32_t key, uint32_t code, uint32_t argument)
{
    if (code > 254)
        return -1;
    if (code == 0)
        return statusClearRange(key, 0, 255, argument);
    if (code <= 239)
        return statusClearRange(key, code, 239, argument);
    return statusClearRange(key, code, 255, argument);
}

int statWarnIsDhcpErrorCode(uint32_t code) { return code >= 85 && code <= 88 ? 1 : 0; }

int initStatus(void) { return 0; }

} // extern "C"
