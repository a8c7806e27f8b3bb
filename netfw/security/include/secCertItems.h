// What the certificate files share, within the module and its task: item reads and writes, the
// decoded items, the MAC test.
#ifndef SEC_CERT_ITEMS_H
#define SEC_CERT_ITEMS_H

#include <stdint.h>

#include <vector>

#include <openssl/x509.h>

extern "C" {
// The item's value (at most limit bytes) into out; its length, or -1.
int secItemRead(uint32_t key, int limit, std::vector<unsigned char> *out);
// Writes a binary item; 0, or -1.
int secItemWrite(uint32_t key, const unsigned char *data, int length);
// The item decoded as a DER certificate; null when empty or undecodable.
X509 *secItemCertificate(uint32_t key);
// 1 when the certificate is signed with MD2, MD4 or MD5.
int secCertWeakSignature(const X509 *x);
// A DER certificate within length (at most 16347) bytes; null when it does not decode.
X509 *secCertDecode(const void *value, uint32_t length);
// 1 once the process ends: key generations are abandoned.
int secCertExiting(void);
// 1 when the name has an organisational unit of exactly the card's MAC text.
int secCertHasMacUnit(const void *x509Name);
}

#endif
