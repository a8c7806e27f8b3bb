/* Test-only hooks of the security services' data library (netfw_security_data_testhooks), for
 * tests of the data manager that run without the security module. */
#ifndef SEC_UTILS_TEST_HOOKS_H
#define SEC_UTILS_TEST_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The current storage key; 0, or -1 without keys. */
int secUtilsTestCurrentKey(unsigned char key[32]);
/* Forgets the keys (encryption fails until secUtilsCryptoInit). */
void secUtilsTestForget(void);
/* With broken set every encryption fails. */
void secUtilsTestBreak(int broken);
/* With on set, secUtilsCryptoInit writes a new empty store when the medium holds none (as the
 * security module's start would) and takes its keys. */
void secUtilsTestAutoStore(int on);

#ifdef __cplusplus
}
#endif
#endif
