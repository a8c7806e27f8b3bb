// Stand-in of the web services' and device management's start entries.
#include <stdio.h>
#include <string.h>

#include "netsecLib.h"
#include "standInSupport.h"
#include "webServicesLib.h"
#include "dmKeys58.h"
#include "dmKeys59.h"
#include "dmKeys5A.h"

extern "C" {

int wsCpUtilsTaskInit(void)
{
    zvStandInTask("wsCpUtils", 70, 20000);
    return 0;
}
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
int vantor_wsprintInit(void) { return 0; }
int vantorJobSubInit(void)
{
    int rc = 0;
    for (uint32_t key = cKeyJobSubFirstRequest; key <= cKeyJobSubAbortJobRequest; key++)
        rc = zvStandInKeyU(key, 0);
    return rc;
}
int xmlfInit(void) { return 0; }
int xdmLibInit(void) { return 0; }
int jobSubTestInit(void) { return 0; }
int vantor_ixaActv(void) { return zvStandInTask("mirlIXAService", 70, 12288); }
int vantor_cmActv(void) { return zvStandInTask("mirlcmService", 70, 30720); }
int wstransfer_activate_vantor(void) { return zvStandInTask("tWSTransfer", 70, 16384); }
int vantor_wsprintActv(void)
{
    zvStandInTask("mirlWSPrintApp", 70, 32768);
    zvStandInTask("mirlWSPrintService", 70, 32768);
    zvStandInTask("tPrntStat", 70, 16384);
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetService(&service, 1, "Web Services Print", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 5226, 5226, 2, 4, 0x13);
    int client = pmRegisterService(&service);
    pmSetService(&service, 0, "Web Services Print", 6, PM_RANGE_ANY, 0, 0, PM_RANGE_SINGLE, 3910, 3910, 2, 4, 0x13);
    int server = pmRegisterService(&service);
    return client < 0 || server < 0 ? -1 : 0;
}
int vantorJobSubActv(void) { return zvStandInTask("tJobSub", 70, 10000); }

} // extern "C"

// No certificate-management service: the answer holds no result, so the chain counts as invalid.
extern "C" int putPkcsCertRequest(const char *, void *) { return (int)0x80000000u; }
