// The fax-out service's printer description (ippFax.h).
#include "ippFax.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "dmKeys0B.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ippKeys.h"
#include "ippMedia.h"
#include "ippOpPrinter.h"
#include "ippPrintService.h"
#include "ippUtil.h"
#include "lmLib.h"
#include "pmlAccess.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
constexpr uint32_t cPmlTimeout = 15000000u; // microseconds
constexpr int cValueSize = 256;
constexpr int cPmlGet = 1;

enum : uint32_t {
    cPrinter = IPP_GRP_PRINTER_DESCRIPTION,
    cDefault = IPP_GRP_PRINTER_DEFAULT,
    cSupported = IPP_GRP_PRINTER_SUPPORTED
};

// One of the six PML objects: which set and attribute ask for it, its type, and the builder.
struct PmlRead {
    const uint32_t *oid;
    int count;
    uint32_t group;
    const char *attribute;
    int type;
    void (IppFax::*build)(const uint8_t *value);
};

const char cUrfPath[] = "ippfaxout:URFSupported";
const char cMediaPath[] = "ippfaxout:MediaSizesSupported^ippfaxout:MediaSizeSettings^ippfaxout:MediaSize";

void copyBounded(char *to, size_t size, const char *text)
{
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        memcpy(to, text, n);
    to[n] = 0;
}

// The text of a PML string value after its 2-byte symbol-set prefix.
size_t pmlText(const uint8_t *value, char *out, size_t size)
{
    size_t k = 0;
    for (int i = 2; i < cValueSize && value[i] != 0 && k + 1 < size; i++)
        out[k++] = (char)value[i];
    out[k] = 0;
    return k;
}

int32_t pmlInteger(const uint8_t *value)
{
    int32_t x;
    memcpy(&x, value, 4);
    return x;
}

} // namespace

const uint32_t IppFax::pml_ipp_fax_supp_oid[6] = {1, 1, 6, 3, 1, 8};
const uint32_t IppFax::pml_orie_req_def_oid[5] = {1, 4, 2, 1, 12};
const uint32_t IppFax::pml_media_default_oid[5] = {1, 4, 2, 1, 11};
const uint32_t IppFax::pml_conf_sheet_print_def_oid[5] = {1, 4, 2, 1, 10};
const uint32_t IppFax::pml_company_name_oid[6] = {1, 4, 1, 9, 67, 120};
const uint32_t IppFax::pml_fax_number_oid[6] = {1, 4, 1, 9, 67, 119};

namespace {

const PmlRead cPmlReads[] = {
    {IppFax::pml_ipp_fax_supp_oid, 6, cPrinter, "ipp-fax-Supported", PML_TYPE_INTEGER, &IppFax::buildFaxSupp},
    {IppFax::pml_orie_req_def_oid, 5, cDefault, "orientation-requested-default", PML_TYPE_STRING,
     &IppFax::buildOrientDef},
    {IppFax::pml_media_default_oid, 5, cDefault, "media-default", PML_TYPE_STRING, &IppFax::buildMediaDef},
    {IppFax::pml_conf_sheet_print_def_oid, 5, cPrinter, "confirmation-sheet-print-default", PML_TYPE_INTEGER,
     &IppFax::buildConfSheetPrintDef},
    {IppFax::pml_company_name_oid, 6, cPrinter, "printer-organization", PML_TYPE_STRING, &IppFax::buildPrinterOrg},
    {IppFax::pml_fax_number_oid, 6, cPrinter, "printer-fax-modem-number", PML_TYPE_STRING, &IppFax::buildFaxModemNum},
};
constexpr int cPmlReadCount = (int)(sizeof cPmlReads / sizeof cPmlReads[0]);

} // namespace

// What the reads bring, handed from the reading task to the IPP task: the reading task owns it
// until `state` leaves 0; then the IPP task takes it, or the reading task frees it when the fax
// object was deleted first.
struct IppFaxReadings {
    enum : int { cReading = 0, cRead = 1, cAbandoned = 2 };
    FaxServiceIpp service;
    IppBitmap printerSet{}, defaultsSet{}, supportedSet{};
    bool asked[cPmlReadCount] = {};
    bool got[cPmlReadCount] = {};
    uint8_t value[cPmlReadCount][cValueSize] = {};
    std::atomic<int> state{cReading};
};

namespace {

bool holds(const IppBitmap &printerSet, const IppBitmap &defaultsSet, const IppBitmap &supportedSet, uint32_t group,
           const char *name)
{
    const IppBitmap &set = group == cPrinter ? printerSet : group == cDefault ? defaultsSet : supportedSet;
    return ippSetHolds(set, name, group);
}

void keepValue(const uint32_t *, int, const uint8_t *value, void *slot) { memcpy(slot, value, cValueSize); }

// The data manager's fax-out keys (any task may write them).
void publishFaxSupported(const uint8_t *value)
{
    uint32_t supported = (uint32_t)pmlInteger(value);
    dmSetUint32(cKeyIppFaxSupported, supported, 0);
    dmSetUint32(cKeyBpFaxOutSupported, supported, 0);
    if (supported == 0)
        dmSetUint32(cKeyIppFaxStatus, 0, 0);
}

// The one request to the fax-out service and the PML reads, off the IPP task.
void readAll(IppFaxReadings &r)
{
    r.service.logErrors = 1;
    r.service.processRequest();
    for (int k = 0; k < cPmlReadCount; k++)
        if (r.asked[k])
            r.got[k] = IppFax::ippFaxPmlAccess(cPmlReads[k].oid, cPmlReads[k].count, cPmlGet, cPmlReads[k].type,
                                               cPmlTimeout, keepValue, r.value[k]) == 0;
    // Whether the printer faxes matters before any fax-out request can come: the web server
    // serves "/ipp/faxout" only once the key says so.
    if (r.got[0])
        publishFaxSupported(r.value[0]);
}

int readingTask(int readings, int, int, int, int, int, int, int, int, int)
{
    IppFaxReadings *r = reinterpret_cast<IppFaxReadings *>(readings);
    readAll(*r);
    if (r->state.exchange(IppFaxReadings::cRead) == IppFaxReadings::cAbandoned)
        delete r;
    return 0;
}

} // namespace

int IppFax::ippFaxPmlAccess(const uint32_t *oid, int count, int access, int type, uint32_t timeout, PmlBuilder builder,
                            void *argument)
{
    if (access != cPmlGet)
        return 0;
    uint8_t value[cValueSize];
    memset(value, 0, sizeof value);
    int size = type == PML_TYPE_STRING ? cValueSize : type == PML_TYPE_INTEGER ? 4 : 0;
    int r = pmlAccessGet(oid, count, type, size > 0 ? value : nullptr, size, timeout, 0);
    if (r < 1)
        return r;
    // A string keeps its terminator inside the buffer.
    value[cValueSize - 1] = 0;
    if (builder != nullptr)
        builder(oid, type, value, argument);
    return 0;
}

IppFax::IppFax(IppApp &app, IppPrinter &p, bool inTask) : application(app), printer(p)
{
    pUrfSupp = new Vector<char *>(1);
    pDocFormatSupp = new Vector<char *>(8);
    pPrinterStateReasons = new Vector<char *>(2);
    pMediaSupp = new Vector<uint32_t>(27);
    ippAppendString(pPrinterStateReasons, "none");
    organizationLength = 0;
    if (isPellorAirPrintIpp()) {
        printerSet = ZV_SUPPORT_PRNT_ATTRIB;
        defaultsSet = ZV_SUPPORT_JOB_DEF_ATTRIB;
        supportedSet = ZV_SUPPORT_JOB_SUPP_ATTRIB;
    } else
        printerSet = ZV_SUPPORT_PRNT_ATTRIB_DEF;
    fixedValues();
    readings_ = new IppFaxReadings;
    if (readings_ == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        return;
    }
    readings_->printerSet = printerSet;
    readings_->defaultsSet = defaultsSet;
    readings_->supportedSet = supportedSet;
    for (int k = 0; k < cPmlReadCount; k++)
        readings_->asked[k] = holds(printerSet, defaultsSet, supportedSet, cPmlReads[k].group, cPmlReads[k].attribute);
    if (inTask && taskSpawn("tIppFax", 100, 0, 16384, readingTask, reinterpret_cast<int>(readings_), 0, 0, 0, 0, 0, 0,
                            0, 0, 0) != -1)
        return;
    if (inTask)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "fax-out: no task for the reads; reading here");
    readAll(*readings_);
    readings_->state = IppFaxReadings::cRead;
    update();
}

IppFax::~IppFax()
{
    if (readings_ != nullptr && readings_->state.exchange(IppFaxReadings::cAbandoned) == IppFaxReadings::cRead)
        delete readings_;
    ippFreeStringVector(pUrfSupp);
    ippFreeStringVector(pDocFormatSupp);
    ippFreeStringVector(pPrinterStateReasons);
    delete pMediaSupp;
}

void IppFax::fixedValues()
{
    auto inPrinter = [&](const char *n) { return ippSetHolds(printerSet, n, cPrinter); };
    auto inDefaults = [&](const char *n) { return ippSetHolds(defaultsSet, n, cDefault); };
    auto inSupported = [&](const char *n) { return ippSetHolds(supportedSet, n, cSupported); };
    if (inPrinter("document-format-supported"))
        ippAppendString(pDocFormatSupp, "image/urf");
    if (inPrinter("document-format-default"))
        copyBounded(documentFormatDefault, sizeof documentFormatDefault, "image/urf");
    if (inPrinter("document-format-prefered"))
        copyBounded(documentFormatPrefered, sizeof documentFormatPrefered, "image/urf");
    if (inSupported("printer-resolution-supported"))
        resolutionSupp[0] = {200, 200, 3};
    if (inDefaults("printer-resolution-default")) {
        resolutionDefault[0] = resolutionDefault[1] = 200;
        resolutionDefault[2] = 3;
    }
    if (inSupported("copies-supported"))
        copiesSuppUpper = 1;
    if (inDefaults("copies-default"))
        copiesDefault = 1;
    if (inPrinter("destination-uri-schemes-supported"))
        copyBounded(destinationUriSchemes, sizeof destinationUriSchemes, "tel");
    if (inSupported("print-quality-supported"))
        printQualitySupp[0] = 4;
    if (inDefaults("print-quality-default"))
        printQualityDefault = 4;
    if (inPrinter("printer-fax-log-uri"))
        copyBounded(faxLogUri, sizeof faxLogUri, "http://");
    if (inSupported("media-left-margin-supported"))
        marginLeft = 635;
    if (inSupported("media-right-margin-supported"))
        marginRight = 635;
    if (inSupported("media-top-margin-supported"))
        marginTop = 1270;
    if (inSupported("media-bottom-margin-supported"))
        marginBottom = 1270;
}

bool IppFax::update()
{
    if (updated_)
        return true;
    if (readings_ == nullptr || readings_->state.load() != IppFaxReadings::cRead)
        return false;
    applyService(readings_->service);
    for (int k = 0; k < cPmlReadCount; k++) {
        // The row first: gcc 12's bounds check of an indexed member-function-pointer call reads
        // the index uninitialised on the non-virtual path.
        const PmlRead &row = cPmlReads[k];
        if (readings_->got[k])
            (this->*row.build)(readings_->value[k]);
    }
    delete readings_;
    readings_ = nullptr;
    updated_ = true;
    return true;
}

void IppFax::applyService(FaxServiceIpp &service)
{
    if (ippSetHolds(printerSet, "urf-supported", cPrinter)) {
        const wsNode *urf = service.getElement(cUrfPath, '^');
        if (urf != nullptr)
            buildUrfSupp(urf);
        else if (service.httpResponse == 404)
            return; // the device has no fax
    }
    if (ippSetHolds(supportedSet, "print-color-mode-supported", cSupported))
        buildColorSupp(service.getElement("ippfaxout:ColorSupported", '^'));
    if (ippSetHolds(supportedSet, "orientation-requested-supported", cSupported))
        buildOrientSupp(service.getElement("ippfaxout:OrientationRequestedSupported", '^'));
    if ((ippSetHolds(supportedSet, "media-supported", cSupported) ||
         ippSetHolds(supportedSet, "media-size-supported", cSupported)) &&
        pMediaSupp != nullptr && pMediaSupp->size() == 0)
        buildFaxMediaSupp(service.getElement(cMediaPath, '^'));
    if (ippSetHolds(printerSet, "multiple-destination-uris-supported", cPrinter))
        buildMulDesUriSupp();
    if (ippSetHolds(printerSet, "printer-fax-modem-info", cPrinter))
        buildModemInfo(service.getElement("ippfaxout:PrinterFaxModemInfo", '^'));
    if (ippSetHolds(printerSet, "printer-fax-modem-name", cPrinter))
        buildModemName(service.getElement("ippfaxout:PrinterFaxModemName", '^'));
}

/* ---- the web service's values */

void IppFax::buildUrfSupp(const wsNode *n)
{
    if (n == nullptr || n->value == nullptr || pUrfSupp == nullptr || pUrfSupp->size() != 0)
        return;
    ippAppendParts(pUrfSupp, n->value);
}

void IppFax::buildColorSupp(const wsNode *n)
{
    if (n != nullptr && n->value != nullptr && strcmp(n->value, "true") == 0)
        colorSupported = 1;
}

void IppFax::buildOrientSupp(const wsNode *n)
{
    if (n == nullptr || n->value == nullptr)
        return;
    if (strcmp(n->value, "Portrait") == 0)
        orientationSupp[0] = 3;
    else if (strcmp(n->value, "Landscape") == 0)
        orientationSupp[0] = 4;
}

void IppFax::buildFaxMediaSupp(const wsNode *n)
{
    if (pMediaSupp == nullptr || printer.pMedia == nullptr)
        return;
    for (; n != nullptr; n = n->next) {
        if (n->value == nullptr)
            continue;
        for (int row = 0; row < IppMedia::cMediaSizeRows; row++) {
            const char *name = printer.pMedia->getIppMediaSizeName(row);
            if (name != nullptr && strcmp(name, n->value) == 0) {
                pMediaSupp->append((uint32_t)row);
                break;
            }
        }
    }
}

void IppFax::buildModemInfo(const wsNode *n)
{
    if (n != nullptr && n->value != nullptr)
        copyBounded(modemInfo, sizeof modemInfo, n->value);
}

void IppFax::buildModemName(const wsNode *n)
{
    if (n != nullptr && n->value != nullptr)
        copyBounded(modemName, sizeof modemName, n->value);
}

void IppFax::buildDocFormatSupp(const wsNode *n)
{
    if (pDocFormatSupp == nullptr)
        return;
    if (pDocFormatSupp->size() == 0)
        ippAppendString(pDocFormatSupp, "application/octet-stream");
    for (; n != nullptr; n = n->next) {
        if (n->value == nullptr)
            continue;
        if (strcmp(n->value, "jpeg") == 0)
            ippAppendString(pDocFormatSupp, "image/jpeg");
        else if (strcmp(n->value, "URF") == 0)
            ippAppendString(pDocFormatSupp, "image/urf");
        else
            ippAppendString(pDocFormatSupp, n->value);
    }
}

/* ---- the PML values */

void IppFax::buildFaxSupp(const uint8_t *value) { publishFaxSupported(value); }

void IppFax::buildOrientDef(const uint8_t *value) { orientationDefault = pmlInteger(value) != 0 ? 3 : 4; }

void IppFax::buildMediaDef(const uint8_t *value)
{
    uint32_t code = (uint32_t)pmlInteger(value);
    if (code == 0 || printer.pMedia == nullptr)
        return;
    for (int row = 0; row < IppMedia::cMediaSizeRows; row++)
        if (printer.pMedia->getPjlEnumValue(row) == code) {
            mediaDefault = row;
            return;
        }
}

void IppFax::buildConfSheetPrintDef(const uint8_t *value) { confirmationSheetDefault = (uint32_t)pmlInteger(value); }

void IppFax::buildPrinterOrg(const uint8_t *value)
{
    organizationLength = (uint32_t)pmlText(value, organization, sizeof organization);
}

void IppFax::buildFaxModemNum(const uint8_t *value)
{
    char number[cValueSize];
    pmlText(value, number, sizeof number);
    snprintf(modemNumber, sizeof modemNumber, "tel:%s", number);
}

/* ---- the notification handler's setters */

void IppFax::setPrinterOrg(const char *text)
{
    copyBounded(organization, sizeof organization, text);
    organizationLength = (uint32_t)strlen(organization);
}

void IppFax::setOrientationDef(const char *text)
{
    orientationDefault = text != nullptr && strcmp(text, "Landscape") == 0 ? 4 : 3;
}

void IppFax::setPrinterStateRea(const char *text)
{
    ippClearStrings(pPrinterStateReasons);
    ippAppendString(pPrinterStateReasons, text != nullptr ? text : "none");
}

void IppFax::setModemNumber(const char *number)
{
    snprintf(modemNumber, sizeof modemNumber, "tel:%.1000s", number != nullptr ? number : "");
}

void IppFax::setMediaDefault(const char *sizeName)
{
    if (printer.pMedia == nullptr || sizeName == nullptr)
        return;
    int row = printer.pMedia->getMediaSizeTableIndex(sizeName);
    if (row >= 0)
        mediaDefault = row;
}

void IppFax::setModemStatus(const char *text) { copyBounded(modemStatus, sizeof modemStatus, text); }
