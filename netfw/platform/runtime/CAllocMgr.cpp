// The tracked allocator.
#include "CAllocMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

#include <stdlib.h>
#include <string.h>

namespace {
const uint32_t kGrowth = 32;
} // namespace

void *mallocWrapper(uint32_t size, uint32_t) { return VANTOR_malloc(size); }
void freeWrapper(void *block) { VANTOR_free(block); }
void *reallocWrapper(uint32_t newSize, void *block) { return ::realloc(block, newSize); }

void CAllocMgr::report(uint32_t location)
{
    lmcLog(16, location, "CAllocMgr", (int)(location & 0xFFFFu), LM_MODULE_ALLOC, 99, 10,
           "[%s:%d] : Fatal Error Encountered", "CAllocMgr", (int)(location & 0xFFFFu));
}

CAllocMgr::CAllocMgr(const char *name, AllocMgrMemStats *stats, uint32_t defaultFlags, AllocMgrAllocFunc allocate,
                     AllocMgrFreeFunc release, AllocMgrResizeFunc resize)
    : records_(nullptr),
      capacity_(0),
      name_(nullptr),
      bytesHigh_(0),
      bytesInUse_(0),
      blocksHigh_(0),
      blocksInUse_(0),
      defaultFlags_(defaultFlags),
      allocate_(allocate),
      release_(release),
      resize_(resize),
      stats_(stats)
{
    if (name == nullptr)
        name = "";
    size_t n = strlen(name) + 1;
    name_ = (char *)VANTOR_malloc((uint32_t)n);
    if (name_ == nullptr)
        report(0x84500061u);
    else
        memcpy(name_, name, n);
    records_ = (Record *)allocate_(kGrowth * sizeof(Record), defaultFlags_);
    if (records_ == nullptr) {
        if (stats_ != nullptr)
            stats_->arrayFailures++;
        report(0x84500072u);
        taskDelay(2 * sysClkRateGet());
        report(0x84500082u);
        return;
    }
    memset(records_, 0, kGrowth * sizeof(Record));
    capacity_ = kGrowth;
}

CAllocMgr::~CAllocMgr()
{
    freeAllMem();
    if (name_ != nullptr)
        VANTOR_free(name_);
    if (records_ != nullptr)
        release_(records_);
    name_ = nullptr;
    records_ = nullptr;
    capacity_ = 0;
}

int CAllocMgr::find(const void *block) const
{
    if (block == nullptr)
        return -1;
    for (uint32_t k = 0; k < capacity_; k++)
        if (records_[k].block == block)
            return (int)k;
    return -1;
}

void *CAllocMgr::enlarge(void *block, uint32_t oldSize, uint32_t newSize, uint32_t flags)
{
    if (newSize <= oldSize)
        report(0x84500104u);
    void *grown = allocate_(newSize, flags);
    if (grown == nullptr) {
        report(0x84500107u);
        return nullptr;
    }
    if (block != nullptr)
        memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    if (block != nullptr)
        release_(block);
    return grown;
}

// A free record, growing the array when every record is taken; -1 when it cannot grow.
int CAllocMgr::freeSlot()
{
    for (uint32_t k = 0; k < capacity_; k++)
        if (records_[k].block == nullptr)
            return (int)k;
    if (stats_ != nullptr)
        stats_->arrayGrowths++;
    uint32_t grown = capacity_ + kGrowth;
    if (grown > UINT32_MAX / sizeof(Record))
        return -1;
    Record *array;
    if (resize_ != nullptr)
        array = (Record *)resize_(grown * (uint32_t)sizeof(Record), records_);
    else
        array = (Record *)enlarge(records_, capacity_ * (uint32_t)sizeof(Record), grown * (uint32_t)sizeof(Record),
                                  defaultFlags_);
    if (array == nullptr)
        return -1; // the old array is still in place
    memset(array + capacity_, 0, kGrowth * sizeof(Record));
    records_ = array;
    int slot = (int)capacity_;
    capacity_ = grown;
    return slot;
}

void CAllocMgr::noteHighWater()
{
    if (blocksInUse_ > blocksHigh_)
        blocksHigh_ = blocksInUse_;
    if (bytesInUse_ > bytesHigh_)
        bytesHigh_ = bytesInUse_;
    if (stats_ != nullptr) {
        stats_->blocksInUse = blocksInUse_;
        stats_->blocksHighWater = blocksHigh_;
        stats_->bytesInUse = (uint32_t)bytesInUse_;
        stats_->bytesHighWater = (uint32_t)bytesHigh_;
    }
}

void *CAllocMgr::getMem(uint32_t size, uint32_t flags)
{
    // A size that the signed record cannot hold is refused like a failed allocation.
    void *block = size <= (uint32_t)INT32_MAX && records_ != nullptr ? allocate_(size, flags) : nullptr;
    if (block == nullptr) {
        if (stats_ != nullptr)
            stats_->allocFailures++;
        return nullptr;
    }
    int slot = freeSlot();
    if (slot < 0) {
        // Nowhere to record it: give it back rather than lose it.
        release_(block);
        return nullptr;
    }
    records_[slot].block = block;
    records_[slot].size = (int32_t)size;
    records_[slot].flags = flags;
    blocksInUse_++;
    bytesInUse_ += (int32_t)size;
    noteHighWater();
    return block;
}

void *CAllocMgr::getMem(uint32_t size) { return getMem(size, defaultFlags_); }

void *CAllocMgr::getZerodMem(uint32_t size, uint32_t flags)
{
    void *block = getMem(size, flags);
    if (block != nullptr)
        memset(block, 0, size);
    return block;
}

void *CAllocMgr::getZerodMem(uint32_t size) { return getZerodMem(size, defaultFlags_); }

void *CAllocMgr::realloc(void *block, uint32_t newSize)
{
    if (block == nullptr)
        return getMem(newSize);
    int k = find(block);
    if (k < 0) {
        if (stats_ != nullptr)
            stats_->unknownResizes++;
        report(0x8450014eu);
        return nullptr;
    }
    Record &r = records_[k];
    if (newSize <= (uint32_t)r.size)
        return block;
    if (newSize > (uint32_t)INT32_MAX)
        return nullptr;
    void *grown = resize_ != nullptr ? resize_(newSize, block) : enlarge(block, (uint32_t)r.size, newSize, r.flags);
    if (grown == nullptr)
        return nullptr;
    bytesInUse_ += (int32_t)newSize - r.size;
    r.block = grown;
    r.size = (int32_t)newSize;
    noteHighWater();
    return grown;
}

char *CAllocMgr::strDup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)getMem((uint32_t)n);
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

char *CAllocMgr::strCat(char *text, const char *addition)
{
    if (addition == nullptr || addition[0] == '\0')
        return text;
    if (text == nullptr)
        return strDup(addition);
    size_t a = strlen(text), b = strlen(addition);
    char *joined = (char *)getMem((uint32_t)(a + b + 1));
    if (joined == nullptr)
        return nullptr;
    memcpy(joined, text, a);
    memcpy(joined + a, addition, b + 1);
    return joined;
}

char *CAllocMgr::strnDup(const char *text, uint32_t n)
{
    if (text == nullptr || n == 0)
        return nullptr;
    char *copy = (char *)getMem(n + 1);
    if (copy == nullptr)
        return nullptr;
    size_t len = strnlen(text, n);
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

char *CAllocMgr::strnCat(char *text, const char *addition, uint32_t n)
{
    if (addition == nullptr || addition[0] == '\0' || n == 0)
        return text;
    if (text == nullptr)
        return strnDup(addition, n);
    size_t a = strlen(text);
    char *joined = (char *)getMem((uint32_t)(a + n + 1));
    if (joined == nullptr)
        return nullptr;
    memcpy(joined, text, a);
    size_t b = strnlen(addition, n);
    memcpy(joined + a, addition, b);
    joined[a + b] = '\0';
    joined[a + n] = '\0';
    return joined;
}

void *CAllocMgr::memCpy(const void *source, uint32_t length)
{
    if (source == nullptr || length == 0)
        return nullptr;
    void *copy = getMem(length + 1);
    if (copy != nullptr)
        memcpy(copy, source, length);
    return copy;
}

void CAllocMgr::releaseRecord(Record &record)
{
    if (record.block == nullptr)
        report(0x8450017au);
    if (record.size == 0)
        report(0x8450017bu);
    if (record.block != nullptr)
        release_(record.block);
    blocksInUse_--;
    bytesInUse_ -= record.size;
    record.block = nullptr;
    record.size = 0;
    if (stats_ != nullptr) {
        stats_->blocksInUse = blocksInUse_;
        stats_->bytesInUse = (uint32_t)bytesInUse_;
    }
}

void CAllocMgr::freeMem(void *block)
{
    if (block == nullptr)
        return;
    int k = find(block);
    if (k < 0) {
        report(0x845001a4u);
        return;
    }
    releaseRecord(records_[k]);
}

void CAllocMgr::freeMemIfCan(void *block)
{
    int k = find(block);
    if (k >= 0)
        releaseRecord(records_[k]);
}

void CAllocMgr::freeAllMem()
{
    for (uint32_t k = 0; k < capacity_; k++)
        if (records_[k].block != nullptr)
            releaseRecord(records_[k]);
}

void CAllocMgr::unlink(void *block)
{
    int k = find(block);
    if (k < 0) {
        report(0x84500164u);
        report(0x84500172u);
        return;
    }
    blocksInUse_--;
    bytesInUse_ -= records_[k].size;
    records_[k].block = nullptr;
    records_[k].size = 0;
}

int CAllocMgr::allocatedByThis(const void *block) const { return find(block) >= 0 ? 1 : 0; }

void CAllocMgr::dumpAllocList(const char *) {}
