// One announcement: the choice of the server's address, the non-blocking TCP connect, the TLS
// handshake, the request and the answer, resumed from the task's select loop.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys63.h"
#include "dmLib.h"
#include "iosLib.h"
#include "qdapInternal.h"
#include "qvApi.h"
#include "sockLib.h"

#ifndef QDAP_SERVER_NAME
#error "QDAP_SERVER_NAME names the management server"
#endif

namespace {

constexpr int kAttempts = 4;

void countFailure() { g_qdap.retryCount++; }

// A stream socket of the family, non-blocking (a blocking one when that cannot be set).
int createSocket(int family)
{
    int s = qvBSDSocket(family, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    if (qvIoctl(s, RTOS_FIONBIO, 1) != 0) {
        qvBSDClose(s);
        s = qvBSDSocket(family, RTOS_SOCK_STREAM, 0);
    }
    return s;
}

void tlsConnect();

// Connect to the current address (or see how the pending connect ended).
void qdapAgentConnectToServer()
{
    struct rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    int length = (int)sizeof a;
    if (inet_verify_addr(g_qdap.current, &a, &length, nullptr) != 1) {
        qdapAgentLog(39, "TCP connect to server %s port %d failed");
        qdapAgentSetRetryTimerInterval(3);
        g_qdap.subState = QDAP_SUB_READY;
        countFailure();
        return;
    }
    if (a.ss_family == RTOS_AF_INET)
        ((struct rtos_sockaddr_in *)&a)->sin_port = htons(QDAP_SERVER_PORT);
    else
        ((struct rtos_sockaddr_in6 *)&a)->sin6_port = htons(QDAP_SERVER_PORT);
    if (g_qdap.sock < 0)
        g_qdap.sock = createSocket(a.ss_family);
    int r = g_qdap.sock < 0 ? -1 : qvBSDConnect(g_qdap.sock, (const struct sockaddr *)&a, length);
    int e = r == 0 ? 0 : errnoGet();
    if (g_qdap.sock >= 0 && (r == 0 || e == RTOS_EISCONN || e == RTOS_EINTR)) {
        qdapAgentLog(41, "TCP connect to server %s port %d successful");
        g_qdap.subState = QDAP_SUB_TCP_DONE;
        tlsConnect();
        return;
    }
    if (g_qdap.sock >= 0 && (e == RTOS_EINPROGRESS || e == RTOS_EALREADY)) {
        qdapAgentSetRetryTimerInterval(2);
        g_qdap.subState = QDAP_SUB_TCP_WAIT;
        return;
    }
    qdapAgentLog(39, "TCP connect to server %s port %d failed");
    qdapAgentSetRetryTimerInterval(3);
    g_qdap.subState = QDAP_SUB_READY;
    qdapAgentCloseSocket();
    countFailure();
}

void readAnswer()
{
    QdapIo r = qdapAgentTlsRead();
    if (r == QdapIo::Done) {
        g_qdap.inProgress = false;
        qdapAgentLog(39, "Read response from server %s port %d successful");
        g_qdap.succeeded = qdapAgentCheckResponse(g_qdap.response, QDAP_RESPONSE_SIZE) == 1;
        if (g_qdap.succeeded)
            qdapAgentUpdateConnectedIPv6Addr();
        return;
    }
    if (r == QdapIo::WantRead || r == QdapIo::WantWrite) {
        qdapAgentSetRetryTimerInterval(11);
        g_qdap.subState = QDAP_SUB_READ_WAIT;
        return;
    }
    qdapAgentLog(39, "Read response from server %s port %d failed");
    g_qdap.subState = QDAP_SUB_READY;
    countFailure();
    qdapAgentSetRetryTimerInterval(g_qdap.retryCount < kAttempts ? 12 : 1);
    qdapAgentFlushSSLSession();
}

void startRead()
{
    memset(g_qdap.response, 0, QDAP_RESPONSE_SIZE);
    g_qdap.tls.readOffset = 0;
    g_qdap.tls.toRead = QDAP_RESPONSE_SIZE;
    readAnswer();
}

void writeRequest(bool first)
{
    if (first && !qdapAgentPrepareRequest()) {
        qdapAgentLog(39, "Write assessment data to server %s port %d failed");
        g_qdap.subState = QDAP_SUB_READY;
        countFailure();
        qdapAgentSetRetryTimerInterval(g_qdap.retryCount < kAttempts ? 9 : 1);
        qdapAgentFlushSSLSession();
        return;
    }
    QdapIo r = qdapAgentTlsWrite();
    if (r == QdapIo::Done) {
        qdapAgentLog(39, "Write assessment data to server %s port %d successful");
        g_qdap.subState = QDAP_SUB_WRITTEN;
        startRead();
        return;
    }
    if (r == QdapIo::WantRead || r == QdapIo::WantWrite) {
        qdapAgentSetRetryTimerInterval(8);
        g_qdap.subState = QDAP_SUB_WRITE_WAIT;
        return;
    }
    qdapAgentLog(39, "Write assessment data to server %s port %d failed");
    g_qdap.subState = QDAP_SUB_READY;
    countFailure();
    qdapAgentSetRetryTimerInterval(g_qdap.retryCount < kAttempts ? 9 : 1);
    qdapAgentFlushSSLSession();
}

void tlsConnect()
{
    QdapIo r = qdapAgentTlsHandshake();
    if (r == QdapIo::Done) {
        qdapAgentLog(39, "SSL Connect to server %s port %d successful");
        g_qdap.subState = QDAP_SUB_TLS_DONE;
        writeRequest(true);
        return;
    }
    if (r == QdapIo::WantRead || r == QdapIo::WantWrite) {
        qdapAgentSetRetryTimerInterval(5);
        g_qdap.subState = QDAP_SUB_TLS_WAIT;
        return;
    }
    qdapAgentLog(39, "SSL connect to server %s port %d failed");
    qdapAgentSetRetryTimerInterval(6);
    g_qdap.subState = QDAP_SUB_READY;
    qdapAgentFlushSSLSession();
    // A refused handshake is not tried again on this address.
    g_qdap.retryCount = kAttempts;
}

void resetAttempts()
{
    g_qdap.tryingManual = true;
    g_qdap.retryCount = 0;
    g_qdap.inProgress = false;
    g_qdap.succeeded = false;
    g_qdap.dnsResolved = false;
    static const QdapAddrRecord kZero = {};
    dmSetStruct(cKeyQdapAgentConnectedIP, &kZero, sizeof kZero, 0);
    memset(g_qdap.addresses, 0, sizeof g_qdap.addresses);
    g_qdap.addressCount = g_qdap.addressIndex = 0;
    qdapAgentFlushSSLSession();
    g_qdap.subState = QDAP_SUB_READY;
}

bool resolve()
{
    struct rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = inet_preferred_family() == RTOS_AF_INET ? RTOS_AF_INET : RTOS_AF_UNSPEC;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    struct rtos_addrinfo *list = nullptr;
    char service[8];
    snprintf(service, sizeof service, "%d", QDAP_SERVER_PORT);
    g_qdap.dnsResolved = true;
    if (qvBSDGetaddrinfo(QDAP_SERVER_NAME, service, &hints, &list) != 0 || list == nullptr)
        return false;
    g_qdap.addressCount = qdapAgentKeepAddresses(list, g_qdap.addresses, QDAP_ADDR_MAX);
    g_qdap.addressIndex = 0;
    qvBSDFreeaddrinfo(list);
    return g_qdap.addressCount > 0;
}

// The address to try: the manual one, then the resolved ones in turn. False when none is left.
bool chooseAddress()
{
    if (g_qdap.tryingManual) {
        char manual[QDAP_ADDR_TEXT];
        dmGetStringOr(cKeyQvDapManualServer, manual, sizeof manual, "", 0);
        if (manual[0] != 0 && g_qdap.retryCount < kAttempts) {
            snprintf(g_qdap.current, sizeof g_qdap.current, "%s", manual);
            snprintf(g_qdap.verifyName, sizeof g_qdap.verifyName, "%s", manual);
            g_qdap.inProgress = true;
            return true;
        }
        g_qdap.tryingManual = false;
        g_qdap.retryCount = 0;
        g_qdap.inProgress = false;
        g_qdap.subState = QDAP_SUB_READY;
    }
    if (!g_qdap.dnsResolved && !resolve()) {
        g_qdap.inProgress = false;
        return false;
    }
    if (g_qdap.retryCount >= kAttempts) {
        g_qdap.addressIndex++;
        g_qdap.retryCount = 0;
        g_qdap.subState = QDAP_SUB_READY;
    }
    if (g_qdap.addressIndex >= g_qdap.addressCount) {
        g_qdap.inProgress = false;
        return false;
    }
    snprintf(g_qdap.current, sizeof g_qdap.current, "%s", g_qdap.addresses[g_qdap.addressIndex]);
    snprintf(g_qdap.verifyName, sizeof g_qdap.verifyName, "%s", QDAP_SERVER_NAME);
    g_qdap.inProgress = true;
    return true;
}

void finish()
{
    bool ok = g_qdap.succeeded;
    // The next announcement builds its TLS context anew; the connection and the context are
    // gone, and the outcome logged, before it shows.
    g_qdap.certChanged = true;
    qdapAgentUnInitSSL();
    if (ok)
        qdapAgentLog(39, "Device assessment with configuration server success");
    else
        qdapAgentLog(41, "Device assessment with configuration server failed");
    qdapAgentSetStatus(ok ? QdapStatus::Succeeded : qdapAgentFailureStatus(), g_qdap.current);
    qdapAgentResetToReadyState();
}

} // namespace

void qdapAgentHandleAssessment(QdapEvent event)
{
    qdapAgentSetStatus(QdapStatus::InProgress, "");
    if (event == QdapEvent::Start)
        resetAttempts();
    if (!chooseAddress()) {
        finish();
        return;
    }
    if (g_qdap.retryCount >= kAttempts)
        return;
    int sub = g_qdap.subState;
    if (((event == QdapEvent::Start || event == QdapEvent::Retry) && sub == QDAP_SUB_READY) ||
        (event == QdapEvent::Socket && sub == QDAP_SUB_TCP_WAIT)) {
        qdapAgentConnectToServer();
    } else if (event == QdapEvent::Retry && (sub == QDAP_SUB_TCP_WAIT || sub == QDAP_SUB_TLS_WAIT ||
                                             sub == QDAP_SUB_WRITE_WAIT || sub == QDAP_SUB_READ_WAIT)) {
        static const struct {
            int sub;
            const char *text;
            int code;
        } kTimedOut[] = {
            {QDAP_SUB_TCP_WAIT, "TCP connect to server %s port %d failed", 3},
            {QDAP_SUB_TLS_WAIT, "SSL connect to server %s port %d failed", 6},
            {QDAP_SUB_WRITE_WAIT, "Write assessment data to server %s port %d failed", 9},
            {QDAP_SUB_READ_WAIT, "Read response from server %s port %d failed", 12},
        };
        for (const auto &t : kTimedOut)
            if (t.sub == sub) {
                qdapAgentLog(39, t.text);
                qdapAgentSetRetryTimerInterval(t.code);
            }
        g_qdap.subState = QDAP_SUB_READY;
        qdapAgentFlushSSLSession();
        countFailure();
    } else if (event == QdapEvent::Socket && sub == QDAP_SUB_TLS_WAIT) {
        tlsConnect();
    } else if (event == QdapEvent::Socket && sub == QDAP_SUB_WRITE_WAIT) {
        writeRequest(false);
    } else if (event == QdapEvent::Socket && sub == QDAP_SUB_READ_WAIT) {
        readAnswer();
    }
    if (!g_qdap.inProgress)
        finish();
}
