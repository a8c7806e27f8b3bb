// The TCP/IP parameters page "tcp_param.htm": idle time-out, banner, contact and location, the
// HTTP proxy, the default IPv4 address and DHCPv4 options, the SLP client, the hop limit, the
// SLP TTL and the syslog server with its protocol, port, rate, priority and security events.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys53.h"
#include "dmKeys5F.h"
#include "qvUtilLib.h"
#include "tcpSyslog.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultTcp = 27;
constexpr uint32_t kBannerOn = 64, kBannerOff = 65, kAutoIp = 70, kSyslogTcp = 72, kSyslogUdp = 73;
constexpr uint32_t kNoBannerClass = 5;
constexpr int kNlsContact = 6062, kNlsIdleHeld = 6020, kNlsIdleBad = 6548, kNlsSyslogHeld = 6034, kNlsSyslogBad = 6029,
              kNlsMaxHeld = 6031, kNlsMaxBad = 6030, kNlsPrioHeld = 6033, kNlsPrioBad = 6032, kNlsPortBad = 4986,
              kNlsSlpBad = 6035, kNlsSlpHeld = 6036, kNlsBannerHeld = 6011, kNlsBannerBad = 6012, kNlsHopBad = 3146,
              kNlsProxyPort = 6346, kNlsProxy1 = 6344, kNlsProxy2 = 6345, kNlsProxyServer = 4385, kNlsProxyUser = 4386,
              kNlsProxyPassword = 4387, kNlsNoSyslog = 6570, kNlsLogHeld = 6568, kNlsLogBad = 6569, kNlsHeldNote = 6072,
              kNlsHeldDone = 634;
constexpr const char kMask[] = "**********";

const VorawebFormRow *const tcp = &vorawebForm_TCPForm;

enum class Outcome { None, Rejected, Held };

// A message and its suffix added to the result, as far as the buffer holds.
void appendResult(const char *text, const char *suffix)
{
    size_t used = strnlen(tcp_result_buf, sizeof tcp_result_buf - 1);
    for (const char *piece : {text, suffix})
        for (; *piece != 0 && used + 1 < sizeof tcp_result_buf; piece++)
            tcp_result_buf[used++] = *piece;
    tcp_result_buf[used] = 0;
}

void append(EwsContext_s *context, int id, const char *suffix = "<br />")
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    appendResult(text, suffix);
}

// Message id with "%1" the text of message arg (at most 128 bytes), then suffix.
void appendWith(EwsContext_s *context, int id, int arg, const char *suffix)
{
    char text[ZVWEB_NLS_TEXT], what[ZVWEB_NLS_TEXT], out[2 * ZVWEB_NLS_TEXT + 8];
    zvwebGetNlsStrBuf(context, id, text);
    zvwebGetNlsStrBuf(context, arg, what);
    char *at = strstr(text, "%1");
    if (at != nullptr)
        snprintf(out, sizeof out, "%.*s%s%s", (int)(at - text), text, what, at + 2);
    else
        snprintf(out, sizeof out, "%s %s", text, what);
    out[128] = 0; // at most 128 bytes a message
    appendResult(out, suffix);
}

void proxyFailed(EwsContext_s *context, int what)
{
    appendWith(context, kNlsProxy1, what, ". ");
    appendWith(context, kNlsProxy2, what, ". <br />\n");
}

void stored(void *session, uint32_t key, char *out, int size)
{
    if (qvUtilGetStrValue(session, key, out, size, 0) != 0)
        out[0] = 0;
    out[size - 1] = 0;
}

void number(void *session, uint32_t key, char *out, size_t size)
{
    uint32_t v = 0;
    if (sessionWord(session, key, &v))
        snprintf(out, size, "%d", (int)v);
    else
        out[0] = 0;
}

bool bannerOffered() { return word(cKeyBpDeviceClass) != kNoBannerClass; }

int setText(void *session, uint32_t key, const char *text, size_t max)
{
    char value[260];
    cut(value, sizeof value, text, max);
    return qvUtilSetStrValue(session, key, value, (int)strlen(value), 0);
}

const struct {
    const char *field;
    uint32_t key;
} kBoxes[] = {{"sendipv4dhcpreq", mirlKeyTcpConfigDefaultIpDhcp},
              {"StlesDHCPv4", mirlKeyTcpConfigStatelessDhcpv4},
              {"DHCPv4Comp", mirlKeyTcpConfigNoHostNameOption},
              {"SLPClient", mirlKeySlpClientMode}};

} // namespace

extern "C" {

void *ewaFormServe_TCPForm(EwsContext_s *context, void *values)
{
    static char idle[20], syslog[18], syslogMax[12], slp[80], contact[306], location[256], priority[16], port[16],
        hops[16], proxy[256], proxyPort[16], user[65], password[sizeof kMask], exceptions[256];
    webuiFormSetText(tcp, values, "Apply", applybutton(context));
    webuiFormSetText(tcp, values, "cancel", cancelbutton(context));
    tcp_results_flag = 0;
    void *session = readOnlySession();
    for (auto &b : kBoxes) {
        uint32_t v = 0;
        sessionWord(session, b.key, &v);
        webuiFormSetWord(tcp, values, b.field, v == 1 ? 1 : 0);
    }
    uint32_t v = 0;
    sessionWord(session, mirlKeyTcpConfigDefaultIp, &v);
    webuiFormSetWord(tcp, values, "default_ipv4", v == 1 ? kAutoIp : kAutoIp + 1);
    stored(session, mirlKeyTcpConfigIdleTimeout, idle, sizeof idle);
    stored(session, mirlKeySyslogServerId, syslog, sizeof syslog);
    if (strcmp(syslog, "0.0.0.0") == 0)
        syslog[0] = 0;
    stored(session, mirlKeySyslogMax, syslogMax, sizeof syslogMax);
    stored(session, mirlKeyTcpConfigSlpTtl, slp, sizeof slp);
    stored(session, mirlKeySysContact, contact, sizeof contact);
    stored(session, mirlKeySysLocation, location, sizeof location);
    number(session, mirlKeySyslogPriority, priority, sizeof priority);
    number(session, mirlKeySyslogPort, port, sizeof port);
    number(session, cKeyWsdHopLimit, hops, sizeof hops);
    const struct {
        const char *field;
        const char *text;
    } texts[] = {{"IP_IdleTimeout", idle},
                 {"IP_SyslogServerId", syslog},
                 {"IP_SyslogMax", syslogMax},
                 {"IP_SLP", slp},
                 {"IP_SysContact", contact},
                 {"IP_SysLocation", location},
                 {"IP_SyslogPriority", priority},
                 {"SyslogPort", port},
                 {"IP_Hoplimit", hops}};
    for (auto &t : texts)
        webuiFormSetText(tcp, values, t.field, t.text);
    sessionWord(session, mirlKeySyslogProtocol, &v);
    webuiFormSetWord(tcp, values, "SyslogProto", v == 6 ? kSyslogTcp : kSyslogUdp);
    sessionWord(session, mirlKeySyslogLoggingStatus, &v);
    webuiFormSetWord(tcp, values, "CCCLogging", v == 1 ? 1 : 0);
    if (bannerOffered()) {
        sessionWord(session, mirlKeyLPDConfigBanner, &v);
        webuiFormSetWord(tcp, values, "Banner_port", v == 1 ? kBannerOn : kBannerOff);
    }
    if (word(mirlKeyVoraWebPeriphProxyConfigured) == 1) {
        stored(session, mirlKeyVoraWebProxyServerId, proxy, sizeof proxy);
        if (strcmp(proxy, "0.0.0.0") == 0)
            proxy[0] = 0;
        number(session, mirlKeyVoraWebProxyServerPort, proxyPort, sizeof proxyPort);
        stored(session, mirlKeyVoraWebProxyUserName, user, sizeof user);
        // The password never leaves the card: the mask stands for a stored one.
        char secret[33] = "";
        stored(session, mirlKeyVoraWebProxyUserPasswd, secret, sizeof secret);
        snprintf(password, sizeof password, "%s", secret[0] != 0 ? kMask : "");
        memset(secret, 0, sizeof secret);
        stored(session, mirlKeyVoraWebProxyExceptionList, exceptions, sizeof exceptions);
        webuiFormSetText(tcp, values, "proxy_server", proxy);
        webuiFormSetText(tcp, values, "proxy_port", proxyPort);
        webuiFormSetText(tcp, values, "proxy_username", user);
        webuiFormSetText(tcp, values, "proxy_password", password);
        webuiFormSetText(tcp, values, "proxy_exceptions", exceptions);
    }
    endSession(session);
    return nullptr;
}

void *ewaFormSubmit_TCPForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultTcp);
    // Every submit starts its own messages.
    tcp_result_buf[0] = 0;
    if (!webuiFormReturned(tcp, values, "Apply"))
        return webuiFormReturned(tcp, values, "cancel") ? reply(context, "tcp_param.htm") : nullptr;
    tcp_results_flag = 1;
    bool banner = bannerOffered();
    if (banner && !webuiFormReturned(tcp, values, "Banner_port"))
        return nullptr;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    auto text = [&](const char *name) { return webuiFormText(tcp, values, name); };
    auto came = [&](const char *name) { return webuiFormReturned(tcp, values, name) != 0; };
    Outcome outcome = Outcome::None;
    // A held value (2) or a rejected one (1) from a set's answer.
    auto judge = [&](int result, int held, int bad) {
        if ((uint32_t)result == TM_E_PRECEDENCE) {
            append(context, held);
            outcome = Outcome::Held;
        } else if ((uint32_t)result == TM_S_REJECTED) {
            append(context, bad);
            outcome = Outcome::Rejected;
        }
    };

    if (came("IP_SysContact") && setText(session, mirlKeySysContact, text("IP_SysContact"), 256) < 0) {
        append(context, kNlsContact);
        outcome = Outcome::Rejected;
    }
    if (came("IP_SysLocation") && setText(session, mirlKeySysLocation, text("IP_SysLocation"), 256) < 0) {
        if (outcome != Outcome::Rejected)
            append(context, kNlsContact);
        outcome = Outcome::Rejected;
    }
    judge(setText(session, mirlKeyTcpConfigIdleTimeout, text("IP_IdleTimeout"), 19), kNlsIdleHeld, kNlsIdleBad);
    const char *server = text("IP_SyslogServerId");
    if (came("IP_SyslogServerId"))
        judge(setText(session, mirlKeySyslogServerId, server[0] != 0 ? server : "0.0.0.0", 17), kNlsSyslogHeld,
              kNlsSyslogBad);
    if (came("IP_SyslogMax"))
        judge(setText(session, mirlKeySyslogMax, text("IP_SyslogMax"), 11), kNlsMaxHeld, kNlsMaxBad);
    if (came("IP_SyslogPriority")) {
        int r = setText(session, mirlKeySyslogPriority, text("IP_SyslogPriority"), 12);
        if ((uint32_t)r == TM_E_PRECEDENCE && c != nullptr)
            TcpSyslog::updateLastClientIPAddress(c->socket);
        judge(r, kNlsPrioHeld, kNlsPrioBad);
    }
    uint32_t proto = webuiFormWord(tcp, values, "SyslogProto") == kSyslogTcp ? 6 : 17;
    tmSetValue(session, mirlKeySyslogProtocol, &proto, 4, 0, 0);
    if (came("SyslogPort")) {
        const char *p = text("SyslogPort");
        uint32_t port = isStrNumeric(p) && strlen(p) <= 5 ? (uint32_t)strtoul(p, nullptr, 10) : 0;
        if (!isStrNumeric(p) || strlen(p) > 5 || tmSetValue(session, mirlKeySyslogPort, &port, 4, 0, 0) != 0) {
            append(context, kNlsPortBad);
            outcome = Outcome::Rejected;
        }
    }
    if (came("IP_SLP")) {
        if (!isStrNumeric(text("IP_SLP"))) {
            append(context, kNlsSlpBad);
            outcome = Outcome::Rejected;
        } else {
            judge(setText(session, mirlKeyTcpConfigSlpTtl, text("IP_SLP"), 10), kNlsSlpHeld, kNlsSlpBad);
        }
    }
    if (banner) {
        uint32_t on = webuiFormWord(tcp, values, "Banner_port") == kBannerOff ? 0 : 1;
        judge(tmSetValue(session, mirlKeyLPDConfigBanner, &on, 4, 0, 0), kNlsBannerHeld, kNlsBannerBad);
    }
    // The hop limit only where the card keeps one (the page shows it empty otherwise).
    uint32_t hops = 0;
    if (came("IP_Hoplimit") && sessionWord(session, cKeyWsdHopLimit, &hops) &&
        (uint32_t)setText(session, cKeyWsdHopLimit, text("IP_Hoplimit"), 10) == TM_S_REJECTED) {
        append(context, kNlsHopBad);
        outcome = Outcome::Rejected;
    }
    if (word(mirlKeyVoraWebPeriphProxyConfigured) == 1) {
        if (came("proxy_server") &&
            (uint32_t)setText(session, mirlKeyVoraWebProxyServerId, text("proxy_server"), 255) == TM_S_REJECTED) {
            proxyFailed(context, kNlsProxyServer);
            outcome = Outcome::Rejected;
        }
        if (came("proxy_username") && setText(session, mirlKeyVoraWebProxyUserName, text("proxy_username"), 256) < 0) {
            proxyFailed(context, kNlsProxyUser);
            outcome = Outcome::Rejected;
        }
        if (came("proxy_password") && strcmp(text("proxy_password"), kMask) != 0 &&
            setText(session, mirlKeyVoraWebProxyUserPasswd, text("proxy_password"), 256) < 0) {
            proxyFailed(context, kNlsProxyPassword);
            outcome = Outcome::Rejected;
        }
        if (came("proxy_port")) {
            const char *p = text("proxy_port");
            unsigned long port = isStrNumeric(p) && strlen(p) <= 5 ? strtoul(p, nullptr, 10) : 0;
            uint32_t value = (uint32_t)port;
            if (port < 1 || port > 65535 || tmSetValue(session, mirlKeyVoraWebProxyServerPort, &value, 4, 0, 0) < 0) {
                append(context, kNlsProxyPort);
                outcome = Outcome::Rejected;
            }
        }
        if (came("proxy_exceptions") &&
            setText(session, mirlKeyVoraWebProxyExceptionList, text("proxy_exceptions"), 256) == -1) {
            append(context, 6378, "");
            append(context, 6379, "");
            append(context, 6380);
            outcome = Outcome::Rejected;
        }
    }
    uint32_t logging = ticked(tcp, values, "CCCLogging") ? 1 : 0;
    if (server[0] == 0 || strcmp(server, "0.0.0.0") == 0) {
        if (logging == 1) {
            append(context, kNlsNoSyslog);
            outcome = Outcome::Rejected;
        }
    } else if (validateLoggingStatus(server, (int)logging) != -1) {
        judge(tmSetValue(session, mirlKeySyslogLoggingStatus, &logging, 4, 0, 0), kNlsLogHeld, kNlsLogBad);
    }
    for (auto &b : kBoxes) {
        uint32_t on = ticked(tcp, values, b.field) ? 1 : 0;
        tmSetValue(session, b.key, &on, 4, 0, 0);
    }
    uint32_t defaultIp = webuiFormWord(tcp, values, "default_ipv4") == kAutoIp ? 1 : 2;
    tmSetValue(session, mirlKeyTcpConfigDefaultIp, &defaultIp, 4, 0, 0);

    if (outcome == Outcome::Rejected) {
        endSession(session);
        setResult(context, tcp_result_buf);
        return reply(context, kSuccessPage);
    }
    if (outcome == Outcome::Held)
        append(context, kNlsHeldNote);
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, tcp_result_buf, "<br />");
        return reply(context, kSuccessPage);
    }
    setLastConfigIP(context);
    if (c != nullptr)
        TcpSyslog::updateLastClientIPAddress(c->socket);
    concatStrings(context, outcome == Outcome::Held ? kNlsHeldDone : kNlsDone, tcp_result_buf, "<br />");
    return reply(context, kSuccessPage);
}

} // extern "C"
