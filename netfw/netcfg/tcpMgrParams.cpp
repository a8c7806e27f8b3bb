// The TCP/IP parameter model: the table of 84 descriptors, the values built from it, the
// data-manager objects over those values, their registration with the transaction manager,
// and the check of a value set inside a configuration session.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "tcpMgrInternal.h"
#include "valLib.h"

// ---------------------------------------------------------------- the table

uint32_t TcpMgrParams::cNumPorts = 1;
const uint32_t TcpMgrParams::tcpSysMgrEventInit[4] = {0, 4, 0, 0};
const uint8_t TcpMgrParams::tcpMgrPeripheralUpgradeInit[156] = {};
const uint8_t TcpMgrParams::clientIdInit[136] = {0x00, 0xFF};

namespace {

constexpr uint32_t kAny = 0xFFFFFFFFu;
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;
const uint8_t kEmptyByteText[4] = {};

} // namespace

// clang-format off
TcpMgrMetaParam TcpMgrParams::tcpMetaParams[TcpMgrParams::numOfParams] = {
    {mirlKeyTcpConfigTcpMss, eTcpUint32, 0, 0, 2, 1},
    {mirlKeyTcpConfigDhcpLeaseTime, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigDhcpRenewTime, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigDhcpRebindTime, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigDhcpCtrl, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigDhcpArbitration, eTcpUint32, 5, 1, 10, 1},
    {mirlKeyTcpConfigIdleTimeout, eTcpUint32, 270, 0, 3600, 1},
    {mirlKeyTcpConfigDhcpMsgType, eTcpUint32, 0, 0, 15, 1},
    {mirlKeyTcpConfigBadOptionTag, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigBadOptionLength, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigUserTimeout, eTcpUint32, 900, 0, 3600, 1},
    {mirlKeyTcpConfigMultTcpConn, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigSecurityReset, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigDefaultIp, eTcpUint32, 1, 1, 2, 1},
    {mirlKeyTcpConfigWindowSize, eTcpUint32, 64240, 0, 65535, 1},
    {mirlKeyTcpConfigKept4004, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigKept4005, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigKept4008, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigKept400B, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigKept400A, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigKept4009, eTcpUint32, 0, 0, kAny, 2},
    {mirlKeyTcpConfigTFTPInProgress, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpPrintBusy, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigServerObtained, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigTftpParamAttr, eTcpUint32, 0, 0, 2, 1},
    {mirlKeyTcpConfigDhcpUserClassOn, eTcpUint32, 1, 0, 1, 1},
    {mirlKeyTcpConfigUserClassValid, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigAppAck, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigAppRegister, eTcpUint32, 0, 0, kAny, 1},
    {mirlKeyTcpConfigReconfigNeeded, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigDhcpFqdn, eTcpUint32, 0, 0, 3, 1},
    {mirlKeyTcpConfigDnsCacheTtl, eTcpUint32, 60, 0, kAny, 1},
    {mirlKeyTcpConfigFormatVersion, eTcpUint32, 4, 0, kAny, 1},
    {mirlKeyTcpConfigDdnsUpdate, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigPrecedence, eTcpUint32, 0, 0, kAny, TCP_PREC_LEVELS},
    {mirlKeyTcpConfigKept2030, eTcpUint32, 0, 0, 32, 1},
    {mirlKeyTcpConfigStatelessDhcpv4, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigDhcpFqdnFlags, eTcpUint32, 1, 0, 15, 1},
    {mirlKeyTcpConfigNoHostNameOption, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpTftpFilePullDownEnable, eTcpUint32, 0, 0, 1, 1},
    {mirlKeyTcpConfigKept2035, eTcpUint32, 1, 0, 1, 1},
    {mirlKeyTcpConfigCurMethod, eTcpInt32, 1, 0, 32768, 1},
    {mirlKeyTcpConfigSource, eTcpInt32, 1, 0, 32768, 1},
    {mirlKeyTcpConfigMethod, eTcpInt32, 1, 0, 32768, 1},
    {mirlKeyTcpConfigSlpTtl, eTcpInt32, 4, kMinusOne, 15, 1},
    {mirlKeyTcpConfigIP, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigSubnetMask, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigDefaultGw, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigServerId, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigGiaddr, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigTftpServerId, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigDNSNameServerId, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigDNSNameServerIdSec, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigAutoIpAddr, eTcpIpAddr, 0, 0, 0, 1},
    {mirlKeyTcpConfigSysName, nullptr, 33, 1},
    {mirlKeyTcpConfigDomainName, nullptr, 258, 1},
    {mirlKeyTcpConfigTFTPFileName, nullptr, 65, 1},
    {mirlKeyTcpConfigParmFile, nullptr, 65, 1},
    {mirlKeyTcpConfigSmtpServerId, nullptr, 258, 1},
    {mirlKeyTcpConfigUpgrade, nullptr, 93, 1},
    {mirlKeyTcpConfigUserClass, nullptr, 85, 1},
    {mirlKeyTcpLastJobInetAddress, nullptr, 47, 1},
    {mirlKeyTcpConfigBufferPacking, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigWriteMode, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigBootpEnable, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigDhcpEnable, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigRarpEnable, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigArpPingEnable, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigColdReset, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigGwDisable, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigTCPIPState, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigReconfig, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigFirstApplyPending, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigIPv4MCast, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigDefaultIpDhcp, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigSenseEnable, eTcpFlag, 1, 0, 1, 1},
    {mirlKeyTcpConfigIcmpTsConfig, eTcpFlag, 0, 0, 1, 1},
    {cKeyTcpAppIppJobAcct, eTcpUint32, 1, 0, 1, 1},
    {mirlKeyTcpConfigAddrSetInSession, eTcpFlag, 0, 0, 1, 1},
    {mirlKeyTcpConfigDnsSuffixList, kEmptyByteText, eTcpByteText, 4, 258, 32},
    {cKeyTcpAppDNSSearchListStore, kEmptyByteText, eTcpByteText, 4, 258, 1},
    {mirlKeyTcpConfigSysMgrCommand, TcpMgrParams::tcpSysMgrEventInit, eTcpStruct, 16, 16, 1},
    {mirlKeyTcpConfigPeripheralUpgrade, TcpMgrParams::tcpMgrPeripheralUpgradeInit, eTcpStruct, 156, 156, 1},
    {mirlKeyTcpConfigDuid, TcpMgrParams::clientIdInit, eTcpStruct, 136, 136, 1},
};
// clang-format on

TcpMgrParams *pTcpMgrParams;
// Its module id is set when the manager registers (tcpMgrInit).
LmSource tcpMgrLog = {0, LM_LOCATION_TCP_MGR, __FILE__, 0};

namespace {

// The host name's initial value: the default name of the MAC address, or zeros.
char g_defaultHostName[33];

bool terminatedWithin(const void *value, uint32_t length)
{
    return value != nullptr && length > 0 && memchr(value, 0, length) != nullptr;
}

uint32_t wordOf(const void *value, uint32_t length)
{
    uint32_t v = 0;
    memcpy(&v, value, length < 4 ? length : 4);
    return v;
}

} // namespace

uint32_t TcpMgrMirlMapDataType(eTcpDataTypes kind)
{
    switch (kind) {
    case eTcpString: return QV_DATA_STRING;
    case eTcpUint8:
    case eTcpByteText: return QV_DATA_UNICODE;
    case eTcpIpAddr:
    case eTcpStruct: return QV_DATA_STRUCT;
    default: return QV_DATA_UINT32;
    }
}

// ---------------------------------------------------------------- descriptors

bool TcpMgrMetaParam::validLength(uint32_t n) const
{
    if (dataType == eTcpString || dataType == eTcpByteText)
        return n <= maxLength;
    return n == length;
}

bool TcpMgrMetaParam::validRange(const void *value, uint32_t n) const
{
    if (value == nullptr)
        return false;
    switch (dataType) {
    case eTcpUint32: {
        uint32_t v = wordOf(value, n);
        return v >= min && v <= max;
    }
    case eTcpInt32: {
        int32_t v = (int32_t)wordOf(value, n);
        return v >= (int32_t)min && v <= (int32_t)max;
    }
    case eTcpUint16: {
        uint16_t v;
        memcpy(&v, value, 2);
        return v >= (uint16_t)min && v <= (uint16_t)max;
    }
    case eTcpInt16: {
        int16_t v;
        memcpy(&v, value, 2);
        return v >= (int16_t)min && v <= (int16_t)max;
    }
    case eTcpUint8: {
        uint8_t v = *(const uint8_t *)value;
        return v >= (uint8_t)min && v <= (uint8_t)max;
    }
    case eTcpString: {
        // The validators read up to the terminator: it must lie within the value.
        if (!terminatedWithin(value, n))
            return false;
        const char *text = (const char *)value;
        if (*text == '\0')
            return true; // an empty text clears the setting
        if (key == mirlKeyTcpConfigDomainName)
            return tcpMgrValidateDomainName(text) == 1;
        if (key == mirlKeyTcpConfigSmtpServerId)
            return tcpMgrValidateSmtpServerId(text) == 1;
        if (key == mirlKeyTcpConfigSysName)
            return tcpMgrValidateHostName(text) == 1;
        return true;
    }
    case eTcpIpAddr: {
        uint32_t v = wordOf(value, n);
        if (key == mirlKeyTcpConfigSubnetMask)
            return tcpMgrValidateSubnetMask(v) == 1;
        return v == 0 || tcpMgrValidateIP2(v, 0, 0) == 1;
    }
    case eTcpFlag: {
        uint32_t v = wordOf(value, n);
        return v == 0 || v == 1;
    }
    case eTcpPort:
    case eTcpStruct:
    case eTcpByteText: return true;
    }
    return false;
}

const void *TcpMgrMetaParam::getInitValue() const
{
    if (key == mirlKeyTcpConfigSysName) {
        memset(g_defaultHostName, 0, sizeof g_defaultHostName);
        if (tcpMgrDefaultHostName(g_defaultHostName, sizeof g_defaultHostName) != 0)
            memset(g_defaultHostName, 0, sizeof g_defaultHostName);
        g_defaultHostName[sizeof g_defaultHostName - 1] = '\0';
        return g_defaultHostName;
    }
    if (initText != nullptr)
        return initText;
    return &scalar;
}

TcpMgrMetaParam *tcpMgrFindMeta(uint32_t key)
{
    for (TcpMgrMetaParam &m : TcpMgrParams::tcpMetaParams)
        if (m.getKey() == key)
            return &m;
    return nullptr;
}

// ---------------------------------------------------------------- values

TcpMgrParam::TcpMgrParam(TcpMgrMetaParam *m, uint32_t i) : length(0), index(i), meta(m), value(nullptr)
{
    if (i != TCP_MGR_NO_INDEX && i >= m->getNumObjs()) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParam::create param \n");
        return;
    }
    // Texts get room for their longest value and a terminator beyond it.
    uint32_t room = m->getLength() > m->getMaxLength() ? m->getLength() : m->getMaxLength();
    value = new uint8_t[room + 1];
    if (value == nullptr) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParam::create \n");
        return;
    }
    memset(value, 0, room + 1);
    length = m->getLength();
    const void *initial = m->getInitValue();
    if (m->getKey() == mirlKeyTcpConfigSysName) {
        length = m->getMaxLength();
        memcpy(value, initial, length);
    } else {
        memcpy(value, initial, length);
    }
}

TcpMgrParam::~TcpMgrParam() { delete[] value; }

int TcpMgrParam::tcpGet(void *buffer, uint32_t bufferLength)
{
    eTcpDataTypes kind = meta->getDataType();
    bool text = kind == eTcpString || kind == eTcpByteText;
    if (buffer == nullptr || value == nullptr || (text ? bufferLength < length : !meta->validLength(bufferLength)))
        return (int)TM_S_LENGTH;
    memcpy(buffer, value, length);
    return 0;
}

int TcpMgrParam::tcpSet(const void *newValue, uint32_t newLength)
{
    if (value == nullptr || !meta->validLength(newLength))
        return (int)TM_S_LENGTH;
    if (newLength > 0 && !meta->validRange(newValue, newLength))
        return (int)TM_S_REJECTED;
    uint32_t room = meta->getLength() > meta->getMaxLength() ? meta->getLength() : meta->getMaxLength();
    memset(value, 0, room + 1);
    if (newLength > 0)
        memcpy(value, newValue, newLength);
    length = newLength;
    if (meta->getKey() == mirlKeyTcpConfigSlpTtl) {
        int32_t ttl;
        memcpy(&ttl, value, 4);
        if (ttl == 0) {
            ttl = 4;
            memcpy(value, &ttl, 4);
        }
        uint32_t multicast = 0;
        if (dmGetUint32(mirlKeyTcpConfigIPv4MCast, &multicast, 0) >= 0) {
            uint32_t wanted = ttl == -1 ? 0u : 1u;
            if (multicast != wanted)
                dmSetUint32(mirlKeyTcpConfigIPv4MCast, wanted, 0);
        }
    }
    return 0;
}

TcpMgrParam *TcpMgrParam::create(TcpMgrMetaParam *m)
{
    if (m->getNumObjs() >= 2) {
        TcpMgrCompositeParam *c = new TcpMgrCompositeParam(m);
        if (c == nullptr || !c->complete()) {
            delete c;
            return nullptr;
        }
        return c;
    }
    TcpMgrParam *p = new TcpMgrParam(m, 0);
    if (p == nullptr || !p->ok()) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParam::create \n");
        delete p;
        return nullptr;
    }
    return p;
}

TcpMgrCompositeParam::TcpMgrCompositeParam(TcpMgrMetaParam *m) : TcpMgrParam(m, TCP_MGR_NO_INDEX), elements(200, 20)
{
    for (uint32_t i = 0; i < m->getNumObjs(); i++) {
        TcpMgrParam *e = new TcpMgrParam(m, i);
        if (e == nullptr || !e->ok() || elements.push_back(e) != 0) {
            delete e;
            lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__,
                      "Memory failure in TcpMgrCompositeParam::TcpMgrCompositeParam \n");
            return;
        }
    }
}

TcpMgrCompositeParam::~TcpMgrCompositeParam() {}

int TcpMgrCompositeParam::tcpGet(void *buffer, uint32_t bufferLength)
{
    return elements.size() > 0 ? elements[0]->tcpGet(buffer, bufferLength) : (int)TM_S_LENGTH;
}

int TcpMgrCompositeParam::tcpSet(const void *v, uint32_t n)
{
    return elements.size() > 0 ? elements[0]->tcpSet(v, n) : (int)TM_S_LENGTH;
}

// ---------------------------------------------------------------- the set

TcpMgrParams::TcpMgrParams() : configurator(eCfgInternal), params(100, 20), numObjects(0)
{
    for (TcpMgrMetaParam &m : tcpMetaParams) {
        TcpMgrParam *p = TcpMgrParam::create(&m);
        if (p == nullptr || params.push_back(p) != 0) {
            delete p;
            lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "Memory failure in TcpMgrParams::TcpMgrParams");
            continue;
        }
        numObjects++;
    }
}

TcpMgrParams::TcpMgrParams(eSessionConfigurator c) : configurator(c), params(20, 20), numObjects(0) {}

TcpMgrParams::~TcpMgrParams() { params.deleteAll(); }

TcpMgrParam *TcpMgrParams::find(uint32_t key) const
{
    for (uint32_t i = 0; i < params.size(); i++)
        if (params[i]->getMeta()->getKey() == key)
            return params[i];
    return nullptr;
}

// ---------------------------------------------------------------- data-manager objects

namespace {

int createObject(TcpMgrParam *p)
{
    TcpMgrMetaParam *m = p->getMeta();
    uint32_t key = m->getKey();
    const void *initial = m->getInitValue();
    uint32_t count = m->getNumObjs();
    switch (dmKeyType(key)) {
    case DM_TYPE_STRING:
        return dmCreateString(key, tcpMgrParamGet, tcpMgrParamSet, nullptr, (const char *)initial, m->getMaxLength(), p,
                              count);
    case DM_TYPE_UINT32:
        return dmCreateUint32(key, tcpMgrParamGet, tcpMgrParamSet, nullptr, wordOf(initial, 4), p, count);
    case DM_TYPE_STRUCT:
        return dmCreateStruct(key, tcpMgrParamGet, tcpMgrParamSet, nullptr, initial, m->getLength(), p, count);
    case DM_TYPE_IPADDR:
        return dmCreateIpAddr(key, tcpMgrParamGet, tcpMgrParamSet, nullptr, wordOf(initial, 4), p, count);
    case DM_TYPE_UNICODE:
        return dmCreateUniCode(key, tcpMgrParamGet, tcpMgrParamSet, nullptr, (const unsigned char *)initial,
                               m->getLength(), m->getMaxLength(), p, count);
    default: return -1;
    }
}

} // namespace

extern "C" {

int TcpMgrParamInit(void)
{
    if (pTcpMgrParams == nullptr)
        pTcpMgrParams = new TcpMgrParams();
    if (pTcpMgrParams == nullptr) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParamInit: no parameter set");
        return -1;
    }
    uint32_t ports = 4;
    if (dmGetUint32(cKeyBpNumPorts, &ports, 0) < 0) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParamInit: the number of ports cannot be read");
        return -1;
    }
    TcpMgrParams::cNumPorts = ports;
    for (uint32_t i = 0; i < pTcpMgrParams->size(); i++) {
        TcpMgrParam *p = (*pTcpMgrParams)[i];
        uint32_t key = p->getMeta()->getKey();
        if (createObject(p) != 0)
            lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParamInit: cannot create key 0x%x", (unsigned)key);
        if (key == mirlKeyTcpConfigMethod) {
            uint32_t manual = 0;
            if (dmGetUint32(mirlKeyTcpConfigSource, &manual, 0) < 0) {
                lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrParamInit: the manual method cannot be read");
                return -1;
            }
            if (manual != TCP_METHOD_NONE)
                dmSetUint32(mirlKeyTcpConfigMethod, manual, 0);
        }
    }
    uint32_t version = 0;
    if (dmGetUint32(mirlKeyTcpConfigFormatVersion, &version, 0) >= 0 && version < 4) {
        tcpMgrUpdateConfiguratorObject();
        dmSetUint32(mirlKeyTcpConfigFormatVersion, 4, 0);
    }
    return 0;
}

int tcpMgrUpdateConfiguratorObject(void)
{
    uint32_t old = 0;
    if (dmGetUint32(mirlKeyTcpConfigMethod, &old, 0) < 0)
        return -1;
    uint32_t now;
    switch (old) {
    case 3: now = TCP_METHOD_MANUAL; break;
    case 4: now = TCP_METHOD_BOOTP; break;
    case 5: now = TCP_METHOD_DHCP; break;
    case 6: now = TCP_METHOD_NONE; break;
    case 7: now = TCP_METHOD_DEFAULT_IP; break;
    case 8: now = TCP_METHOD_RARP; break;
    case 9: now = 4; break;
    case 10: now = TCP_METHOD_AUTO_IP; break;
    case 0xFFFFFFFFu: now = 0; break;
    default: now = TCP_METHOD_NONE; break;
    }
    return dmSetUint32(mirlKeyTcpConfigMethod, now, 0) < 0 ? -1 : 0;
}

int tcpTransMgrRegDataObjects(void)
{
    if (pTcpMgrParams == nullptr) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "TcpMgrparamInit \n");
        return -1;
    }
    int result = 0;
    for (uint32_t i = 0; i < pTcpMgrParams->size(); i++) {
        TcpMgrMetaParam *m = (*pTcpMgrParams)[i]->getMeta();
        tmObjectRegistration_t r;
        r.key = m->getKey();
        r.dataType = TcpMgrMirlMapDataType(m->getDataType());
        r.setHandler = tcpMgrTmSetMethod;
        r.getHandler = tcpMgrTmGetMethod;
        int error = 0;
        if (tmRegisterObject(eCfgMgrTcpIp, &r, &error) != 0)
            result = -1;
    }
    return result;
}

int tcpMgrTmGetMethod(void *session, tmSessionObject_t *) { return session == nullptr ? (int)TM_E_NULL_SESSION : 0; }

int tcpMgrTmSetMethod(void *session, tmSessionObject_t *o)
{
    if (session == nullptr)
        return (int)TM_E_NULL_SESSION;
    TcpMgrSessionFlags flags = tcpMgrSessionFlags(session);
    if (flags.coldResetting)
        return 0;
    if (o == nullptr)
        return (int)TM_S_REJECTED;
    TcpMgrMetaParam *m = tcpMgrFindMeta(o->key);
    if (m == nullptr)
        return (int)TM_S_NO_ATTRIBUTE;
    // The value comes from outside: its index, length and contents are checked before any of
    // it is read.
    if (o->index >= m->getNumObjs())
        return (int)TM_S_REJECTED;
    if (!m->validLength(o->length))
        return (int)TM_S_LENGTH;
    if (o->length > 0 && (o->value == nullptr || !m->validRange(o->value, o->length)))
        return (int)TM_S_REJECTED;
    if (flags.postCommit)
        return 0;
    return tcpMgrTmSetBusinessRules(session, o);
}

int tcpMgrParamGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    TcpMgrParam *p = (TcpMgrParam *)context;
    if (p == nullptr)
        return (int)TM_E_NULL_SESSION;
    if (index >= p->getMeta()->getNumObjs())
        return (int)0xa0000010u;
    return (*p)[index]->tcpGet(buffer, length);
}

int tcpMgrParamSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    TcpMgrParam *p = (TcpMgrParam *)context;
    if (p == nullptr)
        return (int)TM_E_NULL_SESSION;
    if (index >= p->getMeta()->getNumObjs())
        return (int)0xa0000010u;
    if (key == mirlKeyTcpConfigPrecedence && index < TCP_PREC_LEVELS && value != nullptr && length == 4 &&
        wordOf(value, 4) == 0) {
        uint32_t entry = tcpMgrPrecTableInit[index];
        return (*p)[index]->tcpSet(&entry, 4);
    }
    return (*p)[index]->tcpSet(value, length);
}

int tcpMgrGetInitDataObjValue(uint32_t key, void *buffer, uint32_t size)
{
    TcpMgrMetaParam *m = tcpMgrFindMeta(key);
    if (m == nullptr)
        return (int)0x90000005u;
    uint32_t n = m->getKey() == mirlKeyTcpConfigSysName ? m->getMaxLength() : m->getLength();
    if (buffer == nullptr || size < n)
        return (int)0x900c0000u; // not a key: the short-buffer result
    memcpy(buffer, m->getInitValue(), n);
    return (int)n;
}

int tcpMgrParamsSelfTest(void)
{
    if (pTcpMgrParams == nullptr)
        return -1;
    uint8_t scratch[260];
    for (uint32_t i = 0; i < pTcpMgrParams->size(); i++) {
        TcpMgrParam *p = (*pTcpMgrParams)[i];
        for (uint32_t k = 0; k < p->getMeta()->getNumObjs(); k++)
            (*p)[k]->tcpGet(scratch, (*p)[k]->getCurrentLength());
    }
    return 0;
}

} // extern "C"
