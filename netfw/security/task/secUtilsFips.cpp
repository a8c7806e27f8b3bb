// The FIPS consistency checks of a configuration commit: the check table's entries (the SNMP
// agent's, the Kerberos agent's, the certificates', the protocol's and the strength's) over the
// session's values, and the mask they leave.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "dmKeys43.h"
#include "dmLib.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCertItems.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "snmpLib.h"
#include "tmLib.h"
#include "vslSemLib.h"

namespace {

constexpr int kItem = (int)SEC_ITEM_MAX;

// The bits this file's checks leave in the mask (the SNMP and Kerberos agents' checks set
// theirs through their int interfaces; mirlKeyFipsValidationErrCode keeps the mask as a number).
enum class FipsErrors : uint32_t {
    None = 0,
    Certificate = 4, // the TLS identity fails the FIPS check
    TrustedCa = 8, // the trusted CA certificate unreadable or weakly signed
    EncryptionStrength = 32, // FIPS mode kept while the session lowers the strength to 0
    Protocol = 64, // the protocols do not comply with the strength
};
constexpr FipsErrors operator|(FipsErrors a, FipsErrors b)
{
    return static_cast<FipsErrors>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
FipsErrors &operator|=(FipsErrors &a, FipsErrors b) { return a = a | b; }

bool readU32(uint32_t key, uint32_t *out) { return dmGetUint32(key, out, 0) >= 0; }
bool weakSignature(const X509 *x) { return secCertWeakSignature(x) != 0; }
X509 *decode(const void *value, uint32_t length) { return secCertDecode(value, length); }

uint32_t sessionU32(void *session, uint32_t key, bool *ok)
{
    uint32_t v = 0;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &v, 0, 0);
    *ok = tmGet(session, &o) >= 0;
    return v;
}

// The certificate kinds checked when FIPS mode is switched on in a session.
FipsErrors certMgmtErrorCheck(FipsErrors mask, void *session)
{
    bool ok = false;
    uint32_t now = 0;
    if (!readU32(mirlKeyFipsMode, &now) || (now & 1) != 0 || (sessionU32(session, mirlKeyFipsMode, &ok) & 1) == 0 ||
        !ok)
        return mask;
    // FIPS mode is switched for the check, under the TLS lock.
    if (sslMutex == nullptr || semTake(sslMutex, -1) != 0) {
        printf("FIPS_mode_set() Failed\n");
        return mask;
    }
    int before = zvSslFipsMode();
    zvSslFipsModeSet(1);
    if (secUtils_verifyItemExists(mirlKeySSLCertificate, SEC_ITEM_MAX) == 1) {
        std::vector<unsigned char> p12((size_t)kItem, 0);
        int n = secUtils_convertASN1ToPKCS12(mirlKeySSLCertificate, mirlKeySSLKeys, nullptr, p12.data());
        if (n <= 0 || secUtils_checkPKCS12CertForFIPS(nullptr, p12.data()) != 0)
            mask |= FipsErrors::Certificate;
        OPENSSL_cleanse(p12.data(), p12.size());
    }
    if (secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX) == 1) {
        std::vector<unsigned char> ca((size_t)kItem, 0);
        tmSessionObject_t o;
        tmFillSessObjStruct(&o, mirlKeyTLSTrustedCACertificate, ca.data(), (uint32_t)kItem, 0, 0);
        o.type = QV_DATA_UNICODE;
        int n = tmGet(session, &o);
        X509 *x = n > 0 ? decode(ca.data(), (uint32_t)n) : nullptr;
        if (x == nullptr || weakSignature(x))
            mask |= FipsErrors::TrustedCa;
        X509_free(x);
    }
    zvSslFipsModeSet(before);
    semGive(sslMutex);
    return mask;
}

FipsErrors sslProtcolErrorCheck(FipsErrors mask, void *session)
{
    return checkCipherProtocolCompliance(session) == -1 ? mask | FipsErrors::Protocol : mask;
}

FipsErrors sslEncryptionStrengthCheck(FipsErrors mask, void *session)
{
    bool a = false, b = false;
    uint32_t fips = 0, strength = 0;
    uint32_t sessionFips = sessionU32(session, mirlKeyFipsMode, &a);
    uint32_t sessionStrength = sessionU32(session, mirlKeySSLEncryptStrength, &b);
    if (!a || !b || !readU32(mirlKeyFipsMode, &fips) || !readU32(mirlKeySSLEncryptStrength, &strength))
        return mask;
    if (fips == 1 && sessionFips == 1 && strength >= 1 && sessionStrength == 0)
        mask |= FipsErrors::EncryptionStrength;
    return mask;
}

} // namespace

extern "C" {

int checkCipherProtocolCompliance(void *session)
{
    bool a = false, b = false;
    uint32_t strength = sessionU32(session, mirlKeySSLEncryptStrength, &a);
    uint32_t protocol = sessionU32(session, mirlKeySSLProtocolType, &b);
    return a && b && strength == 2 && (protocol & 8) == 0 ? -1 : 0;
}

int fipsModeValidateInterdependencies(void *session)
{
    int agents = kerberosErrorCheck(snmpFipsErrorCheck(0, session), session);
    FipsErrors mask = static_cast<FipsErrors>(agents);
    mask = certMgmtErrorCheck(mask, session);
    mask = sslProtcolErrorCheck(mask, session);
    mask = sslEncryptionStrengthCheck(mask, session);
    dmSetUint32(mirlKeyFipsValidationErrCode, static_cast<uint32_t>(mask), 0);
    return mask != FipsErrors::None ? -1 : 0;
}

} // extern "C"
