// The "dot1x" task: the supplicant's keys, its EtherType socket on each port, the change
// records of "/dev/nm" and the one-second tick of the PAE state machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys36.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "dot1xMgr.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "iosLib.h"
#include "nmLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "vslTaskLib.h"

namespace {

const uint8_t kPaeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
const uint16_t kEtherPae = 0x888E;
const uint32_t kWireless = 12;
const uint32_t kGetUnknown = 0x3130009u, kSetUnknown = 0x3130006u;

// The link record of a port.
struct DoxLink {
    int fd;
    uint8_t dest[6];
    uint8_t eapType;
};

DoxLink *g_links;
int g_count;
uint32_t g_interfaceType;

bool wireless() { return g_interfaceType == kWireless; }

struct rtos_sockaddr_ether etherAddress(const uint8_t mac[6])
{
    struct rtos_sockaddr_ether a;
    memset(&a, 0, sizeof a);
    a.sether_len = sizeof a;
    a.sether_family = RTOS_AF_ETHER;
    if (mac != nullptr)
        memcpy(a.sether_mac, mac, 6);
    a.sether_type = htons(kEtherPae);
    return a;
}

DoxLink *linkOf(int port) { return port >= 0 && port < g_count ? &g_links[port] : nullptr; }

int linkSend(int port, const uint8_t *frame, int length)
{
    DoxLink *l = linkOf(port);
    if (l == nullptr || l->fd < 0)
        return -1;
    struct rtos_sockaddr_ether to = etherAddress(l->dest);
    return rtosSendto(l->fd, frame, (size_t)length, 0, (struct rtos_sockaddr *)&to, sizeof to) == length ? 0 : -1;
}

int methodMask(uint32_t *mask) { return dmGetUint32(mirlKeyTmDot1xServerAuthentication, mask, 0) < 0 ? -1 : 0; }

int identity(char *buffer, int size)
{
    memset(buffer, 0, (size_t)size);
    if (dmGetString(mirlKeyTmDot1xMD5Identity, buffer, (uint32_t)size, 0) < 0)
        return -1;
    buffer[size - 1] = 0;
    return (int)strlen(buffer);
}

int password(char *buffer, int size)
{
    memset(buffer, 0, (size_t)size);
    if (dmGetUniCode(mirlKeyTmDot1xMD5Secret, (unsigned char *)buffer, (uint32_t)size - 1, 0) < 0)
        return -1;
    buffer[size - 1] = 0;
    return (int)strlen(buffer);
}

void failSafeWrite(int port, uint32_t value) { dmSetUint32(cKeyDot1xFailSafeState, value, (uint32_t)port); }

void notify(int port, uint32_t key, uint32_t value) { nmThrow(key, (uint32_t)port, value); }

int item(uint32_t key, uint8_t *buffer, int size)
{
    switch (dmKeyType(key)) {
    case DM_TYPE_UNICODE: return dmGetUniCode(key, buffer, (uint32_t)size, 0);
    case DM_TYPE_STRUCT: return dmGetStruct(key, buffer, (uint32_t)size, 0);
    default: {
        uint32_t v = 0;
        if (size < 4 || dmGetUint32(key, &v, 0) < 0)
            return -1;
        memcpy(buffer, &v, 4);
        return 4;
    }
    }
}

int mtu(int port)
{
    DoxLink *l = linkOf(port);
    int n = 0;
    if (l == nullptr || l->fd < 0 || ioctl(l->fd, RTOS_SIOCGIFMTU, (int)(intptr_t)&n) != 0 || n <= 0)
        return 0;
    return n;
}

const DoxOps kOps = {linkSend, methodMask, identity, password, failSafeWrite};
const DoxTlsOps kTlsOps = {item, mtu};

} // namespace

extern "C" {

int dox_open(int port)
{
    DoxLink *l = linkOf(port);
    if (l == nullptr)
        return -1;
    if (l->fd >= 0)
        return l->fd;
    int fd = rtosSocket(RTOS_AF_ETHER, RTOS_SOCK_DGRAM, 0);
    if (fd < 0) {
        dox_error(247, "802.1X socket not opened");
        return -1;
    }
    uint8_t mac[6] = {};
    dmGetStruct(cKeyFpMacAddress, mac, sizeof mac, 0); // the station: the socket's interface
    struct rtos_sockaddr_ether a = etherAddress(mac);
    int line = 0;
    if (rtosBind(fd, (struct rtos_sockaddr *)&a, sizeof a) != 0)
        line = 254;
    else if (ioctl(fd, RTOS_FIONBIO, 1) != 0)
        line = 263;
    else if (ioctl(fd, RTOS_SIOCADDMULTI, (int)(intptr_t)kPaeGroup) != 0)
        line = 267;
    if (line != 0) {
        dox_error(line, "802.1X socket not set up");
        close(fd);
        return -1;
    }
    l->fd = fd;
    return fd;
}

void dox_close(int port)
{
    DoxLink *l = linkOf(port);
    if (l == nullptr || l->fd < 0)
        return;
    ioctl(l->fd, RTOS_SIOCDELMULTI, (int)(intptr_t)kPaeGroup);
    close(l->fd);
    l->fd = -1;
}

int dox_get_mtu(int port) { return mtu(port); }

int dox_val(uint32_t key, const void *value, uint32_t length)
{
    if (value == nullptr)
        return -1;
    uint32_t w = 0;
    if (length >= 4)
        memcpy(&w, value, 4);
    const uint8_t *b = static_cast<const uint8_t *>(value);
    switch (key) {
    case cKeyDot1xSuppHeldPeriod: return w >= 30 ? 0 : -1;
    case cKeyDot1xSuppAuthPeriod:
    case cKeyDot1xSuppStartPeriod:
    case cKeyDot1xTunnelAuthBits: return w >= 15 ? 0 : -1;
    case cKeyDot1xSuppMaxStart: return 0;
    case cKeyDot1xSuppRequireSuccess:
    case cKeyDot1xSuppInitialize:
    case cKeyDot1xSuppPortEnabled:
    case cKeyDot1xSuppLogon:
    case cKeyDot1xSuppEapolSeen: return w <= 1 ? 0 : -1;
    case cKeyDot1xFailSafeState: return w <= 3 ? 0 : -1;
    case cKeyDot1xSuppEapType:
    case cKeyDot1xSuppEapMethod: return w == 0 || w == 4 || w == 13 || w == 17 || w == 25 ? 0 : -1;
    case cKeyDot1xSuppDestAddr:
        // the PAE group address or an individual address
        return length >= 6 && (memcmp(b, kPaeGroup, 6) == 0 || (b[0] & 1) == 0) ? 0 : -1;
    case cKeyDot1xIdentityCleartext: return strnlen((const char *)b, length) <= DOX_IDENTITY_SIZE ? 0 : -1;
    default: return -1;
    }
}

int dox_get(void *, void *value, uint32_t key, uint32_t length, uint32_t port)
{
    DoxPort *p = doxPort((int)port);
    DoxLink *l = linkOf((int)port);
    if (p == nullptr || l == nullptr || value == nullptr) {
        errnoSet((int)kGetUnknown);
        return -1;
    }
    uint32_t w;
    switch (key) {
    case cKeyDot1xSuppHeldPeriod: w = p->heldPeriod; break;
    case cKeyDot1xSuppAuthPeriod: w = p->authPeriod; break;
    case cKeyDot1xSuppStartPeriod: w = p->startPeriod; break;
    case cKeyDot1xSuppMaxStart: w = p->maxStart; break;
    case cKeyDot1xSuppRequireSuccess: w = p->requireSuccess; break;
    case cKeyDot1xSuppInitialize: w = p->initialize; break;
    case cKeyDot1xSuppPortEnabled: w = p->portEnabled; break;
    case cKeyDot1xSuppLogon: w = 1u - p->userLogoff; break;
    case cKeyDot1xSuppEapType: w = l->eapType; break;
    case cKeyDot1xSuppStatus: w = p->suppStatus; break;
    case cKeyDot1xSuppInProgress:
        w = p->paeState == DOX_CONNECTING || p->paeState == DOX_AUTHENTICATING || p->paeState == DOX_ACQUIRED;
        break;
    case cKeyDot1xPaePortProtocolVersion: w = 1; break;
    case cKeyDot1xSuppPaeState: w = p->paeState; break;
    case cKeyDot1xSuppLastEapolFrameVersion: w = p->lastFrameVersion; break;
    case cKeyDot1xSuppEapolSeen: w = p->eapSeenWhileDisabled; break;
    case cKeyDot1xFailSafeState: w = p->failSafeState; break;
    case cKeyDot1xTunnelAuthBits: w = p->tunnelAuthBits; break;
    case cKeyDot1xSuppEapMethod: w = p->eapMethod; break;
    case cKeyDot1xSuppDestAddr: memcpy(value, l->dest, length < 6 ? length : 6); return 0;
    case cKeyDot1xSuppLastEapolFrameSource: memcpy(value, p->lastFrameSource, length < 6 ? length : 6); return 0;
    case cKeyDot1xPaePortCapabilities:
        if (length >= 1)
            *(uint8_t *)value = 0x40;
        return 0;
    case cKeyDot1xIdentityCleartext:
        memcpy(value, p->cleartextIdentity,
               length < (uint32_t)DOX_IDENTITY_SIZE ? length : (uint32_t)DOX_IDENTITY_SIZE);
        return 0;
    default:
        if (key >= cKeyDot1xSuppEapolFramesRx && key < cKeyDot1xSuppEapolFramesRx + DOX_COUNTERS) {
            w = p->counters[key - cKeyDot1xSuppEapolFramesRx];
            break;
        }
        errnoSet((int)kGetUnknown);
        return -1;
    }
    memcpy(value, &w, 4);
    return 0;
}

int dox_set(void *, const void *value, uint32_t key, uint32_t length, uint32_t port)
{
    DoxPort *p = doxPort((int)port);
    DoxLink *l = linkOf((int)port);
    if (p == nullptr || l == nullptr || value == nullptr) {
        errnoSet((int)kSetUnknown);
        return -1;
    }
    uint32_t w = 0;
    if (length >= 4)
        memcpy(&w, value, 4);
    switch (key) {
    case cKeyDot1xSuppHeldPeriod: p->heldPeriod = w; return 0;
    case cKeyDot1xSuppAuthPeriod: p->authPeriod = w; return 0;
    case cKeyDot1xSuppStartPeriod: p->startPeriod = w; return 0;
    case cKeyDot1xSuppMaxStart: p->maxStart = w; return 0;
    case cKeyDot1xSuppRequireSuccess: p->requireSuccess = (uint8_t)w; return 0;
    // applied from their change records
    case cKeyDot1xSuppInitialize:
    case cKeyDot1xSuppLogon: return 0;
    case cKeyDot1xSuppPortEnabled: p->eapMethod = 0; return 0;
    case cKeyDot1xSuppEapType: l->eapType = (uint8_t)w; return 0;
    case cKeyDot1xSuppEapolSeen: p->eapSeenWhileDisabled = (uint8_t)w; return 0;
    case cKeyDot1xFailSafeState: p->failSafeState = w; return 0;
    case cKeyDot1xTunnelAuthBits: p->tunnelAuthBits = w; return 0;
    case cKeyDot1xSuppEapMethod: p->eapMethod = w; return 0;
    case cKeyDot1xSuppDestAddr: memcpy(l->dest, value, length < 6 ? length : 6); return 0;
    case cKeyDot1xIdentityCleartext:
        memset(p->cleartextIdentity, 0, sizeof p->cleartextIdentity);
        memcpy(p->cleartextIdentity, value,
               length < (uint32_t)DOX_IDENTITY_SIZE ? length : (uint32_t)DOX_IDENTITY_SIZE);
        p->cleartextIdentity[DOX_IDENTITY_SIZE - 1] = 0;
        return 0;
    default: errnoSet((int)kSetUnknown); return -1;
    }
}

} // extern "C"

namespace {

// The keys of the table, port 0's values as their defaults.
int createKeys()
{
    DoxPort *p = doxPort(0);
    int n = g_count;
    static const uint32_t kSettable[] = {
        cKeyDot1xSuppHeldPeriod,     cKeyDot1xSuppAuthPeriod, cKeyDot1xSuppStartPeriod, cKeyDot1xSuppMaxStart,
        cKeyDot1xSuppRequireSuccess, cKeyDot1xSuppInitialize, cKeyDot1xSuppPortEnabled, cKeyDot1xSuppLogon,
        cKeyDot1xSuppEapType,        cKeyDot1xSuppEapolSeen,  cKeyDot1xTunnelAuthBits,  cKeyDot1xSuppEapMethod};
    int bad = 0;
    for (uint32_t key : kSettable) {
        uint32_t def = 0;
        dox_get(nullptr, &def, key, 4, 0);
        bad |= dmCreateUint32(key, dox_get, dox_set, dox_val, def, p, (uint32_t)n) < 0;
    }
    if (!wireless())
        bad |= dmCreateUint32(cKeyDot1xFailSafeState, dox_get, dox_set, dox_val, p->failSafeState, p, (uint32_t)n) < 0;
    uint32_t readOnly[3 + DOX_COUNTERS + 2] = {cKeyDot1xSuppStatus, cKeyDot1xSuppInProgress,
                                               cKeyDot1xPaePortProtocolVersion};
    int count = 3;
    readOnly[count++] = cKeyDot1xSuppPaeState;
    for (uint32_t i = 0; i < DOX_COUNTERS; ++i)
        readOnly[count++] = cKeyDot1xSuppEapolFramesRx + i;
    readOnly[count++] = cKeyDot1xSuppLastEapolFrameVersion;
    for (int i = 0; i < count; ++i) {
        uint32_t def = 0;
        dox_get(nullptr, &def, readOnly[i], 4, 0);
        bad |= dmCreateUint32(readOnly[i], dox_get, nullptr, nullptr, def, p, (uint32_t)n) < 0;
    }
    static const uint8_t kCapabilities = 0x40;
    bad |= dmCreateUniCode(cKeyDot1xPaePortCapabilities, dox_get, nullptr, nullptr, &kCapabilities, 1, 1, p,
                           (uint32_t)n) < 0;
    bad |= dmCreateStruct(cKeyDot1xSuppDestAddr, dox_get, dox_set, dox_val, kPaeGroup, 6, p, (uint32_t)n) < 0;
    bad |= dmCreateStruct(cKeyDot1xSuppLastEapolFrameSource, dox_get, nullptr, nullptr, p->lastFrameSource, 6, p,
                          (uint32_t)n) < 0;
    bad |= dmCreateString(cKeyDot1xIdentityCleartext, dox_get, dox_set, dox_val, "", DOX_IDENTITY_SIZE, p,
                          (uint32_t)n) < 0;
    return bad ? -1 : 0;
}

void reopen(int port)
{
    DoxLink *l = linkOf(port);
    dox_close(port);
    memcpy(l->dest, kPaeGroup, 6);
    l->eapType = DOX_TYPE_MD5;
    dox_open(port);
}

void changeRecord(const NmRecord &r)
{
    int port = (int)r.index;
    DoxPort *p = doxPort(port);
    if (r.key == cKeyFpLAARestart) {
        for (int i = 0; i < g_count; ++i) {
            reopen(i);
            dox_update_state(i, nullptr);
        }
        return;
    }
    if (p == nullptr)
        return;
    switch (r.key) {
    case cKeyDot1xSuppPortEnabled:
        p->portEnabled = r.value != 0;
        if (p->portEnabled) {
            dox_open(port);
            dmSetUint32(cKeyDot1xSuppEapolSeen, 0, (uint32_t)port);
        }
        break;
    case cKeyDot1xSuppInitialize: p->initialize = r.value != 0; break;
    case cKeyDot1xSuppLogon:
        p->userLogoff = r.value == 0;
        if (p->userLogoff)
            dmSetUint32(cKeyDot1xSuppPortEnabled, 0, (uint32_t)port);
        break;
    case cKeyDot1xFailSafeState:
        if (!wireless())
            doxFailSafeChanged(port, r.value);
        break;
    default: break;
    }
    dox_update_state(port, nullptr);
}

void receive(int port)
{
    DoxLink *l = linkOf(port);
    DoxPort *p = doxPort(port);
    uint8_t frame[DOX_MAX_FRAME];
    struct rtos_sockaddr_ether from;
    rtos_socklen_t fromLength = sizeof from;
    int n = rtosRecvfrom(l->fd, frame, sizeof frame, 0, (struct rtos_sockaddr *)&from, &fromLength);
    if (n < 0 && (errnoGet() == RTOS_EWOULDBLOCK || errnoGet() == RTOS_EAGAIN))
        return;
    if (n <= 0) {
        dox_close(port);
        p->portEnabled = 0;
        dox_update_state(port, nullptr);
        return;
    }
    memcpy(p->lastFrameSource, from.sether_mac, 6);
    if (p->portEnabled) {
        dox_input(port, frame, n);
        return;
    }
    uint32_t on = 0;
    if (n >= 2 && frame[1] == DOX_EAPOL_EAP && dmGetUint32(cKeyDot1xMgrEnabled, &on, 0) >= 0 && on == 1)
        dmSetUint32(cKeyDot1xSuppEapolSeen, 1, (uint32_t)port);
}

} // namespace

extern "C" {

int dox_main(int, int, int, int, int, int, int, int, int, int)
{
    domSetSupplicantTask(taskIdSelf());
    uint32_t ports = 1;
    if (dmGetUint32(cKeyFpNumberOfPorts, &ports, 0) < 0 || ports == 0)
        ports = 1;
    dmGetUint32(cKeyFpNetworkType, &g_interfaceType, 0);
    g_links = (DoxLink *)calloc(ports, sizeof *g_links);
    if (g_links == nullptr || doxInitPorts((int)ports) != 0) {
        dox_panic(__LINE__, "802.1X records not allocated");
        return -1;
    }
    g_count = (int)ports;
    doxSetOps(&kOps);
    doxSetTlsOps(&kTlsOps);
    doxSetNotify(notify);
    for (int i = 0; i < g_count; ++i) {
        g_links[i].fd = -1;
        memcpy(g_links[i].dest, kPaeGroup, 6);
        g_links[i].eapType = DOX_TYPE_MD5;
        dox_open(i);
    }
    dox_handler_activate(g_count);
    if (createKeys() != 0)
        dox_error(__LINE__, "802.1X keys not created");
    int nm = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (nm < 0) {
        dox_error(960, "/dev/nm not opened");
        return -1;
    }
    const uint32_t filters[] = {cKeyDot1xSuppInitialize, cKeyDot1xSuppPortEnabled, cKeyDot1xSuppLogon,
                                cKeyFpLAARestart,        cKeyDot1xFailSafeState,   cKeyDot1xSuppEapolSeen};
    for (uint32_t f : filters)
        if ((f != cKeyDot1xFailSafeState || !wireless()) && nmAddFilter(nm, f) != 0)
            dox_error(__LINE__, "change records not filtered");
    dmSetUint32(cKeyDot1xSuppPackage, 1, 0);
    const uint32_t second = (uint32_t)sysClkRateGet();
    uint32_t tick = tickGet() + second;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(nm, &set);
        int width = nm;
        for (int i = 0; i < g_count; ++i)
            if (g_links[i].fd >= 0) {
                FD_SET(g_links[i].fd, &set);
                if (g_links[i].fd > width)
                    width = g_links[i].fd;
            }
        int32_t left = (int32_t)(tick - tickGet());
        if (left < 0)
            left = 0;
        struct timeval wait = {left / (int32_t)second, (left % (int32_t)second) * (1000000 / (int32_t)second)};
        int ready = select(width + 1, &set, nullptr, nullptr, &wait);
        if ((int32_t)(tickGet() - tick) >= 0) {
            dox_tick();
            tick += second;
        }
        if (ready <= 0)
            continue;
        if (FD_ISSET(nm, &set)) {
            NmRecord r;
            if (read(nm, (char *)&r, sizeof r) == (int)sizeof r)
                changeRecord(r);
            else
                dox_error(1147, "change record of another length");
        }
        for (int i = 0; i < g_count; ++i)
            if (g_links[i].fd >= 0 && FD_ISSET(g_links[i].fd, &set))
                receive(i);
    }
}

int dot1x_init(void)
{
    static uint32_t package;
    if (dmCreateUint32(cKeyDot1xSuppPackage, dmGetDefault, dmSetDefault, nullptr, 0, &package, 1) < 0)
        return -1;
    return taskSpawn("dot1x", 70, 0, 16384, dox_main, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

// The wired card has no RSN keys, WPA2 or test method: their entries are empty.
int dot1x_rsnkey_init(void) { return 0; }
int dot1x_wpa2_init(void) { return 0; }
int dot1x_test_init(void) { return 0; }

} // extern "C"
