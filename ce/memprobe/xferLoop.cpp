// The transfer loop of this build: the driver's requests through dev_ioctl on the open channel
// device, the waits on the channel's three named semaphores, the time of day from the
// platform's clock.
#include <string.h>
#include <sys/time.h>

#include "ceMemprobe.h"
#include "memprobeDialogue.h"
#include "shmio.h"
#include "windows.h"

namespace {

// Copies text into a wide buffer of `n` characters (cut to fit).
void widen(WCHAR *to, size_t n, const char *text)
{
    size_t k = 0;
    for (; text[k] && k + 1 < n; ++k)
        to[k] = WCHAR(static_cast<unsigned char>(text[k]));
    to[k] = 0;
}

struct Semaphores {
    HANDLE h[3] = {};
    ~Semaphores()
    {
        for (HANDLE s : h)
            if (s)
                CloseHandle(s);
    }
};

} // namespace

XferSemNames xfer_sem_names(const char *basename, int channel)
{
    // The prefix is the last three letters of the device base name ("\$device\SHM" gives SHM).
    size_t len = strlen(basename);
    const char *prefix = len >= 3 ? basename + len - 3 : basename;
    XferSemNames names;
    const char *kinds[3] = {"_rd", "_wr", "_er"};
    WCHAR *to[3] = {names.rd, names.wr, names.er};
    for (int i = 0; i < 3; ++i) {
        char text[XferSemNames::kLength];
        snprintf(text, sizeof text, "%.3s%d%s", prefix, channel, kinds[i]);
        widen(to[i], XferSemNames::kLength, text);
    }
    return names;
}

int shmioxferloop(xferctl *tx, xferctl *rx, int fd, int showstats, const XferSemNames &names, int channel)
{
    Semaphores sems;
    const WCHAR *list[3] = {names.rd, names.wr, names.er};
    for (int i = 0; i < 3; ++i) {
        sems.h[i] = CreateSemaphoreW(nullptr, 0, 1, list[i]);
        if (!sems.h[i]) {
            if (i == 0)
                out_printf("Error: could not open read sem for select(), err=%d!\n", static_cast<int>(GetLastError()));
            return 0;
        }
    }
    XferChannel ch;
    ch.command = [fd](unsigned long code, void *arg) {
        uint32_t len = code == SHMIOIOCTL_GETDEBUG ? sizeof(shmiodebugreq) : sizeof(shmiobuf *);
        return dev_ioctl(fd, static_cast<uint32_t>(code), arg, len);
    };
    ch.wait = [&sems](int seconds, bool exceptions, bool *rd, bool *wr, bool *ex) {
        *rd = *wr = *ex = false;
        DWORD r = WaitForMultipleObjects(exceptions ? 3 : 2, sems.h, FALSE, DWORD(seconds) * 1000);
        if (r == WAIT_TIMEOUT)
            return 0;
        if (r >= WAIT_OBJECT_0 + 3) {
            out_printf("Wait failed, err=%d\n", static_cast<int>(GetLastError()));
            return 1; // nothing is ready; the next pass waits again
        }
        bool *flags[3] = {rd, wr, ex};
        *flags[r - WAIT_OBJECT_0] = true;
        return 1;
    };
    ch.now = [] {
        timeval t;
        gettimeofday(&t, nullptr);
        return xfertime{static_cast<int32_t>(t.tv_sec), static_cast<int32_t>(t.tv_usec)};
    };
    ch.channel = channel;
    return shmioxferloop(ch, tx, rx, showstats);
}
