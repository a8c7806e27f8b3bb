// The address checks of the proxy and the route service: listeners, peer admission, address
// texts, valid destinations.
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "spiLog.h"
#include "sslProxy.h"

void spiLog(uint32_t location, const char *file, int line, int subModule, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lmcLog(LM_LEVEL_ERROR, location | (uint32_t)line, file, line, 0x60, subModule, 10, "%s", text);
}

extern "C" {

int spiLoopback;

int initListenSocket(int *socket, int port, int loopback)
{
    if (*socket != -1)
        qvBSDClose(*socket);
    *socket = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (*socket < 0)
        return -1;
    int on = 1;
    rtos_sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = loopback != 0 ? htonl(0x7f000001u) : 0;
    if (qvBSDSetsockopt(*socket, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on) < 0 ||
        qvBSDBind(*socket, (const struct sockaddr *)&a, sizeof a) < 0 || qvBSDListen(*socket, 12) < 0) {
        qvBSDClose(*socket);
        *socket = -1;
        return -1;
    }
    return 0;
}

int isExternalIp(const struct rtos_sockaddr *peer)
{
    if (getDeviceExecutionMode() == 2)
        return 0;
    if (peer == nullptr || peer->sa_family != RTOS_AF_INET)
        return 1;
    uint32_t own = 0;
    if (qvNgDataGet(mirlKeyTcpConfigIP, 2, &own, 4) < 0)
        own = 0;
    uint32_t address = ((const rtos_sockaddr_in *)peer)->sin_addr.s_addr;
    return address == htonl(0x7f000001u) || (own != 0 && address == own) ? 0 : 1;
}

int mirl_inet_verify_addr(const char *text, struct rtos_sockaddr *address, int *size, int *prefix)
{
    if (text == nullptr || text[0] == 0 || strnlen(text, 65) > 64) {
        SPI_LOG_ADDR("specified hostname is not correct.\n");
        return 0;
    }
    if (address != nullptr && size == nullptr) {
        SPI_LOG_ADDR("specified socket address is not correct.\n");
        return 0;
    }
    if (prefix != nullptr)
        *prefix = 0;
    char host[65];
    int bits = 0;
    const char *slash = strchr(text, '/');
    if (slash != nullptr) {
        const char *digits = slash + 1;
        if (strlen(digits) > 3) {
            SPI_LOG_ADDR("you can't have a prefix which is longer than 3 digits, max value is 128.\n");
            return 0;
        }
        for (const char *p = digits; *p != 0; p++)
            if (*p < '0' || *p > '9') {
                SPI_LOG_ADDR("invalid prefix.\n");
                return 0;
            }
        for (const char *p = digits; *p != 0; p++)
            bits = bits * 10 + (*p - '0');
        size_t n = (size_t)(slash - text);
        memcpy(host, text, n);
        host[n] = 0;
    } else {
        snprintf(host, 64, "%s", text);
    }
    rtos_addrinfo hints{};
    hints.ai_flags = RTOS_AI_NUMERICHOST;
    hints.ai_family = RTOS_AF_UNSPEC;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    hints.ai_protocol = RTOS_IPPROTO_TCP;
    rtos_addrinfo *list = nullptr;
    int code = qvBSDGetaddrinfo(host, nullptr, &hints, &list);
    if (code != 0) {
        SPI_LOG_ADDR("getaddrinfo error (%d) (%s).\n", code, host);
        return 0;
    }
    int result = 1;
    if (list == nullptr) {
        result = 1;
    } else if (list->ai_next != nullptr) {
        SPI_LOG_ADDR("something wrong with getaddrinfo.\n");
        result = 0;
    } else if (list->ai_family == RTOS_AF_INET && bits > 32) {
        SPI_LOG_ADDR("invalid IPV4 address.\n");
        result = 0;
    } else if (list->ai_family == RTOS_AF_INET6 && bits > 128) {
        SPI_LOG_ADDR("invalid IPV6 address.\n");
        result = 0;
    } else if (address != nullptr && (int)list->ai_addrlen > *size) {
        SPI_LOG_ADDR("space provided to copy the address is not enough.\n");
        result = 0;
    } else {
        if (prefix != nullptr)
            *prefix = bits;
        if (address != nullptr) {
            memcpy(address, list->ai_addr, list->ai_addrlen);
            address->sa_len = (uint8_t)list->ai_addrlen;
            *size = (int)list->ai_addrlen;
        }
    }
    qvBSDFreeaddrinfo(list);
    return result;
}

int mirl_inet_preferred_family(void)
{
    errnoSet(0);
    return dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0) != 0 ? RTOS_AF_INET6 : RTOS_AF_INET;
}

int validIp4(uint32_t address)
{
    uint32_t host = ntohl(address);
    uint32_t first = host >> 24;
    return host == 0 || host == 0xffffffffu || (first >= 224 && first <= 239) ? 0 : 1;
}

int validIp6(const uint8_t *address)
{
    static const uint8_t zero[16] = {};
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(address, zero, 16) == 0 || memcmp(address, loopback, 16) == 0 || address[0] == 0xff)
        return 0;
    for (int i = 0; i < 7; i++) {
        uint8_t entry[24];
        if (qvNgDataMGet(mirlKeyTcpConfigIPv6Addrs, 2, entry, sizeof entry, i) < 0)
            break;
        if (memcmp(entry, address, 16) == 0)
            return 0;
    }
    return 1;
}

int validIp(const struct rtos_sockaddr *address)
{
    if (address == nullptr)
        return 0;
    if (address->sa_family == RTOS_AF_INET)
        return validIp4(((const rtos_sockaddr_in *)address)->sin_addr.s_addr);
    if (address->sa_family == RTOS_AF_INET6)
        return validIp6(((const rtos_sockaddr_in6 *)address)->sin6_addr.s6_bytes);
    return 0;
}

} // extern "C"
