// The log module's stand-in keeps every event it is given, for tests; its LOGS thread names
// itself and idles.
#pragma once

#include "appEventLog.h"

#include <vector>

std::vector<CpbAppEvent> appEventsKept();  // oldest first, at most kAppEventRing
void appEventsForget();
