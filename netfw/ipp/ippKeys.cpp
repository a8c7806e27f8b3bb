// The IPP server's keys, their validators and the mobile capability bits.
#include "ippKeys.h"

#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "eventDispatch.h"
#include "iosLib.h"
#include "ippApp.h"
#include "valLib.h"

namespace {

uint32_t g_ippCtrl, g_pkgState, g_mobileCaps, g_certCheck, g_storeJob, g_auth, g_faxSupported, g_faxStatus;
char g_paperMax[17], g_username[33], g_password[33];

struct Range {
    uint32_t key;
    uint32_t limit; // values at or above are refused; 0: any value
};
const Range kRanges[] = {
    {cKeyTcpAppIPPCtrl, 4},    {cKeyIppMobileCaps, 0}, {cKeyPellorPrintUriCertCheck, 2},
    {cKeyIppStorePrintJob, 2}, {cKeyIppAuth, 2},       {cKeyIppFaxSupported, 2},
    {cKeyIppFaxStatus, 2},
};

int refuse(uint32_t error)
{
    errnoSet((int)error);
    return -1;
}

// The common rules of a user name and a password; minimum: the shortest non-empty length.
int validateCredential(const void *value, uint32_t length, size_t minimum)
{
    const char *text = (const char *)value;
    if (text == nullptr)
        return refuse(cIppErrBadValue);
    size_t n = strnlen(text, length < 64 ? length : 64);
    if (n == 0)
        return 0;
    if (n > 31 || n < minimum)
        return cIppErrBadCredential;
    for (size_t k = 0; k < n; k++)
        if ((unsigned char)text[k] < 0x20 || (unsigned char)text[k] > 0x7E)
            return cIppErrBadCredential;
    // The token-separator class: the blank, the double quote and ( ) < > @ , ; : / [ ] ? = { }.
    if (validateXSS(text, 3) != -1)
        return refuse(cIppErrBadValue);
    return 0;
}

int packageKeyValidator(uint32_t key, const void *value, uint32_t)
{
    return Application::validatePackageKeyValue(key, value);
}

} // namespace

int ippValidateUint32(uint32_t key, const void *value, uint32_t)
{
    for (const Range &r : kRanges)
        if (r.key == key) {
            if (value == nullptr)
                return refuse(cIppErrBadValue);
            uint32_t v;
            memcpy(&v, value, sizeof v);
            if (r.limit != 0 && v >= r.limit)
                return refuse(cIppErrBadValue);
            return 0;
        }
    return refuse(cIppErrUnknownKey);
}

int ippValidateUsername(uint32_t, const void *value, uint32_t length) { return validateCredential(value, length, 1); }
int ippValidatePassword(uint32_t, const void *value, uint32_t length) { return validateCredential(value, length, 8); }

int IppCreatePkgKey(void)
{
    int r = 0;
    auto uint = [&](uint32_t key, uint32_t def, uint32_t *storage, DmValidateFunc validate) {
        if (dmCreateUint32(key, dmGetDefault, dmSetDefault, validate, def, storage, 1) < 0)
            r = -1;
    };
    uint(cKeyTcpAppIPPCtrl, 1, &g_ippCtrl, ippValidateUint32);
    uint(cKeyPkgPrintIpp, 2, &g_pkgState, packageKeyValidator);
    uint(cKeyIppMobileCaps, 0, &g_mobileCaps, ippValidateUint32);
    uint(cKeyPellorPrintUriCertCheck, 1, &g_certCheck, ippValidateUint32);
    if (dmCreateString(cKeyPaperMax, dmGetDefault, dmSetDefault, nullptr, "", 16, g_paperMax, 1) < 0)
        r = -1;
    uint(cKeyIppStorePrintJob, 0, &g_storeJob, ippValidateUint32);
    uint(cKeyIppAuth, 0, &g_auth, ippValidateUint32);
    if (dmCreateString(cKeyIppAuthUsername, dmGetDefault, dmSetDefault, ippValidateUsername, "", 32, g_username, 1) < 0)
        r = -1;
    if (dmCreateString(cKeyIppAuthPassword, dmGetDefault, dmSetDefault, ippValidatePassword, "", 32, g_password, 1) < 0)
        r = -1;
    uint(cKeyIppFaxSupported, 0, &g_faxSupported, ippValidateUint32);
    uint(cKeyIppFaxStatus, 0, &g_faxStatus, ippValidateUint32);
    return r;
}

int IppSetPkgKey(void) { return dmSetUint32(cKeyPkgPrintIpp, isPrintCapable() ? 1 : 2, 0); }

int isAirPrintIpp(void) { return (int)(g_mobileCaps & 2u); }
int isPellorIpp(void) { return (int)(g_mobileCaps & 1u); }
int isPellorAirPrintIpp(void) { return (g_mobileCaps & 2u) ? (int)(g_mobileCaps & 1u) : 0; }

void checkMobilitySupp(int *capable)
{
    int c = isPrintCapable() ? 1 : 0;
    if (capable != nullptr)
        *capable = c;
    dmSetUint32(cKeyIppMobileCaps, c ? 3 : 0, 0);
}
