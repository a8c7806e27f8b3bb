// cm:GetCerts: the descriptions of the identity certificate and of the CA certificate.
#include <stdlib.h>
#include <string.h>

#include "certCopy.h"
#include "cmInternal.h"
#include "dmKeys43.h"
#include "secCert.h"
#include "securityLib.h"
#include "soapH.h"

namespace {

// Answers one request by collecting both certificates into a zeroed, heap-held listing of
// fixed-size texts and then writing that listing out as XML. Each description is read through a
// temporary certificate copy, with placeholder texts for what cannot be read. The fingerprints
// come straight from the stored item instead. The request fails only if neither certificate exists
// or the listing cannot be allocated.
constexpr char kMissing[] = "XXXXXX";

// The fingerprint buffers hold 40 hexadecimal digits and the terminator, the length of a SHA-1; an
// MD5 needs only 32.
struct CertInfoText {
    char version[16], serial[128], algorithm[128], commonName[66], organization[66], unit[66];
    char start[22], end[22], publicKey[4096], signature[4096], sha1[41], md5[41];
};

// Index 0 is the identity certificate and index 1 the CA certificate, in both arrays.
struct Listing {
    CertInfoText cert[2];
    bool present[2];
};

// The copy's texts are escaped for web pages; the reply's XML escapes the plain text.
void field(char *out, size_t size, int (*get)(const CertCopy *, const char **), const CertCopy *copy,
           const char *fallback)
{
    // The fallback is used when the getter returns 0 or less, or leaves the pointer null.
    const char *text = nullptr;
    certCopyPlainText(get(copy, &text) > 0 && text != nullptr ? text : fallback, out, size);
}

void nameField(char *out, size_t size, int (*get)(const CertCopy *, const char **, int), const CertCopy *copy)
{
    const char *text = nullptr;
    certCopyPlainText(get(copy, &text, 0) > 0 && text != nullptr ? text : kMissing, out, size);
}

// Drops the index argument so that getOrganizationUnit, which takes two, fits the getter type
// nameField expects.
int unitOf(const CertCopy *copy, const char **text, int) { return getOrganizationUnit(copy, text, 0, 0); }

// 0: described; -1: no such certificate.
int describe(uint32_t key, CertInfoText *out)
{
    // Zeroed before the existence check, so an absent certificate leaves empty strings rather than
    // stale ones.
    memset(out, 0, sizeof *out);
    if (secUtils_verifyItemExists(key, SEC_ITEM_MAX) != 1)
        return -1;
    CertCopy *copy = createCertCopy(key);
    // The item exists but could not be opened as a copy. It still counts as present, described by
    // placeholders.
    if (copy == nullptr) {
        for (char *f : {out->algorithm, out->commonName, out->organization, out->unit, out->start, out->end,
                        out->publicKey, out->signature})
            snprintf(f, 7, "%s", kMissing);
        snprintf(out->version, sizeof out->version, "1");
        snprintf(out->serial, sizeof out->serial, "2");
    } else {
        field(out->version, sizeof out->version, getVersion, copy, "1");
        field(out->serial, sizeof out->serial, getSerialNumber, copy, "2");
        field(out->algorithm, sizeof out->algorithm, getSignatureAlgorithm, copy, kMissing);
        nameField(out->commonName, sizeof out->commonName, getCommonName, copy);
        nameField(out->organization, sizeof out->organization, getOrganization, copy);
        nameField(out->unit, sizeof out->unit, unitOf, copy);
        field(out->start, sizeof out->start, getValidUTCStartDate, copy, kMissing);
        field(out->end, sizeof out->end, getValidUTCEndDate, copy, kMissing);
        field(out->publicKey, sizeof out->publicKey, getPublicKeyInfo, copy, kMissing);
        field(out->signature, sizeof out->signature, getSignature, copy, kMissing);
        // Released only after the last getter; the texts are in out by now.
        deleteCertCopy(copy);
    }
    // Read by key rather than from the copy, so fingerprints can be given even when no copy could
    // be made.
    if (secUtils_getCertFingerPrint(key, out->sha1, sizeof out->sha1, 1) < 0)
        snprintf(out->sha1, sizeof out->sha1, "%s", kMissing);
    if (secUtils_getCertFingerPrint(key, out->md5, sizeof out->md5, 2) < 0)
        snprintf(out->md5, sizeof out->md5, "%s", kMissing);
    return 0;
}

void append(std::string &reply, const char *tag, const CertInfoText &c)
{
    reply += std::string("<") + tag + ">";
    soapXmlElement(reply, "Version", c.version);
    soapXmlElement(reply, "SerialNo", c.serial);
    soapXmlElement(reply, "SignAlgorithm", c.algorithm);
    reply += "<CSRInfo>";
    soapXmlElement(reply, "CommonName", c.commonName);
    soapXmlElement(reply, "OrgName", c.organization);
    soapXmlElement(reply, "OrgUnit", c.unit);
    reply += "</CSRInfo><ValidityPeriod>";
    soapXmlElement(reply, "startDate", c.start);
    soapXmlElement(reply, "endDate", c.end);
    reply += "</ValidityPeriod>";
    soapXmlElement(reply, "PublickeyInfo", c.publicKey);
    soapXmlElement(reply, "Signature", c.signature);
    soapXmlElement(reply, "Fingerprint", c.sha1);
    soapXmlElement(reply, "MD5Fingerprint", c.md5);
    reply += std::string("</") + tag + ">";
}

} // namespace

// The listing of both certificates: 0, or -1 when neither is present.
int listCertificate(Listing *listing)
{
    // Both calls always run, so a missing identity certificate does not keep the CA certificate
    // from being described.
    listing->present[0] = describe(mirlKeySSLCertificate, &listing->cert[0]) == 0;
    listing->present[1] = describe(mirlKeyTLSTrustedCACertificate, &listing->cert[1]) == 0;
    return listing->present[0] || listing->present[1] ? 0 : -1;
}

int cm__GetCerts(struct soap *soap, const SoapBody &)
{
    // One CertInfoText takes 8788 bytes, so the listing is over 17 KB, more than half of the 30720
    // the service task is spawned with; hence the heap.
    Listing *listing = (Listing *)calloc(1, sizeof(Listing));
    if (listing == nullptr)
        return cmServerFaultHandle(soap, kCmService, nullptr);
    if (listCertificate(listing) != 0) {
        free(listing);
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    }
    std::string reply = "<cm:GetCertsResponse>";
    // Written whether present or not: with only a CA certificate, this element appears with empty
    // fields. The CA element is left out when absent.
    append(reply, "ZVCertificate", listing->cert[0]);
    if (listing->present[1])
        append(reply, "CACertificate", listing->cert[1]);
    reply += "</cm:GetCertsResponse>";
    free(listing);
    return soapReplyRaw(soap, reply.c_str());
}
