// Stand-in of the network access security's start entries: the IPsec key provider (nothing
// announced); an 802.1X manager that, with 802.1X off, opens the wired port whenever its link comes up.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dmLib.h"
#include "endLib.h"
#include "iosLib.h"
#include "nmLib.h"
#include "selectLib.h"
#include "netsecLib.h"
#include "pmKeys.h"
#include "standInSupport.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"

namespace {

// Port states of the Ethernet driver: link up with the port held, and open.
const uint32_t kPortHeld = 9;
const uint32_t kPortCheck = 0xC00469A2u;

void portCheck()
{
    END_OBJ *end = endFindByName("umac", 0);
    if (end != nullptr)
        end->pFuncTable->ioctl(end, (int)kPortCheck, nullptr);
}

// With 802.1X off the held port is opened at once: the driver's port check finds the link up.
int dot1xManager(int, int, int, int, int, int, int, int, int, int)
{
    int fd = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (fd < 0 || nmAddFilter(fd, cKeyFpMacState) != 0)
        return -1;
    uint32_t now = 0; // a link that came up before the manager started
    if (dmGetUint32(cKeyFpMacState, &now, 0) >= 0 && now == kPortHeld)
        portCheck();
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        NmRecord r;
        if (select(fd + 1, &set, nullptr, nullptr, nullptr) <= 0 || read(fd, (char *)&r, sizeof r) != (int)sizeof r) {
            taskDelay(1);
            continue;
        }
        if (r.key != cKeyFpMacState || r.value != kPortHeld)
            continue;
        portCheck();
    }
}

} // namespace

extern "C" {

// The key provider is not built: no keys are announced to the toolkit.
int pmEkUpdateCertAndKeys(void) { return 0; }
int dot1xmgr_init(void)
{
    zvStandInKeyU(cKeyDot1xMgrPackage, 0);
    return taskSpawn("dot1xmgr", 70, 0, 16384, dot1xManager, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int dot1x_init(void)
{
    zvStandInKeyU(cKeyDot1xSuppPackage, 0);
    return zvStandInTask("dot1x", 70, 16384);
}
int dot1x_md5_init(void) { return 0; }
int dot1x_tls_init(void) { return 0; }
int dot1x_peap_init(void)
{
    printf("dot1x_peap_init entered\n");
    return 0;
}
int dot1x_leap_init(void) { return 0; }
int dot1x_rc4_init(void) { return 0; }
int dot1x_rsnkey_init(void) { return 0; }
int dot1x_wpa2_init(void) { return 0; }
int dot1x_test_init(void) { return 0; }

// No supplicant log: the 802.1X log is empty (the SA tables are the IPsec manager's).
int doxLogPrintInit(char **lines)
{
    if (lines != nullptr)
        *lines = nullptr;
    return -1;
}
void doxLogPrintFreeData(char *) {}

} // extern "C"
