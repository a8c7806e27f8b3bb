// For tests of the data manager's encryption over the security services' stand-in
// (netfw_security_standin_probe).
#ifndef SEC_UTILS_STAND_IN_PROBE_H
#define SEC_UTILS_STAND_IN_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current data key; 0, or -1 without keys. */
int secUtilsStandInCurrentKey(unsigned char key[32]);
/* Forgets the keys (the next encryption fails until secUtilsCryptoInit). */
void secUtilsStandInForget(void);
/* The first start's identity certificate and key: 1 made, 0 one is kept, -1 failed. */
int secUtilsStandInMakeIdentity(void);
/* Users of the shared TLS library. */
int zvSslUseCount(void);
/* With broken set every encryption fails. */
void secUtilsStandInBreak(int broken);

#ifdef __cplusplus
}
#endif
#endif
