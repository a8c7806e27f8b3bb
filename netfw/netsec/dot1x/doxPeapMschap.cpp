// EAP-MS-CHAPv2 inside PEAP (the short inner form: type, op code, MS-CHAPv2 identifier,
// MS-Length): the response to the server's challenge, the check of its authenticator response
// and the master send and receive keys.
#include <string.h>

#include <openssl/rand.h>

#include "dot1xLog.h"
#include "dot1xMschap.h"
#include "dot1xTls.h"
#include "vslBytes.h"

namespace {

// One exchange at a time, in the supplicant's task.
uint8_t g_authChallenge[16];
uint8_t g_peerChallenge[16];
uint8_t g_ntResponse[24];
uint8_t g_masterSend[16];
uint8_t g_masterReceive[16];

const int kResponseBase = 54;

// The widened password and the user name without its domain; -1 when either is empty.
int parameters(int port, uint8_t *password, int *passwordLength, char *identity, const char **user, int *userLength)
{
    char stored[DOX_IDENTITY_SIZE + 1];
    int n = dox_get_password(port, stored, sizeof stored);
    *passwordLength = n > 0 ? doxWidenPassword(stored, n, password, 4 * DOX_IDENTITY_SIZE) : -1;
    memset(stored, 0, sizeof stored);
    int identityLength = dox_get_identity(port, identity, DOX_IDENTITY_SIZE + 1);
    *user = getUserId(identity, userLength);
    if (*passwordLength < 0 || identityLength == 0 || *userLength == 0) {
        dox_error(__LINE__, *passwordLength < 0 ? "MS-CHAPv2 needs a password" : "MS-CHAPv2 needs a user name");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

void doxMschapKeys(uint8_t send[16], uint8_t receive[16])
{
    memcpy(send, g_masterSend, 16);
    memcpy(receive, g_masterReceive, 16);
}

int peapResponseGeneratorMSCHAPV2(const uint8_t *message, int length, uint8_t *out, int *outLength, int port)
{
    *outLength = 0;
    if (length < 5)
        return 5;
    uint8_t password[4 * DOX_IDENTITY_SIZE];
    int passwordLength = 0, userLength = 0;
    char identity[DOX_IDENTITY_SIZE + 1];
    const char *user = nullptr;
    int result = 5;
    switch (message[1]) {
    case 1: { // Challenge
        doxLogCaptureMessage(nullptr, DOX_LOG_MSCHAPV2_START);
        if (length < 22 || message[5] != 16 ||
            parameters(port, password, &passwordLength, identity, &user, &userLength) != 0)
            break;
        memcpy(g_authChallenge, message + 6, 16);
        if (RAND_bytes(g_peerChallenge, 16) != 1 ||
            GenerateNtResponse(g_authChallenge, g_peerChallenge, user, userLength, password, passwordLength,
                               g_ntResponse) != 0)
            break;
        memset(out, 0, 55);
        int msLength = kResponseBase + userLength;
        out[0] = DOX_TYPE_MSCHAPV2;
        out[1] = 2;
        out[2] = message[2];
        putBe16(out + 3, (uint32_t)msLength);
        out[5] = 49;
        memcpy(out + 6, g_peerChallenge, 16);
        memcpy(out + 30, g_ntResponse, 24);
        memcpy(out + 55, user, (size_t)userLength);
        *outLength = msLength + 1;
        result = 3;
        break;
    }
    case 3: { // Success: the authenticator response from byte 5
        int ok = 0;
        if (length < 5 + 42 || parameters(port, password, &passwordLength, identity, &user, &userLength) != 0 ||
            GenerateNtResponse(g_authChallenge, g_peerChallenge, user, userLength, password, passwordLength,
                               g_ntResponse) != 0 ||
            CheckAuthenticatorResponse(password, passwordLength, g_ntResponse, g_peerChallenge, g_authChallenge, user,
                                       userLength, reinterpret_cast<const char *>(message + 5), &ok) != 0 ||
            !ok) {
            out[0] = DOX_TYPE_MSCHAPV2;
            out[1] = 4;
            *outLength = 2;
            break;
        }
        out[0] = DOX_TYPE_MSCHAPV2;
        out[1] = 3;
        *outLength = 2;
        uint8_t hash[16], hashHash[16], masterKey[16];
        memset(g_masterSend, 0, sizeof g_masterSend);
        memset(g_masterReceive, 0, sizeof g_masterReceive);
        if (NtPasswordHash(password, passwordLength, hash) == 0 && HashNtPasswordHash(hash, hashHash) == 0 &&
            GetMasterKey(hashHash, g_ntResponse, masterKey) == 0 &&
            GetAsymmetricStartKey(masterKey, g_masterSend, 16, 1, 0) == 0 &&
            GetAsymmetricStartKey(masterKey, g_masterReceive, 16, 0, 0) == 0)
            result = 4;
        memset(hash, 0, sizeof hash);
        memset(masterKey, 0, sizeof masterKey);
        break;
    }
    case 4: // Failure: acknowledged, so that the server can end with its EAP-Failure
        out[0] = DOX_TYPE_MSCHAPV2;
        out[1] = 4;
        *outLength = 2;
        break;
    default: break; // anything else: no answer
    }
    memset(password, 0, sizeof password);
    return result;
}

} // extern "C"
