// The certificate wizard's pages that move files: installing a certificate (the card's or the CA
// certificate) from an upload, importing the card's certificate and key from a PKCS#12 file,
// the export's pass phrase, and saving the request or the exported certificate.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys43.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "webuiCert.h"
#include "webuiCertKit.h"
#include "webuiHelpers.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace certkit;

namespace {

// Page codes put in CommonWizardInfo.errorBackPage for /error_back.htm. kBackExport also goes to
// the connection's resultPage when the export page is finished.
constexpr uint32_t kBackInstall = 9, kBackImport = 21, kBackExport = 22;
constexpr const char kOptionPage[] = "/websecurity/cert_option.html";
constexpr const char kResultsPage[] = "/websecurity/cert_results.html";

// Adds no text of its own: the caller appends its messages first, then this records the page to go
// back to and sends the error page.
void *errorBack(EwsContext_s *context, uint32_t page)
{
    CommonWizardInfo.errorBackPage = page;
    return reply(context, "/error_back.htm");
}

// Appends two messages, so both show on the error page. importSubmit also ends here when no file
// arrived or when the list can't be created.
void *tooLarge(EwsContext_s *context, uint32_t page)
{
    message(context, 4720);
    message(context, 4721);
    return errorBack(context, page);
}

void setResultPage(EwsContext_s *context, uint32_t page)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = page;
}

// The two pass phrases of the export page agree (the same length and, when not empty, the same
// text).
bool passphrasesAgree(const char *a, const char *b) { return strlen(a) == strlen(b) && strcmp(a, b) == 0; }

// Keeps the export's pass phrase in one 33-byte buffer, allocated on first use and reused until
// the save page frees it. Longer text is cut to 32 characters. False means only that the
// allocation failed.
bool keepExportPassword(const char *text)
{
    if (exportPassword == nullptr)
        exportPassword = (char *)calloc(1, 33);
    if (exportPassword == nullptr)
        return false;
    // Wiped before the new text goes in, so the tail of a longer earlier pass phrase doesn't stay
    // behind the new terminator.
    OPENSSL_cleanse(exportPassword, 33);
    snprintf(exportPassword, 33, "%.32s", text);
    return true;
}

// Handles the install page's buttons in the order Cancel, Back, Next or Finish; anything else
// shows the page again. The uploaded bytes are converted in place, validated against the target
// key and then written with a command. The wrapper ewaFormSubmit_certinstallForm drops the upload
// after each return, so the paths here needn't do it.
void *installSubmit(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certinstallForm;
    CertWizard_t &s = certwizard;
    // message() appends to the result text, so it has to start empty or texts from an earlier
    // submit would show again.
    clearResult(context);
    if (webuiFormReturned(f, values, "Cancel")) {
        unRegisterContext(context);
        return leaveToOrigin(context, f, values);
    }
    if (webuiFormReturned(f, values, "Back"))
        return reply(context, step(context, f, values) ? kOptionPage : "/websecurity/cert_error.html");
    bool next = webuiFormReturned(f, values, "Next"), finish = webuiFormReturned(f, values, "Finish");
    if (!next && !finish)
        return reply(context, "/websecurity/cert_install.html");
    // The id check comes before any setting is changed, so a page left over from another wizard
    // can't alter the running one.
    if (!step(context, f, values))
        return reply(context, next ? "/websecurity/cert_error.html" : "/wizard_error.html");
    bool intermediate = false;
    // Captures by reference because intermediate gets its value only further down. On Finish, a
    // refused intermediate CA certificate puts mirlKeyCAType back to 0.
    auto error = [&]() {
        message(context, 6067);
        if (finish && intermediate)
            setWord(mirlKeyCAType, 0);
        return errorBack(context, kBackInstall);
    };
    if (certFileLen > WEBUI_CERT_INSTALL_LIMIT)
        return tooLarge(context, kBackInstall);
    // Cleared first, so that the value 8 tested below comes from this conversion and not from an
    // earlier call.
    errnoSet(0);
    // The converter works in certFileBuffer itself and returns the new length. With no upload the
    // result is -1, which takes the same error path as a failed conversion.
    int n = certFileBuffer != nullptr && certFileLen > 0 ? secUtils_convertPEMToASN1(certFileBuffer, certFileLen) : -1;
    if (finish)
        ERR_clear_error();
    if (n < 1) {
        message(context, finish && errnoGet() == 8 ? 3281 : 6355);
        return errorBack(context, kBackInstall);
    }
    // From here certFileLen counts the converted bytes, no longer the uploaded ones.
    certFileLen = n;
    // The whole array is cleared, so nothing of a longer certificate from before follows the n
    // bytes copied in.
    memset(s.content, 0, sizeof s.content);
    memcpy(s.content, certFileBuffer, (size_t)n);
    // Kind 2 is the CA certificate; other kinds go to the key of the card's new certificate.
    uint32_t key = s.certKind == 2 ? mirlKeyTLSTrustedCACertificate : mirlKeySSLNewCertificate;
    if (s.certKind != 2) {
        uint32_t withTpm = 0;
        if (qvNgDataGet(mirlKeySSLCSRPrivateKeyWithTPM, QV_DATA_UINT32, &withTpm, 0) < 0)
            printf("ewaFormSubmit_certinstallForm :: FAILED qvNgDataGet(mirlKeySSLCSRPrivateKeyWithTPM)\n");
        // The old value is kept because the setting has to be changed before validation and put
        // back if the certificate is refused.
        uint32_t exportable = word(mirlKeySSLCanExportPrivateKey);
        // The request page stores the TPM flag as 0 when "Exp_PrivKey" was ticked. A flag of 0
        // gives 1 here (exportable), any other value gives 0.
        setWord(mirlKeySSLCanExportPrivateKey, withTpm == 0 ? 1 : 0);
        if (dmValidateUniCode(key, s.content, (uint32_t)n, 0) < 0) {
            setWord(mirlKeySSLCanExportPrivateKey, exportable);
            return error();
        }
    } else {
        intermediate = webuiFormWord(f, values, "Intermediate_CA") != 0;
        // Written before the validation below, which is why the error path may have to reset it.
        setWord(mirlKeyCAType, intermediate ? 1 : 0);
        if (dmValidateUniCode(key, s.content, (uint32_t)n, 0) < 0)
            return error();
    }
    // A DER certificate starts with the SEQUENCE tag 0x30, so a first byte of 0 can't be one.
    if (s.content[0] == 0)
        return error();
    // Kind 2 makes writeList add the value as binary text with its explicit length, since DER data
    // may hold zero bytes.
    ListValue v[] = {{key, s.content, (uint32_t)n, 2}};
    updateLastClient(context); // before the write its audit follows
    // The command depends on the kind: 5 goes with the CA certificate, 3 with the card's own.
    bool written = writeList(v, 1, s.certKind == 2 ? 5 : 3);
    if (next) {
        setRestore(context, 1);
        return reply(context, kResultsPage);
    }
    if (!written) {
        message(context, 6067);
        return reply(context, "/websecurity/cert_error.html");
    }
    sysLogWebUI(context);
    return reply(context, kResultsPage);
}

// Writes the pass phrase into the caller's 33-byte buffer, so the caller can wipe it in one place
// whichever return is taken here. The file's checks run from cheap to costly: name, pass phrase,
// size, and only then the PKCS#12 conversion.
void *importSubmit(EwsContext_s *context, void *values, char *passphrase)
{
    const VorawebFormRow *f = &vorawebForm_certimportForm;
    clearResult(context);
    if (webuiFormReturned(f, values, "Cancel")) {
        unRegisterContext(context);
        return leaveToOrigin(context, f, values);
    }
    if (webuiFormReturned(f, values, "Back"))
        return reply(context, step(context, f, values) ? kOptionPage : "/websecurity/cert_error.html");
    bool next = webuiFormReturned(f, values, "Next"), finish = webuiFormReturned(f, values, "Finish");
    if (!next && !finish)
        return reply(context, "/websecurity/cert_import.htm");
    if (!step(context, f, values))
        return reply(context, next ? "/wizard_error.html" : "/websecurity/cert_import.htm");
    // Only the running wizard's step changes its state.
    if (certificateStatusType != 1)
        certificateStatusType = 5;
    // Action 4 makes the option page preselect the import when it is served again (4 + 9 = 13,
    // kOptImport).
    certwizard.action = 4;
    setRestore(context, 1);
    snprintf(passphrase, 33, "%.32s", webuiFormText(f, values, "password"));
    // Set by webuiCertFilePost for an empty name or one not ending in ".pfx". Tested first, so the
    // user reads about the name and not about a missing file.
    if (fileNameInvalid) {
        message(context, next ? 6352 : 6355);
        return errorBack(context, kBackImport);
    }
    if (passphrase[0] == 0) {
        message(context, 6348);
        return errorBack(context, kBackImport);
    }
    // The lower bound catches an upload that never arrived, the upper one a file that would not
    // fit the work buffers.
    if (certFileLen < 1 || certFileLen > WEBUI_CERT_IMPORT_LIMIT)
        return tooLarge(context, kBackImport);
    // Not checked here: set_ImportCertificateKey returns -1 when either buffer is null, and that
    // shows message 6352.
    certBuffer = (uint8_t *)calloc(1, WEBUI_CERT_IMPORT_LIMIT);
    keyBuffer = (uint8_t *)calloc(1, WEBUI_CERT_IMPORT_LIMIT);
    DM_LIST_ID list = nullptr;
    // Key and certificate go into one list, so both are handed over by the same dmListSet below.
    if (dmListCreate(&list) != 0)
        return tooLarge(context, kBackImport);
    int r = set_ImportCertificateKey(passphrase, list);
    if (r != 0) {
        // The list belongs to this function; set_ImportCertificateKey only adds to it and leaves
        // it alive on failure.
        dmListDestroy(list);
        showErrorMsgForImportCertificate(r, context);
        return errorBack(context, kBackImport);
    }
    if (finish)
        updateLastClient(context);
    setWord(mirlKeySSLCanExportPrivateKey, webuiFormWord(f, values, "Exp_PrivKey") != 0 ? 1 : 0);
    // Command 4 is the last entry, after the key and the certificate it applies to.
    uint32_t request[2] = {4, 0};
    int written = 0;
    // The && keeps dmListSet from running when the command could not be added, so an incomplete
    // list isn't written.
    bool ok = dmListAddStruct(list, mirlKeySecurityRequest, request, sizeof request, 0) >= 0 &&
              dmListSet(list, &written) >= 0;
    dmListDestroy(list);
    if (finish && !ok) {
        message(context, 6067);
        return errorBack(context, kBackImport);
    }
    if (finish)
        sysLogWebUI(context);
    return reply(context, kResultsPage);
}

// Registers the callbacks that serve a download once and keeps the handle in webui_cert_fsh. If
// the registration fails the handle stays null and the next call tries again.
EwsFileSystem *downloadFs()
{
    if (webui_cert_fsh == nullptr)
        webui_cert_fsh = ewaExtAppRegister(nullptr, cert_get, nullptr, cert_read, nullptr, cert_close);
    return (EwsFileSystem *)webui_cert_fsh;
}

// The file the reply carries; false when it cannot be bound.
bool bindDownload(EwsContext_s *context, const char *name)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    EwsFileSystem *fs = downloadFs();
    if (c == nullptr || fs == nullptr)
        return false;
    // The parameters live in the connection's handle, not on the stack, so they are still there
    // after this function has returned. They are cleared first to drop what an earlier file left.
    memset(&c->fileParams, 0, sizeof c->fileParams);
    snprintf(c->fileParams.fileName, sizeof c->fileParams.fileName, "%s", name);
    snprintf(c->fileParams.mimeType, sizeof c->fileParams.mimeType, "application/x-macbinary");
    // Stores the pointer, not a copy, so name has to outlive the reply. The callers pass string
    // literals.
    c->fileParams.attachmentName = name;
    c->fileParams.contentLength = -1;
    c->fileParams.flags = 1;
    return ewsContextSetFile(context, &c->fileParams, fs) == 0;
}

// The four buttons and the wizard id of a transfer page; finish is the "Finish" button's label.
void serveButtons(EwsContext_s *context, const VorawebFormRow *f, void *values, char *finish)
{
    webuiFormSetText(f, values, "Back", backbutton(context));
    webuiFormSetText(f, values, "Cancel", cancelbutton(context));
    webuiFormSetText(f, values, "Next", nextbutton(context));
    webuiFormSetText(f, values, "Finish", finish);
    // The form carries the wizard's id back on submit, where step() compares it with the running
    // wizard.
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
}

// Common end of a save that gave no data or could not be bound: the buffers are dropped, then the
// error page is shown.
void *downloadFailed(EwsContext_s *context)
{
    unRegisterContext(context);
    message(context, 6081);
    return reply(context, "/websecurity/cert_error.html");
}

} // namespace

extern "C" {

// ---- 16.176's helpers the pages use

char *certWzdCertReq(void)
{
    // Static, so the returned pointer stays valid until the next call overwrites it. The extra
    // byte is for the terminator.
    static char request[WEBUI_CERT_INSTALL_LIMIT + 1];
    memset(request, 0, sizeof request);
    int n = qvNgDataGet(mirlKeySSLCertificateRequest, QV_DATA_UNICODE, request, WEBUI_CERT_INSTALL_LIMIT);
    if (n < 0)
        n = 0;
    // A full read gives n equal to the limit, and request[n] is then the last element of the
    // array.
    if (n >= WEBUI_CERT_INSTALL_LIMIT)
        n = WEBUI_CERT_INSTALL_LIMIT;
    request[n] = 0;
    // A side effect callers rely on: the save page copies exactly certFileLen bytes. strnlen also
    // ends the text at the first zero byte inside the data.
    certFileLen = (int32_t)strnlen(request, (size_t)n);
    // The save page sets status 4 before calling, so the action it has just cleared to 0 isn't
    // turned back into 2.
    if (certificateStatusType != 4)
        certwizard.action = 2;
    return request;
}

char *getCertWzdValidityPeriod(void)
{
    static char out[48];
    // At most 21 + 3 + 21 characters and the terminator, 46 bytes, so the 48 are enough.
    snprintf(out, sizeof out, "%.21s - %.21s", certwizard.startDate, certwizard.endDate);
    return out;
}

void showErrorMsgForImportCertificate(int code, EwsContext_s *context)
{
    // Codes not listed share the last text: -5 gives 6354, while -1, returned for missing buffers
    // or a refused list entry, gives 6352.
    int id = code == -15   ? 3281
             : code == -13 ? 6361
             : code == -12 ? 6360
             : code == -11 ? 6359
             : code == -10 ? 6358
             : code == -6  ? 6355
             : code == -5  ? 6354
             : code == -4  ? 6353
             : code == -3  ? 6362
                           : 6352;
    clearResult(context);
    message(context, id);
}

// Adds the private key and the certificate of the uploaded PKCS#12 file to the caller's list. A
// negative return is either -1 or the converter's own code, which showErrorMsgForImportCertificate
// turns into a message.
int set_ImportCertificateKey(const char *passphrase, void *list)
{
    if (certBuffer == nullptr || keyBuffer == nullptr || certFileBuffer == nullptr)
        return -1;
    int length = certFileLen < WEBUI_CERT_IMPORT_LIMIT ? certFileLen : WEBUI_CERT_IMPORT_LIMIT;
    // Each conversion overwrites its input with its result, so key and certificate need separate
    // copies. The copies take the full limit, which is the size webuiCertFilePost allocates for
    // the import page.
    memcpy(keyBuffer, certFileBuffer, WEBUI_CERT_IMPORT_LIMIT);
    memcpy(certBuffer, certFileBuffer, WEBUI_CERT_IMPORT_LIMIT);
    int keyLength = secUtils_convertKeyPairFromPKCS12Len(passphrase, keyBuffer, length);
    if (keyLength < 1)
        return keyLength;
    if (dmListAddUniCode((DM_LIST_ID)list, mirlKeySSLNewKeys, keyBuffer, (uint32_t)keyLength, 0) < 0)
        return -1;
    int certLength = secUtils_convertCertFromPKCS12Len(passphrase, certBuffer, length);
    if (certLength < 0)
        return certLength;
    // An empty certificate must become -1, because returning its length 0 would mean success to
    // the caller.
    if (certLength == 0 ||
        dmListAddUniCode((DM_LIST_ID)list, mirlKeySSLNewCertificate, certBuffer, (uint32_t)certLength, 0) < 0)
        return -1;
    return 0;
}

// ---- install page

void *ewaFormServe_certinstallForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certinstallForm;
    // The intermediate choice applies to CA certificates only, so it isn't filled in for the
    // card's own.
    if (certwizard.certKind == 2)
        webuiFormSetWord(f, values, "Intermediate_CA", word(mirlKeyCAType) != 0 ? 1 : 0);
    serveButtons(context, f, values, finishbutton(context));
    return nullptr;
}

void *ewaFormSubmit_certinstallForm(EwsContext_s *context, void *values)
{
    void *out = installSubmit(context, values);
    // What was uploaded never outlives the submit.
    unRegisterContext(context);
    return out;
}

// ---- import page

void *ewaFormServe_certimportForm(EwsContext_s *context, void *values)
{
    serveButtons(context, &vorawebForm_certimportForm, values, finishbutton(context));
    return nullptr;
}

void *ewaFormSubmit_certimportForm(EwsContext_s *context, void *values)
{
    // The buffer is owned here, so the wipe below covers all of importSubmit's returns, the early
    // ones too.
    char passphrase[33] = "";
    void *out = importSubmit(context, values, passphrase);
    // A plain memset on a buffer about to go out of scope may be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(passphrase, sizeof passphrase);
    unRegisterContext(context);
    return out;
}

// ---- export page

void *ewaFormServe_certexportForm(EwsContext_s *context, void *values)
{
    serveButtons(context, &vorawebForm_certexportForm, values, saveasbutton(context));
    return nullptr;
}

void *ewaFormSubmit_certexportForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certexportForm;
    const char *a = webuiFormText(f, values, "passwd"), *b = webuiFormText(f, values, "confirmpassword");
    if (webuiFormReturned(f, values, "Cancel"))
        return leaveToOrigin(context, f, values);
    if (webuiFormReturned(f, values, "Back")) {
        if (!step(context, f, values))
            return reply(context, "/websecurity/cert_error.html");
        // With status 0 and no action from 1 to 4 recorded, the option page preselects the export
        // again.
        certificateStatusType = 0;
        return reply(context, kOptionPage);
    }
    if (webuiFormReturned(f, values, "Next")) {
        if (!step(context, f, values))
            return reply(context, "/wizard_error.html");
        setRestore(context, 1);
        if (!passphrasesAgree(a, b)) {
            message(context, 6444);
            return errorBack(context, kBackExport);
        }
        // The result isn't needed here: the save page sends the user back to the export page when
        // no pass phrase is held.
        keepExportPassword(a);
        // Next is the button of a wizard that contains this one, so the origin decides which of
        // its pages follows.
        switch (certwizard.origin) {
        case 6: return reply(context, "/ipsec_idenauth.htm");
        case 5: return reply(context, "/websecurity/http_mgmt.html");
        case 2: return reply(context, dot11Page());
        default: return nullptr;
        }
    }
    if (webuiFormReturned(f, values, "Finish")) {
        if (!step(context, f, values))
            return nullptr;
        // With any value but 2 the results page offers "ok" instead of "save" and "cancel".
        secresult = 1;
        setResultPage(context, kBackExport);
        // The pass phrase matters only when the private key may be exported; otherwise the save
        // page delivers the certificate alone.
        if (word(mirlKeySSLCanExportPrivateKey) != 0) {
            if (!passphrasesAgree(a, b)) {
                message(context, 6444);
                return reply(context, "/success_result.htm");
            }
            keepExportPassword(a);
        }
        return reply(context, kResultsPage);
    }
    return reply(context, "/websecurity/cert_export.htm");
}

// ---- save page

void *ewaFormServe_certsaveForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certsaveForm;
    webuiFormSetText(f, values, "CertSave", saveasbutton(context));
    webuiFormSetText(f, values, "ExportSave", saveasbutton(context));
    return nullptr;
}

// Prepares the file in certFileBuffer, binds it to the reply through bindDownload and sends the
// results page. "ExportSave" gives a PKCS#12 file when the private key is exportable and a Base64
// certificate otherwise; "CertSave" gives the signing request.
void *ewaFormSubmit_certsaveForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certsaveForm;
    CertWizard_t &s = certwizard;
    if (certificateStatusType != 2)
        certificateStatusType = 5;
    bool request = webuiFormReturned(f, values, "CertSave"), exported = webuiFormReturned(f, values, "ExportSave");
    if (exported) {
        certificateStatusType = 3;
        s.action = 0;
        bool pkcs12 = word(mirlKeySSLCanExportPrivateKey) != 0;
        if (pkcs12 && exportPassword == nullptr)
            return reply(context, "/websecurity/cert_export.htm"); // no pass phrase was chosen
        if (!webuiCertBufferAllocate(WEBUI_CERT_IMPORT_LIMIT))
            return nullptr;
        if (pkcs12) {
            certFileLen =
                secUtils_convertASN1ToPKCS12(mirlKeySSLCertificate, mirlKeySSLKeys, exportPassword, certFileBuffer);
            // A pass phrase serves one save. It is wiped, freed and set to null, so a second
            // PKCS#12 save leads to the export page and keepExportPassword allocates a new buffer.
            OPENSSL_cleanse(exportPassword, 33);
            free(exportPassword);
            exportPassword = nullptr;
        } else {
            int n = qvNgDataGet(mirlKeySSLCertificate, QV_DATA_UNICODE, certFileBuffer, WEBUI_CERT_IMPORT_LIMIT);
            // The conversion again works in place. A read of one byte or less becomes -1 and fails
            // the length test below.
            certFileLen = n > 1 ? secUtils_convertToBase64(certFileBuffer, n, WEBUI_CERT_IMPORT_LIMIT, 1) : -1;
        }
        if (certFileLen < 1 || certFileLen > WEBUI_CERT_IMPORT_LIMIT ||
            !bindDownload(context, pkcs12 ? "Certificate.pfx" : "Certificate.cer"))
            return downloadFailed(context);
        sysLogWebUI(context);
        return reply(context, kResultsPage);
    }
    if (request) {
        // Has to be set before certWzdCertReq, which otherwise changes the action to 2.
        certificateStatusType = 4;
        s.action = 0;
        if (!webuiCertBufferAllocate(WEBUI_CERT_INSTALL_LIMIT + 1))
            return nullptr;
        const char *text = certWzdCertReq();
        // certFileLen was set by certWzdCertReq just before. It is at most the limit, so the copy
        // fits, and an empty request copies nothing and is refused on the next line.
        memcpy(certFileBuffer, text, (size_t)certFileLen);
        if (certFileLen < 1 || !bindDownload(context, "Certificate.csr"))
            return downloadFailed(context);
        sysLogWebUI(context);
        return reply(context, kResultsPage);
    }
    return reply(context, "/websecurity/cert_save.htm");
}

} // extern "C"
