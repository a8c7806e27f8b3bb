// Certificates and keys: RSA key pairs, the self-signed identity certificate and the request
// with their recipes, the device's default subject and validity, date texts, PKCS#12, PEM, DER
// and Base64, RSA with the stored keys, fingerprints and the kind of a certificate.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certCopy.h"
#include "dmKeys0C.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCertItems.h"
#include "securityLib.h"
#include "securityObjects.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys09.h"

namespace {

constexpr int kItem = (int)SEC_ITEM_MAX;
constexpr int kCsrMax = 1300;
constexpr int kDate = 21;

// Frees what it holds when it leaves scope.
struct Bio {
    BIO *b;
    explicit Bio(BIO *bio) : b(bio) {}
    ~Bio() { BIO_free(b); }
};

void clearAndFree(std::vector<unsigned char> &v)
{
    if (!v.empty())
        OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

// A generation under way, and the process's end: the library cleans itself up from an exit
// handler, so a generation still running then is abandoned and waited for first.
std::atomic<int> g_generating;
std::atomic<bool> g_exiting;
std::once_flag g_exitOnce;

void awaitGenerations()
{
    g_exiting = true;
    for (int k = 0; k < 500 && g_generating > 0; k++)
        taskDelay(1);
}

int keyGenProgress(EVP_PKEY_CTX *ctx)
{
    if (g_exiting)
        return 0; // abandons the generation
    int pause = (int)(intptr_t)EVP_PKEY_CTX_get_app_data(ctx);
    if (pause > 0)
        taskDelay(pause); // lets the card's other tasks run during the generation
    return 1;
}

const EVP_MD *digestOfSetting()
{
    uint32_t kind = 0;
    if (dmGetUint32(mirlKeyCertificateHashType, &kind, 0) < 0)
        return nullptr;
    switch (kind) {
    case 0: return EVP_sha1();
    case 1: return EVP_sha224();
    case 2: return EVP_sha256();
    case 3: return EVP_sha384();
    case 4: return EVP_sha512();
    default: return nullptr;
    }
}

// A broken-down time as the certificate time (UTCTime up to 2049, else GeneralizedTime).
bool setTime(ASN1_TIME *t, const struct tm &tm)
{
    char text[64];
    int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return false;
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
    return ASN1_TIME_set_string_X509(t, text) == 1;
}

EVP_PKEY *decodeKey(const unsigned char *der, int length)
{
    if (der == nullptr || length <= 0)
        return nullptr;
    const unsigned char *p = der;
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
}

X509_EXTENSION *extension(int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    return X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
}

// Appends one entry for each non-empty ";"-separated part of list.
bool addParts(X509_NAME *name, const char *field, const char *list)
{
    if (list == nullptr)
        return true;
    const char *p = list;
    while (*p != 0) {
        const char *end = strchr(p, ';');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (n > 0 &&
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, (const unsigned char *)p, (int)n, -1, 0) != 1)
            return false;
        p += n;
        if (*p == ';')
            p++;
    }
    return true;
}

// A record field as a text of at most its slot (the record may come without terminators).
void field(const char *slot, size_t size, char *out)
{
    size_t n = strnlen(slot, size);
    memcpy(out, slot, n);
    out[n] = 0;
}

// 31 random bits, never zero: serial numbers are positive.
int32_t randomSerial()
{
    uint32_t r = 0;
    if (RAND_bytes((unsigned char *)&r, sizeof r) != 1)
        r = (uint32_t)tickGet();
    r &= 0x7FFFFFFFu;
    return r == 0 ? 1 : (int32_t)r;
}

bool macText(char *text)
{
    uint32_t length = 0;
    unsigned char mac[64] = {};
    if (dmGetLength(cKeyFpFactoryAddress, &length, 0) != 0 || length < 6 || length > sizeof mac ||
        dmGetStruct(cKeyFpFactoryAddress, mac, length, 0) < 0)
        return false;
    for (int k = 0; k < 6; k++)
        snprintf(text + 2 * k, 3, "%02X", mac[k]);
    return true;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- items

// Reads exactly the value's length: an object's get hook fills the whole buffer it is given.
int secItemRead(uint32_t key, int limit, std::vector<unsigned char> *out)
{
    uint32_t length = 0;
    out->clear();
    if (dmGetLength(key, &length, 0) != 0 || length > (uint32_t)limit)
        return -1;
    out->assign(length > 0 ? length : 1, 0);
    int n = length > 0 ? dmGetUniCode(key, out->data(), length, 0) : 0;
    if (n < 0 || n > (int)length) {
        clearAndFree(*out);
        return -1;
    }
    out->resize((size_t)n);
    return n;
}

int secItemWrite(uint32_t key, const unsigned char *data, int length)
{
    return length > 0 && dmSetUniCode(key, data, (uint32_t)length, 0) >= 0 ? 0 : -1;
}

X509 *secItemCertificate(uint32_t key)
{
    std::vector<unsigned char> der;
    int n = secItemRead(key, kItem, &der);
    if (n <= 1)
        return nullptr;
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, n);
    ERR_clear_error();
    return x;
}

int secUtils_deleteInfo(uint32_t item, uint32_t)
{
    static const unsigned char empty[1] = {0};
    if (secItemWrite(item, empty, 1) != 0)
        return 0;
    if (item == mirlKeyTLSTrustedCACertificate)
        dmSetUint32(mirlKeyCAType, 0, 0);
    return 1;
}

void *secUtils_getMemory(uint32_t size) { return qvOSCalloc(1, size); }
void secUtils_freeMemory(void *buffer)
{
    if (buffer != nullptr)
        qvOSFree(buffer);
}

// No TPM on this platform: keys are software keys in the data model.
int isPlatformSupportsTPM(void) { return 0; }
int secUtils_KeyGenWithTPM(void) { return isPlatformSupportsTPM(); }
int secUtils_csrPrivateKeyWithTPM(void) { return isPlatformSupportsTPM(); }
int secUtils_PrivateKeyWithTPM(void) { return isPlatformSupportsTPM(); }

// ---------------------------------------------------------------- making keys and certificates

int secCertExiting(void) { return g_exiting ? 1 : 0; }

int createRSAKeyPair(int bits, unsigned long exponent, unsigned char **out, int pause)
{
    if (out == nullptr || bits <= 0)
        return -1;
    *out = nullptr;
    g_generating++;
    if (g_exiting) {
        g_generating--;
        return -1;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Registered after the library's own exit handler, so it runs before it.
    std::call_once(g_exitOnce, [] { atexit(awaitGenerations); });
    BIGNUM *e = BN_new();
    EVP_PKEY *pkey = nullptr;
    bool ok = ctx != nullptr && e != nullptr && BN_set_word(e, exponent) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1;
    if (ok && pause >= 1) {
        EVP_PKEY_CTX_set_app_data(ctx, (void *)(intptr_t)pause);
        EVP_PKEY_CTX_set_cb(ctx, keyGenProgress);
    }
    ok = ok && EVP_PKEY_generate(ctx, &pkey) == 1;
    int n = ok ? i2d_PrivateKey(pkey, nullptr) : -1;
    if (n > 0) {
        *out = (unsigned char *)qvOSMalloc((size_t)n);
        if (*out == nullptr) {
            ERR_raise(ERR_LIB_RSA, ERR_R_MALLOC_FAILURE);
            n = -1;
        } else {
            unsigned char *p = *out;
            n = i2d_PrivateKey(pkey, &p);
        }
    } else {
        n = -1;
    }
    EVP_PKEY_free(pkey);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    // The generator's random state of this thread goes now: a task still alive when the process
    // ends would otherwise keep it past the library's own clean-up.
    OPENSSL_thread_stop();
    g_generating--;
    return n;
}

int setSubjectInfo(void *x509Name, const CertInfo *info)
{
    X509_NAME *name = (X509_NAME *)x509Name;
    if (name == nullptr || info == nullptr || info->commonName == nullptr || info->commonName[0] == 0)
        return -1;
    auto add = [name](const char *f, const char *v) {
        return v == nullptr || v[0] == 0 ||
               X509_NAME_add_entry_by_txt(name, f, MBSTRING_UTF8, (const unsigned char *)v, -1, -1, 0) == 1;
    };
    if (!add("CN", info->commonName) || !add("L", info->locality) || !add("ST", info->state) ||
        !add("C", info->country) || !addParts(name, "O", info->organization) ||
        !addParts(name, "OU", info->organizationUnit))
        return -1;
    return 0;
}

int createSelfSignedCert(const CertInfo *info, const unsigned char *keyDer, int keyLength, unsigned char **out)
{
    if (info == nullptr || out == nullptr)
        return -1;
    *out = nullptr;
    EVP_PKEY *pkey = decodeKey(keyDer, keyLength);
    X509 *x = X509_new();
    const EVP_MD *md = digestOfSetting();
    bool ok = pkey != nullptr && x != nullptr && md != nullptr;
    ok = ok && X509_set_version(x, info->version > 0 ? info->version - 1 : 0) == 1;
    ok = ok && ASN1_INTEGER_set(X509_get_serialNumber(x), info->serial) == 1;
    ok = ok && setTime(X509_getm_notBefore(x), info->start) && setTime(X509_getm_notAfter(x), info->end);
    ok = ok && setSubjectInfo(X509_get_subject_name(x), info) == 0;
    if (ok && info->keyUsage != nullptr) {
        X509_EXTENSION *ext = extension(NID_key_usage, info->keyUsage);
        ok = ext != nullptr && X509_add_ext(x, ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    if (ok && info->extKeyUsage != nullptr) {
        X509_EXTENSION *ext = extension(NID_ext_key_usage, info->extKeyUsage);
        ok = ext != nullptr && X509_add_ext(x, ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    ok = ok && X509_set_pubkey(x, pkey) == 1 && X509_set_issuer_name(x, X509_get_subject_name(x)) == 1;
    ok = ok && X509_sign(x, pkey, md) > 0;
    int n = ok ? i2d_X509(x, out) : -1;
    if (n <= 0) {
        OPENSSL_free(*out);
        *out = nullptr;
        n = -1;
    }
    X509_free(x);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return n;
}

int createCertReq(const CertInfo *info, const unsigned char *keyDer, int keyLength, unsigned char **out)
{
    if (info == nullptr || out == nullptr)
        return -1;
    *out = nullptr;
    EVP_PKEY *pkey = decodeKey(keyDer, keyLength);
    X509_REQ *req = X509_REQ_new();
    const EVP_MD *md = digestOfSetting();
    bool ok = pkey != nullptr && req != nullptr && md != nullptr;
    ok = ok && X509_REQ_set_version(req, info->version > 0 ? info->version - 1 : 0) == 1;
    ok = ok && setSubjectInfo(X509_REQ_get_subject_name(req), info) == 0;
    if (ok && (info->keyUsage != nullptr || info->extKeyUsage != nullptr)) {
        STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
        ok = exts != nullptr;
        for (auto [nid, text] : {std::pair<int, const char *>{NID_key_usage, info->keyUsage},
                                 std::pair<int, const char *>{NID_ext_key_usage, info->extKeyUsage}}) {
            if (!ok || text == nullptr)
                continue;
            X509_EXTENSION *ext = extension(nid, text);
            ok = ext != nullptr && sk_X509_EXTENSION_push(exts, ext) > 0;
            if (!ok)
                X509_EXTENSION_free(ext);
        }
        ok = ok && X509_REQ_add_extensions(req, exts) == 1;
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
    ok = ok && X509_REQ_set_pubkey(req, pkey) == 1 && X509_REQ_sign(req, pkey, md) > 0;
    int n = ok ? i2d_X509_REQ(req, out) : -1;
    if (n <= 0) {
        OPENSSL_free(*out);
        *out = nullptr;
        n = -1;
    }
    X509_REQ_free(req);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return n;
}

int secUtils_createSelfSignedCert(uint32_t certItem, uint32_t keyItem, uint32_t subjectItem, uint32_t startItem,
                                  uint32_t endItem)
{
    std::vector<unsigned char> key;
    char start[kDate + 1] = {}, end[kDate + 1] = {};
    SubjectNameRecord r;
    memset(&r, 0, sizeof r);
    if (secItemRead(keyItem, kItem, &key) <= 1 || dmGetString(startItem, start, kDate, 0) < 0 ||
        dmGetString(endItem, end, kDate, 0) < 0 || dmGetStruct(subjectItem, &r, sizeof r, 0) < 0) {
        clearAndFree(key);
        return 0;
    }
    CertInfo info;
    memset(&info, 0, sizeof info);
    int s[5], e[5];
    secUtils_strTimeToInt(start, s);
    secUtils_strTimeToInt(end, e);
    info.start.tm_year = s[0] - 1900;
    info.start.tm_mon = s[1] - 1;
    info.start.tm_mday = s[2];
    info.start.tm_hour = s[3];
    info.start.tm_min = s[4];
    info.start.tm_isdst = -1;
    info.end.tm_year = e[0] - 1900;
    info.end.tm_mon = e[1] - 1;
    info.end.tm_mday = e[2];
    info.end.tm_hour = e[3];
    info.end.tm_min = e[4];
    info.end.tm_isdst = -1;
    info.version = 3;
    info.serial = certItem == mirlKeySSLCertificate ? 1 : randomSerial();
    char cn[66], c[4], st[130], l[130], o[66], ou[66], mac[14], product[9];
    field(r.commonName, sizeof r.commonName, cn);
    field(r.country, sizeof r.country, c);
    field(r.state, sizeof r.state, st);
    field(r.locality, sizeof r.locality, l);
    field(r.organization, sizeof r.organization, o);
    field(r.organizationUnit, sizeof r.organizationUnit, ou);
    field(r.macAddress, sizeof r.macAddress, mac);
    field(r.productNumber, sizeof r.productNumber, product);
    char units[sizeof mac + sizeof product + sizeof ou + 4];
    snprintf(units, sizeof units, "%s;%s;%s", mac, product, ou);
    info.commonName = cn;
    info.country = c;
    info.state = st;
    info.locality = l;
    info.organization = o;
    info.organizationUnit = units;
    info.extKeyUsage = "serverAuth, clientAuth";
    unsigned char *der = nullptr;
    int n = createSelfSignedCert(&info, key.data(), (int)key.size(), &der);
    clearAndFree(key);
    int rc = n > 0 && n <= kItem && secItemWrite(certItem, der, n) == 0 ? 1 : 0;
    OPENSSL_free(der);
    return rc;
}

int secUtils_createCertRequest(uint32_t csrItem, uint32_t keyItem, uint32_t subjectItem)
{
    std::vector<unsigned char> key;
    SubjectNameRecord r;
    memset(&r, 0, sizeof r);
    if (secItemRead(keyItem, kItem, &key) <= 1 || dmGetStruct(subjectItem, &r, sizeof r, 0) < 0) {
        clearAndFree(key);
        return 0;
    }
    char cn[66], c[4], st[130], l[130], o[66], ou[66];
    field(r.commonName, sizeof r.commonName, cn);
    field(r.country, sizeof r.country, c);
    field(r.state, sizeof r.state, st);
    field(r.locality, sizeof r.locality, l);
    field(r.organization, sizeof r.organization, o);
    field(r.organizationUnit, sizeof r.organizationUnit, ou);
    CertInfo info;
    memset(&info, 0, sizeof info);
    info.version = 1;
    info.commonName = cn;
    info.country = c;
    info.state = st;
    info.locality = l;
    info.organization = o;
    info.organizationUnit = ou;
    info.extKeyUsage = "serverAuth, clientAuth";
    unsigned char *der = nullptr;
    int n = createCertReq(&info, key.data(), (int)key.size(), &der);
    clearAndFree(key);
    if (n <= 0)
        return 0;
    const unsigned char *p = der;
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, n);
    OPENSSL_free(der);
    Bio mem(BIO_new(BIO_s_mem()));
    int rc = 0;
    if (req != nullptr && mem.b != nullptr && PEM_write_bio_X509_REQ(mem.b, req) == 1) {
        char text[kCsrMax];
        int got = BIO_read(mem.b, text, sizeof text);
        if (got > 0 && BIO_pending(mem.b) == 0 && secItemWrite(csrItem, (const unsigned char *)text, got) == 0)
            rc = 1;
    }
    X509_REQ_free(req);
    ERR_clear_error();
    return rc;
}

// ---------------------------------------------------------------- defaults and dates

int secUtils_getDefaultSubjNameInfo(SubjectNameRecord *record)
{
    if (record == nullptr)
        return 0;
    memset(record, 0, sizeof *record);
    snprintf(record->commonName, sizeof record->commonName, "%s", "to work at startup");
    char mac[13] = {};
    char product[64] = {};
    uint32_t length = 0;
    if (!macText(mac) || dmGetLength(mirlKeySuPartNum, &length, 0) != 0 || length >= sizeof product ||
        dmGetString(mirlKeySuPartNum, product, sizeof product, 0) < 0)
        return 0;
    memcpy(record->macAddress, mac, 12);
    snprintf(record->productNumber, sizeof record->productNumber, "%.7s", product);
    snprintf(record->commonName, sizeof record->commonName, "QV Netvora %.8s", mac + 4);
    snprintf(record->organization, sizeof record->organization, "%s", "QV Inc.");
    return 1;
}

int secUtils_deleteSubjectName(uint32_t item)
{
    SubjectNameRecord r;
    secUtils_getDefaultSubjNameInfo(&r);
    return dmSetStruct(item, &r, sizeof r, 0) >= 0 ? 1 : 0;
}

// The start and end texts from the build date ("MM/DD/YYYY"); true when both have 20 characters.
static bool datesFromBuild(char *start, char *end)
{
    char date[11] = {};
    snprintf(date, sizeof date, "%s", zvkBuildDateText());
    char month[3] = {}, day[3] = {}, year[5] = {};
    if (date[0] == 0 || sscanf(date, "%2[^/]/%2[^/]/%4s", month, day, year) != 3)
        return false;
    char s[64], e[64];
    snprintf(s, sizeof s, "%s-%s-%s 00:00 UTC", year, month, day);
    if (strlen(s) != 20)
        return false;
    memcpy(start, s, 21);
    snprintf(e, sizeof e, "%d-%s-%s 00:00 UTC", atoi(year) + 5, month, day);
    if (strlen(e) != 20)
        return false;
    memcpy(end, e, 21);
    return true;
}

int secUtils_getDefaultDateInfo(char *start, char *end)
{
    if (start == nullptr || end == nullptr)
        return 0;
    start[0] = end[0] = 0;
    if (datesFromBuild(start, end))
        return 1;
    start[0] = end[0] = 0;
    char made[32] = {};
    if (dmGetString(cKeySuMfgDate, made, sizeof made, 0) < 0 || strcmp(made, "XX/XXXX") == 0)
        return 0;
    char month[3] = {}, year[5] = {};
    if (sscanf(made, "%2[^/]/%4s", month, year) != 2)
        return 0;
    char s[64], e[64];
    snprintf(s, sizeof s, "%s-%s-01 00:00 UTC", year, month);
    snprintf(e, sizeof e, "%d-%s-01 00:00 UTC", atoi(year) + 5, month);
    if (strlen(s) == 20 && strlen(e) == 20) {
        memcpy(start, s, 21);
        memcpy(end, e, 21);
    }
    return 0;
}

int secUtils_deleteDates(uint32_t startItem, uint32_t endItem)
{
    char start[kDate] = {}, end[kDate] = {};
    secUtils_getDefaultDateInfo(start, end);
    bool a = dmSetString(startItem, start, 0) >= 0;
    bool b = dmSetString(endItem, end, 0) >= 0;
    return a && b ? 1 : 0;
}

int getCertDates(char *start, char *end)
{
    static const uint32_t kDateObject[4] = {1, 1, 2, 17};
    unsigned char t[10] = {};
    if (start == nullptr || end == nullptr)
        return -1;
    // A reading outside the calendar counts as no clock.
    if (pmlAccessGet(kDateObject, 4, 16, t, sizeof t, 240000000u, 0) >= 7 && t[1] >= 1 && t[1] <= 12 && t[2] >= 1 &&
        t[2] <= 31 && t[4] < 24 && t[5] < 60) {
        char s[64], e[64];
        snprintf(s, sizeof s, "%d-%02d-%02d %02d:%02d UTC", 2000 + t[0], t[1], t[2], t[4], t[5]);
        snprintf(e, sizeof e, "%d-%02d-%02d %02d:%02d UTC", 2005 + t[0], t[1], t[2], t[4], t[5]);
        memcpy(start, s, kDate);
        memcpy(end, e, kDate);
        return 0;
    }
    start[0] = end[0] = 0;
    datesFromBuild(start, end);
    return -1;
}

// ---------------------------------------------------------------- PKCS#12, PEM, DER, Base64

int secUtils_convertASN1ToPKCS12(uint32_t certItem, uint32_t keyItem, const char *password, unsigned char *out)
{
    if (out == nullptr)
        return -1;
    std::vector<unsigned char> key;
    X509 *cert = secItemCertificate(certItem);
    EVP_PKEY *pkey = nullptr;
    if (cert != nullptr && secItemRead(keyItem, kItem, &key) > 1)
        pkey = decodeKey(key.data(), (int)key.size());
    clearAndFree(key);
    PKCS12 *p12 = pkey != nullptr ? PKCS12_create(password, nullptr, pkey, cert, nullptr, 0, 0, 0, 0, 0) : nullptr;
    int rc = -1;
    Bio mem(BIO_new(BIO_s_mem()));
    if (p12 != nullptr && mem.b != nullptr && i2d_PKCS12_bio(mem.b, p12) == 1) {
        int got = BIO_read(mem.b, out, kItem);
        rc = got > 0 ? got : -1;
    }
    PKCS12_free(p12);
    EVP_PKEY_free(pkey);
    X509_free(cert);
    ERR_clear_error();
    return rc;
}

int secUtils_decodeBase64Data(const char *in, unsigned char *out, int inLength, int outMax, int lines)
{
    if (in == nullptr || out == nullptr || inLength < 0 || outMax <= 0)
        return -1;
    memset(out, 0, (size_t)outMax);
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *src = BIO_new_mem_buf(in, inLength);
    if (b64 == nullptr || src == nullptr) {
        BIO_free(b64);
        BIO_free(src);
        return -1;
    }
    if (lines == 0)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, src);
    int total = 0;
    while (total < outMax) {
        int n = BIO_read(chain, out + total, outMax - total);
        if (n <= 0)
            break;
        total += n;
    }
    BIO_free_all(chain);
    ERR_clear_error();
    return total > 0 || inLength == 0 ? total : -1;
}

int secUtils_convertToBase64(unsigned char *buffer, int length, int max, int lines)
{
    if (buffer == nullptr || length < 1 || length > max)
        return -1;
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return -1;
    }
    if (lines == 0)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    int rc = -1;
    if (BIO_write(chain, buffer, length) == length && BIO_flush(chain) == 1) {
        char *text = nullptr;
        long n = BIO_get_mem_data(mem, &text);
        if (n >= 1 && n <= max) {
            memset(buffer, 0, (size_t)max);
            memcpy(buffer, text, (size_t)n);
            rc = (int)n;
        }
    }
    BIO_free_all(chain);
    return rc;
}

// ---------------------------------------------------------------- RSA, fingerprints, kinds

int secUtils_rsaPubKeyEncrypt(const unsigned char *publicKeyDer, const unsigned char *in, int inLength,
                              unsigned char *out)
{
    if (publicKeyDer == nullptr || in == nullptr || out == nullptr || inLength < 0 || inLength > 116)
        return -1;
    const unsigned char *p = publicKeyDer;
    EVP_PKEY *pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, 2048);
    EVP_PKEY_CTX *ctx = pkey != nullptr ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    size_t n = (size_t)EVP_PKEY_get_size(pkey);
    int rc = -1;
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, out, &n, in, (size_t)inLength) == 1)
        rc = (int)n;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return rc;
}

int secUtils_rsaPrivKeyDecrypt(uint32_t keyItem, const unsigned char *in, int inLength, unsigned char *out)
{
    std::vector<unsigned char> key;
    if (in == nullptr || out == nullptr || inLength <= 0 || secItemRead(keyItem, kItem, &key) <= 1)
        return -1;
    EVP_PKEY *pkey = decodeKey(key.data(), (int)key.size());
    clearAndFree(key);
    EVP_PKEY_CTX *ctx = pkey != nullptr ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    size_t n = (size_t)EVP_PKEY_get_size(pkey);
    int rc = -1;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, out, &n, in, (size_t)inLength) == 1)
        rc = (int)n;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return rc;
}

int secUtils_rsaPrivKeyDecryptOaep(uint32_t keyItem, const unsigned char *in, int inLength, unsigned char *out,
                                   int outMax)
{
    std::vector<unsigned char> key;
    if (in == nullptr || out == nullptr || inLength <= 0 || outMax < 0 || secItemRead(keyItem, kItem, &key) <= 1)
        return -1;
    EVP_PKEY *pkey = decodeKey(key.data(), (int)key.size());
    clearAndFree(key);
    int size = pkey != nullptr ? EVP_PKEY_get_size(pkey) : -1;
    EVP_PKEY_CTX *ctx = size == inLength ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    std::vector<unsigned char> plain(size > 0 ? (size_t)size : 1);
    size_t n = plain.size();
    int rc = -1;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1 &&
        EVP_PKEY_decrypt(ctx, plain.data(), &n, in, (size_t)inLength) == 1 && n <= (size_t)outMax) {
        memcpy(out, plain.data(), n);
        rc = (int)n;
    }
    clearAndFree(plain);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return rc;
}

int secUtils_getRSAModulusSize(uint32_t keyItem)
{
    std::vector<unsigned char> key;
    if (secItemRead(keyItem, kItem, &key) <= 1)
        return -1;
    EVP_PKEY *pkey = decodeKey(key.data(), (int)key.size());
    clearAndFree(key);
    int n = pkey != nullptr ? EVP_PKEY_get_size(pkey) : -1;
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return n;
}

int secUtils_getPublicKey(uint32_t keyItem, unsigned char *out, int outMax)
{
    std::vector<unsigned char> key;
    if (out == nullptr || secItemRead(keyItem, kItem, &key) <= 1)
        return -1;
    EVP_PKEY *pkey = decodeKey(key.data(), (int)key.size());
    clearAndFree(key);
    int n = pkey != nullptr ? i2d_PublicKey(pkey, nullptr) : -1;
    if (n >= 1 && n <= outMax) {
        unsigned char *p = out;
        n = i2d_PublicKey(pkey, &p);
    } else {
        n = -1;
    }
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return n;
}

int secUtils_getIDCertRSAKeySize(void)
{
    X509 *x = secItemCertificate(mirlKeySSLCertificate);
    EVP_PKEY *pkey = x != nullptr ? X509_get0_pubkey(x) : nullptr;
    int bits = pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA ? EVP_PKEY_get_bits(pkey) : -1;
    X509_free(x);
    return bits;
}

// The digest text of a stored certificate; -1 when absent, unreadable, of an unknown kind, or
// when out cannot hold it.
int secUtils_getCertFingerPrint(uint32_t item, char *out, int outMax, int kind)
{
    const EVP_MD *md = kind == 1 ? EVP_sha1() : kind == 2 ? EVP_md5() : nullptr;
    std::vector<unsigned char> der;
    if (out == nullptr || md == nullptr || secItemRead(item, kItem, &der) <= 1)
        return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &n, md, nullptr) != 1 || outMax < (int)(2 * n + 1))
        return -1;
    for (unsigned int k = 0; k < n; k++)
        snprintf(out + 2 * k, 3, "%02x", digest[k]);
    return (int)(2 * n);
}

int secCertFingerPrintText(const unsigned char *der, int length, char *text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (der == nullptr || length <= 0 || text == nullptr ||
        EVP_Digest(der, (size_t)length, digest, &n, EVP_sha1(), nullptr) != 1)
        return -1;
    for (unsigned int k = 0; k < n; k++)
        snprintf(text + 2 * k, 3, "%02X", digest[k]);
    return 0;
}

int secUtils_getCertificateType(uint32_t item)
{
    int present = secUtils_verifyItemExists(item, SEC_ITEM_MAX);
    if (present <= 0)
        return present;
    std::vector<unsigned char> der;
    int n = secItemRead(item, kItem, &der);
    if (n < 0)
        return -1;
    return secUtils_getEncodedCertType(0, der.data(), n, nullptr);
}

// 1 when the name has an organisational-unit entry of exactly the 12 characters of the MAC text.
int secCertHasMacUnit(const void *x509Name)
{
    char mac[13] = {};
    const X509_NAME *name = (const X509_NAME *)x509Name;
    if (name == nullptr || !macText(mac))
        return 0;
    for (int i = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, i)) {
        const ASN1_STRING *v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        if (ASN1_STRING_length(v) == 12 && memcmp(ASN1_STRING_get0_data(v), mac, 12) == 0)
            return 1;
    }
    return 0;
}

int secUtils_CheckMacField(void)
{
    X509 *x = secItemCertificate(mirlKeySSLCertificate);
    int rc = x != nullptr ? secCertHasMacUnit(X509_get_issuer_name(x)) : 0;
    X509_free(x);
    return rc;
}

int secUtils_triggerNewSelfSignedCert(uint32_t item)
{
    if (item != mirlKeySSLCertificate)
        return 0;
    X509 *x = secItemCertificate(item);
    if (x == nullptr)
        return 0;
    int rc = 0;
    if (secCertHasMacUnit(X509_get_issuer_name(x))) {
        EVP_PKEY *pkey = X509_get0_pubkey(x);
        int nid = X509_get_signature_nid(x);
        bool shortKey = pkey != nullptr && EVP_PKEY_get_bits(pkey) < 2048;
        bool weak = nid == NID_md2WithRSAEncryption || nid == NID_md4WithRSAEncryption ||
                    nid == NID_md5WithRSAEncryption || nid == NID_sha1WithRSAEncryption;
        rc = shortKey || weak ? 1 : 0;
    }
    X509_free(x);
    return rc;
}

// The display copy of a stored certificate (certCopy.h).
CertCopy *createCertCopy(uint32_t key)
{
    std::vector<unsigned char> der;
    int n = secItemRead(key, (int)SEC_ITEM_MAX, &der);
    CertCopy *c = n > 1 ? createCertCopyFromDer(der.data(), n) : nullptr;
    if (c != nullptr)
        c->key = (int32_t)key;
    return c;
}

} // extern "C"
