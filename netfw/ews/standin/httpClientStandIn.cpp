// The web server's loopback HTTP client, until the client of the web server lands: one
// request per connection over the card's sockets, the reply read until the peer ends it.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "httpClient.h"
#include "iosLib.h"
#include "qvApi.h"
#include "sockLib.h"

namespace {

const char *const kLanguages[] = {"en", "de", "fr", "it", "es", "sv", "da", "no", "nl", "fi", "pt",
                                  "pl", "tr", "ru", "cs", "hu", "ko", "zh", "ja", "ar", "en"};

int sendAll(int s, const char *text, size_t length)
{
    while (length > 0) {
        int n = rtosSend(s, text, length, 0);
        if (n <= 0)
            return -1;
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

int bodyless(HttpClient_s *client, const char *method, const char *path)
{
    if (client == nullptr || client->socket < 0 || path == nullptr)
        return -1;
    int l = client->language;
    char request[512];
    int n = snprintf(request, sizeof request,
                     "%s %s HTTP/1.0\r\nAccept-Language: %s\r\nContent-Length: 0\r\nHost: 127.0.0.1\r\n\r\n", method,
                     path, kLanguages[l >= 0 && l <= 20 ? l : 20]);
    if (n < 0 || n >= (int)sizeof request)
        return -1;
    return sendAll(client->socket, request, (size_t)n);
}

} // namespace

extern "C" {

int httpClientConn(HttpClient_s *client, const char *address, int port)
{
    if (client == nullptr)
        return -1;
    client->socket = -1;
    client->language = 20;
    rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (address == nullptr || port <= 0 || port > 65535 || rtosInet_pton(RTOS_AF_INET, address, &to.sin_addr) != 1)
        return -1;
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    if (rtosConnect(s, (const rtos_sockaddr *)&to, sizeof to) < 0) {
        close(s);
        return -1;
    }
    client->socket = s;
    return 0;
}

void httpClientSetLang(HttpClient_s *client, int language)
{
    if (client != nullptr)
        client->language = language;
}

int httpClientHead(HttpClient_s *client, const char *path) { return bodyless(client, "HEAD", path); }

int httpClientGet(HttpClient_s *client, const char *path) { return bodyless(client, "GET", path); }

int httpClientPost(HttpClient_s *client, const char *format, const char *headers, const char *path, const char *body,
                   const char *host)
{
    if (client == nullptr || client->socket < 0 || format == nullptr || path == nullptr || body == nullptr)
        return -1;
    int length = (int)strlen(body);
    int n = snprintf(nullptr, 0, format, path, headers != nullptr ? headers : "", host != nullptr ? host : "", length,
                     body);
    if (n < 0)
        return -1;
    char *request = (char *)qvOSMalloc((size_t)n + 1);
    if (request == nullptr)
        return -1;
    snprintf(request, (size_t)n + 1, format, path, headers != nullptr ? headers : "", host != nullptr ? host : "",
             length, body);
    int r = sendAll(client->socket, request, (size_t)n);
    qvOSFree(request);
    return r;
}

int httpClientWaitForResponse(HttpClient_s *client, int milliseconds, char *reply)
{
    if (client == nullptr || client->socket < 0)
        return -1;
    char local[4096];
    char *buffer = reply != nullptr ? reply : local;
    size_t used = 0;
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(client->socket, &reads);
        struct timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
        if (qvSelect(client->socket + 1, &reads, nullptr, nullptr, &limit) <= 0)
            break;
        if (used >= 4095)
            break;
        int n = rtosRecv(client->socket, buffer + used, 4095 - used, 0);
        if (n <= 0)
            break;
        used += (size_t)n;
    }
    buffer[used] = '\0';
    int major = 0, minor = 0, status = -1;
    if (sscanf(buffer, "HTTP/%d.%d %d", &major, &minor, &status) != 3)
        return -1;
    return status;
}

void httpClientClose(HttpClient_s *client)
{
    if (client != nullptr && client->socket >= 0) {
        close(client->socket);
        client->socket = -1;
    }
}

} // extern "C"
