/* The socket offload: what the rest of the card calls of it. */
#ifndef XIP2_LIB_H
#define XIP2_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the socket-offload task "tXip2Task"; 0, or -1. */
int xip2TaskStart(void);

/* Low power, for the power management: xipSleep asks the offload whether it may sleep and
 * answers 1 when it vetoes, else 0 (also when no offload task runs); without a veto the
 * offload stands still until xipResume. */
int xipSleep(void);
void xipResume(void);

#ifdef __cplusplus
}
#endif
#endif
