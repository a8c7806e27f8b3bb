/*
 * The relay's buffer and credit managers. The card shares a fixed budget of relay buffers
 * among the offloaded endpoints by priority: each endpoint has one entry per direction, which
 * records the buffers it holds (allotted), the buffers it is entitled to (its current
 * minimum) and the credits that gives it (its credit size: the size of its network reads, of
 * its socket buffers and of the credits offered to the printer on its data channel).
 *
 * A BufferManager keeps its entries on five lists ("High Priority", "Locked Priority",
 * "Normal Priority", "Specific Priority", "Giving up buffers") and moves buffers between them
 * and its free pool. Requests are all or nothing: a shortfall that does not fit the pool
 * changes nothing. Once per service round the manager recomputes what each high-priority
 * entry may hold above the normal share (CalculateDistribution), and each endpoint's entry is
 * then brought towards it (DistributeBuffers); buffers taken back from an entry whose credits
 * are still in the printer's hands return window by window (its window ring).
 *
 * ReverseBufferManager (outbound, printer to network) runs the whole distribution with its
 * own release rule; DisableBufferManager (inbound) switches distribution off and answers every
 * request with a fixed allotment (132 buffers: 44 credits for a stream endpoint's entry of 3
 * buffers a credit, 66 for a datagram's of 2).
 *
 * One task (the offload's) uses the managers; nothing is locked. Inconsistencies are logged
 * and processing goes on.
 */
#ifndef XIP2_BUF_MGR_H
#define XIP2_BUF_MGR_H

#include <stdint.h>

class BufferManager;
class BufferManagerPriorityListEntry;

// The window ring of an entry: the windows granted while a reduction is under way, each used
// a slot count of times before the next.
class BufferWindowManager {
public:
    explicit BufferWindowManager(int slots);
    ~BufferWindowManager();
    BufferWindowManager(const BufferWindowManager &) = delete;
    BufferWindowManager &operator=(const BufferWindowManager &) = delete;

    void Release(int window);
    int Window();
    void Clear();
    bool IsClear() const;

private:
    struct Slot {
        int uses;
        int window;
    };
    int count_;
    int producer_ = 0;
    int consumer_ = 0;
    Slot *ring_;
};

// One of a manager's five lists (intrusive, unordered use).
class BufferManagerPriorityList {
public:
    explicit BufferManagerPriorityList(const char *name) : name_(name) {}
    void Add(BufferManagerPriorityListEntry *entry);
    void Remove(BufferManagerPriorityListEntry *entry);
    int Count() const { return count_; }
    BufferManagerPriorityListEntry *First() const { return head_; }
    const char *Name() const { return name_; }

private:
    const char *name_;
    BufferManagerPriorityListEntry *head_ = nullptr;
    int count_ = 0;
};

class BufferManagerPriorityListEntry {
public:
    // The manager word of an entry whose endpoint talks to a loopback peer.
    static BufferManager *const kBypass;

    // perCredit: buffers a credit (3 for streams, 2 for datagram and command endpoints).
    explicit BufferManagerPriorityListEntry(int perCredit);
    virtual ~BufferManagerPriorityListEntry();
    BufferManagerPriorityListEntry(const BufferManagerPriorityListEntry &) = delete;
    BufferManagerPriorityListEntry &operator=(const BufferManagerPriorityListEntry &) = delete;

    // Remembers the printer's open credits; without force, allows while the reductions
    // counted are fewer than them; with force, allows when they are not 0 (and starts
    // counting again).
    virtual bool OkToReduceBuffers(int openCredits, int force);
    // Whether the entry holds its minimum; a shortfall is asked of the manager first
    // (evaluated set when it was).
    virtual bool HasEnoughBuffers(bool *evaluated);
    virtual int GetBufferCount() const { return allotted_; }
    virtual int GetCurrentMin() const { return min_; }
    virtual int CreditSize();
    // No release under way and the minimum held (a by-pass entry always).
    virtual bool HasMinimumResources();
    virtual void RequestBypassBuffers(int n);
    virtual int CurrentlyReducing() const { return toRelease_ + pending_ + remainder_; }
    virtual int WindowSize() const { return window_; }
    virtual int AdditionalHPBuffers() { return 0; }
    virtual int AdditionalHPBuffersNeeded() { return 0; }
    virtual bool WindowManagerIsClear() const { return ring_.IsClear(); }
    virtual void IterateWindow() { window_ = ring_.Window(); }

    bool IsLocked() const;
    bool OkToReduceLockedBuffers(int allowed) const { return allowed != 0; }
    int HasNoMoreBuffers() const { return toRelease_ + pending_; }
    int LockCurrentBufferAllocation();
    void UnlockCurrentBufferAllocation();
    BufferManager *Manager() const { return manager_; }
    int ToRelease() const { return toRelease_; }
    int Pending() const { return pending_; }
    int Remainder() const { return remainder_; }
    int Quota() const { return quota_; }
    // The list the entry is on (nullptr for none).
    BufferManagerPriorityList *List() const { return list_; }

protected:
    friend class BufferManager;
    friend class ReverseBufferManager;
    friend class DisableBufferManager;
    friend class BufferManagerPriorityList;
    int baseCreditSize() const;

    BufferManager *manager_ = nullptr;
    BufferWindowManager ring_;
    int allotted_ = 0;
    int min_ = 0;
    int specificCredit_ = 0;
    int reductions_ = 0;
    bool armed_ = false;
    int openCredits_ = 0;
    int perCredit_;
    int quota_ = 0;
    int toRelease_ = 0;
    int pending_ = 0;
    int remainder_ = 0;
    bool atOnce_ = false;
    int window_ = 0;

    BufferManagerPriorityList *list_ = nullptr;
    BufferManagerPriorityListEntry *prev_ = nullptr;
    BufferManagerPriorityListEntry *next_ = nullptr;
};

// The outbound entry.
class ReverseBufferManagerPriorityListEntry : public BufferManagerPriorityListEntry {
public:
    explicit ReverseBufferManagerPriorityListEntry(int perCredit) : BufferManagerPriorityListEntry(perCredit) {}
    bool OkToReduceBuffers(int openCredits, int) override { return openCredits != 0; }
    int CreditSize() override;
    int AdditionalHPBuffers() override { return allotted_ > min_ ? 1 : 0; }
    int AdditionalHPBuffersNeeded() override { return AdditionalHPBuffers() ? 0 : 1; }
};

// The inbound entry: always enough.
class DisableBufferManagerPriorityListEntry : public BufferManagerPriorityListEntry {
public:
    explicit DisableBufferManagerPriorityListEntry(int perCredit) : BufferManagerPriorityListEntry(perCredit) {}
    bool HasEnoughBuffers(bool *) override { return true; }
    bool HasMinimumResources() override { return true; }
    void RequestBypassBuffers(int n) override { allotted_ = n; }
    int CreditSize() override { return allotted_ / perCredit_; }
};

class BufferManager {
public:
    enum { kHigh, kLocked, kNormal, kSpecific, kGivingUp, kLists };

    BufferManager(int normalShare, int lockedShare, int highCap, int total, int creditUnit, int lockedUnit,
                  int windowMultiplier);
    virtual ~BufferManager();
    BufferManager(const BufferManager &) = delete;
    BufferManager &operator=(const BufferManager &) = delete;

    virtual void ReduceBufferAllotment(BufferManagerPriorityListEntry *entry, int flag, int newMin, int excess);
    // One release step of a reducing entry; whether its credits changed.
    virtual bool MakeBuffersAvailable(BufferManagerPriorityListEntry *entry, int openCredits);
    virtual void CalculateDistribution();
    virtual int AdjustMinLockedBuffersPer();
    // Brings the entry towards its share; whether its allotment (or window) changed.
    virtual bool DistributeBuffers(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits);
    // A normal allotment; whether it was granted in full.
    virtual int RequestBuffers(BufferManagerPriorityListEntry *entry);
    virtual int RequestLockedBuffers(BufferManagerPriorityListEntry *entry);
    // n buffers more with a credit size of its own.
    virtual int RequestBuffers(BufferManagerPriorityListEntry *entry, int n, int creditSize);
    virtual void GiveBuffersFromTo(BufferManagerPriorityListEntry *from, BufferManagerPriorityListEntry *to, int n);
    virtual int ReleaseBuffers(BufferManagerPriorityListEntry *entry, int n);
    virtual int ReleaseAllBuffersInSequence(BufferManagerPriorityListEntry *entry);
    virtual int ReleaseAllBuffers(BufferManagerPriorityListEntry *entry);
    // Whether buffers wait to be returned (the service loop then selects with its busy
    // time-out).
    virtual bool QueryReleaseBuffers() const { return inRelease_ != 0; }
    virtual void PreventDeadlock(BufferManagerPriorityListEntry *) { addInRelease(1); }
    virtual int HighPriorityCreditsPer() const { return creditUnit_; }
    virtual int AdditionalHPBuffersPer() const { return 0; }

    // The shortfall to the minimum from the pool when it fits; whether the minimum is held.
    bool Eval(BufferManagerPriorityListEntry *entry);
    void DistributeHigh(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits);
    void DistributeNormal(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits);
    void DistributeSpecific(BufferManagerPriorityListEntry *entry, int high, int releaseFlag, int openCredits);
    int CountSpecificBuffers() const;

    int FreePool() const { return free_; }
    int Total() const { return total_; }
    int Extra() const { return extra_; }
    int RoundingCount() const { return rounding_; }
    int LockedShare() const { return lockedShare_; }
    int InRelease() const { return inRelease_; }
    const BufferManagerPriorityList &List(int which) const { return lists_[which]; }

protected:
    friend class BufferManagerPriorityListEntry;
    void move(BufferManagerPriorityListEntry *entry, int which);
    void unlist(BufferManagerPriorityListEntry *entry);
    bool on(const BufferManagerPriorityListEntry *entry, int which) const { return entry->list_ == &lists_[which]; }
    bool onAny(const BufferManagerPriorityListEntry *entry) const;
    // The count of buffers in release, kept from running over.
    void addInRelease(int n);

    BufferManagerPriorityList lists_[kLists];
    int total_;
    int appliedNormal_;
    int appliedLocked_;
    int normalShare_;
    int lockedShare_;
    int highCap_;
    int extra_ = 0;
    int lockedUnit_;
    int rounding_ = 0;
    int free_;
    int inRelease_ = 0;
    int creditUnit_;
    int windowMultiplier_;
};

// Outbound: the whole distribution; a reduction returns the buffers window by window.
class ReverseBufferManager : public BufferManager {
public:
    using BufferManager::BufferManager;
    void ReduceBufferAllotment(BufferManagerPriorityListEntry *entry, int flag, int newMin, int excess) override;
    bool MakeBuffersAvailable(BufferManagerPriorityListEntry *entry, int openCredits) override;
    int AdjustMinLockedBuffersPer() override { return 0; }
    int HighPriorityCreditsPer() const override { return creditUnit_ + 1; }
    int AdditionalHPBuffersPer() const override { return 1; }
};

// Inbound: no distribution; fixed allotments.
class DisableBufferManager : public BufferManager {
public:
    static constexpr int kAllotment = 132;
    static constexpr int kLockedAllotment = 8;
    using BufferManager::BufferManager;
    void CalculateDistribution() override {}
    int AdjustMinLockedBuffersPer() override { return 0; }
    bool DistributeBuffers(BufferManagerPriorityListEntry *, int, int, int) override { return false; }
    int RequestBuffers(BufferManagerPriorityListEntry *entry) override;
    int RequestLockedBuffers(BufferManagerPriorityListEntry *entry) override;
    int RequestBuffers(BufferManagerPriorityListEntry *entry, int n, int creditSize) override;
    void GiveBuffersFromTo(BufferManagerPriorityListEntry *from, BufferManagerPriorityListEntry *to, int n) override;
    int ReleaseBuffers(BufferManagerPriorityListEntry *, int n) override { return n; }
    int ReleaseAllBuffersInSequence(BufferManagerPriorityListEntry *) override { return kAllotment; }
    int ReleaseAllBuffers(BufferManagerPriorityListEntry *) override { return kAllotment; }
    bool QueryReleaseBuffers() const override { return false; }
};

#endif
