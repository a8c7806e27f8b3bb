// The intrusive FIFO under the interrupt lock.
#include "vslContainerReport.h"
#include "vslQueue.h"
#include "iosLib.h"

void QueueEntry::modTest(int) {}
void QueueEntry::dump(int) {}

void Queue::base_add(QueueEntry *entry, int atHead)
{
    if (entry == nullptr) {
        containerReport(0x19010019, 1, 9, "Queue[%s]::add() entry is NULL!", name);
        return;
    }
    if (entry->state == QueueEntry::eQSigDead)
        containerReport(0x1901001b, 1, 9, "attempt to add eQSigDead entry to '%s'", name);
    int key = intLock();
    entry->next = nullptr;
    entry->second = 0;
    entry->state = QueueEntry::eQSigQueued;
    if (tail == nullptr) {
        head = entry;
        tail = entry;
    } else if (atHead == 1) {
        entry->next = head;
        head = entry;
    } else {
        tail->next = entry;
        tail = entry;
    }
    count++;
    intUnlock(key);
}

QueueEntry *Queue::base_pop(QueueEntry *entry)
{
    int key = intLock();
    QueueEntry *taken = nullptr;
    if (head == nullptr) {
        intUnlock(key);
        return nullptr;
    }
    if (entry == Q_HEAD || entry == head) {
        taken = head;
        head = taken->next;
        if (head == nullptr)
            tail = nullptr;
        taken->next = nullptr;
        taken->second = 0;
    } else {
        QueueEntry *previous = head;
        for (int32_t k = 0; k < count - 1 && previous->next != nullptr; k++) {
            if (previous->next == entry) {
                taken = entry;
                previous->next = taken->next;
                if (tail == taken)
                    tail = previous;
                taken->next = nullptr;
                break;
            }
            previous = previous->next;
        }
        if (taken == nullptr) {
            intUnlock(key);
            return nullptr;
        }
    }
    taken->state = QueueEntry::eQSigFree;
    count--;
    intUnlock(key);
    return taken;
}

int Queue::validate(QueueEntry *, int)
{
    for (QueueEntry *e = head; e != nullptr; e = e->next) {}
    return 1;
}

void Queue::dump(int level)
{
    QueueEntry *e = head;
    for (int32_t k = 0; k < count && e != nullptr; k++, e = e->next)
        e->dump(level + 4);
}

void Queue::modTest(int level)
{
    QueueEntry *e = head;
    for (int32_t k = 0; k < count && e != nullptr; k++, e = e->next)
        if (e->state != QueueEntry::eQSigQueued)
            e->modTest(level + 4);
}
