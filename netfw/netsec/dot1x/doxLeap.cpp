// LEAP (EAP type 17), supplicant side: the answer to the access point's challenge, then the
// card's own challenge after the access point's Success and the check of its answer; the
// session key once the access point has proved it knows the password.
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "dot1xLog.h"
#include "dot1xMschap.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "vslBytes.h"

namespace {

// Runs LEAP in both directions over one record per port. dox_leap_recv answers the access point's
// challenge and sets state to 1, which arms dox_leap_hook. On the access point's Success the hook
// has txReqLeap send a challenge of the card's own, and on the LEAP response that follows it calls
// dox_leap_resp. That step checks the answer against the stored challenges, hands the session key
// to dox_rc4_set_keys and sets state back to 0. Both challenges have to stay in the record until
// then, since the key is derived from them.
struct LeapRecord {
    uint8_t state; // 1 while the card waits for the access point's answer
    uint8_t apId;
    uint8_t apChallenge[8];
    uint8_t ownChallenge[8];
};

LeapRecord *g_records = nullptr;
int g_count = 0;

LeapRecord *record(int port) { return port >= 0 && port < g_count ? &g_records[port] : nullptr; }

// The LEAP payload within the frame: version at 9, reserved at 10, count at 11, data from 12.
bool payloadFits(const DoxFrame *frame, int count)
{
    // The count has to match exactly as well as fit: a challenge of 8 needs a frame of at least 20
    // bytes, a response of 24 at least 36.
    return frame->length >= 12 && 12 + frame->data[11] <= frame->length && frame->data[11] == count;
}

// Gives the length of the widened password, or -1 when none is stored or it does not fit the
// conversion. The narrow copy is cleared on either path.
int widenedPassword(int port, uint8_t *out, int size)
{
    char password[DOX_IDENTITY_SIZE + 1];
    int n = dox_get_password(port, password, sizeof password);
    int wide = n > 0 ? doxWidenPassword(password, n, out, size) : -1;
    memset(password, 0, sizeof password);
    if (wide < 0)
        dox_error(__LINE__, "LEAP needs a password");
    return wide;
}

} // namespace

extern "C" {

int dox_leap_recv(int port, const DoxFrame *frame)
{
    LeapRecord *r = record(port);
    DoxPort *p = doxPort(port);
    if (r == nullptr || p == nullptr || !payloadFits(frame, 8))
        return 0;
    uint8_t password[2 * DOX_IDENTITY_SIZE * 2];
    int passwordLength = widenedPassword(port, password, sizeof password);
    if (passwordLength < 0)
        return 0;
    doxLogCaptureMessage(nullptr, DOX_LOG_LEAP_CLIENT_START);
    memcpy(r->apChallenge, frame->data + 12, 8);
    uint8_t value[3 + 24 + DOX_IDENTITY_SIZE];
    // The answer repeats the version and reserved bytes of the request, then gives the count 24,
    // the response from offset 3 and the identity from offset 27.
    value[0] = frame->data[9];
    value[1] = frame->data[10];
    value[2] = 24;
    int ok = NtChallengeResponse(r->apChallenge, password, passwordLength, value + 3);
    memset(password, 0, sizeof password);
    if (ok != 0)
        return 0;
    char identity[DOX_IDENTITY_SIZE + 1];
    int identityLength = dox_get_identity(port, identity, sizeof identity);
    memcpy(value + 27, identity, (size_t)identityLength);
    dox_send_response(port, frame->identifier, DOX_TYPE_LEAP, value, 27 + identityLength);
    r->apId = frame->identifier;
    // From here on the hook reacts to frames for this port; before this a Success passes it by.
    r->state = 1;
    return 1;
}

// The roles turn round here: the card sends an EAP request and the access point has to respond. A
// new random challenge replaces the last one on each call, so only an answer to the latest can
// verify.
int txReqLeap(int port, uint8_t identifier)
{
    LeapRecord *r = record(port);
    if (r == nullptr || RAND_bytes(r->ownChallenge, 8) != 1)
        return -1;
    char identity[DOX_IDENTITY_SIZE + 1];
    int identityLength = dox_get_identity(port, identity, sizeof identity);
    uint8_t frame[4 + 16 + DOX_IDENTITY_SIZE];
    // The EAP part is 8 bytes of header and LEAP fields, 8 of challenge, then the identity. A
    // 5-character identity gives 21, written in both the EAPOL and the EAP length field, and 25
    // bytes are sent in all.
    int eap = 16 + identityLength;
    frame[0] = 1;
    frame[1] = DOX_EAPOL_EAP;
    putBe16(frame + 2, (uint32_t)eap);
    frame[4] = DOX_EAP_REQUEST;
    frame[5] = identifier;
    putBe16(frame + 6, (uint32_t)eap);
    frame[8] = DOX_TYPE_LEAP;
    frame[9] = 1;
    frame[10] = 0;
    frame[11] = 8;
    memcpy(frame + 12, r->ownChallenge, 8);
    memcpy(frame + 20, identity, (size_t)identityLength);
    doxLogCaptureMessage(nullptr, DOX_LOG_LEAP_SERVER_START);
    return dox_send(port, frame, 4 + eap);
}

int dox_leap_resp(int port, const DoxFrame *frame)
{
    LeapRecord *r = record(port);
    DoxPort *p = doxPort(port);
    if (r == nullptr || p == nullptr || !payloadFits(frame, 24))
        return 0;
    uint8_t password[2 * DOX_IDENTITY_SIZE * 2];
    int passwordLength = widenedPassword(port, password, sizeof password);
    if (passwordLength < 0)
        return 0;
    uint8_t hash[16], hashHash[16], expect[24], own[24], key[16];
    // The access point answers with the hash of the password hash, not the hash itself, so expect
    // is built from hashHash. The card's own earlier response is computed again, since it was not
    // kept and the session key needs it.
    bool ok = NtPasswordHash(password, passwordLength, hash) == 0 && HashNtPasswordHash(hash, hashHash) == 0 &&
              ChallengeResponse(r->ownChallenge, hashHash, expect) == 0 &&
              NtChallengeResponse(r->apChallenge, password, passwordLength, own) == 0;
    memset(password, 0, sizeof password);
    if (!ok || memcmp(expect, frame->data + 12, 24) != 0)
        return 0;
    doxLogCaptureMessage(nullptr, DOX_LOG_LEAP_SERVER_DONE);
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    // The session key is the MD5 of 80 bytes in a fixed order: hashHash, the card's challenge, the
    // access point's response, its challenge, the card's response. Both sides have to feed them in
    // the same order to get the same key.
    ok = c != nullptr && EVP_DigestInit_ex(c, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(c, hashHash, 16) == 1 &&
         EVP_DigestUpdate(c, r->ownChallenge, 8) == 1 && EVP_DigestUpdate(c, frame->data + 12, 24) == 1 &&
         EVP_DigestUpdate(c, r->apChallenge, 8) == 1 && EVP_DigestUpdate(c, own, 24) == 1 &&
         EVP_DigestFinal_ex(c, key, nullptr) == 1;
    EVP_MD_CTX_free(c);
    r->state = 0;
    p->methodDone = 1;
    if (ok)
        dox_rc4_set_keys(port, key, 16, key, 16);
    memset(key, 0, sizeof key);
    // The access point has proved itself: its earlier Success counts now.
    if (p->successSeen) {
        p->eapSuccess = 1;
        p->requireSuccess = 0;
    }
    return 1;
}

void dox_leap_hook(int port, const DoxFrame *frame)
{
    LeapRecord *r = record(port);
    // State 1 limits the hook to an exchange in progress, so a Success that belongs to another
    // method starts no LEAP challenge.
    if (r == nullptr || r->state != 1 || frame->packetType != DOX_EAPOL_EAP || frame->length < 8)
        return;
    if (frame->code == DOX_EAP_SUCCESS) {
        doxLogCaptureMessage(nullptr, DOX_LOG_LEAP_CLIENT_DONE);
        // The challenge goes out under the identifier of the Success frame.
        txReqLeap(port, frame->identifier);
    } else if (frame->code == DOX_EAP_RESPONSE && frame->eapType == DOX_TYPE_LEAP) {
        dox_leap_resp(port, frame);
    }
}

int dox_leap_activate(int portCount)
{
    free(g_records);
    g_count = 0;
    g_records = portCount > 0 ? static_cast<LeapRecord *>(calloc((size_t)portCount, sizeof(LeapRecord))) : nullptr;
    if (g_records == nullptr)
        return -1;
    g_count = portCount;
    return 0;
}

// Zeroing the record also sets state to 0, so an exchange under way is dropped and the hook
// ignores its late frames.
void dox_leap_reset(int port)
{
    LeapRecord *r = record(port);
    if (r != nullptr)
        memset(r, 0, sizeof *r);
}

int dot1x_leap_init(void)
{
    return dox_handler_add(DOX_EAPOL_EAP, DOX_TYPE_LEAP, dox_leap_recv, dox_leap_hook, dox_leap_activate,
                           dox_leap_reset) != nullptr
               ? 0
               : -1;
}

} // extern "C"
