/* The security services' data encryption as the data manager uses it for its persistence
 * image: AES-256 in CBC mode with PKCS#7 padding and a zero IV under the storage key that the
 * secure storage's seed yields. */
#ifndef SEC_UTILS_DATA_H
#define SEC_UTILS_DATA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Derives the current and the previous key from the secure storage's seed (its spare copy
 * when the store itself is damaged, the seed page of earlier firmware too); 0, also when the
 * medium holds no seed yet (then there are no keys), or -1 when it cannot be read. */
int secUtilsCryptoInit(void);
/* 0 and the ciphertext length in *outLength, or -1 (also for a length of 65536 or more). The
 * output must hold length + 16 bytes, for both directions. */
int secUtils_encryptData(const unsigned char *plain, unsigned char *out, int length, int *outLength);
/* With the current key, then the previous one, then those of earlier firmware; 0 or -1. */
int secUtils_decryptData(const unsigned char *cipher, unsigned char *out, int length, int *outLength);
/* The same, but a key's result counts only when check (plain, length, context) answers 1: a
 * wrong key passes the padding about once in 256. */
typedef int (*SecUtilsPlainCheck)(const unsigned char *plain, int length, void *context);
int secUtils_decryptDataChecked(const unsigned char *cipher, unsigned char *out, int length, int *outLength,
                                SecUtilsPlainCheck check, void *context);

#ifdef __cplusplus
}
#endif
#endif
