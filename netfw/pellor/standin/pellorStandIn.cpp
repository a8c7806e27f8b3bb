// Stand-in of the cloud connector's start entries, and of what the REST client needs of the
// cloud manager, the registration flow and the XMPP client.
#include <curl/curl.h>

#include "cloudComm.h"
#include "pellorLib.h"
#include "standInSupport.h"

extern "C" {

int wseInit(void) { return 0; }
int PellorMgrInit(void) { return 0; }
int wseActv(void) { return zvStandInTask("wspellor", 70, 131072); }
int PellorMgrActv(void) { return zvStandInTask("PelrMgr", 70, 20480); }
// Nothing of the cloud connector serves through the web server yet.
int wseEwsFsRegister(void) { return 0; }
int PellorQdmInit(void) { return 0; }
// The connector never registers here, so its Print-URI notifier is never installed.
void (*PellorMgrPrintURINotifyCallbackPtr)(const char *documentUri) = nullptr;

} // extern "C"

// ---- what the REST client needs of the cloud manager, the registration flow and XMPP

extern "C" {

// The manager's transfer options: its time-outs (no progress or cancel callback yet).
int PellorSetCurlOpt(void *curl, void *)
{
    CURLcode rc = curl_easy_setopt((CURL *)curl, CURLOPT_CONNECTTIMEOUT, 50L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt((CURL *)curl, CURLOPT_TIMEOUT, 120L);
    return (int)rc;
}

// Nothing is registered here, so there is nothing to deregister.
int PellorMgrDeRegisterWithCloud(void) { return 0; }

} // extern "C"
