// The rule wizard's template lists: "/ipsec_addrtmpl.htm" (address templates),
// "/ipsec_sertmpl.htm" (service templates), their option lists, and "/ipsec_tmpldel.htm",
// which deletes a stored template of any of the three lists.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "pmPolicyEdit.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const addrForm = &vorawebForm_IPsecAddrtmpl;
const VorawebFormRow *const srvForm = &vorawebForm_IPsecSrvtmpl;
const VorawebFormRow *const delForm = &vorawebForm_ipsecTmplDelForm;
constexpr uint32_t kBackAddress = 33, kBackService = 34, kBackIpsec = 35;

void *tableFull(EwsContext_s *context, int second, uint32_t back)
{
    webuiIpsecMessage(context, 4579);
    webuiIpsecMessage(context, second);
    webuiIpsecMessage(context, 5011);
    return webuiIpsecErrorBack(context, back);
}

void *error(EwsContext_s *context, int id, uint32_t back)
{
    webuiIpsecMessage(context, id);
    return webuiIpsecErrorBack(context, back);
}

// The first free triple of the wizard's rules, 10 when none is free.
uint32_t usedRules()
{
    for (uint32_t i = 0; i < WEBUI_IPSEC_USER_RULES; i++)
        if (ipsecConfigInfo.ruleSnapshot[i].address == PM_INDEX_NONE)
            return i;
    return WEBUI_IPSEC_USER_RULES;
}

// The option producer of the two template lists: the predefined templates of the kind by their
// localised names, then the stored custom entries by name.
void *templateList(EwsContext_s *, VorawebOption *option, void *handle, uint32_t key, int kind, uint32_t selected)
{
    static uint32_t counter, predefinedBit;
    static int32_t value;
    static char text[256];
    uint32_t entries = key == cKeyPmIdPolicy ? PM_ID_POLICIES : PM_SERVICE_POLICIES;
    uint32_t mask = pmGetNonEmptyPreDefinedTemplates(kind, 0);
    int predefined = pmGetNumPreDefinedTemplates(mask, kind, 0);
    if (predefined < 0)
        predefined = 0;
    if (handle == nullptr) {
        counter = 1;
        predefinedBit = 0;
    } else {
        counter++;
    }
    if (counter <= (uint32_t)predefined) {
        predefinedBit = pmGetNextPreDefinedTemplate(mask, predefinedBit, kind, 0);
        int id = pmGetTemplateName(predefinedBit, kind, 0, 0);
        if (predefinedBit == 0 || id < 0)
            return nullptr;
        // The policy's own names of its templates.
        char name[ZVWEB_NLS_TEXT] = "";
        if (pmGetTemplateNameText(predefinedBit, kind, 0, 0, name, sizeof name) != 0)
            snprintf(name, sizeof name, "%d", id);
        snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(name));
    } else {
        // Stored entries: entry counter - predefined - 1 onwards, skipping those not custom.
        for (;;) {
            uint32_t entry = counter - (uint32_t)predefined - 1;
            if (entry >= entries)
                return nullptr;
            char name[WEBUI_IPSEC_NAME] = "";
            uint32_t kindWord = PM_KIND_FREE;
            if (key == cKeyPmIdPolicy) {
                PmIdPolicy p;
                if (dmGetStruct(key, &p, sizeof p, entry) < 0)
                    return nullptr;
                kindWord = p.kind;
                copyName(name, p.name);
            } else {
                PmServicePolicy p;
                if (dmGetStruct(key, &p, sizeof p, entry) < 0)
                    return nullptr;
                kindWord = p.kind;
                copyName(name, p.name);
            }
            if (kindWord == PM_KIND_CUSTOM) {
                snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(name));
                break;
            }
            counter++;
        }
    }
    value = (int32_t)counter;
    option->value = &value;
    option->text = text;
    option->selected = counter == selected ? 1 : 0;
    return &counter;
}

// The stored index and the pairs of the chosen address template (pairs 0: a custom one).
struct Chosen {
    uint32_t number;
    int pairs;
    const char *name;
};

Chosen chosenAddress()
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    uint32_t number = getTemplateTypeFromIndex(w.selectedAddressTemplate, PM_FAMILY_ADDRESS);
    if (number == PM_KIND_CUSTOM)
        return {number, 0, w.addressTemplate.name};
    return {number, pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS),
            getEnglishPolicyName(cKeyPmIdPolicy, number, PM_FAMILY_ADDRESS)};
}

// The buttons, the chosen row and the wizard id of a template list page.
void serveList(EwsContext_s *context, const VorawebFormRow *form, void *values, const char *list, uint32_t selected)
{
    static char add[ZVWEB_NLS_TEXT + 4];
    ipsec_result_flag = 0;
    char newText[ZVWEB_NLS_TEXT];
    snprintf(add, sizeof add, "%s...", zvwebGetNlsStrBuf(context, 4446, newText));
    webuiFormSetText(form, values, "New", add);
    webuiFormSetText(form, values, "View", viewbutton(context));
    webuiFormSetText(form, values, "Delete", DeleteButton(context));
    webuiFormSetText(form, values, "Next", nextbutton(context));
    webuiFormSetText(form, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(form, values, list, selected);
    webuiFormSetWord(form, values, "Hide", CommonWizardInfo.wizardId);
}

} // namespace

extern "C" {

void *ewaFormSelect_addrlist(EwsContext_s *context, VorawebOption *option, void *handle)
{
    return templateList(context, option, handle, cKeyPmIdPolicy, PM_FAMILY_ADDRESS,
                        ipsecConfigInfo.selectedAddressTemplate);
}

void *ewaFormSelect_ServiceTemplates(EwsContext_s *context, VorawebOption *option, void *handle)
{
    return templateList(context, option, handle, cKeyPmServiceTemplate, PM_FAMILY_SERVICE,
                        ipsecConfigInfo.selectedServiceTemplate);
}

void *ewaFormServe_IPsecAddrtmpl(EwsContext_s *context, void *values)
{
    serveList(context, addrForm, values, "addrlist", ipsecConfigInfo.selectedAddressTemplate);
    return nullptr;
}

void *ewaFormSubmit_IPsecAddrtmpl(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(addrForm, values, name) != 0; };
    // Only the browser that holds the wizard reaches the working copy.
    if (!hideMatches(addrForm, values))
        return reply(context, "/wizard_error.html");
    CommonWizardInfo.errorBackPage = kBackAddress;
    w.selectedAddressTemplate = webuiFormWord(addrForm, values, "addrlist");
    clearMessages();
    copyName(w.addressTemplateName, webuiFormText(addrForm, values, "CfgIdName"));
    copyName(w.addressTemplate.name, w.addressTemplateName);
    if ((pressed("View") || pressed("Delete") || pressed("Next")) && (int32_t)w.selectedAddressTemplate < 1)
        return error(context, 4578, kBackAddress);
    bool matches = hideMatches(addrForm, values);
    void *answer = nullptr;
    if (pressed("New")) {
        w.wizardMode = 0;
        if (pmIsFull(nullptr, cKeyPmIdPolicy) == WEBUI_IPSEC_FULL)
            return tableFull(context, 4580, kBackAddress);
        w.selectedAddressTemplate = 1;
        pmGetDefaultTemplate(&w.addressTemplate, 64, PM_FAMILY_ADDRESS, 0);
        if (matches && refresh(context, addrForm, values))
            answer = reply(context, "/ipsec_creaddress.htm");
    }
    if (pressed("View")) {
        if (matches)
            refresh(context, addrForm, values);
        w.wizardMode = 1;
        uint32_t mask = pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_ADDRESS, 0);
        int predefined = pmGetNumPreDefinedTemplates(mask, PM_FAMILY_ADDRESS, 0);
        if ((int32_t)w.selectedAddressTemplate > predefined) {
            int index = getIndexCofigured(cKeyPmIdPolicy, w.addressTemplateName);
            Ctr = index >= 0 && index < PM_ID_POLICIES &&
                          dmGetStruct(cKeyPmIdPolicy, &idPolicyGlbl[0], sizeof idPolicyGlbl[0], (uint32_t)index) >= 0
                      ? 1
                      : 0;
        } else {
            uint32_t number = getCurrentPdTempType(w.selectedAddressTemplate, PM_FAMILY_ADDRESS, 0);
            if (number == 0)
                return error(context, 4578, kBackAddress);
            w.addressTemplate.kind = number;
            int pairs = pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS);
            Ctr = 0;
            for (int i = 0; i < pairs && i < PM_ID_POLICIES; i++)
                if (pmGetDefaultTemplate(&idPolicyGlbl[Ctr], number, PM_FAMILY_ADDRESS, i) >= 0)
                    Ctr++;
        }
        answer = reply(context, "/ipsec_viewId.htm");
    }
    if (pressed("Delete")) {
        w.wizardMode = 1;
        if (matches && refresh(context, addrForm, values))
            answer = reply(context, "/ipsec_tmpldel.htm");
    }
    if (pressed("Next")) {
        uint32_t used = usedRules();
        Chosen c = chosenAddress();
        if (c.pairs < 0)
            return error(context, 4578, kBackAddress);
        if (getIndexCofigured(cKeyPmIdPolicy, c.name) == WEBUI_IPSEC_NOT_STORED) {
            int free = pmIsFull(nullptr, cKeyPmIdPolicy);
            if (free == WEBUI_IPSEC_FULL || free < 0 || c.pairs + free > PM_ID_POLICIES)
                return tableFull(context, 4580, kBackAddress);
        }
        // A custom template makes one rule too: it needs a free rule slot.
        uint32_t rules = c.pairs > 0 ? (uint32_t)c.pairs : 1;
        if (rules + used > WEBUI_IPSEC_USER_RULES || rules + w.ruleCount > PM_RULES)
            return error(context, 4576, kBackAddress);
        if (matches && refresh(context, addrForm, values))
            answer = reply(context, "/ipsec_sertmpl.htm");
    }
    if (pressed("Cancel")) {
        w.wizardMode = 10;
        if (matches) {
            endWizard(context);
            answer = redirect("/ipsec_main.htm");
        }
    }
    return answer;
}

void *ewaFormServe_IPsecSrvtmpl(EwsContext_s *context, void *values)
{
    webuiFormSetText(srvForm, values, "Back", backbutton(context));
    serveList(context, srvForm, values, "ServiceTemplates", ipsecConfigInfo.selectedServiceTemplate);
    return nullptr;
}

void *ewaFormSubmit_IPsecSrvtmpl(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(srvForm, values, name) != 0; };
    // Only the browser that holds the wizard reaches the working copy.
    if (!hideMatches(srvForm, values))
        return reply(context, "/wizard_error.html");
    CommonWizardInfo.errorBackPage = kBackService;
    w.selectedServiceTemplate = webuiFormWord(srvForm, values, "ServiceTemplates");
    clearMessages();
    w.serviceTemplateName[0] = 0;
    if (webuiFormReturned(srvForm, values, "SvrTmpName"))
        copyName(w.serviceTemplateName, webuiFormText(srvForm, values, "SvrTmpName"));
    if ((pressed("View") || pressed("Delete") || pressed("Next")) && (int32_t)w.selectedServiceTemplate < 1)
        return error(context, 4578, kBackService);
    bool matches = hideMatches(srvForm, values);
    if (pressed("New")) {
        w.serviceTemplateName[0] = 0;
        if (pmIsFull(nullptr, cKeyPmServiceTemplate) == WEBUI_IPSEC_FULL)
            return tableFull(context, 4581, kBackService);
        w.selectedServiceTemplate = 1;
        if (matches)
            refresh(context, srvForm, values);
        w.wizardMode = 2;
        Counter = 0;
        return reply(context, "/ipsec_cresrv.htm");
    }
    if (pressed("View")) {
        if (matches) {
            w.wizardMode = 3;
            refresh(context, srvForm, values);
        }
        for (int32_t &s : w.serviceTemplate.services)
            s = PM_INDEX_NONE;
        int index = getIndexCofigured(cKeyPmServiceTemplate, w.serviceTemplateName);
        if (index == WEBUI_IPSEC_NOT_STORED || index < 0 || index >= PM_SERVICE_POLICIES) {
            uint32_t number = getCurrentPdTempType(w.selectedServiceTemplate, PM_FAMILY_SERVICE, 0);
            if (number == 0)
                return error(context, 4578, kBackService);
            if (pmGetDefaultTemplate(&w.serviceTemplate, number, PM_FAMILY_SERVICE, 0) < 0)
                return nullptr;
            w.serviceTemplate.kind = number;
        } else if (dmGetStruct(cKeyPmServiceTemplate, &w.serviceTemplate, sizeof w.serviceTemplate, (uint32_t)index) <
                   0) {
            return nullptr;
        }
        return reply(context, "/ipsec_SrvTempview.htm");
    }
    if (pressed("Delete")) {
        if (matches) {
            w.wizardMode = 3;
            refresh(context, srvForm, values);
        }
        return reply(context, "/ipsec_tmpldel.htm");
    }
    if (pressed("Back")) {
        if (matches)
            refresh(context, srvForm, values);
        return reply(context, "/ipsec_addrtmpl.htm");
    }
    if (pressed("Next")) {
        if (matches)
            refresh(context, srvForm, values);
        int stored = getIndexCofigured(cKeyPmServiceTemplate, w.serviceTemplateName);
        int free = pmIsFull(nullptr, cKeyPmServiceTemplate);
        if (stored == WEBUI_IPSEC_NOT_STORED && (free > 9 || free < 0))
            return tableFull(context, 4581, kBackService);
        uint32_t number = getTemplateTypeFromIndex(w.selectedServiceTemplate, PM_FAMILY_SERVICE);
        const char *name = number == PM_KIND_CUSTOM
                               ? w.serviceTemplateName
                               : getEnglishPolicyName(cKeyPmServiceTemplate, number, PM_FAMILY_SERVICE);
        if (getIndexCofigured(cKeyPmServiceTemplate, name) == WEBUI_IPSEC_NOT_STORED) {
            int services = pmIsFull(nullptr, cKeyPmIpsecService);
            int needed = number == PM_KIND_CUSTOM ? 0 : pmGetNumServicesByTemplate(number);
            if (services == WEBUI_IPSEC_FULL || services < 0 || needed + services >= 65) {
                char first[ZVWEB_NLS_TEXT];
                size_t used = strnlen(ipsec_result_buf, sizeof ipsec_result_buf);
                snprintf(ipsec_result_buf + used, sizeof ipsec_result_buf - used, "%s",
                         zvwebGetNlsStrBuf(context, 4984, first));
                return error(context, 4985, kBackService);
            }
        }
        if (number == 2048) {
            uint32_t *action = webuiIpsecActionOfSlot(w.ruleCount);
            if (action != nullptr && *action < PM_ACTION_ALLOW)
                *action = PM_ACTION_ALLOW;
        }
        return reply(context, "/ipsec_action.htm");
    }
    if (pressed("Cancel")) {
        if (matches) {
            w.wizardMode = 10;
            endWizard(context);
        }
        return redirect("/ipsec_main.htm");
    }
    return nullptr;
}

void *ewaFormServe_ipsecTmplDelForm(EwsContext_s *context, void *values)
{
    ipsec_result_flag = 0;
    webuiFormSetText(delForm, values, "yes", yesButton(context));
    webuiFormSetText(delForm, values, "no", noButton(context));
    webuiFormSetWord(delForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_ipsecTmplDelForm(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    clearMessages();
    if (!refresh(context, delForm, values))
        return reply(context, "/wizard_error.html");
    if (webuiFormReturned(delForm, values, "yes")) {
        void *session = openSession();
        uint32_t key = 0, back = 0;
        const char *name = nullptr;
        uint32_t column = 0;
        switch (w.wizardMode) {
        case 3: key = cKeyPmServiceTemplate, back = kBackService, name = w.serviceTemplateName, column = 1; break;
        case 5: key = cKeyPmIpsecPolicy, back = kBackIpsec, name = w.selectedTemplateName, column = 2; break;
        case 1: key = cKeyPmIdPolicy, back = kBackAddress, name = w.addressTemplateName, column = 0; break;
        default: break;
        }
        if (session != nullptr && key != 0) {
            CommonWizardInfo.errorBackPage = back;
            int failure = key == cKeyPmIpsecPolicy ? 6236 : 3108;
            int index = getIndexCofigured(key, name);
            if (index >= 0 && index != WEBUI_IPSEC_NOT_STORED &&
                pmDelCachedTemplate(index, column) == WEBUI_IPSEC_IN_USE) {
                tmAbort(session);
                webuiIpsecMessage(context, 4582);
                return error(context, 4583, back);
            }
            int result = pmDeleteTemplate(key, session, name);
            if (result == WEBUI_IPSEC_IN_USE) {
                tmAbort(session);
                webuiIpsecMessage(context, 4582);
                return error(context, 4583, back);
            }
            if (result != 0) {
                tmAbort(session);
                return error(context, failure, back);
            }
            if (!commit(session))
                return error(context, failure, back);
        } else if (session != nullptr) {
            commit(session);
        }
    } else if (!webuiFormReturned(delForm, values, "no")) {
        return nullptr;
    }
    taskDelay(15);
    switch (w.wizardMode) {
    case 3: return reply(context, "/ipsec_sertmpl.htm");
    case 5: return reply(context, "/ipsec_tmpl.htm");
    case 1: return reply(context, "/ipsec_addrtmpl.htm");
    default: return nullptr;
    }
}

} // extern "C"
