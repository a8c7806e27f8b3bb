// The network stack's routes (netLib.h): those of the attached device's namespace; without a
// device nothing changes.
#include "netDevInternal.h"
#include "netLib.h"

extern "C" {

int routeAdd(char *destination, char *gateway) { return netDevRouteChange(true, destination, gateway, false); }
int routeNetAdd(char *destination, char *gateway) { return netDevRouteChange(true, destination, gateway, true); }
int routeDelete(char *destination, char *gateway) { return netDevRouteChange(false, destination, gateway, false); }

} // extern "C"
