// The EOJ-support key and the PJL monitor that would maintain it: a phantom job down the first
// print channel tells whether the peripheral reports end of job. The module's activate entry
// is empty, so the monitor runs only when started by name from a debug console.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "bpData.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "pjl.h"
#include "tmAlarmLib.h"
#include "vslTaskLib.h"

int PjlApp::pipeFd = -1;
uint32_t PjlApp::pjlEOJSupport = 1;
PjlApp *pjl = nullptr;

namespace {

constexpr LmSource kLog = {LM_MODULE_PJL, LM_MODULE_PJL, "pjl", 10};
constexpr const char *kPrintChannel = "/dev/vude/print.0";
constexpr const char *kPipeName = "/pipe/pjlapp";
constexpr int kEojWaitSeconds = 180;
constexpr int kBackChannelRead = 200;
constexpr const char *kMonitorJobName = "PJL APP";

// The alarm's message in the pipe.
constexpr uint32_t kAlarmWord1 = 0x504A4C41u;
constexpr uint32_t kAlarmWord2 = 1;

// The channel's error numbers after which a write or read will never succeed.
bool writeFailsHard(int e)
{
    return e == 9 || e == 12 || e == 0x031F0008 || e == 0x031F0016 || (e >= 0x031FAAAC && e <= 0x031FAAAF);
}

bool readFailsHard(int e) { return e == 9 || e == 0x031F0016 || e == 0x031FAAA1 || e == 0x031FAAA4 || e == 0x031FAAA5; }

void cancelAlarm(TmAlarm *alarm)
{
    if (alarm != nullptr)
        tmAlarmCancel(alarm);
}

void setEojSupport(uint32_t value) { dmSetUint32(cKeyPjlEOJSupport, value, 0); }

char *append(char *at, const char *text)
{
    size_t n = strlen(text);
    memcpy(at, text, n);
    return at + n;
}

char *appendLine(char *at, const char *prefix, const char *quotedName)
{
    at = append(at, prefix);
    if (quotedName != nullptr) {
        at = append(at, double_quote_string);
        at = append(at, quotedName);
        at = append(at, double_quote_string);
    }
    return append(at, crlf_string);
}

} // namespace

extern "C" int createPjlObjects(void)
{
    return dmCreateUint32(cKeyPjlEOJSupport, dmGetDefault, dmSetDefault, PjlApp::dmValidateEOJSupportFunc, 1,
                          &PjlApp::pjlEOJSupport, 1);
}

extern "C" int AppPjlStart(void) { return 0; }

extern "C" void pjlAppInit(void)
{
    pjl = new PjlApp();
    if (pjl == nullptr)
        return;
    pjl->pjlAppIntialize();
}

int PjlApp::dmValidateEOJSupportFunc(uint32_t, const void *value, uint32_t)
{
    if (value == nullptr || *(const uint32_t *)value > 2) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int PjlApp::buildPhantomJob(char *buffer)
{
    char *at = buffer;
    at = append(at, uel_string);
    at = appendLine(at, ustatus_job_on_string, nullptr);
    at = appendLine(at, begin_job_string, kMonitorJobName);
    at = appendLine(at, begin_job_string, phantom_job_name);
    at = append(at, uel_string);
    at = appendLine(at, ustatus_job_on_string, nullptr);
    at = appendLine(at, end_job_string, phantom_job_name);
    at = appendLine(at, end_job_string, kMonitorJobName);
    at = append(at, uel_string);
    return (int)(at - buffer);
}

int PjlApp::buildUstatusOff(char *buffer)
{
    char *at = buffer;
    at = append(at, uel_string);
    at = appendLine(at, "@PJL USTATUS JOB=OFF", nullptr);
    at = append(at, uel_string);
    return (int)(at - buffer);
}

PjlApp::PjlApp()
    : nmCheckBpStateFH(-1),
      vudeFd(-1),
      nmFd(-1),
      nmRecord{0, 0, 0, 0},
      alarm(nullptr),
      phantomSent(0),
      eojWait(0),
      eojSeen(0)
{}

PjlApp::~PjlApp()
{
    if (alarm != nullptr)
        tmAlarmDelete(alarm);
}

void PjlApp::pjlAppIntialize()
{
    pipeDevCreate(kPipeName, 10, 8);
    pipeFd = open(kPipeName, O_RDWR, 0);
    alarm = tmAlarmCreate();
    phantomSent = eojWait = eojSeen = 0;
    taskDelay(6 * sysClkRateGet());
    for (;;) {
        uint32_t state = dmGetUint32Or(cKeyBpState, 0, 0);
        uint32_t offline = dmGetUint32Or(cKeyBpPeriphStatOffline, 0, 0);
        uint32_t pjlListed = dmGetUint32Or(cKeyBpPjlSupport, 0, 0);
        if (eojWait)
            offline = 1;
        if (state == 4 && offline == 0 && pjlListed == 1)
            monitorAllFds();
        eojSeen = 0;
        phantomSent = 0;
        // Without "/dev/nm" there is nothing to wait on: try again a second later.
        if (checkBackPlaneState() < 0)
            taskDelay(sysClkRateGet());
    }
}

// One write of the whole buffer: 1 written, 0 not yet (try again at the next writable moment),
// -1 failed for good.
int PjlApp::writeHard(const char *bytes, int length)
{
    errnoSet(0);
    int n = write(vudeFd, bytes, (size_t)length);
    if (n == length)
        return 1;
    return writeFailsHard(errnoGet()) ? -1 : 0;
}

int PjlApp::writePhantomJob()
{
    char job[cPhantomJobSize];
    return writeHard(job, buildPhantomJob(job));
}

int PjlApp::writeUstatusOff()
{
    char off[cUstatusOffSize];
    return writeHard(off, buildUstatusOff(off));
}

// 1 when the phantom job's end report arrived, 0 otherwise, -1 when the channel failed for
// good.
int PjlApp::readFromVude()
{
    char data[kBackChannelRead];
    memset(data, 0, sizeof data);
    errnoSet(0);
    int n = read(vudeFd, data, sizeof data);
    if (n < 0)
        return readFailsHard(errnoGet()) ? -1 : 0;
    if (n == 0)
        return 0;
    char copy[kBackChannelRead];
    memcpy(copy, data, (size_t)n);
    if (pjlParseForEOJName(copy, n, phantom_job_name) != 1)
        return 0;
    setEojSupport(1);
    cancelAlarm(alarm);
    return 1;
}

// 1 when the pass must end (the backplane or PJL went away), else 0.
int PjlApp::handleNotification()
{
    if (read(nmFd, (char *)nmRecord, sizeof nmRecord) != (int)sizeof nmRecord)
        return 0;
    if (nmRecord[0] != cKeyBpState && nmRecord[0] != cKeyBpPjlSupport)
        return 0;
    if (dmGetUint32Or(cKeyBpState, 0, 0) == 4 && dmGetUint32Or(cKeyBpPjlSupport, 0, 0) == 1)
        return 0;
    setEojSupport(0);
    eojWait = 0;
    cancelAlarm(alarm);
    return 1;
}

// Every pass ends here; an alarm still armed would reach the next pass as a time-out.
void PjlApp::endPass()
{
    cancelAlarm(alarm);
    if (vudeFd >= 0)
        close(vudeFd);
    if (nmFd >= 0)
        close(nmFd);
    vudeFd = nmFd = -1;
}

int PjlApp::monitorAllFds()
{
    vudeFd = open(kPrintChannel, O_RDONLY, 0);
    if (vudeFd < 0) {
        printf("pjlApp::monitorAllFds() : open Error !!! errno = 0x%x\n", errnoGet());
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Error in open(/dev/vude/print.0)");
        return -1;
    }
    nmFd = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nmFd < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Error in open(dev/nm)");
        endPass();
        return -1;
    }
    nmAddFilter(nmFd, cKeyBpState);
    nmAddFilter(nmFd, cKeyBpPjlSupport);
    bool wantWrite = true;
    int result = 0;
    for (;;) {
        fd_set readFds, writeFds;
        FD_ZERO(&readFds);
        FD_ZERO(&writeFds);
        FD_SET(vudeFd, &readFds);
        FD_SET(nmFd, &readFds);
        int width = vudeFd > nmFd ? vudeFd : nmFd;
        if (pipeFd >= 0) {
            FD_SET(pipeFd, &readFds);
            width = pipeFd > width ? pipeFd : width;
        }
        if (wantWrite)
            FD_SET(vudeFd, &writeFds);
        if (select(width + 1, &readFds, &writeFds, nullptr, nullptr) < 0) {
            result = -1;
            break;
        }
        if (FD_ISSET(vudeFd, &writeFds)) {
            if (!phantomSent) {
                int w = writePhantomJob();
                if (w > 0) {
                    phantomSent = eojWait = 1;
                    wantWrite = false;
                    if (tmAlarmSet(alarm, kEojWaitSeconds, pipeFd, kAlarmWord1, kAlarmWord2) != 0) {
                        result = -1;
                        break;
                    }
                } else if (w < 0) {
                    setEojSupport(0);
                    break;
                }
            }
            if (eojSeen) {
                if (!phantomSent)
                    break;
                if (writeUstatusOff() != 0)
                    break;
            }
        }
        if (FD_ISSET(vudeFd, &readFds)) {
            int r = readFromVude();
            if (r < 0) {
                setEojSupport(0);
                break;
            }
            if (r > 0) {
                eojSeen = 1;
                wantWrite = true;
            }
        }
        if (pipeFd >= 0 && FD_ISSET(pipeFd, &readFds)) {
            uint32_t message[2];
            read(pipeFd, (char *)message, sizeof message);
            setEojSupport(0);
            eojWait = 0;
            eojSeen = 1;
            wantWrite = true;
        }
        if (FD_ISSET(nmFd, &readFds) && handleNotification())
            break;
    }
    endPass();
    return result;
}

int PjlApp::checkBackPlaneState()
{
    nmCheckBpStateFH = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nmCheckBpStateFH < 0)
        return -1;
    nmAddFilter(nmCheckBpStateFH, cKeyBpState);
    nmAddFilter(nmCheckBpStateFH, cKeyBpPjlSupport);
    nmAddFilter(nmCheckBpStateFH, cKeyBpPeriphStatOffline);
    bool done = false;
    while (!done) {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(nmCheckBpStateFH, &readFds);
        if (select(nmCheckBpStateFH + 1, &readFds, nullptr, nullptr, nullptr) < 0) {
            lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Error in select(readFds)");
            close(nmCheckBpStateFH);
            nmCheckBpStateFH = -1;
            return -1;
        }
        NmRecord record;
        if (read(nmCheckBpStateFH, (char *)&record, sizeof record) != (int)sizeof record)
            continue;
        if (record.key == cKeyBpState) {
            eojWait = 0;
            done = record.value == 4;
        } else if (record.key == cKeyBpPjlSupport) {
            if (record.value == 0)
                setEojSupport(0);
            done = record.value == 1;
        } else if (record.key == cKeyBpPeriphStatOffline) {
            done = record.value == 0;
        }
    }
    int closed = close(nmCheckBpStateFH);
    nmCheckBpStateFH = -1;
    if (closed != 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Error in close(nmCheckBpStateFH)");
        return -1;
    }
    return 0;
}
