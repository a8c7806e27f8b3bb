// What the certificate tests share: the data manager with the security objects and the secure
// storage up, the device's hardware address and product number, the openssl tool, files.
#ifndef CERT_TEST_SUPPORT_H
#define CERT_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include <openssl/x509.h>

namespace certtest {

extern const unsigned char kMac[6];
extern const char kProduct[];

// The data manager, the device objects the certificates read and the security objects.
int startModule();
void stopModule();

// The shell's output and status of a command (stderr joined).
int run(const std::string &command, std::string *out = nullptr);
// A scratch folder of this process, made once.
const std::string &scratch();
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

// A binary item's value ("" when empty), and setting one.
std::string item(uint32_t key);
int setItem(uint32_t key, const std::string &value);
uint32_t u32(uint32_t key);

// An RSA key pair of the given bits as PKCS#1 DER (made once per size and index).
const std::string &rsaKey(int bits, int index = 0);
std::string der(X509 *x);
X509 *fromDer(const std::string &der);
std::string pem(X509 *x);

// A small certificate made here: subject/issuer from "CN=...,OU=..." lists, optional
// extensions as (name, value) pairs in the openssl configuration syntax.
struct CertRecipe {
    std::string subject = "CN=test";
    std::string issuer; // empty: self-signed
    long version = 3;
    std::vector<std::pair<std::string, std::string>> extensions;
    std::string serialHex = "01";
    const EVP_MD *digest = nullptr; // null: SHA-256
    long notBeforeDays = -1, notAfterDays = 30;
    int keyBits = 1024, keyIndex = 0;
    const std::string *signingKey = nullptr; // PKCS#1 DER; null: the certificate's own key
};
X509 *makeCert(const CertRecipe &recipe);

} // namespace certtest

#endif
