/* The administrator password at rest (object 0x98011020): its hooks encrypt it into 0x90014012
 * under an AES-256 key derived from the intermediate key 0x90014011 and the device's hardware
 * address and part number. The hooks run under the data manager's lock. */
#ifndef SEC_PASSWORD_H
#define SEC_PASSWORD_H

#include <stdint.h>

/* The longest administrator password. */
#define SEC_PASSWORD_MAX 16u

#ifdef __cplusplus
extern "C" {
#endif

/* The object's hooks. The first call of either is the object's creation: it stores nothing
 * (a clear value of an older image is encrypted once when no password is stored yet). A
 * failure is -1 with errno 0x3130015 (a refused value). */
int setEncryptedPassword(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int getEncryptedPassword(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);

/* Creates the password object (0x98011020, 16 characters) with the hooks; its values keep
 * no copy in the persistence image. 0, or -1. */
int createPasswordObject(void);
/* Encrypts and stores a password of at most 16 bytes: 0, the failing data-manager call's
 * negative result, or -1 (cipher, length, a refused key). */
int eplPasswordSet(const char *password, uint32_t length);
/* Decrypts the stored password into buffer (17 bytes), its length into *length (0: none). */
int eplPasswordGet(char *buffer, uint32_t *length);
/* A new 64-byte intermediate key: 0, or -1 when the random generator fails. */
int eplGenerateIntKey(unsigned char *out);
/* The 32-byte AES key of an intermediate key and the device data: 0, or the failed read's
 * negative result. */
int eplGenerateAesKey(const unsigned char *intKey, unsigned char *out);
/* -1 when the key's first four bytes are all 0x00 or all 0x01, else 0. */
int eplValidateKey(const unsigned char *key);
unsigned char xor_(unsigned char a, unsigned char b);
/* The value of 0x08012013 (a TFTP configuration download runs), 0 when it cannot be read. */
int secUtilIsTftpInProgress(void);

#ifdef __cplusplus
}
#endif
#endif
