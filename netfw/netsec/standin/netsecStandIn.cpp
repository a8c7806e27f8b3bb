// Stand-in of the network access security's start entries: the Kerberos settings and the IPsec
// key provider (nothing announced).
#include <string.h>

#include "dmLib.h"
#include "netsecLib.h"
#include "pmKeys.h"
#include "dmKeys55.h"

namespace {

KrbConfigInfo g_krbConfig;
KrbSNTPInfo g_krbSntp;

bool terminated(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

int validateKrbConfig(uint32_t, const void *value, uint32_t length)
{
    const KrbConfigInfo *c = static_cast<const KrbConfigInfo *>(value);
    if (length != sizeof *c || !terminated(c->kdcServer, sizeof c->kdcServer) ||
        !terminated(c->principalRealm, sizeof c->principalRealm) ||
        !terminated(c->keytabPassword, sizeof c->keytabPassword))
        return -1;
    return c->encryptionType == 3 || c->encryptionType == 17 || c->encryptionType == 18 ? 0 : -1;
}

int validateKrbSntp(uint32_t, const void *value, uint32_t length)
{
    const KrbSNTPInfo *s = static_cast<const KrbSNTPInfo *>(value);
    return length == sizeof *s && terminated(s->server, sizeof s->server) ? 0 : -1;
}

} // namespace

extern "C" {

int krbGetDefaultSNTPInfo(KrbSNTPInfo *info)
{
    if (info == nullptr)
        return -1;
    memset(info, 0, sizeof *info);
    info->period = 480;
    return 0;
}

int krbCreateDmKeys(void)
{
    static const KrbConfigInfo defConfig = {{0}, {0}, {0}, 3, 0, 0, 0};
    KrbSNTPInfo defSntp;
    krbGetDefaultSNTPInfo(&defSntp);
    g_krbConfig = defConfig;
    g_krbSntp = defSntp;
    if (dmCreateStruct(mirlKeyKrbConfigInfo, dmGetDefault, dmSetDefault, validateKrbConfig, &defConfig,
                       sizeof defConfig, &g_krbConfig, 1) < 0)
        return -1;
    return dmCreateStruct(mirlKeyKrbSntpInfo, dmGetDefault, dmSetDefault, validateKrbSntp, &defSntp, sizeof defSntp,
                          &g_krbSntp, 1) < 0
               ? -1
               : 0;
}

int vantor_krbAppInit(void) { return krbCreateDmKeys(); }
int vantor_krbAppActv(void) { return 0; }
// No Kerberos agent: nothing is configured, nothing to reset.
int krbGetConfigurationState(void) { return -1; }
int krbResetKerberosSettings(void) { return 0; }
// The key provider is not built: no keys are announced to the toolkit.
int pmEkUpdateCertAndKeys(void) { return 0; }
} // extern "C"

// No Kerberos agent: its settings add nothing to the FIPS check.
extern "C" int kerberosErrorCheck(int mask, void *) { return mask; }
