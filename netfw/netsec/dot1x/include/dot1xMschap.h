/* MS-CHAP and MS-CHAPv2 (the functions of RFC 2759 and RFC 2433 of the same names) and the MPPE
 * key derivation of RFC 3079, for PEAP's inner exchange and LEAP. Passwords are UTF-16LE bytes
 * (doxWidenPassword); lengths are byte counts. The functions return 0, or -1 when the crypto
 * library refuses (MD4 and DES come from its legacy provider). */
#ifndef DOT1X_MSCHAP_H
#define DOT1X_MSCHAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the crypto library's legacy provider (MD4, DES, RC4) beside the default one: 0 or -1. */
int doxLoadLegacyCrypto(void);
/* The stored password (UTF-8, at most 130 bytes) as UTF-16LE into out (size bytes): its
 * length in bytes, or -1 for an empty password, text that is not UTF-8 or too small a buffer. */
int doxWidenPassword(const char *password, int length, uint8_t *out, int size);
/* The user name of an identity without its domain: after a leading backslash, or after the
 * first backslash that is not the last character; else the whole identity. */
const char *getUserId(const char *identity, int *length);

int NtPasswordHash(const uint8_t *password, int length, uint8_t hash[16]);
int HashNtPasswordHash(const uint8_t hash[16], uint8_t hashHash[16]);
int ChallengeHash(const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16], const char *userName,
                  int userNameLength, uint8_t challenge[8]);
int ChallengeResponse(const uint8_t challenge[8], const uint8_t hash[16], uint8_t response[24]);
int NtChallengeResponse(const uint8_t challenge[8], const uint8_t *password, int length, uint8_t response[24]);
int GenerateNtResponse(const uint8_t authenticatorChallenge[16], const uint8_t peerChallenge[16], const char *userName,
                       int userNameLength, const uint8_t *password, int passwordLength, uint8_t response[24]);
/* "S=" and 40 upper-case hexadecimal digits, NUL-terminated (43 bytes). */
int GenerateAuthenticatorResponse(const uint8_t *password, int passwordLength, const uint8_t ntResponse[24],
                                  const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16],
                                  const char *userName, int userNameLength, char response[43]);
/* *ok := 1 when the 42 characters received equal the expected response, else 0. */
int CheckAuthenticatorResponse(const uint8_t *password, int passwordLength, const uint8_t ntResponse[24],
                               const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16],
                               const char *userName, int userNameLength, const char *received, int *ok);
int GetMasterKey(const uint8_t hashHash[16], const uint8_t ntResponse[24], uint8_t masterKey[16]);
/* The first length bytes (at most 20) of the send or receive start key. */
int GetAsymmetricStartKey(const uint8_t masterKey[16], uint8_t *key, int length, int isSend, int isServer);

#ifdef __cplusplus
}
#endif
#endif
