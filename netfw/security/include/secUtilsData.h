/* The security services' data encryption as the data manager uses it for its persistence
 * image: AES-256 in CBC mode with PKCS#7 padding under the current data key. */
#ifndef SEC_UTILS_DATA_H
#define SEC_UTILS_DATA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the current and the previous data key; 0, or -1 when the key material cannot be
 * read or a key cannot be made. */
int secUtilsCryptoInit(void);
/* 0 and the ciphertext length in *outLength, or -1 (also for a length of 65536 or more). The
 * output must hold length + 16 bytes, for both directions. */
int secUtils_encryptData(const unsigned char *plain, unsigned char *out, int length, int *outLength);
/* With the current key, then once more with the previous one; 0 or -1. */
int secUtils_decryptData(const unsigned char *cipher, unsigned char *out, int length, int *outLength);

#ifdef __cplusplus
}
#endif
#endif
