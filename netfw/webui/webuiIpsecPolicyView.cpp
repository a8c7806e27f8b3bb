// The IPsec template details page "/ipsec_view.htm": the settings of one template (filled by the
// template list's View, or read here for the stored rule a query "1" to "10" names), the
// Kerberos configuration when the identity page opened it, the Kerberos check, and "Modify
// Template...", which starts a wizard of its own on the creation page for the rule's template.
// Serving the page changes only the view copies, never the running wizard's working copy.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ewsPage.h"
#include "krbAgent.h"
#include "pmPolicyEdit.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const detailsForm = &vorawebForm_IPsecPoldetails;
constexpr uint32_t kBackMain = 32, kBackIdentity = 60;

bool ike(const PmIpsecPolicy &p) { return p.keying.keyingMode == PM_KEYING_IKE; }

// Opened from the identity page's Kerberos View (modes 8 and 9), not by a rule's link.
bool fromIdentityPage(EwsContext_s *context)
{
    bool present = false;
    ruleOfQuery(context, &present);
    uint32_t mode = ipsecConfigInfo.wizardMode;
    return (mode == 8 || mode == 9) && !present;
}

// Back from the identity page's view: the mode it had there.
void backToIdentityMode()
{
    uint32_t &mode = ipsecConfigInfo.wizardMode;
    mode = mode == 9 ? 5 : 4;
}

// The stored custom IPsec template of a rule slot into out; false when it has none.
bool ruleTemplate(uint32_t slot, PmRule *rule, PmIpsecPolicy *out)
{
    return readRule(slot, rule) && rule->ipsecPolicy >= 0 && rule->ipsecPolicy < PM_IPSEC_POLICIES &&
           dmGetStruct(cKeyPmIpsecPolicy, out, sizeof *out, (uint32_t)rule->ipsecPolicy) >= 0;
}

void *yes(EwsContext_s *context, bool v) { return v ? (void *)context : nullptr; }

// "Validate Kerberos Configuration": the agent's check, its answer on the result or error page.
void *validateKerberos(EwsContext_s *context, bool fromKerberosView, bool fromRule)
{
    uint32_t back = fromKerberosView ? kBackIdentity : kBackMain;
    clearMessages();
    ipsec_result_flag = 0;
    errnoSet(0);
    int result = krbValidateConfiguration();
    uint32_t bits = (uint32_t)errnoGet();
    // Both answers lead back to the identity page, which works in the mode it had.
    uint32_t mode = ipsecConfigInfo.wizardMode;
    if ((mode == 8 || mode == 9) && !fromRule)
        backToIdentityMode();
    if (result == 0) {
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        if (c != nullptr) {
            c->resultPage = back;
            char text[ZVWEB_NLS_TEXT];
            snprintf(c->resultText, sizeof c->resultText, "%s<br />", zvwebGetNlsStrBuf(context, 4964, text));
        }
        return reply(context, "/success_result.htm");
    }
    if ((bits & KRB_ERR_TICKET) != 0)
        webuiIpsecMessage(context, 4963);
    if ((bits & KRB_ERR_TIME_SYNC) != 0)
        webuiIpsecMessage(context, 4962);
    // A failure that names neither cause is still reported.
    if ((bits & (KRB_ERR_TICKET | KRB_ERR_TIME_SYNC)) == 0)
        webuiIpsecMessage(context, 6236);
    return webuiIpsecErrorBack(context, back);
}

// "Modify Template...": a wizard of its own on the creation page for the template of the rule
// shown (a stored custom template only).
void *modifyTemplate(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    uint32_t slot = webuiFormWord(detailsForm, values, "ruleidx");
    PmRule rule;
    PmIpsecPolicy stored;
    if (webuiFormWord(detailsForm, values, "bkpge") == 0 || slot < WEBUI_IPSEC_FIRST_USER_SLOT || slot >= PM_RULES ||
        !ruleTemplate(slot, &rule, &stored) || stored.type != PM_KIND_CUSTOM)
        return nullptr;
    if (!webuiWizardStart(context, WEBUI_WIZARD_IPSEC))
        return reply(context, "/wizard_error.html");
    webuiIpsecForgetKeys();
    w.wizardMode = 5;
    w.keyingChoice = 0;
    if (pmGetDefaultTemplate(&w.policy, 1, PM_FAMILY_IPSEC, 0) >= 0) {
        stored.name[sizeof stored.name - 1] = 0;
        copyName(w.selectedTemplateName, stored.name);
        w.defaultIkeTemplate = 1;
    }
    if (rule.addressTemplate >= 0 && rule.addressTemplate < PM_ID_POLICIES)
        dmGetStruct(cKeyPmIdPolicy, &w.addressTemplate, sizeof w.addressTemplate, (uint32_t)rule.addressTemplate);
    if (w.policy.keying.keyingMode == PM_KEYING_IKE)
        w.policy.keying.ike.version = 2;
    w.modifiedRule = slot;
    return reply(context, "/ipsec_creipsec.htm");
}

} // namespace

extern "C" {

int chkifSrvPortRngSupported(uint32_t slot)
{
    PmRule r;
    PmServicePolicy t;
    if (!readRule(slot, &r) || r.serviceTemplate < 0 || r.serviceTemplate >= PM_SERVICE_POLICIES ||
        dmGetStruct(cKeyPmServiceTemplate, &t, sizeof t, (uint32_t)r.serviceTemplate) < 0)
        return 0;
    auto ranged = [](const PmService &s) { return s.localKind == PM_RANGE_RANGE || s.remoteKind == PM_RANGE_RANGE; };
    PmService s;
    if (t.kind == 1) {
        for (uint32_t i = 0; i < PM_REG_SERVICES; i++)
            if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, i) >= 0 && s.name[0] != 0 && ranged(s))
                return 1;
        return 0;
    }
    for (int32_t index : t.services)
        if (index >= 0 && index < PM_TABLE_SERVICES &&
            dmGetStruct(cKeyPmIpsecService, &s, sizeof s, (uint32_t)index) >= 0 && ranged(s))
            return 1;
    return 0;
}

void *webuiIpsecPolicyViewValue(EwsContext_s *context, uint32_t id)
{
    struct Row {
        uint16_t id;
        uint8_t item;
    };
    static const Row kItems[] = {
        {2895, 26}, {2896, 1},  {2898, 21}, {2900, 26}, {2901, 2},  {2902, 2},  {2905, 40}, {2907, 39}, {2909, 28},
        {2910, 29}, {2911, 38}, {2912, 30}, {2913, 31}, {2914, 33}, {2915, 34}, {2916, 37}, {2918, 35}, {2919, 36},
        {2922, 5},  {2923, 3},  {2924, 7},  {2925, 8},  {2926, 4},  {2928, 13}, {2930, 10}, {2932, 11}, {2934, 11},
        {2935, 14}, {2936, 22}, {2937, 23}, {2939, 32}, {2940, 16}, {2941, 17}, {2942, 18}, {2943, 19}, {2944, 20}};
    for (const Row &r : kItems)
        if (r.id == id)
            return getIPsecPolicyList(context, r.item);
    const PmIpsecPolicy &p = ipsecPolicyview;
    const PmIkeP1Info &k = p.keying.ike;
    bool present = false;
    uint32_t slot = ruleOfQuery(context, &present);
    switch (id) {
    case 2894:
    case 2947: return yes(context, fromIdentityPage(context));
    case 2897: return yes(context, ike(p) && k.version == 1);
    case 2921:
    case 2927:
    case 2938: return yes(context, ike(p) && k.version == 2);
    case 2899:
    case 2946: return yes(context, ike(p) && k.auth == PM_AUTH_KERBEROS);
    case 2903:
    case 2906: return yes(context, p.keying.keyingMode == PM_KEYING_MANUAL);
    case 2920: return yes(context, p.keying.keyingMode != PM_KEYING_MANUAL);
    case 2908: return yes(context, ike(p) && k.auth == PM_AUTH_PSK);
    case 2917: return yes(context, ike(p) && k.remoteAuth == PM_AUTH_PSK);
    case 2904: return yes(context, p.encapsulation == 1);
    case 2929: return yes(context, (p.protocols & PM_PROTO_ESP) != 0);
    case 2933: return yes(context, (p.protocols & PM_PROTO_AH) != 0);
    case 2931: return yes(context, (p.protocols & PM_PROTO_AH) == 0);
    case 2945:
    case 2948: return yes(context, present);
    case 2949: return yes(context, checkifIKEv2Supported(slot) == 1 && chkifAddrRngSupported(slot) == 1);
    case 2950: return yes(context, checkifIKEv1Supported(slot) == 1 && chkifSrvPortRngSupported(slot) == 1);
    default: return nullptr;
    }
}

void *ewaFormServe_IPsecPoldetails(EwsContext_s *context, void *values)
{
    bool present = false;
    uint32_t slot = ruleOfQuery(context, &present);
    if (present) {
        PmRule rule;
        PmIpsecPolicy stored;
        // A rule without an IPsec template (a default rule, allow, drop) shows none.
        memset(&ipsecPolicyview, 0, sizeof ipsecPolicyview);
        ipsecPolicyview.type = PM_KIND_FREE;
        if (ruleTemplate(slot, &rule, &stored))
            ipsecPolicyview = stored;
        ipsecConfigInfo.viewedRule = rule;
        Ctr = 0;
        if (rule.addressTemplate >= 0 && rule.addressTemplate < PM_ID_POLICIES &&
            dmGetStruct(cKeyPmIdPolicy, &idPolicyGlbl[0], sizeof idPolicyGlbl[0], (uint32_t)rule.addressTemplate) >= 0)
            Ctr = 1;
    }
    ipsecPolicyview.name[sizeof ipsecPolicyview.name - 1] = 0;
    webuiFormSetText(detailsForm, values, "tmplName", ipsecPolicyview.name);
    webuiFormSetWord(detailsForm, values, "bkpge", present ? 1 : 0);
    webuiFormSetWord(detailsForm, values, "ruleidx", slot);
    webuiFormSetText(detailsForm, values, "ValidateKerberos", validatebutton(context));
    webuiFormSetText(detailsForm, values, "Validate", validatebutton(context));
    webuiFormSetText(detailsForm, values, "MdfyTmpl", modifyButton(context));
    webuiFormSetText(detailsForm, values, "ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetWord(detailsForm, values, "Hide", webuiIpsecShownWizardId(context));
    return nullptr;
}

void *ewaFormSubmit_IPsecPoldetails(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool fromRule = false;
    if (!viewTaken(context, detailsForm, values, &fromRule))
        return reply(context, "/wizard_error.html");
    if (webuiFormReturned(detailsForm, values, "ok")) {
        if (w.wizardMode == 8 || w.wizardMode == 9) {
            if (fromRule)
                return redirect("/ipsec_main.htm");
            backToIdentityMode();
            return reply(context, "/ipsec_idenauth.htm");
        }
        return fromRule ? redirect("/ipsec_main.htm") : reply(context, "/ipsec_tmpl.htm");
    }
    if (webuiFormReturned(detailsForm, values, "ValidateKerberos"))
        return validateKerberos(context, false, fromRule);
    if (webuiFormReturned(detailsForm, values, "Validate"))
        return validateKerberos(context, true, fromRule);
    if (webuiFormReturned(detailsForm, values, "MdfyTmpl"))
        return modifyTemplate(context, values);
    return nullptr;
}

} // extern "C"
