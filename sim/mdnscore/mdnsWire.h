// The DNS message form: bounded reading of a received message and the building of one to send.
#ifndef MDNS_WIRE_H
#define MDNS_WIRE_H

#include <stdint.h>

#include "mdnsCore.h"

namespace mdns {

constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassAny = 255;
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint16_t kQuestionUnicast = 0x8000;
constexpr uint16_t kMaxMessage = 1440;

// A record read from a message; names inside PTR, SRV and NSEC rdata are expanded.
struct WireRecord {
    MdnsName name;
    uint16_t type;
    uint16_t rrclass;
    uint32_t ttl;
    uint16_t rdlength;
    bool tooLong;
    uint8_t rdata[MDNS_RDATA_MAX];
};

// Reading: every read stays inside [message, message + length); false means malformed.
class Reader {
public:
    Reader(const uint8_t *message, uint16_t length) : msg(message), len(length), pos(12) {}
    bool name(MdnsName *out);
    bool u16(uint16_t *v);
    bool u32(uint32_t *v);
    bool question(MdnsName *name, uint16_t *type, uint16_t *rrclass);
    bool record(WireRecord *out);
    uint16_t offset() const { return pos; }

private:
    bool nameAt(uint16_t *at, MdnsName *out);
    const uint8_t *msg;
    uint16_t len;
    uint16_t pos;
};

// Building: names compressed against those already written; false when it does not fit.
class Writer {
public:
    Writer(uint8_t *buffer, uint16_t limit);
    void header(uint16_t id, uint16_t flags);
    bool question(const MdnsName *name, uint16_t type, uint16_t rrclass);
    bool record(const MdnsRecord *r, uint32_t ttl, uint16_t rrclass, int section);
    bool nsec(const MdnsName *name, const uint16_t *types, int count, uint32_t ttl, uint16_t rrclass, int section);
    bool raw(const uint8_t *bytes, uint16_t length, uint16_t questions);
    uint16_t length() const { return pos; }
    uint16_t count(int section) const { return counts[section]; }
    bool empty() const { return counts[0] + counts[1] + counts[2] + counts[3] == 0; }
    const uint8_t *data() const { return buf; }

private:
    bool putName(const MdnsName *name);
    bool put(const void *bytes, uint16_t n);
    bool put16(uint16_t v);
    void finish();
    uint8_t *buf;
    uint16_t limit;
    uint16_t pos;
    uint16_t counts[4];
    bool matchAt(uint16_t offset, const uint8_t *suffix) const;
    uint16_t known[128]; // offsets of names (and their suffixes) written so far
    int knownCount;
};

} // namespace mdns

#endif
