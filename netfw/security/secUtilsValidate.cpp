// The security module's checks: the character classes against cross-site scripting, the
// validators of the certificate, key, date, subject and request objects and the dispatch of the
// security configuration manager, the FIPS consistency checks of a commit, and the run-time
// certificate checks (key match, dates against the printer's clock, the chain verified by the
// printer, the configured intermediate CA as anchor, host names against alternative names).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCertItems.h"
#include "secStore.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"

namespace {

constexpr int kErrValue = 0x3130015, kErrTooLong = 0x3130002;
constexpr int kItem = (int)SEC_ITEM_MAX;

// Records the code in errno and returns -1, so a validator can refuse in a single return
// statement. Callers see only 0 or -1 and find the reason in errno.
int refuse(int code)
{
    errnoSet(code);
    return -1;
}

// Copies the bytes rather than casting the pointer, because the value may not be aligned for a
// 32-bit read. Null reads as 0; any other pointer must have four readable bytes behind it.
uint32_t word(const void *value)
{
    uint32_t v = 0;
    if (value != nullptr)
        memcpy(&v, value, 4);
    return v;
}

bool readU32(uint32_t key, uint32_t *out) { return dmGetUint32(key, out, 0) >= 0; }

bool weakSignature(const X509 *x) { return secCertWeakSignature(x) != 0; }
X509 *decode(const void *value, uint32_t length) { return secCertDecode(value, length); }

// A leading zero byte counts as empty too, whatever the length says. A DER certificate starts with
// the SEQUENCE tag 0x30, so no real certificate is taken for empty.
bool emptyValue(const void *value, uint32_t length)
{
    return value == nullptr || length == 0 || ((const unsigned char *)value)[0] == 0;
}

// Returns an empty string when the name cannot be rendered; validateTLSTrustedCACertificate treats
// that as a reason to refuse.
std::string oneLine(const X509_NAME *name)
{
    char text[512];
    if (X509_NAME_oneline(name, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

// The last step of the certificate validators: a certificate that decodes, is in DER and, when
// a key item is named, belongs to that key pair; then its length against the store's room.
int validateCertificate(const void *value, uint32_t key, uint32_t length, uint32_t keyItem)
{
    // An empty value is accepted before any other check, which lets an item be set to nothing.
    if (emptyValue(value, length))
        return 0;
    if (length > (uint32_t)kItem)
        return refuse(kErrTooLong);
    // The format check receives only a pointer and no length, so the certificate goes into a
    // zero-filled buffer of the full item size. The length test above must come first, or the
    // resize would cut the value short.
    std::vector<unsigned char> der((const unsigned char *)value, (const unsigned char *)value + length);
    der.resize((size_t)kItem, 0);
    if (secUtils_validateASN1Format(der.data()) != 1)
        return refuse(kErrValue);
    // The pair is compared only when the key item exists. Without a stored key the certificate
    // goes on to the length checks unpaired.
    if (keyItem != 0 && secUtils_verifyItemExists(keyItem, SEC_ITEM_MAX) == 1 &&
        secUtils_validateCert((const unsigned char *)value, (int)length, keyItem) != 1)
        return refuse(kErrValue);
    // A key with no secure store tag has no room to ask about, so a fixed limit applies: 3583
    // bytes pass and 3584 are refused.
    int tag = getSecStoreTagFromDMKey(key);
    if (tag < 0)
        return length < 3584 ? 0 : refuse(kErrTooLong);
    // A negative figure, from a store that is not initialised or from the query itself, means the
    // room is unknown, and the length is then not held against it.
    int left = secStoreIsInited() ? getSecStoreLenLeft(tag) : -1;
    return left < 0 || (int)length <= left ? 0 : refuse(kErrTooLong);
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Whether a DNS-style name matches the host: the star stands for one whole leftmost label.
bool nameMatches(const char *name, size_t length, const char *host)
{
    size_t h = strlen(host);
    if (length == 0)
        return false;
    if (name[0] != '*')
        return length == h && strncasecmp(name, host, h) == 0;
    if (length < 3 || name[1] != '.')
        return false;
    const char *dot = strchr(host, '.');
    if (dot == nullptr || dot == host)
        return false;
    size_t rest = length - 1; // ".example.com"
    return strlen(dot) == rest && strncasecmp(dot, name + 1, rest) == 0;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- character classes

int validateXSS(const char *text, int mode)
{
    static const char kClass0[] = "<>!$(){}[]#\\\"'";
    static const char kClass3[] = "()<>@,;:\"/[]?= {}";
    static const char kClass4[] = "<>!${}#\\\"'&?%;:/";
    if (text == nullptr)
        return -1;
    // Only the low byte of the mode picks the class. Class 2 is a range test that admits printable
    // ASCII, tab, line feed and carriage return; 0, 3 and 4 use character sets; any other class
    // has no set and refuses nothing.
    int cls = mode & 0xFF;
    const char *set = cls == 0 ? kClass0 : cls == 3 ? kClass3 : cls == 4 ? kClass4 : nullptr;
    for (int i = 0; text[i] != 0; i++) {
        unsigned char c = (unsigned char)text[i];
        bool refused = cls == 2 ? (c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r'
                                : set != nullptr && strchr(set, c) != nullptr;
        if (refused)
            return i + 1;
    }
    return -1;
}

// ---------------------------------------------------------------- object validators

int validateSSLCertificateRequest(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLRNGSeedData(uint32_t, const void *, uint32_t) { return 0; }

int validateFingerPrint(uint32_t, const void *value, uint32_t length)
{
    // Counting stops at the first zero byte or at the given length, so the value need not be
    // terminated. 40 characters pass and 41 are refused.
    size_t n = value != nullptr ? strnlen((const char *)value, length) : 0;
    return n < 41 ? 0 : refuse(kErrTooLong);
}

int validateSSLDate(uint32_t key, const void *value, uint32_t length)
{
    // The dates for a new certificate are locked while the status reads 1, and also when the
    // status cannot be read. The other two date keys skip this test.
    if (key == mirlKeySSLNewStartDate || key == mirlKeySSLNewEndDate) {
        uint32_t result = 0;
        if (!readU32(mirlKeycmStatus, &result) || result == 1)
            return refuse(kErrValue);
    }
    char text[32] = {};
    if (value == nullptr)
        return refuse(kErrValue);
    // At most 31 bytes are copied into the zeroed buffer, so the text is terminated for sscanf
    // even when the value is not.
    memcpy(text, value, length < sizeof text - 1 ? length : sizeof text - 1);
    char y[5], mo[3], d[3], h[3], mi[3], zone[4];
    // This only proves the shape, such as "2024-02-29 12:30 UTC"; all six parts must be present
    // and the zone must be UTC. The numbers themselves come from secUtils_strTimeToInt below.
    if (sscanf(text, "%4s-%2s-%2s %2s:%2s %3s", y, mo, d, h, mi, zone) != 6 || strcmp(zone, "UTC") != 0)
        return refuse(kErrValue);
    int f[5];
    secUtils_strTimeToInt(text, f);
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be proven to lie in 1 to 12 before it is used as an index into kDays.
    if (f[0] < 1960 || f[0] > 9999 || f[1] < 1 || f[1] > 12 || f[3] >= 24 || f[4] >= 60)
        return refuse(kErrValue);
    // For 2024-02-29 the limit is 28 + 1 = 29 and the date passes; for 2023-02-29 it stays 28 and
    // the date is refused.
    int days = kDays[f[1] - 1] + (f[1] == 2 && leap(f[0]) ? 1 : 0);
    return f[2] >= 1 && f[2] <= days ? 0 : refuse(kErrValue);
}

// Checks lengths only, not characters. The common name is required, the country is either absent
// or two characters, and strict adds the limits for the MAC address and product number. Each
// strnlen is bounded by its field, so an unterminated field is not read past its end. A length
// failure reports kErrTooLong, even for a missing common name.
int validateSubjName(const SubjectNameRecord *r, int strict)
{
    if (r == nullptr)
        return refuse(kErrValue);
    size_t cn = strnlen(r->commonName, sizeof r->commonName);
    size_t c = strnlen(r->country, sizeof r->country);
    bool ok = cn >= 1 && cn <= 64 && strnlen(r->organization, sizeof r->organization) <= 64 &&
              strnlen(r->organizationUnit, sizeof r->organizationUnit) <= 64 &&
              strnlen(r->locality, sizeof r->locality) <= 128 && strnlen(r->state, sizeof r->state) <= 128 &&
              (c == 0 || c == 2);
    if (ok && strict)
        ok = strnlen(r->macAddress, sizeof r->macAddress) <= 12 &&
             strnlen(r->productNumber, sizeof r->productNumber) <= 7;
    return ok ? 0 : refuse(kErrTooLong);
}

int validateSSLCertSubjectName(uint32_t key, const void *value, uint32_t length)
{
    if (key == mirlKeySSLNewCertSubjectName) {
        uint32_t result = 0;
        if (!readU32(mirlKeycmStatus, &result) || result == 1)
            return refuse(kErrValue);
    }
    SubjectNameRecord r;
    // The record is cleared first because a shorter value fills only its front; the remaining
    // fields then count as empty instead of holding stack contents.
    memset(&r, 0, sizeof r);
    if (value == nullptr)
        return refuse(kErrValue);
    memcpy(&r, value, length < sizeof r ? length : sizeof r);
    return validateSubjName(&r, 1);
}

int validateSSLNewCertificate(uint32_t key, const void *value, uint32_t length)
{
    uint32_t result = 0;
    SecurityRequest request;
    if (!readU32(mirlKeycmStatus, &result) || dmGetStruct(mirlKeySecurityRequest, &request, sizeof request, 0) < 0)
        return refuse(kErrValue);
    // While the status reads 1, a new certificate is accepted only if the pending request has code
    // 0 or 1.
    if (result == 1 && request.code != 0 && request.code != 1)
        return refuse(kErrValue);
    X509 *x = emptyValue(value, length) ? nullptr : decode(value, length);
    if (x != nullptr) {
        // X509_check_ca is non-zero for more than an explicit CA flag: a self-signed version 1
        // certificate counts as well. Such certificates are refused here because this item holds
        // the device's own certificate. The weak signature test applies only in FIPS mode.
        bool refused = (zvSslFipsMode() && weakSignature(x)) || X509_check_ca(x) != 0;
        X509_free(x);
        if (refused)
            return refuse(kErrValue);
    }
    // Naming mirlKeySSLNewKeys makes the final step demand that the certificate belongs to the new
    // key pair, if one is stored.
    return validateCertificate(value, key, length, mirlKeySSLNewKeys);
}

int validateSSLCertificate(uint32_t key, const void *value, uint32_t length)
{
    return validateCertificate(value, key, length, 0);
}

// Kind 0 requires issuer and subject to be equal, kind 1 requires them to differ, and other kinds
// are not constrained. A null name counts as different. It returns -1 without setting errno, so
// the caller has to refuse.
int checkIntermediateCAConstraints(uint32_t caKind, const char *issuer, const char *subject)
{
    bool same = issuer != nullptr && subject != nullptr && strcmp(issuer, subject) == 0;
    if (caKind == 0) {
        if (same)
            return 0;
        const char *name = taskName(taskIdSelf());
        // In the task named "zvstrt" a mismatch under kind 0 is not refused: the stored kind is
        // changed to 1 and the certificate accepted. A call to this check can therefore alter the
        // configuration.
        if (name != nullptr && strcmp(name, "zvstrt") == 0) {
            dmSetUint32(mirlKeyCAType, 1, 0);
            return 0;
        }
        return -1;
    }
    if (caKind == 1)
        return same ? -1 : 0;
    return 0;
}

int validateTLSTrustedCACertificate(uint32_t key, const void *value, uint32_t length)
{
    uint32_t result = 0, kind = 0;
    SecurityRequest request;
    if (!readU32(mirlKeycmStatus, &result) || !readU32(mirlKeyCAType, &kind) ||
        dmGetStruct(mirlKeySecurityRequest, &request, sizeof request, 0) < 0)
        return refuse(kErrValue);
    if (result == 1 && request.code != 6)
        return refuse(kErrValue);
    X509 *x = emptyValue(value, length) ? nullptr : decode(value, length);
    // A value that is empty or does not decode has no fields to examine, so the common last step
    // decides: empty passes, anything else faces the format check.
    if (x == nullptr)
        return validateCertificate(value, key, length, 0);
    bool refused = zvSslFipsMode() && weakSignature(x);
    std::string issuer = oneLine(X509_get_issuer_name(x)), subject = oneLine(X509_get_subject_name(x));
    refused = refused || issuer.empty() || subject.empty();
    if (!refused && key == mirlKeyTLSTrustedCACertificate) {
        int crit = 0;
        BASIC_CONSTRAINTS *bc = (BASIC_CONSTRAINTS *)X509_get_ext_d2i(x, NID_basic_constraints, &crit, nullptr);
        if (bc != nullptr) {
            // With basic constraints present, the CA flag must be set and the names must fit the
            // configured kind. The CA flag is tested first, so a certificate without it never
            // reaches the call that may change the stored kind.
            refused = !bc->ca || checkIntermediateCAConstraints(kind, issuer.c_str(), subject.c_str()) != 0;
            BASIC_CONSTRAINTS_free(bc);
        } else {
            // X509_get_version counts from zero, so one is added to get the usual number. Version
            // 1 has no extensions to mark a CA; it is accepted only as kind 0 with equal issuer
            // and subject.
            long version = X509_get_version(x) + 1;
            if (version == 1)
                refused = !(kind == 0 && issuer == subject);
            else
                refused = version > 3;
        }
    }
    X509_free(x);
    ERR_clear_error();
    if (refused)
        return refuse(kErrValue);
    return validateCertificate(value, key, length, 0);
}

// Selects the validator by key and returns its result: 0 accepts, -1 refuses. Keys not listed are
// refused, so a new setting needs its own case here before it can be stored.
int SecUtilsTMSetMethod(uint32_t key, const void *v, uint32_t n)
{
    switch (key) {
    case mirlKeySSLReqInProg:
    case mirlKeySecurityKeyCreationDone:
    case mirlKeySSLWaitForCert:
    case mirlKeySSLUseHwAccel:
    case mirlKeySSLProxyLoopback:
    case mirlKeyFipsMode: return word(v) <= 1 ? 0 : refuse(kErrValue);
    case mirlKeySecurityRequest: return validateSecurityRequest(key, v, n);
    case mirlKeySSLCertSubjectName:
    case mirlKeySSLNewCertSubjectName: return validateSSLCertSubjectName(key, v, n);
    case mirlKeySSLStartDate:
    case mirlKeySSLEndDate:
    case mirlKeySSLNewStartDate:
    case mirlKeySSLNewEndDate: return validateSSLDate(key, v, n);
    case mirlKeySSLCertificateRequest: return validateSSLCertificateRequest(key, v, n);
    case mirlKeySSLSpareKeys:
    case mirlKeySSLKeys:
    case mirlKeySSLNewKeys: return validateSSLKeys(key, v, n);
    case mirlKeySSLCertificate: return validateSSLCertificate(key, v, n);
    case mirlKeySSLNewCertificate: return validateSSLNewCertificate(key, v, n);
    case mirlKeyTLSTrustedCACertificate: return validateTLSTrustedCACertificate(key, v, n);
    // States 0 to 3 are accepted.
    case mirlKeySSLCertState: return word(v) < 4 ? 0 : refuse(kErrValue);
    case mirlKeySSLRNGSeedLegacy:
    case mirlKeySSLRNGState: return validateSSLRNGSeedData(key, v, n);
    default: return refuse(kErrValue);
    }
}

// ---------------------------------------------------------------- run-time certificate checks

int validateCert(const unsigned char *certDer, int certLimit, const unsigned char *keyDer, int keyLength)
{
    if (certDer == nullptr || keyDer == nullptr || certLimit <= 0 || keyLength <= 0)
        return -1;
    // d2i functions advance the pointer they are given, so they work on copies. The limit is an
    // upper bound: one structure is read and bytes after it are ignored.
    const unsigned char *p = certDer;
    X509 *x = d2i_X509(nullptr, &p, certLimit);
    const unsigned char *q = keyDer;
    EVP_PKEY *key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &q, keyLength);
    int rc = x != nullptr && key != nullptr && X509_check_private_key(x, key) == 1 ? 0 : -1;
    // Both free functions accept null, so one exit serves every failure. Clearing the error queue
    // keeps a decoding failure from being reported by a later OpenSSL call on this thread.
    X509_free(x);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return rc;
}

// Returns 1 for a match and 0 otherwise, the reverse of validateCert, which returns 0 for a match.
// An unreadable key item also gives 0.
int secUtils_validateCert(const unsigned char *certDer, int certLength, uint32_t keyItem)
{
    std::vector<unsigned char> key;
    if (secItemRead(keyItem, kItem, &key) <= 1)
        return 0;
    int rc = validateCert(certDer, certLength < kItem ? certLength : kItem, key.data(), (int)key.size()) == 0 ? 1 : 0;
    // The private key copy is wiped before the vector releases its memory; OPENSSL_cleanse is not
    // optimised away as a plain memset could be.
    OPENSSL_cleanse(key.data(), key.size());
    return rc;
}

int isRTCAvailable(time_t *now)
{
    static const uint32_t kDateObject[4] = {1, 1, 2, 17};
    unsigned char t[8] = {};
    // Seven bytes are needed, from year to second; a shorter answer means there is no usable
    // clock. The caller's time is written only on success.
    if (now == nullptr || pmlAccessGet(kDateObject, 4, 16, t, sizeof t, 15000000u, 0) < 7)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // struct tm counts years from 1900 and months from 0. Bytes 24, 3, 5 become tm_year 124,
    // tm_mon 2, tm_mday 5, which is 5 March 2024. timegm then reads the fields as UTC, independent
    // of the local time zone.
    tm.tm_year = t[0] + 100;
    tm.tm_mon = t[1] - 1;
    tm.tm_mday = t[2];
    tm.tm_wday = t[3] - 1;
    tm.tm_hour = t[4];
    tm.tm_min = t[5];
    tm.tm_sec = t[6];
    time_t v = timegm(&tm);
    if (v == (time_t)-1)
        return -1;
    *now = v;
    return 0;
}

int validateCertificateTime(const void *x509, time_t now)
{
    const X509 *x = (const X509 *)x509;
    // A time of 0 stands for no time to compare with, and the check passes before the certificate
    // is even looked at.
    if (now == 0)
        return 0;
    if (x == nullptr)
        return -15;
    time_t t = now;
    const ASN1_TIME *nb = X509_get0_notBefore(x), *na = X509_get0_notAfter(x);
    int rc = 0;
    // X509_cmp_time returns 0 only for an error, never for equality: an equal time gives -1. A
    // certificate whose notBefore equals the clock is thus already valid, and one whose notAfter
    // equals it has expired.
    int c = nb != nullptr ? X509_cmp_time(nb, &t) : 0;
    if (c == 0)
        rc = -15;
    else if (c > 0)
        rc = -16;
    // The end date is judged second and overwrites an earlier code, so -17 or -18 wins over -15 or
    // -16. If the end date is fine, the first result stands.
    c = na != nullptr ? X509_cmp_time(na, &t) : 0;
    if (c == 0)
        rc = -17;
    else if (c < 0)
        rc = -18;
    ERR_clear_error();
    return rc;
}

// The setting decides what a missing clock means: 0 accepts the certificate without a date check,
// 1 fails it, and both check the dates when the clock answers. 2 skips the check altogether; any
// other value, or an unreadable setting, fails.
int secUtils_validateCertificateDate(const void *x509)
{
    uint32_t enforce = 0;
    if (!readU32(mirlKeySSLRTCEnforce, &enforce))
        return -1;
    time_t now = 0;
    switch (enforce) {
    case 0: return isRTCAvailable(&now) == 0 ? validateCertificateTime(x509, now) : 0;
    case 1: return isRTCAvailable(&now) == 0 ? validateCertificateTime(x509, now) : -1;
    case 2: return 0;
    default: return -1;
    }
}

int secUtils_validateCertDateForIPSec(const unsigned char *certDer, int length)
{
    X509 *x = certDer != nullptr && length > 0 ? decode(certDer, (uint32_t)length) : nullptr;
    if (x == nullptr)
        return -1;
    int rc = secUtils_validateCertificateDate(x);
    X509_free(x);
    return rc;
}

int secUtils_convertMSCrytoErrorToOpenSSL(uint32_t statusBits, void *x509StoreCtx)
{
    static const struct {
        uint32_t bit;
        int error;
    } kBits[] = {{0x1, 9},    {0x2, 9},        {0x4, 23},    {0x8, 7},     {0x10, 26},    {0x20, 24},    {0x40, 3},
                 {0x100, 41}, {0x4000000, 27}, {0x20000, 9}, {0x40000, 8}, {0x80000, 26}, {0x200000, 26}};
    int error = 0;
    if (statusBits != 0) {
        // The first table entry whose bit is set wins, so the order of entries is the priority,
        // not the size of the bits. Status 0x60 matches 0x20 before 0x40 and gives 24; 0x4020000
        // gives 27 because 0x4000000 stands before 0x20000.
        for (const auto &b : kBits)
            if (statusBits & b.bit) {
                error = b.error;
                break;
            }
    }
    if (x509StoreCtx != nullptr)
        X509_STORE_CTX_set_error((X509_STORE_CTX *)x509StoreCtx, error);
    // Any non-zero status means failure, whether or not the table lists its bits. 1 and 0 follow
    // OpenSSL's convention for verify results.
    return statusBits == 0 ? 1 : 0;
}

// Packs the chain into a PKCS7 signed-data structure that carries certificates and no signers, and
// returns it as PEM text. The caller owns the result and must release it with free; null means
// there was no chain or a step failed.
char *secUtils_certChainPem(void *x509StoreCtx)
{
    X509_STORE_CTX *ctx = (X509_STORE_CTX *)x509StoreCtx;
    STACK_OF(X509) *chain = ctx != nullptr ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    // If no chain has been built yet, the certificates sent by the peer are used. Both stacks are
    // borrowed from the context and must not be freed here.
    if (chain == nullptr || sk_X509_num(chain) == 0)
        chain = ctx != nullptr ? X509_STORE_CTX_get0_untrusted(ctx) : nullptr;
    if (chain == nullptr || sk_X509_num(chain) == 0)
        return nullptr;
    PKCS7 *p7 = PKCS7_new();
    PKCS7_SIGNED *sd = PKCS7_SIGNED_new();
    BIO *mem = BIO_new(BIO_s_mem());
    bool ok = p7 != nullptr && sd != nullptr && mem != nullptr;
    if (ok) {
        p7->type = OBJ_nid2obj(NID_pkcs7_signed);
        p7->d.sign = sd;
        // The structure now belongs to p7. Clearing the local pointer keeps the cleanup below from
        // freeing it twice, while an early failure still releases it there.
        sd = nullptr;
        ok = ASN1_INTEGER_set(p7->d.sign->version, 1) == 1 && PKCS7_content_new(p7, NID_pkcs7_data) == 1;
        for (int i = 0; ok && i < sk_X509_num(chain); i++)
            ok = PKCS7_add_certificate(p7, sk_X509_value(chain, i)) == 1;
        ok = ok && PEM_write_bio_PKCS7(mem, p7) == 1;
    }
    char *copy = nullptr;
    char *text = nullptr;
    // The text pointer refers to the BIO's own buffer, so the content must be copied and
    // terminated before BIO_free.
    long n = ok ? BIO_get_mem_data(mem, &text) : 0;
    if (n > 0 && (copy = (char *)malloc((size_t)n + 1)) != nullptr) {
        memcpy(copy, text, (size_t)n);
        copy[n] = 0;
    }
    BIO_free(mem);
    PKCS7_SIGNED_free(sd);
    PKCS7_free(p7);
    ERR_clear_error();
    return copy;
}

// Hands a private copy of the PEM text to putPkcsCertRequest and returns its status bits. Missing
// text or memory yields 0x80000000, which is non-zero and so counts as a failed verification in
// the conversion.
uint32_t secUtils_certChainAsk(const char *pem, const char *host)
{
    if (pem == nullptr)
        return 0x80000000u;
    size_t n = strlen(pem);
    char *copy = (char *)secUtils_getMemory((uint32_t)n + 1);
    if (copy == nullptr)
        return 0x80000000u;
    memcpy(copy, pem, n + 1);
    uint32_t bits = (uint32_t)putPkcsCertRequest(copy, (void *)host);
    secUtils_freeMemory(copy);
    return bits;
}

// Has the signature of an OpenSSL certificate verify callback: 1 accepts and 0 rejects. The
// argument is the host name passed on with the chain. If no PEM text can be made, the chain is
// rejected and the context's error is left as it was.
int secUtils_certChainVerify(void *x509StoreCtx, void *argument)
{
    char *pem = secUtils_certChainPem(x509StoreCtx);
    if (pem == nullptr)
        return 0;
    int rc = secUtils_convertMSCrytoErrorToOpenSSL(secUtils_certChainAsk(pem, (const char *)argument), x509StoreCtx);
    free(pem);
    return rc;
}

// Returns the configured CA kind if the given certificate is the stored trusted CA, and -1
// otherwise. Since 0 is a valid kind, callers must compare with a specific value, as
// secUtils_setPartialChain does with 1.
int isInterMediateCAInUse(const void *x509)
{
    const X509 *x = (const X509 *)x509;
    if (x == nullptr || secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, SEC_ITEM_MAX) != 1)
        return -1;
    X509 *ca = secItemCertificate(mirlKeyTLSTrustedCACertificate);
    if (ca == nullptr)
        return -1;
    unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
    unsigned int na = 0, nb = 0;
    // The digests cover the whole encoded certificate, so a renewed CA with the same name and key
    // does not match. SHA-1 serves here only to compare two certificates, not to check a
    // signature.
    bool same = X509_digest(ca, EVP_sha1(), a, &na) == 1 && X509_digest(x, EVP_sha1(), b, &nb) == 1 && na == nb &&
                memcmp(a, b, na) == 0;
    X509_free(ca);
    if (!same)
        return -1;
    uint32_t kind = 0;
    return dmGetUint32(mirlKeyCAType, &kind, 0) < 0 ? -1 : (int)kind;
}

// The trusted CA certificate as the store's anchor: when it is the intermediate one, chains may
// end at it (partial chains).
void secUtils_setPartialChain(void *x509Store)
{
    X509 *ca = secItemCertificate(mirlKeyTLSTrustedCACertificate);
    // Without this flag OpenSSL insists on a self-signed root at the end of a chain, which an
    // intermediate CA cannot provide. The flag is left off for the other kinds.
    if (x509Store != nullptr && ca != nullptr && isInterMediateCAInUse(ca) == 1)
        X509_STORE_set_flags((X509_STORE *)x509Store, X509_V_FLAG_PARTIAL_CHAIN);
    X509_free(ca);
}

// Returns 1 as soon as one alternative name matches the host, and 0 for no match, no such
// extension or missing input. The subject's common name is not consulted.
int matchAltSubjectName(const void *x509, const char *hostName)
{
    const X509 *x = (const X509 *)x509;
    if (x == nullptr || hostName == nullptr || hostName[0] == 0)
        return 0;
    GENERAL_NAMES *names = (GENERAL_NAMES *)X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr);
    if (names == nullptr) {
        ERR_clear_error();
        return 0;
    }
    int match = 0;
    for (int i = 0; !match && i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        const ASN1_IA5STRING *s = nullptr;
        // E-mail, DNS and URI entries are compared as whole strings with the host. Other types, IP
        // addresses among them, leave s null and are skipped.
        if (g->type == GEN_EMAIL)
            s = g->d.rfc822Name;
        else if (g->type == GEN_DNS)
            s = g->d.dNSName;
        else if (g->type == GEN_URI)
            s = g->d.uniformResourceIdentifier;
        if (s == nullptr)
            continue;
        const char *v = (const char *)ASN1_STRING_get0_data(s);
        size_t n = (size_t)ASN1_STRING_length(s);
        if (memchr(v, 0, n) != nullptr)
            continue; // an embedded zero hides the rest of the name
        match = nameMatches(v, n, hostName) ? 1 : 0;
    }
    GENERAL_NAMES_free(names);
    return match;
}

int checkKeyUsageExtendedKeyUsage(const void *x509)
{
    X509 *x = (X509 *)x509;
    if (x == nullptr)
        return -1;
    // The flag must be tested first: without a key usage extension X509_get_key_usage returns all
    // bits set, and the signing bit would appear to be present. A certificate lacking the
    // extension is therefore refused. Reading the flags also makes OpenSSL parse and cache the
    // extensions.
    uint32_t flags = X509_get_extension_flags(x);
    if ((flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(x) & KU_KEY_CERT_SIGN) == 0)
        return -1;
    return 0;
}

} // extern "C"
