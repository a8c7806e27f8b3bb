// Stand-in of the web services' and device management's start entries.
#include <stdio.h>

#include "standInSupport.h"
#include "webServicesLib.h"
#include "dmKeys59.h"
#include "dmKeys5A.h"

extern "C" {

int vantor_ixaInit(void) { return 0; }
int vantor_cmInit(void)
{
    printf("calling vantor_cmInit \n");
    printf("vantor_cmInit Successful \n");
    return 0;
}
int wstransfer_init_vantor(void)
{
    zvStandInKeyU(cKeyWstRequestMailbox, 0);
    return zvStandInKeyS(cKeyWstBktUrl, "/qv/xdm/netvora/wst.qvs", 32);
}
int jobSubTestInit(void) { return 0; }
int vantor_ixaActv(void) { return zvStandInTask("mirlIXAService", 70, 12288); }
int vantor_cmActv(void) { return zvStandInTask("mirlcmService", 70, 30720); }
int wstransfer_activate_vantor(void) { return zvStandInTask("tWSTransfer", 70, 16384); }

} // extern "C"
