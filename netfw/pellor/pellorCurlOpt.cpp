// The cloud manager's options of every cloud transfer and of the IPP server's Print-URI fetch:
// progress with the cancel command, the trust anchors' hook path and the time-outs.
#include <curl/curl.h>

#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorLib.h"
#include "pellorLog.h"
#include "pellorMgr.h"

namespace {
constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorIface_arch");
// The transfer time-out where the network idle time-out cannot be read.
constexpr uint32_t kDefaultTransferSeconds = 120;
} // namespace

// A running transfer ends (aborted) while the command key holds "cancel".
int PellorCancelCallback(void *, double, double, double, double)
{
    return dmGetUint32Or(cKeyPellorMgrCommand, 0, 0) == PellorCmd::Cancel ? 1 : 0;
}

namespace {
int progress(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return PellorCancelCallback(context, 0, 0, 0, 0);
}

CURLcode checked(CURLcode rc, int line)
{
    if (rc != CURLE_OK)
        // An error entry: a fatal one would stop the task of the transfer (IPP, web server).
        lmcReport(&kLog, LM_LEVEL_ERROR, line, "[%s:%d] : Fatal Error Encountered", "PellorIface_arch", line);
    return rc;
}
} // namespace

int PellorSetCurlOpt(void *handle, void *)
{
    CURL *curl = (CURL *)handle;
    long seconds = (long)dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, kDefaultTransferSeconds, 0);
    CURLcode rc = checked(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress), __LINE__);
    rc = checked(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L), __LINE__);
    rc = checked(curl_easy_setopt(curl, CURLOPT_CAPATH, "fakepath"), __LINE__);
    rc = checked(curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds), __LINE__);
    rc = checked(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 50L), __LINE__);
    return (int)rc;
}
