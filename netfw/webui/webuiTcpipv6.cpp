// The IPv6 address page "/tcpipv6.htm": IPv6 on or off, stateless autoconfiguration, the
// DHCPv6 policy and one manual address with its prefix length; its prefix list shows what
// routers advertise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys09.h"
#include "dmKeys50.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiResults.h"
#include "webuiTcpip.h"

namespace {

constexpr uint32_t kIPv6On = 0x20;
constexpr uint32_t kRouter = 78, kState = 79, kStartup = 80;
constexpr int kResultIPv6 = 31, kRecords = 7;
constexpr uint8_t kManualKind = 4;
constexpr int kNlsDone = 6000, kNlsBusy = 6001, kNlsCommitFailed = 6236, kNlsPolicyFailed = 3091,
              kNlsManualFailed = 3094, kNlsBadAddress = 3102, kNlsBadPrefix = 3157, kNlsExists = 274,
              kNlsRefused = 6236, kNlsPrefixes = 4957, kNlsNoPrefix = 1800;
constexpr const char kSuccessPage[] = "success_result.htm";

const VorawebFormRow *const v6 = &vorawebForm_TCPv6Form;

// The IPv6 address record of the configuration (24 bytes).
struct Ipv6Config {
    uint8_t address[16];
    uint16_t prefixLength;
    uint8_t pad1[2];
    uint8_t inUse;
    uint8_t kind;
    uint8_t pad2[2];
};
static_assert(sizeof(Ipv6Config) == 24, "the configuration's IPv6 record");

uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? 0 : v;
}

// The last (last true) or first manual record among the interface's records while IPv6 is
// on; false when there is none.
bool manualRecord(Ipv6Config &found, bool last)
{
    if (!(word(cKeySuProtoStateExt) & kIPv6On))
        return false;
    bool any = false;
    for (int i = 0; i < kRecords; i++) {
        Ipv6Config r{};
        if (qvNgDataMGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, &r, sizeof r, i) < 0)
            break;
        if (r.kind != kManualKind)
            continue;
        found = r;
        any = true;
        if (!last)
            break;
    }
    return any;
}

void report(EwsContext_s *context, int id) { concatStrings(context, id, tcp_result_buf, "<br />"); }

// Stops the submit: the session aborted, the result page.
void *stop(EwsContext_s *context, void *session)
{
    if (session != nullptr)
        tmAbort(session);
    ewsContextSendReply(context, kSuccessPage);
    return nullptr;
}

struct Prefixes {
    uint8_t entries[400];
    int count = 0, next = 0;
};
Prefixes prefixes;

} // namespace

extern "C" {

void *ewaFormServe_TCPv6Form(EwsContext_s *context, void *values)
{
    static char address[257], prefix[257];
    webuiFormSetText(v6, values, "Apply", applybutton(context));
    webuiFormSetText(v6, values, "cancel", cancelbutton(context));
    bool on = (word(cKeySuProtoStateExt) & kIPv6On) != 0;
    webuiFormSetWord(v6, values, "IP6_Enable", on ? 1 : 0);
    webuiFormSetWord(v6, values, "StatelessAdrs", word(mirlKeyTcpConfigIPv6Stateless) != 0 ? 1 : 0);
    uint32_t policy = word(cKeyDhcpv6Policy);
    uint32_t option = policy == 1 ? kState : policy == 0 ? kStartup : policy == 2 ? kRouter : 0;
    webuiFormSetWord(v6, values, "DHCPpolicy", option);
    address[0] = prefix[0] = 0;
    Ipv6Config r{};
    uint32_t manual = 0;
    if (manualRecord(r, false)) {
        qvInet_ntop(RTOS_AF_INET6, r.address, address, sizeof address);
        if (r.prefixLength != 0)
            snprintf(prefix, sizeof prefix, "%d", r.prefixLength);
        manual = r.inUse == 1;
        if (strcmp(address, "::") == 0 || !manual)
            address[0] = prefix[0] = 0;
    }
    webuiFormSetWord(v6, values, "Ipv6_Manual", manual);
    webuiFormSetText(v6, values, "Manual_Ipv6", address);
    webuiFormSetText(v6, values, "Prefix_length", prefix);
    return nullptr;
}

void *ewaFormSelect_prefix(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static int32_t value;
    static char text[64], label[ZVWEB_NLS_TEXT];
    Prefixes &p = prefixes;
    if (handle == nullptr) {
        p.count = 0;
        p.next = 0;
        if (word(cKeySuProtoStateExt) & kIPv6On) {
            int bytes = webuiIpv6PrefixReader != nullptr ? webuiIpv6PrefixReader(p.entries, sizeof p.entries) : -1;
            p.count = bytes < 0 || bytes > (int)sizeof p.entries ? 0 : bytes / 20;
        }
        value = 0;
        option->value = &value;
        option->text = zvwebGetNlsStrBuf(context, p.count > 0 ? kNlsPrefixes : kNlsNoPrefix, label);
        option->selected = 1;
        return p.count > 0 ? (void *)&p : (void *)option;
    }
    if (handle == (void *)option || p.next >= p.count) {
        p.next = 0;
        return nullptr;
    }
    const uint8_t *e = p.entries + 20 * p.next++;
    uint16_t length;
    memcpy(&length, e + 16, sizeof length);
    qvInet_ntop(RTOS_AF_INET6, e, text, sizeof text);
    value = length;
    option->value = &value;
    option->text = text;
    option->selected = 0;
    return &p;
}

void *ewaFormSubmit_TCPv6Form(EwsContext_s *context, void *values)
{
    static char typed[47];
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    c->resultPage = kResultIPv6;
    tcp_result_buf[0] = 0;
    bool manual = webuiFormWord(v6, values, "Ipv6_Manual") != 0;
    if (manual && (!webuiFormReturned(v6, values, "Manual_Ipv6") || !webuiFormReturned(v6, values, "Prefix_length")))
        return nullptr;
    if (!webuiFormReturned(v6, values, "Apply")) {
        if (webuiFormReturned(v6, values, "cancel")) {
            ewsContextSendReply(context, "tcpipv6.htm");
        }
        return nullptr;
    }
    void *session = webuiOpenWebSession(context);
    if (session == nullptr)
        return stop(context, nullptr);
    snprintf(c->resultText, sizeof c->resultText, " ");
    uint32_t feature = word(cKeySuProtoStateExt);
    feature = webuiFormWord(v6, values, "IP6_Enable") != 0 ? feature | kIPv6On : feature & ~kIPv6On;
    int r = tmSetValue(session, cKeySuProtoStateExt, &feature, 4, 0, 0);
    if (r != 0) {
        // Busy only when another session holds the configuration; else the refusal.
        report(context, (uint32_t)r == TM_E_SESSION_OPEN ? kNlsBusy : kNlsRefused);
        return stop(context, session);
    }
    uint32_t stateless = webuiFormWord(v6, values, "StatelessAdrs") != 0 ? 1 : 0;
    tmSetValue(session, mirlKeyTcpConfigIPv6Stateless, &stateless, 4, 0, 0);
    uint32_t choice = webuiFormWord(v6, values, "DHCPpolicy");
    if (choice == kState || choice == kStartup || choice == kRouter) {
        uint32_t policy = choice == kState ? 1 : choice == kStartup ? 0 : 2;
        if (tmSetValue(session, cKeyDhcpv6Policy, &policy, 4, 0, 0) < 0) {
            report(context, kNlsPolicyFailed);
            return stop(context, session);
        }
    }
    if (!manual) {
        Ipv6Config none{};
        none.kind = kManualKind;
        if (qvNgDataMSet(mirlKeyTcpConfigIPv6MSAddrs, QV_DATA_STRUCT, &none, sizeof none, 0) < 0) {
            report(context, kNlsManualFailed);
            return stop(context, session);
        }
        taskDelay(0);
    } else {
        snprintf(typed, sizeof typed, "%s", webuiFormText(v6, values, "Manual_Ipv6"));
        const char *prefixText = webuiFormText(v6, values, "Prefix_length");
        Ipv6Config entered{};
        int v = 0;
        if (strcmp(typed, "::") == 0 || qvInet_pton(RTOS_AF_INET6, typed, entered.address) != 0)
            v = 1;
        if (!isValidPrefix(prefixText))
            v += 2;
        char parsed[64] = "";
        qvInet_ntop(RTOS_AF_INET6, entered.address, parsed, sizeof parsed);
        size_t n = strlen(parsed);
        if (v != 1 && v != 3 && n > 0 && parsed[n - 1] == ':')
            v += 1;
        unsigned length = v & 2 ? 0 : (unsigned)atoi(prefixText);
        Ipv6Config previous{};
        char before[64] = "";
        bool had = manualRecord(previous, true);
        if (had)
            qvInet_ntop(RTOS_AF_INET6, previous.address, before, sizeof before);
        if (!(had && v == 0 && strcmp(parsed, before) == 0 && length == previous.prefixLength && previous.inUse == 1)) {
            if (v == 0 && isIPv6AddressExists(parsed)) {
                report(context, kNlsExists);
                return stop(context, session);
            }
            if (v != 0) {
                report(context, v == 2 ? kNlsBadPrefix : kNlsBadAddress);
                if (v >= 3)
                    concatStrings(context, kNlsBadPrefix, c->resultText, "<br />");
                return stop(context, session);
            }
            entered.prefixLength = (uint16_t)length;
            entered.inUse = 1;
            entered.kind = kManualKind;
            if (tmSetValue(session, mirlKeyTcpConfigIPv6MSAddrs, &entered, sizeof entered, 0, 0) < 0) {
                report(context, kNlsManualFailed);
                return stop(context, session);
            }
        }
    }
    int error = 0;
    if (tmCommit(session, &error) == 0) {
        setLastConfigIP(context);
        sysLogWebUI(context);
        report(context, kNlsDone);
    } else {
        report(context, kNlsCommitFailed);
    }
    ewsContextSendReply(context, kSuccessPage);
    return nullptr;
}

} // extern "C"
