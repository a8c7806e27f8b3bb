// Stand-in of the security services' start entries.
#include "dmLib.h"
#include "zvStandIn.h"
#include "zvStartup.h"

namespace {
bool g_syslogDone;
} // namespace

extern "C" {

ZV_STAND_IN int vantorSecUtilsInit(void) { return 0; }
ZV_STAND_IN int syslogInit(void)
{
    if (g_syslogDone)
        return 0;
    g_syslogDone = true;
    return zvStandInService("Syslog", 1, 514, 17, 0x1);
}
ZV_STAND_IN int syslogActv(void)
{
    uint32_t tcp = 0;
    if (dmGetUint32(cKeySuTCPState, &tcp, 0) >= 0 && tcp != 0)
        return zvStandInTask("tSyslog", 70, 14000);
    return 0;
}
ZV_STAND_IN int initSslProxy(void)
{
    zvStandInTask("tRteVal", 70, 16384);
    return zvStandInTask("tSslProx", 70, 56384);
}
ZV_STAND_IN int vantorSecUtilsActv(void) { return zvStandInTask("tSecUtils", 70, 12288); }
ZV_STAND_IN int initSecStorage(void)
{
    if (zvStandInKeyU(0x08430026u, 0x20000) != 0)
        return -1;
    return zvStandInKeyU(0x08430027u, 0x10000) != 0 ? -1 : 0;
}

} // extern "C"

// No syslog client is built: no audit message is queued.
ZV_STAND_IN int TcpSyslog::tcpSyslogFormat(int, ...) { return -1; }
