// The free records, the predefined templates and presets of the policy, their names and their
// enumeration.
#include "pmPolicy.h"

#include <arpa/inet.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "pmService.h"
#include "pmServiceTable.h"
#include "sockLib.h"

namespace {

// Message ids of the template names.
enum Msg {
    kMsgAllServices = 1,
    kMsgNetvoraPrint,
    kMsgNetvoraPrintDep,
    kMsgNetvoraPrintUpg,
    kMsgNetvoraMgmt,
    kMsgNetvoraMgmtDep,
    kMsgNetvoraMgmtUpg,
    kMsgPrinterMfp,
    kMsgPrinterMfpDep,
    kMsgPrinterMfpUpg,
    kMsgPrint,
    kMsgMgmt,
    kMsgDigitalSend,
    kMsgDiagnostic,
    kMsgThirdParty,
    kMsgDiscovery,
    kMsgHiLvl,
    kMsgAllIp,
    kMsgAllIpv4,
    kMsgAllIpv6,
    kMsgLinkLocal,
    kMsgNonLinkLocal,
    kMsgBroadcast,
    kMsgAllIpShowV4,
    kMsgAllIpShowV6,
    kMsgCount
};

const char *const kTexts[kMsgCount] = {
    nullptr,
    "All Services",
    "All Netvora Print Services",
    "All Netvora Print Services (deprecated)",
    "All Netvora Print Services (deprecated - upgrade Netvora firmware)",
    "All Netvora Management Services",
    "All Netvora Management Services (deprecated)",
    "All Netvora Management Services (deprecated - upgrade Netvora firmware)",
    "All Printer/MFP Services",
    "All Printer/MFP Services (deprecated)",
    "All Printer/MFP Services (deprecated - upgrade Netvora firmware)",
    "All Print Services",
    "All Management Services",
    "All Digital Send Services",
    "All Diagnostic Services",
    "All Third Party Services",
    "All Discovery Services",
    "HiLvl Service Template",
    "All IP Addresses",
    "All IPv4 Addresses",
    "All IPv6 Addresses",
    "All link local IPv6",
    "All non link local IPv6",
    "All Broadcast/Multicast Addresses",
    "All IP Addresses (IPv4)",
    "All IP Addresses (IPv6)",
};

const uint32_t kServiceBits = 0x9FF; // 1 to 256 and 2048, 512 and 1024 free
const uint32_t kHiLvlBits = 0xF000;
const uint32_t kAddressOffered = 0x1F;
const uint32_t kIpsecBits = 0x1FFF; // every preset bit 1 to 4096 but 256
const uint32_t kSocketOffloadLevel = 1024;

const char kV4First[] = "0.0.0.0";
const char kV4Last[] = "255.255.255.255";
const char kV6First[] = "::";
const char kV6Last[] = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";

bool single(uint32_t bit) { return (bit & (bit - 1)) == 0 && bit != 0; }

void text(char *to, size_t size, const char *from)
{
    size_t n = strlen(from); // terminated texts of ours, cut to the field
    if (n > size - 1)
        n = size - 1;
    memcpy(to, from, n);
    to[n] = 0;
}

void side(PmIpId *s, uint32_t kind, const char *first, const char *second)
{
    memset(s, 0, sizeof *s);
    s->kind = kind;
    text(s->first, sizeof s->first, first);
    text(s->second, sizeof s->second, second);
}

void allV4(PmIpId *s) { side(s, PM_ID_V4_ALL, kV4First, kV4Last); }
void allV6(PmIpId *s) { side(s, PM_ID_V6_ALL, kV6First, kV6Last); }

uint32_t level(uint32_t key)
{
    uint32_t v = 0;
    return dmGetUint32(key, &v, 0) >= 0 ? v : 0;
}

// The interface's subnet broadcast address as text; "0" when unknown.
void subnetBroadcast(char *out, size_t size)
{
    uint32_t address = 0, mask = 0;
    text(out, size, "0");
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0 || dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &mask, 0) < 0)
        return;
    if (mask == 0) { // the class of the address
        uint8_t top = ((const uint8_t *)&address)[0];
        uint32_t bits = (top & 0x80) == 0 ? 8 : (top & 0xC0) == 0x80 ? 16 : 24;
        mask = htonl(0xFFFFFFFFu << (32 - bits));
    }
    struct in_addr in;
    in.s_addr = (address & mask) | ~mask;
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in, buf, sizeof buf) != nullptr)
        text(out, size, buf);
}

int serviceMessage(uint32_t bit, int plain, int deprecated)
{
    int base;
    switch (bit) {
    case 1: return kMsgAllServices;
    case 2: base = kMsgNetvoraPrint; break;
    case 4: base = kMsgNetvoraMgmt; break;
    case 8: base = kMsgPrinterMfp; break;
    case 16: return kMsgPrint;
    case 32: return kMsgMgmt;
    case 64: return kMsgDigitalSend;
    case 128: return kMsgDiagnostic;
    case 256: return kMsgThirdParty;
    case 2048: return kMsgDiscovery;
    default: return (bit & kHiLvlBits) != 0 && single(bit) ? kMsgHiLvl : -1;
    }
    if (!plain && level(mirlKeyXip2CardLevel) < kSocketOffloadLevel &&
        level(mirlKeyXip2PrinterLevel) >= kSocketOffloadLevel)
        return base + 2;
    return deprecated ? base + 1 : base;
}

int addressMessage(uint32_t bit)
{
    switch (bit) {
    case 1: return kMsgAllIp;
    case 2: return kMsgAllIpv4;
    case 4: return kMsgAllIpv6;
    case 8: return kMsgLinkLocal;
    case 16: return kMsgNonLinkLocal;
    case 128: return kMsgBroadcast;
    default: return -1;
    }
}

// Records of a predefined address template (0 for a bit without one).
int addressRecords(uint32_t bit)
{
    switch (bit) {
    case 1: return 2;
    case 2:
    case 4:
    case 8:
    case 32:
    case 64: return 1;
    case 16: return 4;
    case 128: return 8;
    default: return 0;
    }
}

int addressTemplate(PmIdPolicy *p, uint32_t bit, int variant)
{
    int records = addressRecords(bit);
    if (records == 0 || variant < 0 || variant >= records)
        return -1;
    if (bit == 32 || bit == 64) {
        pmGetFreeIdPolicy(p);
        return 0;
    }
    memset(p, 0, sizeof *p);
    p->kind = bit;
    text(p->name, sizeof p->name, kTexts[addressMessage(bit)]);
    static const char kLinkFirst[] = "FE80::", kLinkLast[] = "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
    static const char kLowFirst[] = "::", kLowLast[] = "FE7F:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";
    static const char kHighFirst[] = "FEC0::";
    switch (bit) {
    case 1:
        if (variant == 0) {
            allV4(&p->local);
            allV4(&p->remote);
        } else {
            allV6(&p->local);
            allV6(&p->remote);
        }
        return records - 1 - variant;
    case 2:
        allV4(&p->local);
        allV4(&p->remote);
        return 0;
    case 4:
        allV6(&p->local);
        allV6(&p->remote);
        return 0;
    case 8:
        side(&p->local, PM_ID_V6_RANGE, kLinkFirst, kLinkLast);
        side(&p->remote, PM_ID_V6_RANGE, kLinkFirst, kLinkLast);
        return 0;
    case 16: {
        bool localHigh = variant >= 2, remoteHigh = (variant & 1) != 0;
        side(&p->local, PM_ID_V6_RANGE, localHigh ? kHighFirst : kLowFirst, localHigh ? kV6Last : kLowLast);
        side(&p->remote, PM_ID_V6_RANGE, remoteHigh ? kHighFirst : kLowFirst, remoteHigh ? kV6Last : kLowLast);
        return 3 - variant;
    }
    default: { // 128: four local groups against everything, then the sides exchanged
        PmIpId group, all;
        switch (variant & 3) {
        case 0: side(&group, PM_ID_V4_RANGE, "224.0.0.0", "239.255.255.255"); break;
        case 1: {
            char broadcast[PM_ADDRESS_TEXT];
            subnetBroadcast(broadcast, sizeof broadcast);
            side(&group, PM_ID_V4_ADDR, broadcast, "0");
            break;
        }
        case 2: side(&group, PM_ID_V4_ADDR, kV4Last, "0"); break;
        default: side(&group, PM_ID_V6_PREFIX, "FF00::", "8"); break;
        }
        if ((variant & 3) == 3)
            allV6(&all);
        else
            allV4(&all);
        p->local = variant < 4 ? group : all;
        p->remote = variant < 4 ? all : group;
        return 3 - (variant & 3);
    }
    }
}

void ruleTemplate(PmRule *r, uint32_t bit)
{
    pmGetFreeRule(r);
    if (bit == 1 || bit == 2) {
        r->action = PM_ACTION_DROP;
        r->state = PM_RULE_ACTIVE;
        r->type = bit;
        r->precedence = bit;
    }
}

struct Preset {
    uint32_t bit;
    uint32_t version;
    uint32_t dh, ikeEnc, ikeInt, ikeIntShort;
    uint32_t pfsOn, pfsGroups, pfsMode;
    uint32_t antiReplay;
    uint32_t enc, integ, integShort;
    uint32_t esn;
};

const Preset kPresets[] = {
    {1, 1, 0x1FE, 0x3E, 0x7E, 0x76, 0, 1, 1, 0, 0x3E, 0x7E, 0x76, 1},
    {8, 1, 0x1FE, 0x3E, 0x7E, 0x76, 0, 1, 1, 0, 0x3E, 0x7E, 0x76, 1},
    {16, 1, 0x1FC, 0x3C, 0x7C, 0x74, 0, 1, 1, 0, 0x3C, 0xC, 0x4, 1},
    {32, 1, 0x1F8, 0x3C, 0x7C, 0x74, 0, 1, 1, 0, 0x3C, 0xC, 0x4, 1},
    {64, 1, 0x1F8, 0x30, 0x70, 0x70, 1, 0x1F8, 4, 1, 0x30, 0x70, 0x70, 1},
    {128, 2, 0x7FFE, 0x3E, 0x7E, 0x76, 0, 1, 1, 0, 0x3E, 0x7E, 0x76, 1},
    {512, 2, 0x7FFE, 0x3E, 0x7E, 0x76, 0, 1, 1, 0, 0x3E, 0x7E, 0x76, 1},
    {1024, 2, 0x7FFC, 0x3C, 0x7C, 0x7C, 0, 1, 1, 0, 0x3C, 0x7C, 0x7C, 1},
    {2048, 2, 0x7FF8, 0x3C, 0x7C, 0x7C, 0, 1, 1, 0, 0x3C, 0x7C, 0x7C, 1},
    {4096, 2, 0x7FF8, 0x30, 0x70, 0x70, 1, 0x7FF8, 4, 1, 0x30, 0x70, 0x70, 3},
};

// What every policy shares before its preset: no name, in use, transport mode, no tunnel.
void policyBase(PmIpsecPolicy *p)
{
    memset(p, 0, sizeof *p);
    p->type = PM_KIND_CUSTOM;
    text(p->tunnelPeer, sizeof p->tunnelPeer, "0");
    text(p->tunnelLocal, sizeof p->tunnelLocal, "0");
    p->saLifetime = {PM_LIFETIME_SECONDS, 3600, 0};
    p->pfs = {0, 1, 1};
    p->natt = {0, PM_NATT_PORT};
    p->protocols = PM_PROTO_ESP;
    p->reserved = 1;
    p->flags = 0x2000;
    p->esn = 1;
}

int ipsecPreset(PmIpsecPolicy *p, uint32_t bit)
{
    // The shorter integrity masks when the destination already names IKEv1 (bit 0).
    uint32_t version = 0;
    memcpy(&version, (const uint8_t *)p + offsetof(PmIpsecPolicy, keying.ike.version), sizeof version);
    bool shortInt = (version & 1) != 0;
    if (bit == 4) {
        policyBase(p);
        p->type = PM_KIND_FREE;
        p->keying.keyingMode = PM_KEYING_NONE;
        p->keying.ike.lifetime = {PM_LIFETIME_NONE, 0, 0};
        p->keying.ike.dhGroups = p->keying.ike.encryption = p->keying.ike.integrity = 1;
        p->saLifetime = {PM_LIFETIME_NONE, 0, 0};
        p->protocols = PM_PROTO_NONE;
        p->encryption = p->integrity = 1;
        p->flags = 0;
        return 0;
    }
    if (bit == 2) {
        policyBase(p);
        pmGetDefaultIkeP2(&p->keying, PM_KEYING_MANUAL);
        p->saLifetime = {PM_LIFETIME_NONE, 0, 0};
        p->encryption = 0x20;
        p->integrity = 0x40;
        return 0;
    }
    for (const Preset &s : kPresets) {
        if (s.bit != bit)
            continue;
        policyBase(p);
        PmIkeP1Info &ike = p->keying.ike;
        p->keying.keyingMode = PM_KEYING_IKE;
        ike.lifetime = {PM_LIFETIME_SECONDS, 28800, 0};
        ike.dhGroups = s.dh;
        ike.encryption = s.ikeEnc;
        ike.integrity = shortInt ? s.ikeIntShort : s.ikeInt;
        ike.auth = PM_AUTH_PSK;
        ike.version = s.version;
        if (s.version == 2) {
            ike.remoteAuth = 1;
            ike.localPsk.encoding = ike.remotePsk.encoding = 1;
            ike.localId.type = ike.remoteId.type = 4;
        }
        p->pfs = {s.pfsOn, s.pfsGroups, s.pfsMode};
        p->antiReplay = s.antiReplay;
        p->encryption = s.enc;
        p->integrity = shortInt ? s.integShort : s.integ;
        p->esn = s.esn;
        return 0;
    }
    return -1;
}

int serviceTemplate(PmServicePolicy *p, uint32_t bit, int variant)
{
    if (variant != 0)
        return -1;
    if (bit == 512 || bit == 1024) {
        pmGetFreeServicePolicy(p);
        return 0;
    }
    int msg = serviceMessage(bit, 1, 0);
    if (msg < 0)
        return -1;
    pmGetFreeServicePolicy(p);
    p->kind = bit;
    if (msg == kMsgHiLvl)
        snprintf(p->name, sizeof p->name, "%s %d", kTexts[msg], __builtin_ctz(bit) - 12);
    else
        text(p->name, sizeof p->name, kTexts[msg]);
    if (bit == 1) {
        p->useMark = PM_TEMPLATE_USED;
        return 0;
    }
    uint32_t key = (bit & kHiLvlBits) != 0 ? mirlKeyPmHiLvlService : mirlKeyPmRegService;
    if (pmFillTemplateThrough(pmDirect, p, key, [bit](const PmService &s) { return (s.templateBits & bit) != 0; }) != 0)
        return -1;
    return 0;
}

} // namespace

int pmFillTemplateThrough(const PmAccess &access, PmServicePolicy *p, uint32_t key,
                          const std::function<bool(const PmService &)> &match)
{
    int count = pmTableCount(key);
    if (p == nullptr || count < 0)
        return -1;
    for (int i = 0; i < count; i++) {
        PmService s;
        if (access.read(access.session, key, i, &s, sizeof s) != 0)
            return -1;
        if (s.status == PM_STATUS_FREE || !match(s))
            continue;
        int empty = -1;
        bool held = false;
        for (int slot = 0; slot < PM_TEMPLATE_SLOTS && !held; slot++) {
            held = p->services[slot] == i;
            if (empty < 0 && p->services[slot] == PM_INDEX_NONE)
                empty = slot;
        }
        if (held)
            continue;
        if (p->services[PM_TEMPLATE_SLOTS - 1] != PM_INDEX_NONE || empty < 0)
            return PM_SVC_FULL;
        p->services[empty] = i;
        p->useMark = PM_TEMPLATE_USED;
    }
    return 0;
}

extern "C" {

void pmGetFreeServicePolicy(PmServicePolicy *policy)
{
    memset(policy, 0, sizeof *policy);
    policy->useMark = PM_INDEX_NONE;
    policy->kind = PM_KIND_FREE;
    for (int32_t &slot : policy->services)
        slot = PM_INDEX_NONE;
}

void pmGetFreeRule(PmRule *rule)
{
    memset(rule, 0, sizeof *rule);
    rule->state = PM_RULE_FREE_STATE;
    rule->type = PM_KIND_FREE;
    rule->addressTemplate = PM_INDEX_NONE;
    rule->ipsecPolicy = PM_INDEX_NONE;
    rule->serviceTemplate = PM_INDEX_NONE;
}

void pmGetDefaultIpId(PmIpId *s) { side(s, PM_ID_NONE, "0", "0"); }

void pmGetFreeIdPolicy(PmIdPolicy *p)
{
    memset(p, 0, sizeof *p);
    p->kind = PM_KIND_FREE;
    pmGetDefaultIpId(&p->local);
    pmGetDefaultIpId(&p->remote);
}

void pmGetDefaultSaLifetime(PmSaLifetime *l)
{
    if (l != nullptr)
        *l = {PM_LIFETIME_NONE, 0, 0};
}

PmIkeP2 *pmGetDefaultIkeP2(PmIkeP2 *b, uint32_t mode)
{
    if (b == nullptr || (mode != PM_KEYING_IKE && mode != PM_KEYING_MANUAL))
        return nullptr;
    memset(b, 0, sizeof *b);
    b->keyingMode = mode;
    if (mode == PM_KEYING_IKE) {
        pmGetDefaultSaLifetime(&b->ike.lifetime);
        b->ike.dhGroups = b->ike.encryption = b->ike.integrity = 1;
    }
    return b;
}

int pmGetDefaultTemplate(void *record, uint32_t bit, int family, int variant)
{
    if (record == nullptr || !single(bit))
        return -1;
    switch (family) {
    case PM_FAMILY_SERVICE: return serviceTemplate((PmServicePolicy *)record, bit, variant);
    case PM_FAMILY_ADDRESS: return addressTemplate((PmIdPolicy *)record, bit, variant);
    case PM_FAMILY_IPSEC:
        if (variant != 0 || (bit & kIpsecBits) == 0 || bit == 256)
            return -1;
        return ipsecPreset((PmIpsecPolicy *)record, bit);
    case PM_FAMILY_RULE:
        if (variant != 0 || (bit & 0xF) == 0)
            return -1;
        ruleTemplate((PmRule *)record, bit);
        return 0;
    default: return -1;
    }
}

int pmGetTemplateName(uint32_t bit, int family, int plain, int deprecated)
{
    if (!single(bit))
        return -1;
    if (family == PM_FAMILY_SERVICE)
        return serviceMessage(bit, plain, deprecated);
    if (family == PM_FAMILY_ADDRESS)
        return addressMessage(bit);
    return -1;
}

const char *pmTemplateText(int id) { return id > 0 && id < kMsgCount ? kTexts[id] : nullptr; }

int pmGetTemplateNameText(uint32_t bit, int family, int plain, int deprecated, char *out, int size)
{
    int id = pmGetTemplateName(bit, family, plain, deprecated);
    if (id < 0 || out == nullptr || size < 1)
        return -1;
    text(out, (size_t)size, kTexts[id]);
    return 0;
}

uint32_t pmGetPreDefinedTemplates(int family, int older)
{
    if (family == PM_FAMILY_ADDRESS)
        return kAddressOffered;
    if (family != PM_FAMILY_SERVICE)
        return 0;
    uint32_t printer = 0, card = 0, deprecatedBits = 0;
    if (dmGetUint32(mirlKeyXip2PrinterLevel, &printer, 0) < 0 || dmGetUint32(mirlKeyXip2CardLevel, &card, 0) < 0)
        return 0;
    if (older || printer < kSocketOffloadLevel || card < kSocketOffloadLevel) {
        if (dmGetUint32(cKeyPmDepServicePolicy, &deprecatedBits, 0) < 0)
            return 0;
        return deprecatedBits | 0x801;
    }
    return 0x9F1;
}

uint32_t pmGetNonEmptyPreDefinedTemplates(int family, int older)
{
    uint32_t offered = pmGetPreDefinedTemplates(family, older);
    if (family != PM_FAMILY_SERVICE)
        return offered;
    uint32_t carried = 0;
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, (uint32_t)i) < 0)
            return 0;
        if (s.status != PM_STATUS_FREE)
            carried |= s.templateBits;
    }
    return offered & carried;
}

uint32_t pmGetNextPreDefinedTemplate(uint32_t mask, uint32_t previous, int family, int singleRecord)
{
    if (singleRecord && family != PM_FAMILY_ADDRESS)
        return 0;
    if (singleRecord)
        mask &= 0xE;
    uint32_t above = previous == 0 ? mask : mask & ~((previous << 1) - 1);
    if (previous >= 0x80000000u)
        above = 0;
    return above & (~above + 1);
}

int pmGetNumPreDefinedTemplates(uint32_t mask, int family, int singleRecord)
{
    int n = 0;
    for (uint32_t b = pmGetNextPreDefinedTemplate(mask, 0, family, singleRecord); b != 0;
         b = pmGetNextPreDefinedTemplate(mask, b, family, singleRecord))
        n++;
    return n;
}

int pmGetNumRulesByTemplate(uint32_t bit, int family)
{
    if (!single(bit))
        return -1;
    switch (family) {
    case PM_FAMILY_SERVICE: return serviceMessage(bit, 1, 0) >= 0 || bit == 512 || bit == 1024 ? 1 : -1;
    case PM_FAMILY_ADDRESS: return addressRecords(bit) > 0 ? addressRecords(bit) : -1;
    case PM_FAMILY_IPSEC: return (bit & kIpsecBits) != 0 && bit != 256 ? 1 : -1;
    default: return -1;
    }
}

int pmGetPreDefinedTemplateByIpId(const PmIpId *s)
{
    if (s == nullptr)
        return -1;
    for (uint32_t bit : {2u, 4u, 8u}) {
        PmIdPolicy p;
        addressTemplate(&p, bit, 0);
        if (p.local.kind == s->kind && strncmp(p.local.first, s->first, PM_ADDRESS_TEXT) == 0 &&
            strncmp(p.local.second, s->second, PM_ADDRESS_TEXT) == 0)
            return (int)bit;
    }
    return -1;
}

int pmGetIdTemplateNameToDisplay(const PmIdPolicy *p, char *out)
{
    if (p == nullptr || out == nullptr)
        return -1;
    const size_t size = sizeof p->name;
    switch (p->kind) {
    case 1: text(out, size, kTexts[p->local.kind == PM_ID_V4_ALL ? kMsgAllIpShowV4 : kMsgAllIpShowV6]); return 0;
    case 2:
    case 4:
    case 8: text(out, size, kTexts[addressMessage(p->kind)]); return 0;
    case 16: {
        bool localLow = strncmp(p->local.first, "::", PM_ADDRESS_TEXT) == 0;
        bool remoteLow = strncmp(p->remote.first, "::", PM_ADDRESS_TEXT) == 0;
        bool localHigh = strncmp(p->local.first, "FEC0::", PM_ADDRESS_TEXT) == 0;
        bool remoteHigh = strncmp(p->remote.first, "FEC0::", PM_ADDRESS_TEXT) == 0;
        int n = localLow && remoteLow ? 1 : localLow && remoteHigh ? 2 : localHigh && remoteLow ? 3 : 4;
        snprintf(out, size, "%s %d", kTexts[kMsgNonLinkLocal], n);
        return 0;
    }
    default: return -1;
    }
}

int pmGetIpVersion(const char *t)
{
    if (t == nullptr)
        return -1;
    uint8_t buf[16];
    if (inet_pton(AF_INET, t, buf) == 1)
        return RTOS_AF_INET;
    if (inet_pton(AF_INET6, t, buf) == 1)
        return RTOS_AF_INET6;
    return -1;
}

int pmFillTemplateByType(PmServicePolicy *p, uint32_t bit, uint32_t key)
{
    return pmFillTemplateThrough(pmDirect, p, key, [bit](const PmService &s) { return (s.templateBits & bit) != 0; });
}

} // extern "C"
