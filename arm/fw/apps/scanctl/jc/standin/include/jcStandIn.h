// The job-control stand-in: the queues, an idle ICLIP that answers the start-up handshake
// without a socket, and a jcProcessRequest that gives back everything.
#pragma once

#include "jobControl.h"

// The type the idle ICLIP announces itself with (THREAD_READY unless a test says otherwise).
void jcStandInSetIclipReadyType(uint32_t type);
// How many messages jcProcessRequest has given back.
int jcStandInProcessed();
