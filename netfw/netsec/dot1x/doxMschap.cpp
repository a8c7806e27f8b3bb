// MS-CHAP, MS-CHAPv2 and the MPPE start keys over the TLS library's digests and ciphers; MD4
// and single DES are in its legacy provider, loaded once beside the default one.
#include <string.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "dot1xMschap.h"

namespace {

const EVP_MD *g_md4 = nullptr;
const EVP_CIPHER *g_des = nullptr;

bool legacy()
{
    if (g_md4 != nullptr && g_des != nullptr)
        return true;
    static OSSL_PROVIDER *legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    if (legacyProvider == nullptr || defaultProvider == nullptr)
        return false;
    if (g_md4 == nullptr)
        g_md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
    if (g_des == nullptr)
        g_des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    return g_md4 != nullptr && g_des != nullptr;
}

struct Part {
    const void *data;
    size_t length;
};

int digest(const EVP_MD *md, const Part *parts, int count, uint8_t *out)
{
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    bool ok = c != nullptr && EVP_DigestInit_ex(c, md, nullptr) == 1;
    for (int i = 0; ok && i < count; ++i)
        ok = EVP_DigestUpdate(c, parts[i].data, parts[i].length) == 1;
    ok = ok && EVP_DigestFinal_ex(c, out, nullptr) == 1;
    EVP_MD_CTX_free(c);
    return ok ? 0 : -1;
}

// One 7-byte piece of the key spread over 8 bytes with odd parity.
int desEncrypt(const uint8_t clear[8], const uint8_t piece[7], uint8_t out[8])
{
    uint8_t key[8];
    for (int i = 0; i < 8; ++i) {
        int bit = i * 7;
        unsigned v = (unsigned)(piece[bit / 8] << 8 | (bit / 8 + 1 < 7 ? piece[bit / 8 + 1] : 0));
        uint8_t k = (uint8_t)((v >> (8 - bit % 8)) & 0xFE);
        int ones = __builtin_popcount(k);
        key[i] = (uint8_t)(k | ((ones & 1) ? 0 : 1));
    }
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = c != nullptr && EVP_EncryptInit_ex(c, g_des, nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_EncryptUpdate(c, out, &n, clear, 8) == 1 && n == 8;
    EVP_CIPHER_CTX_free(c);
    return ok ? 0 : -1;
}

const char kMagic1[] = "Magic server to client signing constant";
const char kMagic2[] = "Pad to make it do more than one iteration";
const char kMasterMagic[] = "This is the MPPE Master Key";
const char kSendClient[] = "On the client side, this is the send key; on the server side, it is the receive key.";
const char kReceiveClient[] = "On the client side, this is the receive key; on the server side, it is the send key.";

char encodeAscii(int v) { return (char)(v < 10 ? '0' + v : 'A' + v - 10); }

} // namespace

extern "C" {

int doxLoadLegacyCrypto(void) { return legacy() ? 0 : -1; }

int doxWidenPassword(const char *password, int length, uint8_t *out, int size)
{
    if (password == nullptr || out == nullptr || length <= 0)
        return -1;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(password);
    int n = 0;
    for (int i = 0; i < length && p[i] != 0;) {
        uint32_t c = p[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= length + (more == 0 ? 1 : 0))
            return -1;
        c = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return -1;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return -1;
        i += more + 1;
        int units = c >= 0x10000 ? 2 : 1;
        if (n + 2 * units > size)
            return -1;
        if (units == 2) {
            c -= 0x10000;
            uint32_t high = 0xD800 | c >> 10, low = 0xDC00 | (c & 0x3FF);
            out[n++] = (uint8_t)high;
            out[n++] = (uint8_t)(high >> 8);
            c = low;
        }
        out[n++] = (uint8_t)c;
        out[n++] = (uint8_t)(c >> 8);
    }
    return n > 0 ? n : -1;
}

const char *getUserId(const char *identity, int *length)
{
    int n = (int)strlen(identity);
    const char *name = identity;
    if (n > 0 && identity[0] == '\\') {
        name = identity + 1;
    } else {
        const char *slash = strchr(identity, '\\');
        if (slash != nullptr && slash[1] != '\0')
            name = slash + 1;
    }
    if (length != nullptr)
        *length = n - (int)(name - identity);
    return name;
}

int NtPasswordHash(const uint8_t *password, int length, uint8_t hash[16])
{
    if (!legacy() || length < 0)
        return -1;
    Part parts[] = {{password, (size_t)length}};
    return digest(g_md4, parts, 1, hash);
}

int HashNtPasswordHash(const uint8_t hash[16], uint8_t hashHash[16]) { return NtPasswordHash(hash, 16, hashHash); }

int ChallengeHash(const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16], const char *userName,
                  int userNameLength, uint8_t challenge[8])
{
    uint8_t sha[20];
    Part parts[] = {{peerChallenge, 16}, {authenticatorChallenge, 16}, {userName, (size_t)userNameLength}};
    if (digest(EVP_sha1(), parts, 3, sha) != 0)
        return -1;
    memcpy(challenge, sha, 8);
    return 0;
}

int ChallengeResponse(const uint8_t challenge[8], const uint8_t hash[16], uint8_t response[24])
{
    if (!legacy())
        return -1;
    uint8_t z[21] = {0};
    memcpy(z, hash, 16);
    for (int i = 0; i < 3; ++i)
        if (desEncrypt(challenge, z + 7 * i, response + 8 * i) != 0)
            return -1;
    return 0;
}

int NtChallengeResponse(const uint8_t challenge[8], const uint8_t *password, int length, uint8_t response[24])
{
    uint8_t hash[16];
    return NtPasswordHash(password, length, hash) == 0 ? ChallengeResponse(challenge, hash, response) : -1;
}

int GenerateNtResponse(const uint8_t authenticatorChallenge[16], const uint8_t peerChallenge[16], const char *userName,
                       int userNameLength, const uint8_t *password, int passwordLength, uint8_t response[24])
{
    uint8_t challenge[8];
    if (ChallengeHash(peerChallenge, authenticatorChallenge, userName, userNameLength, challenge) != 0)
        return -1;
    return NtChallengeResponse(challenge, password, passwordLength, response);
}

int GenerateAuthenticatorResponse(const uint8_t *password, int passwordLength, const uint8_t ntResponse[24],
                                  const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16],
                                  const char *userName, int userNameLength, char response[43])
{
    uint8_t hash[16], hashHash[16], d[20], challenge[8];
    if (NtPasswordHash(password, passwordLength, hash) != 0 || HashNtPasswordHash(hash, hashHash) != 0)
        return -1;
    Part first[] = {{hashHash, 16}, {ntResponse, 24}, {kMagic1, 39}};
    if (digest(EVP_sha1(), first, 3, d) != 0 ||
        ChallengeHash(peerChallenge, authenticatorChallenge, userName, userNameLength, challenge) != 0)
        return -1;
    Part second[] = {{d, 20}, {challenge, 8}, {kMagic2, 41}};
    if (digest(EVP_sha1(), second, 3, d) != 0)
        return -1;
    response[0] = 'S';
    response[1] = '=';
    for (int i = 0; i < 20; ++i) {
        response[2 + 2 * i] = encodeAscii(d[i] >> 4);
        response[3 + 2 * i] = encodeAscii(d[i] & 15);
    }
    response[42] = '\0';
    return 0;
}

int CheckAuthenticatorResponse(const uint8_t *password, int passwordLength, const uint8_t ntResponse[24],
                               const uint8_t peerChallenge[16], const uint8_t authenticatorChallenge[16],
                               const char *userName, int userNameLength, const char *received, int *ok)
{
    char expected[43];
    *ok = 0;
    if (GenerateAuthenticatorResponse(password, passwordLength, ntResponse, peerChallenge, authenticatorChallenge,
                                      userName, userNameLength, expected) != 0)
        return -1;
    *ok = memcmp(expected, received, 42) == 0 ? 1 : 0;
    return 0;
}

int GetMasterKey(const uint8_t hashHash[16], const uint8_t ntResponse[24], uint8_t masterKey[16])
{
    uint8_t d[20];
    Part parts[] = {{hashHash, 16}, {ntResponse, 24}, {kMasterMagic, 27}};
    if (digest(EVP_sha1(), parts, 3, d) != 0)
        return -1;
    memcpy(masterKey, d, 16);
    return 0;
}

int GetAsymmetricStartKey(const uint8_t masterKey[16], uint8_t *key, int length, int isSend, int isServer)
{
    static const uint8_t kPad1[40] = {0};
    uint8_t pad2[40], d[20];
    memset(pad2, 0xF2, sizeof pad2);
    if (length < 0 || length > 20)
        return -1;
    const char *text = (isSend != 0) == (isServer != 0) ? kReceiveClient : kSendClient;
    Part parts[] = {{masterKey, 16}, {kPad1, 40}, {text, 84}, {pad2, 40}};
    if (digest(EVP_sha1(), parts, 4, d) != 0)
        return -1;
    memcpy(key, d, (size_t)length);
    return 0;
}

} // extern "C"
