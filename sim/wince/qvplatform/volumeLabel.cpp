// ReadDOSVolumeLabel: the volume label of a FAT or exFAT partition, read by sector requests.
#include <string.h>

#include <vector>

#include "QvPlatformOS.h"
#include "storemgr.h"

namespace {

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
// The top byte is made unsigned before the shift, since a value of 0x80 or more would not fit in a
// signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool readSectors(HANDLE part, uint64_t sector, DWORD count, uint8_t *buf)
{
    if (sector + count > 0xFFFFFFFFull)
        return false;
    SG_REQ r{DWORD(sector), count, 1, 0, nullptr, {{buf, count * 512}}};
    return DeviceIoControl(part, IOCTL_DISK_READ, &r, sizeof r, nullptr, 0, nullptr, nullptr);
}

// Copies up to size-1 bytes and trims trailing blanks.
void store(char *out, DWORD size, const char *text, size_t n)
{
    // Size must be at least 1, or size - 1 wraps; the entry point refuses 0. With size 5,
    // "MACHINEDATA" becomes "MACH".
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(out, text, k);
    // FAT pads labels to 11 bytes with blanks, so "LOGS" followed by seven blanks comes out as
    // "LOGS".
    while (k && out[k - 1] == ' ')
        --k;
    out[k] = 0;
}

} // namespace

extern "C" DWORD ReadDOSVolumeLabel(HANDLE partition, DWORD sectorSize, char *label, DWORD size)
{
    if (!label || size == 0 || sectorSize != 512)
        return ERROR_INVALID_PARAMETER;
    label[0] = 0;
    uint8_t b[512];
    if (!readSectors(partition, 0, 1, b))
        return GetLastError();
    if (b[510] != 0x55 || b[511] != 0xAA)
        return ERROR_UNRECOGNIZED_VOLUME;
    bool exfat = !memcmp(b + 3, "EXFAT   ", 8);
    uint32_t spc, fatStart, root, clusters;
    uint64_t data;
    bool fixedRoot = false;
    uint32_t rootSectors = 0;
    if (exfat) {
        // Byte 108 is the sector size as a power of two, and 9 means 512. The limit on byte 109
        // keeps the shift below in range.
        if (b[108] != 9 || b[109] > 16)
            return ERROR_UNRECOGNIZED_VOLUME;
        spc = 1u << b[109];
        fatStart = le32(b + 80);
        data = le32(b + 88);
        clusters = le32(b + 92);
        root = le32(b + 96);
    } else {
        uint32_t bps = le16(b + 11), reserved = le16(b + 14), fats = b[16], entries = le16(b + 17);
        uint32_t fat16 = le16(b + 22), fat32 = le32(b + 36);
        uint32_t total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
        spc = b[13];
        if (bps != 512 || spc == 0 || fats == 0 || reserved == 0 || total == 0 || (fat16 == 0 && fat32 == 0))
            return ERROR_UNRECOGNIZED_VOLUME;
        fatStart = reserved;
        // 64 bits wide, so that the number of FATs times their size cannot overflow below.
        uint64_t fatSize = fat16 ? fat16 : fat32;
        // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries take 32
        // sectors.
        rootSectors = (entries * 32 + 511) / 512;
        // A nonzero 16-bit FAT size marks FAT12 or FAT16, whose root is a fixed area before the
        // clusters; on FAT32 the root is a cluster chain.
        fixedRoot = fat16 != 0;
        data = reserved + fats * fatSize + rootSectors;
        // The comparison keeps the unsigned subtraction from wrapping when the header claims more
        // than the volume holds.
        clusters = total > data ? uint32_t((total - data) / spc) : 0;
        root = fixedRoot ? 0 : le32(b + 44);
        // Must come after the cluster count, which needs data to point past the root.
        if (fixedRoot)
            data -= rootSectors; // the root's first sector
    }
    // Cluster numbers begin at 2, so root - 2 is the index that has to lie below the count.
    if (!fixedRoot && (root < 2 || clusters == 0 || root - 2 >= clusters))
        return ERROR_UNRECOGNIZED_VOLUME;
    uint32_t unitSectors = fixedRoot ? rootSectors : spc;
    // Caps the buffer at 65536 sectors, 32 MiB, whatever the boot sector says.
    if (unitSectors == 0 || unitSectors > 65536)
        return ERROR_UNRECOGNIZED_VOLUME;
    std::vector<uint8_t> unit(size_t(unitSectors) * 512);
    uint32_t cluster = root;
    // The step count bounds the walk, so a damaged chain that loops back on itself still ends.
    for (uint64_t steps = 0; steps <= clusters; ++steps) {
        // Cluster 2 lies at data itself: with 8 sectors per cluster, cluster 5 starts 24 sectors
        // further on.
        uint64_t at = fixedRoot ? data : data + uint64_t(cluster - 2) * spc;
        if (!readSectors(partition, at, unitSectors, unit.data()))
            return GetLastError();
        for (size_t i = 0; i + 32 <= unit.size(); i += 32) {
            const uint8_t *e = &unit[i];
            if (e[0] == 0)
                break;
            if (exfat && e[0] == 0x83) {
                char t[11];
                // The length byte comes from the disk, so it is limited to the 11 characters t can
                // hold.
                unsigned n = e[1] > 11 ? 11 : e[1];
                for (unsigned c = 0; c < n; ++c)
                    t[c] = e[3 + 2 * c] ? '?' : char(e[2 + 2 * c]);
                store(label, size, t, n);
                return 0;
            }
            // 0xE5 marks a deleted entry. Long-name entries have attribute 0x0F, which includes
            // the label bit 0x08, so they must be ruled out first.
            if (!exfat && e[0] != 0xE5 && e[11] != 0x0F && (e[11] & 0x08)) {
                store(label, size, reinterpret_cast<const char *>(e), 11);
                return 0;
            }
        }
        if (fixedRoot)
            break;
        uint8_t fat[512];
        // FAT32 and exFAT entries take 4 bytes: cluster 200 is at byte 800, sector 1 of the FAT,
        // offset 288.
        uint64_t byte = uint64_t(cluster) * 4;
        if (!readSectors(partition, fatStart + byte / 512, 1, fat))
            return GetLastError();
        // A FAT32 entry uses only its low 28 bits. End marks and free entries fall outside the
        // cluster range and stop the walk.
        uint32_t next = le32(fat + byte % 512) & 0x0FFFFFFF;
        if (next < 2 || next - 2 >= clusters)
            break;
        cluster = next;
    }
    // No label entry: the FAT boot sector's label, unless it is the "no name" one.
    if (!exfat) {
        const char *boot = reinterpret_cast<const char *>(b + (fixedRoot ? 43 : 71));
        if (memcmp(boot, "NO NAME    ", 11))
            store(label, size, boot, 11);
    }
    // A volume without a label is a success with an empty string.
    return 0;
}
