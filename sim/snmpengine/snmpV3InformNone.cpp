// The engine without its tasks (the host build of the message processor) sends no informs:
// no answer is ever one of its own.
#include "snmpV3Internal.h"

bool v3InformFind(int32_t, const uint8_t *, V3InformPeer *) { return false; }
void v3InformDiscovered(int, const uint8_t *, uint32_t, uint32_t, uint32_t) {}
bool v3InformClock(int, uint32_t, uint32_t) { return false; }
void v3InformAcknowledged(int) {}
void v3InformResendForTime(int) {}
