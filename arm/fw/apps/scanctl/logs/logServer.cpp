// The log server LOGS.
#include "appEventLog.h"
#include "threadSupport.h"

#include <unistd.h>

void* cpbLogServer(void*) {
  tsdAllocate();
  cpbsSetThreadName("LOGS");
  for (;;) pause();
}
