/*
 * Host-lock sections of the RTOS support libraries (a memory partition's, a network pool's, the
 * MUX's lock held): a task is never stopped or ended inside one. The libraries keep a count of
 * the sections the calling thread is in; the host thread layer's stop and wake-up handlers ask
 * it, and a stop or an end that finds the thread inside a section marks itself with
 * rtosHeldDefer and takes effect through the leave hook as the thread leaves its last section.
 * The count and the mark are the calling thread's own; both calls are async-signal-safe.
 */
#ifndef RTOS_HELD_H
#define RTOS_HELD_H

#ifdef __cplusplus
extern "C" {
#endif

/* A section of a library of its own, around its own host lock (they nest). */
void rtosHeldEnter(void);
void rtosHeldLeave(void);
/* The sections the calling thread is in (0 outside). */
int rtosHeldDepth(void);
/* From a signal handler inside a section: the leave hook runs as the thread leaves its last. */
void rtosHeldDefer(void);
/* The routine run on leaving the last section after a rtosHeldDefer (null: none). */
void rtosHeldLeaveHookSet(void (*hook)(void));

#ifdef __cplusplus
}
#endif
#endif
