// The web server's task "VoraWebT": its start-up, the loop pass (runtime, one select, then
// configuration changes, links, wake-ups, the IPP bridge, new connections, received data,
// transmissions and idle time-outs), the notification table with the stack-change and
// enable procedures.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys50.h"
#include "dmKeys5C.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "ewsForm.h"
#include "ewsInternal.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "ewsRuntime.h"
#include "ewsSession.h"
#include "iosLib.h"
#include "loginGuard.h"
#include "ippPipes.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "netsecLib.h"
#include "pellorLib.h"
#include "qvApi.h"
#include "securityLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "webuiLib.h"
#include "zvStop.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"

EwsTaskState g_ews;

namespace {

constexpr int kWidth = FD_SETSIZE; // the host's descriptor sets; firmware descriptors stay below
const char kWakeupPipe[] = "/pipe/VoraWebResumeWakeup";
constexpr int kHttpPort = 80;
constexpr int kIppPort = 631;
constexpr int kProxyPort = 4242;

// The descriptor word of the port 4242, which has no socket of its own: "open" never.
int g_port4242Word = 1;

uint32_t nowSeconds() { return tickGet() / (uint32_t)sysClkRateGet(); }

// What the task's loop reads of the settings on every pass, kept until their notification.
struct LoopSettings {
    bool known;
    uint32_t sslState;
    uint32_t httpLimit;
} g_loopSettings;

const EwsAuthRealmParams kRealmParams = {{1, 0, 0, 0}};

void readAdminPassword(char *password, size_t size)
{
    password[0] = 0;
    int error = 0;
    void *session = tmOpenSession(0x404, &error);
    if (session == nullptr) {
        EWS_ERR("tEmEeb()::tmOpenSession(mirlKeyTcpConfigPasswdAdmin) failed");
        return;
    }
    char value[17] = "";
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = mirlKeyTcpConfigPasswdAdmin;
    o.type = 1;
    o.value = value;
    o.length = sizeof value;
    if (tmGet(session, &o) < 0)
        EWS_ERR("tEmEeb()::tmGet (mirlKeyTcpConfigPasswdAdmin) failed");
    else
        snprintf(password, size, "%s", value);
    memset(value, 0, sizeof value);
    tmAbort(session);
}

void setStarted()
{
    uint32_t one = 1;
    if (qvNgDataSet(mirlKeyVoraWebStarted, QV_DATA_UINT32, &one, 4) < 0)
        EWS_ERR("at startup::qvNgDataSet(mirlKeyVoraWebStarted=TRUE) failed");
}

void flushIppControl()
{
    int fd = ippCtlReadFd();
    if (fd >= 0)
        qvIoctl(fd, PIPE_FIOFLUSH, 0);
}

// The stack-change procedure for the IPv4 (v6 false) or IPv6 state key's new value.
int stackChange(bool v6, uint32_t value)
{
    uint32_t ipv4 = 0, ipv6 = 0;
    if (value == 0) {
        ewsCloseListen(&g_ews.http_s);
        if (g_ews.IPP_s > 0) {
            flushIppControl();
            ewsCloseListen(&g_ews.IPP_s);
        }
        if (sslDisable() == 0) {
            EWS_ERR("Fatal Error(ewtask): Could not disable SSL %x", 0);
            ews_taskSuspend(0);
        }
        ewsFinishAllConnections();
        if (v6)
            vorawebConfigTCPIPv6StateAck(0);
        ewsGetU32(mirlKeyTcpConfigTCPIPState, &ipv4);
        ewsGetU32(mirlKeyTcpConfigTCPIPv6State, &ipv6);
    } else if (value == 1) {
        ipv4 = v6 ? 0 : 1;
        ipv6 = v6 ? 1 : 0;
    } else {
        ewsGetU32(mirlKeyTcpConfigTCPIPState, &ipv4);
        ewsGetU32(mirlKeyTcpConfigTCPIPv6State, &ipv6);
    }
    if (ipv4 == 0 && ipv6 == 0 && g_ews.ewsOnLoopBack == 0)
        return 1;
    if (value == 1 && v6)
        vorawebConfigTCPIPv6StateAck(1);
    ewsCloseListen(&g_ews.http_s);
    int s = open_http_socket(kHttpPort);
    if (s < 0) {
        g_ews.http_s = 0;
        return 1;
    }
    g_ews.http_s = s;
    if (g_ews.IPP_s != 0) {
        flushIppControl();
        ewsCloseListen(&g_ews.IPP_s);
    }
    if (ippStateForWeb() == 1) {
        s = open_http_socket(kIppPort);
        g_ews.IPP_s = s < 0 ? 0 : s;
        if (s < 0)
            return 1;
    }
    sslStateHandler(mirlKeySSLCertificate, 1);
    return 1;
}

void disablePlainPorts()
{
    ewDisabled(3, g_ews.webnm, &g_ews.http_s, kHttpPort, &g_port4242Word, kProxyPort, &g_ews.IPP_s, kIppPort);
}

// The enable procedure after a change of the web or the IPP enable key.
int enableChange(uint32_t key)
{
    uint32_t web = 0, ipp = 0;
    if (dmGetUint32(mirlKeyVoraWebCtrl, &web, 0) < 0)
        EWS_ERR("tVoraWeb::dmGetUint32(cKeyVoraWebCtrl) failed");
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &ipp, 0) < 0)
        EWS_ERR("tVoraWeb::dmGetUint32(cKeyTcpAppIPPCtrl) failed");
    if (key == mirlKeyVoraWebCtrl) {
        if (ipp == 0) {
            if (web == 1)
                ewEnablePort(2, kHttpPort, kProxyPort);
            else
                disablePlainPorts();
        }
    } else if (ipp != 0) {
        if (!(web != 0 && g_ews.http_s != 0))
            ewEnablePort(2, kHttpPort, kProxyPort);
    } else if (web == 0) {
        disablePlainPorts();
    }
    return 1;
}

int tlsChange()
{
    uint32_t status = 0;
    if (qvNgDataGet(mirlKeycmStatus, QV_DATA_UINT32, &status, 4) < 0)
        EWS_ERR("tVoraWeb::qvNgDataGet(mirlKeycmStatus) failed");
    else if (status == 1)
        return 0;
    sslStateHandler(mirlKeySSLCertificate, 1);
    return 1;
}

// The identity certificate changed: new connections present it once no certificate operation
// runs.
int identityChange()
{
    uint32_t status = 0;
    if (qvNgDataGet(mirlKeycmStatus, QV_DATA_UINT32, &status, 4) < 0)
        EWS_ERR("tVoraWeb::qvNgDataGet(mirlKeycmStatus) failed");
    else if (status == 1)
        return 0;
    sslReloadIdentity();
    return 1;
}

int taskEntry(int) { return tVoraWeb(0, 0, 0, 0); }

void fatal(const char *text)
{
    EWS_ERR("%s", text);
    fatal_trap();
}

bool readable(int fd, fd_set *set) { return fd > 0 && fd < kWidth && FD_ISSET(fd, set); }
void watch(int fd, fd_set *set)
{
    if (fd > 0 && fd < kWidth)
        FD_SET(fd, set);
}

void endOrAbort(EwaNetHandle_s *c)
{
    if (c->context != nullptr)
        ewsNetHTTPAbort(c->context);
    else
        ewaNetHTTPEnd(c);
}

EwaNetBuffer_s *takeBuffer(EwaNetHandle_s *c) { return c->bigBuffers ? ewaNetBufferAllocBig() : ewaNetBufferAlloc(); }

// Received data of a plain connection; false when the connection is gone.
void receivePlain(EwaNetHandle_s *c, uint32_t index)
{
    c->idleClockRunning = 0;
    c->idleSeconds = 0;
    if (ewaAutoDetectSSLConnection(c) != 0)
        return;
    if (g_ews.Handle[index] != c)
        return;
    EwaNetBuffer_s *b = takeBuffer(c);
    if (b == nullptr) {
        EWS_ERR("no buffer");
        endOrAbort(c);
        return;
    }
    int n = qvBSDRecv(c->socket, b->data, (int)b->length, 0);
    if (n <= 0) {
        if (n < 0 && (errnoGet() == RTOS_EWOULDBLOCK || errnoGet() == RTOS_EAGAIN)) {
            ewaNetBufferFree(b);
            return;
        }
        ewaNetBufferFree(b);
        ewaNetBufferFree(c->txChain);
        c->txChain = nullptr;
        if (ippWaitToClose(c))
            return;
        if (c->closeAfterOutput || c->context == nullptr)
            ewaNetHTTPEnd(c);
        else
            ewsInternalAbort(c->context, EWS_CONTEXT_PEER_ENDED);
        return;
    }
    b->length = (uint32_t)n;
    c->requestSeen = 1;
    if (c->txChain != nullptr) {
        ewaNetBufferFree(b);
        ewaNetBufferFree(c->txChain);
        c->txChain = nullptr;
        ewaNetHTTPAbortOrEnd(c);
        return;
    }
    if (c->context == nullptr) { // lingering for its output: nothing more is read
        ewaNetBufferFree(b);
        return;
    }
    if (ewsContextForwardingGone(c->context)) {
        ewaNetBufferFree(b);
        ewsNetHTTPAbort(c->context);
        return;
    }
    int r = ewsNetHTTPReceive(c->context, b);
    if (r != 0 && r != EWS_STATUS_ABORTED) {
        EWS_ERR("< ewsNetHTTPReceive: %d", r);
        fatal_trap();
    }
}

void receiveTls(EwaNetHandle_s *c, uint32_t index)
{
    c->idleClockRunning = 0;
    c->idleSeconds = 0;
    SSL *ssl = (SSL *)c->tlsSession;
    for (;;) {
        EwaNetBuffer_s *b = takeBuffer(c);
        if (b == nullptr) {
            EWS_ERR("VoraWeb: net buffer alloc failed @ %s:%d", "ewtask", __LINE__);
            if (c->httpStartedOverTls && c->context != nullptr)
                ewsNetHTTPAbort(c->context);
            else
                ewaNetHTTPEnd(c);
            return;
        }
        int n = SSL_read(ssl, b->data, (int)b->length);
        if (n <= 0) {
            int e = SSL_get_error(ssl, n);
            ERR_clear_error();
            ewaNetBufferFree(b);
            if (n == 0 && e == SSL_ERROR_ZERO_RETURN)
                e = 0;
            if (e == 0 || (n == 0 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) {
                ewaNetBufferFree(c->txChain);
                c->txChain = nullptr;
                if (c->closeAfterOutput || (c->context == nullptr && !c->httpStartedOverTls))
                    ewaNetHTTPEnd(c);
                else if (!ippWaitToClose(c)) {
                    if (c->context != nullptr)
                        ewsInternalAbort(c->context, EWS_CONTEXT_PEER_ENDED);
                    else
                        ewaNetHTTPEnd(c);
                }
                return;
            }
            if (e != SSL_ERROR_SSL && e != SSL_ERROR_SYSCALL && e != SSL_ERROR_ZERO_RETURN)
                return; // the handshake or a record goes on with later data
            ewaNetBufferFree(c->txChain);
            c->txChain = nullptr;
            if (c->closeAfterOutput)
                ewaNetHTTPEnd(c);
            else if (c->context != nullptr)
                ewsNetHTTPAbort(c->context);
            else
                ewaNetHTTPEnd(c);
            return;
        }
        int pending = SSL_pending(ssl);
        c->requestSeen = 1;
        if (!c->httpStartedOverTls) {
            c->httpStartedOverTls = 1;
            if (c->context == nullptr)
                c->context = ewsNetSSLStart(c);
            else
                ewsContextSetSSL(c->context);
            if (c->context == nullptr) {
                EWS_ERR("ewsNetSSLStart() refused connection = %p, NetHandleType = %d", (void *)c, c->NetHandleType);
                ewaNetBufferFree(b);
                ewaNetHTTPEnd(c);
                return;
            }
        }
        if (c->txChain != nullptr) {
            ewaNetBufferFree(b);
            ewaNetBufferFree(c->txChain);
            c->txChain = nullptr;
            ewaNetHTTPAbortOrEnd(c);
            return;
        }
        if (c->context == nullptr) {
            ewaNetBufferFree(b);
            return;
        }
        b->length = (uint32_t)n;
        int r = ewsNetHTTPReceive(c->context, b);
        if (r != 0 && r != EWS_STATUS_ABORTED) {
            EWS_ERR("ewsNetHTTPReceive() failed: %d", r);
            fatal_trap();
        }
        if (r == EWS_STATUS_ABORTED || pending <= 0 || g_ews.Handle[index] != c)
            return;
    }
}

void transmitAll(fd_set *writes)
{
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        EwaNetHandle_s *c = g_ews.Handle[i];
        if (c == nullptr || c->txChain == nullptr || !readable(c->socket, writes))
            continue;
        if (TransmitPending(c) == 0) {
            if (g_ews.Handle[i] == c && c->txChain == nullptr) {
                if (c->closeAfterOutput)
                    ewaNetHTTPEnd(c);
                else if (c->context != nullptr)
                    ewsNetUnFlowControl(c->context);
            }
            continue;
        }
        if (g_ews.Handle[i] != c)
            continue;
        ewaNetBufferFree(c->txChain);
        c->txChain = nullptr;
        if (c->tlsActive) {
            if (!c->httpStartedOverTls || c->closeAfterOutput || c->context == nullptr)
                ewaNetHTTPEnd(c);
            else
                ewsNetHTTPAbort(c->context);
        } else if (c->context == nullptr) {
            ewaNetHTTPEnd(c);
        } else {
            ewsNetHTTPAbort(c->context);
        }
    }
}

// Whether the connection still owes a complete request head: from its accept until its first
// head is complete, and from the first bytes of each later head until it is complete.
bool owesHead(EwaNetHandle_s *c)
{
    if (c->closeAfterOutput)
        return false;
    if (c->context == nullptr)
        return c->tlsActive && !c->httpStartedOverTls;
    if (ewsParseInRequestHead(c->context))
        return true;
    return !c->headDone && ewsParseAwaitingRequest(c->context);
}

void idleAccounting(uint32_t now, uint32_t elapsed, uint32_t httpLimit, uint32_t tcpLimit)
{
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        EwaNetHandle_s *c = g_ews.Handle[i];
        if (c == nullptr)
            continue;
        // The HTTP idle limit also bounds the time to send a request head, however slowly
        // its bytes arrive. Its clock starts at the first accounting that sees the head owed
        // (never with the time the loop spent before the accept).
        if (httpLimit != 0 && owesHead(c)) {
            if (!c->headClock) {
                c->headClock = 1;
                c->headSince = now;
            } else if (now - c->headSince >= httpLimit) {
                c->aborted = 1;
                ewaNetHTTPAbortOrEnd(c);
                continue;
            }
        } else {
            c->headClock = 0;
        }
        if (!c->idleClockRunning) {
            if (!c->rxFlowControl) {
                c->idleClockRunning = 1;
                c->idleSeconds = 0;
            }
            continue;
        }
        c->idleSeconds += elapsed;
        uint32_t limit = ewsIdleLimit(c, httpLimit, tcpLimit);
        if (limit == 0 || c->idleSeconds < limit)
            continue;
        c->aborted = 1;
        if (c->idleLimit != 0 && limit == c->idleLimit)
            printf("tVoraweb - aborting connection as idle timeout condition is hit\n");
        ewaNetHTTPAbortOrEnd(c);
    }
}

} // namespace

extern "C" {

uint32_t ewsIdleLimit(const EwaNetHandle_s *c, uint32_t httpLimit, uint32_t tcpLimit)
{
    bool http = !c->requestSeen || (c->NetHandleType == EWA_KIND_HTTP && !c->ippDataChannel && !c->httpIdleExempt);
    if (http && httpLimit != 0)
        return httpLimit;
    if (c->idleLimit != 0)
        return c->idleLimit;
    return tcpLimit;
}

int ewsGetU32(uint32_t key, uint32_t *value) { return qvNgDataGet(key, QV_DATA_UINT32, value, 4) < 0 ? -1 : 0; }

void ewsCloseListen(int *descriptor)
{
    if (*descriptor > 0) {
        qvBSDShutdown(*descriptor, 2);
        qvBSDClose(*descriptor);
    }
    *descriptor = 0;
}

void ewsFinishAllConnections(void)
{
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        EwaNetHandle_s *c = g_ews.Handle[i];
        if (c == nullptr)
            continue;
        if (c->context != nullptr) {
            ewsNetHTTPAbort(c->context);
        } else {
            ewaNetBufferFree(c->txChain);
            c->txChain = nullptr;
            ewaNetHTTPEnd(c);
        }
    }
}

void ewsFinishTlsConnections(void)
{
    for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
        EwaNetHandle_s *c = g_ews.Handle[i];
        if (c == nullptr || !c->tlsActive)
            continue;
        if (c->httpStartedOverTls && c->context != nullptr) {
            ewsNetHTTPAbort(c->context);
        } else {
            ewaNetBufferFree(c->txChain);
            c->txChain = nullptr;
            c->context = nullptr;
            ewaNetHTTPEnd(c);
        }
    }
}

int ewaTaskStart(void)
{
    int id = 0;
    qvNgOSThreadCreate(&id, "VoraWebT", 70, 11264, taskEntry, 0);
    return 0;
}

void ewaStartSlowShutdown(void) { g_ews.SlowShutdown = 1; }

void ewaTaskLock(void) { semTake(g_ews.VoraWebTaskLock, -1); }
void ewaTaskUnlock(void) { semGive(g_ews.VoraWebTaskLock); }

void ewaResumeWakeup(void)
{
    int count = 0;
    if (g_ews.resume_wakeup_kick <= 0 || ioctl(g_ews.resume_wakeup_kick, PIPE_FIONMSGS, (int)(intptr_t)&count) != 0)
        return;
    if ((uint32_t)count < g_ews.MaxConnections) {
        char one = 1;
        write(g_ews.resume_wakeup_kick, &one, 1);
    }
}

int fatal_trap(void)
{
    taskSuspend(0);
    return 0;
}

int ews_taskSuspend(int taskId) { return taskSuspend(taskId); }
int ews_taskDelay(int ticks) { return taskDelay(ticks); }

int ewsGetNmFd(void) { return g_ews.webnm; }

int ewsGetNotification(void *buffer)
{
    if (buffer == nullptr)
        return -1;
    memcpy(buffer, g_ews.tNm, sizeof g_ews.tNm);
    return 0;
}

const char *ewaAuthRealmQualifier(void) { return g_ews.realm_qualifier; }

void vorawebConfigIPv6AppRegister(int on)
{
    if (on == 1) {
        if (qvNgEventRegister(g_ews.webnm, mirlKeyTcpConfigTCPIPv6State) < 0)
            EWS_ERR("Add filter failed for cKeyTcpConfigTCPIPv6State");
    } else if (on == 0) {
        if (qvNgEventUnregister(g_ews.webnm, mirlKeyTcpConfigTCPIPv6State) < 0)
            EWS_ERR("Delete filter failed for cKeyTcpConfigTCPIPv6State");
    } else {
        EWS_ERR("Wrong argument passed to function vorawebConfigIPv6AppRegister]");
    }
    uint32_t word = (uint32_t)on | 0x400u;
    if (qvNgDataSet(mirlKeyTcpConfigIPv6AppRegister, QV_DATA_UINT32, &word, 4) < 0)
        EWS_ERR("Error setting mirlKeyTcpConfigIPv6AppRegister appRegister[%d]", on);
}

void vorawebConfigTCPIPv6StateAck(int state)
{
    uint32_t word = (uint32_t)state | 0x400u;
    if (qvNgDataSet(cKeyTcpConfigTCPIPv6StateAck, QV_DATA_UINT32, &word, 4) < 0)
        EWS_ERR("Error setting cKeyTcpConfigTCPIPv6StateAck stateAck[%d]", state);
}

void vorawebRegisterServicesWithIPSec(void)
{
    struct Service {
        const char *name;
        uint32_t port, flags;
        const char *failure;
    } services[] = {
        {"HTTP", 80, 37, "pmRegisterService returned 0x%x for HTTP_WELL_KNOWN_PORT "},
        {"HTTPS", 443, 37, "pmRegisterService returned 0x%x for SSL_HTTPS_PORT"},
        {"HTTPS", 7627, 37, "pmRegisterService returned 0x%x for SSL_HTTPS_PORT"},
        {"IPP", 631, 19, "pmRegisterService returned 0x%x for IPP port STANDARD_IPP_PORT"},
    };
    for (const Service &s : services) {
        PmService record;
        memset(&record, 0, sizeof record);
        pmSetSimpleService(&record, s.name, 0, s.port, s.port, 6, 4, s.flags);
        int r = pmRegisterService(&record);
        if (r == -1)
            lmcReport(&kEwsLog, LM_LEVEL_ERROR, __LINE__, s.failure, (unsigned)r);
    }
}

int RegisterNotification(void)
{
    g_ews.webnm = qvNgEventOpen();
    if (g_ews.webnm < 0) {
        g_ews.webnm = 0;
        EWS_ERR("Web - Error opening notification channel");
        return -1;
    }
    const uint32_t keys[] = {mirlKeyVoraWebCtrl, cKeyTcpAppIPPCtrl, mirlKeyVoraWebHTTPIdleTimeout,
                             mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigPasswdAdmin, cKeyPkgPrintIpp,
                             mirlKeyVoraWebSyncCert, mirlKeycmStatus, mirlKeyTLSTrustedCACertificate,
                             // the HTTPS keys (sslRegisterNotification)
                             mirlKeySSLEncryptStrength, mirlKeyVoraWebSSLState, mirlKeySSLCertificate,
                             mirlKeySSLProtocolType, mirlKeySSLAllowLegacyReneg, cKeySuDeviceExecutionMode,
                             cKeyVoraWebPepriperalPrivateWSStatus, cKeyBpSessionTimeout, cKeyCertChangeState,
                             // the device execution mode reads 2 while the debug mode is 2
                             cKeySuDebugExecMode};
    for (uint32_t key : keys)
        if (qvNgEventRegister(g_ews.webnm, key) < 0)
            EWS_ERR("Web - Error registering key 0x%08x", (unsigned)key);
    return 0;
}

int vorawebNotificationHandler(uint32_t key, uint32_t value, uint32_t)
{
    switch (key) {
    case cKeyPkgPrintIpp: return 1;
    case mirlKeyTcpConfigTCPIPState:
        g_ews.ewsOnLoopBack = g_ews.ewsOnLoopBack ? 0 : 1;
        webuiClearCachedTabs();
        setStarted();
        return stackChange(false, value);
    case mirlKeyTcpConfigTCPIPv6State: webuiClearCachedTabs(); return stackChange(true, value);
    case mirlKeyTcpConfigPasswdAdmin: {
        char password[17];
        readAdminPassword(password, sizeof password);
        if (password[0] != 0)
            ewsAuthRealmEnable("Master");
        else
            ewsAuthRealmDisable("Master");
        memset(password, 0, sizeof password);
        return 0;
    }
    case mirlKeySSLCertificate: return identityChange();
    case mirlKeyVoraWebSSLState:
    case mirlKeySSLEncryptStrength:
    case mirlKeySSLProtocolType:
    case mirlKeySSLAllowLegacyReneg: return tlsChange();
    case mirlKeyVoraWebHTTPIdleTimeout: return 0;
    case mirlKeyTLSTrustedCACertificate: {
        uint32_t sync = 0;
        if (ewsGetU32(mirlKeyVoraWebSyncCert, &sync) < 0)
            EWS_ERR("tVoraWeb::qvNgDataGet(mirlKeyTLSTrustedCACertificate) failed");
        else if (sync == 1 && postCaCert() != 0)
            EWS_ERR("tVoraWeb::postCaCert failed");
        return 0;
    }
    case mirlKeyVoraWebSyncCert:
        if (postCaCert() != 0)
            EWS_ERR("tVoraWeb::postCaCert failed");
        return 0;
    case mirlKeycmStatus: {
        uint32_t status = 0;
        if (ewsGetU32(mirlKeycmStatus, &status) < 0) {
            EWS_ERR("tVoraWeb::qvNgDataGet(mirlKeycmStatus) failed");
        } else if (status == 2) {
            uint32_t zero = 0;
            if (qvNgDataSet(mirlKeycmStatus, QV_DATA_UINT32, &zero, 4) < 0)
                EWS_ERR("tVoraWeb::qvNgDataSet(mirlKeycmStatus) failed");
            sslReloadIdentity();
        }
        return 0;
    }
    case cKeyCertChangeState: {
        // Certificate management's change, answered: back to idle.
        uint32_t state = 0;
        if (ewsGetU32(cKeyCertChangeState, &state) >= 0 && state == 2) {
            uint32_t zero = 0;
            if (qvNgDataSet(cKeyCertChangeState, QV_DATA_UINT32, &zero, 4) < 0)
                EWS_ERR("tVoraWeb::qvNgDataSet(cKeyCertChangeState) failed");
        }
        return 0;
    }
    case mirlKeySyslogBridgeBusy: return 0; // a posted security event's wait: its connection reads it
    case mirlKeyVoraWebCtrl:
    case cKeyTcpAppIPPCtrl: return enableChange(key);
    case cKeySuDeviceExecutionMode:
    case cKeySuDebugExecMode: ewaBlockUrlsInArchive(); return 0;
    case cKeyVoraWebPepriperalPrivateWSStatus:
        if (value == 1)
            getUserRolePermissionFromPeriperal();
        return 0;
    case cKeyBpSessionTimeout: updateSessionValidity(value); return 0;
    default: EWS_ERR("check DM keys::Bad notification in webnm"); return 0;
    }
}

int tVoraWeb(int maxConnections, int buffers, int bufferSize, int httpPort)
{
    memset(&g_ews, 0, sizeof g_ews);
    // 1. locks
    g_ews.VoraWebTaskLock = semBCreate(0, 1);
    if (g_ews.VoraWebTaskLock == nullptr)
        fatal("voraweb task lock creation failed.");
    g_ews.EwsIppSem = semBCreate(0, 0);
    if (g_ews.EwsIppSem == nullptr)
        fatal("voraweb/ipp BSemaphore  creation failed.");
    ippSetClosingSemaphore(g_ews.EwsIppSem);
    // 2. host name, firewall services
    if (qvNetIPGetHostname(g_ews.local_host_name, 64) != 0)
        g_ews.local_host_name[0] = 0;
    g_ews.local_host_name[64] = 0;
    vorawebRegisterServicesWithIPSec();
    // 3. defaults and the connection table
    g_ews.MaxConnections = maxConnections > 0 ? (uint32_t)maxConnections : 16;
    uint32_t count = buffers != 0 ? (uint32_t)buffers : EWA_DEFAULT_BUFFERS;
    uint32_t size = bufferSize != 0 ? (uint32_t)bufferSize : EWA_DEFAULT_BUFFER_SIZE;
    g_ews.httpPort = httpPort != 0 ? httpPort : kHttpPort;
    g_ews.Handle = (EwaNetHandle_s **)qvOSMalloc(g_ews.MaxConnections * sizeof(EwaNetHandle_s *));
    if (g_ews.Handle == nullptr)
        fatal("Handle table allocation failed");
    memset(g_ews.Handle, 0, g_ews.MaxConnections * sizeof(EwaNetHandle_s *));
    // 4. buffer pool
    int pool = ewaNetBufferPoolInit(count, size);
    if (pool == 1)
        fatal("VoraWeb buffer descriptor allocation failed");
    if (pool == 2)
        fatal("VoraWeb buffer block table allocation failed");
    // 5. realm qualifier
    snprintf(g_ews.realm_qualifier, sizeof g_ews.realm_qualifier, "@%.63s", g_ews.local_host_name);
    // 6. where to listen
    uint32_t state = 0;
    if (ewsGetU32(mirlKeyTcpConfigTCPIPState, &state) < 0)
        EWS_ERR("Error qvNgDataGet(mirlKeyTcpConfigTCPIPState), errno=%d", errnoGet());
    g_ews.ewsOnLoopBack = state == 0 ? 1 : 0;
    // 7. HTTP
    int s = open_http_socket(g_ews.httpPort);
    g_ews.http_s = s < 0 ? 0 : s;
    // 8. wake-up pipe (one made by an earlier start of the task is opened again)
    g_ews.IPP_s = 0;
    pipeDevCreate(kWakeupPipe, (int)g_ews.MaxConnections, 1);
    g_ews.resume_wakeup_pend = open(kWakeupPipe, O_RDONLY, 0);
    if (g_ews.resume_wakeup_pend < 0) {
        EWS_ERR("voraweb wakeup pipe read open failed: %s", strerror(rtosErrnoToLinux(errnoGet())));
        fatal_trap();
    }
    g_ews.resume_wakeup_kick = open(kWakeupPipe, O_WRONLY, 0);
    if (g_ews.resume_wakeup_kick < 0) {
        EWS_ERR("voraweb wakeup pipe write open failed: %s", strerror(rtosErrnoToLinux(errnoGet())));
        fatal_trap();
    }
    // 9 to 11. bridge, runtime, archives
    InitializeIppPipes();
    ewsInit();
    int r = ewsDocumentInstallArchive(&ew_archive, ew_archive_data);
    if (r != 0) {
        EWS_ERR("ewsDocumentInstallArchive failed %d", r);
        fatal_trap();
    }
    if (ewsDocumentInstallArchive(&help_archive, help_archive_data) != 0 ||
        ewsDocumentInstallArchive(&websecurity_archive, websecurity_archive_data) != 0)
        fatal_trap();
    // 12, 13. sessions, access checks
    accountLockOutInit();
    uint32_t lastSeconds = nowSeconds();
    ewsUrlHookRegisterPosition(ewaURLHook, 1, nullptr);
    ewsFilePostRegister(ewsUploadReceiver);
    // 14, 15. realms
    char password[17];
    readAdminPassword(password, sizeof password);
    const char *realms[] = {"Master", "AirPrint Authentication", "Pellor Authentication"};
    for (int i = 0; i < 3; i++)
        if (ewsAuthRegister(realms[i], &kRealmParams) != 0) {
            if (i == 0)
                EWS_ERR("ewsAuthRegister failed");
            else
                EWS_ERR("ewsAuthRegister failed for %s", realms[i]);
        }
    if (password[0] == 0)
        ewsAuthRealmDisable("Master");
    memset(password, 0, sizeof password);
    // 16, 17. forwarding, notifications, roles
    setUpSecondaryServer();
    accountLockoutUrlHookInit();
    g_ews.webnm = 0;
    RegisterNotification();
    g_loopSettings.known = false;
    ssl_ctx = nullptr;
    getUserRolePermissionFromPeriperal();
    // 18 to 20.
    state = 0;
    if (ewsGetU32(mirlKeyTcpConfigTCPIPState, &state) == 0 && state != 0)
        setStarted();
    ewaBlockUrlsInArchive();
    sslStateHandler(mirlKeySSLCertificate, 0);
    // 21. both web and IPP off: the plain ports go to the printer
    uint32_t web = 1, ipp = 1;
    if (ewsGetU32(mirlKeyVoraWebCtrl, &web) < 0)
        EWS_ERR("Error qvNgDataGet(mirlKeyVoraWebCtrl), errno=%d", errnoGet());
    if (web == 0) {
        if (dmGetUint32(cKeyTcpAppIPPCtrl, &ipp, 0) < 0)
            EWS_ERR("Error dmGetUint32(cKeyTcpAppIPPCtrl), errno=%d", errnoGet());
        if (ipp == 0)
            disablePlainPorts();
    }
    // 22, 23. services of other subsystems, IPv6
    wseEwsFsRegister();
    xmlPwdInit();
    certSyncInit();
    PellorQdmInit();
    securityLogInit();
    vorawebConfigIPv6AppRegister(1);
    uint32_t httpLimit = 0;
    if (ewsGetU32(mirlKeyVoraWebHTTPIdleTimeout, &httpLimit) < 0)
        EWS_ERR("Error qvNgDataGet(mirlKeyVoraWebHTTPIdleTimeout), errno=%d", errnoGet());
    g_ews.running = 1;

    for (;;) {
        // 1, 2.
        if (g_ews.SlowShutdown && g_ews.ConnectionsActive == 0) {
            ewsShutdown();
            vorawebConfigIPv6AppRegister(0);
            g_ews.running = 0;
            return 0;
        }
        r = ewsRun();
        if (r != 0) {
            EWS_ERR("ewsRun: %d", r);
            fatal_trap();
        }
        // 3 to 7.
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        bool room = g_ews.ConnectionsActive < g_ews.MaxConnections;
        if (!g_ews.SlowShutdown && room)
            watch(g_ews.http_s, &reads);
        watch(g_ews.webnm, &reads);
        watch(g_ews.resume_wakeup_pend, &reads);
        bool bridge = isIPPPrint() != 0;
        if (bridge) {
            SelectOnIppPipes(&reads, &writes);
            if (room && !g_ews.SlowShutdown)
                watch(g_ews.IPP_s, &reads);
        }
        // The HTTPS state and the HTTP idle limit are announced on the notification channel:
        // read again after their notification (on every pass without a channel).
        if (!g_loopSettings.known || g_ews.webnm <= 0) {
            bool read = true;
            if (ewsGetU32(mirlKeyVoraWebSSLState, &g_loopSettings.sslState) < 0) {
                EWS_ERR("check connections::qvNgDataGet(mirlKeyVoraWebSSLState) failed");
                g_loopSettings.sslState = 0;
                read = false;
            }
            g_loopSettings.httpLimit = 0;
            if (qvNgDataMGet(mirlKeyVoraWebHTTPIdleTimeout, QV_DATA_UINT32, &g_loopSettings.httpLimit, 4, 0) < 0) {
                EWS_ERR("Error qvNgDataMGet(mirlKeyVoraWebHTTPIdleTimeout), errno=%d", errnoGet());
                g_loopSettings.httpLimit = 0;
                read = false;
            }
            g_loopSettings.known = read;
        }
        uint32_t sslState = g_loopSettings.sslState;
        if (sslState != 0 && room && !g_ews.SlowShutdown) {
            watch(g_ews.ssl_s, &reads);
            watch(g_ews.ssl_ws, &reads);
            watch(g_ews.ssl_signal_fd, &reads);
        }
        httpLimit = g_loopSettings.httpLimit;
        uint32_t tcpLimit = 60;
        if (qvNgDataMGet(mirlKeyTcpConfigIdleTimeout, QV_DATA_UINT32, &tcpLimit, 4, 0) < 0) {
            EWS_ERR("Error qvNgDataMGet(mirlKeyTcpConfigIdleTimeout), errno=%d", errnoGet());
            tcpLimit = 60;
        }
        // 8.
        bool timed = false, output = false;
        uint32_t wait = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
            EwaNetHandle_s *c = g_ews.Handle[i];
            if (c == nullptr)
                continue;
            uint32_t limit = ewsIdleLimit(c, httpLimit, tcpLimit);
            if (limit != 0) {
                // A stopped clock starts at the next accounting: wake for it within a second.
                uint32_t left = !c->idleClockRunning      ? (c->rxFlowControl ? wait : 1)
                                : c->idleSeconds >= limit ? 1
                                                          : limit - c->idleSeconds;
                if (left < wait)
                    wait = left;
                timed = timed || left != 0xFFFFFFFFu;
            }
            if (httpLimit != 0 && owesHead(c)) {
                uint32_t owed = c->headClock ? nowSeconds() - c->headSince : 0;
                uint32_t left = !c->headClock || owed >= httpLimit ? 1 : httpLimit - owed;
                if (left < wait)
                    wait = left;
                timed = true;
            }
            if (!(c->ippDataChannel && c->ippDataState == 2) && !c->rxFlowControl)
                watch(c->socket, &reads);
            if (c->txChain != nullptr) {
                watch(c->socket, &writes);
                output = true;
            }
            if (c->setFds != nullptr)
                c->setFds(c, &reads, &writes);
            if (c->notifySetup != nullptr)
                c->notifySetup(c, g_ews.webnm);
        }
        // 9, 10, 11.
        ewaSecondaryFdSet(&reads);
        ewaAccLockoutFdSet(&reads, &writes);
        struct timeval tv = {(time_t)wait, 0};
        // A request held for its source's login wait is resumed when the wait ends.
        uint32_t heldMs = ewsResumeHeldLogins(loginGuardNowMs());
        if (heldMs != 0xFFFFFFFFu && (!timed || heldMs < (uint64_t)wait * 1000u)) {
            tv = {(time_t)(heldMs / 1000u), (suseconds_t)(heldMs % 1000u * 1000u)};
            timed = true;
        }
        int n = qvSelect(kWidth, &reads, &writes, nullptr, timed ? &tv : nullptr);
        int selectErrno = n < 0 ? errnoGet() : 0;
        uint32_t now = nowSeconds();
        // 12.
        if (n > 0 && readable(g_ews.webnm, &reads)) {
            qvEvent_t event;
            if (qvNgEventRead(g_ews.webnm, &event) < 0) {
                EWS_ERR("Web - Error reading notification key");
            } else {
                if (event.key == mirlKeyVoraWebSSLState || event.key == mirlKeyVoraWebHTTPIdleTimeout)
                    g_loopSettings.known = false;
                g_ews.tNm[0] = event.key;
                g_ews.tNm[1] = event.value;
                g_ews.tNm[2] = event.index;
                g_ews.ret = vorawebNotificationHandler(event.key, event.value, event.index);
                if (g_ews.ret == 1)
                    continue;
            }
        }
        if (n < 0) {
            // 14.
            if (selectErrno != 60)
                EWS_ERR("VoraWeb: select() failed: %s", strerror(rtosErrnoToLinux(selectErrno)));
        } else {
            // 13.
            processSecondaryData(&reads);
            ewaAccLockoutFdCheck(&reads, &writes);
            // 15.
            if (readable(g_ews.resume_wakeup_pend, &reads)) {
                char byte;
                read(g_ews.resume_wakeup_pend, &byte, 1);
            }
            // 16.
            if (bridge) {
                CheckIppPipes(&reads, &writes);
                if (readable(g_ews.IPP_s, &reads) && g_ews.ConnectionsActive < g_ews.MaxConnections) {
                    EwaNetHandle_s *c = ewaNewConnection(g_ews.IPP_s);
                    if (c != nullptr) {
                        c->NetHandleType = EWA_KIND_IPP;
                        c->requestState[1] = c->requestState[2] = 0;
                    }
                }
            }
            // 17.
            for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
                EwaNetHandle_s *c = g_ews.Handle[i];
                if (c != nullptr && c->checkFds != nullptr)
                    c->checkFds(c, &reads, &writes);
                c = g_ews.Handle[i];
                if (c != nullptr && c->notify != nullptr)
                    c->notify(c, g_ews.webnm, g_ews.tNm[0], g_ews.tNm[1], g_ews.tNm[2]);
            }
            // 18.
            if (g_ews.ConnectionsActive < g_ews.MaxConnections && readable(g_ews.http_s, &reads)) {
                EwaNetHandle_s *c = ewaNewConnection(g_ews.http_s);
                if (c != nullptr) {
                    c->NetHandleType = EWA_KIND_HTTP;
                    c->requestState[1] = c->requestState[2] = 0;
                    FD_CLR(c->socket, &reads);
                }
            }
            // 19.
            sslState = 0;
            if (ewsGetU32(mirlKeyVoraWebSSLState, &sslState) < 0)
                EWS_ERR("connection check::qvNgDataGet(mirlKeyVoraWebSSLState) failed");
            if (sslState != 0 && g_ews.ConnectionsActive < g_ews.MaxConnections) {
                struct Https {
                    int fd;
                    uint16_t kind;
                } https[] = {{g_ews.ssl_s, EWA_KIND_HTTPS}, {g_ews.ssl_ws, EWA_KIND_WS_HTTPS}};
                for (const Https &h : https) {
                    if (g_ews.ConnectionsActive >= g_ews.MaxConnections || !readable(h.fd, &reads))
                        continue;
                    EwaNetHandle_s *c = ewaSSLNewConnection(h.fd);
                    if (c != nullptr) {
                        c->NetHandleType = h.kind;
                        c->requestState[1] = c->requestState[2] = 0;
                        FD_CLR(c->socket, &reads);
                    }
                }
                if (g_ews.ConnectionsActive < g_ews.MaxConnections && readable(g_ews.ssl_signal_fd, &reads) &&
                    QueryAllowPassthroughWebServices() != 0) {
                    sslCloseServer(g_ews.ssl_ws);
                    g_ews.ssl_ws = 0;
                }
            }
            // 20.
            for (uint32_t i = 0; i < g_ews.MaxConnections; i++) {
                EwaNetHandle_s *c = g_ews.Handle[i];
                if (c == nullptr || !readable(c->socket, &reads))
                    continue;
                if (c->context != nullptr && c->upgradeState == 1) {
                    if (sslConnectionInit(c) == 0) {
                        ewsNetHTTPAbort(c->context);
                    } else {
                        c->idleClockRunning = 0;
                        c->idleSeconds = 0;
                        ewsResume(c->context, 1);
                        c->upgradeState = 2;
                    }
                    continue;
                }
                if (!c->tlsActive)
                    receivePlain(c, i);
                else
                    receiveTls(c, i);
            }
            // 21.
            if (output)
                transmitAll(&writes);
        }
        // 22.
        uint32_t elapsed = now - lastSeconds;
        lastSeconds = now;
        if (elapsed != 0)
            idleAccounting(now, elapsed, httpLimit, tcpLimit);
    }
}

} // extern "C"
