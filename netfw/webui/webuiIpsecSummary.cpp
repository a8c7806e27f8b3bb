// The rule wizard's last steps: "/ipsec_action.htm" (allow, drop or protect) and
// "/ipsec_summary.htm" (the rules of this run cached, or written with the default rules in one
// session at Finish).
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "pmPolicyEdit.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const actionForm = &vorawebForm_IPsecAction;
const VorawebFormRow *const summaryForm = &vorawebForm_IPsecSummary;
constexpr uint32_t kBackSummary = 44;

// The rule being built: its templates' indices (stored on the way) and how many rules it makes.
struct Built {
    int32_t address = PM_INDEX_NONE, service = PM_INDEX_NONE, ipsec = PM_INDEX_NONE;
    int pairs = 0;
};

// The number of rules the chosen address template makes (1 for a custom one), -1 when none.
int pairsOfChosen()
{
    uint32_t number = getTemplateTypeFromIndex(ipsecConfigInfo.selectedAddressTemplate, PM_FAMILY_ADDRESS);
    return number == PM_KIND_CUSTOM ? 1 : pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS);
}

uint32_t usedSlots()
{
    uint32_t n = 0;
    while (n < WEBUI_IPSEC_USER_RULES && ipsecConfigInfo.ruleSnapshot[n].address != PM_INDEX_NONE)
        n++;
    return n;
}

// The chosen template of a list stored when it is a predefined one not stored yet: its index.
bool templateIndex(void *session, uint32_t key, int kind, uint32_t position, const char *customName, int32_t *index)
{
    uint32_t number = getTemplateTypeFromIndex(position, kind);
    if (number == PM_KIND_CUSTOM) {
        int at = getIndexCofigured(key, customName);
        *index = at;
        return at >= 0 && at != WEBUI_IPSEC_NOT_STORED;
    }
    int at = getIndexCofigured(key, getEnglishPolicyName(key, number, kind));
    if (at < 0)
        return false;
    if (at == WEBUI_IPSEC_NOT_STORED) {
        at = pmIsFull(session, key);
        if (at < 0 || at == WEBUI_IPSEC_FULL)
            return false;
        int stored = key == cKeyPmIdPolicy ? pmAddIdTemplate(session, at, number, key)
                                           : pmAddServiceTemplate(session, at, number, key);
        if (key == cKeyPmIdPolicy ? stored < 0 : stored != 1)
            return false;
    }
    *index = at;
    return true;
}

// The shared steps of Create Another Rule and Finish: the templates, and the rule's pairs cached
// in the first free slots. False (nothing cached) on a failure.
bool cacheRule(void *session, Built *b)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    b->pairs = pairsOfChosen();
    if (b->pairs < 1 || usedSlots() + (uint32_t)b->pairs > WEBUI_IPSEC_USER_RULES)
        return false;
    if (!templateIndex(session, cKeyPmIdPolicy, PM_FAMILY_ADDRESS, w.selectedAddressTemplate, w.addressTemplateName,
                       &b->address) ||
        !templateIndex(session, cKeyPmServiceTemplate, PM_FAMILY_SERVICE, w.selectedServiceTemplate,
                       w.serviceTemplateName, &b->service))
        return false;
    int at = getIndexCofigured(cKeyPmIpsecPolicy, w.selectedTemplateName);
    b->ipsec = at >= 0 && at < PM_IPSEC_POLICIES ? at : PM_INDEX_NONE;
    uint32_t first = usedSlots();
    for (int i = 0; i < b->pairs; i++)
        w.ruleSnapshot[first + (uint32_t)i] = {b->address + i, b->service, b->ipsec};
    return true;
}

void uncache(int pairs)
{
    uint32_t used = usedSlots();
    for (int i = 0; i < pairs && used > 0; i++)
        ipsecConfigInfo.ruleSnapshot[--used] = {PM_INDEX_NONE, PM_INDEX_NONE, PM_INDEX_NONE};
}

void *failed(EwsContext_s *context, void *session, int cachedPairs)
{
    uncache(cachedPairs);
    if (session != nullptr)
        tmAbort(session);
    static const int kIds[] = {4705, 4706, 4707, 3141, 6485};
    for (int id : kIds)
        webuiIpsecMessage(context, id);
    return webuiIpsecErrorBack(context, kBackSummary);
}

void *tooMany(EwsContext_s *context)
{
    webuiIpsecMessage(context, 4576);
    return webuiIpsecErrorBack(context, kBackSummary);
}

void *createAnother(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    int pairs = pairsOfChosen();
    // A rule that leaves no slot for the next one is not cached: Finish stores it.
    if (pairs < 1 || w.ruleCount + (uint32_t)pairs >= PM_RULES)
        return tooMany(context);
    void *session = openSession();
    if (session == nullptr)
        return failed(context, nullptr, 0);
    Built b;
    if (!cacheRule(session, &b))
        return failed(context, session, 0);
    if (!commit(session))
        return failed(context, nullptr, b.pairs);
    w.ruleCount += (uint32_t)b.pairs;
    return reply(context, "/ipsec_addrtmpl.htm");
}

void *finish(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    int pairs = pairsOfChosen();
    if (pairs < 1 || w.ruleCount + (uint32_t)pairs > PM_RULES)
        return tooMany(context);
    void *session = openSession();
    if (session == nullptr)
        return failed(context, nullptr, 0);
    Built b;
    if (!cacheRule(session, &b))
        return failed(context, session, 0);
    uint32_t action = w.defaultActionChoice;
    if (action != PM_ACTION_ALLOW && action != PM_ACTION_DROP) {
        int current = pmGetDefaultRuleAction();
        action = current == PM_ACTION_ALLOW ? PM_ACTION_ALLOW : PM_ACTION_DROP;
    }
    if (pmAddRuleTemplate(session, 0, PM_RULE_DEFAULT_1, action) != 1 ||
        pmAddRuleTemplate(session, 1, PM_RULE_DEFAULT_2, action) != 1)
        return failed(context, session, b.pairs);
    for (uint32_t k = 0; k < WEBUI_IPSEC_USER_RULES; k++) {
        const IpsecRuleTemplates &t = w.ruleSnapshot[k];
        if (t.address == PM_INDEX_NONE)
            continue;
        PmRule r;
        pmGetFreeRule(&r);
        r.action = w.ruleAction[k];
        r.state = ruleStatusWizard[k].disabled == 1 ? PM_RULE_INACTIVE : PM_RULE_ACTIVE;
        r.type = PM_KIND_CUSTOM;
        r.precedence = 12 - k;
        r.addressTemplate = t.address;
        r.ipsecPolicy = r.action == PM_ACTION_IPSEC ? t.ipsec : PM_INDEX_NONE;
        r.serviceTemplate = t.service;
        if ((r.action != PM_ACTION_ALLOW && r.action != PM_ACTION_DROP && r.action != PM_ACTION_IPSEC) ||
            (r.action == PM_ACTION_IPSEC && r.ipsecPolicy == PM_INDEX_NONE) ||
            tmSetValue(session, cKeyPmRule, &r, sizeof r, (int)(k + WEBUI_IPSEC_FIRST_USER_SLOT), 1) != 0)
            return failed(context, session, b.pairs);
    }
    uint32_t failsafe = 0;
    tmGetValue(session, cKeyPmFailSafe, &failsafe, sizeof failsafe, 0, 0);
    bool apply = w.ipsecEnabled == 1 && failsafe == 1;
    if (apply && (!setWord(session, cKeyPmIpsecState, 1) || !setWord(session, cKeyPmModified, 1)))
        return failed(context, session, b.pairs);
    if (!commit(session))
        return failed(context, nullptr, b.pairs);
    sysLogWebUI(context);
    if (apply)
        waitForIPSecReconfig();
    endWizard(context);
    okPressed = 0;
    return redirect(apply ? "/ipsec_main.htm" : "/ipsec_confirm.htm");
}

} // namespace

extern "C" {

void *ewaFormServe_IPsecAction(EwsContext_s *context, void *values)
{
    const uint32_t *action = webuiIpsecActionOfSlot(ipsecConfigInfo.ruleCount);
    uint32_t a = action != nullptr ? *action : 0;
    webuiFormSetWord(actionForm, values, "ipsec_action",
                     a == 0 || a == PM_ACTION_IPSEC ? kOptionProtect
                     : a == PM_ACTION_DROP          ? kOptionDrop
                                                    : kOptionAllow);
    webuiFormSetText(actionForm, values, "Back", backbutton(context));
    webuiFormSetText(actionForm, values, "Next", nextbutton(context));
    webuiFormSetText(actionForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(actionForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsecAction(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    // Only the browser that holds the wizard reaches the working copy.
    if (!refresh(context, actionForm, values))
        return reply(context, "/wizard_error.html");
    uint32_t *action = webuiIpsecActionOfSlot(w.ruleCount);
    if (action == nullptr) {
        webuiIpsecMessage(context, 4576);
        return webuiIpsecErrorBack(context, kBackSummary);
    }
    if (webuiFormReturned(actionForm, values, "ipsec_action")) {
        uint32_t o = webuiFormWord(actionForm, values, "ipsec_action");
        if (o == kOptionAllow)
            *action = PM_ACTION_ALLOW;
        else if (o == kOptionDrop)
            *action = PM_ACTION_DROP;
        else if (o == kOptionProtect)
            *action = PM_ACTION_IPSEC;
    }
    if (webuiFormReturned(actionForm, values, "Back"))
        return reply(context, "/ipsec_sertmpl.htm");
    if (webuiFormReturned(actionForm, values, "Next")) {
        valctr = 0;
        uint32_t number = getTemplateTypeFromIndex(w.selectedAddressTemplate, PM_FAMILY_ADDRESS);
        int pairs = number == PM_KIND_CUSTOM ? 1 : pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS);
        // Every slot the rule takes must exist.
        if (pairs < 1 || webuiIpsecActionOfSlot(w.ruleCount + (uint32_t)pairs - 1) == nullptr) {
            webuiIpsecMessage(context, 4576);
            return webuiIpsecErrorBack(context, kBackSummary);
        }
        for (int i = 1; i < pairs; i++)
            *webuiIpsecActionOfSlot(w.ruleCount + (uint32_t)i) = *action;
        if (isFirewallEnabled() || *action != PM_ACTION_IPSEC)
            return reply(context, "/ipsec_summary.htm");
        return reply(context, "/ipsec_tmpl.htm");
    }
    if (webuiFormReturned(actionForm, values, "Cancel")) {
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return nullptr;
}

void *ewaFormServe_IPsecSummary(EwsContext_s *context, void *values)
{
    static char create[ZVWEB_NLS_TEXT];
    ipsec_result_flag = 0;
    webuiFormSetText(summaryForm, values, "Back", backbutton(context));
    webuiFormSetText(summaryForm, values, "createRule", zvwebGetNlsStrBuf(context, 4652, create));
    webuiFormSetText(summaryForm, values, "Finish", finishbutton(context));
    webuiFormSetText(summaryForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(summaryForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsecSummary(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    clearMessages();
    setLastConfigIP(context);
    updateLastClient(context);
    auto pressed = [&](const char *name) { return webuiFormReturned(summaryForm, values, name) != 0; };
    if (!pressed("Back") && !pressed("createRule") && !pressed("Finish") && !pressed("Cancel"))
        return nullptr;
    // Only the browser that holds the wizard writes its rules.
    if (!refresh(context, summaryForm, values))
        return reply(context, "/wizard_error.html");
    if (pressed("Back")) {
        const uint32_t *action = webuiIpsecActionOfSlot(w.ruleCount);
        if (action == nullptr)
            return tooMany(context);
        if (!isFirewallEnabled() && *action == PM_ACTION_IPSEC)
            return reply(context, "/ipsec_tmpl.htm");
        return reply(context, "/ipsec_action.htm");
    }
    if (pressed("createRule"))
        return createAnother(context);
    if (pressed("Finish"))
        return finish(context);
    endWizard(context);
    return redirect("/ipsec_main.htm");
}

// ---- the summary's cells for the rules of this run

char *getIPsecSummaryList(EwsContext_s *context, int column, uint32_t position)
{
    static char text[256];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (position < WEBUI_IPSEC_FIRST_USER_SLOT || position >= WEBUI_IPSEC_FIRST_USER_SLOT + WEBUI_IPSEC_USER_RULES)
        return nullptr;
    uint32_t slot = position - WEBUI_IPSEC_FIRST_USER_SLOT;
    uint32_t action = w.ruleAction[slot];
    auto actionText = [&](bool protectName) -> char * {
        if (action == PM_ACTION_DROP)
            return zvwebGetNlsStrBuf(context, 4804, text);
        if (action == PM_ACTION_ALLOW)
            return zvwebGetNlsStrBuf(context, 4813, text);
        if (action == PM_ACTION_IPSEC && protectName)
            return splitName(text, sizeof text, w.selectedTemplateName);
        return nullptr;
    };
    const IpsecRuleTemplates &t = w.ruleSnapshot[slot];
    if (t.address != PM_INDEX_NONE) {
        if (column == 3 && action == PM_ACTION_IPSEC) {
            // A cached rule names its own IPsec template.
            PmIpsecPolicy p;
            if (t.ipsec < 0 || t.ipsec >= PM_IPSEC_POLICIES ||
                dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)t.ipsec) < 0)
                return nullptr;
            p.name[sizeof p.name - 1] = 0;
            return splitName(text, sizeof text, p.name);
        }
        if (column == 3 || column == 7)
            return actionText(column == 3);
        if (column == 4)
            return addressCell(text, sizeof text, t.address);
        if (column == 5)
            return serviceCell(text, sizeof text, t.service);
        return nullptr;
    }
    // The rule being built now.
    int pairs = pairsOfChosen();
    if (pairs < 1 || (uint32_t)pairs + usedSlots() < position - 1)
        return nullptr;
    if (column == 3 || column == 7)
        return actionText(column == 3);
    if (column == 5)
        return splitName(text, sizeof text, w.serviceTemplateName);
    if (column != 4)
        return nullptr;
    uint32_t number = getTemplateTypeFromIndex(w.selectedAddressTemplate, PM_FAMILY_ADDRESS);
    if (number == PM_KIND_CUSTOM)
        return splitName(text, sizeof text, w.addressTemplateName);
    PmIdPolicy p;
    char shown[256];
    if (pmGetDefaultTemplate(&p, number, PM_FAMILY_ADDRESS, (int)(slot - usedSlots())) < 0 ||
        pmGetIdTemplateNameToDisplay(&p, shown) < 0)
        return nullptr;
    return splitName(text, sizeof text, shown);
}

} // extern "C"
