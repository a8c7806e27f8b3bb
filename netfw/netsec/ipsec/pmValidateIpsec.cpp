// The checks of an IPsec policy: IKE phase 1, keys and identities, manual keys, lifetimes, PFS,
// NAT traversal, protocols, algorithms and tunnel addresses, and the FIPS refusals.
#include <arpa/inet.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "pmKeys.h"
#include "pmValidate.h"
#include "pmValidateCommon.h"

using namespace pmcheck;

namespace pmcheck {

// Checks an IPsec policy as a whole or piece by piece. The helpers ending in Codes return a mask
// and leave errno alone; the exported part validators wrap them and add the codes to errno.
// validatePmIpsecPolicy clears errno first, picks the IKE or manual-key check by keying mode, and
// then runs the lifetime, PFS, mask and protocol checks, gathering one mask. Some rules depend on
// two parts, such as manual key lengths on the chosen algorithms, and those sit in protocolCodes
// or in the policy validator itself. The code keeps no state of its own and reads the FIPS mode,
// loading mode and certificate presence through pmcheck.
uint32_t lifetimeCodes(const PmSaLifetime &l, uint32_t version, int purpose)
{
    Codes c;
    // At least one of the three flags is needed, and "none" cannot be combined with a limit in
    // seconds or kilobytes.
    if ((l.flags & 7) == 0 || (l.flags & ~7u) != 0 || ((l.flags & PM_LIFETIME_NONE) && l.flags != PM_LIFETIME_NONE))
        c.add(PM_ERR_RANGE);
    if (l.flags == PM_LIFETIME_NONE)
        c.addIf(l.seconds != 0 || l.kilobytes != 0, PM_ERR_MISMATCH);
    if (l.flags & PM_LIFETIME_SECONDS) {
        // Version 2 caps the seconds by purpose: 43200 passes for purpose 1 but exceeds the 28800
        // allowed otherwise. Other versions have the lower limit of 600 alone.
        uint32_t top = version == 2 ? (purpose == 1 ? 86400u : 28800u) : 0xFFFFFFFFu;
        c.addIf(l.seconds < 600 || l.seconds > top, PM_ERR_MISMATCH);
    }
    if (l.flags & PM_LIFETIME_KB)
        c.addIf(l.kilobytes < 60000, PM_ERR_MISMATCH);
    return c.mask;
}

uint32_t pfsCodes(const PmPfs &p)
{
    Codes c;
    if (p.on > 1)
        return PM_ERR_RANGE;
    // With PFS off, the groups may be 0 or the lone "none" bit, and the mode may use bit 0 alone,
    // a bit that is refused once PFS is on.
    if (p.on == 0) {
        c.addIf(p.groups > 1 || (p.mode & ~1u) != 0, PM_ERR_MISMATCH);
        return c.mask;
    }
    c.addIf(!dhValid(p.groups), PM_ERR_RANGE);
    c.addIf((p.mode & ~0xEu) != 0, PM_ERR_RANGE);
    // dhValid accepts the lone "none" bit, so modes with bit 1 or 2 need this extra test: mode 2
    // with groups 1 is refused, mode 8 with groups 1 passes.
    c.addIf((p.mode & 6) != 0 && (p.groups & 1) != 0, PM_ERR_IKE_PFS);
    return c.mask;
}

uint32_t nattCodes(const PmNatt &n)
{
    Codes c;
    c.addIf(n.on > 1, PM_ERR_RANGE);
    // Port 0 goes with NAT traversal off. When it is on, any port from 1 to 65535 passes; when
    // off, a nonzero port must be PM_NATT_PORT.
    bool ok = n.port < 65536 && (n.port != 0 ? n.port == PM_NATT_PORT || n.on == 1 : n.on == 0);
    c.addIf(!ok, PM_ERR_MISMATCH);
    return c.mask;
}

uint32_t flagCodes(uint32_t f)
{
    Codes c;
    // No flags at all is valid; the tests below apply once some bit is set.
    if (f == 0)
        return 0;
    c.addIf((f & 0x100343Fu) == 0, PM_ERR_RANGE);
    // Bits 0 and 1, and likewise 0x1000 below, need 0x2000 beside them: 0x1001 is refused, 0x3001
    // passes.
    c.addIf((f & 3) != 0 && (f & 0x2000) == 0, PM_ERR_RANGE);
    c.addIf((f & 0x1000) != 0 && (f & 0x2000) == 0, PM_ERR_RANGE);
    return c.mask;
}

} // namespace pmcheck

namespace {

bool pskValid(const char *key)
{
    // The scan stops at the field size, so a key that fills it needs no terminator. Printable
    // ASCII passes, spaces included; an empty key fails.
    size_t n = strnlen(key, PM_PSK_TEXT);
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)key[i] < 32 || (unsigned char)key[i] > 126)
            return false;
    return true;
}

bool ikePskValid(const PmIkePsk &k)
{
    // A masked key stands for the stored one, which the commit checks.
    if (k.encoding == 0 || pmKeyMasked(k.key, sizeof k.key))
        return true;
    if ((k.encoding != 1 && k.encoding != 2) || k.length < 1 || k.length > 127)
        return false;
    // For encoding 1 the text must hold at least the stated length before its terminator.
    if (k.encoding == 1)
        return strnlen(k.key, sizeof k.key) >= k.length;
    // Encoding 2 is hexadecimal, two digits to a byte, so an odd length is refused. A text shorter
    // than its length fails in the loop, because the terminator is not a hex digit.
    if (k.length % 2 != 0)
        return false;
    for (uint32_t i = 0; i < k.length; i++) {
        char c = k.key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The identity types: 1 a distinguished name, 2 an IP address, 3 a host name, 4 an e-mail
// address, 5 a key id; each a text of printable characters of the given length.
bool ikeIdValid(const PmIkeIdentity &id)
{
    // A missing identity passes here; ikeCodes tests for type 0 itself where an identity is
    // required.
    if (id.type == 0)
        return true;
    // The length must match the text exactly, so neither an early terminator nor extra characters
    // get through.
    if (id.type > 5 || id.length < 1 || id.length > 127 || strnlen(id.value, sizeof id.value) != id.length)
        return false;
    for (uint32_t i = 0; i < id.length; i++)
        if ((unsigned char)id.value[i] < 32 || (unsigned char)id.value[i] > 126)
            return false;
    if (id.type == 2) {
        Address a;
        return parse(id.value, sizeof id.value, &a);
    }
    // The address check returns 0 or 1 for a valid text, so the test has to be against -1.
    if (id.type == 4)
        return validateEmailAddress(id.value) != -1;
    return true;
}

uint32_t pskCodes(const char *key)
{
    if (key == nullptr)
        return PM_ERR_RANGE;
    return pskValid(key) ? 0 : PM_ERR_IKE_PSK;
}

uint32_t certCodes(uint32_t idKey, uint32_t caKey)
{
    // Both certificates are looked up even if the first is absent, so one call can report both.
    Codes c;
    c.addIf(!itemPresent(idKey), PM_ERR_IKE_ID_CERT);
    c.addIf(!itemPresent(caKey), PM_ERR_IKE_CA_CERT);
    return c.mask;
}

uint32_t ikeCodes(const PmIkeP1Info &k)
{
    Codes c;
    // Exactly one version is needed, because the supported groups, algorithms and lifetimes below
    // depend on it.
    if (k.version != 1 && k.version != 2)
        return PM_ERR_RANGE;
    bool v2 = k.version == 2;
    // All lifetime faults are folded into one IKE code. A limit in kilobytes alone is refused for
    // phase 1.
    c.addIf(lifetimeCodes(k.lifetime, k.version, 1) != 0 || k.lifetime.flags == PM_LIFETIME_KB, PM_ERR_IKE_LIFETIME);
    c.addIf(k.reserved != 0 && !keysGettingCreated(), PM_ERR_RANGE);
    // Version 2 supports group bits 1 to 14, version 1 bits 1 to 8; bit 0 for "none" is let
    // through here. So 0x200 passes with version 2 alone.
    uint32_t dhSupported = v2 ? 0x7FFE : 0x1FE;
    c.addIf(!dhValid(k.dhGroups) || (k.dhGroups & ~(dhSupported | 1u)) != 0, PM_ERR_IKE_DH);
    // Version 1 lacks integrity bit 0x08.
    uint32_t intSupported = v2 ? 0x7F : 0x77;
    c.addIf((k.encryption & 0x3F) == 0 || (k.encryption & ~0x3Fu) != 0, PM_ERR_RANGE);
    c.addIf((k.integrity & 0x7F) == 0 || (k.integrity & ~intSupported) != 0, PM_ERR_RANGE);
    c.addIf(fipsOn() && ((k.encryption & 2) != 0 || (k.integrity & 2) != 0), PM_ERR_RANGE);
    switch (k.auth) {
    case PM_AUTH_NONE:
        // Without authentication, at least one other setting must also say "none": integrity,
        // encryption, group or lifetime.
        c.addIf(!((k.integrity & 1) || k.encryption == 1 || (k.dhGroups & 1) || k.lifetime.flags == PM_LIFETIME_NONE),
                PM_ERR_MISMATCH);
        break;
    case PM_AUTH_PSK:
        // The psk field belongs to version 1; version 2 uses the separate local and remote keys
        // checked further down.
        if (k.version == 1)
            c.add(pskCodes(k.psk));
        break;
    case PM_AUTH_CERT: c.add(certCodes(k.cert.idCertKey, k.cert.caCertKey)); break;
    case PM_AUTH_KERBEROS: break;
    default: c.add(PM_ERR_RANGE);
    }
    // Once authentication is chosen, a "none" bit is refused even next to real algorithms, each
    // with its own code.
    if (k.auth != PM_AUTH_NONE) {
        c.addIf(k.integrity & 1, PM_ERR_IKE_INT);
        c.addIf(k.encryption & 1, PM_ERR_IKE_ENC);
        c.addIf(k.dhGroups & 1, PM_ERR_IKE_DH);
        c.addIf(k.lifetime.flags == PM_LIFETIME_NONE, PM_ERR_IKE_LIFETIME);
    }
    c.addIf((k.version & 3) == 0, PM_ERR_IKE_VERSION);
    if (v2) {
        c.addIf(k.remoteAuth > 2, PM_ERR_REM_AUTH);
        // Each side's key is checked when that side authenticates by pre-shared key, while both
        // identities are required whatever the method.
        c.addIf(k.auth == PM_AUTH_PSK && !ikePskValid(k.localPsk), PM_ERR_LOCAL_PSK);
        c.addIf(k.localId.type == 0 || !ikeIdValid(k.localId), PM_ERR_LOCAL_ID);
        c.addIf(k.remoteAuth == 1 && !ikePskValid(k.remotePsk), PM_ERR_REMOTE_PSK);
        c.addIf(k.remoteId.type == 0 || !ikeIdValid(k.remoteId), PM_ERR_REMOTE_ID);
    }
    return c.mask;
}

// Zero means unset. The values 1 to 255 are reserved by the IPsec standards and refused.
bool spiValid(uint32_t spi) { return spi == 0 || (spi >= 256 && spi <= 16384); }

// A key counts up to its first zero byte, or as the full field if there is none.
size_t keyLength(const char *key, size_t size) { return strnlen(key, size); }

uint32_t manualCodes(const PmManualKeys &m)
{
    Codes c;
    c.addIf(!spiValid(m.espInSpi) || !spiValid(m.espOutSpi) || !spiValid(m.ahInSpi) || !spiValid(m.ahOutSpi),
            PM_ERR_SPI);
    c.addIf(m.compression[0] != 0 || m.compression[1] != 0, PM_ERR_RANGE);
    // The inbound and outbound SPI of a protocol are set together or not at all, and the next
    // check needs at least one protocol.
    c.addIf((m.espInSpi != 0) != (m.espOutSpi != 0) || (m.ahInSpi != 0) != (m.ahOutSpi != 0), PM_ERR_SPI);
    c.addIf(m.espInSpi == 0 && m.ahInSpi == 0, PM_ERR_SPI);
    size_t encIn = keyLength(m.encIn, sizeof m.encIn), encOut = keyLength(m.encOut, sizeof m.encOut);
    size_t intIn = keyLength(m.intIn, sizeof m.intIn), intOut = keyLength(m.intOut, sizeof m.intOut);
    // Equal lengths in both directions let protocolCodes measure the inbound keys alone against
    // the algorithm.
    c.addIf(encIn != encOut || intIn != intOut, PM_ERR_KEYS);
    if (m.espInSpi != 0) {
        // ESP needs an encryption pair or an integrity pair; one of them is enough. AH below needs
        // the integrity pair.
        c.addIf(!((encIn && encOut) || (intIn && intOut)), PM_ERR_KEYS);
        c.addIf(intIn == 0 && encIn == 0, PM_ERR_KEYS);
    }
    if (m.ahInSpi != 0)
        c.addIf(intIn == 0 || intOut == 0, PM_ERR_KEYS);
    return c.mask;
}

// Whether a tunnel address text is a unicast address: 0 and the address, or false.
bool unicast(const char *text, size_t size, Address *a)
{
    if (!parse(text, size, a))
        return false;
    if (a->family == 4) {
        // IPv4 refuses the limited broadcast address and the multicast block 224 to 239; IPv6
        // refuses multicast, which starts with FF.
        static const uint8_t kBroadcast[4] = {255, 255, 255, 255};
        return memcmp(a->bytes, kBroadcast, 4) != 0 && !(a->bytes[0] >= 224 && a->bytes[0] <= 239);
    }
    return a->bytes[0] != 0xFF;
}

bool ownAddress(const Address &a)
{
    uint32_t mine = 0;
    // The stored word is compared byte by byte with the parsed address, so it must be in network
    // order. IPv6 addresses and a failed read count as not the device's own.
    return a.family == 4 && dmGetIpAddr(mirlKeyTcpConfigIP, &mine, 0) >= 0 && memcmp(&mine, a.bytes, 4) == 0;
}

int singleBits(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Inbound key lengths by algorithm bit.
int encKeyLength(uint32_t bit)
{
    // Lengths are in bytes. A mask that isn't one known bit gives -1, and the caller then skips
    // the length comparison; intKeyLength follows the same rule.
    switch (bit) {
    case 1: return 0;
    case 2: return 8;
    case 4: return 24;
    case 8: return 16;
    case 16: return 24;
    case 32: return 32;
    default: return -1;
    }
}

int intKeyLength(uint32_t bit)
{
    switch (bit) {
    case 1: return 0;
    case 2: return 16;
    case 4: return 20;
    case 8: return 16;
    case 16: return 32;
    case 32: return 48;
    case 64: return 64;
    default: return -1;
    }
}

// Steps shared by the whole policy and the manual-key protocol page: the tunnel addresses,
// ESP and AH none checks and the single-algorithm checks of manual keying.
uint32_t protocolCodes(const PmIpsecPolicy &p, bool manual, bool v2)
{
    Codes c;
    bool esp = (p.protocols & PM_PROTO_ESP) != 0, ah = (p.protocols & PM_PROTO_AH) != 0;
    bool peerNone = none(p.tunnelPeer, sizeof p.tunnelPeer), localNone = none(p.tunnelLocal, sizeof p.tunnelLocal);
    bool tunnel = p.encapsulation == 1;
    // IKE version 2 in transport mode takes no tunnel addresses, in tunnel mode it needs both.
    // Manual keying needs the peer address in either mode.
    if (v2 && !tunnel && !manual)
        c.addIf(!localNone || !peerNone, PM_ERR_RANGE);
    else if (v2 && !tunnel)
        c.addIf(!localNone, PM_ERR_RANGE);
    c.addIf((manual || (v2 && tunnel)) && peerNone, PM_ERR_TUNNEL_MISSING);
    c.addIf(v2 && tunnel && !manual && localNone, PM_ERR_TUNNEL_MISSING);
    Address peer, local;
    bool havePeer = false, haveLocal = false;
    if (!peerNone) {
        havePeer = unicast(p.tunnelPeer, sizeof p.tunnelPeer, &peer);
        // The peer must be a unicast address other than this device's own IPv4 address; the local
        // end is checked for unicast alone.
        c.addIf(!havePeer || ownAddress(peer), PM_ERR_TUNNEL_PEER);
    }
    if (!localNone) {
        haveLocal = unicast(p.tunnelLocal, sizeof p.tunnelLocal, &local);
        c.addIf(!haveLocal, PM_ERR_TUNNEL_LOCAL);
    }
    c.addIf(havePeer && haveLocal && peer.family != local.family, PM_ERR_TUNNEL_FAMILY);
    // ESP needs encryption or integrity, so "none" for both is refused. AH exists for integrity,
    // so it cannot do without.
    c.addIf(esp && p.integrity == 1 && p.encryption == 1, PM_ERR_ESP_NONE);
    c.addIf(ah && p.integrity == 1, PM_ERR_INT);
    if (fipsOn()) {
        // In FIPS mode encryption "none" is refused when ESP is used, while encryption bit 2 is
        // refused whatever the protocol.
        c.addIf((esp && (p.encryption & 1)) || (p.encryption & 2), PM_ERR_ENC);
        c.addIf(p.integrity & 2, PM_ERR_INT);
    }
    if (!manual)
        return c.mask;
    const PmManualKeys &m = p.keying.manual;
    bool espSpis = m.espInSpi != 0 && m.espOutSpi != 0, ahSpis = m.ahInSpi != 0 && m.ahOutSpi != 0;
    bool espAny = m.espInSpi != 0 || m.espOutSpi != 0, ahAny = m.ahInSpi != 0 || m.ahOutSpi != 0;
    // The SPIs must follow the chosen protocols: a chosen one needs both, one not chosen must have
    // neither. An AH SPI of 300 in an ESP-only policy is therefore a fault.
    c.addIf(esp ? !espSpis : espAny, PM_ERR_SPI);
    c.addIf(ah ? !ahSpis : ahAny, PM_ERR_SPI);
    // Manual keys fit one algorithm, so each mask must be a single bit; for ESP that bit may be
    // "none". AH alone needs encryption "none" and a real integrity algorithm.
    if (esp)
        c.addIf(!singleBits(p.integrity) || p.integrity > 64 || !singleBits(p.encryption) || p.encryption > 32,
                PM_ERR_ONE_ALG);
    else if (ah)
        c.addIf(p.encryption != 1 || !singleBits(p.integrity) || p.integrity < 2 || p.integrity > 64, PM_ERR_ONE_ALG);
    int enc = encKeyLength(p.encryption), integ = intKeyLength(p.integrity);
    // Encryption 8 needs a 16-byte key and integrity 4 a 20-byte one; for "none" the key must be
    // empty.
    c.addIf((enc >= 0 && keyLength(m.encIn, sizeof m.encIn) != (size_t)enc) ||
                (integ >= 0 && keyLength(m.intIn, sizeof m.intIn) != (size_t)integ),
            PM_ERR_KEY_LENGTH);
    // A manually keyed policy must carry no SA lifetime and no anti-replay, and be of the custom
    // type.
    c.addIf(p.saLifetime.flags != PM_LIFETIME_NONE || p.antiReplay != 0 || p.type != PM_KIND_CUSTOM, PM_ERR_MISMATCH);
    return c.mask;
}

uint32_t maskCodes(const PmIpsecPolicy &p)
{
    Codes c;
    // ESP and AH may be combined, but "none" excludes both.
    c.addIf((p.protocols & 7) == 0 || (p.protocols & ~7u) != 0 ||
                ((p.protocols & PM_PROTO_NONE) && p.protocols != PM_PROTO_NONE),
            PM_ERR_RANGE);
    c.addIf((p.encryption & 0x3F) == 0, PM_ERR_ENC);
    c.addIf((p.integrity & 0x7F) == 0, PM_ERR_INT);
    c.add(nattCodes(p.natt));
    c.add(flagCodes(p.flags));
    c.addIf(p.reserved != 1, PM_ERR_RANGE);
    return c.mask;
}

} // namespace

extern "C" {

int validatePmSaLifetime(const PmSaLifetime *l, uint32_t version, int purpose)
{
    return part(l, [&](const auto &r) { return lifetimeCodes(r, version, purpose); });
}

int validatePmPfs(const PmPfs *p)
{
    return part(p, [](const auto &r) { return pfsCodes(r); });
}

int validatePmNatt(const PmNatt *n)
{
    return part(n, [](const auto &r) { return nattCodes(r); });
}

int validatePmIpsecFlags(uint32_t flags)
{
    Codes c;
    c.add(flagCodes(flags));
    return c.finish();
}

int validatePmPskAuth(const char *key)
{
    Codes c;
    c.add(pskCodes(key));
    return c.finish();
}

int validatePmCertificateAuth(uint32_t idKey, uint32_t caKey)
{
    Codes c;
    c.add(certCodes(idKey, caKey));
    return c.finish();
}

// This and the identity check below report through the return value alone and add no code to
// errno.
int validatePmIkePSK(const PmIkePsk *k) { return k != nullptr && ikePskValid(*k) ? 0 : -1; }
int validatePmIkeID(const PmIkeIdentity *id) { return id != nullptr && ikeIdValid(*id) ? 0 : -1; }

// Returns -1 for an invalid address, 0 for a valid one whose domain has no dot and 1 when it has
// one: domain b gives 0, b.c gives 1.
int validateEmailAddress(const char *t)
{
    static const char kSpecials[] = "()<>,;:@\\\"[]";
    if (t == nullptr)
        return -1;
    const char *at = nullptr;
    size_t i = 0;
    bool afterSep = true; // at the start or after a dot or a quoted string
    bool lastDot = false;
    size_t localLength = 0;
    for (; t[i] != 0 && t[i] != '@'; i++) {
        unsigned char c = (unsigned char)t[i];
        if (c == '"') {
            // A quoted string may start at the beginning or after a dot, not in the middle of a
            // word.
            if (!afterSep)
                return -1;
            size_t j = i + 1;
            while (t[j] != 0 && t[j] != '"')
                j++;
            // The closing quote is tested first, so the character after it is read only when the
            // text hasn't ended. A dot or @ must follow.
            if (t[j] != '"' || (t[j + 1] != '.' && t[j + 1] != '@'))
                return -1;
            localLength += j - i + 1;
            // The index moves to the closing quote and the loop's increment steps past it. The
            // length has to be added before this, while i still marks the opening quote.
            i = j;
            afterSep = true;
            lastDot = false;
            continue;
        }
        if (c < 33 || c > 126 || strchr(kSpecials, c) != nullptr)
            return -1;
        afterSep = c == '.';
        lastDot = c == '.';
        localLength++;
    }
    // Stopping anywhere but at @ means the text ended without one. An empty local part and a dot
    // right before @ are refused too.
    if (t[i] != '@' || localLength == 0 || lastDot)
        return -1;
    at = t + i;
    const char *d = at + 1;
    if (*d == 0)
        return -1;
    // Starting with an empty label makes a leading dot fail like a double one; the test after the
    // loop catches a trailing dot.
    bool dot = false, labelEmpty = true;
    for (; *d != 0; d++) {
        unsigned char c = (unsigned char)*d;
        if (c == '.') {
            if (labelEmpty)
                return -1;
            dot = true;
            labelEmpty = true;
            continue;
        }
        if (c < 33 || c > 126 || strchr(kSpecials, c) != nullptr)
            return -1;
        labelEmpty = false;
    }
    if (labelEmpty)
        return -1;
    return dot ? 1 : 0;
}

// Either version bit is enough here, so 3 passes, whereas ikeCodes needs exactly 1 or 2.
int validatePmIkeVersion(uint32_t v) { return fault((v & 3) == 0, PM_ERR_IKE_VERSION); }

int validatePmIkeRemAuthType(uint32_t t) { return fault(t > 2, PM_ERR_REM_AUTH); }

int validatePmESNFlag(uint32_t esn) { return fault((esn & 3) == 0, PM_ERR_ESN); }

int validatePmIkeP1Info(const PmIkeP1Info *k)
{
    return part(k, [](const auto &r) { return ikeCodes(r); });
}

int validatePmManualKeys(const PmManualKeys *m)
{
    return part(m, [](const auto &r) { return manualCodes(r); });
}

int validatePmIpsecProtocols(const PmIpsecPolicy *p)
{
    Codes c;
    if (p == nullptr) {
        c.add(PM_ERR_RANGE);
        return c.finish();
    }
    c.addIf(p->keying.keyingMode != PM_KEYING_MANUAL, PM_ERR_MISMATCH);
    c.add(maskCodes(*p));
    // The page is checked as manual keying whatever the record says; a different mode has already
    // been noted as a mismatch. Keys and SPI ranges are left to validatePmManualKeys.
    c.add(protocolCodes(*p, true, false));
    return c.finish();
}

int validatePmIpsecPolicy(uint32_t, const PmIpsecPolicy *p)
{
    return whole(p, [&](const PmIpsecPolicy &) {
        Codes c;
        c.add(nameCodes(p->name));
        c.addIf(p->type != PM_KIND_CUSTOM && p->type != PM_KIND_FREE, PM_ERR_RANGE);
        uint32_t mode = p->keying.keyingMode;
        bool ike = mode == PM_KEYING_IKE, manual = mode == PM_KEYING_MANUAL;
        // Without IKE the version is 0, which turns off the version 2 rules in the lifetime and
        // protocol checks.
        uint32_t version = ike ? p->keying.ike.version : 0;
        if (ike)
            c.add(ikeCodes(p->keying.ike));
        else if (manual)
            c.add(manualCodes(p->keying.manual));
        else if (mode != PM_KEYING_NONE)
            c.add(PM_ERR_RANGE);
        c.addIf(p->encapsulation > 1, PM_ERR_RANGE);
        // Purpose 2 selects the 28800-second cap for version 2, and whatever is wrong comes out as
        // the one lifetime code.
        c.addIf(lifetimeCodes(p->saLifetime, version, 2) != 0, PM_ERR_LIFETIME);
        c.add(pfsCodes(p->pfs));
        c.add(maskCodes(*p));
        c.addIf((p->esn & 3) == 0, PM_ERR_ESN);
        // Extended sequence numbers, bit 2, depend on anti-replay being on.
        c.addIf((p->esn & 2) != 0 && p->antiReplay == 0, PM_ERR_ESN_REPLAY);
        c.add(protocolCodes(*p, manual, version == 2));
        c.addIf(fipsOn() && ike && p->antiReplay == 0, PM_ERR_MISMATCH);
        if (ike)
            c.addIf(p->keying.ike.auth == PM_AUTH_NONE || p->type != PM_KIND_CUSTOM, PM_ERR_MISMATCH);
        if (mode == PM_KEYING_NONE) {
            // No keying marks a free slot, so these fields must hold their empty values;
            // algorithms and protocols are then "none" rather than 0.
            bool isFree = none(p->tunnelPeer, sizeof p->tunnelPeer) && p->saLifetime.flags == PM_LIFETIME_NONE &&
                          p->flags == 0 && p->pfs.on == 0 && p->protocols == PM_PROTO_NONE && p->encryption == 1 &&
                          p->integrity == 1 && p->reserved == 1 && p->natt.on == 0 && p->type == PM_KIND_FREE;
            c.addIf(!isFree, PM_ERR_MISMATCH);
        }
        if (mode != PM_KEYING_NONE) {
            c.addIf(p->protocols == PM_PROTO_NONE, PM_ERR_PROTO_NONE);
            c.addIf(p->name[0] == 0, PM_ERR_NO_NAME);
        }
        // lifetimeCodes accepts "none" as well formed, so the need for a real SA lifetime under
        // IKE is tested here.
        c.addIf(ike && p->saLifetime.flags == PM_LIFETIME_NONE, PM_ERR_LIFETIME);
        return c.mask;
    });
}

} // extern "C"
