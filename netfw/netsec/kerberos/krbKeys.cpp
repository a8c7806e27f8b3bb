// The agent's five keys, their defaults, the configuration state, the reset and the FIPS check.
#include <string.h>

#include <memory>

#include "dmKeys43.h"
#include "dmKeys55.h"
#include "dmLib.h"
#include "krbLib.h"
#include "qvApi.h"
#include "tmLib.h"

namespace {

KrbConfigInfo krbConfigInfo;
char krbConfigBuffer[KRB_FILE_MAX];
unsigned char krbKeytabBuffer[KRB_FILE_MAX];
KrbSntpInfo krbSNTPInfo;
uint32_t krbState;

// Validation off for the agent's own writes, for the scope.
struct Startup {
    Startup() { isKrbStartup = 1; }
    ~Startup() { isKrbStartup = 0; }
};

} // namespace

extern "C" {

int krbGetDefaultConfigInfo(KrbConfigInfo *info)
{
    if (info == nullptr)
        return -1;
    memset(info, 0, sizeof *info);
    info->encryptionType = KRB_ETYPE_AES256;
    info->keyVersion = 3;
    info->clockSkew = 300;
    info->counter = 4096;
    return 0;
}

int krbGetDefaultSNTPInfo(KrbSntpInfo *info)
{
    if (info == nullptr)
        return -1;
    memset(info, 0, sizeof *info);
    info->period = 480;
    return 0;
}

int krbCreateDmKeys(void)
{
    Startup s;
    KrbConfigInfo config;
    krbGetDefaultConfigInfo(&config);
    config.keyVersion = 1;
    krbConfigInfo = config;
    KrbSntpInfo sntp;
    krbGetDefaultSNTPInfo(&sntp);
    krbSNTPInfo = sntp;
    static const unsigned char none[1] = {0};
    dmCreateStruct(mirlKeyKrbConfigInfo, dmGetDefault, dmSetDefault, krbValidateConfigInfo, &config, sizeof config,
                   &krbConfigInfo, 1);
    dmCreateString(mirlKeyKrbConfigFile, dmGetDefault, dmSetDefault, krbValidateConfigFile, "", KRB_FILE_MAX,
                   krbConfigBuffer, 1);
    dmCreateUniCode(mirlKeyKrbKeytabFile, dmGetDefault, dmSetDefault, krbValidateKeytabFile, none, 1, KRB_FILE_MAX,
                    krbKeytabBuffer, 1);
    dmCreateStruct(mirlKeyKrbSntpInfo, dmGetDefault, dmSetDefault, krbValidateSNTPInfo, &sntp, sizeof sntp,
                   &krbSNTPInfo, 1);
    return dmCreateUint32(mirlKeyKrbState, dmGetDefault, dmSetDefault, krbValidateState, 0, &krbState, 1);
}

int krbReadStoredFiles(KrbStoredFiles *out)
{
    if (out == nullptr)
        return -1;
    memset(out, 0, sizeof *out);
    out->textRead = dmGetString(mirlKeyKrbConfigFile, out->text, sizeof out->text, 0);
    out->keytabRead = dmGetUniCode(mirlKeyKrbKeytabFile, out->keytab, sizeof out->keytab, 0);
    return out->textRead >= 0 && out->keytabRead >= 0 ? 0 : -1;
}

int krbGetConfigurationState(void)
{
    std::unique_ptr<KrbStoredFiles> f(new KrbStoredFiles);
    if (f != nullptr && krbReadStoredFiles(f.get()) == 0 && f->text[0] != 0 && f->keytab[0] != 0)
        return 0;
    KrbConfigInfo c;
    if (dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) >= 0 && c.kdcServer[0] != 0)
        return 0;
    return -1;
}

int krbResetKerberosSettings(void)
{
    Startup s;
    static const unsigned char zeros[KRB_FILE_MAX] = {0};
    KrbConfigInfo config;
    krbGetDefaultConfigInfo(&config);
    int r = 0;
    if (qvDataSet(mirlKeyKrbConfigFile, QV_DATA_STRING, "", 1) < 0)
        r = -1;
    if (qvDataSet(mirlKeyKrbKeytabFile, QV_DATA_UNICODE, zeros, sizeof zeros) < 0)
        r = -1;
    if (qvDataSet(mirlKeyKrbConfigInfo, QV_DATA_STRUCT, &config, sizeof config) < 0)
        r = -1;
    return r;
}

uint32_t krbAppGetEncryptionType(void)
{
    KrbConfigInfo c;
    return dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) >= 0 ? c.encryptionType : 0;
}

int kerberosErrorCheck(int mask, void *session)
{
    uint32_t fips = 0;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, mirlKeyFipsMode, &fips, 0, 0);
    if (tmGet(session, &o) < 0 || fips != 1)
        return mask;
    KrbConfigInfo c;
    tmFillSessObjStruct(&o, mirlKeyKrbConfigInfo, &c, sizeof c, 0, 0);
    if (tmGet(session, &o) >= 0 && c.encryptionType == KRB_ETYPE_DES3)
        mask |= KRB_ERR_PRINCIPAL;
    return mask;
}

} // extern "C"
