// The stored access list as the access-list page and the security wizard show it.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "qvApi.h"
#include "webuiSecWizard.h"

namespace {

char addressSlots[10][20];
char maskSlots[10][20];

// Entry i of the stored list (address and mask in network order); false past the count.
bool entry(uint32_t i, uint8_t row[8])
{
    memset(row, 0, 8);
    uint32_t count = 0;
    if (i >= 10 || qvNgDataGet(mirlKeyAccessListNum, QV_DATA_UINT32, &count, sizeof count) < 0 || count == 0)
        return false;
    return qvNgDataMGet(mirlKeyAccessListEntries, QV_DATA_STRUCT, row, 8, (int)i) >= 0;
}

void dotted(const uint8_t *b, char *out) { snprintf(out, 20, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]); }

} // namespace

extern "C" {

uint32_t en[10];

char *accessList_getIpAddr(uint32_t i)
{
    if (i >= 10)
        return nullptr;
    uint8_t row[8];
    if (!entry(i, row))
        memset(row, 0, sizeof row);
    dotted(row, addressSlots[i]);
    bool empty = strcmp(addressSlots[i], "0.0.0.0") == 0;
    if (empty)
        addressSlots[i][0] = 0;
    en[i] = empty ? 0 : 1;
    return addressSlots[i];
}

char *accessList_getSubnetMask(uint32_t i)
{
    if (i >= 10)
        return nullptr;
    uint8_t row[8];
    if (!entry(i, row))
        memset(row + 4, 0xFF, 4);
    dotted(row + 4, maskSlots[i]);
    if (strcmp(maskSlots[i], "255.255.255.255") == 0 || strcmp(maskSlots[i], "0.0.0.0") == 0)
        maskSlots[i][0] = 0;
    return maskSlots[i];
}

void getAclListToWizVariables(void)
{
    for (uint32_t i = 0; i < 10; i++) {
        snprintf(wizip[i], sizeof wizip[i], "%s", accessList_getIpAddr(i));
        snprintf(wizsm[i], sizeof wizsm[i], "%s", accessList_getSubnetMask(i));
        wizen[i] = en[i];
    }
    uint32_t check = 1;
    if (qvNgDataGet(mirlKeyVoraWebCheckACL, QV_DATA_UINT32, &check, sizeof check) < 0)
        check = 1;
    HttpAccess = check == 0;
}

void sanitizeAclIP(const char *text, char *out)
{
    size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n < 15; n++)
        out[n] = (text[n] >= '0' && text[n] <= '9') || text[n] == '.' ? text[n] : '*';
    out[n] = 0;
}

} // extern "C"
