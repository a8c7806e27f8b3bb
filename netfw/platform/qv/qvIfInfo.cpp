// Portability API: the stack's interface address list (get_ifi_info) over its interface list.
#include <stdlib.h>
#include <string.h>

#include "qvApi.h"
#include "sockLib.h"
#include "dmKeys01.h"

namespace {

struct rtos_sockaddr *copyAddress(const struct rtos_sockaddr_storage &a, uint8_t family)
{
    if (a.ss_family == 0)
        return nullptr;
    uint8_t length = a.ss_len != 0 ? a.ss_len : (family == RTOS_AF_INET6 ? 28 : 16);
    struct rtos_sockaddr *copy = (struct rtos_sockaddr *)calloc(1, length);
    if (copy != nullptr) {
        memcpy(copy, &a, length);
        copy->sa_len = length;
    }
    return copy;
}

uint16_t leadingOnes(const uint8_t *bytes, int count)
{
    uint16_t n = 0;
    for (int k = 0; k < count; k++)
        for (int bit = 7; bit >= 0; bit--) {
            if (!((bytes[k] >> bit) & 1))
                return n;
            n++;
        }
    return n;
}

uint16_t addressKind(const RtosIfAddr &a)
{
    const uint8_t *b = (const uint8_t *)&a.addr;
    if (a.addr.ss_family == RTOS_AF_INET) {
        if (b[4] == 127 && b[5] == 0 && b[6] == 0 && b[7] == 1)
            return 1;
        uint32_t method = 0;
        qvDataGet(mirlKeyTcpConfigCurMethod, QV_DATA_UINT32, &method, 4);
        switch (method) {
        case 3: return 5;
        case 4: return 6;
        case 5: return 4;
        case 7: return 8;
        case 8: return 7;
        case 10: return 9;
        default: return 0;
        }
    }
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (memcmp(b + 8, kLoopback, 16) == 0)
        return 1;
    if (b[8] == 0xfe && (b[9] & 0xc0) == 0x80)
        return 2;
    return 3;
}

} // namespace

extern "C" {

void free_ifi_info(struct ifi_info *list)
{
    while (list != nullptr) {
        struct ifi_info *next = list->ifi_next;
        free(list->ifi_addr);
        free(list->ifi_brdaddr);
        free(list->ifi_dstaddr);
        free(list->ifi_netmask);
        free(list);
        list = next;
    }
}

struct ifi_info *get_ifi_info(int family, int flags)
{
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6)
        return nullptr;
    RtosIfAddr *list = nullptr;
    if (rtosGetIfList(family, &list) != 0)
        return nullptr;
    struct ifi_info *head = nullptr, **tail = &head, *current = nullptr;
    bool ok = true, skipping = true;
    for (RtosIfAddr *a = list; a != nullptr && ok; a = a->next) {
        if (a->addr.ss_family == 0) {
            // An interface: a new record when it is up (and not a skipped loopback).
            skipping = !(a->flags & RTOS_IFF_UP) || ((flags & 2) && (a->flags & RTOS_IFF_LOOPBACK));
            current = nullptr;
            if (skipping)
                continue;
            current = (struct ifi_info *)calloc(1, sizeof *current);
            if (current == nullptr) {
                ok = false;
                break;
            }
            memcpy(current->ifi_name, a->name, strnlen(a->name, IFI_NAME - 1));
            current->ifi_index = (int)a->index;
            current->ifi_hlen = a->hwlen > IFI_HADDR ? IFI_HADDR : a->hwlen;
            memcpy(current->ifi_haddr, a->hwaddr, current->ifi_hlen);
            current->ifi_flags = (int16_t)a->flags;
            *tail = current;
            tail = &current->ifi_next;
            continue;
        }
        if (skipping || current == nullptr)
            continue;
        struct ifi_info *r = current;
        if (current->ifi_addr != nullptr) {
            if (!(flags & 1))
                continue;
            r = (struct ifi_info *)calloc(1, sizeof *r);
            if (r == nullptr) {
                ok = false;
                break;
            }
            memcpy(r->ifi_name, current->ifi_name, IFI_NAME);
            r->ifi_index = current->ifi_index;
            memcpy(r->ifi_haddr, current->ifi_haddr, IFI_HADDR);
            r->ifi_hlen = current->ifi_hlen;
            r->ifi_flags = current->ifi_flags;
            r->ifi_myflags = IFI_ALIAS;
            *tail = r;
            tail = &r->ifi_next;
        }
        r->ifi_addr = copyAddress(a->addr, (uint8_t)family);
        r->ifi_netmask = copyAddress(a->netmask, (uint8_t)family);
        if (family == RTOS_AF_INET && (a->flags & RTOS_IFF_BROADCAST))
            r->ifi_brdaddr = copyAddress(a->broadaddr, (uint8_t)family);
        if (a->flags & RTOS_IFF_POINTOPOINT)
            r->ifi_dstaddr = copyAddress(a->broadaddr, (uint8_t)family);
        r->ifi_addrtype = addressKind(*a);
        if (family == RTOS_AF_INET6) {
            if (r->ifi_netmask != nullptr)
                r->ifi_plen = leadingOnes((const uint8_t *)r->ifi_netmask + 8, 16);
            struct rtos_sockaddr_in6 *v6 = (struct rtos_sockaddr_in6 *)r->ifi_addr;
            if (v6 != nullptr && r->ifi_addrtype == 2 && v6->sin6_scope_id == 0)
                v6->sin6_scope_id = (uint32_t)r->ifi_index;
            r->ifi_6flags = a->in6Flags;
            r->ifi_vltime = a->validLifetime;
            r->ifi_pltime = a->preferredLifetime;
        }
        if (r->ifi_addr == nullptr)
            ok = false;
    }
    rtosFreeIfList(list);
    if (!ok) {
        free_ifi_info(head);
        return nullptr;
    }
    return head;
}

void get_rtaddrs(int mask, struct rtos_sockaddr *addresses, struct rtos_sockaddr **table)
{
    if (table == nullptr)
        return;
    uint8_t *p = (uint8_t *)addresses;
    for (int i = 0; i < 8; i++) {
        if ((mask & (1 << i)) && p != nullptr) {
            table[i] = (struct rtos_sockaddr *)p;
            uint8_t length = p[0];
            p += length == 0 ? 4 : ((length + 3u) & ~3u);
        } else {
            table[i] = nullptr;
        }
    }
}

} // extern "C"
