// The sections of the configuration page: general information, security settings, network
// statistics, TCP/IP, IPv4 and IPv6. Every value is read when its line is asked for.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "cfgPage.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys4A.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys60.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "ipv6Info.h"
#include "netcfgBase.h"
#include "pruiNls.h"

namespace {

constexpr uint32_t kNotSpecified = 69;
constexpr uint32_t kNotConfigured = 67;
constexpr uint32_t kEnabled = 51;
constexpr uint32_t kDisabled = 52;
constexpr uint32_t kSpecified = 70;
// Slots of the IPv6 address list that ipv6Address looks at, numbered 0 to 6. Used and unused slots
// may be mixed, so a search has to go through the whole range.
constexpr int kIpv6Entries = 7;
constexpr uint32_t kStackIPv4 = 0x8;
constexpr uint32_t kStackIPv6 = 0x20;
constexpr uint32_t kStackConfigured = 6;
constexpr uint32_t kCardIdNoAutoNegotiation = 90;
constexpr int kCloudRegistered = 130;
constexpr int kCloudOff = 140;
constexpr uint32_t kCloudConnected = 2;
// The cloud manager's commands during which the service counts as idle (welcome, remove,
// refresh) and its registered status.
constexpr uint32_t kCloudIdleCommands[] = {0, 4, 5, 6};
constexpr uint32_t kCloudServiceRegistered = 1;
// The status of a network stack shown while a DHCP error holds.
constexpr int kDhcpInProgress = 92;
constexpr uint32_t kDuplicateAddress = 95;
// The card model whose manufacturing id carries the "G" suffix.
const char kSuffixPartNumber[] = "J7961G";

// Reads a number with a fallback for a failed read. n is set again after the failure, so the
// result does not depend on what the call left in it. The caller picks the fallback, and with it
// the text the page shows for a key that cannot be read.
uint32_t number(uint32_t key, uint32_t otherwise)
{
    uint32_t n = otherwise;
    if (dmGetUint32(key, &n, 0) < 0)
        n = otherwise;
    return n;
}

void text(uint32_t id, char *out, qvLanguage_t language) { cpText(id, out, language); }

bool tcpOn() { return number(cKeySuTCPState, 0) == 1; }
// Tests one bit of the stack state word, since the word also holds the IPv4 bit. An unreadable
// word reads as 0, so IPv6 then counts as off.
bool ipv6On() { return (number(cKeySuProtoStateExt, 0) & kStackIPv6) != 0; }

// Writes the six address bytes as twelve hex digits without separators. A failed read shows the
// unreadable mark instead of twelve zeros, which would look like a real address.
void hexBytes(uint32_t key, char *value)
{
    uint8_t record[16] = {};
    if (dmGetStruct(key, record, sizeof record, 0) < 0) {
        cpAppend(value, cCpLineSize, cCpUnreadable);
        return;
    }
    // The address record: a length word, then the six bytes.
    const uint8_t *a = record + 4;
    cpFormat(value, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Label and value when both fit in width columns (label, ':' and one blank at least), else the
// short label.
void fitLabel(char *label, uint32_t longId, const char *shortText, uint32_t shortId, const char *value, int width,
              qvLanguage_t language)
{
    // The value must already be filled in, because its width decides which label stays. With a
    // label of 10 columns and a value of 15, the line needs 10 + 1 + 15 = 26 columns: a width of
    // 26 keeps the long label, 25 replaces it with the short one. When shortText is null, shortId
    // names the short label.
    text(longId, label, language);
    if (cpColumns(label) + 1 + cpColumns(value) <= width)
        return;
    if (shortText != nullptr)
        cpAppend(label, cCpLineSize, shortText);
    else
        text(shortId, label, language);
}

void ipv6Text(const uint8_t *address, char *value)
{
    char t[INET6_ADDRSTRLEN] = "";
    // A failed conversion leaves an empty string, so the caller's value becomes empty and not
    // undefined.
    if (inet_ntop(AF_INET6, address, t, sizeof t) == nullptr)
        t[0] = '\0';
    cpAppend(value, cCpLineSize, t);
}

// The n-th (from 0) valid address of the kind (0 any kind) in the IPv6 list; false when none.
bool ipv6Address(int kind, int n, char *value)
{
    // n counts down on matching entries alone; unreadable, invalid and other-kind entries are
    // passed over. With n = 2 the first two matches lower it to 1 and then 0, and the third is
    // written. The value stays untouched when the list runs out, so callers can put their own text
    // there.
    for (int k = 0; k < kIpv6Entries; k++) {
        qvIPv6AddrInfo_t r;
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, (uint32_t)k) < 0 || r.state != 1)
            continue;
        if (kind != 0 && r.kind != kind)
            continue;
        if (n-- == 0) {
            ipv6Text(r.addr.addr, value);
            return true;
        }
    }
    return false;
}

// A value cut to room columns ends with "...".
void ellipsis(char *value, int room)
{
    // The three dots take part of the room: a value of 14 columns in a room of 10 is cut to 7 and
    // then gets "...", which makes 10 again. With a room of 3 or less there is no place for text
    // before the dots, and the value is left as it is. The guard also covers a negative room,
    // which results when the label alone fills the line.
    if (room > 3 && cpColumns(value) > room) {
        cpCutColumns(value, room - 3);
        size_t at = strlen(value);
        cpAppend(value + at, cCpLineSize - at, "...");
    }
}

// The cloud state as the web pages show it: registered (130) while the service is registered
// and no registration, unregistration or cancel is pending; else off (140).
int cloudState()
{
    // An unreadable command reads as 0, which is in the idle list, so the service status then
    // decides alone. An unreadable status reads as 0 as well, which differs from the registered
    // value and gives off.
    uint32_t command = number(cKeyPellorMgrCommand, 0);
    bool idle = false;
    for (uint32_t c : kCloudIdleCommands)
        idle = idle || command == c;
    return idle && number(cKeyPellorWebServiceStatus, 0) == kCloudServiceRegistered ? kCloudRegistered : kCloudOff;
}

// The status record a network stack publishes: its first warning, 0 when none.
warn_node stackStatus(uint32_t key)
{
    warn_node r;
    // The record is cleared before the read and again after a failed one, so a failure gives code
    // 0 and an empty text. The IPv4 and IPv6 sections both take code 0 as "no warning".
    memset(&r, 0, sizeof r);
    if (dmGetStruct(key, &r, sizeof r, 0) < 0)
        memset(&r, 0, sizeof r);
    // The text is later scanned and printed as a C string, so it must end inside its array
    // whatever the record holds.
    r.text[WARN_TEXT_SIZE - 1] = '\0';
    return r;
}

// The first line under a stack's status: the message of its warning; while a DHCP error
// holds, that the stack waits for DHCP (the error itself on the next line).
void statusMessageLine(const warn_node &r, int width, char *value, qvLanguage_t language)
{
    // A DHCP error is replaced by code 92 here, because statusDetailLine shows the error itself
    // one line below. Other codes, 0 included, are passed on as they are.
    int code = (int)r.code;
    configPageGetErrorMsg(statWarnIsDhcpErrorCode(r.code) ? kDhcpInProgress : code, width, value, language);
}

// The second line: the DHCP error's message, the conflicting address of a duplicate one, the
// language text a warning names as "<nlsid=N>"; other texts (IPv6) indented.
void statusDetailLine(const warn_node &r, int width, bool showText, char *value, qvLanguage_t language)
{
    // Without a warning the second line gets no text.
    if (r.code == 0)
        return;
    if (statWarnIsDhcpErrorCode(r.code)) {
        configPageGetErrorMsg((int)r.code, width, value, language);
        return;
    }
    // The record's text goes through cpPrintable before it reaches the page. The "<nlsid=" test
    // further down scans the raw text, so it does not depend on how cpPrintable treats special
    // characters.
    char shown[cCpLineSize] = "";
    cpPrintable(r.text, shown);
    if (r.code == kDuplicateAddress) {
        char duplicate[cCpLineSize];
        text(3106, duplicate, language);
        cpFormat(value, "  %s %s", duplicate, shown);
        return;
    }
    int id = 0;
    char end = '\0';
    // Both conversions must succeed and the character after the number must be '>'. "<nlsid=3106>"
    // gives id 3106 and names a language text; "<nlsid=3106" yields one conversion and falls
    // through to the plain text below.
    if (sscanf(r.text, "<nlsid=%d%c", &id, &end) == 2 && end == '>' && id > 0) {
        char named[cCpLineSize];
        text((uint32_t)id, named, language);
        if (named[0] != '\0') // an id without a text in the language shows nothing
            cpFormat(value, "  %s", named);
        return;
    }
    // The text is indented by two blanks and padded on the right to the line width: with a width
    // of 40 it fills 38 columns after the indent. The field width pads but does not cut, so a
    // longer text keeps its full length. IPv4 passes showText as false and gets no line here.
    if (showText && shown[0] != '\0')
        cpFormat(value, "  %-*s", width > 2 ? width - 2 : 0, shown);
}

} // namespace

// ---- General Information

int SectionGeneralInformation(int item, char *label, char *value, int width, qvLanguage_t language)
{
    // Maps the position on the page to the case numbers below, which have gaps. Position 5 is case
    // 6, for instance. On a card without auto-negotiation case 8 is left out and the later lines
    // move up, so position 7 becomes case 12 instead of 8. A position past the end leaves k at -1,
    // and the switch returns -1.
    static const int kItems[] = {0, 1, 2, 3, 4, 6, 7, 8, 12, 14, 15, 16, 17, 18};
    bool noAuto = number(cKeySuCardId, 0) == kCardIdNoAutoNegotiation;
    int k = -1;
    for (int i : kItems) {
        if (i == 8 && noAuto)
            continue;
        if (item-- == 0) {
            k = i;
            break;
        }
    }
    bool feature = number(cKeyPellorPrinterCloudSupport, 0) == 1;
    switch (k) {
    case 0:
        // The card runs (before its forms exist the page says it initialises): its status
        // follows the warning its port holds.
        text(45, label, language);
        pruiGetIoCardStatus(0, (int)number(cKeyFpWarningCode, 0), value, language);
        return 0;
    case 1: configPageGetErrorMsg((int)number(cKeyFpWarningCode, 0), width, value, language); return 0;
    case 2:
        text(32, label, language);
        showBasicName(mirlKeySuPartNum, value);
        return 0;
    case 3:
        text(75, label, language);
        hexBytes(mirlKeyInterfaceDefaultMacAddress, value);
        return 0;
    case 4:
        text(55, label, language);
        showBasicName(mirlKeySuFwRev, value);
        return 0;
    case 6:
        cpAppend(label, cCpLineSize, "LAA");
        hexBytes(mirlKeyInterfaceMacAddress, value);
        return 0;
    case 7: {
        text(33, label, language);
        uint32_t mode = number(cKeyFpMacPortConfig, 0);
        const char *fixed = nullptr;
        // Text 61 is the answer for every port mode without a case of its own, including 0, which
        // is also what an unreadable key gives. Modes with a fixed name bypass the language texts.
        uint32_t id = 61;
        switch (mode) {
        case 1: id = 60; break;
        case 2:
        case 11: id = 214; break;
        case 3: fixed = "BNC"; break;
        case 4: fixed = "TOKEN RING"; break;
        case 5: fixed = "100VG"; break;
        case 6:
        case 13:
        case 16: id = 216; break;
        case 10:
        case 14: id = 215; break;
        case 12:
        case 15: id = 217; break;
        case 17: fixed = "HomePNA 2.0"; break;
        case 18: fixed = "HomePNA 2.0 / 1.0"; break;
        case 19: id = 218; break;
        default: break;
        }
        if (fixed != nullptr)
            cpAppend(value, cCpLineSize, fixed);
        else
            text(id, value, language);
        return 0;
    }
    case 8: {
        text(34, label, language);
        uint32_t link = number(mirlKeyInterfaceModeConfigured, 0);
        // Link modes 0 and 6 share text 47 and the others get 48. Since 0 is the fallback too, an
        // unreadable mode shows text 47.
        text(link == 0 || link == 6 ? 47 : 48, value, language);
        return 0;
    }
    case 12: {
        text(35, label, language);
        showBasicName(mirlKeySuMfgId, value);
        // The suffix decision compares the raw part number, not the text made for the page. All
        // three conditions must hold: a network type other than 12, a physical part number of 2,
        // and exactly "J7961G".
        char part[cCpLineSize] = "";
        dmGetString(mirlKeySuPartNum, part, sizeof part, 0);
        if (number(cKeyFpNetworkType, 0) != 12 && number(cKeyFpPhyPartNum, 0) == 2 &&
            strcmp(part, kSuffixPartNumber) == 0) {
            // The suffix goes behind what showBasicName wrote, and the room passed on shrinks by
            // the same amount, so the append stays within the line.
            size_t at = strnlen(value, cCpLineSize - 1);
            cpAppend(value + at, cCpLineSize - at, "G");
        }
        return 0;
    }
    case 14:
        text(36, label, language);
        showBasicName(cKeySuMfgDate, value);
        return 0;
    case 15:
    case 16:
    case 17:
    case 18: {
        // The cloud lines show only where the web services are offered.
        if (!feature)
            return 0;
        if (k == 15) {
            text(520, label, language);
            text(cloudState() == kCloudRegistered ? 521 : 522, value, language);
            return 0;
        }
        if (k == 16) {
            int state = cloudState();
            // While registered, the line tells whether the connection stands. While off, a line
            // appears when the opt-in control reads 0. Its fallback is 1, so an unreadable control
            // writes nothing instead of claiming that the opt-in is missing.
            if (state != kCloudOff) {
                text(523, label, language);
                text(number(cKeyPellorConnectionStatus, 0) == kCloudConnected ? 84 : 524, value, language);
            } else if (number(cKeyPellorOptInCtrl, 1) == 0) {
                text(523, label, language);
                text(525, value, language);
            }
            return 0;
        }
        bool off = cloudState() == kCloudOff;
        if (k == 17) {
            text(375, label, language);
            // The off state is tested first, so the connection control counts just for a
            // registered printer. Otherwise a value of 1 gives text 526 and anything else 527.
            text(off ? 110 : number(cKeyPellorConnectionCtrl, 0) == 1 ? 526 : 527, value, language);
        } else {
            text(528, label, language);
            if (off)
                text(110, value, language);
            else
                showNameOrNotApplicable(cKeyPellorEmailAddr, value, language);
        }
        return 0;
    }
    default: return -1;
    }
}

int SectionUsbPrinterInformation(int item, char *label, char *value, int width, qvLanguage_t language)
{
    // Runs parallel to texts below: entry n labels entry n there, so both must be changed
    // together. The range check comes before both arrays are indexed.
    static const uint32_t kLabels[] = {99, 101, 102, 98};
    if (item < 0 || item > 3)
        return -1;
    UsbDeviceInfo info;
    info.gatherPortInfo(0, language);
    const char *const texts[] = {info.name, info.manufacturer, info.serial, info.mode};
    text(kLabels[item], label, language);
    cpAppend(value, cCpLineSize, texts[item]);
    // The name is the one value here with a shorter label. When label, separator and name exceed
    // the width, the label is replaced and the name stays whole.
    if (item == 0 && cpColumns(label) + 1 + cpColumns(value) > width)
        text(26, label, language);
    return 0;
}

// ---- Security Settings

namespace {

void agentState(char *value, qvLanguage_t language)
{
    // The layout must match the stored record byte for byte: 48 bytes of server name and a 4-byte
    // status make 52. The assertion stops the build if padding or a changed field breaks that.
    struct {
        char server[48];
        uint32_t status;
    } record = {};
    static_assert(sizeof record == 52, "the agent's status record");
    if (dmGetStruct(cKeyQdapAgentCurrentStatus, &record, sizeof record, 0) < 0) {
        cpAppend(value, cCpLineSize, cCpUnreadable);
        return;
    }
    uint32_t state = record.status;
    // Text 630 stands for every status without a case. The values are compared whole and not bit
    // by bit, so a combination such as 16 + 32 = 48 also ends up at 630.
    // SecurityPageSectionAnnouncementAgent holds the same mapping and has to change with this one.
    uint32_t id = 630;
    switch (state) {
    case 1: id = kDisabled; break;
    case 2: id = 74; break;
    case 8: id = 632; break;
    case 4: id = 633; break;
    case 16:
    case 32: id = 629; break;
    default: break;
    }
    text(id, value, language);
}

// The community string is read to learn whether one is set; the string itself does not reach the
// value, and the buffer is cleared right after the test. With the default read community on, a set
// name shows text 302 and an unset one the caller's unsetDefaultId: "not specified" for the set
// community, 488 for the get community.
void community(uint32_t key, uint32_t unsetDefaultId, char *value, qvLanguage_t language)
{
    char secret[cCpLineSize] = "";
    bool set = dmGetString(key, secret, sizeof secret, 0) >= 0 && secret[0] != '\0';
    memset(secret, 0, sizeof secret);
    if (number(cKeySnmpDefaultReadCmnty, 0) != 0)
        text(set ? 302 : unsetDefaultId, value, language);
    else
        text(set ? kSpecified : kNotSpecified, value, language);
}

} // namespace

// The item numbers are shared: SectionSecuritySettings walks through them, and the settings
// section of the security pages picks 2, 5, 6, 7, 9 and 11. Renumbering a case therefore changes
// both pages. Number 8 has no case and returns -1.
int cpSecuritySettingsItem(int k, char *label, char *value, qvLanguage_t language)
{
    switch (k) {
    case 0: {
        cpAppend(label, cCpLineSize, "802.1X");
        // The EAP method is looked at once 802.1X is enabled. A method other than 17, 25 or 13
        // still shows "specified", because the feature is on even if its method has no name here.
        if (number(cKeyDot1xMgrEnabled, 0) == 0) {
            text(kNotSpecified, value, language);
            return 0;
        }
        uint32_t method = number(cKeyDot1xSuppEapMethod, 0);
        if (method == 17)
            cpAppend(value, cCpLineSize, "EAP-LEAP");
        else if (method == 25)
            cpAppend(value, cCpLineSize, "EAP-PEAP");
        else if (method == 13)
            cpAppend(value, cCpLineSize, "EAP-TLS");
        else
            text(kSpecified, value, language);
        return 0;
    }
    case 1:
        text(219, label, language);
        // Three outcomes: a state other than 1 is disabled, state 1 with a policy-fail value of 0
        // is enabled, and state 1 with any other policy-fail value shows text 281.
        if (number(cKeyPmIpsecState, 0) != 1)
            text(kDisabled, value, language);
        else
            text(number(cKeyPmPolicyFail, 0) == 0 ? kEnabled : 281, value, language);
        return 0;
    case 2: {
        text(144, label, language);
        uint32_t s = number(mirlKeyVoraWebSSLState, 0);
        text(s == 1 ? 146 : s == 2 ? 147 : kDisabled, value, language);
        return 0;
    }
    case 3: {
        text(109, label, language);
        // cpCertEndDate writes the value when it could read a date. In the other case the value is
        // still unwritten, and text 110 fills it.
        CpCertDate date = cpCertEndDate(mirlKeySSLCertificate, value);
        if (date != CpCertDate::read)
            text(110, value, language);
        return 0;
    }
    case 4: {
        text(111, label, language);
        char v[cCpLineSize] = "";
        // An unreadable key, an empty string and the word "DISABLED" all count as disabled. Any
        // other string is shown as stored, after cpPrintable.
        if (dmGetString(cKeySnmpVersions, v, sizeof v, 0) < 0 || v[0] == '\0' || strcmp(v, "DISABLED") == 0)
            text(kDisabled, value, language);
        else
            cpPrintable(v, value);
        return 0;
    }
    case 5:
        text(37, label, language);
        community(mirlKeySnmpSetCommunity, kNotSpecified, value, language);
        return 0;
    case 6:
        text(303, label, language);
        community(mirlKeySnmpGetCommunity, 488, value, language);
        return 0;
    case 7:
        text(62, label, language);
        showNumberAsDecision(mirlKeyAccessListNum, CpDecision::specified, value, language);
        return 0;
    case 9: {
        text(106, label, language);
        char secret[cCpLineSize] = "";
        bool set = dmGetString(mirlKeyTcpConfigPasswdAdmin, secret, sizeof secret, 0) >= 0 && secret[0] != '\0';
        // Whether a password is set has already been worked out, so the copy on the stack is
        // cleared before any text is produced.
        memset(secret, 0, sizeof secret);
        text(set ? kSpecified : kNotSpecified, value, language);
        return 0;
    }
    case 10:
        text(627, label, language);
        agentState(value, language);
        return 0;
    case 11: {
        text(681, label, language);
        // Starting at 2 keeps "not 0 or 1" apart from both valid states. A failed read shows the
        // unreadable mark, and a stored value above 1 leaves the value unwritten.
        uint32_t fips = 2;
        if (dmGetUint32(mirlKeyFipsMode, &fips, 0) < 0)
            cpAppend(value, cCpLineSize, cCpUnreadable);
        else if (fips <= 1)
            text(fips == 1 ? kEnabled : kDisabled, value, language);
        return 0;
    }
    default: return -1;
    }
}

int SectionSecuritySettings(int item, char *label, char *value, int, qvLanguage_t language)
{
    if (item < 0 || item > 10)
        return -1;
    // Closes the gap at 8: positions 0 to 7 pass unchanged, while 8, 9 and 10 become 9, 10 and 11.
    return cpSecuritySettingsItem(item < 8 ? item : item + 1, label, value, language);
}

// ---- Network Statistics

int SectionNetworkStatisticsEthernet(int item, char *label, char *value, int, qvLanguage_t language)
{
    static const struct {
        uint32_t id;
        uint32_t key;
    } kItems[] = {{38, mirlKeyIfCounter201},   {39, mirlKeyIfCounter202},   {40, mirlKeyIfCounter204},
                  {41, cKeyFpRxFramingErrors}, {56, mirlKeyIfCounter301},   {42, mirlKeyIfCounter304},
                  {43, cKeyFpTxCollisions},    {44, cKeyFpTxLateCollisions}};
    // The limit comes from the table's size, so a new row in kItems extends the section without
    // another change. With eight rows the valid items are 0 to 7.
    if (item < 0 || item >= (int)(sizeof kItems / sizeof kItems[0]))
        return -1;
    text(kItems[item].id, label, language);
    showBasicNumber(kItems[item].key, value);
    return 0;
}

// ---- TCP/IP

int SectionProtocolTcpIp(int item, char *label, char *value, int width, qvLanguage_t language)
{
    if (item < 0 || item > 11)
        return -1;
    // With TCP off just the first line has content. The others return 0 without writing, so the
    // section keeps its twelve positions.
    if (item != 0 && !tcpOn())
        return 0;
    uint32_t stack = number(cKeySuProtoStateExt, 0);
    bool configured = number(mirlKeyTcpConfigTCPIPState, 0) == 1;
    // Before the stack is configured, items 3 to 6, 8, 10 and 11 show fixed texts and their keys
    // are not read. Items 7 and 9 go on to the switch, as do 0 to 2. The labels are indexed by
    // item, so the zero entries only hold the places of items that do not use the table.
    if (!configured && item >= 3 && item != 7 && item != 9) {
        static const uint32_t kLabels[] = {0, 0, 0, 276, 277, 186, 187, 0, 0, 0, 278, 18};
        if (item == 8)
            label[0] = '\0';
        else
            text(kLabels[item], label, language);
        // The idle timeout line shows a fixed 90 here instead of reading its key; case 11 below
        // shows the stored number.
        if (item == 11) {
            char sec[cCpLineSize];
            text(59, sec, language);
            cpFormat(value, "90 %s", sec);
        } else {
            text(kNotSpecified, value, language);
        }
        return 0;
    }
    switch (item) {
    case 0:
        text(221, label, language);
        text((stack & kStackIPv4) != 0 ? kEnabled : kDisabled, value, language);
        return 0;
    case 1:
        text(222, label, language);
        text((stack & kStackIPv6) != 0 ? kEnabled : kDisabled, value, language);
        return 0;
    case 2:
        // The value comes first because fitLabel measures it. The ellipsis call comes last, since
        // its room depends on the label that was chosen: with a width of 40 and a label of 9
        // columns, 30 remain, and a name of 35 columns is cut to 27 plus "...".
        showNameOrNotSpecified(mirlKeyTcpConfigSysName, value, language);
        fitLabel(label, 19, nullptr, 480, value, width, language);
        ellipsis(value, width - cpColumns(label) - 1);
        return 0;
    case 3:
        text(276, label, language);
        showNameOrNotSpecified(mirlKeyTcpConfigDomainName, value, language);
        ellipsis(value, width - cpColumns(label) - 1);
        return 0;
    case 4:
        text(277, label, language);
        // The stored IPv6 domain name is shown while the IPv6 stack is on; otherwise the line says
        // "not specified" even if a name is stored.
        if (ipv6On())
            showNameOrNotSpecified(mirlKeyTcpConfigIPv6DomainName, value, language);
        else
            text(kNotSpecified, value, language);
        ellipsis(value, width - cpColumns(label) - 1);
        return 0;
    case 5:
        showIpAddrOrNotSpecified(mirlKeyTcpConfigDNSNameServerId, value, language);
        fitLabel(label, 186, "DNS 1", 0, value, width, language);
        return 0;
    case 6:
        showIpAddrOrNotSpecified(mirlKeyTcpConfigDNSNameServerIdSec, value, language);
        fitLabel(label, 187, "DNS 2", 0, value, width, language);
        return 0;
    case 7: text(4679, label, language); return 0;
    case 8:
    case 9: {
        uint8_t a[16] = {};
        static const uint8_t kNone[16] = {};
        // Items 8 and 9 read DNS entries 0 and 1. An address of sixteen zero bytes counts as
        // unset. The missing first entry is reported as "not specified", while a missing second
        // one writes nothing.
        bool shown = ipv6On() && dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, a, sizeof a, (uint32_t)(item - 8)) >= 0 &&
                     memcmp(a, kNone, sizeof a) != 0;
        if (shown)
            ipv6Text(a, value);
        else if (item == 8)
            text(kNotSpecified, value, language);
        return 0;
    }
    case 10:
        showIpAddrOrNotSpecified(mirlKeyWINSNameServerIdPri, value, language);
        fitLabel(label, 278, "WINS", 0, value, width, language);
        return 0;
    case 11: {
        text(18, label, language);
        char sec[cCpLineSize];
        text(59, sec, language);
        cpFormat(value, "%u %s", number(mirlKeyTcpConfigIdleTimeout, 0), sec);
        return 0;
    }
    default: return -1;
    }
}

// ---- IPv4

int SectionProtocolIPv4(int item, char *label, char *value, int width, qvLanguage_t language)
{
    if (item < 0 || item > 10)
        return -1;
    if (item != 0 && !tcpOn())
        return 0;
    // The stack manager of this card writes 1 once IPv4 is configured; 6 is the other stacks'.
    uint32_t stackState = number(mirlKeyTcpConfigTCPIPState, 0);
    // Item 0 gets past the check above even with TCP off, so the TCP state has to be part of this
    // test as well.
    bool live = (stackState == 1 || stackState == kStackConfigured) && tcpOn();
    // The status follows the stack and its first warning, which the two lines below it tell.
    uint32_t method = number(mirlKeyTcpConfigMethod, 0);
    warn_node status = stackStatus(cKeyTcpStatWarnIPv4);
    switch (item) {
    case 0:
        text(45, label, language);
        // A warning takes precedence over the live state; texts 46 and 74 are used when the code
        // is 0.
        if (status.code != 0)
            configPageGetErrorStatus(1, (int)status.code, value, language);
        else
            text(live ? 46 : 74, value, language);
        return 0;
    case 1: statusMessageLine(status, width, value, language); return 0;
    case 2: statusDetailLine(status, width, false, value, language); return 0;
    case 3:
    case 4:
    case 5: {
        static const uint32_t kKeys[] = {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw};
        // Labels 15, 16 and 17 follow the order of kKeys: item 4 gives 15 + 1 = 16 and the subnet
        // mask's key. Reordering the keys would put addresses under the wrong labels.
        text(15 + (uint32_t)(item - 3), label, language);
        uint32_t a = 0;
        if (!live || dmGetIpAddr(kKeys[item - 3], &a, 0) < 0)
            a = 0;
        struct in_addr in;
        in.s_addr = a; // kept in network order
        char t[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &in, t, sizeof t);
        cpAppend(value, cCpLineSize, t);
        return 0;
    }
    case 6: {
        text(21, label, language);
        if (!live) {
            text(kNotConfigured, value, language);
            return 0;
        }
        // The listed methods are single values, not a mask test. Any other number, a sum of two of
        // them included, shows "not specified".
        switch (method) {
        case 1:
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
        case 32768: configPageTcpConfigBy(method, false, value, language); break;
        default: text(kNotSpecified, value, language); break;
        }
        return 0;
    }
    case 7: {
        // The label names the protocol that supplied the configuration; methods other than 16, 8
        // and 64 get the combined "BOOTP/DHCP". If label and server address do not fit in the
        // width together, text 279 replaces the label and the address stays whole.
        const char *by = method == 16 ? "DHCP" : method == 8 ? "BOOTP" : method == 64 ? "RARP" : "BOOTP/DHCP";
        pruiNlsGetString2(22, by, nullptr, label, language);
        showIpAddrOrNotSpecified(mirlKeyTcpConfigServerId, value, language);
        if (cpColumns(label) + 1 + cpColumns(value) > width)
            text(279, label, language);
        return 0;
    }
    case 8:
        pruiNlsGetString2(22, "TFTP", nullptr, label, language);
        showIpAddrOrNotSpecified(mirlKeyTcpConfigTftpServerId, value, language);
        return 0;
    case 9:
    case 10: {
        char name[cCpLineSize] = "";
        // Both name lines build the complete name again in the same way, so that the second line
        // starts exactly where the first one ended. A change to this step has to apply to both.
        if (number(mirlKeyMDNSCtrl, 0) == 0 || dmGetString(mirlKeyMDNSServiceNameCurrent, name, sizeof name, 0) < 0 ||
            name[0] == '\0')
            text(kNotSpecified, name, language);
        else {
            char printable[cCpLineSize];
            cpPrintable(name, printable);
            memcpy(name, printable, sizeof name);
        }
        // The name over two lines: the label and the name's start, then the rest; an end
        // that does not fit behind "<<".
        if (item == 9) {
            text(4757, label, language);
            label[cCpLineSize - 1] = '\0';
            int room = width - cpColumns(label) - 1;
            cpAppend(value, cCpLineSize, name);
            // Item 9 shows the start of the name without a mark for the cut, because item 10
            // continues it.
            if (room > 0 && cpColumns(value) > room)
                cpCutColumns(value, room);
            return 0;
        }
        // The second line takes what the first (behind its label) left.
        char first[cCpLineSize];
        char label9[cCpLineSize];
        text(4757, label9, language);
        // Repeats the calculation of item 9, with the same label text and width, to find the
        // split. If the whole name fitted there, this line has nothing to add.
        int room = width - cpColumns(label9) - 1;
        cpAppend(first, sizeof first, name);
        if (room <= 0 || cpColumns(name) <= room)
            return 0;
        cpCutColumns(first, room);
        // The cut copy must be a plain byte prefix of the name: its byte length is then the offset
        // at which the rest begins, even when characters take several bytes.
        const char *rest = name + strlen(first);
        if (cpColumns(rest) <= width) {
            cpAppend(value, cCpLineSize, rest);
            return 0;
        }
        // Keep the end of an over-long name.
        int skip = cpColumns(rest) - (width - 2);
        const char *p = rest;
        while (skip > 0 && *p != '\0') {
            p++;
            // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping over them makes each
            // round drop a whole character, so the shown end does not begin in the middle of one.
            while ((*p & 0xC0) == 0x80)
                p++;
            skip--;
        }
        cpFormat(value, "<<%s", p);
        return 0;
    }
    default: return -1;
    }
}

// ---- IPv6

int SectionProtocolIPv6(int item, char *label, char *value, int width, qvLanguage_t language)
{
    if (item < 0 || item > 13)
        return -1;
    bool on = ipv6On();
    // With IPv6 off the section ends after its status line: the further items return -1, unlike
    // the IPv4 section, which keeps its positions with 0.
    if (item != 0 && !on)
        return -1;
    switch (item) {
    case 0:
        text(45, label, language);
        text(on ? 46 : kDisabled, value, language);
        return 0;
    case 1: statusMessageLine(stackStatus(cKeyTcpStatWarnIPv6), width, value, language); return 0;
    case 2: statusDetailLine(stackStatus(cKeyTcpStatWarnIPv6), width, true, value, language); return 0;
    case 3: text(280, label, language); return 0;
    case 4:
        if (!ipv6Address(QV_IPV6_KIND_LINK_LOCAL, 0, value))
            text(kNotConfigured, value, language);
        return 0;
    case 5: text(285, label, language); return 0;
    case 6:
    case 7:
    case 8:
    case 9:
        // Items 6 to 9 show the stateless addresses 0 to 3. Just the first position reports that
        // none is configured; the other positions stay unwritten when there are fewer addresses.
        if (!ipv6Address(QV_IPV6_KIND_STATELESS, item - 6, value) && item == 6)
            text(kNotConfigured, value, language);
        return 0;
    case 10: text(286, label, language); return 0;
    case 11:
        if (!ipv6Address(QV_IPV6_KIND_DHCPV6, 0, value))
            text(kNotConfigured, value, language);
        return 0;
    case 12: text(287, label, language); return 0;
    case 13:
        if (!ipv6Address(QV_IPV6_KIND_MANUAL, 0, value))
            text(kNotConfigured, value, language);
        return 0;
    default: return -1;
    }
}
