// OpenSSL's primitives as the IKE exchanges use them (ikeCrypto.h).
#include "ikeCrypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace ike {

namespace {

std::string bnBytes(const BIGNUM *v, size_t size)
{
    std::string out(size, '\0');
    if (BN_bn2binpad(v, (unsigned char *)&out[0], (int)size) != (int)size)
        return std::string();
    return out;
}

} // namespace

std::string randomBytes(size_t n)
{
    std::string s(n, '\0');
    if (n > 0 && RAND_bytes((unsigned char *)&s[0], (int)n) != 1)
        return std::string();
    return s;
}

std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

std::string be32(uint32_t v) { return be16((uint16_t)(v >> 16)) + be16((uint16_t)v); }

bool aesCbc(bool encrypt, const std::string &key, const std::string &iv, const std::string &in, std::string *out)
{
    if (in.size() % AES_BLOCK != 0 || key.size() != 16 || iv.size() != AES_BLOCK)
        return false;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    out->assign(in.size() + AES_BLOCK, '\0');
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, (const unsigned char *)key.data(),
                                (const unsigned char *)iv.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, (unsigned char *)&(*out)[0], &n1, (const unsigned char *)in.data(),
                               (int)in.size()) == 1 &&
              EVP_CipherFinal_ex(ctx, (unsigned char *)&(*out)[0] + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out->resize(ok ? (size_t)(n1 + n2) : 0);
    return ok;
}

std::string prfSha256(const std::string &key, const std::string &data)
{
    unsigned char out[32];
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), key.data(), (int)key.size(), (const unsigned char *)data.data(), data.size(), out, &n) ==
            nullptr ||
        n != 32)
        return std::string();
    return std::string((const char *)out, n);
}

std::string sha256(const std::string &data)
{
    unsigned char out[32];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr) != 1 || n != 32)
        return std::string();
    return std::string((const char *)out, n);
}

void wipe(std::string *secret)
{
    if (!secret->empty())
        OPENSSL_cleanse(&(*secret)[0], secret->size());
    secret->clear();
}

Modp2048::~Modp2048()
{
    BN_free((BIGNUM *)p_);
    BN_clear_free((BIGNUM *)priv_);
}

bool Modp2048::make()
{
    BN_free((BIGNUM *)p_);
    BN_clear_free((BIGNUM *)priv_);
    BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr), *priv = BN_new(), *pub = BN_new(), *g = BN_new();
    p_ = p;
    priv_ = priv;
    BN_CTX *ctx = BN_CTX_new();
    bool ok = p && priv && pub && g && ctx && BN_set_word(g, 2) == 1 &&
              BN_rand(priv, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 && BN_mod_exp(pub, g, priv, p, ctx) == 1;
    public_ = ok ? bnBytes(pub, MODP_BYTES) : std::string();
    BN_free(g);
    BN_free(pub);
    BN_CTX_free(ctx);
    return !public_.empty();
}

std::string Modp2048::sharedSecret(const uint8_t *peer, size_t length) const
{
    const BIGNUM *p = (const BIGNUM *)p_;
    if (p == nullptr || priv_ == nullptr || length != MODP_BYTES)
        return std::string();
    BIGNUM *y = BN_bin2bn(peer, (int)length, nullptr);
    BIGNUM *shared = BN_new(), *limit = BN_dup(p);
    BN_CTX *ctx = BN_CTX_new();
    // The peer's value lies strictly between 1 and p - 1.
    bool ok = y && shared && limit && ctx && BN_sub_word(limit, 1) == 1 && BN_cmp(y, BN_value_one()) > 0 &&
              BN_cmp(y, limit) < 0 && BN_mod_exp(shared, y, (const BIGNUM *)priv_, p, ctx) == 1;
    std::string secret = ok ? bnBytes(shared, MODP_BYTES) : std::string();
    BN_free(y);
    BN_clear_free(shared);
    BN_free(limit);
    BN_CTX_free(ctx);
    return secret;
}

} // namespace ike
