/* The cloud connector's data-store keys (group 0x60), the table of cloud stacks and the
 * credentials the cloud issues, kept enciphered. */
#ifndef PELLOR_KEYS_H
#define PELLOR_KEYS_H

#include <stdint.h>

/* One slot of cKeyPellorEncKeys: the AES-256-CBC ciphertext (IV of zero bytes) of a 256-byte
 * block (the credential text and zero bytes), 272 bytes with its padding, then zero bytes. */
#define PELLOR_CRED_BLOCK 256u
#define PELLOR_CRED_CIPHER 272u
#define PELLOR_CRED_SLOT 288u
#define PELLOR_CACERT_SIZE 16347u
#define PELLOR_CACERT_COUNT 28u
#define PELLOR_STRING_MAX 256u
#define AES256_BLOCK_SIZE 32

/* One row of the cloud stack table. */
struct offRampStack {
    const char *name;
    const char *description;
    const char *registrationUrl;
    const char *schemaNamespace;
    const char *schemaVersion;
    const char *apiVersion;
    const char *sipRootUrl;
    int registrationCertValidation;
    int sipCertValidation;
    int developmentCredential;
};

constexpr int offRampStackCount = 8;
extern offRampStack offRampStacks[offRampStackCount];

/* Creates the keys in table order; the first failure stops (logged); the result of the last
 * creation. */
int PellorCreateKeys(void);

int Pellor_validateUint32(uint32_t key, const void *value, uint32_t length);
int Pellor_validateString(uint32_t key, const void *value, uint32_t length);
int Pellor_validateStruct(uint32_t key, const void *value, uint32_t length);
int Pellor_getIndexed(void *context, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int Pellor_setIndexed(void *context, const void *value, uint32_t key, uint32_t size, uint32_t index);
/* The registration credential (cKeyPellorCloudServerRegKey): the development credential or
 * the device's own, as the active stack says; the stored value is never returned. */
int Pellor_getString(void *context, void *buffer, uint32_t key, uint32_t size, uint32_t index);
/* The printer id and key: enciphered into their slot of cKeyPellorEncKeys, deciphered on
 * read. A slot that cannot be deciphered reads as a failure (errno 0x3130015). */
int PellorMgrSetEncryptedKey(void *context, const void *value, uint32_t key, uint32_t size, uint32_t index);
int PellorMgrGetEncryptedKey(void *context, void *buffer, uint32_t key, uint32_t size, uint32_t index);
/* The 32-byte credential key from the security services' key store; 0, or the failing
 * step's code (-1 for a size other than 32). */
int PellorMgrGetAES256Key(unsigned char *buffer, int size);

/* Switches the active settings to the stack cKeyPellorOfframpServerIndx names; 0. */
int PellorMgrActvStack(void);
int setUseDevCredential(int flag);
int setCloudServerAddr(const char *url);
/* The stack's development credential flag as the active settings hold it (the record's, or
 * the selected row's before the record exists). */
int pellorActiveDevCredential(void);

/* Display texts of the manager's codes ("Unknown" outside each list). */
const char *PellorGetBooleanValDmStr(uint32_t code);
const char *PellorGetWebServiceStatusDmStr(uint32_t code);
const char *PellorGetConnectionStatusDmStr(uint32_t code);
const char *PellorGetStateDmStr(uint32_t code);
const char *PellorGetLastErrorDmStr(uint32_t code);
const char *PellorGetCommandDmStr(uint32_t code);

/* Test hook: forget that the credential slots' first sets happened (as at a start). */
void pellorCredentialFirstSetReset(void);

#endif
