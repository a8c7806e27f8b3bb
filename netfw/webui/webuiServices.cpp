// The network services page "/application_param.htm": the switches of the card's network
// services on one form, the option list of the Bonjour highest-priority service, the port
// filter texts and the values the page's text shows.
#include <stdio.h>
#include <string.h>

#include "discoveryLib.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys31.h"
#include "dmKeys33.h"
#include "dmKeys34.h"
#include "dmKeys40.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "ippKeys.h"
#include "qvUtilLine.h"
#include "valLib.h"
#include "webuiPeriph.h"
#include "webuiPredicates.h"
#include "xip2Mgr.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"

using namespace webuikit;

extern "C" {

int (*webuiSendReply)(EwsContext_s *context, const char *page) = ewsContextSendReply;

char *getMDNSServiceName(EwsContext_s *)
{
    static char name[64];
    getMDNSServiceName_new(name);
    name[sizeof name - 1] = 0;
    return name;
}

char *getMDNSDomainName(EwsContext_s *context)
{
    static char name[600];
    char stored[256] = "";
    if (qvNgDataGet(mirlKeyMDNSDomainName, QV_DATA_STRING, stored, sizeof stored) < 0)
        stored[0] = 0;
    stored[sizeof stored - 1] = 0;
    if (stored[0] != 0) {
        snprintf(name, sizeof name, "%s", stored);
    } else {
        char a[ZVWEB_NLS_TEXT], b[ZVWEB_NLS_TEXT];
        snprintf(name, sizeof name, "%s / %s", zvwebGetNlsStrBuf(context, 52, a), zvwebGetNlsStrBuf(context, 4082, b));
    }
    return name;
}

char *webui_GetRangeUser(EwsContext_s *context) { return zvwebGetNlsIntParams(context, 6692, 1, 31); }
char *webui_GetRangePassword(EwsContext_s *context) { return zvwebGetNlsIntParams(context, 6692, 8, 31); }
int isIPPAuthenticationenabled(void) { return word(cKeyIppAuth) != 0 ? 1 : 0; }

} // extern "C"

namespace {

constexpr uint32_t kResultServices = 54;
constexpr uint32_t kStreamKind = 1, kDatagramKind = 2, kFilterEntries = 10, kStreamEntries = 5;
constexpr const char kIppMask[] = "*************";
constexpr int kNlsOff = 1800, kNlsRaw = 4038, kNlsIpp = 4078, kNlsIpps = 4079, kNlsLpd = 4048;
constexpr int kNlsBadStream = 6372, kNlsBadDatagram = 6373, kNlsPriority = 6371, kNlsIdleHeld = 6020,
              kNlsIdleBad = 6548, kNlsSmtp = 6049, kNlsScanIdle = 6048, kNlsLaa1 = 4820, kNlsLaa2 = 4821,
              kNlsLaa3 = 4822, kNlsLaa = 6046, kNlsFacility = 6051, kNlsHttpIdle = 6019, kNlsRaw1 = 6042,
              kNlsRaw2 = 6044, kNlsPasswords = 3286, kNlsPassword = 3287, kNlsUser = 3288, kNlsRefused = 3289,
              kNlsHeld = 6368;
constexpr uint32_t kManagerErrno = 0xa0000022u;

const VorawebFormRow *const app = &vorawebForm_AppForm;

bool scanOnly() { return qvUtilIsSenwell(0) != 0; }
bool printing() { return !scanOnly(); }
bool webScanning() { return qvUtilIsMultiFunction() != 0; }
bool laaShown() { return IsLAAFeatureAvailable() && !isWirelessFpActive(); }

// The link setting options in the order of the stored values 1 to 8.
const uint32_t kLinkOptions[] = {7, 8, 9, 11, 12, 13, 14, 10};

struct ErrorBehaviour {
    uint32_t value, action, page; // Halt 27, Reboot 28; Basic 29, Full 30, None 31
};
const ErrorBehaviour kErrors[] = {{1, 28, 29}, {2, 28, 31}, {3, 27, 29}, {4, 27, 31}, {5, 28, 30}, {6, 27, 30}};

// The port filter texts of entries first to first + 4.
char *portsText(uint32_t first)
{
    static char text[2][30];
    char *out = text[first == 0 ? 0 : 1];
    out[0] = 0;
    size_t used = 0;
    for (uint32_t i = first; i < first + kStreamEntries; i++) {
        Xip2RegisteredPortRecord r = {};
        if (qvNgDataMGet(aKeyXip2RegisteredPorts, QV_DATA_STRUCT, &r, sizeof r, (int)i) < 0 || r.port == 0)
            continue;
        int n = snprintf(out + used, 30 - used, "%s%u", used > 0 ? "," : "", (unsigned)r.port);
        if (n < 0 || used + (size_t)n >= 30) {
            out[used] = 0;
            break;
        }
        used += (size_t)n;
    }
    return out;
}

void setBox(void *session, void *values, const char *name, uint32_t key, int *result = nullptr)
{
    int r = qvUtilSetStrValue(session, key, ticked(app, values, name) ? "1" : "0", 2, 0);
    if (result != nullptr)
        *result = r;
}

void appendNls(EwsContext_s *context, int id, const char *suffix)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        concatStrings(context, id, c->resultText, suffix);
}

// The posted port filter text (its first 30 characters) as at most five numbers; bad ones
// reported. The whole filter block is written after the commit.
bool parsePorts(EwsContext_s *context, const char *text, uint16_t out[kStreamEntries], int message)
{
    char copy[31];
    cut(copy, sizeof copy, text, 30);
    bool good = true;
    uint32_t k = 0;
    char *save = nullptr;
    for (char *w = strtok_r(copy, ",", &save); w != nullptr && k < kStreamEntries; w = strtok_r(nullptr, ",", &save)) {
        while (*w == ' ')
            w++;
        unsigned long v = isStrNumeric(w) && strlen(w) <= 5 ? strtoul(w, nullptr, 10) : 0;
        if (v < 1 || v > 65535) {
            appendNls(context, message, "<br />\n");
            good = false;
            continue;
        }
        out[k++] = (uint16_t)v;
    }
    return good;
}

void writePorts(uint32_t first, const uint16_t ports[kStreamEntries], uint32_t kind)
{
    for (uint32_t i = 0; i < kStreamEntries; i++) {
        Xip2RegisteredPortRecord r = {};
        r.port = ports[i];
        r.mask = ports[i] != 0 ? kind : 0;
        qvNgDataMSet(aKeyXip2RegisteredPorts, QV_DATA_STRUCT, &r, sizeof r, (int)(first + i));
    }
}

bool allDigits(const char *text, size_t max)
{
    size_t n = strlen(text);
    if (n > max)
        return false;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool printable(const char *text)
{
    for (const char *p = text; *p != 0; p++)
        if ((unsigned char)*p < 0x20 || (unsigned char)*p > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" {

char *getDisabledStreamPorts(void) { return portsText(0); }
char *getDisabledDatagramPorts(void) { return portsText(kStreamEntries); }

void *ewaFormSelect_priorityService(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t step, queue;
    static int32_t value;
    static bool postscript;
    static char text[300];
    if (handle == nullptr) {
        step = 0;
        queue = 0;
        postscript = word(cKeyBpPsSupport) != 0;
    }
    uint32_t ipp = word(cKeyTcpAppIPPCtrl), current = word(mirlKeyMDNSHighestPriorityServiceCurrent);
    bool lpdOn = word(mirlKeyLPDCtrl) == 1;
    char a[ZVWEB_NLS_TEXT], b[ZVWEB_NLS_TEXT];
    auto labelled = [&](int id, bool on) {
        if (on)
            snprintf(text, sizeof text, "%s", zvwebGetNlsStrBuf(context, id, a));
        else
            snprintf(text, sizeof text, "%s (%s)", zvwebGetNlsStrBuf(context, id, a),
                     zvwebGetNlsStrBuf(context, kNlsOff, b));
    };
    for (;;) {
        switch (step++) {
        case 0:
            value = 1;
            labelled(kNlsRaw, word(mirlKeyp9100Ctrl) != 0);
            break;
        case 1:
            if (scanOnly() && qvUtilIsIPPPrint())
                continue;
            value = 2;
            labelled(kNlsIpp, ipp == 1 || ipp == 3);
            break;
        case 2:
            value = 16;
            labelled(kNlsIpps, ipp == 1 || ipp == 2);
            break;
        case 3:
            if (scanOnly())
                return nullptr;
            if (!lpdOn) {
                value = 3;
                labelled(kNlsLpd, false);
                step = 5; // one option only
                break;
            }
            step = 3; // the queues, one per call
            if (queue >= LPD_QUEUE_ROWS) {
                step = 5;
                continue;
            }
            {
                uint32_t q = queue++;
                static const char *const kFixed[] = {" (RAW)", " (TEXT)", " (AUTO)", " (BINPS)"};
                if (q < 4) {
                    if (q == 3 && !postscript)
                        continue;
                    snprintf(text, sizeof text, "%s%s", zvwebGetNlsStrBuf(context, kNlsLpd, a), kFixed[q]);
                } else {
                    const lpdQueueRecord_t &r = lpdQueueEntries[q];
                    if (r.name[0] == 0 || (r.processing == 3 && !postscript))
                        continue;
                    char name[34];
                    cut(name, sizeof name, r.name, 32);
                    snprintf(text, sizeof text, "%s (%s)", zvwebGetNlsStrBuf(context, kNlsLpd, a),
                             ConvertForHtmlDisplay(name));
                }
                value = 3 + (int32_t)q;
            }
            break;
        default: return nullptr;
        }
        break;
    }
    if (text[0] == 0)
        return nullptr;
    option->value = &value;
    option->text = text;
    option->selected = (uint32_t)value == current ? 1 : 0;
    return &step;
}

void *ewaFormServe_AppForm(EwsContext_s *context, void *values)
{
    static char smtp[256], scanIdle[16], laa[16], tcpIdle[20], httpIdle[16], raw1[15], raw2[15], streams[30],
        datagrams[30], user[32], password[sizeof kIppMask];
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (session == nullptr)
        return nullptr;
    if (error != 0) {
        tmAbort(session);
        return nullptr;
    }
    webuiFormSetText(app, values, "Apply", applybutton(context));
    webuiFormSetText(app, values, "cancel", cancelbutton(context));
    auto box = [&](const char *name, uint32_t key, bool nonZero = false) {
        uint32_t v = 0;
        sessionWord(session, key, &v);
        webuiFormSetWord(app, values, name, nonZero ? v != 0 : v == 1);
    };
    bool print = printing();
    box("IP_SLP", mirlKeySlpCtrl);
    box("M_DNS", mirlKeyMDNSCtrl);
    box("M_IPV4", mirlKeyTcpConfigIPv4MCast);
    if (print && qvUtilIs9100Print())
        box("IP_9100", mirlKeyp9100Ctrl);
    if (print && isAirPrintIpp())
        box("AirPrint", mirlKeyMDNSAirPrintStatus);
    if (print && isFTPPrintAvailable())
        box("IP_FTP", cKeyTcpAppFTPCtrl);
    if (print && qvUtilIsLPDPrint())
        box("IP_LPD", mirlKeyLPDCtrl);
    if (print && qvUtilIsIPPPrint()) {
        uint32_t v = 0;
        sessionWord(session, cKeyTcpAppIPPCtrl, &v);
        webuiFormSetWord(app, values, "IP_IPP", v == 1 || v == 3);
        webuiFormSetWord(app, values, "IP_IPPS", v == 1 || v == 2);
    }
    box("IP_Telnet", mirlKeyTelnetCtrl);
    box("XML_Ser", cKeyXmlServicesCtrl);
    box("Ws_Discovery", cKeyWsdCtrl, true);
    box("LLMNR", mirlKeyLLMNRCtrl);
    box("CertMs", cKeyCertMgmtService);
    if (print && isWSPrintAvailable())
        webuiFormSetWord(app, values, "IP_WSPrint", word(cKeyWsPrintCtrl) == 1);
    box("EnableWINSPort", mirlKeyWINSCtrl, true);
    box("WINSRegistration", mirlKeyWINSRegCtrl, true);
    box("TftpFilePullDown", mirlKeyTcpTftpFilePullDownEnable, true);
    if (isSupportedFAXOUT())
        box("IPPFaxOut", cKeyIppFaxStatus);
    const uint32_t *preference = getNetworkpreference();
    webuiFormSetWord(app, values, "networkConn",
                     preference != nullptr && (int)*preference == currentActiveInterfaceType());
    if (qvUtilIsMultiFunction())
        box("AIO_SOFT", cKeySuMFPCtrl);
    if (webScanning()) {
        box("SCAN_BASIC", cKeyMfpWebScanCtrl);
        box("SCAN_EMAIL", cKeyMfpScanToEmailCtrl);
    }
    uint32_t v = 0;
    if (sessionWord(session, mirlKeyMDNSCtrl, &v) && v == 1 && bonjourHigPrioServiceEnable())
        box("BonjourGoodbye", mirlKeyMDNSGoodByePktIn1W);
    if (print) {
        box("CertPullPrint", cKeyPellorPrintUriCertCheck);
        box("requauthen", cKeyIppAuth);
    }
    box("wipeCompleteConfiguration", cKeyDmColdResetWipe);

    if (qvUtilIsEthernet()) {
        sessionWord(session, cKeyFpJpKey, &v);
        webuiFormSetWord(app, values, "LinkSettings", v >= 1 && v <= 8 ? kLinkOptions[v - 1] : 0);
    }
    char facility[12] = "";
    qvUtilGetStrValue(session, mirlKeyTcpConfigSyslogFacility, facility, sizeof facility, 0);
    uint32_t option = 18;
    for (uint32_t k = 0; k < 8; k++) {
        char name[8];
        snprintf(name, sizeof name, "LOCAL%u", (unsigned)k);
        if (strcmp(facility, name) == 0)
            option = 19 + k;
    }
    webuiFormSetWord(app, values, "SyslogType", option);
    if (qvUtilIsUSB()) {
        sessionWord(session, cKeyLmErrorBehavior, &v);
        ErrorBehaviour e = {0, 27, 29};
        for (auto &k : kErrors)
            if (k.value == v)
                e = k;
        webuiFormSetWord(app, values, "ErrorAction", e.action);
        webuiFormSetWord(app, values, "ErrorPage", e.page);
    }

    if (webScanning()) {
        if (qvUtilGetStrValue(session, mirlKeyTcpConfigSmtpServerId, smtp, sizeof smtp, 0) != 0 ||
            strcmp(smtp, "0.0.0.0") == 0)
            smtp[0] = 0;
        webuiFormSetText(app, values, "IP_SMTPId", smtp);
    }
    if (qvUtilIsMultiFunction()) {
        scanIdle[0] = 0;
        if (sessionWord(session, cKeyMfpScanIdleTimeout, &v))
            snprintf(scanIdle, sizeof scanIdle, "%u", (unsigned)v);
        webuiFormSetText(app, values, "IP_ScanIdle", scanIdle);
    }
    if (laaShown()) {
        if (qvUtilGetStrValue(session, mirlKeyInterfaceMacAddress, laa, sizeof laa, 0) != 0)
            laa[0] = 0;
        webuiFormSetText(app, values, "IP_LAA", laa);
    }
    if (isWirelessDirectActive()) {
        if (qvUtilGetStrValue(session, mirlKeyTcpConfigIdleTimeout, tcpIdle, sizeof tcpIdle, 0) != 0)
            tcpIdle[0] = 0;
        webuiFormSetText(app, values, "TcpIdleTimeout", tcpIdle);
    }
    httpIdle[0] = 0;
    if (sessionWord(session, mirlKeyVoraWebHTTPIdleTimeout, &v))
        snprintf(httpIdle, sizeof httpIdle, "%u", (unsigned)v);
    webuiFormSetText(app, values, "HttpTimeOut", httpIdle);
    if (print) {
        uint32_t p1 = 0, p2 = 0;
        sessionWord(session, mirlKeyp9100RawPort, &p1, 0);
        sessionWord(session, mirlKeyp9100RawPort, &p2, 1);
        snprintf(raw1, sizeof raw1, p1 != 0 ? "%u" : "", (unsigned)p1);
        snprintf(raw2, sizeof raw2, p2 != 0 ? "%u" : "", (unsigned)p2);
        webuiFormSetText(app, values, "Raw_port1", raw1);
        webuiFormSetText(app, values, "Raw_port2", raw2);
    }
    snprintf(streams, sizeof streams, "%s", getDisabledStreamPorts());
    snprintf(datagrams, sizeof datagrams, "%s", getDisabledDatagramPorts());
    webuiFormSetText(app, values, "xip2_streams", streams);
    webuiFormSetText(app, values, "xip2_datagrams", datagrams);
    user[0] = 0;
    qvUtilGetStrValue(session, cKeyIppAuthUsername, user, sizeof user, 0);
    if (strcmp(user, " ") == 0)
        user[0] = 0;
    webuiFormSetText(app, values, "Username", user);
    char secret[33] = "";
    qvUtilGetStrValue(session, cKeyIppAuthPassword, secret, sizeof secret, 0);
    snprintf(password, sizeof password, "%s", secret[0] != 0 ? kIppMask : "");
    memset(secret, 0, sizeof secret);
    webuiFormSetText(app, values, "Password", password);
    webuiFormSetText(app, values, "VerifyPassword", password);

    // The user queues for the option list.
    for (uint32_t i = 4; i < LPD_QUEUE_ROWS; i++) {
        memset(&lpdQueueEntries[i], 0, sizeof lpdQueueEntries[i]);
        tmGetValue(session, mirlKeyLPDQueueEntries, &lpdQueueEntries[i], sizeof lpdQueueEntries[i], (int)i, 1);
        lpdQueueEntries[i].name[32] = 0;
    }
    tmAbort(session);
    return nullptr;
}

void *ewaFormSubmit_AppForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultServices);
    bool ethernet = qvUtilIsEthernet() != 0;
    if (!webuiFormReturned(app, values, "SyslogType") || (ethernet && !webuiFormReturned(app, values, "LinkSettings")))
        return nullptr;
    if (!webuiFormReturned(app, values, "Apply"))
        return webuiFormReturned(app, values, "cancel") ? reply(context, "application_param.htm") : nullptr;
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    enum class Mark { None, Error, Held } mark = Mark::None;
    // An abort that no message explains still says that nothing was applied.
    auto abort = [&]() {
        tmAbort(session);
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        if (c != nullptr && c->resultText[0] == 0)
            concatStrings(context, kNlsCommitFailed, "", "<br />");
        return reply(context, kSuccessPage);
    };
    // A session value of a box; 0xa000000c marks a held value; false for another failure.
    auto box = [&](const char *name, uint32_t key) {
        uint32_t kept = 0;
        if (qvNgDataGet(key, QV_DATA_UINT32, &kept, sizeof kept) < 0)
            return true; // a service this card does not keep: the page showed it off
        int r = 0;
        setBox(session, values, name, key, &r);
        if ((uint32_t)r == TM_E_PRECEDENCE) {
            mark = Mark::Held;
            return true;
        }
        return r >= 0;
    };
    auto came = [&](const char *name) { return webuiFormReturned(app, values, name) != 0; };
    auto text = [&](const char *name) { return webuiFormText(app, values, name); };
    bool print = printing();

    // The stored switches before this commit, for the highest-priority service.
    uint32_t was9100 = word(mirlKeyp9100Ctrl), wasLpd = word(mirlKeyLPDCtrl), wasIpp = word(cKeyTcpAppIPPCtrl);

    if (!box("IP_SLP", mirlKeySlpCtrl) || !box("LLMNR", mirlKeyLLMNRCtrl))
        return abort();
    box("EnableWINSPort", mirlKeyWINSCtrl);
    box("WINSRegistration", mirlKeyWINSRegCtrl);
    box("TftpFilePullDown", mirlKeyTcpTftpFilePullDownEnable);
    if (!box("IP_Telnet", mirlKeyTelnetCtrl) || !box("XML_Ser", cKeyXmlServicesCtrl))
        return abort();
    if (print && qvUtilIsLPDPrint() && !box("IP_LPD", mirlKeyLPDCtrl))
        return abort();
    // WS-Print is written directly: after the commit.
    if (print && qvUtilIs9100Print() && !box("IP_9100", mirlKeyp9100Ctrl))
        return abort();
    if (print && isFTPPrintAvailable() && !box("IP_FTP", cKeyTcpAppFTPCtrl))
        return abort();
    if (print && qvUtilIsIPPPrint()) {
        bool ipp = ticked(app, values, "IP_IPP"), ipps = ticked(app, values, "IP_IPPS");
        uint32_t v = ipp && ipps ? 1 : ipp ? 3 : ipps ? 2 : 0;
        int r = tmSetValue(session, cKeyTcpAppIPPCtrl, &v, 4, 0, 0);
        if ((uint32_t)r == TM_E_PRECEDENCE)
            mark = Mark::Held;
        else if (r < 0)
            return abort();
    }
    if (!box("CertMs", cKeyCertMgmtService))
        return abort();

    // The port filters: checked now, written whole after the commit.
    uint16_t streams[kStreamEntries] = {}, datagrams[kStreamEntries] = {};
    bool filters = came("xip2_streams") || came("xip2_datagrams");
    if (came("xip2_streams") && !parsePorts(context, text("xip2_streams"), streams, kNlsBadStream))
        mark = Mark::Error;
    if (came("xip2_datagrams") && !parsePorts(context, text("xip2_datagrams"), datagrams, kNlsBadDatagram))
        mark = Mark::Error;
    if (!came("xip2_streams") || !came("xip2_datagrams")) {
        // a list that did not come keeps its ports
        for (uint32_t i = 0; i < kStreamEntries; i++) {
            Xip2RegisteredPortRecord r = {};
            if (!came("xip2_streams") &&
                qvNgDataMGet(aKeyXip2RegisteredPorts, QV_DATA_STRUCT, &r, sizeof r, (int)i) >= 0)
                streams[i] = r.port;
            if (!came("xip2_datagrams") &&
                qvNgDataMGet(aKeyXip2RegisteredPorts, QV_DATA_STRUCT, &r, sizeof r, (int)(i + kStreamEntries)) >= 0)
                datagrams[i] = r.port;
        }
    }

    box("Ws_Discovery", cKeyWsdCtrl);
    if (isSupportedFAXOUT() && !box("IPPFaxOut", cKeyIppFaxStatus))
        return abort();
    box("M_IPV4", mirlKeyTcpConfigIPv4MCast);
    box("M_DNS", mirlKeyMDNSCtrl);
    if (came("M_DNS") && came("M_IPV4")) {
        if (print && bonjourHigPrioServiceEnable()) {
            uint32_t chosen = webuiFormWord(app, values, "priorityService");
            bool off = (was9100 == 0 && wasLpd == 0 && wasIpp == 0) || (chosen == 1 && was9100 == 0) ||
                       (chosen >= 3 && chosen <= 6 && wasLpd == 0) || ((chosen == 2 || chosen == 16) && wasIpp == 0);
            if (!off && tmSetValue(session, mirlKeyMDNSHighestPriorityServiceConfigured, &chosen, 4, 0, 0) < 0) {
                appendNls(context, kNlsPriority, "<br />\n");
                return abort();
            }
        }
        if (isMdnsEnabled() && bonjourHigPrioServiceEnable() && !box("BonjourGoodbye", mirlKeyMDNSGoodByePktIn1W))
            return abort();
    }
    if (isWirelessDirectActive()) {
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, mirlKeyTcpConfigIdleTimeout, text("TcpIdleTimeout"), 4, 0);
        if (r == TM_E_PRECEDENCE) {
            appendNls(context, kNlsIdleHeld, "<br />");
            mark = Mark::Held;
        } else if (r == TM_S_REJECTED) {
            appendNls(context, kNlsIdleBad, "<br />");
            return abort();
        }
    }
    if (ethernet) {
        uint32_t option = webuiFormWord(app, values, "LinkSettings"), v = 1;
        for (uint32_t k = 0; k < 8; k++)
            if (kLinkOptions[k] == option)
                v = k + 1;
        if (tmSetValue(session, cKeyFpJpKey, &v, 4, 0, 0) < 0)
            return abort();
    }
    if (webScanning() && came("IP_SMTPId") &&
        (uint32_t)qvUtilSetStrValue(session, mirlKeyTcpConfigSmtpServerId, text("IP_SMTPId"),
                                    (int)strlen(text("IP_SMTPId")), 0) == TM_S_REJECTED) {
        appendNls(context, kNlsSmtp, "<br />\n");
        return abort();
    }
    if (qvUtilIsMultiFunction() && came("IP_ScanIdle")) {
        uint32_t v = (uint32_t)strtoul(text("IP_ScanIdle"), nullptr, 10);
        int r = allDigits(text("IP_ScanIdle"), 9) ? tmSetValue(session, cKeyMfpScanIdleTimeout, &v, 4, 0, 0)
                                                  : (int)TM_S_REJECTED;
        if ((uint32_t)r == TM_S_REJECTED)
            appendNls(context, kNlsScanIdle, "<br />\n");
        if (r < 0)
            return abort();
    }
    if (laaShown() && came("IP_LAA")) {
        char old[16] = "";
        if (qvUtilGetStrValue(session, mirlKeyInterfaceMacAddress, old, sizeof old, 0) != 0)
            old[0] = 0;
        if (strcmp(old, text("IP_LAA")) != 0) {
            uint32_t r = (uint32_t)qvUtilSetStrValue(session, mirlKeyInterfaceMacAddress, text("IP_LAA"),
                                                     (int)strlen(text("IP_LAA")), 0);
            if (r == TM_S_LENGTH) {
                appendNls(context, kNlsLaa1, " ");
                appendNls(context, kNlsLaa2, "<br />\n");
                appendNls(context, kNlsLaa3, " ");
                return abort();
            }
            if ((int)r < 0) {
                appendNls(context, kNlsLaa, "");
                return abort();
            }
        }
    }
    {
        uint32_t option = webuiFormWord(app, values, "SyslogType");
        char facility[12] = "LPR";
        if (option >= 19 && option <= 26)
            snprintf(facility, sizeof facility, "LOCAL%u", (unsigned)(option - 19));
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, mirlKeyTcpConfigSyslogFacility, facility, 10, 0);
        if (r == TM_S_REJECTED)
            appendNls(context, kNlsFacility, "");
        if ((int)r < 0)
            return abort();
    }
    box("wipeCompleteConfiguration", cKeyDmColdResetWipe);
    if (came("HttpTimeOut") && (uint32_t)qvUtilSetStrValue(session, mirlKeyVoraWebHTTPIdleTimeout, text("HttpTimeOut"),
                                                           4, 0) == TM_S_REJECTED) {
        appendNls(context, kNlsHttpIdle, "<br />");
        return abort();
    }
    if (print) {
        const char *p1 = text("Raw_port1")[0] != 0 ? text("Raw_port1") : "0";
        const char *p2 = text("Raw_port2")[0] != 0 ? text("Raw_port2") : "0";
        if (!allDigits(p1, 5)) {
            appendNls(context, kNlsRaw1, "<br />\n");
            mark = Mark::Error;
        }
        if (!allDigits(p2, 5)) {
            appendNls(context, kNlsRaw2, "");
            return abort();
        }
        if (mark == Mark::Error)
            return abort();
        if (qvUtilProcess9100RawPortList(session, mirlKeyp9100RawPort, "0", 1, 0) < 0)
            mark = Mark::Error;
        // Numbers with leading zeros are the same port.
        char n1[8], n2[8];
        snprintf(n1, sizeof n1, "%lu", strtoul(p1, nullptr, 10));
        snprintf(n2, sizeof n2, "%lu", strtoul(p2, nullptr, 10));
        for (int k = 0; k < 2 && mark != Mark::Error; k++) {
            const char *port = k == 0 ? n1 : n2;
            if (strcmp(port, "0") == 0)
                continue;
            uint32_t r =
                (uint32_t)qvUtilProcess9100RawPortList(session, mirlKeyp9100RawPort, port, (int)strlen(port), 0);
            if (r == TM_E_PRECEDENCE) {
                mark = Mark::Held;
            } else if (r == TM_S_REJECTED) {
                appendNls(context, k == 0 ? kNlsRaw1 : kNlsRaw2, k == 0 ? "<br />\n" : "");
                if (k == 1)
                    return abort();
                mark = Mark::Error;
            }
        }
        if (mark == Mark::Error)
            return abort();
        if (!box("CertPullPrint", cKeyPellorPrintUriCertCheck) || !box("requauthen", cKeyIppAuth))
            return abort();
        const char *pw = text("Password"), *confirm = text("VerifyPassword");
        if ((came("Password") || came("VerifyPassword")) &&
            (strcmp(pw, kIppMask) != 0 || strcmp(confirm, kIppMask) != 0)) {
            char a[32], b[32];
            cut(a, sizeof a, pw, 31);
            cut(b, sizeof b, confirm, 31);
            if (strcmp(pw, confirm) != 0) {
                zvwebGetNlsStr(context, kNlsPasswords);
                return abort();
            }
            if (tmSetValue(session, cKeyIppAuthPassword, a, 32, 0, 0) < 0) {
                zvwebGetNlsStr(context, kNlsPassword);
                return abort();
            }
        }
        if (came("Username")) {
            char u[32];
            cut(u, sizeof u, text("Username"), 31);
            if (!printable(text("Username")) || tmSetValue(session, cKeyIppAuthUsername, u, 32, 0, 0) < 0) {
                zvwebGetNlsStr(context, kNlsUser);
                return abort();
            }
        }
        if (!box("AirPrint", mirlKeyMDNSAirPrintStatus))
            return abort();
    }
    if (mark == Mark::Error)
        return abort();

    int error = 0;
    int r = tmCommit(session, &error);
    if (r != 0) {
        if ((uint32_t)r == TM_E_VALIDATE && (uint32_t)error == kManagerErrno)
            appendNls(context, kNlsRefused, "<br />\n");
        else if ((uint32_t)r != TM_E_VALIDATE)
            appendNls(context, kNlsCommitFailed, "<br />\n");
        return reply(context, kSuccessPage);
    }
    // The direct writes follow the commit, so a refused page changes nothing.
    if (print && isWSPrintAvailable())
        setWordDirect(cKeyWsPrintCtrl, ticked(app, values, "IP_WSPrint") ? 1 : 0);
    if (filters) {
        writePorts(0, streams, kStreamKind);
        writePorts(kStreamEntries, datagrams, kDatagramKind);
    }
    if (qvUtilIsUSB()) {
        uint32_t action = webuiFormWord(app, values, "ErrorAction"), page = webuiFormWord(app, values, "ErrorPage");
        uint32_t v = 3;
        for (auto &k : kErrors)
            if (k.action == action && k.page == page)
                v = k.value;
        setWordDirect(cKeyLmErrorBehavior, v);
    }
    if (qvUtilIsMultiFunction())
        setWordDirect(cKeySuMFPCtrl, ticked(app, values, "AIO_SOFT") ? 1 : 0);
    if (webScanning()) {
        bool basic = came("SCAN_BASIC"), mail = basic && came("SCAN_EMAIL");
        setWordDirect(cKeyMfpWebScanCtrl, basic ? 1 : 0);
        setWordDirect(cKeyMfpScanToEmailCtrl, mail ? 1 : 0);
    }
    const uint32_t *preference = getNetworkpreference();
    if (!came("networkConn"))
        setNetworkpreference(4);
    else if (preference == nullptr || (int)*preference != currentActiveInterfaceType())
        setNetworkpreference(currentActiveInterfaceType());
    setLastConfigIP(context);
    appendNls(context, mark == Mark::Held ? kNlsHeld : kNlsDone, "<br />");
    return reply(context, kSuccessPage);
}

} // extern "C"
