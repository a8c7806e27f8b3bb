// The configuration page manager: the page request and PDL keys, the PDL choice, and the task
// that prints a requested page on the print channel, piece by piece, while the channel takes
// data. A request made while a page prints, or refused while the backplane is down, is kept
// (one) and printed after the current page and its chain.
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <new>

#include "cfgPrintJob.h"
#include "cfgPrintMgr.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys41.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nmLib.h"
#include "printLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "zvStop.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_CFG_PRINT, LM_MODULE_CFG_PRINT, "cfgPrintMgr", 10};
// The backplane registers one print channel for the card's own pages; the local pages of
// every port go to it as well.
constexpr const char *kPageChannel = "/dev/vude/print.0";
constexpr int kEndOfJobWaitSeconds = 60;

uint32_t iCfgPrintRequestState = 0;
uint32_t iCfgPrintPort = 0;
uint32_t iCfgPrintCurrPdl = 0;
uint32_t iCfgPdlSelectOverride = 0;
uint32_t iCfgPrintPdlSelectMask = 15;
uint32_t iCfgPageBitMapReq = 1;

int rangeCheck(const void *value, uint32_t low, uint32_t high)
{
    uint32_t v = value != nullptr ? *(const uint32_t *)value : high + 1;
    if (v < low || v > high) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

uint32_t bpState(int port) { return dmGetUint32Or(cKeyBpState, 0, (uint32_t)port); }

} // namespace

std::atomic<uint32_t> CfgPrintMgrKeys::pendingRequest{0};
std::atomic<int> CfgPrintMgrKeys::cfgPageRequestAvail{0};
std::atomic<int> CfgPrintMgrKeys::queueACfgPage{0};
std::atomic<int> CfgPrintMgrKeys::firstSet{1};

int evaluateAvailPdls(void)
{
    uint32_t mask = dmGetUint32Or(cKeyCfgPrintPdlSelectMask, 15, 0) & 15;
    uint32_t port = dmGetUint32Or(cKeyCfgPrintPort, 0, 0);
    uint32_t printer = dmGetUint32Or(cKeyBpSupportedPdls, 0, port);
    if (printer == 16)
        return cPdlLidil;
    uint32_t common = mask & printer & 15;
    uint32_t from = common != 0 ? common : mask;
    if (from & 1)
        return cPdlPcl;
    if (from & 8)
        return cPdlQvgl2;
    if (from & 4)
        return cPdlPostScript;
    return cPdlAscii;
}

CfgPrintMgrKeys::CfgPrintMgrKeys() { cfgPageRequestAvail = 0; }

int CfgPrintMgrKeys::cfgPrintMgrAppStartUp()
{
    struct Key {
        uint32_t key;
        DmGetFunc get;
        DmSetFunc set;
        DmValidateFunc validate;
        uint32_t def;
        uint32_t *storage;
    } keys[] = {
        {cKeyCfgPrintRequest, dmGetDefault, setCfgPrintMgrRequestKey, dmValDefault, 0, &iCfgPrintRequestState},
        {cKeyCfgPrintPort, dmGetDefault, dmSetDefault, cfgPrintMgrValidatePortFunc, 0, &iCfgPrintPort},
        {cKeyCfgPrintCurrPdl, getCfgPrintMgrCurrPdlKey, dmSetDefault, cfgPrintMgrValidateCurrPdlFunc, 0,
         &iCfgPrintCurrPdl},
        {cKeyPdlSelectOverride, dmGetDefault, dmSetDefault, cfgPrintMgrValidatePdlSelectOverrideFunc, 0,
         &iCfgPdlSelectOverride},
        {cKeyCfgPrintPdlSelectMask, dmGetDefault, dmSetDefault, cfgPrintMgrValidatePdlSelectionMaskFunc, 15,
         &iCfgPrintPdlSelectMask},
        {cKeyCfgPageBitMapReq, dmGetDefault, dmSetDefault, cfgPrintMgrValidateBitMapReq, 1, &iCfgPageBitMapReq},
    };
    int result = 0;
    for (const Key &k : keys)
        if (dmCreateUint32(k.key, k.get, k.set, k.validate, k.def, k.storage, 1) < 0)
            result = -1;
    return result;
}

int CfgPrintMgrKeys::setCfgPrintMgrRequestKey(void *context, const void *value, uint32_t key, uint32_t length,
                                              uint32_t index)
{
    if (value == nullptr || length != 4)
        return dmSetDefault(context, value, key, length, index);
    uint32_t v = *(const uint32_t *)value;
    if (firstSet.exchange(0))
        return dmSetDefault(context, value, key, length, index);
    // 0 asks for no page: stored, and no page slot is taken.
    if (v == 0)
        return dmSetDefault(context, value, key, length, index);
    uint32_t port = dmGetUint32Or(cKeyCfgPrintPort, 0, 0);
    if (bpState((int)port) != 4) {
        pendingRequest = v;
        queueACfgPage = 1;
        errnoSet(S_dm_BAD_PARAM);
        return -1;
    }
    int avail = 1;
    if (cfgPageRequestAvail.compare_exchange_strong(avail, 0))
        return dmSetDefault(context, value, key, length, index);
    pendingRequest = v;
    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "page request %u kept until the current page is printed", v);
    return 0;
}

int CfgPrintMgrKeys::getCfgPrintMgrCurrPdlKey(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (buffer == nullptr || length < 4)
        return -1;
    uint32_t over = dmGetUint32Or(cKeyPdlSelectOverride, 0, 0);
    uint32_t pdl = over != 0 ? over : (uint32_t)evaluateAvailPdls();
    memcpy(buffer, &pdl, 4);
    return 0;
}

int CfgPrintMgrKeys::cfgPrintMgrValidatePortFunc(uint32_t, const void *value, uint32_t)
{
    return rangeCheck(value, 0, 4);
}
int CfgPrintMgrKeys::cfgPrintMgrValidateCurrPdlFunc(uint32_t, const void *value, uint32_t)
{
    return rangeCheck(value, 0, 0);
}
int CfgPrintMgrKeys::cfgPrintMgrValidatePdlSelectOverrideFunc(uint32_t, const void *value, uint32_t)
{
    return rangeCheck(value, 0, 4);
}
int CfgPrintMgrKeys::cfgPrintMgrValidatePdlSelectionMaskFunc(uint32_t, const void *value, uint32_t)
{
    return rangeCheck(value, 1, 15);
}
int CfgPrintMgrKeys::cfgPrintMgrValidateBitMapReq(uint32_t, const void *value, uint32_t)
{
    return rangeCheck(value, 1, 3);
}

// ---------------------------------------------------------------- the manager

CfgPrintMgr::CfgPrintMgr() {}

CfgPrintMgr::~CfgPrintMgr()
{
    deleteAndClose();
    if (nmFd >= 0)
        close(nmFd);
}

void CfgPrintMgr::reInitCfgPrintMgr()
{
    requested = 0;
    newJob = 1;
    steps = Steps();
    jobEnded = 0;
    cfgPageRequestAvail = 1;
}

void CfgPrintMgr::deleteAndClose()
{
    delete job;
    job = nullptr;
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void CfgPrintMgr::deleteAndStartOver()
{
    deleteAndClose();
    reInitCfgPrintMgr();
}

int CfgPrintMgr::getNls(int port) { return (int)dmGetUint32Or(cKeyBpNlsLanguage, 0, (uint32_t)port); }

void CfgPrintMgr::setPrintModes(CfgPrintJob *j, uint32_t bitMapReq)
{
    if (bitMapReq == 2) {
        j->textOn = 1;
        j->bitMapOn = 1;
        j->languageCount = 5;
    } else if (bitMapReq == 3) {
        j->textOn = 0;
        j->bitMapOn = 1;
        j->languageCount = 0;
    } else {
        j->textOn = 1;
        j->bitMapOn = 0;
        j->languageCount = 1;
    }
}

int CfgPrintMgr::setUpNm()
{
    nmFd = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nmFd < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Could not open /dev/nm");
        return -1;
    }
    nmAddFilter(nmFd, cKeySdShutdownNotice);
    nmAddFilter(nmFd, cKeyBpState);
    nmAddFilter(nmFd, cKeyCfgPrintRequest);
    nmAddFilter(nmFd, cKeyBpPeriphStatIntervNeeded);
    // It acknowledges the shutdown notice: the card's stop counts it among those it waits for
    // (an acknowledgement nobody waits for ends the wait before the settings are written).
    zvShutdownWatch();
    return 0;
}

int CfgPrintMgr::writeVude(int channel)
{
    if (job == nullptr || job->len <= 0)
        return 0;
    int done = 0;
    while (done < job->len) {
        int n = (int)write(channel, job->buffer + done, (size_t)(job->len - done));
        if (n <= 0)
            return -1;
        done += n;
    }
    return 0;
}

CfgPrintJob *CfgPrintMgr::makeJob(uint32_t pdl, int request, int language, int pjl, uint32_t bitMapReq, int bufferSize)
{
    CfgPrintJob *made = nullptr;
    switch (pdl) {
    case cPdlPcl:
        made = bitMapReq == 1 ? new (std::nothrow) PclCfg(request) : new (std::nothrow) MultiNlsBitMapPcl(request);
        if (made != nullptr)
            setPrintModes(made, bitMapReq);
        break;
    case cPdlPostScript: made = new (std::nothrow) PsCfg(request); break;
    case cPdlQvgl2: made = new (std::nothrow) Qvgl2Cfg(request); break;
    case cPdlLidil: made = new (std::nothrow) LidilCfg(request); break;
    default: made = new (std::nothrow) AsciiCfg(request); break;
    }
    if (made == nullptr)
        return nullptr;
    bool printerLanguage = pdl == cPdlPcl || pdl == cPdlPostScript || pdl == cPdlQvgl2;
    made->language = printerLanguage ? language : 0;
    made->pjl = pjl;
    made->bufferSize = bufferSize;
    made->buffer = new (std::nothrow) char[bufferSize + 1];
    if (made->buffer == nullptr) {
        delete made;
        return nullptr;
    }
    memset(made->buffer, 0, (size_t)bufferSize + 1);
    made->len = 0;
    made->initCfgPrintJob();
    made->initPageBreakArr();
    made->initPaging();
    return made;
}

int CfgPrintMgr::fillPiece(CfgPrintJob *job, Steps &steps)
{
    if (steps.titlePending) {
        if (job->addTitle() == 1)
            return 1;
        steps.titlePending = 0;
    }
    if (steps.bodyPending) {
        if (steps.bodyInitPending) {
            if (job->initBody() == 1)
                return 1;
            steps.bodyInitPending = 0;
        }
        if (job->addBody() == 1)
            return 1;
        steps.bodyPending = 0;
    }
    return job->addLastLine() == 1 ? 1 : 0;
}

int CfgPrintMgr::writeTheCfgPrintJob(int port)
{
    uint32_t pdl = dmGetUint32Or(cKeyCfgPrintCurrPdl, cPdlAscii, 0);
    int language = getNls(port);
    int pjl = dmGetUint32Or(cKeyBpPjlSupport, 0, (uint32_t)port) == 1;
    uint32_t bitMapReq = dmGetUint32Or(cKeyCfgPageBitMapReq, 1, 0);
    if (newJob) {
        int request = (int)dmGetUint32Or(cKeyCfgPrintRequest, 0, 0);
        job = makeJob(pdl, request, language, pjl, bitMapReq, cCfgPrintBufferSize);
        if (job == nullptr)
            return -1;
        newJob = 0;
        steps = Steps();
    } else {
        job->len = 0;
        memset(job->buffer, 0, (size_t)job->bufferSize + 1);
    }
    int more = fillPiece(job, steps);
    // A step that cannot fit into an empty buffer would never end.
    if (more && job->len == 0)
        return -1;
    if (writeVude(fd) < 0)
        return -1;
    if (more)
        return 0;
    taskDelay(25);
    ioctl(fd, cVudeEoj, 0);
    jobEnded = 1;
    return 0;
}

// The page of the request that started it, while the channel takes data; the job ends when
// the printer reports its end on the read side or refuses data.
void CfgPrintMgr::printPage(int port)
{
    newJob = 1;
    while (requested) {
        if (newJob && fd < 0) {
            if (bpState(port) != 4) {
                deleteAndStartOver();
                break;
            }
            fd = open(kPageChannel, O_RDWR, 0);
            if (fd < 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "cannot open %s, error: %x", kPageChannel, errnoGet());
                reInitCfgPrintMgr();
                break;
            }
        }
        fd_set readFds, writeFds;
        FD_ZERO(&readFds);
        FD_ZERO(&writeFds);
        FD_SET(fd, &readFds);
        if (!jobEnded)
            FD_SET(fd, &writeFds);
        struct timeval wait = {kEndOfJobWaitSeconds, 0};
        int n = select(fd + 1, &readFds, &writeFds, nullptr, jobEnded ? &wait : nullptr);
        if (n < 0 || (n == 0 && jobEnded)) {
            deleteAndStartOver();
            break;
        }
        if (FD_ISSET(fd, &readFds)) {
            char drop[20];
            errnoSet(0);
            if (read(fd, drop, sizeof drop) < 0) {
                int e = errnoGet();
                if (e != kIioStatusEojAck)
                    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "page channel read ended the job, error: %x", e);
                deleteAndStartOver();
                break;
            }
        }
        if (FD_ISSET(fd, &writeFds) && !jobEnded && writeTheCfgPrintJob(port) == -1) {
            deleteAndStartOver();
            break;
        }
    }
}

// The chain's next page, else the request kept while the last one printed.
void CfgPrintMgr::nextOfChain()
{
    uint32_t r = dmGetUint32Or(cKeyCfgPrintRequest, 0, 0);
    uint32_t n = (uint32_t)configPageText()->securityPageSAPgCount();
    uint32_t next = 0;
    if (r == cCfgRequestProtocolChain)
        next = 24;
    else if (r >= 24 && r <= 24 + n)
        next = r + 1;
    else if (r == n + 25 || r == n + 26)
        next = r + 1;
    if (next == 0) {
        next = pendingRequest.exchange(0);
        if (next == 0)
            return;
    }
    dmSetUint32(cKeyCfgPrintRequest, next, 0);
}

int CfgPrintMgr::runOnce()
{
    int port = (int)dmGetUint32Or(cKeyCfgPrintPort, 0, 0);
    fd_set readFds;
    FD_ZERO(&readFds);
    FD_SET(nmFd, &readFds);
    if (select(nmFd + 1, &readFds, nullptr, nullptr, nullptr) < 0)
        return -1;
    bool queued = false;
    while (!requested) {
        NmRecord record;
        if (read(nmFd, (char *)&record, sizeof record) != (int)sizeof record)
            break;
        if (record.key == cKeySdShutdownNotice) {
            dmIncrement(cKeySdShutdownAckCount, 1, 0);
            deleteAndClose();
            taskDelay(30 * sysClkRateGet());
            continue;
        }
        bool usb = dmGetUint32Or(cKeyBpType, 0, 0) == 6;
        if (record.key == cKeyBpState || usb) {
            if (bpState(port) != 4) {
                deleteAndStartOver();
                continue;
            }
            if (queueACfgPage.exchange(0))
                queued = true;
            if (record.key == cKeyBpState)
                continue;
        }
        if (record.key == cKeyBpPeriphStatIntervNeeded && !usb) {
            deleteAndStartOver();
            dmSetUint32(cKeyCfgPrintRequest, 0, 0);
            continue;
        }
        if (record.key != cKeyCfgPrintRequest)
            continue;
        // Not taken: a page printed, or no page was asked for.
        if (cfgPageRequestAvail || record.value == 0)
            continue;
        requested = 1;
    }
    bool printed = requested != 0;
    if (requested)
        printPage(port);
    if (printed) {
        nextOfChain();
    } else if (queued) {
        uint32_t kept = pendingRequest.exchange(0);
        if (kept != 0)
            dmSetUint32(cKeyCfgPrintRequest, kept, 0);
    }
    return 0;
}

void CfgPrintMgr::cfgPrintMgrMain()
{
    if (setUpNm() < 0) {
        cfgPrintMgrAppStartUp();
        for (;;)
            taskDelay(3600 * sysClkRateGet());
    }
    cfgPrintMgrAppStartUp();
    cfgPageRequestAvail = 1;
    for (;;)
        if (runOnce() < 0)
            taskDelay(sysClkRateGet());
}

static int cfgPrintMgrAppTask(int, int, int, int, int, int, int, int, int, int)
{
    CfgPrintMgr manager;
    manager.cfgPrintMgrMain();
    return 0;
}

extern "C" int cfgPrintMgrAppInit(void)
{
    return taskSpawn("tCfgPrntMgr", 70, 0, 8192, cfgPrintMgrAppTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
