// The sections of the security pages: settings, certificates, 802.1X, local addresses, the
// announcement agent, IKE and IPsec statistics, rules, the SA tables, the error logs and the
// network services. The tables are snapshots taken at a page's first break request.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "cfgPage.h"
#include "certCopy.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "ipv6Info.h"
#include "netsecLib.h"
#include "pmPolicy.h"
#include "pmPolicyEdit.h"
#include "pruiNls.h"
#include "secCert.h"
#include "securityLib.h"
#include "vslTaskLib.h"

namespace {

constexpr uint32_t kNotSpecified = 69;
constexpr uint32_t kNotApplicable = 110;
constexpr uint32_t kEnabled = 51;
constexpr uint32_t kDisabled = 52;
constexpr uint32_t kSpecified = 70;
constexpr uint32_t kCertItemMax = 16347;
constexpr int kRuleElements = 12;
// Element number of the first rule that the active rules section shows. Line group r there belongs
// to element kFirstRule + r.
constexpr int kFirstRule = 2;
constexpr uint32_t kRulesFull = 0x1000002;
constexpr int kSaPriority = 60;
constexpr int kMaxSa = 256;
constexpr int kServices = 242;
constexpr int kServicesPerLine = 3;

uint32_t number(uint32_t key, uint32_t otherwise)
{
    uint32_t n = otherwise;
    if (dmGetUint32(key, &n, 0) < 0)
        n = otherwise;
    return n;
}

void text(uint32_t id, char *out, qvLanguage_t language) { cpText(id, out, language); }

// ---- the snapshots: one lock for building and reading
std::mutex gLock;
// Number of rules in the active rules section, which takes three lines for each. It holds a count
// and no rules; those are read again when a line is asked for.
int gRuleCount = 0;
// Arrays owned by this file, replaced by cpRebuildSaTables. A count covers the entries that may be
// shown and can be smaller than the allocated size.
PmSaInfo *gSa = nullptr;
int gSaCount = 0;
PmIsakmpSaInfo *gIsakmp = nullptr;
int gIsakmpCount = 0;
int gIsakmpPages = 0;
// Allocated by doxLogPrintInit and given back through doxLogPrintFreeData, not with delete.
char *gDot1xLines = nullptr;
int gDot1xCount = 0;
PmService *gServices = nullptr;
int gServiceCount = 0;
// Index of the next service to show. It moves on with each services line, so the lines must be
// asked for once each and in order, starting with item 0.
int gServiceCursor = 0;

// Right-aligns "left" and "right" in width columns: left, blanks, right.
void spread(const char *left, const char *right, int width, char *out)
{
    // The gap takes up what both texts leave: in a width of 40, a left text of 12 columns and a
    // right one of 10 get 18 blanks. At least one blank is kept, so texts that are too long
    // together run past the width instead of touching. The gap counts columns, while at counts
    // what the append calls return.
    int at = cpAppend(out, cCpLineSize, left);
    int gap = width - cpColumns(left) - cpColumns(right);
    at += cpBlanks(out + at, cCpLineSize - at, gap < 1 ? 1 : gap);
    cpAppend(out + at, cCpLineSize - at, right);
}

// Names for IP protocol numbers, with 0 standing for any. An unknown number gives an empty string
// and not null, so the result can go straight into a format.
const char *protocolName(uint32_t p)
{
    switch (p) {
    case 0: return "ANY";
    case 1: return "ICMP";
    case 2: return "IGMP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 50: return "ESP";
    case 51: return "AH";
    case 58: return "ICMP6";
    default: return "";
    }
}

} // namespace

// For callers that need the lock over several steps. The mutex is not recursive: a thread that
// holds it must not call the rebuild functions, cpSaPageCount or a section that reads a snapshot,
// because they take the same lock. The same thread has to unlock it.
void cpSecurityLock(void) { gLock.lock(); }
void cpSecurityUnlock(void) { gLock.unlock(); }

// The two fallbacks both lean towards inactive: an unreadable state counts as not 1, and an
// unreadable policy-fail value counts as failed. The rule and SA snapshots stay empty in that
// case.
bool cpIpsecActive(void) { return number(cKeyPmIpsecState, 0) == 1 && number(cKeyPmPolicyFail, 1) == 0; }

void cpRebuildRules(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    // Set to 0 before the activity test, so that an inactive IPsec leaves no count from an earlier
    // page behind.
    gRuleCount = 0;
    if (!cpIpsecActive())
        return;
    int n = pmIsFull(nullptr, cKeyPmRule);
    // pmIsFull answers with the special value kRulesFull or with a number from which the two
    // leading elements are taken off: 7 gives 5 rules. The full table gives 10, which is 12
    // elements less the same two. An answer below 2 would turn negative and is raised to 0.
    gRuleCount = n == (int)kRulesFull ? 10 : n - 2;
    if (gRuleCount < 0)
        gRuleCount = 0;
}

void cpRebuildSaTables(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    // The old arrays go first and the pointers are cleared at once, so the early return for an
    // inactive IPsec leaves an empty snapshot and no dangling pointers.
    delete[] gSa;
    delete[] gIsakmp;
    gSa = nullptr;
    gIsakmp = nullptr;
    gSaCount = gIsakmpCount = gIsakmpPages = 0;
    if (!cpIpsecActive())
        return;
    int tid = taskIdSelf(), old = 0;
    // The SA table is counted and copied at a fixed task priority, and the old one comes back
    // after the copy. A return added between the two calls would leave the task at priority 60.
    taskPriorityGet(tid, &old);
    taskPrioritySet(tid, kSaPriority);
    PmSaInfo sa;
    int count = 0;
    // First pass, which counts. Each call hands back the cursor for the next entry; 0 ends the
    // walk, and the start value marks the entry just read as the last. With three entries the
    // cursors are c1, c2 and the start value: two rounds count 2, and the third adds 1 and breaks,
    // giving 3. The break skips the loop's own count++, so that entry is not counted twice.
    for (uint32_t c = pmGetSaInfo((uint32_t)PM_SA_CURSOR_START, &sa); c != 0 && count < kMaxSa; count++) {
        if (c == (uint32_t)PM_SA_CURSOR_START) {
            count++;
            break;
        }
        c = pmGetSaInfo(c, &sa);
    }
    if (count > 0) {
        // The second pass copies at most as many entries as were counted, so entries added in the
        // meantime cannot overrun the array. gSaCount follows the copy and can end up below the
        // first count if the walk finishes sooner.
        gSa = new PmSaInfo[count];
        uint32_t c = (uint32_t)PM_SA_CURSOR_START;
        for (int k = 0; k < count; k++) {
            memset(&gSa[k], 0, sizeof gSa[k]);
            c = pmGetSaInfo(c, &gSa[k]);
            gSaCount = k + 1;
            if (c == 0 || c == (uint32_t)PM_SA_CURSOR_START)
                break;
        }
    }
    taskPrioritySet(tid, old);
    PmIsakmpSaInfo ike;
    count = 0;
    // The ISAKMP walk has a different end rule: a returned 0 means that the call just made
    // delivered no entry, so it is tested before counting. The limit of kMaxSa ends the walk in
    // any case.
    for (uint32_t c = (uint32_t)PM_SA_CURSOR_START; count < kMaxSa;) {
        c = pmGetIsakmpSaInfo(c, &ike);
        if (c == 0)
            break;
        count++;
    }
    if (count > 0) {
        gIsakmp = new PmIsakmpSaInfo[count];
        uint32_t c = (uint32_t)PM_SA_CURSOR_START;
        for (int k = 0; k < count; k++) {
            memset(&gIsakmp[k], 0, sizeof gIsakmp[k]);
            c = pmGetIsakmpSaInfo(c, &gIsakmp[k]);
            // The test comes before the count is raised, so the record of a call that returned 0
            // is not part of the snapshot.
            if (c == 0)
                break;
            gIsakmpCount = k + 1;
        }
    }
    // Three lines per entry, less 24 lines that need no further page. Eight entries give 24 - 24 =
    // 0 and no page, nine give 3 and one page, and thirty give 66, which is 66 / 54 + 1 = 2 pages.
    int lines = 3 * gIsakmpCount - 24;
    gIsakmpPages = lines >= 1 ? lines / 54 + 1 : 0;
}

void cpRebuildDot1xLog(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    // The old lines are released before the pointer is handed over for new ones; otherwise their
    // address would be lost.
    doxLogPrintFreeData(gDot1xLines);
    gDot1xLines = nullptr;
    gDot1xCount = doxLogPrintInit(&gDot1xLines);
    // A negative count or a missing buffer both become 0 lines, so the log section can rely on the
    // count when it checks an item.
    if (gDot1xCount < 0 || gDot1xLines == nullptr)
        gDot1xCount = 0;
}

int cpSaPageCount(void)
{
    std::lock_guard<std::mutex> hold(gLock);
    return gIsakmpPages;
}

// ---- certificate helpers

CpCertDate cpCertEndDate(uint32_t key, char *value)
{
    // The item is checked before a copy is made. On every path that returns missing the value
    // stays unwritten, and the caller supplies its own text.
    if (secUtils_verifyItemExists(key, kCertItemMax) <= 0)
        return CpCertDate::missing;
    CertCopy *copy = createCertCopy(key);
    const char *t = nullptr;
    bool read = copy != nullptr && getValidUTCEndDate(copy, &t) > 0 && t != nullptr;
    // The date text may point into the certificate copy, so it is copied to the value before the
    // copy is deleted.
    if (read)
        cpPrintable(t, value);
    deleteCertCopy(copy);
    return read ? CpCertDate::read : CpCertDate::missing;
}

namespace {

// Serves both certificate sections. The identity certificate has items 0 to 10, the CA certificate
// ends at 9, because the RSA key length comes from the device's own key.
int certificate(uint32_t key, bool identity, int item, char *label, char *value, qvLanguage_t language)
{
    if (item < 0 || item > (identity ? 10 : 9))
        return -1;
    bool installed = secUtils_verifyItemExists(key, kCertItemMax) > 0;
    if (item == 0) {
        cpAppend(label, cCpLineSize, identity ? "ID Certificate" : "CA Certificate");
        cpAppend(value, cCpLineSize, installed ? "INSTALLED" : "NOT INSTALLED");
        return 0;
    }
    // Without a certificate the remaining items return 0 and write neither label nor value, so the
    // section keeps its number of lines.
    if (!installed)
        return 0;
    static const char *const kLabels[] = {"",
                                          "ISSUER CN",
                                          "Subject CN",
                                          "Valid From",
                                          "Valid To",
                                          "Signature Algorithm",
                                          "Extended Key Usage",
                                          "Thumbprint",
                                          "SHA1",
                                          "MD5",
                                          "RSA Key Length"};
    cpAppend(label, cCpLineSize, kLabels[item]);
    // "Thumbprint" is a heading for the two digest lines below it and has no value of its own.
    if (item == 7)
        return 0;
    if (item == 8 || item == 9) {
        char print[48] = "";
        // The last argument selects the digest: 1 for the SHA1 line, 2 for the MD5 line. A result
        // of 0 or less shows "not applicable".
        if (secUtils_getCertFingerPrint(key, print, sizeof print, item == 8 ? 1 : 2) > 0)
            cpAppend(value, cCpLineSize, print);
        else
            text(kNotApplicable, value, language);
        return 0;
    }
    if (item == 10) {
        // The size comes from the stored key pair and not from the certificate. It is in bytes, so
        // 256 is shown as 2048 bits.
        int size = secUtils_getRSAModulusSize(mirlKeySSLKeys);
        if (size > 0)
            cpFormat(value, "%d bits", 8 * size);
        else
            text(kNotApplicable, value, language);
        return 0;
    }
    CertCopy *copy = createCertCopy(key);
    const char *t = nullptr;
    // Starts as a failure, so an item without a case of its own would end as "not applicable". In
    // getCommonName the last argument chooses between the issuer with 1 and the subject with 0.
    int n = -1;
    switch (item) {
    case 1: n = getCommonName(copy, &t, 1); break;
    case 2: n = getCommonName(copy, &t, 0); break;
    case 3: n = getValidUTCStartDate(copy, &t); break;
    case 4: n = getValidUTCEndDate(copy, &t); break;
    case 5: n = getSignatureAlgorithm(copy, &t); break;
    case 6: n = getExtendedKeyUsageExt(copy, &t); break;
    default: break;
    }
    char raw[cCpLineSize] = "";
    if (n > 0 && t != nullptr) {
        const char *p = t;
        if (item == 6) {
            // ": [critical]" and a line break lead the extension's text.
            p = strchr(t, ':') != nullptr ? strchr(t, ':') + 1 : t;
            while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')
                p++;
            if (strncmp(p, "critical", 8) == 0)
                p += 8;
            while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')
                p++;
        }
        // Copied to raw before deleteCertCopy, since t may point into the copy. From here on the
        // code works with raw alone.
        cpPrintable(p, raw);
    }
    deleteCertCopy(copy);
    // A failed read, a missing text and a text that is empty after cleaning all arrive here as an
    // empty raw.
    if (raw[0] == '\0') {
        text(kNotApplicable, value, language);
        return 0;
    }
    if (item == 5) {
        static const struct {
            const char *name, *shown;
        } kAlgorithms[] = {{"sha1WithRSAEncryption", "SHA1"},
                           {"md2WithRSAEncryption", "MD2"},
                           {"md5WithRSAEncryption", "MD5"},
                           {"sha256WithRSAEncryption", "SHA256"}};
        // The names must match exactly. An algorithm outside the table shows "not applicable" and
        // not its raw name, so a new algorithm needs a row here.
        for (const auto &a : kAlgorithms)
            if (strcmp(raw, a.name) == 0) {
                cpAppend(value, cCpLineSize, a.shown);
                return 0;
            }
        text(kNotApplicable, value, language);
        return 0;
    }
    if (item == 6) {
        // The short form stands for exactly these two usages in this order. Any other list, the
        // same two reversed included, is shown in full.
        cpAppend(value, cCpLineSize,
                 strcmp(raw, "TLS Web Client Authentication, TLS Web Server Authentication") == 0 ? "CA,SA" : raw);
        return 0;
    }
    cpAppend(value, cCpLineSize, raw);
    return 0;
}

} // namespace

int SecurityPageSectionIDCertificate(int item, char *label, char *value, int, qvLanguage_t language)
{
    return certificate(mirlKeySSLCertificate, true, item, label, value, language);
}

int SecurityPageSectionCACertificate(int item, char *label, char *value, int, qvLanguage_t language)
{
    return certificate(mirlKeyTLSTrustedCACertificate, false, item, label, value, language);
}

// ---- settings

int SecurityPageSectionSecuritySettings(int item, char *label, char *value, int, qvLanguage_t language)
{
    switch (item) {
    // The arguments from here on are item numbers of cpSecuritySettingsItem, not positions on this
    // page. The results are passed on unchanged, so both pages show the same text for the same
    // setting.
    case 0: return cpSecuritySettingsItem(2, label, value, language);
    case 1: return cpSecuritySettingsItem(5, label, value, language);
    case 2: return cpSecuritySettingsItem(6, label, value, language);
    case 3: return cpSecuritySettingsItem(7, label, value, language);
    case 4: return cpSecuritySettingsItem(9, label, value, language);
    case 5: {
        cpAppend(label, cCpLineSize, "SSL/TLS Protocol");
        uint32_t bits = 0;
        if (dmGetUint32(mirlKeySSLProtocolType, &bits, 0) < 0) {
            cpAppend(value, cCpLineSize, cCpUnreadable);
            return 0;
        }
        // Each append starts where the last one ended, with the room reduced to match. Bit 0 is
        // SSL 3.0 and bits 1 to 3 are the TLS versions, so 0xF gives "SSL 3.0;TLS 1.0,1.1,1.2".
        // The mask 0xE puts the word "TLS" in front once if at least one of its versions is on.
        int at = 0;
        if (bits & 1)
            at += cpAppend(value + at, cCpLineSize - at, "SSL 3.0;");
        if (bits & 0xE) {
            at += cpAppend(value + at, cCpLineSize - at, "TLS ");
            if (bits & 2)
                at += cpAppend(value + at, cCpLineSize - at, "1.0,");
            if (bits & 4)
                at += cpAppend(value + at, cCpLineSize - at, "1.1,");
            if (bits & 8)
                cpAppend(value + at, cCpLineSize - at, "1.2");
        }
        return 0;
    }
    case 6: return cpSecuritySettingsItem(11, label, value, language);
    default: return -1;
    }
}

int SecurityPageSectionWirelessInformation(int item, char *label, char *value, int, qvLanguage_t language)
{
    // Used by items 2 and 5, which each read the record anew. The 256 bytes of name and the 4-byte
    // flag must match the stored 260 bytes, which the assertion checks.
    struct {
        char server[256];
        uint32_t exact;
    } record = {};
    static_assert(sizeof record == 260, "the server-id record");
    switch (item) {
    case 0: {
        cpAppend(label, cCpLineSize, "EAP Method");
        uint32_t m = number(cKeyDot1xSuppEapMethod, 0);
        if (m == 17 || m == 25 || m == 13)
            cpAppend(value, cCpLineSize, m == 17 ? "LEAP" : m == 25 ? "PEAP" : "TLS");
        else
            text(kNotApplicable, value, language);
        return 0;
    }
    case 1: {
        cpAppend(label, cCpLineSize, "Encryption Strength");
        // 3 marks a failed read. It has no name in the chain below, so it ends at the unreadable
        // mark together with any other unexpected number.
        uint32_t s = 3;
        if (dmGetUint32(mirlKeySSLEncryptStrength, &s, 0) < 0)
            s = 3;
        cpAppend(value, cCpLineSize, s == 0 ? "LOW" : s == 1 ? "MEDIUM" : s == 2 ? "HIGH" : cCpUnreadable);
        return 0;
    }
    case 2:
        text(181, label, language);
        if (dmGetStruct(mirlKeyTcpConfigDot1xRecord, &record, sizeof record, 0) >= 0 && record.server[0] != '\0') {
            // The name may fill its whole field, so the last byte is set to zero before the name
            // is used as a string.
            record.server[sizeof record.server - 1] = '\0';
            cpPrintable(record.server, value);
        } else {
            text(kNotSpecified, value, language);
        }
        return 0;
    case 3:
        cpAppend(label, cCpLineSize, "User Name");
        showNameOrNotSpecified(mirlKeyTmDot1xMD5Identity, value, language);
        return 0;
    case 4: {
        cpAppend(label, cCpLineSize, "Password");
        char secret[cCpLineSize] = "";
        // An unreadable password is kept apart from an empty one: the first shows the unreadable
        // mark, the second "not specified". The buffer is cleared after both.
        if (dmGetString(mirlKeyTmDot1xMD5Secret, secret, sizeof secret, 0) < 0)
            cpAppend(value, cCpLineSize, cCpUnreadable);
        else
            text(secret[0] != '\0' ? kSpecified : kNotSpecified, value, language);
        memset(secret, 0, sizeof secret);
        return 0;
    }
    case 5:
        cpAppend(label, cCpLineSize, "Require Exact Match");
        if (dmGetStruct(mirlKeyTcpConfigDot1xRecord, &record, sizeof record, 0) >= 0)
            text(record.exact != 0 ? 107 : 108, value, language);
        else
            cpAppend(value, cCpLineSize, cCpUnreadable);
        return 0;
    case 6:
        cpAppend(label, cCpLineSize, "Dot1x Fail-Safe");
        text(number(cKeyDot1xMgrFailSafe, 0) == 0 ? kDisabled : kEnabled, value, language);
        return 0;
    default: return -1;
    }
}

int SecurityPageSectionLocalAddresses(int item, char *, char *value, int, qvLanguage_t)
{
    if (item < 0 || item > 7)
        return -1;
    if (item == 0) {
        uint32_t a = 0;
        if (number(cKeySuTCPState, 0) != 1 || dmGetIpAddr(mirlKeyTcpConfigIP, &a, 0) < 0)
            a = 0;
        struct in_addr in;
        in.s_addr = a; // kept in network order
        char t[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &in, t, sizeof t);
        cpAppend(value, cCpLineSize, t);
        return 0;
    }
    // Items 1 to 7 are the valid addresses in list order, without gaps. If just slots 0 and 3 are
    // valid, item 2 starts with n = 1, passes slot 0 and shows slot 3. Items beyond the valid
    // addresses return 0 without a value, so the section keeps eight lines.
    int n = item - 1;
    for (int k = 0; k < 7; k++) {
        qvIPv6AddrInfo_t r;
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, (uint32_t)k) < 0 || r.state != 1)
            continue;
        if (n-- == 0) {
            char t[INET6_ADDRSTRLEN] = "";
            if (inet_ntop(AF_INET6, r.addr.addr, t, sizeof t) != nullptr)
                cpAppend(value, cCpLineSize, t);
            return 0;
        }
    }
    return 0;
}

int SecurityPageSectionAnnouncementAgent(int item, char *label, char *value, int, qvLanguage_t language)
{
    struct {
        char server[48];
        uint32_t status;
    } record = {};
    bool readable = dmGetStruct(cKeyQdapAgentCurrentStatus, &record, sizeof record, 0) >= 0;
    // After a failed read the status is 0 and the server empty, so items 2 and 3 show a blank.
    // Item 0 tests readable itself and can tell the failure from a real status.
    if (!readable)
        memset(&record, 0, sizeof record);
    record.server[sizeof record.server - 1] = '\0';
    switch (item) {
    case 0: {
        text(627, label, language);
        if (!readable) {
            cpAppend(value, cCpLineSize, cCpUnreadable);
            return 0;
        }
        uint32_t id = 630;
        // The same status texts as in agentState for the configuration page; the two must be kept
        // alike.
        switch (record.status) {
        case 1: id = kDisabled; break;
        case 2: id = 74; break;
        case 8: id = 632; break;
        case 4: id = 633; break;
        case 16:
        case 32: id = 629; break;
        default: break;
        }
        text(id, value, language);
        return 0;
    }
    case 1:
        text(628, label, language);
        text(number(cKeyQvDapRequireTrustedAuth, 0) != 0 ? kEnabled : kDisabled, value, language);
        return 0;
    case 2:
        text(631, label, language);
        cpAppend(value, cCpLineSize,
                 record.status == 16   ? "Password authentication failed"
                 : record.status == 32 ? "Trusted authentication failed"
                                       : " ");
        return 0;
    case 3:
        // The server is named for the two authentication failures alone, 16 and 32, the same
        // values for which item 2 gives a reason.
        if (record.status == 16 || record.status == 32)
            cpPrintable(record.server, value);
        else
            cpAppend(value, cCpLineSize, " ");
        return 0;
    default: return -1;
    }
}

int SecurityPageSection8021XErrorLog(int item, char *, char *value, int, qvLanguage_t)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (item < 0 || item >= gDot1xCount || gDot1xLines == nullptr) {
        // An item outside the log ends the walk and releases the snapshot. Later calls then also
        // return -1 until cpRebuildDot1xLog has run again, so a reader must not ask past the end
        // and then go back.
        doxLogPrintFreeData(gDot1xLines);
        gDot1xLines = nullptr;
        gDot1xCount = 0;
        return -1;
    }
    // The rows lie one behind the other with a fixed length, so row 2 starts at 2 * DOX_LOG_LINE.
    // The copy has one byte more for the terminator that the code adds.
    char row[DOX_LOG_LINE + 1];
    memcpy(row, gDot1xLines + (size_t)item * DOX_LOG_LINE, DOX_LOG_LINE);
    row[DOX_LOG_LINE] = '\0';
    cpPrintable(row, value);
    return 0;
}

// ---- statistics

int SecurityPageSectionIkeStats(int item, char *label, char *value, int, qvLanguage_t language)
{
    // Successes as attempts less failures: 10 and 3 give 7. The comparison prevents the unsigned
    // subtraction from wrapping when more failures than attempts are counted; 3 and 5 give 0.
    auto diff = [](uint32_t a, uint32_t b) {
        return (int)(number(a, 0) > number(b, 0) ? number(a, 0) - number(b, 0) : 0);
    };
    switch (item) {
    case 0:
        configPageGetIntMessage(228, 1, 0, label, language);
        cpFormat(value, "%d", (int)number(cKeyPmStatIke1Failures, 0));
        return 0;
    case 1:
        text(229, label, language);
        cpFormat(value, "%d", (int)number(cKeyPmStatQuickModeFailures, 0));
        return 0;
    case 2:
        text(230, label, language);
        cpFormat(value, "%d", (int)number(cKeyPmStatRekeys, 0));
        return 0;
    case 3:
        text(231, label, language);
        cpFormat(value, "%d/%d", diff(cKeyPmStatIke1Attempts, cKeyPmStatIke1Failures),
                 diff(cKeyPmStatQuickModeAttempts, cKeyPmStatQuickModeFailures));
        return 0;
    default: return -1;
    }
}

int SecurityPageSectionIpsecStats(int item, char *label, char *value, int, qvLanguage_t language)
{
    static const uint32_t kCounters[] = {cKeyPmStatFragErrors,   cKeyPmStatEspMacErrors, cKeyPmStatAhMacErrors,
                                         cKeyPmStatReplayErrors, cKeyPmStatDropRule,     cKeyPmStatRejectRule,
                                         cKeyPmStatNoRule,       cKeyPmStatLast};
    if (item < 0 || item > 10)
        return -1;
    // The labels are consecutive text ids, 233 for item 0 up to 243 for item 10. The order of
    // kCounters and of the three pairs behind it has to follow those ids.
    text(233 + (uint32_t)item, label, language);
    if (item < 8) {
        cpFormat(value, "%d", (int)number(kCounters[item], 0));
        return 0;
    }
    // The last three items show received and sent packets as a pair: ESP, AH and the sum of both.
    uint32_t espRx = number(cKeyPmStatEspRx, 0), espTx = number(cKeyPmStatEspTx, 0);
    uint32_t ahRx = number(cKeyPmStatAhRx, 0), ahTx = number(cKeyPmStatAhTx, 0);
    if (item == 8)
        cpFormat(value, "%d/%d", (int)espRx, (int)espTx);
    else if (item == 9)
        cpFormat(value, "%d/%d", (int)ahRx, (int)ahTx);
    else
        cpFormat(value, "%d/%d", (int)(espRx + ahRx), (int)(espTx + ahTx));
    return 0;
}

int SecurityPageSectionXcastRules(int item, char *label, char *value, int, qvLanguage_t language)
{
    // The index is also the service number given to pmIsXcastServiceEnabled, so the labels must
    // stay in the order of those numbers. A result of 0 or below counts as disabled.
    static const uint32_t kLabels[] = {4948, 4808, 4685, 4807, 4055, 4950, 4755, 4949, 6449};
    if (item < 0 || item >= (int)(sizeof kLabels / sizeof kLabels[0]))
        return -1;
    text(kLabels[item], label, language);
    text(pmIsXcastServiceEnabled(nullptr, (uint32_t)item) > 0 ? kEnabled : kDisabled, value, language);
    return 0;
}

int SecurityPageSectionIpsecRules(int item, char *label, char *value, int, qvLanguage_t language)
{
    PmRule rule;
    switch (item) {
    case 0:
        cpAppend(label, cCpLineSize, "Ipsec/Firewall");
        if (number(cKeyPmIpsecState, 0) != 1)
            text(kDisabled, value, language);
        else
            text(number(cKeyPmPolicyFail, 0) == 0 ? kEnabled : 281, value, language);
        return 0;
    case 1:
    case 2:
    case 3: {
        static const char *const kNames[] = {"Allow", "DROP", "IPSEC"};
        // Runs parallel to kNames: item 1 counts the rules whose action is PM_ACTION_ALLOW, item 2
        // those that drop, item 3 those that use IPsec.
        static const uint32_t kActions[] = {PM_ACTION_ALLOW, PM_ACTION_DROP, PM_ACTION_IPSEC};
        cpAppend(label, cCpLineSize, kNames[item - 1]);
        int n = 0;
        for (int k = kFirstRule; k < kFirstRule + kRuleElements; k++) {
            // The first element that cannot be read ends the count, so rules are expected without
            // gaps.
            if (dmGetStruct(cKeyPmRule, &rule, sizeof rule, (uint32_t)k) < 0)
                break;
            if (rule.action == kActions[item - 1])
                n++;
        }
        cpFormat(value, "%d", n);
        return 0;
    }
    case 4: {
        cpAppend(label, cCpLineSize, "Default");
        // The answer when no default rule is found. The search starts at element 0, not at
        // kFirstRule, and the first rule of type 1 or 2 decides.
        const char *shown = "DROP";
        for (int k = 0; k < kRuleElements; k++) {
            if (dmGetStruct(cKeyPmRule, &rule, sizeof rule, (uint32_t)k) < 0)
                break;
            if (rule.type == 1 || rule.type == 2) {
                shown = rule.action == PM_ACTION_ALLOW ? "ALLOW" : "DROP";
                break;
            }
        }
        cpAppend(value, cCpLineSize, shown);
        return 0;
    }
    case 5:
        cpAppend(label, cCpLineSize, "Failsafe");
        text(number(cKeyPmFailSafe, 0) != 0 ? kEnabled : kDisabled, value, language);
        return 0;
    default: return -1;
    }
}

namespace {

void fmtipSecRulesinfo(int number, const PmRule &rule, int width, char *out, qvLanguage_t language)
{
    char left[cCpLineSize], right[cCpLineSize], action[cCpLineSize];
    // In this function number is the parameter, the rule's position counted from 1. It hides the
    // helper of the same name, which therefore cannot be called here.
    cpFormat(left, "Rule Prec %d", number);
    text(4784, action, language);
    cpFormat(right, "%s: %s", action, rule.action == PM_ACTION_ALLOW ? "ALLOW" : "DROP");
    spread(left, right, width, out);
}

void fmtipSecRulesRow(const char *side, const PmIpId &id, char *out)
{
    char first[PM_ADDRESS_TEXT + 1], second[PM_ADDRESS_TEXT + 1];
    // The address fields are copied with their fixed length and terminated here, because a full
    // field need not hold a terminator.
    memcpy(first, id.first, PM_ADDRESS_TEXT);
    memcpy(second, id.second, PM_ADDRESS_TEXT);
    first[PM_ADDRESS_TEXT] = second[PM_ADDRESS_TEXT] = '\0';
    char a[cCpLineSize], b[cCpLineSize];
    cpPrintable(first, a);
    cpPrintable(second, b);
    cpFormat(out, "  %s: %-15s -   %-15s", side, a, b);
}

} // namespace

int SecurityPageSectionActiveRules(int item, char *, char *value, int width, qvLanguage_t language)
{
    std::lock_guard<std::mutex> hold(gLock);
    // Three lines per rule: the heading, the local and the remote addresses. Item 4 has 4 / 3 = 1
    // and 4 % 3 = 1, so it is the local line of the second rule, which lies in element 3. The
    // count comes from cpRebuildRules, the rule itself is read now; if that read fails, the
    // section ends.
    if (item < 0 || item / 3 >= gRuleCount)
        return -1;
    int r = item / 3;
    PmRule rule;
    if (dmGetStruct(cKeyPmRule, &rule, sizeof rule, (uint32_t)(kFirstRule + r)) < 0)
        return -1;
    if (item % 3 == 0) {
        fmtipSecRulesinfo(r + 1, rule, width, value, language);
        return 0;
    }
    PmIdPolicy policy;
    memset(&policy, 0, sizeof policy);
    // A negative template must be caught before the cast, which would turn it into a huge element
    // number. Without a template or its policy the address lines show the unreadable mark, while
    // the heading still appears.
    if (rule.addressTemplate < 0 ||
        dmGetStruct(cKeyPmIdPolicy, &policy, sizeof policy, (uint32_t)rule.addressTemplate) < 0) {
        cpAppend(value, cCpLineSize, cCpUnreadable);
        return 0;
    }
    fmtipSecRulesRow(item % 3 == 1 ? "Local" : "Remote", item % 3 == 1 ? policy.local : policy.remote, value);
    return 0;
}

namespace {

void fmtSATblinfo(int pair, const PmSaInfo &sa, int width, char *out, qvLanguage_t language)
{
    char head[cCpLineSize], proto[cCpLineSize], in[cCpLineSize], left[cCpLineSize], right[cCpLineSize];
    configPageGetIntMessage(247, pair, 0, head, language);
    text(248, proto, language);
    text(251, in, language);
    cpFormat(left, "%s  %s: %s", head, proto, protocolName(sa.protocol));
    cpFormat(right, "%s: %4d", in, (int)sa.packetsIn);
    spread(left, right, width, out);
}

void fmtSATblRow(bool source, const PmSaInfo &sa, int width, char *out, qvLanguage_t language)
{
    char side[cCpLineSize], what[cCpLineSize], left[cCpLineSize], right[cCpLineSize], address[cCpLineSize];
    text(source ? 249 : 250, side, language);
    text(source ? 252 : 253, what, language);
    char raw[47];
    // The address is copied with a fixed 46 bytes and terminated here, so a field without a
    // terminator cannot make cpPrintable read on.
    memcpy(raw, source ? sa.source : sa.destination, 46);
    raw[46] = '\0';
    cpPrintable(raw, address);
    cpFormat(left, "  %s: %-15s %7d", side, address, source ? sa.sourcePort : sa.destinationPort);
    // The two rows share one layout but show different counters: packets out on the source row,
    // dropped packets on the destination row. The heading above them carries the packets in.
    cpFormat(right, "%s: %4d", what, (int)(source ? sa.packetsOut : sa.packetsDropped));
    spread(left, right, width, out);
}

void fmtISAKMPSATblinfo(int pair, int width, char *out, qvLanguage_t language)
{
    char head[cCpLineSize];
    configPageGetIntMessage(247, pair, 0, head, language);
    // An empty right part turns spread into padding: the heading is filled with blanks up to the
    // width.
    spread(head, "", width, out);
}

void fmtISAKMPSATblRow(bool local, const PmIsakmpSaInfo &sa, int width, char *out, qvLanguage_t language)
{
    char side[cCpLineSize], left[cCpLineSize], right[cCpLineSize], address[cCpLineSize];
    text(local ? 249 : 250, side, language);
    char raw[47];
    memcpy(raw, local ? sa.local : sa.peer, 46);
    raw[46] = '\0';
    cpPrintable(raw, address);
    // The local row carries the initiator's cookie and the peer row the responder's, each as eight
    // bytes in sixteen hex digits.
    const uint8_t *c = local ? sa.initiatorCookie : sa.responderCookie;
    cpFormat(left, "  %s: %-15s", side, address);
    cpFormat(right, ": %2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    spread(left, right, width, out);
}

} // namespace

int SecurityPageSectionSaTable(int item, char *, char *value, int width, qvLanguage_t language)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (item < 0 || item / 3 >= gSaCount || gSa == nullptr)
        return -1;
    // A reference into the snapshot, valid while the lock is held. A rebuild frees the array, so
    // the reference must not outlive this call.
    const PmSaInfo &sa = gSa[item / 3];
    if (item % 3 == 0)
        fmtSATblinfo(item / 3 + 1, sa, width, value, language);
    else
        fmtSATblRow(item % 3 == 1, sa, width, value, language);
    return 0;
}

int SecurityPageSectionIsakmpTable(int item, char *, char *value, int width, qvLanguage_t language)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (item < 0 || item / 3 >= gIsakmpCount || gIsakmp == nullptr)
        return -1;
    const PmIsakmpSaInfo &sa = gIsakmp[item / 3];
    // The remainder chooses the line and the quotient the entry: item 5 is 5 % 3 = 2 of entry 1,
    // the peer row of the second pair, whose heading shows the number 2.
    if (item % 3 == 0)
        fmtISAKMPSATblinfo(item / 3 + 1, width, value, language);
    else
        fmtISAKMPSATblRow(item % 3 == 1, sa, width, value, language);
    return 0;
}

int SecurityPageSectionIpsecErrorLog(int item, char *label, char *value, int, qvLanguage_t language)
{
    if (item < 0 || item > 5)
        return -1;
    if (item == 5)
        return 0;
    cpFormat(label, "Log Entry %d", item + 1);
    // The log keeps one entry: the last template conversion.
    uint32_t code = number(cKeyPmLogCode, 0);
    // Five numbered lines are shown, but just the first can have a value; it appears when the log
    // code is not 0. Item 5 returned above without writing anything.
    if (item == 0 && code != 0) {
        char a[cCpLineSize], b[cCpLineSize];
        text(294, a, language);
        text(295, b, language);
        cpFormat(value, "%s - %s", a, b);
    }
    return 0;
}

namespace {

// One service's part of a services line.
int serviceText(const PmService &s, bool allSecure, char *out, size_t room)
{
    bool remote = s.direction == 1;
    // A rule for the remote side is described by its remote ports, any other by its local ones.
    uint32_t low = remote ? s.remoteLow : s.localLow, high = remote ? s.remoteHigh : s.localHigh;
    char ports[32];
    bool portless = s.protocol == 0 || s.protocol == 1 || s.protocol == 2 || s.protocol == 58;
    if (portless)
        snprintf(ports, sizeof ports, "%15s", "");
    else if (high != 0 && high != low)
        snprintf(ports, sizeof ports, " %5u - %-5u ", (unsigned)low, (unsigned)high);
    else if (low == 0 && high == 0)
        snprintf(ports, sizeof ports, " %5d - %-5d ", 0, 65535);
    else
        snprintf(ports, sizeof ports, " %5u%-8s ", (unsigned)low, "");
    // "U" needs both conditions: the service is not in the policy, and the services as a whole are
    // not all secure.
    bool unsecured = s.status != PM_STATUS_IN_POLICY && !allSecure;
    char t[96];
    snprintf(t, sizeof t, "%s%5s %s%s", remote ? "R " : "L ", protocolName(s.protocol), unsecured ? "U" : "S", ports);
    return cpAppend(out, room, t);
}

} // namespace

int SecurityPageSectionNetworkServices(int item, char *label, char *value, int, qvLanguage_t language)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (item == 0) {
        // Item 0 builds the snapshot and resets the cursor, so it must be asked for before the
        // service lines. The old array is freed first, because an earlier page may have stopped
        // before its end.
        delete[] gServices;
        gServices = new PmService[kServices];
        gServiceCount = pmGetServiceOrderedList(nullptr, mirlKeyPmRegService, gServices, kServices, 3, 2, 4, 5);
        if (gServiceCount < 0)
            gServiceCount = 0;
        gServiceCursor = 0;
        return 0;
    }
    if (item == 1) {
        text(290, value, 20);
        return 0;
    }
    if (item == 2)
        return 0;
    (void)label;
    (void)language;
    // Ends the section and frees the list when the services are used up. The item limit suits the
    // array: items 3 to 83 are 81 lines, and at three services a line they hold 243, enough for
    // the 242 entries.
    if (item < 3 || item > 83 || !cpIpsecActive() || gServices == nullptr || gServiceCursor >= gServiceCount) {
        delete[] gServices;
        gServices = nullptr;
        gServiceCount = gServiceCursor = 0;
        return -1;
    }
    bool allSecure = pmAreAllServicesSecure() > 0;
    int at = 0;
    for (int k = 0; k < kServicesPerLine && gServiceCursor < gServiceCount; k++) {
        // Free entries are passed over without using up one of the three places. The skip can
        // reach the end of the list, so the limit is tested again before the entry is used.
        while (gServiceCursor < gServiceCount && gServices[gServiceCursor].status == PM_STATUS_FREE)
            gServiceCursor++;
        if (gServiceCursor >= gServiceCount)
            break;
        // Blanks go between services and not before the first. A service takes 2 + 5 + 1 + 1 + 15
        // = 24 columns, so a full line has 3 * 24 + 2 * 8 = 88.
        if (k > 0)
            at += cpBlanks(value + at, cCpLineSize - at, 8);
        at += serviceText(gServices[gServiceCursor++], allSecure, value + at, cCpLineSize - at);
    }
    return 0;
}
