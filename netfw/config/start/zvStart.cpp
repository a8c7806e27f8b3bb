// The card's start task "zvstrt": brings every subsystem up in order, waits for the
// backplane and for IPsec, runs the module tables and marks start-up complete; "strtjr"
// starts the web server and writes the card's address once IPv4 is configured.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "bgPollLib.h"
#include "dmLib.h"
#include "ewsLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "fpEnet.h"
#include "macSock.h"
#include "umacEnd.h"
#include "netsecLib.h"
#include "pmPolicyEdit.h"
#include "nmLib.h"
#include "nvsLib.h"
#include "pellorLib.h"
#include "securityLib.h"
#include "selectLib.h"
#include "sfsLib.h"
#include "snmpEngine.h"
#include "sysFlash.h"
#include "tmAlarmLib.h"
#include "tcpTftp.h"
#include "tmLib.h"
#include "uiLib.h"
#include "vslMemLib.h"
#include "vslPlatform.h"
#include "vude.h"
#include "vxwDevice.h"
#include "webServicesLib.h"
#include "zvStartup.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys33.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_START, LM_LOCATION_START, __FILE__, 0};

int runEntry(int entry, int, int, int, int, int, int, int, int, int) { return ((int (*)(void))entry)(); }

// Blocks while the key's value makes waiting() true; a failed read ends the wait. A failed
// open ends the calling task.
int waitOnKey(uint32_t key, bool (*waiting)(uint32_t))
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "zvStart - Cant open notification mgr, code = %x\n",
                  (uint32_t)errnoGet());
        exit(0);
        return -1;
    }
    nmAddFilter(fd, key);
    uint32_t value = 0;
    if (dmGetUint32(key, &value, 0) < 0 || !waiting(value))
        return close(fd);
    SelFdSet set;
    memset(&set, 0, sizeof set);
    int width = (fd > 1 ? fd : 1) + 1;
    while (waiting(value)) {
        set.bits[fd / 32] |= 1u << (fd % 32);
        if (select(width, (fd_set *)&set, nullptr, nullptr, nullptr) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "startup: error in select\n");
            continue;
        }
        if (set.bits[fd / 32] & (1u << (fd % 32))) {
            NmRecord r;
            if (read(fd, (char *)&r, sizeof r) == (int)sizeof r && dmGetUint32(key, &value, 0) < 0)
                break;
        }
    }
    return close(fd);
}

bool backplaneComingUp(uint32_t state) { return state == 2; }
bool ipv4NotConfigured(uint32_t state) { return state == 0; }

struct ServiceRow {
    const char *name;
    int direction;
    int protocol;
    int localKind;
    uint32_t local;
    int remoteKind;
    uint32_t remote;
    uint32_t flags;
    bool simple;
};

const ServiceRow kBaseServices[11] = {
    {"IGMPv2", 0, 2, PM_RANGE_NONE, 0, PM_RANGE_NONE, 0, 0x801, false},
    {"ICMPv4", 0, 1, PM_RANGE_NONE, 0, PM_RANGE_NONE, 0, 0x1, false},
    {"ICMPv4", 0, 1, PM_RANGE_SINGLE, 0, PM_RANGE_NONE, 0, 0x801, false},
    {"ICMPv4", 0, 1, PM_RANGE_SINGLE, 8, PM_RANGE_NONE, 0, 0x801, false},
    {"DNS", 1, 17, PM_RANGE_ANY, 0, PM_RANGE_SINGLE, 53, 0x1, true},
    {"DNS", 1, 6, PM_RANGE_ANY, 0, PM_RANGE_SINGLE, 53, 0x1, true},
    {"SNMP", 0, 17, PM_RANGE_SINGLE, 161, PM_RANGE_ANY, 0, 0x25, true},
    {"SNMP Traps", 1, 17, PM_RANGE_SINGLE, 30000, PM_RANGE_ANY, 0, 0x25, false},
    {"ICMPv6", 0, 58, PM_RANGE_NONE, 0, PM_RANGE_NONE, 0, 0x1, false},
    {"ICMPv6", 0, 58, PM_RANGE_SINGLE, 128, PM_RANGE_NONE, 0, 0x801, false},
    {"ICMPv6", 0, 58, PM_RANGE_SINGLE, 129, PM_RANGE_NONE, 0, 0x801, false},
};

void registerBaseServices()
{
    for (const ServiceRow &row : kBaseServices) {
        PmService service;
        memset(&service, 0, sizeof service);
        if (row.simple) {
            uint32_t port = row.direction == 1 ? row.remote : row.local;
            pmSetSimpleService(&service, row.name, row.direction, port, port, row.protocol, 4, row.flags);
        } else {
            pmSetService(&service, row.direction, row.name, row.protocol, row.remoteKind, row.remote, row.remote,
                         row.localKind, row.local, row.local, 0, 4, row.flags);
        }
        pmRegisterService(&service);
    }
}

} // namespace

extern "C" {

void *zvBpfDevices[7];

int zvSpawn(const char *name, int priority, int stackSize, int (*entry)(void))
{
    return taskSpawn(name, priority, 0, stackSize, runEntry, (int)(intptr_t)entry, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

int zvStartup(void) { return zvSpawn("zvstrt", 1, 12288, zvStart); }

int zvShutdown(void)
{
    printf("zvShutdown: the card stops\n");
    // The shutdown notice: its watchers release what they hold and acknowledge, each one (the
    // configuration task stops the persistence writer, which writes what is pending).
    zvShutdownNotify(5 * sysClkRateGet());
    // Whoever else watches: the settings are written before the card goes, and the flash
    // worker has put every queued write on the medium.
    dmFileOpsShutdown();
    if (ezvFlashOpDrain() != 0)
        printf("zvShutdown: a flash write failed\n");
    return 0;
}

} // extern "C"

// The launch task runs the card's start once the constructors have run; the host's orderly
// stop runs zvShutdown.
namespace {
[[maybe_unused]] const int g_cardStartSet = (vslSetCardStart(zvStartup), vslSetCardStop(zvShutdown), 0);

uint32_t g_shutdownNotice, g_shutdownAcks;
} // namespace

extern "C" {

int waitBPInit(void) { return waitOnKey(cKeyBpState, backplaneComingUp); }

int waitIPConfig(void)
{
    taskDelay(sysClkRateGet());
    return waitOnKey(mirlKeyTcpConfigTCPIPState, ipv4NotConfigured);
}

int startKernelComponents(uint32_t selector)
{
    bool all = selector == eALL;
    if (all || selector == eSUOBJECTS)
        createSuMemObjects();
    if (all || selector == eVUDE)
        vudeInit();
    if (all || selector == eNETSTACK) {
        // the port's start-up objects and port objects of the device table's row
        zvCreateFpDMKeys(1, 3, 0);
        if (usrNetInit(0) == -1)
            return -1;
        zvNetProtoInit();
        // the wired port through the card's own Ethernet driver, where the host offers it
        if (netDevTapReady() && zvEnetStart() != 0)
            printf("zvStrt: the Ethernet driver did not start\n");
    }
    if (all || selector == eFACILITIES) {
        if (usrFacilitiesInit() == -1)
            return -1;
    }
    if (all || selector == eBPFDEVICES) {
        void *(*const makers[7])() = {
            [] { return vxwCreateBootpBpfDevice("/bpf/bootp"); },
            [] { return vxwCreateRarpDevice(nullptr); },
            [] { return vxwCreateDhcpBpfDevice("/bpf/dhcpc"); },
            [] { return vxwCreateArpBpfDevice("/bpf/autoip-arp"); },
            [] { return vxwCreateBpfDevice("/bpf/def_arp_only", 1, 4096); },
            [] { return vxwCreateBpfDevice("/bpf/all_ip", 1, 4096); },
            [] { return vxwCreateArpBpfDevice("/bpf/arp"); },
        };
        for (int slot = 0; slot < 7; slot++) {
            zvBpfDevices[slot] = makers[slot]();
            if (zvBpfDevices[slot] == nullptr)
                return -1;
        }
    }
    return 0;
}

int zvStartJr(void)
{
    printf("Starting up Embedded Web Server\n");
    ewaTaskStart();
    waitIPConfig();
    uint32_t address = 0;
    dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0);
    struct in_addr in;
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntoa_b(in, text);
    return updateIPAddressBrume(text);
}

int zvStart(void)
{
    uint32_t startType = (uint32_t)sysGetStartType();
    printf("Starting up BSP Interface\n");
    sysBspInit();
    printf("Starting up VxwDriver\n");
    vxwInit();
    printf("Starting up Log Manager \n");
    lmInit();
    bgPollInit();
    tmInit();
    nvsInit();
    sfsInit();
    printf("Starting up Notification Manager \n");
    nmInit();
    printf("zvStart: Starting up Data Manager\n");
    dmInit(startType, 4);
    printf("zvStart: createSuObjects()\n");
    createSuObjects(startType);
    dmCreateUint32(cKeySdShutdownNotice, dmGetDefault, dmSetDefault, nullptr, 0, &g_shutdownNotice, 1);
    dmCreateUint32(cKeySdShutdownAckCount, dmGetDefault, dmSetDefault, nullptr, 0, &g_shutdownAcks, 1);
    printf("zvStart: startKernelComponents(eSUOBJECTS)\n");
    startKernelComponents(eSUOBJECTS);
    printf("zvStart: startKernelComponents(eVUDE)\n");
    startKernelComponents(eVUDE);
    lmInit2();
    printf("zvStart: call BpInit\n");
    BpSetProtocolReadyEntry(pruiActv);
    BpInit();
    printf("zvStart: startKernelComponents()\n");
    startKernelComponents(eKC2);
    startKernelComponents(eKC3);
    printf("zvStart: waitBPInit()\n");
    waitBPInit();
    printf("zvStart: After waitBPInit()\n");
    dmSetUint32(cKeyDmReset, 2, 0);
    printf("RESET_COMPLETED complete\n");
    getPeriphWebProxyConfig();
    printf("zvStart: Create persistent objects\n");
    createSuPersistObjects();
    printf("Starting up the System Configuration Task\n");
    configStart();
    doZVKSaveRestore();
    hostTblInit();
    if (startKernelComponents(eNETSTACK) == -1)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "zvStrt: usrNetInit returned error! Protocol stacks maybe unstable!\n");
    startKernelComponents(eBPFDEVICES);
    startKernelComponents(eFACILITIES);
    createSuNetCfgObjects();
    voredadInit();
    vantor_modtestinit();
    vantor_tmInit();
    vantor_qdapAgentAppInit();
    tcpTftpConnect();
    vantor_tcpMgrInit();
    vantorSysMgrInit();
    vantor_ipv6MgrInit();
    taskDelay(sysClkRateGet());
    secUtilsConnectCertFixup(jsrCheckCertFixup); // the restore's certificate fix-up
    vantorSecUtilsInit();
    vantor_krbAppInit();
    vantor_krbAppActv();
    pmPolicyConnect(); // before the stored policy is loaded and checked
    pmInitVantor();
    pmActvVantor();
    semTake((SEM_ID)pmIpsecStartupSem, 0x7FFFFFFF);
    registerBaseServices();
    printf("\nStarting up TCP Transaction Mgr and IP Config Task\n");
    snmpdInit();
    zvSpawn("strtjr", 5, 8192, zvStartJr);
    zvRunAppTable(zvInitializeAppTable);
    wsCpUtilsTaskInit();
    zvRunAppTable(zvActivateAppTable);
    doZVKSaveRestoreDeferred();
    printf("\nFinished with Netvora Startup\n");
    dmSetUint32(cKeySuInitComplete, 1, 0);
    tDmFileOps_release();
    tRegisterIPsecTftpService();
    return vantor_qdapAgentAppActv();
}

} // extern "C"
