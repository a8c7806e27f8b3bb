// The secure storage (secStore.h): the decrypted copy in memory, the records of the five
// items, the start that reads, restores, converts or builds the store, and the rewrite that
// goes through the spare sector so that a cut leaves the old or the new store on the medium.
#include "secStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include <openssl/crypto.h>

#include "dmKeys0C.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "secUtilsData.h"
#include "secUtilsTestSeam.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "sysFlash.h"
#include "vslBytes.h"
#include "vslSemLib.h"

namespace {

const char kStorage[] = "/sfs/security/storage";
const char kTag10[13] = "SECSTORE_1.0";
const char kTag11[13] = "SECSTORE_1.1";
const char kOldPageTag[16] = "DMKEY-STANDIN1";
// The identity that firmware before the secure storage kept in files of its own.
const char kOldCertificate[] = "/sfs/idcert.der";
const char kOldKey[] = "/sfs/idkey.enc";
constexpr int L = SEC_STORE_LENGTH;
constexpr int kArea = SEC_STORE_PLAIN; // record bytes
constexpr uint32_t kDeviceCounters[8] = {mirlKeyIfCounter201, mirlKeyIfCounter202, mirlKeyIfCounter203,
                                         mirlKeyIfCounter204, mirlKeyIfCounter301, mirlKeyIfCounter302,
                                         mirlKeyIfCounter303, mirlKeyIfCounter304};

unsigned char *g_copy; // L bytes: the first 81 of the file and the decrypted record area
bool g_inited;

void log(int level, const char *text) { lmcLog(level, 0x60030000u | __LINE__, __FILE__, __LINE__, 0x60, 0, 0, text); }

struct Guard {
    Guard() { semTake(secStoreSem, -1); }
    ~Guard() { semGive(secStoreSem); }
};

bool crcMatches(const unsigned char *image)
{
    return secStoreCrc(image + SEC_STORE_SEED_AT, L - SEC_STORE_SEED_AT) == getLe32(image + SEC_STORE_CRC_AT);
}

int walkCheck(const unsigned char *plain, int length, void *)
{
    return length == kArea && secStoreRecordsWalk(plain, length) ? 1 : 0;
}

int removeStore() { return remove(kStorage) == 0 || errnoGet() == 2 ? 0 : -1; }

int writeStoreFile(const unsigned char *image)
{
    if (removeStore() != 0)
        return -1;
    int fd = open(kStorage, O_RDWR, 0);
    if (fd < 0)
        return -1;
    int n = (int)write(fd, image, L);
    close(fd);
    return n == L ? 0 : -1;
}

bool spareIntact()
{
    static unsigned char spare[L];
    bool intact = secStoreReadImage(1, spare) == 0 && secStoreImageIntact(spare);
    OPENSSL_cleanse(spare, sizeof spare);
    return intact;
}

// The medium's rewrite: the spare first, then the store, then the spare erased again. A cut
// at any point leaves one intact copy, the old or the new.
int writeMedium(const unsigned char *image)
{
    if (sysFLASHSectorErase(SEC_STORE_SPARE) != 0 || sysFLASHWrite(SEC_STORE_SPARE, image, L) != 0) {
        log(8, "Failed to write the spare copy of the security storage.");
        return -1;
    }
    static unsigned char back[L];
    bool same = sysFLASHRead(SEC_STORE_SPARE, back, L) == 0 && memcmp(back, image, L) == 0;
    OPENSSL_cleanse(back, sizeof back);
    if (!same) {
        log(8, "Failed to write the spare copy of the security storage.");
        return -1;
    }
    if (writeStoreFile(image) != 0) {
        log(8, "Failed to open security storage for writing.");
        return -1;
    }
    sysFLASHSectorErase(SEC_STORE_SPARE);
    return 0;
}

// Seals the copy and writes it; 0, or -1 with the medium as it was (or restorable).
int sealAndWrite(const unsigned char *copy)
{
    unsigned char *out = (unsigned char *)malloc(L);
    if (out == nullptr) {
        log(8, "malloc failed.");
        return -1;
    }
    int rc = secStoreSeal(copy, out);
    if (rc != 0)
        log(8, "Encrypted content length not matching.");
    else
        rc = writeMedium(out);
    free(out);
    return rc;
}

// Decrypts an intact image into copy (header and records); 0, 1 when a key other than the
// current one opened it, or -1.
int openImage(const unsigned char *image, unsigned char *copy)
{
    memset(copy, 0, L);
    memcpy(copy, image, SEC_STORE_BODY_AT);
    unsigned char current[32];
    int n = 0;
    if (secUtils_decryptDataChecked(image + SEC_STORE_BODY_AT, copy + SEC_STORE_BODY_AT, SEC_STORE_CIPHER, &n,
                                    walkCheck, nullptr) != 0 ||
        n != kArea)
        return -1;
    // Which key: encrypt a block again under the current key and compare.
    int m = 0;
    unsigned char again[SEC_STORE_CIPHER + 16];
    bool fresh = secUtilsKeyCopy(0, current) == 0 &&
                 secUtils_encryptData(copy + SEC_STORE_BODY_AT, again, kArea, &m) == 0 && m == SEC_STORE_CIPHER &&
                 memcmp(again, image + SEC_STORE_BODY_AT, SEC_STORE_CIPHER) == 0;
    OPENSSL_cleanse(current, sizeof current);
    OPENSSL_cleanse(again, sizeof again);
    return fresh ? 0 : 1;
}

int readItem(uint32_t key, uint32_t size, unsigned char *buffer)
{
    memset(buffer, 0, SEC_ITEM_MAX);
    int present = secUtils_verifyItemExists(key, size);
    if (present < 0)
        return -1;
    if (present == 0)
        return 0;
    uint32_t n = 0;
    if (dmGetLength(key, &n, 0) != 0 || n > size)
        n = size;
    if (dmGetUniCode(key, buffer, size, 0) < 0)
        return -1;
    return (int)n;
}

// A private key in DER: one SEQUENCE whose length covers the bytes exactly. What a wrong key
// decrypts passes the padding check now and then; it is no key.
int derWhole(const unsigned char *p, int n, void *)
{
    if (n < 2 || p[0] != 0x30)
        return 0;
    int head = 2;
    long length = p[1];
    if (p[1] & 0x80) {
        int bytes = p[1] & 0x7F;
        if (bytes < 1 || bytes > 3 || n < 2 + bytes)
            return 0;
        length = 0;
        for (int k = 0; k < bytes; k++)
            length = length << 8 | p[2 + k];
        head += bytes;
    }
    return head + length == n ? 1 : 0;
}

// An item that firmware before the store kept in a file (the key encrypted); its length or 0.
int readOldFile(const char *path, bool sealed, unsigned char *buffer)
{
    static unsigned char raw[SEC_ITEM_MAX + 16];
    int fd = open(path, O_RDONLY, 0);
    if (fd < 0)
        return 0;
    int n = (int)read(fd, raw, sizeof raw);
    close(fd);
    int length = 0;
    if (n > 0 && !sealed && n <= (int)SEC_ITEM_MAX) {
        memcpy(buffer, raw, n);
        length = n;
    } else if (n > 0 && sealed && n <= (int)SEC_ITEM_MAX) {
        if (secUtils_decryptDataChecked(raw, buffer, n, &length, derWhole, nullptr) != 0 || length > (int)SEC_ITEM_MAX)
            length = 0;
    }
    OPENSSL_cleanse(raw, sizeof raw);
    return length;
}

// The records of a new store from the legacy objects (and files), into the copy's area.
int buildRecords(unsigned char *area, bool oldFiles)
{
    struct Source {
        uint32_t key, size;
    };
    static const Source sources[5] = {{mirlKeySSLLegacyNewKeys, 2048},
                                      {mirlKeySSLNewCertificate, SEC_ITEM_MAX},
                                      {mirlKeySSLLegacyKeys, 2048},
                                      {mirlKeySSLLegacyCertificate, 3584},
                                      {mirlKeyTLSLegacyCACertificate, 3584}};
    unsigned char *buffer = (unsigned char *)malloc(SEC_ITEM_MAX);
    memset(area, 0, L - SEC_STORE_BODY_AT);
    int at = 0, used = 0;
    for (int tag = 1; tag <= 5; tag++) {
        int n = 0;
        if (buffer != nullptr) {
            n = readItem(sources[tag - 1].key, sources[tag - 1].size, buffer);
            if (n < 0) {
                free(buffer);
                return -1;
            }
            if (n == 0 && oldFiles && tag == 3)
                n = readOldFile(kOldKey, true, buffer);
            if (n == 0 && oldFiles && tag == 4)
                n = readOldFile(kOldCertificate, false, buffer);
        }
        if (n < 2 || buffer[0] == 0)
            n = 0;
        putLe32(area + at, (uint32_t)tag);
        putLe32(area + at + 4, n == 0 ? 1u : (uint32_t)n);
        if (n > 0)
            memcpy(area + at + 8, buffer, n);
        at += 8 + (n == 0 ? 1 : n);
        used += n == 0 ? 1 : n;
    }
    if (buffer != nullptr) {
        OPENSSL_cleanse(buffer, SEC_ITEM_MAX);
        free(buffer);
    } else {
        log(8, "malloc failed.");
    }
    putLe32(area + at, 0);
    putLe32(area + at + 4, (uint32_t)(kArea - at - 8));
    return 0;
}

uint32_t deviceCounters()
{
    uint32_t sum = 0;
    for (uint32_t key : kDeviceCounters) {
        uint32_t v = 0;
        if (dmGetUint32(key, &v, 0) >= 0)
            sum += v;
    }
    return sum;
}

// A new seed in the copy (or the given one kept), and the current key from it.
int seedCopy(const unsigned char *keep)
{
    unsigned char seed[SEC_STORE_SEED_SIZE];
    if (keep != nullptr)
        memcpy(seed, keep, sizeof seed);
    else if (secUtils_initSeedKey(seed, deviceCounters()) != 0)
        return -1;
    int rc = secUtils_generateAesKey(seed, 1);
    memcpy(g_copy + SEC_STORE_SEED_AT, seed, sizeof seed);
    OPENSSL_cleanse(seed, sizeof seed);
    return rc;
}

void removeLegacy()
{
    for (uint32_t key :
         {mirlKeySSLLegacyNewKeys, mirlKeySSLLegacyKeys, mirlKeySSLLegacyCertificate, mirlKeyTLSLegacyCACertificate})
        dmDestroy(key);
}

int startFailed(int fd)
{
    if (fd >= 0)
        close(fd);
    if (g_copy != nullptr) {
        OPENSSL_cleanse(g_copy, L);
        free(g_copy);
        g_copy = nullptr;
    }
    secUtilsKeyReset();
    // The medium is left as it is: its seed keys every setting of the card.
    log(16, "Security storage initialization failed.");
    return -1;
}

} // namespace

extern "C" {

int secStoreIsInited(void) { return g_inited ? 1 : 0; }

void secStoreForget(void)
{
    g_inited = false;
    if (g_copy != nullptr) {
        OPENSSL_cleanse(g_copy, L);
        free(g_copy);
        g_copy = nullptr;
    }
}

int getSecStoreTagFromDMKey(uint32_t key)
{
    switch (key) {
    case mirlKeySSLNewKeys: return 1;
    case mirlKeySSLNewCertificate: return 2;
    case mirlKeySSLKeys: return 3;
    case mirlKeySSLCertificate: return 4;
    case mirlKeyTLSTrustedCACertificate: return 5;
    default: return -1;
    }
}

int getSecStoreDataObject(int tag, unsigned char **data)
{
    if (data != nullptr)
        *data = nullptr;
    if (tag < 0)
        return 0;
    Guard hold;
    if (!g_inited || g_copy == nullptr || tag > 5 || data == nullptr)
        return -1;
    int at = secStoreFindRecord(g_copy + SEC_STORE_BODY_AT, tag);
    if (at < 0)
        return -1;
    unsigned char *p = g_copy + SEC_STORE_BODY_AT + at;
    uint32_t n = getLe32(p + 4);
    *data = p + 8;
    return n == 1 && p[8] == 0 ? 0 : (int)n;
}

int getSecStoreLenLeft(int tag)
{
    Guard hold;
    unsigned char *d;
    int current = getSecStoreDataObject(tag, &d);
    int free = getSecStoreDataObject(0, &d);
    if (current < 0 || free < 0)
        return -1;
    return free + (current == 0 ? 1 : current);
}

int setSecStoreDataObject(int tag, int length, unsigned char *data)
{
    if (tag < 1 || tag > 5 || length < 0 || (length > 0 && data == nullptr))
        return -1;
    Guard hold;
    if (!g_inited || g_copy == nullptr)
        return -1;
    unsigned char zero = 0;
    const unsigned char *value = data;
    int n = length;
    if (n < 2 || data[0] == 0) {
        value = &zero; // the caller's value is left as it is (it may be constant)
        n = 1;
    }
    unsigned char *area = g_copy + SEC_STORE_BODY_AT;
    int at = secStoreFindRecord(area, tag), freeAt = secStoreFindRecord(area, 0);
    if (at < 0 || freeAt < 0)
        return -1;
    int c = (int)getLe32(area + at + 4);
    int f = (int)getLe32(area + freeAt + 4);
    if (n == c && memcmp(area + at + 8, value, n) == 0)
        return 0; // unchanged: nothing to write
    if (n > c && f < n - c)
        return -1; // full: nothing changes
    static unsigned char before[L];
    memcpy(before, g_copy, L);
    int tail = freeAt + 8 - (at + 8 + c); // from the end of the old data to the free data
    if (n != c)
        memmove(area + at + 8 + n, area + at + 8 + c, tail);
    memcpy(area + at + 8, value, n);
    putLe32(area + at + 4, (uint32_t)n);
    int newFree = freeAt + (n - c);
    putLe32(area + newFree, 0);
    putLe32(area + newFree + 4, (uint32_t)(f - (n - c)));
    if (n < c)
        memset(area + newFree + 8, 0, c - n); // what the move left before the free data
    int rc = sealAndWrite(g_copy);
    if (rc != 0)
        memcpy(g_copy, before, L); // the medium keeps the old store, and so does the copy
    OPENSSL_cleanse(before, sizeof before);
    return rc;
}

int createSecStorage1_1(void)
{
    uint32_t address = 0, length = 0;
    if (dmGetUint32(mirlKeySecStorageAddress, &address, 0) < 0 ||
        dmGetUint32(mirlKeySecStorageLength, &length, 0) < 0 || length != (uint32_t)L)
        return -1;
    Guard hold;
    int fd = open(kStorage, O_RDWR, 0);
    if (fd < 0)
        return -1;
    close(fd);
    fd = -1;
    secStoreForget();
    g_copy = (unsigned char *)calloc(1, L);
    unsigned char *image = (unsigned char *)malloc(L);
    if (g_copy == nullptr || image == nullptr) {
        free(image);
        return startFailed(fd);
    }
    int rc = 0;
    bool write = false, keyChanged = false, oldFiles = false;
    if (secStoreReadImage(0, image) != 0) {
        free(image);
        return startFailed(fd);
    }
    int opened = -1;
    bool restored = false;
    if (secStoreImageIntact(image)) {
        opened = openImage(image, g_copy);
        if (opened < 0)
            log(8, "decryption failed, Header is 1.1.");
    } else {
        unsigned char *spare = (unsigned char *)malloc(L);
        if (spare != nullptr && secStoreReadImage(1, spare) == 0 && secStoreImageIntact(spare)) {
            // A rewrite was cut after the spare was written: the spare is the store.
            opened = openImage(spare, g_copy);
            restored = opened >= 0;
        }
        if (spare != nullptr) {
            OPENSSL_cleanse(spare, L);
            free(spare);
        }
    }
    if (opened >= 0) {
        write = restored || opened == 1;
        keyChanged = opened == 1;
        if (opened == 1 && secUtils_generateAesKey(g_copy + SEC_STORE_SEED_AT, 1) != 0)
            rc = -1;
        if (!write && spareIntact())
            sysFLASHSectorErase(SEC_STORE_SPARE); // the rewrite had ended
    } else if (memcmp(image, kTag10, 13) == 0 && crcMatches(image)) {
        // The 1.0 store: plain records from offset 17. Make room for the seed area.
        memcpy(g_copy, image, SEC_STORE_SEED_AT);
        memcpy(g_copy + SEC_STORE_BODY_AT, image + SEC_STORE_SEED_AT, L - SEC_STORE_BODY_AT);
        unsigned char *area = g_copy + SEC_STORE_BODY_AT;
        int at = 0;
        for (int tag = 1; tag <= 5 && rc == 0; tag++) {
            if ((int)getLe32(area + at) != tag || getLe32(area + at + 4) > (uint32_t)(kArea - at - 8)) {
                log(8, "Tags not same.");
                rc = -1;
            } else {
                at += 8 + (int)getLe32(area + at + 4);
            }
        }
        uint32_t f = rc == 0 ? getLe32(area + at + 4) : 0;
        if (rc == 0 && (getLe32(area + at) != 0 || f < 80 || at + 8 + (int)f - 80 != kArea)) {
            log(8, "Tags not same.");
            rc = -1;
        }
        if (rc == 0) {
            putLe32(area + at + 4, f - 80);
            memset(area + kArea, 0, L - SEC_STORE_BODY_AT - kArea);
            memcpy(g_copy, kTag11, 13);
            if (!secStoreRecordsWalk(area, kArea)) {
                log(8, "Tags not same.");
                rc = -1;
            }
        }
        if (rc == 0) {
            rc = seedCopy(nullptr);
            write = keyChanged = true;
        }
    } else {
        // No store: a new one from the legacy objects. The seed of an earlier seed page, or
        // of a damaged store, is kept: the data manager's image is encrypted under it.
        const unsigned char *keep = nullptr;
        if (memcmp(image, kOldPageTag, 16) == 0) {
            keep = image + 16;
            oldFiles = true;
        } else if (memcmp(image, kTag11, 13) == 0) {
            keep = image + SEC_STORE_SEED_AT;
        }
        unsigned char seedKept[SEC_STORE_SEED_SIZE];
        if (keep != nullptr)
            memcpy(seedKept, keep, sizeof seedKept);
        memset(g_copy, 0, L);
        memcpy(g_copy, kTag11, 13);
        rc = buildRecords(g_copy + SEC_STORE_BODY_AT, oldFiles);
        if (rc == 0)
            rc = seedCopy(keep != nullptr ? seedKept : nullptr);
        OPENSSL_cleanse(seedKept, sizeof seedKept);
        write = keyChanged = true;
    }
    OPENSSL_cleanse(image, L);
    free(image);
    if (rc == 0 && write && sealAndWrite(g_copy) != 0)
        rc = -1;
    if (rc != 0)
        return startFailed(fd);
    removeLegacy();
    if (oldFiles) {
        remove(kOldCertificate);
        remove(kOldKey);
    }
    g_inited = true;
    if (keyChanged)
        dmSaveSoon(); // the persistence image, at once under the current key
    return 0;
}

} // extern "C"
