// The address template view "/ipsec_viewId.htm": the address pairs of a template (filled by the
// address template list, or read here for the stored rule its query string names), and
// "Modify Template...", which starts a short wizard on the editor for a stored custom template.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const viewForm = &vorawebForm_IPsecVIdetails;
uint32_t indexID; // the row being written
bool withQuery;
uint32_t viewedSlot; // the rule slot the pairs were read for

const PmIdPolicy *row() { return indexID < Ctr && indexID < PM_ID_POLICIES ? &idPolicyGlbl[indexID] : nullptr; }

char *shown(const char *text)
{
    static char out[PM_ADDRESS_TEXT * 6];
    snprintf(out, sizeof out, "%s", ConvertForHtmlDisplay(text));
    return out;
}

} // namespace

extern "C" {

char *getIpsecIDList(EwsContext_s *, int side, int mode)
{
    static char separator[4];
    const PmIdPolicy *p = row();
    if (mode != 3 || p == nullptr)
        return nullptr;
    const PmIpId &id = side == 1 ? p->local : p->remote;
    if (strcmp(id.second, "0") == 0 || id.kind > PM_ID_NONE)
        return nullptr;
    switch (id.kind) {
    case PM_ID_V4_RANGE:
    case PM_ID_V4_ALL:
    case PM_ID_V6_RANGE:
    case PM_ID_V6_ALL:
    case PM_ID_NONE: return strcpy(separator, " - ");
    case PM_ID_V4_PREFIX:
    case PM_ID_V6_PREFIX: return strcpy(separator, " / ");
    default: return nullptr;
    }
}

void *webuiIpsecAddressViewValue(EwsContext_s *context, uint32_t id)
{
    static char name[256];
    static uint32_t pass;
    const PmIdPolicy *p = row();
    switch (id) {
    case 2956:
        if (ewsContextIteratorN(context, 0) == nullptr)
            pass = 0;
        if (pass >= Ctr || pass >= PM_ID_POLICIES) {
            pass = 0;
            return nullptr;
        }
        indexID = pass++;
        return &pass;
    case 2957: {
        if (p == nullptr)
            return nullptr;
        PmIdPolicy copy = *p;
        copy.name[sizeof copy.name - 1] = 0;
        char text[256] = "";
        if (pmGetIdTemplateNameToDisplay(&copy, text) < 0)
            snprintf(text, sizeof text, "%s", copy.name);
        snprintf(name, sizeof name, "%s", ConvertForHtmlDisplay(text));
        return name;
    }
    case 2958: return p != nullptr ? shown(p->local.first) : nullptr;
    case 2959: return getIpsecIDList(context, 1, 3);
    case 2960: return p != nullptr && strcmp(p->local.second, "0") != 0 ? shown(p->local.second) : nullptr;
    case 2961: return p != nullptr ? shown(p->remote.first) : nullptr;
    case 2962: return getIpsecIDList(context, 2, 3);
    case 2963: return p != nullptr && strcmp(p->remote.second, "0") != 0 ? shown(p->remote.second) : nullptr;
    case 2964: return withQuery && Ctr > 0 && idPolicyGlbl[0].kind == PM_KIND_CUSTOM ? (void *)context : nullptr;
    default: return nullptr;
    }
}

void *ewaFormServe_IPsecVIdetails(EwsContext_s *context, void *values)
{
    bool present = false;
    uint32_t slot = ruleOfQuery(context, &present);
    withQuery = present;
    webuiFormSetWord(viewForm, values, "bkpge", present ? 1 : 0);
    if (present) {
        // The view's copies only: the running wizard's working copy is not the view's.
        PmRule r;
        Ctr = 0;
        viewedSlot = slot;
        if (readRule(slot, &r) && r.addressTemplate >= 0 && r.addressTemplate < PM_ID_POLICIES &&
            dmGetStruct(cKeyPmIdPolicy, &idPolicyGlbl[0], sizeof idPolicyGlbl[0], (uint32_t)r.addressTemplate) >= 0)
            Ctr = 1;
    }
    webuiFormSetText(viewForm, values, "MdfyTmpl", modifyButton(context));
    webuiFormSetText(viewForm, values, "ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetWord(viewForm, values, "Hide", webuiIpsecShownWizardId(context));
    return nullptr;
}

void *ewaFormSubmit_IPsecVIdetails(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool fromRule = false;
    if (!viewTaken(context, viewForm, values, &fromRule))
        return reply(context, "/wizard_error.html");
    if (webuiFormReturned(viewForm, values, "ok"))
        return reply(context, fromRule ? "/ipsec_main.htm" : "/ipsec_addrtmpl.htm");
    // Only a stored custom template shown for a rule is modified.
    const PmIdPolicy &shown = idPolicyGlbl[0];
    int stored = getIndexCofigured(cKeyPmIdPolicy, shown.name);
    if (webuiFormReturned(viewForm, values, "MdfyTmpl") && fromRule && withQuery && Ctr > 0 &&
        shown.kind == PM_KIND_CUSTOM && stored >= 0 && stored != WEBUI_IPSEC_NOT_STORED) {
        if (!webuiWizardStart(context, WEBUI_WIZARD_IPSEC))
            return reply(context, "/wizard_error.html");
        w.addressTemplate = shown;
        w.modifiedRule = viewedSlot;
        w.wizardMode = 1;
        return reply(context, "/ipsec_creaddress.htm");
    }
    return nullptr;
}

} // extern "C"
