// The IPP task: start entry, task body and the wait for the web server.
#include "ippTask.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys09.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ippApp.h"
#include "ippKeys.h"
#include "lmLib.h"
#include "nmLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
// The printer's web service, which the printer attributes are read from.
constexpr uint32_t kPrinterWebPort = 7628;

int taskBody(int, int, int, int, int, int, int, int, int, int) { return IppAppRun(); }

} // namespace

extern "C" void wait_for_ews(int mode)
{
    uint32_t started = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    uint32_t reachable = mode == 1 ? dmGetUint32Or(cKeyXip2PortRemapBase + kPrinterWebPort, 0, 0) : 1;
    if (started != 0 && reachable != 0)
        return;
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "can't open /dev/nm");
        return;
    }
    nmAddFilter(fd, mirlKeyVoraWebStarted);
    if (mode == 1)
        nmAddFilter(fd, cKeyXip2PortRemapBaseModified);
    // A change may have landed between the first reads and the filters.
    started = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
    if (mode == 1)
        reachable = dmGetUint32Or(cKeyXip2PortRemapBase + kPrinterWebPort, 0, 0);
    while (started == 0 || reachable == 0) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd, &reads);
        if (select(fd + 1, &reads, nullptr, nullptr, nullptr) < 0) {
            printf("%s:%d select returned error errno(0x%08X)\n", __FILE__, __LINE__, (unsigned)errnoGet());
            taskDelay(1); // a descriptor that keeps failing must not spin the task
            continue;
        }
        if (!FD_ISSET(fd, &reads))
            continue;
        NmRecord record;
        if (read(fd, &record, sizeof record) != (int)sizeof record)
            continue;
        if (record.key == mirlKeyVoraWebStarted)
            started = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0);
        else if (mode == 1 && record.key == cKeyXip2PortRemapBaseModified)
            reachable = dmGetUint32Or(cKeyXip2PortRemapBase + kPrinterWebPort, 0, 0);
    }
    close(fd);
}

extern "C" int IppAppRun(void)
{
    int capable = 0;
    checkMobilitySupp(&capable);
    // Nothing serves the printer's web service on the card yet, so the task does not wait for it.
    wait_for_ews(0);
    // The document fetches of Print-URI and Send-URI.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    IppApp app;
    if (!app.ready())
        return -1; // the fatal entry naming the part was logged
    IppSetPkgKey();
    uint32_t package = 2;
    if (dmGetUint32(cKeyPkgPrintIpp, &package, 0) < 0)
        package = 2;
    if (package != 2)
        app.run();
    return 0;
}

extern "C" int AppIppStart(void)
{
    IppCreatePkgKey();
    return taskSpawn("ipp", 70, 0, 14336, taskBody, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
