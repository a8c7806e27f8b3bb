// The socket offload's priority select.
#include "prioritySelect.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xip2Log.h"

namespace {

int systemSelect(int width, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout)
{
    return select(width, r, w, e, timeout);
}

// One "a b c s u" token; false when it does not hold three numbers and two words.
bool parseToken(const char *token, int *a, int *b, int *c, char *s, char *u)
{
    return sscanf(token, "%d %d %d %15s %15s", a, b, c, s, u) == 5;
}

void parseTimeout(const char *s, const char *u, bool *has, struct timeval *tv)
{
    if (strcmp(s, "NULL") == 0) {
        *has = false;
        tv->tv_sec = 0;
        tv->tv_usec = 0;
        return;
    }
    *has = true;
    tv->tv_sec = atol(s);
    tv->tv_usec = atol(u);
}

} // namespace

void PrioritySelect::Set::clear() { memset(bits, 0, sizeof bits); }

PrioritySelect::PrioritySelect(int maxFiles, const char *config) : maxFiles_(maxFiles), call_(systemSelect)
{
    ClearMasks();
    size_t length = strlen(config);
    if (length > 191)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Config String too long for Priority Select Configuration: %d\n",
                (int)length);
    char *text = strdup(config);
    if (text == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", ""); // a failed allocation
        return;
    }
    // Levels: the tokens whose first number is not 0.
    int count = 0;
    char *save = nullptr;
    for (char *t = strtok_r(text, ";", &save); t != nullptr; t = strtok_r(nullptr, ";", &save))
        if (atoi(t) != 0)
            count++;
    free(text);
    if (count == 0)
        count = 1; // one level that blocks: a text without levels still selects
    level_ = new Level[count];
    if (level_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", ""); // a failed allocation
        return;
    }
    for (int i = 0; i < count; i++)
        level_[i] = Level{false, {0, 0}, 1, 1, 1, 0};
    text = strdup(config);
    int filled = 0;
    save = nullptr;
    for (char *t = text == nullptr ? nullptr : strtok_r(text, ";", &save); t != nullptr;
         t = strtok_r(nullptr, ";", &save)) {
        int a = 0, b = 0, c = 0;
        char s[16] = "NULL", u[16] = "0";
        if (!parseToken(t, &a, &b, &c, s, u) && atoi(t) != 0)
            a = atoi(t); // a level whose other fields are missing keeps its defaults
        if (a == 0) {
            parseTimeout(s, u, &busyTimeoutHas_, &busyTimeout_);
            continue;
        }
        if (filled == count)
            break;
        Level &l = level_[filled++];
        parseTimeout(s, u, &l.hasTimeout, &l.timeout);
        l.a = a;
        l.b = b > 0 ? b : 1;
        l.c = c > 0 ? c : 1;
        l.highest = 0;
    }
    free(text);
    if (filled < count)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "Tokens don't match priority count\n");
    levels_ = count;

    // Every descriptor starts at level 2 (or the last, with fewer levels).
    entries_ = new Entry[kWidth];
    uint8_t first = (uint8_t)(levels_ >= 3 ? 2 : levels_ - 1);
    if (entries_ != nullptr)
        for (int i = 0; i < kWidth; i++)
            entries_[i] = Entry{{{0, 0, first}, {0, 0, first}}};

    // Entry k-1 of the schedule: the highest level whose period divides k.
    scheduleLength_ = level_[levels_ - 1].a > 0 ? level_[levels_ - 1].a : 1;
    schedule_ = new int[scheduleLength_];
    if (entries_ == nullptr || schedule_ == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", ""); // a failed allocation
        return;
    }
    for (int k = 1; k <= scheduleLength_; k++) {
        int best = 0;
        for (int i = 0; i < levels_; i++)
            if (level_[i].a > 0 && k % level_[i].a == 0)
                best = i;
        schedule_[k - 1] = best;
    }
    start_ = schedule_[0];
    current_ = start_;
    next_ = scheduleLength_ > 1 ? 1 : 0;
}

PrioritySelect::~PrioritySelect()
{
    delete[] level_;
    delete[] entries_;
    delete[] schedule_;
}

void PrioritySelect::ClearMasks()
{
    for (int d = 0; d < 2; d++) {
        master_[d].clear();
        select_[d].clear();
    }
    any_ = false;
}

int PrioritySelect::LevelOf(int direction, int fd) const
{
    if (entries_ == nullptr || fd < 0 || fd >= kWidth)
        return -1;
    return entries_[fd].dir[direction].level;
}

int PrioritySelect::PeriodOf(int level) const
{
    if (level_ == nullptr || level < 0 || level >= levels_)
        return INT_MAX;
    return level_[level].a;
}

bool PrioritySelect::TimeoutOf(int level, struct timeval *out) const
{
    if (level < 0) {
        *out = busyTimeout_;
        return busyTimeoutHas_;
    }
    *out = level_[level].timeout;
    return level_[level].hasTimeout;
}

int PrioritySelect::enter(int direction, int fd)
{
    if (entries_ == nullptr || fd < 0 || fd >= kWidth)
        return -1;
    master_[direction].set(fd);
    if (fd > highestMaster_)
        highestMaster_ = fd;
    if (level_[entries_[fd].dir[direction].level].a <= level_[start_].a) {
        select_[direction].set(fd);
        any_ = true;
        if (fd > level_[start_].highest)
            level_[start_].highest = fd;
    }
    return 0;
}

void PrioritySelect::rebuild()
{
    select_[kRead].clear();
    select_[kWrite].clear();
    any_ = false;
    Level &here = level_[current_];
    for (int fd = 0; fd <= highestMaster_; fd++)
        for (int d = 0; d < 2; d++)
            if (master_[d].has(fd) && level_[entries_[fd].dir[d].level].a <= here.a) {
                select_[d].set(fd);
                any_ = true;
                if (fd > here.highest)
                    here.highest = fd;
            }
}

int PrioritySelect::Cycle(bool busy)
{
    if (entries_ == nullptr || schedule_ == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    Level &last = level_[levels_ - 1];
    if (busy != busy_) {
        bool has = last.hasTimeout;
        struct timeval tv = last.timeout;
        last.hasTimeout = busyTimeoutHas_;
        last.timeout = busyTimeout_;
        busyTimeoutHas_ = has;
        busyTimeout_ = tv;
        busy_ = busy;
    }
    current_ = start_;
    int limit = 0;
    int result = 0;
    for (;;) {
        Level &l = level_[current_];
        if (l.highest > limit)
            limit = l.highest;
        l.highest = 0;
        if (any_) {
            struct timeval tv = l.timeout;
            result = print_ ? PrintSelect(limit + 1, select_[kRead].fds(), select_[kWrite].fds(), nullptr,
                                          l.hasTimeout ? &tv : nullptr)
                            : NoPrintSelect(limit + 1, select_[kRead].fds(), select_[kWrite].fds(), nullptr,
                                            l.hasTimeout ? &tv : nullptr);
            if (result != 0)
                break;
        }
        if (current_ == levels_ - 1)
            break;
        current_++;
        rebuild();
    }
    int saved = errno;
    start_ = schedule_[next_];
    next_ = (next_ + 1) % scheduleLength_;
    highestMaster_ = 0;
    errno = saved;
    return result;
}

int PrioritySelect::check(int direction, int fd)
{
    if (entries_ == nullptr || fd < 0 || fd >= kWidth)
        return 0;
    Count &e = entries_[fd].dir[direction];
    Level &l = level_[e.level];
    if (l.a > level_[current_].a)
        return 0; // not in the last select: nothing to count
    if (!master_[direction].has(fd))
        return 0;
    if (select_[direction].has(fd)) {
        if (++e.ready >= l.b) {
            e.ready = 0;
            if (e.level > 0)
                e.level--;
        }
        e.notReady = 0;
        return 1;
    }
    if (++e.notReady >= l.c) {
        e.notReady = 0;
        if (e.level < levels_ - 1)
            e.level++;
    }
    e.ready = 0;
    return 0;
}

void PrioritySelect::Demote(int direction, int fd)
{
    if (entries_ == nullptr || fd < 0 || fd >= kWidth)
        return;
    entries_[fd].dir[direction] = Count{0, 0, (uint8_t)(levels_ - 1)};
}

int PrioritySelect::NoPrintSelect(int width, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout)
{
    int n = call_(width, r, w, e, timeout);
    if (n >= 0)
        errno = 0;
    return n;
}

int PrioritySelect::PrintSelect(int width, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout)
{
    size_t at = 0;
    const Set *sets[2] = {(const Set *)r, (const Set *)w};
    const char *names[2] = {"Read: ", "Write: "};
    for (int d = 0; d < 2; d++) {
        int n = snprintf(printText_ + at, sizeof printText_ - at, "%s%s", d == 0 ? "" : " ", names[d]);
        at = n > 0 && (size_t)n < sizeof printText_ - at ? at + n : sizeof printText_ - 1;
        for (int fd = 0; fd < width && fd < kWidth && sets[d] != nullptr; fd++)
            if (sets[d]->has(fd)) {
                n = snprintf(printText_ + at, sizeof printText_ - at, "%d ", fd);
                at = n > 0 && (size_t)n < sizeof printText_ - at ? at + n : sizeof printText_ - 1;
            }
    }
    return NoPrintSelect(width, r, w, e, timeout);
}
