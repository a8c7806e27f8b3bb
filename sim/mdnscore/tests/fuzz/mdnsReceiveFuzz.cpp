// Fuzz target: one datagram into mDNSCoreReceive of a core that holds a service, a
// no-such-service name and its host address, from the mDNS port or a legacy one (the first
// byte chooses); every message the core sends back must decode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "fakePlatform.h"
#include "mdnsCore.h"

namespace {

struct Held {
    FakePlatform fake;
    std::unique_ptr<MdnsCore> core{new MdnsCore()};
    MdnsServiceSet set{};
    MdnsRecord none{};
    MdnsRecord subtype{};
    Held()
    {
        gFake = &fake;
        memset(core.get(), 0, sizeof *core);
        mDNS_Init(core.get(), &fake, nullptr, 0, 1, nullptr, nullptr);
        MdnsLabel l;
        MakeDomainLabelFromLiteralString(&l, "Printer [A1B2C3]");
        MdnsName type, other;
        MakeDomainNameFromDNSNameString(&type, "_ipp._tcp");
        MakeDomainNameFromDNSNameString(&other, "_printer._tcp");
        mDNS_SetupResourceRecord(&subtype, nullptr, 0, 0, MDNS_TYPE_ANY, 4500, 0, nullptr, nullptr);
        MakeDomainNameFromDNSNameString(&subtype.name, "_universal._sub._ipp._tcp");
        mDNS_RegisterService(core.get(), &set, &l, &type, nullptr, nullptr, 0x7702, (const uint8_t *)"\x03x=1", 4,
                             &subtype, 1, 0, nullptr, nullptr, 0);
        mDNS_RegisterNoSuchService(core.get(), &none, &l, &other, nullptr, nullptr, 0, nullptr, nullptr, 0);
        for (int i = 0; i < 60; i++) {
            mDNS_Execute(core.get());
            fake.now = (int32_t)(((int64_t)fake.now + 100) % 0x7fffffff);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Held *held = new Held();
    gFake = &held->fake;
    if (size < 1)
        return 0;
    uint16_t port = (data[0] & 1) ? 0xE914 : 0x409C; // 5353 or 40000, network order
    MdnsAddr src{}, dst{};
    src.family = dst.family = 4;
    src.bytes[0] = 10, src.bytes[3] = 2;
    std::vector<uint8_t> copy(data + 1, data + size); // exactly the datagram, nothing past it
    held->fake.sent.clear();
    mDNSCoreReceive(held->core.get(), copy.data(), copy.data() + copy.size(), &src, port, &dst, 0xE914, 2);
    held->fake.now = (int32_t)(((int64_t)held->fake.now + 1500) % 0x7fffffff); // the time base wraps
    mDNS_Execute(held->core.get());
    for (auto &s : held->fake.sent)
        if (!decode(s.bytes).ok) {
            for (uint8_t b : s.bytes)
                fprintf(stderr, "%02x", b);
            fprintf(stderr, "\n: a message the core sent does not decode\n");
            abort();
        }
    return 0;
}
