#include "fakePlatform.h"

#include <string.h>

FakePlatform *gFake;

extern "C" {

int32_t mDNSPlatformOneSecond = 1000;

MdnsStatus mDNSPlatformInit(MdnsCore *core)
{
    FakePlatform *f = gFake;
    if (f->initResult != MDNS_OK) {
        mDNSCoreInitComplete(core, f->initResult);
        return f->initResult;
    }
    MakeDomainLabelFromLiteralString(&core->hostLabel, f->hostLabel.c_str());
    core->niceLabel = core->hostLabel;
    mDNS_SetFQDN(core);
    MdnsInterface &v4 = f->ifaces[0];
    memset(&v4, 0, sizeof v4);
    v4.id = 2;
    v4.address.family = 4;
    const uint8_t a[4] = {10, 77, 0, 10};
    memcpy(v4.address.bytes, a, 4);
    v4.advertise = v4.multicastSend = v4.multicastReceive = 1;
    mDNS_RegisterInterface(core, &v4, 0);
    for (int i = 0; i < f->v6Count; i++) {
        MdnsInterface &v6 = f->ifaces[1 + i];
        memset(&v6, 0, sizeof v6);
        v6.id = 2;
        v6.address.family = 6;
        v6.address.bytes[0] = 0xFE;
        v6.address.bytes[1] = 0x80;
        v6.address.bytes[15] = (uint8_t)(1 + i);
        v6.advertise = v6.multicastSend = v6.multicastReceive = 1;
        mDNS_RegisterInterface(core, &v6, 0);
    }
    mDNSCoreInitComplete(core, MDNS_OK);
    return MDNS_OK;
}

void mDNSPlatformClose(MdnsCore *) { gFake->closes++; }

MdnsStatus mDNSPlatformSendUDP(const MdnsCore *, const void *message, const uint8_t *end, MdnsInterfaceId,
                               const MdnsAddr *, const MdnsAddr *destination, uint16_t port)
{
    Sent s;
    s.at = gFake->now;
    s.to = *destination;
    s.port = (uint16_t)((port >> 8) | (port << 8));
    s.bytes.assign((const uint8_t *)message, end);
    gFake->sent.push_back(s);
    return MDNS_OK;
}

int32_t mDNSPlatformTimeNow(void) { return gFake->now; }
uint32_t mDNSPlatformRandomSeed(void) { return 12345; }
void mDNSPlatformLock(const MdnsCore *) { gFake->locks++; }
void mDNSPlatformUnlock(const MdnsCore *) { gFake->unlocks++; }

} // extern "C"

namespace {

struct In {
    const std::vector<uint8_t> &b;
    size_t p = 12;
    bool bad = false;
    uint16_t u16()
    {
        if (p + 2 > b.size()) {
            bad = true;
            return 0;
        }
        uint16_t v = (uint16_t)(b[p] << 8 | b[p + 1]);
        p += 2;
        return v;
    }
    std::string nameAt(size_t &at)
    {
        std::string out;
        size_t q = at;
        bool jumped = false;
        for (int guard = 0; guard < 200; guard++) {
            if (q >= b.size()) {
                bad = true;
                return out;
            }
            uint8_t l = b[q];
            if ((l & 0xC0) == 0xC0) {
                if (q + 1 >= b.size()) {
                    bad = true;
                    return out;
                }
                size_t t = (size_t)((l & 0x3F) << 8 | b[q + 1]);
                if (!jumped)
                    at = q + 2;
                jumped = true;
                q = t;
                continue;
            }
            if (l == 0) {
                if (!jumped)
                    at = q + 1;
                return out.empty() ? "." : out;
            }
            if (q + 1 + l > b.size()) {
                bad = true;
                return out;
            }
            out += std::string((const char *)&b[q + 1], l) + ".";
            q += 1 + l;
        }
        bad = true;
        return out;
    }
    std::string name() { return nameAt(p); }
    Rr record(bool question)
    {
        Rr r;
        r.name = name();
        r.type = u16();
        r.rrclass = u16();
        if (question)
            return r;
        r.ttl = (uint32_t)u16() << 16;
        r.ttl |= u16();
        uint16_t n = u16();
        if (bad || p + n > b.size()) {
            bad = true;
            return r;
        }
        size_t start = p;
        if (r.type == MDNS_TYPE_PTR || r.type == MDNS_TYPE_NSEC) {
            size_t at = p;
            r.target = nameAt(at);
            r.rdata.assign(b.begin() + (long)at, b.begin() + (long)(start + n));
        } else if (r.type == MDNS_TYPE_SRV) {
            size_t at = p + 6;
            r.rdata.assign(b.begin() + (long)p, b.begin() + (long)p + 6);
            r.target = nameAt(at);
        } else
            r.rdata.assign(b.begin() + (long)p, b.begin() + (long)(p + n));
        p = start + n;
        return r;
    }
};

} // namespace

Msg decode(const std::vector<uint8_t> &bytes)
{
    Msg m;
    if (bytes.size() < 12)
        return m;
    In in{bytes};
    m.id = (uint16_t)(bytes[0] << 8 | bytes[1]);
    m.flags = (uint16_t)(bytes[2] << 8 | bytes[3]);
    int counts[4];
    for (int i = 0; i < 4; i++)
        counts[i] = bytes[4 + 2 * i] << 8 | bytes[5 + 2 * i];
    for (int i = 0; i < counts[0]; i++)
        m.questions.push_back(in.record(true));
    std::vector<Rr> *sections[3] = {&m.answers, &m.authority, &m.additional};
    for (int s = 0; s < 3; s++)
        for (int i = 0; i < counts[s + 1]; i++)
            sections[s]->push_back(in.record(false));
    m.ok = !in.bad && in.p == bytes.size();
    return m;
}

Build::Build(uint16_t id, uint16_t flags) : b(12, 0)
{
    b[0] = (uint8_t)(id >> 8);
    b[1] = (uint8_t)id;
    b[2] = (uint8_t)(flags >> 8);
    b[3] = (uint8_t)flags;
}

std::vector<uint8_t> nameBytes(const std::string &dotted)
{
    std::vector<uint8_t> out;
    size_t s = 0;
    while (s < dotted.size()) {
        size_t e = dotted.find('.', s);
        if (e == std::string::npos)
            e = dotted.size();
        out.push_back((uint8_t)(e - s));
        out.insert(out.end(), dotted.begin() + (long)s, dotted.begin() + (long)e);
        s = e + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> srvData(uint16_t port, const std::string &target)
{
    std::vector<uint8_t> d = {0, 0, 0, 0, (uint8_t)(port >> 8), (uint8_t)port};
    auto n = nameBytes(target);
    d.insert(d.end(), n.begin(), n.end());
    return d;
}

void Build::name(const std::string &dotted)
{
    auto n = nameBytes(dotted);
    b.insert(b.end(), n.begin(), n.end());
}
void Build::u16(uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void Build::u32(uint32_t v)
{
    u16((uint16_t)(v >> 16));
    u16((uint16_t)v);
}
void Build::count(int section)
{
    uint16_t v = (uint16_t)((b[4 + 2 * section] << 8 | b[5 + 2 * section]) + 1);
    b[4 + 2 * section] = (uint8_t)(v >> 8);
    b[5 + 2 * section] = (uint8_t)v;
}
void Build::question(const std::string &n, uint16_t type, uint16_t rrclass)
{
    name(n);
    u16(type);
    u16(rrclass);
    count(0);
}
void Build::record(int section, const std::string &n, uint16_t type, uint32_t ttl, const std::vector<uint8_t> &rdata,
                   uint16_t rrclass)
{
    name(n);
    u16(type);
    u16(rrclass);
    u32(ttl);
    u16((uint16_t)rdata.size());
    b.insert(b.end(), rdata.begin(), rdata.end());
    count(section);
}
