// The printer group of a Get-Printer-Attributes response: each attribute written when it was
// asked for, in a fixed order, from the printer's caches, the record, keys and fixed lists.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ippEncode.h"
#include "ippFax.h"
#include "ippKeys.h"
#include "ippMediaCol.h"
#include "ippOperation.h"
#include "ippPrinter.h"
#include "ippUtil.h"

namespace {

enum : uint8_t {
    tInteger = 0x21,
    tBoolean = 0x22,
    tEnum = 0x23,
    tOctets = 0x30,
    tDate = 0x31,
    tResolution = 0x32,
    tRange = 0x33,
    tText = 0x41,
    tName = 0x42,
    tKeyword = 0x44,
    tUri = 0x45,
    tUriScheme = 0x46,
    tCharset = 0x47,
    tLanguage = 0x48,
    tMime = 0x49,
    tUnknown = 0x12,
};

class Group {
public:
    Group(IppRspEncoder &e, const prnt_attrib_rsp &r) : e_(e), r_(r) {}

    // Whether the record asks for the attribute (any table row of the name).
    bool asked(const char *name) const
    {
        for (int row = 0; row < IppApp::cIppAttribTblSize; row++) {
            if (strcmp(IppApp::getAttribName(row), name) != 0)
                continue;
            uint32_t groups = IppApp::getGrpBitmap(row), bit = IppApp::getAttribBitmap(row);
            uint32_t w = ippAttribWord(bit), m = ippAttribMask(bit);
            if (w > 3)
                continue;
            if (((groups & 0x20) && (r_.description.word[w] & m)) || ((groups & 0x04) && (r_.defaults.word[w] & m)) ||
                ((groups & 0x08) && (r_.supported.word[w] & m)))
                return true;
        }
        return false;
    }
    // Keywords, URIs, media types, charsets and languages cannot be empty on the wire: an
    // empty single value (a cache the printer did not fill) goes out as unknown, an empty
    // entry of a list is left out.
    static bool mustHaveText(uint8_t tag) { return tag >= tKeyword && tag <= tMime; }
    // Whether the value can go out with the tag: a keyword holds only letters, digits, '-',
    // '_' and '.' (the custom size rows keep a blank-padded name until the printer names
    // them).
    static bool fits(uint8_t tag, const char *value)
    {
        if (value == nullptr || value[0] == 0)
            return !mustHaveText(tag);
        if (tag != tKeyword)
            return true;
        for (const char *c = value; *c != 0; c++)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                  *c == '_' || *c == '.'))
                return false;
        return true;
    }
    void str(const char *name, uint8_t tag, const char *value)
    {
        if (!asked(name))
            return;
        if (!fits(tag, value))
            e_.ipp_Bld_Unsupp_Attrib(tUnknown, name);
        else
            e_.ipp_Bld_Str_Attrib(tag, name, value, true);
    }
    // An enum starts at 1: a default the printer did not give (0) goes out as unknown.
    void num(const char *name, uint8_t tag, int32_t value)
    {
        if (!asked(name))
            return;
        if (tag == tEnum && value <= 0)
            e_.ipp_Bld_Unsupp_Attrib(tUnknown, name);
        else
            e_.ipp_Bld_Num_Attrib(tag, name, value, true);
    }
    void boolean(const char *name, bool value)
    {
        if (asked(name))
            e_.ipp_Bld_Char_Attrib(tBoolean, name, value ? 1 : 0, true);
    }
    void range(const char *name, int32_t lower, int32_t upper)
    {
        if (asked(name))
            e_.ipp_Bld_Num_Range_Attrib(tRange, name, lower, upper, true);
    }
    // A date the printer could not give (month or day 0, as when it has no clock) is no valid
    // dateTime: it goes out as unknown.
    void date(const char *name, const uint8_t value[11])
    {
        if (!asked(name))
            return;
        if (value[2] >= 1 && value[2] <= 12 && value[3] >= 1 && value[3] <= 31)
            e_.ipp_Bld_Date_Attrib(tDate, name, value, true);
        else
            e_.ipp_Bld_Unsupp_Attrib(tUnknown, name);
    }
    void strings(const char *name, uint8_t tag, std::initializer_list<const char *> values)
    {
        if (!asked(name))
            return;
        bool first = true;
        for (const char *v : values) {
            e_.ipp_Bld_Str_Attrib(tag, name, v, first);
            first = false;
        }
    }
    void strings(const char *name, uint8_t tag, const Vector<char *> *values)
    {
        if (values == nullptr || !asked(name))
            return;
        bool first = true;
        for (char **p = values->begin(); p != values->end(); p++) {
            if (!fits(tag, *p))
                continue;
            e_.ipp_Bld_Str_Attrib(tag, name, *p, first);
            first = false;
        }
    }
    template <class T> void numbers(const char *name, uint8_t tag, const T *values, int count)
    {
        if (!asked(name))
            return;
        bool first = true;
        for (int k = 0; k < count; k++) {
            if (tag == tEnum && (int32_t)values[k] <= 0)
                continue;
            e_.ipp_Bld_Num_Attrib(tag, name, (int32_t)values[k], first);
            first = false;
        }
    }
    template <class T> void numbers(const char *name, uint8_t tag, const Vector<T> *values)
    {
        if (values != nullptr)
            numbers(name, tag, values->begin(), values->size());
    }
    IppRspEncoder &encoder() { return e_; }

private:
    IppRspEncoder &e_;
    const prnt_attrib_rsp &r_;
};

// The service's URIs by the IPP mode (cKeyTcpAppIPPCtrl: 1 both, 2 ipps only, 3 ipp only),
// their security and authentication.
void serviceUris(Group &g, IppRspEncoder &e, const char *host, const char *service, const char *authentication)
{
    uint32_t mode = 1;
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &mode, 0) < 0) {
        printf("dmGetUint32 failed on cKeyTcpAppIPPCtrl\n");
        mode = 1; // both forms
    }
    const bool plain = mode == 1 || mode == 3, secure = mode == 1 || mode == 2;
    const int uris = (plain ? 1 : 0) + (secure ? 1 : 0);
    char text[1100];
    if (g.asked("printer-uri-supported")) {
        bool first = true;
        if (plain) {
            snprintf(text, sizeof text, "ipp://%s/ipp/%s", host, service);
            e.ipp_Bld_Str_Attrib(tUri, "printer-uri-supported", text, first);
            first = false;
        }
        if (secure) {
            snprintf(text, sizeof text, "ipps://%s:443/ipp/%s", host, service);
            e.ipp_Bld_Str_Attrib(tUri, "printer-uri-supported", text, first);
        }
    }
    if (g.asked("uri-security-supported")) {
        bool first = true;
        if (plain) {
            e.ipp_Bld_Str_Attrib(tKeyword, "uri-security-supported", "none", first);
            first = false;
        }
        if (secure)
            e.ipp_Bld_Str_Attrib(tKeyword, "uri-security-supported", "tls", first);
    }
    if (g.asked("uri-authentication-supported"))
        for (int k = 0; k < uris; k++)
            e.ipp_Bld_Str_Attrib(tKeyword, "uri-authentication-supported", authentication, k == 0);
}

bool anyAsked(const prnt_attrib_rsp &r)
{
    for (int w = 0; w < 4; w++)
        if (r.description.word[w] != 0 || r.defaults.word[w] != 0 || r.supported.word[w] != 0)
            return true;
    return false;
}

} // namespace

namespace {

// Clears every bit of the name's rows in the record's three sets.
void forget(prnt_attrib_rsp &r, const char *name)
{
    for (int row = 0; row < IppApp::cIppAttribTblSize; row++) {
        if (strcmp(IppApp::getAttribName(row), name) != 0)
            continue;
        uint32_t groups = IppApp::getGrpBitmap(row), bit = IppApp::getAttribBitmap(row);
        uint32_t w = ippAttribWord(bit), m = ippAttribMask(bit);
        if (w > 3)
            continue;
        if (groups & 0x20)
            r.description.word[w] &= ~m;
        if (groups & 0x04)
            r.defaults.word[w] &= ~m;
        if (groups & 0x08)
            r.supported.word[w] &= ~m;
    }
}

// What the fax-out service does not offer.
const char *const cNotForFax[] = {
    "landscape-orientation-requested-preferred",
    "epcl-version-supported",
    "pclm-raster-back-side",
    "pclm-source-resolution-default",
    "pclm-strip-height-preferred",
    "pclm-strip-height-supported",
    "pdf-size-constraints",
    "printer-input-tray",
    "printer-output-tray",
    "pages-per-minute",
    "pages-per-minute-color",
    "marker-colors",
    "marker-high-levels",
    "marker-levels",
    "marker-low-levels",
    "marker-names",
    "marker-types",
    "marker-message",
    "finishings-default",
    "sides-default",
    "output-bin-default",
    "output-mode-default",
    "print-color-mode-default",
    "print-content-optimize-default",
    "print-scaling-default",
    "multiple-document-handling-default",
    "pdf-fit-to-page-default",
    "media-type-default",
    "media-ready",
    "finishings-supported",
    "print-content-optimize-supported",
    "pdf-fit-to-page-supported",
    "print-color-mode-supported",
    "output-mode-supported",
    "output-bin-supported",
    "sides-supported",
    "multiple-document-handling-supported",
    "media-source-supported",
    "media-type-supported",
    "media-col-ready",
    "print-scaling-supported",
    "pclm-source-resolution-supported",
};

} // namespace

void ipp_Bld_Supp_Fax_Desc(IppRspEncoder &e, const IppConnection &c, IppFax &fax, prnt_attrib_rsp &r)
{
    if (!anyAsked(r))
        return;
    const prnt_attrib_rsp asked = r;
    Group g(e, asked);
    IppPrinter &p = fax.printer;
    serviceUris(g, e, c.hostName(), "faxout", "requesting-user-name");
    g.strings("printer-state-reasons", tKeyword, fax.pPrinterStateReasons);
    g.strings("job-creation-attributes-supported", tKeyword,
              {"orientation-requested", "media", "media-col", "ipp-attribute-fidelity", "job-name"});
    g.boolean("color-supported", fax.colorSupported != 0);
    g.str("document-format-default", tMime, fax.documentFormatDefault);
    g.strings("document-format-supported", tMime, fax.pDocFormatSupp);
    g.str("document-format-prefered", tMime, fax.documentFormatPrefered);
    g.strings("urf-supported", tKeyword, fax.pUrfSupp);
    g.num("copies-default", tInteger, fax.copiesDefault);
    g.num("orientation-requested-default", tEnum, fax.orientationDefault);
    if (g.asked("printer-resolution-default"))
        e.ipp_Bld_Resolution_Attrib(tResolution, "printer-resolution-default", fax.resolutionDefault[0],
                                    fax.resolutionDefault[1], (uint8_t)fax.resolutionDefault[2], true);
    g.range("copies-supported", 1, (int32_t)fax.copiesSuppUpper);
    g.numbers("orientation-requested-supported", tEnum, fax.orientationSupp, 5);
    if (g.asked("printer-resolution-supported")) {
        bool first = true;
        for (const IppResolutionSupp &s : fax.resolutionSupp)
            if (s.crossFeed != 0 && s.feed != 0) {
                e.ipp_Bld_Resolution_Attrib(tResolution, "printer-resolution-supported", s.crossFeed, s.feed,
                                            (uint8_t)s.units, first);
                first = false;
            }
    }
    g.boolean("page-ranges-supported", false);
    if (p.pMedia != nullptr) {
        if (fax.mediaDefault > 1 && fax.mediaDefault < IppMedia::cMediaSizeRows)
            g.str("media-default", tKeyword, p.pMedia->getIppMediaSizeName(fax.mediaDefault));
        if (g.asked("media-supported") && fax.pMediaSupp != nullptr) {
            bool first = true;
            for (uint32_t *row = fax.pMediaSupp->begin(); row != fax.pMediaSupp->end(); row++)
                if (*row < (uint32_t)IppMedia::cMediaSizeRows) {
                    e.ipp_Bld_Str_Attrib(tKeyword, "media-supported", p.pMedia->getIppMediaSizeName((int)*row), first);
                    first = false;
                }
        }
    }
    if (g.asked("media-size-supported"))
        ipp_Bld_Fax_Media_Size_Supp(e, fax);
    g.strings("media-col-supported", tKeyword,
              {"media-size", "media-top-margin", "media-left-margin", "media-right-margin", "media-bottom-margin"});
    if (g.asked("media-col-default"))
        ipp_Bld_Fax_Media_Col_Def(e, fax, c.clientKind == IppClientKind::Loopback);
    g.num("media-left-margin-supported", tInteger, fax.marginLeft);
    g.num("media-right-margin-supported", tInteger, fax.marginRight);
    g.num("media-top-margin-supported", tInteger, fax.marginTop);
    g.num("media-bottom-margin-supported", tInteger, fax.marginBottom);
    g.strings("printer-get-attributes-supported", tKeyword, {"document-format", "destination-uri"});
    g.str("destination-uri-schemes-supported", tUriScheme, fax.destinationUriSchemes);
    g.str("printer-fax-log-uri", tUri, fax.faxLogUri);
    g.str("printer-organization", tText, fax.organization);
    g.str("printer-organizational-unit", tText, "");
    g.boolean("confirmation-sheet-print-default", fax.confirmationSheetDefault != 0);
    g.strings("destination-uris-supported", tKeyword, {"destination-uri", "pre-dial-string"});
    g.boolean("multiple-destination-uris-supported", fax.multipleDestinationUrisSupported);
    g.str("printer-fax-modem-info", tText, fax.modemInfo);
    g.str("printer-fax-modem-name", tName, fax.modemName);
    g.str("printer-fax-modem-number", tUri, fax.modemNumber);
    // The fax-out database is small: it goes with the group, not in pieces.
    if (g.asked("media-col-database"))
        ipp_Bld_Media_Col_Database_fax(e, fax);
    for (const char *name : {"printer-uri-supported",
                             "uri-security-supported",
                             "uri-authentication-supported",
                             "printer-state-reasons",
                             "job-creation-attributes-supported",
                             "color-supported",
                             "document-format-default",
                             "document-format-supported",
                             "document-format-prefered",
                             "urf-supported",
                             "copies-default",
                             "orientation-requested-default",
                             "printer-resolution-default",
                             "copies-supported",
                             "orientation-requested-supported",
                             "printer-resolution-supported",
                             "page-ranges-supported",
                             "media-default",
                             "media-supported",
                             "media-size-supported",
                             "media-col-supported",
                             "media-col-default",
                             "media-left-margin-supported",
                             "media-right-margin-supported",
                             "media-top-margin-supported",
                             "media-bottom-margin-supported",
                             "printer-get-attributes-supported",
                             "destination-uri-schemes-supported",
                             "printer-fax-log-uri",
                             "printer-organization",
                             "printer-organizational-unit",
                             "confirmation-sheet-print-default",
                             "destination-uris-supported",
                             "multiple-destination-uris-supported",
                             "printer-fax-modem-info",
                             "printer-fax-modem-name",
                             "printer-fax-modem-number",
                             "media-col-database"})
        forget(r, name);
    for (const char *name : cNotForFax)
        forget(r, name);
}

void ipp_Bld_Supp_Prnt_Desc(IppRspEncoder &e, const IppConnection &c, IppPrinter &p, const prnt_attrib_rsp &r)
{
    if (!anyAsked(r))
        return;
    Group g(e, r);
    const char *host = c.hostName();
    const bool fax = c.getServiceType() == cIppServiceFaxOut;
    char text[1100];
    uint32_t auth = 0;
    if (dmGetUint32(cKeyIppAuth, &auth, 0) < 0)
        auth = 0;
    serviceUris(g, e, host, "print", auth == 1 && !fax ? "basic" : "requesting-user-name");
    g.str("printer-name", tName, r.printerName);
    if (g.asked("printer-dns-sd-name")) {
        char name[64] = "";
        if (dmGetString(mirlKeyMDNSServiceNameCurrent, name, sizeof name, 0) < 0)
            name[0] = 0;
        e.ipp_Bld_Str_Attrib(tName, "printer-dns-sd-name", name, true);
    }
    if (g.asked("printer-geo-location")) {
        uint32_t geo = 0;
        char latitude[64] = "", longitude[64] = "";
        if (dmGetUint32(mirlKeyMDNSDevGeoLocCtrl, &geo, 0) >= 0 && geo == 1 &&
            dmGetString(mirlKeyMDNSDevLatitutude, latitude, sizeof latitude, 0) >= 0 &&
            dmGetString(mirlKeyMDNSDevLongitude, longitude, sizeof longitude, 0) >= 0) {
            snprintf(text, sizeof text, "geo:%s,%s", latitude, longitude);
            e.ipp_Bld_Str_Attrib(tUri, "printer-geo-location", text, true);
        } else if (c.clientKind != IppClientKind::Loopback)
            e.ipp_Bld_Unsupp_Attrib(tUnknown, "printer-geo-location");
    }
    g.str("printer-location", tText, r.printerLocation);
    g.str("printer-info", tText, r.printerInfo);
    g.num("printer-state", tEnum, (int32_t)p.state);
    g.strings("printer-state-reasons", tKeyword, p.pPrinterStateReasons);
    g.strings("ipp-versions-supported", tKeyword, {"1.0", "1.1", "2.0"});
    if (g.asked("operations-supported")) {
        static const int32_t cOps[] = {0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
                                       0x003C, 0x0008, 0x0009, 0x000A, 0x000B};
        int first = fax ? 2 : 0;
        for (int k = first; k < (int)(sizeof cOps / sizeof cOps[0]); k++)
            e.ipp_Bld_Num_Attrib(tEnum, "operations-supported", cOps[k], k == first);
    }
    g.str("charset-configured", tCharset, "us-ascii");
    g.strings("charset-supported", tCharset, {"us-ascii", "utf-8"});
    g.str("natural-language-configured", tLanguage, "en");
    g.str("generated-natural-language-supported", tLanguage, "en");
    g.str("document-format-default", tMime, p.documentFormatDefault);
    g.strings("document-format-supported", tMime, p.pDocFormatSupp);
    g.str("document-format-prefered", tMime, "application/pdf");
    g.boolean("printer-is-accepting-jobs", p.getQueuedJobCount() < 5);
    g.num("queued-job-count", tInteger, r.queuedJobCount);
    g.str("pdl-override-supported", tKeyword, "attempted");
    g.num("printer-up-time", tInteger, (int32_t)r.printerUpTime);
    g.date("printer-current-time", r.printerCurrentTime);
    g.str("compression-supported", tKeyword, "none");
    g.num("pages-per-minute", tInteger, (int32_t)p.pagesPerMinute);
    // Written for a printer known to print colour (not while the flag is still unknown).
    if (p.colorSupported > 0 && p.pagesPerMinuteColor != 0)
        g.num("pages-per-minute-color", tInteger, (int32_t)p.pagesPerMinuteColor);
    if (g.asked("printer-more-info")) {
        char admin[512] = "";
        if (dmGetString(mirlKeyMDNSAdminUrl, admin, sizeof admin, 0) < 0)
            admin[0] = 0;
        char uri[1024];
        snprintf(uri, sizeof uri, "http://%s%s", host, admin);
        e.ipp_Bld_Str_Attrib(tUri, "printer-more-info", uri, true);
    }
    g.num("multiple-operation-time-out", tInteger, (int32_t)p.multipleOperationTimeOut);
    g.num("copies-default", tInteger, p.copiesDefault);
    g.num("finishings-default", tEnum, p.finishingsDefault);
    g.num("orientation-requested-default", tEnum, p.orientationDefault);
    g.num("print-quality-default", tEnum, fax && p.fax != nullptr ? p.fax->printQualityDefault : p.printQualityDefault);
    g.str("print-content-optimize-default", tKeyword, "text-and-graphics");
    if (g.asked("printer-resolution-default"))
        e.ipp_Bld_Resolution_Attrib(tResolution, "printer-resolution-default", p.resolutionDefault[0],
                                    p.resolutionDefault[1], (uint8_t)p.resolutionDefault[2], true);
    g.str("sides-default", tKeyword, p.sidesDefault);
    g.str("output-bin-default", tKeyword, p.outputBinDefault);
    g.str("output-mode-default", tKeyword, p.outputModeDefault);
    g.str("print-color-mode-default", tKeyword, p.outputModeDefault);
    g.str("multiple-document-handling-default", tKeyword, "separate-documents-uncollated-copies");
    g.str("print-scaling-default", tKeyword, p.printScalingDefault);
    g.strings("print-scaling-supported", tKeyword, p.pPrintScalingSupp);
    g.range("copies-supported", 1, (int32_t)p.copiesSuppUpper);
    g.numbers("finishings-supported", tEnum, p.pFinishingsSupp);
    if (g.asked("orientation-requested-supported")) {
        bool first = true;
        for (int32_t o : p.orientationSupp)
            if (o != 0) {
                e.ipp_Bld_Num_Attrib(tEnum, "orientation-requested-supported", o, first);
                first = false;
            }
    }
    if (g.asked("print-quality-supported")) {
        bool first = true;
        for (int32_t q : fax &&p.fax != nullptr ? p.fax->printQualitySupp : p.printQualitySupp)
            if (q != 0) {
                e.ipp_Bld_Num_Attrib(tEnum, "print-quality-supported", q, first);
                first = false;
            }
    }
    g.strings("print-content-optimize-supported", tKeyword, {"text-and-graphics", "auto"});
    uint32_t generation = 0;
    if (dmGetUint32(cKeySuPlatformVersion, &generation, 0) >= 0 && generation >= 3)
        g.str("epcl-version-supported", tText, "epcl1.05");
    g.strings("pclm-compression-method-preferred", tKeyword, {"jpeg", "flate", "rle"});
    g.str("pclm-raster-back-side", tKeyword, "Normal");
    g.num("pclm-strip-height-preferred", tInteger, 128);
    g.numbers("pclm-strip-height-supported", tInteger, (const int32_t[]){16, 32, 64, 128, 256}, 5);
    g.boolean("pdf-fit-to-page-default", false);
    g.range("pdf-size-constraints", 0, (int32_t)(p.pdfKOctetsSuppUpper * 1024));
    g.boolean("pdf-fit-to-page-supported", false);
    for (const char *name : {"printer-resolution-supported", "pclm-source-resolution-supported"})
        if (g.asked(name)) {
            bool first = true;
            for (const IppResolutionSupp &res : p.resolutionSupp)
                if (res.crossFeed != 0 && res.feed != 0) {
                    e.ipp_Bld_Resolution_Attrib(tResolution, name, res.crossFeed, res.feed, (uint8_t)res.units, first);
                    first = false;
                }
        }
    g.strings("sides-supported", tKeyword, p.pSidesSupp);
    g.strings("output-bin-supported", tKeyword, p.pOutputBinSupp);
    for (const char *name : {"output-mode-supported", "print-color-mode-supported"})
        if (g.asked(name)) {
            bool first = true;
            for (int k = 0; k < 4; k++)
                if (p.colorModeSupp[k][0] != 0) {
                    e.ipp_Bld_Str_Attrib(tKeyword, name, p.colorModeSupp[k], first);
                    first = false;
                }
        }
    g.str("printer-make-and-model", tText, p.makeAndModel);
    // An unknown colour flag goes out as false.
    g.boolean("color-supported", p.colorSupported > 0);
    if (p.pMedia != nullptr && p.mediaDefault >= 0 && p.mediaDefault < IppMedia::cMediaSizeRows)
        g.str("media-default", tKeyword, p.pMedia->getIppMediaSizeName(p.mediaDefault));
    g.str("media-type-default", tKeyword, p.mediaTypeDefault);
    if (p.pMedia != nullptr && p.pMediaSupp != nullptr && g.asked("media-supported")) {
        bool first = true;
        for (uint32_t *row = p.pMediaSupp->begin(); row != p.pMediaSupp->end(); row++)
            if (*row < (uint32_t)IppMedia::cMediaSizeRows &&
                Group::fits(tKeyword, p.pMedia->getIppMediaSizeName((int)*row))) {
                e.ipp_Bld_Str_Attrib(tKeyword, "media-supported", p.pMedia->getIppMediaSizeName((int)*row), first);
                first = false;
            }
    }
    if (g.asked("media-size-supported"))
        ipp_Bld_Media_Size_Supp(e, p);
    if (!fax)
        g.range("pdf-k-octets-supported", 0, (int32_t)p.pdfKOctetsSuppUpper);
    if (fax)
        g.str("pdf-versions-supported", tKeyword, "none");
    else
        g.strings("pdf-versions-supported", tKeyword, p.pPdfVerSupp);
    g.strings("printer-firmware-name", tName, p.pPrinterFirmwareName);
    g.strings("printer-firmware-version", tOctets, p.pPrinterFirmwareVersion);
    g.strings("printer-firmware-string-version", tText, p.pPrinterFirmwareStringVersion);
    g.boolean("multiple-document-jobs-supported", false);
    g.strings("multiple-document-handling-supported", tKeyword,
              {"separate-documents-uncollated-copies", "separate-documents-collated-copies"});
    if (p.pMedia != nullptr && p.pMediaTypeSupp != nullptr && g.asked("media-type-supported")) {
        bool first = true;
        for (uint32_t *row = p.pMediaTypeSupp->begin(); row != p.pMediaTypeSupp->end(); row++)
            if (*row < (uint32_t)IppMedia::cMediaTypeRows) {
                e.ipp_Bld_Str_Attrib(tName, "media-type-supported", p.pMedia->getIppMediaTypeName((int)*row), first);
                first = false;
            }
    }
    g.strings("media-source-supported", tKeyword,
              c.clientKind == IppClientKind::Loopback ? p.pMediaSourcePellor : p.pMediaSource);
    g.boolean("page-ranges-supported", true);
    if (g.asked("printer-icons"))
        for (int k = 0; k < 3; k++) {
            static const char *const cSizes[] = {"48", "128", "512"};
            snprintf(text, sizeof text, "http://%s/qv/device/printer%s.png", host, cSizes[k]);
            e.ipp_Bld_Str_Attrib(tUri, "printer-icons", text, k == 0);
        }
    g.strings("media-col-supported", tKeyword,
              {"media-type", "media-size", "media-top-margin", "media-left-margin", "media-right-margin",
               "media-bottom-margin", "media-source", "duplex-supported"});
    g.strings("job-creation-attributes-supported", tKeyword,
              {"copies", "finishings", "sides", "orientation-requested", "media", "print-quality", "printer-resolution",
               "output-bin", "media-col", "output-mode", "ipp-attribute-fidelity", "job-name",
               "multiple-document-handling", "page-ranges", "print-color-mode"});
    if (g.asked("media-col-default"))
        ipp_Bld_Media_Col_Def(e, p, c.clientKind == IppClientKind::Loopback);
    g.strings("marker-colors", tName, p.pMarkerColors);
    g.numbers("marker-low-levels", tInteger, p.pMarkerLowLevels);
    g.numbers("marker-high-levels", tInteger, p.pMarkerHighLevels);
    g.numbers("marker-levels", tInteger, p.pMarkerLevels);
    g.strings("marker-names", tName, p.pMarkerNames);
    g.strings("marker-types", tKeyword, p.pMarkerTypes);
    g.str("marker-message", tText, p.markerMessage);
    g.strings("urf-supported", tKeyword, p.pUrfSupp);
    g.num("media-left-margin-supported", tInteger, p.marginLeft);
    g.num("media-right-margin-supported", tInteger, p.marginRight);
    g.num("media-top-margin-supported", tInteger, p.marginTop);
    g.num("media-bottom-margin-supported", tInteger, p.marginBottom);
    g.str("printer-uuid", tUri, p.printerUuid);
    g.str("printer-device-id", tText, p.printerDeviceId);
    g.num("landscape-orientation-requested-preferred", tEnum, (int32_t)p.landscapePreferred);
    if (g.asked("media-col-ready"))
        ipp_Bld_Media_Col_Ready(e, p, c.clientKind == IppClientKind::Loopback);
    if (p.pMediaReady != nullptr && g.asked("media-ready")) {
        bool first = true;
        for (ipp_media_ready **q = p.pMediaReady->begin(); q != p.pMediaReady->end(); q++) {
            char name[sizeof(*q)->sizeName + 1];
            snprintf(name, sizeof name, "%.*s", (int)sizeof(*q)->sizeName, (*q)->sizeName);
            if (!Group::fits(tKeyword, name))
                continue;
            e.ipp_Bld_Str_Attrib(tKeyword, "media-ready", name, first);
            first = false;
        }
    }
    g.str("identify-actions-default", tKeyword, p.identifyActionsDefault);
    g.strings("identify-actions-supported", tKeyword, p.pIdentifyActionsSupp);
    if (g.asked("printer-supply-info-uri")) {
        snprintf(text, sizeof text, "http://%s/qv/device/mSupplyStatus", host);
        e.ipp_Bld_Str_Attrib(tUri, "printer-supply-info-uri", text, true);
    }
    g.str("reference-uri-schemes-supported", tUriScheme, "http");
    if (fax)
        g.strings("ipp-features-supported", tKeyword, {"airprint-1.5", "faxout"});
    else
        g.strings("ipp-features-supported", tKeyword, {"airprint-1.5"});
    if (g.asked("printer-kind")) {
        const char *const *kinds = getPrinterKind();
        for (int k = 0; k < cPrinterKindCount; k++)
            e.ipp_Bld_Str_Attrib(tKeyword, "printer-kind", kinds[k], k == 0);
    }
    g.strings("which-jobs-supported", tKeyword, {"completed", "not-completed"});
    g.strings("printer-input-tray", tOctets, p.pPrinterInputTray);
    g.strings("printer-output-tray", tOctets, p.pPrinterOutputTray);
    g.strings("save-disposition-supported", tKeyword, p.pSaveDispositionSupp);
    g.boolean("qv-save-job-storage-available", p.saveJobStorageAvailable != 0);
    g.strings("qv-save-job-storage-supported", tKeyword, p.pSaveJobStorageSupp);
    g.strings("qv-save-job-encryption-supported", tKeyword, p.pSaveJobEncryptionSupp);
    g.str("qv-save-job-password-type", tKeyword, p.saveJobPasswordType);
    g.num("job-password-supported", tInteger, (int32_t)p.jobPasswordSupported);
    g.num("qv-save-job-password-min-length", tInteger, (int32_t)p.saveJobPasswordMinLength);
    g.str("multiple-operation-time-out-action", tKeyword, "aborted-by-system");
    if (g.asked("printer-alert")) {
        bool first = true;
        for (int k = 0; k < IppPrinter::cAlerts; k++) {
            char alert[256];
            if (p.getPrinterAlert(k, alert, sizeof alert) > 0) {
                e.ipp_Bld_Str_Attrib(tOctets, "printer-alert", alert, first);
                first = false;
            }
        }
    }
    g.strings("printer-alert-description", tText, p.pAlertDescription);
    g.strings("overrides-supported", tKeyword, {"pages", "media", "media-col"});
    g.num("printer-config-change-time", tInteger, (int32_t)p.configChangeTime);
    g.num("printer-state-change-time", tInteger, (int32_t)p.stateChangeTime);
    g.date("printer-config-change-date-time", p.configChangeDateTime);
    g.date("printer-state-change-date-time", p.stateChangeDateTime);
    if (g.asked("printer-strings-uri")) {
        snprintf(text, sizeof text, "http://%s/qv/device/IPP/english.strings", host);
        e.ipp_Bld_Str_Attrib(tUri, "printer-strings-uri", text, true);
    }
    g.boolean("job-pages-per-set-supported", false);
    g.str("mopria-certified", tText, "1.3");
}
