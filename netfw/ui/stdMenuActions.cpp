// The standard menu's actions.
#include "stdMenuActions.h"

#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys30.h"
#include "dmKeys41.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "flexMenuBinderSupport.h"
#include "qvApi.h"
#include "qvPlatformData.h"

using qvTools::platformDataGet;
using qvTools::platformDataSet;

namespace {
constexpr uint32_t kYes = 1, kDisable = 1, kKeep = 0, kReset = 1;
}

int StdMESysTcpDhcpRelease::commit(void *transaction)
{
    if (value != kYes)
        return 0;
    return stdMenuWritten(platformDataSet(request_, transaction, mirlKeyTcpConfigDhcpCtrl));
}

void StdMESysKeyValue::attach(int, DM_LIST_ID direct, DM_LIST_ID)
{
    if (direct != nullptr)
        dmListAddUint32(direct, key, &value, 0);
}

int StdMESysKeyValue::commit(void *transaction) { return stdMenuWritten(platformDataSet(value, transaction, key)); }

StdMESysIpxFrameType::StdMESysIpxFrameType() : StdMESysKeyValue(cKeyNwCfgFrameType, 0) {}
StdMESysLinkSpeed::StdMESysLinkSpeed() : StdMESysKeyValue(mirlKeyInterfaceModeConfigured, 0) {}
StdMESysTcpDefaultIp::StdMESysTcpDefaultIp() : StdMESysKeyValue(mirlKeyTcpConfigDefaultIp, 1) {}

void StdMESysWebSecurityHTTPS::attach(int, DM_LIST_ID, DM_LIST_ID tcp)
{
    if (tcp != nullptr)
        dmListAddUint32(tcp, mirlKeyVoraWebSSLState, &raw, 0);
}

uint32_t StdMESysWebSecurityHTTPS::init()
{
    value = raw != 0 ? raw : 2;
    return value;
}

int StdMESysWebSecurityHTTPS::commit(void *transaction)
{
    if (raw == 0)
        return 0;
    return stdMenuWritten(platformDataSet(value, transaction, mirlKeyVoraWebSSLState));
}

void StdMESysSecurityRestoreDefaults::set(uint32_t v)
{
    value = v;
    if (session != nullptr)
        session->resetSecurity = v == kReset ? 1 : 0;
}

uint32_t StdMESysDisableIPSec::init()
{
    value = dmGetUint32Or(cKeyPmIpsecState, 0, 0) == 1 ? kKeep : kDisable;
    return value;
}

int StdMESysDisableIPSec::commit(void *transaction)
{
    uint32_t state = 0;
    if (value == kDisable && platformDataGet(state, transaction, cKeyPmIpsecState) >= 0 && state == 1) {
        int off = platformDataSet(0u, transaction, cKeyPmIpsecState);
        return stdMenuWritten(off != 0 ? off : platformDataSet(1u, transaction, cKeyPmModified));
    }
    return 1;
}

void StdMESysPrint::set(uint32_t v)
{
    value = v;
    qvDataSet(cKeyCfgPrintRequest, QV_DATA_UINT32, &v, (int)sizeof v);
}

StdMESysDHCPv6Policy::StdMESysDHCPv6Policy() : StdMESysData(dmGetUint32Or(cKeyDhcpv6Policy, 0, 0)) {}

void StdMESysDHCPv6Policy::set(uint32_t v)
{
    value = v;
    qvDataSet(cKeyDhcpv6Policy, QV_DATA_UINT32, &v, (int)sizeof v);
}

StdMESysManualIPV6::StdMESysManualIPV6() : StdMESysData(kDisable), pending(0)
{
    qvIPv6AddrInfo_t r;
    if (flexMenuManualRecord(r))
        value = r.state == 0 ? kDisable : kKeep;
}

void StdMESysManualIPV6::set(uint32_t v)
{
    value = v;
    qvIPv6AddrInfo_t r;
    pending = flexMenuManualRecord(r) && ((r.state == 1 && v == kDisable) || (r.state == 0 && v == kKeep));
}

int StdMESysManualIPV6::commit(void *transaction)
{
    qvIPv6AddrInfo_t r;
    if (!pending || !flexMenuManualRecord(r))
        return 0;
    pending = 0;
    r.state = value == kDisable ? 0 : 1;
    return stdMenuWritten(flexMenuWriteManualRecord(transaction, r));
}
