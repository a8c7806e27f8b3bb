// The WS-Discovery target service: the task "wsdiscovery" with its configuration objects, the
// sockets on UDP 3702 (239.255.255.250, ff02::c or ff05::c), the change notifications, the hello
// timer and the web server's bridge. The messages are wsdMessages.cpp's.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "discoveryLib.h"
#include "discoveryNet.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys30.h"
#include "dmKeys42.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys53.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "pmlAccess.h"
#include "vslTaskLib.h"
#include "wsDiscovery.h"
#include "wsUtil.h"
#include "wsdInternal.h"
#include "zvStop.h"

using namespace discovery;

namespace wsd {
Task g_task;
SoapData g_data;
Product g_product;
} // namespace wsd

using namespace wsd;

namespace {

constexpr LmSource kLog = {LM_MODULE_MDNS | 0x4000u, LM_MODULE_MDNS | 0x4000u, __FILE__, 0};
constexpr uint32_t kPmlTimeout = 10000000u; // 10 s
constexpr uint32_t kHelloMs = 3000;
constexpr uint32_t kInterfaceUp = 3;
constexpr uint32_t kJobStreamReady = 4; // the printer's channel (cKeyBpState)
const uint8_t kFF02C[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C};
const uint8_t kFF05C[16] = {0xFF, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C};

// The four objects.
struct Keys {
    uint32_t enabled = 1;
    uint32_t metadataVersion = 1;
    uint32_t hopLimit = 32;
    uint32_t instanceId = 0;
} g_keys;

int g_replyTimer = -1;
const WsdBridgeOps *g_bridge; // null: no web server in this build
char g_ifName[40];
uint8_t g_v6Group[16]; // the group last joined (zero: none)

uint32_t *slotOf(uint32_t key)
{
    switch (key) {
    case cKeyWsdCtrl: return &g_keys.enabled;
    case cKeyWsdMetadataVersion: return &g_keys.metadataVersion;
    case cKeyWsdHopLimit: return &g_keys.hopLimit;
    case cKeyWsdInstanceId: return &g_keys.instanceId;
    default: return nullptr;
    }
}

int wsdModTest(void) { return 0; }

bool zero16(const uint8_t *a)
{
    for (int i = 0; i < 16; i++)
        if (a[i] != 0)
            return false;
    return true;
}

void countV6()
{
    g_task.v6Count = 0;
    for (auto &e : g_data.v6)
        if (!zero16(e))
            g_task.v6Count++;
}

void readIdentity()
{
    uint8_t mac[6];
    if (keyMac(mirlKeyInterfaceMacAddress, mac)) {
        memcpy(g_data.mac, mac, 6);
        g_data.macLength = 6;
    }
    g_data.ipv4 = keyAddress(mirlKeyTcpConfigIP);
    g_task.hasV4 = g_data.ipv4 != 0;
    keyText(mirlKeyTcpConfigSysName, g_data.hostName, sizeof g_data.hostName);
    keyText(cKeyBpDeviceId, g_data.deviceId, sizeof g_data.deviceId);
    g_task.v4MCast = keyWord(mirlKeyTcpConfigIPv4MCast);
    g_task.interfaceState = keyWord(mirlKeyInterfaceState);
    readV6Table();
}

// ---- sockets

void closeV4()
{
    if (g_task.v4State == kJoined)
        joinV4(g_task.v4, ipv4Of(239, 255, 255, 250), g_ifName, false);
    udpClose(&g_task.v4);
    g_task.v4State = kClosed;
}

void closeV6()
{
    udpClose(&g_task.v6);
    g_task.v6State = kClosed;
    memset(g_v6Group, 0, sizeof g_v6Group);
}

// wsdNetworkSetupV4Socket
void setupV4()
{
    bool wanted = g_task.runState == kEnabled && g_task.hasV4 && keyWord(mirlKeyTcpConfigTCPIPState) != 0;
    bool group = wanted && g_task.v4MCast != 0;
    if (!wanted) {
        closeV4();
        return;
    }
    interfaceName(g_ifName);
    if (g_task.v4 == nullptr) {
        g_task.v4 = udpOpen(RTOS_AF_INET, kPort, false);
        if (g_task.v4 == nullptr) {
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: IPv4 socket not opened");
            return;
        }
        g_task.v4State = kOpen;
    }
    if (group && g_task.v4State == kOpen) {
        if (joinV4(g_task.v4, ipv4Of(239, 255, 255, 250), g_ifName) && qvNetIPSetMulticastHopLimit(g_task.v4, 4) == 0 &&
            qvNetIPSetMulticastLoop(g_task.v4, 0) == 0 && qvNetIPSetMulticastIf(g_task.v4, g_ifName) == 0)
            g_task.v4State = kJoined;
        else
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: 239.255.255.250 not joined");
    } else if (!group && g_task.v4State == kJoined) {
        joinV4(g_task.v4, ipv4Of(239, 255, 255, 250), g_ifName, false);
        g_task.v4State = kOpen;
    }
}

bool v6Usable(const uint8_t *e) { return e[20] == 1 && !zero16(e); }

// wsdNetworkSetupV6Socket
void setupV6()
{
    bool wanted = g_task.runState == kEnabled && g_task.v6Count > 0 && ipv6Enabled();
    if (!wanted) {
        closeV6();
        return;
    }
    interfaceName(g_ifName);
    if (g_task.v6 == nullptr) {
        vantor_resource_t *s = udpOpen(RTOS_AF_INET6, kPort, true);
        if (s == nullptr)
            return;
        if (qvNetIPv6SetMulticastHopLimit(s, (int)dmGetUint32Or(cKeyWsdHopLimit, 32, 0)) != 0 ||
            qvNetIPv6SetMulticastLoop(s, 0) != 0 || qvNetIPv6SetMulticastIf(s, g_ifName) != 0) {
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: IPv6 socket set-up failed");
            udpClose(&s);
            return;
        }
        g_task.v6 = s;
        g_task.v6State = kJoined;
    }
    bool usable = false, global = false;
    for (auto &e : g_data.v6)
        if (v6Usable(e)) {
            usable = true;
            if (!(e[0] == 0xFE && (e[1] & 0xC0) == 0x80))
                global = true;
        }
    const uint8_t *group = global ? kFF05C : kFF02C;
    if (usable && memcmp(group, g_v6Group, 16) != 0) {
        if (joinV6(g_task.v6, group, g_ifName))
            memcpy(g_v6Group, group, 16);
        else
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: IPv6 group not joined");
    }
}

// wsdNetworkUpdate: each family as its stack and the state want it. A stack that is down
// closes its socket: nothing is sent until it is up again.
void updateSockets()
{
    if (keyWord(mirlKeyTcpConfigTCPIPState) != 0)
        setupV4();
    else
        closeV4();
    if (ipv6Enabled())
        setupV6();
    else
        closeV6();
}

void armHello()
{
    if (g_task.helloArmed)
        return;
    struct timeval t = {(long)(kHelloMs / 1000), (long)(kHelloMs % 1000) * 1000};
    if (qvNgTimerSet(g_task.helloTimer, &t) == 0)
        g_task.helloArmed = 1;
}

void announce(bool needV6 = false)
{
    if (needV6 ? g_task.v6 == nullptr : g_task.v4 == nullptr)
        return;
    dmIncrement(cKeyWsdMetadataVersion, 1, 0);
    armHello();
}

void bye() { networkSend(2); }

void readV6Entry(uint32_t index)
{
    if (index >= (uint32_t)kV6Entries) {
        readV6Table();
        return;
    }
    uint8_t e[kV6EntrySize];
    memset(e, 0, sizeof e);
    if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, e, sizeof e, index) < 0)
        return;
    if (memcmp(e, g_data.v6[index], 16) != 0 && g_task.v6 != nullptr)
        closeV6(); // a changed address: re-opened and the group joined again below
    memcpy(g_data.v6[index], e, sizeof e);
    countV6();
}

// wsdMainProcessDataObjects
void processNotification()
{
    qvEvent_t e;
    memset(&e, 0, sizeof e);
    if (qvNgEventRead(g_task.notification, &e) <= 0)
        return;
    switch (e.key) {
    case mirlKeyInterfaceMacAddress:
        readIdentity();
        updateSockets();
        announce();
        break;
    case mirlKeyInterfaceState:
        g_task.interfaceState = e.value;
        updateSockets();
        if (e.value == kInterfaceUp)
            announce();
        break;
    case mirlKeyTcpConfigTCPIPState:
        // the socket is made again for the new stack; down, it stays closed
        closeV4();
        updateSockets();
        if (e.value != 0)
            announce();
        break;
    case mirlKeyTcpConfigIP:
        g_data.ipv4 = keyAddress(mirlKeyTcpConfigIP);
        g_task.hasV4 = g_data.ipv4 != 0;
        if (g_data.ipv4 != 0 && keyWord(mirlKeyTcpConfigTCPIPState) != 0) {
            closeV4();
            updateSockets();
            announce();
        } else if (g_data.ipv4 == 0) {
            closeV4();
        }
        break;
    case mirlKeyTcpConfigSysName:
        keyText(mirlKeyTcpConfigSysName, g_data.hostName, sizeof g_data.hostName);
        announce();
        break;
    case cKeyBpDeviceId:
        keyText(cKeyBpDeviceId, g_data.deviceId, sizeof g_data.deviceId);
        g_product.contractRead = false;
        readProduct();
        announce();
        break;
    case mirlKeyTcpConfigIPv6Addrs:
        readV6Entry(e.index);
        if (g_task.v6 == nullptr) {
            updateSockets();
            announce();
        }
        break;
    case mirlKeyTcpConfigTCPIPv6State:
        if (e.value != 0) {
            readV6Table();
            if (g_task.v6 == nullptr) {
                updateSockets();
                announce(true);
            }
        } else {
            closeV6();
        }
        break;
    case mirlKeyTcpConfigIPv4MCast:
        g_task.v4MCast = e.value;
        updateSockets();
        break;
    case cKeyWsdCtrl:
        g_task.enabled = e.value;
        dmIncrement(cKeyWsdInstanceId, 1, 0);
        if (e.value == 0) {
            bye();
            g_task.runState = kDisabled;
            dropPendingReplies();
            updateSockets();
        } else {
            g_task.runState = kEnabled;
            updateSockets();
            announce();
        }
        break;
    case cKeyWsPrintState:
        dmIncrement(cKeyWsdInstanceId, 1, 0);
        if (g_task.enabled != 0) {
            if (e.value == 0)
                bye();
            else
                announce();
        }
        break;
    case cKeySdShutdownNotice:
        bye();
        g_task.runState = kStopping;
        dropPendingReplies();
        updateSockets();
        dmIncrement(cKeySdShutdownAckCount, 1, 0);
        break;
    default: break;
    }
}

void serveSocket(vantor_resource_t *s, uint32_t mode)
{
    static uint8_t datagram[kMaxDatagram + 1];
    struct rtos_sockaddr_storage from;
    int n = readDatagram(s, datagram, kMaxDatagram, &from);
    if (n < 0) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: datagram dropped (unreadable or over %d bytes)",
                  kMaxDatagram);
        return;
    }
    if (g_task.runState != kEnabled)
        return;
    serveDatagram(mode, (const char *)datagram, (size_t)n, &from);
}

const uint32_t kWatched[] = {mirlKeyTcpConfigIPv4MCast,
                             mirlKeyInterfaceState,
                             cKeyWsdCtrl,
                             mirlKeyInterfaceMacAddress,
                             cKeyBpDeviceId,
                             mirlKeyTcpConfigIP,
                             mirlKeyTcpConfigSysName,
                             cKeyWsPrintState,
                             mirlKeyTcpConfigIPv6Addrs,
                             mirlKeyTcpConfigTCPIPv6State,
                             mirlKeyTcpConfigTCPIPState,
                             cKeySdShutdownNotice};

void reformatDate(const char *in, const char *format, bool monthFirst, char *out, size_t size)
{
    int a = 0, b = 0, c = 0;
    if (in[0] == '\0' || sscanf(in, format, &a, &b, &c) != 3)
        return;
    int year = monthFirst ? c : a, month = monthFirst ? a : b, day = monthFirst ? b : c;
    snprintf(out, size, "%4d-%02d-%02d", year, month, day);
}

// A PML string less its two-byte symbol set; false when the printer did not answer.
bool pmlText(const uint32_t *object, int count, char *out, size_t size)
{
    uint8_t value[80];
    int n = pmlAccessGet(object, count, PML_TYPE_STRING, value, sizeof value, kPmlTimeout, 0);
    if (n < 2)
        return false;
    size_t length = (size_t)n - 2 < size - 1 ? (size_t)n - 2 : size - 1;
    memcpy(out, value + 2, length);
    out[length] = '\0';
    return true;
}

// get_MCID
void readContract()
{
    g_product.contractRead = true;
    g_product.mct[0] = g_product.mcl[0] = g_product.mcv[0] = '\0';
    const char *at = strstr(g_data.deviceId, "MCT:");
    if (at == nullptr)
        return;
    char *fields[3] = {g_product.mct, g_product.mcl, g_product.mcv};
    for (char *field : fields) {
        const char *end = strchr(at, ';');
        size_t n = end != nullptr ? (size_t)(end - at) : strlen(at);
        char token[128];
        snprintf(token, sizeof token, "%.*s", (int)(n < sizeof token - 1 ? n : sizeof token - 1), at);
        const char *colon = strrchr(token, ':');
        snprintf(field, 6, "%.5s", colon != nullptr ? colon + 1 : token);
        if (end == nullptr)
            break;
        at = end + 1;
    }
}

// The printer's strings as the helper task read them; taken by the task once done is set.
struct Fetch {
    char fwRevision[80], fwDate[80], serial[64];
    std::atomic<bool> running{false}, done{false};
} g_fetch;

int fetchPrinterStrings(int, int, int, int, int, int, int, int, int, int)
{
    static const uint32_t revision[] = {1, 1, 3, 6}, date[] = {1, 1, 3, 5}, serial[] = {1, 1, 3, 3};
    memset(g_fetch.fwRevision, 0, sizeof g_fetch.fwRevision);
    memset(g_fetch.fwDate, 0, sizeof g_fetch.fwDate);
    memset(g_fetch.serial, 0, sizeof g_fetch.serial);
    if (!pmlText(revision, 4, g_fetch.fwRevision, sizeof g_fetch.fwRevision))
        printf("*** error reading devFWVer\n");
    char code[80] = "";
    if (!pmlText(date, 4, code, sizeof code))
        printf("*** error reading gdevFWDateCode\n");
    else
        reformatDate(code, "%4d%2d%2d", false, g_fetch.fwDate, sizeof g_fetch.fwDate);
    pmlText(serial, 4, g_fetch.serial, sizeof g_fetch.serial);
    g_fetch.done = true;
    return 0;
}

// What the helper task read, once it is done.
void takePrinterStrings()
{
    if (!g_fetch.done.load())
        return;
    if (g_product.fwRevision[0] == '\0')
        memcpy(g_product.fwRevision, g_fetch.fwRevision, sizeof g_product.fwRevision);
    if (g_product.fwDate[0] == '\0')
        memcpy(g_product.fwDate, g_fetch.fwDate, sizeof g_product.fwDate);
    if (g_product.serial[0] == '\0')
        memcpy(g_product.serial, g_fetch.serial, sizeof g_product.serial);
    g_fetch.done = false;
    g_fetch.running = false;
}

} // namespace

namespace wsd {

bool ipv6Enabled() { return keyWord(mirlKeyTcpConfigTCPIPv6State) == 1; }
bool wsPrintEnabled() { return dmGetUint32Or(cKeyWsPrintCtrl, 1, 0) != 0; }

void wsdServiceId(char *out, size_t size)
{
    out[0] = '\0';
    if (dmGetString(cKeyWsPrintUUID, out, (uint32_t)size, 0) < 0)
        out[0] = '\0';
    out[size - 1] = '\0';
}

void wsdReplyTimerArm(long ms)
{
    if (g_replyTimer < 0)
        return;
    qvNgTimerCancel(g_replyTimer);
    if (ms < 0)
        return;
    struct timeval t = {ms / 1000, (ms % 1000) * 1000};
    if (ms == 0)
        t.tv_usec = 1000;
    qvNgTimerSet(g_replyTimer, &t);
}

void readV6Table()
{
    uint8_t table[kV6Entries][kV6EntrySize];
    memset(table, 0, sizeof table);
    if (qvDataGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, table, sizeof table) >= 0)
        memcpy(g_data.v6, table, sizeof table);
    countV6();
}

void readProduct()
{
    if (g_product.model[0] == '\0')
        keyText(cKeyBpPeripheralModel, g_product.model, sizeof g_product.model);
    if (g_product.cardModel[0] == '\0') {
        char part[8] = "";
        if (keyText(mirlKeySuPartNum, part, sizeof part))
            snprintf(g_product.cardModel, sizeof g_product.cardModel, "QV Netvora %s", part);
    }
    if (g_product.cardRevision[0] == '\0')
        keyText(mirlKeySuFwRev, g_product.cardRevision, sizeof g_product.cardRevision);
    if (g_product.cardDate[0] == '\0') {
        char built[40] = "";
        if (keyText(cKeySuBuildDate, built, sizeof built))
            reformatDate(built, "%2d/%2d/%4d", true, g_product.cardDate, sizeof g_product.cardDate);
    }
    if (!g_product.contractRead)
        readContract();
    takePrinterStrings();
    // The printer's answers may each take 10 s: a helper task asks them (while the printer's
    // channel is ready), so that no request waits for them.
    bool missing = g_product.fwRevision[0] == '\0' || g_product.fwDate[0] == '\0' || g_product.serial[0] == '\0';
    if (!missing || keyWord(cKeyBpState) != kJobStreamReady || g_fetch.running.exchange(true))
        return;
    if (taskSpawn("wsdPrinterInfo", 90, 0, 16384, fetchPrinterStrings, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
        g_fetch.running = false;
}

int sendUnicast(uint32_t mode, const char *text, size_t length, const struct rtos_sockaddr_storage *to)
{
    vantor_resource_t *s = mode == kModeV6 ? g_task.v6 : g_task.v4;
    if (s == nullptr || !answerable(to))
        return -1;
    return sendDatagram(s, text, length, to) == (int)length ? 0 : -1;
}

int sendMulticastV4(const char *text, size_t length)
{
    if (g_task.v4 == nullptr)
        return -1;
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = netOrder16(kPort);
    to.sin_addr.s_addr = ipv4Of(239, 255, 255, 250);
    return sendDatagram(g_task.v4, text, length, &to) == (int)length ? 0 : -1;
}

} // namespace wsd

void wsdSetBridge(const WsdBridgeOps *ops) { g_bridge = ops; }

extern "C" {

int wsdDataGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t *slot = slotOf(key);
    if (slot == nullptr || buffer == nullptr || length < sizeof(uint32_t)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    memcpy(buffer, slot, sizeof *slot);
    return 0;
}

int wsdDataSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t *slot = slotOf(key);
    if (slot == nullptr || value == nullptr || length < sizeof(uint32_t)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    memcpy(slot, value, sizeof *slot);
    return 0;
}

int wsdDataValidate(uint32_t key, const void *value, uint32_t length)
{
    if (slotOf(key) == nullptr || value == nullptr || length < sizeof(uint32_t)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    uint32_t v = 0;
    memcpy(&v, value, sizeof v);
    if (key == cKeyWsdCtrl && v > 1) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int wsdDataInit(void)
{
    memset(&g_task, 0, sizeof g_task);
    memset(&g_data, 0, sizeof g_data);
    memset(&g_product, 0, sizeof g_product);
    g_task.helloTimer = g_task.notification = -1;
    wsdNamespacesInit();
    // A fresh UUID until the task can take the device's stable one (the WS-Print service id).
    char uuid[40] = "";
    for (int tries = 0; tries < 10 && strlen(uuid) < 36; tries++)
        wsUtilGetUUID(uuid, sizeof uuid);
    snprintf(g_data.uuid, sizeof g_data.uuid, "uuid:%s", uuid);
    uint8_t mac[6] = {0};
    keyMac(mirlKeyInterfaceMacAddress, mac);
    g_keys = Keys();
    int rc = 0;
    rc |= dmCreateUint32(cKeyWsdCtrl, wsdDataGet, wsdDataSet, wsdDataValidate, 1, nullptr, 1);
    rc |= dmCreateUint32(cKeyWsdMetadataVersion, wsdDataGet, wsdDataSet, wsdDataValidate, 1, nullptr, 1);
    rc |= dmCreateUint32(cKeyWsdHopLimit, wsdDataGet, wsdDataSet, wsdDataValidate, 32, nullptr, 1);
    rc |= dmCreateUint32(cKeyWsdInstanceId, wsdDataGet, wsdDataSet, wsdDataValidate, mac[5], nullptr, 1);
    if (rc < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WS-Discovery: objects not created");
    dmIncrement(cKeyWsdInstanceId, 1, 0);
    return rc < 0 ? -1 : 0;
}

int wsdInit(void)
{
    qvLogModuleRegister(&g_task.logModule, "WS-Discovery", wsdModTest);
    uint32_t logModule = g_task.logModule;
    registerUdpService("WS-Discovery", kPort);
    int rc = wsdDataInit();
    g_task.logModule = logModule;
    return rc;
}

int wsdActv(void)
{
    return taskSpawn("wsdiscovery", 70, 0, 0x20000, wsdMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int wsdMain(int, int, int, int, int, int, int, int, int, int)
{
    g_task.notification = qvNgEventOpen();
    g_task.helloTimer = qvNgTimerOpen();
    g_replyTimer = qvNgTimerOpen();
    if (g_task.notification < 0 || g_task.helloTimer < 0 || g_replyTimer < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WS-Discovery: notification or timers not opened");
        return -1;
    }
    bool watching = false;
    for (uint32_t key : kWatched) {
        if (qvNgEventRegister(g_task.notification, key) != 0)
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: key %#x not watched", (unsigned)key);
        else if (key == cKeySdShutdownNotice)
            watching = true;
    }
    if (watching)
        zvShutdownWatch();
    resetMessages();
    g_task.enabled = dmGetUint32Or(cKeyWsdCtrl, 1, 0);
    g_task.runState = g_task.enabled != 0 ? kEnabled : kDisabled;
    g_task.hopLimit = dmGetUint32Or(cKeyWsdHopLimit, 32, 0);
    while (dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0) == 0 && g_task.runState != kStopping) {
        qvTimeout_t second = {1, 0};
        qvOSThreadDelay(&second);
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(g_task.notification, &reads);
        struct timeval none = {0, 0};
        if (qvSelect(g_task.notification + 1, &reads, nullptr, nullptr, &none) > 0)
            processNotification();
    }
    int bridge = -1;
    if (g_task.runState != kStopping) {
        int created = g_bridge != nullptr ? g_bridge->create() : -1;
        if (created != 0 || (bridge = g_bridge->init()) < 0) {
            printf("WS-Discovery: the web server's bridge failed (%d, errno %#x)\n", created, (unsigned)errnoGet());
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WS-Discovery: the web server's bridge failed");
        }
    }
    // The device's stable UUID: the WS-Print service id once it is set.
    char id[64];
    wsdServiceId(id, sizeof id);
    if (strlen(id) >= 36)
        snprintf(g_data.uuid, sizeof g_data.uuid, "uuid:%.36s", id);
    readIdentity();
    readProduct();
    updateSockets();
    if (g_task.v4 != nullptr)
        armHello();
    while (g_task.runState != kStopping) {
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        auto add = [&](int fd) {
            if (fd < 0)
                return;
            FD_SET(fd, &reads);
            if (fd + 1 > width)
                width = fd + 1;
        };
        add(g_task.notification);
        add(g_task.helloArmed ? g_task.helloTimer : -1);
        add(g_replyTimer);
        add(g_task.v4 != nullptr ? g_task.v4->descriptor : -1);
        add(g_task.v6 != nullptr ? g_task.v6->descriptor : -1);
        add(bridge);
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0) {
            waitFailed();
            continue;
        }
        if (bridge >= 0 && FD_ISSET(bridge, &reads))
            g_bridge->serve(bridge);
        if (FD_ISSET(g_task.notification, &reads))
            processNotification();
        if (g_task.helloArmed && FD_ISSET(g_task.helloTimer, &reads)) {
            qvNgTimerClear(g_task.helloTimer);
            g_task.helloArmed = 0;
            if (dmGetUint32Or(cKeyWsdCtrl, 1, 0) != 0 && g_task.runState == kEnabled)
                networkSend(1);
        }
        if (FD_ISSET(g_replyTimer, &reads)) {
            qvNgTimerClear(g_replyTimer);
            sendDueReplies();
        }
        if (g_task.v4 != nullptr && FD_ISSET(g_task.v4->descriptor, &reads))
            serveSocket(g_task.v4, kModeV4);
        if (g_task.v6 != nullptr && FD_ISSET(g_task.v6->descriptor, &reads))
            serveSocket(g_task.v6, kModeV6);
    }
    closeV4();
    closeV6();
    if (bridge >= 0)
        g_bridge->shutdown();
    qvNgTimerClose(g_replyTimer);
    qvNgTimerClose(g_task.helloTimer);
    qvNgEventClose(g_task.notification);
    g_replyTimer = g_task.helloTimer = g_task.notification = -1;
    return 0;
}

} // extern "C"
