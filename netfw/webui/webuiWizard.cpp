// The wizard session record shared by every wizard, the certificate wizard's state and the
// callbacks through which certificate files are uploaded and downloaded.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "ewsPage.h"
#include "iosLib.h"
#include "webuiSecWizard.h"
#include "webuiWizard.h"

namespace {

uint32_t nowSeconds()
{
    int rate = sysClkRateGet();
    return rate > 0 ? tickGet() / (uint32_t)rate : tickGet();
}

uint32_t cookieNumber(EwsContext_s *context, const char *name)
{
    const char *v = ewsContextCookieValue(context, name);
    return v != nullptr ? (uint32_t)strtoul(v, nullptr, 10) : 0;
}

void wipeFree(uint8_t *&p, size_t size)
{
    if (p != nullptr) {
        OPENSSL_cleanse(p, size);
        free(p);
        p = nullptr;
    }
}

int32_t readOffset;

} // namespace

extern "C" {

CommonWizardInfo_t CommonWizardInfo;
CertWizard_t certwizard;
uint8_t CertificateCA[WEBUI_CERT_INSTALL_LIMIT];
uint32_t certificateStatusType = 5;
uint8_t *certFileBuffer;
int32_t certFileLen;
uint8_t *certBuffer;
uint8_t *keyBuffer;
uint32_t certSubmitDone;
uint32_t fileNameInvalid;
char *exportPassword;
void *webui_cert_fsh;
static size_t certFileSize; // the bytes certFileBuffer was given

uint32_t webuiWizardNewId(void)
{
    uint32_t id = 0;
    while (id == 0)
        if (getrandom(&id, sizeof id, 0) != (ssize_t)sizeof id)
            id = 0;
    // Printed "%ld" into the cookie: keep it a positive number.
    id &= 0x7FFFFFFFu;
    return id != 0 ? id : 1;
}

int webuiWizardStart(EwsContext_s *context, uint32_t kind)
{
    CommonWizardInfo_t &w = CommonWizardInfo;
    uint32_t mine[3] = {cookieNumber(context, "wizardid"), cookieNumber(context, "ipsecwizardid"),
                        cookieNumber(context, "dot11wizardid")};
    bool owner = w.wizardId == 0;
    for (uint32_t m : mine)
        owner = owner || m == w.wizardId;
    if (!owner && w.state == 1 && nowSeconds() - w.time < WEBUI_WIZARD_LOCK_SECONDS) {
        w.kind = kind;
        return 0;
    }
    if (w.state != 0)
        webuiWizardEnd(); // the wizard that ran before leaves nothing behind
    w.wizardId = webuiWizardNewId();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = w.wizardId;
    w.time = nowSeconds();
    w.kind = kind;
    w.state = 1;
    return 1;
}

int webuiWizardStep(EwsContext_s *context, uint32_t hide)
{
    CommonWizardInfo_t &w = CommonWizardInfo;
    if (w.state == 0 || w.wizardId == 0 || hide != w.wizardId)
        return 0;
    w.time = nowSeconds();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = w.wizardId;
    return 1;
}

void webuiWizardEnd(void)
{
    unRegisterContext(nullptr);
    // The security wizard's secrets (its record, the 802.1X step's password) end with any wizard.
    webuiSecWizardEnded();
    CommonWizardInfo.state = 0;
    CommonWizardInfo.wizardId = 0;
    CommonWizardInfo.errorBackPage = 0;
}

char *getClientIdCookie(CommonWizardInfo_t record)
{
    static char out[25];
    snprintf(out, sizeof out, "%ld", (long)record.wizardId);
    return out;
}

void InitCertWzdStruct(void)
{
    CertWizard_t &s = certwizard;
    s.signature = 0;
    certificateStatusType = 5;
    memset(CertificateCA, 0, sizeof CertificateCA);
    memset(s.subject, 0, sizeof s.subject);
    memset(s.startDate, 0, sizeof s.startDate);
    memset(s.endDate, 0, sizeof s.endDate);
    memset(s.validityPeriod, 0, sizeof s.validityPeriod);
    s.afterPeriod = 0;
    s.certKind = 1;
    s.keySize = 2048;
    s.content[0] = 0;
    s.action = 0;
    s.caInstallChosen = 0;
    s.caInstallReady = 0;
    s.reserved = 0;
}

uint32_t getCertificateStatusType(void) { return certificateStatusType; }

void unRegisterContext(EwsContext_s *context)
{
    wipeFree(certFileBuffer, certFileSize);
    certFileSize = 0;
    wipeFree(certBuffer, WEBUI_CERT_IMPORT_LIMIT);
    wipeFree(keyBuffer, WEBUI_CERT_IMPORT_LIMIT);
    if (exportPassword != nullptr) {
        OPENSSL_cleanse(exportPassword, 33);
        free(exportPassword);
        exportPassword = nullptr;
    }
    certFileLen = 0;
    readOffset = 0;
    certSubmitDone = 1;
    if (context != nullptr)
        ewaExtAppReset(context);
}

// Gives certFileBuffer size zeroed bytes (the upload's limit); false without memory.
int webuiCertBufferAllocate(size_t size)
{
    wipeFree(certFileBuffer, certFileSize);
    certFileBuffer = (uint8_t *)calloc(1, size);
    certFileSize = certFileBuffer != nullptr ? size : 0;
    certFileLen = 0;
    readOffset = 0;
    return certFileBuffer != nullptr;
}

void *cert_get(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return &certFileLen; }
int cert_close(void *, int) { return 0; }

int cert_write(EwsContext_s *context, void *, const uint8_t *data, uint32_t length)
{
    const char *url = context != nullptr ? context->url : nullptr;
    size_t limit = 0;
    if (url != nullptr && strncmp(url, "/websecurity/cert_import.htm", 28) == 0)
        limit = WEBUI_CERT_IMPORT_LIMIT;
    else if (url != nullptr && strncmp(url, "/websecurity/cert_install.html", 30) == 0)
        limit = WEBUI_CERT_INSTALL_LIMIT;
    if (limit > certFileSize)
        limit = certFileSize;
    // A file past the limit is counted, not copied: the page refuses it by its length.
    if (certFileBuffer != nullptr && certFileLen >= 0 && (uint64_t)certFileLen + length <= limit)
        memcpy(certFileBuffer + certFileLen, data, length);
    certFileLen += (int32_t)length;
    return (int)length;
}

int cert_read(EwsContext_s *context, void *, uint8_t *buffer, uint32_t size)
{
    if (certFileLen <= 0 || certFileBuffer == nullptr) {
        unRegisterContext(context);
        return 0;
    }
    if ((uint32_t)certFileLen > size) {
        memcpy(buffer, certFileBuffer + readOffset, size);
        certFileLen -= (int32_t)size;
        readOffset += (int32_t)size;
        return (int)size;
    }
    int rest = certFileLen;
    memcpy(buffer, certFileBuffer + readOffset, (size_t)rest);
    certFileLen = 0;
    readOffset += rest;
    return rest;
}

} // extern "C"
