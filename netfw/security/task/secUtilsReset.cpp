// The security reset: the card's security settings back to their factory values in one
// configuration session (the full reset, the control panel's shorter one, the 802.1X one),
// and its audit message once the committed session's values are saved.
#include "secUtilsReset.h"

#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys4A.h"
#include "dmKeys4F.h"
#include "dmKeys51.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmKeys5C.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys5F.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "valLib.h"

namespace {

constexpr eSessionConfigurator kPrinterSide = (eSessionConfigurator)0x8002;
constexpr int kResetAuditMessage = 78;
constexpr uint32_t kHostNameRead = 130;
constexpr uint32_t kDefaultHttpsState = 1; // the web server's default HTTPS state: on

// The session whose commit is to carry the audit of a reset recorded in it (null: none).
void *g_resetSession;

// Records the list in a session; the first failure is the result, the rest is still recorded.
class ResetList {
public:
    explicit ResetList(void *session) : session_(session) {}
    void word(uint32_t key, uint32_t value)
    {
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, key, &value, 0, 0);
        note(tmSet(session_, &o));
    }
    void text(uint32_t key, const char *value)
    {
        char buffer[kHostNameRead + 1];
        snprintf(buffer, sizeof buffer, "%s", value);
        tmSessionObject_t o;
        tmFillSessObjString(&o, key, buffer, (uint32_t)strlen(buffer) + 1, 0, 0);
        note(tmSet(session_, &o));
    }
    int bytes(uint32_t key, void *value, uint32_t length, uint32_t multiBit = 0, uint32_t index = 0)
    {
        tmSessionObject_t o;
        tmFillSessObjStruct(&o, key, value, length, multiBit, index);
        int r = tmSet(session_, &o);
        note(r);
        return r;
    }
    // A binary value of one zero byte.
    void emptyBinary(uint32_t key)
    {
        unsigned char zero[1] = {0};
        tmSessionObject_t o;
        tmFillSessObjVarStruct(&o, key, zero, sizeof zero, 0, 0);
        note(tmSet(session_, &o));
    }
    int result() const { return result_; }

private:
    void note(int r)
    {
        if (r != 0 && result_ == 0)
            result_ = r < 0 ? r : -1;
    }
    void *session_;
    int result_ = 0;
};

void dot1x(ResetList &list)
{
    char host[kHostNameRead];
    dmGetStringOr(mirlKeyTcpConfigSysName, host, sizeof host, "", 0);
    list.word(mirlKeyTmDot1xServerAuthentication, 0);
    list.word(cKeyDot1xMgrEnabled, 0);
    list.word(cKeyDot1xMgrFailSafe, 0);
    list.text(mirlKeyTmDot1xMD5Identity, host);
    list.emptyBinary(mirlKeyTmDot1xMD5Secret);
    unsigned char server[260] = {0};
    list.bytes(mirlKeyTcpConfigDot1xRecord, server, sizeof server);
}

// The access list's entries as open as they come, then their count 0.
void accessList(ResetList &list, bool report)
{
    uint32_t count = dmGetUint32Or(mirlKeyAccessListNum, 0, 0);
    int instances = dmNumObjects(mirlKeyAccessListEntries);
    if (instances >= 0 && count > (uint32_t)instances)
        count = (uint32_t)instances;
    for (uint32_t i = 0; i < count; i++) {
        unsigned char entry[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        if (list.bytes(mirlKeyAccessListEntries, entry, sizeof entry, 1, i) != 0 && report)
            printf(" mirlKeyAccessListEntries set failed \n");
    }
    list.word(mirlKeyAccessListNum, 0);
}

bool faxOut() { return dmGetUint32Or(cKeyIppFaxSupported, 0, 0) == 1; }

void fullList(ResetList &l)
{
    l.word(mirlKeyVoraWebCheckACL, 0);
    l.word(mirlKeyFipsMode, 0);
    accessList(l, true);
    l.word(mirlKeyVoraWebSSLState, kDefaultHttpsState);
    l.word(mirlKeySSLEncryptStrength, 1);
    l.word(mirlKeySSLProtocolType, getDefaultTLSProtocolInfo());
    l.word(cKeySnmpDefaultReadCmnty, 1);
    l.word(cKeySnmpV3Default, 1);
    l.text(mirlKeySnmpSetCommunity, "");
    l.text(mirlKeySnmpGetCommunity, "");
    l.word(cKeySNMPEnableDisable, 1);
    l.word(cKeySnmpDefaultReadCmnty, 1);
    if (is9100Print() == 1)
        l.word(mirlKeyp9100Ctrl, 1);
    if (isLPDPrint() == 1)
        l.word(mirlKeyLPDCtrl, 1);
    if (isIPPPrint() == 1) {
        l.word(cKeyTcpAppIPPCtrl, 1);
        l.word(cKeyIppAuth, 0);
        l.text(cKeyIppAuthUsername, "");
        l.text(cKeyIppAuthPassword, "");
    }
    l.word(cKeyPellorPrintUriCertCheck, 1);
    if (isFTPPrint() == 1)
        l.word(cKeyTcpAppFTPCtrl, 0);
    if (faxOut())
        l.word(cKeyIppFaxStatus, 0);
    l.word(mirlKeyMDNSCtrl, 1);
    l.word(cKeyWsPrintCtrl, 1);
    l.word(cKeyWsdCtrl, 1);
    dot1x(l);
    l.word(mirlKeySSLEncryptStrength, 1);
    l.word(cKeyDot1xSuppInitialize, 1);
    l.word(mirlKeyCertificateHashType, 0);
    l.word(mirlKeySlpCtrl, 1);
    l.word(mirlKeyTcpConfigIPv4MCast, 1);
    l.word(mirlKeyTelnetCtrl, 0);
    l.word(cKeyPmIpsecState, 0);
    l.word(cKeyPmModified, 1);
    l.word(mirlKeyLLMNRCtrl, 1);
    l.word(mirlKeySyslogLoggingStatus, 0);
    l.word(mirlKeySSLAllowLegacyReneg, 1);
    l.word(cKeyCertMgmtService, 1);
    l.word(cKeyXmlServicesCtrl, 1);
    l.word(mirlKeyWINSCtrl, 1);
    l.word(mirlKeyWINSRegCtrl, 1);
    l.word(mirlKeyTcpTftpFilePullDownEnable, 0);
    if (isIPPPrint() == 1)
        l.word(mirlKeyMDNSAirPrintStatus, 1);
    l.word(mirlKeyMDNSHighestPriorityServiceManualConfiguration, 0);
}

void controlPanelList(ResetList &l)
{
    l.word(mirlKeyFipsMode, 0);
    l.word(mirlKeyVoraWebCheckACL, 0);
    accessList(l, false);
    l.word(mirlKeyVoraWebSSLState, kDefaultHttpsState);
    l.word(mirlKeySSLEncryptStrength, 1);
    l.word(mirlKeySSLProtocolType, getDefaultTLSProtocolInfo());
    l.word(cKeySnmpV3Default, 1);
    l.text(mirlKeySnmpSetCommunity, "");
    l.text(mirlKeySnmpGetCommunity, "");
    l.word(cKeySNMPEnableDisable, 1);
    l.word(cKeySnmpDefaultReadCmnty, 1);
    if (isIPPPrint() == 1)
        l.word(cKeyIppAuth, 0);
    dot1x(l);
    l.word(mirlKeySSLEncryptStrength, 1);
    l.word(cKeyDot1xSuppInitialize, 1);
    l.word(mirlKeySSLAllowLegacyReneg, 1);
    l.word(cKeyPmIpsecState, 0);
    l.word(cKeyPmModified, 1);
}

void dot1xList(ResetList &l)
{
    dot1x(l);
    l.word(mirlKeySSLEncryptStrength, 1);
    l.word(cKeyDot1xSuppInitialize, 1);
}

void postAudit() { tcpSyslogFormatC(0, kResetAuditMessage, nullptr, nullptr, nullptr, nullptr); }

// Opens the printer-side read-write session; with `wait`, while another read-write session
// is open, waits for the session indicator to fall to 0 and tries again. Null on failure.
void *openOwn(bool wait)
{
    int error = 0;
    void *session = tmOpenSession(kPrinterSide, &error);
    if (session != nullptr || !wait)
        return session;
    int channel = qvNgEventOpen();
    if (channel < 0)
        return nullptr;
    if (qvNgEventRegister(channel, mirlKeyTmSessionStatus) == 0) {
        for (;;) {
            // A session that ended between the open and the registration sends no change.
            uint32_t status = 1;
            if (dmGetUint32(mirlKeyTmSessionStatus, &status, 0) < 0)
                break;
            if (status == 0 && (session = tmOpenSession(kPrinterSide, &error)) != nullptr)
                break;
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(channel, &reads);
            if (qvSelect(channel + 1, &reads, nullptr, nullptr, nullptr) < 0)
                break;
            qvEvent_t event;
            if (qvNgEventRead(channel, &event) < 0)
                break;
        }
    }
    qvNgEventClose(channel);
    return session;
}

int run(void *session, void (*fill)(ResetList &), bool full, bool wait)
{
    if (session != nullptr) {
        ResetList list(session);
        fill(list);
        // The caller commits: the audit goes with a commit that passed its checks.
        if (list.result() == 0)
            g_resetSession = session;
        return list.result();
    }
    void *own = openOwn(wait);
    if (own == nullptr)
        return -1;
    ResetList list(own);
    fill(list);
    int result = list.result();
    bool committed = false, attempted = result == 0;
    if (attempted) {
        int error = 0;
        result = tmCommit(own, &error);
        committed = result == 0;
        if (result > 0)
            result = -1;
    } else {
        tmAbort(own);
    }
    // An aborted reset changes nothing at all.
    if (full && attempted) {
        if (committed && dmSetUint32(mirlKeyMDNSHighestPriorityServiceConfigured, 0, 0) < 0)
            result = -1;
        if (dmSetUint32(mirlKeyMDNSGoodByePktIn1W, 0, 0) < 0 && committed)
            result = -1;
    }
    if (committed && result == 0)
        postAudit();
    return result;
}

} // namespace

extern "C" {

int secUtils_securityResetControlPanelIn(void *session) { return run(session, controlPanelList, false, false); }
int secUtils_resetDot1xIn(void *session) { return run(session, dot1xList, false, true); }

int secUtils_securityReset(void *session) { return run(session, fullList, true, false); }
int secUtils_securityResetControlPanel(void) { return secUtils_securityResetControlPanelIn(nullptr); }
int secUtils_resetDot1x(void) { return secUtils_resetDot1xIn(nullptr); }

// The audit follows the save of the committed values, at the commit or, for a handed-over
// session, at the system manager's save. A session opened where the recorded one was means
// that one ended unsaved.
void secUtilsResetSessionEvent(void *session, unsigned event)
{
    if (session == nullptr || session != g_resetSession)
        return;
    if (event == TM_EVENT_SAVED) {
        g_resetSession = nullptr;
        postAudit();
    } else if (event == TM_EVENT_OPEN) {
        g_resetSession = nullptr;
    }
}

} // extern "C"
