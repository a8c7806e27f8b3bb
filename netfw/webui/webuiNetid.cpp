// The network identification page "network_id.htm": host and domain names, the IPv4 and
// IPv6 name servers, dynamic DNS, the DNS suffix list (added and deleted one at a time), the
// WINS servers and the Bonjour service name.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "qvUtilLib.h"
#include "sockLib.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"
#include "webuiPredicates.h"

using namespace webuikit;

namespace {

constexpr uint32_t kResultNetid = 28;
constexpr uint32_t kSuffixes = 32;
constexpr int kNlsNoSuffix = 6457, kNlsSuffixCount = 6460, kNlsSuffixFull = 6461, kNlsSuffixLong = 3209,
              kNlsSuffixNoFit = 6462, kNlsSuffixFailed = 6456, kNlsDeleteFailed = 6458, kNlsDeleted = 6459,
              kNlsBadHost = 6017, kNlsNamesTooLong = 6463, kNlsHeld = 6368;
constexpr int kNlsDomain4 = 221, kNlsDomain6 = 222, kNlsBadDomain = 3097, kNlsPrimaryDns = 3099,
              kNlsSecondaryDns = 3100, kNlsBadDns = 3101, kNlsBadWins1 = 6023, kNlsBadWins2 = 4133,
              kNlsBadService = 4762;
constexpr uint32_t kNamesTooLong = 0xa0000018u;

const VorawebFormRow *const netid = &vorawebForm_NetidForm;

enum class Outcome { None, Rejected, Held };

// Adds message id and suffix to the TCP/IP result text.
void append(EwsContext_s *context, int id, const char *suffix = "")
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    size_t used = strlen(tcp_result_buf);
    snprintf(tcp_result_buf + used, sizeof tcp_result_buf - used, "%s%s", text, suffix);
}

// resultText := the TCP/IP result text, message id and "<br />".
void *report(EwsContext_s *context, void *session, int id)
{
    endSession(session);
    concatStrings(context, id, tcp_result_buf, "<br />");
    return reply(context, kSuccessPage);
}

// Aborts the session; resultText := the TCP/IP result text.
void *stop(EwsContext_s *context, void *session)
{
    endSession(session);
    setResult(context, tcp_result_buf);
    return reply(context, kSuccessPage);
}

// A stored text through the session (empty when unreadable).
void stored(void *session, uint32_t key, char *out, int size, int index = 0)
{
    if (qvUtilGetStrValue(session, key, out, size, index) != 0)
        out[0] = 0;
    out[size - 1] = 0;
}

// An address text read for showing: "0.0.0.0" (or "::") shows empty.
void addressText(void *session, uint32_t key, char *out, int size)
{
    stored(session, key, out, size);
    if (strcmp(out, "0.0.0.0") == 0)
        out[0] = 0;
}

void ipv6Text(void *session, int index, char *out, size_t size)
{
    uint8_t a[16] = {};
    out[0] = 0;
    if (tmGetValue(session, mirlKeyTcpConfigIPv6DNSAddrs, a, sizeof a, index, 0) < 0)
        return;
    if (qvInet_ntop(RTOS_AF_INET6, a, out, (int)size) == nullptr || strcmp(out, "::") == 0)
        out[0] = 0;
}

// The default form of the service name: NLS 52, " / " and NLS 4082.
void defaultServiceForm(EwsContext_s *context, char *out, size_t size)
{
    char a[ZVWEB_NLS_TEXT], b[ZVWEB_NLS_TEXT];
    snprintf(out, size, "%s / %s", zvwebGetNlsStrBuf(context, 52, a), zvwebGetNlsStrBuf(context, 4082, b));
}

void *addSuffix(EwsContext_s *context, void *values, void *session)
{
    if (!webuiFormReturned(netid, values, "DNSSuffix"))
        return report(context, session, kNlsNoSuffix);
    uint32_t count = 0;
    sessionWord(session, mirlKeyTcpConfigKept2030, &count);
    if (count >= kSuffixes) {
        char text[ZVWEB_NLS_TEXT];
        zvwebGetNlsStrBuf(context, kNlsSuffixCount, text);
        // The message holds one decimal placeholder.
        char *at = strstr(text, "%1");
        if (at != nullptr)
            snprintf(tcp_result_buf, sizeof tcp_result_buf, "%.*s%u%s ", (int)(at - text), text, kSuffixes, at + 2);
        else
            snprintf(tcp_result_buf, sizeof tcp_result_buf, "%s ", text);
        return report(context, session, kNlsSuffixFull);
    }
    const char *suffix = webuiFormText(netid, values, "DNSSuffix");
    if (strlen(suffix) > 257)
        return report(context, session, kNlsSuffixLong);
    char entry[260];
    snprintf(entry, sizeof entry, "$%s", suffix);
    uint32_t r =
        (uint32_t)tmSetValue(session, mirlKeyTcpConfigDnsSuffixList, entry, (int)strlen(entry) + 1, (int)count, 1);
    if (r == 0) {
        int error = 0;
        if (tmCommit(session, &error) == 0) {
            setLastConfigIP(context);
            return reply(context, "network_id.htm");
        }
        return report(context, nullptr, error == -2 ? kNlsSuffixNoFit : kNlsSuffixFailed);
    }
    if (r == TM_S_REJECTED)
        return report(context, session, kNlsNoSuffix);
    if (r == TM_S_LENGTH)
        return report(context, session, kNlsSuffixLong);
    return report(context, session, kNlsSuffixFailed);
}

void *deleteSuffix(EwsContext_s *context, void *values, void *session)
{
    uint32_t index = webuiFormWord(netid, values, "DNSSuffix_list");
    if (!webuiFormReturned(netid, values, "DNSSuffix_list") || index >= kSuffixes ||
        tmSetValue(session, mirlKeyTcpConfigDnsSuffixList, "", 1, (int)index, 1) != 0)
        return report(context, session, kNlsDeleteFailed);
    int error = 0;
    if (tmCommit(session, &error) != 0)
        return report(context, nullptr, kNlsDeleteFailed);
    setLastConfigIP(context);
    return report(context, nullptr, kNlsDeleted);
}

// An IPv4 address text against the stored one: empty stands for "0.0.0.0"; true when changed.
bool v4Changed(void *session, uint32_t key, const char *typed, char *value, size_t size)
{
    char old[24];
    stored(session, key, old, sizeof old);
    cut(value, size, typed[0] != 0 ? typed : "0.0.0.0", 22);
    return strcmp(value, old) != 0;
}

} // namespace

extern "C" {

int getFreeIndex(uint32_t key, int count, int valueType)
{
    if (valueType != QV_DATA_UNICODE || count < 1)
        return 0;
    char entry[317];
    int limit = count < (int)sizeof entry - 1 ? count : (int)sizeof entry - 1;
    for (int i = 0; i < count; i++) {
        memset(entry, 0, sizeof entry);
        if (qvNgDataMGet(key, QV_DATA_UNICODE, entry, limit, i) >= 0 && entry[0] == 0)
            return i;
    }
    return 0;
}

void *ewaFormSelect_DNSSuffix_list(EwsContext_s *, VorawebOption *option, void *handle)
{
    static uint32_t position;
    static int32_t value;
    static char text[600];
    if (handle == nullptr)
        position = 0;
    void *session = readOnlySession();
    void *next = nullptr;
    while (session != nullptr && position < kSuffixes) {
        char entry[258] = "";
        uint32_t index = position++;
        if (tmGetValue(session, mirlKeyTcpConfigDnsSuffixList, entry, sizeof entry - 1, (int)index, 1) < 0)
            break;
        entry[sizeof entry - 1] = 0;
        if (entry[0] == 0)
            continue;
        // The suffix without its origin character, escaped for the option's text.
        snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(entry + 1));
        value = (int32_t)index;
        option->value = &value;
        option->text = text;
        option->selected = 0;
        next = &position;
        break;
    }
    endSession(session);
    return next;
}

void *ewaFormServe_NetidForm(EwsContext_s *context, void *values)
{
    static char host[33], domain4[256], domain6[256], dns4[23], dns4b[23], dns6[48], dns6b[48], wins[18], wins2[18],
        service[64], add[300], del[ZVWEB_NLS_TEXT];
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    webuiFormSetText(netid, values, "Apply", applybutton(context));
    webuiFormSetText(netid, values, "cancel", cancelbutton(context));
    snprintf(add, sizeof add, " %s ", AddButton(context));
    snprintf(del, sizeof del, "%s", DeleteButton(context));
    webuiFormSetText(netid, values, "Add", add);
    webuiFormSetText(netid, values, "Delete", del);
    stored(session, mirlKeyTcpConfigSysName, host, sizeof host);
    stored(session, mirlKeyTcpConfigDomainName, domain4, sizeof domain4);
    stored(session, mirlKeyTcpConfigIPv6DomainName, domain6, sizeof domain6);
    addressText(session, mirlKeyTcpConfigDNSNameServerId, dns4, sizeof dns4);
    addressText(session, mirlKeyTcpConfigDNSNameServerIdSec, dns4b, sizeof dns4b);
    addressText(session, mirlKeyWINSNameServerIdPri, wins, sizeof wins);
    addressText(session, mirlKeyWINSNameServerIdSec, wins2, sizeof wins2);
    ipv6Text(session, 0, dns6, sizeof dns6);
    ipv6Text(session, 1, dns6b, sizeof dns6b);
    snprintf(service, sizeof service, "%s", getMDNSServiceName(context));
    const struct {
        const char *field;
        const char *text;
    } texts[] = {{"IPv4_HostName", host},          {"IPv4_DomainName", domain4},    {"IPv6_DomainName", domain6},
                 {"IPv4_DnsServerId", dns4},       {"IPv4_Sec_DnsServerId", dns4b}, {"IPv6_DnsServerId", dns6},
                 {"IPv6_Sec_DnsServerId", dns6b},  {"IPv4_WinsServerId", wins},     {"IPv4_WinsServerId2", wins2},
                 {"IPv4mDNS_serviceName", service}};
    for (auto &t : texts)
        webuiFormSetText(netid, values, t.field, t.text);
    uint32_t ddns = 0;
    sessionWord(session, mirlKeyTcpConfigDdnsUpdate, &ddns);
    webuiFormSetWord(netid, values, "enableDDNS", ddns != 0 ? 1 : 0);
    webuiFormSetWord(netid, values, "DNSSuffix_list", 0);
    endSession(session);
    return nullptr;
}

void *ewaFormSubmit_NetidForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultNetid);
    tcp_result_buf[0] = 0;
    bool add = webuiFormReturned(netid, values, "Add"), del = webuiFormReturned(netid, values, "Delete"),
         apply = webuiFormReturned(netid, values, "Apply");
    if (!add && !del && !apply)
        return webuiFormReturned(netid, values, "cancel") ? reply(context, "network_id.htm") : nullptr;
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return reply(context, kSuccessPage);
    if (add)
        return addSuffix(context, values, session);
    if (del)
        return deleteSuffix(context, values, session);

    Outcome outcome = Outcome::None;
    auto text = [&](const char *name) { return webuiFormText(netid, values, name); };
    auto came = [&](const char *name) { return webuiFormReturned(netid, values, name) != 0; };
    char old[260], value[260];

    // 1. host name
    if (came("IPv4_HostName")) {
        stored(session, mirlKeyTcpConfigSysName, old, 34);
        cut(value, sizeof value, text("IPv4_HostName"), 32);
        if (strcmp(old, value) != 0) {
            uint32_t r = (uint32_t)qvUtilSetStrValue(session, mirlKeyTcpConfigSysName, value, (int)strlen(value), 0);
            if (r == TM_E_PRECEDENCE)
                outcome = Outcome::Held;
            else if (r == TM_S_REJECTED) {
                append(context, kNlsBadHost, "<br />");
                return stop(context, session);
            } else if (r == kNamesTooLong) {
                append(context, kNlsNamesTooLong, "<br />");
                return stop(context, session);
            } else
                outcome = Outcome::None;
        }
    }
    // 2. dynamic DNS
    uint32_t ddns = ticked(netid, values, "enableDDNS") ? 1 : 0;
    tmSetValue(session, mirlKeyTcpConfigDdnsUpdate, &ddns, 4, 0, 0);
    // 3, 4. domain names
    struct {
        const char *field;
        uint32_t key;
        bool v4;
    } domains[] = {{"IPv4_DomainName", mirlKeyTcpConfigDomainName, true},
                   {"IPv6_DomainName", mirlKeyTcpConfigIPv6DomainName, false}};
    for (auto &d : domains) {
        if (!came(d.field) || (!d.v4 && !isStackIPv6Up()))
            continue;
        stored(session, d.key, old, 257);
        cut(value, sizeof value, text(d.field), 255);
        if (strcmp(old, value) == 0)
            continue;
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, d.key, value, (int)strlen(value), 0);
        if (r == TM_E_PRECEDENCE)
            outcome = Outcome::Held;
        else if (r == TM_S_REJECTED) {
            if (d.v4)
                append(context, kNlsDomain4, "/\n");
            append(context, kNlsDomain6, ":\n");
            append(context, kNlsBadDomain, "<br />");
            return stop(context, session);
        } else if (r == kNamesTooLong) {
            append(context, kNlsNamesTooLong, "<br />");
            return stop(context, session);
        }
    }
    // 5, 6. IPv4 name servers
    struct {
        const char *field;
        uint32_t key;
        int which;
        bool stops;
    } dns[] = {{"IPv4_DnsServerId", mirlKeyTcpConfigDNSNameServerId, kNlsPrimaryDns, false},
               {"IPv4_Sec_DnsServerId", mirlKeyTcpConfigDNSNameServerIdSec, kNlsSecondaryDns, true}};
    for (auto &d : dns) {
        if (!came(d.field) || !v4Changed(session, d.key, text(d.field), value, sizeof value))
            continue;
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, d.key, value, (int)strlen(value), 0);
        if (r == TM_S_REJECTED) {
            append(context, kNlsDomain4, ":\n");
            append(context, d.which, "\n");
            append(context, kNlsBadDns, "<br />\n");
            if (d.stops)
                return stop(context, session);
            outcome = Outcome::Rejected;
        } else if (r == TM_E_PRECEDENCE)
            outcome = Outcome::Held;
    }
    // 7, 8. IPv6 name servers
    for (int index = 0; index < 2; index++) {
        const char *field = index == 0 ? "IPv6_DnsServerId" : "IPv6_Sec_DnsServerId";
        if (!came(field))
            continue;
        const char *typed = text(field)[0] != 0 ? text(field) : "::";
        uint8_t want[16] = {}, have[16] = {};
        tmGetValue(session, mirlKeyTcpConfigIPv6DNSAddrs, have, sizeof have, index, 0);
        bool parsed = strlen(typed) <= 46 && qvInet_pton(RTOS_AF_INET6, typed, want) == 0;
        if (parsed && memcmp(want, have, sizeof want) == 0)
            continue;
        if (parsed && tmSetValue(session, mirlKeyTcpConfigIPv6DNSAddrs, want, sizeof want, index, 0) >= 0)
            continue;
        append(context, kNlsDomain6, ":\n");
        append(context, index == 0 ? kNlsPrimaryDns : kNlsSecondaryDns, "\n");
        append(context, kNlsBadDns, "<br />\n");
        if (index == 1 || parsed)
            return stop(context, session);
        outcome = Outcome::Rejected;
    }
    // 9.
    if (outcome == Outcome::Rejected)
        return stop(context, session);
    // 10, 11. WINS servers
    for (int k = 0; k < 2; k++) {
        const char *field = k == 0 ? "IPv4_WinsServerId" : "IPv4_WinsServerId2";
        uint32_t key = k == 0 ? mirlKeyWINSNameServerIdPri : mirlKeyWINSNameServerIdSec;
        if (!came(field) || !v4Changed(session, key, text(field), value, sizeof value))
            continue;
        uint32_t r = (uint32_t)qvUtilSetStrValue(session, key, value, (int)strlen(value), 0);
        if (r == TM_E_PRECEDENCE)
            outcome = Outcome::Held;
        else if (r == TM_S_REJECTED) {
            append(context, k == 0 ? kNlsBadWins1 : kNlsBadWins2);
            append(context, kNlsBadDns, "<br />\n");
            if (k == 1)
                return stop(context, session);
            outcome = Outcome::Rejected;
        }
    }
    if (outcome == Outcome::Rejected)
        return stop(context, session);
    // 12. Bonjour service name
    if (came("IPv4mDNS_serviceName")) {
        cut(value, sizeof value, text("IPv4mDNS_serviceName"), 63);
        char current[64];
        snprintf(current, sizeof current, "%s", getMDNSServiceName(context));
        if (strcmp(value, current) != 0) {
            char form[600];
            defaultServiceForm(context, form, sizeof form);
            if (strncasecmp(value, form, strlen(form)) != 0 &&
                qvUtilSetStrValue(session, mirlKeyMDNSServiceNameConfigured, value, (int)strlen(value), 0) < 0) {
                append(context, kNlsBadService, "<br />");
                return stop(context, session);
            }
        }
    }
    // 13.
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        append(context, kNlsCommitFailed, "<br />");
        setResult(context, tcp_result_buf);
        return reply(context, kSuccessPage);
    }
    setLastConfigIP(context);
    return report(context, nullptr, outcome == Outcome::Held ? kNlsHeld : kNlsDone);
}

} // extern "C"
