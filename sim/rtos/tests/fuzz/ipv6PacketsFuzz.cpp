// Fuzz target: a DHCPv6 message and a router advertisement, both from the same input (the first
// octet picks where the advertisement starts). What the readers take stays within their
// records; a reply's addresses put into a request and read back are the same ones.
#include <stdint.h>
#include <string.h>

#include "dhcp6cLib.h"
#include "ipv6Lib.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void dhcp6(const uint8_t *data, size_t size)
{
    Dh6Message m;
    if (dh6Parse(data, size, &m) != 0)
        return;
    check(m.addrCount >= 0 && m.addrCount <= DH6_MAX_ADDRS);
    check(m.dnsCount >= 0 && m.dnsCount <= DH6_MAX_DNS);
    check(m.nameCount >= 0 && m.nameCount <= DH6_MAX_NAMES);
    check(m.clientIdLength >= 0 && m.clientIdLength <= DH6_MAX_ID);
    check(m.serverIdLength >= 0 && m.serverIdLength <= DH6_MAX_ID);
    check(m.fqdnLength >= 0 && m.fqdnLength <= (int)sizeof m.fqdn);
    for (int i = 0; i < m.nameCount; i++)
        check(strnlen(m.names[i], sizeof m.names[i]) < sizeof m.names[i]);
    if (m.clientIdLength == 0)
        return;
    Dh6Request q{};
    q.type = DH6_REQUEST;
    q.xid = m.xid;
    q.clientId = m.clientId;
    q.clientIdLength = m.clientIdLength;
    q.withIa = 1;
    q.iaid = m.iaid;
    q.addrCount = m.addrCount;
    q.addrs = m.addrs;
    uint8_t out[1024];
    int n = dh6Build(&q, out, sizeof out);
    check(n > 0);
    Dh6Message back;
    check(dh6Parse(out, (size_t)n, &back) == 0);
    check(back.xid == m.xid && back.addrCount == m.addrCount);
    check(memcmp(back.addrs, m.addrs, sizeof(Dh6Addr) * (size_t)m.addrCount) == 0);
}

void advertisement(const uint8_t *data, size_t size)
{
    Ra6Info info;
    if (ra6Parse(data, size, &info) != 0)
        return;
    check(info.prefixCount >= 0 && info.prefixCount <= RA6_MAX_PREFIXES);
    for (int i = 0; i < info.prefixCount; i++)
        check(info.prefixes[i].prefixLen <= 128);
    check(info.managed == 0 || info.managed == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t split = 1 + data[0] % (size);
    dhcp6(data + 1, size - 1);
    if (split < size)
        advertisement(data + split, size - split);
    return 0;
}
