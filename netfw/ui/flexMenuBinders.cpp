// The flex menu's value binders and the choice binders that store a key.
#include "flexMenuBinders.h"

#include <string.h>

#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "dmKeys49.h"
#include "lmLib.h"
#include "flexMenuBinderSupport.h"
#include "flexMenuSession.h"
#include "qvApi.h"
#include "qvPlatformData.h"
#include "tmLib.h"

using qvTools::platformDataGet;
using qvTools::platformDataSet;

namespace {
const uint32_t kMethodDhcp = 16, kMethodDefaultIp = 32, kMethodManual = 32768;
const uint32_t kTmHeld = TM_E_PRECEDENCE; // another configurator's value
} // namespace

// ---------------------------------------------------------------- shared rules

int flexMenuProtocolMask(void *session, uint32_t &mask)
{
    mask = 0;
    return session != nullptr ? platformDataGet(mask, session, cKeySuProtoStateExt) : -1;
}

bool flexMenuMaskBit(void *session, uint32_t bit)
{
    uint32_t mask;
    return flexMenuProtocolMask(session, mask) >= 0 && (mask & bit) != 0;
}

bool flexMenuIPv6Running(void *session)
{
    uint32_t state = 0;
    return session != nullptr && platformDataGet(state, session, mirlKeyTcpConfigTCPIPv6State) >= 0 && state == 1;
}

bool flexMenuManualRecord(qvIPv6AddrInfo_t &record)
{
    for (int k = 0; k < 7; k++) {
        qvIPv6AddrInfo_t r;
        if (qvDataMGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, &r, (int)sizeof r, k) >= 0 &&
            r.kind == QV_IPV6_KIND_MANUAL) {
            record = r;
            return true;
        }
    }
    return false;
}

int flexMenuWriteManualRecord(void *session, const qvIPv6AddrInfo_t &record)
{
    return qvTools::platformDataElementSet(&record, (uint32_t)sizeof record, session, mirlKeyTcpConfigIPv6MSAddrs, 0);
}

// ---------------------------------------------------------------- number

MESysNumber::MESysNumber(uint32_t lo, uint32_t hi, uint32_t k) : key(k), value(0), minimum(lo), maximum(hi) {}

void MESysNumber::init(MenuNumberWidget *w)
{
    if (session() != nullptr)
        platformDataGet(value, session(), key);
    w->minimum = minimum;
    w->maximum = maximum;
    w->value = value;
}

void MESysNumber::set(MenuNumberWidget *w)
{
    value = w->value;
    checkedStore(this, w, platformDataSet(value, session(), key));
}

// ---------------------------------------------------------------- IPv4 address

MESysIpAddress::MESysIpAddress(uint32_t k) : value{0}, key(k) {}

void MESysIpAddress::init(MenuIpAddrWidget *w)
{
    if (session() != nullptr && platformDataGet(value, session(), key) >= 0)
        w->setAddress(value);
    else
        w->setAddress(value);
}

void MESysIpAddress::set(MenuIpAddrWidget *w)
{
    value = w->address();
    w->result = -1;
    if (key == mirlKeyTcpConfigIP && value.s_addr == 0) {
        init(w);
        return;
    }
    checkedStore(this, w, platformDataSet(value, session(), key));
}

bool MESysIpAddress::isOpaque()
{
    if (key != mirlKeyTcpConfigDNSNameServerId && key != mirlKeyTcpConfigDNSNameServerIdSec)
        return false;
    uint32_t method = 0;
    if (session() != nullptr && platformDataGet(method, session(), mirlKeyTcpConfigMethod) >= 0 &&
        method == kMethodManual)
        return false;
    int error = 0;
    void *probe = tmOpenSession(eCfgPanelMenu | eCfgReadWrite, &error);
    if (probe == nullptr)
        return false;
    bool held = false;
    if (error == 0) {
        qvInaddr zero = {0};
        held = (uint32_t)platformDataSet(zero, probe, key) == kTmHeld;
    }
    tmAbort(probe);
    return held;
}

// ---------------------------------------------------------------- texts

MESysText::MESysText(uint32_t k, int maximum) : key(k), maxLength(maximum) {}

void MESysText::init(MenuTextBoxWidget *w)
{
    w->maxLength = maxLength;
    if (session() != nullptr) {
        qvTools::string read;
        if (platformDataGet(read, maxLength + 1, session(), key) >= 0)
            text = read.length() > maxLength ? read.substr(0, maxLength) : read;
    }
    w->text = text;
}

void MESysText::set(MenuTextBoxWidget *w)
{
    text = w->text;
    checkedStore(this, w, platformDataSet(text, session(), key));
}

bool MESysText::isOpaque()
{
    if (key != mirlKeyTcpConfigSysName)
        return false;
    uint32_t mask;
    return flexMenuProtocolMask(session(), mask) >= 0 && (mask & kProtoIPv4) == 0;
}

MESysPingIPv6Address::MESysPingIPv6Address(int maximum) : MESysText(cKeyDaPingDestinationIPv6, maximum) {}

bool MESysPingIPv6Address::isOpaque() { return !flexMenuIPv6Running(session()); }

MESysIPv6DNSText::MESysIPv6DNSText(int i, int maximum) : maxLength(maximum), index(i) {}

void MESysIPv6DNSText::init(MenuTextBoxWidget *w)
{
    w->textClass = MenuTextBoxWidget::classIPv6;
    w->maxLength = maxLength;
    uint8_t address[16];
    char buffer[64];
    text.clear();
    if (session() != nullptr &&
        qvTools::platformDataElementGet(address, 16, session(), mirlKeyTcpConfigIPv6DNSAddrs, (uint32_t)index) >= 0 &&
        qvInet_ntop(RTOS_AF_INET6, address, buffer, sizeof buffer) != nullptr)
        text = buffer;
    w->text = text;
}

void MESysIPv6DNSText::set(MenuTextBoxWidget *w)
{
    text = w->text;
    uint8_t address[16] = {};
    if (text.length() > 0 && qvInet_pton(RTOS_AF_INET6, text.c_str(), address) != 0) {
        w->result = -1;
        init(w);
        return;
    }
    checkedStore(
        this, w,
        qvTools::platformDataElementSet(address, 16, session(), mirlKeyTcpConfigIPv6DNSAddrs, (uint32_t)index));
}

bool MESysIPv6DNSText::isOpaque() { return !flexMenuMaskBit(session(), kProtoIPv6); }

// ---------------------------------------------------------------- choices on a key

MESysKeyChoice::MESysKeyChoice(const MenuSelectionElement *elements, uint32_t count, uint32_t k, uint32_t start)
    : MESysChoice(elements, count, start), key(k)
{}

void MESysKeyChoice::init(MenuChoiceWidget *w)
{
    if (session() != nullptr)
        platformDataGet(current, session(), key);
    MESysChoice::init(w);
}

void MESysKeyChoice::set(MenuChoiceWidget *w)
{
    current = chosen(w);
    checkedStore(this, w, platformDataSet(current, session(), key));
}

MESysTcpConfigSource::MESysTcpConfigSource()
    : MESysKeyChoice(MenuEntryTcpConfigSource, 4, mirlKeyTcpConfigMethod, kMethodDhcp)
{}

void MESysTcpConfigSource::init(MenuChoiceWidget *w)
{
    if (session() != nullptr)
        platformDataGet(current, session(), key);
    if (current == kMethodDefaultIp)
        current = kMethodManual;
    MESysChoice::init(w);
}

MESysTcpDefaultIp::MESysTcpDefaultIp() : MESysKeyChoice(FlexMenuTcpDefaultIpTable, 2, mirlKeyTcpConfigDefaultIp) {}

MESysLinkSpeed::MESysLinkSpeed() : MESysKeyChoice(MenuEntryLinkSpeedTable, 7, mirlKeyInterfaceModeConfigured) {}

MESysDHCPv6Policy::MESysDHCPv6Policy() : MESysKeyChoice(MenuEntryDHCPv6PolicyTable, 3, cKeyDhcpv6Policy) {}

bool MESysDHCPv6Policy::isOpaque() { return !flexMenuMaskBit(session(), kProtoIPv6); }

MESysIpxFrameType::MESysIpxFrameType() : MESysKeyChoice(MenuEntryIpxFrameTypeTable, 5, cKeyNwCfgFrameType) {}

void MESysIpxFrameType::init(MenuChoiceWidget *w)
{
    int code = session() != nullptr ? platformDataGet(current, session(), key) : -1;
    if (code < 0) {
        lmcLog(8, 0, __FILE__, __LINE__, 0, 0, code, "MESysIpxFrameType::init(), code = %x\n", (unsigned)code);
        return;
    }
    MESysChoice::init(w);
}

bool MESysIpxFrameType::isOpaque() { return !flexMenuMaskBit(session(), kProtoIPX); }

MESysWebSecurityHTTPS::MESysWebSecurityHTTPS()
    : MESysKeyChoice(MenuEntryHttpsHttpTableFlex, 2, mirlKeyVoraWebSSLState), raw(0)
{}

void MESysWebSecurityHTTPS::init(MenuChoiceWidget *w)
{
    if (session() != nullptr)
        platformDataGet(raw, session(), key);
    current = raw != 0 ? raw : 2;
    MESysChoice::init(w);
}

void MESysWebSecurityHTTPS::set(MenuChoiceWidget *w)
{
    if (raw != 0)
        MESysKeyChoice::set(w);
}

bool MESysWebSecurityHTTPS::isOpaque()
{
    uint32_t v = 0;
    if (session() != nullptr && platformDataGet(v, session(), key) >= 0)
        raw = v;
    return raw == 0;
}

MESysConfigAnnouncementAgent::MESysConfigAnnouncementAgent()
    : MESysKeyChoice(MenuEntryEnableDisableTable, 2, cKeyQvDapAnnounceState)
{}

void MESysConfigAnnouncementAgent::set(MenuChoiceWidget *w)
{
    current = chosen(w) == 1 ? 1 : 0;
    w->result = platformDataSet(current, session(), key);
}

MESysProtocolIPv6Enable::MESysProtocolIPv6Enable() : MESysChoice(MenuEntryProtocolEnbaleTable, 2) {}

void MESysProtocolIPv6Enable::init(MenuChoiceWidget *w)
{
    uint32_t mask;
    current = flexMenuProtocolMask(session(), mask) >= 0 && (mask & kProtoIPv6) != 0 ? 1 : 0;
    MESysChoice::init(w);
}

void MESysProtocolIPv6Enable::set(MenuChoiceWidget *w)
{
    uint32_t mask;
    if (flexMenuProtocolMask(session(), mask) < 0)
        return;
    current = chosen(w);
    mask = current == 1 ? (mask | kProtoIPv6) : (mask & ~kProtoIPv6);
    w->result = platformDataSet(mask, session(), cKeySuProtoStateExt);
}

namespace {
// The mask bit of the stacks' switch keys, 0 for any other key.
uint32_t maskBitOf(uint32_t key)
{
    switch (key) {
    case cKeySuNOVState: return kProtoIPX;
    case cKeySuDLCState: return kProtoDLC;
    case cKeySuTCPState: return kProtoIPv4;
    case cKeySuATKState: return kProtoATalk;
    default: return 0;
    }
}
} // namespace

MESysProtocolEnable::MESysProtocolEnable(uint32_t k) : MESysChoice(MenuEntryProtocolEnbaleTable, 2, 1), key(k) {}

void MESysProtocolEnable::init(MenuChoiceWidget *w)
{
    uint32_t mask;
    if (flexMenuProtocolMask(session(), mask) < 0)
        return;
    uint32_t bit = maskBitOf(key);
    if (bit != 0)
        current = (mask & bit) != 0 ? 1 : 0;
    else
        platformDataGet(current, session(), key);
    MESysChoice::init(w);
}

void MESysProtocolEnable::set(MenuChoiceWidget *w)
{
    uint32_t mask;
    if (flexMenuProtocolMask(session(), mask) < 0)
        return;
    current = chosen(w);
    uint32_t bit = maskBitOf(key);
    if (bit == 0) {
        checkedStore(this, w, platformDataSet(current, session(), key));
        return;
    }
    mask = current == 1 ? (mask | bit) : (mask & ~bit);
    w->result = platformDataSet(mask, session(), cKeySuProtoStateExt);
}

// ---------------------------------------------------------------- fixed displays

MESysNotAvailable::MESysNotAvailable() : MESysChoice(FlexMenuNotAvailableTable, 1) {}

MESysLoopbackTestRunning::MESysLoopbackTestRunning() : MESysChoice(FlexMenuLoopbackTestRunningTable, 1) {}
