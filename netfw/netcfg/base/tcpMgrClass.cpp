// The TCP/IP manager's classification of configurators and the configurator precedence table.
#include "dmLib.h"
#include "netcfgBase.h"
#include "dmKeys01.h"

namespace {

// The configurator bits of a session word: mode bits 1 and 2 and flag bit 30 left out.
uint32_t configuratorOf(eSessionConfigurator word) { return word & 0xbffffff9u; }

} // namespace

extern "C" {

extern const uint32_t tcpMgrPrecTableInit[TCP_PREC_LEVELS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};

int manualConfiged(eSessionConfigurator word)
{
    switch (configuratorOf(word)) {
    case 0x200:
    case eCfgWeb:
    case eCfgPanelMenu:
    case eCfgSnmp:
    case 0x4000:
    case eCfgUser:
    case 0x10000:
    case eCfgDeviceMgmt: return 1;
    default: return 0;
    }
}

int autoConfiged(eSessionConfigurator word)
{
    uint32_t c = configuratorOf(word);
    return c == eCfgBootp || c == eCfgDhcp || c == eCfgRarp || c == eCfgAutoIp ? 1 : 0;
}

int tcpMgrIsConfiguratorHigherPrecedence(uint32_t a, uint32_t b)
{
    for (uint32_t i = 0; i < TCP_PREC_LEVELS; i++) {
        uint32_t mask = 0;
        if (dmGetUint32(mirlKeyTcpConfigPrecedence, &mask, i) < 0)
            continue;
        if ((mask & a) != 0)
            return 1;
        if ((mask & b) != 0)
            return 0;
    }
    return 1;
}

} // extern "C"
