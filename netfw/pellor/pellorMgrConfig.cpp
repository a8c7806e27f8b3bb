// The cloud manager's flows of a registered printer: the welcome page, the service switches,
// the e-mail address and the tunnel's active port.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorFlowKeys.h"
#include "pellorMgr.h"

namespace {

// The prerequisites of the flows of a registered printer; 0, or -1 after the failure writes.
int registeredPrereq(uint32_t failState)
{
    PellorPrereq p = pellorReadPrereq();
    if (p.optIn == 0 || p.xmppStatus == 0 || p.webStarted != 1)
        return pellorFail(failState, PellorError::Internal);
    if (p.webServiceStatus != 1 && p.webServiceStatus != 4)
        return pellorFail(failState, PellorError::NotRegistered);
    return 0;
}

} // namespace

int PellorPrintWelcomePage(void)
{
    pellorSetOutcome(PellorState::RequestingWelcome, PellorError::Success);
    if (registeredPrereq(PellorState::WelcomeFailed) != 0)
        return -1;
    int http = 0;
    CloudReturnEnum r = pellorCloud->printInstructions(&http);
    if (r != eSuccess)
        return pellorFail(PellorState::WelcomeFailed, PellorConvertCloudToUIError(r));
    pellorFail(PellorState::WelcomeSubmitted, PellorError::Success);
    return 0;
}

int PellorSetCloudConfig(void)
{
    pellorSetOutcome(PellorState::Updating, PellorError::Success);
    if (registeredPrereq(PellorState::UpdateFailed) != 0)
        return -1;
    bool email = dmGetUint32Or(cKeyPellorEmailCtrl, 0, 0) != 0;
    bool sips = dmGetUint32Or(cKeyPellorSIPsCtrl, 0, 0) != 0;
    bool apps = dmGetUint32Or(cKeyPellorMobileAppCtrl, 0, 0) != 0;
    // The services are off while the connection or IPP is off.
    if (dmGetUint32Or(cKeyPellorConnectionCtrl, 0, 0) == 0 || dmGetUint32Or(cKeyTcpAppIPPCtrl, 0, 0) == 0)
        email = sips = apps = false;
    int http = 0;
    CloudReturnEnum r = pellorCloud->setCloudConfig(sips, apps, email, &http);
    if (r != eSuccess)
        return pellorFail(PellorState::UpdateFailed, PellorConvertCloudToUIError(r));
    r = pellorCloud->getCloudConfig(&sips, &apps, &email, &http);
    if (r != eSuccess)
        return pellorFail(PellorState::UpdateFailed, PellorConvertCloudToUIError(r));
    pellorSetOutcome(PellorState::ConfigSet, PellorError::Success);
    return 0;
}

int PellorGetCloudConfig(bool *sips, bool *mobileApps, bool *email)
{
    int http = 0;
    CloudReturnEnum r = pellorCloud->getCloudConfig(sips, mobileApps, email, &http);
    if (r != eSuccess)
        return pellorFail(PellorState::UpdateFailed, PellorConvertCloudToUIError(r));
    return 0;
}

int PellorSetActivePortKeys(void)
{
    uint16_t port = 0;
    CloudReturnEnum r = pellorCloud->getActivePort(&port);
    if (r != eSuccess)
        return pellorFail(PellorState::UpdateFailed, PellorConvertCloudToUIError(r));
    dmSetUint32(cKeyPellorActivePort, port, 0);
    return 0;
}

int PellorMgrGetEmailAddr(int deriveCode)
{
    pellorSetOutcome(PellorState::FetchingEmail, PellorError::Success);
    if (registeredPrereq(PellorState::EmailFailed) != 0)
        return -1;
    char address[256] = {};
    int http = 0;
    CloudReturnEnum r = pellorCloud->getEmailAddr(address, (int)sizeof address, &http);
    if (r != eSuccess)
        return pellorFail(PellorState::EmailFailed, PellorConvertCloudToUIError(r));
    address[sizeof address - 1] = 0;
    dmSetString(cKeyPellorEmailAddr, address, 0);
    if (deriveCode != 0) {
        char code[256] = {};
        const char *at = strchr(address, '@');
        size_t n = at != nullptr ? (size_t)(at - address) : strlen(address);
        memcpy(code, address, n);
        dmSetString(cKeyPellorPrinterCode, code, 0);
    }
    pellorSetOutcome(PellorState::FetchingEmail, PellorError::Success);
    return 0;
}
