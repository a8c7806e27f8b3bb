// The card's policy around the DHCPv4 client: start, stop and re-verify, the options the
// requests carry, the choice among offers, the servers that refused the card, and the store of
// a lease into the configuration through a DHCPv4 session.
#include "dhcpPolicy.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dhcpVendor.h"
#include "dhcpPolicyInternal.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"

// Ties the card's configuration to the DHCPv4 client through a table of callbacks. tcpDhcpStart
// connects the table, creates the lease, fills in its options and binds; the client then calls
// back to rebuild options and judge offers, and its cache hook stores the lease through
// tcpDhcpSaveParams. The values of a lease are gathered in one session and take effect together at
// the commit. tcpDhcpStop raises tcpDhcpStopFlag before it shuts the client down, and the
// callbacks that write the configuration test that flag, so that a late one does not store a lease
// during a stop.
int cfgDegradedMode;
// Exists only while tcpDhcpStop waits for the client; null at other times, which is what
// shutdownDone tests.
SEM_ID tcpDhcpDoneSem;

namespace {

constexpr uint32_t kSession = eCfgDhcp | eCfgReadWrite; // 0x12
constexpr uint32_t kBesideSession = kSession | eCfgUpdateOnly; // 0x40000012
constexpr int kNakSlots = 10;
constexpr uint32_t kLongLease = 23587200; // 273 days
constexpr const char *kVendorClass = "Varnoth Netvora";
// The options the server is asked for. A new option to be stored by tcpDhcpSaveParamsMode needs
// its tag here too, or the server is not asked to send it.
constexpr uint8_t kRequests[] = {1, 3, 44, 6, 7, 12, 15, 22, 54, 58, 59, 69, 18, 43, 119, 81, 153, 154, 144};

// Servers whose offers are turned down; 0 marks a free slot.
uint32_t nackServersList[kNakSlots];
// Set by tcpDhcpStart under tcpDhcpMSem and cleared by tcpDhcpStop; while it is set another start
// returns -1.
bool dhcpInProgress;
bool tcpDhcpStopFlag;
bool waitForPrevServer;
// The server sent a host name that failed validation. It is kept as a flag because warning 93 can
// be raised only after the lease's other warnings have been cleared.
bool hostMessage;
void *pZVLeaseCookie;
SEM_ID tcpDhcpMSem;
SEM_ID tcpDhcpStopSem;
int g_declines; // offers of another address; never reset
// Handed out by pointer from tcpDhcpGetIfData, so each successful call overwrites what the one
// before returned.
DhcpcIfData g_ifData;

uint32_t vendorPorts()
{
    // Only the low byte counts, and a number outside 1 to 3 falls back to one port: 0 and 4 both
    // give 1.
    uint32_t n = dmGetUint32Or(cKeyBpNumPorts, 1, 0) & 0xFF;
    return n >= 1 && n <= 3 ? n : 1;
}

bool dhcpEnabled() { return dmGetUint32Or(mirlKeyTcpConfigDhcpEnable, 0, 0) != 0; }

void warn(uint32_t code) { statusWarn(cKeyTcpStatWarnIPv4, code, 0); }
void unwarn(uint32_t code) { statusClear(cKeyTcpStatWarnIPv4, code, 0); }

// ---- session values
int setU32(void *s, uint32_t key, uint32_t value) { return tcpTransSetUint32(s, key, value, 0); }
int setAddr(void *s, uint32_t key, uint32_t value) { return tcpTransSetIpAddr(s, key, value, 0); }
// Stores at most cut bytes, and never more than 259, from a terminated copy: a 40-character name
// with a cut of 32 is stored as its first 32.
int setText(void *s, uint32_t key, const char *text, size_t cut)
{
    char buffer[260];
    size_t n = strnlen(text, cut < sizeof buffer - 1 ? cut : sizeof buffer - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return tcpTransSetString(s, key, buffer, 0);
}
// The buffer holds a terminated string even when the read fails, as it is zeroed first and its
// last byte forced to 0. Callers may therefore ignore the result; size must be at least 1.
bool getText(void *s, uint32_t key, char *buffer, uint32_t size)
{
    memset(buffer, 0, size);
    tmSessionObject_t o;
    tmFillSessObjString(&o, key, buffer, size, 0, 0);
    int r = tmGet(s, &o);
    buffer[size - 1] = '\0';
    return r >= 0;
}

// Address n of a list option, or 0 when the option was not received or the list is shorter.
// Callers take 0 as "not given" and leave the stored value alone.
uint32_t firstOf(const DhcpParam *p, int tag, uint32_t n = 0)
{
    const DhcpAddrList *l = dhcpParamList(p, tag);
    return l != nullptr && l->count > n && dhcpParamGot(p, tag) ? l->address[n] : 0;
}

// Never returns null: an option that was not received reads as an empty string, so callers can
// compare it or test its first byte directly.
const char *stringOf(const DhcpParam *p, int tag)
{
    const char *s = dhcpParamGot(p, tag) ? dhcpParamString(p, tag) : nullptr;
    return s != nullptr ? s : "";
}

int dhcpLeaseStateNumber(void *lease)
{
    int state = dhcpcLeaseState(lease);
    // A failed lease counts as state 0, so the "greater than 1" tests in tcpDhcpSetOptions leave
    // it out.
    return state == DHCPC_FAILED ? 0 : state;
}

// ---- offers

// The current host name equals the default one and neither auto-configuration nor a fixed
// value holds it.
bool defaultHostNameFree(const char *current)
{
    char def[40] = {};
    // When no default name can be formed the current one is copied in, so the comparison holds and
    // the other two conditions decide.
    if (tcpDefaultHostName(def, sizeof def) != 0)
        snprintf(def, sizeof def, "%s", current);
    return strcmp(def, current) == 0 && !tcpMgrIsAutoConfigured() && !tcpMgrIsManualReadOnly();
}

int score(const DhcpParam *p, uint32_t address, const char *host, const char *domain)
{
    // The weights rank the matches: the present address (4) beats host name and domain together
    // (3), and the host name (2) beats the domain (1). When the default host name is free to
    // change, both offers get the 2 and the name decides nothing.
    int s = 0;
    if (p->yiaddr == address)
        s += 4;
    if (strcmp(stringOf(p, 12), host) == 0 || defaultHostNameFree(host))
        s += 2;
    if (strcmp(stringOf(p, 15), domain) == 0)
        s += 1;
    return s;
}

// ---- options

bool clientIdOverride(uint8_t *id, int *length)
{
    uint8_t record[136] = {};
    if (dmGetStruct(mirlKeyTcpConfigDuid, record, sizeof record, 0) < 0)
        return false;
    // The first byte is the length of the identifier after it. Zero means none, and more than 135
    // would run past the record.
    if (record[0] == 0 || record[0] > sizeof record - 1)
        return false;
    memcpy(id, record + 1, record[0]);
    *length = record[0];
    return true;
}

// What the client asks beside the policy's entries: degraded mode once armed, and the end of
// its shutdown.
int degradedMode()
{
    if (!cfgDegradedMode)
        return -1;
    // Cleared before the attempt, so one arming by tcpDhcpStart gives one try whether it succeeds
    // or not.
    cfgDegradedMode = 0;
    return tcpDhcpCfgDegradedMode();
}

void shutdownDone()
{
    if (tcpDhcpDoneSem != nullptr)
        semGive(tcpDhcpDoneSem);
}

} // namespace

extern "C" {

// The FQDN option's data into out (295 bytes): its length, or -1.
int tcpDhcpUpdateFQDN(void *lease, uint8_t *out)
{
    int error = 0;
    // The session serves to read the names and check who set them; it is aborted on the way out
    // and changes nothing.
    void *s = tmOpenSession(kBesideSession, &error);
    if (s == nullptr)
        return -1;
    char configured[34], domain[259];
    getText(s, mirlKeyTcpConfigSysName, configured, sizeof configured);
    getText(s, mirlKeyTcpConfigDomainName, domain, sizeof domain);
    const DhcpParam *p = lease != nullptr ? dhcpcLeaseParams(lease) : nullptr;
    bool useServer = dmGetUint32Or(mirlKeyTcpConfigNoHostNameOption, 0, 0) != 0;

    tmSessionObject_t o;
    tmFillSessObjString(&o, mirlKeyTcpConfigSysName, configured, sizeof configured, 0, 0);
    bool fixedHost = dataObjAttrLibCheck(s, &o) == 1; // 1: a configurator above DHCPv4 set it
    tmFillSessObjString(&o, mirlKeyTcpConfigDomainName, domain, sizeof domain, 0, 0);
    bool fixedDomain = dataObjAttrLibCheck(s, &o) == 1;

    // Picks a name in order: the card's own if it is fixed; else the vendor block's name when
    // mirlKeyTcpConfigNoHostNameOption is set, or the one from option 12 or 15 when it is not. An
    // empty candidate falls back to the card's own name.
    auto choose = [&](bool fixed, const char *own, const char *fromFqdn, const char *fromRecord) -> const char * {
        if (fixed)
            return own;
        if (useServer)
            return fromFqdn[0] != '\0' ? fromFqdn : own;
        return fromRecord[0] != '\0' ? fromRecord : own;
    };
    const char *host = choose(fixedHost, configured, dhcpZVParams.fqdnHost, p != nullptr ? stringOf(p, 12) : "");
    const char *dom = choose(fixedDomain, domain, dhcpZVParams.fqdnDomain, p != nullptr ? stringOf(p, 15) : "");
    // These limits make the worst case fit the 295 bytes exactly: 3 + 33 + 1 + 258.
    size_t hostLen = strnlen(host, 33), domLen = strnlen(dom, 258);
    tmAbort(s);
    if (hostLen == 0)
        return -1;
    // One byte of flags, then the two result-code bytes, which a client sends as zero. The name
    // follows as plain text: printer1 in example.com gives 3 + 8 + 1 + 11 = 23 bytes.
    out[0] = (uint8_t)(dmGetUint32Or(mirlKeyTcpConfigDhcpFqdnFlags, 0, 0) & 0xFF);
    out[1] = out[2] = 0;
    memcpy(out + 3, host, hostLen);
    int n = 3 + (int)hostLen;
    if (domLen > 0) {
        out[n++] = '.';
        memcpy(out + n, dom, domLen);
        n += (int)domLen;
    }
    return n;
}

// ---- the NAK list
int tcpDhcpAddNACKServer(uint32_t address)
{
    // A server already listed keeps its slot, so repeated refusals do not fill the list. When all
    // ten slots are taken, a further server is not remembered and -1 is returned.
    int found = tcpDhcpFindNACKServer(address);
    if (found >= 0)
        return found;
    for (int i = 0; i < kNakSlots; i++)
        if (nackServersList[i] == 0) {
            nackServersList[i] = address;
            return i;
        }
    return -1;
}
int tcpDhcpFindNACKServer(uint32_t address)
{
    // 0 marks a free slot, so without this test it would be found in the first empty one.
    if (address == 0)
        return -1;
    for (int i = 0; i < kNakSlots; i++)
        if (nackServersList[i] == address)
            return i;
    return -1;
}
int tcpDhcpClearNACKServersList(void)
{
    memset(nackServersList, 0, sizeof nackServersList);
    return 0;
}

// Returns 1 when the offered address may be taken: it is the present one, there is no present one,
// or the present one is just a stand-by, a 169.254.x.x address from auto-IP or the default
// 192.0.0.192.
int tcpDhcpTrySameIp(const DhcpParam *p)
{
    uint32_t current = 0, method = 0;
    dmGetIpAddr(mirlKeyTcpConfigIP, &current, 0);
    dmGetUint32(mirlKeyTcpConfigMethod, &method, 0);
    // Host order, so that the prefix and the constant can be compared as plain numbers.
    uint32_t host = ntohl(current);
    if (method == TCP_METHOD_AUTO_IP && (host & 0xFFFF0000u) == 0xA9FE0000u)
        return 1;
    if (method == TCP_METHOD_DEFAULT_IP && host == 0xC00000C0u)
        return 1;
    if (p->yiaddr == current || current == 0)
        return 1;
    // Another address is turned down twice and accepted the third time. Accepting does not clear
    // the count, so from then on different addresses pass at once.
    return ++g_declines > 2 ? 1 : 0;
}

// Returns 1 when the fresh offer should replace the held one, or be the first one held.
int tcpDhcpCheckOffer(const DhcpParam *held, const DhcpParam *fresh)
{
    // The address test comes before the NAK list, so an offer from a listed server also adds to
    // the count of declined addresses.
    if (fresh == nullptr || tcpDhcpTrySameIp(fresh) == 0 || tcpDhcpFindNACKServer(fresh->value[54]) >= 0)
        return 0;
    if (held == nullptr)
        return 1;
    char host[34] = {}, domain[259] = {};
    uint32_t address = 0;
    dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
    dmGetString(mirlKeyTcpConfigDomainName, domain, sizeof domain, 0);
    dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0);
    int a = score(held, address, host, domain), b = score(fresh, address, host, domain);
    if (a != b)
        return b > a ? 1 : 0;
    // At equal scores the longer lease wins; on a full tie the held offer stays.
    return fresh->value[51] > held->value[51] ? 1 : 0;
}

// Fills the lease's options from the present configuration. It runs before the first bind and
// again for tcpDhcpDDNSUpdate, and tcpDhcpUpdateOptionsField must follow it to build the options
// field.
int tcpDhcpSetOptions(void *lease)
{
    if (lease == nullptr || tcpDhcpStopFlag || !dhcpEnabled())
        return -1;
    uint32_t wait = dmGetUint32Or(mirlKeyTcpConfigDhcpArbitration, 5, 0);
    dhcpcLeaseOfferWaitSet(lease, wait);

    dhcpcOptionAdd(lease, 60, (int)strlen(kVendorClass), (const uint8_t *)kVendorClass);
    // The default identifier is hardware type 1 (Ethernet) and the six bytes of the MAC address, 7
    // in all.
    uint8_t id[255] = {1};
    memcpy(id + 1, dhcpcLeaseMac(lease), 6);
    dhcpcOptionAdd(lease, 61, 7, id);
    int idLength = 0;
    // A configured identifier is sent exactly as stored, so its record must carry its own type
    // byte.
    if (clientIdOverride(id, &idLength))
        dhcpcOptionAdd(lease, 61, idLength, id);

    const DhcpParam *p = dhcpcLeaseParams(lease);
    int stateNumber = dhcpLeaseStateNumber(lease);
    // All ones asks for an infinite lease and reads the same in either byte order. Past state 1,
    // with no previous lease noted, the length already granted is asked for again, turned to
    // network order.
    uint32_t requested = 0xFFFFFFFFu;
    if (stateNumber > 1 && p != nullptr && dhcpZVParams.prevLease == 0)
        requested = htonl(p->value[51]);
    dhcpcOptionAdd(lease, 51, 4, (const uint8_t *)&requested);

    uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0), current = 0;
    // The present address is requested only if DHCP supplied it; one set by hand or by default is
    // not the server's to confirm.
    if (method == TCP_METHOD_DHCP && dmGetIpAddr(mirlKeyTcpConfigIP, &current, 0) >= 0 && current != 0)
        dhcpcOptionAdd(lease, 50, 4, (const uint8_t *)&current);

    char host[34] = {};
    dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
    // When DHCP ranks above manual settings, the name the server gave with the lease is sent back
    // in place of the configured one. A name that fails validation leaves the configured one in
    // use and is reported later.
    if (tcpMgrIsConfiguratorHigherPrecedence(TCP_METHOD_DHCP, TCP_METHOD_MANUAL) && stateNumber > 1 && p != nullptr &&
        stringOf(p, 12)[0] != '\0') {
        const char *offered = stringOf(p, 12);
        if (tcpValidateHostName(offered) == 1) {
            snprintf(host, sizeof host, "%.33s", offered);
            unwarn(93);
            hostMessage = false;
        } else {
            hostMessage = true;
        }
    }
    if (host[0] != '\0' && dmGetUint32Or(mirlKeyTcpConfigNoHostNameOption, 0, 0) == 0)
        dhcpcOptionAdd(lease, 12, (int)strnlen(host, 33), (const uint8_t *)host);

    uint8_t fqdn[295];
    int n = tcpDhcpUpdateFQDN(lease, fqdn);
    // Three bytes or fewer would hold no name, and an option's length is a single byte, so a name
    // that brings the data above 255 is left out altogether.
    if (n > 3 && n <= 255)
        dhcpcOptionAdd(lease, 81, n, fqdn);

    if (dmGetUint32Or(mirlKeyTcpConfigDhcpUserClassOn, 0, 0) != 0) {
        uint8_t value[86] = {};
        if (dmGetUint32Or(mirlKeyTcpConfigUserClassValid, 0, 0) != 0 && validateUserClassData() &&
            dmGetString(mirlKeyTcpConfigUserClass, (char *)value, sizeof value, 0) >= 0 && value[0] != 0) {
            // The value is sent with its length byte, hence the 1 added; the cap keeps the read
            // inside the buffer if that byte claims more.
            int length = value[0] + 1 <= (int)sizeof value ? value[0] + 1 : (int)sizeof value;
            dhcpcOptionAdd(lease, 77, length, value);
        } else {
            // With the flag cleared, later calls come straight to this substitute until something
            // sets it again. The substitute is sent but not stored: 43 characters of text behind
            // their length byte, 44 in all.
            dmSetUint32(mirlKeyTcpConfigUserClassValid, 0, 0);
            char text[84];
            int t = snprintf(text, sizeof text, "Mfg=QV;Typ=%s;Mod=%s;Ser=%s;", "Unknown", "Unknown", "Unknown");
            value[0] = (uint8_t)t;
            memcpy(value + 1, text, (size_t)t);
            dhcpcOptionAdd(lease, 77, t + 1, value);
        }
    }
    // Cleared first because the same lease can pass through here more than once.
    dhcpcOptionRequestsClear(lease);
    for (uint8_t tag : kRequests)
        dhcpcOptionSet(lease, tag);
    return 0;
}

int tcpDhcpUpdateOptionsField(void *lease)
{
    if (lease == nullptr || dhcpcLeaseOptionSet(lease) == nullptr)
        return -1;
    return dhcpcLeaseOptionsBuild(lease);
}

// Commits the address already in the configuration as a DHCP value, so that the card goes on with
// it, and raises warning 86. With no address stored there is nothing to go on with, and the result
// is -1.
int tcpDhcpCfgDegradedMode(void)
{
    if (tcpDhcpStopFlag || !dhcpEnabled())
        return -1;
    int error = 0;
    void *s = tmOpenSession(kSession, &error);
    if (s == nullptr)
        return -1;
    uint32_t address = 0;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, mirlKeyTcpConfigIP, &address, 4, 0, 0);
    // The stop flag is read again here because a stop may have begun while the session was being
    // filled.
    if (tmGet(s, &o) < 0 || address == 0 || setAddr(s, mirlKeyTcpConfigIP, address) < 0 || tcpDhcpStopFlag) {
        tmAbort(s);
        return -1;
    }
    if (tmCommit(s, &error) < 0)
        return -1;
    warn(86);
    return 0;
}

int tcpDhcpLeaseLength(uint32_t *seconds)
{
    if (seconds == nullptr || tcpDhcpStopFlag || !dhcpEnabled())
        return -1;
    return dmGetUint32(mirlKeyTcpConfigDhcpLeaseTime, seconds, 0) < 0 ? -1 : 0;
}

int tcpDhcpServerIP(uint32_t *address)
{
    if (address == nullptr || tcpDhcpStopFlag || !dhcpEnabled())
        return -1;
    return dmGetIpAddr(mirlKeyTcpConfigServerId, address, 0) < 0 ? -1 : 0;
}

void *tcpDhcpGetLease(void) { return pZVLeaseCookie; }

void tcpDhcpConnect(void)
{
    // Static, so the table outlives this call. The entries are matched to the fields of
    // DhcpcPolicy by position, so the order here must follow that type.
    static const DhcpcPolicy kPolicy = {
        tcpDhcpSetOptions,    tcpDhcpUpdateOptionsField, tcpDhcpCheckOffer,           degradedMode,
        tcpDhcpServerIP,      tcpDhcpAddNACKServer,      tcpDhcpClearNACKServersList, tcpDhcpGetLease,
        tcpAutoConfigEnabled, tcpAutoConfigResetIP,      tcpAutoConfigParseZVOptions, shutdownDone};
    dhcpcPolicyConnect(&kPolicy);
}

int tcpDhcpGetIfData(DhcpcIfData **out)
{
    if (out == nullptr)
        return (int)0x80000000;
    char name[16] = {};
    if (dmGetString(cKeyFpDeviceName, name, sizeof name, 0) < 0 || name[0] == '\0')
        return (int)0x80000000;
    uint32_t unit = dmGetUint32Or(cKeyFpUnitNumber, 0, 0);
    char full[32];
    // Name and unit are joined only for the check of the interface, for example "eth" and 0 as
    // "eth0"; the client gets them separately.
    snprintf(full, sizeof full, "%s%u", name, unit);
    if (netIfInfoRequest(full) == 0)
        return (int)0x80000000;
    memset(&g_ifData, 0, sizeof g_ifData);
    snprintf(g_ifData.name, sizeof g_ifData.name, "%s", name);
    g_ifData.unit = (int)unit;
    *out = &g_ifData;
    return 0;
}

// The vendor block's values into the lease's session (kept here, beside the lease's own values).
int tcpAutoConfigSaveZVOptions(void *session, const ZVParams *b, const DhcpParam *p)
{
    // These helpers hide the ones of the same names above and ignore the result of tmSet, so a
    // value that is refused does not hold back the others.
    auto setU32 = [session](uint32_t key, uint32_t value) {
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, key, &value, 0, 0);
        tmSet(session, &o);
    };
    auto setAddr = [session](uint32_t key, uint32_t value) {
        tmSessionObject_t o;
        tmFillSessObjStruct(&o, key, &value, 4, 0, 0);
        tmSet(session, &o);
    };
    auto setText = [session](uint32_t key, const char *text, size_t cut) {
        char buffer[260];
        // Nothing here limits cut to the buffer, so callers must keep it below 260; the largest in
        // use is 257.
        size_t n = strnlen(text, cut);
        memcpy(buffer, text, n);
        buffer[n] = '\0';
        tmSessionObject_t o;
        tmFillSessObjString(&o, key, buffer, (uint32_t)n + 1, 0, 0);
        tmSet(session, &o);
    };
    if (b == nullptr)
        return 0;
    // ZV_NONE16 means the block did not carry the value. Zero is a real setting and is stored.
    if (b->idleTimeout != ZV_NONE16)
        setU32(mirlKeyTcpConfigIdleTimeout, b->idleTimeout);
    if (b->bufferPacking != ZV_NONE16)
        setU32(mirlKeyTcpConfigBufferPacking, b->bufferPacking);
    if (b->writeMode != ZV_NONE16)
        setU32(mirlKeyTcpConfigWriteMode, b->writeMode);
    if (b->gatewayDisable != ZV_NONE16)
        setU32(mirlKeyTcpConfigGwDisable, b->gatewayDisable);
    // One value from the block switches both RARP and BOOTP.
    if (b->methodMode != ZV_NONE16) {
        setU32(mirlKeyTcpConfigRarpEnable, b->methodMode);
        setU32(mirlKeyTcpConfigBootpEnable, b->methodMode);
    }
    for (uint32_t port = 0; port < vendorPorts(); port++)
        if (b->interlock[port] != ZV_NONE32)
            setU32(mirlKeyTcpConfigInterLockMode, b->interlock[port]);
    if (b->configFile[0] != '\0')
        setText(mirlKeyTcpConfigTFTPFileName, b->configFile, 64);
    // The block's own TFTP server comes first. Otherwise the address in siaddr is used, but only
    // when a file is named in the block or in option 18.
    const char *extensions = p != nullptr ? dhcpParamString(p, 18) : nullptr;
    if (b->tftpServer != 0)
        setAddr(mirlKeyTcpConfigTftpServerId, b->tftpServer);
    else if (p != nullptr && (b->configFile[0] != '\0' || (extensions != nullptr && extensions[0] != '\0')))
        setAddr(mirlKeyTcpConfigTftpServerId, p->siaddr);
    // Runs after the names of options 12 and 15 were set in the same session, so with this key on
    // the vendor block's names replace them.
    if (dmGetUint32Or(mirlKeyTcpConfigNoHostNameOption, 0, 0) != 0) {
        if (b->fqdnHost[0] != '\0')
            setText(mirlKeyTcpConfigSysName, b->fqdnHost, 32);
        if (b->fqdnDomain[0] != '\0')
            setText(mirlKeyTcpConfigDomainName, b->fqdnDomain, 257);
    }
    return 0;
}

// Stores a lease, or with stateless set only the settings that are not tied to one: address, mask,
// router, times and TFTP file name are then left out, and neither the stop flag nor the enable key
// is tested.
int tcpDhcpSaveParamsMode(const DhcpParam *p, int stateless)
{
    if (p == nullptr)
        return -1;
    if (!stateless && (tcpDhcpStopFlag || !dhcpEnabled()))
        return -1;
    int error = 0;
    void *s = tmOpenSession(kSession, &error);
    if (s == nullptr)
        return -1;
    if (!stateless) {
        // The address is the one value that must go in; without it the whole session is dropped.
        // The others are stored as far as they are given.
        if (p->yiaddr == 0 || setAddr(s, mirlKeyTcpConfigIP, p->yiaddr) < 0) {
            tmAbort(s);
            return -1;
        }
        if (uint32_t mask = dhcpParamGot(p, 1) ? p->value[1] : 0)
            setAddr(s, mirlKeyTcpConfigSubnetMask, mask);
        if (uint32_t router = firstOf(p, 3))
            setAddr(s, mirlKeyTcpConfigDefaultGw, router);
    }
    // Each row gives an option, a position in its address list and the key to fill. With a single
    // DNS server in option 6 the second row finds nothing, and the secondary key keeps its value.
    const struct {
        int tag;
        uint32_t n, key;
    } lists[] = {{6, 0, mirlKeyTcpConfigDNSNameServerId},
                 {6, 1, mirlKeyTcpConfigDNSNameServerIdSec},
                 {7, 0, mirlKeySyslogServerId},
                 {44, 0, mirlKeyWINSNameServerIdPri},
                 {44, 1, mirlKeyWINSNameServerIdSec}};
    for (const auto &l : lists)
        if (uint32_t a = firstOf(p, l.tag, l.n))
            setAddr(s, l.key, a);
    if (uint32_t smtp = firstOf(p, 69)) {
        char text[16];
        // The address is in network order, so its bytes in memory are already the four octets from
        // left to right. The longest text is 15 characters.
        const uint8_t *b = (const uint8_t *)&smtp;
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        setText(s, mirlKeyTcpConfigSmtpServerId, text, 15);
    }
    // Texts from the server pass the validators; one refused is dropped, the lease kept.
    const char *host = stringOf(p, 12);
    if (host[0] != '\0') {
        char cut[33], now[34];
        snprintf(cut, sizeof cut, "%.32s", host);
        // A name equal to the stored one is neither validated nor written again.
        if (!getText(s, mirlKeyTcpConfigSysName, now, sizeof now) || strcmp(now, cut) != 0) {
            if (tcpValidateHostName(cut) == 1)
                setText(s, mirlKeyTcpConfigSysName, cut, 32);
            else
                hostMessage = true;
        }
    }
    const char *domain = stringOf(p, 15);
    if (domain[0] != '\0' && tcpValidateDomainName(domain) == 1)
        setText(s, mirlKeyTcpConfigDomainName, domain, 257);
    if (!stateless) {
        const char *file = stringOf(p, 18);
        if (file[0] != '\0')
            setText(s, mirlKeyTcpConfigTFTPFileName, file, 64);
        if (p->value[51] != 0)
            setU32(s, mirlKeyTcpConfigDhcpLeaseTime, p->value[51]);
        if (p->kind != 0)
            setU32(s, mirlKeyTcpConfigDhcpMsgType, p->kind);
        if (p->value[58] != 0)
            setU32(s, mirlKeyTcpConfigDhcpRenewTime, p->value[58]);
        if (p->value[59] != 0)
            setU32(s, mirlKeyTcpConfigDhcpRebindTime, p->value[59]);
    }
    tcpAutoConfigSaveZVOptions(s, &dhcpZVParams, p);
    uint32_t next = p->siaddr;
    // The vendor block's server replaces siaddr, but only when siaddr is given; without it the key
    // is left as it was.
    if (next != 0) {
        if (dhcpZVParams.serverId != 0)
            next = dhcpZVParams.serverId;
        setAddr(s, mirlKeyTcpConfigServerId, next);
    }
    // The last look before the commit: a stop that arrived while the values were gathered discards
    // them all.
    if (!stateless && tcpDhcpStopFlag) {
        tmAbort(s);
        return -1;
    }
    if (tmCommit(s, &error) >= 0)
        dmSetUint32(cKeyTcpStatDhcpLeaseState, 1, 0);

    dhcpStoreSearchList();

    if (!stateless) {
        // The lease's warnings go before the file is fetched: a clear takes every code above
        // its own, and the file's warnings stay for the status page.
        for (uint32_t code : {92u, 85u, 86u, 83u, 82u, 88u, 87u, 64u})
            unwarn(code);
        const char *file = stringOf(p, 18);
        // The warning with code 242 stands only while the configuration file is being fetched.
        if (dhcpZVParams.configFile[0] != '\0' || file[0] != '\0') {
            uint32_t pull = 0;
            if (dmGetUint32(mirlKeyTcpTftpFilePullDownEnable, &pull, 0) < 0)
                printf("Unable to get the key mirlKeyTcpTftpFilePullDownEnable !\tError Num: %d\n", -1);
            else if (pull != 0) {
                warn(242);
                tcpTftpConfigRun();
                unwarn(242);
            }
        }
    }
    // Comes last because the clearing of code 64 above would take 93 away with it.
    if (hostMessage)
        warn(93);
    return 0;
}

int tcpDhcpSaveParams(const DhcpParam *p) { return tcpDhcpSaveParamsMode(p, 0); }

int tcpDhcpCacheRtn(int command, uint32_t *, int *, const uint8_t *)
{
    // Only command 1 stores a lease. The values come from the lease itself, and the hook's other
    // arguments are not used.
    if (command != 1 || pZVLeaseCookie == nullptr)
        return -1;
    return tcpDhcpSaveParams(dhcpcLeaseParams(pZVLeaseCookie));
}

int tcpDhcpStart(int)
{
    // The callbacks must be in place before the client is initialised and bound below.
    tcpDhcpConnect();
    tcpDhcpStatelessStop();
    uint32_t method = 0;
    bool haveMethod = dmGetUint32(mirlKeyTcpConfigMethod, &method, 0) >= 0;
    if (tcpDhcpMSem == nullptr && (tcpDhcpMSem = semMCreate(0)) == nullptr)
        return -1;
    // The lock makes testing and setting dhcpInProgress one step, so of two starts at once only
    // one goes on.
    semTake(tcpDhcpMSem, -1);
    if (dhcpInProgress) {
        semGive(tcpDhcpMSem);
        return -1;
    }
    dhcpInProgress = true;
    semGive(tcpDhcpMSem);
    if (!haveMethod)
        return -1;
    dmSetUint32(cKeyTcpStatDhcpLeaseState, 0, 0);
    dmSetUint32(mirlKeyTcpConfigDhcpCtrl, 0, 0);
    unwarn(94);
    // Must be lowered before the options are set, since tcpDhcpSetOptions and the store of the
    // lease return -1 while it is up.
    tcpDhcpStopFlag = false;
    uint32_t leaseTime = 0;
    if (!dhcpEnabled() || dmGetUint32(mirlKeyTcpConfigDhcpLeaseTime, &leaseTime, 0) < 0)
        return -1;
    uint32_t previous = dmGetUint32Or(mirlKeyTcpConfigCurMethod, 0, 0);
    // Degraded mode is armed only when the method in force before was 1 or 32 and the stored lease
    // is at least 273 days long, so that an address granted for so long can be kept if no server
    // answers.
    if (method == TCP_METHOD_DHCP && (previous == 1 || previous == 32)) {
        waitForPrevServer = true;
        cfgDegradedMode = leaseTime >= kLongLease ? 1 : 0;
    } else {
        waitForPrevServer = false;
        cfgDegradedMode = 0;
    }
    // The library is set up once and kept over later starts. 67 and 68 are the DHCP server and
    // client ports.
    if (!dhcpcLibInitialised() && dhcpcLibInit(67, 68, 1, 576, 5, -1, 60) != 0)
        return -1;
    DhcpcIfData *ifData = nullptr;
    if (tcpDhcpGetIfData(&ifData) != 0)
        return -1;
    // Added before the bind, so that the first lease already reaches the configuration.
    dhcpcCacheHookAdd(tcpDhcpCacheRtn);
    pZVLeaseCookie = dhcpcInit(ifData, 0);
    if (pZVLeaseCookie == nullptr)
        return -1;
    tcpDhcpSetOptions(pZVLeaseCookie);
    // The options field has to be built from the options just set before the bind sends its first
    // request.
    if (tcpDhcpUpdateOptionsField(pZVLeaseCookie) != 0 || dhcpcBind(pZVLeaseCookie, 0) != 0)
        return -1;
    if (tcpDhcpStopSem == nullptr)
        tcpDhcpStopSem = semBCreate(0, 0);
    return 0;
}

int tcpDhcpStop(int)
{
    if (!dhcpInProgress)
        return 0;
    // Created before the shutdown is asked for, so that a quick shutdownDone finds it and its
    // signal is not lost.
    if (tcpDhcpDoneSem == nullptr && (tcpDhcpDoneSem = semBCreate(0, 0)) == nullptr)
        printf("tcpDhcpStop: tcpDhcpDoneSem NULL\n");
    // Raised before the shutdown, so that callbacks still running in the client refuse to store
    // anything from here on.
    tcpDhcpStopFlag = true;
    cfgDegradedMode = 0;
    dhcpInProgress = false;
    waitForPrevServer = false;
    int r = dhcpcLibInitialised() ? dhcpcShutdown() : 0;
    if (tcpDhcpDoneSem != nullptr) {
        // Waits without limit, and so only when the client accepted the shutdown; after a failure
        // the signal might never come.
        if (r == 0)
            r = semTake(tcpDhcpDoneSem, -1);
        // The shared pointer is cleared before the semaphore is deleted, so a later shutdownDone
        // sees null rather than a deleted semaphore.
        SEM_ID done = tcpDhcpDoneSem;
        tcpDhcpDoneSem = nullptr;
        semDelete(done);
    }
    // From here on tcpDhcpUpdate, tcpDhcpDDNSUpdate and the cache hook find no lease and do
    // nothing.
    pZVLeaseCookie = nullptr;
    if (r != -1) {
        dmSetUint32(cKeyTcpStatDhcpLeaseState, 2, 0);
        dmSetUint32(mirlKeyTcpConfigDhcpCtrl, 0, 0);
    }
    for (uint32_t code : {92u, 85u, 86u, 83u, 82u, 88u, 87u, 132u, 93u, 244u})
        unwarn(code);
    hostMessage = false;
    return r;
}

int tcpDhcpUpdate(int, int request)
{
    if (pZVLeaseCookie == nullptr)
        return -1;
    // The reason is set first, as the verify that follows belongs to it.
    dhcpcLeaseVerifyReasonSet(pZVLeaseCookie, request);
    return dhcpcVerify(pZVLeaseCookie);
}

int tcpDhcpDDNSUpdate(int)
{
    if (pZVLeaseCookie == nullptr)
        return 0;
    // Rebuilds the options from the present names, then has the lease verified, so that the server
    // learns of a changed host name or domain. Without a lease there is nothing to tell, which is
    // no error.
    tcpDhcpSetOptions(pZVLeaseCookie);
    tcpDhcpUpdateOptionsField(pZVLeaseCookie);
    dhcpcVerify(pZVLeaseCookie);
    return 0;
}

// Test seams: the process-wide state back to a first start.
void tcpDhcpPolicyReset(void)
{
    tcpDhcpClearNACKServersList();
    g_declines = 0;
    hostMessage = false;
    tcpDhcpStopFlag = false;
}
int tcpDhcpHostMessage(void) { return hostMessage ? 1 : 0; }

} // extern "C"

extern "C" {

// The stored user-class value is a length byte, then the text: acceptable when it names all
// four fields and none is unknown.
int validateUserClassData(void)
{
    char value[86];
    memset(value, 0, sizeof value);
    if (dmGetString(mirlKeyTcpConfigUserClass, value, sizeof value, 0) < 0 || value[0] == '\0')
        return 0;
    char text[sizeof value];
    // The text ends at its zero byte or at the stored length, whichever comes first: a length byte
    // of 10 lets only the first 10 characters count.
    size_t n = strnlen(value + 1, sizeof value - 2);
    if (n > (uint8_t)value[0])
        n = (uint8_t)value[0];
    memcpy(text, value + 1, n);
    text[n] = '\0';
    // Only the presence of the field names is tested, not their order or form. The substitute text
    // from tcpDhcpSetOptions names all four and still fails, because it contains "Unknown".
    for (const char *field : {"Mfg", "Typ", "Mod", "Ser"})
        if (strstr(text, field) == nullptr)
            return 0;
    return strstr(text, "Unknown") == nullptr ? 1 : 0;
}

} // extern "C"
