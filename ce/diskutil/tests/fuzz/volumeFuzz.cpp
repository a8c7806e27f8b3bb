// Fuzz target: the boot-sector classifier, label reads and writes (with their cluster walks) and
// the partition-table walk over a sparse disk image. The input is records of a 32-bit sector
// number (little-endian) and that sector's 512 bytes; every other sector of the 64 MiB disk
// reads as zeros. Labels read back are terminated within their buffer; nothing is written past
// the disk.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <vector>

#include "Diskwarden.h"

namespace {

struct SparseDisk : DwSectors {
    static constexpr uint32_t kSectors = 64u << 11;
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    int read(DWORD sector, DWORD count, uint8_t *buffer) override
    {
        if (uint64_t(sector) + count > kSectors)
            return ERROR_INVALID_PARAMETER;
        for (DWORD i = 0; i < count; ++i) {
            auto it = sectors.find(sector + i);
            if (it == sectors.end())
                memset(buffer + 512 * i, 0, 512);
            else
                memcpy(buffer + 512 * i, it->second.data(), 512);
        }
        return 0;
    }
    int write(DWORD sector, DWORD count, const uint8_t *buffer) override
    {
        if (uint64_t(sector) + count > kSectors)
            __builtin_trap();
        for (DWORD i = 0; i < count; ++i)
            sectors[sector + i].assign(buffer + 512 * i, buffer + 512 * (i + 1));
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    DwSetOutput(sink);
    SparseDisk disk;
    for (size_t at = 0; at + 516 <= size && disk.sectors.size() < 4096; at += 516) {
        uint32_t sector;
        memcpy(&sector, data + at, 4);
        disk.sectors[sector % SparseDisk::kSectors].assign(data + at + 4, data + at + 516);
    }
    uint8_t boot[512];
    disk.read(0, 1, boot);
    DWORD fats = 0;
    DWORD kind = ClassifyBootSector(boot, 512, &fats);
    if (kind > 4)
        __builtin_trap();
    char label[33];
    memset(label, 'x', sizeof label);
    if (VolumeLabelOn(disk, 512, label, sizeof label, LabelMode::Read) == 0 && !memchr(label, 0, sizeof label))
        __builtin_trap();
    char name[] = "FUZZED";
    VolumeLabelOn(disk, 512, name, 6, LabelMode::Write);
    VolumeLabelOn(disk, 512, nullptr, 0, LabelMode::Write);
    MarkReadOnlyOn(disk, size % 40);
    DwSetOutput(nullptr);
    return 0;
}
