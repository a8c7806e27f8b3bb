// The route validation service "tRteVal" (TCP 52578): whether a destination is on one of the
// card's networks (100) or behind a gateway or router (101), one answer byte per connection.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ipv6Info.h"
#include "qvApi.h"
#include "qvUtilLib.h"
#include "spiLog.h"
#include "spiPacket.h"
#include "sslProxy.h"
#include "zvStop.h"

namespace {

int rteValListen_s = -1;
int rteValClient = -1;
uint8_t g_request[SPI_ROUTE_REQUEST_MAX];
size_t g_requestCount;

RouteIpv6Prefixes g_prefixes = ipv6GetIPv6PrefixInfo;
RouteIpv6Routers g_routers = ipv6GetIPv6RouterInfo;

void closeClient()
{
    if (rteValClient >= 0)
        qvBSDClose(rteValClient);
    rteValClient = -1;
    g_requestCount = 0;
}

void closeListener()
{
    if (rteValListen_s >= 0)
        qvBSDClose(rteValListen_s);
    rteValListen_s = -1;
}

void answer(uint8_t byte)
{
    if (qvBSDSend(rteValClient, &byte, 1, 0) != 1)
        SPI_LOG("send failed with %d.\n", errnoGet());
    closeClient();
}

} // namespace

void routeValidConnectIpv6(RouteIpv6Prefixes prefixes, RouteIpv6Routers routers)
{
    g_prefixes = prefixes != nullptr ? prefixes : ipv6GetIPv6PrefixInfo;
    g_routers = routers != nullptr ? routers : ipv6GetIPv6RouterInfo;
}

extern "C" {

int compare_prefix(const uint8_t *address, const uint8_t *prefix, int bits)
{
    if (bits < 0)
        return 0;
    if (bits > 128)
        bits = 128;
    int whole = bits / 8;
    if (memcmp(address, prefix, (size_t)whole) != 0)
        return 0;
    int rest = bits % 8;
    if (rest == 0)
        return 1;
    uint8_t mask = (uint8_t)(0xff << (8 - rest));
    return (address[whole] & mask) == (prefix[whole] & mask) ? 1 : 0;
}

int routeValidate4(uint32_t address)
{
    uint32_t own = 0, gateway = 0, mask = 0;
    if (qvNgDataGet(mirlKeyTcpConfigIP, 2, &own, 4) < 0) {
        SPI_LOG("failed to read interface IP adddress with error %d.\n", errnoGet());
        return 12;
    }
    if (qvNgDataGet(mirlKeyTcpConfigDefaultGw, 2, &gateway, 4) < 0) {
        SPI_LOG("failed to read gateway adddress with error %d.\n", errnoGet());
        return 12;
    }
    if (qvNgDataGet(mirlKeyTcpConfigSubnetMask, 2, &mask, 4) < 0) {
        SPI_LOG("failed to read subnetmask adddress with error %d.\n", errnoGet());
        return 12;
    }
    if ((address & mask) == (own & mask))
        return 100;
    if (validIp4(gateway))
        return 101;
    SPI_LOG("gateway validation error %d, error code returned is %d\n", errnoGet(), 14);
    return 14;
}

int routeValidate6(const uint8_t *address)
{
    qvInaddr6p_t prefixes[20];
    int n = g_prefixes(prefixes, (int)sizeof prefixes);
    if (n < 0 || n > (int)sizeof prefixes) {
        SPI_LOG("IPv6 prefix error, error code returned is %d\n", 12);
        return 12;
    }
    for (int i = 0; i < n / (int)sizeof(qvInaddr6p_t); i++)
        if (compare_prefix(address, prefixes[i].addr, prefixes[i].prefixLen))
            return 100;
    qvIPv6RouterInfo_t routers[20];
    int r = g_routers(routers, (int)sizeof routers);
    if (r < 0) {
        SPI_LOG("IPv6 router info error, error code returned is %d\n", 12);
        return 12;
    }
    // Off-link with no default router: no route reaches it, as with no IPv4 gateway.
    if (r == 0) {
        SPI_LOG("IPv6 destination off-link without a router, error code returned is %d\n", 14);
        return 14;
    }
    return 101;
}

int routeValidate(const struct rtos_sockaddr *address, const char *hostName)
{
    if (hostName != nullptr)
        return routeValidateServerName(hostName);
    if (address == nullptr)
        return 0;
    if (address->sa_family == RTOS_AF_INET)
        return routeValidate4(((const rtos_sockaddr_in *)address)->sin_addr.s_addr);
    if (address->sa_family == RTOS_AF_INET6)
        return routeValidate6(((const rtos_sockaddr_in6 *)address)->sin6_addr.s6_bytes);
    return 0;
}

int routeValidateServerName(const char *hostName)
{
    int family = mirl_inet_preferred_family();
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6) {
        SPI_LOG("preferred family error %d, error code returned is %d.\n", errnoGet(), 12);
        return 12;
    }
    if (hostName == nullptr || hostName[0] == 0) {
        SPI_LOG("server name not set, error code returned is %d.\n", 12);
        return 12;
    }
    rtos_addrinfo hints{};
    hints.ai_family = family == RTOS_AF_INET ? RTOS_AF_INET : RTOS_AF_UNSPEC;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    int code = qvBSDGetaddrinfo(hostName, nullptr, &hints, &list);
    if (code != 0) {
        SPI_LOG("getaddrinfo failed with %d, error code returned is %d\n", code, 13);
        return 13;
    }
    int result = 1;
    for (rtos_addrinfo *p = list; p != nullptr; p = p->ai_next) {
        if (!validIp(p->ai_addr))
            continue;
        result = routeValidate(p->ai_addr, nullptr);
        if (result == 100 || result == 101)
            break;
    }
    qvBSDFreeaddrinfo(list);
    return result;
}

int processRouteBuffer(const uint8_t *bytes, int count)
{
    RouteRequest request;
    if (count < 0)
        return 0;
    RouteRequestStatus status = routeRequestCheck(bytes, (size_t)count, true, &request);
    if (status != RouteRequestStatus::Request) {
        if (request.answer == 11)
            SPI_LOG("too large packet.\n");
        return request.answer;
    }
    char text[SPI_ROUTE_REQUEST_MAX];
    memcpy(text, request.data, request.length);
    text[request.length] = 0;
    if (request.command == 2) {
        rtos_sockaddr_storage address{};
        int size = (int)sizeof address;
        if (mirl_inet_verify_addr(text, (rtos_sockaddr *)&address, &size, nullptr) != 1 ||
            !validIp((const rtos_sockaddr *)&address)) {
            SPI_LOG("IP address validation failed (command:%d).\n", request.command);
            return 2;
        }
        return routeValidate((const rtos_sockaddr *)&address, nullptr);
    }
    if (request.command == 200)
        return 0;
    if (request.command != 1)
        return 9;
    // A name is text: an embedded zero byte would make the looked-up name another one.
    if (request.length == 0 || memchr(request.data, 0, request.length) != nullptr) {
        SPI_LOG("Input seems to be null (command:%d).\n", request.command);
        return 1;
    }
    return routeValidate(nullptr, text);
}

int route_valid_main(int)
{
    spiLoopback = getDeviceExecutionMode() == 1 ? 1 : 0;
    initListenSocket(&rteValListen_s, ROUTE_VALID_PORT, spiLoopback);
    int events = qvNgEventOpen();
    if (events < 0)
        return -1;
    qvNgEventRegister(events, cKeySdShutdownNotice);
    qvNgEventRegister(events, mirlKeySSLProxyLoopback);
    qvNgEventRegister(events, mirlKeyTcpConfigTCPIPState);
    qvNgEventRegister(events, cKeySuDeviceExecutionMode);
    // It acknowledges the shutdown notice: the card's stop counts it among those it waits for.
    zvShutdownWatch();
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        int width = events + 1;
        for (int fd : {rteValClient, rteValListen_s})
            if (fd >= 0) {
                FD_SET(fd, &reads);
                width = fd + 1 > width ? fd + 1 : width;
            }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(events, &reads)) {
            qvEvent_t change{};
            if (qvNgEventRead(events, &change) > 0) {
                if (change.key == cKeySuDeviceExecutionMode) {
                    spiLoopback = change.value == 1 ? 1 : 0;
                    closeListener();
                    initListenSocket(&rteValListen_s, ROUTE_VALID_PORT, spiLoopback);
                } else if (change.key == mirlKeyTcpConfigTCPIPState) {
                    if (change.value == 1) {
                        if (rteValListen_s < 0)
                            initListenSocket(&rteValListen_s, ROUTE_VALID_PORT, spiLoopback);
                    } else {
                        closeListener();
                        closeClient();
                    }
                } else if (change.key == mirlKeySSLProxyLoopback) {
                    initListenSocket(&rteValListen_s, ROUTE_VALID_PORT, change.value != 0 ? 1 : 0);
                    continue;
                } else if (change.key == cKeySdShutdownNotice) {
                    closeListener();
                    closeClient();
                    qvNgEventUnregister(events, mirlKeyTcpConfigTCPIPState);
                    qvDataIncrement(cKeySdShutdownAckCount, 1);
                }
            }
        }
        if (rteValListen_s >= 0 && FD_ISSET(rteValListen_s, &reads)) {
            closeClient();
            rtos_sockaddr_storage peer{};
            int length = (int)sizeof peer;
            int s = qvBSDAccept(rteValListen_s, (struct sockaddr *)&peer, &length);
            if (s < 0) {
                SPI_LOG("accept failed with %d.\n", errnoGet());
                continue;
            }
            if (isExternalIp((const rtos_sockaddr *)&peer) != 0) {
                qvBSDClose(s);
                continue;
            }
            int on = 1;
            if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_DEBUG, &on, sizeof on) < 0)
                SPI_LOG("setsockopt failed with %d.\n", errnoGet());
            rteValClient = s;
            g_requestCount = 0;
            continue;
        }
        if (rteValClient >= 0 && FD_ISSET(rteValClient, &reads)) {
            int n = qvBSDRecv(rteValClient, g_request + g_requestCount, (int)(sizeof g_request - g_requestCount),
                              RTOS_MSG_DONTWAIT);
            if (n < 0) {
                if (errnoGet() == RTOS_EWOULDBLOCK || errnoGet() == RTOS_EAGAIN)
                    continue;
                SPI_LOG("recv failed with %d.\n", errnoGet());
                closeClient();
                continue;
            }
            if (n == 0 && g_requestCount == 0) {
                closeClient();
                continue;
            }
            g_requestCount += (size_t)n;
            // A request may come in pieces: it is answered once whole (or once the client
            // ends its side or fills the buffer).
            bool final = n == 0 || g_requestCount == sizeof g_request;
            RouteRequest request;
            if (routeRequestCheck(g_request, g_requestCount, final, &request) == RouteRequestStatus::Incomplete)
                continue;
            answer((uint8_t)processRouteBuffer(g_request, (int)g_requestCount));
        }
    }
    return 0;
}

} // extern "C"
