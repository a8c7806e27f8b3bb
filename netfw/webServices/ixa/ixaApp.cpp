// The task "mirlIXAService": its enable key, the start once the web server and a stack are up,
// the service record in the device-management registry, and the bridge member whose requests
// it serves.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <initializer_list>

#include "bsiLib.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys50.h"
#include "dmKeys51.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ixaService.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsBridge.h"
#include "wsUtil.h"
#include "xdmLib.h"

namespace {

// Runs the service as one task: it waits until the service is enabled, the web server has started
// and an IP stack is up, then registers a service record, opens the bridge member and loops in
// select over key events and the bridge's control descriptor. Bridge records are served one after
// another through ixaServerSoapServe. A change of cKeyXmlServicesCtrl to 0 or 1 stops or restarts
// the service inside the same task, with g_control and g_started carrying the state between start,
// stop and loop.
constexpr uint32_t kIxaBodyLimit = 262144;

uint32_t g_enable = 1;
uint32_t g_logModule;
bool g_started;
// Descriptor from wsBridgeInit, or -1 while the bridge is closed; the main loop selects on it only
// when it is not negative.
int g_control = -1;
// Kept after registration because ixaAppShutdown needs its serviceId to unregister.
xdmLibService ixaServiceDetails;

WsBridgeRecord rIxaIO;

// The entry templates take the address of this object as their argument, so it needs static
// storage; the values are positional and must follow the field order of WsBridgeMember.
WsBridgeMember g_ixa = {
    "/qv/xdm/netvora/xdm.qvs",
    "/pipe/ixa/ctrloutput",
    "/pipe/ixa/ctrlinput",
    "/pipe/ixa/data",
    10,
    "text/xml; charset=utf-8",
    nullptr,
    true, // sessions and settings: HTTPS only
    kIxaBodyLimit,
    &rIxaIO,
    WsBridgeEntries<&g_ixa>::hook,
    WsBridgeEntries<&g_ixa>::get,
    WsBridgeEntries<&g_ixa>::put,
    wsBridgeFileRead,
    wsBridgeFileWrite,
    wsBridgeFileClose,
    WsBridgeEntries<&g_ixa>::setFds,
    WsBridgeEntries<&g_ixa>::checkFds,
    nullptr,
    0,
    false,
};

int ixaModTest(void) { return 0; }

// Fills and registers the service record: false when a step fails (the service then stays
// unregistered).
bool ixaAppDataInit()
{
    xdmLibService &s = ixaServiceDetails;
    memset(&s, 0, sizeof s);
    uint32_t address = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0)
        return false;
    char id[64];
    if (bsiLibGetSessionID(id, sizeof id) != 0)
        return false;
    bsiRegisterService(id, taskIdSelf());
    snprintf(s.serviceId, sizeof s.serviceId, "%s", id);
    snprintf(s.name, sizeof s.name, "xdm.qvs");
    snprintf(s.version, sizeof s.version, "00.01.00");
    snprintf(s.type, sizeof s.type, "ixa.device");
    // Stays empty when the address is 0; 16 bytes hold the longest dotted address, 15 characters
    // and the terminator.
    char host[16] = "";
    if (address != 0) {
        struct in_addr a = {address};
        inet_ntop(AF_INET, &a, host, sizeof host);
    }
    // snprintf returns the length it wanted, so a result of at least the buffer size means a cut
    // URI, and the record is then not registered. locationUri must be built before entryPointUri
    // copies it.
    if (snprintf(s.locationUri, sizeof s.locationUri, "https://%s/qv/xdm/netvora/%s", host, s.name) >=
            (int)sizeof s.locationUri ||
        snprintf(s.serviceUrn, sizeof s.serviceUrn, "urn:qv:imaging.bsi.ixa.device.netvora:%s:%s", s.version, id) >=
            (int)sizeof s.serviceUrn ||
        snprintf(s.entryPointUri, sizeof s.entryPointUri, "%s", s.locationUri) >= (int)sizeof s.entryPointUri)
        return false;
    // The loop variable is a plain pointer, so sizeof cannot give the array size; the bound is
    // written out as 65.
    for (char *uri : {s.descriptionUri, s.supportUri, s.wsdlUri})
        snprintf(uri, 65, "%s", IXA_VENDOR_WEB);
    uint32_t enable = 0;
    snprintf(s.state, sizeof s.state, "%s",
             dmGetUint32(cKeyXmlServicesCtrl, &enable, 0) < 0 ? "Unknown"
             : enable == 1                                    ? "Running"
                                                              : "Initialized");
    return xdmLibRegisterService(&s) == 0;
}

void ixaAppInit(bool first)
{
    static bool created;
    // Only a call with first set creates the pipes; a restart after a key change reuses them.
    if (first && !created && wsBridgeCreate(&g_ixa) == 0)
        created = true;
    ixaAppDataInit();
    if (dmGetUint32Or(cKeyXmlServicesCtrl, 1, 0) == 1) {
        g_control = wsBridgeInit(&g_ixa);
        // A failed open leaves g_started false, so the next change of the key to 1 tries again.
        g_started = g_control >= 0;
    }
}

void ixaAppShutdown()
{
    if (!g_started)
        return;
    wsBridgeShutdown(&g_ixa);
    xdmLibUnregisterService(ixaServiceDetails.serviceId);
    g_control = -1;
    g_started = false;
}

void ixaAppCheckStates()
{
    const uint32_t keys[] = {cKeyXmlServicesCtrl, mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigTCPIPv6State,
                             mirlKeyVoraWebStarted};
    int events = qvNgEventOpen();
    for (uint32_t key : keys)
        qvNgEventRegister(events, key);
    // Read after the keys are registered, so a change between the read and the wait still arrives
    // as an event.
    uint32_t enable = dmGetUint32Or(cKeyXmlServicesCtrl, 1, 0), v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0),
             v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0), web = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    bool netUp = v4 == 1 || v6 != 0; // once seen up, not taken back while waiting
    // With enable 1, web 0 and v4 1 the loop waits for one more event, mirlKeyVoraWebStarted with
    // a non-zero value.
    while (!(enable != 0 && web != 0 && netUp)) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        if (qvSelect(events + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        qvEvent_t change;
        memset(&change, 0, sizeof change);
        if (qvNgEventRead(events, &change) <= 0)
            continue;
        if (change.key == cKeyXmlServicesCtrl)
            enable = change.value;
        else if (change.key == mirlKeyVoraWebStarted)
            web = change.value;
        else if ((change.key == mirlKeyTcpConfigTCPIPState && change.value == 1) ||
                 (change.key == mirlKeyTcpConfigTCPIPv6State && change.value != 0))
            netUp = true;
    }
    for (uint32_t key : keys)
        qvNgEventUnregister(events, key);
    qvNgEventClose(events);
}

[[noreturn]] void ixaAppMain()
{
    // Registered before ixaAppInit reads the key, so a change during the start is not lost.
    // Without an event queue the service still runs but no longer follows the key.
    int events = qvNgEventOpen();
    if (events >= 0)
        qvNgEventRegister(events, cKeyXmlServicesCtrl);
    ixaAppInit(true);
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        if (events >= 0) {
            FD_SET(events, &reads);
            width = events + 1;
        }
        if (g_control >= 0) {
            FD_SET(g_control, &reads);
            if (g_control + 1 > width)
                width = g_control + 1;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        // When both descriptors are ready, the request is served before a key change can close the
        // bridge.
        if (g_control >= 0 && FD_ISSET(g_control, &reads)) {
            WsBridgeRecord record;
            if (wsBridgeReadRecord(g_control, &record) == 0)
                wsBridgeServeRecord(g_control, record, ixaServerNamespaces(), ixaServerSoapServe);
        }
        if (events >= 0 && FD_ISSET(events, &reads)) {
            qvEvent_t change;
            memset(&change, 0, sizeof change);
            if (qvNgEventRead(events, &change) > 0 && change.key == cKeyXmlServicesCtrl) {
                if (change.value == 0)
                    ixaAppShutdown();
                else if (change.value == 1 && !g_started)
                    ixaAppInit(false);
            }
        }
    }
}

} // namespace

int ixaAppTask(int, int, int, int, int, int, int, int, int, int)
{
    ixaAppCheckStates();
    ixaAppMain();
}

int ixaEwsFsCreate(void) { return wsBridgeCreate(&g_ixa); }

int ixaActv(void)
{
    if (taskSpawn("mirlIXAService", 70, 0, 12288, ixaAppTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcLog(16, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0, " ixa:ixaTask() failed errno = 0x%08x\n",
               (unsigned)errnoGet());
        return -1;
    }
    return 0;
}

extern "C" {

int vantor_ixaInit(void)
{
    if (dmCreateUint32(cKeyXmlServicesCtrl, dmGetDefault, dmSetDefault, wsUtilValidateEnable, 1, &g_enable, 1) < 0)
        return -1;
    bsiLibInit();
    // ixaActv logs with this handle, so vantor_ixaInit has to run first.
    qvLogModuleRegister(&g_logModule, "IXA ASSET", ixaModTest);
    return 0;
}

int vantor_ixaActv(void) { return ixaActv(); }

} // extern "C"
