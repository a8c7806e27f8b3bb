// The protocol switch page "/all_protocols.html", the refresh interval "/refresh.htm", the
// support contacts "/support_param.html" with the support links, and the security reset
// "/security_reset.html".
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys66.h"
#include "dmKeys60.h"
#include "dmKeys5F.h"
#include "dmKeys5E.h"
#include "dmKeys5D.h"
#include "dmKeys5C.h"
#include "dmKeys56.h"
#include "dmKeys53.h"
#include "dmKeys51.h"
#include "dmKeys47.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiLib.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPeriph.h"
#include "webuiPredicates.h"
#include "webuiTcpip.h"

namespace {

constexpr int kNlsDone = 6000, kNlsBusy = 6001, kNlsFailed = 6081, kNlsCommitFailed = 6236, kNlsBadRefresh = 6508,
              kNlsRestore = 4075;
constexpr uint32_t kResultProtocols = 49, kResultRefresh = 50, kResultSupport = 26, kResultReset = 48;
constexpr uint32_t kKeyTransports = cKeySuProtoStateExt, kKeyRemoteConfig = 0x880300b4, kKeyIpp = cKeyTcpAppIPPCtrl;
constexpr uint32_t kKeyCertPull = cKeyPellorPrintUriCertCheck, kKeyAirPrint = mirlKeyMDNSAirPrintStatus,
                   kKeyFaxOut = cKeyIppFaxStatus;
constexpr uint32_t kKeyHttpsRequired = mirlKeyVoraWebSSLState, kKeyLastClient = mirlKeySyslogLastClientIP;
constexpr uint32_t kBitIpx = SU_PROTO_NOV, kBitLlc = SU_PROTO_DLC, kBitAppleTalk = SU_PROTO_ATK;
constexpr const char kSuccessPage[] = "success_result.htm";
// The support server in front of the links' path.
constexpr const char kSupportServer[] = "http://www.example.com";

const VorawebFormRow *const proto = &vorawebForm_allprotoForm;
const VorawebFormRow *const refresh = &vorawebForm_RefreshForm;
const VorawebFormRow *const support = &vorawebForm_SupportForm;
const VorawebFormRow *const secreset = &vorawebForm_secresetForm;

uint32_t httpState;

void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

void *result(EwsContext_s *context, int id, const char *page = kSuccessPage)
{
    zvwebGetNlsStr(context, id);
    return reply(context, page);
}

void setResultPage(EwsContext_s *context, uint32_t page)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = page;
}

bool printPath() { return qvUtilIsSenwell(0) == 0; }

uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

bool ticked(const VorawebFormRow *form, void *values, const char *name)
{
    return webuiFormReturned(form, values, name) && webuiFormWord(form, values, name) != 0;
}

// One bit of the transport mask from its box, written directly.
void setTransportBit(void *values, const char *name, uint32_t bit)
{
    uint32_t mask = word(kKeyTransports);
    mask = ticked(proto, values, name) ? mask | bit : mask & ~bit;
    qvNgDataSet(kKeyTransports, QV_DATA_UINT32, &mask, sizeof mask);
}

void setDirect(uint32_t key, uint32_t value) { qvNgDataSet(key, QV_DATA_UINT32, &value, sizeof value); }

struct Box {
    const char *name;
    uint32_t key;
    bool (*shown)();
};
bool always() { return true; }
bool printing() { return printPath(); }
bool port9100() { return printPath() && qvUtilIs9100Print(); }
bool lpd() { return printPath() && qvUtilIsLPDPrint(); }
bool wsPrint() { return printPath() && isWSPrintAvailable(); }
bool ftp() { return printPath() && isFTPPrintAvailable(); }
bool faxOut() { return isSupportedFAXOUT() != 0; }
const Box kBoxes[] = {
    {"Port9100", mirlKeyp9100Ctrl, port9100},
    {"LPD", mirlKeyLPDCtrl, lpd},
    {"WS_Print", cKeyWsPrintCtrl, wsPrint},
    {"FTP", cKeyTcpAppFTPCtrl, ftp},
    {"SLP", mirlKeySlpCtrl, always},
    {"M_DNS", mirlKeyMDNSCtrl, always},
    {"M_IPV4", mirlKeyTcpConfigIPv4MCast, always},
    {"Ws_Discovery", cKeyWsdCtrl, always},
    {"LLMNR", mirlKeyLLMNRCtrl, always},
    {"EnableWINSPort", mirlKeyWINSCtrl, always},
    {"WINSRegistration", mirlKeyWINSRegCtrl, always},
    {"IPPFaxOut", kKeyFaxOut, faxOut},
    {"Telnet", mirlKeyTelnetCtrl, always},
    {"RCFG", kKeyRemoteConfig, always},
    {"XML_Ser", cKeyXmlServicesCtrl, always},
    {"TftpFilePullDown", mirlKeyTcpTftpFilePullDownEnable, always},
    {"CertMs", cKeyCertMgmtService, always},
    {"CertPullPrnt", kKeyCertPull, printing},
};

// A session value "1" or "0" from a box.
void setBox(void *session, void *values, const char *name, uint32_t key)
{
    qvUtilSetStrValue(session, key, ticked(proto, values, name) ? "1" : "0", 2, 0);
}

// A support text as posted, at most 256 characters (the page allows 255).
bool writeSupport(uint32_t key, const char *text)
{
    char value[257];
    size_t n = strnlen(text, 256);
    memcpy(value, text, n);
    value[n] = 0;
    return qvNgDataSet(key, QV_DATA_STRING, value, (int)n + 1) >= 0;
}

} // namespace

extern "C" {

void vorawebProductSupportUrl(char *productLink, char *technicalLink)
{
    static const uint32_t oid[] = {1, 1, 3, 1};
    uint8_t value[256];
    char product[7] = "";
    int n = webuiPmlRead(oid, 4, 16, value, sizeof value, 240000000);
    // the product number: its third to eighth byte
    if (n > 2) {
        size_t k = 0;
        for (int i = 2; i < n && i < 8; i++)
            product[k++] = (char)value[i];
        product[k] = 0;
    }
    // Only letters and digits go into the links.
    for (char *p = product; *p != 0; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
            *p = '-';
    snprintf(productLink, 256, "%s/apps/Nav?pagetype=%s&product=%s&lang=en&client=s-s-e007-1", kSupportServer, "s-001",
             product);
    snprintf(technicalLink, 256, "%s/apps/Nav?pagetype=%s&product=%s&lang=en&client=s-s-e007-1", kSupportServer,
             "s-002", product);
}

// ---- "/all_protocols.html"

void *ewaFormServe_allprotoForm(EwsContext_s *context, void *values)
{
    webuiFormSetText(proto, values, "Apply", applybutton(context));
    webuiFormSetText(proto, values, "cancel", cancelbutton(context));
    webuiFormSetWord(proto, values, "IPX", isProtocolEnabled(cKeySuNOVState) == 1);
    if (isATK())
        webuiFormSetWord(proto, values, "AppleTalk", isProtocolEnabled(cKeySuATKState) == 1);
    if (isLLC())
        webuiFormSetWord(proto, values, "DLC", isProtocolEnabled(cKeySuDLCState) == 1);
    if (printPath() && qvUtilIsIPPPrint()) {
        uint32_t s = stateofIPPIPPS();
        webuiFormSetWord(proto, values, "IPP", s == 1 || s == 3);
        webuiFormSetWord(proto, values, "IPPS", s == 1 || s == 2);
    }
    if (printPath())
        webuiFormSetWord(proto, values, "AirPrint", stateofAirPrint() == 1);
    for (const Box &b : kBoxes)
        if (b.shown())
            webuiFormSetWord(proto, values, b.name, isFunctionalityEnabled(b.key) ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_allprotoForm(EwsContext_s *context, void *values)
{
    if (!webuiFormReturned(proto, values, "Apply"))
        return webuiFormReturned(proto, values, "cancel") ? reply(context, "all_protocols.html") : nullptr;
    setResultPage(context, kResultProtocols);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    bool print = printPath();
    // Every change goes into the session first; the direct writes follow a successful commit.
    static const struct {
        const char *name;
        uint32_t key;
        bool print;
    } kSession[] = {
        {"SLP", mirlKeySlpCtrl, false},
        {"M_DNS", mirlKeyMDNSCtrl, false},
        {"M_IPV4", mirlKeyTcpConfigIPv4MCast, false},
        {"Ws_Discovery", cKeyWsdCtrl, false},
        {"Telnet", mirlKeyTelnetCtrl, false},
        {"XML_Ser", cKeyXmlServicesCtrl, false},
        {"CertMs", cKeyCertMgmtService, false},
        {"TftpFilePullDown", mirlKeyTcpTftpFilePullDownEnable, false},
        {"LPD", mirlKeyLPDCtrl, true},
        {"Port9100", mirlKeyp9100Ctrl, true},
        {"FTP", cKeyTcpAppFTPCtrl, true},
        {"WS_Print", cKeyWsPrintCtrl, true},
        {"LLMNR", mirlKeyLLMNRCtrl, false},
        {"EnableWINSPort", mirlKeyWINSCtrl, false},
        {"WINSRegistration", mirlKeyWINSRegCtrl, false},
    };
    for (auto &s : kSession)
        if (!s.print || print)
            setBox(session, values, s.name, s.key);
    if (print && isSupportedFAXOUT())
        setBox(session, values, "IPPFaxOut", kKeyFaxOut);
    int error = 0;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />");
        return reply(context, kSuccessPage);
    }
    if (isIPX()) {
        setTransportBit(values, "IPX", kBitIpx);
        setDirect(kKeyRemoteConfig, ticked(proto, values, "RCFG") ? 1 : 0);
    }
    if (isLLC())
        setTransportBit(values, "DLC", kBitLlc);
    if (isATK())
        setTransportBit(values, "AppleTalk", kBitAppleTalk);
    if (print) {
        if (qvUtilIsIPPPrint()) {
            bool ipp = ticked(proto, values, "IPP"), ipps = ticked(proto, values, "IPPS");
            setDirect(kKeyIpp, ipp && ipps ? 1 : ipp ? 3 : ipps ? 2 : 0);
        }
        setDirect(kKeyCertPull, ticked(proto, values, "CertPullPrnt") ? 1 : 0);
        setDirect(kKeyAirPrint, ticked(proto, values, "AirPrint") ? 1 : 0);
    }
    setLastConfigIP(context);
    if (c != nullptr)
        c->resultText[0] = 0;
    concatStrings(context, kNlsDone, "", "<br />");
    return reply(context, kSuccessPage);
}

// ---- "/refresh.htm"

void *ewaFormServe_RefreshForm(EwsContext_s *context, void *values)
{
    static char interval[12];
    webuiFormSetText(refresh, values, "Apply", applybutton(context));
    webuiFormSetText(refresh, values, "cancel", cancelbutton(context));
    uint32_t v = 0;
    if (qvNgDataGet(mirlKeyVoraWebRefreshInterval, QV_DATA_UINT32, &v, sizeof v) < 1)
        v = 0;
    snprintf(interval, sizeof interval, "%u", (unsigned)v);
    webuiFormSetText(refresh, values, "Refresh_Interval", interval);
    return nullptr;
}

void *ewaFormSubmit_RefreshForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultRefresh);
    if (!webuiFormReturned(refresh, values, "Refresh_Interval"))
        return nullptr;
    if (!webuiFormReturned(refresh, values, "Apply"))
        return webuiFormReturned(refresh, values, "cancel") ? reply(context, "refresh.htm") : nullptr;
    const char *text = webuiFormText(refresh, values, "Refresh_Interval");
    uint32_t v = 0;
    for (const char *p = text; *p != 0; p++) {
        // digits only, and no number past the word
        if (*p < '0' || *p > '9' || v > (0xFFFFFFFFu - (uint32_t)(*p - '0')) / 10)
            return result(context, kNlsBadRefresh);
        v = v * 10 + (uint32_t)(*p - '0');
    }
    if (qvNgDataSet(mirlKeyVoraWebRefreshInterval, QV_DATA_UINT32, &v, sizeof v) < 0)
        return result(context, kNlsBadRefresh);
    setLastConfigIP(context);
    return result(context, kNlsDone);
}

// ---- "/support_param.html"

void *ewaFormServe_SupportForm(EwsContext_s *context, void *values)
{
    static char texts[4][256];
    webuiFormSetText(support, values, "Apply", applybutton(context));
    webuiFormSetText(support, values, "cancel", cancelbutton(context));
    static char restore[ZVWEB_NLS_TEXT];
    restore[0] = 0;
    webuiFormSetText(support, values, "Default", zvwebGetNlsStrBuf(context, kNlsRestore, restore));
    static const struct {
        const char *field;
        uint32_t key;
    } kFields[] = {{"Admin_Name", mirlKeyVoraWebAdminName},
                   {"Admin_Phone", mirlKeyVoraWebAdminPhoneNumber},
                   {"Product_URL", mirlKeyVoraWebProductSupportURL},
                   {"Tech_URL", mirlKeyVoraWebTechnicalSupportURL}};
    for (int k = 0; k < 4; k++) {
        if (qvNgDataGet(kFields[k].key, QV_DATA_STRING, texts[k], sizeof texts[k]) < 0)
            texts[k][0] = 0;
        texts[k][sizeof texts[k] - 1] = 0;
        webuiFormSetText(support, values, kFields[k].field, texts[k]);
    }
    return nullptr;
}

void *ewaFormSubmit_SupportForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultSupport);
    for (const char *f : {"Admin_Name", "Admin_Phone", "Product_URL", "Tech_URL"})
        if (!webuiFormReturned(support, values, f))
            return nullptr;
    bool restore = webuiFormReturned(support, values, "Default"), apply = webuiFormReturned(support, values, "Apply");
    if (!restore && !apply)
        return webuiFormReturned(support, values, "cancel") ? reply(context, "support_param.html") : nullptr;
    if (configByOtherApplication() == 1)
        return result(context, kNlsBusy);
    if (restore) {
        char product[256], technical[256];
        writeSupport(mirlKeyVoraWebAdminName, "");
        writeSupport(mirlKeyVoraWebAdminPhoneNumber, "");
        vorawebProductSupportUrl(product, technical);
        writeSupport(mirlKeyVoraWebTechnicalSupportURL, technical);
        writeSupport(mirlKeyVoraWebProductSupportURL, product);
        setLastConfigIP(context);
        return result(context, kNlsDone);
    }
    bool ok = writeSupport(mirlKeyVoraWebAdminName, webuiFormText(support, values, "Admin_Name"));
    ok = writeSupport(mirlKeyVoraWebTechnicalSupportURL, webuiFormText(support, values, "Tech_URL")) && ok;
    ok = writeSupport(mirlKeyVoraWebProductSupportURL, webuiFormText(support, values, "Product_URL")) && ok;
    ok = writeSupport(mirlKeyVoraWebAdminPhoneNumber, webuiFormText(support, values, "Admin_Phone")) && ok;
    if (ok)
        setLastConfigIP(context);
    return result(context, ok ? kNlsDone : kNlsCommitFailed);
}

// ---- "/security_reset.html"

int (*webuiSecurityReset)(void *session) = secUtils_securityReset;

void *ewaFormServe_secresetForm(EwsContext_s *context, void *values)
{
    static char label[ZVWEB_NLS_TEXT];
    label[0] = 0;
    webuiFormSetText(secreset, values, "resettodef", zvwebGetNlsStrBuf(context, kNlsRestore, label));
    return nullptr;
}

void *ewaFormSubmit_secresetForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultReset);
    if (configByOtherApplication() == 1)
        return result(context, kNlsBusy);
    if (!webuiFormReturned(secreset, values, "resettodef"))
        return nullptr;
    httpState = word(kKeyHttpsRequired) != 1 ? 1 : 0;
    char saved[46] = "";
    if (qvNgDataGet(kKeyLastClient, QV_DATA_STRING, saved, sizeof saved) < 0)
        saved[0] = 0;
    saved[sizeof saved - 1] = 0;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        TcpSyslog::updateLastClientIPAddress(c->socket);
    if (webuiSecurityReset(nullptr) == -1) {
        qvNgDataSet(kKeyLastClient, QV_DATA_STRING, saved, (int)strlen(saved) + 1);
        return result(context, kNlsFailed);
    }
    setLastConfigIP(context);
    sysLogWebUI(context);
    // the reset settles on the card's clock
    taskDelay(5 * sysClkRateGet());
    if (httpState == 1)
        return reply(context, "/security_reset.html");
    return result(context, kNlsDone);
}

int getRestoreDefaultsProtocolStatus(int bit)
{
    if (bit != (int)kBitIpx && bit != (int)kBitLlc && bit != (int)kBitAppleTalk)
        return 0;
    return (getDefaultTransportSettings() & (uint32_t)bit) != 0 ? 1 : 0;
}

} // extern "C"
