// The web server's proxy exception list on an HTTP transfer of the IPP server.
#include <curl/curl.h>
#include <string.h>

#include "dmKeys30.h"
#include "ippUtil.h"
#include "qvApi.h"

namespace {

// The web server's hosts that bypass the proxy (mirlKeyVoraWebProxyExceptionList) are separated by ";".
const int kExceptionListSize = 256;

} // namespace

void setProxyExceptionList(void *curlHandle)
{
    if (curlHandle == nullptr)
        return;
    char list[kExceptionListSize];
    memset(list, 0, sizeof list);
    int n = qvDataGet(mirlKeyVoraWebProxyExceptionList, QV_DATA_STRING, list, sizeof list);
    if (n < 0 || list[0] == '\0')
        return;
    for (char *p = list; *p != '\0'; p++)
        if (*p == ';')
            *p = ',';
    curl_easy_setopt((CURL *)curlHandle, CURLOPT_NOPROXY, list);
}
