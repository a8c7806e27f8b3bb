// The certificate tests' shared set-up and helpers (certTestSupport.h).
#include "certTestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "printed.h"
#include "dmInternal.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "cardUp.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "flashTestEnv.h"
#include "sysFlash.h"
#include "nmLib.h"
#include "platformUp.h"
#include "qvApi.h"
#include "runFolder.h"
#include "secCert.h"
#include "secStore.h"
#include "securityLib.h"
#include "sfsLib.h"
#include "zvStop.h"
#include "dmKeys09.h"

namespace certtest {

const unsigned char kMac[6] = {0x00, 0x1B, 0x78, 0xA1, 0xB2, 0xC3};
const char kProduct[] = "J8031A";

namespace {
unsigned char g_mac[6];
char g_product[8];
uint32_t g_https;
bool g_platform;
} // namespace

int startModule()
{
    if (!g_platform) {
        vslTestPlatformUp();
        if (nmInit() != 0) // "/dev/nm", the security task's change records
            return -1;
        g_platform = true;
    }
    stopModule();
    for (int s = 0; s < 4; s++)
        ezvPersistentStorageEraseExternal(s);
    ezvFlashOpForget();
    if (sfsInit() != 0)
        return -1;
    Printed quiet;
    if (!cardUpTo(CardLevel::DataManager))
        return -1;
    tDmFileOps_release();
    memcpy(g_mac, kMac, 6);
    if (dmCreateStruct(cKeyFpFactoryAddress, dmGetDefault, dmSetDefault, nullptr, kMac, 6, g_mac, 1) != 0 ||
        dmCreateString(mirlKeySuPartNum, dmGetDefault, dmSetDefault, nullptr, kProduct, 8, g_product, 1) != 0 ||
        dmCreateUint32(mirlKeyVoraWebSSLState, dmGetDefault, dmSetDefault, nullptr, 0, &g_https, 1) != 0)
        return -1;
    if (initSecStorage() != 0)
        return -1;
    return vantorInitSecUtils();
}

void stopModule()
{
    if (Dm::pToMe != nullptr) {
        Printed quiet;
        dmShutdown();
    }
    secStoreForget();
    ezvFlashOpDrain();
}

int run(const std::string &command, std::string *out)
{
    std::string text;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
    int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string &scratch()
{
    static RunFolder folder("certtest");
    static const std::string path = folder.ready() ? folder.path() : "/tmp";
    return path;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string readFile(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    fclose(f);
    return s;
}

std::string item(uint32_t key)
{
    uint32_t length = 0;
    if (dmGetLength(key, &length, 0) != 0 || length == 0)
        return "";
    std::vector<unsigned char> b(length);
    int n = qvNgDataGet(key, QV_DATA_UNICODE, b.data(), (int)b.size());
    if (n <= 1 && (n <= 0 || b[0] == 0))
        return "";
    return std::string((const char *)b.data(), (size_t)n);
}

int setItem(uint32_t key, const std::string &value)
{
    static const unsigned char empty[1] = {0};
    if (value.empty())
        return dmSetUniCode(key, empty, 1, 0);
    return dmSetUniCode(key, (const unsigned char *)value.data(), (uint32_t)value.size(), 0);
}

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

const std::string &rsaKey(int bits, int index)
{
    static std::map<std::pair<int, int>, std::string> keys;
    std::string &k = keys[{bits, index}];
    if (k.empty()) {
        unsigned char *out = nullptr;
        int n = createRSAKeyPair(bits, 65537, &out, 0);
        if (n > 0)
            k.assign((const char *)out, (size_t)n);
        qvOSFree(out);
    }
    return k;
}

std::string der(X509 *x)
{
    unsigned char *p = nullptr;
    int n = x != nullptr ? i2d_X509(x, &p) : -1;
    std::string s = n > 0 ? std::string((const char *)p, (size_t)n) : "";
    OPENSSL_free(p);
    return s;
}

X509 *fromDer(const std::string &d)
{
    const unsigned char *p = (const unsigned char *)d.data();
    return d2i_X509(nullptr, &p, (long)d.size());
}

std::string pem(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, (size_t)n);
    BIO_free(b);
    return s;
}

namespace {
EVP_PKEY *key(const std::string &d)
{
    const unsigned char *p = (const unsigned char *)d.data();
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, (long)d.size());
}

void addName(X509_NAME *name, const std::string &list)
{
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        std::string part = list.substr(at, end - at);
        size_t eq = part.find('=');
        if (eq != std::string::npos)
            X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                                       (const unsigned char *)part.c_str() + eq + 1, (int)(part.size() - eq - 1), -1,
                                       0);
        at = end + 1;
    }
}
} // namespace

X509 *makeCert(const CertRecipe &recipe)
{
    EVP_PKEY *own = key(rsaKey(recipe.keyBits, recipe.keyIndex));
    EVP_PKEY *signer = recipe.signingKey != nullptr ? key(*recipe.signingKey) : own;
    X509 *x = X509_new();
    X509_set_version(x, recipe.version - 1);
    BIGNUM *bn = nullptr;
    BN_hex2bn(&bn, recipe.serialHex.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x), recipe.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), recipe.notAfterDays * 86400L);
    addName(X509_get_subject_name(x), recipe.subject);
    addName(X509_get_issuer_name(x), recipe.issuer.empty() ? recipe.subject : recipe.issuer);
    X509_set_pubkey(x, own);
    for (const auto &e : recipe.extensions) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf(nullptr, &ctx, e.first.c_str(), e.second.c_str());
        if (ext != nullptr) {
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    X509_sign(x, signer, recipe.digest != nullptr ? recipe.digest : EVP_sha256());
    if (signer != own)
        EVP_PKEY_free(signer);
    EVP_PKEY_free(own);
    ERR_clear_error();
    return x;
}

} // namespace certtest
