// The web bridge of the security event log: events the printer posts to "/event_log.htm".
#include "securityEventLog.h"
#include "securityLib.h"

extern "C" int securityLogInit(void) { return 0; }
