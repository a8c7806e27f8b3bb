// The IPv6 manager's data objects: their storage, read, write and check routines, made at the
// module's start, and the module's entries.
#include <string.h>

#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Internal.h"
#include "netcfgLib.h"
#include "valLib.h"

namespace {

enum class KeyKind { U32, Struct, String };

uint32_t dhcpv6_policy_value = 1;
uint32_t ipv6_state;
qvIPv6AddrInfo_t buf_ipv6_addr[kIpv6TableEntries];
qvIPv6AddrInfo_t ipv6_man_addr[1];
qvInaddr6pl_t ipv6_dhcp_addr[kIpv6DhcpEntries];
char ipv6_dn[256];
uint8_t buf_ipv6_DNSaddr[2][16];
uint8_t sysmgr_evt[16];
uint32_t ipv6_reg;
uint32_t ipv6_state_ack;
uint32_t ipv6_addr_chg;
uint32_t ipv6_SLAAC = 1;

const uint8_t kSysMgrEvtInitial[16] = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kZero[28] = {};

struct KeyRow {
    uint32_t key;
    KeyKind kind;
    DmGetFunc get;
    DmSetFunc set;
    DmValidateFunc check;
    uint32_t initial;
    const void *initialBytes;
    void *storage;
    uint32_t size;
    uint32_t count;
};

const KeyRow kKeys[] = {
    {cKeyDhcpv6Policy, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 1, nullptr, &dhcpv6_policy_value, 4, 1},
    {mirlKeyTcpConfigTCPIPv6State, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 0, nullptr, &ipv6_state, 4, 1},
    {mirlKeyTcpConfigIPv6Addrs, KeyKind::Struct, ipv6MgrGetAddr, ipv6MgrSetAddr, ipv6MgrValAddr, 0, kZero,
     buf_ipv6_addr, 24, kIpv6TableEntries},
    {mirlKeyTcpConfigIPv6MSAddrs, KeyKind::Struct, ipv6MgrGetAddr, ipv6MgrSetAddr, ipv6MgrValAddr, 0, kZero,
     ipv6_man_addr, 24, 1},
    {kIpv6DhcpAddrs, KeyKind::Struct, ipv6MgrGetDHCP, ipv6MgrSetDHCP, ipv6MgrValDHCP, 0, kZero, ipv6_dhcp_addr, 28,
     kIpv6DhcpEntries},
    {mirlKeyTcpConfigIPv6DomainName, KeyKind::String, ipv6MgrGetDummy, ipv6MgrSetDummy, ipv6MgrVal, 0, "", ipv6_dn, 256,
     1},
    {mirlKeyTcpConfigIPv6DNSAddrs, KeyKind::Struct, ipv6MgrGetDNS, ipv6MgrSetDNS, ipv6MgrValDNS, 0, kZero,
     buf_ipv6_DNSaddr, 16, 2},
    {cKeyIpv6SysMgrCommand, KeyKind::Struct, ipv6MgrGetDummy, ipv6MgrSetDummy, nullptr, 0, kSysMgrEvtInitial,
     sysmgr_evt, 16, 1},
    {mirlKeyTcpConfigIPv6AppRegister, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 0, nullptr, &ipv6_reg, 4, 1},
    {cKeyTcpConfigTCPIPv6StateAck, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 0, nullptr, &ipv6_state_ack, 4,
     1},
    {kIpv6AddrChangeCount, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 0, nullptr, &ipv6_addr_chg, 4, 1},
    {mirlKeyTcpConfigIPv6Stateless, KeyKind::U32, dmGetDefault, dmSetDefault, nullptr, 1, nullptr, &ipv6_SLAAC, 4, 1},
    {0, KeyKind::U32, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

const KeyRow *rowOf(const void *storage)
{
    for (const KeyRow *r = kKeys; r->key != 0; r++)
        if (r->storage == storage)
            return r;
    return nullptr;
}

// An indexed copy of an element of an object's storage: the size and index checked.
int indexedCopy(void *storage, void *to, const void *from, uint32_t size, uint32_t index, uint32_t required)
{
    const KeyRow *row = rowOf(storage);
    if (storage == nullptr || row == nullptr || size != required || index >= row->count)
        return -1;
    uint8_t *element = (uint8_t *)storage + index * required;
    if (to != nullptr)
        memcpy(to, element, required);
    else
        memcpy(element, from, required);
    return 0;
}

bool linkLocal(const uint8_t *a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

bool allZero(const uint8_t *a, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != 0)
            return false;
    return true;
}

bool loopback(const uint8_t *a) { return allZero(a, 15) && a[15] == 1; }

// The address rules shared by the address and name-server checks.
bool addressRefused(const uint8_t *a)
{
    if (loopback(a) || a[0] == 0xFF)
        return true;
    if (allZero(a, 12)) { // IPv4-compatible, but :: and ::1 (above) are not
        bool zero = allZero(a + 12, 4);
        return !zero;
    }
    return allZero(a, 10) && a[10] == 0xFF && a[11] == 0xFF; // IPv4-mapped
}

constexpr uint32_t kPrecInitial[5] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
constexpr uint32_t kPrecBits = 0x28138;

} // namespace

extern "C" {

int create_ipv6_keys(void)
{
    int result = 0;
    for (const KeyRow *r = kKeys; r->key != 0; r++) {
        int rc = 0;
        if (r->kind == KeyKind::U32) {
            *(uint32_t *)r->storage = r->initial;
            rc = dmCreateUint32(r->key, r->get, r->set, r->check, r->initial, r->storage, r->count);
        } else if (r->kind == KeyKind::Struct) {
            for (uint32_t i = 0; i < r->count; i++)
                memcpy((uint8_t *)r->storage + i * r->size, r->initialBytes, r->size);
            rc = dmCreateStruct(r->key, r->get, r->set, r->check, r->initialBytes, r->size, r->storage, r->count);
        } else {
            memset(r->storage, 0, r->size);
            rc = dmCreateString(r->key, r->get, r->set, r->check, (const char *)r->initialBytes, r->size - 1,
                                r->storage, r->count);
        }
        if (rc < 0)
            result = -1;
    }
    return result;
}

int ipv6MgrGetAddr(void *storage, void *buffer, uint32_t, uint32_t size, uint32_t index)
{
    return buffer == nullptr ? -1 : indexedCopy(storage, buffer, nullptr, size, index, 24);
}
int ipv6MgrSetAddr(void *storage, const void *value, uint32_t, uint32_t size, uint32_t index)
{
    return value == nullptr ? -1 : indexedCopy(storage, nullptr, value, size, index, 24);
}
int ipv6MgrGetDHCP(void *storage, void *buffer, uint32_t, uint32_t size, uint32_t index)
{
    return buffer == nullptr ? -1 : indexedCopy(storage, buffer, nullptr, size, index, 28);
}
int ipv6MgrSetDHCP(void *storage, const void *value, uint32_t, uint32_t size, uint32_t index)
{
    return value == nullptr ? -1 : indexedCopy(storage, nullptr, value, size, index, 28);
}
int ipv6MgrGetDNS(void *storage, void *buffer, uint32_t, uint32_t size, uint32_t index)
{
    return buffer == nullptr ? -1 : indexedCopy(storage, buffer, nullptr, size, index, 16);
}
int ipv6MgrSetDNS(void *storage, const void *value, uint32_t, uint32_t size, uint32_t index)
{
    return value == nullptr ? -1 : indexedCopy(storage, nullptr, value, size, index, 16);
}

// The whole object, no index: bounded by the object's storage.
int ipv6MgrGetDummy(void *storage, void *buffer, uint32_t, uint32_t size, uint32_t)
{
    const KeyRow *row = rowOf(storage);
    if (row == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, storage, size < row->size ? size : row->size);
    return 0;
}
int ipv6MgrSetDummy(void *storage, const void *value, uint32_t, uint32_t size, uint32_t)
{
    const KeyRow *row = rowOf(storage);
    if (row == nullptr || value == nullptr)
        return -1;
    uint32_t n = size < row->size ? size : row->size;
    memcpy(storage, value, n);
    if (row->kind == KeyKind::String)
        ((char *)storage)[n < row->size ? n : row->size - 1] = '\0';
    return 0;
}

int ipv6MgrValAddr(uint32_t, const void *value, uint32_t length)
{
    if (value == nullptr || length < sizeof(qvIPv6AddrInfo_t))
        return -1;
    qvIPv6AddrInfo_t r;
    memcpy(&r, value, sizeof r);
    const uint8_t *a = r.addr.addr;
    if (r.state > 1 || r.kind > QV_IPV6_KIND_MANUAL || r.addr.prefixLen > 128)
        return -1;
    if (linkLocal(a) && r.kind != QV_IPV6_KIND_LINK_LOCAL)
        return -1;
    return addressRefused(a) ? -1 : 0;
}

int ipv6MgrValDNS(uint32_t, const void *value, uint32_t length)
{
    if (value == nullptr || length < 16)
        return -1;
    const uint8_t *a = (const uint8_t *)value;
    return linkLocal(a) || addressRefused(a) ? -1 : 0;
}

int ipv6MgrValDHCP(uint32_t, const void *value, uint32_t length)
{
    if (value == nullptr || length < 16)
        return -1;
    const uint8_t *a = (const uint8_t *)value;
    return linkLocal(a) || a[0] == 0xFF || loopback(a) ? -1 : 0;
}

int ipv6MgrVal(uint32_t key, const void *value, uint32_t length)
{
    if (key != mirlKeyTcpConfigIPv6DomainName || value == nullptr)
        return -1;
    const char *text = (const char *)value;
    if (strnlen(text, length) == length) // unterminated
        return -1;
    return tcpMgrValidateDomainName(text) == 1 ? 0 : -1;
}

int ipv6MgrValDummy(uint32_t, const void *, uint32_t) { return 0; }

void init_prec_tbl(uint32_t table[5]) { memcpy(table, kPrecInitial, sizeof kPrecInitial); }

int ipv6MgrGetPTbl(void *storage, void *buffer, uint32_t, uint32_t size, uint32_t index)
{
    if (storage == nullptr || buffer == nullptr || size != 4 || index >= 5)
        return -1;
    memcpy(buffer, (uint32_t *)storage + index, 4);
    return 0;
}

int ipv6MgrSetPTbl(void *storage, const void *value, uint32_t, uint32_t size, uint32_t index)
{
    if (storage == nullptr || value == nullptr || size != 4 || index >= 5)
        return -1;
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 0)
        init_prec_tbl((uint32_t *)storage);
    else
        ((uint32_t *)storage)[index] = v;
    return 0;
}

int ipv6MgrValPTbl(uint32_t, const void *value, uint32_t length)
{
    if (value == nullptr || length < 4)
        return -1;
    uint32_t v;
    memcpy(&v, value, 4);
    return v == 0 || (v & kPrecBits) != 0 ? 0 : -1;
}

int vantor_ipv6MgrInit(void)
{
    create_ipv6_keys();
    return ipv6MgrInit();
}

int vantor_ipv6MgrActv(void) { return ipv6MgrActv(); }

} // extern "C"
