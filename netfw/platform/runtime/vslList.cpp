// Intrusive lists: sList and sListEntry without locks, List and ListEntry with semaphores.
#include <stdint.h>
#include <string.h>

#include "vslContainerReport.h"
#include "vslList.h"
#include "iosLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

// The slot after s, or null after the slot that carries the last-slot flag.
static inline leExtStruct *nextSlot(leExtStruct *s) { return s->lastSlot ? nullptr : s + 1; }

// ---------------------------------------------------------------- sListEntry

sListEntry::sListEntry(int slots) : slotArray(nullptr) { createFreeNode(slots); }

sListEntry::~sListEntry()
{
    remFromAllLists();
    VANTOR_free(slotArray);
    slotArray = nullptr;
}

int sListEntry::createFreeNode(int slots)
{
    if (slotArray != nullptr)
        return -1;
    if (slots < 1)
        slots = 1;
    leExtStruct *array = (leExtStruct *)VANTOR_malloc((uint32_t)(slots * sizeof(leExtStruct)));
    if (array == nullptr)
        return -1; // an entry without slots can be in no list
    memset(array, 0, slots * sizeof(leExtStruct));
    for (int k = 0; k < slots; k++)
        array[k].entry = this;
    array[slots - 1].lastSlot = 1;
    slotArray = array;
    return 0;
}

bool sListEntry::isEmpty() { return leListCount() == 0; }
void sListEntry::modTest(int) {}
void sListEntry::dumpLists(sList *, int) {}
void sListEntry::dump(int) {}

leExtStruct *sListEntry::leGetExtStruct(sList *list)
{
    if (list == nullptr)
        return nullptr;
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s))
        if (s->owner == list)
            return s;
    return nullptr;
}

leNode *sListEntry::leGetExtNode(sList *list)
{
    leExtStruct *s = leGetExtStruct(list);
    return s == nullptr ? nullptr : &s->node;
}

leExtStruct *sListEntry::getFreeNode()
{
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s))
        if (s->owner == nullptr)
            return s;
    return nullptr;
}

int sListEntry::getArrPos(sList *list)
{
    leExtStruct *s = leGetExtStruct(list);
    return s == nullptr ? -1 : (int)(s - slotArray);
}

leExtStruct *sListEntry::entryAdd(sList *list)
{
    if (list == nullptr)
        return nullptr;
    leExtStruct *free = nullptr;
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s)) {
        if (s->owner == list)
            return nullptr;
        if (s->owner == nullptr && free == nullptr)
            free = s;
    }
    if (free == nullptr)
        return nullptr;
    free->owner = list;
    free->node.next = nullptr;
    free->node.previous = nullptr;
    return free;
}

sListEntry *sListEntry::entryDel(sList *list)
{
    leExtStruct *s = leGetExtStruct(list);
    if (s == nullptr)
        return nullptr;
    s->owner = nullptr; // the last-slot flag stays
    return this;
}

sList *sListEntry::getFirstLID(int *cursor)
{
    if (cursor == nullptr)
        return nullptr;
    *cursor = 0;
    return getNextLID(cursor);
}

sList *sListEntry::getNextLID(int *cursor)
{
    if (cursor == nullptr || slotArray == nullptr || *cursor < 0)
        return nullptr;
    int k = 0;
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s), k++) {
        if (k < *cursor || s->owner == nullptr)
            continue;
        *cursor = k + 1;
        return s->owner;
    }
    *cursor = k;
    return nullptr;
}

int sListEntry::leListCount()
{
    int n = 0;
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s))
        if (s->owner != nullptr)
            n++;
    return n;
}

void sListEntry::remFromAllLists()
{
    for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s))
        if (s->owner != nullptr)
            s->owner->base_remove(this);
}

sListEntry *sListEntry::getMyLE(leNode *link)
{
    return link == nullptr ? nullptr : reinterpret_cast<leExtStruct *>(link)->entry;
}

sListEntry *sListEntry::entryGetFirst(leChain *chain, leNode **cursor, int setCursor)
{
    leNode *link = chain == nullptr ? nullptr : chain->first;
    if (setCursor && cursor != nullptr)
        *cursor = link == nullptr ? nullptr : link->next;
    return getMyLE(link);
}

sListEntry *sListEntry::entryGetNext(leNode **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    leNode *link = *cursor;
    *cursor = link->next;
    return getMyLE(link);
}

sListEntry *sListEntry::entryGetPrev(leNode **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    leNode *link = *cursor;
    *cursor = link->previous;
    return getMyLE(link);
}

sListEntry *sListEntry::entryGetLast(leChain *chain) { return chain == nullptr ? nullptr : getMyLE(chain->last); }

// ---------------------------------------------------------------- sList

sList::sList(const char *listName) : cursor(nullptr), chain{nullptr, nullptr, 0}, name(nullptr), iteratingTask(0)
{
    if (listName == nullptr) {
        containerReport(0x19060035, 6, 9, "sList::sList() NULL pointer for sList name parm, not allowed");
        return;
    }
    size_t length = strlen(listName);
    name = (char *)VANTOR_malloc((uint32_t)length + 1);
    if (name == nullptr) {
        containerReport(0x19060039, 6, 6, "sList::sList() no memory for sList name = %s", listName);
        return;
    }
    memcpy(name, listName, length + 1);
}

sList::~sList()
{
    VANTOR_free(name);
    name = nullptr;
    remAllLE();
    cursor = nullptr;
}

sListEntry *sList::base_addTail(sListEntry *entry)
{
    if (entry == nullptr)
        return nullptr;
    leExtStruct *slot = entry->entryAdd(this);
    if (slot == nullptr)
        return nullptr;
    leNode *node = &slot->node;
    node->next = nullptr;
    node->previous = chain.last;
    if (chain.last != nullptr)
        chain.last->next = node;
    else
        chain.first = node;
    chain.last = node;
    chain.count++;
    return entry;
}

sListEntry *sList::base_add(sListEntry *entry) { return base_addTail(entry); }

sListEntry *sList::base_remove(sListEntry *entry)
{
    if (entry == nullptr)
        return nullptr;
    leNode *node = entry->leGetExtNode(this);
    if (node == nullptr)
        return nullptr;
    if (cursor == node)
        cursor = node->next;
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        chain.first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        chain.last = node->previous;
    node->next = nullptr;
    node->previous = nullptr;
    chain.count--;
    entry->entryDel(this);
    return entry;
}

sListEntry *sList::base_pop(sListEntry *entry) { return base_remove(entry); }

sListEntry *sList::base_pop()
{
    sListEntry *first = sListEntry::getMyLE(chain.first);
    return first == nullptr ? nullptr : base_remove(first);
}

sListEntry *sList::base_peek() { return sListEntry::getMyLE(chain.first); }

sListEntry *sList::base_lookup(sListEntry *entry)
{
    return entry != nullptr && entry->leGetExtStruct(this) != nullptr ? entry : nullptr;
}

sListEntry *sList::base_getFirst() { return sListEntry::entryGetFirst(&chain, &cursor, 1); }

sListEntry *sList::base_getNext() { return sListEntry::entryGetNext(&cursor); }

sListEntry *sList::base_getLast()
{
    cursor = nullptr;
    return sListEntry::entryGetLast(&chain);
}

int sList::getCount() { return chain.count; }
void sList::doneIterating() { iteratingTask = 0; }
int sList::depth() { return getCount(); }
bool sList::isEmpty() { return getCount() == 0; }
const char *sList::getName() { return name != nullptr ? name : ""; }

void sList::modTest(int level)
{
    for (leNode *link = chain.first, *next; link != nullptr; link = next) {
        next = link->next;
        sListEntry::getMyLE(link)->modTest(level + 2);
    }
}

void sList::dump(int level)
{
    for (leNode *link = chain.first, *next; link != nullptr; link = next) {
        next = link->next;
        sListEntry::getMyLE(link)->dump(level + 2);
    }
}

// Follows the chain itself rather than the walk cursor, so that an open walk neither hides
// entries from it nor is reset by it.
void sList::remAllLE()
{
    for (leNode *link = chain.first, *next; link != nullptr; link = next) {
        next = link->next;
        base_remove(sListEntry::getMyLE(link));
    }
}

// ---------------------------------------------------------------- ListEntry

ListEntry::ListEntry(int slots) : sListEntry(slots), entrySem(nullptr), slotCount(slots < 1 ? 1 : slots)
{
    if (slotCount > 1)
        entrySem = semBCreate(1, 1);
}

ListEntry::~ListEntry()
{
    bool locked = true;
    if (entrySem != nullptr) {
        if (semTake(entrySem, kWaitForever) != 0) {
            containerReport(0x1903003c, 3, 9, "[~LE]: ListEntry Deleted - Can't take semaphore");
            locked = false;
        } else {
            semDelete(entrySem);
            entrySem = nullptr;
        }
    }
    if (locked) {
        for (leExtStruct *s = slotArray; s != nullptr; s = nextSlot(s)) {
            List *list = dynamic_cast<List *>(s->owner);
            if (list == nullptr || list->listSemTake() != 0)
                continue; // what is left is unlinked below without locks
            list->sList::base_remove(this);
            list->listSemGive();
        }
    }
}

void ListEntry::modTest(int) {}
void ListEntry::dump(int) {}

int ListEntry::leSemTake()
{
    if (entrySem == nullptr)
        return 0;
    if (semTake(entrySem, kWaitForever) == 0)
        return 0;
    containerReport(0x1903006e, 3, 9, "[leSemTake]: ListEntry Deleted - Can't take semaphore %d", errnoGet());
    return -1;
}

int ListEntry::leSemGive() { return entrySem == nullptr ? 0 : semGive(entrySem); }

sList *ListEntry::getFirstListID(int *cursor) { return getFirstLID(cursor); }

// ---------------------------------------------------------------- List

List::List(const char *listName) : sList(listName), listSem(nullptr), walkSem(nullptr)
{
    listSem = semBCreate(1, 1);
    walkSem = semBCreate(1, 1);
}

List::~List()
{
    if (listSem != nullptr && semTake(listSem, kWaitForever) == 0) {
        semDelete(listSem);
        listSem = nullptr;
        remAllLE();
    } else {
        containerReport(0x19070049, 7, 9, "[~List]: List Deleted - Can't take semaphore");
    }
    if (walkSem != nullptr)
        semDelete(walkSem);
    walkSem = nullptr;
}

int List::listSemTake()
{
    if (semTake(listSem, kWaitForever) == 0)
        return 0;
    containerReport(0x1907005b, 7, 9, "[listSemTake]: Can't take semaphore 0x%x", (unsigned)(uintptr_t)listSem);
    return -1;
}

int List::listSemGive() { return semGive(listSem); }

// Runs one sList operation on an entry under the list semaphore and then the entry's.
template <class Op> static ListEntry *underBoth(List *list, ListEntry *entry, Op op)
{
    if (entry == nullptr || list->listSemTake() != 0)
        return nullptr;
    if (entry->leSemTake() != 0) {
        list->listSemGive();
        return nullptr;
    }
    sListEntry *result = op();
    entry->leSemGive();
    list->listSemGive();
    return result == nullptr ? nullptr : entry;
}

ListEntry *List::base_addTail(ListEntry *entry)
{
    return underBoth(this, entry, [&] { return sList::base_addTail(entry); });
}

ListEntry *List::base_remove(ListEntry *entry)
{
    return underBoth(this, entry, [&] { return sList::base_remove(entry); });
}

ListEntry *List::base_pop(ListEntry *entry)
{
    return underBoth(this, entry, [&] { return sList::base_remove(entry); });
}

ListEntry *List::base_lookup(ListEntry *entry)
{
    return underBoth(this, entry, [&] { return sList::base_lookup(entry); });
}

// The first entry's slots change too, so its semaphore is taken as for any removal.
sListEntry *List::base_pop()
{
    if (listSemTake() != 0)
        return nullptr;
    sListEntry *first = sList::base_peek();
    ListEntry *locked = dynamic_cast<ListEntry *>(first);
    if (locked != nullptr && locked->leSemTake() != 0) {
        listSemGive();
        return nullptr;
    }
    sListEntry *result = first == nullptr ? nullptr : sList::base_remove(first);
    if (locked != nullptr)
        locked->leSemGive();
    listSemGive();
    return result;
}

sListEntry *List::base_peek()
{
    if (listSemTake() != 0)
        return nullptr;
    sListEntry *first = sList::base_peek();
    listSemGive();
    return first;
}

void List::endWalk()
{
    if (iteratingTask == 0)
        return;
    iteratingTask = 0;
    if (walkSem != nullptr)
        semGive(walkSem);
}

void List::doneIterating()
{
    if (listSemTake() != 0)
        return;
    endWalk();
    listSemGive();
}

sListEntry *List::base_getFirst()
{
    int self = taskIdSelf();
    if (listSemTake() != 0)
        return nullptr;
    // A second walk of the task that holds the open walk would reset that walk's cursor.
    bool ownWalkOpen = iteratingTask != 0 && iteratingTask == self;
    if (ownWalkOpen || (walkSem == nullptr && iteratingTask != 0)) {
        listSemGive();
        return nullptr;
    }
    if (walkSem != nullptr) {
        // Another task's open walk ends first; its entries are not hidden from this one.
        listSemGive();
        if (semTake(walkSem, kWaitForever) != 0)
            return nullptr;
        if (listSemTake() != 0) {
            semGive(walkSem);
            return nullptr;
        }
    }
    iteratingTask = self;
    sListEntry *first = sList::base_getFirst();
    listSemGive();
    if (first == nullptr)
        doneIterating();
    return first;
}

sListEntry *List::base_getNext()
{
    if (listSemTake() != 0)
        return nullptr;
    sListEntry *entry = sList::base_getNext();
    listSemGive();
    if (entry == nullptr)
        doneIterating();
    return entry;
}

sListEntry *List::base_getLast()
{
    int self = taskIdSelf();
    if (listSemTake() != 0)
        return nullptr;
    // Another task's open walk keeps its cursor and stays open.
    bool foreignWalk = iteratingTask != 0 && iteratingTask != self;
    sListEntry *last = foreignWalk ? sListEntry::entryGetLast(&chain) : sList::base_getLast();
    listSemGive();
    if (!foreignWalk)
        doneIterating();
    return last;
}

void List::remAllLE()
{
    for (leNode *link = chain.first, *next; link != nullptr; link = next) {
        next = link->next;
        sListEntry *entry = sListEntry::getMyLE(link);
        ListEntry *locked = dynamic_cast<ListEntry *>(entry);
        if (locked == nullptr) {
            sList::base_remove(entry);
            continue;
        }
        if (locked->leSemTake() != 0)
            continue;
        sList::base_remove(entry);
        locked->leSemGive();
    }
}
