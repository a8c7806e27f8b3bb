// Fuzz target: the storage manager over a disk image of outside bytes: the MBR and EBR walk,
// the information records, the free-space walk of FAT and exFAT volumes, ReadDOSVolumeLabel,
// and a creation and deletion on the parsed table. The input is records of a 32-bit sector
// number (little-endian) and that sector's 512 bytes on a 64 MiB image that is zero elsewhere
// (the seeds are those of ce/diskutil's volume target). Every call returns; a listing holds at
// most 4 + 128 partitions.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "QvPlatformOS.h"
#include "ceSim.h"
#include "storemgr.h"

namespace {

std::string g_image;

int removeOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The run folder goes at the end.
void cleanup() { nftw(CeSimRunFolder().c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

void start()
{
    char dir[] = "/tmp/storagefuzz-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    CeSimSetRunFolder(dir);
    g_image = std::string(dir) + "/disk.img";
    int fd = open((CeSimStateFolder() + "/stores.list").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char line[] = "DSK1:\tdisk.img\tFuzz\t0x1\t0\tModel\tSerial\n";
    if (fd < 0 || write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1))
        abort();
    close(fd);
    atexit(cleanup);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (start(), true);
    (void)started;
    int fd = open(g_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    unlink((g_image + ".parts").c_str());
    if (fd < 0 || ftruncate(fd, 64 << 20) != 0)
        abort();
    for (size_t at = 0; at + 516 <= size && at < 516 * 4096; at += 516) {
        uint32_t sector;
        memcpy(&sector, data + at, 4);
        if (pwrite(fd, data + at + 4, 512, off_t(sector % (64u << 11)) * 512) != 512)
            abort();
    }
    close(fd);
    HANDLE store = OpenStore(u"DSK1:");
    if (store == INVALID_HANDLE_VALUE)
        abort();
    STOREINFO si;
    si.cbSize = sizeof si;
    GetStoreInfo(store, &si);
    PARTINFO pi;
    pi.cbSize = sizeof pi;
    HANDLE f = FindFirstPartition(store, &pi);
    int n = 0;
    if (f != INVALID_HANDLE_VALUE) {
        do {
            if (++n > 4 + 128)
                __builtin_trap();
            HANDLE part = OpenPartition(store, pi.szPartitionName);
            if (part != INVALID_HANDLE_VALUE) {
                char label[32];
                if (ReadDOSVolumeLabel(part, 512, label, sizeof label) == 0 && !memchr(label, 0, sizeof label))
                    __builtin_trap();
                CloseHandle(part);
            }
            WCHAR path[40] = u"\\";
            wcsncat(path, pi.szPartitionName, 32);
            ULONGLONG a, b, c;
            GetDiskFreeSpaceExW(path, &a, &b, &c);
            pi.cbSize = sizeof pi;
        } while (FindNextPartition(f, &pi));
        FindClosePartition(f);
    }
    if (CreatePartitionEx(store, u"FuzzNew", 0x05, 2048))
        DeletePartition(store, u"FuzzNew");
    CloseHandle(store);
    return 0;
}
