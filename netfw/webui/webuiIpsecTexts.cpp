// The IPsec pages' texts that no form field carries: the template details and the IKE defaults
// preview (every list bounded by its buffer and cut there), the wizard step titles, the manual
// keys' algorithm line, the IKE version conditions, the service columns and the button labels.
// No key is ever written into a text: a key or pre-shared key shows only whether it is set.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "nls.h"
#include "pmPolicyEdit.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiKerb.h"
#include "webuiPage.h"

namespace ipsec {

void append(const char *text)
{
    size_t used = strnlen(ipsec_result_buf, sizeof ipsec_result_buf);
    snprintf(ipsec_result_buf + used, sizeof ipsec_result_buf - used, "%s", text);
}

void appendNls(EwsContext_s *context, int id, const char *after)
{
    char text[ZVWEB_NLS_TEXT];
    append(zvwebGetNlsStrBuf(context, id, text));
    append(after);
}

void *errorBack(EwsContext_s *context, int id, uint32_t backPage)
{
    webuiIpsecMessage(context, id);
    return webuiIpsecErrorBack(context, backPage);
}

} // namespace ipsec

using namespace ipsec;

namespace {

constexpr size_t kList = 768, kText = 512;

// A bounded text: appends are cut at the buffer's end, never past it.
struct Bounded {
    char *out;
    size_t size, used = 0;
    Bounded(char *o, size_t s) : out(o), size(s) { out[0] = 0; }
    void add(const char *text)
    {
        if (used + 1 >= size || text == nullptr)
            return;
        int n = snprintf(out + used, size - used, "%s", text);
        if (n > 0)
            used = used + (size_t)n < size ? used + (size_t)n : size - 1;
    }
    void nls(EwsContext_s *context, int id)
    {
        char text[ZVWEB_NLS_TEXT];
        add(zvwebGetNlsStrBuf(context, id, text));
    }
};

struct BitName {
    uint32_t bit;
    int id;
};
constexpr BitName kEncryption[] = {{1, 71}, {2, 4506}, {4, 4507}, {8, 4510}, {16, 4902}, {32, 4903}};
// The details page names AES-XCBC last; the preview names every bit in order.
constexpr BitName kIntegrityDetails[] = {{1, 71}, {2, 4221}, {4, 4512}, {16, 5022}, {32, 5023}, {64, 5024}, {8, 4904}};
constexpr BitName kIntegrityPreview[] = {{1, 71}, {2, 4221}, {4, 4512}, {8, 4904}, {16, 5022}, {32, 5023}, {64, 5024}};

char *bitList(EwsContext_s *context, uint32_t mask, const BitName *names, size_t n, char *buffer)
{
    Bounded b(buffer, kList);
    for (size_t i = 0; i < n; i++) {
        if ((mask & names[i].bit) == 0)
            continue;
        b.nls(context, names[i].id);
        b.add(" ");
    }
    return buffer;
}

char *groupList(EwsContext_s *context, uint32_t mask, char *buffer)
{
    Bounded b(buffer, kList);
    for (uint32_t bit = 0; bit <= 14; bit++) {
        if ((mask & (1u << bit)) == 0)
            continue;
        b.nls(context, bit == 0 ? 71 : (int)(4910 + bit));
        b.add(" ");
    }
    return buffer;
}

char *nls(EwsContext_s *context, int id, char *buffer)
{
    Bounded b(buffer, kText);
    b.nls(context, id);
    return buffer;
}

char *saLifetimeText(EwsContext_s *context, const PmSaLifetime &l, char *buffer)
{
    Bounded b(buffer, 256);
    char number[16];
    snprintf(number, sizeof number, "%lu", (unsigned long)l.seconds);
    b.add(number);
    b.add(" ");
    b.nls(context, 4129);
    b.add("<br />");
    snprintf(number, sizeof number, "%lu", (unsigned long)l.kilobytes);
    b.add(number);
    b.add(" ");
    b.nls(context, 4518);
    return buffer;
}

char *word(uint32_t key, char *buffer)
{
    uint32_t v = 0;
    dmGetUint32(key, &v, 0);
    snprintf(buffer, kText, "%d", (int)v);
    return buffer;
}

bool ike(const PmIpsecPolicy &p) { return p.keying.keyingMode == PM_KEYING_IKE; }

// The items both lists share; handled false when the item is another's.
char *sharedItem(EwsContext_s *context, const PmIpsecPolicy &p, int item, const BitName *integrity, size_t nIntegrity,
                 char *list, char *text, bool *handled)
{
    *handled = true;
    const PmIkeP1Info &k = p.keying.ike;
    switch (item) {
    case 1: snprintf(text, kText, "%s", ConvertForHtmlDisplay(p.name)); return text;
    case 3: return ike(p) ? groupList(context, k.dhGroups, list) : nullptr;
    case 4:
        if (!ike(p))
            return nullptr;
        if ((k.lifetime.flags & 1) != 0)
            return nls(context, 71, text);
        if ((k.lifetime.flags & 2) != 0)
            snprintf(text, kText, "%lu", (unsigned long)k.lifetime.seconds);
        else
            text[0] = 0;
        return text;
    case 5:
        if (!ike(p))
            return nullptr;
        return nls(context, 4503, text);
    case 7: return ike(p) ? bitList(context, k.encryption, kEncryption, 6, list) : nullptr;
    case 8: return ike(p) ? bitList(context, k.integrity, integrity, nIntegrity, list) : nullptr;
    case 10: return bitList(context, p.encryption, kEncryption, 6, list);
    case 11: return bitList(context, p.integrity, integrity, nIntegrity, list);
    case 13:
        if (p.encapsulation > 1) {
            text[0] = 0;
            return text;
        }
        return nls(context, p.encapsulation == 0 ? 4517 : 4516, text);
    case 14: return saLifetimeText(context, p.saLifetime, text);
    case 15:
    case 23: return nls(context, p.pfs.on != 0 ? 51 : 52, text);
    case 16: return groupList(context, p.pfs.groups, list);
    case 22: return nls(context, p.antiReplay != 0 ? 51 : 52, text);
    case 24: return word(cKeyPmIkeRetries, text);
    case 25: return word(cKeyPmIkeRetryTimer, text);
    case 32: return nls(context, p.esn == 1 ? 514 : p.esn == 2 ? 515 : 516, text);
    default: *handled = false; return nullptr;
    }
}

char *identityKind(EwsContext_s *context, uint32_t kind, char *text)
{
    switch (kind) {
    case 1: return nls(context, 494, text);
    // NLS 4047 is the home page's welcome: an IP address identity is named by 15.
    case 2: return nls(context, 15, text);
    case 3: return strcpy(text, "FQDN");
    case 4: return nls(context, 495, text);
    default: return nls(context, 496, text);
    }
}

// The highest set bit's name of the encryption mask, then the integrity mask's by priority.
const BitName kManEncryption[] = {{32, 6480}, {16, 6479}, {8, 6478}, {4, 6477}, {2, 6476}};
const BitName kManIntegrity[] = {{8, 6483}, {2, 6481}, {64, 6688}, {32, 6687}, {16, 6686}, {4, 6482}};

} // namespace

extern "C" {

char *getIPsecPolicyList(EwsContext_s *context, int item)
{
    static char list[kList], text[256], second[256], kerberos[2560];
    const PmIpsecPolicy &p = ipsecPolicyview;
    if (item == 26)
        return getKerbViewDetails(context, kerberos, sizeof kerberos);
    bool handled = false;
    char *shared = sharedItem(context, p, item, kIntegrityDetails, 7, list, text, &handled);
    if (handled)
        return shared;
    const PmIkeP1Info &k = p.keying.ike;
    const PmManualKeys &m = p.keying.manual;
    bool manual = p.keying.keyingMode == PM_KEYING_MANUAL;
    switch (item) {
    case 2:
        if (ike(p)) {
            snprintf(text, sizeof text, "%s", k.version == 2 ? "IKEv2" : "IKEv1");
            return text;
        }
        return nls(context, 4496, text);
    case 17:
    case 18:
    case 19:
    case 20: {
        if (!manual)
            return strcpy(text, " ");
        const uint32_t spis[] = {m.espInSpi, m.espOutSpi, m.ahInSpi, m.ahOutSpi};
        char label[ZVWEB_NLS_TEXT];
        snprintf(text, sizeof text, "%d (%s)", (int)spis[item - 17], zvwebGetNlsStrBuf(context, 4953, label));
        return text;
    }
    case 21:
        if (!ike(p))
            return nullptr;
        if (k.auth == 1)
            return nls(context, 4399, text);
        if (k.auth == 2)
            return nls(context, 4201, text);
        if (k.auth == 3)
            return nls(context, 4875, text);
        return nullptr;
    case 28: return nls(context, k.auth == 1 ? 491 : 4201, text);
    case 29: return identityKind(context, k.localId.type, text);
    case 34: return identityKind(context, k.remoteId.type, second);
    case 30: return strcpy(text, k.localPsk.encoding == 1 ? "ASCII" : "HEX");
    case 35: return strcpy(text, k.remotePsk.encoding == 1 ? "ASCII" : "HEX");
    case 31:
    case 38: return nls(context, k.localId.length == 0 ? 497 : 107, text);
    case 33: return nls(context, k.remoteAuth == 1 ? 491 : 4201, text);
    case 36: return nls(context, k.remotePsk.length == 0 ? 497 : 107, text);
    case 37: return nls(context, k.remoteId.length == 0 ? 497 : 107, text);
    case 39: snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(p.tunnelPeer)); return text;
    case 40: snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(p.tunnelLocal)); return text;
    default: return nullptr;
    }
}

char *getIPsecIKEDefaultList(EwsContext_s *context, int item)
{
    static char list[kList], text[kText];
    const PmIpsecPolicy &p = ipsecConfigInfo.policy;
    if (item < 1 || item > 32)
        return nullptr;
    bool handled = false;
    char *shared = sharedItem(context, p, item, kIntegrityPreview, 7, list, text, &handled);
    if (handled)
        return shared;
    switch (item) {
    case 2:
        if (ike(p) && p.keying.ike.version == 2)
            return strcpy(text, "IKEv2");
        return ike(p) ? strcpy(text, "IKEv1") : nls(context, 4496, text);
    case 21:
        if (!ike(p))
            return nullptr;
        if (ipsecPolicyview.keying.keyingMode == PM_KEYING_IKE && ipsecPolicyview.keying.ike.auth == PM_AUTH_PSK)
            return nls(context, 4399, text);
        if (p.keying.ike.auth == PM_AUTH_CERT)
            return nls(context, 4201, text);
        return nullptr;
    default: return nullptr;
    }
}

int checkifIKEv1Supported(uint32_t slot)
{
    PmRule r;
    PmIpsecPolicy p;
    if (!readRule(slot, &r) || r.ipsecPolicy < 0 || r.ipsecPolicy >= PM_IPSEC_POLICIES ||
        dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)r.ipsecPolicy) < 0)
        return 0;
    return ike(p) && p.keying.ike.version == 1 ? 1 : 0;
}

int checkifIKEv2Supported(uint32_t slot)
{
    PmRule r;
    PmIpsecPolicy p;
    if (!readRule(slot, &r) || r.ipsecPolicy < 0 || r.ipsecPolicy >= PM_IPSEC_POLICIES ||
        dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)r.ipsecPolicy) < 0)
        return 0;
    return ike(p) && p.keying.ike.version == 2 && p.keying.ike.localId.type == 2 ? 1 : 0;
}

char *getIpsecSubTitle(EwsContext_s *context, int page)
{
    static char out[256];
    uint32_t n = 0;
    while (n < WEBUI_IPSEC_USER_RULES && ipsecConfigInfo.ruleSnapshot[n].address != PM_INDEX_NONE)
        n++;
    int id = page == 1 ? 4800 : page == 2 ? 4859 : page == 3 ? 4801 : page == 4 ? 4799 : 0;
    if (id == 0)
        return out;
    char text[1024] = "";
    qvNlsGetIntMessage(id, text, zvwebRequestNlsLanguage(context), NLS_SET_UTF8, (int)n + 1, 0);
    snprintf(out, sizeof out, "%.255s", text);
    return out;
}

char *getManConfigInfo(EwsContext_s *context)
{
    static char out[kText];
    Bounded b(out, sizeof out);
    const PmIpsecPolicy &p = ipsecConfigInfo.policy;
    for (const BitName &e : kManEncryption)
        if ((p.encryption & e.bit) != 0) {
            b.nls(context, e.id);
            break;
        }
    b.add(" ");
    for (const BitName &e : kManIntegrity)
        if ((p.integrity & e.bit) != 0) {
            b.nls(context, e.id);
            break;
        }
    b.add(" ");
    return out;
}

char *advnIKESetting(EwsContext_s *context)
{
    static char out[ZVWEB_NLS_TEXT + 4];
    char text[ZVWEB_NLS_TEXT];
    snprintf(out, sizeof out, "%s...", zvwebGetNlsStrBuf(context, 4908, text));
    return out;
}

#define WEBUI_IPSEC_LABEL(function, id)             \
    char *function(EwsContext_s *context)           \
    {                                               \
        static char out[ZVWEB_NLS_TEXT];            \
        return zvwebGetNlsStrBuf(context, id, out); \
    }
WEBUI_IPSEC_LABEL(validatebutton, 4965)
WEBUI_IPSEC_LABEL(advancedbutton, 4645)
WEBUI_IPSEC_LABEL(addRulebutton, 4777)
WEBUI_IPSEC_LABEL(createAnRulebutton, 4652)
WEBUI_IPSEC_LABEL(delbutton, 4439)
WEBUI_IPSEC_LABEL(delRulebutton, 4790)
WEBUI_IPSEC_LABEL(editbutton, 4499)
WEBUI_IPSEC_LABEL(modifyButton, 4792)
#undef WEBUI_IPSEC_LABEL

char *getCustomTemplateCount(EwsContext_s *)
{
    static char out[3];
    uint32_t mask = pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_SERVICE, 0);
    int n = pmGetNumPreDefinedTemplates(mask, PM_FAMILY_SERVICE, 0);
    snprintf(out, sizeof out, "%d", n > 0 && n < 100 ? n : 0);
    return out;
}

char *newbutton(EwsContext_s *context)
{
    static char out[ZVWEB_NLS_TEXT + 4];
    char text[ZVWEB_NLS_TEXT];
    snprintf(out, sizeof out, "%s...", zvwebGetNlsStrBuf(context, 4446, text));
    return out;
}

// ---- the service columns

char *getProtocolType(uint32_t protocol)
{
    static char out[8];
    switch (protocol) {
    case 0: return strcpy(out, "ANY");
    case 1: return strcpy(out, "ICMPv4");
    case 2: return strcpy(out, "IGMP");
    case 17: return strcpy(out, "UDP");
    case 50: return strcpy(out, "ESP");
    case 51: return strcpy(out, "AH");
    case 58: return strcpy(out, "ICMPv6");
    default: return strcpy(out, "TCP");
    }
}

char *getServiceType(EwsContext_s *context, const PmService *service)
{
    static char out[257];
    if (service == nullptr)
        return nullptr;
    return zvwebGetNlsStrBuf(context, service->direction != 0 ? 4836 : 4951, out);
}

char *getServicePortDetails(EwsContext_s *context, uint32_t first, uint32_t last, uint32_t kind)
{
    static char out[257];
    if (kind == PM_RANGE_ANY)
        return zvwebGetNlsStrBuf(context, 6452, out);
    if (kind == PM_RANGE_SINGLE)
        snprintf(out, sizeof out, "%u", (unsigned)first);
    else if (kind == PM_RANGE_RANGE)
        snprintf(out, sizeof out, "%u - %u", (unsigned)first, (unsigned)last);
    else
        return zvwebGetNlsStrBuf(context, 71, out);
    return out;
}

void *isServiceTemplatePortrangeSupported(EwsContext_s *context)
{
    const IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmServicePolicy t;
    uint32_t number = getTemplateTypeFromIndex(w.selectedServiceTemplate, PM_FAMILY_SERVICE);
    const char *name = number == PM_KIND_CUSTOM
                           ? w.serviceTemplateName
                           : getEnglishPolicyName(cKeyPmServiceTemplate, number, PM_FAMILY_SERVICE);
    int index = getIndexCofigured(cKeyPmServiceTemplate, name);
    if (index < 0 || index >= PM_SERVICE_POLICIES ||
        dmGetStruct(cKeyPmServiceTemplate, &t, sizeof t, (uint32_t)index) < 0) {
        if (number == PM_KIND_CUSTOM || pmGetDefaultTemplate(&t, number, PM_FAMILY_SERVICE, 0) < 0)
            return nullptr;
    }
    for (int32_t s : t.services) {
        PmService service;
        if (s < 0 || s >= PM_TABLE_SERVICES ||
            dmGetStruct(cKeyPmIpsecService, &service, sizeof service, (uint32_t)s) < 0)
            continue;
        if (service.localKind == PM_RANGE_RANGE || service.remoteKind == PM_RANGE_RANGE)
            return context;
    }
    return nullptr;
}

} // extern "C"

// The archive's values of the template pages: the step titles, the preview's lines and the
// manual keys' algorithm line.
extern "C" void *webuiIpsecTemplateValue(EwsContext_s *context, uint32_t id)
{
    struct Row {
        uint32_t id;
        int item;
    };
    static const Row kPreview[] = {{2024, 5},  {2025, 3},  {2026, 7},  {2027, 8},  {2028, 4},  {2030, 13},
                                   {2032, 10}, {2033, 11}, {2035, 11}, {2036, 14}, {2037, 22}, {2038, 23},
                                   {2040, 32}, {2041, 16}, {2042, 24}, {2043, 25}};
    switch (id) {
    case 1896: return getIpsecSubTitle(context, 4);
    case 1911: return getIpsecSubTitle(context, 1);
    case 2842: return getIpsecSubTitle(context, 3);
    case 2881: return getIpsecSubTitle(context, 2);
    case 2667: return getManConfigInfo(context);
    case 2838: return getCustomTemplateCount(context);
    default: break;
    }
    for (const Row &r : kPreview)
        if (r.id == id)
            return getIPsecIKEDefaultList(context, r.item);
    return nullptr;
}
