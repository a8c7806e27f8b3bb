/*
 * The raw TCP print server: one listener on port 9100 + i for each printer port i and up to
 * two configured extra ports; each accepted connection is one job, copied into a job stream
 * to the printer. One task ("mirlp9100") serves every port from one select loop.
 */
#ifndef P9100_H
#define P9100_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of a listener record. */
#define P9100_CHAIN_HELD 0x0001u
#define P9100_EOJ_DUE 0x0002u
#define P9100_CHAIN_EMPTY 0x0004u
#define P9100_CONNECTED 0x0010u
#define P9100_BC_HELD 0x0020u
#define P9100_BC_EMPTY 0x0040u
#define P9100_STREAM_OPEN 0x0100u
#define P9100_LISTENING 0x0200u
#define P9100_AWAIT_END 0x0800u
#define P9100_TIMER_RUNNING 0x1000u
#define P9100_TIMEOUT_SUSPENDED 0x2000u
#define P9100_CLIENT_DONE 0x8000u

/* Server state word. */
#define P9100_STATE_RESTART 0x0400u
#define P9100_STATE_EXIT 0x4000u
/* A restart waits until no job is under way (a stack came up). */
#define P9100_STATE_RESTART_IDLE 0x0800u

int p9100VantorCreateKeys(void);
int p9100Init(void);
int p9100Actv(void);
int vantor_p9100init(void);
int vantor_p9100actv(void);
int p9100Main(void);
int p9100ModuleTest(void);
/* Validation of the server's keys (the data manager's refusal is -1). */
int p9100ValidateKeys(uint32_t key, const void *value, uint32_t length);
/* The server state word. */
uint32_t p9100State(void);

#ifdef __cplusplus
}
#endif

#endif
