// The administrator password handed on to the printer when it changes: over the printer
// management link when the printer keeps a password object there, else to the printer's web
// server; during a TFTP configuration download a task of each kind waits until the printer
// takes it.
#include "secUtilsPassword.h"

#include <string.h>

#include <openssl/crypto.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "ewsRuntime.h"
#include "iosLib.h"
#include "secCertItems.h"
#include "secPassword.h"
#include "tmLib.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"

namespace {

constexpr int kNotReady = (int)0xfffffffe;
constexpr int kNoPasswordObject = -3;
// The platform's answer for a printer without a PML password object.
constexpr int kNoPasswordObjectPml = 0x3270007;
constexpr int kErrNoXmlSync = 0x327000b;
constexpr int kErrPml = 0x3270009;
constexpr int kXmlTries = 6, kXmlPauseSeconds = 5;
constexpr int kPrinterNotReady = (int)0x80000005u, kPmlFailed = (int)0xa0000018u;

int tPMLTaskID = -1, tXMLTaskID = -1;
char pmlPwd[SEC_PASSWORD_MAX + 1], xmlPwd[SEC_PASSWORD_MAX + 1], oldPwd[SEC_PASSWORD_MAX + 1];

bool fits(const char *password) { return password != nullptr && strlen(password) <= SEC_PASSWORD_MAX; }

void pause(int seconds) { taskDelay(sysClkRateGet() * seconds); }

int pmlTask(int, int, int, int, int, int, int, int, int, int)
{
    secUtilWaitForPMLSync(1, pmlPwd, 0);
    OPENSSL_cleanse(pmlPwd, sizeof pmlPwd);
    return 0;
}

int xmlTask(int, int, int, int, int, int, int, int, int, int)
{
    secUtilWaitForXMLSync(xmlPwd, oldPwd, 0);
    OPENSSL_cleanse(xmlPwd, sizeof xmlPwd);
    OPENSSL_cleanse(oldPwd, sizeof oldPwd);
    return 0;
}

} // namespace

extern "C" {

int secUtilWaitForPMLSync(int wait, const char *password, int)
{
    int result = 0;
    for (;;) {
        char current[SEC_PASSWORD_MAX + 1] = "";
        errnoSet(0);
        int r = PMLGetPassword(current);
        OPENSSL_cleanse(current, sizeof current);
        int error = errnoGet();
        if (r == 0 && bPMLPwdSupport) {
            if (wait) {
                dmSetString(mirlKeyTcpConfigPasswdAdmin, password, 0);
                PMLSetPassword(password);
            }
            result = 0;
            break;
        }
        if (r == 0 || error == kNoPasswordObject || error == kNoPasswordObjectPml) {
            errnoSet(0);
            bPMLPwdSupport = 0;
            if (wait)
                dmSetString(mirlKeyTcpConfigPasswdAdmin, password, 0);
            result = 0;
            break;
        }
        if (error == kNotReady) {
            result = kPrinterNotReady;
        } else {
            errnoSet(kErrPml);
            result = kPmlFailed;
        }
        if (!wait || secCertExiting())
            break;
        pause(1);
    }
    if (wait)
        tPMLTaskID = -1;
    return result;
}

int secUtilProcessZVPassword(const char *password, int argument)
{
    if (!bPMLPwdSupport)
        return 0;
    if (!secUtilIsTftpInProgress())
        return secUtilWaitForPMLSync(0, password, argument);
    if (tPMLTaskID == -1 && fits(password)) {
        strcpy(pmlPwd, password);
        tPMLTaskID = taskSpawn("tWaitForPMLTask", 70, 0, 8192, pmlTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return 0;
}

int secUtilSetXmlPwd(const char *password, const char *old, int)
{
    char current[SEC_PASSWORD_MAX + 1] = "";
    if (old == nullptr) {
        if (dmGetString(mirlKeyTcpConfigPasswdAdmin, current, sizeof current, 0) < 0)
            return -1;
        old = current;
    }
    int r = postXmlPwd("admin", old, password);
    OPENSSL_cleanse(current, sizeof current);
    return r;
}

int secUtilWaitForXMLSync(const char *password, const char *old, int argument)
{
    for (int failures = 0;;) {
        errnoSet(0);
        if (verifyXmlPwd() == 0) {
            if (secUtilSetXmlPwd(password, old, argument) == 0)
                break;
        } else if (errnoGet() == kErrNoXmlSync) {
            bXMLPwdSupport = 0;
            break;
        } else if (++failures >= kXmlTries) {
            break;
        }
        if (secCertExiting())
            break;
        pause(kXmlPauseSeconds);
    }
    tXMLTaskID = -1;
    return 0;
}

int secUtilZvPasswordSet(const char *password, int argument)
{
    if (password == nullptr)
        return 0;
    bool download = secUtilIsTftpInProgress() != 0;
    if (bPMLPwdSupport) {
        if (secUtilProcessZVPassword(password, argument) != 0 && !bXMLPwdSupport)
            return 0;
        if (!download && bPMLPwdSupport)
            PMLSetPassword(password);
    }
    if (bXMLPwdSupport) {
        if (!download) {
            secUtilSetXmlPwd(password, nullptr, argument);
        } else if (tXMLTaskID == -1 && fits(password)) {
            strcpy(xmlPwd, password);
            if (dmGetString(mirlKeyTcpConfigPasswdAdmin, oldPwd, sizeof oldPwd, 0) < 0)
                memset(oldPwd, 0, sizeof oldPwd);
            tXMLTaskID = taskSpawn("tWaitForXMLTask", 70, 0, 8192, xmlTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }
    return 0;
}

int secUtilPasswordSessionEvent(void *session, unsigned event)
{
    if (event != TM_EVENT_COMMIT)
        return 0;
    int modified = 0, error = 0;
    if (keyModifiedInTmSession(session, mirlKeyTcpConfigPasswdAdmin, 0, &modified, &error) != 0 || !modified)
        return 0;
    char password[SEC_PASSWORD_MAX + 1] = "";
    tmSessionObject_t o;
    tmFillSessObjString(&o, mirlKeyTcpConfigPasswdAdmin, password, sizeof password, 0, 0);
    int r = tmGet(session, &o);
    if (r >= 0)
        r = secUtilZvPasswordSet(password, 0);
    OPENSSL_cleanse(password, sizeof password);
    return r < 0 ? r : 0;
}

void secUtilPasswordSyncStart(void)
{
    bPMLPwdSupport = 1;
    bXMLPwdSupport = 1;
}

void secUtilPasswordBackplane(uint32_t state)
{
    if (state != 4) {
        bPMLPwdSupport = 0;
        bXMLPwdSupport = 0;
        return;
    }
    char current[SEC_PASSWORD_MAX + 1] = "";
    errnoSet(0);
    if (PMLGetPassword(current) != 0 && errnoGet() == kNoPasswordObjectPml)
        bPMLPwdSupport = 0;
    OPENSSL_cleanse(current, sizeof current);
    errnoSet(0);
    if (verifyXmlPwd() == 0) {
        bXMLPwdSupport = 1;
        bPMLPwdSupport = 0;
    } else {
        bXMLPwdSupport = errnoGet() == kErrNoXmlSync ? 0 : 1;
    }
}

} // extern "C"
