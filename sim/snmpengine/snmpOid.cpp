// OID comparison and text form, and the instance helpers of table routines.
#include "snmpInternal.h"

int oidcmp2(int count1, const SnmpArc *arcs1, int count2, const SnmpArc *arcs2)
{
    int n = count1 < count2 ? count1 : count2;
    for (int i = 0; i < n; i++) {
        if (arcs1[i] != arcs2[i])
            return arcs1[i] < arcs2[i] ? -1 : 1;
    }
    if (count1 == count2)
        return 0;
    return count1 < count2 ? -1 : 1;
}

int snmpOidStrToArray(const char *text, SnmpArc *arcs, int maxArcs)
{
    if (text == nullptr || arcs == nullptr)
        return -1;
    const char *p = text;
    if (*p == '.')
        p++;
    if (*p == 0)
        return -1;
    int count = 0;
    for (;;) {
        if (*p < '0' || *p > '9')
            return -1; // an empty arc or another character
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (uint64_t)(*p - '0');
            if (v > 0xFFFFFFFFull)
                return -1;
            p++;
        }
        if (count >= maxArcs)
            return -1;
        arcs[count++] = (SnmpArc)v;
        if (*p == 0)
            return count;
        if (*p != '.')
            return -1;
        p++;
    }
}

int snmpOidToIpHostOrder(int count, const SnmpArc *arcs, uint32_t *address)
{
    if (count < 4)
        return -1;
    uint32_t a = 0;
    for (int i = 0; i < 4; i++) {
        if (arcs[i] > 255)
            return -1;
        a = (a << 8) | arcs[i];
    }
    *address = a;
    return 0;
}

void ip_to_rlist(uint32_t addressHostOrder, SnmpArc *arcs)
{
    for (int i = 0; i < 4; i++)
        arcs[i] = (addressHostOrder >> (24 - 8 * i)) & 0xFF;
}

void ip_to_llist(const uint8_t *address, SnmpArc *arcs)
{
    for (int i = 0; i < 4; i++)
        arcs[i] = address[i];
}

int snmpNextIndex(int tcount, const SnmpArc *tlist, SnmpArc *index, int n, SnmpArc maxArc)
{
    if (n <= 0 || tcount < 0)
        return -1;
    if (tcount < n) {
        // every row whose first arcs equal the instance's lies above it; padding with zeros
        // keeps them, unless an arc given is out of range already
        for (int i = 0; i < n; i++)
            index[i] = i < tcount ? tlist[i] : 0;
        for (int i = 0; i < tcount; i++)
            if (index[i] > maxArc) {
                // no row starts with this arc: go on at the next value of the arc before
                for (int k = i; k < n; k++)
                    index[k] = 0;
                int j = i - 1;
                while (j >= 0 && index[j] >= maxArc) {
                    index[j] = 0;
                    j--;
                }
                if (j < 0)
                    return -1;
                index[j]++;
                return 0;
            }
        return 0;
    }
    for (int i = 0; i < n; i++)
        index[i] = tlist[i];
    // an arc above the range: the rows from the next value of the arc before it
    for (int i = 0; i < n; i++)
        if (index[i] > maxArc) {
            for (int k = i; k < n; k++)
                index[k] = maxArc;
            break;
        }
    int j = n - 1;
    while (j >= 0 && index[j] >= maxArc) {
        index[j] = 0;
        j--;
    }
    if (j < 0)
        return -1;
    index[j]++;
    return 0;
}
