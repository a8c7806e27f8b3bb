// The IPsec manager "tPmIpsec": the toolkit's start and event loop, the change records it
// follows, the system manager's events, the switched-off mode and the interceptor switch.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dmLib.h"
#include "endLib.h"
#include "iosLib.h"
#include "netcfgLib.h"
#include "netsecLib.h"
#include "nmLib.h"
#include "pmIpsec.h"
#include "pmKeys.h"
#include "pmManagerInternal.h"
#include "securityLib.h"
#include "selectLib.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys34.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"

extern "C" {
SshPm pm = nullptr;
uint32_t pmRuleIds[PM_RULE_IDS];
uint32_t ipsecStartup = 1;
uint32_t ipsecReconfig = 0;
uint32_t certInUse = 0;
uint32_t certChanged = 0;
uint32_t certPrvKeyChanged = 0;
uint32_t muxDisabledFlag = 0;
uint32_t smAckKey = 0;
void *pmIpsecStartupSem = nullptr;
void *pmIpsecStatisticsSem = nullptr;
}

namespace {

int g_nmFd = -1;
int g_task = -1;
bool g_stopping = false;

// The system manager's event record and the acknowledgement.
struct SmEvent {
    uint32_t code;
    uint32_t level;
    uint32_t flags;
    uint32_t session;
};
static_assert(sizeof(SmEvent) == 16, "the event record is 16 bytes");
struct SmAck {
    uint32_t code;
    uint32_t key;
};
static_assert(sizeof(SmAck) == 8, "the acknowledgement is 8 bytes");

bool readRecord(NmRecord *r) { return g_nmFd >= 0 && read(g_nmFd, (char *)r, sizeof *r) == (int)sizeof *r; }

void *sessionOfEvent(const SmEvent &e)
{
    // The record's session is the handle the transaction manager handed over.
    return (void *)(uintptr_t)e.session;
}

void systemManagerEvent()
{
    SmEvent e;
    if (dmGetStruct(cKeyPmSysMgrEvent, &e, sizeof e, 0) < 0)
        return;
    void *own = nullptr, *s = sessionOfEvent(e);
    if (s == nullptr) {
        own = pmmgr::openSession(eCfgReadOnly);
        if (own == nullptr)
            return;
        s = own;
    }
    uint32_t state = 0;
    if (pmmgr::readWord(s, cKeyPmIpsecState, &state) != 0) {
        pmmgr::closeSession(own);
        return;
    }
    int ack = -1;
    bool commit = false;
    switch (e.code) {
    case 20:
        ack = 21;
        if (e.level < 6) {
            if (e.flags & 15)
                pmUpdateHiLvlRules(own != nullptr ? nullptr : s);
            if (e.flags & 4) {
                ack = -1; // the commit's completion answers
                commit = true;
            }
        }
        break;
    case 30:
        ack = 31;
        if (e.level < 6) {
            if ((e.flags & 11) && state == 1)
                pmUpdatePmAfterIpReconfig();
            if (e.flags & 4) {
                pmUpdateServiceStatus();
                pmmgr::writeWord(nullptr, cKeyPmModified, 0);
            }
        }
        break;
    case 10: ack = 11; break;
    default: break;
    }
    if (commit) {
        ipsecReconfig = 1;
        pmCommitPolicy(own != nullptr ? nullptr : s);
    }
    pmmgr::closeSession(own);
    if (ack > 0)
        pmmgr::acknowledge((uint32_t)ack);
}

void trustedCaChanged()
{
    void *s = pmmgr::openSession(eCfgReadWrite);
    if (s == nullptr)
        return;
    uint32_t state = 0, modified = 0;
    if (pmmgr::readWord(s, cKeyPmIpsecState, &state) != 0 || pmmgr::readWord(s, cKeyPmModified, &modified) != 0) {
        tmAbort(s);
        return;
    }
    if (state == 1 && modified == 0 && certInUse == 1 &&
        secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, PM_CERT_MAX) == 1 &&
        pmmgr::writeWord(s, cKeyPmModified, 1) != 0) {
        tmAbort(s);
        return;
    }
    int error = 0;
    tmCommit(s, &error);
}

void seedRandom()
{
    uint8_t *b = static_cast<uint8_t *>(malloc(1024));
    if (b != nullptr && dmGetStruct(mirlKeySSLRNGState, b, 1024, 0) >= 0) {
        // The saved state holds nothing a new device has not: it is mixed in, credited with
        // nothing (the toolkit takes its entropy from the host's source).
        ssh_random_add_noise(b, 1024, 0);
    } else {
        static const char text[] = "tPmIpsec random pool noise.";
        ssh_random_add_noise(text, sizeof text - 1, 0);
    }
    free(b);
}

int ipsecTask(int, int, int, int, int, int, int, int, int, int)
{
    ssh_global_init();
    ssh_x509_library_initialize_framework(nullptr);
    ssh_x509_library_register_functions(1, nullptr, nullptr);
    ssh_pk_provider_register("ec-modp");
    seedRandom();
    ssh_pk_provider_register("if-modn");
    ssh_pk_provider_register("dl-modp");
    ssh_event_loop_initialize();
    uint32_t params[17] = {};
    params[16] = 1;
    static_assert(sizeof params == 68, "the parameter record is 68 bytes");
    ssh_pm_create(getMachineContext(), params, pmCreateCb, nullptr);
    ssh_event_loop_run();
    ssh_event_loop_uninitialize();
    ssh_debug_uninit();
    ssh_x509_library_uninitialize();
    ssh_global_uninit();
    pmQuitHandler();
    return 0;
}

void attachJob(int, int, int, int, int) { ssh_rtos_attach_interfaces_job(); }
void detachJob(int, int, int, int, int) { ssh_rtos_detach_interfaces(); }

// The interceptor is switched in the network stack's task.
void runInNetTask(NET_JOB job)
{
    if (netJobAdd(job, 0, 0, 0, 0, 0) != 0)
        job(0, 0, 0, 0, 0);
}

int afterIpReconfig(void)
{
    SshPm p = pm;
    if (p == nullptr)
        return 0;
    ssh_interceptor_notify_interface_change();
    ssh_pm_redo_flows(p);
    ssh_pm_request_interface_change(p);
    return 0;
}

} // namespace

namespace pmmgr {

int ipsecTaskId() { return g_task; }

int readRecord(void *session, uint32_t key, int index, void *buffer, uint32_t size)
{
    int r;
    if (session == nullptr)
        r = dmGetStruct(key, buffer, size, (uint32_t)index) >= 0 ? 0 : -1;
    else {
        tmSessionObject_t o;
        tmFillSessObjStruct(&o, key, buffer, size, 1, (uint32_t)index);
        r = tmGet(session, &o) >= 0 ? 0 : -1;
    }
    // The commit takes the stored keys where readers get them masked.
    if (r == 0 && key == cKeyPmIpsecPolicy && size == sizeof(PmIpsecPolicy))
        r = pmUnmaskIpsecPolicy((PmIpsecPolicy *)buffer, (uint32_t)index);
    return r;
}

int writeRecord(void *session, uint32_t key, int index, const void *value, uint32_t size)
{
    if (session == nullptr)
        return dmSetStruct(key, value, size, (uint32_t)index) >= 0 ? 0 : -1;
    uint8_t copy[sizeof(PmIpsecPolicy)];
    if (size > sizeof copy)
        return -1;
    memcpy(copy, value, size);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, copy, size, 1, (uint32_t)index);
    return tmSet(session, &o) == 0 ? 0 : -1;
}

int readWord(void *session, uint32_t key, uint32_t *value)
{
    if (session == nullptr)
        return dmGetUint32(key, value, 0) >= 0 ? 0 : -1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, value, 0, 0);
    return tmGet(session, &o) >= 0 ? 0 : -1;
}

int writeWord(void *session, uint32_t key, uint32_t value)
{
    if (session == nullptr)
        return dmSetUint32(key, value, 0) >= 0 ? 0 : -1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &value, 0, 0);
    return tmSet(session, &o) == 0 ? 0 : -1;
}

void *openSession(uint32_t mode)
{
    int error = 0;
    int saved = errnoGet();
    void *s = tmOpenSession(eCfgIpsec | mode, &error);
    errnoSet(saved);
    return s;
}

void closeSession(void *session)
{
    if (session != nullptr)
        tmAbort(session);
}

void acknowledge(uint32_t code)
{
    SmAck a = {code, cKeyPmSysMgrEvent};
    if (smAckKey != 0)
        dmSetStruct(smAckKey, &a, sizeof a, 0);
}

} // namespace pmmgr

extern "C" {

int pmInitVantor(void)
{
    for (uint32_t &id : pmRuleIds)
        id = SSH_IPSEC_INVALID_INDEX;
    ipsecStartup = 1;
    ipsecReconfig = 0;
    if (pmCreateDmKeys() != 0)
        return -1;
    // The hidden rules of the keys' creation (it cannot reach the policy editing it needs).
    pmUpdateHiLvlRules(nullptr);
    pmConnectIpReconfig(afterIpReconfig);
    pmConnectStatistics(pmReadStat);
    return pmInit();
}

int pmInit(void)
{
    tmManagerRegistration_t r = {pmPreCommitPolicy, pmEventHandle, TM_EVENT_COMMIT};
    int error = 0;
    tmRegisterManager(eCfgMgrIpsec, &r, &error);
    g_nmFd = open(NM_DEVICE_NAME, O_RDONLY, 0);
    pmIpsecStartupSem = semBCreate(0, 0);
    pmIpsecStatisticsSem = semBCreate(0, 0);
    return g_nmFd >= 0 && pmIpsecStartupSem != nullptr && pmIpsecStatisticsSem != nullptr && pmmgr::statsInit() == 0
               ? 0
               : -1;
}

int pmActv(void) { return 0; }

int pmActvVantor(void)
{
    pmActv();
    g_stopping = false;
    g_task = taskSpawn("tPmIpsec", 70, 0, 32768, ipsecTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (g_task == -1 && pmIpsecStartupSem != nullptr)
        semGive((SEM_ID)pmIpsecStartupSem); // the start goes on without IPsec
    return g_task == -1 ? -1 : 0;
}

void pmCreateCb(SshPm handle, void *)
{
    if (handle == nullptr) {
        // No policy manager: the start goes on without IPsec.
        if (ipsecStartup == 1) {
            ipsecStartup = 0;
            semGive((SEM_ID)pmIpsecStartupSem);
        }
        return;
    }
    pm = handle;
    (void)ssh_pm_get_externalkey(pm);
    ssh_pm_set_spi_failure_callback(pm, ssh_engine_trigger_esp_ah_spi_failure_log, nullptr);
    uint32_t dpd = 0;
    ssh_pm_set_dpd(pm, dmGetUint32(cKeyPmIkeDpdTimer, &dpd, 0) >= 0 ? (uint16_t)(dpd / 10) : 100, 18, nullptr, nullptr);
    const uint32_t filters[] = {cKeyPmSysMgrEvent, mirlKeySSLCertificate, mirlKeySSLKeys,
                                mirlKeyTLSTrustedCACertificate};
    for (uint32_t key : filters)
        nmAddFilter(g_nmFd, key);
    sysMgrRegisterConfigManager(cKeyPmSysMgrEvent, 3, "IpSec Manager", &smAckKey);
    nmAddFilter(g_nmFd, mirlKeyXip2PrinterLevel);
    nmAddFilter(g_nmFd, mirlKeyXip2CardLevel);
    if (pmRegisterFdToEventLoop(g_nmFd, pmIpsecReconfigCb, nullptr) == 0)
        ssh_io_set_fd_request(g_nmFd, SSH_IO_READ);
    ipsecReconfig = 1;
    dmSetUint32(cKeyPmModified, 1, 0);
    pmCommitPolicy(nullptr);
    dmSetUint32(cKeyPmModified, 0, 0);
}

void pmQuitHandler(void)
{
    if (pm != nullptr) {
        ssh_pm_destroy(pm, nullptr, nullptr);
        pm = nullptr;
    }
    for (uint32_t &id : pmRuleIds)
        id = SSH_IPSEC_INVALID_INDEX;
}

int pmRegisterFdToEventLoop(int fd, SshIoCallback callback, void *context)
{
    return ssh_io_register_fd(fd, callback, context) ? 0 : -1;
}

void pmIpsecReconfigCb(unsigned int events, void *)
{
    NmRecord r;
    if (!(events & SSH_IO_READ) || !readRecord(&r))
        return;
    switch (r.key) {
    case mirlKeyXip2PrinterLevel:
    case mirlKeyXip2CardLevel: pmUpdateWithXipInfo(); break;
    case mirlKeyTLSTrustedCACertificate: trustedCaChanged(); break;
    case mirlKeySSLCertificate:
        certChanged = 1;
        pmEkUpdateCertAndKeys();
        break;
    case mirlKeySSLKeys:
        certPrvKeyChanged = 1;
        pmEkUpdateCertAndKeys();
        break;
    case cKeyPmSysMgrEvent: systemManagerEvent(); break;
    default: break;
    }
}

int pmEventHandle(void *session, unsigned phase, int *argument)
{
    if (phase != TM_EVENT_COMMIT)
        return 0;
    uint32_t modified = 0;
    if (pmmgr::readWord(session, cKeyPmModified, &modified) != 0 || modified != 1)
        return 0;
    void *own = nullptr, *s = session;
    if (s == nullptr) {
        own = pmmgr::openSession(eCfgReadOnly);
        if (own == nullptr)
            return -1;
        s = own;
    }
    uint32_t next = 0, stored = 0;
    int result = 0;
    if (pmmgr::readWord(s, cKeyPmIpsecState, &next) != 0 || dmGetUint32(cKeyPmIpsecState, &stored, 0) < 0)
        result = (int)0x80000000u;
    else if (stored != 0)
        result = tmSetReConfig(s, eCfgMgrIpsec, 3, 4, 0, argument);
    else if (next == 1) {
        dmIncrement(cKeyPmRestart, 1, 0);
        pmUpdateIpsecMux(1);
        // Only a running manager is in the switched-off mode that answers the wake-up.
        if (pm != nullptr)
            semTake((SEM_ID)pmIpsecStartupSem, 0x7FFFFFFF);
        result = tmSetReConfig(s, eCfgMgrIpsec, 3, 4, 0, argument);
    }
    pmmgr::closeSession(own);
    return result;
}

int pmIpsecDisable(void)
{
    ssh_io_unregister_fd(g_nmFd, 1);
    pmUpdateIpsecMux(0);
    nmAddFilter(g_nmFd, cKeyPmRestart);
    for (;;) {
        if (g_stopping)
            break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(g_nmFd, &set);
        struct timeval wait = {1, 0}; // looks at a stop once a second
        int n = select(g_nmFd + 1, &set, nullptr, nullptr, &wait);
        if (n <= 0)
            continue;
        NmRecord r;
        if (!readRecord(&r))
            continue;
        if (r.key == cKeyPmRestart)
            break;
        switch (r.key) {
        case mirlKeySSLCertificate: certChanged = 1; break;
        case mirlKeySSLKeys: certPrvKeyChanged = 1; break;
        case mirlKeyXip2PrinterLevel:
        case mirlKeyXip2CardLevel: pmUpdateWithXipInfo(); break;
        case cKeyPmSysMgrEvent: {
            SmEvent e;
            int ack = -1;
            if (dmGetStruct(cKeyPmSysMgrEvent, &e, sizeof e, 0) >= 0) {
                if (e.code == 20)
                    ack = 21;
                else if (e.code == 30) {
                    ack = 31;
                    if (e.level < 6 && (e.flags & 4)) {
                        pmUpdateServiceStatus();
                        dmSetUint32(cKeyPmModified, 0, 0);
                    }
                } else if (e.code == 10)
                    ack = 11;
            }
            pmmgr::acknowledge((uint32_t)ack);
            break;
        }
        default: break;
        }
    }
    nmDelFilter(g_nmFd, cKeyPmRestart);
    if (pmRegisterFdToEventLoop(g_nmFd, pmIpsecReconfigCb, &g_nmFd) == 0)
        ssh_io_set_fd_request(g_nmFd, SSH_IO_READ);
    pmUpdatePmAfterIpReconfig();
    return semGive((SEM_ID)pmIpsecStartupSem);
}

void pmUpdateIpsecMux(int on)
{
    if (on == 1 && muxDisabledFlag == 1) {
        runInNetTask(attachJob);
        muxDisabledFlag = 0;
    } else if (on == 0 && muxDisabledFlag == 0) {
        runInNetTask(detachJob);
        muxDisabledFlag = 1;
    }
}

int pmIpsecTrafficGateClosed(void)
{
    uint32_t state = 0;
    return ipsecReconfig == 1 && dmGetUint32(cKeyPmIpsecState, &state, 0) >= 0 && state == 1 ? 1 : 0;
}

int pmIpsecStop(void)
{
    g_stopping = true;
    ssh_event_loop_abort();
    return 0;
}

int startupIpsecTestUnit(void) { return 0; }
int VeskIpsecTest(void) { return 0; }
int ipsecTestInit(void) { return 0; }

} // extern "C"
