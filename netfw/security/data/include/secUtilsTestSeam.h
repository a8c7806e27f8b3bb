// What the data library lets its test hooks (netfw_security_data_testhooks) and the secure
// storage reach; nothing else of the card calls it.
#ifndef SEC_UTILS_TEST_SEAM_H
#define SEC_UTILS_TEST_SEAM_H

// Every encryption fails while set (a test's fault).
extern bool g_secUtilsBroken;
// Called by secUtilsCryptoInit when the medium holds no seed; null on the card.
extern int (*g_secUtilsNoStore)(void);

// 0 current key, 1 previous, 2 and 3 those of the earlier seed page. 0 and the key, or -1.
int secUtilsKeyCopy(int which, unsigned char *key);
void secUtilsKeysForget(void);

#endif
