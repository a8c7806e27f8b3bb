// The memory statistics objects of the system group (vslMemLib.h): read through the heap's
// statistics routines, refusing sets.
#include "dmLib.h"
#include "vslMemLib.h"
#include "dmKeys09.h"

extern "C" int createSuMemObjects(void)
{
    int rc = 0;
    rc |= dmCreateUint32(cKeySuHWSysMem, getSuHWSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(cKeySuCurSysMem, getSuCurSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(cKeySuFreeSysMem, getSuFreeSysMem, nullptr, nullptr, 0, nullptr, 1);
    return rc == 0 ? 0 : -1;
}
