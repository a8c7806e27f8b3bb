// The printer's attributes from its management objects (PML): the access routine, the
// callbacks that turn values into caches, and the fixed values PML does not supply.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "ippPrinter.h"
#include "pmlAccess.h"

namespace {

constexpr uint32_t cPmlTimeout = 15000000u; // microseconds
constexpr int cStringSize = 256;
// The most rows a walk or a numbered series reads (a list holds no more).
constexpr int cMaxRows = 500;

int32_t integerOf(const uint8_t *v, int n)
{
    int32_t x = 0;
    if (n >= 4)
        memcpy(&x, v, 4);
    return x;
}

// The text of a string value from octet `skip` on, up to its length or its first NUL.
void textOf(const uint8_t *v, int n, int skip, char *out, size_t size)
{
    size_t k = 0;
    for (int i = skip; i < n && v[i] != 0 && k + 1 < size; i++)
        out[k++] = (char)v[i];
    out[k] = 0;
}

bool below(const uint32_t *a, int an, const uint32_t *b, int bn)
{
    for (int k = 0; k < an && k < bn; k++)
        if (a[k] != b[k])
            return a[k] < b[k];
    return an < bn;
}

} // namespace

void ippAppendParts(Vector<char *> *list, const char *text)
{
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t n = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        char part[cStringSize];
        if (n >= sizeof part)
            n = sizeof part - 1;
        memcpy(part, p, n);
        part[n] = 0;
        if (n > 0)
            ippAppendString(list, part);
        if (comma == nullptr)
            return;
        p = comma + 1;
    }
}

int IppPrinter::ippPmlAccess(const uint32_t *oid, int count, int kind, int type, PmlCallback callback, void *argument)
{
    if (count <= 0 || count > (int)(sizeof timedOut_[0].arcs / 4))
        return -1;
    for (int k = 0; k < timedOutCount_; k++)
        if (timedOut_[k].count == count && memcmp(timedOut_[k].arcs, oid, (size_t)count * 4) == 0)
            return -1;
    // A string value is NUL-terminated one octet past the room the printer may fill.
    uint8_t value[cStringSize + 1];
    memset(value, 0, sizeof value);
    int size = type == PML_TYPE_INTEGER ? 4 : type == PML_TYPE_STRING ? cStringSize : 0;
    int result;
    if (kind == cPmlGet) {
        result = pmlAccessGet(oid, count, type, value, size, cPmlTimeout, 0);
        if (result >= 1) {
            (this->*callback)(value, result < size ? result : size, argument);
            return 0;
        }
    } else {
        uint32_t work[PML_MAX_ARCS];
        memcpy(work, oid, (size_t)count * 4);
        int n = count;
        result = -1;
        for (int rows = 0; rows < cMaxRows; rows++) {
            uint32_t before[PML_MAX_ARCS];
            int beforeCount = n;
            memcpy(before, work, (size_t)n * 4);
            int got = type;
            result = pmlAccessNext(work, &n, &got, value, size, cPmlTimeout, 0);
            if (result < 1)
                break;
            // Out of the subtree, or a printer that does not move on: the walk ends.
            if (n < count || n > PML_MAX_ARCS || memcmp(work, oid, (size_t)count * 4) != 0 ||
                !below(before, beforeCount, work, n))
                return -1;
            (this->*callback)(value, result < size ? result : size, argument);
            memset(value, 0, sizeof value);
            result = -1;
        }
        if (result >= 1)
            return -1;
    }
    // Not answered in time: not asked again in this fetch.
    if (result == -1 && errno != PML_ERR_UNKNOWN_OBJECT &&
        timedOutCount_ < (int)(sizeof timedOut_ / sizeof timedOut_[0])) {
        memcpy(timedOut_[timedOutCount_].arcs, oid, (size_t)count * 4);
        timedOut_[timedOutCount_].count = count;
        timedOutCount_++;
    }
    return result;
}

void IppPrinter::buildInteger(const uint8_t *v, int n, void *argument)
{
    if (n >= 4)
        *static_cast<int32_t *>(argument) = integerOf(v, n);
}

void IppPrinter::buildPrinterMakeAndModel(const uint8_t *v, int n, void *)
{
    textOf(v, n, 2, makeAndModel, sizeof makeAndModel);
}

void IppPrinter::buildPrinterUuid(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    snprintf(printerUuid, sizeof printerUuid, "urn:uuid:%s", text);
}

void IppPrinter::buildSaveJobPswdType(const uint8_t *v, int n, void *)
{
    if (n < 4)
        return;
    int32_t x = integerOf(v, n);
    snprintf(saveJobPasswordType, sizeof saveJobPasswordType, "%s",
             x == 0   ? "numeric"
             : x == 1 ? "alphanumeric"
                      : "none");
}

void IppPrinter::buildJobPswdSupp(const uint8_t *v, int n, void *)
{
    if (n >= 4)
        jobPasswordSupported = (uint32_t)integerOf(v, n);
}

void IppPrinter::buildSaveJobPswdMinLen(const uint8_t *v, int n, void *)
{
    if (n >= 4)
        saveJobPasswordMinLength = (uint32_t)integerOf(v, n);
}

void IppPrinter::buildSaveJobStoreSupp(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    ippAppendParts(pSaveJobStorageSupp, text);
}

void IppPrinter::buildSaveDispSupp(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    ippAppendParts(pSaveDispositionSupp, text);
}

void IppPrinter::buildSaveJobStoreAvail(const uint8_t *v, int n, void *)
{
    if (integerOf(v, n) != 0)
        saveJobStorageAvailable = 1;
}

void IppPrinter::buildSaveJobEncrySupp(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    ippAppendParts(pSaveJobEncryptionSupp, text);
}

void IppPrinter::buildCopiesDef(const uint8_t *v, int n, void *)
{
    if (n >= 4)
        copiesDefault = integerOf(v, n);
}

// The printer names its default size by paper code; the cache keeps the size table's row.
void IppPrinter::buildMediaDef(const uint8_t *v, int n, void *)
{
    uint32_t code = (uint32_t)integerOf(v, n);
    if (n < 4 || code == 0 || pMedia == nullptr)
        return;
    for (int row = 0; row < IppMedia::cMediaSizeRows; row++)
        if (pMedia->getPjlEnumValue(row) == code) {
            mediaDefault = row;
            return;
        }
}

void IppPrinter::buildMediaTypeDef(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    if (pMedia == nullptr)
        return;
    for (int row = 0; row < IppMedia::cMediaTypeRows; row++)
        if (strcmp(pMedia->getQvMediaTypeName(row), text) == 0) {
            snprintf(mediaTypeDefault, sizeof mediaTypeDefault, "%s", pMedia->getIppMediaTypeName(row));
            return;
        }
}

void IppPrinter::buildPdfVerSupp(const uint8_t *v, int n, void *)
{
    if (pPdfVerSupp == nullptr || pPdfVerSupp->size() != 0)
        return;
    char text[cStringSize];
    textOf(v, n, 10, text, sizeof text);
    if (text[0] == 0)
        return; // nothing after the ten octets: no version to name
    char version[cStringSize + 8];
    snprintf(version, sizeof version, "adobe-%s", text);
    ippAppendString(pPdfVerSupp, version);
}

void IppPrinter::buildPrintQualityDef(const uint8_t *v, int n, void *)
{
    int32_t x = integerOf(v, n);
    if (n >= 4 && x >= 1 && x <= 3)
        printQualityDefault = x + 2;
}

void IppPrinter::buildMarkerLowLevels(const uint8_t *v, int n, void *)
{
    if (n >= 4 && pMarkerLowLevels != nullptr)
        pMarkerLowLevels->append(integerOf(v, n));
}

void IppPrinter::buildMediaSupp(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 2, text, sizeof text);
    if (pMedia == nullptr || pMediaSupp == nullptr)
        return;
    int row = pMedia->getMediaSizeTableIndex(text, 0);
    static const int cRows[] = {0, 1, 2, 4, 11, 12, 13, 20, 24, 26, 28};
    for (int r : cRows)
        if (row == r) {
            pMediaSupp->append((uint32_t)row);
            return;
        }
}

void IppPrinter::buildSidesDef(const uint8_t *v, int n, void *)
{
    if (n < 4)
        return;
    int32_t x = integerOf(v, n);
    snprintf(sidesDefault, sizeof sidesDefault, "%s",
             x == 2   ? "two-sided-long-edge"
             : x == 3 ? "two-sided-short-edge"
                      : "one-sided");
}

void IppPrinter::buildMarkerTypes(const uint8_t *v, int n, void *)
{
    static const char *const cTypes[] = {"toner",
                                         "wasteToner",
                                         "ink",
                                         "inkCartridge",
                                         "inkRibbon",
                                         "wasteInk",
                                         "opc",
                                         "developer",
                                         "fuserOil",
                                         "solidWax",
                                         "ribbonWax",
                                         "wasteWax",
                                         "fuser",
                                         "coronaWire",
                                         "fuserOilWick",
                                         "cleanerUnit",
                                         "fuserCleaningPad",
                                         "transferUnit",
                                         "tonerCartridge",
                                         "fuserOiler"};
    int32_t x = integerOf(v, n);
    if (n >= 4 && x >= 3 && x <= 22)
        ippAppendString(pMarkerTypes, cTypes[x - 3]);
}

void IppPrinter::buildMarkerNames(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 0, text, sizeof text);
    ippAppendString(pMarkerNames, text);
}

void IppPrinter::buildMarkerLevels(const uint8_t *v, int n, void *)
{
    if (n < 4)
        return;
    if (pMarkerLevels != nullptr)
        pMarkerLevels->append(integerOf(v, n));
    if (pMarkerHighLevels != nullptr)
        pMarkerHighLevels->append(100);
}

void IppPrinter::buildMarkerColors(const uint8_t *v, int n, void *)
{
    static const char *const cColors[][2] = {
        {"black", "#000000"}, {"cyan", "#00FFFF"}, {"magenta", "#FF00FF"}, {"yellow", "#FFFF00"}, {"none", "none"}};
    char text[cStringSize];
    textOf(v, n, 0, text, sizeof text);
    for (const auto &c : cColors)
        if (strcmp(text, c[0]) == 0) {
            ippAppendString(pMarkerColors, c[1]);
            return;
        }
}

void IppPrinter::buildSidesSupp(const uint8_t *v, int n, void *)
{
    if (n < 4)
        return;
    int32_t x = integerOf(v, n);
    ippAppendString(pSidesSupp, x == 3 ? "two-sided-long-edge" : x == 4 ? "two-sided-short-edge" : "one-sided");
}

void IppPrinter::buildOrientationDef(const uint8_t *v, int n, void *)
{
    if (n >= 4)
        orientationDefault = integerOf(v, n);
}

void IppPrinter::buildPrinterAlertDesc(const uint8_t *v, int n, void *)
{
    char text[cStringSize];
    textOf(v, n, 0, text, sizeof text);
    ippAppendString(pAlertDescription, text);
}

void IppPrinter::buildResolutionDef()
{
    int32_t units = 3, feed = 600, crossFeed = 600;
    const uint32_t u[] = {2, 10, 2, 1, 8, 1, 1}, f[] = {2, 10, 2, 1, 9, 1, 1}, c[] = {2, 10, 2, 1, 10, 1, 1};
    ippPmlAccess(u, 7, cPmlGet, PML_TYPE_INTEGER, &IppPrinter::buildInteger, &units);
    ippPmlAccess(f, 7, cPmlGet, PML_TYPE_INTEGER, &IppPrinter::buildInteger, &feed);
    ippPmlAccess(c, 7, cPmlGet, PML_TYPE_INTEGER, &IppPrinter::buildInteger, &crossFeed);
    resolutionDefault[0] = crossFeed;
    resolutionDefault[1] = feed;
    resolutionDefault[2] = units;
}

void IppPrinter::buildMediaTypeSupp()
{
    if (pMedia == nullptr || pMediaTypeSupp == nullptr)
        return;
    for (uint32_t k = 1; k <= (uint32_t)cMaxRows; k++) {
        const uint32_t oid[] = {1, 4, 1, 8, 3, k, 1};
        char text[cStringSize] = "";
        if (ippPmlAccess(oid, 7, cPmlGet, PML_TYPE_STRING, &IppPrinter::buildText, text) == -1)
            return;
        for (int row = 0; row < IppMedia::cMediaTypeRows; row++)
            if (text[0] != 0 && strcmp(pMedia->getQvMediaTypeName(row), text) == 0) {
                pMediaTypeSupp->append((uint32_t)row);
                break;
            }
    }
}

void IppPrinter::buildText(const uint8_t *v, int n, void *argument)
{
    textOf(v, n, 2, static_cast<char *>(argument), cStringSize);
}

void IppPrinter::buildMediaSourceSupp()
{
    for (uint32_t k = 1; k <= 6; k++) {
        const uint32_t oid[] = {1, 4, 1, 3, 3, k, 1};
        int32_t unused = 0;
        if (ippPmlAccess(oid, 7, cPmlGet, PML_TYPE_INTEGER, &IppPrinter::buildInteger, &unused) == -1)
            return;
        char name[16];
        snprintf(name, sizeof name, "tray-%u", k);
        ippAppendString(pMediaSource, name);
        snprintf(name, sizeof name, "Tray%u", k);
        ippAppendString(pMediaSourcePellor, name);
    }
}

void IppPrinter::buildColorSupp()
{
    colorSupported = 0;
    if (makeAndModel[0] == 0) {
        const uint32_t oid[] = {1, 1, 3, 2};
        ippPmlAccess(oid, 4, cPmlGet, PML_TYPE_STRING, &IppPrinter::buildPrinterMakeAndModel, nullptr);
    }
    if (strstr(makeAndModel, "Color") != nullptr || strstr(makeAndModel, "color") != nullptr)
        colorSupported = 1;
}

void IppPrinter::buildOutputBinSupp()
{
    if (pOutputBinSupp == nullptr || pOutputBinSupp->size() != 0)
        return;
    ippAppendString(pOutputBinSupp, "face-up");
    ippAppendString(pOutputBinSupp, "face-down");
}

void IppPrinter::buildOutputBinDef() { snprintf(outputBinDefault, sizeof outputBinDefault, "face-down"); }

void IppPrinter::buildFinishingsSupp()
{
    if (pFinishingsSupp != nullptr && pFinishingsSupp->size() == 0)
        pFinishingsSupp->append(3);
}

void IppPrinter::buildFinishingsDef() { finishingsDefault = 3; }

void IppPrinter::buildDocFormatSupp()
{
    ippClearStrings(pDocFormatSupp);
    for (const char *f : {"text/plain", "application/octet-stream", "application/vnd.qv-PCL",
                          "application/vnd.qv-PCLXL", "application/pdf"})
        ippAppendString(pDocFormatSupp, f);
}

void IppPrinter::buildPrintQualitySupp()
{
    printQualitySupp[0] = printQualityDefault;
    printQualitySupp[1] = printQualitySupp[2] = 0;
}

void IppPrinter::buildResolutionSupp()
{
    memset(resolutionSupp, 0, sizeof resolutionSupp);
    resolutionSupp[0] = {600, 600, 3};
}

void IppPrinter::buildOutputModeSupp()
{
    memset(colorModeSupp, 0, sizeof colorModeSupp);
    if (colorSupported == 0)
        strcpy(colorModeSupp[0], "monochrome");
    else {
        strcpy(colorModeSupp[0], "color");
        strcpy(colorModeSupp[1], "monochrome");
    }
}

void IppPrinter::buildOutputModeDef()
{
    snprintf(outputModeDefault, sizeof outputModeDefault, "%s", colorSupported != 0 ? "color" : "monochrome");
}
