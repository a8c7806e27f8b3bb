// The relay's buffer and credit managers, their entries and window rings.
#include "xip2BufMgr.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include "xip2Log.h"

namespace {

constexpr int kMaxLockedShare = 8;

int maxOf(int a, int b) { return a > b ? a : b; }

} // namespace

// ---------------------------------------------------------------- BufferWindowManager

BufferWindowManager::BufferWindowManager(int slots) : count_(slots), ring_((Slot *)calloc(slots, sizeof(Slot)))
{
    if (ring_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Out of memory: %u bytes\n", (unsigned)(slots * sizeof(Slot)));
        count_ = 0;
    }
}

BufferWindowManager::~BufferWindowManager() { free(ring_); }

void BufferWindowManager::Release(int window)
{
    if (count_ == 0)
        return;
    if (window == 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Release window 0 for %x\n", (unsigned)(uintptr_t)this);
    ring_[producer_] = {count_, window};
    producer_ = (producer_ + 1) % count_;
}

int BufferWindowManager::Window()
{
    if (count_ == 0)
        return 0;
    Slot &s = ring_[consumer_];
    if (s.uses == 0) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Consumer window count 0 for %x\n", (unsigned)(uintptr_t)this);
        return s.window;
    }
    int window = s.window;
    if (--s.uses == 0)
        consumer_ = (consumer_ + 1) % count_;
    return window;
}

void BufferWindowManager::Clear()
{
    if (count_ == 0)
        return;
    consumer_ = producer_;
    ring_[consumer_] = {0, 0};
}

bool BufferWindowManager::IsClear() const
{
    return count_ == 0 || (consumer_ == producer_ && ring_[consumer_].uses == 0);
}

// ---------------------------------------------------------------- lists

void BufferManagerPriorityList::Add(BufferManagerPriorityListEntry *entry)
{
    entry->list_ = this;
    entry->prev_ = nullptr;
    entry->next_ = head_;
    if (head_ != nullptr)
        head_->prev_ = entry;
    head_ = entry;
    count_++;
}

void BufferManagerPriorityList::Remove(BufferManagerPriorityListEntry *entry)
{
    if (entry->list_ != this)
        return;
    if (entry->prev_ != nullptr)
        entry->prev_->next_ = entry->next_;
    else
        head_ = entry->next_;
    if (entry->next_ != nullptr)
        entry->next_->prev_ = entry->prev_;
    entry->prev_ = entry->next_ = nullptr;
    entry->list_ = nullptr;
    count_--;
}

// ---------------------------------------------------------------- entries

BufferManager *const BufferManagerPriorityListEntry::kBypass = (BufferManager *)UINTPTR_MAX;

BufferManagerPriorityListEntry::BufferManagerPriorityListEntry(int perCredit)
    : ring_(perCredit + 3), perCredit_(perCredit)
{}

BufferManagerPriorityListEntry::~BufferManagerPriorityListEntry()
{
    if (list_ != nullptr)
        list_->Remove(this);
}

bool BufferManagerPriorityListEntry::OkToReduceBuffers(int openCredits, int force)
{
    openCredits_ = openCredits;
    if (!force) {
        armed_ = true;
        return reductions_ < openCredits;
    }
    if (openCredits == 0)
        return false;
    armed_ = false;
    reductions_ = 0;
    return true;
}

bool BufferManagerPriorityListEntry::HasEnoughBuffers(bool *evaluated)
{
    if (manager_ == nullptr || manager_ == kBypass) {
        if (manager_ == nullptr || allotted_ != min_)
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Buffer Manager is %x for %x\n", (unsigned)(uintptr_t)manager_,
                    (unsigned)(uintptr_t)this);
        return allotted_ >= min_;
    }
    if (allotted_ < min_) {
        manager_->Eval(this);
        if (evaluated != nullptr)
            *evaluated = true;
    }
    return allotted_ >= min_;
}

int BufferManagerPriorityListEntry::baseCreditSize() const
{
    if (manager_ != nullptr && manager_ != kBypass && list_ == &manager_->lists_[BufferManager::kSpecific] &&
        specificCredit_ != 0)
        return specificCredit_;
    return allotted_ >= min_ ? allotted_ / perCredit_ : 0;
}

int BufferManagerPriorityListEntry::CreditSize() { return baseCreditSize(); }

bool BufferManagerPriorityListEntry::HasMinimumResources()
{
    if (manager_ == kBypass)
        return true;
    if (CurrentlyReducing() != 0)
        return false;
    return allotted_ == min_;
}

void BufferManagerPriorityListEntry::RequestBypassBuffers(int n)
{
    manager_ = kBypass;
    allotted_ = min_ = n;
}

bool BufferManagerPriorityListEntry::IsLocked() const
{
    if (manager_ == nullptr || manager_ == kBypass) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Locked check with Null Buffer Manager\n");
        return false;
    }
    return list_ == &manager_->lists_[BufferManager::kLocked];
}

int BufferManagerPriorityListEntry::LockCurrentBufferAllocation()
{
    if (manager_ == nullptr || manager_ == kBypass)
        return 0;
    manager_->move(this, BufferManager::kLocked);
    min_ = manager_->lockedShare_;
    return 1;
}

void BufferManagerPriorityListEntry::UnlockCurrentBufferAllocation()
{
    if (manager_ == nullptr || manager_ == kBypass)
        return;
    manager_->move(this, BufferManager::kNormal);
    min_ = manager_->normalShare_;
}

int ReverseBufferManagerPriorityListEntry::CreditSize()
{
    int credits;
    if (allotted_ > min_ && manager_ != nullptr && manager_ != kBypass)
        credits = allotted_ / manager_->HighPriorityCreditsPer();
    else
        credits = baseCreditSize();
    if (CurrentlyReducing() != 0 && credits > window_)
        credits = window_;
    return credits;
}

// ---------------------------------------------------------------- BufferManager

BufferManager::BufferManager(int normalShare, int lockedShare, int highCap, int total, int creditUnit, int lockedUnit,
                             int windowMultiplier)
    : lists_{BufferManagerPriorityList("High Priority"), BufferManagerPriorityList("Locked Priority"),
             BufferManagerPriorityList("Normal Priority"), BufferManagerPriorityList("Specific Priority"),
             BufferManagerPriorityList("Giving up buffers")},
      total_(total),
      appliedNormal_(normalShare),
      appliedLocked_(lockedShare),
      normalShare_(normalShare),
      lockedShare_(lockedShare),
      highCap_(highCap),
      lockedUnit_(lockedUnit),
      free_(total),
      creditUnit_(creditUnit),
      windowMultiplier_(windowMultiplier)
{}

BufferManager::~BufferManager()
{
    for (BufferManagerPriorityList &l : lists_)
        while (BufferManagerPriorityListEntry *e = l.First()) {
            l.Remove(e);
            e->manager_ = nullptr;
        }
}

void BufferManager::addInRelease(int n)
{
    if (n > 0 && inRelease_ > INT_MAX - n)
        inRelease_ = INT_MAX;
    else
        inRelease_ += n;
}

void BufferManager::unlist(BufferManagerPriorityListEntry *entry)
{
    if (entry->list_ != nullptr)
        entry->list_->Remove(entry);
}

void BufferManager::move(BufferManagerPriorityListEntry *entry, int which)
{
    if (entry->list_ == &lists_[which])
        return;
    unlist(entry);
    lists_[which].Add(entry);
}

bool BufferManager::onAny(const BufferManagerPriorityListEntry *entry) const
{
    for (const BufferManagerPriorityList &l : lists_)
        if (entry->list_ == &l)
            return true;
    return false;
}

bool BufferManager::Eval(BufferManagerPriorityListEntry *entry)
{
    int need = entry->min_ - entry->allotted_;
    if (need <= 0 || need > free_)
        return false;
    free_ -= need;
    entry->allotted_ += need;
    entry->window_ = entry->CreditSize();
    return entry->allotted_ == entry->min_;
}

int BufferManager::RequestBuffers(BufferManagerPriorityListEntry *entry)
{
    entry->manager_ = this;
    if (on(entry, kSpecific))
        unlist(entry);
    move(entry, kNormal);
    entry->min_ = normalShare_;
    entry->specificCredit_ = 0;
    AdjustMinLockedBuffersPer();
    entry->window_ = entry->min_ / entry->perCredit_;
    Eval(entry);
    return entry->allotted_ >= entry->min_;
}

int BufferManager::RequestLockedBuffers(BufferManagerPriorityListEntry *entry)
{
    entry->manager_ = this;
    if (on(entry, kSpecific))
        unlist(entry);
    move(entry, kLocked);
    entry->min_ = lockedShare_;
    entry->specificCredit_ = 0;
    AdjustMinLockedBuffersPer();
    entry->window_ = entry->min_ / entry->perCredit_;
    Eval(entry);
    return entry->allotted_ >= entry->min_;
}

int BufferManager::RequestBuffers(BufferManagerPriorityListEntry *entry, int n, int creditSize)
{
    bool wasListed = false;
    if (!on(entry, kSpecific)) {
        wasListed = entry->list_ != nullptr;
        move(entry, kSpecific);
    }
    entry->specificCredit_ = creditSize;
    entry->min_ += n;
    entry->manager_ = this;
    AdjustMinLockedBuffersPer();
    if (entry->min_ >= entry->allotted_ && entry->CurrentlyReducing() == 0)
        entry->window_ = entry->min_ / entry->perCredit_;
    if (Eval(entry))
        return 1;
    return wasListed ? 1 : 0;
}

void BufferManager::GiveBuffersFromTo(BufferManagerPriorityListEntry *from, BufferManagerPriorityListEntry *to, int n)
{
    if (from->allotted_ < n)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Entry doesn't have buffers to give: %d has: %d\n", n, from->allotted_);
    to->allotted_ += n;
    to->min_ += n;
    to->manager_ = this;
    from->allotted_ -= n;
    from->min_ -= n;
}

int BufferManager::ReleaseBuffers(BufferManagerPriorityListEntry *entry, int n)
{
    entry->min_ -= n;
    entry->allotted_ -= n;
    if (entry->manager_ == this)
        free_ += n;
    return n;
}

int BufferManager::ReleaseAllBuffers(BufferManagerPriorityListEntry *entry)
{
    int returned = 0;
    if (onAny(entry)) {
        unlist(entry);
        returned = entry->allotted_ + entry->CurrentlyReducing();
        free_ += returned;
    }
    entry->allotted_ = entry->min_ = 0;
    entry->quota_ = entry->toRelease_ = entry->pending_ = entry->remainder_ = 0;
    entry->atOnce_ = false;
    entry->manager_ = nullptr;
    entry->ring_.Clear();
    AdjustMinLockedBuffersPer();
    return returned;
}

int BufferManager::ReleaseAllBuffersInSequence(BufferManagerPriorityListEntry *entry)
{
    if (!onAny(entry))
        return 0;
    entry->min_ = 0;
    move(entry, kGivingUp);
    return entry->allotted_;
}

int BufferManager::CountSpecificBuffers() const
{
    int n = 0;
    for (BufferManagerPriorityListEntry *e = lists_[kSpecific].First(); e != nullptr; e = e->next_)
        n += e->min_;
    return n;
}

int BufferManager::AdjustMinLockedBuffersPer()
{
    int locked = lists_[kLocked].Count();
    int share;
    if (lists_[kHigh].Count() == 0 && lists_[kNormal].Count() == 0) {
        share = total_ - CountSpecificBuffers();
        if (locked > 0)
            share /= locked;
        share -= share % lockedUnit_;
        if (share < lockedUnit_)
            share = lockedUnit_;
    } else {
        share = lockedUnit_;
    }
    if (share < appliedLocked_)
        addInRelease((appliedLocked_ - share) * locked);
    lockedShare_ = share < kMaxLockedShare ? share : kMaxLockedShare;
    return lockedShare_;
}

void BufferManager::CalculateDistribution()
{
    int committed = CountSpecificBuffers();
    int normal = lists_[kNormal].Count();
    int high = lists_[kHigh].Count();
    if (appliedNormal_ == normalShare_) {
        committed += (normal + high) * appliedNormal_ + AdditionalHPBuffersPer() * high;
    } else {
        for (int l = kHigh; l <= kNormal; l += kNormal - kHigh)
            for (BufferManagerPriorityListEntry *e = lists_[l].First(); e != nullptr; e = e->next_) {
                e->min_ = normalShare_;
                committed += normalShare_;
            }
        appliedNormal_ = normalShare_;
    }
    int locked = lists_[kLocked].Count();
    if (appliedLocked_ == lockedShare_) {
        committed += locked * appliedLocked_;
    } else {
        for (BufferManagerPriorityListEntry *e = lists_[kLocked].First(); e != nullptr; e = e->next_) {
            e->min_ = lockedShare_;
            committed += lockedShare_;
        }
        appliedLocked_ = lockedShare_;
    }
    extra_ = 0;
    if (high == 0) {
        inRelease_ = 0;
        return;
    }
    unsigned spare = 0;
    if (committed <= total_) {
        spare = (unsigned)(total_ - committed);
        extra_ = (int)(spare / (unsigned)high);
    }
    int u = HighPriorityCreditsPer();
    if (extra_ + appliedNormal_ > highCap_) {
        extra_ = u * ((highCap_ - appliedNormal_) / u);
        rounding_ = 0;
        return;
    }
    int r = extra_ % u;
    int left = (int)(spare % (unsigned)high);
    if (r == 0) {
        rounding_ = left / u;
    } else {
        extra_ -= r;
        rounding_ = (r * high + left) / u;
    }
    if (rounding_ != 0)
        extra_ += u;
    inRelease_ = 0;
}

bool BufferManager::DistributeBuffers(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits)
{
    if (openCredits < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Bp number of writes < 0. Entry %x iOpenCredits %d\n",
                (unsigned)(uintptr_t)entry, openCredits);
    if (entry->manager_ == nullptr || entry->manager_ == BufferManagerPriorityListEntry::kBypass)
        return false;
    bool changed = MakeBuffersAvailable(entry, openCredits);
    int before = entry->allotted_;
    if (on(entry, kHigh)) {
        DistributeHigh(entry, high, releaseFlag, openCredits);
    } else if (on(entry, kLocked) || on(entry, kNormal)) {
        DistributeNormal(entry, high, releaseFlag, openCredits);
    } else if (on(entry, kSpecific)) {
        DistributeSpecific(entry, high, releaseFlag, openCredits);
    } else if (on(entry, kGivingUp)) {
        DistributeNormal(entry, high, releaseFlag, openCredits);
        if (entry->toRelease_ != 0 || entry->pending_ != 0)
            ReleaseAllBuffers(entry);
    }
    return changed || entry->allotted_ != before;
}

void BufferManager::DistributeNormal(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits)
{
    if (high == 1 && on(entry, kNormal))
        move(entry, kHigh);
    int excess = entry->allotted_ - entry->min_;
    if (excess < 1) {
        Eval(entry);
        return;
    }
    if (entry->OkToReduceBuffers(openCredits, 1))
        ReduceBufferAllotment(entry, releaseFlag, entry->min_, excess);
}

void BufferManager::DistributeHigh(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits)
{
    if (entry->allotted_ < entry->min_) {
        DistributeNormal(entry, high, releaseFlag, openCredits);
        return;
    }
    int u = HighPriorityCreditsPer();
    if (high == 0) {
        if (entry->OkToReduceBuffers(openCredits, 1)) {
            ReduceBufferAllotment(entry, releaseFlag, entry->min_, entry->allotted_ - entry->min_);
            move(entry, kNormal);
        }
    } else {
        int surplus = entry->allotted_ - appliedNormal_ - entry->AdditionalHPBuffers();
        if (surplus > extra_) {
            if (entry->OkToReduceBuffers(openCredits, 1))
                ReduceBufferAllotment(entry, releaseFlag, appliedNormal_ + extra_ + entry->AdditionalHPBuffers(),
                                      surplus - extra_);
        } else if (free_ > 1) {
            int needed = entry->AdditionalHPBuffersNeeded();
            int grant = extra_ - maxOf(surplus, 0) + needed;
            if (grant > free_)
                grant = u * ((free_ - needed) / u) + needed;
            if (grant > 0) {
                free_ -= grant;
                entry->allotted_ += grant;
            }
            if (entry->CurrentlyReducing() == 0)
                entry->window_ = windowMultiplier_ * entry->CreditSize();
        }
    }
    if (rounding_ != 0 && --rounding_ == 0)
        extra_ -= u;
    addInRelease(entry->allotted_ - entry->min_);
}

void BufferManager::DistributeSpecific(BufferManagerPriorityListEntry *entry, int, int releaseFlag, int openCredits)
{
    if (entry->allotted_ <= entry->min_) {
        Eval(entry);
        return;
    }
    if (entry->OkToReduceBuffers(openCredits, 1))
        ReduceBufferAllotment(entry, releaseFlag, entry->min_, entry->allotted_ - entry->min_);
}

void BufferManager::ReduceBufferAllotment(BufferManagerPriorityListEntry *entry, int flag, int newMin, int excess)
{
    int divisor = entry->IsLocked() ? lockedUnit_ : creditUnit_;
    int total = excess + entry->CurrentlyReducing();
    int quota = total / divisor;
    free_ += quota;
    entry->quota_ = quota;
    entry->remainder_ = total % divisor;
    int rest = total - quota - entry->remainder_;
    entry->toRelease_ = flag ? rest : 0;
    entry->pending_ = flag ? 0 : rest;
    addInRelease(total);
    entry->allotted_ = newMin;
}

bool BufferManager::MakeBuffersAvailable(BufferManagerPriorityListEntry *entry, int openCredits)
{
    int step = 0;
    if (entry->IsLocked()) {
        if (entry->OkToReduceLockedBuffers(openCredits)) {
            if (entry->toRelease_ != 0) {
                entry->toRelease_--;
                free_++;
                step = 1;
                entry->reductions_++;
            }
            entry->toRelease_ += entry->pending_ + entry->remainder_;
            entry->pending_ = entry->remainder_ = 0;
        }
    } else if (entry->OkToReduceBuffers(openCredits, 0)) {
        step = entry->quota_;
        if (entry->toRelease_ < entry->quota_ || entry->atOnce_) {
            step = entry->toRelease_;
            entry->atOnce_ = false;
        }
        entry->toRelease_ -= step;
        if (entry->remainder_ > 0 && step != 0) {
            entry->remainder_--;
            step++;
        }
        free_ += step;
        if (step != 0)
            entry->reductions_++;
        entry->toRelease_ += entry->pending_;
        entry->pending_ = 0;
        if (entry->toRelease_ < 0)
            xip2Log(XIP2_LOG_ERROR, __LINE__, "Buffers for release < 0, pEntry %x, buffers for release %d\n",
                    (unsigned)(uintptr_t)entry, entry->toRelease_);
    }
    addInRelease(entry->CurrentlyReducing() + step);
    return step != 0;
}

// ---------------------------------------------------------------- ReverseBufferManager

void ReverseBufferManager::ReduceBufferAllotment(BufferManagerPriorityListEntry *entry, int, int newMin, int excess)
{
    if (excess < 1)
        return;
    int under = entry->CurrentlyReducing();
    bool same = newMin == entry->min_;
    if (same)
        excess--;
    entry->atOnce_ = true;
    int total = excess + under;
    int quota;
    if (under == 0) {
        int u = HighPriorityCreditsPer();
        quota = total / u;
        entry->remainder_ = total % u;
        entry->window_ /= 2;
        entry->ring_.Release(entry->window_);
        entry->toRelease_ = 2 * quota;
        entry->pending_ = total - entry->remainder_ - 2 * quota;
    } else {
        quota = total / creditUnit_;
        entry->remainder_ = total % creditUnit_;
        entry->ring_.Release(entry->allotted_ / creditUnit_);
        entry->toRelease_ = quota;
        entry->pending_ = total - entry->remainder_ - quota;
    }
    entry->quota_ = quota;
    if (same) {
        entry->toRelease_++;
        if (quota == 0 && entry->remainder_ != 0) {
            entry->toRelease_ += entry->remainder_;
            entry->remainder_ = 0;
        }
    }
    addInRelease(entry->toRelease_ + entry->pending_);
    entry->allotted_ = newMin;
}

bool ReverseBufferManager::MakeBuffersAvailable(BufferManagerPriorityListEntry *entry, int openCredits)
{
    int before = entry->CurrentlyReducing();
    if (before < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Total buffers for release < 0, pEntry %x\n", (unsigned)(uintptr_t)entry);
    BufferManager::MakeBuffersAvailable(entry, openCredits);
    int after = entry->CurrentlyReducing();
    if (after == before)
        return false;
    if (after == 0) {
        entry->window_ = entry->allotted_ > entry->min_ ? windowMultiplier_ * entry->CreditSize() : entry->CreditSize();
        entry->ring_.Clear();
        return true;
    }
    int window = entry->ring_.Window();
    bool changed = window != entry->window_;
    entry->window_ = window;
    return changed;
}

// ---------------------------------------------------------------- DisableBufferManager

int DisableBufferManager::RequestBuffers(BufferManagerPriorityListEntry *entry)
{
    entry->manager_ = this;
    entry->allotted_ = kAllotment;
    return 1;
}

int DisableBufferManager::RequestLockedBuffers(BufferManagerPriorityListEntry *entry)
{
    entry->manager_ = this;
    entry->allotted_ = kLockedAllotment;
    return kLockedAllotment;
}

int DisableBufferManager::RequestBuffers(BufferManagerPriorityListEntry *entry, int n, int)
{
    entry->manager_ = this;
    entry->allotted_ = n;
    return 1;
}

void DisableBufferManager::GiveBuffersFromTo(BufferManagerPriorityListEntry *, BufferManagerPriorityListEntry *to,
                                             int n)
{
    to->allotted_ = n;
}
