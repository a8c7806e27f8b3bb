// What the host keeps for the card: manufacturing record, persistent sectors, firmware
// images, the print engine's NVRAM, the console, thread ids.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ezvHost.h"
#include "hostInternal.h"
#include "zvkhost.h"

namespace {

const int kMfgSize = 1280;
const int kSectors = 32;
const int kSectorSize = 0x10000;
const int kPageSize = 256;

std::mutex g_storeLock;

std::string hostFile(const char *name) { return std::string(zvkhostRoot()) + "/" + name; }

// Opens a host file, creating it with size bytes of fill when it does not exist.
int openFilled(const char *name, int size, unsigned char fill)
{
    std::string path = hostFile(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    static unsigned char block[4096];
    memset(block, fill, sizeof block);
    for (int at = 0; at < size; at += (int)sizeof block) {
        int n = size - at < (int)sizeof block ? size - at : (int)sizeof block;
        if (pwrite(fd, block, n, at) != n) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void writeDefaultMfgRecord(int fd)
{
    unsigned char rec[kMfgSize];
    memset(rec, 0, sizeof rec);
    // A locally administered MAC address and a seed that differ between run folders.
    uint32_t h = 2166136261u;
    for (const char *p = zvkhostRoot(); *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    const unsigned char mac[6] = {
        0x02, 0x5A, 0x56, (unsigned char)(h >> 16), (unsigned char)(h >> 8), (unsigned char)h};
    memcpy(rec + kMfgMacOffset, mac, 6);
    uint32_t seed = h ^ (uint32_t)time(nullptr);
    for (int k = 0; k < 1024; k++) {
        seed = seed * 1103515245u + 12345u;
        rec[237 + k] = (unsigned char)(seed >> 16);
    }
    memcpy(rec + 1261, "ZVKSIMULATED", 12);
    rec[1279] = 1;
    pwrite(fd, rec, sizeof rec, 0);
}

int rangeOk(int offset, int length, int size)
{
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

int readPadded(int fd, void *buffer, int length, off_t offset, unsigned char fill)
{
    ssize_t n = pread(fd, buffer, length, offset);
    if (n < 0)
        return -1;
    if (n < length)
        memset((char *)buffer + n, fill, length - n);
    return length;
}

int g_mfgFd = -1, g_flashFd = -1, g_nvramFd = -1, g_eepromFd = -1, g_imageFd[3] = {-1, -1, -1};
const int kEepromSize = 8192;

// Fake flash: write rule and power cut.
std::mutex g_flashLock;
int g_flashRefuse;
long g_flashWritten;
long g_flashCutAt = -1; // medium byte count at which power goes; -1 none
int g_flashCutExit = -1;
bool g_flashCut;

// How many of the next n bytes may still reach the medium before power goes.
long flashAllowance(long n)
{
    if (g_flashCut)
        return 0;
    if (g_flashCutAt < 0)
        return n;
    long left = g_flashCutAt - g_flashWritten;
    return left < n ? (left > 0 ? left : 0) : n;
}

void flashPowerGone()
{
    g_flashCut = true;
    if (g_flashCutExit >= 0) {
        fdatasync(g_flashFd);
        _exit(g_flashCutExit);
    }
}

// ---- console copy
std::atomic<int> g_errorFileFd{-1};

} // namespace

int hostStoreInit(void)
{
    std::lock_guard<std::mutex> hold(g_storeLock);
    for (int *fd : {&g_mfgFd, &g_flashFd, &g_nvramFd, &g_eepromFd, &g_imageFd[1], &g_imageFd[2]})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    struct stat st;
    bool fresh = stat(hostFile("mfginfo.bin").c_str(), &st) != 0;
    g_mfgFd = openFilled("mfginfo.bin", kMfgSize, 0);
    if (g_mfgFd >= 0 && fresh)
        writeDefaultMfgRecord(g_mfgFd);
    g_flashFd = openFilled("flash.bin", kSectors * kSectorSize, 0xFF);
    g_nvramFd = openFilled("engine-nvram.bin", 0, 0);
    g_eepromFd = openFilled("eeprom.bin", kEepromSize, 0xFF);
    g_imageFd[1] = openFilled("image1.bin", 0, 0xFF);
    g_imageFd[2] = openFilled("image2.bin", 0, 0xFF);
    return g_mfgFd >= 0 && g_flashFd >= 0 && g_nvramFd >= 0 && g_eepromFd >= 0 && g_imageFd[1] >= 0 && g_imageFd[2] >= 0
               ? 0
               : -1;
}

void hostConsoleCopy(const char *buffer, int length)
{
    int fd = g_errorFileFd.load();
    if (fd >= 0)
        write(fd, buffer, length);
}

extern "C" {

int ezvMfgInfoRead(int offset, void *buffer, int length)
{
    if (g_mfgFd < 0 || !rangeOk(offset, length, kMfgSize))
        return -1;
    return (int)pread(g_mfgFd, buffer, length, offset);
}

int ezvMfgInfoWrite(int offset, const void *buffer, int length)
{
    if (g_mfgFd < 0 || !rangeOk(offset, length, kMfgSize))
        return -1;
    int n = (int)pwrite(g_mfgFd, buffer, length, offset);
    fdatasync(g_mfgFd);
    return n;
}

int ezvPersistentStorageReadExternal(int sector, int offset, void *buffer, int length)
{
    if (g_flashFd < 0 || sector < 0 || sector >= kSectors || !rangeOk(offset, length, kSectorSize))
        return -1;
    return (int)pread(g_flashFd, buffer, length, (off_t)sector * kSectorSize + offset);
}

int ezvPersistentStorageWriteExternal(int sector, int offset, const void *buffer, int length)
{
    if (g_flashFd < 0 || sector < 0 || sector >= kSectors || !rangeOk(offset, length, kSectorSize) || buffer == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(g_flashLock);
    static unsigned char medium[kSectorSize];
    off_t at = (off_t)sector * kSectorSize + offset;
    if (pread(g_flashFd, medium, length, at) != length)
        return -1;
    const unsigned char *data = (const unsigned char *)buffer;
    if (g_flashRefuse)
        for (int k = 0; k < length; k++)
            if ((data[k] & ~medium[k]) != 0)
                return -1;
    long allowed = flashAllowance(length);
    for (long k = 0; k < allowed; k++)
        medium[k] &= data[k];
    if (allowed > 0 && pwrite(g_flashFd, medium, allowed, at) != allowed)
        return -1;
    g_flashWritten += allowed;
    if (allowed < length) {
        flashPowerGone();
        return -1;
    }
    return length;
}

int ezvPersistentStorageEraseExternal(int sector)
{
    if (g_flashFd < 0 || sector < 0 || sector >= kSectors)
        return -1;
    std::lock_guard<std::mutex> hold(g_flashLock);
    static unsigned char erased[kSectorSize];
    memset(erased, 0xFF, sizeof erased);
    if (flashAllowance(1) < 1) {
        if (!g_flashCut) {
            // Power goes in the middle of the erase.
            pwrite(g_flashFd, erased, kSectorSize / 2, (off_t)sector * kSectorSize);
            flashPowerGone();
        }
        return -1;
    }
    g_flashWritten++;
    return pwrite(g_flashFd, erased, kSectorSize, (off_t)sector * kSectorSize) == kSectorSize ? 0 : -1;
}

int ezvPersistentStorageGetNumSectors(void) { return kSectors; }
int ezvPersistentStorageGetSectorSize(void) { return kSectorSize; }
int ezvPersistentStorageGetPageSize(void) { return kPageSize; }

int ezvStartFTP(void)
{
    if (g_flashFd >= 0)
        fdatasync(g_flashFd);
    return 0;
}

int ezvEepromGetSize(void) { return g_eepromFd >= 0 ? kEepromSize : -1; }

int ezvEepromRead(int offset, void *buffer, int length)
{
    if (g_eepromFd < 0 || buffer == nullptr || !rangeOk(offset, length, kEepromSize))
        return -1;
    return (int)pread(g_eepromFd, buffer, length, offset);
}

int ezvEepromWrite(int offset, const void *buffer, int length)
{
    if (g_eepromFd < 0 || buffer == nullptr || !rangeOk(offset, length, kEepromSize))
        return -1;
    int n = (int)pwrite(g_eepromFd, buffer, length, offset);
    fdatasync(g_eepromFd);
    return n;
}

void zvkhostFlashSetMode(int refuse)
{
    std::lock_guard<std::mutex> hold(g_flashLock);
    g_flashRefuse = refuse;
}

void zvkhostFlashCutAfter(long bytes, int exitCode)
{
    std::lock_guard<std::mutex> hold(g_flashLock);
    g_flashCut = false;
    g_flashCutAt = bytes < 0 ? -1 : g_flashWritten + bytes;
    g_flashCutExit = exitCode;
}

long zvkhostFlashBytesWritten(void)
{
    std::lock_guard<std::mutex> hold(g_flashLock);
    return g_flashWritten;
}

int zvkhostFlashIsCut(void)
{
    std::lock_guard<std::mutex> hold(g_flashLock);
    return g_flashCut ? 1 : 0;
}

int ezvImageRead(int image, int offset, void *data, int length)
{
    if ((image != 1 && image != 2) || offset < 0 || length < 0)
        return -1;
    return readPadded(g_imageFd[image], data, length, offset, 0xFF);
}

int ezvImageWrite(int image, int offset, const void *data, int length)
{
    if ((image != 1 && image != 2) || offset < 0 || length < 0)
        return -1;
    return (int)pwrite(g_imageFd[image], data, length, offset);
}

int zvkhostImageWriteIfEmpty(int image, const void *data, int length)
{
    if ((image != 1 && image != 2) || data == nullptr || length < 0)
        return -1;
    std::lock_guard<std::mutex> hold(g_storeLock);
    struct stat st;
    if (fstat(g_imageFd[image], &st) != 0)
        return -1;
    if (st.st_size != 0)
        return 0;
    return pwrite(g_imageFd[image], data, length, 0) == length ? 1 : -1;
}

int ezvImageErase(int image, void *, int length)
{
    if ((image != 1 && image != 2) || length < 0)
        return -1;
    return ftruncate(g_imageFd[image], 0) == 0 ? 0 : -1;
}

int ezvEngineNvramRead(int offset, void *buffer, int length)
{
    if (g_nvramFd < 0 || offset < 0 || length < 0)
        return -1;
    return readPadded(g_nvramFd, buffer, length, offset, 0);
}

int ezvEngineNvramWrite(int offset, const void *buffer, int length, int)
{
    if (g_nvramFd < 0 || offset < 0 || length < 0)
        return -1;
    return (int)pwrite(g_nvramFd, buffer, length, offset);
}

int ezvEngineNvramWriteImmediate(int offset, const void *buffer, int length, int access)
{
    int n = ezvEngineNvramWrite(offset, buffer, length, access);
    if (n >= 0)
        fdatasync(g_nvramFd);
    return n;
}

int ezvConsoleIn(char *buffer, int length) { return (int)read(0, buffer, length); }

int ezvConsoleOut(const char *buffer, int length)
{
    fflush(stdout);
    hostConsoleCopy(buffer, length);
    return (int)write(1, buffer, length);
}

int ezvSaveConsoleOutToErrorFile(int on)
{
    int old = g_errorFileFd.exchange(-1);
    if (old >= 0)
        close(old);
    if (on) {
        int fd = open(hostFile("console-error.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        g_errorFileFd = fd;
        return fd >= 0 ? 0 : -1;
    }
    return 0;
}

int ezvGetThreadId(void) { return (int)syscall(SYS_gettid); }

// The host's thread library keeps a thread's kernel id in its CPU-time clock id.
int pthread_pid(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    return (int)~((int)clock >> 3);
}

} // extern "C"
