// Stand-in of the network access security's start entries: an IPsec manager that creates the
// keys of the service tables, finds IPsec disabled and posts the start-up semaphore.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "iosLib.h"
#include "netsecLib.h"
#include "pmKeys.h"
#include "standInSupport.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"

namespace {

int ipsecManager(int, int, int, int, int, int, int, int, int, int)
{
    semGive((SEM_ID)pmIpsecStartupSem);
    for (;;)
        taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

void *pmIpsecStartupSem;

int vantor_krbAppInit(void) { return 0; }
int vantor_krbAppActv(void) { return 0; }
int pmInitVantor(void)
{
    pmIpsecStartupSem = semCCreate(0, 0);
    if (pmIpsecStartupSem == nullptr)
        return -1;
    return pmCreateDmKeys();
}
int pmActvVantor(void) { return taskSpawn("tPmIpsec", 70, 0, 32768, ipsecManager, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }
int dot1xmgr_init(void)
{
    zvStandInKeyU(cKeyDot1xMgrPackage, 0);
    return zvStandInTask("dot1xmgr", 70, 16384);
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
int ipsecTestInit(void) { return 0; }

} // extern "C"

// No Kerberos agent: its settings add nothing to the FIPS check.
extern "C" int kerberosErrorCheck(int mask, void *) { return mask; }
