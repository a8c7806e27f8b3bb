// The web server's settings in the configuration store: its keys with their defaults, value
// callbacks and validation rules, the HTTPS state key, and "tProxyConfig", which reads the
// printer's proxy setting at start-up and makes the two support links.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <openssl/ssl.h>

#include "bpData.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "ewsInternal.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "iosLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "snmpLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "webuiLib.h"

extern "C" {
int validateproductsupporturl(uint32_t key, const void *value, uint32_t);
int validateTechnicalSupportURL(uint32_t key, const void *value, uint32_t);
}

namespace {

constexpr uint32_t kText = 256; // S(256): at most 255 characters and the terminator
// The maker's pages the two support links start from (product settings).
const char kDefaultProductSupportUrl[] = "http://www.example.com/go/networkcard";
const char kDefaultTechnicalSupportUrl[] = "http://www.example.com/go/support";

// The printer's proxy object and how it is asked for.
const uint32_t kProxyObject[] = {1, 1, 4, 6, 1, 4};
constexpr uint32_t kProxyTimeoutMicroseconds = 240u * 1000000u;
constexpr int kProxyTries = 10;
constexpr int kProxyPauseSeconds = 10;

uint32_t refreshInterval, webCtrl, checkAcl, spiEnable, sslCapable, webStarted, phoneHomeEnable, phoneHomeFirst;
uint32_t proxyPort, syncCert, httpIdleTimeout, periphWsStatus, periphProxyConfigured, phoneHomeInitialised;
uint32_t releaseKey80, releaseKey443, releaseKey7627, sslStateValue;
uint8_t phoneHomeId[16];
char adminName[kText], adminPhone[kText], productSupportUrl[kText], technicalSupportUrl[kText];
// A link written (or restored from the store) is kept; an untouched one gets the printer's link.
bool productSupportUrlWritten, technicalSupportUrlWritten;
char proxyId[kText], proxyUserName[65], proxyUserPasswd[33], proxyExceptions[kText];

int refuse()
{
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

uint32_t u32(const void *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v;
}

int getU(void *context, void *buffer, uint32_t, uint32_t, uint32_t)
{
    memcpy(buffer, context, 4);
    return 0;
}
int setU(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    memcpy(context, value, 4);
    return 0;
}
// Strings: the caller's buffer holds length bytes; the value is copied whole (validated first).
int getS(void *context, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (length == 0)
        return 0;
    snprintf((char *)buffer, length, "%s", (const char *)context);
    return 0;
}
int setS(void *context, const void *value, uint32_t key, uint32_t, uint32_t)
{
    if (context == value) // the creation's set of a default kept in place
        return 0;
    if (key == mirlKeyVoraWebProductSupportURL)
        productSupportUrlWritten = true;
    else if (key == mirlKeyVoraWebTechnicalSupportURL)
        technicalSupportUrlWritten = true;
    size_t room = key == mirlKeyVoraWebProxyUserName ? 65 : key == mirlKeyVoraWebProxyUserPasswd ? 33 : kText;
    snprintf((char *)context, room, "%s", (const char *)value);
    return 0;
}

bool shorter(const void *value, size_t limit) { return strnlen((const char *)value, limit + 1) <= limit; }

int cleanText(const void *value)
{
    if (!shorter(value, kText - 1) || validateXSS((const char *)value, 0) != -1)
        return refuse();
    return 0;
}

void logCreate(int rc, const char *text)
{
    if (rc != 0 && errnoGet() != S_dm_KEY_EXISTS)
        EWS_ERR("%s", text);
}

int createU(uint32_t key, DmGetFunc get, DmSetFunc set, DmValidateFunc validate, uint32_t def, uint32_t *holder)
{
    *holder = def;
    return dmCreateUint32(key, get, set, validate, def, holder, 1);
}

// tProxyConfig: waits for the printer link, asks the printer for its proxy, makes the links.
int cachePeriphProxyConfig(int)
{
    int channel = qvNgEventOpen();
    if (channel >= 0) {
        qvNgEventRegister(channel, cKeyBpState);
        uint32_t state = 0;
        while (dmGetUint32(cKeyBpState, &state, 0) < 0 || state != 4) {
            qvEvent_t event;
            int n = qvNgEventRead(channel, &event);
            if (n > 0)
                continue;
            // Reads never block: nothing queued waits for the next record, a second at most.
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(channel, &reads);
            struct timeval tv = {1, 0};
            if (n < 0 || qvSelect(channel + 1, &reads, nullptr, nullptr, &tv) < 0)
                taskDelay(sysClkRateGet());
        }
        qvNgEventClose(channel);
    }
    uint32_t answer = 0;
    int got = -1;
    for (int attempt = 0; attempt < kProxyTries && got < 0; attempt++) {
        got = pmlAccessGet(kProxyObject, 6, 0, &answer, 4, kProxyTimeoutMicroseconds, 0);
        if (got < 0 && got != -2 && attempt + 1 < kProxyTries)
            taskDelay(kProxyPauseSeconds * sysClkRateGet());
    }
    uint32_t configured = got >= 0 && answer == 2 ? 1 : 0;
    dmSetUint32(mirlKeyVoraWebPeriphProxyConfigured, configured, 0);
    // The link keys exist from the start (the maker's pages); the printer's links replace those
    // not written since.
    char product[kText] = "", technical[kText] = "";
    vorawebProductSupportUrl(product, technical);
    if (product[0] != 0 && !productSupportUrlWritten && dmSetString(mirlKeyVoraWebProductSupportURL, product, 0) < 0)
        EWS_ERR("tProxyConfig: the product support link was refused");
    if (technical[0] != 0 && !technicalSupportUrlWritten &&
        dmSetString(mirlKeyVoraWebTechnicalSupportURL, technical, 0) < 0)
        EWS_ERR("tProxyConfig: the technical support link was refused");
    return 0;
}

} // namespace

extern "C" {

// ---- validators (0 accepts; -1 with the invalid-value code refuses)
int validateRefreshInterval(uint32_t, const void *v, uint32_t)
{
    uint32_t x = u32(v);
    return x == 0 || (x >= 60 && x <= 300) ? 0 : refuse();
}
int validateWebCtrl(uint32_t, const void *v, uint32_t) { return u32(v) <= 1 ? 0 : refuse(); }
int validateHTTPIdleTimeout(uint32_t, const void *v, uint32_t)
{
    uint32_t x = u32(v);
    return x == 0 || (x >= 5 && x <= 60) ? 0 : refuse();
}
int validateadminname(uint32_t, const void *v, uint32_t) { return cleanText(v); }
int validatephonenumber(uint32_t, const void *v, uint32_t) { return cleanText(v); }
int validateproductsupporturl(uint32_t, const void *v, uint32_t) { return cleanText(v); }
int validateTechnicalSupportURL(uint32_t, const void *v, uint32_t) { return cleanText(v); }
int validateproxyid(uint32_t, const void *v, uint32_t)
{
    const char *text = (const char *)v;
    if (!shorter(v, kText - 1))
        return refuse();
    // Empty: no proxy.
    if (text[0] == 0 || tcpMgrValidateIP(text) != 0 || tcpMgrValidateDomainName(text) == 1)
        return 0;
    return refuse();
}
int validateproxyusername(uint32_t, const void *v, uint32_t) { return shorter(v, 64) ? 0 : refuse(); }
int validateproxypasswd(uint32_t, const void *v, uint32_t) { return shorter(v, 32) ? 0 : refuse(); }
int validateproxyExceptionsList(uint32_t, const void *v, uint32_t)
{
    if (!shorter(v, kText - 1))
        return refuse();
    for (const char *p = (const char *)v; *p != 0; p++)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != ';' && *p != '*')
            return refuse();
    return 0;
}
int validateVoraWebCheckACL(uint32_t, const void *v, uint32_t) { return u32(v) <= 1 ? 0 : refuse(); }
int validateVoraWebStarted(uint32_t, const void *v, uint32_t) { return u32(v) <= 1 ? 0 : refuse(); }
int validateVoraWebSyncCertEnable(uint32_t, const void *v, uint32_t) { return u32(v) <= 1 ? 0 : refuse(); }
int validateproxyport(uint32_t, const void *v, uint32_t)
{
    uint32_t x = u32(v);
    return x >= 1 && x <= 65535 ? 0 : refuse();
}
int validateVoraWebPhoneHomeEnable(uint32_t, const void *v, uint32_t)
{
    uint32_t x = u32(v);
    return x <= 1 || (x == 2 && !phoneHomeInitialised) ? 0 : refuse();
}
int setVoraWebPhoneHomeEnable(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    phoneHomeInitialised = 1;
    return setU(context, value, key, length, index);
}
int setProxyConfigCtrl(void *, const void *, uint32_t, uint32_t, uint32_t) { return 0; }
int validateProxyConfigCtrl(uint32_t, const void *, uint32_t) { return 0; }
int validateSSLState(uint32_t, const void *v, uint32_t) { return u32(v) < 3 ? 0 : refuse(); }
int setSSLState(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    return setU(context, value, key, length, index);
}

// ---- the named value callbacks
#define EWS_U_CALLBACKS(get, set)                                                                 \
    int get(void *c, void *b, uint32_t k, uint32_t l, uint32_t i) { return getU(c, b, k, l, i); } \
    int set(void *c, const void *v, uint32_t k, uint32_t l, uint32_t i) { return setU(c, v, k, l, i); }
#define EWS_S_CALLBACKS(get, set)                                                                 \
    int get(void *c, void *b, uint32_t k, uint32_t l, uint32_t i) { return getS(c, b, k, l, i); } \
    int set(void *c, const void *v, uint32_t k, uint32_t l, uint32_t i) { return setS(c, v, k, l, i); }
EWS_U_CALLBACKS(getRefreshInterval, setRefreshInterval)
EWS_U_CALLBACKS(getCtrl, setCtrl)
EWS_U_CALLBACKS(getHTTPIdleTimeout, setHTTPIdleTimeout)
EWS_S_CALLBACKS(getadminname, setadminname)
EWS_S_CALLBACKS(getadminphonenumber, setadminphonenumber)
EWS_S_CALLBACKS(getproxyid, setproxyid)
EWS_S_CALLBACKS(getproxyusername, setproxyusername)
EWS_S_CALLBACKS(getproxypasswd, setproxypasswd)
EWS_S_CALLBACKS(getproxyExceptionsList, setproxyExceptionsList)
EWS_S_CALLBACKS(getproductsupporturl, setproductsupporturl)
EWS_S_CALLBACKS(gettechnicalsupporturl, settechnicalsupporturl)

int initWebDmKeys(void)
{
    refreshInterval = 60;
    releaseKey80 = 1;
    snprintf(technicalSupportUrl, kText, "%s", kDefaultTechnicalSupportUrl);
    snprintf(productSupportUrl, kText, "%s", kDefaultProductSupportUrl);
    productSupportUrlWritten = technicalSupportUrlWritten = false;
    adminName[0] = adminPhone[0] = proxyId[0] = proxyUserName[0] = proxyUserPasswd[0] = proxyExceptions[0] = 0;
    syncCert = 0;
    proxyPort = 80;
    checkAcl = 0;
    spiEnable = 1;
    webCtrl = 1;
    webStarted = 0;
    sslCapable = 1;
    httpIdleTimeout = 15;
    // The TLS library's error texts; no configuration file is read.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                     nullptr);
    sslStateValue = 0;
    return 1;
}

int sslCreateWebDmKeys(void)
{
    static uint32_t old1, old2;
    if (dmCreateUint32(mirlKeyVoraWebObsoleteSSL, dmGetDefault, dmSetDefault, dmValDefault, 0, &old1, 1) == 0)
        dmDestroy(mirlKeyVoraWebObsoleteSSL);
    if (dmCreateUint32(mirlKeySSLObsoleteState, dmGetDefault, dmSetDefault, dmValDefault, 0, &old2, 1) == 0)
        dmDestroy(mirlKeySSLObsoleteState);
    logCreate(
        dmCreateUint32(mirlKeyVoraWebSSLState, getU, setSSLState, validateSSLState, sslStateValue, &sslStateValue, 1),
        "Voraweb error: failed to create VoraWebSSL keys");
    return 1;
}

void createDmObjects(void)
{
    struct Release {
        int port;
        uint32_t def;
        uint32_t *holder;
    } releases[] = {{80, 1, &releaseKey80}, {443, 0, &releaseKey443}, {7627, 1, &releaseKey7627}};
    for (const Release &r : releases)
        if (createU(mirlKeyXip2PortDisableBase + (uint32_t)r.port, dmGetDefault, dmSetDefault, dmValDefault, r.def,
                    r.holder) != 0 &&
            errnoGet() != S_dm_KEY_EXISTS)
            EWS_ERR("createDmObjects()::Failed to create object mirlKeyXip2PortDisableBase+%d", r.port);
    logCreate(createU(mirlKeyVoraWebRefreshInterval, getRefreshInterval, setRefreshInterval, validateRefreshInterval,
                      refreshInterval, &refreshInterval),
              "createDmObjects()::Failed to create object mirlKeyVoraWebRefreshInterval");
    logCreate(dmCreateString(mirlKeyVoraWebAdminName, getadminname, setadminname, validateadminname, adminName, kText,
                             adminName, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebAdminName");
    logCreate(dmCreateString(mirlKeyVoraWebAdminPhoneNumber, getadminphonenumber, setadminphonenumber,
                             validatephonenumber, adminPhone, kText, adminPhone, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebAdminPhoneNumber");
    logCreate(dmCreateString(mirlKeyVoraWebProductSupportURL, getproductsupporturl, setproductsupporturl,
                             validateproductsupporturl, productSupportUrl, kText, productSupportUrl, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProductSupportURL");
    logCreate(dmCreateString(mirlKeyVoraWebTechnicalSupportURL, gettechnicalsupporturl, settechnicalsupporturl,
                             validateTechnicalSupportURL, technicalSupportUrl, kText, technicalSupportUrl, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebTechnicalSupportURL");
    logCreate(createU(mirlKeyVoraWebCtrl, getCtrl, setCtrl, validateWebCtrl, webCtrl, &webCtrl),
              "createDmObjects()::Failed to create object mirlKeyVoraWebCtrl");
    logCreate(createU(mirlKeyVoraWebCheckACL, dmGetDefault, dmSetDefault, validateVoraWebCheckACL, checkAcl, &checkAcl),
              "createDmObjects()::ailed to create object mirlKeyVoraWebCheckACL");
    logCreate(createU(mirlKeyVoraWebSPIEnable, dmGetDefault, dmSetDefault, dmValDefault, spiEnable, &spiEnable),
              "Voraweb error : failed to create object mirlKeyVoraWebSPIEnable");
    logCreate(createU(mirlKeySSLCapable, dmGetDefault, dmSetDefault, dmValDefault, sslCapable, &sslCapable),
              "Voraweb error : failed to create object mirlKeySSLCapable");
    logCreate(createU(mirlKeyVoraWebStarted, dmGetDefault, dmSetDefault, validateVoraWebStarted, 0, &webStarted),
              "createDmObjects()::Failed to create object mirlKeyVoraWebStarted");
    logCreate(createU(mirlKeyVoraWebPhoneHomeEnable, dmGetDefault, setVoraWebPhoneHomeEnable,
                      validateVoraWebPhoneHomeEnable, 2, &phoneHomeEnable),
              "createDmObjects(): failed to create object mirlKeyVoraWebPhoneHomeEnable");
    phoneHomeInitialised = 0; // the creation's own set of the default is no write
    logCreate(
        createU(mirlKeyVoraWebPhoneHomeFirstSelection, dmGetDefault, dmSetDefault, dmValDefault, 0, &phoneHomeFirst),
        "createDmObjects(): failed to create object mirlKeyVoraWebPhoneHomeFirst Selection");
    logCreate(
        createU(mirlKeyVoraWebProxyServerPort, dmGetDefault, dmSetDefault, validateproxyport, proxyPort, &proxyPort),
        "createDmObjects()::Failed to create object mirlKeyVoraWebProxyServerPort");
    logCreate(dmCreateString(mirlKeyVoraWebProxyServerId, getproxyid, setproxyid, validateproxyid, proxyId, kText,
                             proxyId, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProxyServerId");
    logCreate(dmCreateString(mirlKeyVoraWebProxyUserName, getproxyusername, setproxyusername, validateproxyusername,
                             proxyUserName, 65, proxyUserName, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProxyUserName");
    logCreate(dmCreateString(mirlKeyVoraWebProxyUserPasswd, getproxypasswd, setproxypasswd, validateproxypasswd,
                             proxyUserPasswd, 33, proxyUserPasswd, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProxyUserPasswd ");
    logCreate(dmCreateString(mirlKeyVoraWebProxyExceptionList, getproxyExceptionsList, setproxyExceptionsList,
                             validateproxyExceptionsList, proxyExceptions, kText, proxyExceptions, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProxyExceptionList ");
    static uint32_t configCtrl;
    logCreate(dmCreateUint32(mirlKeyVoraWebProxyConfigCtrl, getU, setProxyConfigCtrl, validateProxyConfigCtrl, 0,
                             &configCtrl, 1),
              "createDmObjects()::Failed to create object mirlKeyVoraWebProxyConfigCtrl");
    static const uint8_t zeros[16] = {};
    logCreate(
        dmCreateStruct(mirlKeyVoraWebPhoneHomeId, dmGetDefault, dmSetDefault, dmValDefault, zeros, 16, phoneHomeId, 1),
        "createDmObjects()::Failed to create object mirlKeyVoraWebPhoneHomeId");
    logCreate(createU(mirlKeyVoraWebHTTPIdleTimeout, getHTTPIdleTimeout, setHTTPIdleTimeout, validateHTTPIdleTimeout,
                      httpIdleTimeout, &httpIdleTimeout),
              "dmCreateUint32(mirlKeyVoraWebHTTPIdleTimeout) failed");
    logCreate(
        createU(mirlKeyVoraWebSyncCert, dmGetDefault, dmSetDefault, validateVoraWebSyncCertEnable, syncCert, &syncCert),
        "createDmObjects(): failed to create object mirlKeyVoraWebSyncCert");
    sslCreateWebDmKeys();
    logCreate(
        createU(cKeyVoraWebPepriperalPrivateWSStatus, dmGetDefault, dmSetDefault, dmValDefault, 0, &periphWsStatus),
        "cKeyVoraWebPepriperalPrivateWSStatus failed on dmCreateUint32 call ");
}

uint32_t getVorawebUserPermissionStatus(void)
{
    uint32_t v = 0;
    dmGetUint32(cKeyVoraWebPepriperalPrivateWSStatus, &v, 0);
    return v;
}

uint32_t getDefaultVoraWebSSLState(void) { return 1; }

int ZVPortnumber(void)
{
    uint32_t ports = 0;
    if (dmGetUint32(cKeyBpNumPorts, &ports, 0) < 0 || ports < 1 || ports > 3)
        return 1;
    return (int)ports;
}

void getPeriphWebProxyConfig(void)
{
    if (createU(mirlKeyVoraWebPeriphProxyConfigured, dmGetDefault, dmSetDefault, dmValDefault, periphProxyConfigured,
                &periphProxyConfigured) != 0)
        return;
    int id = 0;
    qvNgOSThreadCreate(&id, "tProxyConfig", 70, 8192, cachePeriphProxyConfig, 0);
}

} // extern "C"
