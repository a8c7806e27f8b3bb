// The custom services page "/ipsec_addcustsrv.htm": the pending services collected with
// "Add >>", registered together with Ok, and the deletion of stored custom services. The lists
// are one static copy, reached only through a step of the running wizard.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

extern "C" {
PmService allCustomServices[PM_REG_SERVICES], allPredefServices[PM_REG_SERVICES], newCustomServices[PM_REG_SERVICES];
IpsecSelectedService selectedServiceList[PM_REG_SERVICES];
uint32_t serv_list_counter, servicecounter, maxRegisteredSrvRows;
}

namespace {

const VorawebFormRow *const customForm = &vorawebForm_CstServicecfg;
constexpr uint32_t kBackCustom = 39;
constexpr uint32_t kOptTcp = 72, kOptUdp = 73, kOptIcmp4 = 92, kOptIcmp6 = 93, kOptLocal = 94, kOptRemote = 95,
                   kOptAllPorts = 96, kOptRange = 97, kOptSingle = 98;

bool custom(const PmService &s) { return s.source == PM_SOURCE_ADMIN || s.source == PM_SOURCE_DEVICE_MGMT; }
bool icmp(uint32_t protocol) { return protocol == 1 || protocol == 58; }

// The first free entry of the IPsec service table, 64 when it is full; -1 when unreadable.
int firstFreeService(void *session)
{
    int free = pmIsFull(session, cKeyPmIpsecService);
    return free == WEBUI_IPSEC_FULL ? PM_TABLE_SERVICES : free;
}

// A "%d" scan: the leading digits, 0 when none.
uint32_t number(const char *text)
{
    int v = 0;
    if (text == nullptr || sscanf(text, "%d", &v) != 1 || v < 0)
        return 0;
    return (uint32_t)v;
}

void ports(void *values, const char *group, const char *from, const char *to, const char *single, uint32_t *kind,
           uint32_t *low, uint32_t *high)
{
    uint32_t choice = webuiFormWord(customForm, values, group);
    if (choice == kOptRange) {
        *kind = PM_RANGE_RANGE;
        *low = number(webuiFormText(customForm, values, from));
        *high = number(webuiFormText(customForm, values, to));
    } else if (choice == kOptSingle) {
        *kind = PM_RANGE_SINGLE;
        *low = number(webuiFormText(customForm, values, single));
        *high = 0;
    } else if (choice == kOptAllPorts) {
        *kind = PM_RANGE_ANY;
        *low = 1;
        *high = 65535;
    }
}

bool pendingNamed(const char *name)
{
    for (uint32_t i = 0; i < servicecounter && i < PM_REG_SERVICES; i++)
        if (newCustomServices[i].name[0] != 0 && strncmp(newCustomServices[i].name, name, 80) == 0)
            return true;
    return false;
}

void forget(PmService *list, uint32_t n, const char *name, bool lowerRows)
{
    for (uint32_t i = 0; i < n && i < PM_REG_SERVICES; i++)
        if (list[i].name[0] != 0 && strncmp(list[i].name, name, 80) == 0) {
            list[i].name[0] = 0;
            if (lowerRows && maxRegisteredSrvRows > 0)
                maxRegisteredSrvRows--;
        }
}

// The names chosen in the multiple select: its slot holds the array of their texts, the word
// before it (the size attribute's slot, extra=128 on the page) their count.
uint32_t chosenNames(void *values, const char **out, uint32_t size)
{
    uint8_t *status = nullptr;
    uint8_t *slot = (uint8_t *)webuiFormField(customForm, values, "configdnewService", &status);
    if (slot == nullptr || status == nullptr || (*status & VORAWEB_STATUS_RETURNED) == 0)
        return 0;
    const char *const *texts = nullptr;
    uint32_t count = 0;
    memcpy(&texts, slot, sizeof texts);
    memcpy(&count, slot - 4, sizeof count);
    uint32_t n = 0;
    for (uint32_t i = 0; texts != nullptr && i < count && n < size; i++)
        if (texts[i] != nullptr && texts[i][0] != 0)
            out[n++] = texts[i];
    return n;
}

void *deleteServices(EwsContext_s *context, void *values)
{
    const char *chosen[PM_REG_SERVICES];
    uint32_t n = chosenNames(values, chosen, PM_REG_SERVICES);
    if (n == 0)
        return errorBack(context, 4608, kBackCustom);
    for (uint32_t i = 0; i < n; i++)
        for (int32_t k = 0; k < Counter && k < PM_REG_SERVICES; k++)
            if (strcmp(selectedServiceList[k].service.name, chosen[i]) == 0) {
                webuiIpsecMessage(context, 4598);
                return errorBack(context, 4599, kBackCustom);
            }
    void *session = openSession();
    if (session == nullptr)
        return errorBack(context, 6236, kBackCustom);
    for (uint32_t i = 0; i < n; i++) {
        int result = 0;
        if (pmGetServiceIndexByNameAndCfg(session, mirlKeyPmRegService, chosen[i], PM_SOURCE_ADMIN, 0) >= 0)
            result = pmDeleteService(session, chosen[i], PM_SOURCE_ADMIN);
        else if (pmGetServiceIndexByNameAndCfg(session, mirlKeyPmRegService, chosen[i], PM_SOURCE_DEVICE_MGMT, 0) >= 0)
            result = pmDeleteService(session, chosen[i], PM_SOURCE_DEVICE_MGMT);
        if (result != 0) {
            tmAbort(session);
            if (result == WEBUI_IPSEC_IN_USE) {
                webuiIpsecMessage(context, 4598);
                return errorBack(context, 4599, kBackCustom);
            }
            return errorBack(context, 6236, kBackCustom);
        }
    }
    if (!commit(session))
        return errorBack(context, 6236, kBackCustom);
    for (uint32_t i = 0; i < n; i++) {
        forget(newCustomServices, servicecounter, chosen[i], true);
        forget(allCustomServices, serv_list_counter, chosen[i], false);
    }
    return reply(context, "/ipsec_addcustsrv.htm");
}

void *storePending(EwsContext_s *context)
{
    void *session = openSession();
    if (session == nullptr)
        return errorBack(context, 6236, kBackCustom);
    int free = firstFreeService(session);
    if (free < 0) {
        tmAbort(session);
        return errorBack(context, 6236, kBackCustom);
    }
    maxRegisteredSrvRows = serv_list_counter = (uint32_t)free;
    for (uint32_t i = 0; i < servicecounter && i < PM_REG_SERVICES; i++) {
        PmService &s = newCustomServices[i];
        if (s.name[0] == 0)
            continue;
        int result;
        if (icmp(s.protocol)) {
            PmService registered = s;
            result = pmRegisterService(&registered);
            if (result == 0)
                result = pmAddIpsecService(session, s.name, PM_SOURCE_ADMIN);
        } else {
            result = pmAddCustomService(session, s.name, s.direction == 1 ? 1 : 0, s.localLow, s.localHigh, s.remoteLow,
                                        s.remoteHigh, s.protocol, PM_SOURCE_ADMIN);
        }
        if (result != 0) {
            tmAbort(session);
            if (result == WEBUI_IPSEC_FULL) {
                webuiIpsecMessage(context, 4601);
                return errorBack(context, 4602, kBackCustom);
            }
            return errorBack(context, result == PM_SVC_EXISTS ? 4695 : 6236, kBackCustom);
        }
        if (serv_list_counter < PM_REG_SERVICES)
            allCustomServices[serv_list_counter++] = s;
        s.name[0] = 0;
    }
    if (!commit(session))
        return errorBack(context, 6236, kBackCustom);
    servicecounter = 0;
    return reply(context, "/ipsec_selcustsrv.htm");
}

void *addPending(EwsContext_s *context, void *values)
{
    auto text = [&](const char *name) { return webuiFormText(customForm, values, name); };
    if (maxRegisteredSrvRows >= PM_TABLE_SERVICES || servicecounter >= PM_REG_SERVICES) {
        webuiIpsecMessage(context, 4601);
        return errorBack(context, 4602, kBackCustom);
    }
    PmService s;
    memset(&s, 0, sizeof s);
    const char *name = text("IPsec_CustServiceName");
    bool tooLong = name != nullptr && strlen(name) > WEBUI_IPSEC_NAME - 1;
    snprintf(s.name, sizeof s.name, "%.79s", name != nullptr ? name : "");
    uint32_t protocol = webuiFormWord(customForm, values, "IPsec_protocol");
    s.protocol = protocol == kOptTcp     ? 6
                 : protocol == kOptUdp   ? 17
                 : protocol == kOptIcmp4 ? 1
                 : protocol == kOptIcmp6 ? 58
                                         : 0;
    s.direction = webuiFormWord(customForm, values, "IPsec_service") == kOptRemote ? 1 : 0;
    ports(values, "IPsec_sourceports", "IPsec_LocalPortRangeFrom", "IPsec_LocalPortRangeTo", "LocalSinglePort",
          &s.localKind, &s.localLow, &s.localHigh);
    ports(values, "IPsec_destports", "IPsec_RemotePortRangeFrom", "IPsec_RemotePortRangeTo", "RemoteSingPort",
          &s.remoteKind, &s.remoteLow, &s.remoteHigh);
    s.status = PM_STATUS_REGISTERED;
    s.source = PM_SOURCE_ADMIN;
    s.templateBits = PM_BIT_CUSTOM;
    const char *type = text("ICMP_MsgType");
    if (icmp(s.protocol) && webuiFormReturned(customForm, values, "ICMP_MsgType")) {
        char first[4];
        snprintf(first, sizeof first, "%s", type != nullptr ? type : "");
        if (first[0] == 0)
            return errorBack(context, 4937, kBackCustom);
        if (strcmp(first, "ALL") != 0) {
            for (const char *c = first; *c != 0; c++)
                if (*c < '0' || *c > '9')
                    return errorBack(context, 4937, kBackCustom);
            s.localKind = PM_RANGE_SINGLE;
            s.localLow = number(first);
            s.localHigh = 0;
            s.remoteKind = PM_RANGE_NONE;
            s.remoteLow = s.remoteHigh = 0;
            s.templateBits = PM_BIT_CUSTOM | 1u;
        }
    }
    int free = firstFreeService(nullptr);
    if (free < 0 || (uint32_t)free + servicecounter >= PM_TABLE_SERVICES) {
        webuiIpsecMessage(context, 4601);
        webuiIpsecMessage(context, 4602);
    }
    bool failed = false;
    if (tooLong) {
        webuiIpsecMessage(context, 4604);
        webuiIpsecMessage(context, 4586);
        failed = true;
    } else if (validatePmService(cKeyPmIpsecService, &s) != 0) {
        uint32_t bits = (uint32_t)errnoGet();
        if ((bits & 0x8) != 0)
            return errorBack(context, 4603, kBackCustom);
        struct Message {
            uint32_t bit;
            int first, second;
        };
        static const Message kMessages[] = {
            {0x10, 4604, 4586}, {0x100, 4699, 4700}, {0x200, 6417, 3143}, {0x400, 4701, 0}, {0x1000, 4937, 0}};
        for (const Message &m : kMessages)
            if ((bits & m.bit) != 0) {
                webuiIpsecMessage(context, m.first);
                if (m.second != 0)
                    webuiIpsecMessage(context, m.second);
            }
        if ((bits & 0x1718) == 0)
            webuiIpsecMessage(context, 6236);
        failed = true;
    }
    if (!failed && pendingNamed(s.name))
        webuiIpsecMessage(context, 6422);
    if (!failed && pmUniqueNameTest(cKeyPmIpsecService, 65, s.name, PM_KIND_CUSTOM, nullptr) != 0)
        return errorBack(context, 6422, kBackCustom);
    if (ipsec_result_buf[0] != 0)
        return webuiIpsecErrorBack(context, kBackCustom);
    newCustomServices[servicecounter++] = s;
    maxRegisteredSrvRows++;
    return reply(context, "/ipsec_addcustsrv.htm");
}

} // namespace

extern "C" {

void *ewaFormSelect_configdnewService(EwsContext_s *, VorawebOption *option, void *handle)
{
    static uint32_t position; // registered entries 0 to 241, then the pending ones
    static char text[80];
    position = handle == nullptr ? 0 : position + 1;
    for (; position < 2 * PM_REG_SERVICES; position++) {
        if (position < PM_REG_SERVICES) {
            PmService s;
            if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, position) < 0 || !custom(s) || s.name[0] == 0)
                continue;
            s.name[sizeof s.name - 1] = 0;
            snprintf(text, sizeof text, "%s", s.name);
        } else {
            uint32_t k = position - PM_REG_SERVICES;
            if (k >= servicecounter)
                return nullptr;
            if (newCustomServices[k].name[0] == 0)
                continue;
            snprintf(text, sizeof text, "%s", newCustomServices[k].name);
        }
        option->value = text;
        option->text = nullptr;
        option->selected = 0;
        return &position;
    }
    return nullptr;
}

void *ewaFormServe_CstServicecfg(EwsContext_s *context, void *values)
{
    static char add[ZVWEB_NLS_TEXT + 4];
    char text[ZVWEB_NLS_TEXT];
    ipsec_result_flag = 0;
    webuiFormSetText(customForm, values, "Delete", DeleteButton(context));
    webuiFormSetText(customForm, values, "Ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetText(customForm, values, "Cancel", cancelbutton(context));
    snprintf(add, sizeof add, "%s >", zvwebGetNlsStrBuf(context, 4480, text));
    webuiFormSetText(customForm, values, "IPsec_Add", add);
    webuiFormSetWord(customForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_CstServicecfg(EwsContext_s *context, void *values)
{
    clearMessages();
    if (!hideMatches(customForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, customForm, values);
    CommonWizardInfo.errorBackPage = kBackCustom;
    if (webuiFormReturned(customForm, values, "Delete"))
        return deleteServices(context, values);
    if (webuiFormReturned(customForm, values, "Ok"))
        return storePending(context);
    if (webuiFormReturned(customForm, values, "IPsec_Add"))
        return addPending(context, values);
    if (webuiFormReturned(customForm, values, "Cancel")) {
        for (PmService &s : newCustomServices)
            s.name[0] = 0;
        servicecounter = 0;
        return reply(context, "/ipsec_selcustsrv.htm");
    }
    return nullptr;
}

} // extern "C"
