/* A named allocator that records every block it hands out, so that its owner can free them
 * all at once. One owner (and one task) at a time; nothing is locked. */
#ifndef CALLOCMGR_H
#define CALLOCMGR_H

#include <stdint.h>

/* Counters that several managers may share; words 0, 1, 6 and 7 add up over all of them,
 * words 2 to 5 hold the values of the manager that changed last. */
struct AllocMgrMemStats {
    uint32_t allocFailures; /* the allocate function returned null in getMem */
    uint32_t arrayGrowths; /* the record array was enlarged */
    uint32_t blocksInUse;
    uint32_t blocksHighWater;
    uint32_t bytesInUse;
    uint32_t bytesHighWater;
    uint32_t unknownResizes; /* realloc of a block the manager does not hold */
    uint32_t arrayFailures; /* the constructor could not allocate the record array */
};
static_assert(sizeof(AllocMgrMemStats) == 32, "eight words");

typedef void *(*AllocMgrAllocFunc)(uint32_t size, uint32_t flags);
typedef void (*AllocMgrFreeFunc)(void *block);
typedef void *(*AllocMgrResizeFunc)(uint32_t newSize, void *block);

class CAllocMgr {
public:
    CAllocMgr(const char *name, AllocMgrMemStats *stats, uint32_t defaultFlags, AllocMgrAllocFunc allocate,
              AllocMgrFreeFunc release, AllocMgrResizeFunc resize);
    ~CAllocMgr();
    CAllocMgr(const CAllocMgr &) = delete;
    CAllocMgr &operator=(const CAllocMgr &) = delete;

    void *getMem(uint32_t size, uint32_t flags);
    void *getMem(uint32_t size);
    void *getZerodMem(uint32_t size, uint32_t flags);
    void *getZerodMem(uint32_t size);
    void *realloc(void *block, uint32_t newSize);

    char *strDup(const char *text);
    char *strCat(char *text, const char *addition);
    char *strnDup(const char *text, uint32_t n);
    char *strnCat(char *text, const char *addition, uint32_t n);
    void *memCpy(const void *source, uint32_t length);

    void freeMem(void *block);
    void freeMemIfCan(void *block);
    void freeAllMem();
    void unlink(void *block);
    int allocatedByThis(const void *block) const;
    void dumpAllocList(const char *text);

    /* Inspection. */
    uint32_t capacity() const { return capacity_; }
    int32_t bytesInUse() const { return bytesInUse_; }
    int32_t bytesHighWater() const { return bytesHigh_; }
    uint32_t blocksInUse() const { return blocksInUse_; }
    uint32_t blocksHighWater() const { return blocksHigh_; }
    const char *name() const { return name_; }

private:
    struct Record {
        void *block;
        int32_t size;
        uint32_t flags;
    };

    int find(const void *block) const;
    int freeSlot();
    void *enlarge(void *block, uint32_t oldSize, uint32_t newSize, uint32_t flags);
    void releaseRecord(Record &record);
    void noteHighWater();
    void report(uint32_t location);

    Record *records_;
    uint32_t capacity_;
    char *name_;
    int32_t bytesHigh_;
    int32_t bytesInUse_;
    uint32_t blocksHigh_;
    uint32_t blocksInUse_;
    uint32_t defaultFlags_;
    AllocMgrAllocFunc allocate_;
    AllocMgrFreeFunc release_;
    AllocMgrResizeFunc resize_;
    AllocMgrMemStats *stats_;
};

/* The system heap as allocator functions (the flags are not used). */
void *mallocWrapper(uint32_t size, uint32_t flags);
void freeWrapper(void *block);
void *reallocWrapper(uint32_t newSize, void *block);

#endif
