// The PCI listing: every function korvid reads on buses 0..254, devices 0..7, functions 0..3.
#include "ceMemprobe.h"
#include "korvid.h"

namespace {

constexpr uint32_t kVendor = ZVK_ASIC_VENDOR_ID; // the maker's PCI vendor id

const char *makerChip(uint32_t device)
{
    switch (device) {
    case 0x112E: return "Drevo";
    case 0x112F: return "MonoDrevo";
    case 0x1130: return "Ploma";
    case 0x1131: return "Caskel";
    case 0x113C: return "nU X1_0";
    case 0x113D: return "nU X1_1";
    case 0x113E: return "nU_X4";
    case 0x113F: return "Umbrel";
    default: return "?";
    }
}

void vendorText(uint32_t id)
{
    uint32_t vendor = id & 0xFFFF;
    if (vendor == kVendor)
        out_printf("QV %s ", makerChip(id >> 16));
    else if (vendor == 0x1095)
        out_printf("Silicon Image Sata ");
    else if (vendor == 0x111D)
        out_printf("IDT ");
    else if (vendor == 0x11AB)
        out_printf("Marvell NIC ");
    else if (vendor == 0x14E4)
        out_printf("Broadcom NIC ");
}

// A bridge's memory window: the base and limit registers hold address bits 31..20; the
// limit's low 20 bits are ones, so equal registers are a window of 1 MB.
void window(uint32_t word)
{
    uint32_t base = (word & 0xFFF0u) << 16;
    uint32_t limit = (word & 0xFFF00000u) | 0xFFFFFu;
    if (limit > base)
        out_printf("0x%08X-0x%08X ", base, limit);
}

} // namespace

void pcilist(int fd)
{
    for (uint32_t bus = 0; bus < 255; ++bus) {
        for (uint32_t dev = 0; dev < 8; ++dev) {
            for (uint32_t fn = 0; fn < 4; ++fn) {
                KorvidPciRead r = {};
                r.bus = bus;
                r.device = dev;
                r.function = fn;
                dev_ioctl(fd, KORVID_PCI_READ, &r, sizeof r);
                const uint32_t *cfg = r.config;
                if (cfg[0] == 0xFFFFFFFFu)
                    break;
                out_printf("\n%d %d %d: ", int(bus), int(dev), int(fn));
                vendorText(cfg[0]);
                if (cfg[3] & 0x10000u) {
                    uint32_t buses = cfg[6];
                    out_printf("%s ", (buses & 0xFF) == 0 ? "Root complex" : "Bridge");
                    window(cfg[8]);
                    window(cfg[9]);
                    out_printf("bus:%d sec:%d sub:%d ", int(buses & 0xFF), int(buses >> 8 & 0xFF),
                               int(buses >> 16 & 0xFF));
                }
                out_printf("\n");
                for (uint32_t i = 0; i < 16; ++i)
                    out_printf("  0x%08X = 0x%08X\n", i * 4, cfg[i]);
                if (dev == 0 && (bus == 0 || bus == 0x55 || bus == 0x80 || bus == 0xAA))
                    break;
            }
        }
    }
}
