// getAttributes: which caches a request refreshes, from which source, and the values the
// printer attribute record carries for the request itself.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys47.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "nls.h"
#include "pmlAccess.h"

namespace {

// Copies the text cut to the room of the field.
void copyText(char *field, size_t size, const char *text)
{
    size_t n = 0;
    for (; n + 1 < size && text[n] != 0; n++)
        field[n] = text[n];
    field[n] = 0;
}

bool empty(const Vector<char *> *v) { return v != nullptr && v->size() == 0; }
template <class T> bool emptyList(const Vector<T> *v) { return v != nullptr && v->size() == 0; }

} // namespace

int IppPrinter::getAttributes(const IppBitmap &P, const IppBitmap &D, const IppBitmap &S, prnt_attrib_rsp &rsp)
{
    timedOutCount_ = 0;
    // Selector 1: the printer's web service; what both sources read comes from PML.
    const bool pml = sourceSelector != 1;
    if (!pml)
        prepareWsClient();
    const uint32_t p0 = P.word[0], p1 = P.word[1], d0 = D.word[0], s0 = S.word[0], s1 = S.word[1];
    const IppBitmap &stored = descriptionSet;

    char location[257] = "";
    if (dmGetString(mirlKeySysLocation, location, 256, index) < 0)
        location[0] = 0;
    if (p0 & 0x10)
        copyText(rsp.printerLocation, sizeof rsp.printerLocation, location);
    if (p0 & 0x08) {
        char name[sizeof hostName] = "";
        if (dmGetString(mirlKeyTcpConfigSysName, name, sizeof name, 0) >= 0) {
            name[sizeof name - 1] = 0;
            memcpy(hostName, name, sizeof hostName);
        }
    }
    copyText(rsp.printerName, sizeof rsp.printerName, hostName);
    if (p0 & 0x20) {
        char info[65] = "";
        if (dmGetString(mirlKeyMDNSServiceNameCurrent, info, 64, 0) < 0)
            info[0] = 0;
        copyText(rsp.printerInfo, sizeof rsp.printerInfo, info[0] != 0 ? info : "No Active Peripheral");
    }
    if (p1 & 0x01) {
        int rate = sysClkRateGet();
        rsp.printerUpTime = rate > 0 ? (tickGet() - startTick) / (uint32_t)rate : 0;
    }
    if (p1 & 0x02)
        memcpy(rsp.printerCurrentTime, getPrinterDateTime(), sizeof rsp.printerCurrentTime);
    if (p0 & 0x800000)
        rsp.queuedJobCount = getQueuedJobCount();

    if (!pml && startTick != 0 && pWsClient != nullptr) {
        if (!pWsClient->isCacheExpired()) {
            if (p0 & 0xC00)
                getPrinterState(rsp);
            return 0;
        }
        pWsClient->reset();
        setAttributesForWsParsing(P, D, S);
    }
    if (printerDeviceId[0] == 0 && !pml)
        buildPrinterDeviceId(wsElement("ipp:DeviceId"));
    if (printerDeviceId[0] == 0 && pml) {
        char id[sizeof printerDeviceId] = "";
        if (dmGetString(cKeyBpDeviceId, id, sizeof id, index) >= 0) {
            id[sizeof id - 1] = 0;
            memcpy(printerDeviceId, id, sizeof printerDeviceId);
        }
    }

    int result = 0;
    if (p0 & 0xC00) {
        const wsNode *names = pml ? nullptr : wsElement("ipp:PrinterStatesSupported^ipp:PrinterStateName");
        if (names != nullptr) {
            const char *list[16];
            int count = 0;
            for (const wsNode *n = names; n != nullptr && count < 16; n = n->next)
                list[count++] = n->value;
            getPrinterState(rsp, list, count);
        } else {
            int r = getPrinterState(rsp);
            if (pml)
                result = r;
        }
    }
    if (!pml)
        getWsAttributes(P, D, S);

    auto get = [this](std::initializer_list<uint32_t> arcs, int type, PmlCallback cb) {
        ippPmlAccess(arcs.begin(), (int)arcs.size(), cPmlGet, type, cb, nullptr);
    };
    auto walk = [this](std::initializer_list<uint32_t> arcs, int type, PmlCallback cb) {
        ippPmlAccess(arcs.begin(), (int)arcs.size(), cPmlWalk, type, cb, nullptr);
    };
    const int I = PML_TYPE_INTEGER, T = PML_TYPE_STRING;

    if ((p0 & 0x100) && makeAndModel[0] == 0 && pml)
        get({1, 1, 3, 2}, T, &IppPrinter::buildPrinterMakeAndModel);
    if ((p1 & 0x80) && pagesPerMinute == 0 && pml)
        pagesPerMinute = 60;
    if ((p1 & 0x100) && pagesPerMinuteColor == 0 && colorSupported != 0 && pml)
        pagesPerMinuteColor = 40;
    if ((s0 & (0x400 | 0x1000000)) && emptyList(pMediaSupp) && pml)
        walk({1, 4, 1, 15, 1}, T, &IppPrinter::buildMediaSupp);
    if ((s0 & 0x200000) && empty(pMediaSource) && pml)
        buildMediaSourceSupp();
    if ((s0 & 0x400000) && emptyList(pMediaTypeSupp) && pml)
        buildMediaTypeSupp();
    if (stored.word[0] & 0x20000)
        marginLeft = 423;
    if (stored.word[0] & 0x40000)
        marginRight = 423;
    if (stored.word[0] & 0x80000)
        marginTop = 423;
    if (stored.word[0] & 0x100000)
        marginBottom = 423;
    if ((p1 & 0x4000) && empty(pPdfVerSupp) && pml)
        get({1, 3, 3, 15, 1}, T, &IppPrinter::buildPdfVerSupp);
    if ((s0 & 0x4000) && empty(pOutputBinSupp) && pml)
        buildOutputBinSupp();
    if ((s0 & 0x20) && emptyList(pFinishingsSupp) && pml)
        buildFinishingsSupp();
    if ((d0 & 0x800) && pml)
        get({1, 4, 1, 6, 5}, I, &IppPrinter::buildPrintQualityDef);
    if ((s0 & 0x2000) && printQualitySupp[0] == 0 && pml)
        buildPrintQualitySupp();
    if ((s0 & 0x80) && empty(pSidesSupp))
        walk({2, 13, 4, 1, 9}, I, &IppPrinter::buildSidesSupp);
    if ((s0 & 0x1000) && resolutionSupp[0].crossFeed == 0 && pml)
        buildResolutionSupp();
    if ((p0 & 0x2000000) && colorSupported == -1 && pml)
        buildColorSupp();
    if ((d0 & 0x100) && pml)
        get({2, 15, 1, 1, 7, 1, 1}, I, &IppPrinter::buildOrientationDef);
    if ((d0 & 0x10) && pml)
        get({1, 3, 3, 1, 4}, I, &IppPrinter::buildCopiesDef);
    if ((d0 & 0x20) && pml)
        buildFinishingsDef();
    if ((d0 & 0x40) && pml)
        get({2, 5, 1, 1, 9, 1}, I, &IppPrinter::buildSidesDef);
    if ((d0 & 0x200) && pml)
        get({1, 3, 3, 1, 13}, I, &IppPrinter::buildMediaDef);
    if ((d0 & 0x20000) && pml)
        get({1, 3, 3, 1, 22}, T, &IppPrinter::buildMediaTypeDef);
    if ((d0 & 0x1000) && pml)
        buildOutputBinDef();
    if ((d0 & 0x400) && pml)
        buildResolutionDef();
    if ((s0 & (0x10000 | 0x2000000)) && colorModeSupp[0][0] == 0 && colorModeSupp[1][0] == 0 &&
        colorModeSupp[2][0] == 0 && pml)
        buildOutputModeSupp();
    if (d0 & (0x4000 | 0x40000))
        buildOutputModeDef();
    if ((p1 & 0x200000) && pml) {
        if (pMarkerLevels != nullptr)
            pMarkerLevels->clear();
        if (pMarkerHighLevels != nullptr)
            pMarkerHighLevels->clear();
        walk({2, 11, 1, 1, 9, 1}, I, &IppPrinter::buildMarkerLevels);
    }
    if ((p1 & 0x80000) && pml) {
        if (pMarkerLowLevels != nullptr)
            pMarkerLowLevels->clear();
        walk({1, 4, 1, 10, 5, 1, 3}, I, &IppPrinter::buildMarkerLowLevels);
    }
    if ((p1 & 0x10000) && empty(pMarkerNames) && pml)
        walk({2, 11, 1, 1, 6, 1}, T, &IppPrinter::buildMarkerNames);
    if ((p1 & 0x40000) && empty(pMarkerTypes) && pml)
        walk({2, 11, 1, 1, 5, 1}, I, &IppPrinter::buildMarkerTypes);
    if ((p1 & 0x20000) && empty(pMarkerColors) && pml)
        walk({2, 12, 1, 1, 4, 1}, T, &IppPrinter::buildMarkerColors);
    if (p1 & 0x400000)
        snprintf(markerMessage, sizeof markerMessage, "none");
    if ((p1 & 0x4000000) && printerUuid[0] == 0 && pml)
        get({1, 1, 3, 24, 0}, T, &IppPrinter::buildPrinterUuid);
    if ((p0 & 0x100000) && pml)
        snprintf(documentFormatDefault, sizeof documentFormatDefault, "application/pdf");
    if ((p0 & 0x200000) && empty(pDocFormatSupp) && pml)
        buildDocFormatSupp();
    // The save-job attributes, by the stored set, from PML whatever the source.
    const uint32_t st2 = stored.word[2];
    if ((st2 & 0x100000) && saveJobStorageAvailable == 0)
        get({1, 1, 6, 1, 21}, I, &IppPrinter::buildSaveJobStoreAvail);
    if ((st2 & 0x40000) && empty(pSaveDispositionSupp))
        get({1, 1, 6, 1, 20}, T, &IppPrinter::buildSaveDispSupp);
    if ((st2 & 0x80000) && empty(pSaveJobStorageSupp))
        get({1, 1, 6, 1, 19}, T, &IppPrinter::buildSaveJobStoreSupp);
    if ((st2 & 0x200000) && empty(pSaveJobEncryptionSupp))
        get({1, 1, 6, 1, 22}, T, &IppPrinter::buildSaveJobEncrySupp);
    if ((st2 & 0x400000) && saveJobPasswordType[0] == 0)
        get({1, 1, 6, 1, 15}, I, &IppPrinter::buildSaveJobPswdType);
    if ((st2 & 0x800000) && jobPasswordSupported == 0)
        get({1, 1, 6, 1, 16}, I, &IppPrinter::buildJobPswdSupp);
    if ((st2 & 0x1000000) && saveJobPasswordMinLength == 0)
        get({1, 1, 6, 1, 17}, I, &IppPrinter::buildSaveJobPswdMinLen);
    (void)s1;

    uint32_t intervention = 0;
    if (dmGetUint32(cKeyBpPeriphStatIntervNeeded, &intervention, index) < 0)
        intervention = 0;
    if (stored.word[3] & 0x100) {
        memset(alerts, 0, sizeof alerts);
        if (intervention == 1)
            buildPrinterAlert();
    }
    if (stored.word[3] & 0x200) {
        ippClearStrings(pAlertDescription);
        if (intervention == 1)
            walk({2, 18, 1, 1, 8, 1}, T, &IppPrinter::buildPrinterAlertDesc);
    }
    return result;
}
