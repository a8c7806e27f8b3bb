// Services of other subsystems as external applications of the web server: a URL hook at the
// tail of the chain and a file system of five callbacks.
#include "ewaNet.h"
#include "ewsPage.h"
#include "ewsRuntime.h"

extern "C" {

EwsFileSystem *ewaExtAppRegister(EwsUrlHook hook, EwsFileOpenFn get, EwsFileOpenFn put, EwsFileReadFn read,
                                 EwsFileWriteFn write, EwsFileCloseFn close)
{
    if (hook != nullptr && ewsUrlHookRegisterPosition(hook, 1, nullptr) != 0)
        return nullptr;
    EwsFileSystemCallbacks callbacks = {write, read, close, get, put};
    EwsFileSystem *fs = ewsFileSystemRegister(&callbacks);
    if (fs == nullptr && hook != nullptr)
        ewsUrlHookUnRegister(hook);
    return fs;
}

int ewaExtAppUnregister(EwsUrlHook hook, EwsFileSystem *fs)
{
    if (hook != nullptr)
        ewsUrlHookUnRegister(hook);
    return ewsFileSystemUnregister(fs);
}

EwaNetHandle_s *ewaExtAppReset(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    c->notify = nullptr;
    c->serviceFd = -1;
    c->setFds = nullptr;
    c->checkFds = nullptr;
    c->idleLimit = 0;
    c->idleSeconds = 0;
    c->notifySetup = nullptr;
    return c;
}

} // extern "C"
