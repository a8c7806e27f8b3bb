/* RARP configuration: the requests of "tRarpCfg" through "/dev/rarp" on a growing interval and
 * the reply read by "tRarpRd", saved as the RARP configurator's address and server. */
#ifndef RARP_LIB_H
#define RARP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The current interval in seconds. */
extern uint16_t rarp_tmo_val;

/* 0 when a run started or RARP is not allowed; -1 otherwise, at once while a run is in
 * progress. Waits while a stopped run still holds the start/stop lock (it releases it within
 * about a second). */
int tcpRevarpStart(void);
int tcpRevarpStop(void);
int tcpRevarpTmo(void);
int tcpRevarpReader(void);
int rarpModuleTest(void);

/* The schedule: the interval after one of interval seconds (30 s steps for "Not configured"
 * and "Default IP", doubled for the others, 300 from 201 on, plus random & 1), and the ticks
 * added to an armed interval, (r - 4 * (r / 100)) mod 8. */
uint16_t rarpNextInterval(uint16_t interval, uint32_t method, uint32_t random);
uint32_t rarpExtraTicks(uint32_t random);

#ifdef __cplusplus
}
#endif
#endif
