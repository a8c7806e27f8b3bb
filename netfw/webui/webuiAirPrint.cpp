// The AirPrint pages: the status pages "airprint_status.htm" and "airprint_mob_status.htm"
// (AirPrint on or off) and the parameter pages "airprint_param.htm" and "airprint_mob_param.htm"
// (the Bonjour service name, the device location and the geographic location). The full and the
// mobile pair differ only in their result page and its numbers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys0A.h"
#include "dmKeys47.h"
#include "nls.h"
#include "qvUtilLib.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"
#include "webuiProtoPages.h"
#include "webuiTcpip.h"

using namespace webuikit;

namespace {

constexpr int kNlsEnable = 660, kNlsDisable = 661, kNlsEdit = 4151, kNlsOn = 1805, kNlsOff = 1806, kNlsNone = 1800,
              kNlsBadName = 4762, kNlsBadLocation = 6062, kNlsBadLongitude = 3276, kNlsBadLatitude = 3277,
              kNlsSupplyLink = 6683, kNlsHomeLink = 6684;
constexpr uint32_t kOptDms = 147, kOptDecimal = 132, kOptNorth = 148, kOptSouth = 149, kOptEast = 150, kOptWest = 151;
constexpr uint32_t kGeoDms = 1, kGeoDecimal = 2;
constexpr size_t kCoordinate = 15, kPart = 3;

// Degrees, minutes and seconds and the hemisphere letter of a stored "045'30'15'N".
struct Dms {
    char part[3][5];
    char hemisphere[3];
};

// What a parameter page shows (each page its own buffers).
struct Shown {
    char location[257], latitude[kCoordinate + 1], longitude[kCoordinate + 1];
    Dms lat, lon;
};

struct Pair {
    const VorawebFormRow *status, *param;
    const char *resultPage, *statusPage, *paramPage;
    uint32_t ok, error;
    Shown *shown;
};

Shown fullShown, mobileShown;
const Pair kFull = {&vorawebForm_airprintstatusform,
                    &vorawebForm_airprintparamform,
                    kSuccessPage,
                    "airprint_status.htm",
                    "airprint_param.htm",
                    85,
                    86,
                    &fullShown};
const Pair kMobile = {&vorawebForm_AirprintMobStatusForm,
                      &vorawebForm_AirprintMobParamForm,
                      "airprintsuccess_result.htm",
                      "airprint_mob_status.htm",
                      "airprint_mob_param.htm",
                      87,
                      88,
                      &mobileShown};

void readText(uint32_t key, char *out, size_t size)
{
    if (qvNgDataGet(key, QV_DATA_STRING, out, (int)size - 1) < 0)
        out[0] = 0;
    out[size - 1] = 0;
}

// The parts between single quotes, at most three characters each: three parts, then the letter.
void parseDms(const char *text, Dms *d)
{
    memset(d, 0, sizeof *d);
    char *slots[4] = {d->part[0], d->part[1], d->part[2], d->hemisphere};
    const size_t sizes[4] = {sizeof d->part[0], sizeof d->part[1], sizeof d->part[2], sizeof d->hemisphere};
    const char *p = text;
    for (int k = 0; k < 4;) {
        char item[4];
        int n = 0;
        if (sscanf(p, "%3[^']%n", item, &n) == 1) {
            cut(slots[k], sizes[k], item, sizes[k] - 1);
            k++;
            p += n;
        }
        if (*p != '\'' || p[1] == 0)
            break;
        p++;
    }
}

// One to three decimal digits.
bool dmsPart(const char *text)
{
    size_t n = strlen(text);
    return n >= 1 && n <= kPart && strspn(text, "0123456789") == n;
}

// The integer part of a decimal degree text: its first run between "+", "-" and ".".
unsigned long integerPart(const char *text)
{
    char copy[kCoordinate + 1];
    cut(copy, sizeof copy, text, kCoordinate);
    char *save = nullptr, *first = strtok_r(copy, "+-.", &save);
    return first != nullptr ? strtoul(first, nullptr, 10) : 0;
}

// A decimal coordinate: valid text with a digit, within the key's 15 characters and the range.
bool decimalCoordinate(const char *text, unsigned long limit)
{
    return text[0] != 0 && strlen(text) <= kCoordinate && validateAirprintDecDegrees(text) &&
           strpbrk(text, "0123456789") != nullptr && integerPart(text) <= limit;
}

void *statusServe(const Pair &p, EwsContext_s *context, void *values)
{
    webuiFormSetText(p.status, values, "EnableAirprint", EnableAirprintbutton(context));
    webuiFormSetText(p.status, values, "EditSetting", EditSettingbutton(context));
    return nullptr;
}

void *statusSubmit(const Pair &p, EwsContext_s *context, void *values)
{
    if (webuiFormReturned(p.status, values, "EnableAirprint")) {
        setResultPage(context, p.ok);
        clearResult(context);
        uint32_t on = word(mirlKeyMDNSAirPrintStatus) == 0 ? 1 : 0;
        // A refused switch is reported, not shown as applied.
        bool written = qvNgDataSet(mirlKeyMDNSAirPrintStatus, QV_DATA_UINT32, &on, sizeof on) >= 0;
        concatStrings(context, written ? kNlsDone : kNlsCommitFailed, "", "<br />");
        return reply(context, p.resultPage);
    }
    if (webuiFormReturned(p.status, values, "EditSetting"))
        return reply(context, p.paramPage);
    return nullptr;
}

void *paramServe(const Pair &p, EwsContext_s *context, void *values)
{
    Shown &s = *p.shown;
    webuiFormSetText(p.param, values, "Apply", applybutton(context));
    webuiFormSetText(p.param, values, "cancel", cancelbutton(context));
    webuiFormSetText(p.param, values, "AppleDev_Name", getMDNSServiceName(context));
    readText(mirlKeySysLocation, s.location, sizeof s.location);
    webuiFormSetText(p.param, values, "AppleDev_Location", s.location);
    webuiFormSetWord(p.param, values, "selGeoLocation", word(mirlKeyMDNSDevGeoLocCtrl) == 1 ? 1 : 0);
    bool dms = word(mirlKeyMDNSDevGeoType) == kGeoDms;
    webuiFormSetWord(p.param, values, "geoLoc", dms ? kOptDms : kOptDecimal);
    readText(mirlKeyMDNSDevLongitude, s.longitude, sizeof s.longitude);
    readText(mirlKeyMDNSDevLatitutude, s.latitude, sizeof s.latitude);
    if (!dms) {
        webuiFormSetText(p.param, values, "DecLong", s.longitude);
        webuiFormSetText(p.param, values, "DecLat", s.latitude);
        return nullptr;
    }
    if (s.longitude[0] != 0) {
        parseDms(s.longitude, &s.lon);
        webuiFormSetText(p.param, values, "dmsLong1", s.lon.part[0]);
        webuiFormSetText(p.param, values, "dmsLong2", s.lon.part[1]);
        webuiFormSetText(p.param, values, "dmsLong3", s.lon.part[2]);
        if (strcmp(s.lon.hemisphere, "E") == 0 || strcmp(s.lon.hemisphere, "W") == 0)
            webuiFormSetWord(p.param, values, "dmslongcomp", s.lon.hemisphere[0] == 'E' ? kOptEast : kOptWest);
    }
    if (s.latitude[0] != 0) {
        parseDms(s.latitude, &s.lat);
        webuiFormSetText(p.param, values, "dmsLat1", s.lat.part[0]);
        webuiFormSetText(p.param, values, "dmsLat2", s.lat.part[1]);
        webuiFormSetText(p.param, values, "dmsLat3", s.lat.part[2]);
        if (strcmp(s.lat.hemisphere, "N") == 0 || strcmp(s.lat.hemisphere, "S") == 0)
            webuiFormSetWord(p.param, values, "dmslatcomp", s.lat.hemisphere[0] == 'N' ? kOptNorth : kOptSouth);
    }
    return nullptr;
}

bool setText(void *session, uint32_t key, const char *text, size_t max)
{
    char value[257];
    cut(value, sizeof value, text, max);
    return qvUtilSetStrValue(session, key, value, (int)strlen(value) + 1, 0) == 0;
}

void *paramSubmit(const Pair &p, EwsContext_s *context, void *values)
{
    const VorawebFormRow *f = p.param;
    setResultPage(context, p.ok);
    if (!webuiFormReturned(f, values, "Apply"))
        return webuiFormReturned(f, values, "cancel") ? reply(context, p.statusPage) : nullptr;
    clearResult(context);
    void *session = webuiOpenWebSession(context);
    if (session == nullptr) {
        setResultPage(context, p.error);
        return reply(context, p.resultPage); // 6001
    }
    auto refuse = [&](int id) {
        tmAbort(session);
        concatStrings(context, id, "", "<br />");
        setResultPage(context, p.error);
        return reply(context, p.resultPage);
    };
    // The field shows the advertised name, empty until the advertiser runs: an empty name keeps
    // the configured one.
    const char *name = webuiFormText(f, values, "AppleDev_Name");
    if (webuiFormReturned(f, values, "AppleDev_Name") && name[0] != 0 &&
        !setText(session, mirlKeyMDNSServiceNameConfigured, name, 64))
        return refuse(kNlsBadName);
    if (webuiFormReturned(f, values, "AppleDev_Location") &&
        !setText(session, mirlKeySysLocation, webuiFormText(f, values, "AppleDev_Location"), 256))
        return refuse(kNlsBadLocation);
    uint32_t on = ticked(f, values, "selGeoLocation") ? 1 : 0;
    bool dms = webuiFormWord(f, values, "geoLoc") == kOptDms;
    uint32_t type = dms ? kGeoDms : kGeoDecimal;
    tmSetValue(session, mirlKeyMDNSDevGeoLocCtrl, &on, 4, 0, 1);
    tmSetValue(session, mirlKeyMDNSDevGeoType, &type, 4, 0, 1);
    if (on) {
        char lat[kCoordinate + 1], lon[kCoordinate + 1];
        if (!dms) {
            const char *la = webuiFormText(f, values, "DecLat"), *lo = webuiFormText(f, values, "DecLong");
            if (la[0] == 0)
                return refuse(kNlsBadLatitude);
            if (lo[0] == 0 || !decimalCoordinate(lo, 180))
                return refuse(kNlsBadLongitude);
            if (!decimalCoordinate(la, 90))
                return refuse(kNlsBadLatitude);
            cut(lat, sizeof lat, la, kCoordinate);
            cut(lon, sizeof lon, lo, kCoordinate);
        } else {
            const char *a[3] = {webuiFormText(f, values, "dmsLat1"), webuiFormText(f, values, "dmsLat2"),
                                webuiFormText(f, values, "dmsLat3")};
            const char *o[3] = {webuiFormText(f, values, "dmsLong1"), webuiFormText(f, values, "dmsLong2"),
                                webuiFormText(f, values, "dmsLong3")};
            if (!dmsPart(a[0]) || !dmsPart(a[1]) || !dmsPart(a[2]))
                return refuse(kNlsBadLatitude);
            if (!dmsPart(o[0]) || !dmsPart(o[1]) || !dmsPart(o[2]))
                return refuse(kNlsBadLongitude);
            snprintf(lat, sizeof lat, "%s'%s'%s'%c", a[0], a[1], a[2],
                     webuiFormWord(f, values, "dmslatcomp") == kOptSouth ? 'S' : 'N');
            snprintf(lon, sizeof lon, "%s'%s'%s'%c", o[0], o[1], o[2],
                     webuiFormWord(f, values, "dmslongcomp") == kOptWest ? 'W' : 'E');
        }
        if (!setText(session, mirlKeyMDNSDevLatitutude, lat, kCoordinate))
            return refuse(kNlsBadLatitude);
        if (!setText(session, mirlKeyMDNSDevLongitude, lon, kCoordinate))
            return refuse(kNlsBadLongitude);
    }
    int error = 0;
    if (tmCommit(session, &error) != 0) {
        concatStrings(context, kNlsCommitFailed, "", "<br />");
        setResultPage(context, p.error);
    } else {
        setLastConfigIP(context);
        concatStrings(context, kNlsDone, "", "<br />");
    }
    return reply(context, p.resultPage);
}

// A link of the status pages: the text's format with the page's address (the message is built
// whole, then cut to the page's buffer).
char *link(EwsContext_s *context, int id, const char *target, char *text, size_t size)
{
    char message[512] = "";
    qvNlsGetMessage(id, message, zvwebRequestNlsLanguage(context), NLS_SET_UTF8, target, nullptr);
    cut(text, size, message, size - 1);
    return text;
}

} // namespace

extern "C" {

int validateAirprintDecDegrees(const char *text)
{
    int points = 0;
    for (size_t i = 0; text[i] != 0; i++) {
        char c = text[i];
        if (c == '.') {
            if (++points > 1)
                return 0;
        } else if (c == '+' || c == '-') {
            if (i != 0)
                return 0;
        } else if (c < '0' || c > '9') {
            return 0;
        }
    }
    return 1;
}

char *EnableAirprintbutton(EwsContext_s *context)
{
    static char label[256];
    return zvwebGetNlsStrBuf(context, word(mirlKeyMDNSAirPrintStatus) == 1 ? kNlsDisable : kNlsEnable, label);
}

char *EditSettingbutton(EwsContext_s *context)
{
    static char label[256];
    return zvwebGetNlsStrBuf(context, kNlsEdit, label);
}

char *getAirPrintStatus(EwsContext_s *context)
{
    static char text[256];
    return zvwebGetNlsStrBuf(context, word(mirlKeyMDNSAirPrintStatus) == 1 ? kNlsOn : kNlsOff, text);
}

char *getAirPrintDeviceLocation(EwsContext_s *context)
{
    static char text[256];
    char stored[257];
    readText(mirlKeySysLocation, stored, sizeof stored);
    if (stored[0] == 0)
        return zvwebGetNlsStrBuf(context, kNlsNone, text);
    // The location is also written over SNMP: escaped for the page.
    cut(text, sizeof text, ConvertForHtmlDisplay(stored), sizeof text - 1);
    return text;
}

char *getAirPrintGeoLocation(EwsContext_s *context)
{
    static char text[256];
    if (word(mirlKeyMDNSDevGeoLocCtrl) != 1)
        return zvwebGetNlsStrBuf(context, kNlsNone, text);
    char lat[51], lon[51], both[110];
    readText(mirlKeyMDNSDevLatitutude, lat, sizeof lat);
    readText(mirlKeyMDNSDevLongitude, lon, sizeof lon);
    snprintf(both, sizeof both, word(mirlKeyMDNSDevGeoType) == kGeoDms ? "%s %s" : "%s, %s", lat, lon);
    cut(text, sizeof text, ConvertForHtmlDisplay(both), sizeof text - 1);
    return text;
}

char *getSupplyStatusPage(EwsContext_s *context)
{
    static char text[256];
    return link(context, kNlsSupplyLink, "/qv/device/mSupplyStatus", text, sizeof text);
}

char *getDeviceHomePage(EwsContext_s *context)
{
    static char text[256];
    return link(context, kNlsHomeLink, "/", text, sizeof text);
}

char *getAirPrintDeviceName(void)
{
    static char text[256];
    readText(mirlKeyMDNSServiceNameCurrent, text, sizeof text);
    return text;
}

void *ewaFormServe_airprintstatusform(EwsContext_s *context, void *values)
{
    return statusServe(kFull, context, values);
}
void *ewaFormSubmit_airprintstatusform(EwsContext_s *context, void *values)
{
    return statusSubmit(kFull, context, values);
}
void *ewaFormServe_AirprintMobStatusForm(EwsContext_s *context, void *values)
{
    return statusServe(kMobile, context, values);
}
void *ewaFormSubmit_AirprintMobStatusForm(EwsContext_s *context, void *values)
{
    return statusSubmit(kMobile, context, values);
}
void *ewaFormServe_airprintparamform(EwsContext_s *context, void *values) { return paramServe(kFull, context, values); }
void *ewaFormSubmit_airprintparamform(EwsContext_s *context, void *values)
{
    return paramSubmit(kFull, context, values);
}
void *ewaFormServe_AirprintMobParamForm(EwsContext_s *context, void *values)
{
    return paramServe(kMobile, context, values);
}
void *ewaFormSubmit_AirprintMobParamForm(EwsContext_s *context, void *values)
{
    return paramSubmit(kMobile, context, values);
}

} // extern "C"
