// The per-port key store: the session keys the methods derive, and the RC4 EAPOL-Key frames
// (IEEE 802.1X-2001) whose signature those keys check and whose key they carry.
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dot1xMschap.h"
#include "dot1xTls.h"
#include "vslBytes.h"

namespace {

// Keeps one record of session keys per port and uses it to check and open RC4 key frames.
// dox_rc4_activate sizes the table; before that, record() gives null for any port. A method stores
// its keys with dox_rc4_set_keys, or the send key alone with dox_rc4_set_mppesend_keys.
// dox_rc4_recv then checks a frame's signature with the receive key, takes the frame's key by
// means of the send key and leaves it in the same record for doxGetEapolKey.
struct KeyRecord {
    uint32_t receiveLength;
    uint8_t receive[32];
    uint32_t sendLength;
    uint8_t send[32];
    uint32_t eapolKeyLength; // the key of the last EAPOL-Key frame that verified
    uint8_t eapolKey[32];
    uint8_t eapolKeyIndex;
};

const int kKeyFrameMin = 48, kKeyFrameMax = 80;

KeyRecord *g_keys = nullptr;
int g_count = 0;

KeyRecord *record(int port) { return port >= 0 && port < g_count ? &g_keys[port] : nullptr; }

// Clearing first keeps a short key from leaving the tail of the old one. At most 32 bytes are
// stored, yet the length is recorded as handed in: a 40-byte key stores 32 bytes and records 40,
// so dox_rc4_recv clamps both lengths before use.
void copyKey(uint8_t *to, uint32_t *toLength, const uint8_t *key, int length)
{
    memset(to, 0, 32);
    if (key != nullptr && length > 0)
        memcpy(to, key, (size_t)(length < 32 ? length : 32));
    *toLength = (uint32_t)(length > 0 ? length : 0);
}

// RC4 of the key data under IV and send key (the cipher from the legacy provider).
bool rc4(const uint8_t *key, int keyLength, const uint8_t *in, int length, uint8_t *out)
{
    // Fetched once, on the first call, and kept even if null, so the legacy provider has to be
    // loaded before this line first runs; dox_rc4_recv sees to that.
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    // RC4 takes keys of varying length, so the length is set after the cipher is chosen and before
    // the key is given.
    bool ok = cipher != nullptr && c != nullptr && EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(c, keyLength) == 1 &&
              EVP_EncryptInit_ex(c, nullptr, nullptr, key, nullptr) == 1 &&
              EVP_EncryptUpdate(c, out, &n, in, length) == 1 && n == length;
    EVP_CIPHER_CTX_free(c);
    return ok;
}

} // namespace

extern "C" {

int dox_rc4_recv(int port, const DoxFrame *frame)
{
    KeyRecord *r = record(port);
    int total = frame->length;
    if (r == nullptr || total < kKeyFrameMin || total > kKeyFrameMax || r->receiveLength == 0)
        return 0;
    if (doxLoadLegacyCrypto() != 0)
        return 0;
    uint8_t copy[kKeyFrameMax];
    memcpy(copy, frame->data, (size_t)total);
    // The signature is computed with its own 16 bytes set to zero. They are zeroed in a copy
    // because the frame's own are compared below.
    memset(copy + 32, 0, 16);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    int keyLength = (int)(r->receiveLength < 32 ? r->receiveLength : 32);
    if (HMAC(EVP_md5(), r->receive, keyLength, copy, (size_t)total, mac, &macLength) == nullptr)
        return 0;
    if (macLength != 16) {
        dox_error(348, "EAPOL-Key signature of another length");
        return 0;
    }
    if (memcmp(mac, frame->data + 32, 16) != 0)
        return 0;
    int wanted = getBe16(frame->data + 5);
    int sendLength = (int)(r->sendLength < 32 ? r->sendLength : 32);
    uint8_t key[32];
    // With no key data the key is the start of the send key: wanted 13 takes the first 13 of its
    // 16 bytes, wanted 32 is refused.
    if (total == kKeyFrameMin) {
        if (wanted > sendLength || wanted > 32)
            return 0;
        memcpy(key, r->send, (size_t)wanted);
    } else {
        int dataLength = total - kKeyFrameMin;
        if (wanted > dataLength || wanted > 32)
            return 0;
        // The RC4 key is the frame's 16-byte IV followed by the send key, 48 bytes at most.
        uint8_t rc4Key[16 + 32];
        memcpy(rc4Key, frame->data + 15, 16);
        memcpy(rc4Key + 16, r->send, (size_t)sendLength);
        bool ok = rc4(rc4Key, 16 + sendLength, frame->data + kKeyFrameMin, wanted, key);
        memset(rc4Key, 0, sizeof rc4Key);
        if (!ok)
            return 0;
    }
    // Reached only after the signature and length checks, so a refused frame leaves the previous
    // key in place.
    memcpy(r->eapolKey, key, (size_t)wanted);
    r->eapolKeyLength = (uint32_t)wanted;
    r->eapolKeyIndex = frame->data[31];
    memset(key, 0, sizeof key);
    return 1;
}

// Returns 0 for a valid port even when no frame has verified since activation; a length of 0 tells
// that case.
int doxGetEapolKey(int port, uint8_t key[32], int *length, int *index)
{
    KeyRecord *r = record(port);
    if (r == nullptr)
        return -1;
    memcpy(key, r->eapolKey, 32);
    *length = (int)r->eapolKeyLength;
    *index = r->eapolKeyIndex;
    return 0;
}

int dot1x_rc4_init(void)
{
    return dox_handler_add(DOX_EAPOL_KEY, 1, dox_rc4_recv, nullptr, dox_rc4_activate, nullptr) != nullptr ? 0 : -1;
}

int dox_rc4_activate(int portCount)
{
    free(g_keys);
    // The count drops to 0 before the allocation, so a failure leaves record() refusing every port
    // instead of pointing into freed memory.
    g_count = 0;
    g_keys = portCount > 0 ? static_cast<KeyRecord *>(calloc((size_t)portCount, sizeof(KeyRecord))) : nullptr;
    if (g_keys == nullptr)
        return -1;
    g_count = portCount;
    return 0;
}

void dox_rc4_set_keys(int port, const uint8_t *receiveKey, int receiveLength, const uint8_t *sendKey, int sendLength)
{
    KeyRecord *r = record(port);
    if (r == nullptr)
        return;
    copyKey(r->receive, &r->receiveLength, receiveKey, receiveLength);
    copyKey(r->send, &r->sendLength, sendKey, sendLength);
}

void dox_rc4_set_mppesend_keys(int port, const uint8_t *key, int length)
{
    KeyRecord *r = record(port);
    if (r != nullptr)
        copyKey(r->send, &r->sendLength, key, length);
}

int doxGetKeys(int port, uint8_t *receiveKey, int *receiveLength, uint8_t *sendKey, int *sendLength)
{
    KeyRecord *r = record(port);
    if (r == nullptr)
        return -1;
    memcpy(receiveKey, r->receive, 32);
    memcpy(sendKey, r->send, 32);
    *receiveLength = (int)r->receiveLength;
    *sendLength = (int)r->sendLength;
    return 0;
}

} // extern "C"
