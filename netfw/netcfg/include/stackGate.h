/* The stack's gate on TCP and UDP user requests: traffic of a protocol the configuration has
 * not raised is refused. */
#ifndef STACK_GATE_H
#define STACK_GATE_H

#include "sockLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the socket s may go on with its request, else RTOS_EAFNOSUPPORT (47). By the socket's
 * family: IPv4 goes on while the stack's IPv4 state is up; while it is down, a socket with
 * both a local and a foreign address goes on only when both are 127.0.0.1, any other with a
 * destination (may be null) only when that is 127.0.0.1. IPv6 goes on while the IPv6 state
 * is up. Any other family is refused. */
int zv_check_stack_state(int s, const struct rtos_sockaddr *destination);
/* Puts the gate on the stack's TCP and UDP user requests. */
void zvStackGateInstall(void);

#ifdef __cplusplus
}
#endif
#endif
