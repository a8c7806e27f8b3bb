// Test-only hooks of the data library (secUtilsTestHooks.h).
#include "secUtilsTestHooks.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "iosLib.h"
#include "secStoreImage.h"
#include "secUtilsTestSeam.h"

namespace {

// A new store with empty items: seed, records, sealed under the seed's key.
int newStore()
{
    // One block holds two images: the clear one in the first half and the sealed one, which alone
    // is written out, in the second.
    unsigned char *copy = (unsigned char *)calloc(2, SEC_STORE_LENGTH);
    if (copy == nullptr)
        return -1;
    unsigned char *out = copy + SEC_STORE_LENGTH;
    // 13 bytes take the terminator along with the 12 characters.
    memcpy(copy, "SECSTORE_1.1", 13);
    int rc = secUtils_initSeedKey(copy + SEC_STORE_SEED_AT, 0);
    if (rc == 0)
        rc = secUtils_generateAesKey(copy + SEC_STORE_SEED_AT, 1);
    unsigned char *area = copy + SEC_STORE_BODY_AT;
    int at = 0;
    // Each record is tag, length 1 and one value byte left zero by calloc, so 9 bytes; after five,
    // at is 45.
    for (uint32_t tag = 1; tag <= 5; tag++) {
        uint32_t one = 1;
        memcpy(area + at, &tag, 4);
        memcpy(area + at + 4, &one, 4);
        at += 9;
    }
    // The closing record, tag 0, claims what remains behind its own 8-byte header: SEC_STORE_PLAIN
    // - 53 bytes.
    uint32_t zero = 0, left = (uint32_t)(SEC_STORE_PLAIN - at - 8);
    memcpy(area + at, &zero, 4);
    memcpy(area + at + 4, &left, 4);
    if (rc == 0)
        rc = secStoreSeal(copy, out);
    if (rc == 0 && remove("/sfs/security/storage") != 0 && errnoGet() != 2)
        rc = -1;
    int fd = rc == 0 ? open("/sfs/security/storage", 2, 0) : -1;
    // An earlier failure also arrives here as fd -1, so the result is only ever 0 or -1.
    if (fd < 0 || write(fd, out, SEC_STORE_LENGTH) != SEC_STORE_LENGTH)
        rc = -1;
    if (fd >= 0)
        close(fd);
    // The first half still holds the seed in clear, so it is wiped before the free.
    OPENSSL_cleanse(copy, 2 * SEC_STORE_LENGTH);
    free(copy);
    return rc;
}

} // namespace

extern "C" {

int secUtilsTestCurrentKey(unsigned char key[32]) { return secUtilsKeyCopy(0, key); }
void secUtilsTestForget(void) { secUtilsKeysForget(); }
void secUtilsTestBreak(int broken) { g_secUtilsBroken = broken != 0; }
void secUtilsTestAutoStore(int on) { g_secUtilsNoStore = on ? newStore : nullptr; }

} // extern "C"
