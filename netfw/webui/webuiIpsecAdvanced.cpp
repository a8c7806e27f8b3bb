// "/ipsec_advanced.htm": the fail-safe option, the broadcast and multicast services that pass
// the policy, the IKE retransmissions and the dead-peer-detection timer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys4F.h"
#include "pmService.h"
#include "pmValidate.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiPageKit.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const advForm = &vorawebForm_AdvancedOpt;
constexpr uint32_t kBackMain = 32, kBackAdvanced = 61;

// The broadcast and multicast switches by policy index.
const char *const kXcast[] = {"NTP",    "DHCPv4_BOOTP", "DHCPv6", "SLP",         "M_DNS",
                              "ICMPv4", "ICMPv6",       "IGMPv2", "Ws_Discovery"};

// A timer text parsed: its value, or false (value 0) when istrndigit refuses it.
bool timer(const char *text, uint32_t *value)
{
    *value = 0;
    if (istrndigit(text, (int)strnlen(text, 11), 0) != 0)
        return false;
    *value = (uint32_t)atoi(text);
    return true;
}

// Text id with "%1" and "%2" the bounds of the dead-peer-detection timer.
char *dpdRange(EwsContext_s *context, int id, char *out, size_t size)
{
    char format[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, format);
    size_t at = 0;
    for (const char *p = format; *p != 0 && at + 1 < size; p++) {
        const char *put = p[0] == '%' && p[1] == '1' ? "30" : p[0] == '%' && p[1] == '2' ? "100" : nullptr;
        if (put == nullptr) {
            out[at++] = *p;
            continue;
        }
        for (; *put != 0 && at + 1 < size; put++)
            out[at++] = *put;
        p++;
    }
    out[at] = 0;
    return out;
}

} // namespace

extern "C" {

char *webui_Std_DPDRange(EwsContext_s *context)
{
    static char out[ZVWEB_NLS_TEXT];
    return dpdRange(context, 5016, out, sizeof out);
}

void *ewaFormServe_AdvancedOpt(EwsContext_s *context, void *values)
{
    static char retries[12], interval[12], dpd[12];
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (session == nullptr)
        return nullptr;
    uint32_t v = 0;
    webuikit::sessionWord(session, cKeyPmFailSafe, &v);
    webuiFormSetWord(advForm, values, "IP_Failsafe", v == 1 ? 1 : 0);
    for (uint32_t i = 0; i < sizeof kXcast / sizeof kXcast[0]; i++)
        webuiFormSetWord(advForm, values, kXcast[i], pmIsXcastServiceEnabled(session, i) == 1 ? 1 : 0);
    webuikit::sessionWord(session, cKeyPmIkeRetries, &v);
    snprintf(retries, sizeof retries, "%d", (int)v);
    webuikit::sessionWord(session, cKeyPmIkeRetryTimer, &v);
    snprintf(interval, sizeof interval, "%d", (int)v);
    webuikit::sessionWord(session, cKeyPmIkeDpdTimer, &v);
    snprintf(dpd, sizeof dpd, "%d", (int)v);
    webuiFormSetText(advForm, values, "IPsec_retries", retries);
    webuiFormSetText(advForm, values, "IPsec_interval", interval);
    webuiFormSetText(advForm, values, "IPsec_DPD", dpd);
    webuiFormSetText(advForm, values, "Apply", applybutton(context));
    webuiFormSetText(advForm, values, "Cancel", cancelbutton(context));
    tmAbort(session);
    return nullptr;
}

void *ewaFormSubmit_AdvancedOpt(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    CommonWizardInfo.errorBackPage = kBackMain;
    if (!webuiFormReturned(advForm, values, "Apply"))
        return webuiFormReturned(advForm, values, "Cancel") ? redirect("/ipsec_main.htm") : nullptr;
    webuikit::clearResult(context);
    webuikit::setResultPage(context, kBackMain);
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    if (session == nullptr) {
        char busy[ZVWEB_NLS_TEXT];
        webuikit::setResult(context, zvwebGetNlsStrBuf(context, 6001, busy));
        return reply(context, "success_result.htm");
    }
    clearMessages();
    ipsec_result_flag = 0;
    bool retriesBad = !timer(webuiFormText(advForm, values, "IPsec_retries"), &w.ikeRetries);
    bool intervalBad = !timer(webuiFormText(advForm, values, "IPsec_interval"), &w.ikeRetryTimer);
    bool dpdBad = !timer(webuiFormText(advForm, values, "IPsec_DPD"), &w.dpdTimer);
    bool timersBad = intervalBad || dpdBad;
    if (retriesBad || validatePmIkeRetries(cKeyPmIkeRetries, &w.ikeRetries, 4) != 0) {
        webuiIpsecMessage(context, 4629);
        webuiIpsecMessage(context, 4630);
        ipsec_result_flag = 1;
    }
    if (timersBad || validatePmIkeRetryTimer(cKeyPmIkeRetryTimer, &w.ikeRetryTimer, 4) != 0) {
        webuiIpsecMessage(context, 4631);
        webuiIpsecMessage(context, 4632);
        ipsec_result_flag = 1;
    }
    if (dpdBad || timersBad || validatePmDpdTimerValue(cKeyPmIkeDpdTimer, &w.dpdTimer, 4) != 0) {
        char range[ZVWEB_NLS_TEXT];
        size_t used = strnlen(ipsec_result_buf, sizeof ipsec_result_buf);
        snprintf(ipsec_result_buf + used, sizeof ipsec_result_buf - used, "%s<br />",
                 dpdRange(context, 3215, range, sizeof range));
        ipsec_result_flag = 1;
    }
    if (ipsec_result_flag == 1) {
        tmAbort(session);
        return webuiIpsecErrorBack(context, kBackAdvanced);
    }
    // Every value goes in the one session: a refused commit changes none of them.
    bool failed = !setWord(session, cKeyPmFailSafe, webuikit::ticked(advForm, values, "IP_Failsafe") ? 1 : 0);
    for (uint32_t i = 0; i < sizeof kXcast / sizeof kXcast[0]; i++)
        failed = pmSetXcastService(session, i, webuikit::ticked(advForm, values, kXcast[i]) ? 1 : 0) != 0 || failed;
    failed = failed || !setWord(session, cKeyPmIkeRetries, w.ikeRetries) ||
             !setWord(session, cKeyPmIkeRetryTimer, w.ikeRetryTimer) ||
             !setWord(session, cKeyPmIkeDpdTimer, w.dpdTimer) || !setWord(session, cKeyPmModified, 1);
    if (failed) {
        tmAbort(session);
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    if (!commit(session)) {
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    webuiIpsecMessage(context, 4958);
    webuiIpsecMessage(context, 6000);
    return webuiIpsecErrorBack(context, kBackMain);
}

} // extern "C"
