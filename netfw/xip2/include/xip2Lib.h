/* The socket offload: what the rest of the card calls of it. */
#ifndef XIP2_LIB_H
#define XIP2_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the socket-offload task "tXip2Task"; 0, or -1. */
int xip2TaskStart(void);

#ifdef __cplusplus
}
#endif
#endif
