/*
 * Intrusive, doubly linked lists. An object becomes listable by deriving from an entry class;
 * an entry carries one link slot per list it may be in at once, fixed at construction, so
 * adding never allocates. Lists never own their entries.
 *
 * sList / sListEntry take no locks: their users serialise every access.
 * List / ListEntry guard the list and each entry with a binary semaphore, list first, then
 * entry. A ListEntry belongs in Lists only.
 *
 * Walking: base_getFirst starts a walk, base_getNext continues it; removing the entry just
 * returned is safe. On a List one task walks at a time, from base_getFirst until base_getNext
 * returns null, base_getLast, or doneIterating(): a task that starts a walk while another
 * task's walk is open waits until that walk ends; a task that starts a second walk while its
 * own is still open gets null. A walk left early must be ended with doneIterating().
 */
#ifndef VSL_LIST_H
#define VSL_LIST_H

#include <stdint.h>
#include "vslSemLib.h"

class sList;
class sListEntry;

// A link of a list's chain.
struct leNode {
    leNode *next;
    leNode *previous;
};

// The chain of a list: first and last link and their count.
struct leChain {
    leNode *first;
    leNode *last;
    int count;
};

// One link slot of an entry: the link, the list it is linked into (null: free), the flag of
// the array's last slot, and the entry that owns the array.
struct leExtStruct {
    leNode node;
    sList *owner;
    uint32_t lastSlot;
    sListEntry *entry;
};

class sListEntry {
public:
    // slots: how many lists the entry may be in at once (at least 1).
    explicit sListEntry(int slots = 1);
    virtual ~sListEntry();
    virtual bool isEmpty();
    virtual void modTest(int level);
    virtual void dumpLists(sList *list, int level);
    virtual void dump(int level);

    // Builds the slot array; -1 when the entry has one already.
    int createFreeNode(int slots);
    // Takes the lowest free slot for the list; null when the entry is in it or has no free slot.
    leExtStruct *entryAdd(sList *list);
    // Frees the slot of the list; null when the entry is not in it.
    sListEntry *entryDel(sList *list);
    leNode *leGetExtNode(sList *list);
    leExtStruct *leGetExtStruct(sList *list);
    leExtStruct *getFreeNode();
    int getArrPos(sList *list);
    // The lists the entry is in, in slot order; the cursor keeps the position (null at the end).
    sList *getFirstLID(int *cursor);
    sList *getNextLID(int *cursor);
    int leListCount();
    void remFromAllLists();

    static sListEntry *getMyLE(leNode *link);
    static sListEntry *entryGetFirst(leChain *chain, leNode **cursor, int setCursor);
    static sListEntry *entryGetNext(leNode **cursor);
    static sListEntry *entryGetPrev(leNode **cursor);
    static sListEntry *entryGetLast(leChain *chain);

    sListEntry(const sListEntry &) = delete;
    sListEntry &operator=(const sListEntry &) = delete;

protected:
    leExtStruct *slotArray;
};

class sList {
public:
    explicit sList(const char *name);
    virtual ~sList();
    virtual sListEntry *base_getFirst();
    virtual sListEntry *base_pop();
    virtual sListEntry *base_pop(sListEntry *entry);
    virtual sListEntry *base_peek();
    virtual sListEntry *base_getNext();
    virtual sListEntry *base_getLast();
    virtual sListEntry *base_addTail(sListEntry *entry);
    virtual sListEntry *base_add(sListEntry *entry);
    virtual sListEntry *base_lookup(sListEntry *entry);
    virtual sListEntry *base_remove(sListEntry *entry);
    virtual int getCount();
    virtual void doneIterating();
    virtual int depth();
    virtual bool isEmpty();
    virtual const char *getName();
    virtual void modTest(int level);
    virtual void dump(int level);

    // Unlinks every entry (the virtual base_remove of each).
    void remAllLE();

    sList(const sList &) = delete;
    sList &operator=(const sList &) = delete;

protected:
    leNode *cursor;
    leChain chain;
    char *name;
    int iteratingTask;
};

class ListEntry : public sListEntry {
public:
    // An entry for one list only has no semaphore.
    explicit ListEntry(int slots = 1);
    ~ListEntry() override;
    void modTest(int level) override;
    void dump(int level) override;

    int leSemTake();
    int leSemGive();
    sList *getFirstListID(int *cursor);

protected:
    SEM_ID entrySem;
    int slotCount;
};

class List : public sList {
public:
    explicit List(const char *name);
    ~List() override;
    sListEntry *base_getFirst() override;
    sListEntry *base_pop() override;
    sListEntry *base_peek() override;
    sListEntry *base_getNext() override;
    sListEntry *base_getLast() override;
    // Ends the open walk (a derived List that overrides it must call it).
    void doneIterating() override;

    // The locked member operations, chosen by the static type of the entry.
    using sList::base_addTail;
    using sList::base_lookup;
    using sList::base_pop;
    using sList::base_remove;
    ListEntry *base_addTail(ListEntry *entry);
    ListEntry *base_remove(ListEntry *entry);
    ListEntry *base_pop(ListEntry *entry);
    ListEntry *base_lookup(ListEntry *entry);

    // Unlinks every entry whose semaphore can be taken; open walks do not hide any.
    void remAllLE();
    int listSemTake();
    int listSemGive();

protected:
    void endWalk();

    SEM_ID listSem;
    SEM_ID walkSem; // held from the start of a walk to its end
};

#endif
