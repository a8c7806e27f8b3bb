// Until the TCP/IP manager is built: its classification of configurators and its default
// precedence table, which the attribute library uses. The manager's own definitions replace
// these.
#include "tmLib.h"

extern "C" {

__attribute__((weak)) extern const uint32_t tcpMgrPrecTableInit[TCP_PREC_LEVELS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};

__attribute__((weak)) int manualConfiged(eSessionConfigurator c)
{
    switch (c) {
    case eCfgTelnet:
    case eCfgWeb:
    case eCfgPanelMenu:
    case eCfgSnmp:
    case eCfgPrintApp:
    case eCfgUser:
    case eCfgArpPing:
    case eCfgDeviceMgmt:
        return 1;
    default:
        return 0;
    }
}

__attribute__((weak)) int autoConfiged(eSessionConfigurator c)
{
    return c == eCfgBootp || c == eCfgDhcp || c == eCfgRarp || c == eCfgAutoIp ? 1 : 0;
}

}  // extern "C"
