// The links to the printer's web server: ten slots (0 to 4 for pages, 5 to 9 for the
// web-services port), their loopback sockets, the binding of client connections, the reads of
// the answers in the task loop, flow control, and the URL hook that picks what is forwarded.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dmKeys34.h"
#include "dmKeys01.h"
#include "ewsDist.h"
#include "ewsInternal.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "qvApi.h"
#include "sockLib.h"
#include "iosLib.h"

namespace {

const int kSlots = 10;
const int kPageSlots = 5;
const int kBound = 5;
const uint32_t kLinkBuffer = 11680;
const uint32_t kReceive = 2920;
const uint32_t kIPv6Bit = 0x10000000u;
const uint32_t kWsRemapKey = cKeyXip2PortRemapBase + 7627u;

struct Link {
    int32_t socket = -1;
    uint32_t state = 0; // 0 not available, 1 closed, 2 connected
    uint32_t runtimeView = 1; // 1 told closed, 2 told open
    uint32_t readEnabled = 1;
    uint32_t index = 0;
    EwaNetHandle_s *bound[kBound] = {};
    uint32_t kind = 0;
    EwsSecondary *handle = nullptr;
};

Link g_links[kSlots];
uint8_t *g_receive = nullptr;

bool remapKey(uint32_t key, uint32_t &value) { return qvNgDataGet(key, QV_DATA_UINT32, &value, 4) == 4; }

bool kindMatches(uint32_t linkKind, uint32_t connectionKind)
{
    if (linkKind == connectionKind)
        return true;
    if (linkKind == EWA_KIND_WS_HTTPS)
        return false;
    return connectionKind == EWA_KIND_HTTP || connectionKind == EWA_KIND_HTTPS || connectionKind == EWA_KIND_IPP;
}

void slotRange(uint32_t kind, int &first, int &last)
{
    if (kind == EWA_KIND_HTTP || kind == EWA_KIND_HTTPS || kind == EWA_KIND_IPP) {
        first = 0;
        last = kPageSlots - 1;
    } else if (kind == EWA_KIND_WS_HTTPS) {
        first = kPageSlots;
        last = kSlots - 1;
    } else {
        EWS_ERR("Handle Type not expected 0x%08x.", kind);
        first = 0;
        last = kSlots - 1;
    }
}

int findBound(EwaNetHandle_s *connection, int first, int last)
{
    for (int i = first; i <= last; i++)
        for (int k = 0; k < kBound; k++)
            if (g_links[i].state != 0 && g_links[i].bound[k] == connection)
                return i;
    return -1;
}

// Binds a connection to a link of its kind: a closed slot first, else the least loaded.
int bindConnection(EwaNetHandle_s *connection)
{
    int first, last;
    slotRange(connection->NetHandleType, first, last);
    int found = findBound(connection, first, last);
    if (found >= 0)
        return found;
    int pick = -1, entry = -1;
    for (int i = first; i <= last; i++)
        if (g_links[i].state == 1)
            pick = i, entry = 0;
    if (pick < 0) {
        int fewest = kBound + 1;
        for (int i = first; i <= last; i++) {
            Link &l = g_links[i];
            if (l.state != 2 || !kindMatches(l.kind, connection->NetHandleType))
                continue;
            int used = 0, free = -1;
            for (int k = 0; k < kBound; k++)
                if (l.bound[k] != nullptr)
                    used++;
                else
                    free = k;
            if (free >= 0 && used < fewest)
                fewest = used, pick = i, entry = free;
        }
    }
    if (pick < 0) {
        EWS_ERR("Could not find Nethandle, handle type = 0x%08x", connection->NetHandleType);
        return -1;
    }
    Link &l = g_links[pick];
    if (l.state == 1)
        for (EwaNetHandle_s *&b : l.bound)
            b = nullptr;
    l.bound[entry] = connection;
    l.kind = connection->NetHandleType;
    return pick;
}

int createSocket(Link &l)
{
    uint32_t remap = 0;
    bool v6 = l.index < (uint32_t)kPageSlots && remapKey(cKeyXip2PrinterWebPort, remap) && (remap & kIPv6Bit);
    int s = rtosSocket(v6 ? RTOS_AF_INET6 : RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return 2;
    rtos_linger linger = {1, 20};
    int size = (int)kLinkBuffer;
    rtos_timeval limit = {10, 0}; // a printer that stops reading ends the request, not the task
    if (rtosSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger) < 0 ||
        rtosSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) < 0 ||
        rtosSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) < 0 ||
        rtosSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_SNDTIMEO, &limit, sizeof limit) < 0) {
        qvBSDClose(s);
        return 2;
    }
    l.socket = s;
    return 0;
}

int connectTo(int s, uint32_t remap)
{
    uint16_t port = (uint16_t)(remap & 0xFFFFu);
    if (port == 0)
        return -1;
    if (remap & kIPv6Bit) {
        rtos_sockaddr_in6 to;
        memset(&to, 0, sizeof to);
        to.sin6_len = sizeof to;
        to.sin6_family = RTOS_AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr.s6_bytes[15] = 1;
        return rtosConnect(s, (const rtos_sockaddr *)&to, sizeof to);
    }
    rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000001u);
    return rtosConnect(s, (const rtos_sockaddr *)&to, sizeof to);
}

int openSocket(Link &l)
{
    uint32_t remap = 0;
    int r;
    if (l.index < (uint32_t)kPageSlots) {
        if (!remapKey(cKeyXip2PrinterWebPort, remap))
            return 2;
        r = connectTo(l.socket, remap);
    } else {
        if (!remapKey(kWsRemapKey, remap))
            return 2;
        r = connectTo(l.socket, remap);
        if (r < 0 && (remap & 0xFFFFu) != 0)
            r = connectTo(l.socket, remap);
    }
    if (r < 0)
        return 2;
    l.state = 2;
    l.runtimeView = 2;
    ewsSecondaryOpened(l.handle);
    return 0;
}

void closeLink(Link &l)
{
    if (l.state != 2)
        return;
    l.readEnabled = 1;
    l.runtimeView = 1;
    for (EwaNetHandle_s *&b : l.bound)
        b = nullptr;
    l.kind = 0;
    l.state = 1;
    if (l.socket >= 0) {
        // the close goes on in the background: the task never waits for the printer's side
        rtos_linger off = {0, 0};
        rtosSetsockopt(l.socket, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &off, sizeof off);
        qvBSDClose(l.socket);
    }
    l.socket = -1;
}

// The printer ended the link, a send failed or the runtime gave it up.
void secondaryClose(Link &l)
{
    l.runtimeView = 1;
    closeLink(l);
    ewsSecondaryClosed(l.handle);
}

int opsSend(void *slot, const uint8_t *bytes, uint32_t count)
{
    Link &l = *(Link *)slot;
    if (l.runtimeView == 1 || l.socket < 0)
        return 0;
    uint32_t done = 0;
    while (done < count) {
        int n = rtosSend(l.socket, bytes + done, count - done, 0);
        if (n <= 0) {
            secondaryClose(l);
            return n;
        }
        done += (uint32_t)n;
    }
    return (int)done;
}

void opsFlow(void *slot, int stop) { ((Link *)slot)->readEnabled = stop ? 0 : 1; }

void opsClose(void *slot)
{
    Link &l = *(Link *)slot;
    if (l.state == 2)
        secondaryClose(l);
}

int opsReopen(void *slot)
{
    Link &l = *(Link *)slot;
    if (l.state == 2)
        return 0;
    if (createSocket(l) != 0)
        return -1;
    if (openSocket(l) != 0) {
        qvBSDClose(l.socket);
        l.socket = -1;
        l.state = 1;
        return -1;
    }
    return 0;
}

const EwsSecondaryOps kOps = {opsSend, opsFlow, opsClose, opsReopen};

bool contains(const char *url, const char *part) { return strstr(url, part) != nullptr; }

} // namespace

extern "C" {

// Which requests go to the printer's web server.
const char *secondaryHookFn(EwsContext_s *c, const char *url)
{
    uint32_t remap = 0;
    if (c == nullptr || url == nullptr || c->connection == nullptr || !remapKey(cKeyXip2PrinterWebPort, remap))
        return nullptr;
    uint32_t kind = c->connection->NetHandleType;
    char type[64] = "";
    if (ewsCGIContentType(c, type, sizeof type) < 0)
        type[0] = 0;
    if (kind != EWA_KIND_WS_HTTPS) {
        bool ippLike = contains(url, "/ipp") || contains(url, "/DevMgmt/") ||
                       (strcmp(url, "/") == 0 && strncasecmp(type, "application/ipp", 15) == 0);
        // the card keeps its own index page (its sign-in link leads to the printer's pages)
        if (!contains(url, "/qv/device/") && !ippLike)
            return nullptr;
        if (ippLike) {
            uint32_t ipp = 0;
            if (qvNgDataGet(cKeyTcpAppIPPCtrl, QV_DATA_UINT32, &ipp, 4) < 0) {
                EWS_ERR("Error qvNgDataGet(mirlKeyTcpAppIPPCtrl), errno=%d", errnoGet());
                ipp = 0;
            }
            bool upgrade = (c->upgradeFlags & 1u) && c->connection->upgradeState == 0;
            if (c->method != EWS_METHOD_OPTIONS || !upgrade || ipp == 0)
                return nullptr;
        }
    }
    if (g_links[0].state == 0)
        return nullptr;
    int slot = bindConnection(c->connection);
    if (slot < 0)
        return nullptr;
    Link &l = g_links[slot];
    if (l.state == 1) {
        if (createSocket(l) != 0)
            return nullptr;
        l.state = 2;
        if (openSocket(l) != 0) {
            qvBSDClose(l.socket);
            l.socket = -1;
            l.state = 1;
            for (EwaNetHandle_s *&b : l.bound)
                b = nullptr;
            return nullptr;
        }
    } else if (l.runtimeView == 1) {
        ewsSecondaryOpened(l.handle);
        l.runtimeView = 2;
    }
    ewsSecondaryRedirect(c, l.handle);
    return url;
}

void setUpSecondaryServer(void)
{
    if (ewsUrlHookRegisterPosition(secondaryHookFn, 1, nullptr) != 0) {
        for (Link &l : g_links)
            l.state = 0;
        return;
    }
    for (int i = 0; i < kSlots; i++) {
        Link &l = g_links[i];
        l = Link();
        l.index = (uint32_t)i;
        l.state = 1;
        l.handle = ewsSecondaryRegister(&l, &kOps);
        if (l.handle == nullptr)
            l.state = 0;
        ewsSecondaryClosed(l.handle);
    }
}

void ewaSecondaryFdSet(fd_set *readSet)
{
    for (Link &l : g_links)
        if (l.state == 2 && l.readEnabled && l.socket > 0 && l.socket < FD_SETSIZE)
            FD_SET(l.socket, readSet);
}

void processSecondaryData(fd_set *readSet)
{
    for (Link &l : g_links) {
        if (l.state != 2 || !l.readEnabled || l.socket <= 0 || l.socket >= FD_SETSIZE || !FD_ISSET(l.socket, readSet))
            continue;
        if (g_receive == nullptr && (g_receive = (uint8_t *)qvOSMalloc(kReceive)) == nullptr)
            return;
        int n = rtosRecv(l.socket, g_receive, kReceive, 0);
        if (n <= 0) {
            secondaryClose(l);
            continue;
        }
        ewsSecondaryData(l.handle, g_receive, (uint32_t)n);
    }
}

int EwaFindNetHandle(EwaNetHandle_s *connection, EwaNetHandle_s *value)
{
    if (connection == nullptr)
        return -1;
    for (int i = 0; i < kSlots; i++)
        for (EwaNetHandle_s *&b : g_links[i].bound)
            if (b == connection && g_links[i].state == 2) {
                b = value;
                return i;
            }
    // a request moved onto a link opened again after its binding went with the old one
    for (int i = 0; i < kSlots; i++) {
        EwsContext_s *current = ewsSecondaryCurrent(g_links[i].handle);
        if (g_links[i].state == 2 && current != nullptr && current->connection == connection)
            return i;
    }
    return -1;
}

int ewGetNetHandle(int slot, EwaNetHandle_s *connection)
{
    if (slot < 0 || slot >= kSlots || g_links[slot].state != 2)
        return -1;
    for (int k = 0; k < kBound; k++)
        if (g_links[slot].bound[k] == connection)
            return k;
    return -1;
}

int ewaSecondaryConnected(int slot) { return slot >= 0 && slot < kSlots && g_links[slot].state == 2 ? 1 : 0; }

void ewaSecondaryFlowControl(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_links[slot].readEnabled = 0;
}

void ewaSecondaryUnFlowControl(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_links[slot].readEnabled = 1;
}

} // extern "C"
