// The cloud manager ("PelrMgr"): its codes, its flows and the seam through which it reaches the
// cloud's REST client and the XMPP task.
#ifndef PELLOR_MGR_H
#define PELLOR_MGR_H

#include <stdint.h>

#include "cloudComm.h"

// cKeyPellorMgrCommand.
namespace PellorCmd {
constexpr uint32_t None = 0, Register = 1, Unregister = 2, Cancel = 3, WelcomePage = 4, UpdateConfig = 5,
                   FetchEmail = 6;
}
// cKeyPellorMgrState.
namespace PellorState {
constexpr uint32_t Inactive = 0, Registering = 1, TunnelEstablished = 3, WelcomePage = 4, FetchingEmail = 5,
                   EmailFailed = 6, GotEmail = 7, Updating = 8, UpdateFailed = 9, ConfigSet = 10,
                   RegistrationSuccess = 11, RegistrationFailed = 12, Deregistering = 13, DeregistrationSuccess = 14,
                   DeregistrationFailed = 15, RequestingWelcome = 16, WelcomeFailed = 17, WelcomeSubmitted = 18;
}
// cKeyPellorMgrLastError.
namespace PellorError {
constexpr uint32_t Success = 0, NotRegistered = 1, NotImplemented = 2, Programming = 3, OutOfMemory = 4,
                   UserCancelled = 5, Timeout = 6, Connection = 7, Authentication = 8, Unavailable = 9,
                   CertificateTime = 10, Client = 11, Server = 12, Curl = 13, InvalidState = 14, Disabled = 15,
                   Internal = 16;
}

// What the manager keeps for its next notification.
enum class PellorPending { None, Register, Deregister, Reconnect, ReestablishTunnel };

// The seconds of the registration watchdog: a welcome page later than this withdraws it.
constexpr uint32_t kPellorRegistrationLimit = 600;

// The cloud and the XMPP task as the manager uses them. Each REST operation creates its own
// client ("Pellor Manager", the manager's transfer options) for the call.
struct PellorCloudOps {
    CloudReturnEnum (*registerWithCloud)(void);
    CloudReturnEnum (*deregister)(void);
    // The held credentials dropped (registration state 0) and the tunnel closed.
    CloudReturnEnum (*forgetRegistration)(void);
    CloudReturnEnum (*establishTunnel)(void);
    CloudReturnEnum (*printInstructions)(int *http);
    CloudReturnEnum (*setCloudConfig)(bool sips, bool mobileApps, bool email, int *http);
    CloudReturnEnum (*getCloudConfig)(bool *sips, bool *mobileApps, bool *email, int *http);
    CloudReturnEnum (*getEmailAddr)(char *buffer, int size, int *http);
    // The stored XMPP settings' active port.
    CloudReturnEnum (*getActivePort)(uint16_t *port);
    void (*postLocalEvent)(uint8_t event);
    // 0 when the firmware version text changed since it was last stored.
    int (*firmwareChanged)(void);
    // The proactive capabilities event; 0 when the XMPP client took it.
    int (*proactiveEvent)(void);
};
extern const PellorCloudOps pellorCloudRest;
// The ops in use (pellorCloudRest; a test swaps in its own).
extern const PellorCloudOps *pellorCloud;

extern "C" {
int PellorMgrMain(int, int, int, int, int, int, int, int, int, int);
int initPellorManager(void);
// The trust anchors of the files given (pellorTrustAnchorFiles) into the certificate keys; 0, or
// -1 when a named file cannot be read or a certificate converted or stored.
int pellorStoreTrustAnchors(void);
int PellorRegisterWithNM(void);
int PellorHandleNMEvents(PellorPending *pending);

int PellorMgrRegisterWithCloud(int reconnect);
int PellorMgrCancelRegistration(void);
int PellorReestablishXMPPTunnel(void);
int PellorPrintWelcomePage(void);
int PellorSetCloudConfig(void);
int PellorGetCloudConfig(bool *sips, bool *mobileApps, bool *email);
int PellorSetActivePortKeys(void);
int PellorMgrGetEmailAddr(int deriveCode);
void PellorMgrHandleSelectTimeout(int start);
void PellorMgrUpdateEmailRegisterState(int mode);
uint32_t PellorConvertCloudToUIError(CloudReturnEnum result);
void PellorMgrPrintURINotifyCallback(const char *documentUri);
int PellorCancelCallback(void *context, double, double, double, double);

int getPrinterPellorSupport(void);
int setPrinterOIDS(void);
}

// The watchdog hook of the task's one-second wait (null or PellorMgrHandleSelectTimeout).
extern void (*PellorMgrHandleSelectTimeoutPtr)(int start);
// Both hooks cleared.
void pellorMgrClearHooks(void);
// Runs the pending action (in the order register, deregister, reconnect, tunnel); cleared
// unless the attempt answers -5.
void pellorRunPending(PellorPending *pending);
// The descriptor of the manager's notifications (-1 before PellorRegisterWithNM).
extern int PellorNMFd;
// Forgets what setPrinterOIDS last sent (as at a start).
void pellorPublishReset(void);

#endif
