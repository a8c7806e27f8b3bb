// The printer's and the card's values of the home, status and diagnostics pages: page counts,
// serial number, control-panel text, status, supplies, duplex, name, password state, up-time,
// link speed and certificate fingerprints.
#include <stdio.h>
#include <string.h>

#include "dmKeys43.h"
#include "dmKeys0C.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "secCert.h"
#include "uiLib.h"
#include "valLib.h"
#include "webuiPage.h"
#include "webuiPeriph.h"

namespace {

constexpr uint32_t kTimeout = 10000000; // microseconds
constexpr int kInt = 8, kEnum = 4, kString = 16, kBinary = 20;
constexpr int kNoAnswer = -2; // the access's errno for a printer that did not answer
constexpr uint32_t kSilentSeconds = 5; // a silent printer is not asked again for this long
constexpr int kRemembered = 24;

constexpr uint32_t kKeyModelNumber = cKeyBpPeripheralAttributeId;
constexpr uint32_t kKeyDataRate = 0x080c0c28, kKeyTokenSpeed = 0x080c0608, kKeyLinkState = cKeyFpMacPortConfig;
constexpr uint32_t kCertOwn = mirlKeySSLCertificate, kCertCa = mirlKeyTLSTrustedCACertificate;

// Two older models whose panel text comes line by line from the printer's display.
const char *const kPanelModels[] = {"QV LaserPrinter 2100", "QV LaserPrinter 2200"};

uint32_t nowTicks() { return tickGet(); }
uint32_t ticksPerSecond()
{
    int rate = sysClkRateGet();
    return rate > 0 ? (uint32_t)rate : 1;
}

struct Remembered {
    uint32_t oid[16];
    int count = 0, type = 0;
    uint32_t at = 0;
    int result = -1, error = 0;
    uint8_t value[256];
};
Remembered g_values[kRemembered];
int g_next = 0;
bool g_silent = false;
uint32_t g_silentAt = 0;

bool sameOid(const Remembered &r, const uint32_t *oid, int count, int type)
{
    return r.count == count && r.type == type && memcmp(r.oid, oid, (size_t)count * 4) == 0;
}

// Text of a PML string value (symbol-set bytes dropped) into out.
void stringValue(const uint8_t *value, int length, char *out, size_t size)
{
    size_t n = length > 2 ? (size_t)length - 2 : 0;
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        memcpy(out, value + 2, n);
    out[n] = 0;
}

int32_t readInt(const uint32_t *oid, int count, int type, bool *ok)
{
    int32_t v = 0;
    *ok = webuiPmlRead(oid, count, type, &v, sizeof v, kTimeout) == (int)sizeof v;
    return *ok ? v : 0;
}

void copyText(char *out, size_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

int dmText(uint32_t key, char *out, int size)
{
    out[0] = 0;
    int n = qvNgDataGet(key, QV_DATA_STRING, out, size);
    out[size - 1] = 0;
    if (n < 0)
        out[0] = 0;
    return n;
}

bool dmWord(uint32_t key, uint32_t *out)
{
    *out = 0;
    return qvNgDataGet(key, QV_DATA_UINT32, out, sizeof *out) >= 0;
}

char *nlsInto(EwsContext_s *context, int id, char *out)
{
    out[0] = 0;
    zvwebGetNlsStrBuf(context, id, out);
    return out;
}

} // namespace

extern "C" {

WebuiPmlGetFn webuiPmlGet = pmlAccessGet;
WebuiPmlSetFn webuiPmlSet = pmlAccessSet;
int (*webuiUsbDeviceState)(int port) = usbGetDeviceInfo;

void webuiPmlForget(void)
{
    for (auto &r : g_values)
        r.count = 0;
    g_silent = false;
}

int webuiPmlRead(const uint32_t *oid, int count, int type, void *buffer, int size, uint32_t timeout)
{
    if (count <= 0 || count > 16 || buffer == nullptr || size <= 0)
        return -1;
    uint32_t now = nowTicks();
    if (g_silent && now - g_silentAt < kSilentSeconds * ticksPerSecond()) {
        errnoSet(kNoAnswer);
        return -1;
    }
    g_silent = false;
    for (auto &r : g_values) {
        if (r.count == 0 || !sameOid(r, oid, count, type) || now - r.at >= ticksPerSecond())
            continue;
        if (r.result < 0) {
            errnoSet(r.error);
            return -1;
        }
        if (r.result > size)
            return -2;
        memcpy(buffer, r.value, (size_t)r.result);
        return r.result;
    }
    Remembered &r = g_values[g_next];
    g_next = (g_next + 1) % kRemembered;
    int n = webuiPmlGet(oid, count, type, r.value, sizeof r.value, timeout, 0);
    r.error = n < 0 ? errnoGet() : 0;
    // stamped when the answer came (a silent printer's read takes its whole time-out)
    now = nowTicks();
    if (n < 0 && r.error == kNoAnswer) {
        g_silent = true;
        g_silentAt = now;
    }
    memcpy(r.oid, oid, (size_t)count * 4);
    r.count = count;
    r.type = type;
    r.at = now;
    r.result = n < 0 || n > (int)sizeof r.value ? -1 : n;
    if (r.result < 0) {
        errnoSet(r.error);
        return -1;
    }
    if (r.result > size)
        return -2;
    memcpy(buffer, r.value, (size_t)r.result);
    return r.result;
}

uint32_t *getPageCount(void)
{
    static uint32_t cell;
    static const uint32_t oid[] = {2, 10, 2, 1, 4, 1, 1};
    bool ok = false;
    int32_t v = readInt(oid, 7, kInt, &ok);
    if (ok)
        cell = (uint32_t)v;
    return &cell;
}

uint32_t *getPageCount2(void)
{
    static uint32_t total, second;
    static const uint32_t totalOid[] = {2, 10, 2, 1, 4, 1, 1};
    static const uint32_t secondOid[] = {1, 4, 1, 2, 5};
    bool ok = false;
    int32_t v = readInt(totalOid, 7, kInt, &ok);
    if (ok && v != 0) {
        total = (uint32_t)v;
        return &total;
    }
    v = readInt(secondOid, 5, kInt, &ok);
    second = ok ? (uint32_t)v : 0;
    return &second;
}

char *getPeriphSerialNumber(void)
{
    static char out[256];
    static const uint32_t oid[] = {1, 1, 3, 3};
    uint8_t value[256];
    memset(out, 0, sizeof out);
    int n = webuiPmlRead(oid, 4, kString, value, sizeof value, kTimeout);
    if (n > 0)
        stringValue(value, n, out, sizeof out);
    return out;
}

char *getControlPanel(void)
{
    static char out[280];
    memset(out, 0, sizeof out);
    char model[40];
    if (dmText(cKeyBpPeripheralModel, model, sizeof model) < 0)
        return out;
    bool lines = false;
    for (const char *m : kPanelModels)
        lines = lines || strcmp(model, m) == 0;
    if (!lines) {
        // the text key's 256 bytes fit the 280 of the result
        static_assert(sizeof out >= 256, "the panel text fits");
        dmText(cKeyBpStatusText0, out, 256);
        return out;
    }
    size_t used = 0;
    for (uint32_t line = 1; line <= 6 && used < sizeof out - 1; line++) {
        const uint32_t oid[] = {2, 16, 5, 1, 2, 1, line};
        uint8_t value[256];
        int n = webuiPmlRead(oid, 7, kString, value, sizeof value, kTimeout);
        if (n == 0)
            break;
        if (n < 0) {
            out[0] = 0;
            return out;
        }
        for (int k = 0; k < n && used < sizeof out - 1; k++)
            out[used++] = (char)value[k];
        if (used < sizeof out - 1)
            out[used++] = ' ';
        out[used] = 0;
    }
    return out;
}

char *getStatus(EwsContext_s *context)
{
    static char out[256];
    static const uint32_t oid[] = {3, 3, 5, 1, 2, 1};
    memset(out, 0, sizeof out);
    uint8_t bytes[4] = {0, 0, 0, 0};
    int n = webuiPmlRead(oid, 6, kBinary, bytes, sizeof bytes, kTimeout);
    uint32_t f =
        n > 0 ? (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24 : 0;
    int id = 0;
    if (n > 0)
        id = (f & 2) ? 4390 : (f & 4) ? 4391 : (f & 8) ? 4392 : (f & 16) ? 4393 : 0;
    if (id == 0)
        id = (f & 64) ? 4394 : (f & 1) ? 4395 : (f & 32) ? 4396 : f > 127 ? 4397 : 4398;
    return nlsInto(context, id, out);
}

char *getInkLevel(EwsContext_s *context, int supply)
{
    static char out[256];
    const uint32_t oid[] = {2, 11, 1, 1, 9, 1, (uint32_t)supply};
    bool ok = false;
    int32_t v = readInt(oid, 7, kInt, &ok);
    if (v < 0)
        return nlsInto(context, v == -2 ? 61 : 66, out);
    snprintf(out, sizeof out, "%ld&#37;", (long)v);
    return out;
}

char *isTwoSided(EwsContext_s *context)
{
    static char out[256];
    static const uint32_t oid[] = {2, 13, 4, 1, 9, 1, 2};
    int32_t v = 0;
    int n = webuiPmlRead(oid, 7, kEnum, &v, sizeof v, kTimeout);
    return nlsInto(context, n == 4 && (v == 3 || v == 4) ? 49 : 50, out);
}

uint32_t *getNetworkpreference(void)
{
    static uint32_t cell;
    static const uint32_t oid[] = {1, 1, 25, 59};
    bool ok = false;
    cell = (uint32_t)readInt(oid, 4, kInt, &ok);
    return &cell;
}

int setNetworkpreference(int32_t value)
{
    static const uint32_t oid[] = {1, 1, 25, 59};
    int r = webuiPmlSet(oid, 4, kInt, &value, sizeof value, kTimeout, 0);
    // the next view reads the new value
    webuiPmlForget();
    return r;
}

int isPeripheralModel(const char *name, uint32_t number)
{
    uint32_t v = 0;
    if (dmWord(kKeyModelNumber, &v) && v == number)
        return 1;
    char model[40];
    return name != nullptr && dmText(cKeyBpPeripheralModel, model, sizeof model) >= 0 && strstr(model, name) != nullptr
               ? 1
               : 0;
}

int PeriphHasLIOBP(void)
{
    uint32_t v = 0;
    return dmWord(cKeyBpType, &v) && v == 5 ? 1 : 0;
}

int isControlPanel(void)
{
    char text[1024];
    uint32_t kind = 0, version = 0;
    if (dmText(cKeyBpStatusText0, text, sizeof text) < 0 || text[0] == 0)
        return 0;
    dmWord(cKeyBpDeviceClass, &kind);
    dmWord(cKeyBpNlsLanguage, &version);
    return kind != 5 && !PeriphHasLIOBP() && version < 5 ? 1 : 0;
}

char *getPeriphName(EwsContext_s *context)
{
    static char out[256];
    bool model = dmText(cKeyBpPeripheralModel, out, sizeof out) >= 0 && out[0] != 0;
    if (!isUSB())
        return model ? out : nlsInto(context, 4082, out);
    switch (webuiUsbDeviceState(0)) {
    case 1: return model ? out : nlsInto(context, 104, out);
    case 0:
        if (model || (dmText(cKeyBpUsbText4A, out, sizeof out) >= 0 && out[0] != 0))
            return out;
        return nlsInto(context, 4175, out);
    case 2: return nlsInto(context, 4082, out);
    default: return nlsInto(context, 4175, out);
    }
}

char *getAdminPasswd(EwsContext_s *context)
{
    static char out[256];
    dmText(mirlKeyTcpConfigPasswdAdmin, out, 17);
    bool set = out[0] != 0;
    memset(out, 0, sizeof out);
    return nlsInto(context, set ? 107 : 108, out);
}

char *getUpTime(void)
{
    static char out[33];
    uint32_t v = 0;
    dmWord(cKeySnmpSysUpTime, &v);
    uint32_t s = v / 100, days = s / 86400;
    unsigned h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
    if (days == 0)
        snprintf(out, sizeof out, "%02uh:%02um:%02us", h, m, sec);
    else
        snprintf(out, sizeof out, days == 1 ? "%u day, %02uh:%02um:%02us" : "%u days, %02uh:%02um:%02us",
                 (unsigned)days, h, m, sec);
    return out;
}

char *getSyslogFacility(void)
{
    static char out[256];
    uint32_t v = 0;
    dmWord(mirlKeyTcpConfigSyslogFacility, &v);
    if (v >= 16 && v <= 23)
        snprintf(out, sizeof out, "LOCAL%u", (unsigned)(v - 16));
    else
        copyText(out, sizeof out, "LPR");
    return out;
}

char *getDataRate(EwsContext_s *context)
{
    static const uint16_t kRates[][2] = {{2, 192},  {4, 193},  {11, 194}, {12, 195}, {18, 196}, {22, 197},
                                         {24, 198}, {36, 199}, {48, 200}, {72, 201}, {96, 202}, {108, 203}};
    uint32_t v = 0;
    int id = 61;
    if (dmWord(kKeyDataRate, &v))
        for (auto &r : kRates)
            if (r[0] == v)
                id = r[1];
    return zvwebGetNlsStr(context, id);
}

char *getDiagDataRate(EwsContext_s *context)
{
    static char out[21];
    uint32_t v = 0;
    if (isWLAN()) {
        const char *t = getDataRate(context);
        copyText(out, sizeof out, t != nullptr ? t : "");
        return out;
    }
    char text[256] = "";
    if (isTokenRing()) {
        dmWord(kKeyTokenSpeed, &v);
        copyText(out, sizeof out, v == 4 ? "4Mbps" : v == 16 ? "16Mbps" : zvwebGetNlsStrBuf(context, 61, text));
        return out;
    }
    dmWord(kKeyLinkState, &v);
    int id = (v == 2 || v == 10 || v == 11 || v == 14)              ? 208
             : (v == 6 || v == 12 || v == 13 || v == 15 || v == 16) ? 209
             : v == 19                                              ? 210
                                                                    : 61;
    copyText(out, sizeof out, zvwebGetNlsStrBuf(context, id, text));
    return out;
}

char *webUI_getFingerprint(int digest, int which)
{
    static char out[41];
    memset(out, 0, sizeof out);
    if (which != 1 && which != 2)
        return out;
    secUtils_getCertFingerPrint(which == 1 ? kCertOwn : kCertCa, out, sizeof out, digest);
    out[sizeof out - 1] = 0;
    return out;
}

} // extern "C"
