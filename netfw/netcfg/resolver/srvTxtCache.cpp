// The SRV, TXT and no-such-name caches (9 slots each, one lock each, never evicted): answers
// parsed into them and messages of the resolver's own built from them (identifier 0xCACE,
// every TTL 240 s). No platform calls.
#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "dnsWire.h"
#include "resolvLib.h"

namespace {

constexpr size_t kNameLimit = 253;
constexpr uint16_t kCacheId = 0xCACE;
constexpr uint32_t kAnswerTtl = 240;

struct SrvRecord {
    int addressType = 0, cls = 1, priority = 0, weight = 0, port = 0;
    std::string target, address;
};

struct SrvSlot {
    std::string name;
    uint32_t flags = 0;
    std::vector<SrvRecord> records;
    int32_t lifetime = 0;
};

struct TxtSlot {
    std::string name;
    uint32_t flags = 0;
    int cls = 1;
    std::string text;
    int32_t lifetime = 0;
};

struct NoNameSlot {
    std::string name;
    uint32_t flags = 0;
    int type = 0;
    int32_t lifetime = 0;
};

struct Tables {
    std::recursive_mutex noNameLock, srvLock, txtLock;
    NoNameSlot noName[DNS_SRVTXT_SLOTS];
    SrvSlot srv[DNS_SRVTXT_SLOTS];
    TxtSlot txt[DNS_SRVTXT_SLOTS];
};

Tables &tables()
{
    static Tables t;
    return t;
}

template <typename Slot> void freeSlot(Slot &s) { s = Slot(); }

bool sameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// The name at the reader as text within the limit of its encoded form.
bool readName(dnsw::Reader &r, char *out, size_t size)
{
    size_t start = r.at;
    if (!r.name(out, size))
        return false;
    return r.at - start <= kNameLimit && strlen(out) <= kNameLimit;
}

// The header and the one question an answer must have, its name into text.
bool readQuestion(dnsw::Reader &r, dnsw::Header &h, char *text, size_t size)
{
    return r.header(h) && h.qd == 1 && readName(r, text, size) && r.bytes(4) != nullptr && text[0] != '\0';
}

bool skipRecord(dnsw::Reader &r)
{
    if (!r.name(nullptr, 0))
        return false;
    r.bytes(8);
    uint16_t length = r.u16();
    return r.bytes(length) != nullptr;
}

// The message's header, question (name, type, class) in the writer.
void question(dnsw::Writer &w, uint32_t flags, const char *name, int type, int cls, uint16_t an, uint16_t ar)
{
    w.header(dnsw::Header{kCacheId, (uint16_t)flags, 1, an, 0, ar});
    w.name(name);
    w.u16((uint32_t)type);
    w.u16((uint32_t)cls);
}

int built(const dnsw::Writer &w) { return w.ok ? (int)w.at : -1; }

} // namespace

extern "C" {

int srvTxtCacheCount(void)
{
    std::lock_guard<std::recursive_mutex> a(tables().noNameLock), b(tables().srvLock), c(tables().txtLock);
    int n = 0;
    auto live = [&n](const auto &slots) {
        for (const auto &s : slots)
            n += s.lifetime != 0;
    };
    live(tables().noName);
    live(tables().srv);
    live(tables().txt);
    return n;
}

void srvTxtCacheAge(void)
{
    std::lock_guard<std::recursive_mutex> a(tables().noNameLock), b(tables().srvLock), c(tables().txtLock);
    auto age = [](auto &slots) {
        for (auto &s : slots)
            if (s.lifetime > 0 && --s.lifetime == 0)
                freeSlot(s);
    };
    age(tables().noName);
    age(tables().srv);
    age(tables().txt);
}

void srvTxtCacheFlush(void)
{
    std::lock_guard<std::recursive_mutex> a(tables().noNameLock), b(tables().srvLock), c(tables().txtLock);
    for (auto &s : tables().noName)
        freeSlot(s);
    for (auto &s : tables().srv)
        freeSlot(s);
    for (auto &s : tables().txt)
        freeSlot(s);
}

int dnsSrvCacheUpdate(const uint8_t *answer, int length, const char *name, int type, int slot)
{
    if (answer == nullptr || length < (int)dnsw::kHeader || type != dnsw::kTypeSrv || slot < 0 ||
        slot >= DNS_SRVTXT_SLOTS)
        return -1;
    (void)name;
    std::lock_guard<std::recursive_mutex> lock(tables().srvLock);
    SrvSlot &s = tables().srv[slot];
    s = SrvSlot();
    dnsw::Reader r(answer, (size_t)length);
    dnsw::Header h;
    char text[dnsw::kNameMax + 1];
    if (!readQuestion(r, h, text, sizeof text))
        return -1;
    s.flags = h.flags;
    s.name = text;
    unsigned keep = h.an < DNS_SRV_RECORDS ? h.an : DNS_SRV_RECORDS;
    unsigned i = 0;
    for (; i < keep && r.ok; i++) {
        if (!r.name(nullptr, 0))
            break;
        r.u16();
        uint16_t cls = r.u16();
        uint32_t ttl = r.u32();
        uint16_t rdLength = r.u16();
        size_t rdStart = r.at;
        if (r.bytes(rdLength) == nullptr || cls != dnsw::kClassIn || rdLength < 7)
            break;
        if (s.lifetime == 0 && ttl != 0)
            s.lifetime = (int32_t)(ttl > 0x7FFFFFFF ? 0x7FFFFFFF : ttl);
        SrvRecord rec;
        rec.cls = cls;
        rec.priority = answer[rdStart] << 8 | answer[rdStart + 1];
        rec.weight = answer[rdStart + 2] << 8 | answer[rdStart + 3];
        rec.port = answer[rdStart + 4] << 8 | answer[rdStart + 5];
        if (dnsw::expandName(answer, rdStart + rdLength, rdStart + 6, text, sizeof text) < 0 || !res_hnok(text) ||
            strlen(text) > kNameLimit)
            break;
        rec.target = text;
        s.records.push_back(rec);
    }
    // The records beyond those kept and the authority section.
    for (unsigned k = i; k < h.an && r.ok; k++)
        skipRecord(r);
    for (unsigned k = 0; k < h.ns && r.ok; k++)
        skipRecord(r);
    for (unsigned k = 0; k < h.ar && k < s.records.size() && r.ok; k++) {
        if (!readName(r, text, sizeof text) || !res_hnok(text))
            break;
        uint16_t t = r.u16(), cls = r.u16();
        r.u32();
        uint16_t rdLength = r.u16();
        const uint8_t *rdata = r.bytes(rdLength);
        if (rdata == nullptr)
            break;
        for (SrvRecord &rec : s.records) {
            if (rec.target != text || rec.addressType != 0 || cls != dnsw::kClassIn)
                continue;
            char address[64];
            if (t == dnsw::kTypeA && rdLength == 4 && inet_ntop(AF_INET, rdata, address, sizeof address) != nullptr) {
                rec.address = address;
                rec.addressType = 1;
            } else if (t == dnsw::kTypeAaaa && rdLength == 16 &&
                       inet_ntop(AF_INET6, rdata, address, sizeof address) != nullptr) {
                rec.address = address;
                rec.addressType = 28;
            }
            break;
        }
    }
    return 0;
}

int dnsTxtCacheUpdate(const uint8_t *answer, int length, const char *name, int type, int slot)
{
    if (answer == nullptr || length < (int)dnsw::kHeader || type != dnsw::kTypeTxt || slot < 0 ||
        slot >= DNS_SRVTXT_SLOTS)
        return -1;
    (void)name;
    std::lock_guard<std::recursive_mutex> lock(tables().txtLock);
    TxtSlot &s = tables().txt[slot];
    s = TxtSlot();
    dnsw::Reader r(answer, (size_t)length);
    dnsw::Header h;
    char text[dnsw::kNameMax + 1];
    if (!readQuestion(r, h, text, sizeof text) || h.an == 0)
        return -1;
    s.flags = h.flags;
    s.name = text;
    if (!r.name(nullptr, 0))
        return -1;
    r.u16();
    uint16_t cls = r.u16();
    uint32_t ttl = r.u32();
    uint16_t rdLength = r.u16();
    const uint8_t *rdata = r.bytes(rdLength);
    if (rdata == nullptr || cls != dnsw::kClassIn || rdLength == 0 || rdLength > 255)
        return -1;
    s.cls = cls;
    s.text.assign((const char *)rdata, strnlen((const char *)rdata, rdLength));
    if (s.text.empty())
        return -1;
    s.lifetime = (int32_t)(ttl > 0x7FFFFFFF ? 0x7FFFFFFF : ttl);
    return 0;
}

int resolvMkNoSuchNameAnswer(uint8_t *buffer, const char *name, int type, uint32_t flags, int size)
{
    if (buffer == nullptr || size < (int)dnsw::kHeader || name == nullptr)
        return -1;
    dnsw::Writer w(buffer, (size_t)size);
    question(w, flags, name, type, dnsw::kClassIn, 0, 0);
    return built(w);
}

} // extern "C"

namespace {

int makeTxt(uint8_t *buffer, const TxtSlot &s, int size)
{
    if (buffer == nullptr || size < (int)dnsw::kHeader || s.text.empty())
        return -1;
    dnsw::Writer w(buffer, (size_t)size);
    question(w, s.flags, s.name.c_str(), dnsw::kTypeTxt, s.cls, 1, 0);
    w.name(s.name.c_str());
    w.u16(dnsw::kTypeTxt);
    w.u16((uint32_t)s.cls);
    w.u32(kAnswerTtl);
    w.u16((uint32_t)s.text.size());
    w.bytes(s.text.data(), s.text.size());
    return built(w);
}

int makeSrv(uint8_t *buffer, const SrvSlot &s, int size)
{
    if (buffer == nullptr || size < (int)dnsw::kHeader)
        return -1;
    uint16_t an = 0, ar = 0;
    for (const SrvRecord &rec : s.records) {
        an += !rec.target.empty();
        ar += rec.addressType != 0 && !rec.address.empty();
    }
    if (an == 0)
        return -1;
    dnsw::Writer w(buffer, (size_t)size);
    question(w, s.flags, s.name.c_str(), dnsw::kTypeSrv, dnsw::kClassIn, an, ar);
    for (const SrvRecord &rec : s.records) {
        if (rec.target.empty())
            continue;
        w.name(s.name.c_str());
        w.u16(dnsw::kTypeSrv);
        w.u16((uint32_t)rec.cls);
        w.u32(kAnswerTtl);
        size_t lengthAt = w.at;
        w.u16(0);
        w.u16((uint32_t)rec.priority);
        w.u16((uint32_t)rec.weight);
        w.u16((uint32_t)rec.port);
        w.name(rec.target.c_str());
        if (!w.ok)
            return -1;
        size_t rdLength = w.at - lengthAt - 2;
        buffer[lengthAt] = (uint8_t)(rdLength >> 8);
        buffer[lengthAt + 1] = (uint8_t)rdLength;
    }
    for (const SrvRecord &rec : s.records) {
        if (rec.addressType == 0 || rec.address.empty())
            continue;
        uint8_t address[16];
        int family = rec.addressType == 1 ? AF_INET : AF_INET6;
        if (inet_pton(family, rec.address.c_str(), address) != 1)
            return -1;
        w.name(rec.target.c_str());
        w.u16((uint32_t)rec.addressType);
        w.u16(dnsw::kClassIn);
        w.u32(kAnswerTtl);
        w.u16(rec.addressType == 1 ? 4 : 16);
        w.bytes(address, rec.addressType == 1 ? 4 : 16);
    }
    return built(w);
}

} // namespace

extern "C" {

int dnsCacheSearchAndSendBuf(const char *name, uint8_t *buffer, int type, int size)
{
    int length = 0;
    return dnsCacheAnswer(name, buffer, type, size, &length);
}

int dnsCacheAnswer(const char *name, uint8_t *buffer, int type, int size, int *length)
{
    *length = 0;
    if (name == nullptr || buffer == nullptr)
        return 2;
    {
        std::lock_guard<std::recursive_mutex> lock(tables().noNameLock);
        for (auto &s : tables().noName) {
            if (s.lifetime == 0 || s.type != type || !sameName(s.name, name))
                continue;
            if ((*length = resolvMkNoSuchNameAnswer(buffer, s.name.c_str(), s.type, s.flags, size)) > 0)
                return 0;
            *length = 0;
            freeSlot(s);
            break;
        }
    }
    if (type == dnsw::kTypeSrv) {
        std::lock_guard<std::recursive_mutex> lock(tables().srvLock);
        for (auto &s : tables().srv) {
            if (s.lifetime == 0 || !sameName(s.name, name))
                continue;
            if ((*length = makeSrv(buffer, s, size)) > 0)
                return 1;
            *length = 0;
            freeSlot(s);
            break;
        }
    } else if (type == dnsw::kTypeTxt) {
        std::lock_guard<std::recursive_mutex> lock(tables().txtLock);
        for (auto &s : tables().txt) {
            if (s.lifetime == 0 || !sameName(s.name, name))
                continue;
            if ((*length = makeTxt(buffer, s, size)) > 0)
                return 1;
            *length = 0;
            freeSlot(s);
            break;
        }
    }
    return 2;
}

int dnsSrvTxtNoSuchNameCacheUpdate(const uint8_t *answer, const char *name, int type)
{
    if (name == nullptr || name[0] == '\0' || strlen(name) > 255)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(tables().noNameLock);
    for (auto &s : tables().noName) {
        if (s.lifetime != 0)
            continue;
        int flags = answer != nullptr ? (answer[2] << 8 | answer[3]) : -1;
        if (flags < 0)
            return -1;
        s.name = name;
        s.type = type;
        s.flags = (uint32_t)flags;
        s.lifetime = (int32_t)kAnswerTtl;
        return 0;
    }
    return 0;
}

int dnsSrvTxtCacheStore(const uint8_t *answer, int length, const char *name, int type)
{
    if (type == dnsw::kTypeSrv) {
        std::lock_guard<std::recursive_mutex> lock(tables().srvLock);
        for (int i = 0; i < DNS_SRVTXT_SLOTS; i++) {
            if (tables().srv[i].lifetime != 0)
                continue;
            if (dnsSrvCacheUpdate(answer, length, name, type, i) == 0 && tables().srv[i].lifetime != 0 &&
                !tables().srv[i].records.empty())
                return 0;
            tables().srv[i] = SrvSlot();
            return -1;
        }
    } else if (type == dnsw::kTypeTxt) {
        std::lock_guard<std::recursive_mutex> lock(tables().txtLock);
        for (int i = 0; i < DNS_SRVTXT_SLOTS; i++) {
            if (tables().txt[i].lifetime != 0)
                continue;
            if (dnsTxtCacheUpdate(answer, length, name, type, i) == 0 && tables().txt[i].lifetime != 0)
                return 0;
            tables().txt[i] = TxtSlot();
            return -1;
        }
    }
    return -1;
}

} // extern "C"
