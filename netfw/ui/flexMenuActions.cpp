// The flex menu's action binders: DHCP requests, the security resets, IPsec, the wipe, the
// security report, the IPv6 manual address and prefix list, and the diagnostics switches.
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys33.h"
#include "dmKeys41.h"
#include "dmKeys49.h"
#include "dmKeys4D.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "flexMenuBinderSupport.h"
#include "flexMenuBinders.h"
#include "flexMenuSession.h"
#include "iosLib.h"
#include "qvApi.h"
#include "qvPlatformData.h"
#include "tcpSyslog.h"
#include "vslTaskLib.h"

using qvTools::platformDataGet;
using qvTools::platformDataSet;

qvTools::string FlexMenuIPv6Manual::prefix;
qvTools::string FlexMenuIPv6Manual::address;
uint32_t FlexMenuIPv6Manual::prefixLen = 0;

std::atomic<int> menuIPv6PrefixListVisible{0};

extern "C" {
void showFlexMenuPrefixList(void) { menuIPv6PrefixListVisible = 1; }
void hideFlexMenuPrefixList(void) { menuIPv6PrefixListVisible = 0; }
}

namespace {

const uint32_t kYes = 1, kNo = 0;
const uint32_t kRun = 0, kStop = 1;
const uint32_t kStatePinging = 3;

void logSecurityChange()
{
    TcpSyslog::tcpSyslogFormat(0, 58, "control panel", "control panel", nullptr, nullptr, nullptr, 0);
}

// The address a configuration last came from, forgotten after a security change.
void forgetConfigSource()
{
    char zeros[46] = {};
    qvDataSet(mirlKeySyslogLastClientIP, QV_DATA_STRING, zeros, (int)sizeof zeros);
}

void writeMask(MenuContext *context, void *session)
{
    platformDataSet(context->diagnosticsMask, session, cKeyDaTaskToExecute);
}

} // namespace

// ---------------------------------------------------------------- DHCP

MESysTcpDhcpRelease::MESysTcpDhcpRelease(uint32_t request) : MESysChoice(MenuEntryYesNoTable, 2, kNo), request_(request)
{}

void MESysTcpDhcpRelease::init(MenuChoiceWidget *w)
{
    current = kNo;
    MESysChoice::init(w);
}

void MESysTcpDhcpRelease::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    if (current == kYes)
        checkedStore(this, w, platformDataSet(request_, session(), mirlKeyTcpConfigDhcpCtrl));
}

bool MESysTcpDhcpRelease::isOpaque()
{
    if (dmGetUint32Or(cKeyTcpStatDhcpLeaseState, 2, 0) != 1)
        return true;
    uint32_t method = 0;
    return session() == nullptr || platformDataGet(method, session(), mirlKeyTcpConfigMethod) < 0 || method != 16;
}

// ---------------------------------------------------------------- security

MESysSecurityRestoreDefaults::MESysSecurityRestoreDefaults() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysSecurityRestoreDefaults::init(MenuChoiceWidget *w)
{
    current = kNo;
    MESysChoice::init(w);
}

void MESysSecurityRestoreDefaults::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    if (context == nullptr)
        return;
    context->securityResetRequest = current == kYes;
    logSecurityChange();
    if (current == kYes)
        forgetConfigSource();
}

MESys8021XRestoreDefaults::MESys8021XRestoreDefaults() : MESysChoice(MenuEntryKeepResetTable, 2, 0) {}

void MESys8021XRestoreDefaults::init(MenuChoiceWidget *w)
{
    current = 0;
    MESysChoice::init(w);
}

void MESys8021XRestoreDefaults::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    if (context == nullptr)
        return;
    context->dot1xResetRequest = current == 1;
    logSecurityChange();
}

MESysConfigIPsec::MESysConfigIPsec() : MESysChoice(MenuEntryKeepDisableTable, 2, 0) {}

void MESysConfigIPsec::init(MenuChoiceWidget *w)
{
    uint32_t state = 0;
    bool on = session() != nullptr && platformDataGet(state, session(), cKeyPmIpsecState) >= 0 && state == 1;
    current = on ? 0 : 1;
    MESysChoice::init(w);
}

void MESysConfigIPsec::set(MenuChoiceWidget *w)
{
    if (chosen(w) != 1)
        return;
    uint32_t state = 0;
    if (session() == nullptr || platformDataGet(state, session(), cKeyPmIpsecState) < 0 || state != 1)
        return;
    current = 1;
    w->result = platformDataSet(0u, session(), cKeyPmIpsecState);
    logSecurityChange();
    forgetConfigSource();
    platformDataSet(1u, session(), cKeyPmModified);
}

MESysEnableWipe::MESysEnableWipe() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysEnableWipe::init(MenuChoiceWidget *w)
{
    if (session() != nullptr)
        platformDataGet(current, session(), cKeyDmColdResetWipe);
    MESysChoice::init(w);
}

void MESysEnableWipe::set(MenuChoiceWidget *w)
{
    if (chosen(w) != kYes)
        return;
    current = kYes;
    forgetConfigSource();
    checkedStore(this, w, platformDataSet(1u, session(), cKeyDmColdResetWipe));
}

MESysPrintSecurityPage::MESysPrintSecurityPage() : MESysChoice(MenuEntryYesNoTable, 2, kYes) {}

void MESysPrintSecurityPage::init(MenuChoiceWidget *w)
{
    current = kNo;
    MESysChoice::init(w);
}

void MESysPrintSecurityPage::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    if (current == kYes) {
        uint32_t page = 24;
        w->result = qvDataSet(cKeyCfgPrintRequest, QV_DATA_UINT32, &page, (int)sizeof page);
    }
}

// ---------------------------------------------------------------- IPv6 manual address

MESysManualSettingsEnable::MESysManualSettingsEnable() : MESysChoice(MenuEntryProtocolEnbaleTable, 2, 0)
{
    qvIPv6AddrInfo_t r;
    current = flexMenuManualRecord(r) && r.state != 0 ? 1 : 0;
}

void MESysManualSettingsEnable::set(MenuChoiceWidget *w)
{
    qvIPv6AddrInfo_t r;
    if (!flexMenuManualRecord(r))
        return;
    uint32_t want = chosen(w);
    current = want;
    if ((r.state == 1 && want == 0) || (r.state == 0 && want == 1)) {
        r.state = (uint8_t)want;
        checkedStore(this, w, flexMenuWriteManualRecord(session(), r));
    }
}

MESysIPv6Prefix::MESysIPv6Prefix() : MESysChoice(nullptr, 0), lengths(new uint32_t[10]())
{
    prefixTableTexts[0][0] = '\0';
    qvInaddr6p_t records[10];
    int bytes = ipv6GetIPv6PrefixInfo(records, (int)sizeof records);
    int n = bytes > 0 && bytes <= (int)sizeof records ? bytes / (int)sizeof(qvInaddr6p_t) : 0;
    for (int k = 0; k < n; k++) {
        char address[64];
        if (qvInet_ntop(RTOS_AF_INET6, records[k].addr, address, sizeof address) == nullptr)
            address[0] = '\0';
        char whole[96];
        snprintf(whole, sizeof whole, "%.63s/%u", address, (unsigned)records[k].prefixLen);
        char *out = prefixTableTexts[k];
        size_t length = strnlen(whole, sizeof whole);
        if (length > 15) {
            // two lines: 15 characters, then at most 14 more
            size_t rest = length - 15 > 14 ? 14 : length - 15;
            memcpy(out, whole, 15);
            out[15] = '\n';
            memcpy(out + 16, whole + 15, rest);
            out[16 + rest] = '\0';
        } else {
            memcpy(out, whole, length + 1);
        }
        lengths[k] = records[k].prefixLen;
    }
    table = new MenuSelectionTable(prefixTable, n > 0 ? (uint32_t)n : 1);
}

void MESysIPv6Prefix::set(MenuChoiceWidget *w)
{
    if (w->index >= table->count)
        return;
    current = w->index;
    char text[MENU_PREFIX_TEXT];
    const char *source = prefixTableTexts[w->index];
    size_t n = 0;
    for (size_t k = 0; source[k] != '\0' && n + 1 < sizeof text; k++)
        if (!(k == 15 && source[k] == '\n'))
            text[n++] = source[k];
    text[n] = '\0';
    char *slash = strchr(text, '/');
    if (slash != nullptr)
        *slash = '\0';
    FlexMenuIPv6Manual::prefix = text;
    FlexMenuIPv6Manual::prefixLen = lengths[w->index];
}

void MESysIPv6ManualAddress::init(MenuTextBoxWidget *w)
{
    w->maxLength = maxLength;
    w->textClass = MenuTextBoxWidget::classIPv6;
    text.clear();
    qvIPv6AddrInfo_t r;
    if (FlexMenuIPv6Manual::prefixLen != 0) {
        text = FlexMenuIPv6Manual::prefix;
    } else if (flexMenuManualRecord(r) && r.addr.prefixLen != 0) {
        char address[64];
        if (qvInet_ntop(RTOS_AF_INET6, r.addr.addr, address, sizeof address) != nullptr) {
            for (char *p = address; *p != '\0'; p++)
                if (*p >= 'a' && *p <= 'f')
                    *p = (char)(*p - 'a' + 'A');
            text.format("%s/%u", address, (unsigned)r.addr.prefixLen);
        }
    }
    w->text = text;
}

void MESysIPv6ManualAddress::set(MenuTextBoxWidget *w)
{
    char typed[46];
    size_t n = strnlen(w->text.c_str(), 45);
    memcpy(typed, w->text.c_str(), n);
    typed[n] = '\0';
    uint32_t length = 0;
    bool given = false;
    char *slash = strchr(typed, '/');
    if (slash != nullptr && strlen(slash) <= 9) {
        const char *p = slash + 1;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9' && v < 1000)
            v = v * 10 + (uint32_t)(*p++ - '0');
        // a length that is no number from 0 to 128 is refused, not stored
        if (*p != '\0' || p == slash + 1 || v > 128) {
            w->result = -1;
            init(w);
            return;
        }
        length = v;
        given = true;
        *slash = '\0';
    }
    if (!given)
        length = FlexMenuIPv6Manual::prefixLen != 0 ? FlexMenuIPv6Manual::prefixLen : 64;
    qvIPv6AddrInfo_t r;
    memset(&r, 0, sizeof r);
    r.kind = QV_IPV6_KIND_MANUAL;
    if (typed[0] != '\0') {
        w->result = (int32_t)qvInet_pton(RTOS_AF_INET6, typed, r.addr.addr);
        if (w->result != 0) {
            w->result = -1;
            init(w);
            return;
        }
        r.addr.prefixLen = (uint16_t)length;
        r.state = 1;
    }
    w->result = flexMenuWriteManualRecord(session(), r);
    if (w->result < 0) {
        init(w);
        return;
    }
    text = w->text;
    FlexMenuIPv6Manual::prefixLen = 0;
    FlexMenuIPv6Manual::prefix.clear();
}

// ---------------------------------------------------------------- diagnostics

MESysDiagPing::MESysDiagPing() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagPing::init(MenuChoiceWidget *w)
{
    current = dmGetUint32Or(cKeyDaExecute, kStop, 0) == kStop ? kNo : kYes;
    MESysChoice::init(w);
}

void MESysDiagPing::set(MenuChoiceWidget *w)
{
    if (context == nullptr)
        return;
    if (!flexMenuIPv6Running(session()))
        platformDataSet(0u, session(), cKeyDaPingDestinationType);
    current = chosen(w);
    platformDataSet(1u, session(), cKeyDaTaskToExecute);
    if (current != kYes) {
        platformDataSet(kStop, session(), cKeyDaExecute);
        context->update();
        return;
    }
    if (dmGetUint32Or(cKeyDaState, 1, 0) == kStatePinging)
        return;
    platformDataSet(kStop, session(), cKeyDaExecute);
    context->update();
    taskDelay(sysClkRateGet() / 10);
    platformDataSet(kRun, session(), cKeyDaExecute);
    context->update();
}

MESysDiagDestType::MESysDiagDestType() : MESysChoice(MenuEntryPingDestTable, 2, 0) {}

void MESysDiagDestType::init(MenuChoiceWidget *w)
{
    current = 0;
    if (flexMenuIPv6Running(session()))
        platformDataGet(current, session(), cKeyDaPingDestinationType);
    MESysChoice::init(w);
}

void MESysDiagDestType::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    if (current == 1) {
        uint32_t size = 0;
        if (platformDataGet(size, session(), cKeyDaPingPacketSize) >= 0 && (size < 64 || size > 1460))
            platformDataSet(64u, session(), cKeyDaPingPacketSize);
    }
    w->result = platformDataSet(current, session(), cKeyDaPingDestinationType);
}

bool MESysDiagDestType::isOpaque() { return !flexMenuIPv6Running(session()); }

MESysDiagPrintResults::MESysDiagPrintResults() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagPrintResults::init(MenuChoiceWidget *w)
{
    current = dmGetUint32Or(cKeyDaPingNoPrint, 1, 0) == 1 ? kNo : kYes;
    MESysChoice::init(w);
}

void MESysDiagPrintResults::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    w->result = dmSetUint32(cKeyDaPingNoPrint, current == kYes ? 0 : 1, 0);
}

MESysDiagPingInProgress::MESysDiagPingInProgress() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagPingInProgress::init(MenuChoiceWidget *w)
{
    current = dmGetUint32Or(cKeyDaState, 1, 0) == kStatePinging ? kYes : kNo;
    MESysChoice::init(w);
}

MESysDiagRefresh::MESysDiagRefresh() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagRefresh::set(MenuChoiceWidget *w)
{
    if (chosen(w) == kYes && context != nullptr)
        context->refresh_menu();
    current = kNo;
}

MESysDiagTest::MESysDiagTest(uint32_t b) : MESysChoice(MenuEntryYesNoTable, 2, kNo), bit(b) {}

void MESysDiagTest::set(MenuChoiceWidget *w)
{
    if (chosen(w) != kYes || context == nullptr)
        return;
    context->diagnosticsMask |= bit;
    writeMask(context, session());
}

MESysDiagEmbedTaskSelectAll::MESysDiagEmbedTaskSelectAll() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagEmbedTaskSelectAll::set(MenuChoiceWidget *w)
{
    if (context == nullptr)
        return;
    if (chosen(w) == kYes) {
        context->diagnosticsMask = 30;
        writeMask(context, session());
    } else {
        context->diagnosticsMask = 0;
    }
}

MESysDiagEmbedTaskExec::MESysDiagEmbedTaskExec() : MESysChoice(MenuEntryYesNoTable, 2, kNo) {}

void MESysDiagEmbedTaskExec::set(MenuChoiceWidget *w)
{
    if (context == nullptr)
        return;
    if (chosen(w) == kYes) {
        platformDataSet(kRun, session(), cKeyDaExecute);
        context->update();
    } else {
        platformDataSet(kStop, session(), cKeyDaExecute);
    }
    context->diagnosticsMask = 0;
}
