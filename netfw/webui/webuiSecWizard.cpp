// The security wizard's record and its first pages: "/welcome.html" (Start Wizard),
// "/level.html" (the level and the configuration it loads) and "/wizard_error.html".
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys47.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys5F.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "securityLib.h"
#include "webuiDot1x.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiSecurity.h"
#include "webuiWizard.h"

extern "C" {
PolicyWizard_t policywizard;
char wizip[10][20];
char wizsm[10][20];
uint32_t wizen[10];
uint32_t HttpAccess;
}

namespace secwzd {

uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

bool enabled(uint32_t key) { return word(key) == 1; }

void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

char *resultText(EwsContext_s *context)
{
    static char none[EWA_RESULT_TEXT];
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    none[0] = 0;
    return c != nullptr ? c->resultText : none;
}

uint32_t hide(const VorawebFormRow *form, void *values) { return webuiFormWord(form, values, "Hide"); }

Step step(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *cancel)
{
    if (webuiFormReturned(form, values, cancel)) {
        webuiSecWizardCancel(context, hide(form, values));
        return Step::Cancelled;
    }
    bool back = webuiFormReturned(form, values, "Back");
    if (!back && !webuiFormReturned(form, values, "Next"))
        return Step::Stay;
    if (!webuiSecWizardStep(context, hide(form, values)))
        return Step::Stale;
    return back ? Step::Back : Step::Next;
}

uint32_t ticked(const VorawebFormRow *form, void *values, const char *name)
{
    return webuiFormReturned(form, values, name) && webuiFormWord(form, values, name) != 0;
}

void serveButtons(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *cancel)
{
    webuiFormSetText(form, values, "Back", backbutton(context));
    webuiFormSetText(form, values, "Next", nextbutton(context));
    webuiFormSetText(form, values, cancel, cancelbutton(context));
    webuiFormSetWord(form, values, "Hide", CommonWizardInfo.wizardId);
}

void explainRefusal(EwsContext_s *context, const char *afterFirst)
{
    uint32_t bits = word(mirlKeyFipsValidationErrCode);
    char *out = resultText(context);
    if (bits == 0) {
        zvwebGetNlsStr(context, 6236);
        return;
    }
    if (bits & 0x01)
        concatStrings(context, 3279, out, "<br />");
    if (bits & 0x40) {
        concatStrings(context, 712, out, afterFirst);
        concatStrings(context, 713, out, ".<br />");
    }
    if (bits & 0x02)
        concatStrings(context, 3280, out, "<br />");
    if (bits & 0x0c)
        concatStrings(context, 3281, out, "<br />");
    if (bits & 0x10)
        concatStrings(context, 3282, out, "<br />");
    if (bits & 0x20)
        concatStrings(context, 3283, out, "<br />");
}

// The protocol choices with their keys (0: written apart) and the features they need.
const Protocol kProtocols[WZD_PROTOCOLS] = {
    {WZD_IPXSPX, "IPXSPX", 0, 1, nullptr},
    {WZD_APPLETALK, "AppleTalk", 0, 1, isATK},
    {WZD_DLCLLC, "DLCLLC", 0, 1, isLLC},
    {WZD_PORT9100, "Port9100", mirlKeyp9100Ctrl, 1, qvUtilIs9100Print},
    {WZD_LPD, "LPD", mirlKeyLPDCtrl, 1, qvUtilIsLPDPrint},
    {WZD_IPP, "IPP", 0, 1, qvUtilIsIPPPrint},
    {WZD_IPPS, "IPPS", 0, 1, qvUtilIsIPPPrint},
    {WZD_CERTPULL, "CertPullPrint", 0, 1, nullptr},
    {WZD_AIRPRINT, "AirPrint", 0, 1, nullptr},
    {WZD_WINSPORT, "WINSPort", mirlKeyWINSCtrl, 1, nullptr},
    {WZD_WINSREG, "WINSReg", mirlKeyWINSRegCtrl, 1, nullptr},
    {WZD_FTPPRINT, "FTP", cKeyTcpAppFTPCtrl, 0, isFTPPrintAvailable},
    {WZD_FAXOUT, "IPPFaxOut", cKeyIppFaxStatus, 1, isSupportedFAXOUT},
    {WZD_SLP, "SLP", mirlKeySlpCtrl, 1, nullptr},
    {WZD_MDNS, "M_DNS", mirlKeyMDNSCtrl, 1, isMdnsEnabled},
    {WZD_MIPV4, "M_IPV4", mirlKeyTcpConfigIPv4MCast, 1, nullptr},
    {WZD_WSDISCOVERY, "Ws_wizDiscovery", cKeyWsdCtrl, 1, nullptr},
    {WZD_WSPRINT, "WS_wizPrint", cKeyWsPrintCtrl, 1, isWSPrintAvailable},
    {WZD_LLMNR, "LLMNR", mirlKeyLLMNRCtrl, 1, nullptr},
    {WZD_XMLSER, "XML_Ser", 0, 1, nullptr},
    {WZD_TFTP, "TftpFilePullDown", 0, 0, nullptr},
    {WZD_CERTMS, "CertMs", 0, 1, nullptr},
    {WZD_CCCLOGGING, "CCCLogging", 0, 0, nullptr},
};

} // namespace secwzd

using namespace secwzd;

namespace {

constexpr int kNlsStart = 4242, kNlsOk = 4073;
constexpr uint32_t kBasic = 48, kEnhanced = 49, kCustom = 50;
constexpr uint32_t kKeyRemoteConfig = 0x880300b4u, kKeyFtpDownload = mirlKeyTcpConfigFtpPrinting2,
                   kKeyIpxState = cKeySuNOVState, kKeyLlcState = cKeySuDLCState, kKeyIppMode = cKeyTcpAppIPPCtrl,
                   kKeyAirPrint = mirlKeyMDNSAirPrintStatus;

const VorawebFormRow *const welcome = &vorawebForm_welcomeForm;
const VorawebFormRow *const level = &vorawebForm_levelForm;
const VorawebFormRow *const wizerror = &vorawebForm_wizarderrorForm;

void communityPlaceholder(char *out, size_t size, uint32_t key)
{
    char v[256] = "";
    bool set = qvNgDataGet(key, QV_DATA_STRING, v, sizeof v) >= 0 && strncmp(v, "SET", 4) == 0;
    snprintf(out, size, "%s", set ? WZD_PLACEHOLDER : "");
}

void startRecord()
{
    PolicyWizard_t &w = policywizard;
    webuiSecWizardWipe();
    w.level = 0;
    w.warningShown = 0;
    char password[40] = "";
    if (qvNgDataGet(mirlKeyTcpConfigPasswdAdmin, QV_DATA_STRING, password, sizeof password) >= 0)
        snprintf(w.adminPassword, sizeof w.adminPassword, "%.16s", password);
    OPENSSL_cleanse(password, sizeof password);
    w.fipsMode = word(mirlKeyFipsMode);
    w.encryptionStrength = 1;
    w.requireHttps = 1;
    w.telnet = 0;
    w.ftpFirmwareDownload = w.remoteConfig = w.snmpV1V2Choice = w.snmpV3Choice = 1;
    w.snmpV1V2CredsEntered = 0;
    w.disablePublic = 0;
    w.passwordAsSetCommunity = word(cKeySnmpAdminPasswdAsSetCmnty) != 0;
    communityPlaceholder(w.setCommunity, sizeof w.setCommunity, mirlKeySnmpSetCommunity);
    communityPlaceholder(w.getCommunity, sizeof w.getCommunity, mirlKeySnmpGetCommunity);
    w.aclClientWarning = 2;
    w.snmpV3Passphrases = w.authProtocol = w.privProtocol = 0;
    w.snmpV1V2ReadOnly = 1;
    for (const Protocol &p : kProtocols)
        if (p.choice != WZD_FAXOUT || isSupportedFAXOUT())
            w.protocols[p.choice] = p.start;
    w.certWizardActive = 0;
    w.lastFlag = 0;
    for (int r = 0; r < 10; r++) {
        wizip[r][0] = wizsm[r][0] = 0;
        wizen[r] = 0;
    }
    HttpAccess = 0;
}

// The custom level starts from what the card does now.
void loadCurrent()
{
    PolicyWizard_t &w = policywizard;
    w.tlsProtocols = word(mirlKeySSLProtocolType);
    uint32_t strength = word(mirlKeySSLEncryptStrength);
    w.encryptionStrength = strength <= 2 ? strength : 1;
    w.requireHttps = enabled(mirlKeyVoraWebSSLState);
    w.remoteConfig = enabled(kKeyRemoteConfig);
    w.telnet = enabled(mirlKeyTelnetCtrl);
    w.ftpFirmwareDownload = enabled(kKeyFtpDownload);
    w.protocols[WZD_IPXSPX] = isProtocolEnabled(kKeyIpxState) == 1;
    w.protocols[WZD_DLCLLC] = isProtocolEnabled(kKeyLlcState) == 1;
    w.protocols[WZD_AIRPRINT] = word(kKeyAirPrint) != 0;
    for (const Protocol &p : kProtocols)
        if (p.key != 0 && (p.choice != WZD_FAXOUT || isSupportedFAXOUT()))
            w.protocols[p.choice] = enabled(p.key);
    if (qvUtilIsIPPPrint()) {
        switch (word(kKeyIppMode)) {
        case 0: w.protocols[WZD_IPP] = w.protocols[WZD_IPPS] = 0; break;
        case 1: w.protocols[WZD_IPP] = w.protocols[WZD_IPPS] = 1; break;
        case 2: w.protocols[WZD_IPP] = 0, w.protocols[WZD_IPPS] = 1; break;
        case 3: w.protocols[WZD_IPP] = 1, w.protocols[WZD_IPPS] = 0; break;
        default: break;
        }
    }
    w.snmpV1V2ReadOnly = IsSnmpv1v2Enabled() == 1 && IsSnmpv1v2ReadOnly() == 1;
    w.snmpV1V2Choice = IsSnmpv1v2Enabled() == 1 && IsSnmpv1v2RW() == 1;
    w.snmpV3Choice = IsSnmpv3Enabled() == 1;
}

} // namespace

extern "C" {

int webuiSecWizardDot1xStep(void) { return isDot1xEnabled() != 0 && isPindle() == 0; }

int VerifyWzdFipsMode(EwsContext_s *context)
{
    if (webuiSecWizardMode(context))
        return policywizard.fipsMode == 1;
    return isFIPS140_Compliance();
}

void webuiSecWizardEnded(void)
{
    PolicyWizard_t &w = policywizard;
    OPENSSL_cleanse(w.adminPassword, sizeof w.adminPassword);
    OPENSSL_cleanse(w.setCommunity, sizeof w.setCommunity);
    OPENSSL_cleanse(w.getCommunity, sizeof w.getCommunity);
    OPENSSL_cleanse(w.authPassphrase, sizeof w.authPassphrase);
    OPENSSL_cleanse(w.privPassphrase, sizeof w.privPassphrase);
    OPENSSL_cleanse(w.snmpV3User, sizeof w.snmpV3User);
    webuiDot1xWizardEnded();
}

void webuiSecWizardWipe(void)
{
    webuiSecWizardEnded();
    dot1xEwsClearCookie(nullptr, 0);
}

void webuiSecWizardCancel(EwsContext_s *context, uint32_t hide)
{
    if (CommonWizardInfo.state == 0 || hide != CommonWizardInfo.wizardId)
        return;
    webuiSecWizardWipe();
    webuiWizardEnd();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = 0;
}

int webuiSecWizardStep(EwsContext_s *context, uint32_t hide) { return webuiWizardStep(context, hide); }

void webuiSecWizardRestore(EwsContext_s *context, uint32_t value)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardRestore = value;
}

int webuiSecWizardMode(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    return c != nullptr && c->wizardRestore == 1;
}

// ---- "/welcome.html"

void *ewaFormServe_welcomeForm(EwsContext_s *context, void *values)
{
    static char strNlsBuf[256];
    webuiFormSetText(welcome, values, "startwizard", zvwebGetNlsStrBuf(context, kNlsStart, strNlsBuf));
    webuiSecWizardRestore(context, 0);
    return nullptr;
}

void *ewaFormSubmit_welcomeForm(EwsContext_s *context, void *values)
{
    if (!webuiFormReturned(welcome, values, "startwizard"))
        return reply(context, "/welcome.html");
    if (!webuiWizardStart(context, WEBUI_WIZARD_SECURITY))
        return reply(context, "wizard_error.html");
    startRecord();
    getAclListToWizVariables();
    webuiSecWizardRestore(context, 0);
    return reply(context, "level.html");
}

// ---- "/level.html"

void *ewaFormServe_levelForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(level, values, "Next", nextbutton(context));
    webuiFormSetText(level, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(level, values, "level", policywizard.level == 3 ? kCustom : kEnhanced);
    webuiFormSetWord(level, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_levelForm(EwsContext_s *context, void *values)
{
    PolicyWizard_t &w = policywizard;
    if (webuiFormReturned(level, values, "Cancel")) {
        webuiSecWizardCancel(context, hide(level, values));
        return reply(context, "/welcome.html");
    }
    if (!webuiFormReturned(level, values, "Next"))
        return reply(context, "level.html");
    if (!webuiSecWizardStep(context, hide(level, values)))
        return reply(context, "wizard_error.html");
    uint32_t chosen = webuiFormReturned(level, values, "level") ? webuiFormWord(level, values, "level") : 0;
    uint32_t next = chosen == kEnhanced ? 2 : chosen == kCustom ? 3 : chosen == kBasic ? 1 : w.level;
    w.level = next;
    if (w.level != 2 && word(mirlKeyVoraWebSSLState) != 1)
        w.requireHttps = 0;
    w.fipsMode = word(mirlKeyFipsMode) == 1;
    if (w.level == 2) {
        w.requireHttps = 1;
        w.telnet = 0;
        w.tlsProtocols = w.fipsMode ? word(mirlKeySSLProtocolType) : getDefaultTLSProtocolInfo();
        w.snmpV1V2Choice = w.ftpFirmwareDownload = w.remoteConfig = 0;
        w.snmpV3Choice = 1;
        w.snmpV1V2ReadOnly = IsSnmpv1v2Enabled() == 1 && IsSnmpv1v2ReadOnly() == 1;
        return reply(context, "/snmp.html");
    }
    if (w.level != 3) {
        // The basic level: an administrator password beside SNMPv1/v2, without SNMPv3.
        w.snmpV3Choice = 0;
        webuiSecWizardRestore(context, 1);
        return reply(context, "password.html");
    }
    loadCurrent();
    if (IsSSLPackage()) {
        webuiSecWizardRestore(context, 1);
        return reply(context, "/websecurity/http_mgmt.html");
    }
    return reply(context, "/mgmt_protocols.html");
}

// ---- "/wizard_error.html"

void *ewaFormServe_wizarderrorForm(EwsContext_s *context, void *values)
{
    static char okBuf[256];
    webuiFormSetText(wizerror, values, "ok", zvwebGetNlsStrBuf(context, kNlsOk, okBuf));
    return nullptr;
}

void *ewaFormSubmit_wizarderrorForm(EwsContext_s *context, void *values)
{
    if (!webuiFormReturned(wizerror, values, "ok"))
        return nullptr;
    switch (CommonWizardInfo.kind) {
    case WEBUI_WIZARD_CERT: return reply(context, "/websecurity/cert_status1.html");
    case WEBUI_WIZARD_SECURITY: return reply(context, "/welcome.html");
    case WEBUI_WIZARD_HTTPS: return reply(context, "/websecurity/http_mgmt.html");
    case WEBUI_WIZARD_IPSEC: return reply(context, "/ipsec_main.htm");
    default: return reply(context, "/dot11_config.htm");
    }
}

} // extern "C"
