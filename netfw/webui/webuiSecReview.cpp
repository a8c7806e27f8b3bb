// The security wizard's review page "/review.html" and its Finish: every choice of the wizard
// goes into one configuration session; what is written outside it follows a successful commit,
// so that a refused or failed Finish changes nothing. The outcome is answered once.
#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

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
#include "dmLib.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "webuiDot1x.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiSecurity.h"
#include "webuiTcpip.h"
#include "webuiWizard.h"

using namespace secwzd;

namespace {

constexpr int kNlsFailed = 6081, kNlsCommitFailed = 6236, kNlsNoTls = 3278, kNlsXmlOwned = 6368, kNlsNoSyslog = 6570,
              kNlsPartial = 635, kNlsDone = 6178;
constexpr uint32_t kResultNoSession = 55;
constexpr uint32_t kKeyRemoteConfig = 0x880300b4u, kKeyIppMode = cKeyTcpAppIPPCtrl,
                   kKeyCertPull = cKeyPellorPrintUriCertCheck, kKeyAirPrint = mirlKeyMDNSAirPrintStatus,
                   kKeyXml = cKeyXmlServicesCtrl, kKeyCertMs = cKeyCertMgmtService,
                   kKeyCcc = mirlKeySyslogLoggingStatus, kKeyFtpDownload = mirlKeyTcpConfigFtpPrinting2;
constexpr uint32_t kBitIpx = 0x02, kBitLlc = 0x04, kBitAppleTalk = 0x10;

const VorawebFormRow *const form = &vorawebForm_reviewForm;

bool changes(uint32_t key, uint32_t choice)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) >= 0 && (v == 1) != (choice != 0);
}

// The session of one Finish: the first refused write is kept (and later writes skipped).
struct Finish {
    EwsContext_s *context;
    void *session;
    int failure = 0; // NLS text of the first refusal
    bool partial = false;

    void fail(int id)
    {
        if (failure == 0)
            failure = id;
    }
    uint32_t setWord(uint32_t key, uint32_t value)
    {
        return failure != 0 ? 0 : (uint32_t)tmSetValue(session, key, &value, 4, 0, 0);
    }
    uint32_t setText(uint32_t key, const char *text)
    {
        if (failure != 0)
            return 0;
        size_t n = strnlen(text, 255);
        char v[256];
        memcpy(v, text, n);
        v[n] = 0;
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, key, v, (int)n, 0);
        OPENSSL_cleanse(v, sizeof v);
        return r;
    }
    // A switch is written only when the choice changes it, and only when the card has it (a
    // service that is not built has no key).
    void flag(uint32_t key, uint32_t choice)
    {
        if (!changes(key, choice))
            return;
        if (setText(key, choice != 0 ? "1" : "0") != 0)
            fail(kNlsFailed);
    }
    void word(uint32_t key, uint32_t value)
    {
        if (setWord(key, value) != 0)
            fail(kNlsFailed);
    }
    void text(uint32_t key, const char *value)
    {
        if (setText(key, value) != 0)
            fail(kNlsFailed);
    }
    void phrase(uint32_t key, const char *value)
    {
        if (failure == 0 && webuiSetSnmpPassphrase(session, key, value) != 0)
            fail(kNlsFailed);
    }
};

bool print() { return isntSenwell() != 0; }

void protocols(Finish &f)
{
    const uint32_t *p = policywizard.protocols;
    for (uint32_t c : {WZD_SLP, WZD_MDNS, WZD_MIPV4, WZD_WSDISCOVERY})
        f.flag(kProtocols[c].key, p[c]);
    if (isTELNET())
        f.flag(mirlKeyTelnetCtrl, policywizard.telnet);
    if (isFTPDldAvailable())
        f.flag(kKeyFtpDownload, policywizard.ftpFirmwareDownload);
    if (print()) {
        for (uint32_t c : {WZD_LPD, WZD_PORT9100, WZD_WSPRINT, WZD_FTPPRINT, WZD_FAXOUT})
            if (kProtocols[c].feature == nullptr || kProtocols[c].feature())
                f.flag(kProtocols[c].key, p[c]);
        if (qvUtilIsIPPPrint()) {
            bool ipp = p[WZD_IPP] == 1, ipps = p[WZD_IPPS] == 1;
            f.word(kKeyIppMode, ipp && ipps ? 1 : ipp ? 3 : ipps ? 2 : 0);
        }
        f.flag(kKeyCertPull, p[WZD_CERTPULL] == 1);
        f.flag(kKeyAirPrint, p[WZD_AIRPRINT]);
        for (uint32_t c : {WZD_WINSPORT, WZD_WINSREG, WZD_LLMNR})
            f.flag(kProtocols[c].key, p[c]);
    }
    uint32_t r = changes(kKeyXml, p[WZD_XMLSER]) ? f.setText(kKeyXml, p[WZD_XMLSER] != 0 ? "1" : "0") : 0;
    if (r == TM_E_PRECEDENCE) {
        concatStrings(f.context, kNlsXmlOwned, resultText(f.context), "<br />");
        f.partial = true;
    } else if (r != 0) {
        f.fail(kNlsFailed);
    }
    f.flag(mirlKeyTcpTftpFilePullDownEnable, p[WZD_TFTP]);
    f.flag(kKeyCertMs, p[WZD_CERTMS]);
    // Logging to the print service's collector needs a syslog server.
    char server[18] = "";
    if (qvNgDataGet(mirlKeySyslogServerId, QV_DATA_STRING, server, sizeof server) < 0)
        server[0] = 0;
    server[sizeof server - 1] = 0;
    if (server[0] != 0 && strcmp(server, "0.0.0.0") != 0) {
        f.flag(kKeyCcc, p[WZD_CCCLOGGING]);
    } else if (p[WZD_CCCLOGGING] != 0) {
        concatStrings(f.context, kNlsNoSyslog, resultText(f.context), "<br />");
        f.partial = true;
    } else {
        f.flag(kKeyCcc, 0);
    }
}

// The wizard's rows as the stored list (custom level only; otherwise the list is emptied).
void accessList(Finish &f)
{
    uint32_t n = 0;
    for (int i = 0; i < 10 && f.failure == 0; i++) {
        uint8_t row[8] = {};
        if (tmSetValue(f.session, mirlKeyAccessListEntries, row, 8, i, 0) != 0)
            f.fail(kNlsFailed);
    }
    if (policywizard.level == 3)
        for (int i = 0; i < 10 && f.failure == 0; i++) {
            if (wizen[i] != 1)
                continue;
            uint8_t row[8] = {};
            if (inet_pton(AF_INET, wizip[i], row) != 1 ||
                (wizsm[i][0] != 0 && inet_pton(AF_INET, wizsm[i], row + 4) != 1)) {
                f.fail(kNlsFailed);
                break;
            }
            if (tmSetValue(f.session, mirlKeyAccessListEntries, row, 8, (int)n, 0) != 0)
                f.fail(kNlsFailed);
            n++;
        }
    f.word(mirlKeyAccessListNum, n);
}

// The SNMP mode of the choices: 1 v3 and v1/v2, 2 v3 and read-only, 3 v3, 4 v1/v2, 5 read-only, 6 none.
uint32_t snmpMode()
{
    const PolicyWizard_t &w = policywizard;
    bool v1v2 = w.snmpV1V2Choice != 0, ro = !v1v2 && w.snmpV1V2ReadOnly != 0, v3 = w.snmpV3Choice != 0;
    return v3 ? (v1v2 ? 1 : ro ? 2 : 3) : v1v2 ? 4 : ro ? 5 : 6;
}

void snmp(Finish &f)
{
    const PolicyWizard_t &w = policywizard;
    uint32_t mode = snmpMode();
    if (mode == 6)
        f.word(cKeySNMPEnableDisable, 0);
    else if (secwzd::word(cKeySNMPEnableDisable) == 0)
        f.word(cKeySNMPEnableDisable, 1);
    if (mode != 6 && w.snmpV1V2Choice != 0) {
        f.word(cKeySnmpAdminPasswdAsSetCmnty, w.passwordAsSetCommunity);
        if (strcmp(w.setCommunity, WZD_PLACEHOLDER) != 0)
            f.text(mirlKeySnmpSetCommunity, w.setCommunity);
        if (strcmp(w.getCommunity, WZD_PLACEHOLDER) != 0)
            f.text(mirlKeySnmpGetCommunity, w.getCommunity);
        f.word(cKeySnmpDefaultReadCmnty, w.disablePublic == 1 ? 0 : 1);
    }
    if (mode >= 1 && mode <= 3) {
        f.word(cKeySnmpV3Default, 1);
        if (w.snmpV3User[0] != 0)
            f.text(cKeySnmpV3UserName, w.snmpV3User);
        f.word(cKeySnmpV3PassPhrase, w.snmpV3Passphrases);
        if (w.snmpV3Passphrases == 1) {
            if (w.authPassphrase[0] != 0) {
                f.word(cKeySnmpV3AuthAlgorithm, w.authProtocol);
                f.phrase(cKeySnmpV3AuthParameter, w.authPassphrase);
            }
            if (w.privPassphrase[0] != 0) {
                f.word(cKeySnmpV3PrivAlgorithm, w.privProtocol);
                f.phrase(cKeySnmpV3PrivParameter, w.privPassphrase);
            }
        }
    }
    if (mode != 6)
        f.word(cKeySnmpAccess, mode);
}

// The 802.1X step's settings, when the wizard took that step (the page record holds them).
void dot1x(Finish &f)
{
    if (f.failure != 0 || !webuiDot1xWizardPending())
        return;
    if (dot1xWriteConfigToTrans(&gDot1xConfig, f.session) != 0)
        f.fail(kNlsFailed);
}

void https(Finish &f)
{
    const PolicyWizard_t &w = policywizard;
    f.word(mirlKeySSLEncryptStrength, w.encryptionStrength);
    f.word(mirlKeyVoraWebSSLState, w.requireHttps ? 1 : 2);
    if (f.failure == 0) {
        uint32_t r = f.setWord(mirlKeySSLProtocolType, w.tlsProtocols);
        if (r == S_dm_BAD_VALUE)
            f.fail(kNlsNoTls);
        else if (r != 0)
            f.fail(kNlsFailed);
    }
    if (f.failure == 0 && f.setWord(mirlKeyFipsMode, w.fipsMode) != 0)
        f.fail(kNlsCommitFailed);
}

// The explanation of a refused commit by the security services' reasons.
void commitFailed(EwsContext_s *context) { secwzd::explainRefusal(context, "."); }

// What is not a session value, after the commit.
void directWrites()
{
    const PolicyWizard_t &w = policywizard;
    uint32_t stacks = secwzd::word(cKeySuProtoStateExt);
    auto bit = [&](uint32_t b, uint32_t on) { stacks = on != 0 ? stacks | b : stacks & ~b; };
    bit(kBitIpx, w.protocols[WZD_IPXSPX]);
    if (isLLC())
        bit(kBitLlc, w.protocols[WZD_DLCLLC]);
    if (isATK())
        bit(kBitAppleTalk, w.protocols[WZD_APPLETALK]);
    qvNgDataSet(cKeySuProtoStateExt, QV_DATA_UINT32, &stacks, sizeof stacks);
    uint32_t remote = w.remoteConfig != 0;
    qvNgDataSet(kKeyRemoteConfig, QV_DATA_UINT32, &remote, sizeof remote);
    if (w.level == 3) {
        uint32_t check = HttpAccess == 1 ? 1 : 0; // 1: web access checked against the list
        qvNgDataSet(mirlKeyVoraWebCheckACL, QV_DATA_UINT32, &check, sizeof check);
    }
}

void endWizard(EwsContext_s *context)
{
    webuiSecWizardWipe();
    webuiWizardEnd();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = 0;
}

void *finish(EwsContext_s *context)
{
    setLastConfigIP(context);
    sysLogWebUI(context);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr) {
        if (c != nullptr)
            c->resultPage = kResultNoSession;
        return reply(context, "success_result.htm");
    }
    if (c != nullptr)
        c->resultText[0] = 0;
    Finish f{context, session};
    protocols(f);
    f.text(mirlKeyTcpConfigPasswdAdmin, policywizard.adminPassword);
    accessList(f);
    snmp(f);
    dot1x(f);
    https(f);
    if (f.failure != 0) {
        tmAbort(session);
        if (c != nullptr)
            c->resultText[0] = 0;
        zvwebGetNlsStr(context, f.failure);
        endWizard(context);
        return reply(context, "/results.html");
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        if (c != nullptr)
            c->resultText[0] = 0;
        commitFailed(context);
        endWizard(context);
        return reply(context, "/results.html");
    }
    directWrites();
    if (c != nullptr && c->socket >= 0)
        TcpSyslog::updateLastClientIPAddress(c->socket);
    concatStrings(context, f.partial ? kNlsPartial : kNlsDone, resultText(context), "");
    endWizard(context);
    return reply(context, "/results.html");
}

} // namespace

extern "C" {

void *ewaFormServe_reviewForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(form, values, "Back", backbutton(context));
    webuiFormSetText(form, values, "Finish", finishbutton(context));
    webuiFormSetText(form, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(form, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_reviewForm(EwsContext_s *context, void *values)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultText[0] = 0;
    if (webuiFormReturned(form, values, "Cancel")) {
        webuiSecWizardCancel(context, hide(form, values));
        return reply(context, "/welcome.html");
    }
    bool back = webuiFormReturned(form, values, "Back");
    if (!back && !webuiFormReturned(form, values, "Finish"))
        return nullptr;
    if (!webuiSecWizardStep(context, hide(form, values)))
        return reply(context, "wizard_error.html");
    if (!back)
        return finish(context);
    webuiSecWizardRestore(context, 1);
    switch (policywizard.level) {
    case 1: return reply(context, "/password.html");
    case 2: return reply(context, "/snmp_legacy.html");
    case 3: return reply(context, webuiSecWizardDot1xStep() ? "/dot1x_config.htm" : "/protocols.html");
    default: return nullptr;
    }
}

} // extern "C"
