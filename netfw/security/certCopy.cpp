// The display copy of a stored certificate: each field printed once into a memory stream,
// copied into a block of its exact length and escaped for the web pages.
#include "certCopy.h"

#include <stdio.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dmKeys43.h"
#include "secCert.h"
#include "securityLib.h"

namespace {

enum { kSubjectBase = 20, kIssuerBase = 44, kUnknownExtBase = 68 };

const int kKnownExtensions[11] = {NID_authority_key_identifier,
                                  NID_subject_key_identifier,
                                  NID_key_usage,
                                  NID_private_key_usage_period,
                                  NID_certificate_policies,
                                  NID_subject_alt_name,
                                  NID_issuer_alt_name,
                                  NID_basic_constraints,
                                  NID_policy_constraints,
                                  NID_ext_key_usage,
                                  NID_crl_distribution_points};

const int kNameFields[11] = {NID_commonName,          NID_pkcs9_emailAddress, NID_surname,          NID_countryName,
                             NID_stateOrProvinceName, NID_localityName,       NID_organizationName, NID_title,
                             NID_givenName,           NID_initials,           NID_dnQualifier};

char *copyText(const char *text, size_t length)
{
    char *block = (char *)secUtils_getMemory((uint32_t)length + 1);
    if (block != nullptr) {
        memcpy(block, text, length);
        block[length] = 0;
    }
    return block;
}

// Sets a field from what the print left in mem (ok false: the print failed).
void setFromBio(CertCopyField *f, BIO *mem, bool ok)
{
    char *data = nullptr;
    long n = mem != nullptr ? BIO_get_mem_data(mem, &data) : 0;
    if (!ok || mem == nullptr) {
        f->status = 1;
        return;
    }
    if (n <= 0) {
        f->status = 0;
        return;
    }
    f->text = copyText(data, (size_t)n);
    if (f->text == nullptr || strlen(f->text) != (size_t)n) {
        secUtils_freeMemory(f->text);
        f->text = nullptr;
        f->status = 1;
        return;
    }
    f->status = 2;
    if (checkCertificateForXSS(&f->text) != 0)
        f->status = 1;
}

template <typename Print> void makeField(CertCopyField *f, Print print)
{
    BIO *mem = BIO_new(BIO_s_mem());
    bool ok = mem != nullptr && print(mem);
    setFromBio(f, mem, ok);
    BIO_free(mem);
}

void printHex(BIO *b, const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; i++)
        BIO_printf(b, "%02x%s", bytes[i], i + 1 < n ? ":" : " ");
}

void printExtension(BIO *b, X509_EXTENSION *ext)
{
    BIO_printf(b, ": %s\n", X509_EXTENSION_get_critical(ext) ? "critical" : "");
    if (X509V3_EXT_print(b, ext, 0, 3) != 1) {
        ERR_clear_error();
        BIO_printf(b, "   ");
    }
}

// A name entry's value as text: status 2 when no zero byte cuts it short.
void nameEntryField(CertCopyField *f, const X509_NAME_ENTRY *e)
{
    const ASN1_STRING *v = X509_NAME_ENTRY_get_data(e);
    int n = ASN1_STRING_length(v);
    if (n <= 0) {
        f->status = 0;
        return;
    }
    f->text = copyText((const char *)ASN1_STRING_get0_data(v), (size_t)n);
    if (f->text == nullptr || strlen(f->text) != (size_t)n) {
        secUtils_freeMemory(f->text);
        f->text = nullptr;
        f->status = 1;
        return;
    }
    f->status = checkCertificateForXSS(&f->text) == 0 ? 2 : 1;
}

void makeNameFields(CertCopy *c, const X509_NAME *name, int base)
{
    for (int k = 0; k < 11; k++) {
        c->fields[base + k].kind = k;
        int i = X509_NAME_get_index_by_NID(name, kNameFields[k], -1);
        if (i >= 0)
            nameEntryField(&c->fields[base + k], X509_NAME_get_entry(name, i));
    }
    // Organisational units (4), domain components (4), entries of unknown types (5).
    struct Group {
        int nid;
        int at;
        int count;
        int kind;
    } groups[3] = {{NID_organizationalUnitName, 11, 4, 11}, {NID_domainComponent, 15, 4, 12}, {NID_undef, 19, 5, 13}};
    for (const Group &g : groups) {
        int taken = 0;
        bool seen = false;
        for (int i = 0; i < X509_NAME_entry_count(name) && taken < g.count; i++) {
            const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
            int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
            bool member =
                g.nid != NID_undef ? nid == g.nid : nid != NID_organizationalUnitName && nid != NID_domainComponent;
            if (g.nid == NID_undef)
                for (int k = 0; k < 11 && member; k++)
                    member = nid != kNameFields[k];
            if (!member)
                continue;
            CertCopyField *f = &c->fields[base + g.at + taken];
            f->kind = g.kind;
            if (ASN1_STRING_length(X509_NAME_ENTRY_get_data(e)) <= 0) {
                f->status = seen ? 1 : 0;
            } else {
                nameEntryField(f, e);
                seen = true;
            }
            taken++;
        }
        for (int k = taken; k < g.count; k++)
            c->fields[base + g.at + k].kind = g.kind;
    }
}

void makeFields(CertCopy *c)
{
    X509 *x = (X509 *)c->certificate;
    for (int i = 0; i < 20; i++)
        c->fields[i].kind = i;
    for (int i = kUnknownExtBase; i < CERT_COPY_FIELDS; i++)
        c->fields[i].kind = 22;
    makeField(&c->fields[0], [x](BIO *b) {
        long v = X509_get_version(x);
        return BIO_printf(b, "%lu (0x%lx)", (unsigned long)(v + 1), (unsigned long)v) > 0;
    });
    makeField(&c->fields[1], [x](BIO *b) {
        const ASN1_INTEGER *s = X509_get0_serialNumber(x);
        if (s == nullptr)
            return true;
        int n = ASN1_STRING_length(s);
        if (n <= 4) {
            unsigned long v = (unsigned long)ASN1_INTEGER_get(s);
            return BIO_printf(b, "%s%lu (%s0x%lx)", "", v, "", v) > 0;
        }
        if (ASN1_STRING_type(s) == V_ASN1_NEG_INTEGER)
            BIO_printf(b, " (Negative)");
        printHex(b, ASN1_STRING_get0_data(s), n);
        return true;
    });
    makeField(&c->fields[2], [x](BIO *b) {
        int nid = X509_get_signature_nid(x);
        const char *name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        return BIO_printf(b, "%s", name != nullptr ? name : "UNKNOWN") > 0;
    });
    for (int k = 0; k < 2; k++) {
        const ASN1_TIME *t = k == 0 ? X509_get0_notBefore(x) : X509_get0_notAfter(x);
        char text[21] = {};
        makeField(&c->fields[3 + k], [t, &text](BIO *b) {
            return t != nullptr && secUtils_asn1TimeToStr(t, text) == 1 && BIO_printf(b, "%s", text) > 0;
        });
    }
    makeField(&c->fields[5], [x](BIO *b) {
        EVP_PKEY *pkey = X509_get0_pubkey(x);
        ASN1_OBJECT *alg = nullptr;
        X509_PUBKEY *pub = X509_get_X509_PUBKEY(x);
        if (pub != nullptr)
            X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub);
        int nid = alg != nullptr ? OBJ_obj2nid(alg) : NID_undef;
        const char *name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        BIO_printf(b, "Public Key Algorithm: %s\n", name != nullptr ? name : "UNKNOWN");
        int type = pkey != nullptr ? EVP_PKEY_get_base_id(pkey) : NID_undef;
        if (type == EVP_PKEY_RSA) {
            BIO_printf(b, "RSA Public Key: (%d bit)\n", EVP_PKEY_get_bits(pkey));
            EVP_PKEY_print_public(b, pkey, 3, nullptr);
        } else if (type == EVP_PKEY_DSA) {
            BIO_printf(b, "DSA Public Key:\n");
            EVP_PKEY_print_public(b, pkey, 3, nullptr);
        } else {
            BIO_printf(b, "Unknown Public Key:");
        }
        ERR_clear_error();
        return true;
    });
    const ASN1_BIT_STRING *issuerId = nullptr, *subjectId = nullptr;
    X509_get0_uids(x, &issuerId, &subjectId);
    for (int k = 0; k < 2; k++) {
        const ASN1_BIT_STRING *id = k == 0 ? issuerId : subjectId;
        makeField(&c->fields[6 + k], [id](BIO *b) {
            if (id != nullptr)
                printHex(b, ASN1_STRING_get0_data(id), ASN1_STRING_length(id));
            return true;
        });
    }
    int firstOf[11];
    for (int k = 0; k < 11; k++) {
        firstOf[k] = X509_get_ext_by_NID(x, kKnownExtensions[k], -1);
        X509_EXTENSION *ext = firstOf[k] >= 0 ? X509_get_ext(x, firstOf[k]) : nullptr;
        makeField(&c->fields[9 + k], [ext](BIO *b) {
            if (ext != nullptr)
                printExtension(b, ext);
            return true;
        });
    }
    makeField(&c->fields[8], [x](BIO *b) {
        const ASN1_BIT_STRING *sig = nullptr;
        const X509_ALGOR *alg = nullptr;
        X509_get0_signature(&sig, &alg, x);
        int nid = X509_get_signature_nid(x);
        const char *name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        BIO_printf(b, "Signature Algorithm: %s", name != nullptr ? name : "UNKNOWN");
        int n = sig != nullptr ? ASN1_STRING_length(sig) : 0;
        const unsigned char *bytes = sig != nullptr ? ASN1_STRING_get0_data(sig) : nullptr;
        for (int i = 0; i < n; i++) {
            if (i % 18 == 0)
                BIO_printf(b, "\n");
            BIO_printf(b, "%02x%s", bytes[i], i + 1 < n ? ":" : "");
        }
        return true;
    });
    makeNameFields(c, X509_get_subject_name(x), kSubjectBase);
    makeNameFields(c, X509_get_issuer_name(x), kIssuerBase);
    int unknown = 0;
    for (int i = 0; i < X509_get_ext_count(x) && unknown < 10; i++) {
        bool known = false;
        for (int k = 0; k < 11; k++)
            known = known || firstOf[k] == i;
        if (known)
            continue;
        X509_EXTENSION *ext = X509_get_ext(x, i);
        makeField(&c->fields[kUnknownExtBase + unknown], [ext](BIO *b) {
            i2a_ASN1_OBJECT(b, X509_EXTENSION_get_object(ext));
            printExtension(b, ext);
            return true;
        });
        unknown++;
    }
}

int field(const CertCopy *c, int index, const char **text)
{
    if (text != nullptr)
        *text = nullptr;
    if (c == nullptr || index < 0 || index >= CERT_COPY_FIELDS || c->fields[index].status == 1)
        return -1;
    if (c->fields[index].status != 2 || c->fields[index].text == nullptr)
        return 0;
    if (text != nullptr)
        *text = c->fields[index].text;
    return (int)strlen(c->fields[index].text);
}

int nameField(const CertCopy *c, const char **text, int offset, int issuer)
{
    return field(c, (issuer ? kIssuerBase : kSubjectBase) + offset, text);
}

int numbered(const CertCopy *c, const char **text, int offset, int number, int count, int issuer)
{
    if (number < 0 || number >= count) {
        if (text != nullptr)
            *text = nullptr;
        return -1;
    }
    return nameField(c, text, offset + number, issuer);
}

} // namespace

extern "C" {

int checkCertificateForXSS(char **text)
{
    if (text == nullptr || *text == nullptr)
        return 0;
    size_t n = strlen(*text), specials = 0;
    for (size_t i = 0; i < n; i++)
        if (strchr("\"&'<>", (*text)[i]) != nullptr && (*text)[i] != 0)
            specials++;
    if (specials == 0)
        return 0;
    char *block = (char *)secUtils_getMemory((uint32_t)(n + 6 * specials + 1));
    if (block == nullptr)
        return -1;
    char *out = block;
    for (size_t i = 0; i < n; i++) {
        const char *r = nullptr;
        switch ((*text)[i]) {
        case '"': r = "&#034;"; break;
        case '&': r = "&amp;"; break;
        case '\'': r = "&#039;"; break;
        case '<': r = "&lt;"; break;
        case '>': r = "&gt;"; break;
        default: *out++ = (*text)[i]; continue;
        }
        size_t m = strlen(r);
        memcpy(out, r, m);
        out += m;
    }
    *out = 0;
    secUtils_freeMemory(*text);
    *text = block;
    return 0;
}

size_t certCopyPlainText(const char *escaped, char *out, size_t size)
{
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {{"&#034;", '"'}, {"&amp;", '&'}, {"&#039;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    if (size == 0)
        return 0;
    size_t n = 0;
    for (const char *p = escaped != nullptr ? escaped : ""; *p != 0 && n + 1 < size;) {
        char c = *p;
        size_t skip = 1;
        if (c == '&')
            for (const auto &e : kEntities)
                if (strncmp(p, e.entity, strlen(e.entity)) == 0) {
                    c = e.c;
                    skip = strlen(e.entity);
                    break;
                }
        out[n++] = c;
        p += skip;
    }
    out[n] = 0;
    return n;
}

CertCopy *createCertCopyFromDer(const unsigned char *der, int length)
{
    if (der == nullptr || length <= 0)
        return nullptr;
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, length < (int)SEC_ITEM_MAX ? length : (int)SEC_ITEM_MAX);
    ERR_clear_error();
    if (x == nullptr)
        return nullptr;
    CertCopy *c = (CertCopy *)secUtils_getMemory(sizeof(CertCopy));
    if (c == nullptr) {
        X509_free(x);
        return nullptr;
    }
    c->key = -1;
    c->certificate = x;
    makeFields(c);
    ERR_clear_error();
    return c;
}

void deleteCertCopy(CertCopy *copy)
{
    if (copy == nullptr)
        return;
    X509_free((X509 *)copy->certificate);
    for (CertCopyField &f : copy->fields)
        secUtils_freeMemory(f.text);
    secUtils_freeMemory(copy);
}

int getVersion(const CertCopy *c, const char **t) { return field(c, 0, t); }
int getSerialNumber(const CertCopy *c, const char **t) { return field(c, 1, t); }
int getSignatureAlgorithm(const CertCopy *c, const char **t) { return field(c, 2, t); }
int getValidUTCStartDate(const CertCopy *c, const char **t) { return field(c, 3, t); }
int getValidUTCEndDate(const CertCopy *c, const char **t) { return field(c, 4, t); }
int getPublicKeyInfo(const CertCopy *c, const char **t) { return field(c, 5, t); }
int getIssuerID(const CertCopy *c, const char **t) { return field(c, 6, t); }
int getSubjectID(const CertCopy *c, const char **t) { return field(c, 7, t); }
int getSignature(const CertCopy *c, const char **t) { return field(c, 8, t); }
int getAuthKeyIdExt(const CertCopy *c, const char **t) { return field(c, 9, t); }
int getSubjKeyIdExt(const CertCopy *c, const char **t) { return field(c, 10, t); }
int getKeyUsageExt(const CertCopy *c, const char **t) { return field(c, 11, t); }
int getPrivateKeyUsagePeriodExt(const CertCopy *c, const char **t) { return field(c, 12, t); }
int getCertPoliciesExt(const CertCopy *c, const char **t) { return field(c, 13, t); }
int getSubjAltNameExt(const CertCopy *c, const char **t) { return field(c, 14, t); }
int getIssuerAltNameExt(const CertCopy *c, const char **t) { return field(c, 15, t); }
int getBasicConstraintsExt(const CertCopy *c, const char **t) { return field(c, 16, t); }
int getPolicyConstraintsExt(const CertCopy *c, const char **t) { return field(c, 17, t); }
int getExtendedKeyUsageExt(const CertCopy *c, const char **t) { return field(c, 18, t); }
int getCRLDistPointsExt(const CertCopy *c, const char **t) { return field(c, 19, t); }
int getCommonName(const CertCopy *c, const char **t, int i) { return nameField(c, t, 0, i); }
int getEmail(const CertCopy *c, const char **t, int i) { return nameField(c, t, 1, i); }
int getSurname(const CertCopy *c, const char **t, int i) { return nameField(c, t, 2, i); }
int getCountryOrRegion(const CertCopy *c, const char **t, int i) { return nameField(c, t, 3, i); }
int getStateOrProvince(const CertCopy *c, const char **t, int i) { return nameField(c, t, 4, i); }
int getCityOrLocality(const CertCopy *c, const char **t, int i) { return nameField(c, t, 5, i); }
int getOrganization(const CertCopy *c, const char **t, int i) { return nameField(c, t, 6, i); }
int getTitle(const CertCopy *c, const char **t, int i) { return nameField(c, t, 7, i); }
int getGivenName(const CertCopy *c, const char **t, int i) { return nameField(c, t, 8, i); }
int getInitials(const CertCopy *c, const char **t, int i) { return nameField(c, t, 9, i); }
int getDNQualifier(const CertCopy *c, const char **t, int i) { return nameField(c, t, 10, i); }
int getOrganizationUnit(const CertCopy *c, const char **t, int n, int i) { return numbered(c, t, 11, n, 4, i); }
int getDomainComponent(const CertCopy *c, const char **t, int n, int i) { return numbered(c, t, 15, n, 4, i); }
int getUnknownNameFields(const CertCopy *c, const char **t, int n, int i) { return numbered(c, t, 19, n, 5, i); }
int getUnknownExt(const CertCopy *c, const char **t, int n)
{
    if (n < 0 || n > 9) {
        if (t != nullptr)
            *t = nullptr;
        return -1;
    }
    return field(c, kUnknownExtBase + n, t);
}

} // extern "C"
