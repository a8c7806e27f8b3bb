// The certificate wizard's pages: the status page that starts it, the option page, the validity
// and finish pages of a renewal or of the CA certificate's deletion, the request page, the view,
// results and error pages.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "secCert.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "webuiCert.h"
#include "webuiCertKit.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiWizard.h"

using namespace certkit;

namespace {

// Values of the option page's "certoptions" field. Request, install and import are the wizard's
// actions 2, 3 and 4 plus 9, a relation the serve handler computes with, so these numbers can't be
// changed alone.
constexpr uint32_t kOptPreinstall = 10, kOptRequest = 11, kOptInstall = 12, kOptImport = 13, kOptExport = 14,
                   kOptInstallCa = 17, kOptDeleteCa = 18;
// The finish page uses 1 and 2 for the key sizes, the request page 8 (kOptBit2048 - 1) and 9. The
// signature options start at kOptSha1 and go up by the algorithm's key value.
constexpr uint32_t kOptBit1024A = 1, kOptBit2048A = 2, kOptSha1 = 3, kOptBit2048 = 9;
constexpr uint32_t kBackRequest = 8, kBackValidity = 10;
constexpr const char kStatusPage[] = "/websecurity/cert_status1.html";
constexpr const char kOptionPage[] = "/websecurity/cert_option.html";

EwaNetHandle_s *net(EwsContext_s *context) { return ewsContextNetHandle(context); }

// The signature algorithm's key value of a "SignAlgoType" option (3 SHA-1 .. 7 SHA-512).
uint32_t signatureOf(uint32_t option) { return option >= 4 && option <= 7 ? option - 3 : 0; }

// out must have 22 bytes: up to 21 characters and the terminator. A failed read gives an empty
// string, which callers treat as no date.
void readDate(uint32_t key, char *out)
{
    memset(out, 0, 22);
    if (qvNgDataGet(key, QV_DATA_STRING, out, 21) < 0)
        out[0] = 0;
    out[21] = 0;
}

void copyDate(char *out, const char *text)
{
    // strncpy adds no terminator when the text has 21 characters or more; the cleared last byte
    // provides it.
    memset(out, 0, 22);
    strncpy(out, text, 21);
}

bool dateTaken(uint32_t key, const char *text) { return dmValidateString(key, text) >= 0; }

// Appends the message, records the page code and sends the error page in one go.
void *errorBack(EwsContext_s *context, int id, uint32_t page)
{
    message(context, id);
    CommonWizardInfo.errorBackPage = page;
    return reply(context, "/error_back.htm");
}

} // namespace

namespace certkit {

// Returns null so that handlers can end with "return reply(...)"; the reply itself has already
// been sent by then.
void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

bool step(EwsContext_s *context, const VorawebFormRow *form, void *values)
{
    // "Hide" was filled with the wizard's id when the page was served, so a page from an earlier
    // wizard fails here.
    return webuiWizardStep(context, webuiFormWord(form, values, "Hide")) != 0;
}

void setRestore(EwsContext_s *context, uint32_t value)
{
    EwaNetHandle_s *c = net(context);
    if (c != nullptr)
        c->wizardRestore = value;
}

const char *dot11Page() { return certwizard.certKind == 1 ? "/dot11wiz_auth_zv.htm" : "/dot11wiz_auth_server.htm"; }

// Ends a wizard that runs on its own, or hands control back to the wizard that contains it. The
// kind in CommonWizardInfo decides which, and certwizard.origin picks the page.
void *leaveToOrigin(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *mismatch)
{
    // Checked before anything is ended, so a Cancel on a stale page can't stop the wizard now
    // running.
    if (!step(context, form, values))
        return reply(context, mismatch);
    // Copied because it is still needed after webuiWizardEnd.
    uint32_t kind = CommonWizardInfo.kind;
    if (kind == WEBUI_WIZARD_CERT || kind == WEBUI_WIZARD_HTTPS) {
        webuiWizardEnd();
        EwaNetHandle_s *c = net(context);
        if (c != nullptr) {
            // The connection forgets the ended wizard's id and its wish to restore fields.
            c->wizardId = 0;
            c->wizardRestore = 0;
        }
        if (kind == WEBUI_WIZARD_HTTPS)
            return reply(context, "/websecurity/http_mgmt.html");
        return reply(context, certwizard.origin == 2   ? "/dot11_config.htm"
                              : certwizard.origin == 3 ? "/dot1x_config.htm"
                                                       : kStatusPage);
    }
    // Inside another wizard: that wizard goes on; what this one received is wiped.
    unRegisterContext(context);
    // The containing wizard is told that its certificate step is over, by clearing the flag it
    // keeps for it, and its page is asked to restore what was entered.
    switch (certwizard.origin) {
    case 5:
        policywizard.certWizardActive = 0;
        setRestore(context, 1);
        return reply(context, "/websecurity/http_mgmt.html");
    case 6:
        ipsecConfigInfo.certificateStep = 0;
        setRestore(context, 1);
        return reply(context, "/ipsec_idenauth.htm");
    case 3:
        policywizard.certWizardActive = 0;
        setRestore(context, 1);
        return reply(context, "/dot1x_config.htm");
    case 2: return reply(context, dot11Page());
    default: return reply(context, kStatusPage);
    }
}

// Reads the kind from CommonWizardInfo, so it has to be called before webuiWizardEnd; both callers
// take the page first and end the wizard afterwards.
const char *endPage()
{
    switch (CommonWizardInfo.kind) {
    case WEBUI_WIZARD_CERT: return certwizard.origin == 3 ? "/dot1x_config.htm" : kStatusPage;
    case WEBUI_WIZARD_SECURITY: return "/welcome.html";
    case WEBUI_WIZARD_HTTPS: return "/websecurity/http_mgmt.html";
    default: return "/dot11_config.htm";
    }
}

void clearResult(EwsContext_s *context)
{
    EwaNetHandle_s *c = net(context);
    // An empty first character is enough, since message() looks for the end of the text from the
    // start.
    if (c != nullptr)
        c->resultText[0] = 0;
}

// Appends, so several calls build up several lines; call clearResult first for a fresh text.
// Without a connection handle nothing happens.
void message(EwsContext_s *context, int id)
{
    EwaNetHandle_s *c = net(context);
    if (c == nullptr)
        return;
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    // The search is bounded by the array, so the space left never goes below zero. When the text
    // is full, snprintf cuts the new message, its "<br />" included.
    size_t at = strnlen(c->resultText, sizeof c->resultText);
    snprintf(c->resultText + at, sizeof c->resultText - at, "%s<br />", text);
}

// Collects the values in one list and hands it over with a single dmListSet, so a refused value
// means that none is written. With a null array and count 0 only the command is sent, as the
// finish page does for the deletion.
bool writeList(const ListValue *values, int count, uint32_t command)
{
    DM_LIST_ID list = nullptr;
    if (dmListCreate(&list) != 0)
        return false;
    bool ok = true;
    // Stops at the first refused value; ok then also skips the command and the write below.
    for (int i = 0; ok && i < count; i++) {
        const ListValue &v = values[i];
        if (v.kind == 1)
            ok = dmListAddString(list, v.key, (char *)v.value, v.length, 0) >= 0;
        else if (v.kind == 2)
            ok = dmListAddUniCode(list, v.key, (unsigned char *)v.value, v.length, 0) >= 0;
        else
            ok = dmListAddStruct(list, v.key, (void *)v.value, v.length, 0) >= 0;
    }
    uint32_t request[2] = {command, 0};
    int written = 0;
    ok = ok && dmListAddStruct(list, mirlKeySecurityRequest, request, sizeof request, 0) >= 0 &&
         dmListSet(list, &written) >= 0;
    // Reached on success and on failure alike, so the list isn't leaked.
    dmListDestroy(list);
    return ok;
}

// A failed read gives 0, so callers can't tell a missing value from a stored 0.
uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, 0) < 0 ? 0 : v;
}

// Reports no outcome; a caller that has to know whether a write was taken uses writeList.
void setWord(uint32_t key, uint32_t value) { qvNgDataSet(key, QV_DATA_UINT32, &value, 0); }

} // namespace certkit

extern "C" {

// ---- status page

void *ewaFormServe_certstatusForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certstatusForm;
    webuiFormSetText(f, values, "ZVconfigure", configureButton(context));
    webuiFormSetText(f, values, "CAconfigure", configureButton(context));
    webuiFormSetText(f, values, "ZVview", viewbutton(context));
    webuiFormSetText(f, values, "CAview", viewbutton(context));
    webuiFormSetText(f, values, "CAviewdis", viewbutton(context));
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
    // The status page is a starting point, so there are no earlier entries to restore.
    setRestore(context, 0);
    return nullptr;
}

void *ewaFormSubmit_certstatusForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certstatusForm;
    EwaNetHandle_s *c = net(context);
    bool own = webuiFormReturned(f, values, "ZVview");
    if (own || webuiFormReturned(f, values, "CAview")) {
        // 1 selects the card's own certificate for the view page, 2 the CA certificate.
        if (c != nullptr)
            c->certViewSelector = own ? 1 : 2;
        // Origin 1 makes the view page's "ok" lead back to the status page.
        certwizard.origin = 1;
        return reply(context, "/websecurity/cert_view.html");
    }
    bool zv = webuiFormReturned(f, values, "ZVconfigure");
    if (zv || webuiFormReturned(f, values, "CAconfigure")) {
        // Started before certwizard is touched, so a refused start leaves the data of a wizard
        // already running as it was.
        if (!webuiWizardStart(context, WEBUI_WIZARD_CERT))
            return reply(context, "/wizard_error.html");
        InitCertWzdStruct();
        // Kind and origin are set after InitCertWzdStruct, so its initialisation can't undo them.
        certwizard.certKind = zv ? 1 : 2;
        certwizard.origin = 1;
        return reply(context, kOptionPage);
    }
    return reply(context, kStatusPage);
}

// ---- option page

void *ewaFormServe_certoptionForm(EwsContext_s *context, void *values)
{
    // Static, so the texts still exist after the handler has returned.
    static char start[22], end[22];
    const VorawebFormRow *f = &vorawebForm_certoptionForm;
    const CertWizard_t &s = certwizard;
    webuiFormSetText(f, values, "Next", nextbutton(context));
    webuiFormSetText(f, values, "Cancel", cancelbutton(context));
    webuiFormSetText(f, values, "Back", cancelbutton(context));
    if (s.certKind == 1) {
        // Preselects the option of the action last taken: action 3 gives 3 + 9 = 12, the install
        // option. With no such action, the export is chosen when the status is 0 and the request
        // otherwise.
        uint32_t option = s.action == 1                    ? kOptPreinstall
                          : s.action >= 2 && s.action <= 4 ? s.action + 9
                          : certificateStatusType != 0     ? kOptRequest
                                                           : kOptExport;
        webuiFormSetWord(f, values, "certoptions", option);
        readDate(mirlKeySSLNewStartDate, start);
        readDate(mirlKeySSLNewEndDate, end);
        webuiFormSetText(f, values, "StartDate", start);
        webuiFormSetText(f, values, "EndDate", end);
        // Zeroed first because the conversion fills in the five parts of the start date: year,
        // month, day, hour and minute.
        int t[5] = {};
        secUtils_strTimeToInt(start, t);
        webuiFormSetWord(f, values, "year", (uint32_t)t[0]);
        // The form counts months from 0, the date from 1: March is 3 in the date and 2 in the
        // field.
        webuiFormSetWord(f, values, "month", (uint32_t)(t[1] - 1));
        webuiFormSetWord(f, values, "day", (uint32_t)t[2]);
        webuiFormSetWord(f, values, "hour", (uint32_t)t[3]);
        webuiFormSetWord(f, values, "minute", (uint32_t)t[4]);
    } else {
        webuiFormSetWord(f, values, "certoptions", s.action == 6 ? kOptDeleteCa : kOptInstallCa);
    }
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_certoptionForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certoptionForm;
    CertWizard_t &s = certwizard;
    if (webuiFormReturned(f, values, "Cancel"))
        return leaveToOrigin(context, f, values);
    if (webuiFormReturned(f, values, "Back")) {
        if (!step(context, f, values))
            return reply(context, "/wizard_error.html");
        // Read before webuiWizardEnd, since the page to show still depends on it.
        uint32_t kind = CommonWizardInfo.kind;
        if (kind == WEBUI_WIZARD_CERT || kind == WEBUI_WIZARD_HTTPS) {
            // Back from the first step ends a wizard of its own.
            webuiWizardEnd();
            setRestore(context, 0);
            if (kind == WEBUI_WIZARD_HTTPS)
                return reply(context, "/websecurity/http_mgmt.html");
            return reply(context, s.origin == 3 ? "/dot1x_config.htm" : kStatusPage);
        }
        // Inside another wizard nothing is ended; its page comes back with its entries restored.
        if (s.origin == 5) {
            setRestore(context, 1);
            return reply(context, "/websecurity/http_mgmt.html");
        }
        return s.origin == 2 ? reply(context, dot11Page()) : nullptr;
    }
    if (!webuiFormReturned(f, values, "Next"))
        return reply(context, kOptionPage);
    if (!step(context, f, values))
        return reply(context, "/wizard_error.html");
    switch (webuiFormWord(f, values, "certoptions")) {
    case kOptPreinstall:
        ExportPrivKey = 0;
        s.action = 1;
        // Dates already chosen on the validity page are kept. Only when there are none are the
        // form's dates tried.
        if (s.startDate[0] == 0) {
            copyDate(s.startDate, webuiFormText(f, values, "StartDate"));
            copyDate(s.endDate, webuiFormText(f, values, "EndDate"));
            // If either date is refused, both are replaced by the stored ones, so a start and an
            // end from different sources are never paired.
            if (!dateTaken(mirlKeySSLNewStartDate, s.startDate) || !dateTaken(mirlKeySSLNewEndDate, s.endDate)) {
                readDate(mirlKeySSLNewStartDate, s.startDate);
                readDate(mirlKeySSLNewEndDate, s.endDate);
            }
        }
        return reply(context, "/websecurity/cert_finish.html");
    case kOptRequest: s.action = 2; return reply(context, "/websecurity/cert_info.html");
    case kOptInstall: s.action = 3; return reply(context, "/websecurity/cert_install.html");
    case kOptImport: s.action = 4; return reply(context, "/websecurity/cert_import.htm");
    // The export has no action number: status 0 marks it, and the option page's serve handler
    // looks for that.
    case kOptExport: certificateStatusType = 0; return reply(context, "/websecurity/cert_export.htm");
    case kOptInstallCa:
        // Ready is set only when an action had been recorded before. The results page needs both
        // ready and chosen to write the CA certificate held in CertificateCA.
        if (s.action != 0)
            s.caInstallReady = 1;
        s.caInstallChosen = 1;
        return reply(context, "/websecurity/cert_install.html");
    case kOptDeleteCa:
        // Both flags are cleared so that the results page doesn't take its CA install branch after
        // a deletion. Action 6 tells the finish page which command to send.
        s.caInstallChosen = 0;
        s.action = 6;
        s.caInstallReady = 0;
        return reply(context, "/websecurity/cert_finish.html");
    default: return reply(context, kOptionPage);
    }
}

// ---- validity page

void *ewaFormServe_certvalidityForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certvalidityForm;
    webuiFormSetText(f, values, "Apply", applybutton(context));
    webuiFormSetText(f, values, "Cancel", cancelbutton(context));
    webuiFormSetText(f, values, "validPeriod", certwizard.validityPeriod);
    webuiFormSetText(f, values, "Cert_ValidStartDate", "");
    webuiFormSetText(f, values, "StartDate", "");
    webuiFormSetText(f, values, "EndDate", "");
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_certvalidityForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certvalidityForm;
    CertWizard_t &s = certwizard;
    clearResult(context);
    // Cancel only gives up the change of validity. The wizard goes on to the finish page with
    // action 1 for the card's certificate, and the dates stay as they were.
    if (webuiFormReturned(f, values, "Cancel")) {
        if (!step(context, f, values))
            return reply(context, "/wizard_error.html");
        s.action = 1;
        s.certKind = 1;
        return reply(context, "/websecurity/cert_finish.html");
    }
    if (!webuiFormReturned(f, values, "Apply"))
        return nullptr;
    if (!step(context, f, values))
        return reply(context, "/wizard_error.html");
    const char *period = webuiFormText(f, values, "validPeriod");
    size_t n = strlen(period);
    // Takes one to four digits and nothing else, so strtoul can't overflow. "0365" gives 365,
    // while "", "+10" and "12345" give 0 and are refused below, as is "3651".
    unsigned long days = n >= 1 && n <= 4 && strspn(period, "0123456789") == n ? strtoul(period, nullptr, 10) : 0;
    if (days < 1 || days > 3650)
        return errorBack(context, 6071, kBackValidity);
    snprintf(s.validityPeriod, sizeof s.validityPeriod, "%.4s", period);
    // Stored in certwizard, where the finish page takes them for the write and the option page
    // leaves them alone because the start date is no longer empty.
    copyDate(s.startDate, webuiFormText(f, values, "StartDate"));
    copyDate(s.endDate, webuiFormText(f, values, "EndDate"));
    return reply(context, "/websecurity/cert_finish.html");
}

// ---- finish page

void *ewaFormServe_certfinishForm(EwsContext_s *context, void *values)
{
    // The 4 extra bytes leave room for the three dots after the longest text.
    static char edit[ZVWEB_NLS_TEXT + 4];
    const VorawebFormRow *f = &vorawebForm_certfinishForm;
    const CertWizard_t &s = certwizard;
    webuiFormSetText(f, values, "Back", backbutton(context));
    webuiFormSetText(f, values, "Cancel", cancelbutton(context));
    webuiFormSetText(f, values, "Next", nextbutton(context));
    webuiFormSetText(f, values, "Finish", finishbutton(context));
    webuiFormSetWord(f, values, "EncryType", s.keySize == 1024 ? kOptBit1024A : kOptBit2048A);
    // Key values 1 to 4 map to options 4 to 7, others to option 3. signatureOf reverses this on
    // submit: 2 is shown as 5, and 5 - 3 is 2 again.
    webuiFormSetWord(f, values, "SignAlgoType",
                     s.signature >= 1 && s.signature <= 4 ? kOptSha1 + s.signature : kOptSha1);
    // The export choice starts unticked each time, so it has to be made anew.
    webuiFormSetWord(f, values, "Exp_PrivKey", 0);
    char text[ZVWEB_NLS_TEXT];
    snprintf(edit, sizeof edit, "%s...", zvwebGetNlsStrBuf(context, 4151, text));
    webuiFormSetText(f, values, "editvalidity", edit);
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

// Carries out the action chosen earlier: 6 deletes the CA certificate, 1 renews the card's own.
// Success leads to the results page and a refused write to the error page. "editvalidity" makes a
// detour to the validity page without writing anything.
void *ewaFormSubmit_certfinishForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certfinishForm;
    CertWizard_t &s = certwizard;
    clearResult(context);
    if (webuiFormReturned(f, values, "Cancel"))
        return leaveToOrigin(context, f, values);
    if (webuiFormReturned(f, values, "Back"))
        return reply(context, step(context, f, values) ? kOptionPage : "/wizard_error.html");
    if (webuiFormReturned(f, values, "Next") || webuiFormReturned(f, values, "Finish")) {
        if (!step(context, f, values))
            return reply(context, "/wizard_error.html");
        // The audit of the write names this browser: the syslog task may read the client as
        // soon as the write is made.
        updateLastClient(context);
        bool written = false;
        if (s.action == 6) {
            // The deletion carries no values; command 6 alone goes into the list.
            written = writeList(nullptr, 0, 6);
        } else if (s.action == 1) {
            // Key size, hash and export permission are stored before the command below, so they
            // are in place when it is carried out.
            setWord(mirlKeySSLRSAModSize, webuiFormWord(f, values, "EncryType") == kOptBit2048A ? 2048 : 1024);
            setWord(mirlKeyCertificateHashType, signatureOf(webuiFormWord(f, values, "SignAlgoType")));
            setWord(mirlKeySSLCanExportPrivateKey, webuiFormWord(f, values, "Exp_PrivKey") != 0 ? 1 : 0);
            // The lengths count the terminator, and kind 1 makes writeList add the values as
            // strings.
            ListValue v[] = {{mirlKeySSLNewStartDate, s.startDate, (uint32_t)strlen(s.startDate) + 1, 1},
                             {mirlKeySSLNewEndDate, s.endDate, (uint32_t)strlen(s.endDate) + 1, 1}};
            // Dates left empty keep the stored ones.
            written = s.startDate[0] != 0 ? writeList(v, 2, 1) : writeList(nullptr, 0, 1);
        } else {
            // Other actions aren't completed on this page, so nothing is written and no reply is
            // sent from here.
            return nullptr;
        }
        if (!written) {
            message(context, 6081);
            return reply(context, "/websecurity/cert_error.html");
        }
        // Logged only after the write was accepted.
        sysLogWebUI(context);
        return reply(context, "/websecurity/cert_results.html");
    }
    if (webuiFormReturned(f, values, "editvalidity")) {
        // Remembered because the user leaves the page; the serve handler preselects this size on
        // return.
        s.keySize = webuiFormWord(f, values, "EncryType") == kOptBit2048A ? 2048 : 1024;
        return reply(context, step(context, f, values) ? "/websecurity/cert_validity.html" : "/wizard_error.html");
    }
    return reply(context, "/websecurity/cert_finish.html");
}

// ---- request page

void *ewaFormServe_certinfoForm(EwsContext_s *context, void *values)
{
    static char commonName[65];
    const VorawebFormRow *f = &vorawebForm_certinfoForm;
    const CertWizard_t &s = certwizard;
    int error = 0;
    // Read-only: the session only supplies defaults for the common name. Each path after the null
    // test reaches tmAbort at the end, and a new early return would have to call it too.
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (session == nullptr)
        return nullptr;
    webuiFormSetText(f, values, "Back", backbutton(context));
    webuiFormSetText(f, values, "Cancel", cancelbutton(context));
    webuiFormSetText(f, values, "Finish", nextbutton(context));
    // This page has its own pair of options, 9 for 2048 bits and 8 for anything else.
    webuiFormSetWord(f, values, "EncryType", s.keySize == 2048 ? kOptBit2048 : kOptBit2048 - 1);
    webuiFormSetWord(f, values, "SignAlgoType",
                     s.signature >= 1 && s.signature <= 4 ? kOptSha1 + s.signature : kOptSha1);
    webuiFormSetWord(f, values, "Exp_PrivKey", 0);
    const SubjectNameRecord *r = (const SubjectNameRecord *)s.subject;
    // The common name comes from the first source that has one: the name entered before, then host
    // and domain joined by a dot, then the IP address, and otherwise it stays empty.
    if (r->commonName[0] != 0) {
        snprintf(commonName, sizeof commonName, "%s", r->commonName);
    } else {
        // All start empty, and the last bytes of host and domain are set to zero after the reads,
        // so an overlong value still ends inside its array.
        char host[33] = "", domain[256] = "", address[18] = "";
        tmGetValue(session, mirlKeyTcpConfigSysName, host, sizeof host, 0, 0);
        tmGetValue(session, mirlKeyTcpConfigDomainName, domain, sizeof domain, 0, 0);
        host[sizeof host - 1] = 0;
        domain[sizeof domain - 1] = 0;
        if (host[0] != 0 && domain[0] != 0) {
            // Holds 33 + 256 + 1 = 290 bytes, more than the 32 + 1 + 255 characters and the
            // terminator that the joined name can need.
            char whole[sizeof host + sizeof domain + 1];
            snprintf(whole, sizeof whole, "%s.%s", host, domain);
            // A fixed 64 bytes lie within the 290; a shorter name ends at its own copied
            // terminator. 64 is also the X.509 limit for a common name.
            memcpy(commonName, whole, sizeof commonName - 1); // cut to 64 characters
            commonName[sizeof commonName - 1] = 0;
        } else {
            uint32_t ip = 0;
            tmGetValue(session, mirlKeyTcpConfigIP, &ip, sizeof ip, 0, 0);
            qvInet_ntop(2, &ip, address, sizeof address);
            snprintf(commonName, sizeof commonName, "%s", strcmp(address, "0.0.0.0") == 0 ? "" : address);
        }
    }
    webuiFormSetText(f, values, "commonname", commonName);
    webuiFormSetText(f, values, "organization", r->organization);
    webuiFormSetText(f, values, "org_unit", r->organizationUnit);
    webuiFormSetText(f, values, "locality", r->locality);
    webuiFormSetText(f, values, "province", r->state);
    webuiFormSetText(f, values, "country", r->country);
    webuiFormSetWord(f, values, "Hide", CommonWizardInfo.wizardId);
    tmAbort(session);
    return nullptr;
}

// Saves the key size and hash, puts the form's fields into the subject record and writes it with
// command 2, which asks for the request. The entries stay in certwizard.subject, so the page shows
// them again after an error.
void *ewaFormSubmit_certinfoForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certinfoForm;
    CertWizard_t &s = certwizard;
    certificateStatusType = 5;
    clearResult(context);
    if (webuiFormReturned(f, values, "Cancel"))
        return leaveToOrigin(context, f, values);
    if (webuiFormReturned(f, values, "Back"))
        return reply(context, step(context, f, values) ? kOptionPage : "/wizard_error.html");
    if (!webuiFormReturned(f, values, "Finish"))
        return reply(context, "/websecurity/cert_info.html");
    if (!step(context, f, values))
        return reply(context, "/wizard_error.html");
    s.action = 2;
    setWord(mirlKeySSLRSAModSize, webuiFormWord(f, values, "EncryType") == kOptBit2048 ? 2048 : 1024);
    setWord(mirlKeyCertificateHashType, signatureOf(webuiFormWord(f, values, "SignAlgoType")));
    // Cleared, then loaded with the stored record, so that members the form has no field for keep
    // their stored values when the record is written back.
    memset(s.subject, 0, sizeof s.subject);
    qvNgDataGet(mirlKeySSLNewCertSubjectName, QV_DATA_STRUCT, s.subject, sizeof s.subject);
    SubjectNameRecord *r = (SubjectNameRecord *)s.subject;
    // Each field is cut to its own array's size, terminator included.
    snprintf(r->commonName, sizeof r->commonName, "%s", webuiFormText(f, values, "commonname"));
    snprintf(r->organization, sizeof r->organization, "%s", webuiFormText(f, values, "organization"));
    snprintf(r->organizationUnit, sizeof r->organizationUnit, "%s", webuiFormText(f, values, "org_unit"));
    snprintf(r->locality, sizeof r->locality, "%s", webuiFormText(f, values, "locality"));
    snprintf(r->state, sizeof r->state, "%s", webuiFormText(f, values, "province"));
    snprintf(r->country, sizeof r->country, "%s", webuiFormText(f, values, "country"));
    // Validated on its own first, so a bad entry leads back to this form, while a failed write
    // further down goes to the general error page.
    if (dmValidateStruct(mirlKeySSLNewCertSubjectName, s.subject) < 0)
        return errorBack(context, 6067, kBackRequest);
    // Kind 0 makes writeList add the record as a structure.
    ListValue v[] = {{mirlKeySSLNewCertSubjectName, s.subject, sizeof(SubjectNameRecord), 0}};
    if (!writeList(v, 1, 2)) {
        message(context, 6081);
        reply(context, "/websecurity/cert_error.html");
    } else {
        reply(context, "/websecurity/cert_results.html");
    }
    // 0: the request's private key is kept where it may be exported.
    setWord(mirlKeySSLCSRPrivateKeyWithTPM, webuiFormWord(f, values, "Exp_PrivKey") != 0 ? 0 : 1);
    return nullptr;
}

// ---- view page

void *ewaFormServe_certviewForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    const VorawebFormRow *f = &vorawebForm_certviewForm;
    webuiFormSetText(f, values, "ok", zvwebGetNlsStrBuf(context, 4073, ok));
    uint32_t origin = certwizard.origin;
    // The origin travels in the form, so the submit handler chooses the page from what was served
    // and not from a wizard state that may have changed since. Origins other than 2 and 6 become
    // 1, the status page.
    webuiFormSetWord(f, values, "hiden", origin == 6 ? 6 : origin == 2 ? 2 : 1);
    return nullptr;
}

void *ewaFormSubmit_certviewForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certviewForm;
    if (!webuiFormReturned(f, values, "ok"))
        return nullptr;
    switch (webuiFormWord(f, values, "hiden")) {
    case 2: return reply(context, "/dot11wiz_auth_zv.htm");
    case 6: return reply(context, "/ipsec_idenauth.htm");
    case 1: return reply(context, kStatusPage);
    default: return nullptr;
    }
}

// ---- results page

void *ewaFormServe_certresultsForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    const VorawebFormRow *f = &vorawebForm_certresultsForm;
    // The page is served repeatedly while the work runs. Counting from 0, five servings pass, and
    // the sixth resets the counter and sets status 3.
    if (++refreshCounter > 5) {
        refreshCounter = 0;
        certificateStatusType = 3;
    }
    // Saving is offered only for a finished request: action 2 with result 2. Everything else gets
    // a plain "ok".
    if (certwizard.action == 2 && secresult == 2) {
        webuiFormSetText(f, values, "save", saveasbutton(context));
        webuiFormSetText(f, values, "cancel", cancelbutton(context));
    } else {
        webuiFormSetText(f, values, "ok", zvwebGetNlsStrBuf(context, 4073, ok));
    }
    return nullptr;
}

// Ends the wizard's certificate part. Unless the work has finished it just leaves; otherwise it
// writes a CA certificate still waiting, or picks the next page from the wizard's kind and origin.
// "cancel" differs from "ok" only in setting status 5 first.
void *ewaFormSubmit_certresultsForm(EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = &vorawebForm_certresultsForm;
    CertWizard_t &s = certwizard;
    CommonWizardInfo_t &w = CommonWizardInfo;
    clearResult(context);
    bool cancel = webuiFormReturned(f, values, "cancel");
    if (cancel) {
        certificateStatusType = 5;
        refreshCounter = 0;
    } else if (!webuiFormReturned(f, values, "ok")) {
        return nullptr;
    }
    refreshCounter = 0;
    uint32_t kind = w.kind;
    if (word(mirlKeycmStatus) != 2) {
        // Not finished: back to the origin, the certificate untouched.
        const char *page = endPage();
        // A certificate or HTTPS wizard ends completely; any other kind has only its state set to
        // 0.
        if (kind == WEBUI_WIZARD_CERT || kind == WEBUI_WIZARD_HTTPS)
            webuiWizardEnd();
        else
            w.state = 0;
        return reply(context, page);
    }
    setLastConfigIP(context);
    // Both flags come from the option page's CA install choice. The certificate is written here,
    // and the results page is then shown again for this second write.
    if (s.caInstallReady == 1 && s.caInstallChosen == 1) {
        w.state = 1;
        ListValue v[] = {{mirlKeyTLSTrustedCACertificate, CertificateCA, (uint32_t)certFileLen, 2}};
        updateLastClient(context); // before the write its audit follows
        // The length is tested first, so an empty certificate is refused without a write.
        bool ok = certFileLen > 0 && writeList(v, 1, 5);
        // Cleared whatever the outcome, so the next "ok" goes on to the switch below and doesn't
        // write again.
        s.caInstallReady = 0;
        s.action = 0;
        if (!ok) {
            w.state = 0;
            message(context, 6081);
            return reply(context, "/results.html");
        }
        return reply(context, "/websecurity/cert_results.html");
    }
    uint32_t origin = s.origin;
    switch (kind) {
    case WEBUI_WIZARD_CERT:
    case WEBUI_WIZARD_HTTPS:
    case WEBUI_WIZARD_IPSEC: {
        const char *page = nullptr;
        if (origin == 2) {
            page = "/dot11_config.htm";
        } else if (kind == WEBUI_WIZARD_HTTPS) {
            page = "/websecurity/http_mgmt.html";
        } else {
            if (kind == WEBUI_WIZARD_CERT && (s.action == 1 || s.action == 3) && isHttpsRequired()) {
                EwaNetHandle_s *c = net(context);
                if (c != nullptr)
                    snprintf(c->resultText, sizeof c->resultText, "https://");
            }
            page = origin == 3 ? "/dot1x_config.htm" : origin == 6 ? "/ipsec_idenauth.htm" : kStatusPage;
            // For IPsec, a renewal or an installation leads to the identity page even when the
            // origin would name another one.
            if (kind == WEBUI_WIZARD_IPSEC && (s.action == 1 || s.action == 3))
                page = "/ipsec_idenauth.htm";
        }
        // The IPsec wizard continues after its certificate step, so only the certificate buffers
        // are dropped; the other two kinds are finished.
        if (kind != WEBUI_WIZARD_IPSEC)
            webuiWizardEnd();
        else
            unRegisterContext(context);
        return reply(context, page);
    }
    case WEBUI_WIZARD_SECURITY:
        // Neither a request nor the saving of one, so a certificate was dealt with. From origins 3
        // and 5 the security wizard goes on at their page; from others its state becomes 0 and
        // message 6065 is shown.
        if (s.action != 2 && certificateStatusType != 4) {
            if (origin == 3 || origin == 5) {
                w.state = 1;
                setRestore(context, 1);
                s.action = 0;
                certificateStatusType = 5;
                return reply(context, origin == 3 ? "/dot1x_config.htm" : "/websecurity/http_mgmt.html");
            }
            w.state = 0;
            message(context, 6065);
            return reply(context, "/results.html");
        }
        // After a request the security wizard goes on. Action and status are set back so that the
        // next visit to the option page doesn't start from this one's choice.
        w.state = 1;
        setRestore(context, 1);
        certificateStatusType = 5;
        s.action = 0;
        if (origin == 5)
            return reply(context, "/websecurity/http_mgmt.html");
        return origin == 2 ? reply(context, "/dot11wiz_auth_zv.htm") : nullptr;
    case 2:
        // Actions 1 to 4, or status 0 or 4, mean that something was done to a certificate. Without
        // any of them the server authentication page comes next.
        if (s.action != 1 && s.action != 2 && s.action != 3 && s.action != 4 && certificateStatusType != 0 &&
            certificateStatusType != 4)
            return reply(context, "/dot11wiz_auth_server.htm");
        // Only the card's own certificate, started from origin 2, returns to the page that uses
        // it; a CA certificate goes on to the server page.
        if (origin == 2 && s.certKind == 1) {
            w.state = 1;
            setRestore(context, 1);
            s.action = 0;
            certificateStatusType = 5;
            return reply(context, "/dot11wiz_auth_zv.htm");
        }
        return reply(context, "/dot11wiz_auth_server.htm");
    default: return nullptr;
    }
}

// ---- error page

void *ewaFormServe_certerrorForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    webuiFormSetText(&vorawebForm_certerrorForm, values, "ok", zvwebGetNlsStrBuf(context, 4073, ok));
    return nullptr;
}

// Ignores the form's values: each submit leaves the error page, with no id check.
void *ewaFormSubmit_certerrorForm(EwsContext_s *context, void *)
{
    // Fetched before the wizard is ended, because endPage reads its kind.
    const char *page = endPage();
    uint32_t kind = CommonWizardInfo.kind;
    // A wizard of its own ends with the error. One that contains the certificate pages stays, with
    // its state set to 0.
    if (kind == WEBUI_WIZARD_CERT || kind == WEBUI_WIZARD_HTTPS)
        webuiWizardEnd();
    else
        CommonWizardInfo.state = 0;
    return reply(context, page);
}

} // extern "C"
