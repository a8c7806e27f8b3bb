/*
 * The network status reporter: the task "tCTMD" writes the card's protocol table into the
 * printer (PML 1.6.1, the card's count of mapped print channels, and one row of 1.6.3.1 for
 * each protocol the firmware has: protocol number, state 3 enabled or 4 disabled, 1, column 6,
 * text), then rewrites a state whenever its key changes. Every write is one PML set on its own
 * descriptor of the request channel, retried once.
 */
#ifndef PML_STATUS_H
#define PML_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the agent's own objects (the communities, the system contact and location, the
 * trap destination table cKeyTrapDestTableWithPml and its count cKeyTrapDestNum, the authentication-trap switch
 * cKeySnmpEnableAuthenTraps) and starts the agent task "tCTMD"; 0, or -1. */
int CTM(void);
/* CTM spawns "tCTMD" with the body CTMBody(0). */
int CTMBody(int channel);
/* One set of the object at `index` (0: 1.6.1; 1 to 6: the columns 2 to 7 of 1.6.3.1), its first
 * idLength components, with `instance` appended when it is not 0: 0, or -1. */
int ctmSet(int channel, int index, uint32_t instance, int idLength, int type, const void *value, int valueLength);
int setInt(int channel, int index, uint32_t instance, int idLength, int type, uint32_t number, int valueLength);
int setString(int channel, int index, uint32_t instance, int idLength, int type, const char *text, int length);
/* The state a key's value reports: 3 when it was read (readResult >= 0) and is 1 (for
 * cKeyTcpAppIPPCtrl 1 to 3), else 4. */
int stateCheck(int readResult, uint32_t value, uint32_t *state, uint32_t key);
int novellChannelInfo(int channel);
/* Blocks until cKeyBpState is 4 (0), or until ctmStop (-1). */
int checkBpState(void);
int registerNotification(int fd, uint32_t key, const char *name);

/* Host: ends the task's loops (tests); whether its body runs; whether the start-up rows are
 * written. */
void ctmStop(void);
int ctmRunning(void);
int ctmStarted(void);

#ifdef __cplusplus
}
#endif
#endif
