// The rule wizard's IPsec template steps: "/ipsec_tmpl.htm" (the stored IPsec templates: choose,
// New, View, Delete, and the fit checks of Next), "/ipsec_creipsec.htm" (name, keying, IKE
// version and predefined IKE settings) and "/ipsec_defview.htm" (the chosen settings' preview).
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

extern "C" {
// Serves and handles the forms that pick a stored IPsec template for a rule or set up a new one.
// Submit functions copy form fields into the shared ipsecConfigInfo and choose the next page by
// their reply; serve and select functions read that working copy back when a page is drawn. Its
// wizardMode steers the branches: 4 builds a new template, 5 works on an existing one. Submits
// must pass hideMatches before they change the working copy. ipsecPolicyview is kept apart from
// it, so viewing a stored template leaves the one being edited alone.
PmIpsecPolicy ipsecPolicyview;
char espEncrKeyIn[65], espEncrKeyOut[65], authKeyIn[129], authKeyOut[129];
// Position of the template list between calls, and also the non-null handle that keeps the listing
// going. It is one shared cursor, so a listing must start with a null handle to begin at slot 0.
uint32_t customIPsecIndexCfgd;
}

namespace {

const VorawebFormRow *const listForm = &vorawebForm_IPsectmplcfg;
const VorawebFormRow *const createForm = &vorawebForm_IPsecTmpCreate;
const VorawebFormRow *const previewForm = &vorawebForm_IPsecIKEDefdetails;
constexpr uint32_t kBackList = 35, kBackCreate = 40, kBackPortRange = 70;
// Choice values shared by serving and submitting: 109 and 112 belong to IPsec_Authtype, 110 and
// 111 to ipsec_IKEVersion. Both directions must use the same numbers or the page shows a different
// choice from the one stored.
constexpr uint32_t kOptionIke = 109, kOptionV2 = 110, kOptionV1 = 111, kOptionManual = 112;

// The predefined IKE settings by list option 1 to 5: the IKEv2 and the IKEv1 template, the name.
struct IkeDefault {
    uint32_t v2, v1;
    int name;
};
// Row order is the list order: option n is row n - 1, so option 3 means 2048 for IKEv2 and 32 for
// IKEv1. The create submit checks for 1 to 5 by literal numbers, so a change in row count needs
// that check changed too.
constexpr IkeDefault kIkeDefaults[] = {
    {512, 8, 4865}, {1024, 16, 4866}, {2048, 32, 4867}, {4096, 64, 4868}, {128, 1, 4869}};

// Gives 0 for a policy without IKE keying, so callers can compare with 1 or 2 without testing the
// keying mode first.
uint32_t ikeVersion(const PmIpsecPolicy &p) { return p.keying.keyingMode == PM_KEYING_IKE ? p.keying.ike.version : 0; }

// The working template prepared for "New...": the predefined IKEv2 setting 128 with empty
// identities and pre-shared keys.
void newTemplate()
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    w.wizardMode = 4;
    w.keyFormat = 0;
    w.spiFormat = 2;
    w.keyingChoice = 0;
    // Loaded before the fields below, which adjust the policy it fills in.
    pmGetDefaultTemplate(&w.policy, 128, PM_FAMILY_IPSEC, 0);
    // 8 is the IKEv1 number of the first predefined row, so the creation page opens with list
    // option 1 selected. If the user keeps that option and IKEv2, Next loads template 512 over
    // this one.
    w.defaultIkeTemplate = 8;
    w.pfsSession = 1;
    PmIkeP1Info &ike = w.policy.keying.ike;
    ike.version = 2;
    ike.localId = {1, 0, {}};
    ike.localPsk.encoding = 1;
    ike.remoteAuth = 1;
    ike.remoteId = {1, 0, {}};
    ike.remotePsk = {1, 0, {}};
}

// The stored template named name into out; false when none is stored under it.
bool storedTemplate(const char *name, PmIpsecPolicy *out)
{
    // The lookup goes by name, and the index is range checked while still signed, so a negative
    // result never reaches the cast.
    int index = getIndexCofigured(cKeyPmIpsecPolicy, name);
    return index >= 0 && index < PM_IPSEC_POLICIES &&
           dmGetStruct(cKeyPmIpsecPolicy, out, sizeof *out, (uint32_t)index) >= 0;
}

// The fit checks of Next: null when the chosen template fits the rule, else the error reply.
void *checkFit(EwsContext_s *context, const PmIpsecPolicy &p)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool transport = p.encapsulation == 0;
    // Raises ipsec_result_flag as well as building the reply, so Next stops on a mismatch even if
    // the reply pointer is null.
    auto failed = [&](uint32_t back) {
        ipsec_result_flag = 1;
        return webuiIpsecErrorBack(context, back);
    };
    // Manual keying is settled entirely in this branch; the IKE version checks further down do not
    // apply to it.
    if (p.keying.keyingMode == PM_KEYING_MANUAL) {
        if (testIpv4(20) != 0)
            return errorBack(context, 6421, kBackList);
        if (testIpv6(20) != 0)
            return errorBack(context, 6420, kBackList);
        // With encapsulation 0 the template's stored peer must equal the remote address of the
        // rule's address template. The comparison is textual, up to the size of the field.
        if (transport && strncmp(p.tunnelPeer, getAddrTmplremoteID(context), sizeof p.tunnelPeer) != 0) {
            clearMessages();
            append("<br />");
            appendNls(context, 5017, ".");
            appendNls(context, 5018, ".");
            return failed(kBackList);
        }
        return nullptr;
    }
    uint32_t version = ikeVersion(p);
    if (version == 2 && transport && p.keying.ike.localId.type == 2 && isAddressTemplateRangeSupported(context)) {
        appendNls(context, 3218, ".<br />");
        return errorBack(context, 3219, kBackList);
    }
    // The conflict lies in the service template's port range, so this refusal leads back to page
    // 70 instead of the template list.
    if (version == 1 && isServiceTemplatePortrangeSupported(context)) {
        clearMessages();
        append("<br />");
        appendNls(context, 3220, ".");
        return errorBack(context, 3221, kBackPortRange);
    }
    if (version == 2 && transport && p.keying.ike.remoteId.type == 2) {
        // Mode 5 takes its address from the Modify getter, the same split tunnelEndsFromAddresses
        // uses. The two places must agree, or the check would compare against another address than
        // the one stored.
        const char *remote = w.wizardMode == 5 ? getAddrModifyTmplremoteID(context) : getAddrTmplremoteID(context);
        if (strncmp(p.keying.ike.remoteId.value, remote, sizeof p.keying.ike.remoteId.value) != 0) {
            clearMessages();
            append("<br />");
            appendNls(context, 5019, ".");
            return failed(kBackList);
        }
    }
    return nullptr;
}

} // namespace

// The address template's remote and local addresses as the template's tunnel end points.
void ipsec::tunnelEndsFromAddresses(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool modify = w.wizardMode == 5;
    // Each address is cut at 45 characters, and snprintf ends the text within the field. Loading a
    // predefined template replaces the whole policy, so this has to run after such a load.
    snprintf(w.policy.tunnelPeer, sizeof w.policy.tunnelPeer, "%.45s",
             modify ? getAddrModifyTmplremoteID(context) : getAddrTmplremoteID(context));
    snprintf(w.policy.tunnelLocal, sizeof w.policy.tunnelLocal, "%.45s",
             modify ? getAddrModifyTmpllocalID(context) : getAddrTmpllocalID(context));
}

extern "C" {

void *ewaFormSelect_ipsecTemplates(EwsContext_s *, VorawebOption *option, void *handle)
{
    // The option only receives pointers to these two, so they must outlive the call; the next call
    // overwrites them.
    static int32_t value;
    static char text[256];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (handle == nullptr)
        customIPsecIndexCfgd = 0;
    while (customIPsecIndexCfgd < PM_IPSEC_POLICIES) {
        // The cursor moves on before the slot is read, so skipping an unnamed slot with continue
        // cannot loop on the same slot.
        uint32_t slot = customIPsecIndexCfgd++;
        PmIpsecPolicy p;
        // An unreadable slot ends the list; the cursor is put at the end so that a further call
        // also returns null.
        if (dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, slot) < 0) {
            customIPsecIndexCfgd = PM_IPSEC_POLICIES;
            return nullptr;
        }
        p.name[sizeof p.name - 1] = 0;
        if (p.name[0] == 0)
            continue;
        snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(p.name));
        // Values are the slot plus one, which keeps 0 free for "nothing chosen": slot 3 is listed
        // as 4. With nothing chosen yet, the entry from slot 0 is preselected.
        value = (int32_t)slot + 1;
        option->value = &value;
        option->text = text;
        option->selected = (uint32_t)value == w.selectedTemplate || (w.selectedTemplate == 0 && value == 1) ? 1 : 0;
        return &customIPsecIndexCfgd;
    }
    return nullptr;
}

void *ewaFormServe_IPsectmplcfg(EwsContext_s *context, void *values)
{
    // Cleared whenever the list is drawn, so a flag raised by an earlier refused Next does not
    // block the next attempt.
    ipsec_result_flag = 0;
    webuiFormSetText(listForm, values, "New", newbutton(context));
    webuiFormSetText(listForm, values, "View", viewbutton(context));
    webuiFormSetText(listForm, values, "Delete", delbutton(context));
    webuiFormSetText(listForm, values, "Back", backbutton(context));
    webuiFormSetText(listForm, values, "Next", nextbutton(context));
    webuiFormSetText(listForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(listForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsectmplcfg(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(listForm, values, name) != 0; };
    // Only the browser that holds the wizard reaches the working copy.
    if (!hideMatches(listForm, values)) {
        // A browser that does not hold the wizard is only sent away; endWizard is not called, so
        // the running wizard goes on for its holder.
        if (pressed("Cancel"))
            return redirect("/ipsec_main.htm");
        return reply(context, "/wizard_error.html");
    }
    CommonWizardInfo.errorBackPage = kBackList;
    w.selectedTemplate = webuiFormWord(listForm, values, "ipsecTemplates");
    clearMessages();
    webuiIpsecForgetKeys();
    // The name, not the option number, finds the template later: View and Next both pass it to
    // storedTemplate.
    copyName(w.selectedTemplateName, webuiFormText(listForm, values, "CfgIdName"));
    // List values start at 1. The signed cast refuses 0 and also words with the top bit set. New,
    // Back and Cancel need no selection and pass.
    if ((pressed("View") || pressed("Delete") || pressed("Next")) && (int32_t)w.selectedTemplate < 1)
        return errorBack(context, 4578, kBackList);
    refresh(context, listForm, values);
    if (pressed("New")) {
        // Tested before newTemplate, so a full table leaves the working policy as it was.
        if (pmIsFull(nullptr, cKeyPmIpsecPolicy) == WEBUI_IPSEC_FULL) {
            webuiIpsecMessage(context, 4579);
            webuiIpsecMessage(context, 5013);
            webuiIpsecMessage(context, 5011);
            return errorBack(context, 5013, kBackList);
        }
        newTemplate();
        return reply(context, "/ipsec_creipsec.htm");
    }
    if (pressed("View")) {
        // Predefined template 4 is loaded first as a fallback; it stays in the view copy when no
        // stored template has the selected name.
        if (pmGetDefaultTemplate(&ipsecPolicyview, 4, PM_FAMILY_IPSEC, 0) >= 0)
            storedTemplate(w.selectedTemplateName, &ipsecPolicyview);
        return reply(context, "/ipsec_view.htm");
    }
    if (pressed("Delete")) {
        w.wizardMode = 5;
        return reply(context, "/ipsec_tmpldel.htm");
    }
    if (pressed("Back"))
        return reply(context, "/ipsec_action.htm");
    if (pressed("Next")) {
        // The stored template is read into a local copy just for the checks; w.policy is not
        // changed by Next.
        PmIpsecPolicy p;
        if (!storedTemplate(w.selectedTemplateName, &p))
            return errorBack(context, 4578, kBackList);
        void *refused = checkFit(context, p);
        // Both tests are needed: checkFit returns null for a fitting template, while the flag
        // marks a refusal whose reply may itself be null.
        if (refused != nullptr || ipsec_result_flag == 1)
            return refused;
        return reply(context, "/ipsec_summary.htm");
    }
    if (pressed("Cancel")) {
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return nullptr;
}

void *ewaFormSelect_ipsec_IKEdefLst(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t row;
    static int32_t value;
    static char text[ZVWEB_NLS_TEXT];
    // A null handle restarts at the first row, any other moves one on; the fifth row is the last,
    // and the call after it returns null.
    row = handle == nullptr ? 0 : row + 1;
    if (row >= sizeof kIkeDefaults / sizeof kIkeDefaults[0])
        return nullptr;
    const IkeDefault &d = kIkeDefaults[row];
    value = (int32_t)row + 1;
    zvwebGetNlsStrBuf(context, d.name, text);
    option->value = &value;
    option->text = text;
    uint32_t chosen = ipsecConfigInfo.defaultIkeTemplate;
    // Either number of a pair selects the row, so the list keeps its option when the IKE version
    // differs: 2048 and 32 both mark option 3.
    option->selected = chosen == d.v2 || chosen == d.v1 ? 1 : 0;
    return &row;
}

void *ewaFormServe_IPsecTmpCreate(EwsContext_s *context, void *values)
{
    static char preview[ZVWEB_NLS_TEXT];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    ipsec_result_flag = 0;
    // In mode 5 the name is not editable, so it is taken again from the selected template each
    // time the page is drawn.
    if (w.wizardMode == 5)
        copyName(w.policy.name, w.selectedTemplateName);
    w.policy.name[sizeof w.policy.name - 1] = 0;
    webuiFormSetText(createForm, values, "IPsecTemplateName", w.policy.name);
    // A keyingChoice above 1 leaves both keying options unset.
    if (w.keyingChoice <= 1)
        webuiFormSetWord(createForm, values, "IPsec_Authtype", w.keyingChoice == 0 ? kOptionIke : kOptionManual);
    // A policy without IKE keying has version 0 here and therefore shows IKEv2 as the choice.
    webuiFormSetWord(createForm, values, "ipsec_IKEVersion", ikeVersion(w.policy) == 1 ? kOptionV1 : kOptionV2);
    webuiFormSetText(createForm, values, "IKEPreview", zvwebGetNlsStrBuf(context, 4864, preview));
    webuiFormSetText(createForm, values, "Next", nextbutton(context));
    webuiFormSetText(createForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(createForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsecTmpCreate(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(createForm, values, name) != 0; };
    CommonWizardInfo.errorBackPage = kBackCreate;
    clearMessages();
    setLastConfigIP(context);
    if (!hideMatches(createForm, values))
        return reply(context, "/wizard_error.html");
    uint32_t keying = webuiFormWord(createForm, values, "IPsec_Authtype");
    if (keying == kOptionIke) {
        w.keyingChoice = 0;
        // Defaults are loaded only when the keying kind really changes, so returning to this page
        // with IKE still chosen keeps the settings already made.
        if (w.policy.keying.keyingMode != PM_KEYING_IKE) {
            pmGetDefaultTemplate(&w.policy, 128, PM_FAMILY_IPSEC, 0);
            w.defaultIkeTemplate = 128;
        }
    } else if (keying == kOptionManual) {
        w.keyingChoice = 1;
        if (w.policy.keying.keyingMode != PM_KEYING_MANUAL) {
            char name[WEBUI_IPSEC_NAME];
            // The load fills the whole policy, so the name is saved before it and put back
            // afterwards.
            copyName(name, w.policy.name);
            pmGetDefaultTemplate(&w.policy, 2, PM_FAMILY_IPSEC, 0);
            copyName(w.policy.name, name);
        }
        w.policy.keying.keyingMode = PM_KEYING_MANUAL;
    } else {
        w.policy.keying.keyingMode = PM_KEYING_NONE;
    }
    bool next = pressed("Next"), preview = pressed("IKEPreview");
    if (next || preview) {
        if (w.keyingChoice == 0) {
            // Any value other than 110, including a missing one, counts as IKEv1.
            uint32_t version = webuiFormWord(createForm, values, "ipsec_IKEVersion") == kOptionV2 ? 2 : 1;
            uint32_t option = webuiFormWord(createForm, values, "ipsec_IKEdefLst");
            if (option >= 1 && option <= 5) {
                uint32_t number = version == 2 ? kIkeDefaults[option - 1].v2 : kIkeDefaults[option - 1].v1;
                // Loading into a scratch copy means a failed load leaves the working policy and
                // its template number untouched. Success replaces the whole policy, which is why
                // tunnel ends, type and name are all set after this point.
                PmIpsecPolicy loaded;
                memset(&loaded, 0, sizeof loaded);
                if (pmGetDefaultTemplate(&loaded, number, PM_FAMILY_IPSEC, 0) >= 0) {
                    w.defaultIkeTemplate = number;
                    w.policy = loaded;
                }
            }
            // Applied even when no predefined option was chosen, so a change of version alone
            // still takes effect.
            if (w.policy.keying.keyingMode == PM_KEYING_IKE)
                w.policy.keying.ike.version = version;
        }
        tunnelEndsFromAddresses(context);
    }
    w.policy.type = PM_KIND_CUSTOM;
    // The length is measured on the raw form text, because the fixed-size policy name could no
    // longer show that the input was longer.
    const char *typed = webuiFormText(createForm, values, "IPsecTemplateName");
    // A name past 79 characters is refused, not cut.
    bool typedTooLong = w.wizardMode == 4 && typed != nullptr && strlen(typed) > WEBUI_IPSEC_NAME - 1;
    copyName(w.policy.name, w.wizardMode == 4 ? typed : w.selectedTemplateName);
    if (preview) {
        refresh(context, createForm, values);
        return reply(context, "/ipsec_defview.htm");
    }
    if (next) {
        // Only a new template has its name checked, and the chain reports just the first problem:
        // empty, then too long or invalid, then already in use.
        if (w.wizardMode == 4) {
            if (w.policy.name[0] == 0) {
                webuiIpsecMessage(context, 4612);
            } else if (typedTooLong || validatePmName(w.policy.name) != 0) {
                webuiIpsecMessage(context, 4585);
                webuiIpsecMessage(context, 4586);
            } else if (pmUniqueNameTest(cKeyPmIpsecPolicy, 6, w.policy.name, PM_KIND_CUSTOM, nullptr) != 0) {
                webuiIpsecMessage(context, 4695);
            }
        }
        // Addresses are tested for manual keying only, and only once the name has passed. An empty
        // ipsec_result_buf means no message so far, which relies on clearMessages having run at
        // the start of this submit.
        if (w.keyingChoice == 1 && ipsec_result_buf[0] == 0) {
            bool modify = w.wizardMode == 5;
            if ((modify ? ValSelAdrModify(20) : testIpv4(20)) != 0) {
                webuiIpsecMessage(context, 6421);
                return errorBack(context, 369, kBackCreate);
            }
            if ((modify ? ValSelAdrModifyv6(20) : testIpv6(20)) != 0) {
                webuiIpsecMessage(context, 6420);
                return errorBack(context, 368, kBackCreate);
            }
        }
        if (ipsec_result_buf[0] != 0)
            return webuiIpsecErrorBack(context, kBackCreate);
        refresh(context, createForm, values);
        // The keying mode picks the next step: IKE goes on to identities and authentication,
        // manual keying to the protocol page. With no keying mode set there is no page to go to
        // and the result is null.
        if (w.policy.keying.keyingMode == PM_KEYING_IKE)
            return reply(context, "/ipsec_idenauth.htm");
        if (w.policy.keying.keyingMode == PM_KEYING_MANUAL)
            return reply(context, "/ipsec_proto.htm");
        return nullptr;
    }
    if (pressed("Cancel")) {
        refresh(context, createForm, values);
        // A new template came from the template list, so Cancel returns there with the wizard
        // still running. Modify starts directly on the creation page, so in mode 5 Cancel ends the
        // wizard.
        if (w.wizardMode != 5)
            return reply(context, "/ipsec_tmpl.htm");
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return nullptr;
}

void *ewaFormServe_IPsecIKEDefdetails(EwsContext_s *context, void *values)
{
    webuiFormSetText(previewForm, values, "ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetWord(previewForm, values, "Hide", webuiIpsecShownWizardId(context));
    return nullptr;
}

void *ewaFormSubmit_IPsecIKEDefdetails(EwsContext_s *context, void *values)
{
    if (!hideMatches(previewForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, previewForm, values);
    // Nothing is copied back from the preview: the settings are already in the working policy, and
    // the creation page draws itself from there.
    if (webuiFormReturned(previewForm, values, "ok"))
        return reply(context, "/ipsec_creipsec.htm");
    return nullptr;
}

} // extern "C"
