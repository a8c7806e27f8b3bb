// cm:Update: a new self-signed identity certificate with the given validity dates (security
// request 1).
#include <string.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "secCert.h"

// 0, or -1.
int createSelfSignedCert(const SoapBody &request)
{
    // Only the exact texts "true" and "1" give 1; "TRUE" gives 0.
    if (dmSetUint32(mirlKeySSLCanExportPrivateKey, cmBoolean(request.value("UpdateCertData/ExportPrivateKey")) ? 1 : 0,
                    0) < 0)
        return -1;
    // Room for 20 characters and the terminator, as in "2024-05-06T07:08:09Z"; longer text is cut.
    char start[21], end[21];
    snprintf(start, sizeof start, "%s", request.value("UpdateCertData/ValidityPeriod/startDate"));
    snprintf(end, sizeof end, "%s", request.value("UpdateCertData/ValidityPeriod/endDate"));
    DM_LIST_ID list = nullptr;
    SecurityRequest code = {1, 0};
    int count = 0;
    // The first failure stops the chain, so dates and request code reach dmListSet together or not
    // at all.
    bool posted = dmListCreate(&list) >= 0 &&
                  dmListAddString(list, mirlKeySSLNewStartDate, start, (uint32_t)strlen(start) + 1, 0) >= 0 &&
                  dmListAddString(list, mirlKeySSLNewEndDate, end, (uint32_t)strlen(end) + 1, 0) >= 0 &&
                  dmListAddStruct(list, mirlKeySecurityRequest, &code, sizeof code, 0) >= 0 &&
                  dmListSet(list, &count) >= 0;
    // The list is still null when its creation failed.
    if (list != nullptr)
        dmListDestroy(list);
    return posted ? 0 : -1;
}

int cm__Update(struct soap *soap, const SoapBody &request)
{
    if (createSelfSignedCert(request) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    // Called only once the request is posted; "Success" reports that posting, as no result of the
    // certificate's creation is read here.
    cmAppCertificateChanged();
    return cmReplyResult(soap, "Update", "Success");
}
