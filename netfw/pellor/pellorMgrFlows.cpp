// The cloud manager's registration flows: register, reconnect, cancel, deregister, the tunnel
// and the registration watchdog, and the Print-URI hook that ends the wait for the welcome page.
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorFlowKeys.h"
#include "pellorLib.h"
#include "pellorMgr.h"

void (*PellorMgrPrintURINotifyCallbackPtr)(const char *documentUri) = nullptr;
void (*PellorMgrHandleSelectTimeoutPtr)(int start) = nullptr;

namespace {
uint32_t g_registrationStart;
} // namespace

void pellorMgrClearHooks(void)
{
    PellorMgrHandleSelectTimeoutPtr = nullptr;
    PellorMgrPrintURINotifyCallbackPtr = nullptr;
}

PellorPrereq pellorReadPrereq(void)
{
    PellorPrereq p;
    p.optIn = dmGetUint32Or(cKeyPellorOptInCtrl, 0, 0);
    p.connectionCtrl = dmGetUint32Or(cKeyPellorConnectionCtrl, 0, 0);
    p.webServiceStatus = dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0);
    p.webStarted = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    p.xmppStatus = dmGetUint32Or(cKeyPellorXMPPStatus, 0, 0);
    return p;
}

void pellorSetOutcome(uint32_t state, uint32_t error)
{
    dmSetUint32(cKeyPellorMgrState, state, 0);
    dmSetUint32(cKeyPellorMgrLastError, error, 0);
}

int pellorFail(uint32_t state, uint32_t error)
{
    pellorSetOutcome(state, error);
    dmSetUint32(cKeyPellorMgrCommand, PellorCmd::None, 0);
    return -1;
}

int pellorFailRegistration(uint32_t error)
{
    PellorMgrUpdateEmailRegisterState(0);
    return pellorFail(PellorState::RegistrationFailed, error);
}

uint32_t PellorConvertCloudToUIError(CloudReturnEnum result)
{
    // A code written during the transfer (the certificate-time check) stands before the map.
    uint32_t last = dmGetUint32Or(cKeyPellorMgrLastError, 0, 0);
    if (last != 0)
        return last;
    switch (result) {
    case eSuccess: return PellorError::Success;
    case eNotRegistered: return PellorError::NotRegistered;
    case eNotImpl: return PellorError::NotImplemented;
    case eProgrammingError: return PellorError::Programming;
    case eOutOfMemory: return PellorError::OutOfMemory;
    case eWeCancelled: return PellorError::UserCancelled;
    case eConnectionFailure: return PellorError::Connection;
    case eAuthenticationFailure: return PellorError::Authentication;
    case eServiceUnavailable: return PellorError::Unavailable;
    case eClientError: return PellorError::Client;
    case eServerError: return PellorError::Server;
    case eCurlError: return PellorError::Curl;
    case eBadRegistrationState: return PellorError::InvalidState;
    default: return PellorError::Internal;
    }
}

void PellorMgrUpdateEmailRegisterState(int mode)
{
    char text[64] = " ";
    uint32_t interface = dmGetUint32Or(cKeyPellorMyInterface, 0, 0);
    if (mode == 1)
        snprintf(text, sizeof text, "Registering(Interface=%u)", interface);
    else if (mode == 2)
        snprintf(text, sizeof text, "UnRegistering(Interface=%u)", interface);
    dmSetString(cKeyPellorEmailAddr, text, 0);
}

int PellorMgrRegisterWithCloud(int reconnect)
{
    uint32_t before = dmGetUint32Or(cKeyPellorMgrState, PellorState::Inactive, 0);
    pellorSetOutcome(PellorState::Registering, PellorError::Success);
    PellorPrereq p = pellorReadPrereq();
    uint32_t ipp = dmGetUint32Or(cKeyTcpAppIPPCtrl, 0, 0);
    uint32_t backplane = dmGetUint32Or(cKeyBpState, 0, 0);
    if (p.optIn == 0)
        return pellorFailRegistration(PellorError::Disabled);
    if (reconnect != 0) {
        // A reconnect leaves the state as it found it: it registers nothing.
        bool ready = p.xmppStatus != 0 && ipp != 0 && backplane == 4 && p.webStarted == 1;
        int rc = -1;
        if (p.webServiceStatus == 1 && !ready)
            rc = -5; // retried at a later notification
        else if (p.webServiceStatus == 1)
            rc = pellorCloud->establishTunnel() == eSuccess ? 0 : -1;
        dmSetUint32(cKeyPellorMgrState, before, 0);
        return rc;
    }
    if (p.xmppStatus == 0 || ipp == 0 || backplane != 4 || p.webStarted != 1)
        return pellorFailRegistration(PellorError::Internal);
    if (p.webServiceStatus != 2)
        return pellorFailRegistration(PellorError::InvalidState);
    dmSetUint32(cKeyPellorConnectionCtrl, 1, 0);
    CloudReturnEnum r = pellorCloud->registerWithCloud();
    if (r != eSuccess)
        return pellorFailRegistration(PellorConvertCloudToUIError(r));
    pellorSetOutcome(PellorState::TunnelEstablished, PellorError::Success);
    PellorMgrHandleSelectTimeout(1);
    PellorMgrHandleSelectTimeoutPtr = PellorMgrHandleSelectTimeout;
    return 0;
}

void PellorMgrHandleSelectTimeout(int start)
{
    uint32_t now = tickGet() / (uint32_t)sysClkRateGet();
    if (start != 0)
        g_registrationStart = now;
    if (dmGetUint32Or(cKeyPellorMgrCommand, 0, 0) != PellorCmd::Register)
        return;
    if (now - g_registrationStart <= kPellorRegistrationLimit)
        return;
    PellorMgrCancelRegistration();
    PellorMgrUpdateEmailRegisterState(0);
    pellorFail(PellorState::RegistrationFailed, PellorError::Timeout);
    pellorMgrClearHooks();
}

int PellorMgrCancelRegistration(void)
{
    uint32_t status = dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0);
    if (status == 1 || status == 5)
        return pellorCloud->deregister() == eSuccess ? 0 : -1;
    if (status == 4) {
        pellorCloud->forgetRegistration();
        return 0;
    }
    return -1;
}

namespace {

int deregister(void)
{
    pellorSetOutcome(PellorState::Deregistering, PellorError::Success);
    PellorPrereq p = pellorReadPrereq();
    if (p.xmppStatus == 0 || p.webStarted != 1)
        return pellorFail(PellorState::DeregistrationFailed, PellorError::Internal);
    if (p.webServiceStatus != 1 && p.webServiceStatus != 4) {
        pellorFail(PellorState::DeregistrationFailed, PellorError::NotRegistered);
        return 0;
    }
    if (p.webServiceStatus == 1) {
        CloudReturnEnum r = pellorCloud->deregister();
        if (r != eSuccess)
            return pellorFail(PellorState::DeregistrationFailed, PellorConvertCloudToUIError(r));
    } else {
        pellorCloud->forgetRegistration();
    }
    pellorFail(PellorState::DeregistrationSuccess, PellorError::Success);
    return 0;
}

} // namespace

// The "UnRegistering" text stands only while the flow runs, whatever its end.
int PellorMgrDeRegisterWithCloud(void)
{
    int result = deregister();
    PellorMgrUpdateEmailRegisterState(0);
    return result;
}

int PellorReestablishXMPPTunnel(void)
{
    PellorPrereq p = pellorReadPrereq();
    if (p.optIn == 0 || p.xmppStatus == 0 || p.webStarted != 1 || p.webServiceStatus != 1)
        return -1;
    if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) != 1)
        return -5;
    pellorCloud->postLocalEvent(2);
    return 0;
}

void PellorMgrPrintURINotifyCallback(const char *)
{
    if (dmGetUint32Or(cKeyPellorMgrState, 0, 0) == PellorState::TunnelEstablished)
        dmSetUint32(cKeyPellorMgrState, PellorState::WelcomePage, 0);
}
