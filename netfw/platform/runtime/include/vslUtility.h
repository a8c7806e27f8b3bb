/*
 * The utility thread: a fixed ring of messages of a few words each, and a consumer task that
 * calls a routine for every message. A message whose first word is 0 is skipped; a cancel
 * clears the first word of the queued messages that carry its key.
 */
#ifndef VSL_UTILITY_H
#define VSL_UTILITY_H

#include "vslSemLib.h"

#ifdef __cplusplus
#include <atomic>
#endif

#define UTILITY_MAX_WIDTH 16

typedef void (*UTILITY_ROUTINE)(int *words);

#ifdef __cplusplus
class UThreadInfo {
public:
    UThreadInfo(UTILITY_ROUTINE routine, int depth, int width);
    ~UThreadInfo();
    bool ready() const;
    // 0 queued, 1 the ring is full.
    int Producer(const int *words);
    // Runs for ever (returns only when the wake semaphore fails).
    void Consumer();
    // 0 recorded, 1 the cancel ring is full.
    int Cancel(int key);
    void CancelMsgs();

    SEM_ID wakeSem;
    UTILITY_ROUTINE routine;
    int depth;
    int width;
    int **columns;
    std::atomic<int> writeIndex;
    std::atomic<int> readIndex;
    int *cancelKeys;
    int *cancelAt;
    std::atomic<int> cancelWrite;
    std::atomic<int> cancelRead;

    UThreadInfo(const UThreadInfo &) = delete;
    UThreadInfo &operator=(const UThreadInfo &) = delete;
};
#else
typedef struct UThreadInfo UThreadInfo;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A new queue, or null (no memory; a depth below 2 or a width outside 1 to 16). */
UThreadInfo *utilityInit(UTILITY_ROUTINE routine, int depth, int width);
/* Task entry: the consumer loop of the queue given as the first argument. */
int utilityConsumer(int info, int, int, int, int, int, int, int, int, int);
/* Queues exactly width words: 0, or 1 when the ring is full. */
int utilityProducer(UThreadInfo *info, ...);
int utilityCancel(UThreadInfo *info, int key);

#ifdef __cplusplus
}
#endif
#endif
