// The builders of toolkit services, rules and tunnels from the stored records, the mappings of
// the stored choices onto the toolkit's flags, and the decoders of addresses and ports.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmLib.h"
#include "pmIpsec.h"
#include "pmManagerInternal.h"
#include "valLib.h"
#include "dmKeys01.h"
#include "dmKeys43.h"

namespace {

const uint32_t kFlagPass = SSH_PM_RULE_PASS, kFlagReject = SSH_PM_RULE_REJECT;

// Returns true without conditions, so a caller can set the full range and return success in one
// statement; converted to int, that is the 1 the port decoders return for success.
bool anyRange(uint16_t *start, uint16_t *end)
{
    *start = 0;
    *end = 0xFFFF;
    return true;
}

// Reads a certificate item (DER): its length, or -1.
int readItem(uint32_t key, uint8_t *buffer, int size) { return dmGetStruct(key, buffer, (uint32_t)size, 0); }

// Reads a CA certificate from the data manager into a temporary buffer and hands it to the
// toolkit; the result is 0 or -1. An empty item counts as a failure just like a read error,
// because n must be above zero.
int addCa(uint32_t key)
{
    uint8_t *cert = static_cast<uint8_t *>(malloc(PM_CERT_MAX));
    if (cert == nullptr)
        return -1;
    int n = readItem(key, cert, PM_CERT_MAX);
    int ok = n > 0 && ssh_pm_auth_domain_add_ca(pm, nullptr, cert, (size_t)n, 1);
    free(cert);
    if (!ok)
        return -1;
    // Set only once the toolkit has accepted the CA, so a failed read or a refused certificate
    // leaves the flag as it was.
    certInUse = 1;
    return 0;
}

// The stored text fields may be filled to the last byte without a terminator, so the search stops
// at the field's size and returns that size when no zero byte is found.
size_t textLength(const char *text, size_t size) { return strnlen(text, size); }

} // namespace

extern "C" {

// Translates the stored cipher choices bit by bit; unknown bits are dropped. The three bits 0x8,
// 0x10 and 0x20 are the AES key sizes and share the one flag 0x20, so 0x0A and 0x2A both give
// 0x28. Which sizes were chosen is lost here and reaches the toolkit through pmSetAlgProperties.
uint32_t pmGetEncryptFlag(uint32_t mask)
{
    uint32_t f = 0;
    if (mask & 0x1)
        f |= 0x4;
    if (mask & 0x2)
        f |= 0x8;
    if (mask & 0x4)
        f |= 0x10;
    if (mask & 0x38)
        f |= 0x20;
    return f;
}

// Bit 0x8 depends on the other two arguments, the rest on the mask alone. With IKE keying, mask
// 0x1A gives 0x3400 when versions is 2, but 0x2400 when versions is 3, since bit 0x8 is then left
// out.
uint32_t pmGetHashFlag(uint32_t mask, uint32_t versions, uint32_t keying)
{
    uint32_t f = 0;
    if (mask & 0x2)
        f |= 0x400;
    if (mask & 0x4)
        f |= 0x800;
    // Three SHA-2 lengths share one flag; pmSetAlgProperties passes the chosen lengths on
    // separately.
    if (mask & 0x70)
        f |= 0x2000;
    // The comparison is with exactly 2, not a bit test: as soon as version 1 is also allowed, this
    // algorithm is not offered.
    if ((mask & 0x8) && (keying == PM_KEYING_MANUAL || (keying == PM_KEYING_IKE && versions == 2)))
        f |= 0x1000;
    return f;
}

// The stored mask has its first group at bit 1, the toolkit's at bit 0, hence the shift; 14 groups
// are kept. The full version 2 mask 0x7FFE becomes 0x3FFF, and a stored bit 0 falls away.
uint32_t pmGetDhGroupFlag(uint32_t mask) { return (mask >> 1) & 0x3FFF; }
uint32_t pmGetIkeVersionFlag(uint32_t mask) { return mask & 3; }

// The two choices are independent, so a stored 3 sets both flags and gives 0x20004000.
uint32_t pmGetESNFlag(uint32_t esn)
{
    uint32_t f = 0;
    if (esn & 1)
        f |= 0x4000;
    if (esn & 2)
        f |= 0x20000000;
    return f;
}

// A value outside the known ones becomes 0 instead of being passed on to the toolkit;
// pmGetIdentityType does the same.
uint32_t pmGetSecretEncoding(uint32_t encoding) { return encoding == 1 || encoding == 2 ? encoding : 0; }
uint32_t pmGetIdentityType(uint32_t type) { return type >= 1 && type <= 5 ? type : 0; }

uint32_t pmGetSupportedDHGroups(int version) { return version == 1 ? 0x1FE : version == 2 ? 0x7FFE : 0; }
uint32_t pmGetSupportedEncryptionAlgs(int version) { return version == 1 || version == 2 ? 0x3F : 0; }
// Version 1 lacks bit 0x8, in step with pmGetHashFlag, which honours that bit under IKE only for
// version 2 alone.
uint32_t pmGetSupportedAuthenticationAlgs(int version) { return version == 1 ? 0x77 : version == 2 ? 0x7F : 0; }

uint32_t pmGetSupportedIkeIdType(int remote, uint32_t method)
{
    if (remote == 0 && method == 1)
        return 7;
    if (remote == 1 && (method == 1 || method == 2))
        return 7;
    return 0;
}

const char *getMachineContext(void) { return "/ipsec"; }

SshPmService pmCreateService(const PmService *service)
{
    if (service == nullptr)
        return nullptr;
    // One byte longer than the field, so that a name filling the whole field still gets its
    // terminator.
    char name[sizeof service->name + 1];
    memcpy(name, service->name, sizeof service->name);
    name[sizeof service->name] = '\0';
    return ssh_pm_service_create(pm, name);
}

// Side 1 takes the local ports, any other value the remote ones. Returns 1 with the range filled
// in, or 0 with both outputs untouched.
int pmDecodeServicePortParams(const PmService *service, SshPmTunnel tunnel, int side, uint16_t *start, uint16_t *end)
{
    if (service == nullptr || start == nullptr || end == nullptr)
        return 0;
    uint32_t kind = side == 1 ? service->localKind : service->remoteKind;
    uint32_t low = side == 1 ? service->localLow : service->remoteLow;
    uint32_t high = side == 1 ? service->localHigh : service->remoteHigh;
    switch (kind) {
    case PM_RANGE_NONE:
    case PM_RANGE_ANY: return anyRange(start, end);
    case PM_RANGE_SINGLE:
        // The stored value is 32 bits wide, so it is checked before the cast: 65616 would
        // otherwise turn into port 80.
        if (low > 0xFFFF)
            return 0;
        *start = *end = (uint16_t)low;
        return 1;
    case PM_RANGE_RANGE:
        if (low > 0xFFFF || high > 0xFFFF || low > high)
            return 0;
        *start = (uint16_t)low;
        *end = (uint16_t)high;
        // For a tunnel with flag 0x8, which pmCreateTunnel sets when antiReplay is 0, and bit 0 in
        // its port mode, a range shrinks to its first port: 5000 to 5010 becomes 5000 to 5000. The
        // null test comes first because a rule may have no tunnel.
        if (tunnel != nullptr && (ssh_pm_tunnel_get_flags(tunnel) & 0x8) && (ssh_pm_tunnel_get_port_mode(tunnel) & 1))
            *end = *start;
        return 1;
    default: return 0;
    }
}

// Produces the protocol and both port ranges that pmCreateRule puts into its traffic selectors.
// Without a service the result is protocol 0 with full ranges, which matches everything. On
// failure some outputs may already be written, so use them only after a 1.
int pmDecodeServiceParams(const PmService *service, SshPmTunnel tunnel, uint8_t *protocol, uint16_t *remoteStart,
                          uint16_t *remoteEnd, uint16_t *localStart, uint16_t *localEnd)
{
    if (protocol == nullptr || remoteStart == nullptr || remoteEnd == nullptr || localStart == nullptr ||
        localEnd == nullptr)
        return 0;
    if (service == nullptr) {
        *protocol = 0;
        anyRange(remoteStart, remoteEnd);
        anyRange(localStart, localEnd);
        return 1;
    }
    uint32_t p = service->protocol;
    // Only the wildcard 0, ICMP, IGMP, TCP, UDP and ICMPv6 are accepted; another number fails the
    // call, and with it the rule.
    if (p != 0 && p != 1 && p != 2 && p != 6 && p != 17 && p != 58)
        return 0;
    *protocol = (uint8_t)p;
    // ICMP has no ports, so the selector's port fields carry the message type in the high byte and
    // the code in the low byte. Type 8 gives 0x0800 to 0x08FF on both sides. A kind other than
    // single, or a type above 255, falls back to the full range.
    if (p == 1 || p == 58) {
        // One message type (the local low) with every code, or any.
        if (service->localKind == PM_RANGE_SINGLE && service->localLow <= 0xFF) {
            *localStart = *remoteStart = (uint16_t)(service->localLow << 8);
            *localEnd = *remoteEnd = (uint16_t)(service->localLow << 8 | 0xFF);
        } else {
            anyRange(localStart, localEnd);
            anyRange(remoteStart, remoteEnd);
        }
        return 1;
    }
    return pmDecodeServicePortParams(service, tunnel, 0, remoteStart, remoteEnd) &&
                   pmDecodeServicePortParams(service, tunnel, 1, localStart, localEnd)
               ? 1
               : 0;
}

// Builds one rule for one direction and adds it to the policy manager; direction 1 is inbound,
// anything else outbound. Returns the toolkit's rule index, or SSH_IPSEC_INVALID_INDEX on failure.
// The port ranges and protocol come from the service record, the addresses as text from the
// caller.
uint32_t pmCreateRule(const PmRule *rule, int direction, SshPmService toolkitService, const PmService *service,
                      SshPmTunnel tunnel, const char *localStart, const char *localEnd, const char *remoteStart,
                      const char *remoteEnd, uint32_t precedence)
{
    // The signed cast turns away 0 and also values from 0x80000000 up, which become negative.
    if (rule == nullptr || (int32_t)precedence <= 0)
        return SSH_IPSEC_INVALID_INDEX;
    uint32_t flags;
    // IPSEC and ALLOW both pass traffic; what sets them apart is the tunnel argument, not the
    // flag. DROP has neither flag, so the packet is discarded without the reply that a reject asks
    // for.
    switch (rule->action) {
    case PM_ACTION_IPSEC:
    case PM_ACTION_ALLOW: flags = kFlagPass; break;
    case PM_ACTION_REJECT: flags = kFlagReject; break;
    case PM_ACTION_DROP: flags = 0; break;
    default: return SSH_IPSEC_INVALID_INDEX;
    }
    bool inbound = direction == 1;
    // The tunnel goes on the side the packets come from for an inbound rule, and on the side they
    // go to for an outbound one; the other side stays null.
    SshPmRule r = ssh_pm_rule_create(pm, precedence, flags, inbound ? tunnel : nullptr, inbound ? nullptr : tunnel,
                                     toolkitService);
    if (r == nullptr)
        return SSH_IPSEC_INVALID_INDEX;
    uint8_t proto = 0;
    uint16_t rs = 0, re = 0, ls = 0, le = 0;
    // A failure is only remembered here, because the rule object already exists and has to be
    // freed at the common exit. This call must also come before the selector lambda runs, which
    // reads the protocol by reference.
    bool ok = pmDecodeServiceParams(service, tunnel, &proto, &rs, &re, &ls, &le) != 0;
    auto selector = [&](const char *a, const char *b, uint16_t ps, uint16_t pe, int index) {
        SshIpAddrStruct start, end;
        // Both addresses are parsed before the selector is allocated, so this early return has
        // nothing to release.
        if (!ssh_ipaddr_parse(&start, a) || !ssh_ipaddr_parse(&end, b))
            return false;
        SshIkev2Ts ts = ssh_ikev2_ts_allocate(pm);
        bool done =
            ts != nullptr && ssh_ikev2_ts_item_add(ts, proto, &start, &end, ps, pe) && ssh_pm_rule_set_ts(r, index, ts);
        ssh_ikev2_ts_free(pm, ts);
        return done;
    };
    // Index 0 is the sender's side and index 1 the receiver's, so the remote end is 0 inbound and
    // 1 outbound, and the local end the reverse. A side without both addresses gets no selector,
    // and then its ports are not applied either.
    if (ok && remoteStart != nullptr && remoteEnd != nullptr)
        ok = selector(remoteStart, remoteEnd, rs, re, inbound ? 0 : 1);
    if (ok && localStart != nullptr && localEnd != nullptr)
        ok = selector(localStart, localEnd, ls, le, inbound ? 1 : 0);
    char dev[32];
    if (ok)
        ok = tcpGetFpDev(dev) == 0 && ssh_pm_rule_set_ifname(r, dev) && ssh_pm_rule_set_local_stack(r, inbound ? 1 : 0);
    // Until ssh_pm_rule_add the rule belongs to this function, so each failure since its creation
    // ends here.
    if (!ok) {
        ssh_pm_rule_free(pm, r);
        return SSH_IPSEC_INVALID_INDEX;
    }
    return ssh_pm_rule_add(pm, r);
}

// Tells the toolkit which AES and SHA-2 sizes are allowed, for the IPsec SAs and, with IKE keying,
// for the IKE SAs as well. One refusal makes the result -1 but does not stop the remaining
// settings from being tried.
int pmSetAlgProperties(SshPmTunnel tunnel, const PmIpsecPolicy *policy)
{
    if (tunnel == nullptr || policy == nullptr)
        return -1;
    int result = 0;
    // Reduces three neighbouring mask bits to the smallest and largest chosen size: mask 0x28 with
    // first bit 0x8 gives 128 and 256. The table must rise, since the first hit becomes the
    // minimum and the last the maximum. False means no bit was set, and the toolkit is then not
    // called.
    auto sizes = [](uint32_t mask, uint32_t firstBit, const uint32_t *bits, int *min, int *max) {
        *min = *max = 0;
        for (int i = 0; i < 3; i++)
            if (mask & (firstBit << i)) {
                if (*min == 0)
                    *min = (int)bits[i];
                *max = (int)bits[i];
            }
        return *min != 0;
    };
    static const uint32_t aes[3] = {128, 192, 256}, sha[3] = {256, 384, 512};
    auto both = [&](uint32_t enc, uint32_t integ, uint32_t scope, const char *shaFailure) {
        int mn, mx;
        if (sizes(enc, 0x8, aes, &mn, &mx) &&
            !ssh_pm_tunnel_set_algorithm_properties(tunnel, 0x20 | scope, (uint32_t)mn, (uint32_t)mx, (uint32_t)mx))
            result = -1;
        if (sizes(integ, 0x10, sha, &mn, &mx) &&
            !ssh_pm_tunnel_set_algorithm_properties(tunnel, 0x2000 | scope, (uint32_t)mn, (uint32_t)mx, (uint32_t)mx)) {
            printf("%s", shaFailure);
            result = -1;
        }
    };
    both(policy->encryption, policy->integrity, SSH_PM_ALG_IPSEC_SA,
         "pmSetAlgProperties()::ssh_pm_tunnel_set_algorithm_properties(SHA-2 for SSH_PM_ALG_IPSEC_SA) failed.\n");
    if (policy->keying.keyingMode == PM_KEYING_IKE)
        both(policy->keying.ike.encryption, policy->keying.ike.integrity, SSH_PM_ALG_IKE_SA,
             "pmSetAlgProperties()::ssh_pm_tunnel_set_algorithm_properties(sha256 for SSH_PM_ALG_IKE_SA) failed.\n");
    return result;
}

// Turns a stored policy into a toolkit tunnel, or null. After creation each step runs only while
// ok holds, so the first failure skips the rest and the single exit at the end destroys the
// half-built tunnel.
SshPmTunnel pmCreateTunnel(const PmIpsecPolicy *policy)
{
    if (policy == nullptr)
        return nullptr;
    const PmIkeP2 &k = policy->keying;
    bool ike = k.keyingMode == PM_KEYING_IKE, manual = k.keyingMode == PM_KEYING_MANUAL;
    // Policies without IKE use version 1 here, which keeps the version 2 branches below out of
    // play.
    uint32_t versions = ike ? pmGetIkeVersionFlag(k.ike.version) : 1;
    uint32_t algorithms = pmGetEncryptFlag(policy->encryption) |
                          pmGetHashFlag(policy->integrity, versions, k.keyingMode) | pmGetESNFlag(policy->esn);
    if (policy->protocols & PM_PROTO_AH)
        algorithms |= 0x100000;
    if (policy->protocols & PM_PROTO_ESP)
        algorithms |= 0x40000;
    if (policy->encapsulation == 1)
        algorithms |= 0x400000;
    // The stored flags are extended, never cleared. An IKE policy with stored flags 0,
    // encapsulation 0 and antiReplay 0 ends with 0x2020 | 1 | 4 | 8 = 0x202D. Manual keying takes
    // flag 1 whatever the encapsulation.
    uint32_t flags = policy->flags | 0x2020;
    if (manual || (ike && policy->encapsulation == 0))
        flags |= 1;
    if (policy->encapsulation == 0)
        flags |= 4;
    if (policy->antiReplay == 0)
        flags |= 8;
    char name[sizeof policy->name + 1];
    memcpy(name, policy->name, sizeof policy->name);
    name[sizeof policy->name] = '\0';
    SshPmTunnel t = ssh_pm_tunnel_create(pm, algorithms, flags, name);
    if (t == nullptr)
        return nullptr;
    bool ok = pmSetAlgProperties(t, policy) == 0;
    // A bit test, so a policy allowing both versions is set up with the version 2 credentials.
    bool v2 = versions & 2;
    bool remoteIdentity = false;
    if (ok && manual) {
        // The four key texts, each as long as it is (one character per key byte).
        char keys[196];
        size_t n = 0;
        // The order matters: encryption then integrity key for inbound, then the same pair for
        // outbound, packed with no separators.
        const char *parts[4] = {k.manual.encIn, k.manual.intIn, k.manual.encOut, k.manual.intOut};
        const size_t sizes[4] = {sizeof k.manual.encIn, sizeof k.manual.intIn, sizeof k.manual.encOut,
                                 sizeof k.manual.intOut};
        for (int i = 0; i < 4; i++) {
            size_t len = textLength(parts[i], sizes[i]);
            // Keeps the copy inside the buffer: with 190 bytes used, a key of 20 contributes its
            // first 6.
            if (n + len > sizeof keys)
                len = sizeof keys - n;
            memcpy(keys + n, parts[i], len);
            n += len;
        }
        ok = ssh_pm_tunnel_set_manual(t, k.manual.espInSpi, k.manual.espOutSpi, k.manual.ahInSpi, k.manual.ahOutSpi,
                                      (uint16_t)k.manual.compression[0], (uint16_t)k.manual.compression[1], 1,
                                      reinterpret_cast<const unsigned char *>(keys), n);
        memset(keys, 0, sizeof keys);
    } else if (ok && ike) {
        const PmIkeP1Info &p1 = k.ike;
        ok = ssh_pm_tunnel_set_ike_groups(t, pmGetDhGroupFlag(p1.dhGroups));
        if (ok && (p1.lifetime.flags & PM_LIFETIME_SECONDS))
            ok = ssh_pm_tunnel_set_ike_life(t, p1.lifetime.seconds);
        if (ok)
            ok = ssh_pm_tunnel_set_ike_algorithms(
                t, pmGetEncryptFlag(p1.encryption) | pmGetHashFlag(p1.integrity, versions, PM_KEYING_IKE));
        if (ok)
            ok = ssh_pm_tunnel_set_ike_versions(t, (uint8_t)versions);
        // The length passed is the smaller of the stored length and the text up to its first zero
        // byte: a stored length of 12 over a text of 9 characters passes 9. This also bounds it by
        // the size of the field.
        auto localId = [&] {
            return ssh_pm_tunnel_set_local_identity(
                t, 0, pmGetIdentityType(p1.localId.type), 1, reinterpret_cast<const unsigned char *>(p1.localId.value),
                textLength(p1.localId.value, sizeof p1.localId.value) < p1.localId.length
                    ? textLength(p1.localId.value, sizeof p1.localId.value)
                    : p1.localId.length,
                1);
        };
        if (ok) {
            switch (p1.auth) {
            case PM_AUTH_PSK:
                // Version 2 uses the local key with its own encoding and states identities for
                // both ends. Version 1 uses the single shared text, always with encoding 1, and
                // sets no identity here.
                if (v2) {
                    size_t len =
                        p1.localPsk.length < sizeof p1.localPsk.key ? p1.localPsk.length : sizeof p1.localPsk.key;
                    ok = ssh_pm_tunnel_set_preshared_key(t, 0, pmGetSecretEncoding(p1.localPsk.encoding),
                                                         reinterpret_cast<const unsigned char *>(p1.localPsk.key), len,
                                                         1) &&
                         localId();
                    remoteIdentity = true;
                } else
                    ok = ssh_pm_tunnel_set_preshared_key(t, 0, 1, reinterpret_cast<const unsigned char *>(p1.psk),
                                                         textLength(p1.psk, sizeof p1.psk), 1);
                break;
            case PM_AUTH_CERT:
                ok = addCa(p1.cert.caCertKey) == 0;
                // Under version 2 the local identity is the configured one; under version 1 it is
                // taken from the certificate, and having no usable name there fails the tunnel.
                if (ok && v2) {
                    ok = localId();
                    remoteIdentity = true;
                } else if (ok) {
                    PmCertId ids[5];
                    int n = pmGetCertLocalId(ids, 5);
                    ok = n > 0;
                    if (ok) {
                        int pick = 0;
                        // The first entry of kind 1 is preferred; if there is none, entry 0 is
                        // used.
                        for (int i = 0; i < n; i++)
                            if (ids[i].kind == 1) {
                                pick = i;
                                break;
                            }
                        ok = ssh_pm_tunnel_set_local_identity(t, 0, ids[pick].kind, 1,
                                                              reinterpret_cast<const unsigned char *>(ids[pick].data),
                                                              ids[pick].length, 1);
                    }
                }
                break;
            case PM_AUTH_KERBEROS:
                ok = ssh_pm_tunnel_add_kerberos(t);
                remoteIdentity = v2;
                break;
            default: remoteIdentity = v2; break;
            }
        }
        // The remote end may authenticate differently from the local one, so remoteAuth is looked
        // at separately from auth: 1 is a shared key, 2 a certificate, and other values add
        // nothing.
        if (ok && remoteIdentity) {
            const PmIkeIdentity &rid = p1.remoteId;
            size_t idLen = rid.length < sizeof rid.value ? rid.length : sizeof rid.value;
            const unsigned char *idData = reinterpret_cast<const unsigned char *>(rid.value);
            if (p1.remoteAuth == 1) {
                size_t keyLen =
                    p1.remotePsk.length < sizeof p1.remotePsk.key ? p1.remotePsk.length : sizeof p1.remotePsk.key;
                // The key is registered with the policy manager under the remote identity, not
                // with the tunnel. The tunnel is then given the same identity, which is why type
                // and data must be identical in both calls.
                ok = ssh_pm_add_ike_preshared_key(pm, nullptr, pmGetIdentityType(rid.type), 1, idData, idLen,
                                                  pmGetSecretEncoding(p1.remotePsk.encoding),
                                                  reinterpret_cast<const unsigned char *>(p1.remotePsk.key), keyLen) &&
                     ssh_pm_tunnel_set_remote_identity(t, 0, pmGetIdentityType(rid.type), 1, idData, idLen, 1);
            } else if (p1.remoteAuth == 2) {
                ok = ssh_pm_tunnel_set_remote_identity(t, 0, pmGetIdentityType(rid.type), 1, idData, idLen, 1);
                // With local certificate authentication the CA was already added above, so it is
                // not added a second time.
                if (ok && p1.auth != PM_AUTH_CERT)
                    ok = addCa(p1.cert.caCertKey) == 0;
            }
        }
    }
    // Perfect forward secrecy needs both the switch at exactly 1 and one of the mode bits 2 or 4;
    // otherwise the tunnel gets no groups for it.
    if (ok && policy->pfs.on == 1 && (policy->pfs.mode & 6))
        ok = ssh_pm_tunnel_set_pfs_groups(t, pmGetDhGroupFlag(policy->pfs.groups));
    // The precision in the format keeps snprintf from reading past a stored address that fills its
    // field without a terminator.
    char peer[PM_ADDRESS_TEXT + 1], local[PM_ADDRESS_TEXT + 1];
    snprintf(peer, sizeof peer, "%.*s", (int)sizeof policy->tunnelPeer, policy->tunnelPeer);
    snprintf(local, sizeof local, "%.*s", (int)sizeof policy->tunnelLocal, policy->tunnelLocal);
    // An address is optional: both an empty text and the text "0" mean that none is configured,
    // and the tunnel is left without it.
    if (ok && strcmp(peer, "0") != 0 && peer[0] != '\0')
        ok = ssh_pm_tunnel_add_peer(t, peer);
    if (ok && strcmp(local, "0") != 0 && local[0] != '\0')
        ok = ssh_pm_tunnel_add_local_ip(t, local, 0);
    if (ok && (policy->saLifetime.flags & PM_LIFETIME_KB))
        ok = ssh_pm_tunnel_set_life(t, 1, policy->saLifetime.kilobytes);
    if (ok && (policy->saLifetime.flags & PM_LIFETIME_SECONDS))
        ok = ssh_pm_tunnel_set_life(t, 0, policy->saLifetime.seconds);
    if (!ok) {
        ssh_pm_tunnel_destroy(pm, t);
        return nullptr;
    }
    return t;
}

// Turns any stored form of address (single, range, prefix or all) into a first and last address as
// text. Both buffers must hold size bytes. On -1 neither has been written, because printing
// happens only after everything has been parsed.
int pmDecodeIpId(const PmIpId *id, char *start, char *end, size_t size)
{
    if (id == nullptr || start == nullptr || end == nullptr || size == 0)
        return -1;
    char first[PM_ADDRESS_TEXT + 1], second[PM_ADDRESS_TEXT + 1];
    snprintf(first, sizeof first, "%.*s", (int)sizeof id->first, id->first);
    snprintf(second, sizeof second, "%.*s", (int)sizeof id->second, id->second);
    SshIpAddrStruct a, b;
    if (id->kind == PM_ID_NONE || !ssh_ipaddr_parse(&a, first))
        return -1;
    switch (id->kind) {
    case PM_ID_V4_ADDR:
    case PM_ID_V6_ADDR: b = a; break;
    case PM_ID_V4_RANGE:
    case PM_ID_V4_ALL:
    case PM_ID_V6_RANGE:
    case PM_ID_V6_ALL:
        // The "all" kinds are handled like ranges: their bounds are read from the record, so both
        // texts must be valid addresses there too.
        if (!ssh_ipaddr_parse(&b, second))
            return -1;
        break;
    case PM_ID_V4_PREFIX:
    case PM_ID_V6_PREFIX: {
        char *stop = nullptr;
        long bits = strtol(second, &stop, 10);
        int width = a.family == 4 ? 32 : 128;
        // Refuses a text without digits, trailing characters and lengths beyond the address width.
        // The width follows the family of the parsed address, not the kind in the record.
        if (stop == second || *stop != '\0' || bits < 0 || bits > width)
            return -1;
        b = a;
        // Each bit past the prefix is cleared in the first address and set in the last. With
        // prefix 22, i = 22 is mask 0x02 of byte 2: a 5 there becomes 4 and 7, and byte 3 becomes
        // 0 and 255. A full-length prefix skips the loop and leaves both equal.
        for (int i = (int)bits; i < width; i++) {
            a.bytes[i / 8] &= (uint8_t) ~(0x80u >> (i % 8));
            b.bytes[i / 8] |= (uint8_t)(0x80u >> (i % 8));
        }
        break;
    }
    default: return -1;
    }
    ssh_ipaddr_print(&a, start, size);
    ssh_ipaddr_print(&b, end, size);
    return 0;
}

// Gives the ports as text in buffers the caller supplies through *start and *end. When no port
// restriction applies, both pointers are set to null instead, so a caller that allocated the
// buffers must keep its own copy of the pointers.
int pmDecodeServicePorts(const PmService *service, int side, char **start, char **end, size_t size)
{
    // Six bytes hold the longest port, "65535", with its terminator; the masks below keep the
    // numbers within five digits.
    if (service == nullptr || start == nullptr || end == nullptr || size < 6)
        return -1;
    uint32_t kind = side == 1 ? service->localKind : service->remoteKind;
    uint32_t low = side == 1 ? service->localLow : service->remoteLow;
    uint32_t high = side == 1 ? service->localHigh : service->remoteHigh;
    // These comparisons depend on the order of the PM_RANGE values: the two unrestricted kinds
    // come first and PM_RANGE_RANGE last.
    if (kind > PM_RANGE_RANGE)
        return -1;
    if (kind <= PM_RANGE_ANY) {
        *start = *end = nullptr;
        return 0;
    }
    if (*start == nullptr || *end == nullptr)
        return -1;
    snprintf(*start, size, "%u", (unsigned)(low & 0xFFFF));
    snprintf(*end, size, "%u", (unsigned)((kind == PM_RANGE_SINGLE ? low : high) & 0xFFFF));
    return 0;
}

// Decodes a stored secret into output and returns its length in bytes, or -1. No terminator is
// added, and the caller must provide room for the whole decoded secret.
int pmDecodeKeyToAscii(uint32_t encoding, const char *secret, size_t length, char *output)
{
    if (secret == nullptr || output == nullptr)
        return -1;
    unsigned char *out = nullptr;
    size_t n = 0;
    // The stored encoding 1 is passed as 2, and every other value as 1; pmGetSecretEncoding, by
    // contrast, keeps the number as it is.
    if (!ssh_pm_decode_secret(encoding == 1 ? 2 : 1, reinterpret_cast<const unsigned char *>(secret), length, &out, &n))
        return -1;
    memcpy(output, out, n);
    memset(out, 0, n);
    free(out);
    return (int)n;
}

int pmGetCertLocalId(PmCertId *out, int kind)
{
    // The identity certificate's names come through the toolkit's certificate decoder, which
    // this toolkit does not have: no entries.
    if (out == nullptr || kind != 5)
        return -1;
    uint8_t probe[1];
    if (dmGetStruct(mirlKeySSLCertificate, probe, sizeof probe, 0) < 0)
        return -1;
    return -1;
}

// The result is in network byte order. If the address or the mask can't be read, it is the limited
// broadcast address, which is the same in either byte order.
uint32_t pmGetSubnetBcastAddr(void)
{
    uint32_t address = 0, mask = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0 || dmGetIpAddr(mirlKeyTcpConfigSubnetMask, &mask, 0) < 0)
        return 0xFFFFFFFFu;
    uint32_t host = ntohl(address), m = ntohl(mask);
    // Without a configured mask the address class decides: a leading bit 0 gives 8 network bits,
    // leading bits 10 give 16, and anything else gives 24.
    if (m == 0)
        m = (host & 0x80000000u) == 0 ? 0xFF000000u : (host & 0xC0000000u) == 0x80000000u ? 0xFFFF0000u : 0xFFFFFF00u;
    // Keeps the network bits and sets all host bits: with a mask ending in 0xC0, a last byte of
    // 0x46 becomes 0x40 | 0x3F = 0x7F.
    return htonl((host & m) | ~m);
}

} // extern "C"
