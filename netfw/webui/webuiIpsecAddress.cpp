// The address template editor "/ipsec_creaddress.htm" (a custom template's local and remote
// identities: a single address, a range, a prefix or a predefined pair) with its own-address and
// predefined lists, and the address texts and conditions the other IPsec pages take from the
// chosen address template.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dmKeys01.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const editForm = &vorawebForm_AddrTemplCreate;
constexpr uint32_t kBackEditor = 36;
constexpr uint32_t kOptL = 101, kOptR = 102, kOptLPre = 103, kOptRPre = 104, kOptLRange = 105, kOptRRange = 106,
                   kOptLPrefix = 107, kOptRPrefix = 108;
// The predefined templates of one pair, in list order.
constexpr uint32_t kSinglePairs[] = {2, 4, 8};

bool isV6(const char *text)
{
    int v = pmGetIpVersion(text);
    return v == 10 || v == 28;
}

// The stored custom template named name.
bool storedAddress(const char *name, PmIdPolicy *out)
{
    int index = getIndexCofigured(cKeyPmIdPolicy, name);
    return index >= 0 && index < PM_ID_POLICIES && dmGetStruct(cKeyPmIdPolicy, out, sizeof *out, (uint32_t)index) >= 0;
}

bool chosenIsCustom()
{
    return getTemplateTypeFromIndex(ipsecConfigInfo.selectedAddressTemplate, PM_FAMILY_ADDRESS) == PM_KIND_CUSTOM;
}

char *firstAddress(const PmIpId &side, char *out)
{
    snprintf(out, PM_ADDRESS_TEXT + 1, "%.45s", side.first);
    return out;
}

bool rangeSide(const PmIpId &side) { return side.kind != PM_ID_V4_ADDR && side.kind != PM_ID_V6_ADDR; }

bool hasRange(const PmIdPolicy &p) { return rangeSide(p.local) || rangeSide(p.remote); }

int modifyTest(int mode, bool v6)
{
    const PmIdPolicy &p = ipsecConfigInfo.addressTemplate;
    if (isV6(p.local.first) != v6 || pmGetIpVersion(p.local.first) < 0)
        return 0;
    uint32_t single = v6 ? PM_ID_V6_ADDR : PM_ID_V4_ADDR;
    return mode == 10 ? p.local.kind != single || p.remote.kind != single : p.local.kind != single;
}

// The card's IPv4 address as text.
char *ownAddress(char *out, size_t size)
{
    uint32_t address = 0;
    struct in_addr a;
    a.s_addr = dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0 ? address : 0;
    if (inet_ntop(AF_INET, &a, out, (socklen_t)size) == nullptr)
        snprintf(out, size, "0");
    return out;
}

// One side of the editor from the page's fields by its radio choice; false with a message noted.
struct SideFields {
    uint32_t single, predefined, range, prefix;
    const char *address, *list, *from, *to, *prefixAddress, *prefixLength;
};
constexpr SideFields kLocal = {kOptL,          kOptLPre,        kOptLRange,    kOptLPrefix,       "ipAddress",
                               "addr_prelist", "LclIPAddrfrom", "LclIPAddrto", "IPAddrprefixlcl", "IPAddrprefixlclto"};
constexpr SideFields kRemote = {kOptR,          kOptRPre,           kOptRRange,      kOptRPrefix,
                                "RmtIPAddr",    "addr_prermtelist", "RmtIPAddrfrom", "RmtIPAddrto",
                                "IPAddrprefix", "IPAddrpreto"};

void setSide(PmIpId *side, uint32_t kind, const char *first, const char *second)
{
    side->kind = kind;
    snprintf(side->first, sizeof side->first, "%.45s", first != nullptr ? first : "");
    snprintf(side->second, sizeof side->second, "%.45s", second != nullptr ? second : "");
}

// The side by its radio choice: the choice (0 none), or -1 when the predefined row names none.
int takeSide(void *values, const char *group, const SideFields &f, PmIpId *side, bool local)
{
    uint32_t choice = webuiFormWord(editForm, values, group);
    auto text = [&](const char *name) { return webuiFormText(editForm, values, name); };
    if (choice == f.single && local) {
        // The local single address is one of the card's own: the list's first row when none came.
        const char *posted = text(f.address);
        char own[PM_ADDRESS_TEXT];
        ownAddress(own, sizeof own);
        if (posted == nullptr || posted[0] == 0 || strcmp(posted, "0") == 0)
            posted = own;
        bool kept = ipsecConfigInfo.wizardMode == 1 && strncmp(posted, side->first, sizeof side->first) == 0;
        if (strcmp(posted, own) != 0 && !kept)
            return -2;
        setSide(side, isV6(posted) ? PM_ID_V6_ADDR : PM_ID_V4_ADDR, posted, "0");
    } else if (choice == f.single) {
        setSide(side, isV6(text(f.address)) ? PM_ID_V6_ADDR : PM_ID_V4_ADDR, text(f.address), "0");
    } else if (choice == f.range) {
        setSide(side, isV6(text(f.from)) ? PM_ID_V6_RANGE : PM_ID_V4_RANGE, text(f.from), text(f.to));
    } else if (choice == f.prefix) {
        setSide(side, isV6(text(f.prefixAddress)) ? PM_ID_V6_PREFIX : PM_ID_V4_PREFIX, text(f.prefixAddress),
                text(f.prefixLength));
    } else if (choice == f.predefined) {
        uint32_t number = getCurrentPdTempType(webuiFormWord(editForm, values, f.list), PM_FAMILY_ADDRESS, 1);
        PmIdPolicy pair;
        if (number == 0 || pmGetDefaultTemplate(&pair, number, PM_FAMILY_ADDRESS, 0) < 0)
            return -1;
        *side = local ? pair.local : pair.remote;
    } else {
        return 0;
    }
    return (int)choice;
}

void *errorReply(EwsContext_s *context) { return webuiIpsecErrorBack(context, kBackEditor); }

// The validation's error bits as the editor's messages.
void validationMessages(EwsContext_s *context, uint32_t bits)
{
    struct Message {
        uint32_t bit;
        int first, second;
    };
    static const Message kMessages[] = {{0x8, 3210, 0},   {0x10, 4585, 4586},  {0x80, 4587, 0},
                                        {0x100, 4589, 0}, {0x200, 4590, 4591}, {0x380, 4588, 0},
                                        {0x400, 4696, 0}, {0x800, 4697, 0},    {0x1000, 3284, 0}};
    for (const Message &m : kMessages) {
        if ((bits & m.bit) == 0)
            continue;
        webuiIpsecMessage(context, m.first);
        if (m.second != 0)
            webuiIpsecMessage(context, m.second);
    }
    if ((bits & 0x1f98) == 0)
        webuiIpsecMessage(context, 6236);
}

void *leave(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (w.wizardMode == 1) {
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return reply(context, "/ipsec_addrtmpl.htm");
}

// The predefined list of one side: the single-pair templates by their names.
void *predefinedList(EwsContext_s *context, VorawebOption *option, void *handle, uint32_t *row)
{
    static int32_t value;
    static char text[ZVWEB_NLS_TEXT];
    *row = handle == nullptr ? 0 : *row + 1;
    if (*row >= sizeof kSinglePairs / sizeof kSinglePairs[0])
        return nullptr;
    if (pmGetTemplateNameText(kSinglePairs[*row], PM_FAMILY_ADDRESS, 0, 0, text, sizeof text) != 0)
        snprintf(text, sizeof text, "%u", (unsigned)kSinglePairs[*row]);
    (void)context;
    value = (int32_t)*row + 1;
    option->value = &value;
    option->text = text;
    option->selected = (uint32_t)value == ipsecConfigInfo.selectedAddressTemplate ? 1 : 0;
    return row;
}

} // namespace

extern "C" {

char *getAddrTmpllocalID(EwsContext_s *)
{
    static char out[PM_ADDRESS_TEXT + 1];
    PmIdPolicy p;
    if (!chosenIsCustom() || !storedAddress(ipsecConfigInfo.addressTemplateName, &p))
        return strcpy(out, "0");
    return firstAddress(p.local, out);
}

char *getAddrTmplremoteID(EwsContext_s *)
{
    static char out[PM_ADDRESS_TEXT + 1];
    PmIdPolicy p;
    if (!chosenIsCustom() || !storedAddress(ipsecConfigInfo.addressTemplateName, &p))
        return strcpy(out, "0");
    return firstAddress(p.remote, out);
}

char *getAddrModifyTmpllocalID(EwsContext_s *)
{
    static char out[PM_ADDRESS_TEXT + 1];
    PmIdPolicy p;
    if (!storedAddress(ipsecConfigInfo.addressTemplate.name, &p))
        return strcpy(out, "0");
    return firstAddress(p.local, out);
}

char *getAddrModifyTmplremoteID(EwsContext_s *)
{
    static char out[PM_ADDRESS_TEXT + 1];
    PmIdPolicy p;
    if (!storedAddress(ipsecConfigInfo.addressTemplate.name, &p))
        return strcpy(out, "0");
    return firstAddress(p.remote, out);
}

int chkifAddrRngSupported(uint32_t slot)
{
    PmRule r;
    PmIdPolicy p;
    if (!readRule(slot, &r) || r.addressTemplate < 0 || r.addressTemplate >= PM_ID_POLICIES ||
        dmGetStruct(cKeyPmIdPolicy, &p, sizeof p, (uint32_t)r.addressTemplate) < 0)
        return 0;
    return hasRange(p) ? 1 : 0;
}

void *isAddressTemplateRangeSupported(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (w.wizardMode == 5)
        return chkifAddrRngSupported(w.modifiedRule) != 0 ? (void *)context : nullptr;
    uint32_t number = getTemplateTypeFromIndex(w.selectedAddressTemplate, PM_FAMILY_ADDRESS);
    if (number == PM_KIND_CUSTOM) {
        PmIdPolicy p;
        return storedAddress(w.addressTemplateName, &p) && hasRange(p) ? (void *)context : nullptr;
    }
    int pairs = pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS);
    for (int i = 0; i < pairs; i++) {
        PmIdPolicy p;
        if (pmGetDefaultTemplate(&p, number, PM_FAMILY_ADDRESS, i) >= 0 && hasRange(p))
            return context;
    }
    return nullptr;
}

int ValSelAdrModify(int mode) { return modifyTest(mode, false); }
int ValSelAdrModifyv6(int mode) { return modifyTest(mode, true); }

namespace {
// A range and the kind of all addresses of its family compare alike.
uint32_t rangeKind(uint32_t kind)
{
    if (kind == PM_ID_V4_ALL)
        return PM_ID_V4_RANGE;
    return kind == PM_ID_V6_ALL ? (uint32_t)PM_ID_V6_RANGE : kind;
}
} // namespace

int getSelectedIndexById(const PmIpId *side, int strict)
{
    for (uint32_t i = 0; i < sizeof kSinglePairs / sizeof kSinglePairs[0]; i++) {
        PmIdPolicy pair;
        if (pmGetDefaultTemplate(&pair, kSinglePairs[i], PM_FAMILY_ADDRESS, 0) < 0)
            continue;
        if (rangeKind(pair.local.kind) == rangeKind(side->kind) &&
            strncasecmp(pair.local.first, side->first, sizeof side->first) == 0 &&
            strncasecmp(pair.local.second, side->second, sizeof side->second) == 0)
            return (int)i + 1;
    }
    return strict == 1 ? -1 : 1;
}

void *ewaFormSelect_IPv4addr_list(EwsContext_s *, VorawebOption *option, void *handle)
{
    static uint32_t row;
    static bool extraDue;
    static char text[PM_ADDRESS_TEXT + 1];
    const IpsecConfigInfo_t &w = ipsecConfigInfo;
    const char *local = w.addressTemplate.local.first;
    if (handle == nullptr) {
        row = 0;
        ownAddress(text, sizeof text);
        bool same = strncmp(local, text, PM_ADDRESS_TEXT) == 0;
        extraDue = w.wizardMode == 1 && !same && local[0] != 0 && strcmp(local, "0") != 0;
        option->value = text;
        option->text = text;
        option->selected = w.wizardMode != 1 || same ? 1 : 0;
        return &row;
    }
    if (extraDue) {
        extraDue = false;
        snprintf(text, sizeof text, "%s", local);
        option->value = text;
        option->text = text;
        option->selected = 1;
        return &row;
    }
    return nullptr;
}

void *ewaFormSelect_addr_prelist(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t row;
    return predefinedList(context, option, handle, &row);
}

void *ewaFormSelect_addr_prermtelist(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t row;
    return predefinedList(context, option, handle, &row);
}

void *ewaFormServe_AddrTemplCreate(EwsContext_s *context, void *values)
{
    const PmIdPolicy &p = ipsecConfigInfo.addressTemplate;
    ipsec_result_flag = 0;
    webuiFormSetText(editForm, values, "Ok", zvwebGetNlsStr(context, 4073));
    webuiFormSetText(editForm, values, "Cancel", cancelbutton(context));
    static char name[WEBUI_IPSEC_NAME];
    static char texts[2][2][PM_ADDRESS_TEXT];
    copyName(name, p.name);
    webuiFormSetText(editForm, values, "addrtmpname", name);
    webuiFormSetWord(editForm, values, "Hide", CommonWizardInfo.wizardId);
    struct Side {
        const PmIpId &id;
        const char *group;
        const SideFields &f;
    } sides[] = {{p.local, "IPaddr_local", kLocal}, {p.remote, "IPaddr_remote", kRemote}};
    for (const Side &s : sides) {
        // The form keeps the texts' addresses until the page is written.
        char *first = texts[&s.f == &kRemote][0], *second = texts[&s.f == &kRemote][1];
        snprintf(first, PM_ADDRESS_TEXT, "%s", s.id.first);
        snprintf(second, PM_ADDRESS_TEXT, "%s", s.id.second);
        switch (s.id.kind) {
        case PM_ID_V4_ADDR:
        case PM_ID_V6_ADDR:
            webuiFormSetWord(editForm, values, s.group, s.f.single);
            if (&s.f == &kRemote)
                webuiFormSetText(editForm, values, s.f.address, first);
            break;
        case PM_ID_V4_RANGE:
        case PM_ID_V6_RANGE: {
            int row = getSelectedIndexById(&s.id, 1);
            if (row < 0) {
                webuiFormSetWord(editForm, values, s.group, s.f.range);
                webuiFormSetText(editForm, values, s.f.from, first);
                webuiFormSetText(editForm, values, s.f.to, second);
            } else {
                webuiFormSetWord(editForm, values, s.group, s.f.predefined);
                webuiFormSetWord(editForm, values, s.f.list, (uint32_t)row);
            }
            break;
        }
        case PM_ID_V4_PREFIX:
        case PM_ID_V6_PREFIX:
            webuiFormSetWord(editForm, values, s.group, s.f.prefix);
            webuiFormSetText(editForm, values, s.f.prefixAddress, first);
            webuiFormSetText(editForm, values, s.f.prefixLength, second);
            break;
        case PM_ID_V4_ALL:
        case PM_ID_V6_ALL:
            webuiFormSetWord(editForm, values, s.group, s.f.predefined);
            webuiFormSetWord(editForm, values, s.f.list, (uint32_t)getSelectedIndexById(&s.id, 0));
            break;
        default: webuiFormSetWord(editForm, values, s.group, s.f.single); break;
        }
    }
    return nullptr;
}

void *ewaFormSubmit_AddrTemplCreate(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIdPolicy &p = w.addressTemplate;
    CommonWizardInfo.errorBackPage = kBackEditor;
    clearMessages();
    setLastConfigIP(context);
    updateLastClient(context);
    if (!hideMatches(editForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, editForm, values);
    bool modify = w.wizardMode == 1;
    if (webuiFormReturned(editForm, values, "Cancel"))
        return leave(context);
    if (!webuiFormReturned(editForm, values, "Ok"))
        return nullptr;
    bool nameTooLong = false;
    if (!modify) {
        const char *typed = webuiFormText(editForm, values, "addrtmpname");
        nameTooLong = typed != nullptr && strlen(typed) > WEBUI_IPSEC_NAME - 1;
        copyName(p.name, typed);
    }
    p.kind = PM_KIND_CUSTOM;
    PmIpId previousLocal = p.local;
    setSide(&p.local, PM_ID_V4_ADDR, "0", "0");
    setSide(&p.remote, PM_ID_V4_ADDR, "0", "0");
    bool failed = false;
    PmIpId localSide = previousLocal;
    int local = takeSide(values, "IPaddr_local", kLocal, &localSide, true);
    if (local == -2)
        return webuiIpsecMessage(context, 4587), errorReply(context);
    if (local < 0) {
        webuiIpsecMessage(context, 4696);
        failed = true;
    } else if (local > 0) {
        p.local = localSide;
    }
    int remote = takeSide(values, "IPaddr_remote", kRemote, &p.remote, false);
    if (remote < 0 && !failed) {
        webuiIpsecMessage(context, 4696);
        failed = true;
    }
    // The IPv4 texts of ranges, prefixes and the remote single address.
    auto badV4 = [](const PmIpId &s, bool both) {
        bool v4 = s.kind <= PM_ID_V4_ALL;
        return v4 && (validateIPv4AddressRange(s.first) < 0 || (both && validateIPv4AddressRange(s.second) < 0));
    };
    if (((uint32_t)local == kOptLRange && badV4(p.local, true)) ||
        ((uint32_t)local == kOptLPrefix && badV4(p.local, false)))
        return webuiIpsecMessage(context, 4587), errorReply(context);
    if (!failed && (((uint32_t)remote == kOptRRange && badV4(p.remote, true)) ||
                    ((uint32_t)remote == kOptRPrefix && badV4(p.remote, false)) ||
                    ((uint32_t)remote == kOptR && badV4(p.remote, false))))
        return webuiIpsecMessage(context, 4587), errorReply(context);
    if (failed)
        return errorReply(context);
    if (nameTooLong) {
        webuiIpsecMessage(context, 4585);
        webuiIpsecMessage(context, 4586);
        return errorReply(context);
    }
    if (validatePmIdPolicy(cKeyPmIdPolicy, &p) != 0) {
        uint32_t bits = (uint32_t)errnoGet();
        validationMessages(context, bits);
        return errorReply(context);
    }
    if (!modify && pmUniqueNameTest(cKeyPmIdPolicy, 9, p.name, PM_KIND_CUSTOM, nullptr) != 0) {
        webuiIpsecMessage(context, 4695);
        return errorReply(context);
    }
    void *session = openSession();
    if (session == nullptr)
        return leave(context);
    int index = modify ? getIndexCofigured(cKeyPmIdPolicy, p.name) : pmIsFull(session, cKeyPmIdPolicy);
    if (index < 0 || index >= PM_ID_POLICIES) {
        tmAbort(session);
        webuiIpsecMessage(context, index == WEBUI_IPSEC_FULL ? 4579 : 6236);
        return errorReply(context);
    }
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIdPolicy, &p, sizeof p, 1, (uint32_t)index);
    if (tmSet(session, &o) != 0) {
        tmAbort(session);
        webuiIpsecMessage(context, 6236);
        return errorReply(context);
    }
    if (modify)
        notifyModifyIPSec(index, 33);
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        uint32_t code = (uint32_t)error;
        if (code == 0x20000200u || code == 0x10040000u) {
            char first[ZVWEB_NLS_TEXT], second[ZVWEB_NLS_TEXT];
            snprintf(ipsec_result_buf, sizeof ipsec_result_buf, "%s. %s.<br />",
                     zvwebGetNlsStrBuf(context, 5020, first), zvwebGetNlsStrBuf(context, 5021, second));
        } else {
            webuiIpsecMessage(context, 6236);
        }
        return errorReply(context);
    }
    return leave(context);
}

} // extern "C"
