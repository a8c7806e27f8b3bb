// The printer's attributes from its own IPP web service: the elements a request needs, the
// service's version, the builders from element values to caches, and what is built once at
// construction (the trays' media and the paper class).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "dmKeys09.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ippMediaCol.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "ippUtil.h"
#include "lmLib.h"

namespace {

// Size of the local text and path buffers, so names and paths are cut to 255 characters.
constexpr int cText = 256;

// Null for a missing element as well as for one without text. The builders test this one result
// and leave their cached value alone when it is null.
const char *textOf(const wsNode *n) { return n != nullptr && n->value != nullptr ? n->value : nullptr; }

// Copies what fits and terminates it: a field of 4 takes "abc" from "abcdef". The size must be at
// least 1, since the terminator is written in any case.
void copyField(char *field, size_t size, const char *text)
{
    size_t n = 0;
    for (; n + 1 < size && text[n] != 0; n++)
        field[n] = text[n];
    field[n] = 0;
}

// Reading stops at the first character that is no digit, so "600x1200" gives 600. A text without a
// leading number gives 0.
int32_t number(const char *text) { return (int32_t)strtol(text, nullptr, 10); }

// The field := the element's text (cut to the field), when the element was found.
template <size_t N> void setText(char (&field)[N], const wsNode *n)
{
    if (n != nullptr && n->value != nullptr)
        copyField(field, N, n->value);
}

// The text with an upper-case first letter lowered.
void lowerFirst(char *out, size_t size, const char *text)
{
    // Only the first letter changes: "FaceDown" becomes "faceDown".
    copyField(out, size, text);
    if (out[0] >= 'A' && out[0] <= 'Z')
        out[0] = (char)(out[0] - 'A' + 'a');
}

// "tray-" and what follows "Tray", or null when the text has no "Tray".
bool trayName(char *out, size_t size, const char *text)
{
    // "Tray" is looked for anywhere in the text, so both "Tray2" and "InputTray2" give "tray-2".
    // On false the output has not been written, and callers must fill it themselves.
    const char *at = strstr(text, "Tray");
    if (at == nullptr)
        return false;
    // Six characters are set aside, five for "tray-" and one for the terminator; the rest of the
    // name is cut to what remains.
    snprintf(out, size, "tray-%.*s", (int)(size > 6 ? size - 6 : 0), at + 4);
    return true;
}

// The test for "not fetched yet". A null list is not empty here, so a list that could not be
// created is neither asked for nor filled.
template <class T> bool emptyList(const Vector<T> *v) { return v != nullptr && v->size() == 0; }

// Steps a chain that may be absent or shorter than the others, as buildMediaSupp needs for its
// optional columns.
const wsNode *next(const wsNode *n) { return n != nullptr ? n->next : nullptr; }

} // namespace

// Takes a text such as "V1.5", which gives 1 and 5. Without the V, the dot, or something after the
// dot, the version keeps its former value, and 0.0 makes prepareWsClient ask again.
void IppPrinter::buildWsVersion(const wsNode *chain)
{
    const char *t = textOf(chain);
    if (t == nullptr || strlen(t) <= 3 || t[0] != 'V')
        return;
    const char *dot = strchr(t, '.');
    if (dot == nullptr || dot[1] == 0)
        return;
    // strtoul stops at the dot, so the major number needs no cutting out.
    wsVersionMajor = (uint8_t)strtoul(t + 1, nullptr, 10);
    wsVersionMinor = (uint8_t)strtoul(dot + 1, nullptr, 10);
}

// Registers with the client the elements that the request bits call for, together with the
// resources that hold them. The conditions go with those in getWsAttributes, which later looks the
// values up by the same paths. A bit joined with an emptyList or zero test is skipped once its
// value is cached; a bit alone is asked for on each request.
void IppPrinter::setAttributesForWsParsing(const IppBitmap &P, const IppBitmap &D, const IppBitmap &S)
{
    PrintServiceIpp *c = pWsClient;
    if (c == nullptr)
        return;
    const uint32_t p0 = P.word[0], p1 = P.word[1], p2 = P.word[2], d0 = D.word[0], s0 = S.word[0], s1 = S.word[1];
    const bool v15 = wsVersionAtLeast(1, 5);
    // From version 1.5 on, one resource replaces the separate ones: V(8) is 8 at version 1.4 and
    // 2048 at 1.5.
    auto V = [v15](unsigned int x) { return v15 ? 2048u : x; };
    // The flag passed to parseElement is 1 for a path with '^' in it and 0 for a single name. A
    // resource of 0 registers the element without naming a resource.
    auto add = [c](const char *path, unsigned int resource) {
        c->parseElement(path, strchr(path, '^') != nullptr ? 1 : 0, '^');
        if (resource != 0)
            c->setWsResource(resource);
    };
    // Registers several elements below one parent. The base must end in '^', because the names are
    // simply appended to it.
    auto under = [&add](const char *base, std::initializer_list<const char *> names, unsigned int resource) {
        for (const char *n : names) {
            char path[cText];
            snprintf(path, sizeof path, "%s%s", base, n);
            add(path, resource);
        }
    };
    // Depends on no request bit: the device id is asked for until it is known, because
    // getPrinterState treats an empty one as a shutdown.
    if (printerDeviceId[0] == 0)
        add("ipp:DeviceId", 2);
    if (p0 & 0xC00)
        add("ipp:PrinterStatesSupported^ipp:PrinterStateName", V(1024));
    if ((p0 & 0x100) && makeAndModel[0] == 0)
        add("ipp:MakeAndModel", 0);
    // Two different request bits need the size list, so either one registers it.
    if ((s0 & (0x400 | 0x1000000)) && emptyList(pMediaSupp))
        under("ipp:MediaSizesSupported^ipp:MediaSizeSettings^",
              {"ipp:MediaSize", "ipp:NormalMarginTop", "ipp:NormalMarginBottom", "ipp:NormalMarginRight",
               "ipp:NormalMarginLeft", "ipp:MediaFeedDirection", "ipp:MediaFeedOrientation"},
              16);
    if ((s0 & 0x200000) && emptyList(pMediaSource))
        add("ipp:ServiceDefaultsInternal^ipp:MediaSourceSupported^dd:MediaInputID", 4);
    if ((s0 & 0x400000) && emptyList(pMediaTypeSupp))
        add("ipp:ServiceDefaultsInternal^ipp:MediaTypeSupported^dd:MediaTypeID", 4);
    if ((s0 & 0x4000) && emptyList(pOutputBinSupp))
        add("ipp:ServiceDefaultsInternal^ipp:OutputBinSupported^ipp:OutputBinName", 4);
    if ((s0 & 0x20) && emptyList(pFinishingsSupp)) {
        add("ipp:ServiceDefaultsInternal^ipp:FinishingsSupported^ipp:FinishingAttribute", 4);
        // Registered directly and not through add, which would pass 1 for a path with '^'. The
        // resource was already set by the line before.
        c->parseElement("ipp:ServiceDefaultsInternal^ipp:FinishingsSupported^ipp:HolePunchingModel", 0, '^');
    }
    if (d0 & 0x800)
        add("ipp:PrintQualityDefault", V(8));
    if ((s0 & 0x2000) && printQualitySupp[0] == 0)
        add("ipp:ServiceDefaultsInternal^ipp:PrintQualitySupportedData^dd:PrintQuality", 4);
    // The first slot tells whether the array has been filled; buildResolutionSupp writes it first.
    if ((s0 & 0x1000) && resolutionSupp[0].crossFeed == 0)
        add("ipp:ServiceDefaultsInternal^ipp:ResolutionsSupportedData^ipp:ResolutionType", 4);
    // -1 means not known yet, so that a cached 0 for a printer without colour is not asked for
    // again.
    if ((p0 & 0x2000000) && colorSupported == -1)
        add("ipp:IsColorSupported", 4);
    if (d0 & 0x10)
        add("dd:DefaultPrintCopies", V(8));
    if (d0 & 0x100)
        add("ipp:OrientationRequestedDefault", V(8));
    if (d0 & 0x20)
        add("ipp:FinishingsDefault^ipp:FinishingAttribute", V(8));
    if (d0 & 0x40)
        add("ipp:SidesDefault", V(8));
    if (d0 & 0x20000)
        add("ipp:DefaultJobInternal^ipp:MediaType", V(8));
    if (d0 & 0x200)
        add("ipp:DefaultJobInternal^ipp:MediaSize", V(8));
    if (d0 & 0x1000)
        add("ipp:OutputBinDefault", V(8));
    if (d0 & 0x400)
        add("ipp:PrintResolutionDefault", V(8));
    if (v15 && (d0 & 0x10000))
        add("ipp:PrinterIdentifyActionsDefault", 2048);
    // Registered with the flag 0 although the path contains '^', so the resource has to be set by
    // hand.
    if (v15 && (s0 & 0x800000) && emptyList(pIdentifyActionsSupp)) {
        c->parseElement("ipp:PrinterIdentifyActionsSupported^ipp:PrinterIdentifyAction", 0, '^');
        c->setWsResource(2048);
    }
    if ((s0 & (0x10000 | 0x2000000)) && colorModeSupp[0][0] == 0 && colorModeSupp[1][0] == 0 &&
        colorModeSupp[2][0] == 0 && colorModeSupp[3][0] == 0)
        add("ipp:ServiceDefaultsInternal^ipp:OutputModesSupportedByProduct^ipp:OutputModeSupported", 4);
    if (p1 & 0x200000)
        add("ipp:Supplies^ipp:Supply^ipp:MarkerLevel", V(128));
    if (p1 & 0x80000)
        add("ipp:Supplies^ipp:Supply^ipp:MarkerLowLevel", V(128));
    if ((p1 & 0x100000) && emptyList(pMarkerHighLevels))
        add("ipp:Supplies^ipp:Supply^ipp:MarkerHighLevel", V(128));
    if ((p1 & 0x10000) && emptyList(pMarkerNames))
        add("ipp:Supplies^ipp:Supply^ipp:MarkerName", V(128));
    if ((p1 & 0x40000) && emptyList(pMarkerTypes))
        add("ipp:Supplies^ipp:Supply^ipp:MarkerType", V(128));
    if ((p1 & 0x20000) && emptyList(pMarkerColors))
        add("ipp:Supplies^ipp:Supply^ipp:MarkerColor", V(128));
    if ((p1 & 0x8000) && emptyList(pUrfSupp))
        add("ipp:URFSupported", 4);
    if ((p1 & 0x4000000) && printerUuid[0] == 0)
        add("ipp:UUID", 2);
    // Both speeds hang on the same request bit but are cached separately, so a missing duplex
    // speed is asked for again without the simplex one.
    if ((p1 & 0x80) && pagesPerMinute == 0)
        add("ipp:PagesPerMinute", 4);
    if ((p1 & 0x80) && pagesPerMinuteDuplex == 0)
        add("ipp:PagesPerMinuteDuplex", 4);
    if (p0 & 0x100000)
        add("ipp:DocumentFormatDefault", V(8));
    if ((p0 & 0x200000) && emptyList(pDocFormatSupp))
        add("ipp:ServiceDefaultsInternal^ipp:DocumentFormatSupported^dd:DocumentFormat", 4);
    if ((s1 & 0x4000) && emptyList(pPdfVerSupp))
        add("ipp:ServiceDefaultsInternal^ipp:PDFVersionSupported^ipp:PDFVersion", 4);
    if ((s1 & 0x2) && emptyList(pPrintScalingSupp))
        add("ipp:ServiceDefaultsInternal^ipp:PrintScalingSupported^ipp:PrintScale", 4);
    if (d0 & 0x200000)
        add("ipp:PrintScaling", V(8));
    if (p2 & 0x1)
        add("ipp:LandscapeOrientationPreferred", V(4));
    // Shared parent of the three firmware lists; each has its own bit and its own cache.
    const char *firmware = "ipp:ServiceDefaultsInternal^ipp:PrinterFirmwareData^";
    if ((p2 & 0x2000) && emptyList(pPrinterFirmwareName))
        under(firmware, {"ipp:PrinterFirmwareName"}, 4);
    if ((p2 & 0x4000) && emptyList(pPrinterFirmwareVersion))
        under(firmware, {"ipp:PrinterFirmwareVersion"}, 4);
    if ((p2 & 0x8000) && emptyList(pPrinterFirmwareStringVersion))
        under(firmware, {"ipp:PrinterFirmwareStringVersion"}, 4);
    // No test for a filled list here: levels and status change, so buildInputTray rebuilds the
    // trays from a fresh answer.
    if (p2 & 0x10000)
        under("ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^",
              {"ipp:TrayType", "ipp:TrayDimUnit", "ipp:TrayMediaDimensionFeedDirectionDeclared",
               "ipp:TrayMediaDimensionXFeedDirectionDeclared", "ipp:TrayCapacity", "ipp:TrayLevel", "ipp:TrayStatus",
               "ipp:TrayName", "ipp:TrayCapacityUnit"},
              4);
    if (p2 & 0x20000)
        under(
            "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^",
            {"ipp:OutputTrayType", "ipp:OutputTrayMaxCapacity", "ipp:OutputTrayRemainingCapacity", "ipp:SubunitStates",
             "ipp:OutputTrayName", "ipp:OutputTrayStackingOrder", "ipp:OutputTrayPageDeliveryOrientation"},
            4);
    if ((s0 & 0x800) || (d0 & 0x8000)) {
        // Where the loaded media is found depends on the service's version, and buildMediaColReady
        // makes the same choice when it reads. The two must be changed together, or the lookup
        // asks for paths that were not registered here.
        if (!wsVersionAtLeast(1, 1)) {
            under("ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^",
                  {"dd:InputBin", "dd:MediaSizeName", "dd:MediaType", "MediaLevel", "InputTrayNumber"}, 1);
            under("ipp:MediaSourceProperties^ipp:MediaSources^",
                  {"ipp:MediaSourceFeedOrientation", "ipp:MediaSourceFeedDirection"}, 1);
        } else {
            // At 1.1 the media type still has the "dd:" prefix and from 1.2 the "ipp:" prefix. The
            // resource is 32 up to 1.4 and 2048 from 1.5.
            under("ipp:MediaSourceProperties^ipp:MediaSources^",
                  {"ipp:MediaInputID", "ipp:MediaSize", "ipp:MediaSourceFeedOrientation",
                   "ipp:MediaSourceFeedDirection", "ipp:MediaXFeedDim", "ipp:MediaYFeedDim", "ipp:MediaUnits",
                   wsVersionAtLeast(1, 2) ? "ipp:MediaType" : "dd:MediaType", "ipp:MediaLevel"},
                  V(32));
        }
    }
    // Set last, when the registrations above are done.
    c->setElementsRegistered(true);
}

/* ---- simple builders */

void IppPrinter::buildPrinterDeviceId(const wsNode *n) { setText(printerDeviceId, n); }

void IppPrinter::buildPrinterMakeAndModel(const wsNode *n) { setText(makeAndModel, n); }

void IppPrinter::buildPrinterUuid(const wsNode *n)
{
    // "urn:uuid:" takes nine characters and the terminator one, hence the 10 taken off the room
    // for the service's text.
    if (const char *t = textOf(n))
        snprintf(printerUuid, sizeof printerUuid, "urn:uuid:%.*s", (int)(sizeof printerUuid - 10), t);
}

void IppPrinter::buildColorSupp(const wsNode *n)
{
    // Only the exact text "true" counts as colour. Without a value the field keeps -1 and is asked
    // for again.
    if (const char *t = textOf(n))
        colorSupported = strcmp(t, "true") == 0 ? 1 : 0;
}

void IppPrinter::buildPagesPerMin(const wsNode *n)
{
    // The service gives one speed, which serves for both monochrome and colour.
    if (const char *t = textOf(n))
        pagesPerMinute = pagesPerMinuteColor = (uint32_t)number(t);
}

void IppPrinter::buildPagesPerMinDuplex(const wsNode *n)
{
    if (const char *t = textOf(n))
        pagesPerMinuteDuplex = (uint32_t)number(t);
}

void IppPrinter::buildDocFormatDef(const wsNode *n)
{
    // "auto" is the service's own word and no media type, so a concrete format is stored in its
    // place.
    if (const char *t = textOf(n))
        copyField(documentFormatDefault, sizeof documentFormatDefault, strcmp(t, "auto") == 0 ? "application/pdf" : t);
}

// 3 and 4 are the IPP values for portrait and landscape. Another text, or none, keeps the former
// default.
void IppPrinter::buildOrientationDef(const wsNode *n)
{
    const char *t = textOf(n);
    if (t != nullptr && strcmp(t, "Portrait") == 0)
        orientationDefault = 3;
    else if (t != nullptr && strcmp(t, "Landscape") == 0)
        orientationDefault = 4;
}

// Turns a finishing keyword into its IPP number: "staple-top-left" gives 20. A null or unknown
// keyword gives 0, which stands for no table entry and lets buildFinishingsSupp drop it.
int32_t IppPrinter::getFinisherType(const char *k)
{
    static const struct {
        const char *keyword;
        int32_t value;
    } cTable[] = {{"none", 3},
                  {"staple", 4},
                  {"punch", 5},
                  {"cover", 6},
                  {"bind", 7},
                  {"saddle-stitch", 8},
                  {"edge-stitch", 9},
                  {"staple-top-left", 20},
                  {"staple-bottom-left", 21},
                  {"staple-top-right", 22},
                  {"staple-bottom-right", 23},
                  {"edge-stitch-left", 24},
                  {"edge-stitch-top", 25},
                  {"edge-stitch-right", 26},
                  {"edge-stitch-bottom", 27},
                  {"staple-dual-left", 28},
                  {"staple-dual-top", 29},
                  {"staple-dual-right", 30},
                  {"staple-dual-bottom", 31},
                  {"punch-dual-left", 74},
                  {"punch-dual-top", 75},
                  {"punch-dual-right", 76},
                  {"punch-dual-bottom", 77},
                  {"punch-triple-left", 78},
                  {"punch-triple-top", 79},
                  {"punch-triple-right", 80},
                  {"punch-quad-left", 82},
                  {"punch-quad-top", 83},
                  {"punch-quad-right", 84}};
    if (k == nullptr)
        return 0;
    for (const auto &row : cTable)
        if (strcmp(row.keyword, k) == 0)
            return row.value;
    return 0;
}

// A name outside the printer's list is taken as normal quality.
int32_t IppPrinter::getPrintQualityEnum(const char *t)
{
    // The results are the IPP values 3 for draft, 4 for normal and 5 for high; a missing text
    // counts as normal.
    if (t == nullptr)
        return 4;
    // The comparison is exact, including case: "High" gives 5, while "high" matches nothing and
    // ends as 4.
    for (const char *high : {"High", "Best", "Fast", "Good", "Marvalous"})
        if (strcmp(t, high) == 0)
            return 5;
    for (const char *draft : {"Draft", "Superdraft"})
        if (strcmp(t, draft) == 0)
            return 3;
    return 4;
}

void IppPrinter::buildFinishingsDef(const wsNode *n)
{
    if (const char *t = textOf(n))
        finishingsDefault = getFinisherType(t);
}

// Duplex needs a second element for the binding edge. Without it the former default stays; with
// it, a text other than "longEdge" means the short edge.
void IppPrinter::buildSidesDef(const wsNode *n, const wsNode *edgeBinding)
{
    const char *t = textOf(n);
    if (t == nullptr)
        return;
    if (strcmp(t, "Simplex") == 0)
        copyField(sidesDefault, sizeof sidesDefault, "one-sided");
    else if (strcmp(t, "Duplex") == 0 && textOf(edgeBinding) != nullptr)
        copyField(sidesDefault, sizeof sidesDefault,
                  strcmp(textOf(edgeBinding), "longEdge") == 0 ? "two-sided-long-edge" : "two-sided-short-edge");
}

void IppPrinter::buildMediaDef(const wsNode *n)
{
    const char *t = textOf(n);
    if (t == nullptr || pMedia == nullptr)
        return;
    // The default is kept as a row of the media size table, not as a name. A size the table does
    // not know falls back to row 0.
    int row = pMedia->getMediaSizeTableIndex(t);
    mediaDefault = row >= 0 ? row : 0;
}

void IppPrinter::buildOutputBinDef(const wsNode *n)
{
    if (const char *t = textOf(n))
        lowerFirst(outputBinDefault, sizeof outputBinDefault, t);
}

void IppPrinter::buildResolutionDef(const wsNode *n)
{
    const char *t = textOf(n);
    if (t == nullptr)
        return;
    // Without an 'x' the text is no resolution, and the three fields stay untouched. In "600x1200"
    // the number before the 'x' gives 600 and the one after it 1200.
    const char *x1 = strchr(t, 'x');
    if (x1 == nullptr)
        return;
    const char *x2 = strchr(x1 + 1, 'x');
    resolutionDefault[0] = number(t);
    resolutionDefault[1] = number(x1 + 1);
    resolutionDefault[2] = x2 != nullptr && strstr(x2, "dpi") != nullptr ? 3 : 4;
}

void IppPrinter::buildPrintQualityDef(const wsNode *n)
{
    if (const char *t = textOf(n))
        printQualityDefault = getPrintQualityEnum(t);
}

void IppPrinter::buildPrntScalDef(const wsNode *n) { setText(printScalingDefault, n); }

void IppPrinter::buildIdentActDef(const wsNode *n) { setText(identifyActionsDefault, n); }

void IppPrinter::buildLandscapeOrientation(const wsNode *n)
{
    if (const char *t = textOf(n))
        landscapePreferred = (uint32_t)number(t);
}

/* ---- list builders */

namespace {

// Adds to whatever the list already holds, so a caller that wants to fill it once must test it
// first. Elements without text are skipped, and texts are cut to 255 characters.
void appendTexts(Vector<char *> *list, const wsNode *n)
{
    for (; n != nullptr; n = n->next)
        if (n->value != nullptr) {
            char text[cText];
            copyField(text, sizeof text, n->value);
            ippAppendString(list, text);
        }
}

// Appends in chain order. It does not clear the list either; the level builders do that before
// calling.
void appendNumbers(Vector<int32_t> *list, const wsNode *n)
{
    if (list == nullptr)
        return;
    for (; n != nullptr; n = n->next)
        if (n->value != nullptr)
            list->append(number(n->value));
}

} // namespace

void IppPrinter::buildOutputBinSupp(const wsNode *n)
{
    // Filled once: a list with entries is left as it is, so a repeated call adds no duplicates.
    if (!emptyList(pOutputBinSupp))
        return;
    for (; n != nullptr; n = n->next) {
        char text[cText];
        lowerFirst(text, sizeof text, n->value);
        ippAppendString(pOutputBinSupp, text);
    }
}

// Stores table rows, not names, so the names are looked up in pMedia again when needed. A type
// missing from the table is left out.
void IppPrinter::buildMediaTypeSupp(const wsNode *n)
{
    if (!emptyList(pMediaTypeSupp) || pMedia == nullptr)
        return;
    for (; n != nullptr; n = n->next)
        for (int row = 0; row < IppMedia::cMediaTypeRows; row++)
            if (strcmp(pMedia->getIppMediaTypeName(row), n->value) == 0) {
                pMediaTypeSupp->append((uint32_t)row);
                // One row per element is enough; the search stops at the first match.
                break;
            }
}

void IppPrinter::buildPrintQualitySupp(const wsNode *n)
{
    if (n == nullptr)
        return;
    // Cleared only after a chain has arrived, so a failed lookup does not lose the earlier values.
    // Fewer than three answers leave zeros in the remaining slots.
    memset(printQualitySupp, 0, sizeof printQualitySupp);
    // The array has three slots and further values are ignored. getPrintQualityEnum returns no 0,
    // so a filled first slot can't be mistaken for an empty one.
    for (int k = 0; k < 3 && n != nullptr; k++, n = n->next)
        printQualitySupp[k] = getPrintQualityEnum(n->value);
}

void IppPrinter::buildResolutionSupp(const wsNode *n)
{
    if (n == nullptr)
        return;
    for (int k = 0; k < 3 && n != nullptr; k++, n = n->next) {
        int32_t dpi = number(n->value);
        // The service gives one number for both directions: "600" becomes 600 by 600, with 3 as
        // the IPP unit for dots per inch.
        resolutionSupp[k] = {dpi, dpi, 3};
    }
}

void IppPrinter::buildOutputModeSupp(const wsNode *n)
{
    // At most four modes are kept. The service's "autoDetect" is stored as "auto", and other names
    // go in unchanged.
    for (int k = 0; k < 4 && n != nullptr; k++, n = n->next)
        copyField(colorModeSupp[k], sizeof colorModeSupp[k], strcmp(n->value, "autoDetect") == 0 ? "auto" : n->value);
}

// Levels change with use, so the list is replaced on each answer. A null chain means no answer,
// and the former levels are kept.
void IppPrinter::buildMarkerLevels(const wsNode *n)
{
    if (n == nullptr || pMarkerLevels == nullptr)
        return;
    pMarkerLevels->clear();
    appendNumbers(pMarkerLevels, n);
}

void IppPrinter::buildMarkerLowLevels(const wsNode *n)
{
    if (n == nullptr || pMarkerLowLevels == nullptr)
        return;
    // Cleared after the null test above, for the same reason as the marker levels: no answer, no
    // change.
    pMarkerLowLevels->clear();
    appendNumbers(pMarkerLowLevels, n);
}

void IppPrinter::buildMarkerHighLevels(const wsNode *n)
{
    // Unlike the current level, the high level is taken once and then kept.
    if (emptyList(pMarkerHighLevels))
        appendNumbers(pMarkerHighLevels, n);
}

void IppPrinter::buildMarkerNames(const wsNode *n)
{
    if (emptyList(pMarkerNames))
        appendTexts(pMarkerNames, n);
}

void IppPrinter::buildMarkerTypes(const wsNode *n)
{
    if (emptyList(pMarkerTypes))
        appendTexts(pMarkerTypes, n);
}

// Turns colour names into the "#RRGGBB" form. Case is ignored, so "cyan" gives "#00FFFF"; a name
// outside the table adds nothing.
void IppPrinter::buildMarkerColors(const wsNode *n)
{
    static const char *const cColors[][2] = {
        {"Black", "#000000"}, {"Cyan", "#00FFFF"}, {"Magenta", "#FF00FF"}, {"Yellow", "#FFFF00"}, {"none", "none"}};
    if (!emptyList(pMarkerColors))
        return;
    for (; n != nullptr; n = n->next)
        for (const auto &c : cColors)
            if (strcasecmp(n->value, c[0]) == 0) {
                ippAppendString(pMarkerColors, c[1]);
                break;
            }
}

void IppPrinter::buildPdfVerSupp(const wsNode *n)
{
    if (emptyList(pPdfVerSupp))
        appendTexts(pPdfVerSupp, n);
}

void IppPrinter::buildPrntScalSupp(const wsNode *n)
{
    if (emptyList(pPrintScalingSupp))
        appendTexts(pPrintScalingSupp, n);
}

// This builder and the three firmware builders append without looking at what is there. The
// callers test emptyList first; without that test each refresh would repeat the entries.
void IppPrinter::buildIdentActSupp(const wsNode *n) { appendTexts(pIdentifyActionsSupp, n); }
void IppPrinter::buildPrinterFirmwareName(const wsNode *n) { appendTexts(pPrinterFirmwareName, n); }
void IppPrinter::buildPrinterFirmwareVersion(const wsNode *n) { appendTexts(pPrinterFirmwareVersion, n); }
void IppPrinter::buildPrinterFirmwareStringVersion(const wsNode *n) { appendTexts(pPrinterFirmwareStringVersion, n); }

// Uses the service's single text twice: whole, as the value of mirlKeyMDNSURF, and split at the
// commas into pUrfSupp.
void IppPrinter::buildUrfSupp(const wsNode *n)
{
    const char *t = textOf(n);
    if (t == nullptr || !emptyList(pUrfSupp))
        return;
    char whole[cText];
    copyField(whole, sizeof whole, t);
    // Set before the split, and just on the pass that fills the list, because of the test above.
    dmSetString(mirlKeyMDNSURF, whole, 0);
    for (const char *p = whole;;) {
        const char *comma = strchr(p, ',');
        // whole holds at most 255 characters, so no part can be longer and part has room for its
        // terminator.
        size_t k = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        char part[cText];
        memcpy(part, p, k);
        part[k] = 0;
        // Two commas in a row or one at the end produce an empty part, which is not listed.
        if (k > 0)
            ippAppendString(pUrfSupp, part);
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
}

void IppPrinter::buildFinishingsSupp(const wsNode *n, const wsNode *holePunching)
{
    // Stored before the list is tested, so the model is updated even when the finishings are
    // already cached.
    if (const char *t = textOf(holePunching))
        copyField(holePunchingModel, sizeof holePunchingModel, t);
    if (!emptyList(pFinishingsSupp))
        return;
    for (; n != nullptr; n = n->next) {
        int32_t v = getFinisherType(n->value);
        // 0 is getFinisherType's answer for an unknown keyword and must not be offered as a
        // finishing.
        if (v != 0)
            pFinishingsSupp->append((uint32_t)v);
    }
}

void IppPrinter::buildDocFormatSupp(const wsNode *n)
{
    if (!emptyList(pDocFormatSupp))
        return;
    // These two come first and do not depend on the service's list; a null chain still gives them.
    ippAppendString(pDocFormatSupp, "text/plain");
    ippAppendString(pDocFormatSupp, "application/octet-stream");
    for (; n != nullptr; n = n->next) {
        const char *t = n->value;
        // An upper-case copy, used for the raster test alone, so that "PwgRaster" and "PWGRaster"
        // are both recognised.
        char upper[cText];
        copyField(upper, sizeof upper, t);
        for (char *c = upper; *c != 0; c++)
            if (*c >= 'a' && *c <= 'z')
                *c = (char)(*c - 'a' + 'A');
        // Maps the service's short names to media types. PCLXL and URF must match exactly, while
        // PCL3GUI may stand anywhere in the name. Anything else goes on unchanged to the check
        // below.
        const char *f = strcmp(t, "PCLXL") == 0                 ? "application/vnd.qv-PCLXL"
                        : strcmp(t, "URF") == 0                 ? "image/urf"
                        : strstr(t, "PCL3GUI") != nullptr       ? "application/vnd.qv-PCL3GUI"
                        : strstr(upper, "PWGRASTER") != nullptr ? "image/pwg-raster"
                                                                : t;
        // A name that is no media type ("PCL") would be an invalid value on the wire.
        const char *slash = strchr(f, '/');
        // A slash is needed with something on both sides, and no blank, tab, separator or quote:
        // "image/urf" passes, while "PCL", "/urf" and "image/" are dropped.
        if (slash == nullptr || slash == f || slash[1] == 0 || strpbrk(f, " \t;,\"") != nullptr)
            continue;
        char text[cText];
        copyField(text, sizeof text, f);
        ippAppendString(pDocFormatSupp, text);
    }
    // The platform version reads as 0 when the key can't be had, and the format is then not
    // listed.
    if (dmGetUint32Or(cKeySuPlatformVersion, 0, 0) > 2)
        ippAppendString(pDocFormatSupp, "application/PCLm");
}

// Fills two lists side by side: "Tray2" gives "tray-2" in pMediaSource and stays "Tray2" in
// pMediaSourcePellor. A source that is not recognised goes into neither, so equal positions keep
// meaning the same source.
void IppPrinter::buildMediaSourceSupp(const wsNode *n)
{
    if (!emptyList(pMediaSource))
        return;
    for (; n != nullptr; n = n->next) {
        const char *t = n->value;
        char tray[cText];
        if (strcmp(t, "PrinterSelect") == 0) {
            ippAppendString(pMediaSource, "auto");
            ippAppendString(pMediaSourcePellor, "auto");
        } else if (strcmp(t, "EnvFeed") == 0) {
            ippAppendString(pMediaSource, "envelope");
            ippAppendString(pMediaSourcePellor, "envelope");
        } else if (trayName(tray, sizeof tray, t)) {
            ippAppendString(pMediaSource, tray);
            ippAppendString(pMediaSourcePellor, t);
        }
    }
}

// Takes nine parallel chains, where the elements at one position describe one size. The size and
// its four margins are required and end the walk when they run out; direction, orientation and the
// two dimensions are optional.
void IppPrinter::buildMediaSupp(const wsNode *const chains[9])
{
    if (!emptyList(pMediaSupp) || pMedia == nullptr)
        return;
    const wsNode *size = chains[0], *top = chains[1], *bottom = chains[2], *right = chains[3], *left = chains[4];
    const wsNode *direction = chains[5], *orientation = chains[6], *x = chains[7], *y = chains[8];
    for (; size != nullptr && top != nullptr; size = size->next, top = top->next) {
        if (bottom == nullptr || right == nullptr || left == nullptr)
            break;
        int row = pMedia->getMediaSizeTableIndex(size->value);
        bool custom = false;
        if (row < 0) {
            // Custom sizes have no fixed name, so just the first ten characters are compared. The
            // smallest goes to row 0 and the largest to row 1, which buildPaperMax reads later.
            if (strncmp(size->value, "custom_min", 10) == 0)
                row = 0;
            else if (strncmp(size->value, "custom_max", 10) == 0)
                row = 1;
            custom = row >= 0;
        }
        // The service may name a size more than once; the list takes a named size's row a single
        // time, with the margins of its first appearance.
        bool listed = false;
        for (uint32_t *r = pMediaSupp->begin(); r != pMediaSupp->end(); r++)
            listed = listed || *r == (uint32_t)row;
        if (row >= 0 && (custom || !listed)) {
            // The row takes the service's own name.
            if (custom)
                pMedia->setIppMediaName(row, size->value);
            pMediaSupp->append((uint32_t)row);
            pMedia->setMediaTopMargin(row, (uint32_t)number(top->value));
            pMedia->setMediaBottomMargin(row, (uint32_t)number(bottom->value));
            pMedia->setMediaRightMargin(row, (uint32_t)number(right->value));
            pMedia->setMediaLeftMargin(row, (uint32_t)number(left->value));
            if (orientation != nullptr)
                pMedia->setFeedOrientation(row, orientation->value);
            if (direction != nullptr)
                pMedia->setFeedDirection(row, direction->value);
            // The custom rows get their width and height from the service; for a named size the
            // table's dimensions stand.
            if (custom && x != nullptr && y != nullptr) {
                pMedia->setMediaWidth(row, (uint32_t)number(x->value));
                pMedia->setMediaHight(row, (uint32_t)number(y->value));
            }
        }
        // Advanced even when the size was skipped; otherwise the next size would get another one's
        // margins.
        bottom = next(bottom);
        right = next(right);
        left = next(left);
        direction = next(direction);
        orientation = next(orientation);
        x = next(x);
        y = next(y);
    }
}

/* ---- ready media, trays, identify actions */

void IppPrinter::buildMediaColReady(PrintServiceIpp &c)
{
    // Created at first use and then kept, with its contents replaced on each call.
    if (pMediaReady == nullptr) {
        pMediaReady = new Vector<ipp_media_ready *>(4);
        if (pMediaReady == nullptr)
            return;
    }
    // The entries are malloc blocks owned by this list, so they are freed before clear drops the
    // pointers.
    for (ipp_media_ready **r = pMediaReady->begin(); r != pMediaReady->end(); r++)
        free(*r);
    pMediaReady->clear();
    // The loaded media is found in one of two element trees, chosen as in
    // setAttributesForWsParsing.
    const bool v11 = wsVersionAtLeast(1, 1);
    const char *base = v11 ? "ipp:MediaSourceProperties^ipp:MediaSources^"
                           : "ipp:ServiceDefaultsInternal^ipp:TraysWithSettings^ipp:TraySettings^";
    auto look = [&c, base](const char *name) {
        char path[cText];
        snprintf(path, sizeof path, "%s%s", base, name);
        return (const wsNode *)c.getElement(path, '^');
    };
    const wsNode *source = look(v11 ? "ipp:MediaInputID" : "dd:InputBin");
    const wsNode *size = look(v11 ? "ipp:MediaSize" : "dd:MediaSizeName");
    // Version 1.1 already has the new tree but still the "dd:" type name, so this lookup needs two
    // version tests.
    const wsNode *type = look(v11 && wsVersionAtLeast(1, 2) ? "ipp:MediaType" : "dd:MediaType");
    const wsNode *level = look(v11 ? "ipp:MediaLevel" : "MediaLevel");
    const wsNode *direction = nullptr, *orientation = nullptr, *x = nullptr, *y = nullptr, *units = nullptr;
    // These five are looked up from version 1.1 on. Below that they stay null, and the loop may
    // neither demand nor step them.
    if (v11) {
        direction = look("ipp:MediaSourceFeedDirection");
        orientation = look("ipp:MediaSourceFeedOrientation");
        x = look("ipp:MediaXFeedDim");
        y = look("ipp:MediaYFeedDim");
        units = look("ipp:MediaUnits");
    }
    // One position in each chain describes one tray. The walk stops as soon as a required chain
    // ends, so no tray is put together from half its values.
    while (source != nullptr && size != nullptr && type != nullptr && level != nullptr &&
           (!v11 ||
            (direction != nullptr && orientation != nullptr && x != nullptr && y != nullptr && units != nullptr))) {
        // Only a tray whose level is exactly "full" counts as ready; others are passed over but
        // still stepped past below.
        if (strcmp(level->value, "full") == 0 && pMedia != nullptr) {
            ipp_media_ready r;
            // Zeroed so that fields not filled below, such as the feed direction before 1.1, read
            // as empty or 0.
            memset(&r, 0, sizeof r);
            // A source without "Tray" in its name is reported as the first tray.
            if (!trayName(r.source, sizeof r.source, source->value))
                copyField(r.source, sizeof r.source, "tray-1");
            int row = pMedia->getMediaSizeTableIndex(size->value);
            bool keep = true;
            // A size the table knows keeps its name. From 1.1 its dimensions come from the
            // service, before that from the table.
            if (row >= 0) {
                copyField(r.sizeName, sizeof r.sizeName, size->value);
                r.width = v11 ? (uint32_t)number(x->value) : pMedia->getMediaWidth(row);
                r.height = v11 ? (uint32_t)number(y->value) : pMedia->getMediaHight(row);
            } else if (v11 && strcmp(size->value, "custom") == 0) {
                bool inches = strcmp(units->value, "inches") == 0;
                // A custom size gets a name that includes its tray, so that two trays with custom
                // paper differ: 8.5 by 11 inches in tray-2 gives "custom_tray-2_8.5x11in". The
                // precisions limit each part's share of sizeName.
                snprintf(r.sizeName, sizeof r.sizeName, "custom_%.16s_%.12sx%.12s%s", r.source, x->value, y->value,
                         inches ? "in" : "mm");
                // The dimension texts are in the unit the service names, so the unit picks the
                // conversion; other than "inches" is taken as millimetres.
                r.width = inches ? convertInToDim(x->value) : convertMmToDim(x->value);
                r.height = inches ? convertInToDim(y->value) : convertMmToDim(y->value);
            } else {
                // Neither in the table nor custom: the tray is left out, as there are no
                // dimensions to report.
                keep = false;
            }
            if (keep) {
                copyField(r.type, sizeof r.type, type->value);
                if (v11) {
                    const char *d = direction->value;
                    copyField(r.feedDirection, sizeof r.feedDirection,
                              strcmp(d, "ShortEdgeFirst") == 0  ? "short-edge-first"
                              : strcmp(d, "LongEdgeFirst") == 0 ? "long-edge-first"
                                                                : "");
                    // 3 and 4 as in buildOrientationDef, and 0 when the text is neither.
                    r.feedOrientation = strcmp(orientation->value, "Portrait") == 0    ? 3
                                        : strcmp(orientation->value, "Landscape") == 0 ? 4
                                                                                       : 0;
                }
                ipp_media_ready *copy = (ipp_media_ready *)malloc(sizeof r);
                if (copy != nullptr) {
                    memcpy(copy, &r, sizeof r);
                    // append reports failure with a non-zero result. The list has then not taken
                    // the block, which must be freed here or it would leak.
                    if (pMediaReady->append(copy) != 0)
                        free(copy);
                }
            }
        }
        // Reached for skipped trays too, so that the chains stay at the same position.
        source = source->next;
        size = size->next;
        type = type->next;
        level = level->next;
        if (v11) {
            direction = direction->next;
            orientation = orientation->next;
            x = x->next;
            y = y->next;
            units = units->next;
        }
    }
}

void IppPrinter::buildMediaReady(PrintServiceIpp &c) { buildMediaColReady(c); }

namespace {

// One text per tray from parallel chains, the walk ending when any chain runs out.
void trayTexts(Vector<char *> *list, const wsNode *chains[], int count, const char *const *keys)
{
    // Consumes the caller's array: each pass moves the pointers in chains on by one, until one of
    // them is null.
    for (;;) {
        // The whole row is checked before anything is written, so a tray appears with its full set
        // of values or not at all.
        for (int k = 0; k < count; k++)
            if (chains[k] == nullptr)
                return;
        char text[1024] = "";
        size_t used = 0;
        for (int k = 0; k < count; k++) {
            // Builds texts of the form "type=...;name=...;" in the order of keys, each piece
            // overwriting the terminator of the one before.
            int n = snprintf(text + used, sizeof text - used, "%s=%s;", keys[k], chains[k]->value);
            // A piece that does not fit ends the text: snprintf has cut and terminated it, and
            // later pieces are left out.
            if (n < 0 || (size_t)n >= sizeof text - used)
                break;
            used += (size_t)n;
        }
        ippAppendString(list, text);
        for (int k = 0; k < count; k++)
            chains[k] = chains[k]->next;
    }
}

} // namespace

void IppPrinter::buildInputTray(PrintServiceIpp &c)
{
    // Cleared on every call, so getWsAttributes calls this only after the service has answered.
    ippClearStrings(pPrinterInputTray);
    const char *base = "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^";
    static const char *const cNames[] = {"ipp:TrayType",
                                         "ipp:TrayMediaDimensionFeedDirectionDeclared",
                                         "ipp:TrayMediaDimensionXFeedDirectionDeclared",
                                         "ipp:TrayCapacity",
                                         "ipp:TrayLevel",
                                         "ipp:TrayStatus",
                                         "ipp:TrayName"};
    // Paired with cNames by position; the 7 below must match the length of both.
    static const char *const cKeys[] = {"type", "mediafeed", "mediaxfeed", "maxcapacity", "level", "status", "name"};
    const wsNode *chains[7];
    for (int k = 0; k < 7; k++) {
        char path[cText];
        snprintf(path, sizeof path, "%s%s", base, cNames[k]);
        chains[k] = c.getElement(path, '^');
    }
    // Without a tray type there is no tray to describe, and the list stays empty.
    if (chains[0] != nullptr)
        trayTexts(pPrinterInputTray, chains, 7, cKeys);
}

void IppPrinter::buildOutputTray(PrintServiceIpp &c)
{
    // Works as buildInputTray does: emptied first, then one text per tray from parallel chains.
    ippClearStrings(pPrinterOutputTray);
    const char *base = "ipp:ServiceDefaultsInternal^ipp:PrinterOutputTrays^ipp:PrinterOutputTray^";
    static const char *const cNames[] = {"ipp:OutputTrayType",
                                         "ipp:OutputTrayMaxCapacity",
                                         "ipp:OutputTrayRemainingCapacity",
                                         "ipp:SubunitStates",
                                         "ipp:OutputTrayName",
                                         "ipp:OutputTrayStackingOrder",
                                         "ipp:OutputTrayPageDeliveryOrientation"};
    // Paired by position with cNames, like the input tray's keys.
    static const char *const cKeys[] = {"type", "maxcapacity",   "remaining",   "status",
                                        "name", "stackingorder", "pagedelivery"};
    const wsNode *chains[7];
    for (int k = 0; k < 7; k++) {
        char path[cText];
        snprintf(path, sizeof path, "%s%s", base, cNames[k]);
        chains[k] = c.getElement(path, '^');
    }
    if (chains[0] != nullptr)
        trayTexts(pPrinterOutputTray, chains, 7, cKeys);
}

// For services older than 1.5, where the identify actions come from a client of their own and not
// from pWsClient. getWsAttributes packs both wishes into word 0: 0x10000 for the default and
// 0x800000 for the supported list.
void IppPrinter::buildIdentifyAction(const IppBitmap &S)
{
    PrintServiceIppIdentifyPrinter client;
    // Until the service has answered once, the request may be repeated 120 times; after that a
    // failure is accepted at once.
    client.retryCount = wsAnswered ? 0 : 120;
    if (startTick != 0)
        ippWsForAnswer(client);
    if (S.word[0] & 0x10000)
        buildIdentActDef(client.getElement("ipp:PrinterIdentifyActionsDefault", '^'));
    if ((S.word[0] & 0x800000) && emptyList(pIdentifyActionsSupp))
        buildIdentActSupp(client.getElement("ipp:PrinterIdentifyActionsSupported^ipp:PrinterIdentifyAction", '^'));
}

/* ---- built once at construction */

void IppPrinter::buildMediaColDataBase()
{
    // Records which sizes and types each tray can take. Every input id of a collection is combined
    // with all of its size ids and all of its type ids.
    if (pMedia == nullptr)
        return;
    MediaColDatabase db;
    db.retryCount = wsAnswered ? 0 : 120;
    // Has to run before the collections are counted, since it is what fetches them.
    db.getDataBase();
    for (int k = 0; k < db.collectionCount(); k++) {
        const ippMediaCollection &c = db.collection(k);
        for (const wsNode *id = c.inputIds; id != nullptr; id = id->next) {
            char tray[cText];
            // Only a leading "Tray" is rewritten, so "Tray3" becomes "tray-3"; another id is used
            // as it is. The limit of 200 keeps the result inside the buffer.
            if (strncmp(id->value, "Tray", 4) == 0)
                snprintf(tray, sizeof tray, "tray-%.200s", id->value + 4);
            else
                copyField(tray, sizeof tray, id->value);
            for (const wsNode *s = c.sizeIds; s != nullptr; s = s->next)
                pMedia->setMediaSizeSuppInTrays(s->value, tray);
            for (const wsNode *t = c.typeIds; t != nullptr; t = t->next)
                pMedia->setMediaTypeSuppInTrays(t->value, tray);
        }
    }
}

// Derives the paper class from row 1, where buildMediaSupp puts the largest custom size, so the
// result depends on that row being filled already.
void IppPrinter::buildPaperMax()
{
    if (pMedia == nullptr)
        return;
    int32_t w = (int32_t)pMedia->getMediaWidth(1), h = (int32_t)pMedia->getMediaHight(1);
    // The limits rise, so the first match is the smallest class that holds both dimensions. A
    // width of 29700 and a height of 43180 fail the first two tests and give "tabloid-A3"; one
    // dimension over the limit is enough to move on.
    const char *c = w <= 20999 && h <= 27939   ? "<legal-A4"
                    : w <= 22860 && h <= 35560 ? "legal-A4"
                    : w <= 33020 && h <= 48260 ? "tabloid-A3"
                    : w <= 45720 && h <= 60960 ? "isoC-A2"
                                               : ">isoC-A2";
    dmSetString(cKeyPaperMax, c, 0);
}

/* ---- the web-service side of getAttributes */

void IppPrinter::prepareWsClient()
{
    // One client is created and kept for later requests; its retry and stall settings are set anew
    // on every call.
    if (pWsClient == nullptr)
        pWsClient = new PrintServiceIpp();
    if (pWsClient == nullptr)
        return;
    // Only the start waits for the service; later a failed refresh serves the cached values.
    pWsClient->retryCount = startTick == 0 && !wsAnswered ? 120 : 0;
    // Nor does a silent service hold the IPP task for minutes once the printer is up.
    pWsClient->stallSeconds = startTick == 0 ? 270 : ippWsAnswerStallSeconds;
    pWsClient->logErrors = 1;
    // 0.0 means the version is not known yet. It must be known before elements are registered or
    // looked up, because both choose their paths by it; a failed attempt leaves 0.0 and is
    // repeated next time.
    if (wsVersionMajor == 0 && wsVersionMinor == 0) {
        buildWsVersion(wsElement("ipp:IPPVersion"));
        // True from 1.2 on: 1.1 itself does not count.
        if (wsVersionMajor > 1 || (wsVersionMajor == 1 && wsVersionMinor > 1))
            pWsClient->setNarrowResource(true);
    }
}

// The way to an element for the methods that work on pWsClient; besides the lookup it notes the
// service's first good answer in wsAnswered.
const wsNode *IppPrinter::wsElement(const char *path)
{
    if (pWsClient == nullptr)
        return nullptr;
    // Looked at before and after getElement, to tell whether this very lookup caused the request.
    // Only then do the response code and error belong to it.
    const bool before = pWsClient->requestMade();
    const wsNode *n = pWsClient->getElement(path, '^');
    // Once set, wsAnswered ends the 120 retries in prepareWsClient, buildIdentifyAction and
    // buildMediaColDataBase.
    if (!before && pWsClient->requestMade() && pWsClient->httpResponse == 200 && pWsClient->errorCode == 0)
        wsAnswered = true;
    return n;
}

// Looks up what setAttributesForWsParsing registered and hands each chain to its builder. Values
// that do not change are skipped once cached, while defaults, levels and trays are taken again
// each time. A lookup that finds nothing gives null, which most builders answer by keeping what
// they have.
void IppPrinter::getWsAttributes(const IppBitmap &P, const IppBitmap &D, const IppBitmap &S)
{
    if (pWsClient == nullptr)
        return;
    const uint32_t p0 = P.word[0], p1 = P.word[1], p2 = P.word[2], d0 = D.word[0], s0 = S.word[0], s1 = S.word[1];
    const char *sd = "ipp:ServiceDefaultsInternal^";
    // Goes through wsElement and not straight to the client, so that these lookups can also note
    // the first answer.
    auto under = [this](const char *base, const char *name) {
        char path[cText];
        snprintf(path, sizeof path, "%s%s", base, name);
        return wsElement(path);
    };
    if ((p0 & 0x100) && makeAndModel[0] == 0)
        buildPrinterMakeAndModel(wsElement("ipp:MakeAndModel"));
    if ((p1 & 0x80) && pagesPerMinute == 0)
        buildPagesPerMin(wsElement("ipp:PagesPerMinute"));
    if ((p1 & 0x80) && pagesPerMinuteDuplex == 0)
        buildPagesPerMinDuplex(wsElement("ipp:PagesPerMinuteDuplex"));
    if ((s0 & (0x400 | 0x1000000)) && emptyList(pMediaSupp)) {
        // The order is the one buildMediaSupp reads by index: size, top, bottom, right, left,
        // direction, orientation, width, height.
        static const char *const cNames[9] = {
            "ipp:MediaSize",        "ipp:NormalMarginTop",    "ipp:NormalMarginBottom",   "ipp:NormalMarginRight",
            "ipp:NormalMarginLeft", "ipp:MediaFeedDirection", "ipp:MediaFeedOrientation", "ipp:XDimension",
            "ipp:YDimension"};
        const wsNode *chains[9];
        for (int k = 0; k < 9; k++)
            chains[k] = under("ipp:MediaSizesSupported^ipp:MediaSizeSettings^", cNames[k]);
        buildMediaSupp(chains);
    }
    if ((s0 & 0x200000) && emptyList(pMediaSource))
        buildMediaSourceSupp(under(sd, "ipp:MediaSourceSupported^dd:MediaInputID"));
    if ((s0 & 0x400000) && emptyList(pMediaTypeSupp))
        buildMediaTypeSupp(under(sd, "ipp:MediaTypeSupported^dd:MediaTypeID"));
    if ((p1 & 0x4000) && emptyList(pPdfVerSupp))
        buildPdfVerSupp(under(sd, "ipp:PDFVersionSupported^ipp:PDFVersion"));
    if (d0 & 0x200000)
        buildPrntScalDef(wsElement("ipp:PrintScaling"));
    if ((s1 & 0x2) && emptyList(pPrintScalingSupp))
        buildPrntScalSupp(under(sd, "ipp:PrintScalingSupported^ipp:PrintScale"));
    // From 1.5 the actions come with the client's other elements; before that buildIdentifyAction
    // makes a request of its own, and just when something is really wanted.
    if (wsVersionAtLeast(1, 5)) {
        if (d0 & 0x10000)
            buildIdentActDef(wsElement("ipp:PrinterIdentifyActionsDefault"));
        if ((s0 & 0x800000) && emptyList(pIdentifyActionsSupp))
            buildIdentActSupp(wsElement("ipp:PrinterIdentifyActionsSupported^ipp:PrinterIdentifyAction"));
    } else if ((d0 & 0x10000) || ((s0 & 0x800000) && emptyList(pIdentifyActionsSupp))) {
        IppBitmap asked{};
        // The two bits come from different bitmaps but do not overlap, so one word can carry both.
        asked.word[0] = (d0 & 0x10000) | (s0 & 0x800000);
        buildIdentifyAction(asked);
    }
    if ((s0 & 0x4000) && emptyList(pOutputBinSupp))
        buildOutputBinSupp(under(sd, "ipp:OutputBinSupported^ipp:OutputBinName"));
    if ((s0 & 0x20) && emptyList(pFinishingsSupp)) {
        const wsNode *f = under(sd, "ipp:FinishingsSupported^ipp:FinishingAttribute");
        // The hole punching model is looked up only when finishings were found.
        if (f != nullptr)
            buildFinishingsSupp(f, under(sd, "ipp:FinishingsSupported^ipp:HolePunchingModel"));
        else
            buildFinishingsSupp();
    }
    if (d0 & 0x800)
        buildPrintQualityDef(wsElement("ipp:PrintQualityDefault"));
    if ((s0 & 0x2000) && printQualitySupp[0] == 0)
        buildPrintQualitySupp(under(sd, "ipp:PrintQualitySupportedData^dd:PrintQuality"));
    if ((s0 & 0x1000) && resolutionSupp[0].crossFeed == 0)
        buildResolutionSupp(under(sd, "ipp:ResolutionsSupportedData^ipp:ResolutionType"));
    if ((p0 & 0x2000000) && colorSupported == -1)
        buildColorSupp(wsElement("ipp:IsColorSupported"));
    if (d0 & 0x100)
        buildOrientationDef(wsElement("ipp:OrientationRequestedDefault"));
    // Copied here without a builder; a missing element keeps the former number of copies.
    if (d0 & 0x10)
        if (const char *t = textOf(wsElement("dd:DefaultPrintCopies")))
            copiesDefault = number(t);
    if (d0 & 0x20)
        buildFinishingsDef(wsElement("ipp:FinishingsDefault^ipp:FinishingAttribute"));
    // Two elements are needed, because "Duplex" alone does not say which edge is bound.
    if (d0 & 0x40)
        buildSidesDef(wsElement("ipp:SidesDefault"), wsElement("ipp:ImageEdgeBinding"));
    if (d0 & 0x200)
        buildMediaDef(wsElement("ipp:DefaultJobInternal^ipp:MediaSize"));
    if (d0 & 0x20000)
        if (const char *t = textOf(wsElement("ipp:DefaultJobInternal^ipp:MediaType")))
            copyField(mediaTypeDefault, sizeof mediaTypeDefault, t);
    if (d0 & 0x1000)
        buildOutputBinDef(wsElement("ipp:OutputBinDefault"));
    if (d0 & 0x400)
        buildResolutionDef(wsElement("ipp:PrintResolutionDefault"));
    if ((s0 & (0x10000 | 0x2000000)) && colorModeSupp[0][0] == 0 && colorModeSupp[1][0] == 0 &&
        colorModeSupp[2][0] == 0)
        buildOutputModeSupp(under(sd, "ipp:OutputModesSupportedByProduct^ipp:OutputModeSupported"));
    // The current and low levels are read on every request; the high level, names, types and
    // colours below only until their lists are filled.
    if (p1 & 0x200000)
        buildMarkerLevels(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerLevel"));
    if (p1 & 0x80000)
        buildMarkerLowLevels(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerLowLevel"));
    if ((p1 & 0x100000) && emptyList(pMarkerHighLevels))
        buildMarkerHighLevels(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerHighLevel"));
    if ((p1 & 0x10000) && emptyList(pMarkerNames))
        buildMarkerNames(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerName"));
    if ((p1 & 0x40000) && emptyList(pMarkerTypes))
        buildMarkerTypes(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerType"));
    if ((p1 & 0x20000) && emptyList(pMarkerColors))
        buildMarkerColors(wsElement("ipp:Supplies^ipp:Supply^ipp:MarkerColor"));
    if ((p1 & 0x8000) && emptyList(pUrfSupp))
        buildUrfSupp(wsElement("ipp:URFSupported"));
    if ((p1 & 0x4000000) && printerUuid[0] == 0)
        buildPrinterUuid(wsElement("ipp:UUID"));
    if (p0 & 0x100000)
        buildDocFormatDef(wsElement("ipp:DocumentFormatDefault"));
    if (p2 & 0x1)
        buildLandscapeOrientation(wsElement("ipp:LandscapeOrientationPreferred"));
    const char *fw = "ipp:ServiceDefaultsInternal^ipp:PrinterFirmwareData^";
    if ((p2 & 0x2000) && emptyList(pPrinterFirmwareName))
        buildPrinterFirmwareName(under(fw, "ipp:PrinterFirmwareName"));
    if ((p2 & 0x4000) && emptyList(pPrinterFirmwareVersion))
        buildPrinterFirmwareVersion(under(fw, "ipp:PrinterFirmwareVersion"));
    if ((p2 & 0x8000) && emptyList(pPrinterFirmwareStringVersion))
        buildPrinterFirmwareStringVersion(under(fw, "ipp:PrinterFirmwareStringVersion"));
    // A refresh that got no answer keeps the trays and the ready media as they were.
    wsElement("ipp:DeviceId");
    // Taken once for the blocks below. The tray and ready-media builders empty their lists before
    // filling them, so running them without an answer would lose the last known contents.
    const bool answered = pWsClient->httpResponse == 200 && pWsClient->errorCode == 0;
    if ((p2 & 0x10000) && answered)
        buildInputTray(*pWsClient);
    if ((p2 & 0x20000) && answered)
        buildOutputTray(*pWsClient);
    // Needs no answer test, since this builder fills an empty list and clears nothing.
    if ((p0 & 0x200000) && emptyList(pDocFormatSupp))
        buildDocFormatSupp(under(sd, "ipp:DocumentFormatSupported^dd:DocumentFormat"));
    if (((s0 & 0x800) || (d0 & 0x8000)) && answered)
        buildMediaReady(*pWsClient);
}
