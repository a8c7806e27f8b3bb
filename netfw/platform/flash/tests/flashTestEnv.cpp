#include "flashTestEnv.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ezvHost.h"
#include "iosLib.h"
#include "vxwDevice.h"
#include "vslMemLib.h"

namespace {
int stdOpen(DEV_HDR *, const char *, int, int) { return 1; }
int stdClose(int) { return 0; }
DEV_HDR g_stdDevice;
} // namespace

void flashRuntimeUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zvklibMemInit();
        vxwIfaceInit();
        vxwDriverIfaceInit();
        vxwInit();
        // Descriptors 0 to 2 are the standard ones and can never be closed: take them, as the
        // task library's standard devices do.
        int drv = iosDrvInstall(nullptr, nullptr, stdOpen, stdClose, nullptr, nullptr, nullptr);
        iosDevAdd(&g_stdDevice, "/test/std", drv);
        for (int k = 0; k < 3; k++)
            if (iosFdDriverValue(k) == 0)
                zvk_open("/test/std", 2, 0);
    });
}

std::vector<unsigned char> hostSector(int sector, int offset, int length)
{
    std::vector<unsigned char> out(length);
    if (ezvPersistentStorageReadExternal(sector, offset, out.data(), length) != length)
        out.clear();
    return out;
}

int putFile(const char *path, const std::string &data)
{
    int fd = zvk_open(path, 0x602, 0);
    if (fd < 0)
        return -1;
    int n = (int)zvk_write(fd, data.data(), data.size());
    zvk_close(fd);
    return n;
}

bool getFile(const char *path, std::string *data)
{
    int fd = zvk_open(path, 0, 0);
    if (fd < 0)
        return false;
    data->clear();
    char buffer[4096];
    for (;;) {
        int n = (int)zvk_read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data->append(buffer, n);
    }
    zvk_close(fd);
    return true;
}

void probeStateSave(const std::string &path, long complete, long started)
{
    std::string tmp = path + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    fprintf(f, "%ld %ld\n", complete, started);
    fflush(f);
    fsync(fileno(f));
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

bool probeStateRead(const std::string &path, long *complete, long *started)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    bool ok = fscanf(f, "%ld %ld", complete, started) == 2;
    fclose(f);
    return ok;
}

void probeExit(int rc)
{
    fflush(stdout);
    fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // No exit handler runs, so the leak checker's own end-of-process check does not either:
    // it runs here, with the firmware's threads still there (their stacks are roots).
    if (__lsan_do_recoverable_leak_check() != 0 && rc == 0)
        rc = kProbeLeaked;
#endif
    _exit(rc);
}
