// The IPsec policy and Kerberos managers of an intent ticket: items collected from the
// ticket's elements, linked by name, checked and written as data-store lists within the set
// call's session.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "iosLib.h"
#include "krbLib.h"
#include "pmValidate.h"
#include "xdmPolicyMgr.h"

bool XdmIPsecPolicyMgr::manualTunnelGiven = false;

namespace {

void copyText(char *to, size_t size, const char *from)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

bool privilege(int r)
{
    return static_cast<uint32_t>(r) == TM_E_ROLE_READ || static_cast<uint32_t>(r) == TM_E_ROLE_WRITE;
}

const char *attribute(const char **atts, const char *name)
{
    for (int i = 0; atts != nullptr && atts[i] != nullptr && atts[i + 1] != nullptr; i += 2)
        if (strcmp(atts[i], name) == 0)
            return atts[i + 1];
    return nullptr;
}

// The number after the last "_" of a name when it is all digits, else 0.
int nameSuffix(const char *name)
{
    const char *u = strrchr(name, '_');
    if (u == nullptr || u[1] == '\0')
        return 0;
    int n = 0;
    for (const char *p = u + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 1000)
            return 0;
        n = n * 10 + (*p - '0');
    }
    return n;
}

bool linkLocalV6(const char *text)
{
    unsigned char a[16];
    return inet_pton(AF_INET6, text, a) == 1 && a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}

bool prefixLength(const char *text, unsigned max)
{
    if (text[0] == '\0' || strlen(text) > 3)
        return false;
    unsigned n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    return n <= max;
}

} // namespace

// ---- the IPsec policy manager

XdmIPsecPolicyMgr::XdmIPsecPolicyMgr()
{
    rulesVector.reserve(200);
    serviceTemplateVector.reserve(200);
    for (int32_t &m : serviceMap)
        m = -1;
    pmGetFreeIdPolicy(&lastAddress);
}

void XdmIPsecPolicyMgr::invalidValue(const char *value)
{
    if (createException("InvalidValue", XDM_EXC_DATA) != 0)
        addExceptionDetails("dd:UnknownElementValue", value);
}

void XdmIPsecPolicyMgr::addIPsecExceptionDetails(const char *type, const char *id, bool withCode)
{
    if (withCode) {
        char code[16];
        snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(pmGetOneErrorCode(errnoGet())));
        addExceptionDetails("dd:InternalErrorCode", code);
    }
    if (type != nullptr)
        addExceptionDetails("dd:IpsecElementType", type);
    if (id != nullptr)
        addExceptionDetails("dd:IpsecElementId", id);
}

int XdmIPsecPolicyMgr::write(TransactionManager *s, uint32_t key, int index, void *value, uint32_t length)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, value, length, 1, static_cast<uint32_t>(index));
    return setTMKey(s, &o);
}

bool XdmIPsecPolicyMgr::storeNamed(TransactionManager *s, uint32_t key, void *value, uint32_t length, const char *name,
                                   XdmNameEntry *table, int *count)
{
    int r = write(s, key, *count, value, length);
    if (r < 0) {
        if (exceptionType == XDM_EXC_DATA)
            addIPsecExceptionDetails("template", name, !privilege(r));
        return false;
    }
    table[*count].index = *count;
    copyText(table[*count].name, sizeof table[*count].name, name);
    ++*count;
    return true;
}

void XdmIPsecPolicyMgr::clearGlobalRule(templateStruct *t)
{
    kind = XDM_ITEM_RULE;
    if (pmGetDefaultTemplate(&t->rule, 8, PM_FAMILY_RULE, 0) != 0)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    t->addressName[0] = t->ipsecName[0] = t->serviceTemplateName[0] = '\0';
}

void XdmIPsecPolicyMgr::clearGlobalIdTemp(templateStruct *t)
{
    kind = XDM_ITEM_ADDRESS;
    if (pmGetDefaultTemplate(&t->idPolicy, 0x40, PM_FAMILY_ADDRESS, 0) != 0)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    t->addressName[0] = '\0';
}

void XdmIPsecPolicyMgr::clearGlobalServiceTemp(templateStruct *t)
{
    kind = XDM_ITEM_SERVICE_TEMPLATE;
    if (pmGetDefaultTemplate(&t->serviceTemplate, 0x400, PM_FAMILY_SERVICE, 0) != 0)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    t->serviceIdCount = 0;
    t->serviceTemplateName[0] = '\0';
}

void XdmIPsecPolicyMgr::clearGlobalService(templateStruct *t)
{
    kind = XDM_ITEM_SERVICE;
    pmGetDefaultService(&t->service);
    t->serviceNumber = -1;
}

void XdmIPsecPolicyMgr::clearGlobalIPsecTemp(templateStruct *t)
{
    kind = XDM_ITEM_IPSEC;
    memset(&t->ipsec, 0, sizeof t->ipsec);
    if (pmGetDefaultTemplate(&t->ipsec, 4, PM_FAMILY_IPSEC, 0) != 0)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    t->ipsecName[0] = '\0';
    t->ipsec.protocols = 0;
    t->ipsec.pfs.mode = 0;
    t->ipsec.pfs.groups = 0;
    t->ipsec.encryption = 0;
    t->ipsec.integrity = 0;
    t->dhGroups = t->encryption = t->authentication = 0;
    t->savedDhGroups = t->savedEncryption = t->savedAuthentication = 0;
}

void XdmIPsecPolicyMgr::clearGlobalP2Config(templateStruct *t, uint32_t keyingMode)
{
    if (pmGetDefaultIkeP2(&t->ipsec.keying, keyingMode) == nullptr) {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
        return;
    }
    if (keyingMode == PM_KEYING_IKE)
        t->ipsec.keying.ike.dhGroups = t->ipsec.keying.ike.encryption = t->ipsec.keying.ike.integrity = 0;
}

void XdmIPsecPolicyMgr::clearGlobalSALife(templateStruct *t) { pmGetDefaultSaLifetime(&t->lifetime); }

void XdmIPsecPolicyMgr::clearGlobalAddressRange(templateStruct *t, const char **atts, const mgrMapEntry *map,
                                                uint32_t entries)
{
    pmGetDefaultIpId(&t->addressRange);
    const char *type = attribute(atts, "RangeType");
    if (type == nullptr) {
        if (createException("InvalidValue", XDM_EXC_DATA) != 0)
            addIPsecExceptionDetails("RangeType", "NO VALUE", false);
        return;
    }
    int at = -1;
    for (uint32_t i = 0; i < entries; ++i)
        if (strcmp(map[i].name, type) == 0) {
            at = static_cast<int>(i);
            break;
        }
    if (at < 0) {
        if (createException("InvalidValue", XDM_EXC_DATA) != 0) {
            addExceptionDetails("dd:UnknownElementValue", type);
            addIPsecExceptionDetails("RangeType", type, false);
        }
        return;
    }
    t->addressRange.kind = map[at].value;
}

void XdmIPsecPolicyMgr::clearGlobalPortRange(templateStruct *t, const char **atts, const mgrMapEntry *map,
                                             uint32_t entries)
{
    t->portRange = xdmPortRange{0, 0, 0};
    const char *type = attribute(atts, "RangeType");
    if (type == nullptr) {
        if (createException("InvalidValue", XDM_EXC_DATA) != 0)
            addIPsecExceptionDetails("RangeType", "NO VALUE", false);
        return;
    }
    for (uint32_t i = 0; i < entries; ++i)
        if (strcmp(map[i].name, type) == 0) {
            t->portRange.kind = map[i].value;
            return;
        }
    if (createException("InvalidValue", XDM_EXC_DATA) != 0) {
        addExceptionDetails("dd:UnknownElementValue", type);
        addIPsecExceptionDetails("RangeType", type, false);
    }
}

void XdmIPsecPolicyMgr::saveFlags(templateStruct *t, int words)
{
    if (words == XDM_WORDS_ENCR_AUTH) {
        t->savedEncryption = t->encryption;
        t->savedAuthentication = t->authentication;
        t->encryption = t->authentication = 0;
    } else if (words == XDM_WORDS_DH) {
        t->savedDhGroups = t->dhGroups;
        t->dhGroups = 0;
    } else {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    }
}

void XdmIPsecPolicyMgr::addAndRestoreFlags(templateStruct *t, int words, int use)
{
    if (words == XDM_WORDS_ENCR_AUTH && use == XDM_USE_IPSEC) {
        t->ipsec.encryption = t->encryption;
        t->ipsec.integrity = t->authentication;
        t->encryption = t->savedEncryption;
        t->authentication = t->savedAuthentication;
        t->savedEncryption = t->savedAuthentication = 0;
    } else if (words == XDM_WORDS_DH && use == XDM_USE_PFS) {
        t->ipsec.pfs.on = 1;
        t->ipsec.pfs.groups = t->dhGroups;
        t->dhGroups = t->savedDhGroups;
        t->savedDhGroups = 0;
    } else {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    }
}

void XdmIPsecPolicyMgr::setFlags(templateStruct *t)
{
    PmIkeP1Info &ike = t->ipsec.keying.ike;
    ike.dhGroups = t->dhGroups;
    ike.encryption = t->encryption;
    ike.integrity = t->authentication;
    t->dhGroups = t->savedDhGroups;
    t->encryption = t->savedEncryption;
    t->authentication = t->savedAuthentication;
    t->savedDhGroups = t->savedEncryption = t->savedAuthentication = 0;
}

void XdmIPsecPolicyMgr::addSALife(templateStruct *t, int phase)
{
    PmSaLifetime &l = phase == 1 ? t->ipsec.keying.ike.lifetime : t->ipsec.saLifetime;
    l.seconds = t->lifetime.seconds;
    l.kilobytes = t->lifetime.kilobytes;
    l.flags = (l.seconds != 0 ? PM_LIFETIME_SECONDS : 0) | (l.kilobytes != 0 ? PM_LIFETIME_KB : 0);
    if (l.flags == 0)
        l.flags = PM_LIFETIME_NONE;
}

void XdmIPsecPolicyMgr::addServiceId(templateStruct *t, uint32_t number)
{
    char text[16];
    snprintf(text, sizeof text, "%u", number);
    if (number > 63) {
        invalidValue(text);
        return;
    }
    if (kind == XDM_ITEM_SERVICE) {
        t->serviceNumber = static_cast<int32_t>(number);
    } else if (kind == XDM_ITEM_SERVICE_TEMPLATE) {
        if (t->serviceIdCount >= PM_TEMPLATE_SLOTS) {
            invalidValue(text);
            return;
        }
        t->serviceIds[t->serviceIdCount++] = static_cast<int32_t>(number);
    }
}

void XdmIPsecPolicyMgr::addAddressRange(templateStruct *t, bool local)
{
    if (!checkRange(t->addressRange))
        return;
    (local ? t->idPolicy.local : t->idPolicy.remote) = t->addressRange;
}

// An address range must be what its type says: addresses of the family, a prefix length
// within it.
bool XdmIPsecPolicyMgr::checkRange(const PmIpId &r)
{
    unsigned char a[16];
    int family = r.kind <= PM_ID_V4_PREFIX ? AF_INET : AF_INET6;
    bool ok = true;
    const char *bad = r.first;
    switch (r.kind) {
    case PM_ID_V4_ADDR:
    case PM_ID_V6_ADDR: ok = inet_pton(family, r.first, a) == 1; break;
    case PM_ID_V4_RANGE:
    case PM_ID_V6_RANGE:
        ok = inet_pton(family, r.first, a) == 1;
        if (ok && inet_pton(family, r.second, a) != 1) {
            ok = false;
            bad = r.second;
        }
        break;
    case PM_ID_V4_PREFIX:
    case PM_ID_V6_PREFIX:
        ok = inet_pton(family, r.first, a) == 1;
        if (ok && !prefixLength(r.second, family == AF_INET ? 32 : 128)) {
            ok = false;
            bad = r.second;
        }
        break;
    default: break;
    }
    if (!ok)
        invalidValue(bad);
    return ok;
}

void XdmIPsecPolicyMgr::addPortRange(templateStruct *t, bool send)
{
    PmService &s = t->service;
    if (send) {
        s.localKind = t->portRange.kind;
        s.localLow = t->portRange.low;
        s.localHigh = t->portRange.high;
    } else {
        s.remoteKind = t->portRange.kind;
        s.remoteLow = t->portRange.low;
        s.remoteHigh = t->portRange.high;
    }
    t->portRange = xdmPortRange{0, 0, 0};
}

void XdmIPsecPolicyMgr::setService(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t)
{
    kind = XDM_ITEM_NONE;
    pmUpdateXdmService(&t->service);
    int r = pmRegisterServiceTM(&t->service, s);
    if (r == PM_SVC_FULL || r == -1) {
        if (createException("DataValidationError", XDM_EXC_DATA) != 0)
            addIPsecExceptionDetails("service", t->service.name, true);
        return;
    }
    int index = serviceCount;
    r = write(s, object.key, index, &t->service, sizeof t->service);
    if (r < 0) {
        if (exceptionType == XDM_EXC_DATA)
            addIPsecExceptionDetails("service", t->service.name, !privilege(r));
        return;
    }
    ++serviceCount;
    if (t->serviceNumber >= 0)
        serviceMap[t->serviceNumber] = index;
}

bool XdmIPsecPolicyMgr::validateAddressTemplateType(PmIdPolicy *p, const char *name)
{
    switch (p->kind) {
    case PM_KIND_CUSTOM: copyText(p->name, sizeof p->name, name); return true;
    case 1:
    case 2:
    case 4:
    case 8:
    case 0x10:
    case 0x80: {
        if (p->kind == 0x10)
            for (const char *a : {p->local.first, p->local.second, p->remote.first, p->remote.second})
                if (linkLocalV6(a)) {
                    invalidValue(a);
                    return false;
                }
        PmIdPolicy predefined;
        if (pmGetDefaultTemplate(&predefined, p->kind, PM_FAMILY_ADDRESS, nameSuffix(name)) < 0)
            break;
        *p = predefined;
        return true;
    }
    default: break;
    }
    if (createException("InvalidValue", XDM_EXC_DATA) != 0)
        addIPsecExceptionDetails("template", name, false);
    return false;
}

void XdmIPsecPolicyMgr::setIdTemplate(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t)
{
    kind = XDM_ITEM_NONE;
    PmIdPolicy p = t->idPolicy;
    if (!validateAddressTemplateType(&p, t->addressName))
        return;
    if (storeNamed(s, object.key, &p, sizeof p, t->addressName, addressNames, &addressCount))
        lastAddress = p;
}

void XdmIPsecPolicyMgr::validateIPsecTemplateBitmaps(PmIpsecPolicy *p)
{
    if (p->pfs.mode == 0)
        p->pfs.mode = 1;
    else if ((p->pfs.mode & ~1u) != 0)
        p->pfs.on = 1;
    if (p->pfs.mode == 1 && p->pfs.groups == 0)
        p->pfs.on = 0;
    if (p->pfs.groups == 0)
        p->pfs.groups = 1;
    if (p->encryption == 0)
        p->encryption = 1;
    if (p->integrity == 0)
        p->integrity = 1;
    if (p->keying.keyingMode == PM_KEYING_IKE) {
        PmIkeP1Info &ike = p->keying.ike;
        if (ike.dhGroups == 0)
            ike.dhGroups = 1;
        if (ike.encryption == 0)
            ike.encryption = 1;
        if (ike.integrity == 0)
            ike.integrity = 1;
    }
}

void XdmIPsecPolicyMgr::setIPsecTemplate(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t,
                                         bool tunnelGiven)
{
    kind = XDM_ITEM_NONE;
    PmIpsecPolicy &p = t->ipsec;
    copyText(p.name, sizeof p.name, t->ipsecName);
    if (p.keying.keyingMode == PM_KEYING_IKE) {
        p.keying.ike.version = 1;
        copyText(p.tunnelPeer, sizeof p.tunnelPeer, "0");
    } else if (p.keying.keyingMode == PM_KEYING_MANUAL) {
        if (p.encapsulation == 1) {
            if (!tunnelGiven) {
                copyText(p.tunnelLocal, sizeof p.tunnelLocal, lastAddress.local.first);
                copyText(p.tunnelPeer, sizeof p.tunnelPeer, lastAddress.remote.first);
            }
            manualTunnelGiven = tunnelGiven;
        } else {
            copyText(p.tunnelLocal, sizeof p.tunnelLocal, "0");
            copyText(p.tunnelPeer, sizeof p.tunnelPeer, lastAddress.remote.first);
        }
    } else {
        copyText(p.tunnelPeer, sizeof p.tunnelPeer, "0");
    }
    TicketMgr::ipAddressStartTag = TicketMgr::manualConfigTag = false;
    validateIPsecTemplateBitmaps(&p);
    storeNamed(s, object.key, &p, sizeof p, t->ipsecName, ipsecNames, &ipsecCount);
}

void XdmIPsecPolicyMgr::addRule(templateStruct *t, const tmSessionObject_t &object)
{
    kind = XDM_ITEM_NONE;
    if (rulesVector.empty())
        rulesObject = object;
    PolicyRule r;
    r.rule = t->rule;
    copyText(r.address, sizeof r.address, t->addressName);
    copyText(r.ipsec, sizeof r.ipsec, t->ipsecName);
    copyText(r.service, sizeof r.service, t->serviceTemplateName);
    rulesVector.push_back(r);
}

void XdmIPsecPolicyMgr::addServiceTemp(templateStruct *t, const tmSessionObject_t &object)
{
    kind = XDM_ITEM_NONE;
    if (serviceTemplateVector.empty())
        serviceTemplatesObject = object;
    ServiceTemplate st;
    st.policy = t->serviceTemplate;
    copyText(st.name, sizeof st.name, t->serviceTemplateName);
    st.count = t->serviceIdCount;
    memcpy(st.ids, t->serviceIds, sizeof st.ids);
    serviceTemplateVector.push_back(st);
}

void XdmIPsecPolicyMgr::validate(const char **atts)
{
    const char *type = attribute(atts, "PolicyType");
    if (type != nullptr && strcmp(type, "ipsec") == 0)
        return;
    if (createException("InvalidValue", XDM_EXC_DATA) != 0)
        addIPsecExceptionDetails("PolicyType", type == nullptr ? "NO VALUE" : type, false);
}

bool XdmIPsecPolicyMgr::validateTemplateType(uint32_t type, const char *name)
{
    switch (type) {
    case PM_KIND_CUSTOM:
    case 2:
    case 4:
    case 8:
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x800: return true;
    default:
        if (createException("InvalidValue", XDM_EXC_DATA) != 0)
            addIPsecExceptionDetails("template", name, false);
        return false;
    }
}

void XdmIPsecPolicyMgr::setServiceTemplates(TransactionManager *s)
{
    for (ServiceTemplate &st : serviceTemplateVector) {
        if (exceptionType != XDM_EXC_NONE)
            return;
        PmServicePolicy p = st.policy;
        if (p.kind == PM_BIT_ALL) {
            if (pmGetDefaultTemplate(&p, PM_BIT_ALL, PM_FAMILY_SERVICE, 0) < 0) {
                createException(kXdmFatalInternal, XDM_EXC_FATAL);
                return;
            }
        } else {
            if (!validateTemplateType(p.kind, st.name))
                return;
            copyText(p.name, sizeof p.name, st.name);
            int slot = 0;
            for (uint32_t i = 0; i < st.count; ++i) {
                int32_t stored = serviceMap[st.ids[i]];
                if (stored < 0) {
                    char text[16];
                    snprintf(text, sizeof text, "%d", st.ids[i]);
                    invalidValue(text);
                    return;
                }
                p.services[slot++] = stored;
            }
            p.useMark = PM_TEMPLATE_USED;
        }
        uint32_t key = serviceTemplatesObject.key != 0 ? serviceTemplatesObject.key : cKeyPmServiceTemplate;
        if (!storeNamed(s, key, &p, sizeof p, st.name, serviceTemplateNames, &serviceTemplateCount))
            return;
    }
}

int XdmIPsecPolicyMgr::indexMap(const char *name, const XdmNameEntry *table, int count)
{
    for (int i = 0; i < count; ++i)
        if (strncmp(table[i].name, name, 80) == 0)
            return table[i].index;
    return -1;
}

void XdmIPsecPolicyMgr::setManualTunnelPeerAdr(TransactionManager *s, int32_t address, int32_t ipsec)
{
    if (ipsec < 0 || ipsec >= PM_IPSEC_POLICIES)
        return;
    PmIpsecPolicy p;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, &p, sizeof p, 1, static_cast<uint32_t>(ipsec));
    if (s->tmGet(&o) < 0)
        return;
    if (p.keying.keyingMode == PM_KEYING_MANUAL) {
        if (address < 0 || address >= PM_ID_POLICIES)
            return;
        PmIdPolicy a;
        tmSessionObject_t ao;
        tmFillSessObjStruct(&ao, cKeyPmIdPolicy, &a, sizeof a, 1, static_cast<uint32_t>(address));
        if (s->tmGet(&ao) < 0)
            return;
        if (p.encapsulation == 0) {
            copyText(p.tunnelLocal, sizeof p.tunnelLocal, "0");
            copyText(p.tunnelPeer, sizeof p.tunnelPeer, a.remote.first);
        } else if (!manualTunnelGiven) {
            copyText(p.tunnelLocal, sizeof p.tunnelLocal, a.local.first);
            copyText(p.tunnelPeer, sizeof p.tunnelPeer, a.remote.first);
        }
    } else {
        copyText(p.tunnelPeer, sizeof p.tunnelPeer, "0");
    }
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, &p, sizeof p, 1, static_cast<uint32_t>(ipsec));
    s->tmSet(&o);
}

void XdmIPsecPolicyMgr::setRule(TransactionManager *s, PolicyRule *rule, bool predefined, int index)
{
    PmRule &r = rule->rule;
    if (!predefined) {
        struct {
            const char *name;
            const XdmNameEntry *table;
            int count;
            int32_t *field;
        } links[] = {{rule->address, addressNames, addressCount, &r.addressTemplate},
                     {rule->ipsec, ipsecNames, ipsecCount, &r.ipsecPolicy},
                     {rule->service, serviceTemplateNames, serviceTemplateCount, &r.serviceTemplate}};
        for (auto &l : links) {
            if (l.name[0] == '\0')
                continue;
            int at = indexMap(l.name, l.table, l.count);
            if (at < 0) {
                invalidValue(l.name);
                return;
            }
            *l.field = at;
        }
        if (r.type != 1 && r.type != 2 && r.type != 4)
            setManualTunnelPeerAdr(s, r.addressTemplate, r.ipsecPolicy);
    }
    uint32_t key = rulesObject.key != 0 ? rulesObject.key : cKeyPmRule;
    int w = write(s, key, index, &r, sizeof r);
    if (w < 0 && exceptionType == XDM_EXC_DATA)
        addIPsecExceptionDetails("rule", nullptr, !privilege(w));
}

void XdmIPsecPolicyMgr::setRules(TransactionManager *s)
{
    const PolicyRule *found = nullptr;
    for (const PolicyRule &r : rulesVector)
        if (r.rule.type == 4) {
            found = &r;
            break;
        }
    if (found == nullptr) {
        if (createException("InvalidValue", XDM_EXC_DATA) != 0)
            addIPsecExceptionDetails("rule", "default", false);
        return;
    }
    int index = 0;
    for (uint32_t bit : {PM_RULE_DEFAULT_1, PM_RULE_DEFAULT_2}) {
        PolicyRule d{};
        if (pmGetDefaultTemplate(&d.rule, bit, PM_FAMILY_RULE, 0) != 0) {
            createException(kXdmFatalInternal, XDM_EXC_FATAL);
            return;
        }
        d.rule.action = found->rule.action;
        setRule(s, &d, true, index++);
        if (exceptionType != XDM_EXC_NONE)
            return;
    }
    for (PolicyRule &r : rulesVector) {
        uint32_t t = r.rule.type;
        if (t == 1 || t == 2 || t == 4)
            continue;
        if (r.rule.precedence > 0xFFFFFFFDu) {
            char text[16];
            snprintf(text, sizeof text, "%u", r.rule.precedence);
            invalidValue(text);
            return;
        }
        r.rule.precedence += 2;
        setRule(s, &r, false, index++);
        if (exceptionType != XDM_EXC_NONE)
            return;
    }
}

void XdmIPsecPolicyMgr::setModified(TransactionManager *s, uint32_t value)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, cKeyPmModified, &value, 0, 0);
    int r = setTMKey(s, &o);
    if (r < 0 && exceptionType == XDM_EXC_DATA)
        addIPsecExceptionDetails("policy", nullptr, !privilege(r));
}

void XdmIPsecPolicyMgr::enableBypass(const char *name, TransactionManager *s, const mgrMapEntry *map, uint32_t entries)
{
    int at = getMapEntryFromTag(name, map, entries);
    if (at < 0)
        return;
    if (pmSetXcastService(s, map[at].value, 1) < 0 && createException("DataValidationError", XDM_EXC_DATA) != 0)
        addIPsecExceptionDetails("advanced options", nullptr, true);
}

// ---- the Kerberos manager

void krbGetXDMDefaultConfigInfo(KrbConfigInfo *info)
{
    memset(info, 0, sizeof *info);
    info->encryptionType = KRB_ETYPE_DES3;
    info->keyVersion = 1;
    info->clockSkew = 300;
    info->counter = 0;
}

XdmKerberosMgr::XdmKerberosMgr(kerbTempStruct *records)
{
    krbGetXDMDefaultConfigInfo(&records->config);
    if (krbGetDefaultSNTPInfo(&records->sntp) < 0)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
}

void XdmKerberosMgr::addKerberosExceptionDetails(const char *name, uint32_t code)
{
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(krbGetSingleErrno(code)));
    addExceptionDetails(name, text);
}

void XdmKerberosMgr::setKerberosConfig(TransactionManager *s, const tmSessionObject_t &object, kerbTempStruct *records)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, object.key, &records->config, sizeof records->config, 0, 0);
    int r = setTMKey(s, &o);
    if (r < 0 && exceptionType == XDM_EXC_DATA && !privilege(r)) {
        TicketMgr::KerbParentTag = false;
        addKerberosExceptionDetails("dd:InternalErrorCode", static_cast<uint32_t>(errnoGet()));
    }
}

void XdmKerberosMgr::setSNTPConfig(TransactionManager *s, const tmSessionObject_t &object, kerbTempStruct *records)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, object.key, &records->sntp, sizeof records->sntp, 0, 0);
    int r = setTMKey(s, &o);
    if (r < 0 && exceptionType == XDM_EXC_DATA)
        addKerberosExceptionDetails("dd:InternalErrorCode", static_cast<uint32_t>(errnoGet()));
}
