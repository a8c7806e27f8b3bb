/*
 * The select library of the RTOS support libraries.
 *
 * select waits on descriptors of the firmware's descriptor layer. For each descriptor of the
 * read and write sets it hands the descriptor a wake-up node through the control code
 * SEL_FIOSELECT (28); the device keeps a copy and wakes it (selWakeup) when data or room
 * arrives, or at once when it is there already. After the wait every descriptor gets
 * SEL_FIOUNSELECT (29) with the same node, unless it was closed in the meantime (its node went
 * with it; the number may name another descriptor by then). A control result above 0 counts
 * as ready at once.
 *
 * Descriptors whose work is done by a host descriptor (the socket library's sockets) answer
 * SEL_FIOSELECT with selHostFdWatch: the waiting select then watches that host descriptor
 * too, so one select waits on firmware devices and host sockets together. A device that
 * keeps nothing of the node and always names the same host descriptor for an open
 * descriptor answers with selHostFdKeep instead: the select that registers it unregisters it
 * as any other, and the task's later selects watch that host descriptor again without the two
 * control calls, until the descriptor is closed.
 *
 * Each waiting task has a wake-up descriptor of its own on the host; the wait is a poll over
 * it and the watched host descriptors, so sets may be 2048 descriptors wide. Time-outs run
 * on the card's clock (the thread's ITIMER_REAL alarm).
 */
#ifndef SELECT_LIB_H
#define SELECT_LIB_H

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Widest descriptor set select accepts (bit d of 32-bit word d / 32 for descriptor d). */
#define SEL_MAX_WIDTH 2048
#define SEL_SET_WORDS (SEL_MAX_WIDTH / 32)

/* A descriptor set of the full width. Sets given to select must cover its width argument. */
typedef struct SelFdSet {
    uint32_t bits[SEL_SET_WORDS];
} SelFdSet;

enum SelectType { SELREAD = 0, SELWRITE = 1 };

enum { SEL_FIOSELECT = 28, SEL_FIOUNSELECT = 29 };

struct SelContext;

/* The wake-up node: six 32-bit words, copied whole by the devices. */
typedef struct SelWakeupNode {
    uint32_t link; /* free for a device's own list */
    struct SelContext *context; /* the waiting select */
    uint32_t serial; /* the select call the node belongs to */
    int taskId; /* the waiting task */
    int fd; /* the descriptor */
    int type; /* SELREAD or SELWRITE */
} SEL_WAKEUP_NODE;
#ifdef __cplusplus
static_assert(sizeof(SEL_WAKEUP_NODE) == 24, "a wake-up node is six 32-bit words");
#endif

/* 0 once ready; any number of descriptors (the sets are as wide as select allows). */
int selectInit(int descriptors);
/* Registers the task-delete hook that drops the registrations of a task deleted in select. */
int selTaskDeleteHookAdd(void);
void selTaskDeleteHook(int taskId);

/* width: descriptors 0 to width - 1 are looked at (0 to 2048). The exception set is
 * cleared. A null time-out waits for ever. Returns the number of ready bits, 0 on time-out,
 * or -1 with errno: 22 for a bad width or time-out, 9 for a descriptor that is not open,
 * or the error of the descriptor's select control. */
int select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);

/* Wakes the select the node belongs to for the node's descriptor and direction; a node of a
 * select that has ended is ignored. May be called from any task, with or without the task
 * lock. */
void selWakeup(SEL_WAKEUP_NODE *node);
int selWakeupType(const SEL_WAKEUP_NODE *node);
/* Makes the select of the node watch a host descriptor for the node's direction; for the
 * select control of host-backed descriptors. 0, or -1 with errno 22 for a stale node. */
int selHostFdWatch(const SEL_WAKEUP_NODE *node, int hostFd);
/* As selHostFdWatch, for a registration that may be kept for the task's next selects. */
int selHostFdKeep(const SEL_WAKEUP_NODE *node, int hostFd);

/* Counts since the process began, of every task: SEL_FIOSELECT and SEL_FIOUNSELECT calls
 * made, host watches used again without them, waits that gave up the processor, select calls,
 * and wake-ups that another task's selWakeup sent to a select (one made ready by its own
 * registration, which never waits then, sends none). */
typedef struct SelStats {
    unsigned registrations;
    unsigned unregistrations;
    unsigned keptWatches;
    unsigned waits;
    unsigned calls;
    unsigned wakeups;
} SelStats;
void selStatsGet(SelStats *out);
/* The same, of the calling task's selects only. */
void selTaskStatsGet(SelStats *out);

#ifdef __cplusplus
}
#endif
#endif
