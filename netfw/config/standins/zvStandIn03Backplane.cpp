// Stand-in of the backplane link's start entries: the data store's objects, the EIO
// transport started for real, and the backplane reported ready at once.
#include "dmLib.h"
#include "eio.h"
#include "vslPending.h"
#include "zvStandIn.h"
#include "zvStartup.h"

extern "C" {

ZV_STAND_IN int vudeInit(void) { return 0; }

ZV_STAND_IN int BpInit(void)
{
    zvStandInKeyU(cKeyBpState, 2);
    zvStandInKeyU(cKeyBpPeriphClassType, 0);
    zvStandInKeyU(0x080B0001u, 0);
    zvStandInKeyU(0x080B0023u, 0);
    zvStandInKeyU(0x080B005Eu, 0);
    zvStandInKeyU(0x080B0024u, 0);
    zvStandInKeyU(0x080B0068u, 0);
    zvStandInKeyU(0x080B003Cu, 0);
    zvStandInKeyS(0x180B001Au, "", 1025);
    if (eioInit(0) == 0 && DmaMgrPtr != nullptr)
        DmaMgrPtr->dmaInitHw();
    zvStandInTask("mirlprui", 51, 8192);
    // The IIO manager has registered its channels.
    return dmSetUint32(cKeyBpState, 4, 0) < 0 ? -1 : 0;
}

}  // extern "C"
