// A platform for the core under test: one IPv4 interface (and IPv6 ones on request), a
// stepped tick clock (1000 ticks a second), every message the core sends kept, a lock that
// counts. Messages are decoded by a small reader of the tests' own.
#ifndef MDNS_FAKE_PLATFORM_H
#define MDNS_FAKE_PLATFORM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "mdnsCore.h"
#include "mdnsPlatform.h"

struct Sent {
    int32_t at;
    MdnsAddr to;
    uint16_t port; // host order
    std::vector<uint8_t> bytes;
};

struct FakePlatform {
    int32_t now = 5000;
    std::vector<Sent> sent;
    int locks = 0, unlocks = 0, closes = 0;
    int initResult = MDNS_OK;
    std::vector<MdnsInterface> ifaces = std::vector<MdnsInterface>(4);
    int v6Count = 0;
    std::string hostLabel = "ZAVa1b2c3";
};
extern FakePlatform *gFake;

// A decoded message.
struct Rr {
    std::string name;
    uint16_t type = 0, rrclass = 0;
    uint32_t ttl = 0;
    std::vector<uint8_t> rdata; // names inside PTR/SRV/NSEC expanded as dotted text + 0
    std::string target; // PTR or SRV target, NSEC next name
};
struct Msg {
    uint16_t id = 0, flags = 0;
    std::vector<Rr> questions, answers, authority, additional;
    bool ok = false;
};
Msg decode(const std::vector<uint8_t> &bytes);

// Building messages to feed the core.
struct Build {
    std::vector<uint8_t> b;
    explicit Build(uint16_t id = 0, uint16_t flags = 0);
    void name(const std::string &dotted);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void count(int section); // increments a section's count
    void question(const std::string &n, uint16_t type, uint16_t rrclass = 1);
    void record(int section, const std::string &n, uint16_t type, uint32_t ttl, const std::vector<uint8_t> &rdata,
                uint16_t rrclass = 1);
};
std::vector<uint8_t> nameBytes(const std::string &dotted);
std::vector<uint8_t> srvData(uint16_t port, const std::string &target);

#endif
