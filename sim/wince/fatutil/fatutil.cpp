// fatutil.dll: formats and checks a partition's FAT32 or exFAT file system with dosfstools and
// exfatprogs, on a scratch file of the partition's size.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ceSim.h"
#include "fatutil.h"
#include "storemgr.h"

// Handed to posix_spawn, so the tools run with this process's environment.
extern char **environ;

namespace {

// Searches these four folders in order and ignores PATH, so the result does not depend on the
// caller's environment. An empty string means the tool is not installed there.
std::string tool(const char *name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

// Runs a tool with its arguments (no shell); its output goes to `output` when given. The exit
// status, or -1 when it could not run.
int runTool(const std::vector<std::string> &args, std::string *output)
{
    std::string path = tool(args[0].c_str());
    if (path.empty())
        return -1;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool; the copies made as 1 and 2
    // below do not carry the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A tool that asks a question reads the end of its input instead of waiting for an answer.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int r = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before the loop below, or read would never report the
    // end of the output.
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    // Reading goes on after about 1 MiB has been kept, and also when no output is wanted; a tool
    // facing a full pipe would block and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && output && output->size() < (1u << 20))
            output->append(buf, size_t(n));
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A tool killed by a signal has no exit status and counts as one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process id keeps processes that share a state folder apart. A file left by an earlier
// process with the same id is unlinked by the callers, since they open with O_EXCL.
std::string scratchName() { return CeSimStateFolder() + "/fatutil." + std::to_string(getpid()) + ".img"; }

// Copies the written extents of `from` (bytes [0, bytes)) to `to` at `at`; where `from` has a
// hole, `to` reads zeros afterwards (punched, or written as zeros).
bool copyExtents(int from, uint64_t fromAt, int to, uint64_t at, uint64_t bytes, bool punch)
{
    // Where the host's file system cannot punch holes, the range is overwritten with zeros in
    // pieces of 1 MiB, the last one shorter.
    if (punch && fallocate64(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off64_t(at), off64_t(bytes)) != 0) {
        std::vector<char> zero(1 << 20);
        for (uint64_t o = 0; o < bytes; o += zero.size()) {
            size_t n = size_t(std::min<uint64_t>(zero.size(), bytes - o));
            if (pwrite64(to, zero.data(), n, off64_t(at + o)) != ssize_t(n))
                return false;
        }
    }
    std::vector<char> buf(1 << 20);
    off64_t pos = off64_t(fromAt), end = off64_t(fromAt + bytes);
    while (pos < end) {
        off64_t data = lseek64(from, pos, SEEK_DATA);
        // SEEK_DATA fails when no data follows, so a hole at the end finishes the copy.
        if (data < 0 || data >= end)
            break;
        off64_t hole = lseek64(from, data, SEEK_HOLE);
        if (hole < 0 || hole > end)
            hole = end;
        for (off64_t o = data; o < hole;) {
            size_t n = size_t(std::min<off64_t>(off64_t(buf.size()), hole - o));
            ssize_t r = pread64(from, buf.data(), n, o);
            // The offset is moved from one file's range to the other's: with fromAt 1048576 and at
            // 0, the byte at 1052672 goes to 4096. A short read is fine, as o advances by what was
            // read.
            if (r <= 0 || pwrite64(to, buf.data(), size_t(r), off64_t(at) + (o - off64_t(fromAt))) != r)
                return false;
            o += r;
        }
        pos = hole;
    }
    return true;
}

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

} // namespace

// Formats a scratch file and copies it into the partition's range of the image. The image is
// opened only after the tool has succeeded and the boot sector was read, so a failure before that
// leaves the partition as it was.
extern "C" DWORD FormatVolumeEx(HANDLE partition, FORMAT_PARAMS *p)
{
    uint64_t first = 0, bytes = 0;
    std::string image = CeSimStoreImage(partition, &first, &bytes);
    // Callers with callbacks are refused, since nothing here would call them.
    if (!p || p->cbSize != sizeof *p || p->pfnProgress || p->pfnMessage || image.empty())
        return ERROR_INVALID_PARAMETER;
    bool exfat = p->dwFatVersion == 64 || (p->dwFlags & FATUTIL_FORMAT_EXFAT);
    DWORD c = p->dwClusterSize;
    // 0 leaves the choice to the tool. Otherwise the size must be a power of two from 512 up to 32
    // MiB for exFAT or 64 KiB for FAT32; 3072 is refused because 3072 & 3071 is 2048.
    if (c != 0 && (c < 512 || (c & (c - 1)) || c > (exfat ? 32u << 20 : 64u << 10)))
        return ERROR_INVALID_PARAMETER;
    std::string scratch = scratchName();
    unlink(scratch.c_str());
    int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0600);
    // ftruncate gives the file the partition's size without writing data, so copyExtents later
    // finds little more than what the tool wrote.
    if (fd < 0 || ftruncate64(fd, off64_t(bytes)) != 0) {
        if (fd >= 0)
            close(fd);
        unlink(scratch.c_str());
        return ERROR_GEN_FAILURE;
    }
    std::vector<std::string> args;
    if (exfat) {
        args = {"mkfs.exfat"};
        if (c)
            args.push_back("--cluster-size=" + std::to_string(c));
        args.push_back(scratch);
    } else {
        // Units differ by option: -h takes the sectors before the partition (2048 for a start at 1
        // MiB), -s sectors per cluster (8 for 4096 bytes), and the last argument is the size in
        // KiB.
        args = {"mkfs.fat",
                "-F",
                "32",
                "-S",
                "512",
                "-f",
                std::to_string(p->dwNumFats ? p->dwNumFats : 2),
                "-h",
                std::to_string(first / 512),
                "-n",
                "NO NAME"};
        if (c)
            args.insert(args.end(), {"-s", std::to_string(c / 512)});
        args.insert(args.end(), {scratch, std::to_string(bytes / 1024)});
    }
    bool ok = runTool(args, nullptr) == 0;
    uint8_t boot[512] = {};
    ok = ok && pread64(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot);
    if (ok) {
        int img = open(image.c_str(), O_RDWR | O_CLOEXEC | O_LARGEFILE);
        // Punching makes the old contents read as zeros where the tool wrote nothing. fsync comes
        // before success is reported.
        ok = img >= 0 && copyExtents(fd, 0, img, first, bytes, true) && fsync(img) == 0;
        if (img >= 0)
            close(img);
    }
    close(fd);
    unlink(scratch.c_str());
    if (!ok)
        return ERROR_GEN_FAILURE;
    CeSimSetPartitionType(partition, exfat ? 0x07 : 0x0C);
    if (exfat) {
        // The results come from the boot sector the tool wrote, read before the scratch file was
        // removed. exFAT has no reserved sector count, so the offset of its FAT is given.
        p->dwSectorsPerFat = le32(boot + 84);
        p->dwReservedSectors = le32(boot + 80);
        p->dwRootSectors = 0;
        p->dwTotalSectors = le32(boot + 72);
        p->dwNumFatsOut = boot[110];
        p->dwFatVersionOut = 64;
    } else {
        p->dwSectorsPerFat = le32(boot + 36);
        p->dwReservedSectors = le16(boot + 14);
        // A FAT32 root directory lies in ordinary clusters and has no sectors of its own.
        p->dwRootSectors = 0;
        p->dwTotalSectors = le32(boot + 32);
        p->dwNumFatsOut = boot[16];
        p->dwFatVersionOut = 32;
    }
    p->dwTotalSectors2 = p->dwTotalSectors;
    return 0;
}

// Checks a copy of the partition, with the image opened read-only. The return value tells whether
// the check ran; what it found is in *p.
extern "C" DWORD ScanVolumeEx(HANDLE partition, SCAN_PARAMS *p)
{
    uint64_t first = 0, bytes = 0;
    std::string image = CeSimStoreImage(partition, &first, &bytes);
    if (!p || p->cbSize != sizeof *p || p->pfnProgress || p->pfnMessage || image.empty())
        return ERROR_INVALID_PARAMETER;
    int img = open(image.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (img < 0)
        return ERROR_GEN_FAILURE;
    uint8_t boot[512] = {};
    if (pread64(img, boot, sizeof boot, off64_t(first)) != ssize_t(sizeof boot) || boot[510] != 0x55 ||
        boot[511] != 0xAA) {
        close(img);
        return ERROR_UNRECOGNIZED_VOLUME;
    }
    bool exfat = !memcmp(boot + 3, "EXFAT   ", 8);
    // FAT12 and FAT16 carry their type text at 54 and FAT32 at 82, so the older kinds are scanned
    // too, although FormatVolumeEx makes only FAT32 and exFAT.
    if (!exfat && memcmp(boot + 54, "FAT", 3) && memcmp(boot + 82, "FAT32", 5)) {
        close(img);
        return ERROR_UNRECOGNIZED_VOLUME;
    }
    std::string scratch = scratchName();
    unlink(scratch.c_str());
    int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0600);
    // No punching is needed: the scratch file is new and already reads as zeros where the image
    // has holes.
    bool ok = fd >= 0 && ftruncate64(fd, off64_t(bytes)) == 0 && copyExtents(img, first, fd, 0, bytes, false);
    close(img);
    if (fd >= 0)
        close(fd);
    std::string out;
    int status = ok ? runTool({exfat ? "fsck.exfat" : "fsck.fat", "-n", scratch}, &out) : -1;
    unlink(scratch.c_str());
    if (status < 0)
        return ERROR_GEN_FAILURE;
    p->dwLostClusters = p->dwInvalidClusters = p->dwLostChains = p->dwInvalidDirs = p->dwInvalidFiles = 0;
    p->dwPercentFrag = 0;
    // This is a flag and not a count: a nonzero exit status of the tool gives 1, however much it
    // found.
    p->dwTotalErrors = status == 0 ? 0 : 1;
    p->fErrorsNotFixed = status != 0;
    p->fConsistentFats = out.find("FATs differ") == std::string::npos;
    return 0;
}
