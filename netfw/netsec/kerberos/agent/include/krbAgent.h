/* The Kerberos agent "mirlKerberos": keeps the record and the two Kerberos files consistent,
 * and while an IPsec policy authenticates by Kerberos keeps the card's clock set by SNTP and a
 * ticket-granting ticket in "MEMORY:/krb/krb5cc", renewed five minutes before it ends. */
#ifndef KRB_AGENT_H
#define KRB_AGENT_H

#include <stdint.h>

#include "krbLib.h"

#ifdef __cplusplus
extern "C" {
#endif

int krbAppInit(void);
/* Starts the task and rebuilds the record from the stored files. */
int krbAppActv(void);
/* The validation run behind "Validate Kerberos Configuration": 0 (or the read result), or -1
 * with the failure bits in errno. */
int krbValidateConfiguration(void);
/* Kind 1 info, 2 warning, 3 error: syslog messages 61 to 63. */
void krbSyslogMessage(int kind, const char *context, const char *a1, const char *a2, const char *a3);
int krbAppModuleTest(void);

/* The agent's handling of one changed key, as its task does it (for the task and tests);
 * -1 when the task would end. */
int krbHandleChange(uint32_t key);
/* The SNTP synchronisation and the ticket renewal, as the timers run them. */
void krbAppSntpTimeSync(void);
void krbAppTgtTimeSync(void);
void krbAppStopServices(void);

/* The schedules' state, for the configuration pages and tests. */
typedef struct KrbSchedule {
    uint32_t timeSyncInterval, lastTimeSync, timeSyncCount, isTimeSyncSuccess;
    uint32_t kinitInterval, lastKinit, kinitCount, isKinitSuccess, isKinitStarted;
} KrbSchedule;
void krbGetSchedule(KrbSchedule *out);

#ifdef __cplusplus
}
#endif
#endif
