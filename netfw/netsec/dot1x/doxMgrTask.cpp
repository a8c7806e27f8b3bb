// The "dot1xmgr" task: the setting keys, the registration with the transaction manager, the
// port entry, and the change records that move the manager's states.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys43.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "dot1xTls.h"
#include "iosLib.h"
#include "lmLib.h"
#include "netLib.h"
#include "netcfgBase.h"
#include "nmLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "vslTaskLib.h"

namespace {

const uint32_t kWireless = 12;
const uint32_t kLinkHeld = 9;
const int kTextSize = 130;

LmSource g_log = {0x60004000u, 0x6c000000u, __FILE__, 0};
uint32_t g_package;

int control(uint32_t request)
{
    NetIfValueRequest r;
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", domPort()->interfaceName);
    return ioctl(domPort()->controlSocket, (int)request, (int)(intptr_t)&r) == 0 ? 0 : -1;
}

int get(uint32_t key, uint32_t *value) { return dmGetUint32(key, value, 0) < 0 ? -1 : 0; }
int set(uint32_t key, uint32_t value) { return dmSetUint32(key, value, 0) < 0 ? -1 : 0; }

void warning(int post)
{
    if (post)
        statusWarn(cKeyFpWarningCode, DOM_WARNING, 0);
    else
        statusClear(cKeyFpWarningCode, DOM_WARNING, 0);
}

const DomOps kOps = {control, get, set, warning};

uint32_t word(uint32_t key)
{
    uint32_t v = 0;
    return dmGetUint32(key, &v, 0) < 0 ? 0 : v;
}

// The host name as the identity, when it is not empty.
void copyHostName()
{
    char name[kTextSize] = "";
    if (dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0) >= 0 && name[0] != '\0')
        dmSetString(mirlKeyTmDot1xMD5Identity, name, 0);
}

void initParams()
{
    Dot1xMgrPort *p = domPort();
    p->reserved = 0;
    p->state = Dot1xMgrIdle;
    char identity[kTextSize] = "";
    if (dmGetString(mirlKeyTmDot1xMD5Identity, identity, sizeof identity, 0) >= 0 && identity[0] == '\0')
        copyHostName();
    p->controlSocket = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (p->controlSocket < 0)
        lmcReport(&g_log, 8, __LINE__, "control socket not opened");
    char device[9] = "";
    dmGetString(cKeyFpDeviceName, device, sizeof device, 0);
    snprintf(p->interfaceName, sizeof p->interfaceName, "%s%u", device, (unsigned)word(cKeyFpUnitNumber));
    if (device[0] == '\0')
        lmcReport(&g_log, 8, __LINE__, "no interface name");
}

void waitForSupplicant()
{
    const int second = sysClkRateGet();
    for (int waited = 0;; ++waited) {
        uint32_t up = 0;
        if (dmGetUint32(cKeyDot1xSuppPackage, &up, 0) < 0 || up == 1)
            return;
        if (waited > 0 && waited % 60 == 0)
            lmcReport(&g_log, 8, __LINE__, "waiting for the supplicant");
        taskDelay(second);
    }
}

bool tlsMethod(uint32_t method, bool withLeap) { return method == 13 || method == 25 || (withLeap && method == 17); }

void changeRecord(const NmRecord &r)
{
    bool portOn = word(cKeyDot1xSuppPortEnabled) == 1;
    uint32_t method = word(cKeyDot1xSuppEapMethod);
    switch (r.key) {
    case cKeyFpMacState: dom_handleEvent(dom_fpState(r.value)); break;
    case mirlKeyTcpConfigSysName:
        if (!portOn)
            copyHostName();
        break;
    case cKeyDot1xSuppStatus: dom_handleEvent(dom_dot1xStatus(r.value)); break;
    case cKeyDot1xSuppInProgress: dom_handleEvent(dom_dot1xAuthenProgress(r.value)); break;
    case cKeyDot1xMgrEnabled:
    case mirlKeyTmDot1xServerAuthentication:
    case mirlKeyTmDot1xMD5Identity:
    case mirlKeyTmDot1xMD5Secret:
    case mirlKeyTcpConfigDot1xRecord: dom_handleEvent(DOM_RESTART); break;
    case mirlKeyTLSTrustedCACertificate:
        if (portOn && tlsMethod(method, false))
            dom_handleEvent(DOM_RESTART);
        break;
    case mirlKeySSLCertificate:
        if (portOn && method == 13)
            dom_handleEvent(DOM_RESTART);
        break;
    case mirlKeySSLProtocolType:
    case mirlKeyFipsModeStatus:
        if (!portOn || !tlsMethod(method, true))
            break;
        if (method == 13)
            freeTLSSSLContext();
        else if (method == 25)
            freePeapSSLContext();
        dom_handleEvent(DOM_RESTART);
        break;
    case cKeyDot1xFailSafeState: dom_handleEvent(dom_failSafeState(r.value)); break;
    case cKeyDot1xMgrFailSafe: dom_handleEvent(DOM_FAIL_SAFE_CHANGED); break;
    default: break;
    }
}

} // namespace

extern "C" {

int dom_main(int, int, int, int, int, int, int, int, int, int)
{
    domSetOps(&kOps);
    if (dom_createDot1xKeys() != 0)
        return -1;
    registerDot1xDataObjectsWithTM();
    if (word(cKeyFpNetworkType) == kWireless)
        return 0;
    initParams();
    waitForSupplicant();
    dmSetUint32(cKeyDot1xMgrPackage, 1, 0);
    int nm = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nm < 0) {
        lmcReport(&g_log, 8, __LINE__, "/dev/nm not opened");
        return -1;
    }
    const uint32_t filters[] = {cKeyFpMacState,
                                mirlKeyTcpConfigSysName,
                                cKeyDot1xSuppStatus,
                                cKeyDot1xSuppInProgress,
                                mirlKeyTmDot1xMD5Identity,
                                mirlKeyTmDot1xMD5Secret,
                                mirlKeyTcpConfigDot1xRecord,
                                mirlKeyTLSTrustedCACertificate,
                                mirlKeySSLCertificate,
                                mirlKeySSLProtocolType,
                                mirlKeyFipsModeStatus,
                                cKeyDot1xMgrEnabled,
                                cKeyDot1xFailSafeState,
                                cKeyDot1xMgrFailSafe,
                                mirlKeyTmDot1xServerAuthentication};
    for (uint32_t f : filters)
        if (nmAddFilter(nm, f) != 0)
            lmcReport(&g_log, 8, __LINE__, "no change records of 0x%x", (unsigned)f);
    if (word(cKeyFpMacState) == kLinkHeld)
        dom_handleEvent(dom_fpState(kLinkHeld));
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(nm, &set);
        NmRecord r;
        if (select(nm + 1, &set, nullptr, nullptr, nullptr) <= 0 || read(nm, (char *)&r, sizeof r) != (int)sizeof r) {
            taskDelay(1);
            continue;
        }
        changeRecord(r);
        if (r.key == cKeyFpMacState)
            taskDelay(0);
    }
}

int dot1xmgr_init(void)
{
    if (dmCreateUint32(cKeyDot1xMgrPackage, dmGetDefault, dmSetDefault, nullptr, 0, &g_package, 1) < 0)
        return -1;
    return taskSpawn("dot1xmgr", 70, 0, 16384, dom_main, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

} // extern "C"
