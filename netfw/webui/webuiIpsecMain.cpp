// "/ipsec_main.htm": the policy's switch, the default rules' action, the order and the enable
// boxes of the user rules, and the start of the rule wizard ("Add Rule...").
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "pmPolicyEdit.h"
#include "qvApi.h"
#include "securityEventLog.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

// Shows the rule table of the main page and carries out its buttons. Apply checks the posted rows
// and their order first, then writes the switch, the default action and the rules in one session
// that is committed as a whole or given up. "Add Rule..." stores nothing: it carries the page's
// unsaved switch and default action into ipsecConfigInfo, together with a snapshot of the rules,
// for the wizard to work on. The submit handler reads which rules are active before it calls
// apply, because the log entries compare the old state with the posted one.
const VorawebFormRow *const mainForm = &vorawebForm_IPsecmain;
constexpr uint32_t kBackMain = 32;

// On a failed read ok is false and the result is 0. Callers then keep the value they already have,
// instead of taking the 0 for a switched-off policy.
uint32_t enabledKey(bool *ok)
{
    uint32_t v = 0;
    *ok = dmGetUint32(cKeyPmIpsecState, &v, 0) >= 0;
    return v;
}

// "Add Rule...": the wizard's start.
void *startWizard(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    CommonWizardInfo.errorBackPage = kBackMain;
    // The result is a slot number, the full mark, or 0 on failure. Numbers below the first user
    // slot cannot hold a user rule, so the second test covers the failure too.
    int free = pmIsFull(nullptr, cKeyPmRule);
    if (free == WEBUI_IPSEC_FULL) {
        webuiIpsecMessage(context, 4576);
        webuiIpsecMessage(context, 4577);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    if (free < WEBUI_IPSEC_FIRST_USER_SLOT) {
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    if (ipsec_result_flag == 1)
        return webuiIpsecErrorBack(context, kBackMain);
    uint32_t action = webuiFormWord(mainForm, values, "action_list");
    uint32_t choice = action == kOptionAllow ? PM_ACTION_ALLOW : action == kOptionDrop ? PM_ACTION_DROP : 0;
    uint32_t enable =
        webuiFormReturned(mainForm, values, "IP_SEC") && webuiFormWord(mainForm, values, "IP_SEC") ? 1 : 0;
    // The wizard must be granted before the fields below are overwritten; if it is refused, they
    // keep their values.
    if (!webuiWizardStart(context, WEBUI_WIZARD_IPSEC))
        return reply(context, "/wizard_error.html");
    // Holds the free slot found above, not a number of rules: with three rules in slots 2 to 4 it
    // is 5.
    w.ruleCount = (uint32_t)free;
    w.defaultActionChoice = choice;
    w.ipsecEnabled = enable;
    w.selectedAddressTemplate = w.selectedServiceTemplate = 1;
    w.selectedTemplate = 0;
    w.selectedTemplateName[0] = w.addressTemplateName[0] = w.serviceTemplateName[0] = 0;
    w.wizardMode = 0;
    for (uint32_t i = 0; i < WEBUI_IPSEC_USER_RULES; i++) {
        PmRule r;
        // The result can be ignored because readRule supplies the free rule for a slot it cannot
        // read, so r is filled either way.
        readRule(i + WEBUI_IPSEC_FIRST_USER_SLOT, &r);
        w.ruleSnapshot[i] = {r.addressTemplate, r.serviceTemplate, r.ipsecPolicy};
        w.ruleAction[i] = r.action;
        ruleStatusWizard[i] = {i, r.state};
    }
    return reply(context, "/ipsec_addrtmpl.htm");
}

// One posted row: the place the rule shall move to, counted from 1, and whether its box was
// ticked. The row's index in the array is the rule's present place.
struct Taken {
    uint32_t position;
    uint32_t enabled;
};

// Compares each rule's old and new state and logs the differences under its old number. If row 0
// was posted with position 3, the entry reads rule_1_moved_to_3. It has to be called after the
// commit, since its texts report success.
void audit(const Taken *taken, const bool *wasEnabled, uint32_t n)
{
    char client[46] = "";
    qvNgDataGet(mirlKeySyslogLastClientIP, QV_DATA_STRING, client, sizeof client);
    client[sizeof client - 1] = 0;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t p = k + 1;
        if (!wasEnabled[k] && taken[k].enabled)
            securityEventLog(0, 4, "IPsec/Firewall rule enabled; rule=%d source_IP=\"%s\" outcome=success", (int)p,
                             client);
        else if (wasEnabled[k] && !taken[k].enabled)
            securityEventLog(0, 4, "IPsec/Firewall rule disabled; rule=%d source_IP=\"%s\" outcome=success", (int)p,
                             client);
        if (taken[k].position != p)
            securityEventLog(
                0, 4, "IPsec/Firewall rule position changed; rule_%d_moved_to_%d source_IP=\"%s\" outcome=success",
                (int)p, (int)taken[k].position, client);
    }
}

// Works in two halves: everything that can be refused is checked before the session is opened, so
// those early returns have no session to give up.
void *apply(EwsContext_s *context, void *values, const bool *wasEnabled)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    CommonWizardInfo.errorBackPage = kBackMain;
    bool ok = false;
    // The switch is read afresh so that the comparison further down is with the stored value, not
    // with one a wizard left in the record.
    uint32_t stored = enabledKey(&ok);
    if (ok)
        w.ipsecEnabled = stored;
    uint32_t n = webuiIpsecUserRules();
    uint32_t submitted = webuiFormRowCount(mainForm, values, "RuleNo");
    Taken taken[WEBUI_IPSEC_USER_RULES] = {};
    uint32_t positions[WEBUI_IPSEC_USER_RULES] = {};
    uint32_t count = 0;
    // At most n rows are taken, which keeps the arrays within bounds. The full number of posted
    // rows still goes to the order check.
    for (uint32_t row = 0; row < submitted && count < n; row++) {
        taken[count].position = positions[count] = webuiFormRowWord(mainForm, values, row, "RuleNo");
        taken[count].enabled = webuiFormRowReturned(mainForm, values, row, "ruleEnable") &&
                               webuiFormRowWord(mainForm, values, row, "ruleEnable") != 0;
        count++;
    }
    if (count < n) {
        // Every stored rule needs its row: a post without them would drop rules.
        webuiIpsecMessage(context, 6440);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    int refused = webuiIpsecCheckOrder(positions, count, n, submitted);
    // This refusal needs two texts in one message: the first is put into the buffer by hand, and
    // the second follows through the usual call. The length is measured with a limit, so a full
    // buffer leaves no room and nothing is written.
    if (refused == 4824) {
        char text[ZVWEB_NLS_TEXT];
        size_t used = strnlen(ipsec_result_buf, sizeof ipsec_result_buf);
        snprintf(ipsec_result_buf + used, sizeof ipsec_result_buf - used, "%s ",
                 zvwebGetNlsStrBuf(context, 4824, text));
        webuiIpsecMessage(context, 3107);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    if (refused != 0) {
        webuiIpsecMessage(context, refused);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    void *session = openSession();
    if (session == nullptr) {
        webuiIpsecMessage(context, 6001);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    bool failed = false;
    if (webuiFormReturned(mainForm, values, "IP_SEC")) {
        uint32_t box = webuiFormWord(mainForm, values, "IP_SEC") != 0 ? 1 : 0;
        if (box != w.ipsecEnabled) {
            w.ipsecEnabled = box;
            failed = failed || !setWord(session, cKeyPmIpsecState, box);
        }
    } else if (w.ipsecEnabled == 1) {
        // An unticked box is not posted.
        w.ipsecEnabled = 0;
        failed = failed || !setWord(session, cKeyPmIpsecState, 0);
    }
    uint32_t option = webuiFormWord(mainForm, values, "action_list");
    uint32_t wanted = option == kOptionAllow ? PM_ACTION_ALLOW : option == kOptionDrop ? PM_ACTION_DROP : 0;
    // Nothing is written if no known action was posted or it already applies. Otherwise both
    // default rules must take the action; a failure in either gives up the whole Apply.
    if (wanted != 0 && pmGetDefaultRuleAction() != (int)wanted)
        failed = failed || pmAddRuleTemplate(session, 0, PM_RULE_DEFAULT_1, wanted) != 1 ||
                 pmAddRuleTemplate(session, 1, PM_RULE_DEFAULT_2, wanted) != 1;
    for (uint32_t k = 0; k < count && !failed; k++) {
        PmRule r;
        // Reads come from the committed table while writes go to the session. When rules 1 and 2
        // swap places, the first pass writes slot 3, yet the second still reads the old slot 3 and
        // not the rule just written.
        if (!readRule(k + WEBUI_IPSEC_FIRST_USER_SLOT, &r)) {
            failed = true;
            break;
        }
        r.state = taken[k].enabled ? PM_RULE_ACTIVE : PM_RULE_INACTIVE;
        // A smaller position gets a higher precedence: position 1 gives 12 and position 10 gives
        // 3. The slot is the position plus one, so position 1 goes to slot 2, behind the slots
        // below the user rules.
        r.precedence = 13 - taken[k].position;
        failed = tmSetValue(session, cKeyPmRule, &r, sizeof r, (int)(taken[k].position + 1), 1) != 0;
    }
    // The modified mark belongs to the same session, so it becomes visible together with the
    // changes, and not at all if one of them failed.
    failed = failed || !setWord(session, cKeyPmModified, 1);
    if (failed) {
        tmAbort(session);
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    if (!commit(session)) {
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackMain);
    }
    sysLogWebUI(context);
    audit(taken, wasEnabled, count);
    // Success is shown through the same message and back-page reply as the errors.
    webuiIpsecMessage(context, 6000);
    void *answer = webuiIpsecErrorBack(context, kBackMain);
    waitForIPSecReconfig();
    return answer;
}

} // namespace

extern "C" {

void *ewaFormServe_IPsecmain(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    ipsec_result_flag = 0;
    bool ok = false;
    uint32_t stored = enabledKey(&ok);
    if (ok)
        w.ipsecEnabled = stored;
    // A choice left in the record by the start of the wizard is shown before the stored action. It
    // is cleared at the end of this handler, so it counts for one display.
    uint32_t choice = w.defaultActionChoice;
    if (choice == 0) {
        int action = pmGetDefaultRuleAction();
        choice = action == PM_ACTION_ALLOW || action == PM_ACTION_DROP ? (uint32_t)action : 0;
    }
    if (choice == PM_ACTION_ALLOW)
        webuiFormSetWord(mainForm, values, "action_list", kOptionAllow);
    else if (choice == PM_ACTION_DROP)
        webuiFormSetWord(mainForm, values, "action_list", kOptionDrop);
    if (w.ipsecEnabled <= 1)
        webuiFormSetWord(mainForm, values, "IP_SEC", w.ipsecEnabled);
    uint32_t rows = webuiFormRowCount(mainForm, values, "RuleNo");
    // The rows come from the page and the limit from the slots. Row r shows slot r plus the first
    // user slot, so an unchanged page posts the numbers 1, 2, 3 in order.
    for (uint32_t r = 0; r < rows && r < WEBUI_IPSEC_USER_RULES; r++) {
        PmRule rule;
        readRule(r + WEBUI_IPSEC_FIRST_USER_SLOT, &rule);
        webuiFormRowSetWord(mainForm, values, r, "ruleEnable", rule.state == PM_RULE_ACTIVE ? 1 : 0);
        webuiFormRowSetWord(mainForm, values, r, "RuleNo", r + 1);
    }
    w.defaultActionChoice = 0;
    static char add[ZVWEB_NLS_TEXT], del[ZVWEB_NLS_TEXT], advanced[ZVWEB_NLS_TEXT];
    webuiFormSetText(mainForm, values, "ipsec_addrule", zvwebGetNlsStrBuf(context, 4777, add));
    webuiFormSetText(mainForm, values, "ipsec_delrule", zvwebGetNlsStrBuf(context, 4790, del));
    webuiFormSetText(mainForm, values, "ipsec_advanced", zvwebGetNlsStrBuf(context, 4645, advanced));
    webuiFormSetText(mainForm, values, "ipsec_apply", applybutton(context));
    webuiFormSetText(mainForm, values, "ipsec_cancel", cancelbutton(context));
    return nullptr;
}

void *ewaFormSubmit_IPsecmain(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    setLastConfigIP(context);
    updateLastClient(context);
    w.selectedTemplate = 0;
    w.selectedAddressTemplate = w.selectedServiceTemplate = 1;
    clearMessages();
    // Taken before any button is handled, because after an Apply the table would already hold the
    // new states. An unreadable slot counts as not enabled.
    bool wasEnabled[WEBUI_IPSEC_USER_RULES] = {};
    for (uint32_t p = 0; p < WEBUI_IPSEC_USER_RULES; p++) {
        PmRule r;
        wasEnabled[p] = readRule(p + WEBUI_IPSEC_FIRST_USER_SLOT, &r) && r.state == PM_RULE_ACTIVE;
    }
    auto pressed = [&](const char *name) { return webuiFormReturned(mainForm, values, name) != 0; };
    if (pressed("ipsec_apply"))
        return apply(context, values, wasEnabled);
    if (pressed("ipsec_delrule")) {
        CommonWizardInfo.errorBackPage = kBackMain;
        // If the first user slot is itself free, there is no rule to delete, and a message
        // replaces the delete page.
        if (firstFreeRule() == WEBUI_IPSEC_FIRST_USER_SLOT) {
            webuiIpsecMessage(context, 6438);
            return webuiIpsecErrorBack(context, kBackMain);
        }
        return redirect("/ipsec_delete.htm");
    }
    if (pressed("ipsec_advanced"))
        return redirect("/ipsec_advanced.htm");
    if (pressed("ipsec_cancel"))
        return redirect("/ipsec_main.htm");
    if (pressed("ipsec_addrule"))
        return startWizard(context, values);
    return nullptr;
}

} // extern "C"
