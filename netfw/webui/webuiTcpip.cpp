// The IPv4 address page "/tcpipv4.htm": the configuration method and the manual address,
// mask and gateway, written through one read-write session of the web configurator; and the
// configuration-method helpers of the TCP/IP status pages.
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiResults.h"
#include "webuiTcpip.h"

namespace {

constexpr uint32_t kDhcp = 0x10, kBootp = 0x08, kRarp = 0x40, kAutoIp = 0x80, kManual = 0x8000;
constexpr uint32_t kOptionDhcp = 74, kOptionBootp = 75, kOptionManual = 76, kOptionAutoIp = 77;
constexpr int kResultIPv4 = 30;
constexpr int kNlsDone = 6000, kNlsBusy = 6001, kNlsCommitFailed = 6236;
constexpr int kNlsBadAddress = 6047, kNlsGatewayHeld = 6014, kNlsBadGateway = 3145, kNlsMaskHeld = 6028,
              kNlsBadMask = 6027, kNlsHeldNote = 6072;
constexpr const char kSuccessPage[] = "success_result.htm";

const VorawebFormRow *const v4 = &vorawebForm_TCPv4Form;

// Adds message id and "<br />" to the TCP/IP result text.
void append(EwsContext_s *context, int id)
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    size_t used = strlen(tcp_result_buf);
    snprintf(tcp_result_buf + used, sizeof tcp_result_buf - used, "%s<br />", text);
}

// resultText := the TCP/IP result text, message id and "<br />".
void report(EwsContext_s *context, int id) { concatStrings(context, id, tcp_result_buf, "<br />"); }

void *reply(EwsContext_s *context, const char *page)
{
    ewsContextSendReply(context, page);
    return nullptr;
}

} // namespace

extern "C" {

void *webuiOpenWebSession(EwsContext_s *context)
{
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    if (session == nullptr || (uint32_t)error == TM_E_SESSION_OPEN) {
        if (session != nullptr)
            tmAbort(session);
        zvwebGetNlsStr(context, kNlsBusy);
        return nullptr;
    }
    return session;
}

} // extern "C"

namespace {

uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

void recordClient(EwsContext_s *context)
{
    setLastConfigIP(context);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        TcpSyslog::updateLastClientIPAddress(c->socket);
}

int setMethod(void *session, uint32_t method) { return tmSetValue(session, mirlKeyTcpConfigMethod, &method, 4, 0, 0); }

int setAddress(void *session, uint32_t key, const char *text)
{
    return qvUtilSetStrValue(session, key, text[0] != 0 ? text : "0.0.0.0", (int)strlen(text), 0);
}

} // namespace

extern "C" {

char tcp_result_buf[WEBUI_TCP_RESULT];
uint32_t tcp_results_flag;

int isValidPrefix(const char *text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    unsigned value = 0;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (unsigned)(*p - '0');
        if (value > 128)
            return 0;
    }
    return 1;
}

uint32_t getConfigMethod(void)
{
    char by[16] = "";
    if (qvUtilTcpConfigBy(by, sizeof by) != 0)
        return 1;
    static const struct {
        const char *text;
        uint32_t mask;
    } kMethods[] = {{"BOOTP", 0x08}, {"BOOTP/TFTP", 0x108}, {"DHCP", 0x10}, {"DHCP/TFTP", 0x110}, {"RARP", 0x40}};
    for (auto &m : kMethods)
        if (strcmp(by, m.text) == 0)
            return m.mask;
    return 1;
}

char *getServerType(EwsContext_s *context)
{
    uint32_t m = getConfigMethod();
    int id = m & 0x08 ? 4040 : m & 0x10 ? 4044 : m & 0x40 ? 4053 : 0;
    return id != 0 ? zvwebGetNlsStrBuf(context, id, strNlsBuf) : nullptr;
}

char *getConfigBy(EwsContext_s *context)
{
    static char out[16];
    if (qvUtilTcpConfigBy(out, sizeof out) != 0)
        snprintf(out, sizeof out, "??????");
    else if (strcmp(out, "USER SPECIFIED") == 0) {
        char text[ZVWEB_NLS_TEXT];
        snprintf(out, sizeof out, "%s", zvwebGetNlsStrBuf(context, 160, text));
    }
    return out;
}

void *ewaFormServe_TCPv4Form(EwsContext_s *context, void *values)
{
    static char address[18], mask[18], gateway[18];
    webuiFormSetText(v4, values, "Apply", applybutton(context));
    webuiFormSetText(v4, values, "cancel", cancelbutton(context));
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    char by[16] = "";
    qvUtilTcpConfigBy(by, sizeof by);
    uint32_t option = kOptionManual;
    if (strcmp(by, "DHCP") == 0 || strcmp(by, "DHCP/TFTP") == 0)
        option = kOptionDhcp;
    else if (strcmp(by, "BOOTP") == 0 || strcmp(by, "BOOTP/TFTP") == 0)
        option = kOptionBootp;
    else if (strcmp(by, "Auto IP") == 0)
        option = kOptionAutoIp;
    webuiFormSetWord(v4, values, "ipv4config_type", option);
    struct {
        uint32_t key;
        char *text;
        const char *field;
    } fields[] = {{mirlKeyTcpConfigIP, address, "IPv4_InternetAddress"},
                  {mirlKeyTcpConfigSubnetMask, mask, "IPv4_NetMask"},
                  {mirlKeyTcpConfigDefaultGw, gateway, "IPv4_DefaultRouter"}};
    for (auto &f : fields) {
        f.text[0] = 0;
        if (qvUtilGetStrValue(session, f.key, f.text, 18, 0) != 0 || strcmp(f.text, "0.0.0.0") == 0)
            f.text[0] = 0;
        webuiFormSetText(v4, values, f.field, f.text);
    }
    if (session != nullptr)
        tmAbort(session);
    return nullptr;
}

void *ewaFormSubmit_TCPv4Form(EwsContext_s *context, void *values)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    c->resultPage = kResultIPv4;
    // Every submit starts its own messages: browsers never see each other's.
    tcp_result_buf[0] = 0;
    if (!webuiFormReturned(v4, values, "Apply")) {
        if (webuiFormReturned(v4, values, "cancel"))
            return reply(context, "tcpipv4.htm");
        return nullptr;
    }
    tcp_results_flag = 1;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    uint32_t inEffect = word(mirlKeyTcpConfigCurMethod);
    switch (webuiFormWord(v4, values, "ipv4config_type")) {
    case kOptionDhcp:
        if (inEffect != kDhcp)
            setMethod(session, kDhcp);
        break;
    case kOptionBootp:
        if (inEffect != kBootp && inEffect != kRarp)
            setMethod(session, kBootp);
        break;
    case kOptionAutoIp:
        if (inEffect != kAutoIp)
            setMethod(session, kAutoIp);
        break;
    case kOptionManual: {
        enum class Mark { None, Rejected, GatewayHeld } mark = Mark::None;
        setMethod(session, kManual);
        if ((uint32_t)setAddress(session, mirlKeyTcpConfigIP, webuiFormText(v4, values, "IPv4_InternetAddress")) ==
            TM_S_REJECTED) {
            append(context, kNlsBadAddress);
            mark = Mark::Rejected;
        }
        setLastConfigIP(context);
        uint32_t r =
            (uint32_t)setAddress(session, mirlKeyTcpConfigDefaultGw, webuiFormText(v4, values, "IPv4_DefaultRouter"));
        if (r == TM_E_PRECEDENCE) {
            append(context, kNlsGatewayHeld);
            mark = Mark::GatewayHeld;
        } else if (r == TM_S_REJECTED) {
            append(context, kNlsBadGateway);
            mark = Mark::Rejected;
        }
        r = (uint32_t)setAddress(session, mirlKeyTcpConfigSubnetMask, webuiFormText(v4, values, "IPv4_NetMask"));
        bool stop = true;
        if (r == TM_E_PRECEDENCE) {
            append(context, kNlsMaskHeld);
            append(context, kNlsHeldNote);
        } else if (r == TM_S_REJECTED) {
            append(context, kNlsBadMask);
        } else if (mark == Mark::GatewayHeld) {
            append(context, kNlsHeldNote);
        } else if (mark == Mark::None) {
            stop = false;
        }
        if (stop) {
            tmAbort(session);
            snprintf(c->resultText, sizeof c->resultText, "%s", tcp_result_buf);
            return reply(context, kSuccessPage);
        }
        break;
    }
    default: break;
    }
    int error = 0;
    if (tmCommit(session, &error) == 0) {
        recordClient(context);
        sysLogWebUI(context);
        report(context, kNlsDone);
    } else {
        report(context, kNlsCommitFailed);
    }
    return reply(context, kSuccessPage);
}

} // extern "C"
