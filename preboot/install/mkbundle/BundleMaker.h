// Building firmware bundles on the host: the header, the pak table, the paks and the signed
// fingerprint blocks. Used by the mkbundle tool, the tests and the benchmark.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "BundleFormat.h"

namespace bundlemaker {

struct File {
    std::string name;
    std::string data;
};

struct Pak {
    std::string group, pak, datecode;
    std::vector<File> files;
    EFI_GUID installer{};
    uint32_t revision[2]{};
    uint32_t headerSize = PAK_HEADER_MIN_SIZE;
    uint64_t gapBefore = 0; // unread bytes between the previous pak (or the table) and this one
};

struct Recipe {
    std::string productId = BUNDLE_PRODUCT_ANY;
    uint8_t type = BUNDLE_TYPE_FULL;
    uint8_t fingerprintFlags = 0x01; // no block
    std::vector<Pak> paks;
};

// The bundle without its fingerprint blocks (every byte the digest covers).
std::string build(const Recipe &recipe);

// Offsets of the built bundle, for tests that damage one part of it.
struct Layout {
    uint64_t tableOffset = BUNDLE_HEADER_SIZE;
    std::vector<uint64_t> pakOffset, pakLength;
    std::vector<std::vector<uint64_t>> fileOffset; // from the bundle's start
};
Layout layout(const Recipe &recipe);

// A fingerprint block: hash "sha1" or "sha256", the raw signature.
std::string fingerprintBlock(const std::string &hash, const std::string &signature);

// Signs Data with `openssl dgst -sign KEY` ("sha1" or "sha256"); false when openssl fails.
bool opensslSign(const std::string &data, const std::string &keyPem, const std::string &hash, std::string *signature,
                 std::string *error);

// The blocks FingerprintFlags announce (SHA-1 first), signed with keyPem, appended to body.
bool sign(std::string *body, uint8_t flags, const std::string &keyPem, std::string *error);

std::string base64(const std::string &bytes);

// A new 2048-bit RSA key pair in PEM (openssl genrsa); false when openssl fails.
bool makeKey(const std::string &pemPath);
// The public modulus of a PEM key as Base64 text (as the install manager builds it in).
std::string modulusBase64(const std::string &pemPath);

} // namespace bundlemaker
