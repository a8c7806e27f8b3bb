// The IPP task's watch on the data manager and the commit validator of the IPP keys.
#include "ippNotHandler.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ippApp.h"
#include "ippFax.h"
#include "ippKeys.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "nls.h"
#include "nmLib.h"
#include "iosLib.h"
#include "tmLib.h"

namespace {

uint32_t upTimeOf(const IppPrinter &p)
{
    int rate = sysClkRateGet();
    return rate > 0 ? (tickGet() - p.startTick) / (uint32_t)rate : 0;
}

// A text key, at most 256 bytes; false when it cannot be read.
bool readText(uint32_t key, char *text, uint32_t index = 0)
{
    memset(text, 0, 257);
    return dmGetString(key, text, 256, index) >= 0;
}

// Copies a text into a field, cut to its size.
void copyCut(char *to, size_t size, const char *from)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

// A value of the session (its own, or the stored one): the read's result.
int sessionUint32(void *session, uint32_t key, uint32_t *value)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, value, 0, 0);
    return tmGet(session, &o);
}

int sessionText(void *session, uint32_t key, char *text, uint32_t size)
{
    tmSessionObject_t o;
    memset(text, 0, size + 1);
    tmFillSessObjString(&o, key, text, size, 0, 0);
    return tmGet(session, &o);
}

} // namespace

const uint32_t IppNotHandler::cFilteredKeys[] = {
    cKeyTcpAppIPPCtrl,
    mirlKeyVoraWebCtrl,
    cKeyBpDeviceClass,
    cKeyBpState,
    cKeyTcpAppIppJobAcct,
    mirlKeyTcpConfigTCPIPState,
    mirlKeyTcpConfigTCPIPv6State,
    mirlKeyTcpConfigIPv6Addrs,
    cKeyXip2PortRemapBaseModified,
    cKeyBpCurrentJobState,
    cKeyBpMediaSizeDefault,
    cKeyBpMediaTypeDefault,
    cKeyBpOutputBinDefault,
    cKeyBpPrinterStateReasons,
    cKeyBpPrinterConfigChanged,
    mirlKeyMDNSServiceNameCurrent,
    mirlKeyMDNSDevGeoLocCtrl,
    mirlKeySysLocation,
    mirlKeyTcpConfigSysName,
    cKeyBpFaxOutSupported,
    cKeyBpFaxConfirmationSheet,
    cKeyBpFaxCompanyName,
    cKeyBpFaxModemNumber,
    cKeyBpFaxMediaDefault,
    cKeyBpFaxOrientationDefault,
    cKeyBpFaxModemStatus,
};
const int IppNotHandler::cFilteredKeyCount = (int)(sizeof cFilteredKeys / sizeof cFilteredKeys[0]);

IppNotHandler::IppNotHandler(IppApp &application)
    : FileDescriptor(&application, application.dispatcher()), app_(application), ids_(new Vector<uint32_t>(2))
{
    tmManagerRegistration_t registration = {&IppNotHandler::ippTmCommitValidate, nullptr, 3};
    int error = 0;
    tmRegisterManager(eCfgMgrGeneral, &registration, &error);
    if (open(NM_DEVICE_NAME, 0) < 0) {
        app_.exit();
        return;
    }
    opened_ = true;
    for (uint32_t key : cFilteredKeys)
        nmAddFilter(handle_.fd(), key);
}

IppNotHandler::~IppNotHandler()
{
    if (opened_ && handle_.fd() > 0)
        for (uint32_t key : cFilteredKeys)
            nmDelFilter(handle_.fd(), key);
    delete ids_;
    close();
}

void IppNotHandler::addVudeJobId(uint32_t id)
{
    if (ids_ != nullptr)
        ids_->append(id);
}

void IppNotHandler::removeVudeJobId(uint32_t id)
{
    if (ids_ == nullptr)
        return;
    for (uint32_t *p = ids_->begin(); p != ids_->end(); p++)
        if (*p == id) {
            ids_->erase(p);
            return;
        }
}

bool IppNotHandler::hasVudeJobId(uint32_t id) const
{
    if (ids_ != nullptr)
        for (uint32_t *p = ids_->begin(); p != ids_->end(); p++)
            if (*p == id)
                return true;
    return false;
}

int IppNotHandler::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    NmRecord record;
    if (read((char *)&record, sizeof record) != (int)sizeof record)
        return 0;
    reactTo(record.key, record.index, record.value);
    return 0;
}

void IppNotHandler::configurationStamp()
{
    IppPrinter *p = app_.getPrinter();
    if (p == nullptr)
        return;
    p->configChangeTime = upTimeOf(*p);
    memcpy(p->configChangeDateTime, getPrinterDateTime(), sizeof p->configChangeDateTime);
}

void IppNotHandler::reactTo(uint32_t key, uint32_t argument, uint32_t value)
{
    IppPrinter *printer = app_.getPrinter();
    char text[257];
    switch (key) {
    case cKeyTcpAppIPPCtrl:
    case mirlKeyVoraWebCtrl: app_.enableDisable(nullptr); break;
    case cKeyBpDeviceClass: IppSetPkgKey(); break;
    case cKeyBpState: app_.registerBpState(argument); break;
    case cKeyTcpAppIppJobAcct:
        if (printer != nullptr)
            printer->jobAccounting = -1;
        break;
    case cKeyBpCurrentJobState: {
        uint32_t bpJob = value >> 4, bpState = value & 0xF;
        if (!hasVudeJobId(bpJob) || printer == nullptr)
            break;
        uint32_t pages = 0;
        if (dmGetUint32(cKeyBpJobPageCount, &pages, 0) < 0)
            pages = 0;
        printer->handleJobStateChange(bpJob, bpState, pages);
        break;
    }
    case cKeyBpMediaSizeDefault:
        if (printer != nullptr && printer->pMedia != nullptr && readText(key, text)) {
            int row = printer->pMedia->getMediaSizeTableIndex(text);
            if (row >= 0)
                printer->mediaDefault = row;
        }
        configurationStamp();
        break;
    case cKeyBpMediaTypeDefault:
        if (printer != nullptr && readText(key, text))
            copyCut(printer->mediaTypeDefault, sizeof printer->mediaTypeDefault, text);
        configurationStamp();
        break;
    case cKeyBpOutputBinDefault:
        if (printer != nullptr && readText(key, text))
            copyCut(printer->outputBinDefault, sizeof printer->outputBinDefault, text);
        configurationStamp();
        break;
    case cKeyBpPrinterStateReasons:
        if (printer != nullptr && readText(key, text)) {
            printer->setPrinterStateReasons(text);
            printer->stateChangeTime = upTimeOf(*printer);
            memcpy(printer->stateChangeDateTime, getPrinterDateTime(), sizeof printer->stateChangeDateTime);
        }
        break;
    case cKeyBpPrinterConfigChanged:
    case mirlKeyMDNSServiceNameCurrent:
    case mirlKeyMDNSDevGeoLocCtrl:
    case mirlKeySysLocation:
    case mirlKeyTcpConfigSysName: configurationStamp(); break;
    case mirlKeyTcpConfigTCPIPState:
    case mirlKeyTcpConfigTCPIPv6State:
    case mirlKeyTcpConfigIPv6Addrs:
    case cKeyXip2PortRemapBaseModified:
        // The web-service client's transfer handle is made again on the new network.
        if (printer != nullptr && printer->pWsClient != nullptr)
            printer->pWsClient->reInitCurlHandle();
        break;
    case cKeyBpFaxOutSupported:
        dmSetUint32(cKeyIppFaxSupported, value, 0);
        if (value == 0)
            dmSetUint32(cKeyIppFaxStatus, 0, 0);
        break;
    default: reactToFax(key, value); break;
    }
}

void IppNotHandler::reactToFax(uint32_t key, uint32_t value)
{
    IppFax *fax = app_.getFax();
    if (fax == nullptr)
        return;
    fax->update();
    char text[257];
    switch (key) {
    case cKeyBpFaxConfirmationSheet: fax->confirmationSheetDefault = value; break;
    case cKeyBpFaxCompanyName:
        memset(text, 0, sizeof text);
        if (dmGetUniCode(key, (unsigned char *)text, 256, 0) >= 0)
            fax->setPrinterOrg(text);
        break;
    case cKeyBpFaxModemNumber:
        if (readText(key, text))
            fax->setModemNumber(text);
        break;
    case cKeyBpFaxMediaDefault:
        if (readText(key, text))
            fax->setMediaDefault(text);
        break;
    case cKeyBpFaxOrientationDefault:
        if (readText(key, text))
            fax->setOrientationDef(text);
        break;
    case cKeyBpFaxModemStatus:
        if (readText(key, text))
            fax->setModemStatus(text);
        break;
    default: break;
    }
}

int IppNotHandler::ippTmCommitValidate(void *session, int *error)
{
    (void)error;
    uint32_t auth = 0;
    char user[33] = {}, password[33] = {};
    if (sessionUint32(session, cKeyIppAuth, &auth) < 0 || sessionText(session, cKeyIppAuthUsername, user, 32) < 0 ||
        sessionText(session, cKeyIppAuthPassword, password, 32) < 0)
        return -1;
    bool noUser = user[0] == 0, noPassword = password[0] == 0;
    if ((auth == 1 && noUser) || (auth != 1 && noUser && !noPassword) || ((auth == 1 || !noUser) && noPassword)) {
        errnoSet(cIppCommitCredentials);
        return cIppCommitRefused;
    }
    uint32_t mode = 0, faxStatus = 0, faxSupported = 0, currentFax = 0;
    if (sessionUint32(session, cKeyTcpAppIPPCtrl, &mode) < 0 ||
        sessionUint32(session, cKeyIppFaxStatus, &faxStatus) < 0 ||
        sessionUint32(session, cKeyIppFaxSupported, &faxSupported) < 0 ||
        dmGetUint32(cKeyIppFaxStatus, &currentFax, 0) < 0)
        return -1;
    if (faxSupported == 0 && faxStatus != currentFax)
        return cIppCommitRefused;
    if (mode == 0 && faxStatus == 1)
        return cIppCommitRefused;
    return 0;
}
