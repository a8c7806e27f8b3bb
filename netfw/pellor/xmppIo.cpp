// The XMPP client's socket helpers and the send and receive primitives of its server
// connection, plain or through TLS.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "iosLib.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "sockLib.h"
#include "xmppInternal.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("vantor_xmpp");
constexpr int kSendBuffer = 64240;
constexpr int kReceiveSeconds = 10;

void logLine(int line, const char *text) { lmcReport(&kLog, LM_LEVEL_ERROR, line, "%s", text); }

// Sets the options of a new socket: option 1 and the send buffer. 0, -1 for option 1 (try the
// next address), -2 for the send buffer (stop).
int setOptions(int s)
{
    int one = 1;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_DEBUG, &one, sizeof one) < 0 &&
        qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one) < 0)
        return -1;
    int size = kSendBuffer;
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) < 0)
        return -2;
    return 0;
}

// 1 when s is readable within seconds, 0 when not, -1 on failure.
int waitReadable(int s, int seconds)
{
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(s, &reads);
    struct timeval t = {seconds, 0};
    int r = qvSelect(s + 1, &reads, nullptr, nullptr, &t);
    return r > 0 ? 1 : r;
}

} // namespace

int IO_CreateConnectionSocket(const char *hostName, const char *address, uint16_t port)
{
    if (port == 0) {
        logLine(__LINE__, "vantor_xmpp : No port is passed");
        return -1;
    }
    if (hostName != nullptr) {
        char service[8];
        snprintf(service, sizeof service, "%u", (unsigned)port);
        struct rtos_addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = RTOS_AF_INET;
        hints.ai_socktype = RTOS_SOCK_STREAM;
        struct rtos_addrinfo *list = nullptr;
        if (qvBSDGetaddrinfo(hostName, service, &hints, &list) != 0 || list == nullptr) {
            logLine(__LINE__, "vantor_xmpp : connect socket creation failed");
            return -1;
        }
        int connected = -1;
        for (struct rtos_addrinfo *a = list; a != nullptr && connected < 0; a = a->ai_next) {
            int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
            if (s < 0)
                continue;
            int o = setOptions(s);
            if (o == -1) {
                logLine(__LINE__, "vantor_xmpp : xmpp failed in setting sockopt");
                qvBSDClose(s);
                continue;
            }
            if (o == -2) {
                logLine(__LINE__, "vantor_xmpp : connecSocket(): setsockopt failed for window size");
                qvBSDClose(s);
                qvBSDFreeaddrinfo(list);
                return -1;
            }
            if (qvBSDConnect(s, (const struct sockaddr *)a->ai_addr, (int)a->ai_addrlen) < 0) {
                logLine(__LINE__, "vantor_xmpp : xmpp connectt socket return");
                logLine(__LINE__, "vantor_xmpp : xmpp connectt socket return fail");
                qvBSDClose(s);
                continue;
            }
            connected = s;
        }
        qvBSDFreeaddrinfo(list);
        if (connected < 0)
            logLine(__LINE__, "vantor_xmpp : xmpp connectt socket return1");
        return connected;
    }

    struct rtos_sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_len = sizeof peer;
    peer.sin_family = RTOS_AF_INET;
    peer.sin_port = htons(port);
    if (qvBSDInet_pton(RTOS_AF_INET, address != nullptr ? address : "127.0.0.1", &peer.sin_addr) != 1)
        logLine(__LINE__, "vantor_xmpp : dint get the server adderess ip");
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0) {
        logLine(__LINE__, "vantor_xmpp : xmpp qvBSDSocket called failed");
        return -1;
    }
    if (setOptions(s) != 0) {
        logLine(__LINE__, "vantor_xmpp : connecSocket(): setsockopt failed");
        qvBSDClose(s);
        return -1;
    }
    if (qvBSDConnect(s, (const struct sockaddr *)&peer, sizeof peer) < 0) {
        logLine(__LINE__, "vantor_xmpp : connectSocket(): connect failed");
        qvBSDClose(s);
        return -1;
    }
    return s;
}

int IO_CreateListeningSocket(uint16_t port, int loopback)
{
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    struct rtos_sockaddr_in me;
    memset(&me, 0, sizeof me);
    me.sin_len = sizeof me;
    me.sin_family = RTOS_AF_INET;
    me.sin_port = htons(port);
    me.sin_addr.s_addr = loopback ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one) < 0 ||
        qvBSDBind(s, (const struct sockaddr *)&me, sizeof me) < 0 || qvBSDListen(s, 5) < 0) {
        qvBSDClose(s);
        return -1;
    }
    return s;
}

int IO_IsThisA_localhost_Connection(int s)
{
    struct rtos_sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    if (qvBSDGetpeername(s, (struct sockaddr *)&peer, &length) < 0 || peer.sin_family != RTOS_AF_INET)
        return 0;
    return peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? 1 : 0;
}

int xmppGetConnection(const char *hostOrAddress, uint16_t port)
{
    if (hostOrAddress == nullptr)
        return -1;
    bool address = strchr(hostOrAddress, ':') != nullptr;
    const char *dot = strchr(hostOrAddress, '.');
    if (!address && dot != nullptr) {
        address = true;
        for (const char *p = dot; *p != 0; p++)
            if (!isdigit((unsigned char)*p) && *p != '.')
                address = false;
    }
    return address ? IO_CreateConnectionSocket(nullptr, hostOrAddress, port)
                   : IO_CreateConnectionSocket(hostOrAddress, nullptr, port);
}

int _send_all(int s, const char *data, int length, void *ssl)
{
    int sent = 0;
    while (sent < length) {
        int n;
        if (ssl != nullptr) {
            n = SSL_write((SSL *)ssl, data + sent, length - sent);
            if (n <= 0)
                return SSL_get_error((SSL *)ssl, n) > 0 ? -SSL_get_error((SSL *)ssl, n) : -1;
        } else {
            n = qvBSDSend(s, data + sent, length - sent, 0);
            if (n < 0) {
                if (errnoGet() == RTOS_EINTR)
                    continue;
                return n;
            }
            if (n == 0)
                return -1;
        }
        sent += n;
    }
    return sent;
}

int _receive(int s, char *buffer, int length, void *ssl)
{
    if (length <= 0)
        return -1;
    if (ssl == nullptr) {
        if (waitReadable(s, kReceiveSeconds) != 1)
            return -1;
        int n = qvBSDRecv(s, buffer, length, 0);
        if (n < 0)
            return -1;
        if (n < length)
            buffer[n] = 0;
        return n;
    }
    SSL *tls = (SSL *)ssl;
    int got = 0;
    do {
        if (SSL_pending(tls) == 0 && waitReadable(s, kReceiveSeconds) != 1)
            return got > 0 ? got : -1;
        int n = SSL_read(tls, buffer + got, length - got);
        if (n <= 0) {
            int e = SSL_get_error(tls, n);
            if (e == SSL_ERROR_WANT_READ && got == 0)
                continue;
            if (got > 0)
                return got;
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        got += n;
    } while (got < length && SSL_pending(tls) > 0);
    return got;
}

int xmppBase64Encode(const uint8_t *in, int n, char *out, int size)
{
    if (n < 0 || size < 1 || (n + 2) / 3 * 4 >= size)
        return -1;
    return EVP_EncodeBlock((unsigned char *)out, in, n);
}

int xmppBase64Decode(const char *in, int n, uint8_t *out, int size)
{
    if (n <= 0 || n % 4 != 0 || n / 4 * 3 > size)
        return -1;
    for (int i = 0; i < n; i++) {
        char c = in[i];
        bool pad = c == '=' && i >= n - 2 && (i == n - 1 || in[n - 1] == '=');
        if (!isalnum((unsigned char)c) && c != '+' && c != '/' && !pad)
            return -1;
    }
    int got = EVP_DecodeBlock(out, (const unsigned char *)in, n);
    if (got < 0)
        return -1;
    if (in[n - 1] == '=')
        got--;
    if (in[n - 2] == '=')
        got--;
    return got;
}
