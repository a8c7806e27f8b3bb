// Value lists: several (key, value) pairs set or read under one hold of the data-manager lock.
#include <stdlib.h>
#include <string.h>

#include "dmInternal.h"
#include "iosLib.h"

namespace {
int failWith(int code)
{
    errnoSet(code);
    return -1;
}

Dm *instance()
{
    Dm *dm = Dm::pToMe;
    if (dm == nullptr)
        errnoSet(S_dm_NOT_INITIALIZED);
    return dm;
}

void popAll(List *list, void (*drop)(sListEntry *))
{
    while (sListEntry *e = list->base_pop())
        drop(e);
}
} // namespace

DmList::~DmList()
{
    popAll(this, [](sListEntry *e) { delete static_cast<DmListEntry *>(e); });
}

DmLists::~DmLists()
{
    popAll(this, [](sListEntry *e) {
        DmListsEntry *r = static_cast<DmListsEntry *>(e);
        delete r->list;
        delete r;
    });
}

DmListsEntry *DmLists::find(DmList *list)
{
    if (list == nullptr)
        return nullptr;
    for (sListEntry *e = base_getFirst(); e != nullptr; e = base_getNext()) {
        DmListsEntry *r = static_cast<DmListsEntry *>(e);
        if (r->list == list) {
            doneIterating();
            return r;
        }
    }
    return nullptr;
}

int Dm::dmListCreate(DmList **out)
{
    if (out == nullptr)
        return failWith(S_dm_BAD_PTR);
    DmList *list = new DmList();
    DmListsEntry *r = new DmListsEntry(list);
    lock();
    lists->base_addTail(r);
    unlock();
    *out = list;
    return 0;
}

int Dm::dmListAdd(DmList *list, uint32_t key, void *value, uint32_t length, uint32_t index)
{
    lock();
    if (lists->find(list) == nullptr) {
        unlock();
        return failWith(S_dm_BAD_LIST);
    }
    if (isPersistent(key) && length > DM_MAX_PERS_LEN) {
        unlock();
        return failWith(S_dm_BAD_LEN);
    }
    if (created(key) == nullptr) {
        unlock();
        return -1;
    }
    list->base_addTail(new DmListEntry(key, value, length, index));
    unlock();
    return 0;
}

// Every element is set first; the records follow in list order. When an element fails the
// pass stops there, but what was set before it is still announced and its persistent copy
// refreshed, so no watcher misses a change and no save writes an older value.
int Dm::dmListSet(DmList *list, int *count)
{
    lock();
    if (lists->find(list) == nullptr) {
        unlock();
        if (count != nullptr)
            *count = 0;
        return failWith(S_dm_BAD_LIST);
    }
    int result = 0, done = 0, code = 0;
    DmListEntry *stop = nullptr;
    for (sListEntry *le = list->base_getFirst(); le != nullptr; le = list->base_getNext()) {
        DmListEntry *e = static_cast<DmListEntry *>(le);
        KeyInfoEntry *object = created(e->key);
        if (object == nullptr) {
            e->result = kDmFailed;
            result = -1;
            code = S_dm_NO_KEY;
            continue;
        }
        e->result = object->basicSet(e->key, e->value, e->length, e->index, !isSetAlways(e->key));
        if (e->result == kDmFailed) {
            result = -1;
            code = errnoGet();
            stop = e;
            list->doneIterating();
            break;
        }
        done++;
    }
    if (count != nullptr)
        *count = done;
    bool copied = false;
    for (sListEntry *le = list->base_getFirst(); le != nullptr; le = list->base_getNext()) {
        DmListEntry *e = static_cast<DmListEntry *>(le);
        if (e == stop) {
            list->doneIterating();
            break;
        }
        if (e->result == kDmFailed)
            continue;
        if (e->result == kDmChanged)
            pNmThrow(e->key, e->index, dmValueWord(e->key, e->value));
        if (isPersistent(e->key)) {
            PersKeyInfo *p = static_cast<PersKeyInfo *>(persKeyTable->lookup(e->key));
            // A copy that cannot be made keeps the older one; the table is saved all the same.
            if (p != nullptr)
                p->storeSet(e->key, e->index, e->value, e->length);
            copied = true;
        }
    }
    if (copied) {
        persKeyTable->setMapDirty();
        persKeyTable->initiateSave();
    }
    unlock();
    if (result != 0)
        errnoSet(code);
    return result;
}

int Dm::dmListGet(DmList *list, int *count)
{
    lock();
    if (lists->find(list) == nullptr) {
        unlock();
        if (count != nullptr)
            *count = 0;
        return failWith(S_dm_BAD_LIST);
    }
    int result = 0, done = 0, code = 0;
    for (sListEntry *le = list->base_getFirst(); le != nullptr; le = list->base_getNext()) {
        DmListEntry *e = static_cast<DmListEntry *>(le);
        KeyInfoEntry *object = created(e->key);
        if (object == nullptr || object->dmGet(e->key, e->value, e->length, e->index) == -1) {
            result = -1;
            code = errnoGet();
            continue;
        }
        done++;
    }
    if (count != nullptr)
        *count = done;
    unlock();
    if (result != 0)
        errnoSet(code);
    return result;
}

int Dm::dmListDestroy(DmList *list)
{
    lock();
    DmListsEntry *r = lists->find(list);
    if (r == nullptr) {
        unlock();
        return failWith(S_dm_BAD_LIST);
    }
    lists->base_remove(r);
    unlock();
    delete list;
    delete r;
    return 0;
}

extern "C" {

int dmListCreate(DM_LIST_ID *list)
{
    Dm *dm = instance();
    return dm == nullptr ? -1 : dm->dmListCreate((DmList **)list);
}

static int listAdd(DM_LIST_ID list, uint32_t key, uint32_t type, void *value, uint32_t length, uint32_t index)
{
    Dm *dm = instance();
    if (dm == nullptr)
        return -1;
    if (!isType(key, type))
        return failWith(S_dm_WRONG_TYPE);
    return dm->dmListAdd((DmList *)list, key, value, length, index);
}

int dmListAddUint32(DM_LIST_ID list, uint32_t key, uint32_t *value, uint32_t index)
{
    return listAdd(list, key, DM_TYPE_UINT32, value, 4, index);
}

int dmListAddIpAddr(DM_LIST_ID list, uint32_t key, uint32_t *address, uint32_t index)
{
    return listAdd(list, key, DM_TYPE_IPADDR, address, 4, index);
}

int dmListAddString(DM_LIST_ID list, uint32_t key, char *value, uint32_t length, uint32_t index)
{
    return listAdd(list, key, DM_TYPE_STRING, value, length, index);
}

int dmListAddStruct(DM_LIST_ID list, uint32_t key, void *value, uint32_t length, uint32_t index)
{
    return listAdd(list, key, DM_TYPE_STRUCT, value, length, index);
}

int dmListAddUniCode(DM_LIST_ID list, uint32_t key, unsigned char *value, uint32_t length, uint32_t index)
{
    return listAdd(list, key, DM_TYPE_UNICODE, value, length, index);
}

int dmListSet(DM_LIST_ID list, int *count)
{
    Dm *dm = instance();
    if (dm == nullptr) {
        if (count != nullptr)
            *count = 0;
        return -1;
    }
    return dm->dmListSet((DmList *)list, count);
}

int dmListGet(DM_LIST_ID list, int *count)
{
    Dm *dm = instance();
    if (dm == nullptr) {
        if (count != nullptr)
            *count = 0;
        return -1;
    }
    return dm->dmListGet((DmList *)list, count);
}

int dmListDestroy(DM_LIST_ID list)
{
    Dm *dm = instance();
    return dm == nullptr ? -1 : dm->dmListDestroy((DmList *)list);
}

} // extern "C"
