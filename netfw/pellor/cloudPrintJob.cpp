// CloudComm::printJob: a document fetched from a URL straight into the card's raw print port.
#include <string.h>

#include "cloudComm.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "xmppInternal.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("cloudTest");
constexpr uint16_t kRawPrintPort = 9100;

// The scheme and host of an URL ("https://host[:port]"), up to its path.
size_t originLength(const char *url)
{
    const char *host = strstr(url, "://");
    if (host == nullptr)
        return 0;
    return (size_t)(host + 3 - url) + strcspn(host + 3, "/?#");
}

} // namespace

CloudReturnEnum CloudComm::printJob(const char *url)
{
    if (url == nullptr || url[0] == 0)
        return eProgrammingError;
    CloudPrinterData cpd(owner_, &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper,
                         getUseDevCredentials());
    curl_slist *headers = nullptr;
    if (setOffRampHttpHdrs(&cpd, &headers) == nullptr)
        return eOutOfMemory;
    // The stack's credential goes only to the stack's own host, and only over TLS.
    pellorMutexLock(&offRampMutex);
    const char *stack = record_ != nullptr && record_->registrationUrl != nullptr ? record_->registrationUrl : "";
    size_t origin = originLength(url);
    bool toStack = strncmp(url, "https://", 8) == 0 && origin > 8 && origin == originLength(stack) &&
                   strncmp(url, stack, origin) == 0;
    pellorMutexUnlock(&offRampMutex);
    CloudReturnEnum rc = toStack ? setOffRampBasicAuth(&cpd) : eSuccess;
    if (rc != eSuccess) {
        curl_slist_free_all(headers);
        return rc;
    }
    int socket = IO_CreateConnectionSocket(nullptr, "127.0.0.1", kRawPrintPort);
    if (socket < 0) {
        // An error entry: a fatal one would stop the console's task.
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "[%s:%d] : Fatal Error Encountered", "cloudTest", __LINE__);
        curl_slist_free_all(headers);
        setBasicAuthOff();
        return eConnectionFailure;
    }
    setPrintJobSocket(&socket, true);
    int status = 0;
    unsigned char *unused = nullptr; // stays null: the body goes to the socket
    int unusedLength = 0;
    CURLcode code = GET(url, &unused, &unusedLength, &headers, &cpd, &status);
    setPrintJobSocket(nullptr);
    qvBSDClose(socket);
    curl_slist_free_all(headers);
    setBasicAuthOff();
    return mapCurlCode(code);
}
