// Stand-in of the network configuration's parts not built yet: the administrator password's
// object and the TCP/IP manager's configuration state.
#include "dmKeys01.h"
#include "netcfgLib.h"
#include "standInSupport.h"

extern "C" {

// Made with the access list, as the consoles and pages that check the password expect it.
int zvStandInAdminPasswordKey(void) { return zvStandInKeyS(mirlKeyTcpConfigPasswdAdmin, "", 17); }

// The TCP/IP manager's configuration state is not kept yet: never automatic, read-only or by
// DHCP.
int tcpMgrIsAutoConfigured(void) { return 0; }
int tcpMgrIsManualReadOnly(void) { return 0; }
int tcpMgrIsDhcpConfigured(void) { return 0; }

} // extern "C"
