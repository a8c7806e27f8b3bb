// PEAP version 0 (type 25): the TLS tunnel of the shared framing, the inner exchange (identity,
// EAP-MS-CHAPv2, the Result TLV with the crypto binding) and the compound session keys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dot1xLog.h"
#include "doxTlsInternal.h"
#include "vslBytes.h"

namespace {

struct PeapExtra {
    uint8_t tunnelKeys[128]; // the TLS key material, for the binding
    uint8_t serverSuccess; // the server's Result TLV said success
};

Dot1xTlsPort *g_records = nullptr;
PeapExtra *g_extra = nullptr;
int g_count = 0;

const int kTlvResultLength = 11;
const int kBindingAnswer = 71; // the EAP header, the TLV type, the Result TLV, the binding TLV
const int kBindingAt = 11;
const int kBindingLength = 60;

struct Piece {
    const uint8_t *data;
    size_t length;
};

void hmacSha1(const uint8_t *key, int keyLength, const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength,
              const uint8_t *c, size_t cLength, uint8_t out[20])
{
    uint8_t buffer[256];
    size_t n = 0;
    const Piece pieces[3] = {{a, aLength}, {b, bLength}, {c, cLength}};
    for (const Piece &piece : pieces)
        if (piece.length > 0) {
            memcpy(buffer + n, piece.data, piece.length);
            n += piece.length;
        }
    unsigned int outLength = 0;
    HMAC(EVP_sha1(), key, keyLength, buffer, n, out, &outLength);
}

// The compound keys of the binding: the MAC key (CMK) and the session keys (CSK) into the store.
void bind(int port, uint8_t *tlv)
{
    PeapExtra &x = g_extra[port];
    static const char kSeedLabel[] = "Inner Methods Compound Keys";
    uint8_t seed[27 + 32];
    memcpy(seed, kSeedLabel, 27);
    doxMschapKeys(seed + 27, seed + 43);
    const uint8_t *tk = x.tunnelKeys;
    uint8_t t1[20], t2[20], t3[20];
    const uint8_t one[3] = {1, 0, 0}, two[3] = {2, 0, 0}, three[3] = {3, 0, 0};
    hmacSha1(tk, 40, seed, sizeof seed, one, 3, nullptr, 0, t1);
    hmacSha1(tk, 40, t1, 20, seed, sizeof seed, two, 3, t2);
    hmacSha1(tk, 40, t2, 20, seed, sizeof seed, three, 3, t3);
    uint8_t ipmk[40];
    memcpy(ipmk, t1, 20);
    memcpy(ipmk + 20, t2, 20);
    // The MAC over the TLV with its MAC field zero and the EAP type.
    memset(tlv + 40, 0, 20);
    uint8_t type = DOX_TYPE_PEAP, mac[20];
    hmacSha1(t3, 20, tlv, kBindingLength, &type, 1, nullptr, 0, mac);
    memcpy(tlv + 40, mac, 20);
    static const char kLabel[] = "Session Key Generating Function"; // with its NUL: 32 bytes
    uint8_t csk[140], u[20];
    for (int i = 1; i <= 7; ++i) {
        const uint8_t counter[3] = {(uint8_t)i, 0, 0};
        if (i == 1)
            hmacSha1(ipmk, 40, reinterpret_cast<const uint8_t *>(kLabel), 32, counter, 3, nullptr, 0, u);
        else
            hmacSha1(ipmk, 40, u, 20, reinterpret_cast<const uint8_t *>(kLabel), 32, counter, 3, u);
        memcpy(csk + 20 * (i - 1), u, 20);
    }
    dox_rc4_set_mppesend_keys(port, csk, 32);
    dox_rc4_set_keys(port, csk + 32, 32, csk, 32);
    memset(csk, 0, sizeof csk);
    memset(ipmk, 0, sizeof ipmk);
    memset(seed, 0, sizeof seed);
}

int identityAnswer(int port, uint8_t *out, int *outLength)
{
    char identity[DOX_IDENTITY_SIZE + 1];
    int n = dox_get_identity(port, identity, sizeof identity);
    out[0] = DOX_TYPE_IDENTITY;
    memcpy(out + 1, identity, (size_t)n);
    *outLength = 1 + n;
    return 0;
}

} // namespace

extern "C" {

int dox_save_peap_keys(int port)
{
    if (port < 0 || port >= g_count)
        return -1;
    int length = sizeof g_extra[port].tunnelKeys;
    if (!tai_eap_key_derivation(g_records[port].connection, g_extra[port].tunnelKeys, &length)) {
        dox_error(1017, "PEAP key derivation failed");
        return -1;
    }
    dox_rc4_set_keys(port, g_extra[port].tunnelKeys + 32, 32, g_extra[port].tunnelKeys, 32);
    printf("PEAP key length %d\n", length);
    return 0;
}

int peapClientAuthenHandler(const uint8_t *message, int length, uint8_t *out, int *outLength, int port)
{
    *outLength = 0;
    if (port < 0 || port >= g_count)
        return 1;
    PeapExtra &x = g_extra[port];
    int result = 0;
    if (message == nullptr) {
        dox_save_peap_keys(port);
        return 0;
    }
    if (length == 4 && (message[0] == DOX_EAP_SUCCESS || message[0] == DOX_EAP_FAILURE)) {
        doxLogCaptureMessage(nullptr, message[0] == DOX_EAP_SUCCESS ? 15 : 16);
        result = 1;
    } else if (message[0] == 1 && (length == 1 || (length >= 5 && message[4] == DOX_TYPE_IDENTITY))) {
        result = identityAnswer(port, out, outLength);
    } else if (message[0] == 1 && length >= kBindingAt - 1 && message[4] == 33 && message[5] == 0x80 &&
               message[6] == 0x03) {
        int eapLength = getBe16(message + 2);
        if (eapLength < kTlvResultLength || length < kTlvResultLength) {
            result = 0;
        } else if (eapLength == kTlvResultLength) {
            memcpy(out, message, 10);
            out[0] = DOX_EAP_RESPONSE;
            x.serverSuccess = message[10] == 1;
            out[10] = x.serverSuccess ? 1 : 2;
            *outLength = kTlvResultLength;
            result = 1;
        } else if (length >= kBindingAnswer && message[10] == 1) {
            memcpy(out, message, kBindingAnswer);
            out[0] = DOX_EAP_RESPONSE;
            putBe16(out + 2, kBindingAnswer);
            out[10] = 1;
            out[kBindingAt + 7] = 1; // subtype: response
            bind(port, out + kBindingAt);
            x.serverSuccess = 1;
            *outLength = kBindingAnswer;
            result = 1;
        } else {
            // A binding with a failed result, or one cut short: the failure answered.
            memcpy(out, message, 10);
            out[0] = DOX_EAP_RESPONSE;
            putBe16(out + 2, kTlvResultLength);
            out[10] = 2;
            *outLength = kTlvResultLength;
            result = 1;
        }
    } else if (message[0] == DOX_TYPE_MSCHAPV2) {
        int r = peapResponseGeneratorMSCHAPV2(message, length, out, outLength, port);
        if (r == 4) {
            doxLogCaptureMessage(nullptr, DOX_LOG_MSCHAPV2_DONE);
        } else if (r != 3) {
            // The tunnel stays up: the server's failure result comes through it.
            doxLogCaptureMessage(nullptr, DOX_LOG_BAD_PASSWORD);
            doxLogCaptureMessage(nullptr, DOX_LOG_MSCHAPV2_FAILED);
        }
    } else {
        out[0] = DOX_TYPE_NAK;
        out[1] = DOX_TYPE_MSCHAPV2;
        *outLength = 2;
    }
    if (x.serverSuccess)
        doxPort(port)->methodDone = 1;
    return result;
}

int dox_peap_recv(int port, const DoxFrame *frame)
{
    return port >= 0 && port < g_count ? dox_tls_handler(port, frame, g_records, peapClientAuthenHandler) : 0;
}

int dox_peap_activate(int portCount)
{
    for (int i = 0; i < g_count; ++i) { // contexts of an earlier activation
        doxTlsResetRecord(&g_records[i]);
        tai_context_free(g_records[i].context);
    }
    free(g_records);
    free(g_extra);
    g_count = 0;
    g_records = portCount > 0 ? static_cast<Dot1xTlsPort *>(calloc((size_t)portCount, sizeof(Dot1xTlsPort))) : nullptr;
    g_extra = portCount > 0 ? static_cast<PeapExtra *>(calloc((size_t)portCount, sizeof(PeapExtra))) : nullptr;
    if (g_records == nullptr || g_extra == nullptr)
        return -1;
    g_count = portCount;
    return 0;
}

void dox_peap_reset(int port)
{
    if (port < 0 || port >= g_count)
        return;
    TAI_flush_session(g_records[port].connection);
    doxTlsResetRecord(&g_records[port]);
    memset(&g_extra[port], 0, sizeof g_extra[port]);
}

void freePeapSSLContext(void)
{
    if (g_count == 0)
        return;
    dox_peap_reset(0);
    tai_context_free(g_records[0].context);
    g_records[0].context = nullptr;
}

int dot1x_peap_init(void)
{
    printf("dot1x_peap_init entered\n");
    return dox_handler_add(DOX_EAPOL_EAP, DOX_TYPE_PEAP, dox_peap_recv, nullptr, dox_peap_activate, dox_peap_reset) !=
                   nullptr
               ? 0
               : -1;
}

} // extern "C"
