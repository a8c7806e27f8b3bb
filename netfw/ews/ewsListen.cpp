// The web server's listen sockets: opening them, releasing the plain ports to the printer
// (and taking them back) through the port-release keys, and the HTTPS state: the TLS server
// context, the HTTPS listen sockets on 443 and 7627 and their reaction to the HTTPS state.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <arpa/inet.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "ewsInternal.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "ewsRuntime.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "snmpLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"

struct ssl_ctx_st *ssl_ctx;

namespace {

constexpr int kMaxDisablePorts = 10;
constexpr int kListenBacklog = 512;
constexpr uint32_t kModelWithoutWebServices = 0xA002u;

// A released port: where its listen descriptor lives, the value of its release key, whether
// it was open when released.
struct DisablePort {
    int *descriptor;
    int port;
    uint32_t value;
    int wasOpen;
    int inUse;
};
DisablePort voraWebDisablePorts[kMaxDisablePorts];
int currentVoraWebMaxDisablePorts;

uint32_t ssl_state;
int uPrinterType;
int bAllowWebservicePassthrough;
int g_wsReleaseKeyDestroyed;
int g_reconfigOnce = 1;

const char *const kCipherLists[3] = {
    "ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:!"
    "aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!AECDH:!ECDH:!"
    "aECDH:aECDSA:!ECDSA:!DES-EDE-CBC:!DES-EDE-ECB:!DES-EDE-OFB:!DES-EDE-CFB:!RC2:!RC4:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!kECDHr:!kECDHe:!kECDH:!EECDH:!kECDHE:!ECDHE:!EECDHE:!"
    "AECDH:!ECDH:!aECDH:aECDSA:!ECDSA:!DES:!3DES:!AES128-SHA:!AES256-SHA:@STRENGTH",
};

// The context options: the protocol bug work-arounds of the product (most are no-ops in this
// TLS library) and no TLS extension of the CryptoPro suites.
const uint64_t kContextOptions =
    SSL_OP_MICROSOFT_SESS_ID_BUG | SSL_OP_NETSCAPE_CHALLENGE_BUG | SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG |
    SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG | SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER | SSL_OP_MSIE_SSLV2_RSA_PADDING |
    SSL_OP_SSLEAY_080_CLIENT_DH_BUG | SSL_OP_TLS_D5_BUG | SSL_OP_TLS_BLOCK_PADDING_BUG | SSL_OP_CRYPTOPRO_TLSEXT_BUG;

const char *errorText() { return strerror(rtosErrnoToLinux(errnoGet())); }

int failSocket(int s, const char *format)
{
    lmcReport(&kEwsLog, LM_LEVEL_ERROR, __LINE__, format, errorText());
    qvBSDClose(s);
    return -1;
}

DisablePort *slotOf(int port)
{
    for (DisablePort &d : voraWebDisablePorts)
        if (d.inUse && d.port == port)
            return &d;
    return nullptr;
}

void freeSlot(DisablePort *d)
{
    d->inUse = 0;
    d->descriptor = nullptr;
    currentVoraWebMaxDisablePorts--;
}

// Whether the printer qualifies for the web-services port 7627.
bool webServicesPrinter()
{
    return dmGetUint32Or(cKeyBpPeriphModelValue, 0, 0) != kModelWithoutWebServices &&
           dmGetUint32Or(cKeyBpDeviceClass, 0, 0) == 3;
}

// The TLS 1.2 suites with forward secrecy and an AEAD cipher, offered first.
const char kForwardSecret[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256";

// kForwardSecret, then the names of the selected suites in their order; empty on failure.
std::string forwardSecretFirst(STACK_OF(SSL_CIPHER) * selected)
{
    std::string list = kForwardSecret;
    int n = selected != nullptr ? sk_SSL_CIPHER_num(selected) : 0;
    for (int i = 0; i < n; i++) {
        const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(selected, i);
        if (strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0)
            continue; // the TLS 1.3 suites are set apart
        list += ':';
        list += SSL_CIPHER_get_name(cipher);
    }
    return list;
}

} // namespace

extern "C" {

int ewsSetCtxCiphers(struct ssl_ctx_st *ctx, const char *list)
{
    if (SSL_CTX_set_cipher_list(ctx, list) != 1)
        return 0;
    return SSL_CTX_set_cipher_list(ctx, forwardSecretFirst(SSL_CTX_get_ciphers(ctx)).c_str());
}

int ewsSetSslCiphers(struct ssl_st *ssl, const char *list)
{
    if (SSL_set_cipher_list(ssl, list) != 1)
        return 0;
    return SSL_set_cipher_list(ssl, forwardSecretFirst(SSL_get_ciphers(ssl)).c_str());
}

int get_http_socket(void) { return g_ews.http_s; }
int ewsHttpsSocket(void) { return g_ews.ssl_s; }
int ewsWebServicesSocket(void) { return g_ews.ssl_ws; }
int ewDisabledSlotsInUse(void) { return currentVoraWebMaxDisablePorts; }

int open_http_socket(int port)
{
    int family = g_ews.ewsOnLoopBack ? RTOS_AF_INET : (int)qvNetIPGetPreferredFamily();
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6)
        return -1;
    if (port == 0)
        port = 80;
    int s = qvBSDSocket(family, RTOS_SOCK_STREAM, RTOS_IPPROTO_TCP);
    if (s < 0) {
        EWS_ERR("http qvBSDSocket call failed: %s", errorText());
        return -1;
    }
    int one = 1;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one) != 0)
        return failSocket(s, "http qvBSDSetsockopt REUSEADDR failed: %s");
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, &one, sizeof one) != 0)
        return failSocket(s, "http qvBSDSetsockopt REUSEPORT failed: %s");
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, &one, sizeof one) != 0)
        EWS_ERR("http qvBSDSetsockopt KEEPALIVE failed: %s", errorText());
    struct rtos_linger linger = {1, 0};
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger) != 0)
        EWS_ERR("http qvBSDSetsockopt LINGER failed %s", errorText());
    int size = 2920;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) != 0)
        EWS_ERR("http qvBSDSetsockopt RCVBUF failed: %s", errorText());
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) != 0)
        EWS_ERR("http qvBSDSetsockopt SNDBUF failed: %s", errorText());
    // Before the stack is configured only the loopback address listens; then the wildcard.
    int bound = -1;
    struct rtos_addrinfo *list = nullptr;
    if (!g_ews.ewsOnLoopBack) {
        struct rtos_addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_flags = RTOS_AI_PASSIVE;
        hints.ai_family = family;
        hints.ai_socktype = RTOS_SOCK_STREAM;
        hints.ai_protocol = RTOS_IPPROTO_TCP;
        char service[8];
        snprintf(service, sizeof service, "%d", port);
        if (qvBSDGetaddrinfo(nullptr, service, &hints, &list) == 0 && list != nullptr)
            bound = qvBSDBind(s, (const struct sockaddr *)list->ai_addr, (int)list->ai_addrlen);
    }
    if (list == nullptr) {
        if (family == RTOS_AF_INET6) {
            struct rtos_sockaddr_in6 a;
            memset(&a, 0, sizeof a);
            a.sin6_len = sizeof a;
            a.sin6_family = RTOS_AF_INET6;
            a.sin6_port = htons((uint16_t)port);
            if (g_ews.ewsOnLoopBack)
                a.sin6_addr.s6_bytes[15] = 1;
            bound = qvBSDBind(s, (const struct sockaddr *)&a, sizeof a);
        } else {
            struct rtos_sockaddr_in a;
            memset(&a, 0, sizeof a);
            a.sin_len = sizeof a;
            a.sin_family = RTOS_AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(g_ews.ewsOnLoopBack ? 0x7F000001u : 0);
            bound = qvBSDBind(s, (const struct sockaddr *)&a, sizeof a);
        }
    }
    if (list != nullptr)
        qvBSDFreeaddrinfo(list);
    if (bound != 0)
        return failSocket(s, "http qvBSDBind failed: %s");
    // A queue far longer than the table: a burst of connections from one source is taken off
    // it and refused beyond the source's share (ewsConn.cpp) rather than dropped by the stack
    // with the connections of others among them.
    if (qvBSDListen(s, kListenBacklog) != 0)
        return failSocket(s, "http qvBSDListen failed: %s");
    return s;
}

int voraWebGetDisableKey(void *, void *buffer, uint32_t key, uint32_t, uint32_t)
{
    DisablePort *d = slotOf((int)(key - mirlKeyXip2PortDisableBase));
    if (d == nullptr)
        return -1;
    memcpy(buffer, &d->value, 4);
    return 0;
}

int voraWebSetDisableKey(void *, const void *value, uint32_t key, uint32_t, uint32_t)
{
    DisablePort *d = slotOf((int)(key - mirlKeyXip2PortDisableBase));
    if (d == nullptr)
        return -1;
    memcpy(&d->value, value, 4);
    return 0;
}

void ewDisableCleanup(void)
{
    ewsFinishAllConnections();
    if (g_ews.IPP_s != 0) {
        int fd = ippCtlReadFd();
        if (fd >= 0)
            qvIoctl(fd, PIPE_FIOFLUSH, 0);
    }
}

int ewDisabled(int count, int notifyFd, ...)
{
    if (count > kMaxDisablePorts)
        count = kMaxDisablePorts;
    ewDisableCleanup();
    va_list args;
    va_start(args, notifyFd); // the notification descriptor is not used
    for (int k = 0; k < count; k++) {
        int *location = va_arg(args, int *);
        int port = va_arg(args, int);
        // A port released again keeps its slot: repeated releases take no further slots.
        DisablePort *d = slotOf(port);
        bool fresh = d == nullptr;
        if (fresh) {
            for (DisablePort &free : voraWebDisablePorts)
                if (!free.inUse) {
                    d = &free;
                    break;
                }
            if (d == nullptr) {
                EWS_ERR("ewDisabled: no release slot left for port %d", port);
                continue;
            }
            memset(d, 0, sizeof *d);
            d->inUse = 1;
            d->port = port;
            d->value = 1;
            currentVoraWebMaxDisablePorts++;
        }
        d->descriptor = location;
        if (port != 80) {
            uint32_t key = mirlKeyXip2PortDisableBase + (uint32_t)port;
            if (dmCreateUint32(key, voraWebGetDisableKey, voraWebSetDisableKey, dmValDefault, 1, nullptr, 1) != 0 &&
                errnoGet() != S_dm_KEY_EXISTS)
                EWS_ERR("Fatal Error: Unable to create key %x (%d) port %d errno %d", (unsigned)key, port, port,
                        errnoGet());
        }
        if (*location >= 2) {
            d->wasOpen = 1;
            if (port == 443) {
                if (sslDisable() == 0)
                    EWS_ERR("Fatal Error(ewDisabled): Could not disable SSL %x", 0);
            } else {
                qvBSDShutdown(*location, 2);
                qvBSDClose(*location);
            }
            *location = 0;
        } else if (port != 631 && fresh) {
            // A second release finds the port closed by the first: it stays to be reopened.
            d->wasOpen = 0;
        }
    }
    va_end(args);
    return 0;
}

int ewEnablePort(int count, ...)
{
    va_list args;
    va_start(args, count);
    for (int k = 0; k < count; k++) {
        int port = va_arg(args, int);
        DisablePort *d = slotOf(port);
        if (d == nullptr)
            continue;
        if (port != 80)
            dmDestroy(mirlKeyXip2PortDisableBase + (uint32_t)port);
        if (d->wasOpen && d->descriptor != nullptr && *d->descriptor == 0 && port != 443) {
            int s = open_http_socket(port);
            *d->descriptor = s < 0 ? 0 : s;
        }
        // Taken back, reopened or not: a port that could not open waits for the next change.
        freeSlot(d);
    }
    va_end(args);
    sslStateHandler(mirlKeySSLCertificate, 1);
    return 0;
}

int sslCloseServer(int descriptor)
{
    if (descriptor != 0) {
        qvBSDShutdown(descriptor, 2);
        qvBSDClose(descriptor);
    }
    return 1;
}

int QueryAllowPassthroughWebServices(void)
{
    uPrinterType = 1;
    return bAllowWebservicePassthrough;
}

int PeriphWebPassthroughWebServices(void)
{
    static const uint32_t firmwareDate[] = {1, 1, 3, 6};
    char answer[81] = "";
    int n = pmlAccessGet(firmwareDate, 4, 1, answer, 80, 1000000, 0);
    if (n < 0)
        return -1;
    answer[n < 80 ? n : 80] = 0;
    int date = 0, build = 0;
    // String values begin with a 2-byte symbol-set prefix.
    const char *text = n >= 2 ? answer + 2 : answer;
    if (sscanf(text, "%d_%d", &date, &build) == 2) {
        uPrinterType = 1;
        if (dmGetUint32Or(cKeyBpPeriphModelValue, 0, 0) != kModelWithoutWebServices && date > 2131250)
            return 0;
    }
    bAllowWebservicePassthrough = 1;
    if (!g_wsReleaseKeyDestroyed) {
        g_wsReleaseKeyDestroyed = 1;
        dmDestroy(mirlKeyXip2PortDisableBase + 7627);
    }
    return 0;
}

int QueryWSThread(int, int, int, int, int, int, int, int, int, int)
{
    while (PeriphWebPassthroughWebServices() != 0)
        taskDelay(3 * sysClkRateGet());
    if (g_ews.ssl_signal_fd > 0) {
        char one = 1;
        write(g_ews.ssl_signal_fd, &one, 1);
    }
    return 0;
}

int ewaDoTCPReconfigOnWSPortClose(void)
{
    if (!g_reconfigOnce)
        return 0;
    int error = 0;
    void *session = tmOpenSession(0x402 | eCfgReadWrite, &error);
    if (session == nullptr) {
        EWS_ERR("ewaDoTCPReconfigOnWSPortClose(): Failed to open tm session");
        return -1;
    }
    uint32_t one = 1;
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = mirlKeyTcpConfigReconfig;
    o.type = 0;
    o.value = &one;
    o.length = 4;
    if (tmSet(session, &o) < 0) {
        tmAbort(session);
        return -1;
    }
    if (tmCommit(session, &error) < 0)
        return -1;
    g_reconfigOnce = 0;
    return 0;
}

int sslInitCTX(void)
{
    if (ssl_ctx != nullptr)
        return 1;
    uint8_t *certificate = (uint8_t *)secUtils_getMemory(SEC_ITEM_MAX);
    if (certificate == nullptr)
        return 0;
    uint8_t *key = (uint8_t *)secUtils_getMemory(SEC_ITEM_MAX);
    if (key == nullptr) {
        secUtils_freeMemory(certificate);
        return 0;
    }
    int result = 0;
    SSL_CTX *ctx = nullptr;
    int certLength = qvDataGet(mirlKeySSLCertificate, QV_DATA_UNICODE, certificate, (int)SEC_ITEM_MAX);
    int keyLength = qvDataGet(mirlKeySSLKeys, QV_DATA_UNICODE, key, (int)SEC_ITEM_MAX);
    uint32_t strength = 0;
    bool read = certLength > 0 && keyLength > 0 && dmGetUint32(mirlKeySSLEncryptStrength, &strength, 0) >= 0;
    if (read && zvSslInit() == 1) {
        ctx = (SSL_CTX *)zvSslCtxNew(1);
        if (ctx != nullptr) {
            SSL_CTX_set_options(ctx, kContextOptions | SSL_OP_CIPHER_SERVER_PREFERENCE);
            // No TLS 1.3 session tickets: nothing resumes sessions here, and a ticket that
            // arrives after the client's request is under way makes some clients (ipptool)
            // drop the connection and try again without end.
            SSL_CTX_set_num_tickets(ctx, 0);
            if (SSL_CTX_use_certificate_ASN1(ctx, certLength, certificate) == 1 &&
                SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, ctx, key, keyLength) == 1 &&
                SSL_CTX_check_private_key(ctx) == 1 && strength < 3 &&
                ewsSetCtxCiphers(ctx, kCipherLists[strength]) == 1)
                result = 1;
        }
        if (result == 0)
            zvSslRelease();
    }
    OPENSSL_cleanse(key, SEC_ITEM_MAX);
    secUtils_freeMemory(certificate);
    secUtils_freeMemory(key);
    if (ctx != nullptr)
        configureSSLProtocol(ctx);
    ERR_clear_error();
    if (result == 0) {
        SSL_CTX_free(ctx);
        return 0;
    }
    ssl_ctx = (struct ssl_ctx_st *)ctx;
    return 1;
}

void sslDeleteCTX(void)
{
    printf("sslDeleteCTX()\n");
    if (ssl_ctx == nullptr)
        return;
    SSL_CTX_free((SSL_CTX *)ssl_ctx);
    ssl_ctx = nullptr;
    if (zvSslRelease() != 1)
        printf("sslDeleteCTX()::zvSslRelease() failed\n");
    ERR_clear_error();
}

int sslDisable(void)
{
    sslCloseServer(g_ews.ssl_s);
    g_ews.ssl_s = 0;
    sslCloseServer(g_ews.ssl_ws);
    g_ews.ssl_ws = 0;
    ewsFinishTlsConnections();
    sslDeleteCTX();
    return 1;
}

int sslEnable(void)
{
    if (g_ews.ssl_s != 0 || ssl_ctx != nullptr)
        return 0;
    if (sslInitCTX() == 0) {
        ssl_ctx = nullptr;
        return 0;
    }
    int s = open_http_socket(443);
    g_ews.ssl_s = s < 0 ? 0 : s;
    if (webServicesPrinter()) {
        if (QueryAllowPassthroughWebServices() != 0)
            return 1;
        s = open_http_socket(7627);
        g_ews.ssl_ws = s < 0 ? 0 : s;
        return 1;
    }
    dmDestroy(mirlKeyXip2PortDisableBase + 7627);
    return 1;
}

int sslReloadIdentity(void)
{
    if (ssl_ctx == nullptr || g_ews.ssl_s == 0)
        return sslStateHandler(mirlKeySSLCertificate, 1);
    struct ssl_ctx_st *old = ssl_ctx;
    ssl_ctx = nullptr;
    if (sslInitCTX() == 0) {
        ssl_ctx = old;
        return 0;
    }
    SSL_CTX_free((SSL_CTX *)old); // the connections under way hold their own references
    zvSslRelease();
    ERR_clear_error();
    return 1;
}

int sslStateHandler(uint32_t certificateKey, int restart)
{
    uint32_t state = 0;
    if (dmGetUint32(mirlKeyVoraWebSSLState, &state, 0) < 0)
        state = 0;
    ssl_state = state;
    int certificate = secUtils_verifyItemExists(certificateKey, SEC_ITEM_MAX);
    if (state == 0)
        return sslDisable();
    if (state > 2 || certificate != 1)
        return 0;
    if (restart == 1)
        sslDisable();
    return sslEnable();
}

} // extern "C"
