// EAP-MD5 (MD5-Challenge): the response MD5(identifier, password, challenge) with the
// configured identity as the name.
#include <string.h>

#include <openssl/evp.h>

#include "dot1xSupp.h"
#include "vslBytes.h"

extern "C" {

// Answers an MD5 challenge in a single step: it checks the frame, digests the identifier, password
// and challenge, and sends the digest with the identity behind it. The method counts as done once
// the response is handed over, and it stores no session key.
int dox_md5_recv(int port, const DoxFrame *frame)
{
    DoxPort *p = doxPort(port);
    // Byte 9 holds the challenge length and the challenge starts at 10, so a 16-byte challenge
    // needs a frame of at least 26 bytes.
    if (p == nullptr || frame->length < 10 || 10 + frame->data[9] > frame->length)
        return 0;
    const uint8_t *challenge = frame->data + 10;
    unsigned challengeLength = frame->data[9];
    char password[DOX_IDENTITY_SIZE + 1];
    int passwordLength = dox_get_password(port, password, sizeof password);
    // Only the first 64 bytes of a longer password enter the digest.
    if (passwordLength > 64)
        passwordLength = 64;
    uint8_t id = frame->identifier;
    uint8_t value[1 + 16 + DOX_IDENTITY_SIZE];
    // Layout of the answer: the digest size, the digest at 1 to 16, the identity from 17.
    value[0] = 16;
    unsigned int digestLength = 0;
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    bool ok = c != nullptr && EVP_DigestInit_ex(c, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(c, &id, 1) == 1 &&
              EVP_DigestUpdate(c, password, (size_t)passwordLength) == 1 &&
              EVP_DigestUpdate(c, challenge, challengeLength) == 1 &&
              EVP_DigestFinal_ex(c, value + 1, &digestLength) == 1;
    EVP_MD_CTX_free(c);
    memset(password, 0, sizeof password);
    if (!ok)
        return 0;
    char identity[DOX_IDENTITY_SIZE + 1];
    int identityLength = dox_get_identity(port, identity, sizeof identity);
    memcpy(value + 17, identity, (size_t)identityLength);
    dox_send_response(port, id, DOX_TYPE_MD5, value, 17 + identityLength);
    p->methodDone = 1;
    return 1;
}

int dot1x_md5_init(void)
{
    return dox_handler_add(DOX_EAPOL_EAP, DOX_TYPE_MD5, dox_md5_recv, nullptr, nullptr, nullptr) != nullptr ? 0 : -1;
}

} // extern "C"
