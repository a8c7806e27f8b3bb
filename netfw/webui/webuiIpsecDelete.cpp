// "/ipsec_delete.htm" (the chosen user rules deleted; the policy switched off with its last
// rule) and "/ipsec_confirm.htm" (after a wizard: enable the policy now, keep the fail-safe).
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "pmPolicyEdit.h"
#include "iosLib.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const delForm = &vorawebForm_ipsecDelForm;
const VorawebFormRow *const confirmForm = &vorawebForm_IPsecConfirm;
constexpr uint32_t kResultDelete = 56;

// A result text message: ipsec_result_buf and the connection's resultText, "/success_result.htm".
void *result(EwsContext_s *context, int id)
{
    webuiIpsecMessage(context, id);
    ipsec_result_flag = 1;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr) {
        memset(c->resultText, 0, sizeof c->resultText);
        size_t n = strnlen(ipsec_result_buf, sizeof c->resultText - 1);
        memcpy(c->resultText, ipsec_result_buf, n);
    }
    return reply(context, "/success_result.htm");
}

void snapshot()
{
    for (uint32_t i = 0; i < WEBUI_IPSEC_USER_RULES; i++) {
        PmRule r;
        readRule(i + WEBUI_IPSEC_FIRST_USER_SLOT, &r);
        ipsecConfigInfo.ruleSnapshot[i] = {r.addressTemplate, r.serviceTemplate, r.ipsecPolicy};
    }
}

} // namespace

extern "C" {

void *ewaFormServe_ipsecDelForm(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    webuiFormSetText(delForm, values, "Delete_Ok", zvwebGetNlsStrBuf(context, 4073, ok));
    webuiFormSetText(delForm, values, "Delete_cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_ipsecDelForm(EwsContext_s *context, void *values)
{
    setLastConfigIP(context);
    updateLastClient(context);
    clearMessages();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->resultPage = kResultDelete;
    if (!webuiFormReturned(delForm, values, "Delete_Ok"))
        return redirect("/ipsec_main.htm");
    struct Chosen {
        uint32_t slotEnd; // the row's slot plus one
        uint32_t id;
    } chosen[WEBUI_IPSEC_USER_RULES];
    uint32_t count = 0, rows = webuiFormRowCount(delForm, values, "ruleDelete");
    for (uint32_t r = 0; r < rows && r < WEBUI_IPSEC_USER_RULES; r++) {
        if (!webuiFormRowReturned(delForm, values, r, "ruleDelete") ||
            webuiFormRowWord(delForm, values, r, "ruleDelete") == 0)
            continue;
        PmRule rule;
        readRule(r + WEBUI_IPSEC_FIRST_USER_SLOT, &rule);
        chosen[count++] = {r + 3, rule.precedence};
    }
    if (count == 0)
        return result(context, 3205);
    void *session = openSession();
    if (session == nullptr)
        return result(context, 6001);
    uint32_t total = firstFreeRule();
    bool failed = false;
    uint32_t deleted = 0;
    for (uint32_t k = count; k-- > 0;) {
        if (chosen[k].slotEnd > total)
            continue;
        failed = pmDeleteRule(session, chosen[k].id) != 0 || failed;
        deleted++;
    }
    if (deleted == 0) {
        tmAbort(session);
        return result(context, 6441);
    }
    if (total == 3) {
        uint32_t on = 0;
        if (dmGetUint32(cKeyPmIpsecState, &on, 0) < 0)
            failed = true;
        else if (on != 0) {
            ipsecConfigInfo.ipsecEnabled = 0;
            failed = !setWord(session, cKeyPmIpsecState, 0) || failed;
        }
    }
    failed = failed || !setWord(session, cKeyPmModified, 1);
    if (failed) {
        tmAbort(session);
        return result(context, 6236);
    }
    if (!commit(session))
        return result(context, 6236);
    int rate = sysClkRateGet();
    for (int reads = 0; reads < 11 && firstFreeRule() == total; reads++)
        taskDelay(rate > 0 ? rate : 1);
    snapshot();
    sysLogWebUI(context);
    waitForIPSecReconfig();
    return redirect("/ipsec_main.htm");
}

void *ewaFormServe_IPsecConfirm(EwsContext_s *context, void *values)
{
    static char yes[ZVWEB_NLS_TEXT];
    webuiFormSetWord(confirmForm, values, "IPsec_confirm", ipsecConfigInfo.ipsecEnabled == 1 ? kOptionYes : kOptionNo);
    webuiFormSetWord(confirmForm, values, "IPsec_Failsafeconfirm", kOptionYes);
    webuiFormSetText(confirmForm, values, "yes", zvwebGetNlsStrBuf(context, 4073, yes));
    return nullptr;
}

void *ewaFormSubmit_IPsecConfirm(EwsContext_s *context, void *values)
{
    void *session = openSession();
    setLastConfigIP(context);
    clearMessages();
    uint32_t enable = ipsecConfigInfo.ipsecEnabled == 1 ? 1 : 0;
    uint32_t failsafe = 0;
    bool writeFailsafe = false;
    if (webuiFormReturned(confirmForm, values, "yes") && okPressed == 0) {
        okPressed = 1;
        failsafe = webuiFormWord(confirmForm, values, "IPsec_Failsafeconfirm") == kOptionYes ? 1 : 0;
        writeFailsafe = true;
        enable = webuiFormWord(confirmForm, values, "IPsec_confirm") == kOptionYes ? 1 : 0;
    }
    CommonWizardInfo.errorBackPage = 32;
    if (session == nullptr) {
        webuiIpsecMessage(context, 6001);
        return webuiIpsecErrorBack(context, 32);
    }
    // The fail-safe choice goes with the enable switch in the one commit.
    bool failed = (writeFailsafe && !setWord(session, cKeyPmFailSafe, failsafe)) ||
                  !setWord(session, cKeyPmIpsecState, enable) || !setWord(session, cKeyPmModified, 1);
    if (failed) {
        tmAbort(session);
        webuiIpsecMessage(context, 6001);
        return webuiIpsecErrorBack(context, 32);
    }
    if (!commit(session)) {
        webuiIpsecMessage(context, 6001);
        return webuiIpsecErrorBack(context, 32);
    }
    ipsecConfigInfo.ipsecEnabled = enable;
    waitForIPSecReconfig();
    return redirect("/ipsec_main.htm");
}

} // extern "C"
