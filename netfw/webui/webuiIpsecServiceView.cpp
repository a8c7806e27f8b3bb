// The service template view "/ipsec_SrvTempview.htm" (the services of the template the list's
// View chose, or of the stored rule a query "1" to "10" names; "Modify Template..." starts a
// wizard of its own on the editor for a stored custom template) and the custom services page
// "/ipsec_srvdetails.htm", which lists the administrator's services in the same rows.
// Serving a view changes only its own copies, never the running wizard's working copy.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "pmPolicyEdit.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const viewForm = &vorawebForm_IPsecSrvTmpdetails;
const VorawebFormRow *const servicesForm = &vorawebForm_IPsecsrvdetails;

struct ViewRow {
    char name[80];
    char protocol[7];
    char direction[15];
    char local[16];
    char remote[18];
};
ViewRow templateView[PM_REG_SERVICES];
uint32_t templIndexCounter;

// The template shown and the rule slot it was read for (0: not for a rule).
PmServicePolicy viewed;
uint32_t viewedSlot;

// The view's protocol column: the numbers the view names, empty for the others.
const char *protocolText(uint32_t protocol)
{
    switch (protocol) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 17:
    case 58: return protocol == 6 ? "TCP" : getProtocolType(protocol);
    default: return "";
    }
}

void addRow(EwsContext_s *context, const PmService &s)
{
    if (s.name[0] == 0 || templIndexCounter >= PM_REG_SERVICES)
        return;
    ViewRow &r = templateView[templIndexCounter++];
    snprintf(r.name, sizeof r.name, "%.79s", s.name);
    snprintf(r.protocol, sizeof r.protocol, "%s", protocolText(s.protocol));
    snprintf(r.direction, sizeof r.direction, "%s", getServiceType(context, &s));
    snprintf(r.local, sizeof r.local, "%s", getServicePortDetails(context, s.localLow, s.localHigh, s.localKind));
    snprintf(r.remote, sizeof r.remote, "%.14s",
             getServicePortDetails(context, s.remoteLow, s.remoteHigh, s.remoteKind));
}

// The rows of a template: every registered service for template 1 (all services), else the
// services its indices name in the table the indices point into.
void fillRows(EwsContext_s *context, const PmServicePolicy &t, uint32_t table)
{
    templIndexCounter = 0;
    PmService s;
    if (t.kind == 1) {
        for (uint32_t i = 0; i < PM_REG_SERVICES; i++)
            if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, i) >= 0)
                addRow(context, s);
        return;
    }
    uint32_t entries = table == mirlKeyPmRegService ? PM_REG_SERVICES : PM_TABLE_SERVICES;
    for (int32_t index : t.services)
        if (index >= 0 && (uint32_t)index < entries && dmGetStruct(table, &s, sizeof s, (uint32_t)index) >= 0)
            addRow(context, s);
}

bool storedCustom(const PmServicePolicy &t)
{
    int index = getIndexCofigured(cKeyPmServiceTemplate, t.name);
    return t.kind == PM_KIND_CUSTOM && index >= 0 && index < PM_SERVICE_POLICIES;
}

} // namespace

extern "C" {

char *getIPsecTmpList(EwsContext_s *context, int column)
{
    static char out[256];
    uint32_t *pass = (uint32_t *)ewsContextIteratorN(context, 0);
    uint32_t n = pass != nullptr && *pass > 0 ? *pass - 1 : 0;
    const char *text = "";
    if (n < templIndexCounter && n < PM_REG_SERVICES) {
        const ViewRow &r = templateView[n];
        switch (column) {
        case 2: text = r.name; break;
        case 3: text = r.protocol; break;
        case 4: text = r.direction; break;
        case 6: text = r.local; break;
        case 7: text = r.remote; break;
        default: break;
        }
    }
    if (text[0] == 0)
        return strcpy(out, "&nbsp;");
    snprintf(out, sizeof out, "%s", ConvertForHtmlDisplay(text));
    return out;
}

uint32_t getViewCount(void) { return serv_list_counter; }

void *webuiIpsecServiceViewValue(EwsContext_s *context, uint32_t id)
{
    static char name[256];
    static uint32_t pass;
    switch (id) {
    case 1880:
        viewed.name[sizeof viewed.name - 1] = 0;
        snprintf(name, sizeof name, "%s", ConvertForHtmlDisplay(viewed.name));
        return name;
    case 1881: return nullptr;
    case 1882:
    case 2850: {
        uint32_t *last = (uint32_t *)ewsContextIteratorN(context, 0);
        pass = last != nullptr ? *last : 0;
        uint32_t rows = id == 1882 ? templIndexCounter : getViewCount();
        if (pass >= rows || pass >= PM_REG_SERVICES)
            return nullptr;
        pass++;
        return &pass;
    }
    case 1883: return getIPsecTmpList(context, 2);
    case 1884: return getIPsecTmpList(context, 3);
    case 1885: return getIPsecTmpList(context, 4);
    case 1886: return getIPsecTmpList(context, 6);
    case 1887: return getIPsecTmpList(context, 7);
    case 1888: return viewedSlot != 0 && storedCustom(viewed) ? (void *)context : nullptr;
    default: return nullptr;
    }
}

void *ewaFormServe_IPsecSrvTmpdetails(EwsContext_s *context, void *values)
{
    const IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool present = false;
    uint32_t slot = ruleOfQuery(context, &present);
    uint32_t table = cKeyPmIpsecService;
    if (present) {
        PmRule rule;
        memset(&viewed, 0, sizeof viewed);
        viewed.kind = PM_KIND_FREE;
        for (int32_t &s : viewed.services)
            s = PM_INDEX_NONE;
        if (readRule(slot, &rule) && rule.serviceTemplate >= 0 && rule.serviceTemplate < PM_SERVICE_POLICIES)
            dmGetStruct(cKeyPmServiceTemplate, &viewed, sizeof viewed, (uint32_t)rule.serviceTemplate);
        viewedSlot = slot;
    } else {
        // The template the list's View put into the working copy: a stored custom one names
        // entries of the IPsec service table, a predefined one (its number as kind) registered
        // services.
        viewed = w.serviceTemplate;
        if (viewed.kind != PM_KIND_CUSTOM)
            table = mirlKeyPmRegService;
        viewedSlot = 0;
    }
    fillRows(context, viewed, table);
    webuiFormSetWord(viewForm, values, "bkpge", present ? 1 : 0);
    webuiFormSetText(viewForm, values, "MdfyTmpl", modifyButton(context));
    webuiFormSetText(viewForm, values, "ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetWord(viewForm, values, "Hide", webuiIpsecShownWizardId(context));
    return nullptr;
}

void *ewaFormSubmit_IPsecSrvTmpdetails(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    bool fromRule = false;
    if (!viewTaken(context, viewForm, values, &fromRule))
        return reply(context, "/wizard_error.html");
    if (webuiFormReturned(viewForm, values, "ok"))
        return reply(context, fromRule ? "/ipsec_main.htm" : "/ipsec_sertmpl.htm");
    // Only a stored custom template shown for a rule is modified.
    if (webuiFormReturned(viewForm, values, "MdfyTmpl") && fromRule && viewedSlot != 0 && storedCustom(viewed)) {
        if (!webuiWizardStart(context, WEBUI_WIZARD_IPSEC))
            return reply(context, "/wizard_error.html");
        w.wizardMode = 3;
        w.serviceTemplate = viewed;
        copyName(w.serviceTemplateName, viewed.name);
        w.modifiedRule = viewedSlot;
        Counter = 0;
        return reply(context, "/ipsec_cresrv.htm");
    }
    return nullptr;
}

void *ewaFormServe_IPsecsrvdetails(EwsContext_s *context, void *values)
{
    templIndexCounter = 0;
    for (uint32_t i = 0; i < serv_list_counter && i < PM_REG_SERVICES; i++)
        addRow(context, allCustomServices[i]);
    webuiFormSetText(servicesForm, values, "ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetWord(servicesForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsecsrvdetails(EwsContext_s *context, void *values)
{
    if (!hideMatches(servicesForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, servicesForm, values);
    if (webuiFormReturned(servicesForm, values, "ok"))
        return reply(context, "/ipsec_cresrv.htm");
    return nullptr;
}

} // extern "C"
