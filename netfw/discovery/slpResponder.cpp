// The SLP responder "mirlSLP": answers version-1 attribute requests for the printer-discovery
// service on UDP port 427 and announces the same attribute list to the discovery group and,
// as a keep-alive, to 224.0.0.1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "discoveryLib.h"
#include "discoveryNet.h"
#include "discoveryResponders.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "lmLib.h"
#include "pmService.h"
#include "slpPacket.h"
#include "tmLib.h"

using namespace discovery;

#ifndef SLP_DISCOVERY_GROUP
#define SLP_DISCOVERY_GROUP 239, 255, 255, 253
#endif

namespace {

constexpr LmSource kLog = {LM_MODULE_SLP, LM_MODULE_SLP, __FILE__, 0};
constexpr uint16_t kPort = 427;
constexpr uint32_t kTtlOff = 0xFFFFFFFFu;
constexpr uint32_t kWatching = 2305, kNotWatching = 2304;
constexpr uint32_t kJobStreamReady = 4;
enum State { kStopped = 1, kRunning = 2, kStopRequested = 4 };
enum Kind { kReply = 0, kAnnounce = 1, kKeepAlive = 2 };

uint32_t g_ctrl = 1, g_keepAlive = 0, g_clientMode = 0;
uint32_t gSlpJobStreamNumOfPorts = 1;

struct Slp {
    vantor_resource_t *notification = nullptr, *socket = nullptr;
    vantor_resource_t *retransmit = nullptr, *hostChange = nullptr, *response = nullptr, *keepAlive = nullptr;
    bool keepAliveArmed = false, joined = false, outstanding = false;
    uint32_t lastAddress = 0;
    int announcements = 0;
    int state = kStopped;
    struct rtos_sockaddr_in requester = {};
    uint16_t xid = 0;
    char ifName[40] = "";
} g_s;

uint32_t makerGroup() { return ipv4Of(SLP_DISCOVERY_GROUP); }

void setWord(uint32_t key, uint32_t v) { qvDataSet(key, QV_DATA_UINT32, &v, 4); }

bool ipv4Up() { return keyWord(mirlKeyTcpConfigTCPIPState) == 1; }

void groups(bool join)
{
    if (g_s.socket == nullptr)
        return;
    if (join) {
        uint32_t a = keyAddress(mirlKeyTcpConfigIP);
        if (a == 0 || g_s.joined)
            return;
        interfaceName(g_s.ifName);
        // Announcements leave by the card's interface (the stack may have no default route).
        qvNetIPSetMulticastIf(g_s.socket, g_s.ifName);
        joinV4(g_s.socket, makerGroup(), g_s.ifName);
        joinV4(g_s.socket, ipv4Of(224, 0, 0, 1), g_s.ifName);
        g_s.lastAddress = a;
        g_s.joined = true;
    } else if (g_s.joined) {
        joinV4(g_s.socket, makerGroup(), g_s.ifName, false);
        joinV4(g_s.socket, ipv4Of(224, 0, 0, 1), g_s.ifName, false);
        g_s.joined = false;
    }
}

// slpSendReply: the attribute list to the requester, the discovery group or 224.0.0.1.
int sendReply(int kind)
{
    struct ClearOutstanding {
        int kind;
        ~ClearOutstanding()
        {
            if (kind == kReply)
                g_s.outstanding = false;
        }
    } clear{kind};
    if (keyWord(mirlKeySlpCtrl) == 0)
        return -1;
    if (kind == kAnnounce && (keyWord(mirlKeyTcpConfigIPv4MCast) == 0 || keyWord(mirlKeySlpClientMode) != 0))
        return -1;
    uint32_t ip = keyAddress(mirlKeyTcpConfigIP);
    if (ip == 0)
        return -1;
    char part[257], host[257];
    static char id[1026];
    keyText(mirlKeySuPartNum, part, sizeof part);
    keyText(mirlKeyTcpConfigSysName, host, sizeof host);
    for (int reads = 0; reads < 5; reads++) {
        keyText(cKeyBpDeviceId, id, sizeof id);
        if (id[0] != 0)
            break;
        qvTimeout_t half = {0, 500000};
        qvOSThreadDelay(&half);
    }
    if (gSlpJobStreamNumOfPorts >= 4)
        return -1;
    uint8_t current[6] = {0}, def[6] = {0};
    keyMac(mirlKeyInterfaceMacAddress, current);
    keyMac(mirlKeyInterfaceDefaultMacAddress, def);
    SlpFacts f = {part, def, current, gSlpJobStreamNumOfPorts, {0, 0, 0, 0}, host, id};
    memcpy(f.ipv4, &ip, 4);
    static char list[SLP_MAX_LIST + 1];
    int n = slpBuildAttributes(&f, list, sizeof list);
    if (n < 0)
        return -1;
    static uint8_t packet[SLP_MAX_LIST + 16];
    size_t length = slpBuildReply(g_s.xid, list, (size_t)n, packet, sizeof packet);
    if (length == 0)
        return -1;
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = netOrder16(kPort);
    if (kind == kReply) {
        to.sin_addr = g_s.requester.sin_addr;
        to.sin_port = g_s.requester.sin_port;
    } else
        to.sin_addr.s_addr = kind == kAnnounce ? makerGroup() : ipv4Of(224, 0, 0, 1);
    return sendDatagram(g_s.socket, packet, length, &to) == (int)length ? 0 : -1;
}

// slpCheckKeepAliveTimer
void checkKeepAlive()
{
    uint32_t interval = keyWord(mirlKeySlpKeepAlive);
    if (ipv4Up() && keyWord(mirlKeyTcpConfigIPv4MCast) != 0 && keyWord(mirlKeySlpCtrl) != 0 &&
        keyWord(mirlKeyTcpConfigSlpTtl) != kTtlOff && interval != 0 && !g_s.keepAliveArmed) {
        g_s.keepAliveArmed = timerArm(g_s.keepAlive, interval * 60 * 1000);
    }
}

// slpReadRequestPkt
void readRequest()
{
    static uint8_t packet[SLP_MAX_DATAGRAM + 1];
    qvRecvInfo_t info;
    memset(&info, 0, sizeof info);
    int n = qvNetRecvMsg(g_s.socket, packet, sizeof packet, &info);
    if (n < 0 || n > SLP_MAX_DATAGRAM) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "SLP: datagram dropped (unreadable or over %d bytes)",
                  SLP_MAX_DATAGRAM);
        return;
    }
    uint32_t own = keyAddress(mirlKeyTcpConfigIP);
    uint16_t xid = 0;
    if (slpCheckRequest(packet, (size_t)n, (const uint8_t *)&own, &xid) != (int)SlpVerdict::Accepted || g_s.outstanding)
        return;
    memcpy(&g_s.requester, &info.source, sizeof g_s.requester);
    g_s.xid = xid;
    const uint8_t *d = (const uint8_t *)&info.destination;
    bool multicast = d[1] == RTOS_AF_INET && (d[4] & 0xF0) == 0xE0;
    g_s.outstanding = true;
    timerArm(g_s.response, multicast ? (uint32_t)(rand() % 2000) : 0);
}

void stop() { g_s.state = kStopRequested; }

void handleNotification()
{
    qvEvent_t e;
    if (qvEventRead(g_s.notification, &e) != 0)
        return;
    switch (e.key) {
    case mirlKeyTcpConfigSlpTtl:
        if (e.value == kTtlOff)
            stop();
        else
            qvNetIPSetMulticastHopLimit(g_s.socket, (int)e.value);
        break;
    case mirlKeyTcpConfigSysName:
    case mirlKeySlpClientMode: timerArm(g_s.hostChange, (uint32_t)(rand() % 2) * 1000); break;
    case mirlKeyTcpConfigTCPIPState: {
        setWord(mirlKeyTcpConfigAppAck, e.value == 1 ? kWatching : kNotWatching);
        if (e.value != 1) {
            groups(false);
            stop();
            break;
        }
        uint32_t a = keyAddress(mirlKeyTcpConfigIP);
        if (a != g_s.lastAddress) {
            groups(false);
            g_s.state = kRunning;
            groups(true);
            timerArm(g_s.hostChange, (uint32_t)(rand() % 2) * 1000);
        }
        break;
    }
    case mirlKeySlpCtrl:
        if (e.value == 0)
            stop();
        break;
    case mirlKeyTcpConfigIPv4MCast:
        if (e.value != 0 && keyWord(mirlKeySlpKeepAlive) != 0)
            checkKeepAlive();
        break;
    case mirlKeySlpKeepAlive:
        qvTimerCancel(g_s.keepAlive);
        g_s.keepAliveArmed = false;
        checkKeepAlive();
        break;
    default: break;
    }
}

const uint32_t kStartKeys[] = {mirlKeyTcpConfigTCPIPState, cKeyBpState, mirlKeySlpCtrl, mirlKeyTcpConfigIPv4MCast,
                               mirlKeyTcpConfigSlpTtl};
const uint32_t kRunKeys[] = {mirlKeyTcpConfigSysName, mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigSlpTtl,
                             mirlKeySlpCtrl,          mirlKeyTcpConfigIPv4MCast,  mirlKeySlpKeepAlive,
                             mirlKeySlpClientMode};

bool mayStart(bool fallbackExpired)
{
    return keyWord(mirlKeySlpCtrl) != 0 && ipv4Up() && keyWord(mirlKeyTcpConfigIPv4MCast) != 0 &&
           keyWord(mirlKeyTcpConfigSlpTtl) != kTtlOff && (keyWord(cKeyBpState) == kJobStreamReady || fallbackExpired);
}

// slpCheckTcpStack: waits until the responder may run.
void checkTcpStack(qvHandle_t wait)
{
    setWord(mirlKeyTcpConfigAppRegister, kWatching);
    vantor_resource_t *notification = nullptr, *jobStream = nullptr;
    qvEventOpen(&notification);
    qvTimerOpen(&jobStream);
    for (uint32_t key : kStartKeys)
        qvEventRegister(notification, key);
    bool armed = false, expired = false;
    while (!mayStart(expired)) {
        if (!armed && keyWord(mirlKeySlpCtrl) != 0 && ipv4Up() && keyWord(mirlKeyTcpConfigIPv4MCast) != 0 &&
            keyWord(mirlKeyTcpConfigSlpTtl) != kTtlOff)
            armed = timerArm(jobStream, 60 * 1000);
        qvHandleClearAllResources(wait);
        qvHandleAddResourceMode(wait, notification, 1);
        qvHandleAddResourceMode(wait, jobStream, 1);
        if (qvBlock(wait, nullptr) != 0) {
            waitFailed();
            continue;
        }
        if (qvHandleQueryResource(wait, jobStream, 1) == 1) {
            qvTimerClear(jobStream);
            expired = true;
        }
        qvEvent_t e;
        if (qvHandleQueryResource(wait, notification, 1) == 1 && qvEventRead(notification, &e) == 0 &&
            e.key == mirlKeyTcpConfigTCPIPState)
            setWord(mirlKeyTcpConfigAppAck, e.value == 1 ? kWatching : kNotWatching);
    }
    qvTimerClose(&jobStream);
    setWord(mirlKeyTcpConfigAppRegister, kNotWatching);
    qvEventClose(&notification);
}

void closeRun()
{
    groups(false);
    setWord(mirlKeyTcpConfigAppRegister, kNotWatching);
    for (vantor_resource_t **t : {&g_s.retransmit, &g_s.hostChange, &g_s.response, &g_s.keepAlive})
        if (*t != nullptr) {
            qvTimerCancel(*t);
            qvTimerClose(t);
        }
    udpClose(&g_s.socket);
    if (g_s.notification != nullptr)
        qvEventClose(&g_s.notification);
    g_s.state = kStopped;
    g_s.announcements = 0;
    g_s.keepAliveArmed = g_s.outstanding = false;
    g_s.lastAddress = 0;
}

// slpMonitorHandle: the responder until it stops.
void monitorHandle(qvHandle_t wait)
{
    setWord(mirlKeyTcpConfigAppRegister, kWatching);
    bool ok = qvEventOpen(&g_s.notification) == 0;
    for (uint32_t key : kRunKeys)
        ok = ok && qvEventRegister(g_s.notification, key) == 0;
    ok = ok && (g_s.socket = udpOpen(RTOS_AF_INET, kPort, false)) != nullptr;
    ok = ok && qvNetIPSetRecvDstAddr(g_s.socket, 1) == 0 &&
         qvNetIPSetMulticastHopLimit(g_s.socket, (int)keyWord(mirlKeyTcpConfigSlpTtl, 4)) == 0;
    if (ok)
        groups(true);
    for (vantor_resource_t **t : {&g_s.retransmit, &g_s.hostChange, &g_s.response, &g_s.keepAlive})
        ok = ok && qvTimerOpen(t) == 0;
    ok = ok && timerArm(g_s.retransmit, 3000);
    if (!ok) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SLP: set-up failed");
        closeRun();
        return;
    }
    g_s.state = kRunning;
    checkKeepAlive();
    while (g_s.state != kStopRequested) {
        qvHandleClearAllResources(wait);
        qvHandleAddResourceMode(wait, g_s.notification, 1);
        qvHandleAddResourceMode(wait, g_s.socket, 1);
        for (vantor_resource_t *t : {g_s.retransmit, g_s.hostChange, g_s.response})
            qvHandleAddResourceMode(wait, t, 1);
        if (g_s.keepAliveArmed)
            qvHandleAddResourceMode(wait, g_s.keepAlive, 1);
        if (qvBlock(wait, nullptr) != 0) {
            waitFailed();
            continue;
        }
        if (qvHandleQueryResource(wait, g_s.socket, 1) == 1)
            readRequest();
        if (qvHandleQueryResource(wait, g_s.retransmit, 1) == 1) {
            qvTimerClear(g_s.retransmit);
            if (g_s.announcements < 3) {
                sendReply(kAnnounce);
                g_s.announcements++;
                if (g_s.announcements < 3)
                    timerArm(g_s.retransmit, (uint32_t)(120 + rand() % 60) * 1000);
            }
            checkKeepAlive();
        }
        if (qvHandleQueryResource(wait, g_s.hostChange, 1) == 1) {
            qvTimerClear(g_s.hostChange);
            sendReply(kAnnounce);
        }
        if (qvHandleQueryResource(wait, g_s.response, 1) == 1) {
            qvTimerClear(g_s.response);
            sendReply(kReply);
        }
        if (g_s.keepAliveArmed && qvHandleQueryResource(wait, g_s.keepAlive, 1) == 1) {
            qvTimerClear(g_s.keepAlive);
            g_s.keepAliveArmed = false;
            sendReply(kKeepAlive);
            checkKeepAlive();
        }
        if (qvHandleQueryResource(wait, g_s.notification, 1) == 1)
            handleNotification();
    }
    closeRun();
}

int validateKeepAliveSet(void *, tmSessionObject_t *object)
{
    if (object == nullptr || object->value == nullptr || object->length < 4)
        return (int)0x90000008u;
    uint32_t v = 0;
    memcpy(&v, object->value, 4);
    return v <= 1440 ? 0 : (int)0x90000008u;
}

int slpModuleTest(int) { return 0; }

} // namespace

extern "C" {

int dmValSlpClientMode(uint32_t, const void *value, uint32_t length)
{
    uint32_t v = 2;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    return v <= 1 ? 0 : -1;
}

int slpInit(void)
{
    lmcRegister(LM_MODULE_SLP, "SLP ASSET", slpModuleTest, 0);
    tmObjectRegistration_t r;
    memset(&r, 0, sizeof r);
    r.key = mirlKeySlpKeepAlive;
    r.setHandler = validateKeepAliveSet;
    int error = 0;
    if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tmRegisterObject failed (0x%08x)", mirlKeySlpKeepAlive);
    registerUdpService("SLP", kPort);
    return 0;
}

int vantor_slpinit(void)
{
    if (dmCreateUint32(mirlKeySlpCtrl, dmGetDefault, dmSetDefault, nullptr, 1, &g_ctrl, 1) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeySlpCtrl");
    if (dmCreateUint32(mirlKeySlpKeepAlive, dmGetDefault, dmSetDefault, nullptr, 0, &g_keepAlive, 1) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeySlpKeepAlive");
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeySlpKeepAlive");
    }
    if (dmCreateUint32(mirlKeySlpClientMode, dmGetDefault, dmSetDefault, dmValSlpClientMode, 0, &g_clientMode, 1) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeySlpClietMode");
    return slpInit();
}

int slpMain(int)
{
    uint32_t ports = keyWord(cKeyBpNumPorts, 1);
    gSlpJobStreamNumOfPorts = ports >= 1 && ports <= 3 ? ports : 1;
    qvHandle_t wait = nullptr;
    if (qvHandleCreate(&wait) != 0)
        return -1;
    for (;;) {
        checkTcpStack(wait);
        monitorHandle(wait);
    }
}

int slpActv(void)
{
    int id = 0;
    return qvOSThreadCreate(&id, "mirlSLP", 70, 8192, slpMain, 0) == 0 ? 0 : -1;
}
int vantor_slpactv(void) { return slpActv(); }

} // extern "C"
