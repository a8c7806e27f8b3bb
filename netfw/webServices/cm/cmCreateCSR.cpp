// cm:CreateCSR: the subject of the request written into the CSR subject record, security
// request 2 posted, and the CSR text answered once the security task has finished it (at most
// 180 s on the card's clock).
#include <string.h>
#include <sys/select.h>

#include "cmInternal.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "qvApi.h"
#include "secCert.h"
#include "secCertItems.h"
#include "vslClock.h"

namespace {

time_t now()
{
    struct timespec t = {0, 0};
    vslClockGetTime(&t);
    return t.tv_sec;
}

// Waits until the security task reports 2 on the CSR progress key: true once it did. The
// report is watched as a change (the web server resets the key to 0 once it sees the 2).
bool awaitCsr(int events)
{
    time_t end = now() + kCmCsrWaitSeconds;
    for (;;) {
        if (dmGetUint32Or(mirlKeycmStatus, 0, 0) == 2)
            return true;
        time_t left = end - now();
        if (left <= 0)
            return false;
        fd_set reads;
        FD_ZERO(&reads);
        struct timeval second = {1, 0};
        if (events >= 0)
            FD_SET(events, &reads);
        if (qvSelect(events >= 0 ? events + 1 : 0, &reads, nullptr, nullptr, &second) > 0 && events >= 0 &&
            FD_ISSET(events, &reads)) {
            qvEvent_t change;
            memset(&change, 0, sizeof change);
            if (qvNgEventRead(events, &change) > 0 && change.key == mirlKeycmStatus && change.value == 2)
                return true;
        }
    }
}

void copyField(char *out, size_t size, const std::string *text)
{
    if (text != nullptr)
        snprintf(out, size, "%s", text->c_str());
}

} // namespace

// The CSR text as Base64 into out ("" when there is none): 0, or -1.
int createCSR(const SoapBody &request, std::string *out)
{
    SubjectNameRecord record;
    memset(&record, 0, sizeof record);
    if (dmGetStruct(mirlKeySSLNewCertSubjectName, &record, sizeof record, 0) < 0)
        return -1;
    copyField(record.commonName, sizeof record.commonName, request.text("CreateCSRData/CommonName"));
    copyField(record.organization, sizeof record.organization, request.text("CreateCSRData/OrgName"));
    copyField(record.organizationUnit, sizeof record.organizationUnit, request.text("CreateCSRData/OrgUnit"));
    copyField(record.locality, sizeof record.locality, request.text("CreateCSRData/CityLocality"));
    copyField(record.state, sizeof record.state, request.text("CreateCSRData/StateProvince"));
    copyField(record.country, sizeof record.country, request.text("CreateCSRData/CountryRegion"));
    if (dmValidateStruct(mirlKeySSLNewCertSubjectName, &record) < 0)
        return -1;
    int events = qvNgEventOpen();
    if (events >= 0 && qvNgEventRegister(events, mirlKeycmStatus) != 0) {
        qvNgEventClose(events);
        events = -1;
    }
    DM_LIST_ID list = nullptr;
    SecurityRequest code = {2, 0};
    int count = 0;
    bool posted = dmListCreate(&list) >= 0 &&
                  dmListAddStruct(list, mirlKeySSLNewCertSubjectName, &record, sizeof record, 0) >= 0 &&
                  dmListAddStruct(list, mirlKeySecurityRequest, &code, sizeof code, 0) >= 0 &&
                  dmListSet(list, &count) >= 0;
    if (list != nullptr)
        dmListDestroy(list);
    bool finished = posted && awaitCsr(events);
    if (events >= 0) {
        qvNgEventUnregister(events, mirlKeycmStatus);
        qvNgEventClose(events);
    }
    if (!finished)
        return -1;
    std::vector<unsigned char> csr;
    int length = secItemRead(mirlKeySSLCertificateRequest, kCmTextMax, &csr);
    out->clear();
    if (length > 0) {
        size_t text = strnlen((const char *)csr.data(), (size_t)length);
        *out = cmEncodeBase64(csr.data(), text);
    }
    return 0;
}

int cm__CreateCSR(struct soap *soap, const SoapBody &request)
{
    std::string csr;
    if (createCSR(request, &csr) != 0)
        return cmServerFaultHandle(soap, kCmService, kCmFailure);
    std::string reply = "<cm:CreateCSRResponse>";
    soapXmlElement(reply, "CSRData", cmEncodeBase64((const unsigned char *)csr.data(), csr.size()).c_str());
    reply += "</cm:CreateCSRResponse>";
    return soapReplyRaw(soap, reply.c_str());
}
