// The syslog task's rules for changes that are reported: certificates, the administrator
// password, the SNMP community names, the printer's status, and the IPsec and firewall policy
// (address and service templates, rules, IPsec policies, the advanced settings).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "lmLib.h"
#include "nmLib.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "securityEventLog.h"
#include "securityLib.h"
#include "syslogInternal.h"
#include "syslogLine.h"
#include "tcpSyslog.h"

namespace {

// Turns a change record into the syslog texts it calls for. syslogAuditRule picks a handler by the
// record's key, and handlers that need the value read it themselves, since the record is used only
// for its key and index. Printer conditions, the password and community names go out as numbered
// messages through message, while certificate and policy changes are written as text through
// audit. Handlers for templates and rules also fetch the element's previous value to tell what
// happened. Failed reads are mostly counted in uSyslogErrCount, and some results of sending clear
// the shared flag bSyslogMakeup.
constexpr LmSource kLog = {LM_MODULE_SYSLOG, LM_LOCATION_SYSLOG, __FILE__, 0};
constexpr int kSeverity = 4;

void fault() { uSyslogErrCount++; }

int message(int port, int number, const char *a1 = nullptr)
{
    return TcpSyslog::tcpSyslogFormat(port, number, a1, nullptr, nullptr, nullptr, nullptr, 0);
}

// An audit text at severity 4 whose last argument is the source address.
int audit(const char *format, ...) __attribute__((format(printf, 1, 2)));
int audit(const char *format, ...)
{
    // The text is expanded here and passed on as the argument of a plain %s, so a percent sign in
    // a policy name is not read as a conversion. A longer text is cut to SYSLOG_LINE_MAX - 1
    // characters.
    char text[SYSLOG_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return securityEventLog(0, kSeverity, "%s", text);
}

struct Source {
    char text[46];
    Source() { syslogSourceAddress(text, sizeof text); }
};

// "admin" when an administrator password is set, else "guest": a change record does not say
// who made the change.
const char *changer()
{
    char password[17] = "";
    bool set = dmGetStringOr(mirlKeyTcpConfigPasswdAdmin, password, sizeof password, "", 0) == 0 && password[0];
    memset(password, 0, sizeof password);
    return set ? "admin" : "guest";
}

// The & 7 keeps the table index in 0 to 7, so a refreshed value of 10 selects entry 2, and both
// tables need eight entries.
const char *kindName(int port, bool state)
{
    // The refresh runs under semSyslogFormat, which is given back before message is called with
    // the result.
    semTake(semSyslogFormat, -1);
    int kind = TcpSyslog::tcpSyslogRefreshDmVariables(port) & 7;
    semGive(semSyslogFormat);
    return state ? sSyslogDeviceStat[kind] : sSyslogDeviceAction[kind];
}

// Message 55 ("ready", latest message only) or 10 by the port's state.
void portState(int port)
{
    uint32_t busy = 0;
    // A failed read must return here: busy would still be 0 and the port would be announced as
    // ready.
    if (dmGetUint32(mirlKeyTcpPrintBusy, &busy, (uint32_t)port) < 0) {
        fault();
        return;
    }
    if (busy == 0)
        message(port, 55, kindName(port, false));
    else
        message(port, 10, kindName(port, true));
}

// A printer condition went away: "error cleared" and the state once nothing needs attention.
void cleared(int port)
{
    // Several conditions can hold at once, so one going away is not enough while the port still
    // needs intervention.
    if (dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 1, (uint32_t)port) != 0)
        return;
    // Kept because portState sends another message afterwards; the result of message 54 alone
    // decides whether bSyslogMakeup is cleared.
    int sent = message(port, 54, "");
    portState(port);
    if (sent != 0)
        bSyslogMakeup = 0;
}

// Pairs a condition key with the message sent when its value is nonzero. isPrinterStatus and
// printerStatus both search this table, so a row added here serves both.
const struct {
    uint32_t key;
    int number;
} kConditions[] = {
    {cKeyBpPeriphStatNeedPaper, 15},    {cKeyBpPeriphStatPaperJam, 16},  {cKeyBpPeriphStatTonerOut, 17},
    {cKeyBpPeriphStatPrintOverrun, 18}, {cKeyBpPeriphStatMemoryOut, 19}, {cKeyBpPeriphStatCoverOpen, 20},
    {cKeyBpPeriphStatOutputError, 21},  {cKeyBpPeriphStatLowPower, 46},
};

// Filters records for printerStatus: a key handled by name there must be listed here too, or its
// records are dropped.
bool isPrinterStatus(uint32_t key)
{
    if (key == cKeyBpState || key == cKeyBpPeriphFatalError || key == cKeyBpPeriphStatOffline ||
        key == cKeyBpPeriphStatIntervNeeded)
        return true;
    for (const auto &c : kConditions)
        if (c.key == key)
            return true;
    return false;
}

void printerStatus(const NmRecord &r)
{
    int port = (int)r.index;
    uint32_t v = 0;
    if (dmGetUint32(r.key, &v, r.index) < 0) {
        fault();
        return;
    }
    switch (r.key) {
    case cKeyBpState:
        if (v == 1) {
            message(port, 28);
        } else if (v == 2 || v == 3) {
            if (message(port, 2, "") != 0)
                bSyslogMakeup = 0;
        } else if (v == 4) {
            // State 4 sends no numbered message. With a server address set, the logging status
            // decides the flags; without one, or when its read fails, they stay as they are.
            uint32_t server = 0;
            if (dmGetIpAddr(mirlKeySyslogServerId, &server, 0) >= 0 && server != 0) {
                if (dmGetUint32Or(mirlKeySyslogLoggingStatus, 0, 0) == 1) {
                    isPrinterLoggingEnabled = 1;
                    cccStatus = 1;
                    securityEventLogDuringBootup();
                } else {
                    isPrinterLoggingEnabled = 0;
                }
            }
        } else if (v == 5) {
            message(port, 24);
        } else {
            // Reached for 0 and for values above 5. For 0, cleared may add message 54 and the
            // port's state after message 11.
            message(port, 11, kindName(port, false));
            if (v == 0)
                cleared(port);
        }
        return;
    case cKeyBpPeriphFatalError:
        if (v != 0)
            message(port, 23);
        else
            cleared(port);
        return;
    case cKeyBpPeriphStatOffline:
    case cKeyBpPeriphStatIntervNeeded:
        printf("tcpSyslogProcess() offline/interv-needed key=%08x index=%d value=%d\n", (unsigned)r.key, port, (int)v);
        // Offline and intervention needed share message 13. When either returns to 0, cleared
        // still checks the intervention value before it reports anything.
        if (v != 0) {
            if (message(port, 13, "") != 0)
                bSyslogMakeup = 0;
        } else {
            cleared(port);
        }
        return;
    default:
        for (const auto &c : kConditions)
            if (c.key == r.key) {
                if (v != 0)
                    message(port, c.number, "");
                else
                    cleared(port);
                return;
            }
    }
}

void caCertificate()
{
    Source s;
    unsigned char *value = (unsigned char *)malloc(SEC_ITEM_MAX);
    bool present = false;
    if (value == nullptr) {
        lmcReport(&kLog, 16, __LINE__, "Malloc failed\n");
    } else {
        memset(value, 0, SEC_ITEM_MAX);
        // A positive result alone is not enough: a value whose first byte is 0 also counts as no
        // certificate.
        present = dmGetUniCode(mirlKeyTLSTrustedCACertificate, value, SEC_ITEM_MAX, 0) > 0 && value[0] != 0;
        free(value);
    }
    if (present)
        audit("CA certificate installed; source_IP=\"%s\" outcome=success", s.text);
    else
        audit("CA certificate deleted; source_IP=\"%s\" outcome=success", s.text);
}

// A community name counts as set when it is not empty.
void community(uint32_t key, int set, int notSet)
{
    char name[256] = "";
    if (dmGetString(key, name, sizeof name, 0) < 0) {
        fault();
        return;
    }
    // The name itself is never sent; whether it is empty picks the message number, such as 66 or
    // 67 for the set community.
    bool isSet = name[0] != 0;
    memset(name, 0, sizeof name);
    message(0, isSet ? set : notSet);
}

void ipsecSwitch()
{
    uint32_t v = 0;
    if (dmGetUint32(cKeyPmIpsecState, &v, 0) < 0) {
        fault();
        return;
    }
    Source s;
    int r;
    // Only 1 counts as enabled. When the feature is disabled and no source address is known, the
    // text names the changer instead.
    if (v == 1)
        r = audit("IPsec/Firewall enabled; source_IP=\"%s\" outcome=success", s.text);
    else if (s.text[0] != 0)
        r = audit("IPsec/Firewall disabled; source_IP=\"%s\" outcome=success", s.text);
    else
        r = audit("IPsec/Firewall disabled; user=\"%s\" outcome=success", changer());
    if (r == -1)
        bSyslogMakeup = 0;
}

// Address and service templates: added, deleted or modified against the element's previous value.
template <class T> void templateChange(uint32_t key, uint32_t index, const char *what)
{
    T now, before;
    if (getPmArrayStruct(key, &now, index) != 0 || pmGetShadowRecord(key, &before, index) != 0) {
        fault();
        return;
    }
    Source s;
    char name[sizeof now.name + 1];
    // An addition takes its name from the new value and a deletion from the previous one, because
    // the freed element no longer stands for the policy.
    if (before.kind == PM_KIND_FREE && now.kind == PM_KIND_CUSTOM) {
        snprintf(name, sizeof name, "%s", now.name);
        audit("IPsec/Firewall %s policy added; policy_name=\"%s\" source_IP=\"%s\" outcome=success", what, name,
              s.text);
    } else if (before.kind == PM_KIND_CUSTOM && now.kind == PM_KIND_FREE) {
        snprintf(name, sizeof name, "%s", before.name);
        audit("IPsec/Firewall %s policy deleted; policy_name=\"%s\" source_IP=\"%s\" outcome=success", what, name,
              s.text);
    } else if (before.kind == PM_KIND_CUSTOM && now.kind == PM_KIND_CUSTOM &&
               strncmp(before.name, now.name, sizeof now.name) == 0 && pmCustomPolicyModified(key, &now, &before)) {
        // Needs an unchanged name and a difference found by pmCustomPolicyModified. A renamed
        // custom element fits none of the three cases and writes nothing.
        snprintf(name, sizeof name, "%s", now.name);
        audit("IPsec/Firewall %s policy modified; policy_name=\"%s\" source_IP=\"%s\" outcome=success", what, name,
              s.text);
    }
}

void ruleChange(uint32_t index)
{
    PmRule now, before;
    if (getPmArrayStruct(cKeyPmRule, &now, index) != 0 || pmGetShadowRecord(cKeyPmRule, &before, index) != 0) {
        fault();
        return;
    }
    Source s;
    // Element 0 is the default rule. Its old_value is not taken from before but given as the
    // opposite of the new action: drop now is reported with allow as the old value.
    if (index == 0) {
        bool drop = now.action == PM_ACTION_DROP;
        audit("IPsec/Firewall default rule action modified; value=%s old_value=%s source_IP=\"%s\" outcome=success",
              drop ? "drop" : "allow", drop ? "allow" : "drop", s.text);
    } else if (index >= 2 && now.state == PM_RULE_ACTIVE && now.type != PM_KIND_FREE &&
               before.state == PM_RULE_FREE_STATE) {
        // The number shown is the index less one, so element 2 is reported as rule=1. Deletions
        // are left to rulesDeleted.
        audit("IPsec/Firewall rule added; rule=%d source_IP=\"%s\" outcome=success", (int)index - 1, s.text);
    }
}

void rulesDeleted()
{
    uint32_t mask = 0;
    if (dmGetUint32(cKeyPmSyslogDeletedRules, &mask, 0) < 0) {
        fault();
        return;
    }
    if (mask == 0)
        return;
    Source s;
    // Bit b stands for rule b + 1: a mask of 0x5 reports rule=1 and rule=3.
    for (int b = 0; b < 10; b++)
        if (mask & (1u << b))
            audit("IPsec/Firewall rule deleted; rule=%d source_IP=\"%s\" outcome=success", b + 1, s.text);
    // Reset only after the texts are written, so that rules already reported are not repeated with
    // the next deletion.
    dmSetUint32(cKeyPmSyslogDeletedRules, 0, 0);
}

// The value field names the setting that changed, not its new content, so no read is needed.
void advanced(const char *value)
{
    Source s;
    audit("IPsec/Firewall configuration change; item=advanced_settings value=%s source_IP=\"%s\" outcome=success",
          value, s.text);
}

} // namespace

// True means the key belongs to these rules, even when a read failed or no text was called for;
// false leaves the record to the caller.
bool syslogAuditRule(const NmRecord &r)
{
    switch (r.key) {
    case mirlKeyTLSTrustedCACertificate: caCertificate(); return true;
    case mirlKeySSLCertificate: {
        Source s;
        audit("Netvora Identity certificate modified; source_IP=\"%s\" outcome=success", s.text);
        return true;
    }
    case mirlKeyTcpConfigPasswdAdmin: message(0, 70); return true;
    case mirlKeySnmpSetCommunity: community(r.key, 66, 67); return true;
    case mirlKeySnmpGetCommunity: community(r.key, 68, 69); return true;
    case cKeyPmIpsecState: ipsecSwitch(); return true;
    case cKeyPmIdPolicy: templateChange<PmIdPolicy>(r.key, r.index, "address"); return true;
    case cKeyPmServiceTemplate: templateChange<PmServicePolicy>(r.key, r.index, "service"); return true;
    case cKeyPmRule: ruleChange(r.index); return true;
    case cKeyPmSyslogDeletedRules: rulesDeleted(); return true;
    case cKeyPmFailSafe: advanced("Fail_Safe_option"); return true;
    case cKeyPmIkeRetries: advanced("IKE_Retries"); return true;
    case cKeyPmIkeRetryTimer: advanced("IKE_Retransmit_interval"); return true;
    case cKeyPmIkeDpdTimer: advanced("Dead_Peer_Timer"); return true;
    case cKeyPmPassXcastService: {
        static const char *const kServices[9] = {"NTP_service",    "DHCPv4_BOOTP_service", "DHCPv6_service",
                                                 "SLP_service",    "Bonjour_service",      "ICMPv4_service",
                                                 "ICMPv6_service", "IGMPv2_service",       "WS-Discovery_service"};
        // The table is in element order, so index 4 gives Bonjour_service. An index of 9 or more
        // is still taken as handled, without a text.
        if (r.index < 9)
            advanced(kServices[r.index]);
        return true;
    }
    case cKeyPmIpsecPolicy: syslogAuditIpsecPolicy(r.index); return true;
    case mirlKeyTcpPrintBusy: {
        uint32_t busy = 0;
        if (dmGetUint32(r.key, &busy, r.index) < 0)
            fault();
        else
            portState((int)r.index);
        return true;
    }
    default: break;
    }
    // The printer's status; the other keys of its group report nothing.
    if ((r.key & 0x00FF0000u) == (cKeyBpState & 0x00FF0000u)) {
        // The mask compares one byte of the key, so keys sharing that byte with cKeyBpState end
        // here, except those the switch has already taken.
        if (isPrinterStatus(r.key))
            printerStatus(r);
        return true;
    }
    return false;
}
