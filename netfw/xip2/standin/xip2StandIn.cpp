// Stand-in of the socket offload's start entry: its task, and the two socket-offload levels
// that the service table reads (the printer's 0 until it reports one, the card's 1280).
#include "dmKeys34.h"
#include "standInSupport.h"
#include "xip2Lib.h"

extern "C" int xip2TaskStart(void)
{
    zvStandInKeyU(mirlKeyXip2PrinterLevel, 0);
    zvStandInKeyU(mirlKeyXip2CardLevel, 1280);
    return zvStandInTask("tXip2Task", 70, 8000);
}
