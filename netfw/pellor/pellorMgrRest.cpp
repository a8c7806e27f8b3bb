// The cloud manager's REST and XMPP operations: one REST client object per call.
#include "cloudComm.h"
#include "offRampServer.h"
#include "pellorEvents.h"
#include "pellorLib.h"
#include "pellorMgr.h"
#include "vslMemLib.h"
#include "xmppClient.h"

namespace {

CURLcode managerOptions(CURL *curl, void *argument) { return (CURLcode)PellorSetCurlOpt(curl, argument); }

struct ManagerClient : CloudComm {
    ManagerClient() : CloudComm("Pellor Manager", nullptr, managerOptions, nullptr, nullptr, 0) {}
};

CloudReturnEnum restRegister() { return ManagerClient().registerWithCloud(); }
CloudReturnEnum restDeregister() { return ManagerClient().deregister(); }

CloudReturnEnum restForget()
{
    ManagerClient c;
    c.setCloudRegistrationState(eCloudNotRegistered);
    return c.closeXMPPTunnel();
}

CloudReturnEnum restTunnel() { return ManagerClient().establishXMPPTunnel(); }
CloudReturnEnum restInstructions(int *http) { return ManagerClient().requestToPrintInstructions(http, true); }

CloudReturnEnum restSetConfig(bool sips, bool apps, bool email, int *http)
{
    return ManagerClient().setCloudConfig(sips, apps, email, http, true);
}

CloudReturnEnum restGetConfig(bool *sips, bool *apps, bool *email, int *http)
{
    return ManagerClient().getCloudConfig(sips, apps, email, http, true);
}

CloudReturnEnum restEmail(char *buffer, int size, int *http)
{
    return ManagerClient().getEmailAddr(buffer, size, http, true);
}

CloudReturnEnum restActivePort(uint16_t *port)
{
    XmppConfiguration *cfg = nullptr;
    CloudReturnEnum r = ManagerClient().getXMPPConfiguration(&cfg);
    if (r == eSuccess && cfg != nullptr)
        *port = cfg->activePort;
    if (cfg != nullptr)
        freeMem(cfg, VANTOR_free);
    return r;
}

void postEvent(uint8_t event) { xmpp_post_local_event(event); }

} // namespace

const PellorCloudOps pellorCloudRest = {
    restRegister,  restDeregister, restForget,     restTunnel, restInstructions,       restSetConfig,
    restGetConfig, restEmail,      restActivePort, postEvent,  checkFirmwareVerChange, proactCEMessage};
const PellorCloudOps *pellorCloud = &pellorCloudRest;
