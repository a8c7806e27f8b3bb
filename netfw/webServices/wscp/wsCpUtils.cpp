// The task "wsCpUtils": publishes the card's data contract to the printer's own web service when
// it comes up and on every change of a described value, and hands the host name to the printer.
#include "wsCpUtils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Info.h"
#include "printerWebServicesClient.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "webServicesLib.h"

namespace {

// The watched keys in their order; the first two steer the task, the rest are described.
const uint32_t kWatched[] = {
    cKeyBpState,
    cKeyXip2PortRemapBaseModified,
    cKeyFpFactoryAddress,
    cKeyBpPeripheralModel,
    mirlKeySuPartNum,
    mirlKeyMDNSAirPrintStatus,
    mirlKeyMDNSServiceNameCurrent,
    mirlKeyTcpConfigSysName,
    mirlKeyTcpConfigDomainName,
    mirlKeyTcpConfigIPv6DomainName,
    mirlKeyTcpConfigIPv6Addrs,
    mirlKeyTcpConfigIP,
    mirlKeyVoraWebProxyServerId,
    mirlKeyVoraWebProxyServerPort,
    mirlKeyVoraWebProxyUserName,
    mirlKeyVoraWebProxyUserPasswd,
    mirlKeyVoraWebProxyExceptionList,
    cKeyFpMacState,
};
constexpr int kFirstDescribed = 2;
constexpr int kLastDescribed = 16; // the exclusion list

constexpr uint32_t kBpReady = 4;
constexpr int kTicketBytes = 1596;
const char kChannelFormat[] = "/dev/vude/notification.%d";

bool g_webServiceUp;
uint32_t g_lastState; // network state of the last publication
int g_channel = -1;
char g_contract[15360];
WsCpValues g_values;

bool online(uint32_t state) { return state == cWsCpNetworkOnline; }

void closeChannel()
{
    if (g_channel >= 0)
        close(g_channel);
    g_channel = -1;
}

// Opens the notification channel unless it is open, and waits until it is writable.
bool channelReady()
{
    if (g_channel < 0) {
        char name[40];
        snprintf(name, sizeof name, kChannelFormat, 0);
        g_channel = open(name, O_RDWR, 0);
        if (g_channel < 0) {
            printf("sendCardDataChangeNotification: Error opening device name %s, errno=%x\n", name, errno);
            g_channel = -1;
            return false;
        }
    }
    fd_set writes;
    FD_ZERO(&writes);
    FD_SET(g_channel, &writes);
    if (select(g_channel + 1, nullptr, &writes, nullptr, nullptr) < 0) {
        printf("sendCardDataChangeNotification: select failed, errno = %x\n", errno);
        closeChannel();
        return false;
    }
    if (!FD_ISSET(g_channel, &writes)) {
        printf("sendCardDataChangeNotification: VUDE fd not set after select\n");
        closeChannel();
        return false;
    }
    return true;
}

int watchedPosition(uint32_t key)
{
    for (int k = 0; k < (int)(sizeof kWatched / sizeof kWatched[0]); k++)
        if (kWatched[k] == key)
            return k;
    return -1;
}

} // namespace

void wsCpReadValues(WsCpValues *v)
{
    memset(v, 0, sizeof *v);
    if (dmGetStruct(cKeyFpFactoryAddress, v->mac, sizeof v->mac, 0) < 0)
        memset(v->mac, 0, sizeof v->mac);
    dmGetStringOr(mirlKeySuPartNum, v->partNumber, sizeof v->partNumber, nullptr, 0);
    v->airPrint = dmGetUint32Or(mirlKeyMDNSAirPrintStatus, 0, 0);
    dmGetStringOr(mirlKeyMDNSServiceNameCurrent, v->airPrintName, sizeof v->airPrintName, nullptr, 0);
    dmGetStringOr(mirlKeyTcpConfigSysName, v->hostName, sizeof v->hostName, nullptr, 0);
    dmGetStringOr(mirlKeyTcpConfigDomainName, v->domainV4, sizeof v->domainV4, nullptr, 0);
    dmGetStringOr(mirlKeyTcpConfigIPv6DomainName, v->domainV6, sizeof v->domainV6, nullptr, 0);
    v->ipv4 = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    for (uint32_t k = 0; k < 2; k++) {
        qvIPv6AddrInfo_t entry;
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &entry, sizeof entry, k) >= 0)
            memcpy(v->ipv6[k], entry.addr.addr, 16);
    }
    dmGetStringOr(mirlKeyVoraWebProxyServerId, v->proxyServer, sizeof v->proxyServer, nullptr, 0);
    v->proxyPort = dmGetUint32Or(mirlKeyVoraWebProxyServerPort, 0, 0);
    dmGetStringOr(mirlKeyVoraWebProxyUserName, v->proxyUser, sizeof v->proxyUser, nullptr, 0);
    dmGetStringOr(mirlKeyVoraWebProxyUserPasswd, v->proxyPassword, sizeof v->proxyPassword, nullptr, 0);
    dmGetStringOr(mirlKeyVoraWebProxyExceptionList, v->proxyExclusions, sizeof v->proxyExclusions, nullptr, 0);
    v->networkState = dmGetUint32Or(cKeyFpMacState, 0, 0);
    v->protocols = dmGetUint32Or(cKeySuProtoStateExt, 0, 0);
}

int wsCpEventRegister(vantor_resource_t *events)
{
    for (uint32_t key : kWatched) {
        uint32_t r = qvEventRegister(events, key);
        if (r != 0)
            return (int)r;
    }
    return (int)qvEventRegister(events, mirlKeyPasswdValidationStatus);
}

int wcCpPktSend(void)
{
    printf("\twcCpPktSend ENTRY bzero the ticket (%d) bytes\n", kTicketBytes);
    memset(g_contract, 0, sizeof g_contract);
    wsCpReadValues(&g_values);
    char model[128];
    dmGetStringOr(cKeyBpPeripheralModel, model, sizeof model, nullptr, 0);
    struct in_addr in;
    in.s_addr = g_values.ipv4;
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &in, address, sizeof address);
    printf("\tmodelName[%s]\n", model);
    printf("\tipAddress[%s]\n", address);
    g_lastState = g_values.networkState;
    int result = -1;
    if (wsCpFormatContract(&g_values, g_contract, sizeof g_contract) >= 0)
        result = putDataContractRequest(g_contract);
    // The values hold the proxy password: nothing of them stays behind.
    memset(&g_values, 0, sizeof g_values);
    memset(g_contract, 0, sizeof g_contract);
    printf("\tWS Post Result[%s]\n", result == 0 ? "Success" : "Failure");
    return 0;
}

int sendCardDataChangeNotification(uint32_t key, uint32_t flags)
{
    if (!channelReady())
        return -1;
    if (key == mirlKeyPasswdValidationStatus)
        return 0;
    if (key != mirlKeyTcpConfigSysName) {
        printf("sendCardDataChangeNotification: unsupported DM key(0x%x)\n", (unsigned)key);
        return 0;
    }
    char hostName[33];
    dmGetStringOr(mirlKeyTcpConfigSysName, hostName, sizeof hostName, nullptr, flags);
    VudeCardNotificationRecord record;
    record.kind = cWsCpHostNameKind;
    record.length = (uint32_t)strlen(hostName) + 1;
    record.data = (const uint8_t *)hostName;
    int r = ioctl(g_channel, cVudeCardNotification, (int)(uintptr_t)&record);
    if (r != 0) {
        printf("sendCardDataChangeNotification: ioctl FIOCARDNOTIFICATION returned error(0x%x)\n", (unsigned)r);
        return r;
    }
    return 0;
}

static void publish()
{
    wcCpPktSend();
    g_webServiceUp = true;
}

void wsCpHandleNotification(const qvEvent_t *change)
{
    printf("************In wsCpHandleNotification************\n");
    if (change == nullptr)
        return;
    if (change->key == cKeyBpState) {
        if (change->value == kBpReady) {
            sendCardDataChangeNotification(mirlKeyTcpConfigSysName, 0);
            sendCardDataChangeNotification(mirlKeyPasswdValidationStatus, 0);
        }
        return;
    }
    if (change->key == cKeyXip2PortRemapBaseModified) {
        if (change->value == 1) {
            printf("Port 7628 is UP now Calling init function\n");
            publish();
            // The web server's user-permission status is kept in the key this sets.
            uint32_t permission = dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0);
            if (permission == 0 || permission == 1)
                dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 1, 0);
        } else {
            g_webServiceUp = false;
        }
        return;
    }
    if (!g_webServiceUp)
        return;
    if (change->key == cKeyFpMacState) {
        if (online(change->value) != online(g_lastState))
            publish();
        return;
    }
    if (change->key == mirlKeyTcpConfigSysName)
        sendCardDataChangeNotification(mirlKeyTcpConfigSysName, change->index);
    int position = watchedPosition(change->key);
    if (position >= kFirstDescribed && position <= kLastDescribed) {
        printf("\tReceived Notification Calling wcCpPktSend\n");
        publish();
        printf("\tevent [%d] \n", position);
    }
}

int wsCpMain(int, int, int, int, int, int, int, int, int, int)
{
    vantor_resource_t *events = nullptr;
    qvHandle_t handle = nullptr;
    if (qvEventOpen(&events) != 0 || wsCpEventRegister(events) != 0 || qvHandleCreate(&handle) != 0) {
        printf("wsCpMain: the change notifications could not be opened\n");
        return -1;
    }
    for (;;) {
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, events, 1);
        if (dmGetUint32Or(cKeyXip2PortRemapBaseModified, 0, 0) == 1 && !g_webServiceUp) {
            printf("\t calling wcCpPktSend() before blocking\n");
            publish();
        }
        printf("************Before qvBlock************\n");
        if (qvBlock(handle, nullptr) != 0)
            continue;
        if (qvHandleQueryResource(handle, events, 1) != 1)
            continue;
        qvEvent_t change;
        memset(&change, 0, sizeof change);
        if (qvEventRead(events, &change) == 0)
            wsCpHandleNotification(&change);
    }
    return 0;
}

extern "C" int wsCpUtilsTaskInit(void)
{
    taskSpawn("wsCpUtils", 70, 0, 20000, wsCpMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 0;
}
