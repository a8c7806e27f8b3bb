// The background poller: live polls are called in list order each round; a deleted poll
// stays listed until the next round takes it back to the free list, so a delete racing with
// a call neither loses the call nor frees a record that is running.
#include <errno.h>
#include <stdlib.h>

#include "bgPollLib.h"
#include "vslPlatform.h"
#include "iosLib.h"
#include "vslTaskLib.h"

extern "C" {

// Runs registered routines over and over from one task. Records move between two circular lists
// under intLock: creation takes one from the free list to the active list, and bgPollOnce takes it
// back after a deletion, then calls the remaining polls. The state field ties these steps
// together, because creation, the call loop and deletion all change it. The routines themselves
// run without the lock.
BgPoll bgPollFreeList;
BgPoll bgPollActiveList;
int bgPollFreeCount;
int bgPollActiveCount;
volatile int bgPollNumPolls;
volatile int bgPollHasOccurred;
volatile int bgPollWDEnabled;
volatile int bgPollZombies;

} // extern "C"

namespace {

enum { kBlock = 8, kPriority = 60, kStack = 1524 };

// Records come eight to an allocation and are never given back; the blocks stay chained.
struct Block {
    Block *next;
    BgPoll records[kBlock];
};
Block *blocks;

void listInit(BgPoll *head)
{
    head->next = head;
    head->prev = head;
}

void listUnlink(BgPoll *record)
{
    record->prev->next = record->next;
    record->next->prev = record->prev;
    record->next = record->prev = nullptr;
}

void listAppend(BgPoll *head, BgPoll *record)
{
    record->prev = head->prev;
    record->next = head;
    head->prev->next = record;
    head->prev = record;
}

// A static head starts as zeros, so a null next means it was never initialised. This lets the
// entry points that call it work before bgPollInit.
void ensureLists()
{
    if (bgPollFreeList.next == nullptr)
        listInit(&bgPollFreeList);
    if (bgPollActiveList.next == nullptr)
        listInit(&bgPollActiveList);
}

void bgPoll()
{
    for (BgPoll *p = bgPollActiveList.next; p != &bgPollActiveList; p = p->next) {
        // The state moves by one each way instead of being set, so a deletion during the call
        // survives: 2 becomes 3, the deletion makes it 2, and the decrement leaves 1,
        // BG_POLL_DELETED. A poll already at 1 rises to 2, fails the test and returns to 1
        // uncalled.
        p->state++;
        if (p->state == BG_POLL_CALLING)
            p->routine(p->args[0], p->args[1], p->args[2], p->args[3]);
        p->state--;
    }
}

void bgPoller(int)
{
    taskDelay(0);
    for (;;) {
        bgPollOnce();
        taskDelay((sysClkRateGet() & 255) >> 1);
    }
}

} // namespace

extern "C" {

void bgPollOnce(void)
{
    ensureLists();
    // Deleted polls still count as active until they are reclaimed, so a zero count means there is
    // nothing to take back.
    if (bgPollActiveCount == 0) {
        bgPollWDEnabled = 0;
    } else if (bgPollZombies) {
        intLock();
        for (BgPoll *p = bgPollActiveList.next; p != &bgPollActiveList;) {
            // Saved first, because listAppend points p->next into the free list.
            BgPoll *next = p->next;
            if (p->state == BG_POLL_DELETED) {
                listUnlink(p);
                bgPollActiveCount--;
                listAppend(&bgPollFreeList, p);
                bgPollFreeCount++;
                p->state = BG_POLL_FREE;
            }
            p = next;
        }
        bgPollZombies = 0;
        intUnlock(0);
    }
    bgPoll();
    bgPollNumPolls = bgPollNumPolls + 1;
    bgPollHasOccurred = 1;
}

// Call it before creating polls: resetting the heads drops the records already listed, which are
// then neither called nor reused.
int bgPollInit(void)
{
    listInit(&bgPollFreeList);
    listInit(&bgPollActiveList);
    bgPollFreeCount = bgPollActiveCount = 0;
    bgPollNumPolls = 0;
    bgPollHasOccurred = 0;
    bgPollWDEnabled = 0;
    bgPollZombies = 0;
    return ezvTaskSpawn("tbgPoller", kPriority, 0, kStack, bgPoller, 1);
}

int bgPollCreatePoll(BgPollRoutine routine, int a1, int a2, int a3, int a4)
{
    ensureLists();
    intLock();
    bool empty = bgPollFreeList.next == &bgPollFreeList;
    intUnlock(0);
    if (empty) {
        Block *block = (Block *)calloc(1, sizeof(Block));
        if (block == nullptr)
            return -1;
        intLock();
        block->next = blocks;
        blocks = block;
        for (int k = 0; k < kBlock; k++) {
            listAppend(&bgPollFreeList, &block->records[k]);
            bgPollFreeCount++;
        }
        intUnlock(0);
    }
    intLock();
    BgPoll *p = bgPollFreeList.next;
    listUnlink(p);
    bgPollFreeCount--;
    // The record is filled in before it joins the active list, since bgPoll walks that list
    // without the lock.
    p->routine = routine;
    p->args[0] = a1;
    p->args[1] = a2;
    p->args[2] = a3;
    p->args[3] = a4;
    p->state = BG_POLL_LIVE;
    listAppend(&bgPollActiveList, p);
    bgPollActiveCount++;
    bgPollWDEnabled = 1;
    intUnlock(0);
    return 0;
}

// A result of 0 does not mean that the routine is idle: the record may be in the middle of a call,
// which runs to its end.
int bgPollDeletePoll(BgPollRoutine routine, int a1, int a2, int a3, int a4)
{
    ensureLists();
    intLock();
    for (BgPoll *p = bgPollActiveList.next; p != &bgPollActiveList; p = p->next) {
        // A poll deleted already is not deleted twice.
        if (p->state >= BG_POLL_LIVE && p->routine == routine && p->args[0] == a1 && p->args[1] == a2 &&
            p->args[2] == a3 && p->args[3] == a4) {
            p->state--;
            bgPollZombies = 1;
            intUnlock(0);
            return 0;
        }
    }
    intUnlock(0);
    errno = (int)0xffffffffu;
    return -1;
}

void bgPollModTest(void) {}

} // extern "C"
