// One SNTP query from local port 123: the server's addresses, IPv4 first, each tried until one
// answers within the time-out with an answer of its own to our request.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <initializer_list>

#include "iosLib.h"
#include "krbLib.h"
#include "qvApi.h"
#include "selectLib.h"
#include "sockLib.h"
#include "vslClock.h"

namespace {

uint16_t g_port = 0;
char g_interface[16];

constexpr uint32_t kUnixFrom1900 = 2208988800u;

struct AddrList {
    rtos_addrinfo *list = nullptr;
    ~AddrList()
    {
        if (list != nullptr)
            qvBSDFreeaddrinfo(list);
    }
};

int64_t nowUs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Waits for our answer on a connected socket until the deadline (-1: none): 0 with the time,
// else the errno of the failure.
int awaitAnswer(int s, const unsigned char request[SNTP_MESSAGE], int64_t deadlineUs, SntpcTime *out)
{
    for (;;) {
        struct timeval wait;
        struct timeval *w = nullptr;
        if (deadlineUs >= 0) {
            int64_t left = deadlineUs - nowUs();
            if (left <= 0)
                return SNTPC_E_TIMEOUT;
            wait.tv_sec = (time_t)(left / 1000000);
            wait.tv_usec = (suseconds_t)(left % 1000000);
            w = &wait;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        int n = select(s + 1, &set, nullptr, nullptr, w);
        if (n < 0)
            return errnoGet();
        if (n == 0)
            return SNTPC_E_TIMEOUT;
        unsigned char reply[SNTP_MESSAGE + 16];
        int got = rtosRecv(s, reply, sizeof reply, 0);
        if (got < 0)
            return errnoGet();
        int r = sntpReplyParse(reply, (size_t)got, request, out);
        if (r != 1)
            return r; // 0, or the server's refused answer
        // not an answer to our request: wait on for ours
    }
}

// Tries one destination text; 0 with the time, else the errno of the failure.
int queryOne(const char *text, int family, int flags, int64_t deadlineUs, SntpcTime *out)
{
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = RTOS_SOCK_DGRAM;
    hints.ai_flags = flags;
    AddrList dest, local;
    if (qvBSDGetaddrinfo(text, "123", &hints, &dest.list) != 0)
        return SNTPC_E_TIMEOUT;
    int failure = SNTPC_E_TIMEOUT;
    for (rtos_addrinfo *d = dest.list; d != nullptr; d = d->ai_next) {
        rtos_addrinfo lh;
        memset(&lh, 0, sizeof lh);
        lh.ai_family = d->ai_family;
        lh.ai_socktype = RTOS_SOCK_DGRAM;
        lh.ai_flags = RTOS_AI_PASSIVE;
        if (local.list != nullptr)
            qvBSDFreeaddrinfo(local.list);
        local.list = nullptr;
        if (qvBSDGetaddrinfo(nullptr, "123", &lh, &local.list) != 0 || local.list == nullptr)
            continue;
        int s = rtosSocket(d->ai_family, RTOS_SOCK_DGRAM, RTOS_IPPROTO_UDP);
        if (s < 0) {
            failure = errnoGet();
            continue;
        }
        if (rtosBind(s, local.list->ai_addr, local.list->ai_addrlen) != 0 ||
            rtosConnect(s, d->ai_addr, d->ai_addrlen) != 0) {
            failure = errnoGet();
            close(s);
            continue;
        }
        struct timespec now;
        vslClockGetTime(&now);
        uint32_t nonce = 0;
        if (getrandom(&nonce, sizeof nonce, 0) != (ssize_t)sizeof nonce)
            nonce = (uint32_t)nowUs();
        unsigned char request[SNTP_MESSAGE];
        // The fraction's low half is random: an answer must echo it to be ours.
        uint32_t fraction = (uint32_t)(((uint64_t)now.tv_nsec << 32) / 1000000000u);
        sntpRequestBuild(request, (uint32_t)now.tv_sec + kUnixFrom1900, (fraction & 0xFFFF0000u) | (nonce & 0xFFFFu));
        if (rtosSend(s, request, sizeof request, 0) != (int)sizeof request) {
            failure = errnoGet();
            close(s);
            continue;
        }
        failure = awaitAnswer(s, request, deadlineUs, out);
        close(s);
        if (failure == 0)
            return 0;
    }
    return failure;
}

} // namespace

extern "C" int sntpcTimeGet(const char *server, int timeout, SntpcTime *out)
{
    if (server == nullptr || server[0] == '\0' || out == nullptr) {
        errnoSet(SNTPC_E_TIMEOUT);
        return -1;
    }
    int preferred = (int)qvNetIPGetPreferredFamily() == RTOS_AF_INET6 ? RTOS_AF_INET6 : RTOS_AF_INET;
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_UNSPEC;
    hints.ai_socktype = RTOS_SOCK_DGRAM;
    AddrList all;
    if (qvBSDGetaddrinfo(server, "123", &hints, &all.list) != 0 || all.list == nullptr) {
        errnoSet(SNTPC_E_TIMEOUT);
        return -1;
    }
    int64_t deadlineUs = timeout < 0 ? -1 : nowUs() + (int64_t)timeout * 10000;
    int failure = SNTPC_E_TIMEOUT;
    for (int family : {RTOS_AF_INET, RTOS_AF_INET6}) {
        if (family == RTOS_AF_INET6 && preferred == RTOS_AF_INET)
            continue;
        for (rtos_addrinfo *a = all.list; a != nullptr; a = a->ai_next) {
            if (a->ai_family != family)
                continue;
            char text[64];
            if (qvBSDGetnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, RTOS_NI_NUMERICHOST) != 0)
                continue;
            int flags = 0;
            char mapped[80];
            const char *asked = text;
            if (preferred == RTOS_AF_INET6 && family == RTOS_AF_INET) {
                snprintf(mapped, sizeof mapped, "0::ffff:%s", text);
                asked = mapped;
                flags = RTOS_AI_V4MAPPED;
            }
            failure = queryOne(asked, preferred, flags, deadlineUs, out);
            if (failure == 0)
                return 0;
        }
    }
    errnoSet(failure);
    return -1;
}

extern "C" int sntpcInit(uint16_t port, const char *interfaceName)
{
    g_port = (uint16_t)((port >> 8) | (port << 8));
    snprintf(g_interface, sizeof g_interface, "%s", interfaceName != nullptr ? interfaceName : "");
    return 0;
}
