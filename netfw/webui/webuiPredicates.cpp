// The feature predicates of the pages: the fixed build settings, and those that read the data
// store, other modules, the wizard record or the request.
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "ewsPage.h"
#include "ippKeys.h"
#include "qvApi.h"
#include "secCert.h"
#include "securityLib.h"
#include "tmLib.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

namespace {

constexpr uint32_t kIPv6Up = 0x20;
constexpr uint32_t kInterfaceWifiDirect = 12, kInterfaceWireless = 3;
constexpr uint32_t kBackplaneRunning = 4;
constexpr uint32_t kMethodManual = 0x8000;

// The unsigned value of key, fallback when it cannot be read.
uint32_t word(uint32_t key, uint32_t fallback = 0)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) < 0 ? fallback : v;
}

bool readable(uint32_t key)
{
    uint32_t v = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, &v, sizeof v) >= 0;
}

} // namespace

extern "C" {

#define WEBUI_DEFINE_FIXED(name, value) \
    int name(void) { return value; }
WEBUI_FIXED_PREDICATES(WEBUI_DEFINE_FIXED)
#undef WEBUI_DEFINE_FIXED

#define WEBUI_FIXED_ROW(name, value) {#name, name, value},
const WebuiFixedPredicate webuiFixedPredicates[] = {WEBUI_FIXED_PREDICATES(WEBUI_FIXED_ROW)};
#undef WEBUI_FIXED_ROW
const unsigned webuiFixedPredicateCount = sizeof webuiFixedPredicates / sizeof webuiFixedPredicates[0];

int isSupportedESCL(int) { return 0; }
int iseSCLenabled(int) { return 0; }
char *getPrivacyPolicyUrl(void) { return nullptr; }
void webUIsecUtilsSysLog(void) {}
int isQuillerPeripheral(void) { return isOkimbe() || isObasse() || isOcarne() ? 1 : 0; }
int isWirelessAPCapable(void) { return 0; }
int isWirelessSTACapable(void) { return 0; }

int isSupportedFAXOUT(void) { return word(cKeyIppFaxSupported) == 1; }
int isFIPS140_Compliance(void) { return word(mirlKeyFipsMode) == 1; }
int currentActiveInterfaceType(void) { return word(cKeyFpNetworkType) == kInterfaceWireless ? 4 : 2; }
int isWirelessDirectEthernetMode(void) { return word(cKeyFpNetworkType) != kInterfaceWifiDirect; }
int isWirelessFpActive(void) { return word(cKeyFpNetworkType) == kInterfaceWifiDirect; }
int DisableReinitializeButton(void)
{
    return word(mirlKeyTcpConfigCurMethod) == kMethodManual && word(mirlKeyTcpConfigStatelessDhcpv4) == 1;
}

int isXip2Enabled(void)
{
    static uint8_t cell;
    cell = readable(uKeyXip2StateActive) ? 1 : 0;
    return cell;
}

int bonjourHigPrioServiceEnable(void) { return word(mirlKeyMDNSCtrl) == 1 && word(mirlKeyTcpConfigIPv4MCast) == 1; }
int isHttpsRequired(void) { return word(mirlKeyVoraWebSSLState) == 1; }
int isProtocolEnabled(uint32_t key) { return word(key) == 1; }
int isFunctionalityEnabled(uint32_t key) { return readable(key) && word(key) == 1; }

uint32_t stateofAirPrint(void)
{
    static uint32_t cell;
    cell = word(mirlKeyMDNSAirPrintStatus);
    return cell;
}

uint32_t stateofIPPIPPS(void)
{
    static uint32_t cell;
    cell = word(cKeyTcpAppIPPCtrl);
    return cell;
}

int webUI_AllowPrivKeyExpWithoutTPM(void) { return word(mirlKeySSLCanExportPrivateKey) != 0; }
int isStackIPv6Up(void) { return (word(cKeySuProtoStateExt) & kIPv6Up) != 0; }

int getMDNSServNmeState(void)
{
    static char name[516];
    memset(name, 0, sizeof name);
    if (word(cKeyBpState) != kBackplaneRunning)
        return 1;
    uint32_t control = word(mirlKeyMDNSCtrl), multicast = word(mirlKeyTcpConfigIPv4MCast);
    if (qvNgDataGet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, sizeof name - 1) < 0)
        name[0] = 0;
    if (control != 1 || multicast != 1)
        return 1;
    return name[0] != 0 ? 1 : 0;
}

int isSupportInfoAvailable(uint32_t key)
{
    char text[257] = "";
    return qvNgDataGet(key, QV_DATA_STRING, text, sizeof text - 1) >= 0 && text[0] != 0;
}

int isAnySupportInfoAvailable(void)
{
    const uint32_t keys[] = {mirlKeyVoraWebAdminName, mirlKeyVoraWebAdminPhoneNumber, mirlKeyVoraWebProductSupportURL,
                             mirlKeyVoraWebTechnicalSupportURL};
    for (uint32_t k : keys)
        if (isSupportInfoAvailable(k))
            return 1;
    return 0;
}

int isAirPrintAvailable(void) { return isAirPrintIpp() ? 1 : 0; }
int isAPmode(void) { return isComboWireless() && isWirelessAPCapable() ? 1 : 0; }
int is80211mode(void) { return isComboWireless() && isWirelessSTACapable() ? 1 : 0; }
int isRTCEnabled(void)
{
    time_t now = 0;
    return isRTCAvailable(&now) != -1 ? 1 : 0;
}
int webUI_PrivKeyWithTPM(void) { return secUtils_PrivateKeyWithTPM(); }

int configByOtherApplication(void)
{
    static uint8_t cell;
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
    cell = session == nullptr || (uint32_t)error == TM_E_SESSION_OPEN ? 1 : 0;
    if (session != nullptr)
        tmAbort(session);
    return cell;
}

int ifWizardFlowBroken(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    return c == nullptr || c->wizardId != CommonWizardInfo.wizardId ? 1 : 0;
}

void *verifyCGIQueryString(EwsContext_s *context, const char *text)
{
    char query[80] = "";
    if (text == nullptr || ewsCGIQueryString(context, query, sizeof query) == 0)
        return nullptr;
    return strcmp(query, text) == 0 ? context : nullptr;
}

int isModernUserAgent(EwsContext_s *context)
{
    char agent[256] = "";
    ewsContextUserAgent(context, agent, sizeof agent);
    return strncmp(agent, "Mozilla/4.79", 12) != 0 ? 1 : 0;
}

int isStrNumeric(const char *text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    for (const char *p = text; *p != 0; p++)
        if (*p < '0' || *p > '9')
            return 0;
    return 1;
}

} // extern "C"
