// Fuzz target: WS-Print requests and their MIME bodies read from the input through a dispatcher
// context (head, header, dispatch) and served at once by the WS-Print serve steps: the
// operations with their faults, SendDocument with its attachments through the MTOM callbacks.
// A job is current before every input; after every input the pool is full.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "dmKeys4B.h"
#include "dmLib.h"
#include "jobSub.h"
#include "platformUp.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"
#include "wsprint.h"

namespace {

const char kWprt[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

int serveApp(struct soap *context)
{
    wsprintServerSoapServe(context);
    return 0;
}

int serveDocument(struct soap *context)
{
    wsprintServiceSoapServe(context);
    return 0;
}

void upOnce()
{
    static bool up;
    if (up)
        return;
    up = true;
    vslTestPlatformUp();
    dmInit(DM_START_COLD, 4);
    static uint8_t mac[12];
    const uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1);
    vantor_dispatcherInit();
    wsDispatchPoolInit();
    vantorJobSubInit();
    vantor_wsprintInit();
    for (const char *suffix : {"/CreatePrintJob", "/CancelJob", "/SetEventRate", "/GetPrinterElements",
                               "/GetJobElements", "/GetJobHistory", "/GetActiveJobs", "/AddDocument"})
        ws_dispatch_RegisterDispatchInterface(serveApp, (std::string(kWprt) + suffix).c_str());
    ws_dispatch_RegisterDispatchInterface(serveDocument, (std::string(kWprt) + "/SendDocument").c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    upOnce();
    wsprintLock();
    wsprintJobId = 7;
    wsprintIntState |= WSPRINT_JOB_CURRENT;
    wsprintUnlock();
    wsDispatchServeBytes(data, size, "10.0.0.9");
    if (ws_dispatch_FreeContexts() != WS_DISPATCH_POOL_SIZE)
        abort();
    return 0;
}
