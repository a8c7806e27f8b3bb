/* The LPD server "mirllpd" on TCP port 515 (RFC 1179): its keys, its module entries and its
 * task. Queue look-ups, control-file rules and the bytes added to a job are lpdQueue.h and
 * lpdCtl.h. */
#ifndef LPD_SERVER_H
#define LPD_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the server's keys (package state, enable, turbo, banner, exit) and the counters it
 * writes when no other module has; 0 or the data manager's failure. */
int lpdVantorCreateKeys(void);
/* Registers the log module and allocates the server's records: 0, or 0x80000000. */
int lpd_init(void);
/* Starts the task "mirllpd" (priority 70, 8192 bytes of stack): 0, or 0x80000000. */
int lpd_activate(void);
int lpdMainModTest(void);
int lpdMainGetModId(void);
/* The module entries of the start-up tables. */
int lpd_init_vantor(void);
int lpd_activate_vantor(void);

#ifdef __cplusplus
}
#endif

#endif
