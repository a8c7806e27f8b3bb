/*
 * Queue: an intrusive, singly linked FIFO of QueueEntry objects, guarded by the interrupt lock
 * (which in this runtime is the nesting task lock), so any task may use it, also while it
 * holds other locks. It never waits and never allocates; an empty queue yields null. A queue
 * does nothing to its entries when it is destroyed.
 */
#ifndef VSL_QUEUE_H
#define VSL_QUEUE_H

#include <stdint.h>

class QueueEntry {
public:
    enum : int32_t {
        eQSigFree = -123, // in no queue
        eQSigQueued = 123, // in a queue
        eQSigDead = 0xDEAD, // its owner has declared it dead
    };

    QueueEntry() : next(nullptr), second(0), state(eQSigFree) {}
    virtual ~QueueEntry() {}
    virtual void modTest(int level);
    virtual void dump(int level);

    QueueEntry *next;
    uint32_t second;
    int32_t state;
};

// base_pop with this takes the head.
#define Q_HEAD ((QueueEntry *)-1)

class Queue {
public:
    // The name is kept, not copied.
    explicit Queue(const char *name) : name(name), head(nullptr), tail(nullptr), count(0) {}
    virtual ~Queue() {}
    virtual void modTest(int level);
    virtual void dump(int level);
    virtual int validate(QueueEntry *entry, int level);

    // Appends the entry, or puts it at the head when atHead is 1.
    void base_add(QueueEntry *entry, int atHead);
    // Q_HEAD: removes the head; an entry: removes that entry. Null when empty or not queued here.
    QueueEntry *base_pop(QueueEntry *entry);

    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    const char *name;
    QueueEntry *head;
    QueueEntry *tail;
    int32_t count;
};

// A typed face of Queue for entries of type T (T derives from QueueEntry at any position).
template <class T> class QueueTemplate : public Queue {
public:
    explicit QueueTemplate(const char *name) : Queue(name) {}
    void push(T *entry) { base_add(toEntry(entry), 1); }
    void add(T *entry, int atHead) { base_add(toEntry(entry), atHead); }
    T *pop() { return fromEntry(base_pop(Q_HEAD)); }
    T *pop(T *entry) { return fromEntry(base_pop(toEntry(entry))); }
    // The head, read without the lock and left in place.
    T *peek() { return fromEntry(head); }
    const char *getName() { return name; }

private:
    static QueueEntry *toEntry(T *entry) { return entry == nullptr ? nullptr : static_cast<QueueEntry *>(entry); }
    static T *fromEntry(QueueEntry *entry) { return entry == nullptr ? nullptr : static_cast<T *>(entry); }
};

#endif
