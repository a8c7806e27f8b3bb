// Objects whose value lives in storage of their own (dmLib.h: dmCreateOwn, dmEnsure).
#include <stdlib.h>

#include "dmLib.h"
#include "iosLib.h"

int dmCreateOwn(uint32_t key, uint32_t size, const void *def)
{
    uint32_t type = dmKeyType(key);
    if (type != DM_TYPE_UINT32 && type != DM_TYPE_IPADDR && type != DM_TYPE_STRING && type != DM_TYPE_STRUCT) {
        errnoSet(S_dm_WRONG_TYPE);
        return -1;
    }
    bool word = type == DM_TYPE_UINT32 || type == DM_TYPE_IPADDR;
    void *value = calloc(1, word ? 4 : size + 1);
    if (value == nullptr) {
        errnoSet(S_dm_BAD_SIZE);
        return -1;
    }
    uint32_t first = word && def != nullptr ? *(const uint32_t *)def : 0;
    int rc;
    if (type == DM_TYPE_UINT32)
        rc = dmCreateUint32(key, dmGetDefault, dmSetDefault, dmValDefault, first, value, 1);
    else if (type == DM_TYPE_IPADDR)
        rc = dmCreateIpAddr(key, dmGetDefault, dmSetDefault, dmValDefault, first, value, 1);
    else if (type == DM_TYPE_STRING)
        rc = dmCreateString(key, dmGetDefault, dmSetDefault, dmValDefault, def != nullptr ? (const char *)def : "",
                            size, value, 1);
    else
        rc =
            dmCreateStruct(key, dmGetDefault, dmSetDefault, dmValDefault, def != nullptr ? def : value, size, value, 1);
    if (rc != 0)
        free(value);
    return rc;
}

int dmEnsure(uint32_t key, uint32_t size, const void *def)
{
    if (dmNumObjects(key) >= 0)
        return 0;
    return dmCreateOwn(key, size, def);
}
