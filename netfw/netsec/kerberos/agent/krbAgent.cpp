// The Kerberos agent's task: the change records of its keys, the generation of the two
// Kerberos files from the record and of the record from uploaded files, and the timers of the
// SNTP and ticket schedules.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include <memory>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "dmKeys55.h"
#include "dmLib.h"
#include "iosLib.h"
#include "krbAgent.h"
#include "mirlModule.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "securityEventLog.h"
#include "tcpSyslog.h"
#include "vslClock.h"

namespace {

const uint32_t kKeys[] = {mirlKeyKrbConfigInfo, mirlKeyKrbConfigFile, mirlKeyKrbKeytabFile, mirlKeyKrbState};

constexpr uint32_t kBackoffFirst = 2;
constexpr uint32_t kBackoffMax = 300;
constexpr uint32_t kRenewAhead = 300;
constexpr uint32_t kMinSyncSeconds = 60; // a polling interval of 0 minutes
constexpr int kSntpWaitTicks = 300;
constexpr int kValidateWaitTicks = 150;

int isConfigInfoChanged = 0, isConfigFileChanged = 0, isKeytabFileChanged = 0;
int krbNotification = -1, krbSntpTimer = -1, krbTgtTimer = -1;
uint32_t myKrbApp = 0;
KrbSchedule g_s;
// The task, the web task's validation run and the IPsec manager share the schedule and the
// library's cache.
std::recursive_mutex g_lock;

void armTimer(int timer, uint32_t seconds)
{
    if (timer < 0)
        return;
    struct timeval tv = {(time_t)seconds, 0};
    if (seconds == 0)
        tv.tv_usec = 10000; // one tick
    qvNgTimerSet(timer, &tv);
}

uint32_t backoff(uint32_t count, uint32_t interval)
{
    if (count == 0)
        return kBackoffFirst;
    return interval * 2 > kBackoffMax ? kBackoffMax : interval * 2;
}

uint32_t cardSeconds()
{
    struct timespec now;
    vslClockGetTime(&now);
    return (uint32_t)now.tv_sec;
}

void setCardClock(const SntpcTime &t)
{
    struct timespec ts = {(time_t)t.seconds, (long)t.nanoseconds};
    vslClockSetTime(&ts);
}

// The SNTP server, or the KDC when none is set.
void sntpServer(char *out, size_t size, KrbConfigInfo *config)
{
    KrbSntpInfo s;
    memset(&s, 0, sizeof s);
    dmGetStruct(mirlKeyKrbSntpInfo, &s, sizeof s, 0);
    s.server[sizeof s.server - 1] = 0;
    if (s.server[0] == 0) {
        config->kdcServer[sizeof config->kdcServer - 1] = 0;
        snprintf(out, size, "%s", config->kdcServer);
    } else
        snprintf(out, size, "%s", s.server);
}

uint32_t pollSeconds()
{
    KrbSntpInfo s;
    if (dmGetStruct(mirlKeyKrbSntpInfo, &s, sizeof s, 0) < 0)
        s.period = 480;
    uint32_t seconds = s.period * 60;
    return seconds < kMinSyncSeconds ? kMinSyncSeconds : seconds;
}

int writeFiles(const KrbConfigInfo &c)
{
    char text[KRB_FILE_MAX];
    if (krbConfigText(&c, text, sizeof text) < 0 || dmSetString(mirlKeyKrbConfigFile, text, 0) < 0) {
        krbSyslogMessage(3, "krb5.conf", "not stored", "", "");
        return -1;
    }
    // Split name@realm; the key table comes from the entered password only.
    char principal[sizeof c.principalRealm];
    snprintf(principal, sizeof principal, "%.*s", (int)sizeof principal - 1, c.principalRealm);
    char *at = strchr(principal, '@');
    const char *realm = "";
    if (at != nullptr) {
        *at = 0;
        realm = at + 1;
    } else
        principal[0] = 0;
    char password[sizeof c.keytabPassword];
    snprintf(password, sizeof password, "%.*s", (int)sizeof password - 1, c.keytabPassword);
    std::vector<unsigned char> table(KRB_FILE_MAX, 0);
    uint32_t length = 0;
    if (krbPasswordCreate(principal, realm, password, c.keyVersion, c.encryptionType, c.counter, table.data(),
                          table.size(), &length) != 0) {
        krbSyslogMessage(3, "krb5.keytab", "key table not derived for", c.principalRealm, "");
        return -1;
    }
    if (dmSetUniCode(mirlKeyKrbKeytabFile, table.data(), length, 0) < 0) {
        krbSyslogMessage(3, "krb5.keytab", "not stored", "", "");
        return -1;
    }
    return 0;
}

// The record rebuilt from the stored files: the result of its write, or -1.
int krbUpdateConfigInfoKey(const KrbStoredFiles &f, const char *placeholder)
{
    KrbConfigInfo c;
    if (f.textRead < 0 || f.keytabRead <= 0 ||
        krbConfigFromFiles(f.text, f.keytab, (size_t)f.keytabRead, &c, placeholder) != 0)
        return -1;
    return dmSetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
}

int changedConfigInfo()
{
    isConfigInfoChanged = 1;
    if (isConfigFileChanged != 0 || isKeytabFileChanged != 0) {
        isConfigInfoChanged = isConfigFileChanged = isKeytabFileChanged = 0;
        return 0;
    }
    KrbConfigInfo c;
    if (dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) < 0)
        return -1;
    c.keytabPassword[sizeof c.keytabPassword - 1] = 0;
    // A record rebuilt from files holds no password: the files stay as they are.
    if (krbIsPlaceholderPassword(c.keytabPassword)) {
        isConfigInfoChanged = 0;
        return 0;
    }
    writeFiles(c);
    return 0;
}

int changedFile(int &own, int &other, bool keytab)
{
    own = 1;
    if (isConfigInfoChanged == 0) {
        std::unique_ptr<KrbStoredFiles> f(new KrbStoredFiles);
        if (f == nullptr)
            return 0;
        krbReadStoredFiles(f.get());
        // The other file: read, and not empty.
        bool present = (keytab ? f->textRead : f->keytabRead) >= 0;
        bool filled = keytab ? f->text[0] != 0 : f->keytab[0] != 0;
        if (present && filled) {
            if (krbUpdateConfigInfoKey(*f, KRB_PLACEHOLDER_PASSWORD) < 0)
                krbSyslogMessage(2, keytab ? "krb5.keytab" : "krb5.conf", "record not rebuilt from the files", "", "");
            isConfigInfoChanged = 1;
            return 0;
        }
        if (present)
            return 0;
    }
    if (other == 1 || isConfigInfoChanged == 1)
        isConfigInfoChanged = isConfigFileChanged = isKeytabFileChanged = 0;
    return 0;
}

void changedState()
{
    uint32_t v = 2;
    dmGetUint32(mirlKeyKrbState, &v, 0);
    if (v == 1) {
        securityEventLog(0, 6, "Security audit: Kerberos enabled");
        krbAppSntpTimeSync();
    } else if (v == 0) {
        securityEventLog(0, 6, "Security audit: Kerberos disabled");
        krbAppStopServices();
    }
}

void krbCloseResources()
{
    if (krbNotification >= 0) {
        for (uint32_t k : kKeys)
            qvNgEventUnregister(krbNotification, k);
        qvNgEventClose(krbNotification);
        krbNotification = -1;
    }
    for (int *t : {&krbSntpTimer, &krbTgtTimer}) {
        if (*t >= 0)
            qvNgTimerClose(*t);
        *t = -1;
    }
}

int krbMain(int)
{
    krbNotification = qvNgEventOpen();
    if (krbNotification < 0)
        return -1;
    for (uint32_t k : kKeys)
        if (qvNgEventRegister(krbNotification, k) != 0) {
            krbCloseResources();
            return -1;
        }
    krbSntpTimer = qvNgTimerOpen();
    krbTgtTimer = qvNgTimerOpen();
    if (krbSntpTimer < 0 || krbTgtTimer < 0) {
        krbCloseResources();
        return -1;
    }
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(krbNotification, &set);
        FD_SET(krbSntpTimer, &set);
        FD_SET(krbTgtTimer, &set);
        int width = krbNotification;
        width = krbSntpTimer > width ? krbSntpTimer : width;
        width = krbTgtTimer > width ? krbTgtTimer : width;
        if (qvSelect(width + 1, &set, nullptr, nullptr, nullptr) < 0)
            break;
        if (FD_ISSET(krbNotification, &set)) {
            qvEvent_t e;
            if (qvNgEventRead(krbNotification, &e) < 0 || krbHandleChange(e.key) < 0)
                break;
        }
        if (FD_ISSET(krbSntpTimer, &set)) {
            qvNgTimerClear(krbSntpTimer);
            krbAppSntpTimeSync();
        }
        if (FD_ISSET(krbTgtTimer, &set)) {
            qvNgTimerClear(krbTgtTimer);
            krbAppTgtTimeSync();
        }
    }
    krbCloseResources();
    return -1;
}

} // namespace

extern "C" {

int krbHandleChange(uint32_t key)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    switch (key) {
    case mirlKeyKrbConfigInfo: return changedConfigInfo();
    case mirlKeyKrbConfigFile: return changedFile(isConfigFileChanged, isKeytabFileChanged, false);
    case mirlKeyKrbKeytabFile: return changedFile(isKeytabFileChanged, isConfigFileChanged, true);
    case mirlKeyKrbState: changedState(); return 0;
    default: return 0;
    }
}

void krbAppSntpTimeSync(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
    char server[256];
    sntpServer(server, sizeof server, &c);
    if (g_s.isTimeSyncSuccess == 0 || g_s.lastTimeSync >= g_s.timeSyncInterval) {
        g_s.lastTimeSync = 0;
        SntpcTime t;
        if (sntpcTimeGet(server, kSntpWaitTicks, &t) != 0) {
            g_s.timeSyncInterval = backoff(g_s.timeSyncCount, g_s.timeSyncInterval);
            g_s.timeSyncCount++;
        } else {
            setCardClock(t);
            g_s.timeSyncCount = 0;
            g_s.timeSyncInterval = pollSeconds();
            g_s.isTimeSyncSuccess = 1;
            if (g_s.isKinitStarted == 0) {
                krbAppTgtTimeSync();
                g_s.isKinitStarted = 1;
            }
        }
    }
    armTimer(krbSntpTimer, g_s.timeSyncInterval - g_s.lastTimeSync);
    g_s.lastTimeSync = g_s.timeSyncInterval;
}

void krbAppTgtTimeSync(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    KrbConfigInfo c;
    if (dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) < 0)
        return;
    c.principalRealm[sizeof c.principalRealm - 1] = 0;
    bool due = (g_s.isTimeSyncSuccess == 1 && g_s.isKinitSuccess == 0) ||
               (g_s.isKinitSuccess == 1 && g_s.lastKinit >= g_s.kinitInterval);
    if (due) {
        g_s.lastKinit = 0;
        if (krbKinit(c.principalRealm) != 0) {
            g_s.kinitInterval = backoff(g_s.kinitCount, g_s.kinitInterval);
            g_s.kinitCount++;
        } else {
            g_s.kinitCount = 0;
            g_s.isKinitSuccess = 1;
            uint32_t end = 0;
            kstatMain(nullptr, &end);
            int64_t left = (int64_t)end - (int64_t)cardSeconds() - kRenewAhead;
            // A ticket already within its renewal time is renewed at once.
            g_s.kinitInterval = left > 0 ? (uint32_t)left : 0;
        }
    }
    if (g_s.isKinitSuccess == 0 && g_s.kinitCount == 0)
        return; // nothing scheduled before the clock is set
    armTimer(krbTgtTimer, g_s.kinitInterval - g_s.lastKinit);
    g_s.lastKinit = g_s.kinitInterval;
}

void krbAppStopServices(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (krbSntpTimer >= 0)
        qvNgTimerCancel(krbSntpTimer);
    if (krbTgtTimer >= 0)
        qvNgTimerCancel(krbTgtTimer);
    memset(&g_s, 0, sizeof g_s);
    krbKdestroy();
}

void krbGetSchedule(KrbSchedule *out)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (out != nullptr)
        *out = g_s;
}

int krbValidateConfiguration(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    uint32_t state = dmGetUint32Or(mirlKeyKrbState, 0, 0);
    if (state == 1 && g_s.isTimeSyncSuccess == 1 && g_s.isKinitSuccess == 1)
        return 0;
    errnoSet(0);
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    int result = dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
    char server[256];
    sntpServer(server, sizeof server, &c);
    SntpcTime t;
    if (sntpcTimeGet(server, kValidateWaitTicks, &t) != 0) {
        errnoSet(KRB_ERR_TIME_SYNC);
        return -1;
    }
    setCardClock(t);
    c.principalRealm[sizeof c.principalRealm - 1] = 0;
    if (krbKinit(c.principalRealm) != 0) {
        errnoSet(KRB_ERR_TICKET);
        return -1;
    }
    if (state != 1)
        krbKdestroy();
    return result;
}

void krbSyslogMessage(int kind, const char *context, const char *a1, const char *a2, const char *a3)
{
    if (kind < 1 || kind > 3)
        return;
    // Message 63 has one text more than the others: the context comes first.
    if (kind == 3)
        tcpSyslogFormatC(0, 63, context, a1, a2, a3);
    else
        tcpSyslogFormatC(0, 60 + kind, context, a1, a2, nullptr);
}

int krbAppModuleTest(void)
{
    uint32_t state = 0;
    KrbConfigInfo c;
    KrbSntpInfo s;
    dmGetUint32(mirlKeyKrbState, &state, 0);
    dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
    int r = dmGetStruct(mirlKeyKrbSntpInfo, &s, sizeof s, 0);
    return krbGetConfigurationState() != 0 ? (int)mirlKeyKrbConfigInfo : r;
}

int krbAppInit(void) { return qvLogModuleRegister(&myKrbApp, "KERBEROS ASSET", krbAppModuleTest); }

int krbAppActv(void)
{
    int task = 0;
    if (qvOSThreadCreate(&task, "mirlKerberos", 70, 12288, krbMain, 0) != 0)
        return -1;
    usrKerberosInit();
    krbDriverInit();
    // The record is not kept: rebuilt from the stored files (its placeholder password keeps
    // the echo from generating anything).
    std::unique_ptr<KrbStoredFiles> f(new KrbStoredFiles);
    if (f != nullptr && krbReadStoredFiles(f.get()) == 0 && f->text[0] != 0 && f->keytab[0] != 0)
        krbUpdateConfigInfoKey(*f, KRB_PLACEHOLDER_PASSWORD_START);
    return 0;
}

int vantor_krbAppInit(void)
{
    int r = krbCreateDmKeys();
    krbAppInit();
    return r;
}

int vantor_krbAppActv(void) { return krbAppActv(); }

} // extern "C"
