// The service template editor "/ipsec_cresrv.htm" (a custom template's name and services,
// stored with its services put into the IPsec service table) and the service selection
// "/ipsec_selcustsrv.htm" (the custom services first, then the others), with their rows.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const editorForm = &vorawebForm_ServTemplCreate;
const VorawebFormRow *const selectForm = &vorawebForm_SelectCustServ;
constexpr uint32_t kBackEditor = 37;
constexpr uint32_t kCustomBoxes = 4, kOtherBoxes = 8, kRows = 16;
const char *const kBoxes[] = {"rowOne", "rowTwo", "rowThree", "rowFour", "rowFive", "rowSix", "rowSeven", "rowEight"};

uint32_t tdcounter;
uint32_t rowCount;

bool custom(const PmService &s) { return s.source == PM_SOURCE_ADMIN || s.source == PM_SOURCE_DEVICE_MGMT; }

void *fail(EwsContext_s *context, void *session)
{
    if (session != nullptr)
        tmAbort(session);
    return webuiIpsecErrorBack(context, kBackEditor);
}

// The editor's Ok: the template of the chosen services stored.
void *storeTemplate(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    int free = pmIsFull(nullptr, cKeyPmIpsecService);
    maxRegisteredSrvRows = free == WEBUI_IPSEC_FULL ? PM_TABLE_SERVICES : (uint32_t)(free < 0 ? 0 : free);
    void *session = openSession();
    if (session == nullptr)
        return nullptr;
    PmServicePolicy record;
    memset(&record, 0, sizeof record);
    record.useMark = PM_TEMPLATE_USED;
    record.kind = PM_KIND_CUSTOM;
    copyName(record.name, w.wizardMode == 3 ? w.serviceTemplate.name : w.serviceTemplateName);
    for (int32_t &s : record.services)
        s = PM_INDEX_NONE;
    bool failed = false;
    uint32_t chosen = Counter > 0 ? (uint32_t)Counter : 0;
    if (maxRegisteredSrvRows <= PM_TABLE_SERVICES && maxRegisteredSrvRows + chosen > PM_TABLE_SERVICES) {
        webuiIpsecMessage(context, 4601);
        webuiIpsecMessage(context, 4602);
        failed = true;
    }
    for (uint32_t i = 0; !failed && i < chosen && i < PM_REG_SERVICES; i++) {
        const PmService &s = selectedServiceList[i].service;
        if (s.name[0] == 0)
            continue;
        if (pmAddOneIpsecService(session, &s) != 0 ||
            pmAddOneServiceToTemplate(session, &record, &s, cKeyPmIpsecService) == WEBUI_IPSEC_FULL) {
            webuiIpsecMessage(context, 4601);
            webuiIpsecMessage(context, 4602);
            failed = true;
        }
    }
    bool noName = false;
    if (!failed && validatePmServicePolicy(cKeyPmServiceTemplate, &record) != 0) {
        uint32_t bits = (uint32_t)errnoGet() & ~0x5000000u;
        noName = (bits & 0x8) != 0;
        if (noName)
            webuiIpsecMessage(context, 4595);
        if ((bits & 0x10) != 0) {
            webuiIpsecMessage(context, 4585);
            webuiIpsecMessage(context, 4586);
        }
        if ((bits & 0x80) != 0)
            webuiIpsecMessage(context, 4597);
        if ((bits & 0x9a) == 0)
            webuiIpsecMessage(context, 6236);
        failed = true;
    }
    if (!failed && w.wizardMode == 2 &&
        pmUniqueNameTest(cKeyPmServiceTemplate, 11, record.name, PM_KIND_CUSTOM, session) != 0) {
        webuiIpsecMessage(context, 4695);
        failed = true;
    }
    if (failed)
        return fail(context, session);
    int index = w.wizardMode == 3 ? getIndexCofigured(cKeyPmServiceTemplate, w.serviceTemplate.name)
                                  : pmIsFull(session, cKeyPmServiceTemplate);
    if (index < 0 || index >= PM_SERVICE_POLICIES) {
        webuiIpsecMessage(context, index == WEBUI_IPSEC_FULL ? 4579 : 6236);
        return fail(context, session);
    }
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmServiceTemplate, &record, sizeof record, 1, (uint32_t)index);
    if (tmSet(session, &o) != 0) {
        webuiIpsecMessage(context, 6236);
        return fail(context, session);
    }
    if (w.wizardMode == 3)
        notifyModifyIPSec(index, 34);
    if (!commit(session)) {
        webuiIpsecMessage(context, 6236);
        return webuiIpsecErrorBack(context, kBackEditor);
    }
    if (w.wizardMode == 3) {
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return reply(context, "/ipsec_sertmpl.htm");
}

// One slot of a service row: the entry at the cursor of the list (n entries, bound entries shown).
void *slot(EwsContext_s *context, const PmService *list, uint32_t n, uint32_t bound, uint32_t role)
{
    static char name[80];
    const PmService *s = tdcounter < n && tdcounter < bound ? &list[tdcounter] : nullptr;
    switch (role) {
    case 0: return s != nullptr && s->name[0] != 0 ? (void *)context : nullptr;
    case 1:
        if (s == nullptr)
            return nullptr;
        snprintf(name, sizeof name, "%s", ConvertForHtmlDisplay(s->name));
        return name;
    case 2: return s != nullptr ? getProtocolType(s->protocol) : nullptr;
    case 3: return s != nullptr ? getServiceType(context, s) : nullptr;
    case 4: return s != nullptr ? getServicePortDetails(context, s->localLow, s->localHigh, s->localKind) : nullptr;
    case 5: return s != nullptr ? getServicePortDetails(context, s->remoteLow, s->remoteHigh, s->remoteKind) : nullptr;
    default: tdcounter++; return nullptr;
    }
}

} // namespace

extern "C" {

void *webuiIpsecServiceValue(EwsContext_s *context, uint32_t id)
{
    static PmService chosen[PM_REG_SERVICES];
    switch (id) {
    case 1956: return isInModifyMode(3) ? (void *)context : nullptr;
    case 1957: return ConvertForHtmlDisplay(ipsecConfigInfo.serviceTemplate.name);
    case 1958:
    case 2747:
    case 2777: tdcounter = 0; return nullptr;
    case 1959: rowCount = Counter > 0 ? ((uint32_t)Counter + 7) / 8 : 0; return &rowCount;
    case 2016: return tdcounter == 0 ? (void *)context : nullptr;
    case 2748: rowCount = kRows; return &rowCount;
    case 2778: rowCount = kRows; return &rowCount;
    default: break;
    }
    if (id >= 1960 && id <= 2015) {
        uint32_t n = Counter > 0 ? (uint32_t)Counter : 0;
        for (uint32_t i = 0; i < n && i < PM_REG_SERVICES; i++)
            chosen[i] = selectedServiceList[i].service;
        return slot(context, chosen, n, PM_REG_SERVICES, (id - 1960) % 7);
    }
    if (id >= 2749 && id <= 2776)
        return slot(context, allCustomServices, serv_list_counter, PM_TABLE_SERVICES, (id - 2749) % 7);
    if (id >= 2779 && id <= 2834) {
        uint32_t others = 0;
        while (others < PM_REG_SERVICES && allPredefServices[others].name[0] != 0)
            others++;
        return slot(context, allPredefServices, others, PM_REG_SERVICES, (id - 2779) % 7);
    }
    return nullptr;
}

char *selectSrvbutton(EwsContext_s *context)
{
    static char out[ZVWEB_NLS_TEXT + 4];
    char text[ZVWEB_NLS_TEXT];
    snprintf(out, sizeof out, "%s...", zvwebGetNlsStrBuf(context, 4852, text));
    return out;
}

char *MngCusSrvbutton(EwsContext_s *context)
{
    static char out[ZVWEB_NLS_TEXT];
    return zvwebGetNlsStrBuf(context, 4798, out);
}

void *ewaFormServe_ServTemplCreate(EwsContext_s *context, void *values)
{
    static char name[WEBUI_IPSEC_NAME];
    ipsec_result_flag = 0;
    copyName(name, ipsecConfigInfo.serviceTemplateName);
    webuiFormSetText(editorForm, values, "IPsecTemplateName", name);
    webuiFormSetText(editorForm, values, "SelectSrv", selectSrvbutton(context));
    webuiFormSetText(editorForm, values, "Ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetText(editorForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(editorForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_ServTemplCreate(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    CommonWizardInfo.errorBackPage = kBackEditor;
    clearMessages();
    setLastConfigIP(context);
    updateLastClient(context);
    if (!hideMatches(editorForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, editorForm, values);
    if (w.wizardMode == 2) {
        const char *typed = webuiFormText(editorForm, values, "IPsecTemplateName");
        if (typed != nullptr && strlen(typed) > WEBUI_IPSEC_NAME - 1) {
            webuiIpsecMessage(context, 4585);
            return errorBack(context, 4586, kBackEditor);
        }
        copyName(w.serviceTemplateName, typed);
        copyName(w.serviceTemplate.name, typed);
    }
    if (webuiFormReturned(editorForm, values, "SelectSrv")) {
        static PmService ordered[PM_REG_SERVICES];
        memset(ordered, 0, sizeof ordered);
        // The registered services in display order; the free entries follow them.
        int n = pmGetServiceOrderedList(nullptr, mirlKeyPmRegService, ordered, PM_REG_SERVICES, 1, 0, 0, 0) == 0
                    ? PM_REG_SERVICES
                    : 0;
        memset(allCustomServices, 0, sizeof allCustomServices);
        memset(allPredefServices, 0, sizeof allPredefServices);
        memset(newCustomServices, 0, sizeof newCustomServices);
        servicecounter = serv_list_counter = 0;
        uint32_t others = 0;
        for (int i = 0; i < n && i < PM_REG_SERVICES; i++) {
            if (ordered[i].name[0] == 0 || ordered[i].source == PM_SOURCE_NONE)
                continue;
            if (custom(ordered[i]))
                allCustomServices[serv_list_counter++] = ordered[i];
            else
                allPredefServices[others++] = ordered[i];
        }
        return reply(context, "/ipsec_selcustsrv.htm");
    }
    if (webuiFormReturned(editorForm, values, "Cancel")) {
        bool modify = w.wizardMode == 3;
        w.wizardMode = 10;
        if (modify) {
            endWizard(context);
            return redirect("/ipsec_main.htm");
        }
        return reply(context, "/ipsec_sertmpl.htm");
    }
    if (webuiFormReturned(editorForm, values, "Ok"))
        return storeTemplate(context);
    return nullptr;
}

void *ewaFormServe_SelectCustServ(EwsContext_s *context, void *values)
{
    ipsec_result_flag = 0;
    webuiFormSetText(selectForm, values, "MngCusSrv", MngCusSrvbutton(context));
    webuiFormSetText(selectForm, values, "Ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetText(selectForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(selectForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_SelectCustServ(EwsContext_s *context, void *values)
{
    clearMessages();
    if (!hideMatches(selectForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, selectForm, values);
    if (webuiFormReturned(selectForm, values, "MngCusSrv")) {
        int free = pmIsFull(nullptr, cKeyPmIpsecService);
        maxRegisteredSrvRows = free == WEBUI_IPSEC_FULL ? PM_TABLE_SERVICES : (uint32_t)(free < 0 ? 0 : free);
        memset(newCustomServices, 0, sizeof newCustomServices);
        servicecounter = 0;
        return reply(context, "/ipsec_addcustsrv.htm");
    }
    if (webuiFormReturned(selectForm, values, "Ok")) {
        memset(selectedServiceList, 0, sizeof selectedServiceList);
        Counter = 0;
        struct Group {
            uint32_t boxes, bound;
            const PmService *list;
            int occurrence;
        } groups[] = {{kCustomBoxes, PM_TABLE_SERVICES, allCustomServices, 1},
                      {kOtherBoxes, PM_REG_SERVICES, allPredefServices, 2}};
        for (const Group &g : groups) {
            char first[16];
            snprintf(first, sizeof first, "rowOne#%d", g.occurrence);
            uint32_t rows = webuiFormRowCount(selectForm, values, first);
            for (uint32_t r = 0; r < rows && r < kRows; r++)
                for (uint32_t k = 0; k < g.boxes; k++) {
                    char box[16];
                    // The custom group holds the first four names, the other group all eight.
                    snprintf(box, sizeof box, "%s#%d", kBoxes[k], k < kCustomBoxes ? g.occurrence : 1);
                    uint32_t entry = r * g.boxes + k;
                    if (entry >= g.bound || webuiFormRowWord(selectForm, values, r, box) == 0 ||
                        g.list[entry].name[0] == 0 || Counter >= PM_REG_SERVICES)
                        continue;
                    selectedServiceList[Counter].inUse = 1;
                    selectedServiceList[Counter].service = g.list[entry];
                    Counter++;
                }
        }
        return reply(context, "/ipsec_cresrv.htm");
    }
    if (webuiFormReturned(selectForm, values, "Cancel"))
        return reply(context, "/ipsec_cresrv.htm");
    return nullptr;
}

} // extern "C"
