// Fuzz target: any device image loads or is refused, and a store that loads stays sound through
// a few operations and a second load. The first bytes choose the geometry and the encoding.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "../NvTestDevice.h"

using nvtest::MemDevice;

namespace {
const EFI_GUID kVendor = {0xF0220001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

void check(bool ok, int line = __builtin_LINE())
{
    if (!ok) {
        fprintf(stderr, "check failed at line %d\n", line);
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    UINT32 n = 2 + data[0] % 4, b = 640 + 64 * (data[1] % 8);
    bool flash = (data[2] & 1) == 0;
    MemDevice dev(flash, n, b);
    MemDevice::current = &dev;
    size_t image = dev.mem.size() < size - 3 ? dev.mem.size() : size - 3;
    memcpy(dev.mem.data(), data + 3, image);
    NV_STORE *s = nullptr;
    if (EFI_ERROR(NvStoreLoad(&dev.dev, &s))) {
        check(s == nullptr && dev.allocations == 0);
        return 0;
    }
    check(NvStoreCheck(s));
    // walk every name; read each one
    CHAR16 name[300] = {0};
    EFI_GUID g = {};
    for (int i = 0; i < 2000; ++i) {
        UINTN ns = sizeof name;
        if (NvStoreGetNextVariableName(s, &ns, name, &g) != EFI_SUCCESS)
            break;
        UINT8 buf[4096];
        UINTN ds = sizeof buf;
        NvStoreGetVariable(s, name, &g, nullptr, &ds, buf);
    }
    UINT8 value[100];
    memset(value, 0x5A, sizeof value);
    const CHAR16 *names[] = {(const CHAR16 *)u"A", (const CHAR16 *)u"Bee", (const CHAR16 *)u"Cee"};
    for (int i = 0; i < 12; ++i) {
        const CHAR16 *nm = names[i % 3];
        if (i % 4 == 3)
            NvStoreSetVariable(s, nm, &kVendor, 0, 0, nullptr);
        else
            NvStoreSetVariable(s, nm, &kVendor, 7, 10 + 7 * i, value);
        check(NvStoreCheck(s));
    }
    NvStoreFree(s);
    s = nullptr;
    check(dev.allocations == 0);
    if (!EFI_ERROR(NvStoreLoad(&dev.dev, &s))) {
        check(NvStoreCheck(s));
        NvStoreFree(s);
    }
    return 0;
}
