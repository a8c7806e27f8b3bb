// The printer-UI application: module start, the task "mirlprui" and its wait loop.
#include "pruiApp.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys0B.h"
#include "dmKeys32.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobStream.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvPlatformData.h"
#include "sockLib.h"
#include "uiLib.h"

PRUI_App *pPruiApp = nullptr;

namespace {

uint32_t g_logModule;
uint32_t cPruiFMPEnabled = 0;
char MenuDot11CustomSSIDStr[33];
bool g_loggingEnabled = false;

const uint32_t kBackplaneReady = 4;
const uint32_t kInterfaceUsable = 3;
const int kListenBacklog = 4;

void logExit(const char *reason, int code)
{
    lmcLog(LM_LEVEL_ERROR, g_logModule, __FILE__, __LINE__, g_logModule, 0, code, "PRUI App Exit, reason=%s (%x)",
           reason, code);
}

int getFMPEnabled(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (length >= sizeof cPruiFMPEnabled)
        memcpy(buffer, &cPruiFMPEnabled, sizeof cPruiFMPEnabled);
    return 0;
}

int setFMPEnabled(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    if (length >= sizeof cPruiFMPEnabled)
        memcpy(&cPruiFMPEnabled, value, sizeof cPruiFMPEnabled);
    return 0;
}

int validateFMPEnabled(uint32_t key, const void *value, uint32_t length)
{
    if (key != cKeyPruiFlexMenuEnable || length < sizeof(uint32_t))
        return -1;
    uint32_t v;
    memcpy(&v, value, sizeof v);
    return v == 0 || v == 1 ? 0 : -1;
}

} // namespace

const char pruiRefusalPage[] =
    "<HTML>\n<HEAD>\n<TITLE>PRUI</TITLE>\n</HEAD>\n<BODY>\n<B>PRUI Connection Manager</B><BR "
    "/><BR />\n<B>Busy.  Max connections exceeded.  Try again later.</B><BR /><BR "
    "/>\n<BR />\n</BODY>\n</HTML>\n";

void sendRefusalMessage(vantor_resource_t *socket)
{
    char text[512];
    int n = snprintf(text, sizeof text,
                     "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nPragma: no-cache\r\n\r\n%s",
                     (int)strlen(pruiRefusalPage), pruiRefusalPage);
    if (n > 0 && n < (int)sizeof text)
        qvNetSend(socket, text, n, 0);
}

// ---------------------------------------------------------------- wait set

EventHandlerQVMirl::EventHandlerQVMirl() : handle_(nullptr) { qvHandleCreate(&handle_); }

EventHandlerQVMirl::~EventHandlerQVMirl()
{
    if (handle_ != nullptr)
        qvHandleDestroy(&handle_);
}

void EventHandlerQVMirl::modTest(int) {}

void EventHandlerQVMirl::clearAll() { qvHandleClearAllResources(handle_); }

void EventHandlerQVMirl::add(vantor_resource_t *resource, tEventType type)
{
    if (type == readable || type == writable)
        qvHandleAddResourceMode(handle_, resource, type == readable ? 1 : 2);
}

uint32_t EventHandlerQVMirl::block(const qvTimeout_t *timeout) { return qvBlock(handle_, timeout); }

bool EventHandlerQVMirl::query(vantor_resource_t *resource, tEventType type)
{
    if (resource == nullptr || (type != readable && type != writable))
        return false;
    return qvHandleQueryResource(handle_, resource, type == readable ? 1 : 2) == 1;
}

// ---------------------------------------------------------------- application

PRUI_App::PRUI_App()
    : eventHandler_(nullptr),
      notifier_(nullptr),
      listenerFMP_(nullptr),
      listenerTest_(nullptr),
      deviceChannelCount_(0),
      deviceIOEnabled_(false),
      notificationsOpen_(false),
      socketIOEnabled_(false)
{}

PRUI_App::~PRUI_App()
{
    cleanUp();
    channels_.clear();
}

void PRUI_App::modTest(int indent)
{
    if (eventHandler_ != nullptr)
        eventHandler_->modTest(indent + 2);
    for (PRUI_ChannelInterface *c : channels_)
        c->modTest(indent + 2);
}

void PRUI_App::closeListener(vantor_resource_t **slot)
{
    if (*slot != nullptr)
        qvNetClose(slot);
    *slot = nullptr;
}

void PRUI_App::cleanUp()
{
    if (eventHandler_ != nullptr) {
        eventHandler_->clearAll();
        delete eventHandler_;
        eventHandler_ = nullptr;
    }
    for (PRUI_ChannelInterface *c : channels_)
        delete c;
    channels_.clear();
    FMP_Channel::purgeAllSessions();
    PRUI_TestChannel::endActiveSession();
    deviceIOEnabled_ = false;
    if (notificationsOpen_) {
        qvEventClose(&notifier_);
        notifier_ = nullptr;
        notificationsOpen_ = false;
    }
    if (socketIOEnabled_) {
        closeListener(&listenerFMP_);
        closeListener(&listenerTest_);
        socketIOEnabled_ = false;
    }
}

void PRUI_App::start()
{
    cleanUp();
    eventHandler_ = new EventHandlerQVMirl;
    uint32_t state = 0;
    qvTools::platformDataGet(state, cKeyBpState, 2);
    if (state == kBackplaneReady)
        enableDeviceIO();
    state = 0;
    qvTools::platformDataGet(state, mirlKeyInterfaceState, 0);
    if (state == kInterfaceUsable)
        enableSocketIO();
    if (qvEventOpen(&notifier_) != 0) {
        logExit("cUIAppExitCode_notifier", 4);
        notifier_ = nullptr;
        return;
    }
    notificationsOpen_ = true;
    qvEventRegister(notifier_, cKeyBpState);
    qvEventRegister(notifier_, mirlKeyInterfaceState);
}

void PRUI_App::run()
{
    start();
    for (;;)
        turn();
}

void PRUI_App::turn()
{
    eventHandler_->clearAll();
    if (notificationsOpen_)
        eventHandler_->add(notifier_, PRUI_EventHandler::readable);
    if (socketIOEnabled_) {
        if (listenerFMP_ != nullptr)
            eventHandler_->add(listenerFMP_, PRUI_EventHandler::readable);
        if (listenerTest_ != nullptr)
            eventHandler_->add(listenerTest_, PRUI_EventHandler::readable);
    }
    for (PRUI_ChannelInterface *c : channels_) {
        if (c->isToRead())
            eventHandler_->add(c->resource(), PRUI_EventHandler::readable);
        if (c->isToWrite())
            eventHandler_->add(c->resource(), PRUI_EventHandler::writable);
    }
    // While protocol sessions are open the loop wakes now and then to close the idle ones.
    const qvTimeout_t idleCheck = {10, 0};
    uint32_t waited = eventHandler_->block(FMP_Channel::sessionCount() > 0 ? &idleCheck : nullptr);
    if (waited != 0 && waited != QV_ERR_TIMEOUT)
        logExit("cUIAppExitCode_select", 5);
    FMP_Channel::expireIdleSessions(tickGet());
    checkNotifications();
    checkConnectionRequest(protocolFMP);
    checkConnectionRequest(protocolTest);
    for (auto it = channels_.begin(); it != channels_.end();) {
        PRUI_ChannelInterface *c = *it;
        if (eventHandler_->query(c->resource(), PRUI_EventHandler::readable)) {
            c->readData();
            c->processData();
        }
        if (eventHandler_->query(c->resource(), PRUI_EventHandler::writable)) {
            c->processData();
            c->writeData();
        }
        if (!c->isError()) {
            ++it;
            continue;
        }
        bool backplane = c->streamKind() == PRUI_ChannelInterface::kindJobStream;
        delete c;
        it = channels_.erase(it);
        // With the last backplane channel gone the next backplane-ready record opens them again.
        if (backplane && PRUI_IIOChannel::instanceCount() == 0)
            deviceIOEnabled_ = false;
    }
}

void PRUI_App::checkNotifications()
{
    if (!notificationsOpen_ || !eventHandler_->query(notifier_, PRUI_EventHandler::readable))
        return;
    qvEvent_t event;
    if (qvEventRead(notifier_, &event) != 0)
        return;
    if (event.key == cKeyBpState && event.value == kBackplaneReady)
        enableDeviceIO();
    else if (event.key == mirlKeyInterfaceState && event.value == kInterfaceUsable)
        enableSocketIO();
}

void PRUI_App::enableDeviceIO()
{
    if (deviceIOEnabled_)
        return;
    // A channel that cannot be opened is logged and tried again at the next backplane-ready
    // record; the loopback channels go on being served meanwhile.
    static const struct {
        uint32_t kind;
        const char *name;
    } kChannels[] = {{QV_JOBSTREAM_KIND_MENU, "vude menu.0 channel"},
                     {QV_JOBSTREAM_KIND_CONFIG, "vude config.0 channel"}};
    bool all = true;
    for (const auto &k : kChannels) {
        bool open = false;
        for (PRUI_ChannelInterface *c : channels_)
            if (c->streamKind() == PRUI_ChannelInterface::kindJobStream && strcmp(c->name().c_str(), k.name) == 0)
                open = true;
        if (open)
            continue;
        vantor_resource_t *stream = nullptr;
        if (qvJobStreamOpen(&stream, k.kind) != 0 || stream == nullptr) {
            logExit("cUIAppExitCode_jobstream", (int)k.kind);
            all = false;
            continue;
        }
        channels_.push_back(new PRUI_IIOChannel(k.name, stream));
    }
    deviceIOEnabled_ = all;
}

void PRUI_App::enableSocketIO()
{
    if (socketIOEnabled_)
        return;
    makeListener(&listenerFMP_, portFMP);
    makeListener(&listenerTest_, portTest);
    socketIOEnabled_ = true;
}

void PRUI_App::makeListener(vantor_resource_t **slot, int port)
{
    *slot = nullptr;
    if (qvNetSocket(slot, 2, 1, 0) != 0 || *slot == nullptr) {
        logExit("cUIAppExitCode_createsocket", 0);
        *slot = nullptr;
        return; // nothing to set up further without a socket
    }
    // Non-blocking, and the port bound again at once after a restart of the task.
    if (qvNetSetNonBlocking(*slot, 1) != 0 || qvNetIPSetReuseAddr(*slot, 1) != 0)
        logExit("cUIAppExitCode_socketopt", 1);
    struct rtos_sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_len = sizeof address;
    address.sin_family = 2;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(0x7F000001u);
    if (qvNetBind(*slot, (const struct sockaddr *)&address, sizeof address) != 0)
        logExit("cUIAppExitCode_bind", 2);
    if (qvNetListen(*slot, kListenBacklog) != 0)
        logExit("cUIAppExitCode_listen", 3);
}

void PRUI_App::checkConnectionRequest(tProtocolType kind)
{
    vantor_resource_t *listener = kind == protocolFMP ? listenerFMP_ : listenerTest_;
    if (!socketIOEnabled_ || listener == nullptr || !eventHandler_->query(listener, PRUI_EventHandler::readable))
        return;
    char address[16];
    int length = sizeof address;
    vantor_resource_t *socket = nullptr;
    if (qvNetAccept(listener, &socket, (struct sockaddr *)address, &length) != 0 || socket == nullptr)
        return;
    deviceChannelCount_ = PRUI_IIOChannel::instanceCount();
    if (deviceChannelCount_ == 0)
        deviceIOEnabled_ = false;
    if (channelCount() - deviceChannelCount_ >= maxSocketChannels) {
        sendRefusalMessage(socket);
        qvNetClose(&socket);
        return;
    }
    eventHandler_->add(socket, PRUI_EventHandler::readable);
    if (qvNetSetNonBlocking(socket, 1) != 0)
        logExit("cUIAppExitCode_socketopt", 1);
    if (kind == protocolFMP)
        channels_.push_back(new FMP_Channel("Flex Menu Protocol Channel", socket));
    else
        channels_.push_back(new PRUI_TestChannel("prui test channel", socket));
}

// ---------------------------------------------------------------- module entries

extern "C" {

int pruiTaskEntry(int)
{
    pPruiApp = new PRUI_App;
    pPruiApp->run();
    return 0;
}

int pruiAppModTestEntry(void)
{
    if (pPruiApp != nullptr)
        pPruiApp->modTest(2);
    return 0;
}

int pruiInit(void)
{
    int rc = 0;
    rc |= qvLogModuleRegister(&g_logModule, "Control Panel", nullptr) < 0 ? -1 : 0;
    rc |= qvLogModuleRegister(&g_logModule, "Configuration Page", pruiConfigPageModTestEntry) < 0 ? -1 : 0;
    rc |= qvLogModuleRegister(&g_logModule, "PRUI - Printer UI Asset", pruiAppModTestEntry) < 0 ? -1 : 0;
    return rc;
}

int vantor_pruiInit(void)
{
    int rc = dmCreateUint32(cKeyPruiFlexMenuEnable, getFMPEnabled, setFMPEnabled, validateFMPEnabled, 0, nullptr, 1);
    rc |= dmCreateString(cKeyPruiNetworkName, dmGetDefaultArray, dmSetDefaultArray, nullptr, "",
                         sizeof MenuDot11CustomSSIDStr, MenuDot11CustomSSIDStr, 1);
    rc |= pruiInit();
    return rc < 0 ? -1 : rc;
}

int pruiActv(void)
{
    int id = 0;
    return qvOSThreadCreate(&id, "mirlprui", 51, 8192, pruiTaskEntry, 0) == 0 ? 0 : -1;
}

int vantor_pruiActv(void) { return pruiActv(); }

void pruiLoggingEnable(void) { g_loggingEnabled = true; }
void pruiLoggingDisable(void) { g_loggingEnabled = false; }
int isPruiLoggingEnabled(void) { return g_loggingEnabled ? 1 : 0; }

} // extern "C"
