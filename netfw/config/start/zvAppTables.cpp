// The module initialise and activate tables that the start task runs back to back.
#include "zvStartup.h"
#include "brLib.h"
#include "discoveryLib.h"
#include "ippLib.h"
#include "netcfgLib.h"
#include "netsecLib.h"
#include "nls.h"
#include "pellorLib.h"
#include "printLib.h"
#include "securityLib.h"
#include "snmpLib.h"
#include "pmlStatus.h"
#include "tmLib.h"
#include "uiLib.h"
#include "vslPeriph.h"
#include "webServicesLib.h"
#include "xip2Lib.h"

extern "C" {

// clang-format off
ZvAppEntry zvInitializeAppTable[29] = {
    vantor_dhcpv6Init,     vantorAclInit,          syslogInit,
    vantor_dhcpv4Init,     vantor_dataobjattrlibinit, vantor_p9100init,
    lpd_init_vantor,       vantor_ftpPrintInit,    tcpStat_init,
    vantor_slpinit,        vantor_winsinit,        vantor_mdnsinit,
    vantor_pruiInit,       vantor_pageInit,        telnetShell_init,
    vantor_wsUtilInit,     wsdInit,                vantor_llmnr_init,
    zv_bootp_init,         vantor_ixaInit,         vantor_cmInit,
    wstransfer_init_vantor, wseventing_init_vantor, vantor_wsprintInit,
    vantor_dispatcherInit, vantorJobSubInit,       wseInit,
    PellorMgrInit,         nullptr,
};
// clang-format on

// clang-format off
ZvAppEntry zvActivateAppTable[58] = {
    nlsInit,                    init_build_info,            ws_status_init,
    vantor_ipv6MgrActv,         AppPjlStart,                vantorAclActv,
    syslogActv,                 AppIppStart,                xip2TaskStart,
    CTM,                        initSslProxy,               vantorSecUtilsActv,
    vantor_tcpMgrActv,          vantorSysMgrActv,           vantor_tmActv,
    vantor_dataobjattrlibactv,  vantor_p9100actv,           lpd_activate_vantor,
    vantor_ftpPrintActv,        AppDdnsStart,               vantor_slpactv,
    vantor_winsactv,            vantor_mdnsactv,            vantor_pageActv,
    menuInit,                   telnetShell_activate,       resolverCfgInit,
    vantor_wsUtilActv,          wsdActv,                    vantor_llmnr_actv,
    cfgPrintMgrAppInit,         diagAppStartUp,             dot1xmgr_init,
    dot1x_init,                 dot1x_md5_init,             dot1x_tls_init,
    dot1x_peap_init,            dot1x_leap_init,            dot1x_rc4_init,
    dot1x_rsnkey_init,          dot1x_wpa2_init,            dot1x_test_init,
    xmlfInit,                   xdmLibInit,                 vantor_ixaActv,
    vantor_cmActv,              ipsecTestInit,              wstransfer_activate_vantor,
    wseventing_activate_vantor, vantor_wsprintActv,         vantor_dispatcherActv,
    jobSubTestInit,             vantorJobSubActv,           wseActv,
    PellorMgrActv,              xmpp_start,                 br_startup,
    nullptr,
};
// clang-format on

int zvRunAppTable(ZvAppEntry *table)
{
    int result = table[0]();
    for (ZvAppEntry *entry = table + 1; *entry != nullptr; entry++)
        result = (*entry)();
    return result;
}

} // extern "C"
