// What both IKE versions share over OpenSSL: random bytes, AES-CBC without padding, HMAC and
// the MODP 2048 key exchange.
#ifndef IKE_CRYPTO_H
#define IKE_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ike {

constexpr size_t MODP_BYTES = 256;
constexpr size_t AES_BLOCK = 16;

std::string randomBytes(size_t n);
std::string be16(uint16_t v);
std::string be32(uint32_t v);
// AES-CBC-128 of whole blocks (no padding); false on a key, IV or length of another size.
bool aesCbc(bool encrypt, const std::string &key, const std::string &iv, const std::string &in, std::string *out);
// HMAC-SHA2-256 and the plain SHA2-256 digest.
std::string prfSha256(const std::string &key, const std::string &data);
std::string sha256(const std::string &data);
// Wipes a secret's bytes.
void wipe(std::string *secret);

// The MODP 2048 group's key exchange: make() draws the private value, sharedSecret() checks the
// peer's value (1 < y < p - 1) and gives g^xy in the group's size, empty when unusable.
class Modp2048 {
public:
    Modp2048() = default;
    ~Modp2048();
    Modp2048(const Modp2048 &) = delete;
    Modp2048 &operator=(const Modp2048 &) = delete;
    bool make();
    const std::string &publicValue() const { return public_; }
    std::string sharedSecret(const uint8_t *peer, size_t length) const;

private:
    void *p_ = nullptr, *priv_ = nullptr;
    std::string public_;
};

} // namespace ike

#endif
