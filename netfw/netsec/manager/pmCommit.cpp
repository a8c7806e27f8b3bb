// The commit of the stored policy into toolkit rules: the check of a session's policy, the
// expansion of the configured and the high-level rule lists, the completion, the high-level
// rule list and the socket-offload levels.
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "netsecLib.h"
#include "pmIpsec.h"
#include "pmKeys.h"
#include "pmManagerInternal.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys34.h"
#include "dmKeys4F.h"
#include "dmKeys55.h"

namespace {

// Checks a session's IPsec policy and turns it into toolkit rules. pmPreCommitPolicy only reads
// and collects failure bits. pmCommitPolicy deletes the rules in force, has pmCommitRules expand
// the configured and the high-level list, and hands the batch to the toolkit, whose answer arrives
// in pmCommitCb and is finished by pmPostCommitPolicy. They share pmRuleIds, where each rule owns
// a fixed range of slots, and a saved copy of it for a failed commit. pmUpdateHiLvlRules writes
// the high-level list that a commit then expands.
const uint32_t kHiLvlBand = PM_PRECEDENCE_HI_LVL + 1; // 90000001: the hidden rules' first precedence
// These are masks to be ORed together, and some share their high bit: a read failure and a
// duplicate name give 0x1000041.
const uint32_t kErrRead = 0x1000040u, kErrUnique = 0x1000001u, kErrEmptyName = 0x1000008u, kErrAction = 0x1000020u,
               kErrIdNone = 0x2000400u, kErrManualLocal = 0x20000200u, kErrManualPeer = 0x10040000u,
               kErrIkeLocal = 0x40004000u, kErrIkeRemote = 0x40008000u, kErrUnusedTemplate = 0x4000080u,
               kErrIpsecDiscovery = 0x4000800u, kErrDefaults = 0x20000100u;

// The rule ids in force before the commit under way: back in force when it fails.
uint32_t g_savedIds[PM_RULE_IDS];
// True only between the copy in pmCommitPolicy and the end of that commit. A failure before the
// copy therefore leaves pmRuleIds as it is.
bool g_haveSaved = false;

// A full field may have no terminator, so at most PM_ADDRESS_TEXT characters are copied into a
// buffer one byte larger before parsing.
bool isAddress(const char *text)
{
    SshIpAddrStruct a;
    char t[PM_ADDRESS_TEXT + 1];
    snprintf(t, sizeof t, "%.*s", PM_ADDRESS_TEXT, text);
    return ssh_ipaddr_parse(&a, t) != 0;
}

bool singleKind(uint32_t kind) { return kind == PM_ID_V4_ADDR || kind == PM_ID_V6_ADDR; }

// The fields may differ in size and may be full without a terminator, so both lengths are bounded.
// Characters are compared, not addresses: two spellings of one IPv6 address count as different.
bool sameText(const char *a, size_t aSize, const char *b, size_t bSize)
{
    size_t n = strnlen(a, aSize);
    return n == strnlen(b, bSize) && memcmp(a, b, n) == 0;
}

void setKrbState(uint32_t value) { dmSetUint32(mirlKeyKrbState, value, 0); }

// The slots of a rule's toolkit rules.
struct Slots {
    int base;
    bool hi;
    int at(int sub) const { return base + sub; }
};

// What one pass over a rule list shares between its rules. Tunnels and services are made at first
// use and kept by table index, so two rules naming policy 2 get the same tunnel.
struct Expansion {
    void *session;
    bool hi;
    // The tables the rules' indexes refer to; pmCommitRules sets them for the configured or the
    // high-level list, and an index means nothing without them.
    uint32_t serviceKey, templateKey, idKey;
    SshPmTunnel tunnels[PM_IPSEC_POLICIES] = {};
    SshPmService services[PM_TABLE_SERVICES] = {};
    bool kerberosUsed = false;

    // Gives up this pass's handles on each way out of pmCommitRules, success included. Entries
    // never used are still null and are passed over.
    ~Expansion()
    {
        for (SshPmTunnel &t : tunnels)
            if (t != nullptr)
                ssh_pm_tunnel_destroy(pm, t);
        for (SshPmService &s : services)
            if (s != nullptr)
                ssh_pm_service_destroy(s);
    }
};

// Keeps pmRuleIds to ids the toolkit really gave out, as the next commit deletes whatever it finds
// there. A rule that could not be created thus fails here, and with it the whole commit.
bool place(int slot, uint32_t id)
{
    if (id == SSH_IPSEC_INVALID_INDEX || slot < 0 || slot >= PM_RULE_IDS)
        return false;
    pmRuleIds[slot] = id;
    return true;
}

struct Texts {
    char ls[PM_ADDRESS_TEXT], le[PM_ADDRESS_TEXT], rs[PM_ADDRESS_TEXT], re[PM_ADDRESS_TEXT];
};

// Expands one active custom rule: first its tunnel, then the address texts, then a pair of toolkit
// rules for all services or pairs for each service of its template. False means that a table entry
// could not be used or a toolkit object not be made, and the caller gives up the commit.
bool expandOrdinary(Expansion &x, const PmRule &rule, int base)
{
    SshPmTunnel tunnel = nullptr;
    if (rule.action == PM_ACTION_IPSEC) {
        if (rule.ipsecPolicy < 0 || rule.ipsecPolicy >= PM_IPSEC_POLICIES)
            return false;
        PmIpsecPolicy p;
        if (pmmgr::get(x.session, cKeyPmIpsecPolicy, rule.ipsecPolicy, &p) != 0)
            return false;
        // Only the first Kerberos policy of a pass comes in here. The state goes to 0 and back to
        // 1 with a yield between, so a key that already held 1 still goes through a change.
        if (p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.auth == PM_AUTH_KERBEROS && !x.kerberosUsed) {
            x.kerberosUsed = true;
            setKrbState(0);
            taskDelay(0);
            setKrbState(1);
            KrbConfigInfo k;
            if (dmGetStruct(mirlKeyKrbConfigInfo, &k, sizeof k, 0) >= 0) {
                // The toolkit takes the principal as a C string, so the field is ended by force in
                // case it is full.
                k.principalRealm[sizeof k.principalRealm - 1] = '\0';
                ssh_pm_set_host_kerberos_principal_realm(pm, k.principalRealm);
            }
        } else if (p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.auth == PM_AUTH_KERBEROS)
            x.kerberosUsed = true;
        SshPmTunnel &t = x.tunnels[rule.ipsecPolicy];
        if (t == nullptr)
            t = pmCreateTunnel(&p);
        if (t == nullptr)
            return false;
        tunnel = t;
    }
    int idCount = x.hi ? PM_HI_LVL_ID_POLICIES : PM_ID_POLICIES;
    if (rule.addressTemplate < 0 || rule.addressTemplate >= idCount)
        return false;
    PmIdPolicy id;
    if (pmmgr::get(x.session, x.idKey, rule.addressTemplate, &id) != 0)
        return false;
    Texts t;
    if (pmDecodeIpId(&id.local, t.ls, t.le, sizeof t.ls) != 0 || pmDecodeIpId(&id.remote, t.rs, t.re, sizeof t.rs) != 0)
        return false;
    // An address template of kind 0x80 gives a direction only where that side covers all
    // addresses: outbound needs it of the local side, inbound of the remote. With local set to all
    // and remote to one address, only the outbound rule is made.
    bool kind80 = id.kind == 0x80;
    auto all = [](uint32_t k) { return k == PM_ID_V4_ALL || k == PM_ID_V6_ALL; };
    bool outOk = !kind80 || all(id.local.kind), inOk = !kind80 || all(id.remote.kind);
    // slot is the place within this rule's range of pmRuleIds and sub the step within its
    // precedence; the two differ in the high-level lists. The precedence is that of the rule being
    // expanded even when r is the drop rule, whose own value of 1 is not used.
    auto make = [&](const PmRule &r, int direction, SshPmService ts, const PmService *svc, SshPmTunnel tun, int sub,
                    int slot) {
        return place(base + slot, pmCreateRule(&r, direction, ts, svc, tun, t.ls, t.le, t.rs, t.re,
                                               pmGetMappedPrecedence(rule.precedence, (uint32_t)sub)));
    };
    PmServicePolicy tpl;
    // No template and a template of kind PM_BIT_ALL mean the same. In the first case tpl is never
    // filled, so the code that reads its slots must stay behind the return below.
    bool allServices = rule.serviceTemplate == PM_INDEX_NONE;
    if (!allServices) {
        if (rule.serviceTemplate < 0 || rule.serviceTemplate >= PM_SERVICE_POLICIES)
            return false;
        if (pmmgr::get(x.session, x.templateKey, rule.serviceTemplate, &tpl) != 0)
            return false;
        allServices = tpl.kind == PM_BIT_ALL;
    }
    // Without a service the rule takes slots 0 and 1 only. A direction that is not wanted leaves
    // its slot invalid and is no failure.
    if (allServices)
        return (!outOk || make(rule, 0, nullptr, nullptr, tunnel, 0, 0)) &&
               (!inOk || make(rule, 1, nullptr, nullptr, tunnel, 1, 1));
    // In the configured list, each service first gets a drop rule in both directions, at smaller
    // sub-indices and so at smaller precedences than the real pair. Service 1 has its drops at 4
    // and 5 and its rules at 6 and 7. The drops are made even where outOk or inOk leaves out the
    // real rule.
    PmRule drop = {PM_ACTION_DROP, PM_RULE_ACTIVE, PM_RULE_DEFAULT_1, 1, PM_INDEX_NONE, PM_INDEX_NONE, PM_INDEX_NONE};
    for (int s = 0; s < PM_TEMPLATE_SLOTS; s++) {
        int index = tpl.services[s];
        // Free slots may lie between used ones, so the loop goes on instead of stopping here.
        if (index == PM_INDEX_NONE)
            continue;
        if (index < 0 || index >= PM_TABLE_SERVICES)
            return false;
        PmService svc;
        if (pmmgr::get(x.session, x.serviceKey, index, &svc) != 0)
            return false;
        SshPmService &ts = x.services[index];
        if (ts == nullptr)
            ts = pmCreateService(&svc);
        if (ts == nullptr)
            return false;
        if (!x.hi &&
            !(make(drop, 0, ts, &svc, nullptr, 4 * s, 4 * s) && make(drop, 1, ts, &svc, nullptr, 4 * s + 1, 4 * s + 1)))
            return false;
        // The high-level lists own two slots per service.
        int n = x.hi ? 2 : 4, slotOut = x.hi ? 2 * s : 4 * s + 2;
        if (outOk && !make(rule, 0, ts, &svc, tunnel, n * s + 2, slotOut))
            return false;
        if (inOk && !make(rule, 1, ts, &svc, tunnel, n * s + 3, slotOut + 1))
            return false;
    }
    // A template without services adds no rules and is still a success.
    return true;
}

// Lets a routine work in the caller's session or, given null, in one of its own. own is set only
// in the second case, so callers close, commit or abort just what they opened and leave a lent
// session to its owner.
int openedOr(void *session, void **own, uint32_t mode)
{
    *own = nullptr;
    if (session != nullptr)
        return 0;
    *own = pmmgr::openSession(mode);
    return *own != nullptr ? 0 : -1;
}

// ---- The legacy printer services.
struct Legacy {
    const char *name;
    // The IP protocol number: 17 is UDP, 6 is TCP.
    uint32_t protocol;
    bool remote;
    // A high of 0 stands for a single port: 111 with 0 is registered as the range 111 to 111.
    uint32_t low, high;
};
const Legacy kLegacy[] = {
    {"RPC", 17, false, 111, 0},
    {"NFS", 17, false, 2049, 0},
    {"PORTMAP", 17, false, 34861, 0},
    {"MOUNTD", 17, false, 34862, 0},
    {"IoMgrIpAddr", 17, false, 14000, 0},
    {"IoMgrIpAddr", 17, false, 8900, 0},
    {"KeldaneCONFIG", 17, false, 22986, 0},
    {"KeldaneCONFIG", 6, false, 1783, 0},
    {"CIFS", 17, false, 1026, 1027},
    {"CIFS", 17, false, 11137, 11139},
    {"CIFS", 17, false, 1029, 0},
    {"CIFS", 17, false, 1032, 0},
    {"Tamsel VM", 6, false, 80, 0},
    {"Tamsel VM", 6, false, 7627, 0},
    {"Tamsel VM", 6, false, 4244, 0},
    {"LDAP", 17, true, 389, 0},
    {"LDAP", 6, true, 389, 0},
    {"SMTP", 6, true, 25, 0},
    {"Olvane", 6, true, 1783, 0},
    {"Olvane", 6, true, 139, 0},
    {"POP3", 17, true, 110, 0},
    {"POP3", 6, true, 110, 0},
    {"Olvane-FTP", 6, true, 21, 0},
    {"Olvane-FTP", 6, false, 41960, 41969},
    {"NTP", 17, true, 123, 0},
    {"NTP", 6, true, 123, 0},
    {"Color and Paper Management", 6, false, 8085, 8086},
    {"QV Carrowell - QV Printer Utility", 6, false, 8090, 0},
};
static_assert(sizeof kLegacy / sizeof kLegacy[0] == 28, "28 legacy printer services");
// Read by pmUpdateWithXipInfo, so that repeated calls neither register the table twice nor remove
// what is not there.
bool g_legacyRegistered = false;

void legacyServices(bool reg)
{
    for (const Legacy &l : kLegacy) {
        // Removal builds the same record as registration did, so no handle has to be kept for the
        // entries.
        PmService s;
        pmSetSimpleService(&s, l.name, l.remote ? 1 : 0, l.low, l.high != 0 ? l.high : l.low, l.protocol,
                           PM_SOURCE_LEGACY, 9);
        s.status = 0;
        if (reg)
            pmRegisterService(&s);
        else
            pmUnregisterService(&s);
    }
    g_legacyRegistered = reg;
}

// The position of a name is also its index in cKeyPmPassXcastService, so the order must not change
// without that key's.
const char *const kXcastNames[9] = {"NTP",    "DHCPv4/BOOTP", "DHCPv6", "SLP",         "Bonjour",
                                    "ICMPv4", "ICMPv6",       "IGMPv2", "WS-Discovery"};

} // namespace

namespace pmmgr {

// Does nothing unless a copy is held, and gives the copy up afterwards, so that a second call
// cannot bring old ids back over newer ones.
void restoreRuleIds()
{
    if (g_haveSaved)
        memcpy(pmRuleIds, g_savedIds, sizeof pmRuleIds);
    g_haveSaved = false;
}

} // namespace pmmgr

extern "C" {

// Spreads each rule precedence into a run of toolkit precedences, one for each sub-index.
// Precedence 1 takes 1 to 256 and precedence 2 starts at 257, so all the toolkit rules of one rule
// stay on the same side of those of the next.
uint32_t pmGetMappedPrecedence(uint32_t precedence, uint32_t subIndex)
{
    if (precedence == 0 || subIndex >= 256)
        return 0xFFFFFFFFu;
    // 64 bits are needed because 90000000 * 256 does not fit in 32.
    uint64_t p = precedence, s = subIndex;
    if (p <= PM_PRECEDENCE_HI_LVL) {
        // Configured rules stay below the hidden rules' band, in their order within a rule.
        uint64_t v = p * 256 + s - 255;
        // The last 256 values below the hidden band are the ceiling. Precedence 351562 still maps
        // to 89999617 by the formula; from 351563 on, rules get 89999745 plus their sub-index.
        uint64_t top = kHiLvlBand - 256 + s;
        return (uint32_t)(v < top ? v : top);
    }
    // Hidden rules: 128 sub-indices each from 90000001 on.
    uint64_t v = kHiLvlBand + (p - kHiLvlBand) * 128 + s;
    // Precedence 90000002 starts at 90000129. The cap stays one below 0xFFFFFFFF, which callers
    // take as no precedence.
    return (uint32_t)(v < 0xFFFFFFFEu ? v : 0xFFFFFFFEu);
}

// Reads the whole policy in the session and changes none of it. The tables go first because the
// rule checks rely on them, and the first fault ends the loops; the switch and the precedences are
// looked at even then. The failure bits are ORed onto those the validators left in errno. Returns
// 0, 0x80000000 for a refused policy or 0x90000000 without a session.
int pmPreCommitPolicy(void *session, int *)
{
    if (session == nullptr) {
        errnoSet(errnoGet() | (int)kErrRead);
        return (int)0x90000000u;
    }
    uint32_t found = 0;
    bool ok = true;
    // Address templates.
    for (int i = 0; ok && i < PM_ID_POLICIES; i++) {
        PmIdPolicy p;
        if (pmmgr::get(session, cKeyPmIdPolicy, i, &p) != 0) {
            found |= kErrRead;
            ok = false;
        } else if (validatePmIdPolicy(cKeyPmIdPolicy, &p) != 0)
            ok = false;
        else if (p.kind != PM_KIND_FREE && pmUniqueNameTest(cKeyPmIdPolicy, i, p.name, p.kind, session) != 0) {
            found |= kErrUnique;
            ok = false;
        }
    }
    // Service templates and their services.
    for (int i = 0; ok && i < PM_SERVICE_POLICIES; i++) {
        PmServicePolicy p;
        if (pmmgr::get(session, cKeyPmServiceTemplate, i, &p) != 0) {
            found |= kErrRead;
            ok = false;
            break;
        }
        if (validatePmServicePolicy(cKeyPmServiceTemplate, &p) != 0) {
            ok = false;
            break;
        }
        if (p.kind != PM_KIND_FREE && pmUniqueNameTest(cKeyPmServiceTemplate, i, p.name, p.kind, session) != 0) {
            found |= kErrUnique;
            ok = false;
            break;
        }
        // A template not in use, or one for all services, has no service slots that matter.
        if (p.useMark == PM_INDEX_NONE || p.kind == PM_BIT_ALL)
            continue;
        for (int s = 0; ok && s < PM_TEMPLATE_SLOTS; s++) {
            int index = p.services[s];
            if (index == PM_INDEX_NONE)
                continue;
            PmService svc;
            if (index < 0 || index >= PM_TABLE_SERVICES || pmmgr::get(session, cKeyPmIpsecService, index, &svc) != 0) {
                found |= kErrRead;
                ok = false;
            } else if (validatePmService(cKeyPmIpsecService, &svc) != 0)
                ok = false;
            else if (svc.name[0] == '\0') {
                found |= kErrEmptyName;
                ok = false;
            } else if (svc.source == PM_SOURCE_ADMIN &&
                       pmUniqueNameTest(cKeyPmIpsecService, index, svc.name, 0, session) != 0) {
                // Only services of the administrator need unique names. The legacy table above
                // repeats its own, CIFS four times.
                found |= kErrUnique;
                ok = false;
            }
        }
    }
    // IPsec policies.
    PmIpsecPolicy policies[PM_IPSEC_POLICIES];
    for (int i = 0; ok && i < PM_IPSEC_POLICIES; i++) {
        // Kept in the array because the rule loop looks policies up by index. It can trust each
        // entry to be filled, as it does not run once ok is false.
        PmIpsecPolicy &p = policies[i];
        if (pmmgr::get(session, cKeyPmIpsecPolicy, i, &p) != 0) {
            found |= kErrRead;
            ok = false;
        } else if (validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p) != 0)
            ok = false;
        else if (p.type != PM_KIND_FREE && pmUniqueNameTest(cKeyPmIpsecPolicy, i, p.name, p.type, session) != 0) {
            found |= kErrUnique;
            ok = false;
        } else if (p.type != PM_KIND_FREE && p.keying.keyingMode == PM_KEYING_IKE &&
                   p.keying.ike.auth == PM_AUTH_KERBEROS) {
            // Only whether both Kerberos records can be read in this session matters here; their
            // contents are not looked at.
            KrbConfigInfo k;
            KrbSntpInfo sntp;
            if (pmmgr::get(session, mirlKeyKrbConfigInfo, 0, &k) != 0 ||
                pmmgr::get(session, mirlKeyKrbSntpInfo, 0, &sntp) != 0) {
                found |= kErrRead;
                ok = false;
            }
        }
    }
    // Rules.
    uint32_t precedences[PM_RULES];
    // Marks which entries of precedences are filled. Default, free and actionless rules are left
    // out, so they take no part in the comparison at the end.
    bool noted[PM_RULES] = {};
    int default1 = -1, default2 = -1;
    // Indexed by the rule type of the two default rules, 1 and 2; entry 0 is unused.
    uint32_t defaultPrecedence[3] = {0, 0, 0};
    bool twoDefaults = false;
    for (int i = 0; ok && i < PM_RULES; i++) {
        PmRule r;
        if (pmmgr::get(session, cKeyPmRule, i, &r) != 0) {
            found |= kErrRead;
            ok = false;
            break;
        }
        if (validatePmRule(cKeyPmRule, &r) != 0) {
            ok = false;
            break;
        }
        if (r.type == PM_RULE_DEFAULT_1 || r.type == PM_RULE_DEFAULT_2) {
            int &d = r.type == PM_RULE_DEFAULT_1 ? default1 : default2;
            if (d >= 0)
                twoDefaults = true;
            d = i;
            defaultPrecedence[r.type] = r.precedence;
            continue;
        }
        if (r.type == PM_KIND_FREE || r.action == PM_ACTION_NONE)
            continue;
        precedences[i] = r.precedence;
        noted[i] = true;
        if (r.action > PM_ACTION_DROP) {
            found |= kErrAction;
            ok = false;
            break;
        }
        PmIdPolicy id;
        if (r.addressTemplate >= 0 && r.addressTemplate < PM_ID_POLICIES) {
            if (pmmgr::get(session, cKeyPmIdPolicy, r.addressTemplate, &id) != 0) {
                found |= kErrRead;
                ok = false;
                break;
            }
            // A side of kind none gives the rule no addresses to select by, so such a template may
            // exist but no rule in use may point to it.
            if (id.local.kind == PM_ID_NONE || id.remote.kind == PM_ID_NONE) {
                found |= kErrIdNone;
                ok = false;
                break;
            }
        } else {
            found |= kErrRead;
            ok = false;
            break;
        }
        if (r.serviceTemplate != PM_INDEX_NONE) {
            PmServicePolicy tpl;
            if (r.serviceTemplate < 0 || r.serviceTemplate >= PM_SERVICE_POLICIES ||
                pmmgr::get(session, cKeyPmServiceTemplate, r.serviceTemplate, &tpl) != 0) {
                found |= kErrRead;
                ok = false;
                break;
            }
            if (tpl.useMark == PM_INDEX_NONE) {
                found |= kErrUnusedTemplate;
                ok = false;
                break;
            }
            // A template of this kind can be used to allow or to drop, but not with IPsec.
            if (r.action == PM_ACTION_IPSEC && tpl.kind == 0x800) {
                found |= kErrIpsecDiscovery;
                ok = false;
                break;
            }
        }
        if (r.action != PM_ACTION_IPSEC)
            continue;
        if (r.ipsecPolicy < 0 || r.ipsecPolicy >= PM_IPSEC_POLICIES) {
            found |= kErrRead;
            ok = false;
            break;
        }
        const PmIpsecPolicy &p = policies[r.ipsecPolicy];
        if (p.keying.keyingMode == PM_KEYING_NONE) {
            found |= kErrAction;
            ok = false;
            break;
        }
        // Transport mode protects traffic between the two hosts themselves, so the checks below
        // tie the rule's addresses to those in the policy. In tunnel mode the far end of the
        // tunnel may differ from the rule's remote address.
        bool transport = p.encapsulation == 0;
        if (p.keying.keyingMode == PM_KEYING_MANUAL && isAddress(id.local.first)) {
            // Manual keys belong to one pair of hosts: the local side has to be a single address,
            // and in transport mode the remote side too, written just as the policy's peer.
            if (!singleKind(id.local.kind) || (transport && !singleKind(id.remote.kind))) {
                found |= kErrManualLocal;
                ok = false;
                break;
            }
            if (transport && !sameText(id.remote.first, sizeof id.remote.first, p.tunnelPeer, sizeof p.tunnelPeer)) {
                found |= kErrManualPeer;
                ok = false;
                break;
            }
        }
        if (p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.version == 2 && transport &&
            isAddress(id.local.first)) {
            const PmIkeP1Info &ike = p.keying.ike;
            // An identity of type 2 has to be the very address the rule selects, as a single
            // address and with the same text. Other identity types are not compared.
            if (ike.localId.type == 2 &&
                (!singleKind(id.local.kind) ||
                 !sameText(id.local.first, sizeof id.local.first, ike.localId.value, sizeof ike.localId.value))) {
                found |= kErrIkeLocal;
                ok = false;
                break;
            }
            if (ike.remoteId.type == 2 &&
                (!singleKind(id.remote.kind) ||
                 !sameText(id.remote.first, sizeof id.remote.first, ike.remoteId.value, sizeof ike.remoteId.value))) {
                found |= kErrIkeRemote;
                ok = false;
                break;
            }
        }
    }
    if (twoDefaults) {
        found |= kErrDefaults;
        ok = false;
    }
    // The policy switched on needs both default rules.
    uint32_t state = 0;
    if (pmmgr::readWord(session, cKeyPmIpsecState, &state) != 0) {
        found |= kErrRead;
        ok = false;
    } else if (state == 1 && (default1 < 0 || default2 < 0)) {
        // With the policy switched off, a missing default rule is accepted, so a policy can be
        // stored half built.
        found |= kErrDefaults;
        ok = false;
    }
    // Unique precedences above both default rules (rule 0's while a default rule is missing).
    uint32_t floor = default1 >= 0 && default2 >= 0
                         ? (defaultPrecedence[1] > defaultPrecedence[2] ? defaultPrecedence[1] : defaultPrecedence[2])
                         : (noted[0] ? precedences[0] : 0);
    for (int i = 0; i < PM_RULES; i++) {
        if (!noted[i])
            continue;
        // With defaults at 1 and 2 the floor is 2, and another rule needs at least 3. While a
        // default is missing, the floor is rule 0's own precedence, so rule 0 is exempt or it
        // would clash with itself.
        bool clash = precedences[i] <= floor && !(i == 0 && (default1 < 0 || default2 < 0));
        // Looking only at later entries compares each pair once.
        for (int j = i + 1; j < PM_RULES; j++)
            if (noted[j] && precedences[j] == precedences[i]) {
                found |= kErrUnique;
                ok = false;
            }
        if (clash) {
            found |= kErrDefaults;
            ok = false;
        }
    }
    errnoSet(errnoGet() | (int)found);
    return ok ? 0 : (int)0x80000000u;
}

// Creates the toolkit rules of one list in the open batch and files their ids. It never clears a
// slot, so the caller has to invalidate pmRuleIds first. After -1 the batch is half filled, and
// the caller has to abort it.
int pmCommitRules(void *session, uint32_t ruleKey)
{
    if (ruleKey != cKeyPmRule && ruleKey != mirlKeyPmHiLvlRule)
        return -1;
    Expansion x;
    x.session = session;
    x.hi = ruleKey == mirlKeyPmHiLvlRule;
    x.serviceKey = x.hi ? mirlKeyPmHiLvlService : cKeyPmIpsecService;
    x.templateKey = x.hi ? mirlKeyPmHiLvlServicePolicy : cKeyPmServiceTemplate;
    x.idKey = x.hi ? mirlKeyPmHiLvlIdPolicy : cKeyPmIdPolicy;
    // Read before the loop, because expandOrdinary changes the state at the first Kerberos policy.
    uint32_t krbBefore = dmGetUint32Or(mirlKeyKrbState, 0, 0);
    int count = x.hi ? PM_HI_LVL_RULES : PM_RULES;
    for (int r = 0; r < count; r++) {
        PmRule rule;
        if (pmmgr::get(session, ruleKey, r, &rule) != 0)
            return -1;
        // Rule 2 starts at slot 512 in the configured list and at 3328 (3072 + 2 * 128) in the
        // high-level one.
        int base = x.hi ? PM_HI_LVL_FIRST_SLOT + PM_HI_LVL_SLOTS * r : PM_CONFIGURED_SLOTS * r;
        if (rule.state != PM_RULE_ACTIVE || rule.type == PM_KIND_FREE)
            continue;
        if (rule.type == PM_RULE_DEFAULT_1 || rule.type == PM_RULE_DEFAULT_2) {
            // The second default rule is told apart by its address texts: "::" for IPv6, where the
            // first passes none.
            const char *any = rule.type == PM_RULE_DEFAULT_2 ? "::" : nullptr;
            if (!place(base, pmCreateRule(&rule, 1, nullptr, nullptr, nullptr, any, any, any, any,
                                          pmGetMappedPrecedence(rule.precedence, 0))) ||
                !place(base + 1, pmCreateRule(&rule, 0, nullptr, nullptr, nullptr, any, any, any, any,
                                              pmGetMappedPrecedence(rule.precedence, 1))))
                return -1;
            continue;
        }
        if (rule.type != PM_KIND_CUSTOM)
            return -1;
        if (rule.action == PM_ACTION_NONE)
            continue;
        if (!expandOrdinary(x, rule, base))
            return -1;
    }
    // Switches Kerberos off when no configured rule needs it any more. The high-level pass must
    // not do this: its own kerberosUsed starts out false, and it would undo what the configured
    // pass has just switched on.
    if (!x.hi && krbBefore == 1 && !x.kerberosUsed)
        setKrbState(0);
    return 0;
}

// Puts the session's policy, or with null the stored one, into the toolkit as one batch. A result
// of 0 means only that the batch was handed over; the outcome comes through pmCommitCb. When the
// building fails, pmCommitCb is called from here, so the completion runs in that case as well.
int pmCommitPolicy(void *session)
{
    void *own = nullptr;
    if (openedOr(session, &own, eCfgReadOnly) != 0)
        return -1;
    void *s = session != nullptr ? session : own;
    // Counted anew for the policy being built, and put back below when building fails.
    uint32_t savedCert = certInUse;
    certInUse = 0;
    bool ok = true;
    uint32_t state = 0, value = 0;
    if (pmmgr::readWord(s, cKeyPmIpsecState, &state) != 0)
        ok = false;
    SshIkev2Context ike = ssh_pm_get_ikev2_context(pm);
    if (ok && pmmgr::readWord(s, cKeyPmIkeRetries, &value) == 0) {
        if (ike != nullptr)
            ssh_ikev2_update_retry_limit(ike, value);
    } else
        ok = false;
    if (ok && pmmgr::readWord(s, cKeyPmIkeRetryTimer, &value) == 0) {
        if (ike != nullptr)
            ssh_ikev2_update_retry_timer(ike, value);
    } else
        ok = false;
    uint32_t dpd = 0;
    // The stored value is divided by ten, so 300 becomes 30. Unlike the two retry settings, an
    // unreadable value does not fail the commit but falls back to 1000.
    uint16_t interval = pmmgr::readWord(s, cKeyPmIkeDpdTimer, &dpd) == 0 ? (uint16_t)(dpd / 10) : 1000;
    if (ok) {
        ssh_pm_set_dpd(pm, interval, 18, nullptr, nullptr);
        // The copy has to come before the loop, which wipes the ids. An aborted batch leaves the
        // old rules in the toolkit, and without their ids they could not be deleted later.
        memcpy(g_savedIds, pmRuleIds, sizeof pmRuleIds);
        g_haveSaved = true;
        for (uint32_t &id : pmRuleIds)
            if (id != SSH_IPSEC_INVALID_INDEX) {
                ssh_pm_rule_delete(pm, id);
                id = SSH_IPSEC_INVALID_INDEX;
            }
    }
    // A policy switched off is not an empty rule set: four allow rules take its place, in and out,
    // without addresses and then with the IPv6 text.
    if (ok && state != 1) {
        setKrbState(0);
        PmRule allow = {PM_ACTION_ALLOW, PM_RULE_ACTIVE, PM_KIND_CUSTOM, 1,
                        PM_INDEX_NONE,   PM_INDEX_NONE,  PM_INDEX_NONE};
        ok = place(0, pmCreateRule(&allow, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1)) &&
             place(1, pmCreateRule(&allow, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) &&
             place(2, pmCreateRule(&allow, 1, nullptr, nullptr, nullptr, "::", "::", "::", "::", 3)) &&
             place(3, pmCreateRule(&allow, 0, nullptr, nullptr, nullptr, "::", "::", "::", "::", 4));
    } else if (ok) {
        ssh_pm_reset_auth_domains(pm);
        ok = pmCommitRules(s, cKeyPmRule) == 0 && pmCommitRules(s, mirlKeyPmHiLvlRule) == 0;
    }
    // The callback gets the caller's session and not own, which is closed just below and could be
    // gone when the answer comes. A null context makes pmPostCommitPolicy open its own.
    if (ok)
        ssh_pm_commit(pm, pmCommitCb, session);
    pmmgr::closeSession(own);
    if (!ok) {
        // A failed read can end the work before any toolkit call has opened a batch, and then
        // there is nothing to abort.
        if (ssh_pm_batch_open(pm))
            ssh_pm_abort(pm);
        certInUse = savedCert;
        pmCommitCb(pm, 0, session);
        return -1;
    }
    return 0;
}

// The ids have to be settled first, since pmPostCommitPolicy may delete the rules that pmRuleIds
// lists.
void pmCommitCb(SshPm, int success, void *context)
{
    if (success != 1)
        pmmgr::restoreRuleIds();
    else
        g_haveSaved = false;
    pmPostCommitPolicy(success == 1 ? 0 : -1, context);
}

// Finishes a commit and returns status unchanged. The first commit since start gives the startup
// semaphore, a later one is acknowledged; both happen after a failure too, so that the waiting
// side goes on.
int pmPostCommitPolicy(int status, void *session)
{
    void *own = nullptr;
    if (openedOr(session, &own, eCfgReadOnly) != 0) {
        // Without a session the state is the stored one.
        own = nullptr;
    }
    void *s = session != nullptr ? session : own;
    uint32_t state = 0;
    bool haveState = pmmgr::readWord(s, cKeyPmIpsecState, &state) == 0;
    if (status != 0) {
        // The previous policy stays in force (the toolkit kept it): the stack keeps passing
        // what it passed.
        dmSetUint32(cKeyPmPolicyFail, 1, 0);
        ipsecReconfig = 0;
        if (ipsecStartup == 1) {
            // A first policy that cannot be put in force: the hidden rules alone, so that the
            // card starts and stays reachable.
            for (uint32_t &id : pmRuleIds)
                if (id != SSH_IPSEC_INVALID_INDEX) {
                    ssh_pm_rule_delete(pm, id);
                    id = SSH_IPSEC_INVALID_INDEX;
                }
            // This commit has no callback, so its outcome does not come back through here a second
            // time.
            if (pmCommitRules(s, mirlKeyPmHiLvlRule) == 0)
                ssh_pm_commit(pm, nullptr, nullptr);
            else {
                // With the batch aborted, no rule of this manager is in force, and the table has
                // to say so.
                ssh_pm_abort(pm);
                for (uint32_t &id : pmRuleIds)
                    id = SSH_IPSEC_INVALID_INDEX;
            }
            // Cleared before the semaphore is given, so that a task woken by it finds the startup
            // over.
            ipsecStartup = 0;
            semGive((SEM_ID)pmIpsecStartupSem);
        } else
            pmmgr::acknowledge(21);
    } else if (haveState) {
        pmEkUpdateCertAndKeys();
        if (ipsecStartup == 1) {
            ipsecStartup = 0;
            semGive((SEM_ID)pmIpsecStartupSem);
        } else
            pmmgr::acknowledge(21);
        ipsecReconfig = 0;
    }
    pmmgr::closeSession(own);
    // Runs after the waiting side has been released, and after a failed commit too, but only when
    // the switch could be read.
    if (haveState && state == 0)
        pmIpsecDisable();
    return status;
}

// Rewrites the high-level services' marks, templates and rules for the present settings. Nothing
// reaches the toolkit here; a commit has to follow. In a lent session the changes stay pending for
// its owner, while a session opened here is committed at the end or aborted on failure.
int pmUpdateHiLvlRules(void *session)
{
    void *own = nullptr;
    if (openedOr(session, &own, eCfgReadWrite) != 0)
        return -1;
    void *s = session != nullptr ? session : own;
    auto fail = [&] {
        if (own != nullptr)
            tmAbort(own);
        return -1;
    };
    uint32_t failsafe = 0;
    if (pmmgr::readWord(s, cKeyPmFailSafe, &failsafe) != 0)
        return fail();
    // The groups below share these counters, so their order fixes both table positions and
    // precedences. If the first group yields two address templates, its rules are 0 and 1 at
    // 90000001 and 90000002, and the next group starts at index 2.
    int ruleIndex = 0, idIndex = 0;
    uint32_t precedence = kHiLvlBand;
    auto group = [&](int templateIndex, uint32_t serviceBit, uint32_t idBit, uint32_t state) {
        if (pmAddServiceTemplate(s, templateIndex, serviceBit, mirlKeyPmHiLvlServicePolicy) < 0)
            return false;
        int n = pmAddIdTemplate(s, idIndex, idBit, mirlKeyPmHiLvlIdPolicy);
        if (n < 0)
            return false;
        for (int k = 0; k < n; k++) {
            if (ruleIndex >= PM_HI_LVL_RULES)
                return false;
            PmRule r = {PM_ACTION_ALLOW, state,         PM_KIND_CUSTOM, precedence++,
                        idIndex + k,     PM_INDEX_NONE, templateIndex};
            if (pmmgr::put(s, mirlKeyPmHiLvlRule, ruleIndex++, r) != 0)
                return false;
        }
        idIndex += n;
        return true;
    };
    // A group that is switched off is still written, with inactive rules that pmCommitRules passes
    // over, so that the groups after it are laid out the same way.
    if (!group(0, 0x2000, 1, failsafe == 1 ? PM_RULE_ACTIVE : PM_RULE_INACTIVE))
        return fail();
    if (!group(1, 0x8000, 1, pmIsKerberosInPolicy(s) == 1 ? PM_RULE_ACTIVE : PM_RULE_INACTIVE))
        return fail();
    bool anyPasses = false;
    for (int i = 0; i < PM_TABLE_SERVICES; i++) {
        PmService svc;
        if (pmmgr::get(s, mirlKeyPmHiLvlService, i, &svc) != 0)
            return fail();
        int which = -1;
        for (int j = 0; j < 9; j++)
            if (strncmp(svc.name, kXcastNames[j], sizeof svc.name) == 0)
                which = j;
        // Services that are not in the name list keep their marks.
        if (which < 0)
            continue;
        uint32_t on = 0;
        if (pmmgr::get(s, cKeyPmPassXcastService, which, &on) != 0)
            return fail();
        if (on == 1) {
            // The mark 0x4000 is what the third group below asks for, so this loop has to finish
            // before that group is built.
            svc.templateBits |= 0x4000;
            anyPasses = true;
        } else
            svc.templateBits &= ~0x4000u;
        if (pmmgr::put(s, mirlKeyPmHiLvlService, i, svc) != 0)
            return fail();
    }
    // With no service marked, the group asks for all services instead of an empty choice. That
    // opens nothing, as its rules are inactive then.
    if (!group(2, anyPasses ? 0x4000 : PM_BIT_ALL, 0x80, anyPasses ? PM_RULE_ACTIVE : PM_RULE_INACTIVE))
        return fail();
    if (!group(3, 0x1000, 4, PM_RULE_ACTIVE))
        return fail();
    if (own != nullptr) {
        int error = 0;
        if (tmCommit(own, &error) < 0)
            return -1;
    }
    return 0;
}

// Brings templates and legacy services in line with the two levels. Below 1024 on the printer,
// only the legacy services are registered. From there on the dependent templates get new names,
// and with the card at 1024 as well they become custom ones.
int pmUpdateWithXipInfo(void)
{
    uint32_t printer = 0, card = 0, dep = 0;
    if (dmGetUint32(mirlKeyXip2PrinterLevel, &printer, 0) < 0 || dmGetUint32(mirlKeyXip2CardLevel, &card, 0) < 0 ||
        dmGetUint32(cKeyPmDepServicePolicy, &dep, 0) < 0)
        return -1;
    if (printer < 1024) {
        if (!g_legacyRegistered)
            legacyServices(true);
        return 0;
    }
    bool both = card >= 1024;
    void *s = pmmgr::openSession(eCfgReadWrite);
    if (s == nullptr)
        return -1;
    bool kind8 = false;
    for (int i = 0; i < PM_SERVICE_POLICIES; i++) {
        PmServicePolicy p;
        if (pmmgr::get(s, cKeyPmServiceTemplate, i, &p) != 0) {
            tmAbort(s);
            return -1;
        }
        // Templates already turned into custom ones are passed over, so another run leaves them
        // alone.
        if ((p.kind & dep) == 0 || p.kind == PM_KIND_FREE || p.kind == PM_KIND_CUSTOM)
            continue;
        // Noted before the kind is overwritten below; the name text is likewise looked up by the
        // old kind.
        if (p.kind == 8)
            kind8 = true;
        char name[80];
        if (pmGetTemplateNameText(p.kind, PM_FAMILY_SERVICE, both ? 1 : 0, 0, name, sizeof name) == 0)
            snprintf(p.name, sizeof p.name, "%s", name);
        if (both)
            p.kind = PM_KIND_CUSTOM;
        if (pmmgr::put(s, cKeyPmServiceTemplate, i, p) != 0) {
            tmAbort(s);
            return -1;
        }
        tcpSyslogFormatC(0, 41, p.name, " ", " ", " ");
        pmmgr::writeWord(s, cKeyPmLogCode, both ? 1 : 3);
    }
    int error = 0;
    if (tmCommit(s, &error) < 0)
        return -1;
    // Reached only after the templates are committed. The legacy services go when both levels are
    // there and no dependent template of kind 8 was met; in the other cases they are registered
    // unless they already are.
    if (both && !kind8) {
        if (g_legacyRegistered)
            legacyServices(false);
    } else if (!g_legacyRegistered)
        legacyServices(true);
    return 0;
}

} // extern "C"
