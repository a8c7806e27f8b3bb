// The cloud manager's task "PelrMgr": its start, its notifications and the pending actions.
#include <string.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "offRampServer.h"
#include "pellorFlowKeys.h"
#include "pellorKeys.h"
#include "pellorLib.h"
#include "pellorLog.h"
#include "pellorMgr.h"
#include "qvApi.h"
#include "vslTaskLib.h"

int PellorNMFd = -1;

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorMgr");

// The keys whose changes the manager handles, in the order they are added.
constexpr uint32_t kWatched[] = {cKeyPellorOptInCtrl,
                                 cKeyPellorMobileAppCtrl,
                                 cKeyPellorSIPsCtrl,
                                 cKeyPellorEmailCtrl,
                                 cKeyPellorConnectionStatus,
                                 cKeyPellorWebServiceStatus,
                                 cKeyPellorConnectionCtrl,
                                 cKeyPellorMgrCommand,
                                 cKeyPellorMgrState,
                                 mirlKeyVoraWebStarted,
                                 cKeyBpState,
                                 cKeyTcpAppIPPCtrl,
                                 cKeyPellorXMPPStatus,
                                 mirlKeyInterfaceState,
                                 mirlKeyTcpConfigTCPIPState,
                                 cKeyBpPeripheralModel,
                                 mirlKeyFipsModeStatus};

// The printer's support is asked once a second, this many times, before the manager gives up.
constexpr int kSupportWaits = 1200;

void publishIfSupported(void)
{
    if (getPrinterPellorSupport() == 1)
        setPrinterOIDS();
}

// The command key's change: the command's flow, or the registration's pending action set.
// True when the pending actions run after it.
bool onCommand(PellorPending *pending)
{
    pellorMgrClearHooks();
    uint32_t command = dmGetUint32Or(cKeyPellorMgrCommand, 0, 0);
    switch (command) {
    case PellorCmd::Register:
    case PellorCmd::Unregister:
        *pending = command == PellorCmd::Register ? PellorPending::Register : PellorPending::Deregister;
        PellorMgrUpdateEmailRegisterState((int)command);
        return true;
    case PellorCmd::Cancel:
        PellorMgrUpdateEmailRegisterState(2);
        PellorMgrCancelRegistration();
        PellorMgrUpdateEmailRegisterState(0);
        pellorFail(PellorState::RegistrationFailed, PellorError::UserCancelled);
        return false;
    case PellorCmd::WelcomePage: PellorPrintWelcomePage(); return false;
    case PellorCmd::UpdateConfig:
        if (PellorSetCloudConfig() == 0)
            pellorFail(PellorState::ConfigSet, PellorError::Success);
        return false;
    case PellorCmd::FetchEmail:
        if (PellorMgrGetEmailAddr(1) == 0)
            pellorFail(PellorState::GotEmail, PellorError::Success);
        return false;
    default: return command == PellorCmd::None;
    }
}

// The state key's change: the welcome page's arrival ends the registration.
void onState(void)
{
    if (dmGetUint32Or(cKeyPellorMgrState, 0, 0) != PellorState::WelcomePage) {
        publishIfSupported();
        return;
    }
    PellorMgrPrintURINotifyCallbackPtr = nullptr;
    if (PellorMgrGetEmailAddr(1) == 0 && PellorSetCloudConfig() == 0) {
        pellorFail(PellorState::RegistrationSuccess, PellorError::Success);
        publishIfSupported();
        return;
    }
    uint32_t error = dmGetUint32Or(cKeyPellorMgrLastError, 0, 0);
    PellorMgrCancelRegistration();
    PellorMgrUpdateEmailRegisterState(0);
    pellorFail(PellorState::RegistrationFailed, error);
    pellorMgrClearHooks();
}

void onNetwork(PellorPending *pending)
{
    if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) != 1)
        return;
    uint32_t interface = dmGetUint32Or(mirlKeyInterfaceState, 0, 0);
    uint32_t command = dmGetUint32Or(cKeyPellorMgrCommand, 0, 0);
    if (interface == 3) {
        if (dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0) == 1 &&
            dmGetUint32Or(cKeyPellorConnectionStatus, 0, 0) == 3 && command == PellorCmd::None)
            *pending = PellorPending::Reconnect;
    } else if (command == PellorCmd::None) {
        *pending = PellorPending::ReestablishTunnel;
    }
    publishIfSupported();
}

} // namespace

void pellorRunPending(PellorPending *pending)
{
    int rc = 0;
    switch (*pending) {
    case PellorPending::None: return;
    case PellorPending::Register: rc = PellorMgrRegisterWithCloud(0); break;
    case PellorPending::Deregister: rc = PellorMgrDeRegisterWithCloud(); break;
    case PellorPending::Reconnect: rc = PellorMgrRegisterWithCloud(1); break;
    case PellorPending::ReestablishTunnel: rc = PellorReestablishXMPPTunnel(); break;
    }
    if (rc != -5)
        *pending = PellorPending::None;
}

int PellorRegisterWithNM(void)
{
    PellorNMFd = qvNgEventOpen();
    if (PellorNMFd < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : qvNgEventOpen Failed", __func__);
        return -1;
    }
    for (uint32_t key : kWatched)
        if (qvNgEventRegister(PellorNMFd, key) != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : qvNgEventOpen Failed", __func__);
            return -1;
        }
    return 0;
}

int PellorHandleNMEvents(PellorPending *pending)
{
    qvEvent_t e;
    if (qvNgEventRead(PellorNMFd, &e) <= 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : qvNgEventRead Failed", __func__);
        return -1;
    }
    bool runPending = false;
    switch (e.key) {
    case cKeyPellorMgrCommand: runPending = onCommand(pending); break;
    case cKeyPellorMgrState: onState(); break;
    case cKeyPellorWebServiceStatus: {
        uint32_t status = dmGetUint32Or(cKeyPellorWebServiceStatus, 0, 0);
        if (status == 1) {
            PellorMgrPrintURINotifyCallbackPtr = PellorMgrPrintURINotifyCallback;
        } else if (status == 2) {
            clearPrinterConfiguration();
            dmSetString(cKeyPellorEmailAddr, "", 0);
            dmSetString(cKeyPellorPrinterCode, "", 0);
        }
        break;
    }
    case cKeyPellorOptInCtrl:
        if (dmGetUint32Or(cKeyPellorOptInCtrl, 0, 0) != 1)
            dmSetUint32(cKeyPellorMgrCommand, PellorCmd::Unregister, 0);
        break;
    case cKeyPellorMobileAppCtrl:
    case cKeyPellorSIPsCtrl:
    case cKeyPellorEmailCtrl:
        if (PellorSetCloudConfig() == 0)
            pellorFail(PellorState::ConfigSet, PellorError::Success);
        break;
    case cKeyTcpAppIPPCtrl:
        if (dmGetUint32Or(cKeyPellorMgrCommand, 0, 0) == PellorCmd::None)
            dmSetUint32(cKeyPellorMgrCommand, PellorCmd::UpdateConfig, 0);
        if (*pending == PellorPending::Reconnect)
            pellorRunPending(pending);
        break;
    case mirlKeyTcpConfigTCPIPState:
    case mirlKeyInterfaceState:
        onNetwork(pending);
        runPending = true;
        break;
    case cKeyBpState:
        publishIfSupported();
        runPending = true;
        break;
    case mirlKeyVoraWebStarted:
        if (dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0) == 1)
            publishIfSupported();
        runPending = true;
        break;
    case cKeyPellorXMPPStatus:
        if (dmGetUint32Or(cKeyPellorXMPPStatus, 0, 0) == 1 && pellorCloud->firmwareChanged() == 0)
            pellorCloud->proactiveEvent();
        runPending = true;
        break;
    case mirlKeyFipsModeStatus:
        if (dmGetUint32Or(cKeyPellorXMPPStatus, 0, 0) == 1) {
            PellorReestablishXMPPTunnel();
            return 0;
        }
        runPending = true;
        break;
    case cKeyPellorConnectionStatus:
    case cKeyPellorConnectionCtrl: break;
    default: runPending = true; break;
    }
    if (runPending)
        pellorRunPending(pending);
    return 0;
}

int initPellorManager(void)
{
    if (pellorStoreTrustAnchors() != 0)
        return -1;
    uint32_t index = dmGetUint32Or(cKeyPellorOfframpServerIndx, 0, 0);
    if (index > 7)
        dmSetUint32(cKeyPellorOfframpServerIndx, 0, 0);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : curl_global_init_mem Failed", __func__);
        return -1;
    }
    if (offRampRecordsInit() != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to allocate memory for OffRampServer", __func__);
        return -1;
    }
    if (PellorRegisterWithNM() != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : PellorRegisterWithNM Failed", __func__);
        return -1;
    }
    return 0;
}

int PellorMgrMain(int, int, int, int, int, int, int, int, int, int)
{
    PellorPending pending = PellorPending::None;
    if (initPellorManager() != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to initialize Pellor Manager"); // and go on
    int waits = 0;
    while (getPrinterPellorSupport() == 0) {
        if (++waits > kSupportWaits)
            return 0;
        taskDelay(sysClkRateGet());
    }
    setPrinterOIDS();
    if (PellorMgrRegisterWithCloud(1) == -5)
        pending = PellorPending::Reconnect;
    for (;;) {
        bool timed = dmGetUint32Or(cKeyPellorMgrCommand, 0, 0) == PellorCmd::Register;
        fd_set reads;
        FD_ZERO(&reads);
        if (PellorNMFd >= 0)
            FD_SET(PellorNMFd, &reads);
        struct timeval second = {1, 0};
        int n = qvSelect(PellorNMFd + 1, &reads, nullptr, nullptr, timed ? &second : nullptr);
        if (n < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : qvSelect Failed", __func__);
            if (PellorNMFd < 0)
                taskDelay(sysClkRateGet());
            continue;
        }
        if (n == 0) {
            void (*hook)(int) = PellorMgrHandleSelectTimeoutPtr;
            if (hook != nullptr)
                hook(0);
            continue;
        }
        if (FD_ISSET(PellorNMFd, &reads))
            PellorHandleNMEvents(&pending);
    }
}

extern "C" int PellorMgrInit(void) { return PellorCreateKeys(); }

extern "C" int PellorMgrActv(void)
{
    if (taskSpawn("PelrMgr", 70, 0, 20480, PellorMgrMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : Failed to create Pellor Manager Task", __func__);
        return -1;
    }
    return 0;
}
