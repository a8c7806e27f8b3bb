/*
 * The socket offload's select: one task serves up to a thousand descriptors by a series of
 * short selects over growing subsets instead of one blocking select over all of them.
 * Descriptors found ready often climb toward the first level (polled every cycle with a
 * 1 µs time-out), idle ones sink toward the last (polled every 15th cycle first, and in the
 * last step of every cycle, which blocks).
 *
 * Configuration text: levels separated by ";", each "a b c s u": the period and rank a,
 * promotion after b ready checks in a row, demotion after c not-ready checks in a row, and
 * the time-out s seconds u microseconds ("NULL" for s: none, the select blocks). A level with
 * a = 0 gives the busy time-out, which the last level uses while buffers wait for release.
 *
 * The descriptor sets are 2048 bits wide (the width of the firmware's select), so
 * descriptors 0 to 2047 can be watched; a descriptor outside them is never entered.
 * One task uses an instance; nothing is locked.
 */
#ifndef PRIORITY_SELECT_H
#define PRIORITY_SELECT_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

class PrioritySelect {
public:
    static constexpr int kWidth = 2048;
    static constexpr int kRead = 0;
    static constexpr int kWrite = 1;
    // The select the cycle calls (the firmware's by default).
    typedef int (*SelectCall)(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);

    struct Set {
        uint32_t bits[kWidth / 32];
        void clear();
        void set(int fd) { bits[fd >> 5] |= 1u << (fd & 31); }
        bool has(int fd) const { return (bits[fd >> 5] >> (fd & 31)) & 1u; }
        fd_set *fds() { return (fd_set *)bits; }
    };

    PrioritySelect(int maxFiles, const char *config);
    ~PrioritySelect();
    PrioritySelect(const PrioritySelect &) = delete;
    PrioritySelect &operator=(const PrioritySelect &) = delete;

    // The four sets cleared (the start of building a cycle's masks).
    void ClearMasks();
    // A descriptor asks to be watched in this cycle; -1 for one outside the sets.
    int SetRead(int fd) { return enter(kRead, fd); }
    int SetWrite(int fd) { return enter(kWrite, fd); }
    // The select cycle: the number of ready descriptors, 0 when every level timed out, -1
    // when a select failed (errno kept). busy: buffers wait for release.
    int Cycle(bool busy);
    // After the cycle: 1 when the descriptor was found ready (counted toward its promotion),
    // 0 when not (counted toward its demotion, unless it took no part in the last select).
    int ReadIsSet(int fd) { return check(kRead, fd); }
    int WriteIsSet(int fd) { return check(kWrite, fd); }
    // Puts a descriptor's entry at the last level with both counts 0.
    void Demote(int direction, int fd);

    // The select call of the diagnostic variant formats the sets it selects on first.
    void SetPrint() { print_ = true; }
    void ClearPrint() { print_ = false; }
    // The text of the last diagnostic select ("Read: 5 7 Write: 9", cut at its size).
    const char *PrintText() const { return printText_; }
    int NoPrintSelect(int width, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);
    int PrintSelect(int width, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);

    // What the tests look at.
    void SetSelectCall(SelectCall call) { call_ = call; }
    int MaxFiles() const { return maxFiles_; }
    int Levels() const { return levels_; }
    int LevelOf(int direction, int fd) const;
    // The period a of a level (INT_MAX for no such level).
    int PeriodOf(int level) const;
    int StartLevel() const { return start_; }
    int CurrentLevel() const { return current_; }
    int ScheduleLength() const { return scheduleLength_; }
    int ScheduleAt(int i) const { return schedule_[i]; }
    // The time-out of a level (-1: the busy one); false for none.
    bool TimeoutOf(int level, struct timeval *out) const;

private:
    struct Level {
        bool hasTimeout;
        struct timeval timeout;
        int a, b, c;
        int highest;
    };
    struct Count {
        uint16_t ready;
        uint16_t notReady;
        uint8_t level;
    };
    struct Entry {
        Count dir[2];
    };

    int enter(int direction, int fd);
    int check(int direction, int fd);
    void rebuild();

    int maxFiles_;
    Set master_[2];
    Set select_[2];
    bool any_ = false;
    bool print_ = false;
    char printText_[512] = {};
    SelectCall call_;
    Level *level_ = nullptr;
    int levels_ = 0;
    Entry *entries_ = nullptr;
    int *schedule_ = nullptr;
    int scheduleLength_ = 0;
    int next_ = 0;
    int current_ = 0;
    int start_ = 0;
    bool busyTimeoutHas_ = false;
    struct timeval busyTimeout_ = {0, 0};
    bool busy_ = false;
    int highestMaster_ = 0;
};

#endif
