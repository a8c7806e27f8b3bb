// The memory statistics objects of the system group (vslMemLib.h): read through the heap's
// statistics routines, refusing sets.
#include "dmLib.h"
#include "vslMemLib.h"

extern "C" int createSuMemObjects(void)
{
    int rc = 0;
    rc |= dmCreateUint32(SU_KEY_HW_SYS_MEM, getSuHWSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(SU_KEY_CUR_SYS_MEM, getSuCurSysMem, nullptr, nullptr, 0, nullptr, 1);
    rc |= dmCreateUint32(SU_KEY_FREE_SYS_MEM, getSuFreeSysMem, nullptr, nullptr, 0, nullptr, 1);
    return rc == 0 ? 0 : -1;
}
