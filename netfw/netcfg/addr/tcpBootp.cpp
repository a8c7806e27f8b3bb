// The BOOTP manager: one run on "tcpBootpCfg" by the configured IPv4 method, the card's vendor
// tags of the accepted reply, and the save of everything through one BOOTP session.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "bootpLib.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "netcfgLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr uint32_t kSession = eCfgBootp | eCfgReadWrite; // 10
constexpr uint32_t kMethodNone = 1, kMethodBootp = 8, kMethodDhcp = 16, kMethodDefault = 32, kMethodRarp = 64,
                   kMethodAutoIp = 128;

enum Warning : uint32_t {
    kInvalidIp = 66,
    kInvalidMask = 67,
    kInvalidGateway = 68,
    kInvalidSyslog = 69,
    kInvalidServer = 70,
    kBadReply = 82,
    kBootpRarp = 84,
    kTftpInProgress = 242,
    kBootpRarpInProgress = 243,
};

class tcpBootp {
public:
    void init();
    int tcpBootpStart();
    int tcpBootpCheckEnabled();
    int tcpBootpGetReply();
    int tcpBootpParseZVOptions();
    int tcpBootpSaveParams();

    BootpParams request;
    uint8_t vendor[BOOTP_VENDOR_SIZE];
    BootpZvOptions zv;

private:
    uint32_t client, server, mask, router;
    uint32_t ienServers[2], dnsServers[2], logServer, smtpServer;
    char hostName[33], domainName[258], extensionsPath[65];
    BootpAddrList routerList, ienList, dnsList, logList, smtpList;
    BootpText hostText, domainText, pathText;
    void clearValues();
};

tcpBootp *g_manager;
SEM_ID g_mutex;
volatile bool g_inProgress, g_stop, g_retrans;
unsigned g_generation; // of the admitted run

void warn(uint32_t code) { statusWarn(cKeyTcpStatWarnIPv4, code, 0); }
void clearWarnings()
{
    statusClearRange(cKeyTcpStatWarnIPv4, 242, 245, 0);
    statusClearRange(cKeyTcpStatWarnIPv4, 82, 84, 0);
}

int setU32(void *s, uint32_t key, uint32_t value) { return tcpTransSetUint32(s, key, value, 0); }
// A vendor tag's value the session does not take leaves the reply standing, said on the console.
void setTag(void *s, unsigned tag, uint32_t key, uint32_t value)
{
    int r = setU32(s, key, value);
    if (r != 0)
        printf("tcpBootp: tag %u not saved to key 0x%08x (0x%08x)\n", tag, (unsigned)key, (unsigned)r);
}
int setAddr(void *s, uint32_t key, uint32_t value) { return tcpTransSetIpAddr(s, key, value, 0); }
int setText(void *s, uint32_t key, const char *text, size_t cut)
{
    char buffer[260];
    size_t n = strnlen(text, cut < sizeof buffer - 1 ? cut : sizeof buffer - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return tcpTransSetString(s, key, buffer, 0);
}
// An address refused by its check posts its warning with the address.
int setChecked(void *s, uint32_t key, uint32_t value, uint32_t warning)
{
    int r = setAddr(s, key, value);
    if (r < 0 && (uint32_t)r == TM_S_REJECTED && warning != 0)
        tcpSetStatusWarnX(cKeyTcpStatWarnIPv4, warning, value);
    return r;
}

void tcpBootp::clearValues()
{
    client = server = mask = router = logServer = smtpServer = 0;
    memset(ienServers, 0, sizeof ienServers);
    memset(dnsServers, 0, sizeof dnsServers);
    hostName[0] = domainName[0] = extensionsPath[0] = '\0';
    bootpZvOptionsClear(&zv);
    memset(vendor, 0, sizeof vendor);
}

void tcpBootp::init()
{
    clearValues();
    memset(&request, 0, sizeof request);
    routerList = {1, &router};
    ienList = {2, ienServers};
    dnsList = {2, dnsServers};
    logList = {1, &logServer};
    smtpList = {1, &smtpServer};
    hostText = {sizeof hostName, hostName};
    domainText = {sizeof domainName, domainName};
    pathText = {sizeof extensionsPath, extensionsPath};
    request.clientAddr = &client;
    request.serverAddr = &server;
    request.netmask = &mask;
    request.routers = &routerList;
    request.nameServers = &ienList;
    request.dnsServers = &dnsList;
    request.logServers = &logList;
    request.hostName = &hostText;
    request.domainName = &domainText;
    request.extoptPath = &pathText;
    request.smtpServers = &smtpList;
    if (g_mutex == nullptr)
        g_mutex = semBCreate(0, 1);
}

int tcpBootp::tcpBootpCheckEnabled() { return dmGetUint32Or(mirlKeyTcpConfigBootpEnable, 0, 0) != 0 ? 0 : -1; }

int tcpBootp::tcpBootpStart()
{
    if (g_stop || tcpBootpCheckEnabled() != 0)
        return -1;
    return tcpBootpGetReply();
}

int tcpBootp::tcpBootpGetReply()
{
    if (g_stop || tcpBootpCheckEnabled() != 0)
        return -1;
    char ifName[32];
    memset(ifName, 0, sizeof ifName);
    if (tcpGetFpDev(ifName) != 0)
        return -1;
    uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0);
    g_retrans = true;
    warn(kBootpRarpInProgress);
    switch (method) {
    case kMethodNone:
    case kMethodDefault:
    case kMethodAutoIp: return bootpParamsGet(ifName, 0, 30, &request);
    case kMethodBootp:
    case kMethodDhcp: break;
    case kMethodRarp:
        // RARP has its turn first; a stop during it ends the run without a reply.
        for (int waited = 0; waited < 300 && !g_stop; waited += 5)
            taskDelay(5 * sysClkRateGet());
        if (g_stop)
            return -1;
        break;
    default: return -1;
    }
    if (dmGetUint32Or(mirlKeyTcpConfigDhcpEnable, 1, 0) == 0 && dmGetUint32Or(mirlKeyTcpConfigRarpEnable, 1, 0) == 0)
        warn(kBootpRarp);
    while (!g_stop) {
        int r = bootpParamsGet(ifName, 0, 0, &request);
        // Retransmission ends after the first call whose request left: a call that failed
        // before (the interface not yet running) leaves it on, or one lost request would
        // never be sent again.
        if (bootpRequestSent())
            g_retrans = false;
        if (r == 0)
            return 0;
        if (!g_stop && errnoGet() != S_bootpLib_TIME_OUT)
            taskDelay(sysClkRateGet()); // a device failure is not retried at once
    }
    return -1;
}

int tcpBootp::tcpBootpParseZVOptions()
{
    uint32_t ports = dmGetUint32Or(cKeyBpNumPorts, 1, 0);
    if (bootpZvOptionsParse(vendor, ports, extensionsPath[0] != '\0', &zv) == 0)
        return 0;
    warn(kBadReply);
    dmSetUint32(mirlKeyTcpConfigBadOptionTag, zv.badTag, 0);
    dmSetUint32(mirlKeyTcpConfigBadOptionLength, zv.badLength, 0);
    return -1;
}

int tcpBootp::tcpBootpSaveParams()
{
    int error = 0;
    void *s = tmOpenSession(kSession, &error);
    if (s == nullptr)
        return -1;
    if (client != 0 && setChecked(s, mirlKeyTcpConfigIP, client, kInvalidIp) < 0) {
        tmAbort(s);
        return -1;
    }
    if (server != 0)
        setChecked(s, mirlKeyTcpConfigServerId, server, kInvalidServer);
    if (mask != 0)
        setChecked(s, mirlKeyTcpConfigSubnetMask, mask, kInvalidMask);
    if (routerList.count > 0 && router != 0)
        setChecked(s, mirlKeyTcpConfigDefaultGw, router, kInvalidGateway);
    if (dnsList.count > 0 && dnsServers[0] != 0)
        setAddr(s, mirlKeyTcpConfigDNSNameServerId, dnsServers[0]);
    if (dnsList.count > 1 && dnsServers[1] != 0)
        setAddr(s, mirlKeyTcpConfigDNSNameServerIdSec, dnsServers[1]);
    if (logList.count > 0 && logServer != 0)
        setChecked(s, mirlKeySyslogServerId, logServer, kInvalidSyslog);
    if (hostName[0] != '\0')
        setText(s, mirlKeyTcpConfigSysName, hostName, 32);
    if (domainName[0] != '\0')
        setText(s, mirlKeyTcpConfigDomainName, domainName, 257);
    if (ienList.count > 0 && ienServers[0] != 0)
        setAddr(s, mirlKeyWINSNameServerIdPri, ienServers[0]);
    if (ienList.count > 1 && ienServers[1] != 0)
        setAddr(s, mirlKeyWINSNameServerIdSec, ienServers[1]);
    if (smtpList.count > 0 && smtpServer != 0) {
        char text[16];
        const uint8_t *b = (const uint8_t *)&smtpServer;
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        setText(s, mirlKeyTcpConfigSmtpServerId, text, 15);
    }
    const char *file = extensionsPath[0] != '\0' ? extensionsPath : zv.tftpFile;
    if (file[0] != '\0')
        setText(s, mirlKeyTcpConfigTFTPFileName, file, 64);
    const struct {
        unsigned tag;
        uint32_t value, key;
    } tags[] = {{145, zv.idleTimeout, mirlKeyTcpConfigIdleTimeout},
                {146, zv.bufferPacking, mirlKeyTcpConfigBufferPacking},
                {147, zv.writeMode, mirlKeyTcpConfigWriteMode},
                {148, zv.gwDisable, mirlKeyTcpConfigGwDisable}};
    for (const auto &t : tags)
        if (t.value != BOOTP_UNSET)
            setTag(s, t.tag, t.key, t.value);
    for (uint32_t v : zv.interlock)
        if (v != BOOTP_UNSET) {
            setTag(s, 149, mirlKeyTcpConfigInterLockMode, v);
            break;
        }
    if (zv.bootpMode != 65535) {
        setTag(s, 151, mirlKeyTcpConfigRarpEnable, zv.bootpMode);
        setTag(s, 151, mirlKeyTcpConfigDhcpEnable, zv.bootpMode);
        setTag(s, 151, mirlKeyTcpConfigBootpVendor, 151);
    }
    uint32_t tftpServer = zv.tftpServer != 0 ? zv.tftpServer : (file[0] != '\0' ? server : 0);
    if (tftpServer != 0)
        setAddr(s, mirlKeyTcpConfigTftpServerId, tftpServer);
    if (tmCommit(s, &error) < 0)
        return -1;
    if (file[0] != '\0' && dmGetUint32Or(mirlKeyTcpTftpFilePullDownEnable, 0, 0) != 0) {
        warn(kTftpInProgress);
        tcpTftpConfigRun();
        statusClear(cKeyTcpStatWarnIPv4, kTftpInProgress, 0);
    }
    clearWarnings();
    return 0;
}

int cfgTask(int, int, int, int, int, int, int, int, int, int) { return tcpBootpCfgInit(); }

} // namespace

extern "C" {

int zv_bootp_init(void) { return 0; }

int tcpBootpStart(int) { return taskSpawn("tcpBootpCfg", 70, 0, 17408, cfgTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

int tcpBootpCfgInit(void)
{
    taskLock();
    if (g_inProgress) {
        taskUnlock();
        return -1;
    }
    if (g_manager == nullptr)
        g_manager = new (std::nothrow) tcpBootp;
    if (g_manager == nullptr) {
        taskUnlock();
        return -1;
    }
    unsigned mine = ++g_generation;
    g_inProgress = true;
    taskUnlock();
    if (g_mutex == nullptr)
        g_manager->init();
    // An earlier run told to stop ends within a second; this one waits for it.
    semTake(g_mutex, -1);
    taskLock();
    bool admitted = g_inProgress && g_generation == mine;
    if (admitted)
        g_stop = false;
    taskUnlock();
    int r = -1;
    if (admitted) {
        g_manager->init();
        r = g_manager->tcpBootpStart();
    }
    taskLock();
    if (g_generation == mine)
        g_inProgress = false;
    taskUnlock();
    semGive(g_mutex);
    return r;
}

int tcpBootpStop(int)
{
    clearWarnings();
    taskLock();
    if (g_inProgress) {
        g_stop = true;
        g_inProgress = false;
    }
    taskUnlock();
    return 0;
}

int tcpBootpCheckRetrans(void) { return g_retrans ? 1 : 0; }
int tcpBootpCheckIfStop(void) { return g_stop ? 1 : 0; }

void tcpBootpCopyVendorOptions(const uint8_t *vendor)
{
    if (g_manager != nullptr && vendor != nullptr)
        memcpy(g_manager->vendor, vendor, BOOTP_VENDOR_SIZE);
}

int tcpBootpValidateIP(void)
{
    if (g_manager == nullptr || g_manager->tcpBootpParseZVOptions() != 0)
        return -1;
    if (g_manager->tcpBootpSaveParams() != 0) {
        // A refused reply leaves nothing of it behind.
        g_manager->init();
        return -1;
    }
    return 0;
}

} // extern "C"
