// The IPP application: the mode switch and the event loop.
#include "ippApp.h"

#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ippCtl.h"
#include "ippNotHandler.h"
#include "ippPipes.h"
#include "ippFax.h"
#include "ippPrinter.h"
#include "ippUtil.h"
#include "bpData.h"
#include "lmLib.h"
#include "valLib.h"

// Builds the parts of the IPP service, switches it on or off by a stored key, and dispatches
// events until the state becomes exit. The constructor makes the dispatcher and the control
// handler; run then adds the notification handler, printer and fax in turn, and any failure ends
// it before the loop starts. The state decides both whether the loop goes on and whether a mode
// change has work to do, and IPPStateForEWS mirrors it as 0 or 1. Requests find their printer by
// comparing the path of its service URI with the port named in the request.
constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};

// The dispatcher comes first because the control handler is constructed on it. An early return
// leaves ready_ false, which makes runLoop refuse to start.
IppApp::IppApp() : state_(eIppAppDisabled), dispatcher_(new InitiationDispatcher(this)), ctl_(nullptr), ready_(false)
{
    if (dispatcher_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pDispatcher");
        return;
    }
    ctl_ = new IppCtlHandler(this, *dispatcher_);
    if (ctl_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pCtlHandler");
        return;
    }
    ready_ = !ctl_->failed();
}

IppApp::~IppApp()
{
    // The printer holds a non-owning pointer to the fax object, so it is cleared before that
    // object is deleted.
    if (fax_ != nullptr && getPrinter() != nullptr)
        getPrinter()->fax = nullptr;
    delete fax_;
    if (printers_ != nullptr) {
        for (IppPrinter **p = printers_->begin(); p != printers_->end(); p++)
            delete *p;
        delete printers_;
    }
    // The dispatcher goes last, after the handlers.
    delete not_;
    delete ctl_;
    delete dispatcher_;
    IPPStateForEWS = 0;
}

// Brings the state in line with the stored mode: 0 disables, any other value enables. Returns 0
// only when the state changed; -1 covers an unreadable key, an exiting application and a mode
// already in force.
int IppApp::enableDisable(void *)
{
    if (state_ == eIppAppExit || ctl_ == nullptr)
        return -1;
    uint32_t mode = 0;
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &mode, 0) == -1)
        return -1;
    if (mode == 0) {
        if (state_ == eIppAppDisabled)
            return -1;
        ctl_->reset();
        state_ = eIppAppDisabled;
        IPPStateForEWS = 0;
        return 0;
    }
    if (state_ == eIppAppEnabled)
        return -1;
    ctl_->listen();
    state_ = eIppAppEnabled;
    IPPStateForEWS = 1;
    return 0;
}

int IppApp::runLoop()
{
    if (!ready())
        return -1;
    // The result is ignored on purpose: with mode 0 the call returns -1 because the state starts
    // as disabled, yet the loop must run so that later events are still handled.
    enableDisable(nullptr);
    printf("IPP is UP and Running\n");
    while (state_ != eIppAppExit)
        dispatcher_->handleEvents();
    return 0;
}

// Appends one printer with index 0 per call; the list is made on the first call and kept.
int IppApp::createPrinters(uint32_t sourceSelector)
{
    if (printers_ == nullptr) {
        printers_ = new Vector<IppPrinter *>(1);
        if (printers_ == nullptr || printers_->capacity() == 0) {
            delete printers_;
            printers_ = nullptr;
            lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pPrinter");
            return -1;
        }
    }
    IppPrinter *printer = new IppPrinter(*this, 0, sourceSelector);
    if (printer == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pPrinter");
        return -1;
    }
    // The list owns a printer only once append succeeds, so a rejected one is deleted here.
    if (printers_->append(printer) != 0) {
        delete printer;
        return -1;
    }
    return 0;
}

// Needs the printer to exist, so createPrinters must run first. A repeated call returns 0 and
// keeps the existing fax object.
int IppApp::createFax(bool inTask)
{
    IppPrinter *printer = getPrinter();
    if (printer == nullptr || fax_ != nullptr)
        return printer == nullptr ? -1 : 0;
    fax_ = new IppFax(*this, *printer, inTask);
    if (fax_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pFax");
        return -1;
    }
    printer->fax = fax_;
    return 0;
}

int IppApp::createNotHandler()
{
    if (not_ != nullptr || dispatcher_ == nullptr)
        return 0;
    not_ = new IppNotHandler(*this);
    if (not_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Memory failure in IppApp::IppApp pNotHandler");
        return -1;
    }
    // A handler that failed to open stays in not_, and the destructor frees it.
    return not_->opened() ? 0 : -1;
}

int IppApp::run()
{
    // Without "/dev/nm" the application exits and never enables IPP.
    if (createNotHandler() != 0)
        return -1;
    // A device that prints describes itself through its own web service; else through PML.
    if (createPrinters(isPrintCapable() != 0 ? 1 : 0) != 0)
        return -1;
    if (createFax() != 0)
        return -1;
    registerBpState(0);
    return runLoop();
}

// The port serves both as the key's instance and as the printer index to match. A failed read
// leaves the printer's previous state untouched.
void IppApp::registerBpState(uint32_t port)
{
    if (printers_ == nullptr)
        return;
    for (IppPrinter **p = printers_->begin(); p != printers_->end(); p++)
        if ((*p)->getIndex() == port) {
            uint32_t state = 0;
            if (dmGetUint32(cKeyBpState, &state, port) >= 0)
                (*p)->backplaneState = state;
            return;
        }
}

IppPrinter *IppApp::getPrinter() { return printers_ == nullptr || printers_->size() == 0 ? nullptr : (*printers_)[0]; }

IppPrinter *IppApp::getPrinter(const char *uri, const clientAddress *address)
{
    if (printers_ == nullptr || uri == nullptr || address == nullptr)
        return nullptr;
    uint32_t ports = 1;
    if (dmGetUint32(cKeyBpNumPorts, &ports, 0) < 0)
        ports = 1;
    // A URI without "/port" means port 1. Otherwise the digit at index 9 is replaced: with two
    // ports, "/port2" gives "/ipp/port2", while "/port3" returns null.
    char path[16] = "/ipp/port1";
    const char *port = strstr(uri, "/port");
    if (port != nullptr) {
        char c = port[5];
        if (c == '1' || (c == '2' && ports >= 2) || (c == '3' && ports >= 3))
            path[9] = c;
        else
            return nullptr;
    }
    // The extra byte guarantees a terminator even when the address fills its whole field.
    char local[sizeof address->local + 1];
    memcpy(local, address->local, sizeof address->local);
    local[sizeof address->local] = 0;
    char text[1024];
    if (address->family == 1)
        snprintf(text, sizeof text, "%s%s", local, path);
    else
        snprintf(text, sizeof text, "[%s]%s", local, path);
    clientAddress record;
    memset(&record, 0, sizeof record);
    record.family = address->family;
    // At most 127 bytes are copied, so the zeroed record always supplies the terminator.
    size_t n = strnlen(text, sizeof record.local - 1);
    memcpy(record.local, text, n);
    for (IppPrinter **p = printers_->begin(); p != printers_->end(); p++) {
        const char *serviceUri = (*p)->getUri(&record);
        const char *servicePath = serviceUri == nullptr ? nullptr : startOfIppUri(serviceUri);
        // Only the part from "/ipp" on is compared, and it must match exactly; the host part plays
        // no role here.
        if (servicePath != nullptr && strcmp(servicePath, path) == 0)
            return *p;
    }
    return nullptr;
}
