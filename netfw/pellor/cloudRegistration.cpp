// The cloud REST client's registration: the registration POST with its answers (redirects,
// 503 waits, refusals), the stored printer configuration, and the first tunnel.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "cloudComm.h"
#include "offRampServer.h"
#include "iosLib.h"
#include "pellorAdapters.h"
#include "pellorKeys.h"
#include "pellorLog.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

// The POST loop's bounds: a service that keeps redirecting or asking to wait fails.
constexpr int kMaxRounds = 10;
constexpr long kMaxWaitSeconds = 900;

} // namespace

CURLcode CloudComm::setupCloudRegistration(CloudRegistrationState mode, CloudPrinterData *cpd, char **body,
                                           int *bodyLen, curl_slist **hdrs)
{
    if (body == nullptr || bodyLen == nullptr || cpd == nullptr || hdrs == nullptr)
        return CURLE_BAD_FUNCTION_ARGUMENT;
    *body = nullptr;
    *bodyLen = 0;
    clearHttpResult();
    if (setOffRampHttpHdrs(cpd, hdrs) == nullptr)
        return CURLE_OUT_OF_MEMORY;
    char *domain = cpd->getRegistrationDomain();
    char *key = cpd->getRegistrationKey();
    char *user = domain != nullptr ? cpd->getRegistrationUserName(domain) : nullptr;
    if (user == nullptr || key == nullptr)
        return (CURLcode)27;
    if (setBasicAuth(user, key) != eSuccess)
        return CURLE_BAD_FUNCTION_ARGUMENT;
    char *id = nullptr;
    if (mode == eCloudReRegistering && getPrinterID(cpd, &id) != 0)
        id = nullptr;
    pellorMutexLock(&offRampMutex);
    char *version = cpd->strDup(record_->schemaVersion);
    pellorMutexUnlock(&offRampMutex);
    char *doc = version != nullptr ? cpd->getPrinterIdentification(domain, version, id) : nullptr;
    if (doc == nullptr)
        return (CURLcode)27;
    *body = doc;
    *bodyLen = (int)strlen(doc);
    return CURLE_OK;
}

CloudReturnEnum CloudComm::newCloudRegistration(CloudRegistrationState mode)
{
    if (record_ == nullptr)
        return eProgrammingError;
    CloudPrinterData cpd(owner_, &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper,
                         getUseDevCredentials());
    pellorMutexLock(&offRampMutex);
    char *base = cpd.strDup(record_->registrationUrl);
    pellorMutexUnlock(&offRampMutex);
    char *url = base != nullptr ? cpd.strCat(base, "/offramp/Printers") : nullptr;
    if (url == nullptr) {
        debugf("Registration FAILED because we couldn't allocate memory for the offRamp url.");
        return eOutOfMemory;
    }
    long waited = 0;
    for (int iteration = 1;; iteration++) {
        if (iteration > kMaxRounds) {
            debugf("Registration FAILED: %d rounds of redirects and waits.", kMaxRounds);
            return eProgrammingError;
        }
        debugf("CloudComm::newCloudRegistration() doing POST (iteration %d) of url=%s", iteration, url);
        char *body = nullptr;
        int length = 0;
        curl_slist *hdrs = nullptr;
        CloudReturnEnum result = mapCurlCode(setupCloudRegistration(mode, &cpd, &body, &length, &hdrs));
        if (result != eSuccess) {
            curl_slist_free_all(hdrs);
            debugf("Registration FAILED during setup.");
            return result;
        }
        unsigned char *answer = nullptr;
        int answerLength = 0;
        int status = 0;
        CURLcode code = POST(url, (const unsigned char *)body, length, &answer, &answerLength, &hdrs, &cpd, &status);
        curl_slist_free_all(hdrs);
        setBasicAuthOff();
        bool again = false;
        if (code != CURLE_OK) {
            result = mapCurlCode(code);
            if (result != eSuccess) {
                debugf("2 - Registration FAILED. There was a problem with http POST.");
                freeWrapper(answer);
                return result;
            }
        } else if (status == 200 || status == 201) {
            debugf("SUCCESS, httpResult=%d", status);
        } else if (status == 301 || status == 302 || status == 307) {
            debugf("Registration %d ERROR: temporary redirect to a new url.", status);
            char *location = getLocation(&cpd);
            if (location == nullptr || strncmp(location, "https://", 8) != 0) {
                result = eProgrammingError; // never a plain-http Location
            } else {
                url = location;
                if (status == 301) {
                    char *host = cpd.strDup(location);
                    char *slash = host != nullptr ? strchr(host + 8, '/') : nullptr;
                    if (slash != nullptr)
                        *slash = 0;
                    if (host != nullptr)
                        setCloudServerAddr(host);
                }
                again = true;
            }
        } else if (status == 401) {
            debugf("Registration ERROR: perhaps xmpp in the cloud couldn't connect to xmpp in the fw in 2 minutes.");
            result = eAuthenticationFailure;
        } else if (status == 404) {
            debugf("Registration 404 ERROR: service not found.  Shouldn't see this.");
            result = eProgrammingError;
        } else if (status == 409) {
            debugf("Registration ERROR: payload is inconsistent or not recognized.");
            result = eAuthenticationFailure;
        } else if (status == 503) {
            long delay = 30;
            const char *after = captured_.retryAfter;
            while (after != nullptr && *after != 0 && !isdigit((unsigned char)*after))
                after++;
            if (after != nullptr && *after != 0)
                delay = strtol(after, nullptr, 10);
            if (delay < 0 || delay > kMaxWaitSeconds || waited + delay > kMaxWaitSeconds) {
                debugf("Registration FAILED: the service asks to wait longer than %ld seconds.", kMaxWaitSeconds);
                result = eProgrammingError;
            } else {
                debugf("Registration 503 ERROR: retry after %ld seconds", delay);
                taskDelay((int)(delay * sysClkRateGet()));
                waited += delay;
                again = true;
            }
        } else if (status >= 200 && status < 300) {
            debugf("SUCCESS, httpResult=%d", status);
        } else {
            debugf("Registration default ERROR: service not found.  Shouldn't see this. httpResult=%d", status);
            result = interpretHttpResponse(status);
        }
        if (again) {
            freeWrapper(answer);
            continue;
        }
        if (result == eSuccess && answer != nullptr && answerLength > 0) {
            PrinterConfiguration *p = cpd.extractPrinterConfiguration((const char *)answer, answerLength, nullptr);
            freeWrapper(answer);
            if (p == nullptr) {
                debugf("Registration FAILED because we couldn't allocate memory for the result.");
                return eOutOfMemory;
            }
            cpd.unlink(p);
            pellorMutexLock(&offRampMutex);
            if (record_->printerConfiguration != nullptr)
                freeMem(record_->printerConfiguration, VANTOR_free);
            record_->printerConfiguration = p;
            savePrinterConfiguration(p);
            record_->setRegistrationState(eCloudRegistered);
            pellorMutexUnlock(&offRampMutex);
            return eSuccess;
        }
        freeWrapper(answer);
        return result;
    }
}

CloudReturnEnum CloudComm::registerWithCloud()
{
    pellorMutexLock(&offRampMutex);
    CloudRegistrationState s = record_ != nullptr ? record_->registrationState : eCloudNotRegistered;
    if (record_ == nullptr || (s != eCloudNotRegistered && s != eCloudReRegistering)) {
        pellorMutexUnlock(&offRampMutex);
        return eBadRegistrationState;
    }
    CloudRegistrationState mode = s == eCloudNotRegistered ? eCloudRegistering : eCloudReRegistering;
    record_->setRegistrationState(mode);
    cloudCommStats[1]++;
    CloudReturnEnum r = newCloudRegistration(mode);
    if (r == eSuccess) {
        int http = 0;
        r = setCloudConfig_internal(false, false, true, &http);
        if (r == eSuccess && (http < 200 || http > 299))
            r = interpretHttpResponse(http); // a refused configuration fails the registration
    }
    pellorMutexUnlock(&offRampMutex);
    if (r != eSuccess) {
        setCloudRegistrationState(eCloudNotRegistered);
        return r;
    }
    r = establishXMPPTunnel();
    if (r != eSuccess)
        setCloudRegistrationState(eCloudNotRegistered);
    return r;
}

CloudReturnEnum CloudComm::reRegister()
{
    pellorMutexLock(&offRampMutex);
    cloudCommStats[6]++;
    if (record_ != nullptr)
        record_->setRegistrationState(eCloudReRegistering);
    pellorMutexUnlock(&offRampMutex);
    closeXMPPTunnel();
    CloudReturnEnum r = registerWithCloud();
    setCloudRegistrationState(r == eSuccess ? eCloudRegisteredConfirmed : eCloudNotRegistered);
    return r;
}

CloudReturnEnum CloudComm::deregister()
{
    pellorMutexLock(&offRampMutex);
    if (!ableToTalkToCloud()) {
        pellorMutexUnlock(&offRampMutex);
        return eNotRegistered;
    }
    if (record_->connectionState == eCloudConnecting) {
        pellorMutexUnlock(&offRampMutex);
        return eBadRegistrationState;
    }
    cloudCommStats[2]++;
    record_->setRegistrationState(eCloudDeregistering);
    pellorMutexUnlock(&offRampMutex);
    closeXMPPTunnel();

    CloudPrinterData cpd(owner_, &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper,
                         getUseDevCredentials());
    curl_slist *hdrs = nullptr;
    char *id = nullptr;
    if (setOffRampHttpHdrs(&cpd, &hdrs) == nullptr || setOffRampBasicAuth(&cpd) != eSuccess ||
        getPrinterID(&cpd, &id) != 0 || id == nullptr || id[0] == 0) {
        curl_slist_free_all(hdrs);
        setCloudRegistrationState(eCloudNotRegistered);
        return eSuccess;
    }
    pellorMutexLock(&offRampMutex);
    char *url = cpd.buildOfframpUrl(record_->registrationUrl, id, "");
    int status = 0;
    CURLcode code = url != nullptr ? DELETE(url, &hdrs, &cpd, &status) : CURLE_OUT_OF_MEMORY;
    curl_slist_free_all(hdrs);
    setBasicAuthOff();
    CloudReturnEnum result = eSuccess;
    if (code != CURLE_OK) {
        if (mapCurlCode(code) != eSuccess)
            debugf("Deregistration FAILED. There was a problem with http DELETE.");
        record_->setRegistrationState(eCloudNotRegistered);
        pellorMutexUnlock(&offRampMutex);
        return eSuccess;
    }
    if (status == 404 || status == 410) {
        debugf("Deregistration ERROR: URL not valid or deleted (printer ID already deleted).");
    } else if (status != 200) {
        result = interpretHttpResponse(status);
        debugf("Deregistration ERROR: httpResult = %d:%d", status, (int)result);
    }
    record_->setRegistrationState(eCloudNotRegistered);
    pellorMutexUnlock(&offRampMutex);
    closeXMPPTunnel();
    return result;
}

CloudReturnEnum CloudComm::waitForCloudToCompleteRegistration(int (*cancel)(void *, double, double, double, double))
{
    CloudRegistrationState s = getCloudRegistrationState();
    if (s == eCloudRegisteredConfirmed)
        return eSuccess;
    if (s == eCloudNotRegistered)
        return eNotRegistered;
    cancelCallback_ = cancel;
    bool cancelled = false;
    for (;;) {
        s = getCloudRegistrationState();
        if (s == eCloudRegisteredConfirmed || s == eCloudNotRegistered)
            break;
        taskDelay(sysClkRateGet());
        if (cancel != nullptr && cancel(nullptr, 0, 0, 0, 0) != 0) {
            cancelled = true;
            setCloudRegistrationState(eCloudNotRegistered);
        } else if (!isCloudConnectionHealthy()) {
            setCloudRegistrationState(eCloudNotRegistered);
        }
    }
    cancelCallback_ = nullptr;
    if (s == eCloudRegisteredConfirmed)
        return eSuccess;
    closeXMPPTunnel();
    return cancelled ? eWeCancelled : eConnectionFailure;
}

int force401(void)
{
    pellorMutexLock(&offRampMutex);
    cloudCommStats[9]++;
    CSecVars().set(19, 0, 0, nullptr);
    zvOffRampServer *record = getOfframpServer(getDefaultCloudName());
    if (record == nullptr)
        record = offRamps[0];
    PrinterConfiguration *cfg = record != nullptr ? record->printerConfiguration : nullptr;
    int rc = eBadRegistrationState;
    if (cfg != nullptr && cfg->printerKey != nullptr) {
        // A key the cloud refuses, so that the next authenticated request re-registers.
        char *dummy = (char *)VANTOR_malloc(sizeof PELLOR_DUMMY_KEY);
        if (dummy != nullptr) {
            memcpy(dummy, PELLOR_DUMMY_KEY, sizeof PELLOR_DUMMY_KEY);
            VANTOR_free(cfg->printerKey);
            cfg->printerKey = dummy;
            rc = eSuccess;
        }
    }
    pellorMutexUnlock(&offRampMutex);
    return rc;
}
