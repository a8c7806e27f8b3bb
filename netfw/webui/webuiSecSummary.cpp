// One-line summaries of the security settings: the stored configuration ("/security_status.html")
// and the security wizard's pending choices ("/review.html").
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "qvApi.h"
#include "securityLib.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiSecWizardKit.h"
#include "webuiSecurity.h"

namespace {

constexpr int kOn = 51, kOff = 52, kSet = 107, kNotSet = 108, kLow = 127, kMedium = 128, kHigh = 129, kCustom = 61,
              kWithWeb = 4269, kReadOnly = 4274, kNotConfigured = 4276, kByLevel = 4277;

char *text(EwsContext_s *context, int id)
{
    static char buffer[256];
    return zvwebGetNlsStrBuf(context, id, buffer);
}

// A stored community reads "SET" when one is configured.
bool communitySet(uint32_t key)
{
    char v[256] = "";
    return qvNgDataGet(key, QV_DATA_STRING, v, sizeof v) >= 0 && strncmp(v, "SET", 4) == 0;
}

char *tls(char *out, uint32_t mask)
{
    snprintf(out, 50, "%s%s%s", mask & 0x02 ? "TLS 1.0 " : "", mask & 0x04 ? "TLS 1.1 " : "",
             mask & 0x08 ? "TLS 1.2" : "");
    return out;
}

} // namespace

extern "C" {

// ---- the wizard's choices

char *webWzdSnmpv3StatusString(EwsContext_s *context, const PolicyWizard_t *w)
{
    return text(context, w->snmpV3Choice == 1 ? kOn : kOff);
}

char *webWzdSnmpv1v2StatusString(EwsContext_s *context, const PolicyWizard_t *w)
{
    if (w->snmpV1V2Choice == 1)
        return text(context, kOn);
    if (w->snmpV1V2Choice != 0)
        return nullptr;
    return w->snmpV1V2ReadOnly == 1   ? text(context, kReadOnly)
           : w->snmpV1V2ReadOnly == 0 ? text(context, kOff)
                                      : nullptr;
}

char *webWzdSnmpSetCommunityNameSet(EwsContext_s *context, const PolicyWizard_t *w)
{
    if (w->level == 1)
        return text(context, kByLevel);
    return text(context, w->setCommunity[0] != 0 ? kSet : kNotSet);
}

char *webWzdSnmpGetCommunityNameSet(EwsContext_s *context, const PolicyWizard_t *w)
{
    if (w->getCommunity[0] != 0 || communitySet(mirlKeySnmpGetCommunity))
        return text(context, kSet);
    return text(context, kNotConfigured);
}

char *webWzdEncryptionStrengthString(EwsContext_s *context, const PolicyWizard_t *w)
{
    uint32_t s = w->encryptionStrength;
    return text(context, s == 0 ? kLow : s == 1 ? kMedium : s == 2 ? kHigh : kCustom);
}

char *webWzdRequireHTTPSString(EwsContext_s *context, const PolicyWizard_t *w)
{
    return text(context, w->requireHttps == 1 ? kOn : kOff);
}

char *webWzdAccessControlEnabledString(EwsContext_s *context, const PolicyWizard_t *w)
{
    if (w->level != 3)
        return text(context, kOff);
    for (uint32_t r = 0; r < 10; r++)
        if (wizen[r] == 1)
            return text(context, HttpAccess == 1 ? kWithWeb : kOn);
    return text(context, kOff);
}

char *webWzdSSLProtocolString(EwsContext_s *, const PolicyWizard_t *w)
{
    static char out[50];
    return tls(out, w->tlsProtocols);
}

char *webWizAdminPwdSetString(EwsContext_s *context, const PolicyWizard_t *w)
{
    if (SecureWebState() != 0)
        return nullptr;
    return text(context, w->adminPassword[0] != 0 ? kSet : kNotSet);
}

// ---- the stored configuration

char *webSecurityEncryptionStrengthString(EwsContext_s *context)
{
    uint32_t s = secwzd::word(mirlKeySSLEncryptStrength);
    return text(context, s == 0 ? kLow : s == 1 ? kMedium : kHigh);
}

char *webSecurityRequireHTTPSString(EwsContext_s *context)
{
    return text(context, secwzd::word(mirlKeyVoraWebSSLState) == 1 ? kOn : kOff);
}

char *webAccessControlEnabledString(EwsContext_s *context)
{
    if (secwzd::word(mirlKeyAccessListNum) == 0)
        return text(context, kOff);
    // 1: web access is checked against the list too.
    return text(context, secwzd::word(mirlKeyVoraWebCheckACL) == 1 ? kWithWeb : kOn);
}

char *webSecuritySnmpv1v2StatusString(EwsContext_s *context)
{
    if (IsSnmpv1v2Enabled() != 1)
        return text(context, kOff);
    return text(context, IsSnmpv1v2ReadOnly() == 1 ? kReadOnly : kOn);
}

char *webSecuritySnmpGetCommunityNameSet(EwsContext_s *context)
{
    if (IsSnmpv1v2Enabled() != 1)
        return nullptr;
    return text(context, communitySet(mirlKeySnmpGetCommunity) ? kSet : kNotConfigured);
}

char *webSecuritySnmpSetCommunityNameSet(EwsContext_s *context)
{
    if (IsSnmpv1v2RW() != 1)
        return nullptr;
    return text(context, communitySet(mirlKeySnmpSetCommunity) ? kSet : kNotConfigured);
}

char *webSecuritySnmpv3UsernameString(EwsContext_s *context)
{
    if (IsSnmpv3Enabled() != 1)
        return nullptr;
    char user[33] = "";
    if (qvNgDataGet(cKeySnmpV3UserName, QV_DATA_STRING, user, sizeof user) < 0)
        user[0] = 0;
    return text(context, user[0] != 0 ? kSet : kNotSet);
}

char *webSecuritySSLProtocol(EwsContext_s *)
{
    static char out[50];
    return tls(out, secwzd::word(mirlKeySSLProtocolType));
}

char *webSSLProtocolDefaultString(EwsContext_s *)
{
    static char out[50];
    return tls(out, getDefaultTLSProtocolInfo());
}

} // extern "C"
