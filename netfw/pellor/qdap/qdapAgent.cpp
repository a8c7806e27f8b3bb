// The agent's task "mirlQdapAgent": its start entries, the select loop over the change
// notifications, the retry timer, the PML timer and the connection, the events, the
// preconditions and the return to the ready state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys43.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "ewsLang.h"
#include "iosLib.h"
#include "ipv6Info.h"
#include "pellorLib.h"
#include "pmlAccess.h"
#include "qdapInternal.h"
#include "qvApi.h"
#include "securityLib.h"
#include "tcpSyslog.h"
#include "vslTaskLib.h"

QdapAgentState g_qdap = {};
const LmSource kQdapLog = QDAP_LOG_SOURCE("qdapAgent");

namespace {

constexpr int kPmlAttempts = 7;
constexpr uint32_t kPmlTimeoutUs = 15u * 1000000u;
constexpr int kIPv6Entries = 7;

const uint32_t kWatched[] = {
    mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigIP,    mirlKeyTcpConfigIPv6Addrs,
    mirlKeyInterfaceState,      cKeyBpState,           cKeyQvDapAnnounceState,
    cKeyQvDapManualServer,      mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate,
    mirlKeySSLEncryptStrength,  mirlKeyFipsMode,
};

// Cancels a timer and drops an expiry not yet read (the drain reads only what is there).
void stopTimer(int timer)
{
    if (timer < 0)
        return;
    qvNgTimerCancel(timer);
    int waiting = 0;
    if (qvIoctl(timer, RTOS_FIONREAD, (int)(intptr_t)&waiting) == 0 && waiting > 0)
        qvNgTimerClear(timer);
}

void armTimer(int timer, uint32_t ms)
{
    struct timeval t = {(time_t)(ms / 1000), (suseconds_t)((ms % 1000) * 1000)};
    stopTimer(timer);
    qvNgTimerSet(timer, &t);
}

void stopPmlTimer()
{
    stopTimer(g_qdap.pmlTimer);
    g_qdap.pmlRetries = 0;
}

bool announcing() { return dmGetUint32Or(cKeyQvDapAnnounceState, 1, 0) != 0; }

// A string of the printer's PML without its two-byte symbol-set prefix; false when it is
// missing or not longer than the prefix.
bool pmlString(uint32_t last, char *out, int size)
{
    const uint32_t oid[4] = {1, 1, 3, last};
    uint8_t value[64];
    memset(out, 0, (size_t)size);
    int n = pmlAccessGet(oid, 4, 16, value, size, kPmlTimeoutUs, 0);
    if (n < 3)
        return false;
    memcpy(out, value + 2, (size_t)(n - 2) < (size_t)size - 1 ? (size_t)(n - 2) : (size_t)size - 1);
    return true;
}

bool printerAnswers()
{
    if (!isSecondaryServer())
        return false;
    uint32_t ready = 0;
    if (dmGetUint32(cKeyBpPeriphIdentified, &ready, 0) < 0 || ready == 0)
        return false;
    uint32_t oid[64] = {1, 1};
    int count = 2, type = 0;
    static uint8_t value[1500];
    // Each PML read waits at most its 15 s so that the task's channel and timers stay served.
    return pmlAccessNext(oid, &count, &type, value, sizeof value, kPmlTimeoutUs, 0) >= 0 && type != 0;
}

QdapEvent eventOfChange(const qvEvent_t &e, bool *none)
{
    *none = false;
    // The value as it stands now (a change record need not carry it).
    uint32_t value = e.value;
    if (e.key == mirlKeyTcpConfigTCPIPState || e.key == mirlKeyInterfaceState || e.key == cKeyBpState ||
        e.key == cKeyQvDapAnnounceState)
        value = dmGetUint32Or(e.key, e.value, 0);
    switch (e.key) {
    case mirlKeyTcpConfigTCPIPState:
        if (value == 1)
            return QdapEvent::Start;
        if (value == 2)
            return QdapEvent::Stop;
        break;
    case mirlKeyTcpConfigIP:
        if (dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0) != 0)
            return QdapEvent::Start;
        break;
    case mirlKeyTcpConfigIPv6Addrs: {
        QdapAddrRecord connected = {};
        qvIPv6AddrInfo_t entry;
        char text[QDAP_ADDR_TEXT];
        if (dmGetStruct(cKeyQdapAgentConnectedIP, &connected, sizeof connected, 0) >= 0 && connected.text[0] != 0 &&
            connected.value < QDAP_ADDR_MAX &&
            dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &entry, sizeof entry, connected.value) >= 0 &&
            qvBSDInet_ntop(RTOS_AF_INET6, entry.addr.addr, text, sizeof text) != nullptr &&
            strncmp(text, connected.text, sizeof connected.text) == 0)
            return QdapEvent::Start;
        break;
    }
    case mirlKeyInterfaceState: return value == 3 ? QdapEvent::Start : QdapEvent::Stop;
    case cKeyBpState:
        if (value == 1)
            return QdapEvent::Stop;
        if (value == 4)
            return QdapEvent::Start;
        break;
    case cKeyQvDapAnnounceState:
        if (value == 0) {
            qdapAgentSetStatus(QdapStatus::Disabled, "");
            return QdapEvent::Stop;
        }
        return QdapEvent::Start;
    case cKeyQvDapManualServer: return QdapEvent::Start;
    case mirlKeySSLCertificate:
    case mirlKeyTLSTrustedCACertificate: g_qdap.certChanged = true; break;
    case mirlKeySSLEncryptStrength: g_qdap.cipherChanged = true; break;
    case mirlKeyFipsMode:
        g_qdap.settingsChanged = true;
        qdapAgentUnInitSSL();
        break;
    default: break;
    }
    *none = true;
    return QdapEvent::Stop;
}

void handleEvent(QdapEvent event)
{
    if (g_qdap.mainState == 0) {
        if (event == QdapEvent::Start) {
            if (qdapAgentCanStepToAssessment()) {
                g_qdap.mainState = 1;
                qdapAgentHandleAssessment(QdapEvent::Start);
            }
        } else {
            qdapAgentResetToReadyState();
        }
        return;
    }
    if (event == QdapEvent::Stop)
        qdapAgentResetToReadyState();
    else
        qdapAgentHandleAssessment(event);
}

void qdapAgentCloseResources()
{
    if (g_qdap.channel >= 0) {
        for (uint32_t key : kWatched)
            qvNgEventUnregister(g_qdap.channel, key);
        qvNgEventClose(g_qdap.channel);
        g_qdap.channel = -1;
    }
    if (g_qdap.retryTimer >= 0)
        qvNgTimerClose(g_qdap.retryTimer);
    if (g_qdap.pmlTimer >= 0)
        qvNgTimerClose(g_qdap.pmlTimer);
    g_qdap.retryTimer = g_qdap.pmlTimer = -1;
    g_qdap.certChanged = g_qdap.settingsChanged = true;
    qdapAgentUnInitSSL();
    free(g_qdap.send);
    free(g_qdap.response);
    free(g_qdap.text);
    g_qdap.send = g_qdap.response = nullptr;
    g_qdap.text = nullptr;
    memset(g_qdap.addresses, 0, sizeof g_qdap.addresses);
    g_qdap.addressCount = 0;
}

// What the pending TLS operation of the sub-state waits for.
QdapIo pendingIo()
{
    switch (g_qdap.subState) {
    case QDAP_SUB_TLS_WAIT: return g_qdap.tls.connectState;
    case QDAP_SUB_WRITE_WAIT: return g_qdap.tls.writeState;
    case QDAP_SUB_READ_WAIT: return g_qdap.tls.readState;
    default: return QdapIo::NotStarted;
    }
}

int qdapAgentMain(int, int, int, int, int, int, int, int, int, int)
{
    g_qdap.sock = g_qdap.retryTimer = g_qdap.pmlTimer = -1;
    g_qdap.channel = qvNgEventOpen();
    if (g_qdap.channel < 0) {
        qdapAgentCloseResources();
        return -1;
    }
    for (uint32_t key : kWatched)
        qvNgEventRegister(g_qdap.channel, key);
    g_qdap.retryTimer = qvNgTimerOpen();
    g_qdap.pmlTimer = qvNgTimerOpen();
    if (g_qdap.retryTimer < 0 || g_qdap.pmlTimer < 0) {
        qdapAgentCloseResources();
        return -1;
    }
    // The stack, the link and the printer may be up before the watches: then no change would
    // come to start the first announcement.
    if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 1 && dmGetUint32Or(cKeyBpState, 0, 0) == 4 &&
        dmGetUint32Or(mirlKeyInterfaceState, 0, 0) == 3)
        handleEvent(QdapEvent::Start);
    for (;;) {
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_SET(g_qdap.channel, &reads);
        FD_SET(g_qdap.retryTimer, &reads);
        FD_SET(g_qdap.pmlTimer, &reads);
        int width = g_qdap.channel > g_qdap.retryTimer ? g_qdap.channel : g_qdap.retryTimer;
        width = width > g_qdap.pmlTimer ? width : g_qdap.pmlTimer;
        int sock = g_qdap.sock;
        if (sock >= 0) {
            QdapIo io = pendingIo();
            if (g_qdap.subState == QDAP_SUB_TCP_WAIT || io == QdapIo::WantWrite)
                FD_SET(sock, &writes);
            if (io == QdapIo::WantRead)
                FD_SET(sock, &reads);
            width = width > sock ? width : sock;
        }
        if (qvSelect(width + 1, &reads, &writes, nullptr, nullptr) < 0)
            break;
        if (FD_ISSET(g_qdap.channel, &reads)) {
            qvEvent_t e;
            if (qvNgEventRead(g_qdap.channel, &e) <= 0)
                break;
            bool none = false;
            QdapEvent ev = eventOfChange(e, &none);
            if (!none)
                handleEvent(ev);
        }
        if (sock >= 0 && sock == g_qdap.sock && (FD_ISSET(sock, &reads) || FD_ISSET(sock, &writes))) {
            stopTimer(g_qdap.retryTimer);
            handleEvent(QdapEvent::Socket);
        }
        if (FD_ISSET(g_qdap.retryTimer, &reads)) {
            qvNgTimerClear(g_qdap.retryTimer);
            handleEvent(QdapEvent::Retry);
        }
        if (FD_ISSET(g_qdap.pmlTimer, &reads)) {
            qvNgTimerClear(g_qdap.pmlTimer);
            handleEvent(QdapEvent::Start);
        }
    }
    qdapAgentCloseResources();
    return 0;
}

} // namespace

void qdapAgentCloseSocket(void)
{
    if (g_qdap.sock >= 0) {
        qvBSDClose(g_qdap.sock);
        g_qdap.sock = -1;
    }
}

QdapStatus qdapAgentFailureStatus(void)
{
    return dmGetUint32Or(cKeyQvDapRequireTrustedAuth, 0, 0) == 1 ? QdapStatus::FailedTrusted : QdapStatus::Failed;
}

void qdapAgentSetStatus(QdapStatus status, const char *address)
{
    QdapAddrRecord r = {};
    snprintf(r.text, sizeof r.text, "%.45s", address != nullptr ? address : "");
    r.value = (uint32_t)status;
    dmSetStruct(cKeyQdapAgentCurrentStatus, &r, sizeof r, 0);
}

void qdapAgentLog(int code, const char *format)
{
    if (g_qdap.text == nullptr)
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(g_qdap.text, 256, format, g_qdap.current, QDAP_SERVER_PORT);
#pragma GCC diagnostic pop
    tcpSyslogFormatC(0, code, g_qdap.text, nullptr, nullptr, nullptr);
}

void qdapAgentSetRetryTimerInterval(int code)
{
    uint32_t ms = 0;
    switch (code) {
    case 1: ms = 1000; break;
    case 2:
    case 5: ms = 30000; break;
    case 3:
    case 6:
        srand((unsigned)time(nullptr));
        ms = 5000 + (uint32_t)(rand() % 500);
        break;
    case 8:
    case 11: ms = 120000; break;
    case 9:
    case 12: ms = 300000; break;
    default: return;
    }
    armTimer(g_qdap.retryTimer, ms);
}

bool qdapAgentCanStepToAssessment(void)
{
    bool enabled = announcing();
    if (enabled && dmGetUint32Or(cKeyQvDapRequireTrustedAuth, 0, 0) == 1 &&
        secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, 21251) != 1) {
        qdapAgentSetStatus(QdapStatus::NoCaCertificate, "");
        return false;
    }
    // The card's IPv4 address; an unset one leaves the text empty.
    uint32_t ip = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    char text[QDAP_ADDR_TEXT] = "";
    if (ip != 0)
        qvBSDInet_ntop(RTOS_AF_INET, &ip, text, sizeof text);
    qdapAgentSetStatus(QdapStatus::Checking, qdapAgentValidAddressText(text) ? text : "");
    if (!enabled) {
        qdapAgentSetStatus(QdapStatus::Disabled, "");
        return false;
    }
    if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) != 1 || dmGetUint32Or(cKeyBpState, 0, 0) != 4 ||
        dmGetUint32Or(mirlKeyInterfaceState, 0, 0) != 3) {
        qdapAgentSetStatus(qdapAgentFailureStatus(), "");
        return false;
    }
    if (printerAnswers()) {
        stopPmlTimer();
        return true;
    }
    if (g_qdap.pmlRetries < kPmlAttempts) {
        // At once, then 15, 30, ... 90 s later.
        armTimer(g_qdap.pmlTimer, g_qdap.pmlRetries == 0 ? 1 : 15000u * (uint32_t)g_qdap.pmlRetries);
        g_qdap.pmlRetries++;
        return false;
    }
    qdapAgentSetStatus(qdapAgentFailureStatus(), "");
    stopPmlTimer();
    return false;
}

void qdapAgentResetToReadyState(void)
{
    stopTimer(g_qdap.retryTimer);
    stopPmlTimer();
    qdapAgentUnInitSSL();
    QdapAddrRecord r = {};
    if (dmGetStruct(cKeyQdapAgentCurrentStatus, &r, sizeof r, 0) >= 0 &&
        (r.value == (uint32_t)QdapStatus::InProgress || r.value == (uint32_t)QdapStatus::Checking)) {
        r.value = (uint32_t)qdapAgentFailureStatus();
        dmSetStruct(cKeyQdapAgentCurrentStatus, &r, sizeof r, 0);
    }
    g_qdap.subState = QDAP_SUB_IDLE;
    g_qdap.mainState = 0;
}

bool qdapAgentPrepareRequest(void)
{
    char product[64], serial[32], host[33], password[17], local[QDAP_ADDR_TEXT] = "";
    uint8_t mac[32] = {};
    struct rtos_sockaddr_storage a;
    int length = (int)sizeof a;
    memset(&a, 0, sizeof a);
    bool ok = pmlString(2, product, sizeof product) && product[0] != 0 && pmlString(3, serial, sizeof serial) &&
              dmGetStruct(mirlKeyInterfaceDefaultMacAddress, mac, sizeof mac, 0) >= 0 &&
              qvBSDGetsockname(g_qdap.sock, (struct sockaddr *)&a, &length) == 0;
    if (ok) {
        const void *address = a.ss_family == RTOS_AF_INET6 ? (const void *)&((struct rtos_sockaddr_in6 *)&a)->sin6_addr
                                                           : (const void *)&((struct rtos_sockaddr_in *)&a)->sin_addr;
        ok = qvBSDInet_ntop(a.ss_family, address, local, sizeof local) != nullptr;
    }
    bool sendDigest = g_qdap.verified;
    if (ok && sendDigest)
        ok = dmGetString(mirlKeyTcpConfigPasswdAdmin, password, sizeof password, 0) >= 0;
    bool haveHost = dmGetStringOr(mirlKeyTcpConfigSysName, host, sizeof host, "", 0) == 0 && host[0] != 0;
    int n = -1;
    if (ok) {
        QdapDeviceInfo info = {};
        info.product = product;
        memcpy(info.mac, mac + 4, 6);
        info.localAddress = local;
        info.serial = serial;
        info.hostName = haveHost ? host : nullptr;
        info.password = sendDigest ? password : nullptr;
        info.sendDigest = sendDigest;
        n = qdapAgentBuildRequest(&info, g_qdap.send, QDAP_REQUEST_MAX);
    }
    memset(password, 0, sizeof password);
    g_qdap.sendLength = n > 0 ? n : 0;
    g_qdap.tls.writeOffset = 0;
    g_qdap.tls.toWrite = g_qdap.sendLength;
    return n > 0;
}

void qdapAgentUpdateConnectedIPv6Addr(void)
{
    struct rtos_sockaddr_storage a;
    int length = (int)sizeof a;
    memset(&a, 0, sizeof a);
    if (qvBSDGetsockname(g_qdap.sock, (struct sockaddr *)&a, &length) != 0 || a.ss_family != RTOS_AF_INET6)
        return;
    char local[QDAP_ADDR_TEXT];
    if (qvBSDInet_ntop(RTOS_AF_INET6, &((struct rtos_sockaddr_in6 *)&a)->sin6_addr, local, sizeof local) == nullptr)
        return;
    for (int k = 0; k < kIPv6Entries; k++) {
        qvIPv6AddrInfo_t entry;
        char text[QDAP_ADDR_TEXT];
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &entry, sizeof entry, (uint32_t)k) < 0 ||
            qvBSDInet_ntop(RTOS_AF_INET6, entry.addr.addr, text, sizeof text) == nullptr || strcmp(text, local) != 0)
            continue;
        QdapAddrRecord r = {};
        snprintf(r.text, sizeof r.text, "%s", local);
        r.value = (uint32_t)k;
        dmSetStruct(cKeyQdapAgentConnectedIP, &r, sizeof r, 0);
        return;
    }
}

int qdapAgentAppInit(void)
{
    lmcRegister(LM_MODULE_QDAP, "QDAP Agent", nullptr, 0);
    return 0;
}

int qdapAgentAppActv(void)
{
    if (g_qdap.send == nullptr)
        g_qdap.send = (uint8_t *)calloc(1, QDAP_REQUEST_MAX);
    if (g_qdap.response == nullptr)
        g_qdap.response = (uint8_t *)calloc(1, QDAP_RESPONSE_SIZE);
    if (g_qdap.text == nullptr)
        g_qdap.text = (char *)calloc(1, 256);
    if (g_qdap.send == nullptr || g_qdap.response == nullptr || g_qdap.text == nullptr)
        return -1;
    return taskSpawn("mirlQdapAgent", 70, 0, 16384, qdapAgentMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

extern "C" int vantor_qdapAgentAppInit(void)
{
    int r = qdapAgentCreateDmKeys();
    if (r != 0)
        return r;
    return qdapAgentAppInit();
}

extern "C" int vantor_qdapAgentAppActv(void) { return qdapAgentAppActv(); }
