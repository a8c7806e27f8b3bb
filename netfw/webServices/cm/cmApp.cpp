// The task "mirlcmService": its keys, the start once the web server and a stack are up, the
// notifications that stop and start it, and the bridge member whose requests it serves.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "bsiLib.h"
#include "cmInternal.h"
#include "cmService.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys50.h"
#include "dmKeys5C.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsBridge.h"
#include "wsUtil.h"

namespace {

// A spawned task waits until the service can run, then loops in one select over two descriptors:
// the key notifications and the bridge's control output. Notifications stop or start the bridge,
// and control records are served as SOAP requests. Both are handled in that one task, which keeps
// g_control and g_started in step. An operation that changes certificates calls back into
// cmAppCertificateChanged, and the loop completes the change state after the request is served.
// The keys are created in vantor_cmInit, before the task reads them.
constexpr uint32_t kCmBodyLimit = 65536;
constexpr uint32_t kIpv4Register = 0xC01, kIpv4Ack0 = 0xC00, kIpv4Ack1 = 0xC01;
constexpr uint32_t kIpv6Register = 0x801, kIpv6Ack = 0x800;

uint32_t g_enable = 1, g_changeState;
uint32_t g_logModule;
bool g_started;
bool g_changed; // the certificate set changed in the request in hand
int g_control = -1; // the bridge's control-out descriptor while started
char g_serviceId[64];

WsBridgeRecord rCmIO;

// The initialisers are positional, so their order must follow WsBridgeMember. The entries take the
// address of g_cm as a template argument, which requires an object with static storage.
WsBridgeMember g_cm = {
    "/qv/xdm/netvora/cm.qvs",
    "/pipe/cm/ctrloutput",
    "/pipe/cm/ctrlinput",
    "/pipe/cm/data",
    10,
    "text/xml; charset=utf-8",
    nullptr,
    true, // passwords and keys pass here: HTTPS only
    kCmBodyLimit,
    &rCmIO,
    WsBridgeEntries<&g_cm>::hook,
    WsBridgeEntries<&g_cm>::get,
    WsBridgeEntries<&g_cm>::put,
    wsBridgeFileRead,
    wsBridgeFileWrite,
    wsBridgeFileClose,
    WsBridgeEntries<&g_cm>::setFds,
    WsBridgeEntries<&g_cm>::checkFds,
    nullptr,
    0,
    false,
};

// Accepts 0, 1 and 2. A value shorter than four bytes is copied over a zeroed word, so bytes not
// supplied stay 0; a 3 gives -1 with errno set.
int validateChangeState(uint32_t, const void *value, uint32_t length)
{
    uint32_t v = 0;
    memcpy(&v, value, length < sizeof v ? length : sizeof v);
    if (v <= 2)
        return 0;
    printf("validate returning error \n");
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int cmModTest(void) { return 0; }

bool cmAppIsEnable() { return dmGetUint32Or(cKeyCertMgmtService, 1, 0) == 1; }

void cmAppDataInit()
{
    // The session ID is fetched once and kept across restarts. If fetching fails the buffer is
    // emptied, so the fixed name is registered and the next start tries again. taskIdSelf means
    // this must run in the service task.
    g_changed = false;
    if (g_serviceId[0] == '\0' && bsiLibGetSessionID(g_serviceId, sizeof g_serviceId) != 0)
        g_serviceId[0] = '\0';
    bsiRegisterService(g_serviceId[0] != '\0' ? g_serviceId : "mirlcmService", taskIdSelf());
}

void cmAppInit(bool first)
{
    // Restarts pass false: the member is created once, and only wsBridgeInit is repeated after a
    // shutdown.
    if (first) {
        static bool created;
        if (!created && wsBridgeCreate(&g_cm) == 0)
            created = true;
    }
    cmAppDataInit();
    if (cmAppIsEnable()) {
        // A negative descriptor means not started. The main loop then leaves it out of the select,
        // and a later notification with value 1 tries again.
        g_control = wsBridgeInit(&g_cm);
        g_started = g_control >= 0;
        if (!g_started)
            lmcLog(LM_LEVEL_ERROR, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0,
                   "cmAppInit: the bridge failed errno=%d\n", errnoGet());
    }
}

void cmAppShutdown()
{
    if (!g_started)
        return;
    wsBridgeShutdown(&g_cm);
    // Clearing the descriptor keeps the main loop from selecting on a bridge that has been shut
    // down.
    g_control = -1;
    g_started = false;
}

void cmAppRestart()
{
    // cmAppInit checks the enable key again, so a stack coming up does not start a disabled
    // service.
    if (!g_started)
        cmAppInit(false);
}

int cmAppRegisterNotification()
{
    int events = qvNgEventOpen();
    if (events < 0)
        return -1;
    // The state key is watched before the registration value is written, so a change that follows
    // the write is already being watched. The IPv6 pair below keeps the same order.
    qvNgEventRegister(events, mirlKeyTcpConfigTCPIPState);
    dmSetUint32(mirlKeyTcpConfigAppRegister, kIpv4Register, 0);
    qvNgEventRegister(events, cKeyCertMgmtService);
    qvNgEventRegister(events, mirlKeyTcpConfigTCPIPv6State);
    dmSetUint32(mirlKeyTcpConfigIPv6AppRegister, kIpv6Register, 0);
    return events;
}

void cmAppHandleNotification(int events)
{
    qvEvent_t change;
    memset(&change, 0, sizeof change);
    if (qvNgEventRead(events, &change) <= 0)
        return;
    if (change.value > 1)
        return;
    if (change.value == 0)
        cmAppShutdown();
    else
        cmAppRestart();
    // The acknowledgement goes out after the stop or start is done. IPv4 answers 0xC00 for down
    // and 0xC01 for up; IPv6 combines the value with 0x800, so 1 gives 0x801. A change of the
    // enable key gets no acknowledgement.
    if (change.key == mirlKeyTcpConfigTCPIPState)
        dmSetUint32(mirlKeyTcpConfigAppAck, change.value == 0 ? kIpv4Ack0 : kIpv4Ack1, 0);
    else if (change.key == mirlKeyTcpConfigTCPIPv6State)
        dmSetUint32(cKeyTcpConfigTCPIPv6StateAck, change.value | kIpv6Ack, 0);
}

// Waits until the service is enabled, the web server runs and a stack is up.
void cmAppCheckStates()
{
    uint32_t enable = dmGetUint32Or(cKeyCertMgmtService, 1, 0), v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0),
             v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0), web = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    // The captures are by reference, so each call sees the values the loop below has updated. IPv4
    // must be exactly 1, while IPv6 counts with any value but 0.
    auto ready = [&] { return enable == 1 && web != 0 && (v4 == 1 || v6 != 0); };
    if (ready())
        return;
    int events = qvNgEventOpen();
    const uint32_t keys[] = {cKeyCertMgmtService, mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigTCPIPv6State,
                             mirlKeyVoraWebStarted};
    for (uint32_t key : keys)
        qvNgEventRegister(events, key);
    // the values again: a change between the first reads and the registration is not lost
    enable = dmGetUint32Or(cKeyCertMgmtService, 1, 0);
    v4 = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0);
    v6 = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0);
    web = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    while (!ready()) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        if (qvSelect(events + 1, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        qvEvent_t change;
        memset(&change, 0, sizeof change);
        if (qvNgEventRead(events, &change) <= 0)
            continue;
        // An event carries one key and its new value, so only that copy is updated before ready is
        // asked again.
        if (change.key == cKeyCertMgmtService)
            enable = change.value;
        else if (change.key == mirlKeyTcpConfigTCPIPState)
            v4 = change.value;
        else if (change.key == mirlKeyTcpConfigTCPIPv6State)
            v6 = change.value;
        else if (change.key == mirlKeyVoraWebStarted)
            web = change.value;
    }
    for (uint32_t key : keys)
        qvNgEventUnregister(events, key);
    qvNgEventClose(events);
}

// One control record: a request served, then the change state answered.
void serveControl(int control)
{
    WsBridgeRecord record;
    if (wsBridgeReadRecord(control, &record) != 0)
        return;
    // Cleared first, so that only a change made while this request is served counts. After a
    // successful import the key is 1 and the flag is set, and the key moves to 2 once serving
    // returns. A request that changed nothing leaves the key alone.
    g_changed = false;
    wsBridgeServeRecord(control, record, cmServerNamespaces(), cmServerSoapServe);
    if (g_changed && dmGetUint32Or(cKeyCertChangeState, 0, 0) == 1)
        dmSetUint32(cKeyCertChangeState, 2, 0);
    g_changed = false;
}

[[noreturn]] void cmAppMain()
{
    // Registered before the start, so a change that arrives while the bridge is starting is read
    // by the loop afterwards.
    int events = cmAppRegisterNotification();
    cmAppInit(true);
    for (;;) {
        fd_set reads;
        // The set is rebuilt on each round because select overwrites it and a restart can change
        // g_control. The width is the highest descriptor plus one: 5 and 7 give 8.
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
        // The request goes before the notification, since a notification may shut the bridge down
        // and set g_control to -1.
        if (g_control >= 0 && FD_ISSET(g_control, &reads))
            serveControl(g_control);
        if (events >= 0 && FD_ISSET(events, &reads))
            cmAppHandleNotification(events);
    }
}

} // namespace

void cmAppCertificateChanged(void)
{
    dmSetUint32(cKeyCertChangeState, 1, 0);
    g_changed = true;
}

int cmAppTask(int, int, int, int, int, int, int, int, int, int)
{
    // The waiting happens in the spawned task, so the caller of cmActv is not held up. cmAppMain
    // does not return, hence no return value here.
    cmAppCheckStates();
    cmAppMain();
}

int cmEwsFsCreate(void) { return wsBridgeCreate(&g_cm); }

int cmActv(void)
{
    if (taskSpawn("mirlcmService", 70, 0, 30720, cmAppTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcLog(LM_LEVEL_FATAL, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0,
               " cm:cmTask() failed errno = 0x%08x\n", (unsigned)errnoGet());
        return -1;
    }
    return 0;
}

extern "C" {

int vantor_cmInit(void)
{
    printf("calling vantor_cmInit \n");
    qvLogModuleRegister(&g_logModule, "cm webService", cmModTest);
    // If the first key cannot be created, the second is not tried.
    if (dmCreateUint32(cKeyCertMgmtService, dmGetDefault, dmSetDefault, wsUtilValidateEnable, 1, &g_enable, 1) < 0 ||
        dmCreateUint32(cKeyCertChangeState, dmGetDefault, dmSetDefault, validateChangeState, 0, &g_changeState, 1) < 0)
        return -1;
    printf("vantor_cmInit Successful \n");
    return 0;
}

int vantor_cmActv(void) { return cmActv(); }

} // extern "C"
