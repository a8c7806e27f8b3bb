// The utility thread: a ring of fixed-width messages filled under the task lock and drained
// by one consumer task, with a ring of cancel requests beside it.
#include <stdarg.h>
#include <string.h>

#include <new>

#include "vslMemLib.h"
#include "vslTaskLib.h"
#include "vslUtility.h"

// Passes messages of a fixed number of ints from many tasks to one consumer, which hands them to a
// routine. Producers and cancellers take the task lock, fill a slot, publish it by moving the
// write index and then give the wake semaphore; the consumer reads without that lock and moves the
// read indexes. utilityInit must succeed before utilityConsumer runs as the task and before anyone
// produces or cancels.
static int *newWords(int count)
{
    int *words = (int *)VANTOR_malloc((uint32_t)count * sizeof(int));
    if (words != nullptr)
        memset(words, 0, (size_t)count * sizeof(int));
    return words;
}

UThreadInfo::UThreadInfo(UTILITY_ROUTINE routine, int depth, int width)
    : wakeSem(semBCreate(0, 0)),
      routine(routine),
      depth(depth),
      width(width),
      columns(nullptr),
      writeIndex(0),
      readIndex(0),
      cancelKeys(newWords(depth)),
      cancelAt(newWords(depth)),
      cancelWrite(0),
      cancelRead(0)
{
    // Each word position has its own array, so word k of message i is columns[k][i]. The loop sets
    // every pointer, null or not, before ready() and the destructor read them.
    columns = (int **)VANTOR_malloc((uint32_t)width * sizeof(int *));
    if (columns != nullptr)
        for (int k = 0; k < width; k++)
            columns[k] = newWords(depth);
}

UThreadInfo::~UThreadInfo()
{
    if (columns != nullptr)
        for (int k = 0; k < width; k++)
            VANTOR_free(columns[k]);
    VANTOR_free(columns);
    VANTOR_free(cancelKeys);
    VANTOR_free(cancelAt);
    if (wakeSem != nullptr)
        semDelete(wakeSem);
}

bool UThreadInfo::ready() const
{
    if (wakeSem == nullptr || cancelKeys == nullptr || cancelAt == nullptr || columns == nullptr)
        return false;
    for (int k = 0; k < width; k++)
        if (columns[k] == nullptr)
            return false;
    return true;
}

int UThreadInfo::Producer(const int *words)
{
    taskLock();
    int write = writeIndex.load(std::memory_order_relaxed);
    // One slot always stays free, since equal indexes mean an empty ring: a depth of 8 holds 7
    // messages. A full ring returns 1 at once and does not wait.
    if ((write + 1) % depth == readIndex.load(std::memory_order_acquire)) {
        taskUnlock();
        return 1;
    }
    for (int k = 0; k < width; k++)
        columns[k][write] = words[k];
    // The release store comes after the words, so a consumer that sees the new index also sees the
    // whole message.
    writeIndex.store((write + 1) % depth, std::memory_order_release);
    taskUnlock();
    semGive(wakeSem);
    return 0;
}

int UThreadInfo::Cancel(int key)
{
    taskLock();
    int write = cancelWrite.load(std::memory_order_relaxed);
    if ((write + 1) % depth == cancelRead.load(std::memory_order_acquire)) {
        taskUnlock();
        return 1;
    }
    cancelKeys[write] = key;
    // Marks the queue position at the request: with read index 3 and write index 5 the pass checks
    // slots 3 and 4, and a message put into slot 5 later stays.
    cancelAt[write] = writeIndex.load(std::memory_order_relaxed);
    cancelWrite.store((write + 1) % depth, std::memory_order_release);
    taskUnlock();
    semGive(wakeSem);
    return 0;
}

void UThreadInfo::CancelMsgs()
{
    int end = cancelWrite.load(std::memory_order_acquire);
    for (int c = cancelRead.load(std::memory_order_relaxed); c != end; c = (c + 1) % depth) {
        int key = cancelKeys[c];
        for (int m = readIndex.load(std::memory_order_relaxed); m != cancelAt[c]; m = (m + 1) % depth)
            if (columns[0][m] == key)
                columns[0][m] = 0;
        cancelRead.store((c + 1) % depth, std::memory_order_release);
    }
}

void UThreadInfo::Consumer()
{
    int words[UTILITY_MAX_WIDTH];
    for (;;) {
        if (semTake(wakeSem, -1) != 0)
            return;
        CancelMsgs();
        int read = readIndex.load(std::memory_order_relaxed);
        // The semaphore is binary, so several gives may leave one wake-up; the ring is therefore
        // drained until empty.
        while (read != writeIndex.load(std::memory_order_acquire)) {
            for (int k = 0; k < width; k++)
                words[k] = columns[k][read];
            // The first word is the key, and CancelMsgs sets it to 0, so zero cannot serve as a
            // live key.
            if (words[0] != 0)
                routine(words);
            read = (read + 1) % depth;
            readIndex.store(read, std::memory_order_release);
        }
    }
}

extern "C" {

UThreadInfo *utilityInit(UTILITY_ROUTINE routine, int depth, int width)
{
    // A depth of 1 could never hold a message, and a larger width would overrun the consumer's
    // local array.
    if (routine == nullptr || depth < 2 || width < 1 || width > UTILITY_MAX_WIDTH)
        return nullptr;
    void *memory = VANTOR_malloc(sizeof(UThreadInfo));
    if (memory == nullptr)
        return nullptr;
    UThreadInfo *info = new (memory) UThreadInfo(routine, depth, width);
    if (!info->ready()) {
        info->~UThreadInfo();
        VANTOR_free(memory);
        return nullptr;
    }
    return info;
}

int utilityConsumer(int info, int, int, int, int, int, int, int, int, int)
{
    ((UThreadInfo *)info)->Consumer();
    return 0;
}

int utilityProducer(UThreadInfo *info, ...)
{
    int words[UTILITY_MAX_WIDTH];
    va_list ap;
    va_start(ap, info);
    // The caller must pass exactly width int arguments, as nothing here can check their number.
    for (int k = 0; k < info->width; k++)
        words[k] = va_arg(ap, int);
    va_end(ap);
    return info->Producer(words);
}

int utilityCancel(UThreadInfo *info, int key) { return info->Cancel(key); }

} // extern "C"
